/*
 * method-to-ir-casts.cpp: castclass and isinst. Shared generic code and variant generic
 * instances with reference arguments go through the cache wrappers; interfaces through the
 * per-class wrapper, inlined; every other class through an inline type-check sequence, and a
 * sealed class just in time through one compare of the object's class.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/table-lookups.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/ir/jump-info.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/shared-generics.h"
#include "metadata/marshal/marshal.h"

/* ------------------------------------------------------------------------------------------
 * Helpers the object-model opcode families share.
 */

extern "C" OrvaGenericContext *
orva_translator_generic_context (OrvaTranslator *t)
{
	// NULL for a method that is not inflated, which the other helpers read as having no type
	// arguments to substitute.
	return t->method->is_inflated ? orva_method_get_context (t->method) : NULL;
}

// Resolves a type operand through the wrapper data or the metadata image and substitutes the
// method's type arguments. The result is NULL if nothing was found or the type is still open
// outside shared code. A class that failed to initialize is still returned, so callers must test
// exception_type as well.
extern "C" OrvaClass *
orva_translator_class_from_token (OrvaTranslator *t, guint32 token)
{
	OrvaMethod *m = t->method;
	OrvaGenericContext *ctx = orva_translator_generic_context (t);
	OrvaClass *klass;
	if (m->wrapper_type != ORVA_WRAPPER_NONE) {
		klass = (OrvaClass *) orva_method_get_wrapper_data (m, token);
		if (klass && ctx)
			klass = orva_class_inflate_generic_class (klass, ctx);
	} else {
		klass = orva_class_get_full (m->klass->image, token, ctx);
	}
	/* Outside shared code a type variable stands for nothing: the type does not load. (A void
	 * operand is refused by each opcode here.) */
	if (klass && !t->cfg->generic_sharing_context && !klass->generic_container &&
	        orva_class_is_open_constructed_type (&klass->byval_arg))
		return NULL;
	if (klass)
		orva_class_init (klass);
	return klass;
}

// Builds a message that names the class, or the raw token when no class was found. With namespace
// System and name String it reads System.String; with an empty namespace the dot is left out. The
// new text is owned by cfg, and the one stored before it is freed.
extern "C" OrvaTranslateStatus
orva_translator_type_load_failure (OrvaTranslator *t, OrvaClass *klass)
{
	OrvaCompile *cfg = t->cfg;
	char *method = orva_method_full_name (t->method, TRUE);
	char *what;
	if (klass) {
		what = orvaeg_g_strdup_printf ("Could not load type %s%s%s, used in method %s", klass->name_space ? klass->name_space : "",
		        klass->name_space && *klass->name_space ? "." : "", klass->name ? klass->name : "", method);
		// A rooted failure object has to be released before the field is overwritten with the
		// class.
		if (cfg->failure_object_rooted)
			orva_cfg_clear_failure_object (cfg);
		cfg->failure_object = klass;
	} else {
		// The operand is read only when all five bytes of the opcode lie before the end of the
		// code; otherwise the message shows token 0.
		guint32 token = t->ip + 5 <= t->end ? orva_read32 (t->ip + 1) : 0;
		what = orvaeg_g_strdup_printf ("Could not resolve token 0x%08x in method %s", token, method);
	}
	orvaeg_g_free (method);
	orva_cfg_set_exception (cfg, ORVA_EXCEPTION_TYPE_LOAD);
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = what;
	return ORVA_TRANSLATE_EXCEPTION;
}

// Remembers which token led to a class, for ahead-of-time compilation of methods without a generic
// context. The top byte of a metadata token is its table number: 0x02000005 gives 2 and is
// recorded, while a small wrapper-data key such as 3 gives 0 and is skipped.
extern "C" void
orva_translator_add_token_info (OrvaTranslator *t, OrvaClass *klass, guint32 token)
{
	OrvaCompile *cfg = t->cfg;
	if (!cfg->compile_aot || orva_translator_generic_context (t) || !(token >> 24))
		return;
	if (!cfg->token_info_hash)
		cfg->token_info_hash = orvaeg_g_hash_table_new (NULL, NULL);
	// The record lives in the compile's pool, and the table is keyed by the class pointer.
	OrvaJumpInfoToken *info = (OrvaJumpInfoToken *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfoToken));
	info->image = t->method->klass->image;
	info->token = token;
	orvaeg_g_hash_table_insert (cfg->token_info_hash, klass, info);
}

