/*
 * orva-main.cpp: the command-line driver. Parses the runtime options, starts the JIT and runs
 * an assembly's entry point or one of the developer actions.
 */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "mini/x86/x86-call-conv.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-stats.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/exec/trace.h"
#include "metadata/startup/startup.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/main-args.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/attach.h"
#include "metadata/runtime/entry.h"
#include "mini/driver/compile-driver.h"
#include "mini/passes/ssa-form.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/image-name.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/class-setup.h"
#include "mini/x86/x86-emit.h"
#include "io-layer/wapi-io-private.h"
#include "io-layer/processes.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/object.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/object-internals.h"
#include "utils/orva-internal-hash.h"
#include "mini/aot/aot-compiler.h"
#include "utils/orva-counters.h"
#include "utils/orva-proclib.h"
#include "metadata/loader/orva-config.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/verifier/verify-internals.h"

// Turns a command line into one run of the runtime. orva_main reads the options up to the first
// argument without a dash, keeping what they ask for in locals, in globals of the JIT and in one
// action; help, listing and version requests print and return from inside that loop. After it the
// named file is probed, mini_init starts the runtime and start-up agents run. The action or a flag
// then picks regression tests, one method's compile or graph, a whole assembly's compile,
// ahead-of-time compilation, or the program itself. Paths that return after mini_init call
// mini_cleanup first, while some errors end the process with exit.
static gboolean orva_compile_all_requested;
int orva_use_llvm;
// -1 means there is no stat file; it also stays -1 when the file named by --statfile cannot be
// opened.
int mini_stats_fd = -1;
OrvaMethodDesc *orva_single_method_desc;
guint32 orva_single_method_regression_opt;
gboolean orva_do_single_method_regression;

// What the run does once the options are read. The last option that sets an action wins.
// Ahead-of-time compilation and --compile-all are separate flags, tested later on the path that
// DO_EXEC takes.
enum {
	DO_EXEC,
	DO_REGRESSION,
	DO_SINGLE_METHOD_REGRESSION,
	DO_COMPILE,
	DO_DRAW,
	DO_DEBUGGER
};

/* The option sets a regression run goes through, in order. */
static const guint32 opt_sets [] = {
	0,
	ORVA_OPT_PEEPHOLE,
	ORVA_OPT_BRANCH,
	ORVA_OPT_CFOLD,
	ORVA_OPT_FCMOV,
	ORVA_OPT_ALIAS_ANALYSIS,
	ORVA_OPT_SIMD,
	ORVA_OPT_SSE2,
	ORVA_OPT_SSE2 | ORVA_OPT_SIMD,
	ORVA_OPT_BRANCH | ORVA_OPT_PEEPHOLE | ORVA_OPT_INTRINS,
	ORVA_OPT_BRANCH | ORVA_OPT_PEEPHOLE | ORVA_OPT_INTRINS | ORVA_OPT_ALIAS_ANALYSIS,
	ORVA_OPT_BRANCH | ORVA_OPT_PEEPHOLE | ORVA_OPT_LINEARS,
	ORVA_OPT_BRANCH | ORVA_OPT_PEEPHOLE | ORVA_OPT_LINEARS | ORVA_OPT_COPYPROP,
	ORVA_OPT_BRANCH | ORVA_OPT_PEEPHOLE | ORVA_OPT_LINEARS | ORVA_OPT_CFOLD,
	ORVA_OPT_BRANCH | ORVA_OPT_PEEPHOLE | ORVA_OPT_LINEARS | ORVA_OPT_COPYPROP | ORVA_OPT_CONSPROP | ORVA_OPT_DEADCE,
	ORVA_OPT_BRANCH | ORVA_OPT_PEEPHOLE | ORVA_OPT_LINEARS | ORVA_OPT_COPYPROP | ORVA_OPT_CONSPROP | ORVA_OPT_DEADCE |
	        ORVA_OPT_ALIAS_ANALYSIS,
	0x28f7,
	0x28f7 | ORVA_OPT_TAILC,
	0x28f7 | ORVA_OPT_SSA,
	0x28f7 | ORVA_OPT_EXCEPTION,
	0x28f7 | ORVA_OPT_EXCEPTION | ORVA_OPT_CMOV,
	0x28f7 | ORVA_OPT_EXCEPTION | ORVA_OPT_ABCREM,
	0x28f7 | ORVA_OPT_EXCEPTION | ORVA_OPT_ABCREM | ORVA_OPT_SSAPRE,
	0x28f7 | ORVA_OPT_ABCREM,
	0x28f7 | ORVA_OPT_SSAPRE,
	0x28f7 | ORVA_OPT_ABCREM | ORVA_OPT_SHARED,
	ORVA_OPT_DEFAULT_MASK,
};

// Derived from the array, so a set added there is both run and included in the printed number of
// combinations.
#define OPT_SET_COUNT ((int) (sizeof (opt_sets) / sizeof (opt_sets [0])))

// The kinds of graph --graph=TYPE can draw. The kind number goes to orva_draw_graph and also
// decides at which stage orva_main stops the compile. Names are matched as prefixes of what the
// user typed, so no name here may be the beginning of a later one.
static const struct {
	const char *name;
	const char *desc;
	int kind;
} graph_names [] = {
	{ "cfg", "Control Flow", 1 },
	{ "dtree", "Dominator Tree", 2 },
	{ "code", "CFG showing code", 4 },
	{ "ssa", "CFG after SSA", 8 },
	{ "optc", "CFG after IR opts", 16 },
};

// Builds the comma-separated names of the set bits, lowest bit first; the caller frees the string.
// Bits without a name are left out, and flags of 0 give an empty string.
extern "C" char *
opt_descr (guint32 flags)
{
	OrvaegString *str = orvaeg_g_string_new ("");
	gboolean need_comma = FALSE;
	for (int i = 0; i < ORVA_OPT_NAMED_BITS; i++) {
		if (!(flags & (1u << i)) || !orva_opt_get_name (i))
			continue;
		// The comma goes in front of a name and not behind it, so skipped bits leave no stray
		// commas: two named bits with an unnamed one between them give "a,b".
		if (need_comma)
			orvaeg_g_string_append_c (str, ',');
		orvaeg_g_string_append (str, orva_opt_get_name (i));
		need_comma = TRUE;
	}
	return orvaeg_g_string_free (str, FALSE);
}

