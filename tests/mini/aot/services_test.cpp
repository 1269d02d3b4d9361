/*
 * The compile-time AOT services over a started runtime and our class library: GOT slots and PLT
 * entries of patches, method symbols, which patches an image can hold, constants for readonly
 * statics and the array methods behind array-interface wrappers.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "metadata/loader/attributes.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/mempool.h"
#include "metadata/marshal/il-builder.h"
#include "metadata/types/generic-sets.h"
#include "mini/aot/aot-services.h"
#include "mini/driver/jit-startup.h"
#include "mini/ir/jump-info.h"

namespace {

OrvaDomain *domain;

// Starts the runtime once, before the first test body. Code that runs during static initialization
// is too early to use orva_defaults or a class lookup.
class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("aot-services", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Looks a method up by name and parameter count once the class is initialized. A miss is recorded
// with EXPECT, since ASSERT macros cannot be used in a function that returns a value, and the
// caller then gets null.
OrvaMethod *
method_of (OrvaClass *k, const char *name, int params)
{
	orva_class_init (k);
	OrvaMethod *m = orva_class_get_method_from_name (k, name, params);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

/* A compile context with only what these services read. */
struct Context {
	OrvaAotCompile acfg;
	Context (gboolean write_symbols)
	{
		// The clearing has to come before the assignments below, which it would otherwise wipe. It
		// leaves got_patches, token_info_hash and the counters at null or zero, the state the
		// tests start from.
		memset (&acfg, 0, sizeof acfg);
		acfg.mempool = orva_mempool_new ();
		acfg.aot_opts.write_symbols = write_symbols;
		acfg.global_prefix = "_";
		acfg.plt_offset = 1;
	}
	~Context () { orva_mempool_destroy (acfg.mempool); }
	// Each call makes a new zeroed record, so two calls with the same arguments give equal patches
	// at different addresses, which the sharing tests need. The target is stored as a bare pointer
	// and must stay alive while the patch is used. The record itself dies with the pool of its
	// Context.
	OrvaJumpInfo *patch (OrvaJumpInfoType type, gconstpointer target)
	{
		auto *ji = (OrvaJumpInfo *) orva_mempool_alloc0 (acfg.mempool, sizeof (OrvaJumpInfo));
		ji->type = type;
		ji->data.target = target;
		return ji;
	}
};

TEST (AotServices, EqualPatchesShareOneGotSlot)
{
	Context c (FALSE);
	// Starting at 4 keeps slot numbers apart from indexes in got_patches: the string class gets
	// slot 5 but is stored at index 1.
	c.acfg.got_offset = 4;
	OrvaClass *obj = orva_defaults.object_class, *str = orva_defaults.string_class;
	EXPECT_EQ (get_got_offset (&c.acfg, c.patch (ORVA_PATCH_INFO_CLASS, obj)), 4u);
	/* Another record of the same patch. */
	EXPECT_EQ (get_got_offset (&c.acfg, c.patch (ORVA_PATCH_INFO_CLASS, obj)), 4u);
	EXPECT_EQ (get_got_offset (&c.acfg, c.patch (ORVA_PATCH_INFO_CLASS, str)), 5u);
	// The same class under another patch type is a different patch, so it takes a slot of its own.
	EXPECT_EQ (get_got_offset (&c.acfg, c.patch (ORVA_PATCH_INFO_VTABLE, obj)), 6u);
	EXPECT_EQ (get_got_offset (&c.acfg, c.patch (ORVA_PATCH_INFO_CLASS, str)), 5u);
	ASSERT_NE (c.acfg.got_patches, nullptr);
	EXPECT_EQ (c.acfg.got_patches->len, 3u);
	EXPECT_EQ (((OrvaJumpInfo *) c.acfg.got_patches->pdata [1])->data.klass, str);
	EXPECT_EQ (c.acfg.got_offset, 7u);
	EXPECT_EQ (c.acfg.stats.got_slots, 3);
	EXPECT_EQ (c.acfg.stats.got_slot_types [ORVA_PATCH_INFO_CLASS], 2);
}

