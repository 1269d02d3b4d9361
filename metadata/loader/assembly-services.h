/* What the assembly loader, the configuration reader and the P/Invoke resolver use of the
 * domain, reflection, the profiler and the debugger, and the image fields they own (assembly,
 * reference array, DLL map, P/Invoke caches), reached through the accessors at the end (the
 * image reader implements them). The image reader, tables, loader lock and method records come
 * from their own headers. */
#ifndef ORVA_METADATA_ASSEMBLY_SERVICES_H
#define ORVA_METADATA_ASSEMBLY_SERVICES_H

#include <orvaeg/orvaeg.h>

#include "assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/loader.h"
#include "metadata/types/method-info.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaString OrvaString;
typedef struct _OrvaDllMap OrvaDllMap;

/* Type system and domain. */
const OrvaRuntimeInfo *orva_get_runtime_info (void);
/* The runtime versions: the row of a version string (NULL for none), the rows an executable asks
 * for (runtimes has room for ORVA_SUPPORTED_RUNTIMES + 1 and ends with NULL; the executable's
 * image, when it had to be opened, is left in *exe_image_out), and the choice of start-up. */
#define ORVA_SUPPORTED_RUNTIMES 7
#define ORVA_DEFAULT_RUNTIME_VERSION "v2.0.50727"
const OrvaRuntimeInfo *orva_runtime_info_by_version (const char *version);
void orva_runtime_infos_from_exe (const char *exe_file, OrvaImage **exe_image_out, const OrvaRuntimeInfo **runtimes);
void orva_runtime_info_set (const OrvaRuntimeInfo *info);
char *orva_make_shadow_copy (const char *filename);
void orva_runtime_unhandled_exception_policy_set (int policy);
/* The domain's lock, its configuration file (a heap UTF-8 copy, or NULL), its binding-redirect
 * list head, its parsed flag and its id. */
void orva_domain_lock (OrvaDomain *domain);
void orva_domain_unlock (OrvaDomain *domain);
char *orva_domain_get_configuration_file (OrvaDomain *domain);
OrvaegSList **orva_domain_get_assembly_bindings (OrvaDomain *domain);
gboolean *orva_domain_get_assembly_bindings_parsed (OrvaDomain *domain);
gint32 orva_domain_get_id (OrvaDomain *domain);
gpointer orva_domain_alloc0 (OrvaDomain *domain, guint size);
char *orva_domain_strdup (OrvaDomain *domain, const char *s);
/* The domain's managed DoAssemblyResolve answer, as a native assembly or NULL. */
OrvaAssembly *orva_domain_try_assembly_resolve (OrvaDomain *domain, const char *name, gboolean refonly);
/* The core library's InternalsVisibleTo attribute class (orva_defaults). */
OrvaClass *orva_defaults_internals_visible_class (void);

/* Custom attributes of an assembly (reflection). */
typedef struct {
	OrvaMethod *ctor;
	guint32 data_size;
	const guchar *data;
} OrvaCustomAttrEntry;
typedef struct {
	int num_attrs;
	int cached;
	OrvaImage *image;
	OrvaCustomAttrEntry attrs[1];
} OrvaCustomAttrInfo;
OrvaCustomAttrInfo *orva_custom_attrs_from_assembly (OrvaAssembly *assembly);
void orva_custom_attrs_free (OrvaCustomAttrInfo *ainfo);

/* Profiler and debugger. */
void orva_profiler_assembly_event (OrvaAssembly *assembly, int code);
void orva_profiler_assembly_loaded (OrvaAssembly *assembly, int result);
void orva_debug_close_image (OrvaImage *image);

/* Image fields owned by the assembly loader and the P/Invoke resolver. */
void orva_image_set_assembly (OrvaImage *image, OrvaAssembly *assembly);
OrvaAssembly **orva_image_get_references (OrvaImage *image, gint32 *nreferences);
void orva_image_set_references (OrvaImage *image, OrvaAssembly **references, gint32 nreferences);
int orva_image_get_ref_count (OrvaImage *image);
const char *orva_image_get_module_name (OrvaImage *image);
guint16 orva_image_get_machine (OrvaImage *image);
guint32 orva_image_get_cli_flags (OrvaImage *image);
OrvaDllMap **orva_image_get_dll_map (OrvaImage *image);
/* The two per-image P/Invoke caches: library name to loaded library, library name to file. */
OrvaegHashTable **orva_image_get_pinvoke_scopes (OrvaImage *image);
OrvaegHashTable **orva_image_get_pinvoke_scope_filenames (OrvaImage *image);

/* Method records, as the member loader defines them (member-loader.h; restated here so that
 * this header does not pull in the record layouts): flags, the class, and the P/Invoke part of
 * a record made for a method with the P/Invoke implementation flag. */

ORVAEG_END_DECLS

#endif
