// The debug-information registry over the core library's image: what it answers before it is
// started, which symbol files it accepts for an image, how long an image's handle lives, and
// the symbol file's method table and line programs. Symbol files are built here byte by byte.
#include <gtest/gtest.h>

#include <stdint.h>
#include <algorithm>
#include <string.h>

#include <string>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/types/method-records.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/loader/image.h"
#include "mini/driver/jit-startup.h"
#include "tests/metadata/debug-profiler/debug-test-support.h"

#include <setjmp.h>

#include <fstream>
#include <iterator>

#include "metadata/runtime/invoke.h"

extern "C" OrvaObject *ves_icall_System_AppDomain_LoadAssemblyRaw (OrvaObject *ad, OrvaArray *raw_assembly,
        OrvaArray *raw_symbol_store, OrvaObject *evidence,
        OrvaBoolean refonly);

namespace {

OrvaDomain *root;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		root = orva_jit_init_version ("debug", "v2.0.50727");
		ASSERT_NE (root, nullptr);
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

OrvaImage *
corlib ()
{
	return orva_defaults.corlib;
}

void
start_registry ()
{
	if (!orva_debug_initialized)
		orva_debug_init (ORVA_DEBUG_FORMAT_ORVA);
}

using namespace kdx;

// Symbol files as the compiler of the tests' fixtures writes them (minor version 7).
struct Symfile : File {
	Symfile () { minor = 7; }
};

std::vector<uint8_t>
program (std::initializer_list<std::vector<uint8_t>> parts, bool end = true)
{
	std::vector<uint8_t> p;
	for (auto &part : parts)
		p.insert (p.end (), part.begin (), part.end ());
	if (end)
		p.insert (p.end (), end_sequence.begin (), end_sequence.end ());
	return p;
}

OrvaDebugHandle *
open_symbols (const std::vector<uint8_t> &bytes)
{
	return orva_debug_open_image_from_memory (corlib (), bytes.data (), (int) bytes.size ());
}

Symfile
one_method (std::vector<uint8_t> lines)
{
	Symfile s;
	s.guid = guid_of (corlib ());
	s.methods.push_back ({ object_method ("ToString", 0)->token, lines });
	return s;
}

// Declared first: when the whole binary runs in one process, this runs before any test starts
// the registry.
TEST (DebugRegistry, AnswersNothingBeforeItIsStarted)
{
	if (orva_debug_initialized)
		GTEST_SKIP () << "registry already started in this process";
	EXPECT_FALSE (orva_debug_enabled ());
	std::vector<uint8_t> good = one_method (program ({ copy })).bytes ();
	EXPECT_EQ (open_symbols (good), nullptr);
	EXPECT_EQ (orva_debug_get_handle (corlib ()), nullptr);
	orva_debug_close_image (corlib ());
	orva_debug_domain_create (root);
	EXPECT_EQ (orva_debug_lookup_method (object_method ("ToString", 0)), nullptr);
}

struct SymfileCase {
	const char *name;
	std::vector<uint8_t> bytes;
	bool loaded;
};

TEST (DebugRegistry, AcceptsOnlyWholeSymbolFilesOfItsImage)
{
	start_registry ();
	std::vector<uint8_t> good = one_method (program ({ copy })).bytes ();
	auto with = [&] (size_t at, uint8_t value) {
		std::vector<uint8_t> b = good;
		b [at] = value;
		return b;
	};
	auto cut = [&] (size_t n) { return std::vector<uint8_t> (good.begin (), good.begin () + n); };
	Symfile other_version = one_method (program ({ copy }));
	other_version.major = 49;
	Symfile other_image = one_method (program ({ copy }));
	other_image.guid [15] ^= 0x5a;
	Symfile no_line_range = one_method (program ({ copy }));
	no_line_range.line_range = 0;
	std::vector<uint8_t> methods_past_end = good;
	put32 (methods_past_end, 32 + 4 * 9, 0x20000000); // count * 12 wraps 32 bits

	std::vector<SymfileCase> cases = {
		{ "good", good, true },
		{ "empty", {}, false },
		{ "cut in the magic", cut (7), false },
		{ "cut in the GUID", cut (31), false },
		{ "cut in the offset table", cut (100), false },
		{ "bad magic", with (3, 0x00), false },
		{ "version 49", other_version.bytes (), false },
		{ "version 51", with (8, 51), false },
		{ "another image", other_image.bytes (), false },
		{ "line range 0", no_line_range.bytes (), false },
		{ "method table past the end", methods_past_end, false },
	};
	int32_t refs = corlib ()->ref_count;
	for (const SymfileCase &c : cases) {
		OrvaDebugHandle *handle = open_symbols (c.bytes);
		ASSERT_NE (handle, nullptr) << c.name;
		EXPECT_EQ (handle->image, corlib ()) << c.name;
		EXPECT_EQ (orva_debug_symfile_is_loaded (handle->symfile), c.loaded) << c.name;
		EXPECT_EQ (handle->symfile != nullptr, c.loaded) << c.name;
		if (c.loaded) {
			EXPECT_STREQ (handle->symfile->filename, "LoadedFromMemory");
			EXPECT_EQ (handle->symfile->major_version, 50);
			EXPECT_EQ (handle->symfile->minor_version, 7);
		}
		orva_debug_close_image (corlib ());
		EXPECT_EQ (corlib ()->ref_count, refs) << c.name;
	}
}

TEST (DebugRegistry, HandleLivesFromFirstOfferUntilTheImageCloses)
{
	start_registry ();
	int32_t refs = corlib ()->ref_count;
	std::vector<uint8_t> good = one_method (program ({ copy })).bytes ();
	OrvaDebugHandle *handle = open_symbols (good);
	ASSERT_NE (handle, nullptr);
	guint32 index = handle->index;
	EXPECT_EQ (corlib ()->ref_count, refs + 1);
	EXPECT_EQ (orva_debug_get_handle (corlib ()), handle);
	EXPECT_STREQ (handle->image_file, corlib ()->name);

	// A second offer keeps the first handle and its symbol file.
	std::vector<uint8_t> garbage (64, 0xee);
	EXPECT_EQ (open_symbols (garbage), handle);
	EXPECT_TRUE (orva_debug_symfile_is_loaded (handle->symfile));

	// The contents were copied: the caller's buffer may go away.
	OrvaMethod *to_string = object_method ("ToString", 0);
	std::fill (good.begin (), good.end (), 0);
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (to_string);
	ASSERT_NE (minfo, nullptr);
	EXPECT_EQ (minfo->handle, handle);

	orva_debug_close_image (corlib ());
	EXPECT_EQ (orva_debug_get_handle (corlib ()), nullptr);
	EXPECT_EQ (corlib ()->ref_count, refs);
	EXPECT_EQ (orva_debug_lookup_method (to_string), nullptr);
	orva_debug_close_image (corlib ()); // no handle: nothing happens

	OrvaDebugHandle *again = open_symbols (garbage);
	ASSERT_NE (again, nullptr);
	EXPECT_EQ (again->index, index + 1);
	EXPECT_EQ (again->symfile, nullptr);
	orva_debug_close_image (corlib ());

	// An image built at run time has no symbol file to offer.
	corlib ()->dynamic = 1;
	EXPECT_EQ (open_symbols (good), nullptr);
	corlib ()->dynamic = 0;
	EXPECT_EQ (corlib ()->ref_count, refs);
}

TEST (DebugRegistry, FindsMethodsByTokenInTheSortedTable)
{
	start_registry ();
	std::vector<OrvaMethod *> methods = { object_method ("ToString", 0), object_method ("GetHashCode", 0),
		object_method ("Equals", 1), object_method ("Finalize", 0) };
	std::sort (methods.begin (), methods.end (),
	        [] (OrvaMethod *a, OrvaMethod *b) { return a->token < b->token; });
	Symfile s;
	s.guid = guid_of (corlib ());
	// The third method is left out of the table.
	for (size_t i = 0; i < methods.size (); ++i)
		if (i != 2)
			s.methods.push_back ({ methods [i]->token, program ({ advance_line ((int32_t) i), copy }) });
	std::vector<uint8_t> bytes = s.bytes ();
	OrvaDebugHandle *handle = open_symbols (bytes);
	ASSERT_TRUE (handle && orva_debug_symfile_is_loaded (handle->symfile));

	const guint32 expected_index [] = { 1, 2, 0, 3 };
	for (size_t i = 0; i < methods.size (); ++i) {
		OrvaDebugMethodInfo *minfo = orva_debug_symfile_lookup_method (handle, methods [i]);
		if (!expected_index [i]) {
			EXPECT_EQ (minfo, nullptr) << i;
			continue;
		}
		ASSERT_NE (minfo, nullptr) << i;
		EXPECT_EQ (minfo->index, expected_index [i]);
		EXPECT_EQ (minfo->method, methods [i]);
		EXPECT_EQ (orva_debug_symfile_lookup_method (handle, methods [i]), minfo) << "cached";
		EXPECT_EQ (orva_debug_lookup_method (methods [i]), minfo);
		OrvaDebugSourceLocation *loc = orva_debug_symfile_lookup_location (minfo, 0);
		ASSERT_NE (loc, nullptr);
		EXPECT_EQ (loc->row, 1 + i) << "each method runs its own program";
		orva_debug_symfile_free_location (loc);
	}
	orva_debug_close_image (corlib ());
}

struct LocationCase {
	const char *name;
	std::vector<uint8_t> lines;
	guint32 il;
	int line; // 0: no location
	guint32 found_il;
	const char *file;
};

TEST (DebugRegistry, LinePrograms)
{
	start_registry ();
	const int32_t hidden = 0xfeefee;
	// Rows (IL 0, line 10), (IL 4, hidden), (IL 8, line 20).
	std::vector<uint8_t> with_hidden = program ({ advance_line (9), copy, advance_pc (4), advance_line (hidden - 10), copy,
	        advance_pc (4), advance_line (20 - hidden), copy });
	// Special opcode 17: IL + 1, line + 2. Opcode 8: IL + (255 - 10) / 4 = 61.
	std::vector<uint8_t> special = program ({ copy, { 17 }, { 8 }, set_file (2), copy });
	std::vector<uint8_t> over_long = program ({ copy, { 2, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01 }, copy });
	std::vector<LocationCase> cases = {
		{ "first row", with_hidden, 0, 10, 0, "a.cs" },
		{ "hidden row keeps the last visible line", with_hidden, 6, 10, 4, "a.cs" },
		{ "past the last row", with_hidden, 100, 20, 8, "a.cs" },
		{ "before the first row", program ({ advance_pc (2), copy }), 1, 0, 0, nullptr },
		{ "special opcode", special, 1, 3, 1, "a.cs" },
		{ "const add keeps the row before", special, 61, 3, 1, "a.cs" },
		{ "const add and another file", special, 62, 3, 62, "b.cs" },
		{ "file 0 has no name", program ({ set_file (0), copy }), 0, 1, 0, nullptr },
		{ "file beyond the table has no name", program ({ set_file (9), copy }), 0, 1, 0, nullptr },
		{ "extended opcodes are skipped", program ({ { 0, 3, 0x20, 0xaa, 0xbb }, { 0, 1, 0x40 }, { 0, 2, 0x41, 9 }, copy }),
		        0, 1, 0, "a.cs" },
		{ "unknown standard opcode", program ({ copy, { 5 }, copy }), 0, 0, 0, nullptr },
		{ "program without an end", program ({ copy, advance_pc (1) }, false), 0, 0, 0, nullptr },
		{ "extended opcode longer than the file", program ({ copy, { 0, 200, 0x41 } }, false), 0, 0, 0, nullptr },
		{ "over-long number", over_long, 0, 0, 0, nullptr },
	};
	OrvaMethod *to_string = object_method ("ToString", 0);
	for (const LocationCase &c : cases) {
		std::vector<uint8_t> bytes = one_method (c.lines).bytes ();
		OrvaDebugHandle *handle = open_symbols (bytes);
		ASSERT_TRUE (handle && orva_debug_symfile_is_loaded (handle->symfile)) << c.name;
		OrvaDebugMethodInfo *minfo = orva_debug_symfile_lookup_method (handle, to_string);
		ASSERT_NE (minfo, nullptr) << c.name;
		OrvaDebugSourceLocation *loc = orva_debug_symfile_lookup_location (minfo, c.il);
		if (!c.line) {
			EXPECT_EQ (loc, nullptr) << c.name;
		} else if (!loc) {
			ADD_FAILURE () << c.name << ": no location";
		} else {
			EXPECT_EQ (loc->row, (guint32) c.line) << c.name;
			EXPECT_EQ (loc->il_offset, c.found_il) << c.name;
			EXPECT_EQ (loc->column, 0u) << c.name;
			if (c.file)
				EXPECT_STREQ (loc->source_file, c.file) << c.name;
			else
				EXPECT_EQ (loc->source_file, nullptr) << c.name;
		}
		orva_debug_symfile_free_location (loc);
		orva_debug_close_image (corlib ());
	}
}

// A compiled method with a symbol file: its record names the method's entry (not a wrapper
// record), native offsets map through the line entries to the nearest row at or below, and the
// frame text gives the row's IL offset, file and line.
TEST (DebugRegistry, SourceLocationsOfCompiledCode)
{
	start_registry ();
	orva_debug_domain_create (root);
	OrvaMethod *to_string = object_method ("ToString", 0);
	// Rows (IL 0, line 10), (IL 4, line 12), (IL 9, line 15).
	std::vector<uint8_t> bytes =
	        one_method (program ({ advance_line (9), copy, advance_pc (4), advance_line (2), copy, advance_pc (5),
	                advance_line (3), copy }))
	                .bytes ();
	OrvaDebugHandle *handle = open_symbols (bytes);
	ASSERT_TRUE (handle && orva_debug_symfile_is_loaded (handle->symfile));

	OrvaDebugLineEntry lines [] = { { 0, 0 }, { 4, 0x10 }, { 9, 0x20 }, { 12, 0x18 } };
	OrvaDebugMethodJitInfo jit = {};
	jit.num_line_numbers = 4;
	jit.line_numbers = lines;
	OrvaDebugMethodRecord *record = orva_debug_add_method (to_string, &jit, root);
	ASSERT_NE (record, nullptr);
	EXPECT_EQ (record->method_id, 1u);
	EXPECT_EQ (record->symfile_id, handle->index);
	EXPECT_EQ (record->wrapper_data, nullptr);

	struct {
		guint32 native;
		guint32 line, il;
		const char *text;
	} cases [] = {
		{ 0x0, 10, 0, "at object.ToString () [0x00000] in a.cs:10" },
		{ 0x12, 12, 4, "at object.ToString () [0x00004] in a.cs:12" },
		// IL 12 (native 0x18) lies after the last row: the last row answers.
		{ 0x1c, 15, 9, "at object.ToString () [0x00009] in a.cs:15" },
		{ 0x20, 15, 9, "at object.ToString () [0x00009] in a.cs:15" },
	};
	for (auto &c : cases) {
		OrvaDebugSourceLocation *loc = orva_debug_lookup_source_location (to_string, c.native, root);
		ASSERT_NE (loc, nullptr) << c.native;
		EXPECT_EQ (loc->row, c.line) << c.native;
		EXPECT_EQ (loc->il_offset, c.il) << c.native;
		EXPECT_STREQ (loc->source_file, "a.cs") << c.native;
		orva_debug_free_source_location (loc);
		char *text = orva_debug_print_stack_frame (to_string, c.native, root);
		EXPECT_STREQ (text, c.text);
		orvaeg_g_free (text);
	}
	orva_debug_free_source_location (NULL);

	// Without the symbol file: the IL form.
	orva_debug_close_image (corlib ());
	EXPECT_EQ (orva_debug_lookup_source_location (to_string, 0x12, root), nullptr);
	char *text = orva_debug_print_stack_frame (to_string, 0x12, root);
	EXPECT_STREQ (text, "at object.ToString () <IL 0x00004, 0x00012>");
	orvaeg_g_free (text);
}

// A line program at the very end of the file, and one whose offset lies past it.
TEST (DebugRegistry, LineProgramOffsetsOutsideTheFile)
{
	start_registry ();
	OrvaMethod *to_string = object_method ("ToString", 0);
	std::vector<uint8_t> bytes = one_method (program ({}, false)).bytes ();
	size_t entry = 32 + 4 * 19;
	for (uint32_t lnt : { (uint32_t) bytes.size (), (uint32_t) bytes.size () + 1, 0xfffffff0u }) {
		put32 (bytes, entry + 8, lnt);
		OrvaDebugHandle *handle = open_symbols (bytes);
		ASSERT_TRUE (handle && orva_debug_symfile_is_loaded (handle->symfile));
		OrvaDebugMethodInfo *minfo = orva_debug_symfile_lookup_method (handle, to_string);
		ASSERT_NE (minfo, nullptr);
		EXPECT_EQ (orva_debug_symfile_lookup_location (minfo, 0), nullptr) << lnt;
		orva_debug_close_image (corlib ());
	}
}

struct AssemblyMirror {
	OrvaObject object;
	OrvaAssembly *assembly;
};

OrvaArray *
byte_array (const std::vector<uint8_t> &bytes)
{
	OrvaArray *a = orva_array_new (root, orva_defaults.byte_class, bytes.size ());
	memcpy (orva_array_addr_with_size (a, 1, 0), bytes.data (), bytes.size ());
	return a;
}

std::vector<uint8_t>
fixture (const char *name)
{
	std::string path = std::string (getenv ("ORVA_TEST_BINARY_DIR")) + "/tests/metadata/debug-profiler/debug-info/" + name;
	std::ifstream in (path, std::ios::binary);
	EXPECT_TRUE (in) << path;
	return std::vector<uint8_t> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
}

int
open_handles ()
{
	int n = 0;
	for (OrvaDebugListNode *node = orva_symbol_table->symbol_files; node; node = node->next)
		++n;
	return n;
}

// Loading bytes of an assembly that is loaded already gives the loaded one; the image made for
// the bytes is given up, and so is the handle made for its symbols.
TEST (DebugRegistry, RawLoadKeepsHandlesOnlyForImagesInUse)
{
	start_registry ();
	OrvaArray *raw = byte_array (fixture ("rawlib.dll"));
	int before = open_handles ();

	std::vector<uint8_t> garbage (40, 0x11);
	OrvaObject *first = ves_icall_System_AppDomain_LoadAssemblyRaw (root->domain, raw, byte_array (garbage), NULL, FALSE);
	ASSERT_NE (first, nullptr);
	OrvaImage *image = ((AssemblyMirror *) first)->assembly->image;
	OrvaDebugHandle *handle = orva_debug_get_handle (image);
	ASSERT_NE (handle, nullptr);
	EXPECT_EQ (handle->symfile, nullptr);
	EXPECT_EQ (open_handles (), before + 1);

	Symfile s;
	s.guid = guid_of (image);
	std::vector<uint8_t> good = s.bytes ();
	for (int i = 0; i < 2; ++i) {
		OrvaObject *again = ves_icall_System_AppDomain_LoadAssemblyRaw (root->domain, raw, byte_array (good), NULL, FALSE);
		ASSERT_NE (again, nullptr);
		EXPECT_EQ (((AssemblyMirror *) again)->assembly, ((AssemblyMirror *) first)->assembly);
		EXPECT_EQ (open_handles (), before + 1) << i;
	}
	EXPECT_EQ (orva_debug_get_handle (image), handle);
}

// Symbol contents registered for an assembly before it loads are found by its module name when
// it loads (the newest entry first); entries for other names are passed over.
TEST (DebugRegistry, BundledSymbolsFollowTheModuleName)
{
	start_registry ();
	std::vector<uint8_t> dll = fixture ("rawlib.dll");
	OrvaImageOpenStatus status;
	OrvaImage *probe = orva_image_open_from_data_full ((char *) dll.data (), (guint32) dll.size (), TRUE, &status, FALSE);
	ASSERT_NE (probe, nullptr);
	Symfile s;
	s.guid = guid_of (probe);
	std::string module = probe->module_name;
	orva_image_close (probe);

	// The registry keeps the caller's contents: they live as long as the process.
	static std::vector<uint8_t> good = s.bytes ();
	static std::vector<uint8_t> garbage (40, 0x11);
	orva_register_symfile_for_assembly (module.c_str (), garbage.data (), (int) garbage.size ());
	orva_register_symfile_for_assembly (module.c_str (), good.data (), (int) good.size ());
	orva_register_symfile_for_assembly ("other.dll", garbage.data (), (int) garbage.size ());

	OrvaObject *loaded = ves_icall_System_AppDomain_LoadAssemblyRaw (root->domain, byte_array (dll), NULL, NULL, FALSE);
	ASSERT_NE (loaded, nullptr);
	OrvaDebugHandle *handle = orva_debug_get_handle (((AssemblyMirror *) loaded)->assembly->image);
	ASSERT_NE (handle, nullptr);
	ASSERT_TRUE (orva_debug_symfile_is_loaded (handle->symfile));
	EXPECT_STREQ (handle->symfile->filename, "LoadedFromMemory");
}

// Raised exceptions of native callers come back here instead of unwinding.
jmp_buf raised_at;
OrvaException *raised;

void
catch_raise (OrvaException *ex)
{
	raised = ex;
	longjmp (raised_at, 1);
}

// Bytes whose image opens but makes no assembly: the load fails, and the symbols' handle goes
// with the image instead of keeping it alive.
TEST (DebugRegistry, FailedRawLoadDropsTheHandle)
{
	start_registry ();
	OrvaArray *raw = byte_array (fixture ("rawmodule.netmodule"));
	std::vector<uint8_t> garbage (40, 0x11);
	int before = open_handles ();
	OrvaRuntimeExceptionHandlingCallbacks saved = *orva_get_eh_callbacks ();
	OrvaRuntimeExceptionHandlingCallbacks catching = saved;
	catching.raise_exception = catch_raise;
	for (int i = 0; i < 2; ++i) {
		raised = NULL;
		orva_install_eh_callbacks (&catching);
		if (setjmp (raised_at) == 0)
			ves_icall_System_AppDomain_LoadAssemblyRaw (root->domain, raw, byte_array (garbage), NULL, FALSE);
		orva_install_eh_callbacks (&saved);
		ASSERT_NE (raised, nullptr);
		EXPECT_STREQ (orva_class_get_name (orva_object_get_class (&raised->object)), "BadImageFormatException");
		EXPECT_EQ (open_handles (), before) << i;
	}
}

} // namespace
