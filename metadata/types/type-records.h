/*
 * type-records.h: type records (OrvaType), custom modifiers and method signatures, and the
 * parsers that build them from signature blobs.
 *
 * Signature blobs are outside input: every parser here is bounded by the blob heap (or the
 * image data) it reads from, limits nesting, and refuses counts that cannot fit in the
 * bytes that remain.
 */
#ifndef ORVA_METADATA_TYPE_RECORDS_H
#define ORVA_METADATA_TYPE_RECORDS_H

#include "orvaeg/orvaeg.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct OrvaMemPool OrvaMemPool;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaArrayType OrvaArrayType;
typedef struct _OrvaGenericClass OrvaGenericClass;
typedef struct _OrvaGenericParam OrvaGenericParam;
typedef struct _OrvaGenericContainer OrvaGenericContainer;
typedef struct _OrvaMethodSignature OrvaMethodSignature;
typedef struct _OrvaType OrvaType;

/* Element-type codes: the values of the standard's element types. */
typedef enum {
	ORVA_TYPE_END = 0x00,
	ORVA_TYPE_VOID = 0x01,
	ORVA_TYPE_BOOLEAN = 0x02,
	ORVA_TYPE_CHAR = 0x03,
	ORVA_TYPE_I1 = 0x04,
	ORVA_TYPE_U1 = 0x05,
	ORVA_TYPE_I2 = 0x06,
	ORVA_TYPE_U2 = 0x07,
	ORVA_TYPE_I4 = 0x08,
	ORVA_TYPE_U4 = 0x09,
	ORVA_TYPE_I8 = 0x0a,
	ORVA_TYPE_U8 = 0x0b,
	ORVA_TYPE_R4 = 0x0c,
	ORVA_TYPE_R8 = 0x0d,
	ORVA_TYPE_STRING = 0x0e,
	ORVA_TYPE_PTR = 0x0f,
	ORVA_TYPE_BYREF = 0x10,
	ORVA_TYPE_VALUETYPE = 0x11,
	ORVA_TYPE_CLASS = 0x12,
	ORVA_TYPE_VAR = 0x13,
	ORVA_TYPE_ARRAY = 0x14,
	ORVA_TYPE_GENERICINST = 0x15,
	ORVA_TYPE_TYPEDBYREF = 0x16,
	ORVA_TYPE_I = 0x18,
	ORVA_TYPE_U = 0x19,
	ORVA_TYPE_FNPTR = 0x1b,
	ORVA_TYPE_OBJECT = 0x1c,
	ORVA_TYPE_SZARRAY = 0x1d,
	ORVA_TYPE_MVAR = 0x1e,
	ORVA_TYPE_CMOD_REQD = 0x1f,
	ORVA_TYPE_CMOD_OPT = 0x20,
	ORVA_TYPE_INTERNAL = 0x21,
	ORVA_TYPE_MODIFIER = 0x40,
	ORVA_TYPE_SENTINEL = 0x41,
	ORVA_TYPE_PINNED = 0x45,
	ORVA_TYPE_ENUM = 0x55
} OrvaTypeEnum;

/* Calling conventions (low four bits of a signature's first byte). */
enum {
	ORVA_CALL_DEFAULT = 0,
	ORVA_CALL_C = 1,
	ORVA_CALL_STDCALL = 2,
	ORVA_CALL_THISCALL = 3,
	ORVA_CALL_FASTCALL = 4,
	ORVA_CALL_VARARG = 5
};

/* The shape of an ARRAY type: element class, rank, and the sizes and lower bounds given. */
struct _OrvaArrayType {
	OrvaClass *element_class;
	guint8 rank;
	guint8 num_sizes;
	guint8 num_lower_bounds;
	guint32 *sizes;
	gint32 *lower_bounds;
};

/* The most custom modifiers a type record holds: `num_mods` has 6 bits. */
#define ORVA_TYPE_MAX_MODS 63

struct _OrvaType {
	union {
		OrvaClass *klass;
		OrvaType *type;
		OrvaArrayType *array;
		OrvaGenericClass *generic_class;
		OrvaGenericParam *generic_param;
		OrvaMethodSignature *method;
	} data;
	guint32 attrs : 16;
	guint32 type : 8;
	guint32 num_mods : 6;
	guint32 byref : 1;
	guint32 pinned : 1;
	OrvaCustomMod modifiers [0]; /* present only in records allocated with room for them */
};