/* One option line: a 23-character column from column 5, the text from column 28. */
static void
print_option (const char *option, const char *text, const char *more = NULL)
{
	// An option wider than the column pushes its text right and needs a space of its own:
	// "--wapi=hps|semdel|seminfo" has 25 characters and takes this branch.
	if (strlen (option) > 23)
		printf ("    %s %s\n", option, text);
	else
		printf ("    %-23s%s\n", option, text);
	// 27 blanks are the 4 of the indent plus the 23 of the column, so the second line starts under
	// the text of the first.
	if (more)
		printf ("%27s%s\n", "", more);
}

static void
mini_usage (void)
{
	printf ("Usage is: orva [options] program [program-options]\n"
	        "\n"
	        "Development:\n");
	print_option ("--aot[=<options>]", "Compiles the assembly to native code");
	print_option ("--debug[=<options>]", "Enable debugging support, use --help-debug for details");
	print_option ("--debugger-agent=options", "Enable the debugger agent");
	print_option ("--profile[=profiler]", "Runs in profiling mode with the specified profiler module");
	print_option ("--trace[=EXPR]", "Enable tracing, use --help-trace for details");
	print_option ("--jitmap", "Output a jit method map to /tmp/perf-PID.map");
	print_option ("--help-devel", "Shows more options available to developers");
	printf ("\nRuntime:\n");
	print_option ("--config FILE", "Loads FILE as the Orva config");
	print_option ("--verbose, -v", "Increases the verbosity level");
	print_option ("--help, -h", "Show usage information");
	print_option ("--version, -V", "Show version information");
	print_option ("--runtime=VERSION", "Use the VERSION runtime, instead of autodetecting");
	print_option ("--optimize=OPT", "Turns on or off a specific optimization",
	        "Use --list-opt to get a list of optimizations");
	print_option ("--security[=mode]", "Turns on the unsupported security manager (off by default)",
	        "mode is one of cas, core-clr, verifiable or validil");
	print_option ("--attach=OPTIONS", "Pass OPTIONS to the attach agent in the runtime.",
	        "Currently the only supported option is 'disable'.");
	print_option ("--llvm, --nollvm", "Controls whenever the runtime uses LLVM to compile code.");
	print_option ("--gc=[gengc,boehm]", "Select the generational or the Boehm GC (runs orva or orva-gengc)");
	printf ("\n");
	// The line is left out altogether when the mask is empty, since it would end in an empty list.
	if (ORVA_OPTS_NOT_BUILT) {
		char *names = opt_descr (ORVA_OPTS_NOT_BUILT);
		printf ("Optimizations not built yet (off by default): %s\n", names);
		orvaeg_g_free (names);
	}
}

static void
mini_trace_usage (void)
{
	static const char *const items [][2] = {
		{ "all", "All assemblies" },
		{ "none", "No assemblies" },
		{ "program", "Entry point assembly" },
		{ "assembly", "Specifies an assembly" },
		{ "wrapper", "All wrappers bridging native and managed code" },
		{ "M:Type:Method", "Specifies a method" },
		{ "N:Namespace", "Specifies a namespace" },
		{ "T:Type", "Specifies a type" },
		{ "E:Type", "Specifies stack traces for an exception type" },
		{ "EXPR", "Includes expression" },
		{ "-EXPR", "Excludes expression" },
		{ "EXPR,EXPR", "Multiple expressions" },
		{ "disabled", "Don't print any output until toggled via SIGUSR2" },
	};
	printf ("Tracing options:\n"
	        "   --trace[=EXPR]        Trace every call, optional EXPR controls the scope\n"
	        "\n"
	        "EXPR is composed of:\n");
	for (const auto &item : items)
		printf ("    %-21s%s\n", item [0], item [1]);
}

static void
mini_debug_usage (void)
{
	// The empty strings among the arguments are printed at width 25 to indent continuation lines.
	// Format and arguments must change together: each "%25s" takes one empty string ahead of its
	// text.
	printf ("Debugging options:\n"
	        "   --debug[=OPTIONS]     Enable debugging support, optional OPTIONS is a comma\n"
	        "%25sseparated list of options\n"
	        "\n"
	        "OPTIONS is composed of:\n"
	        "    %-21s%s\n"
	        "    %-21s%s\n"
	        "%25s%s\n"
	        "%25s%s\n"
	        "%25s%s\n",
	        "", "casts", "Enable more detailed InvalidCastException messages.", "kdx-optimizations",
	        "Disable some JIT optimizations which are normally", "", "disabled when running inside the debugger.", "",
	        "This is useful if you plan to attach to the running", "", "process with the debugger.");
}

static void
mini_usage_jitdeveloper (void)
{
	printf ("Runtime and JIT debugging options:\n");
	print_option ("--breakonex", "Inserts a breakpoint on exceptions");
	print_option ("--break METHOD", "Inserts a breakpoint at METHOD entry");
	print_option ("--break-at-bb METHOD N", "Inserts a breakpoint in METHOD at BB N");
	print_option ("--compile METHOD", "Just compile METHOD in assembly");
	print_option ("--compile-all=N", "Compiles all the methods in the assembly multiple times (default: 1)");
	print_option ("--ncompile N", "Number of times to compile METHOD (default: 1)");
	print_option ("--print-vtable", "Print the vtable of all used classes");
	print_option ("--regression", "Runs the regression test contained in the assembly");
	print_option ("--single-method=OPTS", "Runs regressions with only one method optimized with OPTS at any time");
	print_option ("--statfile FILE", "Sets the stat file to FILE");
	print_option ("--stats", "Print statistics about the JIT operations");
	print_option ("--wapi=hps|semdel|seminfo", "IO-layer maintenance");
	print_option ("--inject-async-exc METHOD OFFSET", "Inject an asynchronous exception at METHOD");
	print_option ("--verify-all", "Run the verifier on all assemblies and methods");
	print_option ("--full-aot", "Avoid JITting any code");
	print_option ("--agent=ASSEMBLY[:ARG]",
	        "Loads the specific agent assembly and executes its Main method with the given argument before "
	        "loading the main assembly.");
	print_option ("--no-x86-stack-align", "Don't align stack on x86");
	printf ("\nOther options:\n"
	        "    --graph[=TYPE] METHOD  Draws a graph of the specified method:\n");
	for (const auto &g : graph_names)
		printf ("                           %-10s %s\n", g.name, g.desc);
}

