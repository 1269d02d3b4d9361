// Arguments, locals, constants and indirect access: index bounds of every form, the constant
// retargeting of stloc, the ldloca + initobj fusion, dup, pop, nop, break and the volatile
// prefix on ldind and stind.
#include <gtest/gtest.h>

#include "tests/mini/front-end/loads-stores/loads_stores_support.h"
#include "tests/mini/double_gc_cards.h"

namespace {

OrvaType *
i4 ()
{
	return type_for_stack (S_I4);
}
OrvaType *
i8 ()
{
	return type_for_stack (S_I8);
}
OrvaType *
r8 ()
{
	return type_for_stack (S_R8);
}
OrvaType *
obj ()
{
	return type_for_stack (S_OBJ);
}

// An index is valid when it is below the argument count, so 255 needs 256 arguments. The short
// form's 0xFF is unsigned 255, and the long form's 00 01 is little-endian 256. The truncated row
// has one operand byte where two are needed, and it is rejected although a ret stands before it.
TEST (Locals, ArgumentIndexBoundsOfShortAndLongForms)
{
	struct Case {
		const char *name;
		int nargs;
		std::vector<guint8> il;
		bool ok;
	} cases [] = {
		{ "ldarg.s 255 of 255", 255, { 0x0E, 0xFF, 0x26, 0x2A }, false },
		{ "ldarg.s 255 of 256", 256, { 0x0E, 0xFF, 0x26, 0x2A }, true },
		{ "ldarga.s 255 of 255", 255, { 0x0F, 0xFF, 0x26, 0x2A }, false },
		{ "starg.s 255 of 256", 256, { 0x16, 0x10, 0xFF, 0x2A }, true },
		{ "ldarg 256 of 256", 256, { 0xFE, 0x09, 0x00, 0x01, 0x26, 0x2A }, false },
		{ "ldarg 256 of 257", 257, { 0xFE, 0x09, 0x00, 0x01, 0x26, 0x2A }, true },
		{ "ldarga 256 of 257", 257, { 0xFE, 0x0A, 0x00, 0x01, 0x26, 0x2A }, true },
		{ "starg 256 of 256", 256, { 0x16, 0xFE, 0x0B, 0x00, 0x01, 0x2A }, false },
		{ "starg 256 of 257", 257, { 0x16, 0xFE, 0x0B, 0x00, 0x01, 0x2A }, true },
		{ "ldarg 65535 of 3", 3, { 0xFE, 0x09, 0xFF, 0xFF, 0x26, 0x2A }, false },
		{ "ldarg.0 without arguments", 0, { 0x02, 0x26, 0x2A }, false },
		{ "ldarg.3 of 4", 4, { 0x05, 0x26, 0x2A }, true },
		{ "truncated long form", 1, { 0x2A, 0xFE, 0x09, 0x00 }, false },
	};
	for (auto &k : cases) {
		SCOPED_TRACE (k.name);
		F3 f;
		// All arguments are int32, which leaves the index as the thing that decides a row.
		f.t.params.assign (k.nargs, i4 ());
		f.t.guard_page = true;
		int r = f.run ({}, k.il);
		if (k.ok) {
			EXPECT_GE (r, 0) << f.t.message;
		} else {
			// invalid () wants both a negative result and the text "Invalid IL", so a failure of
			// another kind does not pass for a bounds error.
			EXPECT_TRUE (f.invalid ()) << f.t.message;
		}
	}
}

// Besides the index, a store checks the value on the stack: an int64 does not go into an int32
// local, an int32 does not go into an object local, and an empty stack has nothing to store.
TEST (Locals, LocalIndexBoundsAndStoreCompatibility)
{
	struct Case {
		const char *name;
		std::vector<OrvaType *> locals;
		std::vector<guint8> il;
		bool ok;
	} cases [] = {
		{ "ldloc.s 1 of 1", { i4 () }, { 0x11, 0x01, 0x26, 0x2A }, false },
		{ "ldloca.s 0 of 1", { i4 () }, { 0x12, 0x00, 0x26, 0x2A }, true },
		{ "stloc.s 1 of 2", { i4 (), i4 () }, { 0x16, 0x13, 0x01, 0x2A }, true },
		{ "stloc 2 of 2", { i4 (), i4 () }, { 0x16, 0xFE, 0x0E, 0x02, 0x00, 0x2A }, false },
		{ "ldloc 1 of 2", { i4 (), i4 () }, { 0xFE, 0x0C, 0x01, 0x00, 0x26, 0x2A }, true },
		{ "ldloca 1 of 2", { i4 (), i4 () }, { 0xFE, 0x0D, 0x01, 0x00, 0x26, 0x2A }, true },
		{ "stloc.0 of int64 into int32", { i4 () }, { 0x16, 0x6A /* conv.i8 */, 0x0A, 0x2A }, false },
		{ "stloc.0 of int32 into object", { obj () }, { 0x16, 0x0A, 0x2A }, false },
		{ "stloc.0 with an empty stack", { i4 () }, { 0x0A, 0x2A }, false },
		{ "stloc.3 of 3", { i4 (), i4 (), i4 () }, { 0x16, 0x0D, 0x2A }, false },
	};
	for (auto &k : cases) {
		SCOPED_TRACE (k.name);
		F3 f;
		int r = f.run (k.locals, k.il);
		if (k.ok) {
			EXPECT_GE (r, 0) << f.t.message;
		} else {
			EXPECT_TRUE (f.invalid ()) << f.t.message;
		}
	}
}

// When stloc directly follows an int32 constant or ldnull, the constant's destination register is
// changed to that of the local and no move is emitted.
TEST (Locals, ConstantStoredRightAwayWritesTheLocal)
{
	F3 direct;
	ASSERT_GE (direct.run ({ i4 () }, { 0x1B /* ldc.i4.5 */, 0x0A, 0x2A }), 0) << direct.t.message;
	OrvaInst *k = find_ins (direct.cfg (), OP_ICONST);
	ASSERT_TRUE (k);
	EXPECT_EQ (5, k->inst_c0);
	EXPECT_EQ (direct.cfg ()->locals [0]->dreg, k->dreg);
	EXPECT_EQ (0, count_ins (direct.cfg (), OP_MOVE));

	// The nop parts the two instructions, so the constant keeps a register of its own and the
	// stloc emits a move.
	F3 with_nop;
	ASSERT_GE (with_nop.run ({ i4 () }, { 0x1B, 0x00, 0x0A, 0x2A }), 0);
	EXPECT_NE (with_nop.cfg ()->locals [0]->dreg, find_ins (with_nop.cfg (), OP_ICONST)->dreg);
	EXPECT_EQ (1, count_ins (with_nop.cfg (), OP_MOVE));

	// An int64 constant is not retargeted even when the stloc is adjacent: it has its own register
	// and one OP_LMOVE.
	std::vector<guint8> il = { 0x21 };
	put_i64 (il, 5);
	il.insert (il.end (), { 0x0A, 0x2A });
	F3 wide;
	ASSERT_GE (wide.run ({ i8 () }, il), 0) << wide.t.message;
	EXPECT_NE (wide.cfg ()->locals [0]->dreg, find_ins (wide.cfg (), OP_I8CONST)->dreg);
	EXPECT_EQ (1, count_ins (wide.cfg (), OP_LMOVE));

	// ldnull is an OP_ICONST of zero, so it is retargeted just like an int32 constant.
	F3 null;
	ASSERT_GE (null.run ({ obj () }, { 0x14 /* ldnull */, 0x0A, 0x2A }), 0) << null.t.message;
	OrvaInst *z = find_ins (null.cfg (), OP_ICONST);
	EXPECT_EQ (0, z->inst_c0);
	EXPECT_EQ (null.cfg ()->locals [0]->dreg, z->dreg);
}

// The fusion saves taking the local's address, which shows as an OP_VZERO on the local's own
// register with no OP_LDADDR.
TEST (Locals, LdlocaWithInitobjOnlyZeroesTheLocal)
{
	OrvaClass *s = f3_struct ("S8", 8, 0x02000010);
	// ldloca.s 0, then initobj with token 0x02000010 in little-endian order.
	std::vector<guint8> pair = { 0x12, 0x00, 0xFE, 0x15, 0x10, 0x00, 0x00, 0x02 };

	F3 fused;
	// Registered again because constructing an F3 clears the size table and resets the doubles;
	// the same holds for the two cases below.
	f3_struct ("S8", 8, 0x02000010);
	std::vector<guint8> il = pair;
	il.push_back (0x2A);
	ASSERT_GE (fused.run ({ &s->byval_arg }, il), 0) << fused.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "vzero", "br" }), fused.names (0));
	EXPECT_EQ (fused.cfg ()->locals [0]->dreg, find_ins (fused.cfg (), OP_VZERO)->dreg);
	EXPECT_EQ (0, count_ins (fused.cfg (), OP_LDADDR));

	// As the last code the pair is not fused (the initobj stand-in zeroes through the address).
	F3 last;
	f3_struct ("S8", 8, 0x02000010);
	last.t.guard_page = true;
	// The result is not checked, since this body ends without a ret; what counts is which
	// instructions were emitted.
	last.run ({ &s->byval_arg }, pair);
	EXPECT_EQ (1, count_ins (last.cfg (), OP_LDADDR));
	EXPECT_EQ (0, count_ins (last.cfg (), OP_VZERO));

	// A branch target on the initobj keeps the pair apart.
	F3 target;
	f3_struct ("S8", 8, 0x02000010);
	// The brtrue.s at 3 jumps to 5 + 3 = 8, the initobj, with the first address still on the
	// stack. The other path pops that address and loads it again at 6. Both paths need an address
	// on the stack at 8, so the ldloca at 6 cannot be absorbed.
	ASSERT_GE (target.run ({ &s->byval_arg }, { 0x12, 0x00, 0x16, 0x2D, 0x03, 0x26, 0x12, 0x00, 0xFE, 0x15, 0x10, 0x00, 0x00, 0x02, 0x2A }),
	        0)
	        << target.t.message;
	ASSERT_FALSE (names_at (target.cfg (), 6).empty ());
	EXPECT_EQ ("ldaddr", names_at (target.cfg (), 6) [0]);
	EXPECT_EQ (0, count_ins (target.cfg (), OP_VZERO));
}

