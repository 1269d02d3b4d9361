/*
 * jit-tls.cpp: the per-thread JIT state, the LMF slots and the thread attach/abort callbacks.
 *
 * The slots are initial-exec thread-local variables of the executable, so generated code reads
 * them as gs:[offset]; the offsets are recorded once at start-up. They are not collector roots:
 * the JIT state is heap memory.
 */
#include <stdlib.h>
#include <string.h>
#include "mini/debugger/debugger-agent.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/compile-driver.h"
#include "mini/driver/jit-stats.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-codegen.h"
#include "mini/driver/debug-jit.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/shared-generics.h"
#include "metadata/marshal/marshal.h"
#include "mini/exec/trampolines.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "utils/thread-primitives.h"
#include "utils/thread-registry.h"
#include "utils/concurrent-hash.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/member-loader.h"
#include "utils/orva-internal-hash.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/attributes.h"

/* Reached weakly: test programs link this file without the agent. */
#pragma weak orva_debugger_agent_free_domain_info

#define ORVA_TLS_IE __attribute__ ((tls_model ("initial-exec")))

extern "C" {
__thread OrvaJitTlsData *orva_jit_tls ORVA_TLS_IE;
__thread OrvaLMF *orva_lmf ORVA_TLS_IE;
__thread OrvaLMF **orva_lmf_addr ORVA_TLS_IE;
__thread OrvaJitTlsData *orva_jit_tls_id ORVA_TLS_IE;
}

/* Offset of a thread-local variable from the thread pointer (%gs:0 holds its own address). */
static gint32
tls_offset_of (const void *var)
{
	guint8 *tp;
	__asm__("movl %%gs:0, %0"
	        : "=r"(tp));
	return (gint32) ((const guint8 *) var - tp);
}

extern "C" void
mini_jit_tls_record_offsets (void)
{
	orva_tls_key_set_offset (TLS_KEY_JIT_TLS, tls_offset_of (&orva_jit_tls));
	orva_tls_key_set_offset (TLS_KEY_LMF, tls_offset_of (&orva_lmf));
	orva_tls_key_set_offset (TLS_KEY_LMF_ADDR, tls_offset_of (&orva_lmf_addr));
}

extern "C" gint32
mini_get_tls_offset (int key)
{
	switch (key) {
	case TLS_KEY_JIT_TLS:
		return tls_offset_of (&orva_jit_tls);
	case TLS_KEY_LMF:
		return tls_offset_of (&orva_lmf);
	case TLS_KEY_LMF_ADDR:
		return tls_offset_of (&orva_lmf_addr);
	case TLS_KEY_THREAD:
	case TLS_KEY_DOMAIN:
		return orva_tls_key_has_offset (key) ? orva_tls_key_get_offset (key) : -1;
	default: {
		gint32 offset = orva_tls_key_has_offset (key) ? orva_tls_key_get_offset (key) : -1;
		orvaeg_assert (offset != -1);
		return offset;
	}
	}
}

/* Generated code reads the per-thread record at gs:[offset]; there is no pthread key for it, so
 * a JIT_TLS_ID patch reads 0. */
extern "C" pthread_key_t
orva_get_jit_tls_key (void)
{
	return 0;
}

/* The registry record of the calling thread, or NULL when the thread is not registered (a
 * registered thread always has a small id). */
static OrvaThreadInfo *
registered_thread_info (void)
{
	return orva_thread_info_get_small_id () >= 0 ? orva_thread_info_current () : NULL;
}

extern "C" OrvaJitTlsData *
orva_get_jit_tls (void)
{
	return orva_jit_tls_id;
}

extern "C" OrvaLMF *
orva_get_lmf (void)
{
	return orva_lmf;
}

extern "C" OrvaLMF **
orva_get_lmf_addr (void)
{
	return orva_lmf_addr;
}

