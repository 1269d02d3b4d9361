// ide-config.h: the IDE connection's configuration and set-up: where the settings come from, the
// configuration thread, listening (USB) and connecting (Wi-Fi), the older output-only entry
// points, and the rendezvous the start-up thread waits on (ide-commands.cpp).
#ifndef TOVIK_IDE_CONFIG_H
#define TOVIK_IDE_CONFIG_H

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "platform/objc/runtime.h"

extern "C" {
// The IDE's TCP port; -1 until set, 0 or less is invalid.
extern int32_t halvorn_port;
// A copy of the address the older entry points redirected output to; nothing reads it.
extern char *debug_host;
// Reserved.
extern int32_t profiler_fd;

void tovik_set_halvorn_port (int port);
// The pointer is kept, not copied: start-up passes a word of argv.
void tovik_set_connection_mode (const char *mode);
// The mode last set ("default" before).
const char *tovik_get_connection_mode (void);

// The configuration thread's function.
void tovik_configure_debugging (void);
// Listens on 127.0.0.1 at halvorn_port and serves the IDE's connections for two seconds.
int tovik_connect_usb (void);
// Connects to every host of the array (NSString addresses) at once; the first to answer is served.
int tovik_connect_wifi (id hosts);
// Older entry points: redirect standard output and error to the first IDE connection.
// Listen: 0 connected, 1 no socket, 2 bind, listen or wait failed, 3 nobody connected or accept
// failed. Connect: 0 connected, 1 none connected, 2 empty host list. Debugger ports are unused.
int tovik_debug_listen (int debug_port, int output_port);
int tovik_debug_connect (id hosts, int debug_port, int output_port);
}

// The first specifier whose "Key" is key gives its "DefaultValue"; else the user defaults'
// string for key (when defaults is not nil); else nil.
id get_preference (id specifiers, id defaults, id key);

// The rendezvous between the configuration thread (and the commands it runs) and the start-up
// thread. Flags are written before mutex is taken and cond signalled; readers hold mutex.
namespace tovik_ide {
extern const char *connection_mode;
extern bool usb_debugging;
extern pthread_mutex_t mutex;
extern pthread_cond_t cond;
extern volatile bool debugging_configured;
extern volatile bool profiler_configured;
extern volatile bool config_timedout;
extern struct timespec wait_ts;
extern struct timeval wait_tv;

// Sets the flag, then signals the waiting start-up thread.
void signal_configured (volatile bool *flag);
// NSLog, only when tovik_log_level is above 2.
void log_verbose (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
// NSLog with a printf format.
void log_always (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
} // namespace tovik_ide

#endif
