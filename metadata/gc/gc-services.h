/*
 * gc-services.h: the collector interface. The runtime reaches the collector only through the
 * orva_gc_ operations declared here; GC handles, the GC-visible hash table and list, and the
 * per-thread special static storage sit on top of them.
 *
 * Rules for every caller:
 * - Lock order: handle_section, then the collector's allocation lock, then the thread
 *   registry's suspend lock (the collector's world-stop event takes the suspend lock while it
 *   holds the allocation lock). A thread that holds the suspend lock, or holds another thread
 *   suspended, never allocates from the collector, reads a weak link or takes handle_section.
 * - The collector scans neither generated code, nor __thread slots, nor heap memory: an object
 *   referenced only there must also be held by a root or a GC-visible container.
 * - The collector keeps at most 2048 root ranges and aborts beyond ("Too many root sets"):
 *   register only long-lived words; many small holders hang from one collector block that one
 *   root reaches.
 * - Callbacks that run under the allocation lock (toggle references, queued-for-finalization)
 *   only read objects and write their fields.
 * - One collection runs, in order: event 0, the toggle-reference callbacks, events 6, 7, 1, 2,
 *   8, 9, 3, the queued-for-finalization callbacks, events 4, 5. Toggle references are decided
 *   before the world-stop event: a lock taken at event 6 does not cover them.
 */
#ifndef ORVA_METADATA_GC_SERVICES_H
#define ORVA_METADATA_GC_SERVICES_H

#include <pthread.h>
#include <stddef.h>
#include <stdio.h>

#include "metadata/runtime/object-internals.h"
#include "metadata/types/method-info.h"
#include "utils/critical-sections.h"
#include "utils/thread-primitives.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaClassField OrvaClassField;
typedef struct _OrvaInternalThread OrvaInternalThread;
typedef struct _OrvaAppContext OrvaAppContext;
typedef struct _OrvaReflectionType OrvaReflectionType;

/* ---- start and configuration ---- */

void orva_gc_base_init (void);
gboolean orva_gc_is_disabled (void);
void orva_gc_set_desktop_mode (void);
const char *orva_gc_get_gc_name (void);
char *orva_gc_get_description (void);
void orva_gc_enable_events (void);
void *orva_gc_invoke_with_gc_lock (void *(*func) (void *data), void *data);

/* ---- collections and statistics ---- */

typedef struct {
	gint32 minor_gc_count;
	gint32 major_gc_count;
	gint64 minor_gc_time_usecs;
	gint64 major_gc_time_usecs;
} OrvaGCStats;

extern OrvaGCStats gc_stats;

void orva_gc_collect (int generation);
int orva_gc_max_generation (void);
int orva_gc_get_generation (OrvaObject *object);
int orva_gc_collection_count (int generation);
void orva_gc_add_memory_pressure (gint64 value);
gint64 orva_gc_get_used_size (void);
gint64 orva_gc_get_heap_size (void);
gboolean orva_object_is_alive (OrvaObject *object);
int orva_gc_walk_heap (int flags, void *callback, void *data);
gsize orva_gc_get_los_limit (void);
gboolean orva_gc_set_allow_synchronous_major (gboolean flag);

/* ---- threads ---- */

void orva_gc_pthread_exit (void *result) ORVAEG_NORETURN;
int orva_gc_pthread_create (pthread_t *new_thread, const pthread_attr_t *attr, void *(*start_routine) (void *),
        void *arg);
int orva_gc_pthread_join (pthread_t thread, void **retval);
int orva_gc_pthread_detach (pthread_t thread);
gboolean orva_gc_register_thread (void *baseptr);
gboolean orva_gc_is_gc_thread (void);
void orva_gc_register_altstack (gpointer stack, gint32 stack_size, gpointer altstack, gint32 altstack_size);
void orva_gc_set_stack_end (void *stack_end);
void orva_gc_set_skip_thread (gboolean skip);
int orva_gc_get_suspend_signal (void);
int orva_gc_get_restart_signal (void);

/* ---- roots, weak links, descriptors and fixed blocks ---- */

gboolean orva_gc_register_root (char *start, size_t size, void *descr);
void orva_gc_deregister_root (char *addr);
void *orva_gc_make_root_descr_all_refs (int numbits);
void *orva_gc_make_root_descr_user (void *marker);

/* A weak link holds the complement of the object's address while registered, so a
 * conservative scan never sees the object through it; the collector writes 0 when the object
 * dies. */
void orva_gc_weak_link_add (void **link_addr, OrvaObject *obj, gboolean track);
void orva_gc_weak_link_remove (void **link_addr, gboolean track);
OrvaObject *orva_gc_weak_link_get (void **link_addr);

