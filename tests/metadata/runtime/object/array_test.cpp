// Vectors and multi-dimensional arrays: sizes, overflow rules, bounds, clones and copies.
#include <gtest/gtest.h>

#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "tests/metadata/runtime/object/object_doubles.h"
#include "metadata/runtime/vtable.h"

using namespace obj_tests;

namespace {
OrvaVTable *
int_vector_vtable ()
{
	return orva_class_vtable (root (), orva_array_class_get (orva_defaults.int32_class, 1));
}
} // namespace

TEST (Arrays, VectorSizes)
{
	NEED_CORLIB ();
	// An array without elements takes 16 bytes, and each int adds 4: three of them give 16 + 12 =
	// 28.
	struct {
		uintptr_t n;
		guint size;
	} cases [] = { { 0, 16 }, { 1, 20 }, { 3, 28 } };
	OrvaVTable *ints = int_vector_vtable (); // first: the start allocates too
	for (auto &c : cases) {
		guint64 before = orva_stats.new_object_count;
		OrvaArray *a = orva_array_new_specific (ints, c.n);
		EXPECT_EQ (c.size, orva_object_get_size (&a->obj)) << c.n;
		EXPECT_EQ (c.n, orva_array_length (a));
		EXPECT_EQ (nullptr, a->bounds);
		EXPECT_EQ (nullptr, a->obj.synchronisation);
		EXPECT_EQ (before + 1, orva_stats.new_object_count);
	}
}

TEST (Arrays, VectorLengthLimits)
{
	NEED_CORLIB ();
	const char *oom = "System.OutOfMemoryException", *overflow = "System.OverflowException";
	OrvaVTable *ints = int_vector_vtable ();
	// A length above 0x7fffffff is an overflow whatever the element size. A smaller one whose
	// bytes cannot be provided is out of memory instead.
	struct {
		uintptr_t n;
		const char *expected;
		bool collector_asked; // the size check passed and the collector refused
	} cases [] = {
		{ (uintptr_t) -1, overflow, false },
		{ 0x80000000u, overflow, false },
		{ 0x3ffffffc, oom, false }, // 0xfffffff0 bytes of elements
		// Half the address space or more: refused before the collector, which aborts on such
		// block sizes instead of failing.
		{ 0x3ffffffb, oom, false },
		{ 0x1fffc000, oom, false },
	};
	for (auto &c : cases) {
		// The list keeps growing across calls, so only an increase during this one shows that the
		// collector was asked.
		size_t asked = collector_oom_sizes.size ();
		guint64 before = orva_stats.new_object_count;
		EXPECT_EQ (c.expected, exception_name (RAISED_BY (orva_array_new_specific (ints, c.n)))) << c.n;
		EXPECT_EQ (c.collector_asked, collector_oom_sizes.size () > asked) << c.n;
		// Compares pointers, not text. That works because the rows hold the very pointer stored in
		// oom.
		if (c.expected == oom) { // the exception is pre-allocated: nothing at all is allocated
			EXPECT_EQ (before, orva_stats.new_object_count) << c.n;
		}
	}
	uintptr_t bytes;
	OrvaClass *ac = orva_array_class_get (orva_defaults.int32_class, 1);
	// The elements alone still fit, 0x3ffffffc * 4 = 0xfffffff0, but the 16 header bytes bring the
	// sum to 2^32. One element fewer gives 0xffffffec + 16 = 0xfffffffc, the largest size that
	// passes.
	EXPECT_FALSE (orva_array_calc_byte_len (ac, 0x3ffffffc, &bytes));
	ASSERT_TRUE (orva_array_calc_byte_len (ac, 0x3ffffffb, &bytes));
	EXPECT_EQ (0xfffffffcu, bytes);
	// In 32 bits the product would wrap to 4 and look like a tiny array, so the multiplication
	// needs its own check before the header is added.
	EXPECT_FALSE (orva_array_calc_byte_len (ac, 0x40000001, &bytes)); // the product overflows
}

TEST (Arrays, RankOneArrayWithLowerBounds)
{
	NEED_CORLIB ();
	// TRUE asks for the bounded array class even though the rank is 1. With a lower bound of 0 the
	// result still has no bounds record, just like a vector; a lower bound of 5 needs one.
	OrvaClass *ac = orva_bounded_array_class_get (orva_defaults.int32_class, 1, TRUE);
	uintptr_t len = 3;
	intptr_t zero = 0, five = 5;
	OrvaArray *vector = orva_array_new_full (root (), ac, &len, &zero);
	EXPECT_EQ (nullptr, vector->bounds);
	EXPECT_EQ (3u, orva_array_length (vector));

	OrvaArray *bounded = orva_array_new_full (root (), ac, &len, &five);
	ASSERT_NE (nullptr, bounded->bounds);
	EXPECT_EQ (3u, bounded->bounds [0].length);
	EXPECT_EQ (5, bounded->bounds [0].lower_bound);
	// The bounds are no separate allocation: they occupy the last bytes of the array's own block,
	// and the object size includes them.
	EXPECT_EQ ((char *) bounded + orva_object_get_size (&bounded->obj) - sizeof (OrvaArrayBounds),
	        (char *) bounded->bounds);
}

