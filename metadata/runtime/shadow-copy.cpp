/*
 * shadow-copy.cpp: a domain's probing directories, the AssemblyResolve event, and shadow copies
 * of assemblies in a per-user cache, so that the original file can be replaced while the
 * program runs.
 *
 * The cache must not be shared with other users: another user who could write into it could
 * plant an assembly with a matching size and time, and the program would run it. Every cache
 * directory is therefore made 0700 and reused only when it is a real directory of ours that
 * nobody else can write, and no file in it is opened through a symbolic link.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "metadata/loader/assembly.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "orvaeg/orvaeg.h"
#include "utils/orva-error.h"
#include "utils/orva-path.h"
#include "utils/orva-io-portability.h"


namespace {

/* Private-path parts beyond this are ignored. */
constexpr int MAX_PATH_PARTS = 1000;

struct AppDomainObject {
	OrvaObject object;
	OrvaDomain *data;
};

struct ReflectionAssembly {
	OrvaObject object;
	OrvaAssembly *assembly;
};

OrvaAppDomainSetup *
setup_of (OrvaDomain *domain)
{
	return domain ? (OrvaAppDomainSetup *) domain->setup : NULL;
}

/* UTF-8 of a setup string; NULL for NULL and, with *bad set, for text that does not convert. */
char *
utf8_of (OrvaString *s, bool *bad)
{
	if (!s)
		return NULL;
	OrvaError error;
	char *res = orva_string_to_utf8_checked (s, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		if (bad)
			*bad = true;
		return NULL;
	}
	return res;
}

/* Whether path is base or lies beneath it; both canonical. */
bool
within (const char *base, const char *path)
{
	size_t n = strlen (base);
	while (n > 1 && base [n - 1] == '/')
		n--;
	if (strncmp (base, path, n) != 0)
		return false;
	if (n == 1 && base [0] == '/')
		return path [0] == '/';
	return path [n] == '\0' || path [n] == '/';
}

void
free_search_path (OrvaDomain *domain)
{
	if (!domain->search_path)
		return;
	for (char **p = domain->search_path; *p; ++p)
		orvaeg_g_free (*p);
	orvaeg_g_free (domain->search_path);
	domain->search_path = NULL;
}

/* The Java-style hash the cache directories are named by; bytes are taken as signed. */
guint32
text_hash (const char *text)
{
	if (!text || !*text)
		return 0;
	guint32 h = (guint32) (gint32) (signed char) text [0];
	for (const char *p = text + 1; *p; ++p)
		h = h * 31 + (guint32) (gint32) (signed char) *p;
	return h;
}

/* The cache's location base, and in *trusted_len the length of its prefix above the part the
 * cache owns (those directories may be shared, like the temporary directory). */
char *
location_base (OrvaDomain *domain, size_t *trusted_len, bool *bad)
{
	OrvaAppDomainSetup *setup = setup_of (domain);
	char *cache = setup ? utf8_of (setup->cache_path, bad) : NULL;
	char *app = setup ? utf8_of (setup->application_name, bad) : NULL;
	char *res;
	if (bad && *bad) {
		orvaeg_g_free (cache);
		orvaeg_g_free (app);
		return NULL;
	}
	if (cache && app) {
		orvaeg_g_strdelimit (cache, "\\", '/');
		*trusted_len = strlen (cache);
		res = orvaeg_g_build_path ("/", cache, app, "assembly", "shadow", NULL);
	} else {
		char *user = orvaeg_g_strdup_printf ("%s-orva-cachepath", orvaeg_g_get_user_name ());
		const char *tmp = orvaeg_g_get_tmp_dir ();
		*trusted_len = strlen (tmp);
		res = orvaeg_g_build_path ("/", tmp, user, "assembly", "shadow", NULL);
		orvaeg_g_free (user);
	}
	orvaeg_g_free (cache);
	orvaeg_g_free (app);
	return res;
}

