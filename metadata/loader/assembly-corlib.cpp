/* The core library search, loads by partial display name, friend assemblies from
 * InternalsVisibleTo attributes, and the skip-verification request of an assembly. */
#include <atomic>

#include "assembly-internals.h"
#include "metadata/loader/domain-hooks.h"
#include "metadata/types/custom-attrs.h"
#include "utils/orva-logger.h"

OrvaAssembly *corlib;

static OrvaAssembly *
open_in (const char *dir, const char *sub, const char *version, OrvaImageOpenStatus *status)
{
	char *path = sub ? orvaeg_g_build_path ("/", dir, sub, version, "mscorlib.dll", NULL) : orvaeg_g_build_path ("/", dir, "mscorlib.dll", NULL);
	OrvaAssembly *ass = orva_assembly_open_full (path, status, FALSE);
	orvaeg_g_free (path);
	return ass;
}

extern "C" OrvaAssembly *
orva_assembly_load_corlib (const OrvaRuntimeInfo *runtime, OrvaImageOpenStatus *status)
{
	OrvaAssemblyName *aname;
	char version [5];

	if (corlib)
		return corlib;

	aname = orva_assembly_name_new ("mscorlib.dll");
	corlib = orva_assembly_invoke_preload_hook (aname, assemblies_path, FALSE);
	orva_assembly_name_free (aname);
	orvaeg_g_free (aname);
	if (corlib)
		return corlib;

	memcpy (version, runtime->framework_version, 4);
	version [4] = 0;

	if (assemblies_path) {
		for (char **p = assemblies_path; !corlib && *p; p++)
			corlib = open_in (*p, NULL, NULL, status);
		for (char **p = assemblies_path; !corlib && *p; p++)
			corlib = open_in (*p, "orva", version, status);
	}
	for (int i = 0; !corlib && i < 3; i++) {
		if (default_path [i])
			corlib = open_in (default_path [i], "orva", version, status);
	}

	if (corlib && strcmp (version, "4.5") == 0 && default_path [0]) {
		orvaeg_g_free (default_path [1]);
		default_path [1] = orvaeg_g_build_path ("/", default_path [0], "orva", "4.5", "Facades", NULL);
	}
	return corlib;
}

/* ---- partial names ---- */

static gboolean
version_higher (const OrvaAssemblyName *a, const OrvaAssemblyName *b)
{
	if (a->major != b->major)
		return a->major > b->major;
	if (a->minor != b->minor)
		return a->minor > b->minor;
	if (a->build != b->build)
		return a->build > b->build;
	return a->revision > b->revision;
}

static gboolean
has_version (const OrvaAssemblyName *a)
{
	return a->major || a->minor || a->build || a->revision;
}

static OrvaAssembly *
probe_for_partial_name (const char *basepath, const char *fullname, OrvaAssemblyName *aname,
        OrvaImageOpenStatus *status)
{
	OrvaegDir *dirhandle = orvaeg_g_dir_open (basepath, 0, NULL);
	if (!dirhandle)
		return NULL;

	OrvaAssemblyName best;
	char *best_dir = NULL;
	memset (&best, 0, sizeof (best));
	const char *direntry;
	while ((direntry = orvaeg_g_dir_read_name (dirhandle))) {
		char **parts = orvaeg_g_strsplit (direntry, "_", 3);
		if (!parts || !parts [0] || !parts [1] || !parts [2]) {
			orvaeg_g_strfreev (parts);
			continue;
		}
		OrvaAssemblyName gac_aname;
		if (!orva_assembly_name_build_from_parts (aname->name, parts [0], parts [1], parts [2], &gac_aname)) {
			orvaeg_g_strfreev (parts);
			continue;
		}
		orvaeg_g_strfreev (parts);
		gboolean match = (!aname->culture || (gac_aname.culture && !strcmp (aname->culture, gac_aname.culture))) &&
		        (!aname->public_key_token [0] ||
		                orva_public_tokens_are_equal (aname->public_key_token, gac_aname.public_key_token));
		if (match) {
			gboolean take;
			if (has_version (aname))
				take = gac_aname.major == aname->major && gac_aname.minor == aname->minor &&
				        gac_aname.build == aname->build && gac_aname.revision == aname->revision;
			else
				take = !best_dir || version_higher (&gac_aname, &best);
			if (take) {
				best.major = gac_aname.major;
				best.minor = gac_aname.minor;
				best.build = gac_aname.build;
				best.revision = gac_aname.revision;
				orvaeg_g_free (best_dir);
				best_dir = orvaeg_strdup (direntry);
			}
		}
		orva_assembly_name_free (&gac_aname);
	}
	orvaeg_g_dir_close (dirhandle);

	if (!best_dir)
		return NULL;
	char *fullpath = orvaeg_g_build_path ("/", basepath, best_dir, fullname, NULL);
	OrvaAssembly *res = orva_assembly_open_full (fullpath, status, FALSE);
	orvaeg_g_free (fullpath);
	orvaeg_g_free (best_dir);
	return res;
}

