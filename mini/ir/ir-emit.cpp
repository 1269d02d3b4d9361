/*
 * ir-emit.cpp: the IR construction primitives. Every record comes from the compile pool.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/ir/native-types.h"

// Builds the IR: it creates instructions, hands out virtual registers, links blocks and maps
// metadata types to moves and stack types. Most emit functions create an instruction, fill in its
// operands and append it to cfg->cbb, so a current block must be set before they are called.
// Opening a block with block_start moves that pointer and adds the fall-through edge, which it
// works out from the last instruction of the block being left. Loads and stores of variables go
// through the type mapping, and stores also narrow small integers, a promise that the range
// analysis relies on. Registers come from one counter in the compile context, and records come
// from its pool and are never freed singly.
static inline bool
is_call_opcode (int opcode)
{
	return (opcode >= OP_VOIDCALL && opcode <= OP_VCALL2_MEMBASE) || opcode == OP_TAILCALL;
}

extern "C" OrvaInst *
inst_new (OrvaCompile *cfg, int opcode)
{
	/* Call opcodes get room for the call record so that a later rewrite into a call is safe. */
	OrvaInst *ins = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool,
	        is_call_opcode (opcode) ? sizeof (OrvaCallInst) : sizeof (OrvaInst));
	ins->opcode = opcode;
	// Register 0 is a valid number, so the zeroed memory would read as real operands; -1 stands
	// for no register.
	ins->dreg = ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
	ins->cil_code = cfg->ip;
	return ins;
}

// Adds the instruction at the end of the block's doubly linked list. Its old links are
// overwritten, so it must not be on another list at that moment.
extern "C" void
inst_append (OrvaBasicBlock *bb, OrvaInst *ins)
{
	ins->next = NULL;
	if (bb->last_ins) {
		bb->last_ins->next = ins;
		ins->prev = bb->last_ins;
		bb->last_ins = ins;
	} else {
		ins->prev = NULL;
		bb->code = bb->last_ins = ins;
	}
}

// Integer, float and pointer registers share this one counter, so a number alone never tells the
// kind of a register; the opcodes that use it do.
extern "C" int
orva_alloc_ireg (OrvaCompile *cfg)
{
	return cfg->next_vreg++;
}
extern "C" int
orva_alloc_freg (OrvaCompile *cfg)
{
	return cfg->next_vreg++;
}
extern "C" int
orva_alloc_preg (OrvaCompile *cfg)
{
	return cfg->next_vreg++;
}

extern "C" int
orva_alloc_lreg (OrvaCompile *cfg)
{
	// The value itself takes the first number and its two halves the next two. With next_vreg at
	// 50 the result is 50, the halves are 51 and 52, and the next register is 53. Code such as
	// emit_var_address finds the halves by adding 1 and 2.
	int vreg = cfg->next_vreg;
	cfg->next_vreg += 3;
	return vreg;
}

extern "C" int
orva_alloc_ireg_ref (OrvaCompile *cfg)
{
	int vreg = cfg->next_vreg++;
	// The marks are kept just for compiles with GC maps; in other compiles the register looks like
	// any integer.
	if (cfg->gc_maps)
		orva_mark_vreg_as_ref (cfg, vreg);
	return vreg;
}

extern "C" int
orva_alloc_ireg_mp (OrvaCompile *cfg)
{
	int vreg = cfg->next_vreg++;
	if (cfg->gc_maps)
		orva_mark_vreg_as_mp (cfg, vreg);
	return vreg;
}

// Gives a copy of a register the same reference or managed-pointer mark as its source, so that the
// GC maps describe both alike. A source beyond the end of a mark array was never marked, which is
// why the lengths are tested first.
extern "C" int
orva_alloc_ireg_copy (OrvaCompile *cfg, int vreg)
{
	if (cfg->gc_maps && vreg >= 0) {
		if (vreg < cfg->ref_vregs_len && cfg->ref_vregs [vreg])
			return orva_alloc_ireg_ref (cfg);
		if (vreg < cfg->mp_vregs_len && cfg->mp_vregs [vreg])
			return orva_alloc_ireg_mp (cfg);
	}
	return orva_alloc_ireg (cfg);
}

