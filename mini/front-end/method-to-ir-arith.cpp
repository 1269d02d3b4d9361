/*
 * method-to-ir-arith.cpp: typing and translation of the IL arithmetic, logical, shift,
 * conversion and compare-and-set opcodes. Each operation is typed by the evaluation-stack types
 * of its operands, mapped to the typed IR opcode by a per-type distance (the IR families are
 * numbered in IL order), folded with a constant second operand where an immediate form exists,
 * appended, and handed to the decomposition at once.
 */
#include <initializer_list>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/x86/x86-lowering.h"

/* Rows: first operand, columns: second operand; INV, I4, I8, PTR, R8, MP, OBJ, VTYPE. */
enum {
	// The values double as table indices, so the stack types must keep the numbering of the rows
	// and columns. OBJ and VTYPE need no short name because none of the result tables yields them.
	XX = STACK_INV,
	I4 = STACK_I4,
	I8 = STACK_I8,
	PT = STACK_PTR,
	R8 = STACK_R8,
	MP = STACK_MP
};

// I4 mixed with PTR widens to PTR, and either of them with MP stays a managed pointer. Two managed
// pointers give PTR, the type of their difference. I8 and R8 pair only with themselves, so an I4
// added to an I8 is refused rather than widened.
static const guint8 bin_num_table [STACK_MAX][STACK_MAX] = {
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, I4, XX, PT, XX, MP, XX, XX },
	{ XX, XX, I8, XX, XX, XX, XX, XX },
	{ XX, PT, XX, PT, XX, MP, XX, XX },
	{ XX, XX, XX, XX, R8, XX, XX, XX },
	{ XX, MP, XX, MP, XX, PT, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
};

static const guint8 neg_table [STACK_MAX] = { XX, I4, I8, PT, R8, XX, XX, XX };

// Stricter than the numeric table: doubles and managed pointers have no bitwise or
// unsigned-division form.
static const guint8 bin_int_table [STACK_MAX][STACK_MAX] = {
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, I4, XX, PT, XX, XX, XX, XX },
	{ XX, XX, I8, XX, XX, XX, XX, XX },
	{ XX, PT, XX, PT, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
};

// The result takes the type of the shifted value, not of the count. The count must be I4 or PTR,
// so shifting an I8 by an I4 gives I8, while an I8 count is refused.
static const guint8 shift_table [STACK_MAX][STACK_MAX] = {
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, I4, XX, I4, XX, XX, XX, XX },
	{ XX, I8, XX, I8, XX, XX, XX, XX },
	{ XX, PT, XX, PT, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
	{ XX, XX, XX, XX, XX, XX, XX, XX },
};

/* 0: not comparable; odd cells also allow the ordered compare-and-set opcodes. */
static const guint8 bin_comp_table [STACK_MAX][STACK_MAX] = {
	{ 0, 0, 0, 0, 0, 0, 0, 0 },
	{ 0, 1, 0, 1, 0, 0, 0, 0 },
	{ 0, 0, 1, 0, 0, 0, 0, 0 },
	{ 0, 1, 0, 1, 0, 2, 4, 0 },
	{ 0, 0, 0, 0, 1, 0, 0, 0 },
	{ 0, 0, 0, 2, 0, 1, 0, 0 },
	{ 0, 0, 0, 4, 0, 0, 3, 0 },
	{ 0, 0, 0, 0, 0, 0, 0, 0 },
};

