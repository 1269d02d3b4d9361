// Array and Buffer internal calls on arrays of the real class loader (allocated by the doubles'
// object model): creation shapes, index vectors, the widening table, fast and block copies, and
// the refusals of negative and wrapping ranges.
#include <vector>

#include "metadata/types/generic-sets.h"
#include "utils/orva-error.h"

#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
// Names with C linkage carry no parameter types, so the linker does not notice a mismatch. These
// declarations must be kept in step with the definitions by hand.
OrvaArray *ves_icall_System_Array_CreateInstanceImpl (OrvaObject *, OrvaArray *, OrvaArray *);
OrvaArray *ves_icall_System_Array_CreateInstanceImpl64 (OrvaObject *, OrvaArray *, OrvaArray *);
OrvaObject *ves_icall_System_Array_GetValue (OrvaArray *, OrvaArray *);
void ves_icall_System_Array_SetValue (OrvaArray *, OrvaObject *, OrvaArray *);
OrvaObject *ves_icall_System_Array_GetValueImpl (OrvaArray *, guint32);
void ves_icall_System_Array_SetValueImpl (OrvaArray *, OrvaObject *, guint32);
OrvaBoolean ves_icall_System_Array_FastCopy (OrvaArray *, gint32, OrvaArray *, gint32, gint32);
void ves_icall_System_Array_ClearInternal (OrvaArray *, gint32, gint32);
gint32 ves_icall_System_Array_GetLength (OrvaArray *, gint32);
gint32 ves_icall_System_Array_GetLowerBound (OrvaArray *, gint32);
gint32 ves_icall_System_Array_GetRank (OrvaArray *);
gint32 ves_icall_System_Buffer_ByteLengthInternal (OrvaArray *);
OrvaBoolean ves_icall_System_Buffer_BlockCopyInternal (OrvaArray *, gint32, OrvaArray *, gint32, gint32);
}

namespace {

using namespace icall_tests;
using icall_doubles::last;

OrvaArray *
vector_of (OrvaClass *eclass, gsize n)
{
	return orva_array_new (NULL, eclass, n);
}

// Serves for lengths, lower bounds and index vectors as well as for data. ints ({}) is an array of
// length 0, which the calls treat differently from a NULL array.
OrvaArray *
ints (std::vector<gint32> values)
{
	OrvaArray *a = vector_of (orva_defaults.int32_class, values.size ());
	for (size_t i = 0; i < values.size (); ++i)
		((gint32 *) a->vector) [i] = values [i];
	return a;
}

OrvaArray *
longs (std::vector<gint64> values)
{
	OrvaArray *a = vector_of (orva_defaults.int64_class, values.size ());
	for (size_t i = 0; i < values.size (); ++i)
		((gint64 *) a->vector) [i] = values [i];
	return a;
}

// Only the address of the value is handed over, so T must have the size and layout of klass's
// values; a narrower T would let the boxing read past it.
template <typename T>
OrvaObject *
box (OrvaClass *klass, T value)
{
	return orva_value_box (NULL, klass, &value);
}

OrvaObject *
int32_type ()
{
	return type_object (orva_defaults.int32_class);
}

TEST (IcallArray, CreationShapes)
{
	NEED_CORLIB ();
	OrvaArray *a = NULL;
	// Bounds {1}: a general one-dimensional array; {0}: a vector.
	ASSERT_FALSE (ICALL_RAISES (a = ves_icall_System_Array_CreateInstanceImpl (int32_type (), ints ({ 3 }), ints ({ 1 }))));
	EXPECT_EQ (orva_object_class (&a->obj)->byval_arg.type, ORVA_TYPE_ARRAY);
	// Must stop the test on failure, as the next line reads through the pointer.
	ASSERT_TRUE (a->bounds);
	EXPECT_EQ (a->bounds [0].lower_bound, 1);
	EXPECT_EQ (ves_icall_System_Array_GetLowerBound (a, 0), 1);
	EXPECT_EQ (ves_icall_System_Array_GetLength (a, 0), 3);
	ASSERT_FALSE (ICALL_RAISES (a = ves_icall_System_Array_CreateInstanceImpl (int32_type (), ints ({ 3 }), ints ({ 0 }))));
	EXPECT_EQ (orva_object_class (&a->obj)->byval_arg.type, ORVA_TYPE_SZARRAY);
	EXPECT_EQ (a->bounds, nullptr);
	// A NULL bounds array is accepted and a length of 0 is a valid request, unlike an empty
	// lengths array.
	ASSERT_FALSE (ICALL_RAISES (a = ves_icall_System_Array_CreateInstanceImpl (int32_type (), ints ({ 0 }), NULL)));
	EXPECT_EQ (a->max_length, 0u);
	// Two lengths make a rank of 2, so the dimensions are numbered 0 and 1 and asking for
	// dimension 2 must raise.
	ASSERT_FALSE (ICALL_RAISES (a = ves_icall_System_Array_CreateInstanceImpl (int32_type (), ints ({ 2, 3 }), NULL)));
	EXPECT_EQ (ves_icall_System_Array_GetRank (a), 2);
	EXPECT_EQ (ves_icall_System_Array_GetLength (a, 1), 3);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Array_GetLength (a, 2)));
	EXPECT_EQ (last.kind, "IndexOutOfRangeException");
	// The 64-bit variant takes its lengths and bounds as Int64 arrays. 2 x 2 elements give a total
	// of 4, and the lower bound of 1 does not add to it.
	ASSERT_FALSE (ICALL_RAISES (a = ves_icall_System_Array_CreateInstanceImpl64 (int32_type (), longs ({ 2, 2 }), longs ({ 1, 0 }))));
	EXPECT_EQ (a->max_length, 4u);
	EXPECT_EQ (ves_icall_System_Array_GetLowerBound (a, 0), 1);
}

