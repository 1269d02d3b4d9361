/* Column numbers and small helpers shared by the member loader's files. */
#ifndef ORVA_METADATA_MEMBER_INTERNAL_H
#define ORVA_METADATA_MEMBER_INTERNAL_H

#include "metadata/types/member-loader.h"
#include "metadata/types/member-services.h"
#include "metadata/types/class-services.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/method-records.h"
#include "metadata/types/debug-helpers.h"

enum {
	ORVA_MEMBERREF_PARENT_TYPEDEF = 0,
	ORVA_MEMBERREF_PARENT_TYPEREF = 1,
	ORVA_MEMBERREF_PARENT_MODULEREF = 2,
	ORVA_MEMBERREF_PARENT_METHODDEF = 3,
	ORVA_MEMBERREF_PARENT_TYPESPEC = 4,
	ORVA_MEMBERREF_PARENT_BITS = 3,
	ORVA_MEMBERREF_PARENT_MASK = 7,
};

#define ORVA_PARAM_ATTR_HAS_FIELD_MARSHAL 0x2000
#define ORVA_TYPE_ATTR_INTERFACE 0x20

static inline guint32
orva_token_table (guint32 token)
{
	return token >> 24;
}

/* Row `row` (1-based) of a table into cols; FALSE when the row does not exist. */
static inline gboolean
orva_member_decode_row (OrvaImage *image, int table, guint32 row, guint32 *cols, int ncols)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, table);
	if (!t || row < 1 || row > t->rows)
		return FALSE;
	orva_metadata_decode_row (t, (int) row - 1, cols, ncols);
	return TRUE;
}

static inline guint32
orva_member_decode_col (OrvaImage *image, int table, guint32 row, guint col)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, table);
	if (!t || row < 1 || row > t->rows)
		return 0;
	return orva_metadata_decode_row_col (t, (int) row - 1, col);
}

/* An instantiated heap copy of sig for context (sig itself without one), or NULL with error. */
OrvaMethodSignature *orva_member_inflate_signature (OrvaMethodSignature *sig, OrvaGenericContext *context,
                                                    OrvaError *error);

#endif
