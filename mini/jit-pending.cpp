/*
 * jit-pending.cpp: the answers of subsystems that start-up and the driver call but that are
 * not built yet. Each is inert and says so; the subsystem's own file replaces it.
 */
#include <stdlib.h>
#include <string.h>
#include "mini/jit-pending.h"

/* Runtime start and domains: no runtime is started, so every start answers "no domain". */
extern "C" OrvaDomain *orva_init (const char *) { return NULL; }
extern "C" OrvaDomain *orva_init_version (const char *, const char *) { return NULL; }
extern "C" OrvaDomain *orva_init_from_assembly (const char *, const char *) { return NULL; }
extern "C" const char *orva_check_corlib_version (void) { return NULL; }
// The two callback types match orva_thread_start_cb and orva_thread_attach_cb, but both pointers
// are dropped, so no thread gets its JIT state by this route. orva_thread_attach calls the attach
// callback directly and does not depend on it.
extern "C" void orva_runtime_init (OrvaDomain *, void (*) (intptr_t, gpointer, gpointer), void (*) (intptr_t, gpointer)) {}
extern "C" void orva_runtime_cleanup (OrvaDomain *) {}
extern "C" void orva_runtime_set_no_exec (gboolean) {}
// The callback is not kept and orva_runtime_cleanup runs nothing, so work handed over here does
// not happen at shutdown.
extern "C" void orva_install_runtime_cleanup (void (*) (OrvaDomain *)) {}
extern "C" void orva_cleanup (void) {}
extern "C" void orva_domain_free (OrvaDomain *, gboolean) {}
// With no domain there is nothing to finalise or wait for, so success is answered at once and both
// arguments are ignored.
extern "C" gboolean orva_domain_finalize (OrvaDomain *, guint32) { return TRUE; }
extern "C" OrvaDomain *orva_get_root_domain (void) { return NULL; }
extern "C" OrvaDomain *orva_domain_get (void) { return NULL; }
// The domain is not stored, so orva_domain_get still answers NULL afterwards.
// orva_jit_thread_attach ignores this FALSE: given a domain D it sees NULL != D, calls here and
// returns the old NULL; given NULL it finds both sides equal and skips the call.
extern "C" gboolean orva_domain_set (OrvaDomain *, gboolean) { return FALSE; }
extern "C" void orva_enable_debug_domain_unload (gboolean) {}
// The pointers given to this and the install functions below are not stored, so nothing is ever
// called back through them.
extern "C" void orva_install_callbacks (void *) {}
extern "C" void orva_install_compile_method (gpointer) {}
extern "C" void orva_install_free_method (gpointer) {}
extern "C" void orva_install_trampoline (gpointer) {}
extern "C" void orva_install_jump_trampoline (gpointer) {}
extern "C" void orva_install_delegate_trampoline (gpointer) {}
extern "C" void orva_install_create_domain_hook (gpointer) {}
extern "C" void orva_install_free_domain_hook (gpointer) {}
extern "C" void orva_install_runtime_invoke (gpointer) {}
extern "C" void orva_install_get_cached_class_info (gpointer) {}
extern "C" void orva_install_get_class_from_name (gpointer) {}
extern "C" void orva_install_jit_info_find_in_aot (gpointer) {}
extern "C" void orva_install_imt_thunk_builder (gpointer) {}
extern "C" void orva_runtime_set_has_tls_get (gboolean) {}
// The method is not run and the exception slot is left unwritten, so a caller that reads the slot
// must clear it first. The result 1 is nonzero, which as a process exit status means failure.
extern "C" int orva_runtime_run_main (OrvaMethod *, int, char **, OrvaObject **) { return 1; }
extern "C" void orva_set_generic_sharing_supported (gboolean) {}
extern "C" void orva_set_generic_sharing_vt_supported (gboolean) {}

/* Collector interface. */
extern "C" void orva_gc_register_thread (gpointer) {}
// The description is a fresh heap copy that the caller owns, while orva_gc_get_gc_name returns a
// literal that must not be freed.
extern "C" char *orva_gc_get_description (void) { return orvaeg_strdup ("Included Boehm (with typed GC)"); }
extern "C" const char *orva_gc_get_gc_name (void) { return "boehm"; }
extern "C" void orva_gc_set_desktop_mode (void) {}
extern "C" void orva_gc_set_stack_end (gpointer) {}

