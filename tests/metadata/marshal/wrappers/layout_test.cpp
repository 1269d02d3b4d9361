// Native layouts against mirror C structures compiled with the project's flags.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include <stddef.h>
#include <stdint.h>

using namespace marshal_tests;

namespace {
// Compares the native layouts the marshaller computes with those the C compiler gives to mirror
// structures. Each structure has the name of a fixture class, and LayoutCase ties that name to the
// expected size, alignment and field offsets. Further tests cover stack sizes, recursive classes,
// blittability, layout failure and the choice of load and store opcodes. The numbers assume a
// target with four-byte pointers and 64-bit fields aligned to four bytes.
struct ByteInt {
	uint8_t a;
	int32_t b;
};
// Packing removes the three padding bytes after a, so b moves from offset 4 to 1 and the size from
// 8 to 5.
struct __attribute__ ((packed)) ByteIntPacked {
	uint8_t a;
	int32_t b;
};
// With four-byte alignment, 8 + 1 rounds up to 12 rather than 16.
struct LongByte {
	int64_t a;
	uint8_t b;
};
// The same managed bool has three native widths: four bytes here, two and one in the next two
// structures.
struct WithBool {
	int32_t b;
};
struct WithVariantBool {
	int16_t b;
};
struct WithI1Bool {
	int8_t b;
};
// The fields end at byte 6 and the padding extends the structure to 16; packing keeps its
// alignment at 1.
struct __attribute__ ((packed)) Explicit16 {
	int32_t a;
	int16_t b;
	char pad [10];
};
// The inner structure brings its own alignment of 4: c at 0, inner at 4, s at 12, and a size of 14
// rounded up to 16.
struct Nested {
	uint8_t c;
	ByteInt inner;
	int16_t s;
};

struct LayoutCase {
	const char *klass;
	size_t size, align;
	std::vector<size_t> offsets;
};
} // namespace

TEST (NativeLayout, MatchesMirrorStructures)
{
	NEED_FIXTURE ();
	const LayoutCase cases [] = {
		{ "ByteInt", sizeof (ByteInt), alignof (ByteInt), { offsetof (ByteInt, a), offsetof (ByteInt, b) } },
		{ "ByteIntPacked", sizeof (ByteIntPacked), alignof (ByteIntPacked), { 0, 1 } },
		{ "LongByte", sizeof (LongByte), alignof (LongByte), { offsetof (LongByte, a), offsetof (LongByte, b) } },
		{ "WithBool", sizeof (WithBool), alignof (WithBool), { 0 } },
		{ "WithVariantBool", sizeof (WithVariantBool), alignof (WithVariantBool), { 0 } },
		{ "WithI1Bool", sizeof (WithI1Bool), alignof (WithI1Bool), { 0 } },
		{ "Explicit16", sizeof (Explicit16), alignof (Explicit16), { 0, 4 } },
		{ "Nested", sizeof (Nested), alignof (Nested), { offsetof (Nested, c), offsetof (Nested, inner), offsetof (Nested, s) } },
		// explicit without a class size: the largest end, aligned to the widest field
		{ "ExplicitPlain", 8, 4, { 0, 2, 6 } },
	};
	// Checks the mirrors first: if the compiler flags lost the four-byte alignment, the
	// comparisons below would test against the wrong layout.
	EXPECT_EQ (sizeof (ByteInt), 8u);
	EXPECT_EQ (sizeof (ByteIntPacked), 5u);
	EXPECT_EQ (sizeof (LongByte), 12u);
	EXPECT_EQ (alignof (LongByte), 4u);
	for (const LayoutCase &c : cases) {
		OrvaClass *klass = fixture_class (c.klass);
		ASSERT_NE (klass, nullptr) << c.klass;
		OrvaMarshalType *info = orva_marshal_load_type_info (klass);
		EXPECT_EQ (info->native_size, c.size) << c.klass;
		EXPECT_EQ (info->min_align, c.align) << c.klass;
		// Has to stop the test on a mismatch, because the loop indexes the field array by the
		// expected count.
		ASSERT_EQ (info->num_fields, c.offsets.size ()) << c.klass;
		for (size_t i = 0; i < c.offsets.size (); i++)
			EXPECT_EQ (info->fields [i].offset, c.offsets [i]) << c.klass << " field " << i;
		// Asks for the same numbers by the second route, which returns the size and writes the
		// alignment through the pointer.
		guint32 align = 0;
		EXPECT_EQ ((size_t) orva_class_native_size (klass, &align), c.size);
		EXPECT_EQ (align, c.align);
		EXPECT_EQ (orva_marshal_load_type_info (klass), info) << "computed once";
	}
}

