/*
 * Checks that version resources are found in PE files, copied out and queried by path, and that
 * language ids are turned into names. Most file tests build an image in memory with make_pe, may
 * damage it at offsets that function recorded, and write it out through TempFile for the
 * GetFileVersionInfo calls to read. The FixtureVersion tests load the version block of a prebuilt
 * DLL before each test and run VerQueryValue on that copy; they are skipped when the DLL cannot be
 * opened. Small helpers convert between narrow strings and the UTF-16 the calls take.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "io-layer/versioninfo.h"
#include "io-layer/wapi.h"

namespace {

// Widens byte by byte without decoding, so it is right for ASCII text only.
std::u16string
U (const std::string &s)
{
	return std::u16string (s.begin (), s.end ());
}

// Stops at the first zero unit or after n units, whichever comes first. Without n the text must be
// terminated.
std::u16string
S (const gunichar2 *p, size_t n = std::string::npos)
{
	std::u16string r;
	for (size_t i = 0; i < n && p [i]; i++)
		r.push_back ((char16_t) p [i]);
	return r;
}

// Borrows the string's buffer. W (f.name ()) works because the temporary lives until the call it
// is an argument of has returned.
const gunichar2 *
W (const std::u16string &s)
{
	return (const gunichar2 *) s.c_str ();
}

std::string
fixture_path ()
{
	return std::string (ORVA_FIXTURE_DIR) + "/resources.dll";
}

// The file exists exactly as long as the object does, so the object must stay in scope while its
// name is in use.
class TempFile {
public:
	explicit TempFile (const std::vector<guint8> &bytes)
	{
		// A writable array, because mkstemp replaces the X characters in place; the path is
		// therefore copied only after the call.
		char tmpl [] = "/tmp/orva-verXXXXXX";
		int fd = mkstemp (tmpl);
		path_ = tmpl;
		// An empty vector leaves a file of length zero, which is a case of its own in the tests.
		if (!bytes.empty ()) {
			EXPECT_EQ (write (fd, bytes.data (), bytes.size ()), (ssize_t) bytes.size ());
		}
		close (fd);
	}
	~TempFile () { unlink (path_.c_str ()); }
	std::u16string name () const { return U (path_); }

private:
	std::string path_;
};

// Stores the low 16 bits in little-endian order and drops the rest: 0x12345 becomes the bytes 45
// 23. The vector must already reach past off + 1.
void
put16 (std::vector<guint8> &b, size_t off, guint32 v)
{
	b [off] = v & 0xFF;
	b [off + 1] = (v >> 8) & 0xFF;
}

// Low half first, as PE files need it: 0x80000018 is stored as 18 00 00 80.
void
put32 (std::vector<guint8> &b, size_t off, guint32 v)
{
	put16 (b, off, v & 0xFFFF);
	put16 (b, off + 2, v >> 16);
}

// A minimal PE image with one section holding a resource tree RT_VERSION / 1 / 0x409 whose data
// is `payload`. Offsets of interest are returned for the corruption cases.
struct Pe {
	std::vector<guint8> bytes;
	// The DOS header keeps the file offset of the PE signature here.
	size_t lfanew_at = 60;
	size_t nsections_at;
	size_t resdir_at; // the resource data-directory entry
	size_t data_entry_at; // the resource data entry {RVA, size}
	// The single entry of the second directory; its offset word, which the corruption cases
	// overwrite, lies 4 bytes further on.
	size_t level1_entry_at;
};

Pe
make_pe (bool pe32plus, const std::vector<guint8> &payload)
{
	Pe pe;
	// The signature takes 4 bytes and the file header 20, so the optional header starts at 88. It
	// is 224 bytes long in PE32 and 240 in PE32+, which moves all that follows it.
	const size_t nt = 64, opt = nt + 24, optsize = pe32plus ? 240 : 224;
	// The section header starts at 312 or 328 and is 40 bytes long, so it ends at 368 at the
	// latest, below the section data at 512.
	const size_t sect = opt + optsize, raw = 0x200;
	const guint32 va = 0x2000;
	// The resource tree takes 0x60 bytes in front of the payload: 512 + 96 + 8 = 616 bytes for the
	// 8-byte payload. Header fields that are not written below stay zero.
	pe.bytes.assign (raw + 0x60 + payload.size (), 0);
	auto &b = pe.bytes;
	b [0] = 'M';
	b [1] = 'Z';
	put32 (b, 60, nt);
	b [nt] = 'P';
	b [nt + 1] = 'E';
	pe.nsections_at = nt + 6;
	put16 (b, nt + 6, 1);
	// A reader needs the optional header's size to find the section headers behind it.
	put16 (b, nt + 20, optsize);
	put16 (b, opt, pe32plus ? 0x20B : 0x10B);
	// The data directories start at 96 or 112 within the optional header and have 8 bytes each.
	// Resources are the third, hence the 16; in PE32 that gives 88 + 96 + 16 = 200.
	pe.resdir_at = opt + (pe32plus ? 112 : 96) + 16;
	put32 (b, pe.resdir_at, va);
	put32 (b, pe.resdir_at + 4, 0x60 + payload.size ());
	put32 (b, sect + 8, 0x60 + payload.size ());
	// With this address and the raw offset below, RVA 0x2060 maps to file offset 0x200 + 0x60 =
	// 0x260, where the payload is.
	put32 (b, sect + 12, va);
	put32 (b, sect + 16, 0x60 + payload.size ());
	put32 (b, sect + 20, raw);
	// root: one ID entry (RT_VERSION) -> dir at 0x18: one ID entry (1) -> dir at 0x30: one ID
	// entry (0x409) -> data entry at 0x48 -> data at 0x60.
	put16 (b, raw + 14, 1);
	put32 (b, raw + 16, 16);
	// The high bit marks a subdirectory; the remaining bits are its offset from the start of the
	// resource data, not from the start of the file.
	put32 (b, raw + 20, 0x80000000u | 0x18);
	put16 (b, raw + 0x18 + 14, 1);
	pe.level1_entry_at = raw + 0x18 + 16;
	put32 (b, raw + 0x18 + 16, 1);
	put32 (b, raw + 0x18 + 20, 0x80000000u | 0x30);
	put16 (b, raw + 0x30 + 14, 1);
	put32 (b, raw + 0x30 + 16, 0x409);
	// No high bit here, so the offset leads to a data entry and the walk ends.
	put32 (b, raw + 0x30 + 20, 0x48);
	pe.data_entry_at = raw + 0x48;
	// Unlike the offsets in the tree, the data entry holds an RVA, which has to be mapped through
	// the section table.
	put32 (b, raw + 0x48, va + 0x60);
	put32 (b, raw + 0x48 + 4, payload.size ());
	std::copy (payload.begin (), payload.end (), b.begin () + raw + 0x60);
	return pe;
}

const std::vector<guint8> kPayload = { 'v', 'e', 'r', 's', 'i', 'o', 'n', '!' };

TEST (VersionInfo, SyntheticImagesOfBothLayouts)
{
	for (bool plus : { false, true }) {
		TempFile f (make_pe (plus, kPayload).bytes);
		// Starts at a non-zero value to show that the call itself stores 0.
		guint32 handle = 77;
		EXPECT_EQ (GetFileVersionInfoSize (W (f.name ()), &handle), kPayload.size ()) << plus;
		EXPECT_EQ (handle, 0u);
		std::vector<guint8> out (16, 0xEE);
		// Asks for 4 of the 8 payload bytes; the 0xEE filler behind them must survive.
		EXPECT_TRUE (GetFileVersionInfo (W (f.name ()), 0, 4, out.data ()));
		EXPECT_EQ (std::string (out.begin (), out.begin () + 4), "vers");
		EXPECT_EQ (out [4], 0xEE); // copies no more than the buffer length
	}
}

TEST (VersionInfo, ShortAndForeignFiles)
{
	struct {
		std::vector<guint8> bytes;
		guint32 error;
	} cases [] = {
		{ std::vector<guint8> (10, 'x'), 24 },
		{ std::vector<guint8> (1000, 'x'), 13 },
		{ {}, 24 },
	};
	for (auto &c : cases) {
		TempFile f (c.bytes);
		SetLastError (0);
		guint32 h;
		EXPECT_EQ (GetFileVersionInfoSize (W (f.name ()), &h), 0u);
		EXPECT_EQ (GetLastError (), c.error);
	}
	SetLastError (0);
	guint32 h;
	EXPECT_EQ (GetFileVersionInfoSize (W (U ("/nonexistent/file.dll")), &h), 0u);
	EXPECT_EQ (GetLastError (), 2u);
}

// Corrupt headers answer FALSE and never read outside the file (run under ASan too).
TEST (VersionInfo, CorruptImagesAnswerFalse)
{
	struct Case {
		const char *what;
		// A plain function pointer: the cases capture nothing and reach the image only through the
		// recorded offsets.
		void (*corrupt) (Pe &);
	} cases [] = {
		{ "huge e_lfanew", [] (Pe &p) { put32 (p.bytes, p.lfanew_at, 0xFFFFFFF0u); } },
		{ "e_lfanew near the end", [] (Pe &p) { put32 (p.bytes, p.lfanew_at, p.bytes.size () - 100); } },
		{ "huge section count", [] (Pe &p) { put16(p.bytes, p.nsections_at, 0xFFFF); put32(p.bytes, p.resdir_at, 0x7FFFFFF0u); } },
		{ "resource RVA past the end", [] (Pe &p) { put32 (p.bytes, p.resdir_at, 0x7FFFFFF0u); } },
		{ "data RVA past the end", [] (Pe &p) { put32 (p.bytes, p.data_entry_at, 0xFFFFFF00u); } },
		{ "data size past the end", [] (Pe &p) { put32 (p.bytes, p.data_entry_at + 4, 0x7FFFFFFFu); } },
		{ "subdirectory offset past the end", [] (Pe &p) { put32 (p.bytes, p.level1_entry_at + 4, 0x8FFFFFF0u); } },
		{ "directories that name themselves", [] (Pe &p) {
		         // 4000 entries that all lead back to their own directory: without a bound on the
		         // walk this is 4000^3 visits.
		         size_t dir = (p.bytes.size () + 7) & ~size_t (7);
		         const guint32 n = 4000;
		         p.bytes.resize (dir + 16 + n * 8, 0);
		         // Tree offsets count from the resource data at 0x200. The 616-byte image is
		         // already a multiple of 8, so dir is 616 and rel is 104.
		         guint32 rel = dir - 0x200;
		         put16 (p.bytes, dir + 14, n);
		         for (guint32 i = 0; i < n; i++) {
			         put32 (p.bytes, dir + 16 + i * 8, 16);
			         put32 (p.bytes, dir + 20 + i * 8, 0x80000000u | rel);
		         }
		         // Redirects the root's only entry into the looping directory.
		         put32 (p.bytes, 0x200 + 20, 0x80000000u | rel);
		 } },
	};
	for (const Case &c : cases) {
		// Every case damages a fresh image, so no corruption carries over to the next one.
		Pe pe = make_pe (false, kPayload);
		c.corrupt (pe);
		TempFile f (pe.bytes);
		guint32 h;
		std::vector<guint8> out (64);
		EXPECT_EQ (GetFileVersionInfoSize (W (f.name ()), &h), 0u) << c.what;
		EXPECT_FALSE (GetFileVersionInfo (W (f.name ()), 0, out.size (), out.data ())) << c.what;
	}
}

class FixtureVersion : public ::testing::Test {
protected:
	// Reads the block in the two calls a client makes: the size first, then the data into a buffer
	// of that size.
	void SetUp () override
	{
		std::ifstream in (fixture_path (), std::ios::binary);
		if (!in)
			GTEST_SKIP () << "fixture not built: " << fixture_path ();
		name_ = U (fixture_path ());
		guint32 h;
		guint32 size = GetFileVersionInfoSize (W (name_), &h);
		ASSERT_GT (size, 92u);
		block_.assign (size, 0);
		ASSERT_TRUE (GetFileVersionInfo (W (name_), 0, size, block_.data ()));
	}

	// On success p points into block_ itself, so the result is valid only while the block is
	// neither resized nor reassigned.
	bool query (const std::string &q, gpointer *p, guint32 *len)
	{
		std::u16string w = U (q);
		return VerQueryValue (block_.data (), W (w), p, len);
	}

	std::u16string name_;
	std::vector<guint8> block_;
};

TEST_F (FixtureVersion, FixedInformation)
{
	gpointer p;
	guint32 len;
	ASSERT_TRUE (query ("\\", &p, &len));
	EXPECT_EQ (len, 52u);
	const WapiFixedFileInfo *ffi = (const WapiFixedFileInfo *) p;
	EXPECT_EQ (ffi->dwSignature, 0xFEEF04BDu);
	EXPECT_EQ (ffi->dwFileVersionMS, (5u << 16) | 6u);
	EXPECT_EQ (ffi->dwFileVersionLS, (7u << 16) | 8u);
}

TEST_F (FixtureVersion, Translation)
{
	gpointer p;
	guint32 len;
	ASSERT_TRUE (query ("\\VarFileInfo\\Translation", &p, &len));
	ASSERT_EQ (len, 4u);
	// A language and a code page. Written as hex digits, 0000 and 04B0 form the table name
	// 000004b0 used in the string queries.
	const guint16 *pair = (const guint16 *) p;
	EXPECT_EQ (pair [0], 0x0000);
	EXPECT_EQ (pair [1], 0x04B0);
}

// The hex digits of the table name match in either case, but the string key is case-sensitive:
// ProductVersion is found and productversion is not. A path that stops at the table is not found
// either.
TEST_F (FixtureVersion, Strings)
{
	struct {
		const char *q;
		const char *value; // NULL: not found
	} cases [] = {
		{ "\\StringFileInfo\\000004B0\\ProductVersion", "5.6-fixture" },
		{ "\\StringFileInfo\\000004b0\\FileVersion", "5.6.7.8" },
		{ "\\StringFileInfo\\000004b0\\CompanyName", "Orva tests" },
		{ "\\StringFileInfo\\000004b0\\productversion", NULL },
		{ "\\StringFileInfo\\040904b0\\ProductVersion", NULL },
		{ "\\StringFileInfo\\000004b0\\NoSuchKey", NULL },
		{ "\\StringFileInfo\\000004b0", NULL },
		{ "\\Other", NULL },
	};
	for (auto &c : cases) {
		gpointer p = NULL;
		guint32 len = 0;
		bool ok = query (c.q, &p, &len);
		if (!c.value) {
			EXPECT_FALSE (ok) << c.q;
			continue;
		}
		ASSERT_TRUE (ok) << c.q;
		EXPECT_EQ (len, strlen (c.value) + 1) << c.q;
		EXPECT_EQ (S ((const gunichar2 *) p, len), U (c.value)) << c.q;
	}
}

// A block whose lengths point past its end answers FALSE without reading beyond it.
TEST_F (FixtureVersion, CorruptBlockLengths)
{
	// The block begins with its own total length as a little-endian 16-bit value.
	guint16 root_len = block_ [0] | (block_ [1] << 8);
	// Cut the copy to the root's declared length so every read past it leaves the heap block.
	block_.resize (root_len);
	// Every String child claims a value far longer than itself.
	for (size_t i = 0; i + 1 < block_.size (); i += 2) {
		std::u16string key = U ("ProductVersion");
		// Tests that all 28 bytes of the key fit before comparing, so the scan itself stays inside
		// the block.
		if (i + key.size () * 2 <= block_.size () && memcmp (&block_ [i], key.data (), key.size () * 2) == 0) {
			// A node's header is three 16-bit words, length, value length and type, directly
			// before the key. The value length is thus 4 bytes back and becomes 0x7FFF, or 32767.
			block_ [i - 4] = 0xFF;
			block_ [i - 3] = 0x7F;
		}
	}
	gpointer p;
	guint32 len;
	EXPECT_FALSE (query ("\\StringFileInfo\\000004b0\\ProductVersion", &p, &len));
}

TEST (VerLanguageName, Names)
{
	struct {
		// The low 10 bits are the primary language and the next 6 the sublanguage: 0x0c07 is
		// language 7 with sublanguage 3.
		guint32 lang;
		guint32 size;
		const char *text;
		// The length without the terminator if the name fits, as in 23 for the first row. A name
		// that is cut returns the buffer size: with room for 8 it stores the 7 letters of
		// "English" and a terminator, and returns 8.
		guint32 result;
	} cases [] = {
		{ 0x0409, 64, "English (United States)", 23 },
		{ 0x0409, 8, "English", 8 },
		{ 0x0000, 64, "Language Neutral", 16 },
		{ 0x0400, 64, "Process Default Language", 24 },
		{ 0x4401, 64, "Language Neutral", 16 },
		{ 0x0402, 64, "Bulgarian", 9 },
		{ 0x0002, 64, "Bulgarian (Bulgaria)", 20 },
		{ 0x0411, 64, "Japanese", 8 },
		{ 0x0483, 64, "Corsican (France)", 17 },
		{ 0x0083, 64, "Language Neutral", 16 },
		{ 0x0c07, 64, "German (Austria)", 16 },
		{ 0x3809, 64, "English (Language Neutral)", 0 }, // hole at 14
		{ 0x008D, 64, "Language Neutral", 16 },
		{ 0x1040A, 64, "Spanish (Traditional Sort)", 26 }, // only the low 16 bits count
	};
	for (auto &c : cases) {
		gunichar2 buf [64];
		guint32 n = VerLanguageName (c.lang, buf, c.size);
		// A result of 0 marks a row whose return value is not compared; only the stored text is,
		// and it has to be the neutral name.
		if (c.result == 0) {
			EXPECT_EQ (S (buf), U ("Language Neutral")) << std::hex << c.lang;
			continue;
		}
		EXPECT_EQ (n, c.result) << std::hex << c.lang;
		EXPECT_EQ (S (buf), U (c.text)) << std::hex << c.lang;
	}
	// With a size of 0 there is no room even for a terminator, so nothing may be written.
	gunichar2 guard = 0x7777;
	EXPECT_EQ (VerLanguageName (0x409, &guard, 0), 0u);
	EXPECT_EQ (guard, 0x7777);
}

} // namespace
