// Sizes, stack sizes, equality and hashes on a table of types; marshal specs and the
// managed-to-native mapping.
#include <gtest/gtest.h>

#include "tests/metadata/sig_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Checks sizes, equality, hashing, marshal specs and native mappings of types against expected
// values written out by hand. Simple types come from prim, which zeroes a record and sets just its
// code, byref and attributes; whatever needs a class, a signature or a blob is built inside the
// fixture's FakeImage. The expected layouts are those of i386, with 4-byte pointers and stack
// slots. Most tests walk a table of cases and then probe the edges: null arguments, open type
// variables, truncated blobs and combinations that are reported or abort.
OrvaType
prim (guint8 code, bool byref = false, guint16 attrs = 0)
{
	OrvaType t{};
	t.type = code;
	t.byref = byref;
	t.attrs = attrs;
	return t;
}

struct TypeInfo : ::testing::Test {
	FakeImage img;
};

TEST_F (TypeInfo, SizesAndStackSizes)
{
	auto u1 = [] (const char *name) { return FakeImage::FieldRow{ 0x0006, name, { ORVA_TYPE_U1 } }; };
	// Five bytes: above a word, so not aligned to its size as smaller structures are.
	FakeClass five (img, 0x02000001, "Five", true, 0, { u1 ("a"), u1 ("b"), u1 ("c"), u1 ("d"), u1 ("e") });
	// No field type is 8-aligned on i386: the record of a 12-byte structure says so itself.
	FakeClass twelve (img, 0x02000002, "Twelve", true, 0,
	        { { 0x0006, "a", { ORVA_TYPE_I8 } }, { 0x0006, "b", { ORVA_TYPE_I4 } } });
	ASSERT_EQ (orva_class_value_size (&twelve.klass, nullptr), 12);
	// Set by hand, this separates alignment from size: the table below expects a stack alignment
	// of 8, yet a stack size of 12 that is not rounded up to 16.
	twelve.klass.min_align = 8;
	// An enum over Byte: its special value field gives the base type.
	FakeClass color (img, 0x02000003, "Color", true, img.corlib_parent ("System", "Enum"),
	        { { 0x0606, "value__", { ORVA_TYPE_U1 } } });
	ASSERT_TRUE (color.klass.enumtype);
	ASSERT_EQ (color.klass.element_class, orva_defaults.byte_class);
	struct Case {
		OrvaType type;
		int size, align, stack, stack_align;
	};
	// Stack sizes round up to whole 4-byte slots: the 5-byte structure takes 8, the one-byte enum
	// 4. A byref counts as a pointer whatever it refers to, so a byref I8 has size 4.
	const Case cases [] = {
		{ prim (ORVA_TYPE_BOOLEAN), 1, 1, 4, 4 },
		{ prim (ORVA_TYPE_CHAR), 2, 2, 4, 4 },
		{ prim (ORVA_TYPE_I4), 4, 4, 4, 4 },
		{ prim (ORVA_TYPE_R8), 8, 4, 8, 4 },
		{ prim (ORVA_TYPE_I8, true), 4, 4, 4, 4 },
		{ prim (ORVA_TYPE_U8), 8, 4, 8, 4 },
		{ prim (ORVA_TYPE_STRING), 4, 4, 4, 4 },
		{ prim (ORVA_TYPE_I), 4, 4, 4, 4 },
		{ five.klass.byval_arg, 5, 1, 8, 4 },
		{ twelve.klass.byval_arg, 12, 8, 12, 8 },
		{ color.klass.byval_arg, 1, 1, 4, 4 },
		{ prim (ORVA_TYPE_TYPEDBYREF), 12, 4, 12, 4 },
	};
	for (const Case &c : cases) {
		// The cases are const while the functions take a plain OrvaType pointer, hence the copy.
		OrvaType t = c.type;
		int align = 0;
		EXPECT_EQ (orva_type_size (&t, &align), c.size) << (int) t.type;
		EXPECT_EQ (align, c.align) << (int) t.type;
		EXPECT_EQ (orva_type_stack_size (&t, &align), c.stack) << (int) t.type;
		EXPECT_EQ (align, c.stack_align) << (int) t.type;
	}
	int align = 0;
	OrvaType v = prim (ORVA_TYPE_VOID);
	EXPECT_EQ (orva_type_size (&v, &align), 0);
	EXPECT_EQ (align, 1);
	EXPECT_EQ (orva_type_size (nullptr, &align), 0);
	// An open type variable has no size of its own. With allow_open TRUE it counts as one 4-byte
	// slot; without it the call aborts, as the next test shows.
	OrvaType var = prim (ORVA_TYPE_VAR);
	EXPECT_EQ (orva_type_stack_size_internal (&var, nullptr, TRUE), 4);
}

