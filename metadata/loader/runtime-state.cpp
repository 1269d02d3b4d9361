/* Runtime-wide state kept below the loader (runtime-state.h). */
#include "metadata/loader/runtime-state.h"

// Keeps two process-wide integers behind C functions. The shutdown flag is stored with release and
// loaded with acquire order, so a thread that sees it set also sees what the setter wrote before.
static gint32 shutting_down;
static gint32 unhandled_policy = 1;

extern "C" void
orva_runtime_state_set_shutting_down (void)
{
	__atomic_store_n (&shutting_down, 1, __ATOMIC_RELEASE);
}

extern "C" gboolean
orva_runtime_state_is_shutting_down (void)
{
	return __atomic_load_n (&shutting_down, __ATOMIC_ACQUIRE) != 0;
}

extern "C" void
orva_runtime_state_set_unhandled_policy (int policy)
{
	unhandled_policy = policy;
}

extern "C" int
orva_runtime_state_get_unhandled_policy (void)
{
	return unhandled_policy;
}
