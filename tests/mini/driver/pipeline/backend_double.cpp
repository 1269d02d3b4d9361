// The back-end double (see backend_double.h). Its definitions are weak so that the real back
// end, once built, takes their place and the driver tests run over it unchanged.
#include "backend_double.h"

#include <string.h>

#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-registers.h"

static std::mutex patches_mutex;
static std::vector<PatchRecord> patches;

std::vector<PatchRecord>
backend_patches ()
{
	std::lock_guard<std::mutex> lock (patches_mutex);
	return patches;
}

void
backend_reset ()
{
	std::lock_guard<std::mutex> lock (patches_mutex);
	patches.clear ();
}

#define DOUBLE extern "C" __attribute__ ((weak))

DOUBLE guint8 *
orva_arch_emit_prolog (OrvaCompile *cfg)
{
	cfg->code_size = 4096;
	cfg->native_code = (guint8 *) orvaeg_malloc0 (cfg->code_size);
	guint8 *code = cfg->native_code;
	orva_emit_unwind_op (cfg, 0, DW_CFA_def_cfa, X86_ESP, 4);
	orva_emit_unwind_op (cfg, 0, DW_CFA_offset, ORVA_UNWIND_IP_REG, -4);
	*code++ = 0x55; // push ebp
	orva_emit_unwind_op (cfg, 1, DW_CFA_def_cfa_offset, 0, 8);
	orva_emit_unwind_op (cfg, 1, DW_CFA_offset, X86_EBP, -8);
	*code++ = 0x89; // mov ebp, esp
	*code++ = 0xe5;
	orva_emit_unwind_op (cfg, 3, DW_CFA_def_cfa_register, X86_EBP, 0);
	cfg->epilog_unwind_info = TRUE;
	return code;
}

DOUBLE void
orva_arch_emit_epilog (OrvaCompile *cfg)
{
	guint8 *code = cfg->native_code + cfg->code_len;
	*code++ = 0xc9; // leave
	*code++ = 0xc3; // ret
	cfg->code_len = (guint32) (code - cfg->native_code);
}

DOUBLE void
orva_arch_emit_exceptions (OrvaCompile *)
{}

DOUBLE void
orva_arch_patch_code (OrvaMethod *method, OrvaDomain *domain, guint8 *code, OrvaJumpInfo *ji,
        gpointer, gboolean run_cctors)
{
	for (; ji; ji = ji->next) {
		gpointer target = orva_resolve_patch_target (method, domain, code, ji, run_cctors);
		memcpy (code + ji->ip.i, &target, sizeof (target));
		std::lock_guard<std::mutex> lock (patches_mutex);
		patches.push_back ({ code, ji->type, ji->ip.i, target });
	}
}

DOUBLE void
orva_arch_allocate_vars (OrvaCompile *)
{}
DOUBLE void
orva_arch_create_vars (OrvaCompile *)
{}

// A compiled method's code, else a recognisable address.
DOUBLE gpointer
orva_create_jump_trampoline (OrvaDomain *domain, OrvaMethod *method, gboolean)
{
	gpointer code = orva_jit_find_compiled_method (domain, method);
	return code ? code : (guint8 *) method + 1;
}
