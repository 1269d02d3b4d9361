/*
 * reflection-typebuilder.h: type builders made runtime classes (reflection-typebuilder.cpp).
 */
#ifndef ORVA_METADATA_EMIT_REFLECTION_TYPEBUILDER_H
#define ORVA_METADATA_EMIT_REFLECTION_TYPEBUILDER_H

#include "metadata/emit/dynamic-image.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/emit/reflection-dynamic.h"
#include "metadata/emit/reflection-tokens.h"

ORVAEG_BEGIN_DECLS

/* A Type object with a runtime type: t itself, or the underlying system type of a Type
 * subclass defined by the program. */
OrvaReflectionType *orva_reflection_type_resolve_user_types (OrvaReflectionType *type);
/* The same for every element of a Type array, stored back. */
void check_array_for_usertypes (OrvaArray *arr);

/* TypeBuilder.setup_internal_class: the runtime class of a builder, made once; called again
 * (after SetParent) it takes the new parent. */
void orva_reflection_setup_internal_class (OrvaReflectionTypeBuilder *tb);
/* TypeBuilder.create_internal_class: an enum's underlying type from its first field. */
void orva_reflection_create_internal_class (OrvaReflectionTypeBuilder *tb);
/* TypeBuilder.create_runtime_class: completes the class from its builder (once) and returns its
 * Type object. */
OrvaReflectionType *orva_reflection_create_runtime_class (OrvaReflectionTypeBuilder *tb);

/* The methods and interfaces of a class still under construction (and the slots of an
 * interface); the loader lock is held. */
void ensure_runtime_vtable (OrvaClass *klass);
/* Lets the program create a class still under construction through the domain's TypeResolve
 * event (and the type arguments of a generic instance). */
void ensure_complete_type (OrvaClass *klass);

/* TypeBuilder.get_event_info: an EventInfo for an event of a type under construction. */
OrvaObject *orva_reflection_event_builder_get_event_info (OrvaReflectionTypeBuilder *tb,
        OrvaReflectionEventBuilder *eb);
gboolean ves_icall_TypeBuilder_get_IsGenericParameter (OrvaReflectionTypeBuilder *tb);
/* EnumBuilder.setup_enum_type: the enum builder takes the runtime type of t. */
void ves_icall_EnumBuilder_setup_enum_type (OrvaReflectionType *enumtype, OrvaReflectionType *t);

ORVAEG_END_DECLS

#endif