extern "C" OrvaAssembly *
orva_assembly_load_with_partial_name (const char *name, OrvaImageOpenStatus *status)
{
	OrvaAssembly *res = NULL;
	OrvaAssemblyName aname, mapped_aname, *an;

	memset (&aname, 0, sizeof (aname));
	if (!orva_assembly_name_parse (name, &aname))
		return NULL;

	an = &aname;
	if (!has_version (an))
		an = orva_assembly_remap_version (an, &mapped_aname);

	res = orva_assembly_loaded (an);
	if (!res) {
		res = orva_assembly_invoke_preload_hook (an, assemblies_path, FALSE);
		if (res)
			res->in_gac = FALSE;
	}
	/* The name becomes a directory and a file name of the cache. */
	if (!res && orva_assembly_name_is_path_component (an->name)) {
		char *fullname = orvaeg_g_strdup_printf ("%s.dll", an->name);
		if (extra_gac_paths) {
			for (char **p = extra_gac_paths; !res && *p; p++) {
				char *gacpath = orvaeg_g_build_path ("/", *p, "lib", "orva", "gac", an->name, NULL);
				res = probe_for_partial_name (gacpath, fullname, an, status);
				orvaeg_g_free (gacpath);
			}
		}
		if (!res && default_path [0]) {
			char *gacpath = orvaeg_g_build_path ("/", default_path [0], "orva", "gac", an->name, NULL);
			res = probe_for_partial_name (gacpath, fullname, an, status);
			orvaeg_g_free (gacpath);
		}
		if (res)
			res->in_gac = TRUE;
		orvaeg_g_free (fullname);
	}
	if (!res) {
		OrvaDomain *domain = orva_loader_current_domain ();
		if (domain && orva_loader_domain_hooks.try_assembly_resolve)
			res = orva_loader_domain_hooks.try_assembly_resolve (domain, name, FALSE);
	}
	orva_assembly_name_free (&aname);
	return res;
}

/* ---- friends ---- */

extern "C" void
orva_assembly_load_friends (OrvaAssembly *ass)
{
	OrvaegSList *list = NULL;

	if (__atomic_load_n (&ass->friend_assembly_names_inited, __ATOMIC_ACQUIRE))
		return;

	OrvaCustomAttrInfo *attrs = orva_custom_attrs_from_assembly (ass);
	if (!attrs) {
		orva_assemblies_lock ();
		ass->friend_assembly_names_inited = TRUE;
		orva_assemblies_unlock ();
		return;
	}

	OrvaClass *ivt = orva_defaults_internals_visible_class ();
	for (int i = 0; i < attrs->num_attrs; i++) {
		OrvaCustomAttrEntry *attr = &attrs->attrs [i];
		if (orva_method_get_class (attr->ctor) != ivt)
			continue;
		if (attr->data_size < 4)
			continue;
		const guchar *data = attr->data;
		if (data [0] != 0x01 || data [1] != 0x00 || data [2] == 0xFF)
			continue;
		const char *p;
		const char *end = (const char *) data + attr->data_size;
		guint32 slen = orva_metadata_decode_value ((const char *) data + 2, &p);
		/* The string's length comes from the attribute blob: it must stay inside it. */
		if (p > end || slen > (guint32) (end - p))
			continue;
		char *text = orvaeg_g_strndup (p, slen);
		OrvaAssemblyName *aname = (OrvaAssemblyName *) orvaeg_malloc0 (sizeof (OrvaAssemblyName));
		if (orva_assembly_name_parse_full (text, aname, TRUE, NULL, NULL))
			list = orvaeg_g_slist_prepend (list, aname);
		else
			orvaeg_g_free (aname);
		orvaeg_g_free (text);
	}
	orva_custom_attrs_free (attrs);

	orva_assemblies_lock ();
	if (ass->friend_assembly_names_inited) {
		orva_assemblies_unlock ();
		for (OrvaegSList *l = list; l; l = l->next) {
			OrvaAssemblyName *aname = (OrvaAssemblyName *) l->data;
			orva_assembly_name_free (aname);
			orvaeg_g_free ((gpointer) aname->public_key);
			orvaeg_g_free (aname);
		}
		orvaeg_g_slist_free (list);
		return;
	}
	ass->friend_assembly_names = list;
	__atomic_store_n (&ass->friend_assembly_names_inited, (guint8) TRUE, __ATOMIC_RELEASE);
	orva_assemblies_unlock ();
}

