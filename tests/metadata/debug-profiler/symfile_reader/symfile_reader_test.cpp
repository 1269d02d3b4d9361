// The symbol-file reader over files built here byte by byte for methods of the core library:
// whole line tables (special opcodes, files, hidden rows, columns and end positions), locals and
// scope blocks, files found beside the image, native offsets of IL offsets, and corrupt files,
// which must give no answer instead of a read outside the contents (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "metadata/debug-profiler/debug-orva-symfile.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/driver/jit-startup.h"
#include "tests/metadata/debug-profiler/debug-test-support.h"

namespace {

// Starts the runtime once before the first test, because corlib () and the method lookups in the
// tests need a loaded core library.
class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		ASSERT_NE (orva_jit_init_version ("symfile", "v2.0.50727"), nullptr);
		orva_debugger_initialize ();
	}
};

// The initializer runs before main, so the environment is registered by the time googletest starts
// the tests. Googletest takes ownership of the object and deletes it; the variable exists only to
// make the call happen.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

OrvaImage *
corlib ()
{
	return orva_defaults.corlib;
}

using namespace kdx;

// Symbol files of the core library's methods.
struct Kdx : File {
	// The reader compares the GUID in the file with the one of the image, so files built here must
	// carry the core library's. A single flipped bit is enough for a refusal, as the "another
	// build" case shows.
	Kdx () { guid = guid_of (corlib ()); }
};

// A handle of the core library whose image file name is free to choose, so that a symbol file
// "beside" it lies in a test's own directory.
struct Handle {
	OrvaDebugHandle h;
	// An own copy, so that a temporary such as k.bytes () can be passed in. Members are destroyed
	// after the destructor's body, so the bytes are still there when the symbol file is closed.
	Bytes contents;

	Handle (const Bytes &bytes, gboolean quiet = FALSE)
	    : contents (bytes)
	{
		memset (&h, 0, sizeof h);
		h.image = corlib ();
		h.image_file = (char *) "corlib";
		h.symfile = orva_debug_open_orva_symbols (&h, contents.data (), (int) contents.size (), quiet);
	}
	// With no contents given, the reader looks for a file beside image_file. Only the pointer is
	// stored here, so the caller's string has to outlive the handle.
	explicit Handle (const char *image_file, gboolean quiet = FALSE)
	{
		memset (&h, 0, sizeof h);
		h.image = corlib ();
		h.image_file = (char *) image_file;
		h.symfile = orva_debug_open_orva_symbols (&h, NULL, 0, quiet);
	}
	~Handle () { orva_debug_close_orva_symbol_file (h.symfile); }

	// Gives NULL when the open failed, so a test can ask for a method without checking the symbol
	// file first.
	OrvaDebugMethodInfo *method (OrvaMethod *m) { return h.symfile ? orva_debug_symfile_lookup_method (&h, m) : NULL; }
};

// Everything the whole-table reader can give, with every output asked for unless told otherwise.
struct Table {
	// The pointer 1 set in the constructor and the -1 in rows are values the reader does not give
	// back. If it left either untouched, cleared () would be false.
	char *file = NULL;
	OrvaegPtrArray *list = NULL;
	int rows = -1;
	int *ils = NULL, *lines = NULL, *columns = NULL, *indexes = NULL, *end_lines = NULL, *end_columns = NULL;

