// The layout self-check over a class-loader double: what it reports for each kind of disagreement.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "corlib-layouts.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/corlib-layout-check.h"

namespace {

struct FakeClass {
	// Must stay the first member, because fake casts an OrvaClass pointer straight back to the
	// FakeClass around it.
	OrvaClass klass;
	std::vector<OrvaClassField> fields;
	// The size without the object header. Exception has 48 here, while its size row in the table
	// counts the header and says 56.
	gint32 value_size;
	// Simulates a class that cannot be loaded: its initialisation returns false and its size is
	// never marked as known.
	bool fails;
};

// Keyed by namespace, a dot and the name. It must be defined above the static setup object, whose
// constructor fills it: statics of one file are constructed in the order they appear.
std::map<std::string, FakeClass *> fake_classes;
// Only compared, never dereferenced, so any distinct address will do.
OrvaImage *const fake_image = (OrvaImage *) 0x1000;

// Builds a class from name and offset pairs and registers it. The field lookup hands out pointers
// into the fields vector, so nothing may be added to it after this returns.
FakeClass *
add_class (const char *name_space, const char *name, bool valuetype, gint32 value_size,
        std::vector<std::pair<const char *, int>> fields, bool fails = false)
{
	FakeClass *c = new FakeClass ();
	c->klass.name_space = name_space;
	c->klass.name = name;
	c->klass.valuetype = valuetype;
	c->value_size = value_size;
	c->fails = fails;
	for (auto &f : fields) {
		OrvaClassField field = {};
		field.name = f.first;
		field.offset = f.second;
		field.parent = &c->klass;
		c->fields.push_back (field);
	}
	fake_classes [std::string (name_space) + "." + name] = c;
	return c;
}

// Valid only for classes made by add_class, since no other OrvaClass is embedded in a FakeClass.
FakeClass *
fake (OrvaClass *klass)
{
	return (FakeClass *) klass;
}

} // namespace

extern "C" {
// These doubles carry the class loader's own function names with C linkage, so the layout check
// calls them without knowing about the fakes.
OrvaImage *
orva_get_corlib (void)
{
	return fake_image;
}

// The name is used whole, so a nested class is found under its full spelling: Outer/Inner in
// System has the key System.Outer/Inner.
OrvaClass *
orva_class_from_name (OrvaImage *image, const char *name_space, const char *name)
{
	if (image != fake_image)
		return NULL;
	auto it = fake_classes.find (std::string (name_space) + "." + name);
	return it == fake_classes.end () ? NULL : &it->second->klass;
}

gboolean
orva_class_init (OrvaClass *klass)
{
	return !fake (klass)->fails;
}

// A failing class still gets its fields marked as set up, but its size stays unknown. Code that
// looks at fields_inited alone would take Broken for a loaded class.
void
orva_class_setup_fields_locking (OrvaClass *klass)
{
	klass->size_inited = !fake (klass)->fails;
	klass->fields_inited = 1;
}

gint32
orva_class_value_size (OrvaClass *klass, guint32 *align)
{
	if (align)
		*align = 4;
	return fake (klass)->value_size;
}

OrvaClassField *
orva_class_get_field_from_name (OrvaClass *klass, const char *name)
{
	for (OrvaClassField &f : fake (klass)->fields)
		if (strcmp (f.name, name) == 0)
			return &f;
	return NULL;
}
}

