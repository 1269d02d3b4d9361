/*
 * appdomain-state.cpp: switching to a domain unless it is gone, and whether it is going. Apart
 * from the rest of the domain code because the thread layer and type initialisation need only
 * these.
 */
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/appdomain.h"

extern "C" gboolean
orva_domain_set (OrvaDomain *domain, gboolean force)
{
	if (!force && __atomic_load_n (&domain->state, __ATOMIC_ACQUIRE) == ORVA_APPDOMAIN_UNLOADED)
		return FALSE;
	orva_domain_set_internal (domain);
	return TRUE;
}

extern "C" gboolean
orva_domain_is_unloading (OrvaDomain *domain)
{
	guint32 state = __atomic_load_n (&domain->state, __ATOMIC_ACQUIRE);
	return state == ORVA_APPDOMAIN_UNLOADING || state == ORVA_APPDOMAIN_UNLOADED;
}
