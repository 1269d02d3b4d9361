#pragma once
#include <atomic>
#include <cstdint>

// What the test double of the Win32 layer's thread handles records.
struct FakeThreadHandle {
	std::atomic<int> refs{ 2 };
	std::atomic<int> exit_marks{ 0 };
	std::atomic<uint32_t> status{ 0 };
};
// When set, wapi_create_thread_handle fails.
extern std::atomic<bool> fake_thread_handle_fail;
