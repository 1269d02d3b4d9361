// Control flow: conditional branches and their compares, switch, leave through finally and
// catch handlers, ret in its forms, and the zero-initialisation of variables by type.
#include <gtest/gtest.h>

#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"

namespace {

OrvaType *
t_of (int st)
{
	return type_for_stack (st);
}

struct Tr {
	Translation t;
	RealHandlers handlers;
	int run (std::vector<OrvaType *> locals, std::vector<guint8> il)
	{
		t.locals = locals;
		t.il = il;
		return t.run ();
	}
	// Holds just for a failed translation whose message names invalid IL. A compile refused for
	// another reason, such as an unsupported opcode, does not count.
	bool invalid () const { return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos; }
};

TEST (Branches, TruncatedOrUntypableBrtrueIsRejected)
{
	Tr truncated;
	// The body ends right after the opcode, so its displacement byte would lie past the end of the
	// code.
	truncated.t.guard_page = true;
	EXPECT_LT (truncated.run ({ t_of (S_I4) }, { 0x06, 0x2D }), 0);
	EXPECT_TRUE (truncated.invalid ()) << truncated.t.message;
	for (int st : { S_R8, S_VT }) {
		Tr r;
		// The long form with displacement 0 is well formed and lands on the ret, so the type of
		// the operand is the one thing left to refuse. Doubles and structs have no zero test.
		EXPECT_LT (r.run ({ t_of (st) }, { 0x06, 0x3A, 0, 0, 0, 0, 0x2A }), 0) << stack_type_names [st];
		EXPECT_TRUE (r.invalid ());
	}
}

TEST (Branches, BrfalseOfLongComparesWithA64BitZero)
{
	Tr r;
	// Displacement 0 leads to the ret at offset 3, which is also the fall-through, so both ways
	// out of the branch are valid.
	ASSERT_GE (r.run ({ t_of (S_I8) }, { 0x06, 0x2C, 0x00, 0x2A }), 0) << r.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "i8const", "lcompare", "long_beq" }), names_at (r.t.cfg (), 1));
	OrvaInst *k = find_ins (r.t.cfg (), OP_I8CONST);
	EXPECT_EQ (0, k->inst_l);
	// The zero is a real 64-bit constant in a register and the compare reads it as its second
	// operand. Objects, in the next test, compare with an immediate instead.
	EXPECT_EQ (k->dreg, find_ins (r.t.cfg (), OP_LCOMPARE)->sreg2);
}

TEST (Branches, BrtrueOfObjectComparesWithZero)
{
	Tr r;
	ASSERT_GE (r.run ({ t_of (S_OBJ) }, { 0x06, 0x2D, 0x00, 0x2A }), 0) << r.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "icompare_imm", "int_bne_un" }), names_at (r.t.cfg (), 1));
}

TEST (Branches, ValuesBelowTheOperandsAreStoredBeforeTheCompare)
{
	// Two ints stay below the operands of beq.s; both successors pop them.
	Tr r;
	// Four values are pushed and beq.s at offset 4 takes the top two. Two ints remain, and with
	// displacement 0 the taken and the fall-through path both arrive at offset 6.
	ASSERT_GE (r.run ({ t_of (S_I4), t_of (S_I4) }, { 0x06, 0x06, 0x06, 0x07, 0x2E, 0x00, 0x26, 0x26, 0x2A }), 0) << r.t.message;
	OrvaBasicBlock *bb = r.t.block_at (0);
	ASSERT_TRUE (bb->last_ins);
	EXPECT_EQ (OP_INT_BEQ, bb->last_ins->opcode);
	// The compare must sit directly before its branch, because the branch reads the flags that the
	// compare sets.
	EXPECT_EQ (OP_ICOMPARE, bb->last_ins->prev->opcode);
	OrvaBasicBlock *next = r.t.block_at (6);
	ASSERT_TRUE (next);
	EXPECT_EQ (2, next->in_scount);
	int stores = 0;
	// Counts writes to the registers in which the successor expects its incoming stack. The scan
	// stops at the compare, so a store placed between compare and branch would be missing from the
	// count of 2.
	for (OrvaInst *ins = bb->code; ins != bb->last_ins->prev; ins = ins->next)
		for (int k = 0; k < next->in_scount; ++k)
			stores += ins->dreg == next->in_stack [k]->dreg;
	EXPECT_EQ (2, stores);
}

