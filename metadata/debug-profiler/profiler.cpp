/*
 * profiler.cpp: the profiler interface. Profilers are installed at start-up by embedders, by the
 * debugger agent or by a module started by name; the list only grows and is read without a lock
 * by every dispatcher, also from signal handlers (statistical samples), so dispatchers neither
 * lock nor allocate. An event reaches a profiler only when that profiler's own mask has the
 * event's bit; orva_profiler_events, the OR of all masks, lets callers skip preparing an event
 * nobody wants.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/debug-profiler/profiler.h"
#include "utils/critical-sections.h"
#include "utils/orva-dl.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"

/* Services of other parts of the runtime, reached weakly so that programs linking the profiler
 * interface with doubles of the loader or the collector need none of them. */
#pragma weak orva_gc_base_init
#pragma weak orva_gc_enable_events
#pragma weak orva_assembly_getrootdir
typedef struct _OrvaMethodHeader OrvaMethodHeader;
#pragma weak orva_method_get_header
#pragma weak orva_metadata_free_mh
/* The leading fields of an IL method header. */
struct ProfilerMethodHeaderStart {
	const unsigned char *code;
	guint32 code_size;
};

static OrvaProfilerDesc *prof_list;

extern "C" {
guint32 orva_profiler_events;
}

static WapiCriticalSection profiler_coverage_mutex;
static OrvaegHashTable *coverage_hash;

/* Every profiler whose own mask has the bit; bit 0 means every profiler. */
#define FOR_EACH_INTERESTED(prof, bit) \
	for (OrvaProfilerDesc *prof = prof_list; prof; prof = prof->next) \
		if ((bit) == 0 || (prof->events & (bit)))

static void
recompute_events (void)
{
	guint32 events = 0;
	for (OrvaProfilerDesc *prof = prof_list; prof; prof = prof->next)
		events |= prof->events;
	orva_profiler_events = events;
}

extern "C" void
orva_profiler_install (OrvaProfiler *prof, OrvaProfileFunc shutdown_callback)
{
	OrvaProfilerDesc *desc = (OrvaProfilerDesc *) orvaeg_malloc0 (sizeof (OrvaProfilerDesc));
	if (!prof_list)
		InitializeCriticalSection (&profiler_coverage_mutex);
	desc->profiler = prof;
	desc->shutdown_callback = shutdown_callback;
	desc->next = prof_list;
	prof_list = desc;
}

extern "C" void
orva_profiler_set_events (guint32 events)
{
	if (prof_list)
		prof_list->events = events;
	recompute_events ();
}

extern "C" __attribute__ ((weak)) guint32
orva_profiler_get_events (void)
{
	return orva_profiler_events;
}

#define NEWEST_OR_RETURN \
	OrvaProfilerDesc *newest = prof_list; \
	if (!newest) \
		return

extern "C" void
orva_profiler_install_appdomain (OrvaProfileAppDomainFunc start_load, OrvaProfileAppDomainResult end_load,
				 OrvaProfileAppDomainFunc start_unload, OrvaProfileAppDomainFunc end_unload)
{
	NEWEST_OR_RETURN;
	newest->domain_start_load = start_load;
	newest->domain_end_load = end_load;
	newest->domain_start_unload = start_unload;
	newest->domain_end_unload = end_unload;
}

extern "C" void
orva_profiler_install_assembly (OrvaProfileAssemblyFunc start_load, OrvaProfileAssemblyResult end_load,
				OrvaProfileAssemblyFunc start_unload, OrvaProfileAssemblyFunc end_unload)
{
	NEWEST_OR_RETURN;
	newest->assembly_start_load = start_load;
	newest->assembly_end_load = end_load;
	newest->assembly_start_unload = start_unload;
	newest->assembly_end_unload = end_unload;
}

extern "C" void
orva_profiler_install_module (OrvaProfileModuleFunc start_load, OrvaProfileModuleResult end_load,
			      OrvaProfileModuleFunc start_unload, OrvaProfileModuleFunc end_unload)
{
	NEWEST_OR_RETURN;
	newest->module_start_load = start_load;
	newest->module_end_load = end_load;
	newest->module_start_unload = start_unload;
	newest->module_end_unload = end_unload;
}

