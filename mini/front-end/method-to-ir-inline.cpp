/*
 * method-to-ir-inline.cpp: inlining. The translator runs on the callee inside the caller's
 * compile context between two fresh blocks; a callee whose cost stays below the limit is
 * spliced in after the call site, a costlier or failed one is dropped and the call is made.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/compile-driver.h"
#include "metadata/runtime/vtable.h"
#include "mini/front-end/method-to-ir-calls.h"
#include "orvaeg/orvaeg-file.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/passes/branch-optimiser.h"
#include "mini/driver/jit-declsec.h"
#include "metadata/runtime/vtable.h"

// Decides whether a callee may be expanded at a call site, then tries it.
// orva_method_check_inlining only judges eligibility from flags, size and class initialisation.
// inline_method does the trial: it saves the caller's translation state in cfg, lets
// orva_method_to_ir overwrite it, puts it back, and only then looks at the cost. An accepted body
// is linked after the call site's block and its result replaces args [0]. A result of 0 tells the
// caller to emit the ordinary call, so failures of an unforced callee must not stay behind in cfg
// or in the loader error.
enum {
	INLINE_ACCEPT_BELOW = 60,
	INLINE_MAX_DEPTH = 10,
	DEFAULT_INLINE_LIMIT = 20
};

/* Read from the environment once per process; every thread would store the same values. */
static int inline_limit;
// A separate flag is needed because 0 is a legitimate limit and cannot double as "not read yet".
static gboolean inline_limit_inited;
// NULL means not read yet, while an empty string means read and no filter set.
static const char *called_name_limit;
static const char *caller_name_limit;

static int
get_inline_limit (void)
{
	if (!inline_limit_inited) {
		const char *s = orvaeg_g_getenv ("ORVA_INLINELIMIT");
		// atoi gives 0 for text that is not a number; a limit of 0 refuses every size, leaving
		// only methods marked for aggressive inlining.
		inline_limit = s ? atoi (s) : DEFAULT_INLINE_LIMIT;
		inline_limit_inited = TRUE;
	}
	return inline_limit;
}

// An unset variable is cached as an empty string, so the slot is no longer NULL and the
// environment is not asked again.
static const char *
read_name_limit (const char **slot, const char *variable)
{
	if (!*slot) {
		const char *s = orvaeg_g_getenv (variable);
		*slot = s ? s : "";
	}
	return *slot;
}

static gboolean
check_inline_called_method_name_limit (OrvaMethod *called)
{
	const char *limit = read_name_limit (&called_name_limit, "ORVA_INLINE_CALLED_METHOD_NAME_LIMIT");
	if (!*limit)
		return TRUE;
	char *name = orva_method_full_name (called, TRUE);
	// The limit is compared as a prefix: "Ab" admits every full name that begins with those two
	// letters.
	gboolean ok = strncmp (name, limit, strlen (limit)) == 0;
	orvaeg_g_free (name);
	return ok;
}

static gboolean
check_inline_caller_method_name_limit (OrvaMethod *caller)
{
	const char *limit = read_name_limit (&caller_name_limit, "ORVA_INLINE_CALLER_METHOD_NAME_LIMIT");
	if (!*limit)
		return TRUE;
	char *name = orva_method_full_name (caller, TRUE);
	gboolean ok = strncmp (name, limit, strlen (limit)) == 0;
	orvaeg_g_free (name);
	return ok;
}

static gboolean
vtable_initialized (OrvaVTable *vtable)
{
	return (vtable->flags & ORVA_VTABLE_INITIALIZED) != 0;
}

