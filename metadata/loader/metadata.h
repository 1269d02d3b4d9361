/* Metadata tables, heaps, coded indexes and the compressed integers of blobs. */
#ifndef ORVA_METADATA_METADATA_H
#define ORVA_METADATA_METADATA_H

#include "orvaeg/orvaeg.h"

/* Gives the metadata readers their shared vocabulary: table numbers, column positions, token
   kinds, and the functions that turn raw image bytes into rows, heap entries and integers. A
   lookup starts from a token or a table and row, is decoded into an array of guint32 columns, and
   the column enums below name the slots of that array. Columns that point into a heap are then
   resolved through the string, blob or GUID accessors. Signature blobs are read with the
   compressed-integer decoders, which hand back the advanced position through rptr so that calls
   can be chained. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;

/* The numbers are fixed by the file format and also form the top byte of a token, so entries must
   not be renumbered or reordered: ORVA_TABLE_METHOD is 0x06, which matches ORVA_TOKEN_METHOD_DEF
   0x06000000. */
enum {
	ORVA_TABLE_MODULE = 0x00,
	ORVA_TABLE_TYPEREF = 0x01,
	ORVA_TABLE_TYPEDEF = 0x02,
	ORVA_TABLE_FIELD_POINTER = 0x03,
	ORVA_TABLE_FIELD = 0x04,
	ORVA_TABLE_METHOD_POINTER = 0x05,
	ORVA_TABLE_METHOD = 0x06,
	ORVA_TABLE_PARAM_POINTER = 0x07,
	ORVA_TABLE_PARAM = 0x08,
	ORVA_TABLE_INTERFACEIMPL = 0x09,
	ORVA_TABLE_MEMBERREF = 0x0A,
	ORVA_TABLE_CONSTANT = 0x0B,
	ORVA_TABLE_CUSTOMATTRIBUTE = 0x0C,
	ORVA_TABLE_FIELDMARSHAL = 0x0D,
	ORVA_TABLE_DECLSECURITY = 0x0E,
	ORVA_TABLE_CLASSLAYOUT = 0x0F,
	ORVA_TABLE_FIELDLAYOUT = 0x10,
	ORVA_TABLE_STANDALONESIG = 0x11,
	ORVA_TABLE_EVENTMAP = 0x12,
	ORVA_TABLE_EVENT_POINTER = 0x13,
	ORVA_TABLE_EVENT = 0x14,
	ORVA_TABLE_PROPERTYMAP = 0x15,
	ORVA_TABLE_PROPERTY_POINTER = 0x16,
	ORVA_TABLE_PROPERTY = 0x17,
	ORVA_TABLE_METHODSEMANTICS = 0x18,
	ORVA_TABLE_METHODIMPL = 0x19,
	ORVA_TABLE_MODULEREF = 0x1A,
	ORVA_TABLE_TYPESPEC = 0x1B,
	ORVA_TABLE_IMPLMAP = 0x1C,
	ORVA_TABLE_FIELDRVA = 0x1D,
	ORVA_TABLE_UNUSED6 = 0x1E, /* ENCLog */
	ORVA_TABLE_UNUSED7 = 0x1F, /* ENCMap */
	ORVA_TABLE_ASSEMBLY = 0x20,
	ORVA_TABLE_ASSEMBLYPROCESSOR = 0x21,
	ORVA_TABLE_ASSEMBLYOS = 0x22,
	ORVA_TABLE_ASSEMBLYREF = 0x23,
	ORVA_TABLE_ASSEMBLYREFPROCESSOR = 0x24,
	ORVA_TABLE_ASSEMBLYREFOS = 0x25,
	ORVA_TABLE_FILE = 0x26,
	ORVA_TABLE_EXPORTEDTYPE = 0x27,
	ORVA_TABLE_MANIFESTRESOURCE = 0x28,
	ORVA_TABLE_NESTEDCLASS = 0x29,
	ORVA_TABLE_GENERICPARAM = 0x2A,
	ORVA_TABLE_METHODSPEC = 0x2B,
	ORVA_TABLE_GENERICPARAMCONSTRAINT = 0x2C,
	ORVA_TABLE_LAST = ORVA_TABLE_GENERICPARAMCONSTRAINT,
	/* One past the highest table number, 0x2C + 1 = 45, so an array of this length can be indexed
	   by every number above. */
	ORVA_TABLE_NUM = ORVA_TABLE_LAST + 1
};

