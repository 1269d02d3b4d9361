// The character tables Char reads: categories in the basic plane and through the astral index,
// numeric values and case mappings, against the Unicode 15.0 data, and the whole basic plane
// against the base library's own classification.
#include <gtest/gtest.h>

#include "metadata/globalization/char-info.h"
#include "metadata/globalization/char-tables.h"
#include "orvaeg/orvaeg-unicode.h"

namespace {

struct Tables {
	const guint8 *category;
	const guint16 *astral_index;
	const guint8 *numeric;
	const double *numeric_values;
	const gunichar2 *lower_low, *lower_high, *upper_low, *upper_high;
};

Tables
tables (int version = 4)
{
	Tables t;
	ves_icall_System_Char_GetDataTablePointers (version, &t.category, &t.astral_index, &t.numeric, &t.numeric_values,
	        &t.lower_low, &t.lower_high, &t.upper_low, &t.upper_high);
	return t;
}

// The reading the class library does (layout at the top of metadata/globalization/char-tables.h).
int
category (const Tables &t, guint32 c)
{
	if (c < 0x10000)
		return t.category [c];
	guint16 entry = t.astral_index [(c - 0x10000) >> 8];
	if (entry & 0x8000)
		return entry & 0xff;
	return t.category [0x10000 + entry * 256 + (c & 0xff)];
}

enum { Lu,
	Ll,
	Lt,
	Lm,
	Lo,
	Mn,
	Mc,
	Me,
	Nd,
	Nl,
	No,
	Zs,
	Zl,
	Zp,
	Cc,
	Cf,
	Cs,
	Co,
	Pc,
	Pd,
	Ps,
	Pe,
	Pi,
	Pf,
	Po,
	Sm,
	Sc,
	Sk,
	So,
	Cn };

TEST (CharTables, CategoriesOfSampleCharacters)
{
	Tables t = tables ();
	struct {
		guint32 c;
		int category;
	} cases [] = {
		{ 'A', Lu },
		{ 'z', Ll },
		{ 0x01C5, Lt },
		{ 0x02B0, Lm },
		{ 0x05D0, Lo },
		{ 0x0300, Mn },
		{ 0x0903, Mc },
		{ 0x20DD, Me },
		{ '7', Nd },
		{ 0x0663, Nd },
		{ 0x2160, Nl },
		{ 0x00BD, No },
		{ ' ', Zs },
		{ 0x2028, Zl },
		{ 0x2029, Zp },
		{ 0, Cc },
		{ 0x00AD, Cf },
		{ 0xD800, Cs },
		{ 0xE000, Co },
		{ '_', Pc },
		{ '-', Pd },
		{ '(', Ps },
		{ ')', Pe },
		{ 0x00AB, Pi },
		{ 0x00BB, Pf },
		{ '!', Po },
		{ '+', Sm },
		{ '$', Sc },
		{ '^', Sk },
		{ 0x00A9, So },
		{ 0x0378, Cn },
		// Greek, CJK (both blocks) and Hangul.
		{ 0x03A9, Lu },
		{ 0x03C9, Ll },
		{ 0x4E00, Lo },
		{ 0x9FFF, Lo },
		{ 0x3400, Lo },
		{ 0xAC00, Lo },
		{ 0xFFFF, Cn },
		// Beyond the basic plane: stored blocks (Deseret, mathematical digits, emoji, the last plane's
		// end) and uniform ones (CJK extension B, private use, unassigned).
		{ 0x10400, Lu },
		{ 0x10428, Ll },
		{ 0x1D7CE, Nd },
		{ 0x1F600, So },
		{ 0x10FFFD, Co },
		{ 0x10FFFE, Cn },
		{ 0x20000, Lo },
		{ 0xF0000, Co },
		{ 0x50000, Cn },
		{ 0xE0001, Cf },
	};
	for (auto &c : cases)
		EXPECT_EQ (category (t, c.c), c.category) << std::hex << c.c;
	// Both category versions read the same data.
	Tables v2 = tables (2);
	EXPECT_EQ (v2.category, t.category);
	EXPECT_EQ (v2.astral_index, t.astral_index);
}

// The base library classifies from the same database by other tables: every character of the
// basic plane that its tables cover agrees.
TEST (CharTables, BasicPlaneAgreesWithTheBaseLibrary)
{
	static const guint32 covered [][2] = { { 0x0000, 0x3400 }, { 0x4DC0, 0x4E00 }, { 0xA000, 0xAA80 }, { 0xF900, 0x10000 } };
	static const int from_base [] = { Cc, Cf, Cn, Co, Cs, Ll, Lm, Lo, Lt, Lu, Mc, Me, Mn, Nd, Nl,
		No, Pc, Pd, Pe, Pf, Pi, Po, Ps, Sc, Sk, Sm, So, Zl, Zp, Zs };
	Tables t = tables ();
	int mismatches = 0;
	for (auto &range : covered)
		for (guint32 c = range [0]; c < range [1]; c++)
			if (t.category [c] != from_base [orvaeg_g_unichar_type (c)] && ++mismatches < 10)
				ADD_FAILURE () << std::hex << "U+" << c << ": " << std::dec << (int) t.category [c] << " vs "
				               << from_base [orvaeg_g_unichar_type (c)];
	EXPECT_EQ (mismatches, 0);
}

TEST (CharTables, CaseMappingsAndNumericValues)
{
	Tables t = tables ();
	// Characters between the two ranges map to themselves.
	auto upper = [&] (guint32 c) -> guint32 {
		if (c >= CHAR_CASE_HIGH_START)
			return t.upper_high [c - CHAR_CASE_HIGH_START];
		return c < CHAR_TO_UPPER_LOW_SIZE ? t.upper_low [c] : c;
	};
	auto lower = [&] (guint32 c) -> guint32 {
		if (c >= CHAR_CASE_HIGH_START)
			return t.lower_high [c - CHAR_CASE_HIGH_START];
		return c < CHAR_TO_LOWER_LOW_SIZE ? t.lower_low [c] : c;
	};
	struct {
		guint32 c, up, low;
	} cases [] = {
		{ 'a', 'A', 'a' },
		{ 'A', 'A', 'a' },
		{ '1', '1', '1' },
		{ 0x00FF, 0x0178, 0x00FF },
		{ 0x00B5, 0x039C, 0x00B5 },
		{ 0x03C3, 0x03A3, 0x03C3 },
		{ 0x03A3, 0x03A3, 0x03C3 },
		{ 0x0130, 0x0130, 'i' },
		{ 0x0450, 0x0400, 0x0450 },
		{ 0x2C30, 0x2C00, 0x2C30 },
		{ 0xAB70, 0x13A0, 0xAB70 },
		{ 0xFF41, 0xFF21, 0xFF41 },
		{ 0xFF21, 0xFF21, 0xFF41 },
		{ 0xFFFF, 0xFFFF, 0xFFFF },
	};
	for (auto &c : cases) {
		EXPECT_EQ (upper (c.c), c.up) << std::hex << c.c;
		EXPECT_EQ (lower (c.c), c.low) << std::hex << c.c;
	}
	struct {
		guint32 c;
		double value;
	} numbers [] = { { '0', 0 }, { '7', 7 }, { 0x0663, 3 }, { 0x00BD, 0.5 }, { 0x2167, 8 }, { 0xFF15, 5 }, { 0x3286, 7 },
		{ 'x', -1 }, { 0x4E00, -1 } };
	for (auto &n : numbers)
		EXPECT_EQ (t.numeric_values [t.numeric [n.c]], n.value) << std::hex << n.c;
}

} // namespace
