/*
 * aot-services.cpp: services of the compile context used while methods are compiled ahead of
 * time and while the image is written, and the method hash shared with the loader.
 */
#include "mini/aot/aot-services.h"

#include <ctype.h>
#include <string.h>

#include "metadata/loader/attributes.h"
#include "metadata/loader/image-name.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "mini/ir/jump-info.h"
#include "orvaeg/orvaeg-gstring.h"

// Decides what the ahead-of-time compiler can refer to in an image and hands out the numbers and
// names for it. Patches are screened by can_encode_patch, get a GOT slot from get_got_offset or a
// PLT entry from get_plt_entry, and both record their results in hash tables and counters on the
// compile context. Those tables are created on first use, and the first request for a patch fixes
// its number. The method hash depends on the method alone, not on the context.
OrvaAotReadonlyValue *readonly_values;

/* Weak: the static-field tests give fields precomputed values. */
extern "C" __attribute__ ((weak)) gpointer
orva_aot_readonly_field_override (OrvaClassField *field)
{
	if (!readonly_values)
		return NULL;
	OrvaClass *klass = field->parent;
	const char *ns = klass->name_space ? klass->name_space : "";
	// The lengths let each part be matched as a prefix that must be followed by a dot, so class
	// "Foo" does not match an entry for "FooBar". With namespace "A.B", class "C" and field "f",
	// the entry "A.B.C.f" is consumed as "A.B.", then "C.", then compared whole with "f".
	size_t ns_len = strlen (ns), name_len = strlen (klass->name);
	/* "namespace.class.field": a class without namespace needs the leading ".". */
	for (OrvaAotReadonlyValue *rdv = readonly_values; rdv; rdv = rdv->next) {
		const char *p = rdv->name;
		if (strncmp (p, ns, ns_len) != 0 || p [ns_len] != '.')
			continue;
		p += ns_len + 1;
		if (strncmp (p, klass->name, name_len) != 0 || p [name_len] != '.')
			continue;
		if (strcmp (p + name_len + 1, field->name) != 0)
			continue;
		switch (rdv->type) {
		case ORVA_TYPE_I1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_I4:
			// The caller gets a pointer into the list entry, not a copy, so the entry must stay
			// alive while the value is in use.
			return &rdv->value;
		default:
			// An entry of another type does not end the search; a later entry with the same name
			// can still match.
			continue;
		}
	}
	return NULL;
}

