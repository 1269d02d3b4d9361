// For the translator fuzz target, which links the front end without the back end and the JIT
// core: the back-end intrinsics and capability answers, the inline copy, and token records.
#include "mini/ir-emit.h"
#include "mini/jump-info.h"
#include "mini/x86-call-conv.h"
#include "mini/x86-lowering.h"

OrvaInst *orva_arch_emit_inst_for_method(OrvaCompile *, OrvaMethod *, OrvaMethodSignature *, OrvaInst **)
{
    return nullptr;
}

gboolean orva_arch_opcode_supported(int opcode)
{
    return opcode == OP_ATOMIC_ADD_I4 || opcode == OP_ATOMIC_EXCHANGE_I4 || opcode == OP_ATOMIC_CAS_I4;
}

void mini_emit_memcpy(OrvaCompile *cfg, int destreg, int, int srcreg, int, int, int)
{
    emit_unop(cfg, OP_DUMMY_USE, -1, destreg);
    emit_unop(cfg, OP_DUMMY_USE, -1, srcreg);
}

OrvaJumpInfoToken *orva_jump_info_token_new(OrvaMemPool *mp, OrvaImage *image, guint32 token)
{
    OrvaJumpInfoToken *res = (OrvaJumpInfoToken *)orva_mempool_alloc0(mp, sizeof(OrvaJumpInfoToken));
    res->image = image;
    res->token = token;
    return res;
}

#include "metadata/type-info.h"

gboolean orva_type_is_void(OrvaType *type)
{
    return type && !type->byref && type->type == ORVA_TYPE_VOID;
}
