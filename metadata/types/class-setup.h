/*
 * class-setup.h: the class set-up that follows a class record's creation: field records and
 * layout, methods, supertypes, interface ids and offsets, vtables and type relations.
 */
#ifndef ORVA_METADATA_CLASS_SETUP_H
#define ORVA_METADATA_CLASS_SETUP_H

#include "metadata/types/class-internals.h"
#include "metadata/loader/attributes.h"

ORVAEG_BEGIN_DECLS

/* Fields and layout. */
void orva_class_setup_fields_locking (OrvaClass *klass);
void orva_class_setup_basic_field_info (OrvaClass *klass);
void orva_class_setup_basic_field_info_locking (OrvaClass *klass);
void orva_class_layout_fields (OrvaClass *klass);
gint32 orva_class_instance_size (OrvaClass *klass);
gint32 orva_class_min_align (OrvaClass *klass);
gint32 orva_class_data_size (OrvaClass *klass);
gint32 orva_array_element_size (OrvaClass *ac);
guint32 orva_class_get_field_token (OrvaClassField *field);
OrvaClassField *orva_class_get_fields_lazy (OrvaClass *klass, gpointer *iter);
OrvaType *orva_field_get_type (OrvaClassField *field);
OrvaType *orva_field_get_type_checked (OrvaClassField *field, OrvaError *error);
guint32 orva_field_get_flags (OrvaClassField *field);
const char *orva_field_get_name (OrvaClassField *field);
OrvaClass *orva_field_get_parent (OrvaClassField *field);
guint32 orva_field_get_offset (OrvaClassField *field);
OrvaType *orva_type_get_basic_type_from_generic (OrvaType *type);
const char *orva_class_get_field_default_value (OrvaClassField *field, OrvaTypeEnum *def_type);
const char *orva_field_get_data (OrvaClassField *field);

/* Nesting of class initialisation on this thread: FALSE (and the class failed) when too deep. */
gboolean orva_class_enter_nested_setup (OrvaClass *klass);
void orva_class_leave_nested_setup (void);

/* Methods, interfaces, supertypes and ids. */
gboolean orva_class_setup_interfaces (OrvaClass *klass, OrvaError *error);
void orva_class_setup_interface_id (OrvaClass *klass);
gboolean orva_class_has_finalizer (OrvaClass *klass);
OrvaMethod *orva_class_get_cctor (OrvaClass *klass);
OrvaMethod *orva_class_get_finalizer (OrvaClass *klass);
OrvaMethod *orva_class_get_method_from_name_flags (OrvaClass *klass, const char *name, int param_count, int flags);
OrvaMethod *orva_class_get_method_from_name (OrvaClass *klass, const char *name, int param_count);

/* Interface ids in use (tests and the image close). */
gboolean orva_interface_id_in_use (int iid);
void orva_interface_ids_cleanup (void);
int orva_class_finalize_slot (void);
void orva_class_setup_events (OrvaClass *klass);
OrvaProperty *orva_class_get_properties (OrvaClass *klass, gpointer *iter);
OrvaProperty *orva_class_get_property_from_name (OrvaClass *klass, const char *name);
int orva_class_num_events (OrvaClass *klass);
guint32 orva_class_get_property_token (OrvaProperty *prop);
guint32 orva_class_get_event_token (OrvaEvent *event);
/* The constant of a property with a default, NULL when it has none. */
const char *orva_class_get_property_default_value (OrvaProperty *property, OrvaTypeEnum *def_type);
gboolean orva_class_needs_cctor_run (OrvaClass *klass, OrvaMethod *caller);

/* Interface offsets. */
OrvaClass *orva_class_bind_generic_parameters (OrvaClass *klass, int type_argc, OrvaType **types, gboolean is_dynamic);
int orva_class_interface_offset (OrvaClass *klass, OrvaClass *itf);
int orva_class_interface_offset_with_variance (OrvaClass *klass, OrvaClass *itf, gboolean *non_exact_match);
gboolean orva_class_has_variant_generic_params (OrvaClass *klass);
gboolean orva_class_is_variant_compatible (OrvaClass *klass, OrvaClass *oklass, gboolean check_for_reference_conv);
void orva_class_setup_interface_offsets (OrvaClass *klass);
OrvaegPtrArray *orva_class_get_implemented_interfaces (OrvaClass *klass, OrvaError *error);

