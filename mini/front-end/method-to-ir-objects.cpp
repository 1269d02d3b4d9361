/*
 * method-to-ir-objects.cpp: ldstr, newobj and throw, and handle_alloc, the one emitter of the
 * allocation of a managed object of a known class. Cold blocks (those that hold a throw) get
 * the smallest code: helper calls with integer arguments instead of constants.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/opcodes.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/front-end/method-to-ir-calls.h"
#include "mini/front-end/simd-intrinsics.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/jit-helpers.h"
#include "mini/driver/compile-driver.h"
#include "mini/exec/shared-generics.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/gc/gc-services.h"
#include "mini/x86/x86-call-conv.h"

// Translates ldstr, newobj and throw, picking the form of code that suits the compile mode and the
// block. handle_newobj resolves the constructor, gets the object from emit_inline_small_alloc or
// handle_alloc, and then runs the constructor as an intrinsic, inlined or as a call. Arrays,
// strings and cold core-library exceptions leave that path, since one call both creates and fills
// the object. Failures are recorded in cfg, so exception_type has to be tested before a result is
// used. Emitting may change cfg->cbb, and t->bblock has to follow it.
static inline guint32
read_u32 (const guint8 *p)
{
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

// Only an inflated method has the larger OrvaMethodInflated layout, so the cast is valid only
// after the test. Other methods yield NULL, meaning no generic context.
static OrvaGenericContext *
method_context (OrvaMethod *method)
{
	return method->is_inflated ? &((OrvaMethodInflated *) method)->context : NULL;
}

static OrvaInst **
arg_array (OrvaCompile *cfg, int n)
{
	// One zeroed slot more than asked for, so a count of 0 still gives an array and the arguments
	// are followed by a NULL. The memory belongs to the compile's pool and is not freed here.
	return (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (n + 1));
}

/* A call keeps its own argument array: the stack slots are reused after it. */
static OrvaInst **
copy_args (OrvaCompile *cfg, OrvaInst **sp, int n)
{
	OrvaInst **args = arg_array (cfg, n);
	memcpy (args, sp, sizeof (OrvaInst *) * n);
	return args;
}

// Tells whether a helper can be called through the JIT call table. In cold blocks a missing helper
// just sends the caller on to its next alternative; in handle_alloc a missing allocator is an
// error.
static gboolean
helper_registered (gconstpointer func)
{
	return orva_find_jit_icall_by_addr (func) != NULL;
}

/* The domain operand: the domain variable when the code is shared between domains or
 * compiled ahead of time, else the compiling domain. */
static OrvaInst *
emit_domain_operand (OrvaCompile *cfg)
{
	if ((cfg->opt & ORVA_OPT_SHARED) || cfg->compile_aot) {
		// The variable is created on first use and then shared by all later requests in the same
		// compile.
		if (!cfg->domainvar)
			cfg->domainvar = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		return emit_temp_load (cfg, cfg->domainvar);
	}
	return emit_pconst (cfg, cfg->domain);
}

// Types the call's own instruction as an object of the given class, so that it can be pushed on
// the evaluation stack directly.
static OrvaInst *
object_result (OrvaCallInst *call, OrvaClass *klass)
{
	call->inst.type = STACK_OBJ;
	call->inst.klass = klass;
	return &call->inst;
}

// Returns the status as well as recording the failure, so that handle_ldstr can leave with a
// single return.
static OrvaTranslateStatus
bad_string_token (OrvaCompile *cfg, guint32 token, OrvaImage *image)
{
	orva_calls_set_failure (cfg, ORVA_EXCEPTION_BAD_IMAGE,
	        orvaeg_g_strdup_printf ("Bad string token 0x%08x in %s", token, image->name));
	return ORVA_TRANSLATE_EXCEPTION;
}

