// Type initialisation: class constructors run once per vtable, failures are remembered, and
// threads that initialise classes touching each other never deadlock.
#include "vtable_doubles.h"

#include <atomic>
#include <csetjmp>
#include <thread>
#include <vector>

#include <unistd.h>

#include "metadata/gc/gc-services.h"

using namespace vt_tests;

namespace {

// A fresh domain gives fresh vtables, so each case sees its classes uninitialised.
OrvaVTable *
fresh_vtable (const char *name, OrvaDomain **domain_out = nullptr)
{
	OrvaDomain *d = orva_domain_create ();
	// A test that needs a second class in the same domain asks for the domain; calling this
	// function again would create another one.
	if (domain_out)
		*domain_out = d;
	return orva_class_vtable (d, fixture_class (name));
}

// Other threads may change the flags, so they are read atomically, with acquire order to see what
// was written before the bit was published. The bit says that no further initialisation is due,
// not that the constructor ran: a refused domain switch sets it as well.
bool
initialized (OrvaVTable *vt)
{
	return (__atomic_load_n (&vt->flags, __ATOMIC_ACQUIRE) & 0x02) != 0;
}

class TypeInit : public ::testing::Test {
protected:
	void SetUp () override
	{
		if (!root ())
			GTEST_SKIP () << "core library or fixture not built";
		// The tests compare exact call counts and whole logs, so nothing recorded by an earlier
		// test may remain.
		clear_invokes ();
	}
	void TearDown () override { clear_invokes (); }
};

TEST_F (TypeInit, ClassConstructorRunsOnce)
{
	OrvaDomain *d;
	OrvaVTable *vt = fresh_vtable ("WithCctor", &d);
	ASSERT_TRUE (vt);
	OrvaDomain *seen = nullptr;
	on_invoke ("Fixtures.RT.WithCctor::.cctor", [&] (void **, OrvaObject **) { seen = orva_domain_get (); });
	EXPECT_FALSE (initialized (vt));
	// The _full variant returns the exception, or NULL on success, whereas orva_runtime_class_init
	// raises it.
	EXPECT_EQ (NULL, orva_runtime_class_init_full (vt, FALSE));
	EXPECT_TRUE (initialized (vt));
	// This call and the next find the class already initialised, one through each entry point, and
	// the count must stay at 1.
	EXPECT_EQ (NULL, orva_runtime_class_init_full (vt, FALSE));
	orva_runtime_class_init (vt);
	EXPECT_EQ (1, invoke_count ("Fixtures.RT.WithCctor::.cctor"));
	EXPECT_EQ (d, seen) << "the constructor runs in the vtable's domain";
	EXPECT_EQ (root (), orva_domain_get ()) << "and the caller's domain comes back";
}

TEST_F (TypeInit, ClassWithoutConstructorBecomesInitialised)
{
	OrvaVTable *vt = fresh_vtable ("NoStatics");
	ASSERT_TRUE (vt);
	EXPECT_EQ (NULL, orva_runtime_class_init_full (vt, TRUE));
	EXPECT_TRUE (initialized (vt));
	EXPECT_EQ (0, vt->flags & ORVA_VTABLE_INIT_FAILED);
}

TEST_F (TypeInit, ThrowingConstructorGivesTheSameExceptionEveryTime)
{
	OrvaVTable *vt = fresh_vtable ("Throwing");
	ASSERT_TRUE (vt);
	OrvaException *thrown = new_exception ();
	on_invoke ("Fixtures.RT.Throwing::.cctor", [&] (void **, OrvaObject **exc) { *exc = &thrown->object; });

	// The constructor's exception is not returned as it is. It becomes the inner exception of a
	// new one that names the class.
	OrvaException *first = orva_runtime_class_init_full (vt, FALSE);
	ASSERT_TRUE (first);
	std::string name;
	EXPECT_TRUE (is_type_init_exception (first, &name));
	EXPECT_EQ ("Fixtures.RT.Throwing", name);
	EXPECT_EQ (thrown, first->inner_ex);
	// Failure has a flag of its own, and the initialised bit stays clear. Later requests can
	// therefore tell a broken class from a ready one.
	EXPECT_FALSE (initialized (vt));
	EXPECT_TRUE (vt->flags & ORVA_VTABLE_INIT_FAILED);

	// Compared by pointer: the stored exception object itself is handed out again, not an equal
	// one made anew.
	EXPECT_EQ (first, orva_runtime_class_init_full (vt, FALSE));
	EXPECT_EQ (first, raised_by ([&] { orva_runtime_class_init (vt); }));
	// From another thread too.
	OrvaException *other = nullptr;
	// The failure is kept for the class and not for the thread that met it, so a thread that never
	// ran the constructor gets the same object.
	std::thread t ([&] { other = orva_runtime_class_init_full (vt, FALSE); });
	t.join ();
	EXPECT_EQ (first, other);
	// Four requests were made in all, and only the first ran the constructor.
	EXPECT_EQ (1, invoke_count ("Fixtures.RT.Throwing::.cctor"));
}

TEST_F (TypeInit, DomainBeingUnloadedGivesAppDomainUnloaded)
{
	OrvaVTable *vt = fresh_vtable ("WithCctor");
	ASSERT_TRUE (vt);
	// A switch of the test doubles that makes entering another domain fail. It is turned off
	// straight after the call so that nothing later is refused.
	refuse_domain_switch = true;
	OrvaException *ex = orva_runtime_class_init_full (vt, FALSE);
	refuse_domain_switch = false;
	ASSERT_TRUE (ex);
	EXPECT_TRUE (is_appdomain_unloaded_exception (ex));
	EXPECT_EQ (0, invoke_count ("Fixtures.RT.WithCctor::.cctor"));
	EXPECT_TRUE (initialized (vt)) << "the request is not repeated";
	EXPECT_EQ (NULL, orva_runtime_class_init_full (vt, FALSE));
}

TEST_F (TypeInit, ModuleConstructorRunsFirstAndOnce)
{
	OrvaClass *first = other_fixture_class ("rtmodcctor.dll", "Fixtures.Mod", "First");
	OrvaClass *second = other_fixture_class ("rtmodcctor.dll", "Fixtures.Mod", "Second");
	ASSERT_TRUE (first && second);
	// These vtables belong to the root domain, not to a fresh one, so the expected log depends on
	// nothing having initialised the two classes earlier in the process.
	orva_runtime_class_init (orva_class_vtable (root (), first));
	orva_runtime_class_init (orva_class_vtable (root (), second));
	// A log name is the namespace, a dot and the class; <Module> has no namespace, so its entry
	// starts with the dot. It comes before First and is not repeated for Second.
	std::vector<std::string> expected = { ".<Module>::.cctor", "Fixtures.Mod.First::.cctor",
		"Fixtures.Mod.Second::.cctor" };
	EXPECT_EQ (expected, invoke_log ());
}

// X's constructor touches Y and Y's touches X, each started on its own thread: neither may wait
// for the other for ever.
struct Crossing {
	OrvaVTable *x, *y;
	std::atomic<int> arrived{ 0 };
};
// Set before the threads start. The start routines receive no argument and find the test's local
// state through this pointer.
Crossing *crossing;

// A meeting point with a limit: after about two seconds (2000 sleeps of 1 ms) a thread goes on
// alone, so a constructor that never starts cannot hang the other one here.
void
meet ()
{
	// Both constructors are running before either touches the other class.
	crossing->arrived++;
	for (int i = 0; i < 2000 && crossing->arrived.load () < 2; i++)
		usleep (1000);
}

// The exception, if there is one, becomes the thread's result, so the join yields NULL on success.
void *
init_x (void *)
{
	return orva_runtime_class_init_full (crossing->x, FALSE);
}
void *
init_y (void *)
{
	return orva_runtime_class_init_full (crossing->y, FALSE);
}

TEST_F (TypeInit, ConstructorsTouchingEachOtherFromTwoThreadsFinish)
{
	OrvaDomain *d;
	Crossing c;
	c.x = fresh_vtable ("X", &d);
	// Y comes from X's domain, which keeps the case to two classes waiting for each other without
	// a domain switch between their constructors.
	c.y = orva_class_vtable (d, fixture_class ("Y"));
	ASSERT_TRUE (c.x && c.y);
	crossing = &c;
	on_invoke ("Fixtures.RT.X::.cctor", [&] (void **, OrvaObject **) {
		meet ();
		// At this point each thread is initialising its own class and asks for the other's. If
		// both waited, neither constructor could return, so at least one of these calls has to
		// come back while the other class is still unfinished.
		orva_runtime_class_init_full (c.y, FALSE);
	});
	on_invoke ("Fixtures.RT.Y::.cctor", [&] (void **, OrvaObject **) {
		meet ();
		orva_runtime_class_init_full (c.x, FALSE);
	});
	pthread_t tx, ty;
	ASSERT_TRUE (start_thread (init_x, nullptr, &tx));
	ASSERT_TRUE (start_thread (init_y, nullptr, &ty));
	void *rx, *ry;
	orva_gc_pthread_join (tx, &rx);
	orva_gc_pthread_join (ty, &ry);
	EXPECT_EQ (nullptr, rx);
	EXPECT_EQ (nullptr, ry);
	EXPECT_TRUE (initialized (c.x));
	EXPECT_TRUE (initialized (c.y));
	// Each class was requested twice, by its own thread and from the other's constructor, yet each
	// constructor ran once.
	EXPECT_EQ (1, invoke_count ("Fixtures.RT.X::.cctor"));
	EXPECT_EQ (1, invoke_count ("Fixtures.RT.Y::.cctor"));
}

// A thread that ends inside a class constructor: the thread's start routine jumps out of the
// constructor and releases its type locks as thread clean-up does.
struct Dying {
	OrvaVTable *vt;
	std::atomic<bool> inside{ false };
	std::atomic<bool> waiter_started{ false };
	// Filled and used on the initialising thread, as longjmp requires; the handler runs on that
	// same thread.
	jmp_buf out;
};
Dying *dying;

// setjmp first returns 0 and the initialisation starts. The longjmp in the constructor brings
// control back here with 1, which skips the call and goes on to the release. The initialiser's own
// frames never finish, so without that release the waiter would stay blocked.
void *
die_in_cctor (void *)
{
	if (setjmp (dying->out) == 0)
		orva_runtime_class_init_full (dying->vt, FALSE);
	orva_release_type_locks (this_thread ());
	return nullptr;
}

void *
wait_for_dying (void *)
{
	// Set before the call, because a blocked thread could no longer report anything. It therefore
	// means "about to wait", not "waiting".
	dying->waiter_started = true;
	return orva_runtime_class_init_full (dying->vt, FALSE);
}

TEST_F (TypeInit, ThreadEndingInsideConstructorReleasesWaitersWithTheException)
{
	Dying dy;
	dy.vt = fresh_vtable ("Dying");
	ASSERT_TRUE (dy.vt);
	dying = &dy;
	on_invoke ("Fixtures.RT.Dying::.cctor", [&] (void **, OrvaObject **) {
		dy.inside = true;
		// Give the waiter time to block on this initialiser.
		for (int i = 0; i < 2000 && !dy.waiter_started; i++)
			usleep (1000);
		// The flag goes up just before the waiter makes its call, so this extra pause gives it
		// time to block.
		usleep (200 * 1000);
		longjmp (dy.out, 1);
	});
	pthread_t initialiser, waiter;
	ASSERT_TRUE (start_thread (die_in_cctor, nullptr, &initialiser));
	// The waiter may start only once the constructor is running; otherwise it could become the
	// initialiser itself.
	for (int i = 0; i < 5000 && !dy.inside; i++)
		usleep (1000);
	ASSERT_TRUE (dy.inside);
	ASSERT_TRUE (start_thread (wait_for_dying, nullptr, &waiter));
	void *r;
	orva_gc_pthread_join (initialiser, &r);
	// Both joins store into r, so what remains is the waiter's result and not the NULL of the
	// thread that died.
	orva_gc_pthread_join (waiter, &r);
	OrvaException *ex = (OrvaException *) r;
	ASSERT_TRUE (ex);
	EXPECT_TRUE (is_type_init_exception (ex));
	// Nothing was thrown, the thread merely ended, so there is no inner exception to report.
	EXPECT_EQ (NULL, ex->inner_ex);
	EXPECT_TRUE (dy.vt->flags & ORVA_VTABLE_INIT_FAILED);
	// Later users get it too.
	OrvaException *later = orva_runtime_class_init_full (dy.vt, FALSE);
	EXPECT_TRUE (later && is_type_init_exception (later));
}

// Waiters that arrive while the initialiser fails must never take the class for initialised.
struct Racing {
	OrvaVTable *vt;
	std::atomic<bool> go{ false };
};
Racing *racing;

void *
race (void *)
{
	// Spins without sleeping so that the threads leave the gate as close together as possible,
	// some of them arriving while another is still failing.
	while (!racing->go)
		;
	return orva_runtime_class_init_full (racing->vt, FALSE);
}

TEST_F (TypeInit, WaitersArrivingWhileTheInitialiserFailsAlwaysGetTheException)
{
	OrvaException *thrown = new_exception ();
	on_invoke ("Fixtures.RT.Racing::.cctor", [&] (void **, OrvaObject **exc) { *exc = &thrown->object; });
	// The outcome depends on timing, so the race is repeated: 40 rounds of 3 threads make 120
	// requests.
	enum {
		ROUNDS = 40,
		THREADS = 3
	};
	for (int round = 0; round < ROUNDS; round++) {
		Racing r;
		// A failure is remembered per vtable, so each round needs a new one; with a reused vtable
		// there would be no race after the first round.
		r.vt = fresh_vtable ("Racing");
		ASSERT_TRUE (r.vt);
		racing = &r;
		pthread_t ts [THREADS];
		for (auto &t : ts)
			ASSERT_TRUE (start_thread (race, nullptr, &t));
		// Opened only after all the threads were created, so that the early ones do not finish
		// before the last one exists.
		r.go = true;
		for (auto &t : ts) {
			void *res;
			orva_gc_pthread_join (t, &res);
			ASSERT_TRUE (res) << "round " << round << ": a thread took the failed class for initialised";
			EXPECT_TRUE (is_type_init_exception ((OrvaException *) res));
		}
		EXPECT_FALSE (initialized (r.vt));
	}
}

} // namespace
