// Real assemblies under verify-all: the SDK's shared framework (its ReadyToRun images refused at
// the PE pass, its IL-only ones accepted), the reference pack (accepted, or refused only where the
// listed metadata is newer than the verifier's rules), and ours. Every accepted image then goes
// through every check the readers make before they decode. The kept fuzz findings replay too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/metadata/framework_corpus.h"
#include "tests/metadata/verifier/pe_fixture.h"

#define LLVMFuzzerTestOneInput fuzz_verify_image_one_input
#include "tests/metadata/fuzz/fuzz_verify_image.cpp"
#undef LLVMFuzzerTestOneInput

namespace corpus_cases {

const char *const kDotnet = "/usr/share/dotnet";

std::vector<std::string>
dlls_in (const std::string &dir, bool recurse = false)
{
	std::vector<std::string> out;
	DIR *d = opendir (dir.c_str ());
	if (!d)
		return out;
	while (dirent *e = readdir (d)) {
		std::string n = e->d_name;
		if (n [0] == '.')
			continue;
		std::string path = dir + "/" + n;
		struct stat sb;
		if (recurse && stat (path.c_str (), &sb) == 0 && S_ISDIR (sb.st_mode)) {
			std::vector<std::string> sub = dlls_in (path, true);
			out.insert (out.end (), sub.begin (), sub.end ());
		} else if (n.size () > 4 && (n.compare (n.size () - 4, 4, ".dll") == 0 || n.compare (n.size () - 4, 4, ".exe") == 0)) {
			out.push_back (path);
		}
	}
	closedir (d);
	std::sort (out.begin (), out.end ());
	return out;
}

// The files of the one version folder under `dir` (the newest when there are several).
std::vector<std::string>
versioned (const std::string &dir, const std::string &below)
{
	std::vector<std::string> versions;
	DIR *d = opendir (dir.c_str ());
	if (!d)
		return {};
	while (dirent *e = readdir (d))
		if (e->d_name [0] != '.')
			versions.push_back (e->d_name);
	closedir (d);
	std::sort (versions.begin (), versions.end ());
	return versions.empty () ? std::vector<std::string> {} : dlls_in (dir + "/" + versions.back () + below, !below.empty ());
}

uint16_t
machine_of (const std::string &path)
{
	std::ifstream in (path, std::ios::binary);
	std::vector<uint8_t> head (4096);
	in.read ((char *) head.data (), head.size ());
	head.resize (in.gcount ());
	if (head.size () < 0x40)
		return 0;
	uint32_t pe = petest::get32 (head, 0x3c);
	return pe + 6 <= head.size () ? (uint16_t) (head [pe + 4] | (head [pe + 5] << 8)) : 0;
}

std::string
base_name (const std::string &path)
{
	return path.substr (path.rfind ('/') + 1);
}

struct Result {
	bool loaded = false;
	std::string head; // the refusal of the passes
	std::vector<std::string> refusals; // of the reader-side checks: "what row: message"
	size_t checks = 0;
	size_t unresolved = 0; // MethodImpl rows whose methods do not load here
};

void
note_refusal (const char *what, guint32 where, const char *message, void *user)
{
	auto *out = (std::vector<std::string> *) user;
	out->push_back (std::string (what) + " " + std::to_string (where) + ": " + message);
}

Result
verify_file (const std::string &path)
{
	// The fuzz target's set-up: the core library of the build tree (the MethodImpl check loads
	// classes), then verify-all.
	static bool once = [] {
		const char *bin = getenv ("ORVA_TEST_BINARY_DIR");
		if (bin && !getenv ("ORVA_FUZZ_CORLIB_ROOT"))
			setenv ("ORVA_FUZZ_CORLIB_ROOT", (std::string (bin) + "/lib").c_str (), 1);
		fuzz_verify_image_one_input (nullptr, 0);
		return true;
	}();
	(void) once;
	Result r;
	orva_loader_clear_error ();
	OrvaImageOpenStatus st;
	OrvaImage *img = orva_image_open (path.c_str (), &st);
	if (!img) {
		OrvaLoaderError *e = orva_loader_get_last_error ();
		std::string msg = e && e->msg ? e->msg : "";
		size_t colon = msg.find (": ");
		r.head = colon == std::string::npos ? msg : msg.substr (colon + 2);
		orva_loader_clear_error ();
		return r;
	}
	r.loaded = true;
	r.checks = verify_image_fuzz::walk (img, note_refusal, &r.refusals, true, &r.unresolved);
	orva_image_close (img);
	orva_loader_clear_error ();
	return r;
}

TEST (VerifierCorpus, SharedFrameworkReadyToRunRefusedAndIlOnlyAccepted)
{
	std::vector<std::string> files = versioned (std::string (kDotnet) + "/shared/Microsoft.NETCore.App", "");
	if (files.empty ())
		GTEST_SKIP () << "no shared framework under " << kDotnet;
	size_t ready_to_run = 0, il_only = 0, checks = 0;
	for (const std::string &path : files) {
		SCOPED_TRACE (path);
		uint16_t machine = machine_of (path);
		if (machine != 0x14C) {
			// Only the PE pass runs on these: cheap even for the largest.
			Result r = verify_file (path);
			EXPECT_FALSE (r.loaded);
			EXPECT_EQ (r.head, "Invalid PE header Machine value");
			ready_to_run++;
			continue;
		}
		Result r = verify_file (path);
		EXPECT_TRUE (r.loaded) << r.head;
		EXPECT_EQ (r.refusals, std::vector<std::string> {});
		checks += r.checks;
		il_only++;
	}
	printf ("%zu ReadyToRun images refused, %zu IL-only images accepted, %zu reader checks\n", ready_to_run, il_only,
	        checks);
	EXPECT_GT (ready_to_run, 0u);
	EXPECT_GT (il_only, 0u);
}

// The reference pack's refusals, all for metadata newer than the verifier's rules: properties of
// by-reference type (ref returns), generic parameters that allow by-ref-like types (flag 0x20) and
// static virtual interface members.
const std::map<std::string, std::string> kReferenceRefusals = {
	{ "System.Collections.Immutable.dll", "Invalid Property row 90 Type field 00001a3d" },
	{ "System.Collections.dll", "Invalid Property row 12 Type field 00000a47" },
	{ "System.Diagnostics.DiagnosticSource.dll", "Invalid Property row 103 Type field 00000d3c" },
	{ "System.Collections.Concurrent.dll", "GenericParam table row 11 has invalid Flags token 00000020" },
	{ "System.Formats.Asn1.dll", "GenericParam table row 5 has invalid Flags token 00000020" },
	{ "System.Memory.dll", "GenericParam table row 29 has invalid Flags token 00000020" },
	{ "System.Runtime.InteropServices.dll", "Invalid method row 770 is static and (final, virtual or new slot)" },
	{ "System.Runtime.dll", "Invalid method row 3328 is static and (final, virtual or new slot)" },
};

class ReferencePack : public testing::TestWithParam<int> {};

const int kReferenceShards = 4;

TEST_P (ReferencePack, AcceptedOrRefusedAsListed)
{
	std::vector<std::string> files = versioned (std::string (kDotnet) + "/packs/Microsoft.NETCore.App.Ref", "/ref");
	if (files.empty ())
		GTEST_SKIP () << "no reference pack under " << kDotnet;
	std::vector<std::string> mine;
	for (size_t i = GetParam (); i < files.size (); i += kReferenceShards)
		mine.push_back (files [i]);
	mine = framework_corpus::sanitizer_subset (mine, framework_corpus::all_tables ());
	size_t accepted = 0, checks = 0, unresolved = 0;
	for (const std::string &path : mine) {
		SCOPED_TRACE (path);
		Result r = verify_file (path);
		auto listed = kReferenceRefusals.find (base_name (path));
		std::string got = !r.loaded ? r.head : r.refusals.empty () ? "" : r.refusals.front ();
		EXPECT_EQ (got, listed == kReferenceRefusals.end () ? "" : listed->second);
		accepted += r.loaded && r.refusals.empty ();
		checks += r.checks;
		unresolved += r.unresolved;
	}
	printf ("%zu of %zu reference assemblies accepted, %zu reader checks, %zu MethodImpl rows left out "
	        "(their methods do not load without the assemblies they reference)\n",
	        accepted, mine.size (), checks, unresolved);
}

INSTANTIATE_TEST_SUITE_P (Shards, ReferencePack, testing::Range (0, kReferenceShards));

// Our core library, System.dll and every fixture, conformance and differential program.
TEST (VerifierCorpus, OurAssembliesPass)
{
	const char *bin = getenv ("ORVA_TEST_BINARY_DIR");
	ASSERT_NE (bin, nullptr);
	std::string b = bin;
	std::vector<std::string> files = dlls_in (b + "/lib/orva/2.0");
	for (const char *dir : { "/tests/managed/fixtures", "/tests/managed/conformance", "/tests/managed/diff" }) {
		std::vector<std::string> more = dlls_in (b + dir, true);
		files.insert (files.end (), more.begin (), more.end ());
	}
	ASSERT_GE (files.size (), 2u);
	size_t checks = 0, unresolved = 0;
	for (const std::string &path : files) {
		SCOPED_TRACE (path);
		Result r = verify_file (path);
		EXPECT_TRUE (r.loaded) << r.head;
		EXPECT_EQ (r.refusals, std::vector<std::string> {});
		checks += r.checks;
		unresolved += r.unresolved;
	}
	printf ("%zu of our assemblies, %zu reader checks, %zu MethodImpl rows left out\n", files.size (), checks,
	        unresolved);
}

// Inputs kept from the fuzz targets' findings: each is handled without a crash.
TEST (VerifierFuzzReplay, KeptInputsAreHandled)
{
	const char *src = getenv ("ORVA_TEST_SOURCE_DIR");
	ASSERT_NE (src, nullptr);
	std::string dir = std::string (src) + "/tests/metadata/fuzz/crashes";
	DIR *d = opendir (dir.c_str ());
	ASSERT_NE (d, nullptr) << dir;
	int replayed = 0;
	while (dirent *e = readdir (d)) {
		std::string name = e->d_name;
		if (name [0] == '.' || name == "README" || name.compare (0, 8, "symfile-") == 0)
			continue;
		std::ifstream in (dir + "/" + name, std::ios::binary);
		std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
		SCOPED_TRACE (name);
		verify_file ("/nonexistent"); // the target's set-up, outside the captured output
		testing::internal::CaptureStderr ();
		EXPECT_EQ (fuzz_verify_image_one_input (bytes.data (), bytes.size ()), 0);
		testing::internal::GetCapturedStderr ();
		replayed++;
	}
	closedir (d);
	EXPECT_GT (replayed, 0);
}

} // namespace corpus_cases
