/*
 * mini-gc.cpp: precise stack GC maps (see mini-gc.h). A map is built after code generation
 * from the frame layout, the back end's slot-type notes and the variables' liveness at each
 * call site, compressed to the slots that matter and encoded into one block of domain memory
 * stored with the method's compiled-code record. The thread callbacks let a precise collector
 * mark a stack: a conservative pass scans what no map describes and remembers the REF slots,
 * a precise pass marks those.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mini/exec/mini-gc.h"
#include "mini/driver/jit-startup.h"
#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "mini/x86/x86-call-conv.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/loader/mempool.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "utils/orva-counters.h"
#include "utils/thread-registry.h"
#include "mini/passes/live-ranges.h"
#include "mini/x86/x86-registers.h"

// Two halves share one encoded byte format. While a method is compiled, mini_gc_init_cfg opens a
// work record, the back end adds slot notes to it, and mini_gc_create_gc_map fills REF and PIN
// tables with a bit per slot or register and call site, through passes in which a later one
// overrides an earlier one; create_map then writes the result as a block. During a collection the
// suspend callback stores a thread's context, and the mark callback must run with precise off
// before it runs with precise on, because the first run fills the records the second reads.
// create_map and mini_gc_decode_map must change together.
#define SIZEOF_SLOT 4
/* Callee-saved registers of the back end, in the order of the compact register masks. */
static const int compact_regs [] = { X86_EBX, X86_ESI, X86_EDI };
/* Frames whose REF slots one conservative pass can remember for the precise pass. */
#define MAX_FRAMES 50

/* ---- statistics ---- */

static gint32 stat_gc_maps_size, stat_gc_callsites_size, stat_gc_bitmaps_size, stat_gc_map_struct_size;
static gint32 stat_callsites8, stat_callsites16, stat_callsites32;
// create_map puts a slot in just one of the three classes: pinned at any call site counts as pin,
// otherwise REF at any call site counts as ref, otherwise noref. Their sum is stat_all_slots.
static gint32 stat_all_slots, stat_ref_slots, stat_noref_slots, stat_pin_slots;
static gint32 stat_tls_data_size;
// scanned_all is the sum of the precise, other, native and pin totals. scanned_using_maps overlaps
// that sum, being precise plus pin, and scanned_pin_regs stays outside it because those bytes are
// already counted in callee frames.
static gint64 scanned_all, scanned_native, scanned_other, scanned_using_maps, scanned_precisely, scanned_pin,
        scanned_pin_regs;

static gboolean enable_gc_maps_for_aot;
/* ORVA_GCMAP_COUNT: -1 when unset. */
static int gcmap_count_limit = -1;
// Counts the compilations that qualify for a map, not all compilations; it is compared with
// gcmap_count_limit.
static gint32 gcmap_compile_count;
/* ORVA_PRECISE_COUNT: -1 when unset; read once. */
static int precise_frame_limit = -1;
static gboolean precise_frame_limit_read;
static gint32 precise_frame_count;

/* ---- the work record of one compilation ---- */

typedef struct SlotNote {
	struct SlotNote *next;
	guint32 word; /* offset or slot number in the high 16 bits, slot type in the low 8 */
} SlotNote;

typedef struct {
	// The high half of a note differs between the lists: here it is a signed byte offset from EBP,
	// in from_cfa a count of slots below the CFA.
	SlotNote *from_fp;
	SlotNote *from_cfa;
	// Byte offsets from EBP, both multiples of SIZEOF_SLOT; max_offset is exclusive.
	gint32 min_offset, max_offset;
	gint32 nslots, nregs;
	// Sorted by pc_offset. An index into this array is also the column number in the four bitmaps
	// and the row number in the encoded map.
	OrvaGCCallSite **callsites;
	gint32 ncallsites;
	gint32 bitmap_width;
	// A slot's type at a call site is the pair of its bits here: only ref set is REF, only pin set
	// is PIN, neither is NOREF. Both are not set together, since set_type writes the pair as a
	// whole.
	guint8 *stack_ref, *stack_pin; /* nslots rows */
	guint8 *reg_ref, *reg_pin; /* nregs rows */
} GCCompileInfo;

/* The frame register is EBP, and after the prolog the CFA is EBP + 8. */
#define CFA_OFFSET 8

// Packs position and type into one word. The cast keeps the low 16 bits of a negative number, so
// -8 is stored as 0xfff8 in the high half and note_hi turns it back into -8; hi must therefore fit
// in 16 signed bits.
static void
note_slot (OrvaCompile *cfg, SlotNote **list, int hi, OrvaGCSlotType type)
{
	SlotNote *n = (SlotNote *) orva_mempool_alloc0 (cfg->mempool, sizeof (SlotNote));
	n->word = ((guint32) hi << 16) | (guint32) type;
	n->next = *list;
	*list = n;
}

// Records a type for the slot at this byte offset from the frame register. It applies to every
// call site until process_param_area, process_variables or process_finally_clauses overrides it.
// With no map wanted the call does nothing, so the back end need not test for that.
extern "C" void
mini_gc_set_slot_type_from_fp (OrvaCompile *cfg, int slot_offset, OrvaGCSlotType type)
{
	if (!cfg->gc_maps || !cfg->gc_info)
		return;
	orvaeg_assert (slot_offset % SIZEOF_SLOT == 0);
	note_slot (cfg, &((GCCompileInfo *) cfg->gc_info)->from_fp, slot_offset, type);
}

// Takes a byte offset from the CFA that is zero or negative and stores it as a positive slot
// count: -8 is kept as 2, and process_notes turns that back into the frame offset 8 - 2 * 4 = 0.
extern "C" void
mini_gc_set_slot_type_from_cfa (OrvaCompile *cfg, int slot_offset, OrvaGCSlotType type)
{
	if (!cfg->gc_maps || !cfg->gc_info)
		return;
	orvaeg_assert (slot_offset <= 0);
	orvaeg_assert (slot_offset % SIZEOF_SLOT == 0);
	note_slot (cfg, &((GCCompileInfo *) cfg->gc_info)->from_cfa, -slot_offset / SIZEOF_SLOT, type);
}

// The shift is done on the signed value so that the sign bit is copied down and negative frame
// offsets stay negative.
static int
note_hi (guint32 word)
{
	return (gint32) word >> 16;
}

/* ---- start-up and switching on ---- */

static gpointer thread_attach_func (void);
static void thread_detach_func (gpointer user_data);
static void thread_suspend_func (gpointer user_data, void *sigctx, OrvaContext *ctx);
static void thread_mark_func (gpointer user_data, guint8 *stack_start, guint8 *stack_end, gboolean precise);

static OrvaGCCallbacks gc_callbacks = { thread_attach_func, thread_detach_func, thread_suspend_func, thread_mark_func };

