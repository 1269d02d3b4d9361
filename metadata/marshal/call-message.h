/* The call messages of asynchronous delegate calls (BeginInvoke, a pool worker, EndInvoke). */
#ifndef ORVA_METADATA_CALL_MESSAGE_H
#define ORVA_METADATA_CALL_MESSAGE_H

#include "metadata/threads/threadpool.h"

/* Declares the steps that take one call from packed arguments, through invocation, to results
   copied back; out_args carries the by-reference results from orva_message_invoke to
   orva_method_return_message_restore. */
ORVAEG_BEGIN_DECLS

void orva_message_init (OrvaDomain *domain, OrvaObject *self, OrvaObject *method_object, OrvaArray *out_args);
/* cb and state are written only when both are non-null. */
OrvaMethodMessage *orva_method_call_message_new (OrvaMethod *method, gpointer *params, OrvaMethod *invoke,
        OrvaDelegate **cb, OrvaObject **state);
OrvaObject *orva_message_invoke (OrvaObject *target, OrvaMethodMessage *msg, OrvaObject **exc, OrvaArray **out_args);
void orva_method_return_message_restore (OrvaMethod *method, gpointer *params, OrvaArray *out_args);

ORVAEG_END_DECLS

#endif
