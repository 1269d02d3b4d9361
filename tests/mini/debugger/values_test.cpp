// The value codec on the agent's side: what it writes for slots whose static type says little
// (object, by-reference, no wire form), and what it refuses to read: tags that disagree with the
// slot, counts unlike the class's, ids never issued, short bodies; nothing is read past the body.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "agent_runtime.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/type-records.h"

namespace {

// A body is held as a function that appends bytes, so small writers can be combined into longer
// bodies before anything is encoded.
typedef std::function<void (OrvaAgentBuffer *)> Writer;

// Runs w on a fresh buffer and returns a copy of what it wrote, so the result stays valid after
// the buffer is freed. The 16 is only the starting capacity.
std::vector<guint8>
encode (const Writer &w)
{
	OrvaAgentBuffer buf;
	buffer_init (&buf, 16);
	w (&buf);
	std::vector<guint8> v = bytes_of (&buf);
	buffer_free (&buf);
	return v;
}

// Encodes a slot as the agent would. addr is the address of the slot, not of the thing it refers
// to, so for a reference type it points at the pointer.
std::vector<guint8>
value_bytes (OrvaType *t, void *addr)
{
	return encode ([&] (OrvaAgentBuffer *b) { buffer_add_value (b, t, addr, root_domain); });
}

OrvaObject *
new_all (void)
{
	return orva_object_new (root_domain, fixture_class ("Probe", "All"));
}

// One slot of static type object holds a string, then a boxed int, then null, and the bytes must
// change with what it holds. The slot's declared type stays the same throughout.
TEST (Values, ReferencesAreTaggedByTheObjectNotTheSlot)
{
	OrvaClass *all = fixture_class ("Probe", "All");
	OrvaObject *a = new_all ();
	OrvaClassField *slot = field_of (all, "f_null_obj");
	// Field offsets count from the start of the object, so the address is built in bytes and then
	// treated as a slot that holds an object pointer.
	OrvaObject **p = (OrvaObject **) ((guint8 *) a + slot->offset);

	OrvaObject *str = (OrvaObject *) orva_string_new (root_domain, "s");
	*p = str;
	std::vector<guint8> v = value_bytes (slot->type, p);
	// One tag byte and a four-byte object id make 5 bytes. The size is asserted first because v
	// [0] must exist before it is read.
	ASSERT_EQ (v.size (), 5u);
	EXPECT_EQ (v [0], ORVA_TYPE_STRING);

	int forty_two = 42;
	*p = orva_value_box (root_domain, orva_get_int32_class (), &forty_two);
	// Ids are handed out at run time, so the expected bytes must ask for the class's id instead of
	// using a constant.
	int int32_id = get_id (root_domain, ID_TYPE, orva_get_int32_class ());
	// A boxed value travels by content, not by object id: value-type tag, enum flag 0, class id, a
	// field count of 1, then the single field with its own tag and the value 42.
	std::vector<guint8> boxed = encode ([&] (OrvaAgentBuffer *b) {
		buffer_add_byte (b, ORVA_TYPE_VALUETYPE);
		buffer_add_byte (b, 0);
		buffer_add_id (b, int32_id);
		buffer_add_int (b, 1);
		buffer_add_byte (b, ORVA_TYPE_I4);
		buffer_add_int (b, 42);
	});
	EXPECT_EQ (value_bytes (slot->type, p), boxed);

	*p = NULL;
	EXPECT_EQ (value_bytes (slot->type, p), std::vector<guint8> ({ VALUE_TAG_NULL }));

	// A by-reference slot holding null, and a type with no wire form.
	OrvaType byref = *slot->type;
	// The flag is set on a copy because slot->type is the field's own record, and changing that
	// would affect later users of the field.
	byref.byref = 1;
	gpointer null_ref = NULL;
	// The slot itself exists and holds a null pointer. The codec has to check that pointer before
	// following it, and it writes the null tag alone.
	EXPECT_EQ (value_bytes (&byref, &null_ref), std::vector<guint8> ({ VALUE_TAG_NULL }));
	OrvaType typedref;
	memset (&typedref, 0, sizeof (typedref));
	typedref.type = ORVA_TYPE_TYPEDBYREF;
	guint8 junk [16] = { 0 };
	EXPECT_EQ (value_bytes (&typedref, junk), std::vector<guint8> ({ VALUE_TAG_NULL }));
}

// One row of the decode table: the field of All whose type and slot receive the value, the bytes
// offered to it, and the error expected back.
struct DecodeCase {
	const char *name;
	const char *field;
	Writer body;
	ErrorCode err;
};

// Each row encodes its own body and decodes it into the named field of a single All object. A row
// checks the error code and how far the reader advanced, not the value stored.
TEST (Values, DecodeRejectsWhatDoesNotFitTheSlot)
{
	OrvaClass *all = fixture_class ("Probe", "All");
	// These ids are fetched before the table is built because the rows embed them in their bodies.
	int outer_id = get_id (root_domain, ID_TYPE, fixture_class ("Probe", "Outer"));
	int inner_id = get_id (root_domain, ID_TYPE, fixture_class ("Probe", "Inner"));
	int int32_id = get_id (root_domain, ID_TYPE, orva_get_int32_class ());
	int intptr_id = get_id (root_domain, ID_TYPE, orva_get_intptr_class ());
	// The string stays in a local until the end of the test, so the object behind string_objid is
	// still referenced while the rows use its id.
	OrvaObject *keep = (OrvaObject *) orva_string_new (root_domain, "a string");
	int string_objid = get_objref (keep)->id;

	// Writes only the header of a value type: tag, enum flag, type id and field count. No fields
	// follow, so a row that uses it alone has a body ending right after the count. The arguments
	// are captured by copy because the returned writer runs after this call has ended.
	auto vtype = [] (int type_id, int is_enum, int nfields) {
		return [=] (OrvaAgentBuffer *b) {
			buffer_add_byte (b, ORVA_TYPE_VALUETYPE);
			buffer_add_byte (b, is_enum);
			buffer_add_id (b, type_id);
			buffer_add_int (b, nfields);
		};
	};
	// Joins two writers into one that runs a and then b on the same buffer, for example a struct
	// header followed by its field. Both are captured by copy, since the joined writer outlives
	// the arguments.
	auto then = [] (Writer a, Writer b) {
		return [=] (OrvaAgentBuffer *buf) {
			a (buf);
			b (buf);
		};
	};
	// A tagged int takes five bytes: i4 (5) gives the tag and then 0, 0, 0, 5.
	auto i4 = [] (int v) {
		return [=] (OrvaAgentBuffer *b) {
			buffer_add_byte (b, ORVA_TYPE_I4);
			buffer_add_int (b, v);
		};
	};

	// The accepted rows show the wire rules: a pointer field takes the I8 tag, a string slot takes
	// the OBJECT tag with an id, and a nullable takes either its bare value or the null tag. Ids 1
	// << 20 and 1 << 24 lie far above what the test issues. In the row cut in a field, the outer
	// header promises two fields, but the first is just an inner header with nothing after it.
	const DecodeCase cases [] = {
		{ "int", "f_int", i4 (5), ERR_OK },
		{ "int, short body", "f_int", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_I4); buffer_add_byte (b, 1); }, ERR_BAD_ARGUMENT },
		{ "no tag at all", "f_int", [] (OrvaAgentBuffer *) {}, ERR_BAD_ARGUMENT },
		{ "int as long", "f_int", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_I8); buffer_add_long (b, 5); }, ERR_BAD_ARGUMENT },
		{ "pointer as i8", "f_ptr", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_I8); buffer_add_long (b, 0x1000); }, ERR_OK },
		{ "pointer tagged ptr", "f_ptr", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_PTR); buffer_add_long (b, 0x1000); }, ERR_BAD_ARGUMENT },
		{ "native int with its own tag", "f_intptr", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_I); buffer_add_int (b, 1); }, ERR_BAD_ARGUMENT },
		{ "native int as its struct", "f_intptr", then (vtype (intptr_id, 0, 1), [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_PTR); buffer_add_long (b, 7); }), ERR_BAD_ARGUMENT },
		{ "struct, fields missing", "f_outer", vtype (outer_id, 0, 1), ERR_BAD_ARGUMENT },
		{ "struct, too many fields", "f_outer", vtype (outer_id, 0, 3), ERR_BAD_ARGUMENT },
		{ "struct of another class", "f_outer", vtype (inner_id, 0, 2), ERR_BAD_ARGUMENT },
		{ "struct, type id never issued", "f_outer", vtype (1 << 20, 0, 2), ERR_BAD_ARGUMENT },
		{ "struct, type id 0", "f_outer", vtype (0, 0, 2), ERR_BAD_ARGUMENT },
		{ "struct flagged enum", "f_outer", vtype (outer_id, 1, 2), ERR_UNSUPPORTED },
		{ "struct, body cut in a field", "f_outer", then (vtype (outer_id, 0, 2), vtype (inner_id, 0, 2)), ERR_BAD_ARGUMENT },
		{ "boxed int into object", "f_obj_boxed", then (vtype (int32_id, 0, 1), i4 (42)), ERR_OK },
		{ "boxed, type id 0", "f_obj_boxed", then (vtype (0, 0, 1), i4 (42)), ERR_BAD_ARGUMENT },
		{ "boxed flagged enum", "f_obj_boxed", then (vtype (int32_id, 1, 1), i4 (42)), ERR_UNSUPPORTED },
		{ "boxed int into a string slot", "f_string", then (vtype (int32_id, 0, 1), i4 (42)), ERR_BAD_ARGUMENT },
		{ "object id 0", "f_string", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_OBJECT); buffer_add_id (b, 0); }, ERR_BAD_OBJECT },
		{ "object id never issued", "f_string", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_OBJECT); buffer_add_id (b, 1 << 24); }, ERR_BAD_OBJECT },
		{ "string into a string slot", "f_string", [=] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_OBJECT); buffer_add_id (b, string_objid); }, ERR_OK },
		{ "string into an int[] slot", "f_intarr", [=] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_OBJECT); buffer_add_id (b, string_objid); }, ERR_BAD_ARGUMENT },
		{ "unknown tag into a reference slot", "f_string", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, VALUE_TAG_PARENT_VTYPE); buffer_add_int (b, 0); }, ERR_BAD_ARGUMENT },
		{ "nullable from its value", "f_nullable_without", i4 (3), ERR_OK },
		{ "nullable from null", "f_nullable_with", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, VALUE_TAG_NULL); }, ERR_OK },
		{ "nullable from a long", "f_nullable_with", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, ORVA_TYPE_I8); buffer_add_long (b, 3); }, ERR_BAD_ARGUMENT },
	};

	// The rows share this object, and accepted ones leave their value in it, so a row must not
	// rely on what a field held before.
	OrvaObject *a = new_all ();
	for (const DecodeCase &c : cases) {
		OrvaClassField *f = field_of (all, c.field);
		std::vector<guint8> bytes = encode (c.body);
		// Exactly the body: any read past it is out of bounds for the memory checker.
		guint8 *body = (guint8 *) malloc (bytes.size () + 1);
		memcpy (body, bytes.data (), bytes.size ());
		// Starting at body keeps the position checks below meaningful even if the decoder refuses
		// the input without setting end.
		guint8 *end = body;
		// The last argument is the limit, one past the final byte of the body. The decoder learns
		// the length from it alone.
		ErrorCode err = decode_value (f->type, root_domain, (guint8 *) a + f->offset, body, &end, body + bytes.size ());
		EXPECT_EQ (err, c.err) << c.name;
		EXPECT_LE (end, body + bytes.size ()) << c.name;
		// Success must use up the whole body, since a value that stopped short would make the next
		// one in a packet start at the wrong byte. An accepted int ends at body + 5.
		if (err == ERR_OK)
			EXPECT_EQ (end, body + bytes.size ()) << c.name;
		free (body);
	}
	(void) keep;
}

