// The core library search, partial names in the cache, friend assemblies and the
// skip-verification request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "double_assembly_services.h"
#include "metadata/loader/assembly-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/orva-config.h"
#include "pinvoke_fixture.h"

namespace {

class Corlib : public testing::Test {
protected:
	// The loader keeps its state in globals, so each test starts from cleared ones. The second
	// slot of default_path is owned memory, filled when a core library brings a facades directory,
	// and is therefore freed before it is cleared. The root need not exist on disk, since files
	// are opened through the fakes.
	void SetUp () override
	{
		fake::reset ();
		orva_assemblies_cleanup ();
		unsetenv ("ORVA_CFG_DIR");
		orva_set_config_dir ("/nonexistent-cfg");
		orvaeg_g_strfreev (extra_gac_paths);
		extra_gac_paths = nullptr;
		orvaeg_g_strfreev (assemblies_path);
		assemblies_path = nullptr;
		corlib = nullptr;
		orvaeg_g_free (default_path [1]);
		default_path [1] = nullptr;
		orva_assembly_setrootdir ("/root/lib");
		orva_assemblies_init ();
	}
	void TearDown () override
	{
		// The core library found by a test is a fake, so the global must not keep pointing to it
		// once the test is over.
		corlib = nullptr;
		orvaeg_g_free (default_path [1]);
		default_path [1] = nullptr;
	}
};

std::vector<std::string> preload_names;
// The hook only notes the name. Returning null tells the loader that no assembly was supplied, so
// the normal search goes on.
OrvaAssembly *
record_preload (OrvaAssemblyName *aname, char **, gpointer)
{
	preload_names.push_back (aname->name);
	return nullptr;
}

TEST_F (Corlib, SearchOrderAndSecondRequestDoesNoProbing)
{
	// The empty entry between the two colons is dropped: the probed paths below contain nothing
	// for it.
	orva_set_assemblies_path ("/p1::/p2");
	preload_names.clear ();
	orva_install_assembly_preload_hook (record_preload, nullptr);
	static const OrvaRuntimeInfo two = { "v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } };
	OrvaImageOpenStatus status;
	EXPECT_EQ (orva_assembly_load_corlib (&two, &status), nullptr);
	EXPECT_EQ (preload_names, std::vector<std::string>{ "mscorlib.dll" });
	// The order has three stages: each directory of the list as it stands, then each one with
	// orva/2.0 appended, and last the root directory. A match in an earlier stage wins even if a
	// later stage has one too.
	EXPECT_EQ (fake::opened_paths (),
	        (std::vector<std::string>{ "/p1/mscorlib.dll", "/p2/mscorlib.dll", "/p1/orva/2.0/mscorlib.dll",
	                "/p2/orva/2.0/mscorlib.dll", "/root/lib/orva/2.0/mscorlib.dll" }));

	// This is the fourth of the paths just tried. The earlier failure was not remembered, so the
	// next request searches again and finds it.
	OrvaImage *core = fake::make_image ("/p2/orva/2.0/mscorlib.dll", "mscorlib", 2);
	fake::put_file (core->name, core);
	OrvaAssembly *found = orva_assembly_load_corlib (&two, &status);
	ASSERT_NE (found, nullptr);
	EXPECT_STREQ (found->aname.name, "mscorlib");

	fake::events.clear ();
	// The framework version differs on purpose. Once a core library is loaded it is returned
	// whatever the request describes, so nothing is opened and the 4.5 facades directory is not
	// set either.
	static const OrvaRuntimeInfo other = { "v4.0.30319", "4.5", { { 4, 0, 0, 0 } } };
	EXPECT_EQ (orva_assembly_load_corlib (&other, nullptr), found);
	EXPECT_TRUE (fake::opened_paths ().empty ());
	EXPECT_EQ (default_path [1], nullptr);

	// Any name "mscorlib" on the probing road answers the core library.
	OrvaAssemblyName an{};
	an.name = "mscorlib.dll";
	EXPECT_EQ (orva_assembly_load (&an, "/app", nullptr), found);

	// Making an assembly of another mscorlib image gives the core library and references its image.
	OrvaImage *second = fake::make_image ("/else/mscorlib.dll", "mscorlib", 2);
	// The count is taken beforehand because the call must add one reference to the image of the
	// core library already loaded. The image passed in gains none and stays at 1.
	int before = core->ref_count;
	OrvaImageOpenStatus st = ORVA_IMAGE_IMAGE_INVALID;
	EXPECT_EQ (orva_assembly_load_from (second, "/else/mscorlib.dll", &st), found);
	EXPECT_EQ (st, ORVA_IMAGE_OK);
	EXPECT_EQ (core->ref_count, before + 1);
	EXPECT_EQ (second->ref_count, 1);
}

TEST_F (Corlib, Framework45AddsTheFacadesDirectory)
{
	static const OrvaRuntimeInfo v45 = { "v4.0.30319", "4.5", { { 4, 0, 0, 0 } } };
	OrvaImage *core = fake::make_image ("/root/lib/orva/4.5/mscorlib.dll", "mscorlib", 4);
	fake::put_file (core->name, core);
	ASSERT_NE (orva_assembly_load_corlib (&v45, nullptr), nullptr);
	// The directory is derived from the place where the core library was found, so it is set only
	// after a successful load.
	ASSERT_NE (default_path [1], nullptr);
	EXPECT_STREQ (default_path [1], "/root/lib/orva/4.5/Facades");
	fake::events.clear ();
	OrvaAssemblyName an{};
	an.name = "Facade.dll";
	orva_assembly_load (&an, nullptr, nullptr);
	// The root directory is probed first and the facades directory second, following the order of
	// the slots in default_path.
	EXPECT_EQ (fake::opened_paths (),
	        (std::vector<std::string>{ "/root/lib/Facade.dll", "/root/lib/orva/4.5/Facades/Facade.dll" }));
}

class PartialName : public Corlib {
protected:
	// The base SetUp runs first because it resets the globals and sets its own root, which is then
	// replaced. Real directories are needed here since the cache is chosen from by listing it,
	// while the images inside remain fakes.
	void SetUp () override
	{
		Corlib::SetUp ();
		root = pinvoke_fixture::temp_dir ();
		orva_assembly_setrootdir (root.c_str ());
		// Usable entries have the form version_culture_token, with nothing between the underscores
		// for the neutral culture. The last two do not fit that form and must be passed over.
		for (const char *entry : { "2.0.0.0__b77a5c561934e089", "1.0.5000.0__b77a5c561934e089",
		             "3.0.0.0_de_b77a5c561934e089", "4.0.0.0__0123456789abcdef", "junk", "a_b" }) {
			std::string d = root + "/orva/gac/Part/" + entry;
			EXPECT_EQ (0, system (("mkdir -p " + d).c_str ()));
			OrvaImage *image = fake::make_image (d + "/Part.dll", "Part");
			fake::put_file (image->name, image);
		}
	}
	std::string chosen (const char *name)
	{
		fake::events.clear ();
		OrvaAssembly *a = orva_assembly_load_with_partial_name (name, nullptr);
		if (!a)
			return "<none>";
		EXPECT_TRUE (a->in_gac);
		std::string path = fake::opened_paths ().back ();
		std::string d = path.substr (0, path.rfind ('/'));
		return d.substr (d.rfind ('/') + 1);
	}
	std::string root;
};

TEST_F (PartialName, ChoosesByVersionCultureAndToken)
{
	EXPECT_EQ (chosen ("Part, PublicKeyToken=b77a5c561934e089, Culture=neutral"), "2.0.0.0__b77a5c561934e089");
	EXPECT_EQ (chosen ("Part, Version=1.0.5000.0, PublicKeyToken=b77a5c561934e089"), "1.0.5000.0__b77a5c561934e089");
	EXPECT_EQ (chosen ("Part, Culture=de"), "3.0.0.0_de_b77a5c561934e089");
	EXPECT_EQ (chosen ("Part"), "4.0.0.0__0123456789abcdef");
	EXPECT_EQ (chosen ("Part, Version=9.9.9.9"), "<none>");
	EXPECT_EQ (chosen ("Part, Bar=1"), "<none>");
}

TEST_F (PartialName, UnknownNamesRaiseTheResolveEventAndBadNamesProbeNothing)
{
	fake::set_current_domain (fake::make_domain (1, nullptr));
	EXPECT_EQ (chosen ("Missing, Culture=neutral"), "<none>");
	bool raised = false;
	// The event has to be looked for before the next call to chosen, which clears the list. It
	// must carry the whole name as requested, not just the simple name.
	for (auto &e : fake::events)
		raised |= e.what == "resolve-event" && e.detail == "Missing, Culture=neutral";
	EXPECT_TRUE (raised);
	EXPECT_EQ (chosen (".."), "<none>");
	for (auto &p : fake::opened_paths ())
		EXPECT_EQ (p.find ("gac"), std::string::npos);
}

// Builds the value of an attribute with one string argument: the prolog 01 00, a length byte, the
// text, and two zero bytes for no named arguments. FriendA gives length 7. The byte FF in place of
// the length stands for a null string. One length byte is enough only for text under 128 bytes.
std::vector<guint8>
ivt_blob (const std::string &s, bool null_string = false)
{
	std::vector<guint8> b = { 0x01, 0x00 };
	if (null_string) {
		b.push_back (0xFF);
	} else {
		b.push_back ((guint8) s.size ());
		b.insert (b.end (), s.begin (), s.end ());
	}
	b.push_back (0);
	b.push_back (0);
	return b;
}

TEST_F (Corlib, FriendsFromInternalsVisibleTo)
{
	fake::Class other_class;
	fake::Method ivt_ctor, other_ctor;
	ivt_ctor.klass = &fake::internals_visible_to_class;
	other_ctor.klass = &other_class;
	std::vector<std::vector<guint8>> blobs = {
		ivt_blob ("FriendA"),
		ivt_blob ("", true),
		ivt_blob ("Bad, Bar=1"),
		ivt_blob ("NotIvt"),
		{ 0x01, 0x00, 0x05 }, // too short
		{ 0x01, 0x00, 0x40, 'A', 'B', 0, 0 }, // length past the data
		ivt_blob ("FriendB, Version=1.0.0.0"),
	};
	std::vector<OrvaMethod *> ctors (blobs.size (), (OrvaMethod *) (void *) &ivt_ctor);
	// Index 3 is the NotIvt blob. Its data is well formed and only its constructor belongs to
	// another class, so it must be left out for that reason alone. Keep the index in step with the
	// list above.
	ctors [3] = (OrvaMethod *) (void *) &other_ctor;
	// The entries follow the header in one block, so the size grows with the number of blobs. The
	// entries point into the vectors and do not copy them, which is why blobs must outlive the
	// structure.
	size_t size = sizeof (OrvaCustomAttrInfo) + blobs.size () * sizeof (OrvaCustomAttrEntry);
	OrvaCustomAttrInfo *info = (OrvaCustomAttrInfo *) calloc (1, size);
	info->num_attrs = (int) blobs.size ();
	for (size_t i = 0; i < blobs.size (); i++) {
		info->attrs [i].ctor = ctors [i];
		info->attrs [i].data = blobs [i].data ();
		info->attrs [i].data_size = (guint32) blobs [i].size ();
	}
	fake::custom_attrs = info;

	OrvaAssembly ass{};
	orva_assembly_load_friends (&ass);
	std::vector<std::string> names;
	for (OrvaegSList *l = ass.friend_assembly_names; l; l = l->next)
		names.push_back (((OrvaAssemblyName *) l->data)->name);
	// Of the seven blobs only the first and the last are usable. The list comes out in reverse
	// because each new name is put at its head.
	EXPECT_EQ (names, (std::vector<std::string>{ "FriendB", "FriendA" }));
	EXPECT_TRUE (ass.friend_assembly_names_inited);

	fake::events.clear ();
	// The flag set by the first call makes the second return without asking for the attributes
	// again.
	orva_assembly_load_friends (&ass);
	EXPECT_TRUE (fake::events.empty ());
	free (info);

	OrvaAssembly none{};
	fake::custom_attrs = nullptr;
	// Having no attributes is an answer as well: the flag is set with an empty list, so the
	// question is not asked again.
	orva_assembly_load_friends (&none);
	EXPECT_TRUE (none.friend_assembly_names_inited);
	EXPECT_EQ (none.friend_assembly_names, nullptr);
}

// Each character becomes its own byte followed by zero, which is little-endian UTF-16 for plain
// ASCII text only.
std::vector<guint8>
utf16 (const std::string &s)
{
	std::vector<guint8> out;
	for (char c : s) {
		out.push_back ((guint8) c);
		out.push_back (0);
	}
	return out;
}

// Builds the binary form of a permission set: a dot, the count 1, the type name with its length,
// then the properties with their length. For SkipVerification the property part is 21 bytes: four
// leading bytes, 16 for the name and one for the value. The type name has 65 characters, so single
// length bytes are enough.
std::vector<guint8>
binary_set (const char *property, guint8 value, guint8 kind = 0x02)
{
	std::string type = "System.Security.Permissions.SecurityPermissionAttribute, mscorlib";
	std::vector<guint8> props = { 1, 0x54, kind, (guint8) strlen (property) };
	props.insert (props.end (), property, property + strlen (property));
	props.push_back (value);
	std::vector<guint8> b = { '.', 1, (guint8) type.size () };
	b.insert (b.end (), type.begin (), type.end ());
	b.push_back ((guint8) props.size ());
	b.insert (b.end (), props.begin (), props.end ());
	return b;
}

TEST_F (Corlib, SkipVerificationRequests)
{
	struct Case {
		std::vector<guint8> blob;
		guint32 action, parent;
		bool expect;
	};
	// The XML form needs the word as the value of the Flags attribute, not as element text. The
	// same blob counts only with action 8 and parent 2, and changing either one refuses it. The
	// binary form needs the right property, of the boolean kind and with value 1. The last blob
	// announces 127 bytes of name but holds one.
	const Case cases [] = {
		{ utf16 ("<PermissionSet><IPermission Flags=\"SkipVerification\"/></PermissionSet>"), 8, 2, true },
		{ utf16 ("<PermissionSet><IPermission>SkipVerification</IPermission></PermissionSet>"), 8, 2, false },
		{ utf16 ("<PermissionSet><IPermission Flags=\"SkipVerification\"/></PermissionSet>"), 9, 2, false },
		{ utf16 ("<PermissionSet><IPermission Flags=\"SkipVerification\"/></PermissionSet>"), 8, 5, false },
		{ binary_set ("SkipVerification", 1), 8, 2, true },
		{ binary_set ("SkipVerification", 0), 8, 2, false },
		{ binary_set ("SkipVerification", 1, 0x08), 8, 2, false },
		{ binary_set ("Execution", 1), 8, 2, false },
		{ { '.', 5, 0x7F, 'S' }, 8, 2, false }, // truncated
	};
	for (const Case &c : cases) {
		OrvaImage *image = fake::make_image ("/app/Sec.dll", "Sec");
		guint32 blob = image->add_blob (c.blob);
		image->add_row (ORVA_TABLE_DECLSECURITY, { c.action, c.parent, blob });
		OrvaAssembly ass{};
		ass.image = image;
		EXPECT_EQ (!!orva_assembly_has_skip_verification (&ass), c.expect);
		// The field holds more than the answer: 3 is a remembered yes and 2 a remembered no, while
		// the 0 of a fresh structure means not yet determined.
		EXPECT_EQ (ass.skipverification, c.expect ? 3u : 2u);
		// Cached: the rows are not read again.
		image->tables.clear ();
		EXPECT_EQ (!!orva_assembly_has_skip_verification (&ass), c.expect);
		delete image;
	}
}

} // namespace
