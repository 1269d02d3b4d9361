/* Assembly records: the two close stages that image close runs on referenced assemblies. */
#ifndef ORVA_METADATA_ASSEMBLY_H
#define ORVA_METADATA_ASSEMBLY_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaAssembly OrvaAssembly;

gboolean orva_assembly_close_except_image_pools(OrvaAssembly *assembly);
void orva_assembly_close_finish(OrvaAssembly *assembly);

ORVAEG_END_DECLS

#endif
