/*
 * x86-trampolines.cpp: the machine code of trampolines. The generic trampoline of a kind saves
 * every register, links an LMF so the stack can be walked through it, calls the kind's C handler
 * and then enters the code the handler returned or returns its result; the small ones around it
 * push an argument or take a fast path before falling back on a generic trampoline.
 */
#include <stddef.h>
#include <string.h>

#include "mini/exec/trampolines.h"
#include "mini/driver/compile-driver.h"
#include "mini/driver/jit-startup.h"
#include "mini/ir/jump-info.h"
#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-codegen.h"
#include "mini/x86/x86-encode.h"
#include "mini/x86/x86-registers.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object-internals.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/jit-helpers.h"
#include "metadata/threads/thread-requests.h"

/* Frame of the generic trampoline, from EBP after its prolog. */
enum {
	// The word pushed by the specific trampoline. It lies just above the saved EBP, and the
	// handler's result later overwrites it.
	GT_ARG = 4,
	// Return address of the call that led here, directly above the pushed argument.
	GT_RET = 8,
	GT_CALLER_SP = 12,
	// The 36-byte OrvaLMF ends exactly at EBP, so its last field, eip, is at EBP-4.
	GT_LMF = -36,
	// Eight words directly below the LMF: -36 - 32 = -68.
	GT_REGS = -68,
	// 100 bytes: 36 for the LMF, 32 for the registers and 32 below them, whose lowest 16 hold the
	// handler's arguments. If the caller's stack pointer C is a multiple of 16, EBP is C-12 and
	// ESP becomes C-112, again a multiple of 16.
	GT_FRAME = 0x64
};

static inline gint32
gt_lmf (size_t field)
{
	return GT_LMF + (gint32) field;
}

static inline gint32
gt_reg (int reg)
{
	// For example ESP, register 4, is saved at -68 + 16 = -52.
	return GT_REGS + reg * 4;
}

static void
emit_call_abs (guint8 *&code, gconstpointer target)
{
	// The displacement counts from the end of the five-byte call: emitted at 0x1000 for target
	// 0x1205 it is 0x200. The bytes are therefore valid only at the address where they are
	// written.
	x86_call_rel32 (code, (gint32) ((const guint8 *) target - (code + 5)));
}

/* Ahead-of-time forms: see x86-codegen.h. */
struct AotRefs {
	// Start of the code; patch offsets are counted from here.
	guint8 *buf;
	// Head of the patch list. Each emitter prepends, so the newest patch comes first.
	OrvaJumpInfo *ji;
};

extern "C" void
orva_x86_aot_load_got (guint8 **pcode, guint8 *buf, OrvaJumpInfo **ji, int reg)
{
	guint8 *code = *pcode;
	// A call to the next instruction pushes that instruction's address, which the pop then
	// fetches; 32-bit x86 has no direct way to read EIP. The patch is recorded at the pop, the
	// very address that ends up in the register.
	x86_call_rel32 (code, 0);
	*ji = orva_patch_info_list_prepend (*ji, (int) (code - buf), ORVA_PATCH_INFO_GOT_OFFSET, NULL);
	x86_pop_reg (code, reg);
	/* the long form always: the GOT distance is filled in by the assembler */
	x86_byte (code, 0x81);
	// ModRM for "add reg, imm32": register form, operation 0, target reg.
	x86_byte (code, 0xC0 | reg);
	x86_imm32 (code, 0);
	*pcode = code;
}

extern "C" void
orva_x86_aot_call_named (guint8 **pcode, guint8 *buf, OrvaJumpInfo **ji, int got_reg, const char *name)
{
	// The patch offset is that of the call instruction's first byte, not of its displacement. The
	// patch gets its own copy of the name, so callers may free theirs at once.
	guint8 *code = *pcode;
	*ji = orva_patch_info_list_prepend (*ji, (int) (code - buf), ORVA_PATCH_INFO_JIT_ICALL_ADDR, orvaeg_strdup (name));
	x86_byte (code, 0xFF); /* call [got_reg + disp32] */
	// ModRM with a 32-bit displacement and operation 2 (call); for EBX it is 0x93. ESP cannot
	// serve as got_reg, since that encoding announces a SIB byte.
	x86_byte (code, 0x90 | got_reg);
	x86_imm32 (code, 0);
	*pcode = code;
}

extern "C" void
orva_x86_aot_jump_named (guint8 **pcode, guint8 *buf, OrvaJumpInfo **ji, int got_reg, int reg, const char *name)
{
	// The address is loaded into reg and jumped through. reg may equal got_reg, as the base is
	// read before the register is overwritten; the callers here pass EAX for both.
	guint8 *code = *pcode;
	*ji = orva_patch_info_list_prepend (*ji, (int) (code - buf), ORVA_PATCH_INFO_JIT_ICALL_ADDR, orvaeg_strdup (name));
	x86_byte (code, 0x8B); /* mov reg, [got_reg + disp32] */
	x86_byte (code, 0x80 | (reg << 3) | got_reg);
	x86_imm32 (code, 0);
	x86_jump_reg (code, reg);
	*pcode = code;
}

static void
aot_load_got (guint8 *&code, AotRefs &r, int reg)
{
	orva_x86_aot_load_got (&code, r.buf, &r.ji, reg);
}

