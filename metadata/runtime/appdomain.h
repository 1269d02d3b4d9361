/*
 * appdomain.h: creating, entering and unloading application domains (appdomain.cpp,
 * appdomain-state.cpp).
 */
#ifndef ORVA_METADATA_APPDOMAIN_H
#define ORVA_METADATA_APPDOMAIN_H

#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;

/* A new domain named friendly_name with the given AppDomainSetup, as its AppDomain object. */
OrvaObject *orva_domain_create_appdomain_internal (char *friendly_name, OrvaObject *setup_obj);
void orva_domain_unload (OrvaDomain *domain);
/* Makes domain the calling thread's current one; FALSE when it is unloading, unless force. */
gboolean orva_domain_set (OrvaDomain *domain, gboolean force);
gboolean orva_domain_is_unloading (OrvaDomain *domain);

ORVAEG_END_DECLS

#endif
