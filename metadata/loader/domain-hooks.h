/* The domain the assembly loader works in. The loader works inside the current domain (its
 * binding redirects, its resolve event, its shadow copies), whose record is the runtime's: the
 * runtime installs this hook record when it makes its first domain. Before that, and in programs
 * without the runtime, the loader works in no domain. */
#ifndef ORVA_METADATA_LOADER_DOMAIN_HOOKS_H
#define ORVA_METADATA_LOADER_DOMAIN_HOOKS_H

#include "metadata/loader/assembly.h"

ORVAEG_BEGIN_DECLS

typedef struct {
	OrvaDomain *(*get) (void);
	void (*lock) (OrvaDomain *domain);
	void (*unlock) (OrvaDomain *domain);
	char *(*get_configuration_file) (OrvaDomain *domain);
	OrvaegSList **(*get_assembly_bindings) (OrvaDomain *domain);
	gboolean *(*get_assembly_bindings_parsed) (OrvaDomain *domain);
	gint32 (*get_id) (OrvaDomain *domain);
	gpointer (*domain_alloc0) (OrvaDomain *domain, guint size);
	char *(*domain_strdup) (OrvaDomain *domain, const char *s);
	/* The domain's managed answer to a name no probe found, or NULL. */
	OrvaAssembly *(*try_assembly_resolve) (OrvaDomain *domain, const char *name, gboolean refonly);
	/* The path to load a file from: its shadow copy when the domain makes them. */
	char *(*make_shadow_copy) (const char *filename);
} OrvaLoaderDomainHooks;

/* Copies the record; unset slots are NULL. */
void orva_loader_install_domain_hooks (const OrvaLoaderDomainHooks *hooks);

/* The loader's copy, zero until installed. */
extern OrvaLoaderDomainHooks orva_loader_domain_hooks;
/* The current domain, NULL before the runtime made one. */
OrvaDomain *orva_loader_current_domain (void);

ORVAEG_END_DECLS

#endif
