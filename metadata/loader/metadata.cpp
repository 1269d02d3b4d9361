/* Table layouts, row decoding, heaps and the compressed integers of blobs. */
#include "metadata/loader/metadata.h"

#include "metadata/loader/metadata-internals.h"

namespace {

/* Column kinds of the table schemas. */
enum : guint8 {
	MT_END = 0,
	MT_UINT32 = 1,
	MT_UINT16 = 2,
	MT_UINT8 = 3,
	MT_BLOB_IDX = 4,
	MT_STRING_IDX = 5,
	MT_GUID_IDX = 6,
	// A plain row index into one table. The kind does not say which table: index_target derives
	// that from the table and column that hold it.
	MT_TABLE_IDX = 7,
	// From here on a kind selects its entry of coded_indexes by its distance from MT_CONST_IDX, so
	// both must keep the same order: MT_TDOR_IDX is 15 and takes entry 7.
	MT_CONST_IDX = 8, /* HasConstant */
	MT_HASCAT_IDX = 9, /* HasCustomAttribute */
	MT_CAT_IDX = 10, /* CustomAttributeType */
	MT_HASDEC_IDX = 11, /* HasDeclSecurity */
	MT_IMPL_IDX = 12, /* Implementation */
	MT_HFM_IDX = 13, /* HasFieldMarshal */
	MT_MF_IDX = 14, /* MemberForwarded */
	MT_TDOR_IDX = 15, /* TypeDefOrRef */
	MT_MRP_IDX = 16, /* MemberRefParent */
	MT_MDOR_IDX = 17, /* MethodDefOrRef */
	MT_HS_IDX = 18, /* HasSemantics */
	MT_RS_IDX = 19, /* ResolutionScope */
};

/* The kind strings of all tables back to back; table_description gives each start. */
const guint8 TableSchemas [] = {
#define SCHEMA_MODULE 0
	MT_UINT16,
	MT_STRING_IDX,
	MT_GUID_IDX,
	MT_GUID_IDX,
	MT_GUID_IDX,
	MT_END,
#define SCHEMA_TYPEREF (SCHEMA_MODULE + 6)
	MT_RS_IDX,
	MT_STRING_IDX,
	MT_STRING_IDX,
	MT_END,
#define SCHEMA_TYPEDEF (SCHEMA_TYPEREF + 4)
	MT_UINT32,
	MT_STRING_IDX,
	MT_STRING_IDX,
	MT_TDOR_IDX,
	MT_TABLE_IDX,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_ONE_INDEX (SCHEMA_TYPEDEF + 7)
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_FIELD (SCHEMA_ONE_INDEX + 2)
	MT_UINT16,
	MT_STRING_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_METHOD (SCHEMA_FIELD + 4)
	MT_UINT32,
	MT_UINT16,
	MT_UINT16,
	MT_STRING_IDX,
	MT_BLOB_IDX,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_PARAM (SCHEMA_METHOD + 7)
	MT_UINT16,
	MT_UINT16,
	MT_STRING_IDX,
	MT_END,
#define SCHEMA_INTERFACEIMPL (SCHEMA_PARAM + 4)
	MT_TABLE_IDX,
	MT_TDOR_IDX,
	MT_END,
#define SCHEMA_MEMBERREF (SCHEMA_INTERFACEIMPL + 3)
	MT_MRP_IDX,
	MT_STRING_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_CONSTANT (SCHEMA_MEMBERREF + 4)
	MT_UINT8,
	MT_UINT8,
	MT_CONST_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_CUSTOMATTRIBUTE (SCHEMA_CONSTANT + 5)
	MT_HASCAT_IDX,
	MT_CAT_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_FIELDMARSHAL (SCHEMA_CUSTOMATTRIBUTE + 4)
	MT_HFM_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_DECLSECURITY (SCHEMA_FIELDMARSHAL + 3)
	MT_UINT16,
	MT_HASDEC_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_CLASSLAYOUT (SCHEMA_DECLSECURITY + 4)
	MT_UINT16,
	MT_UINT32,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_FIELDLAYOUT (SCHEMA_CLASSLAYOUT + 4)
	MT_UINT32,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_BLOB_ONLY (SCHEMA_FIELDLAYOUT + 3)
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_TWO_INDEXES (SCHEMA_BLOB_ONLY + 2)
	MT_TABLE_IDX,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_EVENT (SCHEMA_TWO_INDEXES + 3)
	MT_UINT16,
	MT_STRING_IDX,
	MT_TDOR_IDX,
	MT_END,
#define SCHEMA_METHODSEMANTICS (SCHEMA_EVENT + 4)
	MT_UINT16,
	MT_TABLE_IDX,
	MT_HS_IDX,
	MT_END,
#define SCHEMA_METHODIMPL (SCHEMA_METHODSEMANTICS + 4)
	MT_TABLE_IDX,
	MT_MDOR_IDX,
	MT_MDOR_IDX,
	MT_END,
#define SCHEMA_STRING_ONLY (SCHEMA_METHODIMPL + 4)
	MT_STRING_IDX,
	MT_END,
#define SCHEMA_IMPLMAP (SCHEMA_STRING_ONLY + 2)
	MT_UINT16,
	MT_MF_IDX,
	MT_STRING_IDX,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_NONE (SCHEMA_IMPLMAP + 5)
	MT_END,
#define SCHEMA_ASSEMBLY (SCHEMA_NONE + 1)
	MT_UINT32,
	MT_UINT16,
	MT_UINT16,
	MT_UINT16,
	MT_UINT16,
	MT_UINT32,
	MT_BLOB_IDX,
	MT_STRING_IDX,
	MT_STRING_IDX,
	MT_END,
#define SCHEMA_UINT32_ONLY (SCHEMA_ASSEMBLY + 10)
	MT_UINT32,
	MT_END,
#define SCHEMA_ASSEMBLYOS (SCHEMA_UINT32_ONLY + 2)
	MT_UINT32,
	MT_UINT32,
	MT_UINT32,
	MT_END,
#define SCHEMA_ASSEMBLYREF (SCHEMA_ASSEMBLYOS + 4)
	MT_UINT16,
	MT_UINT16,
	MT_UINT16,
	MT_UINT16,
	MT_UINT32,
	MT_BLOB_IDX,
	MT_STRING_IDX,
	MT_STRING_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_ASSEMBLYREFPROCESSOR (SCHEMA_ASSEMBLYREF + 10)
	MT_UINT32,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_ASSEMBLYREFOS (SCHEMA_ASSEMBLYREFPROCESSOR + 3)
	MT_UINT32,
	MT_UINT32,
	MT_UINT32,
	MT_TABLE_IDX,
	MT_END,
#define SCHEMA_FILE (SCHEMA_ASSEMBLYREFOS + 5)
	MT_UINT32,
	MT_STRING_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_EXPORTEDTYPE (SCHEMA_FILE + 4)
	MT_UINT32,
	MT_TABLE_IDX,
	MT_STRING_IDX,
	MT_STRING_IDX,
	MT_IMPL_IDX,
	MT_END,
#define SCHEMA_MANIFESTRESOURCE (SCHEMA_EXPORTEDTYPE + 6)
	MT_UINT32,
	MT_UINT32,
	MT_STRING_IDX,
	MT_IMPL_IDX,
	MT_END,
#define SCHEMA_GENERICPARAM (SCHEMA_MANIFESTRESOURCE + 5)
	MT_UINT16,
	MT_UINT16,
	MT_TABLE_IDX,
	MT_STRING_IDX,
	MT_END,
#define SCHEMA_METHODSPEC (SCHEMA_GENERICPARAM + 5)
	MT_MDOR_IDX,
	MT_BLOB_IDX,
	MT_END,
#define SCHEMA_GENERICPARAMCONSTRAINT (SCHEMA_METHODSPEC + 3)
	MT_TABLE_IDX,
	MT_TDOR_IDX,
	MT_END,
#define SCHEMA_LAST (SCHEMA_GENERICPARAMCONSTRAINT + 3)
};

// Indexed by table number. Tables with the same column kinds share a schema, although their index
// columns may point to different tables.
const guint16 table_description [ORVA_TABLE_NUM] = {
	SCHEMA_MODULE,
	SCHEMA_TYPEREF,
	SCHEMA_TYPEDEF,
	SCHEMA_ONE_INDEX,
	SCHEMA_FIELD,
	SCHEMA_ONE_INDEX,
	SCHEMA_METHOD,
	SCHEMA_ONE_INDEX,
	SCHEMA_PARAM,
	SCHEMA_INTERFACEIMPL,
	SCHEMA_MEMBERREF,
	SCHEMA_CONSTANT,
	SCHEMA_CUSTOMATTRIBUTE,
	SCHEMA_FIELDMARSHAL,
	SCHEMA_DECLSECURITY,
	SCHEMA_CLASSLAYOUT,
	SCHEMA_FIELDLAYOUT,
	SCHEMA_BLOB_ONLY,
	SCHEMA_TWO_INDEXES,
	SCHEMA_ONE_INDEX,
	SCHEMA_EVENT,
	SCHEMA_TWO_INDEXES,
	SCHEMA_ONE_INDEX,
	SCHEMA_FIELD /* Property: u16, string, blob */,
	SCHEMA_METHODSEMANTICS,
	SCHEMA_METHODIMPL,
	SCHEMA_STRING_ONLY,
	SCHEMA_BLOB_ONLY,
	SCHEMA_IMPLMAP,
	SCHEMA_FIELDLAYOUT /* FieldRVA */,
	SCHEMA_NONE,
	SCHEMA_NONE,
	SCHEMA_ASSEMBLY,
	SCHEMA_UINT32_ONLY,
	SCHEMA_ASSEMBLYOS,
	SCHEMA_ASSEMBLYREF,
	SCHEMA_ASSEMBLYREFPROCESSOR,
	SCHEMA_ASSEMBLYREFOS,
	SCHEMA_FILE,
	SCHEMA_EXPORTEDTYPE,
	SCHEMA_MANIFESTRESOURCE,
	SCHEMA_TWO_INDEXES,
	SCHEMA_GENERICPARAM,
	SCHEMA_METHODSPEC,
	SCHEMA_GENERICPARAMCONSTRAINT,
};
// Each SCHEMA offset adds the length of the preceding schema, MT_END included, so a column added
// without raising the next offset makes the sum miss the array size and stops the build.
static_assert (sizeof (TableSchemas) == SCHEMA_LAST, "schema offsets");

const char *const table_names [ORVA_TABLE_NUM] = {
	"Module",
	"TypeRef",
	"TypeDef",
	"FieldPtr",
	"Field",
	"MethodPtr",
	"Method",
	"ParamPtr",
	"Param",
	"InterfaceImpl",
	"MemberRef",
	"Constant",
	"CustomAttribute",
	"FieldMarshal",
	"DeclSecurity",
	"ClassLayout",
	"FieldLayoutt",
	"StandaloneSig",
	"EventMap",
	"EventPtr",
	"Event",
	"PropertyMap",
	"PropertyPtr",
	"Property",
	"MethodSemantics",
	"MethodImpl",
	"Moduleref",
	"TypeSpec",
	"ImplMap",
	"FieldRVA",
	"",
	"",
	"Assembly",
	"AssemblyProcessor",
	"AssemblyOS",
	"AssemblyRef",
	"AssemblyRefProcessor",
	"AssemblyRefOS",
	"File",
	"ExportedType",
	"ManifestResource",
	"NestedClass",
	"GenericParam",
	"MethodSpec",
	"GenericParamConstraint",
};

/* A coded index: its tag bits, the tables its tags name (-1: unused tag) and the tables
 * whose row counts decide its width. */
struct CodedIndex {
	// The tag sits in this many low bits and the 1-based row number in the bits above it.
	guint8 bits;
	gint8 tags [22];
	// Bounds the tag before it is looked up: array entries past this count are zero, which would
	// pass for a table number.
	guint8 ntags;
	// Kept apart from tags because the two sets differ for HasCustomAttribute and
	// CustomAttributeType.
	gint8 width_tables [22];
	guint8 nwidth;
};

#define T(x) ORVA_TABLE_##x
const CodedIndex coded_indexes [] = {
	/* MT_CONST_IDX */
	{ 2, { T (FIELD), T (PARAM), T (PROPERTY) }, 3, { T (FIELD), T (PARAM), T (PROPERTY) }, 3 },
	/* MT_HASCAT_IDX: GenericParam, GenericParamConstraint and MethodSpec do not widen it. */
	{ 5,
	        { T (METHOD), T (FIELD), T (TYPEREF), T (TYPEDEF), T (PARAM), T (INTERFACEIMPL), T (MEMBERREF),
	                T (MODULE), T (DECLSECURITY), T (PROPERTY), T (EVENT), T (STANDALONESIG), T (MODULEREF),
	                T (TYPESPEC), T (ASSEMBLY), T (ASSEMBLYREF), T (FILE), T (EXPORTEDTYPE), T (MANIFESTRESOURCE),
	                T (GENERICPARAM), T (GENERICPARAMCONSTRAINT), T (METHODSPEC) },
	        22,
	        { T (MODULE), T (TYPEREF), T (TYPEDEF), T (FIELD), T (METHOD), T (PARAM), T (INTERFACEIMPL),
	                T (MEMBERREF), T (DECLSECURITY), T (STANDALONESIG), T (EVENT), T (PROPERTY), T (MODULEREF),
	                T (TYPESPEC), T (ASSEMBLY), T (ASSEMBLYREF), T (FILE), T (EXPORTEDTYPE), T (MANIFESTRESOURCE) },
	        19 },
	/* MT_CAT_IDX: the unused tags' tables count towards the width. */
	{ 3, { -1, -1, T (METHOD), T (MEMBERREF), -1 }, 5, { T (TYPEREF), T (TYPEDEF), T (METHOD), T (MEMBERREF) }, 4 },
	/* MT_HASDEC_IDX */
	{ 2, { T (TYPEDEF), T (METHOD), T (ASSEMBLY) }, 3, { T (TYPEDEF), T (METHOD), T (ASSEMBLY) }, 3 },
	/* MT_IMPL_IDX */
	{ 2, { T (FILE), T (ASSEMBLYREF), T (EXPORTEDTYPE) }, 3, { T (FILE), T (ASSEMBLYREF), T (EXPORTEDTYPE) }, 3 },
	/* MT_HFM_IDX */
	{ 1, { T (FIELD), T (PARAM) }, 2, { T (FIELD), T (PARAM) }, 2 },
	/* MT_MF_IDX */
	{ 1, { T (FIELD), T (METHOD) }, 2, { T (FIELD), T (METHOD) }, 2 },
	/* MT_TDOR_IDX */
	{ 2, { T (TYPEDEF), T (TYPEREF), T (TYPESPEC) }, 3, { T (TYPEDEF), T (TYPEREF), T (TYPESPEC) }, 3 },
	/* MT_MRP_IDX */
	{ 3, { T (TYPEDEF), T (TYPEREF), T (MODULEREF), T (METHOD), T (TYPESPEC) }, 5,
	        { T (TYPEDEF), T (TYPEREF), T (MODULEREF), T (METHOD), T (TYPESPEC) }, 5 },
	/* MT_MDOR_IDX */
	{ 1, { T (METHOD), T (MEMBERREF) }, 2, { T (METHOD), T (MEMBERREF) }, 2 },
	/* MT_HS_IDX */
	{ 1, { T (EVENT), T (PROPERTY) }, 2, { T (EVENT), T (PROPERTY) }, 2 },
	/* MT_RS_IDX */
	{ 2, { T (MODULE), T (MODULEREF), T (ASSEMBLYREF), T (TYPEREF) }, 4,
	        { T (MODULE), T (MODULEREF), T (ASSEMBLYREF), T (TYPEREF) }, 4 },
};
/* GenericParam's Owner column. */
const CodedIndex type_or_method_def = { 1, { T (TYPEDEF), T (METHOD) }, 2, { T (TYPEDEF), T (METHOD) }, 2 };

/* Target table of a single-table index column; -1 for a column that is not one. */
int
index_target (int table, int col)
{
	// Only TypeDef, EventMap and PropertyMap depend on col. For the others the table alone
	// decides, so the answer has a meaning only for MT_TABLE_IDX columns, the ones both callers
	// ask about.
	switch (table) {
	case T (TYPEDEF): return col == 4 ? T (FIELD) : col == 5 ? T (METHOD) :
		                                                   -1;
	case T (FIELD_POINTER): return T (FIELD);
	case T (METHOD_POINTER): return T (METHOD);
	case T (METHOD): return T (PARAM);
	case T (PARAM_POINTER): return T (PARAM);
	case T (INTERFACEIMPL): return T (TYPEDEF);
	case T (CLASSLAYOUT): return T (TYPEDEF);
	case T (FIELDLAYOUT): return T (FIELD);
	case T (EVENTMAP): return col == 0 ? T (TYPEDEF) : T (EVENT);
	case T (EVENT_POINTER): return T (EVENT);
	case T (PROPERTYMAP): return col == 0 ? T (TYPEDEF) : T (PROPERTY);
	case T (PROPERTY_POINTER): return T (PROPERTY);
	case T (METHODSEMANTICS): return T (METHOD);
	case T (METHODIMPL): return T (TYPEDEF);
	case T (IMPLMAP): return T (MODULEREF);
	case T (FIELDRVA): return T (FIELD);
	case T (ASSEMBLYREFPROCESSOR): return T (ASSEMBLYREF);
	case T (ASSEMBLYREFOS): return T (ASSEMBLYREF);
	case T (NESTEDCLASS): return T (TYPEDEF);
	case T (GENERICPARAMCONSTRAINT): return T (GENERICPARAM);
	// ExportedType and GenericParam end up here as well, so callers must deal with their
	// MT_TABLE_IDX columns before asking.
	default: return -1;
	}
}
#undef T

/* Zeroed stand-in for a row, heap entry or GUID asked for out of range. */
alignas (8) const char empty_block [256] = { 0 };

inline guint32
rows_of (OrvaImage *meta, int table)
{
	return meta->tables [table].rows;
}

// The largest of the width tables decides, because a row number must fit in 16 bits less the tag.
// With 2 tag bits, 16383 rows still give 2 bytes, since 16383 shifted by 2 plus tag 3 is 65535;
// 16384 rows give 4.
int
coded_width (OrvaImage *meta, const CodedIndex &ci)
{
	guint32 max = 0;
	for (int i = 0; i < ci.nwidth; i++)
		max = MAX (max, rows_of (meta, ci.width_tables [i]));
	return max >= (1u << (16 - ci.bits)) ? 4 : 2;
}

// Bytes are put together one by one because table data is little-endian and a column may start at
// an odd address, whatever the host.
inline guint32
read_le (const char *p, int width)
{
	const guint8 *b = (const guint8 *) p;
	switch (width) {
	case 1: return b [0];
	case 2: return b [0] | (b [1] << 8);
	default: return b [0] | (b [1] << 8) | (b [2] << 16) | ((guint32) b [3] << 24);
	}
}

// Widths are stored less one in two bits, so 1, 2 and 4 become 0, 1 and 3.
inline int
col_width (guint32 bitfield, int col)
{
	return ((bitfield >> (col * 2)) & 3) + 1;
}

inline int
col_count (guint32 bitfield)
{
	// The column count occupies the top byte, which leaves 24 bits, or room for 12 columns.
	return bitfield >> 24;
}

} // namespace

