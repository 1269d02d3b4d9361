/*
 * aot-patch.cpp: serialized patches. The compiler writes one per GOT slot into the blob; the
 * loader reads a method's slot list and decodes the patches of the slots still empty.
 */
#include "mini/aot/aot-patch.h"

#include <string.h>

#include "metadata/loader/image.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/driver/jit-options.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/trampolines.h"
#include "mini/ir/ir.h"
#include "mini/ir/jump-info.h"
#include "mini/ir/unwind-info.h"
#include "utils/orva-logger.h"

/* User-string tokens. */
#define AOT_TOKEN_STRING 0x70000000u

/* The (method, vtable offset) pair of an IMT trampoline patch. */
typedef struct {
	OrvaMethod *method;
	// Signed, but written as a guint32 and cast back to int in decode_patch.
	int vt_offset;
} OrvaJumpInfoImtTramp;

// Gives the blob offset of a method reference, encoding it at most once per method through
// method_blob_hash. Rgctx patches store this offset in place of the reference itself, so many
// entries can share one copy.
static guint32
method_blob_offset (OrvaAotCompile *acfg, OrvaMethod *method)
{
	return orva_aot_blob_offset_once (acfg, &acfg->method_blob_hash, method,
	        [] (OrvaAotCompile *c, gpointer key, guint8 *p) { return encode_method_ref (c, (OrvaMethod *) key, p); });
}

// Writes the image index, then the token. With full unset, the user-string base is taken off to
// leave a smaller number: 0x70000012 is written as 0x12. With full set, the whole token follows,
// then a 0 or 1 and, after a 1, the generic context. The stream does not record which form was
// used, so decode_token_patch must be called with the same flag for the same patch type.
static guint8 *
encode_token_patch (OrvaAotCompile *acfg, OrvaJumpInfoToken *token, gboolean full, guint8 *p)
{
	p = encode_value (get_image_index (acfg, token->image), p);
	if (!full) {
		orvaeg_assert ((token->token & 0xFF000000) == AOT_TOKEN_STRING);
		return encode_value (token->token - AOT_TOKEN_STRING, p);
	}
	p = encode_value (token->token, p);
	p = encode_value (token->has_context ? 1 : 0, p);
	if (token->has_context) {
		OrvaGenericContext ctx = { token->context.class_inst, token->context.method_inst };
		p = encode_generic_context (acfg, &ctx, p);
	}
	return p;
}

