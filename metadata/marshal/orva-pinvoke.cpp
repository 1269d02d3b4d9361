/* DLL maps and P/Invoke resolution: map the declared library and entry point, load the library
 * under its candidate names (cached per image and per path), probe the entry point under its
 * character-set variants, and remember the address in the method. */
#include "orva-pinvoke.h"
#include "metadata/loader/dll-map.h"

#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "metadata/types/class-internals.h"
#include "metadata/reflection/reflection-internals.h"
#include "utils/orva-dl.h"
#include "utils/orva-logger.h"

// Turns a P/Invoke method into a callable native address. orva_lookup_pinvoke_call drives the
// rest: on a miss in the image's scope table it calls load_library, which feeds each name from
// library_candidate through try_load to cached_module_load, and the resulting handle then goes to
// probe_symbol. Handles are shared by all images through global_module_map, keyed by the exact
// path tried, while the per-image tables are keyed by the mapped library name. The loader lock
// guards these tables and internal_module, but is released between the steps of a lookup.
static OrvaegHashTable *global_module_map;
// The handle behind the "__Internal" library name, opened at most once successfully and then
// shared by every image.
static OrvaDl *internal_module;

// The lock is held across the open, so two threads asking for one path cannot both open it. Only
// successes are stored: a failed path is tried again on the next call. On failure the caller owns
// the text in err; a cached hit leaves it NULL.
static OrvaDl *
cached_module_load (const char *name, int flags, char **err)
{
	OrvaDl *res;

	*err = NULL;
	orva_loader_lock ();
	if (!global_module_map)
		global_module_map = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	res = (OrvaDl *) orvaeg_g_hash_table_lookup (global_module_map, name);
	if (!res) {
		res = orva_dl_open (name, flags, err);
		if (res)
			orvaeg_g_hash_table_insert (global_module_map, orvaeg_strdup (name), res);
	}
	orva_loader_unlock ();
	return res;
}

// The @ prefixes are tokens that the macOS dynamic loader expands itself, so such names must not
// be joined to the image's directory.
static gboolean
is_absolute_library_name (const char *name)
{
	return orvaeg_g_str_has_prefix (name, "@executable_path/") || orvaeg_g_str_has_prefix (name, "@loader_path/") ||
	        orvaeg_g_str_has_prefix (name, "@rpath/") || orvaeg_g_path_is_absolute (name);
}

/* Candidate i (0-3) of the library file names tried for the mapped name, or NULL (heap string). */
static char *
library_candidate (const char *name, int i, gboolean is_absolute)
{
	size_t len = strlen (name);
	switch (i) {
	case 0:
		return orvaeg_strdup (name);
	case 1:
		// The length test keeps a name that is just ".dll" from becoming an empty string.
		// "foo.dll" gives "foo".
		if (len > 4 && orvaeg_g_str_has_suffix (name, ".dll"))
			return orvaeg_g_strndup (name, len - 4);
		return NULL;
	case 2:
		// The prefix belongs on the file name, not on the whole path: "/opt/x/foo.dll" becomes
		// "/opt/x/libfoo.dll". A base that already starts with "lib" gives no candidate, as it
		// would repeat candidate 0.
		if (is_absolute) {
			char *dir = orvaeg_g_path_get_dirname (name);
			char *base = orvaeg_g_path_get_basename (name);
			char *res = NULL;
			if (strncmp (base, "lib", 3) != 0)
				res = orvaeg_g_strdup_printf ("%s/lib%s", dir, base);
			orvaeg_g_free (dir);
			orvaeg_g_free (base);
			return res;
		}
		if (strncmp (name, "lib", 3) != 0)
			return orvaeg_g_strdup_printf ("lib%s", name);
		return NULL;
	case 3:
		if (!orvaeg_ascii_strcasecmp (name, "user32.dll") || !orvaeg_ascii_strcasecmp (name, "kernel32.dll") ||
		        !orvaeg_ascii_strcasecmp (name, "user32") || !orvaeg_ascii_strcasecmp (name, "kernel"))
			return orvaeg_strdup ("libOrvaSupportW.so");
		return NULL;
	default:
		return NULL;
	}
}

// Both out strings are owned by the caller. found_name is set only on success; last_error keeps
// just the latest failure, the earlier text being freed when it is replaced.
static OrvaDl *
try_load (const char *path, char **found_name, char **last_error)
{
	char *err = NULL;
	OrvaDl *module = cached_module_load (path, ORVA_DL_LAZY, &err);
	if (module) {
		*found_name = orvaeg_strdup (path);
	} else {
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_DLLIMPORT, "DllImport error loading library '%s': '%s'.",
		        path, err ? err : "");
		orvaeg_g_free (*last_error);
		*last_error = err;
	}
	if (module)
		orvaeg_g_free (err);
	return module;
}

