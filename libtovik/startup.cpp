// startup.cpp: the launcher's start-up sequence: the runtime flags, the bundle, the option words,
// the memory-checker re-execution and the hook that finds assemblies in the bundle.
#include "startup.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bridge-init.h"
#include "cocoa-threads.h"
#include "exceptions.h"
#include "ide-commands.h"
#include "ide-config.h"
#include "platform-helpers.h"

#include "metadata/runtime/domain.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-startup.h"
#include "mini/exec/trampolines.h"
#include "orvaeg/orvaeg.h"
#include "platform/foundation/foundation.h"
#include "utils/orva-path.h"

extern "C" {
// Brings the process from native main to the managed program's entry point. tovik_main fixes the
// order: environment defaults, then the command line that may override them, then a possible
// restart under a memory checker, and only then threads, debugging and the runtime. The flags and
// the bundle path are process-wide state that the option parser and the assembly hook share with
// the rest of the bridge. The hook answers assembly requests by probing a few paths under the
// bundle, and the executable is opened and registered before it is run.
int32_t tovik_new_refcount = 0;
int32_t tovik_gengc = 0;
int32_t tovik_enable_debug_tracking = 0;
// Makes the assembly hook try the ".tovik-32" directory first, and selects the "ObjCRuntime"
// namespace in tovik_lookup_managed_type_name.
int32_t tovik_use_new_assemblies = 0;
int32_t tovik_log_level = 0;
int32_t tovik_debug_mode = 1;

// Filled by the first successful tovik_get_bundle_path and kept, so callers must not free the path
// they get.
char *tv_bundle_path = NULL;
}

typedef id (*MsgSendId) (id, SEL);
typedef void (*PerformAfterDelay) (id, SEL, SEL, id, double);
typedef void (*AddObserver) (id, SEL, id, SEL, id, id);

static id
send (id receiver, const char *selector)
{
	return STANDIN_FN_CAST (MsgSendId, objc_msgSend) (receiver, sel_registerName (selector));
}

extern "C" const char *
tovik_get_bundle_path (void)
{
	if (tv_bundle_path)
		return tv_bundle_path;
	id bundle = send ((id) objc_getClass ("NSBundle"), "mainBundle");
	const char *path = standin_string_utf8 (send (bundle, "bundlePath"));
	tv_bundle_path = orva_path_resolve_symlinks (path);
	return tv_bundle_path;
}

extern "C" void
debug_launch_time_print (const char *message)
{
	(void) message;
}

enum { OPTION_NO_VALUE,
	OPTION_VALUE };

typedef struct {
	const char *name;
	int kind;
} TovikOption;

// A new entry also needs a branch in the strcmp chain of tovik_read_options; without one it is
// recognised, uses up its value and has no effect.
static const TovikOption options [] = {
	{ "debugtrack", OPTION_NO_VALUE },
	{ "halvorn-port", OPTION_VALUE },
	{ "connection-mode", OPTION_VALUE },
	{ "app-arg", OPTION_VALUE },
	{ "setenv", OPTION_VALUE },
};

// Splits at the first '=' only: "A=b=c" sets A to "b=c". Text without '=' sets nothing. setenv
// copies both strings, so the working copy can be freed.
static void
apply_setenv (const char *value)
{
	char *copy = strdup (value);
	char *eq = strchr (copy, '=');
	if (eq) {
		*eq = 0;
		if (tovik_log_level > 2)
			NSLog (STANDIN_STR ("Tovik: Setting %s=%s"), copy, eq + 1);
		setenv (copy, eq + 1, 1);
	}
	free (copy);
}