// An int64 local at register v also has its two 32-bit halves at v + 1 and v + 2. All three must
// be marked, or a later step that looks at a half alone would take it for a value that cannot
// change through memory.
TEST (Locals, AddressOfALongLocalPinsBothHalves)
{
	F3 f;
	ASSERT_GE (f.run ({ i8 () }, { 0x12, 0x00, 0x26, 0x2A }), 0) << f.t.message;
	OrvaCompile *c = f.cfg ();
	int v = c->locals [0]->dreg;
	EXPECT_TRUE (c->locals [0]->flags & INST_FLAG_ADDRESS_TAKEN);
	EXPECT_TRUE (c->vreg_to_inst [v + 1]->flags & INST_FLAG_ADDRESS_TAKEN);
	EXPECT_TRUE (c->vreg_to_inst [v + 2]->flags & INST_FLAG_ADDRESS_TAKEN);
	EXPECT_TRUE (c->has_indirection);
}

TEST (Locals, SingleConstantEntersAsDouble)
{
	F3 f;
	// The operand is the float's four bytes in little-endian order, 0x3FC00000. The constant stays
	// a float in memory, yet its stack type is STACK_R8, which is why it can be stored in a double
	// local.
	std::vector<guint8> il = { 0x22, 0x00, 0x00, 0xC0, 0x3F /* 1.5f */, 0x0A, 0x2A };
	ASSERT_GE (f.run ({ r8 () }, il), 0) << f.t.message;
	OrvaInst *k = find_ins (f.cfg (), OP_R4CONST);
	ASSERT_TRUE (k);
	EXPECT_EQ (STACK_R8, k->type);
	EXPECT_EQ (1.5f, *(float *) k->inst_p0);
	std::vector<guint8> d = { 0x23 };
	put_i64 (d, 0x4004000000000000LL); // 2.5
	d.insert (d.end (), { 0x0A, 0x2A });
	F3 g;
	ASSERT_GE (g.run ({ r8 () }, d), 0) << g.t.message;
	EXPECT_EQ (2.5, *(double *) find_ins (g.cfg (), OP_R8CONST)->inst_p0);
}

