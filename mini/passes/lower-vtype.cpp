/*
 * lower-vtype.cpp: the late decompositions of value-type operations (every value-type value
 * ends up in a variable in memory, handled through its address) and of array and string
 * accesses (length loads, bounds checks, array allocation).
 */
#include "mini/passes/lower.h"

#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"
#include "mini/passes/branch-optimiser.h"
#include "mini/ir/ir-emit.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/x86/x86-call-conv.h"
#include "metadata/marshal/marshal.h"

/* Instruction flags of loads. */
static const guint8 ins_may_fault = 0x20;
// length_load adds this bit to the flags of every length load it makes, since an array or a string
// gets its length when it is created.
static const guint8 ins_invariant_load = 0x40;

/* A variable whose value has the marshalled native layout keeps 1 in its backend word. */
static inline gboolean
native_layout (OrvaInst *var)
{
	return var->backend.size != 0;
}

// NULL means either that vreg lies outside the table, as -1 does, or that its entry holds no
// variable yet.
static OrvaInst *
vreg_var (OrvaCompile *cfg, int vreg)
{
	if (vreg >= 0 && vreg < cfg->vreg_to_inst_len && cfg->vreg_to_inst)
		return cfg->vreg_to_inst [vreg];
	return NULL;
}

// The type matters only when the variable has to be created; an existing variable keeps the type
// it already has.
static OrvaInst *
var_for (OrvaCompile *cfg, int vreg, OrvaType *type)
{
	OrvaInst *var = vreg_var (cfg, vreg);
	if (!var)
		var = orva_compile_create_var_for_vreg (cfg, type, OP_LOCAL, vreg);
	return var;
}

static OrvaType *
klass_type (OrvaInst *ins)
{
	orvaeg_assert (ins->klass);
	return &ins->klass->byval_arg;
}

/* OP_LDADDR of var (into dreg, or a new managed-pointer vreg when dreg is -1). */
static OrvaInst *
address_of (OrvaCompile *cfg, OrvaInst *var, int dreg)
{
	OrvaInst *ins = inst_new (cfg, OP_LDADDR);
	ins->inst_p0 = var;
	ins->type = STACK_MP;
	ins->klass = var->klass;
	// The value can now change through memory without a write to its vreg, so passes that reason
	// from vreg writes must treat the variable as opaque.
	var->flags |= ORVA_INST_ADDRESS_TAKEN;
	ins->dreg = dreg != -1 ? dreg : orva_alloc_ireg_mp (cfg);
	cfg->has_address_taken_vars = 1;
	// A 64-bit variable lives in two 32-bit vregs, dreg + 1 and dreg + 2, each with its own table
	// entry. Code that looks up only one half must see the flag too.
	if (var->type == STACK_I8) {
		OrvaInst *var1 = vreg_var (cfg, var->dreg + 1);
		OrvaInst *var2 = vreg_var (cfg, var->dreg + 2);
		orvaeg_assert (var1);
		orvaeg_assert (var2);
		var1->flags |= ORVA_INST_ADDRESS_TAKEN;
		var2->flags |= ORVA_INST_ADDRESS_TAKEN;
	}
	inst_append (cfg->cbb, ins);
	return ins;
}

static OrvaInst *
add_offset (OrvaCompile *cfg, int base, gint32 offset)
{
	OrvaInst *ins = emit_binop_imm (cfg, OP_ADD_IMM, orva_alloc_ireg_mp (cfg), base, offset);
	ins->type = STACK_MP;
	return ins;
}

// Relies on each call family listing its plain, _REG and _MEMBASE forms consecutively:
// OP_VCALL_REG with OP_LCALL gives OP_LCALL + 1. Any opcode other than the first two counts as the
// _MEMBASE form.
static int
call_opcode (int vcall_opcode, int family_first)
{
	return family_first + (vcall_opcode == OP_VCALL ? 0 : vcall_opcode == OP_VCALL_REG ? 1 :
	                                                                                     2);
}

/* A value-type call whose result comes back in registers: the call into a vreg, then stores
 * of it into the result variable. */
