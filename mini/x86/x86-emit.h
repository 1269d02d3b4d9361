/*
 * The x86 instruction emitter: orva_arch_output_basic_block for the code generator, and what
 * the block driver (x86-emit.cpp) shares with the opcode families (x86-emit-*.cpp).
 */
#pragma once

#include "metadata/types/debug-helpers.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/ir.h"
#include "mini/x86/x86-desc.h"
#include "mini/x86/x86-encode.h"

/* Register that holds the GOT address in ahead-of-time code. */
#define ORVA_ARCH_GOT_REG X86_EBX

/* Profiler option bit of the compile context: count each block's executions. */
enum { ORVA_PROFILE_COVERAGE = 1 << 13 };

/* Coverage record of a method: one entry per block, by depth-first number. */
typedef struct {
	guint32 entries;
	struct {
		const guint8 *cil_code;
		guint32 count;
	} data [1];
} OrvaProfileCoverageInfo;

ORVAEG_BEGIN_DECLS

/* Emits the blocks' code into the compile context's buffer, one call per block in layout
 * order, between the prolog and the epilog. */
void orva_arch_output_basic_block (OrvaCompile *cfg, OrvaBasicBlock *bb);

/* Debug options of the JIT: the block of that number in methods matching the description
 * starts with a breakpoint. */
extern OrvaMethodDesc *orva_break_at_bb_method;
extern int orva_break_at_bb_bb_num;

/* Page read by every single-step location; made unreadable while single stepping. */
extern gpointer ss_trigger_page;

ORVAEG_END_DECLS

/* State of one orva_arch_output_basic_block call. */
struct X86EmitState {
	OrvaCompile *cfg;
	OrvaBasicBlock *bb;
	guint8 *code; /* append position */
	guint32 offset; /* offset of the current instruction's first byte */
	gint32 est_pos; /* estimated maximal position of the current instruction */
};

/* Offset of the next byte from the start of the code buffer. */
static inline guint32
x86_emit_offset (const X86EmitState *s)
{
	return (guint32) (s->code - s->cfg->native_code);
}

/* Each family returns false for an opcode it has no case for. */
bool x86_emit_branch_family (X86EmitState *s, OrvaInst *ins);
bool x86_emit_int_family (X86EmitState *s, OrvaInst *ins);
bool x86_emit_memory_family (X86EmitState *s, OrvaInst *ins);

/* Jump (jcc8 −1) or conditional branch to a block: short or near by the block's emitted
 * position, or, for a block not emitted yet, by its estimated position; a forward branch
 * carries a BB patch. */
void x86_emit_branch_to_bb (X86EmitState *s, int jcc8, OrvaBasicBlock *target);

/* Raises the named core-library exception when the condition (short Jcc byte) holds: a
 * branch to a handler of this method that catches it, else an EXC patch on a near Jcc. */
void x86_emit_cond_exc (X86EmitState *s, int jcc8, const char *exc_name);

/* Card-marking barrier for the store of value_reg at the address in EAX, with the
 * collector's answers: mark the card of EAX with 1, after checking (when asked) that the
 * value lies in the nursery. EDX is clobbered. */
void x86_emit_card_mark (guint8 *&code, int value_reg, guint8 *card_table, int card_shift,
        guint32 card_mask, bool nursery_check, guint8 *nursery_start,
        int nursery_shift);

/* Calls, tail calls, throws, handler blocks, localloc, this checks and the vararg cookie
 * (x86-emit-calls.cpp). */
bool x86_emit_call_family (X86EmitState *s, OrvaInst *ins);
/* x87 floating point (x86-emit-x87.cpp). */
bool x86_emit_x87_family (X86EmitState *s, OrvaInst *ins);
/* 128-bit vector opcodes (x86-emit-sse.cpp). */
bool x86_emit_sse_family (X86EmitState *s, OrvaInst *ins);
/* Truncates st(0), popping it, into dreg; sizes 1 and 2 are widened by signedness. Returns
 * the new append position. */
extern "C" guint8 *emit_float_to_int (OrvaCompile *cfg, guint8 *code, int dreg, int size, gboolean is_signed);
