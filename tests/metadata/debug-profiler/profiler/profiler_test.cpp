// Installing profilers, their masks and the dispatch of every event, coverage records and
// loading a profiler by name from the program or from a module.
#include <gtest/gtest.h>
#include <string.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "metadata/loader/assembly.h"

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/debug-profiler/profiler.h"
#include "tests/metadata/debug-profiler/profiler/profiler_support.h"

namespace {

// Arguments the tests pass; events of the running runtime carry other values and are not
// counted.
void *const kMark = (void *) 0x4d41524b;
// Integer counterpart of kMark, passed as result, size, generation or clause number wherever an
// event carries an int.
const int kIntMark = 0x4d;

// Each value indexes Recorder::hits and stands for one callback. SLOT_COUNT sizes that array and
// ends the loops over it, so new slots go before it.
enum Slot {
	DOMAIN_START_LOAD,
	DOMAIN_END_LOAD,
	DOMAIN_START_UNLOAD,
	DOMAIN_END_UNLOAD,
	ASSEMBLY_START_LOAD,
	ASSEMBLY_END_LOAD,
	ASSEMBLY_START_UNLOAD,
	ASSEMBLY_END_UNLOAD,
	MODULE_START_LOAD,
	MODULE_END_LOAD,
	MODULE_START_UNLOAD,
	MODULE_END_UNLOAD,
	CLASS_START_LOAD,
	CLASS_END_LOAD,
	CLASS_START_UNLOAD,
	CLASS_END_UNLOAD,
	JIT_START,
	JIT_END,
	JIT_END2,
	METHOD_FREE,
	START_INVOKE,
	END_INVOKE,
	TRANSITION,
	ALLOCATION,
	MONITOR,
	STAT_HIT,
	STAT_CHAIN,
	ENTER,
	LEAVE,
	EXC_THROW,
	EXC_LEAVE,
	EXC_CLAUSE,
	IOMAP,
	THREAD_START,
	THREAD_END,
	THREAD_NAME,
	GC_EVENT,
	GC_RESIZE,
	GC_MOVES,
	GC_HANDLE,
	GC_ROOTS,
	RUNTIME_INIT,
	CHUNK_NEW,
	CHUNK_DESTROY,
	BUFFER_NEW,
	SLOT_COUNT
};

// State of one test profiler. Its address is handed to the runtime as the opaque OrvaProfiler
// pointer, so callbacks count into the recorder they were installed with. The counters are atomic
// because runtime threads may dispatch events while a test reads them.
struct Recorder {
	std::atomic<int> hits [SLOT_COUNT];
	std::atomic<int> shutdowns;
	std::atomic<int> filter_calls;
	bool accept_coverage = false;
	std::vector<int> *shutdown_order = nullptr;
	int id = 0;
	Recorder ()
	{
		// A default-constructed atomic has no defined value before C++20, so the counters are set
		// to 0 by hand.
		for (auto &h : hits)
			h = 0;
		shutdowns = 0;
		filter_calls = 0;
	}
};

// Valid only for handles that were installed from a Recorder, because the cast is not checked.
Recorder *
rec (OrvaProfiler *prof)
{
	return reinterpret_cast<Recorder *> (prof);
}

// Every counting callback ends here. Calls without the expected marks are dropped, so a real class
// load or collection during a test does not disturb counts that must be exactly 0 or 1.
void
count_if (OrvaProfiler *prof, Slot slot, bool marked)
{
	if (marked)
		rec (prof)->hits [slot]++;
}

// Defines a callback for events with a single pointer argument. The pointer is compared and never
// dereferenced, since kMark is not the address of a real object.
#define PTR_CB(name, slot, T) \
	void name (OrvaProfiler *p, T a) \
	{ \
		count_if (p, slot, (void *) a == kMark); \
	}
// As above for events that also carry a result. Both values must match, so a dispatcher that loses
// the result leaves the count at 0.
#define PTR_RES_CB(name, slot, T) \
	void name (OrvaProfiler *p, T a, int r) \
	{ \
		count_if (p, slot, (void *) a == kMark && r == kIntMark); \
	}

PTR_CB (domain_start_load, DOMAIN_START_LOAD, OrvaDomain *)
PTR_RES_CB (domain_end_load, DOMAIN_END_LOAD, OrvaDomain *)
PTR_CB (domain_start_unload, DOMAIN_START_UNLOAD, OrvaDomain *)
PTR_CB (domain_end_unload, DOMAIN_END_UNLOAD, OrvaDomain *)
PTR_CB (assembly_start_load, ASSEMBLY_START_LOAD, OrvaAssembly *)
PTR_RES_CB (assembly_end_load, ASSEMBLY_END_LOAD, OrvaAssembly *)
PTR_CB (assembly_start_unload, ASSEMBLY_START_UNLOAD, OrvaAssembly *)
PTR_CB (assembly_end_unload, ASSEMBLY_END_UNLOAD, OrvaAssembly *)
PTR_CB (module_start_load, MODULE_START_LOAD, OrvaImage *)
PTR_RES_CB (module_end_load, MODULE_END_LOAD, OrvaImage *)
PTR_CB (module_start_unload, MODULE_START_UNLOAD, OrvaImage *)
PTR_CB (module_end_unload, MODULE_END_UNLOAD, OrvaImage *)
PTR_CB (class_start_load, CLASS_START_LOAD, OrvaClass *)
PTR_RES_CB (class_end_load, CLASS_END_LOAD, OrvaClass *)
PTR_CB (class_start_unload, CLASS_START_UNLOAD, OrvaClass *)
PTR_CB (class_end_unload, CLASS_END_UNLOAD, OrvaClass *)
PTR_CB (jit_start, JIT_START, OrvaMethod *)
PTR_RES_CB (jit_end, JIT_END, OrvaMethod *)
void
jit_end2 (OrvaProfiler *p, OrvaMethod *m, OrvaJitInfo *ji, int r)
{
	// One end of compilation reaches this callback as well as jit_end, and this one also has to
	// receive the JIT info.
	count_if (p, JIT_END2, (void *) m == kMark && (void *) ji == kMark && r == kIntMark);
}
PTR_CB (method_free, METHOD_FREE, OrvaMethod *)
PTR_CB (start_invoke, START_INVOKE, OrvaMethod *)
PTR_CB (end_invoke, END_INVOKE, OrvaMethod *)
PTR_RES_CB (transition, TRANSITION, OrvaMethod *)
void
allocation (OrvaProfiler *p, OrvaObject *o, OrvaClass *k)
{
	count_if (p, ALLOCATION, (void *) o == kMark && (void *) k == kMark);
}
void
monitor (OrvaProfiler *p, OrvaObject *o, OrvaProfilerMonitorEvent e)
{
	count_if (p, MONITOR, (void *) o == kMark && e == ORVA_PROFILER_MONITOR_FAIL);
}
void
stat_hit (OrvaProfiler *p, guchar *ip, void *ctx)
{
	count_if (p, STAT_HIT, (void *) ip == kMark && ctx == kMark);
}
void
stat_chain (OrvaProfiler *p, int n, guchar **ips, void *ctx)
{
	// The length is tested first, so ips [0] is read only when the chain has exactly one frame.
	count_if (p, STAT_CHAIN, n == 1 && (void *) ips [0] == kMark && ctx == kMark);
}
PTR_CB (enter, ENTER, OrvaMethod *)
PTR_CB (leave, LEAVE, OrvaMethod *)
PTR_CB (exc_throw, EXC_THROW, OrvaObject *)
PTR_CB (exc_leave, EXC_LEAVE, OrvaMethod *)
void
exc_clause (OrvaProfiler *p, OrvaMethod *m, int kind, int num)
{
	count_if (p, EXC_CLAUSE, (void *) m == kMark && kind == 2 && num == kIntMark);
}
void
iomap (OrvaProfiler *p, const char *report, const char *path, const char *found)
{
	// The null test on report has to come before strcmp, and the two paths are compared only once
	// the report is known to be the test's own.
	count_if (p, IOMAP, report && !strcmp (report, "mark") && !strcmp (path, "a") && !strcmp (found, "A"));
}
void
thread_start (OrvaProfiler *p, uintptr_t tid)
{
	count_if (p, THREAD_START, tid == (uintptr_t) kMark);
}
void
thread_end (OrvaProfiler *p, uintptr_t tid)
{
	count_if (p, THREAD_END, tid == (uintptr_t) kMark);
}
void
thread_name (OrvaProfiler *p, uintptr_t tid, const char *name)
{
	// The thread id is checked before the name, so names given to other threads are not read at
	// all.
	count_if (p, THREAD_NAME, tid == (uintptr_t) kMark && !strcmp (name, "mark"));
}
void
gc_event (OrvaProfiler *p, int ev, int gen)
{
	count_if (p, GC_EVENT, ev == 9 && gen == kIntMark);
}
void
gc_resize (OrvaProfiler *p, gint64 size)
{
	// The size of 2^40 does not fit in 32 bits, so a dispatcher that narrowed it to an int would
	// leave the count at 0.
	count_if (p, GC_RESIZE, size == ((gint64) 1 << 40));
}
void
gc_moves (OrvaProfiler *p, void **objs, int n)
{
	// The array pointer is the mark itself, so it may be compared but not indexed, unlike the real
	// one-element array of the call chain.
	count_if (p, GC_MOVES, (void *) objs == kMark && n == kIntMark);
}
void
gc_handle (OrvaProfiler *p, int op, int type, uintptr_t h, OrvaObject *o)
{
	// Operation, type and handle are three different numbers here, so arguments passed on in the
	// wrong order do not count.
	count_if (p, GC_HANDLE, op == 1 && type == 3 && h == 0x4d && (void *) o == kMark);
}
void
gc_roots (OrvaProfiler *p, int n, void **objs, int *types, uintptr_t *extra)
{
	count_if (p, GC_ROOTS, n == kIntMark && (void *) objs == kMark && (void *) types == kMark && (void *) extra == kMark);
}
void
runtime_init (OrvaProfiler *p)
{
	// This event has no argument that could carry a mark, so every call counts.
	count_if (p, RUNTIME_INIT, true);
}
void
chunk_new (OrvaProfiler *p, gpointer c, int size)
{
	count_if (p, CHUNK_NEW, c == kMark && size == kIntMark);
}
void
chunk_destroy (OrvaProfiler *p, gpointer c)
{
	count_if (p, CHUNK_DESTROY, c == kMark);
}
void
buffer_new (OrvaProfiler *p, gpointer b, int size, int kind, void *data)
{
	count_if (p, BUFFER_NEW, b == kMark && size == kIntMark && kind == 1 && data == kMark);
}

// Installs a profiler with every slot set and the given mask. Profilers are never removed,
// so the recorder lives on.
Recorder *
install_full (guint32 mask)
{
	Recorder *r = new Recorder ();
	// This must come first: the mask and the install calls below apply to the most recently
	// installed profiler, and would otherwise change the one before it.
	orva_profiler_install ((OrvaProfiler *) r, NULL);
	orva_profiler_set_events (mask);
	orva_profiler_install_appdomain (domain_start_load, domain_end_load, domain_start_unload, domain_end_unload);
	orva_profiler_install_assembly (assembly_start_load, assembly_end_load, assembly_start_unload, assembly_end_unload);
	orva_profiler_install_module (module_start_load, module_end_load, module_start_unload, module_end_unload);
	orva_profiler_install_class (class_start_load, class_end_load, class_start_unload, class_end_unload);
	orva_profiler_install_jit_compile (jit_start, jit_end);
	orva_profiler_install_jit_end (jit_end2);
	orva_profiler_install_method_free (method_free);
	orva_profiler_install_method_invoke (start_invoke, end_invoke);
	orva_profiler_install_transition (transition);
	orva_profiler_install_allocation (allocation);
	orva_profiler_install_monitor (monitor);
	orva_profiler_install_statistical (stat_hit);
	// Depth 0 and no strategy do not switch the callback off: the call chain case below still
	// expects it to be reached.
	orva_profiler_install_statistical_call_chain (stat_chain, 0, ORVA_PROFILER_CALL_CHAIN_NONE);
	orva_profiler_install_enter_leave (enter, leave);
	orva_profiler_install_exception (exc_throw, exc_leave, exc_clause);
	orva_profiler_install_iomap (iomap);
	orva_profiler_install_thread (thread_start, thread_end);
	orva_profiler_install_thread_name (thread_name);
	orva_profiler_install_gc (gc_event, gc_resize);
	orva_profiler_install_gc_moves (gc_moves);
	orva_profiler_install_gc_roots (gc_handle, gc_roots);
	orva_profiler_install_runtime_initialized (runtime_init);
	orva_profiler_install_code_chunk_new (chunk_new);
	orva_profiler_install_code_chunk_destroy (chunk_destroy);
	orva_profiler_install_code_buffer_new (buffer_new);
	return r;
}

// One row of the dispatch table. Calling fire once must add 1 to each of the slots in a profiler
// that has the bit, and nothing to its other slots.
struct EventCase {
	const char *name;
	guint32 bit; // 0: reaches every profiler whatever its mask
	std::vector<Slot> slots;
	std::function<void ()> fire;
};

// Gives the mark whatever pointer type the dispatch function asks for.
#define M(T) ((T) kMark)

// Pairs each dispatch function with the mask bit that lets it through and the callbacks it must
// reach. The appdomain, assembly, module and class functions take a code: 0 is start of load, 2
// start of unload and 3 end of unload. The end of a load goes through a separate function because
// it carries a result. The end of compilation is the one row with two slots, as a single call
// serves both JIT_END and JIT_END2. The table is built on first use and shared afterwards.
const std::vector<EventCase> &
event_cases ()
{
	static const std::vector<EventCase> cases = {
		{ "domain start load", ORVA_PROFILE_APPDOMAIN_EVENTS, { DOMAIN_START_LOAD }, [] { orva_profiler_appdomain_event (M (OrvaDomain *), 0); } },
		{ "domain loaded", ORVA_PROFILE_APPDOMAIN_EVENTS, { DOMAIN_END_LOAD }, [] { orva_profiler_appdomain_loaded (M (OrvaDomain *), kIntMark); } },
		{ "domain start unload", ORVA_PROFILE_APPDOMAIN_EVENTS, { DOMAIN_START_UNLOAD }, [] { orva_profiler_appdomain_event (M (OrvaDomain *), 2); } },
		{ "domain end unload", ORVA_PROFILE_APPDOMAIN_EVENTS, { DOMAIN_END_UNLOAD }, [] { orva_profiler_appdomain_event (M (OrvaDomain *), 3); } },
		{ "assembly start load", ORVA_PROFILE_ASSEMBLY_EVENTS, { ASSEMBLY_START_LOAD }, [] { orva_profiler_assembly_event (M (OrvaAssembly *), 0); } },
		{ "assembly loaded", ORVA_PROFILE_ASSEMBLY_EVENTS, { ASSEMBLY_END_LOAD }, [] { orva_profiler_assembly_loaded (M (OrvaAssembly *), kIntMark); } },
		{ "assembly start unload", ORVA_PROFILE_ASSEMBLY_EVENTS, { ASSEMBLY_START_UNLOAD }, [] { orva_profiler_assembly_event (M (OrvaAssembly *), 2); } },
		{ "assembly end unload", ORVA_PROFILE_ASSEMBLY_EVENTS, { ASSEMBLY_END_UNLOAD }, [] { orva_profiler_assembly_event (M (OrvaAssembly *), 3); } },
		{ "module start load", ORVA_PROFILE_MODULE_EVENTS, { MODULE_START_LOAD }, [] { orva_profiler_module_event (M (OrvaImage *), 0); } },
		{ "module loaded", ORVA_PROFILE_MODULE_EVENTS, { MODULE_END_LOAD }, [] { orva_profiler_module_loaded (M (OrvaImage *), kIntMark); } },
		{ "module start unload", ORVA_PROFILE_MODULE_EVENTS, { MODULE_START_UNLOAD }, [] { orva_profiler_module_event (M (OrvaImage *), 2); } },
		{ "module end unload", ORVA_PROFILE_MODULE_EVENTS, { MODULE_END_UNLOAD }, [] { orva_profiler_module_event (M (OrvaImage *), 3); } },
		{ "class start load", ORVA_PROFILE_CLASS_EVENTS, { CLASS_START_LOAD }, [] { orva_profiler_class_event (M (OrvaClass *), 0); } },
		{ "class loaded", ORVA_PROFILE_CLASS_EVENTS, { CLASS_END_LOAD }, [] { orva_profiler_class_loaded (M (OrvaClass *), kIntMark); } },
		{ "class start unload", ORVA_PROFILE_CLASS_EVENTS, { CLASS_START_UNLOAD }, [] { orva_profiler_class_event (M (OrvaClass *), 2); } },
		{ "class end unload", ORVA_PROFILE_CLASS_EVENTS, { CLASS_END_UNLOAD }, [] { orva_profiler_class_event (M (OrvaClass *), 3); } },
		{ "jit start", ORVA_PROFILE_JIT_COMPILATION, { JIT_START }, [] { orva_profiler_method_jit (M (OrvaMethod *)); } },
		{ "jit end", ORVA_PROFILE_JIT_COMPILATION, { JIT_END, JIT_END2 }, [] { orva_profiler_method_end_jit (M (OrvaMethod *), M (OrvaJitInfo *), kIntMark); } },
		{ "method free", ORVA_PROFILE_METHOD_EVENTS, { METHOD_FREE }, [] { orva_profiler_method_free (M (OrvaMethod *)); } },
		{ "start invoke", ORVA_PROFILE_METHOD_EVENTS, { START_INVOKE }, [] { orva_profiler_method_start_invoke (M (OrvaMethod *)); } },
		{ "end invoke", ORVA_PROFILE_METHOD_EVENTS, { END_INVOKE }, [] { orva_profiler_method_end_invoke (M (OrvaMethod *)); } },
		{ "transition", ORVA_PROFILE_TRANSITIONS, { TRANSITION }, [] { orva_profiler_code_transition (M (OrvaMethod *), kIntMark); } },
		{ "allocation", ORVA_PROFILE_ALLOCATIONS, { ALLOCATION }, [] { orva_profiler_allocation (M (OrvaObject *), M (OrvaClass *)); } },
		{ "monitor", ORVA_PROFILE_MONITOR_EVENTS, { MONITOR }, [] { orva_profiler_monitor_event (M (OrvaObject *), ORVA_PROFILER_MONITOR_FAIL); } },
		{ "stat hit", ORVA_PROFILE_STATISTICAL, { STAT_HIT }, [] { orva_profiler_stat_hit (M (guchar *), kMark); } },
		{ "stat call chain", ORVA_PROFILE_STATISTICAL, { STAT_CHAIN }, [] {
		         // The chain callback reads the first frame, so this case needs a real array
		         // around the mark.
		         guchar *ips [1] = { M (guchar *) };
		         orva_profiler_stat_call_chain (1, ips, kMark);
		 } },
		{ "method enter", ORVA_PROFILE_ENTER_LEAVE, { ENTER }, [] { orva_profiler_method_enter (M (OrvaMethod *)); } },
		{ "method leave", ORVA_PROFILE_ENTER_LEAVE, { LEAVE }, [] { orva_profiler_method_leave (M (OrvaMethod *)); } },
		{ "exception thrown", ORVA_PROFILE_EXCEPTIONS, { EXC_THROW }, [] { orva_profiler_exception_thrown (M (OrvaObject *)); } },
		{ "exception method leave", ORVA_PROFILE_EXCEPTIONS, { EXC_LEAVE }, [] { orva_profiler_exception_method_leave (M (OrvaMethod *)); } },
		{ "exception clause", ORVA_PROFILE_EXCEPTIONS, { EXC_CLAUSE }, [] { orva_profiler_exception_clause_handler (M (OrvaMethod *), 2, kIntMark); } },
		{ "iomap", ORVA_PROFILE_IOMAP_EVENTS, { IOMAP }, [] { orva_profiler_iomap ("mark", "a", "A"); } },
		{ "thread start", ORVA_PROFILE_THREADS, { THREAD_START }, [] { orva_profiler_thread_start ((uintptr_t) kMark); } },
		{ "thread end", ORVA_PROFILE_THREADS, { THREAD_END }, [] { orva_profiler_thread_end ((uintptr_t) kMark); } },
		{ "thread name", ORVA_PROFILE_THREADS, { THREAD_NAME }, [] { orva_profiler_thread_name ((uintptr_t) kMark, "mark"); } },
		{ "gc event", ORVA_PROFILE_GC, { GC_EVENT }, [] { orva_profiler_gc_event (9, kIntMark); } },
		{ "gc heap resize", ORVA_PROFILE_GC, { GC_RESIZE }, [] { orva_profiler_gc_heap_resize ((gint64) 1 << 40); } },
		{ "gc moves", ORVA_PROFILE_GC_MOVES, { GC_MOVES }, [] { orva_profiler_gc_moves (M (void **), kIntMark); } },
		{ "gc handle", ORVA_PROFILE_GC_ROOTS, { GC_HANDLE }, [] { orva_profiler_gc_handle (1, 3, 0x4d, M (OrvaObject *)); } },
		{ "gc roots", ORVA_PROFILE_GC_ROOTS, { GC_ROOTS }, [] { orva_profiler_gc_roots (kIntMark, M (void **), M (int *), M (uintptr_t *)); } },
		{ "runtime initialized", 0, { RUNTIME_INIT }, [] { orva_profiler_runtime_initialized (); } },
		{ "code chunk new", 0, { CHUNK_NEW }, [] { orva_profiler_code_chunk_new (kMark, kIntMark); } },
		{ "code chunk destroy", 0, { CHUNK_DESTROY }, [] { orva_profiler_code_chunk_destroy (kMark); } },
		{ "code buffer new", 0, { BUFFER_NEW }, [] { orva_profiler_code_buffer_new (kMark, kIntMark, 1, kMark); } },
	};
	return cases;
}

const guint32 kAllBits = 0x1FFFDF; // every defined bit (5, 10, 13 and 14 unused)

// Each row gets two new recorders, so counts start at 0. Profilers of earlier rows stay installed
// and may receive the event too, but their counters are no longer looked at.
TEST (ProfilerDispatch, EachEventReachesExactlyTheProfilersWhoseMaskHasItsBit)
{
	for (const EventCase &c : event_cases ()) {
		SCOPED_TRACE (c.name);
		// One profiler wants only this bit, one wants everything else; for the events that
		// ignore masks both have none.
		Recorder *with_bit = install_full (c.bit);
		// Taking the one bit out of the full mask shows that no other bit lets the event through.
		// For rows with bit 0 both masks are 0 and both profilers must still be called.
		Recorder *without_bit = install_full (c.bit ? (kAllBits & ~c.bit) : 0);
		c.fire ();
		// All slots are checked, not just the expected ones, so an event that also lands in a
		// wrong callback is caught.
		for (int s = 0; s < SLOT_COUNT; s++) {
			bool expected_slot = std::find (c.slots.begin (), c.slots.end (), s) != c.slots.end ();
			EXPECT_EQ (expected_slot ? 1 : 0, with_bit->hits [s].load ()) << "slot " << s;
			// The condition groups as (expected_slot && c.bit == 0) ? 1 : 0. For the thread start
			// row this gives 0 in each slot; for the runtime initialized row it gives 1 in
			// RUNTIME_INIT.
			EXPECT_EQ (expected_slot && c.bit == 0 ? 1 : 0, without_bit->hits [s].load ()) << "slot " << s;
		}
	}
}

TEST (ProfilerDispatch, ProfilerWithoutTheSlotIsSkipped)
{
	// The mask asks for domain events but no callback is set: the next profiler still gets them.
	Recorder *older = install_full (ORVA_PROFILE_APPDOMAIN_EVENTS);
	// The newest profiler has the bit but no callbacks, so dispatch has to step over the empty
	// slot without calling it and without ending the walk.
	orva_profiler_install ((OrvaProfiler *) new Recorder (), NULL);
	orva_profiler_set_events (ORVA_PROFILE_APPDOMAIN_EVENTS);
	orva_profiler_appdomain_event (M (OrvaDomain *), 0);
	EXPECT_EQ (1, older->hits [DOMAIN_START_LOAD].load ());
}

TEST (ProfilerInstall, SetEventsChangesOnlyTheNewestAndTheGlobalMaskIsTheirUnion)
{
	Recorder *first = install_full (ORVA_PROFILE_GC);
	// Profilers left by earlier tests add their bits to the global mask, so the checks compare
	// against this value instead of a fixed number.
	guint32 before = orva_profiler_get_events ();
	EXPECT_TRUE (before & ORVA_PROFILE_GC);
	Recorder *second = install_full (ORVA_PROFILE_THREADS);
	EXPECT_EQ (before | ORVA_PROFILE_THREADS, orva_profiler_get_events ());
	// The exported variable and the getter must agree at any moment, here right after a new
	// profiler has added its bit.
	EXPECT_EQ (orva_profiler_get_events (), orva_profiler_events);

	// Replaces the mask of second, from threads to classes, and leaves first with GC. The three
	// events that follow then reach first, nobody of the two, and second.
	orva_profiler_set_events (ORVA_PROFILE_CLASS_EVENTS);
	orva_profiler_gc_event (9, kIntMark);
	orva_profiler_thread_start ((uintptr_t) kMark);
	orva_profiler_class_event (M (OrvaClass *), 0);
	EXPECT_EQ (1, first->hits [GC_EVENT].load ()); // older mask untouched
	EXPECT_EQ (0, second->hits [GC_EVENT].load ());
	EXPECT_EQ (0, second->hits [THREAD_START].load ()); // its old bit is gone
	EXPECT_EQ (1, second->hits [CLASS_START_LOAD].load ());
	// The global mask is rebuilt from the separate masks, so the bit of the older profiler has to
	// survive the change to the newest one.
	EXPECT_TRUE (orva_profiler_get_events () & ORVA_PROFILE_GC);
	EXPECT_TRUE (orva_profiler_get_events () & ORVA_PROFILE_CLASS_EVENTS);
}

// Depth is held between 0 and 128: 500 becomes 128, 128 stays and -5 becomes 0. A strategy outside
// the known values, such as 7 or -1, turns into NONE while its depth is kept.
TEST (ProfilerInstall, CallChainSettingsAreBoundedAndReadFromTheNewest)
{
	struct Case {
		int depth;
		int strategy;
		int want_depth;
		int want_strategy;
	} cases [] = {
		{ 500, ORVA_PROFILER_CALL_CHAIN_NATIVE, 128, ORVA_PROFILER_CALL_CHAIN_NATIVE },
		{ 128, ORVA_PROFILER_CALL_CHAIN_MANAGED, 128, ORVA_PROFILER_CALL_CHAIN_MANAGED },
		{ 3, 7, 3, ORVA_PROFILER_CALL_CHAIN_NONE },
		{ 4, -1, 4, ORVA_PROFILER_CALL_CHAIN_NONE },
		{ -5, ORVA_PROFILER_CALL_CHAIN_GLIBC, 0, ORVA_PROFILER_CALL_CHAIN_GLIBC },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.depth);
		// A new profiler for each case, because the getters answer for the newest one and ignore
		// the settings of those before it.
		orva_profiler_install ((OrvaProfiler *) new Recorder (), NULL);
		orva_profiler_install_statistical_call_chain (stat_chain, c.depth, (OrvaProfilerCallChainStrategy) c.strategy);
		EXPECT_EQ (c.want_depth, orva_profiler_stat_get_call_chain_depth ());
		EXPECT_EQ (c.want_strategy, (int) orva_profiler_stat_get_call_chain_strategy ());
	}
	// A newest profiler without a call-chain callback means plain hits.
	orva_profiler_install ((OrvaProfiler *) new Recorder (), NULL);
	EXPECT_EQ (0, orva_profiler_stat_get_call_chain_depth ());
	EXPECT_EQ (ORVA_PROFILER_CALL_CHAIN_NONE, orva_profiler_stat_get_call_chain_strategy ());
}