TEST (AotServices, PltEntries)
{
	Context c (FALSE);
	OrvaMethod *ctor = method_of (orva_defaults.object_class, ".ctor", 0);
	OrvaPltEntry *e1 = get_plt_entry (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, ctor));
	ASSERT_NE (e1, nullptr);
	EXPECT_EQ (e1->plt_offset, 1u);
	EXPECT_STREQ (e1->symbol, "_p_1");
	/* Without symbols there is no debug symbol. */
	EXPECT_EQ (e1->debug_sym, nullptr);
	EXPECT_STREQ (e1->llvm_symbol, "_p_1_llvm");
	// The pointers are compared because a repeated request must return the existing entry. It also
	// uses up no offset, so the next two new entries get 2 and 3.
	EXPECT_EQ (get_plt_entry (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, ctor)), e1);

	/* A synchronized method: a new entry per request. */
	OrvaMethodPInvoke sync_rec;
	// A copy is altered instead of the runtime's own Object constructor, which other tests look up
	// too.
	memcpy (&sync_rec, ctor, sizeof (OrvaMethod));
	OrvaMethod *sync = &sync_rec.method;
	sync->iflags |= METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED;
	OrvaPltEntry *s1 = get_plt_entry (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, sync));
	OrvaPltEntry *s2 = get_plt_entry (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, sync));
	ASSERT_NE (s1, nullptr);
	ASSERT_NE (s2, nullptr);
	EXPECT_NE (s1, s2);
	EXPECT_EQ (s2->plt_offset, 3u);
	EXPECT_EQ (orvaeg_g_hash_table_lookup (c.acfg.plt_offset_to_entry, GUINT_TO_POINTER (3)), s2);
	/* The entry keeps a copy of the patch, not the caller's record. */
	OrvaJumpInfo *p = c.patch (ORVA_PATCH_INFO_JIT_ICALL_ADDR, "orva_helper");
	OrvaPltEntry *h = get_plt_entry (&c.acfg, p);
	ASSERT_NE (h, nullptr);
	EXPECT_NE (h->ji, p);
	EXPECT_EQ (h->ji->type, ORVA_PATCH_INFO_JIT_ICALL_ADDR);

	/* Patches that are not calls have none. */
	for (OrvaJumpInfoType t : {ORVA_PATCH_INFO_BB, ORVA_PATCH_INFO_LABEL, ORVA_PATCH_INFO_CLASS, ORVA_PATCH_INFO_ABS,
	             ORVA_PATCH_INFO_METHODCONST})
		EXPECT_EQ (get_plt_entry (&c.acfg, c.patch (t, ctor)), nullptr) << t;
}

TEST (AotServices, PltDebugSymbols)
{
	Context c (TRUE);
	OrvaMethod *ctor = method_of (orva_defaults.exception_class, ".ctor", 0);
	// A null debug_sym means that the entry must exist but carry no debug symbol. In names a dot
	// becomes an underscore and the bytes c3 a9 become "_0xc3a9_", so the second row ends in
	// "caf_0xc3a9__x", where the last underscore stands for the dot.
	static const struct {
		OrvaJumpInfoType type;
		gconstpointer target;
		const char *debug_sym;
	} cases [] = {
		{ORVA_PATCH_INFO_INTERNAL_METHOD, "a.b", "plt__jit_icall_a_b"},
		{ORVA_PATCH_INFO_INTERNAL_METHOD, "caf\xc3\xa9.x", "plt__jit_icall_caf_0xc3a9__x"},
		{ORVA_PATCH_INFO_JIT_ICALL_ADDR, "orva_get_lmf_addr", "plt__jit_icall_native_orva_get_lmf_addr"},
		{ORVA_PATCH_INFO_GENERIC_CLASS_INIT, NULL, "plt__generic_class_init"},
		{ORVA_PATCH_INFO_MONITOR_ENTER, NULL, NULL},
	};
	for (const auto &k : cases) {
		OrvaPltEntry *e = get_plt_entry (&c.acfg, c.patch (k.type, k.target));
		ASSERT_NE (e, nullptr) << k.type;
		if (k.debug_sym) {
			EXPECT_STREQ (e->debug_sym, k.debug_sym);
			EXPECT_EQ (std::string (e->llvm_symbol), std::string (e->symbol) + "_" + k.debug_sym + "_llvm");
		} else {
			EXPECT_EQ (e->debug_sym, nullptr);
		}
	}
	OrvaPltEntry *m = get_plt_entry (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, ctor));
	// The full name is "System.Exception:.ctor ()". The colon and the dot after it each become an
	// underscore, which gives the double one, and the empty parameter list adds nothing.
	EXPECT_STREQ (m->debug_sym, "plt_System_Exception__ctor");
	OrvaPltEntry *ci = get_plt_entry (&c.acfg, c.patch (ORVA_PATCH_INFO_CLASS_INIT, orva_defaults.string_class));
	EXPECT_STREQ (ci->debug_sym, "plt__class_init_System_String");
}

