/*
 * aot-runtime.cpp: the AOT loader's answers while there is no loader: no image.
 */
#include "mini/exec/aot-runtime.h"

extern "C" void
orva_aot_init (void)
{}
extern "C" void
orva_aot_cleanup (void)
{}
extern "C" void
orva_aot_set_make_unreadable (gboolean)
{}
/* Weak: the static-field tests give fields precomputed values. */
extern "C" __attribute__ ((weak)) gpointer
orva_aot_readonly_field_override (OrvaClassField *)
{
	return NULL;
}