extern "C" int
orva_alloc_dreg (OrvaCompile *cfg, OrvaStackType stack_type)
{
	switch (stack_type) {
	case STACK_I4:
	case STACK_PTR:
		return orva_alloc_ireg (cfg);
	case STACK_MP:
		return orva_alloc_ireg_mp (cfg);
	case STACK_OBJ:
		return orva_alloc_ireg_ref (cfg);
	case STACK_R8:
		return orva_alloc_freg (cfg);
	case STACK_I8:
		return orva_alloc_lreg (cfg);
	// A value type takes a single number whatever its size.
	case STACK_VTYPE:
		return orva_alloc_ireg (cfg);
	default:
		orvaeg_warning ("Unknown stack type %x\n", (unsigned) stack_type);
		orvaeg_assert_not_reached ();
	}
}

extern "C" void
orva_inst_set_src_registers (OrvaInst *ins, int *regs)
{
	ins->sreg1 = regs [0];
	ins->sreg2 = regs [1];
	ins->sreg3 = regs [2];
}

extern "C" OrvaBasicBlock *
block_new (OrvaCompile *cfg)
{
	OrvaBasicBlock *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	// The number is final, but the block is on no chain yet: block_start places it in the layout.
	bb->block_num = cfg->num_bblocks++;
	return bb;
}

extern "C" void
block_register (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	// Blocks made for fall-through have no IL position and stay out of the table. For the others a
	// later registration at the same offset replaces the earlier entry.
	if (bb->cil_code) {
		gint32 off = (gint32) (bb->cil_code - cfg->cil_start);
		orvaeg_assert (off >= 0 && off < cfg->cil_offset_to_bb_len);
		cfg->cil_offset_to_bb [off] = bb;
	}
	bb->real_offset = cfg->real_offset;
}

// Returns the block that starts at an IL position and creates it at the first request, so a
// forward branch and the later walk reaching that position get the same block. Code of 10 bytes
// accepts offsets 0 to 9; callers must handle NULL for the rest.
extern "C" OrvaBasicBlock *
block_for_il (OrvaCompile *cfg, const guint8 *ip)
{
	/* Compare as offsets: a position far outside the code must not be formed as a pointer
	 * into the table. */
	if (ip < cfg->cil_start || ip - cfg->cil_start >= cfg->cil_offset_to_bb_len)
		return NULL;
	gint32 off = (gint32) (ip - cfg->cil_start);
	OrvaBasicBlock *bb = cfg->cil_offset_to_bb [off];
	if (!bb) {
		bb = block_new (cfg);
		bb->cil_code = ip;
		block_register (cfg, bb);
	}
	return bb;
}

// The ranges depend on the opcode enumeration keeping each family together, from BEQ to BLT_UN.
static inline bool
is_cond_branch (int op)
{
	return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

// Ends the current block and continues in bb. The edge between them depends on how the old block
// ends: an open conditional branch takes bb as its false target, a branch with both targets set
// already has its edges, an unconditional jump gets none, and other endings fall through.
extern "C" void
block_start (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	block_register (cfg, bb);
	OrvaBasicBlock *cur = cfg->cbb;
	OrvaInst *last = cur->last_ins;
	if (last && is_cond_branch (last->opcode)) {
		if (!last->inst_false_bb) {
			last->inst_false_bb = bb;
			orva_link_bblock (cfg, cur, bb);
		}
	} else if (!last || (last->opcode != OP_BR && last->opcode != OP_BR_REG)) {
		orva_link_bblock (cfg, cur, bb);
	}
	// The chain link is overwritten, not spliced: blocks are laid out in the order in which they
	// are started.
	cur->next_bb = bb;
	cfg->cbb = bb;
}

extern "C" void
emit_branch_block (OrvaCompile *cfg, int opcode, OrvaBasicBlock *target)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	if (opcode == OP_BR) {
		// Code after a jump needs a block of its own. block_start finds OP_BR as the last
		// instruction and adds no edge, so this block is unreachable until something else branches
		// to it. The jump must therefore be appended before block_start runs.
		OrvaBasicBlock *fall = block_new (cfg);
		ins->inst_target_bb = target;
		orva_link_bblock (cfg, cfg->cbb, target);
		inst_append (cfg->cbb, ins);
		block_start (cfg, fall);
		return;
	}
	ins->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
	ins->inst_true_bb = target;
	orva_link_bblock (cfg, cfg->cbb, target);
	inst_append (cfg->cbb, ins);
	// In an extended block the code simply goes on after the branch, in the same block. The false
	// target stays NULL; if the branch is still the last instruction when the next block starts,
	// block_start fills it in.
	if (cfg->enable_extended_bblocks) {
		cfg->cbb->has_inner_branches = 1;
		return;
	}
	OrvaBasicBlock *fall = block_new (cfg);
	// With the false target set here, the following block_start leaves the branch alone.
	ins->inst_false_bb = fall;
	orva_link_bblock (cfg, cfg->cbb, fall);
	block_start (cfg, fall);
}