static void
aot_call_named (guint8 *&code, AotRefs &r, int got_reg, const char *name)
{
	orva_x86_aot_call_named (&code, r.buf, &r.ji, got_reg, name);
}

static void
aot_jump_named (guint8 *&code, AotRefs &r, int got_reg, int reg, const char *name)
{
	orva_x86_aot_jump_named (&code, r.buf, &r.ji, got_reg, reg, name);
}

extern "C" guint8 *
orva_x86_emit_specific_trampoline (guint8 *code, gpointer arg, const guint8 *target)
{
	// The push lands right on the return address, which gives the generic trampoline its frame:
	// argument at GT_ARG, return address at GT_RET. A jump follows, as a call would push another
	// word between them.
	x86_push_imm (code, (gint32) (gssize) arg);
	x86_jump_to (code, target);
	return code;
}

static OrvaTrampInfo *
make_info (const char *name, guint8 *start, guint8 *end, OrvaJumpInfo *ji = NULL)
{
	// The recorded size is the length emitted, not the room reserved.
	return orva_tramp_info_create (name, start, (guint32) (end - start), ji, orva_unwind_get_cie_program ());
}

extern "C" guint8 *
orva_arch_create_generic_trampoline (OrvaTrampolineType tramp_type, OrvaTrampInfo **info, gboolean aot)
{
	const int buf_len = 256;
	guint8 *buf = (guint8 *) orva_global_codeman_reserve (buf_len);
	guint8 *code = buf;
	AotRefs refs = {buf, NULL};

	// From here EBP+0 is the caller's EBP, EBP+4 the argument and EBP+8 the return address. EAX
	// must be stored before anything else uses it, since it is the scratch register for the rest
	// of the setup.
	x86_push_reg (code, X86_EBP);
	x86_mov_reg_reg (code, X86_EBP, X86_ESP);
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, GT_FRAME);

	/* The register array, indexed by register number. */
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_EAX), X86_EAX, 4);
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_ECX), X86_ECX, 4);
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_EDX), X86_EDX, 4);
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_EBX), X86_EBX, 4);
	// The ESP entry is the caller's stack pointer as it will be after the return, EBP+12, rather
	// than the current one.
	x86_mov_reg_reg (code, X86_EAX, X86_EBP);
	x86_alu_reg_imm (code, X86_ADD, X86_EAX, GT_CALLER_SP);
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_ESP), X86_EAX, 4);
	// EBP already points to this frame, so the caller's value is read back from where the prolog
	// pushed it.
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, 0);
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_EBP), X86_EAX, 4);
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_ESI), X86_ESI, 4);
	x86_mov_membase_reg (code, X86_EBP, gt_reg (X86_EDI), X86_EDI, 4);

	/* The LMF. */
	if (tramp_type == ORVA_TRAMPOLINE_JUMP) {
		// A jump trampoline is entered without a call, so there is no call site to record; the
		// handler is likewise passed 0 for it below.
		x86_mov_membase_imm (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, eip)), 0, 4);
	} else {
		x86_mov_reg_membase (code, X86_EAX, X86_EBP, GT_RET);
		x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, eip)), X86_EAX, 4);
	}
	if (tramp_type == ORVA_TRAMPOLINE_HANDLER_BLOCK_GUARD) {
		// The handler-block trampoline pushes a plain 0 as its argument, so there is no method to
		// note.
		x86_mov_membase_imm (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, method)), 0, 4);
	} else {
		// The raw argument goes into the method field whatever the kind: for a lazy fetch it is a
		// slot number and for the monitor kinds an object.
		x86_mov_reg_membase (code, X86_EAX, X86_EBP, GT_ARG);
		x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, method)), X86_EAX, 4);
	}
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, gt_reg (X86_ESP));
	x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, esp)), X86_EAX, 4);
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, gt_reg (X86_EBX));
	x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, ebx)), X86_EAX, 4);
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, gt_reg (X86_EDI));
	x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, edi)), X86_EAX, 4);
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, gt_reg (X86_ESI));
	x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, esi)), X86_EAX, 4);
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, gt_reg (X86_EBP));
	x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, ebp)), X86_EAX, 4);

	/* Link it: previous_lmf = *lmf_addr + 1 (built by a trampoline), *lmf_addr = &lmf. EBX, saved
	 * above and callee-saved, holds the GOT in the image's form. */
	if (aot) {
		aot_load_got (code, refs, X86_EBX);
		aot_call_named (code, refs, X86_EBX, "orva_get_lmf_addr");
	} else {
		emit_call_abs (code, (gconstpointer) orva_get_lmf_addr);
	}
	// lmf_addr is kept in the record because EAX will not survive the handler call, and unlinking
	// needs it again.
	x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, lmf_addr)), X86_EAX, 4);
	x86_mov_reg_membase (code, X86_ECX, X86_EAX, 0);
	// Adding 1 sets bit 0 because the record linked before is word aligned.
	x86_alu_reg_imm (code, X86_ADD, X86_ECX, ORVA_LMF_FLAG_TRAMPOLINE);
	x86_mov_membase_reg (code, X86_EBP, gt_lmf (offsetof (OrvaLMF, previous_lmf)), X86_ECX, 4);
	x86_lea_membase (code, X86_ECX, X86_EBP, GT_LMF);
	// The record is published last. Once *lmf_addr points to it a stack walk may read it, so its
	// fields and previous_lmf have to be complete by then.
	x86_mov_membase_reg (code, X86_EAX, 0, X86_ECX, 4);

	/* handler (regs, call site, argument, trampoline) on a 16-byte aligned stack. */
	x86_lea_membase (code, X86_EAX, X86_EBP, GT_REGS);
	// Arguments are stored into the bottom of the frame instead of pushed, so ESP keeps its
	// alignment. The handler gets a pointer to the register array itself, and changes it makes
	// there reach the registers reloaded below.
	x86_mov_membase_reg (code, X86_ESP, 0, X86_EAX, 4);
	if (tramp_type == ORVA_TRAMPOLINE_JUMP) {
		x86_mov_membase_imm (code, X86_ESP, 4, 0, 4);
	} else {
		x86_mov_reg_membase (code, X86_EAX, X86_EBP, GT_RET);
		x86_mov_membase_reg (code, X86_ESP, 4, X86_EAX, 4);
	}
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, GT_ARG);
	x86_mov_membase_reg (code, X86_ESP, 8, X86_EAX, 4);
	x86_mov_membase_imm (code, X86_ESP, 12, 0, 4);
	if (aot) {
		// The handler is bound by name, built from the numeric kind; renumbering the kinds changes
		// the names an image refers to.
		char *func = orvaeg_g_strdup_printf ("trampoline_func_%d", (int) tramp_type);
		aot_call_named (code, refs, X86_EBX, func);
		orvaeg_g_free (func);
	} else {
		emit_call_abs (code, (gconstpointer) orva_get_trampoline_func (tramp_type));
	}
	// Parked in the argument slot, above the saved EBP, the result survives both the register
	// reloads and the leave.
	x86_mov_membase_reg (code, X86_EBP, GT_ARG, X86_EAX, 4);

	/* A pending interruption is raised here, with the LMF still linked. */
	if (aot)
		aot_call_named (code, refs, X86_EBX, "orva_thread_force_interruption_checkpoint");
	else
		emit_call_abs (code, (gconstpointer) orva_thread_force_interruption_checkpoint);

	/* Unlink the LMF. */
	x86_mov_reg_membase (code, X86_EAX, X86_EBP, gt_lmf (offsetof (OrvaLMF, lmf_addr)));
	// The previous value is taken from the record, and the subtraction undoes exactly the addition
	// made when linking, so *lmf_addr gets back the word it held.
	x86_mov_reg_membase (code, X86_ECX, X86_EBP, gt_lmf (offsetof (OrvaLMF, previous_lmf)));
	x86_alu_reg_imm (code, X86_SUB, X86_ECX, ORVA_LMF_FLAG_TRAMPOLINE);
	x86_mov_membase_reg (code, X86_EAX, 0, X86_ECX, 4);

	// Only these two kinds give EAX back. For the others it is scratch, so code entered through
	// them must not expect a value in it.
	if (tramp_type == ORVA_TRAMPOLINE_AOT_PLT || tramp_type == ORVA_TRAMPOLINE_RESTORE_STACK_PROT)
		x86_mov_reg_membase (code, X86_EAX, X86_EBP, gt_reg (X86_EAX));
	// The reloads come from the register array, not from the LMF. The ESP and EBP entries are not
	// reloaded: leave restores both from the frame.
	x86_mov_reg_membase (code, X86_ECX, X86_EBP, gt_reg (X86_ECX));
	x86_mov_reg_membase (code, X86_EDX, X86_EBP, gt_reg (X86_EDX));
	x86_mov_reg_membase (code, X86_EBX, X86_EBP, gt_reg (X86_EBX));
	x86_mov_reg_membase (code, X86_ESI, X86_EBP, gt_reg (X86_ESI));
	x86_mov_reg_membase (code, X86_EDI, X86_EBP, gt_reg (X86_EDI));

	// Afterwards ESP points to the argument slot, which now holds the result.
	x86_byte (code, 0xC9); /* leave */
	if (ORVA_TRAMPOLINE_TYPE_MUST_RETURN (tramp_type)) {
		/* The result replaced the argument: return it in EAX. */
		x86_mov_reg_membase (code, X86_EAX, X86_ESP, 0);
		// Drops the slot, so that the return address is on top for the ret.
		x86_alu_reg_imm (code, X86_ADD, X86_ESP, 4);
		x86_byte (code, 0xC3);
	} else if (tramp_type == ORVA_TRAMPOLINE_HANDLER_BLOCK_GUARD) {
		// The pop takes the address to continue at; the 8 bytes dropped next are the return
		// address and the padding word pushed by the handler-block trampoline. ESP is then what it
		// was when that trampoline was entered.
		x86_pop_reg (code, X86_EAX);
		x86_alu_reg_imm (code, X86_ADD, X86_ESP, 8);
		x86_jump_reg (code, X86_EAX);
	} else {
		/* The result sits where the argument was: ret enters it with the caller's return
		 * address on top of the stack. */
		x86_byte (code, 0xC3);
	}
	// Checked after emission, so buf_len has to grow together with any instructions added above.
	orvaeg_assert ((code - buf) <= buf_len);

	if (info) {
		char *name = orva_get_generic_trampoline_name (tramp_type);
		*info = make_info (name, buf, code, refs.ji);
		orvaeg_g_free (name);
	}
	return buf;
}

