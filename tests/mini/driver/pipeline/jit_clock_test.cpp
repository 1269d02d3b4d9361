// The compile clock behind "Total time spent JITting": a compile nested in another counts once,
// and managed code a compile runs (a class constructor) not at all.
#include <gtest/gtest.h>
#include <time.h>

#include "mini/driver/jit-stats.h"

namespace {

double
now ()
{
	struct timespec t;
	clock_gettime (CLOCK_MONOTONIC, &t);
	return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}

// Lets a little monotonic time pass.
double
spin (double seconds)
{
	double start = now (), t;
	while ((t = now ()) - start < seconds) {
	}
	return t - start;
}

} // namespace

TEST (JitClock, NestedCompilesCountOnceAndManagedCodeNotAtAll)
{
	double before = orva_jit_stats.jit_time;
	double start = now ();
	gboolean outer = mini_jit_clock_switch (TRUE);
	double compiling = spin (0.004);
	gboolean nested = mini_jit_clock_switch (TRUE); // the compile needs another method
	compiling += spin (0.004);
	gboolean managed = mini_jit_clock_switch (FALSE); // ...and runs its class constructor
	double running = spin (0.006);
	mini_jit_clock_restore (managed);
	compiling += spin (0.004);
	mini_jit_clock_restore (nested);
	compiling += spin (0.004);
	mini_jit_clock_restore (outer);
	double wall = now () - start;
	double counted = orva_jit_stats.jit_time - before;

	EXPECT_FALSE (outer);
	EXPECT_GE (counted, compiling);
	EXPECT_LE (counted, wall - running);

	// Managed code outside any compile counts nothing.
	before = orva_jit_stats.jit_time;
	gboolean idle = mini_jit_clock_switch (FALSE);
	spin (0.002);
	mini_jit_clock_restore (idle);
	EXPECT_EQ (orva_jit_stats.jit_time, before);
}
