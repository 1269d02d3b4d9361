/* Process, processor, network and clock information. The process data come from the per-process
 * files under /proc and from sysconf. Under the emulator /proc/<own pid>/stat is synthesised with
 * zero processor times, so the process's own times come from getrusage. */
#include "orva-proclib-internal.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

/* Process list. */

gpointer *
orva_process_list (int *size)
{
	// The array has no end marker, so the count reaches the caller only through size. Setting it
	// first leaves 0 there when /proc cannot be opened. The caller frees the array with
	// orvaeg_g_free.
	if (size)
		*size = 0;
	DIR *dir = opendir ("/proc");
	if (!dir)
		return NULL;

	int count = 0, capacity = 64;
	gpointer *pids = (gpointer *) orvaeg_malloc (capacity * sizeof (gpointer));
	struct dirent *entry;
	while ((entry = readdir (dir))) {
		char *end;
		if (!isdigit ((unsigned char) entry->d_name [0]))
			continue;
		long pid = strtol (entry->d_name, &end, 10);
		// The whole name must be a number: "12ab" leaves end at 'a' and is skipped.
		if (*end || pid <= 0)
			continue;
		if (count == capacity) {
			capacity *= 2;
			pids = (gpointer *) orvaeg_realloc (pids, capacity * sizeof (gpointer));
		}
		pids [count++] = GINT_TO_POINTER ((int) pid);
	}
	closedir (dir);
	if (size)
		*size = count;
	return pids;
}

/* Reads a whole small /proc file into buf; the length read, or -1. */
static int
read_file (const char *path, char *buf, size_t size)
{
	FILE *f = fopen (path, "r");
	if (!f)
		return -1;
	// One byte is held back for the terminator. A longer file is cut without notice, so callers
	// must manage with its beginning.
	size_t n = fread (buf, 1, size - 1, f);
	fclose (f);
	buf [n] = 0;
	return (int) n;
}

/* The fields of /proc/<pid>/stat after the command name: fields [0] is the state (field 3). */
typedef struct {
	char name [64];
	// The entries point into buf of the same struct, so a filled ProcStat must stay where it is: a
	// copy would still point into the first one.
	char *fields [64];
	int count;
	char buf [1024];
} ProcStat;

static gboolean
read_proc_stat (int pid, ProcStat *st)
{
	char path [64];
	snprintf (path, sizeof (path), "/proc/%d/stat", pid);
	if (read_file (path, st->buf, sizeof (st->buf)) <= 0)
		return FALSE;
	/* The command name may contain blanks and parentheses: it ends at the last ')'. */
	char *open = strchr (st->buf, '(');
	// Searching from the end copes with a name that holds ')': "7 (a) b) S 1" gives the name "a)
	// b" and "S" as fields [0].
	char *close = strrchr (st->buf, ')');
	if (!open || !close || close < open)
		return FALSE;
	// The two brackets are left out, and names over 63 bytes are cut to fit the terminator.
	size_t len = MIN ((size_t) (close - open - 1), sizeof (st->name) - 1);
	memcpy (st->name, open + 1, len);
	st->name [len] = 0;
	st->count = 0;
	char *save = NULL;
	// strtok_r ends each token inside buf, so nothing is copied. Tokens past the 64th are ignored.
	for (char *tok = strtok_r (close + 1, " \n", &save); tok && st->count < (int) G_N_ELEMENTS (st->fields);
	        tok = strtok_r (NULL, " \n", &save))
		st->fields [st->count++] = tok;
	return TRUE;
}

char *
orva_process_get_name (gpointer pid, char *buf, int len)
{
	if (len <= 0)
		return buf;
	// Clearing the whole buffer gives an empty string for an unknown process, and keeps the last
	// byte 0 after strncpy, which adds no terminator to a name that fills its limit.
	memset (buf, 0, len);
	ProcStat st;
	if (read_proc_stat (GPOINTER_TO_INT (pid), &st))
		strncpy (buf, st.name, len - 1);
	return buf;
}