TEST (NativeLayout, StackSizeRoundsValueTypesToFourBytes)
{
	NEED_FIXTURE ();
	guint32 align = 0;
	EXPECT_EQ (orva_class_native_size (fixture_class ("Six"), NULL), 6);
	// Six bytes of structure take 8 on the stack, the next multiple of four.
	EXPECT_EQ (orva_type_native_stack_size (&fixture_class ("Six")->byval_arg, &align), 8);
	EXPECT_EQ (align, 4u);
	EXPECT_EQ (orva_type_native_stack_size (&orva_defaults.int64_class->byval_arg, &align), 8);
	EXPECT_EQ (align, 4u);
	EXPECT_EQ (orva_type_native_stack_size (&orva_defaults.double_class->byval_arg, NULL), 8);
	EXPECT_EQ (orva_type_native_stack_size (&orva_defaults.byte_class->byval_arg, NULL), 4);
	// this_arg is the by-reference form, so the size is that of a pointer, 4, and not the 8 of the
	// value itself.
	EXPECT_EQ (orva_type_native_stack_size (&orva_defaults.int64_class->this_arg, NULL), 4);
	EXPECT_EQ (orva_type_native_stack_size (&fixture_class ("Color")->byval_arg, NULL), 4);
}

TEST (NativeLayout, RecursiveClassTerminates)
{
	NEED_FIXTURE ();
	OrvaMarshalType *info = orva_marshal_load_type_info (fixture_class ("Node"));
	// the member met again while its class is being laid out takes no room
	EXPECT_EQ (info->native_size, 4u);
	// The in-progress mark must be gone once the layout is done, or the class would still look as
	// if it were being laid out.
	EXPECT_FALSE (orva_marshal_is_loading_type_info (fixture_class ("Node")));
}

TEST (NativeLayout, DifferingSizesClearBlittable)
{
	NEED_FIXTURE ();
	OrvaClass *with_bool = fixture_class ("WithBool");
	OrvaClass *byte_int = fixture_class ("ByteInt");
	// The layouts are loaded before the flags are read, since laying out the class is what clears
	// the flag. The native bool takes four bytes against one managed byte.
	orva_marshal_load_type_info (with_bool);
	orva_marshal_load_type_info (byte_int);
	EXPECT_FALSE (with_bool->blittable);
	EXPECT_TRUE (byte_int->blittable);
}

TEST (NativeLayout, UnimplementedNativeTypeFailsTheLayoutNotTheProcess)
{
	NEED_FIXTURE ();
	OrvaClass *klass = fixture_class ("BadNative");
	// A failed layout still returns a record; the error is kept with the class and read
	// separately.
	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	EXPECT_NE (info, nullptr);
	const char *msg = orva_marshal_layout_failure (klass);
	ASSERT_NE (msg, nullptr);
	EXPECT_STREQ (msg, "native type 00 not implemented");
}

TEST (NativeLayout, LoadAndStoreOpcodes)
{
	NEED_FIXTURE ();
	// Loads depend on width and sign, stores on width alone: uint32 loads with U4 but stores with
	// I4. A by-reference int32 is handled as a native int, an enum as its base type, and the
	// structure Point needs the object opcodes.
	struct {
		OrvaType *type;
		int ld, st;
	} cases [] = {
		{ &orva_defaults.boolean_class->byval_arg, ORVA_CEE_LDIND_U1, ORVA_CEE_STIND_I1 },
		{ &orva_defaults.char_class->byval_arg, ORVA_CEE_LDIND_U2, ORVA_CEE_STIND_I2 },
		{ &orva_defaults.int16_class->byval_arg, ORVA_CEE_LDIND_I2, ORVA_CEE_STIND_I2 },
		{ &orva_defaults.uint32_class->byval_arg, ORVA_CEE_LDIND_U4, ORVA_CEE_STIND_I4 },
		{ &orva_defaults.uint64_class->byval_arg, ORVA_CEE_LDIND_I8, ORVA_CEE_STIND_I8 },
		{ &orva_defaults.single_class->byval_arg, ORVA_CEE_LDIND_R4, ORVA_CEE_STIND_R4 },
		{ &orva_defaults.string_class->byval_arg, ORVA_CEE_LDIND_REF, ORVA_CEE_STIND_REF },
		{ &orva_defaults.uint_class->byval_arg, ORVA_CEE_LDIND_I, ORVA_CEE_STIND_I },
		{ &orva_defaults.int32_class->this_arg, ORVA_CEE_LDIND_I, ORVA_CEE_STIND_I },
		{ &fixture_class ("Color")->byval_arg, ORVA_CEE_LDIND_I4, ORVA_CEE_STIND_I4 },
		{ &fixture_class ("Point")->byval_arg, ORVA_CEE_LDOBJ, ORVA_CEE_STOBJ },
	};
	for (auto &c : cases) {
		EXPECT_EQ (orva_type_to_ldind (c.type), c.ld) << (int) c.type->type;
		EXPECT_EQ (orva_type_to_stind (c.type), c.st) << (int) c.type->type;
	}
	// The one set bit is in byte 2, so the search gives offset 2 and mask 0x10. The outputs start
	// at -1 and 0, so a call that wrote nothing would fail.
	guint8 buf [4] = { 0, 0, 0x10, 0 };
	int offset = -1;
	guint8 mask = 0;
	orva_marshal_find_nonzero_bit_offset (buf, 4, &offset, &mask);
	EXPECT_EQ (offset, 2);
	EXPECT_EQ (mask, 0x10);
}
