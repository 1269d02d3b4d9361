/* Canonical paths, symbolic-link resolution and URI escaping. */
#include "orva-path.h"

#include <unistd.h>

// Paths are split at '/', rebuilt from their components and returned as new heap strings.
// Resolving links drives the other two path functions: each growing prefix is read as a link and
// the outcome is canonicalised, while the URI escaper stands alone. readlink cuts a long target
// short without an error and adds no terminator, so a completely filled buffer is thrown away and
// the read repeated with twice the size.
extern "C" gchar *
orva_path_read_link (const gchar *path)
{
	for (size_t size = 1024;; size *= 2) {
		gchar *buf = (gchar *) orvaeg_malloc (size);
		ssize_t n = readlink (path, buf, size);
		if (n < 0) {
			orvaeg_g_free (buf);
			return NULL;
		}
		if ((size_t) n < size) {
			buf [n] = '\0';
			return buf;
		}
		orvaeg_g_free (buf); /* possibly cut short: read again with more room */
	}
}

extern "C" gchar *
orva_path_canonicalize (const gchar *path)
{
	gchar *abspath;
	if (path [0] == '/') {
		abspath = orvaeg_strdup (path);
	} else {
		gchar *cwd = orvaeg_g_get_current_dir ();
		abspath = orvaeg_g_build_path ("/", cwd, path, NULL);
		orvaeg_g_free (cwd);
	}

	gchar **parts = orvaeg_g_strsplit (abspath, "/", 0);
	orvaeg_g_free (abspath);
	guint count = orvaeg_g_strv_length (parts);

	/* Walk backwards so that each ".." knows how many components it removes. */
	gchar **kept = (gchar **) orvaeg_malloc0 ((count + 1) * sizeof (gchar *));
	guint nkept = 0;
	// Counts ".." parts still waiting for a component to remove. For "/a/b/../c", c is kept, ".."
	// makes this 1, b uses it up and a is kept, giving "/a/c". What is left at the root is
	// dropped, so "/../a" gives "/a".
	guint skip = 0;
	for (guint i = count; i-- > 0;) {
		const gchar *part = parts [i];
		// Part 0 is the empty text before the leading '/'; keeping it makes the joined path start
		// with '/'.
		if (i == 0) {
			kept [nkept++] = parts [i];
		} else if (strcmp (part, "..") == 0) {
			skip++;
		} else if (part [0] == '\0' || strcmp (part, ".") == 0) {
			/* dropped */
		} else if (skip > 0) {
			skip--;
		} else {
			kept [nkept++] = parts [i];
		}
	}
	for (guint i = 0; i < nkept / 2; i++) {
		gchar *t = kept [i];
		kept [i] = kept [nkept - 1 - i];
		kept [nkept - 1 - i] = t;
	}
	kept [nkept] = NULL;
	gchar *result = orvaeg_g_strjoinv ("/", kept);
	orvaeg_g_free (kept);
	orvaeg_g_strfreev (parts);

	// For the root only the empty part 0 is left, and the join gives "".
	if (!strchr (result, '/')) {
		gchar *t = orvaeg_g_strconcat (result, "/", NULL);
		orvaeg_g_free (result);
		result = t;
	}
	return result;
}

extern "C" gchar *
orva_path_resolve_symlinks (const gchar *path)
{
	gchar **parts = orvaeg_g_strsplit (path, "/", 0);
	gchar *result = orvaeg_strdup ("");

	for (guint i = 0; parts [i]; i++) {
		if (parts [i][0] != '\0') {
			gchar *t = orvaeg_g_strconcat (result, parts [i], NULL);
			orvaeg_g_free (result);
			result = t;

			// A target may itself be a link, so reading repeats until it fails or 32 links were
			// followed, which ends a cycle.
			for (int followed = 0;; followed++) {
				gchar *target = followed < 32 ? orva_path_read_link (result) : NULL;
				if (!target) {
					if (followed == 0) {
						t = orva_path_canonicalize (result);
						orvaeg_g_free (result);
						result = t;
					}
					break;
				}
				gchar *next;
				if (target [0] == '/') {
					next = orva_path_canonicalize (target);
				} else {
					// A relative target counts from the directory that holds the link.
					gchar *dir = orvaeg_g_path_get_dirname (result);
					gchar *joined = orvaeg_g_build_path ("/", dir, target, NULL);
					next = orva_path_canonicalize (joined);
					orvaeg_g_free (joined);
					orvaeg_g_free (dir);
				}
				orvaeg_g_free (target);
				orvaeg_g_free (result);
				result = next;
			}
		}
		if (parts [i + 1]) {
			gchar *t = orvaeg_g_strconcat (result, "/", NULL);
			orvaeg_g_free (result);
			result = t;
		}
	}
	orvaeg_g_strfreev (parts);
	return result;
}

extern "C" gchar *
orva_escape_uri_string (const gchar *string)
{
	static const char hex [] = "0123456789ABCDEF";
	static const char reserved [] = "\"@`#$%+,;<>[\\]^{|}";
	size_t len = strlen (string);
	gchar *out = (gchar *) orvaeg_malloc (len * 3 + 1);
	gchar *o = out;
	for (const guchar *p = (const guchar *) string; *p; p++) {
		guchar c = *p;
		// '%' is escaped as well, so "%20" becomes "%2520".
		if (c <= 32 || c >= 127 || strchr (reserved, c)) {
			*o++ = '%';
			*o++ = hex [c >> 4];
			*o++ = hex [c & 15];
		} else {
			*o++ = (gchar) c;
		}
	}
	*o = '\0';
	return out;
}
