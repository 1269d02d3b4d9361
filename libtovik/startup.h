// startup.h: the launcher's start-up sequence, its runtime flags and the bundle's assembly
// preload hook.
#ifndef TOVIK_STARTUP_H
#define TOVIK_STARTUP_H

#include <stdint.h>

#include "metadata/loader/assembly.h"

extern "C" {

// Process-wide flags: 32-bit booleans written during start-up and only read afterwards.
extern int32_t tovik_new_refcount;
extern int32_t tovik_gengc;
extern int32_t tovik_enable_debug_tracking;
extern int32_t tovik_use_new_assemblies;
extern int32_t tovik_log_level;
extern int32_t tovik_debug_mode;

// The symlink-resolved bundle path once asked for; NULL before.
extern char *tv_bundle_path;

// Defined by the launcher executable (launcher/main.cpp), or by a test launcher.
void tovik_setup (void);

int tovik_main (int argc, char **argv, bool is_extension);
// The symlink-resolved bundle path, cached for the life of the process.
const char *tovik_get_bundle_path (void);
void debug_launch_time_print (const char *message);
void check_valgrind (const char *program);
OrvaAssembly *assembly_preload_hook (OrvaAssemblyName *aname, char **assemblies_path, void *user_data);
int qelvan_extension_main (int argc, char **argv);
// Applies the option words of argv (all of them, index 0 included); "app-arg" values are appended
// to managed_argv at *managed_argc.
void tovik_read_options (int argc, char **argv, char **managed_argv, int *managed_argc);
}

#endif
