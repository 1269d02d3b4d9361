// Stand-ins for the services of the front end, the JIT core and the class loader that the IR
// vocabulary, the peepholes, lowering and folding call, until their owners provide them.
#include <map>
#include <string>
#include <string.h>

#include "metadata/class-internals.h"
#include "metadata/image-name.h"
#include "metadata/method-records.h"
#include "mini/ir-emit.h"
#include "mini/jit-core.h"
#include "tests/mini/ir_fixture.h"

OrvaDefaults orva_defaults;

std::map<OrvaClass *, OrvaType *> &enum_basetypes()
{
    static std::map<OrvaClass *, OrvaType *> m;
    return m;
}

OrvaType *orva_class_enum_basetype(OrvaClass *klass)
{
    auto it = enum_basetypes().find(klass);
    return it == enum_basetypes().end() ? nullptr : it->second;
}

static std::map<gconstpointer, OrvaJitICallInfo> &icalls()
{
    static std::map<gconstpointer, OrvaJitICallInfo> m;
    return m;
}

void register_test_icall(const char *name, gconstpointer func)
{
    icalls()[func] = OrvaJitICallInfo{name, func, func, nullptr};
}

OrvaJitICallInfo *orva_find_jit_icall_by_addr(gconstpointer addr)
{
    auto it = icalls().find(addr);
    return it == icalls().end() ? nullptr : &it->second;
}

const char *test_rgctx_info_type_name(int type)
{
    static const char *const names[] = {"STATIC_DATA", "KLASS", "VTABLE", "TYPE", "REFLECTION_TYPE", "METHOD"};
    return type >= 0 && type < 6 ? names[type] : "<unknown>";
}

const char *orva_rgctx_info_type_to_str(int type)
{
    return test_rgctx_info_type_name(type);
}

OrvaInst *inst_new(OrvaCompile *cfg, int opcode)
{
    bool call = (opcode >= OP_VOIDCALL && opcode <= OP_VCALL2_MEMBASE) || opcode == OP_TAILCALL;
    OrvaInst *ins = (OrvaInst *)orva_mempool_alloc0(cfg->mempool, call ? sizeof(OrvaCallInst) : sizeof(OrvaInst));
    ins->opcode = opcode;
    ins->dreg = ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
    ins->cil_code = cfg->ip;
    return ins;
}

int orva_alloc_ireg(OrvaCompile *cfg)
{
    return cfg->next_vreg++;
}

int orva_alloc_freg(OrvaCompile *cfg)
{
    return cfg->next_vreg++;
}

int orva_alloc_dreg(OrvaCompile *cfg, OrvaStackType stack_type)
{
    int v = cfg->next_vreg;
    cfg->next_vreg += stack_type == STACK_I8 ? 3 : 1;
    return v;
}

void orva_inst_set_src_registers(OrvaInst *ins, int *regs)
{
    ins->sreg1 = regs[0];
    ins->sreg2 = regs[1];
    ins->sreg3 = regs[2];
}

int orva_op_to_op_imm(int opcode)
{
    switch (opcode) {
    case OP_COMPARE: return OP_COMPARE_IMM;
    case OP_ICOMPARE: return OP_ICOMPARE_IMM;
    case OP_LCOMPARE: return OP_LCOMPARE_IMM;
    case OP_LOCALLOC: return OP_LOCALLOC_IMM;
    case OP_VOIDCALL_REG: return OP_VOIDCALL;
    case OP_CALL_REG: return OP_CALL;
    case OP_FCALL_REG: return OP_FCALL;
    case OP_LCALL_REG: return OP_LCALL;
    case OP_STORE_MEMBASE_REG: return OP_STORE_MEMBASE_IMM;
    case OP_STOREI1_MEMBASE_REG: return OP_STOREI1_MEMBASE_IMM;
    case OP_STOREI2_MEMBASE_REG: return OP_STOREI2_MEMBASE_IMM;
    case OP_STOREI4_MEMBASE_REG: return OP_STOREI4_MEMBASE_IMM;
    case OP_X86_COMPARE_MEMBASE_REG: return OP_X86_COMPARE_MEMBASE_IMM;
    case OP_X86_PUSH: return OP_X86_PUSH_IMM;
    default:
        break;
    }
    if (opcode >= OP_INT_ADD && opcode <= OP_INT_SHR_UN)
        return opcode - OP_INT_ADD + OP_INT_ADD_IMM;
    switch (opcode) {
    case OP_LONG_ADD: return OP_LONG_ADD_IMM;
    case OP_LONG_SUB: return OP_LONG_SUB_IMM;
    case OP_LONG_AND: return OP_LONG_AND_IMM;
    case OP_LONG_OR: return OP_LONG_OR_IMM;
    case OP_LONG_XOR: return OP_LONG_XOR_IMM;
    case OP_LONG_SHL: return OP_LONG_SHL_IMM;
    case OP_LONG_SHR: return OP_LONG_SHR_IMM;
    case OP_LONG_SHR_UN: return OP_LONG_SHR_UN_IMM;
    default:
        return -1;
    }
}

