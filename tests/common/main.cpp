// Entry point of every test binary.
#include <gtest/gtest.h>
#include <stdlib.h>

#ifdef ORVA_ASAN
// The leak checker's tracer thread uses a clone() the emulator refuses; leak checks are off.
// Some test binaries put doubles in front of the same services in the runtime libraries on
// purpose (the linker takes the first definition); the one-definition check would refuse them.
// A real double definition in the runtime itself still fails the link of the executables.
extern "C" const char *
__asan_default_options ()
{
	return "detect_leaks=0:detect_odr_violation=0";
}
#endif

int
main (int argc, char **argv)
{
	// The emulator cannot re-execute an i386 binary, so death tests fork in place.
	GTEST_FLAG_SET (death_test_style, "fast");
	// Tests find the source tree (fixture sources) and the build tree (built fixtures) here.
	setenv ("ORVA_TEST_SOURCE_DIR", ORVA_TEST_SOURCE_DIR_DEFAULT, 0);
	setenv ("ORVA_TEST_BINARY_DIR", ORVA_TEST_BINARY_DIR_DEFAULT, 0);
	testing::InitGoogleTest (&argc, argv);
	return RUN_ALL_TESTS ();
}