extern "C" const char *
orva_meta_table_name (int table)
{
	if (table < 0 || table >= ORVA_TABLE_NUM)
		return "";
	return table_names [table];
}

// Adds up the column widths of one table and packs them for the row decoders. All row counts and
// heap width flags must be set before, because they decide the widths. With narrow heaps the
// Module table has five 2-byte columns, giving size 10 and bitfield 0x05000155.
extern "C" int
orva_metadata_compute_size (OrvaImage *meta, int tableindex, guint32 *result_bitfield)
{
	guint32 bitfield = 0;
	int size = 0, n = 0;
	for (const guint8 *kind = TableSchemas + table_description [tableindex]; *kind != MT_END; kind++, n++) {
		int width;
		switch (*kind) {
		case MT_UINT32: width = 4; break;
		case MT_UINT16: width = 2; break;
		case MT_UINT8: width = 1; break;
		case MT_BLOB_IDX: width = meta->idx_blob_wide ? 4 : 2; break;
		case MT_STRING_IDX: width = meta->idx_string_wide ? 4 : 2; break;
		case MT_GUID_IDX: width = meta->idx_guid_wide ? 4 : 2; break;
		case MT_TABLE_IDX:
			if (tableindex == ORVA_TABLE_EXPORTEDTYPE && n == 1) {
				width = 4; /* TypeDefId is a plain 32-bit hint */
			} else if (tableindex == ORVA_TABLE_GENERICPARAM && n == 2) {
				// GenericParam's third column is a coded index although its schema calls it a
				// table index, so the tag bits count towards the width.
				width = coded_width (meta, type_or_method_def);
			} else {
				int target = index_target (tableindex, n);
				if (target < 0)
					orvaeg_error ("Cannot size the index column %d of table %d", n, tableindex);
				width = rows_of (meta, target) >= 65536 ? 4 : 2;
			}
			break;
		default:
			width = coded_width (meta, coded_indexes [*kind - MT_CONST_IDX]);
			break;
		}
		bitfield |= (guint32) (width - 1) << (n * 2);
		size += width;
	}
	*result_bitfield = bitfield | ((guint32) n << 24);
	return size;
}

