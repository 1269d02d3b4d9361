/*
 * The block emission driver and the branch family: literal encodings, branch sizing and
 * patches, loop alignment, buffer growth, book-keeping opcodes and the fatal checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/mini/x86_emit_fixture.h"

namespace {

// Spells a 32-bit value as four hex bytes, lowest first, the order in which x86 stores an
// immediate or an address: 0x11223344 gives "44 33 22 11". The tests splice the result into
// expected text where an address is known just at run time.
std::string
hex32 (uint32_t v)
{
	char buf [16];
	snprintf (buf, sizeof buf, "%02x %02x %02x %02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
	return buf;
}

// Works on a copy, so the instruction passed in stays as it was. What reg3 means depends on the
// opcode: the second destination register for long_shl_imm, the index shift for x86_lea, the kind
// for memory_barrier.
OrvaInst
with_backend (OrvaInst ins, gint32 backend)
{
	ins.backend.reg3 = backend;
	return ins;
}

// Emits each row alone and compares the whole byte string, so one extra or missing byte fails the
// row. Some rows pin a choice between forms: a divisor in EDX is pushed and divided from [esp],
// because setting up EDX for the division would destroy it, while ECX divides directly.
TEST (X86Emit, LiteralEncodings)
{
	// The power-of-two remainders add a bias so that the result takes the sign of the dividend, as
	// in C. For -5 and 8: cdq makes EDX -1, the shift by 29 leaves 7, the add gives 2, the and
	// with 7 keeps 2, and subtracting 7 gives -5. The shift is 32 minus the power, so 2^30 shifts
	// by 2.
	const struct {
		const char *name;
		OrvaInst ins;
		// In the x86_push_obj row, space for the 12 bytes is made first and EDI, ESI and ECX are
		// saved below it. The copy therefore targets [esp+12], past three saved registers of 4
		// bytes, and moves 12 / 4 = 3 dwords.
		const char *hex;
	} cases [] = {
		{ "add_imm eax 1 takes the accumulator form", x86_ins (OP_ADD_IMM, X86_EAX, X86_EAX, -1, 0, 1), "05 01 00 00 00" },
		{ "add_imm ecx 1", x86_ins (OP_ADD_IMM, X86_ECX, X86_ECX, -1, 0, 1), "83 c1 01" },
		{ "int_div by edx", x86_ins (OP_INT_DIV, X86_EAX, X86_EAX, X86_EDX), "52 99 f7 3c 24 83 c4 04" },
		{ "int_div_un by edx", x86_ins (OP_INT_DIV_UN, X86_EAX, X86_EAX, X86_EDX), "52 33 d2 f7 34 24 83 c4 04" },
		{ "int_rem by ecx", x86_ins (OP_INT_REM, X86_EDX, X86_EAX, X86_ECX), "99 f7 f9" },
		{ "int_rem_un by ebx", x86_ins (OP_INT_REM_UN, X86_EDX, X86_EAX, X86_EBX), "33 d2 f7 f3" },
		{ "int_rem_imm 1", x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, 1), "33 c0" },
		{ "int_rem_imm 2", x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, 2), "99 25 01 00 00 00 33 c2 2b c2" },
		{ "int_rem_imm 8", x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, 8),
		        "99 c1 ea 1d 03 c2 25 07 00 00 00 2b c2" },
		{ "int_rem_imm 2^30", x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, 1 << 30),
		        "99 c1 ea 02 03 c2 25 ff ff ff 3f 2b c2" },
		{ "mul_imm 8 is one imul", x86_ins (OP_MUL_IMM, X86_EAX, X86_ECX, -1, 0, 8), "6b c1 08" },
		{ "mul_imm 9 is one lea", x86_ins (OP_MUL_IMM, X86_EAX, X86_ECX, -1, 0, 9), "8d 04 c9" },
		{ "mul_imm 2 in place", x86_ins (OP_MUL_IMM, X86_EDX, X86_EDX, -1, 0, 2), "03 d2" },
		{ "mul_imm 1000", x86_ins (OP_INT_MUL_IMM, X86_EAX, X86_ECX, -1, 0, 1000), "69 c1 e8 03 00 00" },
		{ "load_membase [esp+0]", x86_ins (OP_LOAD_MEMBASE, X86_EAX, X86_ESP, -1, 0), "8b 04 24" },
		{ "load_membase [ebp+0]", x86_ins (OP_LOAD_MEMBASE, X86_EAX, X86_EBP, -1, 0), "8b 45 00" },
		{ "long_shl_imm 32 is a move and a clear",
		        with_backend (x86_ins (OP_LONG_SHL_IMM, X86_EAX, X86_EAX, -1, 0, 32), X86_EDX), "8b d0 33 c0" },
		{ "tls_get", x86_ins (OP_TLS_GET, X86_EAX, -1, -1, -16), "65 8b 05 f0 ff ff ff" },
		{ "tls_set", x86_ins (OP_TLS_SET, -1, X86_ECX, -1, -16), "65 89 0d f0 ff ff ff" },
		{ "tls_get_reg", x86_ins (OP_TLS_GET_REG, X86_EAX, X86_ECX), "8b c1 65 8b 00" },
		{ "tls_set_reg", x86_ins (OP_TLS_SET_REG, -1, X86_ECX, X86_EDX), "65 89 0a" },
		{ "memory_barrier kind 4", with_backend (x86_ins (OP_MEMORY_BARRIER), 4), "f0 83 04 24 00" },
		{ "memory_barrier kind 2", with_backend (x86_ins (OP_MEMORY_BARRIER), 2), "f0 83 04 24 00" },
		{ "memory_barrier kind 0", with_backend (x86_ins (OP_MEMORY_BARRIER), 0), "" },
		{ "iconst 0 keeps five bytes", x86_ins (OP_ICONST, X86_ESI, -1, -1, 0), "be 00 00 00 00" },
		{ "store_membase_imm keeps the 32-bit immediate", x86_ins (OP_STORE_MEMBASE_IMM, X86_EBP, -1, -1, -8, 1),
		        "c7 45 f8 01 00 00 00" },
		{ "compare_imm eax", x86_ins (OP_ICOMPARE_IMM, -1, X86_EAX, -1, 0, 5), "3d 05 00 00 00" },
		{ "int_ceq", x86_ins (OP_INT_CEQ, X86_ECX), "0f 94 c1 0f b6 c9" },
		{ "int_min", x86_ins (OP_INT_MIN, X86_EAX, X86_EAX, X86_EDX), "3b c2 0f 4f c2" },
		{ "int_max_un", x86_ins (OP_INT_MAX_UN, X86_EAX, X86_EAX, X86_EDX), "3b c2 0f 42 c2" },
		{ "x86_push_imm small", x86_ins (OP_X86_PUSH_IMM, -1, -1, -1, 0, -1), "6a ff" },
		{ "x86_push_obj of 12 bytes", x86_ins (OP_X86_PUSH_OBJ, -1, X86_EAX, -1, 8, 12),
		        "83 ec 0c 57 56 51 8d 70 08 8d 7c 24 0c b9 03 00 00 00 fc f3 a5 59 5e 5f" },
		{ "x86_lea without base", with_backend (x86_ins (OP_X86_LEA, X86_EAX, -1, X86_ECX, 0, 4), 2),
		        "8d 04 8d 04 00 00 00" },
		{ "atomic_cas", x86_ins (OP_ATOMIC_CAS_I4, X86_EAX, X86_ECX, X86_EDX), "f0 0f b1 11" },
		{ "hard_nop", x86_ins (OP_HARD_NOP), "90" },
		{ "relaxed_nop", x86_ins (OP_RELAXED_NOP), "f3 90" },
		{ "break", x86_ins (OP_BREAK), "cc" },
		{ "nop", x86_ins (OP_NOP), "" },
	};
	for (auto &tc : cases) {
		OrvaInst ins = tc.ins;
		// cmpxchg compares memory with EAX implicitly. The row gives the destination, address and
		// new value, so the register of the comparand is filled in here.
		if (ins.opcode == OP_ATOMIC_CAS_I4)
			ins.sreg3 = X86_EAX;
		EXPECT_EQ (tc.hex, x86_emit_one_hex (ins)) << tc.name;
	}
}

TEST (X86Emit, SequencePointReadsTheTriggerPageThenLeavesSevenNops)
{
	static guint8 page [16];
	// The address of the page becomes part of the emitted bytes, so it has to be set before emit.
	// It is cleared at the end so that later tests do not see this page.
	ss_trigger_page = page;
	X86EmitFixture fx;
	OrvaBasicBlock *bb = fx.new_bb ();
	OrvaInst *plain = fx.add (bb, x86_ins (OP_SEQ_POINT));
	OrvaInst *step = fx.add (bb, x86_ins (OP_SEQ_POINT));
	// The flag is the one difference between the two points, and it alone adds the read of the
	// trigger page.
	step->flags = INST_FLAG_SINGLE_STEP;
	fx.emit (bb);
	EXPECT_EQ ("90 90 90 90 90 90 90 3b 05 " + hex32 ((uint32_t) (uintptr_t) page) + " 90 90 90 90 90 90 90",
	        fx.hex (0, fx.cfg.code_len));
	/* each point sits where its nops start, after the trigger read */
	EXPECT_EQ (0, plain->inst_offset);
	// Seven nops of the first point and the six-byte compare (two bytes of opcode and operand
	// form, four of address) put the second point at 7 + 6 = 13.
	EXPECT_EQ (13, step->inst_offset);
	ASSERT_NE (nullptr, fx.cfg.seq_point_insts);
	ASSERT_EQ (2u, fx.cfg.seq_point_insts->len);
	// The array keeps the order of emission, while the list of the block has the latest point at
	// its head.
	EXPECT_EQ (plain, fx.cfg.seq_point_insts->pdata [0]);
	EXPECT_EQ (step, bb->last_seq_point);
	EXPECT_EQ (step, bb->seq_points->data);
	EXPECT_EQ (plain, bb->seq_points->next->data);
	ss_trigger_page = nullptr;
}

