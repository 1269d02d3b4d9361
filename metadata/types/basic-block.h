/* The splitter's core, over an IL body already in hand (the JIT and the verifier use
 * orva_basic_block_split, which fetches the method's header). */
#ifndef ORVA_METADATA_BASIC_BLOCK_H
#define ORVA_METADATA_BASIC_BLOCK_H

#include "metadata/loader/opcodes.h"
#include "utils/orva-error.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-internals.h"

ORVAEG_BEGIN_DECLS

/* The blocks of header's IL, entry first, or NULL with a not-verifiable error naming method. */
OrvaSimpleBasicBlock *orva_basic_block_split_header (OrvaMethod *method, OrvaMethodHeader *header,
        OrvaError *error);

ORVAEG_END_DECLS

#endif