TEST (IcallArray, CreationRefusals)
{
	NEED_CORLIB ();
	// wide selects the 64-bit call, whose arrays must come from longs. An empty arg means that the
	// exception names no argument.
	struct Case {
		const char *what;
		OrvaArray *lengths, *bounds;
		bool wide;
		const char *kind, *arg;
	} cases [] = {
		{ "no lengths", NULL, NULL, false, "ArgumentNullException", "lengths" },
		{ "empty lengths", ints ({}), NULL, false, "ArgumentException", "lengths" },
		{ "bounds of another rank", ints ({ 1, 2 }), ints ({ 0 }), false, "ArgumentException", "bounds" },
		{ "negative length", ints ({ -1 }), NULL, false, "ArgumentOutOfRangeException", "" },
		{ "last index past Int32", ints ({ 2 }), ints ({ 2147483647 }), false, "ArgumentOutOfRangeException", "" },
		{ "64-bit 2^31", longs ({ 2147483648LL }), NULL, true, "ArgumentOutOfRangeException", "" },
		{ "64-bit negative", longs ({ -1 }), NULL, true, "ArgumentOutOfRangeException", "" },
	};
	// The limits are tight: length 2 from lower bound 2147483647 would end at index 2147483648,
	// one past Int32, and 2^31 is the first 64-bit length that an Int32 cannot hold.
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		EXPECT_TRUE (ICALL_RAISES (c.wide ? ves_icall_System_Array_CreateInstanceImpl64 (int32_type (), c.lengths, c.bounds) : ves_icall_System_Array_CreateInstanceImpl (int32_type (), c.lengths, c.bounds)));
		// last describes the exception raised most recently, so it has to be read before another
		// call can raise.
		EXPECT_EQ (last.kind, c.kind);
		EXPECT_EQ (last.arg, c.arg);
	}
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Array_CreateInstanceImpl (int32_type (), ints ({}), NULL)));
	EXPECT_EQ (last.msg, "assertion `orva_array_length (lengths) > 0' failed");
}

