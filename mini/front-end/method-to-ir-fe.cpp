/*
 * method-to-ir-fe.cpp: the two-byte opcodes (prefix byte 0xFE). The entry checks the second
 * byte and dispatches: the compare-and-set opcodes, the long argument and local forms and
 * refanytype belong to their own families (reached through the entry this one replaces); the
 * rest is translated here: ldftn (with inline delegate construction), ldvirtftn, localloc,
 * endfilter, the prefixes, initobj, cpblk, initblk, rethrow, sizeof and arglist.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/invoke.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/opcodes.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/debug-helpers.h"
#include "mini/driver/compile-driver.h"
#include "mini/exec/trampolines.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/ir/inline-copy.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/shared-generics.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/loader/attributes.h"

// Translates prefixed IL instructions to IR, with handlers that follow one contract. They take
// operands from t->sp, emit into cfg->cbb, push any result, and advance t->ip only when they
// return OK. UNVERIFIED reports a bad stack or operand, EXCEPTION means cfg carries the failure,
// and INLINE_FAILURE gives up inlining the callee. Prefixes emit nothing: they leave flags, a
// class or a marker in the translator for the following instruction, and handle_block_op clears
// the flags once it has used them.
enum {
	/* Pending prefix flags. */
	PREFIX_VOLATILE = 4,
	PREFIX_UNALIGNED = 8,
	PREFIX_NO_RANGE_CHECK = 16,
	/* Words of the per-domain delegate trampoline record the new delegate copies. */
	TRAMP_INFO_METHOD_PTR = 4 * sizeof (gpointer),
	// Both offsets must match the layout of the record the trampoline code builds. With 4-byte
	// pointers they are 16 and 20.
	TRAMP_INFO_INVOKE_IMPL = 5 * sizeof (gpointer),
	/* Largest block copy or clear expanded inline. */
	MAX_INLINE_BLOCK = 20,
};