/* Distances from the IL opcode (or the untyped IR compare-and-set opcode) to the typed one. */
static const gint16 binops_op_map [STACK_MAX] = { 0, 485, 399, 485, 588, 485, 0, 0 };
// In all these maps PTR shares the I4 distance, so native integers use the 32-bit opcodes. A 0
// leaves the opcode at its IL number, which type_from_op turns into STACK_INV at its end.
static const gint16 unops_op_map [STACK_MAX] = { 0, 485, 399, 485, 582, 485, 0, 0 };
static const gint16 ovf3ops_op_map [STACK_MAX] = { 0, 440, 352, 440, 535, 440, 0, 0 };
static const gint16 ovf2ops_op_map [STACK_MAX] = { 0, 479, 391, 479, 574, 479, 0, 0 };
// Serves two groups that lie at the same distance: the checked binary operations and the
// conv.u1/u2/i, conv.ovf.i/u conversions. The OBJ entry exists for the conversions; bin_num_table
// already refuses objects as operands of the binary ones.
static const gint16 ovfops_op_map [STACK_MAX] = { 0, 389, 301, 389, 484, 389, 389, 0 };
static const gint16 beqops_op_map [STACK_MAX] = { 0, 597, 500, 597, 607, 597, 597, 0 };
static const gint16 ceqops_op_map [STACK_MAX] = { 0, 192, 85, 192, 268, 192, 192, 0 };

// The distance from add to shr.un is compared, so an opcode inserted between them in only one of
// the two families stops the build.
static_assert (OP_INT_SHR_UN_IMM - OP_INT_ADD_IMM == OP_INT_SHR_UN - OP_INT_ADD, "int immediate family in register order");

// The mask keeps the index within the eight rows of the tables. A missing operand reads as
// STACK_INV, whose row and column refuse everything.
static inline int
stype (OrvaInst *ins)
{
	return ins ? (ins->type & 7) : STACK_INV;
}

