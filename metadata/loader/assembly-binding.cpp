/* Binding policy: framework version remapping, retargetable references, binding redirects from
 * domain configuration files and publisher policies, and the global assembly cache layout. */
#include <stdlib.h>

#include "assembly-internals.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/loader/domain-hooks.h"
#include "orva-config.h"
#include "utils/orva-io-portability.h"
#include "utils/orva-logger.h"

typedef struct {
	const char *assembly_name;
	guint8 version_set_index;
} AssemblyVersionMap;

/* Sorted in byte order: the lookup is a binary search. */
static const AssemblyVersionMap framework_assemblies [] = {
	{ "Accessibility", 0 },
	{ "Microsoft.VisualBasic", 1 },
	{ "Microsoft.VisualC", 1 },
	{ "Npgsql", 0 },
	{ "System", 0 },
	{ "System.ComponentModel.DataAnnotations", 2 },
	{ "System.Configuration", 0 },
	{ "System.Configuration.Install", 0 },
	{ "System.Core", 2 },
	{ "System.Data", 0 },
	{ "System.Data.Linq", 2 },
	{ "System.Data.OracleClient", 0 },
	{ "System.Data.Services", 2 },
	{ "System.Data.Services.Client", 2 },
	{ "System.Data.SqlXml", 0 },
	{ "System.Design", 0 },
	{ "System.DirectoryServices", 0 },
	{ "System.Drawing", 0 },
	{ "System.Drawing.Design", 0 },
	{ "System.EnterpriseServices", 0 },
	{ "System.Management", 0 },
	{ "System.Messaging", 0 },
	{ "System.Net", 2 },
	{ "System.Runtime.Remoting", 0 },
	{ "System.Runtime.Serialization", 3 },
	{ "System.Runtime.Serialization.Formatters.Soap", 0 },
	{ "System.Security", 0 },
	{ "System.ServiceModel.Web", 2 },
	{ "System.ServiceProcess", 0 },
	{ "System.Transactions", 0 },
	{ "System.Web", 0 },
	{ "System.Web.Abstractions", 2 },
	{ "System.Web.DynamicData", 2 },
	{ "System.Web.Extensions", 2 },
	{ "System.Web.Mobile", 0 },
	{ "System.Web.Routing", 2 },
	{ "System.Web.Services", 0 },
	{ "System.Windows.Forms", 0 },
	{ "System.Xml", 0 },
	{ "System.Xml.Linq", 2 },
	{ "WindowsBase", 3 },
	{ "mscorlib", 0 },
};

typedef struct {
	const char *name;
	const char *from;
	const char *to;
} KeyRemapEntry;

static const KeyRemapEntry key_remap_table [] = {
	{ "Microsoft.CSharp", "31bf3856ad364e35", "b03f5f7f11d50a3a" },
	{ "System", "7cec85d7bea7798e", "b77a5c561934e089" },
	{ "System.ComponentModel.Composition", "31bf3856ad364e35", "b77a5c561934e089" },
	{ "System.ComponentModel.DataAnnotations", "ddd0da4d3e678217", "31bf3856ad364e35" },
	{ "System.Core", "7cec85d7bea7798e", "b77a5c561934e089" },
	{ "System.Numerics", "31bf3856ad364e35", "b77a5c561934e089" },
	{ "System.Runtime.Serialization", "7cec85d7bea7798e", "b77a5c561934e089" },
	{ "System.ServiceModel", "31bf3856ad364e35", "b77a5c561934e089" },
	{ "System.ServiceModel.Web", "7cec85d7bea7798e", "31bf3856ad364e35" },
	{ "System.Windows", "7cec85d7bea7798e", "b03f5f7f11d50a3a" },
	{ "System.Xml", "7cec85d7bea7798e", "b77a5c561934e089" },
	{ "System.Xml.Linq", "31bf3856ad364e35", "b77a5c561934e089" },
	{ "System.Xml.Serialization", "31bf3856ad364e35", "b77a5c561934e089" },
};

