// Two-pass dispatch and stack walks over hand-made frames: each frame is a compiled-code
// record over a fake code block, an EBP chain links the frames, and handler blocks are C
// functions run by the doubled filter caller.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tramp_support.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/stack-walk.h"
#include "metadata/types/member-loader.h"

namespace {

// Order log shared by all handler functions and tests. A test that compares it clears it just
// before dispatching.
std::vector<std::string> events;

// One frame of a hand-made stack: a method whose code block holds the frame's IP.
struct FakeFrame {
	OrvaMethod *method;
	guint8 *code;
	OrvaJitInfo *ji;
};

// Offsets 50 to 150 are the protected range that clause () sets, IP_OFFSET lies inside it, and the
// default handler addresses start at 200, still within the block.
const int CODE_SIZE = 256;
const int IP_OFFSET = 100; // where every frame is when the exception passes
const gint32 EXVAR_OFFSET = -8; // exception variable, from the frame's EBP

// Registers a zeroed block as the method's code, so that an IP inside it leads back to the method
// and its clauses. The block itself is never meant to run; only its addresses matter.
FakeFrame
make_frame (const char *name, int num_clauses)
{
	FakeFrame f;
	f.method = tramp_test_method (name);
	f.code = (guint8 *) calloc (1, CODE_SIZE);
	f.ji = tramp_add_jit_info (f.method, f.code, CODE_SIZE, num_clauses);
	return f;
}

// A clause protecting IP_OFFSET.
OrvaJitExceptionInfo *
clause (FakeFrame &f, int i, guint32 flags)
{
	OrvaJitExceptionInfo *ei = &f.ji->clauses [i];
	// As the tests use them, 0 is a catch, 1 a filter and 2 a finally clause.
	ei->flags = flags;
	ei->exvar_offset = EXVAR_OFFSET;
	ei->try_start = f.code + 50;
	ei->try_end = f.code + 150;
	// Each clause gets a different address, so the final EIP tells which one was chosen: clause 1
	// gives code + 201. Finally clauses replace it with a real function, since dispatch calls
	// those.
	ei->handler_start = f.code + 200 + i;
	return ei;
}

// The stack: frames[0] innermost. Each frame gets 8 words; EBP points at word 4 of its block.
// The words live on the test's own stack, above everything dispatch calls.
const int MAX_FRAMES = 1200;
struct FakeStack {
	guint32 words [MAX_FRAMES * 8 + 8];
	OrvaContext ctx;

	explicit FakeStack (std::vector<FakeFrame> &frames)
	{
		memset (words, 0, sizeof (words));
		for (size_t i = 0; i < frames.size (); i++) {
			guint32 *fp = &words [i * 8 + 4];
			bool last = i + 1 == frames.size ();
			// Word 4 holds the caller's EBP and word 5 the return address, as in a real EBP frame.
			// Zeros in the outermost frame end the chain.
			fp [0] = last ? 0 : (guint32) (gsize) &words [(i + 1) * 8 + 4];
			// A return address lies after the call, so it is stored one byte past the IP the walk
			// should report: code + 101 here is seen as code + 100 in the recorded traces.
			fp [1] = last ? 0 : (guint32) (gsize) (frames [i + 1].code + IP_OFFSET + 1);
		}
		memset (&ctx, 0, sizeof (ctx));
		// The innermost frame was not reached through a return address, so its IP is given
		// exactly, without the extra byte.
		ctx.eip = (guint32) (gsize) (frames [0].code + IP_OFFSET);
		ctx.ebp = (guint32) (gsize) &words [4];
		ctx.esp = (guint32) (gsize) &words [0];
	}
	// Reads the slot at EXVAR_OFFSET: 8 bytes below EBP are two words, so frame 1 has it at word 8
	// + 4 - 2 = 10.
	OrvaObject *exvar (size_t frame) { return *(OrvaObject **) &words [frame * 8 + 4 - 2]; }
};

gint32
finally0 (OrvaContext *)
{
	events.push_back ("finally0");
	return 0;
}
gint32
finally1 (OrvaContext *)
{
	events.push_back ("finally1");
	return 0;
}
// Returning 0 rejects the exception, so the search goes on with the next clause or frame.
gint32
false_filter (OrvaContext *)
{
	events.push_back ("filter");
	return 0;
}

// Dispatch must create the exception object itself when given null. The clause names the general
// exception class, so the match also relies on the new object's class deriving from it. In these
// tests dispatch comes back with the context rewritten to the handler, and that is why EIP can be
// checked afterwards.
TEST (Dispatch, ThrowingNullRaisesNullReferenceException)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("Thrower", 0), make_frame ("Catcher", 1) };
	clause (frames [1], 0, 0)->data.catch_class = tramp_exception_class ();
	FakeStack stack (frames);

	orva_handle_exception (&stack.ctx, NULL);

	EXPECT_EQ (stack.ctx.eip, (guint32) (gsize) frames [1].ji->clauses [0].handler_start);
	OrvaObject *caught = stack.exvar (1);
	ASSERT_NE (caught, nullptr);
	EXPECT_EQ (caught->vtable->klass, tramp_nre_class ());
	EXPECT_STREQ (tramp_exception_message (caught), "Object reference not set to an instance of an object");
}