// Filled by on_shutdown with the id of each profiler, in the order the calls arrive.
std::vector<int> shutdown_order;
void
on_shutdown (OrvaProfiler *p)
{
	shutdown_order.push_back (rec (p)->id);
}

// Other profilers in this program may still be installed, but they do not write to shutdown_order,
// so exactly two entries are expected. The ids 1 and 2 follow the order of installation, and
// shutdown must give 2, 1.
TEST (ProfilerInstall, ShutdownCallsEveryProfilerNewestFirstAndSilencesTheNewest)
{
	Recorder *older = new Recorder ();
	older->id = 1;
	orva_profiler_install ((OrvaProfiler *) older, on_shutdown);
	orva_profiler_install_gc (gc_event, gc_resize);
	orva_profiler_set_events (ORVA_PROFILE_GC);
	Recorder *newest = new Recorder ();
	newest->id = 2;
	orva_profiler_install ((OrvaProfiler *) newest, on_shutdown);
	orva_profiler_install_gc (gc_event, gc_resize);
	orva_profiler_set_events (ORVA_PROFILE_GC);

	shutdown_order.clear ();
	orva_profiler_shutdown ();
	ASSERT_EQ (2u, shutdown_order.size ());
	EXPECT_EQ (2, shutdown_order [0]);
	EXPECT_EQ (1, shutdown_order [1]);
	// Both profilers asked for GC events. After the shutdown the newest no longer gets them, while
	// the older one still does and counts 1.
	orva_profiler_gc_event (9, kIntMark);
	EXPECT_EQ (1, older->hits [GC_EVENT].load ());
	EXPECT_EQ (0, newest->hits [GC_EVENT].load ());
	// The bit stays in the global mask because the older profiler still holds it.
	EXPECT_TRUE (orva_profiler_get_events () & ORVA_PROFILE_GC);
}