TEST (X86Emit, CoverageCountsTheBlockAndRecordsItsILPosition)
{
	static const guint8 il [4] = { 0 };
	// Mirrors the record that the emitter fills: a number of entries, then pairs of IL position
	// and counter. Order and types of the fields must match what the emitter writes.
	struct {
		guint32 entries;
		struct {
			const guint8 *cil_code;
			guint32 count;
		} data [3];
	} cov = { 3, {} };
	X86EmitFixture fx;
	fx.cfg.prof_options = ORVA_PROFILE_COVERAGE;
	fx.cfg.coverage_info = &cov;
	OrvaBasicBlock *bb = fx.new_bb ();
	// The dfn of the block selects its entry, here the last of the three.
	bb->dfn = 2;
	bb->cil_code = il + 1;
	fx.add (bb, x86_ins (OP_ICONST, X86_EAX, -1, -1, 7));
	fx.emit (bb);
	// The increment precedes the block's own code. It holds the absolute address of the counter,
	// so cov has to stay alive for the runs below.
	EXPECT_EQ ("ff 05 " + hex32 ((uint32_t) (uintptr_t) &cov.data [2].count) + " b8 07 00 00 00",
	        fx.hex (0, fx.cfg.code_len));
	EXPECT_EQ (il + 1, cov.data [2].cil_code);

	X86Program prog (fx);
	prog.run (X86TestRegs{});
	prog.run (X86TestRegs{});
	// Emission leaves the counter at zero; the two runs account for the 2.
	EXPECT_EQ (2u, cov.data [2].count);
}