/* The global binding list: one record per identity asked about, valid or not. */
static OrvaegSList *loaded_assembly_bindings;

static int
compare_versions (const OrvaAssemblyBindingVersion *v, const OrvaAssemblyName *aname)
{
	if (v->major != aname->major)
		return v->major > aname->major ? 1 : -1;
	if (v->minor != aname->minor)
		return v->minor > aname->minor ? 1 : -1;
	if (v->build != aname->build)
		return v->build > aname->build ? 1 : -1;
	if (v->revision != aname->revision)
		return v->revision > aname->revision ? 1 : -1;
	return 0;
}

static gboolean
check_policy_versions (OrvaAssemblyBindingInfo *info, OrvaAssemblyName *name)
{
	if (!info->valid)
		return FALSE;
	if (info->has_old_high)
		return compare_versions (&info->old_low, name) <= 0 && compare_versions (&info->old_high, name) >= 0;
	return compare_versions (&info->old_low, name) == 0;
}

static gboolean
assembly_binding_maps_name (OrvaAssemblyBindingInfo *info, OrvaAssemblyName *aname)
{
	if (!info || !info->name || !aname->name)
		return FALSE;
	if (strcmp (info->name, aname->name))
		return FALSE;
	if (info->major != aname->major || info->minor != aname->minor)
		return FALSE;
	gboolean info_empty = !info->culture || !*info->culture;
	gboolean name_empty = !aname->culture || !*aname->culture;
	if (info_empty != name_empty)
		return FALSE;
	if (info->culture && aname->culture && strcmp (info->culture, aname->culture))
		return FALSE;
	return orva_public_tokens_are_equal (info->public_key_token, aname->public_key_token);
}

static void
binding_info_free (OrvaAssemblyBindingInfo *info)
{
	orvaeg_g_free (info->name);
	orvaeg_g_free (info->culture);
	orvaeg_g_free (info);
}

static int
compare_framework (const void *key, const void *elem)
{
	return strcmp ((const char *) key, ((const AssemblyVersionMap *) elem)->assembly_name);
}

extern "C" OrvaAssemblyName *
orva_assembly_remap_version (OrvaAssemblyName *aname, OrvaAssemblyName *dest_aname)
{
	const OrvaRuntimeInfo *current_runtime;

	if (aname->name == NULL)
		return aname;

	current_runtime = orva_get_runtime_info ();

	if (aname->flags & ORVA_ASSEMBLYREF_RETARGETABLE) {
		const OrvaAssemblyVersionSet *vset = &current_runtime->version_sets [0];
		memcpy (dest_aname, aname, sizeof (OrvaAssemblyName));
		dest_aname->major = vset->major;
		dest_aname->minor = vset->minor;
		dest_aname->build = vset->build;
		dest_aname->revision = vset->revision;
		dest_aname->flags &= ~ORVA_ASSEMBLYREF_RETARGETABLE;
		if (strcmp (aname->name, "System.Net") == 0)
			dest_aname->name = "System";
		for (size_t i = 0; i < G_N_ELEMENTS (key_remap_table); i++) {
			const KeyRemapEntry *e = &key_remap_table [i];
			if (strcmp (dest_aname->name, e->name) == 0 &&
			        strcmp ((const char *) aname->public_key_token, e->from) == 0) {
				memcpy (dest_aname->public_key_token, e->to, ORVA_PUBLIC_KEY_TOKEN_LENGTH);
				orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY,
				        "Remapped public key token of retargetable assembly %s from %s to %s", aname->name, e->from,
				        e->to);
				break;
			}
		}
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY,
		        "The request to load the retargetable assembly %s v%d.%d.%d.%d was remapped to %s v%d.%d.%d.%d",
		        aname->name, aname->major, aname->minor, aname->build, aname->revision, dest_aname->name,
		        vset->major, vset->minor, vset->build, vset->revision);
		return dest_aname;
	}

	const AssemblyVersionMap *vmap = (const AssemblyVersionMap *) bsearch (
	        aname->name, framework_assemblies, G_N_ELEMENTS (framework_assemblies), sizeof (AssemblyVersionMap),
	        compare_framework);
	if (!vmap)
		return aname;

	orvaeg_assert (vmap->version_set_index < G_N_ELEMENTS (current_runtime->version_sets));
	const OrvaAssemblyVersionSet *vset = &current_runtime->version_sets [vmap->version_set_index];
	if (aname->major == vset->major && aname->minor == vset->minor && aname->build == vset->build &&
	        aname->revision == vset->revision)
		return aname;

	if (aname->major | aname->minor | aname->build | aname->revision)
		orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_ASSEMBLY,
		        "The request to load the assembly %s v%d.%d.%d.%d was remapped to v%d.%d.%d.%d", aname->name,
		        aname->major, aname->minor, aname->build, aname->revision, vset->major, vset->minor, vset->build,
		        vset->revision);

	memcpy (dest_aname, aname, sizeof (OrvaAssemblyName));
	dest_aname->major = vset->major;
	dest_aname->minor = vset->minor;
	dest_aname->build = vset->build;
	dest_aname->revision = vset->revision;
	return dest_aname;
}

