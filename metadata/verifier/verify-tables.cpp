/*
 * verify-tables.cpp: the table pass of the metadata verifier. It runs after the loader has laid
 * out the tables and checks every row the loader relies on (flags, heap indexes, table and coded
 * indexes, list columns, rows that flags promise in other tables, ordering, constant values and
 * type-name uniqueness), stopping at the first bad row.
 */
#include <string.h>

#include <vector>

#include "metadata/loader/metadata-internals.h"
#include "metadata/verifier/verify-internals.h"
#include "utils/orva-encodings.h"
#include "utils/orva-property-hash.h"

namespace {

/* Coded indexes: tag bits, then the tables in tag order (NO_TABLE for a tag that names none). */
const guint8 NO_TABLE = 255;

// Describes one coded index kind. The low `bits` bits of a value hold the tag and the rest hold a
// 1-based row. `count` is the number of entries in use in `tables`, so a tag that fits in the bits
// but reaches `count` is still invalid. The array is sized for the longest kind, which has 22
// tags.
struct CodedIndex {
	guint8 bits;
	guint8 count;
	guint8 tables [22];
};

// These values subscript `coded_index_desc`, so the two lists must keep the same order and length.
// A kind added or moved in one without the other makes every later kind decode against the wrong
// tables, with no compile error.
enum {
	TYPEDEF_OR_REF,
	HAS_CONSTANT,
	HAS_CUSTOM_ATTRIBUTE,
	HAS_FIELD_MARSHAL,
	HAS_DECL_SECURITY,
	MEMBERREF_PARENT,
	HAS_SEMANTICS,
	METHODDEF_OR_REF,
	MEMBER_FORWARDED,
	IMPLEMENTATION,
	CUSTOM_ATTRIBUTE_TYPE,
	RESOLUTION_SCOPE,
	TYPE_OR_METHODDEF,
};

/* HasCustomAttribute also names GenericParamConstraint (tag 20) and MethodSpec (tag 21): the C#
 * compiler puts attributes on constraints (nullable annotations). */
const CodedIndex coded_index_desc [] = {
	{ 2, 3, { 0x02, 0x01, 0x1B } },
	{ 2, 3, { 0x04, 0x08, 0x17 } },
	{ 5, 22, { 0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14, 0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26,
	                 0x27, 0x28, 0x2A, 0x2C, 0x2B } },
	{ 1, 2, { 0x04, 0x08 } },
	{ 2, 3, { 0x02, 0x06, 0x20 } },
	{ 3, 5, { 0x02, 0x01, 0x1A, 0x06, 0x1B } },
	{ 1, 2, { 0x14, 0x17 } },
	{ 1, 2, { 0x06, 0x0A } },
	{ 1, 2, { 0x04, 0x06 } },
	{ 2, 3, { 0x26, 0x23, 0x27 } },
	{ 3, 5, { NO_TABLE, NO_TABLE, 0x06, 0x0A, NO_TABLE } },
	{ 2, 4, { 0x00, 0x1A, 0x23, 0x01 } },
	{ 1, 2, { 0x02, 0x06 } },
};

// Reads the row count from the table header without decoding anything, so it can be used in bounds
// checks and loop conditions on an empty table too.
inline guint32
rows (OrvaMetaVerifyContext *ctx, int table)
{
	return ctx->image->tables [table].rows;
}

// With 2 tag bits the mask is 3. A TYPEDEF_OR_REF value of 0x0D therefore has tag 1, which selects
// table 0x01, and `coded_row` shifts the tag away to give row 3.
inline guint32
coded_tag (int kind, guint32 value)
{
	return value & ((1u << coded_index_desc [kind].bits) - 1);
}

inline guint32
coded_row (int kind, guint32 value)
{
	return value >> coded_index_desc [kind].bits;
}

// Folds both kinds of bad tag into NO_TABLE: a tag at or past `count`, and a tag whose entry is
// itself NO_TABLE. For CUSTOM_ATTRIBUTE_TYPE, tags 5 to 7 fail the first way and tags 0, 1 and 4
// the second.
inline int
coded_table (int kind, guint32 value)
{
	guint32 tag = coded_tag (kind, value);
	return tag < coded_index_desc [kind].count ? coded_index_desc [kind].tables [tag] : NO_TABLE;
}

/* Row 0 (the null reference) passes; callers that forbid it test is_null_coded_index after this. */
bool
is_valid_coded_index (OrvaMetaVerifyContext *ctx, int kind, guint32 value)
{
	// NO_TABLE has to be ruled out before `rows` is called, because 255 would otherwise be used as
	// a subscript into the image's table array. The `&&` on the next line keeps that order.
	int table = coded_table (kind, value);
	return table != NO_TABLE && coded_row (kind, value) <= rows (ctx, table);
}

// Tests the row part alone, so a value with a non-zero tag and row 0 is null as well. Comparing
// the raw value with 0 would miss those: 0x01 in a 2-bit kind is null but not zero.
inline bool
is_null_coded_index (int kind, guint32 value)
{
	return coded_row (kind, value) == 0;
}

// Table indexes are 1-based, so 0 is refused here, unlike in `is_valid_coded_index`. In an empty
// table no value passes.
inline bool
is_valid_table_index (OrvaMetaVerifyContext *ctx, int table, guint32 value)
{
	return value >= 1 && value <= rows (ctx, table);
}

/* One past the last row is accepted, as for the list columns. */
inline bool
is_loose_table_index (OrvaMetaVerifyContext *ctx, int table, guint32 value)
{
	return value >= 1 && value <= rows (ctx, table) + 1;
}

// Checks that a string starts inside the #Strings heap and is valid UTF-8 within the heap's
// bounds. Later code hands accepted indexes to `orva_metadata_string_heap` and uses the result as
// a C string, so this test has to come before any such use.
bool
is_valid_string_full (OrvaMetaVerifyContext *ctx, guint32 index, bool allow_empty)
{
	const OrvaStreamHeader &heap = ctx->image->heap_strings;
	// An index equal to the size is refused as well, so the length passed to the validator below
	// is at least 1 and the unsigned subtraction cannot wrap.
	if (index >= heap.size)
		return false;
	glong length = 0;
	if (!orva_utf8_validate_and_len_with_bounds (heap.data + index, heap.size - index, &length, NULL))
		return false;
	return allow_empty || length > 0;
}

inline bool
is_valid_string (OrvaMetaVerifyContext *ctx, guint32 index)
{
	return is_valid_string_full (ctx, index, true);
}

inline bool
is_valid_non_empty_string (OrvaMetaVerifyContext *ctx, guint32 index)
{
	return is_valid_string_full (ctx, index, false);
}

// `minimum` is compared with the content length, after the entry's bounds are resolved. Callers
// pass 1 where an empty blob is an error, as for signatures, and 0 where it is acceptable, as for
// a custom attribute value.
bool
is_valid_blob (OrvaMetaVerifyContext *ctx, guint32 index, guint32 minimum)
{
	const char *start, *end;
	if (!orva_verifier_blob_entry (ctx, index, &start, &end))
		return false;
	return (guint32) (end - start) >= minimum;
}

inline bool
is_valid_guid (OrvaMetaVerifyContext *ctx, guint32 index)
{
	guint32 size = ctx->image->heap_guid.size;
	return size >= 8 && index <= size - 8;
}

/* The search key of a row lookup: the value, and where the searched column lies in a row. */
struct RowLocator {
	// Filled by `search_sorted_table` and read by `token_locator`. For a coded column the key must
	// be the whole encoded value, tag included, since it is compared with the raw column contents.
	guint32 key;
	guint32 width;
	guint32 offset;
};

// Comparison callback for the binary search: `a` is the locator and `b` is the start of a table
// row. The argument order matters, because only `b` is moved forward by the column offset.
int
token_locator (const void *a, const void *b)
{
	const RowLocator *loc = (const RowLocator *) a;
	const guint8 *row = (const guint8 *) b + loc->offset;
	// The column is assembled byte by byte in little-endian order, which works at any alignment
	// and on any host byte order. The last byte is cast before its shift so that a value of 0x80
	// or more does not shift into the sign bit of an int.
	guint32 value = loc->width == 2 ? (guint32) (row [0] | (row [1] << 8))
	                                : (guint32) (row [0] | (row [1] << 8) | (row [2] << 16) | ((guint32) row [3] << 24));
	return (int) (loc->key - value);
}

/* The table's column widths: two bits per column holding the width less one. */
inline guint32
column_width (const OrvaTableInfo *t, int column)
{
	return ((t->size_bitfield >> (column * 2)) & 3) + 1;
}

/* The 0-based row of a sorted table whose column equals key, or -1. */
int
search_sorted_table (OrvaMetaVerifyContext *ctx, int table, int column, guint32 key)
{
	// The binary search needs the table to be ordered on the searched column. If several rows
	// share the key, whichever one the search lands on is returned, so callers use the result as
	// proof of existence or where one row per key is expected.
	const OrvaTableInfo *t = &ctx->image->tables [table];
	if (!t->rows)
		return -1;
	RowLocator loc;
	loc.key = key;
	loc.offset = 0;
	// The column's byte offset is the sum of the widths before it. For column 2 after two one-byte
	// columns the offset is 2. Widths differ between images, since index columns are 2 or 4 bytes
	// wide, so the offset cannot be a constant.
	for (int c = 0; c < column; c++)
		loc.offset += column_width (t, c);
	loc.width = column_width (t, column);
	const char *found = (const char *) orva_binary_search (&loc, t->base, t->rows, t->row_size, token_locator);
	// The search yields a pointer to the start of a row, so dividing its distance from the base by
	// the row size gives the 0-based row. Table indexes stored in metadata are 1-based, so add 1
	// before comparing the result with one.
	return found ? (int) ((found - t->base) / t->row_size) : -1;
}

/* Decodes a row into `cols`, which holds at least as many values as the table has columns. */
inline void
decode_row (OrvaMetaVerifyContext *ctx, int table, guint32 row, guint32 *cols)
{
	const OrvaTableInfo *t = &ctx->image->tables [table];
	// The top 8 bits of `size_bitfield` hold the column count and the lower 24 hold the widths at
	// two bits each, which leaves room for 12 columns. `row` is 0-based and is not range-checked
	// here, so callers must keep it below the table's row count.
	orva_metadata_decode_row (t, (int) row, cols, (int) (t->size_bitfield >> 24));
}

// Returns from the function that uses it, so it only fits functions returning void; the bool
// helpers add their error and return false by hand. The `do ... while (0)` wrapper makes the two
// statements act as one after an unbraced `if`.
#define ERROR_RETURN(ctx, ...) \
	do { \
		orva_verifier_add_error (ctx, __VA_ARGS__); \
		return; \
	} while (0)

// The row count is settled first because row 0 is then decoded without a loop. Zero rows would
// otherwise mean reading a row that does not exist.
void
verify_module_table (OrvaMetaVerifyContext *ctx)
{
	if (rows (ctx, 0x00) != 1)
		ERROR_RETURN (ctx, "Module table must have exactly one row, but have %d", rows (ctx, 0x00));
	guint32 c [5];
	decode_row (ctx, 0x00, 0, c);
	if (!is_valid_non_empty_string (ctx, c [1]))
		ERROR_RETURN (ctx, "Module has an invalid name, string index 0x%08x", c [1]);
	if (!is_valid_guid (ctx, c [2]))
		ERROR_RETURN (ctx, "Module has an invalid Mvid, guid index %x", c [2]);
	if (c [3])
		ERROR_RETURN (ctx, "Module has a non zero Enc field %x", c [3]);
	if (c [4])
		ERROR_RETURN (ctx, "Module has a non zero EncBase field %x", c [4]);
}

// Beyond the flags and names, this pass establishes facts that later passes depend on: the field
// and method list columns are at least 1, at most one past the last row, and never decrease.
// `first_non_global` uses those values without checking them again.
void
verify_typedef_table (OrvaMetaVerifyContext *ctx)
{
	guint32 n = rows (ctx, 0x02);
	if (!n)
		ERROR_RETURN (ctx, "Typedef table must have exactly at least one row");
	// Starting at 1 lets the first row pass the ordering test with the smallest legal list value.
	guint32 field_prev = 1, method_prev = 1;
	for (guint32 i = 0; i < n; i++) {
		guint32 c [6];
		decode_row (ctx, 0x02, i, c);
		guint32 flags = c [0];
		// The mask collects the bits that may not be set in any row. The combinations tested below
		// consist of bits that are legal alone but not together, so they need their own checks.
		if (flags & 0xFF28C240u)
			ERROR_RETURN (ctx, "Invalid typedef row %d invalid flags field 0x%08x", i, flags);
		if ((flags & 0x18) == 0x18)
			ERROR_RETURN (ctx, "Invalid typedef row %d invalid class layout 0x18", i);
		if ((flags & 0x30000) == 0x30000 || (flags & 0xC00000))
			ERROR_RETURN (ctx, "Invalid typedef row %d orva doesn't support custom string format", i);
		if ((flags & 0x20) && !(flags & 0x80))
			ERROR_RETURN (ctx, "Invalid typedef row %d for interface type must be abstract", i);
		if (!is_valid_non_empty_string (ctx, c [1]))
			ERROR_RETURN (ctx, "Invalid typedef row %d invalid name token %08x", i, c [1]);
		// A namespace index of 0 means no namespace. Any other index must lead to a non-empty
		// string, so an empty namespace cannot be written as a non-zero index.
		if (c [2] && !is_valid_non_empty_string (ctx, c [2]))
			ERROR_RETURN (ctx, "Invalid typedef row %d invalid namespace token %08x", i, c [2]);
		// A raw 0 means the type extends nothing and is accepted. A non-zero value whose row part
		// is 0, such as 0x01, is a tagged null and is refused by the second test.
		if (c [3]) {
			if (!is_valid_coded_index (ctx, TYPEDEF_OR_REF, c [3]))
				ERROR_RETURN (ctx, "Invalid typedef row %d extend field coded index 0x%08x", i, c [3]);
			if (is_null_coded_index (TYPEDEF_OR_REF, c [3]))
				ERROR_RETURN (ctx, "Invalid typedef row %d zero coded extend field coded index 0x%08x", i, c [3]);
		}
		// Visibility values 0 and 1 are the non-nested ones; 2 to 7 need a NestedClass row. `i` is
		// 0-based while that table stores 1-based TypeDef rows, hence `i + 1`. Row messages
		// throughout print the 0-based number.
		if ((flags & 0x7) > 1 && search_sorted_table (ctx, 0x29, 0, i + 1) < 0)
			ERROR_RETURN (ctx, "Invalid typedef row %d has nested visibility but no rows in the NestedClass table", i);

		if (c [4] == 0)
			ERROR_RETURN (ctx, "Invalid typedef row %d FieldList be be >= 1", i);
		// One past the last row is legal because a type with no fields at the end of the table has
		// nothing to point at. With 10 fields, 11 is accepted and 12 is not.
		if (c [4] > rows (ctx, 0x04) + 1)
			ERROR_RETURN (ctx, "Invalid typedef row %d FieldList rowid 0x%08x is out of range", i, c [4]);
		// Each type's fields run from its own list value up to the next type's, so a smaller value
		// would give the previous type a range of negative length. Equal values are fine and mean
		// the previous type has no fields.
		if (c [4] < field_prev)
			ERROR_RETURN (ctx, "Invalid typedef row %d FieldList rowid 0x%08x can't be smaller than of previous row 0x%08x",
			        i, c [4], field_prev);
		if (c [5] == 0)
			ERROR_RETURN (ctx, "Invalid typedef row %d MethodList be be >= 1", i);
		if (c [5] > rows (ctx, 0x06) + 1)
			ERROR_RETURN (ctx, "Invalid typedef row %d MethodList rowid 0x%08x is out of range", i, c [5]);
		if (c [5] < method_prev)
			ERROR_RETURN (ctx,
			        "Invalid typedef row %d MethodList rowid 0x%08x can't be smaller than of previous row 0x%08x", i, c [5],
			        method_prev);
		field_prev = c [4];
		method_prev = c [5];
	}
}

/* The first 1-based row of a list column owned by a type other than the module type: the value
 * of the second TypeDef row, or past every row when there is only the module type. */
guint32
first_non_global (OrvaMetaVerifyContext *ctx, int column, int table)
{
	// With only the module type, every row of the member table belongs to it. Returning the row
	// count plus one makes the callers' test `i + 1 < module_end` true for each row.
	if (rows (ctx, 0x02) < 2)
		return rows (ctx, table) + 1;
	guint32 c [6];
	// Row 1 is the second TypeDef. If its list value is 3, member rows 1 and 2 belong to the
	// module type. `column` is 4 for fields and 5 for methods and must match `table`.
	decode_row (ctx, 0x02, 1, c);
	return c [column];
}

// Several flags are promises that another table holds a row for this field. Each is checked by
// building the key that row would carry and searching for it, so a flag with no matching row fails
// here and not when the field is first used.
void
verify_field_table (OrvaMetaVerifyContext *ctx)
{
	guint32 n = rows (ctx, 0x04), module_end = first_non_global (ctx, 4, 0x04);
	for (guint32 i = 0; i < n; i++) {
		guint32 c [3];
		decode_row (ctx, 0x04, i, c);
		guint32 flags = c [0], access = flags & 0x7;
		if (flags & 0x4808)
			ERROR_RETURN (ctx, "Invalid field row %d invalid flags field 0x%08x", i, flags);
		if (access == 0x7)
			ERROR_RETURN (ctx, "Invalid field row %d invalid field visibility 0x7", i);
		if ((flags & 0x60) == 0x60)
			ERROR_RETURN (ctx, "Invalid field row %d cannot be InitOnly and Literal at the same time", i);
		if ((flags & 0x400) && !(flags & 0x200))
			ERROR_RETURN (ctx, "Invalid field row %d is RTSpecialName but not SpecialName", i);
		if ((flags & 0x40) && !(flags & 0x10))
			ERROR_RETURN (ctx, "Invalid field row %d is Literal but not Static", i);
		// The key is the field's HAS_FIELD_MARSHAL value: the 1-based row shifted past the tag
		// bit, with tag 0 for the Field table. For `i` = 4 that is 5 << 1, or 10. The `| 0` only
		// spells out the tag.
		if ((flags & 0x1000) && search_sorted_table (ctx, 0x0D, 0, ((i + 1) << 1) | 0) < 0)
			ERROR_RETURN (ctx,
			        "Invalid field row %d has FieldMarshal but there is no corresponding row in the FieldMarshal table",
			        i);
		// The lookup runs only when Default (0x8000) or Literal (0x40) is set, and its one result
		// serves both checks below. A Constant row for a field with neither flag is not reported
		// here. The key has two tag bits, so `i` = 4 searches for 20.
		bool has_constant = (flags & 0x8040) && search_sorted_table (ctx, 0x0B, 2, ((i + 1) << 2) | 0) >= 0;
		if ((flags & 0x8000) && !has_constant)
			ERROR_RETURN (ctx, "Invalid field row %d has Default but there is no corresponding row in the Constant table",
			        i);
		if ((flags & 0x40) && !has_constant)
			ERROR_RETURN (ctx,
			        "Invalid field row %d is Literal but there is no corresponding row in the Constant table", i);
		if ((flags & 0x100) && search_sorted_table (ctx, 0x1D, 1, i + 1) < 0)
			ERROR_RETURN (ctx,
			        "Invalid field row %d has FieldRVA but there is no corresponding row in the FieldRVA table", i);
		if (!is_valid_non_empty_string (ctx, c [1]))
			ERROR_RETURN (ctx, "Invalid field row %d invalid name token %08x", i, c [1]);
		if (c [2] && !is_valid_blob (ctx, c [2], 1))
			ERROR_RETURN (ctx, "Invalid field row %d invalid signature blob token 0x%x", i, c [2]);
		// Fields before `module_end` are owned by the module type and act as globals. They have no
		// instance to live in, so they must be static, and only visibilities 0, 1 and 6 are
		// allowed.
		if (i + 1 < module_end) {
			if (!(flags & 0x10))
				ERROR_RETURN (ctx, "Invalid field row %d is a global variable but is not static", i);
			if (access != 0 && access != 1 && access != 6)
				ERROR_RETURN (ctx, "Invalid field row %d is a global variable but have wrong visibility %x", i, access);
		}
	}
}

// Checks flag combinations, the method body's RVA, and agreement between the name and the
// special-name flags. It also leaves the ParamList column non-decreasing and in range, which
// `verify_param_table` relies on when it works out where each method's parameters start.
void
verify_method_table (OrvaMetaVerifyContext *ctx)
{
	guint32 n = rows (ctx, 0x06), module_end = first_non_global (ctx, 5, 0x06);
	guint32 param_prev = 1;
	for (guint32 i = 0; i < n; i++) {
		guint32 c [6];
		decode_row (ctx, 0x06, i, c);
		guint32 rva = c [0], impl = c [1], flags = c [2], access = flags & 0x7, code_type = impl & 0x3;
		if (impl & 0xEE00)
			ERROR_RETURN (ctx, "Invalid method row %d invalid implflags field 0x%08x", i, impl);
		if (access == 0x7)
			ERROR_RETURN (ctx, "Invalid method row %d invalid MemberAccessMask 0x7", i);
		if (!is_valid_non_empty_string (ctx, c [3]))
			ERROR_RETURN (ctx, "Invalid method row %d invalid name field 0x%08x", i, c [3]);
		// The name may be fetched and compared only because the check above showed that it lies
		// inside the heap. Moving this line up would let `strcmp` run on an unchecked index.
		const char *name = orva_metadata_string_heap (ctx->image, c [3]);
		bool is_ctor = !strcmp (name, ".ctor") || !strcmp (name, ".cctor");
		// Constructors cannot be generic. The key is the method's TYPE_OR_METHODDEF value with tag
		// 1 for the Method table, and column 2 of GenericParam is the owner. One matching row is
		// enough, so it does not matter which one the search returns.
		if (is_ctor && search_sorted_table (ctx, 0x2A, 2, ((i + 1) << 1) | 1) >= 0)
			ERROR_RETURN (ctx, "Invalid method row %d .ctor or .cctor has generic param", i);
		if ((flags & 0x10) && (flags & (0x20 | 0x40 | 0x100)))
			ERROR_RETURN (ctx, "Invalid method row %d is static and (final, virtual or new slot)", i);
		if (flags & 0x400) {
			if (flags & 0x2000)
				ERROR_RETURN (ctx, "Invalid method row %d is Abstract and PinvokeImpl", i);
			if (flags & 0x20)
				ERROR_RETURN (ctx, "Invalid method row %d is Abstract and Final", i);
			if (!(flags & 0x40))
				ERROR_RETURN (ctx, "Invalid method row %d is Abstract but not Virtual", i);
		}
		if ((flags & 0x1000) && !(flags & 0x800))
			ERROR_RETURN (ctx, "Invalid method row %d is RTSpecialName but not SpecialName", i);
		if (i + 1 < module_end) {
			if (!(flags & 0x10))
				ERROR_RETURN (ctx, "Invalid method row %d is a global method but not Static", i);
			if (flags & (0x400 | 0x40))
				ERROR_RETURN (ctx, "Invalid method row %d is a global method but is Abstract or Virtual", i);
			if (access == 2 || access == 4 || access == 5)
				ERROR_RETURN (ctx,
				        "Invalid method row %d is a global method but not CompilerControled, Public, Private or Assembly", i);
		}
		if ((flags & (0x20 | 0x100 | 0x200)) && !(flags & 0x40))
			ERROR_RETURN (ctx, "Invalid method row %d is (Final, NewSlot or Strict) but not Virtual", i);
		if (flags & 0x2000) {
			if (flags & 0x40)
				ERROR_RETURN (ctx, "Invalid method row %d is PinvokeImpl and Virtual", i);
			if (!(flags & 0x10))
				ERROR_RETURN (ctx, "Invalid method row %d is PinvokeImpl but not Static", i);
		}
		// A method with no RVA needs some other reason to have no body: Abstract, PinvokeImpl,
		// InternalCall (0x1000) or the Runtime code type (3). If none applies there is nothing to
		// run.
		if (!(flags & 0x400) && !(flags & 0x2000) && !rva && !(impl & 0x1000) && code_type != 3)
			ERROR_RETURN (ctx,
			        "Invalid method row %d is not Abstract and neither PinvokeImpl, Runtime, InternalCall or with RVA != 0",
			        i);
		// Stricter than the check above for visibility 0: only PinvokeImpl excuses a missing RVA.
		// An InternalCall method with visibility 0 and no RVA passes the previous test and fails
		// this one.
		if (access == 0 && !rva && !(flags & 0x2000))
			ERROR_RETURN (ctx, "Invalid method row %d is CompilerControlled but neither RVA != 0 or PinvokeImpl", i);
		// The reverse of the two checks above: a method that has a body may not also claim that
		// its code comes from elsewhere.
		if (rva) {
			if ((impl & 0x1000) || (flags & (0x400 | 0x2000)))
				ERROR_RETURN (ctx, "Invalid method row %d has RVA != 0 but is either Abstract, InternalCall or PinvokeImpl",
				        i);
			if (code_type == 2)
				ERROR_RETURN (ctx,
				        "Invalid method row %d has RVA != 0 but is CodeTypeMask is neither Native, CIL or Runtime", i);
		}
		// The key uses tag 1 of MEMBER_FORWARDED, the Method table. For `i` = 2 it is (3 << 1) |
		// 1, or 7, searched in column 1 of ImplMap.
		if ((flags & 0x2000) && search_sorted_table (ctx, 0x1C, 1, ((i + 1) << 1) | 1) < 0)
			ERROR_RETURN (ctx, "Invalid method row %d is PinvokeImpl but has no row in the ImplMap table", i);
		// Together with the next check this makes RTSpecialName and the two constructor names
		// imply each other, so later code can go by either one.
		if ((flags & 0x1000) && !is_ctor)
			ERROR_RETURN (ctx, "Invalid method row %d is RtSpecialName but not named .ctor or .cctor", i);
		if (is_ctor && !(flags & 0x1000))
			ERROR_RETURN (ctx, "Invalid method row %d is named .ctor or .cctor but is not RtSpecialName", i);
		if (c [4] && !is_valid_blob (ctx, c [4], 1))
			ERROR_RETURN (ctx, "Invalid method row %d invalid signature blob token 0x%x", i, c [4]);
		if (c [5] == 0)
			ERROR_RETURN (ctx, "Invalid method row %d ParamList be be >= 1", i);
		// The same list rule as in the TypeDef table: equal values mean the previous method has no
		// parameter rows, and one past the last row is accepted for methods at the end.
		if (c [5] < param_prev)
			ERROR_RETURN (ctx, "Invalid method row %d ParamList rowid 0x%08x can't be smaller than of previous row 0x%08x",
			        i, c [5], param_prev);
		if (c [5] > rows (ctx, 0x08) + 1)
			ERROR_RETURN (ctx, "Invalid method row %d ParamList rowid 0x%08x is out of range", i, c [5]);
		param_prev = c [5];
	}
}

// Sequence numbers must rise strictly within one method and start afresh at the next. The pass
// therefore first marks which Param rows begin a method, then walks the rows once. It must run
// after `verify_method_table`, because the subtraction below assumes ParamList never decreases.
void
verify_param_table (OrvaMetaVerifyContext *ctx)
{
	guint32 n = rows (ctx, 0x08), methods = rows (ctx, 0x06);
	if (!n)
		return;
	if (!methods)
		ERROR_RETURN (ctx, "Param table has rows while the method table has zero");

	/* The rows that start a method's params: the first row, then one row further for every step
	 * between consecutive ParamList values (the method pass made them non-decreasing). */
	std::vector<bool> group_start (n + 1, false);
	group_start [0] = true;
	guint32 first = orva_metadata_decode_row_col (&ctx->image->tables [0x06], 0, 5);
	for (guint32 m = 1; m < methods; m++) {
		guint32 list = orva_metadata_decode_row_col (&ctx->image->tables [0x06], m, 5);
		guint32 at = list - first;
		// Offsets at or past `n` come from trailing methods without parameters and mark nothing.
		// With four Param rows and ParamList values 1, 3, 3, 4, the offsets after the first method
		// are 2, 2 and 3, so rows 0, 2 and 3 are starts. The method without parameters shares its
		// mark with the next one.
		if (at < n)
			group_start [at] = true;
	}

	guint32 seq_prev = 0;
	for (guint32 i = 0; i < n; i++) {
		guint32 c [3];
		decode_row (ctx, 0x08, i, c);
		guint32 flags = c [0];
		if (flags & 0xCFEC)
			ERROR_RETURN (ctx, "Invalid param row %d bad Flags value 0x%08x", i, flags);
		// Tag 1 of HAS_CONSTANT is the Param table, so `i` = 4 searches for 21. Unlike for fields,
		// the lookup is made for every row, because the HasDefault flag and the Constant row are
		// required to agree in both directions.
		bool has_constant = search_sorted_table (ctx, 0x0B, 2, ((i + 1) << 2) | 1) >= 0;
		if (has_constant && !(flags & 0x1000))
			ERROR_RETURN (ctx, "Invalid param row %d HasDefault = 0 but has owned row in Contant table", i);
		if (!has_constant && (flags & 0x1000))
			ERROR_RETURN (ctx, "Invalid param row %d HasDefault = 1 but no owned row in Contant table", i);
		if ((flags & 0x2000) && search_sorted_table (ctx, 0x0D, 0, ((i + 1) << 1) | 1) < 0)
			ERROR_RETURN (ctx, "Invalid param row %d HasFieldMarshal = 1 but no owned row in FieldMarshal table", i);
		// Parameter names may be empty, so this uses the lenient string check, unlike the name
		// columns of types, fields and methods.
		if (!is_valid_string (ctx, c [2]))
			ERROR_RETURN (ctx, "Invalid param row %d Name = 1 bad token 0x%08x", i, c [2]);
		// The first row of a method is exempt and may carry any sequence number, including 0.
		// Inside a method an equal number fails as well as a smaller one, which rules out two rows
		// for the same parameter.
		if (!group_start [i] && c [1] <= seq_prev)
			ERROR_RETURN (ctx, "Invalid param row %d sequece = %d previus param has %d", i, c [1], seq_prev);
		seq_prev = c [1];
	}
}

// A Class value of 0 is let through here, while the interface itself must be a real, non-null type
// reference.
void
verify_interfaceimpl_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x09); i++) {
		guint32 c [2];
		decode_row (ctx, 0x09, i, c);
		if (c [0] && c [0] > rows (ctx, 0x02))
			ERROR_RETURN (ctx, "Invalid InterfaceImpl row %d Class field 0x%08x", i, c [0]);
		if (!is_valid_coded_index (ctx, TYPEDEF_OR_REF, c [1]))
			ERROR_RETURN (ctx, "Invalid InterfaceImpl row %d Inteface field coded index 0x%08x", i, c [1]);
		if (is_null_coded_index (TYPEDEF_OR_REF, c [1]))
			ERROR_RETURN (ctx, "Invalid InterfaceImpl row %d Inteface field is null", i);
	}
}

