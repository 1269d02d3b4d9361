// Instances, the allocation helpers of generated code, boxing and Nullable, clones and the type
// tests of native code.
#include <gtest/gtest.h>

#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/loader-error.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "tests/metadata/runtime/object/object_doubles.h"

using namespace obj_tests;

namespace {

// The root domain's vtable of k. Repeated calls give the same pointer, which is why the tests can
// compare it with an object's vtable field.
OrvaVTable *
vt (OrvaClass *k)
{
	return orva_class_vtable (root (), k);
}

bool
all_zero (const void *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (((const guint8 *) p) [i])
			return false;
	return true;
}

// Binds the type parameter of gtd to arg and initialises the result. It passes exactly one
// argument, so it fits only definitions with a single parameter.
OrvaClass *
inflate (OrvaClass *gtd, OrvaClass *arg)
{
	OrvaType *t = &arg->byval_arg;
	OrvaClass *k = orva_class_bind_generic_parameters (gtd, 1, &t, FALSE);
	orva_class_init (k);
	return k;
}

} // namespace

TEST (Objects, InstancesAreClearedAndCountedByKind)
{
	NEED_FIXTURE ();
	struct {
		const char *name;
		bool counted; // typed and conservative instances count, pointer-free ones do not
	} cases [] = { { "PlainData", false }, { "RefAtWord5", true }, { "RefAtWord40", true } };
	for (auto &c : cases) {
		OrvaClass *k = fixture_class (c.name);
		ASSERT_TRUE (k) << c.name;
		OrvaVTable *v = vt (k); // made first: making it allocates too
		guint64 before = orva_stats.new_object_count;
		int reports = profiler_reports;
		OrvaObject *o = orva_object_new_specific (v);
		ASSERT_TRUE (o);
		EXPECT_EQ (vt (k), o->vtable) << c.name;
		EXPECT_EQ (nullptr, o->synchronisation) << c.name;
		// o + 1 is the first byte behind the header of vtable and synchronisation, which have
		// their own checks above. With the 8-byte header, an instance of 24 bytes has 16 left to
		// compare.
		EXPECT_TRUE (all_zero (o + 1, k->instance_size - sizeof (OrvaObject))) << c.name;
		EXPECT_EQ (c.counted ? before + 1 : before, orva_stats.new_object_count) << c.name;
		// Reports arrive although profiler_events is 0, because orva_object_profile_allocs is
		// still on. AllocationHelperChoice turns it off further down, so within one process this
		// test has to run before that one.
		EXPECT_EQ (reports + 1, profiler_reports) << c.name;
		EXPECT_EQ (k, orva_object_get_class (o));
		EXPECT_EQ (root (), orva_object_get_domain (o));
		EXPECT_EQ ((guint) k->instance_size, orva_object_get_size (o));
	}
}

TEST (Objects, PointerFreeInstancesAreClearedOverReusedMemory)
{
	NEED_FIXTURE ();
	// Pointer-free blocks come uncleared from the collector: fill many, drop them, collect, and
	// allocate again; every new instance must read zero after its header.
	OrvaClass *k = fixture_class ("PlainData");
	for (int round = 0; round < 3; round++) {
		for (int i = 0; i < 2000; i++) {
			OrvaObject *o = orva_object_new_ptrfree (vt (k));
			// Dirties the fields and leaves the header intact. A block that is handed out again
			// without clearing then shows 0xa5 in the second loop.
			memset (o + 1, 0xa5, k->instance_size - sizeof (OrvaObject));
		}
		orva_gc_collect (0);
		for (int i = 0; i < 2000; i++) {
			OrvaObject *o = orva_object_new_ptrfree (vt (k));
			ASSERT_TRUE (all_zero (o + 1, k->instance_size - sizeof (OrvaObject)));
			ASSERT_EQ (nullptr, o->synchronisation);
		}
	}
}

TEST (Objects, FinalizableInstancesAndClonesAreRegistered)
{
	NEED_FIXTURE ();
	OrvaClass *k = fixture_class ("Finalizable");
	int before = finalizer_registrations;
	OrvaObject *o = orva_object_new_specific (vt (k));
	EXPECT_EQ (before + 1, finalizer_registrations);
	// A clone is a finalizable object in its own right and needs its own registration, which
	// brings the count to before + 2.
	orva_object_clone (o);
	EXPECT_EQ (before + 2, finalizer_registrations);
	// The counterpart: a class without a finalizer must leave the count where it was.
	orva_object_new_specific (vt (fixture_class ("PlainData")));
	EXPECT_EQ (before + 2, finalizer_registrations);
}