TEST_F (TypeInfo, UsageErrorsAreFatal)
{
	// 0x17 is no valid type code. EXPECT_DEATH runs each call in a child process and matches the
	// text against its error output, so the test itself goes on afterwards.
	OrvaType bad = prim (0x17);
	int align;
	EXPECT_DEATH (orva_type_size (&bad, &align), "type 0x17 unknown");
	// Comparing a record with itself still ends in the abort, so equal pointers are no shortcut
	// past the check of the type code.
	EXPECT_DEATH (orva_metadata_type_equal (&bad, &bad), "implement type compare");
	OrvaType var = prim (ORVA_TYPE_VAR);
	EXPECT_DEATH (orva_type_stack_size (&var, &align), "allow_open");
	// Runs outside EXPECT_DEATH, so the test also requires that this call returns.
	orva_type_set_alignment (ORVA_TYPE_I8, 4);
}

TEST_F (TypeInfo, Equality)
{
	// Attributes such as 0x0002 do not take part in equality; byref does.
	OrvaType i4 = prim (ORVA_TYPE_I4), i4_out = prim (ORVA_TYPE_I4, false, 0x0002);
	OrvaType i4_ref = prim (ORVA_TYPE_I4, true), u4 = prim (ORVA_TYPE_U4);
	EXPECT_TRUE (orva_metadata_type_equal (&i4, &i4_out));
	EXPECT_FALSE (orva_metadata_type_equal (&i4, &i4_ref));
	EXPECT_FALSE (orva_metadata_type_equal (&i4, &u4));

	FakeClass a (img, 0x02000001, "A");
	FakeClass b (img, 0x02000002, "B");
	OrvaType pa{}, pb{};
	pa.type = pb.type = ORVA_TYPE_PTR;
	// Two PTR records are equal when their targets are: A against B differs, while the copy pa2
	// with the same target matches.
	pa.data.type = &a.klass.byval_arg;
	pb.data.type = &b.klass.byval_arg;
	EXPECT_FALSE (orva_metadata_type_equal (&pa, &pb));
	OrvaType pa2 = pa;
	EXPECT_TRUE (orva_metadata_type_equal (&pa, &pa2));

	// Two MVARs of different generic methods with the same number.
	OrvaGenericParam p1 [1] = {}, p2 [1] = {};
	OrvaGenericContainer c1 = {}, c2 = {};
	c1.type_argc = c2.type_argc = 1;
	c1.is_method = c2.is_method = 1;
	c1.type_params = p1;
	c2.type_params = p2;
	p1 [0].owner = &c1;
	p2 [0].owner = &c2;
	OrvaType m1 = prim (ORVA_TYPE_MVAR), m2 = prim (ORVA_TYPE_MVAR);
	m1.data.generic_param = &p1 [0];
	m2.data.generic_param = &p2 [0];
	EXPECT_FALSE (orva_metadata_type_equal (&m1, &m2));
	// The last argument TRUE compares parameters by number and ignores their owner. Both numbers
	// are 0 here; once p2's becomes 1 below, this comparison fails as well.
	EXPECT_TRUE (orva_metadata_type_equal_full (&m1, &m2, TRUE));
	p2 [0].num = 1;
	EXPECT_FALSE (orva_metadata_type_equal_full (&m1, &m2, TRUE));

	// Signatures: calling conventions are not compared, types are.
	auto make_sig = [&] (guint8 call, OrvaType *param) {
		// The return type is the same i4 in each signature, so a difference can come from the
		// parameter or the calling convention alone.
		OrvaMethodSignature *s = orva_metadata_signature_alloc (img.image, 1);
		s->call_convention = call;
		s->ret = &i4;
		s->params [0] = param;
		return s;
	};
	EXPECT_TRUE (orva_metadata_signature_equal (make_sig (ORVA_CALL_VARARG, &a.klass.byval_arg),
	        make_sig (ORVA_CALL_DEFAULT, &a.klass.byval_arg)));
	EXPECT_FALSE (orva_metadata_signature_equal (make_sig (0, &a.klass.byval_arg),
	        make_sig (0, &b.klass.byval_arg)));
	// Function pointers compare their calling conventions.
	OrvaType f1 = prim (ORVA_TYPE_FNPTR), f2 = prim (ORVA_TYPE_FNPTR);
	f1.data.method = make_sig (ORVA_CALL_VARARG, &i4);
	f2.data.method = make_sig (ORVA_CALL_DEFAULT, &i4);
	EXPECT_FALSE (orva_metadata_type_equal (&f1, &f2));
	f2.data.method->call_convention = ORVA_CALL_VARARG;
	EXPECT_TRUE (orva_metadata_type_equal (&f1, &f2));
}

