/*
 * table-lookups.cpp: binary searches over the sorted metadata tables, and the loading of
 * generic parameter lists and their constraints.
 */
#include "metadata/loader/table-lookups.h"

#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/verifier/verify-internals.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"

namespace {
// Finds metadata rows by key, by binary search where the key column is sorted, and builds class,
// method and generic-parameter arrays from them. A public lookup forms a key, often a row number
// with tag bits, and calls search, which passes a LocatorRec to bsearch; the comparison function
// leaves the zero-based row in result. bsearch may land anywhere among equal keys, so
// first_equal_row and end_equal_row widen a hit to the whole run. Many results are one-based with
// 0 for none, so check each function's base before combining them.
struct LocatorRec {
	guint32 key;
	int col_idx;
	const OrvaTableInfo *t;
	gint32 result;
};
} // namespace

// bsearch hands over the address of a row, not its number. With 14-byte rows, an element 42 bytes
// past the base is row 3.
static guint32
row_of (const LocatorRec *loc, const void *elem)
{
	return (guint32) (((const char *) elem - loc->t->base) / loc->t->row_size);
}

static int
table_locator (const void *a, const void *b)
{
	// bsearch passes its key object as the first argument, here the LocatorRec itself; the const
	// is cast away so that a hit can store its row.
	LocatorRec *loc = (LocatorRec *) a;
	guint32 row = row_of (loc, b);
	guint32 value = orva_metadata_decode_row_col (loc->t, row, loc->col_idx);
	if (loc->key < value)
		return -1;
	if (loc->key > value)
		return 1;
	loc->result = row;
	return 0;
}

/* Range comparison: the row whose list column starts a non-empty range holding the key. */
static int
typedef_locator (const void *a, const void *b)
{
	LocatorRec *loc = (LocatorRec *) a;
	guint32 row = row_of (loc, b);
	guint32 value = orva_metadata_decode_row_col (loc->t, row, loc->col_idx);
	if (loc->key < value)
		return -1;
	// A type without members starts its list where the next row does, so the search must move
	// right past it. With starts 1, 3, 3, 5, key 3 probed at row 1 goes right because the next
	// start is also 3, and row 2 then holds 3 and 4. The last row has no upper bound and accepts
	// every key from its start on.
	if (row + 1 < loc->t->rows) {
		guint32 next = orva_metadata_decode_row_col (loc->t, row + 1, loc->col_idx);
		if (loc->key >= next || value == next)
			return 1;
	}
	loc->result = row;
	return 0;
}

static gint32
search (const OrvaTableInfo *t, int col, guint32 key,
        int (*cmp) (const void *, const void *))
{
	// An absent or empty table counts as not found, so callers can pass the NULL from table
	// straight in.
	if (!t || !t->rows || !t->base)
		return -1;
	LocatorRec loc = { key, col, t, -1 };
	if (!bsearch (&loc, t->base, t->rows, t->row_size, cmp))
		return -1;
	return loc.result;
}

// Returns a zero-based row or -1. Among duplicates it may be any row of the run, not necessarily
// the first.
gint32
orva_metadata_table_search (OrvaImage *image, int table, int col, guint32 key)
{
	return search (orva_image_get_table_info (image, table), col, key, table_locator);
}

// The given row must already match. For keys 2, 5, 5, 5, 8 and a hit at row 2 this returns 1, and
// end_equal_row returns 4, so the run has 4 - 1 = 3 rows.
static guint32
first_equal_row (const OrvaTableInfo *t, int col, guint32 key, guint32 row)
{
	while (row > 0 && orva_metadata_decode_row_col (t, row - 1, col) == key)
		row--;
	return row;
}

// The result is one past the last match, and equals the row count when the run reaches the table's
// end.
static guint32
end_equal_row (const OrvaTableInfo *t, int col, guint32 key, guint32 row)
{
	while (row < t->rows && orva_metadata_decode_row_col (t, row, col) == key)
		row++;
	return row;
}

