// Statistical sampling: with the profiling timer armed, a profiler that asked for statistical
// events receives the instruction pointers of a spinning thread, alone or with the frames
// above them.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <thread>

#include "metadata/debug-profiler/profiler.h"
#include "mini/exec/jit-helpers.h"
#include "tests/metadata/debug-profiler/profiler/profiler_support.h"

extern "C" {

// The spinning code the samples must land in; exported so that dladdr names it.
__attribute__ ((noinline)) void
profiler_test_spin (std::atomic<bool> *stop)
{
	while (!stop->load (std::memory_order_relaxed))
		__asm__ volatile("" ::
		                         : "memory");
}

__attribute__ ((noinline)) void
profiler_test_spin_caller (std::atomic<bool> *stop)
{
	profiler_test_spin (stop);
	__asm__ volatile("" ::
	                         : "memory"); // keeps the call from becoming a jump
}

} // extern "C"

namespace {

const int kMaxSamples = 4096;
const int kChainDepth = 8;

// Filled from the signal handler: fixed storage and an atomic cursor only.
struct Samples {
	std::atomic<int> count{ 0 };
	int lengths [kMaxSamples];
	void *ips [kMaxSamples][kChainDepth + 1];

	void add (int n, guchar **chain)
	{
		int i = count.fetch_add (1);
		if (i >= kMaxSamples)
			return;
		lengths [i] = n;
		for (int k = 0; k < n && k <= kChainDepth; k++)
			ips [i][k] = chain [k];
	}
	int size () const { return count.load () < kMaxSamples ? count.load () : kMaxSamples; }
};

void
on_hit (OrvaProfiler *prof, guchar *ip, void *)
{
	reinterpret_cast<Samples *> (prof)->add (1, &ip);
}

void
on_chain (OrvaProfiler *prof, int n, guchar **ips, void *)
{
	reinterpret_cast<Samples *> (prof)->add (n, ips);
}

std::string
symbol_of (void *ip)
{
	Dl_info info;
	if (!ip || !dladdr (ip, &info) || !info.dli_sname)
		return "";
	return info.dli_sname;
}

void
disarm_timer ()
{
	struct itimerval off;
	memset (&off, 0, sizeof (off));
	setitimer (ITIMER_PROF, &off, NULL);
}

class Sampling : public testing::Test {
protected:
	void TearDown () override { disarm_timer (); }
};

TEST_F (Sampling, SpinningThreadIsSampledWithItsInstructionPointer)
{
	Samples *samples = new Samples ();
	orva_profiler_install ((OrvaProfiler *) samples, NULL);
	orva_profiler_install_statistical (on_hit);
	orva_profiler_set_events (ORVA_PROFILE_STATISTICAL);
	// A profiler that did not ask for samples gets none, even with the callback set.
	Samples *unwanted = new Samples ();
	orva_profiler_install ((OrvaProfiler *) unwanted, NULL);
	orva_profiler_install_statistical (on_hit);
	orva_profiler_set_events (ORVA_PROFILE_GC);

	orva_runtime_setup_stat_profiler ();
	std::atomic<bool> stop{ false };
	std::thread spinner (profiler_test_spin, &stop);
	int in_spin = 0;
	gint64 end = now_ms () + 20000;
	while (in_spin < 10 && now_ms () < end) {
		usleep (20000);
		in_spin = 0;
		for (int i = 0; i < samples->size (); i++)
			if (symbol_of (samples->ips [i][0]) == "profiler_test_spin")
				in_spin++;
	}
	stop = true;
	spinner.join ();
	disarm_timer ();
	EXPECT_GE (in_spin, 10) << samples->size () << " samples";
	EXPECT_EQ (0, unwanted->size ());
}

TEST_F (Sampling, CallChainFollowsTheFramePointersOfAnAttachedThread)
{
	Samples *samples = new Samples ();
	orva_profiler_install ((OrvaProfiler *) samples, NULL);
	orva_profiler_install_statistical_call_chain (on_chain, kChainDepth, ORVA_PROFILER_CALL_CHAIN_NATIVE);
	orva_profiler_set_events (ORVA_PROFILE_STATISTICAL);

	// Attaching a thread arms the timer when a profiler wants samples.
	std::atomic<bool> stop{ false };
	AttachedThread spinner ([&] { profiler_test_spin_caller (&stop); });
	int chained = 0;
	gint64 end = now_ms () + 20000;
	while (chained < 5 && now_ms () < end) {
		usleep (20000);
		chained = 0;
		for (int i = 0; i < samples->size (); i++) {
			EXPECT_LE (samples->lengths [i], kChainDepth + 1);
			if (samples->lengths [i] >= 2 && symbol_of (samples->ips [i][0]) == "profiler_test_spin" &&
			        symbol_of (samples->ips [i][1]) == "profiler_test_spin_caller")
				chained++;
		}
	}
	stop = true;
	spinner.join ();
	disarm_timer ();
	EXPECT_GE (chained, 5) << samples->size () << " samples";
}

TEST_F (Sampling, SampleTakenDuringABlockingReadDoesNotFailTheRead)
{
	orva_runtime_setup_stat_profiler ();
	disarm_timer (); // only the samples sent below
	int fds [2];
	ASSERT_EQ (0, pipe (fds));
	std::atomic<bool> started{ false };
	ssize_t result = 0;
	int read_errno = 0;
	char c = 0;
	std::thread reader ([&] {
		started = true;
		result = read (fds [0], &c, 1);
		read_errno = errno;
	});
	while (!started)
		usleep (1000);
	for (int i = 0; i < 20; i++) {
		pthread_kill (reader.native_handle (), SIGPROF);
		usleep (10000);
	}
	ASSERT_EQ (1, write (fds [1], "x", 1));
	reader.join ();
	EXPECT_EQ (1, result) << "errno " << read_errno;
	EXPECT_EQ ('x', c);
	close (fds [0]);
	close (fds [1]);
}

} // namespace
