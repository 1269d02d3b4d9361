/*
 * appdomain-icalls.cpp: the native side of System.AppDomain: domain data and setup, the
 * friendly name, the current and root domains, the assembly list, the default context and
 * the process GUID. An AppDomain object whose domain was unloaded answers
 * AppDomainUnloadedException.
 */
#include <string.h>

#include "metadata/assembly.h"
#include "metadata/class-internals.h"
#include "metadata/class-services.h"
#include "metadata/domain.h"
#include "metadata/entry.h"
#include "metadata/exception.h"
#include "metadata/gc-services.h"
#include "metadata/invoke.h"
#include "metadata/object.h"
#include "metadata/object-internals.h"
#include "metadata/type-services.h"
#include "metadata/vtable.h"

/* Referenced weakly: reflection's assembly objects and the exception constructors are always
 * linked into the runtime, while the internal-call table's own test programs double the
 * services around them and must not pull them in. */
extern "C" __attribute__ ((weak)) OrvaObject *orva_assembly_get_object (OrvaDomain *domain, OrvaAssembly *assembly);
extern "C" __attribute__ ((weak)) OrvaException *orva_get_exception_appdomain_unloaded (void);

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

/* The setup field that a data key reads, or NULL for a key of the domain's own table. */
OrvaString **
setup_field (OrvaAppDomainSetup *setup, const char *key)
{
	static const struct {
		const char *key;
		size_t offset;
	} keys[] = {
		{"APPBASE", offsetof (OrvaAppDomainSetup, application_base)},
		{"APP_CONFIG_FILE", offsetof (OrvaAppDomainSetup, configuration_file)},
		{"DYNAMIC_BASE", offsetof (OrvaAppDomainSetup, dynamic_base)},
		{"APP_NAME", offsetof (OrvaAppDomainSetup, application_name)},
		{"CACHE_BASE", offsetof (OrvaAppDomainSetup, cache_path)},
		{"PRIVATE_BINPATH", offsetof (OrvaAppDomainSetup, private_bin_path)},
		{"BINPATH_PROBE_ONLY", offsetof (OrvaAppDomainSetup, private_bin_path_probe)},
		{"SHADOW_COPY_DIRS", offsetof (OrvaAppDomainSetup, shadow_copy_directories)},
		{"FORCE_CACHE_INSTALL", offsetof (OrvaAppDomainSetup, shadow_copy_files)},
	};
	for (const auto &k : keys)
		if (!strcmp (k.key, key))
			return (OrvaString **) ((char *) setup + k.offset);
	return NULL;
}

/* The process GUID: set once, by the first caller. */
gunichar2 process_guid[36];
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
					       orva_assembly_get_object (domain, (OrvaAssembly *) picked->pdata[i]));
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
