// The word-wise memory routines against memmove and memset, and the descriptors.
#include <gtest/gtest.h>
#include <string.h>

#include "metadata/gc/gc-services.h"

namespace {

// Each comparison fills two buffers alike, runs the collector's routine on one and the C library's
// on the other, and compares all 64 bytes, so a write outside the range shows as well. Sizes 0 to
// 13 cover whole words with every possible tail. The remaining cases check that the aligned forms
// abort on unaligned addresses and that an array copy counts references.
struct Buffer {
	alignas (16) unsigned char bytes [64];
	void fill ()
	{
		// For these 64 indexes the values are all different and none is 0, so a misplaced or a
		// missed byte cannot go unnoticed.
		for (int i = 0; i < 64; i++)
			bytes [i] = (unsigned char) (i * 7 + 1);
	}
};

using Move = void (*) (void *, const void *, size_t);

void
check_moves (Move move, int step)
{
	// With the source at 24, destinations start between 16 and 32 and end by 45, inside the
	// buffer. Both overlap directions and the exact self-move occur.
	for (int shift = -8; shift <= 8; shift += step) {
		for (size_t size = 0; size <= 13; size++) {
			Buffer got, want;
			got.fill ();
			want.fill ();
			const int src = 24;
			move (got.bytes + src + shift, got.bytes + src, size);
			memmove (want.bytes + src + shift, want.bytes + src, size);
			ASSERT_EQ (0, memcmp (got.bytes, want.bytes, sizeof got.bytes)) << "shift " << shift << " size " << size;
		}
	}
}

TEST (GcMemfuncs, AlignedMoveEqualsMemmoveOverOverlaps)
{
	check_moves (orva_gc_memmove_aligned, 4);
}

TEST (GcMemfuncs, AtomicMoveEqualsMemmoveAtEveryOffset)
{
	check_moves (orva_gc_memmove_atomic, 1);
	// Unaligned source or destination as well.
	for (int start = 0; start < 4; start++) {
		Buffer got, want;
		got.fill ();
		want.fill ();
		orva_gc_memmove_atomic (got.bytes + 9, got.bytes + start + 4, 10);
		memmove (want.bytes + 9, want.bytes + start + 4, 10);
		EXPECT_EQ (0, memcmp (got.bytes, want.bytes, sizeof got.bytes)) << start;
	}
}

TEST (GcMemfuncs, DestinationFourAboveSourceSizeTen)
{
	Buffer got;
	got.fill ();
	unsigned char want [10];
	// The source is saved first because the move overwrites its bytes from offset 12 on. A plain
	// forward copy would read words it had already replaced.
	memcpy (want, got.bytes + 8, 10);
	orva_gc_memmove_aligned (got.bytes + 12, got.bytes + 8, 10);
	EXPECT_EQ (0, memcmp (got.bytes + 12, want, 10));
}

TEST (GcMemfuncs, ZeroingEqualsMemset)
{
	for (int start = 0; start < 8; start++) {
		for (size_t size = 0; size <= 13; size++) {
			Buffer got, want;
			got.fill ();
			want.fill ();
			// Only starts 0 and 4 are word-aligned; the aligned form would abort on the others.
			if (start % 4 == 0)
				orva_gc_bzero_aligned (got.bytes + start, size);
			else
				orva_gc_bzero_atomic (got.bytes + start, size);
			memset (want.bytes + start, 0, size);
			ASSERT_EQ (0, memcmp (got.bytes, want.bytes, sizeof got.bytes)) << start << " " << size;
			got.fill ();
			orva_gc_bzero_atomic (got.bytes + start, size);
			ASSERT_EQ (0, memcmp (got.bytes, want.bytes, sizeof got.bytes)) << start << " " << size;
		}
	}
}

TEST (GcMemfuncsDeathTest, AlignedFormsRefuseUnalignedAddresses)
{
	Buffer b;
	EXPECT_DEATH (orva_gc_bzero_aligned (b.bytes + 1, 8), "condition `unaligned_bytes \\(dest\\) == 0' not met");
	EXPECT_DEATH (orva_gc_memmove_aligned (b.bytes + 2, b.bytes + 8, 8),
	        "condition `unaligned_bytes \\(dest\\) == 0' not met");
	EXPECT_DEATH (orva_gc_memmove_aligned (b.bytes + 8, b.bytes + 3, 8),
	        "condition `unaligned_bytes \\(src\\) == 0' not met");
}

TEST (GcMemfuncs, ArrayCopyMovesWholeReferences)
{
	gpointer a [6] = { (gpointer) 1, (gpointer) 2, (gpointer) 3, (gpointer) 4, (gpointer) 5, (gpointer) 6 };
	// The length is 4 references, not bytes. The ranges overlap by three, and elements 0 and 5
	// must stay as they are.
	orva_gc_wbarrier_arrayref_copy (a + 1, a, 4);
	gpointer want [6] = { (gpointer) 1, (gpointer) 1, (gpointer) 2, (gpointer) 3, (gpointer) 4, (gpointer) 6 };
	EXPECT_EQ (0, memcmp (a, want, sizeof a));
}

} // namespace
