/*
 * char-info.h: the character tables of Char (char-info.cpp).
 */
#ifndef ORVA_METADATA_CHAR_INFO_H
#define ORVA_METADATA_CHAR_INFO_H

#include "orvaeg/orvaeg.h"

extern "C" {
/* Hands out the character tables (layout at the top of char-tables.h). */
void ves_icall_System_Char_GetDataTablePointers (gint32 category_data_version, const guint8 **category,
        const guint16 **category_astral_index, const guint8 **numeric,
        const double **numeric_values, const gunichar2 **lower_low,
        const gunichar2 **lower_high, const gunichar2 **upper_low,
        const gunichar2 **upper_high);
}

#endif