// Has to run before the first mini_gc_init_cfg, since it sets the compilation limit and zeroes the
// count that limit is compared with.
extern "C" void
mini_gc_init (void)
{
	orva_gc_set_gc_callbacks (&gc_callbacks);
	(void) orva_gc_get_logfile ();

	const char *env = getenv ("ORVA_GCMAP_DEBUG");
	/* No option is known yet: any item of the comma list (an empty value has none) is refused. */
	if (env && *env) {
		fprintf (stderr, "Invalid format for the ORVA_GCMAP_DEBUG env variable: '%s'\n", env);
		exit (1);
	}
	// The count starts at 1, so a limit of 0 gives no compilation a map; atoi also returns 0 for
	// text that is not a number. A value of -1 is the same as leaving the variable unset.
	const char *count = getenv ("ORVA_GCMAP_COUNT");
	gcmap_count_limit = count ? atoi (count) : -1;
	gcmap_compile_count = 0;

	// The kind flag must agree with the variable behind the pointer: ORVA_COUNTER_INT goes with
	// the gint32 counters, ORVA_COUNTER_LONG with the gint64 ones.
	int gc = ORVA_COUNTER_GC;
	orva_counters_register ("GC Maps size", gc | ORVA_COUNTER_INT | ORVA_COUNTER_BYTES, &stat_gc_maps_size);
	orva_counters_register ("GC Call Sites size", gc | ORVA_COUNTER_INT | ORVA_COUNTER_BYTES, &stat_gc_callsites_size);
	orva_counters_register ("GC Bitmaps size", gc | ORVA_COUNTER_INT | ORVA_COUNTER_BYTES, &stat_gc_bitmaps_size);
	orva_counters_register ("GC Map struct size", gc | ORVA_COUNTER_INT | ORVA_COUNTER_BYTES, &stat_gc_map_struct_size);
	orva_counters_register ("GC Call Sites encoded using 8 bits", gc | ORVA_COUNTER_INT, &stat_callsites8);
	orva_counters_register ("GC Call Sites encoded using 16 bits", gc | ORVA_COUNTER_INT, &stat_callsites16);
	orva_counters_register ("GC Call Sites encoded using 32 bits", gc | ORVA_COUNTER_INT, &stat_callsites32);
	orva_counters_register ("GC Map slots (all)", gc | ORVA_COUNTER_INT, &stat_all_slots);
	orva_counters_register ("GC Map slots (ref)", gc | ORVA_COUNTER_INT, &stat_ref_slots);
	orva_counters_register ("GC Map slots (noref)", gc | ORVA_COUNTER_INT, &stat_noref_slots);
	orva_counters_register ("GC Map slots (pin)", gc | ORVA_COUNTER_INT, &stat_pin_slots);
	orva_counters_register ("GC TLS Data size", gc | ORVA_COUNTER_INT | ORVA_COUNTER_BYTES, &stat_tls_data_size);
	orva_counters_register ("Stack space scanned (all)", gc | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES, &scanned_all);
	orva_counters_register ("Stack space scanned (native)", gc | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES, &scanned_native);
	orva_counters_register ("Stack space scanned (other)", gc | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES, &scanned_other);
	orva_counters_register ("Stack space scanned (using GC Maps)", gc | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES,
	        &scanned_using_maps);
	orva_counters_register ("Stack space scanned (precise)", gc | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES,
	        &scanned_precisely);
	orva_counters_register ("Stack space scanned (pin)", gc | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES, &scanned_pin);
	orva_counters_register ("Stack space scanned (pin registers)", gc | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES,
	        &scanned_pin_regs);
}

// Takes effect for ahead-of-time compilations that reach mini_gc_init_cfg afterwards; other
// compilations depend on the collector's precise stack setting instead.
extern "C" void
mini_gc_enable_gc_maps_for_aot (void)
{
	enable_gc_maps_for_aot = TRUE;
}

// Decides whether this compilation builds a map. It must run before the back end reports slot
// types, because the two setters drop their notes while gc_info is null.
extern "C" void
mini_gc_init_cfg (OrvaCompile *cfg)
{
	if (!orva_gc_is_moving ())
		return;
	// Both settings are needed with any moving collector, so they are made even if no map follows.
	// Sharing is turned off because process_variables writes NOREF at every call site for a plain
	// value, which would wipe out the REF of a reference living in the same slot.
	cfg->disable_ref_noref_stack_slot_share = TRUE;
	cfg->gen_write_barriers = TRUE;

	if (cfg->compile_aot ? !enable_gc_maps_for_aot : !orva_gc_precise_stack_mark_enabled ())
		return;

	/* Bisection aid: only the first ORVA_GCMAP_COUNT compilations get maps. */
	int n = __sync_add_and_fetch (&gcmap_compile_count, 1);
	// With a limit of 3, compilations 1 to 3 get maps, the third also prints its name, and the
	// fourth returns here without gc_maps being set. Halving the limit repeatedly thus leads to
	// the method whose map makes a difference.
	if (gcmap_count_limit != -1) {
		if (n == gcmap_count_limit) {
			char *name = orva_method_full_name (cfg->method, TRUE);
			printf ("LAST: %s\n", name);
			fflush (stdout);
			orvaeg_g_free (name);
		}
		if (n > gcmap_count_limit)
			return;
	}
	// The flag and the record are set together, and later entry points test both. Zeroed memory
	// gives empty note lists.
	cfg->gc_maps = TRUE;
	cfg->gc_info = orva_mempool_alloc0 (cfg->mempool, sizeof (GCCompileInfo));
}

/* ---- the bitmaps of the builder: one row per slot or register, one bit per call site ---- */

static inline void
set_bit (guint8 *bitmap, int width, int row, int col)
{
	// Columns are packed eight to a byte, lowest bit first: column 10 is bit 2 of the row's second
	// byte.
	bitmap [row * width + col / 8] |= (guint8) (1 << (col % 8));
}

static inline void
clear_bit (guint8 *bitmap, int width, int row, int col)
{
	bitmap [row * width + col / 8] &= (guint8) ~(1 << (col % 8));
}

static inline gboolean
get_bit (const guint8 *bitmap, int width, int row, int col)
{
	return (bitmap [row * width + col / 8] & (1 << (col % 8))) != 0;
}

// Writes both bitmaps for each type, so the latest call fully replaces what an earlier pass
// decided and no stale bit of the other kind remains.
static void
set_type (guint8 *ref, guint8 *pin, int width, int row, int col, OrvaGCSlotType type)
{
	switch (type) {
	case SLOT_REF:
		set_bit (ref, width, row, col);
		clear_bit (pin, width, row, col);
		break;
	case SLOT_PIN:
		clear_bit (ref, width, row, col);
		set_bit (pin, width, row, col);
		break;
	case SLOT_NOREF:
		clear_bit (ref, width, row, col);
		clear_bit (pin, width, row, col);
		break;
	}
}

// Rows outside the frame range are ignored, so passes may hand in a slot computed from an offset
// without checking it first.
static void
set_slot (GCCompileInfo *g, int slot, int callsite, OrvaGCSlotType type)
{
	if (slot < 0 || slot >= g->nslots)
		return;
	set_type (g->stack_ref, g->stack_pin, g->bitmap_width, slot, callsite, type);
}

static void
set_slot_everywhere (GCCompileInfo *g, int slot, OrvaGCSlotType type)
{
	for (int i = 0; i < g->ncallsites; i++)
		set_slot (g, slot, i, type);
}

// There is no range check as in set_slot: hreg must lie between 0 and ORVA_MAX_IREGS - 1. Rows of
// registers the method does not use may be written, but create_map skips them.
static void
set_reg (GCCompileInfo *g, int hreg, int callsite, OrvaGCSlotType type)
{
	set_type (g->reg_ref, g->reg_pin, g->bitmap_width, hreg, callsite, type);
}

// Slot 0 is the lowest address of the frame. With min_offset -24, offset -24 is slot 0, -4 is slot
// 5 and the first incoming argument at +8 is slot 8.
static int
fp_offset_to_slot (GCCompileInfo *g, int offset)
{
	return (offset - g->min_offset) / SIZEOF_SLOT;
}

// The bit number is the variable's index in cfg->varinfo, so variable 10 is bit 2 of byte 1. A
// call site with a null liveness set answers FALSE for every variable.
static gboolean
var_live_at (OrvaGCCallSite *cs, int var_index)
{
	return cs->liveness && (cs->liveness [var_index / 8] & (1 << (var_index % 8))) != 0;
}

/* ---- frame range and call sites ---- */

static int
var_size (OrvaInst *ins)
{
	// A byref or untyped variable takes one pointer-sized slot whatever it refers to.
	OrvaType *t = ins->inst_vtype;
	if (!t || t->byref)
		return SIZEOF_SLOT;
	// orva_type_stack_size needs somewhere to put the alignment, which is not used here. A size of
	// zero is raised to one slot, so each variable occupies at least one.
	int align;
	int size = orva_type_stack_size (t, &align);
	return size > 0 ? size : SIZEOF_SLOT;
}

// Variables kept in a register or addressed from another base register fail this test, and so
// neither widen the frame range nor touch a stack row.
static gboolean
is_frame_var (OrvaCompile *cfg, OrvaInst *ins)
{
	return ins && ins->opcode == OP_REGOFFSET && ins->inst_basereg == cfg->frame_reg;
}

