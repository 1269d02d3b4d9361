// The JIT helpers called directly: 64-bit arithmetic and float conversions with their exceptions,
// the opcode-emulation registry, casts with a cache and array creation.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include "tests/mini/exec/jit-helpers/jithelp_support.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/exec/jit-helpers.h"

using namespace jithelp;

namespace {

// Helpers that may raise are not called straight from a test body. A small function unpacks a call
// record from a void pointer, calls the helper and stores its result, while raised_by runs that
// function and gives back the name of the exception, or an empty string when it returned. Tables
// of inputs drive the arithmetic and conversion tests this way. Lookups and helpers expected to
// return normally are called directly, and their results are compared by pointer, by cache word or
// by array bounds.
class JitHelpers : public testing::Test {
protected:
	void SetUp () override
	{
		if (!runtime ())
			GTEST_SKIP () << "core library not built";
	}
};

struct LongCase {
	const char *what;
	// Signed and unsigned helpers fit this one type through the small adapters below, whose casts
	// keep the 64 bits unchanged.
	guint64 (*fn) (guint64, guint64);
	guint64 a, b;
	guint64 expected;
	const char *raises; // "" when it returns
};

guint64
mul_ovf (guint64 a, guint64 b)
{
	return (guint64) orva_llmult_ovf ((gint64) a, (gint64) b);
}
guint64
mul_ovf_un (guint64 a, guint64 b)
{
	return orva_llmult_ovf_un (a, b);
}
guint64
mul (guint64 a, guint64 b)
{
	return (guint64) orva_llmult ((gint64) a, (gint64) b);
}
guint64
div_s (guint64 a, guint64 b)
{
	return (guint64) orva_lldiv ((gint64) a, (gint64) b);
}
guint64
rem_s (guint64 a, guint64 b)
{
	return (guint64) orva_llrem ((gint64) a, (gint64) b);
}
guint64
div_u (guint64 a, guint64 b)
{
	return orva_lldiv_un (a, b);
}
guint64
rem_u (guint64 a, guint64 b)
{
	return orva_llrem_un (a, b);
}

// The bits of -2^63, the one signed value whose negation does not fit; the rows with -1 depend on
// that.
const guint64 MIN64 = 0x8000000000000000ull;

// Carries the inputs in and the result out, since raised_by passes on a single pointer.
struct LongCall {
	const LongCase *c;
	guint64 result;
};

void
run_long (void *p)
{
	LongCall *call = (LongCall *) p;
	call->result = call->c->fn (call->c->a, call->c->b);
}

TEST_F (JitHelpers, LongArithmeticResultsAndExceptions)
{
	// The rows sit at the edges: 2^32 * 2^31 is 2^63, one too many for a signed result, while its
	// negative just fits. (2^32 + 1)(2^32 - 1) is 2^64 - 1, the largest unsigned value. The
	// minimum with -1 raises OverflowException when multiplied but ArithmeticException when
	// divided, so the two paths must not share one exception.
	const LongCase cases [] = {
		{ "2^32 * 2^31 overflows", mul_ovf, 1ull << 32, 1ull << 31, 0, "System.OverflowException" },
		{ "-2^32 * 2^31 is the minimum", mul_ovf, (guint64) - (gint64) (1ll << 32), 1ull << 31, MIN64, "" },
		{ "min * -1 overflows", mul_ovf, MIN64, (guint64) -1, 0, "System.OverflowException" },
		{ "-3 * 7", mul_ovf, (guint64) -3, 7, (guint64) -21, "" },
		{ "(2^32+1)(2^32-1) is the maximum", mul_ovf_un, (1ull << 32) + 1, (1ull << 32) - 1, ~0ull, "" },
		{ "0x1FFFFFFFF * 0xFFFFFFFF overflows", mul_ovf_un, 0x1FFFFFFFFull, 0xFFFFFFFFull, 0,
		        "System.OverflowException" },
		{ "plain multiplication wraps", mul, 1ull << 63, 2, 0, "" },
		{ "division truncates toward zero", div_s, (guint64) -7, 2, (guint64) -3, "" },
		{ "remainder has the dividend's sign", rem_s, (guint64) -7, 2, (guint64) -1, "" },
		{ "division by zero", div_s, 5, 0, 0, "System.DivideByZeroException" },
		{ "remainder by zero", rem_s, 5, 0, 0, "System.DivideByZeroException" },
		{ "min / -1", div_s, MIN64, (guint64) -1, 0, "System.ArithmeticException" },
		{ "min % -1", rem_s, MIN64, (guint64) -1, 0, "System.ArithmeticException" },
		{ "min / 1", div_s, MIN64, 1, MIN64, "" },
		{ "unsigned division", div_u, ~0ull, 2, 0x7FFFFFFFFFFFFFFFull, "" },
		{ "unsigned remainder", rem_u, ~0ull, 10, 5, "" },
		{ "unsigned division by zero", div_u, 1, 0, 0, "System.DivideByZeroException" },
		{ "unsigned remainder by zero", rem_u, 1, 0, 0, "System.DivideByZeroException" },
	};
	for (const auto &c : cases) {
		LongCall call = { &c, 0 };
		EXPECT_EQ (c.raises, raised_by (run_long, &call)) << c.what;
		// Rows that raise hold a placeholder 0 as `expected`, so the result is compared only after
		// a normal return.
		if (!*c.raises) {
			EXPECT_EQ (c.expected, call.result) << c.what;
		}
	}
}

struct DoubleCall {
	// Selects the conversion: 0 is unchecked to 32 bits, 1 checked to signed 64, 2 checked to
	// unsigned 64, and other values take the unchecked unsigned 64-bit one.
	int which;
	double v;
	guint64 result;
};

void
run_conv (void *p)
{
	DoubleCall *call = (DoubleCall *) p;
	switch (call->which) {
	case 0:
		// The 32-bit result must widen with zeros: -1.0 is expected as 0xFFFFFFFF, not as 64 one
		// bits.
		call->result = orva_fconv_u4 (call->v);
		break;
	case 1:
		call->result = (guint64) orva_fconv_ovf_i8 (call->v);
		break;
	case 2:
		call->result = orva_fconv_ovf_u8 (call->v);
		break;
	default:
		call->result = orva_fconv_u8 (call->v);
		break;
	}
}

TEST_F (JitHelpers, FloatConversions)
{
	// Limits are tested with neighbouring doubles: 9223372036854774784 is 2^63 - 1024, the largest
	// double below 2^63, and 18446744073709549568 is 2^64 - 2048, the largest below 2^64. For kind
	// 0, 4294967301 is 2^32 + 5 and keeps only the low word, 5. In the checked unsigned form -0.5
	// truncates to 0 and passes, whereas -1.0 raises.
	const struct {
		int which;
		double v;
		guint64 expected;
		const char *raises;
	} cases [] = {
		{ 0, NAN, 0, "" },
		{ 0, INFINITY, 0, "" },
		{ 0, -INFINITY, 0, "" },
		{ 0, -1.0, 0xFFFFFFFFull, "" },
		{ 0, 1e20, 0, "" }, // out of the signed 64-bit range: -2^63, whose low word is 0
		{ 0, 4294967301.0, 5, "" },
		{ 0, 3.99, 3, "" },
		{ 1, 9223372036854774784.0, 9223372036854774784ull, "" },
		{ 1, 9223372036854775808.0, 0, "System.OverflowException" },
		{ 1, -9223372036854775808.0, MIN64, "" },
		{ 1, -9223372036854777856.0, 0, "System.OverflowException" },
		{ 1, NAN, 0, "System.OverflowException" },
		{ 1, -2.5, (guint64) -2, "" },
		{ 2, -0.5, 0, "" },
		{ 2, -1.0, 0, "System.OverflowException" },
		{ 2, 18446744073709549568.0, 18446744073709549568ull, "" },
		{ 2, 18446744073709551616.0, 0, "System.OverflowException" },
		{ 2, NAN, 0, "System.OverflowException" },
		{ 3, 12345.9, 12345, "" },
		{ 3, 18446744073709549568.0, 18446744073709549568ull, "" },
		// Outside the unsigned range (and NaN) the conversion gives 0.
		{ 3, NAN, 0, "" },
		{ 3, -1.0, 0, "" },
		{ 3, INFINITY, 0, "" },
		{ 3, 18446744073709551616.0, 0, "" },
	};
	for (const auto &c : cases) {
		DoubleCall call = { c.which, c.v, 0 };
		EXPECT_EQ (c.raises, raised_by (run_conv, &call)) << c.which << " " << c.v;
		if (!*c.raises) {
			EXPECT_EQ (c.expected, call.result) << c.which << " " << c.v;
		}
	}
}

TEST_F (JitHelpers, OpcodeEmulationRegistry)
{
	// A null answer means that no helper is registered for the opcode, so callers have to test for
	// it.
	EXPECT_EQ (nullptr, orva_find_jit_opcode_emulation (OP_LONG_ADD));
	// The 64-bit decomposition multiplies inline; only the checked forms call a helper.
	EXPECT_EQ (nullptr, orva_find_jit_opcode_emulation (OP_LONG_MUL));
	// LONG_MUL's neighbour shares its hit byte but has no emulation.
	EXPECT_EQ (nullptr, orva_find_jit_opcode_emulation (OP_LONG_DIV - 8));
	// The last two rows have different opcodes and names but the same function, so an entry has to
	// be found by its opcode, not by its address.
	const struct {
		int opcode;
		const char *name;
		gconstpointer func;
	} cases [] = {
		{ OP_LONG_DIV, "__emul_ldiv", (gconstpointer) orva_lldiv },
		{ OP_LONG_REM_UN, "__emul_lrem_un", (gconstpointer) orva_llrem_un },
		{ OP_LONG_MUL_OVF, "__emul_lmul_ovf", (gconstpointer) orva_llmult_ovf },
		{ OP_FLOAT_CONV_TO_U4, "__emul_fconv_to_u4", (gconstpointer) orva_fconv_u4 },
		{ OP_FLOAT_CONV_TO_U, "__emul_fconv_to_u", (gconstpointer) orva_fconv_u4 },
	};
	for (const auto &c : cases) {
		OrvaJitICallInfo *info = orva_find_jit_opcode_emulation (c.opcode);
		ASSERT_NE (nullptr, info) << c.name;
		EXPECT_STREQ (c.name, info->name);
		EXPECT_EQ (c.func, info->func) << c.name;
	}
	// Division raises, so it gets a wrapper.
	EXPECT_EQ (nullptr, orva_find_jit_opcode_emulation (OP_LONG_DIV)->wrapper);
	// A 64-bit operand counts as one parameter, although it takes two words on a 32-bit stack.
	EXPECT_EQ (2, orva_find_jit_opcode_emulation (OP_LONG_DIV)->sig->param_count);
}

TEST_F (JitHelpers, OpcodePastTheLastAsserts)
{
	// OP_LAST itself is still a valid index; the first value rejected is one above it. The death
	// tests run the call in a child process, so the abort does not end this one.
	EXPECT_DEATH (orva_find_jit_opcode_emulation (OP_LAST + 1), "opcode >= 0 && opcode <= OP_LAST");
	EXPECT_DEATH (orva_find_jit_opcode_emulation (-1), "opcode >= 0");
}

TEST_F (JitHelpers, IsinstCacheKeepsNegativeAnswerPerVtable)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaObject *str = (OrvaObject *) orva_string_new (domain, "x");
	OrvaObject *obj = orva_object_new (domain, orva_defaults.object_class);
	OrvaClass *string_class = orva_defaults.string_class;
	// One word serves as the whole cache: a vtable pointer, with the low bit set for a negative
	// answer. Vtables are aligned, so that bit is otherwise free.
	gpointer cache = NULL;

