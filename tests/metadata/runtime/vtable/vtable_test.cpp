// Run-time vtables: one per class and domain, the per-class domain table, interface-offset
// words in front of the record, static data, RVA data and the class failures that leave no
// vtable.
#include "vtable_doubles.h"

#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/reflection/reflection-objects.h"

using namespace vt_tests;

namespace {

// Asks the shared runtime for vtables and compares the records, and the memory around them, with
// what the class says. Classes and vtables outlive a single test, so checks of first-time state,
// such as the small domain table of NoStatics or the unset initialised flag of Statics, rely on no
// earlier test having changed it. Tests that need a fresh vtable create another domain. This
// struct is the view through which the table behind domain_vtables is read: max_domain is the
// highest valid index, and vtables is indexed by domain id.
typedef struct {
	guint16 max_domain;
	OrvaVTable *vtables [];
} DomainTable;

TEST (RuntimeVTable, SameClassAndDomainGiveOneVtable)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Both");
	OrvaVTable *vt = orva_class_vtable (root (), k);
	ASSERT_TRUE (vt);
	// Pointer equality is the point: a second request has to find the first record, not build an
	// equal one.
	EXPECT_EQ (vt, orva_class_vtable (root (), k));
	EXPECT_EQ (vt, orva_class_try_get_vtable (root (), k));
	EXPECT_EQ (k, vt->klass);
	EXPECT_EQ (root (), vt->domain);
	EXPECT_EQ (k->vtable_size, orva_class_get_vtable_size (k));
	// The parent's vtable exists too.
	EXPECT_TRUE (orva_class_try_get_vtable (root (), k->parent));
	// Slots hold the method records until the JIT installs its trampoline.
	for (int i = 0; i < k->vtable_size; i++)
		EXPECT_EQ ((gpointer) k->vtable [i], vt->vtable [i]) << "slot " << i;
	// The Type object of the class, with the type record in _impl.
	ASSERT_TRUE (vt->type);
	// The class embeds its type record, so the address itself is compared.
	EXPECT_EQ (&k->byval_arg, ((OrvaReflectionType *) vt->type)->type);
	EXPECT_EQ (vt->type, orva_type_get_object (root (), &k->byval_arg));
}

TEST (RuntimeVTable, SlotsTakeTheVtableTrampolineOfTheirIndexWhenOneIsInstalled)
{
	NEED_RUNTIME ();
	// Copied by value, so the old callbacks are still at hand after the install below.
	OrvaRuntimeCallbacks saved = *orva_get_runtime_callbacks ();
	OrvaRuntimeCallbacks cbs = saved;
	// Slot 3 gets 0x1003. The addresses are only compared, never called.
	cbs.get_vtable_trampoline = [] (int slot) { return (gpointer) (gsize) (0x1000 + slot); };
	orva_install_callbacks (&cbs);
	OrvaClass *k = fixture_class ("Both");
	// A new domain is needed because the root domain may already have a vtable for this class,
	// with its slots filled without the trampoline.
	OrvaVTable *vt = orva_class_vtable (orva_domain_create (), k);
	// Restored before the first ASSERT, since a failing ASSERT leaves the test at once and later
	// tests would get the fake addresses.
	orva_install_callbacks (&saved);
	ASSERT_TRUE (vt);
	ASSERT_GT (k->vtable_size, 0);
	for (int i = 0; i < k->vtable_size; i++)
		EXPECT_EQ ((gpointer) (gsize) (0x1000 + i), vt->vtable [i]) << "slot " << i;
}

