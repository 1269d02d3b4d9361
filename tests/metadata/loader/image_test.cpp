// Image opening from memory and from file, the table layout, the image cache and close, and
// the refusal of malformed images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/metadata/double_services.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "tests/metadata/pe_builder.h"

using petest::Builder;
using petest::Layout;
using petest::put16;
using petest::put32;

namespace {

// Feeds small images assembled by Builder to the image loader and checks the fields, heaps,
// tables, resources, cache keys, hooks and refusals that result. The image cache belongs to the
// process, and a Builder image has the assembly name "test" unless changed, so tests close what
// they open to leave no key for the next one. ensure_runtime initialises the loader and the cache
// once, and the fixture clears the loader error around each test. Where the builder offers no
// setting, a test patches the finished bytes at offsets taken from Layout, before opening them.
// Tests that install unload hooks remove them again.
void
ensure_runtime ()
{
	static bool done = false;
	if (!done) {
		orva_loader_init ();
		orva_images_init ();
		done = true;
	}
}

std::string
temp_path (const char *stem)
{
	// The process id separates parallel runs and the counter separates files within one run, even
	// when they share a stem.
	static std::atomic<int> n{ 0 };
	char buf [256];
	snprintf (buf, sizeof buf, "/tmp/orva-md-test-%d-%d-%s", (int) getpid (), n++, stem);
	return buf;
}

std::string
write_file (const std::vector<uint8_t> &d, const char *stem)
{
	std::string p = temp_path (stem);
	// The stream is a temporary, so it is flushed and closed at the end of this statement, before
	// the path is handed out for opening.
	std::ofstream (p, std::ios::binary).write ((const char *) d.data (), d.size ());
	return p;
}

// Supplies a loader without a pending error, since an error left by one test would otherwise be
// visible to the next.
class ImageTest : public testing::Test {
protected:
	void SetUp () override
	{
		ensure_runtime ();
		orva_loader_clear_error ();
	}
	void TearDown () override { orva_loader_clear_error (); }

