// Stand-in for the layer's last-error store until the handle table's own lands.
#include "io-layer/wapi-layer-deps.h"

static thread_local guint32 last_error;

extern "C" guint32 GetLastError(void) { return last_error; }
extern "C" void SetLastError(guint32 code) { last_error = code; }

#include <errno.h>

extern "C" guint32 _wapi_get_win32_file_error(gint32 error)
{
    switch (error) {
    case ENOENT:
        return 2;
    case EACCES:
    case EPERM:
        return 5;
    default:
        return 31;
    }
}