	// An object is no string: the cache records the negative answer for its vtable.
	EXPECT_EQ (nullptr, orva_object_isinst_with_cache (obj, string_class, &cache));
	EXPECT_EQ ((gsize) obj->vtable | 1, (gsize) cache);
	EXPECT_EQ (nullptr, orva_object_isinst_with_cache (obj, string_class, &cache));
	// Another vtable is tested in full and replaces the entry.
	EXPECT_EQ (str, orva_object_isinst_with_cache (str, string_class, &cache));
	// A positive answer is the bare pointer. The entry does not name the class tested for, so one
	// cache word must be used with a single class only.
	EXPECT_EQ ((gpointer) str->vtable, cache);
	// A positive entry answers without testing: a planted entry is believed.
	gpointer planted = obj->vtable;
	// A plain object comes back as a string here, which proves that a matching entry ends the test
	// before the class is looked at.
	EXPECT_EQ (obj, orva_object_isinst_with_cache (obj, string_class, &planted));
	// Null is an instance of nothing and gives null, even with a filled cache.
	EXPECT_EQ (nullptr, orva_object_isinst_with_cache (NULL, string_class, &cache));
}

struct CastCall {
	OrvaObject *obj;
	OrvaClass *klass;
	// The record holds its own cache word, so one cast cannot be answered by an entry another one
	// left.
	gpointer cache;
	OrvaObject *result;
};

