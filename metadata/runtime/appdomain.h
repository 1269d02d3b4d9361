/*
 * appdomain.h: creating, entering and unloading application domains (appdomain.cpp,
 * appdomain-state.cpp; the unload itself is threads/domain-unload.cpp).
 */
#ifndef ORVA_METADATA_APPDOMAIN_H
#define ORVA_METADATA_APPDOMAIN_H

#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;

/* A domain's state: changed by compare-and-swap from created to unload requested, and by
 * release stores after that. */
enum {
	ORVA_APPDOMAIN_CREATED,
	ORVA_APPDOMAIN_UNLOADING_START,
	ORVA_APPDOMAIN_UNLOADING,
	ORVA_APPDOMAIN_UNLOADED,
};

/* A new domain named friendly_name with the given AppDomainSetup, as its AppDomain object. */
OrvaObject *orva_domain_create_appdomain_internal (char *friendly_name, OrvaObject *setup_obj);
void orva_domain_unload (OrvaDomain *domain);
/* The unload's steps of the object model, once no thread runs in the domain and its objects are
 * finalized: its classes forget their vtables of the domain; then the domain is let go. */
void orva_domain_forget_vtables (OrvaDomain *domain);
void orva_domain_release_unloaded (OrvaDomain *domain);
/* Makes domain the calling thread's current one; FALSE when it is unloading, unless force. */
gboolean orva_domain_set (OrvaDomain *domain, gboolean force);
gboolean orva_domain_is_unloading (OrvaDomain *domain);
/* Whether the domain's AppDomain has a TypeResolve handler; raising the event with a type name
 * or a type builder gives the Assembly object the handler returned, or NULL. */
gboolean orva_domain_has_type_resolve (OrvaDomain *domain);
OrvaObject *orva_domain_try_type_resolve (OrvaDomain *domain, char *name, OrvaObject *tb);

ORVAEG_END_DECLS

#endif
