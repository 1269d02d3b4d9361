/*
 * compile-driver.h: compilation of one method into registered machine code (the compile hook,
 * the pass pipeline, the copy into executable memory and the compiled-code record), and the
 * services of later stages the pipeline calls by name.
 */
#ifndef ORVA_MINI_COMPILE_DRIVER_H
#define ORVA_MINI_COMPILE_DRIVER_H

#include <pthread.h>

#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jump-info.h"

typedef struct _OrvaJitInfo OrvaJitInfo;
typedef struct _OrvaClassField OrvaClassField;

/* Flags of mini_method_compile. */
enum {
	JIT_FLAG_RUN_CCTORS = 1 << 0,
	JIT_FLAG_AOT = 1 << 1,
	JIT_FLAG_FULL_AOT = 1 << 2,
	/* the compile ends in the domain's table of compiled methods */
	JIT_FLAG_REGISTER = 1 << 3
};

/* The sequence-point map of a method. */
typedef struct {
	gint32 il_offset;
	gint32 native_offset;
	gint32 flags; /* bit 0: the evaluation stack is not empty here */
	gint32 *next; /* successor indexes */
	gint32 next_len;
} SeqPoint;

typedef struct {
	gint32 len;
	SeqPoint seq_points [];
} OrvaSeqPointInfo;

ORVAEG_BEGIN_DECLS

/* The compile hook: the code of the method, raising the failure exception. */
gpointer orva_jit_compile_method (OrvaMethod *method);
/* The code of the method, or NULL with *ex set (raised when ex is NULL). */
gpointer orva_jit_compile_method_with_opt (OrvaMethod *method, guint32 opt, OrvaObject **ex);
/* Compiles one method; the returned context carries exception_type on failure. parts: 0 all,
 * 1..3 stop after block ordering, SSA construction and the SSA optimisations. */
OrvaCompile *mini_method_compile (OrvaMethod *method, guint32 opt, OrvaDomain *domain, int flags, int parts);
void orva_codegen (OrvaCompile *cfg);
OrvaJitInfo *create_jit_info (OrvaCompile *cfg, OrvaMethod *method_to_compile);
void orva_destroy_compile (OrvaCompile *cfg);
gpointer orva_jit_find_compiled_method_with_jit_info (OrvaDomain *domain, OrvaMethod *method, OrvaJitInfo **ji);
gpointer orva_jit_find_compiled_method (OrvaDomain *domain, OrvaMethod *method);
OrvaJitInfo *lookup_method_inner (OrvaDomain *domain, OrvaMethod *method, OrvaMethod *shared);
guint32 orva_get_optimizations_for_method (OrvaMethod *method, guint32 default_opt);
/* The exception a failed compilation becomes (NULL for a failure that builds none). */
OrvaObject *mini_compile_failure_exception (OrvaCompile *cfg);
/* Builds the sequence-point map from the context's sequence-point instructions. */
void mini_build_seq_point_map (OrvaCompile *cfg);

/* Keeps an object whose address the method's code embeds alive as long as the code lives. */
void orva_cfg_keep_object_alive (OrvaCompile *cfg, OrvaObject *obj);
/* Releases the holder of a dynamic method's code (its method is freed). */
void mini_release_code_objects (OrvaDomain *domain, OrvaMethod *method);

/* Frees a sequence-point map. */
void mini_free_seq_point_info (OrvaSeqPointInfo *info);
/* Forgets the waiting jump sites inside [start, end) (caller holds the domain lock). */
void mini_jit_domain_drop_jump_sites (OrvaDomain *domain, const guint8 *start, const guint8 *end);
/* The per-domain cell of METHOD_CODE_SLOT patches (caller holds the domain lock). */
gpointer orva_jit_domain_method_code_slot (OrvaDomain *domain, OrvaMethod *method);
/* Records a method-jump site waiting for the method (caller holds the domain lock). */
void orva_jit_domain_add_jump_site (OrvaDomain *domain, OrvaMethod *method, gpointer site);

/* Executable memory for trampolines and stubs. */
gpointer orva_global_codeman_reserve (int size);
gboolean orva_method_same_domain (OrvaJitInfo *caller, OrvaJitInfo *callee);
/* The callable address of a JIT helper through its managed wrapper, made on first use. */
gconstpointer orva_icall_get_wrapper (OrvaJitICallInfo *callinfo);
gconstpointer orva_icall_get_wrapper_full (OrvaJitICallInfo *callinfo, gboolean do_compile);

