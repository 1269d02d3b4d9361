/*
 * monitor.h: object monitors (Monitor.Enter/Exit/Wait/Pulse, the lock statement, synchronized
 * methods), the default identity hash and the lock dump.
 */
#ifndef ORVA_METADATA_MONITOR_H
#define ORVA_METADATA_MONITOR_H

#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

/* Results of the enter core. */
enum {
	ORVA_MONITOR_INTERRUPTED = -1,
	ORVA_MONITOR_NOT_TAKEN = 0,
	ORVA_MONITOR_TAKEN = 1,
};

void orva_monitor_init (void);
void orva_monitor_cleanup (void);
void orva_monitor_init_tls (void);

/* ms 0xFFFFFFFF waits without limit; answers one of the results above. */
gint32 orva_monitor_try_enter_internal (OrvaObject *obj, guint32 ms, gboolean allow_interruption);
gboolean orva_monitor_enter (OrvaObject *obj);
gboolean orva_monitor_try_enter (OrvaObject *obj, guint32 ms);
void orva_monitor_exit (OrvaObject *obj);

/* The identity hash of an object (Object.InternalGetHashCode); stable for its whole life. */
guint32 orva_object_hash (OrvaObject *obj);

OrvaMethod *orva_monitor_get_fast_path (OrvaMethod *enter_or_exit);
gboolean orva_monitor_is_il_fastpath_wrapper (OrvaMethod *method);
void orva_monitor_threads_sync_members_offset (int *owner_offset, int *nest_offset, int *entry_count_offset);
gpointer *orva_monitor_get_object_monitor_weak_link (OrvaObject *obj);
void orva_locks_dump (gboolean include_untaken);

/* Internal calls of System.Threading.Monitor. */
OrvaBoolean ves_icall_System_Threading_Monitor_Monitor_try_enter (OrvaObject *obj, guint32 ms);
void ves_icall_System_Threading_Monitor_Monitor_try_enter_with_atomic_var (OrvaObject *obj, guint32 ms,
        OrvaBoolean *lock_taken);
OrvaBoolean ves_icall_System_Threading_Monitor_Monitor_test_owner (OrvaObject *obj);
OrvaBoolean ves_icall_System_Threading_Monitor_Monitor_test_synchronised (OrvaObject *obj);
void ves_icall_System_Threading_Monitor_Monitor_pulse (OrvaObject *obj);
void ves_icall_System_Threading_Monitor_Monitor_pulse_all (OrvaObject *obj);
OrvaBoolean ves_icall_System_Threading_Monitor_Monitor_wait (OrvaObject *obj, guint32 ms);

ORVAEG_END_DECLS

#endif