TEST (Objects, FromTokenAllocatesTheTokensClass)
{
	NEED_FIXTURE ();
	OrvaClass *k = fixture_class ("Square");
	OrvaObject *o = orva_object_new_from_token (root (), fixture_image (), k->type_token);
	ASSERT_TRUE (o);
	EXPECT_EQ (k, orva_object_get_class (o));
	// No such row: NULL, with the failure left as the thread's loader error.
	EXPECT_EQ (nullptr, orva_object_new_from_token (root (), fixture_image (), 0x02fffff0));
	EXPECT_NE (nullptr, orva_loader_get_last_error ());
	// The error belongs to the thread and outlives the call, so it is cleared here to keep it from
	// reaching a later test.
	orva_loader_clear_error ();
}

TEST (Objects, CloneCopiesFieldsButNotTheMonitor)
{
	NEED_FIXTURE ();
	OrvaClass *k = fixture_class ("HoldsRefPair");
	OrvaObject *o = orva_object_new_specific (vt (k));
	OrvaClassField *x = orva_class_get_field_from_name (k, "x");
	OrvaClassField *obj = orva_class_get_field_from_name (k, "o");
	*(gint32 *) ((char *) o + x->offset) = 77;
	OrvaObject *target = orva_object_new_specific (vt (fixture_class ("PlainData")));
	*(OrvaObject **) ((char *) o + obj->offset) = target;
	// Any value other than null shows whether the clone takes the field over. It points to no real
	// monitor, so the last line of the test removes it again.
	o->synchronisation = (OrvaThreadsSync *) 0x1234;
	// Read after the target is allocated, so that only the clone can move the counter.
	guint64 before = orva_stats.new_object_count;

	OrvaObject *c = orva_object_clone (o);
	ASSERT_NE (o, c);
	EXPECT_EQ (o->vtable, c->vtable);
	EXPECT_EQ (nullptr, c->synchronisation);
	EXPECT_EQ (77, *(gint32 *) ((char *) c + x->offset));
	// The copy is shallow: both objects refer to the same target.
	EXPECT_EQ (target, *(OrvaObject **) ((char *) c + obj->offset));
	EXPECT_EQ (before + 1, orva_stats.new_object_count);
	o->synchronisation = NULL;
}

TEST (Objects, AllocationHelperChoice)
{
	NEED_FIXTURE ();
	// The choice follows the class. Without references it falls on a pointer-free helper, and with
	// a descriptor on the fast one. A class with a finalizer, or with references but no
	// descriptor, gets the general orva_object_new_specific.
	struct {
		const char *name;
		gboolean for_box;
		gpointer expected;
	} cases [] = {
		{ "PlainData", FALSE, (gpointer) orva_object_new_ptrfree },
		{ "Pair", TRUE, (gpointer) orva_object_new_ptrfree_box },
		{ "RefAtWord5", FALSE, (gpointer) orva_object_new_fast },
		{ "RefAtWord40", FALSE, (gpointer) orva_object_new_specific }, // no descriptor
		{ "Finalizable", FALSE, (gpointer) orva_object_new_specific },
	};
	for (auto &c : cases) {
		// Starts as TRUE so that the check below proves the call wrote FALSE.
		gboolean pass_size = TRUE;
		EXPECT_EQ (c.expected, orva_class_get_allocation_ftn (vt (fixture_class (c.name)), c.for_box, &pass_size))
		        << c.name;
		EXPECT_FALSE (pass_size);
	}
	// No profiler wants allocations: reports stop.
	int reports = profiler_reports;
	// The choices above saw an event mask of 0 and switched the reports off for the process, so
	// this allocation goes unreported.
	orva_object_new_specific (vt (fixture_class ("PlainData")));
	EXPECT_EQ (reports, profiler_reports);
}

