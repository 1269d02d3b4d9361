/* The profiler interface: installed profilers, their event masks and the events the runtime
 * reports to them. */
#ifndef ORVA_METADATA_PROFILER_H
#define ORVA_METADATA_PROFILER_H

#include <stdint.h>

#include "orvaeg/orvaeg.h"
#include "utils/profiler-hooks.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
/* These runtime types appear here only behind pointers, so incomplete declarations suffice and a
   profiler can use this header without their layouts. */
typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaJitInfo OrvaJitInfo;

/* A profiler's own data, passed first to each of its callbacks. */
typedef struct _OrvaProfiler OrvaProfiler;

/* Codes of the load and unload events; the end of a load goes through the matching
 * ..._loaded function with a result. */
enum {
	/* The value 1 is unassigned. The load-event dispatchers treat any code outside these three as
	   an error through bad_event_code, but only once a profiler with the event's bit is reached. */
	ORVA_PROFILE_START_LOAD = 0,
	ORVA_PROFILE_START_UNLOAD = 2,
	ORVA_PROFILE_END_UNLOAD = 3
};

/* Outcome codes for the result parameter of the ..._loaded and end-of-JIT events. The JIT
   dispatcher passes the number on unchanged, so a callback has to compare it itself. */
enum {
	ORVA_PROFILE_OK = 0,
	ORVA_PROFILE_FAILED = 1
};

/* Kinds of the code-buffer event; a method's buffer carries the method. */
enum {
	ORVA_PROFILER_CODE_BUFFER_METHOD = 1
};

/* Event-mask bits; the method-event (16) and I/O-map (18) bits are ORVA_PROFILE_METHOD_EVENTS
 * and ORVA_PROFILE_IOMAP_EVENTS of utils/profiler-hooks.h. */
typedef enum {
	/* As a mask this means no event bits at all. A profiler holding it still gets the events
	   declared with bit 0, because the dispatch loop skips the mask test for those. */
	ORVA_PROFILE_NONE = 0,
	ORVA_PROFILE_APPDOMAIN_EVENTS = 1 << 0,
	ORVA_PROFILE_ASSEMBLY_EVENTS = 1 << 1,
	ORVA_PROFILE_MODULE_EVENTS = 1 << 2,
	ORVA_PROFILE_CLASS_EVENTS = 1 << 3,
	ORVA_PROFILE_JIT_COMPILATION = 1 << 4,
	/* Bits 5, 10, 13 and 14 have no name here. Profilers pass these values as compiled-in masks,
	   so renumbering a bit changes what an already built module receives. */
	ORVA_PROFILE_EXCEPTIONS = 1 << 6,
	ORVA_PROFILE_ALLOCATIONS = 1 << 7,
	ORVA_PROFILE_GC = 1 << 8,
	ORVA_PROFILE_THREADS = 1 << 9,
	ORVA_PROFILE_TRANSITIONS = 1 << 11,
	ORVA_PROFILE_ENTER_LEAVE = 1 << 12,
	ORVA_PROFILE_STATISTICAL = 1 << 15,
	ORVA_PROFILE_MONITOR_EVENTS = 1 << 17,
	ORVA_PROFILE_GC_MOVES = 1 << 19,
	ORVA_PROFILE_GC_ROOTS = 1 << 20
} OrvaProfileFlags;

/* Walks of the statistical call chain. */
typedef enum {
	ORVA_PROFILER_CALL_CHAIN_NONE = 0,
	ORVA_PROFILER_CALL_CHAIN_NATIVE = 1,
	ORVA_PROFILER_CALL_CHAIN_GLIBC = 2,
	ORVA_PROFILER_CALL_CHAIN_MANAGED = 3,
	/* Upper bound of the strategies, not a choice: the installer turns negative values and
	   anything from 4 upwards into ORVA_PROFILER_CALL_CHAIN_NONE. A new strategy must be numbered
	   below this one, which then has to move up. */
	ORVA_PROFILER_CALL_CHAIN_INVALID = 4
} OrvaProfilerCallChainStrategy;

/* The installer clamps the requested depth into 0 to this limit before storing it: 200 becomes 128
   and -5 becomes 0. A sampler sizing its buffer from the stored depth therefore needs at most 128
   entries. */
