/*
 * method-to-ir-branches.cpp: the control-flow opcodes (br, brtrue/brfalse, compare-and-branch,
 * switch, leave, endfinally, ret) and two helpers other opcode families use: a call that throws
 * a given exception object, and the zero-initialisation of a variable by type.
 *
 * Each handler ends the current block: values left below its operands go to the successors'
 * entry variables first, so that a conditional branch always directly follows its compare.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"
#include "mini/front-end/method-to-ir.h"
#include "utils/thread-registry.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/native-types.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/driver/compile-driver.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/threads/thread-requests.h"

// Assembles a little-endian operand byte by byte, so it needs no alignment in the instruction
// stream. The top byte is widened to unsigned before the shift, because a byte of 0x80 or more
// shifted by 24 does not fit a signed int. The bytes FE FF FF FF give -2.
static inline gint32
read_i32 (const guint8 *p)
{
	return (gint32) (p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24));
}

/* The block a branch at t->ip goes to, or NULL when there is none or the branch would enter a
 * handler from outside it (a handler runs only when its clause calls it). */
static OrvaBasicBlock *
branch_target (OrvaTranslator *t, const guint8 *to)
{
	const OrvaMethodHeader *header = t->header;
	// Clause offsets only mean something inside the method's code, so a target outside it skips
	// the clause test and goes straight to block_for_il.
	if (to >= header->code && to < header->code + header->code_size) {
		guint32 from_off = (guint32) (t->ip - header->code), to_off = (guint32) (to - header->code);
		for (int i = 0; i < header->num_clauses; ++i) {
			const OrvaExceptionClause *c = &header->clauses [i];
			// Subtracting the start, rather than adding the length to it, avoids unsigned
			// wrap-around at the top of the range. With handler_offset 10 and handler_len 5,
			// offset 14 gives 4 < 5 and is inside, while 15 gives 5 and is outside.
			bool to_in = c->handler_offset <= to_off && to_off - c->handler_offset < c->handler_len;
			bool from_in = c->handler_offset <= from_off && from_off - c->handler_offset < c->handler_len;
			// Each clause is judged on its own: a branch within one handler passes, but a branch
			// from an outer handler into one nested in it fails on the inner clause. Branches that
			// leave a handler are not refused here.
			if (to_in && !from_in)
				return NULL;
		}
	}
	return block_for_il (t->cfg, to);
}

/* Hands the values left on the stack to the successors; FALSE when they do not merge. */
static bool
flush_stack (OrvaTranslator *t)
{
	// The current block must already be linked to its successors, since the values go to their
	// entry variables. Operands the opcode consumes must be popped first, or they would be handed
	// on as well. A failed merge is reported through cfg->unverifiable, not through a return
	// value.
	handle_stack_args (t->cfg, t->stack_start, (int) (t->sp - t->stack_start));
	t->sp = t->stack_start;
	return !t->cfg->unverifiable;
}

/* br.s, br */
OrvaTranslateStatus
handle_br (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	bool shortf = *t->ip == ORVA_CEE_BR_S;
	int size = shortf ? 1 : 4;
	// Has to come before the displacement is read, as the operand could run past the end of the
	// code.
	if (!orva_operand_fits (t, t->ip, size))
		return ORVA_TRANSLATE_UNVERIFIED;
	const guint8 *next = t->ip + 1 + size;
	// Displacements are signed and count from the following instruction. A br.s at offset 10 with
	// operand byte 0xFB (-5) has its next instruction at 12 and so its target at 7.
	gint32 disp = shortf ? (gint8) t->ip [1] : read_i32 (t->ip + 1);
	OrvaBasicBlock *target = branch_target (t, next + disp);
	if (!target)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	orva_link_bblock (cfg, cfg->cbb, target);
	if (!flush_stack (t))
		return ORVA_TRANSLATE_UNVERIFIED;
	inst_append (cfg->cbb, br);
	// The value 1 ends the block without a fall-through. Conditional branches set 2 instead and
	// name the block that follows in t->tblock.
	t->start_new_bblock = 1;
	t->inline_cost += 10;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}

