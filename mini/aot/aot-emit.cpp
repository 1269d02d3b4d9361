/*
 * aot-emit.cpp: writes a compiled assembly as assembler text: the code area, the per-method and
 * per-class records in the blob with the tables that index them, trampolines, the PLT, the GOT,
 * the identity strings and the file-info record. GOT slots are still handed out while records and
 * trampolines are written, so the GOT's size and the record come last.
 */
#include "mini/aot/aot-compiler.h"

#include <stdlib.h>
#include <string.h>

#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "mini/aot/aot-codec.h"
#include "mini/aot/aot-collect.h"
#include "mini/aot/aot-compile-method.h"
#include "mini/aot/aot-patch.h"
#include "mini/aot/aot-services.h"
#include "mini/aot/dwarf-writer.h"
#include "mini/aot/image-writer.h"
#include "mini/driver/compile-driver.h"
#include "mini/driver/debug-jit.h"
#include "mini/driver/jit-startup.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/trampolines.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-codegen.h"

namespace {

const char *const SECT_TEXT = ".text";
const char *const SECT_RODATA = ".section __TEXT, __const";
const char *const SECT_DATA = ".data";
const char *const SECT_BSS = ".bss";

/* Limits of the format that an assembly can exceed. */
const guint32 HASH16_LIMIT = 65000;
// emit_ex_info_record packs two such values into one 32-bit word, the unwind offset in the low
// half and the epilogue length in the high half, so each has to fit in 16 bits.
const guint32 UNWIND_FIELD_LIMIT = 0xFFFF;

// Short names for the image writer's calls, passed by reference through the emission steps. It
// borrows both pointers and keeps no state of its own; what the steps share lives in acfg.
struct Emitter {
	OrvaAotCompile *acfg;
	OrvaImageWriter *w;

	void section (const char *name, int sub) { img_writer_emit_section_change (w, name, sub); }
	void align (int n) { img_writer_emit_alignment (w, n); }
	void label (const char *name) { img_writer_emit_label (w, name); }
	void int32 (guint32 v) { img_writer_emit_int32 (w, (int) v); }
	void pointer (const char *target) { img_writer_emit_pointer (w, target); }
	void bytes (const guint8 *b, int n) { img_writer_emit_bytes (w, b, n); }
	void byte (guint8 b) { img_writer_emit_byte (w, b); }
	/* A 32-bit displacement to target from the end of the field, resolved by the assembler. */
	void disp_to (const char *target)
	{
		// On x86 a relative target counts from the end of the 4-byte field, while "." is its
		// start, hence the -4. With the field at 100 and the target at 200, the stored value is 96
		// and 104 + 96 gives 200.
		img_writer_emit_unset_mode (w);
		img_writer_emit_symbol_diff (w, target, ".", -4);
		img_writer_emit_unset_mode (w);
	}
	void call_to (const char *target)
	{
		// One opcode byte and a 4-byte displacement, so an entry written with this takes 5 bytes
		// whatever its target.
		byte (0xE8);
		disp_to (target);
	}
};

// Returns NULL for an index outside the array as well as for a method that has no compiled code.
// The emission loops rely on this to skip both cases with one test.
OrvaCompile *
cfg_of (OrvaAotCompile *acfg, guint32 index)
{
	if (!acfg->cfgs || index >= (guint32) acfg->cfgs_size)
		return NULL;
	return (OrvaCompile *) acfg->cfgs [index];
}

// Both loops that deal with these trampolines use this test, so that emit_method_tables refers to
// exactly the labels that emit_code has defined.
gboolean
has_unbox_trampoline (OrvaAotCompile *acfg, OrvaCompile *cfg)
{
	return acfg->aot_opts.full_aot && cfg->method->klass->valuetype;
}

/* The collected methods by method index (the list itself is in collection order, and the first
 * extra method's index follows the MethodDef rows with a gap). */
OrvaMethod **methods_by_index;
guint32 methods_by_index_len;

void
index_methods (OrvaAotCompile *acfg)
{
	// Large enough for every index that the steps below look up, whether they loop over nmethods
	// or over cfgs_size; the extra element keeps it non-empty.
	methods_by_index_len = MAX (acfg->nmethods, (guint32) acfg->cfgs_size) + 1;
	methods_by_index = (OrvaMethod **) orvaeg_malloc0 (methods_by_index_len * sizeof (OrvaMethod *));
	for (guint32 i = 0; i < acfg->methods->len; i++) {
		OrvaMethod *m = (OrvaMethod *) orvaeg_g_ptr_array_index (acfg->methods, i);
		// The hash table stores the index plus one, so that 0 means the method was never given
		// one. A stored 5 fills element 4.
		guint32 index = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (acfg->method_indexes, m));
		orvaeg_assert (index);
		if (index - 1 < methods_by_index_len)
			methods_by_index [index - 1] = m;
	}
}

/* The method the collection step gave this index (the record may be of its shared method). */
OrvaMethod *
collected_method (OrvaAotCompile *, guint32 index, OrvaCompile *cfg)
{
	// A compile record can name a different method than the one collected under this index, so
	// symbols and exports go by the table. The record's own method is the fallback for an index
	// without an entry.
	if (index < methods_by_index_len && methods_by_index [index])
		return methods_by_index [index];
	return cfg->method;
}

char *
ut_symbol (guint32 index)
{
	return orvaeg_g_strdup_printf (ORVA_AOT_SYM_UNBOX_TRAMPOLINE, (int) index);
}

// emit_code defines this label behind the method's code and the DWARF step refers to it later.
// Both must pass the same index, and temp_prefix must not change in between.
char *
method_end_label (OrvaAotCompile *acfg, guint32 index)
{
	return orvaeg_g_strdup_printf (ORVA_AOT_SYM_METHOD_END, acfg->temp_prefix, index);
}

/* Appends with zero bytes in front until the blob offset is a multiple of alignment. */
guint32
add_to_blob_aligned (OrvaAotCompile *acfg, const guint8 *data, guint32 len, guint32 alignment)
{
	static const guint8 zero [1] = { 0 };
	// The empty append lets add_to_blob set the blob up before its length is tested.
	if (!acfg->blob)
		add_to_blob (acfg, zero, 0);
	// With 13 bytes in the blob and an alignment of 4, three zero bytes are added and the data
	// starts at 16. An alignment of 1 adds nothing.
	while (acfg->blob_len % alignment)
		add_to_blob (acfg, zero, 1);
	return add_to_blob (acfg, data, len);
}

/* The patches of a list as an array in code-offset order (heap; *n their count). */
OrvaJumpInfo **
sorted_patches (OrvaJumpInfo *list, guint32 *n)
{
	// The list is walked twice, first to size the array. Only the array is new: its elements are
	// the patches of the list, so a change made through it is seen by everyone who holds the list.
	// The caller frees the array alone.
	guint32 count = 0;
	for (OrvaJumpInfo *ji = list; ji; ji = ji->next)
		count++;
	OrvaJumpInfo **arr = (OrvaJumpInfo **) orvaeg_malloc0 ((count + 1) * sizeof (OrvaJumpInfo *));
	guint32 i = 0;
	for (OrvaJumpInfo *ji = list; ji; ji = ji->next)
		arr [i++] = ji;
	qsort (arr, count, sizeof (OrvaJumpInfo *), compare_patches);
	*n = count;
	return arr;
}

/* 1. Method symbols. */
void
name_methods (OrvaAotCompile *acfg)
{
	// Has to run before emit_code, because calls between methods and the address tables refer to
	// asm_symbol, and a method can be called before its own code is written.
	for (int i = 0; i < acfg->cfgs_size; i++) {
		OrvaCompile *cfg = cfg_of (acfg, (guint32) i);
		if (!cfg)
			continue;
		OrvaMethod *method = collected_method (acfg, (guint32) i, cfg);
		// The index lookup is made under the acfg lock, here and in emit_extra_methods. Its result
		// is one-based, so the assertion below rejects a method without an index.
		acfg_lock (acfg);
		guint32 index = get_method_index (acfg, method);
		acfg_unlock (acfg);
		orvaeg_assert (index);
		/* Heap: the compile record owns it. */
		orvaeg_g_free (cfg->asm_symbol);
		cfg->asm_symbol = get_debug_sym (method, "", acfg->method_label_hash);
	}
}