extern "C" gpointer
orva_arch_create_specific_trampoline (gpointer arg1, OrvaTrampolineType tramp_type, OrvaDomain *domain,
        guint32 *code_len)
{
	guint8 *tramp = orva_get_trampoline_code (tramp_type);
	// The stub lives in the domain's code memory, while the generic trampoline it jumps to comes
	// from the global code manager and is shared by all stubs of its kind.
	guint8 *buf = (guint8 *) orva_domain_code_reserve_align (domain, ORVA_TRAMPOLINE_SIZE, 4);
	guint8 *code = orva_x86_emit_specific_trampoline (buf, arg1, tramp);
	orvaeg_assert ((code - buf) <= ORVA_TRAMPOLINE_SIZE);
	if (code_len)
		*code_len = (guint32) (code - buf);
	return buf;
}

extern "C" gpointer
orva_arch_get_unbox_trampoline (OrvaMethod *m, gpointer addr)
{
	(void) m;
	// Ample: the add takes at most 8 bytes even with a 32-bit immediate and the near jump 5, 13 in
	// all.
	const int size = 16;
	guint8 *start = (guint8 *) orva_domain_code_reserve (orva_domain_get (), size);
	guint8 *code = start;
	/* add dword [esp+4], 8: step `this` over the object header. */
	x86_alu_membase_imm (code, X86_ADD, X86_ESP, 4, sizeof (OrvaObject));
	x86_jump_to (code, (const guint8 *) addr);
	orvaeg_assert ((code - start) < size);
	return start;
}