/* A cache directory is accepted only when it is ours alone. */
bool
private_directory (const char *path)
{
	struct stat st;
	if (lstat (path, &st) != 0)
		return false;
	return S_ISDIR (st.st_mode) && st.st_uid == geteuid () && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

/* Makes every directory of path; those beyond the first trusted_len bytes belong to the cache. */
bool
ensure_directory (const char *path, size_t trusted_len)
{
	if (!path [0])
		return false;
	char *p = orvaeg_strdup (path);
	size_t len = strlen (p);
	while (len > 1 && p [len - 1] == '/')
		p [--len] = '\0';
	bool ok = true;
	for (size_t i = 1; ok && i <= len; ++i) {
		if (p [i] != '/' && p [i] != '\0')
			continue;
		char saved = p [i];
		p [i] = '\0';
		if (i <= trusted_len) {
			struct stat st;
			if (mkdir (p, 0777) != 0 && errno != EEXIST)
				ok = false;
			else if (stat (p, &st) != 0 || !S_ISDIR (st.st_mode))
				ok = false;
		} else {
			if (mkdir (p, 0700) != 0 && errno != EEXIST)
				ok = false;
			else if (!private_directory (p))
				ok = false;
		}
		p [i] = saved;
	}
	orvaeg_g_free (p);
	return ok;
}

/* Copies src over dest: the old dest is removed and the new one is made afresh, never through a
 * link. errno tells why it failed. */
bool
copy_file (const char *src, const char *dest)
{
	int in = open (src, O_RDONLY);
	if (in < 0)
		return false;
	if (unlink (dest) != 0 && errno != ENOENT) {
		int e = errno;
		close (in);
		errno = e;
		return false;
	}
	int out = open (dest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
	if (out < 0) {
		int e = errno;
		close (in);
		errno = e;
		return false;
	}
	char buf [16384];
	bool ok = true;
	for (;;) {
		ssize_t n = read (in, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			ok = false;
			break;
		}
		if (n == 0)
			break;
		for (ssize_t done = 0; done < n;) {
			ssize_t w = write (out, buf + done, n - done);
			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0) {
				ok = false;
				break;
			}
			done += w;
		}
		if (!ok)
			break;
	}
	int e = errno;
	if (close (out) != 0)
		ok = false;
	close (in);
	if (!ok) {
		unlink (dest);
		errno = e ? e : EIO;
	}
	return ok;
}

/* With the path-portability mode, the real name of a file named in another letter case (bits:
 * the mode bits it takes, 0 for any); NULL when the mode is off or nothing matches. */
char *
portable_name (const char *path, gint bits)
{
	gint mode = __orva_io_portability_helpers;
	if (mode <= 0 || (bits && !(mode & bits)))
		return NULL;
	return orva_portability_find_file (path, TRUE);
}

bool
copy_siblings (const char *src, const char *dest)
{
	static const char *const suffixes [] = { ".kdx", ".config" };
	for (const char *suffix : suffixes) {
		char *from = orvaeg_g_strconcat (src, suffix, NULL);
		char *to = orvaeg_g_strconcat (dest, suffix, NULL);
		struct stat st;
		if (stat (from, &st) != 0) {
			char *found = portable_name (from, ORVA_PORTABILITY_CASE);
			if (found) {
				orvaeg_g_free (from);
				from = found;
			}
		}
		bool ok = stat (from, &st) != 0 || copy_file (from, to);
		orvaeg_g_free (from);
		orvaeg_g_free (to);
		if (!ok)
			return false;
	}
	return true;
}

/* The original's resolved path, written once into the copy's directory. */
bool
write_assembly_info (const char *dir, const char *original)
{
	char *ini = orvaeg_g_build_path ("/", dir, "__AssemblyInfo__.ini", NULL);
	struct stat st;
	bool ok = true;
	if (lstat (ini, &st) != 0 || !S_ISREG (st.st_mode)) {
		char resolved [PATH_MAX];
		ok = realpath (original, resolved) != NULL;
		if (ok && unlink (ini) != 0 && errno != ENOENT)
			ok = false;
		int fd = ok ? open (ini, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644) : -1;
		if (fd < 0)
			ok = false;
		if (ok) {
			size_t len = strlen (resolved);
			ok = write (fd, resolved, len) == (ssize_t) len;
			if (close (fd) != 0)
				ok = false;
		}
	}
	orvaeg_g_free (ini);
	return ok;
}

} // namespace

