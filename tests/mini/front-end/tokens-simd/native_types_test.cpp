// The binding's nint, nuint and nfloat: operators, conversions and constructors replaced by IR,
// recognition only in the binding assemblies, and the type replacement.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "tests/mini/translator_harness.h"
#include "mini/ir/native-types.h"

namespace {

// The image is zeroed apart from its two name fields, and both point at the caller's string
// without copying it. Pass a string that outlives the image, such as a literal. Nothing frees the
// image, because classes keep pointing at it.
OrvaImage *
image_named (const char *assembly)
{
	OrvaImage *image = (OrvaImage *) calloc (1, sizeof (OrvaImage));
	image->assembly_name = assembly;
	image->name = (char *) assembly;
	return image;
}

// The second nint case further down relies on this returning a new class for a repeated image and
// name, not the one already held by binding ().
OrvaClass *
class_in (OrvaImage *image, const char *name)
{
	OrvaClass *k = harness_class ("System", name, true);
	k->image = image;
	return k;
}

// The binding's classes, made once: recognition is process-wide.
struct Binding {
	OrvaClass *nint, *nuint, *nfloat;
};
Binding &
binding ()
{
	// The lambda runs on the first call and later calls return the same three pointers. Tests must
	// take their classes from here, because another nint made in the same image is refused, as
	// OnlyTheBindingsClassesAreRecognised shows.
	static Binding b = [] {
		harness_init_classes ();
		OrvaImage *image = image_named ("Qelvan.iOS");
		return Binding{ class_in (image, "nint"), class_in (image, "nuint"), class_in (image, "nfloat") };
	}();
	return b;
}

OrvaType *
vt (OrvaClass *k)
{
	return &k->byval_arg;
}

// Builds a method with its signature already attached, so no metadata has to be decoded. The
// receiver is not counted in params: a constructor taking one value has param_count 1 and hasthis
// set, yet it is called with two arguments, the receiver first.
OrvaMethod *
method (OrvaClass *k, const char *name, OrvaType *ret, std::vector<OrvaType *> params, bool hasthis = false)
{
	OrvaMethod *m = (OrvaMethod *) calloc (1, sizeof (OrvaMethod));
	m->klass = k;
	m->name = name;
	// The parameter pointers sit behind the signature in the same block. Two operands need the
	// header plus two pointers; a smaller block would let the loop below write past its end.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
	sig->ret = ret;
	sig->hasthis = hasthis;
	sig->param_count = params.size ();
	for (size_t i = 0; i < params.size (); ++i)
		sig->params [i] = params [i];
	m->signature = sig;
	return m;
}

// One compile with a single block that is both the entry and the current one. The usual order is
// value () for operands, call () to run the recogniser, then code () to read what it appended.
// Operands are not linked into the block, so what code () returns after a call is the recogniser's
// work.
struct Emit {
	IrCompile ir;
	OrvaCompile *cfg () { return ir.cfg; }
	Emit ()
	{
		binding ();
		ir.cfg->cbb = ir.cfg->bb_entry = block_new (ir.cfg);
	}
	// A value of the stack type in a fresh vreg, standing for an argument.
	OrvaInst *value (OrvaStackType st)
	{
		// The opcode is a placeholder; the checks look at the stack type and the register. The
		// register is allocated for the stack type because integers, 64-bit values and floats are
		// numbered differently.
		OrvaInst *ins = ir.new_ins (OP_ICONST);
		ins->type = st;
		ins->dreg = orva_alloc_dreg (ir.cfg, st);
		return ins;
	}
	// Returns null when the recogniser declines and the method stays a call. The argument array
	// lives just for the duration of this call, while the instructions it points to survive.
	OrvaInst *call (OrvaMethod *m, std::vector<OrvaInst *> args)
	{
		return orva_emit_native_types_intrinsics (ir.cfg, m, m->signature, args.data ());
	}
	// Skips OP_NOP because a consumed instruction is blanked in place instead of being unlinked,
	// as happens to the OP_LDADDR in the constructor test.
	std::vector<OrvaInst *> code ()
	{
		std::vector<OrvaInst *> out;
		for (OrvaInst *ins = ir.cfg->cbb->code; ins; ins = ins->next)
			if (ins->opcode != OP_NOP)
				out.push_back (ins);
		return out;
	}
};

TEST (NativeTypes, BinaryOperators)
{
	Binding &b = binding ();
	// The nuint rows expect the _UN opcodes because signedness changes the result: 0x80000000
	// shifted right by 1 is 0x40000000 unsigned but 0xC0000000 signed. The last field is the stack
	// type of both operands and of the result.
	struct Case {
		OrvaClass *k;
		const char *name;
		int opcode; // 0: stays a call
		OrvaStackType st;
	} cases [] = {
		{ b.nint, "op_Addition", OP_INT_ADD, STACK_PTR },
		{ b.nuint, "op_Division", OP_INT_DIV_UN, STACK_PTR },
		{ b.nint, "op_RightShift", OP_INT_SHR, STACK_PTR },
		{ b.nuint, "op_RightShift", OP_INT_SHR_UN, STACK_PTR },
		{ b.nfloat, "op_Multiply", OP_FLOAT_MUL, STACK_R8 },
		{ b.nfloat, "op_BitwiseAnd", 0, STACK_R8 },
		{ b.nint, "op_Increment", 0, STACK_PTR },
		{ b.nint, "Parse", 0, STACK_PTR },
	};
	for (const Case &c : cases) {
		// A fresh compile for each row keeps the instructions of one case out of the count of the
		// next.
		Emit e;
		OrvaInst *x = e.value (c.st), *y = e.value (c.st);
		OrvaInst *res = e.call (method (c.k, c.name, vt (c.k), { vt (c.k), vt (c.k) }), { x, y });
		std::string what = std::string (c.k->name) + "." + c.name;
		// A refusal must be complete. Instructions left behind by a declined method would run in
		// front of the ordinary call.
		if (!c.opcode) {
			EXPECT_FALSE (res) << what;
			EXPECT_TRUE (e.code ().empty ()) << what;
			continue;
		}
		// ASSERT leaves the test function at once, which protects the dereferences of res below
		// but also skips the remaining rows.
		ASSERT_TRUE (res) << what;
		ASSERT_EQ (1u, e.code ().size ()) << what;
		EXPECT_EQ (c.opcode, res->opcode) << what;
		EXPECT_EQ (c.st, res->type) << what;
		EXPECT_EQ (x->dreg, res->sreg1) << what;
		EXPECT_EQ (y->dreg, res->sreg2) << what;
		// The result needs its own register, since writing over an operand would change a value
		// that later code may still read.
		EXPECT_NE (x->dreg, res->dreg) << what;
	}
}

TEST (NativeTypes, UnaryOperators)
{
	Binding &b = binding ();
	Emit e;
	OrvaInst *x = e.value (STACK_PTR);
	OrvaInst *neg = e.call (method (b.nint, "op_UnaryNegation", vt (b.nint), { vt (b.nint) }), { x });
	ASSERT_TRUE (neg);
	EXPECT_EQ (OP_INT_NEG, neg->opcode);
	EXPECT_EQ (x->dreg, neg->sreg1);
	OrvaInst *f = e.value (STACK_R8);
	// Unary plus on a float is a real move, so the result is a new instruction and not the operand
	// itself.
	OrvaInst *plus = e.call (method (b.nfloat, "op_UnaryPlus", vt (b.nfloat), { vt (b.nfloat) }), { f });
	ASSERT_TRUE (plus);
	EXPECT_EQ (OP_FMOVE, plus->opcode);
	EXPECT_EQ (STACK_R8, plus->type);
}

TEST (NativeTypes, Conversions)
{
	Binding &b = binding ();
	OrvaType *i4 = harness_type (ORVA_TYPE_I4), *i8 = harness_type (ORVA_TYPE_I8), *u8 = harness_type (ORVA_TYPE_U8);
	OrvaType *r4 = harness_type (ORVA_TYPE_R4), *r8 = harness_type (ORVA_TYPE_R8);
	// Negative markers share the opcode field with real opcodes without clashing. CALL expects a
	// null result; SAME expects the argument instruction itself back, with nothing emitted.
	enum {
		CALL = -1,
		SAME = -2
	};
	struct Case {
		const char *what;
		OrvaClass *k;
		const char *name;
		OrvaType *from, *to;
		OrvaStackType arg;
		int opcode;
		// Compared just for rows with a real opcode, because the loop moves on earlier for CALL
		// and SAME. The integer conversions to nint and nuint expect STACK_I4, not STACK_PTR.
		OrvaStackType st;
	} cases [] = {
		{ "int64 -> nint", b.nint, "op_Explicit", i8, vt (b.nint), STACK_I8, OP_LONG_CONV_TO_I4, STACK_I4 },
		{ "nint -> int64", b.nint, "op_Implicit", vt (b.nint), i8, STACK_PTR, OP_INT_CONV_TO_I8, STACK_I8 },
		{ "uint64 -> nuint", b.nuint, "op_Explicit", u8, vt (b.nuint), STACK_I8, OP_LONG_CONV_TO_U4, STACK_I4 },
		{ "nuint -> uint64", b.nuint, "op_Implicit", vt (b.nuint), u8, STACK_PTR, OP_INT_CONV_TO_U8, STACK_I8 },
		{ "int32 -> nint", b.nint, "op_Implicit", i4, vt (b.nint), STACK_I4, SAME, STACK_I4 },
		{ "nuint -> nint", b.nint, "op_Explicit", vt (b.nuint), vt (b.nint), STACK_PTR, SAME, STACK_PTR },
		// float64 is the wide side: the value is rounded to float32; widening it back is a
		// plain move once decomposed (the register already holds the float32 value).
		{ "float64 -> nfloat", b.nfloat, "op_Explicit", r8, vt (b.nfloat), STACK_R8, OP_FLOAT_CONV_TO_R4, STACK_R8 },
		{ "nfloat -> float64", b.nfloat, "op_Implicit", vt (b.nfloat), r8, STACK_R8, OP_FMOVE, STACK_R8 },
		{ "float32 -> nfloat", b.nfloat, "op_Implicit", r4, vt (b.nfloat), STACK_R8, SAME, STACK_R8 },
		{ "nint -> float64", b.nint, "op_Explicit", vt (b.nint), r8, STACK_PTR, CALL, STACK_PTR },
		{ "float64 -> nint", b.nint, "op_Explicit", r8, vt (b.nint), STACK_R8, CALL, STACK_PTR },
		{ "nfloat -> int32", b.nfloat, "op_Explicit", vt (b.nfloat), i4, STACK_R8, CALL, STACK_R8 },
		{ "nfloat -> nint", b.nfloat, "op_Explicit", vt (b.nfloat), vt (b.nint), STACK_R8, CALL, STACK_R8 },
	};
	for (const Case &c : cases) {
		Emit e;
		OrvaInst *arg = e.value (c.arg);
		// Taken after the argument has its register, so the difference below counts what the
		// conversion itself allocated.
		int before = e.cfg ()->next_vreg;
		OrvaInst *res = e.call (method (c.k, c.name, c.to, { c.from }), { arg });
		if (c.opcode == CALL) {
			EXPECT_FALSE (res) << c.what;
			continue;
		}
		ASSERT_TRUE (res) << c.what;
		if (c.opcode == SAME) {
			EXPECT_EQ (arg, res) << c.what;
			EXPECT_TRUE (e.code ().empty ()) << c.what;
			continue;
		}
		EXPECT_EQ (c.opcode, res->opcode) << c.what;
		EXPECT_EQ (c.st, res->type) << c.what;
		EXPECT_EQ (arg->dreg, res->sreg1) << c.what;
		// A 64-bit result uses up three vreg numbers and other results one. For example nint ->
		// int64 advances next_vreg by 3, while int64 -> nint advances it by 1. A larger step would
		// mean the recogniser allocated registers it did not need.
		EXPECT_EQ (c.st == STACK_I8 ? 3 : 1, e.cfg ()->next_vreg - before) << c.what;
	}
}

// When the receiver is the address of a local, no memory is written: the value is converted into a
// temporary and moved into the local's own register, and the address instruction is blanked.
TEST (NativeTypes, ConstructorOnALocalBecomesAMove)
{
	Binding &b = binding ();
	Emit e;
	OrvaInst *var = orva_compile_create_var (e.cfg (), vt (b.nint), OP_LOCAL);
	OrvaInst *addr = emit_var_address (e.cfg (), var);
	ASSERT_EQ (OP_LDADDR, addr->opcode);
	// Cleared after the address is taken, so that the check at the end proves the recogniser set
	// the flag itself.
	e.cfg ()->has_indirection = 0;
	OrvaInst *arg = e.value (STACK_I8);
	OrvaInst *res = e.call (method (b.nint, ".ctor", vt (orva_defaults.void_class), { harness_type (ORVA_TYPE_I8) }, true),
	        { addr, arg });
	ASSERT_TRUE (res);
	// Blanking the opcode is not enough. The registers must be reset too, or a later pass could
	// still see the dead instruction define or use one.
	EXPECT_EQ (OP_NOP, addr->opcode);
	EXPECT_EQ (-1, addr->dreg);
	EXPECT_EQ (-1, addr->sreg1);
	std::vector<OrvaInst *> code = e.code ();
	ASSERT_EQ (2u, code.size ());
	EXPECT_EQ (OP_LONG_CONV_TO_I4, code [0]->opcode);
	EXPECT_EQ (arg->dreg, code [0]->sreg1);
	EXPECT_EQ (OP_MOVE, code [1]->opcode);
	EXPECT_EQ (res, code [1]);
	// The move targets the variable's register, so later reads of the local see the constructed
	// value without a load.
	EXPECT_EQ (var->dreg, res->dreg);
	EXPECT_EQ (code [0]->dreg, res->sreg1);
	EXPECT_TRUE (e.cfg ()->has_indirection);
}

// Here the receiver is a plain managed pointer with no variable behind it, so the constructor has
// to store through it. The float32 argument already has the stored width, which is why a single
// store at offset 0 is enough.
TEST (NativeTypes, ConstructorThroughAPointerStores)
{
	Binding &b = binding ();
	Emit e;
	OrvaInst *ptr = e.value (STACK_MP);
	OrvaInst *arg = e.value (STACK_R8);
	OrvaInst *res = e.call (method (b.nfloat, ".ctor", vt (orva_defaults.void_class), { harness_type (ORVA_TYPE_R4) }, true),
	        { ptr, arg });
	ASSERT_TRUE (res);
	ASSERT_EQ (1u, e.code ().size ());
	EXPECT_EQ (OP_STORER4_MEMBASE_REG, res->opcode);
	EXPECT_EQ (ptr->dreg, res->inst_destbasereg);
	EXPECT_EQ (0, res->inst_offset);
	EXPECT_EQ (arg->dreg, res->sreg1);
}

TEST (NativeTypes, Comparisons)
{
	Binding &b = binding ();
	{
		Emit e;
		OrvaInst *x = e.value (STACK_PTR), *y = e.value (STACK_PTR);
		OrvaInst *res = e.call (method (b.nint, "op_Equality", harness_type (ORVA_TYPE_BOOLEAN), { vt (b.nint), vt (b.nint) }), { x, y });
		std::vector<OrvaInst *> code = e.code ();
		// Integer comparison takes two instructions: a compare that defines no register, then one
		// that turns its outcome into 0 or 1. The two must stay adjacent in this order.
		ASSERT_EQ (2u, code.size ());
		EXPECT_EQ (OP_ICOMPARE, code [0]->opcode);
		EXPECT_EQ (x->dreg, code [0]->sreg1);
		EXPECT_EQ (y->dreg, code [0]->sreg2);
		EXPECT_EQ (-1, code [0]->dreg);
		EXPECT_EQ (res, code [1]);
		EXPECT_EQ (OP_INT_CEQ, res->opcode);
		EXPECT_EQ (STACK_I4, res->type);
		// Numbers below ORVA_MAX_IREGS belong to hardware registers, so the result must be a
		// virtual one.
		EXPECT_GE (res->dreg, ORVA_MAX_IREGS);
		EXPECT_NE (x->dreg, res->dreg);
	}
	{
		Emit e;
		OrvaInst *x = e.value (STACK_PTR), *y = e.value (STACK_PTR);
		OrvaInst *res = e.call (method (b.nuint, "op_LessThan", harness_type (ORVA_TYPE_BOOLEAN), { vt (b.nuint), vt (b.nuint) }), { x, y });
		ASSERT_TRUE (res);
		// Unsigned order matters here: 0xFFFFFFFF is less than 1 when read as signed, but not for
		// nuint.
		EXPECT_EQ (OP_INT_CLT_UN, res->opcode);
	}
	{
		Emit e;
		OrvaInst *x = e.value (STACK_R8), *y = e.value (STACK_R8);
		OrvaInst *res = e.call (method (b.nfloat, "op_LessThan", harness_type (ORVA_TYPE_BOOLEAN), { vt (b.nfloat), vt (b.nfloat) }), { x, y });
		std::vector<OrvaInst *> code = e.code ();
		// Floats need one instruction, which reads both operands and produces the result directly.
		ASSERT_EQ (1u, code.size ());
		EXPECT_EQ (res, code [0]);
		EXPECT_EQ (OP_FLOAT_CLT, res->opcode);
		EXPECT_EQ (x->dreg, res->sreg1);
		EXPECT_EQ (y->dreg, res->sreg2);
	}
}

TEST (NativeTypes, OnlyTheBindingsClassesAreRecognised)
{
	Binding &b = binding ();
	OrvaClass *decoy = class_in (image_named ("Decoy"), "nint");
	OrvaClass *mac = class_in (image_named ("Qelvan.Mac"), "nint");
	// The real classes are queried before the lookalikes and again after them, which shows that
	// asking about a lookalike does not displace the recognised ones.
	EXPECT_TRUE (orva_class_is_magic_int (b.nint));
	EXPECT_TRUE (orva_class_is_magic_int (b.nuint));
	// The image is right and the namespace is wrong, so this case isolates the namespace test.
	OrvaClass *other_ns = harness_class ("Other", "nint", true);
	other_ns->image = b.nint->image;
	for (OrvaClass *k : { decoy, mac, other_ns }) {
		Emit e;
		OrvaInst *x = e.value (STACK_PTR), *y = e.value (STACK_PTR);
		EXPECT_FALSE (e.call (method (k, "op_Addition", vt (k), { vt (k), vt (k) }), { x, y })) << k->image->assembly_name;
		// An unrecognised type comes back as the same pointer, not as a copy.
		EXPECT_EQ (vt (k), mini_native_type_replace_type (vt (k)));
	}
	EXPECT_TRUE (orva_class_is_magic_int (b.nint));
	EXPECT_TRUE (orva_class_is_magic_int (b.nuint));
	EXPECT_FALSE (orva_class_is_magic_int (b.nfloat));
	EXPECT_TRUE (orva_class_is_magic_float (b.nfloat));
	// Image, namespace and name all match here, yet the class is refused, so recognition ends up
	// bound to one class pointer and not to the name.
	EXPECT_FALSE (orva_class_is_magic_int (class_in (b.nint->image, "nint"))) << "a second nint";
	EXPECT_FALSE (orva_class_is_magic_float (class_in (b.nfloat->image, "nfloat"))) << "a second nfloat";
}

TEST (NativeTypes, ReplaceType)
{
	Binding &b = binding ();
	EXPECT_EQ (&orva_defaults.int_class->byval_arg, mini_native_type_replace_type (vt (b.nint)));
	// The this_arg form maps to the primitive's this_arg and the byval form to its byval_arg, so a
	// reference to nuint does not turn into a plain value.
	EXPECT_EQ (&orva_defaults.int_class->this_arg, mini_native_type_replace_type (&b.nuint->this_arg));
	EXPECT_EQ (&orva_defaults.single_class->byval_arg, mini_native_type_replace_type (vt (b.nfloat)));
	OrvaType *i4 = &orva_defaults.int32_class->byval_arg;
	EXPECT_EQ (i4, mini_native_type_replace_type (i4));
	// The type maps see the primitive: a move, not a value-type copy.
	Emit e;
	EXPECT_EQ (OP_MOVE, orva_type_to_regmove (e.cfg (), vt (b.nint)));
	EXPECT_EQ (OP_FMOVE, orva_type_to_regmove (e.cfg (), vt (b.nfloat)));
}

} // namespace