void
verify_memberref_table (OrvaMetaVerifyContext *ctx)
{
	// Validity is tested before nullness, here and in the similar passes below, because
	// `is_valid_coded_index` accepts row 0. Leaving out the second test would admit a reference
	// with no parent.
	for (guint32 i = 0; i < rows (ctx, 0x0A); i++) {
		guint32 c [3];
		decode_row (ctx, 0x0A, i, c);
		if (!is_valid_coded_index (ctx, MEMBERREF_PARENT, c [0]))
			ERROR_RETURN (ctx, "Invalid MemberRef row %d Class field coded index 0x%08x", i, c [0]);
		if (is_null_coded_index (MEMBERREF_PARENT, c [0]))
			ERROR_RETURN (ctx, "Invalid MemberRef row %d Class field coded is null", i);
		if (!is_valid_non_empty_string (ctx, c [1]))
			ERROR_RETURN (ctx, "Invalid MemberRef row %d Name field coded is invalid or empty 0x%08x", i, c [1]);
		if (c [2] && !is_valid_blob (ctx, c [2], 1))
			ERROR_RETURN (ctx, "Invalid MemberRef row %d invalid signature blob token 0x%x", i, c [2]);
	}
}

/* The value blob of a Constant row; the caller adds the row message after a failure. */
bool
is_valid_constant (OrvaMetaVerifyContext *ctx, guint32 type, guint32 index)
{
	const OrvaStreamHeader &heap = ctx->image->heap_blob;
	// An index equal to the heap size gets past this test and leaves the size decoder an empty
	// range. Anything larger would put the start pointer beyond the heap's end.
	if (index > heap.size) {
		orva_verifier_add_error (ctx, "ContantValue: invalid offset");
		return false;
	}
	guint32 length;
	const char *after;
	if (!orva_verifier_decode_value (heap.data + index, heap.data + heap.size, &length, &after)) {
		orva_verifier_add_error (ctx, "ContantValue: not enough space to decode size");
		return false;
	}
	// The size prefix varies in length, so the space left for the value is measured from where the
	// prefix ended. In a 20-byte heap, an entry at index 10 with a one-byte prefix has 9 bytes of
	// room.
	guint32 prefix = (guint32) (after - (heap.data + index));
	guint32 room = heap.size - index - prefix;
	// Strings are the only constants with a free length, so they need only fit in the heap. Every
	// other type must match a fixed size exactly.
	if (type == 0x0E) {
		if (length > room) {
			orva_verifier_add_error (ctx, "ContantValue: not enough space for string, required %d but got %d", length * 2,
			        room);
			return false;
		}
		return true;
	}
	guint32 size;
	switch (type) {
	case 0x02:
	case 0x04:
	case 0x05: size = 1; break;
	case 0x03:
	case 0x06:
	case 0x07: size = 2; break;
	case 0x0A:
	case 0x0B:
	case 0x0D: size = 8; break;
	// The types not listed above take 4 bytes. That includes 0x12, the class type, whose only
	// legal value is a 4-byte null.
	default: size = 4; break;
	}
	if (length != size) {
		orva_verifier_add_error (ctx, "ContantValue: Expected size %d but got %d", size, length);
		return false;
	}
	if (length > room) {
		orva_verifier_add_error (ctx, "ContantValue: Not enough room for constant, required %d but have %d", length, room);
		return false;
	}
	// Safe to read four bytes only because the size and room checks have already passed: type 0x12
	// takes the default size of 4. Keep this test after them.
	if (type == 0x12 && (after [0] || after [1] || after [2] || after [3])) {
		orva_verifier_add_error (ctx, "ContantValue: Type is class but value is not null");
		return false;
	}
	return true;
}