// Folds an empty table into NULL, so one test covers both cases.
static const OrvaTableInfo *
table (OrvaImage *image, int id)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, id);
	return t && t->rows ? t : NULL;
}

/* In "#-" metadata a row number is mapped back through its indirection table: the
 * indirection row that names it, when there is one. */
static guint32
search_ptr_table (OrvaImage *image, int ptr_table, guint32 key)
{
	if (!image->uncompressed_metadata)
		return key;
	const OrvaTableInfo *t = table (image, ptr_table);
	if (!t)
		return key;
	// The scan is linear because the indirection rows need not be in order of the rows they name.
	// If they hold 3, 1, 2, key 1 is found in the second row and becomes 2.
	for (guint32 i = 0; i < t->rows; i++)
		if (orva_metadata_decode_row_col (t, i, 0) == key)
			return i + 1;
	return key;
}

guint32
orva_metadata_typedef_from_field (OrvaImage *meta, guint32 index)
{
	const OrvaTableInfo *tdef = table (meta, ORVA_TABLE_TYPEDEF);
	if (!tdef)
		return 0;
	// The mask accepts a token or a bare row number. With field lists starting at 1, 4 and 6,
	// token 0x04000005 gives key 5, which lies in row 1 and is returned as 2.
	guint32 key = search_ptr_table (meta, ORVA_TABLE_FIELD_POINTER, index & 0xffffff);
	gint32 row = search (tdef, 4, key, typedef_locator);
	return row < 0 ? 0 : row + 1;
}

guint32
orva_metadata_typedef_from_method (OrvaImage *meta, guint32 index)
{
	const OrvaTableInfo *tdef = table (meta, ORVA_TABLE_TYPEDEF);
	if (!tdef)
		return 0;
	guint32 key = search_ptr_table (meta, ORVA_TABLE_METHOD_POINTER, index & 0xffffff);
	// Column 5 holds the start of the method list, as column 4 does for fields. The result is a
	// row number without the table byte.
	gint32 row = search (tdef, 5, key, typedef_locator);
	return row < 0 ? 0 : row + 1;
}

static guint32
token_from_typedef_or_ref (guint32 v)
{
	// The low two bits choose the table and the rest is the row: 0x0e has tag 2 and row 3 and
	// becomes 0x1b000003. Tag 3 has no table and gives 0, which the callers treat as a failure.
	static const guint32 tables [] = { 0x02000000, 0x01000000, 0x1b000000, 0 };
	return tables [v & 3] ? tables [v & 3] | (v >> 2) : 0;
}

// Resolves a type's interface rows into class pointers, all or nothing. No rows is a success with
// NULL and 0, while one class that cannot be resolved gives FALSE with the same empty outputs.
// With heap_alloc_result the caller must free the array; otherwise it is allocated from the image
// and must not be freed singly.
gboolean
orva_metadata_interfaces_from_typedef_full (OrvaImage *meta, guint32 index,
        OrvaClass ***interfaces, guint *count,
        gboolean heap_alloc_result,
        OrvaGenericContext *context)
{
	*interfaces = NULL;
	*count = 0;
	/* A TypeDef token or a bare row number: the rows hold the row number. */
	index &= 0xffffff;
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_INTERFACEIMPL);
	gint32 found = search (t, 0, index, table_locator);
	if (found < 0)
		return TRUE;
	guint32 start = first_equal_row (t, 0, index, found);
	guint32 end = end_equal_row (t, 0, index, found);
	guint32 n = end - start;
	guint size = sizeof (OrvaClass *) * n;
	OrvaClass **result = (OrvaClass **) (heap_alloc_result ? orvaeg_malloc0 (size) : orva_image_alloc0 (meta, size));
	for (guint32 i = 0; i < n; i++) {
		guint32 token = token_from_typedef_or_ref (orva_metadata_decode_row_col (t, start + i, 1));
		OrvaClass *iface = token ? orva_class_get_full (meta, token, context) : NULL;
		if (!iface) {
			if (heap_alloc_result)
				orvaeg_g_free (result);
			return FALSE;
		}
		result [i] = iface;
	}
	*interfaces = result;
	*count = n;
	return TRUE;
}

