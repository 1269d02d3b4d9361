// The start-up check of the static table's order, against a table with two classes and two
// method keys swapped (generated beside this binary with the two lines the check must print).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "metadata/runtime/icall.h"

namespace {

TEST (IcallOrder, MisorderedTableIsReportedCurrentNameFirst)
{
	std::ifstream in (ORVA_MISORDERED_NAMES);
	std::stringstream expected;
	expected << in.rdbuf ();
	ASSERT_NE (expected.str (), "");
	testing::internal::CaptureStdout ();
	orva_icall_init ();
	EXPECT_EQ (testing::internal::GetCapturedStdout (), expected.str ());
}

} // namespace
