/* The value blob of a custom attribute: constructor arguments and named properties and fields
 * (custom-attrs-encode.cpp). */
#ifndef ORVA_METADATA_EMIT_CUSTOM_ATTRS_ENCODE_H
#define ORVA_METADATA_EMIT_CUSTOM_ATTRS_ENCODE_H

#include "metadata/emit/dynamic-image.h"

ORVAEG_BEGIN_DECLS

/* CustomAttributeBuilder.GetBlob: raises ArgumentException for arguments that have no blob form. */
OrvaArray *orva_reflection_get_custom_attrs_blob (OrvaObject *assembly, OrvaObject *ctor, OrvaArray *ctorArgs,
        OrvaArray *properties, OrvaArray *propValues, OrvaArray *fields, OrvaArray *fieldValues);
/* The same, NULL with the exception in error. */
OrvaArray *orva_reflection_get_custom_attrs_blob_checked (OrvaObject *ctor, OrvaArray *ctorArgs, OrvaArray *properties,
        OrvaArray *propValues, OrvaArray *fields, OrvaArray *fieldValues, OrvaError *error);

/* The signature of a constructor that exists only as a builder: in the image's pool, or on the
 * heap without an image. NULL with ArgumentException in error for a parameter type that has no
 * runtime type. */
OrvaMethodSignature *ctor_builder_to_signature (OrvaImage *image, OrvaReflectionCtorBuilder *ctor, OrvaError *error);

ORVAEG_END_DECLS

#endif