// Finds the lowest and highest frame offsets that can hold something of interest by widening a
// starting range, and derives the number of rows from them. It has to run before any offset is
// turned into a slot.
static void
compute_frame_range (OrvaCompile *cfg, GCCompileInfo *g)
{
	orvaeg_assert (cfg->frame_reg == X86_EBP);
	// Starting with 0 to 8 keeps the saved EBP at fp+0 and the return address at fp+4 inside the
	// range, so a frame has at least two slots.
	int min_offset = 0;
	int max_offset = CFA_OFFSET;

	/* Incoming arguments and every other variable with a frame home. */
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *ins = cfg->varinfo [i];
		if (!is_frame_var (cfg, ins))
			continue;
		min_offset = MIN (min_offset, ins->inst_offset);
		max_offset = MAX (max_offset, ins->inst_offset + var_size (ins));
	}
	for (SlotNote *n = g->from_fp; n; n = n->next) {
		min_offset = MIN (min_offset, note_hi (n->word));
		max_offset = MAX (max_offset, note_hi (n->word) + SIZEOF_SLOT);
	}
	if (cfg->locals_min_stack_offset < cfg->locals_max_stack_offset)
		min_offset = MIN (min_offset, cfg->locals_min_stack_offset);
	/* The spill slots and the callee-saved registers pushed in the prolog lie inside the frame. */
	for (int bank = 0; bank < ORVA_NUM_REGBANKS; bank++)
		for (int s = 0; s < cfg->spill_slot_offsets_len [bank]; s++)
			if (cfg->spill_slot_offsets [bank] && cfg->spill_slot_offsets [bank][s] != -1)
				min_offset = MIN (min_offset, cfg->spill_slot_offsets [bank][s]);
	// The pushes go directly below EBP: a method using EBX and ESI gives 8, so the range reaches
	// down to fp-8 at least. Methods that save an LMF are left out of this count.
	int pushed = 0;
	if (!cfg->method || !cfg->method->save_lmf)
		for (int reg : compact_regs)
			if (cfg->used_int_regs & (1u << reg))
				pushed += SIZEOF_SLOT;
	min_offset = MIN (min_offset, -pushed);

	// Masking rounds the lower end down and the upper end up, also for negative numbers: -10
	// becomes -12 and 9 becomes 12. The range can only grow, and its length is a whole number of
	// slots.
	min_offset &= ~(SIZEOF_SLOT - 1);
	max_offset = (max_offset + SIZEOF_SLOT - 1) & ~(SIZEOF_SLOT - 1);
	g->min_offset = min_offset;
	g->max_offset = max_offset;
	g->nslots = (max_offset - min_offset) / SIZEOF_SLOT;
	g->nregs = ORVA_MAX_IREGS;
}

// qsort passes the addresses of array elements, which are pointers themselves, hence the double
// indirection. Comparing instead of subtracting cannot overflow.
static int
compare_callsites (const void *a, const void *b)
{
	const OrvaGCCallSite *x = *(OrvaGCCallSite *const *) a;
	const OrvaGCCallSite *y = *(OrvaGCCallSite *const *) b;
	return x->pc_offset < y->pc_offset ? -1 : x->pc_offset > y->pc_offset ? 1 :
	                                                                        0;
}

// Counts the call sites of all blocks, then gathers and sorts them, which fixes the column numbers
// used by every later pass.
static void
collect_callsites (OrvaCompile *cfg, GCCompileInfo *g)
{
	int n = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		n += (int) orvaeg_g_slist_length (bb->gc_callsite_liveness);
	// Room for one pointer is requested even with no call sites, so the allocation size is never
	// zero.
	g->callsites = (OrvaGCCallSite **) orva_mempool_alloc0 (cfg->mempool, sizeof (gpointer) * (n ? n : 1));
	int i = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaegSList *l = bb->gc_callsite_liveness; l; l = l->next)
			g->callsites [i++] = (OrvaGCCallSite *) l->data;
	// The lists come in block order, which need not be address order.
	qsort (g->callsites, n, sizeof (gpointer), compare_callsites);
	OrvaGCCallSite **callsites = g->callsites;
	// Offsets must be strictly ascending: two call sites at the same offset would leave the stack
	// scan unable to tell which row applies.
	for (i = 1; i < n; i++)
		orvaeg_assert (callsites [i - 1]->pc_offset < callsites [i]->pc_offset);
	g->ncallsites = n;
}

/* ---- classification ---- */

/* A spill slot written by OP_GC_SPILL_SLOT_LIVENESS_DEF holds its value from there to the end
 * of that block (spill slots never outlive the block's local allocation). */
static void
process_spill_slots (OrvaCompile *cfg, GCCompileInfo *g)
{
	// First every assigned spill slot is set to NOREF at all call sites, replacing the initial
	// PIN. A double covers two slots and a SIMD value four; -1 marks an entry without a frame
	// home.
	for (int bank = 0; bank < ORVA_NUM_REGBANKS; bank++) {
		if (!cfg->spill_slot_offsets [bank])
			continue;
		for (int s = 0; s < cfg->spill_slot_offsets_len [bank]; s++) {
			int offset = cfg->spill_slot_offsets [bank][s];
			if (offset == -1)
				continue;
			int size = bank == ORVA_REG_DOUBLE ? 8 : bank == ORVA_REG_SIMD ? 16 :
			                                                                 SIZEOF_SLOT;
			for (int k = 0; k < size / SIZEOF_SLOT; k++)
				set_slot_everywhere (g, fp_offset_to_slot (g, offset) + k, SLOT_NOREF);
		}
	}
	// Then the slots holding references or managed pointers are raised again, one call site at a
	// time. Only definitions in the call site's own block and before its offset count: one at 0x20
	// affects a call site at 0x34 but not one at 0x18.
	for (int i = 0; i < g->ncallsites; i++) {
		OrvaGCCallSite *cs = g->callsites [i];
		for (OrvaInst *def = cs->bb ? cs->bb->code : NULL; def; def = def->next) {
			if (def->opcode != OP_GC_SPILL_SLOT_LIVENESS_DEF || def->backend.pc_offset >= cs->pc_offset)
				continue;
			// The definition carries the spill slot number in inst_c0 and the register bank in
			// inst_c1. Banks other than these two hold no pointers and keep NOREF.
			int bank = def->inst_c1;
			if (bank != ORVA_REG_INT_REF && bank != ORVA_REG_INT_MP)
				continue;
			if (def->inst_c0 < 0 || def->inst_c0 >= cfg->spill_slot_offsets_len [bank])
				continue;
			int offset = cfg->spill_slot_offsets [bank][def->inst_c0];
			set_slot (g, fp_offset_to_slot (g, offset), i, bank == ORVA_REG_INT_REF ? SLOT_REF : SLOT_PIN);
		}
	}
}

static void
process_notes (GCCompileInfo *g)
{
	// CFA notes go first, so a frame-pointer note for the same slot wins.
	for (SlotNote *n = g->from_cfa; n; n = n->next)
		set_slot_everywhere (g, fp_offset_to_slot (g, CFA_OFFSET - note_hi (n->word) * SIZEOF_SLOT),
		        (OrvaGCSlotType) (n->word & 0xff));
	for (SlotNote *n = g->from_fp; n; n = n->next)
		set_slot_everywhere (g, fp_offset_to_slot (g, note_hi (n->word)), (OrvaGCSlotType) (n->word & 0xff));
}

/* Outgoing arguments stored into the reserved area at the bottom of the frame hold nothing the
 * caller owns. With pushed arguments the area lies below the frame. */
