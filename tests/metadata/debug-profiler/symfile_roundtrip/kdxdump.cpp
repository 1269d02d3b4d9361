// Prints what the runtime's symbol-file reader finds in "<image>.kdx" for every method of the
// image, in the text PdbDump.cs prints from the PDB the file was written from:
//
//   kdxdump <image>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "metadata/debug-profiler/debug-orva-symfile.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/types/member-loader.h"
#include "mini/driver/jit-startup.h"

// Writes 16 bytes as 32 lowercase digits, the size of both the GUID and the MD5 hash printed
// below; b must point to at least that many.
static std::string
hex (const guint8 *b)
{
	std::string s;
	char part [3];
	for (int i = 0; i < 16; ++i) {
		snprintf (part, sizeof part, "%02x", b [i]);
		s += part;
	}
	return s;
}

// Walks the method table once and gathers the output in memory, because the documents are printed
// first but become known only while the methods are read.
int
main (int argc, char **argv)
{
	if (argc != 2) {
		fprintf (stderr, "usage: kdxdump <image>\n");
		return 2;
	}
	if (!orva_jit_init_version ("kdxdump", "v2.0.50727"))
		return 1;
	OrvaImageOpenStatus status;
	OrvaAssembly *assembly = orva_assembly_open (argv [1], &status);
	if (!assembly) {
		fprintf (stderr, "kdxdump: cannot open %s\n", argv [1]);
		return 1;
	}
	OrvaImage *image = orva_assembly_get_image (assembly);

	orva_debugger_initialize ();
	OrvaDebugHandle handle;
	memset (&handle, 0, sizeof handle);
	handle.image = image;
	handle.image_file = argv [1];
	// No contents are passed, so the reader looks beside image_file. As quiet is FALSE, a refused
	// file gives NULL and the test below is enough.
	handle.symfile = orva_debug_open_orva_symbols (&handle, NULL, 0, FALSE);
	if (!handle.symfile) {
		fprintf (stderr, "kdxdump: no symbol file for %s\n", argv [1]);
		return 1;
	}

	std::map<std::string, std::string> documents;
	std::string text;
	char line [512];
	int methods = orva_image_get_table_rows (image, ORVA_TABLE_METHOD);
	for (int row = 1; row <= methods; ++row) {
		// A method token is the table number 6 in the top byte and the row, counted from 1, below
		// it: row 5 is 0x06000005.
		guint32 token = 0x06000000u | (guint32) row;
		OrvaMethod *method = orva_get_method (image, token, NULL);
		OrvaDebugMethodInfo *minfo = method ? orva_debug_symfile_lookup_method (&handle, method) : NULL;
		if (!minfo)
			continue;
		snprintf (line, sizeof line, "method 0x%08x %s\n", token, orva_method_get_name (method));
		text += line;

		char *file = NULL;
		OrvaegPtrArray *files = NULL;
		int rows = 0;
		int *ils = NULL, *lines = NULL, *columns = NULL, *indexes = NULL, *end_lines = NULL, *end_columns = NULL;
		orva_debug_symfile_get_line_numbers_full (minfo, &file, &files, &rows, &ils, &lines, &columns, &indexes,
		        &end_lines, &end_columns);
		// A table without rows can still name a file, which is not printed then.
		if (rows > 0) {
			snprintf (line, sizeof line, "  file %s\n", file ? file : "?");
			text += line;
		}
		for (guint i = 0; files && i < files->len; ++i) {
			OrvaDebugSourceFileInfo *info = (OrvaDebugSourceFileInfo *) files->pdata [i];
			// Keyed by file name, so a document shared by many methods is printed once and the
			// output is sorted by name.
			documents [info->source_file] = "document " + std::string (info->source_file) + " language " +
			        hex (info->guid) + " md5 " + hex (info->hash) + "\n";
		}
		for (int i = 0; i < rows; ++i) {
			const char *name = "?";
			if (indexes [i] >= 0)
				name = ((OrvaDebugSourceFileInfo *) files->pdata [indexes [i]])->source_file;
			// This line number marks a hidden row, which has no real position to print.
			if (lines [i] == 0xfeefee)
				snprintf (line, sizeof line, "  row IL_%04x hidden %s\n", ils [i], name);
			else
				snprintf (line, sizeof line, "  row IL_%04x %d:%d-%d:%d %s\n", ils [i], lines [i], columns [i],
				        end_lines [i], end_columns [i], name);
			text += line;
		}
		// A method without a readable table leaves these null, which the free functions for the
		// name and arrays accept.
		orvaeg_g_free (file);
		if (files)
			orvaeg_g_ptr_array_free (files, TRUE);
		orvaeg_g_free (ils);
		orvaeg_g_free (lines);
		orvaeg_g_free (columns);
		orvaeg_g_free (indexes);
		orvaeg_g_free (end_lines);
		orvaeg_g_free (end_columns);

		OrvaDebugLocalsInfo *locals = orva_debug_symfile_lookup_locals (minfo);
		if (!locals) {
			text += "  no locals table\n";
			continue;
		}
		for (int b = 0; b < locals->num_blocks; ++b) {
			OrvaDebugScopeBlock *block = &locals->blocks [b];
			// Scopes are numbered from 1 to agree with parent, where 0 means none.
			snprintf (line, sizeof line, "  scope %d IL_%04x-IL_%04x parent %d\n", b + 1, block->start_offset,
			        block->end_offset, block->parent);
			text += line;
		}
		for (int l = 0; l < locals->num_locals; ++l) {
			OrvaDebugLocal *local = &locals->locals [l];
			// The block is a pointer into the blocks array, so its distance from the start plus 1
			// is the scope number: the third block gives 2 + 1 = 3. A local without a block gets
			// 0.
			snprintf (line, sizeof line, "  local %d %s scope %d\n", local->index, local->name,
			        local->block ? (int) (local->block - locals->blocks) + 1 : 0);
			text += line;
		}
		orva_debug_symfile_free_locals (locals);
	}
	for (auto &d : documents)
		fputs (d.second.c_str (), stdout);
	fputs (text.c_str (), stdout);
	orva_debug_close_orva_symbol_file (handle.symfile);
	return 0;
}
