// Class records from real images: every TypeDef of the core library and the fixtures, lookup by
// token, name and nested path, the core library's roots and primitives, and the well-known
// classes.
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "metadata/loader/assembly-internals.h"
#include "tests/metadata/types/class-loader/class_fixture.h"


using namespace class_tests;

namespace {

// Every TypeDef row gives a class or a recorded failure; nothing aborts.
void
load_every_typedef (OrvaImage *image)
{
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_TYPEDEF);
	// Metadata rows are numbered from 1, so the loop runs to rows inclusive. Row 5 becomes token
	// 0x02000005, the table number in the top byte.
	for (int i = 1; i <= rows; i++) {
		guint32 token = ORVA_TOKEN_TYPE_DEF | (guint32) i;
		OrvaError error;
		OrvaClass *klass = orva_class_create_from_typedef (image, token, &error);
		// A row that gives no class must at least have set the error, so a silent NULL fails the
		// test. The error is released before moving on because the next pass starts with a fresh
		// one.
		if (!klass) {
			EXPECT_FALSE (orva_error_ok (&error)) << image->name << " " << std::hex << token;
			orva_error_cleanup (&error);
			continue;
		}
		EXPECT_EQ (klass->type_token, token);
		EXPECT_EQ (orva_class_get (image, token), klass) << "a token asked twice gives one record";
		EXPECT_EQ (orva_loader_get_last_error (), nullptr);
		// The expectation above does not stop the loop, so an error left pending by this row is
		// dropped here and not counted against the next one.
		orva_loader_clear_error ();
	}
}

} // namespace

TEST (ClassLoading, EveryTypeDefOfTheCoreLibraryAndTheFixtures)
{
	// GTEST_SKIP returns from the function it stands in, so this check has to be in the test body
	// itself, ahead of any use of core_image (), which may be NULL.
	NEED_CORLIB ();
	load_every_typedef (core_image ());
	for (const char *f : { "members.dll", "generics.dll", "xlib.dll", "xclient.dll", "forwarders.dll",
	             "bodies.dll", "cmods.dll", "pinvoke.dll", "resources.dll", "hello.exe", "classes.dll" }) {
		OrvaImage *image = fixture (f);
		if (!image) {
			// ADD_FAILURE is not fatal: a fixture that does not load is reported and the remaining
			// ones are still walked.
			ADD_FAILURE () << f << " did not load";
			continue;
		}
		load_every_typedef (image);
	}
}

TEST (ClassLoading, TokensOutsideTheTypeDefTableAreBadImageErrors)
{
	NEED_CORLIB ();
	int rows = orva_image_get_table_rows (core_image (), ORVA_TABLE_TYPEDEF);
	// Row 0, which no table has, then one row past the end, then row 1 of the TypeRef table, where
	// the row is plausible but the table is wrong.
	for (guint32 token : { 0x02000000u, ORVA_TOKEN_TYPE_DEF | (guint32) (rows + 1), 0x01000001u }) {
		OrvaError error;
		EXPECT_EQ (orva_class_create_from_typedef (core_image (), token, &error), nullptr);
		char expected [64];
		// %x prints no leading zero, so the first token is expected as "Invalid typedef token
		// 2000000".
		snprintf (expected, sizeof (expected), "Invalid typedef token %x", token);
		EXPECT_STREQ (orva_error_get_message (&error), expected);
		orva_error_cleanup (&error);
	}
}

