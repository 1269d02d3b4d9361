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

static OrvaClass *make_class(const char *ns, const char *name, int elem, bool valuetype)
{
    OrvaClass *k = (OrvaClass *)calloc(1, sizeof(OrvaClass));
    k->name_space = ns;
    k->name = name;
    k->valuetype = valuetype;
    k->byval_arg.type = elem;
    k->byval_arg.data.klass = k;
    k->this_arg = k->byval_arg;
    k->this_arg.byref = 1;
    return k;
}

void harness_init_classes()
{
    if (orva_defaults.int32_class)
        return;
    orva_defaults.object_class = make_class("System", "Object", ORVA_TYPE_OBJECT, false);
    orva_defaults.void_class = make_class("System", "Void", ORVA_TYPE_VOID, true);
    orva_defaults.boolean_class = make_class("System", "Boolean", ORVA_TYPE_BOOLEAN, true);
    orva_defaults.char_class = make_class("System", "Char", ORVA_TYPE_CHAR, true);
    orva_defaults.sbyte_class = make_class("System", "SByte", ORVA_TYPE_I1, true);
    orva_defaults.byte_class = make_class("System", "Byte", ORVA_TYPE_U1, true);
    orva_defaults.int16_class = make_class("System", "Int16", ORVA_TYPE_I2, true);
    orva_defaults.uint16_class = make_class("System", "UInt16", ORVA_TYPE_U2, true);
    orva_defaults.int32_class = make_class("System", "Int32", ORVA_TYPE_I4, true);
    orva_defaults.uint32_class = make_class("System", "UInt32", ORVA_TYPE_U4, true);
    orva_defaults.int64_class = make_class("System", "Int64", ORVA_TYPE_I8, true);
    orva_defaults.uint64_class = make_class("System", "UInt64", ORVA_TYPE_U8, true);
    orva_defaults.single_class = make_class("System", "Single", ORVA_TYPE_R4, true);
    orva_defaults.double_class = make_class("System", "Double", ORVA_TYPE_R8, true);
    orva_defaults.int_class = make_class("System", "IntPtr", ORVA_TYPE_I, true);
    orva_defaults.uint_class = make_class("System", "UIntPtr", ORVA_TYPE_U, true);
    orva_defaults.string_class = make_class("System", "String", ORVA_TYPE_STRING, false);
    orva_defaults.typed_reference_class = make_class("System", "TypedReference", ORVA_TYPE_TYPEDBYREF, true);
}

OrvaClass *harness_class(const char *name_space, const char *name, bool valuetype)
{
    harness_init_classes();
    return make_class(name_space, name, valuetype ? ORVA_TYPE_VALUETYPE : ORVA_TYPE_CLASS, valuetype);
}

OrvaType *harness_type(int elem)
{
    harness_init_classes();
    OrvaType probe = {};
    probe.type = elem;
    if (elem == ORVA_TYPE_VOID)
        return &orva_defaults.void_class->byval_arg;
    OrvaClass *k = orva_class_from_orva_type(&probe);
    return k ? &k->byval_arg : nullptr;
}

OrvaImage *harness_image(OrvaAssembly *assembly)
{
    static OrvaImage *plain;
    if (!assembly) {
        if (!plain) {
            // An assembly whose optimiser answer is already known (no attribute).
            OrvaAssembly *a = (OrvaAssembly *)calloc(1, sizeof(OrvaAssembly));
            a->jit_optimizer_disabled_inited = 1;
            plain = (OrvaImage *)calloc(1, sizeof(OrvaImage));
            plain->assembly = a;
        }
        return plain;
    }
    OrvaImage *img = (OrvaImage *)calloc(1, sizeof(OrvaImage));
    img->assembly = assembly;
    return img;
}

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
    method->klass = make_class("Tests", "Synthetic", ORVA_TYPE_CLASS, false);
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
    result = orva_method_to_ir(c, method, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE);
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

