/*
 * boehm-gc.cpp: the collector interface over libgc. This is the only file that talks to the
 * collector library; everything else goes through the orva_gc_ operations.
 */
#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#include <gc/gc_gcj.h>
#include <gc/gc_mark.h>
#include <gc/gc_typed.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gc-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/native/orva-perfcounters.h"
#include "metadata/debug-profiler/profiler.h"
#include "utils/orva-logger.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"
#include "metadata/threads/thread-internals.h"

#if __has_include(<sys/sdt.h>)
#include <sys/sdt.h>
#define ORVA_PROBE(name) DTRACE_PROBE (orva, name)
#define ORVA_PROBE1(name, a) DTRACE_PROBE1 (orva, name, a)
#else
// Without the tracing header the probes do nothing, but ORVA_PROBE1 still evaluates its argument.
#define ORVA_PROBE(name) ((void) 0)
#define ORVA_PROBE1(name, a) ((void) (a))
#endif

// Maps the runtime's collector operations onto libgc, a conservative collector that never moves
// objects, so generation arguments are ignored and the barriers come down to plain copies.
// orva_gc_base_init has to run first: it installs the handlers, the thread callbacks and the gcj
// allocation that later calls rely on. Objects then come from libgc directly or from per-thread
// free lists. Collection events update the counters, hold the thread registry's suspend lock while
// the world is stopped, and go on to the profiler. A collection only queues finalizers;
// orva_gc_invoke_finalizers runs them.
OrvaPerfCounters *orva_perfcounters;
OrvaGCStats gc_stats;

static gboolean gc_initialized;
// In 100 ns ticks; written when a collection begins and read when it ends.
static gint64 gc_start_time;
static OrvaGCFinalizerCallbacks fin_callbacks;
static OrvaClassField *orva_toggleref_test_field;
static OrvaToggleRefStatus (*toggleref_callback) (OrvaObject *obj);

/* Set on a thread that slot 0 registered with the collector, so that only that thread is
 * unregistered when it detaches. */
static __thread gboolean registered_by_runtime;

/* The thread's small-object lists (see orva_gc_alloc_small): NULL until its first refill. The
 * array is an uncollectable block, so the collector traces the lists through it; generated code
 * finds it at a fixed offset from the thread pointer. */
extern "C" {
__thread void **orva_gc_thread_lists __attribute__ ((tls_model ("initial-exec")));
}

/* Root ranges by start, so that a root is removed with exactly the size it was added with. */
static pthread_mutex_t roots_mutex = PTHREAD_MUTEX_INITIALIZER;
static OrvaegHashTable *root_sizes;

// Gives libgc no replacement block: a failed allocation ends in orva_gc_out_of_memory.
static void *
gc_oom (size_t size)
{
	orva_gc_out_of_memory (size);
}

// libgc passes a printf-style format with one word-sized argument, which the trace call formats.
static void
orva_gc_warning (char *msg, GC_word arg)
{
	orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_GC, msg, arg);
}

// The counters may not exist yet, hence the test. With a single generation, gen0 is reported as
// the whole heap.
static void
update_heap_counters (void)
{
	if (!orva_perfcounters)
		return;
	guint32 heap = (guint32) GC_get_heap_size ();
	orva_perfcounters->gc_committed_bytes = heap;
	orva_perfcounters->gc_reserved_bytes = heap;
	orva_perfcounters->gc_gen0size = heap;
}