/* 3. The code area. */
void
emit_code (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	e.section (SECT_TEXT, 0);
	e.align (8);
	e.label (ORVA_AOT_SYM_METHODS);
	img_writer_emit_zero_bytes (e.w, ORVA_AOT_METHODS_HEAD);

	// Code is laid out in method_order, which puts profiled methods next to each other at the
	// front. The tables that follow are indexed by method index and do not depend on this order.
	for (guint32 k = 0; k < acfg->method_order->len; k++) {
		guint32 index = GPOINTER_TO_UINT (orvaeg_g_ptr_array_index (acfg->method_order, k));
		OrvaCompile *cfg = cfg_of (acfg, index);
		if (!cfg)
			continue;
		OrvaMethod *method = collected_method (acfg, index, cfg);
		if (has_unbox_trampoline (acfg, cfg)) {
			/* this += 8: past the object header, then on to the method. */
			static const guint8 adjust [] = { 0x83, 0x44, 0x24, 0x04, 0x08 };
			char *ut = ut_symbol (index);
			e.section (SECT_TEXT, 0);
			e.label (ut);
			e.bytes (adjust, sizeof adjust);
			// A jump and not a call: the caller's return address stays on top of the stack, so the
			// method finds its arguments in place and returns straight to the caller.
			e.byte (0xE9);
			e.disp_to (cfg->asm_symbol);
			orvaeg_g_free (ut);
		}
		char *end = method_end_label (acfg, index);
		e.section (SECT_TEXT, 0);
		e.align (16);
		e.label (cfg->asm_symbol);
		// An exported method gets a second, global label at the same address. The lookup uses the
		// collected method, not the one in the compile record.
		const char *export_name = (const char *) orvaeg_g_hash_table_lookup (acfg->export_names, method);
		if (export_name) {
			img_writer_emit_global (e.w, export_name, TRUE);
			e.label (export_name);
		}
		if (cfg->verbose_level > 0) {
			char *name = orva_method_full_name (method, TRUE);
			printf ("Method %s emitted as %s\n", name, cfg->asm_symbol);
			orvaeg_g_free (name);
		}
		acfg->stats.code_size += cfg->code_len;
		emit_and_reloc_code (acfg, method, cfg->native_code, cfg->code_len, cfg->patch_info, FALSE, NULL);
		img_writer_emit_line (e.w);
		// Marks the end of the code, before the padding that aligns the next method.
		e.label (end);
		orvaeg_g_free (end);
	}
	e.section (SECT_TEXT, 0);
	e.align (8);
	e.label (ORVA_AOT_SYM_METHODS_END);
	e.int32 (0);
}

/* 4 to 6. Method addresses, code offsets, unbox trampolines. */
void
emit_method_tables (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	acfg->flags |= ORVA_AOT_FILE_FLAG_DIRECT_METHOD_ADDRESSES;
	e.section (SECT_TEXT, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_METHOD_ADDRESSES);
	img_writer_emit_local_symbol (e.w, ORVA_AOT_SYM_METHOD_ADDRESSES, ORVA_AOT_SYM_METHOD_ADDRESSES_END, TRUE);
	// One call instruction per method index, so entry i starts 5 * i bytes into the table: index
	// 12 is at byte 60. A method without code still needs its entry, or the later ones would
	// shift. Its call targets the start of the table, an address that no compiled method has.
	for (guint32 i = 0; i < acfg->nmethods; i++) {
		OrvaCompile *cfg = cfg_of (acfg, i);
		e.call_to (cfg ? cfg->asm_symbol : ORVA_AOT_SYM_METHOD_ADDRESSES);
	}
	e.label (ORVA_AOT_SYM_METHOD_ADDRESSES_END);

	e.section (SECT_RODATA, 1);
	e.align (8);
	// Addresses are given by the table above, so this one holds a single zero. The label has to
	// exist all the same, because emit_file_info stores a pointer to it.
	e.label (ORVA_AOT_SYM_CODE_OFFSETS);
	e.int32 (0);

	e.section (SECT_TEXT, 0);
	e.align (8);
	e.label (ORVA_AOT_SYM_UNBOX_TRAMPOLINES);
	gint64 prev_index = -1;
	for (int i = 0; i < acfg->cfgs_size; i++) {
		OrvaCompile *cfg = cfg_of (acfg, (guint32) i);
		if (!cfg || !has_unbox_trampoline (acfg, cfg))
			continue;
		// The entries are pairs of a method index and a call to its trampoline, in rising index
		// order. The assertion protects that order, which a search by index depends on.
		orvaeg_assert (i > prev_index);
		prev_index = i;
		e.int32 ((guint32) i);
		char *ut = ut_symbol ((guint32) i);
		e.call_to (ut);
		orvaeg_g_free (ut);
	}
	e.label (ORVA_AOT_SYM_UNBOX_TRAMPOLINES_END);
	e.int32 (0);
}

/* 7. Method info records. */
void
emit_method_info (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	// Indexed by method index, while the records go into the blob in method_order. An index
	// without compiled code keeps offset 0.
	guint32 *offsets = (guint32 *) orvaeg_malloc0 ((acfg->nmethods + 1) * sizeof (guint32));
	for (guint32 k = 0; k < acfg->method_order->len; k++) {
		guint32 index = GPOINTER_TO_UINT (orvaeg_g_ptr_array_index (acfg->method_order, k));
		OrvaCompile *cfg = cfg_of (acfg, index);
		if (!cfg || index >= acfg->nmethods)
			continue;
		guint32 npatches;
		OrvaJumpInfo **patches = sorted_patches (cfg->patch_info, &npatches);
		// The fixed part serves ordinary methods; from 1,000 patches on, 64 bytes are added for
		// each. 1,000 patches give 40960 + 64000 = 104960 bytes. The assertion after encoding
		// comes too late to prevent an overrun, so a longer record format needs a larger size
		// here.
		guint32 buf_size = 40960 + (npatches >= 1000 ? 64 * npatches : 0);
		guint8 *buf = (guint8 *) orvaeg_malloc0 (buf_size);
		guint8 *p = buf;
		OrvaClass *klass = cfg->method->klass;
		// The record starts with the class whose static constructor may have to run, or with a
		// zero byte when it has none.
		if (klass->has_cctor)
			p = encode_klass_ref (acfg, klass, p);
		else
			*p++ = 0;
		if (acfg->opts & ORVA_OPT_SHARED)
			p = encode_value (0, p); /* no string-literal tokens are kept */
		guint32 *slots = (guint32 *) orvaeg_malloc0 ((npatches + 1) * sizeof (guint32));
		guint32 nslots = 0;
		for (guint32 i = 0; i < npatches; i++) {
			OrvaJumpInfo *ji = patches [i];
			if (ji->type == ORVA_PATCH_INFO_NONE)
				continue;
			if (!patch_needs_got_slot (acfg, ji)) {
				// Changes the patch in the compile record itself. This step therefore has to
				// follow emit_code, which still needs the original types to relocate the code.
				ji->type = ORVA_PATCH_INFO_NONE;
				continue;
			}
			// May hand out a new GOT slot, so the GOT cannot be sized before this loop is done.
			slots [nslots++] = get_got_offset (acfg, ji);
		}
		// Compilation has already recorded whether the method uses GOT slots; finding some here
		// without that mark means that the two disagree.
		if (nslots)
			orvaeg_assert (cfg->has_got_slots);
		p = encode_value (nslots, p);
		for (guint32 i = 0; i < nslots; i++)
			p = encode_value (slots [i], p);
		orvaeg_assert ((guint32) (p - buf) <= buf_size);
		guint32 len = (guint32) (p - buf);
		offsets [index] = add_to_blob (acfg, buf, len);
		cfg->method_info_offset = offsets [index];
		acfg->stats.info_size += len;
		orvaeg_g_free (slots);
		orvaeg_g_free (buf);
		orvaeg_g_free (patches);
	}
	e.section (SECT_RODATA, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_METHOD_INFO_OFFSETS);
	acfg->stats.offsets_size += emit_offset_table (acfg, acfg->nmethods, offsets);
	orvaeg_g_free (offsets);
}

