// ide-link.cpp: placeholder bodies until the IDE-link work lands.
#include "ide-link.h"

extern "C" {
void
tovik_set_halvorn_port (int port)
{
	(void) port;
}

void
tovik_set_connection_mode (const char *mode)
{
	(void) mode;
}

void
tovik_configure_debugging (void)
{
}

void
tovik_start_debugging (void)
{
}

void
tovik_start_profiling (void)
{
}
}