TEST_F (TypeInfo, Hashes)
{
	EXPECT_EQ (orva_metadata_str_hash ("A"), 65u);
	// Each step multiplies by 31 and adds the next character: 65 * 31 + 66 = 2081.
	EXPECT_EQ (orva_metadata_str_hash ("AB"), 2081u);
	EXPECT_EQ (orva_metadata_str_hash (""), 0u);
	// Characters are added as signed values, so 0xff counts as -1 and not as 255.
	EXPECT_EQ (orva_metadata_str_hash ("\xff"), (guint) -1);

	OrvaType i4 = prim (ORVA_TYPE_I4), i4_ref = prim (ORVA_TYPE_I4, true);
	EXPECT_EQ (orva_metadata_type_hash (&i4), (guint) ORVA_TYPE_I4);
	EXPECT_EQ (orva_metadata_type_hash (&i4_ref), (guint) (ORVA_TYPE_I4 | 64));
	FakeClass a (img, 0x02000001, "A");
	guint h = ORVA_TYPE_CLASS;
	// A class type mixes in the hash of its name: 18 * 31 = 558, and 558 ^ 65 = 623.
	EXPECT_EQ (orva_metadata_type_hash (&a.klass.byval_arg), (h * 31) ^ 65u);

	OrvaMethodSignature *s = orva_metadata_signature_alloc (img.image, 2);
	s->ret = &i4;
	s->params [0] = &i4_ref;
	OrvaType attrs = prim (ORVA_TYPE_U1, false, 1);
	s->params [1] = &attrs;
	// Starts from the return type and folds in the parameters in order. Here byref enters at bit 8
	// and the attribute at bit 9, unlike the 64 used for a single type: 8 * 31 + 264 = 512, then
	// 512 * 31 + 517 = 16389.
	guint expect = ORVA_TYPE_I4;
	expect = expect * 31 + (ORVA_TYPE_I4 | (1 << 8));
	expect = expect * 31 + (ORVA_TYPE_U1 | (1 << 9));
	EXPECT_EQ (orva_signature_hash (s), expect);
}