extern "C" void
orva_profiler_install_class (OrvaProfileClassFunc start_load, OrvaProfileClassResult end_load,
			     OrvaProfileClassFunc start_unload, OrvaProfileClassFunc end_unload)
{
	NEWEST_OR_RETURN;
	newest->class_start_load = start_load;
	newest->class_end_load = end_load;
	newest->class_start_unload = start_unload;
	newest->class_end_unload = end_unload;
}

extern "C" void
orva_profiler_install_jit_compile (OrvaProfileMethodFunc start, OrvaProfileMethodResult end)
{
	NEWEST_OR_RETURN;
	newest->jit_start = start;
	newest->jit_end = end;
}

extern "C" void
orva_profiler_install_jit_end (OrvaProfileJitResult end)
{
	NEWEST_OR_RETURN;
	newest->jit_end2 = end;
}

extern "C" void
orva_profiler_install_method_free (OrvaProfileMethodFunc callback)
{
	NEWEST_OR_RETURN;
	newest->method_free = callback;
}

extern "C" void
orva_profiler_install_method_invoke (OrvaProfileMethodFunc start, OrvaProfileMethodFunc end)
{
	NEWEST_OR_RETURN;
	newest->method_start_invoke = start;
	newest->method_end_invoke = end;
}

extern "C" void
orva_profiler_install_transition (OrvaProfileMethodResult callback)
{
	NEWEST_OR_RETURN;
	newest->man_unman_transition = callback;
}

extern "C" void
orva_profiler_install_allocation (OrvaProfileAllocFunc callback)
{
	NEWEST_OR_RETURN;
	newest->allocation_cb = callback;
}

extern "C" void
orva_profiler_install_monitor (OrvaProfileMonitorFunc callback)
{
	NEWEST_OR_RETURN;
	newest->monitor_event_cb = callback;
}

extern "C" void
orva_profiler_install_statistical (OrvaProfileStatFunc callback)
{
	NEWEST_OR_RETURN;
	newest->statistical_cb = callback;
}

extern "C" void
orva_profiler_install_statistical_call_chain (OrvaProfileStatCallChainFunc callback, int call_chain_depth,
					      OrvaProfilerCallChainStrategy call_chain_strategy)
{
	NEWEST_OR_RETURN;
	if (call_chain_depth > ORVA_PROFILER_MAX_STAT_CALL_CHAIN_DEPTH)
		call_chain_depth = ORVA_PROFILER_MAX_STAT_CALL_CHAIN_DEPTH;
	/* A negative depth would make the sampler's chain buffer negative in size. */
	if (call_chain_depth < 0)
		call_chain_depth = 0;
	if ((int) call_chain_strategy < 0 || call_chain_strategy >= ORVA_PROFILER_CALL_CHAIN_INVALID)
		call_chain_strategy = ORVA_PROFILER_CALL_CHAIN_NONE;
	newest->statistical_call_chain_cb = callback;
	newest->statistical_call_chain_depth = call_chain_depth;
	newest->statistical_call_chain_strategy = call_chain_strategy;
}

extern "C" int
orva_profiler_stat_get_call_chain_depth (void)
{
	if (prof_list && prof_list->statistical_call_chain_cb)
		return prof_list->statistical_call_chain_depth;
	return 0;
}

extern "C" OrvaProfilerCallChainStrategy
orva_profiler_stat_get_call_chain_strategy (void)
{
	if (prof_list && prof_list->statistical_call_chain_cb)
		return (OrvaProfilerCallChainStrategy) prof_list->statistical_call_chain_strategy;
	return ORVA_PROFILER_CALL_CHAIN_NONE;
}

extern "C" void
orva_profiler_install_enter_leave (OrvaProfileMethodFunc enter, OrvaProfileMethodFunc fleave)
{
	NEWEST_OR_RETURN;
	newest->method_enter = enter;
	newest->method_leave = fleave;
}

extern "C" void
orva_profiler_install_exception (OrvaProfileExceptionFunc throw_callback, OrvaProfileMethodFunc exc_method_leave,
				 OrvaProfileExceptionClauseFunc clause_callback)
{
	NEWEST_OR_RETURN;
	newest->exception_throw_cb = throw_callback;
	newest->exception_method_leave_cb = exc_method_leave;
	newest->exception_clause_cb = clause_callback;
}

extern "C" void
orva_profiler_install_iomap (OrvaProfileIomapFunc callback)
{
	NEWEST_OR_RETURN;
	newest->iomap_cb = callback;
}