/* brfalse.s, brtrue.s, brfalse, brtrue: a compare with zero and an equal / not-equal branch. */
OrvaTranslateStatus
handle_brtrue_false (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	int op = *t->ip;
	bool shortf = op == ORVA_CEE_BRFALSE_S || op == ORVA_CEE_BRTRUE_S;
	bool is_true = op == ORVA_CEE_BRTRUE_S || op == ORVA_CEE_BRTRUE;
	int size = shortf ? 1 : 4;
	if (!orva_operand_fits (t, t->ip, size) || !orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *v = t->sp [-1];
	// A float or a struct has no compare with an integer zero here, so neither can be a condition.
	if (v->type == STACK_R8 || v->type == STACK_VTYPE)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *cmp = inst_new (cfg, OP_ICOMPARE_IMM);
	cmp->sreg1 = v->dreg;
	cmp->inst_imm = 0;
	// Selects the compare for the operand's type: a 64-bit value turns the opcode into
	// OP_LCOMPARE_IMM, which is dealt with further down. STACK_INV means that the type cannot be
	// compared.
	type_from_op (cmp, v, NULL);
	if (cmp->type == STACK_INV)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *br = inst_new (cfg, is_true ? ORVA_CEE_BNE_UN : ORVA_CEE_BEQ);
	type_from_op (br, v, NULL);
	// type_from_op should have replaced the IL opcode by a typed branch. An opcode still below
	// OP_LOAD means that there is none for this operand.
	if (br->opcode < OP_LOAD)
		return ORVA_TRANSLATE_UNVERIFIED;

	const guint8 *next = t->ip + 1 + size;
	gint32 disp = shortf ? (gint8) t->ip [1] : read_i32 (t->ip + 1);
	OrvaBasicBlock *target = branch_target (t, next + disp);
	// The fall-through gets the same test as the target, so code cannot run off the end of a block
	// straight into a handler that starts at next.
	OrvaBasicBlock *fall = branch_target (t, next);
	if (!target || !fall)
		return ORVA_TRANSLATE_UNVERIFIED;
	// The condition is consumed before the flush, so the successors do not receive it. The compare
	// still reaches it through v->dreg.
	t->sp--;
	orva_link_bblock (cfg, cfg->cbb, target);
	orva_link_bblock (cfg, cfg->cbb, fall);
	if (!flush_stack (t))
		return ORVA_TRANSLATE_UNVERIFIED;

	// The 64-bit compare takes its zero from a register. The constant is emitted before the
	// compare is appended, which keeps compare and branch adjacent.
	if (cmp->opcode == OP_LCOMPARE_IMM) {
		OrvaInst *zero = emit_i8const (cfg, 0);
		cmp->opcode = OP_LCOMPARE;
		cmp->sreg2 = zero->dreg;
	}
	inst_append (cfg->cbb, cmp);
	// The array provides the two slots that inst_true_bb and inst_false_bb fill, so it must exist
	// before they are assigned.
	br->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
	br->inst_true_bb = target;
	br->inst_false_bb = fall;
	inst_append (cfg->cbb, br);
	t->start_new_bblock = 2;
	t->tblock = fall;
	t->inline_cost += 10;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}

/* beq.s .. blt.un.s, beq .. blt.un */
OrvaTranslateStatus
handle_cmp_branch (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	int op = *t->ip;
	bool shortf = op >= ORVA_CEE_BEQ_S && op <= ORVA_CEE_BLT_UN_S;
	int size = shortf ? 1 : 4;
	// The short and long forms are two runs of opcodes in the same order, so one constant distance
	// maps each to its partner: bge.s (0x2F) plus 13 is bge (0x3C). From here on only the long
	// form matters.
	int long_op = shortf ? op + (ORVA_CEE_BEQ - ORVA_CEE_BEQ_S) : op;
	if (!orva_operand_fits (t, t->ip, size) || !orva_stack_has (t, 2))
		return ORVA_TRANSLATE_UNVERIFIED;
	// t->sp points one past the top, so b was pushed last and a is the left operand. Swapping them
	// would reverse the ordered branches such as blt.
	OrvaInst *a = t->sp [-2], *b = t->sp [-1];
	OrvaInst *cmp = inst_new (cfg, OP_COMPARE);
	cmp->sreg1 = a->dreg;
	cmp->sreg2 = b->dreg;
	type_from_op (cmp, a, b);
	if (cmp->type == STACK_INV)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *br = inst_new (cfg, long_op);
	type_from_op (br, a, b);
	// As in handle_brtrue_false, an opcode left below OP_LOAD means that this pair of operand
	// types has no such branch.
	if (br->opcode < OP_LOAD)
		return ORVA_TRANSLATE_UNVERIFIED;
	const guint8 *next = t->ip + 1 + size;
	gint32 disp = shortf ? (gint8) t->ip [1] : read_i32 (t->ip + 1);
	OrvaBasicBlock *target = branch_target (t, next + disp);
	OrvaBasicBlock *fall = branch_target (t, next);
	if (!target || !fall)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp -= 2;
	br->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
	br->inst_true_bb = target;
	br->inst_false_bb = fall;
	orva_link_bblock (cfg, cfg->cbb, target);
	orva_link_bblock (cfg, cfg->cbb, fall);
	if (!flush_stack (t))
		return ORVA_TRANSLATE_UNVERIFIED;
	inst_append (cfg->cbb, cmp);
	inst_append (cfg->cbb, br);
	t->start_new_bblock = 2;
	t->tblock = fall;
	t->inline_cost += 10;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}

/* switch: a bounds check to the default block, then a jump through a table of block addresses. */
OrvaTranslateStatus
handle_switch (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	int offset_reg = orva_alloc_preg (cfg);
	int target_reg = orva_alloc_preg (cfg);
	int table_reg = orva_alloc_preg (cfg);
	int sum_reg = orva_alloc_preg (cfg);
	if (!orva_operand_fits (t, t->ip, 4) || !orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *v = t->sp [-1];
	// The index is compared and scaled with 32-bit operations below, so 64-bit integers, floats,
	// references and structs are refused.
	if (v->type != STACK_I4 && v->type != STACK_PTR)
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 n = (guint32) read_i32 (t->ip + 1);
	/* Bytes from the opcode to the end of the code, against the size of the whole table. */
	guint64 avail = (guint64) (t->end - t->ip);
	// One opcode byte, four for the count, then four per entry: 3 entries need 17 bytes. The sum
	// is done in 64 bits because a count of 0x40000000 would wrap to a size of 5 in 32 bits and
	// pass the test.
	guint64 need = 5 + 4 * (guint64) n;
	if (need > avail)
		return ORVA_TRANSLATE_UNVERIFIED;
	const guint8 *table_ip = t->ip + 5;
	const guint8 *end = table_ip + 4 * (gsize) n;
	OrvaBasicBlock *deflt = branch_target (t, end);
	if (!deflt)
		return ORVA_TRANSLATE_UNVERIFIED;
	// An empty switch still gets one slot, so the allocation is never of size zero.
	OrvaBasicBlock **targets = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock *) * (n ? n : 1));
	for (guint32 i = 0; i < n; ++i) {
		// Every displacement counts from the end of the whole table, not from its own entry. With
		// the opcode at offset 20 and two entries, the table starts at 25 and ends at 33, so an
		// entry of 4 leads to 37.
		targets [i] = branch_target (t, end + read_i32 (table_ip + 4 * i));
		if (!targets [i])
			return ORVA_TRANSLATE_UNVERIFIED;
	}
	t->sp--;
	deflt->flags |= BB_INDIRECT_TARGET;
	for (guint32 i = 0; i < n; ++i)
		targets [i]->flags |= BB_INDIRECT_TARGET;
	// Leftover values must be stored before the bounds check splits the block, so that both the
	// default path and the table path find them. The flush needs the successors linked at this
	// point; with an empty stack the links made below are enough.
	if (t->sp != t->stack_start) {
		orva_link_bblock (cfg, cfg->cbb, deflt);
		for (guint32 i = 0; i < n; ++i)
			orva_link_bblock (cfg, cfg->cbb, targets [i]);
		if (!flush_stack (t))
			return ORVA_TRANSLATE_UNVERIFIED;
	}

	// The unsigned comparison covers both ends of the range at once: with n = 3, indexes 0 to 2 go
	// on to the table, while 3 and -1 (0xFFFFFFFF) go to the default block. With n = 0 every index
	// does.
	emit_binop_imm (cfg, OP_ICOMPARE_IMM, -1, v->dreg, (gint32) n);
	emit_branch_block (cfg, OP_INT_BGE_UN, deflt);
	// The conditional branch closed the old block, so the translator has to follow cfg to the
	// block that holds the table jump.
	t->bblock = cfg->cbb;

	// These edges belong to the block that performs the indirect jump, which is not the one linked
	// before the flush.
	for (guint32 i = 0; i < n; ++i)
		orva_link_bblock (cfg, cfg->cbb, targets [i]);
	OrvaJumpInfoBBTable *table = (OrvaJumpInfoBBTable *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfoBBTable));
	table->table = targets;
	table->table_size = (int) n;
	cfg->cbb->has_switch_table = 1;

	// Table entries are 4-byte addresses, so index 2 becomes byte offset 8.
	emit_binop_imm (cfg, OP_SHL_IMM, offset_reg, v->dreg, 2)->type = STACK_PTR;
	OrvaInst *addr;
	// Either way table_reg ends up holding the table's address. Ahead-of-time code obtains it as a
	// runtime constant in a register of its own, which replaces the one reserved above; otherwise
	// OP_JUMP_TABLE carries the table itself.
	if (cfg->compile_aot) {
		addr = emit_runtime_const (cfg, ORVA_PATCH_INFO_SWITCH, table, STACK_PTR);
		table_reg = addr->dreg;
	} else {
		addr = inst_new (cfg, OP_JUMP_TABLE);
		addr->dreg = table_reg;
		addr->inst_p0 = table;
		addr->inst_c1 = ORVA_PATCH_INFO_SWITCH;
		addr->type = STACK_PTR;
		inst_append (cfg->cbb, addr);
	}
	emit_binop (cfg, OP_INT_ADD, sum_reg, table_reg, offset_reg)->type = STACK_PTR;
	emit_load_membase (cfg, OP_LOAD_MEMBASE, target_reg, sum_reg, 0)->type = STACK_PTR;
	emit_unop (cfg, OP_BR_REG, -1, target_reg);
	t->start_new_bblock = 1;
	t->inline_cost += 20;
	t->ip = end;
	return ORVA_TRANSLATE_OK;
}

