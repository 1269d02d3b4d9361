// The x86 machine description and its condition tables.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mini/ir/ir-opcodes.h"
#include "mini/x86/x86-desc.h"

namespace {

// Prints a description as six characters: its first four bytes, a space, then the clobber byte. A
// zero byte becomes '-', so an absent operand keeps its column, as in "aai- d" for OP_INT_DIV.
std::string
spec_text (int op)
{
	const char *s = ins_get_spec (op);
	std::string out;
	for (int k = 0; k < 4; ++k)
		out += s [k] ? s [k] : '-';
	out += ' ';
	out += s [ORVA_INST_CLOB] ? s [ORVA_INST_CLOB] : '-';
	return out;
}

TEST (X86Desc, EveryEntryIsUsedByExactlyOneOpcode)
{
	std::vector<int> uses (ORVA_X86_DESC_ENTRIES, 0);
	int described = 0;
	for (int op = OP_LOAD; op < OP_LAST; ++op) {
		// Offsets step by ORVA_INST_MAX bytes, and 0 means the opcode has no description. The
		// assert stops on an uneven offset, which the division below would round down to an
		// unrelated entry.
		int off = x86_desc_idx [op - OP_LOAD];
		ASSERT_EQ (0, off % ORVA_INST_MAX);
		if (off) {
			++described;
			uses [off / ORVA_INST_MAX]++;
		}
	}
	// Adding or removing a described opcode changes this number. Together with the check below,
	// which wants one use of every entry after 0, it fixes ORVA_X86_DESC_ENTRIES at 518.
	EXPECT_EQ (517, described);
	for (int e = 1; e < ORVA_X86_DESC_ENTRIES; ++e)
		EXPECT_EQ (1, uses [e]) << "entry " << e;
	for (int k = 0; k < ORVA_INST_MAX; ++k)
		EXPECT_EQ (0, x86_desc [k]) << "entry 0 stands for no description";
}

TEST (X86Desc, ConsistentWithTheOperandSpec)
{
	testing::internal::CaptureStdout ();
	int n = orva_x86_desc_check_consistency ();
	EXPECT_EQ ("", testing::internal::GetCapturedStdout ());
	EXPECT_EQ (0, n);
}

TEST (X86Desc, ClassesTheAllocatorDependsOn)
{
	struct {
		int op;
		const char *spec;
	} cases [] = {
		{ OP_INT_DIV, "aai- d" },
		{ OP_INT_REM, "dai- a" },
		{ OP_INT_SHL, "iis- 1" },
		{ OP_LONG_SHL, "LLs- 1" },
		{ OP_ATOMIC_CAS_I4, "abia -" },
		{ OP_STOREI1_MEMBASE_REG, "by-- -" },
		{ OP_INT_CEQ, "y--- -" },
		{ OP_CALL, "a--- c" },
		{ OP_LCALL, "l--- c" },
		{ OP_FCOMPARE, "-ff- a" },
		{ OP_X86_XCHG, "-ii- x" },
		{ OP_INT_ADD, "iii- 1" },
		{ OP_X86_MUL_HIGH, "dai- a" },
		{ OP_X86_MUL_HIGH_UN, "dai- a" },
		{ OP_X86_REM_UN_WIDE, "dai- a" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.spec, spec_text (c.op)) << orva_inst_name (c.op);
}

TEST (X86Desc, MaximumLengths)
{
	struct {
		int op, len;
	} cases [] = {
		{ OP_NOP, 0 },
		{ OP_LABEL, 0 },
		{ OP_LOCALLOC, 120 },
		{ OP_LOCALLOC_IMM, 120 },
		{ OP_TAILCALL, 120 },
		{ OP_INT_ADD, 2 },
		{ OP_SEQ_POINT, 17 },
		{ OP_FLOAT_BGE, 22 },
		// An ESP base with a 32-bit displacement takes 7 bytes for these.
		{ OP_X86_AND_REG_MEMBASE, 7 },
		{ OP_X86_OR_REG_MEMBASE, 7 },
		{ OP_X86_XOR_REG_MEMBASE, 7 },
		{ OP_DIV_IMM, 0 },
		{ OP_CNE, 0 },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.len, orva_x86_max_len (c.op)) << orva_inst_name (c.op);
	// The length alone cannot show a missing description, since OP_DIV_IMM simply reads as 0
	// above.
	EXPECT_FALSE (orva_x86_has_desc (OP_DIV_IMM));
	EXPECT_FALSE (orva_x86_has_desc (OP_INT_ADC_IMM));
}

TEST (X86Desc, FixedRegisters)
{
	// The results are hardware register numbers: 0 is EAX, 1 is ECX, 2 is EDX. -1 means the class
	// does not tie the operand to one register.
	EXPECT_EQ (0, orva_x86_desc_fixed_reg ('a'));
	EXPECT_EQ (0, orva_x86_desc_fixed_reg ('l'));
	EXPECT_EQ (1, orva_x86_desc_fixed_reg ('s'));
	EXPECT_EQ (2, orva_x86_desc_fixed_reg ('d'));
	EXPECT_EQ (-1, orva_x86_desc_fixed_reg ('i'));
	EXPECT_EQ (-1, orva_x86_desc_fixed_reg ('L'));
}

// Builds the short and near Jcc, SETcc and CMOVcc of every condition, disassembles them with
// objdump and checks the mnemonics.
TEST (X86Desc, ConditionBytesDecodeAsTheirMnemonics)
{
	// Must stay in the order of OrvaCondition, because the loop index is cast to it.
	const char *names [10] = { "e", "ne", "le", "ge", "l", "g", "be", "ae", "b", "a" };
	std::vector<unsigned char> code;
	for (int c = 0; c < 10; ++c) {
		// The condition sits in the low four bits, so one byte yields the other forms: for "e",
		// 0x74 gives 0f 84 (near jump), 0f 94 (SETcc) and 0f 44 (CMOVcc).
		unsigned char jcc = orva_x86_cond_jcc_byte ((OrvaCondition) c);
		code.insert (code.end (), { jcc, 0x00 }); // jcc short
		code.insert (code.end (), { 0x0f, (unsigned char) (jcc + 0x10), 0, 0, 0, 0 }); // jcc near
		code.insert (code.end (), { 0x0f, (unsigned char) (jcc + 0x20), 0xc0 }); // setcc al
		code.insert (code.end (), { 0x0f, (unsigned char) (jcc - 0x30), 0xc1 }); // cmovcc eax, ecx
	}
	char path [] = "/tmp/orva-ccXXXXXX";
	int fd = mkstemp (path);
	ASSERT_GE (fd, 0);
	ASSERT_EQ ((ssize_t) code.size (), write (fd, code.data (), code.size ()));
	close (fd);
	std::string cmd = std::string ("objdump -D -b binary -m i386 ") + path;
	FILE *p = popen (cmd.c_str (), "r");
	ASSERT_NE (nullptr, p);
	std::vector<std::string> mnemonics;
	char line [512];
	while (fgets (line, sizeof line, p)) {
		// "   0:\t74 00                \tje     0x2"
		std::string s (line);
		size_t t1 = s.find ('\t');
		// Instruction lines have the offset and its colon before the first tab; lines without a
		// tab, such as objdump's headings, are skipped.
		if (t1 == std::string::npos || s.find (':') > t1)
			continue;
		size_t t2 = s.find ('\t', t1 + 1);
		if (t2 == std::string::npos)
			continue;
		size_t end = s.find_first_of (" \n", t2 + 1);
		mnemonics.push_back (s.substr (t2 + 1, end - t2 - 1));
	}
	pclose (p);
	unlink (path);
	// Ten conditions with four encodings each. This asserts because the loop below indexes up to
	// 39.
	ASSERT_EQ (40u, mnemonics.size ());
	for (int c = 0; c < 10; ++c) {
		std::string n = names [c];
		EXPECT_EQ ("j" + n, mnemonics [c * 4]);
		EXPECT_EQ ("j" + n, mnemonics [c * 4 + 1]);
		EXPECT_EQ ("set" + n, mnemonics [c * 4 + 2]);
		EXPECT_EQ ("cmov" + n, mnemonics [c * 4 + 3]);
	}
}

TEST (X86Desc, ConditionalExceptionCodes)
{
	// Overflow, no overflow, carry, no carry.
	EXPECT_EQ (X86_CC_O, branch_cc_table [OP_COND_EXC_OV - OP_COND_EXC_EQ]);
	// The I-prefixed opcodes count from their own first member, so both families share one table.
	EXPECT_EQ (X86_CC_NO, branch_cc_table [OP_COND_EXC_INO - OP_COND_EXC_IEQ]);
	// The table gives a condition number, which the unsigned map turns into a short jump opcode:
	// 0x72 jumps on carry set, 0x73 on carry clear.
	EXPECT_EQ (0x72, x86_cc_unsigned_map [branch_cc_table [OP_COND_EXC_C - OP_COND_EXC_EQ]]);
	EXPECT_EQ (0x73, x86_cc_unsigned_map [branch_cc_table [OP_COND_EXC_NC - OP_COND_EXC_EQ]]);
}

} // namespace