static void
process_param_area (OrvaCompile *cfg, GCCompileInfo *g)
{
	if (!cfg->arch.no_pushes)
		return;
	// sp_fp is where the stack pointer stands relative to EBP. With stack alignment the distance
	// from the CFA, the frame plus 8 bytes, is rounded up to 16: a frame_size of 20 gives (20 + 8
	// + 15) & ~15 = 32, less 8 is 24, so sp_fp is -24.
	int sp_fp = -(cfg->frame_size);
	if (orva_do_x86_stack_align)
		sp_fp = -(((cfg->frame_size + 8 + 15) & ~15) - 8);
	for (int i = 0; i < g->ncallsites; i++) {
		for (OrvaegSList *l = g->callsites [i]->param_slots; l; l = l->next) {
			OrvaInst *def = (OrvaInst *) l->data;
			int size = SIZEOF_SLOT;
			if (def->inst_vtype && orva_type_is_struct (def->inst_vtype))
				size = var_size (def);
			// An argument's inst_offset counts from the stack pointer, so adding sp_fp makes it a
			// frame offset. The slots become NOREF at every call site, not just at the one the
			// argument belongs to.
			int slot = fp_offset_to_slot (g, sp_fp + def->inst_offset);
			for (int j = 0; j < size / SIZEOF_SLOT; j++)
				set_slot_everywhere (g, slot + j, SLOT_NOREF);
		}
	}
}

static void
process_variables (OrvaCompile *cfg, GCCompileInfo *g)
{
	/* The locals area holds nothing unless a variable below says so. */
	if (cfg->locals_min_stack_offset < cfg->locals_max_stack_offset)
		for (int off = cfg->locals_min_stack_offset; off < cfg->locals_max_stack_offset; off += SIZEOF_SLOT)
			set_slot_everywhere (g, fp_offset_to_slot (g, off), SLOT_NOREF);

	// The index serves two purposes: entries below locals_start are arguments, and the same index
	// selects the variable's bit in a call site's liveness set.
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *ins = cfg->varinfo [i];
		if (!ins)
			continue;
		OrvaType *t = ins->inst_vtype;
		gboolean is_arg = i < cfg->locals_start;
		// These variables count as live at every call site without asking the liveness sets; a
		// variable whose address was taken can be read or written through that address, where its
		// own live range does not show it.
		gboolean always = is_arg || (ins->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN));
		gboolean is_ref = t && !t->byref && orva_type_is_reference (t);
		gboolean is_struct = t && !t->byref && ins->klass && ins->klass->valuetype && !is_ref;

		// A variable in a register is described in the register rows only. Byrefs are pinned at
		// every call site, references are REF only where live, and everything else is NOREF.
		if (ins->opcode == OP_REGVAR) {
			int hreg = ins->dreg;
			orvaeg_assert (hreg < ORVA_MAX_IREGS);
			if (hreg < 0)
				continue;
			for (int c = 0; c < g->ncallsites; c++) {
				OrvaGCCallSite *cs = g->callsites [c];
				if (t && t->byref)
					set_reg (g, hreg, c, SLOT_PIN);
				else if (is_ref || (ins->flags & ORVA_INST_GC_REF))
					set_reg (g, hreg, c, (always || var_live_at (cs, i)) ? SLOT_REF : SLOT_NOREF);
				else
					set_reg (g, hreg, c, SLOT_NOREF);
			}
			continue;
		}
		if (!is_frame_var (cfg, ins))
			continue;

		int first = fp_offset_to_slot (g, ins->inst_offset);
		// Rounded up, so a 6-byte variable covers two slots.
		int nslots = (var_size (ins) + SIZEOF_SLOT - 1) / SIZEOF_SLOT;
		for (int c = 0; c < g->ncallsites; c++) {
			OrvaGCCallSite *cs = g->callsites [c];
			gboolean live = always || var_live_at (cs, i);
			OrvaGCSlotType type;
			// The order of these tests matters. A dead argument is dropped before its type is
			// looked at, and byrefs come before references because they may point into the middle
			// of an object, which a REF slot must not do.
			if (is_arg && (ins->flags & ORVA_INST_DEAD))
				type = SLOT_NOREF;
			else if (t && t->byref)
				type = (is_arg || live) ? SLOT_PIN : SLOT_NOREF;
			else if (is_struct)
				/* No reference bitmap of the structure is at hand: keep it whole. */
				type = ins->klass->has_references ? SLOT_PIN : SLOT_NOREF;
			else if (is_ref)
				type = live ? SLOT_REF : SLOT_NOREF;
			else
				type = SLOT_NOREF;
			// Each slot of the variable gets the same type, so a structure with references is
			// pinned over its whole length.
			for (int s = 0; s < nslots; s++)
				set_slot (g, first + s, c, type);
		}
	}
}

/* Liveness is not trusted inside finally blocks: everything there is pinned. */
static void
process_finally_clauses (OrvaCompile *cfg, GCCompileInfo *g)
{
	gboolean printed = FALSE;
	// Changes only the columns of call sites inside a finally region. It must be the last pass, or
	// types derived from liveness would replace the pins.
	for (int c = 0; c < g->ncallsites; c++) {
		OrvaBasicBlock *bb = g->callsites [c]->bb;
		if (!bb || bb->region == (guint32) ORVA_REGION_NONE || ORVA_REGION_FLAGS (bb->region) != ORVA_REGION_FINALLY)
			continue;
		if (!printed && cfg->verbose_level > 1) {
			printf ("\tMethod has finally clauses, pessimizing live ranges.\n");
			printed = TRUE;
		}
		for (int s = 0; s < g->nslots; s++)
			set_slot (g, s, c, SLOT_PIN);
		for (int r = 0; r < g->nregs; r++)
			set_reg (g, r, c, SLOT_PIN);
	}
}

/* ---- encoding ---- */

static guint8 *
encode_uleb (guint8 *p, guint32 value)
{
	// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
	// 0x02. Zero still takes one byte, since the loop body runs before the test.
	do {
		guint8 b = value & 0x7f;
		value >>= 7;
		if (value)
			b |= 0x80;
		*p++ = b;
	} while (value);
	return p;
}

static guint8 *
encode_sleb (guint8 *p, gint32 value)
{
	// Stops only when the remaining bits are all copies of the sign and bit 6 of the last byte
	// shows that sign. So -5 is the single byte 0x7b, but 64 needs 0xc0 0x00, as 0x40 alone would
	// read back as -64.
	for (;;) {
		guint8 b = value & 0x7f;
		value >>= 7;
		gboolean done = (value == 0 && !(b & 0x40)) || (value == -1 && (b & 0x40));
		if (!done)
			b |= 0x80;
		*p++ = b;
		if (done)
			return p;
	}
}

static guint32
decode_uleb (const guint8 *p, const guint8 **end)
{
	// Stops at the first byte with the top bit clear and leaves *end just behind it, so decoding
	// calls can be chained.
	guint32 res = 0;
	int shift = 0;
	guint8 b;
	do {
		b = *p++;
		res |= (guint32) (b & 0x7f) << shift;
		shift += 7;
	} while (b & 0x80);
	*end = p;
	return res;
}

static gint32
decode_sleb (const guint8 *p, const guint8 **end)
{
	gint32 res = 0;
	int shift = 0;
	guint8 b;
	do {
		b = *p++;
		res |= (gint32) ((guint32) (b & 0x7f) << shift);
		shift += 7;
	} while (b & 0x80);
	// Bit 6 of the last byte is the sign. For 0x7b the loop gives 123 with shift 7, and or-ing in
	// -128 yields -5. With shift at 32 or more there are no upper bits left to fill.
	if (shift < 32 && (b & 0x40))
		res |= -(1 << shift);
	*end = p;
	return res;
}

// Renumbers the three callee-saved registers to bits 0 to 2, so that a mask takes one byte in the
// header: EBX and EDI together give 5. Any other register has no compact bit and would be lost, so
// the leftover mask must be zero.
static guint32
to_compact_mask (guint32 hw_mask)
{
	guint32 res = 0;
	for (int i = 0; i < (int) G_N_ELEMENTS (compact_regs); i++) {
		if (hw_mask & (1u << compact_regs [i])) {
			res |= 1u << i;
			hw_mask &= ~(1u << compact_regs [i]);
		}
	}
	guint32 regmask = hw_mask;
	orvaeg_assert (regmask == 0);
	return res;
}