// Types ins from its operands and turns its IL or untyped opcode into the typed one, in place. For
// example add (0x58, 88) on two I4 becomes 88 + 485 = 573, and on two I8 88 + 399 = 487. Since the
// distance is added to the opcode, a second call on the same instruction would not work for these
// groups. Bad operands are reported only through STACK_INV in ins->type, which callers must test
// before using the opcode. Unary operations pass NULL as src2.
extern "C" void
type_from_op (OrvaInst *ins, OrvaInst *src1, OrvaInst *src2)
{
	int s1 = stype (src1), s2 = stype (src2);
	switch (ins->opcode) {
	case ORVA_CEE_ADD:
	case ORVA_CEE_SUB:
	case ORVA_CEE_MUL:
	case ORVA_CEE_DIV:
	case ORVA_CEE_REM:
		ins->type = bin_num_table [s1][s2];
		// Indexed by the result type, so mixed operands need no case of their own; an invalid
		// result adds 0.
		ins->opcode += binops_op_map [ins->type];
		break;
	case ORVA_CEE_DIV_UN:
	case ORVA_CEE_REM_UN:
	case ORVA_CEE_AND:
	case ORVA_CEE_OR:
	case ORVA_CEE_XOR:
		ins->type = bin_int_table [s1][s2];
		ins->opcode += binops_op_map [ins->type];
		break;
	case ORVA_CEE_SHL:
	case ORVA_CEE_SHR:
	case ORVA_CEE_SHR_UN:
		ins->type = shift_table [s1][s2];
		ins->opcode += binops_op_map [ins->type];
		break;
	case ORVA_CEE_NEG:
		ins->type = neg_table [s1];
		ins->opcode += unops_op_map [ins->type];
		break;
	case ORVA_CEE_NOT:
		// The map also has distances for R8 and MP because neg and the conversions share it, so
		// those operands have to be refused here.
		ins->type = (s1 == STACK_I4 || s1 == STACK_I8 || s1 == STACK_PTR) ? s1 : STACK_INV;
		ins->opcode += unops_op_map [ins->type];
		break;
	case ORVA_CEE_CONV_I1:
	case ORVA_CEE_CONV_I2:
	case ORVA_CEE_CONV_I4:
	case ORVA_CEE_CONV_U4:
		ins->type = STACK_I4;
		// The result type of a conversion is fixed by the IL opcode, so from here on the source
		// type selects the opcode family.
		ins->opcode += unops_op_map [s1];
		break;
	case ORVA_CEE_CONV_I8:
	case ORVA_CEE_CONV_U8:
		ins->type = STACK_I8;
		ins->opcode += unops_op_map [s1];
		break;
	case ORVA_CEE_CONV_R4:
	case ORVA_CEE_CONV_R8:
		ins->type = STACK_R8;
		ins->opcode += unops_op_map [s1];
		break;
	case ORVA_CEE_CONV_R_UN:
		ins->type = STACK_R8;
		// Other sources keep the IL opcode and are refused by the check at the end.
		if (s1 == STACK_I4 || s1 == STACK_PTR)
			ins->opcode = OP_INT_CONV_TO_R_UN;
		else if (s1 == STACK_I8)
			ins->opcode = OP_LONG_CONV_TO_R_UN;
		break;
	case ORVA_CEE_CONV_OVF_I1:
	case ORVA_CEE_CONV_OVF_U1:
	case ORVA_CEE_CONV_OVF_I2:
	case ORVA_CEE_CONV_OVF_U2:
	case ORVA_CEE_CONV_OVF_I4:
	case ORVA_CEE_CONV_OVF_U4:
		ins->type = STACK_I4;
		ins->opcode += ovf3ops_op_map [s1];
		break;
	case ORVA_CEE_CONV_OVF_I8:
	case ORVA_CEE_CONV_OVF_U8:
		ins->type = STACK_I8;
		ins->opcode += ovf3ops_op_map [s1];
		break;
	case ORVA_CEE_CONV_OVF_I1_UN:
	case ORVA_CEE_CONV_OVF_I2_UN:
	case ORVA_CEE_CONV_OVF_I4_UN:
	case ORVA_CEE_CONV_OVF_U1_UN:
	case ORVA_CEE_CONV_OVF_U2_UN:
	case ORVA_CEE_CONV_OVF_U4_UN:
		ins->type = STACK_I4;
		ins->opcode += ovf2ops_op_map [s1];
		break;
	case ORVA_CEE_CONV_OVF_I8_UN:
	case ORVA_CEE_CONV_OVF_U8_UN:
		ins->type = STACK_I8;
		ins->opcode += ovf2ops_op_map [s1];
		break;
	case ORVA_CEE_CONV_OVF_I_UN:
	case ORVA_CEE_CONV_OVF_U_UN:
		ins->type = STACK_PTR;
		ins->opcode += ovf2ops_op_map [s1];
		break;
	case ORVA_CEE_CONV_U2:
	case ORVA_CEE_CONV_U1:
		ins->type = STACK_I4;
		ins->opcode += ovfops_op_map [s1];
		break;
	case ORVA_CEE_CONV_I:
	case ORVA_CEE_CONV_OVF_I:
	case ORVA_CEE_CONV_OVF_U:
		ins->type = STACK_PTR;
		ins->opcode += ovfops_op_map [s1];
		break;
	case ORVA_CEE_CONV_U:
		ins->type = STACK_PTR;
		switch (s1) {
		case STACK_I4: ins->opcode = OP_INT_CONV_TO_U; break;
		case STACK_I8: ins->opcode = OP_LONG_CONV_TO_U; break;
		case STACK_R8: ins->opcode = OP_FLOAT_CONV_TO_U; break;
		/* An object reference converts like a managed pointer: its bits unchanged. */
		case STACK_PTR:
		case STACK_MP:
		case STACK_OBJ: ins->opcode = OP_MOVE; break;
		default: break;
		}
		break;
	case ORVA_CEE_ADD_OVF:
	case ORVA_CEE_ADD_OVF_UN:
	case ORVA_CEE_MUL_OVF:
	case ORVA_CEE_MUL_OVF_UN:
	case ORVA_CEE_SUB_OVF:
	case ORVA_CEE_SUB_OVF_UN:
		ins->type = bin_num_table [s1][s2];
		// The numeric table accepts two doubles, but checked arithmetic is defined for integers
		// only.
		if (ins->type == STACK_R8)
			ins->type = STACK_INV;
		ins->opcode += ovfops_op_map [s1];
		break;
	case ORVA_CEE_BEQ:
	case ORVA_CEE_BGE:
	case ORVA_CEE_BGT:
	case ORVA_CEE_BLE:
	case ORVA_CEE_BLT:
	case ORVA_CEE_BNE_UN:
	case ORVA_CEE_BGE_UN:
	case ORVA_CEE_BGT_UN:
	case ORVA_CEE_BLE_UN:
	case ORVA_CEE_BLT_UN:
		// A branch leaves nothing on the stack, so only the opcode is mapped and ins->type is not
		// assigned.
		ins->opcode += beqops_op_map [s1];
		break;
	case OP_COMPARE:
	case OP_LCOMPARE:
	case OP_ICOMPARE:
		ins->type = bin_comp_table [s1][s2] ? STACK_I4 : STACK_INV;
		ins->opcode = s1 == STACK_R8 ? OP_FCOMPARE : s1 == STACK_I8 ? OP_LCOMPARE :
		                                                              OP_ICOMPARE;
		break;
	case OP_ICOMPARE_IMM:
		// The immediate has no instruction to take a type from, so the operand is tested against
		// its own type.
		ins->type = bin_comp_table [s1][s1] ? STACK_I4 : STACK_INV;
		if (s1 == STACK_I8)
			ins->opcode = OP_LCOMPARE_IMM;
		break;
	case OP_CEQ:
		ins->type = bin_comp_table [s1][s2] ? STACK_I4 : STACK_INV;
		ins->opcode += ceqops_op_map [s1];
		break;
	case OP_CGT:
	case OP_CGT_UN:
	case OP_CLT:
	case OP_CLT_UN:
		// Only bit 0 admits an ordered comparison. PTR with MP (2) and PTR with OBJ (4) therefore
		// pass for ceq but not here, while two objects (3) pass for both.
		ins->type = (bin_comp_table [s1][s2] & 1) ? STACK_I4 : STACK_INV;
		ins->opcode += ceqops_op_map [s1];
		break;
	case OP_LOAD_MEMBASE:
	case OP_LOADI1_MEMBASE:
	case OP_LOADU1_MEMBASE:
	case OP_LOADI2_MEMBASE:
	case OP_LOADU2_MEMBASE:
	case OP_LOADI4_MEMBASE:
	case OP_LOADU4_MEMBASE:
		ins->type = STACK_PTR;
		break;
	case OP_LOADI8_MEMBASE:
		ins->type = STACK_I8;
		break;
	case OP_LOADR4_MEMBASE:
	case OP_LOADR8_MEMBASE:
		ins->type = STACK_R8;
		break;
	case OP_CKFINITE:
		ins->type = STACK_R8;
		break;
	default:
		orvaeg_error ("opcode 0x%04x not handled in type from op", ins->opcode);
	}
	/* An operand type the maps leave without an IR opcode is invalid: no IL opcode number may
	 * reach the passes. */
	if (ins->type != STACK_INV && ins->opcode < OP_LOAD)
		ins->type = STACK_INV;
	// The result of pointer arithmetic gets the object class whatever the operands pointed to;
	// their own class is not consulted.
	if (ins->type == STACK_MP)
		ins->klass = orva_defaults.object_class;
}