TEST (Branches, CompareAndBranchOfIncomparableTypesIsRejected)
{
	Tr r;
	EXPECT_LT (r.run ({ t_of (S_I4), t_of (S_I8) }, { 0x06, 0x07, 0x2E, 0x00, 0x2A }), 0);
	EXPECT_TRUE (r.invalid ());
	Tr ok;
	// The ordered branch accepts an object against a native pointer, although cgt refuses the same
	// pair in the arithmetic tests. The branch and the set forms follow different type rules here.
	ASSERT_GE (ok.run ({ t_of (S_OBJ), t_of (S_PTR) }, { 0x06, 0x07, 0x32 /* blt.s */, 0x00, 0x2A }), 0) << ok.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "icompare", "int_blt" }), names_at (ok.t.cfg (), 2));
}

std::vector<guint8>
switch_il (guint32 n, std::vector<gint32> disps, guint8 load = 0x06)
{
	// The count n is written independently of the number of displacements, so a test can announce
	// more cases than the body holds. Displacements are relative to the first byte after the
	// table.
	std::vector<guint8> il = { load, 0x45 };
	put_i32 (il, (gint32) n);
	for (gint32 d : disps)
		put_i32 (il, d);
	return il;
}

TEST (Switch, NoCasesComparesWithZeroAndHasAnEmptyTable)
{
	Tr r;
	std::vector<guint8> il = switch_il (0, {});
	il.push_back (0x2A);
	ASSERT_GE (r.run ({ t_of (S_I4) }, il), 0) << r.t.message;
	std::vector<std::string> names = names_at (r.t.cfg (), 1);
	// The index is first compared with the number of cases, and the unsigned branch sends a
	// negative index to the default as well. The rest scales the index, adds the address of the
	// table, loads the target and jumps to it. With no cases the compare is against 0, so every
	// index takes the default, yet the whole sequence is still emitted.
	EXPECT_EQ ((std::vector<std::string>{ "icompare_imm", "int_bge_un", "shl_imm", "jump_table", "int_add",
	                   "load_membase", "br_reg" }),
	        names);
	OrvaInst *cmp = find_ins (r.t.cfg (), OP_ICOMPARE_IMM);
	EXPECT_EQ (0, cmp->inst_imm);
	OrvaInst *jt = find_ins (r.t.cfg (), OP_JUMP_TABLE);
	auto *table = (OrvaJumpInfoBBTable *) jt->inst_p0;
	EXPECT_EQ (0, table->table_size);
	EXPECT_EQ (ORVA_PATCH_INFO_SWITCH, jt->inst_c1);
}

TEST (Switch, TargetsAreIndirectAndTheirBlocksLinked)
{
	// switch (2 cases: +1, +0), then pop-free targets: ldc.i4.0 pop ret at each.
	Tr r;
	// The load, the opcode, the count and two displacements take 1 + 1 + 4 + 8 = 14 bytes. The
	// default is therefore offset 14, displacement 1 means offset 15, and displacement 0 falls on
	// the default again.
	std::vector<guint8> il = switch_il (2, { 1, 0 });
	il.insert (il.end (), { 0x2A, 0x2A });
	ASSERT_GE (r.run ({ t_of (S_I4) }, il), 0) << r.t.message;
	OrvaBasicBlock *deflt = r.t.block_at (14);
	OrvaBasicBlock *one = r.t.block_at (15);
	ASSERT_TRUE (deflt && one);
	// The default block carries the flag too, since the second case reaches it through the table.
	EXPECT_TRUE (deflt->flags & BB_INDIRECT_TARGET);
	EXPECT_TRUE (one->flags & BB_INDIRECT_TARGET);
	OrvaInst *jt = find_ins (r.t.cfg (), OP_JUMP_TABLE);
	auto *table = (OrvaJumpInfoBBTable *) jt->inst_p0;
	ASSERT_EQ (2, table->table_size);
	// Entries keep the order of the cases, not of the addresses: case 0 is the later block.
	EXPECT_EQ (one, table->table [0]);
	EXPECT_EQ (deflt, table->table [1]);
}