	Table (OrvaDebugMethodInfo *minfo, bool ask_columns = true, bool ask_ends = true)
	{
		// Outputs start dirty: the reader must clear them.
		file = (char *) 1;
		// An output that is not asked for is passed as NULL and its member stays null, which v ()
		// turns into an empty vector.
		orva_debug_symfile_get_line_numbers_full (minfo, &file, &list, &rows, &ils, &lines,
		        ask_columns ? &columns : NULL, &indexes, ask_ends ? &end_lines : NULL,
		        ask_ends ? &end_columns : NULL);
	}
	// The caller owns the file name, the arrays and the list. Freeing the list with TRUE releases
	// its pointer storage but not the source file records it points to.
	~Table ()
	{
		orvaeg_g_free (file);
		if (list)
			orvaeg_g_ptr_array_free (list, TRUE);
		for (int *a : { ils, lines, columns, indexes, end_lines, end_columns })
			orvaeg_g_free (a);
	}
	bool cleared () const
	{
		return !file && !list && rows == 0 && !ils && !lines && !columns && !indexes && !end_lines && !end_columns;
	}
	// The arrays have no length of their own; rows holds for all of them. A null array gives an
	// empty vector, so "not given" can be compared with an empty expectation.
	std::vector<int> v (const int *a) const { return a ? std::vector<int> (a, a + rows) : std::vector<int> (); }
	std::vector<std::string> names () const
	{
		std::vector<std::string> n;
		for (guint i = 0; list && i < list->len; ++i)
			n.push_back (((OrvaDebugSourceFileInfo *) list->pdata [i])->source_file);
		return n;
	}
};

// One line program and the table expected from it. The vectors ils, lines and indexes have one
// element for each row, and indexes [i] is a position in files, not a file number of the program.
// In flags, 2 says that columns follow the program and 4 that end positions do.
struct TableCase {
	const char *name;
	Bytes program;
	uint32_t flags;
	bool ask_columns;
	std::vector<int> ils, lines, indexes;
	std::vector<std::string> files;
	const char *file;
	std::vector<int> columns, end_lines, end_columns; // empty: not given
};