TEST (IcallArray, IndexVectorsAndFlatPositions)
{
	NEED_CORLIB ();
	// Two rows of three, both dimensions counted from 1. The elements lie row by row, so position
	// i in memory holds 100 + i.
	OrvaArray *a = ves_icall_System_Array_CreateInstanceImpl (int32_type (), ints ({ 2, 3 }), ints ({ 1, 1 }));
	for (int i = 0; i < 6; ++i)
		((gint32 *) a->vector) [i] = 100 + i;
	OrvaObject *v = NULL;
	ASSERT_FALSE (ICALL_RAISES (v = ves_icall_System_Array_GetValue (a, ints ({ 2, 3 }))));
	// Index (2, 3) is position (2 - 1) x 3 + (3 - 1) = 5, hence 105. A boxed value starts right
	// behind the object header.
	EXPECT_EQ (*(gint32 *) ((char *) v + sizeof (OrvaObject)), 105);
	ASSERT_FALSE (ICALL_RAISES (ves_icall_System_Array_SetValue (a, box<gint32> (orva_defaults.int32_class, 7), ints ({ 1, 2 }))));
	// (1, 2) is position 0 x 3 + 1 = 1.
	EXPECT_EQ (((gint32 *) a->vector) [1], 7);

	// Each index must be checked against its own dimension. (1, 4) would give position 3, which
	// lies inside the array but belongs to the second row. The huge index would wrap if it were
	// multiplied by the row length in 32 bits.
	struct Case {
		const char *what;
		OrvaArray *idx;
		const char *kind;
	} cases [] = {
		{ "below the lower bound", ints ({ 0, 1 }), "IndexOutOfRangeException" },
		{ "past the last", ints ({ 1, 4 }), "IndexOutOfRangeException" },
		{ "wrong rank", ints ({ 1 }), "ArgumentException" },
		{ "none", NULL, "ArgumentNullException" },
		{ "huge index", ints ({ 2147483647, 1 }), "IndexOutOfRangeException" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Array_GetValue (a, c.idx)));
		EXPECT_EQ (last.kind, c.kind);
	}
	// A vector has no bounds record, so its limits come from the length alone: -1 and 3 lie just
	// outside 0 to 2.
	OrvaArray *vec = ints ({ 1, 2, 3 });
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Array_GetValue (vec, ints ({ -1 }))));
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Array_GetValue (vec, ints ({ 3 }))));
}

TEST (IcallArray, WideningStores)
{
	NEED_CORLIB ();
	OrvaDefaults &d = orva_defaults;
	// Without the fixture assembly the enum row falls back to a plain Int32, so the rest of the
	// table still runs.
	OrvaClass *int_enum = fixture () ? fixture_class ("IcallFixture", "Three") : NULL;
	struct Case {
		const char *what;
		OrvaClass *element;
		OrvaObject *value;
		const char *kind; // NULL: stored
		double expected;
	} cases [] = {
		{ "Int16 into Int32", d.int32_class, box<gint16> (d.int16_class, -5), NULL, -5 },
		{ "UInt32 into Int32", d.int32_class, box<guint32> (d.uint32_class, 5), "ArgumentException", 0 },
		{ "UInt32 into Int64", d.int64_class, box<guint32> (d.uint32_class, 4000000000u), NULL, 4000000000.0 },
		{ "Int64 into Single", d.single_class, box<gint64> (d.int64_class, 1 << 20), NULL, 1 << 20 },
		{ "Double into Single", d.single_class, box<double> (d.double_class, 1.5), "ArgumentException", 0 },
		{ "Int32 into UInt32", d.uint32_class, box<gint32> (d.int32_class, 1), "ArgumentException", 0 },
		{ "Boolean into Int32", d.int32_class, box<guint8> (d.boolean_class, 1), "ArgumentException", 0 },
		{ "String into Int32", d.int32_class, (OrvaObject *) icall_doubles::string_from ("x"), "InvalidCastException", 0 },
		{ "Byte into Char", d.char_class, box<guint8> (d.byte_class, 65), NULL, 65 },
		{ "Int32 into Boolean", d.boolean_class, box<gint32> (d.int32_class, 1), "ArgumentException", 0 },
		{ "Int32 enum into Int32", d.int32_class,
		        int_enum ? box<gint32> (int_enum, 7) : box<gint32> (d.int32_class, 7), NULL, 7 },
	};
	// The decision rests on the types and not on the value: UInt32 into Int32 is refused although
	// 5 would fit. An enum counts as its underlying type.
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		// Two elements with the store at index 1, so that the position has to be scaled by the
		// element size.
		OrvaArray *a = vector_of (c.element, 2);
		bool raised = ICALL_RAISES (ves_icall_System_Array_SetValueImpl (a, c.value, 1));
		if (!c.kind) {
			ASSERT_FALSE (raised) << last.kind;
			OrvaObject *back = ves_icall_System_Array_GetValueImpl (a, 1);
			char *p = (char *) back + sizeof (OrvaObject);
			// Has a branch for each element class that a successful row uses. A new row with
			// another element class needs its own branch, or it reads back as -1.
			double got = c.element == d.int32_class ? *(gint32 *) p : c.element == d.int64_class ? (double) *(gint64 *) p :
			        c.element == d.single_class                                                  ? *(float *) p :
			        c.element == d.char_class                                                    ? *(guint16 *) p :
			                                                                                       -1;
			EXPECT_EQ (got, c.expected);
		} else {
			ASSERT_TRUE (raised);
			EXPECT_EQ (last.kind, c.kind);
			// Only a refused widening names the argument and has this message; the String row
			// raises a cast error, whose text is not checked.
			if (!strcmp (c.kind, "ArgumentException")) {
				EXPECT_EQ (last.arg, "value");
				EXPECT_EQ (last.msg, "not a widening conversion");
			}
		}
	}
}