int
orva_process_current_pid (void)
{
	return (int) getpid ();
}

static gint64 clock_ticks;

static gint64
get_clock_ticks (void)
{
	// Asked once and then kept. The fallback of 100 also keeps the result above zero, as callers
	// divide by it.
	if (!clock_ticks) {
		long ticks = sysconf (_SC_CLK_TCK);
		clock_ticks = ticks > 0 ? ticks : 100;
	}
	return clock_ticks;
}

/* Value of a "Name:   value kB" line of /proc/<pid>/status, in bytes (or the plain count). */
static gboolean
read_status_value (int pid, const char *key, guint64 *value)
{
	char path [64];
	snprintf (path, sizeof (path), "/proc/%d/status", pid);
	FILE *f = fopen (path, "r");
	if (!f)
		return FALSE;
	char line [256];
	size_t key_len = strlen (key);
	gboolean found = FALSE;
	while (fgets (line, sizeof (line), f)) {
		// The ':' must follow the key directly, so a key that is merely the start of a longer name
		// does not match.
		if (strncmp (line, key, key_len) != 0 || line [key_len] != ':')
			continue;
		char unit [8] = "";
		unsigned long long v;
		// The unit is optional, so one conversion is enough. "1234 kB" gives 1234 * 1024 =
		// 1263616, while a line with just "5" leaves unit empty and gives 5.
		if (sscanf (line + key_len + 1, "%llu %7s", &v, unit) >= 1) {
			*value = strcmp (unit, "kB") == 0 ? v * 1024 : v;
			found = TRUE;
		}
		break;
	}
	fclose (f);
	return found;
}

/* Resident and virtual sizes in bytes from /proc/<pid>/statm. */
static gboolean
read_statm (int pid, guint64 *resident, guint64 *virtual_size)
{
	char path [64], buf [256];
	snprintf (path, sizeof (path), "/proc/%d/statm", pid);
	if (read_file (path, buf, sizeof (buf)) <= 0)
		return FALSE;
	unsigned long long size_pages, resident_pages;
	// The total size comes first and the resident size second, both counted in pages.
	if (sscanf (buf, "%llu %llu", &size_pages, &resident_pages) != 2)
		return FALSE;
	guint64 page = (guint64) sysconf (_SC_PAGESIZE);
	*resident = resident_pages * page;
	*virtual_size = size_pages * page;
	return TRUE;
}

static gint64
process_times (int pid, OrvaProcessData data, OrvaProcessError *error)
{
	gint64 user, sys; /* 100 ns units */
	if (pid == (int) getpid ()) {
		struct rusage usage;
		if (getrusage (RUSAGE_SELF, &usage) != 0) {
			*error = ORVA_PROCESS_ERROR_OTHER;
			return 0;
		}
		// A second is 10,000,000 units and a microsecond 10, so 2 s and 500 us give 20,005,000.
		// The cast comes first so that the product is computed in 64 bits.
		user = (gint64) usage.ru_utime.tv_sec * 10000000 + (gint64) usage.ru_utime.tv_usec * 10;
		sys = (gint64) usage.ru_stime.tv_sec * 10000000 + (gint64) usage.ru_stime.tv_usec * 10;
	} else {
		ProcStat st;
		if (!read_proc_stat (pid, &st)) {
			*error = ORVA_PROCESS_ERROR_NOT_FOUND;
			return 0;
		}
		/* utime and stime are fields 14 and 15 of the file, 12 and 13 after the name. */
		if (st.count < 13) {
			*error = ORVA_PROCESS_ERROR_OTHER;
			return 0;
		}
		gint64 ticks = get_clock_ticks ();
		// Multiplying before dividing keeps fractions of a second: 250 ticks at 100 per second
		// give 25,000,000 units, or 2.5 s, where dividing first would leave 2 s.
		user = (gint64) strtoull (st.fields [11], NULL, 10) * 10000000 / ticks;
		sys = (gint64) strtoull (st.fields [12], NULL, 10) * 10000000 / ticks;
	}
	*error = ORVA_PROCESS_ERROR_NONE;
	if (data == ORVA_PROCESS_USER_TIME)
		return user;
	if (data == ORVA_PROCESS_SYSTEM_TIME)
		return sys;
	return user + sys;
}

