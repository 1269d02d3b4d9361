/*
 * local-cse.h: reuse of integer values a block has already computed.
 */
#ifndef ORVA_MINI_LOCAL_CSE_H
#define ORVA_MINI_LOCAL_CSE_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Inside each block, replaces a pure integer computation (address arithmetic, a product, a
 * load not separated from its twin by anything that may write memory) by the register that
 * already holds the same value, as long as neither that register nor the sources were
 * redefined in between. */
void orva_local_cse (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