/* 8. Extra methods. */
void
emit_extra_methods (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	guint32 count = acfg->extra_methods->len;
	// indexes and keys cover all extra methods, compiled or not. The other three arrays are filled
	// without gaps and hold only the compiled ones, which go into the hash table.
	guint32 *indexes = (guint32 *) orvaeg_malloc0 ((count + 1) * sizeof (guint32));
	guint32 *keys = (guint32 *) orvaeg_malloc0 ((count + 1) * sizeof (guint32));
	guint32 *hashes = (guint32 *) orvaeg_malloc0 ((count + 1) * sizeof (guint32));
	guint32 *hkeys = (guint32 *) orvaeg_malloc0 ((count + 1) * sizeof (guint32));
	guint32 *hvalues = (guint32 *) orvaeg_malloc0 ((count + 1) * sizeof (guint32));
	guint32 nhashed = 0;
	guint8 *buf = (guint8 *) orvaeg_malloc0 (10240);
	for (guint32 i = 0; i < count; i++) {
		OrvaMethod *method = (OrvaMethod *) orvaeg_g_ptr_array_index (acfg->extra_methods, i);
		acfg_lock (acfg);
		guint32 index = get_method_index (acfg, method);
		acfg_unlock (acfg);
		orvaeg_assert (index);
		index--;
		indexes [i] = index;
		OrvaCompile *cfg = cfg_of (acfg, index);
		// Such a method keeps its index with key 0 in the list below and is left out of the hash
		// table.
		if (!cfg)
			continue;
		// The blob reference names the method that the code was registered under, when there is
		// one, while the hash further down is taken from the collected method.
		OrvaMethod *registered = cfg->registered_method ? cfg->registered_method : cfg->method;
		guint8 *p = encode_method_ref (acfg, registered, buf);
		orvaeg_assert (p - buf <= 10240);
		keys [i] = add_to_blob (acfg, buf, (guint32) (p - buf));
		hashes [nhashed] = orva_aot_method_hash (method);
		hkeys [nhashed] = keys [i];
		hvalues [nhashed] = index;
		nhashed++;
	}
	orvaeg_g_free (buf);

	guint32 nwords;
	guint32 *table = orva_aot_build_hash32 (nhashed, hashes, hkeys, hvalues, &nwords);
	e.section (SECT_RODATA, 0);
	e.align (8);
	e.label (ORVA_AOT_SYM_EXTRA_METHOD_TABLE);
	for (guint32 i = 0; i < nwords; i++)
		e.int32 (table [i]);
	orvaeg_g_free (table);

	e.section (SECT_RODATA, 0);
	e.align (8);
	e.label (ORVA_AOT_SYM_EXTRA_METHOD_INFO_OFFSETS);
	// The count, then one pair of method index and blob offset per extra method, in the order of
	// extra_methods.
	e.int32 (count);
	for (guint32 i = 0; i < count; i++) {
		e.int32 (indexes [i]);
		e.int32 (keys [i]);
	}
	orvaeg_g_free (indexes);
	orvaeg_g_free (keys);
	orvaeg_g_free (hashes);
	orvaeg_g_free (hkeys);
	orvaeg_g_free (hvalues);
}

/* A stub that carries unwind information gets its size and unwind offset in its record. */
void
emit_named (OrvaAotCompile *acfg, OrvaTrampInfo *info, gboolean)
{
	// A creator may leave info at NULL, in which case nothing is written.
	if (info)
		emit_trampoline_full (acfg, info, info->unwind_ops != NULL);
}

/* 9. Named trampolines and trampoline tables (full images of the core library). */
void
emit_trampolines (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	orvaeg_assert (acfg->image->assembly);
	if (strcmp (acfg->image->assembly->aname.name, "mscorlib") == 0) {
		OrvaTrampInfo *info;
		for (int kind = 0; kind < ORVA_TRAMPOLINE_NUM; kind++) {
			if (kind == ORVA_TRAMPOLINE_GENERIC_VIRTUAL_REMOTING)
				continue;
			// Cleared before each creation, here and below. A creator that sets nothing would
			// otherwise leave the previous stub in info, and its symbol would be emitted twice.
			info = NULL;
			orva_arch_create_generic_trampoline ((OrvaTrampolineType) kind, &info, TRUE);
			emit_named (acfg, info, TRUE);
		}
		info = NULL;
		orva_arch_get_nullified_class_init_trampoline (&info);
		emit_named (acfg, info, FALSE);
		info = NULL;
		orva_arch_create_monitor_enter_trampoline (&info, TRUE);
		emit_named (acfg, info, TRUE);
		info = NULL;
		orva_arch_create_monitor_exit_trampoline (&info, TRUE);
		emit_named (acfg, info, TRUE);
		info = NULL;
		orva_arch_create_generic_class_init_trampoline (&info, TRUE);
		emit_named (acfg, info, TRUE);
		info = NULL;
		orva_arch_get_restore_context (&info);
		emit_named (acfg, info, FALSE);
		info = NULL;
		orva_arch_get_call_filter (&info);
		emit_named (acfg, info, FALSE);
		info = NULL;
		orva_arch_get_throw_exception (&info, TRUE);
		emit_named (acfg, info, TRUE);
		info = NULL;
		orva_arch_get_rethrow_exception (&info, TRUE);
		emit_named (acfg, info, TRUE);
		info = NULL;
		orva_arch_get_throw_corlib_exception (&info, TRUE);
		emit_named (acfg, info, TRUE);
		info = NULL;
		if (orva_arch_get_gsharedvt_trampoline (&info) && info) {
			emit_named (acfg, info, TRUE);
			// The same code is written a second time under another name, so both symbols exist in
			// the image.
			info->name = (char *) "gsharedvt_out_trampoline";
			emit_named (acfg, info, TRUE);
		}
		for (OrvaegSList *l = orva_arch_get_trampolines (TRUE); l; l = l->next)
			emit_named (acfg, (OrvaTrampInfo *) l->data, TRUE);
		// Two fetch stubs per slot number, one for the plain slot and one for its MRGCTX form. The
		// file-info record stores this count.
		for (int i = 0; i < acfg->aot_opts.nrgctx_fetch_trampolines; i++) {
			info = NULL;
			orva_arch_create_rgctx_lazy_fetch_trampoline ((guint32) i, &info, TRUE);
			emit_named (acfg, info, TRUE);
			info = NULL;
			orva_arch_create_rgctx_lazy_fetch_trampoline (ORVA_RGCTX_SLOT_MAKE_MRGCTX (i), &info, TRUE);
			emit_named (acfg, info, TRUE);
		}
		info = NULL;
		orva_arch_create_general_rgctx_lazy_fetch_trampoline (&info, TRUE);
		emit_named (acfg, info, TRUE);
		for (OrvaegSList *l = orva_arch_get_delegate_invoke_impls (); l; l = l->next)
			emit_named (acfg, (OrvaTrampInfo *) l->data, FALSE);

		static const char *const table_syms [ORVA_AOT_TRAMP_NUM] = { ORVA_AOT_SYM_SPECIFIC_TRAMPOLINES,
			ORVA_AOT_SYM_STATIC_RGCTX_TRAMPOLINES, ORVA_AOT_SYM_IMT_THUNKS, ORVA_AOT_SYM_GSHAREDVT_ARG_TRAMPOLINES };
		static const guint32 expected_size [ORVA_AOT_TRAMP_NUM] = { ORVA_AOT_SPECIFIC_TRAMPOLINE_SIZE,
			ORVA_AOT_STATIC_RGCTX_TRAMPOLINE_SIZE, 0, ORVA_AOT_GSHAREDVT_ARG_TRAMPOLINE_SIZE };
		e.section (SECT_TEXT, 0);
		// Read after the named stubs are written, because writing them can still take GOT slots.
		// The tables' slots start behind all of those.
		guint32 slot = acfg->got_offset;
		guint8 code [128];
		for (int kind = 0; kind < ORVA_AOT_TRAMP_NUM; kind++) {
			char *end = orvaeg_g_strdup_printf (ORVA_AOT_SYM_TABLE_END, table_syms [kind]);
			if (acfg->aot_opts.write_symbols)
				img_writer_emit_local_symbol (e.w, table_syms [kind], end, TRUE);
			e.align (16);
			e.label (table_syms [kind]);
			// The base is kept per table, so that the slots of trampoline j can be computed from j
			// alone.
			acfg->trampoline_got_offset_base [kind] = slot;
			for (guint32 j = 0; j < acfg->num_trampolines [kind]; j++) {
				int size = orva_aot_emit_trampoline (kind, slot, code);
				orvaeg_assert (size > 0 && size <= (int) sizeof code);
				// The expected sizes are fixed by the format. A zero means that the format names
				// none, and the first trampoline of the table then sets the size.
				if (expected_size [kind])
					orvaeg_assert ((guint32) size == expected_size [kind]);
				if (j == 0)
					acfg->trampoline_size [kind] = (guint32) size;
				else
					orvaeg_assert ((guint32) size == acfg->trampoline_size [kind]);
				e.bytes (code, size);
				// An IMT thunk uses one GOT slot, the other kinds two. If the specific table
				// starts at slot 100 and holds 3 trampolines, they use 100, 102 and 104, and the
				// next table starts at 106.
				slot += kind == ORVA_AOT_TRAMP_IMT_THUNK ? 1 : 2;
			}
			e.label (end);
			e.int32 (0);
			orvaeg_g_free (end);
		}
		acfg->num_trampoline_got_entries = slot - acfg->got_offset;
	} else {
		/* Only the core library's image holds trampoline tables. */
		memset (acfg->num_trampolines, 0, sizeof (acfg->num_trampolines));
	}
	// Adds nothing for other assemblies, whose entry count is still zero. From here on got_offset
	// is larger than the number of GOT patches, since trampoline slots have no patch.
	acfg->got_offset += acfg->num_trampoline_got_entries;
}