extern "C" gboolean
orva_method_check_inlining (OrvaCompile *cfg, OrvaMethod *method)
{
	if (cfg->generic_sharing_context)
		return FALSE;
	// inline_method raises the depth around each nested translation, so a call seen at depth 10
	// still passes and its body runs at depth 11, where further calls are refused.
	if (cfg->inline_depth > INLINE_MAX_DEPTH)
		return FALSE;
	OrvaMethodHeaderSummary header;
	if (!orva_method_get_header_summary (method, &header))
		return FALSE;
	// A synchronized method needs its lock held around the body, which a spliced body would not
	// take.
	if (method->iflags & (METHOD_IMPL_ATTRIBUTE_NOINLINING | METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED))
		return FALSE;
	if (header.has_clauses)
		return FALSE;
	// With the default of 20, a body of 19 bytes passes and one of 20 does not. The unsigned cast
	// turns a negative limit into a huge one, which in effect removes the size test.
	if (header.code_size >= (guint32) get_inline_limit () && !(method->iflags & METHOD_IMPL_ATTRIBUTE_AGGRESSIVE_INLINING))
		return FALSE;

	OrvaClass *klass = method->klass;
	gboolean before_field_init = (klass->flags & TYPE_ATTRIBUTE_BEFORE_FIELD_INIT) != 0;
	// What follows protects the timing of the type initializer: a real call may have to trigger
	// it, and a spliced body would not. Under the shared option no vtable is consulted, and a
	// before-field-init class passes because calling its methods need not run the initializer.
	if (cfg->opt & ORVA_OPT_SHARED) {
		if (orva_class_needs_cctor_run (klass, NULL) && !before_field_init)
			return FALSE;
	} else if (method->iflags & METHOD_IMPL_ATTRIBUTE_AGGRESSIVE_INLINING) {
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, klass);
		if (!vtable)
			return FALSE;
		// Unlike the branches below, this one does not ask for the initialized flag first: it has
		// the class initialised during compilation, except when compiling ahead of time.
		if (!cfg->compile_aot)
			orva_runtime_class_init (vtable);
	} else if (before_field_init) {
		// Without a type initializer, or when cfg does not run them, there is nothing to wait for
		// and the method passes.
		if (cfg->run_cctors && klass->has_cctor) {
			/* Inlining never triggers a type initializer: only a class already set up
			 * for this domain and initialised qualifies. */
			if (!klass->domain_vtables)
				return FALSE;
			OrvaVTable *vtable = orva_class_vtable (cfg->domain, klass);
			if (!vtable || !vtable_initialized (vtable))
				return FALSE;
			orva_runtime_class_init (vtable);
		}
	} else if (orva_class_needs_cctor_run (klass, NULL)) {
		// For a class with precise initialisation the call itself is the trigger, so it must have
		// run already. This test precedes the vtable request, so a class with no domain vtables is
		// refused without asking for one.
		if (!klass->domain_vtables)
			return FALSE;
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, klass);
		if (!vtable || !vtable_initialized (vtable))
			return FALSE;
	}
	if (orva_method_has_declsec (method))
		return FALSE;
	return TRUE;
}

// A by-reference type is a pointer whatever it points to, so it never counts as void.
static gboolean
is_void (OrvaType *t)
{
	return !t->byref && t->type == ORVA_TYPE_VOID;
}