TEST (Switch, InvalidForms)
{
	Tr wide;
	std::vector<guint8> il = switch_il (0, {});
	il.push_back (0x2A);
	// The index must be an int, so a long is refused even though the table is empty.
	EXPECT_LT (wide.run ({ t_of (S_I8) }, il), 0);
	EXPECT_TRUE (wide.invalid ());
	// The body holds two displacements. Three cases run just past the end. The large counts test
	// the size computation: 0x40000000 * 4 is 2^32, which wraps to 0 in 32 bits and would look
	// like an empty table, and 0xFFFFFFFF * 4 wraps to 0xFFFFFFFC.
	for (guint32 n : { 3u, 0x40000000u, 0xFFFFFFFFu }) {
		Tr past;
		past.t.guard_page = true;
		std::vector<guint8> p = switch_il (n, { 0, 0 });
		p.push_back (0x2A);
		EXPECT_LT (past.run ({ t_of (S_I4) }, p), 0) << n;
	}
}

// Two nested try blocks with finally handlers:
//   0: leave.s -> T     inner try [0,2), outer try [0,5)
//   2: endfinally       inner handler
//   3: leave.s -> 6
//   5: endfinally       outer handler
//   6: ret
std::vector<ClauseSpec>
nested_finally ()
{
	// Each clause lists its kind, then start and length of the try block, then start and length of
	// the handler. The inner clause comes first, the order in which IL lists nested clauses and in
	// which the handlers must run.
	return { { 2, 0, 2, 2, 1, 0 }, { 2, 0, 5, 5, 1, 0 } };
}

// Walks the blocks in layout order and counts the handler calls made by the instruction at
// il_offset. The start offset of each called handler is appended in emission order. The vector is
// not cleared, so a caller that uses it twice must do that itself.
int
call_handlers_at (OrvaCompile *cfg, int il_offset, std::vector<int> *handler_offsets)
{
	int n = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode == OP_CALL_HANDLER && ins->cil_code == cfg->cil_start + il_offset) {
				++n;
				handler_offsets->push_back ((int) (ins->inst_target_bb->cil_code - cfg->cil_start));
			}
	return n;
}

TEST (Leave, OutOfTwoFinallyBlocksCallsBothInnerFirst)
{
	Tr r;
	r.t.clauses = nested_finally ();
	// The leave at 3 follows an endfinally: unreachable code, translated only without verification.
	r.t.skip_verification = true;
	// The first leave ends at offset 2, and 2 + 4 = 6 lies outside both try blocks. The second
	// ends at 5 and goes to 5 + 1 = 6.
	ASSERT_GE (r.run ({}, { 0xDE, 0x04, 0xDC, 0xDE, 0x01, 0xDC, 0x2A }), 0) << r.t.message;
	std::vector<int> handlers;
	EXPECT_EQ (2, call_handlers_at (r.t.cfg (), 0, &handlers));
	EXPECT_EQ ((std::vector<int>{ 2, 5 }), handlers);
	EXPECT_EQ ((std::vector<std::string>{ "call_handler", "call_handler", "br" }), names_at (r.t.cfg (), 0));
	EXPECT_TRUE (r.t.block_at (0)->calls_handler);
	handlers.clear ();
	// Offset 3 lies in the outer try block but not in the inner one, so just the outer handler is
	// called.
	EXPECT_EQ (1, call_handlers_at (r.t.cfg (), 3, &handlers));
	EXPECT_EQ (std::vector<int>{ 5 }, handlers);
}

TEST (Leave, ToATargetInTheOuterTryCallsOnlyTheInnerHandler)
{
	Tr r;
	r.t.clauses = nested_finally ();
	// Here the first leave goes to 2 + 1 = 3, which is still inside the outer try block [0,5).
	// That also makes the code at 3 reachable, so verification can stay on.
	ASSERT_GE (r.run ({}, { 0xDE, 0x01, 0xDC, 0xDE, 0x01, 0xDC, 0x2A }), 0) << r.t.message;
	std::vector<int> handlers;
	EXPECT_EQ (1, call_handlers_at (r.t.cfg (), 0, &handlers));
	EXPECT_EQ (std::vector<int>{ 2 }, handlers);
}

// Nested catch handlers:
//   0: leave.s -> 10     outer try [0,2)
//   2: pop               outer catch [2,10)
//   3: leave.s -> 8      inner try [3,5)
//   5: pop               inner catch [5,8)
//   6: leave.s -> 10     (inside both handlers)
//   8: leave.s -> 10
//  10: ret
std::vector<guint8>
nested_catch_il ()
{
	// Each catch handler starts with a pop, because the caught exception is on the stack at entry
	// and leave does not need it.
	return { 0xDE, 0x08, 0x26, 0xDE, 0x03, 0x26, 0xDE, 0x02, 0xDE, 0x00, 0x2A };
}

