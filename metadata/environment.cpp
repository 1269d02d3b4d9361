/*
 * environment.cpp: the native side of System.Environment that the main road needs: the process
 * exit code (read by the runtime's shutdown paths), Exit and the new-line string.
 */
#include <stdlib.h>

#include "metadata/icall-services.h"
#include "metadata/icall.h"
#include "metadata/type-services.h"

static volatile gint32 exitcode;

extern "C" {

gint32
orva_environment_exitcode_get (void)
{
	return exitcode;
}

void
orva_environment_exitcode_set (gint32 value)
{
	exitcode = value;
}

void
ves_icall_System_Environment_Exit (gint32 result)
{
	orva_environment_exitcode_set (result);
	/* Another thread already shutting down the runtime finishes the process; this one leaves. */
	if (!orva_runtime_try_shutdown ())
		orva_thread_exit ();
	orva_thread_suspend_all_other_threads ();
	orva_runtime_quit ();
	exit (result);
}

OrvaString *
ves_icall_System_Environment_get_NewLine (void)
{
	return orva_string_new (orva_domain_get (), "\n");
}

} // extern "C"
