// Allocator front end and the error record.
#include <gtest/gtest.h>

#include <wchar.h>

#include <string>

#include "literal_re.h"
#include "orvaeg/orvaeg.h"

namespace {

TEST (Memory, SizeZeroGivesNull)
{
	EXPECT_EQ (orvaeg_malloc (0), nullptr);
	EXPECT_EQ (orvaeg_malloc0 (0), nullptr);
	EXPECT_EQ (orvaeg_try_malloc (0), nullptr);
	EXPECT_EQ (orvaeg_realloc (NULL, 0), nullptr);
	EXPECT_EQ (orvaeg_try_realloc (NULL, 0), nullptr);
	EXPECT_EQ (orvaeg_g_memdup (NULL, 8), nullptr);
	EXPECT_EQ (orvaeg_g_memdup ("abc", 0), nullptr);
	orvaeg_g_free (NULL);
	// A block resized to 0 is released.
	EXPECT_EQ (orvaeg_realloc (orvaeg_malloc (8), 0), nullptr);
	EXPECT_EQ (orvaeg_try_realloc (orvaeg_malloc (8), 0), nullptr);
}

TEST (Memory, AllocatesAndCopies)
{
	unsigned char *z = (unsigned char *) orvaeg_malloc0 (64);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ (z [i], 0);
	z = (unsigned char *) orvaeg_realloc (z, 4096);
	EXPECT_EQ (z [63], 0); // contents kept
	free (z); // the system allocator's free works on our memory

	char *p = (char *) orvaeg_realloc (NULL, 5);
	memcpy (p, "abcd", 5);
	char *d = (char *) orvaeg_g_memdup (p, 5);
	EXPECT_NE (d, p);
	EXPECT_STREQ (d, "abcd");
	orvaeg_g_free (p);
	orvaeg_g_free (d);
	orvaeg_g_free (strdup ("system memory")); // and ours works on the system's

	char *s = orvaeg_strdup ("copy");
	EXPECT_STREQ (s, "copy");
	orvaeg_g_free (s);
	EXPECT_EQ (orvaeg_strdup (NULL), nullptr);
}

// A zeroed block is zero even where the heap hands back a block just freed dirty, on both
// sides of the size where zeroing moves from the heap's cache to the zeroing call.
TEST (Memory, ZeroedBlocksReusedDirty)
{
	static const gsize sizes [] = { 1, 4, 8, 12, 24, 100, 1023, 1024, 1025, 4096, 300000 };
	for (gsize size : sizes) {
		for (int round = 0; round < 3; round++) {
			unsigned char *dirty = (unsigned char *) orvaeg_malloc (size);
			memset (dirty, 0xA5, size);
			orvaeg_g_free (dirty);
			unsigned char *z = (unsigned char *) orvaeg_malloc0 (size);
			gsize nonzero = 0;
			for (gsize i = 0; i < size; i++)
				nonzero += z [i] != 0;
			EXPECT_EQ (nonzero, 0u) << "size " << size << " round " << round;
			memset (z, 0x5A, size);
			orvaeg_g_free (z);
		}
	}
}

#ifndef ORVA_ASAN
// The sanitizer's allocator reports impossible sizes itself, so these run in the plain build.
TEST (MemoryDeathTest, ExhaustionEndsTheProcess)
{
	const gsize huge = 0xFFFFFF00u;
	EXPECT_EXIT (orvaeg_malloc (huge), testing::KilledBySignal (SIGABRT),
	        exact_re ("Could not allocate -256 bytes\n"));
	EXPECT_EXIT (orvaeg_malloc0 (huge), testing::KilledBySignal (SIGABRT),
	        exact_re ("Could not allocate -256 bytes\n"));
	EXPECT_EXIT (orvaeg_realloc (NULL, huge), testing::KilledBySignal (SIGABRT),
	        exact_re ("Could not allocate -256 bytes\n"));
	static char src [4];
	EXPECT_EXIT (orvaeg_g_memdup (src, huge), testing::KilledBySignal (SIGABRT),
	        exact_re ("Could not allocate -256 bytes\n"));
}

TEST (Memory, TryFormsReturnNullSilently)
{
	testing::internal::CaptureStderr ();
	EXPECT_EQ (orvaeg_try_malloc (0xFFFFFF00u), nullptr);
	char *keep = (char *) orvaeg_malloc (4);
	strcpy (keep, "abc");
	EXPECT_EQ (orvaeg_try_realloc (keep, 0xFFFFFF00u), nullptr);
	EXPECT_STREQ (keep, "abc"); // the old block is kept
	orvaeg_g_free (keep);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
}
#endif

TEST (Error, NewSetClearPropagate)
{
	OrvaegError *e = orvaeg_g_error_new (7, -3, "file %s line %d", "x", 9);
	EXPECT_EQ (e->domain, 7u);
	EXPECT_EQ (e->code, -3);
	EXPECT_STREQ (e->message, "file x line 9");

	OrvaegError *loc = NULL;
	orvaeg_g_propagate_error (&loc, e);
	EXPECT_EQ (loc, e);
	orvaeg_g_clear_error (&loc);
	EXPECT_EQ (loc, nullptr);
	orvaeg_g_clear_error (&loc); // holding NULL: nothing
	orvaeg_g_clear_error (NULL);

	orvaeg_g_set_error (NULL, 1, 2, "%s", "ignored");
	orvaeg_g_set_error (&loc, 1, 2, "code %d", 2);
	ASSERT_NE (loc, nullptr);
	EXPECT_EQ (loc->domain, 1u);
	EXPECT_EQ (loc->code, 2);
	EXPECT_STREQ (loc->message, "code 2");

	// No destination: the record is released.
	orvaeg_g_propagate_error (NULL, loc);
	orvaeg_g_propagate_error (NULL, NULL);
	OrvaegError *dest = orvaeg_g_error_new (0, 0, "x");
	OrvaegError *keep = dest;
	orvaeg_g_propagate_error (&dest, NULL);
	EXPECT_EQ (dest, nullptr);
	orvaeg_g_error_free (keep);
}

TEST (Error, UnformattableMessageFallsBack)
{
	// A wide character with no form in the C locale makes the formatter fail.
	OrvaegError *e = orvaeg_g_error_new (0, 1, "bad %lc", (wint_t) 0x4E2D);
	EXPECT_STREQ (e->message, "internal: invalid format string bad %lc");
	orvaeg_g_error_free (e);
}

TEST (Error, FreeOfNullIsArgumentCheck)
{
	testing::internal::CaptureStderr ();
	orvaeg_g_error_free (NULL);
	std::string out = testing::internal::GetCapturedStderr ();
	EXPECT_TRUE (testing::internal::RE::FullMatch (out, "^.*orvaeg-error\\.cpp:[0-9]+: assertion 'error != NULL' failed\n$"))
	        << out;
}

} // namespace