	// Opens a copy of the bytes, so a test may change, free or reopen d afterwards. The name
	// becomes the cache key, so reusing one while its image is still open returns that image and
	// ignores the new bytes.
	OrvaImage *open_mem (std::vector<uint8_t> &d, OrvaImageOpenStatus *st, const char *name = nullptr)
	{
		return orva_image_open_from_data_with_name ((char *) d.data (), (guint32) d.size (), TRUE, st, FALSE, name);
	}
};

TEST_F (ImageTest, OpensMinimalImageFromMemory)
{
	Builder b;
	uint32_t sig = b.add_blob (std::string ("\x06\x08", 2));
	uint32_t fname = b.add_string ("count");
	// Table 4 is the Field table, read back below as ORVA_TABLE_FIELD. The row holds the flags,
	// the name's string index and the signature's blob index.
	b.tables [4] = { { 0x0001, fname, sig } };
	std::vector<uint8_t> d = b.build ();
	OrvaImageOpenStatus st = (OrvaImageOpenStatus) 99;
	OrvaImage *img = open_mem (d, &st, "minimal");
	ASSERT_NE (img, nullptr);
	EXPECT_EQ (st, ORVA_IMAGE_OK);
	EXPECT_STREQ (orva_image_get_filename (img), "minimal");
	EXPECT_STREQ (orva_image_get_name (img), "test");
	EXPECT_STREQ (img->module_name, "test.dll");
	EXPECT_STREQ (img->version, "v4.0.30319");
	// The first three groups print as little-endian numbers: bytes 00 01 02 03 read 03020100. The
	// last eight bytes print in stored order.
	EXPECT_STREQ (orva_image_get_guid (img), "03020100-0504-0706-0809-0A0B0C0D0E0F");
	EXPECT_EQ (img->md_version_major, 1);
	EXPECT_EQ (orva_image_get_table_rows (img, ORVA_TABLE_FIELD), 1);
	// A table number with nothing behind it gives zero rows and a null table, not an out-of-range
	// read.
	EXPECT_EQ (orva_image_get_table_rows (img, 45), 0);
	EXPECT_EQ (orva_image_get_table_info (img, 45), nullptr);
	guint32 cols [3];
	orva_metadata_decode_row (&img->tables [ORVA_TABLE_FIELD], 0, cols, 3);
	EXPECT_EQ (cols [0], 1u);
	EXPECT_STREQ (orva_metadata_string_heap (img, cols [1]), "count");
	guint32 len = 0;
	const char *blob = orva_metadata_blob_heap_checked (img, cols [2], &len);
	ASSERT_NE (blob, nullptr);
	EXPECT_EQ (len, 2u);
	EXPECT_EQ (blob [0], 6);
	// One image can be found by file name, by assembly name and by GUID. The close below holds the
	// last reference and must remove the name keys.
	EXPECT_EQ (orva_image_loaded ("minimal"), img);
	EXPECT_EQ (orva_image_loaded ("test"), img);
	EXPECT_EQ (orva_image_loaded_by_guid ("03020100-0504-0706-0809-0A0B0C0D0E0F"), img);
	orva_image_close (img);
	EXPECT_EQ (orva_image_loaded ("minimal"), nullptr);
	EXPECT_EQ (orva_image_loaded ("test"), nullptr);
}

TEST_F (ImageTest, CopiedMemoryImageOutlivesCallerBuffer)
{
	Builder b;
	std::vector<uint8_t> *d = new std::vector<uint8_t> (b.build ());
	OrvaImageOpenStatus st;
	OrvaImage *img = open_mem (*d, &st);
	ASSERT_NE (img, nullptr);
	// Overwriting before the delete matters: freed memory often keeps its old content, and a
	// loader that still pointed into it could pass by luck.
	memset (d->data (), 0xEE, d->size ());
	delete d;
	EXPECT_STREQ (img->module_name, "test.dll");
	orva_image_close (img);
}

TEST_F (ImageTest, UncopiedImagesFromOneBlockShareTheName)
{
	Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImageOpenStatus st;
	// FALSE means the bytes are not copied, so d has to outlive both references. Without a given
	// name the block's address forms the key, and that is why the second open finds the first
	// image.
	OrvaImage *a = orva_image_open_from_data ((char *) d.data (), d.size (), FALSE, &st);
	OrvaImage *c = orva_image_open_from_data ((char *) d.data (), d.size (), FALSE, &st);
	ASSERT_NE (a, nullptr);
	EXPECT_EQ (a, c);
	EXPECT_EQ (a->ref_count, 2);
	char want [64];
	snprintf (want, sizeof want, "data-%p", (void *) d.data ());
	EXPECT_STREQ (a->name, want);
	orva_image_close (a);
	orva_image_close (c);
}

TEST_F (ImageTest, EmptyDataIsInvalid)
{
	OrvaImageOpenStatus st = ORVA_IMAGE_OK;
	char c = 0;
	// A valid pointer with length zero, then a null pointer with a length: either alone is enough
	// for refusal. The status is reset between them so that each call must set it itself.
	EXPECT_EQ (orva_image_open_from_data (&c, 0, TRUE, &st), nullptr);
	EXPECT_EQ (st, ORVA_IMAGE_IMAGE_INVALID);
	st = ORVA_IMAGE_OK;
	EXPECT_EQ (orva_image_open_from_data (nullptr, 10, TRUE, &st), nullptr);
	EXPECT_EQ (st, ORVA_IMAGE_IMAGE_INVALID);
}

TEST_F (ImageTest, OpenFromFileTwiceSharesOneImage)
{
	Builder b;
	std::string path = write_file (b.build (), "twice.dll");
	OrvaImageOpenStatus st = (OrvaImageOpenStatus) 99;
	OrvaImage *a = orva_image_open (path.c_str (), &st);
	ASSERT_NE (a, nullptr);
	EXPECT_EQ (st, ORVA_IMAGE_OK);
	st = (OrvaImageOpenStatus) 99;
	OrvaImage *c = orva_image_open (path.c_str (), &st);
	EXPECT_EQ (a, c);
	EXPECT_EQ (st, (OrvaImageOpenStatus) 99); // a cache hit leaves the status alone
	EXPECT_EQ (a->ref_count, 2);
	EXPECT_TRUE (a->raw_buffer_used);
	orva_image_close (a);
	// The first close only drops a reference, so the path still finds the image until the second
	// close.
	EXPECT_EQ (orva_image_loaded (path.c_str ()), a);
	orva_image_close (c);
	EXPECT_EQ (orva_image_loaded (path.c_str ()), nullptr);
	unlink (path.c_str ());
}

TEST_F (ImageTest, PeOnlyAndRawOpensSkipTheCache)
{
	Builder b;
	std::string path = write_file (b.build (), "layers.dll");
	OrvaImageOpenStatus st = (OrvaImageOpenStatus) 99;
	OrvaImage *pe = orva_pe_file_open (path.c_str (), &st);
	ASSERT_NE (pe, nullptr);
	EXPECT_EQ (st, ORVA_IMAGE_OK);
	// The two opens stop at different depths: the PE open has read the section table but no
	// metadata, and the raw open has not got as far as the sections. Neither result is shared, so
	// each needs its own close.
	EXPECT_EQ (pe->image_info->cli_section_count, 1);
	EXPECT_EQ (pe->heap_tables.data, nullptr); // no CLI layer
	EXPECT_EQ (orva_image_loaded (path.c_str ()), nullptr);
	OrvaImage *raw = orva_image_open_raw (path.c_str (), &st);
	ASSERT_NE (raw, nullptr);
	EXPECT_EQ (raw->image_info->cli_section_count, 0);
	EXPECT_NE (pe, raw);
	orva_image_close (pe);
	orva_image_close (raw);
	unlink (path.c_str ());
}

TEST_F (ImageTest, MissingFileIsErrno)
{
	OrvaImageOpenStatus st = ORVA_IMAGE_OK;
	EXPECT_EQ (orva_image_open ("/nonexistent/dir/none.dll", &st), nullptr);
	EXPECT_EQ (st, ORVA_IMAGE_ERROR_ERRNO);
	EXPECT_STREQ (orva_image_strerror (ORVA_IMAGE_IMAGE_INVALID), "File does not contain a valid CIL image");
	EXPECT_STREQ (orva_image_strerror (ORVA_IMAGE_OK), "success");
	// A number outside the enumeration falls through to the general text.
	EXPECT_STREQ (orva_image_strerror ((OrvaImageOpenStatus) 42), "Internal error");
}

TEST_F (ImageTest, EightThreadsRegisterOneImage)
{
	Builder b;
	std::string path = write_file (b.build (), "threads.dll");
	OrvaImage *got [8] = {};
	std::vector<std::thread> threads;
	// i is captured by value, so each thread writes its own slot of got and no lock is needed. The
	// slots are read after the joins.
	for (int i = 0; i < 8; i++)
		threads.emplace_back ([&, i] { got [i] = orva_image_open (path.c_str (), nullptr); });
	for (auto &t : threads)
		t.join ();
	for (int i = 0; i < 8; i++)
		EXPECT_EQ (got [i], got [0]);
	ASSERT_NE (got [0], nullptr);
	// Threads may load the file at the same time, but one image gets registered. The others must
	// end up with a reference to it, which makes exactly eight.
	EXPECT_EQ (got [0]->ref_count, 8);
	for (int i = 0; i < 8; i++)
		orva_image_close (got [i]);
	EXPECT_EQ (orva_image_loaded (path.c_str ()), nullptr);
	unlink (path.c_str ());
}

TEST_F (ImageTest, SecondAssemblyOfTheSameNameKeepsOnlyItsFileKey)
{
	Builder b1, b2;
	// A different GUID makes these two distinct modules that share only the assembly name.
	b2.guid [0] = 0x55;
	std::vector<uint8_t> d1 = b1.build (), d2 = b2.build ();
	OrvaImageOpenStatus st;
	OrvaImage *i1 = open_mem (d1, &st, "one");
	OrvaImage *i2 = open_mem (d2, &st, "two");
	ASSERT_NE (i1, nullptr);
	ASSERT_NE (i2, nullptr);
	// The first image to register keeps the assembly name; the second can be found by its file
	// name alone.
	EXPECT_EQ (orva_image_loaded ("test"), i1);
	EXPECT_EQ (orva_image_loaded ("two"), i2);
	orva_image_close (i2);
	// Closing the second image must not take away a key that belongs to the first.
	EXPECT_EQ (orva_image_loaded ("test"), i1);
	orva_image_close (i1);
}

/* Images sharing keys (a file name, an assembly name, one's file name being the other's
 * assembly name), opened and closed in every order: once the last reference is gone no key
 * finds anything, so the shutdown walk of the cache meets no freed image. Each image's
 * assembly is "test". */
TEST_F (ImageTest, NoKeyOutlivesTheLastCloseWhateverTheOrder)
{
	struct Case {
		const char *what;
		std::vector<const char *> names; // opened in this order, a name appearing twice shares
		std::vector<int> close_order; // indexes into names
	};
	const Case cases [] = {
		{ "same assembly, first closed first", { "one", "two" }, { 0, 1 } },
		{ "same assembly, last closed first", { "one", "two" }, { 1, 0 } },
		{ "a file named as the other's assembly, opened after", { "one", "test" }, { 0, 1 } },
		{ "a file named as the other's assembly, opened before", { "test", "one" }, { 0, 1 } },
		{ "one file twice and another assembly between", { "one", "two", "one" }, { 0, 1, 2 } },
		{ "one file twice, the later reference closed first", { "one", "two", "one" }, { 2, 1, 0 } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		std::vector<std::vector<uint8_t>> data;
		std::vector<OrvaImage *> images;
		for (size_t i = 0; i < c.names.size (); i++) {
			Builder b;
			// Each image gets its own GUID, so the keys under test are the names.
			b.guid [0] = (char) (0x40 + i);
			data.push_back (b.build ());
		}
		for (size_t i = 0; i < c.names.size (); i++) {
			OrvaImageOpenStatus st;
			// A repeated name returns the image already open although the bytes differ. In the
			// "one", "two", "one" rows entries 0 and 2 are therefore one image with two
			// references, and each entry still needs its own close.
			images.push_back (open_mem (data [i], &st, c.names [i]));
			ASSERT_NE (images.back (), nullptr);
		}
		for (int i : c.close_order)
			orva_image_close (images [i]);
		for (const char *key : { "one", "two", "test" })
			EXPECT_EQ (orva_image_loaded_full (key, FALSE), nullptr) << key;
	}
}

/* Threads open the same file by path and close it while its first reference is dropped: the
 * decision to unload and a lookup that takes a reference must not interleave, so at the end the
 * cache holds nothing under the path or the assembly name. */
TEST_F (ImageTest, OpensByPathRacingTheLastCloseLeaveNoKey)
{
	Builder b;
	std::string path = write_file (b.build (), "race.dll");
	for (int round = 0; round < 10; round++) {
		OrvaImage *first = orva_image_open (path.c_str (), nullptr);
		ASSERT_NE (first, nullptr);
		// Holds the threads at the start so that their opens overlap with the close of first, not
		// with thread creation.
		std::atomic<bool> go{ false };
		std::vector<std::thread> threads;
		for (int t = 0; t < 3; t++) {
			threads.emplace_back ([&] {
				while (!go.load ())
					std::this_thread::yield ();
				for (int i = 0; i < 10; i++) {
					// An open either takes a reference on the live image or loads the file afresh
					// after the unload. Both outcomes give a reference that must be closed.
					OrvaImage *img = orva_image_open (path.c_str (), nullptr);
					if (img)
						orva_image_close (img);
				}
			});
		}
		go.store (true);
		orva_image_close (first);
		for (auto &t : threads)
			t.join ();
		// Checked after the joins, when every reference of this round is gone. A key left here
		// would point at a freed image.
		EXPECT_EQ (orva_image_loaded_full (path.c_str (), FALSE), nullptr);
		EXPECT_EQ (orva_image_loaded_full ("test", FALSE), nullptr);
	}
	unlink (path.c_str ());
}

/* Shut-down while other threads still open, look up and close images: the walk and the freeing of
 * the tables wait for the lookups under way, and lookups after it find nothing. Run in a child,
 * because it takes the tables down. */
TEST_F (ImageTest, CleanupRacingLookupsAndClosesIsSafe)
{
	// The fast style forks and runs the block directly in the child, without starting the test
	// program again.
	GTEST_FLAG_SET (death_test_style, "fast");
	EXPECT_EXIT (
	        {
		        Builder b;
		        std::vector<uint8_t> data = b.build ();
		        for (int round = 0; round < 40; round++) {
			        // Each round needs new tables, because the clean-up at the end of the previous
			        // round took them down.
			        orva_images_init ();
			        OrvaImage *kept = open_mem (data, nullptr, "kept");
			        std::atomic<bool> stop{ false };
			        std::atomic<int> progress{ 0 };
			        std::vector<std::thread> threads;
			        for (int t = 0; t < 3; t++) {
				        threads.emplace_back ([&, t] {
					        char name [32];
					        snprintf (name, sizeof name, "racer-%d", t);
					        while (!stop.load ()) {
						        orva_image_loaded_full ("kept", FALSE);
						        OrvaImage *img = open_mem (data, nullptr, name);
						        if (img)
							        orva_image_close (img);
						        progress++;
					        }
				        });
			        }
			        // Waits for three finished passes in total, possibly all by one thread, so
			        // that the clean-up lands among running lookups and closes.
			        while (progress.load () < 3)
				        std::this_thread::yield ();
			        orva_images_cleanup ();
			        // The threads keep going until after the clean-up, which exercises lookups,
			        // opens and closes on tables that are already gone.
			        stop.store (true);
			        for (auto &t : threads)
				        t.join ();
			        // Exit code 2 fails the test, since the parent expects 0. _exit also skips the
			        // exit handlers the child inherited.
			        if (orva_image_loaded_full ("kept", FALSE))
				        _exit (2);
			        // The reference taken before the clean-up is still held, so closing it has to
			        // work without the tables.
			        orva_image_close (kept);
		        }
		        _exit (0);
	        },
	        testing::ExitedWithCode (0), "");
}

TEST_F (ImageTest, UnloadHooksRunNewestFirst)
{
	// Static because a lambda must capture nothing to convert to the hook's function pointer. The
	// clear that follows is needed when the test is repeated in one process.
	static std::vector<int> calls;
	calls.clear ();
	auto h = [] (OrvaImage *, gpointer ud) { calls.push_back ((int) (intptr_t) ud); };
	orva_install_image_unload_hook (h, (gpointer) 1);
	orva_install_image_unload_hook (h, (gpointer) 2);
	// A hook is identified by function and user data together: the function matches here but 3
	// does not, so both hooks must still fire below.
	orva_remove_image_unload_hook (h, (gpointer) 3); // no match: nothing removed
	Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "hooks");
	ASSERT_NE (img, nullptr);
	orva_image_close (img);
	EXPECT_EQ (calls, (std::vector<int>{ 2, 1 }));
	// Unload hooks apply to images of the whole process and would otherwise fire in later tests.
	orva_remove_image_unload_hook (h, (gpointer) 1);
	orva_remove_image_unload_hook (h, (gpointer) 2);
	calls.clear ();
	img = open_mem (d, nullptr, "hooks");
	orva_image_close (img);
	EXPECT_TRUE (calls.empty ());
}

// The clean-up hooks of higher layers run once for each image that really closes (not for a
// close that only drops a reference), after the unload hooks, in the order they were added;
// adding one again keeps one entry.
TEST_F (ImageTest, CleanupHooksRunOncePerClosedImageInOrderAdded)
{
	static std::vector<std::pair<char, OrvaImage *>> calls;
	// This test never removes the clean-up hooks, so they stay registered for later tests.
	// Clearing this flag at the end turns them into no-ops.
	static bool recording;
	calls.clear ();
	recording = true;
	auto unload = [] (OrvaImage *img, gpointer) { if (recording) calls.push_back({'u', img}); };
	auto first = [] (OrvaImage *img) { if (recording) calls.push_back({'1', img}); };
	auto second = [] (OrvaImage *img) { if (recording) calls.push_back({'2', img}); };
	orva_image_add_cleanup_hook (first);
	orva_image_add_cleanup_hook (second);
	// Adding first again must neither add a second call nor move it behind second, so the expected
	// order stays 'u', '1', '2'.
	orva_image_add_cleanup_hook (first);
	orva_install_image_unload_hook (unload, nullptr);

	Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImageOpenStatus st;
	OrvaImage *shared = orva_image_open_from_data ((char *) d.data (), d.size (), FALSE, &st);
	ASSERT_NE (shared, nullptr);
	ASSERT_EQ (orva_image_open_from_data ((char *) d.data (), d.size (), FALSE, &st), shared);
	calls.clear (); // the second open made a record of its own, found the cached one and closed its own
	// Two references are held, so this close only lowers the count and must run no hook; the next
	// one really closes the image.
	orva_image_close (shared);
	EXPECT_TRUE (calls.empty ());
	orva_image_close (shared);
	std::vector<std::pair<char, OrvaImage *>> want = { { 'u', shared }, { '1', shared }, { '2', shared } };
	EXPECT_EQ (calls, want);

	calls.clear ();
	// A second image shows that the hooks stay registered after one close and receive the image
	// being closed.
	OrvaImage *other = open_mem (d, nullptr, "cleanup-other");
	ASSERT_NE (other, nullptr);
	orva_image_close (other);
	recording = false;
	orva_remove_image_unload_hook (unload, nullptr);
	want = { { 'u', other }, { '1', other }, { '2', other } };
	EXPECT_EQ (calls, want);
}

TEST_F (ImageTest, Pe32PlusIsFolded)
{
	Builder b;
	b.pe32plus = true;
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "pe32plus");
	ASSERT_NE (img, nullptr);
	// The machine field follows the four-byte PE signature and is little-endian: 0x64 | (0x86 <<
	// 8) is 0x8664, the x64 machine.
	EXPECT_EQ (img->image_info->pe_header [4] | (img->image_info->pe_header [5] << 8), 0x8664);
	EXPECT_STREQ (img->module_name, "test.dll");
	orva_image_close (img);
}