// Lays the tables out one after another from tables_base in ascending table number, so one wrong
// row size would shift every later table. Row counts and heap widths must already be in place.
extern "C" void
orva_metadata_compute_table_bases (OrvaImage *meta)
{
	const char *base = meta->tables_base;
	for (int i = 0; i < ORVA_TABLE_NUM; i++) {
		OrvaTableInfo *table = &meta->tables [i];
		// An absent table takes no space, and its base, row size and bitfield are left as they
		// were.
		if (table->rows == 0)
			continue;
		guint32 bitfield;
		table->row_size = orva_metadata_compute_size (meta, i, &bitfield);
		table->size_bitfield = bitfield;
		table->base = base;
		base += (guint32) table->rows * table->row_size;
	}
}

// idx counts from 1, as in tokens, whereas the row decoders count from 0. A bad table or row, the
// nil row 0 included, is answered with the zeroed block, not with NULL.
extern "C" const char *
orva_metadata_locate (OrvaImage *meta, int table, int idx)
{
	orvaeg_return_val_if_fail (table >= 0 && table < ORVA_TABLE_NUM, empty_block);
	orvaeg_return_val_if_fail (idx > 0 && (guint32) idx <= meta->tables [table].rows, empty_block);
	return meta->tables [table].base + (guint32) (idx - 1) * meta->tables [table].row_size;
}

