// Class initialisation and vtables over whole assemblies: every TypeDef gives a healthy class or
// one with a recorded failure.
#include "tests/metadata/types/class-loader/class_fixture.h"

#include "metadata/types/class-setup.h"
#include "metadata/loader/loader-error.h"

#include <glob.h>

using namespace class_tests;

namespace {

// Initialises every TypeDef of the image and builds its vtable; returns the number of failures.
int
init_every_typedef (OrvaImage *image, std::string *failures, int step = 1)
{
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_TYPEDEF);
	int failed = 0;
	for (int i = 1; i <= rows; i += step) {
		OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | (guint32) i);
		if (!klass) {
			orva_loader_clear_error ();
			failed++;
			continue;
		}
		gboolean ok = orva_class_init (klass);
		if (ok && !(klass->flags & TYPE_ATTRIBUTE_INTERFACE))
			orva_class_setup_vtable (klass, NULL, 0);
		if (klass->exception_type) {
			failed++;
			if (failures)
				*failures += std::string (klass->name_space) + "." + klass->name + ": " + failure_text (klass) + "\n";
		} else {
			EXPECT_TRUE (klass->inited) << klass->name;
			EXPECT_TRUE (klass->size_inited) << klass->name;
		}
	}
	return failed;
}

} // namespace

TEST (ClassInit, EveryCoreLibraryClassInitialisesWithItsVtable)
{
	NEED_CORLIB ();
	std::string failures;
	EXPECT_EQ (init_every_typedef (core_image (), &failures), 0) << failures;
}

TEST (ClassInit, EveryFixtureClassIsHealthyOrFailed)
{
	NEED_CORLIB ();
	for (const char *file : { "layout.dll", "classes.dll", "generics.dll", "members.dll", "xclient.dll", "bodies.dll",
	             "cmods.dll", "vtables.dll", "vtables-other.dll" }) {
		OrvaImage *image = fixture (file);
		ASSERT_NE (image, nullptr) << file;
		init_every_typedef (image, NULL);
	}
}

#if defined(__SANITIZE_ADDRESS__)
// Every row under the emulator with AddressSanitizer takes too long: a spread sample instead.
static const int framework_step = 13;
#else
static const int framework_step = 1;
#endif

// The SDK's framework assemblies against our core library: many classes fail (their own core
// library is not ours), none stops the process.
TEST (ClassInit, FrameworkClassesInitialiseOrRecordAFailure)
{
	NEED_CORLIB ();
	static const char *names [] = {
		"System.Private.CoreLib.dll",
		"System.Runtime.dll",
		"System.Linq.dll",
		"System.Collections.dll",
		"System.Linq.Expressions.dll",
		"System.Text.Json.dll",
		"System.Text.RegularExpressions.dll",
		"Microsoft.CSharp.dll",
		"System.Net.Http.dll",
		"System.Private.Xml.dll",
	};
	glob_t g;
	if (glob ("/usr/share/dotnet/shared/Microsoft.NETCore.App/*/", 0, nullptr, &g) != 0)
		GTEST_SKIP () << "no SDK framework assemblies";
	std::string dir = g.gl_pathv [g.gl_pathc - 1];
	globfree (&g);
	for (const char *n : names) {
		OrvaImageOpenStatus status;
		OrvaAssembly *a = orva_assembly_open ((dir + n).c_str (), &status);
		ASSERT_NE (a, nullptr) << n;
		init_every_typedef (orva_assembly_get_image (a), NULL, framework_step);
	}
}

namespace {

struct Accessors {
	const char *name, *first, *second; // get/set or add/remove; NULL when absent
};

std::string
method_name (OrvaMethod *m)
{
	return m ? m->name : "(none)";
}

} // namespace

// Properties and events read their accessors through MethodSemantics; a generic instance gets its
// definition's list with accessors of its own class.
TEST (ClassInit, PropertiesAndEventsNameTheirAccessors)
{
	NEED_CORLIB ();
	OrvaClass *outer = by_name (fixture ("members.dll"), "Fixtures.Members", "Outer");
	ASSERT_NE (outer, nullptr);
	const Accessors props [] = { { "Count", "get_Count", "set_Count" },
		{ "Item", "get_Item", NULL },
		{ "Total", "get_Total", "set_Total" } };
	for (const Accessors &want : props) {
		OrvaProperty *p = orva_class_get_property_from_name (outer, want.name);
		ASSERT_NE (p, nullptr) << want.name;
		EXPECT_EQ (p->parent, outer);
		EXPECT_EQ (method_name (p->get), want.first) << want.name;
		EXPECT_EQ (method_name (p->set), want.second ? want.second : "(none)") << want.name;
	}
	orva_class_setup_events (outer);
	ASSERT_NE (outer->ext, nullptr);
	int events = (int) outer->ext->event.count;
	for (int i = 0; i < events; i++) {
		OrvaEvent *e = &outer->ext->events [i];
		std::string n = e->name;
		EXPECT_EQ (method_name (e->add), "add_" + n);
		EXPECT_EQ (method_name (e->remove), "remove_" + n);
		EXPECT_EQ (e->raise, nullptr);
		EXPECT_EQ (e->parent, outer);
	}
	EXPECT_EQ (events, 2);

	OrvaClass *list = by_name (core_image (), "System.Collections.Generic", "List`1");
	ASSERT_NE (list, nullptr);
	OrvaType *arg = &orva_defaults.int32_class->byval_arg;
	OrvaGenericContext ctx = { orva_metadata_get_generic_inst (1, &arg), NULL };
	OrvaClass *ints = orva_class_inflate_generic_class (list, &ctx);
	ASSERT_NE (ints, nullptr);
	OrvaProperty *def = orva_class_get_property_from_name (list, "Count");
	OrvaProperty *inst = orva_class_get_property_from_name (ints, "Count");
	ASSERT_NE (def, nullptr);
	ASSERT_NE (inst, nullptr);
	EXPECT_EQ (inst->parent, ints);
	ASSERT_NE (inst->get, nullptr);
	EXPECT_EQ (inst->get->klass, ints);
	EXPECT_EQ (def->get->klass, list);
	EXPECT_STREQ (inst->get->name, "get_Count");
}