/* ---- global assembly cache ---- */

/* The lowercased culture, or NULL when it may not enter a path. */
static char *
safe_culture_lower (const char *culture)
{
	if (!culture)
		return orvaeg_strdup ("");
	if (!orva_assembly_culture_is_safe (culture))
		return NULL;
	return orvaeg_g_utf8_strdown (culture, -1);
}

static OrvaAssembly *
probe_gac_roots (const char *subpath, OrvaImageOpenStatus *status, gboolean refonly)
{
	OrvaAssembly *result;
	char *fullpath;

	if (extra_gac_paths) {
		for (char **p = extra_gac_paths; *p; p++) {
			fullpath = orvaeg_g_build_path ("/", *p, "lib", "orva", "gac", subpath, NULL);
			result = orva_assembly_open_full (fullpath, status, refonly);
			orvaeg_g_free (fullpath);
			if (result) {
				result->in_gac = TRUE;
				return result;
			}
		}
	}
	if (!default_path [0])
		return NULL;
	fullpath = orvaeg_g_build_path ("/", default_path [0], "orva", "gac", subpath, NULL);
	result = orva_assembly_open_full (fullpath, status, refonly);
	orvaeg_g_free (fullpath);
	if (result)
		result->in_gac = TRUE;
	return result;
}

extern "C" OrvaAssembly *
orva_assembly_load_from_gac (OrvaAssemblyName *aname, const char *filename, OrvaImageOpenStatus *status,
        gboolean refonly)
{
	char *name, *culture, *version, *subpath;
	OrvaAssembly *result;

	if (!aname->public_key_token [0])
		return NULL;
	if (strstr (aname->name, ".dll"))
		name = orvaeg_g_strndup (filename, strlen (filename) >= 4 ? strlen (filename) - 4 : 0);
	else
		name = orvaeg_strdup (aname->name);

	culture = safe_culture_lower (aname->culture);
	/* Name, culture and token become path components. */
	if (!culture || !orva_assembly_name_is_path_component (name) ||
	        !orva_assembly_name_is_path_component (filename) ||
	        !orva_assembly_token_is_safe ((const char *) aname->public_key_token)) {
		orvaeg_g_free (culture);
		orvaeg_g_free (name);
		return NULL;
	}
	char *token = orvaeg_g_ascii_strdown ((const char *) aname->public_key_token, -1);
	version = orvaeg_g_strdup_printf ("%d.%d.%d.%d_%s_%s", aname->major, aname->minor, aname->build, aname->revision,
	        culture, token);
	subpath = orvaeg_g_build_path ("/", name, version, filename, NULL);
	result = probe_gac_roots (subpath, status, refonly);
	orvaeg_g_free (subpath);
	orvaeg_g_free (version);
	orvaeg_g_free (token);
	orvaeg_g_free (culture);
	orvaeg_g_free (name);
	return result;
}