TEST (SymfileReader, WholeLineTables)
{
	// Rows (IL 0, line 10) and a hidden one at IL 4.
	Bytes with_hidden = cat ({ advance_line (9), copy, hidden_toggle, advance_pc (4), advance_line (HIDDEN - 10), copy,
	        hidden_toggle, end_sequence });
	// Three rows: (0, 1), (1, 3) by byte 17, (63, 3) by opcode 8 (IL + 61) and byte 15 (IL + 1).
	Bytes three_rows = cat ({ copy, { 17 }, { 8 }, { 15 }, end_sequence });
	std::vector<TableCase> cases = {
		{ "special opcodes", three_rows, 0, true, { 0, 1, 63 }, { 1, 3, 3 }, { 0, 0, 0 }, { "a.cs" }, "a.cs", {}, {}, {} },
		{ "files 1, 2, 1", cat ({ copy, set_file (2), { 17 }, set_file (1), { 17 }, end_sequence }), 0, true,
		        { 0, 1, 2 }, { 1, 3, 5 }, { 0, 1, 2 }, { "a.cs", "b.cs", "a.cs" }, "a.cs", {}, {}, {} },
		{ "hidden row", with_hidden, 0, true, { 0, 4 }, { 10, (int) HIDDEN }, { 0, 0 }, { "a.cs" }, "a.cs", {}, {}, {} },
		{ "rows of line 0 are left out", cat ({ advance_line (-1), copy, advance_line (5), { 11 }, end_sequence }), 0,
		        true, { 0 }, { 5 }, { 0 }, { "a.cs" }, "a.cs", {}, {}, {} },
		{ "final file 0 takes the first", cat ({ set_file (2), copy, set_file (0), { 11 }, end_sequence }), 0, true,
		        { 0, 0 }, { 1, 1 }, { 0, 0 }, { "b.cs" }, "b.cs", {}, {}, {} },
		{ "no rows", end_sequence, 0, true, {}, {}, {}, { "a.cs" }, "a.cs", {}, {}, {} },
		{ "columns and ends", cat ({ copy, { 17 }, end_sequence, nums ({ 5, 9, 2, 30, 0xffffff }) }), 2 | 4, true,
		        { 0, 1 }, { 1, 3 }, { 0, 0 }, { "a.cs" }, "a.cs", { 5, 9 }, { 3, -1 }, { 30, -1 } },
		{ "ends alone", cat ({ copy, { 17 }, end_sequence, nums ({ 0xffffff, 1, 7 }) }), 4, true, { 0, 1 }, { 1, 3 },
		        { 0, 0 }, { "a.cs" }, "a.cs", {}, { -1, 4 }, { -1, 7 } },
		{ "ends asked, columns skipped", cat ({ copy, { 17 }, end_sequence, nums ({ 5, 9, 0, 12, 0, 13 }) }), 2 | 4,
		        false, { 0, 1 }, { 1, 3 }, { 0, 0 }, { "a.cs" }, "a.cs", {}, { 1, 3 }, { 12, 13 } },
		{ "columns without ends", cat ({ copy, end_sequence, nums ({ 4 }) }), 2, true, { 0 }, { 1 }, { 0 },
		        { "a.cs" }, "a.cs", { 4 }, {}, {} },
	};
	OrvaMethod *m = object_method ("ToString", 0);
	for (const TableCase &c : cases) {
		Kdx k;
		k.methods.push_back ({ m->token, c.program, c.flags });
		Handle h (k.bytes ());
		OrvaDebugMethodInfo *minfo = h.method (m);
		ASSERT_NE (minfo, nullptr) << c.name;
		// With ask_columns false the stored columns must still be stepped over, or the numbers 5
		// and 9 of that case would be taken for the first end position.
		Table t (minfo, c.ask_columns);
		EXPECT_EQ (t.rows, (int) c.ils.size ()) << c.name;
		EXPECT_EQ (t.v (t.ils), c.ils) << c.name;
		EXPECT_EQ (t.v (t.lines), c.lines) << c.name;
		EXPECT_EQ (t.v (t.indexes), c.indexes) << c.name;
		EXPECT_EQ (t.names (), c.files) << c.name;
		EXPECT_STREQ (t.file, c.file) << c.name;
		EXPECT_EQ (t.v (t.columns), c.columns) << c.name;
		// An empty vector alone could also come from an array with no rows, so this checks that
		// the pointer itself is null when no columns are expected.
		EXPECT_EQ (t.columns != nullptr, !c.columns.empty ()) << c.name;
		EXPECT_EQ (t.v (t.end_lines), c.end_lines) << c.name;
		EXPECT_EQ (t.v (t.end_columns), c.end_columns) << c.name;
		// The GUID and hash differ between a.cs and b.cs, so a record that pairs one file's name
		// with the other's data is noticed.
		if (t.list && t.list->len) {
			auto *info = (OrvaDebugSourceFileInfo *) t.list->pdata [0];
			EXPECT_EQ (info->guid [0], strcmp (info->source_file, "a.cs") ? 0x11 : 0x10) << c.name;
			EXPECT_EQ (info->hash [15], strcmp (info->source_file, "a.cs") ? 0x21 : 0x20) << c.name;
		}

		// The short form gives the same rows.
		char *file = NULL;
		int n = -1, *ils = NULL, *lines = NULL;
		orva_debug_symfile_get_line_numbers (minfo, &file, &n, &ils, &lines);
		EXPECT_EQ (n, (int) c.ils.size ()) << c.name;
		EXPECT_STREQ (file, c.file) << c.name;
		for (int i = 0; i < n; ++i)
			EXPECT_EQ (lines [i], c.lines [i]) << c.name;
		orvaeg_g_free (file);
		orvaeg_g_free (ils);
		orvaeg_g_free (lines);
	}
}