// The struct is copied into a temporary once and loaded from it twice, so the two stack entries
// have registers of their own and do not share one.
TEST (Locals, DupOfAStructGoesThroughATemporary)
{
	F3 f;
	OrvaClass *s = f3_struct ("C", 8, 0);
	ASSERT_GE (f.run ({ &s->byval_arg }, { 0x06, 0x25, 0x0A, 0x0A, 0x2A }), 0) << f.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "vmove", "vmove", "vmove" }), names_at (f.cfg (), 1));
	OrvaInst *store = nullptr;
	std::vector<OrvaInst *> loads;
	// Collects the instructions that come from the dup at IL offset 1: the first is the store to
	// the temporary, those after it are the loads.
	for (OrvaInst *ins = f.t.block_at (0)->code; ins; ins = ins->next)
		if (ins->cil_code == f.cfg ()->cil_start + 1)
			(store ? loads.push_back (ins) : (void) (store = ins));
	ASSERT_EQ (2u, loads.size ());
	OrvaInst *temp = f.cfg ()->vreg_to_inst [store->dreg];
	ASSERT_TRUE (temp);
	EXPECT_EQ (&s->byval_arg, temp->inst_vtype);
	for (OrvaInst *l : loads) {
		EXPECT_EQ (store->dreg, l->sreg1);
		EXPECT_EQ (s, l->klass);
	}
	EXPECT_NE (loads [0]->dreg, loads [1]->dreg);
	EXPECT_EQ (2 + 2, f.t.result); // dup 2, two stores 1 each
}

