/*
 * class-lookup.cpp: finding classes by name (with nested paths, forwarded types and other
 * modules), by TypeRef, TypeDef and TypeSpec tokens, and the token names used in messages.
 */
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/loader.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"
#include "metadata/verifier/verify-internals.h"
#include "utils/orva-logger.h"

// Resolves classes from names and from metadata tokens, and turns tokens into text for error
// messages. A name lookup may first ask an installed hook, then uses a per-image cache of
// namespace and name tables built on first use under the image lock, then tries the other modules.
// A token lookup dispatches on the table number in the token's top byte, and most TypeRefs end as
// a name lookup in the image their scope leads to. Name lookups answer NULL when nothing is found,
// while the token entry points also record a loader error on many failures. The enums give column
// positions, so their order has to match the metadata row layout.
enum { TYPEDEF_FLAGS,
	TYPEDEF_NAME,
	TYPEDEF_NAMESPACE,
	TYPEDEF_EXTENDS,
	TYPEDEF_FIELD_LIST,
	TYPEDEF_METHOD_LIST,
	TYPEDEF_SIZE };
enum {
	TYPEREF_SCOPE,
	TYPEREF_NAME,
	TYPEREF_NAMESPACE,
	TYPEREF_SIZE
};
enum { EXP_TYPE_FLAGS,
	EXP_TYPE_TYPEDEF,
	EXP_TYPE_NAME,
	EXP_TYPE_NAMESPACE,
	EXP_TYPE_IMPLEMENTATION,
	EXP_TYPE_SIZE };
enum {
	FILE_FLAGS,
	FILE_NAME,
	FILE_HASH_VALUE,
	FILE_SIZE
};

/* ResolutionScope and Implementation coded indexes. */
enum { RESOLUTION_SCOPE_MODULE,
	RESOLUTION_SCOPE_MODULEREF,
	RESOLUTION_SCOPE_ASSEMBLYREF,
	RESOLUTION_SCOPE_TYPEREF };
enum {
	IMPLEMENTATION_FILE,
	IMPLEMENTATION_ASSEMBLYREF,
	IMPLEMENTATION_EXP_TYPE
};

// Visibility values 0 and 1 belong to top-level types and 2 to 7 to nested ones. Each nested value
// has bit 2 or bit 4 set, so this mask separates them: 1 & 6 is 0, while 3 & 6 is 2 and 5 & 6 is
// 4.
#define TYPE_ATTRIBUTE_VISIBILITY_NESTED_MASK 6
#define FILE_CONTAINS_NO_METADATA 1
/* A nested path is cut from a copy of the name in a buffer of this size. */
#define NESTED_NAME_MAX 1024

// Stays NULL until a hook is installed. Until then every dynamic token lookup answers NULL.
static OrvaLookupDynamicToken lookup_dynamic;
// Optional shortcut for name lookup. Its return value says whether it has settled the question:
// nonzero with a NULL class means this image lacks the name, while zero sends the caller on to the
// name cache.
static OrvaGetClassFromName get_class_from_name;
static OrvaGetCachedClassInfo get_cached_class_info;

extern "C" {
void
orva_install_lookup_dynamic_token (OrvaLookupDynamicToken func)
{
	lookup_dynamic = func;
}
void
orva_install_get_class_from_name (OrvaGetClassFromName func)
{
	get_class_from_name = func;
}
void
orva_install_get_cached_class_info (OrvaGetCachedClassInfo func)
{
	get_cached_class_info = func;
}

gpointer
orva_lookup_dynamic_token_class (OrvaImage *image, guint32 token, gboolean valid_token,
        OrvaClass **handle_class, OrvaGenericContext *context)
{
	// Cleared before the hook is checked, so a caller reads NULL and not an unset variable when no
	// hook is installed.
	if (handle_class)
		*handle_class = NULL;
	if (!lookup_dynamic)
		return NULL;
	return lookup_dynamic (image, token, valid_token, handle_class, context);
}

gpointer
orva_lookup_dynamic_token (OrvaImage *image, guint32 token, OrvaGenericContext *context)
{
	// The callee gets a real place to store the handle class, which is then dropped because this
	// form returns only the object.
	OrvaClass *handle_class;
	return orva_lookup_dynamic_token_class (image, token, TRUE, &handle_class, context);
}
}

/* ---------------------------------------------------------------------------------------
 * The name cache.
 * ------------------------------------------------------------------------------------- */

static OrvaegHashTable *
name_table_for (OrvaegHashTable *cache, const char *nspace)
{
	OrvaegHashTable *t = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (cache, nspace);
	if (!t) {
		t = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		// The table keeps the key pointer and not a copy, so the namespace string has to live as
		// long as the cache. Strings from the image's string heap meet this; other callers must
		// see to it themselves.
		orvaeg_g_hash_table_insert (cache, (gpointer) nspace, t);
	}
	return t;
}

