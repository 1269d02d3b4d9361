/* Dynamic images (modules built at run time): what the readers ask of them, and their release
 * at image close. */
#ifndef ORVA_METADATA_REFLECTION_INTERNALS_H
#define ORVA_METADATA_REFLECTION_INTERNALS_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaMethodSignature OrvaMethodSignature;
typedef struct _OrvaGenericClass OrvaGenericClass;
typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMarshalSpec OrvaMarshalSpec;

/* Start-up of the reflection layer (its caches and locks, its clean-up hooks of images and
 * domains). */
void orva_reflection_init (void);
/* Reflection's part of freeing a domain (a domain clean-up hook). */
void orva_reflection_cleanup_domain (OrvaDomain *domain);

void orva_dynamic_image_free (OrvaImage *image);
void orva_dynamic_image_free_image (OrvaImage *image);
void orva_assembly_release_dynamic_gc_roots (OrvaAssembly *assembly);
/* The signature of a token of a dynamic image, or NULL. */
OrvaMethodSignature *orva_reflection_lookup_signature (OrvaImage *image, OrvaMethod *method, guint32 token);
/* A dynamic image's entry-point and library names of a method, from its auxiliary record; FALSE
 * when the method has none. */
gboolean orva_dynamic_method_get_pinvoke_names (OrvaImage *image, OrvaMethod *method, const char **import,
        const char **scope);

/* The MarshalAsAttribute object of a field's or parameter's marshalling spec. */
OrvaObject *orva_reflection_marshal_as_attribute_from_marshal_spec (OrvaDomain *domain, OrvaClass *klass,
        OrvaMarshalSpec *spec);

ORVAEG_END_DECLS

#endif
