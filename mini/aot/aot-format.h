/*
 * aot-format.h: the layout that the AOT compiler writes and the loader reads: the file-info
 * record, image flags, trampoline kinds, symbol names, and the records of one compilation
 * (options, compile context) and of one loaded image (module). One header for both sides, so
 * that a field cannot move on one side only.
 */
#ifndef ORVA_MINI_AOT_FORMAT_H
#define ORVA_MINI_AOT_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "orvaeg/orvaeg.h"
#include "utils/critical-sections.h"
#include "utils/orva-dl.h"
#include "metadata/loader/assembly.h"

#define ORVA_AOT_FILE_VERSION 100

/* Image flags (OrvaAotFileInfo.flags). */
typedef enum {
	ORVA_AOT_FILE_FLAG_WITH_LLVM = 1,
	ORVA_AOT_FILE_FLAG_FULL_AOT = 2,
	ORVA_AOT_FILE_FLAG_DEBUG = 4,
	ORVA_AOT_FILE_FLAG_DIRECT_METHOD_ADDRESSES = 8
} OrvaAotFileFlags;

/* Kinds of the trampoline tables; also the index of the per-kind arrays of the record. */
typedef enum {
	ORVA_AOT_TRAMP_SPECIFIC = 0,
	ORVA_AOT_TRAMP_STATIC_RGCTX = 1,
	ORVA_AOT_TRAMP_IMT_THUNK = 2,
	ORVA_AOT_TRAMP_GSHAREDVT_ARG = 3,
	ORVA_AOT_TRAMP_NUM = 4
} OrvaAotTrampoline;

/* The 16-byte zero head of the code area and the size of one PLT entry and one direct call. */
#define ORVA_AOT_METHODS_HEAD 16
#define ORVA_AOT_PLT_ENTRY_SIZE 10
#define ORVA_AOT_CALL_SIZE 5
#define ORVA_AOT_UNBOX_TRAMPOLINE_SIZE 10
/* Reserved GOT slots. */
#define ORVA_AOT_GOT_SLOT_IMAGE 0
#define ORVA_AOT_GOT_SLOT_MSCORLIB_GOT 1
#define ORVA_AOT_GOT_SLOT_CARD_TABLE 2
#define ORVA_AOT_GOT_SLOT_JIT_TLS_ID 3

