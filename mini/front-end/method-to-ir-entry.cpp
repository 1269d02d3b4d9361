/*
 * method-to-ir-entry.cpp: the code a method runs once before its first IL instruction. It all
 * goes into the initialisation block between the entry block and the first IL block: the
 * first half (breakpoint, security demands, the block itself) before the IL walk, the second
 * half (domain, GOT, locals, LMF push, profiler, entry and exit sequence points) after it.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/exception.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/domain.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"
#include "mini/front-end/method-to-ir-security.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/front-end/seq-points.h"
#include "utils/thread-registry.h"
#include "mini/debugger/debugger-agent.h"
#include "metadata/runtime/domain.h"
#include "mini/driver/jit-declsec.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/loader/attributes.h"

// Emits a method's prologue in two passes around the IL walk. The first pass decides which
// security demands apply, links start block, init block and first IL block in that order, and
// emits the demands into the init block. The second pass returns to cfg->bb_init and appends what
// depends on the walk's results, such as variables created on the way. Work done once per compiled
// method is guarded by t->is_root, so an inlined callee gets its own init block and local
// initialisation but no second domain load, GOT load or LMF push.
enum {
	SECURITY_MODE_CORE_CLR = 1,
	SECURITY_MODE_CAS = 2,
	/* The method-entry and method-exit sequence points. */
	SEQ_POINT_METHOD_ENTRY = -1,
	SEQ_POINT_METHOD_EXIT = 0xFFFFFF
};

extern "C" void
emit_tls_set (OrvaCompile *cfg, int sreg1, int tls_key)
{
	OrvaInst *ins;
	// Ahead-of-time code cannot embed the TLS offset, as it is known only in the running process.
	// It loads the offset through a patch into a register and uses the two-register form, while
	// JIT code stores the offset in the instruction.
	if (cfg->compile_aot) {
		OrvaInst *offset = emit_runtime_const (cfg, ORVA_PATCH_INFO_TLS_OFFSET, GINT_TO_POINTER (tls_key), STACK_PTR);
		ins = inst_new (cfg, OP_TLS_SET_REG);
		ins->sreg2 = offset->dreg;
	} else {
		ins = inst_new (cfg, OP_TLS_SET);
		ins->inst_c0 = mini_get_tls_offset (tls_key);
	}
	ins->sreg1 = sreg1;
	inst_append (cfg->cbb, ins);
}

// Takes ownership of attrs and frees it on every path where it is non-null, so callers can pass a
// fresh lookup result directly. A null klass counts as not found.
static bool
has_attr (OrvaCustomAttrInfo *attrs, OrvaClass *klass)
{
	if (!attrs)
		return false;
	bool found = klass && orva_custom_attrs_has_attr (attrs, klass);
	orva_custom_attrs_free (attrs);
	return found;
}

/* A P/Invoke wrapper whose target does not suppress unmanaged-code security demands it. */
static bool
needs_unmanaged_demand (OrvaMethod *method, OrvaSecurityManager *secman)
{
	if (method->wrapper_type != ORVA_WRAPPER_MANAGED_TO_NATIVE)
		return false;
	OrvaMethod *wrapped = orva_marshal_method_from_wrapper (method);
	// Wrappers around internal calls stop here, since only P/Invoke targets carry the demand.
	if (!wrapped || !(wrapped->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL))
		return false;
	if (has_attr (orva_custom_attrs_from_method (wrapped), secman->suppressunmanagedcodesecurity))
		return false;
	// The suppressing attribute may sit on the method or on its declaring class; either one is
	// enough to drop the demand.
	if (has_attr (orva_custom_attrs_from_class (wrapped->klass), secman->suppressunmanagedcodesecurity))
		return false;
	return true;
}

