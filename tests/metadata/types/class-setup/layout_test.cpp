// Field layout over the layout fixture: offsets, sizes and alignment on i386, statics, the
// layouts that must fail, and enum validity.
#include "tests/metadata/types/class-loader/class_fixture.h"

#include "metadata/types/class-setup.h"

using namespace class_tests;

namespace {

OrvaImage *
layout_image ()
{
	static OrvaImage *image = fixture ("layout.dll");
	return image;
}

#define NEED_LAYOUT() \
	NEED_CORLIB (); \
	ASSERT_NE (layout_image (), nullptr)

OrvaClass *
layout_class (const char *name)
{
	OrvaClass *k = orva_class_from_name (layout_image (), "Fixtures.Layout", name);
	EXPECT_NE (k, nullptr) << name;
	return k;
}

int
offset_of (OrvaClass *k, const char *field)
{
	OrvaClassField *f = orva_class_get_field_from_name (k, field);
	return f ? f->offset : -1;
}

} // namespace

TEST (Layout, InstanceFieldOffsetsAndSizes)
{
	NEED_LAYOUT ();
	struct Case {
		const char *klass;
		std::vector<std::pair<const char *, int>> offsets;
		int instance_size;
		int min_align;
	} cases [] = {
		// references first in auto layout, declaration order in sequential layout
		{ "AutoMixed", { { "o", 8 }, { "s", 12 }, { "i", 16 }, { "b", 20 } }, 24, 4 },
		{ "SeqMixed", { { "i", 8 }, { "o", 12 }, { "b", 16 }, { "s", 20 } }, 24, 4 },
		// Int64 is aligned to 4 on i386
		{ "Long1", { { "l", 8 } }, 16, 4 },
		{ "Byte1", { { "b", 8 } }, 9, 1 },
		// the marker of an empty struct takes no room
		{ "Empty", {}, 8, 1 },
		// packing 1 places the int right after the byte; a reference stays aligned to 4
		{ "Packed1", { { "b", 8 }, { "i", 9 } }, 13, 1 },
		{ "Packed1Ref", { { "b", 8 }, { "o", 12 } }, 16, 4 },
		// overlapping explicit fields
		{ "Overlap", { { "a", 8 }, { "b", 8 } }, 12, 4 },
		// an explicit class size larger than the fields wins
		{ "Sized64", { { "i", 8 } }, 72, 4 },
		// a 3-byte struct aligns to 3, and the rounding is done by division
		{ "Three", { { "a", 8 }, { "b", 9 }, { "c", 10 } }, 11, 3 },
		{ "TwoThrees", { { "x", 9 }, { "y", 12 } }, 15, 3 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.klass);
		OrvaClass *k = layout_class (c.klass);
		ASSERT_NE (k, nullptr);
		ASSERT_TRUE (orva_class_init (k)) << failure_text (k);
		for (const auto &o : c.offsets)
			EXPECT_EQ (offset_of (k, o.first), o.second) << o.first;
		EXPECT_EQ (k->instance_size, c.instance_size);
		EXPECT_EQ (k->min_align, c.min_align);
		if (k->valuetype) {
			guint32 align = 0;
			EXPECT_EQ (orva_class_value_size (k, &align), c.instance_size - 8);
			EXPECT_EQ ((int) align, c.min_align);
		}
	}
	EXPECT_TRUE (layout_class ("AutoMixed")->has_references);
	EXPECT_FALSE (layout_class ("Long1")->has_references);
	EXPECT_TRUE (layout_class ("Long1")->blittable);
	EXPECT_FALSE (layout_class ("AutoMixed")->blittable);
}

TEST (Layout, StaticData)
{
	NEED_LAYOUT ();
	struct Case {
		const char *klass;
		int class_size;
	} cases [] = {
		{ "EmptyStatic", 8 }, // a static of a zero-sized struct still gets data
		{ "OnlyLiterals", 0 }, // literals take no static data
		{ "SelfStaticClass", 4 }, // a static of the class's own type
		{ "SelfStaticStruct", 4 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.klass);
		OrvaClass *k = layout_class (c.klass);
		ASSERT_TRUE (orva_class_init (k)) << failure_text (k);
		EXPECT_EQ (orva_class_data_size (k), c.class_size);
	}
	EXPECT_TRUE (layout_class ("SelfStaticClass")->has_static_references);
	// A struct whose initialisation is pending counts as holding references.
	EXPECT_TRUE (layout_class ("SelfStaticStruct")->has_static_references);
	EXPECT_EQ (layout_class ("SelfStaticStruct")->instance_size, 12);
}

TEST (Layout, LayoutsThatFailWithTypeLoad)
{
	NEED_LAYOUT ();
	struct Case {
		const char *klass;
		const char *message; // NULL: a failure without data
	} cases [] = {
		{ "MisalignedRef", NULL },
		{ "HugeOffset", NULL },
		{ "HugeSize", NULL },
		{ "NestUser", NULL },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.klass);
		OrvaClass *k = layout_class (c.klass);
		EXPECT_FALSE (orva_class_init (k));
		EXPECT_EQ (k->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
		EXPECT_TRUE (k->inited);
	}
	// The struct that holds an ever larger instance of itself stops at a fixed depth.
	OrvaClass *nest = layout_class ("NestUser");
	ASSERT_NE (nest->fields, nullptr);
	OrvaClassField *f = &nest->fields [0];
	ASSERT_NE (f->type, nullptr);
	OrvaClass *inst = orva_class_from_orva_type (f->type);
	ASSERT_NE (inst, nullptr);
	EXPECT_EQ (inst->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
}

TEST (Layout, EnumValidity)
{
	NEED_LAYOUT ();
	struct Case {
		const char *klass;
		bool valid;
	} cases [] = {
		{ "GoodEnum", true },
		{ "TwoFieldEnum", false },
		{ "ExplicitEnum", false },
		{ "SingleEnum", false },
	};
	for (const Case &c : cases) {
		OrvaClass *k = layout_class (c.klass);
		ASSERT_NE (k, nullptr);
		ASSERT_TRUE (k->enumtype) << c.klass;
		EXPECT_EQ (orva_class_is_valid_enum (k), c.valid) << c.klass;
	}
}

TEST (Layout, SetUpTwiceChangesNothing)
{
	NEED_LAYOUT ();
	OrvaClass *k = layout_class ("SeqMixed");
	ASSERT_TRUE (orva_class_init (k));
	OrvaClassField *fields = k->fields;
	int size = k->instance_size;
	orva_class_setup_fields_locking (k);
	orva_loader_lock ();
	orva_class_setup_fields (k);
	orva_loader_unlock ();
	EXPECT_EQ (k->fields, fields);
	EXPECT_EQ (k->instance_size, size);
	EXPECT_EQ (offset_of (k, "s"), 20);
}