// IL operands are little-endian and may be unaligned, hence the byte-wise read: 01 00 00 06
// becomes 0x06000001. The cast on the top byte keeps the shift out of the sign bit.
static guint32
read32 (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

// The cost rises with each call already counted. Starting from zero, four calls add 0, 10, 20 and
// 30, so 60 in all, which makes callees with many calls poor inlining candidates.
static void
add_call_cost (OrvaTranslator *t)
{
	t->inline_cost += 10 * t->call_count;
	t->call_count++;
}

// Takes ownership of message and frees the one it replaces. The constant result lets a caller
// record the failure and return in one statement.
static OrvaTranslateStatus
set_exception (OrvaCompile *cfg, int kind, char *message)
{
	cfg->exception_type = kind;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = message;
	return ORVA_TRANSLATE_EXCEPTION;
}

/* The method whose address ldftn or ldvirtftn takes: a signature that cannot be read (a type it
 * names does not load, or its blob is damaged) fails where the method compiles, as a call's does. */
static OrvaTranslateStatus
check_target_signature (OrvaCompile *cfg, OrvaMethod *m)
{
	OrvaError error;
	if (orva_method_signature_checked (m, &error))
		return ORVA_TRANSLATE_OK;
	// The loader's error is discarded and replaced by a message that names the method.
	orva_error_cleanup (&error);
	char *name = orva_method_full_name (m, FALSE);
	char *msg = orvaeg_g_strdup_printf ("Could not load the signature of %s", name);
	orvaeg_g_free (name);
	return set_exception (cfg, ORVA_EXCEPTION_TYPE_LOAD, msg);
}

/* A JIT helper call; a helper that is not registered fails the compile instead of the process. */
static OrvaInst *
emit_helper (OrvaCompile *cfg, gconstpointer func, const char *name, OrvaInst **args)
{
	// NULL tells the caller that cfg already holds the exception, so it must return
	// ORVA_TRANSLATE_EXCEPTION without pushing anything.
	if (!orva_find_jit_icall_by_addr (func)) {
		set_exception (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
		        orvaeg_g_strdup_printf ("the JIT helper %s is not available", name));
		return NULL;
	}
	return &orva_emit_jit_icall (cfg, func, args)->inst;
}

/* A method operand: not found when missing, open outside shared code, or with a loader error. */
static OrvaMethod *
method_operand (OrvaTranslator *t, guint32 token, gboolean loader_error_test)
{
	OrvaMethod *m = fe_method_from_token (t, token);
	if (!m)
		return NULL;
	// Outside shared code no context could fill in the type parameters, so a method on an open
	// type is refused.
	if (!t->cfg->generic_sharing_context && orva_class_is_open_constructed_type (&m->klass->byval_arg))
		return NULL;
	if (loader_error_test && orva_loader_get_last_error ())
		return NULL;
	return m;
}

/* The caller a CoreCLR check is made for. */
static OrvaMethod *
security_caller (OrvaTranslator *t)
{
	// A wrapper has no security identity of its own, so the wrapped method stands in for it. A
	// native-to-managed wrapper has no managed caller, which gives NULL.
	OrvaMethod *method = t->method;
	if (method->wrapper_type == ORVA_WRAPPER_NONE)
		return method;
	if (method->wrapper_type == ORVA_WRAPPER_NATIVE_TO_MANAGED)
		return NULL;
	return orva_marshal_method_from_wrapper (method);
}

static OrvaTranslateStatus
security_checks (OrvaTranslator *t, OrvaMethod *m)
{
	OrvaCompile *cfg = t->cfg;
	int mode = orva_security_get_mode ();
	// Mode 2 is CAS and mode 1 is CoreCLR, the values the entry code's enum names.
	if (mode == 2) {
		// A link demand met while inlining abandons the inlining, so the callee is not merged into
		// its caller.
		if (check_linkdemand (cfg, t->method, m) && !t->is_root && t->method->wrapper_type == ORVA_WRAPPER_NONE) {
			t->inline_failure = "linkdemand";
			return ORVA_TRANSLATE_INLINE_FAILURE;
		}
		if (cfg->exception_type)
			return ORVA_TRANSLATE_EXCEPTION;
	} else if (mode == 1) {
		// A refused call does not fail the compile. The throw is emitted in front of the code for
		// the call, so the exception appears when execution gets there.
		OrvaObject *ex = orva_security_core_clr_is_call_allowed (security_caller (t), m);
		if (ex)
			emit_throw_exception (cfg, ex);
	}
	return ORVA_TRANSLATE_OK;
}

/* The per-domain code slot of a method that a delegate's method_code points at. */
static gpointer
method_code_slot (OrvaMethod *m)
{
	// The slot belongs to the current domain, and the lookup runs under that domain's lock.
	OrvaDomain *domain = orva_domain_get ();
	orva_domain_lock (domain);
	gpointer slot = orva_jit_domain_method_code_slot (domain, m);
	orva_domain_unlock (domain);
	return slot;
}

/* ldftn M; newobj D::.ctor: the delegate built inline. Returns OK with the IL consumed, or
 * sets *tried FALSE when the pair is translated the ordinary way. */
static OrvaTranslateStatus
try_delegate_ctor (OrvaTranslator *t, OrvaMethod *m, int context_used, gboolean *done)
{
	OrvaCompile *cfg = t->cfg;
	const guint8 *ip = t->ip;
	*done = FALSE;
	// The pattern is 11 bytes: 6 for ldftn with its token, then 5 for newobj. The delegate's
	// target must already be on the stack below the function pointer that ldftn would push.
	if (!orva_stack_has (t, 1) || !(ip + 11 < t->end) || ip [6] != ORVA_CEE_NEWOBJ)
		return ORVA_TRANSLATE_OK;
	// If another block starts at the newobj, a branch can reach it without passing the ldftn, so
	// the two instructions cannot be merged.
	OrvaBasicBlock *next = cfg->cil_offset_to_bb [ip + 6 - t->header->code];
	if (next && next != t->bblock)
		return ORVA_TRANSLATE_OK;
	/* A dynamic method's delegate is made by the runtime's constructor, which makes it hold
	 * the DynamicMethod that keeps the code. */
	if (m->dynamic)
		return ORVA_TRANSLATE_OK;
	// The constructor token follows the newobj opcode byte at offset 6. A token that fails to
	// resolve is not reported here, since the ordinary newobj translation will meet it again.
	OrvaMethod *ctor = method_operand (t, read32 (ip + 7), FALSE);
	if (!ctor || ctor->klass->parent != orva_defaults.multicastdelegate_class)
		return ORVA_TRANSLATE_OK;
	OrvaClass *dclass = ctor->klass;
	OrvaMethod *invoke = orva_get_delegate_invoke (dclass);
	if (!invoke || !orva_method_signature (invoke)) {
		cfg->failure_object = dclass;
		return fe_load_failure (t);
	}
	int invoke_context_used = cfg->generic_sharing_context ? orva_method_check_context_used (invoke) : 0;
	OrvaInst *target = t->sp [-1];
	if (orva_security_get_mode () == 1) {
		OrvaObject *ex = orva_security_core_clr_is_call_allowed (security_caller (t), ctor);
		if (ex)
			emit_throw_exception (cfg, ex);
	}
	// Equal parameter counts mean the target supplies `this`. For an instance method M(int), a
	// delegate Invoke(int) has 1 and 1 and gets the null check, while an open delegate Invoke(C,
	// int) has 2 and 1 and gets none.
	if (!(m->flags & METHOD_ATTRIBUTE_STATIC) &&
	        orva_method_signature (invoke)->param_count == orva_method_signature (m)->param_count) {
		/* A closed instance delegate needs its target. */
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, target->dreg, 0);
		emit_cond_exc (cfg, OP_COND_EXC_EQ, "ArgumentException");
	}
	if (invoke_context_used)
		return ORVA_TRANSLATE_OK;
	if (cfg->verbose_level > 3) {
		char *text = orva_disasm_code_one (NULL, t->method, ip + 6, NULL);
		printf ("converting (in B%d: stack: %d) %s", t->bblock->block_num, (int) (t->sp - t->stack_start), text);
		orvaeg_g_free (text);
	}
	OrvaInst *obj = handle_alloc (cfg, dclass, FALSE, 0);
	if (!obj)
		return ORVA_TRANSLATE_OK;
	// A constant null target, usual for static methods, needs neither the store nor the barrier.
	if (!(target->opcode == OP_ICONST && target->inst_c0 == 0)) {
		emit_store_membase (cfg, OP_STORE_MEMBASE_REG, obj->dreg, offsetof (OrvaDelegate, target), target->dreg);
		// The collector must learn of the reference stored into the new object. The barrier wants
		// the address of the field, not of the object.
		if (cfg->gen_write_barriers) {
			OrvaInst *ptr = emit_binop_imm (cfg, OP_INT_ADD_IMM, orva_alloc_preg (cfg), obj->dreg,
			        offsetof (OrvaDelegate, target));
			ptr->type = STACK_MP;
			emit_write_barrier (cfg, ptr, target);
		}
	}
	OrvaInst *mi = emit_get_rgctx_method (cfg, context_used, m, ORVA_RGCTX_INFO_METHOD);
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, obj->dreg, offsetof (OrvaDelegate, method), mi->dreg);
	// The slot belongs to one domain, so code shared between domains leaves method_code unset.
	if (!m->dynamic && !(cfg->opt & ORVA_OPT_SHARED)) {
		OrvaInst *slot;
		if (context_used)
			slot = emit_get_rgctx_method (cfg, context_used, m, ORVA_RGCTX_INFO_METHOD_DELEGATE_CODE);
		else if (cfg->compile_aot)
			slot = emit_runtime_const (cfg, ORVA_PATCH_INFO_METHOD_CODE_SLOT, m, STACK_PTR);
		else
			slot = emit_pconst (cfg, method_code_slot (m));
		emit_store_membase (cfg, OP_STORE_MEMBASE_REG, obj->dreg, offsetof (OrvaDelegate, method_code), slot->dreg);
	}
	// With a generic context in use the exact method is known only at run time, so the trampoline
	// record is requested for the delegate class alone.
	OrvaMethod *tramp_method = context_used ? NULL : m;
	OrvaInst *info;
	if (cfg->compile_aot) {
		OrvaJumpInfoDelegateTrampoline *pair = (OrvaJumpInfoDelegateTrampoline *)
		        orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfoDelegateTrampoline));
		pair->klass = dclass;
		pair->method = tramp_method;
		info = emit_runtime_const (cfg, ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE, pair, STACK_PTR);
	} else {
		info = emit_pconst (cfg, orva_create_delegate_trampoline_info (cfg->domain, dclass, tramp_method));
	}
	int reg = orva_alloc_preg (cfg);
	// invoke_impl and method_ptr are copied from the trampoline record at run time rather than
	// embedded as constants.
	emit_load_membase (cfg, OP_LOAD_MEMBASE, reg, info->dreg, TRAMP_INFO_INVOKE_IMPL)->type = STACK_PTR;
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, obj->dreg, offsetof (OrvaDelegate, invoke_impl), reg);
	reg = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, reg, info->dreg, TRAMP_INFO_METHOD_PTR)->type = STACK_PTR;
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, obj->dreg, offsetof (OrvaDelegate, method_ptr), reg);
	// The delegate takes the target's slot. The function pointer was never pushed, so the stack
	// depth ends up the same as before the pair.
	t->sp [-1] = obj;
	t->start_new_bblock = 0;
	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	// Skips ldftn and newobj together (6 + 5), so the walk does not see the newobj.
	t->ip += 11;
	*done = TRUE;
	return ORVA_TRANSLATE_OK;
}

