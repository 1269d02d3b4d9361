// Field values: instance, static, thread-static and literal fields, values as objects, and
// constants decoded from metadata blobs.
#include "vtable_doubles.h"

#include <string.h>

#include <vector>

#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"

using namespace vt_tests;

namespace {

// Runs the initialisation before handing out the vtable, so that it cannot happen in the middle of
// a test's reads and writes. The statics live in the root domain and keep their values between
// tests, which is why each test writes a field before relying on its content, literals excepted.
OrvaVTable *
statics_vtable ()
{
	OrvaVTable *vt = orva_class_vtable (root (), fixture_class ("Statics"));
	orva_runtime_class_init (vt);
	return vt;
}

TEST (FieldValues, InstanceFieldsReadAndWrite)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Both");
	OrvaObject *o = orva_object_new (root (), k);
	ASSERT_TRUE (o);
	gint32 v = 1234, got = 0;
	// For a value type the setter takes the address of the value, here of an int.
	orva_field_set_value (o, field_of (k, "inst"), &v);
	orva_field_get_value (o, field_of (k, "inst"), &got);
	EXPECT_EQ (1234, got);
	// A reference is passed as itself.
	OrvaObject *r = NULL;
	orva_field_set_value (o, field_of (k, "obj"), o);
	// The setter got the reference itself, but the getter still needs the address of a variable to
	// store it in.
	orva_field_get_value (o, field_of (k, "obj"), &r);
	EXPECT_EQ (o, r);
	// NULL clears a value.
	orva_field_set_value (o, field_of (k, "inst"), NULL);
	orva_field_get_value (o, field_of (k, "inst"), &got);
	// The variable still held 1234 from the earlier read, so the 0 must have come from the field.
	EXPECT_EQ (0, got);
}

TEST (FieldValues, StaticFieldsReadAndWrite)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Statics");
	OrvaVTable *vt = statics_vtable ();
	gint32 n = 77, gotn = 0;
	orva_field_static_set_value (vt, field_of (k, "number"), &n);
	orva_field_static_get_value (vt, field_of (k, "number"), &gotn);
	EXPECT_EQ (77, gotn);
	// 2.25 is exact in binary, so plain equality is enough. The eight-byte write also comes
	// between setting "number" and looking at its raw storage below.
	double d = 2.25, gotd = 0;
	orva_field_static_set_value (vt, field_of (k, "real"), &d);
	orva_field_static_get_value (vt, field_of (k, "real"), &gotd);
	EXPECT_EQ (2.25, gotd);
	char *data = (char *) orva_vtable_get_static_field_data (vt);
	// A static field's offset counts from the start of the vtable's static data, not from an
	// object. Reading the raw memory shows that the setter used that block, and that writing
	// "real" did not disturb "number".
	EXPECT_EQ (77, *(gint32 *) (data + field_of (k, "number")->offset)) << "in the vtable's static data";
}

TEST (FieldValues, LiteralFieldsGiveTheirConstants)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Statics");
	OrvaVTable *vt = statics_vtable ();
	gint32 answer = 0;
	orva_field_static_get_value (vt, field_of (k, "answer"), &answer);
	EXPECT_EQ (42, answer);
	float ratio = 0;
	orva_field_static_get_value (vt, field_of (k, "ratio"), &ratio);
	EXPECT_EQ (1.5f, ratio);
	OrvaString *s = NULL;
	orva_field_static_get_value (vt, field_of (k, "greeting"), &s);
	ASSERT_TRUE (s);
	// A fatal check, because the character reads below index up to 4 and need all five characters.
	ASSERT_EQ (5, s->length);
	EXPECT_EQ ('h', s->chars [0]);
	EXPECT_EQ ('o', s->chars [4]);
	// Interned: the same object every time, and as the field's object value.
	OrvaString *again = NULL;
	orva_field_static_get_value (vt, field_of (k, "greeting"), &again);
	EXPECT_EQ (s, again);
	// The object header is the string's first member, so its address can be compared with the
	// returned object. No instance is passed because a literal does not belong to one.
	EXPECT_EQ (&s->object, orva_field_get_value_object (root (), field_of (k, "greeting"), NULL));
}

TEST (FieldValues, SetterRefusesTheWrongKindOfField)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Statics");
	OrvaVTable *vt = statics_vtable ();
	// The three values differ on purpose: 9 is the one that must not arrive, so seeing it in place
	// of 5 or 42 would reveal a forbidden write.
	gint32 before = 5, v = 9, got = 0;
	orva_field_static_set_value (vt, field_of (k, "number"), &before);
	// An instance setter given a static field logs and writes nothing.
	OrvaObject *o = orva_object_new (root (), fixture_class ("Both"));
	// The field belongs to Statics while the object is a Both. The offset of a static means
	// nothing inside an instance, so the call has to be refused before any address is computed
	// from it.
	orva_field_set_value (o, field_of (k, "number"), &v);
	orva_field_static_get_value (vt, field_of (k, "number"), &got);
	EXPECT_EQ (5, got);
	// A literal is never written.
	gint32 answer = 0;
	orva_field_static_set_value (vt, field_of (k, "answer"), &v);
	orva_field_static_get_value (vt, field_of (k, "answer"), &answer);
	EXPECT_EQ (42, answer);
}