static guint32
from_compact_mask (guint32 mask)
{
	guint32 res = 0;
	for (int i = 0; i < (int) G_N_ELEMENTS (compact_regs); i++)
		if (mask & (1u << i))
			res |= 1u << compact_regs [i];
	return res;
}

static int
count_bits (guint32 mask)
{
	return __builtin_popcount (mask);
}

// Writes header, padding, call-site offsets, stack REF rows, stack PIN rows, register REF rows and
// register PIN rows, leaving out bitmaps that would be empty. The tables are transposed on the
// way: the builder has a row per slot, the map a row per call site, so a scan reads one short row
// of each kind.
static void
create_map (OrvaCompile *cfg, GCCompileInfo *g)
{
	int nslots = g->nslots, ncallsites = g->ncallsites, w = g->bitmap_width;

	/* Kept range: the slots with any REF or PIN bit. */
	int start = -1, end = -1;
	gboolean has_ref_slots = FALSE, has_pin_slots = FALSE;
	int nref = 0, npin = 0, nnoref = 0;
	// Classifies each slot over all call sites and finds the span to keep. If only slots 3 and 6
	// of ten are ever REF or PIN, start is 3, end is 7 and four slots are kept, including the two
	// between them.
	for (int s = 0; s < nslots; s++) {
		gboolean any_ref = FALSE, any_pin = FALSE;
		for (int c = 0; c < ncallsites; c++) {
			any_ref |= get_bit (g->stack_ref, w, s, c);
			any_pin |= get_bit (g->stack_pin, w, s, c);
		}
		if (any_ref || any_pin) {
			if (start == -1)
				start = s;
			end = s + 1;
		}
		has_ref_slots |= any_ref;
		has_pin_slots |= any_pin;
		if (any_pin)
			npin++;
		else if (any_ref)
			nref++;
		else
			nnoref++;
	}
	// No slot needs describing. The full range is kept, but this costs no bitmap space, because
	// both slot flags are false and no stack rows are written.
	if (start == -1) {
		start = 0;
		end = nslots;
	}
	orvaeg_assert (start < end || nslots == 0);
	int kept = end - start;

	// Only callee-saved registers can carry a value across a call, and to_compact_mask accepts no
	// others.
	guint32 used = cfg->used_int_regs & ((1u << X86_EBX) | (1u << X86_ESI) | (1u << X86_EDI));
	guint32 reg_ref_mask = 0, reg_pin_mask = 0;
	int nregs = g->nregs;
	orvaeg_assert (nregs < 32);
	// A register enters a mask if it has that type at any call site, so one that is REF at one
	// call and PIN at another appears in both.
	for (int r = 0; r < nregs; r++) {
		if (!(used & (1u << r)))
			continue;
		for (int c = 0; c < ncallsites; c++) {
			if (get_bit (g->reg_ref, w, r, c))
				reg_ref_mask |= 1u << r;
			if (get_bit (g->reg_pin, w, r, c))
				reg_pin_mask |= 1u << r;
		}
	}

	// One entry size serves the whole table and is chosen so that the code length fits: 200 bytes
	// of code need one byte per offset, 300 need two. The flags hold the size minus one, which
	// fits in two bits.
	int entry_size = cfg->code_len <= 0xff ? 1 : cfg->code_len <= 0xffff ? 2 :
	                                                                       4;
	orvaeg_assert (entry_size <= 4);
	guint32 flags = (has_ref_slots ? GC_MAP_HAS_REF_SLOTS : 0) | (has_pin_slots ? GC_MAP_HAS_PIN_SLOTS : 0) |
	        (reg_ref_mask ? GC_MAP_HAS_REF_REGS : 0) | (reg_pin_mask ? GC_MAP_HAS_PIN_REGS : 0) |
	        ((guint32) (entry_size - 1) << GC_MAP_ENTRY_SIZE_SHIFT);
	if (cfg->frame_reg == X86_ESP)
		flags |= GC_MAP_ESP_FRAME;
	else if (cfg->frame_reg != X86_EBP)
		orvaeg_assert_not_reached ();

	// At most nine numbers are written here, each of up to five bytes for 32 bits, so the header
	// stays at 45 bytes or less.
	guint8 buf [256 + 64];
	guint8 *endbuf = buf;
	endbuf = encode_sleb (endbuf, g->min_offset / SIZEOF_SLOT);
	endbuf = encode_sleb (endbuf, g->max_offset / SIZEOF_SLOT);
	endbuf = encode_sleb (endbuf, start);
	endbuf = encode_uleb (endbuf, (guint32) kept);
	endbuf = encode_uleb (endbuf, flags);
	endbuf = encode_uleb (endbuf, to_compact_mask (used));
	if (reg_ref_mask)
		endbuf = encode_uleb (endbuf, to_compact_mask (reg_ref_mask));
	if (reg_pin_mask)
		endbuf = encode_uleb (endbuf, to_compact_mask (reg_pin_mask));
	endbuf = encode_uleb (endbuf, (guint32) ncallsites);
	orvaeg_assert (endbuf - buf < 256);
	int header_size = (int) (endbuf - buf);
	// Rounds the header up so the offset table starts at a multiple of the entry size from the
	// map's start: 13 bytes become 16 for 4-byte entries and stay 13 for single bytes. The decoder
	// repeats this sum.
	int padded = (header_size + entry_size - 1) / entry_size * entry_size;

	// Bytes per call-site row. Ten kept slots need two bytes, so five call sites take ten bytes
	// for each stack bitmap present. A register width is zero when its mask is empty.
	int stack_width = (kept + 7) / 8;
	int reg_ref_width = (count_bits (reg_ref_mask) + 7) / 8;
	int reg_pin_width = (count_bits (reg_pin_mask) + 7) / 8;
	int bitmaps_size = (has_ref_slots ? stack_width * ncallsites : 0) + (has_pin_slots ? stack_width * ncallsites : 0) +
	        reg_ref_width * ncallsites + reg_pin_width * ncallsites;
	int callsites_size = entry_size * ncallsites;
	int alloc_size = padded + callsites_size + bitmaps_size;

	// The memory must be zeroed, since the loops below only set bits and the padding is never
	// written.
	guint8 *emap = (guint8 *) orva_domain_alloc0 (cfg->domain, (guint) alloc_size);
	memcpy (emap, buf, header_size);
	guint8 *p = emap + padded;
	for (int c = 0; c < ncallsites; c++) {
		// Offsets are stored in the processor's byte order, which is little-endian on x86, as
		// mini_gc_map_callsite_offset expects.
		guint32 off = (guint32) g->callsites [c]->pc_offset;
		if (entry_size == 1)
			*p = (guint8) off;
		else if (entry_size == 2) {
			guint16 off16 = (guint16) off;
			memcpy (p, &off16, 2);
		} else
			memcpy (p, &off, 4);
		p += entry_size;
	}
	/* Stack rows: bit i of a row is kept slot i. */
	for (int kind = 0; kind < 2; kind++) {
		if (!(kind == 0 ? has_ref_slots : has_pin_slots))
			continue;
		const guint8 *src = kind == 0 ? g->stack_ref : g->stack_pin;
		for (int c = 0; c < ncallsites; c++, p += stack_width)
			for (int s = 0; s < kept; s++)
				if (get_bit (src, w, start + s, c))
					p [s / 8] |= (guint8) (1 << (s % 8));
	}
	/* Register rows: one bit per register of the mask, in register order. */
	for (int kind = 0; kind < 2; kind++) {
		guint32 mask = kind == 0 ? reg_ref_mask : reg_pin_mask;
		int width = kind == 0 ? reg_ref_width : reg_pin_width;
		const guint8 *src = kind == 0 ? g->reg_ref : g->reg_pin;
		if (!mask)
			continue;
		for (int c = 0; c < ncallsites; c++, p += width) {
			// Counts positions within the mask, not register numbers: with EBX and EDI in the
			// mask, EBX is bit 0 and EDI bit 1. reg_bit recomputes the same position when reading.
			int bit = 0;
			for (int r = 0; r < nregs; r++) {
				if (!(mask & (1u << r)))
					continue;
				if (get_bit (src, w, r, c))
					p [bit / 8] |= (guint8) (1 << (bit % 8));
				bit++;
			}
		}
	}
	orvaeg_assert ((guint8 *) p - (guint8 *) emap <= alloc_size);

	// The map always goes to cfg; the copy of the pointer in the jit_info record is the one
	// conservative_pass reads.
	cfg->gc_map = emap;
	cfg->gc_map_size = (guint32) alloc_size;
	if (cfg->jit_info)
		((OrvaJitInfo *) cfg->jit_info)->gc_info = emap;

	stat_all_slots += nslots;
	stat_ref_slots += nref;
	stat_noref_slots += nnoref;
	stat_pin_slots += npin;
	stat_gc_maps_size += alloc_size;
	stat_gc_callsites_size += callsites_size;
	stat_gc_bitmaps_size += bitmaps_size;
	stat_gc_map_struct_size += header_size;
	if (entry_size == 1)
		stat_callsites8 += callsites_size;
	else if (entry_size == 2)
		stat_callsites16 += callsites_size;
	else
		stat_callsites32 += callsites_size;

	if (cfg->verbose_level > 1) {
		char *name = orva_method_full_name (cfg->method, TRUE);
		printf ("GC Map for %s: 0x%x-0x%x\n", name, (guint32) (gsize) cfg->native_code,
		        (guint32) (gsize) (cfg->native_code + cfg->code_len));
		orvaeg_g_free (name);
		for (int s = 0; s < nslots; s++) {
			printf ("\tslot %d (fp%+d):", s, g->min_offset + s * SIZEOF_SLOT);
			for (int c = 0; c < ncallsites; c++)
				printf (" %s", get_bit (g->stack_pin, w, s, c) ? "PIN" : get_bit (g->stack_ref, w, s, c) ? "REF" :
				                                                                                           "NOREF");
			printf ("\n");
		}
		for (int r = 0; r < nregs; r++) {
			if (!(used & (1u << r)))
				continue;
			printf ("\t%s:", orva_arch_regname (r));
			for (int c = 0; c < ncallsites; c++)
				printf (" %s", get_bit (g->reg_pin, w, r, c) ? "PIN" : get_bit (g->reg_ref, w, r, c) ? "REF" :
				                                                                                       "NOREF");
			printf ("\n");
		}
		printf ("Slots: %d Start: %d End: %d Refs: %d NoRefs: %d Pin: %d Callsites: %d\n", nslots, start, end, nref,
		        nnoref, npin, ncallsites);
	}
}

