// The runtime started once for the monitor tests, and plain threads attached to it.
#pragma once

#include <pthread.h>
#include <functional>

#include "metadata/runtime/object-internals.h"

OrvaDomain *monitor_test_domain ();
// A fresh System.Object of the root domain.
OrvaObject *new_object ();
gint64 now_ms ();

// A thread attached to the runtime that runs body and detaches again.
class AttachedThread {
public:
	explicit AttachedThread (std::function<void ()> body);
	~AttachedThread ();
	void join ();

private:
	static void *run (void *self);
	std::function<void ()> body_;
	pthread_t thread_;
	bool joined_ = false;
};