void *orva_gc_make_descr_for_string (gsize *bitmap, int numbits);
void *orva_gc_make_descr_for_object (gsize *bitmap, int numbits, size_t obj_size);
void *orva_gc_make_descr_from_bitmap (gsize *bitmap, int numbits);
void *orva_gc_make_descr_for_array (int vector, gsize *elem_bitmap, int numbits, size_t elem_size);
int orva_gc_get_vtable_bits (OrvaClass *klass);
void *orva_gc_alloc_fixed (size_t size, void *descr);
void orva_gc_free_fixed (void *addr);

/* The finalization-aware value of a vtable's GC bits. */
enum { ORVA_GC_VTABLE_BIT_FINALIZATION_AWARE = 1 };

/* ---- finalization and toggle references ---- */

typedef void (*OrvaGCFinalizerCallback) (void *object, void *data);

typedef struct {
	int version;
	gboolean (*is_class_finalization_aware) (OrvaClass *klass);
	void (*object_queued_for_finalization) (OrvaObject *object);
} OrvaGCFinalizerCallbacks;

enum { ORVA_GC_FINALIZER_CALLBACKS_VERSION = 1 };

/* States a toggle-reference callback returns. */
typedef enum {
	ORVA_TOGGLE_REF_DROP = 0,
	ORVA_TOGGLE_REF_STRONG = 1,
	ORVA_TOGGLE_REF_WEAK = 2
} OrvaToggleRefStatus;

void orva_gc_register_for_finalization (OrvaObject *obj, OrvaGCFinalizerCallback callback);
int orva_gc_invoke_finalizers (void);
gboolean orva_gc_pending_finalizers (void);
void orva_gc_register_finalizer_callbacks (OrvaGCFinalizerCallbacks *callbacks);
void orva_gc_toggleref_add (OrvaObject *object, gboolean strong_ref);
void orva_gc_toggleref_register_callback (OrvaToggleRefStatus (*proccess_toggleref) (OrvaObject *obj));

/* ---- write barriers and the operations of a moving or precise collector ---- */

void orva_gc_wbarrier_set_field (OrvaObject *obj, gpointer field_ptr, OrvaObject *value);
void orva_gc_wbarrier_set_arrayref (OrvaArray *arr, gpointer slot_ptr, OrvaObject *value);
void orva_gc_wbarrier_generic_store (gpointer ptr, OrvaObject *value);
void orva_gc_wbarrier_generic_store_atomic (gpointer ptr, OrvaObject *value);
void orva_gc_wbarrier_generic_nostore (gpointer ptr);
/* The JIT helper of a store through an interior pointer. */
void wb_generic (gpointer ptr);
void orva_gc_wbarrier_arrayref_copy (gpointer dest_ptr, gpointer src_ptr, int count);
void orva_gc_wbarrier_value_copy (gpointer dest, gpointer src, int count, OrvaClass *klass);
void orva_gc_wbarrier_object_copy (OrvaObject *obj, OrvaObject *src);
void orva_gc_wbarrier_value_copy_bitmap (gpointer dest, gpointer src, int size, unsigned bitmap);
void *orva_gc_get_write_barrier (void);

gboolean orva_gc_is_moving (void);
gboolean orva_gc_precise_stack_mark_enabled (void);
gboolean orva_gc_user_markers_supported (void);
OrvaMethod *orva_gc_get_managed_allocator (OrvaClass *klass, gboolean for_box, gboolean known_instance_size);
OrvaMethod *orva_gc_get_managed_array_allocator (OrvaClass *klass);
OrvaMethod *orva_gc_get_managed_allocator_by_type (int atype);
guint32 orva_gc_get_managed_allocator_types (void);
guint8 *orva_gc_get_nursery (int *shift_bits, size_t *size);
FILE *orva_gc_get_logfile (void);
void orva_gc_clear_domain (OrvaDomain *domain);
void orva_gc_set_current_thread_appdomain (OrvaDomain *domain);
void orva_gc_set_gc_callbacks (void *callbacks);
guint8 *orva_gc_get_card_table (int *shift_bits, gpointer *card_mask);
gboolean orva_gc_card_table_nursery_check (void);
void orva_gc_conservatively_scan_area (void *start, void *end);
void *orva_gc_scan_object (void *obj, void *gc_data);
gsize *orva_gc_get_bitmap_for_descr (void *descr, int *numbits);

/* ---- word-wise memory routines: every aligned pointer-sized word is written whole ---- */

void orva_gc_bzero_aligned (void *dest, size_t size);
void orva_gc_bzero_atomic (void *dest, size_t size);
void orva_gc_memmove_aligned (void *dest, const void *src, size_t size);
void orva_gc_memmove_atomic (void *dest, const void *src, size_t size);

/* ---- finalization start, notification and out of memory ---- */