// Runs after code generation, because it needs final code offsets and the code length. If it
// returns early, no map is stored for the method.
extern "C" void
mini_gc_create_gc_map (OrvaCompile *cfg)
{
	if (!cfg->gc_maps || !cfg->gc_info)
		return;
	/* Without liveness the live ranges are not known. */
	if (!(cfg->comp_done & ORVA_COMP_LIVENESS))
		return;
	orva_analyze_liveness_gc (cfg);

	GCCompileInfo *g = (GCCompileInfo *) cfg->gc_info;
	compute_frame_range (cfg, g);
	collect_callsites (cfg, g);

	int w = (g->ncallsites + 7) / 8;
	// Bytes per bitmap row. Without call sites this is 0, and the extra byte in the allocation
	// below keeps its size above zero.
	g->bitmap_width = w;
	/* One block, in this order: stack REF, stack PIN, register REF, register PIN rows. */
	size_t stack_bytes = (size_t) g->nslots * w, reg_bytes = (size_t) g->nregs * w;
	guint8 *bitmaps = (guint8 *) orva_mempool_alloc0 (cfg->mempool, (guint32) (2 * stack_bytes + 2 * reg_bytes + 1));
	g->stack_ref = bitmaps;
	g->stack_pin = g->stack_ref + stack_bytes;
	g->reg_ref = g->stack_pin + stack_bytes;
	g->reg_pin = g->reg_ref + reg_bytes;

	for (int r = 0; r < g->nregs; r++)
		if (cfg->used_int_regs & (1u << r))
			for (int c = 0; c < g->ncallsites; c++)
				set_reg (g, r, c, SLOT_NOREF);
	/* Every slot starts pinned (conservative): exactly the frame's rows, however few. */
	for (int s = 0; s < g->nslots; s++)
		memset (g->stack_pin + (size_t) s * w, 0xff, w);

	// From here each pass narrows or replaces the initial pins, and the order decides who wins:
	// variables override notes and the argument area, and finally blocks override everything. A
	// slot no pass mentions stays pinned.
	process_spill_slots (cfg, g);
	process_notes (g);
	process_param_area (cfg, g);
	process_variables (cfg, g);
	process_finally_clauses (cfg, g);
	create_map (cfg, g);
}

/* ---- decoding ---- */

extern "C" void
mini_gc_decode_map (const guint8 *map, OrvaGCMapInfo *info)
{
	// Clearing the result matters beyond tidiness: bitmaps absent from the map stay NULL and masks
	// stay 0, which is how the lookup functions recognise them.
	memset (info, 0, sizeof (*info));
	const guint8 *p = map;
	// Fields must be read in the order create_map wrote them, as their lengths vary and nothing
	// marks their positions. The offsets were stored in slots and are scaled back to bytes.
	info->min_offset = decode_sleb (p, &p) * SIZEOF_SLOT;
	info->max_offset = decode_sleb (p, &p) * SIZEOF_SLOT;
	info->start_slot = decode_sleb (p, &p);
	info->nslots = decode_uleb (p, &p);
	info->flags = decode_uleb (p, &p);
	info->used_int_regs = from_compact_mask (decode_uleb (p, &p));
	// The masks are in the header only when their flag is set; reading one unconditionally would
	// shift all that follows.
	if (info->flags & GC_MAP_HAS_REF_REGS)
		info->reg_ref_mask = from_compact_mask (decode_uleb (p, &p));
	if (info->flags & GC_MAP_HAS_PIN_REGS)
		info->reg_pin_mask = from_compact_mask (decode_uleb (p, &p));
	info->ncallsites = decode_uleb (p, &p);
	info->header_size = (guint32) (p - map);
	info->callsite_entry_size = ((info->flags >> GC_MAP_ENTRY_SIZE_SHIFT) & 3) + 1;
	guint32 es = info->callsite_entry_size;
	p = map + (info->header_size + es - 1) / es * es;
	info->callsites = p;
	p += es * info->ncallsites;
	info->stack_bitmap_width = (info->nslots + 7) / 8;
	// The bitmap positions are not stored but follow from the flags, the widths and the number of
	// call sites, in the sequence REF slots, PIN slots, REF registers, PIN registers. The info
	// points into the map, so the map must outlive it.
	if (info->flags & GC_MAP_HAS_REF_SLOTS) {
		info->stack_ref_bitmap = p;
		p += info->stack_bitmap_width * info->ncallsites;
	}
	if (info->flags & GC_MAP_HAS_PIN_SLOTS) {
		info->stack_pin_bitmap = p;
		p += info->stack_bitmap_width * info->ncallsites;
	}
	info->reg_ref_bitmap_width = (count_bits (info->reg_ref_mask) + 7) / 8;
	info->reg_pin_bitmap_width = (count_bits (info->reg_pin_mask) + 7) / 8;
	if (info->reg_ref_mask) {
		info->reg_ref_bitmap = p;
		p += info->reg_ref_bitmap_width * info->ncallsites;
	}
	if (info->reg_pin_mask)
		info->reg_pin_bitmap = p;
}