#define ORVA_PROFILER_MAX_STAT_CALL_CHAIN_DEPTH 128

typedef void (*OrvaProfileFunc) (OrvaProfiler *prof);
typedef void (*OrvaProfileAppDomainFunc) (OrvaProfiler *prof, OrvaDomain *domain);
typedef void (*OrvaProfileAppDomainResult) (OrvaProfiler *prof, OrvaDomain *domain, int result);
typedef void (*OrvaProfileAssemblyFunc) (OrvaProfiler *prof, OrvaAssembly *assembly);
typedef void (*OrvaProfileAssemblyResult) (OrvaProfiler *prof, OrvaAssembly *assembly, int result);
typedef void (*OrvaProfileModuleFunc) (OrvaProfiler *prof, OrvaImage *image);
typedef void (*OrvaProfileModuleResult) (OrvaProfiler *prof, OrvaImage *image, int result);
typedef void (*OrvaProfileClassFunc) (OrvaProfiler *prof, OrvaClass *klass);
typedef void (*OrvaProfileClassResult) (OrvaProfiler *prof, OrvaClass *klass, int result);
typedef void (*OrvaProfileMethodFunc) (OrvaProfiler *prof, OrvaMethod *method);
typedef void (*OrvaProfileMethodResult) (OrvaProfiler *prof, OrvaMethod *method, int result);
typedef void (*OrvaProfileJitResult) (OrvaProfiler *prof, OrvaMethod *method, OrvaJitInfo *jinfo, int result);
typedef void (*OrvaProfileAllocFunc) (OrvaProfiler *prof, OrvaObject *obj, OrvaClass *klass);
typedef void (*OrvaProfileMonitorFunc) (OrvaProfiler *prof, OrvaObject *obj, OrvaProfilerMonitorEvent event);
/* The event may be raised from a signal handler, so such a callback has to avoid locks and
   allocation just as the dispatcher does. */
typedef void (*OrvaProfileStatFunc) (OrvaProfiler *prof, guchar *ip, void *context);
typedef void (*OrvaProfileStatCallChainFunc) (OrvaProfiler *prof, int call_chain_depth, guchar **ip, void *context);
typedef void (*OrvaProfileExceptionFunc) (OrvaProfiler *prof, OrvaObject *object);
typedef void (*OrvaProfileExceptionClauseFunc) (OrvaProfiler *prof, OrvaMethod *method, int clause_type,
        int clause_num);
typedef void (*OrvaProfileIomapFunc) (OrvaProfiler *prof, const char *report, const char *pathname,
        const char *new_pathname);
typedef void (*OrvaProfileThreadFunc) (OrvaProfiler *prof, uintptr_t tid);
typedef void (*OrvaProfileThreadNameFunc) (OrvaProfiler *prof, uintptr_t tid, const char *name);
/* A TRUE answer from one profiler is enough to get a coverage record for the method, yet the
   remaining filters are still asked. A filter may therefore count on seeing the method whatever
   the others said. */
typedef gboolean (*OrvaProfileCoverageFilterFunc) (OrvaProfiler *prof, OrvaMethod *method);
typedef void (*OrvaProfileGCFunc) (OrvaProfiler *prof, int event, int generation);
typedef void (*OrvaProfileGCResizeFunc) (OrvaProfiler *prof, gint64 new_size);
typedef void (*OrvaProfileGCMoveFunc) (OrvaProfiler *prof, void **objects, int num);
typedef void (*OrvaProfileGCHandleFunc) (OrvaProfiler *prof, int op, int type, uintptr_t handle, OrvaObject *obj);
typedef void (*OrvaProfileGCRootFunc) (OrvaProfiler *prof, int num_roots, void **objects, int *root_types,
        uintptr_t *extra_info);
typedef void (*OrvaProfilerCodeChunkNew) (OrvaProfiler *prof, gpointer chunk, int size);
typedef void (*OrvaProfilerCodeChunkDestroy) (OrvaProfiler *prof, gpointer chunk);
typedef void (*OrvaProfilerCodeBufferNew) (OrvaProfiler *prof, gpointer buffer, int size, int type, void *data);

