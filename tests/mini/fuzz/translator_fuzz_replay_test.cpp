// Replays the translator fuzz target's seeds and recorded crash inputs.
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdlib.h>

#include "tests/mini/translator_harness.h"

namespace {

// Runs a few fixed inputs, then the entries of the crashes directory, through the function the
// fuzzer calls. There is no result to compare: an input passes when translator_fuzz_one returns.
// Each input opens with three bytes, maximum stack, locals choice and clause choice, which
// with_prefix puts before the IL, so the first seed is 8, 0, 0, 0x2A.
std::vector<guint8>
with_prefix (guint8 max_stack, guint8 locals, guint8 clause, std::vector<guint8> il)
{
	il.insert (il.begin (), { max_stack, locals, clause });
	return il;
}

TEST (TranslatorFuzzReplay, SeedsAndCrashes)
{
	// The seeds the fuzz script starts from.
	const std::vector<guint8> seeds [] = {
		with_prefix (8, 0, 0, { 0x2A }),
		with_prefix (8, 0, 0, { 0x16, 0x2D, 0x03, 0x17, 0x2B, 0x01, 0x18, 0x26, 0x2A }),
		with_prefix (8, 2, 0, { 0x06, 0x26, 0x07, 0x26, 0x2A }),
		with_prefix (8, 0, 0x80 | 0x40 | 4, { 0x16, 0x26, 0x2B, 0x01, 0x2A, 0x2A }),
		with_prefix (2, 0, 0, { 0x45, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x2A }),
	};
	for (auto &s : seeds)
		translator_fuzz_one (s.data (), s.size ());
	const char *src = getenv ("ORVA_TEST_SOURCE_DIR");
	// An unset variable has to end the test here, because a std::string must not be built from
	// null.
	ASSERT_NE (src, nullptr);
	std::string dir = std::string (src) + "/tests/mini/fuzz/crashes";
	DIR *d = opendir (dir.c_str ());
	ASSERT_NE (d, nullptr) << dir;
	while (dirent *e = readdir (d)) {
		std::string name = e->d_name;
		if (name == "." || name == ".." || name == "README")
			continue;
		SCOPED_TRACE (name);
		std::ifstream f (dir + "/" + name, std::ios::binary);
		std::vector<guint8> data ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char> ());
		translator_fuzz_one (data.data (), data.size ());
	}
	closedir (d);
}

} // namespace