// An enum counts as a scalar here, so it can be matched with a plain integer of its size.
static bool
is_struct_class (OrvaClass *klass)
{
	return klass->byval_arg.type == ORVA_TYPE_VALUETYPE && !klass->enumtype;
}

static bool
is_float_class (OrvaClass *klass)
{
	return klass->byval_arg.type == ORVA_TYPE_R4 || klass->byval_arg.type == ORVA_TYPE_R8;
}

// Whether a value of one type can be taken as the other by copying its bits. Both must be value
// types without references, both structs or both scalars, neither a float, and of equal size. So
// int and uint match, while int and float do not, although both have 4 bytes.
extern "C" gboolean
is_unsafe_mov_compatible (OrvaClass *param_klass, OrvaClass *ret_klass)
{
	if (!param_klass->valuetype || !ret_klass->valuetype)
		return FALSE;
	if (param_klass->has_references || ret_klass->has_references)
		return FALSE;
	if (is_struct_class (param_klass) != is_struct_class (ret_klass))
		return FALSE;
	if (is_float_class (param_klass) || is_float_class (ret_klass))
		return FALSE;
	guint32 align;
	// Only the sizes count; the alignment is an output the call asks for and is ignored.
	return orva_class_value_size (param_klass, &align) == orva_class_value_size (ret_klass, &align);
}

