/*
 * class-internals.h: the records and calls of the class loader that the metadata readers
 * use. The class loader itself is built with the type system; these are its names.
 */
#ifndef ORVA_METADATA_CLASS_INTERNALS_H
#define ORVA_METADATA_CLASS_INTERNALS_H

#include "metadata/table-lookups.h"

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
    guint32 attrs;
};

struct _OrvaProperty {
    OrvaClass *parent;
    const char *name;
    OrvaMethod *get;
    OrvaMethod *set;
    guint32 attrs;
};

typedef struct {
    struct {
        guint32 first, count;
    } property, event;
    OrvaProperty *properties;
    OrvaEvent *events;
} OrvaClassExt;

struct _OrvaClass {
    OrvaClass *element_class;
    OrvaClass *cast_class;
    OrvaClass *parent;
    OrvaImage *image;
    const char *name;
    const char *name_space;
    guint32 type_token;
    guint32 flags; /* TypeDef flags */
    guint8 rank;
    guint8 exception_type;
    guint32 valuetype : 1;
    guint32 enumtype : 1;
    guint32 wastypebuilder : 1;
    guint32 interface_id;
    guint16 interface_count;
    OrvaClass **interfaces;
    OrvaMethod **methods;
    guint32 method_count;
    guint32 first_method_idx;
    OrvaClassField *fields;
    guint32 field_count;
    OrvaClassExt *ext;
    OrvaGenericClass *generic_class;
    OrvaGenericContainer *generic_container;
    OrvaType byval_arg;
    OrvaType this_arg; /* the by-reference twin of byval_arg */
};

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
    OrvaClass *typed_reference_class;
    OrvaClass *fieldhandle_class;
    OrvaClass *methodhandle_class;
    OrvaClass *internals_visible_class;
    OrvaClass *safehandle_class;
    OrvaClass *handleref_class;
} OrvaDefaults;

extern OrvaDefaults orva_defaults;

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
gpointer orva_lookup_dynamic_token(OrvaImage *image, guint32 token, OrvaGenericContext *context);
void orva_unload_interface_id(OrvaClass *klass);

ORVAEG_END_DECLS

#endif
