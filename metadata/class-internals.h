/*
 * class-internals.h: the records and calls of the class loader that the metadata readers
 * use. The class loader itself is built with the type system; these are its names.
 */
#ifndef ORVA_METADATA_CLASS_INTERNALS_H
#define ORVA_METADATA_CLASS_INTERNALS_H

#include "metadata/table-lookups.h"
#include "metadata/object-internals.h"

/* Lays out the in-memory form of a loaded class and declares the calls that lead from a token or a
   type to one. A class points to its fields and methods, and fields, events and properties point
   back through parent, so a reader can start from either end. Rarely needed data sits behind ext,
   and an instantiated generic class leads to its definition through generic_class. The core
   classes sit in one shared table, which must be filled at start-up before other code reads it. */
ORVAEG_BEGIN_DECLS

struct _OrvaClassField {
    OrvaType *type;
    const char *name;
    OrvaClass *parent;
    int offset;
};

/* CLI metadata requires the add and remove methods of an event but leaves raise optional, so code
   must be ready for an event without it. */
struct _OrvaEvent {
    OrvaClass *parent;
    const char *name;
    OrvaMethod *add;
    OrvaMethod *remove;
    OrvaMethod *raise;
    guint32 attrs;
};

/* A property may have a getter, a setter or both, so test the accessor you need before using it. */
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
    /* The blob holds bare bytes with no type of its own. The same four bytes can be an integer or
       a float, so data must be read according to def_type. */
    guint32 def_type;
} OrvaFieldDefaultValue;

/* The rarely used part of a class, allocated on first need. */
typedef struct {
    struct {
        /* Each of the two members, property and event, carries its own first and count pair. */
        guint32 first, count;
    } property, event;
    OrvaProperty *properties;
    OrvaEvent *events;
    guint32 declsec_flags;
    OrvaFieldDefaultValue *field_def_values;
    OrvaFieldDefaultValue *prop_def_values;
    OrvaegList *nested_classes;
} OrvaClassExt;

/* One loaded class. Generated code reads some fields by offset (see the offset dump). */
struct _OrvaClass {
    /* Moving, adding or resizing a field shifts the offsets of those after it, so generated code
       that reads by offset must be brought in step with any change to this layout. */
    OrvaClass *element_class;
    OrvaClass *cast_class;
    OrvaClass **supertypes;
    guint16 idepth;
    guint8 rank;
    gint32 instance_size;

    /* These eight one-bit flags fill one byte. Writing one rewrites the byte that holds its
       neighbours, so threads that set different flags here need a common lock. */
    guint8 inited : 1;
    guint8 init_pending : 1;
    guint8 size_inited : 1;
    guint8 valuetype : 1;
    guint8 enumtype : 1;
    guint8 blittable : 1;
    guint8 unicode : 1;
    guint8 wastypebuilder : 1;

    guint8 min_align;

    /* Four bits hold values from 0 to 15. With the ten flags below, 14 of the 16 bits are taken. */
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

    /* Five of the eight bits are used here, and they share one byte just as the flags above do. */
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

    /* The three members share the same four bytes, so the kind of class decides which one may be
       read. Reading element_size on a class that stored class_size gives the static data size
       instead. */
    union {
        gint32 class_size;          /* bytes of static data */
        gint32 element_size;        /* array classes */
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
    /* Both types are embedded, not pointed to, so a pointer to either one is valid just as long as
       the class itself. */
    OrvaType this_arg; /* the by-reference twin of byval_arg */
    OrvaType byval_arg;
    /* Set on an instantiated generic class. The attribute readers follow it to container_class,
       because metadata rows belong to the definition and not to the instance. */
    OrvaGenericClass *generic_class;
    OrvaGenericContainer *generic_container;
    gpointer gc_descriptor;
    gpointer domain_vtables;
    OrvaClass *next_in_class_cache;
    OrvaMethod **vtable;
    /* Stays unset until something needs the rare part, so check it before reading through it. */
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

/* This only declares the table. Its storage is defined in one source file, and users of this
   header share that copy. */
extern OrvaDefaults orva_defaults;

/* The incomplete type lets the prototype below take a pointer without the bit set's own header. */
typedef struct OrvaBitSet OrvaBitSet;

/* Called by the image close. */
void orva_unload_interface_ids(OrvaBitSet *bitset);
gboolean orva_runtime_is_shutting_down(void);

OrvaClass *orva_class_get(OrvaImage *image, guint32 type_token);
OrvaClass *orva_class_get_full(OrvaImage *image, guint32 type_token,
                               OrvaGenericContext *context);
OrvaClass *orva_class_from_orva_type(OrvaType *type);
gboolean orva_class_is_open_constructed_type(OrvaType *t);
OrvaType *orva_class_enum_basetype(OrvaClass *klass);
gint32 orva_class_value_size(OrvaClass *klass, guint32 *align);
OrvaType *orva_class_inflate_generic_type_checked(OrvaType *type, OrvaGenericContext *context,
                                                  OrvaError *error);
OrvaMethodSignature *orva_metadata_signature_deep_dup(OrvaImage *image,
                                                      OrvaMethodSignature *sig);
OrvaArrayType *orva_dup_array_type(OrvaImage *image, OrvaArrayType *a);
/* The result is untyped, so the caller has to know from the token what kind of record to cast it
   to. */
gpointer orva_lookup_dynamic_token(OrvaImage *image, guint32 token, OrvaGenericContext *context);
void orva_unload_interface_id(OrvaClass *klass);

ORVAEG_END_DECLS

#endif
