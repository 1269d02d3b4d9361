// Message texts of Win32 and Winsock error codes.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200
#define FORMAT_MESSAGE_FROM_STRING 0x400
#define FORMAT_MESSAGE_FROM_HMODULE 0x800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x2000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0xFF

// Only system messages without inserts: the flags must carry FORMAT_MESSAGE_IGNORE_INSERTS and
// neither FORMAT_MESSAGE_FROM_HMODULE nor FORMAT_MESSAGE_ARGUMENT_ARRAY, else 0 with last error
// 50. Returns the message length in UTF-16 units (it exceeds what was copied when cut).
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is a gunichar2 ** that receives a new buffer
// (freed with orvaeg_g_free).
guint32 FormatMessage (guint32 flags, gpointer source, guint32 messageid, guint32 languageid,
        gunichar2 *buffer, guint32 size, va_list *ap);

ORVAEG_END_DECLS
