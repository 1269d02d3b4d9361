// The JIT-helper registry and helper signatures.
#include <thread>
#include <vector>

#include "mini/ir/jit-core.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

namespace {

using namespace icall_tests;

// The tests use this and the next two functions only for their addresses, as keys into the
// registry.
int
helper_one (int x)
{
	return x + 1;
}
int
helper_two (int x)
{
	return x + 2;
}
int
wrapper_two (int x)
{
	return x + 20;
}

TEST (IcallJitHelpers, FoundByNameAddressAndWrapper)
{
	// Registered with TRUE, the helper serves as its own wrapper; registered with FALSE, the next
	// one has a null wrapper until one is supplied.
	OrvaJitICallInfo *one = orva_register_jit_icall ((gconstpointer) &helper_one, "test_helper_one", NULL, TRUE);
	OrvaJitICallInfo *two =
	        orva_register_jit_icall_full ((gconstpointer) &helper_two, "test_helper_two", NULL, FALSE, "helper_two");
	ASSERT_TRUE (one && two);
	EXPECT_EQ (one->wrapper, (gconstpointer) &helper_one);
	EXPECT_EQ (two->wrapper, nullptr);
	EXPECT_EQ (orva_find_jit_icall_by_name ("test_helper_one"), one);
	EXPECT_EQ (orva_find_jit_icall_by_addr ((gconstpointer) &helper_two), two);
	// Checked before the wrapper is registered, so the hit two lines below can only come from that
	// registration.
	EXPECT_EQ (orva_find_jit_icall_by_addr ((gconstpointer) &wrapper_two), nullptr);
	orva_register_jit_icall_wrapper (two, (gconstpointer) &wrapper_two);
	EXPECT_EQ (orva_find_jit_icall_by_addr ((gconstpointer) &wrapper_two), two);
	EXPECT_EQ (orva_find_jit_icall_by_name ("no_such_helper"), nullptr);
	EXPECT_STREQ (orva_lookup_jit_icall_symbol ("test_helper_two"), "helper_two");
	EXPECT_EQ (orva_lookup_jit_icall_symbol ("test_helper_one"), nullptr);
	EXPECT_EQ (orva_get_jit_icall_info () != nullptr, true);
}

TEST (IcallJitHelpersDeathTest, SecondRegistrationOfANameStops)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	// The first registration happens in the parent. The child forked for EXPECT_DEATH inherits the
	// registry and fails on the second, though the address differs: the name alone has to be
	// unique, so each test uses its own names.
	orva_register_jit_icall ((gconstpointer) &helper_one, "test_helper_twice", NULL, TRUE);
	EXPECT_DEATH (orva_register_jit_icall ((gconstpointer) &helper_two, "test_helper_twice", NULL, TRUE),
	        "jit icall already defined \"test_helper_twice\"");
}

TEST (IcallJitHelpers, SignaturesAreSharedPerString)
{
	NEED_CORLIB ();
	// Literal strings: the cache keeps the caller's string.
	static const char *const sig_text = "object ptr int32";
	OrvaMethodSignature *a = orva_create_icall_signature (sig_text);
	ASSERT_TRUE (a);
	// Same pointer, not merely an equal signature.
	EXPECT_EQ (orva_create_icall_signature (sig_text), a);
	// The first word is the return type and the rest are parameters: "object" is returned, "ptr"
	// and "int32" make two.
	EXPECT_EQ (a->param_count, 2);
	EXPECT_TRUE (a->pinvoke);
	EXPECT_EQ (a->ret, &orva_defaults.object_class->byval_arg);
	EXPECT_EQ (a->params [0], &orva_defaults.int_class->byval_arg);
	EXPECT_EQ (a->params [1], &orva_defaults.int32_class->byval_arg);

	OrvaMethodSignature *v = orva_create_icall_signature ("void");
	EXPECT_EQ (v->param_count, 0);
	EXPECT_EQ (v->ret, &orva_defaults.void_class->byval_arg);

	// Eight threads racing for a string no one asked for yet agree on one signature.
	static const char *const raced = "double double bool string long";
	// Sized up front so that each thread writes its own element and the vector never reallocates
	// under them.
	std::vector<OrvaMethodSignature *> got (8);
	std::vector<std::thread> threads;
	for (int i = 0; i < 8; ++i)
		threads.emplace_back ([&got, i] { got [i] = orva_create_icall_signature (raced); });
	for (auto &t : threads)
		t.join ();
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ (got [i], got [0]);
	// Five words, less the return type, leave four parameters.
	EXPECT_EQ (got [0]->param_count, 4);
}

} // namespace
