// Saved modules as files, on the real runtime: the PE headers by file kind, section placement,
// the stub's imports and relocation, the CLI header, the padding of the code and resources
// streams, the Win32 resource directory, and the writing through the file layer (failing writes
// raise IOException and keep the laid-out file, a written module refuses to be saved again).
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "io-layer/wapi.h"
#include "io-layer/wapi-io.h"
#include "metadata/emit/dynamic-image.h"
#include "metadata/emit/dynamic-image-metadata.h"
#include "metadata/emit/pe-writer.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-sha1.h"
#include "tests/metadata/emit/emit-fixture.h"

namespace {

using namespace emit_fixture;

// Registering from a static initialiser makes gtest run the environment's set-up before the first
// test. gtest takes ownership of the object, so nothing here deletes it.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart ("pe-writer"));

// One resource in plain C++ form, so that a test can list its input as literals; win32_array turns
// a list of these into the managed array the encoder takes.
struct Win32Res {
	gint32 type, id, lang;
	Bytes data;
};

// The array elements are structs stored inline, not object references, so the array data is cast
// to the struct type and filled in place. An empty list gives an array of length zero.
OrvaArray *
win32_array (const std::vector<Win32Res> &list)
{
	OrvaArray *a = orva_array_new (domain, sre_class ("OrvaWin32Resource"), list.size ());
	for (size_t i = 0; i < list.size (); ++i) {
		OrvaReflectionWin32Resource *r = &((OrvaReflectionWin32Resource *) a->vector) [i];
		r->res_type = list [i].type;
		r->res_id = list [i].id;
		r->lang_id = list [i].lang;
		r->res_data = byte_array (list [i].data);
	}
	return a;
}

// Gives every module in the process its own assembly name, so one test's module is not confused
// with another's.
int saved_count;

/* An assembly builder and its main module as the class library makes them, with no types. */
OrvaReflectionModuleBuilder *
new_module (guint32 pekind, OrvaArray *win32 = NULL)
{
	std::string name = "PeSaved" + std::to_string (saved_count++);
	OrvaReflectionAssemblyBuilder *ab = (OrvaReflectionAssemblyBuilder *) orva_object_new (domain, sre_class ("AssemblyBuilder"));
	ab->name = orva_string_new (domain, name.c_str ());
	ab->access = 2; /* Save */
	ab->pekind = pekind;
	ab->pe_kind = 1; /* IL only */
	ab->machine = 0x14C;
	ab->win32_resources = win32;
	// The assembly is initialised before the module that refers to it through assemblyb. After the
	// module's own initialisation mb->dynamic_image is set, and the tests reach the image through
	// it.
	orva_image_basic_init (ab);
	OrvaReflectionModuleBuilder *mb = (OrvaReflectionModuleBuilder *) orva_object_new (domain, sre_class ("ModuleBuilder"));
	mb->name = mb->scopename = orva_string_new (domain, name.c_str ());
	mb->fqname = orva_string_new (domain, (name + ".dll").c_str ());
	mb->assemblyb = ab;
	mb->is_main = TRUE;
	mb->guid = byte_array (Bytes (16, 0x5A));
	orva_image_module_basic_init (mb);
	return mb;
}

// The fields of one 40-byte section header that the tests look at.
struct Section {
	std::string name;
	guint32 vsize, rva, raw_size, offset, attrs;
};

// A reader over a laid-out PE file. It keeps pointers into the caller's bytes and copies only the
// section headers, so the buffer must outlive the view; a successful save clears image->pe_file,
// so a view must not be used across one.
struct PeView {
	const guint8 *file;
	guint32 size;
	const guint8 *coff, *opt;
	std::vector<Section> sections;

