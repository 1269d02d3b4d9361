// Doubles of the opcode-emulation registry, the value-type copies, the back end's structure
// arguments and the array classes.
#include "tests/mini/passes/lowering/doubles/lower_doubles.h"

#include <map>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/passes/lower.h"
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/jit-helpers.h"

static std::map<int, OrvaJitICallInfo> &
emulations ()
{
	static std::map<int, OrvaJitICallInfo> m;
	return m;
}

OrvaJitICallInfo *
register_test_emulation (int opcode, const char *name, gconstpointer func, OrvaType *ret,
        std::vector<OrvaType *> params)
{
	register_test_icall (name, func);
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (func);
	info->sig = make_sig (ret, params);
	emulations () [opcode] = *info;
	return &emulations () [opcode];
}

void
clear_test_emulations ()
{
	emulations ().clear ();
}

extern "C" OrvaJitICallInfo *
orva_find_jit_opcode_emulation (int opcode)
{
	auto it = emulations ().find (opcode);
	return it == emulations ().end () ? nullptr : &it->second;
}

std::vector<std::string> &
vtype_copies ()
{
	static std::vector<std::string> v;
	return v;
}

static std::string
class_name (OrvaClass *klass)
{
	return klass && klass->name ? klass->name : "?";
}

// The copy appears in the IR as one store from the source address to the destination address.
extern "C" void
mini_emit_stobj (OrvaCompile *cfg, OrvaInst *dest, OrvaInst *src, OrvaClass *klass, gboolean native)
{
	vtype_copies ().push_back ("stobj R" + std::to_string (dest->dreg) + " R" + std::to_string (src->dreg) + " " +
	        class_name (klass) + (native ? " native" : ""));
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, dest->dreg, 0, src->dreg);
}

extern "C" void
mini_emit_initobj (OrvaCompile *cfg, OrvaInst *dest, const guint8 *, OrvaClass *klass)
{
	vtype_copies ().push_back ("initobj R" + std::to_string (dest->dreg) + " " + class_name (klass));
	emit_store_membase_imm (cfg, OP_STORE_MEMBASE_IMM, dest->dreg, 0, 0);
}

// The back end's argument code for a structure: a value-type zeroing of a fresh vreg first,
// so that the second walk of the block has something to rewrite, then a push of the address.
extern "C" void
orva_arch_emit_outarg_vt (OrvaCompile *cfg, OrvaInst *ins, OrvaInst *src)
{
	OrvaInst *zero = inst_new (cfg, OP_VZERO);
	zero->dreg = orva_alloc_ireg (cfg);
	zero->klass = ins->klass;
	inst_append (cfg->cbb, zero);
	OrvaInst *push = inst_new (cfg, OP_X86_PUSH_MEMBASE);
	push->sreg1 = src->dreg;
	inst_append (cfg->cbb, push);
}

static std::map<OrvaClass *, OrvaClass *> &
array_classes ()
{
	static std::map<OrvaClass *, OrvaClass *> m;
	return m;
}

void
set_test_array_class (OrvaClass *eclass, OrvaClass *array_class)
{
	array_classes () [eclass] = array_class;
}

extern "C" OrvaClass *
orva_array_class_get (OrvaClass *eclass, guint32 rank)
{
	auto it = array_classes ().find (eclass);
	return rank == 1 && it != array_classes ().end () ? it->second : nullptr;
}