TEST (X86Emit, LabelGetsTheOffsetOfTheNextByte)
{
	X86EmitFixture fx;
	OrvaBasicBlock *bb = fx.new_bb ();
	// This move takes five bytes, so the label and both liveness definitions, which emit nothing,
	// share offset 5. The one-byte nop then moves the live range marks to 6.
	fx.add (bb, x86_ins (OP_ICONST, X86_EAX, -1, -1, 1));
	OrvaInst *label = fx.add (bb, x86_ins (OP_LABEL));
	OrvaInst *def = fx.add (bb, x86_ins (OP_GC_LIVENESS_DEF));
	OrvaInst *spill = fx.add (bb, x86_ins (OP_GC_SPILL_SLOT_LIVENESS_DEF));
	fx.add (bb, x86_ins (OP_HARD_NOP));
	OrvaInst *start = fx.add (bb, x86_ins (OP_LIVERANGE_START, -1, -1, -1, 1));
	OrvaInst *end = fx.add (bb, x86_ins (OP_LIVERANGE_END, -1, -1, -1, 1));
	OrvaMethodVar vars [2] = {};
	// The vreg differs from the index 1 on purpose: the printed lines must name R42, while the
	// range is stored in vars [1].
	vars [1].vreg = 42;
	fx.cfg.vars = vars;
	fx.cfg.verbose_level = 2;
	testing::internal::CaptureStdout ();
	fx.emit (bb);
	std::string out = testing::internal::GetCapturedStdout ();
	EXPECT_EQ (5, label->inst_c0);
	EXPECT_EQ (5, def->backend.pc_offset);
	EXPECT_EQ (5, spill->backend.pc_offset);
	ASSERT_NE (nullptr, bb->spill_slot_defs);
	EXPECT_EQ (spill, bb->spill_slot_defs->data);
	EXPECT_EQ (6, vars [1].live_range_start);
	EXPECT_EQ (6, vars [1].live_range_end);
	EXPECT_EQ ("R42 START=0x6\nR42 END=0x6\n", out);
	(void) start;
	(void) end;
}

