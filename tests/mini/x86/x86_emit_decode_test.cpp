/*
 * Every opcode of the integer families with every register its class allows, every base
 * (ESP and EBP included), displacements and immediates on both sides of the 8-bit boundary:
 * each instruction stays within its length bound, objdump decodes the whole stream without
 * "(bad)" on the emitted instruction boundaries, and representative cases read as expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mini/x86_emit_fixture.h"

namespace {

// Says which operand words an opcode needs. data_of turns the kind into value pairs, and Sweep
// uses it again to fill in what a pair cannot hold, such as a branch target or an exception name.
enum Data {
	NONE, /* no data word */
	DISP, /* inst_offset */
	DISP_IMM, /* inst_offset and inst_imm */
	IMM, /* inst_imm */
	SHIFT, /* inst_imm: a 32-bit shift count */
	LSHIFT, /* inst_imm: a 64-bit shift count */
	REM, /* inst_imm: a positive power of two */
	MUL, /* inst_imm: a factor */
	ABS_C1, /* inst_c1: an absolute address */
	ABS_C0_IMM, /* inst_c0: an absolute address, inst_imm */
	TLS, /* inst_c0: an offset from the thread pointer */
	LEA, /* inst_imm and a scale in the backend word */
	LEA_MB, /* inst_imm */
	TARGET, /* a branch target */
	EXC, /* an exception name */
	GOT, /* the patch instruction in inst_p1, inst_offset */
	BARRIER, /* barrier kind in the backend word */
	OBJ, /* inst_offset and a size in inst_imm */
};