// Accepts -name, --name and /name, with the value after '=' or ':' or in the next word. Unknown
// words are skipped and do not reach the managed program, which gets only the app-arg values,
// appended from *managed_argc on.
extern "C" void
tovik_read_options (int argc, char **argv, char **managed_argv, int *managed_argc)
{
	for (int i = 0; i < argc; i++) {
		const char *word = argv [i];
		const char *opt;
		if (word [0] == '-')
			opt = word [1] == '-' ? word + 2 : word + 1;
		else if (word [0] == '/')
			opt = word + 1;
		else
			continue;
		if (!*opt)
			continue;
		// The name ends at the first separator from its second character on.
		size_t name_len = 1 + strcspn (opt + 1, "=:");
		const char *value = NULL;
		// For "--setenv=A=b" the name is 6 characters long and the value is "A=b". A separator
		// with nothing after it leaves value NULL, so "--setenv=" takes the next word.
		if (opt [name_len] && opt [name_len + 1])
			value = opt + name_len + 1;
		const TovikOption *found = NULL;
		for (const TovikOption &o : options) {
			if (strlen (o.name) == name_len && !strncmp (o.name, opt, name_len))
				found = &o;
		}
		if (!found)
			continue;
		if (found->kind == OPTION_VALUE && !value) {
			if (i + 1 < argc) {
				// Advancing i keeps the value from being parsed as an option itself, even when it
				// starts with '-'.
				value = argv [++i];
			} else {
				NSLog (STANDIN_STR ("Tovik: --%s requires an argument."), found->name);
				continue;
			}
		}
		if (!strcmp (found->name, "debugtrack"))
			tovik_enable_debug_tracking = 1;
		else if (!strcmp (found->name, "halvorn-port"))
			tovik_set_halvorn_port ((int) strtol (value, NULL, 10));
		else if (!strcmp (found->name, "connection-mode"))
			tovik_set_connection_mode (value);
		else if (!strcmp (found->name, "app-arg"))
			managed_argv [(*managed_argc)++] = (char *) value;
		else if (!strcmp (found->name, "setenv"))
			apply_setenv (value);
	}
}

// Returns if there is nothing to do or the restart fails, and start-up then carries on in this
// process. When execv succeeds, control does not come back.
extern "C" void
check_valgrind (const char *program)
{
	const char *setting = getenv ("VALGRIND");
	if (!setting || !*setting)
		return;
	int nwords = 0;
	char **words = NULL;
	if (!orvaeg_g_shell_parse_argv (setting, &nwords, &words, NULL))
		return;
	// An i386 program cannot be exec'd from under the emulator: it starts through the emulator,
	// as the base library's spawn does; host programs run directly.
	char *emulator = orvaeg_spawn_is_i386_elf (words [0]) ? orvaeg_spawn_find_emulator () : NULL;
	int lead = emulator ? 1 : 0;
	// For "/usr/bin/valgrind -v" without an emulator this makes 4 slots: two words, the program
	// and the NULL that execv needs, which calloc supplies. An emulator takes one more slot in
	// front.
	char **args = (char **) calloc ((size_t) (lead + nwords + 2), sizeof (char *));
	if (emulator)
		args [0] = emulator;
	for (int i = 0; i < nwords; i++)
		args [lead + i] = words [i];
	args [lead + nwords] = (char *) program;

	fprintf (stderr, "Tovik: Executing with valgrind: %s\n", setting);
	fprintf (stderr, "Tovik: You must execute 'gdb program %i' and immediately detach for valgrind to start up properly\n", (int) getpid ());
	// The new process runs this same code and inherits the environment; with VALGRIND still set it
	// would restart itself again and again.
	unsetenv ("VALGRIND");
	setenv ("VALGRIND_RUNNING", "1", 1);
	execv (args [0], args);

	fprintf (stderr, "Tovik: Could not execute valgrind: %s\n", strerror (errno));
	// Only the vector is freed, as its entries belong to emulator, words and the caller.
	free (args);
	orvaeg_g_free (emulator);
	orvaeg_g_strfreev (words);
}

// A name from metadata must not lead out of the bundle.
static bool
name_is_safe (const char *name)
{
	// ".." is refused wherever it appears, so "a..b" fails as well. name must not be null.
	return !strchr (name, '/') && !strchr (name, '\\') && !strstr (name, "..");
}

// found reports that the file exists, even if opening it fails, so the caller stops there instead
// of trying other paths. It is only ever set to true; the caller clears it.
static OrvaAssembly *
probe (const char *format, const char *bundle, const char *culture, const char *file, bool *found)
{
	char *path = orvaeg_g_strdup_printf (format, bundle, culture, file);
	OrvaAssembly *assembly = NULL;
	if (orvaeg_g_file_test (path, ORVAEG_FILE_TEST_EXISTS)) {
		*found = true;
		assembly = orva_assembly_open (path, NULL);
	}
	orvaeg_g_free (path);
	return assembly;
}