// Takes the loader lock around the class lookups and returns a heap array that the caller frees.
// NULL stands for both no interfaces and a failure.
OrvaClass **
orva_metadata_interfaces_from_typedef (OrvaImage *meta, guint32 index, guint *count)
{
	OrvaClass **interfaces = NULL;
	orva_loader_lock ();
	gboolean ok =
	        orva_metadata_interfaces_from_typedef_full (meta, index, &interfaces, count, TRUE, NULL);
	orva_loader_unlock ();
	return ok ? interfaces : NULL;
}

// Expects a bare row number, since the key is not masked here, and returns the enclosing type as a
// full token: an enclosing row 7 becomes 0x02000007.
guint32
orva_metadata_nested_in_typedef (OrvaImage *meta, guint32 index)
{
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_NESTEDCLASS);
	gint32 row = search (t, 0, index, table_locator);
	if (row < 0)
		return 0;
	return orva_metadata_decode_row_col (t, row, 1) | 0x02000000;
}

guint32
orva_metadata_nesting_typedef (OrvaImage *meta, guint32 index, guint32 start_index)
{
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_NESTEDCLASS);
	if (!t)
		return 0;
	// The table is sorted by the nested type, not by the enclosing one in column 1, so this must
	// scan. start_index is one-based and inclusive: to continue, pass the previous result plus 1.
	// The result numbers a row of this table, not a type.
	for (guint32 i = start_index ? start_index - 1 : 0; i < t->rows; i++)
		if (orva_metadata_decode_row_col (t, i, 1) == index)
			return i + 1;
	return 0;
}

guint32
orva_metadata_packing_from_typedef (OrvaImage *meta, guint32 index, guint32 *packing,
        guint32 *size)
{
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_CLASSLAYOUT);
	gint32 row = search (t, 2, index, table_locator);
	// Without a layout row the outputs stay untouched, so callers preset them or check for a zero
	// return.
	if (row < 0)
		return 0;
	if (packing)
		*packing = orva_metadata_decode_row_col (t, row, 0);
	if (size)
		*size = orva_metadata_decode_row_col (t, row, 1);
	return row + 1;
}

// The index is the already encoded parent value, not a token. The result is the one-based first
// row of the run, from which a caller can walk on while the parent stays the same.
guint32
orva_metadata_custom_attrs_from_index (OrvaImage *meta, guint32 index)
{
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_CUSTOMATTRIBUTE);
	gint32 row = search (t, 0, index, table_locator);
	if (row < 0)
		return 0;
	return first_equal_row (t, 0, index, row) + 1;
}

guint32
orva_metadata_declsec_from_index (OrvaImage *meta, guint32 index)
{
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_DECLSECURITY);
	gint32 row = search (t, 1, index, table_locator);
	// Unlike its neighbours this returns a zero-based row, where 0 is a valid answer, so -1 has to
	// mean none.
	if (row < 0)
		return (guint32) -1;
	return first_equal_row (t, 1, index, row);
}

static void
field_info (OrvaImage *meta, guint32 index, guint32 *offset, guint32 *rva,
        OrvaMarshalSpec **marshal_spec, gboolean alloc_from_image)
{
	// index is zero-based while the tables hold one-based field numbers, hence the 1 added before
	// the mapping.
	guint32 key = search_ptr_table (meta, ORVA_TABLE_FIELD_POINTER, index + 1);
	// A field at offset 0 is legal, so a missing layout row is reported as -1; for the rva below,
	// 0 means none.
	if (offset) {
		const OrvaTableInfo *t = table (meta, ORVA_TABLE_FIELDLAYOUT);
		gint32 row = search (t, 1, key, table_locator);
		*offset = row < 0 ? (guint32) -1 : orva_metadata_decode_row_col (t, row, 0);
	}
	if (rva) {
		const OrvaTableInfo *t = table (meta, ORVA_TABLE_FIELDRVA);
		gint32 row = search (t, 1, key, table_locator);
		*rva = row < 0 ? 0 : orva_metadata_decode_row_col (t, row, 0);
	}
	if (marshal_spec) {
		// *marshal_spec is written only when the field has marshal data, so a caller that tests it
		// must set it to NULL first. This lookup takes the unmapped zero-based index.
		const char *p = orva_metadata_get_marshal_info (meta, index, TRUE);
		if (p)
			*marshal_spec = orva_metadata_parse_marshal_spec_full (alloc_from_image ? meta : NULL,
			        meta, p);
	}
}

