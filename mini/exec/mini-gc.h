/*
 * mini-gc.h: precise stack GC maps. For a moving or precise collector each compiled method can
 * carry a map that says, per call site, which frame slots and callee-saved registers hold
 * references (REF), must be scanned conservatively and kept in place (PIN), or hold none
 * (NOREF); thread callbacks let such a collector mark stacks with the maps. With this
 * runtime's collector no map is ever built: only the start-up checks and counters act.
 */
#ifndef ORVA_MINI_MINI_GC_H
#define ORVA_MINI_MINI_GC_H

#include "mini/ir/compile-context.h"
#include "mini/x86/x86-registers.h"
#include "mini/passes/live-ranges.h"

ORVAEG_BEGIN_DECLS

typedef enum {
	SLOT_NOREF = 0,
	SLOT_REF = 1,
	SLOT_PIN = 2
} OrvaGCSlotType;

/* Given to the collector, in this order. */
typedef struct {
	gpointer (*thread_attach_func) (void);
	void (*thread_detach_func) (gpointer user_data);
	void (*thread_suspend_func) (gpointer user_data, void *sigctx, OrvaContext *ctx);
	void (*thread_mark_func) (gpointer user_data, guint8 *stack_start, guint8 *stack_end, gboolean precise);
} OrvaGCCallbacks;

/* Flags of an encoded map. */
enum {
	GC_MAP_HAS_REF_SLOTS = 1 << 0,
	GC_MAP_HAS_PIN_SLOTS = 1 << 1,
	GC_MAP_HAS_REF_REGS = 1 << 2,
	GC_MAP_HAS_PIN_REGS = 1 << 3,
	GC_MAP_ENTRY_SIZE_SHIFT = 4, /* two bits: call-site entry size - 1 */
	GC_MAP_ESP_FRAME = 1 << 6 /* frame register ESP (clear: EBP) */
};

/* An encoded map read back. Register masks use hardware register numbers. */
typedef struct {
	gint32 min_offset; /* lowest and highest frame offset, bytes from the frame register */
	gint32 max_offset;
	gint32 start_slot; /* first kept slot, counted from min_offset */
	guint32 nslots; /* kept slots */
	guint32 flags;
	guint32 callsite_entry_size;
	guint32 used_int_regs;
	guint32 reg_ref_mask;
	guint32 reg_pin_mask;
	guint32 ncallsites;
	guint32 header_size;
	const guint8 *callsites;
	const guint8 *stack_ref_bitmap; /* NULL when the flag is clear */
	const guint8 *stack_pin_bitmap;
	const guint8 *reg_ref_bitmap;
	const guint8 *reg_pin_bitmap;
	guint32 stack_bitmap_width; /* bytes per call-site row */
	guint32 reg_ref_bitmap_width;
	guint32 reg_pin_bitmap_width;
} OrvaGCMapInfo;

void mini_gc_init (void);
void mini_gc_init_cfg (OrvaCompile *cfg);
void mini_gc_enable_gc_maps_for_aot (void);
void mini_gc_set_slot_type_from_fp (OrvaCompile *cfg, int slot_offset, OrvaGCSlotType type);
void mini_gc_set_slot_type_from_cfa (OrvaCompile *cfg, int slot_offset, OrvaGCSlotType type);
void mini_gc_create_gc_map (OrvaCompile *cfg);

void mini_gc_decode_map (const guint8 *map, OrvaGCMapInfo *info);
guint32 mini_gc_map_callsite_offset (const OrvaGCMapInfo *info, guint32 i);
/* Type of a kept slot or of a register (hardware number) at call site i of a decoded map. */
OrvaGCSlotType mini_gc_map_slot_type (const OrvaGCMapInfo *info, guint32 callsite, guint32 slot);
OrvaGCSlotType mini_gc_map_reg_type (const OrvaGCMapInfo *info, guint32 callsite, int hreg);

ORVAEG_END_DECLS

#endif
