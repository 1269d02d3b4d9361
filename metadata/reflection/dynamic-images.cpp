/*
 * dynamic-images.cpp: the releases of images built at run time that reflection still answers
 * for (the lookups moved to emit/reflection-dynamic.cpp).
 */
#include "metadata/reflection/reflection-internals.h"

extern "C" void
orva_assembly_release_dynamic_gc_roots (OrvaAssembly *)
{}
