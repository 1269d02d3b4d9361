/* Type-system services that the image close calls. */
#ifndef ORVA_METADATA_CLASS_INTERNALS_H
#define ORVA_METADATA_CLASS_INTERNALS_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct OrvaBitSet OrvaBitSet;

void orva_unload_interface_ids(OrvaBitSet *bitset);
gboolean orva_runtime_is_shutting_down(void);

ORVAEG_END_DECLS

#endif
