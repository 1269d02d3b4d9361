// kit.cpp: the test launcher's additions. Its main applies test settings from the environment
// before the launcher's own main runs; the exported functions are what test apps need of native
// code (called through DllImport("__Internal")).
//   TOVIK_TEST_DEBUG_MODE=0   tovik_debug_mode = 0
//   TOVIK_TEST_CLASSMAP=1     a class map of 3 entries is installed before start-up
//   TOVIK_TEST_WATCH_START=1  TVSupport's start writes "start" to standard output
//   TOVIK_TEST_LOG_LEVEL=N    tovik_log_level = N (nothing in the launcher sets it)
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libtovik/bridge-init.h"
#include "libtovik/exceptions.h"
#include "libtovik/platform-helpers.h"
#include "libtovik/startup.h"
#include "metadata/gc/gc-services.h"
#include "platform/foundation/foundation.h"
#include "platform/objc/exception.h"

int tovik_launcher_main (int argc, char **argv);

static int32_t kit_class_map [3] = { 11, 22, 33 };

static void
say (const char *text)
{
	if (write (1, text, strlen (text)) < 0)
		abort ();
}

static id
kit_start (id self, SEL cmd)
{
	(void) cmd;
	say ("start\n");
	return self;
}

static bool
setting (const char *name, const char *value)
{
	const char *v = getenv (name);
	return v && !strcmp (v, value);
}

// Prints the three texts an unhandled-exception hook receives.
static void
print_hook (OrvaObject *, const char *type_name, const char *message, const char *trace)
{
	printf ("type=%s\nmessage=%s\ntrace=%s\n", type_name ? type_name : "(null)", message ? message : "(null)",
	        trace ? trace : "(null)");
	fflush (stdout);
}

static void *
throwing_thread (void *reason)
{
	// This thread never ran managed code.
	objc_exception_throw (standin_exception_create ("NSGenericException", (const char *) reason));
}

static void *
calling_thread (void *fn)
{
	((void (*) (void)) fn) ();
	return NULL;
}

extern "C" {
// The IDE port the option words stored, or -999 while no IDE link is linked in.
int32_t
kit_halvorn_port (void)
{
	int32_t *port = (int32_t *) dlsym (RTLD_DEFAULT, "halvorn_port");
	return port ? *port : -999;
}

void
kit_run_loop (double seconds)
{
	CFRunLoopRunInMode (kCFRunLoopDefaultMode, seconds, false);
}

// 1 when the program exports a function of that name.
int32_t
kit_has_entry (const char *name)
{
	return dlsym (RTLD_DEFAULT, name) != nullptr;
}

// Full collections so far (the pump's, with debug tracking on).
int32_t
kit_collection_count (void)
{
	return orva_gc_collection_count (orva_gc_max_generation ());
}

// The address of the class map the kit installs, for comparison with the record's.
int32_t
kit_class_map_address (void)
{
	return (int32_t) (intptr_t) kit_class_map;
}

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
	if (setting ("TOVIK_TEST_DEBUG_MODE", "0"))
		tovik_debug_mode = 0;
	const char *log_level = getenv ("TOVIK_TEST_LOG_LEVEL");
	if (log_level)
		tovik_log_level = atoi (log_level);
	if (setting ("TOVIK_TEST_CLASSMAP", "1"))
		tovik_setup_classmap (kit_class_map, 3);
	if (setting ("TOVIK_TEST_WATCH_START", "1")) {
		Class support = tovik_support_class ();
		SEL start = sel_registerName ("start");
		if (!class_addMethod (support, start, (IMP) kit_start, "v8@0:4"))
			class_replaceMethod (support, start, (IMP) kit_start, "v8@0:4");
	}
	return tovik_launcher_main (argc, argv);
}