namespace {

struct Setup {
	Setup ()
	{
		// Offsets as the class loader gives them: a value type's counted from the object header.
		add_class ("System", "Exception", false, 48, { { "message", 16 }, { "hresult", 44 } });
		// Both offsets include the 8-byte header, which the table leaves out for value types:
		// handle at 12 here agrees with 4 in a row, and wrapper at 8 counts as 0.
		add_class ("System.Runtime.InteropServices", "HandleRef", true, 8, { { "wrapper", 8 }, { "handle", 12 } });
		// The field x does exist at offset 8, just as the row below expects, so that row can only
		// be reported because the class fails to load.
		add_class ("System", "Broken", false, 4, { { "x", 8 } }, true);
		add_class ("System", "Outer/Inner", false, 4, { { "y", 8 } });
	}
} setup;

TEST (CorlibLayoutCheck, ReportsEachDisagreementWithClassFieldExpectedAndActual)
{
	// A row with a NULL field states the size of the class instead of an offset. For a reference
	// type that size includes the header, 48 + 8 = 56; for a value type it does not.
	const OrvaCorlibLayoutRow rows [] = {
		{ "System", "Exception", "message", 16 }, // agrees
		{ "System", "Exception", "hresult", 40 }, // loader says 44
		{ "System", "Exception", NULL, 56 }, // agrees: 48 + header
		{ "System", "Exception", NULL, 60 }, // size disagrees
		{ "System.Runtime.InteropServices", "HandleRef", "handle", 4 }, // value: agrees
		{ "System.Runtime.InteropServices", "HandleRef", NULL, 8 }, // value size: agrees
		{ "System.Runtime.InteropServices", "HandleRef", "wrapper", 4 }, // is at 0
		{ "System", "Exception", "nothing", 8 }, // no such field
		{ "System", "Missing", "x", 8 }, // no such class
		{ "System", "Broken", "x", 8 }, // class fails to load
		{ "System", "Outer/Inner", "y", 8 }, // nested: agrees
	};
	OrvaCorlibLayoutMismatch *m = NULL;
	int n = orva_corlib_check_layout_rows (orva_get_corlib (), rows, (int) G_N_ELEMENTS (rows), &m);
	// Fatal on purpose: the loop below indexes both m and want up to n, and want has only six
	// entries. They follow the order of the rows.
	ASSERT_EQ (n, 6);
	// An actual value of -1 stands for nothing found, whether the field, the class or its loading
	// is the cause. The text form prints it as missing.
	struct Want {
		const char *name, *field;
		int expected, actual;
	} want [] = {
		{ "Exception", "hresult", 40, 44 },
		{ "Exception", NULL, 60, 56 },
		{ "HandleRef", "wrapper", 4, 0 },
		{ "Exception", "nothing", 8, -1 },
		{ "Missing", "x", 8, -1 },
		{ "Broken", "x", 8, -1 },
	};
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE (i);
		EXPECT_STREQ (m [i].name, want [i].name);
		if (want [i].field)
			EXPECT_STREQ (m [i].field, want [i].field);
		else
			EXPECT_EQ (m [i].field, nullptr);
		EXPECT_EQ (m [i].expected, want [i].expected);
		EXPECT_EQ (m [i].actual, want [i].actual);
	}
	char *text = orva_corlib_layout_mismatches_text (m, n);
	EXPECT_STREQ (text, "System.Exception.hresult: expected offset 40, found 44\n"
	                    "System.Exception: expected size 60, found 56\n"
	                    "System.Runtime.InteropServices.HandleRef.wrapper: expected offset 4, found 0\n"
	                    "System.Exception.nothing: expected offset 8, missing\n"
	                    "System.Missing.x: expected offset 8, missing\n"
	                    "System.Broken.x: expected offset 8, missing\n");
	orvaeg_g_free (text);
	orvaeg_g_free (m);
}

TEST (CorlibLayoutCheck, AgreementReportsNothing)
{
	const OrvaCorlibLayoutRow rows [] = { { "System", "Exception", "message", 16 } };
	// Starts out as a bogus non-null pointer, so the check passes only if the function itself
	// writes NULL when there is nothing to report.
	OrvaCorlibLayoutMismatch *m = (OrvaCorlibLayoutMismatch *) 1;
	EXPECT_EQ (orva_corlib_check_layout_rows (orva_get_corlib (), rows, 1, &m), 0);
	EXPECT_EQ (m, nullptr);
}

TEST (CorlibLayoutCheck, GeneratedTableHoldsEveryRowAndSize)
{
	// Returns the offset of the matching row, or -1 if there is none. A NULL field matches only
	// size rows, and r.field is tested before strcmp so that a size row is never compared as a
	// string.
	auto find = [] (const char *ns, const char *name, const char *field) {
		for (int i = 0; i < orva_corlib_layout_row_count; i++) {
			const OrvaCorlibLayoutRow &r = orva_corlib_layout_rows [i];
			if (!strcmp (r.name_space, ns) && !strcmp (r.name, name) &&
			        (field ? r.field && !strcmp (r.field, field) : !r.field))
				return r.offset;
		}
		return -1;
	};
	// These two compare the table with the generated constants, so the two forms cannot drift
	// apart. The lines after them use plain numbers and catch a mistake common to both.
	EXPECT_EQ (find ("System", "String", "length"), ORVA_LAYOUT_System_String_length);
	EXPECT_EQ (find ("System", "Exception", NULL), ORVA_LAYOUT_System_Exception_SIZE);
	EXPECT_EQ (find ("System.Threading", "InternalThread", "unused2"), 172);
	EXPECT_EQ (find ("System.Runtime.InteropServices", "HandleRef", "handle"), 4);
	EXPECT_EQ (find ("System", "Delegate", NULL), -1); // listed without a size
}

} // namespace
