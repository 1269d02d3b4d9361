// Stand-in for the layer's last-error store until the handle table's own lands.
#include "io-layer/wapi-layer-deps.h"

static thread_local guint32 last_error;

extern "C" guint32 GetLastError(void) { return last_error; }
extern "C" void SetLastError(guint32 code) { last_error = code; }