/* ---- publisher policy ---- */

static void
get_publisher_policy_info (OrvaImage *image, OrvaAssemblyName *aname, OrvaAssemblyBindingInfo *binding_info)
{
	if (orva_image_get_table_rows (image, ORVA_TABLE_MANIFESTRESOURCE) <= 0)
		return;
	guint32 cols [ORVA_MANIFEST_SIZE];
	orva_metadata_decode_table_row (image, ORVA_TABLE_MANIFESTRESOURCE, 0, cols, ORVA_MANIFEST_SIZE);
	if ((cols [ORVA_MANIFEST_IMPLEMENTATION] & 0x3) != 0)
		return;
	const char *filename = orva_metadata_string_heap (image, cols [ORVA_MANIFEST_NAME]);
	orvaeg_assert (filename != NULL);
	/* The resource name comes from the policy's metadata. */
	if (!orva_assembly_name_is_path_component (filename))
		return;
	char *dir = orvaeg_g_path_get_dirname (orva_image_get_filename (image));
	char *path = orvaeg_g_build_path ("/", dir, filename, NULL);
	orva_config_parse_publisher_policy (path, binding_info);
	orvaeg_g_free (path);
	orvaeg_g_free (dir);

	if (!binding_info->culture)
		binding_info->culture = orvaeg_strdup ("");
	binding_info->valid = binding_info->name && binding_info->public_key_token [0] && binding_info->has_old_low &&
	        binding_info->has_new && assembly_binding_maps_name (binding_info, aname);
	if (!binding_info->valid) {
		orvaeg_g_free (binding_info->name);
		orvaeg_g_free (binding_info->culture);
		binding_info->name = NULL;
		binding_info->culture = NULL;
	}
}

static OrvaImage *
open_policy_image (const char *subpath)
{
	OrvaImage *image;
	char *fullpath;
	if (extra_gac_paths) {
		for (char **p = extra_gac_paths; *p; p++) {
			fullpath = orvaeg_g_build_path ("/", *p, "lib", "orva", "gac", subpath, NULL);
			image = orva_image_open (fullpath, NULL);
			orvaeg_g_free (fullpath);
			if (image)
				return image;
		}
	}
	if (!default_path [0])
		return NULL;
	fullpath = orvaeg_g_build_path ("/", default_path [0], "orva", "gac", subpath, NULL);
	image = orva_image_open (fullpath, NULL);
	orvaeg_g_free (fullpath);
	return image;
}

static void
search_binding_in_policies (OrvaAssemblyName *aname, OrvaAssemblyBindingInfo *binding_info)
{
	size_t len = strlen (aname->name);
	char *base = strstr (aname->name, ".dll") && len >= 4 ? orvaeg_g_strndup (aname->name, len - 4) : orvaeg_strdup (aname->name);
	char *culture = safe_culture_lower (aname->culture);
	if (!culture || !orva_assembly_name_is_path_component (base) ||
	        !orva_assembly_token_is_safe ((const char *) aname->public_key_token)) {
		orvaeg_g_free (culture);
		orvaeg_g_free (base);
		return;
	}
	char *policy_name = orvaeg_g_strdup_printf ("policy.%d.%d.%s", aname->major, aname->minor, base);
	char *version_dir = orvaeg_g_strdup_printf ("0.0.0.0_%s_%s", culture, aname->public_key_token);
	char *file = orvaeg_g_strconcat (policy_name, ".dll", NULL);
	char *subpath = orvaeg_g_build_path ("/", policy_name, version_dir, file, NULL);

	OrvaImage *ppimage = open_policy_image (subpath);
	if (ppimage) {
		get_publisher_policy_info (ppimage, aname, binding_info);
		orva_image_close (ppimage);
	}
	orvaeg_g_free (subpath);
	orvaeg_g_free (file);
	orvaeg_g_free (version_dir);
	orvaeg_g_free (policy_name);
	orvaeg_g_free (culture);
	orvaeg_g_free (base);
}

