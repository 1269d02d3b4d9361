/*
 * appdomain.cpp: brings the object model up in the root domain (its AppDomain and setup
 * objects, the default context, the pre-allocated exceptions), ties the assembly loader to
 * domains, keeps the shutdown flag and takes the last steps of an unload.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/runtime-state.h"
#include "orvaeg/orvaeg.h"
#include "io-layer/wapi.h"
#include "utils/orva-io-portability.h"
#include "utils/thread-registry.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/appdomain.h"

/* The class library's version this runtime was built with. */
#define ORVA_CORLIB_VERSION 111

/* System.AppDomain and System.Runtime.Remoting.Contexts.Context as the class library lays them out. */
typedef struct {
	OrvaObject object;
	// The native domain behind the object. orva_domain_release_unloaded sets it to NULL, so code
	// that reads it must expect NULL for a domain that has gone.
	OrvaDomain *data;
} OrvaAppDomainObject;

typedef struct {
	OrvaObject object;
	gint32 domain_id;
	gint32 context_id;
	gpointer static_data;
} OrvaAppContextObject;

// The offsets hold for a 32-bit target: the object header takes 8 bytes, so data is at 8, and in
// the context two 4-byte ids put static_data at 8 + 4 + 4 = 16, with a 4-byte pointer ending the
// object at 20. A field added on one side only stops the build here.
static_assert (offsetof (OrvaAppDomainObject, data) == 8, "System.AppDomain._orva_app_domain");
static_assert (offsetof (OrvaAppContextObject, static_data) == 16 && sizeof (OrvaAppContextObject) == 20,
        "System.Runtime.Remoting.Contexts.Context layout");

// Declared here because orva_domain_init_root calls it ahead of its definition.
extern "C" void orva_domain_install_assembly_hooks (void);

// Stays NULL until orva_install_runtime_cleanup is called, and orva_runtime_quit then does
// nothing.
static void (*runtime_cleanup_hook) (OrvaDomain *);
static OrvaLoadFunc load_function;

// For classes the runtime cannot work without: a missing one stops at the assertion, so callers
// use the result without a check.
static OrvaClass *
corlib_class (const char *name_space, const char *name)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), name_space, name);
	orvaeg_assert (klass);
	return klass;
}

// Makes the domain's default context, which has context id 0. The object is allocated in the given
// domain, which need not be the current one.
extern "C" void
orva_context_init (OrvaDomain *domain)
{
	OrvaClass *klass = corlib_class ("System.Runtime.Remoting.Contexts", "Context");
	OrvaAppContextObject *context = (OrvaAppContextObject *) orva_object_new (domain, klass);
	context->domain_id = domain->domain_id;
	context->context_id = 0;
	domain->default_context = &context->object;
}

/* The exceptions a domain must be able to raise when nothing more can be allocated or run. */
extern "C" void
orva_domain_create_objects (OrvaDomain *domain)
{
	// The exception helper is given an image but no domain, so the target domain is made current
	// for these calls and the caller's is put back afterwards.
	OrvaDomain *caller = orva_domain_get ();
	if (domain != caller)
		orva_domain_set_internal (domain);
	OrvaImage *corlib = orva_get_corlib ();
	domain->out_of_memory_ex = orva_exception_from_name_msg (corlib, "System", "OutOfMemoryException", "Out of memory");
	domain->null_reference_ex = orva_exception_from_name_msg (corlib, "System", "NullReferenceException",
	        "A null value was found where an object instance was required");
	domain->stack_overflow_ex = orva_exception_from_name_msg (corlib, "System", "StackOverflowException",
	        "The requested operation caused a stack overflow.");
	// Allocated with the others so that the domain has its own tombstone object from the start.
	domain->ephemeron_tombstone = orva_object_new (domain, orva_defaults.object_class);
	if (domain != caller)
		orva_domain_set_internal (caller);
	orva_class_init (orva_array_class_get (orva_defaults.int_class, 1));
}

/* Adds an assembly and everything it references to the domain; the caller holds the domain's
 * assemblies lock. */
