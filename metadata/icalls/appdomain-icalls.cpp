/*
 * appdomain-icalls.cpp: the native side of System.AppDomain: domain data and setup, the
 * friendly name, the current and root domains, creating domains, the assembly list, loading
 * assemblies by name, from files and from bytes, running an assembly's entry point, switching
 * the current domain and context, and the process GUID. An AppDomain object whose domain was
 * unloaded answers AppDomainUnloadedException.
 */
#include <stdlib.h>
#include <string.h>

#include "corlib-layouts.h"

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/runtime/vtable.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/shadow-copy.h"

/* Referenced weakly: reflection's assembly objects and the exception constructors are always
 * linked into the runtime, while the internal-call table's own test programs double the
 * services around them and must not pull them in. */
#pragma weak orva_assembly_get_object
#pragma weak orva_get_exception_appdomain_unloaded
#pragma weak orva_domain_create_appdomain_internal
#pragma weak orva_try_assembly_resolve
#pragma weak orva_runtime_exec_main
#pragma weak orva_domain_unload
#pragma weak orva_get_exception_execution_engine
#pragma weak orva_get_exception_cannot_unload_appdomain
#pragma weak orva_get_exception_bad_image_format
#pragma weak orva_get_exception_bad_image_format2
#pragma weak orva_get_exception_file_not_found2
#pragma weak orva_exception_from_name_msg

namespace {

/* System.AppDomain as the class library lays it out. */
struct AppDomainObject {
	OrvaObject object;
	OrvaDomain *data;
};
static_assert (offsetof (AppDomainObject, data) == 8, "System.AppDomain._orva_app_domain");

/* The domain of an AppDomain object; an unloaded one has lost its record. */
OrvaDomain *
domain_of (OrvaObject *ad)
{
	orvaeg_assert (ad != NULL);
	OrvaDomain *domain = ((AppDomainObject *) ad)->data;
	if (!domain)
		orva_raise_exception (orva_get_exception_appdomain_unloaded ());
	return domain;
}

/* System.Reflection.Assembly as the class library lays it out. */
struct AssemblyObject {
	OrvaObject object;
	OrvaAssembly *assembly;
	OrvaObject *resolve_event_holder;
	OrvaObject *evidence;
};
#ifdef ORVA_LAYOUT_System_Reflection_Assembly__evidence
static_assert (offsetof (AssemblyObject, evidence) == ORVA_LAYOUT_System_Reflection_Assembly__evidence &&
                sizeof (AssemblyObject) == ORVA_LAYOUT_System_Reflection_Assembly_SIZE,
        "System.Reflection.Assembly layout");
#endif

/* The setup field that a data key reads, or NULL for a key of the domain's own table. */
OrvaString **
setup_field (OrvaAppDomainSetup *setup, const char *key)
{
	static const struct {
		const char *key;
		size_t offset;
	} keys [] = {
		{ "APPBASE", offsetof (OrvaAppDomainSetup, application_base) },
		{ "APP_CONFIG_FILE", offsetof (OrvaAppDomainSetup, configuration_file) },
		{ "DYNAMIC_BASE", offsetof (OrvaAppDomainSetup, dynamic_base) },
		{ "APP_NAME", offsetof (OrvaAppDomainSetup, application_name) },
		{ "CACHE_BASE", offsetof (OrvaAppDomainSetup, cache_path) },
		{ "PRIVATE_BINPATH", offsetof (OrvaAppDomainSetup, private_bin_path) },
		{ "BINPATH_PROBE_ONLY", offsetof (OrvaAppDomainSetup, private_bin_path_probe) },
		{ "SHADOW_COPY_DIRS", offsetof (OrvaAppDomainSetup, shadow_copy_directories) },
		{ "FORCE_CACHE_INSTALL", offsetof (OrvaAppDomainSetup, shadow_copy_files) },
	};
	for (const auto &k : keys)
		if (!strcmp (k.key, key))
			return (OrvaString **) ((char *) setup + k.offset);
	return NULL;
}

/* The process GUID: set once, by the first caller. */
gunichar2 process_guid [36];
gboolean process_guid_set;

} // namespace