/* leave, leave.s: abort checks for the catch handlers left, calls of the finally handlers left,
 * then a jump to the target. The stack is discarded. */
OrvaTranslateStatus
handle_leave (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	bool shortf = *t->ip == ORVA_CEE_LEAVE_S;
	int size = shortf ? 1 : 4;
	if (!orva_operand_fits (t, t->ip, size))
		return ORVA_TRANSLATE_UNVERIFIED;
	const guint8 *next = t->ip + 1 + size;
	gint32 disp = shortf ? (gint8) t->ip [1] : read_i32 (t->ip + 1);
	const guint8 *target_ip = next + disp;
	OrvaBasicBlock *target = branch_target (t, target_ip);
	if (!target)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaMethodHeader *header = t->header;
	guint32 off = (guint32) (t->ip - header->code);
	guint32 len = (guint32) (next - t->ip);
	guint32 target_off = (guint32) (target_ip - header->code);

	t->sp = t->stack_start;

	if (t->method->wrapper_type != ORVA_WRAPPER_RUNTIME_INVOKE) {
		for (int i = 0; i < header->num_clauses; ++i) {
			OrvaExceptionClause *clause = &header->clauses [i];
			if (clause->flags != ORVA_EXCEPTION_CLAUSE_NONE)
				continue;
			// The whole instruction, opcode and operand, must lie in the handler. Nested catch
			// handlers each match and each get their own check.
			if (!(clause->handler_offset <= off && off + len <= clause->handler_offset + clause->handler_len))
				continue;
			/* A pending abort must not be swallowed by leaving the catch. */
			OrvaCallInst *call = orva_emit_jit_icall (cfg, (gconstpointer) orva_thread_get_undeniable_exception, NULL);
			// A null result branches around the throw. Each check therefore splits the block, and
			// what follows, including the next check and the finally calls, is emitted into
			// dont_throw.
			OrvaBasicBlock *dont_throw = block_new (cfg);
			emit_binop_imm (cfg, OP_COMPARE_IMM, -1, call->inst.dreg, 0);
			emit_branch_block (cfg, OP_INT_BEQ, dont_throw);
			emit_unop (cfg, OP_THROW, -1, call->inst.dreg);
			block_start (cfg, dont_throw);
			t->bblock = cfg->cbb;
		}
	}

	// The CIL format lists nested clauses before the ones enclosing them, so walking upwards calls
	// the finally handlers from the innermost outwards. Changing the direction would change the
	// order in which they run.
	for (int i = 0; i < header->num_clauses; ++i) {
		OrvaExceptionClause *clause = &header->clauses [i];
		if (clause->flags != ORVA_EXCEPTION_CLAUSE_FINALLY)
			continue;
		bool leave_in_try = clause->try_offset <= off && off < clause->try_offset + clause->try_len;
		bool target_in_try = clause->try_offset <= target_off && target_off < clause->try_offset + clause->try_len;
		// A finally runs only when control really leaves its try block. For a try covering offsets
		// 0 to 19 and a leave at 15, a target of 30 calls the handler and a target of 5 does not.
		if (!leave_in_try || target_in_try)
			continue;
		OrvaBasicBlock *tblock = clause->handler_offset < (guint32) cfg->cil_offset_to_bb_len ?
		        cfg->cil_offset_to_bb [clause->handler_offset] :
		        NULL;
		// The handler's first instruction must already have a block when the leave is translated,
		// as none is created here.
		orvaeg_assert (tblock);
		orva_link_bblock (cfg, cfg->cbb, tblock);
		OrvaInst *ins = inst_new (cfg, OP_CALL_HANDLER);
		ins->inst_target_bb = tblock;
		/* The jit info numbers the clauses of the compile's own header, which is another parse
		 * of the same method: name the clause there, so that its try holes point at it. */
		ins->inst_p1 = t->method == cfg->method && cfg->header && i < (int) cfg->header->num_clauses ?
		        &cfg->header->clauses [i] :
		        clause;
		inst_append (cfg->cbb, ins);
		cfg->cbb->calls_handler = 1;
	}

	// Reached once the last called handler has returned, so it must follow all the OP_CALL_HANDLER
	// instructions.
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	orva_link_bblock (cfg, cfg->cbb, target);
	inst_append (cfg->cbb, br);
	t->start_new_bblock = 1;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}

