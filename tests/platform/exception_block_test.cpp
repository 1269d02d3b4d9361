// Objective-C exceptions on the setjmp frame chain, and the blocks runtime.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "objc/blocks.h"
#include "objc/exception.h"
#include "objc/runtime.h"
#include "platform/objc_test_support.h"

namespace {

// ---- Exceptions ----------------------------------------------------------------------------------

id
make (const char *name)
{
	return standin_exception_create (name, "test");
}

// A nil exception gives "(none)", so a catch that was skipped shows up as a wrong name instead of
// a null string.
const char *
name_of (id e)
{
	return e ? standin_string_utf8 (send (e, "name")) : "(none)";
}

// Called through a pointer, the throw is an ordinary call to the compiler: the recursion stays
// real frames.
void (*volatile thrower) (id) = objc_exception_throw;

// Kept out of line so that each level has a stack frame: a depth of 10 puts eleven of them between
// the try and the throw.
__attribute__ ((noinline)) void
throw_at_depth (int depth, id e)
{
	if (depth == 0)
		thrower (e);
	else
		throw_at_depth (depth - 1, e);
	// Work after the call keeps the compiler from turning the recursion into a tail call, which
	// would reuse the frame.
	asm volatile("");
}

std::string
catch_in_one_frame ()
{
	// Set before the try's setjmp and not changed afterwards, so its value is still defined after
	// the jump. A non-volatile local changed inside the try would not have that guarantee.
	id thrown = make ("One");
	// The check compares addresses as well as names, since an equal but different exception object
	// would have the same name.
	id caught = nil;
	STANDIN_TRY
	{
		objc_exception_throw (thrown);
	}
	STANDIN_CATCH (e)
	{
		caught = e;
	}
	STANDIN_END_TRY
	return caught == thrown ? name_of (caught) : "wrong object";
}

std::string
catch_across_ten_frames ()
{
	id caught = nil;
	STANDIN_TRY
	{
		throw_at_depth (10, make ("Deep"));
	}
	STANDIN_CATCH (e)
	{
		caught = e;
	}
	STANDIN_END_TRY
	return name_of (caught);
}

// The inner try catches; the outer one sees nothing; a later throw reaches the outer one.
std::string
nested_tries ()
{
	std::string log;
	STANDIN_TRY
	{
		STANDIN_TRY
		{
			throw_at_depth (3, make ("Inner"));
		}
		STANDIN_CATCH (e)
		{
			log += std::string ("inner:") + name_of (e) + " ";
		}
		STANDIN_END_TRY
		throw_at_depth (2, make ("Outer"));
	}
	// By the second throw the inner try has ended and its frame is off the chain, so the outer
	// frame is the nearest. The log then reads "inner:Inner outer:Outer".
	STANDIN_CATCH (e)
	{
		log += std::string ("outer:") + name_of (e);
	}
	STANDIN_END_TRY
	return log;
}

std::string
rethrow_reaches_the_outer_try ()
{
	id thrown = make ("Again");
	id outer_saw = nil;
	STANDIN_TRY{
		STANDIN_TRY{
		        objc_exception_throw (thrown);
}
STANDIN_CATCH (e)
{
	(void) e;
	// Takes no argument: the runtime supplies the exception being handled. The inner try has
	// already caught, so the search goes on to the outer one.
	objc_exception_rethrow ();
}
STANDIN_END_TRY
}
STANDIN_CATCH (e)
{
	outer_saw = e;
}
STANDIN_END_TRY
return outer_saw == thrown ? name_of (outer_saw) : "wrong object";
}

// A catch block's own throw, caught further out, leaves the outer handler's exception current.
std::string
rethrow_after_an_inner_handler ()
{
	id first = make ("First");
	id rethrown = nil;
	STANDIN_TRY{
		STANDIN_TRY{
		        objc_exception_throw (first);
}
STANDIN_CATCH (e)
{
	(void) e;
	// This try runs to its end inside the catch block. Afterwards First must again be the current
	// exception; a runtime that remembered just the latest throw would rethrow Second.
	STANDIN_TRY
	{
		objc_exception_throw (make ("Second"));
	}
	STANDIN_CATCH (e2)
	{
		(void) e2;
	}
	STANDIN_END_TRY
	objc_exception_rethrow ();
}
STANDIN_END_TRY
}
STANDIN_CATCH (e)
{
	// If the wrong exception arrives, the result carries its name, for example "wrong: Second".
	rethrown = e;
}
STANDIN_END_TRY
return rethrown == first ? name_of (rethrown) : std::string ("wrong: ") + name_of (rethrown);
}

// Filled by the _setjmp in barrier_sends_to_the_handler, which is still running when the handler
// jumps back to it.
jmp_buf escape;
id handler_saw;

// Leaves by a jump because the process is terminated when an uncaught handler returns, as
// ReturningHandlerAborts checks.
void
escaping_handler (id e)
{
	handler_saw = e;
	_longjmp (escape, 1);
}

__attribute__ ((noinline)) void
throw_behind_a_barrier (id e)
{
	// The record lives on this stack frame while it is linked into the chain. When the handler
	// jumps out, standin_barrier_leave is skipped and the dead record has to be dropped later;
	// Table checks that the chain ends up empty.
	standin_frame barrier;
	standin_barrier_enter (&barrier);
	throw_at_depth (2, e);
	standin_barrier_leave (&barrier);
}

// A barrier between the throw and the try: the uncaught handler runs, the try's catch does not.
std::string
barrier_sends_to_the_handler ()
{
	std::string result = "nothing";
	id thrown = make ("Barred");
	handler_saw = nil;
	// The handler is shared by the whole process, so the old one is kept and put back for the
	// tests that follow.
	NSUncaughtExceptionHandler *old = NSGetUncaughtExceptionHandler ();
	NSSetUncaughtExceptionHandler (escaping_handler);
	STANDIN_TRY
	{
		if (_setjmp (escape) == 0)
			throw_behind_a_barrier (thrown);
		else
			result = handler_saw == thrown ? "handler" : "handler, wrong object";
	}
	STANDIN_CATCH (e)
	{
		// Reached if the search for a handler ignores the barrier; the result then differs from
		// the expected "handler".
		result = "caught past the barrier";
	}
	STANDIN_END_TRY
	NSSetUncaughtExceptionHandler (old);
	return result;
}

// A barrier that was left is out of the way.
std::string
barrier_left_then_caught ()
{
	std::string result = "nothing";
	STANDIN_TRY
	{
		standin_frame barrier;
		standin_barrier_enter (&barrier);
		standin_barrier_leave (&barrier);
		throw_at_depth (1, make ("AfterBarrier"));
	}
	// Getting here proves that leaving unlinked the barrier. Had it stayed in the chain, the throw
	// would have gone to the uncaught handler.
	STANDIN_CATCH (e)
	{
		result = name_of (e);
	}
	STANDIN_END_TRY
	return result;
}

// Set by the two dead-frame tests before they call enter_try_and_jump_out; the function that set
// it must still be running at the jump.
jmp_buf abandon;

// The jump skips STANDIN_END_TRY, so the frame stays linked although its stack memory is free for
// reuse by the next call.
__attribute__ ((noinline)) void enter_try_and_jump_out (){
	STANDIN_TRY{
	        _longjmp (abandon, 1); // leaves this try frame in the chain, dead
}
STANDIN_CATCH (e)
{
	(void) e;
}
STANDIN_END_TRY
}

// A frame left dead by a longjmp (as a managed unwind leaves them) is dropped; the throw
// reaches the live frame.
std::string
dead_frame_is_dropped_on_throw ()
{
	// _setjmp gives 0 first and the helper jumps back with 1. The second pass skips the helper and
	// throws while the dead frame is still nearest in the chain.
	std::string result = "nothing";
	STANDIN_TRY
	{
		if (_setjmp (abandon) == 0)
			enter_try_and_jump_out ();
		throw_at_depth (0, make ("PastDead"));
	}
	STANDIN_CATCH (e)
	{
		result = name_of (e);
	}
	STANDIN_END_TRY
	return result;
}

// Here a new try is entered while the dead frame is on top. The throw must reach the new frame,
// and the "inner " and "outer " prefixes tell which catch ran.
std::string
dead_frame_is_dropped_on_enter ()
{
	std::string result = "nothing";
	STANDIN_TRY
	{
		if (_setjmp (abandon) == 0)
			enter_try_and_jump_out ();
		STANDIN_TRY
		{
			throw_at_depth (4, make ("NewFrame"));
		}
		STANDIN_CATCH (e)
		{
			result = std::string ("inner ") + name_of (e);
		}
		STANDIN_END_TRY
	}
	STANDIN_CATCH (e)
	{
		result = std::string ("outer ") + name_of (e);
	}
	STANDIN_END_TRY
	return result;
}

TEST (ObjcExceptions, Table)
{
	struct Case {
		const char *what;
		std::string (*run) ();
		const char *expected;
	} cases [] = {
		{ "catch in one frame", catch_in_one_frame, "One" },
		{ "catch across 10 frames", catch_across_ten_frames, "Deep" },
		{ "nested tries", nested_tries, "inner:Inner outer:Outer" },
		{ "rethrow", rethrow_reaches_the_outer_try, "Again" },
		{ "rethrow after an inner handler", rethrow_after_an_inner_handler, "First" },
		{ "barrier", barrier_sends_to_the_handler, "handler" },
		{ "barrier left", barrier_left_then_caught, "AfterBarrier" },
		{ "dead frame, throw", dead_frame_is_dropped_on_throw, "PastDead" },
		{ "dead frame, enter", dead_frame_is_dropped_on_enter, "inner NewFrame" },
	};
	// Takes the autoreleased objects that the cases create along the way.
	void *pool = objc_autoreleasePoolPush ();
	for (const Case &c : cases) {
		EXPECT_EQ (c.run (), c.expected) << c.what;
		// A frame left behind would point into the stack of a function that has returned, and the
		// next case would start on top of it.
		EXPECT_EQ (standin_frame_top (), nullptr) << c.what << ": the chain is empty again";
	}
	objc_autoreleasePoolPop (pool);
}

TEST (ObjcExceptions, ExceptionObject)
{
	void *pool = objc_autoreleasePoolPush ();
	id name = standin_string_from_utf8 ("Custom");
	id reason = standin_string_from_utf8 ("because");
	// objc_msgSend has to be called through a pointer of the method's exact type, so that the
	// three object arguments are passed as the method expects.
	id e = STANDIN_FN_CAST (id (*) (id, SEL, id, id, id), objc_msgSend) (
	        (id) objc_getClass ("NSException"), sel ("exceptionWithName:reason:userInfo:"), name, reason, nil);
	// Released before they are read back, so the checks below depend on the exception holding its
	// own references.
	objc_release (name);
	objc_release (reason);
	EXPECT_STREQ (standin_string_utf8 (send (e, "name")), "Custom");
	EXPECT_STREQ (standin_string_utf8 (send (e, "reason")), "because");
	EXPECT_EQ (send (e, "userInfo"), nil);
	id caught = nil;
	STANDIN_TRY
	{
		send (e, "raise");
	}
	STANDIN_CATCH (x)
	{
		caught = x;
	}
	STANDIN_END_TRY
	EXPECT_EQ (caught, e);
	objc_autoreleasePoolPop (pool);
}

// Writes to stderr because that is the output EXPECT_DEATH matches against its pattern.
void
returning_handler (id e)
{
	fprintf (stderr, "handler saw %s\n", standin_string_utf8 (send (e, "name")));
}

TEST (ObjcExceptionsDeathTest, ReturningHandlerAborts)
{
	// The statement runs in a child process, so the handler set there does not reach the other
	// tests. The pattern wants the handler's line first and the termination message after it, with
	// the format arguments filled in as "why 42".
	EXPECT_DEATH (
	        {
		        NSSetUncaughtExceptionHandler (returning_handler);
		        standin_raise ("Boom", "why %d", 42);
	        },
	        "handler saw Boom\n\\*\\*\\* Terminating app due to uncaught exception 'Boom', reason: 'why 42'");
	// The try sits between two barriers. The inner one is nearest to the throw and hides the try,
	// so the process must terminate. The leading ^ makes the message the first output, which rules
	// out an earlier "caught".
	EXPECT_DEATH (
	        {
		        NSSetUncaughtExceptionHandler (nullptr);
		        standin_frame barrier;
		        standin_barrier_enter (&barrier);
		        STANDIN_TRY
		        {
			        standin_frame inner;
			        standin_barrier_enter (&inner);
			        standin_raise ("Barred", "no way through");
		        }
		        STANDIN_CATCH (e)
		        {
			        fprintf (stderr, "caught\n");
		        }
		        STANDIN_END_TRY
	        },
	        "^\\*\\*\\* Terminating app due to uncaught exception 'Barred', reason: 'no way through'");
}

// ---- Blocks --------------------------------------------------------------------------------------

struct CountingBlock {
	// Has to be first, since the runtime takes the block's address both as a literal and as an
	// object.
	standin_block_literal header;
	int value;
	// Points to a counter in the test, so the stack literal and its heap copies all count in the
	// same place.
	int *copies;
	int *disposals;
};

// Sets value alone. The counter pointers in dst come from the runtime's plain copy of the block's
// bytes, and counting_dispose relies on them. Adding 1000 marks a copy that went through this
// helper: 7 becomes 1007.
void
counting_copy (void *dst, const void *src)
{
	const CountingBlock *s = (const CountingBlock *) src;
	CountingBlock *d = (CountingBlock *) dst;
	++*s->copies;
	d->value = s->value + 1000; // the helper sees the new copy
}

void
counting_dispose (const void *block)
{
	++*((const CountingBlock *) block)->disposals;
}

// The first argument is the block itself, through which the body reaches its captured value.
int
counting_invoke (void *block, int x)
{
	return ((CountingBlock *) block)->value + x;
}

// The size covers the whole struct, not just the header; with a smaller one the captured fields
// would be missing from the heap copy.
const standin_block_descriptor counting_descriptor = { 0, sizeof (CountingBlock), counting_copy,
	counting_dispose, "i8@?0i4" };

TEST (Blocks, StackBlockMovesToTheHeapOnce)
{
	int copies = 0, disposals = 0;
	CountingBlock stack;
	// A last argument of 0 makes a stack block, while GlobalBlocksStayPut passes 1 for a global
	// one. The captured fields are left for the caller to fill in.
	standin_block_init (&stack, (void *) counting_invoke, &counting_descriptor, 0);
	stack.value = 7;
	stack.copies = &copies;
	stack.disposals = &disposals;
	EXPECT_EQ (stack.header.flags & BLOCK_HAS_COPY_DISPOSE, BLOCK_HAS_COPY_DISPOSE);
	EXPECT_EQ (object_getClass ((id) &stack), &_NSConcreteStackBlock);
	EXPECT_EQ (standin_block_ref_count (&stack), 0);

	CountingBlock *heap = (CountingBlock *) _Block_copy (&stack);
	ASSERT_NE (heap, &stack);
	EXPECT_EQ (copies, 1);
	EXPECT_EQ (heap->value, 1007);
	EXPECT_EQ (object_getClass ((id) heap), &_NSConcreteMallocBlock);
	EXPECT_STREQ (class_getName (object_getClass ((id) heap)), "__NSMallocBlock__");
	EXPECT_EQ (standin_block_ref_count (heap), 1);
	// The heap copy holds 1007, so calling it with 5 gives 1012; the stack block would give 12.
	EXPECT_EQ (((int (*) (void *, int)) heap->header.invoke) (heap, 5), 1012);

	// A heap block is counted, not copied again.
	EXPECT_EQ (_Block_copy (heap), heap);
	EXPECT_EQ (send ((id) heap, "copy"), (id) heap);
	EXPECT_EQ (send ((id) heap, "retain"), (id) heap);
	EXPECT_EQ (copies, 1);
	// One from the first copy, then one each from _Block_copy, copy and retain. The three releases
	// that follow bring it back to 1 without a disposal.
	EXPECT_EQ (standin_block_ref_count (heap), 4);
	EXPECT_EQ (STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) ((id) heap, sel ("retainCount")), 4u);
	send ((id) heap, "release");
	_Block_release (heap);
	_Block_release (heap);
	EXPECT_EQ (disposals, 0);
	EXPECT_EQ (standin_block_ref_count (heap), 1);
	_Block_release (heap); // disposed and freed (AddressSanitizer sees any later use)
	EXPECT_EQ (disposals, 1);

