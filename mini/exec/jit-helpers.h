/*
 * jit-helpers.h: the functions generated code calls back into (64-bit arithmetic, checked float
 * conversions, array creation, casts with caches, string and exception helpers), the
 * opcode-emulation registry, the signal handlers, stack-overflow handling and crash reports, and
 * the x86 exception glue (throw trampolines, context restore, filter calls, one-frame unwinder,
 * redirection of a signalled thread into dispatch).
 */
#ifndef ORVA_MINI_JIT_HELPERS_H
#define ORVA_MINI_JIT_HELPERS_H

#include <signal.h>

#include "orvaeg/orvaeg.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"
#include "mini/x86/x86-registers.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/jit-info.h"

typedef struct _OrvaTrampInfo OrvaTrampInfo;
typedef struct _OrvaStackFrameInfo OrvaStackFrameInfo;
typedef struct _OrvaArray OrvaArray;
typedef struct _OrvaString OrvaString;
typedef struct _OrvaClassField OrvaClassField;

ORVAEG_BEGIN_DECLS

/* ---- 64-bit arithmetic and float conversions (raise managed exceptions) ---- */
gint64 orva_llmult (gint64 a, gint64 b);
guint64 orva_llmult_ovf_un (guint64 a, guint64 b);
gint64 orva_llmult_ovf (gint64 a, gint64 b);
gint64 orva_lldiv (gint64 a, gint64 b);
gint64 orva_llrem (gint64 a, gint64 b);
guint64 orva_lldiv_un (guint64 a, guint64 b);
guint64 orva_llrem_un (guint64 a, guint64 b);
guint64 orva_fconv_u8 (double v);
guint32 orva_fconv_u4 (double v);
gint64 orva_fconv_ovf_i8 (double v);
guint64 orva_fconv_ovf_u8 (double v);

/* ---- opcode emulation ---- */
void register_opcode_emulation (const char *name, int opcode, const char *sigstr, gpointer func, const char *symbol,
        gboolean no_wrapper);
/* Registers the twelve emulations in their fixed order (JIT start-up). */
void orva_register_opcode_emulations (void);
OrvaJitICallInfo *orva_find_jit_opcode_emulation (int opcode);

/* ---- object, string, array and cast helpers ---- */
gpointer orva_ldftn (OrvaMethod *method);
gpointer orva_ldvirtfn (OrvaObject *obj, OrvaMethod *method);
gpointer orva_ldvirtfn_gshared (OrvaObject *obj, OrvaMethod *method);
/* The native-call wrapper of an indirect call to native code: not built yet, stops with a
 * message (the front end emits it only for calli on a native signature). */
gpointer orva_get_native_calli_wrapper (OrvaImage *image, OrvaMethodSignature *sig, gpointer func);
void orva_helper_stelem_ref_check (OrvaArray *array, OrvaObject *val);
gpointer orva_class_static_field_address (OrvaDomain *domain, OrvaClassField *field);
OrvaString *orva_helper_ldstr (OrvaImage *image, guint32 idx);
/* Run-time ldtoken under the shared optimisation: the handle, its class initialised. */
gpointer orva_ldtoken_wrapper (OrvaImage *image, int token, OrvaGenericContext *context);
gpointer orva_ldtoken_wrapper_generic_shared (OrvaImage *image, int token, OrvaMethod *method);
OrvaString *orva_helper_ldstr_mscorlib (guint32 idx);
OrvaObject *orva_helper_newobj_mscorlib (guint32 idx);
OrvaObject *orva_object_castclass_unbox (OrvaObject *obj, OrvaClass *klass);
OrvaObject *orva_object_castclass_with_cache (OrvaObject *obj, OrvaClass *klass, gpointer *cache);
OrvaObject *orva_object_isinst_with_cache (OrvaObject *obj, OrvaClass *klass, gpointer *cache);
OrvaArray *orva_array_new_1 (OrvaMethod *cm, guint32 length);
OrvaArray *orva_array_new_2 (OrvaMethod *cm, guint32 length1, guint32 length2);
OrvaArray *orva_array_new_3 (OrvaMethod *cm, guint32 length1, guint32 length2, guint32 length3);
OrvaArray *orva_array_new_4 (OrvaMethod *cm, guint32 length1, guint32 length2, guint32 length3, guint32 length4);
OrvaArray *orva_array_new_va (OrvaMethod *cm, ...);
/* The vararg array-creation helper for a constructor of param_count parameters. */
OrvaJitICallInfo *orva_get_array_new_va_icall (int param_count);
OrvaObject *orva_create_corlib_exception_0 (guint32 token);
OrvaObject *orva_create_corlib_exception_1 (guint32 token, OrvaString *arg1);
OrvaObject *orva_create_corlib_exception_2 (guint32 token, OrvaString *arg1, OrvaString *arg2);
void orva_break (void);
/* Code of the override of a generic virtual method in obj's class, with its trampolines; *this_arg
 * gets obj, or its unboxed contents for a value type. */
gpointer orva_helper_compile_generic_method (OrvaObject *obj, OrvaMethod *method, gpointer *this_arg);
/* A constrained call on the value mp points to, through the method's implementation in klass. */
OrvaObject *orva_gsharedvt_constrained_call (gpointer mp, OrvaMethod *cmethod, OrvaClass *klass, gboolean deref_arg,
        gpointer *args);
/* Copies a value of klass: value types by value, references with the write barrier. */
void orva_gsharedvt_value_copy (gpointer dest, gpointer src, OrvaClass *klass);