/* A target block already emitted `back` bytes before the branch's first byte. */
std::string
backward_branch (int op, int back)
{
	X86EmitFixture fx (ORVA_OPT_BRANCH);
	// Starting at 8 gives the target a nonzero native offset. The target is emitted before the
	// branch, so its address is known when the branch is sized.
	fx.cfg.code_len = 8;
	OrvaBasicBlock *target = fx.new_bb ();
	fx.emit (target);
	OrvaBasicBlock *bb = fx.new_bb ();
	for (int i = 0; i < back; i++)
		fx.add (bb, x86_ins (OP_HARD_NOP));
	if (op == OP_BR) {
		fx.add (bb, x86_ins (OP_BR))->inst_target_bb = target;
	} else {
		fx.add_branch (bb, op, target, nullptr);
	}
	fx.emit (bb);
	// With a known target the displacement is final at once, and nothing may be left to patch.
	EXPECT_EQ (nullptr, fx.cfg.patch_info);
	// Skips the 8 leading bytes and the one-byte nops, leaving the branch alone.
	return fx.hex (8 + (uint32_t) back, fx.cfg.code_len);
}

TEST (X86Emit, BackwardBranchesAreShortUpTo126Bytes)
{
	// A displacement counts from the end of the branch: 126 bytes back plus the 2 of the short
	// form is -128, or 0x80, the lowest signed byte.
	EXPECT_EQ ("eb 80", backward_branch (OP_BR, 126));
	// One byte more gives -129, which needs the near form and its own length: 127 + 5 = 132 for
	// jmp (0x7c) and 127 + 6 = 133 for jcc (0x7b).
	EXPECT_EQ ("e9 7c ff ff ff", backward_branch (OP_BR, 127));
	EXPECT_EQ ("74 80", backward_branch (OP_INT_BEQ, 126));
	EXPECT_EQ ("0f 84 7b ff ff ff", backward_branch (OP_INT_BEQ, 127));
	EXPECT_EQ ("7c fe", backward_branch (OP_INT_BLT, 0));
	EXPECT_EQ ("77 80", backward_branch (OP_INT_BGT_UN, 126));
}

