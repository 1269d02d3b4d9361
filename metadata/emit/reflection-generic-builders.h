/*
 * reflection-generic-builders.h: generic type and method builders, instances of them and the
 * class library's stand-ins for members of those instances (reflection-generic-builders.cpp).
 *
 * An instance of a type builder is an ordinary generic instance of the builder's runtime class;
 * the type system defers its fields until the definition is created, and creating it brings the
 * instances made before in step (fix_partial_generic_class).
 */
#ifndef ORVA_METADATA_EMIT_REFLECTION_GENERIC_BUILDERS_H
#define ORVA_METADATA_EMIT_REFLECTION_GENERIC_BUILDERS_H

#include "metadata/emit/dynamic-image.h"
#include "metadata/types/generic-sets.h"

ORVAEG_BEGIN_DECLS

/* GenericTypeParameterBuilder.initialize: the parameter's runtime record and VAR or MVAR class,
 * with the owner's builder container made on first use. */
void orva_reflection_initialize_generic_parameter (OrvaReflectionGenericParam *gparam);
/* TypeBuilder.setup_generic_class: nothing to do. */
void orva_reflection_setup_generic_class (OrvaReflectionTypeBuilder *tb);
/* TypeBuilder.create_generic_class: the class's own generic container (once). */
void orva_reflection_create_generic_class (OrvaReflectionTypeBuilder *tb);
/* OrvaGenericClass.initialize: the instance's runtime type, its arguments checked against the
 * definition's constraints (ArgumentException "typeArguments"). */
void orva_reflection_generic_class_initialize (OrvaReflectionGenericClass *type);
/* OrvaGenericClass.register_with_runtime: the object answers for its runtime type until the
 * definition is created. */
void orva_reflection_register_with_runtime (OrvaReflectionType *type);
/* Copies the builders' attributes and constraints into the runtime parameters of container. */
void orva_reflection_sync_generic_params (OrvaGenericContainer *container, OrvaArray *gparams);
/* The method container of a generic method builder's runtime method (reflection-methodbuilder). */
void orva_reflection_attach_method_container (OrvaMethod *method, OrvaMethodSignature *sig,
        ReflectionMethodBuilder *rmb);
/* Brings an instance made before its definition was created in step with the definition. */
void fix_partial_generic_class (OrvaClass *klass);
/* Creating a generic definition: every instance with a registered Type object is completed and
 * the registration dropped; domain lock held. */
void orva_reflection_drop_instances_of (OrvaDomain *domain, OrvaClass *klass);
/* method as a member of klass when klass is a generic instance (recorded in the image's
 * generic_def_objects for a generic method of a dynamic image), else method. */
OrvaMethod *inflate_orva_method (OrvaClass *klass, OrvaMethod *method, OrvaObject *obj);
/* The runtime method a MethodOnTypeBuilderInst stands for; raises ArgumentException for a base
 * that is no builder or runtime method, or not declared on the instance's definition. */
OrvaMethod *orva_reflection_method_on_tb_inst_get_handle (OrvaReflectionMethodOnTypeBuilderInst *m);
/* resolve_object for generic builders and the members of their instances: TRUE when obj is one
 * of them, with the runtime record in *result. */
gboolean orva_reflection_resolve_generic_builder_object (OrvaImage *image, OrvaObject *obj,
        OrvaClass **handle_class, OrvaGenericContext *context, gpointer *result);
/* MethodBuilder.MakeGenericMethod: the instance over the runtime method the builder keeps. */
OrvaObject *orva_reflection_methodbuilder_make_generic (OrvaObject *mb, OrvaArray *types);
/* The token of a generic builder or of a member of an instance (TypeSpec, MemberRef on the
 * instance's TypeSpec, MethodSpec), one per object. */
guint32 orva_image_create_generic_builder_token (OrvaDynamicImage *assembly, OrvaObject *obj);
/* The GenericParam and GenericParamConstraint rows (and the parameters' attributes) of the
 * entries the metadata build collected, by owner and number; the entries are used up. */
void orva_image_write_generic_param_rows (OrvaDynamicImage *assembly);
/* Whether obj is one of the generic builder kinds that tokens and signatures name. */
gboolean orva_reflection_is_generic_builder_member (OrvaObject *obj);

ORVAEG_END_DECLS

#endif
