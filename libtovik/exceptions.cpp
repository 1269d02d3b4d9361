// exceptions.cpp: managed exceptions raised for native callers, NSExceptions turned into managed
// ones, and the report of a managed exception that nothing caught.
#include "exceptions.h"

#include <stdlib.h>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "mini/driver/jit-startup.h"
#include "peers.h"
#include "platform/foundation/foundation.h"
#include "startup.h"

namespace {

// Turns native errors into managed exceptions: a message text becomes a System.Exception, and an
// NSException is handed to the binding's constructor method and the result raised. The routes for
// an NSException meet in tovik_throw_tovik_exception, which needs the method that tovik_init looks
// up. In the other case, a managed exception that nothing caught is logged, shown to one optional
// hook and ends the process.
TovikUnhandledExceptionFunc unhandled_exception_func;

id
send (id self, const char *sel)
{
	return STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (self, sel_registerName (sel));
}

} // namespace

extern "C" {
OrvaException *
tovik_create_exception (const char *message)
{
	return orva_exception_from_name_msg (orva_get_corlib (), "System", "Exception", message);
}

void
tovik_throw_exception (const char *message)
{
	orva_raise_exception (tovik_create_exception (message));
}

void
tovik_throw_tovik_exception (id ns_exception)
{
	// An IntPtr parameter is a value type and is passed by address, so the array holds the address
	// of the pointer, not the pointer.
	void *args [] = { &ns_exception };
	// Exceptions of the constructor itself propagate from here.
	OrvaObject *exc = orva_runtime_invoke (tovik_tovik_exception_intptr_ctor, NULL, args, NULL);
	orva_raise_exception ((OrvaException *) exc);
}

void
qelvan_throw_ns_exception (id ns_exception)
{
	tovik_throw_tovik_exception (ns_exception);
}

void
tovik_exception_handler (id ns_exception)
{
	if (tovik_log_level > 2)
		NSLog (STANDIN_STR ("Tovik: Received unhandled ObjectiveC exception: %@ %@"), send (ns_exception, "name"),
		        send (ns_exception, "reason"));
	// The exception may come from a thread that never ran managed code.
	if (orva_domain_get () == NULL)
		orva_jit_thread_attach (NULL);
	tovik_throw_tovik_exception (ns_exception);
}

void
tovik_install_unhandled_exception_hook (TovikUnhandledExceptionFunc hook)
{
	// There is one slot: a later hook replaces the earlier one, and NULL turns the call off.
	unhandled_exception_func = hook;
}

void
tovik_unhandled_exception_handler (OrvaObject *exc, void *user_data)
{
	(void) user_data;
	OrvaClass *klass = orva_object_get_class (exc);
	char *type_name = orvaeg_g_strdup_printf ("%s.%s", orva_class_get_namespace (klass), orva_class_get_name (klass));
	char *trace = fetch_virt_property (exc, "get_StackTrace");
	char *message = fetch_virt_property (exc, "get_Message");
	// Logged before the hook runs, so the report is out even if the hook never returns. The
	// strings are freed right after the hook, which must copy what it wants to keep.
	NSLog (STANDIN_STR ("Unhandled managed exception: %s (%s)\n%s"), message, type_name, trace);
	if (unhandled_exception_func != NULL)
		unhandled_exception_func (exc, type_name, message, trace);
	orvaeg_g_free (trace);
	orvaeg_g_free (message);
	orvaeg_g_free (type_name);
	abort ();
}
}
