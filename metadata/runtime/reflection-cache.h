/* The per-domain caches of reflection objects and the objects that the floors below reflection
 * hand out (reflection-cache.cpp). */
#ifndef ORVA_METADATA_REFLECTION_CACHE_H
#define ORVA_METADATA_REFLECTION_CACHE_H

#include <stddef.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

/* One interned address per (member, reflected class) pair, to key the caches with. */
gpointer orva_reflection_pair_key (gconstpointer item, OrvaClass *refclass);
OrvaObject *orva_reflection_cache_lookup (OrvaDomain *domain, gconstpointer key);
/* Publishes obj under key unless another thread did first; the object kept is returned. */
OrvaObject *orva_reflection_cache_insert (OrvaDomain *domain, gconstpointer key, OrvaObject *obj);
/* The same for any of the domain's object tables. */
OrvaObject *orva_reflection_publish (OrvaDomain *domain, OrvaGHashTable *table, gconstpointer key, OrvaObject *obj);

/* System.Reflection.OrvaMethod, OrvaCMethod and their generic forms as the class library lays them out. */
typedef struct {
	OrvaObject object;
	OrvaMethod *method;
	OrvaString *name;
	OrvaObject *reftype;
} OrvaReflectionMethodRecord;

#ifdef __cplusplus
static_assert (offsetof (OrvaReflectionMethodRecord, method) == 8 && offsetof (OrvaReflectionMethodRecord, reftype) == 16,
        "System.Reflection.OrvaMethod layout");
#endif

gboolean orva_reflection_is_constructor_name (const char *name);
/* A System.Reflection class of the corlib; its absence is fatal. */
OrvaClass *orva_reflection_class (const char *name);

/* A class under construction by reflection emit answers with its builder object (until the type
 * is created); the builder is held through a normal GC handle. */
OrvaObject *orva_type_get_object (OrvaDomain *domain, OrvaType *type);
void orva_class_set_ref_info (OrvaClass *klass, OrvaObject *obj);
OrvaObject *orva_class_get_ref_info (OrvaClass *klass);
void orva_class_free_ref_info (OrvaClass *klass);
OrvaObject *orva_assembly_get_object (OrvaDomain *domain, OrvaAssembly *assembly);
OrvaObject *orva_method_get_object (OrvaDomain *domain, OrvaMethod *method, OrvaClass *refclass);
/* Drops what the domain's caches keep for a dynamic method that is being freed. */
void orva_method_clear_object (OrvaDomain *domain, OrvaMethod *method);

ORVAEG_END_DECLS

#endif