TEST_F (TypeInfo, MarshalSpecs)
{
	auto spec = [&] (const Bytes &b) {
		guint32 idx = img.add_blob (b);
		// The address is taken after add_blob, since adding a blob can move the heap's storage.
		return orva_metadata_parse_marshal_spec (img.image, img.blob.data () + idx);
	};
	// The blob ends after the element type, and the fields it leaves out read as -1, which keeps
	// them apart from a stored 0.
	OrvaMarshalSpec *lp = spec ({ 0x2a, 0x14 });
	EXPECT_EQ (lp->native, (guint32) ORVA_NATIVE_LPARRAY);
	EXPECT_EQ (lp->data.array_data.elem_type, (guint32) ORVA_NATIVE_LPSTR);
	EXPECT_EQ (lp->data.array_data.param_num, -1);
	EXPECT_EQ (lp->data.array_data.num_elem, (guint32) -1);
	EXPECT_EQ (lp->data.array_data.elem_mult, -1);
	orva_metadata_free_marshal_spec (lp);

	// The element count is a compressed integer: 0x81 0x00 decodes to 0x100 = 256. The bytes
	// around it are the parameter number 2 and the multiplier 1.
	OrvaMarshalSpec *full = spec ({ 0x2a, 0x07, 0x02, 0x81, 0x00, 0x01 });
	EXPECT_EQ (full->data.array_data.param_num, 2);
	EXPECT_EQ (full->data.array_data.num_elem, 256u);
	EXPECT_EQ (full->data.array_data.elem_mult, 1);
	orva_metadata_free_marshal_spec (full);

	OrvaMarshalSpec *tstr = spec ({ 0x17, 0x20 });
	EXPECT_EQ (tstr->data.array_data.num_elem, 32u);
	orva_metadata_free_marshal_spec (tstr);

	// A safe array without a count reads as 0, not -1 as for LPARRAY.
	OrvaMarshalSpec *safe = spec ({ 0x1d, 0x03 });
	EXPECT_EQ (safe->data.safearray_data.elem_type, 3u);
	EXPECT_EQ (safe->data.safearray_data.num_elem, 0u);
	orva_metadata_free_marshal_spec (safe);

	// Four counted strings follow the type byte. The first two are empty, and each must still be
	// stepped over by its length byte to reach the name and the cookie.
	OrvaMarshalSpec *custom = spec ({ 0x2c, 0x00, 0x00, 0x03, 'M', 'y', 'M', 0x02, 'c', 'k' });
	ASSERT_EQ (custom->native, (guint32) ORVA_NATIVE_CUSTOM);
	EXPECT_STREQ (custom->data.custom_data.custom_name, "MyM");
	EXPECT_STREQ (custom->data.custom_data.cookie, "ck");
	EXPECT_EQ (custom->data.custom_data.image, img.image);
	orva_metadata_free_marshal_spec (custom);

	// Counted strings longer than the blob are not read past it.
	OrvaMarshalSpec *cut = spec ({ 0x2c, 0x00, 0x00, 0x7f, 'x' });
	EXPECT_EQ (cut->data.custom_data.custom_name, nullptr);
	orva_metadata_free_marshal_spec (cut);
	// An empty blob gives a spec with nothing in it.
	OrvaMarshalSpec *empty = spec ({});
	EXPECT_EQ (empty->native, 0u);
	orva_metadata_free_marshal_spec (empty);
}