TEST (RuntimeVTable, DomainAboveTheTableGrowsItAndKeepsEarlierEntries)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("NoStatics");
	OrvaVTable *in_root = orva_class_vtable (root (), k);
	ASSERT_TRUE (in_root);
	DomainTable *before = (DomainTable *) k->domain_vtables;
	ASSERT_TRUE (before);
	// A highest index of 1 means two entries, for the ids 0 and 1.
	EXPECT_EQ (1, before->max_domain) << "at least two entries";

	// Domains until one has an id beyond the table.
	OrvaDomain *d = NULL;
	// Other tests create domains too, so the next id is not known here. An id above 4 lies beyond
	// the two entries and also beyond a single doubling to four.
	for (int i = 0; i < 8; i++) {
		d = orva_domain_create ();
		if (d->domain_id > 4)
			break;
	}
	ASSERT_GT (d->domain_id, 4);
	OrvaVTable *in_d = orva_class_vtable (d, k);
	ASSERT_TRUE (in_d);
	EXPECT_NE (in_root, in_d);
	EXPECT_EQ (d, in_d->domain);
	// Read again from the class, because growing may have replaced the table that before points
	// to.
	DomainTable *after = (DomainTable *) k->domain_vtables;
	int size = 2;
	while (size <= d->domain_id)
		size *= 2;
	// The size doubles from 2 until the id fits: id 5 goes through 2 and 4 to 8, so the highest
	// index is 7.
	EXPECT_EQ (size - 1, after->max_domain);
	EXPECT_EQ (in_root, after->vtables [root ()->domain_id]);
	EXPECT_EQ (in_d, after->vtables [d->domain_id]);
	// A request after the growth must still find the old vtable and not make a second one for the
	// root domain.
	EXPECT_EQ (in_root, orva_class_vtable (root (), k));
	// Only the root domain's vtables carry the collector descriptor.
	EXPECT_EQ (k->gc_descriptor, in_root->gc_descriptor);
	EXPECT_EQ (NULL, in_d->gc_descriptor);
}

TEST (RuntimeVTable, InterfaceWordsPointAtEachInterfacesFirstSlot)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Both");
	OrvaVTable *vt = orva_class_vtable (root (), k);
	ASSERT_TRUE (vt);
	EXPECT_EQ (k->max_interface_id, vt->max_interface_id);
	EXPECT_EQ (k->interface_bitmap, vt->interface_bitmap);
	// The words lie directly in front of the record, one for each id from 0 to max_interface_id,
	// in falling order. With a maximum of 6 there are seven: id 6 is block [0], and id 0 is block
	// [6], next to the record.
	gpointer *block = (gpointer *) vt - (vt->max_interface_id + 1);
	for (const char *name : { "IFirst", "ISecond" }) {
		OrvaClass *iface = fixture_class (name);
		// A negative offset would mean that the class does not implement the interface, and the
		// slot address below would be meaningless.
		int offset = orva_class_interface_offset (k, iface);
		ASSERT_GE (offset, 0) << name;
		EXPECT_EQ ((gpointer) &vt->vtable [offset], block [vt->max_interface_id - iface->interface_id]) << name;
	}
}

TEST (RuntimeVTable, FailedClassesGiveNoVtable)
{
	NEED_RUNTIME ();
	OrvaClass *broken = fixture_class ("Broken");
	EXPECT_EQ (NULL, orva_class_vtable (root (), broken));
	// The failure is recorded on the class, so it can be read after the request has returned NULL.
	EXPECT_NE (0, broken->exception_type);

	OrvaClass *vector = orva_array_class_get (broken, 1);
	ASSERT_TRUE (vector);
	EXPECT_EQ (NULL, orva_class_vtable (root (), vector));
	// The element's failure reaches its array class, where it is recorded as a type load failure.
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, vector->exception_type);
	// Raising gives the class's failure.
	OrvaException *ex = raised_by ([&] { orva_class_vtable_full (root (), vector, TRUE); });
	EXPECT_TRUE (ex);

	// The vector of a good class has one, after its element's.
	OrvaClass *good = orva_array_class_get (fixture_class ("Both"), 1);
	OrvaVTable *vt = orva_class_vtable (root (), good);
	ASSERT_TRUE (vt);
	EXPECT_EQ (1, vt->rank);
}

