/*
 * dwarf-writer.cpp: the DWARF writer's record; no debug information is written yet.
 */
#include "mini/aot/dwarf-writer.h"

#include <string.h>

// Keeps the image writer, IL file and line settings given at creation. Only the line index is read
// back; the emit and close calls leave the record untouched. Path escaping needs no record.
struct _OrvaDwarfWriter {
	OrvaImageWriter *w;
	FILE *il_file;
	int il_file_line_index;
	gboolean appending;
	gboolean emit_line_numbers;
	int cur_file_index;
};

extern "C" OrvaDwarfWriter *
orva_dwarf_writer_create (OrvaImageWriter *writer, FILE *il_file, int il_file_start_line, gboolean appending,
        gboolean emit_line_numbers)
{
	OrvaDwarfWriter *w = (OrvaDwarfWriter *) orvaeg_malloc0 (sizeof (OrvaDwarfWriter));
	w->w = writer;
	w->il_file = il_file;
	w->il_file_line_index = il_file_start_line;
	w->appending = appending;
	w->emit_line_numbers = emit_line_numbers;
	w->cur_file_index = -1;
	return w;
}

// Frees the record alone; the image writer and il_file are neither closed nor freed here.
extern "C" void
orva_dwarf_writer_destroy (OrvaDwarfWriter *w)
{
	orvaeg_g_free (w);
}

extern "C" int
orva_dwarf_writer_get_il_file_line_index (OrvaDwarfWriter *w)
{
	return w->il_file_line_index;
}

extern "C" void
orva_dwarf_writer_emit_base_info (OrvaDwarfWriter *, const char *, OrvaegSList *)
{
}

extern "C" void
orva_dwarf_writer_emit_method (OrvaDwarfWriter *, OrvaCompile *, OrvaMethod *, const char *, const char *, guint8 *,
        guint32, OrvaInst **, OrvaInst **, OrvaegSList *, OrvaDebugMethodJitInfo *)
{
}

extern "C" void
orva_dwarf_writer_emit_trampoline (OrvaDwarfWriter *, const char *, char *, char *, guint8 *, guint32, OrvaegSList *)
{
}

extern "C" void
orva_dwarf_writer_close (OrvaDwarfWriter *)
{
}

// Doubles each backslash, counting first and copying second: a\b has 3 characters, so n is 4 and
// the buffer 5 bytes. The caller frees the result; path must not be NULL.
extern "C" char *
orva_dwarf_escape_path (const char *path)
{
	size_t n = 0;
	for (const char *p = path; *p; p++)
		n += *p == '\\' ? 2 : 1;
	// The zeroed extra byte ends the string, since the copy loop writes no terminator.
	char *res = (char *) orvaeg_malloc0 (n + 1);
	char *q = res;
	for (const char *p = path; *p; p++) {
		*q++ = *p;
		if (*p == '\\')
			*q++ = '\\';
	}
	return res;
}