void
verify_constant_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x0B); i++) {
		guint32 c [4];
		decode_row (ctx, 0x0B, i, c);
		guint32 type = c [0];
		// Accepts 0x02 to 0x0E and 0x12. `is_valid_constant` relies on this filter, since its size
		// switch would treat an unknown type as a 4-byte value.
		if (type < 0x02 || (type > 0x0E && type != 0x12))
			ERROR_RETURN (ctx, "Invalid Constant row %d Type field 0x%08x", i, type);
		if (!is_valid_coded_index (ctx, HAS_CONSTANT, c [2]))
			ERROR_RETURN (ctx, "Invalid Constant row %d Parent field coded index 0x%08x", i, c [2]);
		if (is_null_coded_index (HAS_CONSTANT, c [2]))
			ERROR_RETURN (ctx, "Invalid Constant row %d Parent field coded is null", i);
		if (!is_valid_constant (ctx, type, c [3]))
			ERROR_RETURN (ctx, "Invalid Constant row %d Value field 0x%08x", i, c [3]);
	}
}

void
verify_customattribute_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x0C); i++) {
		guint32 c [3];
		decode_row (ctx, 0x0C, i, c);
		if (!is_valid_coded_index (ctx, HAS_CUSTOM_ATTRIBUTE, c [0]))
			ERROR_RETURN (ctx, "Invalid CustomAttribute row %d Parent field 0x%08x", i, c [0]);
		if (!is_valid_coded_index (ctx, CUSTOM_ATTRIBUTE_TYPE, c [1]) || is_null_coded_index (CUSTOM_ATTRIBUTE_TYPE, c [1]))
			ERROR_RETURN (ctx, "Invalid CustomAttribute row %d Type field 0x%08x", i, c [1]);
		// A value index of 0 means no blob. The minimum of 0 also admits an entry that exists but
		// is empty, where signature columns ask for at least one byte.
		if (c [2] && !is_valid_blob (ctx, c [2], 0))
			ERROR_RETURN (ctx, "Invalid CustomAttribute row %d invalid value blob 0x%x", i, c [2]);
	}
}