// Pushes the address of a method. The checks run from load failure to signature, accessibility and
// security; only then is the inline delegate tried, with the helper call as the fallback.
OrvaTranslateStatus
handle_ldftn (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	// The count covers the bytes after the first one: the second opcode byte plus a four-byte
	// token.
	if (!orva_stack_room (t, 1) || !orva_operand_fits (t, t->ip, 5))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = read32 (t->ip + 2);
	OrvaMethod *m = method_operand (t, token, TRUE);
	if (!m)
		return fe_load_failure (t);
	// Has to precede try_delegate_ctor, which reads the parameter count from this signature
	// without testing it for null.
	if (check_target_signature (cfg, m) != ORVA_TRANSLATE_OK)
		return ORVA_TRANSLATE_EXCEPTION;
	orva_class_init (m->klass);
	// Remembers which token named the method, for ahead-of-time code. Tokens with a zero top byte
	// are skipped; 0x06000012 has 6 there and is recorded.
	if (cfg->compile_aot && !cfg->generic_sharing_context && (token >> 24)) {
		if (!cfg->token_info_hash)
			cfg->token_info_hash = orvaeg_g_hash_table_new (NULL, NULL);
		orvaeg_g_hash_table_insert (cfg->token_info_hash, m,
		        orva_jump_info_token_new (cfg->mempool, t->method->klass->image, token));
	}
	int context_used = cfg->generic_sharing_context ? orva_method_check_context_used (m) : 0;
	if (!t->dont_verify && !cfg->skip_visibility && !orva_method_can_access_method (t->method, m)) {
		char *target = orva_method_full_name (m, TRUE);
		char *caller = orva_method_full_name (t->method, TRUE);
		char *msg = orvaeg_g_strdup_printf ("Method `%s' is inaccessible from method `%s'\n", target, caller);
		orvaeg_g_free (target);
		orvaeg_g_free (caller);
		return set_exception (cfg, ORVA_EXCEPTION_METHOD_ACCESS, msg);
	}
	OrvaTranslateStatus st = security_checks (t, m);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	// done separates the two OK results: TRUE means the newobj was consumed as well, FALSE that
	// ldftn still has to be translated.
	gboolean done;
	st = try_delegate_ctor (t, m, context_used, &done);
	if (st != ORVA_TRANSLATE_OK || done)
		return st;
	OrvaInst *arg = emit_get_rgctx_method (cfg, context_used, m, ORVA_RGCTX_INFO_METHOD);
	OrvaInst *call = emit_helper (cfg, (gconstpointer) orva_ldftn, "orva_ldftn", &arg);
	if (!call)
		return ORVA_TRANSLATE_EXCEPTION;
	*t->sp++ = call;
	add_call_cost (t);
	t->ip += 6;
	return ORVA_TRANSLATE_OK;
}

