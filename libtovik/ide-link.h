// ide-link.h: the IDE connection's settings and the debugger and profiler start.
#ifndef TOVIK_IDE_LINK_H
#define TOVIK_IDE_LINK_H

extern "C" {
void tovik_set_halvorn_port (int port);
void tovik_set_connection_mode (const char *mode);
void tovik_configure_debugging (void);
void tovik_start_debugging (void);
void tovik_start_profiling (void);
}

#endif