TEST_F (TypeInfo, ManagedToNative)
{
	FakeClass handler (img, 0x02000001, "Handler", false, img.corlib_parent ("System", "MulticastDelegate"));
	FakeClass plain (img, 0x02000002, "Plain");
	OrvaClass *safe = orva_defaults.safe_handle_class, *href = orva_defaults.handle_ref_class;
	OrvaClass *chr = orva_defaults.char_class;
	// Stops here if one of these classes was not found, before the table below takes addresses
	// inside them.
	ASSERT_TRUE (safe && href && chr);

	OrvaMarshalSpec spec{};
	// Each call rewrites the one shared spec and returns its address. The table can therefore hold
	// a single row that uses it, and the later calls have to wait until the loop is done.
	auto with = [&] (guint32 native) {
		spec.native = native;
		return &spec;
	};
	OrvaType str = prim (ORVA_TYPE_STRING), boolean = prim (ORVA_TYPE_BOOLEAN);
	OrvaType chr_t = prim (ORVA_TYPE_CHAR), ref = prim (ORVA_TYPE_I4, true);
	OrvaType szchar = prim (ORVA_TYPE_SZARRAY);
	szchar.data.klass = chr;
	struct Case {
		const char *what;
		OrvaType *type;
		OrvaMarshalSpec *spec;
		bool unicode;
		guint32 native;
		// Held as a plain number, so renumbering OrvaMarshalConv makes these rows fail.
		int conv;
	};
	const Case cases [] = {
		{ "string, unicode", &str, nullptr, true, ORVA_NATIVE_LPWSTR, 7 },
		{ "string, ansi", &str, nullptr, false, ORVA_NATIVE_LPSTR, 4 },
		{ "string as BStr", &str, with (ORVA_NATIVE_BSTR), false, ORVA_NATIVE_BSTR, 3 },
		{ "byref", &ref, nullptr, false, ORVA_NATIVE_UINT, 0 },
		{ "bool", &boolean, nullptr, false, ORVA_NATIVE_BOOLEAN, 2 },
		{ "char, unicode", &chr_t, nullptr, true, ORVA_NATIVE_U2, 0 },
		{ "char, ansi", &chr_t, nullptr, false, ORVA_NATIVE_U1, 0 },
		{ "delegate", &handler.klass.byval_arg, nullptr, false, ORVA_NATIVE_FUNC, 29 },
		{ "safe handle", &safe->byval_arg, nullptr, false, ORVA_NATIVE_INT, 33 },
		{ "class", &plain.klass.byval_arg, nullptr, false, ORVA_NATIVE_STRUCT, 28 },
		{ "handle ref", &href->byval_arg, nullptr, false, ORVA_NATIVE_INT, 34 },
		{ "char array", &szchar, nullptr, false, ORVA_NATIVE_LPARRAY, 23 },
	};
	for (const Case &c : cases) {
		// 99 is none of the expected values, so a conversion left unset shows up even in rows that
		// expect 0.
		OrvaMarshalConv conv = (OrvaMarshalConv) 99;
		EXPECT_EQ (orva_type_to_unmanaged (c.type, c.spec, FALSE, c.unicode, &conv), c.native)
		        << c.what;
		EXPECT_EQ ((int) conv, c.conv) << c.what;
	}
	OrvaMarshalConv conv;
	// The spec changes the result for the same char array: conversion 23 without one, the by-value
	// form here.
	EXPECT_EQ (orva_type_to_unmanaged (&szchar, with (ORVA_NATIVE_BYVALARRAY), FALSE, FALSE, &conv),
	        (guint32) ORVA_NATIVE_BYVALARRAY);
	EXPECT_EQ (conv, ORVA_MARSHAL_CONV_ARRAY_BYVALCHARARRAY);
	// Invalid combinations are reported, not fatal.
	EXPECT_EQ (orva_type_to_unmanaged (&str, with (ORVA_NATIVE_I4), FALSE, FALSE, &conv), 0u);
	OrvaType tbr = prim (ORVA_TYPE_TYPEDBYREF);
	EXPECT_EQ (orva_type_to_unmanaged (&tbr, nullptr, FALSE, FALSE, &conv), 0u);
}

TEST_F (TypeInfo, Accessors)
{
	OrvaType i4 = prim (ORVA_TYPE_I4), str = prim (ORVA_TYPE_STRING);
	OrvaMethodSignature *s = orva_metadata_signature_alloc (img.image, 2);
	s->params [0] = &i4;
	s->params [1] = &str;
	// A null iterator starts at the first parameter and each call moves it on; null comes back
	// after the last one.
	gpointer iter = nullptr;
	EXPECT_EQ (orva_signature_get_params (s, &iter), &i4);
	EXPECT_EQ (orva_signature_get_params (s, &iter), &str);
	EXPECT_EQ (orva_signature_get_params (s, &iter), nullptr);
	EXPECT_EQ (orva_signature_get_params (s, nullptr), nullptr);
	EXPECT_EQ (orva_signature_vararg_start (s), -1);
	// Index 5 lies outside the two parameters and gives false.
	EXPECT_FALSE (orva_signature_param_is_out (s, 5));
	EXPECT_TRUE (orva_type_is_reference (&str));
	EXPECT_TRUE (orva_type_is_pointer (&str));
	EXPECT_FALSE (orva_type_is_pointer (&i4));
	EXPECT_FALSE (orva_type_is_void (&i4));
	OrvaType tbr = prim (ORVA_TYPE_TYPEDBYREF);
	EXPECT_TRUE (orva_type_is_struct (&tbr));
	EXPECT_EQ (orva_type_get_modifiers (&i4, nullptr, &iter), nullptr);
}

} // namespace
