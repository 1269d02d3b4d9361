/*
 * method-to-ir-stack.cpp: block ends. Values left on the evaluation stack at a block end
 * reach the following blocks through shared variables; and the store compatibility test that
 * every typed store uses.
 */
#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/native-types.h"

/* Register kinds that may meet at a join: integers, pointers and references share one. */
static int
join_kind (int stack_type)
{
	switch (stack_type) {
	case STACK_I4:
	case STACK_PTR:
	case STACK_MP:
	case STACK_OBJ:
		return STACK_I4;
	default:
		return stack_type;
	}
}

static gboolean
join_compatible (OrvaCompile *cfg, OrvaInst *value, OrvaInst *var)
{
	OrvaInst probe = {};
	type_to_eval_stack_type (cfg, var->inst_vtype, &probe);
	if (join_kind (value->type) != join_kind (probe.type))
		return FALSE;
	if (value->type == STACK_VTYPE && value->klass != probe.klass)
		return FALSE;
	return TRUE;
}

static OrvaInst *
new_stack_var (OrvaCompile *cfg, OrvaInst *value, int slot)
{
	int st = value->type;
	if (st < STACK_I4 || st > STACK_VTYPE)
		orvaeg_error ("stack type %d to orvatype not handled\n", st);
	OrvaType *type = orva_stack_type_to_type ((OrvaStackType) st, value->klass);
	if (cfg->inlined_method || st == STACK_VTYPE || !cfg->intvars || slot >= (int) cfg->header->max_stack)
		return orva_compile_create_var (cfg, type, OP_LOCAL);
	guint16 *entry = &cfg->intvars [slot * STACK_MAX + st - 1];
	if (*entry)
		return cfg->varinfo [*entry];
	OrvaInst *var = orva_compile_create_var (cfg, type, OP_LOCAL);
	*entry = (guint16) var->inst_c0;
	return var;
}

extern "C" void
handle_stack_args (OrvaCompile *cfg, OrvaInst **sp, int count)
{
	OrvaBasicBlock *bb = cfg->cbb;
	/* A successor's in_stack says it was reached, its in_scount how deep: a depth of 0 alone
	 * cannot tell "reached empty" from "not reached yet". */
	if (!count) {
		for (int i = 0; i < bb->out_count; ++i) {
			OrvaBasicBlock *succ = bb->out_bb [i];
			if (succ->flags & BB_HANDLER_START)
				continue;
			if (!succ->in_stack)
				succ->in_stack = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
			else if (succ->in_scount) {
				cfg->unverifiable = 1;
				return;
			}
		}
		return;
	}
	if (cfg->verbose_level > 3)
		printf ("%d item(s) on exit from B%d\n", count, bb->block_num);

	if (!bb->out_scount) {
		bb->out_scount = (gint16) count;
		for (int i = 0; i < bb->out_count; ++i) {
			OrvaBasicBlock *succ = bb->out_bb [i];
			if (succ->flags & BB_HANDLER_START)
				continue;
			if (succ->in_stack) {
				bb->out_stack = succ->in_stack;
				break;
			}
		}
		if (!bb->out_stack) {
			bb->out_stack = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * count);
			for (int i = 0; i < count; ++i)
				bb->out_stack [i] = new_stack_var (cfg, sp [i], i);
		}
	}

	for (int i = 0; i < bb->out_count; ++i) {
		OrvaBasicBlock *succ = bb->out_bb [i];
		if (succ->flags & BB_HANDLER_START)
			continue;
		if (succ->in_stack) {
			if (succ->in_scount != bb->out_scount) {
				cfg->unverifiable = 1;
				return;
			}
			/* Equal depths are not enough: each value must fit the variable that
			 * carries its slot into the successor. */
			for (int j = 0; j < count; ++j) {
				if (!join_compatible (cfg, sp [j], succ->in_stack [j])) {
					cfg->unverifiable = 1;
					return;
				}
			}
		} else {
			succ->in_scount = (gint16) count;
			succ->in_stack = bb->out_stack;
		}
	}
	/* The exit stack may have been lent by a successor reached before. */
	for (int j = 0; j < count; ++j) {
		if (!join_compatible (cfg, sp [j], bb->out_stack [j])) {
			cfg->unverifiable = 1;
			return;
		}
	}

	cfg->cbb = bb;
	for (int i = 0; i < count; ++i) {
		OrvaInst *var = cfg->varinfo [bb->out_stack [i]->inst_c0];
		OrvaInst *store = emit_temp_store (cfg, var, sp [i]);
		store->cil_code = sp [i]->cil_code;
		sp [i] = var;
		if (cfg->verbose_level > 3)
			printf ("storing %d to temp %d\n", i, (int) var->inst_c0);
	}

	OrvaInst **locals = bb->out_stack;
	for (int i = 0; i < bb->out_count; ++i) {
		OrvaBasicBlock *succ = bb->out_bb [i];
		if (succ->flags & BB_HANDLER_START)
			continue;
		if (succ->in_stack == locals)
			continue;
		for (int j = 0; j < count; ++j) {
			OrvaInst *store = emit_temp_store (cfg, succ->in_stack [j], sp [j]);
			store->cil_code = sp [j]->cil_code;
			sp [j] = locals [j];
			if (cfg->verbose_level > 3)
				printf ("storing %d to temp %d\n", j, (int) succ->in_stack [j]->inst_c0);
		}
		locals = succ->in_stack;
		--i; /* look at the same successor again: it matches now */
	}
}