/* ---- skip verification ---- */

/* A compressed unsigned value read within [*p, end); FALSE when it does not fit. */
static gboolean
read_value (const guchar **p, const guchar *end, guint32 *value)
{
	if (*p >= end)
		return FALSE;
	int need = (**p & 0x80) == 0 ? 1 : (**p & 0x40) == 0 ? 2 :
	                                                       4;
	if (end - *p < need)
		return FALSE;
	const char *next;
	*value = orva_metadata_decode_value ((const char *) *p, &next);
	*p = (const guchar *) next;
	return TRUE;
}

static gboolean
binary_permission_set_skips_verification (const guchar *p, const guchar *end)
{
	guint32 count;
	if (!read_value (&p, end, &count))
		return FALSE;
	for (guint32 i = 0; i < count; i++) {
		guint32 name_len, blob_len, nprops;
		if (!read_value (&p, end, &name_len) || name_len > (guint32) (end - p))
			return FALSE;
		const guchar *name = p;
		p += name_len;
		if (!read_value (&p, end, &blob_len) || blob_len > (guint32) (end - p))
			return FALSE;
		const guchar *blob_end = p + blob_len;
		static const char spa [] = "System.Security.Permissions.SecurityPermissionAttribute";
		if (name_len >= 55 && memcmp (name, spa, 55) == 0) {
			const guchar *q = p;
			if (read_value (&q, blob_end, &nprops)) {
				for (guint32 j = 0; j < nprops; j++) {
					if (blob_end - q < 2 || q [0] != 0x54 || q [1] != 0x02)
						break;
					q += 2;
					guint32 plen;
					if (!read_value (&q, blob_end, &plen) || plen > (guint32) (blob_end - q))
						break;
					const guchar *pname = q;
					q += plen;
					if (q >= blob_end)
						break;
					guchar value = *q++;
					if (plen >= 16 && memcmp (pname, "SkipVerification", 16) == 0 && value)
						return TRUE;
				}
			}
		}
		p = blob_end;
	}
	return FALSE;
}

static gboolean
xml_permission_set_skips_verification (const guchar *data, guint32 len)
{
	char *utf8 = orvaeg_g_utf16_to_utf8 ((const gunichar2 *) (const void *) data, len / 2, NULL, NULL, NULL);
	gboolean res = utf8 && strstr (utf8, "\"SkipVerification\"") != NULL;
	orvaeg_g_free (utf8);
	return res;
}

extern "C" gboolean
orva_assembly_has_skip_verification (OrvaAssembly *assembly)
{
	if (assembly->skipverification & 2)
		return assembly->skipverification & 1;

	OrvaImage *image = assembly->image;
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_DECLSECURITY);
	for (int i = 0; i < rows; i++) {
		guint32 cols [ORVA_DECL_SECURITY_SIZE];
		orva_metadata_decode_table_row (image, ORVA_TABLE_DECLSECURITY, i, cols, ORVA_DECL_SECURITY_SIZE);
		if ((cols [ORVA_DECL_SECURITY_PARENT] & 3) != 2 || cols [ORVA_DECL_SECURITY_ACTION] != 8)
			continue;
		const char *blob = orva_metadata_blob_heap (image, cols [ORVA_DECL_SECURITY_PERMISSIONSET]);
		const char *data;
		guint32 len = orva_metadata_decode_blob_size (blob, &data);
		if (!len)
			continue;
		const guchar *d = (const guchar *) data;
		gboolean yes = FALSE;
		if (d [0] == '<')
			yes = xml_permission_set_skips_verification (d, len);
		else if (d [0] == '.')
			yes = binary_permission_set_skips_verification (d + 1, d + len);
		if (yes) {
			assembly->skipverification = 3;
			return TRUE;
		}
	}
	assembly->skipverification = 2;
	return FALSE;
}
