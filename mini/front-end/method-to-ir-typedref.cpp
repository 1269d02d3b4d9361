/*
 * method-to-ir-typedref.cpp: the typed-reference opcodes mkrefany, refanyval and refanytype. A
 * typed reference lives in a compile variable of System.TypedReference; its fields are reached
 * through the variable's address.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/opcodes.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/ir/stack-slots.h"
#include "mini/exec/shared-generics.h"

// Handles the typed-reference opcodes as loads and stores on a record of type, value and klass
// words. handle_mkrefany fills the three words of a new variable and pushes its contents,
// handle_refanyval compares the stored klass before pushing value, and handle_refanytype pushes
// the type word. Each handler runs common_checks first and moves t->sp and t->ip only after its
// last failure return, so a failed opcode has popped nothing.
enum {
	OFF_TYPE = offsetof (OrvaTypedRef, type),
	OFF_VALUE = offsetof (OrvaTypedRef, value),
	OFF_KLASS = offsetof (OrvaTypedRef, klass),
	OFF_BYVAL_ARG = offsetof (OrvaClass, byval_arg),
};

// Reads a little-endian token byte by byte, since an IL operand has no alignment: 05 00 00 02
// gives 0x02000005. The top byte is widened to unsigned before its shift, so it never shifts into
// the sign bit of an int.
static guint32
read32 (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

/* The address of the variable holding a typed-reference value; a value no variable owns gets
 * one for its vreg. */
static OrvaInst *
typedref_address (OrvaCompile *cfg, OrvaInst *value)
{
	OrvaInst *var = NULL;
	// The range test comes first because dreg can be negative or lie beyond the end of the table.
	if (value->dreg >= 0 && value->dreg < cfg->vreg_to_inst_len)
		var = cfg->vreg_to_inst [value->dreg];
	if (!var)
		var = orva_compile_create_var_for_vreg (cfg, &orva_defaults.typed_reference_class->byval_arg, OP_LOCAL,
		        value->dreg);
	return emit_var_address (cfg, var);
}

// The operand argument counts the bytes that must follow the first opcode byte: 4 for a class
// token, 1 for the second byte of refanytype. The stack test also guards the handlers' read of sp
// [-1].
static OrvaTranslateStatus
common_checks (OrvaTranslator *t, int operand)
{
	if (t->cfg->gsharedvt)
		return ORVA_TRANSLATE_GSHAREDVT_FAILURE;
	if (!orva_stack_has (t, 1) || (operand && !orva_operand_fits (t, t->ip, operand)))
		return ORVA_TRANSLATE_UNVERIFIED;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_mkrefany (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaTranslateStatus st = common_checks (t, 4);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	OrvaInst *ptr = t->sp [-1];
	if (ptr->type != STACK_MP && ptr->type != STACK_PTR)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *klass = fe_class_from_token (t, read32 (t->ip + 1));
	if (!klass)
		return fe_load_failure (t);
	// Stays 0 outside shared code, so the rgctx fetch below is reached in shared code only.
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
	--t->sp;

	OrvaInst *var = orva_compile_create_var (cfg, &orva_defaults.typed_reference_class->byval_arg, OP_LOCAL);
	OrvaInst *addr = emit_var_address (cfg, var);
	if (context_used || cfg->compile_aot) {
		/* The class comes from a slot or the GOT: the type record is derived from it. */
		OrvaInst *k = context_used ? emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_KLASS) : emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR);
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, addr->dreg, OFF_KLASS, k->dreg);
		// The type record is embedded in the class, so its address is the class address plus a
		// fixed offset and needs no fetch of its own.
		OrvaInst *type = emit_binop_imm (cfg, OP_ADD_IMM, orva_alloc_preg (cfg), k->dreg, OFF_BYVAL_ARG);
		type->type = STACK_PTR;
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, addr->dreg, OFF_TYPE, type->dreg);
	} else {
		// Just in time both addresses are already known and are stored as immediates.
		emit_store_membase_imm (cfg, OP_STOREI4_MEMBASE_IMM, addr->dreg, OFF_TYPE, (gint32) (gsize) &klass->byval_arg);
		emit_store_membase_imm (cfg, OP_STOREI4_MEMBASE_IMM, addr->dreg, OFF_KLASS, (gint32) (gsize) klass);
	}
	emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, addr->dreg, OFF_VALUE, ptr->dreg);

	OrvaInst *load = emit_temp_load (cfg, var);
	// The later typed-reference opcodes accept their operand by this stack type.
	load->type = STACK_VTYPE;
	load->klass = orva_defaults.typed_reference_class;
	*t->sp++ = load;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_refanyval (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaTranslateStatus st = common_checks (t, 4);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	OrvaInst *tr = t->sp [-1];
	if (tr->type != STACK_VTYPE)
		return ORVA_TRANSLATE_UNVERIFIED;
	int klass_reg = orva_alloc_preg (cfg);
	int dreg = orva_alloc_preg (cfg);
	OrvaClass *klass = fe_class_from_token (t, read32 (t->ip + 1));
	if (!klass)
		return fe_load_failure (t);
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
	--t->sp;

	OrvaInst *addr = typedref_address (cfg, tr);
	// The test is for the identical class, not for compatibility: a reference made for String and
	// read as Object throws InvalidCastException.
	emit_load_membase (cfg, OP_LOAD_MEMBASE, klass_reg, addr->dreg, OFF_KLASS)->type = STACK_PTR;
	if (context_used) {
		OrvaInst *k = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_KLASS);
		emit_binop (cfg, OP_COMPARE, -1, klass_reg, k->dreg);
		emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "InvalidCastException");
	} else {
		mini_emit_class_check_inst (cfg, klass_reg, klass);
	}
	// Emitted behind the check, so the pointer is read only when the class matched.
	OrvaInst *value = emit_load_membase (cfg, OP_LOAD_MEMBASE, dreg, addr->dreg, OFF_VALUE);
	value->type = STACK_MP;
	value->klass = klass;
	*t->sp++ = value;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_refanytype (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaTranslateStatus st = common_checks (t, 1);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	OrvaInst *tr = t->sp [-1];
	if (tr->type != STACK_VTYPE)
		return ORVA_TRANSLATE_UNVERIFIED;
	--t->sp;
	OrvaInst *addr = typedref_address (cfg, tr);
	OrvaType *handle_type = &orva_defaults.typehandle_class->byval_arg;
	// The load needs its destination register up front, and the register kind depends on the stack
	// type. A zeroed scratch instruction takes that type first; the real load gets it again below.
	OrvaInst probe;
	memset (&probe, 0, sizeof (probe));
	type_to_eval_stack_type (cfg, handle_type, &probe);
	OrvaInst *load = emit_load_membase (cfg, orva_type_to_load_membase (cfg, handle_type),
	        orva_alloc_dreg (cfg, (OrvaStackType) probe.type), addr->dreg, OFF_TYPE);
	type_to_eval_stack_type (cfg, handle_type, load);
	*t->sp++ = load;
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}
