// Vtable construction over the vtables fixture: inherited and new slots, explicit overrides,
// interface blocks, incomplete implementations, override checks and generic instances.
#include "tests/metadata/types/class-loader/class_fixture.h"

#include <pthread.h>
#include <stdlib.h>

#include "metadata/types/class-setup.h"
#include "metadata/types/method-records.h"

using namespace class_tests;

namespace {

// Builds vtables for classes of the vtables.dll fixture and compares slots, sizes, interface
// tables and failure texts with what the fixture's declarations call for. A test loads the image
// through NEED_VTABLES, finds classes with vt_class and builds them before it reads their slots,
// since the tables are filled in by that step. The image is kept in a static, so a class built by
// one test stays built for those that run after it in the same process.
OrvaImage *
vtables_image ()
{
	static OrvaImage *image = fixture ("vtables.dll");
	return image;
}

// A macro because a fatal ASSERT returns from the function it stands in; inside a helper it would
// leave the helper and let the test run on with a null image.
#define NEED_VTABLES() \
	NEED_CORLIB (); \
	ASSERT_NE (vtables_image (), nullptr)

OrvaClass *
vt_class (const char *name)
{
	OrvaClass *k = orva_class_from_name (vtables_image (), "Fixtures.Vtables", name);
	EXPECT_NE (k, nullptr) << name;
	return k;
}

// The class's own method of that name.
OrvaMethod *
own (OrvaClass *k, const char *name)
{
	return orva_class_get_method_from_name (k, name, -1);
}

// A class built with its vtable, or the failure text.
std::string
build (OrvaClass *k)
{
	orva_class_init (k);
	orva_class_setup_vtable (k, NULL, 0);
	return k->exception_type ? "failed: " + failure_text (k) : "ok";
}

// Builds on a thread with a pool thread's 128 KiB stack: the work vtable of a class with many
// slots must not live there.
std::string
build_on_small_stack (OrvaClass *k)
{
	struct Job {
		OrvaClass *klass;
		std::string result;
	} job{ k, {} };
	pthread_attr_t attr;
	pthread_attr_init (&attr);
	// 131072 bytes. Even with 4-byte pointers a table of 32767 entries takes 131068, so a work
	// table kept on this stack would overflow it.
	pthread_attr_setstacksize (&attr, 128 * 1024);
	pthread_t thread;
	if (pthread_create (
	            &thread, &attr, [] (void *p) -> void * {
		            Job *j = (Job *) p;
		            j->result = build (j->klass);
		            return nullptr;
	            },
	            &job) != 0)
		return "no thread";
	pthread_attr_destroy (&attr);
	// The join comes before job is read or goes out of scope: the thread writes into this frame.
	pthread_join (thread, nullptr);
	return job.result;
}

} // namespace

TEST (Vtable, OverrideKeepsTheSlotAndNewSlotTakesANewOne)
{
	NEED_VTABLES ();
	OrvaClass *base = vt_class ("Base"), *derived = vt_class ("Derived");
	ASSERT_EQ (build (derived), "ok");
	OrvaMethod *bm = own (base, "M"), *bn = own (base, "N");
	OrvaMethod *dm = own (derived, "M"), *dn = own (derived, "N");
	EXPECT_EQ (orva_method_get_vtable_slot (dm), orva_method_get_vtable_slot (bm));
	// The new slot is the first index past the base table: with six base slots, 0 to 5, the new N
	// gets 6 and the size becomes 7.
	EXPECT_EQ (orva_method_get_vtable_slot (dn), base->vtable_size);
	EXPECT_EQ (derived->vtable_size, base->vtable_size + 1);
	EXPECT_EQ (derived->vtable [bm->slot], dm);
	EXPECT_EQ (derived->vtable [bn->slot], bn);
	EXPECT_EQ (derived->vtable [dn->slot], dn);
	// Object's slots come first.
	OrvaClass *object = orva_defaults.object_class;
	// Holds as long as neither Base nor Derived overrides a method of Object.
	for (int i = 0; i < object->vtable_size; i++)
		EXPECT_EQ (derived->vtable [i], object->vtable [i]) << i;
}

TEST (Vtable, SubclassAddingNothingSharesItsParentsSlots)
{
	NEED_VTABLES ();
	OrvaClass *same = vt_class ("Same");
	ASSERT_EQ (build (same), "ok");
	// Compares pointers: the table is the parent's own array, not an equal copy, so a write
	// through one class would show in the other.
	EXPECT_EQ (same->vtable, same->parent->vtable);
	EXPECT_EQ (same->vtable_size, same->parent->vtable_size);
}

