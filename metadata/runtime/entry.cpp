/*
 * entry.cpp: runs an assembly's Main with the process arguments, keeps those arguments for
 * Environment.GetCommandLineArgs, and decides what happens to an exception nothing caught.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/runtime/entry.h"
#include "metadata/runtime/main-args.h"

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/icall.h"
#include "metadata/loader/image.h"
#include "metadata/loader/runtime-state.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "orvaeg/orvaeg.h"
#include "orvaeg/orvaeg-string.h"
#include "utils/orva-encodings.h"
#include "metadata/runtime/appdomain.h"

// Carries a process from its argument vector into the managed entry point and deals with
// exceptions that escape managed code. Control goes from orva_runtime_run_main, which converts the
// arguments and builds the managed array, to orva_runtime_exec_main, which completes the domain's
// setup, chooses the apartment state, invokes the method and turns the outcome into an exit code.
// The exception half reads the UnhandledException delegates of the root and current domains, then
// either prints the exception or passes it to them, copied into the handler's domain where needed.
// The STAThreadAttribute class and the two serialization methods are looked up once and kept in
// statics.
static OrvaObject *main_thread;
static bool main_thread_rooted;
static OrvaClass *sta_thread_attribute;
static bool sta_looked_up;

extern "C" void
orva_thread_set_main (OrvaObject *thread)
{
	// The static lies outside the managed heap, so its address is registered as a root before the
	// first store; the flag keeps later calls from registering the same slot again.
	if (!main_thread_rooted) {
		orva_gc_register_root ((char *) &main_thread, sizeof (void *), NULL);
		main_thread_rooted = true;
	}
	main_thread = thread;
}

extern "C" OrvaObject *
orva_thread_get_main (void)
{
	return main_thread;
}

/* The location Main sees as argument 0: an absolute argv[0] as it is, else the assembly's
 * directory joined with argv[0]'s last component. With no argv[0], the assembly's own path. */
static char *
assembly_location (OrvaAssembly *assembly, int argc, char *argv [])
{
	OrvaImage *image = orva_assembly_get_image (assembly);
	if (argc < 1 || !argv || !argv [0])
		return orvaeg_strdup (orva_image_get_filename (image));
	if (argv [0][0] == '/')
		return orvaeg_strdup (argv [0]);
	// With basedir "/opt/app" and argv[0] "bin/tool.exe", last becomes "tool.exe" and the result
	// "/opt/app/tool.exe"; a name without a slash is used whole.
	const char *last = strrchr (argv [0], '/');
	last = last ? last + 1 : argv [0];
	const char *dir = assembly->basedir ? assembly->basedir : ".";
	return orvaeg_g_strdup_printf ("%s/%s", dir, last);
}

// Prepares the arguments and leaves the call itself to orva_runtime_exec_main, whose result it
// returns. A location that cannot be converted, or a method without a signature, ends the process
// with exit (-1) instead of returning an error.
extern "C" int
orva_runtime_run_main (OrvaMethod *method, int argc, char *argv [], OrvaObject **exc)
{
	orvaeg_assert (method != NULL);
	/* The main thread is known by its record; its root-domain Thread object stands for it. */
	OrvaInternalThread *current = orva_thread_internal_current ();
	orva_thread_set_main (current ? current->root_domain_thread : NULL);

	OrvaAssembly *assembly = method->klass->image->assembly;
	// Slot 0 is reserved for the location, so there is at least one entry: argc 0 gives count 1,
	// while argc 3 gives count 3 and the loop below fills slots 1 and 2.
	int count = argc > 0 ? argc : 1;
	char **converted = (char **) orvaeg_malloc0 (sizeof (char *) * count);
	char *location = assembly_location (assembly, argc, argv);
	converted [0] = orva_utf8_from_external (location);
	if (!converted [0]) {
		fprintf (stderr, "\nCannot determine the text encoding for the assembly location: %s\n", location);
		fprintf (stderr, "Please add the correct encoding to ORVA_EXTERNAL_ENCODINGS and try again.\n");
		exit (-1);
	}
	// Freed only here because the failure message above still prints it.
	orvaeg_g_free (location);
	for (int i = 1; i < argc; ++i) {
		converted [i] = orva_utf8_from_external (argv [i]);
		if (!converted [i])
			orva_main_args_encoding_failure (i, argv [i]);
	}
	// The strings have to be handed over before orva_main_args_to_array runs, since that call is
	// given no vector of its own. They are not freed in this function.
	orva_main_args_take (count, converted);

	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig) {
		fprintf (stderr, "Unable to load Main method.\n");
		exit (-1);
	}
	// The last argument below is the number of leading entries to leave out. With count 3, a value
	// of 1 drops the location and leaves two strings, while 3 drops them all.
	OrvaDomain *domain = orva_domain_get ();
	/* Main without parameters still gets an (empty) array. */
	OrvaArray *args = orva_main_args_to_array (domain, sig->param_count ? 1 : count);
	orva_assembly_set_main (assembly);
	return orva_runtime_exec_main (method, args, exc);
}

