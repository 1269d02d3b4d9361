/* The assembly loader: the loaded-assembly list, opening files as assemblies, probing names,
 * resolving AssemblyRef rows, the hook lists and the two-stage unload. */
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>

#include "assembly-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/loader/domain-hooks.h"
#include "metadata/reflection/reflection-internals.h"
#include "orva-config.h"
#include "utils/cleanup-hooks.h"
#include "utils/orva-logger.h"
#include "utils/orva-path.h"

#ifndef ORVA_INSTALL_PREFIX
// Opens managed assemblies, keeps the list of those loaded and resolves the references between
// them. A load by name remaps and redirects the name, asks the search and preload hooks, then
// probes the cache, the base directory and the default paths; a file found there goes through the
// open routine, which turns its image into a registered assembly. The list, the link from image to
// assembly and the reference arrays are changed under the assemblies lock, while the hooks are
// called without it. Closing drops a count and, when no holder is left, unloads in two stages.
#define ORVA_INSTALL_PREFIX "/usr/local"
#endif

char **assemblies_path;
// Slot 0 is the root directory. Slots left NULL are skipped when probing.
char *default_path [3];
char **extra_gac_paths;

// Guarded by assemblies_mutex; the newest assembly is at the head.
static OrvaegList *loaded_assemblies;
static OrvaAssembly *main_assembly;
// Ends with a NULL entry. The array is kept by pointer, so it must stay in place while assemblies
// are being opened.
static const OrvaBundledAssembly **bundles;

static pthread_mutex_t assemblies_mutex;
static pthread_mutex_t assembly_binding_mutex;
static gboolean locks_inited;

typedef struct AssemblyLoadHook {
	struct AssemblyLoadHook *next;
	OrvaAssemblyLoadFunc func;
	gpointer user_data;
} AssemblyLoadHook;

// The two flags act as a key: a hook is asked only in searches whose refonly and postload both
// match its own.
typedef struct AssemblySearchHook {
	struct AssemblySearchHook *next;
	OrvaAssemblySearchFunc func;
	gboolean refonly;
	gboolean postload;
	gpointer user_data;
} AssemblySearchHook;

typedef struct AssemblyPreLoadHook {
	struct AssemblyPreLoadHook *next;
	OrvaAssemblyPreLoadFunc func;
	gpointer user_data;
} AssemblyPreLoadHook;

// The hook lists grow at the head, so the hook installed last is asked first.
static AssemblyLoadHook *assembly_load_hook;
static AssemblySearchHook *assembly_search_hook;
static AssemblyPreLoadHook *assembly_preload_hook;
static AssemblyPreLoadHook *assembly_refonly_preload_hook;

// The get and make_shadow_copy entries are tested for NULL before use, so the loader also runs
// before a domain layer has installed them.
OrvaLoaderDomainHooks orva_loader_domain_hooks;

extern "C" void
orva_loader_install_domain_hooks (const OrvaLoaderDomainHooks *hooks)
{
	orva_loader_domain_hooks = *hooks;
}

extern "C" OrvaDomain *
orva_loader_current_domain (void)
{
	return orva_loader_domain_hooks.get ? orva_loader_domain_hooks.get () : NULL;
}

/* ---- locks ---- */

