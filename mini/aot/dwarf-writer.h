/*
 * dwarf-writer.h: the DWARF writer over the assembler-text writer. Until the DWARF information is
 * built these functions keep only their record and write nothing, so callers already use the
 * final names and arguments.
 */
#ifndef ORVA_MINI_AOT_DWARF_WRITER_H
#define ORVA_MINI_AOT_DWARF_WRITER_H

#include <stdio.h>

#include "metadata/debug-profiler/orva-debug.h"
#include "mini/aot/image-writer.h"

typedef struct _OrvaDwarfWriter OrvaDwarfWriter;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaCompile OrvaCompile;
typedef struct _OrvaInst OrvaInst;

ORVAEG_BEGIN_DECLS

OrvaDwarfWriter *orva_dwarf_writer_create (OrvaImageWriter *writer, FILE *il_file, int il_file_start_line,
        gboolean appending, gboolean emit_line_numbers);
void orva_dwarf_writer_destroy (OrvaDwarfWriter *w);
int orva_dwarf_writer_get_il_file_line_index (OrvaDwarfWriter *w);
void orva_dwarf_writer_emit_base_info (OrvaDwarfWriter *w, const char *cu_name, OrvaegSList *base_unwind_program);
void orva_dwarf_writer_emit_method (OrvaDwarfWriter *w, OrvaCompile *cfg, OrvaMethod *method, const char *start_symbol,
        const char *end_symbol, guint8 *code, guint32 code_size, OrvaInst **args, OrvaInst **locals,
        OrvaegSList *unwind_info, OrvaDebugMethodJitInfo *debug_info);
void orva_dwarf_writer_emit_trampoline (OrvaDwarfWriter *w, const char *tramp_name, char *start_symbol,
        char *end_symbol, guint8 *code, guint32 code_size, OrvaegSList *unwind_info);
void orva_dwarf_writer_close (OrvaDwarfWriter *w);
char *orva_dwarf_escape_path (const char *path);

ORVAEG_END_DECLS

#endif
