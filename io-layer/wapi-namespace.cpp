// Names of the named events, mutexes and semaphores.
#include "wapi-sync-private.h"

extern "C" gchar *
_wapi_namespace_name(const gunichar2 *name)
{
    if (name == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    OrvaegError *error = NULL;
    gchar *utf8_name = orvaeg_g_utf16_to_utf8(name, -1, NULL, NULL, &error);
    if (utf8_name == NULL) {
        orvaeg_g_clear_error(&error);
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (strlen(utf8_name) > MAX_PATH) {
        orvaeg_g_free(utf8_name);
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    return utf8_name;
}
