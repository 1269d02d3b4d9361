/*
 * method-to-ir-wrapper-ops.cpp: the private opcodes (prefix byte 0xF0) that only the wrappers the
 * runtime generates carry: JIT-helper calls, raw pointers, native-layout copies, TLS reads, inline
 * interface tests and the attach of foreign threads. Most operands index the wrapper's data.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/compile-driver.h"
#include "metadata/threads/thread-requests.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/x86/x86-call-conv.h"
#include "metadata/loader/attributes.h"

// Turns one wrapper opcode into IR. Control enters at handle_wrapper_op_checked and passes to
// handle_wrapper_op, which tests the wrapper type, the stack depth and the operand length before
// its switch picks a case or an op_ function. A case takes its inputs from the evaluation stack at
// t->sp, appends instructions to cfg->cbb and moves t->ip by 2, or by 6 when a four-byte operand
// follows. Attach and detach work as a pair through cfg->orig_domain_var, and the attach has to be
// translated first.
enum {
	/* Sub-opcodes. */
	CEE_ORVA_ICALL = 0x00,
	CEE_ORVA_OBJADDR,
	CEE_ORVA_LDPTR,
	CEE_ORVA_VTADDR,
	CEE_ORVA_NEWOBJ,
	CEE_ORVA_RETOBJ,
	CEE_ORVA_LDNATIVEOBJ,
	CEE_ORVA_CISINST,
	CEE_ORVA_CCASTCLASS,
	CEE_ORVA_SAVE_LMF,
	CEE_ORVA_RESTORE_LMF,
	CEE_ORVA_CLASSCONST,
	CEE_ORVA_NOT_TAKEN,
	CEE_ORVA_TLS,
	CEE_ORVA_ICALL_ADDR,
	CEE_ORVA_DYN_CALL,
	CEE_ORVA_MEMORY_BARRIER,
	CEE_ORVA_JIT_ATTACH,
	CEE_ORVA_JIT_DETACH,
	// Last value, 0x13. handle_wrapper_op takes it as the upper bound, so an opcode added after it
	// is refused until that test changes.
	CEE_ORVA_JIT_ICALL_ADDR,
};