// Zero means that the class is fully known at compile time, either because the code is not shared
// or because the class mentions no type variable. The opcode code below branches on that.
static int
context_used_of (OrvaCompile *cfg, OrvaClass *klass)
{
	return cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
}

static gboolean
is_interface (OrvaClass *klass)
{
	return (klass->flags & TYPE_ATTRIBUTE_INTERFACE) != 0;
}

static gboolean
is_sealed (OrvaClass *klass)
{
	return (klass->flags & TYPE_ATTRIBUTE_SEALED) != 0;
}

/* A branch that ends the current block, with the target linked; the caller starts the next block. */
static void
emit_br (OrvaCompile *cfg, OrvaBasicBlock *target)
{
	// Linking and appending both use cfg->cbb, so the branch must be emitted while the block it
	// ends is still the current one.
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	orva_link_bblock (cfg, cfg->cbb, target);
	inst_append (cfg->cbb, br);
}

// Loads a pointer field into a fresh register and returns that register, which lets the checks
// below follow chains such as object to vtable to class.
static int
load_ptr (OrvaCompile *cfg, int base, gint32 offset)
{
	int dreg = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, dreg, base, offset)->type = STACK_PTR;
	return dreg;
}

// Looks for a type argument that is a reference and fills a variant parameter, since a cast may
// then succeed between different instantiations. For an interface with a covariant T, an instance
// over string gives TRUE and one over int gives FALSE; an invariant T gives FALSE for both.
extern "C" gboolean
orva_class_has_variant_reference_arg (OrvaCompile *cfg, OrvaClass *klass)
{
	OrvaGenericClass *gclass = klass->generic_class;
	if (!gclass || !gclass->container_class)
		return FALSE;
	OrvaGenericContainer *container = gclass->container_class->generic_container;
	OrvaGenericInst *inst = gclass->context.class_inst;
	if (!container || !inst)
		return FALSE;
	for (guint32 i = 0; i < inst->type_argc && i < container->type_argc; ++i) {
		if ((container->type_params [i].flags & GENERIC_PARAMETER_ATTRIBUTE_VARIANCE_MASK) &&
		        mini_type_is_reference (cfg, inst->type_argv [i]))
			return TRUE;
	}
	return FALSE;
}

/* (object, class, cache cell) to a cache wrapper; NULL when the wrapper cannot be had. */
static OrvaInst *
emit_cache_wrapper_call (OrvaCompile *cfg, OrvaMethod *wrapper, OrvaClass *klass, OrvaInst *obj,
        int context_used, gboolean castclass)
{
	if (!wrapper)
		return NULL;
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 3 * sizeof (OrvaInst *));
	args [0] = obj;
	// In shared code a single fetch supplies both arguments: the record's address doubles as the
	// address of its first field, the cache cell, and the class is loaded from one pointer further
	// on.
	if (context_used) {
		/* The rgctx slot is a (cache cell, class) record. */
		OrvaInst *rec = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_CAST_CACHE);
		int kreg = orva_alloc_preg (cfg);
		emit_load_membase (cfg, OP_LOAD_MEMBASE, kreg, rec->dreg, sizeof (gpointer))->type = STACK_I4;
		// The load just emitted is the last instruction of the current block, so nothing may be
		// emitted between it and this line.
		OrvaInst *kins = cfg->cbb->last_ins;
		args [1] = kins;
		args [2] = rec;
	} else {
		// With a known class, just-in-time code gets a new zeroed cell from the domain for this
		// call site, while ahead-of-time code refers to its cell through a patch.
		args [1] = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR);
		if (cfg->compile_aot)
			args [2] = emit_runtime_const (cfg, ORVA_PATCH_INFO_CASTCLASS_CACHE, NULL, STACK_PTR);
		else
			args [2] = emit_pconst (cfg, orva_domain_alloc0 (cfg->domain, sizeof (gpointer)));
	}
	// The cast details are recorded right before the call and reset right after it, so they
	// describe this cast alone. isinst does not throw on a mismatch and needs none.
	if (castclass)
		save_cast_details (cfg, klass, obj->dreg, TRUE, NULL);
	OrvaCallInst *call = orva_emit_method_call (cfg, wrapper, args, NULL);
	if (castclass)
		reset_cast_details (cfg);
	return &call->inst;
}