TEST (Objects, AllocationHelperWhenTheProfilerWantsAllocations)
{
	NEED_FIXTURE ();
	// With this bit set, even a pointer-free class has to get orva_object_new_specific, the helper
	// whose allocations are reported.
	profiler_events = 0x80;
	orva_object_profile_allocs = TRUE; // as at start: an earlier choice may have turned it off
	gboolean pass_size;
	EXPECT_EQ ((gpointer) orva_object_new_specific,
	        orva_class_get_allocation_ftn (vt (fixture_class ("PlainData")), FALSE, &pass_size));
	// Makes the vtable before the count is read, since making it can allocate and add a report of
	// its own.
	vt (orva_defaults.int32_class);
	int reports = profiler_reports;
	// The counter merely serves as a readable 32-bit value here; what it holds does not matter.
	orva_value_box (root (), orva_defaults.int32_class, &reports);
	EXPECT_EQ (reports + 1, profiler_reports); // once per box
	profiler_events = 0;
}

TEST (Objects, FastHelpersWriteTheHeader)
{
	NEED_FIXTURE ();
	OrvaVTable *typed = vt (fixture_class ("RefAtWord5"));
	// The fast helper is meant for classes with a descriptor, so the test stops here if the vtable
	// has none.
	ASSERT_TRUE (typed->gc_descriptor);
	OrvaObject *a = orva_object_new_fast (typed);
	EXPECT_EQ (typed, a->vtable);
	EXPECT_EQ (nullptr, a->synchronisation);
	OrvaObject *b = orva_object_new_ptrfree_box (vt (orva_defaults.int32_class));
	EXPECT_EQ (vt (orva_defaults.int32_class), b->vtable);
	EXPECT_EQ (nullptr, b->synchronisation);
	OrvaString *s = orva_string_alloc (3);
	EXPECT_EQ (3, s->length);
	// The length leaves out the terminator, so chars [3] is the zero behind three units.
	EXPECT_EQ (0, s->chars [3]);
}

// ---- boxing ----

TEST (Boxing, ValuesOfEverySizeRoundTrip)
{
	NEED_FIXTURE ();
	gint32 i = -123456;
	gint64 l = 0x1122334455667788LL;
	guint8 b = 0xfe;
	// Three 16-bit values make 6 bytes, a size that no single 1, 2, 4 or 8 byte store can copy.
	gint16 triple [3] = { 1, -2, 3 };
	gint32 pair [2] = { 5, 6 };
	struct {
		OrvaClass *klass;
		const void *value;
		size_t size;
	} cases [] = {
		{ orva_defaults.int32_class, &i, 4 },
		{ orva_defaults.int64_class, &l, 8 },
		{ orva_defaults.byte_class, &b, 1 },
		{ fixture_class ("Triple"), triple, 6 },
		{ fixture_class ("Pair"), pair, 8 },
	};
	for (auto &c : cases) {
		OrvaObject *box = orva_value_box (root (), c.klass, (gpointer) c.value);
		ASSERT_TRUE (box) << c.klass->name;
		EXPECT_EQ (c.klass, orva_object_get_class (box));
		EXPECT_EQ (0, memcmp (orva_object_unbox (box), c.value, c.size)) << c.klass->name;
		// The unboxed value is no copy: it is the memory right behind the header of the box.
		EXPECT_EQ ((gpointer) (box + 1), orva_object_unbox (box));
	}
}

TEST (Boxing, NullableBoxesToNullOrTheUnderlyingValue)
{
	NEED_FIXTURE ();
	OrvaClass *holder = fixture_class ("NullableHolder");
	OrvaClass *nint = orva_class_from_orva_type (orva_class_get_field_from_name (holder, "ni")->type);
	orva_class_init (nint);
	ASSERT_TRUE (orva_class_is_nullable (nint));

	guint8 buf [16];
	// Filled with a pattern so that the call itself has to clear the flag; a leftover 0xcc would
	// read as a value being present.
	memset (buf, 0xcc, sizeof (buf));
	orva_nullable_init (buf, NULL, nint);
	EXPECT_EQ (nullptr, orva_value_box (root (), nint, buf));

	gint32 seven = 7;
	OrvaObject *boxed = orva_value_box (root (), orva_defaults.int32_class, &seven);
	// Sets the flag and copies the 7 out of the box. Boxing buf again below then has to make an
	// Int32 box that holds 7.
	orva_nullable_init (buf, boxed, nint);
	OrvaObject *again = orva_value_box (root (), nint, buf);
	ASSERT_TRUE (again);
	EXPECT_EQ (orva_defaults.int32_class, orva_object_get_class (again)); // never a boxed Nullable
	EXPECT_EQ (7, *(gint32 *) orva_object_unbox (again));
}

