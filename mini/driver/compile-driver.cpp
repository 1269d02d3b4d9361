/*
 * compile-driver.cpp: turns one method into registered machine code. The compile hook finds
 * code already there or compiles the method: variables, then the rows of passes-table.h (the
 * front end and the passes, each gated by the optimisation mask), emission, the copy into
 * executable memory, patch resolution and the compiled-code record, which is then published
 * in the domain.
 */
#include "metadata/debug-profiler/orva-debug.h"
#include "mini/driver/compile-driver.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/vtable.h"
#include "mini/exec/trampolines.h"
#include "mini/passes/live-ranges.h"
#include "mini/x86/x86-codegen.h"
#include "mini/driver/debug-jit.h"
#include "mini/passes/dominance.h"
#include "mini/passes/global-vregs.h"
#include "mini/passes/branch-optimiser.h"
#include "mini/passes/if-conversion.h"
#include "mini/passes/local-alias.h"
#include "mini/passes/local-cse.h"
#include "mini/passes/loop-invariants.h"
#include "mini/passes/strength-reduction.h"
#include "mini/passes/load-sinking.h"
#include "mini/passes/local-opts.h"
#include "mini/passes/lower.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "utils/critical-sections.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "mini/exec/mini-gc.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/marshal/orva-pinvoke.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-verify.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-stats.h"
#include "mini/passes/local-regalloc.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/stack-slots.h"
#include "mini/ir/unwind-info.h"
#include "mini/passes/var-regalloc.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-emit.h"
#include "metadata/debug-profiler/profiler.h"
#include "mini/x86/x86-lowering.h"
#include "orvaeg/orvaeg-hashtable.h"
#include "utils/code-manager.h"
#include "utils/orva-internal-hash.h"
#include "mini/exec/shared-generics.h"
#include "mini/driver/jit-declsec.h"
#include "mini/passes/ssa-form.h"
#include "metadata/runtime/exception.h"
#include "metadata/loader/attributes.h"

/* Passes whose bits stay out of every compilation's mask until the passes exist: a mask asked
 * for with -O=all never reaches a missing pass. */
#define ORVA_COMPILE_OPTS_ABSENT (ORVA_OPTS_NOT_BUILT)

/* ------------------------------------------------------------------------------------------
 * The driver's tables in the domain's JIT record: waiting jump sites, method-code slots,
 * sequence points and the holders of the objects compiled code embeds, guarded by the domain
 * lock.
 * ---------------------------------------------------------------------------------------- */

static OrvaJitDomainInfo *
jit_domain (OrvaDomain *domain)
{
	return (OrvaJitDomainInfo *) domain->runtime_info;
}

// Returns the method's pointer-sized slot, zero-filled when new. The slot comes from the domain's
// memory and stays at one address, so its address can be handed out before the method has code. No
// lock is taken here; the caller holds the domain lock.
gpointer
orva_jit_domain_method_code_slot (OrvaDomain *domain, OrvaMethod *method)
{
	OrvaJitDomainInfo *data = jit_domain (domain);
	gpointer slot = orvaeg_g_hash_table_lookup (data->method_code_hash, method);
	if (!slot) {
		slot = orva_domain_alloc0 (domain, sizeof (gpointer));
		orvaeg_g_hash_table_insert (data->method_code_hash, method, slot);
	}
	return slot;
}

void
orva_jit_domain_add_jump_site (OrvaDomain *domain, OrvaMethod *method, gpointer site)
{
	OrvaJitDomainInfo *data = jit_domain (domain);
	OrvaegSList *list = (OrvaegSList *) orvaeg_g_hash_table_lookup (data->jump_target_hash, method);
	// Prepending changes the head of the list, so the new head has to be stored again under the
	// same key. The sites stay there until patch_waiting_jump_sites takes the whole list or a
	// losing compile drops its own.
	list = orvaeg_g_slist_prepend (list, site);
	orvaeg_g_hash_table_insert (data->jump_target_hash, method, list);
}

/* ------------------------------------------------------------------------------------------
 * Objects embedded in code. While a method compiles, its holder hangs off one registered
 * root shared by all compiles; at registration it moves to the domain's table; a failed
 * compile drops it at once.
 * ---------------------------------------------------------------------------------------- */

typedef struct {
	OrvaMList *objects; /* the objects of this compile */
	OrvaMList *root_item; /* its entry in compiling_holders */
} KeepAlive;

// Head of a list with one entry per compile in progress that embeds objects; the data of each
// entry is that compile's own object list. With compiles A and then B running, it holds B's list
// followed by A's. Changed only under keep_alive_mutex.
static OrvaMList *compiling_holders;
static gboolean compiling_holders_registered;
static pthread_mutex_t keep_alive_mutex = PTHREAD_MUTEX_INITIALIZER;

// Keeps an object reachable while its address exists only in code being built, where the collector
// does not look. The first object of a compile creates its holder and links it into the shared
// root; later ones join the same list. A null object is ignored.
void
orva_cfg_keep_object_alive (OrvaCompile *cfg, OrvaObject *obj)
{
	if (!obj)
		return;
	pthread_mutex_lock (&keep_alive_mutex);
	if (!compiling_holders_registered) {
		// Registered once, at the first object of the first compile. One root serves every later
		// compile, since holders are linked behind it.
		orva_gc_register_root ((char *) &compiling_holders, sizeof (gpointer), NULL);
		compiling_holders_registered = TRUE;
	}
	KeepAlive *ka = (KeepAlive *) cfg->keep_alive;
	if (!ka) {
		// The KeepAlive itself is plain heap memory. The collector reaches the objects through
		// root_item in compiling_holders, not through this struct.
		ka = (KeepAlive *) orvaeg_malloc0 (sizeof (KeepAlive));
		cfg->keep_alive = ka;
	}
	if (!ka->objects) {
		ka->objects = orva_mlist_alloc (obj);
		ka->root_item = orva_mlist_alloc ((OrvaObject *) ka->objects);
		ka->root_item->next = compiling_holders;
		compiling_holders = ka->root_item;
	} else {
		// The list is not empty here, so appending keeps its head, and the data pointer in
		// root_item stays right.
		orva_mlist_append (ka->objects, obj);
	}
	pthread_mutex_unlock (&keep_alive_mutex);
}

/* Unlinks the compile's holder from the compiling root; returns its object list. */
static OrvaMList *
keep_alive_detach (OrvaCompile *cfg)
{
	KeepAlive *ka = (KeepAlive *) cfg->keep_alive;
	if (!ka)
		return NULL;
	OrvaMList *objects = ka->objects;
	pthread_mutex_lock (&keep_alive_mutex);
	if (ka->root_item)
		compiling_holders = orva_mlist_remove_item (compiling_holders, ka->root_item);
	pthread_mutex_unlock (&keep_alive_mutex);
	// Only the KeepAlive struct is freed. The object list lives on if the caller has linked it
	// elsewhere; otherwise the collector may take it.
	orvaeg_g_free (ka);
	cfg->keep_alive = NULL;
	return objects;
}

/* Hands the holder to the domain's table under the registered method (domain lock held). */
static void
keep_alive_register (OrvaCompile *cfg, OrvaDomain *domain, OrvaMethod *method)
{
	KeepAlive *ka = (KeepAlive *) cfg->keep_alive;
	if (!ka || !ka->objects)
		return;
	OrvaJitDomainInfo *data = jit_domain (domain);
	// The list is linked into the domain's table before keep_alive_detach unlinks it from the
	// compiling root, so there is no moment at which a collection could find the objects
	// unreachable.
	OrvaMList *item = orva_mlist_alloc ((OrvaObject *) ka->objects);
	item->next = data->code_objects;
	data->code_objects = item;
	// Remembers the list entry by method, so that mini_release_code_objects can remove exactly
	// this entry without a search.
	orvaeg_g_hash_table_insert (data->code_object_item, method, item);
	keep_alive_detach (cfg);
}

// Lets go of the objects that a method's code embeds. It takes the domain lock itself, unlike
// keep_alive_register, and does nothing for a method whose code embeds none. The code must not run
// afterwards, as its embedded addresses are no longer kept alive.
void
mini_release_code_objects (OrvaDomain *domain, OrvaMethod *method)
{
	OrvaJitDomainInfo *data = jit_domain (domain);
	orva_domain_lock (domain);
	OrvaMList *item = (OrvaMList *) orvaeg_g_hash_table_lookup (data->code_object_item, method);
	if (item) {
		data->code_objects = orva_mlist_remove_item (data->code_objects, item);
		orvaeg_g_hash_table_remove (data->code_object_item, method);
	}
	orva_domain_unlock (domain);
}

/* ------------------------------------------------------------------------------------------
 * Global code manager and small services.
 * ---------------------------------------------------------------------------------------- */

static OrvaCodeManager *global_code_manager;
static pthread_mutex_t global_codeman_mutex = PTHREAD_MUTEX_INITIALIZER;

gpointer
orva_global_codeman_reserve (int size)
{
	if (orva_aot_only)
		orvaeg_error ("Attempting to allocate from the global code manager while running with --aot-only.\n");
	// The mutex covers both the creation of the manager at the first request and the reservation,
	// so two threads neither make two managers nor get overlapping memory.
	pthread_mutex_lock (&global_codeman_mutex);
	if (!global_code_manager)
		global_code_manager = orva_code_manager_new ();
	gpointer res = orva_code_manager_reserve (global_code_manager, size);
	pthread_mutex_unlock (&global_codeman_mutex);
	return res;
}

/* Code from the global manager is written in place: there is nothing to commit. */
void
orva_global_codeman_commit (void *data, int size, int newsize)
{
	(void) data;
	(void) size;
	(void) newsize;
}

/* Hands the compile's sequence-point map to the domain; the method's first map stays (caller
 * holds the domain lock). */
static void
publish_seq_points (OrvaCompile *cfg)
{
	OrvaSeqPointInfo *info = (OrvaSeqPointInfo *) cfg->seq_point_info;
	if (!info)
		return;
	OrvaJitDomainInfo *data = jit_domain (cfg->domain);
	OrvaSeqPointInfo *old = (OrvaSeqPointInfo *) orvaeg_g_hash_table_lookup (data->seq_points, cfg->registered_method);
	if (!old) {
		// The table now owns the map, which is why orva_destroy_compile does not free it.
		orvaeg_g_hash_table_insert (data->seq_points, cfg->registered_method, info);
		return;
	}
	if (old != info) {
		// A map for this method is already in use, and others may hold pointers into it. The new
		// one is freed and the compile points at the old one, so that nothing reads freed memory
		// through cfg.
		mini_free_seq_point_info (info);
		cfg->seq_point_info = old;
	}
}

// Tells whether a call between the two methods stays in one domain. It answers FALSE when either
// record is missing, when domain-neutral code calls code that belongs to one domain, and when the
// caller is an AppDomain method whose name contains InvokeInDomain, since such a method switches
// domains.
gboolean
orva_method_same_domain (OrvaJitInfo *caller, OrvaJitInfo *callee)
{
	if (!caller || !callee)
		return FALSE;
	if (caller->domain_neutral && !callee->domain_neutral)
		return FALSE;
	OrvaMethod *cm = caller->d.method;
	if (cm && cm->klass == orva_defaults.appdomain_class && strstr (cm->name, "InvokeInDomain"))
		return FALSE;
	return TRUE;
}

