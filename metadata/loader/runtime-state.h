/* Runtime-wide state that the loader reads or sets while the runtime owns its meaning: whether the
 * runtime shuts down (the image close checks it) and the unhandled-exception policy (the
 * configuration reader sets it, possibly before the runtime starts). The runtime's own functions
 * (orva_runtime_is_shutting_down, orva_runtime_unhandled_exception_policy_*) read and set it here. */
#ifndef ORVA_METADATA_LOADER_RUNTIME_STATE_H
#define ORVA_METADATA_LOADER_RUNTIME_STATE_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

/* Set once when shutdown starts; never cleared. */
void orva_runtime_state_set_shutting_down (void);
gboolean orva_runtime_state_is_shutting_down (void);

/* 1 (the default): an unhandled exception on any thread ends the process; 0: only on the main
 * thread (the legacy policy). */
void orva_runtime_state_set_unhandled_policy (int policy);
int orva_runtime_state_get_unhandled_policy (void);

ORVAEG_END_DECLS

#endif