// A table the reader cannot finish leaves every output cleared, as for a method without one.
TEST (SymfileReader, UnreadableTablesLeaveEveryOutputCleared)
{
	// The cases break at different stages: in an opcode, at the end of the program, in the end
	// positions (two rows but a single pair), and inside a number with six bytes. Rows were
	// already collected in some of them, and these must not be handed out either.
	std::vector<std::pair<const char *, Bytes>> cases = {
		{ "invalid standard opcode", cat ({ copy, { 5 }, copy, end_sequence }) },
		{ "no end of sequence", cat ({ copy, { 17 } }) },
		{ "ends cut short", cat ({ copy, { 17 }, end_sequence, nums ({ 0, 3 }) }) },
		{ "number over five bytes", cat ({ copy, { 2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 }, copy, end_sequence }) },
	};
	OrvaMethod *m = object_method ("ToString", 0);
	// The capture spans the whole loop, since the message of the first case is looked for after
	// it.
	testing::internal::CaptureStderr ();
	for (auto &c : cases) {
		Kdx k;
		k.methods.push_back ({ m->token, c.second, 4 });
		Handle h (k.bytes ());
		Table t (h.method (m));
		EXPECT_TRUE (t.cleared ()) << c.first;
	}
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_NE (err.find ("Unknown standard opcode 5 in LNT"), std::string::npos) << err;
}

TEST (SymfileReader, LocalsAndScopeBlocks)
{
	OrvaMethod *m = object_method ("ToString", 0);
	Kdx k;
	Method method{ m->token, end_sequence };
	// A block is its type, parent, start and end. Parents count from 1, and 0 means no parent, so
	// the second block lies inside the first.
	method.blocks = { { 7, 0, 0, 20 }, { 0, 1, 4, 10 } };
	// A local is its index, name and block, again counted from 1. Block 0 means none, and block 3
	// does not exist here because there are only two; both must come back as a null pointer
	// instead of an address outside the array.
	method.locals = { { 0, "a", 1 }, { 3, "b\xc3\xa9", 2 }, { 5, "none", 0 }, { 6, "beyond", 3 } };
	k.methods.push_back (method);
	Handle h (k.bytes ());
	OrvaDebugLocalsInfo *info = orva_debug_symfile_lookup_locals (h.method (m));
	ASSERT_NE (info, nullptr);
	ASSERT_EQ (info->num_blocks, 2);
	EXPECT_EQ (info->blocks [0].type, 7);
	EXPECT_EQ (info->blocks [0].parent, 0);
	EXPECT_EQ (info->blocks [1].parent, 1);
	EXPECT_EQ (info->blocks [1].start_offset, 4);
	EXPECT_EQ (info->blocks [1].end_offset, 10);
	ASSERT_EQ (info->num_locals, 4);
	EXPECT_STREQ (info->locals [0].name, "a");
	EXPECT_EQ (info->locals [0].block, &info->blocks [0]);
	EXPECT_STREQ (info->locals [1].name, "b\xc3\xa9");
	EXPECT_EQ (info->locals [1].index, 3);
	EXPECT_EQ (info->locals [1].block, &info->blocks [1]);
	EXPECT_EQ (info->locals [2].block, nullptr);
	EXPECT_EQ (info->locals [3].block, nullptr);
	orva_debug_symfile_free_locals (info);
	// Freeing NULL has to be allowed, because a lookup may give NULL and read_everything passes
	// its result straight on.
	orva_debug_symfile_free_locals (NULL);
}

// Counts that the rest of the file cannot hold and names that run past it give no locals.
TEST (SymfileReader, CorruptLocalsTablesGiveNothing)
{
	OrvaMethod *m = object_method ("ToString", 0);
	// One local with index 0 and a name length of 0x40000000, followed by a single byte of name.
	Bytes name_past_end = nums ({ 1, 0, 0x40000000 });
	name_past_end.push_back ('a');
	// Counts near 2^31 go wrong in 32-bit arithmetic: 0x7fffffff * 4 leaves 0xfffffffc, which is
	// -4 when signed. A size check made on such a product could pass, so the count has to be held
	// against the bytes that remain.
	struct {
		const char *name;
		Bytes blocks, locals;
	} cases [] = {
		{ "block count near 2^31", nums ({ 0x7fffffff, 0, 0, 0, 20 }), nums ({ 0 }) },
		{ "local count near 2^31", nums ({ 0 }), nums ({ 0x7ffffffe, 0, 1, 'a', 0 }) },
		{ "name longer than the file", nums ({ 0 }), name_past_end },
	};
	for (auto &c : cases) {
		Kdx k;
		Method method{ m->token, end_sequence };
		method.raw_blocks = c.blocks;
		method.raw_locals = c.locals;
		k.methods.push_back (method);
		Handle h (k.bytes ());
		OrvaDebugMethodInfo *minfo = h.method (m);
		// The method itself must still be found; only its locals are damaged.
		ASSERT_NE (minfo, nullptr) << c.name;
		EXPECT_EQ (orva_debug_symfile_lookup_locals (minfo), nullptr) << c.name;
	}
}