gconstpointer
orva_icall_get_wrapper_full (OrvaJitICallInfo *callinfo, gboolean do_compile)
{
	// This first test takes no lock. It is sound because the pointer is stored last, after the
	// barrier below, and does not change once it is set.
	if (callinfo->wrapper)
		return callinfo->wrapper;

	OrvaDomain *root = orva_get_root_domain ();
	// Loader lock first, then domain lock: compile_and_register takes them in the same order, and
	// the reverse order in one place could deadlock the two.
	orva_loader_lock ();
	orva_domain_lock (root);
	// Tested again under the locks, as another thread may have made the wrapper between the first
	// test and here.
	if (!callinfo->wrapper) {
		char *name = orvaeg_g_strdup_printf ("__icall_wrapper_%s", callinfo->name);
		OrvaMethod *wrapper = orva_marshal_get_icall_wrapper (callinfo->sig, name, callinfo->func, TRUE);
		orvaeg_g_free (name);
		gconstpointer addr;
		if (!wrapper) {
			/* no managed wrappers yet: the helper is called directly */
			addr = callinfo->func;
		} else if (do_compile) {
			addr = orva_jit_compile_method (wrapper);
		} else {
			// Without do_compile the caller gets a trampoline, and the wrapper is compiled only
			// when it is first called.
			addr = orva_create_jit_trampoline_in_domain (root, wrapper);
		}
		if (wrapper)
			orva_register_jit_icall_wrapper (callinfo, (gpointer) (gsize) addr);
		// Makes the registration visible to other processors before the wrapper pointer, which the
		// test at the top reads without a lock.
		__sync_synchronize ();
		callinfo->wrapper = addr;
	}
	orva_domain_unlock (root);
	orva_loader_unlock ();
	return callinfo->wrapper;
}

gconstpointer
orva_icall_get_wrapper (OrvaJitICallInfo *callinfo)
{
	return orva_icall_get_wrapper_full (callinfo, FALSE);
}

guint32
orva_get_optimizations_for_method (OrvaMethod *method, guint32 default_opt)
{
	orvaeg_assert (method);
	return default_opt;
}

// Frees what the compile owned, for finished, failed and losing compiles alike. The compiled-code
// record and the sequence-point map are left alone, since the domain may hold them by now;
// give_back_code frees the map of a loser beforehand. Whatever came from the mempool, such as
// args, locals and bblocks, goes with it.
void
orva_destroy_compile (OrvaCompile *cfg)
{
	orva_debug_free_method (cfg);
	orva_free_loop_info (cfg);
	if (cfg->header)
		orva_metadata_free_mh (cfg->header);
	if (cfg->rs)
		orva_regstate_free (cfg->rs);
	if (cfg->spvars)
		orvaeg_g_hash_table_destroy (cfg->spvars);
	if (cfg->exvars)
		orvaeg_g_hash_table_destroy (cfg->exvars);
	for (OrvaegSList *l = cfg->headers_to_free; l; l = l->next)
		orva_metadata_free_mh ((OrvaMethodHeader *) l->data);
	orvaeg_g_slist_free (cfg->headers_to_free);
	if (cfg->token_info_hash)
		orvaeg_g_hash_table_destroy (cfg->token_info_hash);
	if (cfg->abs_patches)
		orvaeg_g_hash_table_destroy (cfg->abs_patches);
	if (cfg->seq_point_insts)
		orvaeg_g_ptr_array_free (cfg->seq_point_insts, TRUE);
	/* a failed compile drops its embedded objects at once */
	keep_alive_detach (cfg);
	// The address of a field inside cfg is registered as a root here, so it must be withdrawn
	// before cfg is freed. mini_compile_failure_exception may have done so already; it then clears
	// the type, the object and the flag, so the test fails.
	if ((cfg->exception_type == ORVA_EXCEPTION_OBJECT_SUPPLIED && cfg->failure_object) || cfg->failure_object_rooted)
		orva_gc_deregister_root ((char *) &cfg->failure_object);
	orvaeg_g_free (cfg->encoded_unwind_ops);
	// Comes after the steps above, because structures they walk may lie in this pool.
	orva_mempool_destroy (cfg->mempool);
	orvaeg_g_free (cfg->varinfo);
	orvaeg_g_free (cfg->vars);
	orvaeg_g_free (cfg->exception_message);
	orvaeg_g_free (cfg);
}

/* ------------------------------------------------------------------------------------------
 * Emission: per-block passes, prolog, blocks, epilog; the back end places and patches the code.
 * ---------------------------------------------------------------------------------------- */

static void
fail_compile (OrvaCompile *cfg, int kind, char *message)
{
	// Takes over the message, which must be heap memory: it is freed by the next failure or by
	// orva_destroy_compile. A later failure replaces an earlier one.
	cfg->exception_type = kind;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = message;
}

/* One counter per block, indexed by the block's depth-first number. */
static int
coverage_entries (OrvaCompile *cfg)
{
	int n = cfg->num_bblocks;
	// Passes may have left a block with a number beyond the block count. With num_bblocks 5 and a
	// highest dfn of 7 the result is 8, so dfn is always a valid index into the counters.
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		n = MAX (n, bb->dfn + 1);
	return n;
}

// Turns the IR into code in three stages: per-block lowering and register allocation, emission
// into a working buffer, then placement in executable memory. It returns early with exception_type
// set on failure, or with lost_race set when another thread has registered the method. In the
// second case native_code is NULL, so callers test both before using the code.
void
orva_codegen (OrvaCompile *cfg)
{
	OrvaBasicBlock *bb;

	// Lowering comes before allocation because it can bring in instructions that need registers.
	// The second peephole pass follows allocation and sees the registers chosen. All blocks go
	// through this before the prolog is emitted, since the prolog depends on what allocation used.
	for (bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		cfg->spill_counter = 0;
		orva_arch_lowering_pass (cfg, bb);
		if (cfg->opt & ORVA_OPT_PEEPHOLE)
			orva_arch_peephole_pass_1 (cfg, bb);
		orva_local_regalloc (cfg, bb);
		if (cfg->opt & ORVA_OPT_PEEPHOLE)
			orva_arch_peephole_pass_2 (cfg, bb);
	}
	if ((cfg->prof_options & ORVA_PROFILE_COVERAGE) && !cfg->compile_aot)
		cfg->coverage_info = orva_profiler_coverage_alloc (cfg->method, coverage_entries (cfg));

	guint8 *code = orva_arch_emit_prolog (cfg);
	if (cfg->exception_type)
		return;
	cfg->code_len = (guint32) (code - cfg->native_code);
	// Code offsets count from the start of the prolog, so the first block does not start at 0.
	// create_jit_info relies on this: a native_offset of 0 means a block without code.
	cfg->prolog_length = (gint32) cfg->code_len;

	for (bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		bb->native_offset = (gint32) cfg->code_len;
		orva_arch_output_basic_block (cfg, bb);
		if (cfg->exception_type)
			return;
		// Taken before the epilog is emitted, so the length of the exit block does not include it.
		bb->native_length = (gint32) cfg->code_len - bb->native_offset;
		if (bb == cfg->bb_exit) {
			cfg->epilog_begin = (gint32) cfg->code_len;
			orva_arch_emit_epilog (cfg);
			if (cfg->exception_type)
				return;
		}
	}
	orva_arch_emit_exceptions (cfg);
	if (cfg->exception_type)
		return;
	// Includes the code for raising exceptions that was just emitted behind the blocks.
	cfg->code_size = cfg->code_len;

	// An early look, taken before any executable memory is used. A loser found here has only its
	// working buffer to free. A thread can still register the method after this point, so
	// compile_and_register looks again under the domain lock.
	if (cfg->registering) {
		OrvaMethod *registered = cfg->registered_method;
		if (lookup_method_inner (cfg->domain, cfg->requested_method,
		            registered != cfg->requested_method ? registered : NULL)) {
			cfg->lost_race = TRUE;
			orvaeg_g_free (cfg->native_code);
			cfg->native_code = NULL;
			return;
		}
	}

	orva_arch_place_code (cfg);
	/* A jump to a method not compiled yet waits in the domain for that method's code. */
	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next) {
		if (ji->type != ORVA_PATCH_INFO_METHOD_JUMP)
			continue;
		orva_domain_lock (cfg->domain);
		// The site is an absolute address, so it can be recorded only after placement has fixed
		// where the code lives.
		orva_jit_domain_add_jump_site (cfg->domain, ji->data.method, cfg->native_code + ji->ip.i);
		orva_domain_unlock (cfg->domain);
	}

	if (cfg->verbose_level > 0) {
		char *name = orva_method_full_name (cfg->method, TRUE);
		printf ("Method %s emitted at %p to %p (code length %d) [%s]\n", name, cfg->native_code,
		        cfg->native_code + cfg->code_len, cfg->code_len, cfg->domain->friendly_name);
		orvaeg_g_free (name);
	}

	orva_arch_install_code (cfg);
	// Installing can still fail, so the profiler hears of the buffer only when it did not.
	if (!cfg->exception_type)
		orva_profiler_code_buffer_new (cfg->native_code, (int) cfg->code_len, ORVA_PROFILER_CODE_BUFFER_METHOD, cfg->method);
}

/* ------------------------------------------------------------------------------------------
 * The compiled-code record.
 * ---------------------------------------------------------------------------------------- */

/* The native start of the block at an IL offset, or of the nearest earlier block with code
 * when that one has none (down to `floor`). */
static OrvaBasicBlock *
block_with_code_at (OrvaCompile *cfg, guint32 offset, guint32 floor)
{
	// The exact offset is tried first, then each lower one down to floor. With a block at IL 16
	// that has code, none at 20 and a floor of 8, offset 20 gives the block at 16. Offsets past
	// the table are clamped to its last entry, and NULL means that nothing in the range has code.
	if ((gint32) offset < cfg->cil_offset_to_bb_len) {
		OrvaBasicBlock *b = cfg->cil_offset_to_bb [offset];
		if (b && b->native_offset)
			return b;
	}
	for (gint32 j = MIN ((gint32) offset, cfg->cil_offset_to_bb_len - 1); j >= (gint32) floor; --j) {
		OrvaBasicBlock *b = cfg->cil_offset_to_bb [j];
		if (b && b->native_offset)
			return b;
	}
	return NULL;
}

/* The block at the end of a clause's try region (the first block after it). */
static OrvaBasicBlock *
clause_last_bb (OrvaCompile *cfg, OrvaExceptionClause *ec)
{
	guint32 end = ec->try_offset + ec->try_len;
	return (gint32) end < cfg->cil_offset_to_bb_len ? cfg->cil_offset_to_bb [end] : NULL;
}

/* A hole at the very end of a try is no hole: the try is shortened instead. */
static gboolean
hole_counts (OrvaCompile *cfg, OrvaTryHole *hole)
{
	OrvaBasicBlock *last = clause_last_bb (cfg, hole->clause);
	orvaeg_assert (last);
	// If the block after the try starts at 0x40, a hole block at 0x38 of length 8 ends there and
	// does not count. create_jit_info then cuts the try back to the hole's start.
	return hole->basic_block->native_offset + hole->basic_block->native_length != last->native_offset;
}

