/*
 * x86-exceptions.cpp: the x86 pieces of exception handling. Generated stubs restore a whole
 * register context, call a filter or finally block inside its method's frame, and throw from
 * managed code by capturing the thrower's registers; the C entry points behind them hand the
 * context to dispatch. A signal handler never dispatches itself: it rewrites the interrupted
 * context so that the thread, once the handler returns, calls dispatch on its own stack. The
 * one-frame unwinder steps from a managed frame (its unwind program) or from an LMF.
 */
#include <string.h>
#include <sys/mman.h>

#include "mini/exec/jit-helpers.h"
#include "mini/driver/compile-driver.h"
#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-codegen.h"
#include "mini/x86/x86-encode.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "mini/x86/x86-registers.h"

#define ORVA_ARCH_FRAME_ALIGNMENT 16

static gpointer signal_exception_trampoline;

/* ---- restore_context and call_filter ---- */

extern "C" gpointer
orva_arch_get_restore_context (OrvaTrampInfo **info)
{
	guint8 *start = (guint8 *) orva_global_codeman_reserve (45);
	guint8 *code = start;

	x86_mov_reg_membase (code, X86_EAX, X86_ESP, 4);
	x86_mov_reg_membase (code, X86_EBX, X86_EAX, offsetof (OrvaContext, ebx));
	x86_mov_reg_membase (code, X86_EDI, X86_EAX, offsetof (OrvaContext, edi));
	x86_mov_reg_membase (code, X86_ESI, X86_EAX, offsetof (OrvaContext, esi));
	x86_mov_reg_membase (code, X86_EDX, X86_EAX, offsetof (OrvaContext, edx));
	/* EBP points at the target stack while the last three words are staged below it. */
	x86_mov_reg_membase (code, X86_EBP, X86_EAX, offsetof (OrvaContext, esp));
	x86_mov_reg_membase (code, X86_ECX, X86_EAX, offsetof (OrvaContext, eip));
	x86_mov_membase_reg (code, X86_EBP, -4, X86_ECX, 4);
	x86_mov_reg_membase (code, X86_ECX, X86_EAX, offsetof (OrvaContext, ebp));
	x86_mov_membase_reg (code, X86_EBP, -8, X86_ECX, 4);
	x86_mov_reg_membase (code, X86_ECX, X86_EAX, offsetof (OrvaContext, eax));
	x86_mov_membase_reg (code, X86_EBP, -12, X86_ECX, 4);
	x86_mov_reg_membase (code, X86_ECX, X86_EAX, offsetof (OrvaContext, ecx));
	x86_lea_membase (code, X86_ESP, X86_EBP, -12);
	x86_pop_reg (code, X86_EAX);
	x86_pop_reg (code, X86_EBP);
	x86_byte (code, 0xC3);

	orvaeg_assert (code - start == 45);
	if (info)
		*info = NULL;
	return start;
}

extern "C" gpointer
orva_arch_get_call_filter (OrvaTrampInfo **info)
{
	guint8 *start = (guint8 *) orva_global_codeman_reserve (43);
	guint8 *code = start;

	x86_push_reg (code, X86_EBP);
	x86_mov_reg_reg (code, X86_EBP, X86_ESP);
	x86_push_reg (code, X86_EBX);
	x86_push_reg (code, X86_EDI);
	x86_push_reg (code, X86_ESI);
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, 8);
	x86_mov_reg_membase (code, X86_ECX, X86_EBP, 12);
	x86_push_reg (code, X86_EBP);
	x86_mov_reg_membase (code, X86_EBP, X86_EAX, offsetof (OrvaContext, ebp));
	x86_mov_reg_membase (code, X86_EBX, X86_EAX, offsetof (OrvaContext, ebx));
	x86_mov_reg_membase (code, X86_ESI, X86_EAX, offsetof (OrvaContext, esi));
	x86_mov_reg_membase (code, X86_EDI, X86_EAX, offsetof (OrvaContext, edi));
	/* Align the handler's stack; the old ESP is pushed to come back to it. */
	x86_mov_reg_reg (code, X86_EDX, X86_ESP);
	x86_alu_reg_imm (code, X86_AND, X86_ESP, -ORVA_ARCH_FRAME_ALIGNMENT);
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, 8);
	x86_push_reg (code, X86_EDX);
	x86_byte (code, 0xFF); /* call ecx */
	x86_reg_emit (code, 2, X86_ECX);
	x86_pop_reg (code, X86_ESP);
	x86_pop_reg (code, X86_EBP);
	x86_pop_reg (code, X86_ESI);
	x86_pop_reg (code, X86_EDI);
	x86_pop_reg (code, X86_EBX);
	x86_byte (code, 0xC9); /* leave */
	x86_byte (code, 0xC3);

	orvaeg_assert (code - start == 43);
	if (info)
		*info = NULL;
	return start;
}

