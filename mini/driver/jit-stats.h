/*
 * jit-stats.h: the JIT's statistics (jit-stats.cpp), kept current by the compile driver and
 * the passes, reported with --stats.
 */
#ifndef ORVA_MINI_JIT_STATS_H
#define ORVA_MINI_JIT_STATS_H

#include <orvaeg/orvaeg.h>

typedef struct {
	gint32 methods_compiled;
	gint32 methods_aot;
	gint32 methods_lookups;
	gint32 allocate_var;
	gint32 cil_code_size;
	gint32 native_code_size;
	gint32 code_reallocs;
	gint32 max_code_size_ratio;
	gint32 biggest_method_size;
	gint32 allocated_code_size;
	gint32 inlineable_methods;
	gint32 inlined_methods;
	gint32 basic_blocks;
	gint32 max_basic_blocks;
	gint32 locals_stack_size;
	gint32 regvars;
	gint32 cas_declsec_check;
	gint32 cas_linkdemand_icall;
	gint32 cas_linkdemand_pinvoke;
	gint32 cas_linkdemand_aptc;
	gint32 cas_linkdemand;
	gint32 cas_demand_generation;
	gint32 generic_virtual_invocations;
	gint32 alias_found;
	gint32 alias_removed;
	gint32 loads_eliminated;
	gint32 stores_eliminated;
	gint32 methods_with_llvm;
	gint32 methods_without_llvm;
	char *max_ratio_method;
	char *biggest_method;
	double jit_time;
	gboolean enabled;
} OrvaJitStats;

ORVAEG_BEGIN_DECLS

extern OrvaJitStats orva_jit_stats;

/* Registers the counters with the runtime's (start-up). */
void orva_jit_stats_register (void);
void orva_jit_print_stats (void);
/* Prints the statistics when they were asked for and frees their names (clean-up). */
void orva_jit_stats_shutdown (void);
/* What the calling thread's time counts as: compiling (jit_time) or not. A compile switches
 * it on and managed code run meanwhile (a class constructor) switches it off, each restoring the
 * previous state after, so a nested compile's time counts once and a constructor's not at all.
 * Returns the previous state. */
gboolean mini_jit_clock_switch (gboolean compiling);
void mini_jit_clock_restore (gboolean previous);

ORVAEG_END_DECLS

#endif