// Builds the whole cache in one go while holding the image lock; later calls return at once. Each
// namespace maps to an inner table from name to a number that is never 0, because 0 is what a
// failed lookup yields. A dynamic image gets an empty cache here, which
// orva_image_add_to_name_cache fills.
extern "C" void
orva_image_init_name_cache (OrvaImage *image)
{
	orva_image_lock (image);
	if (image->name_cache) {
		orva_image_unlock (image);
		return;
	}
	OrvaegHashTable *cache = orva_class_new_name_table ();
	if (!image->dynamic) {
		/* Namespaces by string-heap index, so each namespace string is hashed once. */
		OrvaegHashTable *by_index = orvaeg_g_hash_table_new (NULL, NULL);
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEDEF);
		for (guint32 i = 0; t && i < t->rows; i++) {
			guint32 cols [TYPEDEF_SIZE];
			orva_metadata_decode_row (t, (int) i, cols, TYPEDEF_SIZE);
			// Nested types are left out because they are reached through their outer class, and
			// their simple names could clash with top-level ones.
			if (cols [TYPEDEF_FLAGS] & TYPE_ATTRIBUTE_VISIBILITY_NESTED_MASK)
				continue;
			const char *name = orva_metadata_string_heap (image, cols [TYPEDEF_NAME]);
			const char *nspace = orva_metadata_string_heap (image, cols [TYPEDEF_NAMESPACE]);
			if (!name || !nspace)
				continue;
			// The index is shifted by one so that heap index 0, a valid namespace index, does not
			// become a NULL key. Namespace index 0 is stored under 1, index 40 under 41.
			OrvaegHashTable *inner = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (
			        by_index, GUINT_TO_POINTER (cols [TYPEDEF_NAMESPACE] + 1));
			if (!inner) {
				inner = name_table_for (cache, nspace);
				orvaeg_g_hash_table_insert (by_index, GUINT_TO_POINTER (cols [TYPEDEF_NAMESPACE] + 1), inner);
			}
			// Stores the one-based TypeDef row with a zero top byte: the first row gives 1. If two
			// rows share a namespace and name, the later one replaces the earlier.
			orvaeg_g_hash_table_insert (inner, (gpointer) name, GUINT_TO_POINTER (i + 1));
		}
		// Only the index map goes away. The inner tables it points to are still owned by the
		// cache, and the map was created without destroy functions that could free them.
		orvaeg_g_hash_table_destroy (by_index);

		// Exported rows are added after the typedefs, so an exported entry replaces a typedef of
		// the same namespace and name.
		t = orva_image_get_table_info (image, ORVA_TABLE_EXPORTEDTYPE);
		for (guint32 i = 0; t && i < t->rows; i++) {
			guint32 cols [EXP_TYPE_SIZE];
			orva_metadata_decode_row (t, (int) i, cols, EXP_TYPE_SIZE);
			/* The nested types of a forwarded type are found through their enclosing type. */
			if ((cols [EXP_TYPE_IMPLEMENTATION] & 3) == IMPLEMENTATION_EXP_TYPE)
				continue;
			const char *name = orva_metadata_string_heap (image, cols [EXP_TYPE_NAME]);
			const char *nspace = orva_metadata_string_heap (image, cols [EXP_TYPE_NAMESPACE]);
			if (!name || !nspace)
				continue;
			// The table number in the top byte marks the entry as an exported row, which
			// orva_class_from_name tests for. With ECMA-335's table number 0x27, the fifth row is
			// stored as 0x27000005.
			orvaeg_g_hash_table_insert (name_table_for (cache, nspace), (gpointer) name,
			        GUINT_TO_POINTER (((guint32) ORVA_TABLE_EXPORTEDTYPE << 24) | (i + 1)));
		}
	}
	// Published only once it is filled, so code that finds the pointer set never sees a half-built
	// cache.
	image->name_cache = cache;
	orva_image_unlock (image);
}

// Registers a type in the cache, chiefly for dynamic images whose tables are not scanned. The
// index is read back as a TypeDef row, so it must be nonzero and carry no table byte. Both strings
// are stored by pointer and must outlive the cache.
extern "C" void
orva_image_add_to_name_cache (OrvaImage *image, const char *nspace, const char *name,
        guint32 index)
{
	orva_image_lock (image);
	if (!image->name_cache) {
		// The initialiser takes the image lock itself, so the lock is given up around the call.
		// Another thread may build the cache in that gap, which is harmless because the
		// initialiser checks again under the lock.
		orva_image_unlock (image);
		orva_image_init_name_cache (image);
		orva_image_lock (image);
	}
	OrvaegHashTable *inner = name_table_for (image->name_cache, nspace);
	guint32 old = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (inner, name));
	// A name may be registered only once per namespace; a nonzero old value means it is already
	// taken.
	if (old)
		orvaeg_error ("overrwritting old token %x on image %s for type %s::%s", old, image->name, nspace, name);
	orvaeg_g_hash_table_insert (inner, (gpointer) name, GUINT_TO_POINTER (index));
	orva_image_unlock (image);
}

/* ---------------------------------------------------------------------------------------
 * Lookup by name.
 * ------------------------------------------------------------------------------------- */

static OrvaClass *
typedef_class (OrvaImage *image, guint32 token)
{
	// The error is discarded on purpose of the name-lookup contract: callers see only NULL. Token
	// lookup in orva_class_get_full creates the class itself so that it can pass the error on.
	OrvaError error;
	OrvaClass *klass = orva_class_create_from_typedef (image, token, &error);
	orva_error_cleanup (&error);
	return klass;
}