extern "C" void
orva_os_mutex_lock_checked (pthread_mutex_t *mutex)
{
	int ret = pthread_mutex_lock (mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

extern "C" void
orva_os_mutex_unlock_checked (pthread_mutex_t *mutex)
{
	int ret = pthread_mutex_unlock (mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

// The assemblies mutex is recursive, so its holder may take it again. The binding mutex is not and
// must not be locked twice by one thread. Further calls do nothing until cleanup clears the flag.
static void
init_locks (void)
{
	if (locks_inited)
		return;
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init (&assemblies_mutex, &attr);
	pthread_mutexattr_destroy (&attr);
	pthread_mutex_init (&assembly_binding_mutex, NULL);
	locks_inited = TRUE;
}

extern "C" void
orva_assemblies_lock (void)
{
	init_locks ();
	orva_os_mutex_lock_checked (&assemblies_mutex);
}

extern "C" void
orva_assemblies_unlock (void)
{
	orva_os_mutex_unlock_checked (&assemblies_mutex);
}

extern "C" void
orva_assembly_binding_lock (void)
{
	init_locks ();
	orva_os_mutex_lock_checked (&assembly_binding_mutex);
}

extern "C" void
orva_assembly_binding_unlock (void)
{
	orva_os_mutex_unlock_checked (&assembly_binding_mutex);
}

/* ---- paths ---- */

static char **
split_path_list (const char *text, gboolean canonicalize, const char *debug_warning)
{
	char **parts = orvaeg_g_strsplit (text, ":", 0);
	// n trails the read position, so kept entries move down over empty ones: "/a::/b" gives "/a",
	// "/b", NULL. The split vector itself is reused, and the caller frees it with
	// orvaeg_g_strfreev.
	int n = 0;
	for (char **p = parts; *p; p++) {
		char *entry = *p;
		if (!*entry) {
			orvaeg_g_free (entry);
			continue;
		}
		// The check is made just when ORVA_DEBUG is set, and a missing directory stays in the list
		// either way. debug_warning is a format with one %s.
		if (debug_warning && orvaeg_g_getenv ("ORVA_DEBUG") && !orvaeg_g_file_test (entry, ORVAEG_FILE_TEST_IS_DIR))
			orvaeg_warning (debug_warning, entry);
		if (canonicalize) {
			parts [n++] = orva_path_canonicalize (entry);
			orvaeg_g_free (entry);
		} else {
			parts [n++] = entry;
		}
	}
	parts [n] = NULL;
	return parts;
}

// Frees the previous vector, so a pointer obtained earlier from orva_assembly_get_assemblies_path
// becomes stale.
extern "C" void
orva_set_assemblies_path (const char *path)
{
	orvaeg_g_strfreev (assemblies_path);
	assemblies_path = split_path_list (path, TRUE, "'%s' in ORVA_PATH doesn't exist or has wrong permissions.");
}

extern "C" char **
orva_assembly_get_assemblies_path (void)
{
	return assemblies_path;
}

extern "C" void
orva_assembly_setrootdir (const char *root_dir)
{
	orvaeg_g_free (default_path [0]);
	default_path [0] = orvaeg_strdup (root_dir);
}

extern "C" const char *
orva_assembly_getrootdir (void)
{
	return default_path [0];
}

// Either argument may be NULL, and each falls back to the install prefix on its own.
extern "C" void
orva_set_dirs (const char *assembly_dir, const char *config_dir)
{
	if (!assembly_dir)
		assembly_dir = ORVA_INSTALL_PREFIX "/lib";
	if (!config_dir)
		config_dir = ORVA_INSTALL_PREFIX "/etc";
	orva_assembly_setrootdir (assembly_dir);
	orva_set_config_dir (config_dir);
}

// Derives the directories from the running executable: /opt/x/bin/orva gives /opt/x/lib and
// /opt/x/lib/../etc. Both must exist, or both fall back to the install prefix, so a found lib is
// not paired with a default etc.
extern "C" void
orva_set_rootdir (void)
{
	char buf [4096];
	// readlink does not terminate its result, hence the spare byte here and the NUL written below.
	ssize_t len = readlink ("/proc/self/exe", buf, sizeof (buf) - 1);
	if (len <= 0) {
		orva_set_dirs (NULL, NULL);
		return;
	}
	buf [len] = 0;
	char *resolved = orva_path_resolve_symlinks (buf);
	char *bindir = orvaeg_g_path_get_dirname (resolved);
	char *installdir = orvaeg_g_path_get_dirname (bindir);
	char *libdir = orvaeg_g_build_path ("/", installdir, "lib", NULL);
	char *etcdir = orvaeg_g_build_path ("/", libdir, "..", "etc", NULL);
	if (orvaeg_g_file_test (libdir, ORVAEG_FILE_TEST_EXISTS) && orvaeg_g_file_test (etcdir, ORVAEG_FILE_TEST_EXISTS))
		orva_set_dirs (libdir, etcdir);
	else
		orva_set_dirs (NULL, NULL);
	orvaeg_g_free (etcdir);
	orvaeg_g_free (libdir);
	orvaeg_g_free (installdir);
	orvaeg_g_free (bindir);
	orvaeg_g_free (resolved);
}

// A root directory or assemblies path that is already set wins over the computed one and
// ORVA_PATH, so a host can call the setters first. ORVA_GAC_PREFIX, by contrast, replaces what was
// there.
extern "C" void
orva_assemblies_init (void)
{
	if (!default_path [0])
		orva_set_rootdir ();
	const char *path = orvaeg_g_getenv ("ORVA_PATH");
	if (path && !assemblies_path)
		orva_set_assemblies_path (path);
	const char *gac = orvaeg_g_getenv ("ORVA_GAC_PREFIX");
	if (gac) {
		orvaeg_g_strfreev (extra_gac_paths);
		extra_gac_paths =
		        split_path_list (gac, FALSE, "'%s' in ORVA_GAC_PREFIX doesn't exist or has wrong permissions.");
	}
	init_locks ();
}

// The hook records are freed, but not their user_data. No thread may hold or wait for either mutex
// here; clearing locks_inited lets a later lock call create them afresh.
extern "C" void
orva_assemblies_cleanup (void)
{
	if (locks_inited) {
		pthread_mutex_destroy (&assemblies_mutex);
		pthread_mutex_destroy (&assembly_binding_mutex);
		locks_inited = FALSE;
	}
	orva_assembly_bindings_cleanup ();

	while (assembly_load_hook) {
		AssemblyLoadHook *next = assembly_load_hook->next;
		orvaeg_g_free (assembly_load_hook);
		assembly_load_hook = next;
	}
	while (assembly_search_hook) {
		AssemblySearchHook *next = assembly_search_hook->next;
		orvaeg_g_free (assembly_search_hook);
		assembly_search_hook = next;
	}
	AssemblyPreLoadHook **lists [] = { &assembly_preload_hook, &assembly_refonly_preload_hook };
	for (AssemblyPreLoadHook **l : lists) {
		while (*l) {
			AssemblyPreLoadHook *next = (*l)->next;
			orvaeg_g_free (*l);
			*l = next;
		}
	}
}

extern "C" void
orva_assembly_set_main (OrvaAssembly *assembly)
{
	main_assembly = assembly;
}

extern "C" OrvaAssembly *
orva_assembly_get_main (void)
{
	return main_assembly;
}

extern "C" OrvaImage *
orva_assembly_get_image (OrvaAssembly *assembly)
{
	return assembly->image;
}

extern "C" void
orva_register_bundled_assemblies (const OrvaBundledAssembly **assemblies)
{
	bundles = assemblies;
}

/* ---- hooks ---- */

extern "C" void
orva_install_assembly_load_hook (OrvaAssemblyLoadFunc func, gpointer user_data)
{
	orvaeg_return_if_fail (func != NULL);
	AssemblyLoadHook *hook = (AssemblyLoadHook *) orvaeg_malloc0 (sizeof (AssemblyLoadHook));
	hook->func = func;
	hook->user_data = user_data;
	hook->next = assembly_load_hook;
	assembly_load_hook = hook;
}

// Also called when an already loaded assembly is opened again, so a hook must cope with seeing the
// same assembly more than once.
extern "C" void
orva_assembly_invoke_load_hook (OrvaAssembly *ass)
{
	for (AssemblyLoadHook *hook = assembly_load_hook; hook; hook = hook->next)
		hook->func (ass, hook->user_data);
}

static void
install_search_hook (OrvaAssemblySearchFunc func, gpointer user_data, gboolean refonly, gboolean postload)
{
	orvaeg_return_if_fail (func != NULL);
	AssemblySearchHook *hook = (AssemblySearchHook *) orvaeg_malloc0 (sizeof (AssemblySearchHook));
	hook->func = func;
	hook->user_data = user_data;
	hook->refonly = refonly;
	hook->postload = postload;
	hook->next = assembly_search_hook;
	assembly_search_hook = hook;
}

extern "C" void
orva_install_assembly_search_hook (OrvaAssemblySearchFunc func, gpointer user_data)
{
	install_search_hook (func, user_data, FALSE, FALSE);
}

extern "C" void
orva_install_assembly_refonly_search_hook (OrvaAssemblySearchFunc func, gpointer user_data)
{
	install_search_hook (func, user_data, TRUE, FALSE);
}

extern "C" void
orva_install_assembly_postload_search_hook (OrvaAssemblySearchFunc func, gpointer user_data)
{
	install_search_hook (func, user_data, FALSE, TRUE);
}

extern "C" void
orva_install_assembly_postload_refonly_search_hook (OrvaAssemblySearchFunc func, gpointer user_data)
{
	install_search_hook (func, user_data, TRUE, TRUE);
}

// The first non-NULL answer ends the search. With postload FALSE the loader asks for an assembly
// already known; with TRUE it asks as a last resort after probing has failed.
extern "C" OrvaAssembly *
orva_assembly_invoke_search_hook_internal (OrvaAssemblyName *aname, gboolean refonly, gboolean postload)
{
	for (AssemblySearchHook *hook = assembly_search_hook; hook; hook = hook->next) {
		// The double negation reduces the flags to 0 or 1, so two different nonzero values still
		// count as equal.
		if (!!hook->refonly != !!refonly || !!hook->postload != !!postload)
			continue;
		OrvaAssembly *ass = hook->func (aname, hook->user_data);
		if (ass)
			return ass;
	}
	return NULL;
}

extern "C" OrvaAssembly *
orva_assembly_invoke_search_hook (OrvaAssemblyName *aname)
{
	return orva_assembly_invoke_search_hook_internal (aname, FALSE, FALSE);
}

static void
install_preload_hook (AssemblyPreLoadHook **list, OrvaAssemblyPreLoadFunc func, gpointer user_data)
{
	orvaeg_return_if_fail (func != NULL);
	AssemblyPreLoadHook *hook = (AssemblyPreLoadHook *) orvaeg_malloc0 (sizeof (AssemblyPreLoadHook));
	hook->func = func;
	hook->user_data = user_data;
	hook->next = *list;
	*list = hook;
}

extern "C" void
orva_install_assembly_preload_hook (OrvaAssemblyPreLoadFunc func, gpointer user_data)
{
	install_preload_hook (&assembly_preload_hook, func, user_data);
}

extern "C" void
orva_install_assembly_refonly_preload_hook (OrvaAssemblyPreLoadFunc func, gpointer user_data)
{
	install_preload_hook (&assembly_refonly_preload_hook, func, user_data);
}

// Ordinary and reflection-only hooks live in separate lists, so one kind is not asked on behalf of
// the other. The first assembly returned stops the walk.
extern "C" OrvaAssembly *
orva_assembly_invoke_preload_hook (OrvaAssemblyName *aname, char **path, gboolean refonly)
{
	for (AssemblyPreLoadHook *hook = refonly ? assembly_refonly_preload_hook : assembly_preload_hook; hook;
	        hook = hook->next) {
		OrvaAssembly *ass = hook->func (aname, path, hook->user_data);
		if (ass)
			return ass;
	}
	return NULL;
}

/* ---- opening files ---- */

static char *
absolute_dir (const char *filename)
{
	// An absolute name is just cut at its last slash, with dots left unresolved; a relative one is
	// joined to the current directory and cleaned up below.
	if (orvaeg_g_path_is_absolute (filename)) {
		char *dir = orvaeg_g_path_get_dirname (filename);
		char *res = orvaeg_g_str_has_suffix (dir, "/") ? orvaeg_strdup (dir) : orvaeg_g_strconcat (dir, "/", NULL);
		orvaeg_g_free (dir);
		return res;
	}
	char *cwd = orvaeg_g_get_current_dir ();
	char *mixed = orvaeg_g_build_path ("/", cwd, filename, NULL);
	char **parts = orvaeg_g_strsplit (mixed, "/", 0);
	OrvaegList *kept = NULL;
	for (char **p = parts; *p; p++) {
		if (!strcmp (*p, "."))
			continue;
		if (!strcmp (*p, "..")) {
			// The list is built backwards, so its head is the latest component. Testing next keeps
			// the empty component in front of the leading slash, so ".." at the root has no
			// effect.
			if (kept && kept->next)
				kept = orvaeg_g_list_delete_link (kept, kept);
			continue;
		}
		kept = orvaeg_g_list_prepend (kept, *p);
	}
	kept = orvaeg_g_list_reverse (kept);
	OrvaegString *result = orvaeg_g_string_new ("");
	for (OrvaegList *l = kept; l; l = l->next) {
		// The last component is the file name and is left out: /home/u joined with lib/../x.dll
		// gives "/home/u/".
		if (l->next)
			orvaeg_g_string_append_printf (result, "%s/", (const char *) l->data);
	}
	char *res = orvaeg_g_string_free (result, FALSE);
	if (!*res) {
		orvaeg_g_free (res);
		res = orvaeg_strdup (".");
	}
	orvaeg_g_list_free (kept);
	orvaeg_g_strfreev (parts);
	orvaeg_g_free (mixed);
	orvaeg_g_free (cwd);
	return res;
}

// Decides by text prefix alone. With the prefix /opt/x, the file /opt/x/lib/orva/gac/A/a.dll is
// inside; /opt/xy/lib/orva/gac/A/a.dll is not, because the rest must begin with a slash.
static gboolean
is_in_gac (const char *filename)
{
	if (extra_gac_paths) {
		for (char **p = extra_gac_paths; *p; p++) {
			size_t len = strlen (*p);
			if (!strncmp (filename, *p, len) && !strncmp (filename + len, "/lib/orva/gac/", 14))
				return TRUE;
		}
	}
	if (default_path [0]) {
		size_t len = strlen (default_path [0]);
		if (!strncmp (filename, default_path [0], len) && !strncmp (filename + len, "/orva/gac/", 10))
			return TRUE;
	}
	return FALSE;
}

// Matches on the base name, so /some/dir/a.dll finds the bundled entry a.dll whatever the
// directory. When no entry matches, the result is NULL and status is left untouched.
extern "C" OrvaImage *
orva_assembly_open_from_bundle (const char *filename, OrvaImageOpenStatus *status, gboolean refonly)
{
	OrvaImage *image = NULL;

	if (!bundles)
		return NULL;
	char *name = orvaeg_g_path_get_basename (filename);
	orva_assemblies_lock ();
	for (int i = 0; !image && bundles [i]; i++) {
		if (strcmp (bundles [i]->name, name) == 0) {
			image = orva_image_open_from_data_with_name ((char *) bundles [i]->data, (guint32) bundles [i]->size, FALSE,
			        status, refonly, name);
		}
	}
	orva_assemblies_unlock ();
	if (image) {
		orva_image_addref (image);
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Assembly Loader loaded assembly from bundle: '%s'.",
		        name);
	}
	orvaeg_g_free (name);
	return image;
}

extern "C" OrvaAssembly *
orva_assembly_open_full (const char *filename, OrvaImageOpenStatus *status, gboolean refonly)
{
	OrvaImageOpenStatus def_status;
	OrvaImage *image;
	OrvaAssembly *ass;
	char *fname, *new_fname;
	gboolean loaded_from_bundle = FALSE;

	orvaeg_return_val_if_fail (filename != NULL, NULL);
	if (!status)
		status = &def_status;
	*status = ORVA_IMAGE_OK;

	if (strncmp (filename, "file://", 7) == 0) {
		OrvaegError *error = NULL;
		char *uri = (char *) filename;
		char *tmpuri;
		/* file://relative/x.dll is read as file:///relative/x.dll. */
		if (uri [7] != '/')
			uri = orvaeg_g_strdup_printf ("file:///%s", uri + 7);
		tmpuri = uri;
		uri = orva_escape_uri_string (tmpuri);
		fname = orvaeg_g_filename_from_uri (uri, NULL, &error);
		orvaeg_g_free (uri);
		// tmpuri is either the caller's filename, which is not ours to free, or the rewritten copy
		// made above.
		if (tmpuri != filename)
			orvaeg_g_free (tmpuri);
		// A URI that cannot be converted is tried as a plain path instead of failing at once.
		if (error) {
			orvaeg_warning ("%s\n", error->message);
			orvaeg_g_error_free (error);
			orvaeg_g_free (fname);
			fname = orvaeg_strdup (filename);
		}
	} else {
		fname = orvaeg_strdup (filename);
	}

	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Assembly Loader probing location: '%s'.", fname);

	// Files in a cache are opened in place. For others the domain may supply a shadow copy, whose
	// path then replaces fname for the rest of the load, the assembly's basedir included.
	if (!is_in_gac (fname)) {
		new_fname = orva_loader_domain_hooks.make_shadow_copy ? orva_loader_domain_hooks.make_shadow_copy (fname) : NULL;
		if (new_fname && new_fname != fname) {
			orvaeg_g_free (fname);
			fname = new_fname;
			orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY,
			        "Assembly Loader shadow-copied assembly to: '%s'.", fname);
		}
	}

	image = NULL;
	if (bundles) {
		image = orva_assembly_open_from_bundle (fname, status, refonly);
		loaded_from_bundle = image != NULL;
	}
	if (!image)
		image = orva_image_open_full (fname, status, refonly);

	if (!image) {
		// Gives the caller a failure code even if the reader set none; explain_missing then looks
		// at errno.
		if (*status == ORVA_IMAGE_OK)
			*status = ORVA_IMAGE_ERROR_ERRNO;
		orvaeg_g_free (fname);
		return NULL;
	}

	if (orva_image_get_assembly (image)) {
		/* Already loaded by another domain. */
		ass = orva_image_get_assembly (image);
		// The hooks run again so that the current domain hears of the assembly too.
		orva_assembly_invoke_load_hook (ass);
		orva_image_close (image);
		orvaeg_g_free (fname);
		return ass;
	}

	ass = orva_assembly_load_from_full (image, fname, status, refonly);
	if (ass) {
		if (!loaded_from_bundle)
			orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY,
			        "Assembly Loader loaded assembly from location: '%s'.", filename);
		if (!refonly)
			orva_config_for_assembly (ass->image);
	}
	/* The image is referenced by the assembly now (or freed). */
	orva_image_close (image);
	orvaeg_g_free (fname);
	return ass;
}

extern "C" OrvaAssembly *
orva_assembly_open (const char *filename, OrvaImageOpenStatus *status)
{
	return orva_assembly_open_full (filename, status, FALSE);
}

// Turns an open image into a registered assembly. The result can be an existing one instead: the
// core library, a search hook's answer or the assembly another thread attached first; the new
// record is then freed and status set to OK. The caller keeps its own image reference and must
// still close it. A new assembly starts with ref_count 0, and holders add theirs with
// orva_assembly_addref.
extern "C" OrvaAssembly *
orva_assembly_load_from_full (OrvaImage *image, const char *fname, OrvaImageOpenStatus *status, gboolean refonly)
{
	OrvaAssembly *ass, *ass2;
	OrvaImageOpenStatus def_status;

	if (!status)
		status = &def_status;
	if (!orva_image_get_table_rows (image, ORVA_TABLE_ASSEMBLY)) {
		*status = ORVA_IMAGE_IMAGE_INVALID;
		return NULL;
	}

	char *base_dir = absolute_dir (fname);
	ass = (OrvaAssembly *) orvaeg_malloc0 (sizeof (OrvaAssembly));
	ass->basedir = base_dir;
	ass->ref_only = refonly;
	ass->image = image;

	ORVA_PROFILER_RAISE (assembly_event, (ass, 0));
	orva_assembly_fill_assembly_name (image, &ass->aname);

	// Once the core library is loaded, another image of that name yields the existing one, so the
	// process does not end up with two.
	if (corlib && strcmp (ass->aname.name, "mscorlib") == 0) {
		orvaeg_g_free (ass->basedir);
		orvaeg_g_free (ass);
		orva_image_addref (corlib->image);
		*status = ORVA_IMAGE_OK;
		return corlib;
	}

	// The strings in aname lie in the image's heaps, so the assembly must hold the image for as
	// long as it lives.
	orva_image_addref (image);
	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Image addref %s[%p] -> %s[%p]: %d", ass->aname.name,
	        (void *) ass, orva_image_get_filename (image), (void *) image, orva_image_get_ref_count (image));

	ass2 = orva_assembly_invoke_search_hook_internal (&ass->aname, refonly, FALSE);
	if (ass2) {
		orvaeg_g_free (ass->basedir);
		orvaeg_g_free (ass);
		orva_image_close (image);
		*status = ORVA_IMAGE_OK;
		return ass2;
	}

	orva_assemblies_lock ();
	// Checked under the lock because another thread may have attached an assembly to the same
	// image in the meantime. The later one drops its record and its image reference and returns
	// the earlier.
	if (orva_image_get_assembly (image)) {
		ass2 = orva_image_get_assembly (image);
		orva_assemblies_unlock ();
		orvaeg_g_free (ass->basedir);
		orvaeg_g_free (ass);
		orva_image_close (image);
		*status = ORVA_IMAGE_OK;
		return ass2;
	}
	// Link and list change in one locked section, so a thread that holds the lock sees both or
	// neither.
	orva_image_set_assembly (image, ass);
	loaded_assemblies = orvaeg_g_list_prepend (loaded_assemblies, ass);
	orva_assemblies_unlock ();

	// Called once the assembly is in the list and the lock is released, so a hook can find it
	// there and is free to load others.
	orva_assembly_invoke_load_hook (ass);
	ORVA_PROFILER_RAISE (assembly_loaded, (ass, 0));
	return ass;
}

