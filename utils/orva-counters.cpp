/* Counters. Registration happens during single-threaded start-up; sampling reads the variables
 * without synchronisation (statistics only). */
#include "orva-counters.h"
#include "orva-proclib.h"

#include <unistd.h>

// Keeps a linked list of named counters in registration order, each pointing at a variable or a
// function that yields the value. Sampling copies the current value into a caller's buffer
// according to the value type, and the dump samples every counter of the selected sections and
// prints it. A section is printed only if it was requested, enabled beforehand and has a counter.
// The process and load statistics join the list on the first enumeration, not at start-up.
// Separately, a small table of soft and hard resource limits reports excesses through one
// callback.
static OrvaCounter *counters;
// The type words of all registered counters ORed together; the dump uses it to skip headings of
// sections without counters.
static int set_mask;
// Zero until orva_counters_enable is called, and until then a dump prints no section.
static int enabled_mask;
static gboolean system_counters_added;

// Indexed by value type, so the order must match the enum. A string has no natural size and needs
// orva_counters_register_with_size to be readable.
static const int type_sizes [] = {
	4, /* int */
	4, /* uint */
	sizeof (gpointer), /* word */
	8, /* long */
	8, /* ulong */
	8, /* double */
	0, /* string */
	8, /* time interval */
};

// Ordered like the section bits, lowest first, because the dump steps through both together.
static const char *const section_names [] = {
	"JIT",
	"GC",
	"Metadata",
	"Generics",
	"Security",
	"Runtime",
	"System",
};

void
orva_counters_enable (int section_mask)
{
	// Replaces the earlier mask instead of adding to it.
	enabled_mask = section_mask & ORVA_COUNTER_SECTION_MASK;
}

static void
register_internal (const char *name, int type, gpointer addr, int size)
{
	// Without memory the counter is dropped and the caller gets no sign of it.
	OrvaCounter *counter = (OrvaCounter *) orvaeg_try_malloc (sizeof (OrvaCounter));
	if (!counter)
		return;
	if (!(type & ORVA_COUNTER_VARIANCE_MASK))
		type |= ORVA_COUNTER_MONOTONIC;
	counter->next = NULL;
	// Only the pointer is kept, so the name must outlive the counter, and so must the variable
	// behind addr.
	counter->name = name;
	counter->addr = addr;
	counter->type = (guint32) type;
	counter->size = size < 0 ? 0 : size;
	set_mask |= type;

	// Walks the links rather than the nodes, so an empty list needs no special case and the new
	// counter goes last.
	OrvaCounter **tail = &counters;
	while (*tail)
		tail = &(*tail)->next;
	*tail = counter;
}

void
orva_counters_register (const char *name, int type, gpointer addr)
{
	int value_type = type & ORVA_COUNTER_TYPE_MASK;
	// The type mask lets through values up to 15, but the table has only 8 entries.
	if (value_type >= (int) G_N_ELEMENTS (type_sizes))
		orvaeg_assert_not_reached ();
	register_internal (name, type, addr, type_sizes [value_type]);
}

void
orva_counters_register_with_size (const char *name, int type, gpointer addr, int size)
{
	register_internal (name, type, addr, size);
}

/* Built-in process statistics, read on demand. */
static gint64
user_time (void)
{
	return orva_process_get_data (GINT_TO_POINTER (getpid ()), ORVA_PROCESS_USER_TIME);
}
static gint64
system_time (void)
{
	return orva_process_get_data (GINT_TO_POINTER (getpid ()), ORVA_PROCESS_SYSTEM_TIME);
}
static gint64
total_time (void)
{
	return orva_process_get_data (GINT_TO_POINTER (getpid ()), ORVA_PROCESS_TOTAL_TIME);
}
static gint64
working_set (void)
{
	return orva_process_get_data (GINT_TO_POINTER (getpid ()), ORVA_PROCESS_WORKING_SET);
}
static gint64
private_bytes (void)
{
	return orva_process_get_data (GINT_TO_POINTER (getpid ()), ORVA_PROCESS_PRIVATE_BYTES);
}
static gint64
virtual_bytes (void)
{
	return orva_process_get_data (GINT_TO_POINTER (getpid ()), ORVA_PROCESS_VIRTUAL_BYTES);
}
static gint64
page_faults (void)
{
	return orva_process_get_data (GINT_TO_POINTER (getpid ()), ORVA_PROCESS_FAULTS);
}