extern "C" int
target_type_is_incompatible (OrvaCompile *cfg, OrvaType *target, OrvaInst *arg)
{
	int t = arg->type;
	if (target->byref) {
		if (t == STACK_PTR)
			return 0;
		if (t == STACK_MP)
			return arg->klass != orva_class_from_orva_type (target);
		return 1;
	}
	OrvaType *simple = mini_native_type_replace_type (target);
	if (simple->type == ORVA_TYPE_VALUETYPE && simple->data.klass->enumtype)
		simple = orva_class_enum_basetype (simple->data.klass);
	else if (simple->type == ORVA_TYPE_GENERICINST && simple->data.generic_class->container_class->enumtype)
		simple = orva_class_enum_basetype (simple->data.generic_class->container_class);
	switch (simple->type) {
	case ORVA_TYPE_VOID:
		return 1;
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
		return t != STACK_I4 && t != STACK_PTR;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		return t != STACK_I8;
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8:
		return t != STACK_R8;
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
		return t != STACK_I4 && t != STACK_PTR && t != STACK_MP;
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		return t != STACK_OBJ;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF:
		return t != STACK_VTYPE || arg->klass != orva_class_from_orva_type (simple);
	case ORVA_TYPE_GENERICINST:
		if (simple->data.generic_class->container_class->valuetype)
			return t != STACK_VTYPE || arg->klass != orva_class_from_orva_type (simple);
		return t != STACK_OBJ;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		/* Outside shared code a type variable stands for nothing: no value fits it. */
		if (!cfg->generic_sharing_context)
			return TRUE;
		/* Value-type sharing is never active, so a shared type variable holds a reference. */
		return t != STACK_OBJ;
	default:
		orvaeg_error ("unknown type 0x%02x in target_type_is_incompatible", simple->type);
	}
}

extern "C" void
emit_stloc_ir (OrvaCompile *cfg, OrvaInst **sp, OrvaMethodHeader *header, int n)
{
	OrvaInst *var = cfg->locals [n];
	int op = orva_type_to_regmove (cfg, header->locals [n]);
	OrvaInst *value = emit_narrow_to_type (cfg, header->locals [n], sp [0]);
	if (op == OP_MOVE && cfg->cbb->last_ins == value &&
	        (value->opcode == OP_ICONST || value->opcode == OP_I8CONST)) {
		/* The constant writes the local directly. */
		value->dreg = var->dreg;
		return;
	}
	OrvaInst *ins = inst_new (cfg, orva_type_to_regmove (cfg, var->inst_vtype));
	ins->klass = var->klass;
	ins->sreg1 = value->dreg;
	ins->dreg = var->dreg;
	if (ins->opcode == OP_VMOVE)
		ins->klass = orva_class_from_orva_type (var->inst_vtype);
	inst_append (cfg->cbb, ins);
}