/* Symbol names. "%s" names take the global prefix (or the temporary-label prefix where noted). */
#define ORVA_AOT_SYM_FILE_INFO "%sorva_aot_file_info"
#define ORVA_AOT_SYM_FILE_INFO_NAME "orva_aot_file_info"
#define ORVA_AOT_SYM_VERSION "orva_aot_version"
#define ORVA_AOT_SYM_MODULE_INFO "%sorva_aot_module_%s_info"
#define ORVA_AOT_SYM_METHODS "methods"
#define ORVA_AOT_SYM_METHODS_END "methods_end"
#define ORVA_AOT_SYM_METHOD_END "%sme_%x" /* temporary-label prefix, method index */
#define ORVA_AOT_SYM_UNBOX_TRAMPOLINE "ut_%d"
#define ORVA_AOT_SYM_METHOD_ADDRESSES "method_addresses"
#define ORVA_AOT_SYM_METHOD_ADDRESSES_END "method_addresses_end"
#define ORVA_AOT_SYM_CODE_OFFSETS "code_offsets"
#define ORVA_AOT_SYM_UNBOX_TRAMPOLINES "unbox_trampolines"
#define ORVA_AOT_SYM_UNBOX_TRAMPOLINES_END "unbox_trampolines_end"
#define ORVA_AOT_SYM_METHOD_INFO_OFFSETS "method_info_offsets"
#define ORVA_AOT_SYM_EX_INFO_OFFSETS "ex_info_offsets"
#define ORVA_AOT_SYM_CLASS_INFO_OFFSETS "class_info_offsets"
#define ORVA_AOT_SYM_GOT_INFO_OFFSETS "got_info_offsets"
#define ORVA_AOT_SYM_EXTRA_METHOD_TABLE "extra_method_table"
#define ORVA_AOT_SYM_EXTRA_METHOD_INFO_OFFSETS "extra_method_info_offsets"
#define ORVA_AOT_SYM_CLASS_NAME_TABLE "class_name_table"
#define ORVA_AOT_SYM_UNWIND_INFO "unwind_info"
#define ORVA_AOT_SYM_PLT "plt"
#define ORVA_AOT_SYM_PLT_NAMED "%sorva_aot_%s_plt"
#define ORVA_AOT_SYM_PLT_ENTRY "%sp_%d"
#define ORVA_AOT_SYM_PLT_END "plt_end"
#define ORVA_AOT_SYM_IMAGE_TABLE "image_table"
#define ORVA_AOT_SYM_GOT_BASE "orva_aot_%s_got"
#define ORVA_AOT_SYM_GOT_END "got_end"
#define ORVA_AOT_SYM_ASSEMBLY_GUID "assembly_guid"
#define ORVA_AOT_SYM_RUNTIME_VERSION "runtime_version"
#define ORVA_AOT_SYM_ASSEMBLY_NAME "assembly_name"
#define ORVA_AOT_SYM_BLOB "blob"
#define ORVA_AOT_SYM_NAMED_TRAMPOLINE_P "%s%s_p"
#define ORVA_AOT_SYM_NAMED_START "%snamed_%s"
#define ORVA_AOT_SYM_NAMED_END "%snamede_%s"
#define ORVA_AOT_SYM_SPECIFIC_TRAMPOLINES "specific_trampolines"
#define ORVA_AOT_SYM_STATIC_RGCTX_TRAMPOLINES "static_rgctx_trampolines"
#define ORVA_AOT_SYM_IMT_THUNKS "imt_thunks"
#define ORVA_AOT_SYM_GSHAREDVT_ARG_TRAMPOLINES "gsharedvt_arg_trampolines"
#define ORVA_AOT_SYM_TABLE_END "%s_e"
#define ORVA_AOT_SYM_SPECIFIC_TRAMPOLINES_PAGE "specific_trampolines_page"
#define ORVA_AOT_SYM_GLOBALS_HASH "Lglobals_hash"
#define ORVA_AOT_SYM_GLOBAL_NAME "name_%d"
#define ORVA_AOT_SYM_GLOBALS "globals"
#define ORVA_AOT_SYM_MEM_END "mem_end"
#define ORVA_AOT_GLOBAL_PREFIX "_"
#define ORVA_AOT_TEMP_PREFIX "L"

/* The record the loader finds through "orva_aot_file_info"; pointer fields are addresses inside
 * the image or 0. */
typedef struct {
	gint32 version;
	gint32 reserved;
	gpointer got;
	gpointer methods;
	gpointer eh_frame;
	gpointer blob;
	gpointer class_name_table;
	gpointer class_info_offsets;
	gpointer method_info_offsets;
	gpointer ex_info_offsets;
	gpointer code_offsets;
	gpointer method_addresses;
	gpointer extra_method_info_offsets;
	gpointer extra_method_table;
	gpointer got_info_offsets;
	gpointer methods_end;
	gpointer unwind_info;
	gpointer mem_end;
	gpointer image_table;
	gpointer plt;
	gpointer plt_end;
	gpointer assembly_guid;
	gpointer runtime_version;
	gpointer specific_trampolines;
	gpointer static_rgctx_trampolines;
	gpointer imt_thunks;
	gpointer gsharedvt_arg_trampolines;
	gpointer thumb_end;
	gpointer globals;
	gpointer assembly_name;
	gpointer unbox_trampolines;
	gpointer unbox_trampolines_end;
	gint32 plt_got_offset_base;
	gint32 got_size;
	gint32 plt_size;
	gint32 nmethods;
	gint32 flags;
	gint32 opts;
	gint32 simd_opts;
	gint32 gc_name_index;
	gint32 num_trampolines [ORVA_AOT_TRAMP_NUM];
	gint32 trampoline_got_offset_base [ORVA_AOT_TRAMP_NUM];
	gint32 trampoline_size [ORVA_AOT_TRAMP_NUM];
	gint32 num_rgctx_fetch_trampolines;
	gint32 double_align;
	gint32 long_align;
	gint32 generic_tramp_num;
	gint32 tramp_page_size;
	gint32 tramp_page_code_offsets [ORVA_AOT_TRAMP_NUM];
} OrvaAotFileInfo;

