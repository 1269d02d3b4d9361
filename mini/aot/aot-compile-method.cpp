/*
 * aot-compile-method.cpp: one collected method through the JIT in ahead-of-time mode, the compile
 * threads, and the code bytes written into the assembler text with every patched instruction
 * turned into a GOT access, a PLT call or a direct call.
 *
 * The JIT runs outside the compile lock; everything that reads or changes the context's maps
 * and lists runs inside it. A kept compile record is detached from the JIT: what emission reads
 * is copied into the context's pool and the JIT's own memory is released, so a large assembly
 * does not hold every method's IR until the image is written.
 */
#include "mini/aot/aot-compile-method.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/loader/attributes.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/icall.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/member-internal.h"
#include "metadata/types/method-records.h"
#include "mini/aot/aot-codec.h"
#include "mini/aot/aot-collect.h"
#include "mini/aot/aot-patch.h"
#include "mini/aot/aot-services.h"
#include "mini/aot/dwarf-writer.h"
#include "mini/aot/image-writer.h"
#include "mini/driver/compile-driver.h"
#include "mini/exec/trampolines.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/jump-info.h"
#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-codegen.h"

/* C symbols of an ELF image carry no prefix. */
#define AOT_USER_SYMBOL_PREFIX ""

namespace {

/* Set for the life of a compile thread. */
__thread gboolean in_compile_thread;

// A method missing from the map reads as NULL and so as depth 0, the same as when no map was made;
// callers need no check of their own. Called with the compile lock held, since the map belongs to
// the shared context.
int
method_depth_of (OrvaAotCompile *acfg, OrvaMethod *method)
{
	return acfg->method_depth ? GPOINTER_TO_INT (orvaeg_g_hash_table_lookup (acfg->method_depth, method)) : 0;
}

// Plain ASCII ranges rather than isalpha, so the answer does not change with the locale. A
// terminating zero is no start character, which is how orva_aot_is_symbol_name turns down an empty
// name.
gboolean
is_symbol_start (char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// fmt is passed to printf with the full method name as its one argument, so it must hold exactly
// one %s. The name is built only when the option is on.
void
print_skip (OrvaAotCompile *acfg, const char *fmt, OrvaMethod *method)
{
	if (!acfg->aot_opts.print_skipped_methods)
		return;
	char *name = orva_method_full_name (method, TRUE);
	printf (fmt, name);
	orvaeg_g_free (name);
}

/* A wrapper around a generic internal call cannot be compiled for any instance. */
gboolean
wraps_generic_icall (OrvaMethod *method)
{
	if (method->wrapper_type != ORVA_WRAPPER_MANAGED_TO_NATIVE)
		return FALSE;
	OrvaMethod *wrapped = orva_marshal_method_from_wrapper (method);
	// The wrapped method counts whether it is the generic definition or an instance of it; either
	// way compile_method leaves the wrapper without a compile record.
	return wrapped && (wrapped->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) &&
	        (wrapped->is_generic || wrapped->is_inflated);
}

/* The record emission reads, in the context's memory; the JIT's record is destroyed. */
OrvaCompile *
detach_compile (OrvaAotCompile *acfg, OrvaCompile *cfg)
{
	OrvaMemPool *mp = acfg->mempool;
	// The record itself comes from the heap, not from the pool as the lists below do, and starts
	// zeroed: a field not copied here reads as 0 or NULL during emission. A new field that
	// emission needs must therefore be added to this list.
	OrvaCompile *kept = (OrvaCompile *) orvaeg_malloc0 (sizeof (OrvaCompile));
	kept->method = cfg->method;
	kept->requested_method = cfg->requested_method;
	kept->registered_method = cfg->registered_method;
	kept->domain = cfg->domain;
	kept->native_code = cfg->native_code;
	kept->code_len = cfg->code_len;
	kept->code_size = cfg->code_size;
	kept->epilog_begin = cfg->epilog_begin;
	kept->prolog_length = cfg->prolog_length;
	kept->opt = cfg->opt;
	kept->verbose_level = cfg->verbose_level;
	kept->compile_aot = 1;
	kept->full_aot = cfg->full_aot;
	kept->gen_seq_points = cfg->gen_seq_points;
	kept->epilog_unwind_info = cfg->epilog_unwind_info;
	kept->jit_info = cfg->jit_info;
	kept->seq_point_info = cfg->seq_point_info;
	kept->gc_map = cfg->gc_map;
	kept->gc_map_size = cfg->gc_map_size;
	// Reduced to a yes or no: the context belongs to the JIT's record, so the kept one only tells
	// that sharing was used. It must be tested against NULL and not dereferenced.
	kept->generic_sharing_context = cfg->generic_sharing_context ? (gpointer) 1 : NULL;
	kept->method_index = cfg->method_index;
	kept->has_got_slots = cfg->has_got_slots;
	kept->encoded_unwind_ops = cfg->encoded_unwind_ops;
	kept->encoded_unwind_ops_len = cfg->encoded_unwind_ops_len;
	// Ownership of the encoded operations moves to the kept record. Clearing the pointer keeps
	// orva_destroy_compile from reaching a buffer that kept still uses.
	cfg->encoded_unwind_ops = NULL;

	/* Patches, in their order. */
	OrvaJumpInfo *head = NULL, **tail = &head;
	// tail points at the link to fill next, so copies are appended without reversing the list.
	// Each copy's next is cleared first, because the duplicate may otherwise still link into the
	// list of the record about to be destroyed.
	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next) {
		OrvaJumpInfo *copy = orva_patch_info_dup_mp (mp, ji);
		copy->next = NULL;
		*tail = copy;
		tail = &copy->next;
	}
	kept->patch_info = head;

	/* Unwind operations, in their order. */
	OrvaegSList *ops = NULL;
	for (OrvaegSList *l = cfg->unwind_ops; l; l = l->next) {
		OrvaUnwindOp *op = (OrvaUnwindOp *) orva_mempool_alloc (mp, sizeof (OrvaUnwindOp));
		memcpy (op, l->data, sizeof (OrvaUnwindOp));
		// Prepending and reversing once at the end keeps the order while each step costs the same;
		// unwind operations describe successive prolog states, so their order carries meaning.
		ops = orvaeg_g_slist_prepend (ops, op);
	}
	kept->unwind_ops = orvaeg_g_slist_reverse (ops);

	/* Argument and local descriptors. */
	OrvaMethodSignature *sig = orva_method_signature (cfg->method);
	// The receiver takes a slot of its own: an instance method with two parameters has three
	// entries in args, a static one has two.
	int nargs = sig ? sig->param_count + (sig->hasthis ? 1 : 0) : 0;
	if (cfg->args && nargs) {
		// Zeroed, so an argument the JIT left without a descriptor stays NULL in the copy; readers
		// have to check each entry. The descriptors are flat copies: pointers inside them still
		// lead to the JIT's own data, so emission should rely only on fields held by value.
		kept->args = (OrvaInst **) orva_mempool_alloc0 (mp, sizeof (OrvaInst *) * nargs);
		for (int i = 0; i < nargs; ++i)
			if (cfg->args [i])
				kept->args [i] = (OrvaInst *) memcpy (orva_mempool_alloc (mp, sizeof (OrvaInst)), cfg->args [i], sizeof (OrvaInst));
	}
	int nlocals = cfg->header ? cfg->header->num_locals : 0;
	if (cfg->locals && nlocals) {
		kept->locals = (OrvaInst **) orva_mempool_alloc0 (mp, sizeof (OrvaInst *) * nlocals);
		for (int i = 0; i < nlocals; ++i)
			if (cfg->locals [i])
				kept->locals [i] = (OrvaInst *) memcpy (orva_mempool_alloc (mp, sizeof (OrvaInst)), cfg->locals [i], sizeof (OrvaInst));
	}
	/* The code, the jit information and the GC map live in the domain; the sequence points move to
	 * the record, which acfg_free releases. */
	cfg->seq_point_info = NULL;
	cfg->gc_map = NULL;
	orva_destroy_compile (cfg);
	return kept;
}

// Files the record under its index and under its method, which is how is_direct_callable finds a
// callee later. When the registered method differs from the compiled one, both keys lead to the
// same record. Caller holds the lock.
void
store_compile (OrvaAotCompile *acfg, guint32 index, OrvaCompile *cfg)
{
	if ((int) index >= acfg->cfgs_size) {
		int size = acfg->cfgs_size ? acfg->cfgs_size : 32;
		// Doubles until index fits: with 32 entries, index 100 goes through 64 to 128. The test is
		// "<=" because index 32 already needs a 33rd entry.
		while (size <= (int) index)
			size *= 2;
		acfg->cfgs = (gpointer *) orvaeg_realloc (acfg->cfgs, sizeof (gpointer) * size);
		// Only the new tail is cleared; realloc leaves it undefined, and a NULL entry is what
		// marks a method that has no compiled code.
		memset (acfg->cfgs + acfg->cfgs_size, 0, sizeof (gpointer) * (size - acfg->cfgs_size));
		acfg->cfgs_size = size;
	}
	acfg->cfgs [index] = cfg;
	orvaeg_g_hash_table_insert (acfg->method_to_cfg, cfg->registered_method ? cfg->registered_method : cfg->method, cfg);
	if (cfg->method != cfg->registered_method)
		orvaeg_g_hash_table_insert (acfg->method_to_cfg, cfg->method, cfg);
}

// Copies the image and token of every entry into the context's pool, so the merged map does not
// depend on the JIT's record, which compile_method destroys soon after. A key already present gets
// the newer entry. Caller holds the lock.
void
merge_token_info (OrvaAotCompile *acfg, OrvaCompile *cfg)
{
	if (!cfg->token_info_hash)
		return;
	if (!acfg->token_info_hash)
		acfg->token_info_hash = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	struct Ctx {
		OrvaAotCompile *acfg;
	} ctx = {acfg};
	// The lambda captures nothing, which lets it convert to the plain function pointer the hash
	// table expects; the context travels through the data argument instead.
	orvaeg_g_hash_table_foreach (cfg->token_info_hash, [] (gpointer key, gpointer value, gpointer data) {
		OrvaAotCompile *acfg = ((Ctx *) data)->acfg;
		OrvaJumpInfoToken *tok = (OrvaJumpInfoToken *) value;
		OrvaAotTokenInfo *info = (OrvaAotTokenInfo *) orva_mempool_alloc0 (acfg->mempool, sizeof (OrvaAotTokenInfo));
		info->image = tok->image;
		info->token = tok->token;
		orvaeg_g_hash_table_insert (acfg->token_info_hash, key, info);
	}, &ctx);
}

/* The import symbol of a P/Invoke method, or NULL: only a name that is a symbol name becomes a
 * direct call, since it is written verbatim into the assembler text. Caller holds the lock. */
const char *
direct_pinvoke_symbol (OrvaAotCompile *acfg, OrvaMethod *method)
{
	if (!acfg->direct_pinvoke_syms)
		acfg->direct_pinvoke_syms = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	char *sym = (char *) orvaeg_g_hash_table_lookup (acfg->direct_pinvoke_syms, method);
	// A non-null string is stored even when the method has no usable name, so a failed lookup is
	// remembered too and the metadata tables are read once per method.
	if (!sym) {
		OrvaImage *image = method->klass->image;
		guint32 idx = ((OrvaMethodPInvoke *) method)->implmap_idx;
		const char *name = NULL;
		// Metadata rows are counted from 1, and 0 means no row: a table of five rows accepts 1 to
		// 5. The index and the module scope are both checked before the name column is read, and a
		// miss on either leaves the method to the PLT.
		if (idx && idx <= (guint32) orva_image_get_table_rows (image, ORVA_TABLE_IMPLMAP)) {
			guint32 scope = orva_member_decode_col (image, ORVA_TABLE_IMPLMAP, idx, ORVA_IMPLMAP_SCOPE);
			if (scope >= 1 && scope <= (guint32) orva_image_get_table_rows (image, ORVA_TABLE_MODULEREF))
				name = orva_metadata_string_heap (image,
				        orva_member_decode_col (image, ORVA_TABLE_IMPLMAP, idx, ORVA_IMPLMAP_NAME));
		}
		sym = orvaeg_strdup (name && orva_aot_is_symbol_name (name) ? name : "");
		orvaeg_g_hash_table_insert (acfg->direct_pinvoke_syms, method, sym);
	}
	return sym [0] ? sym : NULL;
}

void
emit_direct_call (OrvaAotCompile *acfg, guint8 opcode, const char *target, gboolean external)
{
	if (external) {
		/* The assembler and the linker resolve it; only static images take these. */
		orvaeg_assert (strlen (target) < 1000);
		// The instruction is printed straight to the writer's file, past its own functions, so the
		// writer's current output mode has to be ended first or the text could land inside a data
		// directive.
		img_writer_emit_unset_mode (acfg->w);
		fprintf (img_writer_get_fp (acfg->w), "%s %s%s\n", opcode == 0xE8 ? "call" : "jmp", AOT_USER_SYMBOL_PREFIX,
		        target);
		return;
	}
	img_writer_emit_byte (acfg->w, opcode);
	// The processor adds a rel32 to the address after the four-byte field, while "." is the start
	// of that field, hence the -4. With the opcode at 0x100, the field at 0x101 and the target at
	// 0x205, the value is 0x205 - 0x101 - 4 = 0x100, and 0x105 + 0x100 gives 0x205.
	img_writer_emit_symbol_diff (acfg->w, target, ".", -4);
}

} // namespace

