/* The process's performance counters: the counter block in this process's shared statistics
 * page, which the JIT, the collector, the loader, the exception code, the threads and the thread
 * pool update in place, and the counters that managed code and the thread pool open by name.
 * Until the runtime start sets the block up the pointer is NULL and every writer skips it. */
#ifndef ORVA_METADATA_ORVA_PERFCOUNTERS_H
#define ORVA_METADATA_ORVA_PERFCOUNTERS_H

#include <orvaeg/orvaeg.h>


ORVAEG_BEGIN_DECLS

typedef struct _OrvaString OrvaString;
typedef struct _OrvaArray OrvaArray;
typedef guint8 OrvaBoolean;

/* Other processes read the block at these offsets: the layout is fixed. */
typedef struct {
	guint32 jit_methods; /* 0 "# of IL Methods JITted" */
	guint32 jit_bytes; /* 4 "# of IL Bytes JITted" */
	guint32 jit_time; /* 8 "% Time in JIT" */
	guint32 jit_failures; /* 12 "Standard Jit Failures" */
	guint32 exceptions_thrown; /* 16 */
	guint32 exceptions_filters; /* 20 */
	guint32 exceptions_finallys; /* 24 */
	guint32 exceptions_depth; /* 28 "Throw to Catch Depth/Sec" */
	guint32 aspnet_requests_queued; /* 32 */
	guint32 aspnet_requests; /* 36 */
	guint32 gc_collections0; /* 40 */
	guint32 gc_collections1; /* 44 */
	guint32 gc_collections2; /* 48 */
	guint32 gc_promotions0; /* 52 */
	guint32 gc_promotions1; /* 56 */
	guint32 gc_promotion_finalizers; /* 60 */
	guint32 gc_gen0size; /* 64 */
	guint32 gc_gen1size; /* 68 */
	guint32 gc_gen2size; /* 72 */
	guint32 gc_lossize; /* 76 */
	guint32 gc_fin_survivors; /* 80 */
	guint32 gc_num_handles; /* 84 */
	guint32 gc_allocated; /* 88 */
	guint32 gc_induced; /* 92 */
	guint32 gc_time; /* 96 */
	guint32 gc_total_bytes; /* 100 */
	guint32 gc_committed_bytes; /* 104 */
	guint32 gc_reserved_bytes; /* 108 */
	guint32 gc_num_pinned; /* 112 */
	guint32 gc_sync_blocks; /* 116 */
	guint32 remoting_calls; /* 120 */
	guint32 remoting_channels; /* 124 */
	guint32 remoting_proxies; /* 128 */
	guint32 remoting_classes; /* 132 */
	guint32 remoting_objects; /* 136 */
	guint32 remoting_contexts; /* 140 */
	guint32 loader_classes; /* 144 */
	guint32 loader_total_classes; /* 148 */
	guint32 loader_appdomains; /* 152 */
	guint32 loader_total_appdomains; /* 156 */
	guint32 loader_assemblies; /* 160 */
	guint32 loader_total_assemblies; /* 164 */
	guint32 loader_failures; /* 168 */
	guint32 loader_bytes; /* 172 */
	guint32 loader_appdomains_uloaded; /* 176 */
	guint32 thread_contentions; /* 180 */
	guint32 thread_queue_len; /* 184 */
	guint32 thread_queue_max; /* 188 */
	guint32 thread_num_logical; /* 192 */
	guint32 thread_num_physical; /* 196 */
	guint32 thread_cur_recognized; /* 200 */
	guint32 thread_num_recognized; /* 204 */
	guint32 interop_num_ccw; /* 208 */
	guint32 interop_num_stubs; /* 212 */
	guint32 interop_num_marshals; /* 216 */
	guint32 security_num_checks; /* 220 */
	guint32 security_num_link_checks; /* 224 */
	guint32 security_time; /* 228 */
	guint32 security_depth; /* 232 */
	guint32 unused; /* 236: where counters outside the block point */
	guint64 threadpool_workitems; /* 240 "Work Items Added" */
	guint64 threadpool_ioworkitems; /* 248 "IO Work Items Added" */
	guint32 threadpool_threads; /* 256 "# of Threads" */
	guint32 threadpool_iothreads; /* 260 "# of IO Threads" */
} OrvaPerfCounters;

extern OrvaPerfCounters *orva_perfcounters;

/* System.Diagnostics.CounterSample as the class library lays it out. */
typedef struct {
	gint64 rawValue;
	gint64 baseValue;
	gint64 counterFrequency;
	gint64 systemFrequency;
	gint64 timeStamp;
	gint64 timeStamp100nSec;
	gint64 counterTimeStamp;
	gint32 counterType;
} OrvaPerfCounterSample;

/* An opened counter: what GetImpl hands out and the other calls take back. */
typedef struct _OrvaPerfCounterImpl OrvaPerfCounterImpl;

void orva_perfcounters_init (void);

/* A null machine is the local one (the thread pool opens its counters so). */
gpointer orva_perfcounter_get_impl (OrvaString *category, OrvaString *counter, OrvaString *instance,
        OrvaString *machine, gint32 *type, OrvaBoolean *custom);
OrvaBoolean orva_perfcounter_get_sample (gpointer impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample);
gint64 orva_perfcounter_update_value (gpointer impl, OrvaBoolean do_incr, gint64 value);
void orva_perfcounter_free_data (gpointer impl);

OrvaBoolean orva_perfcounter_category_del (OrvaString *name);
OrvaString *orva_perfcounter_category_help (OrvaString *category, OrvaString *machine);
OrvaBoolean orva_perfcounter_category_exists (OrvaString *counter, OrvaString *category, OrvaString *machine);
OrvaBoolean orva_perfcounter_create (OrvaString *category, OrvaString *help, gint32 type, OrvaArray *items);
OrvaBoolean orva_perfcounter_instance_exists (OrvaString *instance, OrvaString *category, OrvaString *machine);
OrvaArray *orva_perfcounter_category_names (OrvaString *machine);
OrvaArray *orva_perfcounter_counter_names (OrvaString *category, OrvaString *machine);
OrvaArray *orva_perfcounter_instance_names (OrvaString *category, OrvaString *machine);

ORVAEG_END_DECLS

#endif