void
verify_fieldmarshal_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x0D); i++) {
		guint32 c [2];
		decode_row (ctx, 0x0D, i, c);
		if (!is_valid_coded_index (ctx, HAS_FIELD_MARSHAL, c [0]))
			ERROR_RETURN (ctx, "Invalid FieldMarshal row %d Parent field 0x%08x", i, c [0]);
		if (is_null_coded_index (HAS_FIELD_MARSHAL, c [0]))
			ERROR_RETURN (ctx, "Invalid FieldMarshal row %d Parent field is null", i);
		// The native type is mandatory, so 0 is an error of its own here, whereas most other blob
		// columns treat 0 as absent and skip the check.
		if (!c [1])
			ERROR_RETURN (ctx, "Invalid FieldMarshal row %d NativeType field is null", i);
		if (!is_valid_blob (ctx, c [1], 1))
			ERROR_RETURN (ctx, "Invalid FieldMarshal row %d invalid NativeType blob 0x%x", i, c [1]);
	}
}

void
verify_declsecurity_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x0E); i++) {
		guint32 c [3];
		decode_row (ctx, 0x0E, i, c);
		if (!is_valid_coded_index (ctx, HAS_DECL_SECURITY, c [1]))
			ERROR_RETURN (ctx, "Invalid DeclSecurity row %d Parent field 0x%08x", i, c [1]);
		if (is_null_coded_index (HAS_DECL_SECURITY, c [1]))
			ERROR_RETURN (ctx, "Invalid DeclSecurity row %d Parent field is null", i);
		if (!c [2])
			ERROR_RETURN (ctx, "Invalid DeclSecurity row %d PermissionSet field is null", i);
	}
}