extern "C" void
orva_set_lmf (OrvaLMF *lmf)
{
	orva_lmf = lmf;
	if (orva_lmf_addr)
		*orva_lmf_addr = lmf;
}

/* A thread's JIT state, with its signal stack and stack guard, is taken down by that thread
 * alone: sigaltstack acts on the caller, and once a thread is gone its ranges may belong to
 * anyone (the sanitizer's thread teardown unmaps whatever signal stack is still installed). A
 * thread that exits without cleaning up its record, one attached by a callback, does it in this
 * key's destructor. */
static pthread_key_t jit_tls_exit_key;
static pthread_once_t jit_tls_exit_key_once = PTHREAD_ONCE_INIT;

static void
free_jit_tls_at_exit (void *jit_tls)
{
	mini_free_jit_tls_data ((OrvaJitTlsData *) jit_tls);
}

static void
create_jit_tls_exit_key (void)
{
	orvaeg_assert (pthread_key_create (&jit_tls_exit_key, free_jit_tls_at_exit) == 0);
}

extern "C" OrvaJitTlsData *
setup_jit_tls_data (gpointer stack_start, void (*abort_func) (OrvaObject *))
{
	if (orva_jit_tls_id)
		return orva_jit_tls_id;

	pthread_once (&jit_tls_exit_key_once, create_jit_tls_exit_key);
	OrvaJitTlsData *jit_tls = (OrvaJitTlsData *) orvaeg_malloc0 (sizeof (OrvaJitTlsData));
	pthread_setspecific (jit_tls_exit_key, jit_tls);
	jit_tls->end_of_stack = stack_start;
	jit_tls->abort_func = abort_func;
	orva_jit_tls_id = jit_tls;
	orva_jit_tls = jit_tls;
	OrvaThreadInfo *info = registered_thread_info ();
	if (info)
		orva_thread_info_tls_set (info, TLS_KEY_JIT_TLS, jit_tls);

	/* The bottom record ends every stack walk: its method word is -1. */
	OrvaLMF *lmf = (OrvaLMF *) orvaeg_malloc0 (sizeof (OrvaLMF));
	lmf->method = (gpointer) (intptr_t) -1;
	jit_tls->first_lmf = lmf;
	jit_tls->lmf = lmf;
	orva_lmf = lmf;

	orva_lmf_addr = &orva_lmf;
	if (info)
		orva_thread_info_tls_set (info, TLS_KEY_LMF_ADDR, &orva_lmf);

	orva_setup_altstack (jit_tls);
	return jit_tls;
}

/* Frees the calling thread's JIT state and clears its slots. Another thread's state is left to
 * that thread, which frees it at its exit at the latest. */
extern "C" void
mini_free_jit_tls_data (OrvaJitTlsData *jit_tls)
{
	if (!jit_tls || jit_tls != orva_jit_tls_id)
		return;
	OrvaThreadInfo *info = registered_thread_info ();
	orva_jit_tls_id = NULL;
	orva_jit_tls = NULL;
	pthread_setspecific (jit_tls_exit_key, NULL);
	if (info)
		orva_thread_info_tls_set (info, TLS_KEY_JIT_TLS, NULL);
	if (orva_lmf_addr) {
		orva_lmf = NULL;
		*orva_lmf_addr = NULL;
		orva_lmf_addr = NULL;
		if (info)
			orva_thread_info_tls_set (info, TLS_KEY_LMF_ADDR, NULL);
	}
	orva_free_altstack (jit_tls);
	orvaeg_g_free (jit_tls->first_lmf);
	orvaeg_g_free (jit_tls);
}

extern "C" void
mini_thread_cleanup (OrvaInternalThread *thread)
{
	OrvaJitTlsData *jit_tls = (OrvaJitTlsData *) thread->jit_data;
	if (!jit_tls)
		return;
	thread->jit_data = NULL;
	/* Cleaning up another thread's record only lets go of its state: the pointer may be stale
	 * (that thread freed it at exit) or even name a newer thread's state at the same address. */
	if (thread == orva_thread_internal_current ())
		mini_free_jit_tls_data (jit_tls);
}

