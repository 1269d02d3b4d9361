/*
 * trampolines.h: the trampoline manager (kinds, descriptions, creation, the C handlers the
 * generic trampolines call), the x86 generators of trampoline code and exception dispatch.
 */
#ifndef ORVA_MINI_TRAMPOLINES_H
#define ORVA_MINI_TRAMPOLINES_H

#include "mini/driver/jit-startup.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "utils/thread-registry.h"
/* Stack walking has a header of its own; the runtime's thread dump still reaches it through
 * this one. */
#include "mini/exec/stack-walk.h"

typedef struct _OrvaVTable OrvaVTable;
typedef struct _OrvaException OrvaException;

/* Kinds of trampolines. */
typedef enum {
	ORVA_TRAMPOLINE_JIT = 0,
	ORVA_TRAMPOLINE_JUMP = 1,
	ORVA_TRAMPOLINE_CLASS_INIT = 2,
	ORVA_TRAMPOLINE_GENERIC_CLASS_INIT = 3,
	ORVA_TRAMPOLINE_RGCTX_LAZY_FETCH = 4,
	ORVA_TRAMPOLINE_AOT = 5,
	ORVA_TRAMPOLINE_AOT_PLT = 6,
	ORVA_TRAMPOLINE_DELEGATE = 7,
	ORVA_TRAMPOLINE_RESTORE_STACK_PROT = 8,
	ORVA_TRAMPOLINE_GENERIC_VIRTUAL_REMOTING = 9,
	ORVA_TRAMPOLINE_MONITOR_ENTER = 10,
	ORVA_TRAMPOLINE_MONITOR_EXIT = 11,
	ORVA_TRAMPOLINE_VCALL = 12,
	ORVA_TRAMPOLINE_HANDLER_BLOCK_GUARD = 13,
	ORVA_TRAMPOLINE_NUM = 14
} OrvaTrampolineType;

/* The kinds whose generic trampoline returns to its caller with the handler's result. */
#define ORVA_TRAMPOLINE_TYPE_MUST_RETURN(t) ((1u << (t)) & 0xd1cu)

/* Argument of rgctx fetch trampolines: bit 31 for a method context slot. */
#define ORVA_RGCTX_SLOT_IS_MRGCTX(s) (((guint32) (s) &0x80000000u) != 0)
#define ORVA_RGCTX_SLOT_INDEX(s) ((guint32) (s) &0x7fffffffu)
#define ORVA_RGCTX_SLOT_MAKE_MRGCTX(i) ((guint32) (i) | 0x80000000u)

/* Size of a specific trampoline. */
#define ORVA_TRAMPOLINE_SIZE 10

/* The description of a piece of generated helper code. */
typedef struct _OrvaTrampInfo {
	guint8 *code;
	guint32 code_size;
	char *name;
	OrvaJumpInfo *ji;
	OrvaegSList *unwind_ops;
	guint8 *uw_info;
	guint32 uw_info_len;
} OrvaTrampInfo;

/* Per (delegate class, target) and domain: what a new delegate's invoke starts as. */
typedef struct {
	OrvaMethod *invoke;
	OrvaMethod *method;
	OrvaMethodSignature *invoke_sig;
	OrvaMethodSignature *sig;
	gpointer method_ptr;
	gpointer invoke_impl;
	gpointer impl_this;
	gpointer impl_nothis;
	gboolean need_rgctx_tramp;
} OrvaDelegateTrampInfo;

/* A C handler of a generic trampoline: (saved registers, call site, argument, trampoline). */
typedef gpointer (*OrvaTrampolineFunc) (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);

ORVAEG_BEGIN_DECLS

/* ---- trampoline manager ---- */
void orva_trampolines_init (void);
void orva_trampolines_cleanup (void);
OrvaTrampolineFunc orva_get_trampoline_func (OrvaTrampolineType tramp_type);
guint8 *orva_get_trampoline_code (OrvaTrampolineType tramp_type);

OrvaTrampInfo *orva_tramp_info_create (const char *name, guint8 *code, guint32 code_size, OrvaJumpInfo *ji,
        OrvaegSList *unwind_ops);
void orva_tramp_info_free (OrvaTrampInfo *info);
void orva_tramp_info_register (OrvaTrampInfo *info);
/* The registered description covering addr, or NULL (its name stays owned by the registry). */
const char *orva_tramp_info_find_name (gconstpointer addr);
char *orva_get_generic_trampoline_name (OrvaTrampolineType tramp_type);
char *orva_get_rgctx_fetch_trampoline_name (int slot);

gpointer orva_create_specific_trampoline (gpointer arg, int tramp_type, OrvaDomain *domain,
        guint32 *code_len);