gint64
orva_process_get_data_with_error (gpointer pid_ptr, OrvaProcessData data, OrvaProcessError *error)
{
	OrvaProcessError dummy;
	if (!error)
		error = &dummy;
	int pid = GPOINTER_TO_INT (pid_ptr);

	char path [64];
	struct stat st;
	snprintf (path, sizeof (path), "/proc/%d", pid);
	// The directory test tells a process that does not exist (NOT_FOUND) from one whose data
	// cannot be read (OTHER).
	if (pid <= 0 || stat (path, &st) != 0) {
		*error = ORVA_PROCESS_ERROR_NOT_FOUND;
		return 0;
	}

	*error = ORVA_PROCESS_ERROR_OTHER;
	// The error is already OTHER here, so a plain "return 0" reports failure. A branch that
	// succeeds must store NONE, which tells a true zero from a missing value.
	switch (data) {
	case ORVA_PROCESS_USER_TIME:
	case ORVA_PROCESS_SYSTEM_TIME:
	case ORVA_PROCESS_TOTAL_TIME:
		return process_times (pid, data, error);
	case ORVA_PROCESS_NUM_THREADS: {
		guint64 threads;
		if (!read_status_value (pid, "Threads", &threads))
			return 0;
		*error = ORVA_PROCESS_ERROR_NONE;
		return (gint64) threads;
	}
	case ORVA_PROCESS_WORKING_SET:
	case ORVA_PROCESS_WORKING_SET_PEAK:
	case ORVA_PROCESS_PRIVATE_BYTES:
	case ORVA_PROCESS_VIRTUAL_BYTES:
	case ORVA_PROCESS_VIRTUAL_BYTES_PEAK: {
		guint64 resident, virtual_size;
		if (!read_statm (pid, &resident, &virtual_size))
			return 0;
		*error = ORVA_PROCESS_ERROR_NONE;
		// Both virtual queries get the virtual size; the other three cases get the resident size.
		if (data == ORVA_PROCESS_VIRTUAL_BYTES || data == ORVA_PROCESS_VIRTUAL_BYTES_PEAK)
			return (gint64) virtual_size;
		return (gint64) resident;
	}
	default:
		/* Page faults, elapsed time and the rest are not available. */
		return 0;
	}
}

gint64
orva_process_get_data (gpointer pid, OrvaProcessData data)
{
	OrvaProcessError error;
	return orva_process_get_data_with_error (pid, data, &error);
}

/* Processors. */

int
orva_cpu_count (void)
{
	long count = sysconf (_SC_NPROCESSORS_ONLN);
	// Never below 1, since orva_cpu_get_data_from divides by it.
	return count > 0 ? (int) count : 1;
}