static void
vcall_in_registers (OrvaCompile *cfg, OrvaInst *ins)
{
	OrvaCallInst *call = (OrvaCallInst *) ins;
	// The call is copied because ins stays linked in its own block until walk_block replaces it,
	// while the new call has to stand in the scratch block ahead of the stores.
	OrvaCallInst *copy = (OrvaCallInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaCallInst));
	*copy = *call;
	copy->inst.opcode = call_opcode (ins->opcode, OP_CALL);
	copy->inst.dreg = orva_alloc_ireg (cfg);
	copy->inst.type = STACK_I4;
	inst_append (cfg->cbb, &copy->inst);

	OrvaInst *var = var_for (cfg, ins->dreg, call->signature->ret);
	OrvaInst *addr = address_of (cfg, var, -1);
	int size;
	// The layout of the variable decides which size counts, and that size selects the stores
	// below.
	if (native_layout (var)) {
		guint32 align;
		size = orva_class_native_size (orva_class_from_orva_type (var->inst_vtype), &align);
	} else {
		int align;
		size = orva_type_size (var->inst_vtype, &align);
	}
	int r = copy->inst.dreg;
	switch (size) {
	case 1:
		emit_store_membase (cfg, OP_STOREI1_MEMBASE_REG, addr->dreg, 0, r);
		break;
	case 2:
		emit_store_membase (cfg, OP_STOREI2_MEMBASE_REG, addr->dreg, 0, r);
		break;
	case 3:
	case 4:
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, addr->dreg, 0, r);
		break;
	case 5:
	case 6:
	case 7:
	case 8:
		// A result of 5 to 8 bytes comes back as a register pair. The call is already in the
		// scratch block, so it is changed in place and still precedes the stores. For 6 bytes, the
		// low word r + 1 goes to offset 0 and the high word r + 2 to offset 4; the 32-bit vreg
		// allocated first is dropped.
		copy->inst.opcode = call_opcode (ins->opcode, OP_LCALL);
		copy->inst.dreg = r = orva_alloc_lreg (cfg);
		copy->inst.type = STACK_I8;
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, addr->dreg, 4, r + 2);
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, addr->dreg, 0, r + 1);
		break;
	default:
		emit_store_membase (cfg, OP_STORE_MEMBASE_REG, addr->dreg, 0, r);
		break;
	}
}

/* Rewrites one value-type instruction into the scratch block (or in place); TRUE for an
 * OP_OUTARG_VT, whose argument code may hold value-type opcodes again. */
static gboolean
decompose_vtype (OrvaCompile *cfg, OrvaInst *ins)
{
	int d = ins->dreg, s = ins->sreg1;

	switch (ins->opcode) {
	case OP_VMOVE: {
		OrvaType *type = klass_type (ins);
		OrvaInst *src = var_for (cfg, s, type);
		OrvaInst *dest = var_for (cfg, d, type);
		// The layout travels with the value: without this mark a later copy or store of dest would
		// use the managed layout for marshalled data.
		if (native_layout (src))
			dest->backend.size = 1;
		OrvaInst *a = address_of (cfg, src, -1);
		OrvaInst *b = address_of (cfg, dest, -1);
		mini_emit_stobj (cfg, b, a, src->klass, native_layout (src));
		break;
	}
	case OP_VZERO: {
		OrvaInst *var = var_for (cfg, d, klass_type (ins));
		OrvaInst *a = address_of (cfg, var, -1);
		mini_emit_initobj (cfg, a, NULL, ins->klass);
		// The zeroing goes through an address and names no vreg as written, so this marker carries
		// d as the point of definition for the GC maps.
		if (cfg->gc_maps) {
			OrvaInst *def = inst_new (cfg, OP_GC_LIVENESS_DEF);
			def->inst_c1 = d;
			inst_append (cfg->cbb, def);
		}
		break;
	}
	case OP_DUMMY_VZERO:
		// Changed in place: the scratch block stays empty, so walk_block keeps the instruction and
		// moves on.
		orva_nullify_ins (ins);
		break;
	case OP_STOREV_MEMBASE: {
		OrvaInst *var = vreg_var (cfg, s);
		// klass_type asserts a class, so it is consulted only when s has no variable; otherwise
		// the variable's own class describes the value.
		if (!var)
			var = var_for (cfg, s, klass_type (ins));
		OrvaInst *a = address_of (cfg, var, -1);
		OrvaInst *t = add_offset (cfg, ins->inst_destbasereg, ins->inst_offset);
		mini_emit_stobj (cfg, t, a, var->klass, native_layout (var));
		break;
	}
	case OP_LOADV_MEMBASE: {
		// The mirror image of OP_STOREV_MEMBASE: here the variable is the destination, and its
		// layout again decides how the bytes are copied.
		OrvaInst *var = var_for (cfg, d, klass_type (ins));
		OrvaInst *t = add_offset (cfg, s, ins->inst_offset);
		OrvaInst *a = address_of (cfg, var, -1);
		mini_emit_stobj (cfg, a, t, var->klass, native_layout (var));
		break;
	}
	case OP_OUTARG_VT: {
		OrvaInst *var = var_for (cfg, s, klass_type (ins));
		OrvaInst *a = address_of (cfg, var, -1);
		orva_arch_emit_outarg_vt (cfg, ins, a);
		// Asks for another walk, because walk_block resumes after the inserted argument code and
		// would leave value-type opcodes in it untouched. The address above is already in the
		// scratch block, so this instruction is replaced and does not trigger the next walk again.
		return TRUE;
	}
	case OP_OUTARG_VTRETADDR: {
		// The result variable is found through the dreg of the call itself, so this must be
		// rewritten before the call: turning the call into its OP_VCALL2 form sets that dreg to
		// -1.
		OrvaCallInst *call = (OrvaCallInst *) ins->inst_p1;
		OrvaInst *var = var_for (cfg, call->inst.dreg, call->signature->ret);
		address_of (cfg, var, d);
		break;
	}
	case OP_VCALL:
	case OP_VCALL_REG:
	case OP_VCALL_MEMBASE:
		if (!((OrvaCallInst *) ins)->vret_in_reg) {
			/* The callee writes through the hidden return address. */
			ins->opcode = call_opcode (ins->opcode, OP_VCALL2);
			// The result reaches the variable through memory, so the call defines no vreg. The
			// instruction is edited in place and nothing enters the scratch block.
			ins->dreg = -1;
		} else {
			vcall_in_registers (cfg, ins);
		}
		break;
	default:
		break;
	}
	return FALSE;
}