TEST_F (ImageTest, ManifestResourceBounds)
{
	Builder b;
	// A little-endian length of 3, the bytes "abc", one byte of padding, then at offset 8 a length
	// of 0: 12 bytes in all. The size is passed because of the embedded zeros. "abc" is a literal
	// of its own because its letters are hex digits and would be swallowed by the \x escape before
	// it.
	b.resources = std::string ("\x03\x00\x00\x00"
	                           "abc"
	                           "\x00"
	                           "\x00\x00\x00\x00",
	        12);
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "resources");
	ASSERT_NE (img, nullptr);
	guint32 size = 99;
	const char *r = orva_image_get_resource (img, 0, &size);
	// The pointer is past the four-byte length, and size counts the data alone.
	ASSERT_NE (r, nullptr);
	EXPECT_EQ (size, 3u);
	EXPECT_EQ (memcmp (r, "abc", 3), 0);
	size = 99;
	EXPECT_NE (orva_image_get_resource (img, 8, &size), nullptr); // S - 4: zero-length resource
	EXPECT_EQ (size, 0u);
	// With S = 12, offset 8 leaves exactly the four bytes of a length field, while offset 9 leaves
	// three and is refused.
	EXPECT_EQ (orva_image_get_resource (img, 9, &size), nullptr); // S - 3
	// In 32 bits 0xFFFFFFFE + 4 is 2, so a bounds check that adds first would accept this offset.
	EXPECT_EQ (orva_image_get_resource (img, 0xFFFFFFFEu, &size), nullptr); // would wrap
	orva_image_close (img);

	// A length that claims more than the resource block holds is refused.
	Builder c;
	// The length reads as 0xFFFFFFF0 with only four bytes behind it.
	c.resources = std::string ("\xF0\xFF\xFF\xFF"
	                           "abcd",
	        8);
	std::vector<uint8_t> e = c.build ();
	img = open_mem (e, nullptr, "resources2");
	ASSERT_NE (img, nullptr);
	EXPECT_EQ (orva_image_get_resource (img, 0, &size), nullptr);
	orva_image_close (img);
}