// Called by libgc at each phase of a collection. The handled phases break out of the switch and
// reach the profiler; the default case returns before that.
static void
on_gc_notification (GC_EventType event)
{
	switch ((int) event) {
	case 0:
		ORVA_PROBE1 (gc__begin, 1);
		if (orva_perfcounters)
			orva_perfcounters->gc_collections0++;
		gc_stats.major_gc_count++;
		gc_start_time = orva_100ns_ticks ();
		break;
	case 5: {
		ORVA_PROBE1 (gc__end, 1);
		if (orva_perfcounters) {
			orva_perfcounters->gc_total_bytes = (guint32) (GC_get_heap_size () - GC_get_free_bytes ());
			update_heap_counters ();
		}
		// Ticks of 100 ns divided by 10 give microseconds: 25000 ticks are 2500 usecs.
		gint64 usecs = (orva_100ns_ticks () - gc_start_time) / 10;
		gc_stats.major_gc_time_usecs += usecs;
		orva_trace (ORVAEG_LOG_LEVEL_MESSAGE, ORVA_TRACE_GC, "gc took %d usecs", (int) usecs);
		break;
	}
	case 6:
		ORVA_PROBE (gc__world__stop__begin);
		// Taken before the world stops and released only in case 9, after it has restarted, so the
		// two cases must stay paired.
		orva_thread_info_suspend_lock ();
		break;
	case 7:
		ORVA_PROBE (gc__world__stop__end);
		break;
	case 8:
		ORVA_PROBE1 (gc__world__restart__begin, 1);
		break;
	case 9:
		ORVA_PROBE1 (gc__world__restart__end, 1);
		orva_thread_info_suspend_unlock ();
		break;
	case 1:
	case 2:
	case 3:
	case 4:
		break;
	default:
		/* Per-thread suspension events of this collector have no counterpart. */
		return;
	}
	orva_profiler_gc_event ((int) event, 0);
}

static void
on_gc_heap_resize (GC_word new_size)
{
	update_heap_counters ();
	orva_profiler_gc_heap_resize ((gint64) new_size);
}

static OrvaToggleRefStatus
test_toggleref_callback (OrvaObject *obj)
{
	// The field is looked up once, in the class of the first object seen; later calls reuse its
	// offset.
	if (!orva_toggleref_test_field) {
		orva_toggleref_test_field = orva_class_get_field_from_name (orva_object_get_class (obj), "__test");
		orvaeg_assert (orva_toggleref_test_field);
	}
	gint32 status = *(gint32 *) ((char *) obj + orva_field_get_offset (orva_toggleref_test_field));
	printf ("toggleref-cb obj %d\n", status);
	return (OrvaToggleRefStatus) status;
}

// Adapts the runtime's callback to libgc's signature. The status is passed on by a cast, so the
// two enums must agree in their values.
static GC_ToggleRefStatus
toggleref_trampoline (void *obj)
{
	return (GC_ToggleRefStatus) toggleref_callback ((OrvaObject *) obj);
}

// Options are separated by commas and unknown ones are skipped. A bad heap size ends the process
// at once, before the runtime is up.
static void
parse_gc_params (void)
{
	const char *env = getenv ("ORVA_GC_PARAMS");
	if (!env)
		return;
	char **opts = orvaeg_g_strsplit (env, ",", -1);
	for (char **p = opts; *p; p++) {
		const char *opt = *p;
		if (orvaeg_g_str_has_prefix (opt, "max-heap-size=")) {
			// The matched prefix contains the '=', so strchr cannot return NULL here; an empty
			// value is caught by the next test.
			const char *arg = strchr (opt, '=') + 1;
			size_t max_heap;
			if (!*arg || !orva_gc_parse_environment_string_extract_number (arg, &max_heap)) {
				fprintf (stderr, "max-heap-size must be an integer.\n");
				exit (1);
			}
			// The limit is inclusive: 16777216 bytes are accepted, 16777215 are refused.
			if (max_heap < 16 * 1024 * 1024) {
				fprintf (stderr, "max-heap-size must be at least %dMb.\n", 16);
				exit (1);
			}
			GC_set_max_heap_size (max_heap);
		} else if (orvaeg_g_str_has_prefix (opt, "toggleref-test")) {
			orva_gc_toggleref_register_callback (test_toggleref_callback);
		}
	}
	orvaeg_g_strfreev (opts);
}

/* Slot 0: a thread the collector does not know is registered with the real cold end of its
 * stack; a caller's local as base would hide the caller's own frames from the collector. */