TEST (Leave, FromNestedCatchesChecksForAPendingAbortPerHandler)
{
	// The check is a call to this helper, so it must be registered before the translation emits
	// that call.
	register_helper ("orva_thread_get_undeniable_exception", (gconstpointer) orva_thread_get_undeniable_exception, "object");
	Tr r;
	r.t.clauses = { { 0, 3, 2, 5, 3, 0 }, { 0, 0, 2, 2, 8, 0 } };
	ASSERT_GE (r.run ({}, nested_catch_il ()), 0) << r.t.message;
	auto throws_at = [&] (int off) {
		int n = 0;
		for (const std::string &s : names_at (r.t.cfg (), off))
			n += s == "throw";
		return n;
	};
	// The number of checks is the number of catch handlers that contain the leave, not the number
	// it exits. Offset 0 is in a try block only. Offset 3 stays within the outer handler by going
	// to 8 and still gets one check. Offset 6 is inside both handlers and gets two.
	EXPECT_EQ (0, throws_at (0));
	EXPECT_EQ (1, throws_at (3));
	EXPECT_EQ (2, throws_at (6));
	EXPECT_EQ (1, throws_at (8));
	std::vector<std::string> at6 = names_at (r.t.cfg (), 6);
	// One check asks for the pending exception, compares it with null, branches past the throw if
	// there is none and throws it otherwise. The jump to the leave's target comes last, after the
	// checks.
	EXPECT_EQ ("call", at6 [0]);
	EXPECT_EQ ("compare_imm", at6 [1]);
	EXPECT_EQ ("int_beq", at6 [2]);
	EXPECT_EQ ("throw", at6 [3]);
	EXPECT_EQ ("br", at6.back ());
}

TEST (Leave, NoAbortCheckInARuntimeInvokeWrapper)
{
	register_helper ("orva_thread_get_undeniable_exception", (gconstpointer) orva_thread_get_undeniable_exception, "object");
	Tr r;
	r.t.clauses = { { 0, 3, 2, 5, 3, 0 }, { 0, 0, 2, 2, 8, 0 } };
	r.t.il = nested_catch_il ();
	r.t.prepare ();
	// The method exists once prepare () has run, so its wrapper type is set between prepare () and
	// run (). The body and clauses are those of the test above, where the checks do appear.
	r.t.method->wrapper_type = ORVA_WRAPPER_RUNTIME_INVOKE;
	ASSERT_GE (r.t.run (), 0) << r.t.message;
	EXPECT_EQ (0, count_ins (r.t.cfg (), OP_THROW));
}

// ret of a method with a result: prepared with the return type and variables set.
struct RetTr : Tr {
	// The order matters: prepare () creates the compile and the method, and the return type and
	// variables can be set on them only afterwards, before run () translates the body. vret_addr
	// is created just for results written through an address passed by the caller.
	int run_ret (OrvaType *ret, bool vret_addr, std::vector<OrvaType *> locals, std::vector<guint8> il)
	{
		t.locals = locals;
		t.il = il;
		t.prepare ();
		OrvaCompile *cfg = t.cfg ();
		t.method->signature->ret = ret;
		cfg->ret = orva_compile_create_var (cfg, ret, OP_LOCAL);
		if (vret_addr)
			cfg->vret_addr = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_ARG);
		// The log is shared between tests, so it is emptied here to leave only the values this
		// translation returns.
		call_lowering_log () = CallLoweringLog ();
		return t.run ();
	}
};

TEST (Ret, StructThroughTheHiddenAddress)
{
	RetTr r;
	OrvaType *st = &test_struct_class ()->byval_arg;
	ASSERT_GE (r.run_ret (st, true, { st }, { 0x06, 0x2A }), 0) << r.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "move", "storev_membase", "br" }), names_at (r.t.cfg (), 1));
	OrvaInst *mv = find_ins (r.t.cfg (), OP_MOVE);
	EXPECT_EQ (STACK_MP, mv->type);
	EXPECT_EQ (r.t.cfg ()->vret_addr->dreg, mv->sreg1);
	OrvaInst *store = find_ins (r.t.cfg (), OP_STOREV_MEMBASE);
	// For a store the dreg is the base address, so it is read and not written. It must be the
	// register that received the copy of the hidden address.
	EXPECT_EQ (mv->dreg, store->dreg);
	EXPECT_EQ (test_struct_class (), store->klass);
	// The struct is already in the caller's memory, so the back end gets no return value to place.
	EXPECT_TRUE (call_lowering_log ().setret_values.empty ());
}

