// Type records and method signatures parsed from blobs built here, including malformed ones.
#include <gtest/gtest.h>

#include "tests/metadata/sig_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct TypeRecords : ::testing::Test {
	FakeImage img;
	OrvaType *parse (const Bytes &b, guint16 attrs = 0, bool transient = false,
	        const char **end = nullptr)
	{
		guint32 idx = img.add_blob (b);
		return orva_metadata_parse_type_internal (img.image, nullptr, attrs, transient,
		        img.blob_data (idx), end);
	}
	OrvaMethodSignature *sig (const Bytes &b, int def = 0)
	{
		guint32 idx = img.add_blob (b);
		return orva_metadata_parse_method_signature_full (img.image, nullptr, def,
		        img.blob_data (idx), nullptr);
	}
};

TEST_F (TypeRecords, PrimitivesAreSharedBuiltins)
{
	OrvaType *i4 = parse ({ 0x08 });
	ASSERT_NE (i4, nullptr);
	EXPECT_EQ (i4->type, ORVA_TYPE_I4);
	EXPECT_EQ (parse ({ 0x08 }), i4);
	EXPECT_FALSE (orva_mempool_contains_addr (img.image->mempool, i4));
	EXPECT_EQ (orva_metadata_get_shared_type (i4), i4);

	OrvaType *byref = parse ({ 0x10, 0x08 });
	ASSERT_NE (byref, nullptr);
	EXPECT_TRUE (byref->byref);
	EXPECT_NE (byref, i4);
	EXPECT_EQ (parse ({ 0x10, 0x08 }), byref);

	OrvaType *with_attrs = parse ({ 0x08 }, 0x0002);
	ASSERT_NE (with_attrs, nullptr);
	EXPECT_EQ (with_attrs->attrs, 0x0002);
	EXPECT_TRUE (orva_mempool_contains_addr (img.image->mempool, with_attrs));
	// Freeing a built-in record does nothing.
	orva_metadata_free_type (i4);
	EXPECT_EQ (parse ({ 0x08 }), i4);
}

TEST_F (TypeRecords, PinnedAndByrefPrefixes)
{
	OrvaType *t = parse ({ 0x45, 0x10, 0x0e });
	ASSERT_NE (t, nullptr);
	EXPECT_TRUE (t->pinned);
	EXPECT_TRUE (t->byref);
	EXPECT_EQ (t->type, ORVA_TYPE_STRING);
}

struct ModCase {
	int count;
	int num_mods; // -1: refused
};

// The record counts modifiers in 6 bits: 64 or more are refused rather than counted modulo 64,
// which lost them all at 64 (the plain shared I4 came back) and all but one at 65.
TEST_F (TypeRecords, CustomModifierCounts)
{
	OrvaType *builtin_i4 = parse ({ 0x08 });
	const ModCase cases [] = { { 1, 1 }, { 63, 63 }, { 64, -1 }, { 65, -1 }, { 200, -1 } };
	for (const ModCase &c : cases) {
		Bytes b;
		for (int i = 0; i < c.count; i++) {
			b.push_back (i % 2 ? 0x1f : 0x20);
			b.push_back (typedef_dor (i % 31 + 1));
		}
		b.push_back (0x08);
		if (c.num_mods < 0) {
			EXPECT_EQ (parse (b), nullptr) << c.count;
			EXPECT_EQ (parse (b, 0, true), nullptr) << c.count << " transient";
			continue;
		}
		OrvaType *t = parse (b);
		ASSERT_NE (t, nullptr) << c.count;
		EXPECT_EQ (t->num_mods, c.num_mods) << c.count;
		EXPECT_NE (t, builtin_i4) << c.count;
		EXPECT_FALSE (t->modifiers [0].required);
		EXPECT_EQ (t->modifiers [0].token, 0x02000001u);
		EXPECT_TRUE (t->modifiers [c.num_mods - 1].required == (c.num_mods % 2 == 0)) << c.count;
	}
}