static gpointer
boehm_thread_register (OrvaThreadInfo *info, gpointer baseaddr)
{
	(void) baseaddr;
	// Threads made by GC_pthread_create are already known to libgc; they leave
	// registered_by_runtime FALSE, and libgc unregisters them itself.
	if (GC_thread_is_registered ())
		return info;
	struct GC_stack_base sb;
	if (GC_get_stack_base (&sb) != GC_SUCCESS) {
		guint8 *start = NULL;
		size_t size = 0;
		orva_thread_info_get_stack_bounds (&start, &size);
		if (!start)
			return NULL;
		// Stacks grow downwards, so the cold end is the highest address: start 0x1000 with size
		// 0x4000 gives 0x5000.
		sb.mem_base = start + size;
	}
	// A duplicate counts as success but does not set the flag, because the registration belongs to
	// someone else and must outlive this detach.
	int res = GC_register_my_thread (&sb);
	if (res == GC_DUPLICATE)
		return info;
	if (res != GC_SUCCESS)
		return NULL;
	registered_by_runtime = TRUE;
	return info;
}

static void
boehm_thread_unregister (OrvaThreadInfo *info)
{
	// Only threads with a runtime thread object are queued for joining.
	if (info->runtime_thread)
		orva_threads_add_joinable_thread ((gpointer) orva_thread_info_get_tid (info));
}

/* Slot 2, called on detach and at thread exit before the registry takes its suspend lock. */
static void
boehm_thread_detach (OrvaThreadInfo *info)
{
	(void) info;
	/* The blocks left on the lists become garbage with the array. */
	void **lists = orva_gc_thread_lists;
	// Cleared before the array is freed, so nothing on this thread can find the freed block. This
	// also comes before unregistering, while the thread may still call the collector.
	orva_gc_thread_lists = NULL;
	if (lists)
		GC_free (lists);
	if (!registered_by_runtime)
		return;
	registered_by_runtime = FALSE;
	GC_unregister_my_thread ();
}

/* Nothing is critical until the monitor fast paths exist. */
extern "C" gboolean
orva_runtime_is_critical_method (OrvaMethod *method)
{
	(void) method;
	return FALSE;
}

// Repeated calls return at once. The order of the steps matters: libgc is initialised first, then
// its handlers, then the thread registry, and events last.
extern "C" void
orva_gc_base_init (void)
{
	if (gc_initialized)
		return;

	/* The stack bottom is the collector's own finding, and the executable's data and bss stay
	 * roots (GC_no_dls is left 0). */
	GC_init ();
	// libgc requires this before any GC_register_my_thread call, which boehm_thread_register
	// makes.
	GC_allow_register_threads ();

	GC_set_oom_fn (gc_oom);
	GC_set_warn_proc (orva_gc_warning);

	// Finalizers must not run inside an arbitrary allocation. libgc only queues them and calls the
	// notifier; they run when orva_gc_invoke_finalizers is called, as the finalizer thread does in
	// its loop.
	GC_set_finalize_on_demand (1);
	GC_set_finalizer_notifier (orva_gc_finalize_notify);

	// Has to precede the first GC_gcj_malloc. Objects of that kind are marked by a descriptor
	// found through the vtable in their first word.
	GC_init_gcj_malloc (5, NULL);

	parse_gc_params ();

	static OrvaThreadInfoCallbacks cb;
	memset (&cb, 0, sizeof (cb));
	cb.thread_register = boehm_thread_register;
	cb.thread_unregister = boehm_thread_unregister;
	cb.thread_detach = boehm_thread_detach;
	cb.orva_method_is_critical = (gboolean (*) (void *)) orva_runtime_is_critical_method;
	cb.thread_exit = orva_gc_pthread_exit;
	cb.orva_gc_pthread_create = orva_gc_pthread_create;
	orva_threads_init (&cb, sizeof (OrvaThreadInfo));

	int dummy;
	// The address of a local satisfies the parameter; boehm_thread_register ignores it and finds
	// the real stack end.
	orva_thread_info_attach (&dummy);

	// The event handler takes the registry's suspend lock, so it is installed only after
	// orva_threads_init.
	orva_gc_enable_events ();

	gc_initialized = TRUE;
}