gint64
orva_cpu_get_data_from (const char *path, int cpu_id, OrvaCpuData data, OrvaProcessError *error)
{
	if (error)
		*error = ORVA_PROCESS_ERROR_NONE;
	FILE *f = fopen (path, "r");
	if (!f)
		return 0;

	char want [32];
	// A negative id selects the "cpu" line, which sums up all processors.
	if (cpu_id < 0)
		strcpy (want, "cpu");
	else
		snprintf (want, sizeof (want), "cpu%d", cpu_id);

	char line [512];
	gint64 value = 0;
	while (fgets (line, sizeof (line), f)) {
		char name [32];
		unsigned long long user = 0, nice = 0, system = 0, idle = 0, fifth = 0, sixth = 0;
		int n = sscanf (line, "%31s %llu %llu %llu %llu %llu %llu", name, &user, &nice, &system, &idle, &fifth, &sixth);
		// The complete first word is compared, so "cpu1" does not pick up "cpu10".
		if (n < 1 || strcmp (name, want) != 0)
			continue;
		guint64 ticks;
		switch (data) {
		case ORVA_CPU_USER_TIME: ticks = user + nice; break;
		case ORVA_CPU_PRIV_TIME: ticks = system; break;
		case ORVA_CPU_INTR_TIME: ticks = fifth; break;
		case ORVA_CPU_DCP_TIME: ticks = sixth; break;
		case ORVA_CPU_IDLE_TIME: ticks = idle; break;
		default: ticks = 0; break;
		}
		// 300 ticks at 100 per second give 30,000,000 units of 100 ns.
		value = (gint64) (ticks * 10000000 / (guint64) get_clock_ticks ());
		// The summed line is turned into an average per processor: 30,000,000 on two processors
		// becomes 15,000,000.
		if (cpu_id < 0)
			value /= orva_cpu_count ();
		break;
	}
	fclose (f);
	return value;
}

gint64
orva_cpu_get_data (int cpu_id, OrvaCpuData data, OrvaProcessError *error)
{
	return orva_cpu_get_data_from ("/proc/stat", cpu_id, data, error);
}

/* Network interfaces. */

/* The interface name of a /proc/net/dev line: the one word before ':'; NULL if none. */
static char *
interface_name (char *line, char **after)
{
	// Works in place: the ':' and the end of the name are overwritten with 0, and both returned
	// pointers lead into line. They hold only until the caller reads the next line, so a name to
	// be kept must be copied. "  eth0: 99" gives "eth0", with after at " 99".
	char *colon = strchr (line, ':');
	if (!colon)
		return NULL;
	*colon = 0;
	*after = colon + 1;
	char *start = line;
	while (*start == ' ' || *start == '\t')
		++start;
	char *end = start;
	while (*end && *end != ' ' && *end != '\t')
		++end;
	if (end == start)
		return NULL;
	*end = 0;
	return start;
}

char **
orva_networkinterface_list_from (const char *path, int *size)
{
	if (size)
		*size = 0;
	FILE *f = fopen (path, "r");
	if (!f)
		return NULL;

	int count = 0, capacity = 16;
	// Zeroed memory makes the list end in NULL even when no interface is found.
	char **names = (char **) orvaeg_malloc0 (capacity * sizeof (char *));
	char line [512];
	int line_no = 0;
	while (fgets (line, sizeof (line), f)) {
		// The first two lines are column headings.
		if (line_no++ < 2)
			continue;
		char *after;
		char *name = interface_name (line, &after);
		if (!name)
			break;
		// Room is kept for the new name and the closing NULL, since realloc does not clear the
		// memory it adds. With 16 slots the list grows before the 16th name goes in.
		if (count + 1 >= capacity) {
			capacity *= 2;
			names = (char **) orvaeg_realloc (names, capacity * sizeof (char *));
		}
		names [count++] = orvaeg_strdup (name);
		names [count] = NULL;
	}
	fclose (f);
	if (size)
		*size = count;
	return names;
}

char **
orva_networkinterface_list (int *size)
{
	return orva_networkinterface_list_from ("/proc/net/dev", size);
}

