/* The wrappers that lower floors ask the marshalling layer for, whose records are the
 * marshalling layer's: its start-up installs this hook record. Before that, and in programs
 * without it, no wrapper exists, so each caller has its own answer for the unset slot (below). */
#ifndef ORVA_METADATA_TYPES_MARSHAL_HOOKS_H
#define ORVA_METADATA_TYPES_MARSHAL_HOOKS_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaArray OrvaArray;
typedef struct _OrvaMethodMessage OrvaMethodMessage;

typedef struct {
	/* The method a managed-to-native or managed-to-managed wrapper wraps, or NULL. */
	OrvaMethod *(*method_from_wrapper) (OrvaMethod *wrapper);
	/* The wrapper that native code calls to run a managed method. */
	OrvaMethod *(*get_thunk_invoke_wrapper) (OrvaMethod *method);
	/* Frees the native thunk of a collected delegate. */
	void (*delegate_free_ftnptr) (OrvaObject *delegate);
	/* Runs an asynchronous call's message on its target. */
	OrvaObject *(*message_invoke) (OrvaObject *target, OrvaMethodMessage *msg, OrvaObject **exc,
	        OrvaArray **out_args);
} OrvaMarshalHooks;

/* Copies the record; unset slots are NULL. */
void orva_install_marshal_hooks (const OrvaMarshalHooks *hooks);

/* The copy the callers read, zero until installed. */
extern OrvaMarshalHooks orva_marshal_hooks;

/* The method behind a wrapper; NULL before the record is installed, as for a wrapper that wraps
 * nothing (no wrapper can exist then). */
OrvaMethod *orva_marshal_hooked_method_from_wrapper (OrvaMethod *wrapper);

ORVAEG_END_DECLS

#endif