/* Walks the nested path ("Inner/Deeper") from an outer class. */
static OrvaClass *
return_nested_in (OrvaClass *klass, char *nested)
{
	if (!klass)
		return NULL;
	// Cuts the caller's buffer in place, so the path must be writable. "Inner/Deeper" becomes
	// "Inner" to match at this level and "Deeper" to hand to the recursive call.
	char *rest = strchr (nested, '/');
	if (rest)
		*rest++ = 0;
	gpointer iter = NULL;
	OrvaClass *found;
	while ((found = orva_class_get_nested_types (klass, &iter))) {
		// The first nested type with this name decides the result: if the rest of the path fails
		// inside it, no sibling is tried.
		if (strcmp (found->name, nested) == 0)
			return rest ? return_nested_in (found, rest) : found;
	}
	return NULL;
}

// Asks the image's other files for the type in File table order and returns the first hit. It
// calls orva_class_from_name, which in turn may search the files of the image it is given.
static OrvaClass *
search_modules (OrvaImage *image, const char *name_space, const char *name)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_FILE);
	for (guint32 i = 0; t && i < t->rows; i++) {
		if (orva_metadata_decode_row_col (t, (int) i, FILE_FLAGS) == FILE_CONTAINS_NO_METADATA)
			continue;
		// File rows are one-based for the loader, so loop index 0 loads file 1. A file that cannot
		// be loaded is passed over, and the image itself is skipped because asking it again would
		// recurse without end.
		OrvaImage *file = orva_image_load_file_for_image (image, (int) i + 1);
		if (!file || file == image)
			continue;
		OrvaClass *klass = orva_class_from_name (file, name_space, name);
		if (klass)
			return klass;
	}
	return NULL;
}

// Follows a forwarded type to the image that should define it and repeats the lookup there under
// the same namespace and name. The target may forward again, in which case its own lookup follows
// the next step.
static OrvaClass *
from_exported_type (OrvaImage *image, guint32 token, const char *name_space, const char *name)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_EXPORTEDTYPE);
	guint32 row = token & 0xffffff;
	if (!t || row < 1 || row > t->rows)
		return NULL;
	// Implementation is a coded index: the low two bits choose the table and the rest is a
	// one-based row. A value of 9 has tag 1, an assembly reference, and row 2, which is references
	// [1].
	guint32 impl = orva_metadata_decode_row_col (t, (int) row - 1, EXP_TYPE_IMPLEMENTATION);
	guint32 idx = impl >> 2;
	switch (impl & 3) {
	case IMPLEMENTATION_ASSEMBLYREF: {
		if (!idx)
			return NULL;
		orva_assembly_load_reference (image, (int) idx - 1);
		if (!image->references || (gint32) idx > image->nreferences)
			return NULL;
		// After the load attempt a slot can hold the REFERENCE_MISSING marker, which is not NULL
		// and must not be dereferenced.
		OrvaAssembly *assembly = image->references [idx - 1];
		if (!assembly || assembly == REFERENCE_MISSING)
			return NULL;
		return orva_class_from_name (assembly->image, name_space, name);
	}
	case IMPLEMENTATION_FILE: {
		OrvaImage *file = orva_image_load_file_for_image (image, (int) idx);
		return file && file != image ? orva_class_from_name (file, name_space, name) : NULL;
	}
	default:
		/* The name cache leaves nested exported rows out: nothing meets them here. */
		return NULL;
	}
}

// Finds a class by namespace and name, where the name may be a path such as "Outer/Inner/Deeper".
// Only "Outer" goes through the hook, cache and module searches; the remainder is walked from the
// class found. A NULL namespace counts as the empty one, and a NULL image or name yields NULL.
extern "C" OrvaClass *
orva_class_from_name (OrvaImage *image, const char *name_space, const char *name)
{
	char buf [NESTED_NAME_MAX];
	char *nested = NULL;
	if (!image || !name)
		return NULL;
	if (!name_space)
		name_space = "";
	// The path is split in a local copy because the caller's string is const. The limit leaves
	// room for the terminator: 1023 characters fit, 1024 are refused.
	if (strchr (name, '/')) {
		size_t len = strlen (name);
		if (len >= NESTED_NAME_MAX)
			return NULL;
		memcpy (buf, name, len + 1);
		nested = strchr (buf, '/');
		*nested++ = 0;
		name = buf;
	}

	OrvaClass *klass = NULL;
	// An image with exported rows bypasses the hook, so its forwarded names are answered by the
	// cache, which holds them.
	if (get_class_from_name && orva_image_get_table_rows (image, ORVA_TABLE_EXPORTEDTYPE) == 0) {
		if (get_class_from_name (image, name_space, name, &klass)) {
			if (!klass)
				klass = search_modules (image, name_space, name);
			return nested ? return_nested_in (klass, nested) : klass;
		}
	}

	// Must come before the lock is taken here, since the initialiser locks the image itself.
	orva_image_init_name_cache (image);
	orva_image_lock (image);
	guint32 token = 0;
	OrvaegHashTable *inner = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (image->name_cache, name_space);
	if (inner)
		token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (inner, name));
	// The token is a plain number copied out of the table, so the lock can be dropped before the
	// steps below create classes or load other images.
	orva_image_unlock (image);

	// The top byte tells the two kinds of entry apart: it is the ExportedType table number for a
	// forwarder and 0 for a typedef row.
	if (token && (token >> 24) == ORVA_TABLE_EXPORTEDTYPE) {
		klass = from_exported_type (image, token, name_space, name);
		return nested ? return_nested_in (klass, nested) : klass;
	}
	if (token) {
		// The cached row lacks its table byte, so it is added here: row 7 becomes token
		// 0x02000007.
		klass = typedef_class (image, ORVA_TOKEN_TYPE_DEF | token);
		return nested ? return_nested_in (klass, nested) : klass;
	}
	// The modules are searched with the outer name only, since the path was cut above. The nested
	// part is applied once, after all searches.
	if (image->dynamic) {
		for (guint32 i = 0; i < image->module_count && !klass; i++)
			if (image->modules [i] && image->modules [i] != image)
				klass = orva_class_from_name (image->modules [i], name_space, name);
	}
	if (!klass)
		klass = search_modules (image, name_space, name);
	return klass && nested ? return_nested_in (klass, nested) : klass;
}