gint64
orva_network_get_data_from (const char *path, const char *name, OrvaNetworkData data, OrvaNetworkError *error)
{
	*error = ORVA_NETWORK_ERROR_OTHER;
	FILE *f = fopen (path, "r");
	if (!f)
		return -1;

	char line [512];
	gint64 value = 0;
	while (fgets (line, sizeof (line), f)) {
		char *after;
		char *ifname = interface_name (line, &after);
		// Heading lines have no ':' and drop out here, so they need no counting.
		if (!ifname || strcmp (ifname, name) != 0)
			continue;
		/* Byte counters pass 2^31 quickly: read them as 64-bit. */
		long long v [14];
		// Each direction has eight columns. Seven are read for receiving, "%*s" skips the eighth
		// without counting it, and v [7] is therefore the first sending column, the bytes sent.
		// The remaining six values only prove that the line is complete.
		int n = sscanf (after, "%lld%lld%lld%lld%lld%lld%lld%*s%lld%lld%lld%lld%lld%lld%lld",
		        &v [0], &v [1], &v [2], &v [3], &v [4], &v [5], &v [6],
		        &v [7], &v [8], &v [9], &v [10], &v [11], &v [12], &v [13]);
		if (n < 14)
			break;
		gboolean found = TRUE;
		switch (data) {
		case ORVA_NETWORK_BYTESREC: value = v [0]; break;
		case ORVA_NETWORK_BYTESSENT: value = v [7]; break;
		case ORVA_NETWORK_BYTESTOTAL: value = v [0] + v [7]; break;
		default: found = FALSE; break;
		}
		// For another kind of data the loop runs on to the end of the file, and the caller gets 0
		// with the error still at OTHER.
		if (found) {
			*error = ORVA_NETWORK_ERROR_NONE;
			break;
		}
	}
	fclose (f);
	return value;
}

gint64
orva_network_get_data (char *name, OrvaNetworkData data, OrvaNetworkError *error)
{
	return orva_network_get_data_from ("/proc/net/dev", name, data, error);
}

/* poll over select. */

int
orva_poll (OrvaPollFD *ufds, unsigned int nfds, int timeout)
{
	struct timeval tv, *tvptr = NULL;
	// A negative timeout leaves tvptr NULL, which makes select wait without limit, and 0 returns
	// at once. 1500 ms becomes 1 s and 500000 us.
	if (timeout >= 0) {
		tv.tv_sec = timeout / 1000;
		tv.tv_usec = (timeout % 1000) * 1000;
		tvptr = &tv;
	}

	fd_set rfds, wfds, efds;
	FD_ZERO (&rfds);
	FD_ZERO (&wfds);
	FD_ZERO (&efds);
	int maxfd = 0;
	// Cleared in a pass of its own, so that the early return below leaves no old results in later
	// entries.
	for (unsigned int i = 0; i < nfds; ++i)
		ufds [i].revents = 0;
	for (unsigned int i = 0; i < nfds; ++i) {
		int fd = ufds [i].fd;
		if (fd < 0)
			continue;
		// FD_SET with such a number would write outside the set. The call gives up before waiting
		// and reports this one entry.
		if (fd >= FD_SETSIZE) {
			ufds [i].revents = ORVA_POLLNVAL;
			return 1;
		}
		if (ufds [i].events & ORVA_POLLIN)
			FD_SET (fd, &rfds);
		if (ufds [i].events & ORVA_POLLOUT)
			FD_SET (fd, &wfds);
		// Errors are watched whatever events asks for, as in poll.
		FD_SET (fd, &efds);
		if (fd > maxfd)
			maxfd = fd;
	}

	// select takes the highest descriptor plus one, and overwrites the three sets with the ready
	// descriptors.
	int affected = select (maxfd + 1, &rfds, &wfds, &efds, tvptr);
	if (affected == -1)
		return -1;

	int count = 0;
	// affected counts set bits while count counts entries: one descriptor both readable and
	// writable takes 2 off affected but adds 1 to count. The scan stops once every reported bit is
	// accounted for.
	for (unsigned int i = 0; i < nfds && affected > 0; ++i) {
		int fd = ufds [i].fd;
		if (fd < 0)
			continue;
		if ((ufds [i].events & ORVA_POLLIN) && FD_ISSET (fd, &rfds)) {
			ufds [i].revents |= ORVA_POLLIN;
			--affected;
		}
		if ((ufds [i].events & ORVA_POLLOUT) && FD_ISSET (fd, &wfds)) {
			ufds [i].revents |= ORVA_POLLOUT;
			--affected;
		}
		if (FD_ISSET (fd, &efds)) {
			ufds [i].revents |= ORVA_POLLERR;
			--affected;
		}
		if (ufds [i].revents)
			++count;
	}
	return count;
}