/* ---- the C side of the throw trampolines ---- */

static void
context_from_regs (OrvaContext *ctx, const guint32 *regs, guint32 eip)
{
	ctx->eax = regs [X86_EAX];
	ctx->ecx = regs [X86_ECX];
	ctx->edx = regs [X86_EDX];
	ctx->ebx = regs [X86_EBX];
	ctx->esp = regs [X86_ESP];
	ctx->ebp = regs [X86_EBP];
	ctx->esi = regs [X86_ESI];
	ctx->edi = regs [X86_EDI];
	ctx->eip = eip;
}

extern "C" void
orva_x86_throw_exception (guint32 *regs, OrvaObject *exc, guint32 eip, gboolean rethrow)
{
	OrvaContext ctx;
	context_from_regs (&ctx, regs, eip);
	/* A generated call site that broke the 16-byte convention shows here first. */
	orvaeg_assert ((ctx.esp % ORVA_ARCH_FRAME_ALIGNMENT) == 0);

	if (exc && !rethrow && orva_object_isinst (exc, orva_defaults.exception_class))
		((OrvaException *) exc)->stack_trace = NULL;

	/* Inside the call instruction, so the throw belongs to the calling instruction's range. */
	ctx.eip = eip - 1;
	orva_handle_exception (&ctx, exc);
	orva_restore_context (&ctx);
	orvaeg_assert_not_reached ();
}

extern "C" void
orva_x86_throw_corlib_exception (guint32 *regs, guint32 ex_token_index, guint32 eip, gint32 pc_offset)
{
	guint32 token = ORVA_TOKEN_TYPE_DEF | ex_token_index;
	OrvaException *ex = orva_exception_from_token (orva_defaults.exception_class->image, token);
	/* The exception stub pushed how far its branch lies before this return address. */
	orva_x86_throw_exception (regs, (OrvaObject *) ex, eip - pc_offset + 1, FALSE);
}

extern "C" void
orva_x86_resume_unwind (guint32 *regs, OrvaObject *exc, guint32 eip, gboolean rethrow)
{
	(void) exc;
	(void) rethrow;
	OrvaContext ctx;
	context_from_regs (&ctx, regs, eip);
	orva_resume_unwind (&ctx);
}

/* ---- throw trampolines ---- */