void
orva_metadata_field_info (OrvaImage *meta, guint32 index, guint32 *offset, guint32 *rva,
        OrvaMarshalSpec **marshal_spec)
{
	field_info (meta, index, offset, rva, marshal_spec, FALSE);
}

void
orva_metadata_field_info_with_mempool (OrvaImage *meta, guint32 index, guint32 *offset,
        guint32 *rva, OrvaMarshalSpec **marshal_spec)
{
	field_info (meta, index, offset, rva, marshal_spec, TRUE);
}

guint32
orva_metadata_get_constant_index (OrvaImage *meta, guint32 token, guint32 hint)
{
	guint32 code;
	switch (token >> 24) {
	case ORVA_TABLE_FIELD:
		code = 0;
		break;
	case ORVA_TABLE_PARAM:
		code = 1;
		break;
	case ORVA_TABLE_PROPERTY:
		code = 2;
		break;
	default:
		orvaeg_warning ("Not a valid token for the constant table: 0x%08x", token);
		return 0;
	}
	// The parent is coded with two tag bits below the row number: property row 5 becomes (5 << 2)
	// | 2 = 22.
	guint32 key = ((token & 0xffffff) << 2) | code;
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_CONSTANT);
	if (!t)
		return 0;
	// The hint is a one-based guess that is checked before use, so a wrong one costs a single
	// decode and the search still runs.
	if (hint > 0 && hint < t->rows && orva_metadata_decode_row_col (t, hint - 1, 2) == key)
		return hint;
	gint32 row = search (t, 2, key, table_locator);
	return row < 0 ? 0 : row + 1;
}

/* The member range of a map row: [list(r) - 1, list(r + 1) - 1), the last row ending at the
 * member table's end. Ranges are clamped to the member table; one that decreases is a bad
 * image and yields nothing. */
static guint32
members_from_map (OrvaImage *meta, int map_table, int member_table, guint32 index,
        guint *end_idx)
{
	*end_idx = 0;
	const OrvaTableInfo *t = table (meta, map_table);
	gint32 row = search (t, 0, index + 1, table_locator);
	if (row < 0)
		return 0;
	guint32 nmembers = orva_image_get_table_rows (meta, member_table);
	guint32 start = orva_metadata_decode_row_col (t, row, 1);
	guint32 end = (guint32) row + 1 < t->rows ? orva_metadata_decode_row_col (t, row + 1, 1) : nmembers + 1;
	// Clamping to 1..nmembers + 1 before the subtraction keeps a list value of 0 from wrapping
	// around. With 10 members, list values 4 and 12 become 3 and 10, so the range covers rows 3 to
	// 9.
	start = CLAMP (start, 1u, nmembers + 1) - 1;
	end = CLAMP (end, 1u, nmembers + 1) - 1;
	if (end < start) {
		orvaeg_warning ("Bad image: the member list of %s row %d decreases",
		        map_table == ORVA_TABLE_EVENTMAP ? "EventMap" : "PropertyMap", row + 1);
		return 0;
	}
	*end_idx = end;
	return start;
}

guint32
orva_metadata_events_from_typedef (OrvaImage *meta, guint32 index, guint *end_idx)
{
	return members_from_map (meta, ORVA_TABLE_EVENTMAP, ORVA_TABLE_EVENT, index, end_idx);
}