// Builds the value byte by byte, lowest first, so the table needs no alignment: bytes 0x2c 0x01
// give 0x12c. The index i must be below ncallsites.
extern "C" guint32
mini_gc_map_callsite_offset (const OrvaGCMapInfo *info, guint32 i)
{
	const guint8 *e = info->callsites + i * info->callsite_entry_size;
	if (info->callsite_entry_size == 1)
		return e [0];
	if (info->callsite_entry_size == 2)
		return (guint32) e [0] | ((guint32) e [1] << 8);
	return (guint32) e [0] | ((guint32) e [1] << 8) | ((guint32) e [2] << 16) | ((guint32) e [3] << 24);
}

// The slot is counted from start_slot, not from the bottom of the frame, and both indexes must be
// within the map's counts. PIN is tested first; a slot in neither bitmap is NOREF.
extern "C" OrvaGCSlotType
mini_gc_map_slot_type (const OrvaGCMapInfo *info, guint32 callsite, guint32 slot)
{
	const guint8 *row;
	if (info->stack_pin_bitmap) {
		row = info->stack_pin_bitmap + callsite * info->stack_bitmap_width;
		if (row [slot / 8] & (1 << (slot % 8)))
			return SLOT_PIN;
	}
	if (info->stack_ref_bitmap) {
		row = info->stack_ref_bitmap + callsite * info->stack_bitmap_width;
		if (row [slot / 8] & (1 << (slot % 8)))
			return SLOT_REF;
	}
	return SLOT_NOREF;
}

static gboolean
reg_bit (const guint8 *bitmap, guint32 width, guint32 mask, guint32 callsite, int hreg)
{
	if (!bitmap || !(mask & (1u << hreg)))
		return FALSE;
	// The register's column is the number of mask registers with a lower number. With EBX and EDI
	// in the mask, EDI has one below it and so uses bit 1.
	int bit = count_bits (mask & ((1u << hreg) - 1));
	return (bitmap [callsite * width + bit / 8] & (1 << (bit % 8))) != 0;
}

// Expects a hardware register number, since decoding has already expanded the compact masks.
// Registers outside both masks are NOREF.
extern "C" OrvaGCSlotType
mini_gc_map_reg_type (const OrvaGCMapInfo *info, guint32 callsite, int hreg)
{
	if (reg_bit (info->reg_pin_bitmap, info->reg_pin_bitmap_width, info->reg_pin_mask, callsite, hreg))
		return SLOT_PIN;
	if (reg_bit (info->reg_ref_bitmap, info->reg_ref_bitmap_width, info->reg_ref_mask, callsite, hreg))
		return SLOT_REF;
	return SLOT_NOREF;
}

/* ---- thread callbacks ---- */

typedef struct {
	/* Positions the precise pass marks: REF slots and the save slots of REF registers. */
	gsize *slots [64];
	// Entries in use. Once the array is full, conservative_pass scans further REF stack slots
	// conservatively instead of recording them.
	int nslots;
} FrameRecord;

// One per attached thread, created and freed by the attach and detach callbacks.
// thread_suspend_func fills the context part, conservative_pass fills the frames and precise_pass
// reads them, so the records are good only for the collection that made them.
typedef struct {
	OrvaNativeThreadId tid;
	OrvaThreadInfo *info;
	OrvaContext ctx;
	gboolean ctx_valid;
	OrvaLMF *lmf;
	OrvaJitTlsData *jit_tls;
	OrvaDomain *domain;
	FrameRecord frames [MAX_FRAMES];
	int nframes;
} TlsData;

static gpointer
thread_attach_func (void)
{
	TlsData *tls = (TlsData *) orvaeg_malloc0 (sizeof (TlsData));
	tls->tid = orva_native_thread_id_get ();
	/* A thread the registry does not know has no saved state to read. */
	tls->info = orva_thread_info_get_small_id () >= 0 ? orva_thread_info_current () : NULL;
	stat_tls_data_size += sizeof (TlsData);
	return tls;
}

static void
thread_detach_func (gpointer user_data)
{
	orvaeg_g_free (user_data);
}

static void
thread_suspend_func (gpointer user_data, void *sigctx, OrvaContext *ctx)
{
	TlsData *tls = (TlsData *) user_data;
	if (!tls)
		return;
	// A thread that suspends itself reads its own current state, with a signal context preferred
	// over a plain one. Given neither, the context is marked invalid and its stack is scanned
	// conservatively throughout.
	if (orva_native_thread_id_equals (tls->tid, orva_native_thread_id_get ())) {
		tls->lmf = orva_get_lmf ();
		if (sigctx) {
			orva_arch_sigctx_to_orvactx (sigctx, &tls->ctx);
			tls->ctx_valid = TRUE;
		} else if (ctx) {
			tls->ctx = *ctx;
			tls->ctx_valid = TRUE;
		} else {
			tls->ctx_valid = FALSE;
		}
		tls->jit_tls = orva_get_jit_tls ();
		tls->domain = orva_domain_get ();
	} else {
		// The state of another thread can only come from what its registry entry saved, so the
		// entry must have been found when the thread attached.
		orvaeg_assert (tls->info);
		OrvaThreadUnwindState *state = &tls->info->suspend_state;
		tls->ctx = state->ctx;
		tls->ctx_valid = state->valid;
		tls->domain = (OrvaDomain *) state->unwind_data [ORVA_UNWIND_DATA_DOMAIN];
		tls->lmf = (OrvaLMF *) state->unwind_data [ORVA_UNWIND_DATA_LMF];
		tls->jit_tls = (OrvaJitTlsData *) state->unwind_data [ORVA_UNWIND_DATA_JIT_TLS];
	}
	// Without a domain no frame can be looked up, so the stack walk is switched off.
	if (!tls->domain)
		tls->ctx_valid = FALSE;
}

// Accepts empty and reversed ranges and does nothing for them.
static void
scan_conservatively (guint8 *start, guint8 *end)
{
	if (start < end)
		orva_gc_conservatively_scan_area (start, end);
}

static gboolean
use_precise_frame (OrvaJitInfo *ji)
{
	// The variable is read on first use and the result kept, so later changes to the environment
	// have no effect.
	if (!precise_frame_limit_read) {
		const char *env = getenv ("ORVA_PRECISE_COUNT");
		precise_frame_limit = env ? atoi (env) : -1;
		precise_frame_limit_read = TRUE;
	}
	if (precise_frame_limit == -1)
		return TRUE;
	// The count runs over all threads and collections, one step per frame with a map. A limit of 0
	// therefore makes every frame conservative. The frame that reaches the limit prints its method
	// and is still treated precisely.
	int n = __sync_add_and_fetch (&precise_frame_count, 1);
	if (n == precise_frame_limit) {
		char *name = ji->d.method ? orva_method_full_name (ji->d.method, TRUE) : orvaeg_strdup ("?");
		printf ("LAST PRECISE FRAME: %s\n", name);
		fflush (stdout);
		orvaeg_g_free (name);
	}
	return n <= precise_frame_limit;
}

/* Folds a frame's own save locations into the running set once the frame is handled. */
struct MergeLocations {
	gsize **cur, **fresh;
	MergeLocations (gsize **c, gsize **f)
	    : cur (c), fresh (f) {}
	// As a destructor this also runs when the loop continues early. The merge must wait until the
	// end of the iteration: while a frame is handled, the set may hold only locations from its
	// callees, since its own save slots contain its callers' values.
	~MergeLocations ()
	{
		for (int r = 0; r < ORVA_MAX_IREGS; r++)
			if (fresh [r])
				cur [r] = fresh [r];
	}
};

/* The bytes of [start, end) inside [from, to): what a frame adds to the stack already accounted for. */
static gint64
uncovered (guint8 *start, guint8 *end, guint8 *from, guint8 *to)
{
	// With a frame from 0x100 to 0x140 and everything below 0x110 already handled, 0x30 bytes are
	// new. A range lying wholly outside gives 0 rather than a negative number.
	guint8 *lo = MAX (start, from), *hi = MIN (end, to);
	return hi > lo ? hi - lo : 0;
}

/* Conservative pass: everything no map describes is scanned conservatively; the REF slots of
 * frames with maps are remembered for the precise pass. Each byte of the stack is counted once,
 * as scanned precisely or conservatively: a frame's range can overlap its callee's (the arguments),
 * and what the callee already handled is not counted again. */