extern "C" OrvaInst *
orva_emit_cache_castclass (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src)
{
	return emit_cache_wrapper_call (cfg, orva_marshal_get_castclass_with_cache (), klass, src, 0, TRUE);
}

/* The interface test the per-class wrappers stand for, emitted in place. */
extern "C" OrvaInst *
orva_emit_iface_castclass (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src, gboolean details)
{
	// A null reference passes any castclass, so it jumps over the vtable load, which would
	// otherwise read through null. No target blocks are given to the interface test, so a
	// successful cast simply falls through to is_null. The object itself is the result.
	OrvaBasicBlock *is_null = block_new (cfg);
	if (details)
		save_cast_details (cfg, klass, src->dreg, TRUE, NULL);
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, src->dreg, 0);
	emit_branch_block (cfg, OP_INT_BEQ, is_null);
	int vtable = load_ptr (cfg, src->dreg, offsetof (OrvaObject, vtable));
	mini_emit_iface_cast (cfg, vtable, klass, NULL, NULL);
	block_start (cfg, is_null);
	if (details)
		reset_cast_details (cfg);
	return src;
}

extern "C" OrvaInst *
handle_castclass (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src, int context_used)
{
	// The class is known only at run time here, so the cached helper does the test. Without the
	// wrapper there is no way to express the cast in shared code, and sharing is reported as
	// failed.
	if (context_used) {
		OrvaInst *call = emit_cache_wrapper_call (cfg, orva_marshal_get_castclass_with_cache (), klass, src,
		        context_used, TRUE);
		if (!call)
			orva_cfg_set_exception (cfg, ORVA_EXCEPTION_GENERIC_SHARING_FAILED);
		return call;
	}
	OrvaBasicBlock *is_null = block_new (cfg);
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, src->dreg, 0);
	emit_branch_block (cfg, OP_INT_BEQ, is_null);
	// The null test has already been emitted at this point, so FALSE is passed, unlike the calls
	// made ahead of a null test, which pass TRUE.
	save_cast_details (cfg, klass, src->dreg, FALSE, NULL);
	int vtable = load_ptr (cfg, src->dreg, offsetof (OrvaObject, vtable));
	if (is_interface (klass)) {
		mini_emit_iface_cast (cfg, vtable, klass, NULL, NULL);
	} else {
		int kreg = load_ptr (cfg, vtable, offsetof (OrvaVTable, klass));
		// A sealed class has no subclasses, so comparing the class pointer is enough. Arrays are
		// left out because another array class can still convert, as string[] does to object[].
		// Ahead-of-time and domain-shared code take the general sequence too.
		if (!klass->rank && !cfg->compile_aot && !(cfg->opt & ORVA_OPT_SHARED) && is_sealed (klass))
			mini_emit_class_check_inst (cfg, kreg, klass);
		else
			mini_emit_castclass_inst (cfg, src->dreg, kreg, klass, is_null);
	}
	block_start (cfg, is_null);
	reset_cast_details (cfg);
	return src;
}