	PeView (const guint8 *data, guint32 n) : file (data), size (n)
	{
		// The word at 0x3C is the offset of the PE signature, and the COFF header follows its four
		// bytes. With the expected 0x80 that puts coff at 0x84 and opt at 0x98.
		coff = file + u32_at (file + 0x3C) + 4;
		opt = coff + 20;
		// The section table starts where the optional header ends, and the COFF header gives that
		// length: 0x98 + 0xE0 = 0x178.
		const guint8 *sh = opt + u16_at (coff + 16);
		for (guint32 i = 0; i < u16_at (coff + 2); ++i, sh += 40) {
			Section s;
			// The name field is eight bytes and has no NUL when all eight are used, so the length
			// is bounded.
			s.name = std::string ((const char *) sh, strnlen ((const char *) sh, 8));
			s.vsize = u32_at (sh + 8);
			s.rva = u32_at (sh + 12);
			s.raw_size = u32_at (sh + 16);
			s.offset = u32_at (sh + 20);
			s.attrs = u32_at (sh + 36);
			sections.push_back (s);
		}
	}
	// In a PE32 optional header the data directories start at byte 96, each an RVA and a size.
	// Directory 14, the CLI header, is therefore at opt + 208.
	guint32 dir_rva (int i) const { return u32_at (opt + 96 + 8 * i); }
	guint32 dir_size (int i) const { return u32_at (opt + 96 + 8 * i + 4); }
	/* The file bytes at an RVA of the section holding it. */
	const guint8 *at (guint32 rva) const
	{
		// The range test uses the virtual size, so file padding after a section does not count as
		// part of it. For a section at RVA 0x2000 and file offset 512, RVA 0x2010 maps to file
		// byte 528.
		for (const Section &s : sections)
			if (rva >= s.rva && rva < s.rva + s.vsize)
				return file + s.offset + (rva - s.rva);
		// A miss records a failure but returns the start of the file, so the caller still reads
		// valid memory and the test can go on.
		ADD_FAILURE () << "rva " << rva << " is in no section";
		return file;
	}
};

// ---- the file ----

TEST (PeFile, HeadersSectionsStubAndRelocationByFileKind)
{
	// The library differs from the two executables by the DLL bit, 0x010E | 0x2000 = 0x210E, and
	// by the import its stub jumps to. Subsystem 3 is console and 2 is windowed.
	struct Case {
		guint32 pekind;
		guint16 characteristics, subsystem;
		const char *entry;
	} cases [] = {
		{ 1, 0x210E, 3, "_CorDllMain" },
		{ 2, 0x010E, 3, "_CorExeMain" },
		{ 3, 0x010E, 2, "_CorExeMain" },
	};
	for (const Case &c : cases) {
		OrvaReflectionModuleBuilder *mb = new_module (c.pekind);
		// Layout builds the metadata itself when that has not been done yet, and leaves the
		// finished bytes in image->pe_file without touching any file.
		orva_image_layout_pefile (mb);
		OrvaDynamicImage *image = mb->dynamic_image;
		ASSERT_NE (image->pe_file, nullptr);
		PeView pe (image->pe_file, image->pe_file_size);
		SCOPED_TRACE (c.pekind);

		EXPECT_EQ (pe.size % 512, 0u);
		EXPECT_EQ (Bytes (pe.file, pe.file + 2), (Bytes { 'M', 'Z' }));
		EXPECT_EQ (u32_at (pe.file + 0x3C), 0x80u);
		EXPECT_EQ (memcmp (pe.file + 0x80, "PE\0\0", 4), 0);
		EXPECT_EQ (u16_at (pe.coff), 0x14C);
		EXPECT_EQ (u16_at (pe.coff + 16), 0xE0);
		EXPECT_EQ (u16_at (pe.coff + 18), c.characteristics);
		EXPECT_EQ (u16_at (pe.opt), 0x10B);
		EXPECT_EQ (u16_at (pe.opt + 68), c.subsystem);
		EXPECT_EQ (u32_at (pe.opt + 28), 0x400000u);
		EXPECT_EQ (u32_at (pe.opt + 32), 0x2000u);
		EXPECT_EQ (u32_at (pe.opt + 36), 0x200u);
		EXPECT_EQ (u32_at (pe.opt + 24), 0u); // BaseOfData: no resource section
		EXPECT_EQ (pe.dir_size (2), 0u);

		ASSERT_EQ (pe.sections.size (), 2u);
		const Section &text = pe.sections [0], &reloc = pe.sections [1];
		EXPECT_EQ (text.name, ".text");
		EXPECT_EQ (text.rva, 0x2000u);
		EXPECT_EQ (text.offset, 512u);
		EXPECT_EQ (text.attrs, 0x60000020u);
		EXPECT_EQ (reloc.name, ".reloc");
		EXPECT_EQ (reloc.rva % 0x2000, 0u);
		EXPECT_GE (reloc.rva, text.rva + text.vsize);
		// Raw data is packed at 512-byte steps while addresses move in 0x2000 steps. A .text of
		// 1000 bytes ends at file offset 1512, so .reloc starts at 1536.
		EXPECT_EQ (reloc.offset, (text.offset + text.vsize + 511) & ~511u);
		EXPECT_EQ (reloc.attrs, 0x42000040u);
		// Each section takes whole 0x2000 units of address space, and .reloc fits in one. With a
		// .text of 0x500 bytes the total is 0x4000; adding the 0x1C8 bytes of headers and rounding
		// up gives a SizeOfImage of 0x6000.
		guint32 virtual_total = ((text.vsize + 0x1FFF) & ~0x1FFFu) + 0x2000;
		EXPECT_EQ (u32_at (pe.opt + 56), (0x178 + 2 * 40 + virtual_total + 0x1FFF) & ~0x1FFFu) << "SizeOfImage";
		EXPECT_EQ (u32_at (pe.opt + 60), 512u) << "SizeOfHeaders";

		// The relocation block is the last data, then zeros to the 512-byte end.
		const guint8 *r = pe.file + reloc.offset;
		// The block covers the page at 0x2000. Its entry 0x3002 is type 3, a full 32-bit address,
		// at offset 2, so the loader patches 0x2002. The zero entry pads the block to 8 + 2 + 2 =
		// 12 bytes.
		EXPECT_EQ (u32_at (r), 0x2000u);
		EXPECT_EQ (u32_at (r + 4), 12u);
		EXPECT_EQ (u16_at (r + 8), 0x3002);
		EXPECT_EQ (u16_at (r + 10), 0);
		EXPECT_EQ (pe.size, (reloc.offset + 12 + 511) & ~511u);
		for (guint32 i = reloc.offset + 12; i < pe.size; ++i)
			ASSERT_EQ (pe.file [i], 0) << "offset " << i;
		EXPECT_EQ (pe.dir_rva (5), reloc.rva);
		EXPECT_EQ (pe.dir_size (5), 12u);

		// The entry stub jumps through the IAT, whose slot names the hint/name entry.
		const guint8 *stub = pe.at (u32_at (pe.opt + 16));
		// FF 25 is an indirect jump whose operand is an absolute address. That is why the image
		// base is added to the IAT's RVA below, and why the file needs a relocation at all.
		EXPECT_EQ (stub [0], 0xFF);
		EXPECT_EQ (stub [1], 0x25);
		guint32 iat = pe.dir_rva (12);
		EXPECT_EQ (u32_at (stub + 2), 0x400000u + iat);
		// One slot for the single import and a null slot that ends the table.
		EXPECT_EQ (pe.dir_size (12), 8u);
		guint32 hint = u32_at (pe.at (iat));
		// A hint/name entry starts with a two-byte hint, which is skipped to reach the name.
		EXPECT_STREQ ((const char *) pe.at (hint) + 2, c.entry);
		const guint8 *imports = pe.at (pe.dir_rva (1));
		EXPECT_EQ (pe.dir_size (1), 79u);
		// The lookup table and the IAT are separate tables that hold the same hint/name RVA in the
		// file; the system loader overwrites only the IAT slot.
		EXPECT_EQ (u32_at (pe.at (u32_at (imports))), hint); // lookup table
		EXPECT_STREQ ((const char *) pe.at (u32_at (imports + 12)), "mscoree.dll");
		EXPECT_EQ (u32_at (imports + 16), iat);

		// The CLI header: version 2.5, the metadata root, IL-only flags, no entry point.
		const guint8 *cli = pe.at (pe.dir_rva (14));
		EXPECT_EQ (pe.dir_size (14), 72u);
		EXPECT_EQ (u32_at (cli), 72u);
		EXPECT_EQ (u16_at (cli + 4), 2);
		EXPECT_EQ (u16_at (cli + 6), 5);
		EXPECT_EQ (u32_at (pe.at (u32_at (cli + 8))), 0x424A5342u);
		EXPECT_EQ (u32_at (cli + 12), image->meta_size);
		EXPECT_EQ (u32_at (cli + 16), 1u);
		EXPECT_EQ (u32_at (cli + 20), 0u);
		// Resources sit between the code and the metadata; an empty stream still holds 4 bytes.
		EXPECT_EQ (u32_at (cli + 28), 4u);
		EXPECT_EQ (u32_at (cli + 24) + 4, u32_at (cli + 8));
		// The code stream, the four resource bytes and the metadata account for the whole of
		// .text, so a new part placed in that section has to be added to this sum.
		EXPECT_EQ (text.vsize, image->code.index + 4 + image->meta_size);

		// The loader reads what was written.
		OrvaImageOpenStatus status;
		// Opening the bytes from memory checks that the runtime's own reader accepts the layout. A
		// module without types still has one TypeDef row.
		OrvaImage *loaded = orva_image_open_from_data ((char *) pe.file, pe.size, TRUE, &status);
		ASSERT_NE (loaded, nullptr) << status;
		EXPECT_EQ (loaded->tables [ORVA_TABLE_ASSEMBLY].rows, 1u);
		EXPECT_EQ (loaded->tables [ORVA_TABLE_TYPEDEF].rows, 1u);
		orva_image_close (loaded);
	}
}

TEST (PeFile, TheCodeStreamAlwaysGrowsByOneToFourBytes)
{
	// The four values of extra bring the stream to each remainder modulo 4, whatever length the
	// build left.
	for (guint32 extra = 0; extra < 4; ++extra) {
		OrvaReflectionModuleBuilder *mb = new_module (1);
		OrvaDynamicImage *image = mb->dynamic_image;
		// Building first puts everything the build adds into the stream before it is measured, so
		// the growth seen afterwards comes from layout alone.
		orva_image_build_metadata (mb);
		orva_dynamic_stream_add_zero (&image->code, extra);
		guint32 before = image->code.index;
		orva_image_layout_pefile (mb);
		// A stream that is already aligned still gets four bytes: 8 becomes 12, and so do 9, 10
		// and 11.
		EXPECT_EQ (image->code.index, before + 4 - before % 4) << before;
		EXPECT_EQ (image->code.index % 4, 0u);
	}
}

// ---- Win32 resources ----

struct Dir {
	std::vector<std::pair<guint32, guint32>> entries; // id, offset with the directory bit
};

// A directory has a 16-byte header, with the count of named entries at 12 and of id entries at 14,
// followed by 8-byte entries. Offsets in the entries count from the start of the blob, not from
// the directory that holds them.
Dir
read_dir (const guint8 *blob, guint32 offset)
{
	const guint8 *d = blob + offset;
	Dir dir;
	EXPECT_EQ (u16_at (d + 12), 0) << "named entries";
	for (guint32 i = 0; i < u16_at (d + 14); ++i)
		dir.entries.push_back ({ u32_at (d + 16 + 8 * i), u32_at (d + 16 + 8 * i + 4) });
	return dir;
}

TEST (Win32Resources, TypesByAscendingIdNamesAndLanguagesInArrayOrder)
{
	// The input mixes the order of types, gives type 16 name 1 two languages, lists name 2 of type
	// 3 before name 1, and has one resource without data.
	std::vector<Win32Res> list = {
		{ 16, 1, 0x409, { 'A', 'B' } },
		{ 3, 2, 0, { 'C' } },
		{ 16, 1, 0x407, { 'D', 'E', 'F' } },
		{ 3, 1, 0, {} },
		{ 5, 7, 9, { 'G' } },
	};
	guint32 size;
	guint8 *blob = orva_image_encode_win32_resources (win32_array (list), &size);
	Dir root = read_dir (blob, 0);
	ASSERT_EQ (root.entries.size (), 3u);
	const guint32 type_ids [] = { 3, 5, 16 };
	struct Leaf {
		guint32 type, name, lang;
		Bytes data;
	};
	std::vector<Leaf> leaves;
	for (size_t t = 0; t < 3; ++t) {
		EXPECT_EQ (root.entries [t].first, type_ids [t]);
		// The top bit marks an offset that leads to another directory. It is masked off before
		// use, and a leaf has it clear.
		ASSERT_TRUE (root.entries [t].second & 0x80000000u);
		Dir names = read_dir (blob, root.entries [t].second & 0x7FFFFFFF);
		for (auto &n : names.entries) {
			ASSERT_TRUE (n.second & 0x80000000u);
			Dir langs = read_dir (blob, n.second & 0x7FFFFFFF);
			for (auto &l : langs.entries) {
				ASSERT_FALSE (l.second & 0x80000000u) << "a leaf is a data entry";
				const guint8 *data_entry = blob + l.second;
				guint32 data = u32_at (data_entry), len = u32_at (data_entry + 4);
				// The encoder on its own writes data positions as offsets into the blob. Once the
				// blob is placed in a section they are RVAs, as the next test checks.
				ASSERT_LE (data + len, size);
				leaves.push_back ({ type_ids [t], n.first, l.first, Bytes (blob + data, blob + data + len) });
			}
		}
	}
	// Name nodes and languages keep the order in which they were added.
	std::vector<std::tuple<guint32, guint32, guint32, Bytes>> expected = {
		{ 3, 2, 0, { 'C' } }, { 3, 1, 0, {} }, { 5, 7, 9, { 'G' } },
		{ 16, 1, 0x409, { 'A', 'B' } }, { 16, 1, 0x407, { 'D', 'E', 'F' } },
	};
	ASSERT_EQ (leaves.size (), expected.size ());
	for (size_t i = 0; i < leaves.size (); ++i) {
		EXPECT_EQ (leaves [i].type, std::get<0> (expected [i])) << i;
		EXPECT_EQ (leaves [i].name, std::get<1> (expected [i])) << i;
		EXPECT_EQ (leaves [i].lang, std::get<2> (expected [i])) << i;
		EXPECT_EQ (leaves [i].data, std::get<3> (expected [i])) << i;
	}
	// The encoder's result belongs to the caller.
	orvaeg_g_free (blob);
}

TEST (Win32Resources, TheResourceSectionHoldsTheBlobWithDataAtSectionRvas)
{
	std::vector<Win32Res> list = { { 16, 1, 0, { 1, 2, 3, 4, 5 } } };
	OrvaReflectionModuleBuilder *mb = new_module (2, win32_array (list));
	orva_image_layout_pefile (mb);
	OrvaDynamicImage *image = mb->dynamic_image;
	PeView pe (image->pe_file, image->pe_file_size);
	// Resources add a section between .text and .reloc, which moves .reloc from index 1 to 2.
	ASSERT_EQ (pe.sections.size (), 3u);
	const Section &rsrc = pe.sections [1];
	EXPECT_EQ (rsrc.name, ".rsrc");
	EXPECT_EQ (rsrc.attrs, 0x40000040u);
	EXPECT_EQ (rsrc.rva % 0x2000, 0u);
	// The virtual size is the blob rounded up to 4 bytes, while SizeOfInitializedData below is
	// rounded on to the 512-byte file alignment.
	EXPECT_EQ (rsrc.vsize, (image->win32_res_size + 3) & ~3u);
	EXPECT_EQ (u32_at (pe.opt + 24), rsrc.rva); // BaseOfData
	EXPECT_EQ (u32_at (pe.opt + 8), (rsrc.vsize + 511) & ~511u);
	EXPECT_EQ (pe.dir_rva (2), rsrc.rva);
	EXPECT_EQ (pe.dir_size (2), rsrc.vsize);
	EXPECT_EQ (pe.sections [2].name, ".reloc");
	EXPECT_GE (pe.sections [2].rva, rsrc.rva + 0x2000);

	// Root -> type 16 -> name 1 -> language 0 -> data entry whose data RVA is in the section.
	const guint8 *blob = pe.file + rsrc.offset;
	Dir root = read_dir (blob, 0);
	ASSERT_EQ (root.entries.size (), 1u);
	Dir names = read_dir (blob, root.entries [0].second & 0x7FFFFFFF);
	Dir langs = read_dir (blob, names.entries [0].second & 0x7FFFFFFF);
	const guint8 *data_entry = blob + langs.entries [0].second;
	EXPECT_EQ (u32_at (data_entry + 4), 5u);
	// The first word of the data entry is now an RVA, so it is resolved through the section table
	// instead of being added to the blob.
	EXPECT_EQ (Bytes (pe.at (u32_at (data_entry)), pe.at (u32_at (data_entry)) + 5), (Bytes { 1, 2, 3, 4, 5 }));
}

// ---- writing ----

std::string
save_to (OrvaReflectionModuleBuilder *mb, const char *path)
{
	glong n;
	gunichar2 *name = orvaeg_g_utf8_to_utf16 (path, -1, NULL, &n, NULL);
	// OPEN_ALWAYS creates a missing file but does not truncate an existing one, so old bytes past
	// the new end stay until the writer sets the length.
	WapiHandle file = CreateFile (name, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	orvaeg_g_free (name);
	EXPECT_NE (file, INVALID_HANDLE_VALUE) << path;
	// The exception is caught inside raised_by, so the handle is closed on failure too. An empty
	// result means that nothing was raised.
	std::string result = raised_by ([&] { orva_image_create_pefile (mb, file); });
	CloseHandle (file);
	return result;
}

// A file that cannot be opened gives an empty result, which then fails the caller's comparison.
Bytes
read_file (const std::string &path)
{
	Bytes bytes;
	FILE *f = fopen (path.c_str (), "rb");
	if (!f)
		return bytes;
	guint8 chunk [4096];
	size_t got;
	while ((got = fread (chunk, 1, sizeof (chunk), f)) > 0)
		bytes.insert (bytes.end (), chunk, chunk + got);
	fclose (f);
	return bytes;
}

TEST (PeWriting, AFailedWriteKeepsTheFileForARetryAndAWrittenModuleRefusesAnotherSave)
{
	OrvaReflectionModuleBuilder *mb = new_module (1);
	OrvaDynamicImage *image = mb->dynamic_image;
	// On Linux, writes to /dev/full fail for lack of space, which gives a failing write without
	// filling a disk.
	EXPECT_EQ (save_to (mb, "/dev/full"), "IOException");
	ASSERT_NE (image->pe_file, nullptr);
	// A copy is needed because the successful save further down releases the image's own buffer.
	Bytes laid_out (image->pe_file, image->pe_file + image->pe_file_size);
	EXPECT_EQ (save_to (mb, "/dev/full"), "IOException");
	EXPECT_FALSE (image->written);

	// Over a longer file: the end is set where the image ends.
	char dir [] = "/tmp/pe-writer-XXXXXX";
	ASSERT_NE (mkdtemp (dir), nullptr);
	std::string path = std::string (dir) + "/saved.dll";
	FILE *f = fopen (path.c_str (), "wb");
	// Twice the length of the image and filled with 0xEE, so a missing truncation leaves a tail
	// that the comparison shows.
	Bytes junk (laid_out.size () * 2, 0xEE);
	fwrite (junk.data (), 1, junk.size (), f);
	fclose (f);
	EXPECT_EQ (save_to (mb, path.c_str ()), "");
	EXPECT_EQ (read_file (path), laid_out);
	EXPECT_TRUE (image->written);
	// Success releases the buffers and caches and empties the streams, so the image can no longer
	// be laid out again.
	EXPECT_EQ (image->pe_file, nullptr);
	EXPECT_EQ (image->blob_cache, nullptr);
	EXPECT_EQ (image->code.index, 0u);

	// The refusal comes before any output: the file still holds the first save.
	EXPECT_EQ (save_to (mb, path.c_str ()), "InvalidOperationException");
	EXPECT_EQ (read_file (path), laid_out);
	unlink (path.c_str ());
	rmdir (dir);
}

// ---- module files ----

TEST (ModuleFiles, AnAddedModuleJoinsTheAssemblyAndItsFileRowNamesTheFile)
{
	char dir [] = "/tmp/pe-writer-XXXXXX";
	ASSERT_NE (mkdtemp (dir), nullptr);
	std::string part = std::string (dir) + "/part.netmodule", text = std::string (dir) + "/text.txt";
	// The saved module is called PeSaved and a number inside, while its file is part.netmodule.
	// The File row check below depends on that difference.
	ASSERT_EQ (save_to (new_module (1), part.c_str ()), "");
	FILE *f = fopen (text.c_str (), "w");
	fputs ("not an image", f);
	fclose (f);

	OrvaReflectionModuleBuilder *mb = new_module (1);
	OrvaReflectionAssemblyBuilder *ab = mb->assemblyb;
	OrvaImage *main_image = ab->dynamic_assembly->assembly.image;
	// Counts are compared with this starting value, so the test does not depend on how many
	// modules a new assembly has.
	guint32 modules = main_image->module_count;
	struct Refusal {
		std::string path, exception;
	} refusals [] = {
		{ std::string (dir) + "/missing.netmodule", "FileNotFoundException" },
		{ text, "BadImageFormatException" },
	};
	for (const Refusal &r : refusals) {
		EXPECT_EQ (raised_by ([&] { orva_image_load_module_dynamic (ab, orva_string_new (domain, r.path.c_str ())); }),
		        r.exception) << r.path;
		EXPECT_EQ (main_image->module_count, modules) << r.path;
	}

	OrvaObject *module = NULL;
	EXPECT_EQ (raised_by ([&] { module = orva_image_load_module_dynamic (ab, orva_string_new (domain, part.c_str ())); }), "");
	ASSERT_NE (module, nullptr);
	ASSERT_EQ (main_image->module_count, modules + 1);
	// The new module is appended, so its index is the old count.
	OrvaImage *added = main_image->modules [modules];
	EXPECT_TRUE (main_image->modules_loaded [modules]);
	EXPECT_EQ (added->assembly, &ab->dynamic_assembly->assembly);
	EXPECT_EQ (((OrvaReflectionModuleBuilder *) module)->image, added);

	// The manifest's File row names the file (not the module's own name) and hashes its bytes.
	ab->loaded_modules = orva_array_new (domain, orva_defaults.object_class, 1);
	orva_dynamic_array_ref (ab->loaded_modules, 0) = module;
	orva_image_build_metadata (mb);
	OrvaDynamicImage *image = mb->dynamic_image;
	ASSERT_EQ (image->tables [ORVA_TABLE_FILE].rows, 1u);
	// Rows are numbered from 1 and the first stored row is unused, so row 1 starts one row's width
	// into values.
	const guint32 *row = image->tables [ORVA_TABLE_FILE].values + image->tables [ORVA_TABLE_FILE].columns;
	EXPECT_EQ (row [0], 0u);
	EXPECT_STREQ (image->string_heap.data + row [1], "part.netmodule");
	Bytes bytes = read_file (part);
	guint8 digest [20];
	orva_sha1_get_digest (bytes.data (), (gint32) bytes.size (), digest);
	const guint8 *blob = (const guint8 *) image->blob_heap.data + row [2];
	// A blob starts with its length, a single byte here because 20 is below 0x80, and the digest
	// follows.
	EXPECT_EQ (blob [0], 20);
	EXPECT_EQ (Bytes (blob + 1, blob + 21), Bytes (digest, digest + 20));

	unlink (part.c_str ());
	unlink (text.c_str ());
	rmdir (dir);
}

} // namespace