// Decides only from the patch type and, for an image, its identity; it allocates no slot.
// compile_method folds the answers into has_got_slots, and that flag in turn decides whether other
// methods may call this one directly, so a type wrongly reported as FALSE would also change how
// calls are emitted.
gboolean
patch_needs_got_slot (OrvaAotCompile *acfg, OrvaJumpInfo *ji)
{
	if (is_plt_patch (ji->type))
		return FALSE;
	switch (ji->type) {
	case ORVA_PATCH_INFO_GOT_OFFSET:
	case ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR:
	case ORVA_PATCH_INFO_NONE:
		return FALSE;
	case ORVA_PATCH_INFO_IMAGE:
		/* The compiled image lives in GOT slot 0. */
		return ji->data.image != acfg->image;
	default:
		return TRUE;
	}
}

// Accepts "puts" or "a.b2" and rejects NULL, "2a", ".text" and "a-b". Spaces, newlines and quotes
// fail as well, so a name that passes cannot end the line or start another directive when it is
// printed into the assembler text.
gboolean
orva_aot_is_symbol_name (const char *name)
{
	if (!name || !is_symbol_start (name [0]))
		return FALSE;
	for (const char *p = name + 1; *p; ++p)
		if (!is_symbol_start (*p) && !(*p >= '0' && *p <= '9') && *p != '.')
			return FALSE;
	return TRUE;
}