// The token's top byte is the table number and the low 24 bits are the row: 0x02000005 is TypeDef
// row 5.
extern "C" const char *
orva_metadata_locate_token (OrvaImage *meta, guint32 token)
{
	return orva_metadata_locate (meta, token >> 24, token & 0xffffff);
}

extern "C" const char *
orva_metadata_string_heap (OrvaImage *meta, guint32 index)
{
	/* An image without #Strings still answers index 0 with the empty string. */
	if (index == 0 && meta->heap_strings.size == 0)
		return empty_block;
	orvaeg_return_val_if_fail (index < meta->heap_strings.size, empty_block);
	return meta->heap_strings.data + index;
}

// The result points at the entry's length prefix, not at its characters.
extern "C" const char *
orva_metadata_user_string (OrvaImage *meta, guint32 index)
{
	orvaeg_return_val_if_fail (index < meta->heap_us.size, empty_block);
	return meta->heap_us.data + index;
}

// The result points at the compressed length, which the caller still has to decode. That length is
// not compared with the heap here; orva_metadata_blob_heap_checked does so.
extern "C" const char *
orva_metadata_blob_heap (OrvaImage *meta, guint32 index)
{
	if (index == 0 && meta->heap_blob.size == 0)
		return empty_block;
	orvaeg_return_val_if_fail (index < meta->heap_blob.size, empty_block);
	return meta->heap_blob.data + index;
}

