// A process for the exception reports that end it: starts the runtime as the launcher does
// (the unhandled-exception hook, the uncaught NSException handler, a stand-in for the binding's
// TovikException.Construct) and runs the fixture program with the scenario word it was given.
//   exception_probe <fixture.exe> <scenario> [hook]
// With "hook", a hook is installed that prints the three texts it gets to standard output.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libtovik/exceptions.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "mini/exec/trampolines.h"
#include "platform/foundation/foundation.h"
#include "platform/objc/exception.h"

extern "C" char *
probe_exception_reason (id exception)
{
	id reason = STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (exception, sel_registerName ("reason"));
	return strdup (standin_string_utf8 (reason));
}

namespace {

void *
native_thread (void *)
{
	// Never ran managed code: the uncaught handler attaches it before raising.
	objc_exception_throw (standin_exception_create ("NSGenericException", "thrown far from managed code"));
}

void
print_hook (OrvaObject *, const char *type_name, const char *message, const char *trace)
{
	printf ("type=%s\nmessage=%s\ntrace=%s\n", type_name ? type_name : "(null)", message ? message : "(null)",
	        trace ? trace : "(null)");
	fflush (stdout);
}

} // namespace

extern "C" void
probe_throw_on_native_thread (void)
{
	pthread_t t;
	pthread_create (&t, NULL, native_thread, NULL);
	pthread_join (t, NULL);
}

int
main (int argc, char **argv)
{
	if (argc < 3)
		return 2;
	if (argc > 3 && strcmp (argv [3], "hook") == 0)
		tovik_install_unhandled_exception_hook (print_hook);
	orva_install_unhandled_exception_hook (tovik_unhandled_exception_handler, NULL);
	OrvaDomain *domain = orva_jit_init_version ("Tovik", "v2.0.50727");
	NSSetUncaughtExceptionHandler (tovik_exception_handler);
	OrvaAssembly *assembly = orva_domain_assembly_open (domain, argv [1]);
	if (!assembly)
		return 3;
	OrvaClass *calls = orva_class_from_name (orva_assembly_get_image (assembly), "TovikFixture", "Calls");
	tovik_tovik_exception_intptr_ctor = orva_class_get_method_from_name (calls, "Construct", -1);
	char *args [] = { argv [0], argv [2], NULL };
	orva_jit_exec (domain, assembly, 2, args);
	return 0;
}