// Writes the payload of a patch at p and returns the position after it. The patch type is not
// written here: load_patch_info expects it in front of the payload, and an rgctx entry packs the
// type of its nested patch into a word of its own. Each case must write its values in the order in
// which decode_patch reads them, as nothing in the stream marks the fields. The caller must
// provide enough room at p.
guint8 *
encode_patch (OrvaAotCompile *acfg, OrvaJumpInfo *patch_info, guint8 *p)
{
	switch (patch_info->type) {
	case ORVA_PATCH_INFO_METHOD:
	case ORVA_PATCH_INFO_METHOD_JUMP:
	case ORVA_PATCH_INFO_ICALL_ADDR:
	case ORVA_PATCH_INFO_METHOD_RGCTX:
	case ORVA_PATCH_INFO_METHOD_CODE_SLOT:
	// Has the same form as the other method patches, but decode_patch reads it in a separate case.
	case ORVA_PATCH_INFO_METHODCONST:
		p = encode_method_ref (acfg, patch_info->data.method, p);
		break;
	case ORVA_PATCH_INFO_METHOD_REL:
	case ORVA_PATCH_INFO_TLS_OFFSET:
		p = encode_value ((guint32) GPOINTER_TO_UINT (patch_info->data.target), p);
		break;
	case ORVA_PATCH_INFO_INTERNAL_METHOD:
	case ORVA_PATCH_INFO_JIT_ICALL_ADDR: {
		guint32 len = (guint32) strlen (patch_info->data.name);
		p = encode_value (len, p);
		// The terminating zero is stored too, which lets the decoder use the name in place inside
		// the blob. "abc" becomes the length 3 followed by four bytes.
		memcpy (p, patch_info->data.name, len + 1);
		p += len + 1;
		break;
	}
	case ORVA_PATCH_INFO_SWITCH: {
		OrvaJumpInfoBBTable *table = patch_info->data.table;
		p = encode_value ((guint32) table->table_size, p);
		// Entries go out as plain integers, so by now the table must hold numbers and not live
		// block pointers: an address from the compiling process would mean nothing in the process
		// that loads the image.
		for (int i = 0; i < table->table_size; i++)
			p = encode_value (GPOINTER_TO_UINT (table->table [i]), p);
		break;
	}
	case ORVA_PATCH_INFO_EXC_NAME: {
		// The target is a bare exception name, looked up in the "System" namespace of the image
		// that holds the base exception class. It is stored as a class reference, from which the
		// loader gets the name back; a name not found there stops the compilation.
		OrvaClass *ex_class = orva_class_from_name (orva_defaults.exception_class->image, "System",
		        (const char *) patch_info->data.target);
		orvaeg_assert (ex_class);
		p = encode_klass_ref (acfg, ex_class, p);
		break;
	}
	case ORVA_PATCH_INFO_CLASS:
	case ORVA_PATCH_INFO_VTABLE:
	case ORVA_PATCH_INFO_CLASS_INIT:
	case ORVA_PATCH_INFO_IID:
	case ORVA_PATCH_INFO_ADJUSTED_IID:
		p = encode_klass_ref (acfg, patch_info->data.klass, p);
		break;
	case ORVA_PATCH_INFO_IMAGE:
		p = encode_value (get_image_index (acfg, patch_info->data.image), p);
		break;
	case ORVA_PATCH_INFO_FIELD:
	case ORVA_PATCH_INFO_SFLDA:
		p = encode_field_info (acfg, patch_info->data.field, p);
		break;
	case ORVA_PATCH_INFO_LDSTR:
		p = encode_token_patch (acfg, patch_info->data.token, FALSE, p);
		break;
	case ORVA_PATCH_INFO_LDTOKEN:
	case ORVA_PATCH_INFO_TYPE_FROM_HANDLE:
	case ORVA_PATCH_INFO_DECLSEC:
	case ORVA_PATCH_INFO_RVA:
		p = encode_token_patch (acfg, patch_info->data.token, TRUE, p);
		break;
	case ORVA_PATCH_INFO_R4: {
		guint32 bits;
		// Copies the bit pattern instead of converting the value, so that the constant comes back
		// exactly: 1.0f is written as 0x3F800000.
		memcpy (&bits, patch_info->data.target, 4);
		p = encode_value (bits, p);
		break;
	}
	case ORVA_PATCH_INFO_R8: {
		guint32 words [2];
		// Two 32-bit halves in memory order, which the decoder stores back in the same order. On
		// i386, 1.0 gives 0 and then 0x3FF00000.
		memcpy (words, patch_info->data.target, 8);
		p = encode_value (words [0], p);
		p = encode_value (words [1], p);
		break;
	}
	case ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE: {
		OrvaJumpInfoDelegateTrampoline *del = patch_info->data.del_tramp;
		p = encode_klass_ref (acfg, del->klass, p);
		// The method is optional, so one byte tells the decoder whether a method reference
		// follows.
		if (del->method) {
			*p++ = 1;
			p = encode_method_ref (acfg, del->method, p);
		} else {
			*p++ = 0;
		}
		break;
	}
	case ORVA_PATCH_INFO_RGCTX_FETCH: {
		OrvaJumpInfoRgctxEntry *entry = patch_info->data.rgctx_entry;
		guint32 offset = method_blob_offset (acfg, entry->method);
		// Both numbers get eight bits in the packed word below; a larger one would spill into the
		// neighbouring field or be cut off by the decoder's mask.
		orvaeg_assert ((int) entry->info_type < 256);
		orvaeg_assert (entry->data->type < 256);
		p = encode_value (offset, p);
		// Bit 0 is in_mrgctx, bits 1 to 8 are the info type and bits 9 to 16 the nested patch
		// type. Info type 3 with in_mrgctx set and patch type 10 gives 6 + 1 + 5120 = 5127.
		p = encode_value ((guint32) (entry->info_type << 1) | (entry->in_mrgctx ? 1 : 0) | ((guint32) entry->data->type << 9), p);
		// The nested type is already in the packed word, so just its payload follows.
		p = encode_patch (acfg, entry->data, p);
		break;
	}
	case ORVA_PATCH_INFO_LLVM_IMT_TRAMPOLINE: {
		OrvaJumpInfoImtTramp *imt = (OrvaJumpInfoImtTramp *) patch_info->data.target;
		p = encode_method_ref (acfg, imt->method, p);
		p = encode_value ((guint32) imt->vt_offset, p);
		break;
	}
	case ORVA_PATCH_INFO_SIGNATURE:
		p = encode_signature (acfg, patch_info->data.sig, p);
		break;
	case ORVA_PATCH_INFO_GSHAREDVT_CALL:
		p = encode_signature (acfg, patch_info->data.gsharedvt->sig, p);
		p = encode_method_ref (acfg, patch_info->data.gsharedvt->method, p);
		break;
	case ORVA_PATCH_INFO_GSHAREDVT_METHOD: {
		OrvaGSharedVtMethodInfo *info = patch_info->data.gsharedvt_method;
		p = encode_method_ref (acfg, info->method, p);
		p = encode_value ((guint32) info->num_entries, p);
		for (int i = 0; i < info->num_entries; i++) {
			OrvaRuntimeGenericContextInfoTemplate *t = &info->entries [i];
			p = encode_value ((guint32) t->info_type, p);
			// The info type decides how the data pointer is to be read: as a type, stored by its
			// class, or as a field. An info type that maps to another patch type has no encoding
			// here.
			switch (mini_rgctx_info_type_to_patch_info_type (t->info_type)) {
			case ORVA_PATCH_INFO_CLASS:
				p = encode_klass_ref (acfg, orva_class_from_orva_type ((OrvaType *) t->data), p);
				break;
			case ORVA_PATCH_INFO_FIELD:
				p = encode_field_info (acfg, (OrvaClassField *) t->data, p);
				break;
			default:
				orvaeg_assert_not_reached ();
			}
		}
		break;
	}
	// For these the type says it all, so the payload is empty. The last two can be written, but
	// decode_patch rejects them.
	case ORVA_PATCH_INFO_INTERRUPTION_REQUEST_FLAG:
	case ORVA_PATCH_INFO_GENERIC_CLASS_INIT:
	case ORVA_PATCH_INFO_MONITOR_ENTER:
	case ORVA_PATCH_INFO_MONITOR_EXIT:
	case ORVA_PATCH_INFO_SEQ_POINT_INFO:
	case ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR:
	case ORVA_PATCH_INFO_CASTCLASS_CACHE:
	case ORVA_PATCH_INFO_JIT_TLS_ID:
	case ORVA_PATCH_INFO_MSCORLIB_GOT_ADDR:
	case ORVA_PATCH_INFO_NONE:
		break;
	default:
		// A new patch type needs a case here and a matching one in decode_patch; without it,
		// compilation stops here instead of producing a record that the loader cannot read.
		orvaeg_warning ("unable to handle jump info %d", patch_info->type);
		orvaeg_assert_not_reached ();
	}
	return p;
}

