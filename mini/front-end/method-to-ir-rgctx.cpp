/*
 * method-to-ir-rgctx.cpp: how shared generic code reaches instantiation data. A value that
 * depends on the type arguments is read at run time from a slot of the runtime generic context
 * (the class vtable's, or the method's own for generic methods) through a lazy-fetch trampoline;
 * outside shared code the same requests become constants.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/shared-generics.h"
#include "metadata/loader/attributes.h"

// Emits the IR through which shared generic code obtains values that depend on type arguments.
// emit_get_rgctx chooses the context that suits the method being compiled, emit_rgctx_info_fetch
// passes it to a fetch call, and the method and class-init emitters use that route when
// context_used is nonzero or emit_method_const when it is zero. Instructions go to the end of
// cfg->cbb, so the caller must already have the right current block, and the records they point to
// live in the compile's mempool. The gsharedvt functions keep a separate growing table in
// cfg->gsharedvt_info, whose indices become load offsets.
enum {
	// Register that carries the vtable into the class-init trampoline; see
	// emit_generic_class_init.
	X86_EDX = 2,
	/* The method runtime generic context starts with its class vtable. */
	MRGCTX_CLASS_VTABLE_OFFSET = 0,
	// Requests of this type get a new table entry each time instead of sharing one; see
	// get_gsharedvt_info_slot.
	INFO_TYPE_LOCAL_OFFSET = 21,
};

// True only for an instance of a generic method. An inflated method whose context has class
// arguments alone has a null method_inst and gives false, which tells emit_get_rgctx that the
// context variable already holds the class vtable.
static bool
has_method_inst (OrvaMethod *method)
{
	if (!method->is_inflated)
		return false;
	OrvaGenericContext *ctx = orva_method_get_context (method);
	return ctx && ctx->method_inst;
}

extern "C" OrvaInst *
ensure_rgctx_var (OrvaCompile *cfg)
{
	orvaeg_assert (cfg->generic_sharing_context);
	return get_generic_context_var (cfg);
}

// Emits a fresh load of the variable at the current point, so each use reads it through its own
// register.
static OrvaInst *
load_rgctx_var (OrvaCompile *cfg)
{
	OrvaInst *var = ensure_rgctx_var (cfg);
	return emit_temp_load (cfg, var);
}

// Returns the context a slot is read from: the method's own context if the value depends on method
// type arguments, the class vtable otherwise. The vtable comes from the object in an instance
// method of a reference class. Static and value-type methods have no object header to read it
// from, so they use the context variable.
extern "C" OrvaInst *
emit_get_rgctx (OrvaCompile *cfg, OrvaMethod *method, int context_used)
{
	orvaeg_assert (cfg->generic_sharing_context);
	OrvaInst *this_ins = NULL;
	bool is_static = (method->flags & METHOD_ATTRIBUTE_STATIC) != 0;
	if (!is_static && !(context_used & ORVA_GENERIC_CONTEXT_USED_METHOD) && !method->klass->valuetype) {
		OrvaInst *arg = cfg->args [0];
		OrvaType *type = cfg->arg_types [0];
		// A copy of argument 0 into a new register; only this path needs the object, which is why
		// the later branches assert that this_ins is still null.
		this_ins = inst_new (cfg, orva_type_to_regmove (cfg, type));
		type_to_eval_stack_type (cfg, type, this_ins);
		this_ins->klass = arg->klass;
		this_ins->sreg1 = arg->dreg;
		this_ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) this_ins->type);
		inst_append (cfg->cbb, this_ins);
	}
	if (context_used & ORVA_GENERIC_CONTEXT_USED_METHOD) {
		orvaeg_assert (!this_ins);
		orvaeg_assert (method->is_inflated && orva_method_get_context (method)->method_inst);
		return load_rgctx_var (cfg);
	}
	if (is_static || method->klass->valuetype) {
		orvaeg_assert (!this_ins);
		OrvaInst *rgctx = load_rgctx_var (cfg);
		// Without method arguments the variable is the class vtable itself. With them it is the
		// method's context, and one more load takes the vtable from its start.
		if (!has_method_inst (method))
			return rgctx;
		OrvaInst *vtable = emit_load_membase (cfg, OP_LOAD_MEMBASE, orva_alloc_preg (cfg), rgctx->dreg,
		        MRGCTX_CLASS_VTABLE_OFFSET);
		vtable->type = STACK_PTR;
		return vtable;
	}
	OrvaInst *vtable = emit_load_membase (cfg, OP_LOAD_MEMBASE, orva_alloc_preg (cfg), this_ins->dreg,
	        (gint32) offsetof (OrvaObject, vtable));
	vtable->type = STACK_I4;
	return vtable;
}