extern "C" OrvaAssembly *
orva_assembly_load_from (OrvaImage *image, const char *fname, OrvaImageOpenStatus *status)
{
	return orva_assembly_load_from_full (image, fname, status, FALSE);
}

/* ---- probing ---- */

static OrvaAssembly *
probe_file (const char *dir, const char *filename, OrvaImageOpenStatus *status, gboolean refonly)
{
	char *fullpath = orvaeg_g_build_path ("/", dir, filename, NULL);
	OrvaAssembly *result = orva_assembly_open_full (fullpath, status, refonly);
	orvaeg_g_free (fullpath);
	return result;
}

// Tries, in order, the assemblies already loaded, the preload hooks, the core library and then,
// for one extension after the other, the cache, basedir and the default paths. The first success
// wins, and status may be NULL.
extern "C" OrvaAssembly *
orva_assembly_load_full_nosearch (OrvaAssemblyName *aname, const char *basedir, OrvaImageOpenStatus *status,
        gboolean refonly)
{
	OrvaAssembly *result;
	OrvaAssemblyName maped_aname, maped_name_pp;
	OrvaImageOpenStatus def_status;
	const char *ext;
	int ext_index;
	char *filename;

	if (!status)
		status = &def_status;

	// Remapping and redirects come before the lookups, so that the steps below search for the
	// final version.
	aname = orva_assembly_remap_version (aname, &maped_aname);
	if (!refonly && aname->public_key_token [0])
		aname = orva_assembly_apply_binding (aname, &maped_name_pp);

	/* A reference whose name came from metadata or from the caller's text. */
	if (!aname->name) {
		*status = ORVA_IMAGE_IMAGE_INVALID;
		return NULL;
	}

	// Uses the mapped name, so a redirected request can be met by an assembly that is already
	// loaded.
	result = orva_assembly_loaded_full (aname, refonly);
	if (result)
		return result;

	result = orva_assembly_invoke_preload_hook (aname, assemblies_path, refonly);
	if (result) {
		result->in_gac = FALSE;
		return result;
	}

	if (strcmp (aname->name, "mscorlib") == 0 || strcmp (aname->name, "mscorlib.dll") == 0)
		return orva_assembly_load_corlib (orva_get_runtime_info (), status);

	/* The name becomes a file name: it must stay one path component. */
	if (!orva_assembly_name_is_path_component (aname->name)) {
		// errno is set for explain_missing: with EINVAL it reports a system error instead of
		// saying that the assembly was not found in the searched places.
		errno = EINVAL;
		*status = ORVA_IMAGE_ERROR_ERRNO;
		return NULL;
	}

	size_t len = strlen (aname->name);
	// A name ending in .dll or .exe is used as it stands, in one round. Otherwise "Foo" is tried
	// as Foo.dll in all the places before Foo.exe in the first. The length test makes a bare
	// ".dll" count as a name without extension.
	gboolean has_ext = len > 4 && (orvaeg_g_str_has_suffix (aname->name, ".dll") || orvaeg_g_str_has_suffix (aname->name, ".exe"));
	int total = has_ext ? 1 : 2;
	for (ext_index = 0; ext_index < total; ext_index++) {
		ext = ext_index == 0 ? ".dll" : ".exe";
		filename = has_ext ? orvaeg_strdup (aname->name) : orvaeg_g_strconcat (aname->name, ext, NULL);

		if (aname->public_key_token [0]) {
			result = orva_assembly_load_from_gac (aname, filename, status, refonly);
			if (result) {
				orvaeg_g_free (filename);
				return result;
			}
		}
		if (basedir) {
			result = probe_file (basedir, filename, status, refonly);
			if (result) {
				result->in_gac = FALSE;
				orvaeg_g_free (filename);
				return result;
			}
		}
		for (int i = 0; i < 3; i++) {
			if (!default_path [i])
				continue;
			result = probe_file (default_path [i], filename, status, refonly);
			if (result) {
				result->in_gac = FALSE;
				orvaeg_g_free (filename);
				return result;
			}
		}
		orvaeg_g_free (filename);
	}
	return NULL;
}

