/*
 * custom-attrs-values.h: custom attributes as constructed objects, and their blobs decoded into
 * constructor and named arguments.
 */
#ifndef ORVA_METADATA_CUSTOM_ATTRS_VALUES_H
#define ORVA_METADATA_CUSTOM_ATTRS_VALUES_H

#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/object-internals.h"
#include "utils/orva-error.h"

ORVAEG_BEGIN_DECLS

OrvaObject *orva_custom_attrs_get_attr_checked (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass, OrvaError *error);
OrvaObject *orva_custom_attrs_get_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass);
OrvaArray *orva_custom_attrs_construct (OrvaCustomAttrInfo *cinfo);
OrvaArray *orva_custom_attrs_construct_by_type (OrvaClass *attr_klass, OrvaCustomAttrInfo *cinfo, OrvaError *error);
OrvaCustomAttrInfo *orva_reflection_get_custom_attrs_info (OrvaObject *obj);
/* The list of a builder object of reflection emit (installed by emit at start). */
typedef OrvaCustomAttrInfo *(*OrvaCustomAttrsOfBuilder) (OrvaObject *obj);
void orva_reflection_install_builder_cattrs (OrvaCustomAttrsOfBuilder func);
OrvaArray *orva_reflection_get_custom_attrs_by_type (OrvaObject *obj, OrvaClass *attr_klass, OrvaError *error);
OrvaArray *orva_reflection_get_custom_attrs (OrvaObject *obj);

/* Named arguments of a decoded blob: the member each value is for. */
typedef struct {
	OrvaType *type;
	OrvaClassField *field;
	OrvaProperty *prop;
} OrvaCustomAttrNamedArgInfo;

void orva_reflection_create_custom_attr_data_args (OrvaImage *image, OrvaMethod *method, const guchar *data,
        guint32 len, OrvaArray **typed_args, OrvaArray **named_args,
        OrvaCustomAttrNamedArgInfo **named_arg_info, OrvaError *error);

ORVAEG_END_DECLS

#endif