static void
add_assemblies_to_domain (OrvaDomain *domain, OrvaAssembly *assembly, OrvaegHashTable *visited)
{
	// An assembly without a name is left out, and its references are not followed from here.
	if (!assembly->aname.name)
		return;
	// The outermost call passes NULL and owns the table; recursive calls share it. It starts with
	// what the domain already lists, which keeps an assembly from being listed twice.
	bool own_visited = !visited;
	if (own_visited) {
		visited = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
		for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next)
			orvaeg_g_hash_table_insert (visited, l->data, l->data);
	}
	// Marking the assembly before following its references is what ends cycles. If A and B refer
	// to each other, adding A lists A, recurses into B and lists it, then finds A in the table and
	// stops. The reference taken here belongs to the domain's list.
	if (!orvaeg_g_hash_table_lookup (visited, assembly)) {
		orva_assembly_addref (assembly);
		orvaeg_g_hash_table_insert (visited, assembly, assembly);
		domain->domain_assemblies = orvaeg_g_slist_append (domain->domain_assemblies, assembly);
	}
	// This runs even when the assembly was listed before, so references that have been resolved
	// since are still picked up. The walk ends at the first NULL slot, while a slot marked
	// REFERENCE_MISSING is only passed over.
	gint32 n = 0;
	OrvaAssembly **refs = orva_image_get_references (assembly->image, &n);
	for (gint32 i = 0; refs && i < n && refs [i]; ++i) {
		if (refs [i] == REFERENCE_MISSING || orvaeg_g_hash_table_lookup (visited, refs [i]))
			continue;
		add_assemblies_to_domain (domain, refs [i], visited);
	}
	if (own_visited)
		orvaeg_g_hash_table_destroy (visited);
}

// The load hook: lists the new assembly in the current domain, then raises the managed
// AssemblyLoad event if someone listens.
static void
fire_assembly_load (OrvaAssembly *assembly, gpointer)
{
	// Until the AppDomain object exists there is nothing to raise the event on, and the assembly
	// is not listed either; orva_domain_fire_corlib_load makes up for this in the case of the core
	// library.
	OrvaDomain *domain = orva_domain_get ();
	if (!domain->domain)
		return;
	EnterCriticalSection (&domain->assemblies_lock);
	add_assemblies_to_domain (domain, assembly, NULL);
	// The lock is dropped before managed code runs, since a handler may load assemblies and so
	// come back to this hook.
	LeaveCriticalSection (&domain->assemblies_lock);

	static OrvaClassField *assembly_load_field;
	static OrvaMethod *assembly_load_method;
	if (!assembly_load_field) {
		assembly_load_field = orva_class_get_field_from_name (orva_defaults.appdomain_class, "AssemblyLoad");
		orvaeg_assert (assembly_load_field);
	}
	// The event's field holds NULL while nobody has subscribed; returning then saves making the
	// reflection object.
	OrvaObject *handler = NULL;
	orva_field_get_value (domain->domain, assembly_load_field, &handler);
	if (!handler)
		return;
	if (!assembly_load_method) {
		assembly_load_method = orva_class_get_method_from_name (orva_defaults.appdomain_class, "DoAssemblyLoad", -1);
		orvaeg_assert (assembly_load_method);
	}
	OrvaObject *ref_assembly = orva_assembly_get_object (domain, assembly);
	orvaeg_assert (ref_assembly);
	void *params [1] = { ref_assembly };
	orva_runtime_invoke (assembly_load_method, domain->domain, params, NULL);
}

/* A loaded assembly of the current domain with that name, found before the loader looks on disk. */
static OrvaAssembly *
assembly_search (OrvaAssemblyName *aname, gpointer user_data)
{
	// The same function is installed for both kinds of load, and the user data says which. An
	// assembly loaded for reflection only must not satisfy a normal request, nor the other way
	// round.
	gboolean refonly = GPOINTER_TO_INT (user_data);
	OrvaDomain *domain = orva_domain_get ();
	OrvaAssembly *found = NULL;
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l && !found; l = l->next) {
		OrvaAssembly *ass = (OrvaAssembly *) l->data;
		// Assemblies built at run time are not found by name here.
		if (!ass->dynamic && ass->ref_only == refonly && orva_assembly_names_equal (aname, &ass->aname))
			found = ass;
	}
	LeaveCriticalSection (&domain->assemblies_lock);
	return found;
}