namespace {

OrvaegHashTable *
patch_map (void)
{
	return orvaeg_g_hash_table_new (orva_patch_info_hash, orva_patch_info_equal);
}

// Arrays are peeled one level per turn until something decides: a token, a pointer or a type
// variable means yes, and a class with neither a token nor a rank means no. An array of arrays of
// a class with a token takes two steps down.
bool
can_encode_class (OrvaAotCompile *, OrvaClass *klass)
{
	for (;;) {
		if (klass->type_token)
			return true;
		int t = klass->byval_arg.type;
		if (t == ORVA_TYPE_PTR || t == ORVA_TYPE_VAR || t == ORVA_TYPE_MVAR)
			return true;
		if (!klass->rank)
			return false;
		klass = klass->element_class;
	}
}

bool
can_encode_method (OrvaAotCompile *acfg, OrvaMethod *method)
{
	switch (method->wrapper_type) {
	case ORVA_WRAPPER_NONE:
		// A method without a token of its own still passes if the context has token information
		// for it, or if it belongs to an array class. The table may not exist yet, hence the test
		// before the lookup.
		return method->token || (acfg->token_info_hash && orvaeg_g_hash_table_lookup (acfg->token_info_hash, method)) ||
		        method->klass->rank;
	case ORVA_WRAPPER_DELEGATE_INVOKE:
	case ORVA_WRAPPER_DELEGATE_BEGIN_INVOKE:
	case ORVA_WRAPPER_DELEGATE_END_INVOKE:
	case ORVA_WRAPPER_REMOTING_INVOKE:
	case ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK:
	case ORVA_WRAPPER_XDOMAIN_INVOKE:
	case ORVA_WRAPPER_LDFLD:
	case ORVA_WRAPPER_STFLD:
	case ORVA_WRAPPER_LDFLD_REMOTE:
	case ORVA_WRAPPER_STFLD_REMOTE:
	case ORVA_WRAPPER_SYNCHRONIZED:
	case ORVA_WRAPPER_ISINST:
	case ORVA_WRAPPER_PROXY_ISINST:
	case ORVA_WRAPPER_STELEMREF:
	case ORVA_WRAPPER_LDFLDA:
	case ORVA_WRAPPER_WRITE_BARRIER:
	case ORVA_WRAPPER_UNKNOWN:
	case ORVA_WRAPPER_ALLOC:
		return true;
	case ORVA_WRAPPER_MANAGED_TO_MANAGED:
	case ORVA_WRAPPER_CASTCLASS:
		// These two wrapper kinds pass only when wrapper info is recorded for the method.
		return orva_marshal_get_wrapper_info (method) != NULL;
	default:
		return false;
	}
}


bool
is_symbol_char (unsigned char c)
{
	// The range test comes first so that isalnum sees only ASCII and bytes of multi-byte
	// characters are refused whatever the locale.
	return c < 0x80 && (isalnum (c) || c == '_');
}

/* Letters, digits and "_" stay; other ASCII becomes "_"; a multi-byte character becomes
 * "_0x" and the hex of its bytes, then "_". Answers a new string (the old one is freed). */
char *
sanitize_symbol (char *s)
{
	// A string that needs no change is returned as the same pointer, so callers must carry on with
	// the result and drop the argument in either case.
	bool clean = true;
	for (const unsigned char *p = (const unsigned char *) s; *p; p++)
		if (!is_symbol_char (*p))
			clean = false;
	if (clean)
		return s;
	OrvaegString *gs = orvaeg_g_string_new ("");
	for (const unsigned char *p = (const unsigned char *) s; *p; p++) {
		if (is_symbol_char (*p)) {
			orvaeg_g_string_append_c (gs, (gchar) *p);
		} else if (*p < 0x80) {
			orvaeg_g_string_append_c (gs, '_');
		} else {
			orvaeg_g_string_append_printf (gs, "_0x%x", *p);
			// Bytes of the form 10xxxxxx continue the current UTF-8 character, so C3 A9 gives
			// "_0xc3a9_". The terminating zero does not have that form, which keeps the look-ahead
			// inside the string.
			while ((p [1] & 0xC0) == 0x80) {
				p++;
				orvaeg_g_string_append_printf (gs, "%x", *p);
			}
			orvaeg_g_string_append_c (gs, '_');
		}
	}
	orvaeg_g_free (s);
	return orvaeg_g_string_free (gs, FALSE);
}

guint32
rot (guint32 x, int k)
{
	// k must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined.
	return (x << k) | (x >> (32 - k));
}

guint32
type_hash (OrvaType *t)
{
	// The extra bit makes a by-reference type hash differently from the plain one.
	guint32 v = t->type | (t->byref ? 64 : 0);
	switch (t->type) {
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_SZARRAY:
		// Only the short class name is mixed in, so types of the same name in different namespaces
		// hash alike. Equal method hashes therefore do not prove equal methods.
		return v * 31 ^ orva_metadata_str_hash (t->data.klass->name);
	case ORVA_TYPE_PTR:
		return v * 31 ^ orva_metadata_type_hash (t->data.type);
	case ORVA_TYPE_ARRAY:
		return v * 31 ^ orva_metadata_type_hash (&t->data.array->element_class->byval_arg);
	case ORVA_TYPE_GENERICINST:
		// Neither the generic type nor its arguments contribute, so all instances with the same
		// byref flag share one value.
		return v * 31;
	default:
		return v;
	}
}

} // namespace