TEST_F (TypeRecords, ClassTokensGiveTheClassRecord)
{
	OrvaClass *str = img.corlib_typeref (1, "System", "String");
	FakeClass point (img, 0x02000003, "Point", true);
	FakeClass widget (img, 0x02000004, "Widget");

	// CLASS of the core library's String is the STRING record.
	OrvaType *s = parse ({ 0x12, (1 << 2) | 1 });
	EXPECT_EQ (s, &str->byval_arg);
	EXPECT_EQ (s->type, ORVA_TYPE_STRING);
	EXPECT_EQ (parse ({ 0x10, 0x11, typedef_dor (3) }), &point.klass.this_arg);
	// A VALUETYPE naming a reference class, or a CLASS naming a value type, is refused.
	EXPECT_EQ (parse ({ 0x11, typedef_dor (4) }), nullptr);
	EXPECT_EQ (parse ({ 0x12, typedef_dor (3) }), nullptr);
	// An unknown class, and the invalid coded-index tag 3.
	EXPECT_EQ (parse ({ 0x12, typedef_dor (9) }), nullptr);
	EXPECT_EQ (parse ({ 0x12, 0x07 }), nullptr);
	// Freeing a class's own record does nothing.
	orva_metadata_free_type (&widget.klass.byval_arg);
	EXPECT_EQ (widget.klass.byval_arg.data.klass, &widget.klass);
}

TEST_F (TypeRecords, GenericParametersAgainstContainers)
{
	OrvaGenericParam tparams [2] = {};
	OrvaGenericContainer tc = {};
	tc.type_argc = 2;
	tc.type_params = tparams;
	tc.image = img.image;
	OrvaGenericParam mparams [1] = {};
	OrvaGenericContainer mc = {};
	mc.type_argc = 1;
	mc.is_method = 1;
	mc.parent = &tc;
	mc.type_params = mparams;

	auto parse_in = [&] (OrvaGenericContainer *c, const Bytes &b) {
		guint32 idx = img.add_blob (b);
		return orva_metadata_parse_type_full (img.image, c, 0, 0, img.blob_data (idx), nullptr);
	};
	OrvaType *v1 = parse_in (&tc, { 0x13, 0x01 });
	ASSERT_NE (v1, nullptr);
	EXPECT_EQ (v1->data.generic_param, &tparams [1]);
	EXPECT_EQ (parse_in (&tc, { 0x13, 0x02 }), nullptr); // n == count
	EXPECT_EQ (parse_in (&tc, { 0x1e, 0x00 }), nullptr); // MVAR in a type's container
	// A method container defers VAR to its class's container.
	EXPECT_EQ (parse_in (&mc, { 0x13, 0x00 })->data.generic_param, &tparams [0]);
	EXPECT_EQ (parse_in (&mc, { 0x1e, 0x00 })->data.generic_param, &mparams [0]);
	// Without a container: a fresh parameter carrying the number and the image.
	OrvaType *free_var = parse ({ 0x1e, 0x05 });
	ASSERT_NE (free_var, nullptr);
	EXPECT_EQ (free_var->data.generic_param->num, 5);
	EXPECT_EQ (free_var->data.generic_param->image, img.image);
	EXPECT_EQ (free_var->data.generic_param->owner, nullptr);
}

TEST_F (TypeRecords, ArraysPointersAndFunctionPointers)
{
	OrvaType *arr = parse ({ 0x14, 0x08, 0x02, 0x02, 0x05, 0x06, 0x01, 0x7f });
	ASSERT_NE (arr, nullptr);
	ASSERT_EQ (arr->type, ORVA_TYPE_ARRAY);
	EXPECT_EQ (arr->data.array->rank, 2);
	ASSERT_EQ (arr->data.array->num_sizes, 2);
	EXPECT_EQ (arr->data.array->sizes [1], 6u);
	ASSERT_EQ (arr->data.array->num_lower_bounds, 1);
	EXPECT_EQ (arr->data.array->lower_bounds [0], -1);
	// Lower bounds are signed compressed values: the sign goes by the encoded length.
	struct {
		Bytes bound;
		int value;
	} bounds [] = { { { 0x7e }, 63 }, { { 0x01 }, -64 }, { { 0x80, 0x01 }, -8192 }, { { 0xbf, 0xfe }, 8191 },
		{ { 0xc0, 0x00, 0x00, 0x01 }, -268435456 } };
	for (auto &b : bounds) {
		Bytes blob = { 0x14, 0x08, 0x01, 0x00, 0x01 };
		blob.insert (blob.end (), b.bound.begin (), b.bound.end ());
		OrvaType *one = parse (blob);
		ASSERT_NE (one, nullptr);
		ASSERT_EQ (one->data.array->num_lower_bounds, 1);
		EXPECT_EQ (one->data.array->lower_bounds [0], b.value);
	}

	OrvaType *ptr = parse ({ 0x0f, 0x0f, 0x05 });
	ASSERT_NE (ptr, nullptr);
	EXPECT_EQ (ptr->data.type->type, ORVA_TYPE_PTR);
	EXPECT_EQ (ptr->data.type->data.type->type, ORVA_TYPE_U1);

	OrvaType *fn = parse ({ 0x1b, 0x00, 0x02, 0x01, 0x08, 0x0e });
	ASSERT_NE (fn, nullptr);
	EXPECT_EQ (fn->data.method->param_count, 2);
	EXPECT_EQ (fn->data.method->ret->type, ORVA_TYPE_VOID);

	OrvaType *sz = parse ({ 0x1d, 0x08 });
	ASSERT_NE (sz, nullptr);
	EXPECT_EQ (sz->type, ORVA_TYPE_SZARRAY);
	EXPECT_NE (sz->data.klass, nullptr);
}