TEST (ClassLoading, CoreLibraryRootsAndPrimitives)
{
	NEED_CORLIB ();
	OrvaClass *object = by_name (core_image (), "System", "Object");
	ASSERT_NE (object, nullptr);
	EXPECT_EQ (object->parent, nullptr);
	EXPECT_EQ (object->instance_size, 8);
	EXPECT_EQ (object->byval_arg.type, ORVA_TYPE_OBJECT);
	OrvaClass *module = by_name (core_image (), "", "<Module>");
	ASSERT_NE (module, nullptr);
	EXPECT_EQ (module->parent, nullptr);
	EXPECT_EQ (module->instance_size, 0);
	EXPECT_EQ (by_name (core_image (), "System", "String")->byval_arg.type, ORVA_TYPE_STRING);

	const struct {
		const char *name;
		guint8 type;
		bool blittable;
	} cases [] = {
		{ "Boolean", ORVA_TYPE_BOOLEAN, false },
		{ "Char", ORVA_TYPE_CHAR, false },
		{ "Void", ORVA_TYPE_VOID, false },
		{ "SByte", ORVA_TYPE_I1, true },
		{ "Byte", ORVA_TYPE_U1, true },
		{ "Int16", ORVA_TYPE_I2, true },
		{ "UInt16", ORVA_TYPE_U2, true },
		{ "Int32", ORVA_TYPE_I4, true },
		{ "UInt32", ORVA_TYPE_U4, true },
		{ "Int64", ORVA_TYPE_I8, true },
		{ "UInt64", ORVA_TYPE_U8, true },
		{ "Single", ORVA_TYPE_R4, true },
		{ "Double", ORVA_TYPE_R8, true },
		{ "IntPtr", ORVA_TYPE_I, true },
		{ "UIntPtr", ORVA_TYPE_U, true },
		{ "TypedReference", ORVA_TYPE_TYPEDBYREF, true },
	};
	for (const auto &c : cases) {
		OrvaClass *k = by_name (core_image (), "System", c.name);
		ASSERT_NE (k, nullptr) << c.name;
		EXPECT_TRUE (k->valuetype) << c.name;
		EXPECT_EQ (k->byval_arg.type, c.type) << c.name;
		EXPECT_EQ (k->this_arg.type, c.type) << c.name;
		// this_arg is the by-reference form of the same type, so it shares the element type with
		// byval_arg and differs in the byref flag.
		EXPECT_TRUE (k->this_arg.byref) << c.name;
		EXPECT_EQ ((bool) k->blittable, c.blittable) << c.name;
	}
	OrvaClass *e = by_name (core_image (), "System", "Enum");
	// Enum is the base of the enums but is itself a reference type, so neither flag may be set on
	// it.
	EXPECT_FALSE (e->valuetype);
	EXPECT_FALSE (e->enumtype);
	EXPECT_TRUE (by_name (core_image (), "System", "ValueType")->blittable);
	EXPECT_TRUE (by_name (core_image (), "System", "MulticastDelegate")->delegate);
}

TEST (ClassLookup, NestedPathsAndTheirLimits)
{
	NEED_CORLIB ();
	OrvaImage *members = fixture ("members.dll");
	ASSERT_NE (members, nullptr);
	OrvaClass *outer = by_name (members, "Fixtures.Members", "Outer");
	ASSERT_NE (outer, nullptr);
	OrvaClass *hidden = by_name (members, "Fixtures.Members", "Outer/Inner/Deepest/Hidden");
	ASSERT_NE (hidden, nullptr);
	// The NestedClass rows give the same class.
	OrvaClass *k = hidden;
	// The walk goes from the innermost class outwards, and inserting at the front turns the names
	// back into path order.
	std::vector<std::string> chain;
	for (; k; k = k->nesting_class)
		chain.insert (chain.begin (), k->name);
	EXPECT_EQ (chain, (std::vector<std::string>{ "Outer", "Inner", "Deepest", "Hidden" }));
	EXPECT_EQ (hidden->nesting_class->nesting_class->nesting_class, outer);
	// The iterator must start as NULL; its address is passed to each call so that the enumeration
	// can keep its place, and NULL ends it.
	gpointer iter = NULL;
	bool found = false;
	while (OrvaClass *n = orva_class_get_nested_types (hidden->nesting_class, &iter))
		found |= n == hidden;
	EXPECT_TRUE (found);

	EXPECT_EQ (by_name (members, "Fixtures.Members", "Outer/Missing"), nullptr);
	// 6 + 1024 = 1030 characters: an overlong path has to come back as NULL like any other name
	// that is not found.
	std::string long_name = "Outer/" + std::string (1024, 'x');
	EXPECT_EQ (by_name (members, "Fixtures.Members", long_name.c_str ()), nullptr);
	EXPECT_EQ (orva_class_from_name_case (members, "fixtures.MEMBERS", "outer"), outer);
	EXPECT_EQ (orva_class_from_name_case (core_image (), "system", "INT32"), orva_defaults.int32_class);
	EXPECT_EQ (by_name (members, "Fixtures.Members", "NoSuchClass"), nullptr);
}

