/*
 * jit-options.cpp: the JIT's options: the optimisation mask and its names, the debug words
 * (--debug and ORVA_DEBUG), the runtime's own command-line options and the setters of the
 * embedding API.
 */
#include "mini/driver/jit-options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/runtime/domain.h"
#include "mini/driver/jit-stats.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/trace.h"
#include "mini/x86/x86-call-conv.h"
#include "utils/orva-counters.h"
#include "utils/orva-proclib.h"

// Holds the JIT's process-wide settings in plain globals and one debug record, filled from the
// command line, the environment or the embedding calls. Optimisation text is turned into a mask by
// parse_optimizations, and orva_set_optimizations then stores it and derives generic sharing
// support for value types from it. That step reads orva_aot_only, so the AOT-only flag has to be
// set first. Nothing here takes a lock.
guint32 default_opt;
// Tells a mask that was chosen, even 0, from one that was never set.
gboolean default_opt_set;
int mini_verbose;
int orva_aot_only;
int orva_do_signal_chaining;
int orva_do_crash_chaining;
// The parsed trace specification from orva_trace_parse_options.
gpointer orva_jit_trace_calls;
int orva_dont_free_domains;
/* Where the driver's --inject-async-exc throws: the compile driver reads it, clean-up frees it. */
OrvaMethodDesc *orva_inject_async_exc_method;
int orva_inject_async_exc_pos;

// The single instance: mini_get_debug_options hands out its address, so a write through that
// pointer changes the options for every reader.
static OrvaDebugOptions debug_options;

// The index is the bit number, so the NULL pair must stay: it keeps bit 22 unnamed and "sse2" at
// bit 23. Order matters for matching too, because names are compared as prefixes: "ssapre" has to
// come before "ssa" and "gsharedvt" before "gshared", or the shorter name would match first.
static const char *const opt_names [ORVA_OPT_NAMED_BITS][2] = {
	{ "peephole", "Peephole postpass" },
	{ "branch", "Branch optimizations" },
	{ "inline", "Inline method calls" },
	{ "cfold", "Constant folding" },
	{ "consprop", "Constant propagation" },
	{ "copyprop", "Copy propagation" },
	{ "deadce", "Dead code elimination" },
	{ "linears", "Linear scan global reg allocation" },
	{ "cmov", "Conditional moves" },
	{ "shared", "Emit per-domain code" },
	{ "sched", "Instruction scheduling" },
	{ "intrins", "Intrinsic method implementations" },
	{ "tailc", "Tail recursion and tail calls" },
	{ "loop", "Loop related optimizations" },
	{ "fcmov", "Fast x86 FP compares" },
	{ "leaf", "Leaf procedures optimizations" },
	{ "aot", "Usage of Ahead Of Time compiled code" },
	{ "precomp", "Precompile all methods before executing Main" },
	{ "abcrem", "Array bound checks removal" },
	{ "ssapre", "SSA based Partial Redundancy Elimination" },
	{ "exception", "Optimize exception catch blocks" },
	{ "ssa", "Use plain SSA form" },
	{ NULL, NULL },
	{ "sse2", "SSE2 instructions on x86" },
	{ "gsharedvt", "Generic sharing for valuetypes" },
	{ "gshared", "Generic Sharing" },
	{ "simd", "Simd intrinsics" },
	{ "unsafe", "Remove bound checks and perform other dangerous changes" },
	{ "alias-analysis", "Alias analysis of locals" },
};

/* Handlers for "name=argument"; none of the names takes one. */
static void (*const opt_arg_handlers [ORVA_OPT_NAMED_BITS]) (const char *) = {};

// NULL for a bit out of range and also for the unnamed bit, so callers that list the options must
// test for it.
extern "C" const char *
orva_opt_get_name (int bit)
{
	return bit >= 0 && bit < ORVA_OPT_NAMED_BITS ? opt_names [bit][0] : NULL;
}

extern "C" const char *
orva_opt_get_desc (int bit)
{
	return bit >= 0 && bit < ORVA_OPT_NAMED_BITS ? opt_names [bit][1] : NULL;
}

