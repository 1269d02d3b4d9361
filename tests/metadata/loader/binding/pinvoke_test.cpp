// DLL maps and P/Invoke resolution against the main program and a copy of the system zlib.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "double_assembly_services.h"
#include "metadata/marshal/orva-pinvoke.h"
#include "pinvoke_fixture.h"
#include "utils/orva-logger.h"

extern "C" {
// Checks how a P/Invoke declaration becomes an address: the entry names probed, the DLL maps, the
// library file names tried, and what is cached. The extern "C" functions are targets found by name
// in the test program itself through "__Internal", and each returns its own number. Tests that
// need one answer call resolve, which makes a new image per call; tests of state kept on a method
// or image hold a Decl. Maps inserted with a null image apply across images, so the tests that
// insert them use library names of their own. The candidate tests read the resolver's trace from
// stderr, where failed loads appear in the order they were tried.
int
orva_pi_beep (void)
{
	return 1;
}
int
orva_pi_beepW (void)
{
	return 2;
}
int
orva_pi_beepA (void)
{
	return 3;
}
int
orva_pi_onlyA (void)
{
	return 4;
}
int
orva_pi_open64 (void)
{
	return 5;
}
}

namespace {

using pinvoke_fixture::Resolution;
using pinvoke_fixture::resolve;

TEST (PInvoke, InternalWithCharacterSetProbing)
{
	struct Case {
		const char *entry;
		guint16 piflags;
		gpointer expect;
	};
	// The rows pin the probing order. Unicode prefers the W name, so orva_pi_beep gives
	// orva_pi_beepW although the plain name exists. ANSI prefers the plain name and falls back to
	// the A name, so orva_pi_only gives orva_pi_onlyA. NO_MANGLE takes the name as written, and
	// Unicode does not fall back to the A name, so both of those rows fail for orva_pi_only.
	const Case cases [] = {
		{ "orva_pi_beep", PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE, (gpointer) &orva_pi_beepW },
		{ "orva_pi_beep", PINVOKE_ATTRIBUTE_CHAR_SET_ANSI, (gpointer) &orva_pi_beep },
		{ "orva_pi_beep", 0, (gpointer) &orva_pi_beep },
		{ "orva_pi_beep", PINVOKE_ATTRIBUTE_CHAR_SET_AUTO, (gpointer) &orva_pi_beep },
		{ "orva_pi_only", PINVOKE_ATTRIBUTE_CHAR_SET_ANSI, (gpointer) &orva_pi_onlyA },
		{ "orva_pi_beep", PINVOKE_ATTRIBUTE_NO_MANGLE | PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE, (gpointer) &orva_pi_beep },
		{ "orva_pi_only", PINVOKE_ATTRIBUTE_NO_MANGLE, nullptr },
		{ "orva_pi_only", PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE, nullptr },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::string (c.entry) + " flags " + std::to_string (c.piflags));
		Resolution r = resolve ("/tmp/app/App.exe", "__Internal", c.entry, c.piflags);
		EXPECT_EQ (r.addr, c.expect);
		if (!c.expect) {
			EXPECT_EQ (r.exc_class, "EntryPointNotFoundException");
			// The exception names the entry as it was declared, not a suffixed name that was
			// probed.
			EXPECT_EQ (r.exc_arg, c.entry);
		} else {
			EXPECT_EQ (r.exc_class, "");
		}
	}
}

TEST (PInvoke, ResolvedAddressIsStoredAndReused)
{
	pinvoke_fixture::Decl d ("/tmp/app/App.exe", "__Internal", "orva_pi_beep", 0);
	// Both start non-null, so the null check below shows that a successful call clears the
	// exception class.
	const char *cls = "x", *arg = "x";
	gpointer a = orva_lookup_pinvoke_call (d.method (), &cls, &arg);
	EXPECT_EQ (a, (gpointer) &orva_pi_beep);
	EXPECT_EQ (cls, nullptr);
	EXPECT_EQ (d.m.addr, a);
	d.m.addr = (gpointer) &orva_pi_onlyA; // a stored address is returned as it is
	EXPECT_EQ (orva_lookup_pinvoke_call (d.method (), nullptr, nullptr), (gpointer) &orva_pi_onlyA);
}

