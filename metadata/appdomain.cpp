/*
 * appdomain.cpp: brings the object model up in the root domain (its AppDomain and setup
 * objects, the default context, the pre-allocated exceptions), ties the assembly loader to
 * domains, and keeps the once-only shutdown state.
 */
#include <string.h>

#include "metadata/assembly.h"
#include "metadata/assembly-services.h"
#include "metadata/class-internals.h"
#include "metadata/class-services.h"
#include "metadata/class-setup.h"
#include "metadata/console-unix.h"
#include "metadata/domain.h"
#include "metadata/entry.h"
#include "metadata/exception.h"
#include "metadata/gc-services.h"
#include "metadata/icall-services.h"
#include "metadata/invoke.h"
#include "metadata/object.h"
#include "metadata/object-internals.h"
#include "metadata/thread-internals.h"
#include "metadata/vtable.h"
#include "orvaeg/orvaeg.h"

// Boots the root domain, keeps its assembly list current and answers shutdown queries. Loader
// events reach the load hook, which extends the current domain's list under its assemblies lock
// and then notifies managed handlers; the search hook reads that same list under the same lock.
// Initialization has to run in its written order, because the load hook ignores events until the
// AppDomain object is stored in the domain. Shutdown rests on two flags that go from 0 to 1 and
// are not reset here.
extern "C" void orva_context_set (OrvaAppContext *context);
extern "C" OrvaObject *orva_assembly_get_object (OrvaDomain *domain, OrvaAssembly *assembly);

/* The class library's version this runtime was built with. */
#define ORVA_CORLIB_VERSION 111

/* System.AppDomain and System.Runtime.Remoting.Contexts.Context as the class library lays them out. */
typedef struct {
	OrvaObject object;
	// Points back to the native domain, whose own domain field points to this object;
	// orva_runtime_init sets both links.
	OrvaDomain *data;
} OrvaAppDomainObject;

typedef struct {
	OrvaObject object;
	gint32 domain_id;
	gint32 context_id;
	gpointer static_data;
} OrvaAppContextObject;

static_assert (offsetof (OrvaAppDomainObject, data) == 8, "System.AppDomain._orva_app_domain");
// An 8-byte object header and two 4-byte ids put static_data at 16, and a 4-byte pointer ends the
// object at 20.
static_assert (offsetof (OrvaAppContextObject, static_data) == 16 && sizeof (OrvaAppContextObject) == 20,
	"System.Runtime.Remoting.Contexts.Context layout");

extern "C" void orva_runtime_set_shutting_down (void);

// Accessed only through the atomic store and load at the end, so it can be polled without a lock.
static gint32 shutting_down;
static gint32 shutdown_started;
// A single slot: installing another hook replaces the previous one, and NULL means quitting does
// nothing.
static void (*runtime_cleanup_hook) (OrvaDomain *);

static OrvaClass *corlib_class (const char *name_space, const char *name)
{
	// Callers use the result unchecked, so a class missing from the core library has to stop the
	// process here.
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), name_space, name);
	orvaeg_assert (klass);
	return klass;
}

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
	// The exception helper takes no domain argument, so the target is made current while the
	// objects are created and the caller's domain is put back afterwards.
	OrvaDomain *caller = orva_domain_get ();
	if (domain != caller)
		orva_domain_set_internal (domain);
	OrvaImage *corlib = orva_get_corlib ();
	domain->out_of_memory_ex = orva_exception_from_name_msg (corlib, "System", "OutOfMemoryException", "Out of memory");
	domain->null_reference_ex = orva_exception_from_name_msg (corlib, "System", "NullReferenceException",
		"A null value was found where an object instance was required");
	domain->stack_overflow_ex = orva_exception_from_name_msg (corlib, "System", "StackOverflowException",
		"The requested operation caused a stack overflow.");
	domain->ephemeron_tombstone = orva_object_new (domain, orva_defaults.object_class);
	if (domain != caller)
		orva_domain_set_internal (caller);
	orva_class_init (orva_array_class_get (orva_defaults.int_class, 1));
}