// Little-endian: bytes 34 12 00 00 give 0x1234. The top byte is made unsigned before the shift
// because 0x80 << 24 does not fit a signed int. No bounds are checked here; handle_wrapper_op has
// done that for the operand.
static guint32
read32 (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

// Each further call costs 10 more than the one before: four calls add 0, 10, 20 and 30, so 60 in
// all. A sum that turns negative makes orva_method_to_ir reject the method as too complex.
static void
add_call_cost (OrvaTranslator *t)
{
	t->inline_cost += 10 * t->call_count;
	t->call_count++;
}

// The operand sits behind the prefix and the sub-opcode, hence ip + 2, so this has to run before
// t->ip moves.
static gpointer
wrapper_data (OrvaTranslator *t)
{
	return orva_method_get_wrapper_data (t->method, read32 (t->ip + 2));
}

static void
disable_aot (OrvaCompile *cfg, int line)
{
	cfg->disable_aot = 1;
	if (cfg->verbose_level >= 2)
		printf ("AOT disabled: %s:%d\n", "mini/method-to-ir", line);
}

/* A JIT helper call; a helper that is not registered fails the compile, not the process. */
static OrvaInst *
emit_helper (OrvaCompile *cfg, gconstpointer func, const char *name, OrvaInst **args)
{
	// NULL tells the caller to return ORVA_TRANSLATE_EXCEPTION; the exception type set here is
	// what orva_method_to_ir asserts for that status.
	if (!orva_find_jit_icall_by_addr (func)) {
		cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
		orvaeg_g_free (cfg->exception_message);
		cfg->exception_message = orvaeg_g_strdup_printf ("the JIT helper %s is not available", name);
		return NULL;
	}
	return &orva_emit_jit_icall (cfg, func, args)->inst;
}

static OrvaTranslateStatus
op_icall (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	gpointer func = wrapper_data (t);
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (func);
	if (!info) {
		char *name = orva_method_full_name (t->method, TRUE);
		orvaeg_error ("Could not find icall address in wrapper %s", name);
	}
	int n = info->sig->param_count;
	// The argument count comes from the helper's signature, which is why this test is here and not
	// among the shared ones in handle_wrapper_op.
	if (!orva_stack_has (t, n))
		return ORVA_TRANSLATE_UNVERIFIED;
	// Lowered by n, t->sp points at the first argument and serves as the argument array. The
	// result goes into that same slot, so the call has to be emitted before the push.
	t->sp -= n;
	OrvaCallInst *call = orva_emit_jit_icall (cfg, func, t->sp);
	if (!orva_type_is_void (info->sig->ret))
		*t->sp++ = &call->inst;
	add_call_cost (t);
	t->ip += 6;
	return ORVA_TRANSLATE_OK;
}

// Inline interface test on the object at the top of the stack, which is replaced by an int.
// CISINST gives 0 for an instance and 1 for null or a failed test. CCASTCLASS gives 0 on the path
// that reaches its end, null included. A class that is not an interface stops with an error.
static OrvaTranslateStatus
op_cisinst_ccastclass (OrvaTranslator *t, gboolean isinst)
{
	OrvaCompile *cfg = t->cfg;
	OrvaClass *klass = (OrvaClass *) wrapper_data (t);
	OrvaInst *objv = t->sp [-1];
	if (objv->type != STACK_OBJ)
		return ORVA_TRANSLATE_UNVERIFIED;
	int obj = objv->dreg;
	int result = orva_alloc_ireg (cfg);
	if (isinst) {
		OrvaBasicBlock *is_true = block_new (cfg), *is_false = block_new (cfg), *end = block_new (cfg);
		// Null is tested before the vtable load, which would otherwise read through a null object.
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj, 0);
		emit_branch_block (cfg, OP_INT_BEQ, is_false);
		if (!(klass->flags & TYPE_ATTRIBUTE_INTERFACE))
			orvaeg_error ("transparent proxy support is disabled while trying to JIT code that uses it");
		int vt = orva_alloc_preg (cfg);
		emit_load_membase (cfg, OP_LOAD_MEMBASE, vt, obj, offsetof (OrvaObject, vtable))->type = STACK_PTR;
		mini_emit_iface_cast (cfg, vt, klass, is_false, is_true);
		block_start (cfg, is_false);
		// Both outcomes write the same result register, so the code after end need not know which
		// way it came. This block needs a branch because is_true is laid out before end.
		emit_unop (cfg, OP_ICONST, result, -1)->inst_c0 = 1;
		cfg->cbb->last_ins->type = STACK_I4;
		emit_branch_block (cfg, OP_BR, end);
		block_start (cfg, is_true);
		emit_unop (cfg, OP_ICONST, result, -1)->type = STACK_I4;
		block_start (cfg, end);
	} else {
		int vt = orva_alloc_preg (cfg);
		OrvaBasicBlock *end = block_new (cfg);
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj, 0);
		emit_branch_block (cfg, OP_INT_BEQ, end);
		save_cast_details (cfg, klass, obj, FALSE, NULL);
		if (!(klass->flags & TYPE_ATTRIBUTE_INTERFACE))
			orvaeg_error ("Transparent proxy support is disabled while trying to JIT code that uses it");
		emit_load_membase (cfg, OP_LOAD_MEMBASE, vt, obj, offsetof (OrvaObject, vtable))->type = STACK_PTR;
		mini_emit_iface_cast (cfg, vt, klass, NULL, NULL);
		emit_branch_block (cfg, OP_BR, end);
		block_start (cfg, end);
		emit_unop (cfg, OP_ICONST, result, -1)->type = STACK_I4;
	}
	/* Names the result register only; not part of any block. */
	OrvaInst *res = inst_new (cfg, OP_ICONST);
	res->dreg = result;
	res->type = STACK_I4;
	t->sp [-1] = res;
	// Several blocks may have been opened, and the driver links and closes t->bblock, so it has to
	// match the block now being filled.
	t->bblock = cfg->cbb;
	t->ip += 6;
	return ORVA_TRANSLATE_OK;
}