// State passed through the two table callbacks. A nonzero found marks success; the walk itself
// cannot be stopped, so later entries are visited but ignored.
struct CaseSearch {
	const char *name_space, *name;
	guint32 found;
};

static void
case_search_names (gpointer key, gpointer value, gpointer user_data)
{
	CaseSearch *s = (CaseSearch *) user_data;
	if (!s->found && orvaeg_ascii_strcasecmp ((const char *) key, s->name) == 0)
		s->found = GPOINTER_TO_UINT (value);
}

// Here the value is the inner name table, while in case_search_names it is the stored row. Several
// namespaces may match when they differ only in case, and each is searched until a name is found.
static void
case_search_namespaces (gpointer key, gpointer value, gpointer user_data)
{
	CaseSearch *s = (CaseSearch *) user_data;
	if (!s->found && orvaeg_ascii_strcasecmp ((const char *) key, s->name_space) == 0)
		orvaeg_g_hash_table_foreach ((OrvaegHashTable *) value, case_search_names, s);
}

// Case-insensitive lookup of top-level types, folding ASCII letters only. Unlike
// orva_class_from_name it does not split nested paths, follow forwarders or search other modules.
// A non-dynamic image yields the first match in row order.
extern "C" OrvaClass *
orva_class_from_name_case (OrvaImage *image, const char *name_space, const char *name)
{
	if (!image || !name)
		return NULL;
	if (!name_space)
		name_space = "";
	// Dynamic images are searched through the cache that registration fills. Matches come in hash
	// order, so which of two names differing only in case wins is not fixed. The class is created
	// after the lock is released.
	if (image->dynamic) {
		CaseSearch s = { name_space, name, 0 };
		orva_image_init_name_cache (image);
		orva_image_lock (image);
		orvaeg_g_hash_table_foreach (image->name_cache, case_search_namespaces, &s);
		orva_image_unlock (image);
		return s.found ? typedef_class (image, ORVA_TOKEN_TYPE_DEF | s.found) : NULL;
	}
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEDEF);
	for (guint32 i = 0; t && i < t->rows; i++) {
		guint32 cols [TYPEDEF_SIZE];
		orva_metadata_decode_row (t, (int) i, cols, TYPEDEF_SIZE);
		if (cols [TYPEDEF_FLAGS] & TYPE_ATTRIBUTE_VISIBILITY_NESTED_MASK)
			continue;
		const char *n = orva_metadata_string_heap (image, cols [TYPEDEF_NAME]);
		const char *ns = orva_metadata_string_heap (image, cols [TYPEDEF_NAMESPACE]);
		if (n && ns && orvaeg_ascii_strcasecmp (n, name) == 0 && orvaeg_ascii_strcasecmp (ns, name_space) == 0)
			return typedef_class (image, ORVA_TOKEN_TYPE_DEF | (i + 1));
	}
	return NULL;
}

/* ---------------------------------------------------------------------------------------
 * TypeRef resolution.
 * ------------------------------------------------------------------------------------- */

static char *
type_name_for_message (const char *nspace, const char *name)
{
	// The result is newly allocated in both cases and belongs to the caller. A NULL or empty
	// namespace leaves out the dot.
	return nspace && *nspace ? orvaeg_g_strdup_printf ("%s.%s", nspace, name) : orvaeg_strdup (name);
}

// Takes the first name available: the assembly's full name, the image's assembly name, the image
// name, then an empty string. The caller frees the result.
static char *
image_assembly_display_name (OrvaImage *image)
{
	if (image->assembly)
		return orva_stringify_assembly_name (&image->assembly->aname);
	return orvaeg_strdup (image->assembly_name ? image->assembly_name : image->name ? image->name :
	                                                                                  "");
}

/* depth counts the enclosing TypeRefs followed so far: a chain longer than the table is a
 * cycle. */
