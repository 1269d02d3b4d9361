// The Marshal class's internal calls: native blocks, array copies and their refusals (checked
// before any byte moves), strings both ways, layouts and the exported memory functions.
#include <limits.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
// These declarations are written by hand with C linkage, so the linker matches them by name alone.
// A parameter list that differs from the definition still links and then passes wrong arguments.
gpointer ves_icall_System_Runtime_InteropServices_Marshal_AllocHGlobal (gssize);
gpointer ves_icall_System_Runtime_InteropServices_Marshal_ReAllocHGlobal (gpointer, gssize);
void ves_icall_System_Runtime_InteropServices_Marshal_FreeHGlobal (gpointer);
gpointer ves_icall_System_Runtime_InteropServices_Marshal_AllocCoTaskMem (gint32);
gpointer ves_icall_System_Runtime_InteropServices_Marshal_ReAllocCoTaskMem (gpointer, gint32);
OrvaDelegate *ves_icall_System_Runtime_InteropServices_Marshal_GetDelegateForFunctionPointerInternal (gpointer,
        OrvaObject *);
void ves_icall_System_Runtime_InteropServices_Marshal_FreeCoTaskMem (gpointer);
// The start index counts array elements in both copy directions, although its neighbour is the
// array here and the native pointer in the reverse call.
void ves_icall_System_Runtime_InteropServices_Marshal_copy_to_unmanaged (OrvaArray *, gint32, gpointer, gint32);
void ves_icall_System_Runtime_InteropServices_Marshal_copy_from_unmanaged (gpointer, gint32, OrvaArray *, gint32);
gpointer ves_icall_System_Runtime_InteropServices_Marshal_UnsafeAddrOfPinnedArrayElement (OrvaArray *, gint32);
OrvaString *ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi (const char *);
OrvaString *ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi_len (const char *, gint32);
OrvaString *ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni (const gunichar2 *);
OrvaString *ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni_len (const gunichar2 *, gint32);
gpointer ves_icall_System_Runtime_InteropServices_Marshal_StringToHGlobalUni (OrvaString *);
gint32 ves_icall_System_Runtime_InteropServices_Marshal_SizeOf (OrvaObject *);
gssize ves_icall_System_Runtime_InteropServices_Marshal_OffsetOf (OrvaObject *, OrvaString *);
void ves_icall_System_Runtime_InteropServices_Marshal_PtrToStructure (gpointer, OrvaObject *);
void ves_icall_System_Runtime_InteropServices_Marshal_StructureToPtr (OrvaObject *, gpointer, OrvaBoolean);
void orva_win32_compat_CopyMemory (gpointer, gconstpointer, gsize);
void orva_win32_compat_MoveMemory (gpointer, gconstpointer, gsize);
void orva_win32_compat_FillMemory (gpointer, gsize, gint32);
void orva_win32_compat_ZeroMemory (gpointer, gsize);
}

