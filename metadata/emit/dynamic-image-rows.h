/* Rows of a module being saved: MethodDef rows with their bodies in the code stream and their
 * Param rows, the custom attributes of a type builder and all it holds, and the File and
 * ExportedType rows of a multi-module assembly (dynamic-image-rows.cpp). */
#ifndef ORVA_METADATA_EMIT_DYNAMIC_IMAGE_ROWS_H
#define ORVA_METADATA_EMIT_DYNAMIC_IMAGE_ROWS_H

#include "metadata/emit/dynamic-image.h"

ORVAEG_BEGIN_DECLS

/* Column numbers of the tables the saved rows are written to (cells of OrvaDynamicTable). */
enum { ORVA_DYN_MODULE_GENERATION, ORVA_DYN_MODULE_NAME, ORVA_DYN_MODULE_MVID, ORVA_DYN_MODULE_ENC, ORVA_DYN_MODULE_ENCBASE };
enum { ORVA_DYN_TYPEDEF_FLAGS, ORVA_DYN_TYPEDEF_NAME, ORVA_DYN_TYPEDEF_NAMESPACE, ORVA_DYN_TYPEDEF_EXTENDS,
	ORVA_DYN_TYPEDEF_FIELD_LIST, ORVA_DYN_TYPEDEF_METHOD_LIST };
enum { ORVA_DYN_FIELD_FLAGS, ORVA_DYN_FIELD_NAME, ORVA_DYN_FIELD_SIGNATURE };
enum { ORVA_DYN_INTERFACEIMPL_CLASS, ORVA_DYN_INTERFACEIMPL_INTERFACE };
enum { ORVA_DYN_CONSTANT_TYPE, ORVA_DYN_CONSTANT_PADDING, ORVA_DYN_CONSTANT_PARENT, ORVA_DYN_CONSTANT_VALUE };
enum { ORVA_DYN_CUSTOM_ATTR_PARENT, ORVA_DYN_CUSTOM_ATTR_TYPE, ORVA_DYN_CUSTOM_ATTR_VALUE };
enum { ORVA_DYN_FIELD_MARSHAL_PARENT, ORVA_DYN_FIELD_MARSHAL_NATIVE_TYPE };
enum { ORVA_DYN_CLASS_LAYOUT_PACKING_SIZE, ORVA_DYN_CLASS_LAYOUT_CLASS_SIZE, ORVA_DYN_CLASS_LAYOUT_PARENT };
enum { ORVA_DYN_FIELD_LAYOUT_OFFSET, ORVA_DYN_FIELD_LAYOUT_FIELD };
enum { ORVA_DYN_STAND_ALONE_SIGNATURE };
enum { ORVA_DYN_EVENT_MAP_PARENT, ORVA_DYN_EVENT_MAP_EVENTLIST };
enum { ORVA_DYN_EVENT_FLAGS, ORVA_DYN_EVENT_NAME, ORVA_DYN_EVENT_TYPE };
enum { ORVA_DYN_PROPERTY_MAP_PARENT, ORVA_DYN_PROPERTY_MAP_PROPERTY_LIST };
enum { ORVA_DYN_PROPERTY_FLAGS, ORVA_DYN_PROPERTY_NAME, ORVA_DYN_PROPERTY_TYPE };
enum { ORVA_DYN_METHOD_SEMA_SEMANTICS, ORVA_DYN_METHOD_SEMA_METHOD, ORVA_DYN_METHOD_SEMA_ASSOCIATION };
enum { ORVA_DYN_METHODIMPL_CLASS, ORVA_DYN_METHODIMPL_BODY, ORVA_DYN_METHODIMPL_DECLARATION };
enum { ORVA_DYN_FIELD_RVA_RVA, ORVA_DYN_FIELD_RVA_FIELD };
enum { ORVA_DYN_FILE_FLAGS, ORVA_DYN_FILE_NAME, ORVA_DYN_FILE_HASH_VALUE };
enum { ORVA_DYN_EXP_TYPE_FLAGS, ORVA_DYN_EXP_TYPE_TYPEDEF, ORVA_DYN_EXP_TYPE_NAME, ORVA_DYN_EXP_TYPE_NAMESPACE,
	ORVA_DYN_EXP_TYPE_IMPLEMENTATION };
enum { ORVA_DYN_NESTED_CLASS_NESTED, ORVA_DYN_NESTED_CLASS_ENCLOSING };
enum { ORVA_DYN_GENPARAM_NUMBER, ORVA_DYN_GENPARAM_FLAGS, ORVA_DYN_GENPARAM_OWNER, ORVA_DYN_GENPARAM_NAME };
enum { ORVA_DYN_GENPARCONSTRAINT_GENERICPAR, ORVA_DYN_GENPARCONSTRAINT_CONSTRAINT };

/* The cells of row `row` of a table. */
static inline guint32 *
orva_dynamic_table_row (OrvaDynamicTable *table, guint32 row)
{
	return table->values + (gsize) row * table->columns;
}

/* Adds one row at the new count and returns its cells. */
guint32 *orva_dynamic_table_add_row (OrvaDynamicTable *table);

/* The MethodDef row of a method description, its body in the code stream and its Param rows.
 * Raises ArgumentException for a method that needs a body and has no IL, and
 * InvalidOperationException for an exception block without handlers; the metadata build checks
 * both before it writes anything (orva_image_check_method_bodies). */
void orva_image_basic_method (ReflectionMethodBuilder *mb, OrvaDynamicImage *assembly);

/* The custom attributes of a type builder, its fields, events, properties, constructors,
 * methods, their parameters, and the same for its nested types. */
void type_add_cattrs (OrvaDynamicImage *assembly, OrvaReflectionTypeBuilder *tb);

/* The File row of a module of the assembly other than the main one, hashed with SHA-1. */
void orva_image_fill_file_table (OrvaObject *module, OrvaDynamicImage *assembly);
/* ExportedType rows of a type builder of module module_index (a File row) and its nested types. */
void orva_image_fill_export_table (OrvaReflectionTypeBuilder *tb, guint32 module_index, guint32 parent_index,
        OrvaDynamicImage *assembly);
/* The ExportedType row of a class and its nested classes; 0 for a class that is not exported. */
guint32 orva_image_fill_export_table_from_class (OrvaClass *klass, guint32 module_index, guint32 parent_index,
        OrvaDynamicImage *assembly);
/* A type forwarder's ExportedType row and rows for its nested classes. */
void add_exported_type (OrvaClass *klass, OrvaDynamicImage *assembly, guint32 parent_index);

/* The next ManifestResource row of a resource: its offset, attributes, name and Implementation
 * coded index (0 for a resource of this file). */
void assembly_add_resource_manifest (OrvaReflectionResource *res, OrvaDynamicImage *assembly, guint32 implementation);

ORVAEG_END_DECLS

#endif
