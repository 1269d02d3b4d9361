/*
 * Runs wapi_init during static initialization, ahead of the tests. The fixture then brackets each
 * test with a live handle count, and RegisteredThread and wait_until give tests helper threads and
 * a way to wait on them.
 */
#include "wapi_test_support.h"

#include <sched.h>

namespace {
struct WapiStart {
	WapiStart () { wapi_init (); }
} wapi_start;
} // namespace

static gboolean
count_one (WapiHandle, gpointer data)
{
	++*(int *) data;
	return TRUE;
}

int
wapi_live_handle_count ()
{
	int count = 0;
	for (int type = WAPI_HANDLE_FILE; type < WAPI_HANDLE_COUNT; type++)
		_wapi_handle_foreach ((WapiHandleType) type, count_one, &count);
	return count;
}

std::u16string
wapi_name (const char *ascii)
{
	std::u16string s;
	for (; *ascii; ascii++)
		s.push_back ((char16_t) *ascii);
	return s;
}

void
WapiTest::SetUp ()
{
	// Counted before self is created, so closing self in TearDown brings the total back to this
	// number.
	baseline = wapi_live_handle_count ();
	self = wapi_create_thread_handle ();
	ASSERT_NE (self, nullptr);
}

void
WapiTest::TearDown ()
{
	wapi_clear_interruption ();
	wapi_thread_handle_set_exited (self, 0);
	EXPECT_TRUE (CloseHandle (self));
	EXPECT_EQ (wapi_live_handle_count (), baseline) << "a handle was left behind";
}

RegisteredThread::RegisteredThread (std::function<void ()> body)
{
	std::atomic<WapiHandle> made{ nullptr };
	thread = std::thread ([this, body, &made] {
		WapiHandle h = wapi_create_thread_handle ();
		made = h;
		started = true;
		body ();
		wapi_thread_handle_set_exited (h, 0);
	});
	// The lambda writes to the local `made` by reference, so the constructor must not return
	// earlier; `made` is stored before `started`, so it is final here.
	wait_until ([&] { return started.load (); });
	handle = made;
}

void
RegisteredThread::join ()
{
	if (thread.joinable ())
		thread.join ();
}

RegisteredThread::~RegisteredThread ()
{
	// Joining first lets the thread mark its handle exited before that handle is closed.
	join ();
	if (handle)
		CloseHandle (handle);
}

void
wait_until (const std::function<bool ()> &pred)
{
	while (!pred ())
		sched_yield ();
}