extern "C" OrvaInst *
emit_rgctx_info_fetch (OrvaCompile *cfg, int context_used, int patch_type, gconstpointer target, int info_type)
{
	// The entry is the patch target of the call, so it must outlive this function; it is allocated
	// from the compile's mempool together with the jump info it points to.
	OrvaRgctxFetchEntry *entry = (OrvaRgctxFetchEntry *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaRgctxFetchEntry));
	OrvaJumpInfo *data = (OrvaJumpInfo *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfo));
	data->type = (OrvaJumpInfoType) patch_type;
	data->data.target = target;
	entry->method = cfg->method;
	// Must agree with the context emit_get_rgctx returns for the same context_used, since it tells
	// whether the slot belongs to the method's context or the class's.
	entry->in_mrgctx = context_used & ORVA_GENERIC_CONTEXT_USED_METHOD;
	entry->data = data;
	entry->info_type = info_type;
	OrvaInst *rgctx = emit_get_rgctx (cfg, cfg->method, context_used);
	OrvaMethodSignature *sig = helper_sig_rgctx_lazy_fetch_trampoline;
	orvaeg_assert (sig);
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
	args [0] = rgctx;
	OrvaCallInst *call = emit_patch_call (cfg, ORVA_PATCH_INFO_RGCTX_FETCH, entry, sig, args);
	return &call->inst;
}

/* A method constant: a GOT entry ahead of time, the address with its patch type otherwise. */
static OrvaInst *
emit_method_const (OrvaCompile *cfg, int patch_type, gconstpointer value)
{
	OrvaInst *ins;
	if (cfg->compile_aot) {
		OrvaInst *got = orva_get_got_var (cfg);
		// The patch instruction is not appended to the block; it only hangs off the GOT entry to
		// say what the entry must resolve to.
		OrvaInst *patch = inst_new (cfg, OP_PATCH_INFO);
		patch->inst_p0 = (gpointer) value;
		patch->inst_c1 = patch_type;
		ins = inst_new (cfg, OP_GOT_ENTRY);
		ins->sreg1 = got->dreg;
		ins->inst_p1 = patch;
	} else {
		ins = inst_new (cfg, OP_ICONST);
		ins->inst_p0 = (gpointer) value;
		ins->inst_c1 = patch_type;
	}
	ins->type = STACK_PTR;
	ins->dreg = orva_alloc_preg (cfg);
	inst_append (cfg->cbb, ins);
	return ins;
}

extern "C" OrvaInst *
emit_get_rgctx_method (OrvaCompile *cfg, int context_used, OrvaMethod *cmethod, int info_type)
{
	// The method depends on the type arguments, so even the plain method pointer has to be fetched
	// at run time.
	if (context_used)
		return emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_METHODCONST, cmethod, info_type);
	switch (info_type) {
	case ORVA_RGCTX_INFO_METHOD:
		return emit_method_const (cfg, ORVA_PATCH_INFO_METHODCONST, cmethod);
	case ORVA_RGCTX_INFO_METHOD_RGCTX: {
		if (cfg->compile_aot)
			return emit_method_const (cfg, ORVA_PATCH_INFO_METHOD_RGCTX, cmethod);
		// The context is looked up while compiling and its address embedded directly, without a
		// patch type. A method with no generic context is looked up with a null method_inst.
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, cmethod->klass);
		OrvaGenericContext *ctx = orva_method_get_context (cmethod);
		gpointer mrgctx = orva_method_lookup_rgctx (vtable, ctx ? ctx->method_inst : NULL);
		OrvaInst *ins = inst_new (cfg, OP_ICONST);
		ins->inst_p0 = mrgctx;
		ins->type = STACK_PTR;
		ins->dreg = orva_alloc_preg (cfg);
		inst_append (cfg->cbb, ins);
		return ins;
	}
	default:
		orvaeg_assert_not_reached ();
	}
}

