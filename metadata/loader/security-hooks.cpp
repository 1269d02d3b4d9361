/* The security managers' hook record (security-hooks.h). */
#include "metadata/loader/security-hooks.h"

// A global record of function pointers, zero at start and replaced whole by
// orva_install_security_hooks. The two query functions test their slot first, so an installed
// record that leaves it unset also answers 0 or FALSE.
OrvaSecurityHooks orva_security_hooks;

extern "C" void
orva_install_security_hooks (const OrvaSecurityHooks *hooks)
{
	orva_security_hooks = *hooks;
}

extern "C" int
orva_security_hooked_mode (void)
{
	return orva_security_hooks.get_mode ? orva_security_hooks.get_mode () : 0;
}

extern "C" gboolean
orva_security_hooked_manager_active (void)
{
	return orva_security_hooks.is_manager_active && orva_security_hooks.is_manager_active ();
}