TEST (X86Emit, ForwardBranchesFollowTheEstimatesAndCarryBBPatches)
{
	// Without the branch option the near form is used even for a close target. With it, the
	// distance between the estimates decides: 143 - 16 = 127 fits a signed byte, 144 - 16 = 128
	// does not.
	const struct {
		guint32 opt;
		gint32 target_estimate;
		int op;
		const char *hex;
	} cases [] = {
		{ 0, 20, OP_BR, "e9 00 00 00 00" },
		{ 0, 20, OP_INT_BNE_UN, "0f 85 00 00 00 00" },
		{ ORVA_OPT_BRANCH, 20, OP_BR, "eb 00" },
		{ ORVA_OPT_BRANCH, 20, OP_INT_BGE, "7d 00" },
		{ ORVA_OPT_BRANCH, 16 + 127, OP_BR, "eb 00" },
		{ ORVA_OPT_BRANCH, 16 + 128, OP_BR, "e9 00 00 00 00" },
		{ ORVA_OPT_BRANCH, 16 + 128, OP_INT_BLE_UN, "0f 86 00 00 00 00" },
	};
	for (auto &tc : cases) {
		X86EmitFixture fx (tc.opt);
		// The real position differs from the estimate: the compare of ECX with 1 takes 3 bytes, so
		// the branch lands at 4 + 3 = 7. The patch names the first byte of the branch, not its
		// displacement.
		fx.cfg.code_len = 4;
		OrvaBasicBlock *bb = fx.new_bb ();
		OrvaBasicBlock *target = fx.new_bb ();
		bb->max_offset = 10;
		target->max_offset = tc.target_estimate;
		/* the branch's estimated position is 10 + 6 */
		fx.add (bb, x86_ins (OP_ICOMPARE_IMM, -1, X86_ECX, -1, 0, 1));
		if (tc.op == OP_BR)
			fx.add (bb, x86_ins (OP_BR))->inst_target_bb = target;
		else
			fx.add_branch (bb, tc.op, target, nullptr);
		fx.emit (bb);
		EXPECT_EQ (tc.hex, fx.hex (7, fx.cfg.code_len)) << tc.target_estimate << " " << tc.op;
		OrvaJumpInfo *ji = fx.find_patch (ORVA_PATCH_INFO_BB, 7);
		ASSERT_NE (nullptr, ji);
		EXPECT_EQ (target, ji->data.bb);
	}
}

TEST (X86Emit, JumpTableLoadRecordsItsPatch)
{
	X86EmitFixture fx;
	static int table_record;
	OrvaBasicBlock *bb = fx.new_bb ();
	// The last argument is the patch kind, and inst_p0 is the target that goes with it. The code
	// holds a zero immediate until the patch is resolved.
	OrvaInst *ins = fx.add (bb, x86_ins (OP_JUMP_TABLE, X86_EDX, -1, -1, 0, ORVA_PATCH_INFO_SWITCH));
	ins->inst_p0 = &table_record;
	fx.emit (bb);
	EXPECT_EQ ("ba 00 00 00 00", fx.hex (0, fx.cfg.code_len));
	OrvaJumpInfo *ji = fx.find_patch (ORVA_PATCH_INFO_SWITCH, 0);
	ASSERT_NE (nullptr, ji);
	EXPECT_EQ ((gconstpointer) &table_record, ji->data.target);
}