TEST_F (TypeRecords, TransientRecordsLiveOnTheHeap)
{
	const char *end = nullptr;
	OrvaType *t = parse ({ 0x14, 0x08, 0x01, 0x00, 0x00, 0x99 }, 0, true, &end);
	ASSERT_NE (t, nullptr);
	EXPECT_EQ ((unsigned char) *end, 0x99);
	EXPECT_FALSE (orva_mempool_contains_addr (img.image->mempool, t));
	orva_metadata_free_type (t);
	OrvaType *i4 = parse ({ 0x08 }, 0, true);
	EXPECT_FALSE (orva_mempool_contains_addr (img.image->mempool, i4));
	OrvaType *shared = parse ({ 0x08 });
	EXPECT_NE (i4, shared);
	EXPECT_EQ (orva_metadata_get_shared_type (i4), shared);
	orva_metadata_free_type (i4);
}

TEST_F (TypeRecords, MalformedTypesFailCleanly)
{
	const Bytes cases [] = {
		{}, // nothing at all
		{ 0x10 }, // BYREF with nothing behind it
		{ 0x17 }, // invalid code
		{ 0x1a }, // invalid code
		{ 0x00 }, // END
		{ 0x21 }, // above MVAR
		{ 0x10, 0x10, 0x41 }, // SENTINEL as a type
		{ 0x0f }, // PTR without target
		{ 0x14, 0x08 }, // ARRAY without rank
		{ 0x14, 0x08, 0x01, 0x7f }, // more sizes than bytes
		{ 0x14, 0x08, 0x81, 0x00, 0x00, 0x00 }, // rank 256 does not fit
		{ 0x1f }, // modifier without token
		{ 0x1f, 0xc0, 0x00 }, // modifier with a truncated token
		{ 0x1b, 0x00, 0x05, 0x01 }, // FNPTR: more parameters than bytes
		{ 0x15, 0x12, typedef_dor (1) }, // GENERICINST of an unknown class
	};
	for (const Bytes &b : cases)
		EXPECT_EQ (parse (b), nullptr) << "case of " << b.size () << " bytes";
}

TEST_F (TypeRecords, DeepNestingIsRefused)
{
	Bytes ok (64, 0x0f);
	ok.push_back (0x08);
	EXPECT_NE (parse (ok), nullptr);
	Bytes deep (100000, 0x0f);
	deep.push_back (0x08);
	EXPECT_EQ (parse (deep), nullptr);
	EXPECT_EQ (parse (deep, 0, true), nullptr);
	Bytes deep_arrays;
	for (int i = 0; i < 5000; i++)
		deep_arrays.push_back (0x1d);
	deep_arrays.push_back (0x08);
	EXPECT_EQ (parse (deep_arrays), nullptr);
	Bytes deep_fnptr;
	for (int i = 0; i < 5000; i++) {
		deep_fnptr.push_back (0x1b);
		deep_fnptr.push_back (0x00);
		deep_fnptr.push_back (0x00);
	}
	deep_fnptr.push_back (0x01);
	EXPECT_EQ (parse (deep_fnptr), nullptr);
}

