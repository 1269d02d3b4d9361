// The older interruption scheme, where a request reaches its target by the thread-abort signal:
// a thread spinning in managed code gets its ThreadAbortException raised at the interrupted
// point by the signal handler. Its own process: the scheme is chosen before the runtime starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"

extern "C" void ves_icall_System_Threading_Thread_Abort (OrvaInternalThread *thread, OrvaObject *state);

namespace {

OrvaDomain *domain;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		// Has to come before orva_jit_init_version, which starts the runtime with the scheme
		// chosen by then.
		orva_thread_info_disable_new_interrupt (TRUE);
		domain = orva_jit_init_version ("older-scheme", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}
};

// Registered during static initialisation, so SetUp runs before the first test; googletest owns
// and deletes the object.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

template <typename F>
bool
eventually (F cond)
{
	gint64 end = orva_msec_ticks () + 60000;
	// The condition is tried before the deadline is looked at, so it runs at least once, then
	// about every 10 ms for up to a minute.
	while (!cond ()) {
		if (orva_msec_ticks () > end)
			return false;
		usleep (10000);
	}
	return true;
}

OrvaClass *
spinner_class ()
{
	OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_SPINNER_FIXTURE);
	return assembly ? orva_class_from_name (orva_assembly_get_image (assembly), "ThreadsFixture", "Spinner") : NULL;
}

// Shared by the test and the thread it starts. exc_name is a plain pointer: it is written before
// done is set and may be read only once done is seen true.
struct Spin {
	OrvaMethod *method;
	std::atomic<OrvaInternalThread *> self{ nullptr };
	std::atomic<bool> done{ false };
	const char *exc_name = nullptr;
};

void
spin (gpointer arg)
{
	Spin *s = (Spin *) arg;
	s->self = orva_thread_internal_current ();
	OrvaObject *exc = NULL;
	// Passing &exc hands an exception that ends the method back here instead of letting it
	// propagate; "" below then means that the method returned normally.
	orva_runtime_invoke (s->method, NULL, NULL, &exc);
	s->exc_name = exc ? orva_object_class (exc)->name : "";
	s->done = true;
}

// T must match the field's size, because the getter writes the raw value into it.
template <typename T>
T
static_value (OrvaClass *k, const char *field)
{
	T value{};
	orva_field_static_get_value (orva_class_vtable (domain, k), orva_class_get_field_from_name (k, field), &value);
	return value;
}

TEST (OlderScheme, AbortRaisesInsideASpinningManagedLoop)
{
	ASSERT_FALSE (orva_thread_info_new_interrupt_enabled ());
	OrvaClass *k = spinner_class ();
	ASSERT_NE (k, nullptr);
	Spin s;
	s.method = orva_class_get_method_from_name (k, "Spin", 0);
	ASSERT_NE (s.method, nullptr);
	ASSERT_NE (orva_thread_create_internal (domain, (gpointer) spin, &s, FALSE, 0), nullptr);
	// self is set before the managed method is invoked, so it alone does not prove that the loop
	// was reached; Running is read as well, once self is there.
	ASSERT_TRUE (eventually ([&] { return s.self.load () != nullptr && static_value<OrvaBoolean> (k, "Running"); }));

	ves_icall_System_Threading_Thread_Abort (s.self, NULL);
	// Kept in a variable rather than asserted at once, since a failed ASSERT would return before
	// Stop could be set.
	bool ended = eventually ([&] { return s.done.load (); });
	if (!ended) {
		// Let the thread go so that the process can end.
		gboolean stop = TRUE;
		orva_field_static_set_value (orva_class_vtable (domain, k), orva_class_get_field_from_name (k, "Stop"), &stop);
	}
	ASSERT_TRUE (ended);
	EXPECT_STREQ (s.exc_name, "ThreadAbortException");
}

} // namespace