TEST_F (ImageTest, Win32ResourceLookup)
{
	// A resource directory: type 16 -> resource 1 -> language 1033 -> data entry.
	std::vector<uint8_t> dir (88, 0);
	// Writes a directory with one entry: a 16-byte header whose count of numbered entries is at
	// +14, then an id and an offset of four bytes each. That makes 24 bytes, so the three levels
	// start at 0, 24 and 48, and the 16-byte data entry fills 72 to 88.
	auto dir_entries = [&] (uint32_t at, uint32_t id, uint32_t offset) {
		put16 (dir, at + 14, 1);
		put32 (dir, at + 16, id);
		put32 (dir, at + 20, offset);
	};
	// The high bit of an offset marks a further directory. The language entry below has it clear,
	// so its 72 leads to the data entry.
	dir_entries (0, 16, 0x80000000u | 24);
	dir_entries (24, 1, 0x80000000u | 48);
	dir_entries (48, 1033, 72);
	put32 (dir, 72, 0x1234);
	put32 (dir, 76, 5);
	Builder b;
	b.resources = std::string (dir.begin (), dir.end ());
	Layout l;
	std::vector<uint8_t> d = b.build (&l);
	// Points the PE header at the resource directory. In a PE32 header the data directories start
	// 120 bytes after the signature, each takes 8 bytes, and the resource one has index 2. The
	// address is the section's RVA plus the block's distance from the start of the section's raw
	// data.
	put32 (d, l.pe_offset + 120 + 2 * 8, l.section_rva + (l.resources - l.section_raw));
	OrvaImage *img = open_mem (d, nullptr, "win32res");
	ASSERT_NE (img, nullptr);
	testing::internal::CaptureStderr (); // a one-section image: the section 1 check complains
	// Language 0 accepts any language and so finds the 1033 entry; 1033 asks for it by number, and
	// 7 must find nothing.
	guint32 *entry = (guint32 *) orva_image_lookup_resource (img, 1, 0, nullptr);
	guint32 *by_lang = (guint32 *) orva_image_lookup_resource (img, 1, 1033, nullptr);
	void *wrong_lang = orva_image_lookup_resource (img, 1, 7, nullptr);
	void *wrong_id = orva_image_lookup_resource (img, 2, 0, nullptr);
	// A language entry that points back at the root as a directory ends at the depth limit.
	put32 (d, l.resources + 68, 0x80000000u);
	// Opened under a new name because "win32res" is still open and would be returned without the
	// patched bytes.
	OrvaImage *loop = open_mem (d, nullptr, "win32loop");
	void *looped = loop ? orva_image_lookup_resource (loop, 1, 0, nullptr) : nullptr;
	// The capture ends before the first assertion, since a failing ASSERT returns at once and
	// would leave stderr captured.
	testing::internal::GetCapturedStderr ();
	ASSERT_NE (entry, nullptr);
	EXPECT_EQ (entry [0], 0x1234u);
	EXPECT_EQ (entry [1], 5u);
	ASSERT_NE (by_lang, nullptr);
	EXPECT_EQ (wrong_lang, nullptr);
	EXPECT_EQ (wrong_id, nullptr);
	EXPECT_EQ (looped, nullptr);
	// The lookup hands its result over to the caller, who frees it.
	orvaeg_g_free (entry);
	orvaeg_g_free (by_lang);
	orva_image_close (img);
	if (loop)
		orva_image_close (loop);
}

