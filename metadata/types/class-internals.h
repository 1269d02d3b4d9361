/*
 * class-internals.h: the records and calls of the class loader that the metadata readers
 * use. The class loader itself is built with the type system; these are its names.
 */
#ifndef ORVA_METADATA_CLASS_INTERNALS_H
#define ORVA_METADATA_CLASS_INTERNALS_H

#include "metadata/loader/table-lookups.h"
#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

struct _OrvaClassField {
	OrvaType *type;
	const char *name;
	OrvaClass *parent;
	int offset;
};

struct _OrvaEvent {
	OrvaClass *parent;
	const char *name;
	OrvaMethod *add;
	OrvaMethod *remove;
	OrvaMethod *raise;
	OrvaMethod **other; /* NULL-terminated; NULL when the event has none */
	guint32 attrs;
};

struct _OrvaProperty {
	OrvaClass *parent;
	const char *name;
	OrvaMethod *get;
	OrvaMethod *set;
	guint32 attrs;
};

/* One default value of a field or property: the constant's blob and its element type. */
typedef struct {
	const char *data;
	guint32 def_type;
} OrvaFieldDefaultValue;

/* The rarely used part of a class, allocated on first need. */
typedef struct {
	struct {
		guint32 first, count;
	} property, event;
	OrvaProperty *properties;
	OrvaEvent *events;
	guint32 declsec_flags;
	OrvaFieldDefaultValue *field_def_values;
	OrvaFieldDefaultValue *prop_def_values;
	OrvaegList *nested_classes;
	/* The size a type builder declared for its class (loaded classes keep theirs in metadata). */
	guint32 declared_size;
} OrvaClassExt;

/* One loaded class. Generated code reads some fields by offset (see the offset dump). */
struct _OrvaClass {
	OrvaClass *element_class;
	OrvaClass *cast_class;
	OrvaClass **supertypes;
	guint16 idepth;
	guint8 rank;
	gint32 instance_size;

	guint8 inited : 1;
	guint8 init_pending : 1;
	guint8 size_inited : 1;
	guint8 valuetype : 1;
	guint8 enumtype : 1;
	guint8 blittable : 1;
	guint8 unicode : 1;
	guint8 wastypebuilder : 1;

	guint8 min_align;

	guint16 packing_size : 4;
	guint16 has_finalizer : 1;
	guint16 delegate : 1;
	guint16 gc_descriptor_inited : 1;
	guint16 has_cctor : 1;
	guint16 has_references : 1;
	guint16 has_static_references : 1;
	guint16 no_special_static_fields : 1;
	guint16 nested_classes_inited : 1;
	guint16 interfaces_inited : 1;
	guint16 simd_type : 1;

	guint8 is_generic : 1;
	guint8 is_inflated : 1;
	guint8 has_finalizer_inited : 1;
	guint8 fields_inited : 1;
	guint8 fields_setup_started : 1;

	guint8 exception_type; /* OrvaExceptionKind of the load failure */

	OrvaClass *parent;
	OrvaClass *nesting_class;
	OrvaImage *image;
	const char *name;
	const char *name_space;
	guint32 type_token;
	gint32 vtable_size;
	guint16 interface_count;
	guint16 interface_id;
	guint16 max_interface_id;
	guint16 interface_offsets_count;
	OrvaClass **implemented_interfaces;
	guint16 *interface_offsets;
	guint8 *interface_bitmap;
	OrvaClass **interfaces;

	union {
		gint32 class_size; /* bytes of static data */
		gint32 element_size; /* array classes */
		gint32 generic_param_token; /* generic-parameter classes */
	} sizes;

	guint32 flags; /* TypeDef flags */
	struct {
		guint32 first, count;
	} field, method;
	guint32 ref_info_handle;
	gpointer marshal_type_info;
	OrvaClassField *fields;
	OrvaMethod **methods;
	OrvaType this_arg; /* the by-reference twin of byval_arg */
	OrvaType byval_arg;
	OrvaGenericClass *generic_class;
	OrvaGenericContainer *generic_container;
	gpointer gc_descriptor;
	gpointer domain_vtables;
	OrvaClass *next_in_class_cache;
	OrvaMethod **vtable;
	OrvaClassExt *ext;
};