void
verify_classlayout_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x0F); i++) {
		guint32 c [3];
		decode_row (ctx, 0x0F, i, c);
		if (!is_loose_table_index (ctx, 0x02, c [2]))
			ERROR_RETURN (ctx, "Invalid ClassLayout row %d Parent field 0x%08x", i, c [2]);
		// Packing must be 0 or a power of two up to 128. Zero is listed on its own because it is
		// not a power of two.
		switch (c [0]) {
		case 0: case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: break;
		default: ERROR_RETURN (ctx, "Invalid ClassLayout row %d Packing field %d", i, c [0]);
		}
	}
}

void
verify_fieldlayout_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x10); i++) {
		guint32 c [2];
		decode_row (ctx, 0x10, i, c);
		if (!is_loose_table_index (ctx, 0x04, c [1]))
			ERROR_RETURN (ctx, "Invalid FieldLayout row %d Field field 0x%08x", i, c [1]);
	}
}

void
verify_standalonesig_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x11); i++) {
		guint32 sig = orva_metadata_decode_row_col (&ctx->image->tables [0x11], i, 0);
		if (sig && !is_valid_blob (ctx, sig, 1))
			ERROR_RETURN (ctx, "Invalid StandAloneSig row %d invalid signature 0x%x", i, sig);
	}
}

/* EventMap and PropertyMap: a loose TypeDef parent and a strictly increasing list column. */
void
verify_map_table (OrvaMetaVerifyContext *ctx, int table, const char *name, const char *list_name)
{
	// Starting at 0 with a strict comparison means the first list value must be at least 1 and no
	// two rows may share one. This is tighter than the TypeDef lists, where equal neighbours stand
	// for an empty range: a type without events or properties simply has no map row.
	guint32 prev = 0;
	for (guint32 i = 0; i < rows (ctx, table); i++) {
		guint32 c [2];
		decode_row (ctx, table, i, c);
		if (!is_loose_table_index (ctx, 0x02, c [0]))
			ERROR_RETURN (ctx, "Invalid %s row %d Parent field 0x%08x", name, i, c [0]);
		if (!c [1] || c [1] <= prev)
			ERROR_RETURN (ctx, "Invalid %s row %d %s field %d", name, i, list_name, c [1]);
		prev = c [1];
	}
}

void
verify_event_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x14); i++) {
		guint32 c [3];
		decode_row (ctx, 0x14, i, c);
		if (c [0] & ~0x600u)
			ERROR_RETURN (ctx, "Invalid Event row %d EventFlags field %08x", i, c [0]);
		if (!is_valid_non_empty_string (ctx, c [1]))
			ERROR_RETURN (ctx, "Invalid Event row %d Name field %08x", i, c [1]);
		// Only the tag and range are tested, so a null EventType is accepted; no null check
		// follows, unlike in InterfaceImpl.
		if (!is_valid_coded_index (ctx, TYPEDEF_OR_REF, c [2]))
			ERROR_RETURN (ctx, "Invalid Event row %d EventType field %08x", i, c [2]);
	}
}

