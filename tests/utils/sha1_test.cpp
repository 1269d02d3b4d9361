// SHA-1 against the FIPS 180 vectors and the system's sha1sum; public-key tokens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "utils/orva-sha1.h"

namespace {

// Writes the high four bits of each byte first, so 0xa9 becomes "a9".
std::string
hex (const guint8 *p, size_t n)
{
	static const char digits [] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits [p [i] >> 4];
		s += digits [p [i] & 15];
	}
	return s;
}

// The length is passed as a gint32, so data has to stay below 2 GiB.
std::string
digest_of (const std::string &data)
{
	guint8 out [20];
	orva_sha1_get_digest ((const guint8 *) data.data (), (gint32) data.size (), out);
	return hex (out, 20);
}

TEST (Sha1, FipsVectors)
{
	EXPECT_EQ (digest_of (""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
	EXPECT_EQ (digest_of ("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
	EXPECT_EQ (digest_of ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
	        "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
	EXPECT_EQ (digest_of ("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
	                      "klmnopqrlmnopqrsmnopqrstnopqrstu"),
	        "a49b2446a02c645bf419f995b67091253a04a259");
	// One million bytes are exactly 15625 blocks of 64, so the padding takes a block of its own.
	EXPECT_EQ (digest_of (std::string (1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Padding boundaries: 55, 56 and 64 bytes need one or two final blocks.
TEST (Sha1, IncrementalEqualsOneShot)
{
	std::mt19937 rng (7);
	// Padding adds one marker byte and an eight-byte length: 55 + 9 = 64 fills one block, while 56
	// spills into a second. 119 and 120 repeat this one block later.
	for (size_t len : { 0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u }) {
		std::string data (len, '\0');
		for (char &c : data)
			c = (char) rng ();
		OrvaSHA1Context ctx;
		orva_sha1_init (&ctx);
		size_t pos = 0;
		while (pos < len) {
			// Pieces of 1 to 70 bytes, cut to what is left, end at varying places inside a block
			// and can also span more than one. Length 0 makes no update call at all.
			size_t n = std::min<size_t> (len - pos, 1 + rng () % 70);
			orva_sha1_update (&ctx, (const guchar *) data.data () + pos, (guint32) n);
			pos += n;
		}
		guchar out [20];
		orva_sha1_final (&ctx, out);
		EXPECT_EQ (hex (out, 20), digest_of (data)) << "length " << len;
	}
}

TEST (Sha1, FileDigestMatchesSha1sum)
{
	char path [] = "/tmp/orva-sha1-XXXXXX";
	int fd = mkstemp (path);
	ASSERT_GE (fd, 0);
	std::vector<unsigned char> data (1 << 20);
	// The fixed seed gives the same file contents on each run.
	std::mt19937 rng (99);
	for (auto &b : data)
		b = (unsigned char) rng ();
	ASSERT_EQ (write (fd, data.data (), data.size ()), (ssize_t) data.size ());
	close (fd);

	guint8 out [20];
	orva_sha1_get_digest_from_file (path, out);

	std::string cmd = std::string ("sha1sum ") + path;
	FILE *p = popen (cmd.c_str (), "r");
	ASSERT_NE (p, nullptr);
	char line [128] = { 0 };
	ASSERT_NE (fgets (line, sizeof line, p), nullptr);
	pclose (p);
	// Removed only after sha1sum has finished, since it opens the file by name.
	unlink (path);
	// sha1sum prints 40 hex digits followed by the file name, so only the first 40 characters are
	// compared.
	EXPECT_EQ (hex (out, 20), std::string (line, 40));
	EXPECT_EQ (hex (out, 20), digest_of (std::string (data.begin (), data.end ())));
}

TEST (Sha1, MissingOrUnreadableFileLeavesDigestUntouched)
{
	guint8 out [20];
	// The filler makes a write to the buffer visible, including one that merely zeroes it.
	memset (out, 0x5a, sizeof out);
	orva_sha1_get_digest_from_file ("/nonexistent/orva-sha1-file", out);
	for (guint8 b : out)
		EXPECT_EQ (b, 0x5a);
	// A directory opens but cannot be read.
	orva_sha1_get_digest_from_file ("/tmp", out);
	for (guint8 b : out)
		EXPECT_EQ (b, 0x5a);
}

TEST (Sha1, PublicTokenOfTheStandardKey)
{
	const guchar ecma_key [16] = { 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0 };
	guchar token [8];
	orva_digest_get_public_token (token, ecma_key, sizeof ecma_key);
	EXPECT_EQ (hex (token, 8), "b77a5c561934e089");
}

TEST (Sha1, PublicTokenNullOutReportsFailedCheck)
{
	const guchar key [4] = { 1, 2, 3, 4 };
	// A null token is reported on stderr and the call returns without ending the process, so the
	// message can be examined afterwards.
	testing::internal::CaptureStderr ();
	orva_digest_get_public_token (nullptr, key, sizeof key);
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_NE (err.find ("assertion 'token != NULL' failed"), std::string::npos) << err;
}

} // namespace