TEST (X86Emit, ConditionalExceptionsRecordTheirExceptionOnANearJcc)
{
	const struct {
		int op;
		const char *jcc;
	} cases [] = {
		{ OP_COND_EXC_EQ, "0f 84" },
		{ OP_COND_EXC_NE_UN, "0f 85" },
		{ OP_COND_EXC_LT, "0f 8c" },
		{ OP_COND_EXC_GT, "0f 8f" },
		{ OP_COND_EXC_LE_UN, "0f 86" },
		{ OP_COND_EXC_LT_UN, "0f 82" },
		{ OP_COND_EXC_GT_UN, "0f 87" },
		{ OP_COND_EXC_IEQ, "0f 84" },
		{ OP_COND_EXC_INE_UN, "0f 85" },
		{ OP_COND_EXC_ILT, "0f 8c" },
		{ OP_COND_EXC_IGT, "0f 8f" },
		{ OP_COND_EXC_ILE_UN, "0f 86" },
		{ OP_COND_EXC_ILT_UN, "0f 82" },
		{ OP_COND_EXC_IGT_UN, "0f 87" },
		{ OP_COND_EXC_OV, "0f 80" },
		{ OP_COND_EXC_NO, "0f 81" },
		{ OP_COND_EXC_C, "0f 82" },
		{ OP_COND_EXC_NC, "0f 83" },
		{ OP_COND_EXC_IOV, "0f 80" },
		{ OP_COND_EXC_INO, "0f 81" },
		{ OP_COND_EXC_IC, "0f 82" },
		{ OP_COND_EXC_INC, "0f 83" },
	};
	for (auto &tc : cases) {
		// The branch option is on, yet the near form is expected, since the distance to the
		// throwing code is not known here.
		X86EmitFixture fx (ORVA_OPT_BRANCH);
		OrvaBasicBlock *bb = fx.new_bb ();
		fx.add (bb, x86_ins (OP_ICOMPARE, -1, X86_EAX, X86_ECX));
		OrvaInst *ins = fx.add (bb, x86_ins (tc.op));
		ins->inst_p1 = (gpointer) "IndexOutOfRangeException";
		fx.emit (bb);
		// The compare of two registers takes 2 bytes, so the jump and its patch start at offset 2.
		EXPECT_EQ (std::string (tc.jcc) + " 00 00 00 00", fx.hex (2, fx.cfg.code_len)) << orva_inst_name (tc.op);
		OrvaJumpInfo *ji = fx.find_patch (ORVA_PATCH_INFO_EXC, 2);
		ASSERT_NE (nullptr, ji) << orva_inst_name (tc.op);
		EXPECT_STREQ ("IndexOutOfRangeException", ji->data.name);
		EXPECT_EQ (1, fx.count_patches ());
	}
}

TEST (X86Emit, LoopHeadsAreAlignedWithOneFiller)
{
	// Indexed by the number of padding bytes.
	const char *fillers [8] = { "",
		"90",
		"8b c0",
		"8d 6d 00",
		"8d 64 24 00",
		"8d 64 24 00 90",
		"8d ad 00 00 00 00",
		"8d a4 24 00 00 00 00" };
	for (guint32 start = 16; start < 24; start++) {
		X86EmitFixture fx (ORVA_OPT_LOOP);
		fx.cfg.code_len = start;
		OrvaBasicBlock *bb = fx.new_bb ();
		bb->loop_body_start = 1;
		bb->nesting = 1;
		fx.add (bb, x86_ins (OP_HARD_NOP));
		fx.emit (bb);
		// The outer modulus turns 8 into 0 for a start that is already aligned. A start of 19
		// gives 8 - 3 = 5, so the head moves to 24.
		guint32 pad = (8 - start % 8) % 8;
		// The native offset is taken after the filler, so a jump back to the head does not run the
		// padding again.
		EXPECT_EQ (start + pad, (guint32) bb->native_offset) << start;
		EXPECT_EQ (fillers [pad], fx.hex (start, start + pad)) << start;
		EXPECT_EQ (0x90, fx.cfg.native_code [start + pad]) << start;
	}
	/* neither without the option, nor outside a loop, nor for a block that does not head one */
	const struct {
		guint32 opt;
		int start, nesting;
	} none [] = { { 0, 1, 1 }, { ORVA_OPT_LOOP, 0, 1 }, { ORVA_OPT_LOOP, 1, 0 } };
	// Every row drops one of the three conditions. Offset 17 is unaligned, so a wrongly applied
	// filler would move the block to 24.
	for (auto &tc : none) {
		X86EmitFixture fx (tc.opt);
		fx.cfg.code_len = 17;
		OrvaBasicBlock *bb = fx.new_bb ();
		bb->loop_body_start = tc.start;
		bb->nesting = (gint8) tc.nesting;
		fx.add (bb, x86_ins (OP_HARD_NOP));
		fx.emit (bb);
		EXPECT_EQ (17, bb->native_offset);
		EXPECT_EQ (18u, fx.cfg.code_len);
	}
}