// Registers are not listed here: Sweep takes them from the machine description of the opcode. A
// new entry needs just the kind that matches the words its emitter reads.
const struct {
	int op;
	Data data;
} opcodes [] = {
	{ OP_COMPARE, NONE },
	{ OP_ICOMPARE, NONE },
	{ OP_COMPARE_IMM, IMM },
	{ OP_ICOMPARE_IMM, IMM },
	{ OP_X86_TEST_NULL, NONE },
	{ OP_X86_COMPARE_MEMBASE_REG, DISP },
	{ OP_X86_COMPARE_MEMBASE_IMM, DISP_IMM },
	{ OP_X86_COMPARE_MEM_IMM, ABS_C0_IMM },
	{ OP_X86_COMPARE_MEMBASE8_IMM, DISP_IMM },
	{ OP_X86_COMPARE_REG_MEMBASE, DISP },
	{ OP_BR, TARGET },
	{ OP_INT_BEQ, TARGET },
	{ OP_INT_BGE, TARGET },
	{ OP_INT_BGT, TARGET },
	{ OP_INT_BLE, TARGET },
	{ OP_INT_BLT, TARGET },
	{ OP_INT_BNE_UN, TARGET },
	{ OP_INT_BGE_UN, TARGET },
	{ OP_INT_BGT_UN, TARGET },
	{ OP_INT_BLE_UN, TARGET },
	{ OP_INT_BLT_UN, TARGET },
	{ OP_BR_REG, NONE },
	{ OP_JUMP_TABLE, NONE },
	{ OP_COND_EXC_EQ, EXC },
	{ OP_COND_EXC_NE_UN, EXC },
	{ OP_COND_EXC_LT, EXC },
	{ OP_COND_EXC_GT, EXC },
	{ OP_COND_EXC_LE_UN, EXC },
	{ OP_COND_EXC_LT_UN, EXC },
	{ OP_COND_EXC_GT_UN, EXC },
	{ OP_COND_EXC_OV, EXC },
	{ OP_COND_EXC_NO, EXC },
	{ OP_COND_EXC_C, EXC },
	{ OP_COND_EXC_NC, EXC },
	{ OP_COND_EXC_IEQ, EXC },
	{ OP_COND_EXC_INE_UN, EXC },
	{ OP_COND_EXC_ILT, EXC },
	{ OP_COND_EXC_IGT, EXC },
	{ OP_COND_EXC_ILE_UN, EXC },
	{ OP_COND_EXC_ILT_UN, EXC },
	{ OP_COND_EXC_IGT_UN, EXC },
	{ OP_COND_EXC_IOV, EXC },
	{ OP_COND_EXC_INO, EXC },
	{ OP_COND_EXC_IC, EXC },
	{ OP_COND_EXC_INC, EXC },
	{ OP_CEQ, NONE },
	{ OP_CGT, NONE },
	{ OP_CGT_UN, NONE },
	{ OP_CLT, NONE },
	{ OP_CLT_UN, NONE },
	{ OP_INT_CEQ, NONE },
	{ OP_INT_CGT, NONE },
	{ OP_INT_CGT_UN, NONE },
	{ OP_INT_CLT, NONE },
	{ OP_INT_CLT_UN, NONE },
	{ OP_INT_CNEQ, NONE },
	{ OP_INT_CGE, NONE },
	{ OP_INT_CLE, NONE },
	{ OP_INT_CGE_UN, NONE },
	{ OP_INT_CLE_UN, NONE },
	{ OP_X86_SETEQ_MEMBASE, DISP },
	{ OP_X86_SETNE_MEMBASE, DISP },
	{ OP_CMOV_IEQ, NONE },
	{ OP_CMOV_IGE, NONE },
	{ OP_CMOV_IGT, NONE },
	{ OP_CMOV_ILE, NONE },
	{ OP_CMOV_ILT, NONE },
	{ OP_CMOV_INE_UN, NONE },
	{ OP_CMOV_IGE_UN, NONE },
	{ OP_CMOV_IGT_UN, NONE },
	{ OP_CMOV_ILE_UN, NONE },
	{ OP_CMOV_ILT_UN, NONE },
	{ OP_INT_MIN, NONE },
	{ OP_INT_MAX, NONE },
	{ OP_INT_MIN_UN, NONE },
	{ OP_INT_MAX_UN, NONE },

	{ OP_INT_ADD, NONE },
	{ OP_INT_SUB, NONE },
	{ OP_INT_AND, NONE },
	{ OP_INT_OR, NONE },
	{ OP_INT_XOR, NONE },
	{ OP_INT_ADC, NONE },
	{ OP_INT_SBB, NONE },
	{ OP_INT_ADDCC, NONE },
	{ OP_INT_SUBCC, NONE },
	{ OP_ADC, NONE },
	{ OP_SBB, NONE },
	{ OP_ADDCC, NONE },
	{ OP_SUBCC, NONE },
	{ OP_ADD_IMM, IMM },
	{ OP_SUB_IMM, IMM },
	{ OP_AND_IMM, IMM },
	{ OP_OR_IMM, IMM },
	{ OP_XOR_IMM, IMM },
	{ OP_INT_ADD_IMM, IMM },
	{ OP_INT_SUB_IMM, IMM },
	{ OP_INT_AND_IMM, IMM },
	{ OP_INT_OR_IMM, IMM },
	{ OP_INT_XOR_IMM, IMM },
	{ OP_ADC_IMM, IMM },
	{ OP_SBB_IMM, IMM },
	{ OP_ADDCC_IMM, IMM },
	{ OP_SUBCC_IMM, IMM },
	{ OP_INT_NEG, NONE },
	{ OP_INT_NOT, NONE },
	{ OP_X86_INC_REG, NONE },
	{ OP_X86_DEC_REG, NONE },
	{ OP_X86_INC_MEMBASE, DISP },
	{ OP_X86_DEC_MEMBASE, DISP },
	{ OP_INT_SHL, NONE },
	{ OP_INT_SHR, NONE },
	{ OP_INT_SHR_UN, NONE },
	{ OP_SHL_IMM, SHIFT },
	{ OP_SHR_IMM, SHIFT },
	{ OP_SHR_UN_IMM, SHIFT },
	{ OP_INT_SHL_IMM, SHIFT },
	{ OP_INT_SHR_IMM, SHIFT },
	{ OP_INT_SHR_UN_IMM, SHIFT },
	{ OP_INT_CONV_TO_I1, NONE },
	{ OP_INT_CONV_TO_U1, NONE },
	{ OP_SEXT_I1, NONE },
	{ OP_INT_CONV_TO_I2, NONE },
	{ OP_INT_CONV_TO_U2, NONE },
	{ OP_SEXT_I2, NONE },
	{ OP_INT_MUL, NONE },
	{ OP_MUL_IMM, MUL },
	{ OP_INT_MUL_IMM, MUL },
	{ OP_BIGMUL, NONE },
	{ OP_BIGMUL_UN, NONE },
	{ OP_X86_MUL_HIGH, NONE },
	{ OP_X86_MUL_HIGH_UN, NONE },
	{ OP_X86_REM_UN_WIDE, IMM },
	{ OP_INT_MUL_OVF, NONE },
	{ OP_INT_MUL_OVF_UN, NONE },
	{ OP_INT_DIV, NONE },
	{ OP_INT_DIV_UN, NONE },
	{ OP_INT_REM, NONE },
	{ OP_INT_REM_UN, NONE },
	{ OP_INT_REM_IMM, REM },
	{ OP_LONG_SHL, NONE },
	{ OP_LONG_SHR, NONE },
	{ OP_LONG_SHR_UN, NONE },
	{ OP_LONG_SHL_IMM, LSHIFT },
	{ OP_LONG_SHR_IMM, LSHIFT },
	{ OP_LONG_SHR_UN_IMM, LSHIFT },
	{ OP_LONG_CONV_TO_OVF_I4_2, NONE },

	{ OP_ICONST, IMM },
	{ OP_MOVE, NONE },
	{ OP_X86_XCHG, NONE },
	{ OP_GET_SP, NONE },
	{ OP_SET_SP, NONE },
	{ OP_LOAD_MEMBASE, DISP },
	{ OP_LOADI4_MEMBASE, DISP },
	{ OP_LOADU4_MEMBASE, DISP },
	{ OP_LOADI1_MEMBASE, DISP },
	{ OP_LOADU1_MEMBASE, DISP },
	{ OP_LOADI2_MEMBASE, DISP },
	{ OP_LOADU2_MEMBASE, DISP },
	{ OP_STORE_MEMBASE_REG, DISP },
	{ OP_STOREI4_MEMBASE_REG, DISP },
	{ OP_STOREI1_MEMBASE_REG, DISP },
	{ OP_STOREI2_MEMBASE_REG, DISP },
	{ OP_STORE_MEMBASE_IMM, DISP_IMM },
	{ OP_STOREI4_MEMBASE_IMM, DISP_IMM },
	{ OP_STOREI1_MEMBASE_IMM, DISP_IMM },
	{ OP_STOREI2_MEMBASE_IMM, DISP_IMM },
	{ OP_LOAD_MEM, ABS_C1 },
	{ OP_LOADI4_MEM, ABS_C1 },
	{ OP_LOADU4_MEM, ABS_C1 },
	{ OP_LOADU1_MEM, ABS_C1 },
	{ OP_LOADU2_MEM, ABS_C1 },
	{ OP_STORE_MEM_IMM, ABS_C0_IMM },
	{ OP_X86_ADD_MEMBASE_IMM, DISP_IMM },
	{ OP_X86_SUB_MEMBASE_IMM, DISP_IMM },
	{ OP_X86_AND_MEMBASE_IMM, DISP_IMM },
	{ OP_X86_OR_MEMBASE_IMM, DISP_IMM },
	{ OP_X86_XOR_MEMBASE_IMM, DISP_IMM },
	{ OP_X86_ADD_MEMBASE_REG, DISP },
	{ OP_X86_SUB_MEMBASE_REG, DISP },
	{ OP_X86_AND_MEMBASE_REG, DISP },
	{ OP_X86_OR_MEMBASE_REG, DISP },
	{ OP_X86_XOR_MEMBASE_REG, DISP },
	{ OP_X86_ADD_REG_MEMBASE, DISP },
	{ OP_X86_SUB_REG_MEMBASE, DISP },
	{ OP_X86_MUL_REG_MEMBASE, DISP },
	{ OP_X86_AND_REG_MEMBASE, DISP },
	{ OP_X86_OR_REG_MEMBASE, DISP },
	{ OP_X86_XOR_REG_MEMBASE, DISP },
	{ OP_X86_LEA, LEA },
	{ OP_X86_LEA_MEMBASE, LEA_MB },
	{ OP_X86_PUSH, NONE },
	{ OP_X86_PUSH_IMM, IMM },
	{ OP_X86_PUSH_MEMBASE, DISP },
	{ OP_X86_PUSH_OBJ, OBJ },
	{ OP_X86_PUSH_GOT_ENTRY, GOT },
	{ OP_LOAD_GOTADDR, NONE },
	{ OP_GOT_ENTRY, GOT },
	{ OP_TLS_GET, TLS },
	{ OP_TLS_GET_REG, NONE },
	{ OP_TLS_SET, TLS },
	{ OP_TLS_SET_REG, NONE },
	{ OP_ATOMIC_ADD_I4, DISP },
	{ OP_ATOMIC_EXCHANGE_I4, DISP },
	{ OP_ATOMIC_CAS_I4, DISP },
	{ OP_MEMORY_BARRIER, BARRIER },

	{ OP_NOP, NONE },
	{ OP_HARD_NOP, NONE },
	{ OP_RELAXED_NOP, NONE },
	{ OP_BREAK, NONE },
	{ OP_LABEL, NONE },
	{ OP_SEQ_POINT, NONE },
	{ OP_DUMMY_USE, NONE },
	{ OP_NOT_NULL, NONE },
	{ OP_DUMMY_ICONST, NONE },
};