// Installs the loader's hooks and gives the root domain its setup and AppDomain objects. The core
// library and orva_defaults must be ready, because both objects are made from its classes.
extern "C" void
orva_domain_init_root (OrvaDomain *domain)
{
	orva_domain_install_assembly_hooks ();
	orva_install_assembly_search_hook (assembly_search, GINT_TO_POINTER (FALSE));
	orva_install_assembly_refonly_search_hook (assembly_search, GINT_TO_POINTER (TRUE));
	orva_install_assembly_load_hook (fire_assembly_load, NULL);

	OrvaAppDomainSetup *setup = (OrvaAppDomainSetup *) orva_object_new (domain, corlib_class ("System", "AppDomainSetup"));
	OrvaAppDomainObject *ad = (OrvaAppDomainObject *) orva_object_new (domain, orva_defaults.appdomain_class);
	// The two sides point at each other: the managed object finds its domain through data, and the
	// domain finds its object through domain->domain.
	ad->data = domain;
	domain->domain = &ad->object;
	domain->setup = &setup->object;
}

// Runs the load hook by hand for the core library. It must follow orva_domain_init_root, because
// the hook returns at once while the domain has no AppDomain object.
extern "C" void
orva_domain_fire_corlib_load (void)
{
	fire_assembly_load (orva_image_get_assembly (orva_get_corlib ()), NULL);
}

// Returns NULL when the versions agree, otherwise a newly allocated message. A missing class,
// field or vtable leaves the version at -1, so it is reported as a mismatch: "expected corlib
// version 111, found -1."
extern "C" const char *
orva_check_corlib_version (void)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System", "Environment");
	gint32 version = -1;
	if (klass) {
		orva_class_init (klass);
		OrvaClassField *field = orva_class_get_field_from_name (klass, "orva_corlib_version");
		// Only a static field can be read through the vtable without an object.
		if (field && (field->type->attrs & FIELD_ATTRIBUTE_STATIC)) {
			OrvaVTable *vt = orva_class_vtable (orva_domain_get (), klass);
			if (vt)
				orva_field_static_get_value (vt, field, &version);
		}
	}
	if (version == ORVA_CORLIB_VERSION)
		return NULL;
	return orvaeg_g_strdup_printf ("expected corlib version %d, found %d.", ORVA_CORLIB_VERSION, version);
}

// Keeps the function that orva_runtime_load passes its calls to. It must be installed first, as
// orva_runtime_load asserts that it is there.
extern "C" void
orva_install_runtime_load (OrvaLoadFunc func)
{
	load_function = func;
}

extern "C" OrvaDomain *
orva_runtime_load (const char *filename, const char *runtime_version)
{
	orvaeg_assert (load_function);
	return load_function (filename, runtime_version);
}

// There is one slot, so a second call replaces the earlier function.
extern "C" void
orva_install_runtime_cleanup (void (*func) (OrvaDomain *))
{
	runtime_cleanup_hook = func;
}

// The installed function is handed the root domain whichever domain is current.
extern "C" void
orva_runtime_quit (void)
{
	if (runtime_cleanup_hook)
		runtime_cleanup_hook (orva_get_root_domain ());
}

// The flag itself lives in the loader's runtime state; this and the query below only pass through
// to it.
extern "C" void
orva_runtime_set_shutting_down (void)
{
	orva_runtime_state_set_shutting_down ();
}

extern "C" gboolean
orva_runtime_is_shutting_down (void)
{
	return orva_runtime_state_is_shutting_down ();
}

/* ---- the domain's probing directories, tried before the loader's own ---- */