/* ldstr */
OrvaTranslateStatus
handle_ldstr (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	if (!orva_operand_fits (t, t->ip, 4) || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = read_u32 (t->ip + 1);
	// The top byte of a token names its table and the lower 24 bits the entry: 0x70000012 is a
	// user string with index 0x12. Most helpers below take only the index.
	guint32 index = token & 0xffffff;
	OrvaImage *image = method->klass->image;
	OrvaClass *string_class = orva_defaults.string_class;
	OrvaInst *ins = NULL;

	/* A token that names no user string is a bad image, found where the method compiles, also
	 * where the string itself is loaded later (cold blocks, ahead-of-time code). */
	if (method->wrapper_type == ORVA_WRAPPER_NONE && !image->dynamic &&
	        ((token >> 24) != 0x70 || !orva_ldstr_index_valid (image, index)))
		return bad_string_token (cfg, token, image);

	// For a dynamic method the wrapper data is the finished string object, and its address goes
	// into the code as a constant. For the other wrappers the data is only the input from which a
	// helper makes a string each time the code runs.
	if (method->wrapper_type == ORVA_WRAPPER_DYNAMIC_METHOD) {
		OrvaObject *str = (OrvaObject *) orva_method_get_wrapper_data (method, token);
		orva_cfg_keep_object_alive (cfg, str);
		ins = emit_pconst (cfg, str);
		ins->type = STACK_OBJ;
	} else if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		OrvaInst **args = arg_array (cfg, 1);
		args [0] = emit_pconst (cfg, orva_method_get_wrapper_data (method, token));
		ins = object_result (orva_emit_jit_icall (cfg, (gconstpointer) orva_string_new_wrapper, args), string_class);
	} else if (cfg->opt & ORVA_OPT_SHARED) {
		// Code shared between domains cannot contain the address of one domain's string, so the
		// domain is passed at run time.
		OrvaInst **args = arg_array (cfg, 3);
		args [0] = emit_domain_operand (cfg);
		args [1] = emit_runtime_const (cfg, ORVA_PATCH_INFO_IMAGE, image, STACK_PTR);
		args [2] = emit_iconst (cfg, (gint32) index);
		ins = object_result (orva_emit_jit_icall (cfg, (gconstpointer) orva_ldstr, args), string_class);
		/* Interned now, so that the run-time lookup finds it. */
		if (!image->dynamic && !orva_ldstr (cfg->domain, image, index))
			return bad_string_token (cfg, token, image);
	} else if (cfg->cbb->is_cold && image == orva_defaults.corlib &&
	        helper_registered ((gconstpointer) orva_helper_ldstr_mscorlib)) {
		// The core-library helper needs no image argument, which makes the call shorter than the
		// general one below.
		OrvaInst **args = arg_array (cfg, 1);
		args [0] = emit_iconst (cfg, (gint32) index);
		ins = object_result (orva_emit_jit_icall (cfg, (gconstpointer) orva_helper_ldstr_mscorlib, args), string_class);
	} else if (cfg->cbb->is_cold && image != orva_defaults.corlib &&
	        helper_registered ((gconstpointer) orva_helper_ldstr)) {
		OrvaInst **args = arg_array (cfg, 2);
		args [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_IMAGE, image, STACK_PTR);
		args [1] = emit_iconst (cfg, (gint32) index);
		ins = object_result (orva_emit_jit_icall (cfg, (gconstpointer) orva_helper_ldstr, args), string_class);
	} else if (cfg->compile_aot) {
		// The address of the string is not known ahead of time, so a patch describes it by image
		// and full token, to be resolved when the code is loaded or run.
		OrvaJumpInfoToken *tok = (OrvaJumpInfoToken *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfoToken));
		tok->image = image;
		tok->token = token;
		ins = emit_runtime_const (cfg, ORVA_PATCH_INFO_LDSTR, tok, STACK_OBJ);
	} else {
		OrvaString *str = orva_ldstr (cfg->domain, image, index);
		if (!str)
			return bad_string_token (cfg, token, image);
		/* The collector does not scan code: the literal lives as long as the code. */
		orva_cfg_keep_object_alive (cfg, (OrvaObject *) str);
		ins = inst_new (cfg, OP_ICONST);
		ins->inst_p0 = str;
		ins->type = STACK_OBJ;
		// Unlike the null constant of ldnull, this register holds a real object and is allocated
		// as a reference.
		ins->dreg = orva_alloc_ireg_ref (cfg);
		inst_append (cfg->cbb, ins);
	}
	ins->klass = string_class;
	*t->sp++ = ins;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

