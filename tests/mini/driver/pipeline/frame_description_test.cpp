// Standard frame description entries: a CIE and an FDE laid out as a section holds them, with and
// without an exception table, decoded into one unwind program.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "mini/ir/unwind-info.h"
#include "mini/x86/x86-registers.h"

namespace {

struct Section {
	std::vector<guint8> bytes;
	void u8 (guint8 v) { bytes.push_back (v); }
	void u32 (guint32 v)
	{
		for (int i = 0; i < 4; i++)
			u8 ((guint8) (v >> (8 * i)));
	}
	void uleb (guint32 v)
	{
		do {
			guint8 b = v & 0x7f;
			v >>= 7;
			u8 (v ? b | 0x80 : b);
		} while (v);
	}
	void str (const char *s)
	{
		while (*s)
			u8 ((guint8) *s++);
		u8 (0);
	}
	void put_u32 (size_t at, guint32 v) { memcpy (&bytes [at], &v, 4); }
	void align4 ()
	{
		while (bytes.size () % 4)
			u8 (0);
	}
};

// The CIE's program: CFA = esp + 4, return address at CFA - 4; then nop padding.
const guint8 kCieProgram [] = { 0x0c, 4, 4, 0x88, 1 };
// The FDE's: after the push, CFA = esp + 8, ebp at CFA - 8.
const guint8 kFdeProgram [] = { 0x41, 0x0e, 8, 0x85, 2 };

// Lays out CIE, FDE (and, with an LSDA, the table after them) in one buffer; code is where the
// FDE says its range of 0x40 bytes starts.
struct Frames {
	Section s;
	size_t fde_at = 0;
	guint8 *data = nullptr;
	std::vector<guint8> storage;

	Frames (const char *augmentation, bool lsda, guint8 *code)
	{
		size_t cie_at = s.bytes.size ();
		s.u32 (0); // length, set below
		s.u32 (0); // CIE id
		s.u8 (1); // version
		s.str (augmentation);
		s.uleb (1); // code alignment
		s.u8 (0x7c); // data alignment -4
		s.uleb (8); // return address register
		bool z = strchr (augmentation, 'z') != nullptr;
		if (z) {
			s.uleb (lsda ? 2 : 1);
			if (lsda)
				s.u8 (0x1b); // L: sdata4, pc-relative
			s.u8 (0x1b); // R: sdata4, pc-relative
		}
		for (guint8 b : kCieProgram)
			s.u8 (b);
		s.align4 ();
		s.u8 (0);
		s.align4 ();
		s.put_u32 (cie_at, (guint32) (s.bytes.size () - cie_at - 4));

		fde_at = s.bytes.size ();
		s.u32 (0);
		s.u32 ((guint32) (fde_at + 4 - cie_at)); // back to the CIE
		size_t pc_begin_at = s.bytes.size ();
		s.u32 (0); // pc begin, pc-relative, set once the buffer is in place
		s.u32 (0x40);
		size_t lsda_field_at = 0;
		if (z) {
			s.uleb (4);
			lsda_field_at = s.bytes.size ();
			s.u32 (0);
		}
		for (guint8 b : kFdeProgram)
			s.u8 (b);
		s.u8 (0);
		s.u8 (0);
		s.align4 ();
		s.put_u32 (fde_at, (guint32) (s.bytes.size () - fde_at - 4));

		size_t lsda_at = s.bytes.size ();
		if (lsda) {
			s.uleb (0x51C7E2A9u);
			s.uleb (1);
			s.u8 (3); // this at ebp + 8
			s.u8 (0x92);
			s.uleb ((guint32) orva_hw_reg_to_dwarf_reg (X86_EBP));
			s.u8 (8);
			s.uleb (2); // two call sites
			s.align4 ();
			guint32 sites [2][4] = { { 0x04, 0x10, 0x30, 0 }, { 0x14, 0x08, 0x38, 0 } };
			for (auto &site : sites)
				for (guint32 w : site)
					s.u32 (w);
		}
		storage = s.bytes;
		data = storage.data ();
		guint8 *field = data + pc_begin_at;
		s.put_u32 (0, 0);
		gint32 rel = (gint32) (code - field);
		memcpy (field, &rel, 4);
		if (lsda) {
			gint32 lrel = (gint32) ((data + lsda_at) - (data + lsda_field_at));
			memcpy (data + lsda_field_at, &lrel, 4);
		}
	}
};

TEST (FrameDescriptions, ProgramIsTheCiesFollowedByTheFdesWithoutPadding)
{
	static guint8 code [0x40];
	for (const char *aug : { "", "zR" }) {
		SCOPED_TRACE (*aug ? aug : "no augmentation");
		Frames f (aug, false, code);
		guint32 len = 0, code_len = 0, nclauses = 7;
		OrvaJitExceptionInfo *clauses = (OrvaJitExceptionInfo *) 1;
		int this_reg = 0, this_offset = 0;
		guint8 *prog = orva_unwind_decode_fde (f.data + f.fde_at, &len, &code_len, &clauses, &nclauses, nullptr,
		        &this_reg, &this_offset);
		std::vector<guint8> want (kCieProgram, kCieProgram + sizeof (kCieProgram));
		want.insert (want.end (), kFdeProgram, kFdeProgram + sizeof (kFdeProgram));
		EXPECT_EQ (want, std::vector<guint8> (prog, prog + len));
		EXPECT_EQ (0x40u, code_len);
		EXPECT_EQ (nullptr, clauses);
		EXPECT_EQ (0u, nclauses);
		EXPECT_EQ (-1, this_reg);
		EXPECT_EQ (-1, this_offset);
		orvaeg_g_free (prog);
	}
}

TEST (FrameDescriptions, ExceptionTableGivesClausesTypeInfoAndThis)
{
	static guint8 code [0x40];
	Frames f ("zLR", true, code);
	guint32 len = 0, code_len = 0, nclauses = 0;
	OrvaJitExceptionInfo *clauses = nullptr;
	gpointer *type_info = nullptr;
	int this_reg = -1, this_offset = -1;
	guint8 *prog = orva_unwind_decode_fde (f.data + f.fde_at, &len, &code_len, &clauses, &nclauses, &type_info,
	        &this_reg, &this_offset);
	EXPECT_EQ (sizeof (kCieProgram) + sizeof (kFdeProgram), len);
	ASSERT_EQ (2u, nclauses);
	ASSERT_NE (nullptr, clauses);
	struct {
		guint32 start, end, handler;
	} want [] = { { 0x04, 0x14, 0x30 }, { 0x14, 0x1c, 0x38 } };
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ (code + want [i].start, clauses [i].try_start) << i;
		EXPECT_EQ (code + want [i].end, clauses [i].try_end) << i;
		EXPECT_EQ (code + want [i].handler, clauses [i].handler_start) << i;
		ASSERT_NE (nullptr, type_info [i]);
		EXPECT_EQ (0u, *(guint32 *) type_info [i]);
	}
	EXPECT_EQ ((guint8 *) type_info [1] - (guint8 *) type_info [0], 16);
	EXPECT_EQ (X86_EBP, this_reg);
	EXPECT_EQ (8, this_offset);
	orvaeg_g_free (prog);
	orvaeg_g_free (clauses);
	orvaeg_g_free (type_info);
}

} // namespace