TEST (IcallArray, NullStoresZeroValueAndEmptyNullable)
{
	NEED_CORLIB ();
	OrvaArray *a = ints ({ 9, 9 });
	ASSERT_FALSE (ICALL_RAISES (ves_icall_System_Array_SetValueImpl (a, NULL, 1)));
	// Null into a value type stores zeros in that one element; the neighbour keeps its 9.
	EXPECT_EQ (((gint32 *) a->vector) [1], 0);
	EXPECT_EQ (((gint32 *) a->vector) [0], 9);

	OrvaClass *nullable = orva_defaults.nullable_generic_class;
	ASSERT_TRUE (nullable);
	OrvaType *arg = &orva_defaults.int32_class->byval_arg;
	OrvaGenericContext ctx = {};
	// Builds the nullable of Int32 by inflating the generic definition with a single type
	// argument.
	ctx.class_inst = orva_metadata_get_generic_inst (1, &arg);
	OrvaError error;
	orva_error_init (&error);
	OrvaClass *nint = orva_class_inflate_generic_class_checked (nullable, &ctx, &error);
	ASSERT_TRUE (nint);
	orva_class_init (nint);
	OrvaArray *n = vector_of (nint, 1);
	// Filling the element with 0xFF first shows that the store clears all of it, the flag for a
	// present value included, and not just the number.
	memset (n->vector, 0xFF, orva_class_value_size (nint, NULL));
	ASSERT_FALSE (ICALL_RAISES (ves_icall_System_Array_SetValueImpl (n, NULL, 0)));
	std::vector<guint8> zero (orva_class_value_size (nint, NULL));
	EXPECT_EQ (memcmp (n->vector, zero.data (), zero.size ()), 0);
}