extern "C" void
orva_thread_abort (OrvaObject *exc)
{
	/* Under the current policy an escaped exception ends the process (through the hook or its
	 * default report): a thread that only left would keep the process waiting on the others. */
	if (orva_runtime_unhandled_exception_policy_get () == 1 && exc &&
	        orva_object_class (exc) != orva_defaults.threadabortexception_class) {
		orva_invoke_unhandled_exception_hook (exc);
		return;
	}
	orva_thread_exit ();
	pthread_exit (NULL);
}

extern "C" void
orva_thread_abort_dummy (OrvaObject *exc)
{
	orva_thread_abort (exc);
}

/* The signal glue, reached weakly: programs that link the thread start-up without it take no
 * samples. */
#pragma weak orva_runtime_setup_stat_profiler

/* The managed thread record, when the thread has one, keeps its JIT state for the clean-up. */
static void
record_jit_tls (OrvaJitTlsData *jit_tls)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (thread)
		thread->jit_data = jit_tls;
}

extern "C" void
orva_thread_start_cb (intptr_t tid, gpointer stack_start, gpointer func)
{
	(void) tid;
	(void) func;
	record_jit_tls (setup_jit_tls_data (stack_start, orva_thread_abort));
	orva_arch_cpu_init ();
}

extern "C" void
orva_thread_attach_cb (intptr_t tid, gpointer stack_start)
{
	(void) tid;
	record_jit_tls (setup_jit_tls_data (stack_start, orva_thread_abort_dummy));
	orva_arch_cpu_init ();
	if ((orva_profiler_get_events () & ORVA_PROFILE_STATISTICAL) && orva_runtime_setup_stat_profiler)
		orva_runtime_setup_stat_profiler ();
}

extern "C" OrvaDomain *
orva_jit_thread_attach (OrvaDomain *domain)
{
	if (!domain)
		domain = orva_get_root_domain ();
	if (!orva_lmf_addr)
		orva_thread_attach (domain);
	OrvaDomain *orig = orva_domain_get ();
	if (orig != domain) {
		orva_domain_set (domain, TRUE);
		return orig;
	}
	return NULL;
}

extern "C" void
orva_jit_set_domain (OrvaDomain *domain)
{
	if (domain)
		orva_domain_set (domain, TRUE);
}

/* Per-domain JIT tables. */

static guint
delegate_pair_hash (gconstpointer key)
{
	const gpointer *pair = (const gpointer *) key;
	return (guint) ((gsize) pair [0] ^ (gsize) pair [1]);
}

static gboolean
delegate_pair_equal (gconstpointer a, gconstpointer b)
{
	const gpointer *x = (const gpointer *) a, *y = (const gpointer *) b;
	return x [0] == y [0] && x [1] == y [1];
}

static void
runtime_invoke_info_free (gpointer value)
{
	orvaeg_g_free (value);
}

static void
free_list_value (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	(void) user_data;
	orvaeg_g_slist_free ((OrvaegSList *) value);
}

static void
free_seq_point_value (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	(void) user_data;
	mini_free_seq_point_info ((OrvaSeqPointInfo *) value);
}

void
mini_free_seq_point_info (OrvaSeqPointInfo *info)
{
	for (int i = 0; i < info->len; ++i)
		orvaeg_g_free (info->seq_points [i].next);
	orvaeg_g_free (info);
}

