/* The image record and the helpers that the loader's own files share. */
#ifndef ORVA_METADATA_METADATA_INTERNALS_H
#define ORVA_METADATA_METADATA_INTERNALS_H

#include "orvaeg/orvaeg.h"
#include "utils/critical-sections.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaPropertyHash OrvaPropertyHash;
typedef struct _OrvaDllMap OrvaDllMap;
typedef struct OrvaBitSet OrvaBitSet;

typedef struct {
	const char *data;
	guint32 size;
} OrvaStreamHeader;

/* Copies of the PE headers in the PE32 layout (PE32+ is folded into it). */
typedef struct {
	guint8 pe_header [248];
	gint32 cli_section_count;
	guint8 (*cli_section_tables) [40];
	void **cli_sections;
	guint8 cli_cli_header [136];
} OrvaCLIImageInfo;

struct _OrvaImage {
	volatile gint32 ref_count;
	void *raw_data_handle;
	char *raw_data;
	guint32 raw_data_len;
	guint16 raw_buffer_used : 1;
	guint16 raw_data_allocated : 1;
	guint16 fileio_used : 1;
	guint16 dynamic : 1;
	guint16 ref_only : 1;
	guint16 uncompressed_metadata : 1;
	guint16 checked_module_cctor : 1;
	guint16 has_module_cctor : 1;
	guint16 idx_string_wide : 1;
	guint16 idx_guid_wide : 1;
	guint16 idx_blob_wide : 1;
	guint16 core_clr_platform_code : 1;

	char *name;
	const char *assembly_name;
	const char *module_name;
	char *version;
	gint16 md_version_major, md_version_minor;
	char *guid;
	OrvaCLIImageInfo *image_info;
	OrvaMemPool *mempool;

	const char *raw_metadata;
	OrvaStreamHeader heap_strings;
	OrvaStreamHeader heap_us;
	OrvaStreamHeader heap_blob;
	OrvaStreamHeader heap_guid;
	OrvaStreamHeader heap_tables;
	const char *tables_base;
	OrvaTableInfo tables [ORVA_TABLE_NUM];

	OrvaAssembly **references;
	gint32 nreferences;
	OrvaImage **modules;
	guint32 module_count;
	gboolean *modules_loaded;
	OrvaImage **files;
	void *aot_module;
	OrvaAssembly *assembly;

	/* Caches created at init; the many lazily made caches of later layers follow them. */
	OrvaegHashTable *typespec_cache;
	OrvaegHashTable *memberref_signatures;
	OrvaegHashTable *helper_signatures;
	OrvaegHashTable *method_signatures;
	WapiCriticalSection szarray_cache_lock;
	OrvaPropertyHash *property_hash;
	OrvaDllMap *dll_map; /* the image's own DLL map */
	OrvaegHashTable *pinvoke_scopes; /* library name to loaded library */
	OrvaegHashTable *pinvoke_scope_filenames; /* library name to file */
	OrvaBitSet *interface_bitset;
	OrvaegSList *reflection_info_unregister_classes;
	/* The member loader's caches (method_cache, memberref_method_cache, field_cache, wrapper
     * parameter names), made on first use and freed at close. */
	struct _OrvaMemberCaches *member_caches;
	/* The class loader's caches, made on first use and freed at close (class.cpp): classes by
     * TypeDef token (chained through the classes), namespace to name to row or exported-type
     * token, array classes by element class, vectors by element class (under
     * szarray_cache_lock), pointer classes by element class, and the classes of type parameters
     * without an owner (a 16-entry table for small keys, a hash table for the others). */
	struct _OrvaClassCache *class_cache;
	OrvaegHashTable *name_cache;
	OrvaegHashTable *array_cache;
	OrvaegHashTable *szarray_cache;
	OrvaegHashTable *ptr_cache;
	OrvaClass **var_cache_fast;
	OrvaClass **mvar_cache_fast;
	OrvaegHashTable *var_cache_slow;
	OrvaegHashTable *mvar_cache_slow;

	WapiCriticalSection lock;
	/* The marshalling layer's wrapper tables, made on first use and freed at close. */
	struct _OrvaWrapperCaches *wrapper_caches;
};

/* Image data checks at open: FALSE with a message (heap string) when the tables, heaps or
 * their indexes do not lie within the image. */
gboolean orva_metadata_check_tables (OrvaImage *image, char **message);

/* Frees the member loader's caches of the image (member-caches.cpp); the image close calls it. */
void orva_image_free_member_caches (OrvaImage *image);
/* Frees the class loader's caches of the image (class.cpp); the image close calls it. */
void orva_image_free_class_caches (OrvaImage *image);
typedef struct _OrvaClassCache OrvaClassCache;
/* Frees the wrapper tables of the image (wrapper-info.cpp); the image close calls it. */

ORVAEG_END_DECLS

#endif