/* ---- signals (mini/exec/signals.cpp) ---- */
void orva_runtime_install_handlers (void);
void orva_runtime_cleanup_handlers (void);
void orva_runtime_posix_install_handlers (void);
gboolean orva_chain_signal (int sig, siginfo_t *info, void *context);
void orva_sigfpe_signal_handler (int sig, siginfo_t *info, void *context);
void orva_sigill_signal_handler (int sig, siginfo_t *info, void *context);
void orva_sigsegv_signal_handler (int sig, siginfo_t *info, void *context);
void orva_sigint_signal_handler (int sig, siginfo_t *info, void *context);
void orva_runtime_setup_stat_profiler (void);
void orva_runtime_shutdown_stat_profiler (void);
pid_t orva_runtime_syscall_fork (void);
void orva_gdb_render_native_backtraces (pid_t crashed_pid);
gboolean orva_thread_state_init_from_handle (OrvaThreadUnwindState *tctx, OrvaThreadInfo *info);

/* ---- stack overflow and crash reports (mini/exec/stack-overflow.cpp) ---- */
void orva_setup_altstack (OrvaJitTlsData *tls);
void orva_free_altstack (OrvaJitTlsData *tls);
gboolean orva_handle_soft_stack_ovf (OrvaJitTlsData *jit_tls, OrvaJitInfo *ji, void *ctx, guint8 *fault_addr);
void orva_handle_hard_stack_ovf (OrvaJitTlsData *jit_tls, OrvaJitInfo *ji, void *ctx, guint8 *fault_addr)
        ORVAEG_NORETURN;
gpointer orva_altstack_restore_prot (gssize *regs, guint8 *code, gpointer tramp_data, guint8 *tramp);
void orva_restore_stack_protection (void);
void orva_try_more_restore (void);
void orva_handle_native_sigsegv (int signal, void *ctx);
void orva_print_thread_dump (void *sigctx);
void orva_print_thread_dump_from_ctx (OrvaContext *ctx);
/* The restore_stack_prot trampolines of the two functions above; filled when exception handling
 * starts (or on the first thread set-up after a root domain exists). */
extern gpointer orva_restore_stack_protection_tramp;
extern gpointer orva_try_more_restore_tramp;

/* ---- x86 exception glue (mini/x86/x86-exceptions.cpp) ---- */
gpointer orva_arch_get_restore_context (OrvaTrampInfo **info);
gpointer orva_arch_get_call_filter (OrvaTrampInfo **info);
gpointer orva_arch_get_throw_exception (OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_get_rethrow_exception (OrvaTrampInfo **info, gboolean aot);
gpointer orva_arch_get_throw_corlib_exception (OrvaTrampInfo **info, gboolean aot);
void orva_x86_throw_exception (guint32 *regs, OrvaObject *exc, guint32 eip, gboolean rethrow) ORVAEG_NORETURN;
void orva_x86_throw_corlib_exception (guint32 *regs, guint32 ex_token_index, guint32 eip, gint32 pc_offset)
        ORVAEG_NORETURN;
void orva_x86_resume_unwind (guint32 *regs, OrvaObject *exc, guint32 eip, gboolean rethrow) ORVAEG_NORETURN;
void orva_arch_exceptions_init (void);
gpointer orva_x86_get_signal_exception_trampoline (OrvaTrampInfo **info, gboolean aot);
OrvaegSList *orva_arch_get_cie_program (void);
gboolean orva_arch_find_jit_info (OrvaDomain *domain, OrvaJitTlsData *jit_tls, OrvaJitInfo *ji, OrvaContext *ctx,
        OrvaContext *new_ctx, OrvaLMF **lmf, gsize **save_locations,
        OrvaStackFrameInfo *frame);
void orva_arch_setup_async_callback (OrvaContext *ctx, void (*async_cb) (void *fun), gpointer user_data);
gboolean orva_arch_handle_exception (void *sigctx, gpointer obj);
void orva_arch_handle_altstack_exception (void *sigctx, gpointer fault_addr, gboolean stack_ovf);
void orva_arch_setup_resume_sighandler_ctx (OrvaContext *ctx, gpointer func);
gpointer orva_arch_install_handler_block_guard (OrvaJitInfo *ji, OrvaJitExceptionInfo *clause, OrvaContext *ctx,
        gpointer new_value);
/* Debugger trigger pages (x86-debugger.cpp). */
void orva_arch_set_breakpoint (OrvaJitInfo *ji, guint8 *ip);
void orva_arch_clear_breakpoint (OrvaJitInfo *ji, guint8 *ip);
void orva_arch_start_single_stepping (void);
void orva_arch_stop_single_stepping (void);
gboolean orva_arch_is_single_step_event (void *info, void *sigctx);
gboolean orva_arch_is_breakpoint_event (void *info, void *sigctx);
void orva_arch_skip_breakpoint (void *sigctx, OrvaJitInfo *ji);
void orva_arch_skip_single_step (void *sigctx);
gpointer orva_arch_get_seq_point_info (OrvaDomain *domain, guint8 *code);
void orva_debug_add_delegate_trampoline (gpointer code, int size);

/* Exception dispatch, the stack walker and the thread layer, called by their real names. */
gboolean orva_handle_exception (OrvaContext *ctx, gpointer obj);
void orva_restore_context (OrvaContext *ctx) ORVAEG_NORETURN;
void orva_resume_unwind (OrvaContext *ctx) ORVAEG_NORETURN;
void orva_setup_async_callback (OrvaContext *ctx, void (*async_cb) (void *fun), gpointer user_data);

ORVAEG_END_DECLS

#endif
