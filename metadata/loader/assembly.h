/* Assemblies: identities (display names), the loaded-assembly list, probing, hooks, the core
 * library, partial names, friend assemblies and the skip-verification request. */
#ifndef ORVA_METADATA_ASSEMBLY_H
#define ORVA_METADATA_ASSEMBLY_H

#include <orvaeg/orvaeg.h>
#include "metadata/loader/image.h" /* OrvaImageOpenStatus */

/* Turns an assembly identity into a loaded, shared assembly and later closes it. Display-name text
   or an AssemblyRef row is read into an OrvaAssemblyName, and that name drives version remapping,
   the search and preload hooks, and loading. The resulting OrvaAssembly ties the identity to its
   OrvaImage and is shared by reference count. Open and load calls return a pointer and report the
   reason for a failure through an OrvaImageOpenStatus that the caller supplies. Hooks and search
   paths are set without a domain argument, so they are not chosen per domain. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaDomain OrvaDomain;

/* Sixteen hexadecimal digits plus the terminating NUL: an 8-byte token such as b77a5c561934e089
   fills indexes 0 to 15 and leaves index 16 for the NUL. */
#define ORVA_PUBLIC_KEY_TOKEN_LENGTH 17

/* These are separate bits of the flags field, so test them with a mask and not with equality: a
   retargetable reference that carries a full key has 0x0101. */
#define ORVA_ASSEMBLYREF_FULL_PUBLIC_KEY 0x0001
#define ORVA_ASSEMBLYREF_RETARGETABLE 0x0100

typedef struct _OrvaAssemblyName {
	const char *name;
	const char *culture;
	/* Binary data that may contain zero bytes; its extent is hash_len, never a string length. */
	const guint8 *hash_value;
	const guint8 *public_key;
	guchar public_key_token [ORVA_PUBLIC_KEY_TOKEN_LENGTH];
	guint32 hash_alg;
	guint32 hash_len;
	guint32 flags;
	guint16 major, minor, build, revision;
	guint16 arch;
} OrvaAssemblyName;

typedef struct _OrvaAssembly {
	/* Counts the holders that share this structure; while others remain, a close must not release
	   what they still use. */
	gint32 ref_count;
	char *basedir;
	OrvaAssemblyName aname;
	OrvaImage *image;
	OrvaegSList *friend_assembly_names;
	/* Set apart from the list because an empty list is NULL: without this flag, an assembly with
	   no friends would look the same as one not yet examined. */
	guint8 friend_assembly_names_inited;
	guint8 in_gac;
	guint8 dynamic;
	guint8 internal_to_corlib;
	gboolean ref_only;
	guint8 wrap_non_exception_throws;
	/* Tells a computed FALSE from a value nobody has worked out yet, so read the field above only
	   once this is set. The jit_optimizer_disabled pair below follows the same rule. */
	guint8 wrap_non_exception_throws_inited;
	guint8 jit_optimizer_disabled;
	guint8 jit_optimizer_disabled_inited;
	/* Five cached booleans, two bits each (value, computed); bits 8-9 skip verification. */
	guint32 ecma : 2;
	guint32 aptc : 2;
	guint32 fulltrust : 2;
	guint32 unmanaged : 2;
	/* The fifth pair follows four two-bit pairs, hence bits 8 and 9. All five share one memory
	   location in C, so writing one rewrites its neighbours, and two threads setting different
	   pairs still need common locking. */
	guint32 skipverification : 2;
} OrvaAssembly;

/* Stands in an image's reference array for an AssemblyRef that could not be resolved. */
#define REFERENCE_MISSING ((OrvaAssembly *) (intptr_t) -1)


/* The runtime selected at start-up: its version texts and four assembly version sets. */
typedef struct {
	guint16 major, minor, build, revision;
} OrvaAssemblyVersionSet;

typedef struct {
	/* Room for 11 characters and the NUL. C accepts a 12-character initializer but silently drops
	   the NUL, leaving text that string functions would overrun; framework_version has the same
	   limit at 3, as in "4.5". */
	const char runtime_version [12];
	const char framework_version [4];
	const OrvaAssemblyVersionSet version_sets [4];
} OrvaRuntimeInfo;

typedef struct _OrvaBundledAssembly {
	const char *name;
	const unsigned char *data;
	/* Needed because the data is a binary image in which a zero byte does not mark the end. */
	gint32 size;
} OrvaBundledAssembly;

