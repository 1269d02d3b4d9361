/*
 * The block emission driver: lays out one basic block's allocated instructions as i386
 * code, growing the buffer ahead of each instruction and holding every instruction to the
 * length bound of the machine description, which the block offset estimates rely on.
 */
#include "mini/x86/x86-emit.h"

#include "metadata/types/debug-helpers.h"
#include "mini/driver/debug-jit.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-desc.h"

/* Read by every single-step location; the back end's start-up allocates it. */
gpointer ss_trigger_page;

/* Set from the JIT's debug options. */
OrvaMethodDesc *orva_break_at_bb_method;
int orva_break_at_bb_bb_num;

typedef bool (*X86EmitFamily) (X86EmitState *s, OrvaInst *ins);

/* The emitter of each IR opcode, from the family column of the machine description; the
 * opcodes this file emits itself, and those with no emitter, have none. */
static constexpr X86EmitFamily X86_EMIT_BRANCH = x86_emit_branch_family;
static constexpr X86EmitFamily X86_EMIT_INT = x86_emit_int_family;
static constexpr X86EmitFamily X86_EMIT_MEMORY = x86_emit_memory_family;
static constexpr X86EmitFamily X86_EMIT_CALL = x86_emit_call_family;
static constexpr X86EmitFamily X86_EMIT_X87 = x86_emit_x87_family;
static constexpr X86EmitFamily X86_EMIT_SSE = x86_emit_sse_family;
static constexpr X86EmitFamily X86_EMIT_OWN = nullptr;
static constexpr X86EmitFamily X86_EMIT_NONE = nullptr;

static constexpr std::array<X86EmitFamily, ORVA_IR_OPCODE_COUNT>
build_emit_family ()
{
	std::array<X86EmitFamily, ORVA_IR_OPCODE_COUNT> family{};
#define ORVA_X86_DESC(op, d, s1, s2, s3, len, clob, fam) family [(op) -OP_LOAD] = X86_EMIT_##fam;
#include "mini/x86/x86-desc-table.h"
#undef ORVA_X86_DESC
	return family;
}

static constexpr std::array<X86EmitFamily, ORVA_IR_OPCODE_COUNT> emit_family = build_emit_family ();

/* Grows the buffer so that an instruction of up to max_len bytes, plus slack, fits at
 * `offset`. Compared without unsigned wrap-around, so that a small buffer still grows. */
static void
ensure_room (X86EmitState *s, guint32 max_len)
{
	OrvaCompile *cfg = s->cfg;
	guint32 offset = (guint32) (s->code - cfg->native_code);
	guint64 needed = (guint64) offset + max_len + 16;
	if (needed <= (guint64) cfg->code_size)
		return;
	guint32 size = cfg->code_size ? cfg->code_size : 256;
	do
		size *= 2;
	while (size < needed);
	cfg->code_size = size;
	cfg->native_code = orva_realloc_native_code (cfg);
	s->code = cfg->native_code + offset;
	cfg->stat_code_reallocation++;
}

static void
emit_coverage_counter (X86EmitState *s)
{
	OrvaCompile *cfg = s->cfg;
	OrvaBasicBlock *bb = s->bb;
	OrvaProfileCoverageInfo *cov = (OrvaProfileCoverageInfo *) cfg->coverage_info;
	orvaeg_assert (!cfg->compile_aot);
	cov->data [bb->dfn].cil_code = bb->cil_code;
	x86_inc_mem (s->code, (guint32) (uintptr_t) &cov->data [bb->dfn].count);
	s->est_pos += 6;
}

static void
emit_seq_point (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	if (cfg->compile_aot)
		orvaeg_assert_not_reached ();
	/* cmp eax, [page]: faults while single stepping is on */
	if (ins->flags & INST_FLAG_SINGLE_STEP) {
		x86_byte (s->code, 0x3B);
		/* the page the back end's start-up allocated, unless a caller set its own */
		gpointer page = ss_trigger_page ? ss_trigger_page : orva_x86_get_ss_trigger_page ();
		x86_mem_emit (s->code, X86_EAX, (guint32) (uintptr_t) page);
	}
	orva_add_seq_point (cfg, s->bb, ins, (int) x86_emit_offset (s));
	/* room for a breakpoint's read of the breakpoint page */
	for (int i = 0; i < 7; i++)
		x86_nop (s->code);
}