// Starts from the default mask and changes it word by word, from left to right. "-inline,ssa"
// clears bit 2 and sets bit 21, leaving the other defaults alone. NULL or empty text gives the
// defaults; an unknown name ends the process.
extern "C" guint32
parse_optimizations (const char *text)
{
	guint32 exclude = 0;
	orva_hwcap_init ();
	guint32 cpu_opts = orva_arch_cpu_optimizations (&exclude);
	// The exclusions are applied after the union, so an optimisation the processor code rules out
	// is dropped even if it is in the default mask.
	guint32 opt = ((cpu_opts | ORVA_OPT_DEFAULT_MASK) & ~exclude) & ~(guint32) ORVA_OPTS_NOT_BUILT;
	if (!text)
		return opt;

	const char *p = text;
	while (*p) {
		gboolean invert = FALSE;
		if (*p == '-') {
			p++;
			invert = TRUE;
		}
		int i;
		for (i = 0; i < ORVA_OPT_NAMED_BITS; i++) {
			const char *n = opt_names [i][0];
			// Compares only the name's length, since the text goes on with a comma, an argument or
			// further words.
			if (!n || strncmp (p, n, strlen (n)) != 0)
				continue;
			if (invert)
				opt &= ~(1u << i);
			else
				opt |= 1u << i;
			p += strlen (n);
			if (*p == '=') {
				p++;
				if (opt_arg_handlers [i])
					opt_arg_handlers [i](p);
				// Skips the argument and its comma, so "inline=3,ssa" goes on at "ssa".
				while (*p && *p++ != ',')
					;
			} else if (*p == ',') {
				p++;
			}
			break;
		}
		if (i < ORVA_OPT_NAMED_BITS)
			continue;
		if (strncmp (p, "all", 3) == 0) {
			// Replaces the whole mask, so earlier words lose their effect: "-inline,all" has
			// inline on again, while "all,-inline" leaves it off. "-all,inline" gives just bit 2,
			// a mask of 4.
			opt = invert ? 0 : (ORVA_OPT_ALL_MASK & ~exclude);
			p += 3;
			if (*p == ',')
				p++;
			continue;
		}
		fprintf (stderr, "Invalid optimization name `%s'\n", p);
		exit (1);
	}
	return opt;
}

extern "C" OrvaDebugOptions *
mini_get_debug_options (void)
{
	return &debug_options;
}

// Matches the whole word exactly and can only switch options on. Returns FALSE for an unknown word
// and leaves the reporting to the caller.
extern "C" gboolean
mini_parse_debug_option (const char *option)
{
	static const struct {
		const char *name;
		// A pointer to the member to set. NULL marks the words whose setting lives outside the
		// record; these are told apart by name below.
		gboolean OrvaDebugOptions::*word;
	} words [] = {
		{ "handle-sigint", &OrvaDebugOptions::handle_sigint },
		{ "keep-delegates", &OrvaDebugOptions::keep_delegates },
		{ "reverse-pinvoke-exceptions", &OrvaDebugOptions::reverse_pinvoke_exceptions },
		{ "collect-pagefault-stats", &OrvaDebugOptions::collect_pagefault_stats },
		{ "break-on-unverified", &OrvaDebugOptions::break_on_unverified },
		{ "no-gdb-backtrace", &OrvaDebugOptions::no_gdb_backtrace },
		{ "suspend-on-sigsegv", &OrvaDebugOptions::suspend_on_sigsegv },
		{ "suspend-on-exception", &OrvaDebugOptions::suspend_on_exception },
		{ "suspend-on-unhandled", &OrvaDebugOptions::suspend_on_unhandled },
		{ "dont-free-domains", NULL },
		{ "dyn-runtime-invoke", &OrvaDebugOptions::dyn_runtime_invoke },
		{ "gdb", &OrvaDebugOptions::gdb },
		{ "explicit-null-checks", &OrvaDebugOptions::explicit_null_checks },
		{ "gen-seq-points", &OrvaDebugOptions::gen_seq_points },
		{ "init-stacks", &OrvaDebugOptions::init_stacks },
		{ "casts", &OrvaDebugOptions::casts },
		{ "soft-breakpoints", &OrvaDebugOptions::soft_breakpoints },
		{ "check-pinvoke-callconv", &OrvaDebugOptions::check_pinvoke_callconv },
		{ "debug-domain-unload", NULL },
	};
	for (const auto &w : words) {
		if (strcmp (option, w.name) != 0)
			continue;
		if (w.word)
			debug_options.*w.word = TRUE;
		else if (strcmp (option, "dont-free-domains") == 0)
			orva_dont_free_domains = TRUE;
		else
			orva_enable_debug_domain_unload (TRUE);
		return TRUE;
	}
	return FALSE;
}

// Reads the comma-separated words of ORVA_DEBUG. One unknown word ends the process, so a misspelt
// option is not silently ignored.
extern "C" void
mini_parse_debug_options (void)
{
	const char *env = getenv ("ORVA_DEBUG");
	if (!env)
		return;
	char **args = orvaeg_g_strsplit (env, ",", -1);
	for (char **p = args; *p; p++) {
		if (mini_parse_debug_option (*p))
			continue;
		fprintf (stderr, "Invalid option for the ORVA_DEBUG env variable: %s\n", *p);
		fprintf (stderr, "Available options: 'handle-sigint', 'keep-delegates', 'reverse-pinvoke-exceptions', "
		                 "'collect-pagefault-stats', 'break-on-unverified', 'no-gdb-backtrace', 'dont-free-domains', "
		                 "'suspend-on-sigsegv', 'suspend-on-exception', 'suspend-on-unhandled', "
		                 "'dyn-runtime-invoke', 'gdb', 'explicit-null-checks', 'init-stacks', "
		                 "'check-pinvoke-callconv', 'debug-domain-unload'\n");
		exit (1);
	}
	orvaeg_g_strfreev (args);
}