// Emits a call to a security manager method with the permission blob and its size as arguments.
// The array has three slots, and the last stays null.
static void
emit_demand (OrvaTranslator *t, OrvaMethod *demand, const OrvaDeclSecurityEntry *entry)
{
	OrvaCompile *cfg = t->cfg;
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 3 * sizeof (OrvaInst *));
	// The blob's address means nothing in another process, so ahead-of-time code records the image
	// and the entry's index and lets the patch find the blob at run time.
	if (cfg->compile_aot) {
		OrvaJumpInfoToken *tok = (OrvaJumpInfoToken *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfoToken));
		tok->image = t->method->klass->image;
		tok->token = entry->index;
		args [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_DECLSEC, tok, STACK_OBJ);
	} else {
		args [0] = emit_pconst (cfg, entry->blob);
	}
	args [1] = emit_iconst (cfg, (gint32) entry->size);
	orva_emit_method_call_full (cfg, demand, orva_method_signature (demand), FALSE, args, NULL, NULL, NULL);
}

/* CoreCLR: a native-call wrapper of code outside the platform images throws at once. */
static void
emit_core_clr_check (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	if (method->wrapper_type != ORVA_WRAPPER_MANAGED_TO_NATIVE)
		return;
	OrvaMethod *wrapped = orva_marshal_method_from_wrapper (method);
	if (!wrapped)
		return;
	bool pinvoke = (wrapped->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) != 0;
	bool icall = (wrapped->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) != 0;
	if (!pinvoke && !icall)
		return;
	// The exemption looks at the image of the wrapper's own class, not at that of the wrapped
	// method.
	if (!method->klass || !method->klass->image || orva_security_core_clr_is_platform_image (method->klass->image))
		return;
	// A target flagged both as internal call and as P/Invoke gets the security exception, because
	// icall is tested first.
	OrvaException *ex = icall ? orva_get_exception_security () : orva_get_exception_method_access ();
	// The exception object is created now, but it is thrown by the emitted code, so compilation
	// itself goes on.
	emit_throw_exception (cfg, (OrvaObject *) ex);
}

// Must run before the IL walk, with first_il_block already made. On return cfg->cbb is the init
// block or whatever block the demand calls left current.
extern "C" void
orva_method_entry_first_half (OrvaTranslator *t, OrvaBasicBlock *first_il_block)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;

	// The break goes into the first IL block rather than the init block, so it executes after the
	// whole prologue.
	if (t->is_root && orva_debugger_method_has_breakpoint (method)) {
		OrvaInst *brk = inst_new (cfg, OP_BREAK);
		inst_append (first_il_block, brk);
	}

	OrvaSecurityManager *secman = NULL;
	bool declsec = false, unmanaged_demand = false;
	OrvaDeclSecurityActions actions;
	memset (&actions, 0, sizeof (actions));
	// The demands are only looked up here. Emitting them has to wait until the init block is
	// current. Declarative demands are taken for the root method alone, while the unmanaged-code
	// demand also applies to an inlined wrapper.
	if (orva_security_get_mode () == SECURITY_MODE_CAS && (secman = orva_security_manager_get_methods ())) {
		if (orva_method_has_declsec (method) && t->is_root)
			declsec = orva_declsec_get_demands (method, &actions);
		unmanaged_demand = needs_unmanaged_demand (method, secman);
	}

	// An inlined callee hangs its init block off the start block that was set up for it, not off
	// the caller's entry block.
	OrvaBasicBlock *start = t->is_root ? cfg->bb_entry : t->start_bblock;
	OrvaBasicBlock *init = block_new (cfg);
	cfg->bb_init = init;
	init->real_offset = cfg->real_offset;
	// next_bb gives the layout order and orva_link_bblock the flow edge; both are needed for
	// start, init and first IL block.
	start->next_bb = init;
	orva_link_bblock (cfg, start, init);
	init->next_bb = first_il_block;
	orva_link_bblock (cfg, init, first_il_block);
	cfg->cbb = init;

	if (declsec) {
		if (actions.demand.blob)
			emit_demand (t, secman->demand, &actions.demand);
		if (actions.noncasdemand.blob)
			emit_demand (t, secman->demand, &actions.noncasdemand);
		if (actions.demandchoice.blob)
			emit_demand (t, secman->demandchoice, &actions.demandchoice);
	}
	if (unmanaged_demand)
		orva_emit_method_call_full (cfg, secman->demandunmanaged, orva_method_signature (secman->demandunmanaged),
		        FALSE, NULL, NULL, NULL, NULL);
	if (orva_security_get_mode () == SECURITY_MODE_CORE_CLR)
		emit_core_clr_check (t);
}

