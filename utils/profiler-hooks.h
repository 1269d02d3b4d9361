/* The profiler's events as one hook record. The floors below the profiler (this library, the
 * loader, the type system) raise events through it without naming the profiler, which installs
 * the record when the first profiler is installed; until then every slot is NULL and an event has
 * nobody to go to. The slots follow the profiler's event list, one per event, with the event's
 * parameters. */
#ifndef ORVA_UTILS_PROFILER_HOOKS_H
#define ORVA_UTILS_PROFILER_HOOKS_H

#include <stdint.h>

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaObject OrvaObject;

/* Event-mask bits that the floors below the profiler test; the others are in profiler.h. */
#define ORVA_PROFILE_METHOD_EVENTS 0x10000
#define ORVA_PROFILE_IOMAP_EVENTS 0x40000

/* Kinds of the monitor event. */
typedef enum {
	ORVA_PROFILER_MONITOR_CONTENTION = 1,
	ORVA_PROFILER_MONITOR_DONE = 2,
	ORVA_PROFILER_MONITOR_FAIL = 3
} OrvaProfilerMonitorEvent;

typedef struct {
	/* OR of the event masks of the installed profilers. */
	guint32 (*get_events) (void);
#define ORVA_PROFILER_INSTALL1(installer, t1, f1)
#define ORVA_PROFILER_INSTALL2(installer, t1, f1, t2, f2)
#define ORVA_PROFILER_INSTALL3(installer, t1, f1, t2, f2, t3, f3)
#define ORVA_PROFILER_INSTALL4(installer, t1, f1, t2, f2, t3, f3, t4, f4)
#define ORVA_PROFILER_FIELD(type, field)
#define ORVA_PROFILER_EVENT(event, bit, field, params, args) void (*event) params;
#define ORVA_PROFILER_LOAD_EVENT(event, name, bit, type, param, start_load, start_unload, end_unload) \
	void (*event) (type param, int code);
#include "metadata/debug-profiler/profiler-events.h"
} OrvaProfilerHooks;

/* Zero until installed; written once at start-up, read without a lock. */
extern OrvaProfilerHooks orva_profiler_hooks;

/* Copies the record. */
void orva_profiler_install_hooks (const OrvaProfilerHooks *hooks);

/* Raises an event when the record is installed: ORVA_PROFILER_RAISE (module_loaded, (image, 0)). */
#define ORVA_PROFILER_RAISE(event, args) \
	do { \
		if (orva_profiler_hooks.event) \
			orva_profiler_hooks.event args; \
	} while (0)

/* The installed profilers' event mask, 0 before the record is installed. */
#define ORVA_PROFILER_HOOKED_EVENTS() (orva_profiler_hooks.get_events ? orva_profiler_hooks.get_events () : 0u)

ORVAEG_END_DECLS

#endif
