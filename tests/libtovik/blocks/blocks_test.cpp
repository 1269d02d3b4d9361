// Blocks and delegates across the bridge, on a runtime with the binding and a fixture: blocks
// built by hand in the stand-in's layout go to managed methods through the marshaller, and
// literals made by the binding's BlockLiteral are copied and disposed by the blocks runtime.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "libtovik/blocks.h"
#include "libtovik/bridge-init.h"
#include "libtovik/startup.h"
#include "libtovik/trampolines.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "platform/objc/blocks.h"
#include "libtovik/binding_runtime.h"

extern "C" {
// Start-up's hook for the launcher executable; nothing to set up here.
void
tovik_setup (void)
{
}

void blocks_probe (void);
}

namespace {

OrvaDomain *domain;
OrvaImage *fixture;
std::function<void ()> probe_body;

using tovik_test::method_of;

OrvaMethod *
fixture_method (const char *klass, const char *name, int params)
{
	return method_of (fixture, "TovikBlocks", klass, name, params);
}

class BlocksRuntime : public testing::Environment {
public:
	void SetUp () override
	{
		OrvaAssembly *assembly;
		ASSERT_TRUE (tovik_test::open_binding_runtime ("libtovik-blocks", TOVIK_BLOCKS_BINDING, TOVIK_BLOCKS_FIXTURE, &domain,
		        &assembly));
		fixture = orva_assembly_get_image (assembly);
		// The creator requests go through the fixture's logging stand-in to the binding.
		tovik_runtime_get_wrapper_creator = fixture_method ("Creators", "Get", 2);
		tovik_runtime_create_block_proxy = method_of (tovik_image, "Tovik.ObjCRuntime", "Runtime", "CreateBlockProxy", 2);
		ASSERT_NE (tovik_runtime_create_block_proxy, nullptr);
	}
};

testing::Environment *const runtime = testing::AddGlobalTestEnvironment (new BlocksRuntime);

std::string
text_of (OrvaObject *s)
{
	if (!s)
		return "(null)";
	char *utf8 = orva_string_to_utf8 ((OrvaString *) s);
	std::string copy (utf8);
	orvaeg_g_free (utf8);
	return copy;
}

// The creator requests since the last call, as "Method:index;" each.
std::string
take_creator_log ()
{
	return text_of (orva_runtime_invoke (fixture_method ("Creators", "TakeLog", 0), nullptr, nullptr, nullptr));
}

// "none", or "<exception type>|<message>" of what body raised.
std::string
raise_text (std::function<void ()> body)
{
	probe_body = body;
	OrvaObject *exc = nullptr;
	OrvaObject *text = orva_runtime_invoke (fixture_method ("Probe", "Run", 0), nullptr, nullptr, &exc);
	probe_body = nullptr;
	return exc ? "(probe failed)" : text_of (text);
}

// A hand-built block that multiplies by a captured factor. Its copy helper gives the heap copy a
// box of its own and its dispose helper frees it, so a copy that is never disposed leaks and one
// disposed twice is a double free.
struct FactorBlock {
	standin_block_literal header;
	int *factor;
};

std::atomic<int> copies, disposes;
std::atomic<const void *> last_copy, last_disposed;
// Copies of earlier tests may be released at any collection: these count only the watched one.
std::atomic<const void *> watched;
std::atomic<int> watched_disposes;
std::atomic<pthread_t> watched_dispose_thread;

int
factor_invoke (FactorBlock *self, int a)
{
	return a * *self->factor;
}

void
factor_copy (void *dst, const void *src)
{
	((FactorBlock *) dst)->factor = new int (*((const FactorBlock *) src)->factor);
	last_copy = dst;
	copies++;
}

void
factor_dispose (const void *block)
{
	delete ((const FactorBlock *) block)->factor;
	last_disposed = block;
	if (block == watched.load ()) {
		watched_dispose_thread = pthread_self ();
		watched_disposes++;
	}
	disposes++;
}

const standin_block_descriptor factor_descriptor = { 0, sizeof (FactorBlock), factor_copy, factor_dispose, nullptr };

// A stack block over factor; the caller keeps factor alive.
void
init_factor_block (FactorBlock *b, int *factor)
{
	standin_block_init (b, (void *) factor_invoke, &factor_descriptor, 0);
	b->factor = factor;
	copies = 0;
	disposes = 0;
	last_copy = nullptr;
	last_disposed = nullptr;
}

// A literal made by the binding for "add n", in unmanaged memory.
TovikBlockLiteral *
managed_literal (int n)
{
	void *args [] = { &n };
	OrvaObject *boxed = orva_runtime_invoke (fixture_method ("Literals", "Make", 1), nullptr, args, nullptr);
	return *(TovikBlockLiteral **) orva_object_unbox (boxed);
}

void
free_managed_literal (TovikBlockLiteral *literal)
{
	void *args [] = { &literal };
	orva_runtime_invoke (fixture_method ("Literals", "Free", 1), nullptr, args, nullptr);
}

// Calls a static fixture method through the marshaller as an Objective-C call with the given
// types and argument words; returns its boxed int result unboxed.
int
call_through_marshaller (OrvaMethod *method, const char *types, const uint32_t *words)
{
	void *pool = objc_autoreleasePoolPush ();
	id signature = STANDIN_FN_CAST (id (*) (id, SEL, const char *), objc_msgSend) (
	        (id) objc_getClass ("NSMethodSignature"), sel_registerName ("signatureWithObjCTypes:"), types);
	TovikCall call;
	memset (&call, 0, sizeof call);
	call.self = (id) objc_getClass ("NSObject");
	call.sel = sel_registerName ("blockCall:");
	call.head_words = 2;
	call.signature = signature;
	call.n = (int32_t) STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (signature,
	        sel_registerName ("numberOfArguments")) - 2;
	call.frame_length = (int32_t) STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (signature,
	        sel_registerName ("frameLength"));
	call.method = method;
	call.args = words;
	OrvaObject *result = tovik_marshal_and_invoke (&call, nullptr, nullptr);
	objc_autoreleasePoolPop (pool);
	return *(int *) orva_object_unbox (result);
}

__attribute__ ((noinline)) void
clear_stack ()
{
	volatile char junk [16384];
	memset ((char *) junk, 0, sizeof junk);
}

void
collect ()
{
	clear_stack ();
	orva_gc_collect (0);
}

__attribute__ ((noinline)) void drop_delegate_for_block (FactorBlock *b);

// Collects and lets the finalizer thread run until done () or about 30 seconds have passed. Each
// round also drops a delegate of its own: the collector scans the finalizer thread's stack
// conservatively, and a finalization that left the awaited delegate there is overwritten by the
// next one.
bool
collect_until (std::function<bool ()> done)
{
	static int factor = 1;
	for (int i = 0; i < 300 && !done (); i++) {
		FactorBlock churn;
		standin_block_init (&churn, (void *) factor_invoke, &factor_descriptor, 0);
		churn.factor = &factor;
		drop_delegate_for_block (&churn);
		collect ();
		orva_gc_finalize_notify ();
		usleep (100 * 1000);
	}
	return done ();
}

uint32_t
handle_kind (uint32_t handle)
{
	return (handle & 7) - 1;
}

TEST (TovikBlocks, DescriptorOfManagedLiterals)
{
	const uint32_t *words = (const uint32_t *) qelvan_get_block_descriptor ();
	EXPECT_EQ ((const void *) words, (const void *) &qelvan_block_descriptor);
	const uint32_t expected [] = { 0, 28, (uint32_t) (uintptr_t) qelvan_copy_helper,
		(uint32_t) (uintptr_t) qelvan_dispose_helper, 0 };
	for (int i = 0; i < 5; i++)
		EXPECT_EQ (words [i], expected [i]) << "word " << i;
}

// Each row passes one block (or none) to Target.Apply (IntOp f, int x) as "^?".
TEST (TovikBlocks, BlockArgumentRunsThroughItsDelegate)
{
	OrvaMethod *apply = fixture_method ("Target", "Apply", 2);
	int factor = 3;
	FactorBlock stack_block;
	init_factor_block (&stack_block, &factor);
	TovikBlockLiteral *literal = managed_literal (5);
	struct Row {
		const char *what;
		void *block;
		int x, expected;
	} rows [] = {
		{ "hand-built stack block", &stack_block, 7, 21 },
		{ "literal made from a delegate", literal, 7, 12 },
		{ "null block", nullptr, 7, -1 },
	};
	for (const Row &r : rows) {
		uint32_t words [] = { (uint32_t) (uintptr_t) r.block, (uint32_t) r.x };
		EXPECT_EQ (call_through_marshaller (apply, "i@:^?i", words), r.expected) << r.what;
	}
	// The hand-built block ran as a heap copy of its own, made once.
	EXPECT_EQ (copies.load (), 1);
	EXPECT_NE (last_copy.load (), (const void *) &stack_block);
	free_managed_literal (literal);
}

// Target.Both (int x, IntOp f, IntOp g) is used by no other test: every request shows in the log.
TEST (TovikBlocks, CreatorIsAskedOncePerMethodAndParameter)
{
	OrvaMethod *both = fixture_method ("Target", "Both", 3);
	take_creator_log ();
	int factor = 3;
	FactorBlock b;
	init_factor_block (&b, &factor);

	EXPECT_EQ (get_delegate_for_block_parameter (both, 0, nullptr), nullptr);
	EXPECT_EQ (take_creator_log (), "") << "a null block asks no creator";

	OrvaObject *first = get_method_block_wrapper_creator (both, 1);
	EXPECT_EQ (take_creator_log (), "Both:1;");
	EXPECT_EQ (get_method_block_wrapper_creator (both, 1), first);
	EXPECT_NE (get_delegate_for_block_parameter (both, 1, &b), nullptr);
	EXPECT_EQ (take_creator_log (), "") << "the same pair is answered from the cache";

	OrvaObject *second = get_method_block_wrapper_creator (both, 2);
	EXPECT_EQ (take_creator_log (), "Both:2;");
	EXPECT_NE (second, first);

	// Both run: g (f (2)) with f the hand-built "times 3" and g a literal "add 5".
	TovikBlockLiteral *literal = managed_literal (5);
	uint32_t words [] = { 2, (uint32_t) (uintptr_t) &b, (uint32_t) (uintptr_t) literal };
	EXPECT_EQ (call_through_marshaller (both, "i@:i^?^?", words), 11);
	EXPECT_EQ (take_creator_log (), "");
	free_managed_literal (literal);
}

void
drop_delegate_for_block (FactorBlock *b)
{
	EXPECT_NE (get_delegate_for_block_parameter (fixture_method ("Target", "Apply", 2), 0, b), nullptr);
}

__attribute__ ((noinline)) uint32_t
delegate_for_block (FactorBlock *b)
{
	OrvaObject *d = get_delegate_for_block_parameter (fixture_method ("Target", "Apply", 2), 0, b);
	EXPECT_NE (d, nullptr);
	return orva_gchandle_new (d, FALSE);
}

TEST (TovikBlocks, CollectedDelegateReleasesItsCopyOnTheFinalizerThread)
{
	int factor = 2;
	FactorBlock b;
	init_factor_block (&b, &factor);
	uint32_t holder = delegate_for_block (&b);
	ASSERT_EQ (copies.load (), 1);
	const void *copy = last_copy.load ();
	EXPECT_EQ (standin_block_ref_count (copy), 1);
	watched = copy;
	watched_disposes = 0;

	// Held: collections with finalizer passes leave the copy alone.
	for (int i = 0; i < 3; i++) {
		collect ();
		orva_gc_finalize_notify ();
		usleep (100 * 1000);
	}
	EXPECT_EQ (watched_disposes.load (), 0);

	orva_gchandle_free (holder);
	ASSERT_TRUE (collect_until ([] { return watched_disposes.load () > 0; })) << "the copy was never released";
	usleep (100 * 1000);
	EXPECT_EQ (watched_disposes.load (), 1);
	EXPECT_FALSE (pthread_equal (watched_dispose_thread.load (), pthread_self ()));
	watched = nullptr;
#if defined(__SANITIZE_ADDRESS__)
	EXPECT_TRUE (__asan_address_is_poisoned (copy)) << "the copy was not freed";
#endif
}

TEST (TovikBlocks, DelegateTypeWithoutProxyRaisesAndDropsTheCopy)
{
	int factor = 2;
	FactorBlock b;
	init_factor_block (&b, &factor);
	OrvaMethod *unshaped = fixture_method ("Target", "Unshaped", 1);
	EXPECT_EQ (raise_text ([&] { get_delegate_for_block_parameter (unshaped, 0, &b); }),
	        "System.NotSupportedException|No block proxy for the delegate type 'TovikBlocks.NoShape'.");
	EXPECT_EQ (copies.load (), 1);
	EXPECT_EQ (disposes.load (), 1);
	EXPECT_EQ (last_disposed.load (), last_copy.load ());
}

TEST (TovikBlocks, EachCopyOfAManagedLiteralHoldsItsOwnStrongHandle)
{
	TovikBlockLiteral *literal = managed_literal (5);
	EXPECT_EQ (literal->isa, (void *) &_NSConcreteStackBlock);
	EXPECT_TRUE (literal->flags & BLOCK_HAS_COPY_DISPOSE);
	EXPECT_EQ (literal->descriptor, &qelvan_block_descriptor);
	EXPECT_EQ (literal->global_handle, 0u);
	OrvaObject *target = orva_gchandle_get_target (literal->local_handle);
	ASSERT_NE (target, nullptr);
	TovikBlockLiteral *copies_of [] = { (TovikBlockLiteral *) _Block_copy (literal),
		(TovikBlockLiteral *) _Block_copy (literal) };
	ASSERT_NE (copies_of [0], copies_of [1]);
	EXPECT_NE (copies_of [0]->global_handle, copies_of [1]->global_handle);
	for (TovikBlockLiteral *c : copies_of) {
		EXPECT_EQ (handle_kind (c->global_handle), (uint32_t) HANDLE_NORMAL);
		EXPECT_EQ (orva_gchandle_get_target (c->global_handle), target);
	}

	qelvan_block_descriptor.dispose (copies_of [0]);
	EXPECT_EQ (copies_of [0]->global_handle, (uint32_t) -1);

	// Without the literal's own handle only the second copy keeps the delegate, and runs it.
	free_managed_literal (literal);
	target = nullptr;
	collect ();
	EXPECT_NE (orva_gchandle_get_target (copies_of [1]->global_handle), nullptr);
	int (*invoke) (void *, int) = (int (*) (void *, int)) copies_of [1]->invoke;
	EXPECT_EQ (invoke (copies_of [1], 7), 12);

	// The disposed copy's second dispose (at its release) meets -1 and frees nothing.
	_Block_release (copies_of [0]);
	_Block_release (copies_of [1]);
}

} // namespace

extern "C" void
blocks_probe (void)
{
	probe_body ();
}