static void
add_link (OrvaCompile *cfg, OrvaBasicBlock ***arr, gint16 *count, OrvaBasicBlock *bb)
{
	// An edge is listed once even when two branches share a target, so the counts are numbers of
	// distinct neighbours, not of branches.
	for (int i = 0; i < *count; ++i)
		if ((*arr) [i] == bb)
			return;
	// The array is replaced by a copy one entry longer and the old one stays in the pool. A loop
	// that saved the old array pointer will not see the new edge.
	OrvaBasicBlock **n = (OrvaBasicBlock **) orva_mempool_alloc (cfg->mempool, sizeof (OrvaBasicBlock *) * (*count + 1));
	if (*count)
		memcpy (n, *arr, sizeof (OrvaBasicBlock *) * *count);
	n [*count] = bb;
	*arr = n;
	(*count)++;
}

// Records the edge at both ends; changing one list without the other would leave the graph
// inconsistent.
extern "C" void
orva_link_bblock (OrvaCompile *cfg, OrvaBasicBlock *from, OrvaBasicBlock *to)
{
	add_link (cfg, &from->out_bb, &from->out_count, to);
	add_link (cfg, &to->in_bb, &to->in_count, from);
}

extern "C" OrvaInst *
emit_iconst (OrvaCompile *cfg, gint32 value)
{
	OrvaInst *ins = inst_new (cfg, OP_ICONST);
	ins->inst_c0 = value;
	ins->type = STACK_I4;
	ins->dreg = orva_alloc_ireg (cfg);
	inst_append (cfg->cbb, ins);
	return ins;
}

extern "C" OrvaInst *
emit_i8const (OrvaCompile *cfg, gint64 value)
{
	OrvaInst *ins = inst_new (cfg, OP_I8CONST);
	ins->inst_l = value;
	ins->type = STACK_I8;
	ins->dreg = orva_alloc_lreg (cfg);
	inst_append (cfg->cbb, ins);
	return ins;
}

// Carries a raw pointer with no patch type. Values that ahead-of-time code must find again at run
// time go through emit_runtime_const.
extern "C" OrvaInst *
emit_pconst (OrvaCompile *cfg, gconstpointer value)
{
	OrvaInst *ins = inst_new (cfg, OP_ICONST);
	ins->inst_p0 = (gpointer) value;
	ins->type = STACK_PTR;
	ins->dreg = orva_alloc_ireg (cfg);
	inst_append (cfg->cbb, ins);
	return ins;
}

extern "C" OrvaInst *
emit_runtime_const (OrvaCompile *cfg, int patch_type, gconstpointer data, OrvaStackType stack_type)
{
	OrvaInst *ins;
	// An address known now means nothing when an image is loaded later, so the value is read from
	// a GOT slot. The patch that says what belongs in the slot is attached to the load and is not
	// itself appended to the block.
	if (cfg->compile_aot) {
		OrvaInst *got = orva_get_got_var (cfg);
		OrvaInst *patch = inst_new (cfg, OP_PATCH_INFO);
		patch->inst_p0 = (gpointer) data;
		patch->inst_c1 = patch_type;
		ins = inst_new (cfg, OP_GOT_ENTRY);
		ins->sreg1 = got->dreg;
		ins->inst_p1 = patch;
	} else {
		ins = inst_new (cfg, OP_ICONST);
		// In a JIT compile the address is built into the code; the patch type is kept beside it to
		// tell what it points at.
		ins->inst_p0 = (gpointer) data;
		ins->inst_c1 = patch_type;
	}
	ins->type = stack_type;
	ins->klass = NULL;
	ins->dreg = orva_alloc_dreg (cfg, stack_type);
	inst_append (cfg->cbb, ins);
	return ins;
}

