/*
 * jit-tls-ir.cpp: the IR that reads the runtime's thread-local slots inline. Apart from the
 * per-thread state so that the state links without the IR.
 */
#include "mini/driver/jit-startup.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-opcodes.h"
#include "utils/thread-registry.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/x86/x86-call-conv.h"

extern "C" gboolean
mini_tls_get_supported (OrvaCompile *cfg, int key)
{
	if (!orva_x86_have_tls_get ())
		return FALSE;
	if (cfg->compile_aot)
		return TRUE;
	return mini_tls_key_supported (key);
}

extern "C" OrvaInst *
orva_create_tls_get (OrvaCompile *cfg, int key)
{
	if (!orva_x86_have_tls_get ())
		return NULL;
	OrvaInst *ins;
	if (cfg->compile_aot) {
		/* An image's slot offsets are known only once it is loaded: read them from the GOT. */
		OrvaInst *offset = emit_runtime_const (cfg, ORVA_PATCH_INFO_TLS_OFFSET, GINT_TO_POINTER (key), STACK_PTR);
		ins = inst_new (cfg, OP_TLS_GET_REG);
		ins->sreg1 = offset->dreg;
	} else {
		gint32 offset = mini_get_tls_offset (key);
		if (offset == -1)
			return NULL;
		ins = inst_new (cfg, OP_TLS_GET);
		ins->inst_c0 = offset;
	}
	ins->dreg = orva_alloc_preg (cfg);
	ins->type = STACK_PTR;
	return ins;
}

extern "C" OrvaInst *
orva_get_thread_intrinsic (OrvaCompile *cfg)
{
	return orva_create_tls_get (cfg, TLS_KEY_THREAD);
}

extern "C" OrvaInst *
orva_get_jit_tls_intrinsic (OrvaCompile *cfg)
{
	return orva_create_tls_get (cfg, TLS_KEY_JIT_TLS);
}

extern "C" OrvaInst *
orva_get_domain_intrinsic (OrvaCompile *cfg)
{
	return orva_create_tls_get (cfg, TLS_KEY_DOMAIN);
}

extern "C" OrvaInst *
orva_get_lmf_intrinsic (OrvaCompile *cfg)
{
	return orva_create_tls_get (cfg, TLS_KEY_LMF);
}

extern "C" OrvaInst *
orva_get_lmf_addr_intrinsic (OrvaCompile *cfg)
{
	return orva_create_tls_get (cfg, TLS_KEY_LMF_ADDR);
}
