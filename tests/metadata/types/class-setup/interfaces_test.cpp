// Interface tables: the implicit generic interfaces of vectors, the variance lookup, interface
// ids, cycles; and the methods of array classes and the method lookups.
#include "tests/metadata/types/class-loader/class_fixture.h"

#include "metadata/types/class-setup.h"
#include "utils/orva-bitset.h"

using namespace class_tests;

namespace {

// Binds a one-parameter generic type of corlib to arg; name carries the arity suffix, as in
// IList`1. in_table compares the result by pointer, so the tests rely on binding the same
// definition and argument twice giving the same OrvaClass.
OrvaClass *
generic (const char *name, OrvaClass *arg)
{
	OrvaClass *def = orva_class_from_name (core_image (), "System.Collections.Generic", name);
	EXPECT_NE (def, nullptr) << name;
	OrvaType *args [1] = { &arg->byval_arg };
	return orva_class_bind_generic_parameters (def, 1, args, FALSE);
}

// Looks for exactly this class in the flattened interface table, with no variance: an IEnumerable
// of string does not answer for an IEnumerable of object. An empty table gives false.
bool
in_table (OrvaClass *k, OrvaClass *iface)
{
	for (int i = 0; i < k->interface_offsets_count; i++)
		if (k->implemented_interfaces [i] == iface)
			return true;
	return false;
}

// Checks that the id bitmap and the interface table describe the same set. Equal counts, a set bit
// for each entry and ids without duplicates leave no room for a bit that has no entry. An id of
// 10, for example, is bit 2 of byte 1: 10 >> 3 is 1 and 10 & 7 is 2.
void
expect_table_matches_bitmap (OrvaClass *k)
{
	int bits = 0;
	// The bound is inclusive, as max_interface_id is itself an id whose bit has to be counted.
	for (int i = 0; i <= k->max_interface_id; i++)
		bits += (k->interface_bitmap [i >> 3] >> (i & 7)) & 1;
	EXPECT_EQ (bits, k->interface_offsets_count) << k->name;
	for (int i = 0; i < k->interface_offsets_count; i++) {
		guint16 id = k->implemented_interfaces [i]->interface_id;
		EXPECT_TRUE (k->interface_bitmap [id >> 3] & (1 << (id & 7))) << k->name;
		// The first entry has no predecessor. The strict comparison below asks for ascending order
		// and also rejects an interface that is listed twice.
		if (i) {
			EXPECT_LT (k->implemented_interfaces [i - 1]->interface_id, id) << k->name;
		}
	}
}

// Gives the rank-1 array class of k, already initialised, so that callers can read its interface
// table at once. It uses EXPECT because a fatal gtest assertion cannot stand in a function that
// returns a value.
OrvaClass *
vector_of (OrvaClass *k)
{
	OrvaClass *v = orva_array_class_get (k, 1);
	EXPECT_TRUE (orva_class_init (v)) << failure_text (v);
	return v;
}

// Gives NULL when the fixture image is not there, and leaves the class uninitialised: a test that
// reads its tables has to call orva_class_init first.
OrvaClass *
fixture_class (const char *file, const char *ns, const char *name)
{
	OrvaImage *image = fixture (file);
	return image ? orva_class_from_name (image, ns, name) : NULL;
}

} // namespace

TEST (Interfaces, VectorOfStringSharesItsOwnBlocks)
{
	NEED_CORLIB ();
	OrvaClass *string = orva_defaults.string_class, *object = orva_defaults.object_class;
	OrvaClass *v = vector_of (string);
	expect_table_matches_bitmap (v);
	int list = orva_class_interface_offset (v, generic ("IList`1", string));
	int coll = orva_class_interface_offset (v, generic ("ICollection`1", string));
	ASSERT_GE (list, 0);
	ASSERT_GE (coll, 0);
	// Equal offsets mean one block of method slots serves both interfaces: a call through the list
	// of object lands on the same methods as one through the list of string.
	EXPECT_EQ (orva_class_interface_offset (v, generic ("IList`1", object)), list);
	EXPECT_EQ (orva_class_interface_offset (v, generic ("ICollection`1", object)), coll);
	ASSERT_TRUE (orva_class_init (string));
	// Without this check an empty table would let the loop below pass without testing anything.
	ASSERT_GT (string->interface_offsets_count, 0);
	for (int i = 0; i < string->interface_offsets_count; i++) {
		OrvaClass *si = string->implemented_interfaces [i];
		EXPECT_EQ (orva_class_interface_offset (v, generic ("IList`1", si)), list) << si->name;
		EXPECT_EQ (orva_class_interface_offset (v, generic ("ICollection`1", si)), coll) << si->name;
	}
	EXPECT_TRUE (orva_class_is_assignable_from (generic ("IList`1", object), v));
}

