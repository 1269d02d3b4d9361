// The fuzz build of the translator leaves the SIMD recogniser out (it needs the processor probe
// and the type system's sizes): a call of a vector method stays a call there.
#ifdef ORVA_TRANSLATOR_FUZZ
#include "mini/ir/jit-core.h"

extern "C" __attribute__ ((weak)) OrvaInst *
orva_emit_simd_intrinsics (OrvaCompile *, OrvaMethod *, OrvaMethodSignature *, OrvaInst **)
{
	return nullptr;
}
#endif

// Nor is there a class loader to bind a generic definition to arguments: the definition stands.
#ifdef ORVA_TRANSLATOR_FUZZ
extern "C" __attribute__ ((weak)) OrvaClass *
orva_class_bind_generic_parameters (OrvaClass *klass, int, OrvaType **, gboolean)
{
	return klass;
}
#endif
