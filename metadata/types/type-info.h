/*
 * type-info.h: sizes and alignments of types on the 32-bit target, type and signature
 * equality and hashing, marshal specs and the managed-to-native type mapping, and the small
 * accessors of type records and signatures.
 */
#ifndef ORVA_METADATA_TYPE_INFO_H
#define ORVA_METADATA_TYPE_INFO_H

#include "metadata/types/generic-sets.h"

/* Declares the operations on type records and signatures together with the vocabulary of
   marshaling: native type codes, conversion kinds and the parsed marshal spec. A caller looks up a
   spec blob for a field or parameter, parses it into an OrvaMarshalSpec and passes that to
   orva_type_to_unmanaged, which returns the native code and stores the conversion. A heap spec has
   to be released afterwards. The functions have C linkage conventions through the surrounding
   declaration macros. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaMarshalSpec OrvaMarshalSpec;

/* The parser stores the byte from the blob directly as the native kind and the mapping compares it
   with these constants, so the values follow the metadata format and cannot be renumbered. No
   constant is 0, which leaves 0 free to mean an unreadable spec or a failed mapping. */
typedef enum {
	ORVA_NATIVE_BOOLEAN = 0x02,
	ORVA_NATIVE_I1 = 0x03,
	ORVA_NATIVE_U1 = 0x04,
	ORVA_NATIVE_I2 = 0x05,
	ORVA_NATIVE_U2 = 0x06,
	ORVA_NATIVE_I4 = 0x07,
	ORVA_NATIVE_U4 = 0x08,
	ORVA_NATIVE_I8 = 0x09,
	ORVA_NATIVE_U8 = 0x0a,
	ORVA_NATIVE_R4 = 0x0b,
	ORVA_NATIVE_R8 = 0x0c,
	ORVA_NATIVE_CURRENCY = 0x0f,
	ORVA_NATIVE_BSTR = 0x13,
	ORVA_NATIVE_LPSTR = 0x14,
	ORVA_NATIVE_LPWSTR = 0x15,
	ORVA_NATIVE_LPTSTR = 0x16,
	ORVA_NATIVE_BYVALTSTR = 0x17,
	ORVA_NATIVE_IUNKNOWN = 0x19,
	ORVA_NATIVE_IDISPATCH = 0x1a,
	ORVA_NATIVE_STRUCT = 0x1b,
	ORVA_NATIVE_INTERFACE = 0x1c,
	ORVA_NATIVE_SAFEARRAY = 0x1d,
	ORVA_NATIVE_BYVALARRAY = 0x1e,
	ORVA_NATIVE_INT = 0x1f,
	ORVA_NATIVE_UINT = 0x20,
	ORVA_NATIVE_VBBYREFSTR = 0x22,
	ORVA_NATIVE_ANSIBSTR = 0x23,
	ORVA_NATIVE_TBSTR = 0x24,
	ORVA_NATIVE_VARIANTBOOL = 0x25,
	ORVA_NATIVE_FUNC = 0x26,
	ORVA_NATIVE_ASANY = 0x28,
	ORVA_NATIVE_LPARRAY = 0x2a,
	ORVA_NATIVE_LPSTRUCT = 0x2b,
	ORVA_NATIVE_CUSTOM = 0x2c,
	ORVA_NATIVE_ERROR = 0x2d,
	ORVA_NATIVE_MAX = 0x50
} OrvaMarshalNative;

/* Conversion kinds of the wrapper generator, by number (0: none). */
typedef enum {
	/* Also left in place when no mapping is found, so failure shows in the returned native code of
	   0 and not here. */
	ORVA_MARSHAL_CONV_NONE = 0,
	ORVA_MARSHAL_CONV_BOOL_VARIANTBOOL = 1,
	ORVA_MARSHAL_CONV_BOOL_I4 = 2,
	ORVA_MARSHAL_CONV_STR_BSTR = 3,
	ORVA_MARSHAL_CONV_STR_LPSTR = 4,
	ORVA_MARSHAL_CONV_LPSTR_STR = 5,
	ORVA_MARSHAL_CONV_LPTSTR_STR = 6,
	ORVA_MARSHAL_CONV_STR_LPWSTR = 7,
	ORVA_MARSHAL_CONV_LPWSTR_STR = 8,
	ORVA_MARSHAL_CONV_STR_LPTSTR = 9,
	ORVA_MARSHAL_CONV_STR_ANSIBSTR = 10,
	ORVA_MARSHAL_CONV_STR_TBSTR = 11,
	ORVA_MARSHAL_CONV_STR_BYVALSTR = 12,
	ORVA_MARSHAL_CONV_STR_BYVALWSTR = 13,
	ORVA_MARSHAL_CONV_SB_LPSTR = 14,
	ORVA_MARSHAL_CONV_SB_LPTSTR = 15,
	ORVA_MARSHAL_CONV_SB_LPWSTR = 16,
	ORVA_MARSHAL_CONV_LPSTR_SB = 17,
	ORVA_MARSHAL_CONV_LPTSTR_SB = 18,
	ORVA_MARSHAL_CONV_LPWSTR_SB = 19,
	ORVA_MARSHAL_CONV_ARRAY_BYVALARRAY = 20,
	ORVA_MARSHAL_CONV_ARRAY_BYVALCHARARRAY = 21,
	ORVA_MARSHAL_CONV_ARRAY_SAVEARRAY = 22,
	ORVA_MARSHAL_CONV_ARRAY_LPARRAY = 23,
	ORVA_MARSHAL_FREE_LPARRAY = 24,
	ORVA_MARSHAL_CONV_OBJECT_INTERFACE = 25,
	ORVA_MARSHAL_CONV_OBJECT_IDISPATCH = 26,
	ORVA_MARSHAL_CONV_OBJECT_IUNKNOWN = 27,
	ORVA_MARSHAL_CONV_OBJECT_STRUCT = 28,
	ORVA_MARSHAL_CONV_DEL_FTN = 29,
	ORVA_MARSHAL_CONV_FTN_DEL = 30,
	ORVA_MARSHAL_FREE_ARRAY = 31,
	ORVA_MARSHAL_CONV_BSTR_STR = 32,
	ORVA_MARSHAL_CONV_SAFEHANDLE = 33,
	ORVA_MARSHAL_CONV_HANDLEREF = 34
} OrvaMarshalConv;

