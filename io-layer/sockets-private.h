// Kind data of Socket handles.
#pragma once

#include "wapi-handles-private.h"

ORVAEG_BEGIN_DECLS

struct _WapiHandle_socket {
	int domain;
	int type;
	int protocol;
	int saved_error; // the last connect error (Winsock code), answered by SO_ERROR
	gboolean still_readable; // cleared once the receive direction is shut down
};

static_assert (sizeof (struct _WapiHandle_socket) <= _WAPI_HANDLE_DATA_SIZE, "socket data too large");

extern WapiHandleOps _wapi_socket_ops;

ORVAEG_END_DECLS