/* Column numbers of the tables that are read column by column. */
enum {
	/* Order matters here and in the column enums that follow: each constant is a position within
	   the row, counted from 0. The closing _SIZE entry is therefore the column count, 6 for this
	   table, and gives the length for a decode buffer. */
	ORVA_METHOD_RVA,
	ORVA_METHOD_IMPLFLAGS,
	ORVA_METHOD_FLAGS,
	ORVA_METHOD_NAME,
	ORVA_METHOD_SIGNATURE,
	ORVA_METHOD_PARAMLIST,
	ORVA_METHOD_SIZE
};
enum {
	ORVA_PARAM_FLAGS,
	ORVA_PARAM_SEQUENCE,
	ORVA_PARAM_NAME,
	ORVA_PARAM_SIZE
};
enum {
	ORVA_MEMBERREF_CLASS,
	ORVA_MEMBERREF_NAME,
	ORVA_MEMBERREF_SIGNATURE,
	ORVA_MEMBERREF_SIZE
};
enum {
	ORVA_METHODSPEC_METHOD,
	ORVA_METHODSPEC_SIGNATURE,
	ORVA_METHODSPEC_SIZE
};
enum {
	ORVA_ASSEMBLY_HASH_ALG,
	ORVA_ASSEMBLY_MAJOR_VERSION,
	ORVA_ASSEMBLY_MINOR_VERSION,
	ORVA_ASSEMBLY_BUILD_NUMBER,
	ORVA_ASSEMBLY_REV_NUMBER,
	ORVA_ASSEMBLY_FLAGS,
	ORVA_ASSEMBLY_PUBLIC_KEY,
	ORVA_ASSEMBLY_NAME,
	ORVA_ASSEMBLY_CULTURE,
	ORVA_ASSEMBLY_SIZE
};
enum {
	/* This table has no hash algorithm column at the front, so its positions are one lower than
	   those of the assembly table: the name is column 6 here but 7 there. The two sets cannot be
	   swapped, although both sizes are 9. */
	ORVA_ASSEMBLYREF_MAJOR_VERSION,
	ORVA_ASSEMBLYREF_MINOR_VERSION,
	ORVA_ASSEMBLYREF_BUILD_NUMBER,
	ORVA_ASSEMBLYREF_REV_NUMBER,
	ORVA_ASSEMBLYREF_FLAGS,
	ORVA_ASSEMBLYREF_PUBLIC_KEY,
	ORVA_ASSEMBLYREF_NAME,
	ORVA_ASSEMBLYREF_CULTURE,
	ORVA_ASSEMBLYREF_HASH_VALUE,
	ORVA_ASSEMBLYREF_SIZE
};
enum {
	ORVA_MANIFEST_OFFSET,
	ORVA_MANIFEST_FLAGS,
	ORVA_MANIFEST_NAME,
	ORVA_MANIFEST_IMPLEMENTATION,
	ORVA_MANIFEST_SIZE
};
enum {
	ORVA_DECL_SECURITY_ACTION,
	ORVA_DECL_SECURITY_PARENT,
	ORVA_DECL_SECURITY_PERMISSIONSET,
	ORVA_DECL_SECURITY_SIZE
};
enum {
	ORVA_IMPLMAP_FLAGS,
	ORVA_IMPLMAP_MEMBER,
	ORVA_IMPLMAP_NAME,
	ORVA_IMPLMAP_SCOPE,
	ORVA_IMPLMAP_SIZE
};
enum {
	ORVA_MODULEREF_NAME,
	ORVA_MODULEREF_SIZE
};

/* Token kinds: the table number in the top byte. */
enum {
	/* The low 24 bits hold the row, so 0x0600000C is row 12 of the method table, and shifting a
	   token right by 24 gives its ORVA_TABLE_ number. */
	ORVA_TOKEN_MODULE = 0x00000000,
	ORVA_TOKEN_TYPE_REF = 0x01000000,
	ORVA_TOKEN_TYPE_DEF = 0x02000000,
	ORVA_TOKEN_FIELD_DEF = 0x04000000,
	ORVA_TOKEN_METHOD_DEF = 0x06000000,
	ORVA_TOKEN_PARAM_DEF = 0x08000000,
	ORVA_TOKEN_MEMBER_REF = 0x0a000000,
	ORVA_TOKEN_TYPE_SPEC = 0x1b000000,
	ORVA_TOKEN_ASSEMBLY_REF = 0x23000000,
	ORVA_TOKEN_METHOD_SPEC = 0x2b000000
};

