/*
 * Compares test output with stored expected texts, or rewrites those on request, and masks numbers
 * that vary between runs so that such texts can match.
 */
#include "tests/common/golden.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdlib.h>

void
check_golden_file (const std::string &path, const std::string &text)
{
	if (getenv ("ORVA_UPDATE_GOLDENS")) {
		std::ofstream (path) << text;
		return;
	}
	std::ifstream in (path);
	// A failed ASSERT returns from this function only; the calling test goes on.
	ASSERT_TRUE (in.good ()) << "missing golden " << path;
	std::stringstream want;
	want << in.rdbuf ();
	EXPECT_EQ (want.str (), text) << path;
}

std::string
golden_mask_addresses (const std::string &text)
{
	std::string out;
	std::regex num (R"(\[(-?\d+)\])");
	std::sregex_iterator it (text.begin (), text.end (), num), end;
	size_t last = 0;
	for (; it != end; ++it) {
		long long v = std::stoll ((*it) [1].str ());
		out += text.substr (last, it->position () - last);
		// [65535] and [-65536] stay as they are; [65536] becomes [ptr].
		out += (v > 65535 || v < -65536) ? "[ptr]" : it->str ();
		last = it->position () + it->length ();
	}
	return out + text.substr (last);
}