// Emits the call that attaches the running thread and keeps its result in orig_domain_var for the
// later detach. Where both TLS loads can be inlined, a thread that has a domain or an LMF jumps
// over the call and the variable stays null.
static OrvaTranslateStatus
op_jit_attach (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	cfg->orig_domain_var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
	OrvaInst *null_ptr = emit_pconst (cfg, NULL);
	// Stored ahead of the branches; the path that skips the call would otherwise leave the
	// variable undefined.
	emit_unop (cfg, OP_MOVE, cfg->orig_domain_var->dreg, null_ptr->dreg)->type = STACK_PTR;
	OrvaInst *d = orva_get_domain_intrinsic (cfg);
	OrvaInst *l = orva_get_lmf_intrinsic (cfg);
	OrvaBasicBlock *next = NULL;
	if (orva_x86_have_tls_get () && d && l) {
		/* A thread with a current domain or an LMF is attached already. */
		next = block_new (cfg);
		inst_append (cfg->cbb, d);
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, d->dreg, 0);
		emit_branch_block (cfg, OP_INT_BNE_UN, next);
		inst_append (cfg->cbb, l);
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, l->dreg, 0);
		emit_branch_block (cfg, OP_INT_BNE_UN, next);
	}
	// A domain pointer of the compiling process means nothing in another one, so AOT code passes
	// NULL.
	OrvaInst *arg = emit_pconst (cfg, cfg->compile_aot ? NULL : cfg->domain);
	OrvaInst *call = emit_helper (cfg, (gconstpointer) orva_jit_thread_attach, "orva_jit_thread_attach", &arg);
	if (!call)
		return ORVA_TRANSLATE_EXCEPTION;
	emit_unop (cfg, OP_MOVE, cfg->orig_domain_var->dreg, call->dreg)->type = STACK_PTR;
	if (next) {
		block_start (cfg, next);
		t->bblock = cfg->cbb;
	}
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}

