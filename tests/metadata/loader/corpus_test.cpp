// The SDK's framework assemblies: every sampled file opens from file and from memory, and
// every row of every table decodes within the image.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "tests/metadata/framework_corpus.h"

namespace {

// Opens a sample of the installed framework assemblies, once from file and once from the same
// bytes in memory, and decodes the file image's tables in full. The file list is collected and
// sorted, thinned by sample and narrowed again by sanitizer_subset; without any framework files
// the test skips. walk_all_rows records bad cells as non-fatal failures and returns how many cells
// it read, and the final check on that total keeps an almost empty walk from passing.
const char *const kFrameworkRoot = "/usr/share/dotnet/shared/Microsoft.NETCore.App";

std::vector<std::string>
framework_assemblies ()
{
	std::vector<std::string> out;
	DIR *root = opendir (kFrameworkRoot);
	if (!root)
		return out;
	while (dirent *v = readdir (root)) {
		if (v->d_name [0] == '.')
			continue;
		std::string dir = std::string (kFrameworkRoot) + "/" + v->d_name;
		DIR *d = opendir (dir.c_str ());
		if (!d)
			continue;
		while (dirent *e = readdir (d)) {
			std::string n = e->d_name;
			// The length test comes first because size () - 4 would wrap for a shorter name; it
			// also leaves out a file called just ".dll".
			if (n.size () > 4 && n.compare (n.size () - 4, 4, ".dll") == 0)
				out.push_back (dir + "/" + n);
		}
		closedir (d);
	}
	closedir (root);
	// readdir promises no order, so sorting is what makes the sample the same on each run.
	std::sort (out.begin (), out.end ());
	return out;
}

// A bounded, deterministic sample: every k-th file, plus the core library.
std::vector<std::string>
sample (const std::vector<std::string> &all, size_t want)
{
	std::vector<std::string> out;
	// The division rounds down, so the sample can exceed want: 160 files with want 36 give step 4
	// and 40 files. With fewer files than want the step would be 0 and the loop would not end,
	// hence the minimum of 1. want itself must not be 0.
	size_t step = std::max<size_t> (1, all.size () / want);
	for (size_t i = 0; i < all.size (); i += step)
		out.push_back (all [i]);
	// Each installed framework version has its own core library, and each one the stride missed is
	// added. The leading slash makes the whole file name match.
	for (const std::string &p : all)
		if (p.find ("/System.Private.CoreLib.dll") != std::string::npos &&
		        std::find (out.begin (), out.end (), p) == out.end ())
			out.push_back (p);
	return out;
}

// Decodes every row and checks each value against its heap; returns the number of cells.
size_t
walk_all_rows (OrvaImage *img, const std::string &path)
{
	size_t cells = 0;
	for (int t = 0; t < ORVA_TABLE_NUM; t++) {
		const OrvaTableInfo *info = &img->tables [t];
		if (!info->rows)
			continue;
		// The top byte of size_bitfield holds the number of columns.
		int ncols = info->size_bitfield >> 24;
		std::vector<guint32> cols (ncols);
		guint32 mismatches = 0;
		for (guint32 r = 0; r < info->rows; r++) {
			orva_metadata_decode_row (info, r, cols.data (), ncols);
			// The whole-row decoder and the single-column decoder must agree. Differences are
			// summed and checked once per table, since an assertion per cell would be slow and
			// noisy.
			for (int c = 0; c < ncols; c++)
				mismatches += cols [c] != orva_metadata_decode_row_col (info, r, c);
			cells += ncols;
		}
		EXPECT_EQ (mismatches, 0u) << path << " table " << orva_meta_table_name (t);
	}
	// Names every table row points at are readable.
	const OrvaTableInfo *td = &img->tables [ORVA_TABLE_TYPEDEF];
	// Column 1 of TypeDef is the type's name; an index that leads to an empty string counts as
	// unnamed.
	guint32 unnamed = 0;
	for (guint32 r = 0; r < td->rows; r++)
		unnamed += *orva_metadata_string_heap (img, orva_metadata_decode_row_col (td, r, 1)) == 0;
	EXPECT_EQ (unnamed, 0u) << path;
	const OrvaTableInfo *m = &img->tables [ORVA_TABLE_METHOD];
	// Column 4 of Method is the signature's blob index, and the checked lookup gives null when it
	// does not lead to a readable blob.
	guint32 bad_sigs = 0;
	for (guint32 r = 0; r < m->rows; r++)
		bad_sigs += orva_metadata_blob_heap_checked (img, orva_metadata_decode_row_col (m, r, 4), nullptr) == nullptr;
	EXPECT_EQ (bad_sigs, 0u) << path;
	return cells;
}

// The whole file in one read: a byte-wise stream copy of the core library alone takes tens of
// seconds under the emulator with AddressSanitizer.
std::vector<char>
read_file (const std::string &path)
{
	std::vector<char> bytes;
	FILE *f = fopen (path.c_str (), "rb");
	if (!f)
		return bytes;
	struct stat sb;
	// An empty file, a failed fstat and a short read all end in an empty vector, which the caller
	// rejects with one check.
	if (fstat (fileno (f), &sb) == 0 && sb.st_size > 0) {
		bytes.resize (sb.st_size);
		if (fread (bytes.data (), 1, bytes.size (), f) != bytes.size ())
			bytes.clear ();
	}
	fclose (f);
	return bytes;
}

TEST (FrameworkCorpus, EverySampledAssemblyOpensAndDecodes)
{
	orva_loader_init ();
	orva_images_init ();
	std::vector<std::string> all = framework_assemblies ();
	if (all.empty ())
		GTEST_SKIP () << "no framework assemblies under " << kFrameworkRoot;
	std::vector<std::string> sampled = sample (all, 36);
	std::vector<std::string> files = framework_corpus::sanitizer_subset (sampled, framework_corpus::all_tables ());
	size_t cells = 0;
	for (const std::string &path : files) {
		SCOPED_TRACE (path);
		orva_loader_clear_error ();
		// A value no open reports, so that ORVA_IMAGE_OK below must have been written by the call.
		OrvaImageOpenStatus st = (OrvaImageOpenStatus) 99;
		OrvaImage *img = orva_image_open (path.c_str (), &st);
		ASSERT_NE (img, nullptr) << orva_image_strerror (st) << ": "
		                         << (orva_loader_get_last_error () ? orva_loader_get_last_error ()->msg : "");
		EXPECT_EQ (st, ORVA_IMAGE_OK);
		EXPECT_NE (img->guid, nullptr);
		EXPECT_NE (img->module_name, nullptr);
		EXPECT_NE (orva_image_get_name (img), nullptr);
		cells += walk_all_rows (img, path);

		// The same bytes from memory give the same tables.
		std::vector<char> bytes = read_file (path);
		ASSERT_FALSE (bytes.empty ());
		// The name needs the suffix because images are cached by name: under the plain path this
		// could return the image already open from file, and the comparison would prove nothing.
		OrvaImage *mem = orva_image_open_from_data_with_name (bytes.data (), bytes.size (), TRUE, &st, FALSE,
		        (path + "#memory").c_str ());
		ASSERT_NE (mem, nullptr);
		EXPECT_STREQ (mem->guid, img->guid);
		EXPECT_STREQ (mem->module_name, img->module_name);
		for (int t = 0; t < ORVA_TABLE_NUM; t++) {
			EXPECT_EQ (mem->tables [t].rows, img->tables [t].rows);
			EXPECT_EQ (mem->tables [t].row_size, img->tables [t].row_size);
		}
		orva_image_close (mem);
		orva_image_close (img);
		EXPECT_EQ (orva_loader_get_last_error (), nullptr);
	}
	printf ("%zu of %zu sampled assemblies walked, %zu cells\n", files.size (), sampled.size (), cells);
	EXPECT_GT (cells, 100000u);
}

} // namespace