/* A definition without a value, for the passes, of a local the code need not zero. */
static void
emit_dummy_init (OrvaCompile *cfg, OrvaInst *var, OrvaType *declared)
{
	// Enums are treated as their underlying type, so an enum over a 64-bit integer gets the I8
	// dummy rather than the value type one.
	OrvaType *type = declared;
	if (!type->byref && type->type == ORVA_TYPE_VALUETYPE && type->data.klass->enumtype)
		type = orva_class_enum_basetype (type->data.klass);
	int op = -1;
	// The range test relies on BOOLEAN through U4 being consecutive type codes. Byrefs join them
	// because they are pointer-sized integers here.
	if (type->byref || (type->type >= ORVA_TYPE_BOOLEAN && type->type <= ORVA_TYPE_U4))
		op = OP_DUMMY_ICONST;
	else if (type->type == ORVA_TYPE_I8 || type->type == ORVA_TYPE_U8)
		op = OP_DUMMY_I8CONST;
	else if (type->type == ORVA_TYPE_R4 || type->type == ORVA_TYPE_R8)
		op = OP_DUMMY_R8CONST;
	else if (type->type == ORVA_TYPE_VALUETYPE || type->type == ORVA_TYPE_TYPEDBYREF ||
	        (type->type == ORVA_TYPE_GENERICINST && type->data.generic_class->container_class->valuetype))
		op = OP_DUMMY_VZERO;
	// What matched nothing above, object references included, gets a real initialisation even
	// though the method did not ask for zeroed locals.
	if (op == -1) {
		emit_init_rvar (cfg, var->dreg, declared);
		return;
	}
	OrvaInst *ins = inst_new (cfg, op);
	ins->dreg = var->dreg;
	ins->type = op == OP_DUMMY_ICONST ? STACK_I4 : op == OP_DUMMY_I8CONST ? STACK_I8 :
	        op == OP_DUMMY_R8CONST                                        ? STACK_R8 :
	                                                                        STACK_VTYPE;
	if (op == OP_DUMMY_VZERO)
		ins->klass = orva_class_from_orva_type (type);
	inst_append (cfg->cbb, ins);
}

// Links this frame's LMF record at the head of the thread's list: save the old head in the record,
// then make the record the head. The fast path has the head itself in TLS; the other path works
// through the address of the head.
static void
emit_lmf_push (OrvaCompile *cfg)
{
	if (cfg->lmf_ir_orva_lmf && mini_tls_get_supported (cfg, TLS_KEY_LMF)) {
		OrvaInst *lmf_ins = orva_get_lmf_intrinsic (cfg);
		orvaeg_assert (lmf_ins);
		inst_append (cfg->cbb, lmf_ins);
		int lmf_reg = emit_var_address (cfg, cfg->lmf_var)->dreg;
		/* The record's previous-LMF field comes first. */
		emit_store_membase (cfg, OP_STORE_MEMBASE_REG, lmf_reg, 0, lmf_ins->dreg);
		emit_tls_set (cfg, lmf_reg, TLS_KEY_LMF);
		return;
	}
	if (!cfg->lmf_addr_var)
		cfg->lmf_addr_var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
	OrvaInst *addr = orva_get_lmf_addr_intrinsic (cfg);
	if (addr) {
		addr->dreg = cfg->lmf_addr_var->dreg;
		inst_append (cfg->cbb, addr);
	} else {
		/* No pthread key holds the JIT state here: the helper answers the thread's LMF address. */
		OrvaCallInst *call = orva_emit_jit_icall (cfg, (gconstpointer) orva_get_lmf_addr, NULL);
		emit_temp_store (cfg, cfg->lmf_addr_var, &call->inst);
	}
	int lmf_reg = emit_var_address (cfg, cfg->lmf_var)->dreg;
	int prev = orva_alloc_preg (cfg);
	// The old head must be read and saved in the record before the last store overwrites it, or
	// the rest of the chain would be lost.
	OrvaInst *load = emit_load_membase (cfg, OP_LOAD_MEMBASE, prev, cfg->lmf_addr_var->dreg, 0);
	load->type = STACK_I4;
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, lmf_reg, 0, prev);
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, cfg->lmf_addr_var->dreg, 0, lmf_reg);
}