TEST (Ret, StructWithoutHiddenAddressGoesToTheReturnVariable)
{
	RetTr r;
	OrvaType *st = &test_struct_class ()->byval_arg;
	ASSERT_GE (r.run_ret (st, false, { st }, { 0x06, 0x2A }), 0) << r.t.message;
	// Without a hidden address the struct is copied as a whole into the variable held in cfg->ret.
	EXPECT_EQ ((std::vector<std::string>{ "vmove", "br" }), names_at (r.t.cfg (), 1));
}

TEST (Ret, ScalarGoesThroughTheBackEnd)
{
	RetTr r;
	ASSERT_GE (r.run_ret (t_of (S_R8), false, { t_of (S_R8) }, { 0x06, 0x2A }), 0) << r.t.message;
	// The back end used in the tests records the value in its log, so the jump to the end block is
	// the one instruction left at the ret.
	EXPECT_EQ (std::vector<std::string>{ "br" }, names_at (r.t.cfg (), 1));
	ASSERT_EQ (1u, call_lowering_log ().setret_values.size ());
	EXPECT_EQ (STACK_R8, call_lowering_log ().setret_values [0]->type);
}

TEST (Ret, ValueLeftOrMissingIsInvalid)
{
	RetTr two;
	// Two ints are pushed and ret takes one. The stack must be empty after that, so the leftover
	// value is an error, as is the missing one in the next case.
	EXPECT_LT (two.run_ret (t_of (S_I4), false, {}, { 0x16, 0x17, 0x2A }), 0);
	EXPECT_TRUE (two.invalid ());
	RetTr none;
	EXPECT_LT (none.run_ret (t_of (S_I4), false, {}, { 0x2A }), 0);
	EXPECT_TRUE (none.invalid ());
	RetTr wrong;
	EXPECT_LT (wrong.run_ret (t_of (S_I4), false, { t_of (S_OBJ) }, { 0x06, 0x2A }), 0);
	Tr void_with_value;
	EXPECT_LT (void_with_value.run ({}, { 0x16, 0x2A }), 0);
	EXPECT_TRUE (void_with_value.invalid ());
}

TEST (Ret, ProfilerLeaveHookAtEveryRootRet)
{
	register_helper ("orva_profiler_method_leave", (gconstpointer) orva_profiler_method_leave, "void");
	Tr r;
	// The branch at offset 1 goes to 3 + 1 = 4, so the rets at 3 and 4 end two separate blocks and
	// each needs its own hook call.
	r.t.il = { 0x06, 0x2C, 0x01, 0x2A, 0x2A };
	r.t.locals = { t_of (S_I4) };
	r.t.prepare ();
	r.t.cfg ()->prof_options = 1 << 12;
	ASSERT_GE (r.t.run (), 0) << r.t.message;
	EXPECT_EQ (2, count_ins (r.t.cfg (), OP_VOIDCALL));
	OrvaCallInst *call = (OrvaCallInst *) find_ins (r.t.cfg (), OP_VOIDCALL);
	EXPECT_EQ ((gpointer) orva_profiler_method_leave, call->target);
	ASSERT_TRUE (call->args && call->args [0]);
	// The hook's argument is the method pointer itself, marked as a method constant so that it can
	// be patched.
	EXPECT_EQ (r.t.method, call->args [0]->inst_p0);
	EXPECT_EQ (ORVA_PATCH_INFO_METHODCONST, call->args [0]->inst_c1);
}