namespace {

using namespace icall_tests;
using icall_doubles::last;
using icall_doubles::utf8;

// Elements are stored straight into the array's data, which suits plain integers. An empty list
// gives a real array of length 0, not null, and the empty copy below relies on that.
OrvaArray *
ints (std::vector<gint32> values)
{
	OrvaArray *a = orva_array_new (NULL, orva_defaults.int32_class, values.size ());
	for (size_t i = 0; i < values.size (); ++i)
		((gint32 *) a->vector) [i] = values [i];
	return a;
}

// Follows one block through allocate, shrink, grow and free, so each step depends on the pointer
// the previous one returned. The old pointer must not be used after a resize.
TEST (MarshalHeap, BlocksAndTheirFailures)
{
	// A zero-sized HGlobal request is still a block (ASan checks the 4 bytes are usable).
	guint8 *p = (guint8 *) ves_icall_System_Runtime_InteropServices_Marshal_AllocHGlobal (0);
	ASSERT_NE (nullptr, p);
	// The pattern fills four bytes so that the resize to 0 can be checked on the last of them, not
	// just on the first.
	memset (p, 0xAB, 4);
	// Resizing to 0 keeps a block the caller frees once, with its first bytes.
	p = (guint8 *) ves_icall_System_Runtime_InteropServices_Marshal_ReAllocHGlobal (p, 0);
	ASSERT_NE (nullptr, p);
	EXPECT_EQ (0xAB, p [3]);
	// Growing from the zero-sized block must also carry the contents over, so byte 0 still holds
	// the pattern.
	p = (guint8 *) ves_icall_System_Runtime_InteropServices_Marshal_ReAllocHGlobal (p, 64);
	EXPECT_EQ (0xAB, p [0]);
	ves_icall_System_Runtime_InteropServices_Marshal_FreeHGlobal (p);
	// Freeing null has to be accepted quietly; this call is not wrapped in the raise check.
	ves_icall_System_Runtime_InteropServices_Marshal_FreeHGlobal (NULL);

	// A null block is not treated as a fresh allocation here: the resize raises, and the kind
	// recorded is the out-of-memory one.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_ReAllocHGlobal (NULL, 16)));
	EXPECT_EQ ("OutOfMemoryException", last.kind);

	// CoTaskMem never raises: null for 0 and negative sizes; blocks are interchangeable.
	EXPECT_EQ (nullptr, ves_icall_System_Runtime_InteropServices_Marshal_AllocCoTaskMem (0));
	EXPECT_EQ (nullptr, ves_icall_System_Runtime_InteropServices_Marshal_AllocCoTaskMem (-5));
	void *c = ves_icall_System_Runtime_InteropServices_Marshal_AllocCoTaskMem (8);
	ASSERT_NE (nullptr, c);
	c = ves_icall_System_Runtime_InteropServices_Marshal_ReAllocCoTaskMem (c, 32);
	ASSERT_NE (nullptr, c);
	// The block was made and resized by the CoTaskMem calls and is released by the HGlobal one,
	// which works only while both families share one allocator.
	ves_icall_System_Runtime_InteropServices_Marshal_FreeHGlobal (c);
}

// The order matters: all refusals run first against a zeroed native buffer, then the accepted
// copies use the same buffer and the same source array.
TEST (MarshalCopy, RefusalsComeBeforeAnyByteMoves)
{
	NEED_CORLIB ();
	gint32 native [8] = { 0 };
	// A 2 by 2 array has rank 2 and four elements, so it is refused for its rank and not for being
	// too small.
	OrvaClass *grid = orva_array_class_get (orva_defaults.int32_class, 2);
	orva_class_init (grid);
	uintptr_t lengths [2] = { 2, 2 };
	intptr_t lows [2] = { 0, 0 };
	OrvaArray *two_d = orva_array_new_full (NULL, grid, lengths, lows);
	OrvaArray *four = ints ({ 1, 2, 3, 4 });
	// Each row expects the first check that fails. The two-dimensional row also has a negative
	// start and length, yet must report the rank. With four elements, 2 + 3 = 5 is one too many,
	// and 5 + 0 is refused although nothing would be copied. For 1 + INT_MAX a 32-bit signed sum
	// would wrap to a negative number and look small enough, so the range check has to withstand
	// overflow.
	struct Case {
		OrvaArray *array;
		gint32 start, length;
		const char *kind, *arg, *msg;
	} cases [] = {
		{ NULL, 0, 1, "ArgumentNullException", "src", "" },
		{ two_d, -1, -1, "ArgumentException", "array", "array is multi-dimensional" },
		{ four, -1, 1, "ArgumentException", "startIndex", "Must be >= 0" },
		{ four, 0, -1, "ArgumentException", "length", "Must be >= 0" },
		{ four, 2, 3, "ArgumentException", "length", "start_index + length > array length" },
		{ four, 1, INT_MAX, "ArgumentException", "length", "start_index + length > array length" },
		{ four, 5, 0, "ArgumentException", "length", "start_index + length > array length" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::string (c.arg) + " " + c.msg);
		// The macro yields true when the call raises, and the details of that exception are then
		// read from last.
		EXPECT_TRUE (ICALL_RAISES (
		        ves_icall_System_Runtime_InteropServices_Marshal_copy_to_unmanaged (c.array, c.start, native, c.length)));
		EXPECT_EQ (c.kind, last.kind);
		EXPECT_EQ (c.arg, last.arg);
		EXPECT_EQ (c.msg, last.msg);
		// The null-array row describes the array as the source, which holds only for copying out,
		// so the reverse call is skipped for it.
		if (!c.array)
			continue;
		// The other direction names the native side first.
		EXPECT_TRUE (ICALL_RAISES (
		        ves_icall_System_Runtime_InteropServices_Marshal_copy_from_unmanaged (native, c.start, c.array, c.length)));
		// Only the message is compared in this direction; the kind and argument name are left to
		// the forward call.
		EXPECT_EQ (c.msg, last.msg);
	}
	// The array holds 1 to 4, so even a partial copy out of it would leave a nonzero value here. A
	// stray copy in the other direction would zero the array and show up in the accepted copy
	// below.
	for (gint32 v : native)
		EXPECT_EQ (0, v);
	// The native pointer is the null one in both of these calls, and its reported name follows its
	// role: destination when copying out, source when copying in.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_copy_to_unmanaged (four, 0, NULL, 1)));
	EXPECT_EQ ("dest", last.arg);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_copy_from_unmanaged (NULL, 0, four, 1)));
	EXPECT_EQ ("src", last.arg);

	// The accepted ranges copy exactly their elements, an empty one nothing.
	ves_icall_System_Runtime_InteropServices_Marshal_copy_to_unmanaged (ints ({}), 0, native, 0);
	// Elements 1 to 3, the values 2, 3 and 4, land in native slots 0 to 2. Slot 3 stays 0, which
	// shows that the length counts elements and that nothing beyond it is written.
	ves_icall_System_Runtime_InteropServices_Marshal_copy_to_unmanaged (four, 1, native, 3);
	EXPECT_EQ (2, native [0]);
	EXPECT_EQ (4, native [2]);
	EXPECT_EQ (0, native [3]);
	OrvaArray *back = ints ({ 0, 0, 0, 0 });
	// Here the start index applies to the managed array: native values 2 and 3 go to its elements
	// 2 and 3, and element 1 keeps its 0.
	ves_icall_System_Runtime_InteropServices_Marshal_copy_from_unmanaged (native, 2, back, 2);
	EXPECT_EQ (0, ((gint32 *) back->vector) [1]);
	EXPECT_EQ (2, ((gint32 *) back->vector) [2]);
	EXPECT_EQ (3, ((gint32 *) back->vector) [3]);

	// Element 3 of a 32-bit integer array lies 3 * 4 = 12 bytes into the data, so the result is an
	// address inside the array and not a copy.
	EXPECT_EQ ((guint8 *) four->vector + 12,
	        ves_icall_System_Runtime_InteropServices_Marshal_UnsafeAddrOfPinnedArrayElement (four, 3));
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_UnsafeAddrOfPinnedArrayElement (NULL, 0)));
	EXPECT_EQ ("arr", last.arg);
}

