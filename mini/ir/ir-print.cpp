/* Debug printers of instructions, patch records and block sets. */
#include <stdio.h>

#include "metadata/loader/image-name.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/jit-core.h"
#include "mini/x86/x86-desc.h"
#include "mini/x86/x86-registers.h"
#include "mini/exec/shared-generics.h"

// Writes one-line text dumps of instructions, patch records and block sets for debugging; the
// instruction and patch printers use printf, the block set printer orvaeg_g_print. An instruction
// enters through orva_print_ins_index, which prints the name and then picks one of two layouts: a
// plain one with raw register numbers, or one driven by the machine description that names hard
// registers. Calls print their target on top of that, and a patched target goes through
// orva_print_ji. The table below is indexed by patch type, so its strings must stay in the order
// of the ORVA_PATCH_INFO_* values.
const char *const patch_info_str [ORVA_PATCH_INFO_NUM] = {
	"BB", "ABS", "LABEL", "METHOD", "METHOD_JUMP", "METHOD_REL", "METHODCONST",
	"INTERNAL_METHOD", "SWITCH", "EXC", "EXC_NAME", "CLASS", "IMAGE", "FIELD", "VTABLE",
	"CLASS_INIT", "SFLDA", "LDSTR", "LDTOKEN", "TYPE_FROM_HANDLE", "R4", "R8", "IP", "IID",
	"ADJUSTED_IID", "BB_OVF", "EXC_OVF", "GOT_OFFSET", "DECLSEC", "RVA",
	"DELEGATE_TRAMPOLINE", "ICALL_ADDR", "JIT_ICALL_ADDR", "INTERRUPTION_REQUEST_FLAG",
	"METHOD_RGCTX", "RGCTX_FETCH", "GENERIC_CLASS_INIT", "MONITOR_ENTER", "MONITOR_EXIT",
	"MSCORLIB_GOT_ADDR", "SEQ_POINT_INFO", "LLVM_IMT_TRAMPOLINE", "GC_CARD_TABLE_ADDR",
	"CASTCLASS_CACHE", "SIGNATURE", "GSHAREDVT_CALL", "GSHAREDVT_METHOD", "JIT_TLS_ID",
	"TLS_OFFSET", "OBJC_SELECTOR_REF", "METHOD_CODE_SLOT", "NONE"
};

// The three integer banks (plain, object reference, managed pointer) share one set of names. Apart
// from SIMD, a bank that is not handled here must be ORVA_REG_DOUBLE, or the assertion stops.
const char *
orva_regname_full (int reg, int bank)
{
	switch (bank) {
	case ORVA_REG_INT:
	case ORVA_REG_INT_REF:
	case ORVA_REG_INT_MP:
		return orva_arch_regname (reg);
	case ORVA_REG_SIMD:
		return orva_arch_xregname (reg);
	default:
		orvaeg_assert (bank == ORVA_REG_DOUBLE);
		return orva_arch_fregname (reg);
	}
}

static int
bank_of_letter (char letter)
{
	// Every letter but 'f' and 'x' falls into the integer bank, including the base-register letter
	// 'b'.
	return letter == 'f' ? ORVA_REG_DOUBLE : letter == 'x' ? ORVA_REG_SIMD :
	                                                         ORVA_REG_INT;
}

/* Negative numbers in the integer bank count as hard registers (they print as unknown). */
static gboolean
is_hard_reg (int reg, int bank)
{
	if (bank == ORVA_REG_INT)
		return reg < ORVA_MAX_IREGS;
	return reg >= 0 && reg < regbank_size [bank];
}

// format_hard must take a string and format_soft an int, since the register's name goes to one and
// its number to the other.
static void
print_reg (const char *format_hard, const char *format_soft, int reg, char letter)
{
	int bank = bank_of_letter (letter);
	if (is_hard_reg (reg, bank))
		printf (format_hard, orva_regname_full (reg, bank));
	else
		printf (format_soft, reg);
}

// The true target is read unconditionally, so the branch must already have its targets; a null
// false target just shortens the output.
static void
print_branch_targets (OrvaInst *ins)
{
	if (ins->inst_false_bb)
		printf (" [B%dB%d]", ins->inst_true_bb->block_num, ins->inst_false_bb->block_num);
	else
		printf (" [B%d]", ins->inst_true_bb->block_num);
}