TEST_F (TypeRecords, MethodSignatures)
{
	OrvaMethodSignature *s = sig ({ 0x20, 0x02, 0x01, 0x08, 0x10, 0x0e });
	ASSERT_NE (s, nullptr);
	EXPECT_TRUE (s->hasthis);
	EXPECT_FALSE (s->explicit_this);
	EXPECT_EQ (s->param_count, 2);
	EXPECT_EQ (s->sentinelpos, -1);
	EXPECT_EQ (s->params [1]->type, ORVA_TYPE_STRING);
	EXPECT_TRUE (s->params [1]->byref);
	EXPECT_EQ (orva_metadata_signature_size (s), sizeof (OrvaMethodSignature) + 2 * sizeof (void *));

	OrvaMethodSignature *g = sig ({ 0x30, 0x02, 0x01, 0x1e, 0x01, 0x1e, 0x00 });
	ASSERT_NE (g, nullptr);
	EXPECT_EQ (g->generic_param_count, 2);
	EXPECT_TRUE (g->has_type_parameters);

	// A call-site vararg signature with the sentinel before parameter 2.
	OrvaMethodSignature *v = sig ({ 0x05, 0x03, 0x01, 0x08, 0x08, 0x41, 0x0e });
	ASSERT_NE (v, nullptr);
	EXPECT_EQ (v->sentinelpos, 2);
	EXPECT_EQ (v->call_convention, ORVA_CALL_VARARG);
	// Without a sentinel, the vararg part starts after the last parameter.
	EXPECT_EQ (sig ({ 0x05, 0x01, 0x01, 0x08 })->sentinelpos, 1);
	// Two sentinels, and a sentinel outside a vararg signature, are refused.
	EXPECT_EQ (sig ({ 0x05, 0x02, 0x01, 0x41, 0x08, 0x41, 0x08 }), nullptr);
	EXPECT_EQ (sig ({ 0x00, 0x02, 0x01, 0x08, 0x41, 0x08 }), nullptr);

	// A MethodSpec instantiation blob has no return type.
	OrvaMethodSignature *inst = sig ({ 0x0a, 0x02, 0x08, 0x0e });
	ASSERT_NE (inst, nullptr);
	EXPECT_EQ (inst->ret, nullptr);
	EXPECT_EQ (inst->param_count, 2);
}

TEST_F (TypeRecords, MalformedSignaturesFailWithBoundedMemory)
{
	const Bytes cases [] = {
		{}, // empty
		{ 0x00 }, // no parameter count
		{ 0x00, 0xdf, 0xff, 0xff, 0xff, 0x01 }, // 2^29 parameters
		{ 0x00, 0xc0, 0x01, 0x00, 0x00, 0x01 }, // 65536 parameters: above 0xFFFF
		{ 0x00, 0x05, 0x01, 0x08 }, // five parameters, one byte
		{ 0x10, 0xc0, 0x01, 0x00, 0x00, 0x00, 0x01 }, // generic count above 0xFFFF
		{ 0x00, 0x01, 0x01 }, // truncated before the parameter
	};
	size_t before = orva_mempool_get_allocated (img.image->mempool);
	for (const Bytes &b : cases)
		EXPECT_EQ (sig (b), nullptr) << "case of " << b.size () << " bytes";
	EXPECT_LT (orva_mempool_get_allocated (img.image->mempool) - before, 64u * 1024);
}