extern "C" void
set_domain_search_path (OrvaDomain *domain)
{
	EnterCriticalSection (&domain->assemblies_lock);
	OrvaAppDomainSetup *setup = setup_of (domain);
	if (!setup || (domain->search_path && !setup->path_changed) || !setup->application_base) {
		LeaveCriticalSection (&domain->assemblies_lock);
		return;
	}

	bool bad = false;
	char *private_path = utf8_of (setup->private_bin_path, &bad);
	if (bad) {
		orvaeg_warning ("Could not decode AppDomain search path since it contains invalid characters");
		LeaveCriticalSection (&domain->assemblies_lock);
		return;
	}
	if (domain->private_bin_path) {
		char *joined = private_path ? orvaeg_g_strconcat (private_path, ";", domain->private_bin_path, NULL) : orvaeg_strdup (domain->private_bin_path);
		orvaeg_g_free (private_path);
		private_path = joined;
	}
	char **parts = NULL;
	gint nparts = 0;
	if (private_path) {
		orvaeg_g_strdelimit (private_path, ":", ';');
		parts = orvaeg_g_strsplit (private_path, ";", MAX_PATH_PARTS);
		nparts = (gint) orvaeg_g_strv_length (parts);
	}

	free_search_path (domain);
	char *base = utf8_of (setup->application_base, &bad);
	if (bad || !base) {
		orvaeg_g_strfreev (parts);
		orvaeg_g_free (private_path);
		LeaveCriticalSection (&domain->assemblies_lock);
		return;
	}
	if (strncmp (base, "file://", 7) == 0) {
		char *uri = base [7] != '/' ? orvaeg_g_strdup_printf ("file:///%s", base + 7) : orvaeg_strdup (base);
		char *escaped = orva_escape_uri_string (uri);
		OrvaegError *gerror = NULL;
		char *fname = orvaeg_g_filename_from_uri (escaped, NULL, &gerror);
		orvaeg_g_free (escaped);
		orvaeg_g_free (uri);
		if (gerror) {
			orvaeg_warning ("%s\n", gerror->message);
			orvaeg_g_error_free (gerror);
			orvaeg_g_free (fname);
		} else {
			orvaeg_g_free (base);
			base = fname;
		}
	}

	char **path = (char **) orvaeg_malloc0 ((nparts + 2) * sizeof (char *));
	path [0] = base;
	/* Directories outside the application base are never probed, whatever the private path
	 * spells: each part is compared in canonical form. */
	char *canonical_base = orva_path_canonicalize (base);
	for (gint i = 0; i < nparts; ++i) {
		char *entry = parts [i][0] == '/' ? orvaeg_strdup (parts [i]) : orvaeg_g_build_path ("/", base, parts [i], NULL);
		char *canonical = orva_path_canonicalize (entry);
		orvaeg_g_free (entry);
		if (within (canonical_base, canonical)) {
			path [i + 1] = canonical;
		} else {
			orvaeg_g_free (canonical);
			path [i + 1] = orvaeg_strdup ("");
		}
	}
	orvaeg_g_free (canonical_base);
	if (setup->private_bin_path_probe) {
		orvaeg_g_free (path [0]);
		path [0] = orvaeg_strdup ("");
	}
	domain->search_path = path;
	setup->path_changed = FALSE;
	orvaeg_g_strfreev (parts);
	orvaeg_g_free (private_path);
	LeaveCriticalSection (&domain->assemblies_lock);
}

extern "C" gboolean
orva_is_shadow_copy_enabled (OrvaDomain *domain, const char *dir_name)
{
	OrvaAppDomainSetup *setup = setup_of (domain);
	if (!setup || !setup->shadow_copy_files)
		return FALSE;
	bool bad = false;
	char *files = utf8_of (setup->shadow_copy_files, &bad);
	gboolean on = files && orvaeg_g_ascii_strncasecmp (files, "true", 4) == 0;
	orvaeg_g_free (files);
	if (!on)
		return FALSE;
	if (!setup->shadow_copy_directories)
		return TRUE;

	size_t trusted;
	char *base = location_base (domain, &trusted, &bad);
	if (!base)
		return FALSE;
	gboolean inside = strstr (dir_name, base) != NULL;
	orvaeg_g_free (base);
	if (inside)
		return TRUE;

	char *dirs = utf8_of (setup->shadow_copy_directories, &bad);
	if (!dirs)
		return FALSE;
	char **parts = orvaeg_g_strsplit (dirs, ":", MAX_PATH_PARTS);
	gboolean found = FALSE;
	for (char **p = parts; *p && !found; ++p)
		found = **p && strcmp (*p, dir_name) == 0;
	orvaeg_g_strfreev (parts);
	orvaeg_g_free (dirs);
	return found;
}

/* The shadow copy of filename without raising: the path to load, or NULL with *error set to the
 * message of the failure (NULL when the original is simply missing). */
