/* Native libraries over the platform loader, with embedder fallbacks and libtool ".la" files. */
#include "orva-dl.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include "orva-path.h"

namespace {

/* Registered fallback loaders, newest first. Changed only by registration, which embedders
 * do during start-up, so no lock. */
struct FallbackNode {
	// Allocated separately from the node; the embedder holds this pointer as its registration, and
	// modules opened through it refer to it as well.
	OrvaDlFallbackHandler *handler;
	FallbackNode *next;
};
FallbackNode *fallback_handlers;

/* The platform's own suffix first. */
const char *const suffixes [] = { ".so", ".dylib", ".bundle" };

int
convert_flags (int flags)
{
	// Immediate binding and global symbol visibility are the defaults; the flags only opt out of
	// them.
	int lflags = (flags & ORVA_DL_LAZY) ? RTLD_LAZY : RTLD_NOW;
	if (!(flags & ORVA_DL_LOCAL))
		lflags |= RTLD_GLOBAL;
	return lflags;
}

char *
dl_error_copy (void)
{
	// The loader owns this string and may overwrite it on a later call, so callers get their own
	// copy to free.
	const char *e = dlerror ();
	return e ? orvaeg_strdup (e) : NULL;
}

gboolean
is_space (char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* The value after a key of a ".la" line: blanks, an optional '=', blanks, then a quoted
 * string (closing quote required) or a word. */
char *
la_value (const char *p)
{
	while (is_space (*p))
		p++;
	if (*p == '=')
		p++;
	while (is_space (*p))
		p++;
	if (*p == '"' || *p == '\'') {
		// The closing quote must be of the same kind as the opening one. The value 'libfoo.so.1'
		// comes back without quotes, and '' as an empty string.
		const char *close = strchr (p + 1, *p);
		if (!close)
			return NULL;
		return orvaeg_g_strndup (p + 1, (gsize) (close - p - 1));
	}
	const char *q = p;
	while (*q && !is_space (*q))
		q++;
	return orvaeg_g_strndup (p, (gsize) (q - p));
}

void
replace (char **slot, char *value)
{
	// A key that appears twice keeps its last value, even if that one was malformed and gave NULL.
	orvaeg_g_free (*slot);
	*slot = value;
}

/* The library a libtool description names, or NULL. */
char *
la_library_path (const char *la_file)
{
	FILE *f = fopen (la_file, "r");
	if (!f)
		return NULL;

	char *dlname = NULL, *libdir = NULL, *installed = NULL;
	char line [512];
	while (fgets (line, sizeof line, f)) {
		const char *p = line;
		while (is_space (*p))
			p++;
		if (*p == '\0' || *p == '#')
			continue;
		if (strncmp (p, "dlname", 6) == 0)
			replace (&dlname, la_value (p + 6));
		else if (strncmp (p, "libdir", 6) == 0)
			replace (&libdir, la_value (p + 6));
		else if (strncmp (p, "installed", 9) == 0)
			replace (&installed, la_value (p + 9));
	}
	fclose (f);

	char *path = NULL;
	// A library not yet installed lies in .libs beside the description file. A missing "installed"
	// line is treated as installed, which needs both libdir and dlname.
	if (installed && strcmp (installed, "no") == 0) {
		if (dlname) {
			char *dir = orvaeg_g_path_get_dirname (la_file);
			path = orvaeg_g_strconcat (dir, "/.libs/", dlname, NULL);
			orvaeg_g_free (dir);
		}
	} else if (libdir && dlname) {
		path = orvaeg_g_strconcat (libdir, "/", dlname, NULL);
	}
	orvaeg_g_free (dlname);
	orvaeg_g_free (libdir);
	orvaeg_g_free (installed);
	return path;
}

void *
open_from_la (const char *name, int lflags)
{
	const char *dot = strrchr (name, '.');
	// "foo.la" is used as it stands, while "foo" becomes "foo.la" and "foo.so" becomes
	// "foo.so.la".
	char *la_file = dot && strcmp (dot, ".la") == 0 ? orvaeg_strdup (name) : orvaeg_g_strconcat (name, ".la", NULL);
	char *lib = la_library_path (la_file);
	orvaeg_g_free (la_file);
	if (!lib)
		return NULL;
	void *handle = dlopen (lib, lflags);
	orvaeg_g_free (lib);
	return handle;
}

/* Opens the first candidate of name in directory (NULL: the loader's own search). */
OrvaDl *
open_candidates (const char *directory, const char *name, int flags, char **error_msg)
{
	gint iter = 0;
	char *path;
	while ((path = orva_dl_build_path (directory, name, &iter)) != NULL) {
		// orva_dl_open overwrites the message pointer without freeing it, so the previous
		// candidate's message must be released first. After a complete failure the last
		// candidate's message remains.
		if (error_msg) {
			orvaeg_g_free (*error_msg);
			*error_msg = NULL;
		}
		OrvaDl *dl = orva_dl_open (path, flags, error_msg);
		orvaeg_g_free (path);
		if (dl)
			return dl;
	}
	return NULL;
}

} // namespace

extern "C" OrvaDl *
orva_dl_open (const char *name, int flags, char **error_msg)
{
	if (error_msg)
		*error_msg = NULL;

	OrvaDl *module = (OrvaDl *) orvaeg_try_malloc (sizeof (OrvaDl));
	if (!module) {
		if (error_msg)
			*error_msg = orvaeg_strdup ("Out of memory");
		return NULL;
	}
	module->main_module = name == NULL;
	module->dl_fallback = NULL;

	int lflags = convert_flags (flags);
	// The platform loader goes first, then the fallbacks, then a libtool description. A NULL name
	// stands for the main program and skips the last step.
	void *lib = dlopen (name, lflags);
	if (!lib) {
		for (FallbackNode *node = fallback_handlers; node; node = node->next) {
			OrvaDlFallbackHandler *handler = node->handler;
			char *err = NULL; /* a fallback's own message is not passed on */
			// Handlers receive the converted RTLD_ flags, not the ORVA_DL_ ones, and may be called
			// with a NULL name.
			lib = handler->load_func (name, lflags, &err, handler->user_data);
			orvaeg_g_free (err);
			if (lib) {
				// Later symbol lookups and the close go through this handler, so it must stay
				// registered while the module is open.
				module->dl_fallback = handler;
				break;
			}
		}
	}
	if (!lib && name)
		lib = open_from_la (name, lflags);
	if (!lib) {
		orvaeg_g_free (module);
		// Reports the loader's latest error, which may stem from the libtool attempt rather than
		// the first dlopen. Failure to open the main program leaves no message.
		if (name && error_msg)
			*error_msg = dl_error_copy ();
		return NULL;
	}
	module->handle = lib;
	return module;
}

extern "C" char *
orva_dl_symbol (OrvaDl *module, const char *name, void **symbol)
{
	void *sym;
	char *err = NULL;
	// The handle has meaning only to the loader that produced it.
	if (module->dl_fallback) {
		sym = module->dl_fallback->symbol_func (module->handle, name, &err,
		        module->dl_fallback->user_data);
	} else {
		sym = dlsym (module->handle, name);
		if (!sym)
			err = dl_error_copy ();
	}
	// Written on failure too, so the caller then finds NULL here.
	if (symbol)
		*symbol = sym;
	if (sym) {
		orvaeg_g_free (err); /* a message that came with a symbol is no failure */
		return NULL;
	}
	/* A NULL result means success to callers, so a silent failure still gets a message. */
	if (!err)
		err = orvaeg_g_strdup_printf ("Symbol '%s' not found", name);
	return err;
}

extern "C" void
orva_dl_close (OrvaDl *module)
{
	OrvaDlFallbackHandler *handler = module->dl_fallback;
	if (handler) {
		// The close function is optional, unlike the load and symbol functions.
		if (handler->close_func)
			handler->close_func (module->handle, handler->user_data);
	} else {
		dlclose (module->handle);
	}
	orvaeg_g_free (module);
}

extern "C" char *
orva_dl_build_path (const char *directory, const char *name, gint *iter)
{
	if (!iter)
		return NULL;
	// The caller starts *iter at 0 and repeats until NULL. For "foo" in "/a" the results are
	// /a/libfoo, /a/libfoo.so, /a/libfoo.dylib and /a/libfoo.bundle.
	gint idx = *iter;
	if (idx < 0 || idx > (gint) G_N_ELEMENTS (suffixes))
		return NULL;

	const char *prefix = strncmp (name, "lib", 3) == 0 ? "" : "lib";
	const char *suffix = "";
	if (idx > 0) {
		suffix = suffixes [idx - 1];
		const char *first = strstr (name, suffix);
		if (first && first [strlen (suffix)] == '\0')
			suffix = ""; /* the name already ends with it */
	}
	*iter = idx + 1;

	if (directory && *directory)
		return orvaeg_g_strconcat (directory, "/", prefix, name, suffix, NULL);
	return orvaeg_g_strconcat (prefix, name, suffix, NULL);
}

extern "C" OrvaDlFallbackHandler *
orva_dl_fallback_register (OrvaDlFallbackLoad load_func, OrvaDlFallbackSymbol symbol_func,
        OrvaDlFallbackClose close_func, void *user_data)
{
	orvaeg_return_val_if_fail (load_func != NULL, NULL);
	orvaeg_return_val_if_fail (symbol_func != NULL, NULL);

	OrvaDlFallbackHandler *handler = (OrvaDlFallbackHandler *) orvaeg_malloc (sizeof *handler);
	handler->load_func = load_func;
	handler->symbol_func = symbol_func;
	handler->close_func = close_func;
	handler->user_data = user_data;

	FallbackNode *node = (FallbackNode *) orvaeg_malloc (sizeof *node);
	node->handler = handler;
	// Inserting at the head makes the newest handler the first one tried.
	node->next = fallback_handlers;
	fallback_handlers = node;
	return handler;
}

extern "C" void
orva_dl_fallback_unregister (OrvaDlFallbackHandler *handler)
{
	// Following the links removes the head and inner nodes alike; an unknown handler changes
	// nothing. The handler itself is freed, so modules loaded through it must be closed
	// beforehand.
	for (FallbackNode **link = &fallback_handlers; *link; link = &(*link)->next) {
		if ((*link)->handler == handler) {
			FallbackNode *node = *link;
			*link = node->next;
			orvaeg_g_free (node);
			orvaeg_g_free (handler);
			return;
		}
	}
}

extern "C" OrvaDl *
orva_dl_open_runtime_lib (const char *lib_name, int flags, char **error_msg)
{
	if (error_msg)
		*error_msg = NULL;

	OrvaDl *runtime_lib = NULL;
	char *exe = orva_path_read_link ("/proc/self/exe");
	if (exe) {
		// Symlinks are resolved so that the search starts from the real location. For
		// /opt/app/bin/tool it covers /opt/app/bin/.libs, /opt/app/lib and /opt/app/Libraries, in
		// that order.
		char *resolved = orva_path_resolve_symlinks (exe);
		char *dir = orvaeg_g_path_get_dirname (resolved);
		char *parent = orvaeg_g_path_get_dirname (dir);
		char *dirs [3] = {
			orvaeg_g_strconcat (dir, "/.libs", NULL),
			orvaeg_g_strconcat (parent, "/lib", NULL),
			orvaeg_g_strconcat (parent, "/Libraries", NULL),
		};
		for (int i = 0; i < 3 && !runtime_lib; i++)
			runtime_lib = open_candidates (dirs [i], lib_name, flags, error_msg);
		// All three strings were built up front, so all are freed even if the search stopped
		// early.
		for (char *d : dirs)
			orvaeg_g_free (d);
		orvaeg_g_free (parent);
		orvaeg_g_free (dir);
		orvaeg_g_free (resolved);
		orvaeg_g_free (exe);
	}
	// Also the only attempt when the link to the executable could not be read.
	if (!runtime_lib)
		runtime_lib = open_candidates (NULL, lib_name, flags, error_msg);
	return runtime_lib;
}
