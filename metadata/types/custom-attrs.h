/*
 * custom-attrs.h: the custom attributes of assemblies, types and members, as the rows of the
 * CustomAttribute table with their resolved constructors.
 */
#ifndef ORVA_METADATA_CUSTOM_ATTRS_H
#define ORVA_METADATA_CUSTOM_ATTRS_H

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"

ORVAEG_BEGIN_DECLS

typedef struct {
	OrvaMethod *ctor;
	guint32 data_size;
	const guchar *data;
} OrvaCustomAttrEntry;
typedef struct _OrvaCustomAttrInfo {
	int num_attrs;
	int cached;
	OrvaImage *image;
	OrvaCustomAttrEntry attrs [1];
} OrvaCustomAttrInfo;

OrvaCustomAttrInfo *orva_custom_attrs_from_index (OrvaImage *image, guint32 idx);
OrvaCustomAttrInfo *orva_custom_attrs_from_assembly (OrvaAssembly *assembly);
OrvaCustomAttrInfo *orva_custom_attrs_from_class (OrvaClass *klass);
OrvaCustomAttrInfo *orva_custom_attrs_from_method (OrvaMethod *method);
OrvaCustomAttrInfo *orva_custom_attrs_from_field (OrvaClass *klass, OrvaClassField *field);
OrvaCustomAttrInfo *orva_custom_attrs_from_property (OrvaClass *klass, OrvaProperty *property);
OrvaCustomAttrInfo *orva_custom_attrs_from_event (OrvaClass *klass, OrvaEvent *event);
OrvaCustomAttrInfo *orva_custom_attrs_from_param (OrvaMethod *method, guint32 param);
gboolean orva_custom_attrs_has_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass);
void orva_custom_attrs_free (OrvaCustomAttrInfo *ainfo);
/* A heap copy (cached clear) of a list, for a reader to free. */
OrvaCustomAttrInfo *orva_custom_attrs_copy (const OrvaCustomAttrInfo *ainfo);
/* The stored list of a parameter (0 = the return value) of a method built at run time, or NULL. */
typedef OrvaCustomAttrInfo *(*OrvaCustomAttrDynamicParam) (OrvaMethod *method, guint32 param);
void orva_custom_attrs_install_dynamic_param (OrvaCustomAttrDynamicParam func);

ORVAEG_END_DECLS

#endif