void orva_gc_init (void);
void orva_gc_finalize_notify (void);
void orva_gc_out_of_memory (size_t size) ORVAEG_NORETURN;
/* Called first by orva_gc_out_of_memory; returns only when it raises nothing. The object model
 * installs it when it makes its first domain. */
typedef void (*OrvaGCOutOfMemoryHook) (size_t size);
void orva_gc_install_out_of_memory_hook (OrvaGCOutOfMemoryHook hook);
gboolean orva_gc_parse_environment_string_extract_number (const char *str, size_t *out);

/* The semaphore that wakes the finalizer thread; the collector's finalizer notifier posts it. */
extern OrvaSemaphore finalizer_sem;

/* ---- GC handles (runtime/gc-handles.cpp: a weak handle knows its object's domain) ---- */

typedef enum {
	HANDLE_WEAK = 0,
	HANDLE_WEAK_TRACK = 1,
	HANDLE_NORMAL = 2,
	HANDLE_PINNED = 3
} OrvaGCHandleType;

/* Start-up, before orva_gc_init. */
void orva_gchandle_init (void);
guint32 orva_gchandle_new (OrvaObject *obj, gboolean pinned);
guint32 orva_gchandle_new_weakref (OrvaObject *obj, gboolean track_resurrection);
OrvaObject *orva_gchandle_get_target (guint32 gchandle);
void orva_gchandle_free (guint32 gchandle);
gboolean orva_gchandle_is_in_domain (guint32 gchandle, OrvaDomain *domain);
void orva_gchandle_free_domain (OrvaDomain *domain);

OrvaObject *ves_icall_System_GCHandle_GetTarget (guint32 handle);
guint32 ves_icall_System_GCHandle_GetTargetHandle (OrvaObject *obj, guint32 handle, gint32 type);
void ves_icall_System_GCHandle_FreeHandle (guint32 handle);
gpointer ves_icall_System_GCHandle_GetAddrOfPinnedObject (guint32 handle);
gboolean GCHandle_CheckCurrentDomain (guint32 gchandle);
gboolean ves_icall_Orva_Runtime_SetGCAllowSynchronousMajor (gboolean flag);

/* ---- the GC-visible hash table ---- */

typedef enum {
	ORVA_HASH_CONSERVATIVE_GC = 0,
	ORVA_HASH_KEY_GC = 1,
	ORVA_HASH_VALUE_GC = 2,
	ORVA_HASH_KEY_VALUE_GC = ORVA_HASH_KEY_GC | ORVA_HASH_VALUE_GC
} OrvaGHashGCType;

typedef struct _OrvaGHashTable OrvaGHashTable;

OrvaGHashTable *orva_g_hash_table_new_type (OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func,
        OrvaGHashGCType type);
OrvaGHashTable *orva_g_hash_table_new (OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func);
OrvaGHashTable *orva_g_hash_table_new_full (OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func,
        OrvaegDestroyNotify key_destroy_func,
        OrvaegDestroyNotify value_destroy_func);
guint orva_g_hash_table_size (OrvaGHashTable *hash);
gpointer orva_g_hash_table_lookup (OrvaGHashTable *hash, gconstpointer key);
gboolean orva_g_hash_table_lookup_extended (OrvaGHashTable *hash, gconstpointer key, gpointer *orig_key,
        gpointer *value);
void orva_g_hash_table_foreach (OrvaGHashTable *hash, OrvaegHFunc func, gpointer user_data);
gpointer orva_g_hash_table_find (OrvaGHashTable *hash, OrvaegHRFunc predicate, gpointer user_data);
void orva_g_hash_table_insert (OrvaGHashTable *hash, gpointer key, gpointer value);
void orva_g_hash_table_replace (OrvaGHashTable *hash, gpointer key, gpointer value);
gboolean orva_g_hash_table_remove (OrvaGHashTable *hash, gconstpointer key);
guint orva_g_hash_table_foreach_remove (OrvaGHashTable *hash, OrvaegHRFunc func, gpointer user_data);
void orva_g_hash_table_destroy (OrvaGHashTable *hash);
void orva_g_hash_table_print_stats (OrvaGHashTable *hash);

/* ---- the GC-visible list: System.OrvaListItem objects; the empty list is NULL ---- */

typedef struct _OrvaMList OrvaMList;
struct _OrvaMList {
	OrvaObject object;
	OrvaMList *next;
	OrvaObject *data;
};

#if defined(__cplusplus) && defined(__i386__)
static_assert (offsetof (OrvaMList, next) == 8 && offsetof (OrvaMList, data) == 12 && sizeof (OrvaMList) == 16,
        "OrvaMList follows the class library's System.OrvaListItem");
#endif

