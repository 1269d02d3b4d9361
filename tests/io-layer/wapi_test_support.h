// Shared fixture of the Win32 layer tests: the layer is started once per process, every test
// runs on a registered main thread and must leave no handle behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "io-layer/wapi-handles-private.h"

// The number of live records of every kind.
int wapi_live_handle_count ();

// A UTF-16 copy of an ASCII name.
std::u16string wapi_name (const char *ascii);

struct WapiTest : ::testing::Test {
	int baseline = 0;
	WapiHandle self = nullptr;
	void SetUp () override;
	void TearDown () override;
};

// A thread with a thread handle of its own, as the runtime's threads have. The body runs on the
// thread; when it returns the thread is marked exited. `handle` is the caller's reference,
// closed by the destructor after the thread is joined.
struct RegisteredThread {
	WapiHandle handle = nullptr;
	std::atomic<bool> started{ false };
	std::thread thread;

	explicit RegisteredThread (std::function<void ()> body);
	void join ();
	~RegisteredThread ();
};

// Waits (without a deadline) until pred holds, yielding in between.
void wait_until (const std::function<bool ()> &pred);
