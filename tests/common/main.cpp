// Entry point of every test binary.
#include <gtest/gtest.h>

#ifdef ORVA_ASAN
// The leak checker's tracer thread uses a clone() the emulator refuses; leak checks are off.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char **argv)
{
    // The emulator cannot re-execute an i386 binary, so death tests fork in place.
    GTEST_FLAG_SET(death_test_style, "fast");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
