/*
 * debug-jit.h: the debug record of a compilation (line numbers against native offsets).
 */
#ifndef ORVA_MINI_DEBUG_JIT_H
#define ORVA_MINI_DEBUG_JIT_H

#include "mini/ir/compile-context.h"
#include "metadata/debug-profiler/orva-debug.h"

ORVAEG_BEGIN_DECLS

/* Compact values of the precompiled-code blob: 1, 2, 4 or 5 bytes, most significant first.
 * Writes at most 5 bytes at buf and sets *endbuf past them. */
void orva_debug_encode_value (gint32 value, guint8 *buf, guint8 **endbuf);

/* Converts a variable instruction (after register allocation) into its location. */
void orva_debug_write_variable (OrvaInst *ins, OrvaDebugVarInfo *var);

/* The blob of a method's code: epilogue begin, prologue end, code size, the parameters, `this'
 * when has_this, the locals, the gsharedvt pair behind a 1 (else 0), then the line entries as
 * differences. The caller frees it. */
guint8 *orva_debug_encode_method_blob (const OrvaDebugMethodJitInfo *jit, gboolean has_this, guint32 *out_len);

/* The blob of the method just compiled, from the registry's record in the current domain;
 * *len is 0 (buf untouched) when the registry has none. The caller frees *buf. */
void orva_debug_serialize_debug_info (OrvaCompile *cfg, guint8 **buf, guint32 *len);
/* Prints where the arguments (or the locals) of the method whose code holds addr live. */
void orva_debug_print_vars (gpointer addr, gboolean only_arguments);

/* Fills the record's variables from the compile's variable instructions after register
 * allocation: `this' from argument 0 when the signature has it, the parameters after it, the
 * header's locals, the gsharedvt pair. orva_debug_free_method_jit_info frees them. */
void orva_debug_collect_vars (OrvaCompile *cfg, OrvaDebugMethodJitInfo *jit);
/* Prints one variable's line (mode 3: "dead"); FALSE for a mode that has no line. */
gboolean orva_debug_print_var_info (const OrvaDebugVarInfo *var, const char *kind, const char *name, int index);

/* Hangs a debug record on the compilation when the debug registry is started; else nothing. */
void orva_debug_init_method (OrvaCompile *cfg);
/* Starts recording line numbers; nothing without a debug record. */
void orva_debug_open_method (OrvaCompile *cfg);
/* Records the block's first IL position against its native offset; nothing without a debug
 * record. */
void orva_debug_open_block (OrvaCompile *cfg, OrvaBasicBlock *bb, guint32 address);
/* Records the instruction's IL offset against its native offset; nothing without a debug
 * record. */
void orva_debug_record_line_number (OrvaCompile *cfg, OrvaInst *ins, guint32 address);
/* Registers the finished code's line numbers for the compilation's domain and drops the record. */
void orva_debug_close_method (OrvaCompile *cfg);
/* Drops the record without registering (nothing when there is none). */
void orva_debug_free_method (OrvaCompile *cfg);
/* Starts the native debugger's JIT interface (ORVA_XDEBUG): not built yet, nothing. */
void orva_xdebug_init (const char *format);

ORVAEG_END_DECLS

#endif