TEST (Boxing, NullableInitSetsAndClearsValueAndFlag)
{
	NEED_FIXTURE ();
	OrvaClass *holder = fixture_class ("NullableHolder");
	for (const char *field : { "np", "nr" }) { // without and with references in the value
		OrvaClass *nk = orva_class_from_orva_type (orva_class_get_field_from_name (holder, field)->type);
		orva_class_init (nk);
		// For a Nullable class, cast_class is the type it wraps, which is also the class of the
		// box passed in below.
		OrvaClass *param = nk->cast_class;
		int value_size = orva_class_value_size (param, NULL);
		// Field 0 is the value and field 1 the flag. Their offsets include the object header,
		// which the raw buffer lacks, so it is taken off: an offset of 8 becomes buf [0], and 16
		// becomes buf [8].
		int has_value_at = nk->fields [1].offset - (int) sizeof (OrvaObject);
		int value_at = nk->fields [0].offset - (int) sizeof (OrvaObject);

		guint8 buf [64];
		memset (buf, 0xcc, sizeof (buf));
		OrvaObject *box = orva_object_new_specific (vt (param));
		// 0x11 differs from both 0xcc and 0, so copied, untouched and cleared bytes can be told
		// apart.
		memset (orva_object_unbox (box), 0x11, value_size);
		orva_nullable_init (buf, box, nk);
		EXPECT_EQ (1, buf [has_value_at]) << field;
		EXPECT_EQ (0, memcmp (buf + value_at, orva_object_unbox (box), value_size)) << field;

		// buf still holds the flag 1 and the 0x11 bytes from the first call, so both have to be
		// actively cleared.
		orva_nullable_init (buf, NULL, nk);
		EXPECT_EQ (0, buf [has_value_at]) << field;
		EXPECT_TRUE (all_zero (buf + value_at, value_size)) << field;
	}
}

TEST (Boxing, ValueCopyIntoAnArray)
{
	NEED_FIXTURE ();
	OrvaArray *a = orva_array_new (root (), fixture_class ("Pair"), 4);
	gint32 src [4] = { 1, 2, 3, 4 };
	// Writes two elements starting at index 1. Each has two 32-bit values, so 1 to 4 land at
	// positions 2 to 5 of the flat view, while elements 0 and 3 stay zero.
	orva_value_copy_array (a, 1, src, 2);
	gint32 *v = (gint32 *) orva_array_addr_with_size (a, 8, 0);
	gint32 expected [8] = { 0, 0, 1, 2, 3, 4, 0, 0 };
	EXPECT_EQ (0, memcmp (v, expected, sizeof (expected)));
	gint32 one [2];
	// Copies the other way, out of the array: element 2 begins at byte 16 and holds 3 and 4.
	orva_value_copy (one, orva_array_addr_with_size (a, 8, 2), fixture_class ("Pair"));
	EXPECT_EQ (3, one [0]);
	EXPECT_EQ (4, one [1]);
}

// ---- type tests ----

