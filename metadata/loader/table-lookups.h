/*
 * table-lookups.h: searches of the sorted metadata tables (owners of fields and methods,
 * interfaces, nesting, layout, attributes, constants, events, properties, P/Invoke maps,
 * overrides) and the generic parameters of types and methods with their constraints.
 */
#ifndef ORVA_METADATA_TABLE_LOOKUPS_H
#define ORVA_METADATA_TABLE_LOOKUPS_H

#include "metadata/types/generic-sets.h"

/* Declares the lookups that lead from a row index or token of an image's metadata to related rows,
   tokens or runtime objects, and the two records behind generic parameters. A parameter points to
   its container through owner, and the container reaches its parameters through type_params, so
   each can be found from the other. Several lookups return one value and hand back more through
   pointers, such as an interface array with its count. Parameters and their constraints are loaded
   by separate calls, and the constraint loaders take the container. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaMarshalSpec OrvaMarshalSpec;

/* One generic parameter of a type or method. Code that needs its image must look at owner first:
   with a container the image is the container's, and only without one does the image field here
   count. */
struct _OrvaGenericParam {
	OrvaGenericContainer *owner;
	guint16 num;
	guint16 serial; /* 0 at load; compared and hashed with the number */
	OrvaImage *image; /* only for a parameter made without a container */
	OrvaClass *pklass;
	const char *name;
	guint16 flags;
	guint32 token;
	/* An array of class pointers; this record holds no count of its entries. */
	OrvaClass **constraints;
};

/* The parameters of one generic type or method. Read owner only after is_method, which tells
   whether the untyped pointer is a method or a class. */
struct _OrvaGenericContainer {
	OrvaGenericContext context;
	OrvaGenericContainer *parent;
	gpointer owner; /* OrvaClass or OrvaMethod, set by whoever attaches the container */
	/* The count and the is_method flag share one 32-bit word, so the count is limited to 31 bits
	   and setting either field rewrites the word that holds the other. */
	guint32 type_argc : 31;
	guint32 is_method : 1;
	OrvaGenericParam *type_params;
	OrvaImage *image;
};

guint32 orva_metadata_typedef_from_field (OrvaImage *meta, guint32 index);
guint32 orva_metadata_typedef_from_method (OrvaImage *meta, guint32 index);
gboolean orva_metadata_interfaces_from_typedef_full (OrvaImage *meta, guint32 index,
        OrvaClass ***interfaces, guint *count,
        gboolean heap_alloc_result,
        OrvaGenericContext *context);
OrvaClass **orva_metadata_interfaces_from_typedef (OrvaImage *meta, guint32 index, guint *count);
guint32 orva_metadata_nested_in_typedef (OrvaImage *meta, guint32 index);
guint32 orva_metadata_nesting_typedef (OrvaImage *meta, guint32 index, guint32 start_index);
guint32 orva_metadata_packing_from_typedef (OrvaImage *meta, guint32 index, guint32 *packing,
        guint32 *size);
guint32 orva_metadata_custom_attrs_from_index (OrvaImage *meta, guint32 index);
guint32 orva_metadata_declsec_from_index (OrvaImage *meta, guint32 index);
void orva_metadata_field_info (OrvaImage *meta, guint32 index, guint32 *offset, guint32 *rva,
        OrvaMarshalSpec **marshal_spec);
void orva_metadata_field_info_with_mempool (OrvaImage *meta, guint32 index, guint32 *offset,
        guint32 *rva, OrvaMarshalSpec **marshal_spec);
guint32 orva_metadata_get_constant_index (OrvaImage *meta, guint32 token, guint32 hint);
guint32 orva_metadata_events_from_typedef (OrvaImage *meta, guint32 index, guint *end_idx);
guint32 orva_metadata_properties_from_typedef (OrvaImage *meta, guint32 index, guint *end_idx);
guint32 orva_metadata_methods_from_event (OrvaImage *meta, guint32 index, guint *end_idx);
guint32 orva_metadata_methods_from_property (OrvaImage *meta, guint32 index, guint *end_idx);
guint32 orva_metadata_implmap_from_method (OrvaImage *meta, guint32 method_idx);
gboolean orva_class_get_overrides_full (OrvaImage *image, guint32 type_token,
        OrvaMethod ***overrides, gint32 *num_overrides,
        OrvaGenericContext *generic_context);
OrvaMethod *method_from_method_def_or_ref (OrvaImage *m, guint32 tok,
        OrvaGenericContext *context);
char *orva_guid_to_string (const guint8 *guid);
guint32 orva_metadata_get_generic_param_row (OrvaImage *image, guint32 token, guint32 *owner);
guint32 orva_metadata_has_generic_params (OrvaImage *image, guint32 token);
OrvaGenericContainer *orva_metadata_load_generic_params (OrvaImage *image, guint32 token,
        OrvaGenericContainer *parent_container);
gboolean orva_metadata_load_generic_param_constraints_full (OrvaImage *image, guint32 token,
        OrvaGenericContainer *container);
gboolean orva_metadata_load_generic_param_constraints (OrvaImage *image, guint32 token,
        OrvaGenericContainer *container);

ORVAEG_END_DECLS

#endif
