// box, unbox and unbox.any through the driver, and the unbox check evaluated on boxed values.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/mini/front-end/casts-fields/ir_eval.h"
#include "tests/mini/front-end/casts-fields/objmodel_support.h"

extern OrvaDebugOptions test_debug_options;

namespace {

// A translation with the fixture's helpers but without its environment, for tests that need more
// than one translation. It relies on the Boxing fixture having set up the object model.
struct Tr {
	Translation t;
	int run (std::vector<OrvaType *> locals, std::vector<guint8> il)
	{
		t.locals = locals;
		t.il = il;
		return t.run ();
	}
	// Both conditions count: a translation that fails for another reason, such as a type load, is
	// not reported as invalid IL.
	bool invalid () const { return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos; }
};

// Member order matters: env is built first, so the class pointers below are read from
// orva_defaults after it has been constructed.
struct Boxing : ::testing::Test {
	ObjModelTest env;
	Translation t;
	OrvaClass *i4 = orva_defaults.int32_class, *i8 = orva_defaults.int64_class;
	void SetUp () override
	{
		// A plain value type is its own element class and cast class. The unbox check compares
		// classes through these links.
		for (OrvaClass *k : { i4, i8 }) {
			k->element_class = k;
			k->cast_class = k;
		}
	}
	int run (std::vector<OrvaType *> locals, std::vector<guint8> il)
	{
		t.locals = locals;
		t.il = il;
		return t.run ();
	}
	bool invalid () const { return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos; }
	// Gives the last instruction of the block that starts at an IL offset, or null when no block
	// starts there.
	OrvaInst *last_br_in (int il_offset)
	{
		OrvaBasicBlock *bb = t.block_at (il_offset);
		return bb ? bb->last_ins : nullptr;
	}
};

TEST_F (Boxing, BoxThenBrtrueIsOneBranchWithoutAllocation)
{
	guint32 tok = class_token (i4);
	std::vector<guint8> il = { 0x06 };
	op_tok (il, 0x8C, tok);
	// brtrue.s at 6 ends at 8 and skips one byte, so its target is the second ret, at 9.
	il.insert (il.end (), { 0x2D, 0x01, 0x2A, 0x2A });
	ASSERT_GE (run ({ t_int () }, il), 0) << t.message;
	EXPECT_EQ (0, objw ().allocs);
	OrvaInst *br = last_br_in (0);
	ASSERT_TRUE (br);
	// A boxed int is never null, so the outcome is known during translation and an unconditional
	// branch replaces the test.
	EXPECT_EQ (OP_BR, br->opcode);
	EXPECT_EQ (t.block_at (9), br->inst_target_bb) << "brtrue: to the target";
	EXPECT_EQ (0, count_op (t.cfg (), OP_ICOMPARE_IMM) + count_op (t.cfg (), OP_COMPARE_IMM));

	Translation f;
	f.locals = { t_int () };
	f.il = il;
	f.il [6] = 0x2C; // brfalse.s
	ASSERT_GE (f.run (), 0) << f.message;
	OrvaInst *fbr = f.block_at (0)->last_ins;
	EXPECT_EQ (OP_BR, fbr->opcode);
	EXPECT_EQ (f.block_at (8), fbr->inst_target_bb) << "brfalse: to the next instruction";
	EXPECT_EQ (0, objw ().allocs);
}

// The loop back to 6 makes brtrue a branch target in a block of its own. It can be reached with
// the null from offset 9, so the box cannot be folded away.
TEST_F (Boxing, BrtrueThatStartsABlockTestsABoxedValue)
{
	guint32 tok = class_token (i4);
	// 0 ldloc.0; 1 box; 6 brtrue.s 9; 8 ret; 9 ldnull; 10 br.s 6
	std::vector<guint8> il = { 0x06 };
	op_tok (il, 0x8C, tok);
	// 0xFA is -6, counted from offset 12 after the br.s, which leads back to 6.
	il.insert (il.end (), { 0x2D, 0x01, 0x2A, 0x14, 0x2B, 0xFA });
	ASSERT_GE (run ({ t_int () }, il), 0) << t.message;
	EXPECT_EQ (1, objw ().allocs);
	// The single store copies the int into the allocated object.
	EXPECT_EQ (1, count_op (t.cfg (), OP_STOREI4_MEMBASE_REG));
}

TEST_F (Boxing, NullableIsBoxedByItsBoxMethod)
{
	OrvaClass *nullable = value_class ("Nullable`1", 8);
	// The underlying type is reached through cast_class, so here it is int32 and not the class
	// itself.
	nullable->cast_class = i4;
	objw ().nullable.insert (nullable);
	OrvaMethod *box = make_method (nullable, "Box", make_sig (t_object (), { &nullable->byval_arg }), 0x10);
	// The box method is found by class and name, so it must be registered under exactly "Box".
	test_methods_by_name () [{ nullable, "Box" }] = box;
	std::vector<guint8> il = { 0x06 };
	op_tok (il, 0x8C, class_token (nullable));
	il.insert (il.end (), { 0x2D, 0x01, 0x2A, 0x2A });
	ASSERT_GE (run ({ &nullable->byval_arg }, il), 0) << t.message;
	// Box makes any object itself, so the translation allocates nothing.
	EXPECT_EQ (0, objw ().allocs);
	bool called = false;
	for (OrvaCallInst *c : call_lowering_log ().calls)
		called |= c->method == box;
	EXPECT_TRUE (called);
	// A nullable without a value boxes to null, so unlike for a plain int the branch has to remain
	// a real test.
	EXPECT_EQ (OP_INT_BNE_UN, last_br_in (0)->opcode) << "the branch tests Box's result";
}

// A reference is already an object, so box passes it through unchanged.
TEST_F (Boxing, BoxOfAClassEmitsNothing)
{
	OrvaClass *k = ref_class ("Boxless");
	std::vector<guint8> il = { 0x06 };
	op_tok (il, 0x8C, class_token (k));
	il.insert (il.end (), { 0x26, 0x2A });
	ASSERT_GE (run ({ t_object () }, il), 0) << t.message;
	EXPECT_TRUE (names_at (t.cfg (), 1).empty ());
	EXPECT_EQ (0, objw ().allocs);
}

TEST_F (Boxing, InvalidOperandsAndVoid)
{
	// Each case loads one local and applies one opcode to it. Apart from void, the operand's stack
	// type does not fit: a wrong numeric type for box, or a value that is not an object for unbox
	// and unbox.any.
	struct Case {
		const char *what;
		OrvaClass *klass;
		OrvaType *local;
		guint8 op;
	} cases [] = {
		{ "box void", orva_defaults.void_class, harness_type (ORVA_TYPE_I4), 0x8C },
		{ "box int32 of an int64", orva_defaults.int32_class, harness_type (ORVA_TYPE_I8), 0x8C },
		{ "box int64 of a double", orva_defaults.int64_class, harness_type (ORVA_TYPE_R8), 0x8C },
		{ "unbox of an int", orva_defaults.int32_class, harness_type (ORVA_TYPE_I4), 0x79 },
		{ "unbox.any of a double", orva_defaults.int32_class, harness_type (ORVA_TYPE_R8), 0xA5 },
	};
	for (const Case &c : cases) {
		// A new translation per case keeps one failure from affecting the next.
		Tr b;
		std::vector<guint8> il = { 0x06 };
		op_tok (il, c.op, class_token (c.klass));
		il.insert (il.end (), { 0x26, 0x2A });
		EXPECT_LT (b.run ({ c.local }, il), 0) << c.what;
		EXPECT_TRUE (b.invalid ()) << c.what << ": " << b.t.message;
	}
}

TEST_F (Boxing, UnboxIsTheObjectPlusTheHeader)
{
	std::vector<guint8> il = { 0x06 };
	op_tok (il, 0x79, class_token (i4));
	il.insert (il.end (), { 0x26, 0x2A });
	ASSERT_GE (run ({ t_object () }, il), 0) << t.message;
	OrvaInst *add = find_ins (t.cfg (), OP_ADD_IMM);
	ASSERT_TRUE (add);
	EXPECT_EQ ((int) sizeof (OrvaObject), add->inst_imm);
	// The result is a managed pointer into the object, just past its header, and not a copy of the
	// value.
	EXPECT_EQ (STACK_MP, add->type);
	EXPECT_EQ (i4, add->klass);
	// Without explicit null checks the vtable load itself faults on null.
	std::vector<std::string> n = names_at (t.cfg (), 1);
	ASSERT_FALSE (n.empty ());
	EXPECT_EQ ("load_membase", n [0]);
	EXPECT_TRUE (find_ins (t.cfg (), OP_LOAD_MEMBASE)->flags & INST_FLAG_MAY_FAULT);
}

TEST_F (Boxing, UnboxChecksEvaluated)
{
	// Builds an object by hand: a vtable with the class and rank, and eight zeroed bytes of
	// payload after the header.
	auto boxed = [] (OrvaClass *k, int rank = 0) {
		OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
		vt->klass = k;
		vt->rank = rank;
		OrvaObject *o = (OrvaObject *) calloc (1, sizeof (OrvaObject) + 8);
		o->vtable = vt;
		return o;
	};
	OrvaClass *str = ref_class ("Str");
	str->element_class = str;
	// The int[] case has the same class as the boxed int and differs only in rank 1, so it fails
	// only if the rank is checked too. The null case uses explicit checks, because otherwise the
	// null is caught by a faulting load.
	struct Case {
		const char *what;
		OrvaObject *obj;
		bool explicit_checks;
		const char *thrown;
	} cases [] = {
		{ "boxed int", boxed (i4), false, "" },
		{ "boxed long", boxed (i8), false, "InvalidCastException" },
		{ "string", boxed (str), false, "InvalidCastException" },
		{ "int[]", boxed (i4, 1), false, "InvalidCastException" },
		{ "null, explicit checks", nullptr, true, "NullReferenceException" },
	};
	for (const Case &c : cases) {
		BuilderCompile b;
		b.cfg ()->explicit_null_checks = c.explicit_checks;
		OrvaInst *obj = b.value (S_OBJ);
		OrvaInst *addr = handle_unbox (b.cfg (), i4, &obj, 0);
		IrEval e;
		// Evaluator registers are filled as 32-bit values, so the object's address is narrowed
		// here and in the expected result below.
		e.regs [obj->dreg] = (guint32) (gsize) c.obj;
		ASSERT_TRUE (e.run (b.bb)) << e.unsupported_op;
		EXPECT_EQ (c.thrown, e.thrown) << c.what;
		// The address has a meaning only when nothing was thrown.
		if (!*c.thrown) {
			EXPECT_EQ ((guint32) (gsize) c.obj + sizeof (OrvaObject), e.regs [addr->dreg]) << c.what;
		}
	}
}

TEST_F (Boxing, UnboxAnyLoadsAStructAndCastsAClass)
{
	OrvaClass *pair = value_class ("Pair", 8);
	std::vector<guint8> il = { 0x06 };
	op_tok (il, 0xA5, class_token (pair));
	il.insert (il.end (), { 0x26, 0x2A });
	ASSERT_GE (run ({ t_object () }, il), 0) << t.message;
	OrvaInst *load = find_ins (t.cfg (), OP_LOADV_MEMBASE);
	ASSERT_TRUE (load);
	EXPECT_EQ (pair, load->klass);
	// The struct is loaded from the address that the unbox computed, which ties the two steps
	// together.
	EXPECT_EQ (find_ins (t.cfg (), OP_ADD_IMM)->dreg, load->sreg1);

	Tr cls;
	OrvaClass *k = ref_class ("Unboxed", class_at_depth (3));
	std::vector<guint8> il2 = { 0x06 };
	op_tok (il2, 0xA5, class_token (k));
	il2.insert (il2.end (), { 0x26, 0x2A });
	ASSERT_GE (cls.run ({ t_object () }, il2), 0) << cls.t.message;
	EXPECT_EQ (0, count_op (cls.t.cfg (), OP_ADD_IMM)) << "a class is cast, not unboxed";
	// The class test ends in one conditional exception, raised when the compared classes differ.
	EXPECT_EQ (1, count_op (cls.t.cfg (), OP_COND_EXC_NE_UN));
}

TEST_F (Boxing, FailedAllocationEndsTheTranslationAsATypeLoad)
{
	// The class itself is valid; only the allocation is made to fail, and it must still surface as
	// a type load.
	objw ().alloc_fails = true;
	std::vector<guint8> il = { 0x06 };
	op_tok (il, 0x8C, class_token (i4));
	il.insert (il.end (), { 0x26, 0x2A });
	EXPECT_LT (run ({ t_int () }, il), 0);
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, t.kind);
}

} // namespace