extern "C" OrvaObject *
ves_icall_System_AppDomain_GetData (OrvaObject *ad, OrvaString *name)
{
	OrvaDomain *add = domain_of (ad);
	if (!name)
		orva_raise_exception (orva_get_exception_argument_null ("name"));
	char *key = orva_string_to_utf8 (name);
	OrvaObject *result = NULL;
	orva_domain_lock (add);
	OrvaString **field = add->setup ? setup_field ((OrvaAppDomainSetup *) add->setup, key) : NULL;
	if (field)
		result = (OrvaObject *) *field;
	else if (add->environment_data)
		result = (OrvaObject *) orva_g_hash_table_lookup (add->environment_data, name);
	orva_domain_unlock (add);
	orvaeg_g_free (key);
	return result;
}

extern "C" void
ves_icall_System_AppDomain_SetData (OrvaObject *ad, OrvaString *name, OrvaObject *data)
{
	OrvaDomain *add = domain_of (ad);
	if (!name)
		orva_raise_exception (orva_get_exception_argument_null ("name"));
	orva_domain_lock (add);
	if (add->environment_data)
		orva_g_hash_table_insert (add->environment_data, name, data);
	orva_domain_unlock (add);
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_getSetup (OrvaObject *ad)
{
	OrvaDomain *domain = domain_of (ad);
	orvaeg_assert (domain->setup != NULL);
	return domain->setup;
}

extern "C" OrvaString *
ves_icall_System_AppDomain_getFriendlyName (OrvaObject *ad)
{
	OrvaDomain *domain = domain_of (ad);
	return domain->friendly_name ? orva_string_new (domain, domain->friendly_name) : NULL;
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_getCurDomain (void)
{
	return orva_domain_get ()->domain;
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_getRootDomain (void)
{
	return orva_get_root_domain ()->domain;
}

extern "C" OrvaArray *
ves_icall_System_AppDomain_GetAssemblies (OrvaObject *ad, OrvaBoolean refonly)
{
	OrvaDomain *domain = domain_of (ad);
	static OrvaClass *assembly_class;
	if (!assembly_class) {
		assembly_class = orva_class_from_name (orva_defaults.corlib, "System.Reflection", "Assembly");
		orvaeg_assert (assembly_class);
	}
	OrvaegPtrArray *picked = orvaeg_g_ptr_array_new ();
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next) {
		OrvaAssembly *a = (OrvaAssembly *) l->data;
		if (!!a->ref_only != !!refonly || a->internal_to_corlib)
			continue;
		orvaeg_g_ptr_array_add (picked, a);
	}
	LeaveCriticalSection (&domain->assemblies_lock);
	OrvaArray *res = orva_array_new (domain, assembly_class, picked->len);
	for (guint i = 0; i < picked->len; i++)
		orva_gc_wbarrier_set_arrayref (res, orva_array_addr_with_size (res, sizeof (gpointer), i),
		        orva_assembly_get_object (domain, (OrvaAssembly *) picked->pdata [i]));
	orvaeg_g_ptr_array_free (picked, TRUE);
	return res;
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_InternalGetDefaultContext (void)
{
	return orva_domain_get ()->default_context;
}

/* Only a whole GUID is kept: anything but 36 units would be read past or cut. */
extern "C" OrvaString *
ves_icall_System_AppDomain_InternalGetProcessGuid (OrvaString *newguid)
{
	OrvaDomain *root = orva_get_root_domain ();
	orva_domain_lock (root);
	if (process_guid_set) {
		orva_domain_unlock (root);
		OrvaString *copy = orva_string_new_size (orva_domain_get (), 36);
		memcpy (copy->chars, process_guid, sizeof (process_guid));
		return copy;
	}
	if (!newguid || newguid->length != 36) {
		orva_domain_unlock (root);
		orva_raise_exception (orva_get_exception_argument ("newguid", "A GUID string has 36 characters."));
	}
	memcpy (process_guid, newguid->chars, sizeof (process_guid));
	process_guid_set = TRUE;
	orva_domain_unlock (root);
	return newguid;
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_createDomain (OrvaString *friendly_name, OrvaObject *setup)
{
	char *name = friendly_name ? orva_string_to_utf8 (friendly_name) : NULL;
	OrvaObject *ad = orva_domain_create_appdomain_internal (name, setup);
	orvaeg_g_free (name);
	return ad;
}

static OrvaObject *
assembly_object_with_evidence (OrvaDomain *domain, OrvaAssembly *assembly, OrvaObject *evidence)
{
	AssemblyObject *ref = (AssemblyObject *) orva_assembly_get_object (domain, assembly);
	if (ref)
		orva_gc_wbarrier_set_field (&ref->object, &ref->evidence, evidence);
	return &ref->object;
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_LoadAssembly (OrvaObject *ad, OrvaString *assRef, OrvaObject *evidence, OrvaBoolean refonly)
{
	OrvaDomain *domain = domain_of (ad);
	orvaeg_assert (assRef != NULL);
	char *name = orva_string_to_utf8 (assRef);
	OrvaAssemblyName aname;
	memset (&aname, 0, sizeof aname);
	gboolean parsed = orva_assembly_name_parse (name, &aname);
	orvaeg_g_free (name);
	if (!parsed)
		return refonly ? NULL : orva_try_assembly_resolve (domain, assRef, FALSE);

	OrvaImageOpenStatus status;
	OrvaAssembly *assembly = orva_assembly_load_full_nosearch (&aname, NULL, &status, refonly);
	orva_assembly_name_free (&aname);
	if (!assembly) {
		orva_loader_clear_error ();
		if (refonly)
			return NULL;
		OrvaObject *res = orva_try_assembly_resolve (domain, assRef, FALSE);
		if (res)
			orva_gc_wbarrier_set_field (res, &((AssemblyObject *) res)->evidence, evidence);
		return res;
	}
	return assembly_object_with_evidence (domain, assembly, evidence);
}

extern "C" OrvaObject *
ves_icall_System_Reflection_Assembly_LoadFrom (OrvaString *fname, OrvaBoolean refonly)
{
	if (!fname)
		orva_raise_exception (orva_get_exception_argument_null ("assemblyFile"));
	char *name = orva_string_to_utf8 (fname);
	OrvaImageOpenStatus status = ORVA_IMAGE_OK;
	OrvaAssembly *assembly = orva_assembly_open_full (name, &status, refonly);
	orvaeg_g_free (name);
	if (!assembly) {
		/* The failure is reported here; a loader error left behind would fail the next compile. */
		orva_loader_clear_error ();
		if (status == ORVA_IMAGE_IMAGE_INVALID)
			orva_raise_exception (orva_get_exception_bad_image_format2 (NULL, fname));
		orva_raise_exception (orva_get_exception_file_not_found2 (NULL, fname));
	}
	return orva_assembly_get_object (orva_domain_get (), assembly);
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_LoadAssemblyRaw (OrvaObject *ad, OrvaArray *raw_assembly, OrvaArray *raw_symbol_store,
        OrvaObject *evidence, OrvaBoolean refonly)
{
	OrvaDomain *domain = domain_of (ad);
	OrvaImageOpenStatus status;
	guint32 len = (guint32) raw_assembly->max_length;
	OrvaImage *image = orva_image_open_from_data_full (orva_array_addr_with_size (raw_assembly, 1, 0), len, TRUE,
	        &status, refonly);
	if (!image) {
		orva_loader_clear_error ();
		orva_raise_exception (orva_get_exception_bad_image_format (""));
	}
	/* Symbols first, so the image's debug handle gets them rather than a search beside a file
	 * the image does not have. A symbol store that does not fit leaves the image without one. */
	if (raw_symbol_store)
		orva_debug_open_image_from_memory (image, (const guint8 *) orva_array_addr_with_size (raw_symbol_store, 1, 0),
		        (int) raw_symbol_store->max_length);
	OrvaAssembly *assembly = orva_assembly_load_from_full (image, "", &status, refonly);
	if (!assembly) {
		orva_loader_clear_error ();
		/* The debug handle holds a reference of its own on the image. */
		orva_debug_close_image (image);
		orva_image_close (image);
		orva_raise_exception (orva_get_exception_bad_image_format (""));
	}
	/* An assembly of that name was loaded already and our image was given up: drop its handle
	 * too, or the image would never be freed. */
	if (raw_symbol_store && assembly->image != image)
		orva_debug_close_image (image);
	return assembly_object_with_evidence (domain, assembly, evidence);
}

/* A library has no entry point: the caller gets an exception instead of the process ending. */
extern "C" gint32
ves_icall_System_AppDomain_ExecuteAssembly (OrvaObject *ad, OrvaObject *refass, OrvaArray *args)
{
	OrvaDomain *domain = domain_of (ad);
	orvaeg_assert (refass);
	OrvaImage *image = ((AssemblyObject *) refass)->assembly->image;
	orvaeg_assert (image);
	guint32 token = orva_image_get_entry_point (image);
	OrvaMethod *method = token ? orva_get_method (image, token, NULL) : NULL;
	if (!method) {
		char *msg = orvaeg_g_strdup_printf ("No entry point method found in %s", orva_image_get_filename (image));
		OrvaException *exc = orva_exception_from_name_msg (orva_defaults.corlib, "System", "MissingMethodException", msg);
		orvaeg_g_free (msg);
		orva_raise_exception (exc);
	}
	if (!args)
		args = orva_array_new (domain, orva_defaults.string_class, 0);
	return orva_runtime_exec_main (method, args, NULL);
}

extern "C" gint32
ves_icall_System_AppDomain_GetIDFromDomain (OrvaObject *ad)
{
	return domain_of (ad)->domain_id;
}

static OrvaObject *
switch_to (OrvaDomain *domain)
{
	OrvaDomain *old = orva_domain_get ();
	if (!domain || !orva_domain_set (domain, FALSE))
		orva_raise_exception (orva_get_exception_appdomain_unloaded ());
	return old->domain;
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_InternalSetDomain (OrvaObject *ad)
{
	return switch_to (domain_of (ad));
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_InternalSetDomainByID (gint32 domainid)
{
	return switch_to (orva_domain_get_by_id (domainid));
}

extern "C" void
ves_icall_System_AppDomain_InternalPushDomainRef (OrvaObject *ad)
{
	orva_thread_push_appdomain_ref (domain_of (ad));
}

extern "C" void
ves_icall_System_AppDomain_InternalPushDomainRefByID (gint32 domain_id)
{
	OrvaDomain *domain = orva_domain_get_by_id (domain_id);
	if (!domain)
		orva_raise_exception (orva_get_exception_appdomain_unloaded ());
	orva_thread_push_appdomain_ref (domain);
}

extern "C" void
ves_icall_System_AppDomain_InternalPopDomainRef (void)
{
	orva_thread_pop_appdomain_ref ();
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_InternalGetContext (void)
{
	return (OrvaObject *) orva_context_get ();
}

extern "C" OrvaObject *
ves_icall_System_AppDomain_InternalSetContext (OrvaObject *context)
{
	OrvaObject *old = (OrvaObject *) orva_context_get ();
	orva_context_set ((OrvaAppContext *) context);
	return old;
}

extern "C" void
ves_icall_System_AppDomain_InternalUnload (gint32 domain_id)
{
	OrvaDomain *domain = orva_domain_get_by_id (domain_id);
	if (!domain)
		orva_raise_exception (orva_get_exception_execution_engine ("Failed to unload domain, domain id not found"));
	if (domain == orva_get_root_domain ())
		orva_raise_exception (orva_get_exception_cannot_unload_appdomain ("The default appdomain can not be unloaded."));
	if (getenv ("ORVA_NO_UNLOAD"))
		return;
	orva_domain_unload (domain);
}

extern "C" OrvaBoolean
ves_icall_System_AppDomain_InternalIsFinalizingForUnload (gint32 domain_id)
{
	OrvaDomain *domain = orva_domain_get_by_id (domain_id);
	return !domain || orva_domain_is_unloading (domain);
}