static void
conservative_pass (TlsData *tls, guint8 *stack_start, guint8 *stack_end)
{
	tls->nframes = 0;
	// Everything below pos has been dealt with. It only moves up, towards the stack's older end.
	guint8 *pos = stack_start;
	gint64 other = 0, native = 0, pin = 0, pin_regs = 0, precise = 0, using_maps = 0;
	if (tls->ctx_valid && tls->jit_tls) {
		// The walk changes these copies and leaves the saved state as it was.
		OrvaContext ctx = tls->ctx, new_ctx;
		OrvaLMF *lmf = tls->lmf;
		/* Where the registers of the frame being looked at were saved by its callees. */
		gsize *reg_locations [ORVA_MAX_IREGS];
		memset (reg_locations, 0, sizeof (reg_locations));
		// Only frames with a usable map advance nframes, so others can be passed in any number.
		// The walk also ends when no further frame can be found.
		while (tls->nframes < MAX_FRAMES) {
			OrvaStackFrameInfo frame;
			gsize *new_locations [ORVA_MAX_IREGS];
			memset (new_locations, 0, sizeof (new_locations));
			memset (&frame, 0, sizeof (frame));
			if (!orva_find_jit_info_ext (tls->domain, tls->jit_tls, NULL, &ctx, &new_ctx, NULL, &lmf,
			            new_locations, &frame))
				break;
			MergeLocations merge (reg_locations, new_locations);
			OrvaJitInfo *ji = frame.ji;
			guint8 *emap = ji && frame.type == FRAME_TYPE_MANAGED ? (guint8 *) ji->gc_info : NULL;
			if (!emap || !use_precise_frame (ji)) {
				// pos is deliberately not moved. The skipped frame's bytes become part of the gap
				// before the next frame with a map, or of the rest after the loop, and are scanned
				// conservatively there.
				ctx = new_ctx;
				continue;
			}
			orvaeg_assert (((gsize) emap % 4) == 0);
			OrvaGCMapInfo map;
			mini_gc_decode_map (emap, &map);
			// For a call returning to offset 0x34 the innermost frame gives 0x34 and an outer one
			// 0x33; the search below accepts both for the call site at 0x34.
			guint32 ip_offset = (guint32) ((guint8 *) (gsize) ctx.eip - (guint8 *) ji->code_start);
			guint32 cs = 0;
			/* The return address of a call is the call site's offset. */
			for (cs = 0; cs < map.ncallsites; cs++) {
				guint32 off = mini_gc_map_callsite_offset (&map, cs);
				/* Outer frames report the return address minus one. */
				if (off == ip_offset || off == ip_offset + 1)
					break;
			}
			// Without a row for this address the types of the slots are unknown, so the process
			// stops instead of using another call site's row.
			if (cs == map.ncallsites) {
				char *name = orva_method_full_name (ji->d.method, TRUE);
				printf ("Unable to find ip offset 0x%x in callsite list of %s.\n", ip_offset, name);
				orvaeg_g_free (name);
				orvaeg_assert_not_reached ();
			}
			guint8 *fp = (guint8 *) (gsize) ctx.ebp;
			guint8 *frame_start = fp + map.min_offset;
			guint8 *frame_end = fp + map.max_offset;
			/* What lies between the previous frame and this one. */
			if (pos < MIN (frame_start, stack_end)) {
				scan_conservatively (pos, MIN (frame_start, stack_end));
				other += MIN (frame_start, stack_end) - pos;
			}
			/* The new part of the frame: its PIN slots conservatively, the rest precisely. */
			gint64 frame_new = uncovered (frame_start, frame_end, pos, stack_end);
			gint64 pin_new = 0;
			FrameRecord *rec = &tls->frames [tls->nframes++];
			rec->nslots = 0;
			for (guint32 s = 0; s < map.nslots; s++) {
				// With min_offset -24 and start_slot 2, kept slot 1 lies at fp - 24 + 3 * 4, that
				// is fp-12.
				gsize *slot = (gsize *) (frame_start + (map.start_slot + (int) s) * SIZEOF_SLOT);
				gboolean conservative = FALSE;
				switch (mini_gc_map_slot_type (&map, cs, s)) {
				case SLOT_PIN:
					conservative = TRUE;
					break;
				case SLOT_REF:
					// A REF slot is left unscanned here and remembered, so that its object may
					// move. When the record is full, the slot falls back to a conservative scan.
					if (rec->nslots < (int) G_N_ELEMENTS (rec->slots))
						rec->slots [rec->nslots++] = slot;
					else
						conservative = TRUE;
					break;
				case SLOT_NOREF:
					break;
				}
				if (conservative) {
					scan_conservatively ((guint8 *) slot, (guint8 *) (slot + 1));
					// A slot in the part shared with the callee is scanned under this frame's type
					// too, but adds nothing to the count.
					pin_new += uncovered ((guint8 *) slot, (guint8 *) (slot + 1), pos, stack_end);
				}
			}
			for (int r = 0; r < ORVA_MAX_IREGS; r++) {
				// A register this method does not use still holds an outer frame's value, so its
				// location stays in the running set for that frame.
				if (!(map.used_int_regs & (1u << r)) || !reg_locations [r])
					continue;
				OrvaGCSlotType t = mini_gc_map_reg_type (&map, cs, r);
				/* The save slots lie in callee frames, counted there: these bytes are scanned again. */
				if (t == SLOT_PIN) {
					scan_conservatively ((guint8 *) reg_locations [r], (guint8 *) (reg_locations [r] + 1));
					pin_regs += SIZEOF_SLOT;
				} else if (t == SLOT_REF && rec->nslots < (int) G_N_ELEMENTS (rec->slots)) {
					rec->slots [rec->nslots++] = reg_locations [r];
				}
			}
			/* Slots outside the kept range hold no reference at any call site. */
			using_maps += frame_new;
			pin += pin_new;
			precise += frame_new - pin_new;
			// The maximum guards against a frame that ends below what was already handled, and the
			// minimum keeps pos within the stack.
			pos = MAX (pos, MIN (frame_end, stack_end));
			ctx = new_ctx;
		}
	}
	/* The rest: native frames, frames without maps, and frames past the record limit. */
	if (pos < stack_end) {
		scan_conservatively (pos, stack_end);
		native = stack_end - pos;
	}
	// The four totals must add up to the size of the stack; a byte missed or counted twice by the
	// loop shows up here.
	gint64 scanned = stack_end > stack_start ? stack_end - stack_start : 0;
	orvaeg_assert (scanned == precise + other + native + pin);
	scanned_all += scanned;
	scanned_native += native;
	scanned_other += other;
	scanned_pin += pin;
	scanned_pin_regs += pin_regs;
	scanned_precisely += precise;
	scanned_using_maps += using_maps;
}

static void
precise_pass (TlsData *tls)
{
	for (int f = 0; f < tls->nframes; f++) {
		FrameRecord *rec = &tls->frames [f];
		for (int i = 0; i < rec->nslots; i++) {
			gsize *slot = rec->slots [i];
			// The result is written back because the collector may have moved the object; for a
			// register's save slot, the caller then gets the new address when the register is
			// restored. Null slots are skipped.
			if (*slot)
				*slot = (gsize) orva_gc_scan_object ((void *) *slot, NULL);
		}
	}
}

static void
thread_mark_func (gpointer user_data, guint8 *stack_start, guint8 *stack_end, gboolean precise)
{
	TlsData *tls = (TlsData *) user_data;
	// A thread without a record has no context to walk, so its whole range is scanned
	// conservatively and counted as native. The precise run then has nothing to do.
	if (!tls) {
		if (!precise && stack_start < stack_end) {
			scan_conservatively (stack_start, stack_end);
			scanned_native += stack_end - stack_start;
			scanned_all += stack_end - stack_start;
		}
		return;
	}
	if (!precise)
		conservative_pass (tls, stack_start, stack_end);
	else
		precise_pass (tls);
}