TEST (Interfaces, VectorsOfValueTypesAndTheirSiblings)
{
	NEED_CORLIB ();
	OrvaClass *ints = vector_of (orva_defaults.int32_class);
	expect_table_matches_bitmap (ints);
	EXPECT_TRUE (in_table (ints, generic ("IList`1", orva_defaults.uint32_class)));
	// Being in the table is not enough: the unsigned list must also point at the block of the
	// signed one, so that no second set of slots exists for it.
	EXPECT_EQ (orva_class_interface_offset (ints, generic ("IList`1", orva_defaults.uint32_class)),
	        orva_class_interface_offset (ints, generic ("IList`1", orva_defaults.int32_class)));
	// An int would have to be boxed to be seen as an object, so the object list that a vector of
	// strings offers must be absent here.
	EXPECT_FALSE (in_table (ints, generic ("IList`1", orva_defaults.object_class)));
	OrvaClass *e = fixture_class ("layout.dll", "Fixtures.Layout", "GoodEnum");
	ASSERT_NE (e, nullptr);
	OrvaClass *enums = vector_of (e);
	expect_table_matches_bitmap (enums);
	EXPECT_TRUE (in_table (enums, generic ("IList`1", orva_defaults.int32_class)));
}

TEST (Interfaces, VectorOfVectorsOfVectorsTakesOnlyItsElementsDeclaredInterfaces)
{
	NEED_CORLIB ();
	// The vectors are built from the inside out, so that each element class is initialised before
	// the vector over it is set up.
	OrvaClass *s1 = vector_of (orva_defaults.string_class);
	OrvaClass *s2 = vector_of (s1);
	OrvaClass *s3 = vector_of (s2);
	// string[][]: the whole table of string[] (with ICollection<string> through IList<string>)
	EXPECT_TRUE (in_table (s2, generic ("IList`1", generic ("ICollection`1", orva_defaults.string_class))));
	// string[][][]: only the declared IList<string[]> of string[][]
	EXPECT_TRUE (in_table (s3, generic ("IList`1", generic ("IList`1", s1))));
	// IList`1 inherits ICollection`1, so this entry would appear if the whole table of the element
	// were taken, as happens one level down for s2.
	EXPECT_FALSE (in_table (s3, generic ("IList`1", generic ("ICollection`1", s1))));
	expect_table_matches_bitmap (s3);
}

TEST (Interfaces, WithoutReadOnlyListAVectorGetsEnumerablesOfItsArguments)
{
	NEED_CORLIB ();
	OrvaClass *saved = orva_defaults.ireadonlylist_generic_class;
	ASSERT_NE (saved, nullptr);
	// The two vectors have different element classes, so the second request cannot be answered
	// with the class that was set up while the read-only list was still known.
	OrvaClass *with = vector_of (fixture_class ("layout.dll", "Fixtures.Layout", "SeqMixed"));
	orva_defaults.ireadonlylist_generic_class = NULL;
	OrvaClass *without = vector_of (fixture_class ("layout.dll", "Fixtures.Layout", "AutoMixed"));
	// The default is shared by the whole process, so it is put back as soon as the vector is
	// initialised and before any check. Left at NULL, it would change the vectors that later tests
	// set up.
	orva_defaults.ireadonlylist_generic_class = saved;
	OrvaClass *enum_object = generic ("IEnumerable`1", orva_defaults.object_class);
	EXPECT_TRUE (in_table (without, enum_object));
	EXPECT_FALSE (in_table (with, enum_object));
	// interface_count covers the declared interfaces, not the flattened table: the list alone in
	// the first case, the list and the read-only list in the second.
	EXPECT_EQ (without->interface_count, 1);
	EXPECT_EQ (with->interface_count, 2);
	expect_table_matches_bitmap (without);
}