extern "C" gboolean
orva_gc_is_disabled (void)
{
	// The environment variable counts by its presence, whatever its value. When this is true,
	// orva_gc_finalizer_thread_start creates no thread.
	return GC_is_disabled () || getenv ("GC_DONT_GC") != NULL;
}

extern "C" void
orva_gc_set_desktop_mode (void)
{
	// Makes libgc prefer collecting to growing the heap.
	GC_set_dont_expand (1);
}

extern "C" const char *
orva_gc_get_gc_name (void)
{
	return "boehm";
}

extern "C" char *
orva_gc_get_description (void)
{
	// A fresh copy each time, which the caller owns.
	return orvaeg_strdup ("Included Boehm (with typed GC)");
}

extern "C" void
orva_gc_enable_events (void)
{
	GC_set_on_collection_event (on_gc_notification);
	GC_set_on_heap_resize (on_gc_heap_resize);
}

// func runs with the allocation lock held, so it must not allocate from the collector or take that
// lock again.
extern "C" void *
orva_gc_invoke_with_gc_lock (void *(*func) (void *data), void *data)
{
	return GC_call_with_alloc_lock (func, data);
}

extern "C" void
orva_gc_collect (int generation)
{
	(void) generation;
	if (orva_perfcounters)
		orva_perfcounters->gc_induced++;
	// A full collection whatever generation was asked for; the counter above records that it was
	// induced.
	GC_gcollect ();
}

extern "C" int
orva_gc_max_generation (void)
{
	return 0;
}

extern "C" int
orva_gc_get_generation (OrvaObject *object)
{
	(void) object;
	return 0;
}

extern "C" int
orva_gc_collection_count (int generation)
{
	(void) generation;
	return (int) GC_get_gc_no ();
}

extern "C" void
orva_gc_add_memory_pressure (gint64 value)
{
	(void) value;
}

extern "C" gint64
orva_gc_get_used_size (void)
{
	return (gint64) (GC_get_heap_size () - GC_get_free_bytes ());
}

extern "C" gint64
orva_gc_get_heap_size (void)
{
	return (gint64) GC_get_heap_size ();
}

extern "C" gboolean
orva_object_is_alive (OrvaObject *object)
{
	// Reads the object's mark bit, so the answer reflects marking by the collector and not a fresh
	// trace from the roots.
	return GC_is_marked (object);
}

extern "C" int
orva_gc_walk_heap (int flags, void *callback, void *data)
{
	(void) flags;
	(void) callback;
	(void) data;
	// Returns without visiting an object or calling the callback.
	return 1;
}

extern "C" gsize
orva_gc_get_los_limit (void)
{
	return 2147483647;
}

extern "C" gboolean
orva_gc_set_allow_synchronous_major (gboolean flag)
{
	return flag;
}

/* ---- threads ---- */

extern "C" void
orva_gc_pthread_exit (void *result)
{
	pthread_exit (result);
}

// Must go through libgc's wrapper, since GC_NO_THREAD_REDIRECTS leaves plain pthread_create alone.
// The wrapper registers the new thread before start_routine runs, so its stack is scanned from the
// start.
extern "C" int
orva_gc_pthread_create (pthread_t *new_thread, const pthread_attr_t *attr, void *(*start_routine) (void *),
        void *arg)
{
	return GC_pthread_create (new_thread, attr, start_routine, arg);
}

// A thread created through libgc's wrapper is joined or detached through the matching wrapper, so
// that libgc can drop its record of it.
extern "C" int
orva_gc_pthread_join (pthread_t thread, void **retval)
{
	return GC_pthread_join (thread, retval);
}