// Builds the record that lookups by address and the unwinder read. One allocation holds the fixed
// part, the clauses and the optional parts, so every optional part must be counted in the size
// before it is allocated. It needs the final native_code and block offsets, and so runs after
// orva_codegen.
OrvaJitInfo *
create_jit_info (OrvaCompile *cfg, OrvaMethod *method_to_compile)
{
	OrvaMethodHeader *header = cfg->header;
	int num_clauses = header ? (int) header->num_clauses : 0;
	int num_holes = 0;

	orvaeg_assert (method_to_compile == cfg->method);

	// Counted with the same test as the filling loop below; the assertion after that loop checks
	// that the two agree.
	for (OrvaegSList *l = cfg->try_holes; l; l = l->next)
		if (hole_counts (cfg, (OrvaTryHole *) l->data))
			num_holes++;
	if (num_holes && cfg->verbose_level > 3)
		printf ("Number of try block holes %d\n", num_holes);

	/* The unwinder adds the method's own argument area to the caller's stack pointer, so the
	 * size recorded is that of the incoming arguments, not of the calls the method makes: the
	 * larger value would resume a caller's handler with its stack pointer inside its locals. */
	guint32 arg_area = 0;
	if (cfg->arch_eh_jit_info) {
		OrvaMethodSignature *msig = orva_method_signature (cfg->method);
		if (msig) {
			OrvaJitArgumentInfo *arg_info =
			        (OrvaJitArgumentInfo *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJitArgumentInfo) * (msig->param_count + 1));
			int n = orva_arch_get_argument_info (msig, msig->param_count, arg_info);
			arg_area = n > 0 ? (guint32) n : 0;
		}
	}
	gboolean arch_eh = arg_area > 0;
	size_t size = ORVA_SIZEOF_JIT_INFO + sizeof (OrvaJitExceptionInfo) * num_clauses;
	if (cfg->generic_sharing_context)
		size += sizeof (OrvaGenericJitInfo);
	if (num_holes)
		size += offsetof (OrvaTryBlockHoleTableJitInfo, holes) + sizeof (OrvaTryBlockHole) * num_holes;
	if (arch_eh)
		size += sizeof (OrvaArchEHJitInfo);
	/* A method with declarative security gets the word of its stack modifiers. */
	gboolean cas = orva_method_has_declsec (cfg->method);
	if (cas)
		size += sizeof (guint32);

	// The record of a dynamic method is heap memory, so it can be freed together with the method.
	// Any other record lives as long as its domain.
	OrvaJitInfo *jinfo = cfg->method->dynamic ? (OrvaJitInfo *) orvaeg_malloc0 (size) : (OrvaJitInfo *) orva_domain_alloc0 (cfg->domain, (guint) size);
	jinfo->d.method = cfg->registered_method ? cfg->registered_method : cfg->method;
	jinfo->code_start = cfg->native_code;
	jinfo->code_size = (int) cfg->code_len;
	jinfo->num_clauses = (guint32) num_clauses;
	jinfo->domain_neutral = (cfg->opt & ORVA_OPT_SHARED) != 0;
	if (cfg->generic_sharing_context)
		mini_shared_fill_jit_info (cfg, jinfo);

	if (num_holes) {
		// The flags for the optional parts are set before the parts are looked up, since the
		// accessors work out positions from the record itself.
		jinfo->has_try_block_holes = 1;
		OrvaTryBlockHoleTableJitInfo *table = orva_jit_info_get_try_block_hole_table_info (jinfo);
		table->num_holes = (guint16) num_holes;
		int i = 0;
		for (OrvaegSList *l = cfg->try_holes; l; l = l->next) {
			OrvaTryHole *hole = (OrvaTryHole *) l->data;
			if (!hole_counts (cfg, hole))
				continue;
			OrvaTryBlockHole *h = &table->holes [i++];
			h->clause = (guint16) (hole->clause - header->clauses);
			h->offset = hole->start_offset;
			// From the hole's start to the end of its block: a block at 0x20 of length 0x10 with a
			// hole starting at 0x28 gives 8.
			h->length = (guint16) (hole->basic_block->native_offset + hole->basic_block->native_length - hole->start_offset);
			if (cfg->verbose_level > 3)
				printf ("\tTry block hole at eh clause %d offset %x length %x\n", h->clause, h->offset, h->length);
		}
		orvaeg_assert (i == num_holes);
	}
	if (arch_eh) {
		jinfo->has_arch_eh_info = 1;
		orva_jit_info_get_arch_eh_info (jinfo)->stack_size = arg_area;
	}
	if (cas)
		jinfo->cas_inited = 1;

	for (int i = 0; i < num_clauses; ++i) {
		OrvaExceptionClause *ec = &header->clauses [i];
		OrvaJitExceptionInfo *ei = &jinfo->clauses [i];
		OrvaBasicBlock *tblock;

		ei->flags = ec->flags;
		if (ec->flags == ORVA_EXCEPTION_CLAUSE_FINALLY) {
			// A finally clause records the stack slot kept for its region, which must exist. Other
			// clauses record the slot of their exception object, or 0 when the handler has none.
			OrvaBasicBlock *hb = cfg->cil_offset_to_bb [ec->handler_offset];
			OrvaInst *spvar = orva_find_spvar_for_region (cfg, hb ? (gint32) hb->region : -1);
			orvaeg_assert (spvar);
			ei->exvar_offset = spvar->inst_offset;
		} else {
			OrvaInst *exvar = orva_find_exvar_for_offset (cfg, ec->handler_offset);
			ei->exvar_offset = exvar ? exvar->inst_offset : 0;
		}

		if (ec->flags == ORVA_EXCEPTION_CLAUSE_FILTER) {
			tblock = cfg->cil_offset_to_bb [ec->data.filter_offset];
			orvaeg_assert (tblock);
			// The clause's data is a union: a filter clause stores the address of its filter code,
			// and other clauses store the class to catch. For a finally clause handler_end is
			// written into the same union further down, so that write has to come later.
			ei->data.filter = cfg->native_code + tblock->native_offset;
		} else {
			ei->data.catch_class = ec->data.catch_class;
		}

		tblock = cfg->cil_offset_to_bb [ec->try_offset];
		orvaeg_assert (tblock);
		// Offset 0 would mean that the block was never emitted, and the try would then seem to
		// begin at the prolog.
		orvaeg_assert (tblock->native_offset);
		int start_offset = tblock->native_offset;
		if (tblock->flags & BB_TRY_EXTENDS_BACK)
			start_offset -= 4;
		ei->try_start = cfg->native_code + start_offset;

		// The block after the try may have no code of its own, so the nearest earlier block with
		// code supplies the end instead.
		tblock = block_with_code_at (cfg, ec->try_offset + ec->try_len, ec->try_offset);
		orvaeg_assert (tblock);
		int end_offset = tblock->native_offset;
		/* a try that ends where a hole's block ends is cut back to the hole's start */
		for (OrvaegSList *l = cfg->try_holes; l; l = l->next) {
			OrvaTryHole *hole = (OrvaTryHole *) l->data;
			if (hole->clause == ec &&
			        hole->basic_block->native_offset + hole->basic_block->native_length == end_offset) {
				if (cfg->verbose_level > 3)
					printf ("\tShortening try block %d from %x to %x\n", i, end_offset, hole->start_offset);
				// Applies to a hole that hole_counts rejected: with the try ending at 0x40 and the
				// hole starting at 0x3a, the try now ends at 0x3a.
				end_offset = (int) hole->start_offset;
				break;
			}
		}
		ei->try_end = cfg->native_code + end_offset;

		tblock = cfg->cil_offset_to_bb [ec->handler_offset];
		orvaeg_assert (tblock);
		ei->handler_start = cfg->native_code + tblock->native_offset;

		if (ec->flags == ORVA_EXCEPTION_CLAUSE_FINALLY) {
			guint32 end = ec->handler_offset + ec->handler_len;
			// A handler that reaches the end of the IL has no following block, so the start of the
			// epilog bounds it.
			if (end >= header->code_size) {
				ei->data.handler_end = cfg->native_code + cfg->epilog_begin;
			} else {
				OrvaBasicBlock *eb = cfg->cil_offset_to_bb [end];
				if (eb && eb->native_offset) {
					ei->data.handler_end = cfg->native_code + eb->native_offset;
				} else {
					OrvaBasicBlock *prev = block_with_code_at (cfg, end, ec->handler_offset);
					orvaeg_assert (prev);
					// The block behind the handler has no code, so the end is that of the last
					// block with code inside the handler: offset 0x60 plus length 0x14 gives 0x74.
					ei->data.handler_end = cfg->native_code + prev->native_offset + prev->native_length;
				}
			}
		}

		if (cfg->verbose_level > 3)
			printf ("JitInfo EH clause %d flags %x try %x-%x handler %x-%x\n", i, ei->flags,
			        (int) ((guint8 *) ei->try_start - cfg->native_code), (int) ((guint8 *) ei->try_end - cfg->native_code),
			        (int) ((guint8 *) ei->handler_start - cfg->native_code),
			        ec->flags == ORVA_EXCEPTION_CLAUSE_FINALLY ? (int) ((guint8 *) ei->data.handler_end - cfg->native_code) : 0);
	}

	guint32 unwind_desc;
	// used_regs holds one of two things: the index of a cached unwind description, or a plain mask
	// of saved registers when the method has no unwind operations.
	if (cfg->encoded_unwind_ops) {
		unwind_desc = orva_cache_unwind_info (cfg->encoded_unwind_ops, cfg->encoded_unwind_ops_len);
		jinfo->used_regs = unwind_desc;
	} else if (!cfg->unwind_ops) {
		jinfo->used_regs = cfg->used_int_regs;
	} else {
		guint32 len;
		guint8 *program = orva_unwind_ops_encode (cfg->unwind_ops, &len);
		unwind_desc = orva_cache_unwind_info (program, len);
		orvaeg_g_free (program);
		orvaeg_assert (unwind_desc < 0xffff);
		if (cfg->epilog_unwind_info) {
			orvaeg_assert (cfg->code_size - cfg->epilog_begin < 0xffff);
			// The index stays in the low 16 bits and the epilog's length goes into the high 16,
			// which is why both are asserted to be below 0xffff. Index 5 with code_size 0x120 and
			// epilog_begin 0x110 gives 0x100005.
			unwind_desc |= (cfg->code_size - (guint32) cfg->epilog_begin) << 16;
		}
		jinfo->used_regs = unwind_desc;
	}

	cfg->jit_info = jinfo;
	return jinfo;
}

/* ------------------------------------------------------------------------------------------
 * The sequence-point map.
 * ---------------------------------------------------------------------------------------- */

/* Method entry and exit markers, and points whose code was optimised away: never successors.
 * The markers stay in the map (they arm METHOD_ENTRY/EXIT); dead points do not. */
static gboolean
is_marker_seq_point (OrvaInst *ins)
{
	return ins->inst_imm == -1 || ins->inst_imm == 0xffffff || ins->inst_offset == -1;
}

static gboolean
is_mapped_seq_point (OrvaInst *ins)
{
	return ins->inst_offset != -1;
}

/* The block's real sequence points in creation order (the block keeps them newest first). */
static OrvaegSList *
block_seq_points (OrvaBasicBlock *bb)
{
	// The block lists its newest point first, and prepending while walking turns that round. The
	// returned list is a copy that the caller frees; the instructions in it are not copied.
	OrvaegSList *res = NULL;
	for (OrvaegSList *l = bb->seq_points; l; l = l->next) {
		OrvaInst *ins = (OrvaInst *) l->data;
		if (!is_marker_seq_point (ins))
			res = orvaeg_g_slist_prepend (res, ins);
	}
	return res;
}