/* One installed profiler; the list is newest first and only grows. The callback fields come
 * from profiler-events.h. */
typedef struct _OrvaProfilerDesc OrvaProfilerDesc;
/* Allocated zeroed by orva_profiler_install, so a callback that was not installed is NULL, and
   dispatchers test each field before calling it. The fields and the dispatchers come from the same
   event list, which keeps their names in step. */
struct _OrvaProfilerDesc {
	/* Set before the record becomes the list head, so a walk starting at the new head continues
	   into the older profilers. */
	OrvaProfilerDesc *next;
	/* Stored as given and handed back as the first callback argument; the interface does not look
	   inside it. */
	OrvaProfiler *profiler;
	/* This profiler's own mask, 0 until orva_profiler_set_events is called. Changing it must be
	   followed by recomputing orva_profiler_events, or callers that test the combined mask would
	   skip events this profiler wants. */
	guint32 events;
	/* Already clamped when stored. The getter reports it only while the call-chain callback is
	   set, and 0 otherwise. */
	int statistical_call_chain_depth;
	/* Holds an OrvaProfilerCallChainStrategy as a plain int; the getter casts it back. */
	int statistical_call_chain_strategy;

/* In this inclusion of the event list the install entries become callback fields. profiler.cpp
   includes the same list again to generate the installers, the dispatchers and the hook record, so
   a new entry shows up in all of them. */
#define ORVA_PROFILER_INSTALL1(installer, t1, f1) t1 f1;
#define ORVA_PROFILER_INSTALL2(installer, t1, f1, t2, f2) \
	t1 f1; \
	t2 f2;
#define ORVA_PROFILER_INSTALL3(installer, t1, f1, t2, f2, t3, f3) \
	t1 f1; \
	t2 f2; \
	t3 f3;
#define ORVA_PROFILER_INSTALL4(installer, t1, f1, t2, f2, t3, f3, t4, f4) \
	t1 f1; \
	t2 f2; \
	t3 f3; \
	t4 f4;
/* Declares a field without a generated installer: profiler.cpp expands this macro to nothing each
   time, so the function that sets the field has to be written by hand. */
#define ORVA_PROFILER_FIELD(type, field) type field;
/* Events add no storage. They name fields that the entries above declare, hence the empty
   expansion here. */
#define ORVA_PROFILER_EVENT(event, bit, field, params, args)
#define ORVA_PROFILER_LOAD_EVENT(event, name, bit, type, param, start_load, start_unload, end_unload)
#include "metadata/debug-profiler/profiler-events.h"
};

/* OR of the masks of all installed profilers; tested before an event is prepared. */
extern guint32 orva_profiler_events;

/* Per-method block counters, filled by instrumented code. */
typedef struct {
	/* Number of elements really present in data. The array is declared with one element but
	   allocated with sizeof the struct plus entries more, so with 8-byte pointers 3 entries get 24
	   + 3 * 16 = 72 bytes. */
	guint32 entries;
	struct {
		/* Address inside the method's IL. orva_profiler_coverage_get skips an entry whose address
		   is null or outside the method's code, and otherwise reports its distance from the start
		   of the code as the offset. */
		const guint8 *cil_code;
		guint32 count;
	} data [1];
} OrvaProfilerCoverageInfo;

/* Lives on the stack of orva_profiler_coverage_get and is refilled for each block, so a callback
   must copy what it wants to keep. */
typedef struct {
	OrvaMethod *method;
	int iloffset;
	int counter;
	/* NULL without symbol information. Otherwise it is taken from a source location that is
	   released as soon as the callback returns, so keeping the pointer is not enough. */
	const char *filename;
	/* Line and column are both 1 when no source location was found; test filename to tell that
	   from a real first line. */
	int line;
	int col;
} OrvaProfileCoverageEntry;

/* Called with the coverage lock held, so a slow callback holds up other threads that allocate or
   free coverage records. */
typedef void (*OrvaProfileCoverageFunc) (OrvaProfiler *prof, const OrvaProfileCoverageEntry *entry);