// Replaces the object on the stack by the address of the method its run-time class implements. The
// lookup happens in a helper at run time, with a separate helper when the method depends on the
// generic context.
OrvaTranslateStatus
handle_ldvirtftn (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1) || !orva_operand_fits (t, t->ip, 5))
		return ORVA_TRANSLATE_UNVERIFIED;
	// The helper needs a real object to dispatch on, so managed pointers and integers are refused.
	OrvaInst *obj = t->sp [-1];
	if (obj->type != STACK_OBJ)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaMethod *m = method_operand (t, read32 (t->ip + 2), TRUE);
	if (!m)
		return fe_load_failure (t);
	if (check_target_signature (cfg, m) != ORVA_TRANSLATE_OK)
		return ORVA_TRANSLATE_EXCEPTION;
	orva_class_init (m->klass);
	int context_used = cfg->generic_sharing_context ? orva_method_check_context_used (m) : 0;
	OrvaTranslateStatus st = security_checks (t, m);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	t->sp--;
	OrvaInst *args [2] = { obj, emit_get_rgctx_method (cfg, context_used, m, ORVA_RGCTX_INFO_METHOD) };
	OrvaInst *call = context_used ? emit_helper (cfg, (gconstpointer) orva_ldvirtfn_gshared, "orva_ldvirtfn_gshared", args) :
	                                emit_helper (cfg, (gconstpointer) orva_ldvirtfn, "orva_ldvirtfn", args);
	if (!call)
		return ORVA_TRANSLATE_EXCEPTION;
	*t->sp++ = call;
	add_call_cost (t);
	t->ip += 6;
	return ORVA_TRANSLATE_OK;
}