// frame 0: finally; frame 1: catch (ArgumentException), false filter, finally; frame 2: catch.
TEST (Dispatch, FalseFilterRunsOnceAndFinallyBlocksRunInnermostFirst)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("Inner", 1), make_frame ("Middle", 3), make_frame ("Outer", 1) };
	clause (frames [0], 0, 2)->handler_start = (gpointer) finally0;
	clause (frames [1], 0, 0)->data.catch_class = tramp_argument_class ();
	clause (frames [1], 1, 1)->data.filter = (gpointer) false_filter;
	clause (frames [1], 2, 2)->handler_start = (gpointer) finally1;
	clause (frames [2], 0, 0)->data.catch_class = tramp_exception_class ();
	FakeStack stack (frames);
	OrvaObject *ex = tramp_test_object (tramp_exception_class ());
	events.clear ();

	orva_handle_exception (&stack.ctx, ex);

	// The filter comes first because the first pass looks for a handler before any finally block
	// runs. The ArgumentException clause does not match a plain exception, so the search reaches
	// the filter and then the outer frame. Only the second pass runs the finally blocks, from the
	// inside out.
	EXPECT_EQ (events, (std::vector<std::string>{ "filter", "finally0", "finally1" }));
	EXPECT_EQ (stack.ctx.eip, (guint32) (gsize) frames [2].ji->clauses [0].handler_start);
	EXPECT_EQ (stack.exvar (2), ex);
	// The filter's frame stored the trace before the filter ran; the catch stored it again
	// with the frames after the filter's: (IP, generic info) of the outer frame.
	OrvaArray *trace = ((OrvaException *) ex)->trace_ips;
	ASSERT_NE (trace, nullptr);
	ASSERT_EQ (trace->max_length, 2u);
	EXPECT_EQ (((gpointer *) trace->vector) [0], frames [2].code + IP_OFFSET);
}

gint32
true_filter (OrvaContext *)
{
	events.push_back ("true-filter");
	return 1;
}

// Both filters sit on the same frame and are asked in clause order. The second accepts, so control
// goes to clause 1's handler at code + 201. Each filter appears once in the log, which shows that
// the second pass uses the recorded choice instead of asking again, and runs the inner finally on
// the way.
TEST (Dispatch, AcceptingFilterIsTheHandlerOfTheSecondPass)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("Inner", 1), make_frame ("Filtering", 2) };
	clause (frames [0], 0, 2)->handler_start = (gpointer) finally0;
	clause (frames [1], 0, 1)->data.filter = (gpointer) false_filter;
	clause (frames [1], 1, 1)->data.filter = (gpointer) true_filter;
	FakeStack stack (frames);
	events.clear ();

	orva_handle_exception (&stack.ctx, tramp_test_object (tramp_exception_class ()));

	EXPECT_EQ (events, (std::vector<std::string>{ "filter", "true-filter", "finally0" }));
	EXPECT_EQ (stack.ctx.eip, (guint32) (gsize) frames [1].ji->clauses [1].handler_start);
}