// Completes the setup object without overriding what is already there: only empty fields get a
// default. The first assembly to arrive becomes the domain's entry assembly, and a later call
// returns at once.
static void
fix_domain_setup (OrvaDomain *domain, OrvaAssembly *assembly)
{
	if (domain->entry_assembly)
		return;
	domain->entry_assembly = assembly;
	OrvaAppDomainSetup *setup = (OrvaAppDomainSetup *) domain->setup;
	if (!setup)
		return;
	if (!setup->application_base && assembly->basedir)
		orva_gc_wbarrier_set_field (&setup->object, &setup->application_base,
		        (OrvaObject *) orva_string_new (domain, assembly->basedir));
	// An image named "/opt/app/tool.exe" gets "/opt/app/tool.exe.config". The private bin path is
	// derived after the store because it depends on the configuration file being known; a file
	// name set earlier skips both steps.
	if (!setup->configuration_file) {
		char *config = orvaeg_g_strconcat (orva_image_get_filename (orva_assembly_get_image (assembly)), ".config", NULL);
		orva_gc_wbarrier_set_field (&setup->object, &setup->configuration_file,
		        (OrvaObject *) orva_string_new (domain, config));
		orvaeg_g_free (config);
		orva_set_private_bin_path_from_config (domain);
	}
}

/* STA (0) when Main carries STAThreadAttribute, else MTA (1). */
static int
main_apartment_state (OrvaMethod *method)
{
	// The flag, not the pointer, records that the lookup ran, so a core library without the class
	// is searched just once and Main then counts as MTA.
	if (!sta_looked_up) {
		sta_thread_attribute = orva_class_from_name (orva_get_corlib (), "System", "STAThreadAttribute");
		sta_looked_up = true;
	}
	if (!sta_thread_attribute)
		return 1;
	OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_method (method);
	if (!cinfo)
		return 1;
	// The answer is taken before the attribute info is freed, as the query reads that info.
	int state = orva_custom_attrs_has_attr (cinfo, sta_thread_attribute) ? 0 : 1;
	orva_custom_attrs_free (cinfo);
	return state;
}

// Runs Main on the calling thread and returns the exit code. The domain is taken from the args
// array, so args must be non-null even for a Main without parameters. An exception affects the
// exit code only if the caller passes exc; with a null exc, local_exc stays NULL.
extern "C" int
orva_runtime_exec_main (OrvaMethod *method, OrvaArray *args, OrvaObject **exc)
{
	orvaeg_assert (args);
	OrvaDomain *domain = orva_object_domain (&args->obj);
	fix_domain_setup (domain, method->klass->image->assembly);
	// This local hides the file's static of the same name and holds the calling thread's record.
	// The apartment state is stored in it before being initialised, and both happen before Main
	// can run; without a record both are skipped.
	OrvaInternalThread *main_thread = orva_thread_internal_current ();
	int apartment = main_apartment_state (method);
	if (main_thread) {
		main_thread->apartment_state = (guint8) apartment;
		orva_thread_init_apartment_state ();
	}

	OrvaObject *local_exc = NULL;
	OrvaObject **exc_out = exc ? exc : NULL;
	void *pa [1] = { args };
	OrvaObject *res = orva_runtime_invoke (method, NULL, pa, exc_out);
	if (exc_out)
		local_exc = *exc_out;

	OrvaMethodSignature *sig = orva_method_signature (method);
	// An int Main yields a boxed 32-bit value: returning 3 makes 3 both the stored and the
	// returned code. An exception gives -1 and a missing result 0.
	if (sig && sig->ret->type == ORVA_TYPE_I4) {
		int rval = local_exc ? -1 : (res ? *(gint32 *) orva_object_unbox (res) : 0);
		orva_environment_exitcode_set (rval);
		return rval;
	}
	// For other return types only a failure stores an exit code here; a normal return leaves the
	// stored one alone and yields 0.
	if (local_exc) {
		orva_environment_exitcode_set (-1);
		return -1;
	}
	return 0;
}