guint32
orva_metadata_properties_from_typedef (OrvaImage *meta, guint32 index, guint *end_idx)
{
	return members_from_map (meta, ORVA_TABLE_PROPERTYMAP, ORVA_TABLE_PROPERTY, index, end_idx);
}

static guint32
methods_from_semantics (OrvaImage *meta, int ptr_table, guint32 tag, guint32 index,
        guint *end_idx)
{
	*end_idx = 0;
	const OrvaTableInfo *t = table (meta, ORVA_TABLE_METHODSEMANTICS);
	if (!t)
		return 0;
	guint32 member = search_ptr_table (meta, ptr_table, index + 1);
	// One tag bit tells events (0) from properties (1): without indirection, the property at index
	// 2 is member 3 and gets key 7. The matching rows come back as a half-open range, empty when
	// nothing matches.
	guint32 key = (member << 1) | tag;
	gint32 row = search (t, 2, key, table_locator);
	if (row < 0)
		return 0;
	guint32 start = first_equal_row (t, 2, key, row);
	*end_idx = end_equal_row (t, 2, key, row);
	return start;
}

guint32
orva_metadata_methods_from_event (OrvaImage *meta, guint32 index, guint *end_idx)
{
	return methods_from_semantics (meta, ORVA_TABLE_EVENT_POINTER, 0, index, end_idx);
}

guint32
orva_metadata_methods_from_property (OrvaImage *meta, guint32 index, guint *end_idx)
{
	return methods_from_semantics (meta, ORVA_TABLE_PROPERTY_POINTER, 1, index, end_idx);
}

guint32
orva_metadata_implmap_from_method (OrvaImage *meta, guint32 method_idx)
{
	// method_idx is zero-based, and the low bit 1 marks a method: index 4 is searched as (5 << 1)
	// | 1 = 11.
	gint32 row = search (table (meta, ORVA_TABLE_IMPLMAP), 1, ((method_idx + 1) << 1) | 1,
	        table_locator);
	return row < 0 ? 0 : row + 1;
}

OrvaMethod *
method_from_method_def_or_ref (OrvaImage *m, guint32 tok, OrvaGenericContext *context)
{
	// The low bit picks the table: 0x0a becomes 0x06000005, a method definition, and 0x0b becomes
	// 0x0a000005, a member reference.
	guint32 idx = tok >> 1;
	guint32 token = (tok & 1) ? (0x0a000000 | idx) : (0x06000000 | idx);
	return orva_get_method_full (m, token, NULL, context);
}

// Collects a type's explicit overrides as pairs, the overridden declaration at even slots and its
// body at odd ones; num_overrides counts pairs, not slots. The caller frees the array, which it
// also receives when the result is FALSE, with NULL in slots that were not resolved.
gboolean
orva_class_get_overrides_full (OrvaImage *image, guint32 type_token,
        OrvaMethod ***overrides, gint32 *num_overrides,
        OrvaGenericContext *generic_context)
{
	*overrides = NULL;
	if (num_overrides)
		*num_overrides = 0;
	const OrvaTableInfo *t = table (image, ORVA_TABLE_METHODIMPL);
	guint32 key = type_token & 0xffffff;
	gint32 found = search (t, 0, key, table_locator);
	if (found < 0)
		return TRUE;
	guint32 start = first_equal_row (t, 0, key, found);
	guint32 end = end_equal_row (t, 0, key, found);
	guint32 n = end - start;
	OrvaMethod **result = (OrvaMethod **) orvaeg_malloc0 (sizeof (OrvaMethod *) * n * 2);
	gboolean ok = TRUE;
	for (guint32 i = 0; i < n; i++) {
		OrvaError error;
		// Each row is verified before its columns are decoded. A rejected row ends the loop and
		// its error details are dropped, so just the FALSE result reaches the caller.
		if (!orva_verifier_verify_methodimpl_row (image, start + i, &error)) {
			orva_error_cleanup (&error);
			ok = FALSE;
			break;
		}
		guint32 body = orva_metadata_decode_row_col (t, start + i, 1);
		guint32 decl = orva_metadata_decode_row_col (t, start + i, 2);
		// The table stores the body before the declaration, and the pair reverses that order.
		result [i * 2] = method_from_method_def_or_ref (image, decl, generic_context);
		result [i * 2 + 1] = method_from_method_def_or_ref (image, body, generic_context);
		// An unresolved method marks the result as failed but does not end the loop, so later
		// pairs are still filled in.
		if (!result [i * 2] || !result [i * 2 + 1])
			ok = FALSE;
	}
	*overrides = result;
	if (num_overrides)
		*num_overrides = n;
	return ok;
}

