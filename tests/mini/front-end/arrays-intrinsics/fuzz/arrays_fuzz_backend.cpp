// For the translator fuzz target, which links the front end without the back end and the JIT
// core: the back-end intrinsics and capability answers, the inline copy, token records and typed
// memory opcodes. Weak: other folders' fuzz doubles of the same services take precedence.
#include "mini/ir/ir-emit.h"
#include "mini/ir/jump-info.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-lowering.h"

__attribute__ ((weak)) OrvaInst *
orva_arch_emit_inst_for_method (OrvaCompile *, OrvaMethod *, OrvaMethodSignature *, OrvaInst **)
{
	return nullptr;
}

__attribute__ ((weak)) gboolean
orva_arch_opcode_supported (int opcode)
{
	return opcode == OP_ATOMIC_ADD_I4 || opcode == OP_ATOMIC_EXCHANGE_I4 || opcode == OP_ATOMIC_CAS_I4;
}

__attribute__ ((weak)) void
mini_emit_memcpy (OrvaCompile *cfg, int destreg, int, int srcreg, int, int, int)
{
	emit_unop (cfg, OP_DUMMY_USE, -1, destreg);
	emit_unop (cfg, OP_DUMMY_USE, -1, srcreg);
}

__attribute__ ((weak)) OrvaJumpInfoToken *
orva_jump_info_token_new (OrvaMemPool *mp, OrvaImage *image, guint32 token)
{
	OrvaJumpInfoToken *res = (OrvaJumpInfoToken *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoToken));
	res->image = image;
	res->token = token;
	return res;
}

#include "metadata/types/type-info.h"

__attribute__ ((weak)) gboolean
orva_type_is_void (OrvaType *type)
{
	return type && !type->byref && type->type == ORVA_TYPE_VOID;
}

#include "metadata/types/class-internals.h"
#include "mini/ir/stack-slots.h"

// The typed loads come from tests/mini/front-end/loads-stores/fuzz, which the fuzz target links
// first.
__attribute__ ((weak)) int
orva_type_to_store_membase (OrvaCompile *, OrvaType *type)
{
	if (type->byref)
		return OP_STORE_MEMBASE_REG;
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I1: return OP_STOREI1_MEMBASE_REG;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I2: return OP_STOREI2_MEMBASE_REG;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4: return OP_STOREI4_MEMBASE_REG;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return OP_STOREI8_MEMBASE_REG;
	case ORVA_TYPE_R4: return OP_STORER4_MEMBASE_REG;
	case ORVA_TYPE_R8: return OP_STORER8_MEMBASE_REG;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF: return OP_STOREV_MEMBASE;
	default: return OP_STORE_MEMBASE_REG;
	}
}
