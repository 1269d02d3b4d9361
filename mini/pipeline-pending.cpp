/*
 * pipeline-pending.cpp: what the compile pipeline calls of stages that are not built yet.
 * Every definition is weak: the stage's own file replaces it by defining the name, and its
 * owner deletes the stand-in here. Emission ends a compilation with "code generation is not
 * available yet"; passes do nothing; services answer "none" or stop with a clear message.
 */
#include <pthread.h>
#include <string.h>

#include "mini/compile-driver.h"
#include "mini/ir-emit.h"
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


/* Trampolines. */
static gpointer
no_trampolines (void)
{
	orvaeg_error ("trampolines are not available yet");
}
PENDING gpointer orva_create_jit_trampoline_in_domain (OrvaDomain *, OrvaMethod *) { return no_trampolines (); }
PENDING gpointer orva_create_jump_trampoline (OrvaDomain *, OrvaMethod *, gboolean) { return no_trampolines (); }
PENDING gpointer orva_create_class_init_trampoline (OrvaVTable *) { return no_trampolines (); }
PENDING gpointer orva_create_generic_class_init_trampoline (void) { return no_trampolines (); }
PENDING gpointer orva_create_monitor_enter_trampoline (void) { return no_trampolines (); }
PENDING gpointer orva_create_monitor_exit_trampoline (void) { return no_trampolines (); }
PENDING gpointer orva_create_delegate_trampoline (OrvaDomain *, OrvaClass *) { return no_trampolines (); }
PENDING gpointer orva_create_delegate_trampoline_info (OrvaDomain *, OrvaClass *, OrvaMethod *) { return no_trampolines (); }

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

/* Front end: call checks, boxing and intrinsics of the other front-end files. */
PENDING int check_call_signature (OrvaCompile *, OrvaMethodSignature *, OrvaInst **) { return 0; }
PENDING void check_method_sharing (OrvaCompile *, OrvaMethod *, gboolean *out_pass_vtable, gboolean *out_pass_mrgctx)
{
	if (out_pass_vtable)
		*out_pass_vtable = FALSE;
	if (out_pass_mrgctx)
		*out_pass_mrgctx = FALSE;
}
PENDING gboolean check_linkdemand (OrvaCompile *, OrvaMethod *, OrvaMethod *) { return FALSE; }
PENDING OrvaInst *handle_box (OrvaCompile *cfg, OrvaInst *, OrvaClass *, int, OrvaBasicBlock **)
{
	cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = orvaeg_strdup ("boxing is not available yet");
	return NULL;
}
PENDING OrvaInst *mini_emit_inst_for_method (OrvaCompile *, OrvaMethod *, OrvaMethodSignature *, OrvaInst **) { return NULL; }

/* Generic sharing: never enabled. */
PENDING int orva_method_check_context_used (OrvaMethod *) { return 0; }
PENDING int orva_class_check_context_used (OrvaClass *) { return 0; }
PENDING gpointer orva_method_lookup_rgctx (OrvaVTable *, OrvaGenericInst *)
{
	orvaeg_error ("method runtime generic contexts are not available yet");
}
PENDING gboolean orva_method_is_generic_sharable (OrvaMethod *, gboolean) { return FALSE; }
PENDING gboolean orva_class_generic_sharing_enabled (OrvaClass *) { return FALSE; }

/* JIT core: no verifier verdicts, no declarative security. */
PENDING gboolean orva_compile_is_broken (OrvaCompile *, OrvaMethod *, gboolean) { return FALSE; }
PENDING gboolean orva_method_has_declsec (OrvaMethod *) { return FALSE; }

/* Branch optimiser: appends bbn, whose only predecessor is bb, to bb. */
PENDING void orva_merge_basic_blocks (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *bbn)
{
	orva_unlink_bblock (cfg, bb, bbn);
	for (int i = 0; i < bbn->out_count; ++i)
		orva_link_bblock (cfg, bb, bbn->out_bb [i]);
	while (bbn->out_count)
		orva_unlink_bblock (cfg, bbn, bbn->out_bb [0]);
	if (bb->last_ins && bb->last_ins->opcode == OP_BR)
		orva_nullify_ins (bb->last_ins);
	if (bbn->code) {
		if (bb->last_ins) {
			bb->last_ins->next = bbn->code;
			bbn->code->prev = bb->last_ins;
		} else {
			bb->code = bbn->code;
		}
		bb->last_ins = bbn->last_ins;
	}
	for (OrvaBasicBlock *prev = cfg->bb_entry; prev; prev = prev->next_bb) {
		if (prev->next_bb == bbn) {
			prev->next_bb = bbn->next_bb;
			break;
		}
	}
	if (bb->next_bb == bbn)
		bb->next_bb = bbn->next_bb;
	bbn->code = bbn->last_ins = NULL;
	bbn->next_bb = NULL;
	if (bb->out_count == 1 && bb->out_bb [0] != bb->next_bb) {
		OrvaInst *last = bb->last_ins;
		int op = last ? last->opcode : -1;
		if (op != OP_BR && op != OP_BR_REG && op != OP_NOT_REACHED && op != OP_THROW) {
			OrvaInst *br = inst_new (cfg, OP_BR);
			br->inst_target_bb = bb->out_bb [0];
			inst_append (bb, br);
		}
	}
}

/* Marshalling: no synchronized inner wrappers yet. */
PENDING OrvaMethod *orva_marshal_get_synchronized_inner_wrapper (OrvaMethod *) { return NULL; }

/* JIT helpers (not registered yet: the front end takes the general forms). */
static void
helper_unavailable (void)
{
	orvaeg_error ("this JIT helper is not available yet");
}
PENDING gpointer orva_get_native_calli_wrapper (OrvaImage *, OrvaMethodSignature *, gpointer) { helper_unavailable (); return NULL; }
PENDING OrvaString *orva_helper_ldstr (OrvaImage *, guint32) { helper_unavailable (); return NULL; }
PENDING OrvaString *orva_helper_ldstr_mscorlib (guint32) { helper_unavailable (); return NULL; }
PENDING OrvaObject *orva_helper_newobj_mscorlib (guint32) { helper_unavailable (); return NULL; }
PENDING OrvaException *orva_create_corlib_exception_0 (guint32) { helper_unavailable (); return NULL; }
PENDING OrvaException *orva_create_corlib_exception_1 (guint32, OrvaString *) { helper_unavailable (); return NULL; }
PENDING OrvaException *orva_create_corlib_exception_2 (guint32, OrvaString *, OrvaString *) { helper_unavailable (); return NULL; }
PENDING OrvaArray *orva_array_new_1 (OrvaMethod *, guint32) { helper_unavailable (); return NULL; }
PENDING OrvaArray *orva_array_new_2 (OrvaMethod *, guint32, guint32) { helper_unavailable (); return NULL; }
PENDING OrvaArray *orva_array_new_3 (OrvaMethod *, guint32, guint32, guint32) { helper_unavailable (); return NULL; }
PENDING OrvaArray *orva_array_new_4 (OrvaMethod *, guint32, guint32, guint32, guint32) { helper_unavailable (); return NULL; }
PENDING OrvaJitICallInfo *orva_get_array_new_va_icall (int) { return NULL; }
