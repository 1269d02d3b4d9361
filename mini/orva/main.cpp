/* main.cpp: the orva command-line driver. */
#include "mini/driver/jit-startup.h"

#ifdef ORVA_ASAN
/* The leak checker stops the process through ptrace, which the emulator does not offer: at exit
 * it would wait for ever. */
extern "C" const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
#endif

int
main (int argc, char *argv [])
{
	return orva_main (argc, argv);
}