static gpointer
get_throw_trampoline (gboolean rethrow, gboolean llvm, gboolean corlib, gboolean llvm_abs, gboolean resume_unwind,
        OrvaTrampInfo **info, gboolean aot = FALSE)
{
	const int kMaxCodeSize = 128;
	guint8 *start = (guint8 *) orva_global_codeman_reserve (kMaxCodeSize);
	guint8 *code = start;
	/* S keeps the call below 16-byte aligned: the corlib stub is entered with one word less. */
	const gint32 stack_size = (corlib && !llvm) ? 132 : 140;
	const int regs_offset = 16;

	x86_byte (code, 0x81); /* sub esp, imm32 */
	x86_byte (code, 0xEC);
	x86_imm32 (code, (guint32) stack_size);

	for (int reg = X86_EAX; reg < X86_NREG; reg++)
		if (reg != X86_ESP)
			x86_mov_membase_reg (code, X86_ESP, regs_offset + reg * 4, reg, 4);
	/* The thrower's stack pointer as it was before it pushed its arguments. */
	x86_lea_membase (code, X86_EAX, X86_ESP, (corlib || llvm) ? 144 : 160);
	x86_mov_membase_reg (code, X86_ESP, regs_offset + X86_ESP * 4, X86_EAX, 4);

	/* Arguments: the register array, then by variant. */
	x86_lea_membase (code, X86_EAX, X86_ESP, regs_offset);
	x86_mov_membase_reg (code, X86_ESP, 0, X86_EAX, 4);
	if (resume_unwind) {
		x86_mov_membase_imm (code, X86_ESP, 4, 0, 4);
	} else {
		x86_mov_reg_membase (code, X86_EAX, X86_ESP, stack_size + 4);
		x86_mov_membase_reg (code, X86_ESP, 4, X86_EAX, 4);
	}
	if (llvm_abs) {
		x86_alu_reg_reg (code, X86_XOR, X86_EAX, X86_EAX);
	} else {
		x86_mov_reg_membase (code, X86_EAX, X86_ESP, stack_size);
	}
	x86_mov_membase_reg (code, X86_ESP, 8, X86_EAX, 4);
	if (corlib) {
		x86_mov_reg_membase (code, X86_EAX, X86_ESP, stack_size + 8);
		if (llvm_abs)
			x86_group3_reg (code, 3, X86_EAX); /* neg eax */
		x86_mov_membase_reg (code, X86_ESP, 12, X86_EAX, 4);
	} else {
		x86_mov_membase_imm (code, X86_ESP, 12, rethrow ? 1 : 0, 4);
	}

	gpointer target = resume_unwind ? (gpointer) orva_x86_resume_unwind : corlib ? (gpointer) orva_x86_throw_corlib_exception :
	                                                                               (gpointer) orva_x86_throw_exception;
	OrvaJumpInfo *ji = NULL;
	if (aot) {
		/* Every register is saved and the arguments are stored: EAX is free for the GOT. */
		orvaeg_assert (!resume_unwind);
		orva_x86_aot_load_got (&code, start, &ji, X86_EAX);
		orva_x86_aot_call_named (&code, start, &ji, X86_EAX,
		        corlib ? "orva_x86_throw_corlib_exception" : "orva_x86_throw_exception");
	} else {
		x86_call_rel32 (code, (gint32) ((guint8 *) target - (code + 5)));
	}
	x86_breakpoint (code);

	orvaeg_assert ((code - start) < kMaxCodeSize);
	if (info) {
		/* Only an image needs the description; the process's own stubs are found by address. */
		*info = aot ? orva_tramp_info_create (corlib ? "throw_corlib_exception" : rethrow ? "rethrow_exception" : "throw_exception",
		                      start, (guint32) (code - start), ji, orva_unwind_get_cie_program ())
		            : NULL;
	}
	return start;
}

extern "C" gpointer
orva_arch_get_throw_exception (OrvaTrampInfo **info, gboolean aot)
{
	return get_throw_trampoline (FALSE, FALSE, FALSE, FALSE, FALSE, info, aot);
}

extern "C" gpointer
orva_arch_get_rethrow_exception (OrvaTrampInfo **info, gboolean aot)
{
	return get_throw_trampoline (TRUE, FALSE, FALSE, FALSE, FALSE, info, aot);
}

extern "C" gpointer
orva_arch_get_throw_corlib_exception (OrvaTrampInfo **info, gboolean aot)
{
	return get_throw_trampoline (FALSE, FALSE, TRUE, FALSE, FALSE, info, aot);
}

/* push ecx; sub esp, 12; mov [esp], eax; call edx: ECX (the interrupted eip) becomes the return
 * address of the called function, so unwinding from it reaches the interrupted frame. */