// ---- coverage ----

gboolean
coverage_filter (OrvaProfiler *p, OrvaMethod *)
{
	// Counts before answering, so the tests can tell a filter that refused from one that was never
	// asked.
	rec (p)->filter_calls++;
	return rec (p)->accept_coverage;
}

// Collects what coverage_get reports. Tests clear it before each query, so that entries from an
// earlier one are not counted again.
std::vector<OrvaProfileCoverageEntry> coverage_seen;
void
on_coverage (OrvaProfiler *, const OrvaProfileCoverageEntry *entry)
{
	// The entry is copied, so the test can look at it after the callback has returned.
	coverage_seen.push_back (*entry);
}

// A profiler whose filter gives the same answer for every method. It sets no event mask, as
// coverage is decided by the filter alone.
Recorder *
install_filter (bool accept)
{
	Recorder *r = new Recorder ();
	r->accept_coverage = accept;
	orva_profiler_install ((OrvaProfiler *) r, NULL);
	orva_profiler_install_coverage_filter (coverage_filter);
	return r;
}

// No accepting filter may have been installed before this test: profilers stay for the life of the
// program, and one acceptance is enough to create a record. It therefore has to run ahead of the
// test below.
TEST (ProfilerCoverage, NoAcceptingFilterRecordsNothing)
{
	OrvaMethod *method = orva_class_get_method_from_name (orva_defaults.object_class, "ToString", 0);
	ASSERT_NE (nullptr, method);
	Recorder *refusing = install_filter (false);
	EXPECT_EQ (nullptr, orva_profiler_coverage_alloc (method, 4));
	EXPECT_EQ (1, refusing->filter_calls.load ());
	coverage_seen.clear ();
	// A method without a record must produce no callbacks at all, not a callback with empty data.
	orva_profiler_coverage_get (NULL, method, on_coverage);
	EXPECT_TRUE (coverage_seen.empty ());
}

