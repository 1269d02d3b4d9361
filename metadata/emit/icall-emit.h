/* The emit builders' internal calls that forward to the dynamic image (icall-emit.cpp). */
#ifndef ORVA_METADATA_EMIT_ICALL_EMIT_H
#define ORVA_METADATA_EMIT_ICALL_EMIT_H

#include "metadata/emit/dynamic-image.h"

ORVAEG_BEGIN_DECLS

void ves_icall_ModuleBuilder_RegisterToken (OrvaReflectionModuleBuilder *mb, OrvaObject *obj, guint32 token);
guint32 ves_icall_ModuleBuilder_getToken (OrvaReflectionModuleBuilder *mb, OrvaObject *obj,
        OrvaBoolean create_open_instance);
guint32 ves_icall_ModuleBuilder_getMethodToken (OrvaReflectionModuleBuilder *mb, OrvaObject *method,
        OrvaArray *opt_param_types);
/* A pointer, array or by-reference type of a type builder, from modifiers such as "*", "[,]", "&". */
OrvaReflectionType *ves_icall_ModuleBuilder_create_modified_type (OrvaReflectionTypeBuilder *tb, OrvaString *smodifiers);
void orva_image_set_wrappers_type (OrvaReflectionModuleBuilder *mb, OrvaReflectionType *type);
void orva_reflection_create_unmanaged_type (OrvaReflectionType *type);
/* ModuleBuilder.build_metadata: the rows of the module's builders, once. */
void ves_icall_ModuleBuilder_build_metadata (OrvaReflectionModuleBuilder *mb);

ORVAEG_END_DECLS

#endif