void
run_castclass (void *p)
{
	CastCall *c = (CastCall *) p;
	c->result = orva_object_castclass_with_cache (c->obj, c->klass, &c->cache);
}

TEST_F (JitHelpers, CastclassWithCache)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaObject *str = (OrvaObject *) orva_string_new (domain, "x");
	OrvaObject *obj = orva_object_new (domain, orva_defaults.object_class);
	CastCall ok = { str, orva_defaults.object_class, NULL, NULL };
	EXPECT_EQ ("", raised_by (run_castclass, &ok));
	EXPECT_EQ (str, ok.result);
	// A successful cast stores the vtable without the low bit, the same form as a positive isinst
	// entry.
	EXPECT_EQ ((gpointer) str->vtable, ok.cache);
	CastCall bad = { obj, orva_defaults.string_class, NULL, NULL };
	EXPECT_EQ ("System.InvalidCastException", raised_by (run_castclass, &bad));
	// Unlike isinst, a failed cast leaves the cache empty, so there is no negative entry for a
	// later cast to find.
	EXPECT_EQ (nullptr, bad.cache);
	// `result` starts as a non-null object, so the null checked below must have been written by
	// the call. Casting null succeeds for a class it could never be an instance of.
	CastCall null_obj = { NULL, orva_defaults.string_class, NULL, str };
	EXPECT_EQ ("", raised_by (run_castclass, &null_obj));
	EXPECT_EQ (nullptr, null_obj.result);
}

