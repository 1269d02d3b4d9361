/*
 * ir-canonical.h: a text of a compile's IR that does not depend on where the compile ran.
 * Blocks are numbered along next_bb, vregs by first appearance and variables by index, so
 * two translations of the same method print the same text (tests and irdump compare them).
 */
#ifndef ORVA_MINI_IR_CANONICAL_H
#define ORVA_MINI_IR_CANONICAL_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

enum {
	/* Also print operands that hold runtime pointers, by what they point at (class:,
	 * method:, field:, vtable:, str:"...", icall:, else ptr), memory displacements,
	 * immediates, floating-point constants, exception names and value classes. */
	ORVA_IR_CANONICAL_SYMBOLS = 1
};

/* The IR of cfg from bb_entry on; heap text, freed with orvaeg_g_free. */
char *orva_ir_canonical_text (OrvaCompile *cfg, guint32 flags);

ORVAEG_END_DECLS

#endif
