/*
 * local-alias.h: promotion of address-taken locals whose address stays inside one block.
 */
#ifndef ORVA_MINI_LOCAL_ALIAS_H
#define ORVA_MINI_LOCAL_ALIAS_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Turns loads and stores through a block-local address of a variable into moves on the
 * variable and recomputes which variables still have their address taken. */
void orva_local_alias_analysis (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
