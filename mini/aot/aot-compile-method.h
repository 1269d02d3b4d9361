/*
 * aot-compile-method.h: compiling one collected method through the JIT in ahead-of-time mode and
 * keeping what emission needs; the compile threads; writing code bytes with their patches as GOT
 * accesses, PLT calls or direct calls; named trampolines.
 */
#ifndef ORVA_MINI_AOT_COMPILE_METHOD_H
#define ORVA_MINI_AOT_COMPILE_METHOD_H

#include "mini/aot/aot-format.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "mini/ir/jit-core.h"

typedef struct _OrvaTrampInfo OrvaTrampInfo;

ORVAEG_BEGIN_DECLS

/* What one compile thread is given; methods is the thread's own slice (freed by the thread). */
typedef struct {
	OrvaDomain *domain;
	OrvaAotCompile *acfg;
	OrvaegPtrArray *methods;
} OrvaAotCompileThreadData;

/* Compiles one collected method; the outcome is recorded in acfg (cfgs [index], method_to_cfg). */
void compile_method (OrvaAotCompile *acfg, OrvaMethod *method);
/* Thread body for orva_threads_create_thread: attaches to the domain, compiles the slice in
 * order, frees the data. */
void *compile_thread_main (void *user_data);
/* After the compile threads are joined, before the methods they added are compiled: the instances
 * their code refers to are added in method index order, as a run without threads adds them. */
void compile_threads_done (OrvaAotCompile *acfg);

/* Writes code through acfg->w with each patch turned into a GOT access, a PLT call or a direct
 * call (got_only: every patch a GOT access). method is NULL for a trampoline. */
void emit_and_reloc_code (OrvaAotCompile *acfg, OrvaMethod *method, guint8 *code, guint32 code_len,
        OrvaJumpInfo *relocs, gboolean got_only, OrvaDebugMethodJitInfo *debug_info);
/* Whether the patch takes a GOT slot of the method's list; calls through the PLT, GOT offsets and
 * the compiled image itself do not. */
gboolean patch_needs_got_slot (OrvaAotCompile *acfg, OrvaJumpInfo *ji);
gboolean is_direct_callable (OrvaAotCompile *acfg, OrvaMethod *method, OrvaJumpInfo *patch_info);
/* Writes a named trampoline, its "_p" description and, with emit_tinfo, its size and unwind
 * information. */
void emit_trampoline_full (OrvaAotCompile *acfg, OrvaTrampInfo *info, gboolean emit_tinfo);
/* Orders patches by code offset (qsort over OrvaJumpInfo *). */
int compare_patches (const void *a, const void *b);

/* Whether a name from metadata may become an assembler symbol: [A-Za-z_][A-Za-z0-9_.]*. */
gboolean orva_aot_is_symbol_name (const char *name);

ORVAEG_END_DECLS

#endif