TEST (Interfaces, VarianceLookupFindsACompatibleEntry)
{
	NEED_CORLIB ();
	OrvaClass *k = fixture_class ("vtables.dll", "Fixtures.Vtables", "EnumStrings");
	ASSERT_NE (k, nullptr);
	ASSERT_TRUE (orva_class_init (k)) << failure_text (k);
	OrvaClass *of_string = generic ("IEnumerable`1", orva_defaults.string_class);
	OrvaClass *of_object = generic ("IEnumerable`1", orva_defaults.object_class);
	// Starts as TRUE so that the EXPECT_FALSE below proves that the lookup wrote the flag for an
	// exact match.
	gboolean variant = TRUE;
	int exact = orva_class_interface_offset_with_variance (k, of_string, &variant);
	EXPECT_GE (exact, 0);
	EXPECT_FALSE (variant);
	// The plain lookup knows exact entries only and reports -1. The variance lookup then falls
	// back on the entry for string, returns that entry's offset and sets the flag.
	EXPECT_EQ (orva_class_interface_offset (k, of_object), -1);
	EXPECT_EQ (orva_class_interface_offset_with_variance (k, of_object, &variant), exact);
	EXPECT_TRUE (variant);
	// A value-type argument never varies.
	OrvaClass *of_int = generic ("IEnumerable`1", orva_defaults.int32_class);
	EXPECT_EQ (orva_class_interface_offset_with_variance (k, of_int, &variant), -1);
}

TEST (Interfaces, CyclicInterfacesFailWithoutHanging)
{
	NEED_CORLIB ();
	// The second class is tried after the first has already failed, so the failure must also hold
	// when part of the cycle has been visited before.
	for (const char *name : { "Cycle1", "Cycle2" }) {
		OrvaClass *k = fixture_class ("vtables.dll", "Fixtures.Vtables", name);
		ASSERT_NE (k, nullptr);
		EXPECT_FALSE (orva_class_init (k)) << name;
		EXPECT_EQ (k->exception_type, ORVA_EXCEPTION_TYPE_LOAD) << name;
	}
}

TEST (Interfaces, UnloadingAnImagesIdsFreesThem)
{
	NEED_CORLIB ();
	OrvaClass *iface = fixture_class ("vtables.dll", "Fixtures.Vtables", "IFace");
	ASSERT_NE (iface, nullptr);
	int id = iface->interface_id;
	ASSERT_GT (id, 0);
	EXPECT_TRUE (orva_interface_id_in_use (id));
	ASSERT_NE (iface->image->interface_bitset, nullptr);
	EXPECT_TRUE (orva_bitset_test (iface->image->interface_bitset, (guint32) id));
	// What closing the image does with the image's set; the ids are then free for reuse.
	OrvaBitSet *copy = orva_bitset_clone (iface->image->interface_bitset, 0);
	// Works on a clone, so the image keeps its own set. The call releases the ids but not the set
	// passed in, which is read again below and freed at the end of the test.
	orva_unload_interface_ids (copy);
	EXPECT_FALSE (orva_interface_id_in_use (id));
	// Back in use, as the image is still open in this process.
	orva_loader_lock ();
	// Takes the ids back in ascending order and expects each request to return the lowest one
	// still free: if the set holds 40 and 41, the first call must give 40 and the second 41. The
	// same iface is passed for each id, whichever class held it before.
	for (guint32 i = 0; i < orva_bitset_size (copy); i++) {
		if (orva_bitset_test (copy, i)) {
			EXPECT_EQ (orva_get_unique_iid (iface), (int) i);
		}
	}
	orva_loader_unlock ();
	orva_bitset_free (copy);
}