// args must have room for one entry even if the callee takes none, since args [0] receives a
// non-void result. forced skips the name filters and the cost limit, and lets a load error of the
// callee's header reach cfg.
extern "C" int
inline_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args,
        const guint8 *call_ip, guint call_offset, OrvaegList *dont_inline, gboolean forced)
{
	// The abort path resets exception_type, so an error pending on entry would be lost there and
	// mistaken for the callee's.
	orvaeg_assert (cfg->exception_type == ORVA_EXCEPTION_NONE);
	if (!forced && (!check_inline_called_method_name_limit (cmethod) || !check_inline_caller_method_name_limit (cfg->method)))
		return 0;
	if (cfg->verbose_level > 2) {
		char *root = orva_method_full_name (cfg->method, TRUE);
		char *callee = orva_method_full_name (cmethod, TRUE);
		printf ("INLINE START %p %s -> %s\n", (void *) cmethod, root, callee);
		orvaeg_g_free (root);
		orvaeg_g_free (callee);
	}
	if (!cmethod->inline_info) {
		cmethod->inline_info = 1;
		cfg->stat_inlineable_methods++;
	}

	OrvaMethodHeader *header = orva_method_get_header (cmethod);
	OrvaLoaderError *err = orva_loader_get_last_error ();
	if (!header || (err && err->exception_type)) {
		if (header)
			orva_metadata_free_mh (header);
		if (forced && err && err->exception_type)
			cfg->exception_type = err->exception_type;
		// A leftover error would be taken for the next callee's, because both this test and the
		// abort path read the last loader error.
		orva_loader_clear_error ();
		return 0;
	}
	if (orva_compile_is_broken (cfg, cmethod, FALSE)) {
		orva_metadata_free_mh (header);
		return 0;
	}

	// From here on a NULL rvar stands for a void callee.
	OrvaInst *rvar = is_void (fsig->ret) ? NULL : orva_compile_create_var (cfg, fsig->ret, OP_LOCAL);
	OrvaInst **prev_locals = cfg->locals;
	// The extra entry keeps the request above zero bytes for a callee without locals.
	cfg->locals = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (header->num_locals + 1));
	for (int i = 0; i < header->num_locals; ++i)
		cfg->locals [i] = orva_compile_create_var (cfg, header->locals [i], OP_LOCAL);

	OrvaBasicBlock *sbblock = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	sbblock->block_num = cfg->num_bblocks++;
	sbblock->real_offset = call_offset;
	OrvaBasicBlock *ebblock = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	ebblock->block_num = cfg->num_bblocks++;
	ebblock->real_offset = call_offset;

	// These fields describe the method being translated and are restored on both outcomes. Any
	// further per-method field that orva_method_to_ir changes must be saved here too, or the
	// caller continues with the callee's value.
	OrvaMethod *prev_inlined_method = cfg->inlined_method;
	cfg->inlined_method = cmethod;
	guint32 prev_real_offset = cfg->real_offset;
	OrvaBasicBlock **prev_cil_offset_to_bb = cfg->cil_offset_to_bb;
	gint32 prev_cil_offset_to_bb_len = cfg->cil_offset_to_bb_len;
	OrvaBasicBlock *prev_cbb = cfg->cbb;
	const guint8 *prev_cil_start = cfg->cil_start;
	const guint8 *prev_ip = cfg->ip;
	OrvaMethod *prev_current_method = cfg->current_method;
	gpointer prev_generic_context = cfg->generic_context;
	OrvaInst **prev_args = cfg->args;
	OrvaType **prev_arg_types = cfg->arg_types;
	OrvaBasicBlock *prev_bb_init = cfg->bb_init;
	guint32 prev_ret_var_set = cfg->ret_var_set;
	// Cleared so that the value read afterwards speaks for this callee alone; the caller may
	// itself be an inlined body with its own flag.
	cfg->ret_var_set = 0;
	cfg->inline_depth++;

	gboolean is_virtual_call = call_ip && *call_ip == 0x6F && !(cmethod->flags & METHOD_ATTRIBUTE_STATIC);
	int costs = orva_method_to_ir (cfg, cmethod, sbblock, ebblock, rvar, dont_inline, args, call_offset, is_virtual_call);

	cfg->inlined_method = prev_inlined_method;
	cfg->real_offset = prev_real_offset;
	cfg->cil_offset_to_bb = prev_cil_offset_to_bb;
	cfg->cil_offset_to_bb_len = prev_cil_offset_to_bb_len;
	cfg->cbb = prev_cbb;
	cfg->cil_start = prev_cil_start;
	cfg->ip = prev_ip;
	cfg->current_method = prev_current_method;
	cfg->generic_context = prev_generic_context;
	cfg->args = prev_args;
	cfg->arg_types = prev_arg_types;
	cfg->locals = prev_locals;
	cfg->bb_init = prev_bb_init;
	cfg->inline_depth--;
	gboolean ret_var_set = cfg->ret_var_set;
	cfg->ret_var_set = prev_ret_var_set;

	// The cast makes a negative cost a huge number: 59 is accepted, while 60 and -1 are dropped
	// unless forced.
	if ((guint32) costs < INLINE_ACCEPT_BELOW || forced) {
		if (cfg->verbose_level > 2) {
			char *root = orva_method_full_name (cfg->method, TRUE);
			char *callee = orva_method_full_name (cmethod, TRUE);
			printf ("INLINE END %s -> %s\n", root, callee);
			orvaeg_g_free (root);
			orvaeg_g_free (callee);
		}
		cfg->stat_inlined_methods++;
		OrvaBasicBlock *bblock = prev_cbb;
		/* The call site's block is never empty, so the merges below keep it. */
		inst_append (bblock, inst_new (cfg, OP_NOP));
		bblock->next_bb = sbblock;
		orva_link_bblock (cfg, bblock, sbblock);
		orva_merge_basic_blocks (cfg, bblock, sbblock);

		// The end block is left out because the next step merges it and must also move cfg->cbb.
		if (bblock->out_count == 1 && bblock->out_bb [0]->in_count == 1 && bblock->out_bb [0] != ebblock)
			orva_merge_basic_blocks (cfg, bblock, bblock->out_bb [0]);

		// With a single way out, the caller's code continues in the block that leaves the callee.
		// If that block directly follows the call site's, both are folded, so a straight-line
		// callee adds no block.
		if (ebblock->in_count == 1 && ebblock->in_bb [0]->out_count == 1) {
			OrvaBasicBlock *prev = ebblock->in_bb [0];
			orva_merge_basic_blocks (cfg, prev, ebblock);
			cfg->cbb = prev;
			if (bblock->out_count == 1 && bblock->out_bb [0] == prev && prev->in_count == 1) {
				orva_merge_basic_blocks (cfg, bblock, prev);
				cfg->cbb = bblock;
			}
		} else {
			if (rvar) {
				/* A path that ends in a throw still defines the result for the verifier
				 * and the liveness passes. */
				for (int i = 0; i < ebblock->in_count; ++i) {
					OrvaBasicBlock *in = ebblock->in_bb [i];
					if (in->last_ins && in->last_ins->opcode == OP_NOT_REACHED) {
						// emit_init_rvar writes into the current block, so cbb visits each
						// throwing block before it settles on the end block.
						cfg->cbb = in;
						emit_init_rvar (cfg, rvar->dreg, fsig->ret);
					}
				}
			}
			cfg->cbb = ebblock;
		}
		if (rvar) {
			// No path stored a result, as in a callee that only throws, so the load below would
			// read an undefined register.
			if (!ret_var_set)
				emit_init_rvar (cfg, rvar->dreg, fsig->ret);
			args [0] = emit_temp_load (cfg, rvar);
		}
		// The types of the callee's locals came from this header, so it is queued for later
		// release instead of being freed here.
		cfg->headers_to_free = orvaeg_g_slist_prepend (cfg->headers_to_free, header);
		// The added one keeps an accepted callee of cost 0 apart from the 0 that means "not
		// inlined".
		return costs + 1;
	}

	if (cfg->verbose_level > 2) {
		char *callee = orva_method_full_name (cmethod, TRUE);
		printf ("INLINE ABORTED %s (cost %d)\n", callee, costs);
		orvaeg_g_free (callee);
	}
	// Kept before the reset, because the choice to emit a throw below depends on it.
	int failure = cfg->exception_type;
	cfg->exception_type = ORVA_EXCEPTION_NONE;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = NULL;
	cfg->cbb = prev_cbb;
	cfg->headers_to_free = orvaeg_g_slist_prepend (cfg->headers_to_free, header);
	/* A callee that cannot load what it uses (a missing or damaged library) would fail the same
	 * when called: the call raises that failure at run time, inside the caller's handlers. The
	 * exception is made now, from the first failure: a later load of the same reference only
	 * finds it missing. */
	OrvaLoaderError *load_error = orva_loader_get_last_error ();
	if (load_error && load_error->exception_type && !cfg->compile_aot &&
	        (failure == ORVA_EXCEPTION_TYPE_LOAD || failure == ORVA_EXCEPTION_BAD_IMAGE ||
	                failure == ORVA_EXCEPTION_FILE_NOT_FOUND || failure == ORVA_EXCEPTION_MISSING_METHOD ||
	                failure == ORVA_EXCEPTION_MISSING_FIELD)) {
		// The exception is built from the loader error, so this must come before the error is
		// cleared.
		OrvaException *ex = orva_loader_error_prepare_exception (load_error);
		if (ex)
			emit_throw_exception (cfg, (OrvaObject *) ex);
	}
	orva_loader_clear_error ();
	return 0;
}