/* A name or culture is probed only when it is one path component. */
static bool
one_component (const char *s)
{
	// Both kinds of slash are refused, so "de" passes while "..", "a/b" and "a\\b" do not. This
	// keeps a name from leading out of the directory being probed.
	return s && *s && strcmp (s, ".") != 0 && strcmp (s, "..") != 0 && !strpbrk (s, "/\\");
}

// Joins the non-empty parts with single slashes and returns a string the caller frees. The parts
// "/app/", "", "Foo.dll", "" give "/app/Foo.dll": empty parts are skipped, and no slash is added
// where the path already ends in one.
static char *
join_parts (const char *const *parts, int n)
{
	OrvaegString *path = orvaeg_g_string_new ("");
	for (int i = 0; i < n; ++i) {
		if (!parts [i][0])
			continue;
		if (path->len && path->str [path->len - 1] != '/')
			orvaeg_g_string_append_c (path, '/');
		orvaeg_g_string_append (path, parts [i]);
	}
	return orvaeg_g_string_free (path, FALSE);
}

// Tries each directory of a NULL-terminated list in order and returns the first assembly that
// opens, or NULL. The results of earlier directories win, so the order of the list matters.
static OrvaAssembly *
probe_for_assembly (char **dirs, const char *culture, const char *name, gboolean refonly)
{
	// A neutral culture may come as NULL or as an empty string; both drop out of the path in
	// join_parts.
	if (!culture)
		culture = "";
	if (!one_component (name) || (*culture && !one_component (culture)))
		return NULL;
	char *dll = orvaeg_g_strconcat (name, ".dll", NULL);
	char *exe = orvaeg_g_strconcat (name, ".exe", NULL);
	OrvaAssembly *res = NULL;
	for (char **dir = dirs; *dir && !res; ++dir) {
		if (!**dir)
			continue;
		// For the directory /app, culture de and name Foo the order is /app/de/Foo.dll,
		// /app/de/Foo.exe, /app/de/Foo/Foo.dll and /app/de/Foo/Foo.exe.
		const char *const candidates [4][4] = {
			{ *dir, culture, dll, "" },
			{ *dir, culture, exe, "" },
			{ *dir, culture, name, dll },
			{ *dir, culture, name, exe },
		};
		for (int i = 0; i < 4 && !res; ++i) {
			char *path = join_parts (candidates [i], 4);
			/* With the path-portability mode a name is matched in any letter case. */
			char *found = __orva_io_portability_helpers > 0 ? orva_portability_find_file (path, TRUE) : NULL;
			struct stat st;
			// In portability mode the finder alone decides, and the path it returns is the one
			// opened. Otherwise the exact path must be a regular file, so a directory named
			// Foo.dll is passed over.
			if (found || (__orva_io_portability_helpers <= 0 && stat (path, &st) == 0 && S_ISREG (st.st_mode))) {
				OrvaImageOpenStatus status;
				// A file that does not open as an assembly leaves res NULL, and the search goes on
				// with the next candidate.
				res = orva_assembly_open_full (found ? found : path, &status, refonly);
			}
			orvaeg_g_free (found);
			orvaeg_g_free (path);
		}
	}
	orvaeg_g_free (dll);
	orvaeg_g_free (exe);
	return res;
}

// The preload hook: the domain's own search path comes first, then the paths the loader hands in.
// NULL lets the loader carry on with its own search.
static OrvaAssembly *
domain_assembly_preload (OrvaAssemblyName *aname, char **assemblies_path, gpointer user_data)
{
	gboolean refonly = GPOINTER_TO_INT (user_data);
	OrvaDomain *domain = orva_domain_get ();
	// Called before search_path is read, so that the array tested below reflects the domain's
	// settings.
	set_domain_search_path (domain);
	OrvaAssembly *res = NULL;
	if (domain->search_path && domain->search_path [0])
		res = probe_for_assembly (domain->search_path, aname->culture, aname->name, refonly);
	if (!res && assemblies_path && assemblies_path [0])
		res = probe_for_assembly (assemblies_path, aname->culture, aname->name, refonly);
	return res;
}