extern "C" void
orva_profiler_install_thread (OrvaProfileThreadFunc start, OrvaProfileThreadFunc end)
{
	NEWEST_OR_RETURN;
	newest->thread_start = start;
	newest->thread_end = end;
}

extern "C" void
orva_profiler_install_thread_name (OrvaProfileThreadNameFunc thread_name_cb)
{
	NEWEST_OR_RETURN;
	newest->thread_name = thread_name_cb;
}

extern "C" void
orva_profiler_install_coverage_filter (OrvaProfileCoverageFilterFunc callback)
{
	NEWEST_OR_RETURN;
	newest->coverage_filter_cb = callback;
}

extern "C" void
orva_profiler_install_gc (OrvaProfileGCFunc callback, OrvaProfileGCResizeFunc heap_resize_callback)
{
	/* The collector reports nothing until asked to. */
	if (orva_gc_enable_events)
		orva_gc_enable_events ();
	NEWEST_OR_RETURN;
	newest->gc_event = callback;
	newest->gc_heap_resize = heap_resize_callback;
}

extern "C" void
orva_profiler_install_gc_moves (OrvaProfileGCMoveFunc callback)
{
	NEWEST_OR_RETURN;
	newest->gc_moves = callback;
}

extern "C" void
orva_profiler_install_gc_roots (OrvaProfileGCHandleFunc handle_callback, OrvaProfileGCRootFunc roots_callback)
{
	NEWEST_OR_RETURN;
	newest->gc_handle = handle_callback;
	newest->gc_roots = roots_callback;
}

extern "C" void
orva_profiler_install_runtime_initialized (OrvaProfileFunc runtime_initialized_callback)
{
	NEWEST_OR_RETURN;
	newest->runtime_initialized_event = runtime_initialized_callback;
}

extern "C" void
orva_profiler_install_code_chunk_new (OrvaProfilerCodeChunkNew callback)
{
	NEWEST_OR_RETURN;
	newest->code_chunk_new = callback;
}

extern "C" void
orva_profiler_install_code_chunk_destroy (OrvaProfilerCodeChunkDestroy callback)
{
	NEWEST_OR_RETURN;
	newest->code_chunk_destroy = callback;
}

extern "C" void
orva_profiler_install_code_buffer_new (OrvaProfilerCodeBufferNew callback)
{
	NEWEST_OR_RETURN;
	newest->code_buffer_new = callback;
}

/* ---- dispatching ---- */

/* Test programs put recording doubles in place of event functions; the definitions here give
 * way to them. */
#define EVENT_FUNCTION extern "C" __attribute__ ((weak))

static void
bad_event_code (const char *what, int code)
{
	orvaeg_error ("%s: unknown event code %d", what, code);
}

EVENT_FUNCTION void
orva_profiler_appdomain_event (OrvaDomain *domain, int code)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_APPDOMAIN_EVENTS) {
		switch (code) {
		case ORVA_PROFILE_START_LOAD:
			if (prof->domain_start_load)
				prof->domain_start_load (prof->profiler, domain);
			break;
		case ORVA_PROFILE_START_UNLOAD:
			if (prof->domain_start_unload)
				prof->domain_start_unload (prof->profiler, domain);
			break;
		case ORVA_PROFILE_END_UNLOAD:
			if (prof->domain_end_unload)
				prof->domain_end_unload (prof->profiler, domain);
			break;
		default:
			bad_event_code ("domain event", code);
		}
	}
}

EVENT_FUNCTION void
orva_profiler_appdomain_loaded (OrvaDomain *domain, int result)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_APPDOMAIN_EVENTS)
		if (prof->domain_end_load)
			prof->domain_end_load (prof->profiler, domain, result);
}

EVENT_FUNCTION void
orva_profiler_assembly_event (OrvaAssembly *assembly, int code)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_ASSEMBLY_EVENTS) {
		switch (code) {
		case ORVA_PROFILE_START_LOAD:
			if (prof->assembly_start_load)
				prof->assembly_start_load (prof->profiler, assembly);
			break;
		case ORVA_PROFILE_START_UNLOAD:
			if (prof->assembly_start_unload)
				prof->assembly_start_unload (prof->profiler, assembly);
			break;
		case ORVA_PROFILE_END_UNLOAD:
			if (prof->assembly_end_unload)
				prof->assembly_end_unload (prof->profiler, assembly);
			break;
		default:
			bad_event_code ("assembly event", code);
		}
	}
}

