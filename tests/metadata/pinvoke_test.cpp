// DLL maps and P/Invoke resolution against the main program and a copy of the system zlib.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "double_assembly_services.h"
#include "metadata/orva-pinvoke.h"
#include "pinvoke_fixture.h"

extern "C" {
// C linkage keeps these names unmangled, so a lookup by text in the main program can find them.
// The tests compare addresses and do not call the functions.
int orva_pi_beep(void) { return 1; }
int orva_pi_beepW(void) { return 2; }
int orva_pi_beepA(void) { return 3; }
// There is no plain orva_pi_only, which makes the suffix probing visible.
int orva_pi_onlyA(void) { return 4; }
int orva_pi_open64(void) { return 5; }
}

namespace {

using pinvoke_fixture::Resolution;
using pinvoke_fixture::resolve;

TEST(PInvoke, InternalWithCharacterSetProbing)
{
	struct Case {
		const char *entry;
		guint16 piflags;
		gpointer expect;
	};
	// Unicode prefers the W function even though the plain name exists, while ANSI takes the plain
	// name first and falls back to the A one. NO_MANGLE turns the suffixes off, so orva_pi_only is
	// then not found, and Unicode does not fall back to A either.
	const Case cases[] = {
	    {"orva_pi_beep", PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE, (gpointer)&orva_pi_beepW},
	    {"orva_pi_beep", PINVOKE_ATTRIBUTE_CHAR_SET_ANSI, (gpointer)&orva_pi_beep},
	    {"orva_pi_beep", 0, (gpointer)&orva_pi_beep},
	    {"orva_pi_beep", PINVOKE_ATTRIBUTE_CHAR_SET_AUTO, (gpointer)&orva_pi_beep},
	    {"orva_pi_only", PINVOKE_ATTRIBUTE_CHAR_SET_ANSI, (gpointer)&orva_pi_onlyA},
	    {"orva_pi_beep", PINVOKE_ATTRIBUTE_NO_MANGLE | PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE, (gpointer)&orva_pi_beep},
	    {"orva_pi_only", PINVOKE_ATTRIBUTE_NO_MANGLE, nullptr},
	    {"orva_pi_only", PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.entry) + " flags " + std::to_string(c.piflags));
		Resolution r = resolve("/tmp/app/App.exe", "__Internal", c.entry, c.piflags);
		EXPECT_EQ(r.addr, c.expect);
		if (!c.expect) {
			EXPECT_EQ(r.exc_class, "EntryPointNotFoundException");
			EXPECT_EQ(r.exc_arg, c.entry);
		} else {
			EXPECT_EQ(r.exc_class, "");
		}
	}
}

TEST(PInvoke, ResolvedAddressIsStoredAndReused)
{
	pinvoke_fixture::Decl d("/tmp/app/App.exe", "__Internal", "orva_pi_beep", 0);
	// The markers are not null, so the check on cls below shows that a successful call clears it.
	const char *cls = "x", *arg = "x";
	gpointer a = orva_lookup_pinvoke_call(d.method(), &cls, &arg);
	EXPECT_EQ(a, (gpointer)&orva_pi_beep);
	EXPECT_EQ(cls, nullptr);
	EXPECT_EQ(d.m.addr, a);
	// Planting a different function tells reuse from a second lookup, which would give
	// orva_pi_beep again.
	d.m.addr = (gpointer)&orva_pi_onlyA; // a stored address is returned as it is
	EXPECT_EQ(orva_lookup_pinvoke_call(d.method(), nullptr, nullptr), (gpointer)&orva_pi_onlyA);
}

TEST(PInvoke, DeclaredDllFindsLibPrefixedSharedObjectBesideTheImage)
{
	std::string z = pinvoke_fixture::zlib_path();
	ASSERT_FALSE(z.empty());
	std::string dir = pinvoke_fixture::temp_dir();
	std::string app = dir + "/App.exe";

	// Not there yet: DllNotFoundException naming the mapped library; nothing is cached.
	Resolution miss = resolve(app, "pifoo.dll", "zlibVersion", 0);
	EXPECT_EQ(miss.addr, nullptr);
	EXPECT_EQ(miss.exc_class, "DllNotFoundException");
	EXPECT_EQ(miss.exc_arg, "pifoo.dll");

	// The declared "pifoo.dll" matches this file only after losing its extension and gaining the
	// lib prefix and .so. Asking again for the same name also shows that the earlier miss does not
	// stick.
	pinvoke_fixture::copy_file(z, dir + "/libpifoo.so");
	Resolution hit = resolve(app, "pifoo.dll", "zlibVersion", 0);
	EXPECT_NE(hit.addr, nullptr);
	EXPECT_EQ(hit.exc_class, "");
	void *h = dlopen(z.c_str(), RTLD_LAZY);
	// Confirms that the system library really exports the symbol. The address is not compared with
	// the hit, because the copy is a separate file and is loaded on its own.
	EXPECT_NE(dlsym(h, "zlibVersion"), nullptr);

	// The library loads but the function is absent, so the exception names the entry point and not
	// the library.
	Resolution noentry = resolve(app, "pifoo.dll", "no_such_entry", 0);
	EXPECT_EQ(noentry.exc_class, "EntryPointNotFoundException");
	EXPECT_EQ(noentry.exc_arg, "no_such_entry");
}