TEST (X86Emit, TheBufferDoublesBeforeAnInstructionThatMightNotFit)
{
	/* iconst has a bound of 5: at offset 43 of 64 bytes, 5 + 16 spare bytes still fit */
	for (guint32 at : { 43u, 44u }) {
		X86EmitFixture fx (0, 64);
		for (guint32 i = 0; i < at; i++)
			fx.cfg.native_code [i] = (guint8) i;
		fx.cfg.code_len = at;
		OrvaBasicBlock *bb = fx.new_bb ();
		fx.add (bb, x86_ins (OP_ICONST, X86_EAX, -1, -1, 0x11223344));
		fx.emit (bb);
		// 43 + 5 + 16 = 64 just fits, while 44 + 5 + 16 = 65 is one byte over and doubles the
		// buffer.
		bool grown = at == 44;
		EXPECT_EQ (grown ? 128u : 64u, fx.cfg.code_size) << at;
		EXPECT_EQ (grown ? 1 : 0, fx.cfg.stat_code_reallocation) << at;
		// Growth has to carry over the bytes already emitted.
		for (guint32 i = 0; i < at; i++)
			ASSERT_EQ ((guint8) i, fx.cfg.native_code [i]) << at;
		EXPECT_EQ ("b8 44 33 22 11", fx.hex (at, fx.cfg.code_len)) << at;
	}
	/* a buffer smaller than one bound plus the spare bytes still grows far enough */
	X86EmitFixture small (0, 16);
	OrvaBasicBlock *bb = small.new_bb ();
	// One doubling of 16 gives 32, still short of 30 + 16 = 46, so growth has to go on until the
	// need is met.
	small.add (bb, x86_ins (OP_X86_PUSH_OBJ, -1, X86_EAX, -1, 0, 4096));
	small.emit (bb);
	EXPECT_GE (small.cfg.code_size, 30u + 16u);
}

/* ---------------------------------------------------------------------------------------
 * Fatal checks.
 * ------------------------------------------------------------------------------------- */

void
emit_alone (const OrvaInst &ins, guint32 opt = ORVA_OPT_CMOV)
{
	// The bytes are dropped; the callers are interested in the checks that run during emission.
	x86_emit_one_hex (ins, opt);
}

// EXPECT_DEATH runs its statement in a child process and matches stderr against a regular
// expression, hence the escaped parentheses.
TEST (X86EmitDeathTest, AnInstructionOverItsBoundStops)
{
	/* EBP is never allocated; as a source of the three-step multiplication it costs one
     * zero displacement byte too many */
	EXPECT_DEATH (emit_alone (x86_ins (OP_INT_MUL_IMM, X86_EAX, X86_EBP, -1, 0, 100)),
	        "wrong maximal instruction length of instruction int_mul_imm \\(expected 9, got 10\\)");
}

TEST (X86EmitDeathTest, AnOpcodeWithoutACaseStops)
{
	EXPECT_DEATH (emit_alone (x86_ins (OP_INT_CONV_TO_I4, X86_EAX, X86_EAX)), "unknown opcode int_conv_to_i4");
	EXPECT_DEATH (emit_alone (x86_ins (OP_LOADI8_MEMBASE, X86_EAX, X86_ECX)), "unknown opcode loadi8_membase");
	EXPECT_DEATH (emit_alone (x86_ins (OP_AOT_CONST, X86_EAX)), "should not be reached");
}

