// The build produces i386 code and well-formed PE files from both managed tools.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// A file that cannot be opened gives an empty vector, so the caller's size check is what reports
// it.
static std::vector<unsigned char>
read_file (const char *path)
{
	std::vector<unsigned char> data;
	FILE *f = fopen (path, "rb");
	if (!f)
		return data;
	unsigned char buf [4096];
	size_t n;
	while ((n = fread (buf, 1, sizeof buf, f)) > 0)
		data.insert (data.end (), buf, buf + n);
	fclose (f);
	return data;
}

static uint32_t
le32 (const std::vector<unsigned char> &d, size_t off)
{
	// The last byte is widened to unsigned before its shift, since 0x80 or more moved up 24 bits
	// would not fit an int. Bytes 80 00 00 00 give 0x80.
	return d [off] | d [off + 1] << 8 | d [off + 2] << 16 | (uint32_t) d [off + 3] << 24;
}

TEST (Toolchain, RunsAsI386)
{
	EXPECT_EQ (sizeof (void *), 4u);
#if !defined(__i386__)
	FAIL () << "not an i386 build";
#endif
}

TEST (Toolchain, ManagedOutputsArePEImagesWithCliHeader)
{
	for (const char *path : { THROWAWAY_CS, THROWAWAY_IL }) {
		SCOPED_TRACE (path);
		std::vector<unsigned char> d = read_file (path);
		ASSERT_GT (d.size (), 0x100u);
		EXPECT_EQ (d [0], 'M');
		EXPECT_EQ (d [1], 'Z');
		uint32_t pe = le32 (d, 0x3c);
		// This bound counts the 4-byte signature, the 20-byte file header, 96 bytes of PE32
		// optional header and 16 directories of 8 bytes.
		ASSERT_LT (pe + 24u + 96u + 16u * 8u, d.size ());
		EXPECT_EQ (memcmp (&d [pe], "PE\0\0", 4), 0);
		uint16_t magic = d [pe + 24] | d [pe + 25] << 8;
		EXPECT_EQ (magic, 0x10bu); // PE32
		// Data directory 14 is the CLI header: present in every managed image.
		uint32_t cli_rva = le32 (d, pe + 24 + 96 + 14 * 8);
		EXPECT_NE (cli_rva, 0u);
	}
}
