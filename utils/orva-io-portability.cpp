/* Finding files named with Windows conventions: backslashes, drive letters, any letter case. */
#include "orva-io-portability.h"

#include <dirent.h>
#include <unistd.h>

#include "utils/profiler-hooks.h"

gint __orva_io_portability_helpers = ORVA_PORTABILITY_UNKNOWN;

extern "C" void
orva_portability_helpers_init (void)
{
	// Any value but UNKNOWN means the variable was already read; later changes to the environment
	// have no effect.
	if (__orva_io_portability_helpers != ORVA_PORTABILITY_UNKNOWN)
		return;

	gint mode = ORVA_PORTABILITY_NONE;
	const gchar *env = getenv ("ORVA_IOMAP");
	if (env) {
		gchar **words = orvaeg_g_strsplit (env, ":", 0);
		for (guint i = 0; words && words [i]; i++) {
			// Only the first letters are compared, so longer words with this beginning match too.
			// Other words are ignored. "Drive:case" gives 2 | 4 = 6.
			if (orvaeg_g_ascii_strncasecmp (words [i], "drive", 5) == 0)
				mode |= ORVA_PORTABILITY_DRIVE;
			else if (orvaeg_g_ascii_strncasecmp (words [i], "case", 4) == 0)
				mode |= ORVA_PORTABILITY_CASE;
			else if (orvaeg_g_ascii_strncasecmp (words [i], "all", 3) == 0)
				mode |= ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE;
		}
		orvaeg_g_strfreev (words);
	}
	// Stored once, when complete. Without a usable word it becomes NONE, which also stops a second
	// reading.
	__orva_io_portability_helpers = mode;
}