static OrvaInst *
last_real_seq_point (OrvaBasicBlock *bb)
{
	// The list is newest first, so the first point that is not a marker is the block's last one.
	for (OrvaegSList *l = bb->seq_points; l; l = l->next) {
		OrvaInst *ins = (OrvaInst *) l->data;
		if (!is_marker_seq_point (ins))
			return ins;
	}
	return NULL;
}

// Makes ins a successor of the last real point in each predecessor block. A predecessor without
// points is looked through to its own predecessors, at most five levels further. That limit also
// ends the recursion when empty blocks form a loop.
static void
collect_pred_seq_points (OrvaBasicBlock *bb, OrvaInst *ins, OrvaegSList **next, int depth)
{
	for (int i = 0; i < bb->in_count; ++i) {
		OrvaBasicBlock *in_bb = bb->in_bb [i];
		OrvaInst *last = last_real_seq_point (in_bb);
		if (last) {
			int src = last->backend.pc_offset;
			gboolean dup = FALSE;
			// Two paths can lead back to the same predecessor point, and the successor must be
			// listed once only.
			for (OrvaegSList *l = next [src]; l; l = l->next)
				if (GPOINTER_TO_INT (l->data) == ins->backend.pc_offset)
					dup = TRUE;
			if (!dup)
				next [src] = orvaeg_g_slist_append (next [src], GINT_TO_POINTER (ins->backend.pc_offset));
		} else if (depth < 5) {
			collect_pred_seq_points (in_bb, ins, next, depth + 1);
		}
	}
}

// Builds the map from sequence points to native offsets and to the points that can come next,
// which stepping uses. Points are numbered first, then the edges are collected from the block
// graph as index lists, and last everything is copied into one record. It needs the native offsets
// that emission stored in the instructions.
void
mini_build_seq_point_map (OrvaCompile *cfg)
{
	OrvaegPtrArray *insts = cfg->seq_point_insts;
	int n = insts ? (int) insts->len : 0;

	/* each mapped point remembers its index in the map */
	int real = 0;
	for (int i = 0; i < n; ++i) {
		OrvaInst *ins = (OrvaInst *) orvaeg_g_ptr_array_index (insts, i);
		// With three points of which the second was optimised away, the indices are 0, -1 and 1.
		// The filling loop below walks the same array in the same order, so its counter k matches
		// these numbers.
		ins->backend.pc_offset = is_mapped_seq_point (ins) ? real++ : -1;
	}
	// At least one element is allocated, so a method without points does not ask for zero bytes.
	OrvaegSList **next = (OrvaegSList **) orvaeg_malloc0 (sizeof (OrvaegSList *) * (real ? real : 1));

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		OrvaegSList *points = block_seq_points (bb);
		OrvaInst *prev = NULL;
		for (OrvaegSList *l = points; l; l = l->next) {
			OrvaInst *ins = (OrvaInst *) l->data;
			// The first real point of a block follows the last ones of the predecessor blocks;
			// each later point simply follows the one before it in the block.
			if (!prev)
				collect_pred_seq_points (bb, ins, next, 0);
			else
				next [prev->backend.pc_offset] = orvaeg_g_slist_append (next [prev->backend.pc_offset],
				        GINT_TO_POINTER (ins->backend.pc_offset));
			prev = ins;
		}
		if (prev && bb->last_ins && bb->last_ins->opcode == OP_ENDFINALLY) {
			/* an endfinally can continue anywhere: every block's last point follows it */
			for (OrvaBasicBlock *bb2 = cfg->bb_entry; bb2; bb2 = bb2->next_bb) {
				OrvaInst *last = last_real_seq_point (bb2);
				if (last && last != prev)
					next [prev->backend.pc_offset] = orvaeg_g_slist_append (next [prev->backend.pc_offset],
					        GINT_TO_POINTER (last->backend.pc_offset));
			}
		}
		orvaeg_g_slist_free (points);
	}

	OrvaSeqPointInfo *info = (OrvaSeqPointInfo *) orvaeg_malloc0 (sizeof (OrvaSeqPointInfo) + sizeof (SeqPoint) * real);
	info->len = real;
	int k = 0;
	for (int i = 0; i < n; ++i) {
		OrvaInst *ins = (OrvaInst *) orvaeg_g_ptr_array_index (insts, i);
		// Dropped points have no entry, so k does not advance and the indices stay dense.
		if (ins->backend.pc_offset < 0)
			continue;
		SeqPoint *sp = &info->seq_points [k];
		sp->il_offset = ins->inst_imm;
		sp->native_offset = ins->inst_offset;
		sp->flags = (ins->flags & INST_FLAG_NONEMPTY_STACK) ? 1 : 0;
		sp->next_len = (gint32) orvaeg_g_slist_length (next [k]);
		sp->next = (gint32 *) orvaeg_malloc0 (sizeof (gint32) * (sp->next_len ? sp->next_len : 1));
		int j = 0;
		// Successors are stored as indices into seq_points, not as offsets or pointers.
		for (OrvaegSList *l = next [k]; l; l = l->next)
			sp->next [j++] = GPOINTER_TO_INT (l->data);
		orvaeg_g_slist_free (next [k]);
		k++;
	}
	orvaeg_g_free (next);

	if (cfg->verbose_level > 2) {
		printf ("\nSEQ POINT MAP: \n");
		for (int i = 0; i < info->len; ++i) {
			printf ("\tIL0x%x ->", info->seq_points [i].il_offset);
			for (int j = 0; j < info->seq_points [i].next_len; ++j)
				printf (" IL0x%x", info->seq_points [info->seq_points [i].next [j]].il_offset);
			printf ("\n");
		}
	}
	cfg->seq_point_info = info;
	// A compile that will be registered waits: compile_and_register publishes the map only after
	// the race is won. With no registration to follow, it is published at once.
	if (!cfg->compile_aot && !cfg->registering) {
		orva_domain_lock (cfg->domain);
		publish_seq_points (cfg);
		orva_domain_unlock (cfg->domain);
	}
}

/* ------------------------------------------------------------------------------------------
 * mini_method_compile.
 * ---------------------------------------------------------------------------------------- */

static gboolean
is_cond_branch_op (int op)
{
	// Each range test needs the branch opcodes of one operand kind to be numbered without gaps
	// from BEQ to BLT_UN. An opcode placed inside a range would be treated as a conditional
	// branch.
	return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

// Numbers the blocks in the order a depth-first walk first reaches them and stores each at its
// number in array. For edges A to B, A to C and B to C, the numbers are A 0, B 1 and C 2. Blocks
// already marked BB_VISITED are skipped, so the caller clears that flag first.
static void
df_visit (OrvaBasicBlock *start, int *dfn, OrvaBasicBlock **array)
{
	/* iterative: deep block chains must not exhaust the stack */
	OrvaegSList *stack = orvaeg_g_slist_prepend (NULL, start);
	start->dfn = 0;
	array [(*dfn)++] = start;
	start->flags |= BB_VISITED;
	while (stack) {
		OrvaBasicBlock *bb = (OrvaBasicBlock *) stack->data;
		OrvaBasicBlock *next = NULL;
		for (int i = 0; i < bb->out_count; ++i) {
			OrvaBasicBlock *s = bb->out_bb [i];
			if (!(s->flags & BB_VISITED)) {
				next = s;
				break;
			}
		}
		// Every successor has been visited, so the block is finished and the walk returns to the
		// one below it. An unfinished block stays on the stack, and its successors are scanned
		// again when it is back on top.
		if (!next) {
			OrvaegSList *top = stack;
			stack = stack->next;
			orvaeg_g_slist_free_1 (top);
			continue;
		}
		next->flags |= BB_VISITED;
		next->dfn = *dfn;
		array [(*dfn)++] = next;
		stack = orvaeg_g_slist_prepend (stack, next);
	}
}

static void
mark_reachable (OrvaBasicBlock *start)
{
	OrvaegSList *work = orvaeg_g_slist_prepend (NULL, start);
	start->flags |= BB_REACHABLE;
	while (work) {
		OrvaBasicBlock *bb = (OrvaBasicBlock *) work->data;
		OrvaegSList *top = work;
		work = work->next;
		orvaeg_g_slist_free_1 (top);
		for (int i = 0; i < bb->out_count; ++i) {
			OrvaBasicBlock *s = bb->out_bb [i];
			if (!(s->flags & BB_REACHABLE)) {
				// Marked when pushed, not when popped, so a block enters the work list only once
				// even if many edges lead to it.
				s->flags |= BB_REACHABLE;
				work = orvaeg_g_slist_prepend (work, s);
			}
		}
	}
}

// Numbers the blocks reachable from the entry and empties those that nothing can reach.
// Unreachable blocks stay in the chain without code or outgoing edges. num_bblocks ends up as the
// count of numbered blocks, which can be smaller than the length of the chain.
static void
number_blocks (OrvaCompile *cfg)
{
	int count = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		bb->flags &= ~(BB_VISITED | BB_REACHABLE);
		count++;
	}
	// The array must hold every block in the chain, even if num_bblocks is out of date.
	int total = MAX (count, cfg->num_bblocks);
	cfg->bblocks = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock *) * (total + 1));
	int dfn = 0;
	df_visit (cfg->bb_entry, &dfn, cfg->bblocks);

	// Fewer numbers than blocks means that the walk missed some. The missed blocks are not all
	// dead: a handler is entered by an exception, not by an edge from the entry, so handler starts
	// serve as further roots before anything is emptied.
	if (dfn < count) {
		mark_reachable (cfg->bb_entry);
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
			if (bb->flags & BB_HANDLER_START)
				mark_reachable (bb);
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
			if (bb->flags & BB_REACHABLE)
				continue;
			if (cfg->verbose_level > 1)
				printf ("found unreachable code in BB%d\n", bb->block_num);
			bb->code = bb->last_ins = NULL;
			// Unlinking shortens out_bb, so the first edge is taken each time until none is left.
			// Edges that stayed would make the dead block count as a predecessor of live ones.
			while (bb->out_count)
				orva_unlink_bblock (cfg, bb, bb->out_bb [0]);
		}
	}
	cfg->num_bblocks = dfn;
}

// Makes the false target of every conditional branch the next block in layout order, because the
// emitted branch simply falls through when it is not taken. It has to run after the block order is
// settled: moving a block later would break the fall-through.
static void
fix_branches (OrvaCompile *cfg)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		OrvaInst *last = bb->last_ins;
		if (!last || !is_cond_branch_op (last->opcode) || !last->inst_many_bb)
			continue;
		if (last->inst_false_bb == bb->next_bb)
			continue;
		gboolean is_float = last->opcode >= OP_FLOAT_BEQ && last->opcode <= OP_FLOAT_BLT_UN;
		gboolean operand_float = last->prev && last->prev->opcode == OP_FCOMPARE;
		// When the true target is next, the condition is reversed and the targets change places:
		// equal to BB3, else BB7, with BB3 next, becomes not equal to BB7, else BB3.
		// Floating-point conditions are excluded, because with a NaN both a < b and a >= b are
		// false and the reversed test would take the wrong way.
		if (!is_float && !operand_float && last->inst_true_bb == bb->next_bb) {
			OrvaBasicBlock *tmp = last->inst_true_bb;
			last->inst_true_bb = last->inst_false_bb;
			last->inst_false_bb = tmp;
			last->opcode = (guint16) orva_reverse_branch_op (last->opcode);
		} else {
			// Neither target can be the fall-through, so an unconditional branch to the false
			// target is added at the end of the block.
			OrvaInst *br = inst_new (cfg, OP_BR);
			br->inst_target_bb = last->inst_false_bb;
			orva_bblock_add_inst (bb, br);
		}
	}
}