// Maps a register class letter of the description to the registers to try. The result has at least
// one element, so the nested loops in Sweep still run when an operand is absent.
std::vector<int>
regs_of (char letter)
{
	switch (letter) {
	case 'i':
		// ESP and EBP are left to class 'b', where they matter as bases: ESP needs a SIB byte, and
		// EBP cannot be encoded without a displacement.
		return { X86_EAX, X86_ECX, X86_EDX, X86_EBX, X86_ESI, X86_EDI };
	case 'b':
		return { X86_EAX, X86_ECX, X86_EDX, X86_EBX, X86_ESP, X86_EBP, X86_ESI, X86_EDI };
	case 'y':
		// In 32-bit code just these four have a low byte register; the byte encodings 4 to 7 mean
		// AH, CH, DH and BH instead of parts of ESP, EBP, ESI and EDI.
		return { X86_EAX, X86_ECX, X86_EDX, X86_EBX };
	case 'a':
	case 'l':
		return { X86_EAX };
	case 'd':
		return { X86_EDX };
	case 's':
		return { X86_ECX };
	case 'L':
		// These are the low halves of 64-bit pairs. Sweep puts the high half in backend.reg3: EDI
		// for ESI, EDX for EAX and EBX.
		return { X86_EAX, X86_EBX, X86_ESI };
	default:
		// Stands for "no register" and also covers a zero letter.
		return { -1 };
	}
}