TEST (Arrays, TwoDimensionsAndTheirCloneInAnotherDomain)
{
	NEED_CORLIB ();
	OrvaClass *ac = orva_bounded_array_class_get (orva_defaults.int32_class, 2, FALSE);
	uintptr_t lengths [2] = { 3, 4 };
	intptr_t lower [2] = { 1, -2 };
	OrvaArray *a = orva_array_new_full (root (), ac, lengths, lower);
	EXPECT_EQ (12u, a->max_length);
	guint size = orva_object_get_size (&a->obj);
	// Header, then 3 * 4 ints of 4 bytes = 48, then one bounds record for each dimension.
	EXPECT_EQ (16u + 48 + 2 * sizeof (OrvaArrayBounds), size);
	EXPECT_EQ ((char *) a + size - 2 * sizeof (OrvaArrayBounds), (char *) a->bounds);
	// Gives each element a different value, so a clone that drops or shifts elements cannot
	// compare equal.
	for (int i = 0; i < 12; i++)
		((gint32 *) a->vector) [i] = i * 7;

	OrvaDomain *other = orva_domain_create ();
	OrvaArray *c = orva_array_clone_in_domain (other, a);
	EXPECT_EQ (other, orva_object_get_domain (&c->obj));
	EXPECT_EQ (ac, orva_object_get_class (&c->obj));
	ASSERT_NE (nullptr, c->bounds);
	// The clone needs the lower bounds as well as the lengths, the negative one included;
	// otherwise the same indices would reach other elements.
	for (int d = 0; d < 2; d++) {
		EXPECT_EQ (a->bounds [d].length, c->bounds [d].length);
		EXPECT_EQ (a->bounds [d].lower_bound, c->bounds [d].lower_bound);
	}
	EXPECT_EQ (0, memcmp (a->vector, c->vector, 48));

	// Without a target domain the clone stays in the domain of its source.
	OrvaArray *same = (OrvaArray *) orva_object_clone (&a->obj);
	EXPECT_EQ (root (), orva_object_get_domain (&same->obj));
	EXPECT_EQ (0, memcmp (a->vector, same->vector, 48));
}

TEST (Arrays, DimensionLimits)
{
	NEED_CORLIB ();
	OrvaClass *ac = orva_bounded_array_class_get (orva_defaults.int32_class, 2, FALSE);
	// The limits apply in turn. As an unsigned length -3 lies above 0x7fffffff; 0x10000 * 0x10000
	// is 2^32 elements; 0x8000 * 0x8000 is 0x40000000 elements, which fits, but times 4 bytes is
	// 2^32 again. In the last row a zero dimension makes the total 0, however long the other one
	// is.
	struct {
		uintptr_t lengths [2];
		const char *expected;
	} cases [] = {
		{ { 2, (uintptr_t) -3 }, "System.OverflowException" },
		{ { 0x10000, 0x10000 }, "System.OutOfMemoryException" }, // the element count overflows
		{ { 0x8000, 0x8000 }, "System.OutOfMemoryException" }, // the byte length overflows
		{ { 0, 0x7fffffff }, "" },
	};
	for (auto &c : cases) {
		// Stays NULL when the creation raises, so it may be read only for the row that expects no
		// exception.
		OrvaArray *a = NULL;
		EXPECT_EQ (c.expected, exception_name (RAISED_BY (a = orva_array_new_full (root (), ac, c.lengths, NULL))))
		        << c.lengths [0] << "x" << c.lengths [1];
		if (!*c.expected) {
			EXPECT_EQ (0u, a->max_length);
		}
	}
}

TEST (Arrays, VectorCloneAndFullCopy)
{
	NEED_CORLIB ();
	OrvaArray *a = orva_array_new (root (), orva_defaults.string_class, 3);
	OrvaString *s = orva_string_new (root (), "x");
	((OrvaString **) a->vector) [1] = s;
	OrvaArray *c = orva_array_clone (a);
	EXPECT_EQ (nullptr, c->bounds);
	EXPECT_EQ (3u, orva_array_length (c));
	// The copy is shallow: the clone refers to the same string object, hence the comparison of
	// pointers. The full copy below behaves alike.
	EXPECT_EQ (s, ((OrvaString **) c->vector) [1]);

	OrvaArray *d = orva_array_new (root (), orva_defaults.string_class, 3);
	orva_array_full_copy (a, d);
	EXPECT_EQ (s, ((OrvaString **) d->vector) [1]);
	// Element size 4 and index 2 give 4 * 2 = 8 bytes past the start of the elements.
	EXPECT_EQ ((char *) d->vector + 8, orva_array_addr_with_size (d, 4, 2));
}
