// Replays every input kept from the fuzz targets' findings through both targets' entries.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>

// Both targets' sources are pulled into this one test, and each defines LLVMFuzzerTestOneInput, so
// a macro renames each entry while its source is included. The test then feeds every kept file to
// both functions in turn.
#define LLVMFuzzerTestOneInput fuzz_image_one_input
#include "tests/metadata/fuzz/fuzz_image.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzz_members_one_input
#include "tests/metadata/fuzz/fuzz_members.cpp"
#undef LLVMFuzzerTestOneInput

TEST (FuzzReplay, KeptInputsAreHandled)
{
	const char *src = getenv ("ORVA_TEST_SOURCE_DIR");
	if (!src)
		GTEST_SKIP () << "ORVA_TEST_SOURCE_DIR is not set";
	std::string dir = std::string (src) + "/tests/metadata/fuzz/crashes";
	DIR *d = opendir (dir.c_str ());
	ASSERT_NE (d, nullptr) << dir;
	int replayed = 0;
	while (dirent *e = readdir (d)) {
		std::string name = e->d_name;
		if (name [0] == '.' || name == "README")
			continue;
		std::ifstream in (dir + "/" + name, std::ios::binary);
		std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
		SCOPED_TRACE (name);
		// Each capture needs its GetCapturedStderr below before the next file starts another; the
		// text is dropped.
		testing::internal::CaptureStderr ();
		// Either target may have kept it; each runs it.
		EXPECT_EQ (fuzz_image_one_input (bytes.data (), bytes.size ()), 0);
		EXPECT_EQ (fuzz_members_one_input (bytes.data (), bytes.size ()), 0);
		testing::internal::GetCapturedStderr ();
		replayed++;
	}
	closedir (d);
	// Without this, a directory holding nothing but a README would pass with nothing replayed.
	EXPECT_GT (replayed, 0);
	RecordProperty ("replayed", replayed);
}
