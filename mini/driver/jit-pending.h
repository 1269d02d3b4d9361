/*
 * jit-pending.h: services that start-up, the per-thread state and the driver call by their
 * real names while the subsystems that own them are not built yet (jit-pending.cpp answers
 * "nothing done", "not available" or "not enabled"; the owner's file replaces each one), and
 * the runtime-start entry points, which have no header of their own.
 */
#ifndef ORVA_MINI_JIT_PENDING_H
#define ORVA_MINI_JIT_PENDING_H

#include "mini/driver/jit-startup.h"
#include "metadata/runtime/invoke.h"

typedef struct _OrvaVTable OrvaVTable;
typedef struct _OrvaException OrvaException;

ORVAEG_BEGIN_DECLS

/* Runtime start (metadata/runtime/runtime-start.cpp). */
OrvaDomain *orva_init (const char *domain_name);
OrvaDomain *orva_init_version (const char *domain_name, const char *version);
OrvaDomain *orva_init_from_assembly (const char *domain_name, const char *filename);
void orva_cleanup (void);

/* Runtime services of the object model: runtime start and clean-up, running Main. */
const char *orva_check_corlib_version (void);
void orva_runtime_init (OrvaDomain *domain, void (*start_cb) (intptr_t, gpointer, gpointer),
			void (*attach_cb) (intptr_t, gpointer));
void orva_runtime_cleanup (OrvaDomain *domain);
void orva_install_runtime_cleanup (void (*func) (OrvaDomain *));
void orva_runtime_set_has_tls_get (gboolean val);
int orva_runtime_run_main (OrvaMethod *method, int argc, char *argv[], OrvaObject **exc);
void orva_environment_exitcode_set (gint32 value);
gint32 orva_environment_exitcode_get (void);
void orva_thread_manage (void);
/* Type initialisation (metadata/runtime/pending-services.cpp until its file lands). */
OrvaException *orva_runtime_class_init_full (OrvaVTable *vtable, gboolean raise_exception);
void orva_runtime_class_init (OrvaVTable *vtable);

/* Domains: switching the current domain (metadata/runtime/pending-services.cpp until its file
 * lands) and finalizing one. */
gboolean orva_domain_set (OrvaDomain *domain, gboolean force);
gboolean orva_domain_finalize (OrvaDomain *domain, guint32 timeout);

/* Back-end start-up and clean-up, and overwriting a method's entry. */
void orva_arch_invalidate_method (struct _OrvaJitInfo *ji, gpointer func, gpointer func_arg);
void orva_arch_cpu_init (void);
void orva_arch_init (void);
void orva_arch_finish_init (void);
void orva_arch_cleanup (void);
void orva_arch_register_lowlevel_calls (void);

/* Compilation and its tables. */
void orva_unwind_init (void);
void orva_unwind_cleanup (void);
gpointer orva_jit_compile_method (OrvaMethod *method);
gpointer orva_jit_compile_method_with_opt (OrvaMethod *method, guint32 opt, OrvaObject **ex);
guint32 orva_get_optimizations_for_method (OrvaMethod *method, guint32 default_opt);
void orva_simd_intrinsics_init (void);

/* Trampolines, exception handling, signals and generic sharing. */
void orva_trampolines_init (void);
void orva_trampolines_cleanup (void);
gpointer orva_create_specific_trampoline (gpointer arg, int tramp_type, OrvaDomain *domain, guint32 *code_len);
gpointer mini_add_method_trampoline (OrvaMethod *orig_method, OrvaMethod *m, gpointer compiled_method,
				    gboolean add_static_rgctx_tramp, gboolean add_unbox_tramp);
void orva_exceptions_init (void);
void orva_setup_altstack (OrvaJitTlsData *tls);
void orva_free_altstack (OrvaJitTlsData *tls);
void orva_runtime_install_handlers (void);
void orva_runtime_cleanup_handlers (void);
void orva_generic_sharing_init (void);
void orva_generic_sharing_cleanup (void);
void orva_set_generic_sharing_supported (gboolean supported);
void orva_set_generic_sharing_vt_supported (gboolean supported);
gboolean orva_method_needs_static_rgctx_invoke (OrvaMethod *method, gboolean allow_type_vars);

/* Marshalling. */
void orva_marshal_init (void);
OrvaMethod *orva_marshal_get_runtime_invoke (OrvaMethod *method, gboolean is_virtual);

/* Internal calls and the JIT-helper registry. */
void orva_icall_init (void);
void orva_icall_cleanup (void);
OrvaJitICallInfo *orva_register_jit_icall (gconstpointer func, const char *name, OrvaMethodSignature *sig,
					   gboolean no_wrapper);

/* Managed threads: the per-thread clean-up hook. */
void orva_threads_install_cleanup (void (*func) (struct _OrvaInternalThread *thread));

/* The JIT's collector support and the tasklets. */
void mini_gc_init (void);
void orva_tasklets_init (void);

/* Ahead-of-time images. */
void orva_aot_init (void);
void orva_aot_cleanup (void);
void orva_aot_set_make_unreadable (gboolean unreadable);

/* Debugging, tracing, profiling, attach, verifier. */
void orva_xdebug_init (const char *format);
void orva_debug_init (int format);
void orva_debug_remove_method (OrvaMethod *method, OrvaDomain *domain);
void orva_debugger_agent_init (void);
void orva_debugger_agent_parse_options (char *options);
gboolean orva_debugger_insert_breakpoint (const char *method_name, gboolean include_namespace);
gpointer orva_trace_parse_options (const char *options);
void orva_profiler_load (const char *desc);
void orva_profiler_shutdown (void);
void orva_profiler_runtime_initialized (void);
void orva_attach_parse_options (char *options);
void orva_verifier_enable_verify_all (void);

ORVAEG_END_DECLS

#endif