TEST (WellKnownClasses, FilledInTheOrderOfTheCheckList)
{
	NEED_CORLIB ();
	const char *src = getenv ("ORVA_TEST_SOURCE_DIR");
	std::ifstream list (std::string (src ? src : ".") + "/tests/managed/corlib-check/wellknown.txt");
	ASSERT_TRUE (list.good ());
	std::vector<std::string> names;
	std::string line;
	while (std::getline (list, line)) {
		// rfind with position 0 is a prefix test. The names below this heading have no field in
		// orva_defaults, so reading on would upset the count.
		if (line.rfind ("# Classes the runtime finds by name elsewhere", 0) == 0)
			break;
		if (!line.empty () && line [0] != '#')
			names.push_back (line);
	}
	// The structure is read as an array of class pointers following the one image pointer at its
	// start. This holds only while corlib stays first and each later member is an OrvaClass
	// pointer; a member of another kind breaks both the count and the walk.
	OrvaClass **fields = (OrvaClass **) ((char *) &orva_defaults + sizeof (OrvaImage *));
	size_t count = (sizeof (OrvaDefaults) - sizeof (OrvaImage *)) / sizeof (OrvaClass *);
	// This is fatal because the loop below indexes names up to count.
	ASSERT_EQ (names.size (), count);
	EXPECT_EQ (orva_defaults.corlib, core_image ());
	EXPECT_EQ (orva_get_corlib (), core_image ());
	for (size_t i = 0; i < count; i++) {
		ASSERT_NE (fields [i], nullptr) << names [i];
		std::string full = std::string (fields [i]->name_space) + "." + fields [i]->name;
		EXPECT_EQ (full, names [i]) << "field " << i;
	}
	EXPECT_EQ (orva_get_intptr_class (), orva_defaults.int_class);
	EXPECT_EQ (orva_get_thread_class (), orva_defaults.thread_class);
}

TEST (ClassLoading, EightThreadsRacingForOneClassGetOneRecord)
{
	NEED_CORLIB ();
	OrvaImage *generics = fixture ("generics.dll");
	ASSERT_NE (generics, nullptr);
	// A TypeDef not asked for before, its vector, a pointer to it and an instance over it.
	int rows = orva_image_get_table_rows (generics, ORVA_TABLE_TYPEDEF);
	guint32 token = ORVA_TOKEN_TYPE_DEF | (guint32) rows;
	// Zeroed, so the last column compares equal across the threads when List`1 is absent and its
	// step is skipped.
	OrvaClass *results [8][4] = {};
	OrvaClass *list = by_name (core_image (), "System.Collections.Generic", "List`1");
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		// t is captured by value because the loop changes it while threads start. Each thread
		// writes its own row of results, so no lock is needed.
		threads.emplace_back ([&, t] {
			OrvaClass *k = orva_class_get (generics, token);
			results [t][0] = k;
			results [t][1] = orva_array_class_get (orva_defaults.double_class, 1);
			results [t][2] = orva_ptr_class_get (&orva_defaults.uint16_class->byval_arg);
			if (list) {
				// The instantiation takes an array of argument types; with one argument, the
				// address of this single pointer serves as that array.
				OrvaType *arg = &orva_defaults.sbyte_class->byval_arg;
				OrvaGenericInst *inst = orva_metadata_get_generic_inst (1, &arg);
				OrvaGenericContext ctx = { inst, NULL };
				results [t][3] = orva_class_inflate_generic_class (list, &ctx);
			}
		});
	}
	// The threads hold references to locals of this test, and results may be read only once all of
	// them have finished.
	for (auto &th : threads)
		th.join ();
	for (int t = 1; t < 8; t++)
		for (int i = 0; i < 4; i++)
			EXPECT_EQ (results [t][i], results [0][i]) << t << " " << i;
	// Equality alone would also hold if each thread had got NULL.
	EXPECT_NE (results [0][0], nullptr);
	EXPECT_NE (results [0][1], nullptr);
}
