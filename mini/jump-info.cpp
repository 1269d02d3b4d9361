/*
 * jump-info.cpp: patch records of generated code.
 */
#include "mini/jump-info.h"

OrvaJumpInfo *
orva_add_patch_info (OrvaCompile *cfg, int ip, OrvaJumpInfoType type, gconstpointer target)
{
	OrvaJumpInfo *ji = (OrvaJumpInfo *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfo));
	ji->ip.i = ip;
	ji->type = type;
	ji->data.target = target;
	// Records are listed newest first: adding offset 4 and then 9 gives 9, 4. Repeated offsets are
	// all kept.
	ji->next = cfg->patch_info;
	cfg->patch_info = ji;
	return ji;
}