static OrvaClass *
from_typeref (OrvaImage *image, guint32 type_token, guint32 depth)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEREF);
	guint32 row = type_token & 0xffffff;
	if (!t || row < 1 || row > t->rows) {
		orva_trace_warning (ORVA_TRACE_TYPE, "Failed to resolve typeref from %s due to '%s'", image->name,
		        "Invalid typeref token");
		return NULL;
	}
	OrvaError verify_error;
	// The row is verified before any column is used. The verifier counts rows from 0 while tokens
	// count from 1.
	if (!orva_verifier_verify_typeref_row (image, row - 1, &verify_error)) {
		orva_trace_warning (ORVA_TRACE_TYPE, "Failed to resolve typeref from %s due to '%s'", image->name,
		        orva_error_get_message (&verify_error));
		orva_error_cleanup (&verify_error);
		return NULL;
	}
	guint32 cols [TYPEREF_SIZE];
	orva_metadata_decode_row (t, (int) row - 1, cols, TYPEREF_SIZE);
	const char *name = orva_metadata_string_heap (image, cols [TYPEREF_NAME]);
	const char *nspace = orva_metadata_string_heap (image, cols [TYPEREF_NAMESPACE]);
	if (!name || !nspace) {
		orva_trace_warning (ORVA_TRACE_TYPE, "Failed to resolve typeref from %s due to '%s'", image->name,
		        "Invalid name");
		return NULL;
	}
	// ResolutionScope keeps its tag in the low two bits and a one-based row above them: 14 has tag
	// 2, an assembly reference, and row 3.
	guint32 idx = cols [TYPEREF_SCOPE] >> 2;

	switch (cols [TYPEREF_SCOPE] & 3) {
	case RESOLUTION_SCOPE_MODULE:
		return orva_class_from_name (image, nspace, name);
	case RESOLUTION_SCOPE_MODULEREF: {
		OrvaImage *module = orva_image_load_module (image, (int) idx);
		// Once the module is loaded, a missing class just gives NULL here; only a module that
		// fails to load sets an error. orva_class_get_full reports the remaining case.
		if (module)
			return orva_class_from_name (module, nspace, name);
		char *hname = type_name_for_message (nspace, name);
		char *aname = image_assembly_display_name (image);
		// The two names are freed here after the call, whereas message strings given to
		// orva_loader_set_error_bad_image are left to it.
		orva_loader_set_error_type_load (hname, aname);
		orvaeg_g_free (hname);
		orvaeg_g_free (aname);
		return NULL;
	}
	case RESOLUTION_SCOPE_TYPEREF: {
		// Catches a row that names itself as its own scope; longer loops are caught by the depth
		// test that follows.
		if (idx == row) {
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf (
			        "Image %s with self-referencing typeref token %08x.", image->name, type_token));
			return NULL;
		}
		// With 3 rows, a chain without repeats uses depths 0, 1 and 2. A row at depth 3 that still
		// names an enclosing TypeRef must be part of a loop, and without this test the recursion
		// would not end.
		if (depth >= t->rows) {
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf (
			        "Image %s with self-referencing typeref token %08x.", image->name, type_token));
			return NULL;
		}
		OrvaClass *enclosing = from_typeref (image, ORVA_TOKEN_TYPE_REF | idx, depth + 1);
		if (!enclosing)
			return NULL;
		// If the enclosing class already has its nested list, the existing classes are matched by
		// name. Otherwise the metadata tables are read directly, which finds the nested type
		// without initialising the enclosing class.
		if (enclosing->nested_classes_inited && enclosing->ext) {
			for (OrvaegList *l = enclosing->ext->nested_classes; l; l = l->next) {
				OrvaClass *k = (OrvaClass *) l->data;
				if (strcmp (k->name, name) == 0)
					return k;
			}
		} else if (enclosing->type_token) {
			OrvaImage *eimage = enclosing->image;
			const OrvaTableInfo *nt = orva_image_get_table_info (eimage, ORVA_TABLE_NESTEDCLASS);
			const OrvaTableInfo *tt = orva_image_get_table_info (eimage, ORVA_TABLE_TYPEDEF);
			guint32 erow = enclosing->type_token & 0xffffff;
			// Each call returns the next one-based NestedClass row for this enclosing type, or 0
			// when there are no more. Starting again at i + 1 steps past the row just handled.
			for (guint32 i = orva_metadata_nesting_typedef (eimage, erow, 1); i;
			        i = orva_metadata_nesting_typedef (eimage, erow, i + 1)) {
				// Column 0 holds the nested type's TypeDef row. It is range-checked because the
				// next step decodes that row.
				guint32 nested = orva_metadata_decode_row_col (nt, (int) i - 1, 0);
				if (nested < 1 || nested > tt->rows)
					continue;
				const char *nname = orva_metadata_string_heap (
				        eimage, orva_metadata_decode_row_col (tt, (int) nested - 1, TYPEDEF_NAME));
				if (nname && strcmp (nname, name) == 0) {
					OrvaError error;
					OrvaClass *k = orva_class_create_from_typedef (eimage, ORVA_TOKEN_TYPE_DEF | nested, &error);
					if (!k)
						orva_loader_set_error_from_orva_error (&error);
					orva_error_cleanup (&error);
					return k;
				}
			}
		}
		// Reached when the enclosing type was found but no nested type of that name was, whatever
		// the message text suggests.
		orva_trace_warning (ORVA_TRACE_TYPE, "TypeRef ResolutionScope not yet handled (%d) for %s.%s in image %s",
		        (int) idx, nspace, name, image->name);
		return NULL;
	}
	case RESOLUTION_SCOPE_ASSEMBLYREF:
	default: {
		int rows = orva_image_get_table_rows (image, ORVA_TABLE_ASSEMBLYREF);
		// Row 0 means no reference. The check has to precede every use of idx - 1 as an index into
		// the references array.
		if (!idx || (int) idx > rows) {
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf (
			        "Image %s with invalid assemblyref token %08x.", image->name, idx));
			return NULL;
		}
		if (!image->references || !image->references [idx - 1])
			orva_assembly_load_reference (image, (int) idx - 1);
		// Loading must leave either an assembly or the REFERENCE_MISSING marker in the slot, so
		// NULL here is a broken loader contract and not bad input.
		orvaeg_assert (image->references [idx - 1]);
		if (image->references [idx - 1] == REFERENCE_MISSING) {
			// A missing reference has two causes: a file that was found but is a bad image, which
			// has its own stored message, and an assembly that could not be loaded, which is
			// reported by its full name.
			if (const char *bad = orva_assembly_reference_bad_image (image, (int) idx - 1)) {
				orva_loader_set_error_bad_image (orvaeg_strdup (bad));
				return NULL;
			}
			OrvaAssemblyName aname;
			memset (&aname, 0, sizeof (aname));
			orva_assembly_get_assemblyref (image, (int) idx - 1, &aname);
			char *hname = orva_stringify_assembly_name (&aname);
			orva_loader_set_error_assembly_load (hname, image->assembly ? image->assembly->ref_only : FALSE);
			orvaeg_g_free (hname);
			return NULL;
		}
		return orva_class_from_name (image->references [idx - 1]->image, nspace, name);
	}
	}
}