static void
list_optimizations (void)
{
	for (int i = 0; i < ORVA_OPT_NAMED_BITS; i++) {
		if (!orva_opt_get_name (i))
			continue;
		// Optimizations that are not built are still listed, with a mark, because their names are
		// known to the option table.
		if (ORVA_OPTS_NOT_BUILT & (1u << i))
			printf ("                           %-10s %s (not built yet)\n", orva_opt_get_name (i),
			        orva_opt_get_desc (i));
		else
			printf ("                           %-10s %s\n", orva_opt_get_name (i), orva_opt_get_desc (i));
	}
}

static void
print_version (int verbose)
{
	char *build = orva_get_runtime_build_info ();
	printf ("Orva JIT compiler version %s\n"
	        "Copyright 2026 the Orva developers\n",
	        build);
	orvaeg_g_free (build);
	printf ("\tTLS:           normal\n"
	        "\tSIGSEGV:       altstack\n"
	        "\tNotification:  inotify\n"
	        "\tArchitecture:  x86\n"
	        "\tDisabled:      com,remoting\n"
	        "\tMisc:          softdebug \n"
	        "\tLLVM:          supported, not enabled.\n");
	char *gc = orva_gc_get_description ();
	printf ("\tGC:            %s\n", gc);
	orvaeg_g_free (gc);
	// With -v the runtime is started as well, to compare mscorlib with it. The count is the one
	// reached so far in the option loop, so "-v -V" runs this check and "-V -v" does not.
	if (verbose) {
		if (!orva_init ("orva"))
			return;
		const char *error = orva_check_corlib_version ();
		if (error) {
			fprintf (stderr, "The currently installed mscorlib doesn't match this runtime version.\n");
			fprintf (stderr, "The error is: %s\n", error);
			// Loaded just to tell the user which file was picked up; a failed load prints
			// "unknown" instead of a path.
			OrvaAssembly *corlib = orva_assembly_load_corlib (NULL, NULL);
			const char *file = corlib ? orva_image_get_filename (orva_assembly_get_image (corlib)) : NULL;
			fprintf (stderr, "mscorlib.dll loaded at: %s\n", file ? file : "unknown");
			exit (1);
		}
	}
}

/* Compiles every method of the assembly that can be compiled on its own, passes times; a
 * pass with errors ends the process with 1. */
static void
compile_all_methods (OrvaAssembly *assembly, int verbose, guint32 opts, int passes)
{
	OrvaImage *image = orva_assembly_get_image (assembly);
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_METHOD);
	for (int pass = 0; pass < passes; pass++) {
		int errors = 0, count = 0;
		// Metadata rows are numbered from 1, so the loop includes the last row and has no row 0.
		for (int i = 1; i <= rows; i++) {
			OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | i, NULL);
			// A generic method has no code of its own until its type parameters are given
			// arguments, so it cannot be compiled alone.
			if (!method || method->is_generic || orva_method_get_generic_container (method))
				continue;
			// These have no IL body to compile: internal calls and P/Invokes are implemented
			// natively, abstract methods have none, and a non-zero code type means something other
			// than IL.
			if ((method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) ||
			        (method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) ||
			        (method->flags & (METHOD_ATTRIBUTE_PINVOKE_IMPL | METHOD_ATTRIBUTE_ABSTRACT)))
				continue;
			// Methods of a generic type definition depend on the type's parameters even when they
			// declare none themselves.
			if (method->klass->generic_container)
				continue;
			OrvaMethodSignature *sig = orva_method_signature (method);
			char *desc = orva_method_full_name (method, TRUE);
			// desc is built before this test because the message needs it; from here on every way
			// out of the iteration has to free it.
			if (!sig) {
				printf ("Could not retrieve method signature for %s\n", desc);
				errors++;
				orvaeg_g_free (desc);
				continue;
			}
			if (sig->has_type_parameters) {
				orvaeg_g_free (desc);
				continue;
			}
			count++;
			if (verbose)
				printf ("Compiling %d %s\n", count, desc);
			// Must start as NULL for each method, since a non-NULL value after the call is what
			// counts as a failure. The returned code address is not needed here.
			OrvaObject *ex = NULL;
			orva_jit_compile_method_with_opt (method, orva_get_optimizations_for_method (method, opts), &ex);
			if (ex) {
				// An exception may carry no message, in which case an empty text is printed
				// between the quotes.
				OrvaString *message = ((OrvaException *) ex)->message;
				char *text = message ? orva_string_to_utf8 (message) : NULL;
				printf ("Compilation of %s failed with exception '%s':\n", desc, text ? text : "");
				orvaeg_g_free (text);
				errors++;
			}
			orvaeg_g_free (desc);
		}
		// Checked after the whole pass, so one run reports every failing method and not just the
		// first. Later passes are not started.
		if (errors)
			exit (1);
	}
}

/* Parses a method description and its basic-block number (or IL offset). */
static gboolean
parse_method_and_number (const char *name, const char *number, OrvaMethodDesc **desc, int *n)
{
	*desc = orva_method_desc_new (name, TRUE);
	// On failure the number is left untouched and the caller reports the bad name. The number
	// itself is not checked: atoi yields 0 for text that does not start with one.
	if (!*desc)
		return FALSE;
	*n = atoi (number);
	return TRUE;
}

