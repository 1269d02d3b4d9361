// ide-commands.h: the IDE's command conversations, the debugger transport over a socket the IDE
// handed over, and the start-up steps that wait for the IDE and start the debugger and profiler.
#ifndef TOVIK_IDE_COMMANDS_H
#define TOVIK_IDE_COMMANDS_H

#include <stdint.h>

extern "C" {
// The socket handed to the debugger agent; -1 = none.
extern int32_t sdb_fd;
// Port and socket of the heap-snapshot listener on this machine; -1 = none.
extern int32_t skelvo_port;
extern int32_t skelvo_fd;
// The profiler the IDE asked for, until it is loaded; null = none.
extern char *profiler_description;

// Runs commands from the connection until one claims it (true) or the conversation ends (false).
bool tovik_process_connection (int fd);
// One send, repeated only while interrupted: true when exactly length bytes went.
bool send_uninterrupted (int fd, const void *bytes, int length);
// Receives until length bytes arrived, the peer closed, or an error other than EINTR.
int recv_uninterrupted (int fd, void *buffer, int length);

void sdb_connect (const char *address);
void sdb_close1 (void);
void sdb_close2 (void);
int sdb_send (void *bytes, int length);
int sdb_recv (void *buffer, int length);

void tovik_load_debugger (void);
void tovik_load_profiler (void);
// Waits (at most two seconds) for the IDE's configuration, then loads the debugger.
void tovik_start_debugging (void);
// Waits for the profiler configuration within the same deadline, then loads the profiler.
void tovik_start_profiling (void);
}

#endif
