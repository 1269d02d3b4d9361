// Unwind programs: encoding, interpretation, the global cache and its lock-free readers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-registers.h"

namespace {

std::vector<guint8>
encode (std::vector<OrvaUnwindOp *> ops)
{
	OrvaegSList *list = nullptr;
	for (OrvaUnwindOp *op : ops)
		list = orvaeg_g_slist_append (list, op);
	guint32 len = 0;
	guint8 *buf = orva_unwind_ops_encode (list, &len);
	std::vector<guint8> res (buf, buf + len);
	for (OrvaegSList *l = list; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (list);
	orvaeg_g_free (buf);
	return res;
}

std::vector<guint8>
cie_program ()
{
	OrvaegSList *list = orva_unwind_get_cie_program ();
	std::vector<OrvaUnwindOp *> ops;
	for (OrvaegSList *l = list; l; l = l->next)
		ops.push_back ((OrvaUnwindOp *) l->data);
	orvaeg_g_slist_free (list);
	return encode (ops);
}

} // namespace

TEST (UnwindEncode, AdvanceForms)
{
	struct Case {
		guint32 delta;
		std::vector<guint8> advance;
	} cases [] = {
		{ 31, { 0x5f } },
		{ 32, { 0x02, 0x20 } },
		{ 255, { 0x02, 0xff } },
		{ 256, { 0x03, 0x00, 0x01 } },
		{ 65535, { 0x03, 0xff, 0xff } },
		{ 65536, { 0x04, 0x00, 0x00, 0x01, 0x00 } },
	};
	for (const Case &c : cases) {
		std::vector<guint8> bytes = encode ({ orva_create_unwind_op (c.delta, DW_CFA_def_cfa_offset, 0, 8) });
		std::vector<guint8> expected = c.advance;
		expected.push_back (0x0e);
		expected.push_back (0x08);
		EXPECT_EQ (bytes, expected) << "delta " << c.delta;
	}
}

TEST (UnwindEncode, OneAdvancePerLocation)
{
	// two ops at 3, then one "at 1": the second and third need no advance
	std::vector<guint8> bytes = encode ({ orva_create_unwind_op (3, DW_CFA_def_cfa_offset, 0, 8),
	        orva_create_unwind_op (3, DW_CFA_offset, X86_EBP, -8),
	        orva_create_unwind_op (1, DW_CFA_def_cfa_register, X86_EBP, 0) });
	// ebp is DWARF register 4: offset 0x84 with factor 2, def_cfa_register 4
	EXPECT_EQ (bytes, (std::vector<guint8>{ 0x43, 0x0e, 0x08, 0x84, 0x02, 0x0d, 0x04 }));
	EXPECT_TRUE (encode ({}).empty ());
}

TEST (UnwindEncode, InitialProgram)
{
	EXPECT_EQ (cie_program (), (std::vector<guint8>{ 0x0c, 0x05, 0x04, 0x88, 0x01 }));
	std::vector<guint8> p = cie_program ();
	testing::internal::CaptureStdout ();
	orva_print_unwind_info (p.data (), (int) p.size ());
	EXPECT_EQ (testing::internal::GetCapturedStdout (),
	        "CFA: [0] def_cfa: %esp+0x4\nCFA: [0] offset: pc at cfa-0x4\n");
}

TEST (UnwindEncode, RegisterMaps)
{
	for (int r = 0; r <= 8; ++r)
		EXPECT_EQ (orva_dwarf_reg_to_hw_reg (orva_hw_reg_to_dwarf_reg (r)), r);
	EXPECT_EQ (orva_hw_reg_to_dwarf_reg (X86_ESP), 5);
	EXPECT_EQ (orva_hw_reg_to_dwarf_reg (X86_EBP), 4);
	EXPECT_EQ (orva_unwind_get_dwarf_data_align (), -4);
	EXPECT_EQ (orva_unwind_get_dwarf_pc_reg (), 8);
}

TEST (UnwindEncodeDeathTest, OverlongListStopsBeforeTheBufferEnds)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	// 2000 ops of 3 bytes each: past the bound long before the end of the list
	std::vector<OrvaUnwindOp *> ops;
	for (int i = 0; i < 2000; ++i)
		ops.push_back (orva_create_unwind_op (0, DW_CFA_def_cfa, X86_ESP, 4));
	EXPECT_DEATH (encode (ops), "p - buf < 4096");
	for (OrvaUnwindOp *op : ops)
		orvaeg_g_free (op);
}