/* Services of later stages, called by their names. */
/* x86 back end */
guint8 *orva_arch_emit_prolog (OrvaCompile *cfg);
void orva_arch_emit_epilog (OrvaCompile *cfg);
void orva_arch_emit_exceptions (OrvaCompile *cfg);
void orva_arch_patch_code (OrvaMethod *method, OrvaDomain *domain, guint8 *code, OrvaJumpInfo *ji,
			   gpointer dyn_code_mp, gboolean run_cctors);
void orva_arch_allocate_vars (OrvaCompile *cfg);
void orva_arch_create_vars (OrvaCompile *cfg);
void orva_arch_flush_icache (guint8 *code, gint size);
gint32 orva_arch_translate_tls_offset (gint32 offset);
gpointer orva_arch_get_seq_point_info (OrvaDomain *domain, guint8 *code);
/* IR passes */
void orva_decompose_long_opts (OrvaCompile *cfg);
void orva_decompose_vtype_opts (OrvaCompile *cfg);
void orva_decompose_array_access_opts (OrvaCompile *cfg);
void orva_handle_global_vregs (OrvaCompile *cfg);
void orva_spill_global_vars (OrvaCompile *cfg, gboolean *need_local_opts);
void orva_liveness_handle_exception_clauses (OrvaCompile *cfg);
void orva_if_conversion (OrvaCompile *cfg);
void orva_optimize_branches (OrvaCompile *cfg);
void orva_local_cprop (OrvaCompile *cfg);
void orva_local_deadce (OrvaCompile *cfg);
void orva_local_alias_analysis (OrvaCompile *cfg);
void orva_analyze_liveness (OrvaCompile *cfg);
void orva_compile_dominator_info (OrvaCompile *cfg, int dom_flags);
void orva_compute_natural_loops (OrvaCompile *cfg);
void orva_ssa_compute (OrvaCompile *cfg);
void orva_ssa_cprop (OrvaCompile *cfg);
void orva_ssa_deadce (OrvaCompile *cfg);
void orva_ssa_remove (OrvaCompile *cfg);
void orva_perform_abc_removal (OrvaCompile *cfg);
/* object model, strings, exceptions and reflection */
OrvaVTable *orva_class_vtable (OrvaDomain *domain, OrvaClass *klass);
gpointer orva_vtable_get_static_field_data (OrvaVTable *vt);
void orva_runtime_class_init (OrvaVTable *vtable);
OrvaException *orva_runtime_class_init_full (OrvaVTable *vtable, gboolean raise_exception);
OrvaString *orva_ldstr (OrvaDomain *domain, OrvaImage *image, guint32 str_index);
OrvaObject *orva_type_get_object (OrvaDomain *domain, OrvaType *type);
OrvaException *orva_exception_from_name_msg (OrvaImage *image, const char *name_space, const char *name,
					     const char *msg);
void orva_raise_exception (OrvaException *ex);
/* internal calls and JIT helpers */
gpointer orva_lookup_internal_call (OrvaMethod *method);
OrvaJitICallInfo *orva_find_jit_icall_by_name (const char *name);
/* wrappers */
OrvaMethod *orva_marshal_get_native_wrapper (OrvaMethod *method, gboolean check_exceptions, gboolean aot);
OrvaMethod *orva_marshal_get_delegate_begin_invoke (OrvaMethod *method);
OrvaMethod *orva_marshal_get_delegate_end_invoke (OrvaMethod *method);
OrvaMethod *orva_marshal_get_icall_wrapper (OrvaMethodSignature *sig, const char *name, gconstpointer func,
					    gboolean check_exceptions);
void orva_register_jit_icall_wrapper (OrvaJitICallInfo *info, gconstpointer wrapper);
/* trampolines */
gpointer orva_create_delegate_trampoline (OrvaDomain *domain, OrvaClass *klass);
gpointer orva_create_jit_trampoline_in_domain (OrvaDomain *domain, OrvaMethod *method);
gpointer orva_create_jump_trampoline (OrvaDomain *domain, OrvaMethod *method, gboolean add_sync_wrapper);
gpointer orva_create_class_init_trampoline (OrvaVTable *vtable);
gpointer orva_create_generic_class_init_trampoline (void);
gpointer orva_create_monitor_enter_trampoline (void);
gpointer orva_create_monitor_exit_trampoline (void);
gpointer orva_create_delegate_trampoline_info (OrvaDomain *domain, OrvaClass *klass, OrvaMethod *method);
/* threads and the JIT's per-thread state */
gpointer orva_thread_interruption_request_flag (void);
gint32 mini_get_tls_offset (int key);
pthread_key_t orva_get_jit_tls_key (void);
extern int orva_aot_only;
extern int mini_verbose;
extern guint32 default_opt;

ORVAEG_END_DECLS

#endif
