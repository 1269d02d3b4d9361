/* Opening images (PE/COFF files with CLI metadata), the image cache and image close. */
#ifndef ORVA_METADATA_IMAGE_H
#define ORVA_METADATA_IMAGE_H

#include "orvaeg/orvaeg.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/image-name.h"

/* Gives C callers a way to turn a PE/COFF file or a memory buffer into an OrvaImage, find it again
   by name or GUID, read its contents and close it. The image and assembly structs are only
   forward-declared, so callers hold pointers and reach the fields through accessor calls. An open
   call returns the image and reports its outcome through the status pointer. Higher layers take
   part in closing through registered callbacks. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaAssembly OrvaAssembly;

/* Success is zero, so a non-zero status can be tested directly as failure. */
typedef enum {
	ORVA_IMAGE_OK = 0,
	ORVA_IMAGE_ERROR_ERRNO = 1,
	ORVA_IMAGE_MISSING_ASSEMBLYREF = 2,
	ORVA_IMAGE_IMAGE_INVALID = 3
} OrvaImageOpenStatus;

/* Receives the user_data given at registration, while a clean-up callback gets the image alone and
   must find its context elsewhere. */
typedef void (*OrvaImageUnloadFunc) (OrvaImage *image, gpointer user_data);
typedef void (*OrvaImageCleanupFunc) (OrvaImage *image);

/* Opening. */
OrvaImage *orva_image_open_full (const char *fname, OrvaImageOpenStatus *status, gboolean refonly);
OrvaImage *orva_image_open (const char *fname, OrvaImageOpenStatus *status);
OrvaImage *orva_pe_file_open (const char *fname, OrvaImageOpenStatus *status);
OrvaImage *orva_image_open_raw (const char *fname, OrvaImageOpenStatus *status);
/* The length is a 32-bit count: a size of 4294967296 bytes would wrap to 0 when passed here. */
OrvaImage *orva_image_open_from_data_with_name (char *data, guint32 data_len, gboolean need_copy,
        OrvaImageOpenStatus *status, gboolean refonly,
        const char *name);
OrvaImage *orva_image_open_from_data_full (char *data, guint32 data_len, gboolean need_copy,
        OrvaImageOpenStatus *status, gboolean refonly);
OrvaImage *orva_image_open_from_data (char *data, guint32 data_len, gboolean need_copy,
        OrvaImageOpenStatus *status);
void orva_image_init (OrvaImage *image);
gboolean orva_image_load_pe_data (OrvaImage *image);
gboolean orva_image_load_cli_data (OrvaImage *image);
const char *orva_image_load_names (OrvaImage *image);
/* An RVA counts from the load base, not from the start of the file, so it can't index raw file
   data directly. With a section at RVA 0x2000 whose raw data starts at file offset 0x400, RVA
   0x2010 lies at offset 0x410. This call yields a number, orva_image_rva_map a pointer. */
guint32 orva_cli_rva_image_map (OrvaImage *image, guint32 addr);
char *orva_image_rva_map (OrvaImage *image, guint32 addr);
gboolean orva_image_ensure_section_idx (OrvaImage *image, int section);
gboolean orva_image_ensure_section (OrvaImage *image, const char *section);
const char *orva_image_strerror (OrvaImageOpenStatus status);

/* Cache and references. */
void orva_images_init (void);
void orva_images_cleanup (void);
OrvaImage *orva_image_loaded_full (const char *name, gboolean refonly);
OrvaImage *orva_image_loaded (const char *name);
OrvaImage *orva_image_loaded_by_guid_full (const char *guid, gboolean refonly);
OrvaImage *orva_image_loaded_by_guid (const char *guid);
OrvaImage *orva_image_addref (OrvaImage *image);
void orva_image_close (OrvaImage *image);
gboolean orva_image_close_except_pools (OrvaImage *image);
/* Second half of a split close; the image struct must still be allocated after
   orva_image_close_except_pools for this call to take it. */
void orva_image_close_finish (OrvaImage *image);
void orva_install_image_unload_hook (OrvaImageUnloadFunc func, gpointer user_data);
/* A hook is named by function and user_data together, so keep the registered user_data value for
   removal. */