// A filter that throws: the nested exception ends at the filter, which counts as false.
FakeFrame *throwing_filter_frame;
// Starts a second dispatch from within the first. That inner call must leave this function without
// returning, so the last event and the accepting result are reached only if it fails to; the
// test's event list would then show it.
gint32
throwing_filter (OrvaContext *frame_ctx)
{
	events.push_back ("throwing-filter");
	// The nested throw happens inside the filter's own code of the filtering method.
	OrvaContext ctx = *frame_ctx;
	int here;
	// Offset 10 is outside the protected range of 50 to 150, so the clause whose filter is running
	// does not cover the nested throw.
	ctx.eip = (guint32) (gsize) (throwing_filter_frame->code + 10);
	// A local's address puts ESP in the filter's real native frame, while EBP, copied from the
	// frame's context, still names the fake frame.
	ctx.esp = (guint32) (gsize) &here;
	orva_handle_exception (&ctx, tramp_test_object (tramp_argument_class ()));
	events.push_back ("nested dispatch returned");
	return 1;
}

TEST (Dispatch, ExceptionEscapingAFilterCountsAsFalse)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("Inner", 0), make_frame ("Filtering", 1), make_frame ("Outer", 1) };
	throwing_filter_frame = &frames [1];
	clause (frames [1], 0, 1)->data.filter = (gpointer) throwing_filter;
	clause (frames [2], 0, 0)->data.catch_class = tramp_exception_class ();
	FakeStack stack (frames);
	OrvaObject *ex = tramp_test_object (tramp_exception_class ());
	events.clear ();
	// Leaving the filter early abandons native frames, so the LMF must be back at this value after
	// dispatch.
	OrvaLMF *lmf = orva_get_lmf ();

	orva_handle_exception (&stack.ctx, ex);

	EXPECT_EQ (events, (std::vector<std::string>{ "throwing-filter" }));
	EXPECT_EQ (stack.ctx.eip, (guint32) (gsize) frames [2].ji->clauses [0].handler_start);
	// The outer handler receives the original exception, not the argument exception thrown by the
	// filter.
	EXPECT_EQ (stack.exvar (2), ex);
	EXPECT_EQ (orva_get_lmf (), lmf);
}

// Uses all 1200 frames that FakeStack has room for, with the only handler in the outermost one.
// The trace has two words for each frame, so 999 frames make 1998 entries and index 1996 holds the
// IP of frame 998. Frames 999 to 1199 are left out of the trace, yet dispatch still has to reach
// the handler in the last one.
TEST (Dispatch, TraceKeepsTheInnermost999Frames)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames;
	for (int i = 0; i < 1200; i++)
		frames.push_back (make_frame ("Deep", i == 1199 ? 1 : 0));
	clause (frames [1199], 0, 0)->data.catch_class = tramp_exception_class ();
	FakeStack stack (frames);
	OrvaObject *ex = tramp_test_object (tramp_exception_class ());

	orva_handle_exception (&stack.ctx, ex);

	EXPECT_EQ (stack.ctx.eip, (guint32) (gsize) frames [1199].ji->clauses [0].handler_start);
	OrvaArray *trace = ((OrvaException *) ex)->trace_ips;
	ASSERT_NE (trace, nullptr);
	EXPECT_EQ (trace->max_length, 999u * 2);
	EXPECT_EQ (((gpointer *) trace->vector) [998 * 2], frames [998].code + IP_OFFSET);
}

