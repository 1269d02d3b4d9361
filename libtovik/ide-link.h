// ide-link.h: the IDE connection's settings and the debugger and profiler start.
#ifndef TOVIK_IDE_LINK_H
#define TOVIK_IDE_LINK_H

#include <stdint.h>

extern "C" {
// The IDE's TCP port; -1 until set.
extern int32_t halvorn_port;

void tovik_set_halvorn_port (int port);
void tovik_set_connection_mode (const char *mode);
// The mode last set ("default" before), for the connection set-up and for tests.
const char *tovik_get_connection_mode (void);
void tovik_configure_debugging (void);
void tovik_start_debugging (void);
void tovik_start_profiling (void);
}

#endif