/* After the loader gave up: the AssemblyResolve event. */
static OrvaAssembly *
domain_assembly_postload_search (OrvaAssemblyName *aname, gpointer user_data)
{
	// Without an AppDomain object there is nothing to raise the event on, so the name stays
	// unresolved.
	OrvaDomain *domain = orva_domain_get ();
	if (!domain || !domain->domain)
		return NULL;
	char *name = orva_stringify_assembly_name (aname);
	OrvaObject *res = orva_try_assembly_resolve (domain, orva_string_new (domain, name), GPOINTER_TO_INT (user_data));
	orvaeg_g_free (name);
	// The native assembly pointer is read from the first field after the object header of the
	// managed result, so that class must keep its pointer there.
	return res ? *(OrvaAssembly **) ((char *) res + sizeof (OrvaObject)) : NULL;
}

// Each function is installed twice, once for normal and once for reflection-only loads; the flag
// in the user data carries the difference.
extern "C" void
orva_domain_install_assembly_hooks (void)
{
	orva_install_assembly_preload_hook (domain_assembly_preload, GINT_TO_POINTER (FALSE));
	orva_install_assembly_refonly_preload_hook (domain_assembly_preload, GINT_TO_POINTER (TRUE));
	orva_install_assembly_postload_search_hook (domain_assembly_postload_search, GINT_TO_POINTER (FALSE));
	orva_install_assembly_postload_refonly_search_hook (domain_assembly_postload_search, GINT_TO_POINTER (TRUE));
}

/* ---- creating domains ---- */

/* A copy, made in the current domain, of a value of the setup: strings and arrays of strings or
 * bytes are all a setup holds. */
static OrvaObject *
copy_to_current_domain (OrvaObject *obj)
{
	// The target is whichever domain is current, so a caller has to switch first, as copy_setup
	// does.
	if (!obj)
		return NULL;
	OrvaDomain *domain = orva_domain_get ();
	OrvaClass *klass = orva_object_class (obj);
	if (klass == orva_defaults.string_class) {
		OrvaString *s = (OrvaString *) obj;
		return &orva_string_new_utf16 (domain, s->chars, s->length)->object;
	}
	if (klass->rank == 1 && klass->element_class == orva_defaults.byte_class) {
		OrvaArray *a = (OrvaArray *) obj;
		OrvaArray *copy = orva_array_new (domain, orva_defaults.byte_class, a->max_length);
		// One byte per element, so the length is also the number of bytes to copy.
		memcpy (orva_array_addr_with_size (copy, 1, 0), orva_array_addr_with_size (a, 1, 0), a->max_length);
		return &copy->obj;
	}
	if (klass->rank == 1 && klass->element_class == orva_defaults.string_class) {
		OrvaArray *a = (OrvaArray *) obj;
		OrvaArray *copy = orva_array_new (domain, orva_defaults.string_class, a->max_length);
		// Each element is copied into the current domain too, as sharing the strings would leave
		// the new array pointing into the old domain. NULL elements stay NULL, and the stores go
		// through the write barrier so that the collector sees them.
		for (uintptr_t i = 0; i < a->max_length; ++i) {
			OrvaObject *e = *(OrvaObject **) orva_array_addr_with_size (a, sizeof (gpointer), i);
			orva_gc_wbarrier_set_arrayref (copy, orva_array_addr_with_size (copy, sizeof (gpointer), i),
			        copy_to_current_domain (e));
		}
		return &copy->obj;
	}
	/* Anything else would need serialising, which this class library does not do. */
	return NULL;
}

// Stores a reference into an object through the write barrier. A plain assignment could hide the
// reference from the collector.
static void
set_ref (OrvaObject *obj, void *field, OrvaObject *value)
{
	orva_gc_wbarrier_set_field (obj, field, value);
}

