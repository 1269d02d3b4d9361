// The member loader over a fake image: methods by token and their caching, P/Invoke records,
// member references (inherited members, constructors, array classes, bad parents), signature
// consistency, headers, parameter names and tokens.
#include <gtest/gtest.h>

#include <malloc.h>
#ifdef ORVA_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes (void);
#endif

#include <string>
#include <utility>
#include <vector>

#include "metadata/types/class-setup.h"
#include "metadata/types/member-internal.h"
#include "tests/metadata/double_member_services.h"
#include "tests/metadata/types/class-loader/class_fixture.h"
#include "tests/metadata/sig_fixture.h"

// This binary lets the first definition win (its fake services and the library's strings meet):
// the profiler's inert stand-ins in the library would take the place of the weak recording
// doubles, so the recording ones are defined here, ahead of the library.
extern "C" guint32
orva_profiler_get_events (void)
{
	return member_doubles::profiler_events;
}
extern "C" void
orva_profiler_method_free (OrvaMethod *)
{
	member_doubles::profiler_method_frees++;
}

namespace {

std::string
last_error_text ()
{
	OrvaLoaderError *e = orva_loader_get_last_error ();
	if (!e)
		return "(none)";
	std::string r = std::to_string (e->exception_type) + ":";
	if (e->msg)
		r += e->msg;
	if (e->class_name)
		r += std::string ("class=") + e->class_name;
	if (e->member_name)
		r += std::string (" member=") + e->member_name;
	return r;
}

// A fake image whose TypeDef rows the class loader reads: A (no parent row), B extends A, C, the
// interface I, and a TypeSpec for Int32[] (the core library's well-known classes are loaded).
struct Fixture {
	FakeImage fi;
	OrvaClass *a = nullptr, *b = nullptr, *array = nullptr, *c = nullptr, *iface = nullptr;