/* 10. Class-name table. */
int
emit_class_name_table (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	OrvaImage *image = acfg->image;
	guint32 rows = (guint32) orva_image_get_table_rows (image, ORVA_TABLE_TYPEDEF);
	guint32 *hashes = (guint32 *) orvaeg_malloc0 ((rows + 1) * sizeof (guint32));
	guint32 *values = (guint32 *) orvaeg_malloc0 ((rows + 1) * sizeof (guint32));
	guint32 n = 0;
	for (guint32 row = 1; row <= rows; row++) {
		OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | row);
		if (!klass) {
			// A class that cannot be loaded is left out of the table. The pending loader error is
			// cleared so that it does not surface in a later, unrelated step.
			orva_loader_clear_error ();
			continue;
		}
		char *full_name = orva_type_get_name_full (&klass->byval_arg, ORVA_TYPE_NAME_FORMAT_FULL_NAME);
		hashes [n] = orva_metadata_str_hash (full_name);
		values [n] = row;
		n++;
		orvaeg_g_free (full_name);
	}
	guint32 nbuckets = orva_aot_hash_table_buckets (rows);
	guint32 nentries = 0;
	// Buckets, entry numbers and rows are written as 16-bit values, so the bucket count is tested
	// before the chain is built and the entry count, which includes overflow entries, after it.
	OrvaAotHashEntry *entries =
	        nbuckets < HASH16_LIMIT ? orva_aot_hash_chain (nbuckets, n, hashes, &nentries) : NULL;
	if (!entries || nentries >= HASH16_LIMIT) {
		fprintf (stderr,
		        "AOT: the class-name table of '%s' needs %u buckets and %u entries; the image format allows fewer "
		        "than %u of each.\n",
		        image->name, nbuckets, nentries, HASH16_LIMIT);
		orvaeg_g_free (entries);
		orvaeg_g_free (hashes);
		orvaeg_g_free (values);
		return 1;
	}
	e.section (SECT_RODATA, 0);
	e.align (8);
	e.label (ORVA_AOT_SYM_CLASS_NAME_TABLE);
	img_writer_emit_int16 (e.w, (int) nbuckets);
	for (guint32 i = 0; i < nentries; i++) {
		// An item is a one-based position in the arrays and 0 marks an empty bucket. values turns
		// it into the TypeDef row, which differs from the position once a class has been skipped.
		img_writer_emit_int16 (e.w, (int) (entries [i].item ? values [entries [i].item - 1] : 0));
		img_writer_emit_int16 (e.w, (int) entries [i].next);
	}
	orvaeg_g_free (entries);
	orvaeg_g_free (hashes);
	orvaeg_g_free (values);
	return 0;
}

/* 11. GOT info; the info offsets of the PLT entries go to plt_info [1 ..]. */
void
emit_got_info (Emitter &e, guint32 **plt_info)
{
	OrvaAotCompile *acfg = e.acfg;
	// The PLT's slots follow all slots handed out so far. PLT entry i uses slot
	// plt_got_offset_base + i, which emit_plt relies on.
	acfg->plt_got_offset_base = acfg->got_offset;
	if (!acfg->got_patches)
		acfg->got_patches = orvaeg_g_ptr_array_new ();
	// The patches before this point belong to ordinary slots and those added below to PLT entries.
	// A slot requested after this step would have no entry in the offset table, so whatever asks
	// for slots has to run earlier.
	guint32 npatch_slots = acfg->got_patches->len;
	for (guint32 i = 1; i < acfg->plt_offset; i++) {
		OrvaPltEntry *entry =
		        (OrvaPltEntry *) orvaeg_g_hash_table_lookup (acfg->plt_offset_to_entry, GUINT_TO_POINTER (i));
		orvaeg_assert (entry);
		orvaeg_g_ptr_array_add (acfg->got_patches, entry->ji);
		acfg->stats.got_slot_types [entry->ji->type]++;
	}
	// plt_offset counts the unused entry 0 too, so that entry also gets a slot and no index needs
	// adjusting.
	acfg->got_offset += acfg->plt_offset;

	*plt_info = (guint32 *) orvaeg_malloc0 ((acfg->plt_offset + 1) * sizeof (guint32));
	guint32 *offsets = (guint32 *) orvaeg_malloc0 ((acfg->got_patches->len + 1) * sizeof (guint32));
	const guint32 buf_size = 128;
	guint8 buf [128];
	for (guint32 i = 0; i < acfg->got_patches->len; i++) {
		OrvaJumpInfo *ji = (OrvaJumpInfo *) orvaeg_g_ptr_array_index (acfg->got_patches, i);
		guint8 *p = encode_value (ji->type, buf);
		p = encode_patch (acfg, ji, p);
		orvaeg_assert ((guint32) (p - buf) <= buf_size);
		guint32 len = (guint32) (p - buf);
		acfg->stats.got_slot_info_sizes [ji->type] += len;
		acfg->stats.got_info_size += len;
		offsets [i] = add_to_blob (acfg, buf, len);
		// With 10 ordinary patches, patch 11 is the second PLT patch and its offset goes to
		// plt_info [2]. Element 0 stays unused, like PLT entry 0.
		if (i >= npatch_slots)
			(*plt_info) [i - npatch_slots + 1] = offsets [i];
	}
	e.section (SECT_RODATA, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_GOT_INFO_OFFSETS);
	// Only the ordinary slots are indexed here. A PLT entry carries its offset next to its jump
	// instruction.
	acfg->stats.offsets_size += emit_offset_table (acfg, npatch_slots, offsets);
	orvaeg_g_free (offsets);
}

/* A reference built in a scratch buffer, written as its length and bytes. */
guint8 *
encode_sized_klass_ref (OrvaAotCompile *acfg, OrvaClass *klass, guint8 *p)
{
	// The length comes first and is itself of variable size, so the reference has to be encoded
	// elsewhere before it can be placed. The length lets a reader step over a class without
	// decoding it.
	guint8 tmp [4096];
	guint8 *end = encode_klass_ref (acfg, klass, tmp);
	orvaeg_assert (end - tmp <= (int) sizeof tmp);
	p = encode_value ((guint32) (end - tmp), p);
	memcpy (p, tmp, end - tmp);
	return p + (end - tmp);
}