/* Clocks. */

gint64
orva_100ns_ticks (void)
{
	struct timespec ts;
	if (clock_gettime (CLOCK_MONOTONIC, &ts) != 0)
		return 0;
	// The monotonic clock is not moved by changes of the wall clock, so differences measure
	// elapsed time. 2 s and 500 ns give 20,000,005.
	return (gint64) ts.tv_sec * 10000000 + ts.tv_nsec / 100;
}

/* Wall-clock seconds since boot, in 100 ns units; 300 s when the boot time cannot be read. */
static gint64
get_boot_time_offset (void)
{
	FILE *f = fopen ("/proc/stat", "r");
	if (f) {
		char line [512];
		while (fgets (line, sizeof (line), f)) {
			long long btime;
			// btime is the boot moment in seconds since the Unix epoch. Booted at 1000000 and
			// asked at 1000500, the result is 500 s, or 5,000,000,000 units.
			if (sscanf (line, "btime %lld", &btime) == 1) {
				fclose (f);
				return ((gint64) time (NULL) - btime) * 10000000;
			}
		}
		fclose (f);
	}
	return (gint64) 300 * 10000000;
}

gint64
orva_msec_ticks (void)
{
	static gint64 start_offset;
	static gboolean inited;
	if (!inited) {
		start_offset = get_boot_time_offset ();
		inited = TRUE;
	}
	return (orva_100ns_ticks () - start_offset) / 10000;
}

gint64
orva_100ns_datetime (void)
{
	struct timeval tv;
	if (gettimeofday (&tv, NULL) != 0)
		return 0;
	// Microseconds times 10 give 100 ns units, and the constant moves the origin: the Unix epoch
	// itself returns exactly that constant. This is wall-clock time and can jump when the clock is
	// set.
	return ((gint64) tv.tv_sec * 1000000 + tv.tv_usec) * 10 + 621355968000000000LL;
}

/* Instruction-set features. */

int orva_hwcap_x86_is_xen;
// The flags start at 0 and detection only ever sets them to 1, so 0 means "absent or not tested"
// and running detection again changes nothing.
int orva_hwcap_x86_has_cmov;
int orva_hwcap_x86_has_fcmov;
int orva_hwcap_x86_has_sse1;
int orva_hwcap_x86_has_sse2;
int orva_hwcap_x86_has_sse3;
int orva_hwcap_x86_has_ssse3;
int orva_hwcap_x86_has_sse41;
int orva_hwcap_x86_has_sse42;
int orva_hwcap_x86_has_sse4a;

#if defined(__i386__)
/* cpuid exists when bit 21 (ID) of EFLAGS can be toggled. */
static gboolean
cpuid_available (void)
{
	unsigned int before, after;
	// The flags are saved, written back with bit 21 flipped and read again; the last push and pop
	// restore the saved value. Bit 21 differs between the two readings only if the processor let
	// it change.
	__asm__ volatile(
	        "pushfl\n\t"
	        "popl %0\n\t"
	        "movl %0, %1\n\t"
	        "xorl $0x200000, %1\n\t"
	        "pushl %1\n\t"
	        "popfl\n\t"
	        "pushfl\n\t"
	        "popl %1\n\t"
	        "pushl %0\n\t"
	        "popfl\n\t"
	        : "=&r"(before), "=&r"(after)
	        :
	        : "cc");
	return ((before ^ after) & 0x200000) != 0;
}
#elif defined(__x86_64__)
static gboolean
cpuid_available (void)
{
	// Every x86-64 processor has cpuid.
	return TRUE;
}
#endif