TEST (IcallArray, FastCopy)
{
	NEED_CORLIB ();
	OrvaDefaults &d = orva_defaults;
	OrvaArray *objs = vector_of (d.object_class, 3);
	OrvaArray *strs = vector_of (d.string_class, 3);
	for (int i = 0; i < 3; ++i)
		((OrvaObject **) strs->vector) [i] = (OrvaObject *) icall_doubles::string_from ("s");
	// A refusal is a FALSE result here, not an exception. References cannot be copied into an
	// array of numbers.
	EXPECT_FALSE (ves_icall_System_Array_FastCopy (objs, 0, ints ({ 0, 0, 0 }), 0, 3));
	EXPECT_TRUE (ves_icall_System_Array_FastCopy (strs, 0, objs, 0, 3));
	EXPECT_EQ (((OrvaObject **) objs->vector) [2], ((OrvaObject **) strs->vector) [2]);
	// objs holds nothing but strings after the copy above, yet this is refused: the element
	// classes decide, not the objects in the array.
	EXPECT_FALSE (ves_icall_System_Array_FastCopy (objs, 0, strs, 0, 3));

	OrvaArray *a = ints ({ 0, 1, 2, 3, 4, 5 });
	// Source and destination overlap. Copying element by element from the front would read slots
	// already overwritten and end in 0, 1, 0, 1, 0, 1.
	EXPECT_TRUE (ves_icall_System_Array_FastCopy (a, 0, a, 2, 4));
	std::vector<gint32> moved ((gint32 *) a->vector, (gint32 *) a->vector + 6);
	EXPECT_EQ (moved, (std::vector<gint32>{ 0, 1, 0, 1, 2, 3 }));

	// 2 + 2147483647 does not fit in an Int32 and would wrap to a negative sum, which passes a
	// plain comparison with the length. The last row needs 4 + 3 = 7 of 6 elements.
	struct Case {
		const char *what;
		gint32 si, di, n;
	} refused [] = {
		{ "negative source index", -1, 0, 1 },
		{ "negative destination index", 0, -1, 1 },
		{ "negative count", 0, 0, -1 },
		{ "source sum reaching 2^31", 2, 0, 2147483647 },
		{ "destination sum reaching 2^31", 0, 1, 2147483647 },
		{ "past the end", 4, 0, 3 },
	};
	for (const Case &c : refused)
		EXPECT_FALSE (ves_icall_System_Array_FastCopy (a, c.si, ints ({ 0, 0, 0, 0, 0, 0 }), c.di, c.n)) << c.what;
}

TEST (IcallArray, ByteLengthAndBlockCopy)
{
	NEED_FIXTURE ();
	OrvaDefaults &d = orva_defaults;
	EXPECT_EQ (ves_icall_System_Buffer_ByteLengthInternal (vector_of (d.int16_class, 10)), 20);
	OrvaArray *enums = vector_of (fixture_class ("IcallFixture", "Three"), 4);
	// An enum array has no byte length, although its elements are stored as integers: the length
	// call answers -1 and the block copy refuses it.
	EXPECT_EQ (ves_icall_System_Buffer_ByteLengthInternal (enums), -1);
	EXPECT_FALSE (ves_icall_System_Buffer_BlockCopyInternal (enums, 0, ints ({ 0 }), 0, 1));

	OrvaArray *a = ints ({ 0x03020100, 0x07060504 });
	// Offsets and count are in bytes, not elements. In little-endian order the array holds the
	// bytes 0 to 7; moving six of them up by one keeps the first and the last in place. The ranges
	// overlap here too.
	EXPECT_TRUE (ves_icall_System_Buffer_BlockCopyInternal (a, 0, a, 1, 6));
	const guint8 *b = (const guint8 *) a->vector;
	EXPECT_EQ (std::vector<guint8> (b, b + 8), (std::vector<guint8>{ 0, 0, 1, 2, 3, 4, 5, 7 }));

	// The array is 8 bytes long, so 5 + 4 = 9 is too far, while 1 + 2147483647 is exactly 2^31 and
	// would wrap.
	struct Case {
		const char *what;
		gint32 so, doff, n;
	} refused [] = {
		{ "negative source offset", -1, 0, 1 },
		{ "negative destination offset", 0, -1, 1 },
		{ "negative count", 0, 0, -1 },
		{ "sum reaching 2^31", 1, 0, 2147483647 },
		{ "past the end", 5, 0, 4 },
	};
	for (const Case &c : refused)
		EXPECT_FALSE (ves_icall_System_Buffer_BlockCopyInternal (a, c.so, ints ({ 0, 0 }), c.doff, c.n)) << c.what;
	// A NULL array raises an exception instead of returning FALSE, even when there are no bytes to
	// copy.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Buffer_BlockCopyInternal (NULL, 0, a, 0, 0)));
	EXPECT_EQ (last.arg, "src");
}

TEST (IcallArray, Clear)
{
	NEED_CORLIB ();
	OrvaArray *a = ints ({ 1, 2, 3, 4 });
	// Takes a start index and a count, not an end index: elements 1 and 2 become zero and those on
	// either side stay.
	ves_icall_System_Array_ClearInternal (a, 1, 2);
	std::vector<gint32> got ((gint32 *) a->vector, (gint32 *) a->vector + 4);
	EXPECT_EQ (got, (std::vector<gint32>{ 1, 0, 0, 4 }));
}

} // namespace