/* 12. One exception info record; 0 or 1 (a limit of the format). */
int
emit_ex_info_record (OrvaAotCompile *acfg, guint32 index, OrvaCompile *cfg, guint32 *offset)
{
	OrvaJitInfo *jinfo = (OrvaJitInfo *) cfg->jit_info;
	orvaeg_assert (jinfo);
	guint8 *debug_info = NULL;
	guint32 debug_info_size = 0;
	if (!acfg->aot_opts.nodebug)
		orva_debug_serialize_debug_info (cfg, &debug_info, &debug_info_size);
	OrvaSeqPointInfo *seq_points = (OrvaSeqPointInfo *) cfg->seq_point_info;
	guint32 nseq = seq_points ? (guint32) seq_points->len : 0;
	// The side tables of a JitInfo are present only when their flag is set, so the flag is tested
	// before the accessor is called.
	OrvaTryBlockHoleTableJitInfo *holes =
	        jinfo->has_try_block_holes ? orva_jit_info_get_try_block_hole_table_info (jinfo) : NULL;
	guint32 nholes = holes ? holes->num_holes : 0;
	guint32 clauses = jinfo->num_clauses;

	guint8 *encoded_uw = cfg->encoded_unwind_ops;
	guint32 encoded_uw_len = cfg->encoded_unwind_ops_len;
	// Set only when the program is encoded in this function. It marks what has to be freed here;
	// ops that were encoded earlier belong to the compile record.
	guint8 *encoded_here = NULL;
	if (!encoded_uw && cfg->unwind_ops)
		encoded_uw = encoded_here = orva_unwind_ops_encode (cfg->unwind_ops, &encoded_uw_len);

	// The bits tell a reader which optional parts follow, and the rest of the function writes
	// those parts in a fixed order. A bit and its part have to be changed together.
	guint32 flags = 0;
	if (jinfo->has_generic_jit_info)
		flags |= 1;
	if (encoded_uw)
		flags |= 2;
	if (clauses)
		flags |= 4;
	if (seq_points)
		flags |= 8;
	if (holes)
		flags |= 32;
	if (cfg->gc_map)
		flags |= 64;
	if (jinfo->has_arch_eh_info)
		flags |= 128;

	// An upper bound worked out beforehand, since the encoders do not check for space. The last
	// term allows a full 4096-byte reference for the class of each clause and one more for the
	// generic method.
	guint32 buf_size = 2048 + 256 * clauses + 128 * nseq + 16 * nholes + debug_info_size + cfg->gc_map_size +
	        4096 * (clauses + 1);
	guint8 *buf = (guint8 *) orvaeg_malloc0 (buf_size);
	guint8 *p = encode_value (flags, buf);

	if (flags & 2) {
		// Records the program in acfg->unwind_ops and returns its offset, which is why the
		// exception records have to be written before emit_unwind_info.
		guint32 uw_offset = get_unwind_info_offset (acfg, encoded_uw, encoded_uw_len);
		guint32 epilog_len = cfg->epilog_unwind_info && cfg->epilog_begin > 0 ?
		        cfg->code_len - (guint32) cfg->epilog_begin :
		        0;
		if (uw_offset >= UNWIND_FIELD_LIMIT || epilog_len >= UNWIND_FIELD_LIMIT) {
			char *name = orva_method_full_name (cfg->method, TRUE);
			fprintf (stderr,
			        "AOT: method '%s' needs an unwind offset of %u and an epilogue of %u bytes; the image format "
			        "allows at most %u of each.\n",
			        name, uw_offset, epilog_len, UNWIND_FIELD_LIMIT - 1);
			orvaeg_g_free (name);
			orvaeg_g_free (buf);
			orvaeg_g_free (debug_info);
			orvaeg_g_free (encoded_here);
			return 1;
		}
		// An unwind offset of 0x120 and an epilogue of 9 bytes give 0x00090120. The limit test
		// above keeps the two halves from running into each other.
		p = encode_value (uw_offset | (epilog_len << 16), p);
	} else {
		p = encode_value (jinfo->used_regs, p);
	}
	// The number of holes stands ahead of the clauses, but the holes themselves follow them.
	if (holes)
		p = encode_value (nholes, p);

	guint8 *code_start = (guint8 *) jinfo->code_start;
	if (clauses) {
		p = encode_value (clauses, p);
		for (guint32 k = 0; k < clauses; k++) {
			OrvaJitExceptionInfo *ei = &jinfo->clauses [k];
			p = encode_value (ei->flags, p);
			p = encode_value ((guint32) ei->exvar_offset, p);
			// For these two kinds the data union holds a code address, written as an offset. For
			// the others it holds the class to catch, with a length of 0 when there is none.
			if (ei->flags == 1 || ei->flags == 2)
				p = encode_value ((guint32) ((guint8 *) ei->data.filter - code_start), p);
			else if (ei->data.catch_class)
				p = encode_sized_klass_ref (acfg, ei->data.catch_class, p);
			else
				p = encode_value (0, p);
			// Code addresses are stored relative to the start of the method, because the addresses
			// of this process mean nothing in the image.
			p = encode_value ((guint32) ((guint8 *) ei->try_start - code_start), p);
			p = encode_value ((guint32) ((guint8 *) ei->try_end - code_start), p);
			p = encode_value ((guint32) ((guint8 *) ei->handler_start - code_start), p);
		}
	}
	for (guint32 k = 0; k < nholes; k++) {
		p = encode_value (holes->holes [k].clause, p);
		p = encode_value (holes->holes [k].length, p);
		p = encode_value (holes->holes [k].offset, p);
	}
	if (jinfo->has_arch_eh_info)
		p = encode_value (orva_jit_info_get_arch_eh_info (jinfo)->stack_size, p);
	if (jinfo->has_generic_jit_info) {
		OrvaGenericJitInfo *gi = orva_jit_info_get_generic_jit_info (jinfo);
		p = encode_value ((guint32) gi->nlocs, p);
		OrvaDwarfLocListEntry *locs = (OrvaDwarfLocListEntry *) gi->locations;
		for (int l = 0; l < gi->nlocs; l++) {
			*p++ = locs [l].is_reg ? 1 : 0;
			p = encode_value ((guint32) locs [l].reg, p);
			if (!locs [l].is_reg)
				p = encode_value ((guint32) locs [l].offset, p);
			// The start of the first location is not written; later entries carry both ends.
			if (l > 0)
				p = encode_value ((guint32) locs [l].from, p);
			p = encode_value ((guint32) locs [l].to, p);
		}
		// Without a location list, a single place for "this" describes the whole method.
		if (gi->nlocs == 0) {
			p = encode_value (gi->has_this ? 1 : 0, p);
			p = encode_value (gi->this_reg, p);
			p = encode_value ((guint32) gi->this_offset, p);
		}
		guint8 tmp [4096];
		guint8 *end = encode_method_ref (acfg, jinfo->d.method, tmp);
		orvaeg_assert (end - tmp <= (int) sizeof tmp);
		p = encode_value ((guint32) (end - tmp), p);
		memcpy (p, tmp, end - tmp);
		p += end - tmp;
		/* No shared code with value-type type variables is compiled here. */
		*p++ = 0;
	}
	if (seq_points) {
		gint32 last_il = 0, last_native = 0;
		p = encode_value (nseq, p);
		for (guint32 k = 0; k < nseq; k++) {
			SeqPoint *sp = &seq_points->seq_points [k];
			// Offsets are stored as differences from the previous point, which keeps the numbers
			// small. IL offsets 0, 5, 12 and native offsets 3, 10, 24 become 0/3, 5/7 and 7/14. A
			// step backwards wraps in the unsigned cast and comes back when the differences are
			// added up in 32 bits.
			p = encode_value ((guint32) (sp->il_offset - last_il), p);
			p = encode_value ((guint32) (sp->native_offset - last_native), p);
			last_il = sp->il_offset;
			last_native = sp->native_offset;
			p = encode_value ((guint32) sp->flags, p);
			p = encode_value ((guint32) sp->next_len, p);
			for (int j = 0; j < sp->next_len; j++)
				p = encode_value ((guint32) sp->next [j], p);
		}
	}
	// The debug size has no flag bit, so it is written even when it is 0.
	p = encode_value (debug_info_size, p);
	if (debug_info_size) {
		memcpy (p, debug_info, debug_info_size);
		p += debug_info_size;
	}
	if (cfg->gc_map) {
		p = encode_value (cfg->gc_map_size, p);
		// Pads relative to the start of the record: a map that would begin at byte 13 moves to 16.
		// This gives real alignment only because the record itself is placed at a multiple of 4
		// below.
		while ((p - buf) % 4)
			*p++ = 0;
		memcpy (p, cfg->gc_map, cfg->gc_map_size);
		p += cfg->gc_map_size;
	}
	orvaeg_assert ((guint32) (p - buf) <= buf_size);
	guint32 len = (guint32) (p - buf);
	*offset = add_to_blob_aligned (acfg, buf, len, cfg->gc_map ? 4 : 1);
	cfg->ex_info_offset = *offset;
	acfg->stats.ex_info_size += len;
	orvaeg_g_free (buf);
	orvaeg_g_free (debug_info);
	orvaeg_g_free (encoded_here);
	(void) index;
	return 0;
}