static double
load_average (int which)
{
	double loads [3];
	// getloadavg may deliver fewer samples than asked for, or -1; all the averages then read 0.
	if (getloadavg (loads, 3) != 3)
		return 0;
	return loads [which];
}

static double
load_1min (void)
{
	return load_average (0);
}
static double
load_5min (void)
{
	return load_average (1);
}
static double
load_15min (void)
{
	return load_average (2);
}

static void
add_system_counters (void)
{
	const int time_type = ORVA_COUNTER_SYSTEM | ORVA_COUNTER_LONG | ORVA_COUNTER_TIME | ORVA_COUNTER_MONOTONIC | ORVA_COUNTER_CALLBACK;
	const int bytes_type = ORVA_COUNTER_SYSTEM | ORVA_COUNTER_LONG | ORVA_COUNTER_BYTES | ORVA_COUNTER_VARIABLE | ORVA_COUNTER_CALLBACK;
	const int count_type = ORVA_COUNTER_SYSTEM | ORVA_COUNTER_LONG | ORVA_COUNTER_COUNT | ORVA_COUNTER_MONOTONIC | ORVA_COUNTER_CALLBACK;
	const int load_type = ORVA_COUNTER_SYSTEM | ORVA_COUNTER_DOUBLE | ORVA_COUNTER_LOAD | ORVA_COUNTER_VARIABLE | ORVA_COUNTER_CALLBACK;

	orva_counters_register ("User Time", time_type, (gpointer) user_time);
	orva_counters_register ("System Time", time_type, (gpointer) system_time);
	orva_counters_register ("Total Time", time_type, (gpointer) total_time);
	orva_counters_register ("Working Set", bytes_type, (gpointer) working_set);
	orva_counters_register ("Private Bytes", bytes_type, (gpointer) private_bytes);
	orva_counters_register ("Virtual Bytes", bytes_type, (gpointer) virtual_bytes);
	orva_counters_register ("Page Faults", count_type, (gpointer) page_faults);
	orva_counters_register ("CPU Load Average - 1min", load_type, (gpointer) load_1min);
	orva_counters_register ("CPU Load Average - 5min", load_type, (gpointer) load_5min);
	orva_counters_register ("CPU Load Average - 15min", load_type, (gpointer) load_15min);
}

void
orva_counters_foreach (CountersEnumCallback cb, gpointer user_data)
{
	if (!system_counters_added) {
		system_counters_added = TRUE;
		add_system_counters ();
	}
	// The next link is read after the callback returns, so the callback must not free the counter,
	// and counters it registers are visited in the same walk.
	for (OrvaCounter *counter = counters; counter; counter = counter->next) {
		if (!cb (counter, user_data))
			return;
	}
}

// Returns from the enclosing function on both paths, which is why the cases using it have no
// break. The copy through memcpy puts no alignment demand on the caller's buffer.
#define SAMPLE(type, callback_type) \
	do { \
		if (buffer_size < (int) sizeof (type)) \
			return -1; \
		type value = is_callback ? ((callback_type) counter->addr) () : *(type *) counter->addr; \
		memcpy (buffer, &value, sizeof (type)); \
		return (int) sizeof (type); \
	} while (0)

// Callbacks are cast to the signature for their value type, so a registered function must return
// exactly that type.
typedef gint32 (*IntFunc) (void);
typedef guint32 (*UIntFunc) (void);
typedef gssize (*PtrFunc) (void);
typedef gint64 (*LongFunc) (void);
typedef guint64 (*ULongFunc) (void);
typedef double (*DoubleFunc) (void);
typedef char *(*StrFunc) (void);