static OrvaClass *
type_class (OrvaType *type)
{
	return orva_class_from_orva_type (type);
}

// Makes the move for a store into var, leaving the registers to the caller. A value-type move
// takes its class from the declared type instead of from var->klass.
static OrvaInst *
temp_move (OrvaCompile *cfg, OrvaInst *var)
{
	int op = orva_type_to_regmove (cfg, var->inst_vtype);
	OrvaInst *ins = inst_new (cfg, op);
	ins->klass = var->klass;
	if (op == OP_VMOVE)
		ins->klass = type_class (var->inst_vtype);
	return ins;
}

extern "C" OrvaInst *
emit_temp_load (OrvaCompile *cfg, OrvaInst *var)
{
	int op = orva_type_to_regmove (cfg, var->inst_vtype);
	OrvaInst *ins = inst_new (cfg, op);
	// This must run before the register is allocated, as the stack type decides how many numbers
	// it takes and how it is marked. The class it sets is replaced on the next line.
	type_to_eval_stack_type (cfg, var->inst_vtype, ins);
	ins->klass = var->klass;
	ins->sreg1 = var->dreg;
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) ins->type);
	if (op == OP_VMOVE)
		ins->klass = type_class (var->inst_vtype);
	inst_append (cfg->cbb, ins);
	return ins;
}

static OrvaType *underlying_type (OrvaType *t);

// Finds the conversion for types narrower than 32 bits, with 0 meaning that none is needed.
// Enumerations count as their base type, so one based on a byte gives OP_INT_CONV_TO_U1.
extern "C" int
orva_small_int_conv (OrvaType *type)
{
	if (type->byref)
		return 0;
	switch (underlying_type (type)->type) {
	case ORVA_TYPE_I1: return OP_INT_CONV_TO_I1;
	case ORVA_TYPE_U1:
	case ORVA_TYPE_BOOLEAN: return OP_INT_CONV_TO_U1;
	case ORVA_TYPE_I2: return OP_INT_CONV_TO_I2;
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR: return OP_INT_CONV_TO_U2;
	default: return 0;
	}
}

/* The values a small integer type holds, with the conversion that narrows an int32 to it;
 * false for every other type. */
static bool
small_int_range (OrvaType *type, gint32 *lo, gint32 *hi, int *conv)
{
	*conv = orva_small_int_conv (type);
	switch (*conv) {
	case OP_INT_CONV_TO_I1:
		*lo = -128;
		*hi = 127;
		return true;
	case OP_INT_CONV_TO_U1:
		*lo = 0;
		*hi = 255;
		return true;
	case OP_INT_CONV_TO_I2:
		*lo = -32768;
		*hi = 32767;
		return true;
	case OP_INT_CONV_TO_U2:
		*lo = 0;
		*hi = 65535;
		return true;
	default: return false;
	}
}

/* The range the instruction that made an int32 value confines it to, when it is narrower than
 * the whole register: narrowing conversions, small loads, compare-and-set results, and reads of
 * small locals (every store into one is narrowed). */
static bool
known_range (OrvaCompile *cfg, OrvaInst *value, gint32 *lo, gint32 *hi)
{
	int op = value->opcode;
	// A constant is a range of one value: 300 gives 300 to 300, which lies outside an unsigned
	// byte.
	if (op == OP_ICONST) {
		*lo = *hi = (gint32) value->inst_c0;
		return true;
	}
	if ((op >= OP_INT_CEQ && op <= OP_INT_CLT_UN) || (op >= OP_LONG_CEQ && op <= OP_LONG_CLT_UN) ||
	        (op >= OP_FLOAT_CEQ && op <= OP_FLOAT_CLT_UN)) {
		*lo = 0;
		*hi = 1;
		return true;
	}
	int conv;
	switch (op) {
	case OP_INT_CONV_TO_I1:
	case OP_LONG_CONV_TO_I1:
	case OP_FLOAT_CONV_TO_I1:
	case OP_LOADI1_MEMBASE:
		*lo = -128;
		*hi = 127;
		return true;
	case OP_INT_CONV_TO_U1:
	case OP_LONG_CONV_TO_U1:
	case OP_FLOAT_CONV_TO_U1:
	case OP_LOADU1_MEMBASE:
		*lo = 0;
		*hi = 255;
		return true;
	case OP_INT_CONV_TO_I2:
	case OP_LONG_CONV_TO_I2:
	case OP_FLOAT_CONV_TO_I2:
	case OP_LOADI2_MEMBASE:
		*lo = -32768;
		*hi = 32767;
		return true;
	case OP_INT_CONV_TO_U2:
	case OP_LONG_CONV_TO_U2:
	case OP_FLOAT_CONV_TO_U2:
	case OP_LOADU2_MEMBASE:
		*lo = 0;
		*hi = 65535;
		return true;
	case OP_MOVE:
		if (value->sreg1 >= 0 && value->sreg1 < cfg->vreg_to_inst_len) {
			OrvaInst *var = cfg->vreg_to_inst [value->sreg1];
			// Just locals qualify, because emit_temp_store narrows what it puts into them. A move
			// from an argument or a temporary says nothing about the range.
			if (var && var->opcode == OP_LOCAL)
				return small_int_range (var->inst_vtype, lo, hi, &conv);
		}
		return false;
	default:
		return false;
	}
}