/* The core library's well-known classes, filled once at start-up. */
typedef struct {
	OrvaImage *corlib;
	OrvaClass *object_class;
	OrvaClass *byte_class;
	OrvaClass *void_class;
	OrvaClass *boolean_class;
	OrvaClass *sbyte_class;
	OrvaClass *int16_class;
	OrvaClass *uint16_class;
	OrvaClass *int32_class;
	OrvaClass *uint32_class;
	OrvaClass *int_class;
	OrvaClass *uint_class;
	OrvaClass *int64_class;
	OrvaClass *uint64_class;
	OrvaClass *single_class;
	OrvaClass *double_class;
	OrvaClass *char_class;
	OrvaClass *string_class;
	OrvaClass *enum_class;
	OrvaClass *array_class;
	OrvaClass *delegate_class;
	OrvaClass *multicastdelegate_class;
	OrvaClass *asyncresult_class;
	OrvaClass *manualresetevent_class;
	OrvaClass *typehandle_class;
	OrvaClass *fieldhandle_class;
	OrvaClass *methodhandle_class;
	OrvaClass *systemtype_class;
	OrvaClass *orvatype_class;
	OrvaClass *exception_class;
	OrvaClass *threadabortexception_class;
	OrvaClass *thread_class;
	OrvaClass *internal_thread_class;
	OrvaClass *orva_method_message_class;
	OrvaClass *appdomain_class;
	OrvaClass *field_info_class;
	OrvaClass *method_info_class;
	OrvaClass *stringbuilder_class;
	OrvaClass *math_class;
	OrvaClass *stack_frame_class;
	OrvaClass *stack_trace_class;
	OrvaClass *marshal_class;
	OrvaClass *typed_reference_class;
	OrvaClass *argumenthandle_class;
	OrvaClass *monitor_class;
	OrvaClass *runtime_security_frame_class;
	OrvaClass *execution_context_class;
	OrvaClass *internals_visible_to_class;
	OrvaClass *ilist_generic_class;
	OrvaClass *nullable_generic_class;
	OrvaClass *safe_handle_class;
	OrvaClass *handle_ref_class;
	OrvaClass *attribute_class;
	OrvaClass *custom_attribute_data_class;
	OrvaClass *critical_finalizer_class;
	OrvaClass *ireadonlylist_generic_class;
} OrvaDefaults;

extern OrvaDefaults orva_defaults;

typedef struct OrvaBitSet OrvaBitSet;

/* Called by the image close. */
void orva_unload_interface_ids (OrvaBitSet *bitset);
/* The runtime's reading of the flag in loader/runtime-state.h. */
gboolean orva_runtime_is_shutting_down (void);

/* Type-name formats. */
typedef enum {
	ORVA_TYPE_NAME_FORMAT_IL,
	ORVA_TYPE_NAME_FORMAT_REFLECTION,
	ORVA_TYPE_NAME_FORMAT_FULL_NAME,
	ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED
} OrvaTypeNameFormat;

/* Counters of the class loader. */
extern gint32 classes_size;
extern gint32 class_ext_size;
extern gint32 inflated_classes;
extern gint32 inflated_classes_size;
extern gint32 inflated_methods_size;
/* Called after every class initialisation; none is installed here. */
extern void (*orva_debugger_class_init_func) (OrvaClass *klass);

void orva_classes_init (void);
void orva_classes_cleanup (void);

/* Creation and lookup. */
OrvaClass *orva_class_create_from_typedef (OrvaImage *image, guint32 type_token, OrvaError *error);
OrvaClass *orva_class_get (OrvaImage *image, guint32 type_token);
OrvaClass *orva_class_get_full (OrvaImage *image, guint32 type_token, OrvaGenericContext *context);
OrvaType *orva_type_get_full (OrvaImage *image, guint32 type_token, OrvaGenericContext *context);
OrvaType *orva_type_retrieve_from_typespec (OrvaImage *image, guint32 type_spec, OrvaGenericContext *context,
        gboolean *did_inflate, OrvaError *error);
OrvaClass *orva_class_from_typeref (OrvaImage *image, guint32 type_token);
OrvaClass *orva_class_from_name (OrvaImage *image, const char *name_space, const char *name);
OrvaClass *orva_class_from_name_case (OrvaImage *image, const char *name_space, const char *name);
void orva_image_init_name_cache (OrvaImage *image);
void orva_image_add_to_name_cache (OrvaImage *image, const char *nspace, const char *name, guint32 index);
OrvaClass *orva_class_get_nested_types (OrvaClass *klass, gpointer *iter);
gpointer orva_ldtoken (OrvaImage *image, guint32 token, OrvaClass **handle_class, OrvaGenericContext *context);
gpointer orva_lookup_dynamic_token (OrvaImage *image, guint32 token, OrvaGenericContext *context);
typedef gpointer (*OrvaLookupDynamicToken) (OrvaImage *image, guint32 token, gboolean valid_token,
        OrvaClass **handle_class, OrvaGenericContext *context);
typedef gboolean (*OrvaGetClassFromName) (OrvaImage *image, const char *name_space, const char *name,
        OrvaClass **res);
