/*
 * x86-codegen.cpp: the emitted method's way into executable memory. The emitter writes into a
 * growing buffer of the compile; here the code is copied to its final place (the domain's code
 * memory, or a private code manager for a dynamic method, which is freed with the method), the
 * patch records that depend on that place are rewritten, and once the driver has registered
 * what it keeps of them, the code is patched, committed and made visible to the processor.
 */
#include <string.h>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/method-records.h"
#include "mini/ir/compile-context.h"
#include "mini/x86/x86-codegen.h"
#include "utils/code-manager.h"

void
orva_arch_place_code (OrvaCompile *cfg)
{
	OrvaDomain *code_domain = cfg->domain;
	guint8 *final_code;
	OrvaCodeManager *dyn_manager = NULL;
	if (cfg->method->dynamic) {
		dyn_manager = orva_code_manager_new_dynamic ();
		cfg->dynamic_code_manager = dyn_manager;
		final_code = (guint8 *) orva_code_manager_reserve (dyn_manager, (int) cfg->code_size);
	} else {
		final_code = (guint8 *) orva_domain_code_reserve (code_domain, (int) cfg->code_size);
	}
	orvaeg_assert (final_code);
	memcpy (final_code, cfg->native_code, cfg->code_len);
	orvaeg_g_free (cfg->native_code);
	cfg->native_code = final_code;

	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next) {
		switch (ji->type) {
		case ORVA_PATCH_INFO_SWITCH: {
			/* The jump table lives beside the code, as block offsets until patching makes
			 * them addresses. */
			OrvaJumpInfoBBTable *t = ji->data.table;
			int bytes = (int) sizeof (gpointer) * (t->table_size ? t->table_size : 1);
			gpointer *table = (gpointer *) (dyn_manager ? orva_code_manager_reserve (dyn_manager, bytes) : orva_domain_code_reserve (code_domain, bytes));
			for (int i = 0; i < t->table_size; ++i) {
				OrvaBasicBlock *target = t->table [i];
				if (target)
					orvaeg_assert (target->native_offset);
				table [i] = GINT_TO_POINTER (target ? target->native_offset : 0);
			}
			t->table = (OrvaBasicBlock **) table;
			break;
		}
		case ORVA_PATCH_INFO_ABS: {
			OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (ji->data.target);
			if (info && !strstr (info->name, "ves_array_new_va_") && !strstr (info->name, "ves_array_element_address_")) {
				ji->type = ORVA_PATCH_INFO_INTERNAL_METHOD;
				ji->data.name = info->name;
			} else if (cfg->abs_patches) {
				OrvaJumpInfo *abs = (OrvaJumpInfo *) orvaeg_g_hash_table_lookup (cfg->abs_patches, ji->data.target);
				if (abs) {
					ji->type = abs->type;
					ji->data.target = abs->data.target;
				}
			}
			break;
		}
		default:
			break;
		}
	}
}

void
orva_arch_install_code (OrvaCompile *cfg)
{
	OrvaCodeManager *dyn_manager = (OrvaCodeManager *) cfg->dynamic_code_manager;
	orva_arch_patch_code (cfg->method, cfg->domain, cfg->native_code, cfg->patch_info, dyn_manager, cfg->run_cctors);
	if (cfg->exception_type)
		return;
	if (dyn_manager)
		orva_code_manager_commit (dyn_manager, cfg->native_code, (int) cfg->code_size, (int) cfg->code_len);
	else
		orva_domain_code_commit (cfg->domain, cfg->native_code, (int) cfg->code_size, (int) cfg->code_len);
	orva_arch_flush_icache (cfg->native_code, (gint) cfg->code_len);
}