TEST_F (ImageTest, ModuleListedWithoutMetadataIsNotOpened)
{
	Builder b;
	uint32_t name = b.add_string ("part.netmodule");
	// The File row is matched to the ModuleRef row by name, so both use the same string.
	b.tables [ORVA_TABLE_MODULEREF] = { { name } };
	b.tables [ORVA_TABLE_FILE] = { { 1, name, 0 } }; // Flags 1: holds no metadata
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "/tmp/orva-md-modules/main.dll");
	ASSERT_NE (img, nullptr);
	EXPECT_EQ (img->module_count, 1u);
	EXPECT_EQ (orva_image_load_module (img, 1), nullptr);
	// The load takes a one-based number and this array is zero-based. The module counts as dealt
	// with even though the result was null, so a null module alone does not mean that it was never
	// tried.
	EXPECT_TRUE (img->modules_loaded [0]);
	// One past the module count.
	EXPECT_EQ (orva_image_load_module (img, 2), nullptr);
	orva_image_close (img);
}

TEST_F (ImageTest, PublicKeyAndModuleLoadBounds)
{
	Builder b;
	uint32_t key = b.add_blob ("KEYBYTES");
	// Table 32 is the Assembly table, and column 6 of its single row is the public key's blob
	// index.
	b.tables [32][0][6] = key;
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "pubkey");
	ASSERT_NE (img, nullptr);
	guint32 size = 0;
	const char *k = orva_image_get_public_key (img, &size);
	ASSERT_NE (k, nullptr);
	EXPECT_EQ (size, 8u);
	EXPECT_EQ (memcmp (k, "KEYBYTES", 8), 0);
	// Module and file numbers start at one, so 0 is never valid; 1 is refused too because this
	// image lists no modules or files.
	EXPECT_EQ (orva_image_load_module (img, 0), nullptr);
	EXPECT_EQ (orva_image_load_module (img, 1), nullptr);
	EXPECT_EQ (orva_image_load_file_for_image (img, 1), nullptr);
	EXPECT_FALSE (orva_image_has_authenticode_entry (img));
	EXPECT_EQ (orva_image_get_strong_name (img, &size), nullptr);
	orva_image_close (img);
}

