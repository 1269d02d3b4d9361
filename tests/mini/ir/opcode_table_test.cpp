// The IR opcode list and the x86 machine description.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "mini/ir/ir-opcodes.h"
#include "mini/x86/x86-desc.h"

namespace {

// The opcode's four spec letters, destination first and then the sources, with blanks shown as
// '-': "ii  " becomes "ii--", one result from one source.
std::string
pattern (int op)
{
	std::string s (INS_INFO (op), 4);
	for (char &c : s)
		if (c == ' ')
			c = '-';
	return s;
}

TEST (IROpcodes, NumberingAndNames)
{
	EXPECT_STREQ ("load", orva_inst_name (OP_LOAD));
	EXPECT_STREQ ("set_sp", orva_inst_name (OP_SET_SP));
	// The bare numbers pin positions in the list: an opcode added or removed before them shifts
	// the names and fails here. 312 is just below OP_LOAD, so names are looked up there too.
	EXPECT_STREQ ("orva_jit_icall_addr", orva_inst_name (312));
	EXPECT_STREQ ("float_conv_to_ovd_u", orva_inst_name (697));
	EXPECT_STREQ ("cgt.un", orva_inst_name (OP_CGT_UN));
	EXPECT_STREQ ("clt.un", orva_inst_name (OP_CLT_UN));
	// The set drops repeats, so 742 holds only while each opcode has a name of its own.
	std::set<std::string> names;
	for (int op = OP_LOAD; op < OP_LAST; ++op)
		names.insert (orva_inst_name (op));
	EXPECT_EQ (742u, names.size ());
}

TEST (IROpcodesDeathTest, UnknownNumbers)
{
	EXPECT_DEATH (orva_inst_name (OP_LAST), "unknown opcode name for 1055");
	EXPECT_DEATH (orva_inst_name (-1), "unknown opcode name for -1");
}

TEST (IROpcodes, LetterPatternCounts)
{
	// The maps are compared whole, so a pattern missing here fails as well as a wrong count.
	// Changing one opcode's spec moves one from one row to another; the counts add up to 742.
	const std::map<std::string, int> expected = {
		{ "----", 102 },
		{ "i---", 40 },
		{ "f---", 5 },
		{ "v---", 4 },
		{ "-ii-", 16 },
		{ "-i--", 35 },
		{ "-ff-", 1 },
		{ "-ll-", 1 },
		{ "-l--", 1 },
		{ "-v--", 1 },
		{ "ff--", 14 },
		{ "ii--", 93 },
		{ "fi--", 10 },
		{ "l---", 8 },
		{ "li--", 6 },
		{ "vi--", 3 },
		{ "il--", 9 },
		{ "if--", 32 },
		{ "ix--", 12 },
		{ "iv--", 1 },
		{ "xi--", 6 },
		/* expand_i8 broadcasts a 64-bit integer: its source is a register pair, split by the
		 * long decomposition. */
		{ "xl--", 1 },
		{ "iii-", 85 },
		{ "fii-", 5 },
		{ "ifi-", 7 },
		{ "ll--", 39 },
		{ "vv--", 1 },
		{ "lll-", 22 },
		{ "lli-", 3 },
		{ "fl--", 3 },
		{ "fff-", 13 },
		{ "lf--", 2 },
		{ "iff-", 8 },
		{ "lii-", 2 },
		{ "xxx-", 101 },
		{ "xx--", 27 },
		{ "fx--", 1 },
		{ "lx--", 1 },
		{ "xxi-", 4 },
		{ "xxl-", 2 },
		{ "xxf-", 4 },
		{ "xii-", 1 },
		{ "xf--", 3 },
		{ "x---", 2 },
		{ "iiii", 2 },
		{ "-f--", 1 },
		{ "ffi-", 1 },
		{ "ffii", 1 },
	};
	std::map<std::string, int> counted;
	for (int op = OP_LOAD; op < OP_LAST; ++op)
		counted [pattern (op)]++;
	EXPECT_EQ (expected, counted);
}

TEST (IROpcodes, SourceCountsAgreeWithTheSpec)
{
	for (int op = OP_LOAD; op < OP_LAST; ++op) {
		const char *info = INS_INFO (op);
		int n = 0;
		bool blank_seen = false;
		// n ends as the position of the last used source. That equals their number only without
		// gaps, hence the check for blanks: "lii " gives 2.
		for (int k = 1; k <= 3; ++k) {
			if (info [k] == ' ') {
				blank_seen = true;
			} else {
				EXPECT_FALSE (blank_seen) << orva_inst_name (op) << ": blank source before a used one";
				n = k;
			}
		}
		EXPECT_EQ (n, ORVA_INST_NUM_SRCS (op)) << orva_inst_name (op);
	}
}

} // namespace