TEST (Casts, IsinstAndCastclassTable)
{
	NEED_FIXTURE ();
	OrvaClass *square = fixture_class ("Square"), *cube = fixture_class ("Cube");
	OrvaClass *ishape = fixture_class ("IShape"), *iunused = fixture_class ("IUnused");
	OrvaClass *producer = fixture_class ("StringProducer");
	OrvaClass *iproducer = orva_class_from_name (fixture_image (), "ObjectFixtures", "IProducer`1");
	OrvaClass *iproducer_object = inflate (iproducer, orva_defaults.object_class);
	OrvaClass *iproducer_int = inflate (iproducer, orva_defaults.int32_class);
	// Arrays of references follow their element classes: string[] passes as object[], but not the
	// other way round.
	OrvaClass *string_array = orva_array_class_get (orva_defaults.string_class, 1);
	OrvaClass *object_array = orva_array_class_get (orva_defaults.object_class, 1);
	OrvaClass *maker = orva_class_from_name (fixture_image (), "ObjectFixtures", "Maker`1");
	OrvaClass *maker_string = inflate (maker, orva_defaults.string_class);
	OrvaClass *maker_object = inflate (maker, orva_defaults.object_class);

	OrvaObject *sq = orva_object_new_specific (vt (square));
	OrvaObject *cu = orva_object_new_specific (vt (cube));
	OrvaObject *pr = orva_object_new_specific (vt (producer));
	OrvaObject *strings = (OrvaObject *) orva_array_new (root (), orva_defaults.string_class, 2);
	OrvaObject *objects = (OrvaObject *) orva_array_new (root (), orva_defaults.object_class, 2);
	OrvaObject *mk = orva_object_new_specific (vt (maker_string));
	gint32 n = 1;
	OrvaObject *boxed = orva_value_box (root (), orva_defaults.int32_class, &n);
	// A boxed int has the class Int32, never Nullable, and still has to pass a test against the
	// Nullable that wraps Int32.
	OrvaClass *nullable_int = inflate (orva_class_from_name (orva_defaults.corlib, "System", "Nullable`1"),
	        orva_defaults.int32_class);
	OrvaClass *value_type = orva_class_from_name (orva_defaults.corlib, "System", "ValueType");
	OrvaClass *exception = orva_class_from_name (orva_defaults.corlib, "System", "Exception");
	OrvaClass *argument_null = orva_class_from_name (orva_defaults.corlib, "System", "ArgumentNullException");
	OrvaClass *argument = orva_class_from_name (orva_defaults.corlib, "System", "ArgumentException");
	OrvaObject *ane = orva_object_new_specific (vt (argument_null));
	OrvaObject *ae = orva_object_new_specific (vt (argument));

	// The last column says whether the type test holds. Both null rows say false, although casting
	// null does not raise.
	struct {
		const char *what;
		OrvaObject *obj;
		OrvaClass *klass;
		bool is;
	} cases [] = {
		{ "null as class", NULL, square, false },
		{ "null as interface", NULL, ishape, false },
		{ "same class", sq, square, true },
		{ "subclass as base", cu, square, true },
		{ "base as subclass", sq, cube, false },
		{ "implemented interface", sq, ishape, true },
		{ "inherited interface", cu, ishape, true },
		{ "other interface", sq, iunused, false },
		{ "variant interface", pr, iproducer_object, true },
		{ "variance needs references", pr, iproducer_int, false },
		{ "string[] as object[]", strings, object_array, true },
		{ "object[] as string[]", objects, string_array, false },
		{ "variant delegate", mk, maker_object, true },
		{ "box as object", boxed, orva_defaults.object_class, true },
		{ "box as string", boxed, orva_defaults.string_class, false },
		{ "box as its Nullable", boxed, nullable_int, true },
		{ "box as ValueType", boxed, value_type, true },
		{ "subclass as object", cu, orva_defaults.object_class, true },
		{ "exception two levels up", ane, exception, true },
		{ "exception as its subclass", ae, argument_null, false },
		{ "exception as an unrelated class", ane, square, false },
	};
	for (auto &c : cases) {
		// A successful test returns the object itself and a failed one null, so one expected value
		// serves both isinst variants.
		OrvaObject *expected = c.is ? c.obj : NULL;
		EXPECT_EQ (expected, orva_object_isinst (c.obj, c.klass)) << c.what;
		EXPECT_EQ (expected, orva_object_isinst_mbyref (c.obj, c.klass)) << c.what;
		OrvaObject *cast = NULL;
		// When the cast raises, the assignment is never reached and cast keeps its null.
		OrvaException *ex = RAISED_BY (cast = orva_object_castclass_mbyref (c.obj, c.klass));
		// Null can be cast to any class, so the null rows belong with the matching ones; expected
		// is null for them.
		if (c.is || !c.obj) {
			EXPECT_EQ (nullptr, ex) << c.what;
			EXPECT_EQ (expected, cast) << c.what;
		} else {
			EXPECT_EQ ("System.InvalidCastException", exception_name (ex)) << c.what;
		}
	}
}