/* ---- binding redirects ---- */

static gint
version_key (guint16 major, guint16 minor)
{
	return major * 256 + minor;
}

static OrvaAssemblyBindingInfo *
search_binding_loaded (OrvaAssemblyName *aname)
{
	for (OrvaegSList *l = loaded_assembly_bindings; l; l = l->next) {
		OrvaAssemblyBindingInfo *info = (OrvaAssemblyBindingInfo *) l->data;
		if (assembly_binding_maps_name (info, aname))
			return info;
	}
	return NULL;
}

static OrvaAssemblyBindingInfo *
get_per_domain_assembly_binding_info (OrvaDomain *domain, OrvaAssemblyName *aname)
{
	for (OrvaegSList *l = *orva_loader_domain_hooks.get_assembly_bindings (domain); l; l = l->next) {
		OrvaAssemblyBindingInfo *info = (OrvaAssemblyBindingInfo *) l->data;
		if (!info->name || strcmp (info->name, aname->name))
			continue;
		if (!info->has_old_low)
			continue;
		gint k = version_key (aname->major, aname->minor);
		if (version_key (info->old_low.major, info->old_low.minor) > k)
			continue;
		if (info->has_old_high && k > version_key (info->old_high.major, info->old_high.minor))
			continue;
		info->major = aname->major;
		info->minor = aname->minor;
		info->valid = info->name && info->public_key_token [0] && info->has_old_low && info->has_new &&
		        assembly_binding_maps_name (info, aname);
		return info;
	}
	return NULL;
}

static gboolean
same_versions (const OrvaAssemblyBindingInfo *a, const OrvaAssemblyBindingInfo *b)
{
	if (a->has_old_low != b->has_old_low || a->has_old_high != b->has_old_high || a->has_new != b->has_new)
		return FALSE;
	if (a->has_old_low && memcmp (&a->old_low, &b->old_low, sizeof (a->old_low)))
		return FALSE;
	if (a->has_old_high && memcmp (&a->old_high, &b->old_high, sizeof (a->old_high)))
		return FALSE;
	if (a->has_new && memcmp (&a->new_version, &b->new_version, sizeof (a->new_version)))
		return FALSE;
	return TRUE;
}

static void
assembly_binding_info_parsed (OrvaAssemblyBindingInfo *info, gpointer user_data)
{
	OrvaDomain *domain = (OrvaDomain *) user_data;
	if (!domain || !info->name)
		return;
	OrvaegSList **list = orva_loader_domain_hooks.get_assembly_bindings (domain);
	for (OrvaegSList *l = *list; l; l = l->next) {
		OrvaAssemblyBindingInfo *old = (OrvaAssemblyBindingInfo *) l->data;
		if (old->name && strcmp (old->name, info->name) == 0 && same_versions (old, info))
			return;
	}
	OrvaAssemblyBindingInfo *copy = (OrvaAssemblyBindingInfo *) orva_loader_domain_hooks.domain_alloc0 (domain, sizeof (*copy));
	memcpy (copy, info, sizeof (*copy));
	copy->name = orva_loader_domain_hooks.domain_strdup (domain, info->name);
	copy->culture = info->culture ? orva_loader_domain_hooks.domain_strdup (domain, info->culture) : NULL;
	*list = orvaeg_g_slist_append (*list, copy);
}