extern "C" char *
orva_shadow_copy_try (const char *filename, const char **error)
{
	const char *original_name = filename;
	OrvaDomain *domain = orva_domain_get ();
	*error = NULL;
	set_domain_search_path (domain);

	char *dir = orvaeg_g_path_get_dirname (filename);
	if (!orva_is_shadow_copy_enabled (domain, dir)) {
		orvaeg_g_free (dir);
		return (char *) filename;
	}

	size_t trusted = 0;
	bool bad = false;
	char *base = location_base (domain, &trusted, &bad);
	if (!base) {
		orvaeg_g_free (dir);
		*error = "Failed to create shadow copy (invalid characters in shadow directory name).";
		return NULL;
	}
	if (strstr (dir, base)) {
		orvaeg_g_free (dir);
		orvaeg_g_free (base);
		return (char *) filename;
	}

	char *file = orvaeg_g_path_get_basename (filename);
	guint32 hash_file = text_hash (file), hash_dir = text_hash (dir);
	char *h1 = orvaeg_g_strdup_printf ("%08x", hash_file);
	char *h2 = orvaeg_g_strdup_printf ("%08x_%08x_%08x", hash_file ^ hash_dir, hash_dir, (guint32) domain->shadow_serial);
	char *copy_dir = orvaeg_g_build_path ("/", base, h1, h2, NULL);
	char *copy = orvaeg_g_build_path ("/", copy_dir, file, NULL);
	orvaeg_g_free (h1);
	orvaeg_g_free (h2);
	orvaeg_g_free (file);
	orvaeg_g_free (base);
	orvaeg_g_free (dir);

	char *result = NULL;
	struct stat orig, old;
	struct timespec times [2];
	bool have_orig = stat (filename, &orig) == 0;
	int stat_errno = have_orig ? 0 : errno;
	char *found = have_orig ? NULL : portable_name (filename, 0);
	if (found && stat (found, &orig) == 0) {
		have_orig = true;
		stat_errno = 0;
		filename = found;
	}
	if (!ensure_directory (copy_dir, trusted)) {
		*error = "Failed to create shadow copy (ensure directory exists).";
		goto done;
	}
	if (have_orig) {
		times [0] = orig.st_atim;
		times [1] = orig.st_mtim;
		if (lstat (copy, &old) == 0 && S_ISREG (old.st_mode) && old.st_size == orig.st_size &&
		        old.st_mtime == orig.st_mtime) {
			result = copy;
			copy = NULL;
			goto done;
		}
	} else {
		clock_gettime (CLOCK_REALTIME, &times [0]);
		times [1] = times [0];
	}

	unlink (copy);
	if (!have_orig && (stat_errno == ENOENT || stat_errno == ENOTDIR)) {
		result = (char *) filename;
		goto done;
	}
	if (!copy_file (filename, copy)) {
		if (errno != ENOENT && errno != ENOTDIR)
			*error = "Failed to create shadow copy (CopyFile).";
		goto done;
	}
	if (!copy_siblings (filename, copy)) {
		*error = "Failed to create shadow copy of sibling data (CopyFile).";
		goto done;
	}
	if (!write_assembly_info (copy_dir, filename)) {
		*error = "Failed to create shadow copy .ini file.";
		goto done;
	}
	utimensat (AT_FDCWD, copy, times, AT_SYMLINK_NOFOLLOW);
	result = copy;
	copy = NULL;
done:
	if (result == filename)
		result = (char *) original_name;
	orvaeg_g_free (found);
	orvaeg_g_free (copy);
	orvaeg_g_free (copy_dir);
	return result;
}

extern "C" char *
orva_make_shadow_copy (const char *filename)
{
	const char *error;
	char *res = orva_shadow_copy_try (filename, &error);
	if (error)
		orva_raise_exception (orva_get_exception_execution_engine (error));
	return res;
}

extern "C" OrvaObject *
orva_try_assembly_resolve (OrvaDomain *domain, OrvaString *fname, gboolean refonly)
{
	if (orva_runtime_get_no_exec ())
		return NULL;
	orvaeg_assert (domain != NULL);
	/* An assembly name from the image that is not valid text has no string: nothing resolves it. */
	if (!fname)
		return NULL;
	OrvaClass *klass = orva_object_class (domain->domain);
	orvaeg_assert (klass);
	OrvaMethod *method = orva_class_get_method_from_name (klass, "DoAssemblyResolve", -1);
	if (!method) {
		orvaeg_warning ("Method AppDomain.DoAssemblyResolve not found.\n");
		return NULL;
	}
	OrvaBoolean flag = refonly ? TRUE : FALSE;
	void *params [2] = { fname, &flag };
	/* The failure that asked for a handler stays pending for the caller; the handler's code
	 * must not compile against it (its compile would fail with that failure, inside the
	 * compile of whatever method needed the assembly). */
	OrvaLoaderError *pending = orva_loader_take_error ();
	OrvaObject *result = orva_runtime_invoke (method, domain->domain, params, NULL);
	orva_loader_restore_error (pending);
	return result;
}

/* The loader's form: the assembly that an AssemblyResolve handler answers for a display name. */
extern "C" OrvaAssembly *
orva_domain_try_assembly_resolve (OrvaDomain *domain, const char *name, gboolean refonly)
{
	if (!domain || !domain->domain || !name)
		return NULL;
	OrvaObject *res = orva_try_assembly_resolve (domain, orva_string_new (domain, name), refonly);
	return res ? ((ReflectionAssembly *) res)->assembly : NULL;
}