struct _OrvaMethodSignature {
	OrvaType *ret;
	guint16 param_count;
	gint16 sentinelpos;
	guint32 generic_param_count : 16;
	guint32 call_convention : 6;
	guint32 hasthis : 1;
	guint32 explicit_this : 1;
	guint32 pinvoke : 1;
	guint32 is_inflated : 1;
	guint32 has_type_parameters : 1;
	OrvaType *params [];
};

/* Deepest nesting of pointer, array, generic-instance and function-pointer types accepted
 * from a blob. */
#define ORVA_SIG_MAX_NESTING 64
/* Largest parameter count a method signature may declare. */
#define ORVA_SIG_MAX_PARAMS 0xFFFF

void orva_metadata_init (void);
void orva_metadata_cleanup (void);

OrvaType *orva_metadata_parse_type_internal (OrvaImage *image, OrvaGenericContainer *container,
        guint16 attrs, gboolean transient, const char *ptr,
        const char **rptr);
OrvaType *orva_metadata_parse_type_full (OrvaImage *image, OrvaGenericContainer *container,
        int mode, guint16 attrs, const char *ptr,
        const char **rptr);
OrvaType *orva_metadata_parse_type (OrvaImage *image, int mode, guint16 attrs, const char *ptr,
        const char **rptr);
OrvaMethodSignature *orva_metadata_parse_method_signature_full (OrvaImage *image,
        OrvaGenericContainer *container,
        int def, const char *ptr,
        const char **rptr);
OrvaMethodSignature *orva_metadata_parse_method_signature (OrvaImage *image, int def,
        const char *ptr, const char **rptr);
OrvaMethodSignature *orva_metadata_parse_signature_full (OrvaImage *image,
        OrvaGenericContainer *container,
        guint32 token);
OrvaMethodSignature *orva_metadata_parse_signature (OrvaImage *image, guint32 token);
gboolean orva_metadata_method_has_param_attrs (OrvaImage *image, int def);
guint32 *orva_metadata_get_param_attrs (OrvaImage *image, int def, int param_count);
OrvaMethodSignature *orva_metadata_signature_alloc (OrvaImage *image, guint32 nparams);
OrvaMethodSignature *orva_metadata_signature_dup_full (OrvaImage *image,
        OrvaMethodSignature *sig);
OrvaMethodSignature *orva_metadata_signature_dup_mempool (OrvaMemPool *mp,
        OrvaMethodSignature *sig);
OrvaMethodSignature *orva_metadata_signature_dup (OrvaMethodSignature *sig);
guint32 orva_metadata_signature_size (OrvaMethodSignature *sig);
void orva_metadata_free_method_signature (OrvaMethodSignature *sig);
void orva_metadata_free_inflated_signature (OrvaMethodSignature *sig);
OrvaType *orva_metadata_type_dup (OrvaImage *image, const OrvaType *original);
void orva_metadata_free_type (OrvaType *type);
OrvaType *orva_metadata_get_shared_type (OrvaType *type);
OrvaType *orva_type_create_from_typespec (OrvaImage *image, guint32 type_spec);

/* Array shapes and the field and parameter forms of the type parser. */
OrvaArrayType *orva_metadata_parse_array_full (OrvaImage *image, OrvaGenericContainer *container,
        const char *ptr, const char **rptr);
OrvaArrayType *orva_metadata_parse_array (OrvaImage *image, const char *ptr, const char **rptr);
void orva_metadata_free_array (OrvaArrayType *array);
OrvaType *orva_metadata_parse_field_type (OrvaImage *image, short field_flags, const char *ptr,
        const char **rptr);
OrvaType *orva_metadata_parse_param (OrvaImage *image, const char *ptr, const char **rptr);

/* Hash and equality of the built-in type cache (code, byref and attrs only). */
guint orva_type_hash (gconstpointer data);
gboolean orva_type_equal (gconstpointer a, gconstpointer b);

ORVAEG_END_DECLS

#endif