// Makes an integer value fit a small type before it is stored, and returns the value to use, which
// may be a new instruction. Types of 32 bits or more and values of other stack types come back
// unchanged.
extern "C" OrvaInst *
emit_narrow_to_type (OrvaCompile *cfg, OrvaType *type, OrvaInst *value)
{
	gint32 lo, hi, vlo, vhi;
	int conv;
	if ((value->type != STACK_I4 && value->type != STACK_PTR) || !small_int_range (type, &lo, &hi, &conv))
		return value;
	// A value loaded as an unsigned byte, 0 to 255, goes into a 16-bit signed variable without a
	// conversion. For a signed byte variable 255 exceeds 127, so one is emitted.
	if (known_range (cfg, value, &vlo, &vhi) && vlo >= lo && vhi <= hi)
		return value;
	if (value->opcode == OP_ICONST) {
		// The constant is folded at once: 300 becomes 44 as an unsigned byte, and -1 becomes 65535
		// as a char. A new instruction is made because the old one may have other users.
		gint32 c = (gint32) value->inst_c0;
		switch (conv) {
		case OP_INT_CONV_TO_I1: c = (gint8) c; break;
		case OP_INT_CONV_TO_U1: c = (guint8) c; break;
		case OP_INT_CONV_TO_I2: c = (gint16) c; break;
		default: c = (guint16) c; break;
		}
		return emit_iconst (cfg, c);
	}
	OrvaInst *ins = inst_new (cfg, conv);
	ins->type = STACK_I4;
	ins->sreg1 = value->dreg;
	ins->dreg = orva_alloc_ireg (cfg);
	inst_append (cfg->cbb, ins);
	return ins;
}

// Returns the move, not the stored value. A store that bypassed the narrowing here would break the
// assumption known_range makes about small locals.
extern "C" OrvaInst *
emit_temp_store (OrvaCompile *cfg, OrvaInst *var, OrvaInst *value)
{
	value = emit_narrow_to_type (cfg, var->inst_vtype, value);
	OrvaInst *ins = temp_move (cfg, var);
	ins->sreg1 = value->dreg;
	ins->dreg = var->dreg;
	inst_append (cfg->cbb, ins);
	return ins;
}

extern "C" OrvaInst *
emit_var_address (OrvaCompile *cfg, OrvaInst *var)
{
	OrvaInst *ins = inst_new (cfg, OP_LDADDR);
	ins->inst_p0 = var;
	ins->type = STACK_MP;
	ins->klass = var->klass;
	ins->dreg = orva_alloc_dreg (cfg, STACK_MP);
	// From here on the variable can be read and written through memory, not just by its register.
	var->flags |= INST_FLAG_ADDRESS_TAKEN;
	cfg->has_indirection = 1;
	// The type mapping writes its answer into an instruction, so a scratch one is used; passing
	// ins would overwrite its managed-pointer type.
	OrvaInst probe;
	memset (&probe, 0, sizeof (probe));
	type_to_eval_stack_type (cfg, var->inst_vtype, &probe);
	if (probe.type == STACK_I8) {
		/* The halves live on as variables of their own; taking the address pins them too. */
		for (int h = 1; h <= 2; ++h) {
			int v = var->dreg + h;
			orvaeg_assert (v < cfg->vreg_to_inst_len && cfg->vreg_to_inst [v]);
			cfg->vreg_to_inst [v]->flags |= INST_FLAG_ADDRESS_TAKEN;
		}
	}
	inst_append (cfg->cbb, ins);
	return ins;
}

