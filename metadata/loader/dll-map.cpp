/* DLL maps: the library and entry-point renames of the configuration files, global and per
 * image, which the P/Invoke resolution applies before it loads a library. */
#include "metadata/loader/dll-map.h"

#include <string.h>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"

// Renames live in singly linked lists, one global and one per image, and the loader lock guards
// their heads. Insertion prepends, so the newest entry is met first. A lookup walks the image's
// list and turns to the global one when no library name was replaced.
static OrvaDllMap *global_dll_map;

extern "C" void
orva_dllmap_insert (OrvaImage *assembly, const char *dll, const char *func, const char *tdll, const char *tfunc)
{
	OrvaDllMap *entry;

	orva_loader_init ();
	if (!assembly) {
		entry = (OrvaDllMap *) orvaeg_malloc0 (sizeof (OrvaDllMap));
		entry->dll = orvaeg_strdup (dll);
		entry->target = orvaeg_strdup (tdll);
		entry->func = orvaeg_strdup (func);
		entry->target_func = orvaeg_strdup (tfunc);
		orva_loader_lock ();
		entry->next = global_dll_map;
		global_dll_map = entry;
		orva_loader_unlock ();
	} else {
		// The entry and its strings come from the image's pool, so they go away with the image and
		// must not be freed one by one.
		entry = (OrvaDllMap *) orva_image_alloc0 (assembly, sizeof (OrvaDllMap));
		entry->dll = dll ? orva_image_strdup (assembly, dll) : NULL;
		entry->target = tdll ? orva_image_strdup (assembly, tdll) : NULL;
		entry->func = func ? orva_image_strdup (assembly, func) : NULL;
		entry->target_func = tfunc ? orva_image_strdup (assembly, tfunc) : NULL;
		orva_loader_lock ();
		OrvaDllMap **head = orva_image_get_dll_map (assembly);
		entry->next = *head;
		*head = entry;
		orva_loader_unlock ();
	}
}

static gboolean
dllmap_entry_matches (const OrvaDllMap *entry, const char *dll)
{
	// An "i:" prefix makes the comparison ignore case: "i:Foo.dll" matches "foo.DLL", plain
	// "Foo.dll" does not.
	if (entry->dll [0] == 'i' && entry->dll [1] == ':')
		return orvaeg_ascii_strcasecmp (entry->dll + 2, dll) == 0;
	return strcmp (entry->dll, dll) == 0;
}

/* TRUE when an entry changed the library; *rfunc changes only when an entry names the function. */
static gboolean
orva_dllmap_lookup_list (OrvaDllMap *dll_map, const char *dll, const char *func, const char **rdll,
        const char **rfunc)
{
	gboolean found = FALSE;

	*rdll = dll;
	if (!dll_map || !dll)
		return FALSE;
	orva_loader_lock ();
	for (; dll_map; dll_map = dll_map->next) {
		if (!dll_map->dll || !dllmap_entry_matches (dll_map, dll))
			continue;
		if (!found && dll_map->target) {
			*rdll = dll_map->target;
			found = TRUE;
		}
		// The first target fixes the library, but the walk goes on for a function entry: with a to
		// x, then a/f to y/g, a lookup of a and f gives library x and entry point g.
		if (dll_map->func && func && strcmp (dll_map->func, func) == 0) {
			if (dll_map->target_func)
				*rfunc = dll_map->target_func;
			break;
		}
	}
	orva_loader_unlock ();
	return found;
}

extern "C" void
orva_dllmap_lookup (OrvaImage *assembly, const char *dll, const char *func, const char **rdll, const char **rfunc)
{
	gboolean changed = FALSE;
	OrvaDllMap *image_map = NULL;

	if (assembly) {
		orva_loader_lock ();
		image_map = *orva_image_get_dll_map (assembly);
		orva_loader_unlock ();
	}
	if (image_map)
		changed = orva_dllmap_lookup_list (image_map, dll, func, rdll, rfunc);
	// This pass sets *rdll to dll first, so *rdll is defined even when neither map matches.
	if (!changed)
		orva_dllmap_lookup_list (global_dll_map, dll, func, rdll, rfunc);
}