// Follows one record through its life: allocated with four zeroed entries, filled as if code had
// run, reported, and freed. Two of the four entries point at no valid IL and must be left out of
// the report.
TEST (ProfilerCoverage, RecordsAreReportedByILOffsetAndFreed)
{
	OrvaMethod *method = orva_class_get_method_from_name (orva_defaults.object_class, "ToString", 0);
	ASSERT_NE (nullptr, method);
	OrvaMethodHeader *header = orva_method_get_header (method);
	ASSERT_NE (nullptr, header);
	// The test places an entry at offset 2, which has to lie inside the method body.
	ASSERT_GT (header->code_size, 3u);

	// Every filter is asked, also after an older one accepted.
	Recorder *accepting = install_filter (true);
	// The refusing profiler is the newest, so if its answer alone decided, the allocation below
	// would return null.
	Recorder *refusing = install_filter (false);
	OrvaProfilerCoverageInfo *info = orva_profiler_coverage_alloc (method, 4);
	ASSERT_NE (nullptr, info);
	EXPECT_EQ (1, accepting->filter_calls.load ());
	EXPECT_EQ (1, refusing->filter_calls.load ());
	ASSERT_EQ (4u, info->entries);
	// New entries must start with no IL position and a zero count; otherwise blocks that are never
	// filled in could be reported.
	for (guint32 i = 0; i < info->entries; i++) {
		EXPECT_EQ (nullptr, info->data [i].cil_code);
		EXPECT_EQ (0u, info->data [i].count);
	}
	// Entry 0 should come back as IL offset 2 with counter 5, computed from the distance between
	// cil_code and the start of the body.
	info->data [0].cil_code = header->code + 2;
	info->data [0].count = 5;
	info->data [1].cil_code = NULL; // block without IL
	// One past the last byte is the first address outside the body, so this tests the upper bound
	// exactly.
	info->data [2].cil_code = header->code + header->code_size; // outside the body
	info->data [3].cil_code = header->code;
	info->data [3].count = 1;

	coverage_seen.clear ();
	orva_profiler_coverage_get ((OrvaProfiler *) accepting, method, on_coverage);
	// Entries 0 and 3 remain. They arrive in the order of the record, so offset 2 comes before
	// offset 0.
	ASSERT_EQ (2u, coverage_seen.size ());
	EXPECT_EQ (method, coverage_seen [0].method);
	EXPECT_EQ (2, coverage_seen [0].iloffset);
	EXPECT_EQ (5, coverage_seen [0].counter);
	EXPECT_EQ (1, coverage_seen [0].line);
	EXPECT_EQ (1, coverage_seen [0].col);
	EXPECT_EQ (nullptr, coverage_seen [0].filename);
	EXPECT_EQ (0, coverage_seen [1].iloffset);
	EXPECT_EQ (1, coverage_seen [1].counter);

	// After this the info pointer is dead and must not be used again. A second query finds no
	// record and stays silent.
	orva_profiler_coverage_free (method);
	coverage_seen.clear ();
	orva_profiler_coverage_get ((OrvaProfiler *) accepting, method, on_coverage);
	EXPECT_TRUE (coverage_seen.empty ());
	// The header goes last, since the IL pointers stored in the record point into its code.
	orva_metadata_free_mh (header);
}

} // namespace