/* The setup as the new domain sees it: its own strings, the same settings. */
static OrvaAppDomainSetup *
copy_setup (OrvaDomain *domain, OrvaAppDomainSetup *setup)
{
	// The copy itself is given its domain explicitly, but copy_to_current_domain uses the current
	// one; hence the switch here and the switch back before returning.
	OrvaDomain *caller = orva_domain_get ();
	OrvaAppDomainSetup *copy = (OrvaAppDomainSetup *) orva_object_new (domain, corlib_class ("System", "AppDomainSetup"));
	orva_domain_set_internal (domain);
	// Treats the ten references starting at application_base as an array: index 0 is
	// application_base itself and index 9 the last. They must stay adjacent and in the same order
	// in OrvaAppDomainSetup, and the count must change if one is added or removed.
	OrvaString **from = &setup->application_base, **to = &copy->application_base;
	for (int i = 0; i < 10; ++i)
		set_ref (&copy->object, &to [i], copy_to_current_domain ((OrvaObject *) from [i]));
	// Plain values are assigned directly; the references among them go through the copy and the
	// barrier.
	copy->publisher_policy = setup->publisher_policy;
	copy->path_changed = setup->path_changed;
	copy->loader_optimization = setup->loader_optimization;
	copy->disallow_binding_redirects = setup->disallow_binding_redirects;
	copy->disallow_code_downloads = setup->disallow_code_downloads;
	set_ref (&copy->object, &copy->application_trust, copy_to_current_domain (setup->application_trust));
	set_ref (&copy->object, &copy->domain_initializer_args,
	        copy_to_current_domain ((OrvaObject *) setup->domain_initializer_args));
	copy->disallow_appbase_probe = setup->disallow_appbase_probe;
	set_ref (&copy->object, &copy->configuration_bytes, copy_to_current_domain ((OrvaObject *) setup->configuration_bytes));
	set_ref (&copy->object, &copy->serialized_non_primitives,
	        copy_to_current_domain ((OrvaObject *) setup->serialized_non_primitives));
	orva_domain_set_internal (caller);
	return copy;
}

// Creates a domain with its AppDomain object, context, setup, assemblies and pre-allocated
// exceptions, and returns the AppDomain object. The setup object must not be NULL, because its
// fields are read without a check.
extern "C" OrvaObject *
orva_domain_create_appdomain_internal (char *friendly_name, OrvaObject *setup_obj)
{
	OrvaAppDomainSetup *setup = (OrvaAppDomainSetup *) setup_obj;
	OrvaDomain *data = orva_domain_create ();
	OrvaAppDomainObject *ad = (OrvaAppDomainObject *) orva_object_new (data, orva_defaults.appdomain_class);
	ad->data = data;
	data->domain = &ad->object;
	data->friendly_name = friendly_name ? orvaeg_strdup (friendly_name) : NULL;

	OrvaDomain *root = orva_get_root_domain ();
	OrvaAppDomainSetup *root_setup = (OrvaAppDomainSetup *) root->setup;
	// A setup without a base directory takes over the root domain's. It is written into the passed
	// setup before copy_setup runs, so the copy carries it too.
	if (!setup->application_base && root_setup && root_setup->application_base) {
		OrvaString *base = root_setup->application_base;
		set_ref (&setup->object, &setup->application_base,
		        &orva_string_new_utf16 (data, base->chars, base->length)->object);
	}
	orva_context_init (data);
	// This has to come before the configuration is read, as orva_set_private_bin_path_from_config
	// finds the file name through data->setup.
	data->setup = &copy_setup (data, setup)->object;
	orva_set_private_bin_path_from_config (data);
	// Starts the new domain's list with the core library and whatever it references.
	add_assemblies_to_domain (data, orva_image_get_assembly (orva_get_corlib ()), NULL);

	/* The cache location must be expressible, or every later copy would fail. */
	OrvaAppDomainSetup *own = (OrvaAppDomainSetup *) data->setup;
	// The conversion is done only to see whether it works: the text is freed at once, and an error
	// on either name is raised as an execution engine exception.
	OrvaString *names [2] = { own->cache_path, own->application_name };
	for (OrvaString *name : names) {
		OrvaError error;
		char *text = orva_string_to_utf8_checked (name, &error);
		orvaeg_g_free (text);
		if (!orva_error_ok (&error)) {
			orva_error_cleanup (&error);
			orva_raise_exception (orva_get_exception_execution_engine (
			        "Failed to create shadow copy (invalid characters in shadow directory name)."));
		}
	}
	orva_domain_create_objects (data);
	return &ad->object;
}