// Needed after each replacement: the scratch instructions then belong to the real block, and stale
// pointers here would insert them a second time with the next rewriting.
static void
empty_scratch (OrvaCompile *cfg, OrvaBasicBlock *scratch)
{
	scratch->code = scratch->last_ins = NULL;
	scratch->out_count = scratch->in_count = 0;
	scratch->out_bb = scratch->in_bb = NULL;
	scratch->has_array_access = 0;
	cfg->cbb = scratch;
}

typedef gboolean (*Rewriter) (OrvaCompile *cfg, OrvaInst *ins);

/* One walk over bb; TRUE when a rewriting asked for another walk. */
static gboolean
walk_block (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *scratch, Rewriter rewrite)
{
	gboolean again = FALSE;
	OrvaInst *prev = NULL;
	empty_scratch (cfg, scratch);
	for (OrvaInst *ins = bb->code; ins;) {
		// The |= calls the rewriter for every instruction, even once again is already TRUE.
		again |= rewrite (cfg, ins);
		// Rewriters may append only straight-line code. One that opened a new block would move
		// cfg->cbb, while the replacement below passes scratch as both the first and the last
		// block.
		orvaeg_assert (cfg->cbb == scratch);
		if (scratch->code) {
			orva_replace_ins (cfg, bb, ins, &prev, scratch, scratch);
			empty_scratch (cfg, scratch);
		} else {
			prev = ins;
		}
		/* prev is the last instruction kept or put in place: go on after it. */
		ins = prev ? prev->next : bb->code;
	}
	return again;
}

// Borrows cfg->cbb as the place where the emit helpers append, and restores it at the end. One
// scratch block serves all the blocks in turn.
extern "C" void
orva_decompose_vtype_opts (OrvaCompile *cfg)
{
	OrvaBasicBlock *saved_cbb = cfg->cbb;
	OrvaBasicBlock *scratch = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (cfg->verbose_level > 2)
			orva_print_bb (bb, "BEFORE LOWER-VTYPE-OPTS ");
		// Repeats until a walk meets no OP_OUTARG_VT. Instructions already lowered no longer match
		// a case and pass through unchanged.
		while (walk_block (cfg, bb, scratch, decompose_vtype))
			;
		if (cfg->verbose_level > 2)
			orva_print_bb (bb, "AFTER LOWER-VTYPE-OPTS ");
	}
	cfg->cbb = saved_cbb;
}

// Leaves every other value-type opcode as it is. A store never asks for another walk, so the
// result is FALSE and one walk per block is enough.
static gboolean
decompose_storev_only (OrvaCompile *cfg, OrvaInst *ins)
{
	if (ins->opcode == OP_STOREV_MEMBASE)
		decompose_vtype (cfg, ins);
	return FALSE;
}

extern "C" void
orva_decompose_vtype_opts_llvm (OrvaCompile *cfg)
{
	OrvaBasicBlock *saved_cbb = cfg->cbb;
	OrvaBasicBlock *scratch = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		walk_block (cfg, bb, scratch, decompose_storev_only);
	cfg->cbb = saved_cbb;
}

/* ---- array and string accesses ---- */

static void
null_check (OrvaCompile *cfg, int reg)
{
	// The exception tests the flags of this comparison, so nothing that changes the flags may come
	// between the two.
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, reg, 0);
	emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
}

static void
length_load (OrvaCompile *cfg, OrvaInst *ins, gint32 offset)
{
	// The explicit check needs both the flag on the instruction and the compile-wide setting, and
	// must precede the load, which reads through the same register.
	if ((ins->flags & ins_may_fault) && cfg->emit_null_checks)
		null_check (cfg, ins->sreg1);
	OrvaInst *load = emit_load_membase (cfg, OP_LOADI4_MEMBASE, ins->dreg, ins->sreg1, offset);
	load->type = STACK_I4;
	// Copying the flags keeps ins_may_fault on the load, whether or not an explicit check was
	// emitted.
	load->flags = ins->flags | ins_invariant_load;
}