// The cache remembers the names given out, and a repeated name gets the suffix _0, then _1. One
// cache serves the whole test, so the order of the calls decides which suffixes appear.
TEST (AotServices, DebugSymbolsAreUnique)
{
	/* The class part is the runtime's type name ("object" for System.Object). */
	OrvaegHashTable *cache = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	OrvaMethod *ctor = method_of (orva_defaults.exception_class, ".ctor", 0);
	OrvaMethod *equals = method_of (orva_defaults.object_class, "Equals", 2);
	const char *expected [] = {"_System_Exception__ctor", "_System_Exception__ctor_0", "_System_Exception__ctor_1"};
	for (const char *e : expected) {
		char *s = get_debug_sym (ctor, "", cache);
		EXPECT_STREQ (s, e);
		// The string belongs to the caller. It is freed while the cache is still in use, so the
		// cache must not depend on this memory for its keys.
		orvaeg_g_free (s);
	}
	/* The text "System.Object:.ctor ()" itself, from a class record named so. */
	OrvaClass named;
	memcpy (&named, orva_defaults.exception_class, sizeof named);
	named.name_space = "System";
	named.name = "Object";
	// The copied byval_arg still refers to the Exception class. Without this line a name built
	// from the type would come out as System.Exception.
	named.byval_arg.data.klass = &named;
	OrvaMethodPInvoke named_ctor_rec;
	memcpy (&named_ctor_rec, ctor, sizeof (OrvaMethod));
	named_ctor_rec.method.klass = &named;
	char *full = orva_method_full_name (&named_ctor_rec.method, TRUE);
	EXPECT_STREQ (full, "System.Object:.ctor ()");
	orvaeg_g_free (full);
	for (const char *e : {"_System_Object__ctor", "_System_Object__ctor_0"}) {
		char *sym = get_debug_sym (&named_ctor_rec.method, "", cache);
		EXPECT_STREQ (sym, e);
		orvaeg_g_free (sym);
	}
	char *s = get_debug_sym (equals, "plt_", cache);
	EXPECT_STREQ (s, "plt_object_Equals_object_object");
	orvaeg_g_free (s);
	// A null prefix acts like an empty one: the name starts with an underscore. No suffix follows
	// from the "plt_" call above, because uniqueness is judged on the text with its prefix.
	s = get_debug_sym (equals, NULL, cache);
	EXPECT_STREQ (s, "_object_Equals_object_object");
	orvaeg_g_free (s);
}

