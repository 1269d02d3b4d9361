// The machine context of the x86 back end and its conversion to and from signal contexts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
	uint32_t eax, ebx, ecx, edx, ebp, esp, esi, edi, eip;
} OrvaContext;

// sigctx is a Linux i386 ucontext_t (the third argument of an SA_SIGINFO handler). These two are
// the only place that knows its layout.
void orva_sigctx_to_orvactx (void *sigctx, OrvaContext *ctx);
void orva_orvactx_to_sigctx (OrvaContext *ctx, void *sigctx);

#ifdef __cplusplus
}
#endif