extern "C" OrvaClass *
orva_class_from_typeref (OrvaImage *image, guint32 type_token)
{
	return from_typeref (image, type_token, 0);
}

/* ---------------------------------------------------------------------------------------
 * Token lookup.
 * ------------------------------------------------------------------------------------- */

extern "C" OrvaType *
orva_type_retrieve_from_typespec (OrvaImage *image, guint32 type_spec,
        OrvaGenericContext *context, gboolean *did_inflate,
        OrvaError *error)
{
	orva_error_init (error);
	*did_inflate = FALSE;
	OrvaType *t = orva_type_create_from_typespec (image, type_spec);
	if (!t) {
		orva_error_set_type_load_name (error, NULL, NULL, "Could not resolve typespec token %08x", type_spec);
		return NULL;
	}
	// A context with neither class nor method arguments has nothing to substitute, so the type is
	// returned as it is.
	if (context && (context->class_inst || context->method_inst)) {
		OrvaType *inflated = inflate_generic_type (NULL, t, context, error);
		if (!orva_error_ok (error))
			return NULL;
		// A NULL result without an error means no new type was made, and the original is returned.
		// did_inflate carries ownership: TRUE means the caller must dispose of the type, FALSE
		// that it must not free it.
		if (inflated) {
			*did_inflate = TRUE;
			return inflated;
		}
	}
	return t;
}

static OrvaClass *
class_from_typespec (OrvaImage *image, guint32 type_spec, OrvaGenericContext *context,
        OrvaError *error)
{
	gboolean inflated;
	OrvaType *t = orva_type_retrieve_from_typespec (image, type_spec, context, &inflated, error);
	if (!t)
		return NULL;
	OrvaClass *klass = orva_class_from_orva_type (t);
	// An inflated type is a temporary owned here, so it is freed once the class lookup has read
	// it. A type that was not inflated must be left alone.
	if (inflated)
		orva_metadata_free_type (t);
	return klass;
}

extern "C" OrvaClass *
orva_class_get_full (OrvaImage *image, guint32 type_token, OrvaGenericContext *context)
{
	OrvaClass *klass = NULL;
	// Tokens of a dynamic image do not index metadata tables, so after the table check they go to
	// the installed hook. The context is passed along for it to apply.
	if (image->dynamic) {
		guint32 table = type_token >> 24;
		if (table != ORVA_TABLE_TYPEDEF && table != ORVA_TABLE_TYPEREF && table != ORVA_TABLE_TYPESPEC) {
			orva_loader_set_error_bad_image (orvaeg_strdup ("Bad type token."));
			return NULL;
		}
		OrvaClass *handle_class;
		return (OrvaClass *) orva_lookup_dynamic_token_class (image, type_token, TRUE, &handle_class, context);
	}
	switch (type_token >> 24) {
	case ORVA_TABLE_TYPEDEF: {
		OrvaError error;
		klass = orva_class_create_from_typedef (image, type_token, &error);
		if (!klass)
			orva_loader_set_error_from_orva_error (&error);
		orva_error_cleanup (&error);
		// Returns directly because the creation error has already been passed on. The TypeRef and
		// TypeSpec cases break instead, so that a NULL class gets a type-load error below.
		return klass;
	}
	case ORVA_TABLE_TYPEREF:
		klass = orva_class_from_typeref (image, type_token);
		break;
	case ORVA_TABLE_TYPESPEC: {
		OrvaError error;
		klass = class_from_typespec (image, type_token, context, &error);
		if (!klass && !orva_error_ok (&error))
			orva_loader_set_error_from_orva_error (&error);
		orva_error_cleanup (&error);
		break;
	}
	default:
		/* Metadata can hold any coded value here: report it instead of ending the process. */
		orva_trace_warning (ORVA_TRACE_TYPE, "unknown token type %x", type_token & 0xff000000);
		orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Invalid type token 0x%08x", type_token));
		return NULL;
	}
	// Names the type and assembly that failed. Both helpers read only names from metadata and do
	// not resolve the token again, so a failing token cannot lead back here.
	if (!klass) {
		char *name = orva_class_name_from_token (image, type_token);
		char *assembly = orva_assembly_name_from_token (image, type_token);
		orva_loader_set_error_type_load (name, assembly);
		orvaeg_g_free (name);
		orvaeg_g_free (assembly);
	}
	return klass;
}

extern "C" OrvaClass *
orva_class_get (OrvaImage *image, guint32 type_token)
{
	return orva_class_get_full (image, type_token, NULL);
}