TEST_F (TypeRecords, ParameterAttributesFromParamRows)
{
	// Method 1 owns Param rows 1-2, method 2 owns rows 3-3 (row 3's Flags 0x2 is Out).
	img.set_table (0x06, 6, { { 0, 0, 0, 0, 0, 1 }, { 0, 0, 0, 0, 0, 3 } });
	img.set_table (0x08, 3, { { 0x0000, 0, 0 }, { 0x0001, 1, 0 }, { 0x0002, 1, 0 } });
	EXPECT_TRUE (orva_metadata_method_has_param_attrs (img.image, 1));
	guint32 *attrs = orva_metadata_get_param_attrs (img.image, 2, 2);
	ASSERT_NE (attrs, nullptr);
	EXPECT_EQ (attrs [0], 0u);
	EXPECT_EQ (attrs [1], 2u);
	free (attrs);
	OrvaMethodSignature *s = sig ({ 0x00, 0x01, 0x01, 0x08 }, 2);
	ASSERT_NE (s, nullptr);
	EXPECT_EQ (s->params [0]->attrs, 2);
	EXPECT_TRUE (orva_signature_param_is_out (s, 0));
	// A MethodDef signature may not carry a sentinel.
	EXPECT_EQ (sig ({ 0x05, 0x01, 0x01, 0x41, 0x08 }, 2), nullptr);
	EXPECT_EQ (sig ({ 0x05, 0x01, 0x01, 0x08 }, 2)->sentinelpos, 1);

	// A ParamList that goes backwards is a bad image, not an assertion.
	img.set_table (0x06, 6, { { 0, 0, 0, 0, 0, 3 }, { 0, 0, 0, 0, 0, 1 } });
	EXPECT_EQ (orva_metadata_get_param_attrs (img.image, 1, 2), nullptr);
	EXPECT_EQ (sig ({ 0x00, 0x00, 0x01 }, 1), nullptr);
	// A ParamList past the table is clamped to it.
	img.set_table (0x06, 6, { { 0, 0, 0, 0, 0, 900 } });
	EXPECT_FALSE (orva_metadata_method_has_param_attrs (img.image, 1));
	EXPECT_NE (sig ({ 0x00, 0x00, 0x01 }, 1), nullptr);
}

TEST_F (TypeRecords, StandAloneSignaturesAndTypeSpecs)
{
	guint32 locals = img.add_blob ({ 0x07, 0x01, 0x08 });
	guint32 callsite = img.add_blob ({ 0x00, 0x01, 0x01, 0x0e });
	img.set_table (0x11, 1, { { callsite }, { locals }, { 0x7fffffff } });
	OrvaMethodSignature *s = orva_metadata_parse_signature (img.image, 0x11000001);
	ASSERT_NE (s, nullptr);
	EXPECT_EQ (s->params [0]->type, ORVA_TYPE_STRING);
	EXPECT_EQ (orva_metadata_parse_signature (img.image, 0x11000003), nullptr); // blob outside
	EXPECT_EQ (orva_metadata_parse_signature (img.image, 0x11000004), nullptr); // no such row
	EXPECT_EQ (orva_metadata_parse_signature (img.image, 0x1b000001), nullptr); // wrong table

	guint32 spec = img.add_blob ({ 0x1d, 0x0e });
	guint32 bad = img.add_blob ({ 0x17 });
	img.set_table (0x1b, 1, { { spec }, { bad } });
	OrvaType *t = orva_type_create_from_typespec (img.image, 0x1b000001);
	ASSERT_NE (t, nullptr);
	EXPECT_EQ (t->type, ORVA_TYPE_SZARRAY);
	EXPECT_TRUE (orva_mempool_contains_addr (img.image->mempool, t));
	EXPECT_EQ (orva_type_create_from_typespec (img.image, 0x1b000001), t);
	EXPECT_EQ (orva_type_create_from_typespec (img.image, 0x1b000002), nullptr);
	EXPECT_EQ (orva_type_create_from_typespec (img.image, 0x1b000009), nullptr);
}

TEST_F (TypeRecords, CopiesAndRelease)
{
	OrvaType *ptr = parse ({ 0x0f, 0x14, 0x08, 0x01, 0x01, 0x03, 0x00 });
	ASSERT_NE (ptr, nullptr);
	OrvaType *copy = orva_metadata_type_dup (nullptr, ptr);
	EXPECT_NE (copy->data.type, ptr->data.type);
	EXPECT_NE (copy->data.type->data.array, ptr->data.type->data.array);
	EXPECT_EQ (copy->data.type->data.array->sizes [0], 3u);
	orva_metadata_free_type (copy);

	OrvaMethodSignature *s = sig ({ 0x00, 0x01, 0x01, 0x08 });
	OrvaMethodSignature *d = orva_metadata_signature_dup (s);
	EXPECT_EQ (d->params [0], s->params [0]);
	free (d);
	OrvaMethodSignature *a = orva_metadata_signature_alloc (img.image, 3);
	EXPECT_EQ (a->param_count, 3);
	EXPECT_EQ (a->sentinelpos, -1);
}

} // namespace
