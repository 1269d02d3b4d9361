#include "tests/mini/translator_harness.h"

#include <map>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "metadata/assembly.h"
#include "metadata/class-internals.h"
#include "metadata/metadata-internals.h"
#include "mini/ir-verify.h"
#include "mini/jit-core.h"

Translation::Translation()
{
    harness_init_classes();
}

Translation::~Translation()
{
    if (page)
        munmap(page, 2 * sysconf(_SC_PAGESIZE));
    free(header);
    if (method) {
        free(method->signature);
        free(method->klass);
        free(method);
    }
    free(ir.cfg->exception_message);
    orvaeg_g_slist_free(ir.cfg->headers_to_free);
}

void Translation::prepare()
{
    if (prepared)
        return;
    prepared = true;
    OrvaCompile *c = ir.cfg;
    size_t nloc = locals.size();
    header = (OrvaMethodHeader *)calloc(1, sizeof(OrvaMethodHeader) + nloc * sizeof(OrvaType *));
    header->code_size = empty ? 0 : il.size();
    header->max_stack = max_stack;
    header->num_locals = nloc;
    header->init_locals = 1;
    for (size_t i = 0; i < nloc; ++i)
        header->locals[i] = locals[i];
    if (!clauses.empty()) {
        header->num_clauses = clauses.size();
        header->clauses = (OrvaExceptionClause *)orva_mempool_alloc0(c->mempool, clauses.size() * sizeof(OrvaExceptionClause));
        for (size_t i = 0; i < clauses.size(); ++i) {
            OrvaExceptionClause *cl = &header->clauses[i];
            cl->flags = clauses[i].flags;
            cl->try_offset = clauses[i].try_offset;
            cl->try_len = clauses[i].try_len;
            cl->handler_offset = clauses[i].handler_offset;
            cl->handler_len = clauses[i].handler_len;
            cl->data.filter_offset = clauses[i].filter_offset;
        }
    }
    size_t ps = sysconf(_SC_PAGESIZE);
    guint8 *code;
    if (guard_page) {
        page = mmap(nullptr, 2 * ps, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect((char *)page + ps, ps, PROT_NONE);
        code = (guint8 *)page + ps - il.size();
    } else {
        code = (guint8 *)orva_mempool_alloc0(c->mempool, il.size() + 1);
    }
    if (!il.empty())
        memcpy(code, il.data(), il.size());
    header->code = code;

    OrvaMethodWrapper *mw = (OrvaMethodWrapper *)calloc(1, sizeof(OrvaMethodWrapper));
    method = &mw->method;
    mw->header = header;
    method->is_emitted = 1;
    method->name = "M";
    method->klass = harness_class("Tests", "Synthetic", false);
    method->klass->image = harness_image(nullptr);
    OrvaMethodSignature *sig = (OrvaMethodSignature *)calloc(1, sizeof(OrvaMethodSignature) + params.size() * sizeof(OrvaType *));
    sig->ret = &orva_defaults.void_class->byval_arg;
    sig->param_count = params.size();
    sig->hasthis = hasthis;
    for (size_t i = 0; i < params.size(); ++i)
        sig->params[i] = params[i];
    method->signature = sig;

    c->method = method;
    c->header = header;
    c->next_vreg = ORVA_MAX_IREGS;
    int nargs = params.size() + (hasthis ? 1 : 0);
    c->args = (OrvaInst **)orva_mempool_alloc0(c->mempool, (nargs + 1) * sizeof(OrvaInst *));
    for (int i = 0; i < nargs; ++i) {
        OrvaType *t = hasthis && i == 0 ? &method->klass->byval_arg : params[i - (hasthis ? 1 : 0)];
        c->args[i] = orva_compile_create_var(c, t->type == ORVA_TYPE_VOID ? harness_type(ORVA_TYPE_I4) : t, OP_ARG);
    }
    c->locals = (OrvaInst **)orva_mempool_alloc0(c->mempool, (nloc + 1) * sizeof(OrvaInst *));
    for (size_t i = 0; i < nloc; ++i)
        c->locals[i] = orva_compile_create_var(c, locals[i]->type == ORVA_TYPE_VOID ? harness_type(ORVA_TYPE_I4) : locals[i], OP_LOCAL);
}

int Translation::run()
{
    prepare();
    OrvaCompile *c = ir.cfg;
    test_skip_verification = skip_verification;
    result = orva_method_to_ir(c, method, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE);
    test_skip_verification = false;
    kind = c->exception_type;
    message = c->exception_message ? c->exception_message : "";
    if (result >= 0) {
        char *msg = nullptr;
        verified = orva_ir_verify(c, &msg);
        verify_message = msg ? msg : "";
        free(msg);
        EXPECT_TRUE(verified) << verify_message << "\n" << canonical_ir(c);
    }
    return result;
}

OrvaBasicBlock *Translation::block_at(int offset)
{
    OrvaCompile *c = ir.cfg;
    if (offset < 0 || offset >= c->cil_offset_to_bb_len)
        return nullptr;
    return c->cil_offset_to_bb[offset];
}

std::string Translation::text()
{
    return canonical_ir(ir.cfg);
}

namespace {

struct Namer {
    OrvaCompile *cfg;
    std::map<int, int> vregs;
    std::map<OrvaBasicBlock *, int> blocks;

    std::string reg(int r)
    {
        if (r < 0)
            return "_";
        if (r < cfg->vreg_to_inst_len && cfg->vreg_to_inst && cfg->vreg_to_inst[r])
            return "V" + std::to_string(cfg->vreg_to_inst[r]->inst_c0);
        auto it = vregs.find(r);
        if (it == vregs.end())
            it = vregs.emplace(r, (int)vregs.size()).first;
        return "R" + std::to_string(it->second);
    }
    std::string block(OrvaBasicBlock *bb)
    {
        if (!bb)
            return "null";
        auto it = blocks.find(bb);
        return it == blocks.end() ? "B?" : "B" + std::to_string(it->second);
    }
};

bool is_branch(int op)
{
    return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
           (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

} // namespace

std::string canonical_ir(OrvaCompile *cfg)
{
    static const char *const stack_names[] = {"", "i4", "i8", "ptr", "r8", "mp", "obj", "vt"};
    Namer n{cfg, {}, {}};
    int i = 0;
    for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
        n.blocks[bb] = i++;
    std::string out;
    for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
        out += n.block(bb) + ":";
        if (bb->cil_code)
            out += " il=" + std::to_string(bb->cil_code - cfg->cil_start);
        if (bb->is_cold)
            out += " cold";
        if (bb->starts_try)
            out += " try";
        if (bb->flags & BB_HANDLER_START)
            out += " handler";
        if (bb->flags & BB_HANDLER_DROPS_EXCEPTION)
            out += " drops";
        if (bb->region != (guint32)-1 && bb->region) {
            char buf[32];
            snprintf(buf, sizeof buf, " region=0x%x", bb->region);
            out += buf;
        }
        out += " out:";
        for (int k = 0; k < bb->out_count; ++k)
            out += " " + n.block(bb->out_bb[k]);
        if (bb->in_scount) {
            out += " in_stack:";
            for (int k = 0; k < bb->in_scount; ++k)
                out += " V" + std::to_string(bb->in_stack[k]->inst_c0);
        }
        out += "\n";
        for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
            out += "  ";
            out += ins->opcode >= OP_LOAD && ins->opcode < OP_LAST ? orva_inst_name(ins->opcode) : "il?";
            if (ins->dreg != -1)
                out += " " + n.reg(ins->dreg);
            if (ins->sreg1 != -1 || ins->sreg2 != -1) {
                out += " <-";
                for (int r : {ins->sreg1, ins->sreg2, ins->sreg3})
                    if (r != -1)
                        out += " " + n.reg(r);
            }
            if (ins->opcode == OP_ICONST && ins->type == STACK_I4)
                out += " [" + std::to_string(ins->inst_c0) + "]";
            else if (ins->opcode == OP_I8CONST)
                out += " [" + std::to_string((long long)ins->inst_l) + "]";
            else if (ins->opcode == OP_SEQ_POINT)
                out += " il=" + std::to_string(ins->inst_imm) + (ins->flags & INST_FLAG_SINGLE_STEP ? " step" : "");
            else if (ins->opcode == OP_BR)
                out += " [" + n.block(ins->inst_target_bb) + "]";
            else if (is_branch(ins->opcode) && ins->inst_many_bb)
                out += " [" + n.block(ins->inst_true_bb) + " " + n.block(ins->inst_false_bb) + "]";
            else if (ins->opcode == OP_COMPARE_IMM || ins->opcode == OP_ICOMPARE_IMM)
                out += " [" + std::to_string(ins->inst_imm) + "]";
            if (ins->type)
                out += std::string(" :") + stack_names[ins->type & 7];
            out += "\n";
        }
    }
    return out;
}

