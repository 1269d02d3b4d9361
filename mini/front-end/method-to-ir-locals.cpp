/*
 * method-to-ir-locals.cpp: arguments, locals, constants and indirect memory access: ldarg,
 * starg, ldloc, stloc, their address forms and the long 0xFE forms, the constants, dup, pop,
 * nop, break, ldind and stind.
 *
 * Each handler checks operand size, stack depth, index and store compatibility before it
 * emits anything, so a rejected instruction leaves nothing behind.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/opcodes.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/debugger/debugger-agent.h"

// Turns CIL instructions for variables, constants and indirect access into IR appended to the
// current block, keeping the compile-time evaluation stack in step. The handlers share the
// OrvaTranslator: they read the opcode at ip, pop and push instruction pointers at sp, and advance
// ip by the instruction's length only on success. The one-byte, short and 0xFE forms decode an
// index and pass it to common do_ helpers, where most accesses become register moves made by
// load_var and store_var. Flags waiting in ins_flag, such as volatile, are used and then cleared
// by the indirect loads and stores.
static inline guint16
read_u16 (const guint8 *p)
{
	// Little-endian: the bytes 34 12 give 0x34 | 0x1200 = 0x1234. Reading byte by byte also avoids
	// any demand on alignment.
	return (guint16) (p [0] | (p [1] << 8));
}

static inline gint32
read_i32 (const guint8 *p)
{
	// The top byte is made unsigned before its shift, since a byte of 0x80 or more shifted by 24
	// does not fit a signed int. The bytes FE FF FF FF give 0xFFFFFFFE, which the cast turns into
	// -2.
	return (gint32) (p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24));
}

/* A load of a variable, typed by the declared type rather than the variable's own. */
static OrvaInst *
load_var (OrvaCompile *cfg, OrvaInst *var, OrvaType *type)
{
	int op = orva_type_to_regmove (cfg, type);
	OrvaInst *ins = inst_new (cfg, op);
	type_to_eval_stack_type (cfg, type, ins);
	ins->klass = var->klass;
	ins->sreg1 = var->dreg;
	// Each load copies into a register of its own, so a later store to the variable does not
	// change a value already on the stack.
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) ins->type);
	// A value-type move needs the class of the declared type, which replaces the one copied from
	// the variable.
	if (op == OP_VMOVE)
		ins->klass = orva_class_from_orva_type (type);
	inst_append (cfg->cbb, ins);
	return ins;
}

static void
store_var (OrvaCompile *cfg, OrvaInst *var, OrvaType *type, OrvaInst *value)
{
	int op = orva_type_to_regmove (cfg, type);
	// The move below must read the register of the instruction returned here, which need not be
	// the one passed in.
	value = emit_narrow_to_type (cfg, type, value);
	OrvaInst *ins = inst_new (cfg, op);
	ins->klass = var->klass;
	ins->sreg1 = value->dreg;
	ins->dreg = var->dreg;
	if (op == OP_VMOVE)
		ins->klass = orva_class_from_orva_type (type);
	inst_append (cfg->cbb, ins);
}