jmp_buf unhandled_exit;
OrvaObject *unhandled_seen;
// Leaves dispatch by jumping back to the test, so the code after the hook call never runs. The
// exception is kept in a global because the jump discards this frame.
void
unhandled_hook (OrvaObject *exc, gpointer)
{
	events.push_back ("unhandled");
	unhandled_seen = exc;
	longjmp (unhandled_exit, 1);
}

TEST (Dispatch, UncaughtExceptionRunsEveryFinallyBeforeTheEnd)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("Inner", 1), make_frame ("Outer", 1) };
	clause (frames [0], 0, 2)->handler_start = (gpointer) finally0;
	clause (frames [1], 0, 2)->handler_start = (gpointer) finally1;
	FakeStack stack (frames);
	OrvaObject *ex = tramp_test_object (tramp_argument_class ());
	events.clear ();
	orva_install_unhandled_exception_hook (unhandled_hook, NULL);
	// The jump out of the hook skips any unwinding in dispatch, so the test puts the LMF back
	// itself.
	OrvaLMF *lmf = orva_get_lmf ();

	// setjmp gives 0 on the direct call, which starts dispatch, and 1 when the hook jumps back,
	// which skips it.
	if (!setjmp (unhandled_exit))
		orva_handle_exception (&stack.ctx, ex);
	// Removed before the test returns, because a later call of the hook would jump into a frame
	// that no longer exists.
	orva_install_unhandled_exception_hook (NULL, NULL);
	orva_set_lmf (lmf);

	EXPECT_EQ (events, (std::vector<std::string>{ "finally0", "finally1", "unhandled" }));
	EXPECT_EQ (unhandled_seen, ex);
}

// An exception that already has a trace counts as rethrown. The check compares the array pointer,
// so even a new trace with the same contents would fail.
TEST (Dispatch, RethrownExceptionKeepsItsTrace)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("Inner", 0), make_frame ("Outer", 1) };
	clause (frames [1], 0, 0)->data.catch_class = tramp_exception_class ();
	FakeStack stack (frames);
	OrvaException *ex = (OrvaException *) tramp_test_object (tramp_exception_class ());
	OrvaArray *kept = orva_array_new (NULL, NULL, 2);
	ex->trace_ips = kept;
	orva_handle_exception (&stack.ctx, ex);
	EXPECT_EQ (ex->trace_ips, kept);
}

gboolean
count_frame (OrvaMethod *, gpointer, size_t, gboolean, gpointer data)
{
	(*(int *) data)++;
	return FALSE;
}

// A missing trace and an array of length 0 both give FALSE without a visit. The counter is never
// reset, so the final 2 also proves that those first two walks called nothing.
TEST (ExceptionWalkTrace, EmptyTraceIsFalseRecordedFramesAreVisited)
{
	tramp_test_runtime ();
	OrvaException *ex = (OrvaException *) tramp_test_object (tramp_exception_class ());
	int n = 0;
	EXPECT_FALSE (orva_exception_walk_trace (ex, count_frame, &n));
	ex->trace_ips = orva_array_new (NULL, NULL, 0);
	EXPECT_FALSE (orva_exception_walk_trace (ex, count_frame, &n));
	FakeFrame f = make_frame ("Traced", 0);
	// Four slots are two frames of two words each, with the IPs in slots 0 and 2. The second IP
	// belongs to no registered code, but its frame must still be visited.
	ex->trace_ips = orva_array_new (NULL, NULL, 4);
	((gpointer *) ex->trace_ips->vector) [0] = f.code + 5;
	((gpointer *) ex->trace_ips->vector) [2] = (gpointer) 0x10;
	EXPECT_TRUE (orva_exception_walk_trace (ex, count_frame, &n));
	EXPECT_EQ (n, 2);
}

gboolean
count_walk (OrvaStackFrameInfo *, OrvaContext *, gpointer data)
{
	(*(int *) data)++;
	return FALSE;
}