// The form for native callers: wraps the configuration file name, if there is one, in a fresh
// setup made in the current domain and returns the native domain instead of the object.
extern "C" OrvaDomain *
orva_domain_create_appdomain (char *friendly_name, char *configuration_file)
{
	OrvaDomain *caller = orva_domain_get ();
	OrvaAppDomainSetup *setup = (OrvaAppDomainSetup *) orva_object_new (caller, corlib_class ("System", "AppDomainSetup"));
	if (configuration_file)
		set_ref (&setup->object, &setup->configuration_file, &orva_string_new (caller, configuration_file)->object);
	OrvaObject *ad = orva_domain_create_appdomain_internal (friendly_name, &setup->object);
	return ad ? ((OrvaAppDomainObject *) ad)->data : NULL;
}

// Gives NULL for a NULL object and also for one whose domain has been unloaded, since the unload
// clears data.
extern "C" OrvaDomain *
orva_domain_from_appdomain (OrvaObject *appdomain)
{
	return appdomain ? ((OrvaAppDomainObject *) appdomain)->data : NULL;
}

// Needs the domain's setup object to exist. The strings are made in that same domain and overwrite
// what the setup held.
extern "C" void
orva_domain_set_config (OrvaDomain *domain, const char *base_dir, const char *config_file_name)
{
	OrvaAppDomainSetup *setup = (OrvaAppDomainSetup *) domain->setup;
	set_ref (&setup->object, &setup->application_base, &orva_string_new (domain, base_dir)->object);
	set_ref (&setup->object, &setup->configuration_file, &orva_string_new (domain, config_file_name)->object);
}

// Tells whether anything has subscribed to TypeResolve, which lets a caller avoid the cost of
// raising the event for nothing.
extern "C" gboolean
orva_domain_has_type_resolve (OrvaDomain *domain)
{
	static OrvaClassField *field;
	if (!field) {
		// The field is looked up once and kept for later calls; a class library without it stops
		// at the assertion.
		field = orva_class_get_field_from_name (orva_defaults.appdomain_class, "TypeResolve");
		orvaeg_assert (field);
	}
	if (!domain->domain)
		return FALSE;
	OrvaObject *handler = NULL;
	orva_field_get_value (domain->domain, field, &handler);
	return handler != NULL;
}

// Raises the TypeResolve event through DoTypeResolve and returns its result. One of name and tb
// must be given, and the name is used if both are.
extern "C" OrvaObject *
orva_domain_try_type_resolve (OrvaDomain *domain, char *name, OrvaObject *tb)
{
	orvaeg_assert (domain != NULL && ((name != NULL) || (tb != NULL)));
	static OrvaMethod *method;
	if (!method) {
		method = orva_class_get_method_from_name (orva_object_class (domain->domain), "DoTypeResolve", -1);
		// The lookup is not remembered when it fails, so the next call tries again and warns
		// again.
		if (!method) {
			orvaeg_warning ("Method AppDomain.DoTypeResolve not found.\n");
			return NULL;
		}
	}
	void *params [1] = { name ? (void *) orva_string_new (orva_domain_get (), name) : (void *) tb };
	return orva_runtime_invoke (method, domain->domain, params, NULL);
}

/* ---- unloading: the object model's steps (the unload itself is threads/domain-unload.cpp) ---- */

namespace {
/* The per-class table of vtables by domain id, as the vtable code lays it out. */
struct DomainVTables {
	// The highest domain id the table has a slot for, not the number of slots.
	guint16 max_domain;
	// Indexed by domain id. With max_domain 3 the slots run from 0 to 3, so a domain with id 5 has
	// no entry and must not be looked up.
	OrvaVTable *vtables [];
};
} // namespace