static void
new_array (OrvaCompile *cfg, OrvaInst *ins)
{
	OrvaClass *eclass = (OrvaClass *) ins->inst_p1;
	// This move is not appended to the block here; it only wraps the length vreg as an
	// instruction, the form in which the call helper takes its arguments.
	OrvaInst *length = inst_new (cfg, OP_MOVE);
	length->dreg = ins->sreg1;
	OrvaCallInst *call;

	// Shared code cannot fix the domain at compile time, so it passes the domain variable and the
	// element class at run time. Otherwise the vtable for cfg->domain is built into the code as a
	// constant.
	if (cfg->opt & ORVA_OPT_SHARED) {
		// Created on first use and kept in cfg, so later allocations in the method read the same
		// variable.
		if (!cfg->domainvar)
			cfg->domainvar = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		OrvaInst *domain = inst_new (cfg, orva_type_to_regmove (cfg, cfg->domainvar->inst_vtype));
		type_to_eval_stack_type (cfg, cfg->domainvar->inst_vtype, domain);
		domain->dreg = orva_alloc_dreg (cfg, (OrvaStackType) domain->type);
		domain->sreg1 = cfg->domainvar->dreg;
		inst_append (cfg->cbb, domain);
		OrvaInst *klass = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, eclass, STACK_PTR);
		OrvaInst *args [3] = { domain, klass, length };
		call = orva_emit_jit_icall (cfg, (gconstpointer) orva_array_new, args);
	} else {
		// The vtable wanted is that of the one-dimensional array, not of its element: for an int
		// element class it is the vtable of int[].
		OrvaClass *array_class = orva_array_class_get (eclass, 1);
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, array_class);
		orvaeg_assert (vtable);
		/* Ahead of time the constant is found again through its class. */
		gconstpointer target = cfg->compile_aot ? (gconstpointer) vtable->klass : (gconstpointer) vtable;
		OrvaInst *vt = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE, target, STACK_PTR);
		OrvaInst *args [2] = { vt, length };
		call = orva_emit_jit_icall (cfg, (gconstpointer) orva_array_new_specific, args);
	}
	// The call writes straight into the vreg of the OP_NEWARR it replaces, so later readers of the
	// array need no change.
	call->inst.dreg = ins->dreg;
}

static gboolean
decompose_array_access (OrvaCompile *cfg, OrvaInst *ins)
{
	switch (ins->opcode) {
	case OP_STRLEN:
		length_load (cfg, ins, (gint32) offsetof (OrvaString, length));
		break;
	case OP_LDLEN:
		length_load (cfg, ins, (gint32) offsetof (OrvaArray, max_length));
		break;
	case OP_BOUNDS_CHECK: {
		if (cfg->emit_null_checks)
			null_check (cfg, ins->sreg1);
		// Compares the length in memory, at offset inst_imm from the object, with the index in
		// sreg2, and throws when length <= index. With length 5, index 4 passes, index 5 throws,
		// and index -1 throws because it reads as 4294967295.
		OrvaInst *cmp = inst_new (cfg, OP_X86_COMPARE_MEMBASE_REG);
		cmp->sreg1 = ins->sreg1;
		cmp->inst_offset = ins->inst_imm;
		cmp->sreg2 = ins->sreg2;
		inst_append (cfg->cbb, cmp);
		/* Unsigned: a negative index is as far out as a large one. */
		emit_cond_exc (cfg, OP_COND_EXC_LE_UN, "IndexOutOfRangeException");
		break;
	}
	case OP_NEWARR:
		new_array (cfg, ins);
		break;
	default:
		break;
	}
	// None of the replacements contains an opcode handled here, so no second walk is requested.
	return FALSE;
}

extern "C" void
orva_decompose_array_access_opts (OrvaCompile *cfg)
{
	OrvaBasicBlock *saved_cbb = cfg->cbb;
	OrvaBasicBlock *scratch = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		// Code that adds one of these accesses to a block must also set has_array_access, or the
		// access is never lowered.
		if (!bb->has_array_access)
			continue;
		if (cfg->verbose_level > 3)
			orva_print_bb (bb, "BEFORE DECOMPOSE-ARRAY-ACCESS-OPTS ");
		walk_block (cfg, bb, scratch, decompose_array_access);
		if (cfg->verbose_level > 3)
			orva_print_bb (bb, "AFTER DECOMPOSE-ARRAY-ACCESS-OPTS ");
	}
	cfg->cbb = saved_cbb;
}