// Restarts the program under the executable built for the other collector, with the same
// arguments. On success execvp does not return, and the new process parses its options from the
// beginning, so nothing read so far has to be handed over.
static void
switch_gc (char *argv [], const char *target_gc)
{
	// This test also ends the chain of restarts: the new process meets the same --gc option again
	// and must carry on when its collector already matches.
	if (strcmp (orva_gc_get_gc_name (), target_gc) == 0)
		return;
	char *program = orvaeg_strdup (argv [0]);
	size_t len = strlen (program);
	// Both suffixes are 6 characters long. With a target of gengc, "orva-boehm" is cut to "orva"
	// and becomes "orva-gengc"; a plain "orva" gets the suffix directly. The length test keeps a
	// name that is nothing but a suffix from being cut to an empty string.
	if (len > 6 && (strcmp (program + len - 6, "-gengc") == 0 || strcmp (program + len - 6, "-boehm") == 0))
		program [len - 6] = 0;
	char *name = orvaeg_g_strconcat (program, "-", target_gc, NULL);
	char *saved = argv [0];
	argv [0] = name;
	execvp (name, argv);
	// Reached when the other executable could not be started. The old name is put back before its
	// replacement is freed, and the run continues with the present collector.
	argv [0] = saved;
	orvaeg_g_free (name);
	orvaeg_g_free (program);
}

/* Runs the methods named test_<N> of an image with one optimisation set; a method must return
 * N. Adds its counts to the totals. */
static void
mini_regression_step (int verbose, OrvaImage *image, int *total_run, int *total_failed, guint32 opt)
{
	// The options are set again for each step, replacing those orva_main set before start-up or
	// those of the previous step.
	orva_set_defaults (verbose, opt);
	char *descr = opt_descr (opt);
	printf ("Test run: image=%s, opts=%s\n", orva_image_get_filename (image), descr);
	orvaeg_g_free (descr);

	/* Every method is compiled again with this set: forget the code of the previous one. */
	OrvaDomain *domain = orva_get_root_domain ();
	OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) domain->runtime_info;
	// The trampoline table is exchanged for a new one, so info gets a new pointer. The code table
	// is emptied and initialised again in place, so the domain's pointer to it does not change.
	if (info) {
		orvaeg_g_hash_table_destroy (info->jit_trampoline_hash);
		info->jit_trampoline_hash = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
		orva_internal_hash_table_destroy (domain->jit_code_hash);
		orva_jit_code_hash_init (domain->jit_code_hash);
	}

	// run includes methods that fail to compile; failed counts wrong results and cfailed counts
	// compile failures, and a method can be in one of the two at most.
	int run = 0, failed = 0, cfailed = 0;
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_METHOD);
	for (int i = 1; i <= rows; i++) {
		OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | i, NULL);
		if (!method)
			continue;
		const char *name = orva_method_get_name (method);
		if (strncmp (name, "test_", 5) != 0)
			continue;
		// atoi stops at the first character that is not a digit: test_42_add expects 42. A name
		// without a number after the prefix expects 0.
		int expected = atoi (name + 5);
		run++;
		OrvaObject *ex = NULL;
		gpointer code = orva_jit_compile_method_with_opt (method, opt, &ex);
		// A missing code address is the sign of failure here. The method is not run, and the
		// remaining tests go on.
		if (!code) {
			cfailed++;
			if (verbose)
				printf ("Test '%s' failed compilation.\n", name);
			continue;
		}
		if (verbose > 1)
			printf ("Running '%s' ...\n", name);
		// The compiled code is called directly as a C function, so a test has to take no arguments
		// and return an int.
		int result = ((int (*) (void)) code) ();
		if (result != expected) {
			failed++;
			printf ("Test '%s' failed result (got %d, expected %d).\n", name, result, expected);
		}
	}
	// The division cannot be by zero, because both failure counts rise only after run has. With 50
	// run, 1 wrong and 2 not compiled, the line shows 47 * 100 / 50 = 94.00%.
	if (failed > 0 || cfailed > 0)
		printf ("Results: total tests: %d, failed: %d, cfailed: %d (pass: %.2f%%)\n", run, failed, cfailed,
		        ((double) (run - failed - cfailed)) * 100 / run);
	else
		printf ("Results: total tests: %d, all pass \n", run);
	printf ("Elapsed time: %f secs (%f, %f), Code size: %d\n\n", 0.0, 0.0, 0.0, 0);
	*total_run += run;
	*total_failed += failed + cfailed;
}

// Runs the tests of each image under the option sets and returns the process's exit status: 0 when
// nothing failed, 1 otherwise. The totals add up over sets and images, so 10 tests in one image
// under 27 sets are reported as 270.
static int
mini_regression (int verbose, guint32 exclude, int count, char *images [])
{
	int total_run = 0, total_failed = 0;
	for (int i = 0; i < count; i++) {
		OrvaImageOpenStatus status;
		OrvaAssembly *assembly = orva_assembly_open (images [i], &status);
		if (!assembly) {
			/* A program that cannot be loaded runs none of its tests: that is a failure. */
			fprintf (stderr, "failed to load assembly: %s\n", images [i]);
			total_failed++;
			continue;
		}
		OrvaImage *image = orva_assembly_get_image (assembly);
		if (orva_do_single_method_regression) {
			printf ("Single method regression: %d methods\n", 0);
			continue;
		}
		// The bits in exclude are removed from the set being tested, so two different entries may
		// end up testing the same options.
		for (int j = 0; j < OPT_SET_COUNT; j++)
			mini_regression_step (verbose, image, &total_run, &total_failed, opt_sets [j] & ~exclude);
	}
	if (total_failed > 0) {
		// total_run can be 0 here, because an image that cannot be loaded adds a failure without
		// adding a test; the percentage is then printed as 0.00.
		printf ("Overall results: tests: %d, failed: %d, opt combinations: %d (pass: %.2f%%)\n", total_run,
		        total_failed, OPT_SET_COUNT,
		        total_run ? ((double) (total_run - total_failed)) * 100 / total_run : 0.0);
		printf ("Regression ERRORS!\n");
		return 1;
	}
	printf ("Overall results: tests: %d, 100%% pass, opt combinations: %d\n", total_run, OPT_SET_COUNT);
	return 0;
}