/* JIT services of later parts. */
extern "C" void orva_setup_altstack (OrvaJitTlsData *) {}
// mini_free_jit_tls_data calls this before it frees first_lmf and the record itself, so the JIT
// state is still whole here.
extern "C" void orva_free_altstack (OrvaJitTlsData *) {}
// This runs per thread, from the start and attach callbacks after setup_jit_tls_data. A second
// attach of the same thread reaches it again, because only the state setup returns early, so it
// has to bear repeated calls.
extern "C" void orva_arch_cpu_init (void) {}
extern "C" void orva_arch_init (void) {}
extern "C" void orva_arch_finish_init (void) {}
extern "C" void orva_arch_cleanup (void) {}
extern "C" void orva_arch_register_lowlevel_calls (void) {}
extern "C" void orva_unwind_init (void) {}
extern "C" void orva_unwind_cleanup (void) {}
extern "C" void orva_trampolines_init (void) {}
extern "C" void orva_trampolines_cleanup (void) {}
extern "C" void orva_exceptions_init (void) {}
extern "C" void orva_runtime_install_handlers (void) {}
extern "C" void orva_runtime_cleanup_handlers (void) {}
extern "C" void mini_gc_init (void) {}
// The helper_sig_* pointers declared in method-to-ir.h are not filled in by this call.
extern "C" void orva_create_helper_signatures (void) {}
extern "C" void orva_marshal_init (void) {}
extern "C" void orva_icall_init (void) {}
extern "C" void orva_icall_cleanup (void) {}
extern "C" void orva_generic_sharing_init (void) {}
extern "C" void orva_generic_sharing_cleanup (void) {}
extern "C" void orva_simd_intrinsics_init (void) {}
extern "C" void orva_tasklets_init (void) {}
/* No trampolines yet. */
extern "C" gpointer orva_create_specific_trampoline (gpointer, int, OrvaDomain *, guint32 *) { return NULL; }
/* No compiler yet: every compilation fails. */
extern "C" gpointer orva_jit_compile_method_with_opt (OrvaMethod *, guint32, OrvaObject **ex)
{
	// The slot is optional. Clearing it keeps a caller from taking a stale value for an exception
	// raised by this compilation.
	if (ex)
		*ex = NULL;
	// The NULL code pointer is the only sign of failure, as no exception object accompanies it.
	return NULL;
}

/* Ahead-of-time images: there is none. */
extern "C" void orva_aot_init (void) {}
extern "C" void orva_aot_cleanup (void) {}
extern "C" void orva_aot_set_make_unreadable (gboolean) {}

/* Debugging, tracing, profiling, attach and verifier: not enabled, nothing attached. */
extern "C" void orva_xdebug_init (const char *) {}
extern "C" void orva_debug_init (int) {}
extern "C" void orva_debugger_agent_init (void) {}
extern "C" void orva_debugger_agent_parse_options (char *) {}
extern "C" gboolean orva_debugger_insert_breakpoint (const char *, gboolean) { return FALSE; }
// The result is NULL for every option string, so a caller cannot tell a bad string from a good
// one.
extern "C" gpointer orva_trace_parse_options (const char *) { return NULL; }
extern "C" void orva_trace_cleanup (void) {}
extern "C" void orva_profiler_load (const char *) {}
extern "C" void orva_profiler_shutdown (void) {}
extern "C" void orva_profiler_runtime_initialized (void) {}
extern "C" void orva_attach_parse_options (char *) {}
extern "C" void orva_verifier_enable_verify_all (void) {}

/* Profiler events: no profiler is loaded. */
#include "metadata/profiler-code-chunk-services.h"
#include "metadata/profiler-iomap.h"
extern "C" void orva_profiler_code_chunk_new (gpointer, int) {}
extern "C" void orva_profiler_code_chunk_destroy (gpointer) {}
// An empty mask makes every bit test against it fail, so callers that test the mask first skip
// their events.
extern "C" guint32 orva_profiler_get_events (void) { return 0; }
extern "C" void orva_profiler_iomap (const gchar *, const gchar *, const gchar *) {}

/* Compiled-code table: nothing is compiled yet, so no address is managed code. */
#include "metadata/jit-info-services.h"
extern "C" OrvaJitInfo *orva_jit_info_table_find (OrvaDomain *, char *) { return NULL; }
// A non-NULL record gets NULL as well, so callers must not dereference the answer unchecked.
extern "C" OrvaMethod *orva_jit_info_get_method (OrvaJitInfo *) { return NULL; }

/* Marshalling, compilation, trampolines, generic sharing and type initialisation of the
 * runtime-invoke path. */
extern "C" guint32 orva_get_optimizations_for_method (OrvaMethod *, guint32 opt) { return opt; }
extern "C" OrvaMethod *orva_marshal_get_runtime_invoke (OrvaMethod *, gboolean) { return NULL; }
// The code address comes back unchanged, so callers go straight to the code with no trampoline
// between. A NULL address stays NULL.
extern "C" gpointer mini_add_method_trampoline (OrvaMethod *, OrvaMethod *, gpointer code, gboolean, gboolean) { return code; }
extern "C" gboolean orva_method_needs_static_rgctx_invoke (OrvaMethod *, gboolean) { return FALSE; }
extern "C" OrvaObject *orva_runtime_class_init_full (gpointer, gboolean) { return NULL; }
extern "C" void orva_runtime_class_init (gpointer) {}

/* Run-time vtables and raising: not available until the object model is built. */
#include "metadata/class-services.h"
// NULL comes back whatever the flag says and nothing is raised, so each caller has to test the
// result before using it.
extern "C" OrvaVTable *orva_class_vtable_full (OrvaDomain *, OrvaClass *, gboolean) { return NULL; }
extern "C" void orva_raise_exception (OrvaException *)
{
	orvaeg_error ("raising a managed exception is not available in this build\n");
	// Control must not return to the code that raised, and abort ensures this whether or not the
	// logging call comes back.
	abort ();
}
