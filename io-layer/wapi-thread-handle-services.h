// What the thread registry uses of the Win32 layer's thread handles.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef gpointer WapiHandle;

// The calling thread's new Thread handle (two references: the thread's own and the caller's), or 0.
WapiHandle wapi_create_thread_handle (void);
void wapi_ref_thread_handle (WapiHandle handle);
// Called by the ending thread for its own handle; signals it.
void wapi_thread_handle_set_exited (WapiHandle handle, guint32 exitstatus);

ORVAEG_END_DECLS