typedef struct {
	const char *base;
	/* 24 bits match the row part of a token, so 16,777,215 is the largest count; the 8 bits beside
	   it limit a row to 255 bytes. */
	guint32 rows : 24;
	guint32 row_size : 8;
	guint32 size_bitfield;
} OrvaTableInfo;

/* One custom modifier of a type: required in bit 0, the modifier type's token above. */
typedef struct {
	guint32 required : 1;
	/* 31 bits are enough because the highest type token kind, 0x1b000000, leaves the top bit
	   clear. */
	guint32 token : 31;
} OrvaCustomMod;

const char *orva_meta_table_name (int table);
int orva_metadata_compute_size (OrvaImage *meta, int tableindex, guint32 *result_bitfield);
void orva_metadata_compute_table_bases (OrvaImage *meta);

const char *orva_metadata_locate (OrvaImage *meta, int table, int idx);
const char *orva_metadata_locate_token (OrvaImage *meta, guint32 token);

const char *orva_metadata_string_heap (OrvaImage *meta, guint32 index);
const char *orva_metadata_user_string (OrvaImage *meta, guint32 index);
const char *orva_metadata_blob_heap (OrvaImage *meta, guint32 index);
const char *orva_metadata_guid_heap (OrvaImage *meta, guint32 index);

/* The one checked way to read a blob: the pointer behind its length prefix, with the length
 * stored in *size; NULL when the index, the prefix or the data do not lie within #Blob. */
const char *orva_metadata_blob_heap_checked (OrvaImage *meta, guint32 index, guint32 *size);

/* res must have room for res_size values; pass the table's _SIZE constant so that the buffer and
   the column enum agree. */
void orva_metadata_decode_row (const OrvaTableInfo *t, int idx, guint32 *res, int res_size);
guint32 orva_metadata_decode_row_col (const OrvaTableInfo *t, int idx, guint col);
void orva_metadata_decode_table_row (OrvaImage *image, int table, int idx, guint32 *res, int res_size);
guint32 orva_metadata_decode_table_row_col (OrvaImage *image, int table, int idx, guint col);
guint32 orva_metadata_translate_token_index (OrvaImage *image, int table, guint32 idx);

/* Compressed integers take one, two or four bytes, chosen by the top bits of the first: 0x80 0x80
   is the two-byte form of 128. No end is passed, so the caller must already know that the whole
   encoding is readable. */
guint32 orva_metadata_decode_value (const char *ptr, const char **rptr);
guint32 orva_metadata_decode_blob_size (const char *ptr, const char **rptr);
/* The sign sits in the lowest bit of the compressed value, so the single byte 0x7B stands for -3
   here but 123 as an unsigned value. */
gint32 orva_metadata_decode_signed_value (const char *ptr, const char **rptr);
/* No buffer size is passed: buf needs room for the longest form, four bytes. */
void orva_metadata_encode_value (guint32 value, char *buf, char **endbuf);

/* Bounded forms: FALSE (nothing stored) when the encoding does not end before `end`. */
gboolean orva_metadata_decode_value_checked (const char *ptr, const char *end, guint32 *value,
        const char **rptr);
gboolean orva_metadata_decode_signed_value_checked (const char *ptr, const char *end, gint32 *value,
        const char **rptr);

/* The compressed value keeps the table choice in its low two bits and the row above them: 0x0D is
   tag 1 with row 3, the token 0x01000003. */
guint32 orva_metadata_parse_typedef_or_ref (OrvaImage *m, const char *ptr, const char **rptr);
guint32 orva_metadata_token_from_dor (guint32 dor_index);
gboolean orva_metadata_parse_custom_mod (OrvaImage *m, OrvaCustomMod *dest, const char *ptr,
        const char **rptr);

ORVAEG_END_DECLS

#endif