// When probing finds nothing, the postload hooks get the name as the caller gave it, not the
// remapped one.
extern "C" OrvaAssembly *
orva_assembly_load_full (OrvaAssemblyName *aname, const char *basedir, OrvaImageOpenStatus *status, gboolean refonly)
{
	OrvaAssembly *result = orva_assembly_load_full_nosearch (aname, basedir, status, refonly);
	if (!result)
		result = orva_assembly_invoke_search_hook_internal (aname, refonly, TRUE);
	return result;
}

extern "C" OrvaAssembly *
orva_assembly_load (OrvaAssemblyName *aname, const char *basedir, OrvaImageOpenStatus *status)
{
	return orva_assembly_load_full (aname, basedir, status, FALSE);
}

// Looks without loading a file itself. The answer comes from the search hooks and not from
// loaded_assemblies, so with no matching hook installed the result is NULL.
extern "C" OrvaAssembly *
orva_assembly_loaded_full (OrvaAssemblyName *aname, gboolean refonly)
{
	OrvaAssemblyName maped_aname;
	aname = orva_assembly_remap_version (aname, &maped_aname);
	return orva_assembly_invoke_search_hook_internal (aname, refonly, FALSE);
}

extern "C" OrvaAssembly *
orva_assembly_loaded (OrvaAssemblyName *aname)
{
	return orva_assembly_loaded_full (aname, FALSE);
}

