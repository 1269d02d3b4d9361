/*
 * method-to-ir-typecheck.cpp: IR sequences that test, inside generated code, whether an object
 * or a class is compatible with a class known at compile time. They follow the run-time
 * layout: interfaces are one bit of a bitmap indexed by interface id, classes one slot of the
 * supertype table at the target's depth, arrays a rank and an element class. The casts debug
 * word additionally records the classes of a cast so that the exception can name them.
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/front-end/method-to-ir-objmodel.h"

/* Every class's supertype table has at least this many slots, so a target no deeper needs no
 * depth test before its slot is read. */
#define DEFAULT_SUPERTABLE_SIZE 6

static int
load_typed (OrvaCompile *cfg, int opcode, int base, gint32 offset, OrvaStackType type)
{
	int dreg = orva_alloc_preg (cfg);
	OrvaInst *ins = emit_load_membase (cfg, opcode, dreg, base, offset);
	ins->type = type;
	return dreg;
}

static int
load_ptr (OrvaCompile *cfg, int base, gint32 offset)
{
	return load_typed (cfg, OP_LOAD_MEMBASE, base, offset, STACK_PTR);
}

/* Compares a register with a class: an immediate just in time, a GOT constant ahead of time. */
static void
compare_with_class (OrvaCompile *cfg, int reg, OrvaClass *klass)
{
	if (cfg->compile_aot) {
		OrvaInst *c = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR);
		emit_binop (cfg, OP_COMPARE, -1, reg, c->dreg);
	} else {
		/* The class rides along so that dumps name it instead of printing its address. */
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, reg, (gint32) (gsize) klass)->klass = klass;
	}
}

extern "C" void
mini_emit_class_check_inst (OrvaCompile *cfg, int klass_reg, OrvaClass *klass)
{
	compare_with_class (cfg, klass_reg, klass);
	emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "InvalidCastException");
}

extern "C" void
mini_emit_class_check_branch (OrvaCompile *cfg, int klass_reg, OrvaClass *klass, int branch_op, OrvaBasicBlock *target)
{
	compare_with_class (cfg, klass_reg, klass);
	emit_branch_block (cfg, branch_op, target);
}

extern "C" void
mini_emit_max_iid_check (OrvaCompile *cfg, int max_iid_reg, OrvaClass *klass, OrvaBasicBlock *false_target)
{
	if (cfg->compile_aot) {
		OrvaInst *iid = emit_runtime_const (cfg, ORVA_PATCH_INFO_IID, klass, STACK_PTR);
		emit_binop (cfg, OP_COMPARE, -1, max_iid_reg, iid->dreg);
	} else {
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, max_iid_reg, klass->interface_id);
	}
	if (false_target)
		emit_branch_block (cfg, OP_INT_BLT_UN, false_target);
	else
		emit_cond_exc (cfg, OP_COND_EXC_LT_UN, "InvalidCastException");
}

extern "C" void
mini_emit_interface_bitmap_check (OrvaCompile *cfg, int intf_bit_reg, int base_reg, gboolean vtable_bitmap,
        OrvaClass *klass)
{
	gint32 offset = vtable_bitmap ? (gint32) offsetof (OrvaVTable, interface_bitmap) : (gint32) offsetof (OrvaClass, interface_bitmap);
	int bitmap = load_ptr (cfg, base_reg, offset);
	if (!cfg->compile_aot) {
		guint32 iid = klass->interface_id;
		int byte = load_typed (cfg, OP_LOADI1_MEMBASE, bitmap, (gint32) (iid >> 3), STACK_I4);
		OrvaInst *a = emit_binop_imm (cfg, OP_AND_IMM, intf_bit_reg, byte, 1 << (iid & 7));
		a->type = STACK_I4;
		return;
	}
	/* The id is known only once the image is loaded. */
	OrvaInst *iid = emit_runtime_const (cfg, ORVA_PATCH_INFO_IID, klass, STACK_PTR);
	int shifted = orva_alloc_ireg (cfg);
	emit_binop_imm (cfg, OP_SHR_IMM, shifted, iid->dreg, 3)->type = STACK_I4;
	int addr = orva_alloc_preg (cfg);
	emit_binop (cfg, OP_INT_ADD, addr, bitmap, shifted)->type = STACK_PTR;
	int byte = load_typed (cfg, OP_LOADU1_MEMBASE, addr, 0, STACK_I4);
	int masked = orva_alloc_ireg (cfg);
	emit_binop_imm (cfg, OP_INT_AND_IMM, masked, iid->dreg, 7)->type = STACK_I4;
	OrvaInst *one = emit_iconst (cfg, 1);
	int bit = orva_alloc_ireg (cfg);
	emit_binop (cfg, OP_INT_SHL, bit, one->dreg, masked)->type = STACK_I4;
	emit_binop (cfg, OP_INT_AND, intf_bit_reg, byte, bit)->type = STACK_I4;
}