// Compares instead of subtracting, which could overflow for distant values. Patches with equal
// offsets compare as equal, and qsort does not promise their relative order.
int
compare_patches (const void *a, const void *b)
{
	const OrvaJumpInfo *pa = *(OrvaJumpInfo *const *) a;
	const OrvaJumpInfo *pb = *(OrvaJumpInfo *const *) b;
	if (pa->ip.i < pb->ip.i)
		return -1;
	if (pa->ip.i > pb->ip.i)
		return 1;
	return 0;
}

/* ------------------------------------------------------------------------------------------
 * Compiling one method.
 * ---------------------------------------------------------------------------------------- */

void
compile_method (OrvaAotCompile *acfg, OrvaMethod *method)
{
	// With metadata only, no method gets a compile record and the counters stay untouched.
	if (acfg->aot_opts.metadata_only)
		return;

	acfg_lock (acfg);
	guint32 index = get_method_index (acfg, method);
	acfg_unlock (acfg);
	// The method must have been collected before. The map holds the index plus one, so 0 can mean
	// "none": a stored 1 becomes index 0 after the decrement, and that zero-based value is what
	// method_index and cfgs use.
	orvaeg_assert (index);
	index--;

	// These methods have no IL body to compile. They get no record, so method_to_cfg finds nothing
	// for them and is_direct_callable refuses a direct call to them.
	if ((method->flags & (METHOD_ATTRIBUTE_PINVOKE_IMPL | METHOD_ATTRIBUTE_ABSTRACT)) ||
	        (method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) != METHOD_IMPL_ATTRIBUTE_IL ||
	        (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL))
		return;
	if (wraps_generic_icall (method) || method->wrapper_type == ORVA_WRAPPER_COMINTEROP)
		return;

	__atomic_add_fetch (&acfg->stats.mcount, 1, __ATOMIC_RELAXED);
	int flags = JIT_FLAG_AOT | (acfg->aot_opts.full_aot ? JIT_FLAG_FULL_AOT : 0);
	// Runs without the compile lock, which is what lets several compile threads make progress at
	// once. From here on each early return has to destroy cfg.
	OrvaCompile *cfg = mini_method_compile (method, acfg->opts, orva_get_root_domain (), flags, 0);
	// Drops a loader error this compile may have left behind, so that it is not taken for a
	// failure of the next method on the thread. The outcome is read from cfg instead.
	orva_loader_clear_error ();

	if (cfg->exception_type == ORVA_EXCEPTION_GENERIC_SHARING_FAILED) {
		if (acfg->aot_opts.print_skipped_methods) {
			char *name = orva_method_full_name (method, TRUE);
			printf ("Skip (gshared failure): %s (%s)\n", name, cfg->exception_message ? cfg->exception_message : "");
			orvaeg_g_free (name);
		}
		__atomic_add_fetch (&acfg->stats.genericcount, 1, __ATOMIC_RELAXED);
		orva_destroy_compile (cfg);
		return;
	}
	if (cfg->exception_type) {
		print_skip (acfg, "Skip (JIT failure): %s\n", method);
		orva_destroy_compile (cfg);
		return;
	}
	if (cfg->disable_aot) {
		print_skip (acfg, "Skip (disabled): %s\n", method);
		__atomic_add_fetch (&acfg->stats.ocount, 1, __ATOMIC_RELAXED);
		orva_destroy_compile (cfg);
		return;
	}
	cfg->method_index = index;

	// Branch targets and labels lie within the method's own code and need no relocation in the
	// image. Turning them into NONE lets the later checks and the emission pass over them.
	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next)
		if (ji->type == ORVA_PATCH_INFO_BB || ji->type == ORVA_PATCH_INFO_LABEL)
			ji->type = ORVA_PATCH_INFO_NONE;

	acfg_lock (acfg);
	merge_token_info (acfg, cfg);
	acfg_unlock (acfg);

	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next) {
		// An absolute address holds only in the process that ran the JIT, and an image is loaded
		// into another one, so the whole method is given up.
		if (ji->type == ORVA_PATCH_INFO_ABS) {
			print_skip (acfg, "Skip (abs call): %s\n", method);
			__atomic_add_fetch (&acfg->stats.abscount, 1, __ATOMIC_RELAXED);
			orva_destroy_compile (cfg);
			return;
		}
	}

	// The lock stays held from here until the record is stored: encoding checks, added instances
	// and the new record all touch the context's shared maps.
	acfg_lock (acfg);
	gboolean skip = FALSE;
	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next)
		if (!can_encode_patch (acfg, ji))
			skip = TRUE;
	// One patch that cannot be encoded discards the method. The name is printed before the record
	// is destroyed, and this path has to release the lock itself.
	if (skip) {
		print_skip (acfg, "Skip (patches): %s\n", method);
		acfg->stats.ocount++;
		orva_destroy_compile (cfg);
		acfg_unlock (acfg);
		return;
	}

	if (acfg->aot_opts.log_instances && method->is_inflated) {
		char *name = orva_method_full_name (method, TRUE);
		FILE *out = acfg->instances_logfile ? acfg->instances_logfile : stdout;
		fprintf (out, "%s ### %d\n", name, (int) cfg->code_size);
		orvaeg_g_free (name);
	}

	/* On a compile thread the instances wait for compile_threads_done: added as methods finish,
	 * their indexes would follow the threads' timing and the image would differ from run to run. */
	if (!in_compile_thread)
		add_referenced_patches (acfg, cfg, method_depth_of (acfg, method));

	// Computed before detach_compile, which copies the flag into the kept record. A single patch
	// that needs a slot is enough to set it.
	cfg->has_got_slots = 0;
	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next)
		if (patch_needs_got_slot (acfg, ji))
			cfg->has_got_slots = 1;
	if (!cfg->has_got_slots)
		__atomic_add_fetch (&acfg->stats.methods_without_got_slots, 1, __ATOMIC_RELAXED);

	OrvaCompile *kept = detach_compile (acfg, cfg);
	store_compile (acfg, index, kept);
	if (in_compile_thread) {
		if (!acfg->deferred_instances)
			acfg->deferred_instances = orvaeg_g_ptr_array_new ();
		// The kept record is queued, not cfg, which detach_compile has already destroyed. Its
		// copied patch list is what add_referenced_patches reads later.
		orvaeg_g_ptr_array_add (acfg->deferred_instances, kept);
	}
	acfg_unlock (acfg);
	__atomic_add_fetch (&acfg->stats.ccount, 1, __ATOMIC_RELAXED);
}