/* Installing: each acts on the newest profiler and does nothing without one. */
void orva_profiler_install (OrvaProfiler *prof, OrvaProfileFunc shutdown_callback);
/* Replaces the newest profiler's mask rather than adding to it, then rebuilds the combined mask.
   With masks 0x10 and 0x100 the union is 0x110; if the newer profiler now sets 0x8, the union
   becomes 0x18. Call it before another profiler is installed, since it would then act on that one. */
void orva_profiler_set_events (guint32 events);
guint32 orva_profiler_get_events (void);
/* All four callbacks are stored in one call, so passing NULL for one clears whatever was installed
   there before. */
void orva_profiler_install_appdomain (OrvaProfileAppDomainFunc start_load, OrvaProfileAppDomainResult end_load,
        OrvaProfileAppDomainFunc start_unload, OrvaProfileAppDomainFunc end_unload);
void orva_profiler_install_assembly (OrvaProfileAssemblyFunc start_load, OrvaProfileAssemblyResult end_load,
        OrvaProfileAssemblyFunc start_unload, OrvaProfileAssemblyFunc end_unload);
void orva_profiler_install_module (OrvaProfileModuleFunc start_load, OrvaProfileModuleResult end_load,
        OrvaProfileModuleFunc start_unload, OrvaProfileModuleFunc end_unload);
void orva_profiler_install_class (OrvaProfileClassFunc start_load, OrvaProfileClassResult end_load,
        OrvaProfileClassFunc start_unload, OrvaProfileClassFunc end_unload);
void orva_profiler_install_jit_compile (OrvaProfileMethodFunc start, OrvaProfileMethodResult end);
/* Kept apart from the end callback of orva_profiler_install_jit_compile. A profiler that installs
   both gets both for each compiled method, the one without the OrvaJitInfo first. */
void orva_profiler_install_jit_end (OrvaProfileJitResult end);
void orva_profiler_install_method_free (OrvaProfileMethodFunc callback);
void orva_profiler_install_method_invoke (OrvaProfileMethodFunc start, OrvaProfileMethodFunc end);
void orva_profiler_install_transition (OrvaProfileMethodResult callback);
void orva_profiler_install_allocation (OrvaProfileAllocFunc callback);
void orva_profiler_install_monitor (OrvaProfileMonitorFunc callback);
void orva_profiler_install_statistical (OrvaProfileStatFunc callback);
void orva_profiler_install_statistical_call_chain (OrvaProfileStatCallChainFunc callback, int call_chain_depth,
        OrvaProfilerCallChainStrategy call_chain_strategy);
void orva_profiler_install_enter_leave (OrvaProfileMethodFunc enter, OrvaProfileMethodFunc fleave);
void orva_profiler_install_exception (OrvaProfileExceptionFunc throw_callback,
        OrvaProfileMethodFunc exc_method_leave,
        OrvaProfileExceptionClauseFunc clause_callback);
void orva_profiler_install_iomap (OrvaProfileIomapFunc callback);
void orva_profiler_install_thread (OrvaProfileThreadFunc start, OrvaProfileThreadFunc end);
void orva_profiler_install_thread_name (OrvaProfileThreadNameFunc thread_name_cb);
void orva_profiler_install_coverage_filter (OrvaProfileCoverageFilterFunc callback);
/* Switches on the collector's event reporting when that service is linked in, and does so even if
   no profiler is installed yet. */
void orva_profiler_install_gc (OrvaProfileGCFunc callback, OrvaProfileGCResizeFunc heap_resize_callback);
void orva_profiler_install_gc_moves (OrvaProfileGCMoveFunc callback);
void orva_profiler_install_gc_roots (OrvaProfileGCHandleFunc handle_callback, OrvaProfileGCRootFunc roots_callback);
void orva_profiler_install_runtime_initialized (OrvaProfileFunc runtime_initialized_callback);
void orva_profiler_install_code_chunk_new (OrvaProfilerCodeChunkNew callback);
void orva_profiler_install_code_chunk_destroy (OrvaProfilerCodeChunkDestroy callback);
void orva_profiler_install_code_buffer_new (OrvaProfilerCodeBufferNew callback);

/* The newest profiler's call-chain settings, 0 when it has no call-chain callback. */
int orva_profiler_stat_get_call_chain_depth (void);
OrvaProfilerCallChainStrategy orva_profiler_stat_get_call_chain_strategy (void);