int
emit_ex_info (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	guint32 *offsets = (guint32 *) orvaeg_malloc0 ((acfg->nmethods + 1) * sizeof (guint32));
	for (guint32 i = 0; i < acfg->nmethods; i++) {
		OrvaCompile *cfg = cfg_of (acfg, i);
		// The failing record has already printed the reason, so this only frees the offsets and
		// passes the result on.
		if (cfg && emit_ex_info_record (acfg, i, cfg, &offsets [i]) != 0) {
			orvaeg_g_free (offsets);
			return 1;
		}
	}
	e.section (SECT_RODATA, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_EX_INFO_OFFSETS);
	acfg->stats.offsets_size += emit_offset_table (acfg, acfg->nmethods, offsets);
	orvaeg_g_free (offsets);
	return 0;
}

/* 13. Shared unwind programs. */
void
emit_unwind_info (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	e.section (SECT_RODATA, 1);
	e.align (8);
	// The label is written even when there are no programs, since the file-info record points to
	// it.
	e.label (ORVA_AOT_SYM_UNWIND_INFO);
	if (!acfg->unwind_ops)
		return;
	// Each program is its length followed by its bytes, without padding. The exception records
	// already hold offsets into this area, so the order and the size of each piece must match what
	// get_unwind_info_offset counted.
	for (guint32 i = 0; i < acfg->unwind_ops->len; i++) {
		guint32 cache_index = GPOINTER_TO_UINT (orvaeg_g_ptr_array_index (acfg->unwind_ops, i));
		guint32 len;
		guint8 *ops = orva_get_cached_unwind_info (cache_index, &len);
		guint8 head [8];
		guint8 *p = encode_value (len, head);
		e.bytes (head, (int) (p - head));
		e.bytes (ops, (int) len);
		acfg->stats.unwind_info_size += (int) (p - head) + (int) len;
	}
}

/* 14. One class info record (length in *len). */
guint8 *
encode_class_info (OrvaAotCompile *acfg, OrvaClass *klass, guint32 *len)
{
	static const guint8 unencodable [] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
	// A class that failed to load and a generic type definition both get the marker record. ok
	// guards the accesses to klass further down, so the order of the tests matters.
	gboolean ok = klass && !klass->generic_container;
	if (ok) {
		orva_class_init (klass);
		gpointer iter = NULL;
		// The loop has no work of its own: walking the nested types makes the class load them, and
		// the flag bit for nested classes below reads that list.
		while (orva_class_get_nested_types (klass, &iter))
			;
		orvaeg_assert (klass->nested_classes_inited);
		if (!klass->vtable)
			orva_class_setup_vtable (klass, NULL, 0);
		ok = !klass->exception_type && klass->vtable;
	}
	OrvaMethod *cctor = ok && klass->has_cctor ? orva_class_get_cctor (klass) : NULL;
	OrvaMethod *finalizer = ok && klass->has_finalizer ? orva_class_get_finalizer (klass) : NULL;
	// A class that claims a static constructor or a finalizer, yet yields no method for it, cannot
	// be described, because the flags promise a reference.
	if (ok && ((klass->has_cctor && !cctor) || (klass->has_finalizer && !finalizer)))
		ok = FALSE;
	for (int i = 0; ok && i < klass->vtable_size; i++) {
		OrvaMethod *m = klass->vtable [i];
		// An inflated method in the vtable without an entry in token_info_hash makes the whole
		// class unencodable; one such slot is enough.
		if (m && m->is_inflated && !orvaeg_g_hash_table_lookup (acfg->token_info_hash, m))
			ok = FALSE;
	}
	if (!ok) {
		// The attempts above may have left a loader error behind, and it must not reach the next
		// class.
		orva_loader_clear_error ();
		guint8 *res = (guint8 *) orvaeg_malloc (sizeof unencodable);
		memcpy (res, unencodable, sizeof unencodable);
		*len = sizeof unencodable;
		return res;
	}
	guint32 buf_size = 10240 + 16 * (guint32) klass->vtable_size;
	guint8 *buf = (guint8 *) orvaeg_malloc0 (buf_size);
	guint8 *p = encode_value ((guint32) klass->vtable_size, buf);
	guint32 flags = (klass->has_finalizer ? 2 : 0) | (klass->has_cctor ? 4 : 0) | (klass->ext && klass->ext->nested_classes ? 8 : 0) |
	        (klass->blittable ? 16 : 0) | (klass->has_references ? 32 : 0) |
	        (klass->has_static_references ? 64 : 0) | (klass->no_special_static_fields ? 128 : 0);
	p = encode_value (flags, p);
	// Both references are present only when their flag bit is set, constructor first. A reader
	// depends on the flags to know which fields follow.
	if (cctor)
		p = encode_method_ref (acfg, cctor, p);
	if (finalizer)
		p = encode_method_ref (acfg, finalizer, p);
	p = encode_value ((guint32) klass->instance_size, p);
	p = encode_value ((guint32) klass->sizes.class_size, p);
	p = encode_value (klass->packing_size, p);
	p = encode_value (klass->min_align, p);
	for (int i = 0; i < klass->vtable_size; i++) {
		OrvaMethod *m = klass->vtable [i];
		// An empty vtable slot is written as 0, so slot numbers keep their positions.
		p = m ? encode_method_ref (acfg, m, p) : encode_value (0, p);
	}
	orvaeg_assert ((guint32) (p - buf) <= buf_size);
	*len = (guint32) (p - buf);
	return buf;
}

void
emit_class_info (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	guint32 rows = (guint32) orva_image_get_table_rows (acfg->image, ORVA_TABLE_TYPEDEF);
	guint32 *offsets = (guint32 *) orvaeg_malloc0 ((rows + 1) * sizeof (guint32));
	for (guint32 row = 1; row <= rows; row++) {
		OrvaClass *klass = orva_class_get (acfg->image, ORVA_TOKEN_TYPE_DEF | row);
		if (!klass)
			orva_loader_clear_error ();
		guint32 len;
		guint8 *rec = encode_class_info (acfg, klass, &len);
		// Every row gets a record, if only the marker, so row r is found at element r - 1.
		offsets [row - 1] = add_to_blob (acfg, rec, len);
		acfg->stats.class_info_size += len;
		orvaeg_g_free (rec);
	}
	e.section (SECT_RODATA, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_CLASS_INFO_OFFSETS);
	acfg->stats.offsets_size += emit_offset_table (acfg, rows, offsets);
	img_writer_emit_line (e.w);
	orvaeg_g_free (offsets);
}

/* 15. The PLT. */
void
emit_plt (Emitter &e, const guint32 *plt_info)
{
	OrvaAotCompile *acfg = e.acfg;
	e.section (SECT_TEXT, 0);
	e.align (16);
	e.label (ORVA_AOT_SYM_PLT);
	e.label (acfg->plt_symbol);
	for (guint32 i = 1; i < acfg->plt_offset; i++) {
		OrvaPltEntry *entry =
		        (OrvaPltEntry *) orvaeg_g_hash_table_lookup (acfg->plt_offset_to_entry, GUINT_TO_POINTER (i));
		// The readable symbol is optional, while entry->symbol below is the one that calls refer
		// to and is always written.
		const char *debug_sym = acfg->aot_opts.write_symbols ? entry->debug_sym : NULL;
		if (debug_sym) {
			img_writer_emit_local_symbol (e.w, debug_sym, NULL, TRUE);
			e.label (debug_sym);
		}
		e.label (entry->symbol);
		static const guint8 jmp [] = { 0xFF, 0xA3 };
		e.bytes (jmp, 2);
		// The byte offset of the entry's GOT slot: with a base of 200, entry 3 uses 203 * 4 = 812.
		// The info offset follows the jump as data and is not reached by execution.
		e.int32 ((acfg->plt_got_offset_base + i) * 4);
		e.int32 (plt_info [i]);
		if (debug_sym)
			img_writer_emit_symbol_size (e.w, debug_sym, ".");
	}
	img_writer_emit_symbol_size (e.w, acfg->plt_symbol, ".");
	e.label (ORVA_AOT_SYM_PLT_END);
	// Counts the used entries without entry 0 and depends on ORVA_AOT_PLT_ENTRY_SIZE matching what
	// the loop writes.
	acfg->stats.plt_size = (int) ((acfg->plt_offset ? acfg->plt_offset - 1 : 0) * ORVA_AOT_PLT_ENTRY_SIZE);
}