extern "C" void
orva_arch_output_basic_block (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	X86EmitState st;
	X86EmitState *s = &st;
	st.cfg = cfg;
	st.bb = bb;
	st.code = cfg->native_code + cfg->code_len;

	if ((cfg->opt & ORVA_OPT_LOOP) && bb->loop_body_start && bb->nesting && (cfg->code_len & 7)) {
		int pad = 8 - (int) (cfg->code_len & 7);
		x86_padding (st.code, pad);
		cfg->code_len += (guint32) pad;
	}
	bb->native_offset = (gint32) cfg->code_len;
	if (cfg->verbose_level > 2)
		printf ("Basic block %d starting at offset 0x%x\n", bb->block_num, bb->native_offset);

	st.est_pos = bb->max_offset;
	if (cfg->coverage_info && (cfg->prof_options & ORVA_PROFILE_COVERAGE))
		emit_coverage_counter (s);

	orva_debug_open_block (cfg, bb, x86_emit_offset (s));

	if (orva_break_at_bb_method && orva_method_desc_full_match (orva_break_at_bb_method, cfg->method) &&
	        bb->block_num == orva_break_at_bb_bb_num)
		x86_breakpoint (st.code);

	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		int op = ins->opcode;
		guint32 max_len = (guint32) orva_x86_max_len (op);

		ensure_room (s, max_len);
		st.offset = x86_emit_offset (s);
		if (cfg->debug_info)
			orva_debug_record_line_number (cfg, ins, st.offset);

		bool handled = true;
		switch (op) {
		case OP_NOP:
		case OP_DUMMY_ICONST:
		case OP_DUMMY_R8CONST:
		case OP_FMOVE:
		case OP_DUMMY_USE:
		case OP_DUMMY_STORE:
		case OP_NOT_REACHED:
		case OP_NOT_NULL:
		case OP_NACL_GC_SAFE_POINT:
			break;
		case OP_HARD_NOP:
			x86_nop (st.code);
			break;
		case OP_RELAXED_NOP:
			x86_pause (st.code);
			break;
		case OP_BREAK:
			x86_breakpoint (st.code);
			break;
		case OP_LABEL:
			ins->inst_c0 = st.offset;
			break;
		case OP_LIVERANGE_START: {
			OrvaMethodVar *var = ORVA_VARINFO (cfg, ins->inst_c0);
			var->live_range_start = (gint32) st.offset;
			if (cfg->verbose_level > 1)
				printf ("R%d START=0x%x\n", var->vreg, st.offset);
			break;
		}
		case OP_LIVERANGE_END: {
			OrvaMethodVar *var = ORVA_VARINFO (cfg, ins->inst_c0);
			var->live_range_end = (gint32) st.offset;
			if (cfg->verbose_level > 1)
				printf ("R%d END=0x%x\n", var->vreg, st.offset);
			break;
		}
		case OP_GC_LIVENESS_DEF:
		case OP_GC_LIVENESS_USE:
		case OP_GC_PARAM_SLOT_LIVENESS_DEF:
			ins->backend.pc_offset = st.offset;
			break;
		case OP_GC_SPILL_SLOT_LIVENESS_DEF:
			ins->backend.pc_offset = st.offset;
			{
				OrvaegSList *cell = (OrvaegSList *) orva_mempool_alloc (cfg->mempool, sizeof (OrvaegSList));
				cell->data = ins;
				cell->next = bb->spill_slot_defs;
				bb->spill_slot_defs = cell;
			}
			break;
		case OP_SEQ_POINT:
			emit_seq_point (s, ins);
			break;
		case OP_AOT_CONST:
			orvaeg_assert_not_reached ();
		default: {
			X86EmitFamily emit = op >= OP_NOP && op < OP_LAST ? emit_family [op - OP_LOAD] : nullptr;
			handled = emit && emit (s, ins);
			break;
		}
		}
		if (!handled) {
			orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_WARNING, "unknown opcode %s\n", orva_inst_name (op));
			orvaeg_assert_not_reached ();
		}

		guint32 len = (guint32) (st.code - cfg->native_code) - st.offset;
		if (len > max_len) {
			orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_WARNING,
			        "wrong maximal instruction length of instruction %s (expected %d, got %d)",
			        orva_inst_name (op), (int) max_len, (int) len);
			orvaeg_assert_not_reached ();
		}
		st.est_pos += (gint32) max_len;
	}

	cfg->code_len = (guint32) (st.code - cfg->native_code);
}