// A double lives on the x87 register stack, so dropping it takes an instruction or the stack would
// keep growing. An int32 sits in a virtual register and can simply be forgotten.
TEST (Locals, PopDropsOnlyDoublesExplicitly)
{
	F3 d;
	ASSERT_GE (d.run ({ r8 () }, { 0x06, 0x26, 0x2A }), 0) << d.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "x86_fpop" }), names_at (d.cfg (), 1));
	F3 i;
	ASSERT_GE (i.run ({ i4 () }, { 0x06, 0x26, 0x2A }), 0) << i.t.message;
	EXPECT_TRUE (names_at (i.cfg (), 1).empty ());
}

TEST (Locals, VolatileLoadAndStoreGetFullBarriers)
{
	F3 f;
	OrvaType *p = type_for_stack (S_PTR);
	// ldloc.0; volatile. ldind.i4; ldloc.0; ldind.i4; pop; pop; ldloc.0; ldc.i4.1; volatile. stind.i4
	ASSERT_GE (f.run ({ p }, { 0x06, 0xFE, 0x13, 0x4A, 0x06, 0x4A, 0x26, 0x26, 0x06, 0x17, 0xFE, 0x13, 0x54, 0x2A }), 0)
	        << f.t.message;
	// The barrier follows a volatile load, so later accesses cannot move ahead of it; for the
	// store at 12 it comes first, so earlier accesses cannot move behind it.
	std::vector<std::string> first = names_at (f.cfg (), 3);
	EXPECT_EQ ((std::vector<std::string>{ "loadi4_membase", "memory_barrier" }), first);
	OrvaInst *load = find_ins (f.cfg (), OP_LOADI4_MEMBASE);
	EXPECT_EQ (INST_FLAG_VOLATILE, load->flags);
	EXPECT_EQ (4, load->next->backend.memory_barrier_kind);
	EXPECT_EQ ((std::vector<std::string>{ "loadi4_membase" }), names_at (f.cfg (), 5));
	// The prefix covers one access: the flag has to be cleared after the first ldind, or this load
	// would be volatile as well.
	EXPECT_EQ (0, load->next->next->next->flags); // the second ldind, after its ldloc.0
	EXPECT_EQ ((std::vector<std::string>{ "memory_barrier", "storei4_membase_reg" }), names_at (f.cfg (), 12));
}