/* The interface test on a vtable or a class record; both carry max_interface_id and the bitmap. */
static void
iface_cast (OrvaCompile *cfg, int reg, gboolean is_vtable, OrvaClass *klass,
        OrvaBasicBlock *false_target, OrvaBasicBlock *true_target)
{
	gint32 max_off = is_vtable ? (gint32) offsetof (OrvaVTable, max_interface_id) : (gint32) offsetof (OrvaClass, max_interface_id);
	int max_iid = load_typed (cfg, OP_LOADU2_MEMBASE, reg, max_off, STACK_I4);
	mini_emit_max_iid_check (cfg, max_iid, klass, false_target);
	int bit = orva_alloc_ireg (cfg);
	mini_emit_interface_bitmap_check (cfg, bit, reg, is_vtable, klass);
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, bit, 0);
	if (true_target)
		emit_branch_block (cfg, OP_INT_BNE_UN, true_target);
	else
		emit_cond_exc (cfg, OP_COND_EXC_EQ, "InvalidCastException");
}

extern "C" void
mini_emit_iface_cast (OrvaCompile *cfg, int vtable_reg, OrvaClass *klass, OrvaBasicBlock *false_target,
        OrvaBasicBlock *true_target)
{
	iface_cast (cfg, vtable_reg, TRUE, klass, false_target, true_target);
}

extern "C" void
mini_emit_iface_class_cast (OrvaCompile *cfg, int klass_reg, OrvaClass *klass, OrvaBasicBlock *false_target,
        OrvaBasicBlock *true_target)
{
	iface_cast (cfg, klass_reg, FALSE, klass, false_target, true_target);
}

/* The ancestor of the object's class at the target's depth; a deep target first tests the
 * depth, so that a shallower class is never read past its table. */
static int
load_supertype (OrvaCompile *cfg, int klass_reg, OrvaClass *klass, OrvaBasicBlock *false_target)
{
	orva_class_setup_supertypes (klass);
	int idepth = klass->idepth;
	if (idepth > DEFAULT_SUPERTABLE_SIZE) {
		int depth = load_typed (cfg, OP_LOADU2_MEMBASE, klass_reg, offsetof (OrvaClass, idepth), STACK_I4);
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, depth, idepth);
		if (false_target)
			emit_branch_block (cfg, OP_INT_BLT_UN, false_target);
		else
			emit_cond_exc (cfg, OP_COND_EXC_LT_UN, "InvalidCastException");
	}
	int stypes = load_ptr (cfg, klass_reg, offsetof (OrvaClass, supertypes));
	return load_ptr (cfg, stypes, (idepth - 1) * (gint32) sizeof (gpointer));
}

extern "C" void
mini_emit_isninst_cast_inst (OrvaCompile *cfg, int klass_reg, OrvaClass *klass, OrvaBasicBlock *false_target,
        OrvaBasicBlock *true_target)
{
	int stype = load_supertype (cfg, klass_reg, klass, false_target);
	mini_emit_class_check_branch (cfg, stype, klass, OP_INT_BEQ, true_target);
}