/* Loads the mapped library through its candidate names and directories. */
static OrvaDl *
load_library (OrvaImage *image, const char *new_scope, char **found_name, char **last_error)
{
	gboolean is_absolute = is_absolute_library_name (new_scope);
	OrvaDl *module = NULL;
	char *mdirname = NULL;

	// A dynamic image is not searched by directory, so mdirname stays NULL and relative names go
	// straight to the search without one.
	if (image && !orva_image_is_dynamic (image))
		mdirname = orvaeg_g_path_get_dirname (orva_image_get_filename (image));

	// For "foo.dll" the order is "foo.dll", "foo", "libfoo.dll"; the first that loads ends the
	// loop. A NULL candidate is skipped and does not end the search.
	for (int i = 0; i < 4 && !module; i++) {
		char *file_name = library_candidate (new_scope, i, is_absolute);
		if (!file_name)
			continue;
		if (is_absolute) {
			module = try_load (file_name, found_name, last_error);
		} else if (mdirname) {
			gint iter = 0;
			char *full_name;
			// iter carries the position between calls, so it must start at 0 for each new
			// directory and name; NULL ends the variants.
			while (!module && (full_name = orva_dl_build_path (mdirname, file_name, &iter))) {
				module = try_load (full_name, found_name, last_error);
				orvaeg_g_free (full_name);
			}
		}
		if (!module) {
			char *dir = NULL, *base;
			if (is_absolute) {
				dir = orvaeg_g_path_get_dirname (file_name);
				base = orvaeg_g_path_get_basename (file_name);
			} else {
				base = orvaeg_strdup (file_name);
			}
			gint iter = 0;
			char *full_name;
			while (!module && (full_name = orva_dl_build_path (dir, base, &iter))) {
				module = try_load (full_name, found_name, last_error);
				orvaeg_g_free (full_name);
			}
			// The last resort is the candidate exactly as written, which leaves the search to the
			// system loader.
			if (!module)
				module = try_load (file_name, found_name, last_error);
			orvaeg_g_free (dir);
			orvaeg_g_free (base);
		}
		orvaeg_g_free (file_name);
	}
	orvaeg_g_free (mdirname);
	return module;
}

// A miss is an ordinary outcome while variants are tried, so the error text is dropped and the
// address alone decides.
static gpointer
probe_symbol (OrvaDl *module, const char *name)
{
	gpointer addr = NULL;
	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_DLLIMPORT, "Probing '%s'.", name);
	char *err = orva_dl_symbol (module, name, &addr);
	orvaeg_g_free (err);
	if (addr)
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_DLLIMPORT, "Found as '%s'.", name);
	return addr;
}