// Returns the pairs to try for a kind: first becomes the c0 argument of x86_ins, second the c1
// argument.
std::vector<std::pair<gint32, gint32>>
data_of (Data d)
{
	// 127 and -128 are the last values that fit a signed byte, 128 and -129 the first that need
	// the 32-bit form. 0 matters by itself, since a zero displacement can be dropped for most
	// bases.
	const gint32 disps [] = { 0, 127, -128, 128, -129, 0x12345678 };
	const gint32 imms [] = { 0, 1, -1, 127, -128, 128, -129, 0x12345678 };
	std::vector<std::pair<gint32, gint32>> v;
	switch (d) {
	case DISP:
	case GOT:
		for (gint32 x : disps)
			v.push_back ({ x, 0 });
		break;
	case DISP_IMM:
		// Crosses six displacements with a short and a long immediate, giving 12 pairs, so both
		// fields reach their long form in the same instruction.
		for (gint32 x : disps)
			for (gint32 i : { -128, 128 })
				v.push_back ({ x, i });
		break;
	case IMM:
		for (gint32 i : imms)
			v.push_back ({ 0, i });
		break;
	case SHIFT:
		for (gint32 i : { 0, 1, 2, 31 })
			v.push_back ({ 0, i });
		break;
	case LSHIFT:
		// 31, 32 and 33 surround the point where a shift moves whole bits from one half of the
		// pair into the other; 63 is the largest useful count.
		for (gint32 i : { 0, 1, 31, 32, 33, 63 })
			v.push_back ({ 0, i });
		break;
	case REM:
		for (gint32 i : { 1, 2, 8, 1 << 30 })
			v.push_back ({ 0, i });
		break;
	case MUL:
		// Mixes factors that can be built from LEA and shifts, such as 25 = 5 * 5 and 100 = 5 * 4
		// * 5, with others, and has 127 and 128 for the two immediate sizes.
		for (gint32 i : { 2, 3, 5, 6, 9, 10, 12, 25, 100, 7, -1, 127, 128, 1000 })
			v.push_back ({ 0, i });
		break;
	case ABS_C1:
		v.push_back ({ 0, 0x12345678 });
		break;
	case ABS_C0_IMM:
		v.push_back ({ 0x12345678, -128 });
		v.push_back ({ 0x12345678, 128 });
		break;
	case TLS:
		v.push_back ({ -16, 0 });
		v.push_back ({ -0x1234, 0 });
		break;
	case LEA:
	case LEA_MB:
		// The displacement of these opcodes travels in inst_imm, so it goes into second, unlike
		// for DISP.
		for (gint32 x : disps)
			v.push_back ({ 0, x });
		break;
	case BARRIER:
		// The kind rides in second just to reach Sweep, which copies it to the backend word.
		for (gint32 k : { 0, 1, 2, 3, 4 })
			v.push_back ({ 0, k });
		break;
	case OBJ:
		for (gint32 x : { 0, 8, 200 })
			for (gint32 size : { 4, 12, 13, 256 })
				v.push_back ({ x, size });
		break;
	default:
		v.push_back ({ 0, 0 });
		break;
	}
	return v;
}