extern "C" void
orva_runtime_unhandled_exception_policy_set (int policy)
{
	orva_runtime_state_set_unhandled_policy (policy);
}

extern "C" int
orva_runtime_unhandled_exception_policy_get (void)
{
	return orva_runtime_state_get_unhandled_policy ();
}

// Copies obj into target_domain by serializing it in its own domain and deserializing the result
// in the target. NULL with *exc set means one of the two calls threw; NULL with *exc clear is what
// a caller gets when the serialization methods do not exist. The caller's current domain is
// restored before the result is returned.
extern "C" OrvaObject *
orva_object_xdomain_representation (OrvaObject *obj, OrvaDomain *target_domain, OrvaObject **exc)
{
	static OrvaMethod *serialize, *deserialize;
	static bool looked_up;
	*exc = NULL;
	if (!looked_up) {
		OrvaClass *k = orva_class_from_name (orva_get_corlib (), "System.Runtime.Remoting", "RemotingServices");
		if (k) {
			serialize = orva_class_get_method_from_name (k, "SerializeCallData", -1);
			deserialize = orva_class_get_method_from_name (k, "DeserializeCallData", -1);
		}
		looked_up = true;
	}
	if (!serialize || !deserialize)
		return NULL;
	OrvaDomain *caller = orva_domain_get ();
	// Each managed call must run in the domain whose objects it handles, hence one switch before
	// serializing and another before deserializing.
	orva_domain_set (orva_object_domain (obj), FALSE);
	void *pa [1] = { obj };
	OrvaObject *serialized = orva_runtime_invoke (serialize, NULL, pa, exc);
	orva_domain_set (target_domain, FALSE);
	OrvaObject *res = NULL;
	// After a failed serialization there is nothing to deserialize, but control still reaches the
	// switch back below.
	if (!*exc) {
		pa [0] = serialized;
		res = orva_runtime_invoke (deserialize, NULL, pa, exc);
		if (*exc)
			res = NULL;
	}
	// The current domain is target_domain at this point on success and failure alike, so only a
	// caller from elsewhere needs switching back.
	if (caller != target_domain)
		orva_domain_set (caller, FALSE);
	return res;
}

// Enters the domain, brings the exception over, builds the event arguments, invokes the delegate
// and returns to the previous domain. An exception thrown by the handler is caught and logged as a
// warning, so it does not stop orva_unhandled_exception from going on to the next delegate.
static void
call_unhandled_exception_delegate (OrvaDomain *domain, OrvaObject *delegate, OrvaObject *exc)
{
	OrvaDomain *current = orva_domain_get ();
	if (domain != current)
		orva_domain_set (domain, FALSE);
	orvaeg_assert (domain == orva_object_domain (domain->domain));

	// A handler may only see objects of its own domain. If copying the exception throws, the
	// exception thrown is copied in its place, and that copy must succeed. If copying fails
	// without throwing, a new serialization exception stands in.
	if (orva_object_domain (exc) != domain) {
		OrvaObject *ser_exc = NULL;
		OrvaObject *copy = orva_object_xdomain_representation (exc, domain, &ser_exc);
		if (!copy) {
			if (ser_exc) {
				OrvaObject *ignored = NULL;
				copy = orva_object_xdomain_representation (ser_exc, domain, &ignored);
				orvaeg_assert (copy);
			} else {
				copy = (OrvaObject *) orva_get_exception_serialization ("Could not serialize unhandled exception.");
			}
		}
		exc = copy;
	}
	orvaeg_assert (orva_object_domain (exc) == domain);

	OrvaClass *args_class = orva_class_from_name (orva_get_corlib (), "System", "UnhandledExceptionEventArgs");
	orvaeg_assert (args_class);
	orva_class_init (args_class);
	OrvaMethod *ctor = orva_class_get_method_from_name (args_class, ".ctor", 2);
	orvaeg_assert (ctor);
	OrvaObject *event_args = orva_object_new (orva_domain_get (), args_class);
	gboolean terminating = TRUE;
	// The reference is passed as the pointer itself, the boolean by its address.
	void *ctor_args [2] = { exc, &terminating };
	orva_runtime_invoke (ctor, event_args, ctor_args, NULL);

	void *pa [2] = { domain->domain, event_args };
	OrvaObject *handler_exc = NULL;
	orva_runtime_delegate_invoke (delegate, pa, &handler_exc);

	if (domain != current)
		orva_domain_set (current, FALSE);

	if (handler_exc) {
		OrvaException *ex = (OrvaException *) handler_exc;
		OrvaError error;
		orva_error_init (&error);
		// A missing message becomes an empty heap string, so msg can be freed the same way in
		// either case.
		char *msg = ex->message ? orva_string_to_utf8_checked (ex->message, &error) : orvaeg_strdup ("");
		if (!orva_error_ok (&error) || !msg) {
			orvaeg_warning ("Exception inside UnhandledException handler with invalid message (Invalid characters)\n");
			orva_error_cleanup (&error);
		} else {
			orvaeg_warning ("exception inside UnhandledException handler: %s\n", msg);
		}
		orvaeg_g_free (msg);
	}
}