extern "C" int
orva_gc_pthread_detach (pthread_t thread)
{
	return GC_pthread_detach (thread);
}

extern "C" gboolean
orva_gc_register_thread (void *baseptr)
{
	return orva_thread_info_attach (baseptr) != NULL;
}

extern "C" gboolean
orva_gc_is_gc_thread (void)
{
	return GC_thread_is_registered ();
}

extern "C" void
orva_gc_register_altstack (gpointer stack, gint32 stack_size, gpointer altstack, gint32 altstack_size)
{
	GC_register_altstack (stack, stack_size, altstack, altstack_size);
}

extern "C" void
orva_gc_set_stack_end (void *stack_end)
{
	(void) stack_end;
}

extern "C" void
orva_gc_set_skip_thread (gboolean skip)
{
	(void) skip;
}

extern "C" int
orva_gc_get_suspend_signal (void)
{
	return GC_get_suspend_signal ();
}

extern "C" int
orva_gc_get_restart_signal (void)
{
	return GC_get_thr_restart_signal ();
}

/* ---- roots, weak links, descriptors and fixed blocks ---- */

extern "C" gboolean
orva_gc_register_root (char *start, size_t size, void *descr)
{
	(void) descr;
	pthread_mutex_lock (&roots_mutex);
	if (!root_sizes)
		root_sizes = orvaeg_g_hash_table_new (NULL, NULL);
	// Adding the same start again replaces the recorded size.
	orvaeg_g_hash_table_insert (root_sizes, start, GUINT_TO_POINTER (size));
	// The end is exclusive and lies one byte past the root; removal repeats the same sum. A root
	// at 0x1000 of size 4 is added and removed as 0x1000 to 0x1005.
	GC_add_roots (start, start + size + 1);
	pthread_mutex_unlock (&roots_mutex);
	return TRUE;
}

extern "C" void
orva_gc_deregister_root (char *addr)
{
	pthread_mutex_lock (&roots_mutex);
	gpointer size;
	// An address that was never added, or was already removed, is ignored.
	if (root_sizes && orvaeg_g_hash_table_lookup_extended (root_sizes, addr, NULL, &size)) {
		orvaeg_g_hash_table_remove (root_sizes, addr);
		GC_remove_roots (addr, addr + GPOINTER_TO_UINT (size) + 1);
	}
	pthread_mutex_unlock (&roots_mutex);
}

extern "C" void *
orva_gc_make_root_descr_all_refs (int numbits)
{
	(void) numbits;
	return NULL;
}

extern "C" void
orva_gc_weak_link_add (void **link_addr, OrvaObject *obj, gboolean track)
{
	*link_addr = (void *) GC_HIDE_POINTER (obj);
	// The stored pointer is hidden by complementing its bits, so the link does not keep the object
	// alive. A long link lasts until the object is really gone, even through finalization; a short
	// one is cleared once the object is otherwise unreachable.
	if (track)
		GC_register_long_link (link_addr, obj);
	else
		GC_general_register_disappearing_link (link_addr, obj);
}

extern "C" void
orva_gc_weak_link_remove (void **link_addr, gboolean track)
{
	// libgc keeps long and short links in separate tables, so track must be the value given when
	// the link was added.
	if (track)
		GC_unregister_long_link (link_addr);
	else
		GC_unregister_disappearing_link (link_addr);
	*link_addr = NULL;
}

// Runs under the allocation lock, so the collector cannot clear the link between reading it and
// having a visible pointer on the stack.
static void *
reveal_link (void *link_addr)
{
	void **link_a = (void **) link_addr;
	return GC_REVEAL_POINTER (*link_a);
}

extern "C" OrvaObject *
orva_gc_weak_link_get (void **link_addr)
{
	OrvaObject *obj = (OrvaObject *) GC_call_with_alloc_lock (reveal_link, link_addr);
	// A cleared link holds 0, and revealing 0 complements it to all ones, which is -1.
	if (obj == (OrvaObject *) -1)
		return NULL;
	return obj;
}

