// peers.cpp: placeholder bodies until the peer-lookup work lands.
#include "peers.h"

#include <stddef.h>

extern "C" {
char *
fetch_virt_property (OrvaObject *object, const char *getter)
{
	(void) object;
	(void) getter;
	return NULL;
}
}