// Carries the vtable and field to the second thread and its two readings back. The readings start
// at -1, so a 0 proves that a read took place.
struct PerThread {
	OrvaVTable *vt;
	OrvaClassField *f;
	gint32 seen_before, seen_after;
};

// Reads before it writes: the first reading shows what a new thread finds, the second that its own
// write reached its own slot.
void *
other_thread_statics (void *p)
{
	PerThread *pt = (PerThread *) p;
	orva_field_static_get_value (pt->vt, pt->f, &pt->seen_before);
	gint32 mine = 222;
	orva_field_static_set_value (pt->vt, pt->f, &mine);
	orva_field_static_get_value (pt->vt, pt->f, &pt->seen_after);
	return NULL;
}

TEST (FieldValues, ThreadStaticFieldsHaveStoragePerThread)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Statics");
	PerThread pt = { statics_vtable (), field_of (k, "perThread"), -1, -1 };
	// An offset of -1 marks a field without a fixed place in the static data; its storage has to
	// be found through the thread.
	ASSERT_EQ (-1, pt.f->offset);
	gint32 v = 111, got = 0;
	// Written before the other thread starts, so that thread would see 111 if the storage were
	// shared or copied.
	orva_field_static_set_value (pt.vt, pt.f, &v);
	pthread_t t;
	ASSERT_TRUE (start_thread (other_thread_statics, &pt, &t));
	// The join has to come before the readings are looked at: they are plain integers in this
	// stack frame, and the other thread writes them.
	orva_gc_pthread_join (t, NULL);
	EXPECT_EQ (0, pt.seen_before) << "a new thread starts from zero";
	EXPECT_EQ (222, pt.seen_after);
	orva_field_static_get_value (pt.vt, pt.f, &got);
	EXPECT_EQ (111, got) << "the other thread's write stays in its own slot";
	// Read for a given thread.
	gint32 for_this = 0;
	orva_field_static_get_value_for_thread (this_thread (), pt.vt, pt.f, &for_this);
	EXPECT_EQ (111, for_this);
}

TEST (FieldValues, ValueObjectOfStaticsAndPointers)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Statics");
	OrvaVTable *vt = statics_vtable ();
	gint32 n = 31;
	orva_field_static_set_value (vt, field_of (k, "number"), &n);
	OrvaObject *boxed = orva_field_get_value_object (root (), field_of (k, "number"), NULL);
	ASSERT_TRUE (boxed);
	EXPECT_EQ (orva_defaults.int32_class, boxed->vtable->klass);
	// The boxed value begins right after the object header, which is where boxed + 1 points.
	EXPECT_EQ (31, *(gint32 *) (boxed + 1));

	// A pointer goes through Pointer.Box with the pointer type's Type object.
	gint32 target = 0;
	gint32 *p = &target;
	// A pointer is passed as itself, like a reference, and not by the address of the variable
	// holding it.
	orva_field_static_set_value (vt, field_of (k, "pointer"), p);
	void *boxed_ptr = nullptr;
	OrvaObject *type_arg = nullptr;
	OrvaObject *result = orva_object_new (root (), orva_defaults.object_class);
	// The two arguments arrive differently: the pointer by address, hence the extra dereference,
	// and the Type object directly.
	on_invoke ("System.Reflection.Pointer::Box", [&] (void **params, OrvaObject **) {
		boxed_ptr = *(void **) params [0];
		type_arg = (OrvaObject *) params [1];
	});
	OrvaObject *r = orva_field_get_value_object (root (), field_of (k, "pointer"), NULL);
	(void) result;
	EXPECT_EQ (NULL, r) << "the invoke double returns nothing";
	EXPECT_EQ ((void *) p, boxed_ptr);
	ASSERT_TRUE (type_arg);
	EXPECT_EQ (ORVA_TYPE_PTR, ((OrvaReflectionType *) type_arg)->type->type);
	EXPECT_EQ (1, invoke_count ("System.Reflection.Pointer::Box"));
	// There is no fixture here to clear the log, so it is done by hand to keep this Box call out
	// of later counts.
	clear_invokes ();
}