// Frees the reflection info of the classes recorded for a dynamic image; other images are left
// alone.
static void
release_type_builders (OrvaImage *image)
{
	if (!image->dynamic)
		return;
	for (OrvaegSList *l = image->reflection_info_unregister_classes; l; l = l->next)
		orva_class_free_ref_info ((OrvaClass *) l->data);
	orvaeg_g_slist_free (image->reflection_info_unregister_classes);
	// Cleared so that a second pass over the same image finds an empty list and not freed nodes.
	image->reflection_info_unregister_classes = NULL;
}

// Takes the domain's vtables out of the classes, which may outlive it, and frees the static data
// the collector was scanning. It reads the vtables and assemblies of the domain, so it has to run
// before orva_domain_free.
extern "C" void
orva_domain_forget_vtables (OrvaDomain *domain)
{
	// The locks are taken in the order loader, domain, assemblies and released in reverse; other
	// code that holds more than one of them must keep to this order or risk a deadlock.
	orva_loader_lock ();
	orva_domain_lock (domain);
	for (guint i = 0; i < domain->class_vtable_array->len; ++i) {
		OrvaVTable *vt = (OrvaVTable *) domain->class_vtable_array->pdata [i];
		OrvaClass *klass = vt->klass;
		DomainVTables *dv = (DomainVTables *) __atomic_load_n (&klass->domain_vtables, __ATOMIC_ACQUIRE);
		// Classes whose table is missing or too short for this domain id have no slot to clear.
		// The release store pairs with readers that load the slot with acquire.
		if (dv && domain->domain_id <= dv->max_domain)
			__atomic_store_n (&dv->vtables [domain->domain_id], (OrvaVTable *) NULL, __ATOMIC_RELEASE);
		// Only static data that holds references is given back here, through the collector's own
		// call for fixed blocks.
		if (klass->has_static_references) {
			gpointer data = orva_vtable_get_static_field_data (vt);
			if (data)
				orva_gc_free_fixed (data);
		}
	}
	/* Classes built by reflection emit hold their builders through GC handles of this domain. */
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next) {
		OrvaAssembly *assembly = (OrvaAssembly *) l->data;
		OrvaImage *image = assembly->image;
		if (!image)
			continue;
		// Run for the main image and then for its modules, as a dynamic module keeps a list of its
		// own. Module slots may be NULL.
		release_type_builders (image);
		for (guint32 i = 0; i < image->module_count; ++i)
			if (image->modules [i] && image->modules [i]->dynamic)
				release_type_builders (image->modules [i]);
	}
	LeaveCriticalSection (&domain->assemblies_lock);
	orva_domain_unlock (domain);
	orva_loader_unlock ();
}

/* The last step of an unload: the AppDomain object may still be held elsewhere, so it must answer
 * "unloaded" and must not keep a vtable in the freed domain memory; then the domain goes. */
extern "C" void
orva_domain_release_unloaded (OrvaDomain *domain)
{
	OrvaAppDomainObject *ad = (OrvaAppDomainObject *) domain->domain;
	if (ad) {
		// After this orva_domain_from_appdomain answers NULL for the object instead of a pointer
		// to freed memory.
		ad->data = NULL;
		// The object outlives its domain, so it takes the root domain's vtable for the same class,
		// which stays valid.
		ad->object.vtable = orva_class_vtable (orva_get_root_domain (), orva_defaults.appdomain_class);
	}
	// Published before the memory goes, since the state is a field of the domain itself. From here
	// on orva_domain_set refuses the domain unless forced, and orva_domain_is_unloading stays
	// true.
	__atomic_store_n (&domain->state, ORVA_APPDOMAIN_UNLOADED, __ATOMIC_RELEASE);
	// Handles are released while the domain still exists, as the call takes the domain to find
	// them by.
	orva_gchandle_free_domain (domain);
	orva_domain_free (domain, FALSE);
	// A collection of the oldest generation picks up the objects that only the domain and its
	// handles were keeping alive.
	orva_gc_collect (orva_gc_max_generation ());
}
