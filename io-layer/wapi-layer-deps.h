// Functions of the layer's handle table and last-error map that this part of the layer calls.
// They are defined with the handle table; these declarations keep their exact signatures.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

guint32 GetLastError(void);
void SetLastError(guint32 code);
guint32 _wapi_get_win32_file_error(gint32 error);

ORVAEG_END_DECLS