extern "C" void
mini_emit_castclass_inst (OrvaCompile *cfg, int obj_reg, int klass_reg, OrvaClass *klass, OrvaBasicBlock *object_is_null)
{
	if (klass->rank) {
		int rank = load_typed (cfg, OP_LOADU1_MEMBASE, klass_reg, offsetof (OrvaClass, rank), STACK_I4);
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, rank, klass->rank);
		emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "InvalidCastException");
		int eclass = load_ptr (cfg, klass_reg, offsetof (OrvaClass, cast_class));
		OrvaClass *cast = klass->cast_class;
		OrvaClass *enum_class = orva_defaults.enum_class;
		OrvaClass *valuetype_class = enum_class ? enum_class->parent : NULL;
		if (cast == orva_defaults.object_class) {
			/* Any element class that is not a value type, and enums (boxed as objects). */
			int parent = load_ptr (cfg, eclass, offsetof (OrvaClass, parent));
			mini_emit_class_check_branch (cfg, parent, valuetype_class, OP_INT_BNE_UN, object_is_null);
			mini_emit_class_check_inst (cfg, eclass, enum_class);
		} else if (cast == valuetype_class) {
			mini_emit_class_check_branch (cfg, eclass, valuetype_class, OP_INT_BEQ, object_is_null);
			mini_emit_class_check_inst (cfg, eclass, enum_class);
		} else if (cast == enum_class) {
			mini_emit_class_check_inst (cfg, eclass, enum_class);
		} else if (cast->flags & TYPE_ATTRIBUTE_INTERFACE) {
			mini_emit_iface_class_cast (cfg, eclass, cast, NULL, NULL);
		} else {
			mini_emit_castclass_inst (cfg, -1, eclass, cast, object_is_null);
		}
		if (klass->rank == 1 && klass->byval_arg.type == ORVA_TYPE_SZARRAY && obj_reg != -1) {
			/* A one-dimensional array with bounds is no vector. */
			int bounds = load_ptr (cfg, obj_reg, offsetof (OrvaArray, bounds));
			emit_binop_imm (cfg, OP_COMPARE_IMM, -1, bounds, 0);
			emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "InvalidCastException");
		}
		return;
	}
	int stype = load_supertype (cfg, klass_reg, klass, NULL);
	mini_emit_class_check_inst (cfg, stype, klass);
}

extern "C" void
save_cast_details (OrvaCompile *cfg, OrvaClass *klass, int obj_reg, gboolean null_check, OrvaBasicBlock **out_bblock)
{
	if (!mini_get_debug_options ()->casts)
		return;
	OrvaBasicBlock *is_null = NULL;
	if (null_check) {
		is_null = block_new (cfg);
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj_reg, 0);
		emit_branch_block (cfg, OP_INT_BEQ, is_null);
	}
	OrvaInst *tls = orva_get_jit_tls_intrinsic (cfg);
	if (!tls) {
		fprintf (stderr, "error: --debug=casts not supported on this platform.\n.");
		exit (1);
	}
	inst_append (cfg->cbb, tls);
	int vtable = load_ptr (cfg, obj_reg, offsetof (OrvaObject, vtable));
	int from = load_ptr (cfg, vtable, offsetof (OrvaVTable, klass));
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, tls->dreg, offsetof (OrvaJitTlsData, class_cast_from), from);
	OrvaInst *to = cfg->compile_aot ? emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR) : emit_pconst (cfg, klass);
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, tls->dreg, offsetof (OrvaJitTlsData, class_cast_to), to->dreg);
	if (null_check) {
		block_start (cfg, is_null);
		if (out_bblock)
			*out_bblock = is_null;
	}
}

extern "C" void
reset_cast_details (OrvaCompile *cfg)
{
	if (!mini_get_debug_options ()->casts)
		return;
	OrvaInst *tls = orva_get_jit_tls_intrinsic (cfg);
	if (!tls) {
		fprintf (stderr, "error: --debug=casts not supported on this platform.\n.");
		exit (1);
	}
	inst_append (cfg->cbb, tls);
	emit_store_membase_imm (cfg, OP_STORE_MEMBASE_IMM, tls->dreg, offsetof (OrvaJitTlsData, class_cast_from), 0);
}

/* Whether a value of the type is an object reference the collector traces (a type variable is
 * one only in shared code, where it stands for reference types). Weak, as is the next one: the
 * object-model tests put their own answers in place. */
extern "C" __attribute__ ((weak)) gboolean
mini_type_is_reference (OrvaCompile *cfg, OrvaType *type)
{
	if (type->byref)
		return FALSE;
	switch (type->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		return TRUE;
	case ORVA_TYPE_GENERICINST:
		return !type->data.generic_class->container_class->valuetype;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		return cfg->generic_sharing_context != NULL;
	default:
		return FALSE;
	}
}

/* The store opcode family of a field of the type, as far as the write barrier asks: stind.ref
 * for a reference, else 0. */
extern "C" __attribute__ ((weak)) int
mini_type_to_stind (OrvaCompile *cfg, OrvaType *type)
{
	return mini_type_is_reference (cfg, type) ? 0x51 : 0;
}