// Allocates stack memory that lives until the method returns. The size must be the only value on
// the evaluation stack.
OrvaTranslateStatus
handle_localloc (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *size = t->sp [-1];
	if (size->type != STACK_I4 && size->type != STACK_PTR)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp--;
	if (t->sp != t->stack_start)
		return ORVA_TRANSLATE_UNVERIFIED;
	// Inlined into a loop, the allocation would be repeated in the caller's frame and not released
	// until the caller returns, so such a callee is left as a call.
	if (!t->is_root) {
		t->inline_failure = NULL;
		return ORVA_TRANSLATE_INLINE_FAILURE;
	}
	OrvaInst *ins = inst_new (cfg, OP_LOCALLOC);
	ins->dreg = orva_alloc_preg (cfg);
	ins->sreg1 = size->dreg;
	ins->type = STACK_PTR;
	// The init_locals flag of the method also governs whether localloc memory is to be cleared.
	if (t->header->init_locals)
		ins->flags |= INST_FLAG_INIT;
	inst_append (cfg->cbb, ins);
	// Records for the whole method that its stack frame has a variable size.
	cfg->flags |= ORVA_CFG_HAS_ALLOCA;
	*t->sp++ = ins;
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}

// Ends a filter with its int32 verdict. The instruction must be the last one of the filter,
// directly in front of the handler.
OrvaTranslateStatus
handle_endfilter (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *value = t->sp [-1];
	if (t->sp - 1 != t->stack_start || value->type != STACK_I4)
		return ORVA_TRANSLATE_UNVERIFIED;
	// This is the offset after the two-byte instruction. For a filter at 0x10 whose handler starts
	// at 0x20, endfilter must sit at 0x1E, which gives 0x20 here.
	guint32 offset = (guint32) (t->ip + 2 - t->header->code);
	/* The innermost filter around the instruction; outside every filter the IL is invalid. */
	OrvaExceptionClause *nearest = NULL;
	for (int i = 0; i < t->header->num_clauses; ++i) {
		OrvaExceptionClause *c = &t->header->clauses [i];
		// Among the filters around the instruction, the one that starts last is the innermost.
		if (c->flags == ORVA_EXCEPTION_CLAUSE_FILTER && c->data.filter_offset < offset && offset <= c->handler_offset &&
		        (!nearest || c->data.filter_offset > nearest->data.filter_offset))
			nearest = c;
	}
	if (!nearest || offset != nearest->handler_offset)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp--;
	emit_unop (cfg, OP_ENDFILTER, -1, value->dreg);
	// Control does not run on into the handler, so the next instruction starts a new block.
	t->start_new_bblock = 1;
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}

