// With the runtime's collector, which neither moves objects nor marks stacks precisely, a
// compilation gets no GC map, no write barriers and no slot notes.
#include <gtest/gtest.h>

#include "mini/exec/mini-gc.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/loader/mempool.h"
#include "metadata/types/method-records.h"

TEST (GcMapsInert, NoCompilationGetsAMap)
{
	EXPECT_FALSE (orva_gc_is_moving ());
	EXPECT_FALSE (orva_gc_precise_stack_mark_enabled ());

	OrvaMemPool *mp = orva_mempool_new ();
	OrvaMethod method{};
	method.name = "Inert";
	guint8 jit_info [ORVA_SIZEOF_JIT_INFO] = {};
	OrvaCompile cfg{};
	cfg.method = &method;
	cfg.mempool = mp;
	cfg.frame_reg = X86_EBP;
	cfg.code_len = 32;
	cfg.comp_done = ORVA_COMP_LIVENESS;
	cfg.jit_info = jit_info;
	mini_gc_init_cfg (&cfg);
	EXPECT_FALSE (cfg.gc_maps);
	EXPECT_EQ (cfg.gc_info, nullptr);
	EXPECT_FALSE (cfg.gen_write_barriers);
	EXPECT_FALSE (cfg.disable_ref_noref_stack_slot_share);

	mini_gc_set_slot_type_from_fp (&cfg, -4, SLOT_REF);
	mini_gc_set_slot_type_from_cfa (&cfg, -8, SLOT_PIN);
	EXPECT_EQ (cfg.gc_info, nullptr);
	mini_gc_create_gc_map (&cfg);
	EXPECT_EQ (cfg.gc_map, nullptr);
	EXPECT_EQ (((OrvaJitInfo *) jit_info)->gc_info, nullptr);
	orva_mempool_destroy (mp);
}