// Returns the class's own byval_arg for all but TypeSpec tokens in non-dynamic images. TypeSpecs
// keep their type form, since reducing them to a class first could lose details held in the type.
extern "C" OrvaType *
orva_type_get_full (OrvaImage *image, guint32 type_token, OrvaGenericContext *context)
{
	if (image->dynamic) {
		OrvaClass *k = orva_class_get_full (image, type_token, context);
		return k ? &k->byval_arg : NULL;
	}
	if ((type_token >> 24) != ORVA_TABLE_TYPESPEC) {
		OrvaClass *k = orva_class_get_full (image, type_token, context);
		return k ? &k->byval_arg : NULL;
	}
	OrvaError error;
	gboolean inflated;
	OrvaType *type = orva_type_retrieve_from_typespec (image, type_token, context, &inflated, &error);
	if (!type) {
		char *name = orva_class_name_from_token (image, type_token);
		char *assembly = orva_assembly_name_from_token (image, type_token);
		orva_trace_warning (ORVA_TRACE_TYPE, "Error loading type %s from %s due to %s", name, assembly,
		        orva_error_get_message (&error));
		orva_loader_set_error_type_load (name, assembly);
		orvaeg_g_free (name);
		orvaeg_g_free (assembly);
		orva_error_cleanup (&error);
		return NULL;
	}
	// An inflated type is a private copy. When its class has a byval_arg of the same kind, that
	// longer-lived type is returned and the copy freed; otherwise the copy itself is returned.
	if (inflated) {
		OrvaClass *k = orva_class_from_orva_type (type);
		if (k && k->byval_arg.type == type->type) {
			orva_metadata_free_type (type);
			return &k->byval_arg;
		}
	}
	return type;
}

/* ---------------------------------------------------------------------------------------
 * Token names for messages.
 * ------------------------------------------------------------------------------------- */

/* A TypeRef row the verifier refuses is named by its token and the verifier's reason; NULL when it
 * passes (or verification is off). */
static char *
refused_typeref_name (OrvaImage *image, guint32 type_token)
{
	// Callers check the row before calling: the verifier wants it counted from 0, and row 0 would
	// wrap round to a huge number.
	OrvaError verify_error;
	if (orva_verifier_verify_typeref_row (image, (type_token & 0xffffff) - 1, &verify_error))
		return NULL;
	char *text = orvaeg_g_strdup_printf ("Invalid type token 0x%08x due to '%s'", type_token,
	        orva_error_get_message (&verify_error));
	orva_error_cleanup (&verify_error);
	return text;
}

// Always builds a newly allocated string, even for invalid tokens, so error paths can print and
// free the result without a check. No class is created or loaded for it.
extern "C" char *
orva_class_name_from_token (OrvaImage *image, guint32 type_token)
{
	if (image->dynamic)
		return orvaeg_g_strdup_printf ("DynamicType 0x%08x", type_token);
	guint32 row = type_token & 0xffffff;
	switch (type_token >> 24) {
	case ORVA_TABLE_TYPEDEF: {
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEDEF);
		if (!t || row < 1 || row > t->rows)
			return orvaeg_g_strdup_printf ("Invalid type token 0x%08x", type_token);
		guint32 cols [TYPEDEF_SIZE];
		orva_metadata_decode_row (t, (int) row - 1, cols, TYPEDEF_SIZE);
		const char *name = orva_metadata_string_heap (image, cols [TYPEDEF_NAME]);
		const char *nspace = orva_metadata_string_heap (image, cols [TYPEDEF_NAMESPACE]);
		return type_name_for_message (nspace, name ? name : "");
	}
	case ORVA_TABLE_TYPEREF: {
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEREF);
		if (!t || row < 1 || row > t->rows)
			return orvaeg_g_strdup_printf ("Invalid type token 0x%08x", type_token);
		if (char *refused = refused_typeref_name (image, type_token))
			return refused;
		guint32 cols [TYPEREF_SIZE];
		orva_metadata_decode_row (t, (int) row - 1, cols, TYPEREF_SIZE);
		const char *name = orva_metadata_string_heap (image, cols [TYPEREF_NAME]);
		const char *nspace = orva_metadata_string_heap (image, cols [TYPEREF_NAMESPACE]);
		if (!name || !nspace)
			return orvaeg_g_strdup_printf ("Invalid type token 0x%08x due to '%s'", type_token, "Invalid name");
		return type_name_for_message (nspace, name);
	}
	// A TypeSpec row holds only a signature and no name, so the token itself is shown.
	case ORVA_TABLE_TYPESPEC:
		return orvaeg_g_strdup_printf ("Typespec 0x%08x", type_token);
	default:
		return orvaeg_g_strdup_printf ("Invalid type token 0x%08x", type_token);
	}
}