static_assert (sizeof (gpointer) == 4, "the image format has 32-bit pointers");
static_assert (offsetof (OrvaAotFileInfo, version) == 0x00, "version");
static_assert (offsetof (OrvaAotFileInfo, reserved) == 0x04, "reserved");
static_assert (offsetof (OrvaAotFileInfo, got) == 0x08, "got");
static_assert (offsetof (OrvaAotFileInfo, methods) == 0x0c, "methods");
static_assert (offsetof (OrvaAotFileInfo, eh_frame) == 0x10, "eh_frame");
static_assert (offsetof (OrvaAotFileInfo, blob) == 0x14, "blob");
static_assert (offsetof (OrvaAotFileInfo, class_name_table) == 0x18, "class_name_table");
static_assert (offsetof (OrvaAotFileInfo, class_info_offsets) == 0x1c, "class_info_offsets");
static_assert (offsetof (OrvaAotFileInfo, method_info_offsets) == 0x20, "method_info_offsets");
static_assert (offsetof (OrvaAotFileInfo, ex_info_offsets) == 0x24, "ex_info_offsets");
static_assert (offsetof (OrvaAotFileInfo, code_offsets) == 0x28, "code_offsets");
static_assert (offsetof (OrvaAotFileInfo, method_addresses) == 0x2c, "method_addresses");
static_assert (offsetof (OrvaAotFileInfo, extra_method_info_offsets) == 0x30, "extra_method_info_offsets");
static_assert (offsetof (OrvaAotFileInfo, extra_method_table) == 0x34, "extra_method_table");
static_assert (offsetof (OrvaAotFileInfo, got_info_offsets) == 0x38, "got_info_offsets");
static_assert (offsetof (OrvaAotFileInfo, methods_end) == 0x3c, "methods_end");
static_assert (offsetof (OrvaAotFileInfo, unwind_info) == 0x40, "unwind_info");
static_assert (offsetof (OrvaAotFileInfo, mem_end) == 0x44, "mem_end");
static_assert (offsetof (OrvaAotFileInfo, image_table) == 0x48, "image_table");
static_assert (offsetof (OrvaAotFileInfo, plt) == 0x4c, "plt");
static_assert (offsetof (OrvaAotFileInfo, plt_end) == 0x50, "plt_end");
static_assert (offsetof (OrvaAotFileInfo, assembly_guid) == 0x54, "assembly_guid");
static_assert (offsetof (OrvaAotFileInfo, runtime_version) == 0x58, "runtime_version");
static_assert (offsetof (OrvaAotFileInfo, specific_trampolines) == 0x5c, "specific_trampolines");
static_assert (offsetof (OrvaAotFileInfo, static_rgctx_trampolines) == 0x60, "static_rgctx_trampolines");
static_assert (offsetof (OrvaAotFileInfo, imt_thunks) == 0x64, "imt_thunks");
static_assert (offsetof (OrvaAotFileInfo, gsharedvt_arg_trampolines) == 0x68, "gsharedvt_arg_trampolines");
static_assert (offsetof (OrvaAotFileInfo, thumb_end) == 0x6c, "thumb_end");
static_assert (offsetof (OrvaAotFileInfo, globals) == 0x70, "globals");
static_assert (offsetof (OrvaAotFileInfo, assembly_name) == 0x74, "assembly_name");
static_assert (offsetof (OrvaAotFileInfo, unbox_trampolines) == 0x78, "unbox_trampolines");
static_assert (offsetof (OrvaAotFileInfo, unbox_trampolines_end) == 0x7c, "unbox_trampolines_end");
static_assert (offsetof (OrvaAotFileInfo, plt_got_offset_base) == 0x80, "plt_got_offset_base");
static_assert (offsetof (OrvaAotFileInfo, got_size) == 0x84, "got_size");
static_assert (offsetof (OrvaAotFileInfo, plt_size) == 0x88, "plt_size");
static_assert (offsetof (OrvaAotFileInfo, nmethods) == 0x8c, "nmethods");
static_assert (offsetof (OrvaAotFileInfo, flags) == 0x90, "flags");
static_assert (offsetof (OrvaAotFileInfo, opts) == 0x94, "opts");
static_assert (offsetof (OrvaAotFileInfo, simd_opts) == 0x98, "simd_opts");
static_assert (offsetof (OrvaAotFileInfo, gc_name_index) == 0x9c, "gc_name_index");
static_assert (offsetof (OrvaAotFileInfo, num_trampolines) == 0xa0, "num_trampolines");
static_assert (offsetof (OrvaAotFileInfo, trampoline_got_offset_base) == 0xb0, "trampoline_got_offset_base");
static_assert (offsetof (OrvaAotFileInfo, trampoline_size) == 0xc0, "trampoline_size");
static_assert (offsetof (OrvaAotFileInfo, num_rgctx_fetch_trampolines) == 0xd0, "num_rgctx_fetch_trampolines");
static_assert (offsetof (OrvaAotFileInfo, double_align) == 0xd4, "double_align");
static_assert (offsetof (OrvaAotFileInfo, long_align) == 0xd8, "long_align");
static_assert (offsetof (OrvaAotFileInfo, generic_tramp_num) == 0xdc, "generic_tramp_num");
static_assert (offsetof (OrvaAotFileInfo, tramp_page_size) == 0xe0, "tramp_page_size");
static_assert (offsetof (OrvaAotFileInfo, tramp_page_code_offsets) == 0xe4, "tramp_page_code_offsets");
static_assert (sizeof (OrvaAotFileInfo) == 244, "OrvaAotFileInfo is 244 bytes");