static void *
make_descr (gsize *bitmap, int numbits)
{
	// A descriptor word keeps two bits for its tag, so on a 32-bit target a bitmap of 29 bits gets
	// a descriptor while one of 30 or more gives NULL. orva_gc_alloc_fixed takes NULL as a request
	// for conservative scanning.
	if (numbits < 30)
		return (void *) GC_make_descriptor ((GC_bitmap) bitmap, numbits);
	return NULL;
}

extern "C" void *
orva_gc_make_descr_for_string (gsize *bitmap, int numbits)
{
	return make_descr (bitmap, numbits);
}

extern "C" void *
orva_gc_make_descr_for_object (gsize *bitmap, int numbits, size_t obj_size)
{
	(void) obj_size;
	return make_descr (bitmap, numbits);
}

extern "C" void *
orva_gc_make_descr_from_bitmap (gsize *bitmap, int numbits)
{
	return make_descr (bitmap, numbits);
}

extern "C" void *
orva_gc_make_descr_for_array (int vector, gsize *elem_bitmap, int numbits, size_t elem_size)
{
	(void) vector;
	(void) elem_bitmap;
	(void) numbits;
	(void) elem_size;
	return NULL;
}

extern "C" int
orva_gc_get_vtable_bits (OrvaClass *klass)
{
	// Before the callbacks are registered the pointer is NULL and no class gets the bit.
	if (fin_callbacks.is_class_finalization_aware && fin_callbacks.is_class_finalization_aware (klass))
		return ORVA_GC_VTABLE_BIT_FINALIZATION_AWARE;
	return 0;
}

extern "C" void *
orva_gc_alloc_fixed (size_t size, void *descr)
{
	// The block is ordinary collectable memory, and orva_gc_free_fixed does nothing, so it lasts
	// only while something the collector scans refers to it.
	if (descr)
		return GC_malloc_explicitly_typed (size, (GC_descr) descr);
	return GC_malloc (size);
}

extern "C" void
orva_gc_free_fixed (void *addr)
{
	(void) addr;
}

/* ---- finalization and toggle references ---- */

extern "C" void
orva_gc_register_for_finalization (OrvaObject *obj, OrvaGCFinalizerCallback callback)
{
	// libgc attaches finalizers to the start of a block, so an interior pointer is refused.
	if (GC_base (obj) != (void *) obj)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "GC_base (obj) == (char*)obj - offset");
	// Without ordering, objects that refer to each other in a cycle can still be finalized. A NULL
	// callback removes the finalizer.
	GC_register_finalizer_no_order (obj, (GC_finalization_proc) callback, NULL, NULL, NULL);
}

extern "C" int
orva_gc_invoke_finalizers (void)
{
	// Returns the number of finalizers run, or 0 when none are queued.
	if (GC_should_invoke_finalizers ())
		return GC_invoke_finalizers ();
	return 0;
}

extern "C" gboolean
orva_gc_pending_finalizers (void)
{
	return GC_should_invoke_finalizers ();
}

/* Runs under the allocation lock for each object the collector queues for finalization. */
static void
fin_notifier (void *obj)
{
	OrvaObject *object = (OrvaObject *) obj;
	// Only classes that orva_gc_get_vtable_bits marked reach the callback. It runs with the
	// allocation lock held, so it must not allocate.
	if (orva_vtable_get_gc_bits (object->vtable) & ORVA_GC_VTABLE_BIT_FINALIZATION_AWARE)
		fin_callbacks.object_queued_for_finalization (object);
}

extern "C" void
orva_gc_register_finalizer_callbacks (OrvaGCFinalizerCallbacks *callbacks)
{
	if (callbacks->version != ORVA_GC_FINALIZER_CALLBACKS_VERSION)
		orvaeg_error ("Invalid finalizer callback version. Expected %d but got %d\n",
		        ORVA_GC_FINALIZER_CALLBACKS_VERSION, callbacks->version);
	// The callbacks are copied before the notifier is installed, so the notifier cannot find them
	// empty.
	fin_callbacks = *callbacks;
	GC_set_await_finalize_proc (fin_notifier);
}

