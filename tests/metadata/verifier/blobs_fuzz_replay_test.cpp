// The blob fuzz target's entry over chosen inputs: the signatures the blob tests use, the nesting
// chains at the limit and past it, and every kept finding of the target. What a check accepts the
// readers decode, and nothing may assert.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define LLVMFuzzerTestOneInput fuzz_verify_blob_one_input
#include "tests/metadata/fuzz/fuzz_verify_blob.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

std::string
nest (const std::string &unit, int n, const std::string &tail)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += unit;
	return s + tail;
}

TEST (BlobFuzzReplay, AcceptedSignaturesDecode)
{
	const std::string i4 ("\x08", 1);
	std::vector<std::string> inputs = {
		"",
		std::string ("\x06\x10\x08", 3),
		std::string ("\x06\x12\x05", 3), // class Object through the TypeRef
		std::string ("\x05\x02\x01\x08\x41\x08", 6),
		std::string ("\x07\x01\x45\x1F\x04\x08", 6),
		std::string ("\x0A\x01\x1D\x11\x09", 5), // an array of the core library's Int32
		std::string ("\x15\x12\x06\x01\x08", 5), // a generic instance of TypeSpec row 1 itself
		std::string ("\x06\x14\x08\x80\x00\x00", 6),
	};
	for (int depth : { 64, 65 }) {
		inputs.push_back ("\x06" + nest ("\x0F", depth, i4));
		inputs.push_back ("\x06" + nest ("\x1D", depth, i4));
		inputs.push_back ("\x06" + nest (std::string ("\x15\x12\x09\x01", 4), depth, i4));
		inputs.push_back ("\x06" + nest (std::string ("\x1B\x00\x00", 3), depth, i4));
		inputs.push_back (std::string ("\x07\x01", 2) + nest ("\x0F", depth, i4));
		inputs.push_back (nest ("\x1D", depth, i4));
	}
	for (const std::string &in : inputs) {
		SCOPED_TRACE (in.size ());
		EXPECT_EQ (fuzz_verify_blob_one_input ((const uint8_t *) in.data (), in.size ()), 0);
	}
}

TEST (BlobFuzzReplay, KeptInputsAreHandled)
{
	std::string dir = std::string (getenv ("ORVA_TEST_SOURCE_DIR")) + "/tests/metadata/fuzz/crashes";
	DIR *d = opendir (dir.c_str ());
	ASSERT_NE (d, nullptr) << dir;
	while (dirent *e = readdir (d)) {
		std::string name = e->d_name;
		if (name [0] == '.' || name == "README")
			continue;
		std::ifstream in (dir + "/" + name, std::ios::binary);
		std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
		SCOPED_TRACE (name);
		testing::internal::CaptureStderr ();
		EXPECT_EQ (fuzz_verify_blob_one_input (bytes.data (), bytes.size ()), 0);
		testing::internal::GetCapturedStderr ();
	}
	closedir (d);
}

} // namespace