TEST (Vtable, ExplicitOverrideFillsTheDeclaredSlot)
{
	NEED_VTABLES ();
	OrvaClass *ex = vt_class ("Explicit");
	ASSERT_EQ (build (ex), "ok");
	OrvaMethod *bm = own (vt_class ("Base"), "M");
	// Other shares no name with M, so matching by name could not place it; the declared override
	// does.
	OrvaMethod *other = own (ex, "Other");
	EXPECT_EQ (ex->vtable [bm->slot], other);
	EXPECT_EQ (other->slot, bm->slot);
}

TEST (Vtable, InterfaceBlocks)
{
	NEED_VTABLES ();
	OrvaClass *iface = vt_class ("IFace");
	OrvaClass *impl = vt_class ("Impl"), *reimpl = vt_class ("ReImpl"), *inherits = vt_class ("Inherits");
	ASSERT_EQ (build (reimpl), "ok");
	ASSERT_EQ (build (inherits), "ok");
	int off = orva_class_interface_offset (impl, iface);
	ASSERT_GE (off, 0);
	// The block stays where the parent put it; the new methods refill it.
	EXPECT_EQ (orva_class_interface_offset (reimpl, iface), off);
	EXPECT_EQ (orva_class_interface_offset (inherits, iface), off);
	// The block holds the interface's methods in order: F at off, G at off + 1.
	EXPECT_EQ (impl->vtable [off], own (impl, "F"));
	EXPECT_EQ (impl->vtable [off + 1], own (impl, "G"));
	EXPECT_EQ (reimpl->vtable [off], own (reimpl, "F"));
	EXPECT_EQ (reimpl->vtable [off + 1], own (reimpl, "G"));
	EXPECT_EQ (inherits->vtable [off], own (impl, "F"));
	// Every interface table matches its bitmap.
	for (OrvaClass *k : { impl, reimpl, inherits }) {
		for (int i = 0; i < k->interface_offsets_count; i++) {
			// The flag is bit id & 7 of byte id >> 3: id 19 is bit 3 of byte 2, mask 8.
			guint16 id = k->implemented_interfaces [i]->interface_id;
			EXPECT_TRUE (k->interface_bitmap [id >> 3] & (1 << (id & 7)));
			if (i) {
				EXPECT_LT (k->implemented_interfaces [i - 1]->interface_id, id);
			}
		}
	}
}

TEST (Vtable, BuildResults)
{
	NEED_VTABLES ();
	struct Case {
		const char *klass;
		const char *result;
	} cases [] = {
		{ "Missing", "failed: VTable setup of type Fixtures.Vtables.Missing failed" },
		{ "AbstractMissing", "ok" },
		{ "PrivateImpl", "ok" },
		{ "OverridesStatic", "failed: Cannot override a static method in a base type" },
		{ "OverridesNonVirtual", "failed: Cannot override a non virtual method in a base type" },
		{ "Small", "ok" },
	};
	for (const Case &c : cases)
		EXPECT_EQ (build (vt_class (c.klass)), c.result) << c.klass;
}

TEST (Vtable, PrivateMethodNeverImplementsAnInterfaceMethodAndInternalDoes)
{
	NEED_VTABLES ();
	OrvaClass *k = vt_class ("PrivateImpl");
	ASSERT_EQ (build (k), "ok");
	int off = orva_class_interface_offset (k, vt_class ("IFace"));
	ASSERT_GE (off, 0);
	EXPECT_EQ (k->vtable [off], nullptr);
	EXPECT_EQ (k->vtable [off + 1], own (k, "G"));
}

TEST (Vtable, InaccessibleCrossAssemblyOverride)
{
	NEED_VTABLES ();
	OrvaClass *k = vt_class ("CrossOverride");
	// The right answer depends on the process environment. An empty value counts as set, since
	// getenv then returns a non-null pointer.
	if (getenv ("ORVA_DISABLE_WCF_HACK"))
		EXPECT_EQ (build (k), "failed: Method Fixtures.Vtables.CrossOverride:Hidden () overrides method "
		                      "'Fixtures.Other.OtherBase:Hidden ()' which is not accessible");
	else
		EXPECT_EQ (build (k), "ok");
}