/* Method targets: the method itself, or (outside aot-only mode, for a plain call to a MethodDef)
 * a trampoline from its token, so that the callee's metadata loads at its first call. */
static gboolean
decode_method_target (OrvaAotModule *amodule, OrvaJumpInfo *ji, const guint8 *p, const guint8 **endp)
{
	OrvaAotMethodRef ref;
	if (!decode_method_ref_with_target (amodule, &ref, NULL, p, &p))
		return FALSE;
	// A ref that already carries a method skips the trampoline, since there is no loading left to
	// put off.
	if (!ref.method && !orva_aot_only && !ref.no_aot_trampoline && ji->type == ORVA_PATCH_INFO_METHOD &&
	    (ref.token & 0xFF000000) == ORVA_TOKEN_METHOD_DEF) {
		gpointer tramp = orva_create_jit_trampoline_from_token (ref.image, ref.token);
		ji->data.target = orva_create_ftnptr (orva_domain_get (), tramp);
		// The patch changes its type along with its data, so callers must look at ji->type after
		// decoding and not rely on the type they passed in.
		ji->type = ORVA_PATCH_INFO_ABS;
	} else {
		// Resolving can fail; *endp is then left as it was, and the failure passes up through
		// decode_patch.
		OrvaMethod *method = orva_aot_method_ref_resolve (&ref);
		if (!method)
			return FALSE;
		orva_class_init (method->klass);
		ji->data.method = method;
	}
	*endp = p;
	return TRUE;
}

