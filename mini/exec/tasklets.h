/*
 * tasklets.h: continuations, the saved stack slices that managed micro-thread libraries switch
 * between (Orva.Tasklets.Continuation), and the back end's stub that jumps back into one.
 */
#ifndef ORVA_MINI_TASKLETS_H
#define ORVA_MINI_TASKLETS_H

#include "mini/driver/jit-startup.h"
#include "utils/thread-registry.h"

typedef struct _OrvaException OrvaException;

ORVAEG_BEGIN_DECLS

/* Nine words; the back end's restore stub addresses the fields by offset. */
typedef struct {
	OrvaLMF *lmf; /* the thread's innermost LMF at the last store */
	gpointer top_sp; /* upper end of the slice: just above the frame of Mark's caller */
	OrvaNativeThreadId thread_id; /* the marking thread */
	OrvaDomain *domain; /* current domain when marked; NULL: not marked */
	gpointer return_ip; /* resume address: the return address of the last store call */
	gpointer return_sp; /* lower end of the slice: the last store call's frame; NULL: never stored */
	gint32 stack_alloc_size; /* capacity of saved_stack in bytes */
	gint32 stack_used_size; /* bytes of saved_stack in use */
	gpointer saved_stack; /* collector block holding [return_sp, top_sp) */
} OrvaContinuation;

#if defined(__cplusplus) && defined(__i386__)
static_assert (sizeof (OrvaContinuation) == 36 && offsetof (OrvaContinuation, return_ip) == 16 &&
                offsetof (OrvaContinuation, return_sp) == 20 && offsetof (OrvaContinuation, stack_used_size) == 28 &&
                offsetof (OrvaContinuation, saved_stack) == 32,
        "OrvaContinuation layout");
#endif

/* restore (continuation, state, LMF slot address): copies the slice back and resumes after the
 * store call with state as its result; never returns. */
typedef void (*OrvaTaskletsRestore) (OrvaContinuation *cont, int state, OrvaLMF **lmf_addr);

void orva_tasklets_init (void);
void orva_tasklets_cleanup (void);
OrvaTaskletsRestore orva_tasklets_arch_restore (void);

/* The internal calls of Orva.Tasklets.Continuation. */
OrvaContinuation *continuation_alloc (void);
void continuation_free (OrvaContinuation *cont);
OrvaException *continuation_mark_frame (OrvaContinuation *cont);
gint32 continuation_store (OrvaContinuation *cont, gint32 state, OrvaException **e);
OrvaException *continuation_restore (OrvaContinuation *cont, gint32 state);

ORVAEG_END_DECLS

#endif