/* The debug words of "--debug=": each matched as a prefix of the rest of the list. */
static gboolean
parse_debug_options (const char *p)
{
	// For "casts,gdb" the first turn sets casts and steps over the comma, the second sets gdb and
	// reaches the end. Flags set before a bad word stay set, which does no harm because orva_main
	// then returns.
	OrvaDebugOptions *opt = mini_get_debug_options ();
	do {
		// Catches an empty list, as in "--debug=": the loop body runs once before its condition is
		// tested.
		if (!*p) {
			fprintf (stderr, "Syntax error; expected debug option name\n");
			return FALSE;
		}
		if (strncmp (p, "casts", 5) == 0) {
			opt->casts = TRUE;
			p += 5;
		} else if (strncmp (p, "kdx-optimizations", 17) == 0) {
			opt->debugger_agent = TRUE;
			p += 17;
		} else if (strncmp (p, "gdb", 3) == 0) {
			opt->gdb = TRUE;
			p += 3;
		} else {
			fprintf (stderr, "Invalid debug option `%s', use --help-debug for details\n", p);
			return FALSE;
		}
		if (*p == ',') {
			p++;
			// A comma must be followed by another word. Without this test a trailing comma would
			// reach the loop condition and end the list as if it were complete.
			if (!*p) {
				fprintf (stderr, "Syntax error; expected debug option name\n");
				return FALSE;
			}
		}
	} while (*p);
	return TRUE;
}

