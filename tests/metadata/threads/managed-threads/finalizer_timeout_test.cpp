// Runtime clean-up with a finalizer thread that never comes back: the time-out is logged once,
// clean-up goes on, and the reference queues are left alone, since the thread left behind may
// still be walking them; nor does the JIT's clean-up free what that thread still uses (a slow
// finalizer compiling on a loaded machine). Its own process: the runtime is cleaned up at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/icall.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/reference-queue.h"
#include "metadata/threads/thread-internals.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-proclib.h"

namespace {

std::atomic<bool> blocked;
std::atomic<int> drained;

std::atomic<long> lookups;

// Native code on the finalizer thread: no stop request can break it. It keeps using the JIT's
// tables, as a finalizer that is still being compiled would.
void
block_forever (void *)
{
	blocked = true;
	for (;;) {
		orva_find_jit_icall_by_name ("orva_helper_stelem_ref_check");
		lookups++;
		usleep (1000);
	}
}

void
count_drained (void *)
{
	drained++;
}

__attribute__ ((noinline)) void
add_dead_entry (OrvaDomain *domain, OrvaReferenceQueue *q)
{
	orva_gc_reference_queue_add (q, orva_object_new (domain, orva_defaults.object_class), NULL);
}

__attribute__ ((noinline)) void
clobber_stack ()
{
	volatile char scratch [4096];
	memset ((char *) scratch, 0, sizeof (scratch));
}

TEST (FinalizerShutdown, StuckFinalizerThreadTimesOutAndQueuesAreLeftAlone)
{
	OrvaDomain *domain = orva_jit_init_version ("finalizer-timeout", "v2.0.50727");
	ASSERT_NE (domain, nullptr);

	// Pending entries of a live object: draining them at clean-up would call back.
	OrvaReferenceQueue *pending = orva_gc_reference_queue_new (count_drained);
	OrvaObject *live = orva_object_new (domain, orva_defaults.object_class);
	orva_gchandle_new (live, FALSE);
	ASSERT_TRUE (orva_gc_reference_queue_add (pending, live, NULL));

	OrvaReferenceQueue *stuck = orva_gc_reference_queue_new (block_forever);
	add_dead_entry (domain, stuck);
	gint64 end = orva_msec_ticks () + 60000;
	while (!blocked && orva_msec_ticks () < end) {
		clobber_stack ();
		orva_gc_collect (orva_gc_max_generation ());
		orva_gc_finalize_notify ();
		usleep (20000);
	}
	ASSERT_TRUE (blocked);

	char path [] = "/tmp/orva-fin-timeout-XXXXXX";
	int fd = mkstemp (path);
	int saved = dup (2);
	dup2 (fd, 2);
	close (fd);
	gint64 before = orva_msec_ticks ();
	orva_gc_cleanup ();
	gint64 took = orva_msec_ticks () - before;
	dup2 (saved, 2);
	close (saved);
	std::ifstream in (path);
	std::stringstream log;
	log << in.rdbuf ();
	unlink (path);

	std::string text = log.str ();
	size_t first = text.find ("Shutting down finalizer thread timed out.");
	ASSERT_NE (first, std::string::npos) << text;
	EXPECT_EQ (text.find ("Shutting down finalizer thread timed out.", first + 1), std::string::npos) << text;
	EXPECT_GE (took, 2000);
	EXPECT_EQ (drained.load (), 0);

	// The whole JIT's clean-up, with the thread still running: it must leave that thread's
	// tables in place.
	orva_jit_cleanup (domain);
	long seen = lookups;
	end = orva_msec_ticks () + 60000;
	while (lookups < seen + 100 && orva_msec_ticks () < end)
		usleep (1000);
	EXPECT_GE (lookups.load (), seen + 100);
}

} // namespace