/* endfinally (endfault) */
OrvaTranslateStatus
handle_endfinally (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	/* Only a finally or fault handler may end with it: elsewhere there is no handler frame to
	 * return from. */
	guint32 off = (guint32) (t->ip - t->header->code);
	bool in_handler = false;
	for (int i = 0; i < t->header->num_clauses && !in_handler; ++i) {
		OrvaExceptionClause *clause = &t->header->clauses [i];
		// Catch and filter clauses do not count, so an endfinally lying only in one of those is
		// refused. The handler's end offset is exclusive.
		in_handler = (clause->flags == ORVA_EXCEPTION_CLAUSE_FINALLY || clause->flags == ORVA_EXCEPTION_CLAUSE_FAULT) &&
		        clause->handler_offset <= off && off < clause->handler_offset + clause->handler_len;
	}
	if (!in_handler)
		return ORVA_TRANSLATE_UNVERIFIED;
	// An inlined body is left out by the method comparison, since its offsets belong to a
	// different method from the one being compiled.
	if (t->sp != t->stack_start && t->seq_points && t->method == cfg->method)
		inst_append (cfg->cbb, new_seq_point (cfg, (guint32) (t->ip - t->header->code), FALSE));
	OrvaInst *ins = inst_new (cfg, OP_ENDFINALLY);
	inst_append (cfg->cbb, ins);
	// Leftover values are dropped instead of flushed, and no successor is linked: the handler
	// returns to whichever OP_CALL_HANDLER or unwinding step entered it.
	t->sp = t->stack_start;
	t->start_new_bblock = 1;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

/* The type with enumerations reduced to their base type and native-size structs to their
 * primitive. */
static OrvaType *
replace_type (OrvaType *type)
{
	type = mini_native_type_replace_type (type);
	// A byref is a pointer whatever it points to, so it must be returned before its element type
	// is looked at.
	if (type->byref)
		return type;
	if (type->type == ORVA_TYPE_VALUETYPE && type->data.klass->enumtype)
		return orva_class_enum_basetype (type->data.klass);
	// An enum nested in a generic class appears as a generic instance, not as a value type, and
	// needs its own test to be reduced.
	if (type->type == ORVA_TYPE_GENERICINST && type->data.generic_class->container_class->enumtype)
		return orva_class_enum_basetype (type->data.generic_class->container_class);
	return type;
}

/* Whether a value of the type is stored as a value type in memory (stobj). */
static bool
type_is_stobj (OrvaType *type)
{
	type = replace_type (type);
	if (type->byref)
		return false;
	// Enums have already become their base type here, so a remaining VALUETYPE is a real struct. A
	// generic instance may be a class or a struct, and its container class decides.
	switch (type->type) {
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF:
		return true;
	case ORVA_TYPE_GENERICINST:
		return type->data.generic_class->container_class->valuetype;
	default:
		return false;
	}
}

/* ret */
OrvaTranslateStatus
handle_ret (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethodSignature *sig = t->sig;
	// An inlined body does not return: it stores its result in return_var and jumps to end_bblock.
	// A block with no incoming edges cannot be reached, so nothing is stored there.
	if (!t->is_root) {
		if (t->return_var && cfg->cbb->in_count) {
			if (!orva_stack_has (t, 1))
				return ORVA_TRANSLATE_UNVERIFIED;
			OrvaInst *v = *--t->sp;
			if (target_type_is_incompatible (cfg, replace_type (sig->ret), v))
				return ORVA_TRANSLATE_UNVERIFIED;
			emit_temp_store (cfg, t->return_var, v);
			// Tells the rest of the compile that some ret did store a value in return_var.
			cfg->ret_var_set = 1;
		}
	} else {
		emit_instrumentation_call (cfg, (gconstpointer) orva_profiler_method_leave);
		// Pops this method's LMF: its first word links to the previous one, which is loaded and
		// made current again.
		if (cfg->lmf_var && cfg->cbb->in_count && cfg->lmf_ir) {
			OrvaInst *lmf = emit_var_address (cfg, cfg->lmf_var);
			int prev = orva_alloc_preg (cfg);
			emit_load_membase (cfg, OP_LOAD_MEMBASE, prev, lmf->dreg, 0)->type = STACK_PTR;
			/* Undoes whichever push the entry code made: the TLS slot or the LMF address. */
			if (cfg->lmf_ir_orva_lmf && mini_tls_get_supported (cfg, TLS_KEY_LMF)) {
				emit_tls_set (cfg, prev, TLS_KEY_LMF);
			} else {
				// Created on first use, so that several rets in one method share the same
				// variable.
				if (!cfg->lmf_addr_var)
					cfg->lmf_addr_var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
				OrvaInst *addr = emit_temp_load (cfg, cfg->lmf_addr_var);
				emit_store_membase (cfg, OP_STORE_MEMBASE_REG, addr->dreg, 0, prev);
			}
		}
		// When cfg->ret is not set nothing is popped, and a value still on the stack makes the
		// emptiness check below fail.
		if (cfg->ret) {
			if (t->seq_points && !t->sym_seq_points)
				inst_append (cfg->cbb, new_seq_point (cfg, (guint32) (t->ip - t->header->code), TRUE));
			OrvaInst *return_var = t->return_var;
			// return_var belongs to inlined bodies; a root method returns through cfg->ret.
			orvaeg_assert (!return_var);
			if (!orva_stack_has (t, 1))
				return ORVA_TRANSLATE_UNVERIFIED;
			OrvaInst *v = *--t->sp;
			OrvaType *ret_type = replace_type (sig->ret);
			int wt = t->method->wrapper_type;
			// The value is checked against the signature for ordinary and dynamic methods. Other
			// wrapper kinds skip the check.
			if ((wt == ORVA_WRAPPER_NONE || wt == ORVA_WRAPPER_DYNAMIC_METHOD) &&
			        target_type_is_incompatible (cfg, ret_type, v))
				return ORVA_TRANSLATE_UNVERIFIED;
			if (type_is_stobj (ret_type)) {
				// A struct is written through the address in vret_addr when there is one, and
				// otherwise into the cfg->ret variable. Other types go through the architecture's
				// return convention.
				if (cfg->vret_addr) {
					OrvaInst *addr = inst_new (cfg, OP_MOVE);
					addr->dreg = orva_alloc_ireg_mp (cfg);
					addr->sreg1 = cfg->vret_addr->dreg;
					addr->type = STACK_MP;
					addr->klass = cfg->ret->klass;
					inst_append (cfg->cbb, addr);
					OrvaInst *store = emit_store_membase (cfg, OP_STOREV_MEMBASE, addr->dreg, 0, v->dreg);
					// The store has no other record of which struct it copies, so the class must
					// be set on it.
					store->klass = orva_class_from_orva_type (ret_type);
				} else {
					emit_temp_store (cfg, cfg->ret, v);
				}
			} else {
				// Small integers are held as int32 on the evaluation stack, so the value is cut to
				// the declared type before it is placed for the caller.
				orva_arch_emit_setret (cfg, t->method, emit_narrow_to_type (cfg, ret_type, v));
			}
		}
	}
	// Holds for both paths: once the return value is popped nothing may be left, as the stack is
	// not flushed to the exit block.
	if (t->sp != t->stack_start)
		return ORVA_TRANSLATE_UNVERIFIED;
	// All rets of a body meet in a single block, bb_exit for the root or end_bblock for an inlined
	// body.
	OrvaBasicBlock *end = t->is_root ? cfg->bb_exit : t->end_bblock;
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = end;
	orva_link_bblock (cfg, cfg->cbb, end);
	inst_append (cfg->cbb, br);
	t->start_new_bblock = 1;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

// Looked up by the first emit_throw_exception and reused by later compiles.
static OrvaMethod *throw_exception_method;

// Only emits the call: the exception is raised when the compiled code gets there. The current
// block is not ended, so the caller decides how translation goes on.
extern "C" OrvaCallInst *
emit_throw_exception (OrvaCompile *cfg, OrvaObject *ex)
{
	if (!throw_exception_method) {
		OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, "System.Security", "SecurityManager");
		OrvaMethod *method = klass ? orva_class_get_method_from_name (klass, "ThrowException", 1) : NULL;
		// The method is required from the core library; there is no fallback when the lookup
		// fails.
		orvaeg_assert (method);
		throw_exception_method = method;
	}
	/* The collector does not scan code: the object lives as long as the code that embeds it. */
	orva_cfg_keep_object_alive (cfg, ex);
	OrvaInst *arg = emit_pconst (cfg, ex);
	/* The call keeps the argument array: it lives as long as the compile. */
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
	args [0] = arg;
	return orva_emit_method_call_full (cfg, throw_exception_method, NULL, FALSE, args, NULL, NULL, NULL);
}

// OP_R8CONST refers to its value by address, so the zero needs static storage that outlives the
// compile.
static const double r8_0 = 0.0;

// Appends one instruction to the current block that sets dreg to the zero of its type. No branch
// fills in an integer value, so the integer cases rely on inst_new returning cleared fields.
extern "C" OrvaInst *
emit_init_rvar (OrvaCompile *cfg, int dreg, OrvaType *rtype)
{
	OrvaType *type = replace_type (rtype);
	OrvaInst *ins;
	if (type->byref) {
		ins = inst_new (cfg, OP_ICONST);
		ins->type = STACK_PTR;
	} else if (type->type >= ORVA_TYPE_BOOLEAN && type->type <= ORVA_TYPE_U4) {
		ins = inst_new (cfg, OP_ICONST);
	} else if (type->type == ORVA_TYPE_I8 || type->type == ORVA_TYPE_U8) {
		// A 64-bit variable needs its own constant opcode so that the whole value is cleared.
		ins = inst_new (cfg, OP_I8CONST);
	} else if (type->type == ORVA_TYPE_R4 || type->type == ORVA_TYPE_R8) {
		// Single precision shares the double constant, because floats are tracked as STACK_R8.
		ins = inst_new (cfg, OP_R8CONST);
		ins->type = STACK_R8;
		ins->inst_p0 = (gpointer) &r8_0;
	} else if (type->type == ORVA_TYPE_VALUETYPE || type->type == ORVA_TYPE_TYPEDBYREF ||
	        (type->type == ORVA_TYPE_GENERICINST && type->data.generic_class->container_class->valuetype)) {
		OrvaClass *klass = orva_class_from_orva_type (type);
		// Vector classes use OP_XZERO only when SIMD optimisation is on; otherwise they are
		// cleared like other structs. The class is recorded on the instruction because the opcode
		// alone does not tell the struct's size.
		bool simd = (cfg->opt & ORVA_OPT_SIMD) && klass && klass->simd_type;
		ins = inst_new (cfg, simd ? OP_XZERO : OP_VZERO);
		ins->type = STACK_VTYPE;
		ins->klass = klass;
	} else {
		/* References, pointers, native ints, and type variables (shared as references). */
		ins = inst_new (cfg, OP_ICONST);
		ins->type = STACK_PTR;
	}
	ins->dreg = dreg;
	inst_append (cfg->cbb, ins);
	return ins;
}