/* Dispatching: every profiler, newest first, whose own mask has the event's bit. */
void orva_profiler_appdomain_event (OrvaDomain *domain, int code);
void orva_profiler_appdomain_loaded (OrvaDomain *domain, int result);
void orva_profiler_assembly_event (OrvaAssembly *assembly, int code);
void orva_profiler_assembly_loaded (OrvaAssembly *assembly, int result);
void orva_profiler_module_event (OrvaImage *image, int code);
void orva_profiler_module_loaded (OrvaImage *image, int result);
void orva_profiler_class_event (OrvaClass *klass, int code);
void orva_profiler_class_loaded (OrvaClass *klass, int result);
void orva_profiler_method_jit (OrvaMethod *method);
void orva_profiler_method_end_jit (OrvaMethod *method, OrvaJitInfo *jinfo, int result);
void orva_profiler_method_free (OrvaMethod *method);
/* Calls into managed code from native code. */
void orva_profiler_method_start_invoke (OrvaMethod *method);
void orva_profiler_method_end_invoke (OrvaMethod *method);
void orva_profiler_code_transition (OrvaMethod *method, int result);
void orva_profiler_allocation (OrvaObject *obj, OrvaClass *klass);
void orva_profiler_monitor_event (OrvaObject *obj, OrvaProfilerMonitorEvent event);
void orva_profiler_stat_hit (guchar *ip, void *context);
void orva_profiler_stat_call_chain (int call_chain_depth, guchar **ips, void *context);
void orva_profiler_method_enter (OrvaMethod *method);
void orva_profiler_method_leave (OrvaMethod *method);
void orva_profiler_exception_thrown (OrvaObject *exception);
void orva_profiler_exception_method_leave (OrvaMethod *method);
void orva_profiler_exception_clause_handler (OrvaMethod *method, int clause_type, int clause_num);
void orva_profiler_iomap (const char *report, const char *pathname, const char *new_pathname);
void orva_profiler_thread_start (uintptr_t tid);
void orva_profiler_thread_end (uintptr_t tid);
void orva_profiler_thread_name (uintptr_t tid, const char *name);
/* Collector events (kinds 0 to 9), heap resizes and GC-handle creation (0) and destruction (1). */
void orva_profiler_gc_event (int event, int generation);
void orva_profiler_gc_heap_resize (gint64 new_size);
void orva_profiler_gc_moves (void **objects, int num);
/* The callback type takes op and type as int and the handle as uintptr_t, so the arguments are
   converted on the way to the profiler. */
void orva_profiler_gc_handle (guint32 op, guint32 type, guint32 handle, OrvaObject *obj);
void orva_profiler_gc_roots (int num, void **objects, int *root_types, uintptr_t *extra_info);
/* These reach every profiler whatever its mask. */
void orva_profiler_runtime_initialized (void);
void orva_profiler_code_chunk_new (gpointer chunk, int size);
void orva_profiler_code_chunk_destroy (gpointer chunk);
void orva_profiler_code_buffer_new (gpointer buffer, int size, int type, void *data);

/* Calls every shutdown callback, then clears the newest profiler's mask. */
void orva_profiler_shutdown (void);

/* Returns NULL without profilers, for a negative count, or when no filter accepts the method, so
   callers must be ready to go without counters. The zeroed record stays owned by the coverage
   table; allocating again for the same method frees the earlier one, and pointers to it become
   stale. */
OrvaProfilerCoverageInfo *orva_profiler_coverage_alloc (OrvaMethod *method, int entries);
/* Does nothing for a method without a record. Code still counting into the record must be finished
   before this call. */
void orva_profiler_coverage_free (OrvaMethod *method);
/* Calls func once for each block whose address lies in the method's IL, and not at all when the
   method has no record. prof is simply passed on to func and need not be the newest profiler. */
void orva_profiler_coverage_get (OrvaProfiler *prof, OrvaMethod *method, OrvaProfileCoverageFunc func);

/* Starts a profiler by description "name[:options]" (null: the default). */
void orva_profiler_load (const char *desc);

ORVAEG_END_DECLS

#endif