// Layout for opcodes without a machine description. A register field of -1 means unused, and hard
// registers are not told apart from virtual ones.
static void
print_generic (OrvaInst *ins)
{
	if (ins->dreg != -1) {
		// The destination field of this store holds the base address it reads, so it is shown as a
		// memory operand.
		if (ins->opcode == OP_STOREV_MEMBASE)
			printf (" [R%d + 0x%lx] <-", ins->dreg, (long) ins->inst_offset);
		else
			printf (" R%d <-", ins->dreg);
	}
	if (ins->sreg1 != -1)
		printf (" R%d", ins->sreg1);
	if (ins->sreg2 != -1)
		printf (" R%d", ins->sreg2);
	if (ins->sreg3 != -1)
		printf (" R%d", ins->sreg3);

	switch (ins->opcode) {
	case OP_LDADDR:
	case OP_OUTARG_VTRETADDR:
		printf (" R%d", ((OrvaInst *) ins->inst_p0)->dreg);
		break;
	case OP_PHI:
	case OP_FPHI:
	case OP_VPHI:
	case OP_XPHI: {
		printf (" [%d (", (int) ins->inst_c0);
		// Element 0 of the array is the number of sources and the registers follow it: { 2, 40, 41
		// } prints R40, R41.
		for (int i = 0; i < ins->inst_phi_args [0]; ++i) {
			if (i)
				printf (", ");
			printf ("R%d", ins->inst_phi_args [i + 1]);
		}
		printf (")]");
		break;
	}
	case OP_REGOFFSET:
	case OP_GSHAREDVT_ARG_REGOFFSET:
		printf (" + 0x%lx", (long) ins->inst_offset);
		break;
	default:
		if (ins->opcode >= OP_LONG_BEQ && ins->opcode <= OP_LONG_BLT_UN)
			print_branch_targets (ins);
		break;
	}
	printf ("\n");
}

static void
print_call_detail (OrvaInst *ins)
{
	// The cast holds only for call opcodes, so the caller's switch must list nothing else.
	OrvaCallInst *call = (OrvaCallInst *) ins;
	if ((ins->opcode == OP_VCALL || ins->opcode == OP_VCALL_REG || ins->opcode == OP_VCALL_MEMBASE) &&
	        ins->dreg != -1)
		printf (" R%d <-", ins->dreg);
	if (call->method) {
		/* Debugging output: the name is not freed. */
		printf (" [%s]", orva_method_full_name (call->method, TRUE));
	} else if (call->target_is_patch) {
		// With this flag set, target points to a patch record and not to code, so it has to be
		// tested before target is looked up as an address.
		printf (" ");
		orva_print_ji ((const OrvaJumpInfo *) call->target);
	} else if (call->target) {
		OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (call->target);
		if (info)
			printf (" [%s]", info->name);
	}
	for (OrvaegSList *l = call->out_int_reg_args; l; l = l->next) {
		// Each entry packs the hard register into the top 8 bits and the virtual register into the
		// low 24: 0x0200002A is hard register 2 receiving R42.
		guint32 entry = (guint32) (gsize) l->data;
		printf (" [%s <- R%d]", orva_arch_regname ((int) (entry >> 24)), (int) (entry & 0xffffff));
	}
}

// Here an absent operand is a zero byte in spec, unlike ins_info, which marks it with a space.
static void
print_described (OrvaInst *ins, const char *spec)
{
	char dest = spec [ORVA_INST_DEST];
	if (dest) {
		int bank = bank_of_letter (dest);
		gboolean hard = is_hard_reg (ins->dreg, bank);
		if (dest == 'b') {
			if (ins->inst_offset == 0) {
				if (hard)
					printf (" [%s] <-", orva_regname_full (ins->dreg, bank));
				else
					printf (" [R%d] <-", ins->dreg);
			} else if (hard) {
				printf (" [%s + 0x%lx] <-", orva_regname_full (ins->dreg, bank), (long) ins->inst_offset);
			} else {
				printf (" [R%d + 0x%lx] <-", ins->dreg, (long) ins->inst_offset);
			}
		} else {
			print_reg (" %s <-", " R%d <-", ins->dreg, dest);
		}
	}

	char src1 = spec [ORVA_INST_SRC1];
	if (src1) {
		int bank = bank_of_letter (src1);
		if (src1 == 'b') {
			if (is_hard_reg (ins->sreg1, bank))
				printf (" [%s + 0x%lx]", orva_regname_full (ins->sreg1, bank), (long) ins->inst_offset);
			else
				printf (" [R%d + 0x%lx]", ins->sreg1, (long) ins->inst_offset);
		} else {
			print_reg (" %s", " R%d", ins->sreg1, src1);
		}
	}

	int sregs [ORVA_MAX_SRC_REGS] = { ins->sreg1, ins->sreg2, ins->sreg3 };
	// Source 1 is already printed, so this starts at 2. Column j of the spec describes sregs [j -
	// 1]; the count comes from ins_sreg_counts, not from spec.
	for (int j = 2; j <= ORVA_INST_NUM_SRCS (ins->opcode); ++j)
		print_reg (" %s", " R%d", sregs [j - 1], spec [ORVA_INST_DEST + j]);

	switch (ins->opcode) {
	case OP_COMPARE_IMM:
	case OP_ICOMPARE_IMM:
	case OP_ADD_IMM:
	case OP_SUB_IMM:
	case OP_LONG_ADD_IMM:
	case OP_INT_ADD_IMM:
	case OP_INT_SUB_IMM:
	case OP_INT_AND_IMM:
	case OP_INT_OR_IMM:
	case OP_INT_XOR_IMM:
	case OP_X86_PUSH_IMM:
		printf (" [%d]", (int) ins->inst_imm);
		break;
	case OP_ICONST:
		printf (" [%d]", (int) ins->inst_c0);
		break;
	case OP_I8CONST:
		printf (" [%lld]", (long long) ins->inst_l);
		break;
	case OP_R4CONST:
		// inst_p0 points to the constant; it does not hold its bits.
		printf (" [%f]", (double) *(const float *) ins->inst_p0);
		break;
	case OP_R8CONST:
		printf (" [%f]", *(const double *) ins->inst_p0);
		break;
	case OP_BR:
	case OP_CALL_HANDLER:
		printf (" [B%d]", ins->inst_target_bb->block_num);
		break;
	case OP_SEQ_POINT:
		printf (" il: %x", (unsigned) ins->inst_imm);
		break;
	case OP_X86_FP_ARITH_MEMBASE:
	case OP_X86_FP_ARITH_MEMINDEX: {
		static const char *const forms [8] = { "fadd", "fmul", "?", "?", "fsub", "fsubr", "fdiv", "fdivr" };
		// The mask keeps the index inside the eight names: 4 gives fsub, while 2 and 3 print "?".
		printf (" [0x%lx] %s", (long) ins->inst_offset, forms [ins->inst_c1 & 7]);
		break;
	}
	case OP_LIVERANGE_START:
	case OP_LIVERANGE_END:
	case OP_GC_LIVENESS_DEF:
	case OP_GC_LIVENESS_USE:
		// The register concerned is carried in inst_c1, not in an operand field.
		printf (" R%d", (int) ins->inst_c1);
		break;
	case OP_VOIDCALL:
	case OP_VOIDCALL_MEMBASE:
	case OP_CALL:
	case OP_CALL_REG:
	case OP_CALL_MEMBASE:
	case OP_FCALL:
	case OP_LCALL:
	case OP_VCALL:
	case OP_VCALL_REG:
	case OP_VCALL_MEMBASE:
	case OP_VCALL2:
	case OP_VCALL2_REG:
	case OP_VCALL2_MEMBASE:
	case OP_TAILCALL:
		print_call_detail (ins);
		break;
	default:
		// The range tests rely on each branch family being numbered contiguously, which the
		// assertions in ir-opcodes.h pin down at both ends.
		if ((ins->opcode >= OP_INT_BEQ && ins->opcode <= OP_INT_BLT_UN) ||
		        (ins->opcode >= OP_LONG_BEQ && ins->opcode <= OP_LONG_BLT_UN))
			print_branch_targets (ins);
		break;
	}

	if (spec [ORVA_INST_CLOB])
		printf (" clobbers: %c", spec [ORVA_INST_CLOB]);
	printf ("\n");
}

