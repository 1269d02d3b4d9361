/*
 * TEMPORARY (e-types only): the declarations of the peer functions not merged yet; they move to
 * their owners' headers (runtime/reflection-cache.h, emit/reflection-dynamic.h,
 * emit/reflection-tokens.h) at the merge and this file goes.
 */
#ifndef ORVA_METADATA_EMIT_E4_TEMP_MIRRORS_H
#define ORVA_METADATA_EMIT_E4_TEMP_MIRRORS_H

#include "metadata/emit/dynamic-image.h"
#include "metadata/types/custom-attrs.h"

ORVAEG_BEGIN_DECLS

OrvaCustomAttrInfo *orva_custom_attrs_from_builders (OrvaImage *image, OrvaImage *alloc_img, OrvaArray *cattrs);
void orva_class_set_ref_info (OrvaClass *klass, OrvaObject *obj);
OrvaObject *orva_class_get_ref_info (OrvaClass *klass);
guint32 orva_image_typedef_or_ref_full (OrvaDynamicImage *assembly, OrvaType *type, gboolean try_typespec);

ORVAEG_END_DECLS

#endif