TEST (PInvoke, DeclaredDllFindsLibPrefixedSharedObjectBesideTheImage)
{
	std::string z = pinvoke_fixture::zlib_path ();
	ASSERT_FALSE (z.empty ());
	std::string dir = pinvoke_fixture::temp_dir ();
	// App.exe itself is never written: its path only tells the resolver which directory to search.
	std::string app = dir + "/App.exe";

	// Not there yet: DllNotFoundException naming the mapped library; nothing is cached.
	Resolution miss = resolve (app, "pifoo.dll", "zlibVersion", 0);
	EXPECT_EQ (miss.addr, nullptr);
	EXPECT_EQ (miss.exc_class, "DllNotFoundException");
	EXPECT_EQ (miss.exc_arg, "pifoo.dll");

	// The name pifoo.dll loses its extension and gains the lib prefix and .so suffix to match this
	// file. The made-up name keeps a system library from satisfying the lookup by accident.
	pinvoke_fixture::copy_file (z, dir + "/libpifoo.so");
	Resolution hit = resolve (app, "pifoo.dll", "zlibVersion", 0);
	// The copy is a separate shared object with its own load address, so the test asks for a
	// non-null address and does not compare it with the system zlib's.
	EXPECT_NE (hit.addr, nullptr);
	EXPECT_EQ (hit.exc_class, "");
	void *h = dlopen (z.c_str (), RTLD_LAZY);
	EXPECT_NE (dlsym (h, "zlibVersion"), nullptr);

	// The library now loads, so the failure moves on from the library to the entry name.
	Resolution noentry = resolve (app, "pifoo.dll", "no_such_entry", 0);
	EXPECT_EQ (noentry.exc_class, "EntryPointNotFoundException");
	EXPECT_EQ (noentry.exc_arg, "no_such_entry");
}

TEST (PInvoke, GlobalMapsCaseInsensitiveAndFunctionEntries)
{
	// The "i:" prefix makes the library name match in any case; it is not part of the name itself.
	orva_dllmap_insert (nullptr, "i:PIKERNEL32", nullptr, "__Internal", nullptr);
	EXPECT_EQ (resolve ("/tmp/app/App.exe", "pikernel32", "orva_pi_beep", 0).addr, (gpointer) &orva_pi_beep);
	EXPECT_EQ (resolve ("/tmp/app/App.exe", "PiKernel32", "orva_pi_beep", 0).addr, (gpointer) &orva_pi_beep);

	// Library-only entry first in the list, then an entry for the function: the library comes
	// from the first, the function from the second.
	orva_dllmap_insert (nullptr, "pilibc", "open", "pilibc", "orva_pi_open64");
	// Inserted second but met first, because a newer entry stands ahead of older ones in the list;
	// swapping the two calls would change which entry supplies the library.
	orva_dllmap_insert (nullptr, "pilibc", nullptr, "__Internal", nullptr);
	EXPECT_EQ (resolve ("/tmp/app/App.exe", "pilibc", "open", 0).addr, (gpointer) &orva_pi_open64);
	// Exact matching without the "i:" prefix.
	Resolution r = resolve ("/tmp/app/App.exe", "PILIBC", "open", 0);
	EXPECT_EQ (r.exc_class, "DllNotFoundException");
	EXPECT_EQ (r.exc_arg, "PILIBC");
}