// Unlike orva_metadata_blob_heap this returns the contents behind the length prefix and passes the
// length through size, which may be NULL. A prefix or contents reaching past the heap gives NULL
// and leaves size unwritten.
extern "C" const char *
orva_metadata_blob_heap_checked (OrvaImage *meta, guint32 index, guint32 *size)
{
	if (index == 0 && meta->heap_blob.size == 0) {
		if (size)
			*size = 0;
		return empty_block;
	}
	if (index >= meta->heap_blob.size)
		return NULL;
	const char *end = meta->heap_blob.data + meta->heap_blob.size;
	const char *data;
	guint32 len;
	if (!orva_metadata_decode_value_checked (meta->heap_blob.data + index, end, &len, &data))
		return NULL;
	// Comparing with the bytes left avoids adding a length from the file to a pointer, which could
	// wrap.
	if (len > (guint32) (end - data))
		return NULL;
	if (size)
		*size = len;
	return data;
}

// Indexes count from 1 in units of 16 bytes, so index 2 starts at byte 16. Index 0 means no GUID
// and counts as out of range here.
extern "C" const char *
orva_metadata_guid_heap (OrvaImage *meta, guint32 index)
{
	orvaeg_return_val_if_fail (index > 0 && index <= meta->heap_guid.size / 16, empty_block);
	return meta->heap_guid.data + (index - 1) * 16;
}