extern "C" gpointer
orva_x86_get_signal_exception_trampoline (OrvaTrampInfo **info, gboolean aot)
{
	(void) aot;
	guint8 *start = (guint8 *) orva_global_codeman_reserve (16);
	guint8 *code = start;
	x86_push_reg (code, X86_ECX);
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, 12);
	x86_mov_membase_reg (code, X86_ESP, 0, X86_EAX, 4);
	x86_byte (code, 0xFF); /* call edx */
	x86_reg_emit (code, 2, X86_EDX);
	orvaeg_assert (code - start == 9);
	if (info)
		*info = NULL;
	return start;
}

extern "C" void
orva_arch_exceptions_init (void)
{
	static gboolean inited;
	if (inited)
		return;
	inited = TRUE;
	/* No image of ahead-of-time code exists on this target: the trampolines are generated. */
	orva_register_jit_icall (get_throw_trampoline (FALSE, TRUE, FALSE, FALSE, FALSE, NULL),
	        "llvm_throw_exception_trampoline", NULL, TRUE);
	orva_register_jit_icall (get_throw_trampoline (FALSE, TRUE, FALSE, FALSE, FALSE, NULL),
	        "llvm_rethrow_exception_trampoline", NULL, TRUE);
	orva_register_jit_icall (get_throw_trampoline (FALSE, TRUE, TRUE, FALSE, FALSE, NULL),
	        "llvm_throw_corlib_exception_trampoline", NULL, TRUE);
	orva_register_jit_icall (get_throw_trampoline (FALSE, TRUE, TRUE, TRUE, FALSE, NULL),
	        "llvm_throw_corlib_exception_abs_trampoline", NULL, TRUE);
	orva_register_jit_icall (get_throw_trampoline (FALSE, FALSE, FALSE, FALSE, TRUE, NULL),
	        "llvm_resume_unwind_trampoline", NULL, TRUE);
	signal_exception_trampoline = orva_x86_get_signal_exception_trampoline (NULL, FALSE);
	/* The throw stubs of an image reach these by name. */
	orva_register_jit_icall ((gconstpointer) orva_x86_throw_exception, "orva_x86_throw_exception", NULL, TRUE);
	orva_register_jit_icall ((gconstpointer) orva_x86_throw_corlib_exception, "orva_x86_throw_corlib_exception", NULL, TRUE);
}

/* ---- unwinding ---- */

extern "C" OrvaegSList *
orva_arch_get_cie_program (void)
{
	OrvaegSList *l = orvaeg_g_slist_append (NULL, orva_create_unwind_op (0, DW_CFA_def_cfa, X86_ESP, 4));
	return orvaeg_g_slist_append (l, orva_create_unwind_op (0, DW_CFA_offset, ORVA_UNWIND_IP_REG, -4));
}