TEST (Vtable, GenericInstanceHasItsDefinitionsSlots)
{
	NEED_VTABLES ();
	OrvaClass *def = vt_class ("Gen`1");
	OrvaType *args [1] = { &orva_defaults.int32_class->byval_arg };
	OrvaClass *inst = orva_class_bind_generic_parameters (def, 1, args, FALSE);
	ASSERT_NE (inst, nullptr);
	// The instance goes first, so it cannot lean on a definition this test has already built.
	ASSERT_EQ (build (inst), "ok");
	ASSERT_EQ (build (def), "ok");
	EXPECT_EQ (inst->vtable_size, def->vtable_size);
	orva_class_setup_methods (inst);
	ASSERT_EQ (inst->method.count, def->method.count);
	// Index i is taken to name the same method in both arrays; the fatal count check above keeps
	// it inside inst->methods.
	for (guint32 i = 0; i < def->method.count; i++) {
		if (!(def->methods [i]->flags & 0x0040))
			continue;
		EXPECT_EQ (orva_method_get_vtable_slot (inst->methods [i]), orva_method_get_vtable_slot (def->methods [i]))
		        << def->methods [i]->name;
	}
	// The abstract method has a slot but no entry.
	OrvaMethod *a = own (def, "A");
	EXPECT_GE (a->slot, 0);
	EXPECT_EQ (inst->vtable [a->slot], nullptr);
	for (int i = 0; i < def->vtable_size; i++) {
		if (!def->vtable [i])
			continue;
		OrvaMethod *m = inst->vtable [i];
		ASSERT_NE (m, nullptr) << i;
		// A method of the generic class is an inflated record that points back to the definition's
		// method; one inherited from a non-generic class is shared as it is.
		if (m->is_inflated)
			EXPECT_EQ (((OrvaMethodInflated *) m)->declaring, def->vtable [i]) << i;
		else
			EXPECT_EQ (m, def->vtable [i]) << i;
	}
}

TEST (Vtable, PrintedDumpOfASmallClass)
{
	NEED_VTABLES ();
	OrvaClass *k = vt_class ("Printed");
	orva_class_init (k);
	if (k->vtable)
		GTEST_SKIP () << "the vtable was built by an earlier test of this process";
	// Capture starts after orva_class_init, and the global flag is on for this one call, so other
	// output stays out of the compared text.
	testing::internal::CaptureStdout ();
	orva_print_vtable = TRUE;
	orva_class_setup_vtable (k, NULL, 0);
	orva_print_vtable = FALSE;
	std::string out = testing::internal::GetCapturedStdout ();
	EXPECT_EQ (out, "Packed interface table for class Fixtures.Vtables.Printed has size 0\n"
	                "Interface flags: (0,F)\n"
	                "Dump interface flags: 00\n"
	                "[LEVEL 0] Implemented interfaces by class Fixtures.Vtables.Printed:\n"
	                "[LEVEL 1] Implemented interfaces by class System.Object:\n"
	                "VTable Fixtures.Vtables.Printed (vtable entries = 5, interfaces = 0)\n"
	                "  slot assigned: 000, slot index: 000 object:Equals (object)\n"
	                "  slot assigned: 001, slot index: 001 object:Finalize ()\n"
	                "  slot assigned: 002, slot index: 002 object:GetHashCode ()\n"
	                "  slot assigned: 003, slot index: 003 Fixtures.Vtables.Printed:ToString ()\n"
	                "  slot assigned: 004, slot index: 004 Fixtures.Vtables.Printed:H ()\n");
}

TEST (Vtable, SlotLimit)
{
	NEED_VTABLES ();
	// The fixture's method counts rest on this: 4 slots from Object plus 32763 more give 32767,
	// the largest signed 16-bit integer. Fits reaches that size, and TooMany must fail.
	ASSERT_EQ (orva_defaults.object_class->vtable_size, 4);
	OrvaImage *slots = fixture ("slots.dll");
	ASSERT_NE (slots, nullptr);
	OrvaClass *fits = orva_class_from_name (slots, "Fixtures.Slots", "Fits");
	OrvaClass *too_many = orva_class_from_name (slots, "Fixtures.Slots", "TooMany");
	ASSERT_NE (fits, nullptr);
	ASSERT_NE (too_many, nullptr);
	EXPECT_EQ (build_on_small_stack (fits), "ok");
	EXPECT_EQ (fits->vtable_size, 32767);
	EXPECT_EQ (build_on_small_stack (too_many), "failed: VTable setup of type Fixtures.Slots.TooMany failed");
}
