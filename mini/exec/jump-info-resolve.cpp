/*
 * jump-info-resolve.cpp: the value generated code needs for each patch record, resolved after
 * the code has been copied to executable memory.
 */
#include "mini/ir/jump-info.h"

#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/metadata.h"
#include "metadata/types/member-internal.h"
#include "metadata/marshal/orva-pinvoke.h"
#include "metadata/loader/table-lookups.h"
#include "mini/driver/compile-driver.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-requests.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/trampolines.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/exec/shared-generics.h"
#include "orvaeg/orvaeg-hashtable.h"

#include "metadata/loader/attributes.h"
#include "metadata/reflection/reflection-objects.h"

/* Whether the patched method runs the class's initializer itself before touching its statics. */
static gboolean
method_runs_cctor (OrvaClass *klass, OrvaMethod *method)
{
	// With no method given there is no code that could run the initializer, so the answer is FALSE
	// and resolve_sflda may run it itself.
	if (!method)
		return FALSE;
	/* the initializer itself and the class's own methods reached from it see the statics as is */
	return !(method->klass == klass && strcmp (method->name, ".cctor") == 0);
}

// Gives the address of a static field's storage in the domain, or the table value for a field
// whose offset is -1. On the ordinary path it can run the class's initializer as a side effect,
// before the address is handed out.
static gpointer
resolve_sflda (OrvaMethod *method, OrvaDomain *domain, OrvaJumpInfo *ji, gboolean run_cctors)
{
	OrvaClassField *field = ji->data.field;
	OrvaClass *klass = field->parent;
	OrvaVTable *vtable = orva_class_vtable (domain, klass);

	if (field->offset == -1) {
		/* thread-static or context-static: the offset is in the domain's table */
		orva_domain_lock (domain);
		// Despite its name, addr is whatever the table holds for the field and goes back
		// unchanged, with no base added. A missing table or entry gives NULL, which the assertion
		// catches once the lock has been released.
		gpointer addr = domain->special_static_fields ? orvaeg_g_hash_table_lookup (domain->special_static_fields, field) : NULL;
		orva_domain_unlock (domain);
		orvaeg_assert (addr);
		return addr;
	}

	orvaeg_assert (vtable);
	// The initializer is left to the generated code only when all three hold: the vtable is not
	// initialized yet, the class lacks BEFORE_FIELD_INIT, and the method is not that class's own
	// .cctor. Running it here in that case would run it while patching, earlier than the access
	// that should trigger it. A class with BEFORE_FIELD_INIT is initialized right here if
	// run_cctors is set.
	gboolean code_runs_it = !(vtable->flags & ORVA_VTABLE_INITIALIZED) &&
	        !(klass->flags & TYPE_ATTRIBUTE_BEFORE_FIELD_INIT) && method_runs_cctor (klass, method);
	if (run_cctors && !code_runs_it)
		orva_runtime_class_init (vtable);
	return (char *) orva_vtable_get_static_field_data (vtable) + field->offset;
}

// Turns a switch's block table into a jump table of absolute addresses. Every call allocates a new
// table from the domain, so resolving the same record twice gives two tables.
static gpointer
resolve_switch (OrvaMethod *method, OrvaDomain *domain, guint8 *code, OrvaJumpInfo *ji)
{
	(void) method;
	OrvaJumpInfoBBTable *table = ji->data.table;
	int size = table->table_size;
	gpointer *jump_table;
	/* at least one word: an empty table is still a distinct address in executable memory */
	int bytes = (int) sizeof (gpointer) * (size ? size : 1);

	if (orva_aot_only)
		jump_table = (gpointer *) orva_domain_alloc (domain, bytes);
	else
		jump_table = (gpointer *) orva_domain_code_reserve (domain, bytes);
	// The entries hold offsets from the start of the method, stored as integers, so code must
	// already be the final address. With code at 0x1000, an entry of 0x24 becomes 0x1024.
	for (int i = 0; i < size; ++i)
		jump_table [i] = code + GPOINTER_TO_INT (table->table [i]);
	return jump_table;
}

// Finds the native function behind a pinvoke or an internal call. With run_cctors FALSE failure is
// quiet: a pinvoke is not even looked up, and an unregistered icall gives NULL instead of an
// error.
static gpointer
resolve_icall_addr (OrvaMethod *method, gboolean run_cctors)
{
	if (method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) {
		if (!run_cctors)
			return NULL;
		const char *exc_class = NULL, *exc_arg = NULL;
		gpointer addr = orva_lookup_pinvoke_call (method, &exc_class, &exc_arg);
		if (!addr) {
			char *name = orva_method_full_name (method, TRUE);
			orvaeg_error ("Unable to resolve pinvoke method '%s' Re-run with ORVA_LOG_LEVEL=debug for more information.\n", name);
		}
		return addr;
	}
	gpointer addr = orva_lookup_internal_call (method);
	if (!addr && run_cctors) {
		char *name = orva_method_full_name (method, TRUE);
		orvaeg_error ("Unregistered icall '%s'\n", name);
	}
	return addr;
}

