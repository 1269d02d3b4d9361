// Precise stack GC maps over hand-made frames: a compile context with variables, call sites
// and their liveness is given to the map builder behind a collector double that reports a
// moving, precise collector; the encoded map is decoded back and checked.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "gc_double.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/loader/mempool.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-records.h"
#include "utils/orva-counters.h"

namespace {

const guint32 kEbx = 1u << X86_EBX, kEsi = 1u << X86_ESI, kEdi = 1u << X86_EDI;

// One compilation's worth of frame: variables, blocks and call sites, then the map.
struct Frame {
	OrvaMemPool *mp = orva_mempool_new ();
	OrvaCompile cfg{};
	OrvaMethod method{};
	OrvaType obj{}, i4{};
	std::vector<OrvaInst *> vars;
	guint8 jit_info [ORVA_SIZEOF_JIT_INFO + 16] = {};
	OrvaBasicBlock *last = nullptr;
	OrvaGCMapInfo map{};
	std::string name;

	explicit Frame (guint32 code_len, const char *method_name = "Frame:Method")
	{
		name = method_name;
		method.name = name.c_str ();
		obj.type = ORVA_TYPE_OBJECT;
		i4.type = ORVA_TYPE_I4;
		cfg.method = &method;
		cfg.mempool = mp;
		cfg.domain = (OrvaDomain *) 0x1000;
		cfg.frame_reg = X86_EBP;
		cfg.code_len = code_len;
		cfg.comp_done = ORVA_COMP_LIVENESS;
		cfg.jit_info = jit_info;
		mini_gc_init_cfg (&cfg);
	}
	~Frame () { orva_mempool_destroy (mp); }

	OrvaInst *var (OrvaType *t, int opcode, int where)
	{
		OrvaInst *ins = (OrvaInst *) orva_mempool_alloc0 (mp, sizeof (OrvaInst));
		ins->opcode = (guint16) opcode;
		ins->inst_vtype = t;
		if (opcode == OP_REGOFFSET) {
			ins->inst_basereg = X86_EBP;
			ins->inst_offset = where;
		} else {
			ins->dreg = where;
		}
		vars.push_back (ins);
		return ins;
	}
	// Arguments come first; each returns the variable's index.
	int arg (OrvaType *t, int offset)
	{
		var (t, OP_REGOFFSET, offset);
		cfg.locals_start = (gint32) vars.size ();
		return (int) vars.size () - 1;
	}
	// A variable's index is its place in the table (a frame home's offset shares inst_c0).
	int local (OrvaType *t, int offset)
	{
		var (t, OP_REGOFFSET, offset);
		return (int) vars.size () - 1;
	}
	int regvar (OrvaType *t, int hreg)
	{
		var (t, OP_REGVAR, hreg);
		return (int) vars.size () - 1;
	}

	OrvaBasicBlock *block (guint32 region = (guint32) ORVA_REGION_NONE)
	{
		OrvaBasicBlock *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (mp, sizeof (OrvaBasicBlock));
		bb->region = region;
		if (last)
			last->next_bb = bb;
		else
			cfg.bb_entry = bb;
		last = bb;
		return bb;
	}
	void call (OrvaBasicBlock *bb, int pc_offset, std::initializer_list<int> live = {})
	{
		OrvaGCCallSite *cs = (OrvaGCCallSite *) orva_mempool_alloc0 (mp, sizeof (OrvaGCCallSite));
		cs->pc_offset = pc_offset;
		cs->bb = bb;
		cs->liveness = (guint8 *) orva_mempool_alloc0 (mp, 8);
		for (int v : live)
			cs->liveness [v / 8] |= (guint8) (1 << (v % 8));
		bb->gc_callsite_liveness = orvaeg_g_slist_prepend (bb->gc_callsite_liveness, cs);
	}