// ---- loading by name ----

std::vector<std::string> started_in_program;
// Kept apart from started_in_program, so a test can tell which of the two routes a profiler was
// started by.
std::vector<std::string> started_in_module;

// Stands in for the log profiler. The loader looks for a startup function by name in the main
// executable, so this needs C linkage and must stay outside the unnamed namespace, which would
// hide the symbol.
extern "C" void
orva_profiler_startup_log (const char *desc)
{
	started_in_program.push_back (desc);
}

// The test module reports its start here. It too needs external C linkage, so that code loaded
// later can bind to it by its plain name.
extern "C" void
profiler_test_module_started (const char *desc)
{
	started_in_module.push_back (desc);
}

namespace {

// A default description is rewritten for the log profiler: "default:stat,file=out.txt" starts from
// log:report, stat adds sample and file= turns into output=. In the third default case time
// becomes calls, alloc stays, and jit adds nothing. A description that names log itself is passed
// on unchanged.
TEST (ProfilerLoad, DefaultDescriptionsStartTheLogProfilerWithItsOptions)
{
	struct Case {
		const char *desc;
		const char *started;
	} cases [] = {
		{ NULL, "log:report" },
		{ "default", "log:report" },
		{ "default:stat,file=out.txt", "log:report,sample,output=out.txt" },
		{ "default:time,alloc,jit", "log:report,calls,alloc" },
		{ "log:calls", "log:calls" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.desc ? c.desc : "(null)");
		started_in_program.clear ();
		orva_profiler_load (c.desc);
		// This has to stop the test on failure, because the next line reads the first element.
		ASSERT_EQ (1u, started_in_program.size ());
		EXPECT_EQ (c.started, started_in_program [0]);
	}
}

// One unknown word cancels the whole load, even though the stat before it is valid. The bad word
// is named on stderr and no startup function runs.
TEST (ProfilerLoad, UnknownDefaultWordStopsLoading)
{
	started_in_program.clear ();
	testing::internal::CaptureStderr ();
	orva_profiler_load ("default:stat,bogus");
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_NE (std::string::npos, err.find ("profiler : Unknown argument 'bogus'.\n")) << err;
	EXPECT_TRUE (started_in_program.empty ());
}

// No startup function for testmod exists in the program, so the loader goes on to a library. The
// module receives the whole description, including its own name, and not just the part after the
// colon.
TEST (ProfilerLoad, ModuleIsFoundByItsLibraryName)
{
	started_in_module.clear ();
	// Taken before the load. The equality below then shows that set_events replaced the mask of
	// the module's profiler and took no bits from older ones.
	guint32 before = orva_profiler_get_events ();
	orva_profiler_load ("testmod:opt=1");
	ASSERT_EQ (1u, started_in_module.size ());
	EXPECT_EQ ("testmod:opt=1", started_in_module [0]);
	// The module's profiler is the newest now: masks set from here on are its own.
	orva_profiler_set_events (ORVA_PROFILE_GC_MOVES);
	EXPECT_EQ (before | ORVA_PROFILE_GC_MOVES, orva_profiler_get_events ());
}

// Each name's library is put where the loader would find it (the assembly root directory), so
// only the name check keeps it from starting: the valid name shows that the placement works.
TEST (ProfilerLoad, NamesBeyondLettersDigitsDashAndUnderscoreOpenNothing)
{
	// A writable array, because mkdtemp replaces the X characters in place and the result is then
	// used as the root.
	char root [] = "/tmp/orva-profiler-names-XXXXXX";
	ASSERT_NE (nullptr, mkdtemp (root));
	// Copied before the change, as the pointer returned may not outlast the call that sets a new
	// root.
	std::string saved = orva_assembly_getrootdir () ? orva_assembly_getrootdir () : "";
	orva_assembly_setrootdir (root);
	// The text before the first colon becomes part of a library file name. For "../x" that gives
	// liborva-profiler-../x.so, where liborva-profiler-.. is an ordinary directory name, so the
	// file can really be created and found. Each rejected row thus has a loadable library waiting
	// for it.
	struct Case {
		const char *desc;
		const char *dir; // below the root, made first
		const char *file;
		bool starts;
	} cases [] = {
		{ "ok_Name-1:x=1", "", "liborva-profiler-ok_Name-1.so", true },
		{ "../x:x=1", "liborva-profiler-..", "liborva-profiler-../x.so", false },
		{ "a/b:x=1", "liborva-profiler-a", "liborva-profiler-a/b.so", false },
		{ "x y:x=1", "", "liborva-profiler-x y.so", false },
		{ ":x=1", "", "liborva-profiler-.so", false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.desc);
		std::string dir = std::string (root) + "/" + c.dir;
		// Rows without a dir of their own name the root here. It already exists, so mkdir fails
		// without effect and its result is not checked.
		mkdir (dir.c_str (), 0700);
		std::string path = std::string (root) + "/" + c.file;
		{
			// The inner block closes both streams, which flushes the copy to disk before the
			// loader opens it.
			std::ifstream from (PROFILER_TEST_MODULE, std::ios::binary);
			std::ofstream to (path, std::ios::binary);
			ASSERT_TRUE (from && to);
			to << from.rdbuf ();
		}
		started_in_program.clear ();
		started_in_module.clear ();
		testing::internal::CaptureStderr ();
		orva_profiler_load (c.desc);
		std::string err = testing::internal::GetCapturedStderr ();
		EXPECT_EQ (c.starts ? 1u : 0u, started_in_module.size ());
		EXPECT_TRUE (started_in_program.empty ());
		// Checks both directions: a rejected name must print the message, and the accepted one
		// must not.
		EXPECT_EQ (!c.starts, err.find ("is not valid") != std::string::npos) << err;
		// The file goes before its directory, because rmdir removes only empty directories. The
		// root is shared by the rows and is removed after the loop.
		unlink (path.c_str ());
		if (*c.dir)
			rmdir (dir.c_str ());
	}
	rmdir (root);
	// The root directory is global to the process, so the earlier value is put back for later
	// tests, with NULL when none was set.
	orva_assembly_setrootdir (saved.empty () ? NULL : saved.c_str ());
}

// A valid name that matches neither a startup function nor a library must print both places that
// were tried and start nothing by either route.
TEST (ProfilerLoad, MissingProfilerIsReportedAndNothingStarts)
{
	started_in_program.clear ();
	started_in_module.clear ();
	testing::internal::CaptureStderr ();
	orva_profiler_load ("nosuch:x");
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_NE (std::string::npos,
	        err.find ("The 'nosuch' profiler wasn't found in the main executable nor could it be loaded "
	                  "from 'orva-profiler-nosuch'."))
	        << err;
	EXPECT_TRUE (started_in_program.empty ());
	EXPECT_TRUE (started_in_module.empty ());
}

} // namespace