/* A return type, parameter or local that is a type variable: outside shared code it stands for
 * nothing, and no variable can be made for it. */
static gboolean
has_type_var (OrvaMethodSignature *sig, OrvaMethodHeader *header)
{
	// A reference to a type variable does not count, since a reference has the same size whatever
	// it points to.
	auto is_var = [] (OrvaType *t) { return !t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR); };
	if (is_var (sig->ret))
		return TRUE;
	for (int i = 0; i < sig->param_count; ++i)
		if (is_var (sig->params [i]))
			return TRUE;
	for (int i = 0; i < header->num_locals; ++i)
		if (is_var (header->locals [i]))
			return TRUE;
	return FALSE;
}

// Creates the variables in a fixed order: return value, this, parameters, locals, then what the
// back end adds. locals_start records where the locals begin in that numbering, so nothing may be
// created between the last argument and the first local.
static void
create_vars (OrvaCompile *cfg, OrvaMethod *method, OrvaMethodSignature *sig, OrvaMethodHeader *header)
{
	if (sig->ret->type != ORVA_TYPE_VOID) {
		cfg->ret = orva_compile_create_var (cfg, sig->ret, OP_ARG);
		cfg->ret_var_is_local = FALSE;
	}
	if (cfg->verbose_level > 2)
		printf ("creating vars\n");
	int nargs = sig->param_count + (sig->hasthis ? 1 : 0);
	// One element more than needed, so a method without arguments still gets a valid array; the
	// locals do the same.
	cfg->args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (nargs + 1));
	int n = 0;
	if (sig->hasthis) {
		// For a value type this is a pointer to the value, so the by-reference type is used; for a
		// class it is the object itself.
		OrvaType *this_type = method->klass->valuetype ? &method->klass->this_arg : &method->klass->byval_arg;
		cfg->args [n++] = orva_compile_create_var (cfg, this_type, OP_ARG);
	}
	for (int i = 0; i < sig->param_count; ++i)
		cfg->args [n++] = orva_compile_create_var (cfg, sig->params [i], OP_ARG);
	cfg->locals_start = cfg->num_varinfo;
	cfg->locals = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (header->num_locals + 1));
	if (cfg->verbose_level > 2)
		printf ("creating locals\n");
	for (int i = 0; i < header->num_locals; ++i)
		cfg->locals [i] = orva_compile_create_var (cfg, header->locals [i], OP_LOCAL);
	if (cfg->verbose_level > 2)
		printf ("locals done\n");
	orva_arch_create_vars (cfg);
	/* The back end asks for an LMF record on the frame of methods that save one. */
	if (cfg->create_lmf_var && !cfg->lmf_var) {
		OrvaInst *lmf = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		// Volatile keeps the record in memory, where the unwinder reads it through its address.
		lmf->flags |= ORVA_INST_VOLATILE | ORVA_INST_LMF;
		cfg->lmf_var = lmf;
	}
}

static void
verbose_method_setting (OrvaCompile *cfg, OrvaMethod *method)
{
	const char *name = getenv ("ORVA_VERBOSE_METHOD");
	if (!name)
		return;
	// A dot after the first character or a colon means a full name. The search skips the first
	// character so that .ctor and .cctor still count as plain method names.
	if ((strlen (name) > 1 && strchr (name + 1, '.')) || strchr (name, ':')) {
		char *full = orva_method_full_name (method, FALSE);
		/* "Namespace.Class:Method" against the method's own name */
		if (strcmp (full, name) == 0)
			cfg->verbose_level = 4;
		orvaeg_g_free (full);
	} else if (strcmp (method->name, name) == 0) {
		cfg->verbose_level = 4;
	}
}

static char *
stat_method_name (OrvaMethod *method)
{
	return orvaeg_g_strdup_printf ("%s::%s", orva_class_get_name (method->klass), orva_method_get_name (method));
}

/* The code size of a finished method; the biggest method and the largest code-to-IL ratio are
 * kept by name only when statistics were asked for. */
static void
record_code_statistics (OrvaCompile *cfg, OrvaMethod *method)
{
	orva_jit_stats.allocated_code_size += (gint32) cfg->code_len;
	orva_jit_stats.native_code_size += (gint32) cfg->code_len;
	if (!orva_jit_stats.enabled)
		return;
	gint32 il_size = cfg->header ? (gint32) cfg->header->code_size : 0;
	// The names are heap strings owned by the statistics, so the old one is freed when a larger
	// method replaces it.
	if ((gint32) cfg->code_len > orva_jit_stats.biggest_method_size) {
		orva_jit_stats.biggest_method_size = (gint32) cfg->code_len;
		orvaeg_g_free (orva_jit_stats.biggest_method);
		orva_jit_stats.biggest_method = stat_method_name (method);
	}
	if (il_size > 0) {
		// A percentage in whole numbers: 300 bytes of code for 40 bytes of IL give 750. Methods
		// without IL are left out, which also avoids a division by zero.
		gint32 ratio = (gint32) (cfg->code_len * 100 / (guint32) il_size);
		if (ratio > orva_jit_stats.max_code_size_ratio) {
			orva_jit_stats.max_code_size_ratio = ratio;
			orvaeg_g_free (orva_jit_stats.max_ratio_method);
			orva_jit_stats.max_ratio_method = stat_method_name (method);
		}
	}
}

/* ------------------------------------------------------------------------------------------
 * The pass table's rows that are the driver's own, and the walk.
 * ---------------------------------------------------------------------------------------- */

static void
translate (OrvaCompile *cfg)
{
	if (orva_method_to_ir (cfg, cfg->method, NULL, NULL, NULL, NULL, NULL, 0, FALSE) < 0) {
		// A failure to share may come up only in a compile of shared code; method_compile answers
		// it by compiling the instantiation itself.
		orvaeg_assert (cfg->generic_sharing_context || cfg->exception_type != ORVA_EXCEPTION_GENERIC_SHARING_FAILED);
		// The front end can fail without giving a reason. Setting one here makes the test for
		// exception_type in run_passes stop the compile.
		if (!cfg->exception_type)
			fail_compile (cfg, ORVA_EXCEPTION_INVALID_PROGRAM, orvaeg_strdup ("Invalid IL code"));
		return;
	}
	if (!cfg->exception_type)
		cfg->stat_basic_blocks += cfg->num_bblocks;
}

/* Very large methods skip the costly passes. */
static void
size_limits (OrvaCompile *cfg)
{
	if (!cfg->compile_aot && (cfg->num_varinfo > 2000 || cfg->num_bblocks > 1000)) {
		// Clearing mask bits works in the middle of the walk, because row_applies reads cfg->opt
		// afresh for each row. disable_ssa is needed as well, since a BUILD_SSA row tests that
		// flag apart from its mask bits.
		cfg->opt &= ~(ORVA_OPT_LINEARS | ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP);
		cfg->disable_ssa = TRUE;
	}
}

static void
dominators (OrvaCompile *cfg)
{
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
}

/* The GOT address lives in EBX for the whole method. */
/* Motion out of loop headers needs the def-use records that constant propagation drops when
 * dead-code removal is off. */
static void
ssa_licm (OrvaCompile *cfg)
{
	if (!(cfg->comp_done & ORVA_COMP_LOOPS))
		return;
	if (!(cfg->comp_done & ORVA_COMP_SSA_DEF_USE))
		orva_ssa_create_def_use (cfg);
	orva_ssa_loop_invariant_code_motion (cfg);
}

/* The GOT address lives in EBX for the whole method. */
static void
got_register (OrvaCompile *cfg)
{
	if (!cfg->got_var)
		return;
	// The register is written into the variable and into used_int_regs, so that the prolog saves
	// it. The assertion guards against turning a variable into a register when nothing loads it.
	orvaeg_assert (cfg->got_var_allocated);
	cfg->got_var->opcode = OP_REGVAR;
	cfg->got_var->dreg = X86_EBX;
	cfg->used_int_regs |= 1u << X86_EBX;
}

static void
linear_scan (OrvaCompile *cfg)
{
	// Earlier passes may have changed the code since liveness was computed. Clearing the bit marks
	// the old result as stale, and the analysis runs again before registers are assigned from it.
	cfg->comp_done &= ~ORVA_COMP_LIVENESS;
	orva_analyze_liveness (cfg);
	OrvaegList *vars = orva_arch_get_allocatable_int_vars (cfg);
	orva_linear_scan (cfg, vars, orva_scan_int_regs (cfg), &cfg->used_int_regs);
}

static void
spill_global_vars (OrvaCompile *cfg)
{
	gboolean need_local_opts = FALSE;
	orva_spill_global_vars (cfg, &need_local_opts);
	// Spilling puts loads and stores around the uses of variables kept on the stack. The flag
	// carries its wish for another clean-up on to the rows marked SPILLED.
	cfg->spill_wants_local_opts = need_local_opts;
}

// States a row's condition beyond its optimisation bits: none, SSA form still to be built, SSA
// form present, SSA with array accesses, array accesses in the method, or a clean-up wanted after
// spilling. row_applies gives each one its meaning.
enum PassWhen {
	ALWAYS,
	BUILD_SSA,
	IN_SSA,
	SSA_ARRAYS,
	ARRAY_OPS,
	SPILLED
};

// One line of passes-table.h. A mask of 0 means that no optimisation bit is needed; a mask with
// several bits is met by any one of them.
typedef struct {
	const char *name;
	guint32 mask;
	void (*run) (OrvaCompile *cfg);
	PassWhen when;
} PassRow;

static const PassRow pass_rows [] = {
#define ORVA_PASS(name, mask, function, when) { #name, (guint32) (mask), function, when },
#include "mini/driver/passes-table.h"
#undef ORVA_PASS
};

enum {
// Made from the same table as pass_rows, so PASS_ plus a row's name is always that row's index.
// Adding or moving a row in passes-table.h keeps the two in step without further edits.
#define ORVA_PASS(name, mask, function, when) PASS_##name,
#include "mini/driver/passes-table.h"
#undef ORVA_PASS
	PASS_COUNT
};

/* Where a compile asked to stop early ends: `parts' 1, 2 and 3 stop before these rows. */
static const int part_end [] = { PASS_COUNT, PASS_ssa_compute, PASS_ssa_cprop, PASS_decompose_vtype };

static gboolean
row_applies (OrvaCompile *cfg, const PassRow *row, gboolean in_ssa)
{
	if (row->mask && !(cfg->opt & row->mask))
		return FALSE;
	switch (row->when) {
	case ALWAYS:
		return TRUE;
	case BUILD_SSA:
		// SSA form is built at most once per compile, and not at all for methods that size_limits
		// ruled out.
		return !(cfg->comp_done & ORVA_COMP_SSA) && !cfg->disable_ssa;
	case IN_SSA:
		return in_ssa;
	case SSA_ARRAYS:
		return in_ssa && cfg->has_array_access;
	case ARRAY_OPS:
		return (cfg->flags & ORVA_CFG_HAS_ARRAY_ACCESS) != 0;
	case SPILLED:
		return cfg->spill_wants_local_opts || cfg->compile_aot;
	}
	return FALSE;
}