// Filters out operand combinations that the description letters permit but that the sweep must not
// emit.
bool
allowed (const OrvaInst &ins)
{
	switch (ins.opcode) {
	case OP_ATOMIC_CAS_I4:
		// CMPXCHG compares memory with EAX, so the address cannot live there as well. The base
		// must also differ from the register with the new value; that value itself may be in EAX.
		return ins.sreg1 != X86_EAX && ins.sreg1 != ins.sreg2;
	case OP_LOAD_GOTADDR:
		return ins.dreg == X86_EBX;
	case OP_ATOMIC_ADD_I4:
	case OP_ATOMIC_EXCHANGE_I4:
	case OP_X86_PUSH_OBJ:
		/* Their base is always an allocated register (the address of the operand), never ESP,
         * which the lowering only puts under loads and stores of the frame: a substituted
         * work register of atomic_add with [esp + disp32] would need 17 bytes, and push_obj
         * moves ESP before it reads its source. */
		return ins.sreg1 != X86_ESP;
	default:
		return true;
	}
}

/* Every case, each in a block of its own. */
struct Sweep {
	X86EmitFixture fx{ ORVA_OPT_CMOV | ORVA_OPT_BRANCH, 1 << 16 };
	OrvaBasicBlock *target;
	// blocks and names run in parallel: names [i] describes the one instruction in blocks [i] and
	// labels its failures.
	std::vector<OrvaBasicBlock *> blocks;
	std::vector<std::string> names;