/* Shared by every form: index is already decoded, len is the instruction's length. */
static OrvaTranslateStatus
do_ldarg (OrvaTranslator *t, unsigned n, int len)
{
	// An index decoded from an operand is at most 65535, so the cast to int cannot make it
	// negative and slip past the bound.
	if ((int) n >= t->num_args || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	*t->sp++ = load_var (cfg, cfg->args [n], cfg->arg_types [n]);
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

static OrvaTranslateStatus
do_ldloc (OrvaTranslator *t, unsigned n, int len)
{
	if ((int) n >= t->header->num_locals || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	*t->sp++ = load_var (cfg, cfg->locals [n], t->header->locals [n]);
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

static OrvaTranslateStatus
do_starg (OrvaTranslator *t, unsigned n, int len)
{
	if (!orva_stack_has (t, 1) || (int) n >= t->num_args)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	// The value is only looked at here, not popped, so a mismatch leaves the stack as it was.
	// dont_verify_stloc switches off this type check, but not the depth and index checks above.
	if (!t->dont_verify_stloc && target_type_is_incompatible (cfg, cfg->arg_types [n], t->sp [-1]))
		return ORVA_TRANSLATE_UNVERIFIED;
	--t->sp;
	store_var (cfg, cfg->args [n], cfg->arg_types [n], *t->sp);
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

static OrvaTranslateStatus
do_stloc (OrvaTranslator *t, unsigned n, int len)
{
	if (!orva_stack_has (t, 1) || (int) n >= t->header->num_locals)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	if (!t->dont_verify_stloc && target_type_is_incompatible (cfg, t->header->locals [n], t->sp [-1]))
		return ORVA_TRANSLATE_UNVERIFIED;
	// The pop comes first because emit_stloc_ir is given the address of the value's stack slot,
	// which is where sp points after the decrement.
	--t->sp;
	emit_stloc_ir (cfg, t->sp, t->header, (int) n);
	t->inline_cost += 1;
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

static OrvaTranslateStatus
do_ldarga (OrvaTranslator *t, unsigned n, int len)
{
	if ((int) n >= t->num_args || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	*t->sp++ = emit_var_address (t->cfg, t->cfg->args [n]);
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

/* The class an initobj token names, loaded and initialised; NULL when it does not load. */
static OrvaClass *
initobj_class (OrvaTranslator *t, guint32 token)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *m = t->method;
	OrvaGenericContext *ctx = (OrvaGenericContext *) cfg->generic_context;
	OrvaClass *klass;
	// In a wrapper the token is a key into the method's own data, not into image metadata. The
	// class found there still has to be inflated with the context, whereas orva_class_get_full
	// receives the context directly.
	if (m->wrapper_type != ORVA_WRAPPER_NONE) {
		klass = (OrvaClass *) orva_method_get_wrapper_data (m, token);
		if (klass && ctx)
			klass = orva_class_inflate_generic_class (klass, ctx);
	} else {
		klass = orva_class_get_full (m->klass->image, token, ctx);
	}
	// do_ldloca tests exception_type after this call, so a class that failed to initialise does
	// not have to be caught here.
	if (klass)
		orva_class_init (klass);
	return klass;
}

/* ldloca (and ldloca.s): fused with a following initobj of the same block into a plain
 * zero-initialisation of the local. */
static OrvaTranslateStatus
do_ldloca (OrvaTranslator *t, unsigned n, int len)
{
	if ((int) n >= t->header->num_locals || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	// With ldloca.s at offset 10, len is 2 and next is offset 12. An initobj there covers offsets
	// 12 to 17, and translation would go on at 18, which has to lie below the end.
	const guint8 *next = t->ip + len;
	/* initobj is 6 bytes; the fusion needs the pair to end strictly before the code does. */
	if (next + 6 < t->end && next [0] == 0xFE && next [1] == 0x15) {
		/* No fusion across a block start: the initobj may be a branch target. */
		OrvaBasicBlock *at = cfg->cil_offset_to_bb [next - t->header->code];
		// The second opcode byte is looked up as well, so a block recorded inside the two-byte
		// opcode also prevents the fusion.
		OrvaBasicBlock *at2 = cfg->cil_offset_to_bb [next + 1 - t->header->code];
		if ((!at || at == t->bblock) && (!at2 || at2 == t->bblock)) {
			// The token follows the two opcode bytes, hence next + 2.
			OrvaClass *klass = initobj_class (t, (guint32) read_i32 (next + 2));
			if (klass && !klass->exception_type) {
				// Nothing is pushed: initobj would pop the address again, so the pair leaves the
				// stack unchanged. Without emit_var_address the local is cleared through its
				// register and its address is not taken here.
				emit_init_rvar (cfg, cfg->locals [n]->dreg, &klass->byval_arg);
				t->inline_cost += 1;
				t->ip = next + 6;
				return ORVA_TRANSLATE_OK;
			}
			cfg->failure_object = klass;
		}
	}
	*t->sp++ = emit_var_address (cfg, cfg->locals [n]);
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_ldarg_n (OrvaTranslator *t)
{
	// The opcodes of this family are consecutive, so the distance from the first is the index:
	// ldarg.2 lies two above ldarg.0 and gives 2.
	return do_ldarg (t, *t->ip - ORVA_CEE_LDARG_0, 1);
}

OrvaTranslateStatus
handle_ldloc_n (OrvaTranslator *t)
{
	return do_ldloc (t, *t->ip - ORVA_CEE_LDLOC_0, 1);
}

OrvaTranslateStatus
handle_stloc_n (OrvaTranslator *t)
{
	return do_stloc (t, *t->ip - ORVA_CEE_STLOC_0, 1);
}

/* The one-byte-operand forms. */
OrvaTranslateStatus
handle_short_var (OrvaTranslator *t)
{
	// Must come before ip [1] is read: a method that ends right after the opcode has no operand
	// byte.
	if (!orva_operand_fits (t, t->ip, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	unsigned n = t->ip [1];
	switch (*t->ip) {
	case ORVA_CEE_LDARG_S: return do_ldarg (t, n, 2);
	case ORVA_CEE_LDARGA_S: return do_ldarga (t, n, 2);
	case ORVA_CEE_STARG_S: return do_starg (t, n, 2);
	case ORVA_CEE_LDLOC_S: return do_ldloc (t, n, 2);
	case ORVA_CEE_LDLOCA_S: return do_ldloca (t, n, 2);
	case ORVA_CEE_STLOC_S: return do_stloc (t, n, 2);
	default: orvaeg_assert_not_reached ();
	}
}

extern "C" OrvaTranslateStatus
orva_handle_long_local (OrvaTranslator *t)
{
	// Three bytes have to follow the 0xFE: the second opcode byte and a 16-bit index, which makes
	// the length of 4 used below. FE 0C 05 00 is ldloc with n = 5.
	if (!orva_operand_fits (t, t->ip, 3))
		return ORVA_TRANSLATE_UNVERIFIED;
	unsigned n = read_u16 (t->ip + 2);
	switch (ORVA_CEE_PREFIX_FE_BASE + t->ip [1]) {
	case ORVA_CEE_LDARG: return do_ldarg (t, n, 4);
	case ORVA_CEE_LDARGA: return do_ldarga (t, n, 4);
	case ORVA_CEE_STARG: return do_starg (t, n, 4);
	case ORVA_CEE_LDLOC: return do_ldloc (t, n, 4);
	case ORVA_CEE_LDLOCA: return do_ldloca (t, n, 4);
	case ORVA_CEE_STLOC: return do_stloc (t, n, 4);
	// An unexpected second byte rejects the method, whereas handle_short_var treats an unexpected
	// opcode as an internal error.
	default: return ORVA_TRANSLATE_UNVERIFIED;
	}
}

// Checks nothing itself: each caller has made sure of a free stack slot before it emitted the
// constant.
static OrvaTranslateStatus
push_const (OrvaTranslator *t, OrvaInst *ins, int len)
{
	*t->sp++ = ins;
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_ldnull (OrvaTranslator *t)
{
	if (!orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	// Null is a zero integer constant typed as an object. handle_stind recognises exactly this
	// form, OP_ICONST with value 0, and then omits the write barrier.
	OrvaInst *ins = inst_new (cfg, OP_ICONST);
	ins->inst_c0 = 0;
	ins->type = STACK_OBJ;
	/* Null needs no entry in the GC maps. */
	ins->dreg = orva_alloc_preg (cfg);
	inst_append (cfg->cbb, ins);
	return push_const (t, ins, 1);
}

OrvaTranslateStatus
handle_ldc_i4_n (OrvaTranslator *t)
{
	if (!orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	// The subtraction is signed because ldc.i4.m1 sits just below ldc.i4.0 and has to give -1;
	// ldc.i4.8 gives 8.
	return push_const (t, emit_iconst (t->cfg, (int) *t->ip - ORVA_CEE_LDC_I4_0), 1);
}

OrvaTranslateStatus
handle_ldc_i4_s (OrvaTranslator *t)
{
	if (!orva_operand_fits (t, t->ip, 1) || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	// The cast sign-extends the operand: the byte 0xFF pushes -1, not 255.
	return push_const (t, emit_iconst (t->cfg, (gint8) t->ip [1]), 2);
}

OrvaTranslateStatus
handle_ldc_i4 (OrvaTranslator *t)
{
	if (!orva_operand_fits (t, t->ip, 4) || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	return push_const (t, emit_iconst (t->cfg, read_i32 (t->ip + 1)), 5);
}

OrvaTranslateStatus
handle_ldc_i8 (OrvaTranslator *t)
{
	if (!orva_operand_fits (t, t->ip, 8) || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	gint64 v;
	// The operand may be unaligned, so it is copied rather than read through a pointer. The bytes
	// are taken in host order, which on x86 is the little-endian order of CIL.
	memcpy (&v, t->ip + 1, 8);
	return push_const (t, emit_i8const (t->cfg, v), 9);
}

/* ldc.r4, ldc.r8: the operand lives in the domain, as long as code can refer to it. */
OrvaTranslateStatus
handle_ldc_r (OrvaTranslator *t)
{
	bool single = *t->ip == ORVA_CEE_LDC_R4;
	int size = single ? 4 : 8;
	if (!orva_operand_fits (t, t->ip, size) || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	void *copy = orva_domain_alloc (cfg->domain, size);
	memcpy (copy, t->ip + 1, size);
	OrvaInst *ins = inst_new (cfg, single ? OP_R4CONST : OP_R8CONST);
	// Both widths share one stack type, as the evaluation stack has a single floating-point kind.
	// Only the opcode still tells whether 4 or 8 bytes are to be loaded from the copy.
	ins->type = STACK_R8;
	ins->inst_p0 = copy;
	ins->dreg = orva_alloc_freg (cfg);
	inst_append (cfg->cbb, ins);
	return push_const (t, ins, 1 + size);
}

// Gives a temporary a type that can hold the stack entry. A managed pointer takes the by-reference
// form of its class, this_arg, and an object of whatever class is typed as the plain object class.
// Pointers and value types read value->klass, so handle_dup rules out a missing class first.
static OrvaType *
stack_entry_type (OrvaInst *value)
{
	switch (value->type) {
	case STACK_I4: return &orva_defaults.int32_class->byval_arg;
	case STACK_I8: return &orva_defaults.int64_class->byval_arg;
	case STACK_PTR: return &orva_defaults.int_class->byval_arg;
	case STACK_R8: return &orva_defaults.double_class->byval_arg;
	case STACK_MP: return &value->klass->this_arg;
	case STACK_OBJ: return &orva_defaults.object_class->byval_arg;
	case STACK_VTYPE: return &value->klass->byval_arg;
	default: orvaeg_error ("stack type %d to orvatype not handled\n", value->type);
	}
}

OrvaTranslateStatus
handle_dup (OrvaTranslator *t)
{
	// Room for one more entry is enough: the first copy goes back into the slot of the popped
	// value and only the second needs a new one.
	if (!orva_stack_has (t, 1) || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	OrvaInst *value = *--t->sp;
	/* A managed pointer or value without a class has no type to give the temporary. */
	if ((value->type == STACK_MP || value->type == STACK_VTYPE) && !value->klass)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaType *type = stack_entry_type (value);
	// The value goes through a temporary and is loaded twice, so the two entries are separate
	// instructions with separate registers, and changing one entry does not affect the other.
	OrvaInst *temp = orva_compile_create_var (cfg, type, OP_LOCAL);
	store_var (cfg, temp, type, value);
	*t->sp++ = load_var (cfg, temp, type);
	*t->sp++ = load_var (cfg, temp, type);
	t->inline_cost += 2;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_pop (OrvaTranslator *t)
{
	if (!orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *value = *--t->sp;
	if (value->type == STACK_R8) {
		/* The value sits on the x87 stack until dropped. */
		OrvaInst *ins = inst_new (t->cfg, OP_X86_FPOP);
		ins->sreg1 = value->dreg;
		inst_append (t->cfg->cbb, ins);
	}
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_nop (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (t->seq_points && !t->sym_seq_points && t->sp != t->stack_start)
		inst_append (cfg->cbb, new_seq_point (cfg, (guint32) (t->ip - t->header->code), FALSE));
	inst_append (cfg->cbb, inst_new (cfg, cfg->keep_il_nops ? OP_HARD_NOP : OP_NOP));
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_break (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	// The policy is asked while the method compiles, not when the break is reached. Only answer 0
	// emits a call; the others leave a no-op, the last two with a warning.
	switch (break_policy_func (t->method)) {
	case 0:
		orva_emit_jit_icall (cfg, (gconstpointer) orva_debugger_agent_user_break, NULL);
		break;
	case 1:
		inst_append (cfg->cbb, inst_new (cfg, OP_NOP));
		break;
	case 2:
		orvaeg_warning ("kdx no longer supported");
		inst_append (cfg->cbb, inst_new (cfg, OP_NOP));
		break;
	default:
		orvaeg_warning ("Incorrect value returned from break policy callback");
		inst_append (cfg->cbb, inst_new (cfg, OP_NOP));
		break;
	}
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

/* The full (sequentially consistent) kind of OP_MEMORY_BARRIER. */
enum { FULL_BARRIER = 4 };

// The barrier lands wherever the block currently ends, so the place of the call decides what it
// orders: handle_ldind calls it after its load, handle_stind before its store.
static OrvaInst *
emit_full_barrier (OrvaCompile *cfg)
{
	OrvaInst *ins = inst_new (cfg, OP_MEMORY_BARRIER);
	ins->backend.memory_barrier_kind = FULL_BARRIER;
	inst_append (cfg->cbb, ins);
	return ins;
}

// Indexed by the distance from ldind.i1, so the rows must stay in opcode order. ldind.i4 lies 4
// above it and picks row 4, OP_LOADI4_MEMBASE. Row 10, for ldind.ref, has the same load as row 7,
// for ldind.i, and differs only in the stack type.
static const struct {
	int opcode;
	int stack_type;
} ldind_table [] = {
	{ OP_LOADI1_MEMBASE, STACK_I4 },
	{ OP_LOADU1_MEMBASE, STACK_I4 },
	{ OP_LOADI2_MEMBASE, STACK_I4 },
	{ OP_LOADU2_MEMBASE, STACK_I4 },
	{ OP_LOADI4_MEMBASE, STACK_I4 },
	{ OP_LOADU4_MEMBASE, STACK_I4 },
	{ OP_LOADI8_MEMBASE, STACK_I8 },
	{ OP_LOAD_MEMBASE, STACK_PTR },
	{ OP_LOADR4_MEMBASE, STACK_R8 },
	{ OP_LOADR8_MEMBASE, STACK_R8 },
	{ OP_LOAD_MEMBASE, STACK_OBJ },
};

/* Operands that live in an integer register: anything but int64, floats and value types,
 * which an address or a word store cannot take. */
static bool
is_address (OrvaInst *ins)
{
	return ins->type == STACK_I4 || ins->type == STACK_PTR || ins->type == STACK_MP || ins->type == STACK_OBJ;
}

OrvaTranslateStatus
handle_ldind (OrvaTranslator *t)
{
	if (!orva_stack_has (t, 1) || !is_address (t->sp [-1]))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	int k = *t->ip - ORVA_CEE_LDIND_I1;
	OrvaInst *addr = t->sp [-1];
	int stype = ldind_table [k].stack_type;
	// A loaded reference needs a register allocated as a reference; for the other forms the stack
	// type decides the kind of register.
	int dreg = *t->ip == ORVA_CEE_LDIND_REF ? orva_alloc_ireg_ref (cfg) : orva_alloc_dreg (cfg, (OrvaStackType) stype);
	OrvaInst *ins = inst_new (cfg, ldind_table [k].opcode);
	ins->dreg = dreg;
	ins->sreg1 = addr->dreg;
	ins->inst_offset = 0;
	ins->type = stype;
	ins->flags = t->ins_flag;
	if (stype == STACK_OBJ)
		ins->klass = orva_defaults.object_class;
	inst_append (cfg->cbb, ins);
	// The result replaces the address in the same slot, so the depth is unchanged and no room
	// check is needed.
	t->sp [-1] = ins;
	// For a volatile load the barrier follows, which keeps later memory accesses from moving ahead
	// of it.
	if (t->ins_flag & INST_FLAG_VOLATILE)
		emit_full_barrier (cfg);
	// Cleared so that the flag does not carry over to the next memory instruction.
	t->ins_flag = 0;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

// stind.r8 has no case of its own and takes the default, so only stind opcodes may be passed.
// References and native integers share the pointer-sized store; the write barrier for references
// is added by handle_stind.
static int
stind_opcode (int il)
{
	switch (il) {
	case ORVA_CEE_STIND_REF:
	case ORVA_CEE_STIND_I: return OP_STORE_MEMBASE_REG;
	case ORVA_CEE_STIND_I1: return OP_STOREI1_MEMBASE_REG;
	case ORVA_CEE_STIND_I2: return OP_STOREI2_MEMBASE_REG;
	case ORVA_CEE_STIND_I4: return OP_STOREI4_MEMBASE_REG;
	case ORVA_CEE_STIND_I8: return OP_STOREI8_MEMBASE_REG;
	case ORVA_CEE_STIND_R4: return OP_STORER4_MEMBASE_REG;
	default: return OP_STORER8_MEMBASE_REG;
	}
}

/* Whether the value fits the register class the store reads. */
static bool
stind_value_fits (int il, OrvaInst *value)
{
	switch (il) {
	case ORVA_CEE_STIND_I8: return value->type == STACK_I8;
	case ORVA_CEE_STIND_R4:
	case ORVA_CEE_STIND_R8: return value->type == STACK_R8;
	default: return is_address (value);
	}
}

OrvaTranslateStatus
handle_stind (OrvaTranslator *t)
{
	int il = *t->ip;
	if (!orva_stack_has (t, 2) || !is_address (t->sp [-2]) || !stind_value_fits (il, t->sp [-1]))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	// For a volatile store the barrier comes first, so that earlier accesses are complete before
	// the new value can be seen.
	if (t->ins_flag & INST_FLAG_VOLATILE)
		emit_full_barrier (cfg);
	t->sp -= 2;
	OrvaInst *addr = t->sp [0], *value = t->sp [1];
	OrvaInst *ins = inst_new (cfg, stind_opcode (il));
	// In a store to memory dreg holds the base address and is read, not written.
	ins->dreg = addr->dreg;
	ins->inst_offset = 0;
	ins->sreg1 = value->dreg;
	ins->flags = t->ins_flag;
	inst_append (cfg->cbb, ins);
	// The write barrier comes after the store. A literal null needs none, as it creates no
	// reference for the collector to track, and the write-barrier wrapper itself is left out
	// because its own store would otherwise ask for the barrier again.
	if (il == ORVA_CEE_STIND_REF && cfg->gen_write_barriers && t->method->wrapper_type != ORVA_WRAPPER_WRITE_BARRIER &&
	        !(value->opcode == OP_ICONST && value->inst_c0 == 0))
		emit_write_barrier (cfg, addr, value);
	t->inline_cost += 1;
	t->ins_flag = 0;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}
