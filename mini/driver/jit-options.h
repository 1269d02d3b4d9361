/*
 * jit-options.h: the JIT's options (jit-options.cpp): the optimisation mask and its names, the
 * debug words, verbosity, tracing, signal chaining, and the setters of the embedding API.
 */
#ifndef ORVA_MINI_JIT_OPTIONS_H
#define ORVA_MINI_JIT_OPTIONS_H

#include <orvaeg/orvaeg.h>
#include "mini/ir/jit-core.h"
#include "metadata/types/debug-helpers.h"

/* Bits of the default mask whose passes are not built yet: they stay off until their pass
 * lands (--list-opt and --help name them). */
#define ORVA_OPTS_NOT_BUILT ((1u << 16) /* aot */)

/* SSA form and bounds-check removal (bits 21 and 18) are on: counted loops over an array
 * carry no check. */
#define ORVA_OPT_DEFAULT_MASK 0x163529ffu
#define ORVA_OPT_ALL_MASK 0xf6fdfdffu
#define ORVA_OPT_NAMED_BITS 29

ORVAEG_BEGIN_DECLS

extern guint32 default_opt;
extern gboolean default_opt_set;
extern int mini_verbose;
extern int orva_aot_only;
extern int orva_do_signal_chaining;
extern int orva_do_crash_chaining;
extern gpointer orva_jit_trace_calls;
extern int orva_dont_free_domains;
/* Where the driver's --inject-async-exc throws: the compile driver reads it, clean-up frees it. */
extern OrvaMethodDesc *orva_inject_async_exc_method;
extern int orva_inject_async_exc_pos;

/* Optimisations. */
guint32 parse_optimizations (const char *text);
const char *orva_opt_get_name (int bit);
const char *orva_opt_get_desc (int bit);

/* Debug words. */
OrvaDebugOptions *mini_get_debug_options (void);
gboolean mini_parse_debug_option (const char *option);
void mini_parse_debug_options (void);

/* The runtime's own command-line options, and the embedding API's setters. */
void orva_jit_parse_options (int argc, char *argv []);
void orva_jit_set_aot_only (gboolean value);
gboolean orva_jit_set_trace_options (const char *options);
void orva_set_signal_chaining (gboolean chain_signals);
void orva_set_crash_chaining (gboolean chain_crashes);
void orva_set_defaults (int verbose_level, guint32 opts);
void orva_set_optimizations (guint32 opts);
void orva_disable_optimizations (guint32 opts);
void orva_set_verbose_level (guint32 level);
guint32 orva_parse_default_optimizations (const char *text);

ORVAEG_END_DECLS

#endif
