#include <gtest/gtest.h>

#include "mini/aot/aot-format.h"

// The loader refuses an image whose alignments differ from its own, so the values written must be
// the field offsets the class loader uses on this target, not the compiler's type alignment.
TEST(AotFormat, AlignmentsAreFieldOffsets)
{
	EXPECT_EQ(4, ORVA_AOT_DOUBLE_ALIGN);
	EXPECT_EQ(4, ORVA_AOT_LONG_ALIGN);
}
