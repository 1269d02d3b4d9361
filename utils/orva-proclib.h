/* Process, processor, network and clock information, a poll over select, and the x86
 * instruction-set features the back end reads. */
#ifndef ORVA_UTILS_PROCLIB_H
#define ORVA_UTILS_PROCLIB_H

#include <orvaeg/orvaeg.h>

/* Declares queries in which an enum selector picks one figure and the answer comes back as a
   gint64, whatever its unit. Since that result is an ordinary number, the process, processor and
   network queries can also report failure through a separate error pointer. Processor queries
   share the process error enum, while network queries have their own. Process ids travel as
   gpointer in the process calls, but the current id is returned as an int, so callers convert
   between the two. */
ORVAEG_BEGIN_DECLS

typedef enum {
	ORVA_PROCESS_NUM_THREADS = 0,
	ORVA_PROCESS_USER_TIME = 1, /* 100 ns units */
	ORVA_PROCESS_SYSTEM_TIME = 2,
	ORVA_PROCESS_TOTAL_TIME = 3,
	ORVA_PROCESS_WORKING_SET = 4, /* bytes */
	ORVA_PROCESS_WORKING_SET_PEAK = 5,
	ORVA_PROCESS_PRIVATE_BYTES = 6,
	ORVA_PROCESS_VIRTUAL_BYTES = 7,
	ORVA_PROCESS_VIRTUAL_BYTES_PEAK = 8,
	ORVA_PROCESS_FAULTS = 9,
	ORVA_PROCESS_ELAPSED = 10,
	ORVA_PROCESS_PPID = 11,
	/* One past the last selector, so 12 here; a new selector belongs before it to keep it the
	   upper bound. */
	ORVA_PROCESS_END
} OrvaProcessData;

typedef enum {
	ORVA_PROCESS_ERROR_NONE = 0,
	ORVA_PROCESS_ERROR_NOT_FOUND = 1,
	ORVA_PROCESS_ERROR_OTHER = 2,
} OrvaProcessError;

typedef enum {
	ORVA_CPU_USER_TIME = 0,
	ORVA_CPU_PRIV_TIME = 1,
	ORVA_CPU_INTR_TIME = 2,
	ORVA_CPU_DCP_TIME = 3,
	ORVA_CPU_IDLE_TIME = 4,
	ORVA_CPU_END
} OrvaCpuData;

typedef enum {
	ORVA_NETWORK_BYTESREC = 0,
	ORVA_NETWORK_BYTESSENT = 1,
	ORVA_NETWORK_BYTESTOTAL = 2,
} OrvaNetworkData;

typedef enum {
	ORVA_NETWORK_ERROR_NONE = 0,
	ORVA_NETWORK_ERROR_OTHER = 2,
} OrvaNetworkError;

/* The values equal Linux's own poll bits and can be combined: 1 | 4 = 5 asks for input and output
   together. */
enum {
	ORVA_POLLIN = 1,
	ORVA_POLLOUT = 4,
	ORVA_POLLERR = 8,
	ORVA_POLLNVAL = 32,
};

typedef struct {
	gint32 fd;
	gint16 events;
	gint16 revents;
} OrvaPollFD;

/* Heap array of process ids (caller frees), or NULL. */
gpointer *orva_process_list (int *size);
char *orva_process_get_name (gpointer pid, char *buf, int len);
/* This form has no error argument; use the next one where a failed query must be told from a real
   value. */
gint64 orva_process_get_data (gpointer pid, OrvaProcessData data);
gint64 orva_process_get_data_with_error (gpointer pid, OrvaProcessData data, OrvaProcessError *error);
int orva_process_current_pid (void);

int orva_cpu_count (void);
gint64 orva_cpu_get_data (int cpu_id, OrvaCpuData data, OrvaProcessError *error);

/* NULL-terminated heap array of heap names, or NULL without /proc/net/dev. */
char **orva_networkinterface_list (int *size);
gint64 orva_network_get_data (char *name, OrvaNetworkData data, OrvaNetworkError *error);

int orva_poll (OrvaPollFD *ufds, unsigned int nfds, int timeout);

/* One millisecond is 10,000 of these units, so convert before mixing the result with
   orva_msec_ticks. */
gint64 orva_100ns_ticks (void);
gint64 orva_msec_ticks (void);
gint64 orva_100ns_datetime (void);

extern int orva_hwcap_x86_is_xen;
extern int orva_hwcap_x86_has_cmov;
extern int orva_hwcap_x86_has_fcmov;
extern int orva_hwcap_x86_has_sse1;
extern int orva_hwcap_x86_has_sse2;
extern int orva_hwcap_x86_has_sse3;
extern int orva_hwcap_x86_has_ssse3;
extern int orva_hwcap_x86_has_sse41;
extern int orva_hwcap_x86_has_sse42;
extern int orva_hwcap_x86_has_sse4a;

void orva_hwcap_init (void);
void orva_hwcap_arch_init (void);
void orva_hwcap_print (FILE *f);

ORVAEG_END_DECLS

#endif
