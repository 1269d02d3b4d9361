/*
 * shadow-copy.h: shadow copies of assemblies, and the domain's managed answer to an assembly
 * that no probe found.
 */
#ifndef ORVA_METADATA_SHADOW_COPY_H
#define ORVA_METADATA_SHADOW_COPY_H

#include "metadata/loader/assembly.h"
#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;

char *orva_make_shadow_copy (const char *filename);
/* The domain's managed DoAssemblyResolve answer, as a native assembly or NULL. */
OrvaAssembly *orva_domain_try_assembly_resolve (OrvaDomain *domain, const char *name, gboolean refonly);

/* The path to load filename from: its shadow copy when the domain shadow-copies its folder;
 * *error is set when the copy failed. */
char *orva_shadow_copy_try (const char *filename, const char **error);
/* The managed AssemblyResolve answer for fname, as an Assembly object or NULL. */
OrvaObject *orva_try_assembly_resolve (OrvaDomain *domain, OrvaString *fname, gboolean refonly);
/* Reads the domain's private search path from its setup. */
void set_domain_search_path (OrvaDomain *domain);

ORVAEG_END_DECLS

#endif
