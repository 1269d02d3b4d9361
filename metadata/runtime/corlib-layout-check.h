/* The start-up self-check of the records the runtime shares with the class library: every row of
 * corlib/LAYOUTS.md against the layout the class loader computes for the core library. */
#ifndef ORVA_METADATA_CORLIB_LAYOUT_CHECK_H
#define ORVA_METADATA_CORLIB_LAYOUT_CHECK_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;

/* One row of the generated table. A value type's offsets count from the start of the value. */
typedef struct {
	const char *name_space;
	const char *name; /* a nested class as "Outer/Inner" */
	const char *field; /* NULL: the row gives the instance size (a value type: the value size) */
	int offset;
} OrvaCorlibLayoutRow;

typedef struct {
	const char *name_space;
	const char *name;
	const char *field; /* NULL: the instance size */
	int expected;
	int actual; /* -1: the class or the field does not exist or does not load */
} OrvaCorlibLayoutMismatch;

/* The table generated from corlib/LAYOUTS.md. */
extern const OrvaCorlibLayoutRow orva_corlib_layout_rows [];
extern const int orva_corlib_layout_row_count;

/* Checks the generated table against the core library. Returns the number of mismatches and
 * stores them in *mismatches (free with orvaeg_g_free; NULL when there are none). */
int orva_corlib_check_layouts (OrvaCorlibLayoutMismatch **mismatches);
/* The same over any rows and image. */
int orva_corlib_check_layout_rows (OrvaImage *image, const OrvaCorlibLayoutRow *rows, int count,
        OrvaCorlibLayoutMismatch **mismatches);
/* One line per mismatch, "System.Exception.message: expected offset 16, found 20"; free with
 * orvaeg_g_free. */
char *orva_corlib_layout_mismatches_text (const OrvaCorlibLayoutMismatch *mismatches, int count);

ORVAEG_END_DECLS

#endif
