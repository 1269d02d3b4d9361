// The per-thread frame chain, throwing, the uncaught-exception handler and NSException.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "objc/exception.h"
#include "objc/internal.h"

// Raises and catches Objective-C exceptions by jumping between setjmp frames, and defines the
// NSException class that carries a name, a reason and user info. Entering a try block or a barrier
// pushes a frame on the thread's chain; a throw looks at the top frame alone and either jumps to
// it or ends the process through uncaught. Each frame saves `current` on entry, and leaving a
// catch or barrier puts it back, so nested handlers rethrow the right exception.
// standin_exception_setup must have run before the names, selectors and class are used.
id NSInvalidArgumentException;
id NSInternalInconsistencyException;
id NSGenericException;

namespace {

// The calling thread's chain, innermost last. The chain is kept apart from the frames: a dead
// frame's memory may already belong to newer calls, so it is never read to be dropped.
__thread standin_frame **chain;
// depth counts the entries in use, capacity those allocated. Being per thread, the chain needs no
// lock.
__thread unsigned depth, capacity;
// The exception of the innermost catch block that is running (what rethrow raises).
__thread id current;

std::atomic<NSUncaughtExceptionHandler *> uncaught_handler;

Class exception_class;
SEL s_name, s_reason;

// Frames below `limit`, the caller's own stack position, belong to functions that have returned
// or were jumped over. (Not the new frame's address: two frames of one function lie in any order.)
inline void
drop_dead_frames (const void *limit)
{
	// The stack grows downwards, so lower addresses are the dead ones. With a limit of 0x2000, a
	// chain of 0x3000, 0x2800, 0x1f00 loses its last entry, and the scan stops at 0x2800.
	while (depth && (const void *) chain [depth - 1] < limit)
		depth--;
}

void
push_frame (standin_frame *f)
{
	if (depth == capacity) {
		capacity = capacity ? capacity * 2 : 32;
		chain = (standin_frame **) realloc (chain, capacity * sizeof (standin_frame *));
		if (!chain) {
			fprintf (stderr, "*** out of memory for the exception frame chain\n");
			abort ();
		}
	}
	chain [depth++] = f;
}

// Pops f and whatever was left above it; a frame that is not in the chain changes nothing.
void
pop_frame (standin_frame *f)
{
	// With frames A, B, C in the chain, popping B finds it at i = 2 and sets depth to 1, which
	// leaves A.
	for (unsigned i = depth; i > 0; i--) {
		if (chain [i - 1] == f) {
			depth = i - 1;
			return;
		}
	}
}

const char *
text_or (id str, const char *fallback)
{
	const char *s = standin_string_utf8 (str);
	return s ? s : fallback;
}

[[noreturn]] void
uncaught (id exception)
{
	NSUncaughtExceptionHandler *h = uncaught_handler.load (std::memory_order_acquire);
	if (h)
		h (exception);
	const char *name = "<not an NSException>", *reason = "";
	// Any object can be thrown, so its class is asked first; nil or an object without `reason`
	// keeps the placeholder text.
	if (exception && class_respondsToSelector (object_getClass (exception), s_reason)) {
		name = text_or (STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (exception, s_name), "(null)");
		reason = text_or (STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (exception, s_reason), "(null)");
	}
	fprintf (stderr, "*** Terminating app due to uncaught exception '%s', reason: '%s'\n", name,
	        reason);
	abort ();
}

// ---- NSException ---------------------------------------------------------------------------------

struct ExceptionObject {
	// isa comes first because the runtime reads an object's class at its address. The three ids
	// below are references this object owns, taken in exception_init and given up in
	// exception_dealloc.
	Class isa;
	id name;
	id reason;
	id userInfo;
};

id
exception_init (id self, SEL, id name, id reason, id userInfo)
{
	ExceptionObject *e = (ExceptionObject *) self;
	e->name = objc_retain (name);
	e->reason = objc_retain (reason);
	e->userInfo = objc_retain (userInfo);
	return self;
}

id
exception_class_create (id self, SEL, id name, id reason, id userInfo)
{
	// In a class method self is the class, so a subclass gets instances of its own kind.
	id e = class_createInstance ((Class) self, 0);
	exception_init (e, nullptr, name, reason, userInfo);
	return objc_autorelease (e);
}

id
exception_name (id self, SEL)
{
	return ((ExceptionObject *) self)->name;
}

id
exception_reason (id self, SEL)
{
	return ((ExceptionObject *) self)->reason;
}

id
exception_userInfo (id self, SEL)
{
	return ((ExceptionObject *) self)->userInfo;
}

void
exception_raise (id self, SEL)
{
	objc_exception_throw (self);
}

void
exception_dealloc (id self, SEL)
{
	ExceptionObject *e = (ExceptionObject *) self;
	// The fields go first, as object_dispose may free the memory that holds them.
	objc_release (e->name);
	objc_release (e->reason);
	objc_release (e->userInfo);
	object_dispose (self);
}

id
make_exception (id name, const char *reason)
{
	standin_runtime_ensure ();
	id r = standin_string_from_utf8 (reason);
	id e = class_createInstance (exception_class, 0);
	exception_init (e, nullptr, name, r, nil);
	// exception_init took its own reference to the reason, so the one from creating the string is
	// given up.
	objc_release (r);
	// Without a pool nobody owns it: it is kept, silently.
	if (standin_autorelease_pool_depth () > 0)
		objc_autorelease (e);
	return e;
}

id
known_name (const char *name)
{
	// A known name yields the exported object itself, so the name of an exception made from this
	// text equals the constant by pointer.
	if (strcmp (name, "NSInvalidArgumentException") == 0)
		return NSInvalidArgumentException;
	if (strcmp (name, "NSInternalInconsistencyException") == 0)
		return NSInternalInconsistencyException;
	if (strcmp (name, "NSGenericException") == 0)
		return NSGenericException;
	return nil;
}

} // namespace