// The first three groups are stored little-endian, so their bytes print in reverse, while the last
// eight print in order. Bytes 00, 01, 02 up to 0F give 03020100-0504-0706-0809-0A0B0C0D0E0F. The
// caller frees the string.
char *
orva_guid_to_string (const guint8 *guid)
{
	return orvaeg_g_strdup_printf (
	        "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid [3], guid [2],
	        guid [1], guid [0], guid [5], guid [4], guid [7], guid [6], guid [8], guid [9], guid [10], guid [11],
	        guid [12], guid [13], guid [14], guid [15]);
}

/* ---------------------------------------------------------------------------------------
 * Generic parameters.
 * ------------------------------------------------------------------------------------- */

guint32
orva_metadata_get_generic_param_row (OrvaImage *image, guint32 token, guint32 *owner)
{
	orvaeg_assert (owner);
	const OrvaTableInfo *t = table (image, ORVA_TABLE_GENERICPARAM);
	if (!t)
		return 0;
	guint32 tag;
	if ((token >> 24) == ORVA_TABLE_TYPEDEF)
		tag = 0;
	else if ((token >> 24) == ORVA_TABLE_METHOD)
		tag = 1;
	else
		orvaeg_error ("wrong token %x to get_generic_param_row", token);
	*owner = ((token & 0xffffff) << 1) | tag;
	// *owner is set before the search because orva_metadata_load_generic_params needs the same key
	// to find the end of the run. Method token 0x06000003 gives (3 << 1) | 1 = 7.
	gint32 row = search (t, 2, *owner, table_locator);
	if (row < 0)
		return 0;
	return first_equal_row (t, 2, *owner, row) + 1;
}

// The result is a one-based row number, so any non-zero value means yes.
guint32
orva_metadata_has_generic_params (OrvaImage *image, guint32 token)
{
	guint32 owner;
	return orva_metadata_get_generic_param_row (image, token, &owner);
}