EVENT_FUNCTION void
orva_profiler_assembly_loaded (OrvaAssembly *assembly, int result)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_ASSEMBLY_EVENTS)
		if (prof->assembly_end_load)
			prof->assembly_end_load (prof->profiler, assembly, result);
}

EVENT_FUNCTION void
orva_profiler_module_event (OrvaImage *image, int code)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_MODULE_EVENTS) {
		switch (code) {
		case ORVA_PROFILE_START_LOAD:
			if (prof->module_start_load)
				prof->module_start_load (prof->profiler, image);
			break;
		case ORVA_PROFILE_START_UNLOAD:
			if (prof->module_start_unload)
				prof->module_start_unload (prof->profiler, image);
			break;
		case ORVA_PROFILE_END_UNLOAD:
			if (prof->module_end_unload)
				prof->module_end_unload (prof->profiler, image);
			break;
		default:
			bad_event_code ("module event", code);
		}
	}
}

EVENT_FUNCTION void
orva_profiler_module_loaded (OrvaImage *image, int result)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_MODULE_EVENTS)
		if (prof->module_end_load)
			prof->module_end_load (prof->profiler, image, result);
}

EVENT_FUNCTION void
orva_profiler_class_event (OrvaClass *klass, int code)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_CLASS_EVENTS) {
		switch (code) {
		case ORVA_PROFILE_START_LOAD:
			if (prof->class_start_load)
				prof->class_start_load (prof->profiler, klass);
			break;
		case ORVA_PROFILE_START_UNLOAD:
			if (prof->class_start_unload)
				prof->class_start_unload (prof->profiler, klass);
			break;
		case ORVA_PROFILE_END_UNLOAD:
			if (prof->class_end_unload)
				prof->class_end_unload (prof->profiler, klass);
			break;
		default:
			bad_event_code ("class event", code);
		}
	}
}

EVENT_FUNCTION void
orva_profiler_class_loaded (OrvaClass *klass, int result)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_CLASS_EVENTS)
		if (prof->class_end_load)
			prof->class_end_load (prof->profiler, klass, result);
}

EVENT_FUNCTION void
orva_profiler_method_jit (OrvaMethod *method)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_JIT_COMPILATION)
		if (prof->jit_start)
			prof->jit_start (prof->profiler, method);
}

EVENT_FUNCTION void
orva_profiler_method_end_jit (OrvaMethod *method, OrvaJitInfo *jinfo, int result)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_JIT_COMPILATION) {
		if (prof->jit_end)
			prof->jit_end (prof->profiler, method, result);
		if (prof->jit_end2)
			prof->jit_end2 (prof->profiler, method, jinfo, result);
	}
}

EVENT_FUNCTION void
orva_profiler_method_free (OrvaMethod *method)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_METHOD_EVENTS)
		if (prof->method_free)
			prof->method_free (prof->profiler, method);
}

EVENT_FUNCTION void
orva_profiler_method_start_invoke (OrvaMethod *method)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_METHOD_EVENTS)
		if (prof->method_start_invoke)
			prof->method_start_invoke (prof->profiler, method);
}

EVENT_FUNCTION void
orva_profiler_method_end_invoke (OrvaMethod *method)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_METHOD_EVENTS)
		if (prof->method_end_invoke)
			prof->method_end_invoke (prof->profiler, method);
}

EVENT_FUNCTION void
orva_profiler_code_transition (OrvaMethod *method, int result)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_TRANSITIONS)
		if (prof->man_unman_transition)
			prof->man_unman_transition (prof->profiler, method, result);
}

EVENT_FUNCTION void
orva_profiler_allocation (OrvaObject *obj, OrvaClass *klass)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_ALLOCATIONS)
		if (prof->allocation_cb)
			prof->allocation_cb (prof->profiler, obj, klass);
}

EVENT_FUNCTION void
orva_profiler_monitor_event (OrvaObject *obj, OrvaProfilerMonitorEvent event)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_MONITOR_EVENTS)
		if (prof->monitor_event_cb)
			prof->monitor_event_cb (prof->profiler, obj, event);
}

EVENT_FUNCTION void
orva_profiler_stat_hit (guchar *ip, void *context)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_STATISTICAL)
		if (prof->statistical_cb)
			prof->statistical_cb (prof->profiler, ip, context);
}