extern "C" void
mini_create_jit_domain_info (OrvaDomain *domain)
{
	OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) orvaeg_malloc0 (sizeof (OrvaJitDomainInfo));
	info->jump_target_hash = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	info->class_init_trampoline_hash = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	info->jump_trampoline_hash = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	info->jit_trampoline_hash = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	info->delegate_trampoline_hash = orvaeg_g_hash_table_new (delegate_pair_hash, delegate_pair_equal);
	info->runtime_invoke_hash = orva_conc_hashtable_new_full (&domain->lock.mutex, orva_aligned_addr_hash, NULL, NULL,
	        runtime_invoke_info_free);
	info->seq_points = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	info->method_code_hash = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	info->code_object_item = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	/* The record is heap memory the collector does not scan: the holder list is a root. */
	orva_gc_register_root ((char *) &info->code_objects, sizeof (gpointer), NULL);
	domain->runtime_info = info;
}

extern "C" void
mini_free_jit_domain_info (OrvaDomain *domain)
{
	OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) domain->runtime_info;
	if (!info)
		return;
	/* The agent's ids of this domain answer "unloaded" from now on. */
	if (orva_debugger_agent_free_domain_info)
		orva_debugger_agent_free_domain_info (domain);
	orvaeg_g_hash_table_foreach (info->jump_target_hash, free_list_value, NULL);
	orvaeg_g_hash_table_destroy (info->jump_target_hash);
	if (info->jump_target_got_slot_hash) {
		orvaeg_g_hash_table_foreach (info->jump_target_got_slot_hash, free_list_value, NULL);
		orvaeg_g_hash_table_destroy (info->jump_target_got_slot_hash);
	}
	if (info->dynamic_code_hash)
		orvaeg_g_hash_table_destroy (info->dynamic_code_hash);
	if (info->method_code_hash)
		orvaeg_g_hash_table_destroy (info->method_code_hash);
	orvaeg_g_hash_table_destroy (info->class_init_trampoline_hash);
	orvaeg_g_hash_table_destroy (info->jump_trampoline_hash);
	orvaeg_g_hash_table_destroy (info->jit_trampoline_hash);
	orvaeg_g_hash_table_destroy (info->delegate_trampoline_hash);
	if (info->static_rgctx_trampoline_hash)
		orvaeg_g_hash_table_destroy (info->static_rgctx_trampoline_hash);
	orva_conc_hashtable_destroy (info->runtime_invoke_hash);
	orvaeg_g_hash_table_foreach (info->seq_points, free_seq_point_value, NULL);
	orvaeg_g_hash_table_destroy (info->seq_points);
	if (info->gsharedvt_arg_trampolines)
		orvaeg_g_hash_table_destroy (info->gsharedvt_arg_trampolines);
	orvaeg_g_hash_table_destroy (info->code_object_item);
	orva_gc_deregister_root ((char *) &info->code_objects);
	orvaeg_g_free (info);
	domain->runtime_info = NULL;
}

/* One cached runtime invoke of a method in a domain. */
typedef struct {
	gpointer compiled_method;
	gpointer runtime_invoke;
	OrvaVTable *vtable;
	gpointer dyn_call_info;
} RuntimeInvokeInfo;