/* initobj: a reference location gets null, a value type is zeroed. */
OrvaTranslateStatus
handle_initobj (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1) || !orva_operand_fits (t, t->ip, 5))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *addr = t->sp [-1];
	// The destination must be a managed or native pointer; an object reference is not accepted.
	if (addr->type != STACK_MP && addr->type != STACK_PTR)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *klass = fe_class_from_token (t, read32 (t->ip + 2));
	if (!klass)
		return fe_load_failure (t);
	t->sp--;
	// The token decides, not the address: a reference type has just its pointer-sized slot set to
	// null, and the object it referred to is left alone.
	if (mini_type_is_reference (cfg, &klass->byval_arg))
		emit_store_membase_imm (cfg, OP_STORE_MEMBASE_IMM, addr->dreg, 0, 0);
	else
		mini_emit_initobj (cfg, addr, t->ip, klass);
	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	t->inline_cost += 1;
	t->ip += 6;
	return ORVA_TRANSLATE_OK;
}

// Looks up a three-parameter helper on the string class once and keeps it in the caller's static
// for later compiles.
static OrvaMethod *
corlib_string_helper (OrvaMethod **cache, const char *name)
{
	if (!*cache) {
		*cache = orva_class_get_method_from_name (orva_defaults.string_class, name, 3);
		if (!*cache)
			orvaeg_error ("Old corlib found. Install a new one");
	}
	return *cache;
}

static OrvaMethod *get_memcpy_method_memcpy_method;
static OrvaMethod *get_memset_method_memset_method;

