// The fuzz build of the translator leaves the SIMD recogniser out (it needs the processor probe
// and the type system's sizes): a call of a vector method stays a call there.
#ifdef ORVA_TRANSLATOR_FUZZ
#include "mini/jit-core.h"

extern "C" __attribute__((weak)) OrvaInst *orva_emit_simd_intrinsics(OrvaCompile *, OrvaMethod *, OrvaMethodSignature *, OrvaInst **)
{
    return nullptr;
}
#endif