static gpointer
resolve_tls_offset (int key)
{
	gint32 offset;
	switch (key) {
	case 2:
		offset = orva_domain_get_tls_offset ();
		break;
	default:
		offset = mini_get_tls_offset (key);
		break;
	}
	// mini_get_tls_offset can return -1 for a key without a recorded offset. The assertion keeps
	// that marker from being translated and built into code as if it were a real offset.
	orvaeg_assert (offset != -1);
	return GINT_TO_POINTER (orva_arch_translate_tls_offset (offset));
}

static gpointer
resolve_method_code_slot (OrvaDomain *domain, OrvaMethod *method)
{
	orva_domain_lock (domain);
	gpointer slot = orva_jit_domain_method_code_slot (domain, method);
	orva_domain_unlock (domain);
	return slot;
}

// Maps one patch record to the pointer-sized value the code needs. code is the start of the method
// at its final address, and offsets in the records are relative to it. run_cctors FALSE asks for a
// value without running static initializers for static fields, and some kinds then answer NULL.
// Small integers such as interface ids and TLS offsets are returned cast to a pointer.
gpointer
orva_resolve_patch_target (OrvaMethod *method, OrvaDomain *domain, guint8 *code, OrvaJumpInfo *patch_info,
        gboolean run_cctors)
{
	guint8 *ip = code + patch_info->ip.i;
	OrvaJumpInfo *ji = patch_info;

	switch (ji->type) {
	case ORVA_PATCH_INFO_BB:
		return code + ji->data.bb->native_offset;
	case ORVA_PATCH_INFO_ABS:
	case ORVA_PATCH_INFO_R4:
	case ORVA_PATCH_INFO_R8:
	case ORVA_PATCH_INFO_EXC_NAME:
	case ORVA_PATCH_INFO_METHODCONST:
	case ORVA_PATCH_INFO_CLASS:
	case ORVA_PATCH_INFO_IMAGE:
	case ORVA_PATCH_INFO_FIELD:
	case ORVA_PATCH_INFO_SIGNATURE:
		return (gpointer) ji->data.target;
	case ORVA_PATCH_INFO_LABEL:
		return code + ji->data.inst->inst_c0;
	case ORVA_PATCH_INFO_IP:
		return ip;
	case ORVA_PATCH_INFO_METHOD_REL:
		return code + ji->data.offset;
	case ORVA_PATCH_INFO_METHOD:
		// A method calling itself gets its own start address directly; any other callee goes
		// through a trampoline made for this domain.
		if (ji->data.method == method)
			return code;
		return orva_create_jit_trampoline_in_domain (domain, ji->data.method);
	case ORVA_PATCH_INFO_METHOD_JUMP:
		return orva_create_jump_trampoline (domain, ji->data.method, FALSE);
	case ORVA_PATCH_INFO_INTERNAL_METHOD: {
		OrvaJitICallInfo *mi = orva_find_jit_icall_by_name (ji->data.name);
		if (!mi) {
			orvaeg_warning ("unknown ORVA_PATCH_INFO_INTERNAL_METHOD %s", ji->data.name);
			orvaeg_assert_not_reached ();
		}
		return (gpointer) (gsize) orva_icall_get_wrapper (mi);
	}
	// The lookup matches the case above, but the result is the function itself, not its wrapper.
	case ORVA_PATCH_INFO_JIT_ICALL_ADDR: {
		OrvaJitICallInfo *mi = orva_find_jit_icall_by_name (ji->data.name);
		if (!mi) {
			orvaeg_warning ("unknown ORVA_PATCH_INFO_JIT_ICALL_ADDR %s", ji->data.name);
			orvaeg_assert_not_reached ();
		}
		return (gpointer) mi->func;
	}
	case ORVA_PATCH_INFO_SWITCH:
		return resolve_switch (method, domain, code, ji);
	case ORVA_PATCH_INFO_VTABLE: {
		OrvaVTable *vt = orva_class_vtable (domain, ji->data.klass);
		orvaeg_assert (vt);
		return vt;
	}
	case ORVA_PATCH_INFO_CLASS_INIT: {
		OrvaVTable *vtable = orva_class_vtable (domain, ji->data.klass);
		orvaeg_assert (vtable);
		return orva_create_class_init_trampoline (vtable);
	}
	case ORVA_PATCH_INFO_SFLDA:
		return resolve_sflda (method, domain, ji, run_cctors);
	case ORVA_PATCH_INFO_LDSTR:
		// The mask drops the table byte of the token and leaves the string index: 0x70000005 gives
		// 5.
		return orva_ldstr (domain, ji->data.token->image, ji->data.token->token & 0xffffff);
	case ORVA_PATCH_INFO_LDTOKEN: {
		OrvaClass *handle_class = NULL;
		// The context is a temporary copy on the stack, passed on only when the token has one;
		// otherwise the token is resolved with NULL.
		OrvaGenericContext ctx = { ji->data.token->context.class_inst, ji->data.token->context.method_inst };
		gpointer handle = orva_ldtoken (ji->data.token->image, ji->data.token->token, &handle_class,
		        ji->data.token->has_context ? &ctx : NULL);
		orvaeg_assert (handle);
		orva_class_init (handle_class);
		return handle;
	}
	case ORVA_PATCH_INFO_TYPE_FROM_HANDLE: {
		OrvaClass *handle_class = NULL;
		OrvaGenericContext ctx = { ji->data.token->context.class_inst, ji->data.token->context.method_inst };
		gpointer handle = orva_ldtoken (ji->data.token->image, ji->data.token->token, &handle_class,
		        ji->data.token->has_context ? &ctx : NULL);
		orvaeg_assert (handle);
		orva_class_init (handle_class);
		// The handle is used as a type here, so the token must name one. Its class is initialized
		// before the domain's reflection object is requested, and that object, not the handle, is
		// the result.
		orva_class_init (orva_class_from_orva_type ((OrvaType *) handle));
		return orva_type_get_object (domain, (OrvaType *) handle);
	}
	case ORVA_PATCH_INFO_IID:
		orva_class_init (ji->data.klass);
		return GUINT_TO_POINTER ((guint32) ji->data.klass->interface_id);
	case ORVA_PATCH_INFO_ADJUSTED_IID:
		orva_class_init (ji->data.klass);
		// A negative byte offset, one pointer further down for each id. With 4-byte pointers, id 0
		// gives -4 and id 3 gives -16.
		return GINT_TO_POINTER (-(((gint32) ji->data.klass->interface_id + 1) * (gint32) sizeof (gpointer)));
	// These kinds have no value to supply and yield NULL, unlike the kinds at the end of the
	// switch, which assert.
	case ORVA_PATCH_INFO_BB_OVF:
	case ORVA_PATCH_INFO_EXC_OVF:
	case ORVA_PATCH_INFO_GOT_OFFSET:
	case ORVA_PATCH_INFO_OBJC_SELECTOR_REF:
	case ORVA_PATCH_INFO_NONE:
		return NULL;
	case ORVA_PATCH_INFO_DECLSEC: {
		/* the blob starts after its length prefix, whatever its width */
		const char *blob = orva_metadata_blob_heap (ji->data.token->image, ji->data.token->token);
		const char *data = NULL;
		orva_metadata_decode_blob_size (blob, &data);
		return (gpointer) data;
	}
	case ORVA_PATCH_INFO_RVA: {
		guint32 rva = 0;
		// Token rows count from 1 and this lookup takes a zero-based index, so 0x04000003 becomes
		// 2.
		orva_metadata_field_info (ji->data.token->image, (ji->data.token->token & 0xffffff) - 1, NULL, &rva, NULL);
		return orva_image_rva_map (ji->data.token->image, rva);
	}
	case ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE:
		return orva_create_delegate_trampoline_info (domain, ji->data.del_tramp->klass, ji->data.del_tramp->method);
	case ORVA_PATCH_INFO_ICALL_ADDR:
		return resolve_icall_addr (ji->data.method, run_cctors);
	case ORVA_PATCH_INFO_INTERRUPTION_REQUEST_FLAG:
		return orva_thread_interruption_request_flag ();
	case ORVA_PATCH_INFO_GENERIC_CLASS_INIT:
		return orva_create_generic_class_init_trampoline ();
	case ORVA_PATCH_INFO_MONITOR_ENTER:
		return orva_create_monitor_enter_trampoline ();
	case ORVA_PATCH_INFO_MONITOR_EXIT:
		return orva_create_monitor_exit_trampoline ();
	case ORVA_PATCH_INFO_SEQ_POINT_INFO:
		if (!run_cctors)
			return NULL;
		return orva_arch_get_seq_point_info (domain, code);
	// The shift and mask are required out-parameters; only the table's address is used.
	case ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR: {
		int shift;
		gpointer mask;
		return orva_gc_get_card_table (&shift, &mask);
	}
	// Each resolution allocates its own zeroed word, so patch sites do not share a cache.
	case ORVA_PATCH_INFO_CASTCLASS_CACHE:
		return orva_domain_alloc0 (domain, sizeof (gpointer));
	case ORVA_PATCH_INFO_JIT_TLS_ID:
		return GUINT_TO_POINTER ((guint32) orva_get_jit_tls_key ());
	// data.target carries the integer TLS key here, not an address.
	case ORVA_PATCH_INFO_TLS_OFFSET:
		return resolve_tls_offset (GPOINTER_TO_INT (ji->data.target));
	case ORVA_PATCH_INFO_METHOD_CODE_SLOT:
		return resolve_method_code_slot (domain, ji->data.method);
	case ORVA_PATCH_INFO_METHOD_RGCTX:
		return mini_method_get_rgctx (ji->data.method);
	case ORVA_PATCH_INFO_RGCTX_FETCH:
		return mini_resolve_rgctx_fetch (ji);
	case ORVA_PATCH_INFO_EXC:
	case ORVA_PATCH_INFO_MSCORLIB_GOT_ADDR:
	case ORVA_PATCH_INFO_LLVM_IMT_TRAMPOLINE:
	case ORVA_PATCH_INFO_GSHAREDVT_CALL:
	case ORVA_PATCH_INFO_GSHAREDVT_METHOD:
	default:
		orvaeg_assert_not_reached ();
	}
}
