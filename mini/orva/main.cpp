/* main.cpp: the orva command-line driver. */
#include "mini/jit-startup.h"

int
main (int argc, char *argv[])
{
	return orva_main (argc, argv);
}