/* Calls the loader binds through a PLT entry; they take no GOT slot of their own. */
bool
is_plt_patch (OrvaJumpInfoType type)
{
	switch (type) {
	case ORVA_PATCH_INFO_METHOD:
	case ORVA_PATCH_INFO_INTERNAL_METHOD:
	case ORVA_PATCH_INFO_CLASS_INIT:
	case ORVA_PATCH_INFO_ICALL_ADDR:
	case ORVA_PATCH_INFO_JIT_ICALL_ADDR:
	case ORVA_PATCH_INFO_RGCTX_FETCH:
	case ORVA_PATCH_INFO_GENERIC_CLASS_INIT:
	case ORVA_PATCH_INFO_MONITOR_ENTER:
	case ORVA_PATCH_INFO_MONITOR_EXIT:
	case ORVA_PATCH_INFO_LLVM_IMT_TRAMPOLINE:
		return true;
	default:
		return false;
	}
}

extern "C" guint32
get_got_offset (OrvaAotCompile *acfg, OrvaJumpInfo *patch)
{
	OrvaegHashTable **by_type = &acfg->patch_to_got_offset_by_type [patch->type];
	if (!*by_type)
		*by_type = patch_map ();
	guint32 stored = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (*by_type, patch));
	// Offsets are stored plus one, because a lookup that finds nothing yields zero. Slot 0 is kept
	// as 1 and comes back as 0 here.
	if (stored)
		return stored - 1;
	guint32 got_offset = acfg->got_offset++;
	// Once the final size is set, a new slot is accepted only while it fits within that size.
	if (acfg->final_got_size)
		orvaeg_assert (got_offset < acfg->final_got_size);
	acfg->stats.got_slots++;
	acfg->stats.got_slot_types [patch->type]++;
	if (!acfg->patch_to_got_offset)
		acfg->patch_to_got_offset = patch_map ();
	if (!acfg->got_patches)
		acfg->got_patches = orvaeg_g_ptr_array_new ();
	// The caller's patch itself becomes the key in both tables and an element of got_patches, so
	// it must outlive them and keep its contents.
	orvaeg_g_hash_table_insert (acfg->patch_to_got_offset, patch, GUINT_TO_POINTER (got_offset + 1));
	orvaeg_g_hash_table_insert (*by_type, patch, GUINT_TO_POINTER (got_offset + 1));
	orvaeg_g_ptr_array_add (acfg->got_patches, patch);
	return got_offset;
}

extern "C" char *
get_debug_sym (OrvaMethod *method, const char *prefix, OrvaegHashTable *cache)
{
	// An empty prefix also turns into "_", so the ICALL_ADDR case below gets a name that begins
	// with an underscore.
	if (!prefix || !*prefix)
		prefix = "_";
	char *name = orva_method_full_name (method, TRUE);
	OrvaegString *gs = orvaeg_g_string_new (prefix);
	// Brackets that close or group are dropped and other punctuation becomes "_". "A.B:C (int,
	// string)" becomes "A_B_C_int_string", and an empty " ()" disappears, so "A:B ()" becomes
	// "A_B".
	for (const char *p = name; *p; p++) {
		unsigned char c = (unsigned char) *p;
		if (c < 0x80 && isalnum (c)) {
			orvaeg_g_string_append_c (gs, *p);
		} else if (c == '>' || c == '(' || c == ')') {
		} else if (c == ' ' && p [1] == '(' && p [2] == ')') {
			p += 2;
		} else if (c == ',') {
			orvaeg_g_string_append_c (gs, '_');
			if (p [1] == ' ')
				p++;
		} else {
			orvaeg_g_string_append_c (gs, '_');
		}
	}
	orvaeg_g_free (name);
	char *base = orvaeg_g_string_free (gs, FALSE);
	char *result = orvaeg_strdup (base);
	// Repeated names get a number: the first use keeps the base, the second becomes base_0, the
	// third base_1.
	for (int count = 0; orvaeg_g_hash_table_lookup (cache, result); count++) {
		orvaeg_g_free (result);
		result = orvaeg_g_strdup_printf ("%s_%d", base, count);
	}
	orvaeg_g_free (base);
	// The cache holds its own copy, so the caller owns the returned string and may free it.
	orvaeg_g_hash_table_insert (cache, orvaeg_strdup (result), GUINT_TO_POINTER (1));
	return result;
}

