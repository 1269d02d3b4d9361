// The finalizer thread's other duties on a started runtime: reference queues call back for
// objects that are gone (and for every entry of a freed queue or of a finalized domain), a
// domain's objects are all finalized on request, and a thread dump (asked for by SIGQUIT)
// prints one block per other thread while the program goes on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/reference-queue.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-proclib.h"

extern volatile gboolean thread_dump_requested;
extern "C" OrvaDomain *orva_domain_create_appdomain (char *friendly_name, char *configuration_file);
extern "C" gboolean orva_domain_finalize (OrvaDomain *domain, guint32 timeout);

namespace {

OrvaDomain *domain;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("finalizer-duties", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// The emulator is slow: progress is awaited for a minute.
template <typename F>
bool
eventually (F cond)
{
	gint64 end = orva_msec_ticks () + 60000;
	while (!cond ()) {
		if (orva_msec_ticks () > end)
			return false;
		usleep (10000);
	}
	return true;
}

__attribute__ ((noinline)) void
clobber_stack ()
{
	volatile char scratch [4096];
	memset ((char *) scratch, 0, sizeof (scratch));
}

// A collection, then a finalizer pass: the weak handles of dead objects clear only once their
// finalization round is over, so the queue sees them on a later pass.
void
collect_and_pass ()
{
	clobber_stack ();
	orva_gc_collect (orva_gc_max_generation ());
	orva_gc_finalize_notify ();
	usleep (20000);
}

// ---- reference queues ----

std::atomic<int> callbacks [8];
void
count_callback (void *data)
{
	callbacks [(gsize) data]++;
}

// Entries in a frame of their own, so that no reference to the objects stays on this stack.
__attribute__ ((noinline)) void
add_dead_entries (OrvaReferenceQueue *q, int n, gsize slot)
{
	for (int i = 0; i < n; i++)
		ASSERT_TRUE (orva_gc_reference_queue_add (q, orva_object_new (domain, orva_defaults.object_class), (void *) slot));
}

TEST (ReferenceQueues, CallBackOncePerCollectedObjectAndNeverForLiveOnes)
{
	OrvaReferenceQueue *q = orva_gc_reference_queue_new (count_callback);
	OrvaObject *live = orva_object_new (domain, orva_defaults.object_class);
	guint32 keep = orva_gchandle_new (live, FALSE);
	ASSERT_TRUE (orva_gc_reference_queue_add (q, live, (void *) 1));
	add_dead_entries (q, 30, 0);
	ASSERT_TRUE (eventually ([] {
		collect_and_pass ();
		return callbacks [0].load () >= 30;
	}));
	for (int i = 0; i < 5; i++)
		collect_and_pass ();
	EXPECT_EQ (callbacks [0].load (), 30);
	EXPECT_EQ (callbacks [1].load (), 0);

	// A freed queue refuses entries and calls back the ones it still holds, live or not.
	orva_gc_reference_queue_free (q);
	EXPECT_FALSE (orva_gc_reference_queue_add (q, live, (void *) 1));
	ASSERT_TRUE (eventually ([] {
		orva_gc_finalize_notify ();
		return callbacks [1].load () == 1;
	}));
	orva_gchandle_free (keep);
}

TEST (ReferenceQueues, EntriesPushedFromManyThreadsAreAllCalledBack)
{
	OrvaReferenceQueue *q = orva_gc_reference_queue_new (count_callback);
	std::atomic<int> done{ 0 };
	struct Arg {
		OrvaReferenceQueue *q;
		std::atomic<int> *done;
	} arg{ q, &done };
	// Pushes race with each other and with the finalizer thread unlinking entries.
	for (int t = 0; t < 4; t++) {
		orva_thread_create_internal (
		        domain,
		        (gpointer) + [] (gpointer p) {
			        Arg *a = (Arg *) p;
			        add_dead_entries (a->q, 200, 2);
			        (*a->done)++;
		        },
		        &arg, FALSE, 0);
	}
	// The collector is conservative: a stray word may keep one of them a while longer.
	ASSERT_TRUE (eventually ([&] {
		collect_and_pass ();
		return done.load () == 4 && callbacks [2].load () >= 790;
	})) << done.load ()
	    << " threads done, " << callbacks [2].load () << " called back";
	// Freeing the queue calls back the rest: every push is there, none twice.
	orva_gc_reference_queue_free (q);
	ASSERT_TRUE (eventually ([] {
		orva_gc_finalize_notify ();
		return callbacks [2].load () >= 800;
	}));
	for (int i = 0; i < 3; i++)
		collect_and_pass ();
	EXPECT_EQ (callbacks [2].load (), 800);
}

// ---- domain finalization ----

OrvaClass *
fixture_class (OrvaDomain *d, const char *name)
{
	OrvaAssembly *assembly = orva_domain_assembly_open (d, ORVA_THREADS_FIXTURE);
	if (!assembly)
		return NULL;
	return orva_class_from_name (orva_assembly_get_image (assembly), "ThreadsFixture", name);
}

TEST (DomainFinalization, FinalizesLiveObjectsAndDropsTheDomainsQueueEntries)
{
	OrvaDomain *d = orva_domain_create_appdomain ((char *) "finalized", NULL);
	ASSERT_NE (d, nullptr);
	OrvaClass *k = fixture_class (d, "Counted");
	ASSERT_NE (k, nullptr);
	OrvaReferenceQueue *q = orva_gc_reference_queue_new (count_callback);

	// Held by strong handles: only the domain's finalization can run their finalizers.
	guint32 held [10];
	for (int i = 0; i < 10; i++) {
		OrvaObject *o = orva_object_new (d, k);
		held [i] = orva_gchandle_new (o, FALSE);
		if (i == 0) {
			ASSERT_TRUE (orva_gc_reference_queue_add (q, o, (void *) 3));
		}
	}
	OrvaObject *root_obj = orva_object_new (domain, orva_defaults.object_class);
	guint32 root_keep = orva_gchandle_new (root_obj, FALSE);
	ASSERT_TRUE (orva_gc_reference_queue_add (q, root_obj, (void *) 4));

	ASSERT_TRUE (orva_domain_finalize (d, (guint32) -1));
	gint32 finalized = 0;
	orva_field_static_get_value (orva_class_vtable (d, k), orva_class_get_field_from_name (k, "Finalized"), &finalized);
	EXPECT_EQ (finalized, 10);
	// The domain's entry went with it; the root domain's live one stays.
	EXPECT_EQ (callbacks [3].load (), 1);
	EXPECT_EQ (callbacks [4].load (), 0);

	// A second request finds nothing left to run.
	ASSERT_TRUE (orva_domain_finalize (d, (guint32) -1));
	orva_field_static_get_value (orva_class_vtable (d, k), orva_class_get_field_from_name (k, "Finalized"), &finalized);
	EXPECT_EQ (finalized, 10);

	for (guint32 h : held)
		orva_gchandle_free (h);
	orva_gchandle_free (root_keep);
	orva_gc_reference_queue_free (q);
}

// ---- thread dumps ----

// Standard output goes to a file for the test's span, so that the finalizer thread's text can
// be read back.
class StdoutToFile {
public:
	StdoutToFile ()
	{
		fflush (stdout);
		path_ = "/tmp/orva-dump-XXXXXX";
		int fd = mkstemp (&path_ [0]);
		saved_ = dup (1);
		dup2 (fd, 1);
		close (fd);
	}
	~StdoutToFile ()
	{
		fflush (stdout);
		dup2 (saved_, 1);
		close (saved_);
		unlink (path_.c_str ());
	}
	std::string text ()
	{
		fflush (stdout);
		std::ifstream in (path_);
		std::stringstream s;
		s << in.rdbuf ();
		return s.str ();
	}

private:
	std::string path_;
	int saved_;
};

int
count_of (const std::string &text, const std::string &what)
{
	int n = 0;
	for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
		n++;
	return n;
}

std::atomic<bool> stop_workers;
std::atomic<int> workers_running;

void
sleeper (gpointer)
{
	workers_running++;
	while (!stop_workers)
		usleep (10000);
	workers_running--;
}

void
allocator (gpointer)
{
	workers_running++;
	while (!stop_workers) {
		for (int i = 0; i < 100; i++)
			orva_string_new (domain, "allocated while the dumps run");
	}
	workers_running--;
}

OrvaInternalThread *
start_worker (void (*body) (gpointer), const char *name)
{
	OrvaInternalThread *t = orva_thread_create_internal (domain, (gpointer) body, NULL, FALSE, 0);
	if (t && name)
		orva_thread_set_name_internal (t, orva_string_new (domain, name), FALSE);
	return t;
}

TEST (ThreadDump, QuitSignalPrintsABlockPerOtherThreadAndTheProgramGoesOn)
{
	stop_workers = false;
	ASSERT_NE (start_worker (sleeper, "dump-sleeper"), nullptr);
	ASSERT_NE (start_worker (sleeper, NULL), nullptr);
	ASSERT_TRUE (eventually ([] { return workers_running.load () == 2; }));
	std::string out;
	{
		StdoutToFile capture;
		raise (SIGQUIT);
		ASSERT_TRUE (eventually ([] { return !thread_dump_requested; }));
		out = capture.text ();
	}
	stop_workers = true;
	ASSERT_TRUE (eventually ([] { return workers_running.load () == 0; }));

	EXPECT_EQ (count_of (out, "Full thread dump:\n"), 1) << out;
	EXPECT_EQ (count_of (out, "\n\"dump-sleeper\"\n"), 1) << out;
	EXPECT_GE (count_of (out, "\n\"<unnamed thread>\"\n"), 1) << out;
	// The finalizer thread prints and leaves itself out.
	EXPECT_EQ (count_of (out, "\"Finalizer\""), 0) << out;
}

TEST (ThreadDump, TwentyDumpsWhileFourThreadsAllocateAllComplete)
{
	stop_workers = false;
	for (int i = 0; i < 4; i++)
		ASSERT_NE (start_worker (allocator, "allocator"), nullptr);
	ASSERT_TRUE (eventually ([] { return workers_running.load () == 4; }));
	std::string out;
	{
		StdoutToFile capture;
		for (int i = 0; i < 20; i++) {
			orva_threads_request_thread_dump ();
			ASSERT_TRUE (eventually ([] { return !thread_dump_requested; })) << "dump " << i;
		}
		out = capture.text ();
	}
	stop_workers = true;
	ASSERT_TRUE (eventually ([] { return workers_running.load () == 0; }));
	EXPECT_EQ (count_of (out, "Full thread dump:\n"), 20);
	EXPECT_EQ (count_of (out, "\n\"allocator\"\n"), 80);
}

} // namespace
