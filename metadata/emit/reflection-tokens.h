/* Tokens of a dynamic image: the definition token of a builder of this module, or the TypeRef,
 * TypeSpec, MemberRef, MethodSpec or StandAloneSig row made once for anything it refers to
 * (reflection-tokens.cpp). */
#ifndef ORVA_METADATA_EMIT_REFLECTION_TOKENS_H
#define ORVA_METADATA_EMIT_REFLECTION_TOKENS_H

#include "metadata/emit/dynamic-image.h"
#include "metadata/emit/reflection-encode.h"

ORVAEG_BEGIN_DECLS

/* getToken: raises ArgumentException for an object that has no token here. */
guint32 orva_image_create_token (OrvaDynamicImage *assembly, OrvaObject *obj, gboolean create_open_instance,
        gboolean register_token);
/* The MemberRef of a vararg call site; opt_param_types are the extra arguments' types. */
guint32 orva_image_create_method_token (OrvaDynamicImage *assembly, OrvaObject *obj, OrvaArray *opt_param_types);
/* A TypeDefOrRef coded index (not a token). */
guint32 orva_image_typedef_or_ref_full (OrvaDynamicImage *assembly, OrvaType *type, gboolean try_typespec);
guint32 orva_image_get_fieldref_token (OrvaDynamicImage *assembly, OrvaObject *obj, OrvaClassField *field);
guint32 orva_image_get_methodspec_token (OrvaDynamicImage *assembly, OrvaMethod *method);
/* A MemberRef token for parent (TypeDefOrRef coded index), or 0 for a parent that cannot own one. */
guint32 orva_image_add_memberef_row (OrvaDynamicImage *assembly, guint32 parent, const char *name, guint32 sig);
guint32 orva_image_get_methodref_token_for_methodbuilder (OrvaDynamicImage *assembly,
        OrvaReflectionMethodBuilder *mb);

/* The runtime type of any Type object, builder types included; NULL for none. */
OrvaType *orva_reflection_type_get_handle (OrvaReflectionType *ref);

/* #Blob offsets; method_encode_signature gives 0 in a module that is not saved. */
guint32 method_encode_signature (OrvaDynamicImage *assembly, OrvaMethodSignature *sig);
guint32 method_builder_encode_signature (OrvaDynamicImage *assembly, ReflectionMethodBuilder *mb);

/* encode_type, raising its error (the buffer is freed first). */
void orva_image_encode_type_raise (OrvaDynamicImage *assembly, OrvaType *type, SignatureBuffer *buf);

/* token_objects, vararg_aux and method_aux are read by compiling and reflecting threads under the
 * loader lock; every write goes through these so a reader never sees a table being rehashed. */
void orva_dynamic_image_set_token_object (OrvaDynamicImage *assembly, guint32 token, OrvaObject *obj,
        gboolean replace);
OrvaObject *orva_dynamic_image_get_token_object (OrvaDynamicImage *assembly, guint32 token);

ORVAEG_END_DECLS

#endif
