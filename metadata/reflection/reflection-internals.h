/* Dynamic images (modules built at run time): their release at image close. */
#ifndef ORVA_METADATA_REFLECTION_INTERNALS_H
#define ORVA_METADATA_REFLECTION_INTERNALS_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;

void orva_dynamic_image_free(OrvaImage *image);
void orva_dynamic_image_free_image(OrvaImage *image);

ORVAEG_END_DECLS

#endif