TEST (AotServices, ReadonlyValueOverride)
{
	OrvaClass ab, nons;
	memset (&ab, 0, sizeof ab);
	memset (&nons, 0, sizeof nons);
	ab.name_space = "A";
	ab.name = "B";
	nons.name_space = "";
	nons.name = "B";
	OrvaClassField c_field = {NULL, "C", &ab, 0}, d_field = {NULL, "D", &ab, 0}, cx_field = {NULL, "CX", &ab, 0},
	               nc_field = {NULL, "C", &nons, 0};

	// The first member links to the next entry, so the list is built from its tail: newer,
	// nons_i1, r8, i4.
	OrvaAotReadonlyValue i4 = {NULL, (char *) "A.B.C", ORVA_TYPE_I4, {}};
	i4.value.i4 = 42;
	OrvaAotReadonlyValue r8 = {&i4, (char *) "A.B.D", ORVA_TYPE_R8, {}};
	// An empty namespace still leaves its dot, so the key for class B without a namespace is
	// ".B.C".
	OrvaAotReadonlyValue nons_i1 = {&r8, (char *) ".B.C", ORVA_TYPE_I1, {}};
	nons_i1.value.i1 = -3;
	/* Newer than i4: the first match wins. */
	OrvaAotReadonlyValue newer = {&nons_i1, (char *) "A.B.C", ORVA_TYPE_I2, {}};
	newer.value.i2 = 7;

	EXPECT_EQ (orva_aot_readonly_field_override (&c_field), nullptr);
	// This list head is global state of the services. It is set to entries on this stack frame, so
	// it must be reset before the test returns.
	readonly_values = &i4;
	auto *v = (gint32 *) orva_aot_readonly_field_override (&c_field);
	ASSERT_NE (v, nullptr);
	EXPECT_EQ (*v, 42);
	EXPECT_EQ (orva_aot_readonly_field_override (&cx_field), nullptr);
	EXPECT_EQ (orva_aot_readonly_field_override (&nc_field), nullptr);
	readonly_values = &newer;
	// The result points at the value itself, in the width of the entry's type, so an I2 entry has
	// to be read as a gint16.
	auto *w = (gint16 *) orva_aot_readonly_field_override (&c_field);
	ASSERT_NE (w, nullptr);
	EXPECT_EQ (*w, 7);
	/* Only the three integer types give a value. */
	EXPECT_EQ (orva_aot_readonly_field_override (&d_field), nullptr);
	auto *n = (gint8 *) orva_aot_readonly_field_override (&nc_field);
	ASSERT_NE (n, nullptr);
	EXPECT_EQ (*n, -3);
	readonly_values = NULL;
}

TEST (AotServices, CanEncodePatch)
{
	Context c (FALSE);
	OrvaClass *obj = orva_defaults.object_class;
	OrvaClass *int_array = orva_array_class_get (orva_defaults.int32_class, 1);
	OrvaClass *nested_array = orva_array_class_get (int_array, 2);
	OrvaMethod *ctor = method_of (obj, ".ctor", 0);
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, ctor)));
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_CLASS, obj)));
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_VTABLE, nested_array)));
	/* A method of an array class has no token but is encodable through its class. */
	orva_class_setup_methods (int_array);
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, int_array->methods [0])));

	/* A method with neither token nor token-info entry, of an ordinary class, is not. */
	OrvaMethodPInvoke anon_rec;
	memcpy (&anon_rec, ctor, sizeof (OrvaMethod));
	OrvaMethod *anon = &anon_rec.method;
	anon->token = 0;
	EXPECT_FALSE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, anon)));
	EXPECT_FALSE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_METHODCONST, anon)));
	// With null functions the table hashes and compares raw pointers, so it is this record's
	// address that makes the method encodable, not its contents.
	c.acfg.token_info_hash = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (c.acfg.token_info_hash, anon, anon);
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, anon)));
	orvaeg_g_hash_table_destroy (c.acfg.token_info_hash);
	c.acfg.token_info_hash = NULL;

	/* Wrapper kinds: some always, some never. */
	anon->wrapper_type = ORVA_WRAPPER_STELEMREF;
	// The token is still zero and the table is gone, so only the wrapper kind can make this one
	// encodable.
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, anon)));
	anon->wrapper_type = ORVA_WRAPPER_UNBOX;
	// A nonzero token shows that the wrapper kind wins over it. The method stays an unencodable
	// wrapper from here on, which the last rgctx check relies on.
	anon->token = 0x06000001;
	EXPECT_FALSE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_METHOD, anon)));

	/* A class without a token is not encodable, and neither is an array of it. */
	OrvaClass tokenless;
	memcpy (&tokenless, obj, sizeof tokenless);
	tokenless.type_token = 0;
	tokenless.rank = 0;
	tokenless.byval_arg.type = ORVA_TYPE_CLASS;
	EXPECT_FALSE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_CLASS_INIT, &tokenless)));
	OrvaJumpInfoDelegateTrampoline del = {&tokenless, ctor};
	EXPECT_FALSE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE, &del)));
	del.klass = obj;
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE, &del)));

	/* An rgctx fetch needs both its method and its inner patch. */
	OrvaJumpInfoRgctxEntry entry = {ctor, FALSE, c.patch (ORVA_PATCH_INFO_CLASS, &tokenless), 0};
	EXPECT_FALSE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_RGCTX_FETCH, &entry)));
	entry.data = c.patch (ORVA_PATCH_INFO_CLASS, obj);
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_RGCTX_FETCH, &entry)));
	entry.method = anon;
	EXPECT_FALSE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_RGCTX_FETCH, &entry)));
	/* Everything else can be written. */
	EXPECT_TRUE (can_encode_patch (&c.acfg, c.patch (ORVA_PATCH_INFO_FIELD, NULL)));
}