/* ---- handlers ---- */

static inline bool
is_const_operand (OrvaInst *ins)
{
	return ins->opcode == OP_ICONST || ins->opcode == OP_I8CONST;
}

// Callers pop the operands first; this pushes the one result.
static OrvaTranslateStatus
push_decomposed (OrvaTranslator *t, OrvaInst *ins)
{
	OrvaCompile *cfg = t->cfg;
	// Appending must come before decomposing: the decomposition emits its checks and replacement
	// code at the end of the block, and an overflow check has to follow the operation it tests.
	inst_append (cfg->cbb, ins);
	// When ins was replaced it is now a no-op, and the returned instruction is the last one
	// emitted, with the same dreg and stack type. Pushing ins itself would leave later handlers
	// looking at the no-op.
	OrvaInst *res = orva_decompose_opcode (cfg, ins);
	*t->sp++ = res ? res : ins;
	return ORVA_TRANSLATE_OK;
}

/* add .. shr.un and mul: type, fold a constant second operand, append, decompose. */
OrvaTranslateStatus
handle_binop (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	int il_op = *t->ip;
	if (!orva_stack_has (t, 2))
		return ORVA_TRANSLATE_UNVERIFIED;
	// The operands are only peeked at until the types are accepted, so a refused instruction
	// leaves the stack and ip as they were.
	OrvaInst *a = t->sp [-2], *b = t->sp [-1];
	OrvaInst *ins = inst_new (cfg, il_op);
	ins->sreg1 = a->dreg;
	ins->sreg2 = b->dreg;
	type_from_op (ins, a, b);
	if (ins->type == STACK_INV)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp -= 2;
	// Must follow the typing, as the kind of register depends on the result type.
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) ins->type);

	// A 64-bit constant is not folded into a multiplication; the other operations accept both
	// kinds of constant.
	bool is_mul = il_op == ORVA_CEE_MUL;
	if ((b->opcode == OP_ICONST || (!is_mul && b->opcode == OP_I8CONST))) {
		gint64 value = b->opcode == OP_ICONST ? (gint64) b->inst_c0 : b->inst_l;
		int imm_op = orva_op_to_op_imm_noemul (ins->opcode);
		// The value must fit an instruction's immediate and the typed opcode must have an
		// immediate form. If either fails, the register form stays and still reads b's register.
		if (orva_arch_is_inst_imm (value) && imm_op != -1) {
			ins->opcode = imm_op;
			if (b->opcode == OP_I8CONST)
				ins->inst_l = b->inst_l;
			else
				ins->inst_imm = b->inst_c0;
			ins->sreg2 = -1;
			if (is_mul || cfg->cbb->last_ins == b)
				orva_nullify_ins (b);
		}
	}
	/* An unsigned 64-bit remainder by a constant below 2^32 is done inline by the 64-bit
	 * decomposition; other divisors (0 among them) keep the helper and its exception. */
	if (ins->opcode == OP_LONG_REM_UN && b->opcode == OP_I8CONST && b->inst_l > 0 && b->inst_l <= 0xffffffffll) {
		// The range test is signed, so a divisor with its top bit set reads as negative and keeps
		// the helper: 10 is taken, 2^32 and 2^64 - 1 are not.
		ins->opcode = OP_LONG_REM_UN_IMM;
		ins->inst_l = b->inst_l;
		ins->sreg2 = -1;
		if (cfg->cbb->last_ins == b)
			orva_nullify_ins (b);
	}
	t->ip++;
	return push_decomposed (t, ins);
}

