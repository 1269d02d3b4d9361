// For the translator fuzz target, which links the front end without the back end: every value
// is an immediate on this target.
#include "mini/x86/x86-lowering.h"

gboolean
orva_arch_is_inst_imm (gint64)
{
	return TRUE;
}