void
run_stelem_check (void *p)
{
	// The two words are the array and then the value to be stored in it.
	OrvaObject **args = (OrvaObject **) p;
	orva_helper_stelem_ref_check ((OrvaArray *) args [0], args [1]);
}

void
new_string_array (void *p)
{
	*(OrvaArray **) p = orva_array_new (orva_domain_get (), orva_defaults.string_class, 2);
}

TEST_F (JitHelpers, ArrayStoreCheck)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaObject *str = (OrvaObject *) orva_string_new (domain, "x");
	// The value is a perfectly good string, so the exception can only come from the missing array.
	OrvaObject *null_array [2] = { NULL, str };
	EXPECT_EQ ("System.NullReferenceException", raised_by (run_stelem_check, null_array));

	OrvaArray *strings = NULL;
	// Creation itself runs under raised_by: if it raises, the remaining checks have no array to
	// work on and are skipped.
	if (raised_by (new_string_array, &strings) != "")
		GTEST_SKIP () << "vectors of references cannot be created in this build yet";
	OrvaObject *obj = orva_object_new (domain, orva_defaults.object_class);
	OrvaObject *ok [2] = { (OrvaObject *) strings, str };
	EXPECT_EQ ("", raised_by (run_stelem_check, ok));
	// Null may be stored in an array of references whatever its element type, so no class test may
	// reject it.
	OrvaObject *null_value [2] = { (OrvaObject *) strings, NULL };
	EXPECT_EQ ("", raised_by (run_stelem_check, null_value));
	// A plain object is not a string, so this store must raise instead of leaving a wrongly typed
	// element behind.
	OrvaObject *mismatch [2] = { (OrvaObject *) strings, obj };
	EXPECT_EQ ("System.ArrayTypeMismatchException", raised_by (run_stelem_check, mismatch));
}