namespace {

// The name in column 1 of the Property or Event row a token names.
std::string
row_name (OrvaImage *image, guint32 token)
{
	const OrvaTableInfo *t = orva_image_get_table_info (image, (int) (token >> 24));
	guint32 row = token & 0xffffff;
	if (row == 0 || row > t->rows)
		return "(no row)";
	return orva_metadata_string_heap (image, orva_metadata_decode_row_col (t, (int) row - 1, 1));
}

OrvaClass *
int_instance (OrvaClass *gtd)
{
	OrvaType *arg = &orva_defaults.int32_class->byval_arg;
	OrvaGenericContext ctx = { orva_metadata_get_generic_inst (1, &arg), NULL };
	return orva_class_inflate_generic_class (gtd, &ctx);
}

} // namespace

// Every property and event token names the row the record was read from, also for a class whose
// rows do not start their table; an instance of a generic class answers with its definition's rows.
TEST (ClassInit, PropertyAndEventTokensNameTheirRows)
{
	NEED_CORLIB ();
	OrvaImage *image = fixture ("layout.dll");
	ASSERT_NE (image, nullptr);
	OrvaClass *holder = by_name (image, "Fixtures.Layout", "Holder`1");
	ASSERT_NE (holder, nullptr);
	OrvaClass *ints = int_instance (holder);
	ASSERT_NE (ints, nullptr);
	int properties = 0, events = 0;
	for (OrvaClass *k : { by_name (image, "Fixtures.Layout", "Members1"), by_name (image, "Fixtures.Layout", "Members2"),
	             holder, ints }) {
		ASSERT_NE (k, nullptr);
		gpointer iter = NULL;
		while (OrvaProperty *p = orva_class_get_properties (k, &iter)) {
			guint32 token = orva_class_get_property_token (p);
			EXPECT_EQ (token >> 24, (guint32) ORVA_TABLE_PROPERTY) << p->name;
			EXPECT_EQ (row_name (image, token), p->name);
			if (k == ints)
				EXPECT_EQ (token, orva_class_get_property_token (orva_class_get_property_from_name (holder, p->name)));
			properties++;
		}
		orva_class_setup_events (k);
		for (guint32 i = 0; i < k->ext->event.count; i++) {
			OrvaEvent *e = &k->ext->events [i];
			guint32 token = orva_class_get_event_token (e);
			EXPECT_EQ (token >> 24, (guint32) ORVA_TABLE_EVENT) << e->name;
			EXPECT_EQ (row_name (image, token), e->name);
			events++;
		}
	}
	EXPECT_EQ (properties, 10);
	EXPECT_EQ (events, 3);
}

// A property's constant: its element type and blob, none for a property without a default, and
// the same constant for an instance of a generic class.
TEST (ClassInit, PropertyDefaultValues)
{
	NEED_CORLIB ();
	OrvaImage *image = fixture ("layout.dll");
	ASSERT_NE (image, nullptr);
	OrvaClass *members = by_name (image, "Fixtures.Layout", "Members2");
	OrvaClass *holder = by_name (image, "Fixtures.Layout", "Holder`1");
	ASSERT_NE (members, nullptr);
	ASSERT_NE (holder, nullptr);
	OrvaClass *ints = int_instance (holder);
	ASSERT_NE (ints, nullptr);
	struct Case {
		OrvaClass *klass;
		const char *name;
		OrvaTypeEnum type; // ORVA_TYPE_END: no constant
		std::string bytes;
	};
	const Case cases [] = {
		{ members, "Small", ORVA_TYPE_I4, std::string ("\x07\0\0\0", 4) },
		{ members, "Text", ORVA_TYPE_STRING, std::string ("h\0i\0", 4) },
		{ members, "Nothing", ORVA_TYPE_CLASS, std::string ("\0\0\0\0", 4) },
		{ members, "Wide", ORVA_TYPE_I8, std::string ("\xfe\xff\xff\xff\xff\xff\xff\xff", 8) },
		{ members, "Plain", ORVA_TYPE_END, "" },
		{ holder, "Size", ORVA_TYPE_I4, std::string ("\x03\0\0\0", 4) },
		{ ints, "Size", ORVA_TYPE_I4, std::string ("\x03\0\0\0", 4) },
		{ ints, "Count", ORVA_TYPE_END, "" },
	};
	for (const Case &c : cases) {
		OrvaProperty *p = orva_class_get_property_from_name (c.klass, c.name);
		ASSERT_NE (p, nullptr) << c.name;
		OrvaTypeEnum type = ORVA_TYPE_END;
		const char *blob = orva_class_get_property_default_value (p, &type);
		if (c.type == ORVA_TYPE_END) {
			EXPECT_EQ (blob, nullptr) << c.name;
			continue;
		}
		ASSERT_NE (blob, nullptr) << c.name;
		EXPECT_EQ (type, c.type) << c.name;
		const char *data;
		guint32 len = orva_metadata_decode_blob_size (blob, &data);
		EXPECT_EQ (std::string (data, len), c.bytes) << c.name;
	}
}