#ifndef NDEBUG
static void
dump_ir (OrvaCompile *cfg, const char *after)
{
	printf ("IR after %s:\n", after);
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		printf ("BB%d:\n", bb->block_num);
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			orva_print_ins (ins);
	}
}

#ifndef ORVA_IR_VERIFY_DEFAULT
#define ORVA_IR_VERIFY_DEFAULT 1
#endif

/* The verifier after every row: ORVA_IR_VERIFY=0 or 1 decides, else the build's default. */
static gboolean
verify_rows (void)
{
	// Read once per process because the variable is static; changing the environment later has no
	// effect. Any non-empty value other than 0 switches the verifier on.
	static const char *env = getenv ("ORVA_IR_VERIFY");
	if (!env || !*env)
		return ORVA_IR_VERIFY_DEFAULT;
	return strcmp (env, "0") != 0;
}

/* ORVA_IR_VERIFY_TALLY names a file that gets one line per compile verified after every row
 * (how many methods a test run checks). */
static void
tally_verified (OrvaCompile *cfg)
{
	static const char *path = getenv ("ORVA_IR_VERIFY_TALLY");
	if (!path || !*path)
		return;
	// Opened in append mode for each line, so several processes can add to the same file without
	// overwriting each other.
	int fd = open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	char line [32];
	int n = snprintf (line, sizeof (line), "%d\n", cfg->num_bblocks);
	ssize_t written = write (fd, line, (size_t) n);
	(void) written;
	close (fd);
}
#endif

/* Runs the rows of the pass table in order; returns FALSE where the compile stops (a failure,
 * or the end of the part asked for). */
static gboolean
run_passes (OrvaCompile *cfg, int parts)
{
	gboolean in_ssa = FALSE;
	for (int i = 0; i < PASS_COUNT; ++i) {
		// The test comes before the row runs, so parts 1 ends right before ssa_compute, even if
		// that row would have been skipped. A parts of 0 runs the whole table.
		if (parts && i == part_end [parts])
			return FALSE;
		const PassRow *row = &pass_rows [i];
		if (!row_applies (cfg, row, in_ssa))
			continue;
		row->run (cfg);
		// Noted only when the building row really ran. If it was skipped, in_ssa stays false and
		// the rows that need SSA form are skipped with it.
		if (row->when == BUILD_SSA)
			in_ssa = TRUE;
		if (cfg->exception_type)
			return FALSE;
#ifndef NDEBUG
		if (cfg->verbose_level > 4)
			dump_ir (cfg, row->name);
		char *message = NULL;
		// Checking after each row names the first pass that left bad IR, instead of a crash much
		// later in the back end. The failure is then reported like any other compile error.
		if (verify_rows () && !orva_ir_verify (cfg, &message)) {
			fail_compile (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
			        orvaeg_g_strdup_printf ("IR verification failed after %s: %s", row->name,
			                message ? message : "no detail"));
			orvaeg_g_free (message);
			if (cfg->verbose_level > 0)
				printf ("%s\n", cfg->exception_message);
			return FALSE;
		}
#endif
	}
#ifndef NDEBUG
	if (verify_rows ())
		tally_verified (cfg);
#endif
	return TRUE;
}

/* Compiles `method'; `requested' is the instantiation asked for when `method' is its shared form. */
static OrvaCompile *
compile_one (OrvaMethod *method, OrvaMethod *requested, guint32 opt, OrvaDomain *domain, int flags, int parts)
{
	// Atomic because this point is reached without the loader lock. A shared compile that fails
	// and is repeated for the instantiation counts twice.
	__atomic_add_fetch (&orva_jit_stats.methods_compiled, 1, __ATOMIC_RELAXED);
	OrvaCompile *cfg = (OrvaCompile *) orvaeg_malloc0 (sizeof (OrvaCompile));
	OrvaDebugOptions *dopts = mini_get_debug_options ();

	cfg->method = method;
	cfg->mempool = orva_mempool_new ();
	// Removes passes that do not exist, whatever mask was asked for, so later tests of cfg->opt
	// need not repeat the check.
	cfg->opt = opt & ~ORVA_COMPILE_OPTS_ABSENT;
	cfg->run_cctors = (flags & JIT_FLAG_RUN_CCTORS) != 0;
	cfg->registering = (flags & JIT_FLAG_REGISTER) != 0;
	cfg->compile_aot = (flags & JIT_FLAG_AOT) != 0;
	cfg->full_aot = (flags & JIT_FLAG_FULL_AOT) != 0;
	cfg->domain = domain;
	cfg->verbose_level = mini_verbose;
	cfg->skip_visibility = method->skip_visibility;
	cfg->requested_method = requested ? requested : method;
	// For a shared compile this is the shared form, while requested_method stays the
	// instantiation. The code is registered under the first, and the race check looks for both.
	cfg->registered_method = method;
	if (requested)
		cfg->generic_sharing_context = orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaGenericSharingContext));
	/* Sequence points read the single-step page by its address, which an image cannot hold: code
	 * compiled ahead of time has none. */
	cfg->gen_seq_points = dopts->gen_seq_points && !cfg->compile_aot;
	cfg->soft_breakpoints = dopts->soft_breakpoints;
	cfg->explicit_null_checks = dopts->explicit_null_checks;
	cfg->check_pinvoke_callconv = dopts->check_pinvoke_callconv;
	cfg->prof_options = orva_profiler_get_events ();
	cfg->token_info_hash = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	if (cfg->gen_seq_points)
		cfg->seq_point_insts = orvaeg_g_ptr_array_new ();

	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig) {
		fail_compile (cfg, ORVA_EXCEPTION_TYPE_LOAD, orvaeg_strdup ("Could not load the method signature"));
		// A failed compile is still returned, never NULL. The caller reads exception_type and then
		// destroys it, which works on a record filled in only this far.
		return cfg;
	}
	OrvaMethodHeader *header = orva_method_get_header (method);
	cfg->header = header;
	if (!header) {
		OrvaLoaderError *error = orva_loader_get_last_error ();
		// A loader error already says what went wrong, so its type is kept; otherwise the failure
		// is reported as an invalid program.
		if (error && error->exception_type) {
			cfg->exception_type = error->exception_type;
		} else {
			fail_compile (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
			        orvaeg_g_strdup_printf ("Missing or incorrect header for method %s", method->name));
		}
		return cfg;
	}

	/* Under the debugger agent a method with symbols is compiled for the client: its callees keep
	 * their frames (an inlined method is never seen compiled, stepped into or inspected), every
	 * variable can be read and set (no propagation or dead-code removal, no shared slots, live
	 * to the end) and every line keeps its code. Methods without symbols have no lines to stop
	 * at and keep their optimisations, so an idle agent costs little. */
	if (dopts->debugger_agent && orva_debug_lookup_method (method)) {
		cfg->opt &= ~(ORVA_OPT_INLINE | ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP | ORVA_OPT_DEADCE);
		cfg->no_stack_slot_sharing = 1;
		cfg->keep_local_inits = 1;
		cfg->keep_dead_args = 1;
		cfg->keep_block_order = 1;
		cfg->extend_live_ranges = 1;
		cfg->disable_vreg_to_lvreg = 1;
	}
	mini_gc_init_cfg (cfg);
	verbose_method_setting (cfg, method);
	if (cfg->verbose_level > 0) {
		char *name = orva_method_full_name (method, TRUE);
		printf ("converting %s%s%smethod %s\n", "", "", cfg->generic_sharing_context ? "gshared " : "", name);
		orvaeg_g_free (name);
	}

	// Both passes work on SSA form, so either one brings it in. ORVA_OPT_SSAPRE itself is cleared
	// again before the passes run, but the SSA bit it added stays.
	if (cfg->opt & (ORVA_OPT_ABCREM | ORVA_OPT_SSAPRE))
		cfg->opt |= ORVA_OPT_SSA;
	cfg->rs = orva_regstate_new ();
	// Numbers below ORVA_MAX_IREGS belong to real registers, so virtual ones start above them and
	// the two can never be confused.
	cfg->next_vreg = ORVA_MAX_IREGS;

	/* A method of an open generic definition reads its class's type variables through fields and
	 * tokens as well: ahead-of-time compilation meets every MethodDef, and without shared code none
	 * of them can be compiled. */
	if (!cfg->generic_sharing_context &&
	        (has_type_var (sig, header) || method->klass->generic_container || (method->is_generic && !method->is_inflated))) {
		fail_compile (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
		        orvaeg_g_strdup_printf ("A type variable outside generic code in method %s", method->name));
		return cfg;
	}
	create_vars (cfg, method, sig, header);
	cfg->opt &= ~ORVA_OPT_SSAPRE;

	if (!run_passes (cfg, parts))
		return cfg;

	if (cfg->verbose_level > 3) {
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
			printf ("DUMP BLOCK %d:\n", bb->block_num);
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				orva_print_ins (ins);
		}
	}
	// Code generation treats every virtual register made so far as possibly used in any block, so
	// the limit is the same for all of them.
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		bb->max_vreg = (guint32) cfg->next_vreg;

	orva_debug_init_method (cfg);
	orva_debug_open_method (cfg);
	orva_codegen (cfg);
	// After a lost race native_code is NULL, and after a failure it may be incomplete, so no
	// record may be built from it.
	if (cfg->exception_type || cfg->lost_race)
		return cfg;
	__atomic_add_fetch (&orva_jit_stats.methods_without_llvm, 1, __ATOMIC_RELAXED);
	create_jit_info (cfg, method);
	orva_debug_close_method (cfg);

	// The final code length is known only now. Stretching every variable to it lets a debugger
	// read each one up to the last instruction.
	if (cfg->extend_live_ranges)
		for (int i = 0; i < cfg->num_varinfo; ++i)
			cfg->vars [i].live_range_end = (gint32) cfg->code_len;
	mini_gc_create_gc_map (cfg);

	if (cfg->gen_seq_points)
		mini_build_seq_point_map (cfg);

	if (cfg->verbose_level > 1) {
		char *id = orva_method_full_name (method, TRUE);
		orva_disassemble_code (cfg, cfg->native_code, (int) cfg->code_len, id);
		orvaeg_g_free (id);
	}

	record_code_statistics (cfg, method);
	return cfg;
}

static OrvaCompile *
method_compile (OrvaMethod *method, guint32 opt, OrvaDomain *domain, int flags, int parts)
{
	if (orva_profiler_events & ORVA_PROFILE_JIT_COMPILATION)
		orva_profiler_method_jit (method);
	/* Shared code the front end cannot build is compiled again for the instantiation. */
	OrvaMethod *shared = (flags & JIT_FLAG_AOT) ? NULL : mini_method_shared_form (method, opt & ~ORVA_COMPILE_OPTS_ABSENT);
	if (shared) {
		OrvaCompile *cfg = compile_one (shared, method, opt, domain, flags, parts);
		if (cfg->exception_type != ORVA_EXCEPTION_GENERIC_SHARING_FAILED)
			return cfg;
		// Only a failure to share is worth a second try; every other failure would come back and
		// is returned as it is.
		orva_destroy_compile (cfg);
	}
	return compile_one (method, NULL, opt, domain, flags, parts);
}

