// kit.cpp: what the runtime-services apps need of native code, exported for their
// DllImport("__Internal") calls; its main hands over to the launcher's.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libtovik/exceptions.h"
#include "platform/foundation/foundation.h"
#include "platform/objc/exception.h"

int tovik_launcher_main (int argc, char **argv);

namespace {

void
print_hook (OrvaObject *, const char *type_name, const char *message, const char *trace)
{
	printf ("type=%s\nmessage=%s\ntrace=%s\n", type_name ? type_name : "(null)", message ? message : "(null)",
	        trace ? trace : "(null)");
	fflush (stdout);
}

void *
throwing_thread (void *reason)
{
	// This thread never ran managed code.
	objc_exception_throw (standin_exception_create ("NSGenericException", (const char *) reason));
}

void *
calling_thread (void *fn)
{
	((void (*) (void)) fn) ();
	return NULL;
}

} // namespace

extern "C" {
void
rt_install_print_hook (void)
{
	tovik_install_unhandled_exception_hook (print_hook);
}

void
rt_throw_on_native_thread (const char *reason)
{
	static char copy [256];
	snprintf (copy, sizeof (copy), "%s", reason);
	pthread_t t;
	pthread_create (&t, NULL, throwing_thread, copy);
	pthread_join (t, NULL);
}

// Runs a managed callback on a thread that native code started: the runtime attaches it.
void
rt_call_on_native_thread (void (*fn) (void))
{
	pthread_t t;
	pthread_create (&t, NULL, calling_thread, (void *) fn);
	pthread_join (t, NULL);
}
}

int
main (int argc, char **argv)
{
	return tovik_launcher_main (argc, argv);
}