// Makes the variable count as read at the end of the given block, which need not be the current
// one.
extern "C" OrvaInst *
emit_dummy_use (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *var)
{
	OrvaInst *ins = inst_new (cfg, OP_DUMMY_USE);
	ins->sreg1 = var->dreg;
	inst_append (bb, ins);
	return ins;
}

// The stack type is left at 0; a caller whose result goes on as a value must set it, as
// mini_emit_memcpy does for its loads.
extern "C" OrvaInst *
emit_unop (OrvaCompile *cfg, int opcode, int dreg, int sreg1)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	inst_append (cfg->cbb, ins);
	return ins;
}

extern "C" OrvaInst *
emit_binop (OrvaCompile *cfg, int opcode, int dreg, int sreg1, int sreg2)
{
	OrvaInst *ins = emit_unop (cfg, opcode, dreg, sreg1);
	ins->sreg2 = sreg2;
	return ins;
}

extern "C" OrvaInst *
emit_binop_imm (OrvaCompile *cfg, int opcode, int dreg, int sreg1, gint32 imm)
{
	OrvaInst *ins = emit_unop (cfg, opcode, dreg, sreg1);
	ins->inst_imm = imm;
	return ins;
}

extern "C" OrvaInst *
emit_load_membase (OrvaCompile *cfg, int opcode, int dreg, int base, gint32 offset)
{
	OrvaInst *ins = emit_unop (cfg, opcode, dreg, base);
	ins->inst_offset = offset;
	return ins;
}

// The base address sits in dreg although the store reads it, and the value sits in sreg1. Code
// that looks for definitions must not take the dreg of a store for a result.
extern "C" OrvaInst *
emit_store_membase (OrvaCompile *cfg, int opcode, int base, gint32 offset, int value)
{
	OrvaInst *ins = emit_unop (cfg, opcode, base, value);
	ins->inst_offset = offset;
	return ins;
}

extern "C" OrvaInst *
emit_store_membase_imm (OrvaCompile *cfg, int opcode, int base, gint32 offset, gint32 imm)
{
	OrvaInst *ins = emit_unop (cfg, opcode, base, -1);
	ins->inst_offset = offset;
	ins->inst_imm = imm;
	return ins;
}

// The instruction has no operands: it tests the outcome of the compare emitted just before it, so
// nothing may come between the two. The name is kept as a pointer and must outlive the IR.
extern "C" OrvaInst *
emit_cond_exc (OrvaCompile *cfg, int cond_exc_opcode, const char *exception_name)
{
	OrvaInst *ins = inst_new (cfg, cond_exc_opcode);
	ins->inst_p1 = (gpointer) exception_name;
	inst_append (cfg->cbb, ins);
	return ins;
}

extern "C" void
emit_check_this (OrvaCompile *cfg, int vreg)
{
	cfg->flags |= ORVA_CFG_HAS_CHECK_THIS;
	if (cfg->explicit_null_checks) {
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, vreg, 0);
		emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
	} else {
		emit_unop (cfg, OP_CHECKTHIS, -1, vreg);
	}
	// This states that the register is not null, so it must follow the check.
	emit_unop (cfg, OP_NOT_NULL, -1, vreg);
}

// Creates the sequence point without appending it, so the caller chooses its place.
extern "C" OrvaInst *
new_seq_point (OrvaCompile *cfg, guint32 il_offset, gboolean interruptible)
{
	OrvaInst *ins = inst_new (cfg, OP_SEQ_POINT);
	ins->inst_imm = (gint32) il_offset;
	ins->flags = interruptible ? INST_FLAG_SINGLE_STEP : 0;
	return ins;
}

/* Enumerations (plain or generic instances) reduced to their base type; native-size structs
 * to their primitive. */
