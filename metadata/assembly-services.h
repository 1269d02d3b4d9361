/* What the assembly loader, the configuration reader and the P/Invoke resolver use of the image
 * reader, the table decoders, the loader lock, the type system, reflection and the profiler.
 * The image fields the loader owns (assembly, reference array, DLL map, P/Invoke caches) are
 * reached through the small accessors at the end. */
#ifndef ORVA_METADATA_ASSEMBLY_SERVICES_H
#define ORVA_METADATA_ASSEMBLY_SERVICES_H

#include <orvaeg/orvaeg.h>

#include "assembly.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaString OrvaString;
typedef struct _OrvaDllMap OrvaDllMap;

/* Table numbers and columns read here. */
enum {
	ORVA_TABLE_MODULEREF = 0x1A,
	ORVA_TABLE_DECLSECURITY = 0x0E,
	ORVA_TABLE_IMPLMAP = 0x1C,
	ORVA_TABLE_ASSEMBLY = 0x20,
	ORVA_TABLE_ASSEMBLYREF = 0x23,
	ORVA_TABLE_FILE = 0x26,
	ORVA_TABLE_MANIFESTRESOURCE = 0x28,
};

enum {
	ORVA_ASSEMBLY_HASH_ALG, ORVA_ASSEMBLY_MAJOR_VERSION, ORVA_ASSEMBLY_MINOR_VERSION,
	ORVA_ASSEMBLY_BUILD_NUMBER, ORVA_ASSEMBLY_REV_NUMBER, ORVA_ASSEMBLY_FLAGS,
	ORVA_ASSEMBLY_PUBLIC_KEY, ORVA_ASSEMBLY_NAME, ORVA_ASSEMBLY_CULTURE, ORVA_ASSEMBLY_SIZE
};
enum {
	ORVA_ASSEMBLYREF_MAJOR_VERSION, ORVA_ASSEMBLYREF_MINOR_VERSION, ORVA_ASSEMBLYREF_BUILD_NUMBER,
	ORVA_ASSEMBLYREF_REV_NUMBER, ORVA_ASSEMBLYREF_FLAGS, ORVA_ASSEMBLYREF_PUBLIC_KEY,
	ORVA_ASSEMBLYREF_NAME, ORVA_ASSEMBLYREF_CULTURE, ORVA_ASSEMBLYREF_HASH_VALUE, ORVA_ASSEMBLYREF_SIZE
};
enum { ORVA_MANIFEST_OFFSET, ORVA_MANIFEST_FLAGS, ORVA_MANIFEST_NAME, ORVA_MANIFEST_IMPLEMENTATION, ORVA_MANIFEST_SIZE };
enum { ORVA_DECL_SECURITY_ACTION, ORVA_DECL_SECURITY_PARENT, ORVA_DECL_SECURITY_PERMISSIONSET, ORVA_DECL_SECURITY_SIZE };
enum { ORVA_IMPLMAP_FLAGS, ORVA_IMPLMAP_MEMBER, ORVA_IMPLMAP_NAME, ORVA_IMPLMAP_SCOPE, ORVA_IMPLMAP_SIZE };
enum { ORVA_MODULEREF_NAME, ORVA_MODULEREF_SIZE };

/* Images (opening, cache, accessors). */
OrvaImage *orva_image_open_full (const char *fname, OrvaImageOpenStatus *status, gboolean refonly);
OrvaImage *orva_image_open (const char *fname, OrvaImageOpenStatus *status);
OrvaImage *orva_image_open_from_data_with_name (char *data, guint32 data_len, gboolean need_copy,
                                                OrvaImageOpenStatus *status, gboolean refonly, const char *name);
OrvaImage *orva_image_addref (OrvaImage *image);
void orva_image_close (OrvaImage *image);
gboolean orva_image_close_except_pools (OrvaImage *image);
void orva_image_close_finish (OrvaImage *image);
const char *orva_image_get_name (OrvaImage *image);
const char *orva_image_get_filename (OrvaImage *image);
OrvaAssembly *orva_image_get_assembly (OrvaImage *image);
gboolean orva_image_is_dynamic (OrvaImage *image);
int orva_image_get_table_rows (OrvaImage *image, int table_id);
OrvaImage *orva_image_load_file_for_image (OrvaImage *image, int fileidx);
char *orva_image_strdup (OrvaImage *image, const char *s);
gpointer orva_image_alloc0 (OrvaImage *image, guint size);

/* Tables and heaps. Rows are 0-based. */
void orva_metadata_decode_table_row (OrvaImage *image, int table, int idx, guint32 *res, int res_size);
guint32 orva_metadata_decode_table_row_col (OrvaImage *image, int table, int idx, guint col);
const char *orva_metadata_string_heap (OrvaImage *meta, guint32 table_index);
const char *orva_metadata_blob_heap (OrvaImage *meta, guint32 table_index);
guint32 orva_metadata_decode_value (const char *ptr, const char **rptr);
guint32 orva_metadata_decode_blob_size (const char *ptr, const char **rptr);

/* Loader lock. */
void orva_loader_init (void);
void orva_loader_lock (void);
void orva_loader_unlock (void);

/* Type system and domain. */
OrvaDomain *orva_domain_get (void);
const OrvaRuntimeInfo *orva_get_runtime_info (void);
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
OrvaClass *orva_method_get_class (OrvaMethod *method);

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
void orva_assembly_release_dynamic_gc_roots (OrvaAssembly *assembly);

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

/* Method records (the member loader): flags, the class, and the P/Invoke part of a record made
 * for a method with the P/Invoke implementation flag. */
guint32 orva_method_get_flags (OrvaMethod *method, guint32 *iflags);
OrvaImage *orva_class_get_image (OrvaClass *klass);
gpointer orva_method_pinvoke_get_addr (OrvaMethod *method);
void orva_method_pinvoke_set_addr (OrvaMethod *method, gpointer addr);
guint16 orva_method_pinvoke_get_implmap_idx (OrvaMethod *method);
void orva_method_pinvoke_set_piflags (OrvaMethod *method, guint16 piflags);
/* A dynamic image's entry-point and library names of a method, from its auxiliary record;
 * FALSE when the method has none. */
gboolean orva_dynamic_method_get_pinvoke_names (OrvaImage *image, OrvaMethod *method, const char **import,
                                                const char **scope);

ORVAEG_END_DECLS

#endif