// Handles cpblk and initblk, which share their stack layout: destination, source address or fill
// byte, and size. Small constant blocks are expanded inline, others become a call to a corlib
// helper.
OrvaTranslateStatus
handle_block_op (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	gboolean copy = t->ip [1] == 0x17;
	if (!orva_stack_has (t, 3))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst **sp = t->sp - 3;
	/* Addresses, a fill byte or source address, and a 32-bit size. */
	for (int i = 0; i < 3; ++i) {
		int ty = sp [i]->type;
		// The size and the fill byte must be plain integers, so a managed pointer there is
		// refused; address operands may be managed pointers.
		gboolean ok = i == 2      ? (ty == STACK_I4 || ty == STACK_PTR) :
		        (i == 1 && !copy) ? (ty == STACK_I4 || ty == STACK_PTR) :
		                            (ty == STACK_MP || ty == STACK_PTR || ty == STACK_I4);
		if (!ok)
			return ORVA_TRANSLATE_UNVERIFIED;
	}
	t->sp -= 3;
	gboolean vol = (t->ins_flag & PREFIX_VOLATILE) != 0;
	// Inline expansion needs a constant size of 0 to 20 bytes without volatile. The unsigned cast
	// turns a negative constant into a huge one: -1 becomes 4294967295 and goes to the helper.
	gboolean small = !vol && (cfg->opt & ORVA_OPT_INTRINS) && sp [2]->opcode == OP_ICONST &&
	        (guint32) sp [2]->inst_c0 <= MAX_INLINE_BLOCK;
	if (copy && small) {
		mini_emit_memcpy (cfg, sp [0]->dreg, 0, sp [1]->dreg, 0, sp [2]->inst_c0, 0);
	} else if (!copy && small && sp [1]->opcode == OP_ICONST && sp [1]->inst_c0 == 0) {
		mini_emit_memset (cfg, sp [0]->dreg, sp [2]->inst_c0, 0, 0);
	} else {
		OrvaMethod *helper = copy ? corlib_string_helper (&get_memcpy_method_memcpy_method, "memcpy") :
		                            corlib_string_helper (&get_memset_method_memset_method, "memset");
		// Earlier memory accesses must not move past a volatile block operation. A copy also reads
		// memory, so it gets a second barrier after the call; a fill does not.
		if (vol)
			emit_unop (cfg, OP_MEMORY_BARRIER, -1, -1)->backend.memory_barrier_kind = 4;
		OrvaCallInst *call = orva_emit_method_call_full (cfg, helper, orva_method_signature (helper), FALSE, sp,
		        NULL, NULL, NULL);
		call->inst.flags |= (guint8) t->ins_flag;
		if (vol && copy)
			emit_unop (cfg, OP_MEMORY_BARRIER, -1, -1)->backend.memory_barrier_kind = 4;
	}
	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	t->inline_cost += 1;
	// The prefix flags apply to this one instruction and must not leak into the next.
	t->ins_flag = 0;
	t->start_new_bblock = 0;
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}

/* rethrow: the exception of the innermost catch or filter handler around it. Finally and fault
 * handlers have no exception variable; a rethrow reached only through them is invalid. */
OrvaTranslateStatus
handle_rethrow (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	guint32 offset = (guint32) (t->ip - t->header->code);
	// The translator's block and the block now receiving code can differ once translation has
	// split a block, so both are marked.
	t->bblock->flags |= BB_HANDLER_UNSAFE;
	cfg->cbb->flags |= BB_HANDLER_UNSAFE;
	OrvaInst *exvar = NULL;
	// The search stops at the first clause with a variable, so it relies on inner clauses coming
	// first in the table.
	for (int i = 0; i < t->header->num_clauses && !exvar; ++i) {
		OrvaExceptionClause *c = &t->header->clauses [i];
		if (c->flags != ORVA_EXCEPTION_CLAUSE_NONE && c->flags != ORVA_EXCEPTION_CLAUSE_FILTER)
			continue;
		// The handler's end is exclusive: offset 0x20 with length 0x10 covers 0x20 to 0x2F. A
		// rethrow inside the filter expression itself does not match, because only the handler
		// range is tested.
		if (c->handler_offset <= offset && offset < c->handler_offset + c->handler_len)
			exvar = orva_find_exvar_for_offset (cfg, c->handler_offset);
	}
	if (!exvar)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *ex = emit_temp_load (cfg, exvar);
	emit_unop (cfg, OP_RETHROW, -1, ex->dreg);
	emit_unop (cfg, OP_NOT_REACHED, -1, -1);
	// In an inlined callee the edge goes to the callee's end block, since the caller's exit block
	// is not its own.
	orva_link_bblock (cfg, cfg->cbb, t->is_root ? cfg->bb_exit : t->end_bblock);
	// Nothing after the rethrow is reached from here, so whatever is left on the evaluation stack
	// is dropped.
	t->sp = t->stack_start;
	t->start_new_bblock = 1;
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}