OrvaGenericContainer *
orva_metadata_load_generic_params (OrvaImage *image, guint32 token,
        OrvaGenericContainer *parent_container)
{
	guint32 owner;
	guint32 first = orva_metadata_get_generic_param_row (image, token, &owner);
	if (!first)
		return NULL;
	const OrvaTableInfo *t = table (image, ORVA_TABLE_GENERICPARAM);
	OrvaGenericContainer *container =
	        (OrvaGenericContainer *) orva_image_alloc0 (image, sizeof (OrvaGenericContainer));
	container->image = image;

	// first is one-based, so the run starts at first - 1. If first is 5 and the run ends before
	// row 7, n is 7 - 4 = 3.
	guint32 n = end_equal_row (t, 2, owner, first - 1) - (first - 1);
	OrvaGenericParam *params =
	        (OrvaGenericParam *) orva_image_alloc0 (image, sizeof (OrvaGenericParam) * n);
	for (guint32 i = 0; i < n; i++) {
		guint32 row = first - 1 + i;
		guint32 cols [4];
		orva_metadata_decode_row (t, row, cols, 4);
		// The name offset is checked before it becomes a pointer into the string heap. A bad one
		// abandons the load with NULL, the same answer as for a token without generic parameters.
		if (cols [3] >= image->heap_strings.size)
			return NULL;
		OrvaGenericParam *param = &params [i];
		param->owner = container;
		param->num = (guint16) cols [0];
		param->flags = (guint16) cols [1];
		param->name = orva_metadata_string_heap (image, cols [3]);
		param->token = 0x2a000000 | (row + 1);
		// A number that does not match its position is reported but kept; the array follows row
		// order either way.
		if (param->num != i)
			orvaeg_warning ("GenericParam table unsorted or hole in generic param sequence: token %d",
			        row + 1);
	}
	container->type_argc = n;
	container->type_params = params;
	container->parent = parent_container;
	container->is_method = (token >> 24) == ORVA_TABLE_METHOD;

	// Only a method can sit inside another generic container, so a type must be loaded with a NULL
	// parent.
	orvaeg_assert (container->parent == NULL || container->is_method);
	// A generic method in a generic type needs both instantiations: the type's comes from the
	// parent and the method's from its own container. The container is filled in before
	// orva_get_shared_generic_inst receives it.
	if (container->parent) {
		container->context.class_inst = container->parent->context.class_inst;
		container->context.method_inst = orva_get_shared_generic_inst (container);
	} else if (container->is_method) {
		container->context.method_inst = orva_get_shared_generic_inst (container);
	} else {
		container->context.class_inst = orva_get_shared_generic_inst (container);
	}
	return container;
}

gboolean
orva_metadata_load_generic_param_constraints_full (OrvaImage *image, guint32 token,
        OrvaGenericContainer *container)
{
	guint32 owner;
	guint32 first = orva_metadata_get_generic_param_row (image, token, &owner);
	// Nothing to constrain counts as success, so callers need not check first whether the token is
	// generic.
	if (!first || !container || !container->type_argc)
		return TRUE;
	const OrvaTableInfo *t = table (image, ORVA_TABLE_GENERICPARAMCONSTRAINT);
	for (guint32 i = 0; i < container->type_argc; i++) {
		OrvaGenericParam *param = &container->type_params [i];
		param->constraints = NULL;
		if (!t)
			continue;
		OrvaegSList *found = NULL;
		guint32 nfound = 0;
		gboolean matched = FALSE;
		for (guint32 row = 0; row < t->rows; row++) {
			// Constraint rows name their parameter by its one-based row, so parameter i is looked
			// up as first + i. Rows of one parameter lie together, which is why the first mismatch
			// after a match ends the scan.
			if (orva_metadata_decode_row_col (t, row, 0) != first + i) {
				if (matched)
					break;
				continue;
			}
			matched = TRUE;
			guint32 ctoken = token_from_typedef_or_ref (orva_metadata_decode_row_col (t, row, 1));
			// Resolving in the container's own context lets a constraint mention the parameters
			// themselves, as in T : IComparable<T>.
			OrvaClass *klass = ctoken ? orva_class_get_full (image, ctoken, &container->context) : NULL;
			if (!klass) {
				orvaeg_g_slist_free (found);
				// Parameters handled before the failure keep the constraints already stored for
				// them.
				return FALSE;
			}
			found = orvaeg_g_slist_append (found, klass);
			nfound++;
		}
		if (nfound) {
			// The extra slot stays zero and ends the array: two constraints take three slots. A
			// parameter without constraints keeps NULL instead of an empty array.
			OrvaClass **res =
			        (OrvaClass **) orva_image_alloc0 (image, sizeof (OrvaClass *) * (nfound + 1));
			guint32 k = 0;
			for (OrvaegSList *l = found; l; l = l->next)
				res [k++] = (OrvaClass *) l->data;
			param->constraints = res;
		}
		orvaeg_g_slist_free (found);
	}
	return TRUE;
}

gboolean
orva_metadata_load_generic_param_constraints (OrvaImage *image, guint32 token,
        OrvaGenericContainer *container)
{
	return orva_metadata_load_generic_param_constraints_full (image, token, container);
}
