/* The clean-up list of one record kind (image, domain, method): a higher layer adds its clean-up
 * function at start-up, and the lower layer's free walks the list instead of calling up by name.
 * The functions run in the order they were added; adding one twice keeps the first (an
 * initialisation may run more than once). Adding takes a lock; walking takes none, and sees
 * only slots that were written whole. */
#ifndef ORVA_UTILS_CLEANUP_HOOKS_H
#define ORVA_UTILS_CLEANUP_HOOKS_H

#ifdef __cplusplus

#include <atomic>
#include <mutex>

#include <orvaeg/orvaeg.h>

template <typename Record>
struct OrvaCleanupHooks {
	typedef void (*Func) (Record *record);
	static constexpr int capacity = 16;

	Func funcs [capacity] = {};
	std::atomic<int> count{ 0 };
	std::mutex add_lock;

	void add (Func func)
	{
		orvaeg_assert (func != nullptr);
		std::lock_guard<std::mutex> hold (add_lock);
		int n = count.load (std::memory_order_relaxed);
		for (int i = 0; i < n; ++i) {
			if (funcs [i] == func)
				return;
		}
		orvaeg_assert (n < capacity);
		funcs [n] = func;
		count.store (n + 1, std::memory_order_release);
	}

	void run (Record *record)
	{
		int n = count.load (std::memory_order_acquire);
		for (int i = 0; i < n; ++i)
			funcs [i](record);
	}
};

#endif

#endif
