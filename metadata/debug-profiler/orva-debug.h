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

/* Where one variable lives in compiled code: the top 4 bits of index are the address mode, the
 * low 28 its operand (register or slot). */
typedef struct {
	guint32 index;
	gint32 offset;
	guint32 size;
	guint32 begin_scope;
	guint32 end_scope;
	OrvaType *type;
} OrvaDebugVarInfo;

#define ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS 0xf0000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER 0x00000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET 0x10000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_TWO_REGISTERS 0x20000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_DEAD 0x30000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR 0x40000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_GSHAREDVT_LOCAL 0x50000000
#define ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR 0x60000000

/* The decoded record of one compiled method; the caller of orva_debug_find_method owns it and
 * frees it, arrays and all, with orva_debug_free_method_jit_info. */
typedef struct {
	const guint8 *code_start;
	guint32 code_size;
	guint32 prologue_end;
	guint32 epilogue_begin;
	guint32 num_line_numbers;
	OrvaDebugLineEntry *line_numbers;
	OrvaDebugVarInfo *this_var;
	guint32 num_params;
	OrvaDebugVarInfo *params;
	guint32 num_locals;
	OrvaDebugVarInfo *locals;
	OrvaDebugVarInfo *gsharedvt_info_var;
	OrvaDebugVarInfo *gsharedvt_locals_var;
} OrvaDebugMethodJitInfo;

typedef struct _OrvaDebugListNode {
	struct _OrvaDebugListNode *next;
	gpointer data;
} OrvaDebugListNode;

/* Records and items live in chunks that are only appended, so pointers to them stay valid until
 * their table is freed. A normal chunk is one 16 KB block. */
#define ORVA_DEBUG_CHUNK_SIZE 16384
#define ORVA_DEBUG_CHUNK_ITEM_SPACE 16364

typedef struct _OrvaDebugTableChunk {
	guint32 total_size;
	guint32 allocated_size;
	guint32 current_offset;
	struct _OrvaDebugTableChunk *next;
	guint8 data [];
} OrvaDebugTableChunk;

typedef enum {
	ORVA_DEBUG_DATA_ITEM_CLASS = 1,
	ORVA_DEBUG_DATA_ITEM_METHOD = 2,
	ORVA_DEBUG_DATA_ITEM_DELEGATE_TRAMPOLINE = 3
} OrvaDebugDataItemType;

typedef struct {
	gint32 domain_id;
	OrvaDebugTableChunk *first_chunk;
	OrvaDebugTableChunk *current_chunk;
	OrvaegHashTable *method_hash; /* declaring method -> its first record */
	OrvaegHashTable *method_address_hash; /* method -> its latest record */
} OrvaDebugDataTable;

/* A method without symbol-file information (or not IL) is named by its wrapper info. */
typedef struct {
	char *method_name;
	guint32 wrapper_type;
} OrvaDebugWrapperInfo;

typedef struct _OrvaDebugMethodRecord {
	guint32 size;
	guint32 symfile_id;
	guint32 domain_id;
	guint32 method_id;
	OrvaDebugWrapperInfo *wrapper_data;
	OrvaMethod *method;
	OrvaDebugListNode *address_list; /* later records, newest first (first record only) */
	const guint8 *code_start;
	guint32 code_size;
	guint8 data [];
} OrvaDebugMethodRecord;

/* One heap block; the caller frees it. */
typedef struct {
	guint32 size;
	guint32 count;
	OrvaDebugMethodRecord *data [];
} OrvaDebugRecordList;

typedef struct _OrvaSymfileBundleEntry {
	struct _OrvaSymfileBundleEntry *next;
	char *aname;
	const guint8 *raw_contents;
	int size;
} OrvaSymfileBundleEntry;

typedef struct {
	guint32 index;
	OrvaMethod *method;
	OrvaDebugRecordList *address_list;
} OrvaDebuggerMethodBreakpoint;

/* One per image offered to the registry. */
typedef struct {
	guint32 index;
	char *image_file;
	OrvaImage *image;
	OrvaDebugDataTable *type_table;
	OrvaSymbolFile *symfile;
} OrvaDebugHandle;