typedef gboolean (*OrvaGetCachedClassInfo) (OrvaClass *klass, gpointer res);
void orva_install_lookup_dynamic_token (OrvaLookupDynamicToken func);
void orva_install_get_class_from_name (OrvaGetClassFromName func);
void orva_install_get_cached_class_info (OrvaGetCachedClassInfo func);
gboolean orva_is_corlib_image (OrvaImage *image);

/* Names; the caller frees the results. */
char *orva_type_get_name (OrvaType *type);
char *orva_class_full_name (OrvaClass *klass);
char *orva_assembly_name_from_token (OrvaImage *image, guint32 type_token);
/* The display name of the class's assembly for messages (caller frees). */
char *orva_class_assembly_display_name (OrvaClass *klass);

/* Failures. */
gboolean orva_class_set_failure (OrvaClass *klass, guint32 ex_type, void *ex_data);
void orva_class_set_failure_from_loader_error (OrvaClass *klass, OrvaError *error, char *msg);
gpointer orva_class_get_exception_data (OrvaClass *klass);
/* The two texts joined by a NUL, in the image's pool; a missing text reads "(null)". */
char *concat_two_strings_with_zero (OrvaImage *image, const char *s1, const char *s2);

/* Set-up shared with the derived classes and reflection. */
void orva_class_setup_parent (OrvaClass *klass, OrvaClass *parent);
void orva_class_setup_orva_type (OrvaClass *klass);
OrvaClassExt *orva_class_alloc_ext (OrvaClass *klass);
void orva_class_record_instance (OrvaClass *klass);
OrvaegHashTable *orva_class_new_name_table (void);

/* Plain accessors. */
OrvaClass *orva_class_get_element_class (OrvaClass *klass);
gboolean orva_class_is_valuetype (OrvaClass *klass);
gboolean orva_class_is_enum (OrvaClass *klass);
OrvaClass *orva_class_get_parent (OrvaClass *klass);
int orva_class_get_rank (OrvaClass *klass);
guint32 orva_class_get_flags (OrvaClass *klass);
const char *orva_class_get_namespace (OrvaClass *klass);
guint32 orva_class_get_type_token (OrvaClass *klass);
OrvaType *orva_class_get_byref_type (OrvaClass *klass);
int orva_class_num_fields (OrvaClass *klass);
int orva_class_num_methods (OrvaClass *klass);
int orva_class_num_properties (OrvaClass *klass);
gboolean orva_class_is_delegate (OrvaClass *klass);
gboolean orva_class_implements_interface (OrvaClass *klass, OrvaClass *iface);
OrvaType *orva_type_get_underlying_type (OrvaType *type);
gboolean orva_generic_class_is_generic_type_definition (OrvaGenericClass *gklass);

/* Generic instantiation. */
OrvaType *orva_class_inflate_generic_type_with_mempool (OrvaImage *image, OrvaType *type,
        OrvaGenericContext *context, OrvaError *error);
OrvaType *orva_class_inflate_generic_type_checked (OrvaType *type, OrvaGenericContext *context,
        OrvaError *error);
/* The worker: a new record, or NULL when nothing changes or on error. */
OrvaType *inflate_generic_type (OrvaImage *image, OrvaType *type, OrvaGenericContext *context, OrvaError *error);
/* NULL when the inflation fails (metadata can make it fail). */
OrvaClass *orva_class_inflate_generic_class_checked (OrvaClass *gklass, OrvaGenericContext *context,
        OrvaError *error);
OrvaMethod *orva_class_inflate_generic_method_full_checked (OrvaMethod *method, OrvaClass *klass_hint,
        OrvaGenericContext *context, OrvaError *error);
OrvaMethod *orva_get_inflated_method (OrvaMethod *method);
OrvaGenericContext *orva_generic_class_get_context (OrvaGenericClass *gclass);
OrvaGenericContext *orva_class_get_context (OrvaClass *klass);
OrvaGenericContainer *orva_class_get_generic_container (OrvaClass *klass);
OrvaGenericClass *orva_class_get_generic_class (OrvaClass *klass);
OrvaGenericContext *orva_method_get_context_general (OrvaMethod *method, gboolean uses_handle);
gboolean orva_class_is_open_constructed_type (OrvaType *t);
gboolean orva_class_is_nullable (OrvaClass *klass);
OrvaClass *orva_class_get_nullable_param (OrvaClass *klass);
OrvaType *orva_class_enum_basetype (OrvaClass *klass);