TEST_F (ImageTest, ModuleCctorDetection)
{
	Builder b;
	uint32_t mod = b.add_string ("<Module>"), cctor = b.add_string (".cctor"), foo = b.add_string ("Foo");
	b.tables [6] = { { 0, 0, 0x1800, foo, 0, 1 }, { 0, 0, 0x1800, cctor, 0, 1 } };
	// A type's methods run from its first method number up to the next type's. With no next type,
	// <Module> owns both methods, Foo in row 1 and .cctor in row 2.
	b.tables [2] = { { 0, mod, 0, 0, 1, 1 } };
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "cctor");
	ASSERT_NE (img, nullptr);
	orva_image_check_for_module_cctor (img);
	EXPECT_TRUE (img->checked_module_cctor);
	EXPECT_TRUE (img->has_module_cctor);
	orva_image_close (img);

	b.tables [2] = { { 0, mod, 0, 0, 1, 1 }, { 0, foo, 0, 0, 1, 2 } }; // <Module> owns only method 1
	d = b.build ();
	img = open_mem (d, nullptr, "cctor2");
	ASSERT_NE (img, nullptr);
	orva_image_check_for_module_cctor (img);
	// The check is remembered when the answer is no as well, so both flags are needed to tell
	// "none" from "not checked yet".
	EXPECT_TRUE (img->checked_module_cctor);
	EXPECT_FALSE (img->has_module_cctor);
	orva_image_close (img);
}

