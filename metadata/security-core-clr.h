/* Platform-code test of the security layer. */
#ifndef ORVA_METADATA_SECURITY_CORE_CLR_H
#define ORVA_METADATA_SECURITY_CORE_CLR_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;

gboolean orva_security_core_clr_determine_platform_image(OrvaImage *image);

ORVAEG_END_DECLS

#endif
