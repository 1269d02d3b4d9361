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