/* Vtables. */
/* Set by the command-line driver's vtable printing option. */
extern gboolean orva_print_vtable;
OrvaMethod *orva_class_get_vtable_entry (OrvaClass *klass, int offset);
int orva_class_get_vtable_size (OrvaClass *klass);
/* The vtable builders; in_setup lists the classes whose vtables this call chain is building. */
void orva_class_setup_vtable_full (OrvaClass *klass, OrvaegList *in_setup);
void orva_class_setup_vtable_general (OrvaClass *klass, OrvaMethod **overrides, int onum, OrvaegList *in_setup);
gboolean orva_class_check_vtable_constraints (OrvaClass *klass, OrvaegList *in_setup);

int count_virtual_methods (OrvaClass *klass);
OrvaMethod *orva_class_get_virtual_methods (OrvaClass *klass, gpointer *iter);
int orva_method_get_vtable_slot (OrvaMethod *method);
int orva_method_get_vtable_index (OrvaMethod *method);
OrvaClass *orva_class_get_generic_type_definition (OrvaClass *klass);
OrvaMethod *orva_class_get_inflated_method (OrvaClass *klass, OrvaMethod *method);

/* What reflection emit answers about a class still under construction by a TypeBuilder; the
 * hooks are installed when the runtime starts (an absent one answers "nothing"). */
typedef struct {
	/* The (declaration, body) pairs of the builder's method overrides, heap-allocated. */
	void (*get_overrides) (OrvaClass *klass, OrvaMethod ***overrides, int *num_overrides);
	/* The managed TypeBuilder.IsAssignableTo answer for target. */
	gboolean (*is_assignable_to) (OrvaClass *klass, OrvaClass *target);
	/* The classes of the builder's declared interfaces, last first, into out (at most max);
	 * the count, or -1 when the class has no live builder. */
	int (*builder_interfaces) (OrvaClass *klass, OrvaClass **out, int max);
	/* A builder-made method's parameter names (names [i] for parameter i, left alone when it
	 * has none) and marshalling specs (mspecs [0] the return value; heap copies). */
	void (*param_names) (OrvaMethod *method, const char **names);
	void (*marshal_info) (OrvaMethod *method, OrvaMarshalSpec **mspecs);
} OrvaTypeBuilderHooks;
void orva_install_type_builder_hooks (const OrvaTypeBuilderHooks *hooks);
const OrvaTypeBuilderHooks *orva_type_builder_hooks (void);

/* Type relations and access. */
gboolean orva_class_is_subclass_of (OrvaClass *klass, OrvaClass *klassc, gboolean check_interfaces);
gboolean orva_class_is_assignable_from_slow (OrvaClass *target, OrvaClass *candidate);
gboolean orva_gparam_is_assignable_from (OrvaClass *target, OrvaClass *candidate);
gboolean orva_class_implement_interface_slow (OrvaClass *target, OrvaClass *candidate);
gboolean orva_class_is_variant_compatible_slow (OrvaClass *target, OrvaClass *candidate);
gboolean orva_class_has_parent_and_ignore_generics (OrvaClass *klass, OrvaClass *parent);
gboolean orva_method_can_access_method_full (OrvaMethod *method, OrvaMethod *called, OrvaClass *context_klass);
gboolean orva_method_can_access_method (OrvaMethod *method, OrvaMethod *called);
gboolean orva_method_can_access_field_full (OrvaMethod *method, OrvaClassField *field, OrvaClass *context_klass);
gboolean orva_method_can_access_field (OrvaMethod *method, OrvaClassField *field);
gboolean orva_class_can_access_class (OrvaClass *source, OrvaClass *target);
gboolean orva_type_is_valid_enum_basetype (OrvaType *type);
gboolean orva_class_is_valid_enum (OrvaClass *klass);

/* Made by the marshalling layer: the wrapper that lets an array method implement a method of
 * a generic collection interface, and the typed store-element method of reference vectors. */
OrvaMethod *orva_marshal_get_generic_array_helper (OrvaClass *klass, OrvaClass *iface, const char *name,
        OrvaMethod *method);
OrvaMethod *orva_marshal_get_virtual_stelemref (OrvaClass *array_class);

/* Methods and fields by index, token, name or iteration. */
void orva_class_setup_methods (OrvaClass *klass);
OrvaMethod *orva_class_get_method_by_index (OrvaClass *klass, int index);
OrvaMethod *orva_class_get_methods (OrvaClass *klass, gpointer *iter);
OrvaClassField *orva_class_get_fields (OrvaClass *klass, gpointer *iter);
OrvaClassField *orva_class_get_field (OrvaClass *klass, guint32 field_token);
OrvaClassField *orva_class_get_field_from_name (OrvaClass *klass, const char *name);
OrvaClassField *orva_class_get_field_from_name_full (OrvaClass *klass, const char *name, OrvaType *type);

ORVAEG_END_DECLS

#endif