namespace {

// A frame: "push ebp" at offset 1 of the code, "mov ebp, esp" at 3.
std::vector<guint8>
push_ebp_program ()
{
	return encode ({ orva_create_unwind_op (0, DW_CFA_def_cfa, X86_ESP, 4),
	        orva_create_unwind_op (0, DW_CFA_offset, ORVA_UNWIND_IP_REG, -4),
	        orva_create_unwind_op (1, DW_CFA_def_cfa_offset, 0, 8),
	        orva_create_unwind_op (1, DW_CFA_offset, X86_EBP, -8),
	        orva_create_unwind_op (3, DW_CFA_def_cfa_register, X86_EBP, 0) });
}

struct Frame {
	gsize stack [4];
	gsize regs [9] = {};
	gsize *saves [8] = {};
	guint8 *cfa = nullptr;
};

void
unwind_at (const std::vector<guint8> &p, Frame &f, int offset)
{
	static guint8 code [64];
	orva_unwind_frame (p.data (), (guint32) p.size (), code, code + sizeof (code), code + offset, nullptr, f.regs, 9,
	        f.saves, 8, &f.cfa);
}

} // namespace

TEST (UnwindFrame, AtTheFirstInstruction)
{
	std::vector<guint8> p = cie_program ();
	Frame f;
	f.stack [0] = 0x1234;
	f.regs [X86_ESP] = (gsize) &f.stack [0];
	f.regs [X86_EBX] = 77;
	unwind_at (p, f, 0);
	EXPECT_EQ (f.cfa, (guint8 *) &f.stack [1]);
	EXPECT_EQ (f.regs [ORVA_UNWIND_IP_REG], 0x1234u);
	EXPECT_EQ (f.regs [X86_EBX], 77u); // untouched registers keep their values
}

TEST (UnwindFrame, OpsAtTheExactOffsetApplyAndLaterAdvancesStop)
{
	std::vector<guint8> p = push_ebp_program ();
	// after "push ebp": stack[0] = saved ebp, stack[1] = return address
	Frame f;
	f.stack [0] = 0x5555;
	f.stack [1] = 0x9999;
	f.regs [X86_ESP] = (gsize) &f.stack [0];
	f.regs [X86_EBP] = 0x1111; // not yet the frame pointer: def_cfa_register at 3 must not apply
	unwind_at (p, f, 1);
	EXPECT_EQ (f.cfa, (guint8 *) &f.stack [2]);
	EXPECT_EQ (f.regs [ORVA_UNWIND_IP_REG], 0x9999u);
	EXPECT_EQ (f.regs [X86_EBP], 0x5555u);
	EXPECT_EQ (f.saves [X86_EBP], &f.stack [0]);
	EXPECT_EQ (f.saves [X86_EBX], nullptr);

	Frame g;
	g.stack [0] = 0x5555;
	g.stack [1] = 0x9999;
	g.regs [X86_ESP] = 0; // from offset 3 on the CFA comes from ebp
	g.regs [X86_EBP] = (gsize) &g.stack [0];
	unwind_at (p, g, 3);
	EXPECT_EQ (g.cfa, (guint8 *) &g.stack [2]);
	EXPECT_EQ (g.regs [ORVA_UNWIND_IP_REG], 0x9999u);
}

TEST (UnwindFrameDeathTest, StateStackMisuse)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	std::vector<guint8> base = cie_program ();
	std::vector<guint8> twice = base, restore_first = base;
	twice.push_back (0x0a);
	twice.push_back (0x0a);
	restore_first.push_back (0x0b);
	Frame f;
	f.regs [X86_ESP] = (gsize) &f.stack [0];
	EXPECT_DEATH (unwind_at (twice, f, 0), "state_stack_pos == 0");
	EXPECT_DEATH (unwind_at (restore_first, f, 0), "state_stack_pos == 1");
}

TEST (UnwindFrame, RememberAndRestore)
{
	std::vector<guint8> p = push_ebp_program ();
	// at 4 remember, at 5 the epilog has popped ebp (CFA back to esp + 4, ebp its own value
	// again), at 6 restore
	std::vector<guint8> tail = { 0x41, 0x0a, 0x41, 0x0c, 0x05, 0x04, 0x08, 0x04, 0x41, 0x0b };
	p.insert (p.end (), tail.begin (), tail.end ());
	Frame f;
	f.stack [0] = 0x9999;
	f.regs [X86_ESP] = (gsize) &f.stack [0];
	f.regs [X86_EBP] = 0x4242;
	unwind_at (p, f, 5);
	EXPECT_EQ (f.cfa, (guint8 *) &f.stack [1]);
	EXPECT_EQ (f.regs [ORVA_UNWIND_IP_REG], 0x9999u);
	EXPECT_EQ (f.regs [X86_EBP], 0x4242u);

	Frame g;
	g.stack [0] = 0x5555;
	g.stack [1] = 0x9999;
	g.regs [X86_EBP] = (gsize) &g.stack [0];
	unwind_at (p, g, 6); // restored: the frame-pointer rule again
	EXPECT_EQ (g.cfa, (guint8 *) &g.stack [2]);
}