extern "C" gpointer
orva_arch_get_static_rgctx_trampoline (OrvaMethod *m, gpointer mrgctx, gpointer addr)
{
	(void) m;
	// Exactly five bytes for the move and five for a near jump, hence <= in the check. The stack
	// is untouched, so the target sees the caller's arguments and return address as they were.
	const int buf_len = 10;
	guint8 *start = (guint8 *) orva_domain_code_reserve (orva_domain_get (), buf_len);
	guint8 *code = start;
	x86_mov_reg_imm (code, X86_EDX, (guint32) (gsize) mrgctx);
	x86_jump_to (code, (const guint8 *) addr);
	orvaeg_assert ((code - start) <= buf_len);
	return start;
}

extern "C" gpointer
orva_arch_get_gsharedvt_arg_trampoline (OrvaDomain *domain, gpointer arg, gpointer addr)
{
	const int buf_len = 10;
	guint8 *start = (guint8 *) orva_domain_code_reserve (domain, buf_len);
	guint8 *code = start;
	// The extra argument travels in EAX; stack and other registers reach the target unchanged.
	x86_mov_reg_imm (code, X86_EAX, (guint32) (gsize) arg);
	x86_jump_to (code, (const guint8 *) addr);
	orvaeg_assert ((code - start) <= buf_len);
	return start;
}

extern "C" gpointer
orva_arch_get_gsharedvt_trampoline (OrvaTrampInfo **info)
{
	if (info)
		*info = NULL;
	// This back end supplies no such trampoline: both the code and the info are NULL, which
	// callers have to accept.
	return NULL;
}

extern "C" gpointer
orva_arch_create_rgctx_lazy_fetch_trampoline (guint32 slot, OrvaTrampInfo **info, gboolean aot)
{
	gboolean mrgctx = ORVA_RGCTX_SLOT_IS_MRGCTX (slot);
	int index = (int) ORVA_RGCTX_SLOT_INDEX (slot);
	if (mrgctx)
		index += 2; /* a method context starts with two header words */
	// Finds the array holding the slot. Each array gives up one word to the link to the next, so
	// size n offers n-1 places. With sizes 4 and 8, class slot 5 becomes 5-3 = 2 at depth 1 and is
	// read at byte (2+1)*4 = 12.
	int depth = 0;
	for (;;) {
		int size = orva_class_rgctx_get_array_size (depth, mrgctx);
		if (index < size - 1)
			break;
		index -= size - 1;
		depth++;
	}
	// Per link six bytes: load, test and short branch at two each. The ahead-of-time tail needs 20
	// bytes (call 5, pop 1, add 6, load 6, jump 2), covered by the extra 24.
	const int tramp_size = 36 + 6 * depth + (aot ? 24 : 0);
	guint8 *buf = (guint8 *) orva_global_codeman_reserve (tramp_size);
	guint8 *code = buf;
	AotRefs refs = {buf, NULL};
	guint8 *slow_branches [64];
	int nslow = 0;

	// The only argument is on the stack: the method context itself, or a vtable from which the
	// class context is loaded. A vtable without a context yet takes the slow path.
	x86_mov_reg_membase (code, X86_EAX, X86_ESP, 4);
	if (!mrgctx) {
		x86_mov_reg_membase (code, X86_EAX, X86_EAX, offsetof (OrvaVTable, runtime_generic_context));
		x86_test_reg_reg (code, X86_EAX, X86_EAX);
		slow_branches [nslow++] = code;
		// The displacement is filled in once the slow path's address is known. A short branch
		// reaches at most 127 bytes forward, which bounds the code between here and there.
		x86_branch8 (code, X86_JE8, 0);
	}
	for (int k = 0; k < depth; k++) {
		// In a method context the first link follows the two header words, at byte 8; in all other
		// arrays it is word 0. Slot 0 of a method context is accordingly read at (0+2+1)*4 = 12.
		x86_mov_reg_membase (code, X86_EAX, X86_EAX, (k == 0 && mrgctx) ? 8 : 0);
		x86_test_reg_reg (code, X86_EAX, X86_EAX);
		orvaeg_assert (nslow < 64);
		slow_branches [nslow++] = code;
		x86_branch8 (code, X86_JE8, 0);
	}
	// The added 1 skips the link word. An empty entry has not been filled yet and goes to the slow
	// path; otherwise the value is returned in EAX.
	x86_mov_reg_membase (code, X86_EAX, X86_EAX, (index + 1) * 4);
	x86_test_reg_reg (code, X86_EAX, X86_EAX);
	slow_branches [nslow++] = code;
	x86_branch8 (code, X86_JE8, 0);
	x86_byte (code, 0xC3);

	for (int i = 0; i < nslow; i++)
		x86_patch_short (slow_branches [i], code);
	// The walk has overwritten EAX, so the context or vtable is read from the stack again. In EDX
	// it reaches the handler through the saved register array, while the slot number is the
	// trampoline argument.
	x86_mov_reg_membase (code, X86_EDX, X86_ESP, 4);
	if (aot) {
		char *name = orvaeg_g_strdup_printf ("specific_trampoline_lazy_fetch_%u", slot);
		aot_load_got (code, refs, X86_EAX);
		aot_jump_named (code, refs, X86_EAX, X86_EAX, name);
		orvaeg_g_free (name);
	} else {
		guint8 *slow = (guint8 *) orva_create_specific_trampoline ((gpointer) (gsize) slot,
		        ORVA_TRAMPOLINE_RGCTX_LAZY_FETCH, orva_get_root_domain (), NULL);
		x86_jump_to (code, slow);
	}
	orvaeg_assert (code - buf <= tramp_size);

	if (info) {
		char *name = orva_get_rgctx_fetch_trampoline_name ((int) slot);
		*info = make_info (name, buf, code, refs.ji);
		orvaeg_g_free (name);
	}
	return buf;
}