TEST_F (ImageTest, ProfilerHearsLoadAndUnload)
{
	doubles::install_profiler_hooks ();
	doubles::module_events.clear ();
	doubles::module_loaded.clear ();
	Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "profiled");
	ASSERT_NE (img, nullptr);
	orva_image_close (img);
	std::vector<int> codes;
	// Keeps the events of this image only. It is already closed, so img serves here as an address
	// to compare and must not be read through.
	for (auto &e : doubles::module_events)
		if (e.first == img)
			codes.push_back (e.second);
	EXPECT_EQ (codes, (std::vector<int>{ 0, 2, 3 }));
	ASSERT_FALSE (doubles::module_loaded.empty ());
	EXPECT_EQ (doubles::module_loaded.back ().second, 0);
}

TEST_F (ImageTest, VerifierMessageFailsTheLoad)
{
	// The double's switch is global. It is put back before the first expectation, so that the rest
	// of the test and later tests load images normally.
	doubles::verifier_pe_fail = 1;
	Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImageOpenStatus st = ORVA_IMAGE_OK;
	testing::internal::CaptureStderr ();
	OrvaImage *img = open_mem (d, &st, "verified");
	std::string err = testing::internal::GetCapturedStderr ();
	doubles::verifier_pe_fail = 0;
	EXPECT_EQ (img, nullptr);
	EXPECT_EQ (st, ORVA_IMAGE_IMAGE_INVALID);
	EXPECT_NE (err.find ("Could not load image verified due to bad PE data (verifier double)"), std::string::npos);
	// A load that fails must leave no key in the cache.
	EXPECT_EQ (orva_image_loaded ("verified"), nullptr);
}