extern "C" int
orva_main (int argc, char *argv [])
{
	int action = DO_EXEC;
	int mini_verbose_level = 0;
	int count = 1;
	int i;
	const char *mname = NULL;
	const char *config_file = NULL;
	const char *forced_version = NULL;
	const char *trace_options = NULL;
	gboolean enable_debugging = FALSE;
	int graph_kind = 0;
	char *profile_options = NULL;
	gboolean want_profile = FALSE;
	char *attach_options = NULL;
	char *aot_options = NULL;
	OrvaegPtrArray *agents = NULL;
	guint32 exclude = 0;

	setlocale (LC_ALL, "");
	/* A debugger started from a crash report would attach to the emulator, not to the program. */
	mini_get_debug_options ()->no_gdb_backtrace = TRUE;
	orva_hwcap_init ();
	// Parsing NULL gives the set used when neither --optimize= nor -O= appears; either of them
	// replaces opt.
	guint32 opt = parse_optimizations (NULL);
	orva_arch_cpu_optimizations (&exclude);

	// Stops at the first argument without a dash; i then marks the program and all that follows
	// belongs to it. For "orva -v prog.exe -x" it stops at i = 2, and the program gets prog.exe
	// and -x. Options that take a separate value advance i themselves, so the value is not read as
	// the program.
	for (i = 1; i < argc; ++i) {
		if (argv [i][0] != '-')
			break;
		if (strcmp (argv [i], "--regression") == 0) {
			action = DO_REGRESSION;
		} else if (strncmp (argv [i], "--single-method=", 16) == 0) {
			// The "-all," in front switches everything off first, so the result holds just the
			// options named: "cfold" is parsed as "-all,cfold".
			char *full = orvaeg_g_strconcat ("-all,", argv [i] + 16, NULL);
			orva_single_method_regression_opt = parse_optimizations (full);
			orvaeg_g_free (full);
			action = DO_SINGLE_METHOD_REGRESSION;
		} else if (strcmp (argv [i], "--verbose") == 0 || strcmp (argv [i], "-v") == 0) {
			mini_verbose_level++;
		} else if (strcmp (argv [i], "--version") == 0 || strcmp (argv [i], "-V") == 0) {
			print_version (mini_verbose_level);
			return 0;
		} else if (strcmp (argv [i], "--help") == 0 || strcmp (argv [i], "-h") == 0) {
			mini_usage ();
			return 0;
		} else if (strcmp (argv [i], "--help-trace") == 0) {
			mini_trace_usage ();
			return 0;
		} else if (strcmp (argv [i], "--help-devel") == 0) {
			mini_usage_jitdeveloper ();
			return 0;
		} else if (strcmp (argv [i], "--help-debug") == 0) {
			mini_debug_usage ();
			return 0;
		} else if (strcmp (argv [i], "--list-opt") == 0) {
			list_optimizations ();
			return 0;
		} else if (strcmp (argv [i], "--statfile") == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "error: --statfile requires a filename argument\n");
				return 1;
			}
			FILE *f = fopen (argv [++i], "w+");
			// The FILE is not closed, since closing it would also close the descriptor kept here.
			mini_stats_fd = f ? fileno (f) : -1;
		} else if (strncmp (argv [i], "--optimize=", 11) == 0) {
			opt = parse_optimizations (argv [i] + 11);
		} else if (strncmp (argv [i], "-O=", 3) == 0) {
			opt = parse_optimizations (argv [i] + 3);
		} else if (strcmp (argv [i], "--gc=gengc") == 0) {
			// Returns when the collector already matches or the other executable cannot be
			// started; in both cases option parsing goes on.
			switch_gc (argv, "gengc");
		} else if (strcmp (argv [i], "--gc=boehm") == 0) {
			switch_gc (argv, "boehm");
		} else if (strcmp (argv [i], "--config") == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "error: --config requires a filename argument\n");
				return 1;
			}
			config_file = argv [++i];
		} else if (strcmp (argv [i], "--ncompile") == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "error: --ncompile requires an argument\n");
				return 1;
			}
			// Sets the action too, but --compile must still name the method: without it the check
			// after start-up prints the usage. A count of 0 compiles nothing.
			count = atoi (argv [++i]);
			action = DO_COMPILE;
		} else if (strcmp (argv [i], "--trace") == 0) {
			// An empty string, not NULL: NULL means tracing was not asked for, while "" asks for
			// it without an expression.
			trace_options = "";
		} else if (strncmp (argv [i], "--trace=", 8) == 0) {
			trace_options = argv [i] + 8;
		} else if (strcmp (argv [i], "--breakonex") == 0) {
			mini_get_debug_options ()->breakonex = TRUE;
		} else if (strcmp (argv [i], "--break") == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "Missing method name in --break command line option\n");
				return 1;
			}
			// A bad name is reported but does not stop the run, unlike the malformed names of the
			// two options below.
			if (!orva_debugger_insert_breakpoint (argv [++i], FALSE))
				fprintf (stderr, "Error: invalid method name '%s'\n", argv [i]);
		} else if (strcmp (argv [i], "--break-at-bb") == 0) {
			if (i + 2 >= argc) {
				fprintf (stderr, "Missing method name or bb num in --break-at-bb command line option.");
				return 1;
			}
			if (!parse_method_and_number (argv [i + 1], argv [i + 2], &orva_break_at_bb_method,
			            &orva_break_at_bb_bb_num)) {
				fprintf (stderr, "Method name is in a bad format in --break-at-bb command line option.");
				return 1;
			}
			i += 2;
		} else if (strcmp (argv [i], "--inject-async-exc") == 0) {
			if (i + 2 >= argc) {
				fprintf (stderr, "Missing method name or position in --inject-async-exc command line option\n");
				return 1;
			}
			if (!parse_method_and_number (argv [i + 1], argv [i + 2], &orva_inject_async_exc_method,
			            &orva_inject_async_exc_pos)) {
				fprintf (stderr, "Method name is in a bad format in --inject-async-exc command line option\n");
				return 1;
			}
			i += 2;
		} else if (strcmp (argv [i], "--verify-all") == 0) {
			orva_verifier_enable_verify_all ();
		} else if (strcmp (argv [i], "--full-aot") == 0) {
			orva_aot_only = TRUE;
		} else if (strcmp (argv [i], "--print-vtable") == 0) {
			orva_print_vtable = TRUE;
		} else if (strcmp (argv [i], "--stats") == 0) {
			// Two switches are needed: this one for the runtime's counters, and the enabled flag,
			// without which orva_jit_stats_shutdown prints nothing.
			orva_counters_enable (-1);
			orva_jit_stats.enabled = TRUE;
		} else if (strcmp (argv [i], "--aot") == 0 || strncmp (argv [i], "--aot=", 6) == 0) {
			orva_compile_aot = TRUE;
			// "--aot" is 5 characters long, so index 5 is either the '=' or the terminating zero
			// and can be read in both forms.
			aot_options = argv [i][5] == '=' ? argv [i] + 6 : NULL;
		} else if (strcmp (argv [i], "--compile-all") == 0) {
			// Goes through the normal path up to the opened assembly and is diverted there. This
			// form resets an action chosen earlier and the count; the "=N" form changes only the
			// count and the flag.
			action = DO_EXEC;
			count = 1;
			orva_compile_all_requested = TRUE;
		} else if (strncmp (argv [i], "--compile-all=", 14) == 0) {
			count = atoi (argv [i] + 14);
			orva_compile_all_requested = TRUE;
		} else if (strncmp (argv [i], "--runtime=", 10) == 0) {
			forced_version = argv [i] + 10;
		} else if (strcmp (argv [i], "--jitmap") == 0) {
		} else if (strcmp (argv [i], "--profile") == 0) {
			want_profile = TRUE;
			profile_options = NULL;
		} else if (strncmp (argv [i], "--profile=", 10) == 0) {
			want_profile = TRUE;
			profile_options = argv [i] + 10;
		} else if (strncmp (argv [i], "--agent=", 8) == 0) {
			if (!agents)
				agents = orvaeg_g_ptr_array_new ();
			// The array holds pointers into argv, not copies; the agent loop copies each one
			// before splitting it.
			orvaeg_g_ptr_array_add (agents, argv [i] + 8);
		} else if (strncmp (argv [i], "--attach=", 9) == 0) {
			attach_options = argv [i] + 9;
		} else if (strcmp (argv [i], "--compile") == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "error: --compile option requires a method name argument\n");
				return 1;
			}
			mname = argv [++i];
			action = DO_COMPILE;
		} else if (strncmp (argv [i], "--graph=", 8) == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "error: --graph option requires a method name argument\n");
				return 1;
			}
			const char *kind = argv [i] + 8;
			graph_kind = 0;
			// The first name that begins the typed text wins. graph_kind stays 0 when none does,
			// which is why no entry may have kind 0.
			for (const auto &g : graph_names)
				if (strncmp (kind, g.name, strlen (g.name)) == 0) {
					graph_kind = g.kind;
					break;
				}
			if (!graph_kind) {
				fprintf (stderr, "Invalid graph name provided: %s\n", kind);
				exit (1);
			}
			mname = argv [++i];
			action = DO_DRAW;
		} else if (strcmp (argv [i], "--graph") == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "error: --graph option requires a method name argument\n");
				return 1;
			}
			mname = argv [++i];
			// Without a type the control-flow graph is drawn, the same as --graph=cfg.
			graph_kind = 1;
			action = DO_DRAW;
		} else if (strcmp (argv [i], "--debug") == 0) {
			enable_debugging = TRUE;
		} else if (strncmp (argv [i], "--debug=", 8) == 0) {
			enable_debugging = TRUE;
			if (!parse_debug_options (argv [i] + 8))
				return 1;
		} else if (strncmp (argv [i], "--debugger-agent=", 17) == 0) {
			orva_debugger_agent_parse_options (argv [i] + 17);
			mini_get_debug_options ()->debugger_agent = TRUE;
			enable_debugging = TRUE;
		} else if (strcmp (argv [i], "--security") == 0) {
			// The bare option means the same as --security=cas below, so the two branches have to
			// be kept alike.
			orva_verifier_set_mode (2);
			orva_security_set_mode (ORVA_SECURITY_MODE_CAS);
			orva_activate_security_manager ();
		} else if (strncmp (argv [i], "--security=", 11) == 0) {
			const char *mode = argv [i] + 11;
			if (strcmp (mode, "temporary-quav-hack") == 0) {
				orva_security_set_mode (ORVA_SECURITY_MODE_TEMPORARY);
			} else if (strcmp (mode, "core-clr") == 0) {
				orva_verifier_set_mode (2);
				orva_security_enable_core_clr ();
			} else if (strcmp (mode, "core-clr-test") == 0) {
				orva_security_set_mode (ORVA_SECURITY_MODE_CORE_CLR);
				orva_security_core_clr_test = TRUE;
			} else if (strcmp (mode, "cas") == 0) {
				orva_verifier_set_mode (2);
				orva_security_set_mode (ORVA_SECURITY_MODE_CAS);
				orva_activate_security_manager ();
			} else if (strcmp (mode, "validil") == 0) {
				orva_verifier_set_mode (1);
			} else if (strcmp (mode, "verifiable") == 0) {
				orva_verifier_set_mode (2);
			} else {
				fprintf (stderr, "error: --security= option has invalid argument (cas, core-clr, verifiable or "
				                 "validil)\n");
				return 1;
			}
		} else if (strcmp (argv [i], "--desktop") == 0) {
			orva_gc_set_desktop_mode ();
		} else if (strcmp (argv [i], "--server") == 0) {
			orva_config_set_server_mode (TRUE);
		} else if (strcmp (argv [i], "--inside-kdx") == 0) {
			action = DO_DEBUGGER;
		} else if (strncmp (argv [i], "--wapi=", 7) == 0) {
			const char *sub = argv [i] + 7;
			// The subcommand gets the arguments from the --wapi option itself onward, so that
			// option is its argv [0]. The process returns afterwards without starting the runtime.
			if (strcmp (sub, "hps") == 0)
				mini_wapi_hps (argc - i, argv + i);
			else if (strcmp (sub, "semdel") == 0)
				mini_wapi_semdel (argc - i, argv + i);
			else if (strcmp (sub, "seminfo") == 0)
				mini_wapi_seminfo (argc - i, argv + i);
			else {
				fprintf (stderr, "Invalid --wapi suboption: '%s'\n", sub);
				return 1;
			}
			return 0;
		} else if (strcmp (argv [i], "--no-x86-stack-align") == 0) {
			orva_do_x86_stack_align = FALSE;
		} else if (strcmp (argv [i], "--llvm") == 0) {
			fprintf (stderr, "Orva Warning: --llvm not enabled in this runtime.\n");
		} else if (strcmp (argv [i], "--nollvm") == 0) {
			orva_use_llvm = FALSE;
		} else {
			fprintf (stderr, "Unknown command line option: '%s'\n", argv [i]);
			return 1;
		}
	}

	// argv ends with a NULL at argc, so this is true when the options used up the whole command
	// line and no program is named.
	if (!argv [i]) {
		mini_usage ();
		return 1;
	}

	if (getenv ("ORVA_XDEBUG"))
		enable_debugging = TRUE;
	if (want_profile)
		orva_profiler_load (profile_options);
	orva_attach_parse_options (attach_options);
	// Runs after the loop, so with several --trace options just the last one is parsed.
	if (trace_options && !orva_jit_set_trace_options (trace_options)) {
		fprintf (stderr, "Invalid trace options: %s\n", trace_options);
		return 1;
	}

	char *exe = wapi_process_get_path (getpid ());
	if (exe) {
		wapi_process_set_cli_launcher (exe);
		orvaeg_g_free (exe);
	}
	if (action == DO_EXEC || orva_compile_aot)
		orvaeg_g_set_prgname (argv [i]);

	if (action == DO_DEBUGGER) {
		fprintf (stderr, "The Orva Debugger is no longer supported.\n");
		return 1;
	}
	if (enable_debugging)
		orva_debug_init (1);

	/* A program that cannot be opened is refused before the runtime starts: the loader has
	 * said why, and a half-started runtime would only add failures of its own. Errors in the
	 * settings are reported first, as when the program opens (start-up reads them again). */
	mini_parse_debug_options ();
	// The regression actions take a list of images, and mini_regression counts one that does not
	// load as a failure and goes on; refusing the first here would skip the others.
	if (action != DO_REGRESSION && action != DO_SINGLE_METHOD_REGRESSION) {
		OrvaImageOpenStatus probe_status;
		OrvaImage *probe = orva_image_open (argv [i], &probe_status);
		if (!probe) {
			if (probe_status == ORVA_IMAGE_ERROR_ERRNO)
				fprintf (stderr, "Cannot open assembly '%s': %s.\n", argv [i], orva_image_strerror (probe_status));
			return 1;
		}
		// The probe serves only as a test; the assembly is opened again by name once the runtime
		// is up.
		orva_image_close (probe);
	}

	orva_set_defaults (mini_verbose_level, opt);
	OrvaDomain *domain = mini_init (argv [i], forced_version);
	// The address of a local in this frame tells the collector where the stack to scan ends. The
	// frames of the calls made from here lie on the inner side of it.
	orva_gc_set_stack_end (&domain);

	/* Start-up agents run before the main assembly is opened, on the main thread. */
	for (guint a = 0; agents && a < agents->len; a++) {
		// Copied because the split below writes a zero over the colon, which would otherwise cut
		// the string in argv.
		char *agent = orvaeg_strdup ((char *) agents->pdata [a]);
		char *colon = strchr (agent, ':');
		if (colon)
			*colon = '\0';
		OrvaInternalThread *current = orva_thread_internal_current ();
		orva_thread_set_main (current ? current->root_domain_thread : NULL);
		// Only the first colon splits: "a.dll:x:y" runs a.dll with the argument "x:y", and no
		// colon gives NULL. The argument points into agent, so agent is freed after the call.
		gboolean ran = orva_attach_run_agent (domain, agent, colon ? colon + 1 : NULL, NULL);
		orvaeg_g_free (agent);
		// A failing agent ends the run before the main assembly is opened.
		if (!ran) {
			mini_cleanup (domain);
			return 1;
		}
	}

	switch (action) {
	case DO_REGRESSION:
	case DO_SINGLE_METHOD_REGRESSION:
		orva_do_single_method_regression = action == DO_SINGLE_METHOD_REGRESSION;
		// i is reused for the exit status; the old value has already been used to pass the image
		// list. The result is kept across the clean-up and returned after it.
		i = mini_regression (mini_verbose_level, exclude, argc - i, argv + i);
		mini_cleanup (domain);
		return i;
	case DO_COMPILE:
		// Exactly one assembly must follow the options, and mname is still NULL when --ncompile
		// was given without --compile.
		if (argc - i != 1 || !mname) {
			fprintf (stderr, "Usage: mini --ncompile num --compile method assembly\n");
			mini_cleanup (domain);
			return 1;
		}
		break;
	case DO_DRAW:
		if (argc - i != 1 || !mname) {
			mini_usage ();
			mini_cleanup (domain);
			return 1;
		}
		break;
	default:
		break;
	}

	const char *aname = argv [i];
	// The regression actions have returned by now, and compiling or drawing one method reads no
	// configuration. Ahead-of-time compilation and --compile-all do, as they normally run under
	// DO_EXEC.
	if (action == DO_EXEC)
		orva_config_parse (config_file);
	OrvaImageOpenStatus status;
	OrvaAssembly *assembly = orva_assembly_open (aname, &status);
	if (!assembly) {
		fprintf (stderr, "Cannot open assembly '%s': %s.\n", aname, orva_image_strerror (status));
		mini_cleanup (domain);
		return 1;
	}
	// The assembly is not known when the trace options are parsed, so it is supplied here, before
	// any of its methods is compiled below.
	if (orva_jit_trace_calls)
		orva_trace_set_assembly (assembly);

	if (action == DO_COMPILE || action == DO_DRAW) {
		OrvaMethodDesc *desc = orva_method_desc_new (mname, FALSE);
		if (!desc) {
			fprintf (stderr, "Invalid method name %s\n", mname);
			mini_cleanup (domain);
			// 3 tells a method name that is malformed or not found from the other failures, which
			// return 1.
			return 3;
		}
		OrvaMethod *method = orva_method_desc_search_in_image (desc, orva_assembly_get_image (assembly));
		orva_method_desc_free (desc);
		if (!method) {
			fprintf (stderr, "Cannot find method %s\n", mname);
			mini_cleanup (domain);
			return 3;
		}
		if (action == DO_DRAW) {
			/* the compile stage each kind draws after: cfg, dtree and code, ssa, optc */
			int parts = graph_kind == 1 ? 0 : graph_kind == 8 ? 2 :
			        graph_kind == 16                          ? 3 :
			                                                    1;
			// The dominator tree is drawn from a compile with the loop option added, whatever
			// --optimize said; the other kinds use opt as it is.
			guint32 mask = graph_kind == 2 ? opt | ORVA_OPT_LOOP : opt;
			OrvaCompile *cfg = mini_method_compile (method, mask, orva_get_root_domain (), 0, parts);
			// The SSA stage depends on the chosen options and may not have run. comp_done records
			// whether it did, and without it there is no SSA graph to draw.
			if (graph_kind == 8 && !(cfg->comp_done & ORVA_COMP_SSA)) {
				orvaeg_warning ("no SSA info available (use -O=deadce)");
				orva_destroy_compile (cfg);
				mini_cleanup (domain);
				return 1;
			}
			orva_draw_graph (cfg, graph_kind);
			orva_destroy_compile (cfg);
			mini_cleanup (domain);
			return 0;
		}
		for (int n = 0; n < count; n++) {
			OrvaObject *ex = NULL;
			orva_jit_compile_method_with_opt (method, opt, &ex);
		}
		mini_cleanup (domain);
		return 0;
	}

	if (orva_compile_all_requested) {
		// One assembly is expected, because nothing would run to receive further arguments.
		if (argc - i != 1) {
			mini_usage ();
			mini_cleanup (domain);
			return 1;
		}
		/* No managed thread can be started yet: the methods are compiled on this one. */
		compile_all_methods (assembly, mini_verbose_level, opt, count);
		mini_cleanup (domain);
		return 0;
	}

	const char *error = orva_check_corlib_version ();
	if (error) {
		OrvaAssembly *corlib = orva_assembly_load_corlib (NULL, NULL);
		fprintf (stderr, "Corlib not in sync with this runtime: %s\n", error);
		fprintf (stderr, "Loaded from: %s\n",
		        corlib ? orva_image_get_filename (orva_assembly_get_image (corlib)) : "unknown");
		fprintf (stderr, "Build the class library of this source tree, or point ORVA_PATH at a matching one.\n");
		// Checked before any program or ahead-of-time compile goes ahead, so neither starts on a
		// class library that does not match the runtime.
		exit (1);
	}

	if (orva_compile_aot) {
		// Here the remaining arguments are not passed to a program: each names another assembly to
		// compile, and the first failure ends the process.
		for (int k = i; k < argc; k++) {
			OrvaAssembly *ass = orva_domain_assembly_open (domain, argv [k]);
			if (!ass) {
				fprintf (stderr, "Can not open image %s\n", argv [k]);
				exit (1);
			}
			/* The image compiled must be the file named, not an assembly of that name loaded from
			 * elsewhere; its image would be written beside the other file. */
			char *wanted = realpath (argv [k], NULL);
			char *loaded = realpath (orva_image_get_filename (orva_assembly_get_image (ass)), NULL);
			// A path that cannot be resolved is NULL and cannot be compared, so the check lets it
			// pass. If ./lib/a.dll was named but /usr/lib/a.dll was loaded, the two differ and the
			// run stops.
			gboolean same = !wanted || !loaded || strcmp (wanted, loaded) == 0;
			// realpath allocates its result with malloc, hence free and not orvaeg_g_free.
			free (wanted);
			free (loaded);
			if (!same) {
				fprintf (stderr,
				        "Error: Loaded assembly '%s' doesn't match original file name '%s'. Set ORVA_PATH to the "
				        "assembly's location.\n",
				        orva_image_get_filename (orva_assembly_get_image (ass)), argv [k]);
				exit (1);
			}
			if (orva_compile_assembly (ass, opt, aot_options) != 0) {
				fprintf (stderr, "AOT of image %s failed.\n", argv [k]);
				exit (1);
			}
		}
		orva_thread_manage ();
		mini_cleanup (domain);
		return orva_environment_exitcode_get ();
	}

	// The assembly was opened above; this opens it by name in the domain as well. The result is
	// used only as a test, and execution goes on with the earlier pointer.
	if (!orva_domain_assembly_open (domain, aname)) {
		fprintf (stderr, "Can not open image %s\n", aname);
		exit (1);
	}
	// Has to come before the entry point runs for the program to find its code compiled ahead.
	if (opt & ORVA_OPT_PRECOMP)
		orva_precompile_assemblies ();
	// The list starts with the program's own path, so the program's name is its first entry and
	// its arguments follow.
	orva_jit_exec (domain, assembly, argc - i, argv + i);
	orva_thread_manage ();
	mini_cleanup (domain);
	// Read last, so an exit code set while threads finish or during clean-up still counts. The
	// result of orva_jit_exec is not used for it.
	return orva_environment_exitcode_get ();
}