/* A property signature: kind, parameter count, custom modifiers and type, then the parameters. */
bool
is_valid_property_sig (OrvaMetaVerifyContext *ctx, guint32 index)
{
	// `ptr` is a cursor that each step moves forward and `end` stays fixed, so the steps must
	// follow the signature's layout. A failed step leaves the cursor at no useful position, which
	// is why every failure returns at once.
	const char *ptr, *end;
	if (!orva_verifier_blob_entry (ctx, index, &ptr, &end)) {
		orva_verifier_add_error (ctx, "PropertySig: Could not decode signature header");
		return false;
	}
	// The blob entry may be valid and still empty, so this has to come before the first byte is
	// read.
	if (ptr == end) {
		orva_verifier_add_error (ctx, "PropertySig: Not enough room for signature");
		return false;
	}
	guint8 kind = (guint8) *ptr++;
	if (kind != 0x08 && kind != 0x28) {
		orva_verifier_add_error (ctx, "PropertySig: Signature is not 0x28 or 0x08: %x", kind);
		return false;
	}
	guint32 count;
	if (!orva_verifier_decode_value (ptr, end, &count, &ptr)) {
		orva_verifier_add_error (ctx, "PropertySig: Not enough room for the param count");
		return false;
	}
	if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
		return false;
	if (!orva_verifier_parse_type (ctx, &ptr, end)) {
		orva_verifier_add_error (ctx, "PropertySig: Could not parse property type");
		return false;
	}
	// `count` comes straight from the blob and is not limited beforehand. The loop is held in
	// check by the parse calls, which receive `end` and stop it at the first parameter that cannot
	// be parsed. Bytes left over after the last parameter are not examined.
	for (guint32 p = 0; p < count; p++) {
		if (!orva_verifier_parse_custom_mods (ctx, &ptr, end)) {
			orva_verifier_add_error (ctx, "Type: Failed to parse pointer custom attr");
			return false;
		}
		if (!orva_verifier_parse_type (ctx, &ptr, end)) {
			orva_verifier_add_error (ctx, "PropertySig: Error parsing arg %d", p);
			return false;
		}
	}
	return true;
}

void
verify_property_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x17); i++) {
		guint32 c [3];
		decode_row (ctx, 0x17, i, c);
		if (c [0] & ~0x1600u)
			ERROR_RETURN (ctx, "Invalid Property row %d PropertyFlags field %08x", i, c [0]);
		if (!is_valid_non_empty_string (ctx, c [1]))
			ERROR_RETURN (ctx, "Invalid Property row %d Name field %08x", i, c [1]);
		if (!is_valid_property_sig (ctx, c [2]))
			ERROR_RETURN (ctx, "Invalid Property row %d Type field %08x", i, c [2]);
		// Tag 2 of HAS_CONSTANT is the Property table, so `i` = 4 searches for 22. Only the flag's
		// promise is checked; a Constant row for a property without the flag is not reported here.
		if ((c [0] & 0x1000) && search_sorted_table (ctx, 0x0B, 2, ((i + 1) << 2) | 2) < 0)
			ERROR_RETURN (ctx,
			        "Invalid Property row %d has HasDefault but there is no corresponding row in the Constant table", i);
	}
}

void
verify_methodimpl_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x19); i++) {
		guint32 c [3];
		decode_row (ctx, 0x19, i, c);
		if (!is_loose_table_index (ctx, 0x02, c [0]))
			ERROR_RETURN (ctx, "Invalid MethodImpl row %d Class field %08x", i, c [0]);
		// Both method columns must name an actual row. The two tests share one message because the
		// printed token already shows whether the tag or the row is at fault.
		if (!is_valid_coded_index (ctx, METHODDEF_OR_REF, c [1]) || is_null_coded_index (METHODDEF_OR_REF, c [1]))
			ERROR_RETURN (ctx, "Invalid MethodImpl row %d MethodBody field %08x", i, c [1]);
		if (!is_valid_coded_index (ctx, METHODDEF_OR_REF, c [2]) || is_null_coded_index (METHODDEF_OR_REF, c [2]))
			ERROR_RETURN (ctx, "Invalid MethodImpl row %d MethodDeclaration field %08x", i, c [2]);
	}
}

void
verify_moduleref_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x1A); i++) {
		guint32 name = orva_metadata_decode_row_col (&ctx->image->tables [0x1A], i, 0);
		if (!is_valid_non_empty_string (ctx, name))
			ERROR_RETURN (ctx, "Invalid ModuleRef row %d name field %08x", i, name);
	}
}

void
verify_typespec_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x1B); i++) {
		guint32 sig = orva_metadata_decode_row_col (&ctx->image->tables [0x1B], i, 0);
		if (sig && !is_valid_blob (ctx, sig, 1))
			ERROR_RETURN (ctx, "Invalid TypeSpec row %d Signature field %08x", i, sig);
	}
}

void
verify_implmap_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x1C); i++) {
		guint32 c [4];
		decode_row (ctx, 0x1C, i, c);
		// The calling convention is a three-bit field inside the flags. The mask check below
		// admits all its values, so the test after that has to exclude 0, 0x600 and 0x700, leaving
		// 0x100 to 0x500.
		guint32 cconv = c [0] & 0x700;
		if (c [0] & ~0x3777u)
			ERROR_RETURN (ctx, "Invalid ImplMap row %d Flags field %08x", i, c [0]);
		if (cconv == 0 || cconv == 0x600 || cconv == 0x700)
			ERROR_RETURN (ctx, "Invalid ImplMap row %d Invalid call conv field %x", i, cconv);
		if (!is_valid_coded_index (ctx, MEMBER_FORWARDED, c [1]))
			ERROR_RETURN (ctx, "Invalid ImplMap row %d Invalid MemberForward token %x", i, c [1]);
		// MEMBER_FORWARDED can also name a Field row, which passes the generic check above. This
		// narrows it to methods, matching the lookup in `verify_method_table`, which searches only
		// for tag 1.
		if (coded_table (MEMBER_FORWARDED, c [1]) != 0x06)
			ERROR_RETURN (ctx, "Invalid ImplMap row %d only methods are supported token %x", i, c [1]);
		if (is_null_coded_index (MEMBER_FORWARDED, c [1]))
			ERROR_RETURN (ctx, "Invalid ImplMap row %d null token", i);
		if (!is_valid_non_empty_string (ctx, c [2]))
			ERROR_RETURN (ctx, "Invalid ImplMap row %d ImportName Token %x", i, c [2]);
		if (!is_valid_table_index (ctx, 0x1A, c [3]))
			ERROR_RETURN (ctx, "Invalid ImplMap row %d Invalid ImportScope token %x", i, c [3]);
	}
}

void
verify_fieldrva_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x1D); i++) {
		guint32 c [2];
		decode_row (ctx, 0x1D, i, c);
		// An RVA of 0 is refused without a lookup. For the rest, 0xFFFFFFFF is the mapping
		// function's answer for an address that lies in no part of the image.
		if (!c [0] || orva_cli_rva_image_map (ctx->image, c [0]) == 0xFFFFFFFFu)
			ERROR_RETURN (ctx, "Invalid FieldRVA row %d RVA %08x", i, c [0]);
		if (!is_loose_table_index (ctx, 0x04, c [1]))
			ERROR_RETURN (ctx, "Invalid FieldRVA row %d Field %08x", i, c [1]);
	}
}

void
verify_assembly_table (OrvaMetaVerifyContext *ctx)
{
	guint32 n = rows (ctx, 0x20);
	// A netmodule has no Assembly row, so zero rows are legal. The loop below then runs at most
	// once.
	if (n > 1)
		ERROR_RETURN (ctx, "Assembly table can have zero or one rows, but now %d", n);
	for (guint32 i = 0; i < n; i++) {
		guint32 c [9];
		decode_row (ctx, 0x20, i, c);
		if (c [0] != 0 && c [0] != 0x8003 && c [0] != 0x8004)
			ERROR_RETURN (ctx, "Assembly table row %d has invalid HashAlgId %x", i, c [0]);
		if (c [5] & ~0xC1F1u)
			ERROR_RETURN (ctx, "Assembly table row %d has invalid Flags %08x", i, c [5]);
		if (c [6] && !is_valid_blob (ctx, c [6], 1))
			ERROR_RETURN (ctx, "Assembly table row %d has invalid PublicKey %08x", i, c [6]);
		if (!is_valid_non_empty_string (ctx, c [7]))
			ERROR_RETURN (ctx, "Assembly table row %d has invalid Name %08x", i, c [7]);
		if (c [8] && !is_valid_string (ctx, c [8]))
			ERROR_RETURN (ctx, "Assembly table row %d has invalid Culture %08x", i, c [8]);
	}
}