TEST (ArrayMethods, RankTwoArray)
{
	NEED_CORLIB ();
	OrvaClass *a = orva_array_class_get (orva_defaults.int32_class, 2);
	ASSERT_TRUE (orva_class_init (a));
	orva_class_setup_methods (a);
	// For rank 2 there is a constructor taking two lengths, one taking a lower bound and a length
	// per dimension, then Get and Address with two indexes, and Set with two indexes and the
	// value. The table below fixes this order as well.
	ASSERT_EQ (a->method.count, 5u);
	struct Case {
		const char *name;
		int params;
		guint16 flags, iflags;
	} cases [] = {
		{ ".ctor", 2, 0x0006 | 0x0800 | 0x1000, 0x1000 },
		{ ".ctor", 4, 0x0006 | 0x0800 | 0x1000, 0x1000 },
		{ "Get", 2, 0x0006, 0x1000 | 0x0003 },
		{ "Address", 2, 0x0006, 0x1000 | 0x0003 },
		{ "Set", 3, 0x0006, 0x1000 | 0x0003 },
	};
	for (int i = 0; i < 5; i++) {
		OrvaMethod *m = a->methods [i];
		SCOPED_TRACE (i);
		EXPECT_STREQ (m->name, cases [i].name);
		EXPECT_EQ (m->signature->param_count, cases [i].params);
		EXPECT_EQ (m->flags, cases [i].flags);
		EXPECT_EQ (m->iflags, cases [i].iflags);
		EXPECT_TRUE (m->signature->hasthis);
		EXPECT_EQ (m->slot, -1);
		// Two parameters are checked because each of the five methods starts with at least two
		// int32 ones; the value that Set takes comes third and is checked after the loop.
		for (int p = 0; p < 2; p++)
			EXPECT_EQ (m->signature->params [p]->type, ORVA_TYPE_I4);
	}
	// Get returns the element itself, while Address returns a reference to it.
	EXPECT_EQ (a->methods [2]->signature->ret->type, ORVA_TYPE_I4);
	EXPECT_TRUE (a->methods [3]->signature->ret->byref);
	EXPECT_EQ (a->methods [4]->signature->params [2]->type, ORVA_TYPE_I4);
	// A second setup must keep the same array, or pointers into it held elsewhere would no longer
	// match the class.
	OrvaMethod **methods = a->methods;
	orva_class_setup_methods (a);
	EXPECT_EQ (a->methods, methods);
}

TEST (ArrayMethods, VectorOfStringHasItsGenericArrayMethods)
{
	NEED_CORLIB ();
	OrvaClass *v = vector_of (orva_defaults.string_class);
	orva_class_setup_methods (v);
	ASSERT_EQ (v->interface_count, 2);
	ASSERT_GT (v->method.count, 4u);
	// The first four methods are the array's own, and the rest must divide evenly between the two
	// interfaces. Multiplying back exposes a remainder that the division drops: 31 methods would
	// give 13 per interface and 4 + 26 = 30, not 31.
	guint32 per_iface = (v->method.count - 4) / 2;
	EXPECT_EQ (v->method.count, 4 + 2 * per_iface);
	EXPECT_STREQ (v->methods [0]->name, ".ctor");
	EXPECT_STREQ (v->methods [3]->name, "Set");
	// The generic methods carry the interface in their name. 28 is the length of the prefix
	// compared, so what follows it is left open.
	for (guint32 i = 4; i < v->method.count; i++)
		EXPECT_EQ (strncmp (v->methods [i]->name, "System.Collections.Generic.I", 28), 0) << v->methods [i]->name;
	// The first block stands for IList, the second for IReadOnlyList.
	EXPECT_STREQ (v->methods [4]->name, v->methods [4 + per_iface]->name);
}

TEST (ArrayMethods, LookupByNameGivesTheFirstOverloadInRowOrder)
{
	NEED_CORLIB ();
	OrvaClass *string = orva_defaults.string_class;
	// This lookup comes before the test sets up the methods and the one further down comes after,
	// so both have to pick the same overload. With -1 the parameter count plays no part.
	OrvaMethod *first = orva_class_get_method_from_name (string, "IndexOf", -1);
	ASSERT_NE (first, nullptr);
	orva_class_setup_methods (string);
	OrvaMethod *expected = NULL;
	// The loop stops at the first match, so expected is the earliest overload in the method array.
	for (guint32 i = 0; i < string->method.count && !expected; i++)
		if (strcmp (string->methods [i]->name, "IndexOf") == 0)
			expected = string->methods [i];
	EXPECT_EQ (first, expected);
	EXPECT_EQ (orva_class_get_method_from_name (string, "IndexOf", -1), expected);
	EXPECT_EQ (orva_class_get_method_from_name (string, "NoSuchMethod", -1), nullptr);
	EXPECT_EQ (orva_class_get_method_by_index (string, 0), string->methods [0]);
}
