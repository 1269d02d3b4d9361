/* Tokens in IL emitted at run time resolved to runtime records, for the loader, the JIT and the
 * verifiers (reflection-dynamic.cpp). */
#ifndef ORVA_METADATA_EMIT_REFLECTION_DYNAMIC_H
#define ORVA_METADATA_EMIT_REFLECTION_DYNAMIC_H

#include "metadata/emit/dynamic-image.h"

ORVAEG_BEGIN_DECLS

/* Installs the dynamic-token hook of the loader; called once at runtime start. */
void orva_reflection_dynamic_init (void);

/* The runtime record (class, method, field, interned string or signature) of a reflection or
 * builder object; *handle_class gets the handle class that goes with it. */
gpointer resolve_object (OrvaImage *image, OrvaObject *obj, OrvaClass **handle_class, OrvaGenericContext *context);
/* NULL for a token that nothing was registered for: emitted IL may carry any number, and the
 * method using it then fails to compile instead of stopping the process. */
gpointer orva_reflection_lookup_dynamic_token (OrvaImage *image, guint32 token, gboolean valid_token,
        OrvaClass **handle_class, OrvaGenericContext *context);
gboolean orva_reflection_is_valid_dynamic_token (OrvaDynamicImage *image, guint32 token);

/* The attribute list of a builder's CustomAttributeBuilder array; in alloc_img's pool (cached)
 * when one is given, else on the heap. Attributes whose constructor is not visible from image
 * are left out. */
OrvaCustomAttrInfo *orva_custom_attrs_from_builders (OrvaImage *image, OrvaImage *alloc_img, OrvaArray *cattrs);

/* The (declaration, body) pairs of the method overrides a TypeBuilder declares (heap array, 2 x
 * count entries); none without a live builder. */
void orva_reflection_get_dynamic_overrides (OrvaClass *klass, OrvaMethod ***overrides, int *num_overrides);
/* TypeBuilder.IsAssignableTo of the class's builder for oklass; FALSE when it throws. */
gboolean orva_reflection_call_is_assignable_to (OrvaClass *klass, OrvaClass *oklass);

OrvaArray *orva_reflection_sighelper_get_signature_local (OrvaReflectionSigHelper *sig);
OrvaArray *orva_reflection_sighelper_get_signature_field (OrvaReflectionSigHelper *sig);
/* Makes the runtime method of a DynamicMethod, released when the object is collected. */
void orva_reflection_create_dynamic_method (OrvaReflectionDynamicMethod *mb);

ORVAEG_END_DECLS

#endif