void
verify_assemblyref_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x23); i++) {
		guint32 c [9];
		decode_row (ctx, 0x23, i, c);
		if (c [4] & ~0xC101u)
			ERROR_RETURN (ctx, "AssemblyRef table row %d has invalid Flags %08x", i, c [4]);
		if (c [5] && !is_valid_blob (ctx, c [5], 1))
			ERROR_RETURN (ctx, "AssemblyRef table row %d has invalid PublicKeyOrToken %08x", i, c [5]);
		if (!is_valid_non_empty_string (ctx, c [6]))
			ERROR_RETURN (ctx, "AssemblyRef table row %d has invalid Name %08x", i, c [6]);
		if (c [7] && !is_valid_string (ctx, c [7]))
			ERROR_RETURN (ctx, "AssemblyRef table row %d has invalid Culture %08x", i, c [7]);
		if (c [8] && !is_valid_blob (ctx, c [8], 1))
			ERROR_RETURN (ctx, "AssemblyRef table row %d has invalid HashValue %08x", i, c [8]);
	}
}

void
verify_file_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x26); i++) {
		guint32 c [3];
		decode_row (ctx, 0x26, i, c);
		if (c [0] > 1)
			ERROR_RETURN (ctx, "File table row %d has invalid Flags %08x", i, c [0]);
		if (!is_valid_non_empty_string (ctx, c [1]))
			ERROR_RETURN (ctx, "File table row %d has invalid Name %08x", i, c [1]);
		if (c [2] && !is_valid_blob (ctx, c [2], 1))
			ERROR_RETURN (ctx, "File table row %d has invalid HashValue %08x", i, c [2]);
	}
}

void
verify_exportedtype_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x27); i++) {
		guint32 c [5];
		decode_row (ctx, 0x27, i, c);
		// The same mask as for TypeDef flags except that 0x200000 is allowed here.
		if (c [0] & 0xFF08C240u)
			ERROR_RETURN (ctx, "ExportedType table row %d has invalid Flags %08x", i, c [0]);
		if (!is_valid_non_empty_string (ctx, c [2]))
			ERROR_RETURN (ctx, "ExportedType table row %d has invalid TypeName %08x", i, c [2]);
		if (c [3] && !is_valid_string (ctx, c [3]))
			ERROR_RETURN (ctx, "ExportedType table row %d has invalid TypeNamespace %08x", i, c [3]);
		if (!is_valid_coded_index (ctx, IMPLEMENTATION, c [4]))
			ERROR_RETURN (ctx, "ExportedType table row %d has invalid Implementation token %08x", i, c [4]);
		if (is_null_coded_index (IMPLEMENTATION, c [4]))
			ERROR_RETURN (ctx, "ExportedType table row %d has null Implementation token", i);
		// An Implementation that points back into the ExportedType table marks a nested type. Its
		// namespace is that of the enclosing type, so a namespace of its own is refused.
		if (coded_table (IMPLEMENTATION, c [4]) == 0x27 && c [3])
			ERROR_RETURN (ctx, "ExportedType table row %d has denotes a nested type but has a non null TypeNamespace", i);
	}
}

void
verify_manifestresource_table (OrvaMetaVerifyContext *ctx)
{
	const guint8 *cli = ctx->image->image_info->cli_cli_header;
	// Bytes 28 to 31 of the CLI header hold the size of the resources area, read little-endian
	// byte by byte. It is fetched once, before the loop, as the limit for resources embedded in
	// this image.
	guint32 resources_size = cli [28] | (cli [29] << 8) | (cli [30] << 16) | ((guint32) cli [31] << 24);
	for (guint32 i = 0; i < rows (ctx, 0x28); i++) {
		guint32 c [4];
		decode_row (ctx, 0x28, i, c);
		guint32 offset = c [0], flags = c [1], impl = c [3];
		if (flags >= 8)
			ERROR_RETURN (ctx, "ManifestResource table row %d has invalid Flags %08x", i, flags);
		// Because flags of 8 and above were refused just before, this leaves exactly two legal
		// flag values, 1 and 2.
		if ((flags & 7) != 1 && (flags & 7) != 2)
			ERROR_RETURN (ctx, "ManifestResource table row %d has invalid Flags VisibilityMask %08x", i, flags & 7);
		if (!is_valid_non_empty_string (ctx, c [2]))
			ERROR_RETURN (ctx, "ManifestResource table row %d has invalid Name %08x", i, c [2]);
		if (!is_valid_coded_index (ctx, IMPLEMENTATION, impl))
			ERROR_RETURN (ctx, "ManifestResource table row %d has invalid Implementation token %08x", i, impl);
		int table = coded_table (IMPLEMENTATION, impl);
		if (table == 0x27)
			ERROR_RETURN (ctx, "ManifestResource table row %d has invalid Implementation token table %08x", i, table);
		bool null_impl = is_null_coded_index (IMPLEMENTATION, impl);
		// What the offset means depends on the implementation. A resource in a separate file fills
		// that file, so its offset must be 0. With a null implementation the data is in this image
		// and the offset must fall below `resources_size`, so an image with no resources area
		// cannot hold any.
		if (table == 0x26 && !null_impl && offset)
			ERROR_RETURN (ctx, "ManifestResource table row %d points to a file but has non-zero offset", i);
		if (null_impl && offset >= resources_size)
			ERROR_RETURN (ctx, "ManifestResource table row %d invalid Offset field %08x ", i, offset);
	}
}

void
verify_nestedclass_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x29); i++) {
		guint32 c [2];
		decode_row (ctx, 0x29, i, c);
		if (!is_valid_table_index (ctx, 0x02, c [0]))
			ERROR_RETURN (ctx, "NestedClass table row %d has invalid NestedClass token %08x", i, c [0]);
		if (!is_valid_table_index (ctx, 0x02, c [1]))
			ERROR_RETURN (ctx, "NestedClass table row %d has invalid EnclosingClass token %08x", i, c [1]);
		// Catches only a type nested directly in itself; longer cycles through several rows are
		// not looked for here.
		if (c [0] == c [1])
			ERROR_RETURN (ctx, "NestedClass table row %d has same token for NestedClass  and EnclosingClass %08x", i,
			        c [0]);
	}
}

void
verify_genericparam_table (OrvaMetaVerifyContext *ctx)
{
	// `expected` counts the parameters seen for the current owner. Each owner's rows must be
	// numbered 0, 1, 2 and so on without gaps, so owners A, A, B need the numbers 0, 1, 0. A
	// repeated or skipped number fails at the first row that departs from this.
	guint32 owner_prev = 0, expected = 0;
	for (guint32 i = 0; i < rows (ctx, 0x2A); i++) {
		guint32 c [4];
		decode_row (ctx, 0x2A, i, c);
		guint32 number = c [0], flags = c [1], owner = c [2];
		if (flags >= 32)
			ERROR_RETURN (ctx, "GenericParam table row %d has invalid Flags token %08x", i, flags);
		if ((flags & 3) == 3)
			ERROR_RETURN (ctx, "GenericParam table row %d has invalid VarianceMask 0x3", i);
		if (!is_valid_non_empty_string (ctx, c [3]))
			ERROR_RETURN (ctx, "GenericParam table row %d has invalid Name token %08x", i, c [3]);
		if (!is_valid_coded_index (ctx, TYPE_OR_METHODDEF, owner))
			ERROR_RETURN (ctx, "GenericParam table row %d has invalid Owner token %08x", i, owner);
		if (is_null_coded_index (TYPE_OR_METHODDEF, owner))
			ERROR_RETURN (ctx, "GenericParam table row %d has null Owner token", i);
		if (i == 0 || owner != owner_prev)
			expected = 0;
		if (number != expected)
			ERROR_RETURN (ctx, "GenericParam table row %d Number is out of order %d expected %d", i, number, expected);
		owner_prev = owner;
		expected++;
	}
}

void
verify_methodspec_table (OrvaMetaVerifyContext *ctx)
{
	for (guint32 i = 0; i < rows (ctx, 0x2B); i++) {
		guint32 c [2];
		decode_row (ctx, 0x2B, i, c);
		if (!is_valid_coded_index (ctx, METHODDEF_OR_REF, c [0]))
			ERROR_RETURN (ctx, "MethodSpec table row %d has invalid Method token %08x", i, c [0]);
		if (is_null_coded_index (METHODDEF_OR_REF, c [0]))
			ERROR_RETURN (ctx, "MethodSpec table row %d has null Method token", i);
		if (c [1] && !is_valid_blob (ctx, c [1], 1))
			ERROR_RETURN (ctx, "MethodSpec table row %d has invalid signature token %08x", i, c [1]);
	}
}