OrvaMList *orva_mlist_alloc (OrvaObject *data);
OrvaObject *orva_mlist_get_data (OrvaMList *list);
void orva_mlist_set_data (OrvaMList *list, OrvaObject *data);
OrvaMList *orva_mlist_set_next (OrvaMList *list, OrvaMList *next);
int orva_mlist_length (OrvaMList *list);
OrvaMList *orva_mlist_next (OrvaMList *list);
OrvaMList *orva_mlist_last (OrvaMList *list);
OrvaMList *orva_mlist_prepend (OrvaMList *list, OrvaObject *data);
OrvaMList *orva_mlist_append (OrvaMList *list, OrvaObject *data);
OrvaMList *orva_mlist_remove_item (OrvaMList *list, OrvaMList *item);

/* ---- the thread table and the special-static allocation cursors ---- */

enum {
	SPECIAL_STATIC_NONE = 0,
	SPECIAL_STATIC_THREAD = 1,
	SPECIAL_STATIC_CONTEXT = 2
};
#define NUM_STATIC_DATA_IDX 8

typedef struct _StaticDataFreeItem StaticDataFreeItem;
struct _StaticDataFreeItem {
	StaticDataFreeItem *next;
	guint32 offset;
	guint32 size;
};

typedef struct {
	int idx;
	int offset;
	StaticDataFreeItem *freelist;
} StaticDataInfo;

/* Every managed thread by native id, a collector root; guarded by threads_mutex. */
extern OrvaGHashTable *threads;
extern WapiCriticalSection threads_mutex;
extern WapiCriticalSection contexts_mutex;
extern StaticDataInfo thread_static_info;
extern StaticDataInfo context_static_info;

/* Creates the locks, the thread table and zeroed cursors; run once at collector start. */
void orva_threads_tables_init (void);

/* Address of the chunk-array word of a thread record and of a context object. */
gpointer *orva_internal_thread_static_data_addr (OrvaInternalThread *thread);
gpointer *orva_context_static_data_addr (OrvaAppContext *context);

/* ---- special static data ---- */

guint32 orva_alloc_special_static_data (guint32 static_type, guint32 size, guint32 align, gsize *bitmap,
        int numbits);
gpointer orva_get_special_static_data_for_thread (OrvaInternalThread *thread, guint32 offset);
gpointer orva_get_special_static_data (guint32 offset);
void orva_alloc_static_data (gpointer **static_data_ptr, guint32 offset, gboolean threadlocal);
void orva_special_static_data_free_slot (guint32 offset, guint32 size);
void orva_alloc_special_static_data_free (OrvaegHashTable *special_static_fields);
/* Thread-local data of ThreadLocal<T>: a thread-static slot per call, recorded in the current
 * domain so the domain's unload frees it. */
typedef struct {
	guint32 offset;
	guint32 size;
} TlsDataRecord;

guint32 orva_thread_alloc_tls (OrvaReflectionType *type);
void orva_thread_destroy_tls (guint32 offset);
void orva_thread_destroy_domain_tls (OrvaDomain *domain);
void orva_thread_free_local_slot_values (int slot, OrvaBoolean is_thread_local);

/* ---- the allocation kinds of managed objects ----
 * Typed: the collector stores the vtable in word 0 and reads the descriptor from the vtable's
 * word 1. Conservative: cleared, scanned whole. Pointer-free: never scanned, not cleared. */

void *orva_gc_alloc_typed (size_t size, void *vtable);
void *orva_gc_alloc_conservative (size_t size);
void *orva_gc_alloc_ptrfree (size_t size);

/* Small objects with references from per-thread lists, which generated code pops in place.
 * List k of a thread holds cleared conservative blocks of exactly k words, linked through word
 * 0; a pop unlinks the block and then stores the vtable over the link, so that a collection in
 * between finds either a listed block or an object. The thread-local orva_gc_thread_lists
 * points at the thread's array of list heads, NULL until orva_gc_alloc_small first refills it;
 * orva_gc_thread_lists_offset gives its offset from the thread pointer.
 * orva_gc_alloc_small_sized (size, vtable) pops one (refilling the list when it is empty) and
 * stores the vtable; other sizes are allocated typed. orva_gc_alloc_small (vtable) is the same
 * with the size of the vtable's class, the helper generated code calls. */
enum { ORVA_GC_THREAD_LISTS = 17 };
extern __thread void **orva_gc_thread_lists __attribute__ ((tls_model ("initial-exec")));
gint32 orva_gc_thread_lists_offset (void);
void *orva_gc_alloc_small (void *vtable);
void *orva_gc_alloc_small_sized (size_t size, void *vtable);

/* True for code that must not be left suspended half-way. */
gboolean orva_runtime_is_critical_method (OrvaMethod *method);

ORVAEG_END_DECLS

#endif