	// Each copy of the stack literal is a heap block of its own.
	CountingBlock *a = (CountingBlock *) _Block_copy (&stack);
	CountingBlock *b = (CountingBlock *) _Block_copy (&stack);
	EXPECT_NE (a, b);
	// One copy from the first part and two from here. Releasing a then disposes of a alone and
	// leaves b's count at 1.
	EXPECT_EQ (copies, 3);
	_Block_release (a);
	EXPECT_EQ (disposals, 2);
	EXPECT_EQ (standin_block_ref_count (b), 1);
	_Block_release (b);
	EXPECT_EQ (disposals, 3);
}

// Without the copy/dispose flag the helpers are not called, whatever the descriptor holds.
TEST (Blocks, HelpersRunOnlyUnderTheirFlag)
{
	int copies = 0, disposals = 0;
	CountingBlock stack;
	standin_block_init (&stack, (void *) counting_invoke, &counting_descriptor, 0);
	// Cleared after the init call, which sets the flag for a descriptor with helpers.
	stack.header.flags &= ~BLOCK_HAS_COPY_DISPOSE;
	stack.value = 1;
	stack.copies = &copies;
	stack.disposals = &disposals;
	CountingBlock *heap = (CountingBlock *) _Block_copy (&stack);
	// The plain byte copy keeps 1; had the copy helper run, it would be 1001.
	EXPECT_EQ (heap->value, 1);
	_Block_release (heap);
	EXPECT_EQ (copies, 0);
	EXPECT_EQ (disposals, 0);
}