// Must run after the IL walk, because domainvar, got_var, varinfo and the blocks' in_count can
// still change until then.
extern "C" void
orva_method_entry_second_half (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethodHeader *header = t->header;

	if (t->is_root && cfg->domainvar) {
		cfg->cbb = cfg->bb_init;
		OrvaInst *domain = orva_get_domain_intrinsic (cfg);
		if (domain)
			inst_append (cfg->cbb, domain);
		else
			domain = &orva_emit_jit_icall (cfg, (gconstpointer) orva_domain_get, NULL)->inst;
		emit_temp_store (cfg, cfg->domainvar, domain);
	}

	if (cfg->compile_aot)
		orva_get_got_var (cfg);
	// got_var_allocated keeps the GOT load from being emitted twice.
	if (t->is_root && cfg->got_var && !cfg->got_var_allocated) {
		OrvaInst *get_got = inst_new (cfg, OP_LOAD_GOTADDR);
		get_got->dreg = cfg->got_var->dreg;
		get_got->cil_code = header->code;
		OrvaBasicBlock *entry = cfg->bb_entry;
		// The load is put in front of everything in the entry block, which runs before the init
		// block, so that later code can already use the GOT register.
		if (entry->code) {
			get_got->next = entry->code;
			entry->code->prev = get_got;
			entry->code = get_got;
		} else {
			inst_append (entry, get_got);
		}
		cfg->got_var_allocated = 1;
		/* The GOT register stays live to the end of the method. */
		emit_dummy_use (cfg, cfg->bb_exit, cfg->got_var);
	}

	cfg->cbb = cfg->bb_init;
	// Prologue code belongs to no IL instruction, so the current IL address is cleared.
	cfg->ip = NULL;
	// cfg->locals and header->locals run in parallel: entry i is the variable and the declared
	// type of the same local. Locals of a method without init_locals still get a definition, so
	// the passes see no use without one.
	for (int i = 0; i < header->num_locals; ++i) {
		OrvaInst *var = cfg->locals [i];
		if (t->init_locals)
			emit_init_rvar (cfg, var->dreg, header->locals [i]);
		else
			emit_dummy_init (cfg, var, header->locals [i]);
	}

	// Covers reference variables beyond the declared IL locals, including those the walk created,
	// so that each starts as null.
	if (t->is_root && cfg->init_ref_vars) {
		for (int i = 0; i < cfg->num_varinfo; ++i) {
			OrvaInst *var = cfg->varinfo [i];
			if (var->opcode == OP_LOCAL && var->type == STACK_OBJ) {
				OrvaInst *zero = inst_new (cfg, OP_ICONST);
				zero->type = STACK_PTR;
				zero->inst_c0 = 0;
				zero->dreg = var->dreg;
				inst_append (cfg->cbb, zero);
			}
		}
	}

	if (t->is_root && cfg->lmf_var && cfg->lmf_ir) {
		cfg->cbb = cfg->bb_init;
		emit_lmf_push (cfg);
	}

	cfg->cbb = cfg->bb_init;
	// Placed after local initialisation and the LMF push, so the callback runs with the frame
	// already set up.
	emit_instrumentation_call (cfg, (gconstpointer) orva_profiler_method_enter);

	// in_count is final only now that the walk has added its edges. A block qualifies when it has
	// more than one predecessor and its first instruction is a sequence point.
	if (t->seq_points) {
		/* Joins and loop heads become places where a debugger may stop. */
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
			if (bb->code && bb->in_count > 1 && bb->code->opcode == OP_SEQ_POINT)
				bb->code->flags |= INST_FLAG_SINGLE_STEP;
		inst_append (cfg->bb_init, new_seq_point (cfg, (guint32) SEQ_POINT_METHOD_ENTRY, FALSE));
		inst_append (cfg->bb_exit, new_seq_point (cfg, SEQ_POINT_METHOD_EXIT, FALSE));
	}
	/* Rows in dead code got no point during the walk: the debugger still knows them. */
	if (t->sym_seq_points)
		orva_seq_points_add_dead_rows (cfg, t->seq_point_locs, t->seq_point_set_locs, t->header->code_size);
}