OrvaCompile *
mini_method_compile (OrvaMethod *method, guint32 opt, OrvaDomain *domain, int flags, int parts)
{
	// The register flag is stripped, so the race check in orva_codegen does not run and the
	// sequence points are published during the compile. The caller owns the result and destroys
	// it.
	OrvaCompile *cfg = method_compile (method, opt, domain, flags & ~JIT_FLAG_REGISTER, parts);
	/* Code nobody registers is still found by its address. */
	if (!cfg->exception_type && cfg->jit_info && !cfg->compile_aot) {
		orva_domain_lock (cfg->domain);
		orva_jit_info_table_add (cfg->domain, (OrvaJitInfo *) cfg->jit_info);
		orva_domain_unlock (cfg->domain);
	}
	return cfg;
}

/* ------------------------------------------------------------------------------------------
 * Failures as exceptions.
 * ---------------------------------------------------------------------------------------- */

static OrvaObject *
corlib_exception (const char *name_space, const char *name, const char *msg)
{
	return (OrvaObject *) orva_exception_from_name_msg (orva_defaults.corlib, name_space, name, msg);
}

// Turns a failed compile into a managed exception. What failure_object points to depends on
// exception_type: a class for load failures, the exception itself for
// ORVA_EXCEPTION_OBJECT_SUPPLIED. It must run before orva_destroy_compile, which frees the
// message.
OrvaObject *
mini_compile_failure_exception (OrvaCompile *cfg)
{
	const char *msg = cfg->exception_message;
	switch (cfg->exception_type) {
	case ORVA_EXCEPTION_INVALID_PROGRAM:
		return corlib_exception ("System", "InvalidProgramException", msg);
	case ORVA_EXCEPTION_UNVERIFIABLE_IL:
		return corlib_exception ("System.Security", "VerificationException", msg);
	case ORVA_EXCEPTION_MISSING_METHOD:
	case ORVA_EXCEPTION_MISSING_FIELD:
	case ORVA_EXCEPTION_TYPE_LOAD:
	case ORVA_EXCEPTION_FILE_NOT_FOUND:
	case ORVA_EXCEPTION_BAD_IMAGE: {
		// The most exact source wins: the loader's own error, then the failure recorded in the
		// class, and only then an exception made from the type and the message.
		OrvaLoaderError *error = orva_loader_get_last_error ();
		if (error)
			return (OrvaObject *) orva_loader_error_prepare_exception (error);
		if (cfg->failure_object)
			return (OrvaObject *) orva_class_get_exception_for_failure ((OrvaClass *) cfg->failure_object);
		switch (cfg->exception_type) {
		case ORVA_EXCEPTION_MISSING_METHOD:
			return corlib_exception ("System", "MissingMethodException", msg);
		case ORVA_EXCEPTION_MISSING_FIELD:
			return corlib_exception ("System", "MissingFieldException", msg);
		case ORVA_EXCEPTION_TYPE_LOAD:
			return corlib_exception ("System", "TypeLoadException", msg);
		case ORVA_EXCEPTION_FILE_NOT_FOUND:
			return corlib_exception ("System.IO", "FileNotFoundException", msg);
		default:
			return corlib_exception ("System", "BadImageFormatException", msg);
		}
	}
	case ORVA_EXCEPTION_METHOD_ACCESS:
		return corlib_exception ("System", "MethodAccessException", msg);
	case ORVA_EXCEPTION_FIELD_ACCESS:
		return corlib_exception ("System", "FieldAccessException", msg);
	case ORVA_EXCEPTION_OBJECT_SUPPLIED: {
		// The object is read before the root is withdrawn; from then on the local variable is what
		// holds it. Clearing the fields stops orva_destroy_compile from withdrawing the root a
		// second time.
		OrvaObject *exc = (OrvaObject *) cfg->failure_object;
		orva_gc_deregister_root ((char *) &cfg->failure_object);
		cfg->failure_object_rooted = 0;
		cfg->failure_object = NULL;
		cfg->exception_type = ORVA_EXCEPTION_NONE;
		return exc;
	}
	case ORVA_EXCEPTION_OUT_OF_MEMORY:
		return (OrvaObject *) cfg->domain->out_of_memory_ex;
	case ORVA_EXCEPTION_SECURITY_LINKDEMAND:
		/* a failed link demand is a plain SecurityException here (the managed security
		 * manager's own exception is not asked for), never a success without code */
		return corlib_exception ("System.Security", "SecurityException", msg);
	default:
		orvaeg_assert_not_reached ();
	}
}

/* ------------------------------------------------------------------------------------------
 * The code registry and the compile entry.
 * ---------------------------------------------------------------------------------------- */

OrvaJitInfo *
lookup_method_inner (OrvaDomain *domain, OrvaMethod *method, OrvaMethod *shared)
{
	EnterCriticalSection (&domain->jit_code_hash_lock);
	OrvaJitInfo *ji = (OrvaJitInfo *) orva_internal_hash_table_lookup (domain->jit_code_hash, method);
	// An exact match wins. Code found under the shared form counts only if its record carries
	// generic information, because code compiled for one instantiation does not serve another.
	if (!ji && shared) {
		ji = (OrvaJitInfo *) orva_internal_hash_table_lookup (domain->jit_code_hash, shared);
		if (ji && !ji->has_generic_jit_info)
			ji = NULL;
	}
	LeaveCriticalSection (&domain->jit_code_hash_lock);
	return ji;
}

gpointer
orva_jit_find_compiled_method_with_jit_info (OrvaDomain *domain, OrvaMethod *method, OrvaJitInfo **ji)
{
	OrvaDomain *target = (default_opt & ORVA_OPT_SHARED) ? orva_get_root_domain () : domain;
	OrvaJitInfo *info = lookup_method_inner (target, method, mini_method_shared_form (method, default_opt & ~ORVA_COMPILE_OPTS_ABSENT));
	// A record found in the root domain can be used from another domain only if its code is
	// domain-neutral.
	if (info && target != domain && !info->domain_neutral)
		info = NULL;
	if (ji)
		*ji = info;
	return info ? info->code_start : NULL;
}

gpointer
orva_jit_find_compiled_method (OrvaDomain *domain, OrvaMethod *method)
{
	return orva_jit_find_compiled_method_with_jit_info (domain, method, NULL);
}

/* Patches every method-jump site that waited for the method. */
static void
patch_waiting_jump_sites (OrvaDomain *domain, OrvaMethod *method, gpointer code)
{
	OrvaJitDomainInfo *data = jit_domain (domain);
	OrvaegSList *sites = (OrvaegSList *) orvaeg_g_hash_table_lookup (data->jump_target_hash, method);
	if (!sites)
		return;
	// The list leaves the table before the patching starts, so each site is patched once and later
	// compiles begin a new list. The caller holds the domain lock, which keeps sites from being
	// added in between.
	orvaeg_g_hash_table_remove (data->jump_target_hash, method);
	for (OrvaegSList *l = sites; l; l = l->next) {
		OrvaJumpInfo patch;
		memset (&patch, 0, sizeof (patch));
		patch.type = ORVA_PATCH_INFO_METHOD_JUMP;
		patch.data.method = method;
		// The offset is 0 because the site's address is passed as the start of the code, so
		// address plus offset is the jump itself.
		patch.ip.i = 0;
		/* the site's own address is the code being patched */
		orva_arch_patch_code (NULL, domain, (guint8 *) l->data, &patch, NULL, TRUE);
	}
	(void) code;
	orvaeg_g_slist_free (sites);
}

static gboolean
class_is_open (OrvaClass *klass)
{
	// Open means that type variables are still unbound: the generic definition itself, or an
	// instantiation over type variables. Such a class has no vtable and no static constructor to
	// run.
	return klass->generic_container || (klass->generic_class && klass->generic_class->context.class_inst->is_open);
}

/* A compile that lost the race after taking code memory gives it back: its waiting jump sites
 * are forgotten and the code returns to the domain when nothing was taken after it. */
static void
give_back_code (OrvaCompile *cfg)
{
	guint8 *code = cfg->native_code;
	// Done before the memory is returned. A site left in the table would later be patched,
	// although other code may lie at that address by then.
	mini_jit_domain_drop_jump_sites (cfg->domain, code, code + cfg->code_size);
	if (cfg->dynamic_code_manager) {
		orva_code_manager_destroy ((OrvaCodeManager *) cfg->dynamic_code_manager);
		cfg->dynamic_code_manager = NULL;
	} else {
		orva_domain_code_commit (cfg->domain, code, (int) cfg->code_len, 0);
	}
	if (cfg->seq_point_info)
		mini_free_seq_point_info ((OrvaSeqPointInfo *) cfg->seq_point_info);
	cfg->seq_point_info = NULL;
}

/* Compiles the method and registers the code, once per domain: the compiled-code record, the
 * sequence points, the table entry, the objects the code embeds and the jump sites waiting for
 * it. A compile that loses the race to another thread registers nothing and keeps no code. */
