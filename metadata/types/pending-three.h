/* The records of the image reader, the signature parsers and the class loader that the member
 * loader, the names and the splitter stand on. */
#ifndef ORVA_METADATA_PENDING_THREE_H
#define ORVA_METADATA_PENDING_THREE_H

#include <orvaeg/orvaeg.h>
#include "utils/orva-error.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-internals.h"

#endif