// The counterpart of orva_class_name_from_token, with the same rule that the caller frees the
// result. It names the assembly a type is expected in, without loading that assembly.
extern "C" char *
orva_assembly_name_from_token (OrvaImage *image, guint32 type_token)
{
	if (image->dynamic)
		return orvaeg_g_strdup_printf ("DynamicAssembly %s", image->name);
	guint32 row = type_token & 0xffffff;
	switch (type_token >> 24) {
	// A TypeDef is defined in this very image, so the row is not looked at and the image's own
	// names are tried in turn.
	case ORVA_TABLE_TYPEDEF:
		if (image->assembly)
			return orva_stringify_assembly_name (&image->assembly->aname);
		if (image->assembly_name)
			return orvaeg_strdup (image->assembly_name);
		if (image->name)
			return orvaeg_strdup (image->name);
		return orvaeg_strdup ("[Could not resolve assembly name");
	case ORVA_TABLE_TYPEREF: {
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPEREF);
		if (!t || row < 1 || row > t->rows)
			return orvaeg_g_strdup_printf ("Invalid type token 0x%08x", type_token);
		if (char *refused = refused_typeref_name (image, type_token))
			return refused;
		guint32 scope = orva_metadata_decode_row_col (t, (int) row - 1, TYPEREF_SCOPE);
		guint32 idx = scope >> 2;
		if ((scope & 3) == RESOLUTION_SCOPE_ASSEMBLYREF && idx >= 1 &&
		        (int) idx <= orva_image_get_table_rows (image, ORVA_TABLE_ASSEMBLYREF)) {
			OrvaAssemblyName aname;
			memset (&aname, 0, sizeof (aname));
			orva_assembly_get_assemblyref (image, (int) idx - 1, &aname);
			return orva_stringify_assembly_name (&aname);
		}
		// Module, module reference and enclosing TypeRef scopes name no assembly directly, so the
		// text is empty; enclosing TypeRefs are not followed.
		return orvaeg_strdup ("");
	}
	case ORVA_TABLE_TYPESPEC:
		return orvaeg_strdup ("");
	default:
		return orvaeg_g_strdup_printf ("Invalid type token 0x%08x", type_token);
	}
}

extern "C" char *
orva_class_assembly_display_name (OrvaClass *klass)
{
	return image_assembly_display_name (klass->image);
}

/* ---------------------------------------------------------------------------------------
 * ldtoken.
 * ------------------------------------------------------------------------------------- */

extern "C" gpointer
orva_ldtoken (OrvaImage *image, guint32 token, OrvaClass **handle_class,
        OrvaGenericContext *context)
{
	if (image->dynamic) {
		// handle_class is optional for the caller, but the kind of object is needed below, so it
		// is always fetched into a local first.
		OrvaClass *tmp_handle_class;
		gpointer obj = orva_lookup_dynamic_token_class (image, token, TRUE, &tmp_handle_class, context);
		if (!obj)
			return NULL;
		orvaeg_assert (tmp_handle_class);
		if (handle_class)
			*handle_class = tmp_handle_class;
		// For a type handle the hook's object is a class, while callers expect an OrvaType as in
		// the static path, so the class's byval_arg is returned.
		if (tmp_handle_class == orva_defaults.typehandle_class)
			return &((OrvaClass *) obj)->byval_arg;
		return obj;
	}
	// The handle class tells the caller how to read the untyped result: as a type, a field or a
	// method. It is set before the token is resolved, so it may be filled in even when the result
	// is NULL.
	switch (token >> 24) {
	case ORVA_TABLE_TYPEDEF:
	case ORVA_TABLE_TYPEREF:
	case ORVA_TABLE_TYPESPEC: {
		if (handle_class)
			*handle_class = orva_defaults.typehandle_class;
		OrvaType *type = orva_type_get_full (image, token, context);
		if (!type)
			return NULL;
		// The class is initialised before its type is handed out; the same is done for the class
		// owning a field below.
		orva_class_init (orva_class_from_orva_type (type));
		return type;
	}
	case ORVA_TABLE_FIELD: {
		if (handle_class)
			*handle_class = orva_defaults.fieldhandle_class;
		// A field token does not name its class, so the owning TypeDef row is looked up first; 0
		// means no type owns the field.
		guint32 type = orva_metadata_typedef_from_field (image, token & 0xffffff);
		if (!type)
			return NULL;
		OrvaClass *klass = orva_class_get_full (image, ORVA_TOKEN_TYPE_DEF | type, context);
		if (!klass)
			return NULL;
		orva_class_init (klass);
		return orva_class_get_field (klass, token);
	}
	case ORVA_TABLE_MEMBERREF: {
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_MEMBERREF);
		guint32 row = token & 0xffffff;
		if (t && row >= 1 && row <= t->rows) {
			guint32 sig_idx = orva_metadata_decode_row_col (t, (int) row - 1, ORVA_MEMBERREF_SIGNATURE);
			guint32 size;
			const char *sig = orva_metadata_blob_heap_checked (image, sig_idx, &size);
			// A MemberRef can name a field or a method, and only its signature tells which. In
			// ECMA-335 a field signature begins with 0x06; anything else, including an unreadable
			// signature or bad row, goes on to the method lookup.
			if (sig && size >= 1 && *sig == 0x06) {
				if (handle_class)
					*handle_class = orva_defaults.fieldhandle_class;
				OrvaClass *klass;
				return orva_field_from_token (image, token, &klass, context);
			}
		}
		if (handle_class)
			*handle_class = orva_defaults.methodhandle_class;
		return orva_get_method_full (image, token, NULL, context);
	}
	case ORVA_TABLE_METHOD:
	case ORVA_TABLE_METHODSPEC:
		if (handle_class)
			*handle_class = orva_defaults.methodhandle_class;
		return orva_get_method_full (image, token, NULL, context);
	// An unknown table leaves handle_class untouched and sets no loader error, only a trace
	// warning.
	default:
		orva_trace_warning (ORVA_TRACE_TYPE, "Unknown token 0x%08x in ldtoken", token);
		return NULL;
	}
}