/* 16. Referenced images. */
int
emit_image_table (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	// Makes sure that the assembly's own image is in the table, so the table exists and is not
	// empty. Encoded references name images by their index in it, so this step has to follow the
	// last one that encodes a class or a method.
	get_image_index (acfg, acfg->image);
	guint32 n = acfg->image_table->len;
	for (guint32 i = 0; i < n; i++) {
		OrvaImage *image = (OrvaImage *) orvaeg_g_ptr_array_index (acfg->image_table, i);
		// Both limits are tested before the first line of the table is written. An entry is
		// identified by its assembly's name, so a module that is not the main one could not be
		// found from it.
		if (!image->assembly || image->assembly->image != image) {
			fprintf (stderr, "AOT: '%s' refers to the module '%s', which is not the main module of an assembly; "
			                 "multi-module assemblies are not supported.\n",
			        acfg->image->name, image->name);
			return 1;
		}
	}
	if (n >= MAX_IMAGE_INDEX) {
		fprintf (stderr, "AOT: '%s' refers to %u images; the image format allows fewer than %u.\n",
		        acfg->image->name, n, (guint32) MAX_IMAGE_INDEX);
		return 1;
	}
	e.section (SECT_RODATA, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_IMAGE_TABLE);
	e.int32 (n);
	for (guint32 i = 0; i < n; i++) {
		OrvaImage *image = (OrvaImage *) orvaeg_g_ptr_array_index (acfg->image_table, i);
		OrvaAssemblyName *aname = &image->assembly->aname;
		img_writer_emit_string (e.w, image->assembly_name);
		img_writer_emit_string (e.w, orva_image_get_guid (image));
		img_writer_emit_string (e.w, aname->culture ? aname->culture : "");
		img_writer_emit_string (e.w, (const char *) aname->public_key_token);
		// The four strings vary in length, so the numbers are aligned again for each entry.
		e.align (8);
		e.int32 (aname->flags);
		e.int32 (aname->major);
		e.int32 (aname->minor);
		e.int32 (aname->build);
		e.int32 (aname->revision);
	}
	return 0;
}

/* 17 to 19. The GOT, the identity strings, the collector's name. */
void
emit_got_and_strings (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	e.section (SECT_BSS, 0);
	e.align (8);
	// The GOT takes no room in the file and starts as zeros. Its size is final here: fixed and
	// ordinary slots, trampoline slots and PLT slots.
	img_writer_emit_local_symbol (e.w, acfg->got_symbol, ORVA_AOT_SYM_GOT_END, FALSE);
	e.label (acfg->got_symbol);
	if (acfg->got_offset)
		img_writer_emit_zero_bytes (e.w, (int) (acfg->got_offset * sizeof (gpointer)));
	e.label (ORVA_AOT_SYM_GOT_END);
	img_writer_emit_symbol_size (e.w, acfg->got_symbol, ORVA_AOT_SYM_GOT_END);
	acfg->final_got_size = acfg->got_offset;

	e.section (SECT_RODATA, 1);
	e.align (4);
	e.label (ORVA_AOT_SYM_ASSEMBLY_GUID);
	img_writer_emit_string (e.w, orva_image_get_guid (acfg->image));
	e.section (SECT_RODATA, 1);
	e.align (4);
	e.label (ORVA_AOT_SYM_RUNTIME_VERSION);
	// An empty string is written when the image is not bound to a runtime version, so the label
	// can be pointed to in either case.
	char *build_info = acfg->aot_opts.bind_to_runtime_version ? orva_get_runtime_build_info () : NULL;
	img_writer_emit_string (e.w, build_info ? build_info : "");
	orvaeg_g_free (build_info);
	e.section (SECT_RODATA, 1);
	e.align (4);
	e.label (ORVA_AOT_SYM_ASSEMBLY_NAME);
	img_writer_emit_string (e.w, acfg->image->assembly_name);
}

/* 20 and 21. The file-info record and, in static mode, the module symbol. */
void
emit_file_info (Emitter &e, guint32 gc_name_index)
{
	OrvaAotCompile *acfg = e.acfg;
	OrvaAotOptions *o = &acfg->aot_opts;
	char *sym = orvaeg_g_strdup_printf (ORVA_AOT_SYM_FILE_INFO, acfg->global_prefix);
	e.section (SECT_DATA, 0);
	e.align (8);
	// The record's name does not contain the assembly name, so several static images in one
	// program would clash if it were global. They are told apart by the module symbol written at
	// the end.
	if (!o->static_link)
		img_writer_emit_global (e.w, sym, FALSE);
	e.label (sym);
	e.int32 (ORVA_AOT_FILE_VERSION);
	e.int32 (0);
	// Trampoline labels exist only if emit_trampolines has written the tables; otherwise the
	// record holds null pointers.
	gboolean tramps = acfg->num_trampoline_got_entries > 0;
	const char *pointers [] = {
		acfg->got_symbol,
		ORVA_AOT_SYM_METHODS,
		NULL, /* eh_frame */
		ORVA_AOT_SYM_BLOB,
		ORVA_AOT_SYM_CLASS_NAME_TABLE,
		ORVA_AOT_SYM_CLASS_INFO_OFFSETS,
		ORVA_AOT_SYM_METHOD_INFO_OFFSETS,
		ORVA_AOT_SYM_EX_INFO_OFFSETS,
		ORVA_AOT_SYM_CODE_OFFSETS,
		(acfg->flags & ORVA_AOT_FILE_FLAG_DIRECT_METHOD_ADDRESSES) ? ORVA_AOT_SYM_METHOD_ADDRESSES : NULL,
		ORVA_AOT_SYM_EXTRA_METHOD_INFO_OFFSETS,
		ORVA_AOT_SYM_EXTRA_METHOD_TABLE,
		ORVA_AOT_SYM_GOT_INFO_OFFSETS,
		ORVA_AOT_SYM_METHODS_END,
		ORVA_AOT_SYM_UNWIND_INFO,
		ORVA_AOT_SYM_MEM_END,
		ORVA_AOT_SYM_IMAGE_TABLE,
		ORVA_AOT_SYM_PLT,
		ORVA_AOT_SYM_PLT_END,
		ORVA_AOT_SYM_ASSEMBLY_GUID,
		ORVA_AOT_SYM_RUNTIME_VERSION,
		tramps ? ORVA_AOT_SYM_SPECIFIC_TRAMPOLINES : NULL,
		tramps ? ORVA_AOT_SYM_STATIC_RGCTX_TRAMPOLINES : NULL,
		tramps ? ORVA_AOT_SYM_IMT_THUNKS : NULL,
		tramps ? ORVA_AOT_SYM_GSHAREDVT_ARG_TRAMPOLINES : NULL,
		NULL, /* thumb_end */
		o->static_link ? ORVA_AOT_SYM_GLOBALS : NULL,
		ORVA_AOT_SYM_ASSEMBLY_NAME,
		ORVA_AOT_SYM_UNBOX_TRAMPOLINES,
		ORVA_AOT_SYM_UNBOX_TRAMPOLINES_END,
	};
	// The pointers and the numbers after them form one record that is read by position. Adding,
	// removing or moving a field changes the format and has to go along with the structure that
	// reads it.
	for (const char *ptr : pointers)
		e.pointer (ptr);
	e.int32 (acfg->plt_got_offset_base);
	// In bytes, unlike the PLT base before it, which is a slot number: 300 slots are written as
	// 1200.
	e.int32 (acfg->got_offset * (guint32) sizeof (gpointer));
	e.int32 (acfg->plt_offset);
	e.int32 (acfg->nmethods);
	e.int32 (acfg->flags);
	e.int32 (acfg->opts);
	e.int32 (acfg->simd_opts);
	e.int32 (gc_name_index);
	for (int k = 0; k < ORVA_AOT_TRAMP_NUM; k++)
		e.int32 (acfg->num_trampolines [k]);
	for (int k = 0; k < ORVA_AOT_TRAMP_NUM; k++)
		e.int32 (acfg->trampoline_got_offset_base [k]);
	for (int k = 0; k < ORVA_AOT_TRAMP_NUM; k++)
		e.int32 (acfg->trampoline_size [k]);
	e.int32 ((guint32) o->nrgctx_fetch_trampolines);
	e.int32 ((guint32) ORVA_AOT_DOUBLE_ALIGN);
	e.int32 ((guint32) ORVA_AOT_LONG_ALIGN);
	e.int32 (ORVA_TRAMPOLINE_NUM);
	e.int32 (0); /* no trampoline pages */
	for (int k = 0; k < ORVA_AOT_TRAMP_NUM; k++)
		e.int32 (0);
	img_writer_emit_symbol_size (e.w, sym, ".");

	if (o->static_link) {
		char *module_sym = orvaeg_g_strdup_printf (ORVA_AOT_SYM_MODULE_INFO, acfg->global_prefix,
		        acfg->assembly_name_sym);
		// Copied into the mempool because the driver prints it after emission has ended.
		acfg->static_linking_symbol = orva_mempool_strdup (acfg->mempool, module_sym);
		img_writer_emit_global (e.w, module_sym, FALSE);
		e.align (4);
		e.label (module_sym);
		e.pointer (sym);
		orvaeg_g_free (module_sym);
	}
	orvaeg_g_free (sym);
}

