/*
 * imt.h: the interface method table in front of a run-time vtable, the thunks that dispatch a
 * slot shared by several methods, and the thunk memory of generic virtual calls.
 */
#ifndef ORVA_METADATA_IMT_H
#define ORVA_METADATA_IMT_H

#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

/* Calls at or above this count make a generic virtual target part of its slot's thunk. */
#define ORVA_GENERIC_VIRTUAL_THRESHOLD 10
/* A released thunk waits behind this many later releases before its memory is reused. */
#define ORVA_THUNK_WAIT_QUEUE 50

/* One method of an IMT slot while the slot is built. */
typedef struct _OrvaImtSlotEntry {
	gpointer key;
	struct _OrvaImtSlotEntry *next;
	gpointer value; /* vtable slot index, or code when has_target_code */
	int children; /* entries behind this one */
	guint8 has_target_code : 1;
} OrvaImtSlotEntry;

/* One test of an IMT thunk, in the order the thunk builder emits them. */
typedef struct {
	gpointer key;
	int check_target_idx;
	gpointer value;
	guint8 *jmp_code;
	guint8 *code_target;
	guint8 is_equals;
	guint8 compare_done;
	guint8 chunk_size;
	guint8 short_branch;
	guint8 has_target_code;
} OrvaImtThunkItem;

/* A generic virtual method instance (or variant interface method) seen through one slot. */
typedef struct _OrvaGenericVirtualTarget {
	OrvaMethod *method;
	gpointer code;
	gint32 count;
	struct _OrvaGenericVirtualTarget *next;
} OrvaGenericVirtualTarget;

/* Thunk memory: the size word, then (only while free) the wait-queue length and the next
 * block. The thunk's code starts right after the size word. */
typedef struct _OrvaThunkBlock {
	guint32 size;
	gint32 length;
	struct _OrvaThunkBlock *next;
} OrvaThunkBlock;

/* What the IMT code counted, for the statistics print. */
typedef struct {
	gint32 used_slots;
	gint32 colliding_slots;
	gint32 max_collisions;
	gint32 number_of_methods;
	gint32 methods_at_max_col;
	gint32 imt_thunks_size;
	gint32 generic_virtual_thunk_bytes;
	gint32 generic_virtual_cases;
} OrvaImtStats;

extern OrvaImtStats orva_imt_stats;

/* lookup3's word hash with initial value 0 (n >= 4), the base of the slot hash. */
guint32 orva_imt_hashword (const guint32 *k, guint32 n);
int orva_method_get_imt_slot (OrvaMethod *method);
void orva_vtable_build_imt_slot (OrvaVTable *vtable, int imt_slot);
/* All slots (imt_slot -1) or one; the caller holds the loader and the domain lock. */
void build_imt_slots (OrvaClass *klass, OrvaVTable *vt, OrvaDomain *domain, gpointer *imt, int imt_slot);
void orva_method_add_generic_virtual_invocation (OrvaDomain *domain, OrvaVTable *vtable, gpointer *vtable_slot,
        OrvaMethod *method, gpointer code);
gpointer orva_method_alloc_generic_virtual_thunk (OrvaDomain *domain, int size);
/* Releases a replaced thunk; code this file did not allocate is left alone. */
void orva_method_free_generic_virtual_thunk (OrvaDomain *domain, gpointer code);
/* Thunk items for a list of slot entries; *count receives their number. Free with g_free of
 * each item and of the array (orva_imt_free_thunk_items). */
OrvaImtThunkItem **orva_imt_sort_slot_entries (OrvaImtSlotEntry *entries, int *count);
void orva_imt_free_thunk_items (OrvaImtThunkItem **items, int count);

/* The x86 thunk builder that the JIT installs. */
gpointer orva_arch_build_imt_thunk (OrvaVTable *vtable, OrvaDomain *domain, gpointer *items, int count,
        gpointer fail_tramp);

ORVAEG_END_DECLS

#endif
