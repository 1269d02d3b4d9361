// JIT-core services of the wrapper opcodes: TLS reads as plain tls_get instructions, the thread
// attach helpers, internal-call addresses and the interruption flag.
#include "metadata/runtime/icall.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/compile-driver.h"
#include "mini/driver/jit-startup.h"
#include "tests/mini/front-end/arrays-intrinsics/doubles/arrays_doubles.h"

// Gives the wrapper opcodes fixed, recognisable answers in place of real thread state. The three
// TLS getters share one builder that puts the key into inst_offset, and the domain and LMF reads
// use the distinct keys 100 and 101 so that a test can tell them apart. The attach, domain and
// allocation helpers have trivial bodies.
static OrvaInst *
tls_read (OrvaCompile *cfg, int key)
{
	OrvaInst *ins = inst_new (cfg, OP_TLS_GET);
	ins->dreg = orva_alloc_preg (cfg);
	ins->inst_offset = key;
	ins->type = STACK_PTR;
	return ins;
}

ARRAYS_DOUBLE OrvaInst *
orva_create_tls_get (OrvaCompile *cfg, int key)
{
	return tls_read (cfg, key);
}
ARRAYS_DOUBLE OrvaInst *
orva_get_domain_intrinsic (OrvaCompile *cfg)
{
	return tls_read (cfg, 100);
}
ARRAYS_DOUBLE OrvaInst *
orva_get_lmf_intrinsic (OrvaCompile *cfg)
{
	return tls_read (cfg, 101);
}
ARRAYS_DOUBLE gboolean
orva_x86_have_tls_get (void)
{
	return TRUE;
}
extern "C" __attribute__ ((weak)) OrvaDomain *
orva_jit_thread_attach (OrvaDomain *domain)
{
	return domain;
}
extern "C" __attribute__ ((weak)) void
orva_jit_set_domain (OrvaDomain *)
{}
extern "C" __attribute__ ((weak)) OrvaObject *
orva_object_new (OrvaDomain *, OrvaClass *)
{
	return nullptr;
}
ARRAYS_DOUBLE gpointer
orva_lookup_internal_call (OrvaMethod *)
{
	// The same non-null value for every method, so a lookup counts as found; it is an address to
	// compare, not one to call.
	return (gpointer) 0x1234;
}
static gint32 interruption_flag;
ARRAYS_DOUBLE gpointer
orva_thread_interruption_request_flag (void)
{
	return &interruption_flag;
}
