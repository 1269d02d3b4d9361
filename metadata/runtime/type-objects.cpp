/*
 * type-objects.cpp: the reflection objects the runtime needs before reflection proper: the
 * Type object of a type in a domain and the Assembly object of an assembly (one per domain).
 */
#include "metadata/runtime/reflection-cache.h"

#include <stddef.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"

/* ---- Type objects ---- */

extern "C" OrvaObject *
orva_type_get_object (OrvaDomain *domain, OrvaType *type)
{
	/* A class still being built by a TypeBuilder is seen through its builder, which is not
	 * cached: once the type is created the runtime type object takes over. */
	if (!type->byref && type->type != ORVA_TYPE_VAR && type->type != ORVA_TYPE_MVAR) {
		OrvaClass *klass = orva_class_from_orva_type (type);
		if (klass->ref_info_handle && !klass->wastypebuilder) {
			OrvaObject *tb = orva_class_get_ref_info (klass);
			if (tb)
				return tb;
		}
	}
	orva_domain_lock (domain);
	if (!domain->type_objects)
		domain->type_objects = orva_g_hash_table_new_type ((OrvaegHashFunc) orva_metadata_type_hash,
		        (OrvaegEqualFunc) orva_metadata_type_equal,
		        ORVA_HASH_VALUE_GC);
	OrvaObject *res = (OrvaObject *) orva_g_hash_table_lookup (domain->type_objects, type);
	orva_domain_unlock (domain);
	if (res)
		return res;

	/* Allocated outside the domain lock: making the Type class's vtable takes the loader lock,
	 * which never follows a domain lock. */
	OrvaReflectionType *obj = (OrvaReflectionType *) orva_object_new (domain, orva_defaults.orvatype_class);
	if (!obj)
		return NULL;
	obj->type = type;

	return orva_reflection_publish (domain, domain->type_objects, type, &obj->object);
}

/* ---- Assembly objects ---- */

/* System.Reflection.Assembly as the class library lays it out. */
typedef struct {
	OrvaObject object;
	OrvaAssembly *assembly;
	OrvaObject *resolve_event_holder;
} OrvaReflectionAssembly;

static_assert (offsetof (OrvaReflectionAssembly, assembly) == 8 && sizeof (OrvaReflectionAssembly) == 16,
        "System.Reflection.Assembly layout");

/* One Assembly object per assembly and domain. */
extern "C" OrvaObject *
orva_assembly_get_object (OrvaDomain *domain, OrvaAssembly *assembly)
{
	OrvaObject *res = orva_reflection_cache_lookup (domain, assembly);
	if (res)
		return res;

	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System.Reflection", "Assembly");
	if (!klass)
		return NULL;
	OrvaReflectionAssembly *obj = (OrvaReflectionAssembly *) orva_object_new (domain, klass);
	if (!obj)
		return NULL;
	obj->assembly = assembly;

	return orva_reflection_cache_insert (domain, assembly, &obj->object);
}