/* Adds an assembly and everything it references to the domain; the caller holds the domain's
 * assemblies lock. */
static void add_assemblies_to_domain (OrvaDomain *domain, OrvaAssembly *assembly, OrvaegHashTable *visited)
{
	if (!assembly->aname.name)
		return;
	// Only the outermost call builds the visited set, seeded with what the domain already holds;
	// the recursive calls share it, and the outermost one destroys it.
	bool own_visited = !visited;
	if (own_visited) {
		visited = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
		for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next)
			orvaeg_g_hash_table_insert (visited, l->data, l->data);
	}
	// An assembly already listed gets no second reference or entry, yet its references are still
	// walked. If A is listed and now refers to a new B, only B is appended.
	if (!orvaeg_g_hash_table_lookup (visited, assembly)) {
		orva_assembly_addref (assembly);
		// Marked before its references are followed, so two assemblies that refer to each other do
		// not recurse forever.
		orvaeg_g_hash_table_insert (visited, assembly, assembly);
		domain->domain_assemblies = orvaeg_g_slist_append (domain->domain_assemblies, assembly);
	}
	gint32 n = 0;
	OrvaAssembly **refs = orva_image_get_references (assembly->image, &n);
	// The walk ends at the first empty slot, whereas a reference marked as missing is stepped over
	// and the rest are still visited.
	for (gint32 i = 0; refs && i < n && refs [i]; ++i) {
		if (refs [i] == REFERENCE_MISSING || orvaeg_g_hash_table_lookup (visited, refs [i]))
			continue;
		add_assemblies_to_domain (domain, refs [i], visited);
	}
	if (own_visited)
		orvaeg_g_hash_table_destroy (visited);
}

static void fire_assembly_load (OrvaAssembly *assembly, gpointer)
{
	OrvaDomain *domain = orva_domain_get ();
	if (!domain->domain)
		return;
	EnterCriticalSection (&domain->assemblies_lock);
	add_assemblies_to_domain (domain, assembly, NULL);
	// The lock is released before any managed code runs, since a handler may itself load
	// assemblies and come back into this hook.
	LeaveCriticalSection (&domain->assemblies_lock);

	static OrvaClassField *assembly_load_field;
	static OrvaMethod *assembly_load_method;
	if (!assembly_load_field) {
		assembly_load_field = orva_class_get_field_from_name (orva_defaults.appdomain_class, "AssemblyLoad");
		orvaeg_assert (assembly_load_field);
	}
	OrvaObject *handler = NULL;
	orva_field_get_value (domain->domain, assembly_load_field, &handler);
	// Without a subscriber, neither the method lookup nor the reflection object is needed.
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
static OrvaAssembly *assembly_search (OrvaAssemblyName *aname, gpointer user_data)
{
	// The flag given at registration lets one function serve both the normal and the
	// reflection-only search hook.
	gboolean refonly = GPOINTER_TO_INT (user_data);
	OrvaDomain *domain = orva_domain_get ();
	OrvaAssembly *found = NULL;
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l && !found; l = l->next) {
		OrvaAssembly *ass = (OrvaAssembly *) l->data;
		// The first match in list order wins, which is the assembly added earliest; dynamic
		// assemblies are never returned.
		if (!ass->dynamic && ass->ref_only == refonly && orva_assembly_names_equal (aname, &ass->aname))
			found = ass;
	}
	LeaveCriticalSection (&domain->assemblies_lock);
	// No reference is added for the caller; the one taken when the assembly joined the list
	// remains the domain's.
	return found;
}

