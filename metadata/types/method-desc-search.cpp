/* Finding the first method of an image that a pattern selects. */
#include "metadata/types/member-internal.h"

#include <string.h>

/* The built-in type names a pattern may use for the core library's classes. */
static OrvaClass *
builtin_class (const char *name)
{
	// The table keeps offsets into OrvaDefaults, not class pointers, so it can be constant data
	// while the classes are read from orva_defaults at the time of the call.
	static const struct {
		const char *name;
		size_t offset;
	} names [] = {
		{ "void", offsetof (OrvaDefaults, void_class) },
		{ "char", offsetof (OrvaDefaults, char_class) },
		{ "bool", offsetof (OrvaDefaults, boolean_class) },
		{ "byte", offsetof (OrvaDefaults, byte_class) },
		{ "sbyte", offsetof (OrvaDefaults, sbyte_class) },
		{ "uint16", offsetof (OrvaDefaults, uint16_class) },
		{ "int16", offsetof (OrvaDefaults, int16_class) },
		{ "uint", offsetof (OrvaDefaults, uint32_class) },
		{ "int", offsetof (OrvaDefaults, int32_class) },
		{ "ulong", offsetof (OrvaDefaults, uint64_class) },
		{ "long", offsetof (OrvaDefaults, int64_class) },
		{ "uintptr", offsetof (OrvaDefaults, uint_class) },
		{ "intptr", offsetof (OrvaDefaults, int_class) },
		{ "single", offsetof (OrvaDefaults, single_class) },
		{ "double", offsetof (OrvaDefaults, double_class) },
		{ "string", offsetof (OrvaDefaults, string_class) },
		{ "object", offsetof (OrvaDefaults, object_class) },
	};
	for (const auto &n : names)
		if (strcmp (name, n.name) == 0)
			return *(OrvaClass **) ((char *) &orva_defaults + n.offset);
	return NULL;
}

extern "C" OrvaMethod *
orva_method_desc_search_in_image (OrvaMethodDesc *desc, OrvaImage *image)
{
	// The short names apply only to a pattern without a namespace searched in the core library. A
	// class name that is not in the table falls through to the row scan below.
	if (!desc->name_space && image == orva_defaults.corlib) {
		OrvaClass *klass = builtin_class (desc->klass);
		if (klass)
			return orva_method_desc_search_in_class (desc, klass);
	}
	// With both a namespace and a class the named class alone decides. If it is not found the
	// result is NULL, and the method table is not scanned.
	if (desc->name_space && desc->klass) {
		OrvaClass *klass = orva_class_from_name (image, desc->name_space, desc->klass);
		return klass ? orva_method_desc_search_in_class (desc, klass) : NULL;
	}

	const OrvaTableInfo *methods = orva_image_get_table_info (image, ORVA_TABLE_METHOD);
	guint32 rows = methods ? methods->rows : 0;
	// Metadata rows count from 1, so row 5 gives the token 0x06000005. Comparing the name in the
	// string heap first avoids creating a method record for rows that cannot match.
	for (guint32 row = 1; row <= rows; ++row) {
		guint32 name_idx = orva_member_decode_col (image, ORVA_TABLE_METHOD, row, ORVA_METHOD_NAME);
		const char *n = orva_metadata_string_heap (image, name_idx);
		if (!n || strcmp (n, desc->name) != 0)
			continue;
		OrvaMethod *method = orva_get_method (image, ((guint32) ORVA_TABLE_METHOD << 24) | row, NULL);
		// A row whose method fails to load is passed over, and the scan goes on to later rows with
		// the same name.
		if (method && orva_method_desc_full_match (desc, method))
			return method;
	}
	return NULL;
}