void *
compile_thread_main (void *user_data)
{
	OrvaAotCompileThreadData *data = (OrvaAotCompileThreadData *) user_data;
	// Must be set before the first compile_method call, which tests it to choose between adding
	// instances at once and deferring them.
	in_compile_thread = TRUE;
	orva_thread_attach (data->domain);
	for (guint32 i = 0; i < data->methods->len; ++i)
		compile_method (data->acfg, (OrvaMethod *) orvaeg_g_ptr_array_index (data->methods, i));
	// TRUE releases the array's storage; the methods it pointed to are not freed.
	orvaeg_g_ptr_array_free (data->methods, TRUE);
	orvaeg_g_free (data);
	return NULL;
}

void
compile_threads_done (OrvaAotCompile *acfg)
{
	acfg_lock (acfg);
	OrvaegPtrArray *pending = acfg->deferred_instances;
	// The list is taken off the context before it is processed, so each batch is handled once and
	// a later round of threads starts a fresh one. With nothing deferred the call does nothing.
	acfg->deferred_instances = NULL;
	if (pending) {
		/* Method index order: what a run without threads adds, in the same order. */
		qsort (pending->pdata, pending->len, sizeof (gpointer), [] (const void *a, const void *b) {
			guint32 ia = (*(OrvaCompile *const *) a)->method_index, ib = (*(OrvaCompile *const *) b)->method_index;
			return ia < ib ? -1 : ia > ib ? 1 : 0;
		});
		for (guint32 i = 0; i < pending->len; ++i) {
			OrvaCompile *cfg = (OrvaCompile *) orvaeg_g_ptr_array_index (pending, i);
			add_referenced_patches (acfg, cfg, method_depth_of (acfg, cfg->method));
		}
		orvaeg_g_ptr_array_free (pending, TRUE);
	}
	acfg_unlock (acfg);
}