/* Byte offset and mask of the vtable's initialised flag, found from the record itself. */
static int vtable_init_offset = -1;
// Holds a single byte's bits, relative to the byte at vtable_init_offset.
static guint32 vtable_init_mask;

static void
find_vtable_init_bit (void)
{
	if (vtable_init_offset >= 0)
		return;
	// Sets only the flag in a zeroed record and looks for the byte that changed. Were it bit 3 of
	// byte 20, the offset would be 20 and the mask 8. This follows the compiler's layout without
	// naming a position, provided the flag's value lies in one byte.
	guint8 buf [sizeof (OrvaVTable)];
	memset (buf, 0, sizeof (buf));
	((OrvaVTable *) (void *) buf)->flags = ORVA_VTABLE_INITIALIZED;
	for (size_t i = 0; i < sizeof (buf); i++) {
		if (buf [i]) {
			// Stored before the offset, because a non-negative offset is the mark that the search
			// is done.
			vtable_init_mask = buf [i];
			vtable_init_offset = (int) i;
			return;
		}
	}
	orvaeg_assert_not_reached ();
}

extern "C" gpointer
orva_arch_create_generic_class_init_trampoline (OrvaTrampInfo **info, gboolean aot)
{
	const int tramp_size = 64;
	find_vtable_init_bit ();
	guint8 *buf = (guint8 *) orva_global_codeman_reserve (tramp_size);
	guint8 *code = buf;
	AotRefs refs = {buf, NULL};

	/* test dword [edx+o], m: the vtable comes in EDX. */
	x86_byte (code, 0xF7);
	// Operation 0 of this opcode is test with a 32-bit immediate. It reads four bytes from the
	// flag's byte; on little-endian x86 the mask's low byte meets exactly that byte.
	x86_membase_emit (code, 0, X86_EDX, vtable_init_offset);
	x86_imm32 (code, vtable_init_mask);
	guint8 *jump = code;
	// Taken when the flag is clear. An initialised class falls through to the ret, with EDX and
	// the stack untouched.
	x86_branch8 (code, X86_JE8, 0);
	x86_byte (code, 0xC3);
	x86_patch_short (jump, code);
	// Stands in for the push of a specific trampoline: the vtable becomes the generic trampoline's
	// argument.
	x86_push_reg (code, X86_EDX);
	if (aot) {
		/* EAX is not kept across a class-init trampoline. */
		char *generic = orva_get_generic_trampoline_name (ORVA_TRAMPOLINE_GENERIC_CLASS_INIT);
		aot_load_got (code, refs, X86_EAX);
		aot_jump_named (code, refs, X86_EAX, X86_EAX, generic);
		orvaeg_g_free (generic);
	} else {
		x86_jump_to (code, orva_get_trampoline_code (ORVA_TRAMPOLINE_GENERIC_CLASS_INIT));
	}
	orvaeg_assert (code - buf <= tramp_size);

	if (info)
		*info = make_info ("generic_class_init_trampoline", buf, code, refs.ji);
	return buf;
}

/* The monitor trampolines take the object in EAX. They handle a free lock, a lock the thread
 * already owns and (exit) a release nobody waits for; anything else goes to the generic
 * trampoline, whose handler takes the monitor's slow path. */