/* add.ovf .. sub.ovf.un: typed without folding; the decomposition adds the checks. */
OrvaTranslateStatus
handle_ovf_binop (OrvaTranslator *t)
{
	// A constant operand stays in its register because the decomposition matches the register
	// opcodes: int add.ovf becomes an add that sets the condition codes, followed by the
	// conditional exception. So 2147483647 + 1 raises OverflowException, whereas an immediate add
	// would match no such case.
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 2))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *a = t->sp [-2], *b = t->sp [-1];
	OrvaInst *ins = inst_new (cfg, *t->ip);
	ins->sreg1 = a->dreg;
	ins->sreg2 = b->dreg;
	type_from_op (ins, a, b);
	if (ins->type == STACK_INV)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp -= 2;
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) ins->type);
	t->ip++;
	return push_decomposed (t, ins);
}

/* One unary instruction of IL opcode il_op on the top entry, replaced by its result. */
static OrvaTranslateStatus
emit_unary (OrvaTranslator *t, int il_op)
{
	// Leaves ip alone, so that a handler can chain two conversions for one IL opcode and advance
	// once both have succeeded.
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *a = t->sp [-1];
	OrvaInst *ins = inst_new (cfg, il_op);
	ins->sreg1 = a->dreg;
	type_from_op (ins, a, NULL);
	if (ins->type == STACK_INV)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp--;
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) ins->type);
	return push_decomposed (t, ins);
}

OrvaTranslateStatus
handle_unop (OrvaTranslator *t)
{
	int il_op = *t->ip;
	if ((il_op == ORVA_CEE_CONV_I8 || il_op == ORVA_CEE_CONV_U8) && orva_stack_has (t, 1) &&
	        t->sp [-1]->opcode == OP_ICONST) {
		/* The constant itself becomes the 64-bit constant. */
		OrvaInst *c = t->sp [-1];
		// Read before the instruction is rewritten in place.
		gint32 v = c->inst_c0;
		c->opcode = OP_I8CONST;
		c->type = STACK_I8;
		// With the constant -1, conv.u8 zero-extends to 4294967295 and conv.i8 sign-extends to -1.
		c->inst_l = il_op == ORVA_CEE_CONV_U8 ? (gint64) (guint32) v : (gint64) v;
		// The old register was allocated for a 32-bit value. The stack entry is the same
		// instruction, so sp does not move.
		c->dreg = orva_alloc_lreg (t->cfg);
		t->ip++;
		return ORVA_TRANSLATE_OK;
	}
	OrvaTranslateStatus st = emit_unary (t, il_op);
	if (st == ORVA_TRANSLATE_OK)
		t->ip++;
	return st;
}

