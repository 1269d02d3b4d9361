/*
 * debug-jit.h: the debug record of a compilation (line numbers against native offsets).
 */
#ifndef ORVA_MINI_DEBUG_JIT_H
#define ORVA_MINI_DEBUG_JIT_H

#include "mini/ir/compile-context.h"
#include "metadata/debug-profiler/orva-debug.h"

ORVAEG_BEGIN_DECLS

/* A variable's index word: the address mode in the top 4 bits, its operand in the low 28 (the
 * registry's record spells these the same). */
#define ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS 0xf0000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER 0x00000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET 0x10000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_TWO_REGISTERS 0x20000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_DEAD 0x30000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR 0x40000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_GSHAREDVT_LOCAL 0x50000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR 0x60000000

/* Where one variable of a compiled method lives. The JIT sets index, offset and type; size and
 * scopes stay 0. */
typedef struct {
	guint32 index;
	gint32 offset;
	guint32 size;
	guint32 begin_scope;
	guint32 end_scope;
	OrvaType *type;
} OrvaDebugJitVar;

/* The variables of one compiled method: `this' (NULL without), the signature's parameters, the
 * header's locals, and the gsharedvt pair (both or neither). */
typedef struct {
	OrvaDebugJitVar *this_var;
	guint32 num_params;
	OrvaDebugJitVar *params;
	guint32 num_locals;
	OrvaDebugJitVar *locals;
	OrvaDebugJitVar *gsharedvt_info_var;
	OrvaDebugJitVar *gsharedvt_locals_var;
} OrvaDebugJitVars;

void orva_debug_jit_vars_free (OrvaDebugJitVars *vars);

/* Compact values of the precompiled-code blob: 1, 2, 4 or 5 bytes, most significant first.
 * Writes at most 5 bytes at buf and sets *endbuf past them. */
void orva_debug_encode_value (gint32 value, guint8 *buf, guint8 **endbuf);
/* Reads one value at ptr, never at or past end; FALSE (nothing read) when it does not fit. */
gboolean orva_debug_decode_value (const guint8 *ptr, const guint8 *end, gint32 *value, const guint8 **rptr);

/* Converts a variable instruction (after register allocation) into its location. */
void orva_debug_write_variable (OrvaInst *ins, OrvaDebugJitVar *var);

/* The blob of a method's code: epilogue begin, prologue end, code size, the parameters, `this'
 * when has_this, the locals, the gsharedvt pair behind a 1 (else 0), then the line entries as
 * differences. The caller frees it. */
guint8 *orva_debug_encode_method_blob (const OrvaDebugMethodJitInfo *jit, const OrvaDebugJitVars *vars,
        gboolean has_this, guint32 *out_len);
/* Decodes a blob for a method of num_params parameters (plus `this' when has_this) and num_locals
 * locals. FALSE, with nothing left allocated, when the blob is truncated or holds an invalid
 * address mode. */
gboolean orva_debug_decode_method_blob (const guint8 *blob, guint32 len, guint32 num_params, gboolean has_this,
        guint32 num_locals, OrvaDebugMethodJitInfo *jit, OrvaDebugJitVars *vars);

/* The blob of the method just compiled, from the registry's record in the current domain;
 * *len is 0 (buf untouched) when the registry has none. The caller frees *buf. */
void orva_debug_serialize_debug_info (OrvaCompile *cfg, guint8 **buf, guint32 *len);
/* Registers precompiled code from its blob; a truncated or invalid blob registers nothing. */
void orva_debug_add_aot_method (OrvaDomain *domain, OrvaMethod *method, guint8 *code_start, const guint8 *blob,
        guint32 blob_len);
/* Prints where the arguments (or the locals) of the method whose code holds addr live. */
void orva_debug_print_vars (gpointer addr, gboolean only_arguments);

/* The variables of the compiled method: its variable instructions after register allocation,
 * `this' from argument 0 when the signature has it. Free with orva_debug_jit_vars_free. */
void orva_debug_collect_vars (OrvaCompile *cfg, OrvaDebugJitVars *vars);
/* Prints one variable's line (mode 3: "dead"); FALSE for a mode that has no line. */
gboolean orva_debug_print_var_info (const OrvaDebugJitVar *var, const char *kind, const char *name, int index);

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