TEST (UnwindCache, InternsAndGrowsWhileReadersRead)
{
	orva_unwind_init ();
	std::vector<guint8> a = { 0x0c, 0x05, 0x04, 0x42 };
	gint32 size0 = unwind_info_size;
	guint32 i1 = orva_cache_unwind_info (a.data (), (guint32) a.size ());
	guint32 i2 = orva_cache_unwind_info (a.data (), (guint32) a.size ());
	EXPECT_EQ (i1, i2);
	EXPECT_EQ (unwind_info_size, size0 + (gint32) a.size () + 4);

	// Programs distinct by their last byte; a reader resolves every published index while
	// the table doubles under it.
	std::atomic<int> published{ 0 };
	std::atomic<bool> done{ false };
	std::atomic<int> mismatches{ 0 };
	std::vector<guint32> index (40);
	std::thread reader ([&] {
		while (!done.load ()) {
			int n = published.load ();
			for (int k = 0; k < n; ++k) {
				guint32 len;
				guint8 *p = orva_get_cached_unwind_info (index [k], &len);
				if (len != 3 || p [0] != 0x0e || p [1] != 0x10 || p [2] != (guint8) (k + 1))
					mismatches++;
			}
		}
	});
	for (int k = 0; k < 40; ++k) {
		guint8 prog [3] = { 0x0e, 0x10, (guint8) (k + 1) };
		index [k] = orva_cache_unwind_info (prog, 3);
		published.store (k + 1);
	}
	done = true;
	reader.join ();
	EXPECT_EQ (mismatches.load (), 0);
	for (int k = 0; k < 40; ++k) {
		guint32 len;
		guint8 *p = orva_get_cached_unwind_info (index [k], &len);
		ASSERT_EQ (len, 3u);
		EXPECT_EQ (p [2], (guint8) (k + 1));
	}
}

TEST (UnwindRows, AgreeWithTheInterpreterAtEveryOffset)
{
	// A walk unwinds a compiled method from its program's decoded rows: at every code offset
	// they must give what interpreting the program gives.
	std::vector<guint8> framed = push_ebp_program ();
	// at 4 remember, at 5 ebp popped by an epilog, at 6 restore, at 300 ebx saved below ebp
	std::vector<guint8> tail = { 0x41, 0x0a, 0x41, 0x0c, 0x05, 0x04, 0x08, 0x04, 0x41, 0x0b, 0x03, 0x26, 0x01, 0x83, 0x03 };
	framed.insert (framed.end (), tail.begin (), tail.end ());
	// def_cfa only after an advance: nothing to decode ahead for offset 0, so the walk
	// interprets it (and from offset 2 on the rules exist)
	std::vector<guint8> late = { 0x42, 0x0c, 0x04, 0x04, 0x88, 0x01 };
	struct Case {
		std::vector<guint8> program;
		int first, last;
	} cases [] = { { framed, 0, 310 }, { cie_program (), 0, 8 }, { late, 2, 6 } };

	static guint8 code [512];
	for (const Case &c : cases) {
		OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
		ji->code_start = code;
		ji->code_size = sizeof (code);
		ji->used_regs = orva_cache_unwind_info (c.program.data (), (guint32) c.program.size ());
		for (int off = c.first; off <= c.last; ++off) {
			gsize stack [16];
			for (int k = 0; k < 16; ++k)
				stack [k] = 0x1000 + k;
			Frame want, got;
			for (Frame *f : { &want, &got }) {
				for (int r = 0; r < 9; ++r)
					f->regs [r] = 0x70 + r;
				f->regs [X86_ESP] = (gsize) &stack [4];
				f->regs [X86_EBP] = (gsize) &stack [8];
			}
			orva_unwind_frame (c.program.data (), (guint32) c.program.size (), code, code + sizeof (code),
			        code + off, nullptr, want.regs, 9, want.saves, 8, &want.cfa);
			orva_jinfo_unwind_frame (ji, code + off, got.regs, 9, got.saves, 8, &got.cfa);
			SCOPED_TRACE ("offset " + std::to_string (off));
			EXPECT_EQ (got.cfa, want.cfa);
			for (int r = 0; r < 9; ++r)
				EXPECT_EQ (got.regs [r], want.regs [r]) << "register " << r;
			for (int r = 0; r < 8; ++r)
				EXPECT_EQ (got.saves [r], want.saves [r]) << "save slot " << r;
		}
		orvaeg_g_free (ji);
	}
}