// Reads back what encode_token_patch wrote for the same value of full. The result is allocated
// from mp. It is NULL if the image cannot be loaded or the generic context cannot be decoded, and
// *endp is then not updated.
static OrvaJumpInfoToken *
decode_token_patch (OrvaAotModule *amodule, OrvaMemPool *mp, gboolean full, const guint8 *p, const guint8 **endp)
{
	OrvaImage *image = load_image (amodule, (int) decode_value (p, &p), TRUE);
	if (!image)
		return NULL;
	guint32 token = decode_value (p, &p);
	// Puts back the base that the encoder took off: 0x12 becomes 0x70000012 again.
	if (!full)
		token += AOT_TOKEN_STRING;
	OrvaJumpInfoToken *t = orva_jump_info_token_new (mp, image, token);
	if (full) {
		t->has_context = decode_value (p, &p) != 0;
		if (t->has_context) {
			OrvaGenericContext ctx;
			if (!decode_generic_context (amodule, &ctx, p, &p))
				return NULL;
			t->context.class_inst = ctx.class_inst;
			t->context.method_inst = ctx.method_inst;
		}
	}
	*endp = p;
	return t;
}

// Fills ji->data from buf according to ji->type, which the caller must set first. On success *endp
// is the position after the payload; on FALSE it is not written and ji may be half filled, so it
// must not be used. Lifetimes differ: helper records come from mp, constants and switch tables
// from the domain, and names of internal methods point into the blob.
gboolean
decode_patch (OrvaAotModule *amodule, OrvaMemPool *mp, OrvaJumpInfo *ji, const guint8 *buf, const guint8 **endp)
{
	const guint8 *p = buf;
	switch (ji->type) {
	case ORVA_PATCH_INFO_METHOD:
	case ORVA_PATCH_INFO_METHOD_JUMP:
	case ORVA_PATCH_INFO_ICALL_ADDR:
	case ORVA_PATCH_INFO_METHOD_RGCTX:
	case ORVA_PATCH_INFO_METHOD_CODE_SLOT:
		if (!decode_method_target (amodule, ji, p, &p))
			return FALSE;
		break;
	// Resolves the method directly, without the orva_class_init call that decode_method_target
	// makes for the group above.
	case ORVA_PATCH_INFO_METHODCONST: {
		OrvaAotMethodRef ref;
		if (!decode_method_ref_with_target (amodule, &ref, NULL, p, &p))
			return FALSE;
		ji->data.method = orva_aot_method_ref_resolve (&ref);
		if (!ji->data.method)
			return FALSE;
		break;
	}
	case ORVA_PATCH_INFO_METHOD_REL:
	case ORVA_PATCH_INFO_TLS_OFFSET:
		/* tls_offset carries the thread-local key: the offset is this process's, found when
		 * the patch is resolved. */
		ji->data.target = GUINT_TO_POINTER (decode_value (p, &p));
		break;
	case ORVA_PATCH_INFO_INTERNAL_METHOD:
	case ORVA_PATCH_INFO_JIT_ICALL_ADDR: {
		guint32 len = decode_value (p, &p);
		// Points into the blob without a copy, which works because the encoder stored the
		// terminating zero; the blob must stay mapped as long as the name is in use. The extra 1
		// in the next step skips that zero.
		ji->data.name = (const char *) p;
		p += len + 1;
		break;
	}
	case ORVA_PATCH_INFO_SWITCH: {
		OrvaJumpInfoBBTable *table = (OrvaJumpInfoBBTable *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoBBTable));
		table->table_size = (int) decode_value (p, &p);
		// The array comes from the domain and not from mp, so it can outlive the pool that holds
		// its descriptor. An empty table still gets room for one entry. The memory is not asked to
		// be zeroed, as the loop below fills each entry.
		table->table = (OrvaBasicBlock **) orva_domain_alloc (orva_domain_get (),
		        (guint) (sizeof (gpointer) * (table->table_size ? table->table_size : 1)));
		for (int i = 0; i < table->table_size; i++)
			table->table [i] = (OrvaBasicBlock *) GUINT_TO_POINTER (decode_value (p, &p));
		ji->data.table = table;
		break;
	}
	case ORVA_PATCH_INFO_EXC_NAME: {
		OrvaClass *klass = decode_klass_ref (amodule, p, &p);
		if (!klass)
			return FALSE;
		// Gives back the bare name the encoder started from, now owned by the loaded class.
		ji->data.name = klass->name;
		break;
	}
	case ORVA_PATCH_INFO_CLASS:
	case ORVA_PATCH_INFO_VTABLE:
	case ORVA_PATCH_INFO_CLASS_INIT:
	case ORVA_PATCH_INFO_IID:
	case ORVA_PATCH_INFO_ADJUSTED_IID:
		ji->data.klass = decode_klass_ref (amodule, p, &p);
		if (!ji->data.klass)
			return FALSE;
		break;
	case ORVA_PATCH_INFO_IMAGE:
		ji->data.image = load_image (amodule, (int) decode_value (p, &p), TRUE);
		if (!ji->data.image)
			return FALSE;
		break;
	case ORVA_PATCH_INFO_FIELD:
	case ORVA_PATCH_INFO_SFLDA:
		ji->data.field = decode_field_info (amodule, p, &p);
		if (!ji->data.field)
			return FALSE;
		break;
	case ORVA_PATCH_INFO_LDSTR:
		ji->data.token = decode_token_patch (amodule, mp, FALSE, p, &p);
		if (!ji->data.token)
			return FALSE;
		break;
	case ORVA_PATCH_INFO_LDTOKEN:
	case ORVA_PATCH_INFO_TYPE_FROM_HANDLE:
	case ORVA_PATCH_INFO_DECLSEC:
	case ORVA_PATCH_INFO_RVA:
		ji->data.token = decode_token_patch (amodule, mp, TRUE, p, &p);
		if (!ji->data.token)
			return FALSE;
		break;
	case ORVA_PATCH_INFO_R4: {
		/* Generated code reads the constant for the life of the domain. */
		guint32 *cell = (guint32 *) orva_domain_alloc0 (orva_domain_get (), 4);
		cell [0] = decode_value (p, &p);
		ji->data.target = cell;
		break;
	}
	case ORVA_PATCH_INFO_R8: {
		// Lives in the domain for the same reason as the R4 cell. The halves are read in separate
		// statements because their order matters.
		guint32 *cell = (guint32 *) orva_domain_alloc0 (orva_domain_get (), 8);
		cell [0] = decode_value (p, &p);
		cell [1] = decode_value (p, &p);
		ji->data.target = cell;
		break;
	}
	case ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE: {
		OrvaJumpInfoDelegateTrampoline *del =
		        (OrvaJumpInfoDelegateTrampoline *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoDelegateTrampoline));
		del->klass = decode_klass_ref (amodule, p, &p);
		if (!del->klass)
			return FALSE;
		// A zero byte means no method; del->method then stays NULL from the zeroed allocation.
		if (*p++) {
			OrvaAotMethodRef ref;
			if (!decode_method_ref_with_target (amodule, &ref, NULL, p, &p))
				return FALSE;
			del->method = orva_aot_method_ref_resolve (&ref);
			if (!del->method)
				return FALSE;
		}
		ji->data.del_tramp = del;
		break;
	}
	case ORVA_PATCH_INFO_RGCTX_FETCH: {
		guint32 offset = decode_value (p, &p);
		guint32 val = decode_value (p, &p);
		OrvaJumpInfoRgctxEntry *entry = (OrvaJumpInfoRgctxEntry *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoRgctxEntry));
		OrvaAotMethodRef ref;
		const guint8 *p2;
		// The method reference lies elsewhere in the blob, at the offset from method_blob_offset.
		// Its end goes to p2 so that p stays on this patch, where the nested payload comes next.
		if (!decode_method_ref_with_target (amodule, &ref, NULL, amodule->blob + offset, &p2))
			return FALSE;
		entry->method = orva_aot_method_ref_resolve (&ref);
		if (!entry->method)
			return FALSE;
		// Undoes the packing of the encoder: 5127 gives in_mrgctx 1, info type 2563 & 0xFF = 3 and
		// nested type 5127 >> 9 = 10.
		entry->in_mrgctx = (val & 1) != 0;
		entry->info_type = (int) ((val >> 1) & 0xFF);
		entry->data = (OrvaJumpInfo *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfo));
		entry->data->type = (OrvaJumpInfoType) ((val >> 9) & 0xFF);
		// The nested type has to be set before this call, since decode_patch picks its case by it.
		// A nested failure fails the whole entry.
		if (!decode_patch (amodule, mp, entry->data, p, &p))
			return FALSE;
		ji->data.rgctx_entry = entry;
		break;
	}
	case ORVA_PATCH_INFO_LLVM_IMT_TRAMPOLINE: {
		OrvaJumpInfoImtTramp *imt = (OrvaJumpInfoImtTramp *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoImtTramp));
		OrvaAotMethodRef ref;
		if (!decode_method_ref_with_target (amodule, &ref, NULL, p, &p))
			return FALSE;
		imt->method = orva_aot_method_ref_resolve (&ref);
		if (!imt->method)
			return FALSE;
		imt->vt_offset = (int) decode_value (p, &p);
		ji->data.target = imt;
		break;
	}
	case ORVA_PATCH_INFO_SIGNATURE:
		ji->data.sig = decode_signature_with_target (amodule, NULL, p, &p);
		if (!ji->data.sig)
			return FALSE;
		break;
	case ORVA_PATCH_INFO_GSHAREDVT_CALL: {
		OrvaJumpInfoGSharedVtCall *info =
		        (OrvaJumpInfoGSharedVtCall *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoGSharedVtCall));
		// Signature first, then method, as the encoder wrote them. Here a failed decode trips an
		// assertion instead of returning FALSE, so the caller gets no chance to fall back.
		info->sig = decode_signature_with_target (amodule, NULL, p, &p);
		orvaeg_assert (info->sig);
		OrvaAotMethodRef ref;
		orvaeg_assert (decode_method_ref_with_target (amodule, &ref, NULL, p, &p));
		info->method = orva_aot_method_ref_resolve (&ref);
		orvaeg_assert (info->method);
		ji->data.gsharedvt = info;
		break;
	}
	case ORVA_PATCH_INFO_GSHAREDVT_METHOD: {
		OrvaGSharedVtMethodInfo *info =
		        (OrvaGSharedVtMethodInfo *) orva_mempool_alloc0 (mp, sizeof (OrvaGSharedVtMethodInfo));
		OrvaAotMethodRef ref;
		orvaeg_assert (decode_method_ref_with_target (amodule, &ref, NULL, p, &p));
		info->method = orva_aot_method_ref_resolve (&ref);
		orvaeg_assert (info->method);
		info->num_entries = (int) decode_value (p, &p);
		// Both counts take the number read, because the array is built complete and no entry is
		// added later in this function.
		info->count_entries = info->num_entries;
		info->entries = (OrvaRuntimeGenericContextInfoTemplate *) orva_mempool_alloc0 (
		        mp, (guint32) (sizeof (OrvaRuntimeGenericContextInfoTemplate) * (info->num_entries ? info->num_entries : 1)));
		for (int i = 0; i < info->num_entries; i++) {
			OrvaRuntimeGenericContextInfoTemplate *t = &info->entries [i];
			t->info_type = (int) decode_value (p, &p);
			// Must map info types exactly as the encoder did, since the mapping alone tells
			// whether a class or a field reference comes next.
			switch (mini_rgctx_info_type_to_patch_info_type (t->info_type)) {
			case ORVA_PATCH_INFO_CLASS: {
				OrvaClass *klass = decode_klass_ref (amodule, p, &p);
				if (!klass)
					return FALSE;
				// The encoder reduced the type to its class, so the data becomes the address of
				// the by-value type inside that class, not a copy.
				t->data = &klass->byval_arg;
				break;
			}
			case ORVA_PATCH_INFO_FIELD:
				t->data = decode_field_info (amodule, p, &p);
				if (!t->data)
					return FALSE;
				break;
			default:
				orvaeg_assert_not_reached ();
			}
		}
		ji->data.gsharedvt_method = info;
		break;
	}
	// Nothing was written for these, so p does not move and ji->data is left as the caller set it.
	case ORVA_PATCH_INFO_INTERRUPTION_REQUEST_FLAG:
	case ORVA_PATCH_INFO_GENERIC_CLASS_INIT:
	case ORVA_PATCH_INFO_MONITOR_ENTER:
	case ORVA_PATCH_INFO_MONITOR_EXIT:
	case ORVA_PATCH_INFO_SEQ_POINT_INFO:
	case ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR:
	case ORVA_PATCH_INFO_CASTCLASS_CACHE:
	case ORVA_PATCH_INFO_JIT_TLS_ID:
		break;
	case ORVA_PATCH_INFO_MSCORLIB_GOT_ADDR:
	case ORVA_PATCH_INFO_NONE:
		/* Slot 1 is filled by the loader itself in aot-only mode; outside it such a patch
		 * fails, and the method is left to the JIT. */
		return FALSE;
	default:
		orvaeg_warning ("unhandled type %d", ji->type);
		orvaeg_assert_not_reached ();
	}
	*endp = p;
	return TRUE;
}