namespace {

inline gboolean
is_ascii_letter (gchar c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* The name of the first entry of dir that equals name ignoring ASCII case, or NULL. */
gchar *
find_in_dir (DIR *dir, const gchar *name)
{
	struct dirent *entry;
	while ((entry = readdir (dir)) != NULL) {
		// Directory order is not sorted, so when names differ only in case, whichever entry the
		// system lists first wins.
		if (orvaeg_ascii_strcasecmp (entry->d_name, name) == 0)
			return orvaeg_strdup (entry->d_name);
	}
	return NULL;
}

/* Matches name in the directory path (opened here). */
gchar *
find_in_path (const gchar *path, const gchar *name)
{
	DIR *dir = opendir (path);
	// A directory that cannot be opened looks the same to the caller as one without a match.
	if (!dir)
		return NULL;
	gchar *found = find_in_dir (dir, name);
	closedir (dir);
	return found;
}

void
deliver_report (OrvaegString *report, const gchar *requested, const gchar *found)
{
	// The report exists only while a profiler listens for these events; otherwise there is nothing
	// to deliver.
	if (!report)
		return;
	ORVA_PROFILER_RAISE (iomap, (report->len ? report->str : NULL, requested, found));
}

/* Matches every component of path ignoring case; NULL when one has no match. */
gchar *
match_components (const gchar *path, gboolean last_exists)
{
	// "/Foo/bar.txt" splits into "", "Foo" and "bar.txt"; the empty first part marks an absolute
	// path.
	gchar **parts = orvaeg_g_strsplit (path, "/", 0);
	guint count = orvaeg_g_strv_length (parts);
	if (count == 0) {
		orvaeg_g_strfreev (parts);
		return NULL;
	}

	// One extra zeroed slot keeps found NULL-terminated at each stage, so it can be joined halfway
	// through and freed from any exit.
	gchar **found = (gchar **) orvaeg_malloc0 ((count + 1) * sizeof (gchar *));
	gchar *result = NULL;

	for (guint i = 0; i < count; i++) {
		gboolean last = i == count - 1;
		if (i == 0 && parts [0][0] == '\0') {
			found [0] = orvaeg_strdup (""); /* absolute: the search starts at the root */
		} else if (last && !last_exists) {
			// A name about to be created has nothing to match, so the caller's spelling is kept.
			found [i] = orvaeg_strdup (parts [i]);
		} else {
			const gchar *dir;
			gchar *dir_owned = NULL;
			if (i == 0) {
				dir = ".";
			} else if (i == 1 && found [0][0] == '\0') {
				// Joining the lone empty first part would give "" rather than the root.
				dir = "/";
			} else {
				/* Every directory named so far has been opened successfully. */
				dir_owned = orvaeg_g_strjoinv ("/", found);
				dir = dir_owned;
			}
			found [i] = find_in_path (dir, parts [i]);
			orvaeg_g_free (dir_owned);
			if (!found [i])
				goto done;
		}
		if (!last) {
			/* The components so far must name a directory that can be read. */
			gchar *sofar = found [0][0] == '\0' && i == 0 ? orvaeg_strdup ("/") : orvaeg_g_strjoinv ("/", found);
			// Opening it stops the search early when a matched component is a plain file or an
			// unreadable directory.
			DIR *d = opendir (sofar);
			orvaeg_g_free (sofar);
			if (!d)
				goto done;
			closedir (d);
		}
	}
	result = orvaeg_g_strjoinv ("/", found);

done:
	orvaeg_g_strfreev (found);
	orvaeg_g_strfreev (parts);
	return result;
}

} // namespace

// Tries the cheapest way first: the path as given, then with slashes, drive letter and trailing
// slash adjusted, then a directory search for each component. The result is a heap string the
// caller frees.
extern "C" gchar *
orva_portability_find_file (const gchar *pathname, gboolean last_exists)
{
	if (!pathname || !pathname [0])
		return NULL;

	OrvaegString *report = NULL;
	if (ORVA_PROFILER_HOOKED_EVENTS () & ORVA_PROFILE_IOMAP_EVENTS) {
		report = orvaeg_g_string_new (NULL);
		orvaeg_g_string_append_printf (report, " - Requested file path: '%s'\n", pathname);
	}

	gchar *path = orvaeg_strdup (pathname);
	// Skipped for a file about to be created, whose absence is expected.
	if (last_exists && access (path, F_OK) == 0)
		goto found;

	for (gchar *p = path; *p; p++)
		if (*p == '\\')
			*p = '/';

	{
		// The inner block ends the scope of these variables before the found label; C++ does not
		// allow a goto to jump past an initialisation into its scope.
		gboolean changed = FALSE;
		// Tests the bit, so the UNKNOWN value 1 counts as off here.
		if ((__orva_io_portability_helpers & ORVA_PORTABILITY_DRIVE) &&
		        is_ascii_letter (path [0]) && path [1] == ':') {
			// The regions overlap, hence memmove; the extra byte carries the NUL. "C:\Data\a.txt",
			// already "C:/Data/a.txt" here, becomes "/Data/a.txt".
			memmove (path, path + 2, strlen (path + 2) + 1);
			if (report)
				orvaeg_g_string_append (report, " - Stripped drive letter.\n");
			changed = TRUE;
		}

		size_t len = strlen (path);
		// The length test keeps the root "/" intact.
		if (len > 1 && path [len - 1] == '/')
			path [len - 1] = '\0';

		if (last_exists && access (path, F_OK) == 0) {
			// Only a stripped drive letter is reported at this point, not a mere change of
			// slashes.
			if (changed)
				deliver_report (report, pathname, path);
			goto found;
		}
	}

	if (!(__orva_io_portability_helpers & ORVA_PORTABILITY_CASE)) {
		orvaeg_g_free (path);
		path = NULL;
		goto found;
	}

	{
		gchar *matched = match_components (path, last_exists);
		orvaeg_g_free (path);
		path = matched;
		// A directory can list a name that access still rejects, such as a dangling symbolic link.
		if (path && last_exists && access (path, F_OK) != 0) {
			orvaeg_g_free (path);
			path = NULL;
		}
		if (path && strcmp (path, pathname) != 0)
			deliver_report (report, pathname, path);
	}

// Shared exit: path is either an owned string or NULL, and the report is freed with its text.
found:
	if (report)
		orvaeg_g_string_free (report, TRUE);
	return path;
}