TEST (PInvoke, ImageMapWinsAndGlobalStillMapsTheFunction)
{
	pinvoke_fixture::Decl d ("/tmp/app/Img.exe", "piimg", "orva_pi_nothing", 0);
	orva_dllmap_insert (d.image, "piimg", nullptr, "__Internal", nullptr);
	// Had this entry been applied to d, the lookup would have found orva_pi_beepA in the program.
	// The null result below therefore shows that the global list was skipped.
	orva_dllmap_insert (nullptr, "piimg", "orva_pi_nothing", nullptr, "orva_pi_beepA");
	// The image's map changed the library, so the global list is not consulted.
	const char *cls = nullptr, *arg = nullptr;
	EXPECT_EQ (orva_lookup_pinvoke_call (d.method (), &cls, &arg), nullptr);
	EXPECT_STREQ (cls, "EntryPointNotFoundException");
	// Another image without a map gets the global function mapping (library unchanged).
	Resolution other = resolve ("/tmp/app/Other.exe", "piimg", "orva_pi_nothing", 0);
	// The entry has no target library, so the name stays "piimg". No such library loads, and the
	// call fails before an entry name is looked up.
	EXPECT_EQ (other.exc_class, "DllNotFoundException");
	EXPECT_EQ (other.exc_arg, "piimg");
}

TEST (PInvoke, BadImplMapRowsGiveNull)
{
	pinvoke_fixture::Decl d ("/tmp/app/App.exe", "__Internal", "orva_pi_beep", 0);
	// Three bad references in turn: row 0 means no row, row 9 lies past the single ImplMap row,
	// and then a valid row has a scope of 7 although there is one ModuleRef row. The null
	// out-pointers must be tolerated on each of these paths.
	d.m.implmap_idx = 0;
	EXPECT_EQ (orva_lookup_pinvoke_call (d.method (), nullptr, nullptr), nullptr);
	d.m.implmap_idx = 9;
	EXPECT_EQ (orva_lookup_pinvoke_call (d.method (), nullptr, nullptr), nullptr);
	d.m.implmap_idx = 1;
	d.image->tables [ORVA_TABLE_IMPLMAP][0][ORVA_IMPLMAP_SCOPE] = 7;
	EXPECT_EQ (orva_lookup_pinvoke_call (d.method (), nullptr, nullptr), nullptr);
}

TEST (PInvokeDeathTest, MethodWithoutPInvokeFlagAborts)
{
	// The rows are all valid, which leaves the cleared flag as the only reason to abort.
	pinvoke_fixture::Decl d ("/tmp/app/App.exe", "__Internal", "orva_pi_beep", 0);
	d.m.flags = 0;
	EXPECT_DEATH (orva_lookup_pinvoke_call (d.method (), nullptr, nullptr), "");
}

} // namespace