// An index of -1 leaves out the tab and the number, for printing a lone instruction.
void
orva_print_ins_index (int i, OrvaInst *ins)
{
	const char *name = orva_inst_name (ins->opcode);
	if (i == -1)
		printf (" %s", name);
	else
		printf ("\t%-2d %s", i, name);

	// IL opcodes must take the generic path: the described one indexes ins_sreg_counts by opcode -
	// OP_LOAD, which would be negative for them.
	if (ins->opcode < OP_LOAD || !orva_x86_has_desc (ins->opcode))
		print_generic (ins);
	else
		print_described (ins, ins_get_spec (ins->opcode));
}

void
orva_print_ins (OrvaInst *ins)
{
	orva_print_ins_index (-1, ins);
}

void
orva_print_ji (const OrvaJumpInfo *ji)
{
	switch (ji->type) {
	case ORVA_PATCH_INFO_METHODCONST:
		printf ("[METHODCONST - %s]", orva_method_full_name (ji->data.method, TRUE));
		break;
	case ORVA_PATCH_INFO_RGCTX_FETCH: {
		OrvaJumpInfoRgctxEntry *entry = ji->data.rgctx_entry;
		printf ("[RGCTX_FETCH ");
		// The entry wraps another patch record, so the printer recurses and nests its brackets
		// inside these.
		orva_print_ji (entry->data);
		printf (" - %s]", orva_rgctx_info_type_to_str (entry->info_type));
		break;
	}
	default:
		// The unsigned cast turns a negative type into a huge number, so one comparison guards
		// both ends of the table.
		if ((unsigned) ji->type < ORVA_PATCH_INFO_NUM)
			printf ("[%s]", patch_info_str [ji->type]);
		else
			printf ("[%d]", (int) ji->type);
		break;
	}
}

// Members of the set are indexes into cfg->bblocks, and idom is compared with that index, while
// the number printed is the block's block_num. The block matching idom appears in square brackets.
void
orva_blockset_print (OrvaCompile *cfg, OrvaBitSet *set, const char *name, guint idom)
{
	if (name)
		orvaeg_g_print ("%s:", name);
	for (int i = orva_bitset_find_start (set); i != -1; i = orva_bitset_find_first (set, i)) {
		// The set may have bits beyond the block table; stopping here keeps the index within
		// bblocks.
		if (i >= cfg->num_bblocks)
			break;
		if ((guint) i == idom)
			orvaeg_g_print (" [BB%d]", cfg->bblocks [i]->block_num);
		else
			orvaeg_g_print (" BB%d", cfg->bblocks [i]->block_num);
	}
	orvaeg_g_print ("\n");
}