TEST(PInvoke, GlobalMapsCaseInsensitiveAndFunctionEntries)
{
	// A null image puts the entry in the global list. Nothing here takes it out again, so other
	// tests must use different library names.
	orva_dllmap_insert(nullptr, "i:PIKERNEL32", nullptr, "__Internal", nullptr);
	EXPECT_EQ(resolve("/tmp/app/App.exe", "pikernel32", "orva_pi_beep", 0).addr, (gpointer)&orva_pi_beep);
	EXPECT_EQ(resolve("/tmp/app/App.exe", "PiKernel32", "orva_pi_beep", 0).addr, (gpointer)&orva_pi_beep);

	// Library-only entry first in the list, then an entry for the function: the library comes
	// from the first, the function from the second.
	orva_dllmap_insert(nullptr, "pilibc", "open", "pilibc", "orva_pi_open64");
	orva_dllmap_insert(nullptr, "pilibc", nullptr, "__Internal", nullptr);
	EXPECT_EQ(resolve("/tmp/app/App.exe", "pilibc", "open", 0).addr, (gpointer)&orva_pi_open64);
	// Exact matching without the "i:" prefix.
	Resolution r = resolve("/tmp/app/App.exe", "PILIBC", "open", 0);
	EXPECT_EQ(r.exc_class, "DllNotFoundException");
	EXPECT_EQ(r.exc_arg, "PILIBC");
}

TEST(PInvoke, ImageMapWinsAndGlobalStillMapsTheFunction)
{
	pinvoke_fixture::Decl d("/tmp/app/Img.exe", "piimg", "orva_pi_nothing", 0);
	orva_dllmap_insert(d.image, "piimg", nullptr, "__Internal", nullptr);
	// The null target library means that this entry changes the function name alone.
	orva_dllmap_insert(nullptr, "piimg", "orva_pi_nothing", nullptr, "orva_pi_beepA");
	// The image's map changed the library, so the global list is not consulted.
	const char *cls = nullptr, *arg = nullptr;
	// Had the global entry been used, the name would have become orva_pi_beepA, which the main
	// program has, and the lookup would succeed.
	EXPECT_EQ(orva_lookup_pinvoke_call(d.method(), &cls, &arg), nullptr);
	EXPECT_STREQ(cls, "EntryPointNotFoundException");
	// Another image without a map gets the global function mapping (library unchanged).
	Resolution other = resolve("/tmp/app/Other.exe", "piimg", "orva_pi_nothing", 0);
	// The function is mapped, but the library is still "piimg", which cannot be loaded, so the
	// failure comes before the function is looked up.
	EXPECT_EQ(other.exc_class, "DllNotFoundException");
	EXPECT_EQ(other.exc_arg, "piimg");
}

TEST(PInvoke, BadImplMapRowsGiveNull)
{
	pinvoke_fixture::Decl d("/tmp/app/App.exe", "__Internal", "orva_pi_beep", 0);
	d.m.implmap_idx = 0;
	EXPECT_EQ(orva_lookup_pinvoke_call(d.method(), nullptr, nullptr), nullptr);
	d.m.implmap_idx = 9;
	EXPECT_EQ(orva_lookup_pinvoke_call(d.method(), nullptr, nullptr), nullptr);
	// Rows count from 1, so index 1 selects the row at position 0 that the next line damages. It
	// must be valid again, or the bad scope would not be reached.
	d.m.implmap_idx = 1;
	d.image->tables[ORVA_TABLE_IMPLMAP][0][ORVA_IMPLMAP_SCOPE] = 7;
	EXPECT_EQ(orva_lookup_pinvoke_call(d.method(), nullptr, nullptr), nullptr);
}

TEST(PInvokeDeathTest, MethodWithoutPInvokeFlagAborts)
{
	pinvoke_fixture::Decl d("/tmp/app/App.exe", "__Internal", "orva_pi_beep", 0);
	// A missing flag is a broken precondition that ends the process, not a lookup failure that
	// returns null. The check runs in a child process, and the empty pattern accepts any message.
	d.m.flags = 0;
	EXPECT_DEATH(orva_lookup_pinvoke_call(d.method(), nullptr, nullptr), "");
}

} // namespace