/* ---- references ---- */

static char *
explain_missing (OrvaImage *image, OrvaImageOpenStatus status, int err)
{
	OrvaAssembly *owner = orva_image_get_assembly (image);
	// The branches all return a heap string, the empty default included, so the caller can free
	// the result without a test.
	switch (status) {
	case ORVA_IMAGE_ERROR_ERRNO:
		if (err == ENOENT)
			return orvaeg_g_strdup_printf (
			        "The assembly was not found in the Global Assembly Cache, a path listed in the ORVA_PATH environment "
			        "variable, or in the location of the executing assembly (%s).\n",
			        owner ? owner->basedir : "");
		return orvaeg_g_strdup_printf ("System error: %s\n", strerror (err));
	case ORVA_IMAGE_IMAGE_INVALID:
		return orvaeg_strdup ("The file exists but is not a valid assembly.\n");
	case ORVA_IMAGE_MISSING_ASSEMBLYREF:
		return orvaeg_strdup ("Cannot find an assembly referenced from this one.\n");
	default:
		return orvaeg_strdup ("");
	}
}

// A slot goes once from NULL to an assembly or to REFERENCE_MISSING, so a failed reference is not
// tried again. The method looks under the lock, loads without it, then locks again and publishes
// its result if the slot is still empty.
extern "C" void
orva_assembly_load_reference (OrvaImage *image, int index)
{
	OrvaAssembly *reference;
	OrvaAssemblyName aname;
	OrvaImageOpenStatus status = ORVA_IMAGE_OK;
	const char *bad_image = NULL;
	gint32 nrefs;
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_ASSEMBLYREF);

	/* The index may come from metadata: it must name a row of the table. */
	if (index < 0 || index >= rows)
		return;

	orva_assemblies_lock ();
	OrvaAssembly **refs = orva_image_get_references (image, &nrefs);
	if (!refs) {
		// Zeroed because NULL marks a reference not tried yet. Creating the array under the lock
		// keeps two threads from each installing one.
		refs = (OrvaAssembly **) orvaeg_malloc0 ((rows + 1) * sizeof (OrvaAssembly *));
		orva_image_set_references (image, refs, rows);
		nrefs = rows;
	}
	reference = index < nrefs ? refs [index] : REFERENCE_MISSING;
	orva_assemblies_unlock ();
	if (reference)
		return;

	// The row reader leaves some fields unset, so they must start at zero. The strings belong to
	// the image and are not freed here.
	memset (&aname, 0, sizeof (aname));
	orva_assembly_get_assemblyref (image, index, &aname);

	OrvaAssembly *owner = orva_image_get_assembly (image);
	OrvaLoaderError *pending_before = orva_loader_get_last_error ();
	// For a reflection-only owner the hooks are asked instead of probing: first the search hooks
	// with the remapped name, then the postload ones with the original. mscorlib is the exception
	// and takes the ordinary load.
	if (owner && owner->ref_only) {
		if (strcmp (aname.name, "mscorlib") != 0) {
			OrvaAssemblyName maped_aname;
			OrvaAssemblyName *mapped = orva_assembly_remap_version (&aname, &maped_aname);
			reference = orva_assembly_invoke_search_hook_internal (mapped, TRUE, FALSE);
			if (!reference)
				reference = orva_assembly_invoke_search_hook_internal (&aname, TRUE, TRUE);
			if (!reference)
				reference = REFERENCE_MISSING;
		} else {
			reference = orva_assembly_load (&aname, owner->basedir, &status);
		}
	} else {
		reference = orva_assembly_load (&aname, NULL, &status);
		// Saved at once, before another call can overwrite it.
		int err = errno;
		// The second attempt adds the owner's directory, and its status and errno replace those of
		// the first in the message.
		if (!reference && owner) {
			status = ORVA_IMAGE_OK;
			reference = orva_assembly_load (&aname, owner->basedir, &status);
			err = errno;
		}
		if (!reference) {
			/* A damaged file stays a bad image for every later reference, not a missing one: the
			 * probes' own failure is the record they left pending (the last probe's status may be
			 * another name's ENOENT). */
			OrvaLoaderError *pending = orva_loader_get_last_error ();
			// Comparing with the record seen before the load keeps an older pending error from
			// being blamed on this reference.
			if (pending && pending != pending_before && pending->exception_type == ORVA_EXCEPTION_BAD_IMAGE)
				bad_image = orva_image_strdup (image, pending->msg ? pending->msg : "");
			char *extra = explain_missing (image, status, err);
			orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_ASSEMBLY,
			        "The following assembly referenced from %s could not be loaded:\n"
			        "     Assembly:   %s    (assemblyref_index=%d)\n"
			        "     Version:    %d.%d.%d.%d\n"
			        "     Public Key: %s\n%s",
			        orva_image_get_name (image) ? orva_image_get_name (image) : orva_image_get_filename (image),
			        aname.name, index, aname.major, aname.minor, aname.build, aname.revision,
			        aname.public_key_token [0] ? (const char *) aname.public_key_token : "(none)", extra);
			orvaeg_g_free (extra);
			reference = REFERENCE_MISSING;
		}
	}

	/* Recorded before the slot is published, outside the assemblies lock (the image's lock). */
	if (bad_image)
		orva_image_property_insert (image, &refs [index], 0, (gpointer) bad_image);
	orva_assemblies_lock ();
	refs = orva_image_get_references (image, &nrefs);
	// Another thread may have filled the slot while the lock was free. Its result then stands, and
	// no count is added for ours.
	if (index < nrefs && refs [index] == NULL) {
		if (reference != REFERENCE_MISSING) {
			// The slot owns one count, taken before the pointer is stored.
			orva_assembly_addref (reference);
			if (owner)
				orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Assembly Ref addref %s[%p] -> %s[%p]: %d",
				        owner->aname.name, (void *) owner, reference->aname.name, (void *) reference,
				        reference->ref_count);
		} else if (owner) {
			orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Failed to load assembly %s[%p]\n",
			        owner->aname.name, (void *) owner);
		}
		refs [index] = reference;
	}
	orva_assemblies_unlock ();
}