static OrvaType *
underlying_type (OrvaType *t)
{
	// The replacement comes first because the remaining tests look at its result. A byref stays as
	// it is: a pointer to an enumeration is still a pointer.
	t = mini_native_type_replace_type (t);
	if (t->byref)
		return t;
	if (t->type == ORVA_TYPE_VALUETYPE && t->data.klass && t->data.klass->enumtype)
		return orva_class_enum_basetype (t->data.klass);
	if (t->type == ORVA_TYPE_GENERICINST && t->data.generic_class->container_class->enumtype)
		return orva_class_enum_basetype (t->data.generic_class->container_class);
	return t;
}

// Chooses the move opcode for a type by reducing it until a basic kind is left; each continue
// restarts the switch with the simpler type.
extern "C" int
orva_type_to_regmove (OrvaCompile *cfg, OrvaType *type)
{
	if (type->byref)
		return OP_MOVE;
	type = underlying_type (type);
	for (;;) {
		switch (type->type) {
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
			return OP_MOVE;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			return OP_LMOVE;
		case ORVA_TYPE_R4:
		case ORVA_TYPE_R8:
			return OP_FMOVE;
		case ORVA_TYPE_VALUETYPE:
			if (type->data.klass->enumtype) {
				type = orva_class_enum_basetype (type->data.klass);
				continue;
			}
			// A vector type moves as one SSE value just when the SIMD option is on, and is copied
			// as an ordinary struct otherwise.
			if (type->data.klass->simd_type && (cfg->opt & ORVA_OPT_SIMD))
				return OP_XMOVE;
			return OP_VMOVE;
		case ORVA_TYPE_TYPEDBYREF:
			return OP_VMOVE;
		case ORVA_TYPE_GENERICINST:
			// The generic definition decides: an instance of a generic class ends as OP_MOVE, an
			// instance of a generic struct as OP_VMOVE.
			type = &type->data.generic_class->container_class->byval_arg;
			continue;
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_MVAR:
			orvaeg_assert (cfg->generic_sharing_context);
			/* Value-type sharing is never active: every shared type variable is a reference. */
			return OP_MOVE;
		default:
			orvaeg_error ("unknown type 0x%02x in type_to_regstore", type->type);
		}
	}
}

extern "C" void
type_to_eval_stack_type (OrvaCompile *cfg, OrvaType *type, OrvaInst *ins)
{
	// An enumeration gets both the stack type and the class of its base type.
	OrvaType *t = underlying_type (type);
	/* A native-size struct keeps its class: its field reads and calls recognise it. */
	ins->klass = type_class (mini_native_type_replace_type (type) != type ? type : t);
	if (t->byref) {
		ins->type = STACK_MP;
		return;
	}
	for (;;) {
		switch (t->type) {
		case ORVA_TYPE_VOID:
			ins->type = STACK_INV;
			return;
		case ORVA_TYPE_BOOLEAN:
		case ORVA_TYPE_CHAR:
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
			ins->type = STACK_I4;
			return;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			ins->type = STACK_I8;
			return;
		case ORVA_TYPE_R4:
		case ORVA_TYPE_R8:
			ins->type = STACK_R8;
			return;
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_FNPTR:
			ins->type = STACK_PTR;
			return;
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
		case ORVA_TYPE_ARRAY:
			ins->type = STACK_OBJ;
			return;
		case ORVA_TYPE_VALUETYPE:
			if (t->data.klass->enumtype) {
				t = orva_class_enum_basetype (t->data.klass);
				continue;
			}
			// Vector types are also STACK_VTYPE; orva_type_to_regmove is what tells them apart.
			ins->type = STACK_VTYPE;
			return;
		case ORVA_TYPE_TYPEDBYREF:
			ins->type = STACK_VTYPE;
			ins->klass = orva_defaults.typed_reference_class;
			return;
		case ORVA_TYPE_GENERICINST:
			t = &t->data.generic_class->container_class->byval_arg;
			continue;
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_MVAR:
			orvaeg_assert (cfg->generic_sharing_context);
			ins->type = STACK_OBJ;
			return;
		default:
			orvaeg_error ("unknown type 0x%02x in eval stack type", t->type);
		}
	}
}