extern "C" gboolean
can_encode_patch (OrvaAotCompile *acfg, OrvaJumpInfo *patch)
{
	switch (patch->type) {
	case ORVA_PATCH_INFO_METHOD:
	case ORVA_PATCH_INFO_METHODCONST:
	case ORVA_PATCH_INFO_METHOD_CODE_SLOT:
		return can_encode_method (acfg, patch->data.method);
	case ORVA_PATCH_INFO_RGCTX_FETCH:
		// The entry wraps another patch, so both its method and that inner patch, checked
		// recursively, must be encodable.
		return can_encode_method (acfg, patch->data.rgctx_entry->method) &&
		        can_encode_patch (acfg, patch->data.rgctx_entry->data);
	case ORVA_PATCH_INFO_CLASS:
	case ORVA_PATCH_INFO_VTABLE:
	case ORVA_PATCH_INFO_CLASS_INIT:
	case ORVA_PATCH_INFO_IID:
	case ORVA_PATCH_INFO_ADJUSTED_IID:
		return can_encode_class (acfg, patch->data.klass);
	case ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE:
		return can_encode_class (acfg, patch->data.del_tramp->klass);
	default:
		return TRUE;
	}
}

extern "C" OrvaPltEntry *
get_plt_entry (OrvaAotCompile *acfg, OrvaJumpInfo *patch)
{
	if (!is_plt_patch (patch->type))
		return NULL;
	OrvaegHashTable **map = &acfg->patch_to_plt_entry [patch->type];
	if (!*map)
		*map = patch_map ();
	OrvaPltEntry *res = (OrvaPltEntry *) orvaeg_g_hash_table_lookup (*map, patch);
	/* Each call site of a synchronized method keeps an entry of its own. */
	if (res && !(patch->type == ORVA_PATCH_INFO_METHOD &&
	                   (patch->data.method->iflags & METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED)))
		return res;

	// Existing entries can still be found after the GOT size is final, but no new one may be made.
	// A synchronized method makes a new entry on each request, so it must not be requested after
	// that point.
	orvaeg_assert (!acfg->final_got_size);
	// Numbering starts at 1; offset 0 is not given to an entry.
	if (acfg->plt_offset == 0)
		acfg->plt_offset = 1;
	const char *prefix = acfg->global_prefix ? acfg->global_prefix : ORVA_AOT_GLOBAL_PREFIX;
	res = (OrvaPltEntry *) orva_mempool_alloc0 (acfg->mempool, sizeof (OrvaPltEntry));
	res->plt_offset = acfg->plt_offset++;
	// The entry keeps a pool copy of the patch, which also serves as its key below, so the
	// caller's patch may go away.
	res->ji = orva_patch_info_dup_mp (acfg->mempool, patch);
	char *symbol = orvaeg_g_strdup_printf ("%sp_%d", prefix, res->plt_offset);
	res->symbol = orva_mempool_strdup (acfg->mempool, symbol);
	orvaeg_g_free (symbol);

	if (acfg->aot_opts.write_symbols) {
		if (!acfg->plt_entry_debug_sym_cache)
			acfg->plt_entry_debug_sym_cache = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		char *debug_sym = NULL;
		switch (patch->type) {
		case ORVA_PATCH_INFO_METHOD:
			debug_sym = get_debug_sym (patch->data.method, "plt_", acfg->plt_entry_debug_sym_cache);
			break;
		case ORVA_PATCH_INFO_INTERNAL_METHOD:
			debug_sym = orvaeg_g_strdup_printf ("plt__jit_icall_%s", patch->data.name);
			break;
		case ORVA_PATCH_INFO_CLASS_INIT: {
			char *name = orva_type_get_name (&patch->data.klass->byval_arg);
			debug_sym = orvaeg_g_strdup_printf ("plt__class_init_%s", name);
			orvaeg_g_free (name);
			break;
		}
		case ORVA_PATCH_INFO_ICALL_ADDR: {
			char *s = get_debug_sym (patch->data.method, "", acfg->plt_entry_debug_sym_cache);
			debug_sym = orvaeg_g_strdup_printf ("plt__icall_native_%s", s);
			orvaeg_g_free (s);
			break;
		}
		case ORVA_PATCH_INFO_JIT_ICALL_ADDR:
			debug_sym = orvaeg_g_strdup_printf ("plt__jit_icall_native_%s", patch->data.name);
			break;
		case ORVA_PATCH_INFO_RGCTX_FETCH:
			debug_sym = orvaeg_g_strdup_printf ("plt__rgctx_fetch_%d", acfg->rgctx_fetch_plt_count++);
			break;
		case ORVA_PATCH_INFO_GENERIC_CLASS_INIT:
			debug_sym = orvaeg_strdup ("plt__generic_class_init");
			break;
		// The remaining kinds, such as the monitor calls, get no debug name.
		default:
			break;
		}
		if (debug_sym) {
			// Type names can hold dots and other characters unfit for a symbol:
			// "plt__class_init_A.B" becomes "plt__class_init_A_B".
			debug_sym = sanitize_symbol (debug_sym);
			res->debug_sym = orva_mempool_strdup (acfg->mempool, debug_sym);
			orvaeg_g_free (debug_sym);
		}
	}

	// With prefix "X", offset 3 and debug name "plt_A_B" this gives "Xp_3_plt_A_B_llvm", or
	// "Xp_3_llvm" without one.
	char *llvm_symbol = res->debug_sym ? orvaeg_g_strdup_printf ("%s_%s_llvm", res->symbol, res->debug_sym)
	                                   : orvaeg_g_strdup_printf ("%s_llvm", res->symbol);
	res->llvm_symbol = orva_mempool_strdup (acfg->mempool, llvm_symbol);
	orvaeg_g_free (llvm_symbol);

	orvaeg_g_hash_table_insert (*map, res->ji, res);
	if (!acfg->plt_offset_to_entry)
		acfg->plt_offset_to_entry = orvaeg_g_hash_table_new (NULL, NULL);
	// For a synchronized method the per-type map leads to the newest entry only, while this table
	// reaches every entry by its offset.
	orvaeg_g_hash_table_insert (acfg->plt_offset_to_entry, GUINT_TO_POINTER (res->plt_offset), res);
	return res;
}

