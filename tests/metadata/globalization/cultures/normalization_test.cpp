// The normalization tables as the class library reads them (layout at the top of
// metadata/globalization/normalization-tables.h): the six addresses in order, sample characters
// through each trie, decomposition records and composition pairs, and the whole range's records
// already fully decomposed.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "metadata/globalization/normalization.h"

namespace {

enum { NfdNo = 0x01,
	NfkdNo = 0x02,
	NfcNo = 0x04,
	NfcMaybe = 0x08,
	NfkcNo = 0x10,
	NfkcMaybe = 0x20,
	First = 0x40,
	Second = 0x80 };

struct Tables {
	const guint8 *props;
	const guint16 *mapped;
	const guint16 *map_index;
	const guint16 *helper;
	const guint32 *composites;
	const guint8 *ccc;

	Tables ()
	{
		load_normalization_resource (&props, &mapped, &map_index, &helper, &composites, &ccc);
	}

	// which: 0 props, 1 combining class, 2 decomposition index.
	guint32 lookup (int which, guint32 c) const
	{
		guint32 shift = helper [0], first = 4;
		for (int i = 0; i < which; i++)
			first += helper [1 + i];
		guint32 b = c >> shift;
		if (b >= helper [1 + which])
			return 0;
		guint32 at = ((guint32) helper [first + b] << shift) + (c & ((1u << shift) - 1));
		return which == 0 ? props [at] : which == 1 ? ccc [at] :
		                                              map_index [at];
	}