// Allocates without running a constructor or triggering a class initializer. Returns NULL only
// after recording a failure in cfg. A nonzero context_used means that the class is known only at
// run time and comes from the generic context; for_box is passed on to the choice of allocator.
extern "C" OrvaInst *
handle_alloc (OrvaCompile *cfg, OrvaClass *klass, gboolean for_box, int context_used)
{
	gboolean shared = (cfg->opt & ORVA_OPT_SHARED) != 0;
	OrvaCallInst *call;
	if (context_used) {
		// Code shared between domains needs the class, because the vtable differs per domain;
		// otherwise the vtable is fetched and the domain operand is not needed.
		OrvaInst *data = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass,
		        shared ? ORVA_RGCTX_INFO_KLASS : ORVA_RGCTX_INFO_VTABLE);
		if (shared) {
			OrvaInst **args = arg_array (cfg, 2);
			args [0] = emit_domain_operand (cfg);
			args [1] = data;
			call = orva_emit_jit_icall (cfg, (gconstpointer) orva_object_new, args);
		} else {
			OrvaInst **args = arg_array (cfg, 1);
			args [0] = data;
			call = orva_emit_jit_icall (cfg, (gconstpointer) orva_object_new_specific, args);
		}
		return object_result (call, klass);
	}
	if (shared) {
		OrvaInst **args = arg_array (cfg, 2);
		args [0] = emit_domain_operand (cfg);
		args [1] = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR);
		return object_result (orva_emit_jit_icall (cfg, (gconstpointer) orva_object_new, args), klass);
	}
	if (cfg->compile_aot && cfg->cbb->is_cold && klass->image == orva_defaults.corlib && klass->type_token &&
	        !klass->generic_class && helper_registered ((gconstpointer) orva_helper_newobj_mscorlib)) {
		OrvaInst **args = arg_array (cfg, 1);
		// The helper knows the image and the table, so the entry number is enough: type token
		// 0x02000123 is passed as 0x123. Generic instances are excluded above because a type token
		// does not identify the instance.
		args [0] = emit_iconst (cfg, (gint32) (klass->type_token & 0xffffff));
		return object_result (orva_emit_jit_icall (cfg, (gconstpointer) orva_helper_newobj_mscorlib, args), klass);
	}
	OrvaVTable *vtable = orva_class_vtable (cfg->domain, klass);
	if (!vtable) {
		orva_calls_set_failure (cfg, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		cfg->failure_object = klass;
		return NULL;
	}
	gboolean pass_size_in_words = FALSE;
	gpointer ftn = orva_class_get_allocation_ftn (vtable, for_box, &pass_size_in_words);
	if (!ftn || !helper_registered (ftn)) {
		orva_calls_set_failure (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
		        orvaeg_g_strdup_printf ("no allocation helper is registered for %s.%s",
		                klass->name_space, klass->name));
		return NULL;
	}
	OrvaInst **args = arg_array (cfg, 1);
	// Ahead of time the patch names the class, as a vtable address from this process would mean
	// nothing later; just in time it names the vtable itself.
	args [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE,
	        cfg->compile_aot ? (gconstpointer) klass : (gconstpointer) vtable, STACK_PTR);
	return object_result (orva_emit_jit_icall (cfg, ftn, args), klass);
}

/* newobj of a small class with references, just in time: a block is popped from the thread's
 * list of its size in place, unlinked before the vtable goes over the link (a collection may stop
 * the thread between any two instructions); an empty list, or a thread without lists yet, calls
 * the refilling allocator. Ends in a block of its own. NULL when the case does not apply. */
