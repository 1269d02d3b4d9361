// The runtime the agent's native tests share: started once per test process, the test's main
// thread standing in for the debugger thread, the probe fixture loaded.
#ifndef TESTS_MINI_DEBUGGER_AGENT_RUNTIME_H
#define TESTS_MINI_DEBUGGER_AGENT_RUNTIME_H

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "metadata/threads/thread-internals.h"
#include "mini/debugger/debugger-agent-internals.h"

extern OrvaDomain *root_domain;

OrvaClass *fixture_class (const char *name_space, const char *name);
// A class of another fixture assembly, by its path.
OrvaClass *fixture_class_in (const char *dll, const char *name_space, const char *name);
OrvaClassField *field_of (OrvaClass *klass, const char *name);
// The bytes a buffer holds, and a buffer's worth of bytes decoded as one value.
std::vector<guint8> bytes_of (OrvaAgentBuffer *buf);

// Polls until cond holds; false after the deadline, so a fault fails the test instead of
// hanging it.
inline bool
eventually (const std::function<bool ()> &cond, int seconds = 20)
{
	for (int i = 0; i < seconds * 200; ++i) {
		if (cond ())
			return true;
		usleep (5000);
	}
	return cond ();
}

// A thread the runtime and the agent know, running body between its start and end hooks.
struct AgentThread {
	std::function<void (OrvaDebuggerTlsData *)> body;
	std::atomic<OrvaDebuggerTlsData *> tls { nullptr };
	std::atomic<OrvaInternalThread *> thread { nullptr };
	pthread_t id;

	static void *
	main (void *arg)
	{
		AgentThread *self = (AgentThread *) arg;
		orva_thread_attach (root_domain);
		OrvaInternalThread *internal = orva_thread_internal_current ();
		thread_startup (NULL, (gsize) internal->tid);
		self->thread = internal;
		self->tls = get_debugger_tls ();
		self->body (self->tls);
		thread_end (NULL, (gsize) internal->tid);
		orva_thread_detach (orva_thread_current ());
		return NULL;
	}

	void
	start ()
	{
		ASSERT_EQ (pthread_create (&id, NULL, main, this), 0);
		ASSERT_TRUE (eventually ([this] { return tls.load () != nullptr; }));
	}
};

#endif
