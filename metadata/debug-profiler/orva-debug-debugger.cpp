/* The debugger lock that guards the debug-information registry and the symbol-file reader, the
 * debugger-attached flag an embedder may set, and method breakpoints for an outside debugger. */
#include "metadata/debug-profiler/orva-debug.h"

#include "utils/critical-sections.h"

namespace {

WapiCriticalSection debugger_lock_mutex;
gboolean initialized;
gboolean is_attached;
OrvaegPtrArray *method_breakpoints;

} // namespace

extern "C" void
orva_debugger_initialize (void)
{
	if (initialized)
		return;
	InitializeCriticalSection (&debugger_lock_mutex);
	initialized = TRUE;
}

extern "C" void
orva_debugger_lock (void)
{
	orvaeg_assert (initialized);
	EnterCriticalSection (&debugger_lock_mutex);
}

extern "C" void
orva_debugger_unlock (void)
{
	orvaeg_assert (initialized);
	LeaveCriticalSection (&debugger_lock_mutex);
}

extern "C" void
orva_set_is_debugger_attached (gboolean attached)
{
	is_attached = attached;
}

extern "C" gboolean
orva_is_debugger_attached (void)
{
	return is_attached;
}

extern "C" OrvaDebugRecordList *
orva_debugger_insert_method_breakpoint (OrvaMethod *method, guint64 index)
{
	OrvaDebuggerMethodBreakpoint *bp = (OrvaDebuggerMethodBreakpoint *) orvaeg_malloc0 (sizeof (OrvaDebuggerMethodBreakpoint));
	bp->index = (guint32) index;
	bp->method = method;
	bp->address_list = orva_debug_lookup_method_addresses (method);
	if (!method_breakpoints)
		method_breakpoints = orvaeg_g_ptr_array_new ();
	orvaeg_g_ptr_array_add (method_breakpoints, bp);
	return bp->address_list;
}

extern "C" int
orva_debugger_remove_method_breakpoint (guint64 index)
{
	if (!method_breakpoints)
		return 0;
	for (guint i = 0; i < method_breakpoints->len; i++) {
		OrvaDebuggerMethodBreakpoint *bp = (OrvaDebuggerMethodBreakpoint *) orvaeg_g_ptr_array_index (method_breakpoints, i);
		/* The stored index has 32 bits: an argument with high bits set matches none. */
		if ((guint64) bp->index == index) {
			orvaeg_g_ptr_array_remove_index (method_breakpoints, i);
			orvaeg_g_free (bp->address_list);
			orvaeg_g_free (bp);
			return 1;
		}
	}
	return 0;
}