	const guint8 *build ()
	{
		cfg.num_varinfo = (gint32) vars.size ();
		cfg.varinfo = vars.data ();
		mini_gc_create_gc_map (&cfg);
		if (cfg.gc_map)
			mini_gc_decode_map (cfg.gc_map, &map);
		return cfg.gc_map;
	}
	// Type of the frame slot at an offset from EBP at call site c; slots outside the kept
	// range are NOREF everywhere.
	OrvaGCSlotType slot (guint32 c, int fp_offset)
	{
		int s = (fp_offset - map.min_offset) / 4 - map.start_slot;
		if (s < 0 || s >= (int) map.nslots)
			return SLOT_NOREF;
		return mini_gc_map_slot_type (&map, c, (guint32) s);
	}
	OrvaGCSlotType reg (guint32 c, int hreg) { return mini_gc_map_reg_type (&map, c, hreg); }
};

class GcMapTest : public ::testing::Test {
protected:
	void SetUp () override { gc_double = GcDouble (); }
};

TEST_F (GcMapTest, MovingCollectorSwitchesMapsAndBarriersOn)
{
	Frame f (64);
	EXPECT_TRUE (f.cfg.gc_maps);
	EXPECT_NE (f.cfg.gc_info, nullptr);
	EXPECT_TRUE (f.cfg.gen_write_barriers);
	EXPECT_TRUE (f.cfg.disable_ref_noref_stack_slot_share);
	f.call (f.block (), 10);
	ASSERT_NE (f.build (), nullptr);
	EXPECT_EQ (((OrvaJitInfo *) f.jit_info)->gc_info, f.cfg.gc_map);
}

// Call-site entries are as wide as the method's code needs.
TEST_F (GcMapTest, CallSiteEntrySizeFollowsCodeLength)
{
	struct {
		guint32 code_len;
		guint32 entry_size;
	} cases [] = { { 255, 1 }, { 256, 2 }, { 65535, 2 }, { 65536, 4 } };
	for (auto &c : cases) {
		Frame f (c.code_len);
		OrvaBasicBlock *bb = f.block ();
		f.call (bb, 3);
		f.call (bb, (int) c.code_len - 1);
		ASSERT_NE (f.build (), nullptr);
		EXPECT_EQ (f.map.callsite_entry_size, c.entry_size) << c.code_len;
		EXPECT_EQ ((f.map.flags >> GC_MAP_ENTRY_SIZE_SHIFT) & 3, c.entry_size - 1) << c.code_len;
		EXPECT_EQ (mini_gc_map_callsite_offset (&f.map, 0), 3u);
		EXPECT_EQ (mini_gc_map_callsite_offset (&f.map, 1), c.code_len - 1) << c.code_len;
		EXPECT_EQ ((gsize) f.map.callsites % c.entry_size, 0u) << c.code_len;
	}
}

// Nothing classified: the frame's slots stay pinned and no register is described.
TEST_F (GcMapTest, PinOnlyMapHasFlagsTwoPlusEntrySize)
{
	for (guint32 code_len : { 100u, 300u }) {
		Frame f (code_len);
		f.call (f.block (), 7);
		ASSERT_NE (f.build (), nullptr);
		guint32 entry_bits = (code_len <= 255 ? 0u : 1u) << GC_MAP_ENTRY_SIZE_SHIFT;
		EXPECT_EQ (f.map.flags, 2u | entry_bits) << code_len;
		EXPECT_EQ (f.slot (0, 0), SLOT_PIN);
		EXPECT_EQ (f.slot (0, 4), SLOT_PIN);
	}
}

TEST_F (GcMapTest, HeaderDecodesBackToTheValuesWritten)
{
	Frame f (64);
	f.cfg.used_int_regs = kEbx | kEsi | kEdi; // pushed at -4..-12
	int arg = f.arg (&f.obj, 8);
	f.cfg.locals_min_stack_offset = -20;
	f.cfg.locals_max_stack_offset = -12;
	f.local (&f.i4, -16);
	int obj = f.local (&f.obj, -20);
	f.regvar (&f.obj, X86_EBX);
	OrvaType byref = f.i4;
	byref.byref = 1;
	f.regvar (&byref, X86_ESI);
	f.regvar (&f.i4, X86_EDI);
	mini_gc_set_slot_type_from_cfa (&f.cfg, -4, SLOT_NOREF); // return address
	mini_gc_set_slot_type_from_cfa (&f.cfg, -8, SLOT_NOREF); // saved EBP
	OrvaBasicBlock *bb = f.block ();
	f.call (bb, 5);
	f.call (bb, 17, { obj, 3 }); // 3: EBX's variable
	f.call (f.block (), 40);
	ASSERT_NE (f.build (), nullptr);
	(void) arg;

	EXPECT_EQ (f.map.min_offset, -20);
	EXPECT_EQ (f.map.max_offset, 12);
	EXPECT_EQ (f.map.start_slot, 0);
	EXPECT_EQ (f.map.nslots, 8u);
	EXPECT_EQ (f.map.flags, (guint32) (GC_MAP_HAS_REF_SLOTS | GC_MAP_HAS_PIN_SLOTS | GC_MAP_HAS_REF_REGS | GC_MAP_HAS_PIN_REGS));
	EXPECT_EQ (f.map.used_int_regs, kEbx | kEsi | kEdi);
	EXPECT_EQ (f.map.reg_ref_mask, kEbx);
	EXPECT_EQ (f.map.reg_pin_mask, kEsi);
	EXPECT_EQ (f.map.ncallsites, 3u);
	EXPECT_EQ (mini_gc_map_callsite_offset (&f.map, 0), 5u);
	EXPECT_EQ (mini_gc_map_callsite_offset (&f.map, 1), 17u);
	EXPECT_EQ (mini_gc_map_callsite_offset (&f.map, 2), 40u);
	for (guint32 c = 0; c < 3; c++) {
		EXPECT_EQ (f.slot (c, 8), SLOT_REF) << c; // object argument: every call site
		EXPECT_EQ (f.slot (c, 4), SLOT_NOREF) << c; // noted return address and saved EBP
		EXPECT_EQ (f.slot (c, 0), SLOT_NOREF) << c;
		EXPECT_EQ (f.slot (c, -16), SLOT_NOREF) << c; // int local
		EXPECT_EQ (f.slot (c, -8), SLOT_PIN) << c; // callee-saved area, not described
		EXPECT_EQ (f.reg (c, X86_ESI), SLOT_PIN) << c; // by-reference register variable
		EXPECT_EQ (f.reg (c, X86_EDI), SLOT_NOREF) << c;
	}
	EXPECT_EQ (f.slot (1, -20), SLOT_REF);
	EXPECT_EQ (f.slot (0, -20), SLOT_NOREF);
	EXPECT_EQ (f.reg (1, X86_EBX), SLOT_REF);
	EXPECT_EQ (f.reg (0, X86_EBX), SLOT_NOREF);
}

TEST_F (GcMapTest, ObjectLocalIsRefOnlyWhereLive)
{
	Frame f (64);
	f.cfg.locals_min_stack_offset = -8;
	f.cfg.locals_max_stack_offset = 0;
	int obj = f.local (&f.obj, -4);
	f.local (&f.i4, -8);
	int in_reg = f.regvar (&f.obj, X86_EBX);
	f.cfg.used_int_regs = kEbx;
	OrvaBasicBlock *bb = f.block ();
	f.call (bb, 10); // before the first store
	f.call (bb, 20, { obj, in_reg }); // the local lives across this call
	f.call (bb, 30, { in_reg }); // after its last use
	ASSERT_NE (f.build (), nullptr);
	EXPECT_EQ (f.slot (0, -4), SLOT_NOREF);
	EXPECT_EQ (f.slot (1, -4), SLOT_REF);
	EXPECT_EQ (f.slot (2, -4), SLOT_NOREF);
	EXPECT_EQ (f.slot (1, -8), SLOT_NOREF);
	EXPECT_EQ (f.reg (0, X86_EBX), SLOT_NOREF);
	EXPECT_EQ (f.reg (1, X86_EBX), SLOT_REF);
	EXPECT_EQ (f.reg (2, X86_EBX), SLOT_REF);
}

TEST_F (GcMapTest, EverythingIsPinnedAtCallSitesInsideFinally)
{
	Frame f (64);
	f.cfg.locals_min_stack_offset = -8;
	f.cfg.locals_max_stack_offset = 0;
	int obj = f.local (&f.obj, -4);
	f.local (&f.i4, -8);
	f.regvar (&f.i4, X86_EBX);
	f.cfg.used_int_regs = kEbx;
	f.call (f.block (), 10, { obj });
	f.call (f.block (ORVA_REGION_MAKE (0, ORVA_REGION_FINALLY, 2)), 20);
	ASSERT_NE (f.build (), nullptr);
	EXPECT_EQ (f.slot (0, -4), SLOT_REF);
	EXPECT_EQ (f.slot (0, -8), SLOT_NOREF);
	EXPECT_EQ (f.reg (0, X86_EBX), SLOT_NOREF);
	for (int off = f.map.min_offset; off < f.map.max_offset; off += 4)
		EXPECT_EQ (f.slot (1, off), SLOT_PIN) << off;
	EXPECT_EQ (f.reg (1, X86_EBX), SLOT_PIN);
}

// A frame of three slots: pinning rows for more slots than it has would spill into the
// register rows that follow them and make EBX look like a reference.
TEST_F (GcMapTest, SmallFrameInitialisesOnlyItsOwnRows)
{
	Frame f (64);
	f.cfg.used_int_regs = kEbx; // a scratch use: no variable lives in EBX
	f.call (f.block (), 9);
	ASSERT_NE (f.build (), nullptr);
	EXPECT_EQ (f.map.max_offset - f.map.min_offset, 12); // EBX's save slot, EBP, return address
	EXPECT_EQ (f.map.flags & (GC_MAP_HAS_REF_REGS | GC_MAP_HAS_PIN_REGS), 0u);
	EXPECT_EQ (f.reg (0, X86_EBX), SLOT_NOREF);
	EXPECT_EQ (f.slot (0, 0), SLOT_PIN);
	EXPECT_EQ (f.slot (0, 4), SLOT_PIN);
}

TEST_F (GcMapTest, FramePointerNotesSetTheirSlotEverywhere)
{
	Frame f (64);
	f.cfg.locals_min_stack_offset = -8;
	f.cfg.locals_max_stack_offset = 0;
	mini_gc_set_slot_type_from_fp (&f.cfg, -8, SLOT_REF);
	OrvaBasicBlock *bb = f.block ();
	f.call (bb, 4);
	f.call (bb, 8);
	ASSERT_NE (f.build (), nullptr);
	// The locals area is cleared after the notes; the noted slot lies in it.
	EXPECT_EQ (f.slot (0, -8), SLOT_NOREF);
	Frame g (64);
	mini_gc_set_slot_type_from_fp (&g.cfg, -12, SLOT_REF);
	g.call (g.block (), 4);
	ASSERT_NE (g.build (), nullptr);
	EXPECT_EQ (g.map.min_offset, -12);
	EXPECT_EQ (g.slot (0, -12), SLOT_REF);
}

TEST_F (GcMapTest, GcMapCountLimitsMapsAndNamesTheLast)
{
	setenv ("ORVA_GCMAP_COUNT", "3", 1);
	mini_gc_init ();
	testing::internal::CaptureStdout ();
	bool maps [4];
	for (int i = 0; i < 4; i++) {
		std::string n = "Counted:M" + std::to_string (i + 1);
		Frame f (64, n.c_str ());
		f.call (f.block (), 4);
		maps [i] = f.build () != nullptr;
	}
	std::string out = testing::internal::GetCapturedStdout ();
	unsetenv ("ORVA_GCMAP_COUNT");
	mini_gc_init ();
	EXPECT_EQ (out, "LAST: Counted:M3\n");
	EXPECT_TRUE (maps [0] && maps [1] && maps [2]);
	EXPECT_FALSE (maps [3]);
}

TEST_F (GcMapTest, StartUpRegistersTheNineteenCountersInTheGcSection)
{
	unsetenv ("ORVA_GCMAP_DEBUG");
	mini_gc_init ();
	EXPECT_NE (gc_double.callbacks, nullptr);
	static const char *names [] = {
		"GC Maps size", "GC Call Sites size", "GC Bitmaps size", "GC Map struct size",
		"GC Call Sites encoded using 8 bits", "GC Call Sites encoded using 16 bits",
		"GC Call Sites encoded using 32 bits", "GC Map slots (all)", "GC Map slots (ref)",
		"GC Map slots (noref)", "GC Map slots (pin)", "GC TLS Data size", "Stack space scanned (all)",
		"Stack space scanned (native)", "Stack space scanned (other)", "Stack space scanned (using GC Maps)",
		"Stack space scanned (precise)", "Stack space scanned (pin)", "Stack space scanned (pin registers)"
	};
	struct Seen {
		std::vector<std::string> gc;
	} seen;
	orva_counters_foreach (
	        [] (OrvaCounter *c, gpointer data) -> gboolean {
		        if (orva_counter_get_section (c) == ORVA_COUNTER_GC)
			        ((Seen *) data)->gc.push_back (orva_counter_get_name (c));
		        return TRUE;
	        },
	        &seen);
	for (const char *n : names)
		EXPECT_NE (std::find (seen.gc.begin (), seen.gc.end (), n), seen.gc.end ()) << n;
}

TEST_F (GcMapTest, GcMapDebugAcceptsOnlyAnEmptyValue)
{
	setenv ("ORVA_GCMAP_DEBUG", "", 1);
	mini_gc_init ();
	unsetenv ("ORVA_GCMAP_DEBUG");
	for (const char *bad : { "x", ",", "check-maps,x" }) {
		EXPECT_EXIT (
		        {
			        setenv ("ORVA_GCMAP_DEBUG", bad, 1);
			        mini_gc_init ();
			        exit (0);
		        },
		        testing::ExitedWithCode (1),
		        "Invalid format for the ORVA_GCMAP_DEBUG env variable: '" + std::string (bad) + "'")
		        << bad;
	}
}

// A thread whose state could not be captured is scanned conservatively as a whole, and the
// precise pass then has nothing to mark.
TEST_F (GcMapTest, ThreadWithoutStateIsScannedConservatively)
{
	mini_gc_init ();
	ASSERT_NE (gc_double.callbacks, nullptr);
	OrvaGCCallbacks *cb = gc_double.callbacks;
	gpointer tls = cb->thread_attach_func ();
	ASSERT_NE (tls, nullptr);
	cb->thread_suspend_func (tls, NULL, NULL);
	guint8 stack [64];
	cb->thread_mark_func (tls, stack, stack + sizeof (stack), FALSE);
	cb->thread_mark_func (tls, stack, stack + sizeof (stack), TRUE);
	ASSERT_EQ (gc_double.conservative.size (), 1u);
	EXPECT_EQ (gc_double.conservative [0].first, stack);
	EXPECT_EQ (gc_double.conservative [0].second, stack + sizeof (stack));
	EXPECT_TRUE (gc_double.marked.empty ());
	cb->thread_detach_func (tls);
}

// The value of a registered counter (the first one of that name).
gint64
counter_value (const char *name)
{
	struct Find {
		const char *name;
		gint64 value;
		bool found;
	} f = { name, 0, false };
	orva_counters_foreach (
	        [] (OrvaCounter *c, gpointer data) -> gboolean {
		        Find *f = (Find *) data;
		        if (strcmp (orva_counter_get_name (c), f->name) != 0)
			        return TRUE;
		        f->found = orva_counters_sample (c, &f->value, sizeof (f->value)) == (int) sizeof (gint64);
		        return FALSE;
	        },
	        &f);
	EXPECT_TRUE (f.found) << name;
	return f.value;
}

// Two frames with maps on a stack of 64 words: a gap below the first, the caller's range
// overlapping its callee's by two words (the arguments), native frames above. Every byte is
// counted once, as scanned precisely or conservatively, and the REF slot is marked precisely.
TEST_F (GcMapTest, ScannedStackIsPreciseAndConservativeOnce)
{
	static const char *names [] = { "Stack space scanned (all)", "Stack space scanned (precise)",
		"Stack space scanned (other)", "Stack space scanned (native)",
		"Stack space scanned (pin)", "Stack space scanned (using GC Maps)" };
	mini_gc_init ();
	ASSERT_NE (gc_double.callbacks, nullptr);
	gint64 before [6];
	for (int i = 0; i < 6; i++)
		before [i] = counter_value (names [i]);

	// The callee: an object local REF at its second call site, an int local beside it.
	Frame callee (64, "Stack:Callee");
	callee.cfg.locals_min_stack_offset = -8;
	callee.cfg.locals_max_stack_offset = 0;
	int obj = callee.local (&callee.obj, -4);
	callee.local (&callee.i4, -8);
	OrvaBasicBlock *bb = callee.block ();
	callee.call (bb, 10);
	callee.call (bb, 20, { obj });
	ASSERT_NE (callee.build (), nullptr);
	Frame caller (64, "Stack:Caller");
	caller.cfg.locals_min_stack_offset = -8;
	caller.cfg.locals_max_stack_offset = 0;
	caller.local (&caller.i4, -4);
	caller.call (caller.block (), 30);
	ASSERT_NE (caller.build (), nullptr);
	ASSERT_LT (callee.map.nslots, (guint32) (callee.map.max_offset - callee.map.min_offset) / 4)
	        << "the callee's map keeps only part of its frame";

	static guint8 code [64];
	OrvaJitInfo *jis [] = { (OrvaJitInfo *) callee.jit_info, (OrvaJitInfo *) caller.jit_info };
	for (OrvaJitInfo *ji : jis)
		ji->code_start = code;
	guint32 stack [64] = {};
	guint8 *base = (guint8 *) stack;
	guint8 *callee_fp = base + 16 * 4 - callee.map.min_offset;
	guint8 *caller_fp = callee_fp + callee.map.max_offset - 8 - caller.map.min_offset;
	((gsize *) callee_fp) [-1] = 0x5550; // the object local
	gc_double.walk = { { jis [0], code + 20, callee_fp }, { jis [1], code + 30, caller_fp } };
	gc_double.domain = (OrvaDomain *) 0x1000;
	gc_double.jit_tls = (OrvaJitTlsData *) 0x2000;

	OrvaGCCallbacks *cb = gc_double.callbacks;
	gpointer tls = cb->thread_attach_func ();
	OrvaContext ctx = {};
	ctx.eip = (uint32_t) (gsize) (code + 20);
	ctx.ebp = (uint32_t) (gsize) callee_fp;
	cb->thread_suspend_func (tls, NULL, &ctx);
	cb->thread_mark_func (tls, base, base + sizeof (stack), FALSE);
	cb->thread_mark_func (tls, base, base + sizeof (stack), TRUE);
	cb->thread_detach_func (tls);
	gc_double.walk.clear ();

	gint64 d [6];
	for (int i = 0; i < 6; i++)
		d [i] = counter_value (names [i]) - before [i];
	gint64 callee_bytes = callee.map.max_offset - callee.map.min_offset;
	gint64 caller_bytes = caller.map.max_offset - caller.map.min_offset;
	EXPECT_EQ (d [0], (gint64) sizeof (stack));
	EXPECT_EQ (d [2], 16 * 4); // below the callee
	EXPECT_EQ (d [5], callee_bytes + caller_bytes - 8); // the overlap once
	EXPECT_EQ (d [3], (gint64) sizeof (stack) - 16 * 4 - d [5]); // above the caller
	EXPECT_EQ (d [1] + d [4], d [5]);
	EXPECT_EQ (d [0], d [1] + d [2] + d [3] + d [4]);
	EXPECT_EQ (gc_double.marked, std::vector<void *>{ (void *) 0x5550 });
}

} // namespace