extern "C" void
orva_runtime_init (OrvaDomain *domain, void (*start_cb) (intptr_t, gpointer, gpointer),
		   void (*attach_cb) (intptr_t, gpointer))
{
	orva_thread_init (start_cb, attach_cb);

	orva_install_assembly_search_hook (assembly_search, GINT_TO_POINTER (FALSE));
	orva_install_assembly_refonly_search_hook (assembly_search, GINT_TO_POINTER (TRUE));
	orva_install_assembly_load_hook (fire_assembly_load, NULL);

	OrvaAppDomainSetup *setup = (OrvaAppDomainSetup *) orva_object_new (domain, corlib_class ("System", "AppDomainSetup"));
	OrvaAppDomainObject *ad = (OrvaAppDomainObject *) orva_object_new (domain, orva_defaults.appdomain_class);
	ad->data = domain;
	// From here on the load hook records assemblies; earlier events return at its first check.
	domain->domain = &ad->object;
	domain->setup = &setup->object;

	/* The constructors below run compiled code, which needs the thread's JIT state. */
	orva_thread_attach (domain);
	orva_context_init (domain);
	// Reads the default context that the call just above stored, so the two cannot be swapped.
	orva_context_set ((OrvaAppContext *) domain->default_context);

	orva_type_initialization_init ();
	if (!orva_runtime_get_no_exec ())
		orva_domain_create_objects (domain);

	orva_console_init ();

	// The core library was loaded before the domain had its AppDomain object, so its load event is
	// replayed by hand to get it into the list.
	fire_assembly_load (orva_image_get_assembly (orva_get_corlib ()), NULL);

	orva_gc_init ();
	orva_gc_finalizer_thread_start ();
}

extern "C" const char *
orva_check_corlib_version (void)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System", "Environment");
	// Stays -1 if the class, the static field or the vtable is not found, which then reads as
	// "expected corlib version 111, found -1."
	gint32 version = -1;
	if (klass) {
		orva_class_init (klass);
		OrvaClassField *field = orva_class_get_field_from_name (klass, "orva_corlib_version");
		if (field && (field->type->attrs & FIELD_ATTRIBUTE_STATIC)) {
			OrvaVTable *vt = orva_class_vtable (orva_domain_get (), klass);
			if (vt)
				orva_field_static_get_value (vt, field, &version);
		}
	}
	if (version == ORVA_CORLIB_VERSION)
		return NULL;
	// NULL means a match; otherwise the caller receives a newly allocated message that it has to
	// free.
	return orvaeg_g_strdup_printf ("expected corlib version %d, found %d.", ORVA_CORLIB_VERSION, version);
}

extern "C" void
orva_install_runtime_cleanup (void (*func) (OrvaDomain *))
{
	runtime_cleanup_hook = func;
}

extern "C" void
orva_runtime_quit (void)
{
	if (runtime_cleanup_hook)
		runtime_cleanup_hook (orva_get_root_domain ());
}

extern "C" void
orva_runtime_cleanup (OrvaDomain *domain)
{
	(void) domain;
	// The collector is shut down first, while the thread and type-initialization state still
	// exist.
	orva_gc_cleanup ();
	orva_thread_cleanup ();
	orva_type_initialization_cleanup ();
}

extern "C" gboolean
orva_runtime_try_shutdown (void)
{
	// The swap returns the old value: the first caller sees 0 and goes on, while later or
	// concurrent ones see 1 and get FALSE.
	if (__sync_val_compare_and_swap (&shutdown_started, 0, 1) != 0)
		return FALSE;
	orva_threads_set_shutting_down ();
	orva_runtime_set_shutting_down ();
	return TRUE;
}

extern "C" void
orva_runtime_set_shutting_down (void)
{
	// Pairs with the acquire load below: a thread that reads 1 also sees what the setting thread
	// wrote before it.
	__atomic_store_n (&shutting_down, 1, __ATOMIC_RELEASE);
}

extern "C" gboolean
orva_runtime_is_shutting_down (void)
{
	return __atomic_load_n (&shutting_down, __ATOMIC_ACQUIRE) != 0;
}