// Returns NULL on failure. A caller that passes exc_class must pass exc_arg too, since the error
// paths test only the first. The argument string is borrowed, not allocated for the caller.
extern "C" gpointer
orva_lookup_pinvoke_call (OrvaMethod *method, const char **exc_class, const char **exc_arg)
{
	OrvaImage *image = orva_class_get_image (orva_method_get_class (method));
	const char *orig_scope = NULL, *import = NULL;
	const char *new_scope, *new_import;
	guint16 piflags = 0;
	OrvaDl *module = NULL;
	char *found_name = NULL, *last_error = NULL;
	gpointer addr;

	orvaeg_assert (orva_method_get_flags (method, NULL) & METHOD_ATTRIBUTE_PINVOKE_IMPL);

	if (exc_class)
		*exc_class = NULL;
	if (exc_arg)
		*exc_arg = NULL;

	// An address resolved earlier skips the metadata, the map and the locks.
	addr = orva_method_pinvoke_get_addr (method);
	if (addr)
		return addr;

	if (orva_image_is_dynamic (image)) {
		if (!orva_dynamic_method_get_pinvoke_names (image, method, &import, &orig_scope))
			return NULL;
	} else {
		/* Without its import row the method names no library or entry: every call fails. */
		guint32 idx = orva_method_pinvoke_get_implmap_idx (method);
		guint32 cols [ORVA_IMPLMAP_SIZE];
		// Zero doubles as "no row decoded": cols is filled only when idx is in range, and the
		// check below returns before anything else reads it.
		guint32 scope_token = 0;
		if (idx && (int) idx <= orva_image_get_table_rows (image, ORVA_TABLE_IMPLMAP)) {
			orva_metadata_decode_table_row (image, ORVA_TABLE_IMPLMAP, idx - 1, cols, ORVA_IMPLMAP_SIZE);
			scope_token = cols [ORVA_IMPLMAP_SCOPE];
		}
		if (!scope_token || (int) scope_token > orva_image_get_table_rows (image, ORVA_TABLE_MODULEREF)) {
			if (exc_class) {
				*exc_class = "MissingMethodException";
				*exc_arg = "The P/Invoke method has no valid import entry";
			}
			return NULL;
		}
		piflags = (guint16) cols [ORVA_IMPLMAP_FLAGS];
		orva_method_pinvoke_set_piflags (method, piflags);
		import = orva_metadata_string_heap (image, cols [ORVA_IMPLMAP_NAME]);
		// Row numbers in metadata start at 1 and the decoder counts from 0, so scope 3 is read as
		// row 2.
		guint32 scope_name = orva_metadata_decode_table_row_col (image, ORVA_TABLE_MODULEREF, scope_token - 1,
		        ORVA_MODULEREF_NAME);
		orig_scope = orva_metadata_string_heap (image, scope_name);
	}

	// Starts as the declared entry, so a lookup that does not touch it keeps that name.
	new_import = import;
	orva_dllmap_lookup (image, orig_scope, import, &new_scope, &new_import);
	if (!new_scope)
		new_scope = orig_scope;

	orva_loader_lock ();
	OrvaegHashTable **scopes = orva_image_get_pinvoke_scopes (image);
	OrvaegHashTable **scope_files = orva_image_get_pinvoke_scope_filenames (image);
	// The two tables are created together, so testing one is enough. Handles get no destructor
	// here because global_module_map shares them.
	if (!*scopes) {
		*scopes = orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, orvaeg_g_free, NULL);
		*scope_files = orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, orvaeg_g_free,
		        orvaeg_g_free);
	}
	module = (OrvaDl *) orvaeg_g_hash_table_lookup (*scopes, new_scope);
	const char *cached_file = (const char *) orvaeg_g_hash_table_lookup (*scope_files, new_scope);
	if (cached_file)
		found_name = orvaeg_strdup (cached_file);
	orva_loader_unlock ();

	if (!module) {
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_DLLIMPORT, "DllImport attempting to load: '%s'.", new_scope);
		if (strcmp (new_scope, "__Internal") == 0) {
			orva_loader_lock ();
			if (!internal_module) {
				char *err = NULL;
				internal_module = orva_dl_open (NULL, ORVA_DL_LAZY, &err);
				orvaeg_g_free (err);
			}
			module = internal_module;
			orva_loader_unlock ();
			if (module) {
				orvaeg_g_free (found_name);
				found_name = orvaeg_strdup ("__Internal");
			}
		}
		// Also reached when opening "__Internal" failed; it is then searched for like any other
		// name.
		if (!module)
			module = load_library (image, new_scope, &found_name, &last_error);

		if (!module) {
			orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_DLLIMPORT, "DllImport unable to load library '%s'.",
			        last_error ? last_error : "");
			orvaeg_g_free (last_error);
			orvaeg_g_free (found_name);
			if (exc_class) {
				*exc_class = "DllNotFoundException";
				*exc_arg = new_scope;
			}
			return NULL;
		}
		orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_DLLIMPORT, "DllImport loaded library '%s'.", found_name);
		orva_loader_lock ();
		// Another thread may have stored this scope while the lock was free; the first entry is
		// kept, so both tables keep describing the same load.
		if (!orvaeg_g_hash_table_lookup (*scopes, new_scope)) {
			orvaeg_g_hash_table_insert (*scopes, orvaeg_strdup (new_scope), module);
			orvaeg_g_hash_table_insert (*scope_files, orvaeg_strdup (new_scope), orvaeg_strdup (found_name));
		}
		orva_loader_unlock ();
	}
	orvaeg_g_free (last_error);

	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_DLLIMPORT, "DllImport searching in: '%s' ('%s').", new_scope,
	        found_name ? found_name : "");
	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_DLLIMPORT, "Searching for '%s'.", new_import);
	orvaeg_g_free (found_name);

	// With this flag only the exact name counts, and no suffix is tried.
	if (piflags & PINVOKE_ATTRIBUTE_NO_MANGLE) {
		addr = probe_symbol (module, new_import);
	} else {
		char *suffixed;
		// Unicode tries "MessageBoxW" before "MessageBox"; every other character set tries
		// "MessageBox" before "MessageBoxA". A dynamic image leaves piflags at 0 and takes the
		// second order.
		if ((piflags & PINVOKE_ATTRIBUTE_CHAR_SET_MASK) == PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE) {
			suffixed = orvaeg_g_strconcat (new_import, "W", NULL);
			addr = probe_symbol (module, suffixed);
			if (!addr)
				addr = probe_symbol (module, new_import);
		} else {
			addr = probe_symbol (module, new_import);
			suffixed = orvaeg_g_strconcat (new_import, "A", NULL);
			if (!addr)
				addr = probe_symbol (module, suffixed);
		}
		orvaeg_g_free (suffixed);
	}

	if (!addr) {
		if (exc_class) {
			*exc_class = "EntryPointNotFoundException";
			*exc_arg = new_import;
		}
		return NULL;
	}
	// Only a found address is remembered, so a failed lookup runs again on the next call.
	orva_method_pinvoke_set_addr (method, addr);
	return addr;
}
