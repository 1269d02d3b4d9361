/* console-unix.h: the terminal console driver's entry points for the runtime start and the
 * finalizer thread. */
#ifndef ORVA_METADATA_CONSOLE_UNIX_H
#define ORVA_METADATA_CONSOLE_UNIX_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

void orva_console_init (void);
void orva_console_handle_async_ops (void);

ORVAEG_END_DECLS

#endif