static void
emit_current_tid (guint8 *&code, gint32 thread_tls_offset)
{
	/* mov edx, gs:[offset]: the current OrvaInternalThread; then its native id's low word. */
	x86_byte (code, X86_GS_PREFIX);
	x86_mov_reg_mem (code, X86_EDX, (guint32) thread_tls_offset);
	x86_mov_reg_membase (code, X86_EDX, X86_EDX, offsetof (OrvaInternalThread, tid));
}

static gpointer
create_monitor_trampoline (OrvaTrampolineType kind, const char *name, OrvaTrampInfo **info, gboolean aot)
{
	// The code below accesses these fields with 32-bit instructions, so a change of their size has
	// to stop the build.
	static_assert (sizeof (((OrvaThreadsSync *) 0)->owner) == sizeof (gpointer), "owner word");
	static_assert (sizeof (((OrvaThreadsSync *) 0)->nest) == sizeof (guint32), "nest word");
	static_assert (sizeof (((OrvaThreadsSync *) 0)->entry_count) == sizeof (gint32), "entry_count word");
	const int tramp_size = 96;
	const gint32 owner = offsetof (OrvaThreadsSync, owner);
	const gint32 nest = offsetof (OrvaThreadsSync, nest);
	const gint32 entry_count = offsetof (OrvaThreadsSync, entry_count);
	guint8 *buf = (guint8 *) orva_global_codeman_reserve (tramp_size);
	guint8 *code = buf;
	/* An image cannot know the thread-local offsets of the process that loads it: its form always
	 * takes the generic path, reached through the GOT (the object is pushed, so EAX is free). */
	gint32 thread_tls_offset = aot ? -1 : mini_get_tls_offset (TLS_KEY_THREAD);
	guint8 *generic = aot ? NULL : orva_get_trampoline_code (kind);
	AotRefs refs = {buf, NULL};

	if (aot) {
		char *generic_name = orva_get_generic_trampoline_name (kind);
		x86_push_reg (code, X86_EAX);
		aot_load_got (code, refs, X86_EAX);
		aot_jump_named (code, refs, X86_EAX, X86_EAX, generic_name);
		orvaeg_g_free (generic_name);
	} else if (thread_tls_offset == -1) {
		// Without a thread-local offset the owner cannot be checked inline, so every call goes to
		// the handler with the object as argument.
		x86_push_reg (code, X86_EAX);
		x86_jump_to (code, generic);
	} else {
		guint8 *to_slow [8];
		int nslow = 0;
		// A null object is left to the handler, and so is an object whose synchronisation word is
		// still null, as there is no monitor record to work on.
		x86_test_reg_reg (code, X86_EAX, X86_EAX);
		to_slow [nslow++] = code;
		x86_branch8 (code, X86_JE8, 0);
		x86_mov_reg_membase (code, X86_ECX, X86_EAX, offsetof (OrvaObject, synchronisation));
		x86_test_reg_reg (code, X86_ECX, X86_ECX);
		to_slow [nslow++] = code;
		x86_branch8 (code, X86_JE8, 0);
		emit_current_tid (code, thread_tls_offset);
		guint8 *slow_pushed_site = NULL;
		if (kind == ORVA_TRAMPOLINE_MONITOR_ENTER) {
			// A free lock has owner 0. Taking it leaves nest alone: the final exit also leaves
			// nest at 1, so a free lock already carries the right count for its next owner.
			x86_alu_membase_imm (code, X86_CMP, X86_ECX, owner, 0);
			guint8 *to_owned = code;
			x86_branch8 (code, X86_JNE8, 0);
			// cmpxchg compares with EAX, which must be 0 for "free", so the object is moved to the
			// stack first.
			x86_push_reg (code, X86_EAX);
			x86_alu_reg_reg (code, X86_XOR, X86_EAX, X86_EAX);
			x86_byte (code, X86_LOCK_PREFIX);
			x86_cmpxchg_membase_reg (code, X86_ECX, owner, X86_EDX);
			slow_pushed_site = code;
			// Another thread took the lock between the test and the exchange. The object is still
			// pushed here, so this branch needs a slow entry of its own, past the common push.
			x86_branch8 (code, X86_JNE8, 0);
			x86_pop_reg (code, X86_EAX);
			x86_byte (code, 0xC3);
			x86_patch_short (to_owned, code);
			x86_alu_membase_reg (code, X86_CMP, X86_ECX, owner, X86_EDX);
			to_slow [nslow++] = code;
			x86_branch8 (code, X86_JNE8, 0);
			// No lock prefix is needed: only the owning thread gets here. Entering twice takes
			// nest from 1 to 2; the first exit brings it back to 1 and the second clears owner.
			x86_inc_membase (code, X86_ECX, nest);
			x86_byte (code, 0xC3);
		} else {
			x86_alu_membase_reg (code, X86_CMP, X86_ECX, owner, X86_EDX);
			to_slow [nslow++] = code;
			x86_branch8 (code, X86_JNE8, 0);
			// Any count other than 1 means an outer enter is still open, so the exit only
			// decrements.
			x86_alu_membase_imm (code, X86_CMP, X86_ECX, nest, 1);
			guint8 *to_dec = code;
			x86_branch8 (code, X86_JNE8, 0);
			// Someone is waiting on the monitor, so the release is left to the handler.
			x86_alu_membase_imm (code, X86_CMP, X86_ECX, entry_count, 0);
			to_slow [nslow++] = code;
			x86_branch8 (code, X86_JNE8, 0);
			/* A plain store releases: x86 keeps it after the earlier loads and stores. */
			x86_mov_membase_imm (code, X86_ECX, owner, 0, 4);
			x86_byte (code, 0xC3);
			x86_patch_short (to_dec, code);
			x86_dec_membase (code, X86_ECX, nest);
			x86_byte (code, 0xC3);
		}
		for (int i = 0; i < nslow; i++)
			x86_patch_short (to_slow [i], code);
		// Common slow entry: the object is pushed as the trampoline argument. The failed exchange
		// enters just after this push, having the object on the stack already.
		x86_push_reg (code, X86_EAX);
		if (slow_pushed_site)
			x86_patch_short (slow_pushed_site, code);
		x86_jump_to (code, generic);
	}
	orvaeg_assert (code - buf <= tramp_size);
	if (info)
		*info = make_info (name, buf, code, refs.ji);
	return buf;
}