// Null is an ordinary input for the calls without a length, which return null, but an error for
// those with one, which raise.
TEST (MarshalStrings, BothWaysWithTheirChecks)
{
	NEED_CORLIB ();
	EXPECT_EQ (nullptr, ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi (NULL));
	EXPECT_EQ (nullptr, ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni (NULL));
	EXPECT_EQ ("hello", utf8 (ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi ("hello")));
	// A length keeps embedded zeros.
	OrvaString *s = ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi_len ("a\0b", 3);
	ASSERT_NE (nullptr, s);
	EXPECT_EQ (3, s->length);
	EXPECT_EQ ('b', s->chars [2]);

	// The array has no terminator after its last character. The call without a length stops at the
	// zero in slot 2 and gives length 2; the call with length 4 reads across that zero and keeps
	// all four units.
	const gunichar2 wide [] = { 'w', 0xE9, 0, 'x' };
	EXPECT_EQ (2, ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni (wide)->length);
	EXPECT_EQ (4, ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni_len (wide, 4)->length);

	// Each call is wrapped in a function object so that one loop can run them all. The last one
	// captures the wide array by reference and must run while that array is in scope.
	struct Case {
		const char *name;
		std::function<void ()> call;
		const char *kind, *arg;
	} cases [] = {
		{ "ansi null", [] { ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi_len (NULL, 5); },
		        "ArgumentNullException", "ptr" },
		{ "ansi negative", [] { ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi_len ("x", -1); },
		        "ArgumentOutOfRangeException", "len" },
		{ "uni null", [] { ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni_len (NULL, 1); },
		        "ArgumentNullException", "ptr" },
		{ "uni negative", [&] { ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni_len (wide, -2); },
		        "ArgumentOutOfRangeException", "len" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		EXPECT_TRUE (ICALL_RAISES (c.call ()));
		EXPECT_EQ (c.kind, last.kind);
		EXPECT_EQ (c.arg, last.arg);
	}

	// A null string gives a null pointer, not an empty block.
	EXPECT_EQ (nullptr, ves_icall_System_Runtime_InteropServices_Marshal_StringToHGlobalUni (NULL));
	OrvaString *text = ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni (wide);
	// The string holds two characters, so slot 2 of the copy is the terminator added by the
	// conversion. The caller owns the block and has to free it.
	gunichar2 *copy = (gunichar2 *) ves_icall_System_Runtime_InteropServices_Marshal_StringToHGlobalUni (text);
	EXPECT_EQ (0xE9, copy [1]);
	EXPECT_EQ (0, copy [2]);
	free (copy);
}

TEST (MarshalLayout, SizesOffsetsAndRefusals)
{
	NEED_CORLIB ();
	EXPECT_EQ (4, ves_icall_System_Runtime_InteropServices_Marshal_SizeOf (type_object (orva_defaults.int32_class)));
	EXPECT_EQ (8, ves_icall_System_Runtime_InteropServices_Marshal_SizeOf (type_object (orva_defaults.int64_class)));
	OrvaClass *ptr = orva_ptr_class_get (&orva_defaults.double_class->byval_arg);
	// The size is that of the pointer and not of the 8-byte double it points to. The expected 4
	// holds only where pointers are four bytes wide.
	EXPECT_EQ (4, ves_icall_System_Runtime_InteropServices_Marshal_SizeOf (type_object (ptr)));

	// An auto-layout class is refused by name; a null type by the parameter's name.
	OrvaClass *attribute = corlib_class ("System", "Attribute");
	ASSERT_TRUE (attribute);
	// Guards the case itself: with a sequential or explicit layout bit set, the class would not
	// show the refusal tested next.
	ASSERT_EQ (0u, attribute->flags & 0x18);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_SizeOf (type_object (attribute))));
	EXPECT_EQ ("t", last.arg);
	EXPECT_EQ ("Type Attribute cannot be marshaled as an unmanaged structure.", last.msg);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_SizeOf (NULL)));
	EXPECT_EQ ("rtype", last.arg);

	OrvaObject *int32_type = type_object (orva_defaults.int32_class);
	// The instance field of the boxed integer type is its first and only data, so its offset is 0.
	EXPECT_EQ (0, ves_icall_System_Runtime_InteropServices_Marshal_OffsetOf (int32_type, orva_string_new (NULL, "m_value")));
	// A static (constant) field is no marshalled member.
	EXPECT_TRUE (ICALL_RAISES (
	        ves_icall_System_Runtime_InteropServices_Marshal_OffsetOf (int32_type, orva_string_new (NULL, "MaxValue"))));
	EXPECT_EQ ("fieldName", last.arg);
	EXPECT_EQ ("Field passed in is not a marshaled member of the type Int32", last.msg);
	// A null name and an unknown name are told apart by the argument reported: field_name for
	// null, fieldName for a name that matches no marshalled member.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_OffsetOf (int32_type, NULL)));
	EXPECT_EQ ("field_name", last.arg);

	// Structures: the boxed value type is refused before any wrapper runs.
	gint32 value = 7;
	OrvaObject *boxed = orva_value_box (NULL, orva_defaults.int32_class, &value);
	// Source and destination are both non-null here, so the refusal can only come from the
	// destination being a boxed value.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_PtrToStructure (&value, boxed)));
	EXPECT_EQ ("Destination is a boxed value type.", last.msg);
	// The destination is still the boxed value that was refused above, yet the null source is
	// reported, so the null check comes first.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_PtrToStructure (NULL, boxed)));
	EXPECT_EQ ("src", last.arg);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_StructureToPtr (boxed, NULL, FALSE)));
	EXPECT_EQ ("dst", last.arg);
}