// Maps a stack type back to a type for a new variable. Precision is not remembered: a float was
// widened to STACK_R8 and comes back as double. STACK_VTYPE needs a class, since klass is read
// without a test.
extern "C" OrvaType *
orva_stack_type_to_type (OrvaStackType stack_type, OrvaClass *klass)
{
	switch (stack_type) {
	case STACK_I4: return &orva_defaults.int32_class->byval_arg;
	case STACK_I8: return &orva_defaults.int64_class->byval_arg;
	case STACK_PTR: return &orva_defaults.int_class->byval_arg;
	case STACK_R8: return &orva_defaults.double_class->byval_arg;
	/* Arithmetic on a managed pointer can leave one with no known target (the expansion of a
	 * remainder by a power of two does): type it as a byref of object, as plain pointer
	 * arithmetic does. */
	case STACK_MP: return &(klass ? klass : orva_defaults.object_class)->this_arg;
	case STACK_OBJ: return &orva_defaults.object_class->byval_arg;
	case STACK_VTYPE: return &klass->byval_arg;
	default:
		orvaeg_error ("stack type %d to orvatype not handled\n", (int) stack_type);
	}
}

extern "C" OrvaType *
orva_type_from_stack_type (OrvaInst *ins)
{
	switch (ins->type) {
	case STACK_OBJ:
		// A class that is a value type would give a struct type for something that is a reference,
		// so object is used instead.
		if (ins->klass && !ins->klass->valuetype)
			return &ins->klass->byval_arg;
		return &orva_defaults.object_class->byval_arg;
	case STACK_I4:
	case STACK_I8:
	case STACK_PTR:
	case STACK_R8:
	case STACK_MP:
	case STACK_VTYPE:
		return orva_stack_type_to_type ((OrvaStackType) ins->type, ins->klass);
	default:
		orvaeg_error ("stack type %d to montype not handled\n", (int) ins->type);
	}
}

extern "C" OrvaInst *
orva_find_exvar_for_offset (OrvaCompile *cfg, guint32 offset)
{
	if (!cfg->exvars)
		return NULL;
	return (OrvaInst *) orvaeg_g_hash_table_lookup (cfg->exvars, GINT_TO_POINTER (offset));
}

// Returns the one exception variable of the handler at this IL offset, creating the table and the
// variable when first asked. Later calls with the same offset get the same variable.
extern "C" OrvaInst *
get_exception_var (OrvaCompile *cfg, guint32 offset)
{
	OrvaInst *var = orva_find_exvar_for_offset (cfg, offset);
	if (var)
		return var;
	if (!cfg->exvars)
		cfg->exvars = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	var = orva_compile_create_var (cfg, &orva_defaults.object_class->byval_arg, OP_LOCAL);
	var->flags |= INST_FLAG_VOLATILE;
	orvaeg_g_hash_table_insert (cfg->exvars, GINT_TO_POINTER (offset), var);
	return var;
}

// Yields NULL outside ahead-of-time compiles; emit_runtime_const asks for it just inside its
// ahead-of-time branch and can use the result untested.
extern "C" OrvaInst *
orva_get_got_var (OrvaCompile *cfg)
{
	if (!cfg->compile_aot)
		return NULL;
	if (!cfg->got_var)
		cfg->got_var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
	return cfg->got_var;
}

// One variable per compile, created on demand and marked volatile before it is first returned.
extern "C" OrvaInst *
get_generic_context_var (OrvaCompile *cfg)
{
	if (!cfg->rgctx_var) {
		cfg->rgctx_var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		cfg->rgctx_var->flags |= INST_FLAG_VOLATILE;
	}
	return cfg->rgctx_var;
}

extern "C" void
orva_print_code (OrvaCompile *cfg, const char *msg)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		orva_print_bb (bb, msg);
}

// Neighbours print as block number with depth-first number, so BB3(5) is block 3 with dfn 5.
extern "C" void
orva_print_bb (OrvaBasicBlock *bb, const char *msg)
{
	printf ("\n%s %d: [IN: ", msg, bb->block_num);
	for (int i = 0; i < bb->in_count; ++i)
		printf (" BB%d(%d)", bb->in_bb [i]->block_num, bb->in_bb [i]->dfn);
	printf (", OUT: ");
	for (int i = 0; i < bb->out_count; ++i)
		printf (" BB%d(%d)", bb->out_bb [i]->block_num, bb->out_bb [i]->dfn);
	printf (" ]\n");
	for (OrvaInst *ins = bb->code; ins; ins = ins->next)
		orva_print_ins_index (-1, ins);
}
