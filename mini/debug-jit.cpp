/*
 * debug-jit.cpp: the debug record of a compilation. No compilation carries a debug record
 * until symbol-file support exists, so both hooks have nothing to record.
 */
#include "mini/debug-jit.h"

void
orva_debug_open_block (OrvaCompile *cfg, OrvaBasicBlock *bb, guint32 address)
{
	(void) cfg;
	(void) bb;
	(void) address;
}

void
orva_debug_record_line_number (OrvaCompile *cfg, OrvaInst *ins, guint32 address)
{
	(void) cfg;
	(void) ins;
	(void) address;
}