int
orva_counters_sample (OrvaCounter *counter, gpointer buffer, int buffer_size)
{
	gboolean is_callback = (counter->type & ORVA_COUNTER_CALLBACK) != 0;

	switch (counter->type & ORVA_COUNTER_TYPE_MASK) {
	case ORVA_COUNTER_INT:
		SAMPLE (gint32, IntFunc);
	case ORVA_COUNTER_UINT:
		SAMPLE (guint32, UIntFunc);
	case ORVA_COUNTER_WORD:
		SAMPLE (gssize, PtrFunc);
	case ORVA_COUNTER_LONG:
	case ORVA_COUNTER_TIME_INTERVAL:
		SAMPLE (gint64, LongFunc);
	case ORVA_COUNTER_ULONG:
		SAMPLE (guint64, ULongFunc);
	case ORVA_COUNTER_DOUBLE:
		SAMPLE (double, DoubleFunc);
	case ORVA_COUNTER_STRING: {
		if ((guint32) counter->size > (guint32) buffer_size)
			return -1;
		// Must come before the copy, where size - 1 would turn into a huge length.
		if (counter->size == 0)
			return 0;
		// For a variable, addr is the address of a char pointer, not of the characters.
		const char *str = is_callback ? ((StrFunc) counter->addr) () : *(char **) counter->addr;
		if (!str)
			return 0;
		char *out = (char *) buffer;
		// With size 8 at most 7 characters are copied and byte 7 ends the string. The result is
		// the registered size, not the string length.
		strncpy (out, str, counter->size - 1);
		out [counter->size - 1] = 0;
		return counter->size;
	}
	default:
		return -1;
	}
}

static void
dump_counter (OrvaCounter *counter, FILE *outfile)
{
	/* Large enough for every fixed-size type even when a registrant gave a smaller size. */
	size_t size = MAX ((size_t) counter->size, (size_t) 8);
	// Zeroed so that a failed sample prints as 0 or as an empty string.
	char *buffer = (char *) orvaeg_malloc0 (size + 1);
	// Passes the registered size, not the larger allocation: a 64-bit counter registered with size
	// 4 fails to sample and prints 0.
	orva_counters_sample (counter, buffer, counter->size);

	switch (counter->type & ORVA_COUNTER_TYPE_MASK) {
	case ORVA_COUNTER_INT:
		fprintf (outfile, "%-36s: %d\n", counter->name, *(gint32 *) buffer);
		break;
	case ORVA_COUNTER_UINT:
		fprintf (outfile, "%-36s: %u\n", counter->name, *(guint32 *) buffer);
		break;
	case ORVA_COUNTER_WORD:
		fprintf (outfile, "%-36s: %zd\n", counter->name, *(gssize *) buffer);
		break;
	case ORVA_COUNTER_LONG:
		// With 100 ns units there are 10000 to the millisecond, so 25000 prints as 2.50 ms.
		if ((counter->type & ORVA_COUNTER_UNIT_MASK) == ORVA_COUNTER_TIME)
			fprintf (outfile, "%-36s: %.2f ms\n", counter->name, (double) *(gint64 *) buffer / 10000.0);
		else
			fprintf (outfile, "%-36s: %lld\n", counter->name, (long long) *(gint64 *) buffer);
		break;
	case ORVA_COUNTER_ULONG:
		fprintf (outfile, "%-36s: %llu\n", counter->name, (unsigned long long) *(guint64 *) buffer);
		break;
	case ORVA_COUNTER_DOUBLE:
		fprintf (outfile, "%-36s: %.4f\n", counter->name, *(double *) buffer);
		break;
	case ORVA_COUNTER_STRING:
		fprintf (outfile, "%-36s: %s\n", counter->name, counter->size == 0 ? "(null)" : buffer);
		break;
	case ORVA_COUNTER_TIME_INTERVAL:
		// This type counts microseconds, so 1500 prints as 1.50 ms.
		fprintf (outfile, "%-36s: %.2f ms\n", counter->name, (double) *(gint64 *) buffer / 1000.0);
		break;
	}
	orvaeg_g_free (buffer);
}