void
verify_genericparam_constraint_table (OrvaMetaVerifyContext *ctx)
{
	guint32 owner_prev = 0, constraint_prev = 0;
	for (guint32 i = 0; i < rows (ctx, 0x2C); i++) {
		guint32 c [2];
		decode_row (ctx, 0x2C, i, c);
		if (!is_valid_table_index (ctx, 0x2A, c [0]))
			ERROR_RETURN (ctx, "GenericParamConstraint table row %d has invalid Owner token %08x", i, c [0]);
		if (!is_valid_coded_index (ctx, TYPEDEF_OR_REF, c [1]))
			ERROR_RETURN (ctx, "GenericParamConstraint table row %d has invalid Constraint token %08x", i, c [1]);
		if (is_null_coded_index (TYPEDEF_OR_REF, c [1]))
			ERROR_RETURN (ctx, "GenericParamConstraint table row %d has null Constraint token", i);
		// Rows must be ordered by owner; equal owners are normal, as one generic parameter may
		// have several constraints. The duplicate test below compares a row with the one just
		// before it.
		if (c [0] < owner_prev)
			ERROR_RETURN (ctx,
			        "GenericParamConstraint table row %d is not properly sorted. Previous value of the owner column is "
			        "0x%08x current value is 0x%08x",
			        i, owner_prev, c [0]);
		if (i > 0 && c [0] == owner_prev && c [1] == constraint_prev)
			ERROR_RETURN (ctx, "GenericParamConstraint table row %d has duplicate constraint 0x%08x", i, c [1]);
		owner_prev = c [0];
		constraint_prev = c [1];
	}
}

// Identity of a type: its name, namespace and the 1-based TypeDef row of the enclosing type, or 0
// for a type that is not nested. The strings point into the image's heap and are not owned, so
// freeing a key frees only the struct.
struct TypeDefKey {
	const char *name;
	const char *name_space;
	guint32 enclosing;
};

guint
typedef_hash (gconstpointer key)
{
	const TypeDefKey *k = (const TypeDefKey *) key;
	// Uses the same three parts that `typedef_equals` compares, so equal keys hash alike. A part
	// added to one function must be kept consistent with the other.
	return orvaeg_g_str_hash (k->name) ^ orvaeg_g_str_hash (k->name_space) ^ k->enclosing;
}

gboolean
typedef_equals (gconstpointer a, gconstpointer b)
{
	const TypeDefKey *x = (const TypeDefKey *) a, *y = (const TypeDefKey *) b;
	return !strcmp (x->name, y->name) && !strcmp (x->name_space, y->name_space) && x->enclosing == y->enclosing;
}

void
verify_typedef_names (OrvaMetaVerifyContext *ctx)
{
	// The table owns its keys through the key destructor. Each key is also stored as its own
	// value, so the value destructor must stay NULL or every key would be freed twice.
	OrvaegHashTable *seen = orvaeg_g_hash_table_new_full (typedef_hash, typedef_equals, orvaeg_g_free, NULL);
	for (guint32 i = 0; i < rows (ctx, 0x02); i++) {
		guint32 c [6];
		decode_row (ctx, 0x02, i, c);
		// The zeroed allocation matters: `enclosing` stays 0 for top-level types, so two nested
		// types with the same name clash only when they share an enclosing type.
		TypeDefKey *key = (TypeDefKey *) orvaeg_malloc0 (sizeof (TypeDefKey));
		key->name = orva_metadata_string_heap (ctx->image, c [1]);
		key->name_space = orva_metadata_string_heap (ctx->image, c [2]);
		if ((c [0] & 0x7) > 1) {
			int row = search_sorted_table (ctx, 0x29, 0, i + 1);
			if (row >= 0)
				key->enclosing = orva_metadata_decode_row_col (&ctx->image->tables [0x29], row, 1);
		}
		if (orvaeg_g_hash_table_lookup (seen, key)) {
			orva_verifier_add_error (ctx, "TypeDef table row %d has duplicate for tuple (%s,%s,%x)", i, key->name,
			        key->name_space, key->enclosing);
			// The duplicate was never inserted, so the table will not free it and it is released
			// here, after the message has used its fields. The `break` still reaches the destroy
			// call below, which frees the other keys.
			orvaeg_g_free (key);
			break;
		}
		orvaeg_g_hash_table_insert (seen, key, key);
	}
	orvaeg_g_hash_table_destroy (seen);
}

/* The tables must fit in the #~ stream before a row is decoded. */
void
verify_tables_space (OrvaMetaVerifyContext *ctx)
{
	OrvaImage *image = ctx->image;
	guint32 total = 0;
	for (int t = 0; t < ORVA_TABLE_NUM; t++) {
		guint64 size = (guint64) image->tables [t].rows * image->tables [t].row_size;
		// Compares against the space left below 2^32, so the addition that follows cannot wrap.
		// With `total` at 0xFFFFFFF0 only 0xF remains, and a table of 0x20 bytes stops the loop.
		// The product is taken in 64 bits for the same reason.
		if (size > 0xFFFFFFFFu - total) {
			// Resetting to 0 sends an overflow down the same error path as an image whose tables
			// hold no rows at all.
			total = 0;
			break;
		}
		total += (guint32) size;
	}
	if (!total)
		ERROR_RETURN (ctx, "table space is either empty or overflowed");
	guint64 stream_offset = image->heap_tables.data - image->raw_data;
	guint64 tables_offset = image->tables_base - image->raw_data;
	guint64 stream_size = image->heap_tables.size;
	// The sums are done in 64 bits so that they cannot wrap. All three conditions are needed: the
	// table data must not begin before the stream, must not be larger than it, and must not run
	// past its end.
	if (stream_offset > tables_offset || total > stream_size || tables_offset + total > stream_offset + stream_size)
		ERROR_RETURN (ctx, "Tables data require %d bytes but the only %d are available in the #~ stream", total,
		        (int) (stream_offset + stream_size - tables_offset));
}

void
verify_tables_data (OrvaMetaVerifyContext *ctx)
{
	typedef void (*Check) (OrvaMetaVerifyContext *);
	// The order carries dependencies. The space check comes first because every later pass decodes
	// rows. TypeDef precedes Field and Method, which read its list columns, and Method precedes
	// Param. The name check comes last since it uses strings already validated by the TypeDef
	// pass. The lambdas capture nothing, so they convert to plain function pointers.
	static const Check checks [] = {
		verify_tables_space,
		verify_module_table,
		verify_typedef_table,
		verify_field_table,
		verify_method_table,
		verify_param_table,
		verify_interfaceimpl_table,
		verify_memberref_table,
		verify_constant_table,
		verify_customattribute_table,
		verify_fieldmarshal_table,
		verify_declsecurity_table,
		verify_classlayout_table,
		verify_fieldlayout_table,
		verify_standalonesig_table,
		[] (OrvaMetaVerifyContext *c) { verify_map_table (c, 0x12, "EventMap", "EventList"); },
		verify_event_table,
		[] (OrvaMetaVerifyContext *c) { verify_map_table (c, 0x15, "PropertyMap", "PropertyList"); },
		verify_property_table,
		verify_methodimpl_table,
		verify_moduleref_table,
		verify_typespec_table,
		verify_implmap_table,
		verify_fieldrva_table,
		verify_assembly_table,
		verify_assemblyref_table,
		verify_file_table,
		verify_exportedtype_table,
		verify_manifestresource_table,
		verify_nestedclass_table,
		verify_genericparam_table,
		verify_methodspec_table,
		verify_genericparam_constraint_table,
		verify_typedef_names,
	};
	for (Check check : checks) {
		// Tested before each pass, so once one has marked the context invalid the later ones,
		// which assume its results, do not run.
		if (!ctx->valid)
			return;
		check (ctx);
	}
}

} // namespace

extern "C" gboolean
orva_verifier_verify_table_data (OrvaImage *image, OrvaegSList **error_list)
{
	// When verification is off for this image the answer is TRUE and `error_list` is left
	// untouched, so a caller should set it before the call.
	if (!orva_verifier_is_enabled_for_image (image))
		return TRUE;
	OrvaMetaVerifyContext ctx;
	// The third argument tells the context whether the caller wants the errors collected. The list
	// itself is passed only to the finish call, which also produces the return value.
	orva_verifier_context_init (&ctx, image, error_list != NULL, ORVA_VERIFY_STAGE_TABLES);
	verify_tables_data (&ctx);
	return orva_verifier_context_finish (&ctx, error_list);
}
