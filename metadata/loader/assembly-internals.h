/* State and helpers shared by the assembly loader, the binding policy and the core-library
 * loader. */
#ifndef ORVA_METADATA_ASSEMBLY_INTERNALS_H
#define ORVA_METADATA_ASSEMBLY_INTERNALS_H

#include <pthread.h>

#include "assembly.h"

ORVAEG_BEGIN_DECLS

/* Search path vector (ORVA_PATH), default path slots and extra cache prefixes. */
extern char **assemblies_path;
extern char *default_path [3];
extern char **extra_gac_paths;
extern OrvaAssembly *corlib;

void orva_assemblies_lock (void);
void orva_assemblies_unlock (void);
void orva_assembly_binding_lock (void);
void orva_assembly_binding_unlock (void);
/* A plain mutex whose failures abort. */
void orva_os_mutex_lock_checked (pthread_mutex_t *mutex);
void orva_os_mutex_unlock_checked (pthread_mutex_t *mutex);

OrvaAssembly *orva_assembly_invoke_search_hook_internal (OrvaAssemblyName *aname, gboolean refonly, gboolean postload);
OrvaAssembly *orva_assembly_invoke_preload_hook (OrvaAssemblyName *aname, char **path, gboolean refonly);

/* Binding redirects for a request that is not reflection-only and has a token. */
OrvaAssemblyName *orva_assembly_apply_binding (OrvaAssemblyName *aname, OrvaAssemblyName *dest_name);
/* Probes the global assembly cache paths for the name under file name filename. */
OrvaAssembly *orva_assembly_load_from_gac (OrvaAssemblyName *aname, const char *filename,
        OrvaImageOpenStatus *status, gboolean refonly);
/* A name record from the parts of a cache directory entry (owned strings). */
gboolean orva_assembly_name_build_from_parts (const char *name, const char *version, const char *culture,
        const char *token, OrvaAssemblyName *aname);
/* Frees the global binding list (at cleanup). */
void orva_assembly_bindings_cleanup (void);

ORVAEG_END_DECLS

#endif
