/*
 * pipeline-pending.cpp: what the compile pipeline calls of stages that are not built yet.
 * Every definition is weak: the stage's own file replaces it by defining the name, and its
 * owner deletes the stand-in here. Emission ends a compilation with "code generation is not
 * available yet"; passes do nothing; services answer "none" or stop with a clear message.
 */
#include <pthread.h>
#include <string.h>

#include "mini/compile-driver.h"
#include "mini/unwind-info.h"

#define PENDING extern "C" __attribute__ ((weak))

static void
codegen_unavailable (OrvaCompile *cfg)
{
	cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = orvaeg_strdup ("code generation is not available yet");
}

/* x86 back end: prolog, epilog, exception stubs and the patcher. */
PENDING guint8 *orva_arch_emit_prolog (OrvaCompile *cfg)
{
	codegen_unavailable (cfg);
	return NULL;
}
PENDING void orva_arch_emit_epilog (OrvaCompile *cfg) { codegen_unavailable (cfg); }
PENDING void orva_arch_emit_exceptions (OrvaCompile *cfg) { codegen_unavailable (cfg); }
PENDING void orva_arch_patch_code (OrvaMethod *, OrvaDomain *, guint8 *, OrvaJumpInfo *, gpointer, gboolean)
{
	orvaeg_error ("code generation is not available yet");
}
/* Frame hooks. */
PENDING void orva_arch_allocate_vars (OrvaCompile *) {}
PENDING void orva_arch_create_vars (OrvaCompile *) {}
PENDING void orva_arch_flush_icache (guint8 *, gint) {}
PENDING gint32 orva_arch_translate_tls_offset (gint32 offset) { return offset; }
PENDING gpointer orva_arch_get_seq_point_info (OrvaDomain *, guint8 *) { return NULL; }
/* The program at the first instruction of every frame: CFA = esp + 4, return address at CFA - 4. */
PENDING OrvaegSList *orva_arch_get_cie_program (void)
{
	OrvaegSList *l = orvaeg_g_slist_append (NULL, orva_create_unwind_op (0, DW_CFA_def_cfa, 4, 4));
	return orvaeg_g_slist_append (l, orva_create_unwind_op (0, DW_CFA_offset, ORVA_UNWIND_IP_REG, -4));
}

/* IR passes called on every compilation: nothing to do until they exist. */
PENDING void orva_decompose_long_opts (OrvaCompile *) {}
PENDING void orva_decompose_vtype_opts (OrvaCompile *) {}
PENDING void orva_decompose_array_access_opts (OrvaCompile *) {}
PENDING void orva_handle_global_vregs (OrvaCompile *) {}
PENDING void orva_spill_global_vars (OrvaCompile *, gboolean *need_local_opts) { *need_local_opts = FALSE; }
PENDING void orva_liveness_handle_exception_clauses (OrvaCompile *) {}
PENDING void orva_if_conversion (OrvaCompile *) {}
/* Passes behind mask bits that stay off until they exist: never reached. */
PENDING void orva_optimize_branches (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_local_cprop (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_local_deadce (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_local_alias_analysis (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_analyze_liveness (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_compile_dominator_info (OrvaCompile *, int) { orvaeg_assert_not_reached (); }
PENDING void orva_compute_natural_loops (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_ssa_compute (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_ssa_cprop (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_ssa_deadce (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_ssa_remove (OrvaCompile *) { orvaeg_assert_not_reached (); }
PENDING void orva_perform_abc_removal (OrvaCompile *) { orvaeg_assert_not_reached (); }

/* Object model, strings, reflection and standard exceptions. */
PENDING OrvaVTable *orva_class_vtable (OrvaDomain *, OrvaClass *) { return NULL; }
PENDING gpointer orva_vtable_get_static_field_data (OrvaVTable *) { return NULL; }
PENDING OrvaString *orva_ldstr (OrvaDomain *, OrvaImage *, guint32)
{
	orvaeg_error ("string literals are not available yet");
}
PENDING OrvaObject *orva_type_get_object (OrvaDomain *, OrvaType *)
{
	orvaeg_error ("type objects are not available yet");
}
PENDING OrvaException *orva_exception_from_name_msg (OrvaImage *, const char *name_space, const char *name, const char *msg)
{
	orvaeg_error ("%s.%s: %s (exception objects are not available yet)", name_space, name, msg ? msg : "");
}
PENDING void orva_raise_exception (OrvaException *)
{
	orvaeg_error ("raising a managed exception is not available yet");
}

/* Internal calls and JIT helpers: none registered. */

/* Wrappers: none can be built yet. */
PENDING OrvaMethod *orva_marshal_get_delegate_begin_invoke (OrvaMethod *)
{
	orvaeg_error ("delegate wrappers are not available yet");
}
PENDING OrvaMethod *orva_marshal_get_delegate_end_invoke (OrvaMethod *)
{
	orvaeg_error ("delegate wrappers are not available yet");
}


/* Threads and the JIT's per-thread state: no interruption is ever requested. */
static gint32 no_interruption_requests;
PENDING gpointer orva_thread_interruption_request_flag (void) { return &no_interruption_requests; }
PENDING gint32 mini_get_tls_offset (int) { return -1; }
PENDING pthread_key_t orva_get_jit_tls_key (void) { return 0; }
PENDING OrvaDebugOptions *mini_get_debug_options (void)
{
	static OrvaDebugOptions options;
	return &options;
}

/* Start-up's settings. */
extern "C" {
__attribute__ ((weak)) int orva_aot_only = 0;
__attribute__ ((weak)) int mini_verbose = 0;
__attribute__ ((weak)) guint32 default_opt = 0;
}