EVENT_FUNCTION void
orva_profiler_stat_call_chain (int call_chain_depth, guchar **ips, void *context)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_STATISTICAL)
		if (prof->statistical_call_chain_cb)
			prof->statistical_call_chain_cb (prof->profiler, call_chain_depth, ips, context);
}

EVENT_FUNCTION void
orva_profiler_method_enter (OrvaMethod *method)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_ENTER_LEAVE)
		if (prof->method_enter)
			prof->method_enter (prof->profiler, method);
}

EVENT_FUNCTION void
orva_profiler_method_leave (OrvaMethod *method)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_ENTER_LEAVE)
		if (prof->method_leave)
			prof->method_leave (prof->profiler, method);
}

EVENT_FUNCTION void
orva_profiler_exception_thrown (OrvaObject *exception)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_EXCEPTIONS)
		if (prof->exception_throw_cb)
			prof->exception_throw_cb (prof->profiler, exception);
}

EVENT_FUNCTION void
orva_profiler_exception_method_leave (OrvaMethod *method)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_EXCEPTIONS)
		if (prof->exception_method_leave_cb)
			prof->exception_method_leave_cb (prof->profiler, method);
}

EVENT_FUNCTION void
orva_profiler_exception_clause_handler (OrvaMethod *method, int clause_type, int clause_num)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_EXCEPTIONS)
		if (prof->exception_clause_cb)
			prof->exception_clause_cb (prof->profiler, method, clause_type, clause_num);
}

EVENT_FUNCTION void
orva_profiler_iomap (const char *report, const char *pathname, const char *new_pathname)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_IOMAP_EVENTS)
		if (prof->iomap_cb)
			prof->iomap_cb (prof->profiler, report, pathname, new_pathname);
}

EVENT_FUNCTION void
orva_profiler_thread_start (uintptr_t tid)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_THREADS)
		if (prof->thread_start)
			prof->thread_start (prof->profiler, tid);
}

EVENT_FUNCTION void
orva_profiler_thread_end (uintptr_t tid)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_THREADS)
		if (prof->thread_end)
			prof->thread_end (prof->profiler, tid);
}

EVENT_FUNCTION void
orva_profiler_thread_name (uintptr_t tid, const char *name)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_THREADS)
		if (prof->thread_name)
			prof->thread_name (prof->profiler, tid, name);
}

EVENT_FUNCTION void
orva_profiler_gc_event (int event, int generation)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_GC)
		if (prof->gc_event)
			prof->gc_event (prof->profiler, event, generation);
}

EVENT_FUNCTION void
orva_profiler_gc_heap_resize (gint64 new_size)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_GC)
		if (prof->gc_heap_resize)
			prof->gc_heap_resize (prof->profiler, new_size);
}

EVENT_FUNCTION void
orva_profiler_gc_moves (void **objects, int num)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_GC_MOVES)
		if (prof->gc_moves)
			prof->gc_moves (prof->profiler, objects, num);
}

EVENT_FUNCTION void
orva_profiler_gc_handle (guint32 op, guint32 type, guint32 handle, OrvaObject *obj)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_GC_ROOTS)
		if (prof->gc_handle)
			prof->gc_handle (prof->profiler, (int) op, (int) type, handle, obj);
}

EVENT_FUNCTION void
orva_profiler_gc_roots (int num, void **objects, int *root_types, uintptr_t *extra_info)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_GC_ROOTS)
		if (prof->gc_roots)
			prof->gc_roots (prof->profiler, num, objects, root_types, extra_info);
}

EVENT_FUNCTION void
orva_profiler_runtime_initialized (void)
{
	FOR_EACH_INTERESTED (prof, 0)
		if (prof->runtime_initialized_event)
			prof->runtime_initialized_event (prof->profiler);
}

EVENT_FUNCTION void
orva_profiler_code_chunk_new (gpointer chunk, int size)
{
	FOR_EACH_INTERESTED (prof, 0)
		if (prof->code_chunk_new)
			prof->code_chunk_new (prof->profiler, chunk, size);
}

EVENT_FUNCTION void
orva_profiler_code_chunk_destroy (gpointer chunk)
{
	FOR_EACH_INTERESTED (prof, 0)
		if (prof->code_chunk_destroy)
			prof->code_chunk_destroy (prof->profiler, chunk);
}