static OrvaObject *
unhandled_delegate_of (OrvaDomain *domain, OrvaClassField *field)
{
	OrvaObject *delegate = NULL;
	if (domain && domain->domain)
		orva_field_get_value (domain->domain, field, &delegate);
	return delegate;
}

// Thread aborts are dropped silently. If neither domain has a delegate the exception is printed;
// otherwise the delegates receive it, the root domain's first, and nothing is printed here.
extern "C" void
orva_unhandled_exception (OrvaObject *exc)
{
	OrvaClassField *field = orva_class_get_field_from_name (orva_defaults.appdomain_class, "UnhandledException");
	orvaeg_assert (field);
	if (exc->vtable->klass == orva_defaults.threadabortexception_class)
		return;

	OrvaDomain *current = orva_domain_get ();
	OrvaDomain *root = orva_get_root_domain ();
	/* Without managed thread objects no thread is known to be the main one. */
	bool on_main_thread = false;
	bool terminating = on_main_thread || orva_runtime_state_get_unhandled_policy () == 1;

	OrvaObject *root_delegate = unhandled_delegate_of (root, field);
	// When the current domain is the root, its delegate is already in root_delegate; reading it
	// again would run the same handler twice.
	OrvaObject *current_delegate = current != root ? unhandled_delegate_of (current, field) : NULL;
	if (!root_delegate && !current_delegate) {
		if (terminating)
			orva_environment_exitcode_set (1);
		orva_print_unhandled_exception (exc);
		return;
	}
	if (root_delegate)
		call_unhandled_exception_delegate (root, root_delegate, exc);
	if (current_delegate)
		call_unhandled_exception_delegate (current, current_delegate, exc);
}

extern "C" void
orva_print_unhandled_exception (OrvaObject *exc)
{
	OrvaException *ex = (OrvaException *) exc;
	char *message = NULL;
	bool free_message = true;
	// The domain's own out-of-memory object is recognised by identity and gets a literal, which
	// avoids running managed code to describe it. The literal must not reach the free below, hence
	// the flag.
	if (exc == (OrvaObject *) orva_object_domain (exc)->out_of_memory_ex) {
		message = (char *) "OutOfMemoryException";
		free_message = false;
	} else if (ex->native_trace_ips) {
		message = orva_exception_get_native_backtrace (ex);
	} else {
		// ToString is managed code and can itself throw; in that case the backtraces of both
		// exceptions are printed.
		OrvaObject *nested = NULL;
		OrvaString *str = orva_object_to_string (exc, &nested);
		if (nested) {
			char *original = orva_exception_get_managed_backtrace (ex);
			char *nested_trace = orva_exception_get_managed_backtrace ((OrvaException *) nested);
			message = orvaeg_g_strdup_printf ("Nested exception detected.\nOriginal Exception: %s\nNested exception:%s\n",
			        original, nested_trace);
			orvaeg_g_free (original);
			orvaeg_g_free (nested_trace);
		} else if (str) {
			OrvaError error;
			orva_error_init (&error);
			message = orva_string_to_utf8_checked (str, &error);
			if (!orva_error_ok (&error)) {
				orva_error_cleanup (&error);
				orvaeg_g_free (message);
				message = NULL;
			}
		}
	}
	// The message can still be NULL, when ToString returned nothing or its text did not convert;
	// the heading is printed regardless.
	fprintf (stderr, "\nUnhandled Exception:\n%s\n", message ? message : "");
	fflush (stderr);
	if (free_message)
		orvaeg_g_free (message);
}