extern "C" OrvaAssemblyName *
orva_assembly_apply_binding (OrvaAssemblyName *aname, OrvaAssemblyName *dest_name)
{
	OrvaAssemblyBindingInfo *info = NULL, *info2;
	OrvaDomain *domain;

	if (aname->public_key_token [0] == 0)
		return aname;

	orva_assembly_binding_lock ();
	info2 = search_binding_loaded (aname);
	orva_assembly_binding_unlock ();
	if (info2)
		goto apply;

	domain = orva_loader_current_domain ();
	if (domain) {
		orva_loader_domain_hooks.lock (domain);
		info2 = get_per_domain_assembly_binding_info (domain, aname);
		orva_loader_domain_hooks.unlock (domain);
		if (info2)
			goto apply;

		char *config_file = orva_loader_domain_hooks.get_configuration_file (domain);
		if (config_file) {
			orva_loader_domain_hooks.lock (domain);
			gboolean *parsed = orva_loader_domain_hooks.get_assembly_bindings_parsed (domain);
			if (!*parsed) {
				char *found = orva_portability_find_file (config_file, TRUE);
				orva_config_parse_assembly_bindings (found ? found : config_file, aname->major, aname->minor, domain,
				        assembly_binding_info_parsed);
				orvaeg_g_free (found);
				*parsed = TRUE;
			}
			info2 = get_per_domain_assembly_binding_info (domain, aname);
			if (info2) {
				info = (OrvaAssemblyBindingInfo *) orvaeg_malloc0 (sizeof (OrvaAssemblyBindingInfo));
				memcpy (info, info2, sizeof (*info));
				info->name = orvaeg_strdup (info2->name);
				info->culture = orvaeg_strdup (info2->culture);
				info->domain_id = orva_loader_domain_hooks.get_id (domain);
			}
			orva_loader_domain_hooks.unlock (domain);
			orvaeg_g_free (config_file);
		}
	}

	if (!info) {
		info = (OrvaAssemblyBindingInfo *) orvaeg_malloc0 (sizeof (OrvaAssemblyBindingInfo));
		info->major = aname->major;
		info->minor = aname->minor;
	}
	if (!info->valid)
		search_binding_in_policies (aname, info);
	if (!info->valid) {
		orvaeg_g_free (info->name);
		orvaeg_g_free (info->culture);
		info->name = orvaeg_strdup (aname->name);
		info->culture = orvaeg_strdup (aname->culture);
		memcpy (info->public_key_token, aname->public_key_token, ORVA_PUBLIC_KEY_TOKEN_LENGTH);
	}

	orva_assembly_binding_lock ();
	info2 = search_binding_loaded (aname);
	if (info2) {
		binding_info_free (info);
	} else {
		loaded_assembly_bindings = orvaeg_g_slist_prepend (loaded_assembly_bindings, info);
		info2 = info;
	}
	orva_assembly_binding_unlock ();

apply:
	if (info2->valid && check_policy_versions (info2, aname)) {
		memcpy (dest_name, aname, sizeof (OrvaAssemblyName));
		dest_name->major = info2->new_version.major;
		dest_name->minor = info2->new_version.minor;
		dest_name->build = info2->new_version.build;
		dest_name->revision = info2->new_version.revision;
		return dest_name;
	}
	return aname;
}

extern "C" void
orva_assembly_cleanup_domain_bindings (guint32 domain_id)
{
	orva_assembly_binding_lock ();
	OrvaegSList **link = &loaded_assembly_bindings;
	while (*link) {
		OrvaAssemblyBindingInfo *info = (OrvaAssemblyBindingInfo *) (*link)->data;
		if (info->domain_id == (gint32) domain_id) {
			OrvaegSList *dead = *link;
			*link = dead->next;
			binding_info_free (info);
			orvaeg_g_slist_free_1 (dead);
		} else {
			link = &(*link)->next;
		}
	}
	orva_assembly_binding_unlock ();
}

extern "C" void
orva_assembly_bindings_cleanup (void)
{
	for (OrvaegSList *l = loaded_assembly_bindings; l; l = l->next)
		binding_info_free ((OrvaAssemblyBindingInfo *) l->data);
	orvaeg_g_slist_free (loaded_assembly_bindings);
	loaded_assembly_bindings = NULL;
}
