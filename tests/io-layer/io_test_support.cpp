/*
 * Supplies what the io-layer tests share: a scratch directory removed with its owner, text and
 * path helpers, a scoped portability mode, and a fixture that checks for leaked file-share
 * records. SetUp notes the record count and TearDown compares it, so a test must close its file
 * handles before it ends.
 */
#include "io_test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "utils/orva-io-portability.h"

ScratchDir::ScratchDir ()
{
	char tmpl [] = "/tmp/orva-io-XXXXXX";
	char *made = mkdtemp (tmpl);
	EXPECT_NE (made, nullptr);
	path = made ? made : "/tmp";
}

ScratchDir::~ScratchDir ()
{
	std::error_code ec;
	// Restore permissions first so that read-only entries can be removed.
	for (auto &e : std::filesystem::recursive_directory_iterator (path, ec))
		std::filesystem::permissions (e.path (), std::filesystem::perms::owner_all,
		        std::filesystem::perm_options::add, ec);
	std::filesystem::remove_all (path, ec);
}

WStr
u16 (const std::string &s)
{
	WStr out;
	// The unsigned type prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
	for (unsigned char c : s)
		out.push_back ((gunichar2) c);
	return out;
}

void
write_text (const std::string &path, const std::string &text)
{
	std::ofstream f (path, std::ios::binary | std::ios::trunc);
	f << text;
}

std::string
read_text (const std::string &path)
{
	std::ifstream f (path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf ();
	return ss.str ();
}

bool
exists (const std::string &path)
{
	// The second check looks at the link itself, so a dangling symbolic link counts as existing.
	return access (path.c_str (), F_OK) == 0 || faccessat (AT_FDCWD, path.c_str (), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

PortabilityMode::PortabilityMode (gint mode)
    : saved (__orva_io_portability_helpers)
{
	__orva_io_portability_helpers = mode;
}

PortabilityMode::~PortabilityMode ()
{
	__orva_io_portability_helpers = saved;
}

void
IoTest::SetUp ()
{
	WapiTest::SetUp ();
	shares_before = _wapi_fileshare_count ();
}

void
IoTest::TearDown ()
{
	EXPECT_EQ (_wapi_fileshare_count (), shares_before) << "a file-share record was left behind";
	WapiTest::TearDown ();
}

namespace {
// The tests choose the portability mode themselves; it starts off.
struct PortabilityOff {
	// Runs during static initialisation, before main starts any test.
	PortabilityOff () { __orva_io_portability_helpers = 0; }
} portability_off;
} // namespace