static OrvaInst *
emit_inline_small_alloc (OrvaTranslator *t, OrvaClass *klass)
{
	OrvaCompile *cfg = t->cfg;
	// Each test that returns NULL comes before the first new block or instruction, so the caller
	// can fall back to handle_alloc with nothing to undo.
	if (cfg->compile_aot || (cfg->opt & ORVA_OPT_SHARED) || cfg->cbb->is_cold || !orva_x86_have_tls_get ())
		return NULL;
	OrvaVTable *vtable = orva_class_vtable (cfg->domain, klass);
	if (!vtable)
		return NULL;
	gboolean pass_size_in_words = FALSE;
	// Only classes that would get the plain fast allocator qualify, since the code below pops a
	// block in place of that allocator. The refilling helper has to be registered too, as the slow
	// path calls it.
	if (orva_class_get_allocation_ftn (vtable, FALSE, &pass_size_in_words) != (gpointer) orva_object_new_fast ||
	        !helper_registered ((gconstpointer) orva_gc_alloc_small))
		return NULL;
	guint32 size = (guint32) klass->instance_size;
	if (size % sizeof (gpointer) || size / sizeof (gpointer) >= ORVA_GC_THREAD_LISTS)
		return NULL;
	// The lists are indexed by size in words, one pointer each. With 4-byte pointers a 12-byte
	// object uses list 3, at offset 3 * 4 = 12.
	gint32 list_offset = (gint32) (size / sizeof (gpointer) * sizeof (gpointer));

	OrvaBasicBlock *slow_bb = block_new (cfg), *end_bb = block_new (cfg);
	// Written on both the fast and the slow path, so that the end block finds the object in one
	// register.
	int res = orva_alloc_ireg_ref (cfg);
	OrvaInst *tls = inst_new (cfg, OP_TLS_GET);
	tls->dreg = orva_alloc_preg (cfg);
	tls->inst_c0 = orva_gc_thread_lists_offset ();
	tls->type = STACK_PTR;
	inst_append (cfg->cbb, tls);
	// The destination of -1 means that the comparison yields no value; only the branch after it
	// uses the outcome.
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, tls->dreg, 0);
	emit_branch_block (cfg, OP_INT_BEQ, slow_bb);
	int obj = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, obj, tls->dreg, list_offset)->type = STACK_PTR;
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj, 0);
	emit_branch_block (cfg, OP_INT_BEQ, slow_bb);
	int next = orva_alloc_preg (cfg);
	// The first word of a free block links to the next one. It has to be read before the vtable
	// store overwrites it, and it becomes the new head of the list.
	emit_load_membase (cfg, OP_LOAD_MEMBASE, next, obj, 0)->type = STACK_PTR;
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, tls->dreg, list_offset, next);
	emit_store_membase_imm (cfg, OP_STORE_MEMBASE_IMM, obj, offsetof (OrvaObject, vtable), (gint32) (gsize) vtable);
	emit_unop (cfg, OP_MOVE, res, obj)->type = STACK_OBJ;
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = end_bb;
	// The edge has to be recorded by hand along with the branch, or the end block would not count
	// the fast path among its predecessors.
	orva_link_bblock (cfg, cfg->cbb, end_bb);
	inst_append (cfg->cbb, br);
	block_start (cfg, slow_bb);
	OrvaInst **args = arg_array (cfg, 1);
	args [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE, vtable, STACK_PTR);
	OrvaCallInst *call = orva_emit_jit_icall (cfg, (gconstpointer) orva_gc_alloc_small, args);
	emit_unop (cfg, OP_MOVE, res, call->inst.dreg)->type = STACK_OBJ;
	block_start (cfg, end_bb);
	// The translator has to go on in the end block; otherwise its idea of the current block would
	// still be the one before the branches.
	t->bblock = cfg->cbb;
	// The object moves to a fresh register, because res has two definitions, one on each path.
	OrvaInst *result = emit_unop (cfg, OP_MOVE, orva_alloc_ireg_ref (cfg), res);
	result->type = STACK_OBJ;
	result->klass = klass;
	return result;
}

/* The exception constructors that a cold block calls through one helper: a core-library
 * exception class and up to two string parameters. */