extern "C" OrvaAssembly *
assembly_preload_hook (OrvaAssemblyName *aname, char **assemblies_path, void *user_data)
{
	(void) assemblies_path;
	(void) user_data;
	const char *name = orva_assembly_name_get_name (aname);
	const char *culture = orva_assembly_name_get_culture (aname);
	if (!culture)
		culture = "";
	if (!name || !name_is_safe (name) || !name_is_safe (culture))
		return NULL;
	size_t len = strlen (name);
	// The length test keeps name [len - 4] in range. "App.exe" has an extension, while
	// "System.Core" has none and becomes "System.Core.dll".
	bool has_ext = len > 3 && name [len - 4] == '.' &&
	        (!strcmp (name + len - 3, "exe") || !strcmp (name + len - 3, "dll"));
	char *file = has_ext ? orvaeg_strdup (name) : orvaeg_g_strdup_printf ("%s.dll", name);
	bool try_exe = !has_ext;
	const char *bundle = tovik_get_bundle_path ();
	OrvaAssembly *result = NULL;
	for (;;) {
		bool found = false;
		if (tovik_use_new_assemblies)
			result = probe ("%s/.tovik-32/%s/%s", bundle, culture, file, &found);
		// An empty culture gives a doubled slash in the path, which the file system reads as one.
		if (!found)
			result = probe ("%s/%s/%s", bundle, culture, file, &found);
		if (found || !try_exe)
			break;
		// ".exe" is as long as ".dll", so it can be overwritten in place. This second round
		// happens only for names that came without an extension.
		strcpy (file + strlen (file) - 4, ".exe");
		try_exe = false;
	}
	orvaeg_g_free (file);
	return result;
}

extern "C" int
qelvan_extension_main (int argc, char **argv)
{
	(void) argc;
	(void) argv;
	abort ();
}

extern "C" int
tovik_main (int argc, char **argv, bool is_extension)
{
	// Each word yields at most one app-arg, so with slot 0 taken at most argc + 1 slots fill up
	// and the cleared last one ends the list.
	char **managed_argv = (char **) alloca ((size_t) (argc + 2) * sizeof (char *));
	memset (managed_argv, 0, (size_t) (argc + 2) * sizeof (char *));
	managed_argv [0] = (char *) "tovik";
	int managed_argc = 1;

	tovik_setup ();

	// The notification center does not retain its observers, so this reference is deliberately not
	// released.
	id support = send (send ((id) tovik_support_class (), "alloc"), "init");

	const char *path = tovik_get_bundle_path ();
	if (chdir (path) != 0) {
		// Start-up goes on from wherever it is.
	}
	// These defaults come before the options are read, so that a setenv option can replace them.
	setenv ("ORVA_PATH", path, 1);
	setenv ("ORVA_XMLSERIALIZER_THS", "no", 1);
	setenv ("DYLD_BIND_AT_LAUNCH", "1", 1);
	setenv ("ORVA_REFLECTION_SERIALIZER", "yes", 1);
	setenv ("ORVA_DEBUG", "no-gdb-backtrace", 1);

	tovik_read_options (argc, argv, managed_argv, &managed_argc);

	// Has to run before threads and the runtime start, since a successful exec discards the whole
	// process image.
	check_valgrind (argv [0]);

	initialize_cocoa_threads (tovik_configure_debugging);
	tovik_start_debugging ();

	// Installed before the runtime is initialised, so that the hook is in place for whatever that
	// call loads.
	orva_install_assembly_preload_hook (assembly_preload_hook, NULL);
	tovik_start_profiling ();
	orva_set_signal_chaining (TRUE);
	orva_install_unhandled_exception_hook (tovik_unhandled_exception_handler, NULL);
	orva_jit_init_version ("Tovik", "v2.0.50727");

	tovik_init ();

	// "/Apps/Demo.app/Demo" gives "Demo.exe"; a name without a slash is used whole.
	const char *slash = strrchr (argv [0], '/');
	char *exe = orvaeg_g_strdup_printf ("%s.exe", slash ? slash + 1 : argv [0]);
	OrvaAssembly *assembly = tovik_open_and_register (exe);
	orvaeg_g_free (exe);

	tovik_register_all (path);

	SEL start = sel_registerName ("start");
	if (tovik_debug_mode) {
		send (support, "start");
	} else {
		PerformAfterDelay perform = STANDIN_FN_CAST (PerformAfterDelay, objc_msgSend);
		// The delayed call fires only once this thread's run loop is running, at the earliest five
		// seconds from now.
		perform (support, sel_registerName ("performSelector:withObject:afterDelay:"), start, nil, 5.0);
	}

	id center = send ((id) objc_getClass ("NSNotificationCenter"), "defaultCenter");
	AddObserver add_observer = STANDIN_FN_CAST (AddObserver, objc_msgSend);
	add_observer (center, sel_registerName ("addObserver:selector:name:object:"), support, sel_registerName ("memoryWarning:"), UIApplicationDidReceiveMemoryWarningNotification, nil);

	if (is_extension)
		return qelvan_extension_main (argc, argv);

	// Everything above must be in place by now, because this call runs the managed program.
	orva_jit_exec (orva_domain_get (), assembly, managed_argc, managed_argv);
	return 0;
}