struct TempDir {
	std::string path;
	TempDir ()
	{
		const char *base = getenv ("TMPDIR");
		char templ [512];
		snprintf (templ, sizeof templ, "%s/symfile-XXXXXX", base && *base ? base : "/tmp");
		path = mkdtemp (templ);
	}
	// The file goes first, since rmdir removes only an empty directory. In the "missing" case the
	// unlink simply fails.
	~TempDir ()
	{
		unlink ((path + "/img.dll.kdx").c_str ());
		rmdir (path.c_str ());
	}
	// Empty contents still create a file of length zero, which the reader must tell apart from a
	// missing one. The function returns void because ASSERT_NE needs that.
	void write (const Bytes &b) const
	{
		FILE *f = fopen ((path + "/img.dll.kdx").c_str (), "wb");
		ASSERT_NE (f, nullptr);
		if (!b.empty ())
			fwrite (b.data (), 1, b.size (), f);
		fclose (f);
	}
};

struct DiskCase {
	const char *name;
	bool exists;
	Bytes bytes;
	bool loaded;
	const char *warning; // printf text with the ".kdx" path for %s, or NULL for silence
};

TEST (SymfileReader, FindsTheFileBesideTheImage)
{
	OrvaMethod *m = object_method ("ToString", 0);
	Kdx good;
	// Lines start at 1, so advancing by 41 gives the row 42 that is checked below.
	good.methods.push_back ({ m->token, cat ({ advance_line (41), copy, end_sequence }) });
	Kdx other_build = good;
	other_build.guid [0] ^= 1;
	std::vector<DiskCase> cases = {
		{ "good", true, good.bytes (), true, NULL },
		{ "missing", false, {}, false, NULL },
		{ "empty", true, {}, false, "stat of %s failed: " },
		{ "another build", true, other_build.bytes (), false, "Symbol file %s doesn't match image %s" },
		{ "not a symbol file", true, Bytes (200, 0x33), false, "Symbol file %s is not a orva symbol file" },
	};
	for (const DiskCase &c : cases) {
		TempDir dir;
		if (c.exists)
			dir.write (c.bytes);
		std::string image = dir.path + "/img.dll";
		std::string kdx = image + ".kdx";
		// The inner block ends before the capture is read, so messages from closing the file are
		// checked as well.
		testing::internal::CaptureStderr ();
		{
			Handle h (image.c_str ());
			EXPECT_EQ (h.h.symfile != nullptr, c.loaded) << c.name;
			if (h.h.symfile) {
				EXPECT_STREQ (h.h.symfile->filename, kdx.c_str ()) << c.name;
				EXPECT_FALSE (h.h.symfile->was_loaded_from_memory);
				OrvaDebugSourceLocation *loc = orva_debug_symfile_lookup_location (h.method (m), 0);
				ASSERT_NE (loc, nullptr) << c.name;
				EXPECT_EQ (loc->row, 42u);
				orva_debug_symfile_free_location (loc);
			}
		}
		std::string err = testing::internal::GetCapturedStderr ();
		// A missing file is an ordinary state and must load nothing without a word; the refused
		// files that exist each have a message.
		if (!c.warning) {
			EXPECT_EQ (err, "") << c.name;
		} else {
			char expected [1024];
			// Formats with one %s ignore the extra image argument. The result is searched for as a
			// part of the output, so the system's error text after "failed: " does not matter.
			snprintf (expected, sizeof expected, c.warning, kdx.c_str (), image.c_str ());
			EXPECT_NE (err.find (expected), std::string::npos) << c.name << ": " << err;
		}

		// Quiet: no message, and the record comes back unloaded instead of null.
		if (c.exists && !c.loaded) {
			testing::internal::CaptureStderr ();
			Handle h (image.c_str (), TRUE);
			EXPECT_EQ (testing::internal::GetCapturedStderr (), "") << c.name;
			ASSERT_NE (h.h.symfile, nullptr) << c.name;
			EXPECT_FALSE (orva_debug_symfile_is_loaded (h.h.symfile)) << c.name;
			// Since the record is not null here, the lookup really runs on an unloaded symbol file
			// and has to give NULL by itself.
			EXPECT_EQ (h.method (m), nullptr) << c.name;
		}
	}
}