static gconstpointer
corlib_exception_shortcut (OrvaCompile *cfg, OrvaClass *klass, OrvaMethodSignature *fsig)
{
	if (!cfg->cbb->is_cold || klass->image != orva_defaults.corlib || !orva_calls_is_exception_class (klass) ||
	        fsig->param_count > 2)
		return NULL;
	for (int i = 0; i < fsig->param_count; ++i)
		if (fsig->params [i]->byref || fsig->params [i]->type != ORVA_TYPE_STRING)
			return NULL;
	static const gconstpointer helpers [3] = {
		(gconstpointer) orva_create_corlib_exception_0,
		(gconstpointer) orva_create_corlib_exception_1,
		(gconstpointer) orva_create_corlib_exception_2
	};
	// The number of string parameters picks the helper: a constructor with one string gives
	// helpers [1]. The limit of two checked above keeps the index inside the table.
	gconstpointer helper = helpers [fsig->param_count];
	return helper_registered (helper) ? helper : NULL;
}

/* The class initializer trigger before the first allocation of a class in a block. */
static void
emit_class_init_trigger (OrvaTranslator *t, OrvaClass *klass, OrvaVTable *vtable)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	// Just in time, a vtable already marked as initialized needs no trigger. Ahead of time that
	// flag says nothing about the process that will run the code.
	if (!cfg->compile_aot && vtable && (vtable->flags & ORVA_VTABLE_INITIALIZED))
		return;
	if ((klass->flags & TYPE_ATTRIBUTE_BEFORE_FIELD_INIT) && method == cfg->method)
		return;
	if (!orva_class_needs_cctor_run (klass, method))
		return;
	// An instance method of the same class runs on an object that already exists, so it does not
	// trigger the initializer again.
	if (!(method->flags & METHOD_ATTRIBUTE_STATIC) && klass == method->klass)
		return;
	if (orvaeg_g_slist_find (t->class_inits, klass))
		return;
	if (cfg->verbose_level > 2)
		printf ("class %s.%s needs init call for ctor\n", klass->name_space, klass->name);
	// The class is then put on class_inits, so that a second newobj of it finds the entry and
	// emits no further trigger.
	emit_patch_call (cfg, ORVA_PATCH_INFO_CLASS_INIT, klass, helper_sig_class_init_trampoline, NULL);
	t->class_inits = orvaeg_g_slist_prepend (t->class_inits, klass);
}