void
standin_exception_setup (void)
{
	s_name = sel_registerName ("name");
	s_reason = sel_registerName ("reason");
	// Making strings needs string_class, so standin_nsobject_setup has to come before this. The
	// creation reference is kept, and the names live on with the process.
	NSInvalidArgumentException = standin_string_from_utf8 ("NSInvalidArgumentException");
	NSInternalInconsistencyException = standin_string_from_utf8 ("NSInternalInconsistencyException");
	NSGenericException = standin_string_from_utf8 ("NSGenericException");
	static const standin_method_def methods [] = {
		{ "initWithName:reason:userInfo:", STANDIN_FN_CAST (IMP, exception_init), "@20@0:4@8@12@16" },
		{ "name", STANDIN_FN_CAST (IMP, exception_name), "@8@0:4" },
		{ "reason", STANDIN_FN_CAST (IMP, exception_reason), "@8@0:4" },
		{ "userInfo", STANDIN_FN_CAST (IMP, exception_userInfo), "@8@0:4" },
		{ "raise", STANDIN_FN_CAST (IMP, exception_raise), "v8@0:4" },
		{ "dealloc", STANDIN_FN_CAST (IMP, exception_dealloc), "v8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	static const standin_method_def class_methods [] = {
		{ "exceptionWithName:reason:userInfo:", STANDIN_FN_CAST (IMP, exception_class_create), "@20@0:4@8@12@16" },
		{ nullptr, nullptr, nullptr },
	};
	exception_class = standin_class_define ("NSException", standin_NSObject, sizeof (ExceptionObject),
	        methods, class_methods);
}

extern "C" {

void
standin_try_enter (standin_frame *f)
{
	// This function's own frame address lies below the frames of its callers, so the drop spares
	// whatever is still active.
	drop_dead_frames (__builtin_frame_address (0));
	f->kind = STANDIN_FRAME_TRY;
	f->exception = nil;
	f->outer_current = current;
	push_frame (f);
}

void
standin_try_leave (standin_frame *f)
{
	// Reached when the body ended without a throw; a throw takes the frame off the chain itself.
	pop_frame (f);
}

id
standin_catch_enter (standin_frame *f)
{
	current = f->exception;
	return f->exception;
}

void
standin_catch_leave (standin_frame *f)
{
	// If a catch for A contains a try that catches B, current goes from A to B and returns to A
	// here.
	current = f->outer_current;
}

void
standin_barrier_enter (standin_frame *f)
{
	drop_dead_frames (__builtin_frame_address (0));
	f->kind = STANDIN_FRAME_BARRIER;
	f->exception = nil;
	f->outer_current = current;
	push_frame (f);
}

void
standin_barrier_leave (standin_frame *f)
{
	pop_frame (f);
	// A catch block inside the barrier may have been jumped over without reaching
	// standin_catch_leave, so current is put back here too.
	current = f->outer_current;
}

standin_frame *
standin_frame_top (void)
{
	return depth ? chain [depth - 1] : nullptr;
}

void
standin_drop_frames_below (const void *stack_position)
{
	drop_dead_frames (stack_position);
}

void
objc_exception_throw (id exception)
{
	drop_dead_frames (__builtin_frame_address (0));
	standin_frame *f = depth ? chain [depth - 1] : nullptr;
	// A barrier on top ends the search even when a try frame lies further out.
	if (!f || f->kind != STANDIN_FRAME_TRY)
		uncaught (exception);
	// The frame goes before the jump, so a throw inside its catch block reaches the next frame out
	// instead of this one again.
	depth--;
	f->exception = exception;
	// The value 1 makes _setjmp return nonzero, which selects the branch that STANDIN_CATCH opens.
	_longjmp (f->env, 1);
}

void
objc_exception_rethrow (void)
{
	if (!current) {
		fprintf (stderr, "*** objc_exception_rethrow: no exception is being handled\n");
		abort ();
	}
	// The handler being left never reaches its standin_catch_leave; the frame that catches next
	// restores current from its own saved value.
	objc_exception_throw (current);
}

void
NSSetUncaughtExceptionHandler (NSUncaughtExceptionHandler *handler)
{
	uncaught_handler.store (handler, std::memory_order_release);
}

NSUncaughtExceptionHandler *
NSGetUncaughtExceptionHandler (void)
{
	return uncaught_handler.load (std::memory_order_acquire);
}

id
standin_exception_create (const char *name, const char *reason)
{
	standin_runtime_ensure ();
	id n = known_name (name);
	// A known name is borrowed and must not be released, while a fresh string below is released
	// once the exception holds it.
	if (n)
		return make_exception (n, reason);
	n = standin_string_from_utf8 (name);
	id e = make_exception (n, reason);
	objc_release (n);
	return e;
}

void
standin_raise (const char *name, const char *reason_format, ...)
{
	va_list ap;
	va_start (ap, reason_format);
	char *reason = nullptr;
	// The pointer is undefined after a failure, so it is cleared to keep the free below valid; the
	// bare format then serves as the reason.
	if (vasprintf (&reason, reason_format, ap) < 0)
		reason = nullptr;
	va_end (ap);
	id e = standin_exception_create (name, reason ? reason : reason_format);
	// Freed before the throw, which never comes back here. The exception's string has its own copy
	// of the text.
	free (reason);
	objc_exception_throw (e);
}

} // extern "C"