TEST (AotServices, ArrayHelperOfWrapper)
{
	OrvaClass *int_array = orva_array_class_get (orva_defaults.int32_class, 1);
	orva_class_init (int_array);
	// The wrapper name holds the full interface name. The helper keeps the ICollection part but
	// has none for IList, so IList`1.get_Item maps to InternalArray__get_Item. The last member
	// tells whether the helper takes the element type as a type argument, which get_Count does
	// not.
	static const struct {
		const char *wrapper;
		int params;
		const char *helper;
		bool generic;
	} cases [] = {
		{"System.Collections.Generic.ICollection`1.get_Count", 0, "InternalArray__ICollection_get_Count", false},
		{"System.Collections.Generic.IList`1.get_Item", 1, "InternalArray__get_Item", true},
		{"System.Collections.Generic.ICollection`1.Contains", 1, "InternalArray__ICollection_Contains", true},
	};
	for (const auto &k : cases) {
		OrvaMethod *w = method_of (int_array, k.wrapper, k.params);
		ASSERT_NE (w, nullptr);
		OrvaMethod *m = orva_aot_get_array_helper_from_wrapper (w);
		ASSERT_NE (m, nullptr) << k.wrapper;
		EXPECT_STREQ (m->name, k.helper);
		EXPECT_EQ (m->klass, orva_defaults.array_class);
		EXPECT_EQ ((bool) m->is_inflated, k.generic) << k.wrapper;
		// Only an inflated method may be cast to OrvaMethodInflated. Its single type argument has
		// to be the element type of the array, here I4.
		if (k.generic) {
			OrvaGenericInst *inst = ((OrvaMethodInflated *) m)->context.method_inst;
			ASSERT_NE (inst, nullptr);
			ASSERT_EQ (inst->type_argc, 1u);
			EXPECT_EQ (inst->type_argv [0]->type, ORVA_TYPE_I4);
		}
	}
}

/* ---- The method hash against the host model (services_model.py writes the goldens). ---- */

OrvaType *
copy_type (OrvaType *t, bool byref)
{
	// The callers pass a class's shared byval_arg, so byref is set on a copy and the class stays
	// unchanged.
	auto *c = (OrvaType *) orvaeg_malloc0 (sizeof (OrvaType));
	*c = *t;
	c->byref = byref;
	return c;
}

OrvaType *
bare_type (int code, bool byref = false)
{
	auto *c = (OrvaType *) orvaeg_malloc0 (sizeof (OrvaType));
	c->type = code;
	c->byref = byref;
	return c;
}

OrvaType *
pointer_to (OrvaType *inner)
{
	OrvaType *c = bare_type (ORVA_TYPE_PTR);
	c->data.type = inner;
	return c;
}

OrvaMethodSignature *
make_sig (OrvaType *ret, std::vector<OrvaType *> params)
{
	// The signature is allocated for exactly this many parameters. The type pointers are stored as
	// given, so they must live as long as the signature.
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, (guint32) params.size ());
	sig->ret = ret;
	sig->param_count = (guint16) params.size ();
	for (size_t i = 0; i < params.size (); i++)
		sig->params [i] = params [i];
	return sig;
}

OrvaType *
byval (OrvaClass *k)
{
	return &k->byval_arg;
}

OrvaMethod *
wrapper (OrvaWrapperType kind, const char *name, OrvaMethodSignature *sig, OrvaClass *klass = NULL)
{
	OrvaMethodBuilder *mb = orva_mb_new (klass ? klass : orva_defaults.exception_class, name, kind);
	// The body is a lone return, since these wrappers are only hashed and never run.
	orva_mb_emit_byte (mb, 0x2A); /* ret */
	OrvaMethod *m = orva_mb_create_method (mb, sig, 8);
	orva_mb_free (mb);
	return m;
}