/* Why reference index of the image failed to load when it was a damaged file: the bad-image
 * message of its first load, else NULL. */
extern "C" const char *
orva_assembly_reference_bad_image (OrvaImage *image, int index)
{
	gint32 nrefs;
	OrvaAssembly **refs = orva_image_get_references (image, &nrefs);
	if (!refs || index < 0 || index >= nrefs)
		return NULL;
	// The slot's address is the key under which orva_assembly_load_reference stored the message,
	// so the array must not be reallocated once it is set.
	return (const char *) orva_image_property_lookup (image, &refs [index], 0);
}

extern "C" void
orva_assembly_load_references (OrvaImage *, OrvaImageOpenStatus *status)
{
	*status = ORVA_IMAGE_OK;
}

extern "C" OrvaImage *
orva_assembly_load_module (OrvaAssembly *assembly, guint32 idx)
{
	return orva_image_load_file_for_image (assembly->image, (int) idx);
}

/* ---- life cycle ---- */

extern "C" OrvaAssembly *
orva_assembly_addref (OrvaAssembly *assembly)
{
	// Atomic, so holders can be counted without taking the assemblies lock.
	__atomic_add_fetch (&assembly->ref_count, 1, __ATOMIC_SEQ_CST);
	return assembly;
}

static OrvaCleanupHooks<OrvaAssembly> assembly_cleanup_hooks;

