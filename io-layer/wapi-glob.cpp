// Glob matching of the names of one directory against a Win32 wildcard ('*' and '?').
#include <errno.h>
#include <string.h>

#include "wapi-io-private.h"

#define GLOB_PATTERN_MAX 1024

static inline char
fold (char c, gboolean ignorecase)
{
	return ignorecase ? orvaeg_g_ascii_tolower (c) : c;
}

// Matches name against a compiled pattern (no escapes, no runs of '*'). A '*' is tried at the
// leftmost position where the rest can match; when a later literal fails, only the most recent
// '*' is moved on. This is enough for '*' and '?' patterns and keeps the work within the pattern
// length times the name length, whatever the pattern.
static gboolean
match (const char *pat, const char *pat_end, const char *name, gboolean ignorecase)
{
	const char *star_pat = NULL;
	const char *star_name = NULL;

	for (;;) {
		if (pat < pat_end && *pat == '*') {
			pat++;
			if (pat == pat_end)
				return TRUE;
			star_pat = pat;
			star_name = name;
			continue;
		}
		if (*name == '\0') {
			if (pat == pat_end)
				return TRUE;
		} else if (pat < pat_end && (*pat == '?' || fold (*pat, ignorecase) == fold (*name, ignorecase))) {
			pat++;
			name++;
			continue;
		}
		// Mismatch: let the last '*' take one more character.
		if (star_pat == NULL || *star_name == '\0')
			return FALSE;
		star_name++;
		name = star_name;
		pat = star_pat;
	}
}

static gboolean
already_listed (WapiGlob *pglob, const char *name)
{
	for (int i = 0; i < pglob->gl_pathc; i++) {
		const char *have = pglob->gl_pathv [pglob->gl_offs + i];
		if (have && strcmp (have, name) == 0)
			return TRUE;
	}
	return FALSE;
}

static void
add_name (WapiGlob *pglob, const char *name)
{
	gsize newsize = sizeof (char *) * (gsize) (pglob->gl_offs + pglob->gl_pathc + 2);
	char **pathv = (char **) orvaeg_try_realloc (pglob->gl_pathv, newsize);
	if (pathv == NULL) {
		_wapi_globfree (pglob);
		pglob->gl_pathc = 0;
		return;
	}
	if (pglob->gl_pathv == NULL && pglob->gl_offs > 0) {
		for (int i = 0; i < pglob->gl_offs; i++)
			pathv [i] = NULL;
	}
	pglob->gl_pathv = pathv;
	char *copy = strdup (name);
	if (copy != NULL)
		pathv [pglob->gl_offs + pglob->gl_pathc++] = copy;
	pathv [pglob->gl_offs + pglob->gl_pathc] = NULL;
}

extern "C" int
_wapi_glob (OrvaegDir *dir, const char *pattern, int flags, WapiGlob *pglob)
{
	if (!(flags & WAPI_GLOB_APPEND)) {
		pglob->gl_pathc = 0;
		pglob->gl_pathv = NULL;
		pglob->gl_offs = 0;
	}
	pglob->gl_flags = flags & ~WAPI_GLOB_MAGCHAR;
	int oldpathc = pglob->gl_pathc;

	// Copy without escapes: a backslash gives the next character; a trailing one stays.
	char buf [GLOB_PATTERN_MAX];
	int len = 0;
	for (const char *p = pattern; *p != '\0' && len < GLOB_PATTERN_MAX - 1; p++) {
		if (*p == '\\' && p [1] != '\0')
			p++;
		buf [len++] = *p;
	}
	buf [len] = '\0';

	// Compile: collapse runs of '*', note wildcards.
	char compiled [GLOB_PATTERN_MAX];
	int clen = 0;
	for (int i = 0; i < len; i++) {
		char c = buf [i];
		if (c == '*' || c == '?')
			pglob->gl_flags |= WAPI_GLOB_MAGCHAR;
		if (c == '*' && clen > 0 && compiled [clen - 1] == '*')
			continue;
		compiled [clen++] = c;
	}
	compiled [clen] = '\0';

	if (clen > 0) {
		gboolean ignorecase = (flags & WAPI_GLOB_IGNORECASE) != 0;
		const gchar *name;
		while ((name = orvaeg_g_dir_read_name (dir)) != NULL) {
			if (!match (compiled, compiled + clen, name, ignorecase))
				continue;
			if ((flags & WAPI_GLOB_UNIQUE) && pglob->gl_pathv && already_listed (pglob, name))
				continue;
			add_name (pglob, name);
		}
	}

	return pglob->gl_pathc == oldpathc ? WAPI_GLOB_NOMATCH : 0;
}

extern "C" void
_wapi_globfree (WapiGlob *pglob)
{
	if (pglob->gl_pathv != NULL) {
		char **pp = pglob->gl_pathv + pglob->gl_offs;
		for (int i = pglob->gl_pathc; i > 0; i--, pp++)
			free (*pp);
		free (pglob->gl_pathv);
		pglob->gl_pathv = NULL;
	}
}