TEST_F (ImageTest, PropertiesAndPoolAllocation)
{
	Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = open_mem (d, nullptr, "props");
	ASSERT_NE (img, nullptr);
	int subject;
	// The address of subject is merely a key, combined with property number 0; its value is never
	// read.
	orva_image_property_insert (img, &subject, 0, (gpointer) 0x1234);
	EXPECT_EQ (orva_image_property_lookup (img, &subject, 0), (gpointer) 0x1234);
	// Removal takes no property number, only the subject.
	orva_image_property_remove (img, &subject);
	EXPECT_EQ (orva_image_property_lookup (img, &subject, 0), nullptr);
	// The copy lives in the image's memory pool, as the check below confirms, so it is not freed
	// separately and must not be used after the close.
	char *s = orva_image_strdup (img, "abc");
	EXPECT_STREQ (s, "abc");
	EXPECT_TRUE (orva_mempool_contains_addr (img->mempool, s));
	orva_image_close (img);
}

} // namespace

// Declared by hand: with C linkage the linker compares only the name, so a change to the
// parameters of the definition must be repeated here.
extern "C" OrvaBoolean ves_icall_get_resources_ptr (OrvaObject *assembly, gpointer *result, gint32 *size);

// The unmanaged resource of an assembly (identifier 101, any language): its data where the image
// maps it, refused when the entry points outside the image or its size runs past the image's end.
TEST_F (ImageTest, UnmanagedResourceOfAnAssembly)
{
	struct Case {
		const char *what;
		uint32_t id;
		int data_at; // offset of the data in the directory block, -1: an RVA far outside the image
		uint32_t size; // 0xffffffff: up to the block's end plus one byte
		bool found;
	};
	const Case cases [] = {
		{ "found", 101, 80, 8, true },
		{ "other identifier", 100, 80, 8, false },
		{ "data outside the image", 101, -1, 8, false },
		{ "size past the image's end", 101, 80, 0xffffffffu, false },
	};
	for (const Case &c : cases) {
		// type 10 -> resource id -> language 0 -> data entry at 72, data at 80.
		std::vector<uint8_t> dir (88, 0);
		auto dir_entries = [&] (uint32_t at, uint32_t id, uint32_t offset) {
			put16 (dir, at + 14, 1);
			put32 (dir, at + 16, id);
			put32 (dir, at + 20, offset);
		};
		dir_entries (0, 10, 0x80000000u | 24);
		dir_entries (24, c.id, 0x80000000u | 48);
		dir_entries (48, 0, 72);
		memcpy (&dir [80], "payload!", 8);
		Builder b;
		b.resources = std::string (dir.begin (), dir.end ());
		Layout l;
		std::vector<uint8_t> d = b.build (&l);
		uint32_t dir_rva = l.section_rva + (l.resources - l.section_raw);
		put32 (d, l.pe_offset + 120 + 2 * 8, dir_rva);
		// The data entry begins with an RVA, not an offset in the directory, so 80 becomes dir_rva
		// + 80. The other value lies far beyond the sections of this small image.
		put32 (d, l.resources + 72, c.data_at < 0 ? 0x7fff0000u : dir_rva + (uint32_t) c.data_at);
		// One byte more than remains: if the payload started at 900 in a file of 1000 bytes, the
		// size would be 100 + 1 = 101. This catches a bounds check that is off by one.
		put32 (d, l.resources + 76, c.size != 0xffffffffu ? c.size : (uint32_t) (d.size () - (l.resources + 80)) + 1);
		OrvaImage *img = open_mem (d, nullptr, "unmanagedres");
		ASSERT_NE (img, nullptr) << c.what;
		OrvaAssembly assembly;
		// Only the image is filled in; the remaining fields are zero.
		memset (&assembly, 0, sizeof (assembly));
		assembly.image = img;
		// Imitates the managed assembly object: the header comes first and the assembly pointer
		// directly after it. The call receives the header's address and reads the pointer behind
		// it, so the member order matters.
		struct {
			OrvaObject header;
			OrvaAssembly *assembly;
		} object = { {}, &assembly };
		gpointer data = nullptr;
		gint32 size = -1;
		testing::internal::CaptureStderr (); // a one-section image: the section 1 check complains
		OrvaBoolean ok = ves_icall_get_resources_ptr (&object.header, &data, &size);
		testing::internal::GetCapturedStderr ();
		EXPECT_EQ (ok, c.found) << c.what;
		if (c.found) {
			ASSERT_NE (data, nullptr);
			EXPECT_EQ (size, 8);
			EXPECT_EQ (memcmp (data, "payload!", 8), 0);
		}
		// A null result pointer or a null object is refused in each case, including the one whose
		// resource exists.
		EXPECT_FALSE (ves_icall_get_resources_ptr (&object.header, nullptr, &size)) << c.what;
		EXPECT_FALSE (ves_icall_get_resources_ptr (nullptr, &data, &size)) << c.what;
		// Each case reuses the name "unmanagedres", so without this close the next one would get
		// this image from the cache.
		orva_image_close (img);
	}
}