extern "C" void
orva_gc_toggleref_add (OrvaObject *object, gboolean strong_ref)
{
	GC_toggleref_add (object, strong_ref);
}

extern "C" void
orva_gc_toggleref_register_callback (OrvaToggleRefStatus (*proccess_toggleref) (OrvaObject *obj))
{
	// Stored before the trampoline is installed, because the trampoline calls through it without a
	// test. Passing NULL removes the trampoline.
	toggleref_callback = proccess_toggleref;
	GC_set_toggleref_func (proccess_toggleref ? toggleref_trampoline : NULL);
}

/* ---- write barriers that need the class, and the operations of other collectors ---- */

extern "C" void
orva_gc_wbarrier_value_copy (gpointer dest, gpointer src, int count, OrvaClass *klass)
{
	// The step is the unboxed value size: 3 values of 12 bytes copy 36 bytes.
	orva_gc_memmove_atomic (dest, src, count * orva_class_value_size (klass, NULL));
}

extern "C" void
orva_gc_wbarrier_object_copy (OrvaObject *obj, OrvaObject *src)
{
	// The header is skipped, so the destination keeps its own. The length comes from obj's class,
	// so src must be at least as large; with an 8-byte header and a 20-byte instance, 12 bytes are
	// copied.
	orva_gc_memmove_aligned ((char *) obj + sizeof (OrvaObject), (char *) src + sizeof (OrvaObject),
	        orva_class_instance_size (orva_object_get_class (obj)) - sizeof (OrvaObject));
}

extern "C" gboolean
orva_gc_is_moving (void)
{
	return FALSE;
}

extern "C" gboolean
orva_gc_precise_stack_mark_enabled (void)
{
	return FALSE;
}

extern "C" gboolean
orva_gc_user_markers_supported (void)
{
	return FALSE;
}

extern "C" OrvaMethod *
orva_gc_get_managed_allocator (OrvaClass *klass, gboolean for_box, gboolean known_instance_size)
{
	(void) klass;
	(void) for_box;
	(void) known_instance_size;
	return NULL;
}

extern "C" OrvaMethod *
orva_gc_get_managed_array_allocator (OrvaClass *klass)
{
	(void) klass;
	return NULL;
}

extern "C" OrvaMethod *
orva_gc_get_managed_allocator_by_type (int atype)
{
	(void) atype;
	return NULL;
}

extern "C" guint32
orva_gc_get_managed_allocator_types (void)
{
	return 0;
}

extern "C" guint8 *
orva_gc_get_nursery (int *shift_bits, size_t *size)
{
	(void) shift_bits;
	(void) size;
	// The out-parameters are left unwritten, so a caller must test the result before using them.
	return NULL;
}

extern "C" FILE *
orva_gc_get_logfile (void)
{
	return NULL;
}

extern "C" void
orva_gc_clear_domain (OrvaDomain *domain)
{
	(void) domain;
}

extern "C" void
orva_gc_set_current_thread_appdomain (OrvaDomain *domain)
{
	(void) domain;
}

extern "C" void
orva_gc_set_gc_callbacks (void *callbacks)
{
	(void) callbacks;
}

extern "C" void *
orva_gc_get_write_barrier (void)
{
	// This operation and the asserting ones after it belong to collectors with other barriers or
	// precise scanning; a call ends in the assertion.
	orvaeg_assert_not_reached ();
}

extern "C" void
orva_gc_wbarrier_value_copy_bitmap (gpointer dest, gpointer src, int size, unsigned bitmap)
{
	(void) dest;
	(void) src;
	(void) size;
	(void) bitmap;
	orvaeg_assert_not_reached ();
}

