// The stack walk's per-thread cache of code lookups: every answer is the table's, also after a
// record is removed and its code range reused.
#include <gtest/gtest.h>

#include "tests/mini/exec/jit-helpers/jithelp_support.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "mini/exec/stack-walk.h"

using namespace jithelp;

namespace {

class LookupCache : public testing::Test {
protected:
	void SetUp () override
	{
		if (!runtime ())
			GTEST_SKIP () << "core library not built";
	}

	static OrvaJitInfo *find (guint8 *ip)
	{
		OrvaDomain *found = nullptr;
		OrvaJitInfo *ji = mini_jit_info_table_find (orva_get_root_domain (), (char *) ip, &found);
		if (ji)
			EXPECT_EQ (found, orva_get_root_domain ());
		return ji;
	}
};

TEST_F (LookupCache, MoreMethodsThanEntriesEachFindItsOwn)
{
	const int n = 40;
	guint8 *code = code_buffer (n * 32);
	OrvaJitInfo *infos [n];
	for (int i = 0; i < n; ++i)
		infos [i] = register_code (code + i * 32, 32);
	// Three rounds over more methods than the cache holds, at two points of each.
	for (int round = 0; round < 3; ++round) {
		for (int i = 0; i < n; ++i) {
			EXPECT_EQ (find (code + i * 32 + 5), infos [i]) << "method " << i;
			EXPECT_EQ (find (code + i * 32 + 31), infos [i]) << "method " << i;
		}
	}
	for (int i = 0; i < n; ++i)
		orva_jit_info_table_remove (orva_get_root_domain (), infos [i]);
}

TEST_F (LookupCache, RemovedRecordIsNotFoundAndItsRangeCanBeReused)
{
	guint8 *code = code_buffer (64);
	OrvaJitInfo *ji = register_code (code, 64);
	EXPECT_EQ (find (code + 40), ji);
	EXPECT_EQ (find (code + 40), ji); // now from the cache

	orva_jit_info_table_remove (orva_get_root_domain (), ji);
	EXPECT_EQ (find (code + 40), nullptr);

	// New code over the first half of the old range only.
	OrvaJitInfo *half = register_code (code, 32);
	EXPECT_EQ (find (code + 4), half);
	EXPECT_EQ (find (code + 40), nullptr);
	orva_jit_info_table_remove (orva_get_root_domain (), half);
	EXPECT_EQ (find (code + 4), nullptr);
}

} // namespace