TEST (RuntimeVTable, StaticDataFollowsTheLastSlot)
{
	NEED_RUNTIME ();
	OrvaClass *none = fixture_class ("NoStatics");
	OrvaVTable *vt = orva_class_vtable (root (), none);
	ASSERT_TRUE (vt);
	EXPECT_FALSE (vt->flags & ORVA_VTABLE_HAS_STATIC_FIELDS);
	EXPECT_EQ (NULL, orva_vtable_get_static_field_data (vt));

	OrvaClass *k = fixture_class ("Statics");
	vt = orva_class_vtable (root (), k);
	ASSERT_TRUE (vt);
	EXPECT_TRUE (vt->flags & ORVA_VTABLE_HAS_STATIC_FIELDS);
	gpointer data = orva_vtable_get_static_field_data (vt);
	ASSERT_TRUE (data);
	// The data pointer takes the entry just past the methods: with a vtable_size of 6, slots 0 to
	// 5 are methods and vtable [6] holds the pointer.
	EXPECT_EQ (data, vt->vtable [k->vtable_size]);
	// Making the vtable must not run the class constructor.
	EXPECT_EQ (0, vt->flags & ORVA_VTABLE_INITIALIZED) << "not initialised before the first request";
}

TEST (RuntimeVTable, ThreadStaticFieldsLeaveTheStaticArea)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Statics");
	ASSERT_TRUE (orva_class_vtable (root (), k));
	for (const char *name : { "perThread", "perThreadRef" }) {
		OrvaClassField *f = field_of (k, name);
		// An offset of -1 means that the field has no place in the class's static data; its real
		// offset is kept per domain in special_static_fields, keyed by the field.
		EXPECT_EQ (-1, f->offset) << name;
		EXPECT_EQ ((guint32) SPECIAL_STATIC_THREAD, orva_class_field_get_special_static_type (f)) << name;
		ASSERT_TRUE (root ()->special_static_fields);
		guint32 offset = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (root ()->special_static_fields, f));
		// The lookup also gives 0 for a missing key, so this check covers the presence of the
		// entry as well.
		EXPECT_NE (0u, offset) << name;
		EXPECT_EQ (0u, offset & 0x80000000u) << name << " is thread static";
	}
	// Ordinary static fields of the same class must not be marked along with their thread-static
	// neighbours.
	EXPECT_FALSE (orva_class_field_is_special_static (field_of (k, "number")));
	EXPECT_FALSE (orva_class_field_is_special_static (field_of (k, "greeting")));
	EXPECT_TRUE (orva_class_has_special_static_fields (k));
	EXPECT_FALSE (orva_class_has_special_static_fields (fixture_class ("Both")));
}

TEST (RuntimeVTable, RvaDataAreCopiedWithWholePointers)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("RvaGood");
	OrvaVTable *vt = orva_class_vtable (root (), k);
	ASSERT_TRUE (vt);
	char *data = (char *) orva_vtable_get_static_field_data (vt);
	ASSERT_TRUE (data);
	// Read as a little-endian number, so the bytes 01 to 08 in memory give 0x0807060504030201.
	EXPECT_EQ (0x0807060504030201LL, *(gint64 *) (data + field_of (k, "eight")->offset));
	// Compared at full pointer width, so with eight-byte pointers the upper half has to be zero.
	EXPECT_EQ ((gsize) 0x44332211u, *(gsize *) (data + field_of (k, "pointer")->offset)) << "all four bytes";
}

TEST (RuntimeVTable, ReferenceTypedRvaFieldFailsWithTypeLoad)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("RvaReference");
	EXPECT_EQ (NULL, orva_class_vtable (root (), k));
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, k->exception_type);
	// A failed request must leave no half-built vtable behind for a later lookup to find.
	EXPECT_EQ (NULL, orva_class_try_get_vtable (root (), k));
}

