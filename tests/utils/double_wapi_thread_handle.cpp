// Test double of the Win32 layer's thread handles.
#include "double_wapi_thread_handle.h"

#include "io-layer/wapi-thread-handle-services.h"

// Makes fake thread handles, which start with two references, and counts what is done to them.
std::atomic<bool> fake_thread_handle_fail{ false };

extern "C" WapiHandle
wapi_create_thread_handle (void)
{
	if (fake_thread_handle_fail)
		return nullptr;
	return new FakeThreadHandle ();
}

extern "C" void
wapi_ref_thread_handle (WapiHandle handle)
{
	((FakeThreadHandle *) handle)->refs++;
}

extern "C" void
wapi_thread_handle_set_exited (WapiHandle handle, guint32 exitstatus)
{
	FakeThreadHandle *h = (FakeThreadHandle *) handle;
	h->status = exitstatus;
	h->exit_marks++;
	// Exiting gives up one reference; nothing is deleted at zero, so the counters stay readable.
	h->refs--;
}