static gpointer
compile_and_register (OrvaMethod *method, guint32 opt, OrvaDomain *target_domain, OrvaObject **ex)
{
	// Held only around the compile itself, so waiting for the locks below does not count as
	// compile time.
	gboolean clock = mini_jit_clock_switch (TRUE);
	OrvaCompile *cfg = method_compile (method, opt, target_domain, JIT_FLAG_RUN_CCTORS | JIT_FLAG_REGISTER, 0);
	mini_jit_clock_restore (clock);

	if (cfg->exception_type) {
		// Fetched before orva_destroy_compile, because the message and the failure object live in
		// cfg.
		OrvaObject *exc = mini_compile_failure_exception (cfg);
		if (exc && (orva_profiler_events & ORVA_PROFILE_JIT_COMPILATION))
			orva_profiler_method_end_jit (method, NULL, ORVA_PROFILE_FAILED);
		orva_destroy_compile (cfg);
		*ex = exc;
		return NULL;
	}

	orva_loader_lock ();
	orva_domain_lock (target_domain);
	gpointer code;
	OrvaMethod *registered = cfg->registered_method;
	// The deciding check: with the domain lock held, no other compile can register between this
	// lookup and the insertion below.
	OrvaJitInfo *info = lookup_method_inner (target_domain, method, registered != method ? registered : NULL);
	OrvaJitInfo *used = info;
	OrvaMethod *compiled = cfg->method;
	if (info) {
		/* another thread registered the method meanwhile: its code wins */
		code = info->code_start;
		if (!cfg->lost_race)
			give_back_code (cfg);
	} else if (cfg->lost_race) {
		/* the code that won is gone again (a freed dynamic method): compile anew */
		orva_destroy_compile (cfg);
		orva_domain_unlock (target_domain);
		orva_loader_unlock ();
		// Both locks are released before starting over, so other threads can go on while the
		// method is compiled again.
		return compile_and_register (method, opt, target_domain, ex);
	} else {
		OrvaJitInfo *jinfo = (OrvaJitInfo *) cfg->jit_info;
		// Goes in before the hash insertion. lookup_method_inner takes only the hash lock, so
		// other threads can run the code as soon as it is in the hash; by then the address table
		// and the sequence points must know it.
		if (!cfg->compile_aot)
			orva_jit_info_table_add (target_domain, jinfo);
		publish_seq_points (cfg);
		EnterCriticalSection (&target_domain->jit_code_hash_lock);
		orva_internal_hash_table_insert (target_domain->jit_code_hash, registered, jinfo);
		LeaveCriticalSection (&target_domain->jit_code_hash_lock);
		// Until this call the objects hang off the compiling root, so they are held throughout,
		// even while other threads may already be running the code.
		keep_alive_register (cfg, target_domain, registered);
		if (cfg->dynamic_code_manager) {
			/* The private code memory goes with the method: freeing it looks it up here. */
			OrvaJitDomainInfo *data = jit_domain (target_domain);
			OrvaJitDynamicMethodInfo *dyn = (OrvaJitDynamicMethodInfo *) orvaeg_malloc0 (sizeof (OrvaJitDynamicMethodInfo));
			dyn->ji = jinfo;
			dyn->code_mp = (OrvaCodeManager *) cfg->dynamic_code_manager;
			// The private code memory now belongs to the method's entry, and the compile gives up
			// its pointer to it.
			cfg->dynamic_code_manager = NULL;
			if (!data->dynamic_code_hash)
				data->dynamic_code_hash = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
			orvaeg_g_hash_table_insert (data->dynamic_code_hash, registered, dyn);
		}
		code = jinfo->code_start;
		used = jinfo;
	}
	// Plain additions are enough, as every registering compile holds the loader lock here. A
	// compile that lost the race adds its figures too.
	orva_jit_stats.allocate_var += cfg->stat_allocate_var;
	orva_jit_stats.cil_code_size += cfg->stat_cil_code_size;
	orva_jit_stats.regvars += cfg->stat_n_regvars;
	orva_jit_stats.code_reallocs += cfg->stat_code_reallocation;
	orva_jit_stats.inlineable_methods += cfg->stat_inlineable_methods;
	orva_jit_stats.inlined_methods += cfg->stat_inlined_methods;
	orva_jit_stats.locals_stack_size += cfg->stat_locals_stack_size;
	orva_jit_stats.basic_blocks += cfg->stat_basic_blocks;
	if (cfg->stat_basic_blocks > orva_jit_stats.max_basic_blocks)
		orva_jit_stats.max_basic_blocks = cfg->stat_basic_blocks;
	orva_destroy_compile (cfg);
	// Runs for winner and loser alike. Sites may have been added for this method since the other
	// thread registered it, and they would otherwise keep waiting.
	patch_waiting_jump_sites (target_domain, method, code);
	orva_domain_unlock (target_domain);
	orva_loader_unlock ();
	// The profiler is called after both locks are released, so its callback may take locks of its
	// own. When shared code was compiled, the end is reported for the requested method and for the
	// shared form.
	if (orva_profiler_events & ORVA_PROFILE_JIT_COMPILATION) {
		orva_profiler_method_end_jit (method, used, ORVA_PROFILE_OK);
		if (compiled != method)
			orva_profiler_method_end_jit (compiled, used, ORVA_PROFILE_OK);
	}
	if (class_is_open (method->klass))
		return code;

	OrvaVTable *vtable = orva_class_vtable (target_domain, method->klass);
	if (!vtable) {
		OrvaObject *exc = (OrvaObject *) orva_class_get_exception_for_failure (method->klass);
		orvaeg_assert (exc);
		*ex = exc;
		return NULL;
	}
	OrvaObject *cctor_ex = (OrvaObject *) orva_runtime_class_init_full (vtable, FALSE);
	// The code stays registered even if the static constructor fails. The next request finds it
	// through the lookup in orva_jit_compile_method_with_opt, which runs the initialisation check
	// again.
	if (cctor_ex) {
		*ex = cctor_ex;
		return NULL;
	}
	return code;
}

/* Internal calls and P/Invoke methods run as their managed-to-native wrapper. */
static gpointer
compile_native_method (OrvaMethod *method, guint32 opt, OrvaObject **ex)
{
	OrvaMethodPInvoke *piinfo = (OrvaMethodPInvoke *) method;
	// The native address is looked up once and kept in the method record; later calls skip this
	// part.
	if (!piinfo->addr) {
		if (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) {
			piinfo->addr = orva_lookup_internal_call (method);
		} else if ((method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) == METHOD_IMPL_ATTRIBUTE_NATIVE) {
			char *name = orva_method_full_name (method, TRUE);
			orvaeg_warning ("Method '%s' in assembly '%s' contains native code that cannot be executed by Orva on this platform. The assembly was probably created using C++/CLI.\n",
			        name, method->klass->image ? method->klass->image->name : "");
			orvaeg_g_free (name);
		} else {
			const char *exc_class = NULL, *exc_arg = NULL;
			piinfo->addr = orva_lookup_pinvoke_call (method, &exc_class, &exc_arg);
		}
	}
	// The wrapper is an ordinary method, compiled and registered under its own name. That is why
	// the profiler is told separately that the native method itself is ready, with the wrapper's
	// record.
	OrvaMethod *nm = orva_marshal_get_native_wrapper (method, TRUE, orva_aot_only);
	if (!nm) {
		char *name = orva_method_full_name (method, TRUE);
		char *msg = orvaeg_g_strdup_printf ("No native wrapper for method '%s'", name);
		*ex = corlib_exception ("System", "InvalidProgramException", msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
		return NULL;
	}
	gpointer code = orva_jit_compile_method_with_opt (nm, opt, ex);
	if (code && (orva_profiler_events & ORVA_PROFILE_JIT_COMPILATION)) {
		OrvaJitInfo *ji = NULL;
		orva_jit_find_compiled_method_with_jit_info (orva_domain_get (), nm, &ji);
		if (ji)
			orva_profiler_method_end_jit (method, ji, ORVA_PROFILE_OK);
	}
	return code;
}

/* Methods the runtime implements: those of delegate classes. */
static gpointer
compile_runtime_method (OrvaMethod *method, guint32 opt, OrvaDomain *domain, OrvaObject **ex)
{
	OrvaClass *parent = method->klass->parent;
	/* The delegate's methods take the delegate as this: a static one from metadata is refused
	 * below, not called without its receiver. */
	OrvaMethodSignature *sig = orva_method_signature (method);
	// Each delegate method gets its code from a different source: the constructor from a runtime
	// helper, Invoke from a trampoline, and the asynchronous pair from generated wrappers. Any
	// other name falls through to the exception.
	if (parent && parent == orva_defaults.multicastdelegate_class && sig && sig->hasthis) {
		if (strcmp (method->name, ".ctor") == 0) {
			OrvaJitICallInfo *mi = orva_find_jit_icall_by_name ("orva_delegate_ctor");
			orvaeg_assert (mi);
			return (gpointer) (gsize) orva_icall_get_wrapper (mi);
		}
		if (strcmp (method->name, "Invoke") == 0)
			return orva_create_delegate_trampoline (domain, method->klass);
		/* Without the asynchronous-call wrappers the method counts as unrecognised below. */
		OrvaMethod *async_wrapper = NULL;
		if (strcmp (method->name, "BeginInvoke") == 0)
			async_wrapper = orva_marshal_get_delegate_begin_invoke (method);
		else if (strcmp (method->name, "EndInvoke") == 0)
			async_wrapper = orva_marshal_get_delegate_end_invoke (method);
		if (async_wrapper)
			return orva_jit_compile_method_with_opt (async_wrapper, opt, ex);
	}
	char *name = orva_method_full_name (method, TRUE);
	char *msg = orvaeg_g_strdup_printf ("Unrecognizable runtime implemented method '%s'", name);
	*ex = corlib_exception ("System", "InvalidProgramException", msg);
	orvaeg_g_free (msg);
	orvaeg_g_free (name);
	return NULL;
}

// The common entry for compiling: code already registered is returned at once, otherwise the kind
// of method decides how code is made. The result is an address, or NULL with the exception in *ex.
// A caller that passes no ex gets the exception raised instead.
gpointer
orva_jit_compile_method_with_opt (OrvaMethod *method, guint32 opt, OrvaObject **ex)
{
	OrvaObject *exc = NULL;

	/* The inner call of a synchronized wrapper runs the wrapped method's own body. */
	if (method->wrapper_type == ORVA_WRAPPER_UNKNOWN) {
		OrvaWrapperInfo *winfo = orva_marshal_get_wrapper_info (method);
		// For a generic instantiation the wrapped method is inflated with the wrapper's own
		// context, so that the body compiled belongs to the same type arguments.
		if (winfo && winfo->subtype == WRAPPER_SUBTYPE_SYNCHRONIZED_INNER)
			method = method->is_inflated ? orva_class_inflate_generic_method (winfo->d1.method, orva_method_get_context (method)) : winfo->d1.method;
	}
	// Domain-neutral code is limited to plain corlib methods. Every other method is compiled into
	// the current domain, whatever mask was passed in.
	if (method->dynamic || !orva_is_corlib_image (method->klass->image) || method->is_inflated)
		opt &= ~ORVA_OPT_SHARED;
	OrvaDomain *target_domain = (opt & ORVA_OPT_SHARED) ? orva_get_root_domain () : orva_domain_get ();

	OrvaJitInfo *info = lookup_method_inner (target_domain, method, mini_method_shared_form (method, opt & ~ORVA_COMPILE_OPTS_ABSENT));
	if (info && (target_domain == orva_domain_get () || info->domain_neutral)) {
		/* An open class has no vtable: its shared code initialises the running class itself. */
		if (class_is_open (method->klass))
			return info->code_start;
		// The class is initialised in the running domain, not the target: domain-neutral code is
		// shared, but each domain has its own statics.
		OrvaVTable *vtable = orva_class_vtable (orva_domain_get (), method->klass);
		orvaeg_assert (vtable);
		OrvaObject *cctor_ex = (OrvaObject *) orva_runtime_class_init_full (vtable, ex == NULL);
		if (cctor_ex) {
			*ex = cctor_ex;
			return NULL;
		}
		return info->code_start;
	}

	if ((method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) || (method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL)) {
		// A NULL result leaves the reason in exc and control passes to the common failure handling
		// below; the other branches do the same.
		gpointer code = compile_native_method (method, opt, &exc);
		if (code)
			return code;
	} else if ((method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) != 0) {
		gpointer code = compile_runtime_method (method, opt, target_domain, &exc);
		if (code)
			return code;
	} else if (orva_aot_only) {
		char *name = orva_method_full_name (method, TRUE);
		char *msg = orvaeg_g_strdup_printf ("Attempting to JIT compile method '%s' while running with --aot-only. See "
		                                    "the runtime's documentation of full ahead-of-time compilation for more information.\n",
		        name);
		exc = corlib_exception ("System", "ExecutionEngineException", msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
	} else {
		gpointer code = compile_and_register (method, opt, target_domain, &exc);
		if (code)
			return code;
	}

	if (!ex) {
		orvaeg_assert (exc);
		orva_raise_exception ((OrvaException *) exc);
	}
	*ex = exc;
	return NULL;
}

gpointer
orva_jit_compile_method (OrvaMethod *method)
{
	// Passing its own slot keeps the raise in this function. Callers therefore never see NULL:
	// they get code, or the exception passes through them.
	OrvaObject *ex = NULL;
	gpointer code = orva_jit_compile_method_with_opt (method, orva_get_optimizations_for_method (method, default_opt),
	        &ex);
	if (!code) {
		orvaeg_assert (ex);
		orva_raise_exception ((OrvaException *) ex);
	}
	return code;
}

/* Both weak: the translator tests give their own verdicts. */
extern "C" __attribute__ ((weak)) gboolean
mini_assembly_can_skip_verification (OrvaDomain *, OrvaMethod *)
{
	return FALSE;
}

extern "C" __attribute__ ((weak)) gboolean
orva_compile_is_broken (OrvaCompile *, OrvaMethod *, gboolean)
{
	return FALSE;
}