extern "C" guint8 *
orva_gc_get_card_table (int *shift_bits, gpointer *card_mask)
{
	(void) shift_bits;
	(void) card_mask;
	orvaeg_assert_not_reached ();
}

extern "C" gboolean
orva_gc_card_table_nursery_check (void)
{
	orvaeg_assert_not_reached ();
}

extern "C" void
orva_gc_conservatively_scan_area (void *start, void *end)
{
	(void) start;
	(void) end;
	orvaeg_assert_not_reached ();
}

extern "C" void *
orva_gc_scan_object (void *obj, void *gc_data)
{
	(void) obj;
	(void) gc_data;
	orvaeg_assert_not_reached ();
}

extern "C" gsize *
orva_gc_get_bitmap_for_descr (void *descr, int *numbits)
{
	(void) descr;
	(void) numbits;
	orvaeg_assert_not_reached ();
}

extern "C" void *
orva_gc_make_root_descr_user (void *marker)
{
	(void) marker;
	orvaeg_assert_not_reached ();
}

/* ---- the three allocation kinds of managed objects ---- */

extern "C" void *
orva_gc_alloc_typed (size_t size, void *vtable)
{
	// Returns cleared memory with the vtable already in its first word.
	return GC_gcj_malloc (size, vtable);
}

extern "C" void *
orva_gc_alloc_conservative (size_t size)
{
	// Cleared memory in which each aligned word may count as a pointer.
	return GC_malloc (size);
}

extern "C" void *
orva_gc_alloc_ptrfree (size_t size)
{
	// The contents are neither cleared nor scanned: the caller must initialise them, and a
	// reference stored here keeps nothing alive.
	return GC_malloc_atomic (size);
}

/* ---- small objects from the thread's own lists ---- */

extern "C" gint32
orva_gc_thread_lists_offset (void)
{
	guint8 *tp;
	// On 32-bit x86 Linux the word at gs:0 holds the thread pointer itself. The initial-exec model
	// makes the difference the same in every thread: a pointer of 0x5000 and a variable at 0x4ff0
	// give -16.
	__asm__("movl %%gs:0, %0"
	        : "=r"(tp));
	return (gint32) ((guint8 *) &orva_gc_thread_lists - tp);
}

extern "C" void *
orva_gc_alloc_small (void *vtable)
{
	return orva_gc_alloc_small_sized ((size_t) ((OrvaVTable *) vtable)->klass->instance_size, vtable);
}

// Takes an object off this thread's list for its size, refilling an empty list in bulk. The lists
// belong to one thread, so taking an object needs no lock; every failure falls back to
// GC_gcj_malloc.
extern "C" void *
orva_gc_alloc_small_sized (size_t size, void *vtable)
{
	// The size in words is the list index: with 4-byte pointers, 12 bytes use list 3, while 14
	// bytes are not a whole number of words and go to libgc.
	size_t k = size / sizeof (gpointer);
	if (size % sizeof (gpointer) || k >= ORVA_GC_THREAD_LISTS)
		return GC_gcj_malloc (size, vtable);
	void **lists = orva_gc_thread_lists;
	if (!lists) {
		// The block comes cleared, so each list starts empty. Being uncollectable, it is also
		// traced without a root of its own, which keeps the unused objects alive.
		lists = (void **) GC_malloc_uncollectable (ORVA_GC_THREAD_LISTS * sizeof (void *));
		if (!lists)
			return GC_gcj_malloc (size, vtable);
		orva_gc_thread_lists = lists;
	}
	void *obj = lists [k];
	if (!obj) {
		/* A block's worth of cleared objects of exactly this size, linked through word 0. */
		obj = GC_malloc_many (size);
		// On success the chain ends in NULL, so the list reads as empty again after its last
		// object.
		if (!obj)
			return GC_gcj_malloc (size, vtable);
	}
	/* Unlinked before the vtable goes over the link, as generated code does. */
	lists [k] = GC_NEXT (obj);
	*(void **) obj = vtable;
	return obj;
}