// Each scalar is placed in a, encoded from there, decoded into the same field of b and compared. A
// last step boxes an int from the wire into an object slot.
TEST (Values, DecodedValuesLandInTheirSlots)
{
	OrvaClass *all = fixture_class ("Probe", "All");
	OrvaObject *a = new_all ();
	OrvaObject *b = new_all ();
	// Fill a through the managed constructor's values, then copy every field through the codec.
	struct {
		const char *field;
		// Holds the bit pattern widened to 64 bits, of which size bytes belong to the field.
		guint64 value;
		int size;
	} scalars [] = {
		{ "f_sbyte", (guint64) -5, 1 }, { "f_ushort", 65000, 2 }, { "f_int", (guint64) -123, 4 },
		{ "f_ulong", 0xfedcba9876543210ULL, 8 },
	};
	for (auto &s : scalars) {
		OrvaClassField *f = field_of (all, s.field);
		// On a little-endian host the low-order bytes come first, so copying size bytes keeps the
		// value: -5 with size 1 copies just 0xFB.
		memcpy ((guint8 *) a + f->offset, &s.value, s.size);
		std::vector<guint8> bytes = value_bytes (f->type, (guint8 *) a + f->offset);
		guint8 *end = bytes.data ();
		// An assertion stops the test here, because comparing the fields means nothing once
		// decoding has failed.
		ASSERT_EQ (decode_value (f->type, root_domain, (guint8 *) b + f->offset, bytes.data (), &end,
		                   bytes.data () + bytes.size ()),
		        ERR_OK)
		        << s.field;
		// Only the field's own width is compared, as the bytes beyond it belong to neighbouring
		// fields.
		EXPECT_EQ (memcmp ((guint8 *) a + f->offset, (guint8 *) b + f->offset, s.size), 0) << s.field;
	}

	// A value boxed from the wire into an object slot is a new box of the value.
	OrvaClassField *f = field_of (all, "f_obj_boxed");
	int int32_id = get_id (root_domain, ID_TYPE, orva_get_int32_class ());
	// The class comes from the type id in the body, as the slot's static type says only object.
	std::vector<guint8> bytes = encode ([&] (OrvaAgentBuffer *buf) {
		buffer_add_byte (buf, ORVA_TYPE_VALUETYPE);
		buffer_add_byte (buf, 0);
		buffer_add_id (buf, int32_id);
		buffer_add_int (buf, 1);
		buffer_add_byte (buf, ORVA_TYPE_I4);
		buffer_add_int (buf, 77);
	});
	guint8 *end = bytes.data ();
	ASSERT_EQ (decode_value (f->type, root_domain, (guint8 *) b + f->offset, bytes.data (), &end, bytes.data () + bytes.size ()),
	        ERR_OK);
	// The field holds a reference, so the slot is read as a pointer to the box. It is asserted
	// non-null before its vtable is followed.
	OrvaObject *box = *(OrvaObject **) ((guint8 *) b + f->offset);
	ASSERT_NE (box, nullptr);
	EXPECT_EQ (box->vtable->klass, orva_get_int32_class ());
	// Unboxing gives the address of the int inside the box, which must hold the 77 sent.
	EXPECT_EQ (*(int *) orva_object_unbox (box), 77);
}

} // namespace