// The checks come first and leave the stack and t->ip as they were, so a refused opcode is
// reported at its own position. A new sub-opcode has to be entered in the sets below that apply to
// it, since the cases rely on them.
static OrvaTranslateStatus
handle_wrapper_op (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	/* Only the runtime's own wrappers may carry these opcodes. */
	if (t->method->wrapper_type == ORVA_WRAPPER_NONE)
		return ORVA_TRANSLATE_UNVERIFIED;
	if (!orva_operand_fits (t, t->ip, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	int op = t->ip [1];
	if (op > CEE_ORVA_JIT_ICALL_ADDR)
		orvaeg_error ("opcode 0x%02x 0x%02x not handled", 0xF0, op);
	gboolean has_operand = op == CEE_ORVA_ICALL || op == CEE_ORVA_LDPTR || op == CEE_ORVA_NEWOBJ ||
	        op == CEE_ORVA_RETOBJ || op == CEE_ORVA_LDNATIVEOBJ || op == CEE_ORVA_CISINST ||
	        op == CEE_ORVA_CCASTCLASS || op == CEE_ORVA_CLASSCONST || op == CEE_ORVA_TLS ||
	        op == CEE_ORVA_ICALL_ADDR || op == CEE_ORVA_MEMORY_BARRIER || op == CEE_ORVA_JIT_ICALL_ADDR;
	// ICALL is absent because op_icall checks its own count, and DYN_CALL because it takes two
	// entries and has its own test.
	gboolean pops = op == CEE_ORVA_OBJADDR || op == CEE_ORVA_VTADDR || op == CEE_ORVA_RETOBJ ||
	        op == CEE_ORVA_LDNATIVEOBJ || op == CEE_ORVA_CISINST || op == CEE_ORVA_CCASTCLASS;
	gboolean pushes = op == CEE_ORVA_LDPTR || op == CEE_ORVA_NEWOBJ || op == CEE_ORVA_CLASSCONST ||
	        op == CEE_ORVA_TLS || op == CEE_ORVA_ICALL_ADDR || op == CEE_ORVA_JIT_ICALL_ADDR;
	if (pops && !orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	if (op == CEE_ORVA_DYN_CALL && !orva_stack_has (t, 2))
		return ORVA_TRANSLATE_UNVERIFIED;
	if (pushes && !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	if (has_operand && !orva_operand_fits (t, t->ip, 5))
		return ORVA_TRANSLATE_UNVERIFIED;

	switch (op) {
	case CEE_ORVA_ICALL:
		return op_icall (t);
	case CEE_ORVA_OBJADDR: {
		OrvaInst *ins = emit_unop (cfg, OP_MOVE, orva_alloc_ireg_mp (cfg), t->sp [-1]->dreg);
		ins->type = STACK_MP;
		t->sp [-1] = ins;
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_LDPTR: {
		// The interruption flag has a patch of its own, so AOT code can refer to it. Other raw
		// pointers hold for this process alone, so the method loses AOT.
		gpointer p = wrapper_data (t);
		if (cfg->compile_aot && p == orva_thread_interruption_request_flag ()) {
			*t->sp++ = emit_runtime_const (cfg, ORVA_PATCH_INFO_INTERRUPTION_REQUEST_FLAG, NULL, STACK_PTR);
		} else {
			*t->sp++ = emit_pconst (cfg, p);
			add_call_cost (t);
			disable_aot (cfg, __LINE__);
		}
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	// Replaces the value on top by its address. Registers beyond vreg_to_inst_len have no table
	// entry and count as having no variable; the new variable is bound to the same vreg, so it
	// already holds the value.
	case CEE_ORVA_VTADDR: {
		OrvaInst *top = t->sp [-1];
		int vreg = top->dreg;
		OrvaInst *var = vreg < cfg->vreg_to_inst_len ? cfg->vreg_to_inst [vreg] : NULL;
		/* A value loaded into a fresh register gets the variable that gives it an address. */
		if (!var)
			var = orva_compile_create_var_for_vreg (cfg, orva_stack_type_to_type ((OrvaStackType) top->type, top->klass),
			        OP_LOCAL, vreg);
		t->sp [-1] = emit_var_address (cfg, var);
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_NEWOBJ: {
		OrvaClass *klass = (OrvaClass *) wrapper_data (t);
		orva_class_init (klass);
		OrvaInst *args [2];
		// Shared and AOT code can run in a domain other than the compiling one, so it loads the
		// domain from a variable; other code embeds the pointer.
		if ((cfg->opt & ORVA_OPT_SHARED) || cfg->compile_aot) {
			if (!cfg->domainvar)
				cfg->domainvar = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
			args [0] = emit_temp_load (cfg, cfg->domainvar);
		} else {
			args [0] = emit_pconst (cfg, cfg->domain);
		}
		args [1] = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR);
		OrvaInst *call = emit_helper (cfg, (gconstpointer) orva_object_new, "orva_object_new", args);
		if (!call)
			return ORVA_TRANSLATE_EXCEPTION;
		*t->sp++ = call;
		add_call_cost (t);
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_RETOBJ: {
		orvaeg_assert (cfg->ret);
		orvaeg_assert (orva_method_signature (t->method)->pinvoke);
		OrvaInst *src = *--t->sp;
		OrvaClass *klass = (OrvaClass *) wrapper_data (t);
		OrvaInst *dest;
		// Either the caller passed an address for the result, or the return variable is a local
		// whose address is taken.
		if (cfg->vret_addr) {
			dest = emit_unop (cfg, OP_MOVE, orva_alloc_ireg_mp (cfg), cfg->vret_addr->dreg);
			dest->type = STACK_MP;
			dest->klass = cfg->ret->klass;
		} else {
			orvaeg_assert (cfg->ret_var_is_local);
			dest = emit_var_address (cfg, cfg->ret);
		}
		mini_emit_stobj (cfg, dest, src, klass, TRUE);
		if (t->sp != t->stack_start)
			return ORVA_TRANSLATE_UNVERIFIED;
		// An inlined body goes on in its caller at end_bblock. Setting start_new_bblock to 1 makes
		// the driver open the next block with no fall-through edge from this one.
		OrvaBasicBlock *exit = t->is_root ? cfg->bb_exit : t->end_bblock;
		OrvaInst *br = inst_new (cfg, OP_BR);
		br->inst_target_bb = exit;
		inst_append (cfg->cbb, br);
		orva_link_bblock (cfg, cfg->cbb, exit);
		t->start_new_bblock = 1;
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	// The struct is copied from the source on top of the stack into a fresh local, and the load of
	// that local is what gets pushed, so the result no longer depends on the source memory.
	case CEE_ORVA_LDNATIVEOBJ: {
		OrvaClass *klass = (OrvaClass *) wrapper_data (t);
		orvaeg_assert (klass->valuetype);
		orva_class_init (klass);
		OrvaInst *var = orva_compile_create_var (cfg, &klass->byval_arg, OP_LOCAL);
		/* The stack-slot allocator gives the local the native size. */
		var->backend.size = 1;
		OrvaInst *addr = emit_var_address (cfg, var);
		mini_emit_stobj (cfg, addr, t->sp [-1], klass, TRUE);
		OrvaInst *load = emit_temp_load (cfg, var);
		load->type = STACK_VTYPE;
		load->klass = klass;
		t->sp [-1] = load;
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_CISINST:
	case CEE_ORVA_CCASTCLASS:
		return op_cisinst_ccastclass (t, op == CEE_ORVA_CISINST);
	case CEE_ORVA_SAVE_LMF:
	case CEE_ORVA_RESTORE_LMF:
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	case CEE_ORVA_CLASSCONST:
		*t->sp++ = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, wrapper_data (t), STACK_PTR);
		add_call_cost (t);
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	case CEE_ORVA_NOT_TAKEN:
		cfg->cbb->is_cold = 1;
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	case CEE_ORVA_TLS: {
		// The operand is the key itself, not an index into the wrapper data. Read as signed,
		// 0xFFFFFFFF is -1, passes the assert and is refused by the next test.
		gint32 key = (gint32) read32 (t->ip + 2);
		orvaeg_assert (key < TLS_KEY_NUM);
		/* Negative keys name no slot. */
		if (key < 0)
			return ORVA_TRANSLATE_UNVERIFIED;
		OrvaInst *ins = orva_create_tls_get (cfg, key);
		// No inline TLS access for this key. That is fatal when jitting; for AOT a bare TLS_GET
		// takes its place and the method is flagged.
		if (!ins) {
			if (!cfg->compile_aot)
				orvaeg_assert_not_reached ();
			disable_aot (cfg, __LINE__);
			ins = inst_new (cfg, OP_TLS_GET);
			ins->dreg = orva_alloc_preg (cfg);
		}
		ins->type = STACK_PTR;
		inst_append (cfg->cbb, ins);
		*t->sp++ = ins;
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	// AOT code names the method and leaves the address to a patch; jitted code needs the address
	// now and asserts that there is one.
	case CEE_ORVA_ICALL_ADDR: {
		OrvaMethod *m = (OrvaMethod *) wrapper_data (t);
		if (cfg->compile_aot) {
			*t->sp++ = emit_runtime_const (cfg, ORVA_PATCH_INFO_ICALL_ADDR, m, STACK_PTR);
		} else {
			gpointer p = orva_lookup_internal_call (m);
			orvaeg_assert (p);
			*t->sp++ = emit_pconst (cfg, p);
		}
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_DYN_CALL: {
		if (!cfg->dyn_call_var) {
			cfg->dyn_call_var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
			cfg->dyn_call_var->flags |= INST_FLAG_VOLATILE;
		}
		// Built by hand: sreg1 takes the lower stack entry, sreg2 the top one. Nothing is pushed,
		// so dreg stays -1.
		OrvaCallInst *call = (OrvaCallInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaCallInst));
		call->inst.opcode = OP_DYN_CALL;
		call->inst.dreg = call->inst.sreg3 = -1;
		call->inst.sreg1 = t->sp [-2]->dreg;
		call->inst.sreg2 = t->sp [-1]->dreg;
		call->inst.cil_code = cfg->ip;
		inst_append (cfg->cbb, &call->inst);
		t->sp -= 2;
		add_call_cost (t);
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_MEMORY_BARRIER: {
		OrvaInst *ins = emit_unop (cfg, OP_MEMORY_BARRIER, -1, -1);
		ins->backend.memory_barrier_kind = (gint32) read32 (t->ip + 2);
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_JIT_ATTACH:
		return op_jit_attach (t);
	case CEE_ORVA_JIT_DETACH: {
		/* Without an attach in the method there is no domain to return to. */
		if (!cfg->orig_domain_var)
			return ORVA_TRANSLATE_UNVERIFIED;
		// Passes on what the attach stored: null if the call was skipped, else the result of
		// orva_jit_thread_attach.
		OrvaInst *prev = emit_unop (cfg, OP_MOVE, orva_alloc_preg (cfg), cfg->orig_domain_var->dreg);
		prev->type = STACK_PTR;
		if (!emit_helper (cfg, (gconstpointer) orva_jit_set_domain, "orva_jit_set_domain", &prev))
			return ORVA_TRANSLATE_EXCEPTION;
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	}
	case CEE_ORVA_JIT_ICALL_ADDR: {
		OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (wrapper_data (t));
		orvaeg_assert (info);
		*t->sp++ = emit_runtime_const (cfg, ORVA_PATCH_INFO_JIT_ICALL_ADDR, info->name, STACK_PTR);
		add_call_cost (t);
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	}
	orvaeg_assert_not_reached ();
}

// Turns success into ORVA_TRANSLATE_EXCEPTION when cfg holds a failure; otherwise the driver would
// go on emitting into a failed compile. Other statuses pass unchanged.
OrvaTranslateStatus
handle_wrapper_op_checked (OrvaTranslator *t)
{
	OrvaTranslateStatus st = handle_wrapper_op (t);
	/* An emitter the wrapper opcode calls (a cast, an allocation, a call) may have failed the
	 * compile. */
	if (st == ORVA_TRANSLATE_OK && t->cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	return st;
}