/* native selects the valid union member: array_data for LPARRAY, BYVALARRAY and BYVALTSTR,
   custom_data for CUSTOM and safearray_data for SAFEARRAY. For other kinds the union stays zeroed. */
struct _OrvaMarshalSpec {
	guint32 native;
	union {
		struct {
			guint32 elem_type;
			/* For LPARRAY an absent count is stored as -1 and reads as 0xffffffff; for the
			   by-value kinds an absent count stays 0. */
			guint32 num_elem;
			/* Narrowed to 16 signed bits from the blob value; -1 means that no parameter was named
			   for an LPARRAY. */
			gint16 param_num;
			gint16 elem_mult;
		} array_data;
		struct {
			/* Name and cookie are terminated copies that live as long as the spec's own memory;
			   either is NULL if its string could not be read. */
			char *custom_name;
			char *cookie;
			/* The parent_image given to the parser; the spec only refers to it, and freeing the
			   spec leaves it alone. */
			OrvaImage *image;
		} custom_data;
		struct {
			guint32 elem_type;
			guint32 num_elem;
		} safearray_data;
	} data;
};

int orva_type_size (OrvaType *t, int *align);
int orva_type_stack_size (OrvaType *t, int *align);
/* align may be NULL here and in orva_type_stack_size, but not in orva_type_size. Pass allow_open
   as TRUE only where one pointer slot is an acceptable size for an open type parameter. */
int orva_type_stack_size_internal (OrvaType *t, int *align, gboolean allow_open);
void orva_type_set_alignment (OrvaTypeEnum type, int align);
gboolean orva_metadata_type_equal (OrvaType *t1, OrvaType *t2);
/* With signature_only set, type parameters match by position even when their owners differ, and
   array classes are compared by structure; without it the comparison is for identity. */
gboolean orva_metadata_type_equal_full (OrvaType *t1, OrvaType *t2, gboolean signature_only);
gboolean orva_metadata_class_equal (OrvaClass *c1, OrvaClass *c2, gboolean signature_only);
gboolean orva_metadata_signature_equal (OrvaMethodSignature *sig1, OrvaMethodSignature *sig2);
guint orva_metadata_type_hash (OrvaType *t1);
guint orva_signature_hash (OrvaMethodSignature *sig);
guint orva_metadata_str_hash (gconstpointer v1);
/* A non-NULL image supplies the memory for the spec; with NULL the spec goes on the heap and the
   caller frees it. */
OrvaMarshalSpec *orva_metadata_parse_marshal_spec_full (OrvaImage *image, OrvaImage *parent_image,
        const char *ptr);
OrvaMarshalSpec *orva_metadata_parse_marshal_spec (OrvaImage *image, const char *ptr);
void orva_metadata_free_marshal_spec (OrvaMarshalSpec *spec);
/* idx is the 0-based row of the field or parameter. NULL means that it has no marshal info. */
const char *orva_metadata_get_marshal_info (OrvaImage *meta, guint32 idx, gboolean is_field);
/* conv may be NULL. A return value of 0 means that the type and the spec cannot be combined. */
guint32 orva_type_to_unmanaged (OrvaType *type, OrvaMarshalSpec *mspec, gboolean as_field,
        gboolean unicode, OrvaMarshalConv *conv);

gboolean orva_type_is_byref (OrvaType *type);
int orva_type_get_type (OrvaType *type);
OrvaClass *orva_type_get_class (OrvaType *type);
OrvaArrayType *orva_type_get_array_type (OrvaType *type);
OrvaType *orva_type_get_ptr_type (OrvaType *type);
OrvaMethodSignature *orva_type_get_signature (OrvaType *type);
OrvaClass *orva_type_get_modifiers (OrvaType *type, gboolean *is_required, gpointer *iter);
gboolean orva_type_is_struct (OrvaType *type);
gboolean orva_type_is_void (OrvaType *type);
gboolean orva_type_is_pointer (OrvaType *type);
gboolean orva_type_is_reference (OrvaType *type);
OrvaType *orva_signature_get_return_type (OrvaMethodSignature *sig);
/* Set *iter to NULL before the first call and leave the signature unchanged until the walk is
   over, because the iterator points into its parameter array. */
OrvaType *orva_signature_get_params (OrvaMethodSignature *sig, gpointer *iter);
guint32 orva_signature_get_param_count (OrvaMethodSignature *sig);
guint32 orva_signature_get_call_conv (OrvaMethodSignature *sig);
int orva_signature_vararg_start (OrvaMethodSignature *sig);
gboolean orva_signature_is_instance (OrvaMethodSignature *sig);
gboolean orva_signature_explicit_this (OrvaMethodSignature *sig);
gboolean orva_signature_param_is_out (OrvaMethodSignature *sig, int param_num);

ORVAEG_END_DECLS

#endif