// The length counts 32-bit words, not bytes. The compiler and the loader must get the same value,
// so the constants and the order of steps cannot change on one side alone.
extern "C" guint32
orva_aot_hashword (const guint32 *k, size_t length, guint32 initval)
{
	guint32 a, b, c;
	a = b = c = 0xdeadbeef + ((guint32) length << 2) + initval;
	// The loop stops with one to three words left for the final mix. Seven words take two rounds
	// and leave one; only an empty input reaches the zero case.
	while (length > 3) {
		a += k [0];
		b += k [1];
		c += k [2];
		a -= c; a ^= rot (c, 4); c += b;
		b -= a; b ^= rot (a, 6); a += c;
		c -= b; c ^= rot (b, 8); b += a;
		a -= c; a ^= rot (c, 16); c += b;
		b -= a; b ^= rot (a, 19); a += c;
		c -= b; c ^= rot (b, 4); b += a;
		length -= 3;
		k += 3;
	}
	if (length == 0)
		return c;
	if (length == 3)
		c += k [2];
	if (length >= 2)
		b += k [1];
	a += k [0];
	c ^= b; c -= rot (b, 14);
	a ^= c; a -= rot (c, 11);
	b ^= a; b -= rot (a, 25);
	c ^= b; c -= rot (b, 16);
	a ^= c; a -= rot (c, 4);
	b ^= a; b -= rot (a, 14);
	c ^= b; c -= rot (b, 24);
	return c;
}