/* ---- Assembly names ---- */
gboolean orva_assembly_name_parse_full (const char *name, OrvaAssemblyName *aname, gboolean save_public_key,
        gboolean *is_version_defined, gboolean *is_token_defined);
gboolean orva_assembly_name_parse (const char *name, OrvaAssemblyName *aname);
OrvaAssemblyName *orva_assembly_name_new (const char *name);
void orva_assembly_name_free (OrvaAssemblyName *aname);
const char *orva_assembly_name_get_name (OrvaAssemblyName *aname);
const char *orva_assembly_name_get_culture (OrvaAssemblyName *aname);
const guint8 *orva_assembly_name_get_pubkeytoken (OrvaAssemblyName *aname);
guint16 orva_assembly_name_get_version (OrvaAssemblyName *aname, guint16 *minor, guint16 *build, guint16 *revision);
char *orva_stringify_assembly_name (OrvaAssemblyName *aname);
gboolean orva_assembly_names_equal (OrvaAssemblyName *l, OrvaAssemblyName *r);
gboolean orva_public_tokens_are_equal (const unsigned char *pubt1, const unsigned char *pubt2);
gboolean orva_assembly_fill_assembly_name (OrvaImage *image, OrvaAssemblyName *aname);
void orva_assembly_get_assemblyref (OrvaImage *image, int index, OrvaAssemblyName *aname);

/* A name taken from metadata, configuration or managed code that becomes one path component:
 * non-empty, no '/', '\\', "." or "..". */
gboolean orva_assembly_name_is_path_component (const char *name);
/* Culture texts that may enter a path: letters, digits and '-'. */
gboolean orva_assembly_culture_is_safe (const char *culture);
/* Token texts that may enter a path: exactly 16 hexadecimal digits. */
gboolean orva_assembly_token_is_safe (const char *token);

/* ---- Loading and hooks ---- */
typedef void (*OrvaAssemblyLoadFunc) (OrvaAssembly *assembly, gpointer user_data);
typedef OrvaAssembly *(*OrvaAssemblySearchFunc) (OrvaAssemblyName *aname, gpointer user_data);
typedef OrvaAssembly *(*OrvaAssemblyPreLoadFunc) (OrvaAssemblyName *aname, char **assemblies_path,
        gpointer user_data);
typedef void (*OrvaAssemblyFunc) (OrvaAssembly *assembly, gpointer user_data);

void orva_set_assemblies_path (const char *path);
char **orva_assembly_get_assemblies_path (void);
void orva_assembly_setrootdir (const char *root_dir);
const char *orva_assembly_getrootdir (void);
void orva_set_dirs (const char *assembly_dir, const char *config_dir);
void orva_set_rootdir (void);
void orva_assemblies_init (void);
void orva_assemblies_cleanup (void);
void orva_assembly_set_main (OrvaAssembly *assembly);
OrvaAssembly *orva_assembly_get_main (void);
OrvaImage *orva_assembly_get_image (OrvaAssembly *assembly);
/* No count is passed, so the end of the list has to be recognisable from the array itself. */
void orva_register_bundled_assemblies (const OrvaBundledAssembly **assemblies);

void orva_install_assembly_load_hook (OrvaAssemblyLoadFunc func, gpointer user_data);
void orva_assembly_invoke_load_hook (OrvaAssembly *ass);
void orva_install_assembly_search_hook (OrvaAssemblySearchFunc func, gpointer user_data);
/* Reference-only lookups have their own hook lists because such an assembly is meant for
   inspection and cannot stand in for one loaded to run code. */
void orva_install_assembly_refonly_search_hook (OrvaAssemblySearchFunc func, gpointer user_data);
void orva_install_assembly_postload_search_hook (OrvaAssemblySearchFunc func, gpointer user_data);
void orva_install_assembly_postload_refonly_search_hook (OrvaAssemblySearchFunc func, gpointer user_data);
OrvaAssembly *orva_assembly_invoke_search_hook (OrvaAssemblyName *aname);
void orva_install_assembly_preload_hook (OrvaAssemblyPreLoadFunc func, gpointer user_data);
void orva_install_assembly_refonly_preload_hook (OrvaAssemblyPreLoadFunc func, gpointer user_data);

OrvaAssembly *orva_assembly_open_full (const char *filename, OrvaImageOpenStatus *status, gboolean refonly);
OrvaAssembly *orva_assembly_open (const char *filename, OrvaImageOpenStatus *status);
OrvaAssembly *orva_assembly_load_from_full (OrvaImage *image, const char *fname, OrvaImageOpenStatus *status,
        gboolean refonly);