	std::vector<guint32> decomposition (guint32 c, bool compat) const
	{
		std::vector<guint32> out;
		guint32 m = lookup (2, c);
		if (m == 0)
			return out;
		guint32 h = mapped [m], canon = h & 0x7f, start = m + 1, n = canon;
		if (compat) {
			if (!(h & 0x8000))
				start += canon;
			n = (h >> 8) & 0x7f;
		}
		for (guint32 u = start; u < start + n; u++) {
			guint32 unit = mapped [u];
			if (unit >= 0xD800 && unit < 0xDC00)
				unit = 0x10000 + ((unit - 0xD800) << 10) + (mapped [++u] - 0xDC00);
			out.push_back (unit);
		}
		return out;
	}
};

TEST (NormalizationTables, SixDistinctTablesInOrder)
{
	Tables t;
	std::set<const void *> seen = { t.props, t.mapped, t.map_index, t.helper, t.composites, t.ccc };
	EXPECT_EQ (seen.size (), 6u);
	EXPECT_EQ (seen.count (nullptr), 0u);
	// Each slot holds its own table: the header of helperIndex, the pair count first in the composites,
	// and values read through the tries that a swap of any two tables would change.
	EXPECT_EQ (t.helper [0], 6);
	EXPECT_GT (t.composites [0], 900u);
	EXPECT_LT (t.composites [0], 1000u);
	EXPECT_EQ (t.mapped [0], 0);
	EXPECT_EQ (t.lookup (0, 0x00C5), (guint32) (NfdNo | NfkdNo | First));
	EXPECT_EQ (t.lookup (1, 0x0301), 230u);
	EXPECT_EQ (t.decomposition (0x00C5, false), (std::vector<guint32>{ 0x41, 0x30A }));
}

TEST (NormalizationTables, PropertiesAndCombiningClasses)
{
	Tables t;
	struct {
		guint32 c, props, ccc;
	} cases [] = {
		{ 'A', First, 0 },
		{ '-', 0, 0 },
		{ 0x0301, NfcMaybe | NfkcMaybe | Second, 230 },
		{ 0x0323, NfcMaybe | NfkcMaybe | Second, 220 },
		{ 0x05B0, 0, 10 },
		{ 0x0344, NfdNo | NfkdNo | NfcNo | NfkcNo, 230 }, // decomposes, excluded from composition
		{ 0x212B, NfdNo | NfkdNo | NfcNo | NfkcNo, 0 }, // singleton
		{ 0xFB01, NfkdNo | NfkcNo, 0 },
		{ 0xAC00, NfdNo | NfkdNo | First, 0 },
		{ 0xAC01, NfdNo | NfkdNo, 0 },
		{ 0x1100, First, 0 },
		{ 0x1161, NfcMaybe | NfkcMaybe | Second, 0 },
		{ 0x11A8, NfcMaybe | NfkcMaybe | Second, 0 },
		{ 0x1D165, 0, 216 }, // only in excluded composites
		{ 0x1D15E, NfdNo | NfkdNo | NfcNo | NfkcNo, 0 },
		{ 0x2F800, NfdNo | NfkdNo | NfcNo | NfkcNo, 0 },
		{ 0x1E94A, 0, 7 },
		{ 0x10FFFF, 0, 0 },
	};
	for (auto &c : cases) {
		EXPECT_EQ (t.lookup (0, c.c), c.props) << std::hex << c.c;
		EXPECT_EQ (t.lookup (1, c.c), c.ccc) << std::hex << c.c;
	}
}

TEST (NormalizationTables, DecompositionRecords)
{
	Tables t;
	using V = std::vector<guint32>;
	struct {
		guint32 c;
		V canon, compat;
	} cases [] = {
		{ 'A', {}, {} },
		{ 0x00C5, { 0x41, 0x30A }, { 0x41, 0x30A } },
		{ 0x1E9B, { 0x17F, 0x307 }, { 's', 0x307 } },
		{ 0x1EAC, { 'A', 0x323, 0x302 }, { 'A', 0x323, 0x302 } }, // recursive: 1EA0 0302 fully decomposed
		{ 0xFB01, {}, { 'f', 'i' } },
		{ 0x00BD, {}, { '1', 0x2044, '2' } },
		{ 0x1D15E, { 0x1D157, 0x1D165 }, { 0x1D157, 0x1D165 } },
		{ 0x2F800, { 0x4E3D }, { 0x4E3D } },
		{ 0x1D400, {}, { 'A' } },
		{ 0xAC00, {}, {} }, // Hangul is arithmetic
	};
	for (auto &c : cases) {
		EXPECT_EQ (t.decomposition (c.c, false), c.canon) << std::hex << c.c;
		EXPECT_EQ (t.decomposition (c.c, true), c.compat) << std::hex << c.c;
	}
	EXPECT_EQ (t.decomposition (0xFDFA, true).size (), 18u);
}

// The class library does not recurse: no unit of a canonical decomposition decomposes canonically,
// none of a compatibility decomposition decomposes at all, and neither holds a Hangul syllable.
TEST (NormalizationTables, RecordsAreFullyDecomposed)
{
	Tables t;
	int bad = 0, records = 0;
	for (guint32 c = 0; c <= 0x10FFFF; c++) {
		if (t.lookup (2, c) == 0)
			continue;
		records++;
		for (int compat = 0; compat < 2; compat++)
			for (guint32 u : t.decomposition (c, compat)) {
				bool again = compat ? t.lookup (2, u) != 0 : !t.decomposition (u, false).empty ();
				if ((again || (u >= 0xAC00 && u < 0xAC00 + 11172)) && ++bad < 10)
					ADD_FAILURE () << std::hex << "U+" << c << " holds U+" << u;
			}
		if (t.decomposition (c, true).empty () && ++bad < 10)
			ADD_FAILURE () << std::hex << "U+" << c << ": no compatibility decomposition";
	}
	EXPECT_EQ (bad, 0);
	EXPECT_GT (records, 5000);
}

TEST (NormalizationTables, CompositionPairsSortedAndExclusionsLeftOut)
{
	Tables t;
	guint32 n = t.composites [0];
	const guint32 *p = t.composites + 1;
	auto find = [&] (guint32 a, guint32 b) -> guint32 {
		for (guint32 i = 0; i < n; i++)
			if (p [3 * i] == a && p [3 * i + 1] == b)
				return p [3 * i + 2];
		return 0;
	};
	for (guint32 i = 1; i < n; i++)
		ASSERT_TRUE (p [3 * i - 3] < p [3 * i] || (p [3 * i - 3] == p [3 * i] && p [3 * i - 2] < p [3 * i + 1])) << i;
	EXPECT_EQ (find ('A', 0x30A), 0xC5u);
	EXPECT_EQ (find (0x1EA0, 0x302), 0x1EACu);
	EXPECT_EQ (find (0x11099, 0x110BA), 0x1109Au);
	EXPECT_EQ (find (0x915, 0x93C), 0u); // U+0958 is a composition exclusion
	EXPECT_EQ (find (0x1D157, 0x1D165), 0u); // U+1D15E too
	EXPECT_EQ (find (0x1100, 0x1161), 0u); // Hangul is arithmetic
	// Every pair's characters carry the first and second bits.
	for (guint32 i = 0; i < n; i++) {
		EXPECT_TRUE (t.lookup (0, p [3 * i]) & First) << std::hex << p [3 * i];
		EXPECT_TRUE (t.lookup (0, p [3 * i + 1]) & Second) << std::hex << p [3 * i + 1];
	}
}

} // namespace