namespace {

// A shared compile of a static method of klass, for the forms that fetch from the generic context.
struct SharedCompile {
	BuilderCompile b;
	SharedCompile (OrvaClass *klass)
	{
		// The signature is made once and shared by all instances, then published in the global
		// that the context fetch uses.
		static OrvaMethodSignature *fetch = make_sig (harness_type (ORVA_TYPE_I), { harness_type (ORVA_TYPE_I) });
		helper_sig_rgctx_lazy_fetch_trampoline = fetch;
		OrvaCompile *cfg = b.cfg ();
		// 0x10 makes the method static, so there is no receiver to take the generic context from.
		cfg->method = make_method (klass, "M", make_sig (harness_type (ORVA_TYPE_VOID), {}), 0x10);
		cfg->current_method = cfg->method;
		// Sharing is switched on by a non-null pointer, and the compile's own address serves for
		// that.
		cfg->generic_sharing_context = cfg;
		// Both arrays get one zeroed entry from the compile's own memory pool.
		cfg->args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
		cfg->arg_types = (OrvaType **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaType *));
	}
};

// Whether the type argument is a value, a reference or a nullable is known only at run time, so
// the code branches on the kind and joins in an end block.
TEST_F (Boxing, ValueTypeSharedFormsBranchOnTheBoxKind)
{
	OrvaClass *k = value_class ("Shared`1", 8);
	objw ().gsharedvt.insert (k);
	{
		SharedCompile s (k);
		OrvaBasicBlock *out = nullptr;
		OrvaInst *val = s.b.value (S_VT);
		val->klass = k;
		OrvaInst *res = handle_box (s.b.cfg (), val, k, 1, &out);
		ASSERT_TRUE (res);
		// The paths meet in one register, so the result is a move and not the allocation call.
		EXPECT_EQ (OP_MOVE, res->opcode);
		EXPECT_EQ (STACK_OBJ, res->type);
		EXPECT_EQ (s.b.cfg ()->cbb, out) << "translation continues in the end block";
		// Only the value path allocates and stores the struct, so both counts are one although
		// several paths are emitted.
		EXPECT_EQ (1, objw ().allocs);
		EXPECT_EQ (1, count_op (s.b.cfg (), OP_STOREV_MEMBASE));
	}
	{
		SharedCompile s (k);
		// The helper is registered before the unbox code is generated, which may call it for the
		// reference case.
		register_helper ("orva_object_castclass_unbox", (gconstpointer) orva_object_castclass_unbox, "object");
		OrvaBasicBlock *out = nullptr;
		OrvaInst *res = handle_unbox_gsharedvt (s.b.cfg (), k, s.b.value (S_OBJ), &out);
		ASSERT_TRUE (res);
		EXPECT_EQ (OP_LOADV_MEMBASE, res->opcode);
		EXPECT_EQ (out, s.b.cfg ()->cbb);
		EXPECT_EQ (2, count_op (s.b.cfg (), OP_LDADDR)) << "reference and nullable blocks";
	}
}

} // namespace
