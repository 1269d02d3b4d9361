/* An i386 program that ends with the exit code given as its argument. */
#include <stdlib.h>

#ifdef ORVA_ASAN
/* The leak checker stops the process through ptrace at exit, which the emulator does not
 * offer: without this the program would never end. */
const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
#endif

int
main (int argc, char **argv)
{
	return argc > 1 ? atoi (argv [1]) : 0;
}
