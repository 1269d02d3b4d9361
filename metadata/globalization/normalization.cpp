/*
 * normalization.cpp: hands the Unicode normalization tables to the class library's normalization
 * code; their layout is described at the top of normalization-tables.h.
 */
#include "metadata/globalization/normalization.h"

#include "metadata/globalization/normalization-tables.h"

extern "C" {

void
load_normalization_resource (const guint8 **props, const guint16 **mapped_chars, const guint16 **char_map_index,
        const guint16 **helper_index, const guint32 **map_idx_to_composite,
        const guint8 **combining_class)
{
	*props = normalization_props;
	*mapped_chars = normalization_mapped_chars;
	*char_map_index = normalization_char_map_index;
	*helper_index = normalization_helper_index;
	*map_idx_to_composite = normalization_composites;
	*combining_class = normalization_combining_class;
}

} // extern "C"