extern "C" gpointer
orva_arch_create_monitor_enter_trampoline (OrvaTrampInfo **info, gboolean aot)
{
	return create_monitor_trampoline (ORVA_TRAMPOLINE_MONITOR_ENTER, "monitor_enter_trampoline", info, aot);
}

extern "C" gpointer
orva_arch_create_monitor_exit_trampoline (OrvaTrampInfo **info, gboolean aot)
{
	return create_monitor_trampoline (ORVA_TRAMPOLINE_MONITOR_EXIT, "monitor_exit_trampoline", info, aot);
}

/* The saved return address of the finally block the guard replaced. */
extern "C" gpointer
handler_block_trampoline_helper (void)
{
	// Runs on the thread executing the finally block, whose own JIT data holds the address; the
	// trampoline gets it back in EAX.
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	return jit_tls->handler_block_return_address;
}

extern "C" gpointer
orva_arch_create_handler_block_trampoline (OrvaTrampInfo **info, gboolean aot)
{
	orvaeg_assert (!aot);
	const int tramp_size = 64;
	guint8 *buf = (guint8 *) orva_global_codeman_reserve (tramp_size);
	guint8 *code = buf;
	/* The helper is called on the block's own stack, which keeps the call alignment. */
	emit_call_abs (code, (gconstpointer) handler_block_trampoline_helper);
	// Builds the frame the guard's epilog takes apart. With ESP = S on entry, padding goes to S-4,
	// the return address to S-8 and the argument to S-12; the epilog pops one word and adds 8,
	// ending at S again.
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, 4);
	x86_push_reg (code, X86_EAX);
	x86_push_imm (code, 0);
	x86_jump_to (code, orva_get_trampoline_code (ORVA_TRAMPOLINE_HANDLER_BLOCK_GUARD));
	orvaeg_assert (code - buf <= tramp_size);
	if (info)
		*info = make_info ("handler_block_trampoline", buf, code);
	return buf;
}

/* ---- delegate invoke stubs ---- */

static gboolean
is_regsize_type (OrvaType *t)
{
	// Whatever it refers to, a byref is passed as one pointer.
	if (t->byref)
		return TRUE;
	switch (t->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		return TRUE;
	case ORVA_TYPE_VALUETYPE:
		// An enum is passed as its underlying type, so that type decides: one over a 32-bit
		// integer qualifies, one over a 64-bit integer does not. Other structs are refused.
		return t->data.klass->enumtype && t->data.klass->element_class &&
		        is_regsize_type (&t->data.klass->element_class->byval_arg);
	default:
		return FALSE;
	}
}

/* The stub that replaces the delegate argument by its target, or (without a target) moves
 * param_count arguments down over it, and enters the delegate's method_ptr. */
extern "C" gpointer
get_delegate_invoke_impl (gboolean has_target, guint32 param_count, guint32 *code_len)
{
	guint8 *start, *code;
	if (has_target) {
		const int reserve = 64;
		start = code = (guint8 *) orva_global_codeman_reserve (reserve);
		// Only the first argument word changes, so the remaining arguments may have any size. EAX
		// keeps the delegate for the final jump through method_ptr.
		x86_mov_reg_membase (code, X86_EAX, X86_ESP, 4);
		x86_mov_reg_membase (code, X86_ECX, X86_EAX, offsetof (OrvaDelegate, target));
		x86_mov_membase_reg (code, X86_ESP, 4, X86_ECX, 4);
		x86_byte (code, 0xFF);
		x86_membase_emit (code, 4, X86_EAX, offsetof (OrvaDelegate, method_ptr));
		orvaeg_assert ((code - start) < reserve);
	} else {
		// For two parameters 24 bytes are reserved and 23 used: 4 for the first load, 2 * 8 for
		// the moves and 3 for a jump with an 8-bit offset.
		const int reserve = (int) param_count * 8 + 8;
		start = code = (guint8 *) orva_global_codeman_reserve (reserve);
		// The delegate goes to ECX before the first move overwrites its slot; EAX carries the
		// arguments.
		x86_mov_reg_membase (code, X86_ECX, X86_ESP, 4);
		// Goes upwards, so each slot is overwritten only after it has been copied. With two
		// parameters, ESP+8 moves to ESP+4 and then ESP+12 to ESP+8. The last word stays behind as
		// a leftover, and the caller's argument area keeps its size.
		for (guint32 i = 0; i < param_count; i++) {
			x86_mov_reg_membase (code, X86_EAX, X86_ESP, 8 + 4 * (gint32) i);
			x86_mov_membase_reg (code, X86_ESP, 4 + 4 * (gint32) i, X86_EAX, 4);
		}
		x86_byte (code, 0xFF);
		x86_membase_emit (code, 4, X86_ECX, offsetof (OrvaDelegate, method_ptr));
		orvaeg_assert ((code - start) < reserve);
	}
	orva_debug_add_delegate_trampoline (start, (int) (code - start));
	if (code_len)
		*code_len = (guint32) (code - start);
	return start;
}

