/*
 * normalization.h: the Unicode normalization tables of the class library (normalization.cpp).
 */
#ifndef ORVA_METADATA_NORMALIZATION_H
#define ORVA_METADATA_NORMALIZATION_H

#include "orvaeg/orvaeg.h"

extern "C" {
/* Stores the addresses of the six tables, in this order (layout at the top of normalization-tables.h). */
void load_normalization_resource (const guint8 **props, const guint16 **mapped_chars, const guint16 **char_map_index,
        const guint16 **helper_index, const guint32 **map_idx_to_composite,
        const guint8 **combining_class);
}

#endif