EVENT_FUNCTION void
orva_profiler_code_buffer_new (gpointer buffer, int size, int type, void *data)
{
	FOR_EACH_INTERESTED (prof, 0)
		if (prof->code_buffer_new)
			prof->code_buffer_new (prof->profiler, buffer, size, type, data);
}

extern "C" void
orva_profiler_shutdown (void)
{
	for (OrvaProfilerDesc *prof = prof_list; prof; prof = prof->next)
		if (prof->shutdown_callback)
			prof->shutdown_callback (prof->profiler);
	orva_profiler_set_events (0);
}

/* ---- coverage ---- */

extern "C" OrvaProfilerCoverageInfo *
orva_profiler_coverage_alloc (OrvaMethod *method, int entries)
{
	if (!prof_list || entries < 0)
		return NULL;
	gboolean wanted = FALSE;
	/* Every filter is asked, also after one accepted. */
	for (OrvaProfilerDesc *prof = prof_list; prof; prof = prof->next)
		if (prof->coverage_filter_cb && prof->coverage_filter_cb (prof->profiler, method))
			wanted = TRUE;
	if (!wanted)
		return NULL;

	EnterCriticalSection (&profiler_coverage_mutex);
	if (!coverage_hash)
		coverage_hash = orvaeg_g_hash_table_new (NULL, NULL);
	gsize size = sizeof (OrvaProfilerCoverageInfo) + sizeof (((OrvaProfilerCoverageInfo *) 0)->data[0]) * entries;
	OrvaProfilerCoverageInfo *res = (OrvaProfilerCoverageInfo *) orvaeg_malloc0 (size);
	res->entries = entries;
	OrvaProfilerCoverageInfo *old = (OrvaProfilerCoverageInfo *) orvaeg_g_hash_table_lookup (coverage_hash, method);
	orvaeg_g_hash_table_insert_replace (coverage_hash, method, res, TRUE);
	/* The older record is nobody's any more once replaced. */
	orvaeg_g_free (old);
	LeaveCriticalSection (&profiler_coverage_mutex);
	return res;
}

extern "C" void
orva_profiler_coverage_free (OrvaMethod *method)
{
	if (!prof_list)
		return;
	EnterCriticalSection (&profiler_coverage_mutex);
	if (coverage_hash) {
		gpointer info = orvaeg_g_hash_table_lookup (coverage_hash, method);
		if (info) {
			orvaeg_g_free (info);
			orvaeg_g_hash_table_remove (coverage_hash, method);
		}
	}
	LeaveCriticalSection (&profiler_coverage_mutex);
}

extern "C" void
orva_profiler_coverage_get (OrvaProfiler *prof, OrvaMethod *method, OrvaProfileCoverageFunc func)
{
	if (!prof_list)
		return;
	/* Held through the report: a concurrent free must not take the record away under it. */
	EnterCriticalSection (&profiler_coverage_mutex);
	OrvaProfilerCoverageInfo *info =
		coverage_hash ? (OrvaProfilerCoverageInfo *) orvaeg_g_hash_table_lookup (coverage_hash, method) : NULL;
	if (!info) {
		LeaveCriticalSection (&profiler_coverage_mutex);
		return;
	}

	OrvaMethodHeader *header = orva_method_get_header ? orva_method_get_header (method) : NULL;
	const unsigned char *start = NULL;
	guint32 code_size = 0;
	if (header) {
		start = ((ProfilerMethodHeaderStart *) header)->code;
		code_size = ((ProfilerMethodHeaderStart *) header)->code_size;
	}
	const unsigned char *end = start + code_size;
	/* No debug-information registry exists yet: every entry reports line 1, column 1 and no
	 * file. */
	for (guint32 i = 0; i < info->entries; i++) {
		const unsigned char *cil_code = info->data[i].cil_code;
		if (!cil_code || cil_code < start || cil_code >= end)
			continue;
		OrvaProfileCoverageEntry entry;
		entry.method = method;
		entry.iloffset = (int) (cil_code - start);
		entry.counter = (int) info->data[i].count;
		entry.filename = NULL;
		entry.line = 1;
		entry.col = 1;
		func (prof, &entry);
	}
	LeaveCriticalSection (&profiler_coverage_mutex);
	if (header && orva_metadata_free_mh)
		orva_metadata_free_mh (header);
}