/* 23. The static-linking table. */
int
emit_globals (Emitter &e)
{
	OrvaAotCompile *acfg = e.acfg;
	guint32 n = acfg->globals ? acfg->globals->len : 0;
	guint32 *hashes = (guint32 *) orvaeg_malloc0 ((n + 1) * sizeof (guint32));
	// The names are hashed so that a symbol can be looked up by name in a program where the images
	// are linked in.
	for (guint32 i = 0; i < n; i++)
		hashes [i] = orva_metadata_str_hash (orvaeg_g_ptr_array_index (acfg->globals, i));
	guint32 nbuckets = orva_aot_hash_table_buckets (n);
	guint32 nentries = 0;
	OrvaAotHashEntry *entries = nbuckets < HASH16_LIMIT ? orva_aot_hash_chain (nbuckets, n, hashes, &nentries) : NULL;
	orvaeg_g_free (hashes);
	if (!entries || nentries >= HASH16_LIMIT) {
		fprintf (stderr, "AOT: the static-linking table needs %u buckets and %u entries; the image format allows "
		                 "fewer than %u of each.\n",
		        nbuckets, nentries, HASH16_LIMIT);
		orvaeg_g_free (entries);
		return 1;
	}
	char *hash_label = orvaeg_g_strdup_printf ("%s%s", acfg->temp_prefix, "globals_hash");
	e.section (SECT_RODATA, 0);
	e.align (8);
	e.label (hash_label);
	img_writer_emit_int16 (e.w, (int) nbuckets);
	for (guint32 i = 0; i < nentries; i++) {
		// Items are one-based: item 1 is the first name and address pair behind the hash pointer,
		// and 0 is an empty bucket.
		img_writer_emit_int16 (e.w, (int) entries [i].item);
		img_writer_emit_int16 (e.w, (int) entries [i].next);
	}
	orvaeg_g_free (entries);
	for (guint32 i = 0; i < n; i++) {
		char *name = orvaeg_g_strdup_printf (ORVA_AOT_SYM_GLOBAL_NAME, (int) i);
		e.section (SECT_RODATA, 1);
		e.align (4);
		e.label (name);
		img_writer_emit_string (e.w, (const char *) orvaeg_g_ptr_array_index (acfg->globals, i));
		orvaeg_g_free (name);
	}
	// A pointer to the hash table, then a name and address pair per global, closed by a pair of
	// zeros. The pairs keep the order of acfg->globals, on which the items in the hash table
	// depend.
	e.section (SECT_DATA, 0);
	e.align (8);
	e.label (ORVA_AOT_SYM_GLOBALS);
	e.pointer (hash_label);
	for (guint32 i = 0; i < n; i++) {
		char *name = orvaeg_g_strdup_printf (ORVA_AOT_SYM_GLOBAL_NAME, (int) i);
		e.pointer (name);
		e.pointer ((const char *) orvaeg_g_ptr_array_index (acfg->globals, i));
		orvaeg_g_free (name);
	}
	e.int32 (0);
	e.int32 (0);
	orvaeg_g_free (hash_label);
	return 0;
}

} // namespace

static int emit_image (OrvaAotCompile *acfg);

// Wraps emit_image so that the index table, which is shared file-wide, is released on each of its
// early returns too. That shared table also means that two images cannot be emitted at the same
// time.
extern "C" int
orva_aot_emit_image (OrvaAotCompile *acfg)
{
	int res = emit_image (acfg);
	orvaeg_g_free (methods_by_index);
	methods_by_index = NULL;
	methods_by_index_len = 0;
	return res;
}

static int
emit_image (OrvaAotCompile *acfg)
{
	Emitter e { acfg, acfg->w };
	OrvaAotOptions *o = &acfg->aot_opts;

	index_methods (acfg);
	name_methods (acfg);

	// A DWARF writer is created unless "nodebug" is given without "dwarfdebug". The later steps
	// test acfg->dwarf, not the options.
	if (!(o->nodebug && !o->dwarf_debug)) {
		if (o->dwarf_debug && !orva_debug_enabled ()) {
			fprintf (stderr, "The dwarf AOT option requires the --debug option.\n");
			return 1;
		}
		// acfg owns the writer from here on; close_logs_and_free destroys it, also after a failure
		// below.
		acfg->dwarf = orva_dwarf_writer_create (acfg->w, NULL, 0, FALSE, TRUE);
	}
	img_writer_emit_start (acfg->w);
	if (acfg->dwarf) {
		char *base = orvaeg_g_path_get_basename (acfg->image->name);
		orva_dwarf_writer_emit_base_info (acfg->dwarf, base, orva_unwind_get_cie_program ());
		orvaeg_g_free (base);
	}

	// The order is fixed by what the steps leave behind: code before the method records that
	// change its patches, GOT users before emit_got_info, exception records before the unwind
	// programs they refer to, and whatever encodes references before the image table.
	emit_code (e);
	emit_method_tables (e);
	emit_method_info (e);
	emit_extra_methods (e);
	if (o->full_aot)
		emit_trampolines (e);
	if (emit_class_name_table (e) != 0)
		return 1;
	guint32 *plt_info = NULL;
	emit_got_info (e, &plt_info);
	if (emit_ex_info (e) != 0) {
		orvaeg_g_free (plt_info);
		return 1;
	}
	emit_unwind_info (e);
	emit_class_info (e);
	emit_plt (e, plt_info);
	orvaeg_g_free (plt_info);
	if (emit_image_table (e) != 0)
		return 1;
	emit_got_and_strings (e);

	const char *gc_name = orva_gc_get_gc_name ();
	// Goes into the blob with its terminator. It has to be added before the blob is written, and
	// its offset is needed by the record.
	guint32 gc_name_index = add_to_blob (acfg, (const guint8 *) gc_name, (guint32) strlen (gc_name) + 1);
	emit_file_info (e, gc_name_index);

	e.section (SECT_RODATA, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_BLOB);
	// Nothing may be added to the blob after this line, since its bytes are copied out here.
	e.bytes (acfg->blob, (int) acfg->blob_len);

	// Runs after the other sections because it lists the global symbols collected in
	// acfg->globals.
	if (o->static_link && emit_globals (e) != 0)
		return 1;

	if (acfg->dwarf) {
		// Uses the start and end labels that emit_code has placed around each method, with the
		// same index for the end label.
		for (int i = 0; i < acfg->cfgs_size; i++) {
			OrvaCompile *cfg = cfg_of (acfg, (guint32) i);
			if (!cfg)
				continue;
			char *end = method_end_label (acfg, (guint32) i);
			orva_dwarf_writer_emit_method (acfg->dwarf, cfg, cfg->method, cfg->asm_symbol, end, cfg->native_code,
			        cfg->code_len, cfg->args, cfg->locals, cfg->unwind_ops, NULL);
			orvaeg_g_free (end);
		}
		orva_dwarf_writer_close (acfg->dwarf);
	}

	// Goes to the same text subsection as the method address table, behind everything written
	// there so far.
	e.section (SECT_TEXT, 1);
	e.align (8);
	e.label (ORVA_AOT_SYM_MEM_END);
	return 0;
}
