/*
 * inline-copy.h: copies and zero-fills of memory as IR loads and stores (inline-copy.cpp).
 */
#ifndef ORVA_MINI_INLINE_COPY_H
#define ORVA_MINI_INLINE_COPY_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Appended to the current block. align is the known alignment of the addresses (0: 4). */
void mini_emit_memcpy (OrvaCompile *cfg, int destreg, int doffset, int srcreg, int soffset, int size, int align);
/* Only val 0 is supported. */
void mini_emit_memset (OrvaCompile *cfg, int destreg, int size, int val, int align);

ORVAEG_END_DECLS

#endif