/* Alignment of a double and of an int64 as the runtime lays out fields: their offset after a char
 * inside a struct (4 on i386; __alignof__ answers 8 and would not match the class loader). */
typedef struct { char c; double d; } OrvaAotDoubleAlign;
typedef struct { char c; gint64 l; } OrvaAotInt64Align;
#define ORVA_AOT_DOUBLE_ALIGN ((gint32) offsetof (OrvaAotDoubleAlign, d))
#define ORVA_AOT_LONG_ALIGN ((gint32) offsetof (OrvaAotInt64Align, l))

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;
typedef struct OrvaMemPool OrvaMemPool;
typedef struct _OrvaImageWriter OrvaImageWriter;
typedef struct _OrvaDwarfWriter OrvaDwarfWriter;
typedef struct OrvaBitSet OrvaBitSet;

/* Parsed --aot options; zero-filled, then given the defaults. */
typedef struct {
	char *outfile;
	gboolean save_temps;
	gboolean write_symbols;
	gboolean metadata_only;
	gboolean bind_to_runtime_version;
	gboolean full_aot;
	gboolean no_dlsym;
	gboolean static_link;
	gboolean asm_only;
	gboolean nodebug;
	gboolean dwarf_debug;
	gboolean soft_debug;
	gboolean log_generics;
	gboolean log_instances;
	gboolean direct_pinvoke;
	gboolean direct_icalls;
	gboolean no_direct_calls;
	gboolean use_trampolines_page;
	gboolean no_instances;
	gint32 nthreads;
	gint32 ntrampolines;
	gint32 nrgctx_trampolines;
	gint32 nimt_trampolines;
	gint32 ngsharedvt_arg_trampolines;
	gint32 nrgctx_fetch_trampolines;
	gboolean print_skipped_methods;
	gboolean stats;
	char *tool_prefix;
	char *instances_logfile_path;
} OrvaAotOptions;