extern "C" OrvaInst *
handle_isinst (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src, int context_used)
{
	if (context_used) {
		OrvaInst *call = emit_cache_wrapper_call (cfg, orva_marshal_get_isinst_with_cache (), klass, src,
		        context_used, FALSE);
		if (!call)
			orva_cfg_set_exception (cfg, ORVA_EXCEPTION_GENERIC_SHARING_FAILED);
		return call;
	}
	// The result register starts as a copy of the object, and only the failing path overwrites it
	// with zero. Despite its name, is_null is also where a successful test lands, since both cases
	// keep the copy.
	int res = orva_alloc_ireg_ref (cfg);
	OrvaBasicBlock *is_null = block_new (cfg), *false_bb = block_new (cfg), *end_bb = block_new (cfg);
	OrvaInst *move = emit_unop (cfg, OP_MOVE, res, src->dreg);
	move->type = STACK_OBJ;
	move->klass = klass;
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, src->dreg, 0);
	emit_branch_block (cfg, OP_INT_BEQ, is_null);
	int vtable = load_ptr (cfg, src->dreg, offsetof (OrvaObject, vtable));
	OrvaClass *enum_class = orva_defaults.enum_class;
	OrvaClass *valuetype_class = enum_class ? enum_class->parent : NULL;
	if (klass->rank) {
		// The ranks must be equal before element types are looked at: an int[,] tested against
		// int[] compares 2 with 1 and fails at once.
		int rank = orva_alloc_ireg (cfg);
		emit_load_membase (cfg, OP_LOADU1_MEMBASE, rank, vtable, offsetof (OrvaVTable, rank))->type = STACK_I4;
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, rank, klass->rank);
		emit_branch_block (cfg, OP_INT_BNE_UN, false_bb);
		int kreg = load_ptr (cfg, vtable, offsetof (OrvaVTable, klass));
		int eclass = load_ptr (cfg, kreg, offsetof (OrvaClass, cast_class));
		OrvaClass *cast = klass->cast_class;
		if (cast == orva_defaults.object_class) {
			// Accepts arrays whose elements are references. For string[] the element's parent is
			// not ValueType, so it succeeds; for int[] it is, and the test goes on. System.Enum
			// also derives from ValueType but is itself a reference type, hence the second check.
			int parent = load_ptr (cfg, eclass, offsetof (OrvaClass, parent));
			mini_emit_class_check_branch (cfg, parent, valuetype_class, OP_INT_BNE_UN, is_null);
			mini_emit_class_check_branch (cfg, eclass, enum_class, OP_INT_BEQ, is_null);
			emit_br (cfg, false_bb);
		} else if (cast == valuetype_class) {
			// The elements must be references typed ValueType or its subclass Enum. An array of a
			// concrete struct holds raw values, so it does not match although the struct derives
			// from ValueType.
			mini_emit_class_check_branch (cfg, eclass, valuetype_class, OP_INT_BEQ, is_null);
			mini_emit_class_check_branch (cfg, eclass, enum_class, OP_INT_BEQ, is_null);
			emit_br (cfg, false_bb);
		} else if (cast == enum_class) {
			mini_emit_class_check_branch (cfg, eclass, enum_class, OP_INT_BEQ, is_null);
			emit_br (cfg, false_bb);
		} else if (is_interface (cast)) {
			mini_emit_iface_class_cast (cfg, eclass, cast, false_bb, is_null);
		} else {
			if (klass->rank == 1 && klass->byval_arg.type == ORVA_TYPE_SZARRAY) {
				// A one-dimensional array type with explicit bounds has rank 1 as well, but it is
				// not a vector. A vector has no bounds record, so a non-null pointer here means
				// failure.
				int bounds = load_ptr (cfg, src->dreg, offsetof (OrvaArray, bounds));
				emit_binop_imm (cfg, OP_COMPARE_IMM, -1, bounds, 0);
				emit_branch_block (cfg, OP_INT_BNE_UN, false_bb);
			}
			mini_emit_isninst_cast_inst (cfg, eclass, cast, false_bb, is_null);
		}
	} else if (orva_class_is_nullable (klass)) {
		/* A boxed T is a boxed Nullable<T>. */
		int kreg = load_ptr (cfg, vtable, offsetof (OrvaVTable, klass));
		mini_emit_isninst_cast_inst (cfg, kreg, klass->cast_class, false_bb, is_null);
	} else if (is_interface (klass)) {
		mini_emit_iface_cast (cfg, vtable, klass, false_bb, is_null);
	} else if (is_sealed (klass) && !cfg->compile_aot && !(cfg->opt & ORVA_OPT_SHARED)) {
		int kreg = load_ptr (cfg, vtable, offsetof (OrvaVTable, klass));
		// The compare branches away on a mismatch, so the jump after it is taken only for an exact
		// match.
		mini_emit_class_check_branch (cfg, kreg, klass, OP_INT_BNE_UN, false_bb);
		emit_br (cfg, is_null);
	} else {
		int kreg = load_ptr (cfg, vtable, offsetof (OrvaVTable, klass));
		mini_emit_isninst_cast_inst (cfg, kreg, klass, false_bb, is_null);
	}
	block_start (cfg, false_bb);
	// The failing path writes zero into the same register that the copy filled, then skips to
	// end_bb. The success block adds nothing and runs on into end_bb, so the returned
	// instruction's register holds the answer on both paths.
	OrvaInst *zero = emit_unop (cfg, OP_ICONST, res, -1);
	zero->inst_c0 = 0;
	zero->type = STACK_PTR;
	emit_br (cfg, end_bb);
	block_start (cfg, is_null);
	block_start (cfg, end_bb);
	return move;
}