// The calls build on one another's result in a single buffer. It has 16 bytes and only the first
// eight are filled, so the string comparisons always find a terminator.
TEST (MarshalMemory, ExportedFunctions)
{
	char buf [16] = "abcdefgh";
	// A null source must leave the destination as it was, even with a nonzero length.
	orva_win32_compat_CopyMemory (buf, NULL, 4);
	EXPECT_STREQ ("abcdefgh", buf);
	orva_win32_compat_CopyMemory (buf, "XY", 2);
	EXPECT_STREQ ("XYcdefgh", buf);
	// Source bytes 0 to 5 and destination bytes 2 to 7 overlap. A plain forward byte copy would
	// reread what it had just written and give XYXYXYXY.
	orva_win32_compat_MoveMemory (buf + 2, buf, 6);
	EXPECT_STREQ ("XYXYcdef", buf);
	// Only the low byte of the fill value counts: 0x17A becomes 0x7A, the letter z. Byte 3 keeps
	// its Y because the length is 3.
	orva_win32_compat_FillMemory (buf, 3, 0x17A);
	EXPECT_EQ ('z', buf [2]);
	EXPECT_EQ ('Y', buf [3]);
	orva_win32_compat_ZeroMemory (buf, 8);
	EXPECT_EQ (0, buf [7]);
}

} // namespace

// Only a delegate class can wrap a function pointer: any other class is the caller's mistake,
// refused by the parameter's name before any conversion is tried.
TEST (MarshalDelegates, ANonDelegateTypeIsRefused)
{
	NEED_CORLIB ();
	// The multicast delegate base class is in the list on purpose: being the base of delegates
	// does not make it a delegate type that can be created.
	OrvaClass *classes [] = { orva_defaults.string_class, orva_defaults.multicastdelegate_class, orva_defaults.int32_class };
	for (OrvaClass *k : classes) {
		SCOPED_TRACE (k->name);
		// The pointer is the address of the local array, not of any code, so it must be refused
		// without being called.
		EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_InteropServices_Marshal_GetDelegateForFunctionPointerInternal (
		        (gpointer) &classes, type_object (k))));
		EXPECT_EQ ("ArgumentException", last.kind);
		EXPECT_EQ ("t", last.arg);
	}
}