/* One "readonly-value=" option: a constant for a static readonly field. */
typedef struct _OrvaAotReadonlyValue {
	struct _OrvaAotReadonlyValue *next;
	char *name;
	int type; /* 4 (I1), 6 (I2) or 8 (I4) */
	union {
		gint8 i1;
		gint16 i2;
		gint32 i4;
	} value;
} OrvaAotReadonlyValue;

/* The number of patch types (OrvaJumpInfoType): per-type maps are indexed by it. */
#define ORVA_AOT_PATCH_TYPES 52

/* The context of one ahead-of-time compilation. */
typedef struct _OrvaAotCompile {
	OrvaImage *image;
	guint32 opts;
	guint32 simd_opts;
	OrvaMemPool *mempool;
	OrvaAotOptions aot_opts;
	WapiCriticalSection mutex;

	/* Methods. */
	OrvaegPtrArray *methods;           /* by method index */
	OrvaegHashTable *method_indexes;   /* method -> index + 1 */
	guint32 nmethods;
	OrvaegPtrArray *extra_methods;
	OrvaegPtrArray *method_order;      /* method indexes, as GUINT_TO_POINTER */
	OrvaegHashTable *method_to_cfg;
	OrvaegHashTable *token_info_hash;  /* method -> OrvaAotTokenInfo */
	OrvaegHashTable *export_names;     /* native-to-managed wrapper -> export symbol */
	OrvaegHashTable *method_depth;     /* method -> depth of the closure that added it */
	guint32 method_index;              /* index of the next added method */
	OrvaegHashTable *generic_class_set; /* instances already expanded */
	OrvaegHashTable *direct_pinvoke_syms; /* P/Invoke method -> import symbol, or "" when none */
	OrvaegPtrArray *deferred_instances; /* records compiled on threads, their instances not added yet */
	gpointer *cfgs;                    /* compile results by method index */
	int cfgs_size;

	/* GOT and PLT. */
	guint32 got_offset;
	guint32 plt_offset;                /* next PLT index, from 1 */
	guint32 plt_got_offset_base;
	guint32 final_got_size;
	OrvaegHashTable *patch_to_got_offset;
	OrvaegHashTable *patch_to_got_offset_by_type [ORVA_AOT_PATCH_TYPES];
	OrvaegPtrArray *got_patches;
	OrvaegHashTable *patch_to_plt_entry [ORVA_AOT_PATCH_TYPES];
	OrvaegHashTable *plt_offset_to_entry;
	OrvaegPtrArray *plt_entry_patch_offsets; /* blob offsets, as GUINT_TO_POINTER */

	/* Trampoline tables. */
	guint32 num_trampolines [ORVA_AOT_TRAMP_NUM];
	guint32 trampoline_got_offset_base [ORVA_AOT_TRAMP_NUM];
	guint32 trampoline_size [ORVA_AOT_TRAMP_NUM];
	guint32 num_trampoline_got_entries;

	/* Images and the blob. */
	OrvaegPtrArray *image_table;
	OrvaegHashTable *image_hash;       /* image -> index + 1 */
	OrvaClass **typespec_classes;      /* built on first use */
	guint32 typespec_count;
	guint8 *blob;
	guint32 blob_len;
	guint32 blob_capacity;
	OrvaegHashTable *klass_blob_hash;  /* class -> blob offset + 1 */
	OrvaegHashTable *method_blob_hash; /* method -> blob offset + 1 (rgctx entries) */
	OrvaegHashTable *unwind_info_offsets; /* unwind-cache index + 1 -> table offset + 1 */
	OrvaegPtrArray *unwind_ops;        /* unwind-cache indexes, as GUINT_TO_POINTER */
	guint32 unwind_info_offset;        /* running size of "unwind_info" */
	OrvaegPtrArray *objc_selectors;
	OrvaegHashTable *objc_selector_to_index;
	OrvaegPtrArray *globals;           /* static-linking symbols */

	/* Symbol naming. */
	OrvaegHashTable *method_label_hash;     /* cache of method symbols */
	OrvaegHashTable *plt_entry_debug_sym_cache;
	int rgctx_fetch_plt_count;
	const char *temp_prefix;
	const char *global_prefix;
	char *got_symbol_base;
	char *got_symbol;
	char *plt_symbol;
	char *methods_symbol;
	char *assembly_name_sym;
	char *static_linking_symbol;

	/* Output. */
	OrvaImageWriter *w;
	OrvaDwarfWriter *dwarf;
	FILE *fp;
	char *tmpfname;
	char *as_args;
	FILE *instances_logfile;

	/* Fixed choices of this platform. */
	gboolean need_no_dead_strip;
	gboolean llvm_label_prefix_readable;
	gboolean direct_method_addresses;

	guint32 flags; /* image flags */

	struct {
		int mcount, ccount, genericcount, abscount, lmfcount, ocount, methods_without_got_slots;
		int direct_calls, all_calls;
		int code_size, info_size, ex_info_size, unwind_info_size, class_info_size;
		int plt_size, got_info_size, offsets_size;
		int got_slots;
		int got_slot_types [ORVA_AOT_PATCH_TYPES];
		int got_slot_info_sizes [ORVA_AOT_PATCH_TYPES];
		gint64 jit_time, gen_time, link_time;
	} stats;
} OrvaAotCompile;