// The size is computed while compiling and pushed as an int32 constant.
OrvaTranslateStatus
handle_sizeof (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_room (t, 1) || !orva_operand_fits (t, t->ip, 5))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = read32 (t->ip + 2);
	OrvaImage *image = t->method->klass->image;
	OrvaType *type;
	// A type specification without a generic context can be decoded directly to a type. Dynamic
	// images and generic code go through the class lookup, which can take the context into
	// account.
	if ((token >> 24) == 0x1B && !orva_image_is_dynamic (image) && !cfg->generic_context) {
		/* An undecodable signature is a type-load failure, not a size. */
		type = orva_type_create_from_typespec (image, token);
		if (!type)
			return fe_load_failure (t);
	} else {
		OrvaClass *klass = orva_class_get_full (image, token, (OrvaGenericContext *) cfg->generic_context);
		if (klass)
			orva_class_init (klass);
		// A class may be found and still have failed to load, so exception_type is tested after
		// initialisation. failure_object is null when no class was found at all.
		if (!klass || klass->exception_type) {
			cfg->failure_object = klass;
			return fe_load_failure (t);
		}
		type = &klass->byval_arg;
	}
	int align;
	*t->sp++ = emit_iconst (cfg, orva_type_size (type, &align));
	t->ip += 6;
	return ORVA_TRANSLATE_OK;
}

// Pushes the handle for a method's variable arguments. The opcode writes the handle through an
// address, so a local is made to receive it and then loaded as a value.
OrvaTranslateStatus
handle_arglist (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *klass = orva_defaults.argumenthandle_class;
	if (!klass)
		return fe_load_failure (t);
	OrvaInst *var = orva_compile_create_var (cfg, &klass->byval_arg, OP_LOCAL);
	OrvaInst *addr = emit_var_address (cfg, var);
	emit_unop (cfg, OP_OPARGLIST, -1, addr->dreg);
	OrvaInst *load = emit_temp_load (cfg, var);
	// The class goes with the value type mark so that users of the stack entry know which
	// structure it is.
	load->type = STACK_VTYPE;
	load->klass = klass;
	*t->sp++ = load;
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}

/* unaligned., volatile., tail., constrained., no., readonly.: the flags wait for the next
 * instruction. */
OrvaTranslateStatus
handle_prefix (OrvaTranslator *t)
{
	// The second opcode byte is added to the base to give the opcode constant. Prefixes with an
	// operand move ip and return by themselves; the others break to the shared two-byte step at
	// the end.
	switch (ORVA_CEE_PREFIX_FE_BASE + t->ip [1]) {
	case ORVA_CEE_UNALIGNED:
		if (!orva_operand_fits (t, t->ip, 2))
			return ORVA_TRANSLATE_UNVERIFIED;
		// The alignment operand is skipped without being read; later code learns just that the
		// access is unaligned. Flags are OR-ed in, so several prefixes can precede one
		// instruction.
		t->ins_flag |= PREFIX_UNALIGNED;
		t->ip += 3;
		return ORVA_TRANSLATE_OK;
	case ORVA_CEE_VOLATILE:
		t->ins_flag |= PREFIX_VOLATILE;
		break;
	case ORVA_CEE_TAIL: /* a method with a tail call is never inlined */
		t->ins_flag |= PREFIX_VOLATILE;
		t->cfg->flags |= ORVA_CFG_HAS_TAIL;
		t->inline_cost += 100000;
		break;
	case ORVA_CEE_NO: {
		if (!orva_operand_fits (t, t->ip, 2))
			return ORVA_TRANSLATE_UNVERIFIED;
		int b = t->ip [2];
		if (b & 1)
			t->ins_flag |= PREFIX_VOLATILE;
		if (b & 2)
			t->ins_flag |= PREFIX_NO_RANGE_CHECK;
		t->ip += 3;
		return ORVA_TRANSLATE_OK;
	}
	case ORVA_CEE_CONSTRAINED: {
		if (!orva_operand_fits (t, t->ip, 5))
			return ORVA_TRANSLATE_UNVERIFIED;
		OrvaClass *klass = fe_class_from_token (t, read32 (t->ip + 2));
		if (!klass)
			return fe_load_failure (t);
		// Kept until the instruction that follows takes it up; a class that fails to load is
		// reported here at the prefix.
		t->constrained_class = klass;
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	case ORVA_CEE_READONLY:
		t->readonly = TRUE;
		break;
	}
	t->ip += 2;
	return ORVA_TRANSLATE_OK;
}