// Tries to inline the per-class wrapper over the argument in sp [0], where the caller finds the
// result afterwards. FALSE means that there was no wrapper or it was not inlined, and the caller
// then has to emit the test itself.
extern "C" gboolean
orva_inline_iface_cast_wrapper (OrvaTranslator *t, OrvaClass *klass, OrvaInst **sp, gboolean castclass, gboolean details)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *wrapper = castclass ? orva_marshal_get_castclass (klass) : orva_marshal_get_isinst (klass);
	if (!wrapper)
		return FALSE;
	// The details are stored before inlining is tried, so both the failed and the successful exit
	// must reset them.
	if (details)
		save_cast_details (cfg, klass, sp [0]->dreg, TRUE, NULL);
	int costs = inline_method (cfg, wrapper, orva_method_signature (wrapper), sp, t->ip, cfg->real_offset, t->dont_inline, TRUE);
	if (costs <= 0) {
		/* Not inlined: the same test is emitted in place by the caller. */
		if (details)
			reset_cast_details (cfg);
		return FALSE;
	}
	if (details)
		reset_cast_details (cfg);
	// Five bytes cover the opcode and its token. The cost of the inlined body is added to the
	// running inline cost.
	cfg->real_offset += 5;
	t->inline_cost += costs;
	return TRUE;
}

/* castclass (castclass TRUE) and isinst. */
static OrvaTranslateStatus
translate_cast (OrvaTranslator *t, gboolean castclass)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1) || !orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = orva_read32 (t->ip + 1);
	OrvaClass *klass = orva_translator_class_from_token (t, token);
	if (!klass || klass->exception_type)
		return orva_translator_type_load_failure (t, klass);
	OrvaInst *src = t->sp [-1];
	if (src->type != STACK_OBJ)
		return ORVA_TRANSLATE_UNVERIFIED;
	int context_used = context_used_of (cfg, klass);
	OrvaInst *res = NULL;
	// The variant case has to come before the interface test, since many variant types are
	// interfaces and would otherwise miss the cached helper.
	if (!context_used && orva_class_has_variant_reference_arg (cfg, klass)) {
		OrvaMethod *wrapper = castclass ? orva_marshal_get_castclass_with_cache () : orva_marshal_get_isinst_with_cache ();
		res = emit_cache_wrapper_call (cfg, wrapper, klass, src, 0, castclass);
		if (res)
			t->inline_cost += 2;
	}
	if (!res && !context_used && is_interface (klass) && orva_inline_iface_cast_wrapper (t, klass, t->sp - 1, castclass, castclass))
		res = t->sp [-1];
	if (!res) {
		if (castclass)
			res = !context_used && is_interface (klass) ? orva_emit_iface_castclass (cfg, klass, src, TRUE) : handle_castclass (cfg, klass, src, context_used);
		else
			res = handle_isinst (cfg, klass, src, context_used);
	}
	// The emitters signal failure by a NULL result, by a recorded exception or by both, so either
	// one ends the opcode.
	if (cfg->exception_type || !res)
		return ORVA_TRANSLATE_EXCEPTION;
	// The checks may have opened new blocks, so the translator has to continue in the one that is
	// current now.
	t->bblock = cfg->cbb;
	t->sp [-1] = res;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_castclass_opcode (OrvaTranslator *t)
{
	return translate_cast (t, TRUE);
}

OrvaTranslateStatus
handle_isinst_opcode (OrvaTranslator *t)
{
	return translate_cast (t, FALSE);
}