/* The image and token by which the JIT resolved a method (token-info map). */
typedef struct {
	OrvaImage *image;
	guint32 token;
} OrvaAotTokenInfo;

/* One loaded image. */
typedef struct _OrvaAotModule {
	char *aot_name;
	gpointer *got;
	OrvaegHashTable *name_cache;
	OrvaegHashTable *extra_methods;
	OrvaegHashTable *method_to_code;
	OrvaegHashTable *extra_method_cache;
	OrvaAssemblyName *image_names;
	char **image_guids;
	OrvaAssembly *assembly;
	OrvaImage **image_table;
	guint32 image_table_len;
	gboolean out_of_date;
	gboolean plt_inited;
	guint8 *mem_begin;
	guint8 *mem_end;
	guint8 *code;
	guint8 *code_end;
	guint8 *plt;
	guint8 *plt_end;
	guint8 *blob;
	gint32 *code_offsets;
	guint8 *method_addresses;
	gpointer sorted_code_offsets;
	gint32 sorted_code_offsets_len;
	guint32 *method_info_offsets;
	guint32 *got_info_offsets;
	guint32 *ex_info_offsets;
	guint32 *class_info_offsets;
	OrvaBitSet *methods_loaded;
	guint16 *class_name_table;
	guint32 *extra_method_table;
	guint32 *extra_method_info_offsets;
	guint8 *unbox_trampolines;
	guint8 *unbox_trampolines_end;
	guint8 *unwind_info;
	guint8 *thumb_end;
	guint8 *orva_eh_frame;
	guint8 *trampolines [ORVA_AOT_TRAMP_NUM];
	guint32 trampoline_index [ORVA_AOT_TRAMP_NUM];
	gboolean use_page_trampolines;
	OrvaAotFileInfo info;
	gpointer *sglobals;
	OrvaDl *dl;
	gpointer async_jit_info;
	WapiCriticalSection lock;
} OrvaAotModule;

#endif
