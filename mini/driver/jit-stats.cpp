/*
 * jit-stats.cpp: the JIT's statistics (--stats): the counters the compile driver keeps
 * current, registered with the runtime's counters and reported at clean-up.
 */
#include "mini/driver/jit-stats.h"

#include "utils/orva-counters.h"

#include <time.h>

// Holds the JIT's counter record and the clock that fills its jit_time. A compile brackets itself
// with the switch and restore calls, which close the running stretch of that thread's time and add
// it to the total if the thread was compiling. Registration passes the addresses of the record's
// fields to the runtime's counters, and shutdown prints the remaining figures and releases the two
// method names.
OrvaJitStats orva_jit_stats;

// Zero when a thread starts, so its time counts as not compiling until the first switch;
// clock_since holds no usable time before then.
static __thread gboolean clock_compiling __attribute__ ((tls_model ("initial-exec")));
static __thread struct timespec clock_since __attribute__ ((tls_model ("initial-exec")));

/* Ends the current stretch of the thread's time, counted when it was compiling. */
static void
clock_stretch_end (void)
{
	struct timespec now;
	clock_gettime (CLOCK_MONOTONIC, &now);
	// The nanosecond difference may be negative and the sum is still right: from 10.9 s to 12.1 s
	// it is 2 - 0.8 = 1.2 s.
	if (clock_compiling)
		orva_jit_stats.jit_time +=
		        (double) (now.tv_sec - clock_since.tv_sec) + (double) (now.tv_nsec - clock_since.tv_nsec) / 1e9;
	clock_since = now;
}

extern "C" gboolean
mini_jit_clock_switch (gboolean compiling)
{
	gboolean previous = clock_compiling;
	/* Managed code run outside any compile reads no clock. */
	if (previous || compiling) {
		// The stretch must end before the flag changes, because clock_stretch_end reads the flag
		// to decide whether the time counts.
		clock_stretch_end ();
		clock_compiling = compiling;
	}
	return previous;
}

extern "C" void
mini_jit_clock_restore (gboolean previous)
{
	// With both states off no stretch was being timed, so there is nothing to close.
	if (previous || clock_compiling) {
		clock_stretch_end ();
		clock_compiling = previous;
	}
}

extern "C" void
orva_jit_stats_register (void)
{
	static const struct {
		const char *name;
		int type;
		gpointer addr;
	} counters [] = {
		{ "Compiled methods", ORVA_COUNTER_INT, &orva_jit_stats.methods_compiled },
		{ "Methods from AOT", ORVA_COUNTER_INT, &orva_jit_stats.methods_aot },
		{ "Methods JITted using orva JIT", ORVA_COUNTER_INT, &orva_jit_stats.methods_without_llvm },
		{ "Methods JITted using LLVM", ORVA_COUNTER_INT, &orva_jit_stats.methods_with_llvm },
		{ "Total time spent JITting (sec)", ORVA_COUNTER_DOUBLE, &orva_jit_stats.jit_time },
		{ "Basic blocks", ORVA_COUNTER_INT, &orva_jit_stats.basic_blocks },
		{ "Max basic blocks", ORVA_COUNTER_INT, &orva_jit_stats.max_basic_blocks },
		{ "Allocated vars", ORVA_COUNTER_INT, &orva_jit_stats.allocate_var },
		{ "Code reallocs", ORVA_COUNTER_INT, &orva_jit_stats.code_reallocs },
		{ "Allocated code size", ORVA_COUNTER_INT, &orva_jit_stats.allocated_code_size },
		{ "Inlineable methods", ORVA_COUNTER_INT, &orva_jit_stats.inlineable_methods },
		{ "Inlined methods", ORVA_COUNTER_INT, &orva_jit_stats.inlined_methods },
		{ "Regvars", ORVA_COUNTER_INT, &orva_jit_stats.regvars },
		{ "Locals stack size", ORVA_COUNTER_INT, &orva_jit_stats.locals_stack_size },
		{ "Method cache lookups", ORVA_COUNTER_INT, &orva_jit_stats.methods_lookups },
		{ "Compiled CIL code size", ORVA_COUNTER_INT, &orva_jit_stats.cil_code_size },
		{ "Native code size", ORVA_COUNTER_INT, &orva_jit_stats.native_code_size },
		{ "Aliases found", ORVA_COUNTER_INT, &orva_jit_stats.alias_found },
		{ "Aliases eliminated", ORVA_COUNTER_INT, &orva_jit_stats.alias_removed },
		{ "Aliased loads eliminated", ORVA_COUNTER_INT, &orva_jit_stats.loads_eliminated },
		{ "Aliased stores eliminated", ORVA_COUNTER_INT, &orva_jit_stats.stores_eliminated },
	};
	// The addresses point into a global, so they stay valid for the life of the process.
	for (const auto &c : counters)
		orva_counters_register (c.name, ORVA_COUNTER_JIT | c.type, c.addr);
}

extern "C" void
orva_jit_print_stats (void)
{
	orvaeg_g_print ("Orva Jit statistics\n");
	// The ratio is kept in hundredths: 250 prints as 2.50.
	orvaeg_g_print ("Max code size ratio:    %.2f (%s)\n", orva_jit_stats.max_code_size_ratio / 100.0,
	        orva_jit_stats.max_ratio_method ? orva_jit_stats.max_ratio_method : "");
	orvaeg_g_print ("Biggest method:         %ld (%s)\n", (long) orva_jit_stats.biggest_method_size,
	        orva_jit_stats.biggest_method ? orva_jit_stats.biggest_method : "");
	orvaeg_g_print ("Generics virtual invokes: %ld\n", (long) orva_jit_stats.generic_virtual_invocations);
}

extern "C" void
orva_jit_stats_shutdown (void)
{
	if (!orva_jit_stats.enabled)
		return;
	orva_jit_print_stats ();
	orvaeg_g_free (orva_jit_stats.max_ratio_method);
	// Cleared so that a later print shows an empty name instead of reading freed memory.
	orva_jit_stats.max_ratio_method = NULL;
	orvaeg_g_free (orva_jit_stats.biggest_method);
	orva_jit_stats.biggest_method = NULL;
}