TEST (SymfileReader, NativeOffsetOfAnILOffset)
{
	// Each entry is an IL offset and its native offset, in rising order. The answer comes from the
	// last entry at or below the offset asked for: IL 8 falls to entry (5, 12) and gives 12. An
	// offset before the first entry gives 0, and no table gives -1. The case 0xffffffff needs an
	// unsigned comparison, as it would be -1 when signed.
	OrvaDebugLineEntry entries [] = { { 0, 0 }, { 5, 12 }, { 9, 20 } };
	OrvaDebugLineEntry late [] = { { 3, 7 } };
	OrvaDebugMethodJitInfo jit, none, starts_late;
	memset (&jit, 0, sizeof jit);
	jit.num_line_numbers = 3;
	jit.line_numbers = entries;
	memset (&none, 0, sizeof none);
	memset (&starts_late, 0, sizeof starts_late);
	starts_late.num_line_numbers = 1;
	starts_late.line_numbers = late;
	struct {
		OrvaDebugMethodJitInfo *jit;
		guint32 il;
		gint32 native;
	} cases [] = {
		{ NULL, 0, -1 },
		{ &none, 0, -1 },
		{ &jit, 0, 0 },
		{ &jit, 4, 0 },
		{ &jit, 5, 12 },
		{ &jit, 8, 12 },
		{ &jit, 100, 20 },
		{ &jit, 0xffffffffu, 20 },
		{ &starts_late, 2, 0 },
		{ &starts_late, 3, 7 },
	};
	for (auto &c : cases)
		EXPECT_EQ (_orva_debug_address_from_il_offset (c.jit, c.il), c.native) << c.il;
}

// Runs every lookup over a method; the answers do not matter, only that they stay inside.
void
read_everything (Handle &h, OrvaMethod *m)
{
	OrvaDebugMethodInfo *minfo = h.method (m);
	if (!minfo)
		return;
	// Besides ordinary offsets this asks for the largest one. The result goes directly to the free
	// function, whether or not a location was found.
	for (guint32 il : { 0u, 1u, 7u, 64u, 0xffffffffu })
		orva_debug_symfile_free_location (orva_debug_symfile_lookup_location (minfo, il));
	{
		// The second table leaves out the columns, so that the path stepping over them is run on
		// damaged data too.
		Table all (minfo);
		Table only_ends (minfo, false, true);
	}
	orva_debug_symfile_free_locals (orva_debug_symfile_lookup_locals (minfo));
}

