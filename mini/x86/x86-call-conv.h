/*
 * x86-call-conv.h: the x86 calling convention (where every argument and the return value of a
 * signature live), the frame layout built on it, call lowering into IR, the global-vreg and
 * spilling passes, and the back end's start-up hooks.
 */
#ifndef ORVA_MINI_X86_CALL_CONV_H
#define ORVA_MINI_X86_CALL_CONV_H

#include "mini/ir/compile-context.h"
#include "mini/x86/x86-registers.h"
#include "mini/front-end/method-to-ir.h"

/* Where a value or an argument lives. */
typedef enum {
	ArgInIntReg = 0,
	ArgOnStack = 3,
	ArgStructInRegs = 4,
	ArgOnX87Single = 5,
	ArgOnX87Double = 6,
	ArgVtypeByAddress = 7,
	ArgNoValue = 8
} OrvaArgStorage;

/* The place of one argument, of the return value or of the vararg cookie. */
typedef struct {
	gint16 stack_offset; /* from the first argument word (EBP+8 in the callee) */
	gint8 reg;
	OrvaArgStorage storage;
	guint32 stack_words;
	gboolean is_reg_pair;
	OrvaArgStorage part_storage [2];
	gint8 part_regs [2];
} OrvaArgPlace;

struct _OrvaCallInfo {
	guint32 arg_count;
	guint32 stack_size;
	guint32 int_regs_used;
	guint32 float_regs_used;
	gboolean needs_align_pad;
	guint32 align_pad;
	gboolean vret_by_ref;
	guint32 vret_arg_position;
	guint32 vret_slot_offset;
	guint32 callee_pop_size;
	OrvaArgPlace ret_info;
	OrvaArgPlace sig_cookie;
	OrvaArgPlace arg_infos [];
};

/* Per-argument stack layout: element 0 the hidden area, element i+1 parameter i. */
typedef struct {
	guint16 size;
	guint16 offset;
	guint8 pad;
} OrvaJitArgumentInfo;


/* Bytes of a call info for a signature (room for every argument plus one spare place). */
#define ORVA_CALL_INFO_SIZE(sig) \
	(sizeof (OrvaCallInfo) + sizeof (OrvaArgPlace) * ((sig)->param_count + (sig)->hasthis + 1))

ORVAEG_BEGIN_DECLS

/* 16-byte alignment of argument areas and frames (the driver's "--no-x86-stack-align" clears it). */
extern gint32 orva_do_x86_stack_align;
/* Native structure returns in EAX/EDX or on the x87 stack instead of through a hidden pointer.
 * Off: gcc's i386 rule, which every native caller and callee here follows. */
extern gint32 orva_x86_native_struct_ret_in_regs;

/* Fills the zeroed buffer for the signature. NULL when a parameter or the return type cannot
 * be placed; *error_message then holds a heap message naming the element type. */
OrvaCallInfo *get_call_info_internal (gpointer gsctx, OrvaCallInfo *cinfo, OrvaMethodSignature *sig,
        char **error_message);
/* The call info of a signature, from the compile pool (mp) or the heap (mp NULL). NULL when the
 * signature cannot be placed; the compile context (when given) then fails as an invalid program. */
OrvaCallInfo *orva_x86_get_call_info (OrvaCompile *cfg, OrvaMemPool *mp, OrvaMethodSignature *sig);
int orva_arch_get_argument_info (OrvaMethodSignature *csig, int param_count, OrvaJitArgumentInfo *arg_info);
gboolean orva_arch_tail_call_supported (OrvaCompile *cfg, OrvaMethodSignature *caller_sig,
        OrvaMethodSignature *callee_sig);
int orva_x86_get_this_arg_offset (gpointer gsctx, OrvaMethodSignature *sig);
gpointer orva_arch_get_this_arg_from_call (guint32 *regs, guint8 *code);

/* Frame layout. */
void orva_arch_create_vars (OrvaCompile *cfg);
void orva_arch_allocate_vars (OrvaCompile *cfg);
OrvaegList *orva_arch_get_allocatable_int_vars (OrvaCompile *cfg);
OrvaegList *orva_arch_get_global_int_regs (OrvaCompile *cfg);
guint32 orva_arch_regalloc_cost (OrvaCompile *cfg, OrvaMethodVar *vmv);

/* Call lowering. */
void orva_arch_emit_call (OrvaCompile *cfg, OrvaCallInst *call);
void orva_arch_emit_outarg_vt (OrvaCompile *cfg, OrvaInst *ins, OrvaInst *src);
void orva_arch_emit_setret (OrvaCompile *cfg, OrvaMethod *method, OrvaInst *val);

/* Start-up, CPU features and thread-local reads. */
void orva_arch_cpu_init (void);
void orva_arch_init (void);
void orva_arch_finish_init (void);
void orva_arch_cleanup (void);
guint32 orva_arch_cpu_optimizations (guint32 *exclude_mask);
guint32 orva_arch_cpu_enumerate_simd_versions (void);
gboolean orva_x86_have_tls_get (void);
guint8 *orva_x86_emit_tls_get (guint8 *code, int dreg, int tls_offset);
guint8 *orva_x86_emit_tls_get_reg (guint8 *code, int dreg, int offset_reg);
gint32 orva_arch_translate_tls_offset (gint32 offset);
OrvaegSList *orva_arch_get_trampolines (gboolean aot);
void orva_arch_register_lowlevel_calls (void);
void orva_arch_flush_register_windows (void);
void orva_arch_free_jit_tls_data (gpointer tls);
gboolean orva_arch_print_tree (OrvaInst *tree, int arity);
/* The debugger's trigger pages (NULL before orva_arch_init). */
gpointer orva_x86_get_ss_trigger_page (void);
gpointer orva_x86_get_bp_trigger_page (void);

ORVAEG_END_DECLS

#endif
