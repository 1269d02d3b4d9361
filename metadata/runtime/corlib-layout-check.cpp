/* The layout self-check. The runtime start calls it in debug builds: a record that disagrees with
 * the class library would otherwise show up as memory corruption far from its cause. */
#include "metadata/runtime/corlib-layout-check.h"

#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"

const OrvaCorlibLayoutRow orva_corlib_layout_rows [] = {
#include "corlib-layouts.inc"
};
const int orva_corlib_layout_row_count = (int) G_N_ELEMENTS (orva_corlib_layout_rows);

/* The object header that the class loader counts in a value type's field offsets. */
static const int value_header = (int) sizeof (OrvaObject);

/* The class of the row, looked up once for a run of rows of the same class. The field layout is
 * all the check reads: a full initialisation would also build the vtables and interface tables of
 * classes a program may never use, at every start. */
static OrvaClass *
row_class (OrvaImage *image, const OrvaCorlibLayoutRow *row, const OrvaCorlibLayoutRow *prev,
        OrvaClass *prev_class)
{
	if (prev && strcmp (prev->name_space, row->name_space) == 0 && strcmp (prev->name, row->name) == 0)
		return prev_class;
	OrvaClass *klass = orva_class_from_name (image, row->name_space, row->name);
	if (klass)
		orva_class_setup_fields_locking (klass);
	return klass;
}

static int
actual_layout (OrvaClass *klass, const OrvaCorlibLayoutRow *row)
{
	if (!klass || klass->exception_type || !klass->size_inited)
		return -1;
	if (!row->field) {
		gint32 size = orva_class_value_size (klass, NULL);
		return klass->valuetype ? size : size + value_header;
	}
	OrvaClassField *field = orva_class_get_field_from_name (klass, row->field);
	if (!field)
		return -1;
	return klass->valuetype ? field->offset - value_header : field->offset;
}

extern "C" int
orva_corlib_check_layout_rows (OrvaImage *image, const OrvaCorlibLayoutRow *rows, int count,
        OrvaCorlibLayoutMismatch **mismatches)
{
	OrvaCorlibLayoutMismatch *found = NULL;
	int n = 0;
	OrvaClass *klass = NULL;
	for (int i = 0; i < count; i++) {
		if (image)
			klass = row_class (image, &rows [i], i ? &rows [i - 1] : NULL, klass);
		int actual = image ? actual_layout (klass, &rows [i]) : -1;
		if (actual == rows [i].offset)
			continue;
		found = (OrvaCorlibLayoutMismatch *) orvaeg_realloc (found, (n + 1) * sizeof (*found));
		found [n].name_space = rows [i].name_space;
		found [n].name = rows [i].name;
		found [n].field = rows [i].field;
		found [n].expected = rows [i].offset;
		found [n].actual = actual;
		n++;
	}
	*mismatches = found;
	return n;
}

extern "C" int
orva_corlib_check_layouts (OrvaCorlibLayoutMismatch **mismatches)
{
	return orva_corlib_check_layout_rows (orva_get_corlib (), orva_corlib_layout_rows,
	        orva_corlib_layout_row_count, mismatches);
}

extern "C" char *
orva_corlib_layout_mismatches_text (const OrvaCorlibLayoutMismatch *mismatches, int count)
{
	OrvaegString *text = orvaeg_g_string_new ("");
	for (int i = 0; i < count; i++) {
		const OrvaCorlibLayoutMismatch *m = &mismatches [i];
		orvaeg_g_string_append_printf (text, "%s%s%s%s%s: expected %s %d, ", m->name_space,
		        *m->name_space ? "." : "", m->name, m->field ? "." : "",
		        m->field ? m->field : "", m->field ? "offset" : "size",
		        m->expected);
		if (m->actual < 0)
			orvaeg_g_string_append (text, "missing\n");
		else
			orvaeg_g_string_append_printf (text, "found %d\n", m->actual);
	}
	return orvaeg_g_string_free (text, FALSE);
}
