/*
 * x86-registers.h: the register vocabulary of the x86 back end and the records through which
 * generated code, signal handlers, the unwinder and the debugger exchange machine state.
 * Generated code addresses these records by offset; the static_asserts pin the layouts.
 */
#ifndef ORVA_MINI_X86_REGISTERS_H
#define ORVA_MINI_X86_REGISTERS_H

#include <stddef.h>

#include "orvaeg/orvaeg.h"
#include "utils/orva-context.h"

/* Integer registers, numbered as in the instruction encoding. */
typedef enum {
	X86_EAX = 0,
	X86_ECX = 1,
	X86_EDX = 2,
	X86_EBX = 3,
	X86_ESP = 4,
	X86_EBP = 5,
	X86_ESI = 6,
	X86_EDI = 7,
	X86_NREG = 8
} X86_Reg_No;

/* Unwind operations name the instruction pointer as register 8. */
#define X86_NREG_WITH_IP 9

/* Last-managed-frame record, always on a thread's stack. */
typedef struct {
	/* Next older record; bit 0: built by a trampoline (esp is valid), bit 1: head of an
	 * OrvaLMFExt. Readers clear both with ~3. */
	guint32 previous_lmf;
	gpointer lmf_addr;
	gpointer method;
	guint32 esp;
	guint32 ebx;
	guint32 edi;
	guint32 esi;
	guint32 ebp;
	guint32 eip;
} OrvaLMF;

/* An LMF carrying a whole saved context, pushed around debugger calls into managed code. */
typedef struct {
	OrvaLMF lmf;
	gboolean debugger_invoke;
	OrvaContext saved_context;
} OrvaLMFExt;

#define ORVA_LMF_FLAG_TRAMPOLINE 1
#define ORVA_LMF_FLAG_EXT 2
#define ORVA_LMF_FLAGS_MASK 3

#ifdef __cplusplus
static_assert (sizeof (OrvaContext) == 36, "OrvaContext layout");
static_assert (offsetof (OrvaContext, eax) == 0 && offsetof (OrvaContext, ebx) == 4 &&
                offsetof (OrvaContext, ecx) == 8 && offsetof (OrvaContext, edx) == 12 &&
                offsetof (OrvaContext, ebp) == 16 && offsetof (OrvaContext, esp) == 20 &&
                offsetof (OrvaContext, esi) == 24 && offsetof (OrvaContext, edi) == 28 &&
                offsetof (OrvaContext, eip) == 32,
        "OrvaContext layout");
static_assert (sizeof (OrvaLMF) == 36, "OrvaLMF layout");
static_assert (offsetof (OrvaLMF, previous_lmf) == 0 && offsetof (OrvaLMF, lmf_addr) == 4 &&
                offsetof (OrvaLMF, method) == 8 && offsetof (OrvaLMF, esp) == 12 &&
                offsetof (OrvaLMF, ebx) == 16 && offsetof (OrvaLMF, edi) == 20 &&
                offsetof (OrvaLMF, esi) == 24 && offsetof (OrvaLMF, ebp) == 28 &&
                offsetof (OrvaLMF, eip) == 32,
        "OrvaLMF layout");
static_assert (offsetof (OrvaLMFExt, lmf) == 0 && offsetof (OrvaLMFExt, debugger_invoke) == 36 &&
                offsetof (OrvaLMFExt, saved_context) == 40 && sizeof (OrvaLMFExt) == 76,
        "OrvaLMFExt layout");
#endif

ORVAEG_BEGIN_DECLS

/* "%eax" .. "%edi" for 0..7, "unknown" for any other number. */
const char *orva_arch_regname (int reg);
/* "%fr0" .. "%fr7", else "unknown". */
const char *orva_arch_fregname (int reg);
/* "%xmm0" .. "%xmm7", else "unknown". */
const char *orva_arch_xregname (int reg);

/* Register-number access to a context (whose field order is not the register order). */
guint32 orva_arch_context_get_int_reg (OrvaContext *ctx, int reg);
void orva_arch_context_set_int_reg (OrvaContext *ctx, int reg, guint32 val);

void orva_arch_sigctx_to_orvactx (void *sigctx, OrvaContext *ctx);
void orva_arch_orvactx_to_sigctx (OrvaContext *ctx, void *sigctx);
gpointer orva_arch_ip_from_context (void *sigctx);

/* Makes ext the head of an extended LMF whose next older record is prev_lmf. */
void orva_arch_init_lmf_ext (OrvaLMFExt *ext, gpointer prev_lmf);

ORVAEG_END_DECLS

#endif
