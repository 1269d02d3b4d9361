/*
 * if-conversion.h: short conditional arms turned into conditional moves.
 */
#ifndef ORVA_MINI_IF_CONVERSION_H
#define ORVA_MINI_IF_CONVERSION_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Under "cmov": diamonds and triangles of one side-effect-free instruction become a
 * conditional move, and x < 0 || x > limit becomes one unsigned compare. */
void orva_if_conversion (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