namespace {

std::string
traced (const std::function<void ()> &fn)
{
	// Traced before the capture starts, so whatever this prints stays out of the returned text.
	orva_trace (ORVAEG_LOG_LEVEL_DEBUG, ORVA_TRACE_ALL, "init");
	orva_trace_set_level (ORVAEG_LOG_LEVEL_INFO);
	orva_trace_set_mask (ORVA_TRACE_DLLIMPORT);
	// Google Test allows one stderr capture at a time, so fn must not start another.
	testing::internal::CaptureStderr ();
	fn ();
	std::string out = testing::internal::GetCapturedStderr ();
	// These are fixed values, not the ones in force before the call, so a caller cannot keep a
	// level or mask of its own across traced.
	orva_trace_set_level (ORVAEG_LOG_LEVEL_ERROR);
	orva_trace_set_mask (ORVA_TRACE_ALL);
	return out;
}

// The paths of "DllImport error loading library" traces, in order.
std::vector<std::string>
failed_loads (const std::string &out)
{
	std::vector<std::string> paths;
	const std::string key = "DllImport error loading library '";
	for (size_t at = out.find (key); at != std::string::npos; at = out.find (key, at + 1)) {
		size_t start = at + key.size ();
		// Takes the text up to the closing quote. Without one, find gives npos, the count becomes
		// huge and substr stops at the end of the text.
		paths.push_back (out.substr (start, out.find ('\'', start) - start));
	}
	return paths;
}

size_t
index_of (const std::vector<std::string> &v, const std::string &s)
{
	// A missing string gives v.size (), which callers compare with the size to tell whether it was
	// tried.
	return std::find (v.begin (), v.end (), s) - v.begin ();
}

// Each candidate ends with a load of the bare candidate name: its last occurrence.
size_t
last_index_of (const std::vector<std::string> &v, const std::string &s)
{
	auto it = std::find (v.rbegin (), v.rend (), s);
	// Turns the reverse position into a forward index: with 5 elements and the last match at index
	// 3, rend - it is 4, and 4 - 1 is 3. A missing string gives v.size (), as in index_of.
	return it == v.rend () ? v.size () : (size_t) (v.rend () - it - 1);
}

TEST (PInvokeCandidates, NameVariantsInOrderAndTheSupportLibraryLast)
{
	std::vector<std::string> tried =
	        failed_loads (traced ([] { resolve ("/tmp/pi-app/App.exe", "pinolib.dll", "f", 0); }));
	ASSERT_FALSE (tried.empty ());
	EXPECT_EQ (tried [0].rfind ("/tmp/pi-app/", 0), 0u) << tried [0]; // the image's directory first
	size_t bare = last_index_of (tried, "pinolib.dll"), stripped = last_index_of (tried, "pinolib"),
	       prefixed = last_index_of (tried, "libpinolib.dll");
	// A name that was never tried has the index tried.size (), so this chain, ending in a value
	// below the size, proves both the order and that all three names were tried.
	EXPECT_LT (bare, stripped);
	EXPECT_LT (stripped, prefixed);
	EXPECT_LT (prefixed, tried.size ());
	// An ordinary library name must not reach the support library; kernel32.dll below does, as its
	// last resort.
	EXPECT_EQ (index_of (tried, "libOrvaSupportW.so"), tried.size ());

	tried = failed_loads (traced ([] { resolve ("/tmp/pi-app/App.exe", "kernel32.dll", "f", 0); }));
	ASSERT_FALSE (tried.empty ());
	EXPECT_EQ (tried.back (), "libOrvaSupportW.so");

	tried = failed_loads (traced ([] { resolve ("/tmp/pi-app/App.exe", "/opt/pi/none.dll", "f", 0); }));
	ASSERT_GE (tried.size (), 3u);
	// A declared absolute path is tried as it stands before anything else. The lib prefix then
	// goes before the file name, not before the whole path.
	EXPECT_EQ (tried [0], "/opt/pi/none.dll");
	EXPECT_LT (last_index_of (tried, "/opt/pi/none"), last_index_of (tried, "/opt/pi/libnone.dll"));
	EXPECT_LT (last_index_of (tried, "/opt/pi/libnone.dll"), tried.size ());
}

TEST (PInvokeCandidates, LibraryIsCachedPerImage)
{
	pinvoke_fixture::Decl first ("/tmp/pi-app/App.exe", "__Internal", "orva_pi_beep", 0);
	guint32 name = first.image->add_string ("orva_pi_onlyA");
	// A second import from the same library: its scope is ModuleRef row 1 again, with another
	// entry name.
	first.image->add_row (ORVA_TABLE_IMPLMAP, { PINVOKE_ATTRIBUTE_CHAR_SET_ANSI, 0, name, 1 });
	// Copied before the first lookup, while addr is still null. A later copy would carry the
	// stored address and return early without touching the library cache.
	fake::Method second = first.m;
	second.implmap_idx = 2;
	std::string out = traced ([&] { orva_lookup_pinvoke_call (first.method (), nullptr, nullptr); });
	EXPECT_NE (out.find ("DllImport attempting to load: '__Internal'."), std::string::npos) << out;
	out = traced ([&] { orva_lookup_pinvoke_call ((OrvaMethod *) (void *) &second, nullptr, nullptr); });
	// The second method still searches the library for its own entry, but the library comes from
	// the image's cache and is not loaded again.
	EXPECT_EQ (out.find ("DllImport attempting to load"), std::string::npos) << out;
	EXPECT_NE (out.find ("DllImport searching in: '__Internal' ('__Internal')."), std::string::npos) << out;
	EXPECT_EQ (second.addr, (gpointer) &orva_pi_onlyA);
	EXPECT_NE (first.image->pinvoke_scopes, nullptr);
}

} // namespace