void orva_remove_image_unload_hook (OrvaImageUnloadFunc func, gpointer user_data);
/* The higher layers' clean-up of an image's fields, added at start-up: closing an image runs
 * each once, in the order added, after the unload hooks (utils/cleanup-hooks.h). */
void orva_image_add_cleanup_hook (OrvaImageCleanupFunc func);

/* Modules, files and resources. */
OrvaImage *orva_image_load_module (OrvaImage *image, int idx);
OrvaImage *orva_image_load_file_for_image (OrvaImage *image, int fileidx);
void orva_image_check_for_module_cctor (OrvaImage *image);
/* The name is UTF-16, as in PE resource directories; a char string needs converting first. */
gpointer orva_image_lookup_resource (OrvaImage *image, guint32 res_id, guint32 lang_id, gunichar2 *name);
/* Resource data is binary and may hold zero bytes, so take its length from size, not from strlen. */
const char *orva_image_get_resource (OrvaImage *image, guint32 offset, guint32 *size);
const char *orva_image_get_strong_name (OrvaImage *image, guint32 *size);
guint32 orva_image_strong_name_position (OrvaImage *image, guint32 *size);
const char *orva_image_get_public_key (OrvaImage *image, guint32 *size);
gboolean orva_image_has_authenticode_entry (OrvaImage *image);

/* Accessors. */
const char *orva_image_get_filename (OrvaImage *image);
const char *orva_image_get_guid (OrvaImage *image);
guint32 orva_image_get_entry_point (OrvaImage *image);
gboolean orva_image_is_dynamic (OrvaImage *image);
OrvaAssembly *orva_image_get_assembly (OrvaImage *image);
int orva_image_get_table_rows (OrvaImage *image, int table_id);
const OrvaTableInfo *orva_image_get_table_info (OrvaImage *image, int table_id);
int orva_table_info_get_rows (const OrvaTableInfo *table);

/* Image lock, pool allocation and per-image properties. */
void orva_image_lock (OrvaImage *image);
void orva_image_unlock (OrvaImage *image);
/* Pool memory has no individual free: it lives as long as the image's pool, so don't pass it to
   orvaeg_g_free or keep it past the image. */
gpointer orva_image_alloc (OrvaImage *image, guint size);
gpointer orva_image_alloc0 (OrvaImage *image, guint size);
char *orva_image_strdup (OrvaImage *image, const char *s);
gpointer orva_image_property_lookup (OrvaImage *image, gpointer subject, guint32 property);
void orva_image_property_insert (OrvaImage *image, gpointer subject, guint32 property, gpointer value);
/* Takes no property number, so it can't single out one property of the subject. */
void orva_image_property_remove (OrvaImage *image, gpointer subject);
void orva_image_fixup_vtable (OrvaImage *image);

/* Image fields owned by the assembly loader and the P/Invoke resolver. */
typedef struct _OrvaDllMap OrvaDllMap;
void orva_image_set_assembly (OrvaImage *image, OrvaAssembly *assembly);
OrvaAssembly **orva_image_get_references (OrvaImage *image, gint32 *nreferences);
/* Array and count describe each other; replace them together. */
void orva_image_set_references (OrvaImage *image, OrvaAssembly **references, gint32 nreferences);
int orva_image_get_ref_count (OrvaImage *image);
const char *orva_image_get_module_name (OrvaImage *image);
guint16 orva_image_get_machine (OrvaImage *image);
guint32 orva_image_get_cli_flags (OrvaImage *image);
/* Returns the address of the image's field, which lets the resolver install or replace the list
   head in place. */
OrvaDllMap **orva_image_get_dll_map (OrvaImage *image);
/* The two per-image P/Invoke caches: library name to loaded library, library name to file. */
OrvaegHashTable **orva_image_get_pinvoke_scopes (OrvaImage *image);
OrvaegHashTable **orva_image_get_pinvoke_scope_filenames (OrvaImage *image);

ORVAEG_END_DECLS

#endif