void orva_bblock_insert_before_ins(OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
    if (!ins) {
        ins_to_insert->prev = nullptr;
        ins_to_insert->next = bb->code;
        if (bb->code)
            bb->code->prev = ins_to_insert;
        else
            bb->last_ins = ins_to_insert;
        bb->code = ins_to_insert;
        return;
    }
    ins_to_insert->next = ins;
    ins_to_insert->prev = ins->prev;
    if (ins->prev)
        ins->prev->next = ins_to_insert;
    else
        bb->code = ins_to_insert;
    ins->prev = ins_to_insert;
}

void orva_bblock_insert_after_ins(OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
    if (!ins) {
        orva_bblock_insert_before_ins(bb, nullptr, ins_to_insert);
        return;
    }
    ins_to_insert->prev = ins;
    ins_to_insert->next = ins->next;
    if (ins->next)
        ins->next->prev = ins_to_insert;
    else
        bb->last_ins = ins_to_insert;
    ins->next = ins_to_insert;
}

void orva_add_ins_to_end(OrvaBasicBlock *bb, OrvaInst *inst)
{
    OrvaInst *last = bb->last_ins;
    if (!last) {
        orva_bblock_insert_before_ins(bb, nullptr, inst);
        return;
    }
    int op = last->opcode;
    bool cond = (op >= OP_INT_BEQ && op <= OP_FLOAT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN);
    if (op == OP_BR || op == OP_BR_REG || op == OP_SWITCH) {
        orva_bblock_insert_before_ins(bb, last, inst);
    } else if (cond) {
        OrvaInst *before = last;
        if (last->prev && last->prev->opcode >= OP_COMPARE && last->prev->opcode <= OP_LCOMPARE_IMM)
            before = last->prev;
        orva_bblock_insert_before_ins(bb, before, inst);
    } else {
        orva_bblock_insert_after_ins(bb, last, inst);
    }
}

// The register form of an immediate opcode, loading the immediate into a new vreg before it.
void orva_decompose_op_imm(OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins)
{
    int reg_op = -1;
    for (int op = OP_LOAD; op < OP_LAST && reg_op == -1; ++op)
        if (orva_op_to_op_imm(op) == ins->opcode)
            reg_op = op;
    if (reg_op == -1)
        orvaeg_assert_not_reached();
    OrvaInst *c = inst_new(cfg, OP_ICONST);
    c->dreg = orva_alloc_ireg(cfg);
    c->inst_c0 = ins->inst_imm;
    orva_bblock_insert_before_ins(bb, ins, c);
    ins->opcode = reg_op;
    ins->sreg2 = c->dreg;
}

OrvaInst *orva_compile_create_var(OrvaCompile *cfg, OrvaType *type, int opcode)
{
    OrvaInst *var = inst_new(cfg, opcode);
    var->dreg = orva_alloc_ireg(cfg);
    var->inst_c0 = cfg->num_varinfo++;
    var->inst_vtype = type;
    return var;
}

// The method's readable name as "Namespace.Class:Method" (the real one adds the signature).
char *orva_method_full_name(OrvaMethod *method, gboolean signature)
{
    (void)signature;
    std::string s = std::string(method->klass->name_space) + "." + method->klass->name + ":" + method->name;
    return strdup(s.c_str());
}
