// Collector descriptors and reference bitmaps: which words are references, where descriptors
// stop, and that typed objects keep what their references point to.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "tests/metadata/runtime/object/object_doubles.h"
#include "metadata/runtime/vtable.h"

using namespace obj_tests;

namespace {

// Lists the set bits in ascending order. Each element is read as 32 bits, so bit 40 is bit 8 of
// element 1.
std::vector<int>
bits_of (const gsize *bitmap, int nbits)
{
	std::vector<int> set;
	for (int i = 0; i < nbits; i++)
		if (bitmap [i / 32] & ((gsize) 1 << (i % 32)))
			set.push_back (i);
	return set;
}

// Turns a field's byte offset into an index of 4-byte words, the unit of the bitmaps: offset 20 is
// word 5. The field must exist, since the lookup result is dereferenced directly.
int
word_of (OrvaClass *k, const char *field)
{
	return orva_class_get_field_from_name (k, field)->offset / 4;
}

} // namespace

TEST (Descriptors, OnlyBelowThirtyWords)
{
	NEED_FIXTURE ();
	// Words 28 and 29 sit on the two sides of the limit. The bitmap checked further down is exact
	// for all four classes, with or without a descriptor.
	struct {
		const char *name;
		int word;
		bool typed;
	} cases [] = { { "RefAtWord5", 5, true }, { "RefAtWord28", 28, true }, { "RefAtWord29", 29, false }, { "RefAtWord40", 40, false } };
	for (auto &c : cases) {
		OrvaClass *k = fixture_class (c.name);
		// A fixture laid out differently stops the test here instead of showing up as a wrong
		// descriptor.
		ASSERT_EQ (c.word, word_of (k, "r")) << c.name;
		orva_class_compute_gc_descriptor (k);
		EXPECT_TRUE (k->gc_descriptor_inited);
		EXPECT_EQ (c.typed, k->gc_descriptor != NULL) << c.name;
		OrvaVTable *root_vt = orva_class_vtable (root (), k);
		EXPECT_EQ (k->gc_descriptor, root_vt->gc_descriptor) << c.name;
		// Only the root domain's vtables carry it.
		EXPECT_EQ (nullptr, orva_class_vtable (orva_domain_create (), k)->gc_descriptor) << c.name;

		gsize bitmap [4] = { 0 };
		int max_set = 0;
		// The class fits into the 128 bits, so the caller's own buffer comes back and there is
		// nothing to free.
		EXPECT_EQ (bitmap, orva_class_compute_bitmap (k, bitmap, 128, 0, &max_set, FALSE));
		EXPECT_EQ (std::vector<int>{ c.word }, bits_of (bitmap, 128)) << c.name;
		EXPECT_EQ (c.word, max_set);
	}
}

TEST (Descriptors, FirstDescriptorRegistersTheAllocationHelpers)
{
	NEED_FIXTURE ();
	orva_class_compute_gc_descriptor (fixture_class ("RefAtWord5"));
	// The double of orva_register_jit_icall fills jit_icalls and nothing clears it, so an earlier
	// test may already have triggered the registration. The whole map is compared: one more helper
	// fails the test too.
	std::map<std::string, std::string> expected = { { "orva_object_new_ptrfree", "object ptr" },
		{ "orva_object_new_ptrfree_box", "object ptr" },
		{ "orva_object_new_fast", "object ptr" },
		{ "orva_string_alloc", "object int" },
		{ "orva_gc_alloc_small", "object ptr" } };
	EXPECT_EQ (expected, jit_icalls);
}

// Holders kept by a root; their targets only through the reference at the tested word.
static OrvaObject *holders [3];

// Kept out of line so that the target pointers live in a frame that is gone once it returns. A
// copy left in the test's own frame could keep a target alive and hide a missed reference.
static void __attribute__ ((noinline)) fill_holders (void **links)
{
	// Two classes with a descriptor and one without, so that both kinds of instance are collected
	// around.
	const char *names [3] = { "RefAtWord5", "RefAtWord28", "RefAtWord40" };
	for (int i = 0; i < 3; i++) {
		OrvaClass *k = fixture_class (names [i]);
		holders [i] = orva_object_new_specific (orva_class_vtable (root (), k));
		OrvaObject *target = (OrvaObject *) orva_string_new (root (), "kept only by its holder");
		*(OrvaObject **) ((char *) holders [i] + orva_class_get_field_from_name (k, "r")->offset) = target;
		orva_gc_weak_link_add (&links [i], target, FALSE);
	}
}

// Overwrites the stack just below the caller, where fill_holders ran, so that a stale target
// pointer there cannot pass for a live reference.
static void __attribute__ ((noinline)) clobber_stack ()
{
	volatile char scratch [4096];
	memset ((char *) scratch, 0, sizeof (scratch));
}

