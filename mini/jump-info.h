/*
 * jump-info.h: patch records of generated code (the record itself is in jit-core.h).
 */
#ifndef ORVA_MINI_JUMP_INFO_H
#define ORVA_MINI_JUMP_INFO_H

#include "mini/jit-core.h"

ORVAEG_BEGIN_DECLS

/* A new record for the code at offset ip from the start of the method's code, taken from the
 * compile pool and put at the head of the compile context's patch list. */
OrvaJumpInfo *orva_add_patch_info (OrvaCompile *cfg, int ip, OrvaJumpInfoType type, gconstpointer target);

ORVAEG_END_DECLS

#endif