/* conv.ovf.i1/i2/i4/i/u and u1/u2/u4: a double goes through a checked 64-bit conversion first. */
OrvaTranslateStatus
handle_conv_ovf (OrvaTranslator *t)
{
	int il_op = *t->ip;
	if (!orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	if (t->sp [-1]->type == STACK_R8) {
		// The unsigned targets go through U8, so -1.0 already fails in the first step. conv.ovf.i
		// and conv.ovf.u both take the signed route.
		bool unsigned_first = il_op == ORVA_CEE_CONV_OVF_U1 || il_op == ORVA_CEE_CONV_OVF_U2 ||
		        il_op == ORVA_CEE_CONV_OVF_U4;
		OrvaTranslateStatus st = emit_unary (t, unsigned_first ? ORVA_CEE_CONV_OVF_U8 : ORVA_CEE_CONV_OVF_I8);
		if (st != ORVA_TRANSLATE_OK)
			return st;
	}
	// For a double, the top entry is now the I8 result, so this step is typed as a 64-bit
	// narrowing. With conv.ovf.u1, 300.0 passes the first step as 300 and raises here, while 255.9
	// is truncated to 255 and fits.
	OrvaTranslateStatus st = emit_unary (t, il_op);
	if (st == ORVA_TRANSLATE_OK)
		t->ip++;
	return st;
}

/* The .un checked conversions, conv.u1/u2/i/u: the decomposition may fail the compile. */
OrvaTranslateStatus
handle_conv_checked_exit (OrvaTranslator *t)
{
	OrvaTranslateStatus st = emit_unary (t, *t->ip);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	// For a double source of a .un conversion, the decomposition records an invalid-program
	// failure in cfg but still returns an instruction, so emit_unary reports success. The failure
	// shows only in this field.
	if (t->cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_ckfinite (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *a = t->sp [-1];
	/* Only a floating-point value can be checked; anything else would be read as one. */
	if (a->type != STACK_R8)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *ins = inst_new (cfg, OP_CKFINITE);
	ins->sreg1 = a->dreg;
	ins->type = STACK_R8;
	// With R8 as the only accepted type, the result is typed directly, without type_from_op.
	ins->dreg = orva_alloc_freg (cfg);
	t->sp--;
	t->ip++;
	return push_decomposed (t, ins);
}

/* ceq, cgt, cgt.un, clt, clt.un (second byte 1..5 of the 0xFE family). */
static OrvaTranslateStatus
handle_compare_set (OrvaTranslator *t, int k)
{
	// The index is the second opcode byte itself, so k must be 1 to 5; entry 0 only fills the gap.
	static const int set_ops [] = { 0, OP_CEQ, OP_CGT, OP_CGT_UN, OP_CLT, OP_CLT_UN };
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 2))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *a = t->sp [-2], *b = t->sp [-1];
	// The compare starts out with the set opcode so that type_from_op applies the right rule,
	// equality or ordered, to the operands. Once they are accepted, the opcode is replaced by the
	// plain compare.
	OrvaInst *cmp = inst_new (cfg, set_ops [k]);
	cmp->sreg1 = a->dreg;
	cmp->sreg2 = b->dreg;
	type_from_op (cmp, a, b);
	if (cmp->type == STACK_INV)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp -= 2;
	cmp->opcode = a->type == STACK_R8 ? OP_FCOMPARE : a->type == STACK_I8 ? OP_LCOMPARE :
	                                                                        OP_ICOMPARE;
	inst_append (cfg->cbb, cmp);

	// For integers and pointers this instruction has no source registers: it takes its outcome
	// from the compare directly before it, so nothing may be emitted between the two.
	OrvaInst *set = inst_new (cfg, set_ops [k]);
	set->type = STACK_I4;
	set->dreg = orva_alloc_ireg (cfg);
	// The second typing is for the opcode distance: OP_CEQ moves by 192 for 32-bit operands, 85
	// for I8 and 268 for R8.
	type_from_op (set, a, b);
	if (cmp->opcode == OP_FCOMPARE) {
		/* The floating-point set opcode compares its own operands. */
		set->sreg1 = cmp->sreg1;
		set->sreg2 = cmp->sreg2;
		// The compare is already in the block, so it is turned into a no-op rather than removed.
		orva_nullify_ins (cmp);
	}
	inst_append (cfg->cbb, set);
	*t->sp++ = set;
	// Skips the 0xFE prefix and the second byte.
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}

/* ceq, cgt, cgt.un, clt, clt.un: the second byte picks the set opcode. */
OrvaTranslateStatus
handle_compare_set_fe (OrvaTranslator *t)
{
	// ip still points at the 0xFE prefix here.
	return handle_compare_set (t, t->ip [1]);
}