TEST (RuntimeVTable, StaticReferencesSurviveCollections)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Statics");
	OrvaVTable *vt = orva_class_vtable (root (), k);
	ASSERT_TRUE (vt);
	OrvaClassField *f = field_of (k, "reference");
	void *weak = NULL;
	{
		// The block ends the scope of o, which leaves the static field as the reference meant to
		// keep the object alive.
		OrvaObject *o = orva_object_new (root (), orva_defaults.object_class);
		ASSERT_TRUE (o);
		orva_field_static_set_value (vt, f, o);
		orva_gc_weak_link_add (&weak, o, FALSE);
	}
	for (int i = 0; i < 3; i++)
		orva_gc_collect (0);
	// Starts as NULL, so a read that stores nothing fails the check below.
	OrvaObject *held = NULL;
	orva_field_static_get_value (vt, f, &held);
	EXPECT_TRUE (held);
	// The link gives the object only while it is alive, so equality shows that the field holds the
	// original object and not a stale address.
	EXPECT_EQ (held, orva_gc_weak_link_get (&weak));
	// The link was registered by the address of a local variable and has to go before the test
	// returns.
	orva_gc_weak_link_remove (&weak, FALSE);
	// Lets the object go; the vtable and its static data stay for later tests.
	orva_field_static_set_value (vt, f, NULL);
}

TEST (RuntimeVTable, CustomAttributesCarryTheirConstructors)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Attributed");
	OrvaMethod *m = orva_class_get_method_from_name (k, "Marked", 0);
	ASSERT_TRUE (m);
	OrvaCustomAttrInfo *ainfo = orva_custom_attrs_from_method (m);
	ASSERT_TRUE (ainfo);
	ASSERT_EQ (1, ainfo->num_attrs);
	EXPECT_STREQ (".ctor", ainfo->attrs [0].ctor->name);
	OrvaClass *sta = corlib_class ("System", "STAThreadAttribute");
	EXPECT_EQ (sta, ainfo->attrs [0].ctor->klass);
	EXPECT_TRUE (orva_custom_attrs_has_attr (ainfo, sta));
	EXPECT_FALSE (orva_custom_attrs_has_attr (ainfo, corlib_class ("System", "ThreadStaticAttribute")));
	// The caller owns the record and frees it after the last look at attrs.
	orva_custom_attrs_free (ainfo);

	// A method without attributes gives NULL, not a record with a count of 0, so the pointer has
	// to be tested before num_attrs is read.
	EXPECT_EQ (NULL, orva_custom_attrs_from_method (orva_class_get_method_from_name (fixture_class ("NoStatics"), "M", 0)));
	OrvaCustomAttrInfo *finfo = orva_custom_attrs_from_field (fixture_class ("Statics"), field_of (fixture_class ("Statics"), "perThread"));
	ASSERT_TRUE (finfo);
	EXPECT_EQ (1, finfo->num_attrs);
	orva_custom_attrs_free (finfo);
}

TEST (RuntimeVTable, TypeObjectsArePerTypeAndDomain)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Both");
	OrvaObject *t1 = orva_type_get_object (root (), &k->byval_arg);
	ASSERT_TRUE (t1);
	EXPECT_EQ (orva_defaults.orvatype_class, t1->vtable->klass);
	EXPECT_EQ (t1, orva_type_get_object (root (), &k->byval_arg));
	OrvaDomain *other = orva_domain_create ();
	// The same type record asked for in another domain must give a separate object, whose vtable
	// belongs to that domain.
	OrvaObject *t2 = orva_type_get_object (other, &k->byval_arg);
	ASSERT_TRUE (t2);
	EXPECT_NE (t1, t2);
	EXPECT_EQ (other, t2->vtable->domain);
	// The Type class's own vtable has its Type object too.
	OrvaVTable *tvt = orva_class_vtable (root (), orva_defaults.orvatype_class);
	// This is a circular case: the Type object is itself an instance of the class whose vtable has
	// to point to it.
	ASSERT_TRUE (tvt->type);
	EXPECT_EQ (&orva_defaults.orvatype_class->byval_arg, ((OrvaReflectionType *) tvt->type)->type);
}

} // namespace