/* ---- loading a profiler module ---- */

typedef void (*ProfilerInitializer) (const char *desc);

/* Calls the startup function of an opened library; FALSE when it has none. */
static gboolean
start_from_library (OrvaDl *lib, const char *symbol, const char *desc)
{
	void *func = NULL;
	char *err = orva_dl_symbol (lib, symbol, &func);
	orvaeg_g_free (err);
	if (!func)
		return FALSE;
	((ProfilerInitializer) func) (desc);
	return TRUE;
}

static gboolean
load_from_directory (const char *directory, const char *libname, const char *desc)
{
	gint iter = 0;
	char *path;
	while ((path = orva_dl_build_path (directory, libname, &iter))) {
		char *err = NULL;
		OrvaDl *lib = orva_dl_open (path, ORVA_DL_LAZY, &err);
		orvaeg_g_free (err);
		orvaeg_g_free (path);
		if (lib)
			return start_from_library (lib, "orva_profiler_startup", desc);
	}
	return FALSE;
}

/* The description with the short "default:" words turned into the log profiler's options;
 * NULL after an unknown word. */
static char *
expand_default_description (const char *desc)
{
	if (!desc || strcmp (desc, "default") == 0)
		return orvaeg_strdup ("log:report");
	if (!orvaeg_g_str_has_prefix (desc, "default:"))
		return orvaeg_strdup (desc);

	OrvaegString *str = orvaeg_g_string_new ("log:report");
	char **args = orvaeg_g_strsplit (desc + strlen ("default:"), ",", -1);
	for (char **ptr = args; ptr && *ptr; ptr++) {
		const char *arg = *ptr;
		if (strcmp (arg, "time") == 0) {
			orvaeg_g_string_append (str, ",calls");
		} else if (strcmp (arg, "alloc") == 0) {
			orvaeg_g_string_append (str, ",alloc");
		} else if (strcmp (arg, "stat") == 0) {
			orvaeg_g_string_append (str, ",sample");
		} else if (strcmp (arg, "jit") == 0) {
			/* nothing: the JIT events are always logged */
		} else if (strncmp (arg, "file=", 5) == 0) {
			orvaeg_g_string_append (str, ",output=");
			orvaeg_g_string_append (str, arg + 5);
		} else {
			fprintf (stderr, "profiler : Unknown argument '%s'.\n", arg);
			orvaeg_g_strfreev (args);
			orvaeg_g_string_free (str, TRUE);
			return NULL;
		}
	}
	orvaeg_g_strfreev (args);
	return orvaeg_g_string_free (str, FALSE);
}

extern "C" void
orva_profiler_load (const char *desc)
{
	/* Profilers may install collector hooks from their startup function. */
	if (orva_gc_base_init)
		orva_gc_base_init ();

	char *full = expand_default_description (desc);
	if (!full)
		return;
	const char *colon = strchr (full, ':');
	char *mname = colon ? orvaeg_g_strndup (full, colon - full) : orvaeg_strdup (full);

	char *err = NULL;
	OrvaDl *main_module = orva_dl_open (NULL, ORVA_DL_LAZY, &err);
	gboolean started = FALSE;
	if (!main_module) {
		orvaeg_warning ("Could not open main executable (%s)", err ? err : "");
	} else {
		char *symbol = orvaeg_g_strdup_printf ("orva_profiler_startup_%s", mname);
		started = start_from_library (main_module, symbol, full);
		orvaeg_g_free (symbol);
	}
	orvaeg_g_free (err);

	if (!started) {
		char *libname = orvaeg_g_strdup_printf ("orva-profiler-%s", mname);
		started = load_from_directory (NULL, libname, full);
		if (!started && orva_assembly_getrootdir && orva_assembly_getrootdir ())
			started = load_from_directory (orva_assembly_getrootdir (), libname, full);
		if (!started) {
			err = NULL;
			OrvaDl *lib = orva_dl_open_runtime_lib (libname, ORVA_DL_LAZY, &err);
			orvaeg_g_free (err);
			if (lib)
				started = start_from_library (lib, "orva_profiler_startup", full);
		}
		if (!started)
			orvaeg_warning ("The '%s' profiler wasn't found in the main executable nor could it be loaded from '%s'.",
					mname, libname);
		orvaeg_g_free (libname);
	}
	orvaeg_g_free (mname);
	orvaeg_g_free (full);
}