// Expands one row, counted from 0, into one 32-bit value per column. res_size must equal the
// column count exactly, so a caller whose layout has another number of columns gets zeros instead
// of a partial row.
extern "C" void
orva_metadata_decode_row (const OrvaTableInfo *t, int idx, guint32 *res, int res_size)
{
	guint32 bitfield = t->size_bitfield;
	int count = col_count (bitfield);
	if (idx < 0 || (guint32) idx >= t->rows || res_size != count) {
		/* Never read outside the table: the caller sees zeros. */
		orvaeg_critical ("%s:%d: assertion '%s' failed", __FILE__, __LINE__,
		        "idx < t->rows && res_size == count");
		if (res_size > 0)
			memset (res, 0, sizeof (guint32) * res_size);
		return;
	}
	const char *data = t->base + (guint32) idx * t->row_size;
	for (int i = 0; i < count; i++) {
		int width = col_width (bitfield, i);
		res [i] = read_le (data, width);
		data += width;
	}
}

// Adds up the widths before col and decodes just that column, which saves decoding a whole row
// when one value is wanted. A bad row or column yields 0.
extern "C" guint32
orva_metadata_decode_row_col (const OrvaTableInfo *t, int idx, guint col)
{
	guint32 bitfield = t->size_bitfield;
	orvaeg_return_val_if_fail (idx >= 0 && (guint32) idx < t->rows, 0);
	orvaeg_return_val_if_fail (col < (guint) col_count (bitfield), 0);
	const char *data = t->base + (guint32) idx * t->row_size;
	for (guint i = 0; i < col; i++)
		data += col_width (bitfield, i);
	return read_le (data, col_width (bitfield, col));
}

// Maps a 1-based row through the matching pointer table, if the image has one: when row 3 of
// FieldPtr holds 7, Field index 3 becomes 7. Other tables, and images without the uncompressed
// flag, get the index back unchanged.
extern "C" guint32
orva_metadata_translate_token_index (OrvaImage *image, int table, guint32 idx)
{
	if (!image->uncompressed_metadata)
		return idx;
	int ptr_table;
	switch (table) {
	case ORVA_TABLE_FIELD: ptr_table = ORVA_TABLE_FIELD_POINTER; break;
	case ORVA_TABLE_METHOD: ptr_table = ORVA_TABLE_METHOD_POINTER; break;
	case ORVA_TABLE_PARAM: ptr_table = ORVA_TABLE_PARAM_POINTER; break;
	case ORVA_TABLE_EVENT: ptr_table = ORVA_TABLE_EVENT_POINTER; break;
	case ORVA_TABLE_PROPERTY: ptr_table = ORVA_TABLE_PROPERTY_POINTER; break;
	default: return idx;
	}
	if (image->tables [ptr_table].rows == 0)
		return idx;
	// Pointer tables have a single column, the real 1-based row. An index outside the pointer
	// table, such as 0, comes back as 0.
	return orva_metadata_decode_row_col (&image->tables [ptr_table], (int) idx - 1, 0);
}

// idx counts from 0 while the translation counts from 1, hence the adjustments. A failed
// translation gives 0, thus row -1, which orva_metadata_decode_row rejects by zeroing res.
extern "C" void
orva_metadata_decode_table_row (OrvaImage *image, int table, int idx, guint32 *res,
        int res_size)
{
	if (image->uncompressed_metadata)
		idx = (int) orva_metadata_translate_token_index (image, table, idx + 1) - 1;
	orva_metadata_decode_row (&image->tables [table], idx, res, res_size);
}