void
orva_hwcap_arch_init (void)
{
#if defined(__i386__) || defined(__x86_64__)
	// Leaving here also skips the /proc/xen test at the end.
	if (!cpuid_available ())
		return;
	unsigned int eax, ebx, ecx, edx;
	// Leaf 1 reports the basic features as bits of edx and ecx.
	__cpuid (1, eax, ebx, ecx, edx);
	if (edx & (1u << 15)) {
		orva_hwcap_x86_has_cmov = 1;
		// The floating-point moves need both the cmov bit and the FPU bit, bit 0.
		if (edx & 1)
			orva_hwcap_x86_has_fcmov = 1;
	}
	if (edx & (1u << 25))
		orva_hwcap_x86_has_sse1 = 1;
	if (edx & (1u << 26))
		orva_hwcap_x86_has_sse2 = 1;
	if (ecx & 1)
		orva_hwcap_x86_has_sse3 = 1;
	if (ecx & (1u << 9))
		orva_hwcap_x86_has_ssse3 = 1;
	if (ecx & (1u << 19))
		orva_hwcap_x86_has_sse41 = 1;
	if (ecx & (1u << 20))
		orva_hwcap_x86_has_sse42 = 1;

	// This leaf returns the highest extended leaf in eax and the vendor text in the other
	// registers. Leaf 0x80000001 is asked for only if it exists and the vendor matches, because
	// the SSE4a bit is read for that vendor alone.
	__cpuid (0x80000000, eax, ebx, ecx, edx);
	if (eax >= 0x80000001 && ebx == 0x68747541 && ecx == 0x444d4163 && edx == 0x69746e65) {
		__cpuid (0x80000001, eax, ebx, ecx, edx);
		if (ecx & (1u << 6))
			orva_hwcap_x86_has_sse4a = 1;
	}
#endif
	struct stat st;
	if (stat ("/proc/xen", &st) == 0)
		orva_hwcap_x86_is_xen = 1;
}

void
orva_hwcap_init (void)
{
	const char *conservative = getenv ("ORVA_CONSERVATIVE_HWCAP");
	const char *verbose = getenv ("ORVA_VERBOSE_HWCAP");
	// Only the first character counts. With '1' detection is skipped and the flags stay as they
	// are, 0 at program start.
	if (!conservative || conservative [0] != '1')
		orva_hwcap_arch_init ();
	// Printing comes last so that it shows what detection found.
	if (verbose && verbose [0] == '1')
		orva_hwcap_print (stdout);
}

void
orva_hwcap_print (FILE *f)
{
	// Prints the current values without running detection, so before orva_hwcap_init or
	// orva_hwcap_arch_init each line shows 0.
	fprintf (f, "orva_hwcap_x86_is_xen = %i\n", orva_hwcap_x86_is_xen);
	fprintf (f, "orva_hwcap_x86_has_cmov = %i\n", orva_hwcap_x86_has_cmov);
	fprintf (f, "orva_hwcap_x86_has_fcmov = %i\n", orva_hwcap_x86_has_fcmov);
	fprintf (f, "orva_hwcap_x86_has_sse1 = %i\n", orva_hwcap_x86_has_sse1);
	fprintf (f, "orva_hwcap_x86_has_sse2 = %i\n", orva_hwcap_x86_has_sse2);
	fprintf (f, "orva_hwcap_x86_has_sse3 = %i\n", orva_hwcap_x86_has_sse3);
	fprintf (f, "orva_hwcap_x86_has_ssse3 = %i\n", orva_hwcap_x86_has_ssse3);
	fprintf (f, "orva_hwcap_x86_has_sse41 = %i\n", orva_hwcap_x86_has_sse41);
	fprintf (f, "orva_hwcap_x86_has_sse42 = %i\n", orva_hwcap_x86_has_sse42);
	fprintf (f, "orva_hwcap_x86_has_sse4a = %i\n", orva_hwcap_x86_has_sse4a);
}