gpointer orva_create_jit_trampoline_in_domain (OrvaDomain *domain, OrvaMethod *method);
gpointer orva_create_jit_trampoline (OrvaMethod *method);
gpointer orva_create_jit_trampoline_from_token (OrvaImage *image, guint32 token);
gpointer orva_create_jump_trampoline (OrvaDomain *domain, OrvaMethod *method, gboolean add_sync_wrapper);
gpointer orva_create_class_init_trampoline (OrvaVTable *vtable);
gpointer orva_create_generic_class_init_trampoline (void);
gpointer orva_create_rgctx_lazy_fetch_trampoline (guint32 offset);
gpointer orva_create_monitor_enter_trampoline (void);
gpointer orva_create_monitor_exit_trampoline (void);
gpointer orva_create_handler_block_trampoline (void);
gpointer mini_get_nullified_class_init_trampoline (void);
gpointer orva_create_delegate_trampoline (OrvaDomain *domain, OrvaClass *klass);
gpointer orva_create_delegate_trampoline_info (OrvaDomain *domain, OrvaClass *klass, OrvaMethod *method);
gpointer orva_create_static_rgctx_trampoline (OrvaMethod *m, gpointer addr);
gpointer mini_add_method_trampoline (OrvaMethod *orig_method, OrvaMethod *m, gpointer compiled_method,
        gboolean add_static_rgctx_tramp, gboolean add_unbox_tramp);
OrvaVTable *orva_find_class_init_trampoline_by_addr (gconstpointer addr);
guint32 orva_find_rgctx_lazy_fetch_trampoline_by_addr (gconstpointer addr);

gpointer orva_magic_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_vcall_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_aot_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_aot_plt_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_class_init_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_generic_class_init_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_rgctx_lazy_fetch_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_monitor_enter_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_monitor_exit_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_delegate_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);
gpointer orva_handler_block_guard_trampoline (gssize *regs, guint8 *code, gpointer arg, guint8 *tramp);

/* Debugger aids naming the code at an address: a new string (the caller frees it) or NULL, and
 * a line on standard output. */
char *orva_pmip (void *ip);
void orva_print_method_from_ip (void *ip);

/* "Calls to trampolines". */
extern gint32 orva_trampoline_calls;

/* ---- x86 generators ---- */
guint8 *orva_arch_create_generic_trampoline (OrvaTrampolineType tramp_type, OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_create_specific_trampoline (gpointer arg1, OrvaTrampolineType tramp_type, OrvaDomain *domain,
        guint32 *code_len);
gpointer orva_arch_get_unbox_trampoline (OrvaMethod *m, gpointer addr);
gpointer orva_arch_get_static_rgctx_trampoline (OrvaMethod *m, gpointer mrgctx, gpointer addr);
gpointer orva_arch_create_rgctx_lazy_fetch_trampoline (guint32 slot, OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_create_generic_class_init_trampoline (OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_create_monitor_enter_trampoline (OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_create_monitor_exit_trampoline (OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_create_handler_block_trampoline (OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_get_gsharedvt_arg_trampoline (OrvaDomain *domain, gpointer arg, gpointer addr);
gpointer orva_arch_get_gsharedvt_trampoline (OrvaTrampInfo **info);
gpointer orva_arch_get_delegate_invoke_impl (OrvaMethodSignature *sig, gboolean has_target);
gpointer get_delegate_invoke_impl (gboolean has_target, guint32 param_count, guint32 *code_len);
/* Every delegate stub (with a target, and without one for 0 to 9 parameters) as named infos,
 * for ahead-of-time images. */
OrvaegSList *orva_arch_get_delegate_invoke_impls (void);
/* Ahead-of-time code only: EDX points at {argument, code}; the code runs with the argument. */
gpointer orva_arch_create_general_rgctx_lazy_fetch_trampoline (OrvaTrampInfo **info, gboolean aot);
/* What a call site passed in EDX: the interface method of an IMT call, or the vtable a static
 * method of a shared generic class gets. */
OrvaMethod *orva_arch_find_imt_method (gssize *regs, guint8 *code);
OrvaVTable *orva_arch_find_static_call_vtable (gssize *regs, guint8 *code);
/* Writes push arg; jmp target at code and returns the end. */
guint8 *orva_x86_emit_specific_trampoline (guint8 *code, gpointer arg, const guint8 *target);

/* ---- exception dispatch ---- */
void orva_exceptions_init (void);
void orva_raise_exception_with_ctx (OrvaException *exc, OrvaContext *ctx) ORVAEG_NORETURN;
gpointer orva_get_throw_exception (void);
gpointer orva_get_rethrow_exception (void);
gpointer orva_get_call_filter (void);
gpointer orva_get_restore_context (void);
gpointer orva_get_throw_corlib_exception (void);
gboolean orva_install_handler_block_guard (OrvaThreadUnwindState *ctx);
void orva_set_cast_details (OrvaClass *from, OrvaClass *to);
void orva_install_unhandled_exception_hook (void (*func) (OrvaObject *exc, gpointer user_data),
        gpointer user_data);
void orva_invoke_unhandled_exception_hook (OrvaObject *exc) ORVAEG_NORETURN;
/* Told the stack position of a managed frame where a catch resumes: native frames below it were
 * unwound without returning (an embedder's own frame records for them are dead). */
void orva_install_native_frames_unwound_hook (void (*func) (gpointer stack_position));
void orva_debugger_run_finally (OrvaContext *start_ctx);

ORVAEG_END_DECLS

#endif