extern "C" guint32
orva_metadata_decode_table_row_col (OrvaImage *image, int table, int idx, guint col)
{
	if (image->uncompressed_metadata)
		idx = (int) orva_metadata_translate_token_index (image, table, idx + 1) - 1;
	return orva_metadata_decode_row_col (&image->tables [table], idx, col);
}

// The top bits of the first byte give the length: below 0x80 one byte with 7 bits, below 0xC0 two
// with 14, otherwise four with 29, high byte first. So 0xAE 0x57 yields 0x2E57. Up to four bytes
// are read without a bound, so ptr must lie in data already checked.
extern "C" guint32
orva_metadata_decode_value (const char *ptr, const char **rptr)
{
	const guint8 *p = (const guint8 *) ptr;
	guint32 b = p [0], value;
	int len;
	if (b < 0x80) {
		value = b;
		len = 1;
	} else if (b < 0xC0) {
		value = ((b & 0x3F) << 8) | p [1];
		len = 2;
	} else {
		value = ((b & 0x1F) << 24) | (p [1] << 16) | (p [2] << 8) | p [3];
		len = 4;
	}
	if (rptr)
		*rptr = ptr + len;
	return value;
}

extern "C" guint32
orva_metadata_decode_blob_size (const char *ptr, const char **rptr)
{
	return orva_metadata_decode_value (ptr, rptr);
}

namespace {

/* The encoded length, not the size of the unsigned value, tells the form: a two-byte
 * encoding of a small rotated value (such as -8192, 0x80 0x01) is still a two-byte form. */
gint32
sign_decode (guint32 u, long len)
{
	// The sign was rotated into bit 0, and the shift drops it. For a negative value the offset of
	// its form is then taken off: the single byte 0x7B is 123, which is odd, so the result is 61 -
	// 64 = -3.
	gint32 r = (gint32) (u >> 1);
	if (!(u & 1))
		return r;
	if (len == 1)
		return r - 0x40;
	if (len == 2)
		return r - 0x2000;
	return r - 0x10000000;
}

} // namespace

extern "C" gint32
orva_metadata_decode_signed_value (const char *ptr, const char **rptr)
{
	const char *next;
	guint32 u = orva_metadata_decode_value (ptr, &next);
	if (rptr)
		*rptr = next;
	return sign_decode (u, next - ptr);
}

// Bounded variant: the first byte is read only when ptr is before end, and the length it calls for
// must fit as well. On FALSE neither value nor rptr is written.
extern "C" gboolean
orva_metadata_decode_value_checked (const char *ptr, const char *end, guint32 *value,
        const char **rptr)
{
	if (!ptr || ptr >= end)
		return FALSE;
	guint8 b = *(const guint8 *) ptr;
	int len = b < 0x80 ? 1 : b < 0xC0 ? 2 :
	                                    4;
	if (end - ptr < len)
		return FALSE;
	*value = orva_metadata_decode_value (ptr, rptr);
	return TRUE;
}

extern "C" gboolean
orva_metadata_decode_signed_value_checked (const char *ptr, const char *end,
        gint32 *value, const char **rptr)
{
	guint32 u;
	const char *next;
	if (!orva_metadata_decode_value_checked (ptr, end, &u, &next))
		return FALSE;
	*value = sign_decode (u, next - ptr);
	if (rptr)
		*rptr = next;
	return TRUE;
}

// Picks the shortest form that orva_metadata_decode_value reads back: 0x80 becomes 0x80 0x80, and
// 0x4000 becomes 0xC0 0x00 0x40 0x00. buf needs room for up to four bytes.
extern "C" void
orva_metadata_encode_value (guint32 value, char *buf, char **endbuf)
{
	guint8 *p = (guint8 *) buf;
	if (value < 0x80) {
		*p++ = value;
	} else if (value < 0x4000) {
		*p++ = 0x80 | (value >> 8);
		*p++ = value & 0xFF;
	} else {
		// 29 bits is the most the format holds. A larger value writes nothing and leaves endbuf
		// unset.
		orvaeg_return_if_fail (value < 0x20000000);
		*p++ = 0xC0 | (value >> 24);
		*p++ = (value >> 16) & 0xFF;
		*p++ = (value >> 8) & 0xFF;
		*p++ = value & 0xFF;
	}
	if (endbuf)
		*endbuf = (char *) p;
}

// Turns a TypeDefOrRef coded index into a token: 0x31 has tag 1 and row 12, so it becomes TypeRef
// row 12. Tag 3 is undefined and yields 0.
extern "C" guint32
orva_metadata_token_from_dor (guint32 dor_index)
{
	guint32 row = dor_index >> 2;
	switch (dor_index & 3) {
	case 0: return ORVA_TOKEN_TYPE_DEF | row;
	case 1: return ORVA_TOKEN_TYPE_REF | row;
	case 2: return ORVA_TOKEN_TYPE_SPEC | row;
	default:
		orvaeg_critical ("%s:%d: assertion '%s' failed", __FILE__, __LINE__, "(dor_index & 3) != 3");
		return 0;
	}
}

