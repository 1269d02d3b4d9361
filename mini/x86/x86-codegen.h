/*
 * x86-codegen.h: what the x86 back end's call emission, prolog/epilog, code placement and code
 * patching offer the rest of the JIT: the one routine that emits direct calls, dynamic stack
 * allocation, the method entry and exit, the throw stubs, the copy of a method's code into
 * executable memory, and the rewriting of generated code (patch records, call sites,
 * class-initialisation sites, PLT entries).
 */
#ifndef ORVA_MINI_X86_CODEGEN_H
#define ORVA_MINI_X86_CODEGEN_H

#include "mini/ir/jump-info.h"

typedef struct _OrvaJitInfo OrvaJitInfo;
typedef struct _OrvaTrampInfo OrvaTrampInfo;

/* A byte of code that an outside debugger replaced with a breakpoint. */
typedef struct {
	guint8 *address;
	guint8 saved_byte;
} OrvaBreakpointInfo;

#define ORVA_BREAKPOINT_ARRAY_SIZE 64

ORVAEG_BEGIN_DECLS

/* Calls and stack allocation. */
guint8 *emit_call (OrvaCompile *cfg, guint8 *code, guint32 patch_type, gconstpointer data);
guint8 *orva_emit_stack_alloc (OrvaCompile *cfg, guint8 *code, OrvaInst *tree);

/* Prolog, epilog and throw stubs. */
guint8 *orva_arch_emit_prolog (OrvaCompile *cfg);
void orva_arch_emit_epilog (OrvaCompile *cfg);
void orva_arch_emit_exceptions (OrvaCompile *cfg);
void *orva_arch_instrument_prolog (OrvaCompile *cfg, void *func, void *p, gboolean enable_arguments);
/* The epilog's tracing call, the argument registers not preserved. */
void *orva_arch_instrument_epilog (OrvaCompile *cfg, void *func, void *p, gboolean enable_arguments);
void *orva_arch_instrument_epilog_full (OrvaCompile *cfg, void *func, void *p, gboolean enable_arguments,
        gboolean preserve_argument_registers);
guint8 *orva_arch_emit_load_got_addr (guint8 *start, guint8 *code, OrvaCompile *cfg, OrvaJumpInfo **ji);

/* The emitted code into executable memory: placed, with the patch records rewritten for its
 * place (switch tables beside it, helper addresses by name); then patched, committed and
 * flushed (the compile's exception_type tells a failed patch). */
void orva_arch_place_code (OrvaCompile *cfg);
void orva_arch_install_code (OrvaCompile *cfg);

/* Code patching. */
void orva_x86_patch (guint8 *code, gpointer target);
int orva_arch_get_patch_offset (guint8 *code);

/* Ahead-of-time forms of helper stubs: an image is loaded anywhere, so every address is read from
 * its GOT. *code advances; patches are prepended to *ji with offsets from buf. The GOT base comes
 * from the stub's own position (call next; pop reg; add reg, GOT - next); named entries are
 * resolved by name when the image loads. */
void orva_x86_aot_load_got (guint8 **code, guint8 *buf, OrvaJumpInfo **ji, int reg);
/* call [got_reg + slot of name] */
void orva_x86_aot_call_named (guint8 **code, guint8 *buf, OrvaJumpInfo **ji, int got_reg, const char *name);
/* mov reg, [got_reg + slot of name]; jmp reg */
void orva_x86_aot_jump_named (guint8 **code, guint8 *buf, OrvaJumpInfo **ji, int got_reg, int reg, const char *name);
void orva_arch_patch_code (OrvaMethod *method, OrvaDomain *domain, guint8 *code, OrvaJumpInfo *ji,
        gpointer dyn_code_mp, gboolean run_cctors);
void orva_arch_patch_callsite (guint8 *method_start, guint8 *orig_code, guint8 *addr);
void orva_arch_patch_plt_entry (guint8 *code, gpointer *got, gsize *regs, guint8 *addr);
void orva_arch_nullify_class_init_trampoline (guint8 *code, gsize *regs);
gpointer orva_arch_get_nullified_class_init_trampoline (OrvaTrampInfo **info);
void orva_arch_invalidate_method (OrvaJitInfo *ji, gpointer func, gpointer func_arg);
gpointer orva_arch_get_call_target (guint8 *code);
guint32 orva_arch_get_plt_info_offset (guint8 *plt_entry, gsize *regs, guint8 *code);
gboolean orva_breakpoint_clean_code (guint8 *method_start, guint8 *code, int offset, guint8 *buf, int size);
guint8 *orva_arch_emit_load_aotconst (guint8 *start, guint8 *code, OrvaJumpInfo **ji, int tramp_type,
        gconstpointer target);
void orva_arch_flush_icache (guint8 *code, gint size);
/* Always false: no Valgrind client requests are issued. */
gboolean orva_running_on_valgrind (void);

/* Breakpoints planted by an outside native debugger; only that debugger writes them. */
extern OrvaBreakpointInfo orva_breakpoint_info [ORVA_BREAKPOINT_ARRAY_SIZE];
extern gint32 orva_breakpoint_info_index [ORVA_BREAKPOINT_ARRAY_SIZE];

ORVAEG_END_DECLS

#endif