// The walk runs on a fresh thread that was never given any JIT state. The join comes before n is
// read, so the two threads do not race on it.
TEST (StackWalk, NativeThreadWithoutJitStateSeesNoFrame)
{
	tramp_test_runtime ();
	int n = 0;
	std::thread t ([&] { orva_walk_stack (count_walk, ORVA_UNWIND_NONE, &n); });
	t.join ();
	EXPECT_EQ (n, 0);
}

// A thread caught outside every domain (a pool worker between jobs) has no frames, and an abort
// finds no handler block to guard on it.
TEST (StackWalk, ThreadBetweenDomainsSeesNoFrame)
{
	tramp_test_runtime ();
	OrvaDomain *domain = orva_domain_get ();
	ASSERT_NE (domain, nullptr);
	// The state must be captured while no domain is set, so this comes first. The results are kept
	// in locals and the domain is set again before they are checked.
	orva_domain_unset ();
	OrvaThreadUnwindState state;
	ASSERT_TRUE (orva_thread_state_init_from_current (&state));
	int n = 0;
	orva_walk_stack_with_state (count_walk, &state, ORVA_UNWIND_NONE, &n);
	gboolean guarded = orva_install_handler_block_guard (&state);
	orva_domain_set_internal (domain);
	EXPECT_EQ (n, 0);
	EXPECT_FALSE (guarded);
}

struct Seen {
	std::vector<OrvaMethod *> methods;
};
gboolean
record_walk (OrvaStackFrameInfo *frame, OrvaContext *, gpointer data)
{
	((Seen *) data)->methods.push_back (frame->method);
	return FALSE;
}

// The walk starts from the given context, so no LMF is needed: EIP names frame A, and the EBP
// chain then leads to B and C.
TEST (StackWalk, VisitsEachHandMadeFrameFromAContext)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("A", 0), make_frame ("B", 0), make_frame ("C", 0) };
	FakeStack stack (frames);
	Seen seen;
	orva_walk_stack_with_ctx (record_walk, &stack.ctx, ORVA_UNWIND_NONE, &seen);
	ASSERT_GE (seen.methods.size (), 3u);
	EXPECT_EQ (seen.methods [0], frames [0].method);
	EXPECT_EQ (seen.methods [2], frames [2].method);
}

} // namespace

namespace {

// Keeps only managed frames, so native transitions the walk reports do not enter the list.
// Returning FALSE lets the walk go on.
gboolean
collect_method (OrvaMethod *m, gint32, gint32, gboolean managed, gpointer data)
{
	if (managed)
		((std::vector<OrvaMethod *> *) data)->push_back (m);
	return FALSE;
}

// From native code the walk goes through the innermost LMF to the managed frames below it.
TEST (StackWalk, ObjectModelWalkPassesTheTransitionAndVisitsManagedFrames)
{
	tramp_test_runtime ();
	std::vector<FakeFrame> frames = { make_frame ("Managed", 0), make_frame ("Main", 0) };
	FakeStack stack (frames);
	OrvaLMF lmf;
	memset (&lmf, 0, sizeof (lmf));
	OrvaLMF *outer = orva_get_lmf ();
	lmf.previous_lmf = (guint32) (gsize) outer;
	// Stored one byte past the frame's IP, in the same form as the return addresses in FakeStack.
	lmf.eip = stack.ctx.eip + 1;
	lmf.ebp = stack.ctx.ebp;
	orva_set_lmf (&lmf);

	std::vector<OrvaMethod *> seen;
	orva_stack_walk (collect_method, &seen);
	OrvaMethod *last = orva_method_get_last_managed ();
	// The LMF is a local of this test, so it must be unlinked before the function ends; otherwise
	// the thread's chain would point into a dead frame.
	orva_set_lmf (outer);

	// Exactly two: the zero EBP in Main ends the chain, and the outer LMF adds no managed frame.
	ASSERT_EQ (seen.size (), 2u);
	EXPECT_EQ (seen [0], frames [0].method);
	EXPECT_EQ (seen [1], frames [1].method);
	EXPECT_EQ (last, frames [0].method);
}

} // namespace
