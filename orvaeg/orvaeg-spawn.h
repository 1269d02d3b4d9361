/*
 * orvaeg-spawn.h: shell-like command-line parsing and quoting, and starting child
 * processes. Included by orvaeg.h; do not include directly.
 *
 * Errors have the domain 0 and the codes: 0 parsing, 1 pipe, read and fork failures, and the
 * errno value for a failure to execute the program.
 */
#ifndef ORVAEG_SPAWN_H
#define ORVAEG_SPAWN_H

ORVAEG_BEGIN_DECLS

typedef enum {
	ORVAEG_SPAWN_CLOSE_DESCRIPTORS = 1 << 0, /* close inherited descriptors above 2 */
	ORVAEG_SPAWN_DO_NOT_REAP_CHILD = 1 << 1, /* no double fork; the caller reaps the child */
	ORVAEG_SPAWN_SEARCH_PATH = 1 << 2, /* look the program up along PATH */
	ORVAEG_SPAWN_STDOUT_TO_DEV_NULL = 1 << 3,
	ORVAEG_SPAWN_STDERR_TO_DEV_NULL = 1 << 4,
	ORVAEG_SPAWN_CHILD_INHERITS_STDIN = 1 << 5,
	ORVAEG_SPAWN_FILE_AND_ARGV_ZERO = 1 << 6, /* argv[0] is the program, argv[1..] the vector */
} OrvaegSpawnFlags;

typedef void (*OrvaegSpawnChildSetupFunc) (gpointer user_data);

/* An i386 program is run through the emulator named by this variable (default: qemu-i386
 * when it is on PATH; an empty value runs it directly). Host programs always run directly. */
#define ORVAEG_SPAWN_EMULATOR_VARIABLE "ORVA_I386_EMULATOR"

/* Whether path is an i386 ELF program: such a program cannot be exec'd directly here and starts
 * through the emulator. */
gboolean orvaeg_spawn_is_i386_elf (const gchar *path);
/* The emulator that runs i386 programs (the setting above, "qemu-i386" from PATH when unset), or
 * NULL to run them directly (the setting is empty or the emulator is not found). */
gchar *orvaeg_spawn_find_emulator (void);

gboolean orvaeg_g_shell_parse_argv (const gchar *command_line, gint *argcp, gchar ***argvp,
        OrvaegError **error);
gchar *orvaeg_g_shell_quote (const gchar *unquoted_string);
gchar *orvaeg_g_shell_unquote (const gchar *quoted_string, OrvaegError **error);

gboolean orvaeg_g_spawn_command_line_sync (const gchar *command_line, gchar **standard_output,
        gchar **standard_error, gint *exit_status,
        OrvaegError **error);
gboolean orvaeg_g_spawn_async_with_pipes (const gchar *working_directory, gchar **argv, gchar **envp,
        OrvaegSpawnFlags flags,
        OrvaegSpawnChildSetupFunc child_setup,
        gpointer user_data, gint *child_pid,
        gint *standard_input, gint *standard_output,
        gint *standard_error, OrvaegError **error);

/* Runs argv [0] with exactly this vector, never through a shell (a name without "/" is looked up
 * along PATH; an i386 program goes through the emulator), and waits for it. A NULL
 * standard_output or standard_error leaves the child the caller's stream; stdin is /dev/null.
 * *exit_status is the exit code, or -1 when a signal ended the child, whose number goes to
 * *term_signal (0 after a normal exit). FALSE with error only when the program could not be
 * started or waited for. */
gboolean orvaeg_spawn_argv_sync (gchar **argv, gchar **standard_output, gchar **standard_error,
        gint *exit_status, gint *term_signal, OrvaegError **error);

ORVAEG_END_DECLS

#endif /* ORVAEG_SPAWN_H */