TEST (X86EmitDeathTest, AllocationConstraintsAreAsserted)
{
	// ESI has no low-byte register in 32-bit code, so setcc cannot write it.
	EXPECT_DEATH (emit_alone (x86_ins (OP_CEQ, X86_ESI)), "X86_IS_BYTE_REG \\(ins->dreg\\)");
	EXPECT_DEATH (emit_alone (x86_ins (OP_INT_MIN, X86_EAX, X86_EAX, X86_ECX), 0), "cfg->opt & ORVA_OPT_CMOV");
	EXPECT_DEATH (emit_alone (x86_ins (OP_CMOV_IEQ, X86_EAX, X86_ECX, X86_EDX)), "ins->dreg == ins->sreg1");
	EXPECT_DEATH (emit_alone (x86_ins (OP_INT_SHL, X86_EAX, X86_EAX, X86_EDX)), "ins->sreg2 == X86_ECX");
	EXPECT_DEATH (emit_alone (x86_ins (OP_INT_CONV_TO_I1, X86_EAX, X86_ESI)), "0 \\|\\| X86_IS_BYTE_REG \\(ins->sreg1\\)");
	// 6 is not a power of two, and this opcode has a sequence just for powers of two.
	EXPECT_DEATH (emit_alone (x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, 6)), "power >= 0");
	EXPECT_DEATH (emit_alone (x86_ins (OP_INT_REM_IMM, X86_EDX, X86_EAX, -1, 0, 4)), "ins->dreg == X86_EAX");
	EXPECT_DEATH (emit_alone (x86_ins (OP_ATOMIC_EXCHANGE_I4, X86_ECX, X86_EDX, X86_EBX)), "ins->dreg == X86_EAX");
	EXPECT_DEATH (emit_alone (x86_ins (OP_LOAD_GOTADDR, X86_EAX)), "ins->dreg == ORVA_ARCH_GOT_REG");
	OrvaInst cas = x86_ins (OP_ATOMIC_CAS_I4, X86_EAX, X86_ECX, X86_ECX);
	// The comparand is put in its required register, so that the shared address and value register
	// is the constraint that fails.
	cas.sreg3 = X86_EAX;
	EXPECT_DEATH (emit_alone (cas), "ins->sreg1 != ins->sreg2");
}

TEST (X86EmitDeathTest, PushesAreRefusedWhenArgumentsAreStored)
{
	// The fixture is built inside the statement, so the whole setup lives and dies in the child
	// process.
	EXPECT_DEATH (
	        {
		        X86EmitFixture fx;
		        fx.cfg.arch.no_pushes = 1;
		        OrvaBasicBlock *bb = fx.new_bb ();
		        fx.add (bb, x86_ins (OP_X86_PUSH, -1, X86_EAX));
		        fx.emit (bb);
	        },
	        "!cfg->arch.no_pushes");
}

TEST (X86EmitDeathTest, AheadOfTimeRefusesSequencePointsAndCoverage)
{
	EXPECT_DEATH (
	        {
		        X86EmitFixture fx;
		        fx.cfg.compile_aot = 1;
		        OrvaBasicBlock *bb = fx.new_bb ();
		        fx.add (bb, x86_ins (OP_SEQ_POINT));
		        fx.emit (bb);
	        },
	        "should not be reached");
	EXPECT_DEATH (
	        {
		        guint32 cov [8] = { 1 };
		        X86EmitFixture fx;
		        fx.cfg.compile_aot = 1;
		        fx.cfg.prof_options = ORVA_PROFILE_COVERAGE;
		        fx.cfg.coverage_info = cov;
		        fx.emit (fx.new_bb ());
	        },
	        "!cfg->compile_aot");
}

} // namespace