extern "C" gboolean
orva_arch_find_jit_info (OrvaDomain *domain, OrvaJitTlsData *jit_tls, OrvaJitInfo *ji, OrvaContext *ctx,
        OrvaContext *new_ctx, OrvaLMF **lmf, gsize **save_locations, OrvaStackFrameInfo *frame)
{
	(void) jit_tls;
	memset (frame, 0, sizeof (*frame));
	frame->ji = ji;
	*new_ctx = *ctx;

	if (ji) {
		frame->type = FRAME_TYPE_MANAGED;
		gsize regs [X86_NREG_WITH_IP];
		regs [X86_EAX] = ctx->eax;
		regs [X86_ECX] = ctx->ecx;
		regs [X86_EDX] = ctx->edx;
		regs [X86_EBX] = ctx->ebx;
		regs [X86_ESP] = ctx->esp;
		regs [X86_EBP] = ctx->ebp;
		regs [X86_ESI] = ctx->esi;
		regs [X86_EDI] = ctx->edi;
		regs [ORVA_UNWIND_IP_REG] = ctx->eip;
		guint8 *cfa;
		orva_jinfo_unwind_frame (ji, (guint8 *) (gsize) ctx->eip, regs, X86_NREG_WITH_IP, save_locations, X86_NREG,
		        &cfa);
		new_ctx->eax = regs [X86_EAX];
		new_ctx->ecx = regs [X86_ECX];
		new_ctx->edx = regs [X86_EDX];
		new_ctx->ebx = regs [X86_EBX];
		new_ctx->ebp = regs [X86_EBP];
		new_ctx->esi = regs [X86_ESI];
		new_ctx->edi = regs [X86_EDI];
		new_ctx->esp = (gsize) cfa;
		/* Inside the call instruction, so that the caller's clause ranges cover it. */
		new_ctx->eip = regs [ORVA_UNWIND_IP_REG] - 1;
		if (ji->has_arch_eh_info)
			new_ctx->esp += orva_jit_info_get_arch_eh_info (ji)->stack_size;
		return TRUE;
	}

	if (!*lmf)
		return FALSE;
	guint32 link = (*lmf)->previous_lmf;
	if (link & ORVA_LMF_FLAG_EXT) {
		OrvaLMFExt *ext = (OrvaLMFExt *) *lmf;
		orvaeg_assert (ext->debugger_invoke);
		*new_ctx = ext->saved_context;
		*lmf = (OrvaLMF *) (gsize) (link & ~(guint32) ORVA_LMF_FLAGS_MASK);
		frame->type = FRAME_TYPE_DEBUGGER_INVOKE;
		return TRUE;
	}

	OrvaJitInfo *lmf_ji = orva_jit_info_table_find (domain, (char *) (gsize) (*lmf)->eip);
	if (!lmf_ji) {
		/* Only the bottom record of a thread has no managed code behind it. */
		orvaeg_assert (!(link & ORVA_LMF_FLAG_TRAMPOLINE));
		return FALSE;
	}
	new_ctx->esi = (*lmf)->esi;
	new_ctx->edi = (*lmf)->edi;
	new_ctx->ebx = (*lmf)->ebx;
	new_ctx->ebp = (*lmf)->ebp;
	new_ctx->eip = (*lmf)->eip - 1;
	frame->ji = lmf_ji;
	frame->type = FRAME_TYPE_MANAGED_TO_NATIVE;
	if (link & ORVA_LMF_FLAG_TRAMPOLINE)
		new_ctx->esp = (*lmf)->esp;
	else
		new_ctx->esp = (guint32) (gsize) & (*lmf)->eip;
	*lmf = (OrvaLMF *) (gsize) (link & ~(guint32) ORVA_LMF_FLAGS_MASK);
	return TRUE;
}

/* ---- signal glue ---- */

extern "C" void
orva_arch_setup_async_callback (OrvaContext *ctx, void (*async_cb) (void *fun), gpointer user_data)
{
	ctx->eax = (guint32) (gsize) user_data;
	ctx->ecx = ctx->eip;
	ctx->edx = (guint32) (gsize) async_cb;
	ctx->esp = (ctx->esp - 16) & ~(guint32) (ORVA_ARCH_FRAME_ALIGNMENT - 1);
	ctx->eip = (guint32) (gsize) signal_exception_trampoline;
}

/* Runs on the thread's own stack once the signal handler has returned. */
static void
handle_signal_exception (gpointer obj)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	OrvaContext ctx = jit_tls->ex_ctx;
	orva_handle_exception (&ctx, obj);
	orva_restore_context (&ctx);
}

extern "C" gboolean
orva_arch_handle_exception (void *sigctx, gpointer obj)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	orva_arch_sigctx_to_orvactx (sigctx, &jit_tls->ex_ctx);
	OrvaContext ctx = jit_tls->ex_ctx;
	orva_setup_async_callback (&ctx, handle_signal_exception, obj);
	orva_arch_orvactx_to_sigctx (&ctx, sigctx);
	return TRUE;
}