extern "C" gpointer
orva_arch_get_delegate_invoke_impl (OrvaMethodSignature *sig, gboolean has_target)
{
	static gpointer with_target;
	static gpointer without_target [11];
	// The stubs expect the delegate in the first stack word, where a struct return can put a
	// hidden buffer address. Generic instance returns are refused without looking further. The
	// limit of 10 matches the cache's 11 entries, 0 to 10.
	if (sig->param_count > 10 || (sig->ret->type == ORVA_TYPE_VALUETYPE && !sig->ret->data.klass->enumtype) ||
	        sig->ret->type == ORVA_TYPE_TYPEDBYREF || sig->ret->type == ORVA_TYPE_GENERICINST)
		return NULL;
	if (has_target) {
		// The acquire pairs with the release below, so a thread that sees the pointer also sees
		// the finished code. Two threads may both find NULL and each build a stub; the later store
		// wins and either stub works.
		gpointer code = __atomic_load_n (&with_target, __ATOMIC_ACQUIRE);
		if (code)
			return code;
		code = get_delegate_invoke_impl (TRUE, 0, NULL);
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		__atomic_store_n (&with_target, code, __ATOMIC_RELEASE);
		return code;
	}
	// Without a target each parameter is moved as one word, so all must be register sized. Given
	// that, the stub depends on the count alone, which is why the cache is indexed by it.
	for (int i = 0; i < sig->param_count; i++)
		if (!is_regsize_type (sig->params [i]))
			return NULL;
	gpointer code = __atomic_load_n (&without_target [sig->param_count], __ATOMIC_ACQUIRE);
	if (code)
		return code;
	code = get_delegate_invoke_impl (FALSE, sig->param_count, NULL);
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
	__atomic_store_n (&without_target [sig->param_count], code, __ATOMIC_RELEASE);
	return code;
}

/* The stubs offered ahead of time: the on-demand path serves one parameter more (10), which an
 * ahead-of-time-only runtime then builds at run time like any other. */
#define ORVA_MAX_DELEGATE_STUB_PARAMS 9

extern "C" OrvaegSList *
orva_arch_get_delegate_invoke_impls (void)
{
	OrvaegSList *res = NULL;
	guint32 len;
	// Generates fresh stubs and leaves the caches of orva_arch_get_delegate_invoke_impl alone.
	// Prepending puts the 9-parameter stub first and the has_target one last, 11 in all.
	guint8 *code = (guint8 *) get_delegate_invoke_impl (TRUE, 0, &len);
	res = orvaeg_g_slist_prepend (res, make_info ("delegate_invoke_impl_has_target", code, code + len));
	for (guint32 i = 0; i <= ORVA_MAX_DELEGATE_STUB_PARAMS; ++i) {
		code = (guint8 *) get_delegate_invoke_impl (FALSE, i, &len);
		char *name = orvaeg_g_strdup_printf ("delegate_invoke_impl_target_%d", (int) i);
		res = orvaeg_g_slist_prepend (res, make_info (name, code, code + len));
		orvaeg_g_free (name);
	}
	return res;
}

extern "C" gpointer
orva_arch_create_general_rgctx_lazy_fetch_trampoline (OrvaTrampInfo **info, gboolean aot)
{
	// Exists in the ahead-of-time form only.
	orvaeg_assert (aot);
	const int tramp_size = 9;
	guint8 *buf = (guint8 *) orva_global_codeman_reserve (tramp_size);
	guint8 *code = buf;
	// The code address is the second word of the record EDX points to, and is fetched before EDX
	// is replaced by the stack argument. The three instructions take 3 + 4 + 2 = 9 bytes, the
	// whole reservation.
	x86_mov_reg_membase (code, X86_EAX, X86_EDX, 4);
	x86_mov_reg_membase (code, X86_EDX, X86_ESP, 4);
	x86_jump_reg (code, X86_EAX);
	orvaeg_assert (code - buf <= tramp_size);
	if (info)
		*info = make_info ("rgctx_fetch_trampoline_general", buf, code);
	return buf;
}

extern "C" OrvaMethod *
orva_arch_find_imt_method (gssize *regs, guint8 *code)
{
	(void) code;
	// regs is indexed by register number, as in the array the generic trampoline saves. The vtable
	// lookup below reads the same EDX entry, so the kind of call decides which of the two applies.
	return (OrvaMethod *) regs [X86_EDX];
}

extern "C" OrvaVTable *
orva_arch_find_static_call_vtable (gssize *regs, guint8 *code)
{
	(void) code;
	return (OrvaVTable *) regs [X86_EDX];
}