void
orva_counters_dump (int section_mask, FILE *outfile)
{
	if (!counters)
		return;
	int selected = section_mask & enabled_mask & ORVA_COUNTER_SECTION_MASK;
	int i = 0;
	// The section bit and the name index advance together: bit 8 goes with index 0, bit 14 with
	// index 6.
	for (int section = ORVA_COUNTER_JIT; section <= ORVA_COUNTER_LAST_SECTION; section <<= 1, ++i) {
		if (!(selected & section) || !(set_mask & section))
			continue;
		fprintf (outfile, "\n%s statistics\n", section_names [i]);
		// A counter carrying several section bits is printed under each selected one.
		for (OrvaCounter *counter = counters; counter; counter = counter->next) {
			if (counter->type & section)
				dump_counter (counter, outfile);
		}
	}
	fflush (outfile);
}

void
orva_counters_cleanup (void)
{
	OrvaCounter *counter = counters;
	counters = NULL;
	while (counter) {
		// Read before the node is freed. Names and variables belong to the registrants and are
		// left alone.
		OrvaCounter *next = counter->next;
		orvaeg_g_free (counter);
		counter = next;
	}
}

const char *
orva_counter_get_name (OrvaCounter *counter)
{
	return counter->name;
}
// Like the section, unit and variance getters, returns the bits in place, unshifted, for direct
// comparison with the enum constants.
int
orva_counter_get_type (OrvaCounter *counter)
{
	return counter->type & ORVA_COUNTER_TYPE_MASK;
}
int
orva_counter_get_section (OrvaCounter *counter)
{
	return counter->type & ORVA_COUNTER_SECTION_MASK;
}
int
orva_counter_get_unit (OrvaCounter *counter)
{
	return counter->type & ORVA_COUNTER_UNIT_MASK;
}
int
orva_counter_get_variance (OrvaCounter *counter)
{
	return counter->type & ORVA_COUNTER_VARIANCE_MASK;
}
int
orva_counter_get_size (OrvaCounter *counter)
{
	return counter->size;
}

typedef struct {
	guint32 soft_limit;
	guint32 hard_limit;
} ResourceLimit;

// Zero until configured, so once a callback is set any value above 0 counts as past the hard
// limit.
static ResourceLimit resource_limits [ORVA_RESOURCE_COUNT];
static OrvaResourceCallback limit_reached;

gboolean
orva_runtime_resource_limit (int resource_type, guint32 soft_limit, guint32 hard_limit)
{
	// Equal limits are accepted, and then only the hard one is ever reported. A refused call
	// leaves the old limits in force.
	if (resource_type < 0 || resource_type >= ORVA_RESOURCE_COUNT || soft_limit > hard_limit)
		return FALSE;
	resource_limits [resource_type].soft_limit = soft_limit;
	resource_limits [resource_type].hard_limit = hard_limit;
	return TRUE;
}

void
orva_runtime_resource_set_callback (OrvaResourceCallback callback)
{
	limit_reached = callback;
}

void
orva_runtime_resource_check_limit (int resource_type, guint32 value)
{
	if (!limit_reached || resource_type < 0 || resource_type >= ORVA_RESOURCE_COUNT)
		return;
	// The hard limit is tested first and both comparisons are strict. With limits 100 and 200, a
	// value of 100 is silent, 200 reports soft and 201 reports hard. Nothing is remembered, so
	// each check above a limit calls back again.
	if (value > resource_limits [resource_type].hard_limit)
		limit_reached (resource_type, value, 0);
	else if (value > resource_limits [resource_type].soft_limit)
		limit_reached (resource_type, value, 1);
}