// Reads options from index 0 up to the first argument without a leading dash. The caller therefore
// passes only the options: a program name in front would end the loop at once.
extern "C" void
orva_jit_parse_options (int argc, char *argv [])
{
	const char *trace_options = NULL;
	int verbose = 0;
	for (int i = 0; i < argc; i++) {
		const char *a = argv [i];
		if (a [0] != '-')
			break;
		if (strncmp (a, "--debugger-agent=", 17) == 0) {
			orva_debugger_agent_parse_options (argv [i] + 17);
			debug_options.debugger_agent = TRUE;
		} else if (strcmp (a, "--soft-breakpoints") == 0) {
			debug_options.soft_breakpoints = TRUE;
			// Here soft breakpoints also bring explicit null checks; the "soft-breakpoints" debug
			// word sets just its own flag.
			debug_options.explicit_null_checks = TRUE;
		} else if (strncmp (a, "--optimize=", 11) == 0) {
			// Each such option starts from the defaults again and replaces the mask, so after
			// "-O=-inline -O=-loop" only loop is off.
			orva_set_optimizations (parse_optimizations (a + 11));
		} else if (strncmp (a, "-O=", 3) == 0) {
			orva_set_optimizations (parse_optimizations (a + 3));
		} else if (strcmp (a, "--trace") == 0) {
			// The empty string means tracing without a specification, while NULL means no tracing
			// was asked for.
			trace_options = "";
		} else if (strncmp (a, "--trace=", 8) == 0) {
			trace_options = a + 8;
		} else if (strcmp (a, "--verbose") == 0 || strcmp (a, "-v") == 0) {
			// Each occurrence adds one level, so "-v -v" gives 2.
			verbose++;
		} else if (strcmp (a, "--breakonex") == 0) {
			debug_options.breakonex = TRUE;
		} else if (strcmp (a, "--stats") == 0) {
			orva_counters_enable (-1);
			orva_jit_stats.enabled = TRUE;
		} else if (strcmp (a, "--break") == 0) {
			if (i + 1 >= argc) {
				fprintf (stderr, "Missing method name in --break command line option\n");
				exit (1);
			}
			// Takes the next argument as the method name, so the loop does not read it as an
			// option. A name that is refused is only reported, and parsing goes on.
			i++;
			if (!orva_debugger_insert_breakpoint (argv [i], FALSE))
				fprintf (stderr, "Error: invalid method name '%s'\n", argv [i]);
		} else if (strcmp (a, "--llvm") == 0) {
			fprintf (stderr, "Orva Warning: --llvm not enabled in this runtime.\n");
		} else {
			fprintf (stderr, "Unsupported command line option: '%s'\n", a);
			exit (1);
		}
	}
	// Parsed after the loop, so of several trace options only the last counts. Text that cannot be
	// parsed ends the process.
	if (trace_options) {
		orva_jit_trace_calls = orva_trace_parse_options (trace_options);
		if (!orva_jit_trace_calls)
			exit (1);
	}
	// Without a verbose option the level set earlier is kept.
	if (verbose)
		orva_set_verbose_level (verbose);
}

extern "C" void
orva_jit_set_aot_only (gboolean value)
{
	orva_aot_only = value;
}

// Stores the new specification only once it has parsed; on FALSE the previous tracing stays in
// force.
extern "C" gboolean
orva_jit_set_trace_options (const char *options)
{
	gpointer trace = orva_trace_parse_options (options);
	if (!trace)
		return FALSE;
	orva_jit_trace_calls = trace;
	return TRUE;
}

extern "C" void
orva_set_signal_chaining (gboolean chain_signals)
{
	orva_do_signal_chaining = chain_signals;
}

extern "C" void
orva_set_crash_chaining (gboolean chain_crashes)
{
	orva_do_crash_chaining = chain_crashes;
}

// Goes through orva_set_optimizations, so the mask also counts as chosen.
extern "C" void
orva_set_defaults (int verbose_level, guint32 opts)
{
	mini_verbose = verbose_level;
	orva_set_optimizations (opts);
}

// Replaces the whole mask. Sharing for value types is reported as supported if its bit is set or
// the runtime is AOT-only, whatever the mask says.
extern "C" void
orva_set_optimizations (guint32 opts)
{
	default_opt = opts;
	default_opt_set = TRUE;
	orva_set_generic_sharing_vt_supported (orva_aot_only || (opts & ORVA_OPT_GSHAREDVT));
}

// Clears the given bits and keeps the rest: 7 without 2 leaves 5.
extern "C" void
orva_disable_optimizations (guint32 opts)
{
	default_opt &= ~opts;
}

extern "C" void
orva_set_verbose_level (guint32 level)
{
	mini_verbose = level;
}

extern "C" guint32
orva_parse_default_optimizations (const char *text)
{
	return parse_optimizations (text);
}
