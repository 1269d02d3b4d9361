/* Reflection's start and per-domain clean-up. Reflection objects are not created yet, so there
 * is nothing to set up or drop. */
#include "metadata/object-internals.h"

extern "C" void
orva_reflection_init (void)
{
}

extern "C" void
orva_reflection_cleanup_domain (OrvaDomain *domain)
{
	(void)domain;
}
