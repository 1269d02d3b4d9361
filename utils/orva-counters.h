/* Named statistics: subsystems register the addresses of their counter variables (or functions
 * computing a value) under a section; the shutdown dumps them, profilers sample them. Also the
 * resource limits with their notification callback. */
#ifndef ORVA_UTILS_COUNTERS_H
#define ORVA_UTILS_COUNTERS_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

enum {
	/* Value types. */
	ORVA_COUNTER_INT = 0,
	ORVA_COUNTER_UINT = 1,
	ORVA_COUNTER_WORD = 2,
	ORVA_COUNTER_LONG = 3, /* with unit time: 100 ns units */
	ORVA_COUNTER_ULONG = 4,
	ORVA_COUNTER_DOUBLE = 5,
	ORVA_COUNTER_STRING = 6,
	ORVA_COUNTER_TIME_INTERVAL = 7, /* microseconds */
	ORVA_COUNTER_TYPE_MASK = 0xf,
	ORVA_COUNTER_CALLBACK = 0x80,
	/* Sections. */
	ORVA_COUNTER_JIT = 1 << 8,
	ORVA_COUNTER_GC = 1 << 9,
	ORVA_COUNTER_METADATA = 1 << 10,
	ORVA_COUNTER_GENERICS = 1 << 11,
	ORVA_COUNTER_SECURITY = 1 << 12,
	ORVA_COUNTER_RUNTIME = 1 << 13,
	ORVA_COUNTER_SYSTEM = 1 << 14,
	ORVA_COUNTER_LAST_SECTION = ORVA_COUNTER_SYSTEM,
	ORVA_COUNTER_SECTION_MASK = 0x00ffff00,
	/* Units. */
	ORVA_COUNTER_RAW = 0,
	ORVA_COUNTER_BYTES = 1 << 24,
	ORVA_COUNTER_TIME = 2 << 24,
	ORVA_COUNTER_COUNT = 3 << 24,
	ORVA_COUNTER_LOAD = 4 << 24,
	ORVA_COUNTER_UNIT_MASK = 0x0f000000,
	/* Variance. */
	ORVA_COUNTER_MONOTONIC = 1 << 28,
	ORVA_COUNTER_VARIABLE = 1 << 30,
	ORVA_COUNTER_VARIANCE_MASK = (int) 0xf0000000,
};

typedef struct _OrvaCounter OrvaCounter;
struct _OrvaCounter {
	OrvaCounter *next;
	const char *name;
	gpointer addr; /* the variable, or with ORVA_COUNTER_CALLBACK a function without arguments */
	guint32 type;
	gint32 size;
};

typedef gboolean (*CountersEnumCallback) (OrvaCounter *counter, gpointer user_data);

void orva_counters_enable (int section_mask);
void orva_counters_register (const char *name, int type, gpointer addr);
void orva_counters_register_with_size (const char *name, int type, gpointer addr, int size);
void orva_counters_foreach (CountersEnumCallback cb, gpointer user_data);
int orva_counters_sample (OrvaCounter *counter, gpointer buffer, int buffer_size);
void orva_counters_dump (int section_mask, FILE *outfile);
void orva_counters_cleanup (void);

const char *orva_counter_get_name (OrvaCounter *counter);
int orva_counter_get_type (OrvaCounter *counter);
int orva_counter_get_section (OrvaCounter *counter);
int orva_counter_get_unit (OrvaCounter *counter);
int orva_counter_get_variance (OrvaCounter *counter);
int orva_counter_get_size (OrvaCounter *counter);

/* Resource limits. Kind 0 is the executable code memory, checked by the code manager. */
enum {
	ORVA_RESOURCE_JIT_CODE = 0,
	ORVA_RESOURCE_METADATA = 1,
	ORVA_RESOURCE_GC_HEAP = 2,
	ORVA_RESOURCE_COUNT = 3,
};

typedef void (*OrvaResourceCallback) (int resource_type, guint32 value, int is_soft);

gboolean orva_runtime_resource_limit (int resource_type, guint32 soft_limit, guint32 hard_limit);
void orva_runtime_resource_set_callback (OrvaResourceCallback callback);
void orva_runtime_resource_check_limit (int resource_type, guint32 value);

ORVAEG_END_DECLS

#endif