TEST (Blocks, GlobalBlocksStayPut)
{
	// Static, because a global block is used in place and copying it does not give it a longer
	// life.
	static int copies, disposals;
	static CountingBlock global;
	standin_block_init (&global, (void *) counting_invoke, &counting_descriptor, 1);
	global.copies = &copies;
	global.disposals = &disposals;
	EXPECT_EQ (_Block_copy (&global), &global);
	// Two releases against one copy: a counted block would be disposed of here.
	_Block_release (&global);
	_Block_release (&global);
	EXPECT_EQ (copies, 0);
	EXPECT_EQ (disposals, 0);
	EXPECT_EQ (object_getClass ((id) &global), &_NSConcreteGlobalBlock);
	EXPECT_EQ (STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) ((id) &global, sel ("retainCount")),
	        NSUIntegerMax);
	// Null is accepted by both calls, so callers need not test an optional block first.
	EXPECT_EQ (_Block_copy (nullptr), nullptr);
	_Block_release (nullptr);
}

TEST (Blocks, BlockClassesAreRealClasses)
{
	Class block = objc_getClass ("NSBlock");
	ASSERT_NE (block, Nil);
	// The classes are reached through their symbols here, so the test checks that the same objects
	// are also registered under their names and linked below NSBlock.
	for (Class c : { &_NSConcreteStackBlock, &_NSConcreteMallocBlock, &_NSConcreteGlobalBlock }) {
		EXPECT_EQ (objc_getClass (class_getName (c)), c);
		EXPECT_EQ (class_getSuperclass (c), block);
		EXPECT_TRUE (class_isMetaClass (object_getClass ((id) c)));
	}
	EXPECT_EQ (class_getSuperclass (block), objc_getClass ("NSObject"));
}

} // namespace
