/* The debug-information registry: per image, whether a symbol file was found and what it says
 * about methods; per domain, where each IL position of a compiled method landed in its native
 * code. Inert until orva_debug_init starts it. */
#ifndef ORVA_METADATA_ORVA_DEBUG_H
#define ORVA_METADATA_ORVA_DEBUG_H

#include "metadata/runtime/object-internals.h"

typedef struct _OrvaSymbolFile OrvaSymbolFile;

typedef struct {
	guint32 il_offset;
	guint32 native_offset;
} OrvaDebugLineEntry;

/* The decoded record of one compiled method; the caller of orva_debug_find_method owns it. */
typedef struct {
	const guint8 *code_start;
	guint32 code_size;
	guint32 prologue_end;
	guint32 epilogue_begin;
	guint32 num_line_numbers;
	OrvaDebugLineEntry *line_numbers;
} OrvaDebugMethodJitInfo;

typedef struct _OrvaDebugListNode {
	struct _OrvaDebugListNode *next;
	gpointer data;
} OrvaDebugListNode;

/* One per image offered to the registry. */
typedef struct {
	guint32 index;
	char *image_file;
	OrvaImage *image;
	gpointer type_table;
	OrvaSymbolFile *symfile;
} OrvaDebugHandle;

/* The registry header, one per process. */
typedef struct {
	guint64 magic;
	guint32 version;
	guint32 total_size;
	OrvaDebugHandle *corlib;
	gpointer global_data_table;
	OrvaDebugListNode *data_tables;
	OrvaDebugListNode *symbol_files;
} OrvaSymbolTable;

#define ORVA_SYMBOL_TABLE_MAGIC ((((guint64) 0x7AFF65AFu) << 32) | 0x4253D427u)
#define ORVA_SYMBOL_TABLE_VERSION 81

#define ORVA_SYMBOL_FILE_MAGIC ((((guint64) 0x45E82623u) << 32) | 0xFD7FA614u)
#define ORVA_SYMBOL_FILE_MAJOR_VERSION 50
#define ORVA_SYMBOL_FILE_MINOR_VERSION 0

struct _OrvaSymbolFile {
	const guint8 *raw_contents;
	guint32 raw_contents_size;
	gpointer raw_contents_handle;
	int major_version;
	int minor_version;
	char *filename;
	OrvaegHashTable *method_hash;
	OrvaegHashTable *source_hash;
	const guint32 *offset_table;
	gboolean was_loaded_from_memory;
};

typedef struct {
	OrvaMethod *method;
	OrvaDebugHandle *handle;
	guint32 index;
	guint32 data_offset;
	guint32 lnt_offset;
} OrvaDebugMethodInfo;

typedef struct {
	char *source_file;
	guint8 guid [16];
	guint8 hash [16];
} OrvaDebugSourceFileInfo;

typedef struct {
	char *source_file;
	guint32 row;
	guint32 column;
	guint32 il_offset;
} OrvaDebugSourceLocation;

typedef enum {
	ORVA_DEBUG_FORMAT_NONE = 0,
	ORVA_DEBUG_FORMAT_ORVA = 1,
	ORVA_DEBUG_FORMAT_DEBUGGER = 2
} OrvaDebugFormat;

ORVAEG_BEGIN_DECLS

extern OrvaDebugFormat orva_debug_format;
extern gboolean orva_debug_initialized;
extern OrvaSymbolTable *orva_symbol_table;

void orva_debug_init (int format);
void orva_debug_cleanup (void);

/* What the registry asks of the JIT, which installs the record at its start-up; unset slots are
 * NULL (no JIT linked in). */
typedef struct {
	/* The body an instantiation runs when its code is shared. */
	OrvaMethod *(*get_shared_method) (OrvaMethod *method);
} OrvaDebugJitHooks;

/* Copies the record. */
void orva_debug_install_jit_hooks (const OrvaDebugJitHooks *hooks);
gboolean orva_debug_enabled (void);

void orva_debugger_initialize (void);
void orva_debugger_lock (void);
void orva_debugger_unlock (void);

OrvaDebugHandle *orva_debug_open_image_from_memory (OrvaImage *image, const guint8 *raw_contents, int size);
void orva_debug_close_image (OrvaImage *image);
OrvaDebugHandle *orva_debug_get_handle (OrvaImage *image);
void orva_debug_domain_create (OrvaDomain *domain);
void orva_debug_domain_unload (OrvaDomain *domain);

OrvaDebugMethodInfo *orva_debug_lookup_method (OrvaMethod *method);

OrvaSymbolFile *orva_debug_open_orva_symbols (OrvaDebugHandle *handle, const guint8 *raw_contents, int size,
        gboolean quiet);
void orva_debug_close_orva_symbol_file (OrvaSymbolFile *symfile);
gboolean orva_debug_symfile_is_loaded (OrvaSymbolFile *symfile);
OrvaDebugMethodInfo *orva_debug_symfile_lookup_method (OrvaDebugHandle *handle, OrvaMethod *method);
OrvaDebugSourceLocation *orva_debug_symfile_lookup_location (OrvaDebugMethodInfo *minfo, guint32 offset);
void orva_debug_symfile_free_location (OrvaDebugSourceLocation *location);

/* Registers a method's compiled code; the record stays the caller's. */
void orva_debug_add_method (OrvaMethod *method, OrvaDebugMethodJitInfo *jit, OrvaDomain *domain);
OrvaDebugMethodJitInfo *orva_debug_find_method (OrvaMethod *method, OrvaDomain *domain);
/* Forgets the registered lines of a freed method, so that a method made later at its address
 * finds none of them. */
void orva_debug_remove_method (OrvaMethod *method, OrvaDomain *domain);
void orva_debug_free_method_jit_info (OrvaDebugMethodJitInfo *jit);
/* The IL offset of the nearest line entry at or below the native offset, -1 when none. */
gint32 orva_debug_il_offset_from_address (OrvaMethod *method, OrvaDomain *domain, guint32 native_offset);
/* A frame's text for traces and thread dumps: "at Ns.Class.Method (sig) <IL 0x..., 0x...>", or
 * "<0x...>" alone when the registry has no IL offset for it. The caller frees it. */
char *orva_debug_print_stack_frame (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain);

/* Whether a debugger agent is attached; callers reach it weakly, and no agent defines it yet. */
gboolean orva_is_debugger_attached (void);

ORVAEG_END_DECLS

#endif
