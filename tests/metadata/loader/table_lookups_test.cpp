// Sorted-table lookups and generic parameters over small fake tables.
#include <gtest/gtest.h>

#include "tests/metadata/sig_fixture.h"

namespace {

// Exercises lookups over metadata tables that each case writes by hand as rows of plain column
// values in a fake image. A case fills tables with set_table, calls the lookup on the same image
// and compares row numbers, tokens or loaded objects; setting a table again replaces its rows for
// the calls that follow. Many inputs are coded indexes, a row number shifted left with a table tag
// in the low bits. Results differ in their base: some lookups return rows counted from 1 with 0
// for nothing found, others positions counted from 0. The fixture resets the service doubles on
// both sides of each case.
struct TableLookups : ::testing::Test {
	FakeImage img;
	void SetUp () override { double_reset_services (); }
	// A refusal planted by a case must not reach the next test of the process, whichever it is.
	void TearDown () override { double_reset_services (); }
};

TEST_F (TableLookups, OwnersOfFieldsAndMethods)
{
	// Type 1 owns fields 1-2, type 2 owns none (same FieldList as type 3), type 3 owns 3-4.
	img.set_table (0x02, 6, { { 0, 0, 0, 0, 1, 1 }, { 0, 0, 0, 0, 3, 2 }, { 0, 0, 0, 0, 3, 2 } });
	// The Field and Method rows can stay empty because the owner comes from the FieldList and
	// MethodList columns of the type rows, the last two of the six.
	img.set_table (0x04, 3, { {}, {}, {}, {} });
	img.set_table (0x06, 6, { {}, {} });
	EXPECT_EQ (orva_metadata_typedef_from_field (img.image, 1), 1u);
	EXPECT_EQ (orva_metadata_typedef_from_field (img.image, 2), 1u);
	// Types 2 and 3 both start at field 3, so type 2's range is empty and the last type with that
	// start is the owner.
	EXPECT_EQ (orva_metadata_typedef_from_field (img.image, 3), 3u);
	// A full token works like a bare row number: 0x04000004 is field 4, which lies past the last
	// FieldList start and so belongs to the last type.
	EXPECT_EQ (orva_metadata_typedef_from_field (img.image, 0x04000004), 3u);
	EXPECT_EQ (orva_metadata_typedef_from_method (img.image, 1), 1u);
	// The same tie in the MethodList column: types 2 and 3 both start at method 2, and type 3 gets
	// it.
	EXPECT_EQ (orva_metadata_typedef_from_method (img.image, 2), 3u);
	EXPECT_EQ (orva_metadata_typedef_from_field (img.image, 0), 0u);
	FakeImage empty;
	// An image in which no table was set yields 0 rather than failing.
	EXPECT_EQ (orva_metadata_typedef_from_field (empty.image, 1), 0u);
}

TEST_F (TableLookups, InterfacesInFileOrder)
{
	OrvaClass *a = img.corlib_typeref (1, "System", "IComparable");
	OrvaClass *b = img.corlib_typeref (2, "System", "IDisposable");
	OrvaClass *c = img.corlib_typeref (3, "System", "ICloneable");
	ASSERT_TRUE (a && b && c);
	// TypeDefOrRef coding: the row shifted left by two with tag 1 for TypeRef, so row 3 becomes
	// 13.
	auto dor_ref = [] (guint32 row) { return (row << 2) | 1; };
	// InterfaceImpl rows (class, interface) are grouped by class. Type 2 owns the middle three,
	// type 3 has none, and type 4 names TypeRef 9, which this case never creates.
	img.set_table (0x09, 2, { { 1, dor_ref (3) }, { 2, dor_ref (1) }, { 2, dor_ref (2) }, { 2, dor_ref (3) }, { 4, dor_ref (9) } });
	guint count = 0;
	OrvaClass **ifaces = orva_metadata_interfaces_from_typedef (img.image, 2, &count);
	ASSERT_NE (ifaces, nullptr);
	ASSERT_EQ (count, 3u);
	EXPECT_EQ (ifaces [0], a);
	EXPECT_EQ (ifaces [1], b);
	EXPECT_EQ (ifaces [2], c);
	// The returned array belongs to the caller; the classes in it do not.
	free (ifaces);
	EXPECT_EQ (orva_metadata_interfaces_from_typedef (img.image, 3, &count), nullptr);
	EXPECT_EQ (count, 0u);
	// An interface that cannot be loaded fails the whole lookup.
	OrvaClass **out = (OrvaClass **) 0x1;
	// The out pointer starts as a non-null junk value, so the null seen afterwards shows that the
	// failing call itself cleared it.
	EXPECT_FALSE (orva_metadata_interfaces_from_typedef_full (img.image, 4, &out, &count, FALSE, NULL));
	EXPECT_EQ (out, nullptr);
	EXPECT_EQ (count, 0u);
}

TEST_F (TableLookups, NestingLayoutAttributesAndSecurity)
{
	// NestedClass rows are (nested, enclosing), sorted by the nested type. Looking up the encloser
	// can use that order; looking up the nested types goes by the unsorted second column.
	img.set_table (0x29, 2, { { 2, 1 }, { 3, 1 }, { 5, 2 } });
	// This direction returns a TypeDef token, while nesting_typedef below returns a row of the
	// NestedClass table.
	EXPECT_EQ (orva_metadata_nested_in_typedef (img.image, 3), 0x02000001u);
	EXPECT_EQ (orva_metadata_nested_in_typedef (img.image, 1), 0u);
	EXPECT_EQ (orva_metadata_nesting_typedef (img.image, 1, 1), 1u);
	// The last argument is the row to start from, so passing the previous result plus one walks
	// all types nested in type 1: rows 1 and 2, then 0, because row 3 has encloser 2.
	EXPECT_EQ (orva_metadata_nesting_typedef (img.image, 1, 2), 2u);
	EXPECT_EQ (orva_metadata_nesting_typedef (img.image, 1, 3), 0u);

	// ClassLayout rows are (packing, size, parent). The result is the row found, and the values
	// come back through the out parameters.
	img.set_table (0x0f, 3, { { 8, 24, 2 }, { 1, 0, 4 } });
	guint32 packing = 0, size = 0;
	EXPECT_EQ (orva_metadata_packing_from_typedef (img.image, 4, &packing, &size), 2u);
	EXPECT_EQ (packing, 1u);
	// Either value may be of no interest to a caller: a null packing pointer is accepted and the
	// size is still delivered.
	EXPECT_EQ (orva_metadata_packing_from_typedef (img.image, 2, NULL, &size), 1u);
	EXPECT_EQ (size, 24u);
	EXPECT_EQ (orva_metadata_packing_from_typedef (img.image, 3, &packing, &size), 0u);

	img.set_table (0x0c, 3, { { 5 }, { 7 }, { 7 }, { 7 }, { 9 } });
	// Rows 2 to 4 share parent 7 and the first must come back, so a search that lands on row 3,
	// the middle of the five, has to step back.
	EXPECT_EQ (orva_metadata_custom_attrs_from_index (img.image, 7), 2u);
	EXPECT_EQ (orva_metadata_custom_attrs_from_index (img.image, 8), 0u);

	img.set_table (0x0e, 3, { { 0, 6 }, { 0, 6 }, { 0, 10 } });
	// Here positions count from 0, so 0 is a real hit (the first of the two rows with parent 6)
	// and a miss has to be -1.
	EXPECT_EQ (orva_metadata_declsec_from_index (img.image, 6), 0u);
	EXPECT_EQ (orva_metadata_declsec_from_index (img.image, 10), 2u);
	EXPECT_EQ (orva_metadata_declsec_from_index (img.image, 7), (guint32) -1);
}

TEST_F (TableLookups, FieldInformationAndMarshalling)
{
	img.set_table (0x10, 2, { { 16, 2 } });
	img.set_table (0x1d, 2, { { 0x2000, 1 } });
	guint32 spec_blob = img.add_blob ({ 0x2a, 0x14 });
	// HasFieldMarshal coding keeps the tag in one bit: 0 for a field, 1 for a parameter. The rows
	// are therefore field 1 (2) and parameter 2 (5).
	img.set_table (0x0d, 2, { { (1 << 1) | 0, spec_blob }, { (2 << 1) | 1, spec_blob } });
	guint32 offset = 0, rva = 7;
	OrvaMarshalSpec *spec = nullptr;
	// The index counts from 0, so 1 means field 2, which has a layout row but neither an RVA nor a
	// marshal row. Starting rva at 7 shows that the missing value is written as 0.
	orva_metadata_field_info (img.image, 1, &offset, &rva, &spec);
	EXPECT_EQ (offset, 16u);
	EXPECT_EQ (rva, 0u);
	EXPECT_EQ (spec, nullptr);
	orva_metadata_field_info_with_mempool (img.image, 0, &offset, &rva, &spec);
	// A missing offset is -1, since 0 is a valid offset.
	EXPECT_EQ (offset, (guint32) -1);
	EXPECT_EQ (rva, 0x2000u);
	ASSERT_NE (spec, nullptr);
	EXPECT_EQ (spec->native, (guint32) ORVA_NATIVE_LPARRAY);
	// With this variant the spec is allocated from the image's pool and lives as long as it, so
	// the case does not free it.
	EXPECT_TRUE (orva_mempool_contains_addr (img.image->mempool, spec));
	// Index 1 is parameter 2 when the flag is FALSE (coded 5, present) and field 2 when it is TRUE
	// (coded 4, absent).
	EXPECT_NE (orva_metadata_get_marshal_info (img.image, 1, FALSE), nullptr);
	EXPECT_EQ (orva_metadata_get_marshal_info (img.image, 1, TRUE), nullptr);
}

TEST_F (TableLookups, Constants)
{
	// The third column is the parent in HasConstant coding, two tag bits with 0 for a field, 1 for
	// a parameter and 2 for a property: 4, 5 and 14, in ascending order.
	img.set_table (0x0b, 4, { { 0, 0, (1 << 2) | 0 }, { 0, 0, (1 << 2) | 1 }, { 0, 0, (3 << 2) | 2 } });
	EXPECT_EQ (orva_metadata_get_constant_index (img.image, 0x04000001, 0), 1u);
	EXPECT_EQ (orva_metadata_get_constant_index (img.image, 0x08000001, 0), 2u);
	// The hint is only a guess: with hint 2 the property is still found at row 3.
	EXPECT_EQ (orva_metadata_get_constant_index (img.image, 0x17000003, 2), 3u);
	EXPECT_EQ (orva_metadata_get_constant_index (img.image, 0x08000001, 2), 2u);
	// A hint equal to the row count falls back to the search.
	EXPECT_EQ (orva_metadata_get_constant_index (img.image, 0x17000003, 3), 3u);
	// A method cannot be the parent of a constant, so its token gives 0 even though a parameter
	// with the same row number has one.
	EXPECT_EQ (orva_metadata_get_constant_index (img.image, 0x06000001, 0), 0u);
	EXPECT_EQ (orva_metadata_get_constant_index (img.image, 0x04000009, 0), 0u);
}

TEST_F (TableLookups, EventsPropertiesAndAccessors)
{
	img.set_table (0x14, 3, { {}, {}, {}, {}, {} });
	img.set_table (0x12, 2, { { 2, 1 }, { 5, 3 } });
	guint end = 99;
	// The type index and the returned start count from 0 and the end is exclusive: index 1 is type
	// 2, whose events 1 and 2 come back as 0 to 2.
	EXPECT_EQ (orva_metadata_events_from_typedef (img.image, 1, &end), 0u);
	EXPECT_EQ (end, 2u);
	EXPECT_EQ (orva_metadata_events_from_typedef (img.image, 4, &end), 2u);
	EXPECT_EQ (end, 5u); // the last map row ends at the Event row count
	// Type 3 has no map row, and the empty range is written as 0 to 0, replacing the old end.
	EXPECT_EQ (orva_metadata_events_from_typedef (img.image, 2, &end), 0u);
	EXPECT_EQ (end, 0u);
	// A list that decreases is a bad image: nothing, and no assertion.
	img.set_table (0x12, 2, { { 2, 4 }, { 5, 2 } });
	EXPECT_EQ (orva_metadata_events_from_typedef (img.image, 1, &end), 0u);
	EXPECT_EQ (end, 0u);
	// A list past the table is clamped to it.
	img.set_table (0x17, 3, { {}, {} });
	img.set_table (0x15, 2, { { 1, 2 }, { 3, 90 } });
	// Type 1 starts at property 2, and the next map row would end its range at 89; only two
	// properties exist, so the range is 1 to 2.
	EXPECT_EQ (orva_metadata_properties_from_typedef (img.image, 0, &end), 1u);
	EXPECT_EQ (end, 2u);

	// MethodSemantics sorted by Association: event 1 (2), event 2 (4) twice, property 2 (5).
	img.set_table (0x18, 3, { { 8, 1, 2 }, { 8, 2, 4 }, { 16, 3, 4 }, { 1, 4, 5 } });
	// Event index 1 is event 2, coded 2 << 1 = 4, which matches the second and third rows:
	// positions 1 to 3.
	EXPECT_EQ (orva_metadata_methods_from_event (img.image, 1, &end), 1u);
	EXPECT_EQ (end, 3u);
	EXPECT_EQ (orva_metadata_methods_from_property (img.image, 1, &end), 3u);
	EXPECT_EQ (end, 4u);
	EXPECT_EQ (orva_metadata_methods_from_property (img.image, 0, &end), 0u);
	EXPECT_EQ (end, 0u);

	img.set_table (0x1c, 4, { { 0, (2 << 1) | 1 }, { 0, (5 << 1) | 1 } });
	// Method index 4 is method 5, coded (5 << 1) | 1 = 11. Unlike the index passed in, the row
	// returned counts from 1.
	EXPECT_EQ (orva_metadata_implmap_from_method (img.image, 4), 2u);
	EXPECT_EQ (orva_metadata_implmap_from_method (img.image, 2), 0u);
}

TEST_F (TableLookups, OverridesStopAtARefusedRow)
{
	// Type 2 owns methods 1 and 2; MemberRef 1 is Object::ToString of the core library.
	FakeClass base (img, 0x02000001, "Base");
	FakeClass derived (img, 0x02000002, "Derived");
	guint32 sig = img.add_blob ({ 0x20, 0, ORVA_TYPE_STRING });
	// Method: RVA, ImplFlags, Flags, Name, Signature, ParamList
	img.set_table (0x06, 6, { { 0, 0, 0x00c6, img.add_string ("ToString"), sig, 1 }, { 0, 0, 0x00c6, img.add_string ("Other"), sig, 1 } });
	img.corlib_typeref (1, "System", "Object");
	// MemberRef: Class (MemberRefParent: TypeRef 1), Name, Signature
	img.set_table (0x0a, 3, { { (1 << 3) | 1, img.add_string ("ToString"), sig } });
	OrvaMethod *m1 = orva_get_method (img.image, 0x06000001, NULL);
	OrvaMethod *m3 = orva_get_method (img.image, 0x0a000001, NULL);
	ASSERT_NE (m1, nullptr);
	ASSERT_NE (m3, nullptr);
	EXPECT_EQ (m1->klass, &derived.klass);
	EXPECT_EQ (m3->klass, orva_defaults.object_class);
	// Type 2 has three MethodImpl rows (body, declaration).
	img.set_table (0x19, 3, { { 1, 2, 2 }, { 2, 2, 3 }, { 2, 4, 2 }, { 2, 2, 2 }, { 3, 2, 2 } });
	OrvaMethod **pairs = nullptr;
	gint32 n = 0;
	// Each row fills two entries, declaration first and body second, the reverse of the column
	// order. The first row of type 2 is (2, 3): body method 1 (2 >> 1), declaration MemberRef 1
	// (tag bit set), giving m3 then m1.
	ASSERT_TRUE (orva_class_get_overrides_full (img.image, 0x02000002, &pairs, &n, NULL));
	ASSERT_EQ (n, 3);
	EXPECT_EQ (pairs [0], m3);
	EXPECT_EQ (pairs [1], m1);
	EXPECT_EQ (pairs [4], m1);
	free (pairs);

	double_verifier_refuse_methodimpl_row = 2;
	EXPECT_FALSE (orva_class_get_overrides_full (img.image, 0x02000002, &pairs, &n, NULL));
	// A failed call still reports the full count and hands out the array, with null in the entries
	// it did not fill, so a caller must not use the pairs and still has to free them.
	EXPECT_EQ (n, 3);
	EXPECT_EQ (pairs [4], nullptr);
	EXPECT_EQ (pairs [5], nullptr);
	free (pairs);
	// A type without rows is a success with nothing to return. The variable still holds the freed
	// array here, so the call has to overwrite it.
	EXPECT_TRUE (orva_class_get_overrides_full (img.image, 0x02000009, &pairs, &n, NULL));
	EXPECT_EQ (pairs, nullptr);
	EXPECT_EQ (n, 0);
}

TEST_F (TableLookups, GuidText)
{
	guint8 g [16];
	for (int i = 0; i < 16; i++)
		g [i] = i;
	// The first three groups are little-endian numbers, so bytes 0 to 3 print as 03020100, while
	// the last eight bytes print in storage order. The caller frees the text.
	char *s = orva_guid_to_string (g);
	EXPECT_STREQ (s, "03020100-0504-0706-0809-0A0B0C0D0E0F");
	free (s);
}

TEST_F (TableLookups, GenericParametersAndConstraints)
{
	guint32 t = img.add_string ("T"), u = img.add_string ("U"), m = img.add_string ("M");
	// Type 1 owns T (covariant) and U; method 1 owns M; rows are sorted by owner.
	img.set_table (0x2a, 4, { { 0, 1, 2, t }, { 1, 0, 2, u }, { 0, 0, 3, m } });
	OrvaClass *comparable = img.corlib_typeref (1, "System", "IComparable");
	OrvaClass *disposable = img.corlib_typeref (2, "System", "IDisposable");
	FakeClass definition (img, 0x02000001, "List");
	// Constraint rows are (parameter row, class). Both belong to row 2, which is U, and name
	// TypeRefs 1 and 2.
	img.set_table (0x2c, 2, { { 2, (1 << 2) | 1 }, { 2, (2 << 2) | 1 } });

	// The answer is the first parameter row of the owner, not just a yes; type 2 (coded 4) has
	// none and gets 0.
	EXPECT_EQ (orva_metadata_has_generic_params (img.image, 0x02000001), 1u);
	EXPECT_EQ (orva_metadata_has_generic_params (img.image, 0x02000002), 0u);
	guint32 owner = 0;
	EXPECT_EQ (orva_metadata_get_generic_param_row (img.image, 0x06000001, &owner), 3u);
	// The owner comes back in its coded form, (1 << 1) | 1 for method 1, as the table stores it.
	EXPECT_EQ (owner, 3u);

	OrvaGenericContainer *c = orva_metadata_load_generic_params (img.image, 0x02000001, NULL);
	ASSERT_NE (c, nullptr);
	c->owner = &definition.klass;
	ASSERT_NE (definition.klass.generic_container, nullptr);
	EXPECT_EQ (definition.klass.generic_container->type_argc, 2u);
	ASSERT_EQ (c->type_argc, 2u);
	EXPECT_FALSE (c->is_method);
	EXPECT_STREQ (c->type_params [0].name, "T");
	EXPECT_EQ (c->type_params [0].flags, 1);
	EXPECT_EQ (c->type_params [1].token, 0x2a000002u);
	EXPECT_EQ (c->type_params [1].owner, c);
	ASSERT_NE (c->context.class_inst, nullptr);
	EXPECT_EQ (c->context.class_inst->type_argc, 2u);
	// The container's own context instantiates the type over its own parameters, so the instance
	// is open and its arguments are type variables.
	EXPECT_TRUE (c->context.class_inst->is_open);
	EXPECT_EQ (c->context.class_inst->type_argv [1]->type, ORVA_TYPE_VAR);
	EXPECT_EQ (c->context.method_inst, nullptr);

	// Constraints are loaded by a separate call into a container that already exists. Each list
	// ends with a null entry, and a parameter without constraints keeps a null list.
	ASSERT_TRUE (orva_metadata_load_generic_param_constraints_full (img.image, 0x02000001, c));
	EXPECT_EQ (c->type_params [0].constraints, nullptr);
	ASSERT_NE (c->type_params [1].constraints, nullptr);
	EXPECT_EQ (c->type_params [1].constraints [0], comparable);
	EXPECT_EQ (c->type_params [1].constraints [1], disposable);
	EXPECT_EQ (c->type_params [1].constraints [2], nullptr);

	OrvaGenericContainer *mc = orva_metadata_load_generic_params (img.image, 0x06000001, c);
	ASSERT_NE (mc, nullptr);
	EXPECT_TRUE (mc->is_method);
	EXPECT_EQ (mc->parent, c);
	// The method's container takes over the class instance of its parent and adds a method
	// instance, whose arguments are MVAR instead of VAR.
	EXPECT_EQ (mc->context.class_inst, c->context.class_inst);
	ASSERT_NE (mc->context.method_inst, nullptr);
	EXPECT_EQ (mc->context.method_inst->type_argv [0]->type, ORVA_TYPE_MVAR);

	// A constraint class that cannot be loaded fails the call.
	img.set_table (0x2c, 2, { { 1, (9 << 2) | 1 } });
	EXPECT_FALSE (orva_metadata_load_generic_param_constraints_full (img.image, 0x02000001, c));
}

TEST_F (TableLookups, GenericParameterHolesAreKept)
{
	guint32 t = img.add_string ("T");
	img.set_table (0x2a, 4, { { 0, 0, 2, t }, { 2, 0, 2, t } });
	OrvaGenericContainer *c = orva_metadata_load_generic_params (img.image, 0x02000001, NULL);
	ASSERT_NE (c, nullptr);
	EXPECT_EQ (c->type_argc, 2u);
	// Parameter numbers 0 and 2 give two entries, not three, so the position in the array and the
	// num field can differ.
	EXPECT_EQ (c->type_params [1].num, 2);
	// A name outside the string heap is refused.
	img.set_table (0x2a, 4, { { 0, 0, 2, 0x7fffff } });
	EXPECT_EQ (orva_metadata_load_generic_params (img.image, 0x02000001, NULL), nullptr);
}

} // namespace