// Reads n_patches slot numbers from buf and, for each slot still empty, decodes the patch record
// that the image keeps for that slot. The patches come from mp; *got_slots is a heap array that
// the caller must free. If one patch fails, the result and *got_slots are both NULL and *endp is
// not updated.
OrvaJumpInfo *
load_patch_info (OrvaAotModule *amodule, OrvaMemPool *mp, int n_patches, guint32 **got_slots, const guint8 *buf,
        const guint8 **endp)
{
	const guint8 *p = buf;
	// Room for at least one element is requested, so zero patches is not an empty allocation and
	// NULL can stand for failure.
	OrvaJumpInfo *patches = (OrvaJumpInfo *) orva_mempool_alloc0 (mp, (guint32) (sizeof (OrvaJumpInfo) * (n_patches ? n_patches : 1)));
	guint32 *slots = (guint32 *) orvaeg_malloc0 (sizeof (guint32) * (n_patches ? n_patches : 1));
	for (int i = 0; i < n_patches; i++) {
		guint32 slot = decode_value (p, &p);
		// Recorded before the test below, so that both arrays keep the same indexes. With slots 5
		// and 9, where 5 is filled, the slot array is {5, 9}, patches [0] stays zeroed and patches
		// [1] is decoded.
		slots [i] = slot;
		if (amodule->got [slot])
			continue; /* filled already: the slot needs no work */
		// Two cursors are at work: p walks the method's own slot list, while q reads the record of
		// the slot, which methods using the same slot share. Moving p along the record would lose
		// the rest of the list.
		guint32 offset = orva_aot_offset_table_get ((const guint8 *) amodule->got_info_offsets, slot);
		const guint8 *q = amodule->blob + offset;
		patches [i].type = (OrvaJumpInfoType) decode_value (q, &q);
		if (!decode_patch (amodule, mp, &patches [i], q, &q)) {
			orvaeg_g_free (slots);
			*got_slots = NULL;
			return NULL;
		}
	}
	*got_slots = slots;
	*endp = p;
	return patches;
}