// In turn: a double used as the address of a load, a double stored as an int32, and a pointer
// given as the value to opcode 0x56.
TEST (Locals, IndirectOperandsMustFitTheirRegisters)
{
	for (auto il : std::vector<std::vector<guint8>>{ { 0x06, 0x4A, 0x26, 0x2A }, { 0x07, 0x06, 0x54, 0x2A }, { 0x07, 0x07, 0x56, 0x2A } }) {
		F3 f;
		// local 0 a double, local 1 a pointer: a double is neither an address nor an int.
		f.run ({ r8 (), type_for_stack (S_PTR) }, il);
		EXPECT_TRUE (f.invalid ()) << f.t.message;
	}
}

// A null cannot make an old object point to a young one, so it needs no card mark. The stored
// object in local 1 does.
TEST (Locals, NullStoredByStindRefGetsNoBarrier)
{
	guint8 cards [64] = {};
	test_card_table = TestCardTable{ cards, 9, 0, false, nullptr, 0 };
	for (bool null : { true, false }) {
		F3 f;
		f.t.locals = { type_for_stack (S_PTR), obj () };
		f.t.il = { 0x06, null ? (guint8) 0x14 : (guint8) 0x07, 0x51 /* stind.ref */, 0x2A };
		f.t.prepare ();
		// Set between prepare () and run (), as the compile does not exist earlier and the
		// translation reads the flag.
		f.cfg ()->gen_write_barriers = 1;
		ASSERT_GE (f.t.run (), 0) << f.t.message;
		// The card-marking sequence ends with one OP_DUMMY_USE, so counting these counts the
		// barriers.
		EXPECT_EQ (null ? 0 : 1, count_ins (f.cfg (), OP_DUMMY_USE));
	}
	// The global points to cards, which lives on this frame, so it has to be cleared before the
	// function returns.
	test_card_table = TestCardTable{};
}

// The policy callback receives nothing but the method, so the test passes the wanted answer
// through this variable.
int answer;
int
policy (OrvaMethod *)
{
	return answer;
}

// With no policy set, break becomes a call. With the three answers tried here it becomes a nop; 2
// and the unknown 7 also print a warning.
TEST (Locals, BreakFollowsThePolicy)
{
	{
		F3 f;
		ASSERT_GE (f.run ({}, { 0x01, 0x2A }), 0) << f.t.message;
		EXPECT_EQ ((std::vector<std::string>{ "voidcall" }), names_at (f.cfg (), 0));
	}
	struct {
		int answer;
		const char *warning;
	} cases [] = { { 1, nullptr }, { 2, "kdx no longer supported" }, { 7, "Incorrect value returned from break policy callback" } };
	for (auto &k : cases) {
		F3 f;
		answer = k.answer;
		// Set after the F3 is built; its destructor removes the policy, so the next case and later
		// tests start without one.
		orva_set_break_policy (policy);
		testing::internal::CaptureStderr ();
		ASSERT_GE (f.run ({}, { 0x01, 0x2A }), 0) << f.t.message;
		std::string err = testing::internal::GetCapturedStderr ();
		EXPECT_EQ (1, count_ins (f.cfg (), OP_NOP)) << k.answer;
		EXPECT_EQ (0, count_ins (f.cfg (), OP_VOIDCALL));
		if (k.warning) {
			EXPECT_NE (err.find (k.warning), std::string::npos) << err;
		}
	}
}

} // namespace