// Calls the class-init trampoline with the vtable of klass. Nothing is emitted when klass is
// independent of the type arguments and has no vtable. It does not test whether initialisation is
// needed; orva_emit_static_field_access does that before calling.
extern "C" void
emit_generic_class_init (OrvaCompile *cfg, OrvaClass *klass)
{
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
	OrvaInst *vtable_ins;
	if (context_used) {
		vtable_ins = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_VTABLE);
	} else {
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, klass);
		if (!vtable)
			return;
		if (cfg->compile_aot) {
			// Ahead of time the patch names the class, while the branch below embeds the vtable
			// pointer itself, because emit_method_const uses its value as the constant there.
			vtable_ins = emit_method_const (cfg, ORVA_PATCH_INFO_VTABLE, klass);
		} else {
			vtable_ins = emit_method_const (cfg, ORVA_PATCH_INFO_VTABLE, vtable);
		}
	}
	OrvaMethodSignature *sig = helper_sig_generic_class_init_trampoline;
	orvaeg_assert (sig);
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
	args [0] = vtable_ins;
	OrvaCallInst *call = emit_patch_call (cfg, ORVA_PATCH_INFO_GENERIC_CLASS_INIT, NULL, sig, args);
	// Ties the vtable's register to EDX for the call, and the flag after it records that the
	// compile uses the context register.
	orva_call_inst_add_outarg_reg (cfg, call, vtable_ins->dreg, X86_EDX, 0);
	cfg->uses_rgctx_reg = 1;
}

// Returns the index of the (data, info_type) entry, adding it if absent. Entries are only
// appended, so an index stays valid for the whole compile, but a pointer into entries does not,
// since growth replaces the array.
extern "C" int
get_gsharedvt_info_slot (OrvaCompile *cfg, gpointer data, int info_type)
{
	OrvaGSharedVtMethodInfo *info = (OrvaGSharedVtMethodInfo *) cfg->gsharedvt_info;
	orvaeg_assert (info);
	if (info_type != INFO_TYPE_LOCAL_OFFSET) {
		for (int i = 0; i < info->num_entries; ++i)
			if (info->entries [i].info_type == info_type && info->entries [i].data == data)
				return i;
	}
	if (info->num_entries == info->count_entries) {
		// Capacity goes 16, 32, 64 and so on; the outgrown array is simply left in the mempool.
		int count = info->num_entries ? info->num_entries * 2 : 16;
		OrvaRuntimeGenericContextInfoTemplate *entries = (OrvaRuntimeGenericContextInfoTemplate *) orva_mempool_alloc0 (cfg->mempool,
		        sizeof (OrvaRuntimeGenericContextInfoTemplate) * count);
		if (info->num_entries)
			memcpy (entries, info->entries, sizeof (OrvaRuntimeGenericContextInfoTemplate) * info->num_entries);
		info->entries = entries;
		info->count_entries = count;
	}
	int idx = info->num_entries;
	info->entries [idx].info_type = info_type;
	info->entries [idx].data = data;
	info->num_entries++;
	return idx;
}

extern "C" OrvaInst *
emit_get_gsharedvt_info (OrvaCompile *cfg, gpointer data, int info_type)
{
	// With 4-byte pointers, index 3 is read at offset 4 + 3 * 4 = 16.
	int idx = get_gsharedvt_info_slot (cfg, data, info_type);
	/* The instantiated table: a 32-bit locals size, then one pointer per entry. */
	gint32 offset = (gint32) sizeof (gint32) + idx * (gint32) sizeof (gpointer);
	OrvaInst *ins = emit_load_membase (cfg, OP_LOAD_MEMBASE, orva_alloc_preg (cfg), cfg->gsharedvt_info_var->dreg, offset);
	ins->type = STACK_I4;
	return ins;
}
