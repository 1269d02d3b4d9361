/* The symbol-file reader's whole-table, locals and address lookups. Opening, closing, the method
 * lookup and the single-location lookup are declared with the registry's records in
 * orva-debug.h. */
#ifndef ORVA_METADATA_DEBUG_ORVA_SYMFILE_H
#define ORVA_METADATA_DEBUG_ORVA_SYMFILE_H

#include "metadata/debug-profiler/orva-debug.h"

/* One entry of a method's scope-block table. */
typedef struct {
	int parent;
	int type;
	int start_offset;
	int end_offset;
} OrvaDebugScopeBlock;

typedef struct {
	char *name;
	int index; /* the IL local slot */
	OrvaDebugScopeBlock *block; /* into the blocks of the same OrvaDebugLocalsInfo, or NULL */
} OrvaDebugLocal;

/* Owned by the caller; freed with orva_debug_symfile_free_locals. */
typedef struct {
	int num_locals;
	OrvaDebugLocal *locals;
	int num_blocks;
	OrvaDebugScopeBlock *blocks;
} OrvaDebugLocalsInfo;

ORVAEG_BEGIN_DECLS

/* The whole line table of a method. Every out-parameter may be NULL; the given ones are cleared
 * first and stay cleared when the method has no readable table. The arrays and the list are the
 * caller's (orvaeg_g_free, orvaeg_g_ptr_array_free); the list's OrvaDebugSourceFileInfo entries
 * belong to the symbol file. source_files [i] indexes source_file_list (-1 before any file). */
void orva_debug_symfile_get_line_numbers_full (OrvaDebugMethodInfo *minfo, char **source_file,
        OrvaegPtrArray **source_file_list, int *n_il_offsets, int **il_offsets, int **line_numbers,
        int **column_numbers, int **source_files, int **end_line_numbers, int **end_column_numbers);
void orva_debug_symfile_get_line_numbers (OrvaDebugMethodInfo *minfo, char **source_file, int *n_il_offsets,
        int **il_offsets, int **line_numbers);

OrvaDebugLocalsInfo *orva_debug_symfile_lookup_locals (OrvaDebugMethodInfo *minfo);
void orva_debug_symfile_free_locals (OrvaDebugLocalsInfo *info);

/* The native offset of the last line entry whose IL offset is at or below il_offset; 0 when none
 * is, -1 without JIT info or line entries. */
gint32 _orva_debug_address_from_il_offset (OrvaDebugMethodJitInfo *jit, guint32 il_offset);

ORVAEG_END_DECLS

#endif