OrvaAssembly *orva_assembly_load_from (OrvaImage *image, const char *fname, OrvaImageOpenStatus *status);
OrvaImage *orva_assembly_open_from_bundle (const char *filename, OrvaImageOpenStatus *status, gboolean refonly);
OrvaAssembly *orva_assembly_load_full_nosearch (OrvaAssemblyName *aname, const char *basedir,
        OrvaImageOpenStatus *status, gboolean refonly);
OrvaAssembly *orva_assembly_load_full (OrvaAssemblyName *aname, const char *basedir, OrvaImageOpenStatus *status,
        gboolean refonly);
OrvaAssembly *orva_assembly_load (OrvaAssemblyName *aname, const char *basedir, OrvaImageOpenStatus *status);
OrvaAssembly *orva_assembly_loaded_full (OrvaAssemblyName *aname, gboolean refonly);
OrvaAssembly *orva_assembly_loaded (OrvaAssemblyName *aname);
/* Gives no result: the outcome is left in the image's reference array. A NULL test alone does not
   suffice there, since REFERENCE_MISSING is a non-NULL pointer that must never be dereferenced. */
void orva_assembly_load_reference (OrvaImage *image, int index);
/* The bad-image message of a reference whose file was damaged, else NULL. */
const char *orva_assembly_reference_bad_image (OrvaImage *image, int index);
void orva_assembly_load_references (OrvaImage *image, OrvaImageOpenStatus *status);
OrvaImage *orva_assembly_load_module (OrvaAssembly *assembly, guint32 idx);

OrvaAssembly *orva_assembly_addref (OrvaAssembly *assembly);
void orva_assembly_close (OrvaAssembly *assembly);
/* First half of a close in two steps, with orva_assembly_close_finish as the second. It leaves the
   image pools in place, so memory in them can still be read between the steps. */
gboolean orva_assembly_close_except_image_pools (OrvaAssembly *assembly);
/* The higher layers' clean-up of a closing assembly, added at start-up: each runs once per
 * assembly that really closes, in the order added, before its image is closed
 * (utils/cleanup-hooks.h). */
typedef void (*OrvaAssemblyCleanupFunc) (OrvaAssembly *assembly);
void orva_assembly_add_cleanup_hook (OrvaAssemblyCleanupFunc func);
void orva_assembly_close_finish (OrvaAssembly *assembly);
void orva_assembly_release_gc_roots (OrvaAssembly *assembly);
void orva_assembly_foreach (OrvaAssemblyFunc func, gpointer user_data);

/* ---- Version remapping, binding redirects, global assembly cache ---- */
typedef struct {
	guint16 major, minor, build, revision;
} OrvaAssemblyBindingVersion;

typedef struct _OrvaAssemblyBindingInfo {
	char *name;
	char *culture;
	guchar public_key_token [ORVA_PUBLIC_KEY_TOKEN_LENGTH];
	/* Wider than the 16-bit parts of a version and signed, so it can hold numbers that no real
	   version part has. */
	gint32 major;
	gint32 minor;
	OrvaAssemblyBindingVersion old_low;
	OrvaAssemblyBindingVersion old_high;
	OrvaAssemblyBindingVersion new_version;
	/* The flags tell an unset bound from 0.0.0.0. Each holds one bit, so store only 0 or 1:
	   assigning a true value of 2 would keep the low bit and read back as 0. */
	guint32 has_old_low : 1;
	guint32 has_old_high : 1;
	guint32 has_new : 1;
	guint32 valid : 1;
	gint32 domain_id;
} OrvaAssemblyBindingInfo;

/* Use the returned pointer as the effective identity, because the signature alone does not promise
   that dest_aname was filled. */
OrvaAssemblyName *orva_assembly_remap_version (OrvaAssemblyName *aname, OrvaAssemblyName *dest_aname);
void orva_assembly_cleanup_domain_bindings (guint32 domain_id);

/* ---- Core library, partial names, assembly-level requests ---- */
OrvaAssembly *orva_assembly_load_corlib (const OrvaRuntimeInfo *runtime, OrvaImageOpenStatus *status);
OrvaAssembly *orva_assembly_load_with_partial_name (const char *name, OrvaImageOpenStatus *status);
void orva_assembly_load_friends (OrvaAssembly *ass);
gboolean orva_assembly_has_skip_verification (OrvaAssembly *assembly);

ORVAEG_END_DECLS

#endif