/* ------------------------------------------------------------------------------------------
 * Code with relocations.
 * ---------------------------------------------------------------------------------------- */

gboolean
is_direct_callable (OrvaAotCompile *acfg, OrvaMethod *method, OrvaJumpInfo *patch_info)
{
	switch (patch_info->type) {
	case ORVA_PATCH_INFO_ICALL_ADDR: {
		OrvaMethod *target = patch_info->data.method;
		// For a P/Invoke target the option alone decides here; whether its name can serve as a
		// symbol is settled afterwards by direct_pinvoke_symbol.
		if (target->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL)
			return acfg->aot_opts.direct_pinvoke;
		/* No map from internal calls to C symbols exists: never direct. */
		return FALSE;
	}
	case ORVA_PATCH_INFO_METHOD: {
		OrvaMethod *callee = patch_info->data.method;
		// A method of another image has no symbol in the text being written, so it cannot be
		// reached by a direct call.
		if (callee->klass->image != acfg->image)
			return FALSE;
		OrvaCompile *callee_cfg = (OrvaCompile *) orvaeg_g_hash_table_lookup (acfg->method_to_cfg, callee);
		if (!callee_cfg)
			return FALSE;
		// A direct call bypasses the PLT, so nothing gets the chance to prepare the callee on its
		// first call. It must therefore use no GOT slots, and its class must be marked
		// beforefieldinit, which means that calling a static method need not trigger the class
		// constructor.
		gboolean direct = !callee_cfg->has_got_slots && (callee->klass->flags & TYPE_ATTRIBUTE_BEFORE_FIELD_INIT);
		// A synchronized method has to be entered through the wrapper that takes its lock. Only
		// that wrapper may call the body directly; another caller doing so would run it unlocked.
		if ((callee->iflags & METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED) &&
		        !(method && method->wrapper_type == ORVA_WRAPPER_SYNCHRONIZED))
			direct = FALSE;
		if (acfg->aot_opts.soft_debug || acfg->aot_opts.no_direct_calls)
			direct = FALSE;
		if (callee->wrapper_type == ORVA_WRAPPER_ALLOC)
			direct = FALSE;
		return direct;
	}
	default:
		return FALSE;
	}
}