/* newobj */
OrvaTranslateStatus
handle_newobj (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	if (!orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = read_u32 (t->ip + 1);
	OrvaImage *image = method->klass->image;
	OrvaGenericContext *ctx = method_context (method);
	gboolean wrapper = method->wrapper_type != ORVA_WRAPPER_NONE;
	OrvaMethod *cmethod;
	if (wrapper) {
		cmethod = (OrvaMethod *) orva_method_get_wrapper_data (method, token);
		if (cmethod && ctx)
			cmethod = orva_class_inflate_generic_method (cmethod, ctx);
	} else {
		cmethod = orva_get_method_full (image, token, NULL, ctx);
		// An open type, one that still has type parameters, cannot be allocated by unshared code,
		// so it is handled like a constructor that was not found.
		if (cmethod && !cfg->generic_sharing_context &&
		        orva_class_is_open_constructed_type (&cmethod->klass->byval_arg))
			cmethod = NULL;
	}
	// A loader error counts even when a method was returned, so both have to be looked at.
	OrvaLoaderError *err = orva_loader_get_last_error ();
	if (!cmethod || (err && err->exception_type))
		return ORVA_TRANSLATE_LOAD_FAILURE;
	OrvaMethodSignature *fsig = wrapper ? orva_method_signature (cmethod) :
	                                      orva_method_get_signature_full (cmethod, image, token, ctx);
	if (!fsig)
		return ORVA_TRANSLATE_LOAD_FAILURE;
	OrvaClass *klass = cmethod->klass;
	/* Outside shared code the constructor's class must be fully instantiated. */
	if (!cfg->generic_sharing_context && (klass->generic_container || (cmethod->is_generic && !cmethod->is_inflated)))
		return ORVA_TRANSLATE_UNVERIFIED;
	if (!klass->inited && !orva_class_init (klass)) {
		cfg->failure_object = klass;
		return ORVA_TRANSLATE_LOAD_FAILURE;
	}
	// Zero means that everything about the constructor is known at compile time. Otherwise the
	// class, vtable or code address has to be fetched from the generic context at run time.
	int context_used = cfg->generic_sharing_context ? orva_method_check_context_used (cmethod) : 0;
	if (orva_security_get_mode () == 2) {
		// While inlining, a demand only gives up the inlining; an exception recorded in cfg ends
		// the translation of the method.
		if (check_linkdemand (cfg, method, cmethod) && orva_translating_inlinee (t))
			return orva_inline_fail (t, "linkdemand");
		if (cfg->exception_type)
			return ORVA_TRANSLATE_EXCEPTION;
	}
	if (cfg->generic_sharing_context && klass != method->klass && klass->generic_class &&
	        orva_method_is_generic_sharable (cmethod, TRUE) && orva_class_needs_cctor_run (klass, method)) {
		emit_generic_class_init (cfg, klass);
		if (klass->exception_type) {
			cfg->failure_object = klass;
			return ORVA_TRANSLATE_LOAD_FAILURE;
		}
	}

	// The constructor of a value type receives a bare address with no vtable in front of it, so
	// shared code cannot find its type arguments from this. They go in an extra argument: the
	// method's own context if it has type arguments of its own, else the vtable of the class,
	// fetched at run time or built in as a constant.
	OrvaInst *vtable_arg = NULL;
	if (klass->valuetype && orva_class_generic_sharing_enabled (klass) && orva_method_is_generic_sharable (cmethod, TRUE)) {
		OrvaGenericContext *cctx = method_context (cmethod);
		if (cmethod->is_inflated && cctx && cctx->method_inst) {
			// The vtable itself is not used here; asking for it brings out a load failure before
			// any code depends on the class.
			if (!orva_class_vtable (cfg->domain, klass)) {
				cfg->failure_object = klass;
				return ORVA_TRANSLATE_LOAD_FAILURE;
			}
			vtable_arg = emit_get_rgctx_method (cfg, context_used, cmethod, ORVA_RGCTX_INFO_METHOD_RGCTX);
		} else if (context_used) {
			vtable_arg = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_VTABLE);
		} else {
			OrvaVTable *vt = orva_class_vtable (cfg->domain, klass);
			if (!vt) {
				cfg->failure_object = klass;
				return ORVA_TRANSLATE_LOAD_FAILURE;
			}
			vtable_arg = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE,
			        cfg->compile_aot ? (gconstpointer) klass : (gconstpointer) vt, STACK_PTR);
		}
	}

	int n = fsig->param_count;
	if (!orva_stack_has (t, n) || (n == 0 && !orva_stack_room (t, 1)))
		return ORVA_TRANSLATE_UNVERIFIED;
	// Points at the first constructor argument; the arguments stay in their slots until the call
	// has been chosen.
	OrvaInst **sp = t->sp - n;

	// One helper call replaces allocation, class initializer trigger and constructor call. Its
	// first argument is the full type token, followed by the strings.
	gconstpointer exc_helper = corlib_exception_shortcut (cfg, klass, fsig);
	if (exc_helper) {
		OrvaInst **args = arg_array (cfg, n + 1);
		args [0] = emit_iconst (cfg, (gint32) klass->type_token);
		for (int i = 0; i < n; ++i)
			args [i + 1] = sp [i];
		OrvaInst *ins = object_result (orva_emit_jit_icall (cfg, exc_helper, args), klass);
		t->sp = sp;
		*t->sp++ = ins;
		t->inline_cost += 5;
		t->ip += 5;
		return ORVA_TRANSLATE_OK;
	}

	/* The arguments move up one slot; the first holds the new object. */
	for (int i = n; i > 0; --i)
		sp [i] = sp [i - 1];
	// Stands in for the object while check_call_signature looks at the arguments. It is not
	// appended to the block and has no register, so each branch below puts a real first argument
	// into sp [0] before it calls.
	OrvaInst *placeholder = inst_new (cfg, OP_ICONST);
	placeholder->type = STACK_OBJ;
	placeholder->dreg = -1;
	sp [0] = placeholder;
	t->sp = sp;
	if (check_call_signature (cfg, fsig, sp))
		return ORVA_TRANSLATE_UNVERIFIED;

	OrvaInst *result = NULL;
	// The array helpers take the constructor method in the first slot, not an object, and read the
	// class and rank from it.
	if (mini_class_is_system_array (klass)) {
		if (context_used)
			sp [0] = emit_get_rgctx_method (cfg, context_used, cmethod, ORVA_RGCTX_INFO_METHOD);
		else
			sp [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_METHODCONST, cmethod, STACK_PTR);
		static const gconstpointer helpers [4] = {
			(gconstpointer) orva_array_new_1, (gconstpointer) orva_array_new_2,
			(gconstpointer) orva_array_new_3, (gconstpointer) orva_array_new_4
		};
		OrvaCallInst *call;
		// The fixed helpers cover one length per dimension: a rank-2 array with two arguments uses
		// orva_array_new_2. With four arguments, lower bounds and lengths, the rank no longer
		// matches and the variable-argument helper is used.
		if (n >= 1 && n <= 4 && n == klass->rank) {
			call = orva_emit_jit_icall (cfg, helpers [n - 1], copy_args (cfg, sp, n + 1));
		} else {
			OrvaJitICallInfo *info = orva_get_array_new_va_icall (n);
			if (!info || !info->sig) {
				orva_calls_set_failure (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
				        orvaeg_g_strdup_printf ("no array creation helper for %d arguments", n));
				return ORVA_TRANSLATE_EXCEPTION;
			}
			cfg->flags |= ORVA_CFG_HAS_VARARGS;
			call = orva_emit_native_call (cfg, orva_icall_get_wrapper (info), info->sig, copy_args (cfg, sp, n + 1));
		}
		result = object_result (call, klass);
	} else if (cmethod->string_ctor) {
		// The length of a string depends on the arguments, so the constructor allocates it and
		// returns it. The first argument is only a zero, and the call's result is what newobj
		// pushes.
		OrvaInst *zero = inst_new (cfg, OP_ICONST);
		zero->type = STACK_PTR;
		zero->dreg = orva_alloc_preg (cfg);
		inst_append (cfg->cbb, zero);
		sp [0] = zero;
		OrvaCallInst *call = orva_emit_method_call_full (cfg, cmethod, fsig, FALSE, copy_args (cfg, sp, n + 1), NULL, NULL, NULL);
		result = object_result (call, orva_defaults.string_class);
	} else {
		OrvaInst *vtvar = NULL;
		OrvaInst *alloc = NULL;
		if (klass->valuetype) {
			// A value type is built in a cleared local: the constructor writes through its
			// address, and the finished value is loaded from the local at the end.
			vtvar = orva_compile_create_var (cfg, &klass->byval_arg, OP_LOCAL);
			emit_init_rvar (cfg, vtvar->dreg, &klass->byval_arg);
			sp [0] = emit_var_address (cfg, vtvar);
		} else if (context_used) {
			alloc = handle_alloc (cfg, klass, FALSE, context_used);
		} else {
			OrvaVTable *vtable = NULL;
			if (!cfg->compile_aot) {
				vtable = orva_class_vtable (cfg->domain, klass);
				if (!vtable) {
					cfg->failure_object = klass;
					return ORVA_TRANSLATE_LOAD_FAILURE;
				}
			}
			// The trigger goes before the allocation, so the class initializer runs before the
			// object exists.
			emit_class_init_trigger (t, klass, vtable);
			alloc = emit_inline_small_alloc (t, klass);
			if (!alloc)
				alloc = handle_alloc (cfg, klass, FALSE, 0);
		}
		if (cfg->exception_type)
			return ORVA_TRANSLATE_EXCEPTION;
		if (!klass->valuetype) {
			if (!alloc)
				return ORVA_TRANSLATE_EXCEPTION;
			// Tells later passes that the register cannot be null, so that null checks on the new
			// object can be dropped.
			emit_unop (cfg, OP_NOT_NULL, -1, alloc->dreg);
			sp [0] = alloc;
		}

		gboolean done = FALSE;
		if (cfg->opt & ORVA_OPT_INTRINS) {
			OrvaInst *ins = NULL;
			if (cfg->opt & ORVA_OPT_SIMD)
				ins = orva_emit_simd_intrinsics (cfg, cmethod, fsig, sp);
			if (!ins)
				ins = orva_emit_native_types_intrinsics (cfg, cmethod, fsig, sp);
			if (cfg->exception_type)
				return ORVA_TRANSLATE_EXCEPTION;
			// The instruction returned only shows that the constructor has been dealt with. The
			// pushed value still comes from vtvar or alloc.
			done = ins != NULL;
		}
		if (!done && (cfg->opt & ORVA_OPT_INLINE) && !cfg->generic_sharing_context && !vtable_arg && !t->disable_inline &&
		        orva_method_check_inlining (cfg, cmethod) && !orva_calls_is_exception_class (klass) &&
		        !orvaeg_g_list_find (t->dont_inline, cmethod)) {
			// A result of 0 means that nothing was inlined. Inside an inlinee that abandons the
			// outer inlining as well; in the root method an ordinary call follows.
			int costs = inline_method (cfg, cmethod, fsig, sp, t->ip, cfg->real_offset, t->dont_inline, FALSE);
			if (costs) {
				cfg->real_offset += 5;
				t->bblock = cfg->cbb;
				// The common exit adds 5 for the newobj, which is taken off here: with costs of
				// 12, 7 is added now and 5 later, 12 in all.
				t->inline_cost += costs - 5;
				done = TRUE;
			} else if (orva_translating_inlinee (t)) {
				return orva_inline_fail (t, "inline failure");
			}
		}
		if (!done) {
			// When the constructor cannot use shared code, its address depends on the run-time
			// type arguments, so it is fetched from the context and called indirectly.
			if (context_used && (!orva_method_is_generic_sharable (cmethod, TRUE) || !orva_class_generic_sharing_enabled (klass))) {
				OrvaInst *addr = emit_get_rgctx_method (cfg, context_used, cmethod, ORVA_RGCTX_INFO_GENERIC_METHOD_CODE);
				orva_emit_calli (cfg, fsig, copy_args (cfg, sp, n + 1), addr, NULL, vtable_arg);
			} else {
				if (orva_translating_inlinee (t))
					return orva_inline_fail (t, "ctor call");
				orva_emit_method_call_full (cfg, cmethod, fsig, FALSE, copy_args (cfg, sp, n + 1), NULL, NULL, vtable_arg);
			}
		}
		result = klass->valuetype ? emit_temp_load (cfg, vtvar) : alloc;
	}
	// Last test before the push: emitting the constructor may have recorded a failure, and then
	// the result must not reach the stack.
	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	*t->sp++ = result;
	t->inline_cost += 5;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

/* throw */
OrvaTranslateStatus
handle_throw (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *ex = t->sp [-1];
	if (ex->type != STACK_OBJ)
		return ORVA_TRANSLATE_UNVERIFIED;
	emit_unop (cfg, OP_THROW, -1, ex->dreg);
	cfg->cbb->is_cold = 1;
	inst_append (cfg->cbb, inst_new (cfg, OP_NOT_REACHED));
	// Control does not go past a throw, so whatever is still on the stack is dropped and the code
	// after it starts empty.
	t->sp = t->stack_start;
	// The edge leads to the method's exit block in the root method, but in an inlinee to the block
	// where the inlined body ends.
	orva_link_bblock (cfg, cfg->cbb, t->is_root ? cfg->bb_exit : t->end_bblock);
	// Code after the throw cannot be reached by falling through, so it must not be added to this
	// block.
	t->start_new_bblock = 1;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}
