/*
 * Starts the runtime once for the test program and gives tests its domain, plain objects, a
 * polling wait and threads attached to the runtime. RuntimeStart fills the shared domain before
 * the first test runs, and both new_object and AttachedThread depend on that. An AttachedThread
 * starts its body from the constructor and is joined by its destructor at the latest.
 */
#include "tests/metadata/debug-profiler/profiler/profiler_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "mini/driver/jit-startup.h"
#include "utils/thread-registry.h"

namespace {

OrvaDomain *domain;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("metadata-profiler", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

} // namespace

OrvaDomain *
profiler_test_domain ()
{
	return domain;
}

OrvaObject *
new_object ()
{
	return orva_object_new (domain, orva_defaults.object_class);
}

gint64
now_ms ()
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return (gint64) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool
eventually (const std::function<bool ()> &pred)
{
	// The deadline of 20 seconds uses the monotonic clock, so changes to the wall clock cannot
	// shorten it.
	gint64 end = now_ms () + 20000;
	while (!pred ()) {
		if (now_ms () > end)
			return false;
		usleep (1000);
	}
	return true;
}

AttachedThread::AttachedThread (std::function<void ()> body)
    : body_ (std::move (body))
{
	if (pthread_create (&thread_, NULL, run, this) != 0)
		abort ();
}

AttachedThread::~AttachedThread ()
{
	join ();
}

void
AttachedThread::join ()
{
	// Joining a pthread twice is undefined, so the flag makes an explicit join followed by the
	// destructor harmless.
	if (!joined_) {
		pthread_join (thread_, NULL);
		joined_ = true;
	}
}

void *
AttachedThread::run (void *self)
{
	orva_jit_thread_attach (domain);
	static_cast<AttachedThread *> (self)->body_ ();
	orva_thread_info_detach ();
	return NULL;
}