void
emit_and_reloc_code (OrvaAotCompile *acfg, OrvaMethod *method, guint8 *code, guint32 code_len,
        OrvaJumpInfo *relocs, gboolean got_only, OrvaDebugMethodJitInfo *debug_info)
{
	(void) debug_info;
	// Only checks that the method was collected; the index is not used further. Trampolines pass
	// NULL and skip the check.
	if (method) {
		acfg_lock (acfg);
		guint32 index = get_method_index (acfg, method);
		acfg_unlock (acfg);
		orvaeg_assert (index);
	}

	guint32 npatches = 0;
	for (OrvaJumpInfo *ji = relocs; ji; ji = ji->next)
		npatches++;
	OrvaJumpInfo **patches = (OrvaJumpInfo **) orvaeg_malloc0 (sizeof (OrvaJumpInfo *) * (npatches ? npatches : 1));
	npatches = 0;
	for (OrvaJumpInfo *ji = relocs; ji; ji = ji->next)
		patches [npatches++] = ji;
	// The loop below walks code and patches side by side and never steps back, so it needs the
	// patches in ascending offset order, which the list does not guarantee.
	qsort (patches, npatches, sizeof (OrvaJumpInfo *), compare_patches);

	OrvaImageWriter *w = acfg->w;
	guint32 pindex = 0;
	guint32 i = 0;
	// Each round writes either a run of plain bytes up to the next patch or one patched
	// instruction. For 20 bytes with a PLT call at offset 5, it copies bytes 0 to 4, writes the
	// five-byte call, then copies bytes 10 to 19.
	while (i < code_len) {
		/* Patches that start before this byte were covered by an earlier one. */
		while (pindex < npatches && (guint32) patches [pindex]->ip.i < i)
			pindex++;
		OrvaJumpInfo *ji = pindex < npatches && (guint32) patches [pindex]->ip.i == i ? patches [pindex] : NULL;
		if (!ji || ji->type == ORVA_PATCH_INFO_NONE) {
			guint32 next = pindex < npatches ? (guint32) patches [pindex]->ip.i : code_len;
			if (ji) {
				pindex++;
				next = pindex < npatches ? (guint32) patches [pindex]->ip.i : code_len;
			}
			if (next <= i)
				next = i + 1;
			if (next > code_len)
				next = code_len;
			img_writer_emit_bytes (w, code + i, (int) (next - i));
			i = next;
			continue;
		}
		pindex++;

		if (ji->type == ORVA_PATCH_INFO_GOT_OFFSET) {
			int po = orva_arch_get_patch_offset (code + i);
			img_writer_emit_bytes (w, code + i, po);
			// The displacement begins po bytes into the instruction, so adding po makes the value
			// the distance from the instruction's start to the GOT. With po 2, the instruction at
			// 0x100 and the GOT at 0x1100, it is 0x1100 - 0x102 + 2 = 0x1000.
			img_writer_emit_symbol_diff (w, acfg->got_symbol, ".", po);
			i += 4 + (guint32) po;
			// Marked as done, because the patch takes no slot: emit_trampoline_full goes through
			// the same list afterwards and would otherwise ask for one.
			ji->type = ORVA_PATCH_INFO_NONE;
			continue;
		}
		if (ji->type == ORVA_PATCH_INFO_OBJC_SELECTOR_REF) {
			if (!acfg->objc_selector_to_index)
				acfg->objc_selector_to_index = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
			if (!acfg->objc_selectors)
				acfg->objc_selectors = orvaeg_g_ptr_array_new ();
			if (!orvaeg_g_hash_table_lookup (acfg->objc_selector_to_index, ji->data.target)) {
				orvaeg_g_ptr_array_add (acfg->objc_selectors, (gpointer) ji->data.target);
				orvaeg_g_hash_table_insert (acfg->objc_selector_to_index, (gpointer) ji->data.target,
				        GUINT_TO_POINTER (acfg->objc_selectors->len));
			}
			orvaeg_assert_not_reached ();
		}

		/* A call or a jump through rel32: direct, through the PLT, or failing both a GOT access. */
		gboolean is_branch = code [i] == 0xE8 || code [i] == 0xE9;
		const char *direct_target = NULL;
		gboolean external = FALSE;
		if (!got_only && is_branch) {
			switch (ji->type) {
			case ORVA_PATCH_INFO_METHOD: {
				OrvaMethod *callee = ji->data.method;
				if (callee->klass->image == acfg->image && is_direct_callable (acfg, method, ji)) {
					OrvaCompile *callee_cfg = (OrvaCompile *) orvaeg_g_hash_table_lookup (acfg->method_to_cfg, callee);
					// A callee that has no assembler symbol cannot be named in a direct call, so
					// direct_target stays NULL and the call goes on to the PLT.
					if (callee_cfg && callee_cfg->asm_symbol) {
						direct_target = callee_cfg->asm_symbol;
						acfg->stats.direct_calls++;
					}
				}
				acfg->stats.all_calls++;
				break;
			}
			case ORVA_PATCH_INFO_ICALL_ADDR:
				if (is_direct_callable (acfg, method, ji) && (ji->data.method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL)) {
					acfg_lock (acfg);
					direct_target = direct_pinvoke_symbol (acfg, ji->data.method);
					acfg_unlock (acfg);
					external = direct_target != NULL;
				}
				break;
			case ORVA_PATCH_INFO_INTERNAL_METHOD:
			case ORVA_PATCH_INFO_JIT_ICALL_ADDR:
				if (acfg->aot_opts.direct_icalls) {
					OrvaJitICallInfo *info = orva_find_jit_icall_by_name (ji->data.name);
					if (info && info->c_symbol &&
					        (ji->type == ORVA_PATCH_INFO_JIT_ICALL_ADDR || info->func == info->wrapper) &&
					        orva_aot_is_symbol_name (info->c_symbol)) {
						direct_target = info->c_symbol;
						external = TRUE;
					}
				}
				break;
			default:
				break;
			}
			if (!direct_target) {
				// May give NULL for a patch the PLT does not handle; the instruction then falls
				// through to the GOT access below.
				OrvaPltEntry *plt_entry = get_plt_entry (acfg, ji);
				if (plt_entry) {
					direct_target = plt_entry->symbol;
					plt_entry->jit_used = TRUE;
				}
			}
		}
		if (direct_target) {
			emit_direct_call (acfg, code [i], direct_target, external);
			ji->type = ORVA_PATCH_INFO_NONE;
			// Skips the opcode and its four-byte displacement in the source code, whichever form
			// was written out.
			i += 5;
			continue;
		}

		guint32 slot = get_got_offset (acfg, ji);
		int po = orva_arch_get_patch_offset (code + i);
		img_writer_emit_bytes (w, code + i, po);
		// The field holds a byte offset into the GOT: slot 3 with four-byte pointers gives 12. The
		// old displacement in the code is dropped, and bytes after it, such as an immediate
		// operand, are copied by the next round.
		img_writer_emit_int32 (w, (int) (slot * sizeof (gpointer)));
		i += 4 + (guint32) po;
	}
	orvaeg_g_free (patches);
}