TEST (InitRvar, InstructionByKindOfType)
{
	harness_init_classes ();
	OrvaClass *en = harness_class ("Tests", "Color", true);
	en->enumtype = 1;
	// An enum is initialised by its underlying type, so this one takes the integer path and not
	// the struct path.
	enum_basetypes () [en] = harness_type (ORVA_TYPE_U1);
	struct {
		OrvaType *type;
		int opcode;
		// The plain integer constants leave the stack type unset (STACK_INV), while pointers,
		// doubles and structs get a real one. A byref to int counts as a pointer, not as an int.
		int stack_type;
	} cases [] = {
		{ &orva_defaults.int32_class->this_arg, OP_ICONST, STACK_PTR },
		{ harness_type (ORVA_TYPE_BOOLEAN), OP_ICONST, STACK_INV },
		{ harness_type (ORVA_TYPE_U4), OP_ICONST, STACK_INV },
		{ &en->byval_arg, OP_ICONST, STACK_INV },
		{ harness_type (ORVA_TYPE_I8), OP_I8CONST, STACK_INV },
		{ harness_type (ORVA_TYPE_R4), OP_R8CONST, STACK_R8 },
		{ harness_type (ORVA_TYPE_R8), OP_R8CONST, STACK_R8 },
		{ &test_struct_class ()->byval_arg, OP_VZERO, STACK_VTYPE },
		{ harness_type (ORVA_TYPE_TYPEDBYREF), OP_VZERO, STACK_VTYPE },
		{ harness_type (ORVA_TYPE_OBJECT), OP_ICONST, STACK_PTR },
		{ harness_type (ORVA_TYPE_I), OP_ICONST, STACK_PTR },
	};
	for (auto &c : cases) {
		// A new compile for each case, so that last_ins below can be nothing but the initialising
		// instruction.
		BuilderCompile b;
		OrvaInst *ins = emit_init_rvar (b.cfg (), 42, c.type);
		EXPECT_EQ (c.opcode, ins->opcode) << orva_inst_name (ins->opcode);
		EXPECT_EQ (c.stack_type, ins->type);
		EXPECT_EQ (42, ins->dreg);
		EXPECT_EQ (ins, b.bb->last_ins);
		if (ins->opcode == OP_R8CONST) {
			// The constant is reached through a pointer to a double, and this holds for the R4
			// variable too.
			EXPECT_EQ (0.0, *(double *) ins->inst_p0);
		}
		if (ins->opcode == OP_VZERO) {
			EXPECT_TRUE (ins->klass);
		}
		if (ins->opcode == OP_ICONST || ins->opcode == OP_I8CONST) {
			// OP_ICONST uses the low 32 bits of the field, so only those are tested. A long
			// constant must be zero in all 64.
			EXPECT_EQ (0, ins->inst_l & (ins->opcode == OP_ICONST ? 0xFFFFFFFFll : -1ll));
		}
	}
}

} // namespace

namespace {

// ret of an inlined void body: only the jump to the inline's end block, and no profiler call.
TEST (Ret, InlinedVoidBodyJumpsToTheEndBlockOnly)
{
	register_helper ("orva_profiler_method_leave", (gconstpointer) orva_profiler_method_leave, "void");
	Tr root;
	// A root method is translated first to get a complete compile. Profiling is switched on after
	// that, so a hook call found later could come only from the inlined body.
	root.t.il = { 0x2A };
	ASSERT_GE (root.t.run (), 0);
	OrvaCompile *cfg = root.t.cfg ();
	cfg->prof_options = 1 << 12;

	static const guint8 code [] = { 0x2A };
	OrvaMethodHeader *header = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
	header->code = code;
	header->code_size = 1;
	header->max_stack = 8;
	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper));
	mw->header = header;
	OrvaMethod *inlinee = &mw->method;
	inlinee->is_emitted = 1;
	inlinee->name = "Inlinee";
	inlinee->klass = harness_class ("Tests", "Callee", false);
	inlinee->klass->image = harness_image (nullptr);
	inlinee->signature = make_sig (harness_type (ORVA_TYPE_VOID), {});

	OrvaBasicBlock *start = block_new (cfg);
	OrvaBasicBlock *end = block_new (cfg);
	// Emission continues in the current block, so it must be the start block of the inline before
	// the translation begins.
	cfg->cbb = start;
	OrvaInst *no_args [1] = { nullptr };
	// Passing a start and an end block makes this an inline. The root translation in the
	// arithmetic tests passes null for both.
	ASSERT_GE (orva_method_to_ir (cfg, inlinee, start, end, nullptr, nullptr, no_args, 0, FALSE), 0)
	        << (cfg->exception_message ? cfg->exception_message : "");
	int calls = 0, brs = 0;
	for (OrvaBasicBlock *bb = start; bb && bb != end; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			calls += ins->opcode == OP_VOIDCALL;
			if (ins->opcode == OP_BR) {
				++brs;
				// Two jumps are expected: the start block may jump into the body, and from the
				// body the one allowed target is the end block.
				EXPECT_TRUE (ins->inst_target_bb == end || bb == start) << "only the jump to the end block";
			} else {
				// Any opcode other than the jump fails, which also covers a stored result or a
				// call of another kind.
				ADD_FAILURE () << "unexpected " << orva_inst_name (ins->opcode);
			}
		}
	}
	EXPECT_EQ (0, calls);
	EXPECT_GE (brs, 1);
}

} // namespace