// A file with two methods that uses every part of the format.
Bytes
full_file (OrvaMethod *a, OrvaMethod *b)
{
	Kdx k;
	Method first{ std::min (a->token, b->token),
		cat ({ advance_line (9), copy, set_file (2), { 17 }, hidden_toggle, advance_pc (4), advance_line (HIDDEN - 12),
		        copy, hidden_toggle, { 8 }, set_file (1), advance_line (20 - HIDDEN), { 14 }, { 0, 2, 0x41, 9 },
		        end_sequence, nums ({ 1, 2, 3, 4, 0, 5, 1, 6, 0xffffff, 2, 9 }) }),
		2 | 4 };
	first.blocks = { { 0, 0, 0, 30 }, { 0, 1, 2, 9 } };
	first.locals = { { 0, "x", 1 }, { 1, "y", 2 } };
	Method second{ std::max (a->token, b->token), cat ({ copy, { 200 }, end_sequence, nums ({ 0, 0, 0, 0 }) }), 4 };
	second.blocks = { { 0, 0, 0, 4 } };
	second.locals = { { 2, "z", 1 } };
	k.methods = { first, second };
	return k.bytes ();
}

TEST (SymfileReader, CorruptFilesAreReadWithinTheirContents)
{
	OrvaMethod *a = object_method ("ToString", 0), *b = object_method ("GetHashCode", 0);
	Bytes good = full_file (a, b);
	{
		// The undamaged file has to be read in full first; otherwise the variants made from it
		// would say little about the reader.
		Handle h (good);
		ASSERT_TRUE (orva_debug_symfile_is_loaded (h.h.symfile));
		Table t (h.method (a->token < b->token ? a : b));
		EXPECT_EQ (t.v (t.ils), std::vector<int> ({ 0, 1, 5, 67 }));
		EXPECT_EQ (t.v (t.end_lines), std::vector<int> ({ 10, 13, -1, 21 }));
		EXPECT_EQ (t.names (), std::vector<std::string> ({ "a.cs", "b.cs", "a.cs" }));
		Table other (h.method (a->token < b->token ? b : a));
		EXPECT_EQ (other.v (other.lines), std::vector<int> ({ 1, 2 }));
	}

	// Three kinds of damage: the file cut at each length below its own, random bit flips, and
	// chosen values in single words.
	std::vector<Bytes> variants;
	for (size_t n = 0; n < good.size (); ++n)
		variants.push_back (Bytes (good.begin (), good.begin () + n));
	// The fixed seed gives the same variants on each run, so a failure can be repeated.
	std::mt19937 random (82);
	for (int i = 0; i < 3000; ++i) {
		Bytes v = good;
		int flips = 1 + (int) (random () % 3);
		for (int f = 0; f < flips; ++f) {
			// Damage to the first 32 bytes would mostly have the file refused at once and leave
			// the parsing behind that check untested.
			size_t at = 32 + random () % (v.size () - 32); // past the magic and the GUID
			v [at] ^= (uint8_t) (1u << (random () % 8));
		}
		variants.push_back (v);
	}
	// Every offset-table and method-table word pointing at, just past, and far past the end; counts
	// near 2^31.
	for (size_t at = 32; at + 4 <= 32 + 4 * 19 + 2 * 12; at += 4) {
		// The range covers 19 words of the offset table and two method entries of 12 bytes, bytes
		// 32 to 131. That is 25 words with six values each, or 150 variants.
		for (uint32_t value : { (uint32_t) good.size (), (uint32_t) good.size () + 1, 0xfffffff0u, 0x7fffffffu,
		             0x80000000u, 0u }) {
			Bytes v = good;
			put32 (v, at, value);
			variants.push_back (v);
		}
	}

	// Damaged files may print many messages; they are captured and dropped.
	testing::internal::CaptureStderr ();
	int loaded = 0;
	for (const Bytes &v : variants) {
		Handle h (v);
		if (!h.h.symfile)
			continue;
		++loaded;
		read_everything (h, a);
		read_everything (h, b);
	}
	testing::internal::GetCapturedStderr ();
	// A reader that refused nearly all variants would pass the loop without doing any lookups, so
	// a good part of them must get through the open.
	EXPECT_GT (loaded, 1000);
}

} // namespace