/* Protects the whole guard again just before the catch handler runs. */
static void
restore_soft_guard_pages (void)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (jit_tls && jit_tls->stack_ovf_guard_base)
		mprotect (jit_tls->stack_ovf_guard_base, jit_tls->stack_ovf_guard_size, PROT_NONE);
}

/* Called on the normal stack below the faulting frame, as if the faulting instruction had
 * called it. */
static void
altstack_handle_and_restore (OrvaContext *ctx, gpointer obj, gboolean stack_ovf)
{
	OrvaContext new_ctx = *ctx;
	orva_handle_exception (&new_ctx, obj);
	if (stack_ovf) {
		new_ctx.esp -= 4;
		*(guint32 *) (gsize) new_ctx.esp = new_ctx.eip;
		new_ctx.eip = (guint32) (gsize) restore_soft_guard_pages;
	}
	orva_restore_context (&new_ctx);
}

extern "C" void
orva_arch_handle_altstack_exception (void *sigctx, gpointer fault_addr, gboolean stack_ovf)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaContext mctx;
	orva_arch_sigctx_to_orvactx (sigctx, &mctx);

	OrvaJitInfo *ji = domain ? orva_jit_info_table_find (domain, (char *) (gsize) mctx.eip) : NULL;
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	guint32 stack_low = jit_tls ? (guint32) (gsize) jit_tls->end_of_stack - jit_tls->stack_size : 0;
	gboolean sp_in_stack = jit_tls && jit_tls->stack_size && mctx.esp >= stack_low &&
	        mctx.esp + 4 <= (guint32) (gsize) jit_tls->end_of_stack;
	if (!ji && domain && sp_in_stack && fault_addr == (gpointer) (gsize) mctx.eip) {
		/* A call through a bad pointer: the fault is in the caller, whose return address is on
		 * top of the stack. */
		guint32 ret = *(guint32 *) (gsize) mctx.esp;
		ji = orva_jit_info_table_find (domain, (char *) (gsize) ret);
		if (ji)
			mctx.eip = ret;
	}
	gpointer exc = NULL;
	if (stack_ovf && domain) {
		/* The domain's preallocated exception, or a new one while the domain has none. */
		exc = domain->stack_overflow_ex ? domain->stack_overflow_ex : orva_get_exception_stack_overflow ();
	}
	if (!ji) {
		orva_handle_native_sigsegv (SIGSEGV, sigctx);
		abort ();
	}

	/* The frame of altstack_handle_and_restore (ctx, exc, stack_ovf), built on the thread's normal
	 * stack below the faulting frame. */
	guint32 frame_top = mctx.esp & ~(guint32) (ORVA_ARCH_FRAME_ALIGNMENT - 1);
	guint32 *sp = (guint32 *) (gsize) (frame_top - 68);
	OrvaContext *copy = (OrvaContext *) (gsize) (frame_top - 48);
	sp [0] = mctx.eip;
	sp [1] = (guint32) (gsize) copy;
	sp [2] = (guint32) (gsize) exc;
	sp [3] = stack_ovf;
	*copy = mctx;

	mctx.eip = (guint32) (gsize) altstack_handle_and_restore;
	mctx.esp = (guint32) (gsize) sp;
	orva_arch_orvactx_to_sigctx (&mctx, sigctx);
}

extern "C" void
orva_arch_setup_resume_sighandler_ctx (OrvaContext *ctx, gpointer func)
{
	gint32 r = (gint32) ctx->esp % 16;
	if (r != -4)
		ctx->esp -= r + 4;
	ctx->eip = (guint32) (gsize) func;
}

extern "C" gpointer
orva_arch_install_handler_block_guard (OrvaJitInfo *ji, OrvaJitExceptionInfo *ei, OrvaContext *ctx,
        gpointer new_value)
{
	gpointer *slot = *(gpointer **) (gsize) (ctx->ebp + ei->exvar_offset);
	gpointer value = *slot;
	guint8 *start = (guint8 *) ji->code_start;
	if ((guint8 *) value >= start && (guint8 *) value <= start + ji->code_size)
		*slot = new_value;
	return value;
}