extern "C" void
orva_assembly_add_cleanup_hook (OrvaAssemblyCleanupFunc func)
{
	assembly_cleanup_hooks.add (func);
}

// First stage of unloading. TRUE means that this call did the unload and
// orva_assembly_close_finish must follow; FALSE means that others still hold the assembly or that
// it is the missing marker. The record stays allocated between the stages.
extern "C" gboolean
orva_assembly_close_except_image_pools (OrvaAssembly *assembly)
{
	if (assembly == REFERENCE_MISSING)
		return FALSE;
	orvaeg_return_val_if_fail (assembly != NULL, FALSE);

	// With two holders the count goes from 2 to 1 and the call stops here. One holder gives 0 and
	// unloads, as does an assembly without an addref, which goes from 0 to -1.
	if (__atomic_sub_fetch (&assembly->ref_count, 1, __ATOMIC_SEQ_CST) > 0)
		return FALSE;

	ORVA_PROFILER_RAISE (assembly_event, (assembly, 2));
	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Unloading assembly %s [%p].", assembly->aname.name,
	        (void *) assembly);
	// Run while the image and the list entry are still in place, so a hook can still reach both.
	assembly_cleanup_hooks.run (assembly);

	orva_assemblies_lock ();
	loaded_assemblies = orvaeg_g_list_remove (loaded_assemblies, assembly);
	orva_image_set_assembly (assembly->image, NULL);
	// After a FALSE result the pointer is dropped, which makes orva_assembly_close_finish skip the
	// image.
	if (!orva_image_close_except_pools (assembly->image))
		assembly->image = NULL;
	orva_assemblies_unlock ();

	for (OrvaegSList *l = assembly->friend_assembly_names; l; l = l->next) {
		OrvaAssemblyName *fname = (OrvaAssemblyName *) l->data;
		// orva_assembly_name_free releases neither public_key nor the struct, so both are freed
		// here; the list nodes go after the loop.
		orva_assembly_name_free (fname);
		orvaeg_g_free ((gpointer) fname->public_key);
		orvaeg_g_free (fname);
	}
	orvaeg_g_slist_free (assembly->friend_assembly_names);
	assembly->friend_assembly_names = NULL;
	orvaeg_g_free (assembly->basedir);
	assembly->basedir = NULL;

	ORVA_PROFILER_RAISE (assembly_event, (assembly, 3));
	return TRUE;
}

