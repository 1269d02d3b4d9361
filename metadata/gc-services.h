/* What the runtime utilities use of the collector interface. */
#ifndef ORVA_METADATA_GC_SERVICES_H
#define ORVA_METADATA_GC_SERVICES_H

#include "type-services.h"

ORVAEG_BEGIN_DECLS

/* Stores a managed reference into a field of a managed object. */
void orva_gc_wbarrier_set_field (OrvaObject *obj, gpointer field_ptr, OrvaObject *value);

ORVAEG_END_DECLS

#endif