// Returns the offset that an unwind record has, or will have, in the unwind table. Equal records
// get the same cache index and so share one offset. No bytes are written here: the function
// reserves space and notes the cache index in unwind_ops, whose order is the order of the offsets.
// The table must therefore be emitted in that order, each record with its length in front.
guint32
get_unwind_info_offset (OrvaAotCompile *acfg, const guint8 *encoded, guint32 encoded_len)
{
	guint32 cache_index = orva_cache_unwind_info (encoded, encoded_len);
	// Both containers are created together on first use, so testing one is enough.
	if (!acfg->unwind_info_offsets) {
		acfg->unwind_info_offsets = orvaeg_g_hash_table_new (NULL, NULL);
		acfg->unwind_ops = orvaeg_g_ptr_array_new ();
	}
	// Key and value are stored plus one, because index 0 and offset 0 are valid while a lookup
	// result of NULL means not found. The first record has offset 0 and is stored as 1.
	gpointer found = orvaeg_g_hash_table_lookup (acfg->unwind_info_offsets, GUINT_TO_POINTER (cache_index + 1));
	if (found)
		return GPOINTER_TO_UINT (found) - 1;
	guint32 offset = acfg->unwind_info_offset;
	orvaeg_g_hash_table_insert (acfg->unwind_info_offsets, GUINT_TO_POINTER (cache_index + 1),
	        GUINT_TO_POINTER (offset + 1));
	orvaeg_g_ptr_array_add (acfg->unwind_ops, GUINT_TO_POINTER (cache_index));
	// A record takes its bytes plus its encoded length. If a first record of 20 bytes has a length
	// that encodes in one byte, it gets offset 0 and the next new record gets 21.
	acfg->unwind_info_offset += encoded_len + (guint32) orva_aot_value_size (encoded_len);
	return offset;
}