extern "C" guint32
orva_metadata_parse_typedef_or_ref (OrvaImage *m, const char *ptr, const char **rptr)
{
	(void) m;
	return orva_metadata_token_from_dor (orva_metadata_decode_value (ptr, rptr));
}

// Reads one modifier if ptr is at one, 0x1F for required or 0x20 for optional, and otherwise
// returns FALSE with rptr unchanged, so a caller can loop until FALSE. dest may be NULL to skip a
// modifier.
extern "C" gboolean
orva_metadata_parse_custom_mod (OrvaImage *m, OrvaCustomMod *dest, const char *ptr,
        const char **rptr)
{
	OrvaCustomMod scratch;
	guint8 b = *(const guint8 *) ptr;
	if (b != 0x1F && b != 0x20)
		return FALSE;
	if (!dest)
		dest = &scratch;
	dest->required = b == 0x1F;
	dest->token = orva_metadata_parse_typedef_or_ref (m, ptr + 1, &ptr);
	if (rptr)
		*rptr = ptr;
	return TRUE;
}

/* Checks every heap index and table index of every row, and every blob those rows name, so
 * that the decoders and heap accessors never leave the image afterwards. */
extern "C" gboolean
orva_metadata_check_tables (OrvaImage *image, char **message)
{
	guint32 guid_count = image->heap_guid.size / 16;

	for (int t = 0; t < ORVA_TABLE_NUM; t++) {
		const OrvaTableInfo *info = &image->tables [t];
		if (info->rows == 0)
			continue;
		const guint8 *schema = TableSchemas + table_description [t];
		// The bitfield and base come from orva_metadata_compute_table_bases, which must have run
		// before this check.
		int ncols = col_count (info->size_bitfield);
		for (guint32 r = 0; r < info->rows; r++) {
			const char *row = info->base + r * info->row_size;
			for (int c = 0; c < ncols; c++) {
				int width = col_width (info->size_bitfield, c);
				guint32 v = read_le (row, width);
				row += width;
				const char *what = NULL;
				switch (schema [c]) {
				case MT_UINT32:
				case MT_UINT16:
				case MT_UINT8:
					break;
				case MT_STRING_IDX:
					if (v >= image->heap_strings.size && !(v == 0 && image->heap_strings.size == 0))
						what = "string index outside #Strings";
					break;
				case MT_GUID_IDX:
					// GUID indexes start at 1, so the count itself is valid and 0 stands for no
					// GUID.
					if (v > guid_count)
						what = "GUID index outside #GUID";
					break;
				case MT_BLOB_IDX:
					if (v == 0 && image->heap_blob.size == 0)
						break;
					if (!orva_metadata_blob_heap_checked (image, v, NULL))
						what = "blob index or blob length outside #Blob";
					break;
				case MT_TABLE_IDX: {
					// TypeDefId is only a hint, so it is not held against a row count.
					if (t == ORVA_TABLE_EXPORTEDTYPE && c == 1)
						break;
					// One past the last row is allowed because list columns use it for an empty
					// list at the end: with 10 Field rows, a last type without fields holds 11.
					// Where that value is used as a plain row, the row accessors reject it.
					const CodedIndex *ci = NULL;
					if (t == ORVA_TABLE_GENERICPARAM && c == 2) {
						ci = &type_or_method_def;
					} else if (v > rows_of (image, index_target (t, c)) + 1) {
						what = "table index past the end of its table";
						break;
					}
					if (!ci)
						break;
					guint32 tag = v & ((1u << ci->bits) - 1), trow = v >> ci->bits;
					// The tag is tested first, since it indexes tags, and an unused tag holds -1,
					// which must not reach rows_of.
					if (tag >= ci->ntags || ci->tags [tag] < 0 || trow > rows_of (image, ci->tags [tag]) + 1)
						what = "coded index outside its tables";
					break;
				}
				default: {
					// Zero means no reference. Without this exit a zero CustomAttributeType would
					// be refused, since its tag 0 is unused.
					if (v == 0)
						break;
					const CodedIndex &ci = coded_indexes [schema [c] - MT_CONST_IDX];
					guint32 tag = v & ((1u << ci.bits) - 1), trow = v >> ci.bits;
					if (tag >= ci.ntags || ci.tags [tag] < 0 || trow > rows_of (image, ci.tags [tag]) + 1)
						what = "coded index outside its tables";
					break;
				}
				}
				if (what) {
					// The message counts rows from 1, as tokens do, and columns from 0. The check
					// ends at the first bad column.
					if (message)
						*message = orvaeg_g_strdup_printf ("%s table row %u column %d: %s",
						        orva_meta_table_name (t), r + 1, c, what);
					return FALSE;
				}
			}
		}
	}
	return TRUE;
}