/* ------------------------------------------------------------------------------------------
 * Named trampolines.
 * ---------------------------------------------------------------------------------------- */

void
emit_trampoline_full (OrvaAotCompile *acfg, OrvaTrampInfo *info, gboolean emit_tinfo)
{
	orvaeg_assert (info);
	OrvaImageWriter *w = acfg->w;
	const char *prefix = acfg->global_prefix ? acfg->global_prefix : ORVA_AOT_GLOBAL_PREFIX;
	const char *tprefix = acfg->temp_prefix ? acfg->temp_prefix : ORVA_AOT_TEMP_PREFIX;
	char *symbol = orvaeg_g_strdup_printf ("%s%s", prefix, info->name);
	char *start = orvaeg_g_strdup_printf ("%snamed_%s", tprefix, info->name);
	char *end = orvaeg_g_strdup_printf ("%snamede_%s", tprefix, info->name);

	img_writer_emit_section_change (w, ".text", 0);
	if (acfg->aot_opts.static_link) {
		img_writer_emit_local_symbol (w, symbol, NULL, TRUE);
		if (!acfg->globals)
			acfg->globals = orvaeg_g_ptr_array_new ();
		// The list keeps a pool copy because symbol is freed at the end of the function. The array
		// made here is also used for the "_p" symbol below.
		orvaeg_g_ptr_array_add (acfg->globals, orva_mempool_strdup (acfg->mempool, symbol));
	} else {
		img_writer_emit_global (w, symbol, TRUE);
	}
	img_writer_emit_alignment (w, 16);
	img_writer_emit_label (w, symbol);
	img_writer_emit_label (w, start);

	// got_only keeps calls away from the PLT, so every patch except a GOT offset keeps its type
	// and its slot.
	emit_and_reloc_code (acfg, NULL, info->code, info->code_size, info->ji, TRUE, NULL);
	img_writer_emit_symbol_size (w, symbol, ".");
	if (emit_tinfo)
		img_writer_emit_label (w, end);

	/* The GOT slot of every patch, in code order. */
	guint32 n = 0;
	// GOT offset patches were turned into NONE by the call above and drop out here. The rest are
	// listed as a count followed by their slots, so two patches with slots 9 and 12 are encoded as
	// 2, 9, 12.
	for (OrvaJumpInfo *ji = info->ji; ji; ji = ji->next)
		if (ji->type != ORVA_PATCH_INFO_NONE)
			n++;
	OrvaJumpInfo **patches = (OrvaJumpInfo **) orvaeg_malloc0 (sizeof (OrvaJumpInfo *) * (n ? n : 1));
	n = 0;
	for (OrvaJumpInfo *ji = info->ji; ji; ji = ji->next)
		if (ji->type != ORVA_PATCH_INFO_NONE)
			patches [n++] = ji;
	qsort (patches, n, sizeof (OrvaJumpInfo *), compare_patches);
	// Room for the count and a generous share for each slot: three patches get 128 + 384 = 512
	// bytes. The assertion below checks the size only after the values are written, so the
	// estimate itself has to be large enough.
	guint32 buf_size = 128 + 128 * n;
	guint8 *buf = (guint8 *) orvaeg_malloc0 (buf_size);
	guint8 *p = encode_value (n, buf);
	for (guint32 k = 0; k < n; ++k)
		p = encode_value (get_got_offset (acfg, patches [k]), p);
	orvaeg_assert ((guint32) (p - buf) < buf_size);
	guint32 info_offset = add_to_blob (acfg, buf, (guint32) (p - buf));
	orvaeg_g_free (buf);
	orvaeg_g_free (patches);

	char *psym = orvaeg_g_strdup_printf ("%s%s_p", prefix, info->name);
	img_writer_emit_section_change (w, ".section __TEXT, __const", 0);
	if (acfg->aot_opts.static_link) {
		img_writer_emit_local_symbol (w, psym, NULL, FALSE);
		orvaeg_g_ptr_array_add (acfg->globals, orva_mempool_strdup (acfg->mempool, psym));
	} else {
		img_writer_emit_global (w, psym, FALSE);
	}
	img_writer_emit_alignment (w, 4);
	img_writer_emit_label (w, psym);
	img_writer_emit_int32 (w, (int) info_offset);
	if (emit_tinfo) {
		// The assembler works out the size from the two labels, so it covers the bytes really
		// written. The end label exists only with emit_tinfo, which is why both places test it.
		img_writer_emit_symbol_diff (w, end, start, 0);
		guint32 uw_len = 0;
		guint8 *uw = orva_unwind_ops_encode (info->unwind_ops, &uw_len);
		img_writer_emit_int32 (w, (int) get_unwind_info_offset (acfg, uw, uw_len));
		// The encoded operations are a temporary buffer owned here; the image refers to them only
		// through the offset just written.
		orvaeg_g_free (uw);
	}
	if (info->unwind_ops && acfg->dwarf)
		orva_dwarf_writer_emit_trampoline (acfg->dwarf, info->name, start, NULL, NULL, info->code_size,
		        info->unwind_ops);

	orvaeg_g_free (psym);
	orvaeg_g_free (symbol);
	orvaeg_g_free (start);
	orvaeg_g_free (end);
}