extern "C" guint32
orva_aot_method_hash (OrvaMethod *method)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaGenericInst *ginst = NULL;
	if (method->is_inflated)
		ginst = ((OrvaMethodInflated *) method)->context.method_inst;
	// Five fixed words, one per parameter and one per method type argument: two parameters and one
	// type argument make eight.
	int hashes_count = sig->param_count + 5 + (ginst ? (int) ginst->type_argc : 0);
	guint32 *hashes = (guint32 *) orvaeg_malloc0 (hashes_count * sizeof (guint32));
	int hindex = 0;

	OrvaClass *klass = method->klass;
	// Wrappers other than this remoting kind are hashed as if they belonged to the object class,
	// so their real class has no influence.
	if (method->wrapper_type != ORVA_WRAPPER_NONE && method->wrapper_type != ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK)
		klass = orva_defaults.object_class;
	if (method->wrapper_type == ORVA_WRAPPER_NONE) {
		char *full_name = orva_type_full_name (&klass->byval_arg);
		hashes [0] = orva_metadata_str_hash (full_name);
		hashes [1] = 0;
		orvaeg_g_free (full_name);
	} else {
		hashes [0] = orva_metadata_str_hash (klass->name);
		hashes [1] = orva_metadata_str_hash (klass->name_space);
	}
	// Names of field access wrappers are left out, so such wrappers of one kind with equally
	// hashed signatures share a hash.
	if (method->wrapper_type == ORVA_WRAPPER_LDFLD || method->wrapper_type == ORVA_WRAPPER_STFLD ||
	        method->wrapper_type == ORVA_WRAPPER_LDFLDA)
		hashes [2] = 0;
	else
		hashes [2] = orva_metadata_str_hash (method->name);
	hashes [3] = method->wrapper_type;
	hashes [4] = type_hash (sig->ret);
	hindex = 5;
	for (int i = 0; i < sig->param_count; i++)
		hashes [hindex++] = type_hash (sig->params [i]);
	if (ginst)
		for (guint32 i = 0; i < ginst->type_argc; i++)
			hashes [hindex++] = type_hash (ginst->type_argv [i]);
	orvaeg_assert (hindex == hashes_count);

	guint32 result = orva_aot_hashword (hashes, hashes_count, 0);
	orvaeg_g_free (hashes);
	return result;
}

// Maps an array's generic interface method to its implementation on the array class. The namespace
// prefix is skipped by length without a comparison, so the method's name must begin with it.
extern "C" OrvaMethod *
orva_aot_get_array_helper_from_wrapper (OrvaMethod *method)
{
	/* "System.Collections.Generic.ICollection`1.get_Count": interface, then method. */
	const char *s = method->name + strlen ("System.Collections.Generic.");
	const char *s2 = strstr (s, "`1.");
	orvaeg_assert (s2);
	char *iname = orvaeg_g_strndup (s, s2 - s);
	const char *mname = s2 + 3;
	// IList methods omit the interface name: "IList`1.get_Item" gives "InternalArray__get_Item",
	// while "ICollection`1.get_Count" gives "InternalArray__ICollection_get_Count".
	char *name = strcmp (iname, "IList") == 0 ? orvaeg_g_strdup_printf ("InternalArray__%s", mname)
	                                          : orvaeg_g_strdup_printf ("InternalArray__%s_%s", iname, mname);
	OrvaMethod *m = orva_class_get_method_from_name (orva_defaults.array_class, name,
	        orva_method_signature (method)->param_count);
	orvaeg_assert (m);
	orvaeg_g_free (iname);
	orvaeg_g_free (name);
	if (m->is_generic) {
		// A generic helper is instantiated over the array's element type, so for an int array the
		// single type argument is int.
		OrvaType *args [1] = {&method->klass->element_class->byval_arg};
		OrvaGenericContext ctx;
		memset (&ctx, 0, sizeof ctx);
		ctx.method_inst = orva_metadata_get_generic_inst (1, args);
		m = orva_class_inflate_generic_method (m, &ctx);
	}
	return m;
}
