/* Signatures, constants, marshalling descriptors, type specifications and resolution scopes of a
 * dynamic image, stored through its blob cache (reflection-encode.cpp). */
#ifndef ORVA_METADATA_EMIT_REFLECTION_ENCODE_H
#define ORVA_METADATA_EMIT_REFLECTION_ENCODE_H

#include "metadata/emit/dynamic-image.h"

ORVAEG_BEGIN_DECLS

/* A blob being written; every write makes room for itself first. */
typedef struct {
	char *p;
	char *buf;
	char *end;
} SignatureBuffer;

void sigbuffer_init (SignatureBuffer *buf, int size);
void sigbuffer_free (SignatureBuffer *buf);
void sigbuffer_add_byte (SignatureBuffer *buf, guint8 val);
/* A compressed unsigned integer (1, 2 or 4 bytes). */
void sigbuffer_add_value (SignatureBuffer *buf, guint32 val);
void sigbuffer_add_mem (SignatureBuffer *buf, const void *p, guint32 size);
/* Stores the written bytes, with their length, through the blob cache; returns the offset. */
guint32 sigbuffer_add_to_blob_cached (OrvaDynamicImage *assembly, SignatureBuffer *buf);

guint32 add_to_blob_cached (OrvaDynamicImage *assembly, const char *b1, int s1, const char *b2, int s2);
guint orva_blob_entry_hash (const char *str);
gboolean orva_blob_entry_equal (const char *str1, const char *str2);

/* Appends the type; FALSE with NotSupportedException in error for a type that has no
 * signature form. */
gboolean encode_type (OrvaDynamicImage *assembly, OrvaType *type, SignatureBuffer *buf, OrvaError *error);
gboolean encode_generic_class (OrvaDynamicImage *assembly, OrvaGenericClass *gclass, SignatureBuffer *buf,
        OrvaError *error);
/* Appends the calling convention, counts, return and parameter types of a method signature. */
gboolean encode_method_signature_into (OrvaDynamicImage *assembly, OrvaMethodSignature *sig, SignatureBuffer *buf,
        OrvaError *error);
/* Raises ArgumentException for a modifier type that has no runtime type. */
void encode_custom_modifiers (OrvaDynamicImage *assembly, OrvaArray *modreq, OrvaArray *modopt, SignatureBuffer *buf);
guint32 field_encode_signature (OrvaDynamicImage *assembly, OrvaObject *fb, OrvaError *error);
guint32 fieldref_encode_signature (OrvaDynamicImage *assembly, OrvaImage *field_image, OrvaType *type, OrvaError *error);
/* The constant's blob offset and, in *ret_type, its final element type; ArgumentException in
 * error for a value that cannot be a constant. */
guint32 encode_constant (OrvaDynamicImage *assembly, OrvaObject *val, guint32 *ret_type, OrvaError *error);
guint32 create_typespec (OrvaDynamicImage *assembly, OrvaType *type, OrvaError *error);
guint32 create_generic_typespec (OrvaDynamicImage *assembly, OrvaObject *tb, OrvaError *error);
guint32 encode_generic_method_sig (OrvaDynamicImage *assembly, OrvaGenericContext *context, OrvaError *error);
guint32 resolution_scope_from_image (OrvaDynamicImage *assembly, OrvaImage *scope);
guint32 encode_marshal_blob (OrvaDynamicImage *assembly, OrvaReflectionUnmanagedMarshal *minfo, OrvaError *error);

/* TRUE when the type object is a System.Reflection.Emit.TypeBuilder. */
gboolean is_sre_type_builder (OrvaClass *klass);

ORVAEG_END_DECLS

#endif
