// Objective-C exceptions without C++ exceptions: a per-thread chain of setjmp frames.
//
// Two kinds of frame share the chain. Try frames come from the STANDIN_TRY macros; a throw
// longjmps to the nearest one. Barrier frames are pushed by code that enters managed code: a throw
// never crosses one (a longjmp over JIT frames would leave the runtime's own frame chain pointing
// into dead stack). When the nearest frame is a barrier, or the chain is empty, the throw calls
// the uncaught-exception handler instead; if that handler returns, the process logs and aborts.
//
// Frames live on the stack of the function that pushes them; the chain itself is a per-thread
// list of their addresses. A frame whose address is below the current stack pointer belongs to a
// function that has gone (left by a longjmp of someone else, for example a managed unwind):
// entering a frame and every throw first drop such frames, without reading them.
//
//     STANDIN_TRY {
//         ... code that may raise ...
//     } STANDIN_CATCH(e) {
//         ... e is the exception; objc_exception_rethrow() passes it on ...
//     } STANDIN_END_TRY
//
// Leave a try block only by falling off its end or by a throw: a return, break or goto out of it
// leaves the frame in the chain.
#ifndef ORVA_PLATFORM_OBJC_EXCEPTION_H
#define ORVA_PLATFORM_OBJC_EXCEPTION_H

#include <setjmp.h>

#include "objc/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
	STANDIN_FRAME_TRY = 1,
	STANDIN_FRAME_BARRIER = 2
};

typedef struct standin_frame {
	int kind;
	jmp_buf env;
	id exception; // the caught exception, set when a throw lands here
	id outer_current; // the exception being handled when this catch began (for rethrow)
} standin_frame;

// Try frames (used by the macros).
void standin_try_enter (standin_frame *f);
void standin_try_leave (standin_frame *f);
id standin_catch_enter (standin_frame *f);
void standin_catch_leave (standin_frame *f);

// Barrier frames. leave pops the barrier and whatever was left above it.
void standin_barrier_enter (standin_frame *f);
void standin_barrier_leave (standin_frame *f);

// The innermost frame of the calling thread's chain (for tests and for the managed unwinder).
standin_frame *standin_frame_top (void);

// Drops the calling thread's frames below stack_position: their functions were left by an unwind
// that is not a throw of this chain (a managed exception caught in a frame above them).
void standin_drop_frames_below (const void *stack_position);

#define STANDIN_TRY \
	{ \
		standin_frame standin_try_frame_; \
		standin_try_enter (&standin_try_frame_); \
		if (_setjmp (standin_try_frame_.env) == 0) {

#define STANDIN_CATCH(e) \
	standin_try_leave (&standin_try_frame_); \
	} \
	else \
	{ \
		id e = standin_catch_enter (&standin_try_frame_); \
		(void) e;

#define STANDIN_END_TRY \
	standin_catch_leave (&standin_try_frame_); \
	} \
	}

// Raising. objc_exception_throw does not return; objc_exception_rethrow raises again the exception
// of the innermost catch block that is running.
__attribute__ ((noreturn)) void objc_exception_throw (id exception);
__attribute__ ((noreturn)) void objc_exception_rethrow (void);

typedef void NSUncaughtExceptionHandler (id exception);
void NSSetUncaughtExceptionHandler (NSUncaughtExceptionHandler *handler);
NSUncaughtExceptionHandler *NSGetUncaughtExceptionHandler (void);

// NSException: +exceptionWithName:reason:userInfo: (autoreleased), -initWithName:reason:userInfo:,
// -name, -reason, -userInfo (the objects given, retained), -raise. Names and reasons are string
// objects (standin_string_from_utf8 until Foundation's strings).
extern id NSInvalidArgumentException;
extern id NSInternalInconsistencyException;
extern id NSGenericException;

// A new NSException from UTF-8 texts, autoreleased when a pool is in place (else owned by nobody
// and kept), and raising it.
id standin_exception_create (const char *name, const char *reason);
__attribute__ ((noreturn)) void standin_raise (const char *name, const char *reason_format, ...)
        __attribute__ ((format (printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