	Sweep ()
	{
		// Static because the global still points here after the constructor returns, and the code
		// is emitted later.
		static guint8 page [8];
		ss_trigger_page = page;
		// This block and the one holding got_patch are operands for other instructions. They are
		// not put in blocks, so the test does not emit them.
		target = fx.new_bb ();
		OrvaInst *got_patch = fx.add (fx.new_bb (), x86_ins (OP_NOP, -1, -1, -1, 0, ORVA_PATCH_INFO_ABS));
		for (auto &oc : opcodes) {
			const char *spec = ins_get_spec (oc.op);
			// A clobber of '1' means the result overwrites the first source, so s1 is pinned to d.
			// OP_INT_ADD, "iii- 1", therefore gives 6 * 6 = 36 cases instead of 216.
			bool two_address = spec [ORVA_INST_CLOB] == '1';
			for (int d : regs_of (spec [ORVA_INST_DEST]))
				for (int s1 : two_address ? std::vector<int>{ d } : regs_of (spec [ORVA_INST_SRC1]))
					for (int s2 : regs_of (spec [ORVA_INST_SRC2]))
						for (auto &dw : data_of (oc.data)) {
							OrvaInst ins = x86_ins (oc.op, d, s1, s2, dw.first, dw.second);
							if (spec [ORVA_INST_SRC3] == 'a')
								ins.sreg3 = X86_EAX;
							if (spec [ORVA_INST_DEST] == 'L')
								ins.backend.reg3 = d == X86_ESI ? X86_EDI : X86_EDX;
							// The low two bits of the displacement pick the scale: 127 and -129
							// give 3 (index * 8), the other values give 0 (index * 1).
							if (oc.data == LEA)
								ins.backend.shift_amount = (dw.second & 3);
							if (oc.data == BARRIER)
								ins.backend.memory_barrier_kind = dw.second;
							if (!allowed (ins))
								continue;
							// A block of its own gives the case a native_offset, which the test
							// uses as its start.
							OrvaBasicBlock *bb = fx.new_bb ();
							OrvaInst *added = fx.add (bb, ins);
							if (oc.data == TARGET) {
								// An unconditional branch has a single target field, while
								// conditional ones read an array of two. Its second slot stays
								// null from the zeroed allocation.
								if (oc.op == OP_BR) {
									added->inst_target_bb = target;
								} else {
									added->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (
									        fx.cfg.mempool, 2 * sizeof (OrvaBasicBlock *));
									added->inst_many_bb [0] = target;
								}
							} else if (oc.data == EXC) {
								added->inst_p1 = (gpointer) "OverflowException";
							} else if (oc.data == GOT) {
								added->inst_p1 = got_patch;
							}
							if (oc.op == OP_SEQ_POINT)
								added->flags = INST_FLAG_SINGLE_STEP;
							// Patched after the add, on the instruction in the block. The name
							// below reads added->sreg1, so this case is shown as s1=-1.
							if (oc.op == OP_X86_LEA && s1 == X86_EAX)
								added->sreg1 = -1; /* also the form without a base */
							blocks.push_back (bb);
							char buf [160];
							snprintf (buf, sizeof buf, "%s d=%d s1=%d s2=%d c0=%d c1=%d", orva_inst_name (oc.op), d,
							        added->sreg1, s2, dw.first, dw.second);
							names.push_back (buf);
						}
		}
	}
};

TEST (X86EmitSweep, EveryCaseFitsItsBoundAndDecodes)
{
	Sweep sw;
	std::vector<uint32_t> starts;
	for (size_t i = 0; i < sw.blocks.size (); i++) {
		OrvaBasicBlock *bb = sw.blocks [i];
		// Blocks are emitted back to back into one buffer, so the current code length is where
		// this one begins.
		bb->max_offset = (gint32) sw.fx.cfg.code_len;
		/* the driver itself stops on an instruction longer than its bound */
		sw.fx.emit (bb);
		// The block holds one instruction, so the growth of the buffer since its start is the
		// length of that instruction.
		uint32_t len = sw.fx.cfg.code_len - (uint32_t) bb->native_offset;
		EXPECT_LE (len, (uint32_t) orva_x86_max_len (bb->code->opcode)) << sw.names [i];
		starts.push_back ((uint32_t) bb->native_offset);
	}
	uint32_t total = sw.fx.cfg.code_len;
	// The buffer is decoded in one linear pass. A wrong length in one case would shift the
	// decoding of those after it, which the boundary checks below detect.
	std::vector<X86DecodedInsn> insns = x86_test_objdump (sw.fx.cfg.native_code, total);
	ASSERT_FALSE (insns.empty ());

	/* every emitted instruction starts where one decoded instruction starts, and no decoded
     * instruction runs past the end of its case */
	size_t k = 0;
	for (size_t i = 0; i < starts.size (); i++) {
		uint32_t end = i + 1 < starts.size () ? starts [i + 1] : total;
		// An opcode that emits nothing, such as OP_NOP with its bound of 0, shares its start with
		// the next case and has no decoded instruction to match.
		if (starts [i] == end)
			continue;
		// If an earlier instruction runs across this start, the loop steps past the start, and the
		// assert on equal offsets then fails.
		while (k < insns.size () && insns [k].offset < starts [i])
			k++;
		ASSERT_LT (k, insns.size ()) << sw.names [i];
		ASSERT_EQ (starts [i], insns [k].offset) << sw.names [i];
		// One opcode may expand to several machine instructions. All that begin inside the case
		// are checked, and k is left at the first one of the next case.
		for (; k < insns.size () && insns [k].offset < end; k++) {
			EXPECT_EQ (std::string::npos, insns [k].text.find ("(bad)")) << sw.names [i];
			ASSERT_LE (insns [k].offset + insns [k].length, end) << sw.names [i] << ": " << insns [k].text;
		}
	}
	// Guards against a sweep that shrinks unnoticed: with few or no cases the loops above would
	// pass without checking much.
	EXPECT_GT (sw.blocks.size (), 3000u);
}

