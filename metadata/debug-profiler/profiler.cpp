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
#include "metadata/debug-profiler/orva-debug.h"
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

/* The floors below the profiler raise their events through this record: one slot per event of
 * the list, each the event's dispatcher. */
static const OrvaProfilerHooks profiler_hooks = {
	orva_profiler_get_events,
#define ORVA_PROFILER_INSTALL1(installer, t1, f1)
#define ORVA_PROFILER_INSTALL2(installer, t1, f1, t2, f2)
#define ORVA_PROFILER_INSTALL3(installer, t1, f1, t2, f2, t3, f3)
#define ORVA_PROFILER_INSTALL4(installer, t1, f1, t2, f2, t3, f3, t4, f4)
#define ORVA_PROFILER_FIELD(type, field)
#define ORVA_PROFILER_EVENT(event, bit, field, params, args) orva_profiler_##event,
#define ORVA_PROFILER_LOAD_EVENT(event, name, bit, type, param, start_load, start_unload, end_unload) \
	orva_profiler_##event,
#include "metadata/debug-profiler/profiler-events.h"
};

extern "C" void
orva_profiler_install (OrvaProfiler *prof, OrvaProfileFunc shutdown_callback)
{
	OrvaProfilerDesc *desc = (OrvaProfilerDesc *) orvaeg_malloc0 (sizeof (OrvaProfilerDesc));
	if (!prof_list) {
		InitializeCriticalSection (&profiler_coverage_mutex);
		orva_profiler_install_hooks (&profiler_hooks);
	}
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

/* The installers that only store their callbacks. */
#define ORVA_PROFILER_INSTALL1(installer, t1, f1) \
	extern "C" void orva_profiler_install_##installer (t1 f1) \
	{ \
		NEWEST_OR_RETURN; \
		newest->f1 = f1; \
	}
#define ORVA_PROFILER_INSTALL2(installer, t1, f1, t2, f2) \
	extern "C" void orva_profiler_install_##installer (t1 f1, t2 f2) \
	{ \
		NEWEST_OR_RETURN; \
		newest->f1 = f1; \
		newest->f2 = f2; \
	}
#define ORVA_PROFILER_INSTALL3(installer, t1, f1, t2, f2, t3, f3) \
	extern "C" void orva_profiler_install_##installer (t1 f1, t2 f2, t3 f3) \
	{ \
		NEWEST_OR_RETURN; \
		newest->f1 = f1; \
		newest->f2 = f2; \
		newest->f3 = f3; \
	}
#define ORVA_PROFILER_INSTALL4(installer, t1, f1, t2, f2, t3, f3, t4, f4) \
	extern "C" void orva_profiler_install_##installer (t1 f1, t2 f2, t3 f3, t4 f4) \
	{ \
		NEWEST_OR_RETURN; \
		newest->f1 = f1; \
		newest->f2 = f2; \
		newest->f3 = f3; \
		newest->f4 = f4; \
	}
#define ORVA_PROFILER_FIELD(type, field)
#define ORVA_PROFILER_EVENT(event, bit, field, params, args)
#define ORVA_PROFILER_LOAD_EVENT(event, name, bit, type, param, start_load, start_unload, end_unload)
#include "metadata/debug-profiler/profiler-events.h"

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
orva_profiler_install_gc (OrvaProfileGCFunc callback, OrvaProfileGCResizeFunc heap_resize_callback)
{
	/* The collector reports nothing until asked to. */
	if (orva_gc_enable_events)
		orva_gc_enable_events ();
	NEWEST_OR_RETURN;
	newest->gc_event = callback;
	newest->gc_heap_resize = heap_resize_callback;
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

/* The profiler's data, then the event's arguments. */
#define PROFILER_ARGS(...) (prof->profiler __VA_OPT__ (, ) __VA_ARGS__)

#define ORVA_PROFILER_INSTALL1(installer, t1, f1)
#define ORVA_PROFILER_INSTALL2(installer, t1, f1, t2, f2)
#define ORVA_PROFILER_INSTALL3(installer, t1, f1, t2, f2, t3, f3)
#define ORVA_PROFILER_INSTALL4(installer, t1, f1, t2, f2, t3, f3, t4, f4)
#define ORVA_PROFILER_FIELD(type, field)
#define ORVA_PROFILER_EVENT(event, bit, field, params, args) \
	EVENT_FUNCTION void orva_profiler_##event params \
	{ \
		FOR_EACH_INTERESTED (prof, bit) \
		if (prof->field) \
			prof->field PROFILER_ARGS args; \
	}
#define ORVA_PROFILER_LOAD_EVENT(event, name, bit, type, param, start_load, start_unload, end_unload) \
	EVENT_FUNCTION void orva_profiler_##event (type param, int code) \
	{ \
		FOR_EACH_INTERESTED (prof, bit) \
		{ \
			switch (code) { \
			case ORVA_PROFILE_START_LOAD: \
				if (prof->start_load) \
					prof->start_load (prof->profiler, param); \
				break; \
			case ORVA_PROFILE_START_UNLOAD: \
				if (prof->start_unload) \
					prof->start_unload (prof->profiler, param); \
				break; \
			case ORVA_PROFILE_END_UNLOAD: \
				if (prof->end_unload) \
					prof->end_unload (prof->profiler, param); \
				break; \
			default: \
				bad_event_code (name, code); \
			} \
		} \
	}
#include "metadata/debug-profiler/profiler-events.h"

/* Two callbacks: the older one without the code's record. */
EVENT_FUNCTION void
orva_profiler_method_end_jit (OrvaMethod *method, OrvaJitInfo *jinfo, int result)
{
	FOR_EACH_INTERESTED (prof, ORVA_PROFILE_JIT_COMPILATION)
	{
		if (prof->jit_end)
			prof->jit_end (prof->profiler, method, result);
		if (prof->jit_end2)
			prof->jit_end2 (prof->profiler, method, jinfo, result);
	}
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
	gsize size = sizeof (OrvaProfilerCoverageInfo) + sizeof (((OrvaProfilerCoverageInfo *) 0)->data [0]) * entries;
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
	/* Without a symbol file every entry reports line 1, column 1 and no file. */
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	for (guint32 i = 0; i < info->entries; i++) {
		const unsigned char *cil_code = info->data [i].cil_code;
		if (!cil_code || cil_code < start || cil_code >= end)
			continue;
		OrvaProfileCoverageEntry entry;
		entry.method = method;
		entry.iloffset = (int) (cil_code - start);
		entry.counter = (int) info->data [i].count;
		entry.filename = NULL;
		entry.line = 1;
		entry.col = 1;
		OrvaDebugSourceLocation *location =
		        minfo ? orva_debug_symfile_lookup_location (minfo, (guint32) entry.iloffset) : NULL;
		if (location) {
			entry.line = (int) location->row;
			entry.col = (int) location->column;
			entry.filename = location->source_file;
		}
		func (prof, &entry);
		orva_debug_free_source_location (location);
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