extern "C" OrvaObject *
orva_jit_runtime_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc)
{
	if (obj == NULL && !(method->flags & METHOD_ATTRIBUTE_STATIC) && !method->wrapper_type &&
	        !method->string_ctor) {
		orvaeg_warning ("Ignoring invocation of an instance method on a NULL instance.\n");
		/* The caller reads the out-parameter: it must not see garbage. */
		if (exc)
			*exc = NULL;
		return NULL;
	}

	OrvaDomain *domain = orva_domain_get ();
	OrvaJitDomainInfo *jit_info = (OrvaJitDomainInfo *) domain->runtime_info;
	RuntimeInvokeInfo *info =
	        (RuntimeInvokeInfo *) orva_conc_hashtable_lookup (jit_info->runtime_invoke_hash, method);
	if (!info) {
		info = (RuntimeInvokeInfo *) orvaeg_malloc0 (sizeof (RuntimeInvokeInfo));
		OrvaMethod *wrapper = orva_marshal_get_runtime_invoke (method, FALSE);
		info->vtable = orva_class_vtable_full (domain, method->klass, TRUE);
		orvaeg_assert (info->vtable);

		OrvaMethod *callee = method;
		if (method->klass->rank && (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) &&
		        (method->iflags & METHOD_IMPL_ATTRIBUTE_NATIVE))
			callee = NULL; /* array accessors are implemented by the wrapper itself */

		if (callee) {
			OrvaObject *jit_ex = NULL;
			gpointer code = orva_jit_compile_method_with_opt (
			        callee, orva_get_optimizations_for_method (callee, default_opt), &jit_ex);
			if (!code) {
				orvaeg_g_free (info);
				orvaeg_assert (jit_ex);
				if (exc) {
					*exc = jit_ex;
					return NULL;
				}
				orva_raise_exception ((OrvaException *) jit_ex);
			}
			info->compiled_method = mini_add_method_trampoline (
			        NULL, callee, code, orva_method_needs_static_rgctx_invoke (callee, FALSE), FALSE);
		}

		OrvaObject *wrapper_ex = NULL;
		info->runtime_invoke = orva_jit_compile_method_with_opt (
		        wrapper, orva_get_optimizations_for_method (wrapper, default_opt), &wrapper_ex);
		if (!info->runtime_invoke) {
			orvaeg_g_free (info);
			orvaeg_assert (wrapper_ex);
			orva_raise_exception ((OrvaException *) wrapper_ex);
		}

		/* The table takes the domain lock for writers; a concurrent first insert wins. */
		RuntimeInvokeInfo *other =
		        (RuntimeInvokeInfo *) orva_conc_hashtable_insert (jit_info->runtime_invoke_hash, method, info);
		if (other) {
			orvaeg_g_free (info);
			info = other;
		}
	}

	if (exc) {
		*exc = (OrvaObject *) orva_runtime_class_init_full (info->vtable, FALSE);
		if (*exc)
			return NULL;
	} else {
		orva_runtime_class_init (info->vtable);
	}

	typedef OrvaObject *(*RuntimeInvokeFunction) (void *obj, void **params, OrvaObject **exc, void *compiled);
	/* Managed code a compile runs (a class constructor) is no compile time. */
	gboolean clock = mini_jit_clock_switch (FALSE);
	OrvaObject *res = ((RuntimeInvokeFunction) info->runtime_invoke) (obj, params, exc, info->compiled_method);
	mini_jit_clock_restore (clock);
	return res;
}

/* Drops from a waiting-site list the sites inside [start, end). */
static OrvaegSList *
drop_sites_in_range (OrvaegSList *sites, const guint8 *start, const guint8 *end)
{
	OrvaegSList *kept = NULL;
	for (OrvaegSList *l = sites; l; l = l->next) {
		const guint8 *site = (const guint8 *) l->data;
		if (site < start || site >= end)
			kept = orvaeg_g_slist_prepend (kept, l->data);
	}
	orvaeg_g_slist_free (sites);
	return orvaeg_g_slist_reverse (kept);
}

static void
collect_key (gpointer key, gpointer value, gpointer user_data)
{
	(void) value;
	OrvaegSList **keys = (OrvaegSList **) user_data;
	*keys = orvaeg_g_slist_prepend (*keys, key);
}

void
mini_jit_domain_drop_jump_sites (OrvaDomain *domain, const guint8 *start, const guint8 *end)
{
	OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) domain->runtime_info;
	OrvaegSList *targets = NULL;
	orvaeg_g_hash_table_foreach (info->jump_target_hash, collect_key, &targets);
	for (OrvaegSList *l = targets; l; l = l->next) {
		OrvaegSList *sites = (OrvaegSList *) orvaeg_g_hash_table_lookup (info->jump_target_hash, l->data);
		orvaeg_g_hash_table_insert (info->jump_target_hash, l->data, drop_sites_in_range (sites, start, end));
	}
	orvaeg_g_slist_free (targets);
}

