/* The per-domain caches of reflection objects and the objects that the floors below reflection
 * hand out (reflection-cache.cpp). */
#ifndef ORVA_METADATA_REFLECTION_CACHE_H
#define ORVA_METADATA_REFLECTION_CACHE_H

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

/* One interned address per (member, reflected class) pair, to key the caches with. */
gpointer orva_reflection_pair_key (gconstpointer item, OrvaClass *refclass);
OrvaObject *orva_reflection_cache_lookup (OrvaDomain *domain, gconstpointer key);
/* Publishes obj under key unless another thread did first; the object kept is returned. */
OrvaObject *orva_reflection_cache_insert (OrvaDomain *domain, gconstpointer key, OrvaObject *obj);

OrvaObject *orva_type_get_object (OrvaDomain *domain, OrvaType *type);
OrvaObject *orva_assembly_get_object (OrvaDomain *domain, OrvaAssembly *assembly);
OrvaObject *orva_method_get_object (OrvaDomain *domain, OrvaMethod *method, OrvaClass *refclass);

ORVAEG_END_DECLS

#endif
