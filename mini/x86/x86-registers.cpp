/* Register names, register-number access to contexts, and the signal-context conversions. */
#include "mini/x86/x86-registers.h"

// Indexed directly by the register number, so the order has to stay that of X86_Reg_No: entry 3 is
// %ebx, not %edx.
static const char *const x86_reg_names [X86_NREG] = {
	"%eax", "%ecx", "%edx", "%ebx", "%esp", "%ebp", "%esi", "%edi"
};

static const char *const x86_freg_names [8] = {
	"%fr0", "%fr1", "%fr2", "%fr3", "%fr4", "%fr5", "%fr6", "%fr7"
};

static const char *const x86_xreg_names [8] = {
	"%xmm0", "%xmm1", "%xmm2", "%xmm3", "%xmm4", "%xmm5", "%xmm6", "%xmm7"
};

const char *
orva_arch_regname (int reg)
{
	// The cast folds both range checks into one: -1 becomes 4294967295 and fails the comparison
	// just as 8 does.
	return (unsigned) reg < X86_NREG ? x86_reg_names [reg] : "unknown";
}

const char *
orva_arch_fregname (int reg)
{
	return (unsigned) reg < 8 ? x86_freg_names [reg] : "unknown";
}

const char *
orva_arch_xregname (int reg)
{
	return (unsigned) reg < 8 ? x86_xreg_names [reg] : "unknown";
}

static guint32 *
context_slot (OrvaContext *ctx, int reg)
{
	// A switch rather than indexing, because number and position differ: ECX is register 1 but
	// lies at byte 8. Number 8, the unwinder's instruction pointer, has no case and ends in the
	// assertion.
	switch (reg) {
	case X86_EAX: return &ctx->eax;
	case X86_ECX: return &ctx->ecx;
	case X86_EDX: return &ctx->edx;
	case X86_EBX: return &ctx->ebx;
	case X86_ESP: return &ctx->esp;
	case X86_EBP: return &ctx->ebp;
	case X86_ESI: return &ctx->esi;
	case X86_EDI: return &ctx->edi;
	default: orvaeg_assert_not_reached ();
	}
}

guint32
orva_arch_context_get_int_reg (OrvaContext *ctx, int reg)
{
	return *context_slot (ctx, reg);
}

void
orva_arch_context_set_int_reg (OrvaContext *ctx, int reg, guint32 val)
{
	*context_slot (ctx, reg) = val;
}

void
orva_arch_sigctx_to_orvactx (void *sigctx, OrvaContext *ctx)
{
	orva_sigctx_to_orvactx (sigctx, ctx);
}

void
orva_arch_orvactx_to_sigctx (OrvaContext *ctx, void *sigctx)
{
	orva_orvactx_to_sigctx (ctx, sigctx);
}

gpointer
orva_arch_ip_from_context (void *sigctx)
{
	OrvaContext ctx;
	orva_sigctx_to_orvactx (sigctx, &ctx);
	return (gpointer) (gsize) ctx.eip;
}

void
orva_arch_init_lmf_ext (OrvaLMFExt *ext, gpointer prev_lmf)
{
	// A previous record at 0x1000 is stored as 0x1002. Only previous_lmf and ebp are written here;
	// the other fields keep what they held.
	ext->lmf.previous_lmf = (guint32) (gsize) prev_lmf | ORVA_LMF_FLAG_EXT;
	// For this kind of record ebp holds the address of the record itself, not a saved frame
	// pointer.
	ext->lmf.ebp = (guint32) (gsize) ext;
}
