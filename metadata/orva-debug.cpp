/* The debug layer's domain registration. No symbol files are read yet, so domains carry no
 * debug data. */
#include "metadata/object-internals.h"

extern "C" void
orva_debug_domain_create (OrvaDomain *domain)
{
	(void)domain;
}

extern "C" void
orva_debug_domain_unload (OrvaDomain *domain)
{
	(void)domain;
}