TEST (Descriptors, ReferencedObjectsSurviveCollections)
{
	NEED_FIXTURE ();
	static void *links [3];
	// Registered before it is filled, so a collection in the middle of filling finds the holders
	// already stored.
	orva_gc_register_root ((char *) holders, sizeof (holders), NULL);
	orva_gc_register_root ((char *) links, sizeof (links), NULL); // hidden pointers: no retention
	fill_holders (links);
	clobber_stack ();
	for (int round = 0; round < 5; round++) {
		orva_gc_collect (0);
		// A null link means that the target was collected, so the reference inside its holder was
		// missed.
		for (int i = 0; i < 3; i++)
			ASSERT_NE (nullptr, orva_gc_weak_link_get (&links [i])) << "holder " << i << " round " << round;
	}
}

TEST (Descriptors, NativeUnsignedIsAReferenceOnlyInTheCoreLibrary)
{
	NEED_FIXTURE ();
	OrvaClass *k = fixture_class ("WithNativeUInt");
	int u = word_of (k, "u");
	OrvaImage *corlib = orva_defaults.corlib;
	for (bool in_corlib : { false, true }) {
		// Makes the fixture image pass for the core library during one call. The real value goes
		// back before the expectation, because the setting is shared by the whole process.
		orva_defaults.corlib = in_corlib ? k->image : corlib;
		gsize bitmap [4] = { 0 };
		int max_set = 0;
		orva_class_compute_bitmap (k, bitmap, 128, 0, &max_set, FALSE);
		orva_defaults.corlib = corlib;
		EXPECT_EQ (in_corlib ? std::vector<int>{ u } : std::vector<int>{}, bits_of (bitmap, 128)) << in_corlib;
	}
}

TEST (Descriptors, LargeClassesGetAHeapBitmap)
{
	NEED_FIXTURE ();
	OrvaClass *k = fixture_class ("RefAtWord150");
	gsize bitmap [4] = { 0 };
	int max_set = 0;
	// Word 150 lies beyond the 128 bits of the buffer, so a separate bitmap is allocated and
	// returned, and the caller has to free it.
	gsize *res = orva_class_compute_bitmap (k, bitmap, 128, 0, &max_set, FALSE);
	ASSERT_NE (bitmap, res);
	EXPECT_EQ ((std::vector<int>{ word_of (k, "s"), 150 }), bits_of (res, k->instance_size / 4));
	EXPECT_EQ (150, max_set);
	orvaeg_g_free (res);
	orva_class_compute_gc_descriptor (k);
	EXPECT_EQ (nullptr, k->gc_descriptor);
}

TEST (Descriptors, ValueTypeFieldsAndStatics)
{
	NEED_FIXTURE ();
	OrvaClass *holder = fixture_class ("HoldsRefPair");
	OrvaClass *pair = fixture_class ("RefPair");
	gsize bitmap [4] = { 0 };
	int max_set = 0;
	orva_class_compute_bitmap (holder, bitmap, 128, 0, &max_set, FALSE);
	// Field offsets of a value type include the 8-byte object header of its boxed form, which an
	// embedded value does not have. With the embedded value at word 2 and the inner offset 12, the
	// reference is at 2 + (12 - 8) / 4 = 3.
	int s_in_pair = word_of (holder, "p") + (orva_class_get_field_from_name (pair, "s")->offset - 8) / 4;
	std::vector<int> expected = { s_in_pair, word_of (holder, "o") };
	// bits_of returns ascending words, while the order in which the fields are laid out is not
	// assumed.
	std::sort (expected.begin (), expected.end ());
	EXPECT_EQ (expected, bits_of (bitmap, 128));

	OrvaClass *statics = fixture_class ("Statics");
	gsize sbitmap [4] = { 0 };
	max_set = 0;
	// TRUE selects the static fields; their offsets count as word positions without any header
	// correction.
	orva_class_compute_bitmap (statics, sbitmap, 128, 0, &max_set, TRUE);
	expected = { word_of (statics, "s1"), word_of (statics, "s2") };
	std::sort (expected.begin (), expected.end ());
	EXPECT_EQ (expected, bits_of (sbitmap, 128));
}

TEST (Descriptors, ArraysAreNeverTyped)
{
	NEED_FIXTURE ();
	for (OrvaClass *e : { orva_defaults.object_class, fixture_class ("RefPair"), orva_defaults.int32_class }) {
		OrvaClass *ac = orva_array_class_get (e, 1);
		orva_class_compute_gc_descriptor (ac);
		EXPECT_EQ (nullptr, ac->gc_descriptor) << e->name;
		// Working out the array's descriptor is expected to leave the element class's descriptor
		// worked out as well.
		EXPECT_TRUE (e->gc_descriptor_inited) << e->name;
	}
}