/* The registry header, one per process. */
typedef struct {
	guint64 magic;
	guint32 version;
	guint32 total_size;
	OrvaDebugHandle *corlib;
	OrvaDebugDataTable *global_data_table;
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
/* Opens the core library's handle and keeps it as the header's corlib. */
void _orva_debug_init_corlib (void);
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

/* The debugger lock: recursive, guards the registry and the symbol-file reader. */
void orva_debugger_initialize (void);
void orva_debugger_lock (void);
void orva_debugger_unlock (void);
void orva_set_is_debugger_attached (gboolean attached);
gboolean orva_is_debugger_attached (void);

OrvaDebugHandle *orva_debug_open_image_from_memory (OrvaImage *image, const guint8 *raw_contents, int size);
/* Symbol-file contents for an assembly not loaded yet, found by its module name when it loads. */
void orva_register_symfile_for_assembly (const char *assembly_name, const guint8 *raw_contents, int size);
void orva_debug_close_image (OrvaImage *image);
OrvaDebugHandle *orva_debug_get_handle (OrvaImage *image);
void orva_debug_domain_create (OrvaDomain *domain);
void orva_debug_domain_unload (OrvaDomain *domain);
/* The class-init hook: a kind-1 item in the type table of the class's image. */
void orva_debug_add_type (OrvaClass *klass);

OrvaDebugMethodInfo *orva_debug_lookup_method (OrvaMethod *method);

OrvaSymbolFile *orva_debug_open_orva_symbols (OrvaDebugHandle *handle, const guint8 *raw_contents, int size,
        gboolean quiet);
void orva_debug_close_orva_symbol_file (OrvaSymbolFile *symfile);
gboolean orva_debug_symfile_is_loaded (OrvaSymbolFile *symfile);
OrvaDebugMethodInfo *orva_debug_symfile_lookup_method (OrvaDebugHandle *handle, OrvaMethod *method);
OrvaDebugSourceLocation *orva_debug_symfile_lookup_location (OrvaDebugMethodInfo *minfo, guint32 offset);
void orva_debug_symfile_free_location (OrvaDebugSourceLocation *location);

/* Registers a method's compiled code; the JIT info stays the caller's. The record lives as long
 * as the domain's table (a dynamic method's until orva_debug_remove_method). */
OrvaDebugMethodRecord *orva_debug_add_method (OrvaMethod *method, OrvaDebugMethodJitInfo *jit, OrvaDomain *domain);
/* A new decoded copy of the method's latest record in the domain, or NULL. */
OrvaDebugMethodJitInfo *orva_debug_find_method (OrvaMethod *method, OrvaDomain *domain);
/* Frees a dynamic method's record when its code is freed, so that a method made later at its
 * address finds none of it. */
void orva_debug_remove_method (OrvaMethod *method, OrvaDomain *domain);
void orva_debug_free_method_jit_info (OrvaDebugMethodJitInfo *jit);
/* Every record of the method (first, then later ones), or NULL; the caller frees the list. */
OrvaDebugRecordList *orva_debug_lookup_method_addresses (OrvaMethod *method);
void orva_debug_add_delegate_trampoline (gpointer code, int size);
/* Registers a precompiled method from its AOT debug blob; a blob that runs past its length or
 * holds a variable of an invalid mode registers nothing. */
void orva_debug_add_aot_method (OrvaDomain *domain, OrvaMethod *method, guint8 *code_start, const guint8 *debug_info,
        guint32 debug_info_len);
/* The IL offset of the nearest line entry at or below the native offset, -1 when none. */
gint32 orva_debug_il_offset_from_address (OrvaMethod *method, OrvaDomain *domain, guint32 native_offset);
/* The source position of a native offset, NULL without a symbol file for the method. */
OrvaDebugSourceLocation *orva_debug_lookup_source_location (OrvaMethod *method, guint32 native_offset,
        OrvaDomain *domain);
void orva_debug_free_source_location (OrvaDebugSourceLocation *location);
/* orva_debug_lookup_locals, which answers with the reader's records, is declared in
 * orva-debug-locals.h. */
/* A frame's text for traces and thread dumps: "at Ns.Class.Method (sig) [0x...] in file:line"
 * with a source position, "<IL 0x..., 0x...>" with an IL offset only, "<0x...>" alone otherwise.
 * The caller frees it. */
char *orva_debug_print_stack_frame (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain);

/* Method breakpoints for an outside debugger. */
OrvaDebugRecordList *orva_debugger_insert_method_breakpoint (OrvaMethod *method, guint64 index);
int orva_debugger_remove_method_breakpoint (guint64 index);

ORVAEG_END_DECLS

#endif
