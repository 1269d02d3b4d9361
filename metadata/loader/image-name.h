/* Image and debug-name accessors used by the error records; image.h and debug-helpers.h
 * take them from here so that utils/ can use them without the full metadata headers. */
#ifndef ORVA_METADATA_IMAGE_NAME_H
#define ORVA_METADATA_IMAGE_NAME_H

#include "metadata/runtime/object-internals.h"
#include "metadata/types/method-info.h"

ORVAEG_BEGIN_DECLS

/* The image's assembly name. */
const char *orva_image_get_name (OrvaImage *image);
/* Newly allocated readable names; the caller frees them. */
char *orva_type_full_name (OrvaType *type);
char *orva_method_full_name (OrvaMethod *method, gboolean signature);

ORVAEG_END_DECLS

#endif