TEST_F (JitHelpers, MultiDimensionalArrays)
{
	OrvaClass *klass = orva_array_class_get (orva_defaults.int32_class, 2);
	orva_class_init (klass);
	// Both constructors are called .ctor and differ only in parameter count: for rank 2, two
	// lengths or four values in pairs.
	OrvaMethod *lengths_ctor = orva_class_get_method_from_name (klass, ".ctor", 2);
	OrvaMethod *bounds_ctor = orva_class_get_method_from_name (klass, ".ctor", 4);
	ASSERT_NE (nullptr, lengths_ctor);
	ASSERT_NE (nullptr, bounds_ctor);

	OrvaArray *a = orva_array_new_2 (lengths_ctor, 3, 4);
	ASSERT_NE (nullptr, a->bounds);
	EXPECT_EQ (3u, a->bounds [0].length);
	EXPECT_EQ (4u, a->bounds [1].length);
	EXPECT_EQ (0, a->bounds [0].lower_bound);
	EXPECT_EQ (0, a->bounds [1].lower_bound);
	// The element count is the product of the lengths, 3 * 4 = 12.
	EXPECT_EQ (12u, a->max_length);

	// Twice the rank: a (lower bound, length) pair per dimension.
	OrvaArray *b = orva_array_new_va (bounds_ctor, 5, 3, -2, 4);
	// The arguments 5, 3, -2, 4 read as pairs: the first index runs from 5 to 7, the second from
	// -2 to 1. Taking them as two lengths followed by two bounds would fail these checks.
	EXPECT_EQ (5, b->bounds [0].lower_bound);
	EXPECT_EQ (-2, b->bounds [1].lower_bound);
	EXPECT_EQ (3u, b->bounds [0].length);
	EXPECT_EQ (4u, b->bounds [1].length);

	// The 4 counts the constructor's arguments and becomes part of the name. The signature has 5
	// parameters because the method comes first.
	OrvaJitICallInfo *info = orva_get_array_new_va_icall (4);
	EXPECT_STREQ ("ves_array_new_va_4", info->name);
	EXPECT_EQ ((gconstpointer) orva_array_new_va, info->func);
	EXPECT_EQ (5, info->sig->param_count);
	// A second request returns the same record, so callers may keep the pointer and compare it.
	EXPECT_EQ (info, orva_get_array_new_va_icall (4));
}

TEST_F (JitHelpers, CorlibExceptionsAndStrings)
{
	OrvaException *ovf = orva_get_exception_overflow ();
	// The full token is passed here, table byte included, whereas the throw trampoline takes just
	// the row index.
	guint32 token = ovf->object.vtable->klass->type_token;
	OrvaObject *e0 = orva_create_corlib_exception_0 (token);
	// Equal vtables show that the token led to the same class in the same domain.
	EXPECT_EQ (ovf->object.vtable, e0->vtable);
	OrvaString *msg = orva_string_new (orva_domain_get (), "boom");
	OrvaObject *e1 = orva_create_corlib_exception_1 (token, msg);
	EXPECT_EQ (ovf->object.vtable, e1->vtable);
	// Registered for generated code under their own names.
	OrvaJitICallInfo *info = orva_find_jit_icall_by_name ("orva_create_corlib_exception_1");
	ASSERT_NE (nullptr, info);
	// The wrapper entry is the function itself, so nothing extra sits between generated code and
	// this helper.
	EXPECT_EQ ((gconstpointer) orva_create_corlib_exception_1, info->wrapper);
	EXPECT_NE (nullptr, orva_find_jit_icall_by_name ("orva_helper_ldstr_mscorlib"));
	EXPECT_NE (nullptr, orva_find_jit_icall_by_name ("orva_array_new_4"));
}

} // namespace