TEST (X86EmitSweep, RepresentativeOperands)
{
	OrvaInst lea = x86_ins (OP_X86_LEA, X86_EAX, X86_EBP, X86_ESI, 0, -129);
	// The field is a power of two: 3 reads back as esi*8, and the displacement -129 as -0x81.
	lea.backend.shift_amount = 3;
	OrvaInst lea_nobase = x86_ins (OP_X86_LEA, X86_EDX, -1, X86_ECX, 0, 16);
	lea_nobase.backend.shift_amount = 2;
	OrvaInst shl = x86_ins (OP_LONG_SHL, X86_EAX, X86_EAX, X86_ECX);
	// reg3 is the high half of the pair. The hardware masks CL to five bits, so the expected code
	// tests bit 0x20 and, for counts of 32 and up, moves the low half up and clears it. The jump
	// target 0x11 is the end of the sequence: 3 + 2 + 6 + 2 + 2 + 2 = 17 bytes.
	shl.backend.reg3 = X86_EDX;
	OrvaInst shr = x86_ins (OP_LONG_SHR_IMM, X86_EBX, X86_EBX, -1, 0, 40);
	// For a count of 40 the low half takes the high half shifted by 40 - 32 = 8, and the high half
	// is filled with its sign by a shift of 31.
	shr.backend.reg3 = X86_ESI;
	// The text is the whole decoded sequence, joined by " ; ". Some cases come in pairs to show a
	// choice: OP_X86_REM_UN_WIDE divides EDX:EAX by its immediate, so it moves the high word from
	// ECX first but needs no move when that word is already in EDX. The divisor is pushed because
	// DIV has no immediate form, and the final add takes it off the stack.
	const struct {
		OrvaInst ins;
		const char *text;
	} cases [] = {
		{ x86_ins (OP_LOAD_MEMBASE, X86_EAX, X86_ESP, -1, 0), "mov eax,DWORD PTR [esp]" },
		{ x86_ins (OP_LOAD_MEMBASE, X86_EDI, X86_EBP, -1, 0), "mov edi,DWORD PTR [ebp+0x0]" },
		{ x86_ins (OP_LOADU1_MEMBASE, X86_ECX, X86_ESP, -1, 128), "movzx ecx,BYTE PTR [esp+0x80]" },
		{ x86_ins (OP_LOADI2_MEMBASE, X86_EDX, X86_ESI, -1, -129), "movsx edx,WORD PTR [esi-0x81]" },
		{ x86_ins (OP_STOREI1_MEMBASE_REG, X86_EBP, X86_EBX, -1, -1), "mov BYTE PTR [ebp-0x1],bl" },
		{ x86_ins (OP_STOREI2_MEMBASE_IMM, X86_ESP, -1, -1, 4, 0x1234), "mov WORD PTR [esp+0x4],0x1234" },
		{ x86_ins (OP_X86_ADD_MEMBASE_IMM, -1, X86_EBP, -1, -8, 200), "add DWORD PTR [ebp-0x8],0xc8" },
		{ x86_ins (OP_X86_XOR_REG_MEMBASE, X86_EAX, X86_EAX, X86_ESP, 0x12345678), "xor eax,DWORD PTR [esp+0x12345678]" },
		{ x86_ins (OP_X86_COMPARE_MEMBASE8_IMM, -1, X86_ECX, -1, 3, 9), "cmp BYTE PTR [ecx+0x3],0x9" },
		{ x86_ins (OP_X86_COMPARE_MEM_IMM, -1, -1, -1, 0x1000, -1), "cmp DWORD PTR ds:0x1000,0xffffffff" },
		{ x86_ins (OP_X86_PUSH_MEMBASE, -1, X86_EBP, -1, 12), "push DWORD PTR [ebp+0xc]" },
		{ x86_ins (OP_X86_INC_MEMBASE, -1, X86_ESP, -1, 0), "inc DWORD PTR [esp]" },
		{ lea, "lea eax,[ebp+esi*8-0x81]" },
		{ lea_nobase, "lea edx,[ecx*4+0x10]" },
		{ x86_ins (OP_X86_LEA_MEMBASE, X86_ECX, X86_ESP, -1, 0, 8), "lea ecx,[esp+0x8]" },
		{ x86_ins (OP_INT_MUL_IMM, X86_ECX, X86_EDX, -1, 0, 25), "lea ecx,[edx+edx*4] ; lea ecx,[ecx+ecx*4]" },
		{ x86_ins (OP_INT_MUL_IMM, X86_ECX, X86_EDX, -1, 0, 100),
		        "lea ecx,[edx+edx*4] ; shl ecx,0x2 ; lea ecx,[ecx+ecx*4]" },
		{ shl, "shld edx,eax,cl ; shl eax,cl ; test ecx,0x20 ; je 0x11 ; mov edx,eax ; xor eax,eax" },
		{ shr, "mov ebx,esi ; sar esi,0x1f ; sar ebx,0x8" },
		{ x86_ins (OP_TLS_GET, X86_ESI, -1, -1, -0x1234), "mov esi,DWORD PTR gs:0xffffedcc" },
		{ x86_ins (OP_INT_CGT_UN, X86_EBX), "seta bl ; movzx ebx,bl" },
		{ x86_ins (OP_CMOV_ILE_UN, X86_ESI, X86_ESI, X86_EDI), "cmovbe esi,edi" },
		{ x86_ins (OP_X86_SETNE_MEMBASE, -1, X86_EBP, -1, -4), "setne BYTE PTR [ebp-0x4]" },
		{ x86_ins (OP_BIGMUL_UN, X86_EAX, X86_EAX, X86_EDI), "mul edi" },
		{ x86_ins (OP_X86_MUL_HIGH_UN, X86_EDX, X86_EAX, X86_ECX), "mul ecx" },
		{ x86_ins (OP_X86_MUL_HIGH, X86_EDX, X86_EAX, X86_EDX), "imul edx" },
		{ x86_ins (OP_X86_REM_UN_WIDE, X86_EDX, X86_EAX, X86_ECX, 0, 1000000007),
		        "mov edx,ecx ; push 0x3b9aca07 ; div DWORD PTR [esp] ; add esp,0x4" },
		{ x86_ins (OP_X86_REM_UN_WIDE, X86_EDX, X86_EAX, X86_EDX, 0, -1),
		        "push 0xffffffff ; div DWORD PTR [esp] ; add esp,0x4" },
		{ x86_ins (OP_SET_SP, -1, X86_EBX), "mov esp,ebx" },
	};
	/* one block per case, decoded together */
	X86EmitFixture fx;
	std::vector<uint32_t> starts;
	for (auto &tc : cases) {
		OrvaBasicBlock *bb = fx.new_bb ();
		fx.add (bb, tc.ins);
		fx.emit (bb);
		starts.push_back ((uint32_t) bb->native_offset);
	}
	std::vector<X86DecodedInsn> insns = x86_test_objdump (fx.cfg.native_code, fx.cfg.code_len);
	// k runs on across the cases, so this relies on blocks and decoded instructions both being in
	// ascending offset order.
	size_t k = 0;
	for (size_t i = 0; i < starts.size (); i++) {
		uint32_t end = i + 1 < starts.size () ? starts [i + 1] : fx.cfg.code_len;
		std::string text;
		for (; k < insns.size () && insns [k].offset < end; k++) {
			std::string t = insns [k].text;
			/* branch targets are printed as buffer offsets: make them relative to the case */
			size_t hex = t.find (" 0x");
			// Restricted to jumps, so immediates in other instructions keep their value. For a
			// case that starts at 0x40, a printed target of 0x51 becomes 0x11, which keeps the
			// expected text independent of the cases placed before it.
			if (t [0] == 'j' && hex != std::string::npos) {
				char buf [32];
				// hex + 3 skips the space and "0x", leaving the bare digits for the base 16
				// conversion.
				snprintf (buf, sizeof buf, " 0x%lx", strtoul (t.c_str () + hex + 3, nullptr, 16) - starts [i]);
				t = t.substr (0, hex) + buf;
			}
			text += (text.empty () ? "" : " ; ") + t;
		}
		EXPECT_EQ (cases [i].text, text) << orva_inst_name (cases [i].ins.opcode);
	}
}

} // namespace