/* Derived classes. */
OrvaClass *orva_generic_class_get_class (OrvaGenericClass *gclass);
void orva_generic_class_setup_parent (OrvaClass *klass, OrvaClass *gklass);
OrvaClass *orva_class_from_generic_parameter (OrvaGenericParam *param, OrvaImage *image, gboolean is_mvar);
OrvaClass *orva_ptr_class_get (OrvaType *type);
OrvaClass *orva_fnptr_class_get (OrvaMethodSignature *sig);
OrvaClass *orva_bounded_array_class_get (OrvaClass *eclass, guint32 rank, gboolean bounded);
OrvaClass *orva_array_class_get (OrvaClass *eclass, guint32 rank);
OrvaClass *orva_class_from_orva_type (OrvaType *type);
OrvaMethodSignature *orva_metadata_signature_deep_dup (OrvaImage *image, OrvaMethodSignature *sig);
OrvaArrayType *orva_dup_array_type (OrvaImage *image, OrvaArrayType *a);

/* Well-known classes. */
void orva_defaults_init (OrvaImage *corlib);
OrvaClass *orva_get_object_class (void);
OrvaClass *orva_get_byte_class (void);
OrvaClass *orva_get_void_class (void);
OrvaClass *orva_get_boolean_class (void);
OrvaClass *orva_get_sbyte_class (void);
OrvaClass *orva_get_int16_class (void);
OrvaClass *orva_get_uint16_class (void);
OrvaClass *orva_get_int32_class (void);
OrvaClass *orva_get_uint32_class (void);
OrvaClass *orva_get_intptr_class (void);
OrvaClass *orva_get_uintptr_class (void);
OrvaClass *orva_get_int64_class (void);
OrvaClass *orva_get_uint64_class (void);
OrvaClass *orva_get_single_class (void);
OrvaClass *orva_get_double_class (void);
OrvaClass *orva_get_char_class (void);
OrvaClass *orva_get_string_class (void);
OrvaClass *orva_get_enum_class (void);
OrvaClass *orva_get_array_class (void);
OrvaClass *orva_get_thread_class (void);
OrvaClass *orva_get_exception_class (void);

/* The structure offsets generated code depends on, for a cross compiler. */
void orva_dump_metadata_offsets (void);
void orva_metadata_cross_helpers_run (void);

/* Fields, layout, methods, interfaces and vtables: the class set-up that comes with the next
 * layer of the type system. Declared here under their real names; the tests stand in for them
 * until that layer is built. */
gboolean orva_class_init (OrvaClass *klass);
void orva_class_setup_fields (OrvaClass *klass);
void orva_class_setup_supertypes (OrvaClass *klass);
int orva_get_unique_iid (OrvaClass *klass);
gint32 orva_class_array_element_size (OrvaClass *klass);
void orva_class_setup_vtable (OrvaClass *klass, OrvaMethod **overrides, int onum);
int setup_interface_offsets (OrvaClass *klass, int cur_slot, gboolean overwrite);
void orva_class_setup_properties (OrvaClass *klass);
gboolean orva_class_is_assignable_from (OrvaClass *klass, OrvaClass *oklass);
gint32 orva_class_value_size (OrvaClass *klass, guint32 *align);
void orva_unload_interface_id (OrvaClass *klass);

/* Names, images and nesting. */
const char *orva_class_get_name (OrvaClass *klass);
OrvaImage *orva_class_get_image (OrvaClass *klass);
OrvaType *orva_class_get_type (OrvaClass *klass);
/* The enclosing class of a nested class, NULL for a top-level one. */
OrvaClass *orva_class_get_nesting_type (OrvaClass *klass);
char *orva_class_name_from_token (OrvaImage *image, guint32 type_token);
/* format 0: IL format. The caller frees the result. */
char *orva_type_get_name_full (OrvaType *type, int format);
/* Heap string, the caller frees it; NULL on allocation failure. */
char *orva_type_get_full_name (OrvaClass *klass);
OrvaImage *orva_get_corlib (void);
/* The core library's InternalsVisibleTo attribute class. */
OrvaClass *orva_defaults_internals_visible_class (void);
gpointer orva_lookup_dynamic_token_class (OrvaImage *image, guint32 token, gboolean check_token,
        OrvaClass **handle_class, OrvaGenericContext *context);

/* Generic inflation. */
OrvaType *orva_class_inflate_generic_type (OrvaType *type, OrvaGenericContext *context);
OrvaClass *orva_class_inflate_generic_class (OrvaClass *gklass, OrvaGenericContext *context);
OrvaMethod *orva_class_inflate_generic_method (OrvaMethod *method, OrvaGenericContext *context);
OrvaMethod *orva_class_inflate_generic_method_full (OrvaMethod *method, OrvaClass *klass_hint,
        OrvaGenericContext *context);
OrvaGenericContext *orva_method_get_context (OrvaMethod *method);
OrvaGenericContainer *orva_method_get_generic_container (OrvaMethod *method);
void orva_method_set_generic_container (OrvaMethod *method, OrvaGenericContainer *container);

ORVAEG_END_DECLS

#endif