// Name and parameter count do not single out the generic overload, so the methods are scanned for
// one that is marked generic. It is then inflated with one type argument, as in Exchange<object>.
// A miss is reported as a failure and returns null.
OrvaMethod *
generic_method (OrvaClass *k, const char *name, int params, OrvaType *arg)
{
	orva_class_setup_methods (k);
	for (guint32 i = 0; i < k->method.count; i++) {
		OrvaMethod *m = k->methods [i];
		if (m && m->is_generic && strcmp (m->name, name) == 0 && orva_method_signature (m)->param_count == params) {
			OrvaType *argv [1] = {arg};
			OrvaGenericContext ctx;
			memset (&ctx, 0, sizeof ctx);
			ctx.method_inst = orva_metadata_get_generic_inst (1, argv);
			return orva_class_inflate_generic_method (m, &ctx);
		}
	}
	ADD_FAILURE () << name;
	return NULL;
}

// The keys are those in the golden file, and the two sets have to agree, so a case added here
// needs its line there.
std::map<std::string, OrvaMethod *>
hash_cases ()
{
	OrvaClass *exc = orva_defaults.exception_class;
	OrvaClass *interlocked = orva_class_from_name (orva_defaults.corlib, "System.Threading", "Interlocked");
	OrvaClass *decimal = orva_class_from_name (orva_defaults.corlib, "System", "Decimal");
	EXPECT_NE (interlocked, nullptr);
	EXPECT_NE (decimal, nullptr);
	orva_class_init (exc);
	orva_class_init (interlocked);
	OrvaClass *string_array = orva_array_class_get (orva_defaults.string_class, 1);
	OrvaType *i4 = byval (orva_defaults.int32_class), *obj = byval (orva_defaults.object_class);
	std::map<std::string, OrvaMethod *> m;
	m ["exception-tostring"] = method_of (exc, "ToString", 0);
	m ["exception-ctor"] = method_of (exc, ".ctor", 2);
	m ["exchange-int"] = method_of (interlocked, "Exchange", 2);
	OrvaMethod *cx = NULL;
	orva_class_setup_methods (interlocked);
	for (guint32 i = 0; i < interlocked->method.count; i++) {
		OrvaMethod *c = interlocked->methods [i];
		// The CompareExchange overloads share a name, so the I8 return type picks the long one. If
		// none fits, cx stays null and the hash test fails on it.
		if (c && strcmp (c->name, "CompareExchange") == 0 && orva_method_signature (c)->ret->type == ORVA_TYPE_I8)
			cx = c;
	}
	m ["compare-exchange-long"] = cx;
	m ["exchange-of-object"] = generic_method (interlocked, "Exchange", 2, obj);
	m ["exchange-of-exception"] = generic_method (interlocked, "Exchange", 2, byval (exc));
	m ["empty-of-int"] = generic_method (orva_defaults.array_class, "Empty", 0, i4);
	m ["empty-of-string-array"] = generic_method (orva_defaults.array_class, "Empty", 0, byval (string_array));

	/* A record of one of Exception's methods with a signature of every kind of type. */
	static OrvaMethodPInvoke every_rec;
	// The map hands out a pointer to this record after the function returns, hence the static
	// storage.
	memcpy (&every_rec, m ["exception-tostring"], sizeof (OrvaMethod));
	OrvaMethod *every = &every_rec.method;
	every->name = "M";
	// Twenty parameters make 5 + 20 = 25 words to hash. Decimal and the generic instance come both
	// plain and by reference, so that byref is tested next to the plain type.
	every->signature = make_sig (byval (orva_defaults.double_class),
	        {pointer_to (i4), pointer_to (byval (exc)), pointer_to (pointer_to (byval (orva_defaults.byte_class))),
	                byval (orva_array_class_get (orva_defaults.int32_class, 2)),
	                byval (orva_array_class_get (orva_defaults.string_class, 2)), byval (string_array), byval (decimal),
	                copy_type (byval (decimal), true), bare_type (ORVA_TYPE_GENERICINST),
	                bare_type (ORVA_TYPE_GENERICINST, true), copy_type (byval (exc), true), bare_type (ORVA_TYPE_VAR),
	                bare_type (ORVA_TYPE_MVAR), obj, byval (orva_defaults.int_class), byval (orva_defaults.uint_class),
	                byval (orva_defaults.boolean_class), byval (orva_defaults.char_class),
	                byval (orva_defaults.single_class), copy_type (byval (orva_defaults.string_class), true)});
	m ["every-type"] = every;

	OrvaType *voidt = byval (orva_defaults.void_class), *nint = byval (orva_defaults.int_class);
	m ["wrapper-runtime-invoke"] = wrapper (ORVA_WRAPPER_RUNTIME_INVOKE, "FOO", make_sig (voidt, {}));
	m ["wrapper-synchronized"] = wrapper (ORVA_WRAPPER_SYNCHRONIZED, "Bar", make_sig (i4, {i4}));
	m ["wrapper-stelemref"] = wrapper (ORVA_WRAPPER_STELEMREF, "stelemref", make_sig (voidt, {obj, nint, obj}));
	m ["wrapper-managed-to-native"] = wrapper (ORVA_WRAPPER_MANAGED_TO_NATIVE, "Native",
	        make_sig (nint, {byval (exc), byval (orva_array_class_get (orva_defaults.byte_class, 1))}));
	m ["wrapper-ldfld"] = wrapper (ORVA_WRAPPER_LDFLD, "ldfld_a", make_sig (obj, {obj}));
	m ["wrapper-stfld"] = wrapper (ORVA_WRAPPER_STFLD, "stfld_b", make_sig (voidt, {obj, i4}));
	m ["wrapper-ldflda"] = wrapper (ORVA_WRAPPER_LDFLDA, "ldflda_c", make_sig (nint, {obj}));
	m ["wrapper-remoting-check"] = wrapper (ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK, "Baz",
	        make_sig (voidt, {byval (orva_defaults.string_class)}));
	return m;
}