// The driver's stand-ins for the opcode families that are not built yet.
namespace {

OrvaTranslateStatus h_ldc(OrvaTranslator *t)
{
    if (!orva_stack_room(t, 1))
        return ORVA_TRANSLATE_UNVERIFIED;
    *t->sp++ = emit_iconst(t->cfg, (int)*t->ip - 0x16);
    t->ip++;
    return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus h_ldc_i8(OrvaTranslator *t)
{
    if (!orva_operand_fits(t, t->ip, 8) || !orva_stack_room(t, 1))
        return ORVA_TRANSLATE_UNVERIFIED;
    gint64 v;
    memcpy(&v, t->ip + 1, 8);
    *t->sp++ = emit_i8const(t->cfg, v);
    t->ip += 9;
    return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus h_ldloc(OrvaTranslator *t)
{
    int n = *t->ip - 0x06;
    if (n >= t->header->num_locals || !orva_stack_room(t, 1))
        return ORVA_TRANSLATE_UNVERIFIED;
    *t->sp++ = emit_temp_load(t->cfg, t->cfg->locals[n]);
    t->ip++;
    return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus h_pop(OrvaTranslator *t)
{
    if (!orva_stack_has(t, 1))
        return ORVA_TRANSLATE_UNVERIFIED;
    t->sp--;
    t->ip++;
    return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus end_block_with_stack(OrvaTranslator *t)
{
    if (t->sp != t->stack_start) {
        handle_stack_args(t->cfg, t->stack_start, (int)(t->sp - t->stack_start));
        t->sp = t->stack_start;
        if (t->cfg->unverifiable)
            return ORVA_TRANSLATE_UNVERIFIED;
    }
    return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus h_br(OrvaTranslator *t)
{
    bool shortf = *t->ip == 0x2B;
    int size = shortf ? 1 : 4;
    if (!orva_operand_fits(t, t->ip, size))
        return ORVA_TRANSLATE_UNVERIFIED;
    gint32 disp = shortf ? (gint8)t->ip[1] : (gint32)(t->ip[1] | t->ip[2] << 8 | t->ip[3] << 16 | (guint32)t->ip[4] << 24);
    const guint8 *next = t->ip + 1 + size;
    OrvaBasicBlock *target = block_for_il(t->cfg, next + disp);
    if (!target)
        return ORVA_TRANSLATE_UNVERIFIED;
    OrvaCompile *cfg = t->cfg;
    orva_link_bblock(cfg, cfg->cbb, target);
    OrvaTranslateStatus st = end_block_with_stack(t);
    if (st != ORVA_TRANSLATE_OK)
        return st;
    OrvaInst *br = inst_new(cfg, OP_BR);
    br->inst_target_bb = target;
    inst_append(cfg->cbb, br);
    t->inline_cost += 10;
    t->start_new_bblock = 1;
    t->ip = next;
    return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus h_brtrue(OrvaTranslator *t)
{
    if (!orva_operand_fits(t, t->ip, 1) || !orva_stack_has(t, 1))
        return ORVA_TRANSLATE_UNVERIFIED;
    OrvaCompile *cfg = t->cfg;
    const guint8 *next = t->ip + 2;
    OrvaBasicBlock *target = block_for_il(cfg, next + (gint8)t->ip[1]);
    OrvaBasicBlock *fall = block_for_il(cfg, next);
    if (!target || !fall)
        return ORVA_TRANSLATE_UNVERIFIED;
    OrvaInst *v = *--t->sp;
    OrvaInst *cmp = inst_new(cfg, OP_ICOMPARE_IMM);
    cmp->sreg1 = v->dreg;
    cmp->inst_imm = 0;
    inst_append(cfg->cbb, cmp);
    orva_link_bblock(cfg, cfg->cbb, target);
    orva_link_bblock(cfg, cfg->cbb, fall);
    OrvaTranslateStatus st = end_block_with_stack(t);
    if (st != ORVA_TRANSLATE_OK)
        return st;
    OrvaInst *br = inst_new(cfg, OP_INT_BNE_UN);
    br->inst_many_bb = (OrvaBasicBlock **)orva_mempool_alloc0(cfg->mempool, 2 * sizeof(OrvaBasicBlock *));
    br->inst_true_bb = target;
    br->inst_false_bb = fall;
    inst_append(cfg->cbb, br);
    t->inline_cost += 10;
    t->start_new_bblock = 2;
    t->tblock = fall;
    t->ip = next;
    return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus h_ret(OrvaTranslator *t)
{
    if (t->sp != t->stack_start)
        return ORVA_TRANSLATE_UNVERIFIED;
    OrvaCompile *cfg = t->cfg;
    OrvaBasicBlock *exit_bb = t->is_root ? cfg->bb_exit : t->end_bblock;
    OrvaInst *br = inst_new(cfg, OP_BR);
    br->inst_target_bb = exit_bb;
    inst_append(cfg->cbb, br);
    orva_link_bblock(cfg, cfg->cbb, exit_bb);
    t->start_new_bblock = 1;
    t->ip++;
    return ORVA_TRANSLATE_OK;
}

} // namespace

TestHandlers::TestHandlers()
{
    memcpy(saved, orva_opcode_handlers, sizeof saved);
    for (int b = 0x15; b <= 0x1E; ++b)
        orva_opcode_handlers[b] = h_ldc;
    orva_opcode_handlers[0x21] = h_ldc_i8;
    orva_opcode_handlers[0x06] = h_ldloc;
    orva_opcode_handlers[0x07] = h_ldloc;
    orva_opcode_handlers[0x26] = h_pop;
    orva_opcode_handlers[0x2B] = h_br;
    orva_opcode_handlers[0x38] = h_br;
    orva_opcode_handlers[0x2D] = h_brtrue;
    orva_opcode_handlers[0x2A] = h_ret;
}

TestHandlers::~TestHandlers()
{
    memcpy(orva_opcode_handlers, saved, sizeof saved);
}
