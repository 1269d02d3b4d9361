/*
 * jit-tls.cpp: the per-thread JIT state, the LMF slots and the thread attach/abort callbacks.
 *
 * The slots are initial-exec thread-local variables of the executable, so generated code reads
 * them as gs:[offset]; the offsets are recorded once at start-up. They are not collector roots:
 * the JIT state is heap memory.
 */
#include <stdlib.h>
#include <string.h>
#include "mini/jit-startup.h"
#include "mini/jit-pending.h"
#include "utils/thread-primitives.h"
#include "utils/thread-registry.h"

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
	__asm__ ("movl %%gs:0, %0" : "=r"(tp));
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

extern "C" OrvaJitTlsData *
setup_jit_tls_data (gpointer stack_start, void (*abort_func) (OrvaObject *))
{
	if (orva_jit_tls_id)
		return orva_jit_tls_id;

	OrvaJitTlsData *jit_tls = (OrvaJitTlsData *) orvaeg_malloc0 (sizeof (OrvaJitTlsData));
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

/* Frees a JIT state; the calling thread's slots are cleared when it is its own. */
extern "C" void
mini_free_jit_tls_data (OrvaJitTlsData *jit_tls)
{
	if (!jit_tls)
		return;
	OrvaThreadInfo *info = registered_thread_info ();
	if (jit_tls == orva_jit_tls_id) {
		orva_jit_tls_id = NULL;
		orva_jit_tls = NULL;
		if (info)
			orva_thread_info_tls_set (info, TLS_KEY_JIT_TLS, NULL);
		if (orva_lmf_addr) {
			orva_lmf = NULL;
			*orva_lmf_addr = NULL;
			orva_lmf_addr = NULL;
			if (info)
				orva_thread_info_tls_set (info, TLS_KEY_LMF_ADDR, NULL);
		}
	}
	orva_free_altstack (jit_tls);
	orvaeg_g_free (jit_tls->first_lmf);
	orvaeg_g_free (jit_tls);
}

extern "C" void
orva_thread_abort (OrvaObject *exc)
{
	(void) exc;
	/* Ending the thread belongs to the thread layer; until then the thread leaves here. */
	pthread_exit (NULL);
}

extern "C" void
orva_thread_abort_dummy (OrvaObject *exc)
{
	orva_thread_abort (exc);
}

extern "C" void
orva_thread_start_cb (intptr_t tid, gpointer stack_start, gpointer func)
{
	(void) tid;
	(void) func;
	setup_jit_tls_data (stack_start, orva_thread_abort);
	orva_arch_cpu_init ();
}

extern "C" void
orva_thread_attach_cb (intptr_t tid, gpointer stack_start)
{
	(void) tid;
	setup_jit_tls_data (stack_start, orva_thread_abort_dummy);
	orva_arch_cpu_init ();
}

/* Attach as far as the JIT needs it: the thread is known to the collector and has its JIT
 * state. It creates no managed thread object. */
extern "C" gpointer
orva_thread_attach (OrvaDomain *domain)
{
	(void) domain;
	guint8 *staddr = NULL;
	size_t stsize = 0;
	orva_thread_info_get_stack_bounds (&staddr, &stsize);
	gpointer stack_start = staddr ? staddr + stsize : (gpointer) &staddr;
	orva_gc_register_thread (stack_start);
	orva_thread_attach_cb ((intptr_t) pthread_self (), stack_start);
	return NULL;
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