static void
invalidated_delegate_trampoline (char *desc)
{
	orvaeg_error ("Unmanaged code called delegate of type %s which was already garbage collected.\n"
	              "See the runtime's documentation on delegates passed to native code\n"
	              "for an explanation and ways to fix this.",
	        desc);
}

extern "C" void
orva_jit_free_method (OrvaDomain *domain, OrvaMethod *method)
{
	orvaeg_assert (method->dynamic);
	OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) domain->runtime_info;

	orva_domain_lock (domain);
	OrvaJitDynamicMethodInfo *dyn = info->dynamic_code_hash ? (OrvaJitDynamicMethodInfo *) orvaeg_g_hash_table_lookup (info->dynamic_code_hash, method) : NULL;
	orva_domain_unlock (domain);
	if (!dyn) {
		/* Compiled without a code pool of its own: the code stays in the domain's memory, but
		 * nothing may find it through this method any more. The record is about to be freed,
		 * and the next method made at its address would otherwise run this one's code. */
		EnterCriticalSection (&domain->jit_code_hash_lock);
		OrvaJitInfo *ji = domain->jit_code_hash ? (OrvaJitInfo *) orva_internal_hash_table_lookup (domain->jit_code_hash, method) : NULL;
		if (ji)
			orva_internal_hash_table_remove (domain->jit_code_hash, method);
		LeaveCriticalSection (&domain->jit_code_hash_lock);
		if (ji && mini_get_debug_options ()->debugger_agent)
			orva_debugger_agent_free_method (ji);
		orva_domain_lock (domain);
		if (info->jump_trampoline_hash)
			orvaeg_g_hash_table_remove (info->jump_trampoline_hash, method);
		if (info->runtime_invoke_hash)
			orva_conc_hashtable_remove (info->runtime_invoke_hash, method);
		orva_domain_unlock (domain);
		if (ji) {
			orva_debug_remove_method (method, domain);
			orva_jit_info_table_remove (domain, ji);
		}
		return;
	}

	if (mini_get_debug_options ()->debugger_agent)
		orva_debugger_agent_free_method (dyn->ji);
	orva_debug_remove_method (method, domain);
	mini_release_code_objects (domain, method);

	orva_domain_lock (domain);
	orvaeg_g_hash_table_remove (info->dynamic_code_hash, method);
	orvaeg_g_hash_table_remove (info->jit_trampoline_hash, method);
	OrvaSeqPointInfo *seq = (OrvaSeqPointInfo *) orvaeg_g_hash_table_lookup (info->seq_points, method);
	if (seq) {
		orvaeg_g_hash_table_remove (info->seq_points, method);
		mini_free_seq_point_info (seq);
	}
	if (domain->jit_code_hash)
		orva_internal_hash_table_remove (domain->jit_code_hash, method);
	orvaeg_g_hash_table_remove (info->jump_trampoline_hash, method);
	orva_conc_hashtable_remove (info->runtime_invoke_hash, method);
	const guint8 *start = (const guint8 *) dyn->ji->code_start;
	mini_jit_domain_drop_jump_sites (domain, start, start + dyn->ji->code_size);
	orva_domain_unlock (domain);

	if (mini_get_debug_options ()->keep_delegates && method->wrapper_type == ORVA_WRAPPER_NATIVE_TO_MANAGED) {
		/* Native code may still hold the delegate's entry: make a call report it instead of
		 * running freed code. The code memory stays. */
		char *desc = orvaeg_g_strdup_printf ("%s.%s", orva_type_get_full_name (method->klass), method->name);
		orva_arch_invalidate_method (dyn->ji, (gpointer) invalidated_delegate_trampoline, desc);
		orva_jit_info_table_remove (domain, dyn->ji);
	} else {
		orva_jit_info_table_remove (domain, dyn->ji);
		orva_code_manager_destroy (dyn->code_mp);
	}
	orvaeg_g_free (dyn);
}