TEST (AotServices, MethodHashEqualsTheModel)
{
	FILE *f = fopen (SERVICES_GOLDEN, "r");
	ASSERT_NE (f, nullptr) << SERVICES_GOLDEN;
	std::map<std::string, OrvaMethod *> cases = hash_cases ();
	char key [128];
	int words;
	unsigned hash;
	size_t seen = 0;
	// The width 127 leaves room for the terminator in key. The loop ends at the first line of
	// another form as well as at the end, so a damaged file shows up in the count below.
	while (fscanf (f, "mhash %127s %d %x\n", key, &words, &hash) == 3) {
		seen++;
		auto it = cases.find (key);
		ASSERT_NE (it, cases.end ()) << key;
		ASSERT_NE (it->second, nullptr) << key;
		OrvaMethodSignature *sig = orva_method_signature (it->second);
		// Five fixed words, one per parameter and one per method type argument: Exchange inflated
		// over object has 5 + 2 + 1 = 8.
		int n = 5 + sig->param_count;
		if (it->second->is_inflated && ((OrvaMethodInflated *) it->second)->context.method_inst)
			n += (int) ((OrvaMethodInflated *) it->second)->context.method_inst->type_argc;
		EXPECT_EQ (n, words) << key;
		EXPECT_EQ (orva_aot_method_hash (it->second), hash) << key;
	}
	fclose (f);
	// Unknown keys already failed inside the loop, so this finds cases for which the golden file
	// has no line.
	EXPECT_EQ (seen, cases.size ());
}

TEST (AotServices, Hashword)
{
	/* The host model's values (aot_model.py) for the same words. */
	static const struct {
		// An empty input is legal and with init 0 gives 0xdeadbeef. Its data pointer may be null,
		// so the function must not read through it when the length is zero.
		std::vector<guint32> words;
		guint32 init, hash;
	} cases [] = {
		{{}, 0, 0xdeadbeef},
		{{1}, 0, 0x72a82a9b},
		{{1, 2}, 7, 0x79f0851f},
		{{1, 2, 3}, 0, 0xa46158f5},
		{{0xdeadbeef, 0, 0xffffffff, 42}, 0x12345678, 0x1834524d},
		{{1, 2, 3, 4, 5, 6, 7}, 0, 0x3e606a2c},
	};
	for (const auto &c : cases)
		EXPECT_EQ (orva_aot_hashword (c.words.data (), c.words.size (), c.init), c.hash) << c.words.size ();
}

} // namespace