TEST (FieldValues, NullableFieldBoxesToNullOrTheUnderlyingValue)
{
	NEED_RUNTIME ();
	OrvaClass *k = fixture_class ("Both");
	OrvaObject *o = orva_object_new (root (), k);
	OrvaClassField *f = field_of (k, "nullable");
	EXPECT_EQ (NULL, orva_field_get_value_object (root (), f, o));

	OrvaClass *nk = orva_class_from_orva_type (f->type);
	// The field offsets of the Nullable class are read below, so its layout must be computed
	// first.
	orva_class_setup_fields_locking (nk);
	// Field offsets of a value type include an object header, which a value embedded in another
	// object lacks, so one header is subtracted. With a 16-byte header, a field at 32 and an inner
	// offset of 16, the address is o + 32 - 16 + 16 = o + 32. The first inner field takes the
	// value and the second the flag that says there is one.
	char *value = (char *) o + f->offset - sizeof (OrvaObject);
	*(gint32 *) (value + nk->fields [0].offset) = 99;
	*(guint8 *) (value + nk->fields [1].offset) = 1;
	OrvaObject *boxed = orva_field_get_value_object (root (), f, o);
	ASSERT_TRUE (boxed);
	EXPECT_EQ (orva_defaults.int32_class, boxed->vtable->klass) << "never a boxed Nullable";
	EXPECT_EQ (99, *(gint32 *) (boxed + 1));
}

// ---- constants ----

struct ConstantCase {
	const char *what;
	OrvaTypeEnum type;
	std::vector<unsigned char> blob; // with its length prefix
	// 0 when the constant was decoded, -1 when it was refused.
	int result;
	std::vector<unsigned char> written;
};

TEST (Constants, DecodedByTypeCodeWithinTheBlob)
{
	NEED_RUNTIME ();
	// The first byte of each blob is the length of what follows: { 8, 1, ... 8 } carries eight
	// bytes, while { 1, 7 } carries one, too few for an I8. The short blobs must be refused rather
	// than read past their end.
	const ConstantCase cases [] = {
		{ "R4 gives its four bytes", ORVA_TYPE_R4, { 4, 0x00, 0x00, 0xc0, 0x3f }, 0, { 0x00, 0x00, 0xc0, 0x3f } },
		{ "I8", ORVA_TYPE_I8, { 8, 1, 2, 3, 4, 5, 6, 7, 8 }, 0, { 1, 2, 3, 4, 5, 6, 7, 8 } },
		{ "BOOLEAN", ORVA_TYPE_BOOLEAN, { 1, 1 }, 0, { 1 } },
		{ "CHAR", ORVA_TYPE_CHAR, { 2, 0x41, 0 }, 0, { 0x41, 0 } },
		{ "CLASS is a null reference", ORVA_TYPE_CLASS, { 4, 0, 0, 0, 0 }, 0, { 0, 0, 0, 0 } },
		{ "VALUETYPE has no constants", ORVA_TYPE_VALUETYPE, { 4, 1, 2, 3, 4 }, -1, {} },
		{ "a 1-byte I8 blob is refused", ORVA_TYPE_I8, { 1, 7 }, -1, {} },
		{ "a 2-byte I4 blob is refused", ORVA_TYPE_I4, { 2, 7, 7 }, -1, {} },
	};
	for (const ConstantCase &c : cases) {
		unsigned char out [16];
		// None of the expected bytes is 0xee, so a byte that was never written cannot pass for a
		// decoded one.
		memset (out, 0xee, sizeof out);
		int r = orva_get_constant_value_from_blob (root (), c.type, (const char *) c.blob.data (), out);
		EXPECT_EQ (c.result, r) << c.what;
		for (size_t i = 0; i < c.written.size (); i++)
			EXPECT_EQ (c.written [i], out [i]) << c.what << " byte " << i;
		if (c.result < 0) {
			EXPECT_EQ (0xee, out [0]) << c.what << ": nothing written";
		}
	}
}

TEST (Constants, UserStringBlobsAreInternedPerDomain)
{
	NEED_RUNTIME ();
	// The prefix counts bytes, not characters: 6 bytes are three two-byte UTF-16 units, hence the
	// length of 3 below.
	const unsigned char blob [] = { 6, 'a', 0, 'b', 0, 'c', 0 };
	OrvaString *s1 = orva_ldstr_metadata_sig (root (), (const char *) blob);
	OrvaString *s2 = orva_ldstr_metadata_sig (root (), (const char *) blob);
	ASSERT_TRUE (s1);
	EXPECT_EQ (s1, s2);
	EXPECT_EQ (3, s1->length);
	EXPECT_EQ ('c', s1->chars [2]);
	OrvaDomain *other = orva_domain_create ();
	OrvaString *s3 = orva_ldstr_metadata_sig (other, (const char *) blob);
	// Interning is per domain, so the same blob gives another object here, and its vtable belongs
	// to the other domain.
	EXPECT_NE (s1, s3);
	EXPECT_EQ (other, s3->object.vtable->domain);
}

} // namespace