// Second stage, to be called once after the first returned TRUE. The image pointer may already be
// NULL.
extern "C" void
orva_assembly_close_finish (OrvaAssembly *assembly)
{
	orvaeg_assert (assembly && assembly != REFERENCE_MISSING);
	if (assembly->image)
		orva_image_close_finish (assembly->image);
	// A dynamic assembly loses just its culture string here, and its record is not freed. An
	// ordinary record is freed without its name strings, which belonged to the image.
	if (assembly->dynamic)
		orvaeg_g_free ((gpointer) assembly->aname.culture);
	else
		orvaeg_g_free (assembly);
}

extern "C" void
orva_assembly_close (OrvaAssembly *assembly)
{
	if (orva_assembly_close_except_image_pools (assembly))
		orva_assembly_close_finish (assembly);
}

// NULL and the missing marker are accepted, so slots of a reference array can be passed without a
// test.
extern "C" void
orva_assembly_release_gc_roots (OrvaAssembly *assembly)
{
	if (assembly == NULL || assembly == REFERENCE_MISSING)
		return;
	if (assembly->dynamic)
		orva_assembly_release_dynamic_gc_roots (assembly);
}

// Walks a copy with the lock released, so func may load assemblies, though new ones are not
// visited. The copy adds no counts, so the listed assemblies must stay open until the walk ends.
extern "C" void
orva_assembly_foreach (OrvaAssemblyFunc func, gpointer user_data)
{
	orva_assemblies_lock ();
	OrvaegList *copy = orvaeg_g_list_copy (loaded_assemblies);
	orva_assemblies_unlock ();
	for (OrvaegList *l = copy; l; l = l->next)
		func ((OrvaAssembly *) l->data, user_data);
	orvaeg_g_list_free (copy);
}