	Fixture ()
	{
		class_tests::core_image ();
		member_doubles::reset ();
		fi.raw = { 0, 0, 0, 0, 0x0A, 0x00, 0x2A }; // RVA 4: tiny header, nop; ret
		fi.map_raw_as_section ();

		guint32 s_a = fi.add_string ("A"), s_b = fi.add_string ("B"), s_m = fi.add_string ("M");
		guint32 s_ctor = fi.add_string (".ctor"), s_native = fi.add_string ("Native");
		guint32 s_gen = fi.add_string ("Gen"), s_ok = fi.add_string ("Ok"), s_get = fi.add_string ("Get");
		guint32 s_x = fi.add_string ("x"), s_t = fi.add_string ("T"), s_lib = fi.add_string ("lib");
		guint32 s_c = fi.add_string ("C"), s_i = fi.add_string ("I"), s_gen2 = fi.add_string ("Gen2");

		guint32 sig_ctor = fi.add_blob ({ 0x20, 0, ORVA_TYPE_VOID });
		guint32 sig_m = fi.add_blob ({ 0x20, 1, ORVA_TYPE_VOID, ORVA_TYPE_I4 });
		guint32 sig_static = fi.add_blob ({ 0x00, 0, ORVA_TYPE_VOID });
		guint32 sig_gen = fi.add_blob ({ 0x10, 2, 0, ORVA_TYPE_VOID });
		guint32 sig_get = fi.add_blob ({ 0x20, 1, ORVA_TYPE_I4, ORVA_TYPE_I4 });
		guint32 sig_gen2 = fi.add_blob ({ 0x10, 1, 0, ORVA_TYPE_VOID });
		guint32 inst_int = fi.add_blob ({ 0x0a, 1, ORVA_TYPE_I4 });

		guint32 s_test = fi.add_string ("Test");
		guint32 int_vector = fi.add_blob ({ ORVA_TYPE_SZARRAY, ORVA_TYPE_I4 });
		// TypeDef: Flags, Name, Namespace, Extends (TypeDefOrRef), FieldList, MethodList
		fi.set_table (ORVA_TABLE_TYPEDEF, 6, { { 0, s_a, s_test, 0, 1, 1 }, { 0, s_b, s_test, 1 << 2, 1, 4 }, { 0, s_c, s_test, 0, 1, 6 }, { 0xA0, s_i, s_test, 0, 1, 7 } });
		// TypeSpec: Signature
		fi.set_table (ORVA_TABLE_TYPESPEC, 1, { { int_vector } });
		// Method: RVA, ImplFlags, Flags, Name, Signature, ParamList
		fi.set_table (ORVA_TABLE_METHOD, 6, {
		                                            { 0, 0, 0x1800, s_ctor, sig_ctor, 1 }, { 0, 0, 0, s_m, sig_m, 1 }, { 0, 0, 0x2010, s_native, sig_static, 2 }, { 0, 0, 0x0010, s_gen, sig_gen, 2 }, { 4, 0, 0x0010, s_ok, sig_static, 2 }, { 0, 0, 0x0040, s_m, sig_m, 2 }, // C::M
		                                            { 0, 0, 0x0440, s_m, sig_m, 2 }, // I::M, abstract
		                                            { 0, 0, 0x0010, s_gen2, sig_gen2, 2 }, // I::Gen2<T>
		                                    });
		// MethodSpec: Method (MethodDefOrRef of method 8), Instantiation <int>
		fi.set_table (ORVA_TABLE_METHODSPEC, 2, { { 8 << 1, inst_int } });
		// Param: Flags, Sequence, Name
		fi.set_table (ORVA_TABLE_PARAM, 3, { { 0, 1, s_x } });
		// ImplMap: MappingFlags, MemberForwarded (method 3), ImportName, ImportScope
		fi.set_table (ORVA_TABLE_IMPLMAP, 4, { { 0x0600, (3 << 1) | 1, s_native, 1 } });
		// GenericParam: Number, Flags, Owner (method 4), Name: three parameters for a signature of two
		fi.set_table (ORVA_TABLE_GENERICPARAM, 4, { { 0, 0, (4 << 1) | 1, s_t }, { 1, 0, (4 << 1) | 1, s_t }, { 2, 0, (4 << 1) | 1, s_t }, { 0, 0, (8 << 1) | 1, s_t } });
		// MemberRef: Class (MemberRefParent), Name, Signature
		fi.set_table (ORVA_TABLE_MEMBERREF, 3, {
		                                               { (2 << 3) | 0, s_m, sig_m }, // B::M, inherited from A
		                                               { (2 << 3) | 0, s_ctor, sig_ctor }, // B::.ctor, which B lacks
		                                               { (1 << 3) | 0, s_ctor, sig_ctor }, // A::.ctor
		                                               { (1 << 3) | 4, s_get, sig_get }, // int32[]::Get (TypeSpec 1)
		                                               { (1 << 3) | 2, s_m, sig_m }, // a ModuleRef parent
		                                               { (9 << 3) | 0, s_m, sig_m }, // a TypeDef that does not exist
		                                       });
		(void) s_lib;

		(void) s_i;
		a = orva_class_get (fi.image, 0x02000001);
		b = orva_class_get (fi.image, 0x02000002);
		c = orva_class_get (fi.image, 0x02000003);
		iface = orva_class_get (fi.image, 0x02000004);
		array = orva_class_get (fi.image, 0x1B000001);
		orva_loader_clear_error ();
	}
	~Fixture ()
	{
		orva_image_free_member_caches (fi.image);
		orva_image_free_class_caches (fi.image);
		member_doubles::reset ();
	}
};

TEST (MemberLoader, MethodDefsAreMadeOnceAndBadTokensFail)
{
	NEED_CORLIB ();
	Fixture f;
	gint32 methods_before = methods_size;
	OrvaMethod *m = orva_get_method (f.fi.image, 0x06000002, NULL);
	ASSERT_NE (m, nullptr);
	EXPECT_EQ (methods_size - methods_before, (gint32) sizeof (OrvaMethod));
	EXPECT_STREQ (m->name, "M");
	EXPECT_EQ (m->klass, f.a);
	EXPECT_EQ (m->token, 0x06000002u);
	EXPECT_EQ (m->slot, -1);
	EXPECT_EQ (orva_get_method (f.fi.image, 0x06000002, NULL), m);
	for (guint32 i = 1; i <= 5; ++i)
		EXPECT_NE (orva_get_method (f.fi.image, 0x06000000 | i, NULL), nullptr) << i;
	EXPECT_EQ (orva_get_method (f.fi.image, 0x06000005, NULL)->klass, f.b);

	struct {
		guint32 token;
		const char *error;
	} bad [] = {
		{ 0x06000000, "12:Bad method token 0x06000000 on image fake.dll." },
		{ 0x06000009, "12:Bad method token 0x06000009 on image fake.dll." },
		{ 0x0a000007, "12:Bad method token 0x0a000007 on image fake.dll." },
		{ 0x04000001, "12:Bad method token 0x04000001 on image fake.dll." },
	};
	for (auto &c : bad) {
		orva_loader_clear_error ();
		EXPECT_EQ (orva_get_method (f.fi.image, c.token, NULL), nullptr);
		EXPECT_EQ (last_error_text (), c.error);
	}
	orva_loader_clear_error ();
}

// Heap bytes in use, as this build's allocator counts them.
long
heap_in_use ()
{
#ifdef ORVA_ASAN
	return (long) __sanitizer_get_current_allocated_bytes ();
#else
	return (long) mallinfo2 ().uordblks;
#endif
}

// A refused member reference keeps nothing: the loader error owns copies of its texts.
TEST (MemberLoader, RefusedReferenceKeepsNoMemory)
{
	Fixture f;
	const int rounds = 1000;
	orva_get_method (f.fi.image, 0x0a000005, NULL); // the parent tag no member reference may have
	orva_loader_clear_error ();
	long before = heap_in_use ();
	for (int i = 0; i < rounds; i++) {
		EXPECT_EQ (orva_get_method (f.fi.image, 0x0a000005, NULL), nullptr);
		orva_loader_clear_error ();
	}
	long grown = heap_in_use () - before;
	EXPECT_LT (grown, rounds * 8) << grown / rounds << " bytes kept per refusal";
}

TEST (MemberLoader, PInvokeRecordAndItsCallingConvention)
{
	NEED_CORLIB ();
	Fixture f;
	OrvaMethod *m = orva_get_method (f.fi.image, 0x06000003, NULL);
	ASSERT_NE (m, nullptr);
	OrvaMethodPInvoke *pi = (OrvaMethodPInvoke *) m;
	EXPECT_EQ (pi->implmap_idx, 1);
	EXPECT_EQ (pi->piflags, 0x0600);
	OrvaError error;
	EXPECT_EQ (orva_method_signature_checked (m, &error), nullptr);
	EXPECT_STREQ (orva_error_get_message (&error),
	        "unsupported calling convention : 0x0600 for method 0x00000003 from image fake.dll");
	orva_error_cleanup (&error);
	EXPECT_EQ (orva_method_get_header (m), nullptr);
}

TEST (MemberLoader, GenericParameterCountMismatch)
{
	NEED_CORLIB ();
	Fixture f;
	OrvaMethod *m = orva_get_method (f.fi.image, 0x06000004, NULL);
	ASSERT_NE (m, nullptr);
	EXPECT_TRUE (m->is_generic);
	OrvaError error;
	EXPECT_EQ (orva_method_signature_checked (m, &error), nullptr);
	EXPECT_EQ (orva_error_get_error_code (&error), ORVA_ERROR_MISSING_METHOD);
	EXPECT_STREQ (orva_error_get_message (&error),
	        "Inconsistent generic parameter count.  Signature says 2, generic_params table says 3 for method "
	        "0x00000004 from image fake.dll");
	orva_error_cleanup (&error);
}

TEST (MemberLoader, MemberReferences)
{
	NEED_CORLIB ();
	Fixture f;
	OrvaMethod *a_m = orva_get_method (f.fi.image, 0x06000002, NULL);
	OrvaMethod *a_ctor = orva_get_method (f.fi.image, 0x06000001, NULL);

	orva_loader_clear_error ();
	gint32 cache_before = memberref_sig_cache_size;
	EXPECT_EQ (orva_get_method (f.fi.image, 0x0a000001, NULL), a_m); // inherited
	EXPECT_EQ (memberref_sig_cache_size - cache_before, 16);
	EXPECT_EQ (orva_get_method (f.fi.image, 0x0a000001, NULL), a_m); // cached
	EXPECT_EQ (orva_get_method (f.fi.image, 0x0a000003, NULL), a_ctor);
	// array class: name and count find the class's own synthetic Get
	OrvaMethod *get = orva_get_method (f.fi.image, 0x0a000004, NULL);
	ASSERT_NE (get, nullptr);
	EXPECT_EQ (get->klass, f.array);
	EXPECT_STREQ (get->name, "Get");
	EXPECT_EQ (get, orva_class_get_method_from_name (f.array, "Get", 1));
	EXPECT_EQ (last_error_text (), "(none)");

	struct {
		guint32 token;
		const char *error;
	} bad [] = {
		{ 0x0a000002, "5:class=Test.B member=.ctor" }, // constructors are not inherited
		{ 0x0a000005, "5:class= member=Memberref parent unknown: class: 2, index 1" },
		{ 0x0a000006, "12:Invalid typedef token 2000009" },
	};
	for (auto &c : bad) {
		orva_loader_clear_error ();
		EXPECT_EQ (orva_get_method (f.fi.image, c.token, NULL), nullptr) << std::hex << c.token;
		EXPECT_EQ (last_error_text (), c.error);
	}
	orva_loader_clear_error ();

	// The call site's view of the signature.
	OrvaMethodSignature *site = orva_method_get_signature (a_m, f.fi.image, 0x0a000001);
	ASSERT_NE (site, nullptr);
	EXPECT_EQ (site->param_count, 1);
	EXPECT_EQ (orva_method_get_signature (a_m, f.fi.image, 0x06000002), orva_method_signature (a_m));
}

TEST (MemberLoader, InstantiationsAndConstrainedCalls)
{
	NEED_CORLIB ();
	Fixture f;
	OrvaMethod *gen2 = orva_get_method (f.fi.image, 0x06000008, NULL);
	ASSERT_NE (gen2, nullptr);
	EXPECT_TRUE (gen2->is_generic);
	OrvaMethod *inst = orva_get_method (f.fi.image, 0x2b000001, NULL);
	ASSERT_NE (inst, nullptr);
	ASSERT_TRUE (inst->is_inflated);
	OrvaMethodInflated *im = (OrvaMethodInflated *) inst;
	EXPECT_EQ (im->declaring, gen2);
	ASSERT_NE (im->context.method_inst, nullptr);
	ASSERT_EQ (im->context.method_inst->type_argc, 1u);
	EXPECT_EQ (im->context.method_inst->type_argv [0]->type, ORVA_TYPE_I4);
	EXPECT_EQ (im->context.class_inst, nullptr);

	// A constrained call through the interface lands on the class's own method.
	OrvaMethod *i_m = orva_get_method (f.fi.image, 0x06000007, NULL);
	OrvaMethod *c_m = orva_get_method (f.fi.image, 0x06000006, NULL);
	EXPECT_EQ (orva_get_method_constrained_with_method (f.fi.image, i_m, f.c, NULL), c_m);
	OrvaMethod *cil = nullptr;
	EXPECT_EQ (orva_get_method_constrained (f.fi.image, 0x06000007, f.c, NULL, &cil), c_m);
	EXPECT_EQ (cil, i_m);
	// A class without the method: none.
	EXPECT_EQ (orva_get_method_constrained_with_method (f.fi.image, i_m, f.array, NULL), nullptr);
}

TEST (MethodInfo, HeadersIndexesAndParameters)
{
	NEED_CORLIB ();
	Fixture f;
	OrvaMethod *ok = orva_get_method (f.fi.image, 0x06000005, NULL);
	OrvaMethodHeader *h = orva_method_get_header (ok);
	ASSERT_NE (h, nullptr);
	EXPECT_EQ (h->code_size, 2u);
	EXPECT_EQ (h->code [1], 0x2A);
	orva_metadata_free_mh (h);
	EXPECT_EQ (orva_method_get_index (ok), 5u);

	// An instance's header is built once from its definition's and kept.
	OrvaGenericContext ctx = { nullptr, nullptr };
	// Nothing to inflate: the method itself.
	EXPECT_EQ (orva_class_inflate_generic_method_full (ok, NULL, &ctx), ok);
	OrvaMethodInflated *im = (OrvaMethodInflated *) calloc (1, sizeof (OrvaMethodInflated));
	im->method.method = *ok;
	im->method.method.is_inflated = 1;
	im->method.method.signature = NULL;
	im->declaring = ok;
	im->context = ctx;
	OrvaMethod *inflated = &im->method.method;
	OrvaMethodHeader *ih = orva_method_get_header (inflated);
	ASSERT_NE (ih, nullptr);
	EXPECT_EQ (orva_method_get_header (inflated), ih);
	EXPECT_EQ (ih->code_size, 2u);
	EXPECT_FALSE (ih->is_transient);
	OrvaMethodSignature *isig = orva_method_signature (inflated);
	ASSERT_NE (isig, nullptr);
	EXPECT_TRUE (isig->is_inflated);
	EXPECT_EQ (isig->param_count, 0);

	OrvaMethod *m = orva_get_method (f.fi.image, 0x06000002, NULL);
	const char *names [1] = { "unset" };
	orva_method_get_param_names (m, names);
	EXPECT_STREQ (names [0], "x");
	EXPECT_EQ (orva_method_get_param_token (m, -1), 0x08000000u);
	EXPECT_EQ (orva_method_get_param_token (m, 0), 0x08000001u);
	EXPECT_EQ (orva_method_get_param_token (ok, -1), 0x08000000u);
	EXPECT_FALSE (orva_method_has_marshal_info (m));

	// Wrapper data: entry 0 counts the entries.
	gpointer data [] = { GUINT_TO_POINTER (2), (gpointer) "first", (gpointer) "second" };
	OrvaMethodWrapper mw{};
	mw.method.wrapper_type = ORVA_WRAPPER_MANAGED_TO_NATIVE;
	mw.method.klass = f.a;
	mw.method_data = data;
	EXPECT_STREQ ((const char *) orva_method_get_wrapper_data (&mw.method, 2), "second");
	EXPECT_EQ (orva_method_get_wrapper_data (&mw.method, 0), GUINT_TO_POINTER (2));
}

TEST (MethodInfo, FreeingLeavesMetadataMethodsAlone)
{
	NEED_CORLIB ();
	Fixture f;
	OrvaMethod *m = orva_get_method (f.fi.image, 0x06000002, NULL);
	member_doubles::install_profiler_hooks ();
	member_doubles::profiler_events = 0x10000;
	orva_free_method (m); // not dynamic: the profiler hears of it, nothing is freed
	EXPECT_EQ (member_doubles::profiler_method_frees, 1);
	EXPECT_STREQ (m->name, "M");
	member_doubles::profiler_events = 0;

	OrvaMethodWrapper *dyn = (OrvaMethodWrapper *) orvaeg_malloc0 (sizeof (OrvaMethodWrapper));
	dyn->method.dynamic = 1;
	dyn->method.klass = f.a;
	dyn->method.name = orvaeg_strdup ("dyn");
	orva_free_method (&dyn->method); // released (the address sanitizer checks it)
}

// The clean-up hooks of higher layers run once for each method made at run time that is freed,
// in the order they were added; a metadata method, or any method while the profiler listens,
// runs none.
TEST (MethodInfo, CleanupHooksRunOncePerFreedDynamicMethodInOrderAdded)
{
	NEED_CORLIB ();
	Fixture f;
	static std::vector<std::pair<char, OrvaMethod *>> calls;
	static bool recording;
	calls.clear ();
	recording = true;
	auto first = [] (OrvaMethod *m) { if (recording) calls.push_back ({ '1', m }); };
	orva_method_add_cleanup_hook (first);
	orva_method_add_cleanup_hook ([] (OrvaMethod *m) { if (recording) calls.push_back ({ '2', m }); });
	orva_method_add_cleanup_hook (first);

	orva_free_method (orva_get_method (f.fi.image, 0x06000002, NULL));
	OrvaMethodWrapper *kept = (OrvaMethodWrapper *) orvaeg_malloc0 (sizeof (OrvaMethodWrapper));
	kept->method.dynamic = 1;
	kept->method.klass = f.a;
	member_doubles::install_profiler_hooks ();
	member_doubles::profiler_events = 0x10000;
	orva_free_method (&kept->method);
	member_doubles::profiler_events = 0;
	EXPECT_TRUE (calls.empty ());

	OrvaMethodWrapper *dyn = (OrvaMethodWrapper *) orvaeg_malloc0 (sizeof (OrvaMethodWrapper));
	dyn->method.dynamic = 1;
	dyn->method.klass = f.a;
	orva_free_method (&dyn->method);
	orva_free_method (&kept->method);
	recording = false;
	std::vector<std::pair<char, OrvaMethod *>> want = {
		{ '1', &dyn->method }, { '2', &dyn->method }, { '1', &kept->method }, { '2', &kept->method }
	};
	EXPECT_EQ (calls, want);
}

} // namespace
