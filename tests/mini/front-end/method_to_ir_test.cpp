// The translator driver, stack merging at joins and exception clauses, through synthetic
// methods and the test handlers.
#include <gtest/gtest.h>
#include <signal.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-verify.h"
#include "mini/ir/jit-core.h"
#include "tests/mini/translator_harness.h"

extern OrvaDebugOptions test_debug_options;

namespace {

struct InvalidCase {
	const char *name;
	std::vector<guint8> il;
	// Passed on as guard_page. It is true in the rows where decoding would need a byte past the
	// last one: a missing next opcode, or an operand or switch table cut short.
	bool guard;
};

// The smallest valid body still gives four blocks in a fixed chain: entry, init, the block for
// offset 0 and exit. The links are checked first on the blocks themselves and then through the
// text dump that later tests compare against.
TEST (MethodToIr, RetAloneGivesEntryInitBodyExit)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x2A };
	ASSERT_GE (t.run (), 0) << t.message;
	OrvaCompile *c = t.cfg ();
	ASSERT_EQ (c->bb_entry->block_num, 0);
	OrvaBasicBlock *init = c->bb_entry->next_bb;
	ASSERT_EQ (init, c->bb_init);
	OrvaBasicBlock *body = init->next_bb;
	ASSERT_NE (body, nullptr);
	EXPECT_EQ (body->cil_code, c->cil_start);
	EXPECT_EQ (body->next_bb, c->bb_exit);
	// The exit block is created second, so its number is 1 although it ends the chain. The dump
	// numbers blocks by their place in the chain instead, which is why the same block appears as
	// B3 below.
	EXPECT_EQ (c->bb_exit->block_num, 1);
	EXPECT_EQ (c->bb_exit->next_bb, nullptr);
	EXPECT_EQ (t.text (),
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "B2: il=0 out: B3\n"
	        "  br [B3]\n"
	        "B3: out:\n");
}

// Several rows begin with ret, so the broken instruction after it can't be reached, yet the method
// must still be rejected. Truncated operands are thus errors anywhere in the body, unlike the dead
// pop in UnreachableCodeIsSkipped, which is passed over.
TEST (MethodToIr, InvalidIlTable)
{
	TestHandlers h;
	// Short branch operands are signed and count from the next instruction: 0x05 at offset 0 leads
	// to 2 + 5 = 7 in a body of 3 bytes, and 0x80 to 2 - 128 = -126. The huge switch count times 4
	// bytes per target wraps to 0xfffffffc in 32 bits, so a size check done in that width could
	// let it through.
	const InvalidCase cases [] = {
		{ "ldc.i4.0 alone runs off the end", { 0x16 }, true },
		{ "branch past the end", { 0x2B, 0x05, 0x2A }, false },
		{ "branch before the start", { 0x2B, 0x80, 0x2A }, false },
		// ldc.i4.0; brtrue.s 4 (the operand byte of ldc.i4.s 42); pop; ret
		{ "branch into an instruction", { 0x16, 0x2D, 0x01, 0x1F, 0x2A, 0x26, 0x2A }, false },
		{ "br.s truncated as the last byte", { 0x2A, 0x2B }, true },
		{ "br truncated", { 0x2A, 0x38, 0x00, 0x00 }, true },
		{ "switch with a truncated count", { 0x2A, 0x45, 0x01, 0x00 }, true },
		{ "switch with a truncated table", { 0x2A, 0x45, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, true },
		{ "switch with a huge count", { 0x2A, 0x45, 0xff, 0xff, 0xff, 0xff }, true },
		{ "opcode without a handler", { 0x24, 0x2A }, false },
		{ "0x77", { 0x77, 0x2A }, false },
		{ "0x78", { 0x78, 0x2A }, false },
		{ "truncated two-byte opcode", { 0x2A, 0xFE }, true },
		{ "stack underflow", { 0x26, 0x2A }, false },
		{ "ret with a value left", { 0x16, 0x2A }, false },
	};
	for (const InvalidCase &k : cases) {
		SCOPED_TRACE (k.name);
		Translation t;
		t.il = k.il;
		t.guard_page = k.guard;
		EXPECT_EQ (t.run (), -1);
		EXPECT_EQ (t.kind, ORVA_EXCEPTION_INVALID_PROGRAM);
		// Searching backwards from position 0 can only match at the start, so this tests for a
		// prefix. What follows the prefix differs from row to row.
		EXPECT_EQ (t.message.rfind ("Invalid IL code in Tests.Synthetic:M: ", 0), 0u) << t.message;
		EXPECT_EQ (t.message.back (), '\n');
	}
}

TEST (MethodToIr, EmptyBody)
{
	TestHandlers h;
	Translation t;
	t.empty = true;
	EXPECT_EQ (t.run (), -1);
	EXPECT_EQ (t.kind, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_EQ (t.message, "Invalid IL code in Tests.Synthetic:M: method body is empty.\n");
}

// The constant load takes the one byte at offset 0, so the position reported is 1, where the next
// opcode should have been.
TEST (MethodToIr, RunningOffTheEndNamesThePosition)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x16 };
	t.guard_page = true;
	EXPECT_EQ (t.run (), -1);
	EXPECT_NE (t.message.find ("IL_0001: end of code"), std::string::npos) << t.message;
}

// The body is a lone ret that never touches the variable, so the rejection has to come from the
// declared types themselves and not from a use of them.
TEST (MethodToIr, VoidOrTypeVariableLocalsAndParametersAreInvalid)
{
	TestHandlers h;
	OrvaType tvar = {};
	tvar.type = ORVA_TYPE_VAR;
	struct {
		const char *name;
		bool local;
		OrvaType *type;
	} cases [] = {
		{ "void local", true, harness_type (ORVA_TYPE_VOID) },
		{ "void parameter", false, harness_type (ORVA_TYPE_VOID) },
		{ "type-variable local", true, &tvar },
		{ "type-variable parameter", false, &tvar },
	};
	for (auto &k : cases) {
		SCOPED_TRACE (k.name);
		Translation t;
		t.il = { 0x2A };
		(k.local ? t.locals : t.params).push_back (k.type);
		EXPECT_EQ (t.run (), -1);
		EXPECT_EQ (t.kind, ORVA_EXCEPTION_INVALID_PROGRAM);
	}
}

// Both bytes make the method invalid, but only 0x24 is also reported on stderr as lacking a
// handler. 0x77 has to fail without that line, so the two are told apart by the captured output
// and not by the result.
TEST (MethodToIr, MissingHandlerLogsTheByte)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x24, 0x2A };
	testing::internal::CaptureStderr ();
	EXPECT_EQ (t.run (), -1);
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_NE (err.find ("opcode 0x24 not handled"), std::string::npos) << err;

	Translation u;
	u.il = { 0x77, 0x2A };
	testing::internal::CaptureStderr ();
	EXPECT_EQ (u.run (), -1);
	err = testing::internal::GetCapturedStderr ();
	EXPECT_EQ (err.find ("not handled"), std::string::npos) << err;
}

// Offsets 0 and 2 get a sequence point because the stack is empty there. Offset 1 gets none, as
// the constant is still waiting for its pop. The entry and exit points carry the markers -1 and
// 16777215 (0xffffff) in place of a real offset.
TEST (MethodToIr, SequencePointsAtEmptyStack)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x16, 0x26, 0x2A };
	// The compile object has to exist before the flag can be set on it, and the flag has to be set
	// before run translates the body.
	t.prepare ();
	t.cfg ()->gen_seq_points = 1;
	ASSERT_GE (t.run (), 0) << t.message;
	EXPECT_EQ (t.text (),
	        "B0: out: B1\n"
	        "B1: out: B2\n"
	        "  seq_point il=-1\n"
	        "B2: il=0 out: B3\n"
	        "  seq_point il=0 step\n"
	        "  iconst R0 [0] :i4\n"
	        "  seq_point il=2\n"
	        "  br [B3]\n"
	        "B3: out:\n"
	        "  seq_point il=16777215\n");
}

// A block that nothing reaches stays in the chain, but holds a single nop and has no edges in or
// out. Its instructions are not checked against the stack, so a pop that would underflow does no
// harm there.
TEST (MethodToIr, UnreachableCodeIsSkipped)
{
	TestHandlers h;
	struct {
		const char *name;
		std::vector<guint8> il;
		const char *ir;
	} cases [] = {
		// ret; pop (underflows, but nothing reaches it); ret
		{ "invalid code after ret", { 0x2A, 0x26, 0x2A },
		        "B0: out: B1\n"
		        "B1: out: B2\n"
		        "B2: il=0 out: B4\n"
		        "  br [B4]\n"
		        "B3: il=1 out:\n"
		        "  nop\n"
		        "B4: out:\n" },
		// br.s 4; br.s 0 (dead: its branch makes no edge); ret
		{ "dead branch back to the start", { 0x2B, 0x02, 0x2B, 0xFC, 0x2A },
		        "B0: out: B1\n"
		        "B1: out: B2\n"
		        "B2: il=0 out: B4\n"
		        "  br [B4]\n"
		        "B3: il=2 out:\n"
		        "  nop\n"
		        "B4: il=4 out: B5\n"
		        "  br [B5]\n"
		        "B5: out:\n" },
	};
	for (auto &k : cases) {
		SCOPED_TRACE (k.name);
		Translation t;
		t.il = k.il;
		t.guard_page = true;
		ASSERT_GE (t.run (), 0) << t.message;
		EXPECT_EQ (t.text (), k.ir);
		ASSERT_NE (t.block_at (0), nullptr);
		// Only the init block enters offset 0. In the second row the dead br.s at 2 aims at 4 - 4
		// = 0, and if it made an edge the count would be 2.
		EXPECT_EQ (t.block_at (0)->in_count, 1);
	}
	// Without verification every instruction is translated, so the dead pop fails.
	Translation all;
	all.il = { 0x2A, 0x26, 0x2A };
	all.skip_verification = true;
	EXPECT_EQ (all.run (), -1);
	EXPECT_EQ (all.kind, ORVA_EXCEPTION_INVALID_PROGRAM);
}

// The cold mark must already be on the block when translation stops at the throw, so it is read
// after a failed run.
TEST (MethodToIr, ThrowMarksItsBlockCold)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x16, 0x7A };
	EXPECT_EQ (t.run (), -1); // throw has no handler yet
	ASSERT_NE (t.block_at (0), nullptr);
	EXPECT_TRUE (t.block_at (0)->is_cold);
}

// When two arms each leave an int32 in the same stack slot, both must store it in one shared
// variable, because the join reads a single place whichever arm ran.
TEST (MethodToIr, ConditionalSharesTheInterfaceVariable)
{
	TestHandlers h;
	Translation t;
	// ldc.i4.0; brtrue.s L; ldc.i4.1; br.s J; L: ldc.i4.2; J: pop; ret
	t.il = { 0x16, 0x2D, 0x03, 0x17, 0x2B, 0x01, 0x18, 0x26, 0x2A };
	ASSERT_GE (t.run (), 0) << t.message;
	// brtrue.s at 1 leads to 3 + 3 = 6 and br.s at 4 to 6 + 1 = 7. So 3 is the fall-through arm, 6
	// the taken arm and 7 the join.
	OrvaBasicBlock *a = t.block_at (3), *b = t.block_at (6), *j = t.block_at (7);
	ASSERT_TRUE (a && b && j);
	ASSERT_EQ (a->out_scount, 1);
	ASSERT_EQ (b->out_scount, 1);
	EXPECT_EQ (a->out_stack [0], b->out_stack [0]);
	ASSERT_EQ (j->in_scount, 1);
	OrvaInst *var = j->in_stack [0];
	// The table is indexed by stack slot times STACK_MAX plus the stack type less one, and holds
	// the number of the variable, which is also in its inst_c0. Here the slot is 0 and the type
	// int32.
	EXPECT_EQ (t.cfg ()->intvars [0 * STACK_MAX + STACK_I4 - 1], var->inst_c0);
	int loads = 0;
	for (OrvaInst *ins = j->code; ins; ins = ins->next)
		loads += ins->opcode == OP_MOVE && ins->sreg1 == var->dreg;
	EXPECT_EQ (loads, 1);
	EXPECT_EQ (t.result, 20);
}

// In each row the two arms reach J with stacks that differ in one respect: depth, stack type, or
// the class of a structure. No single set of interface variables could serve both arms, so the
// method is refused.
TEST (MethodToIr, JoinConflictsAreInvalid)
{
	TestHandlers h;
	OrvaClass *sa = harness_class ("Tests", "A", true), *sb = harness_class ("Tests", "B", true);
	struct {
		const char *name;
		std::vector<guint8> il;
		std::vector<OrvaType *> locals;
	} cases [] = {
		// ldc.i4.0; brtrue.s L; ldc.i4.1; br.s J; L: ldc.i4.2; ldc.i4.3; J: pop; ret
		{ "depths 1 and 2", { 0x16, 0x2D, 0x03, 0x17, 0x2B, 0x02, 0x18, 0x19, 0x26, 0x2A }, {} },
		// ldc.i4.0; brtrue.s L; ldc.i4.1; br.s J; L: ldc.i8 0; J: pop; ret
		{ "int32 against int64", { 0x16, 0x2D, 0x03, 0x17, 0x2B, 0x09, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0x26, 0x2A }, {} },
		// ldc.i4.0; brtrue.s L; ldloc.0; br.s J; L: ldloc.1; J: pop; ret
		{ "structures of two classes", { 0x16, 0x2D, 0x03, 0x06, 0x2B, 0x01, 0x07, 0x26, 0x2A }, { &sa->byval_arg, &sb->byval_arg } },
	};
	for (auto &k : cases) {
		SCOPED_TRACE (k.name);
		Translation t;
		t.il = k.il;
		t.locals = k.locals;
		EXPECT_EQ (t.run (), -1);
		EXPECT_EQ (t.kind, ORVA_EXCEPTION_INVALID_PROGRAM) << t.message;
	}
	// The same structure on both sides joins.
	Translation ok;
	ok.il = { 0x16, 0x2D, 0x03, 0x06, 0x2B, 0x01, 0x07, 0x26, 0x2A };
	ok.locals = { &sa->byval_arg, &sa->byval_arg };
	EXPECT_GE (ok.run (), 0) << ok.message;
}

// Called only as the statement of a death test, so it runs in a child process and the changed
// debug option does not leak into other tests.
void
translate_with_break ()
{
	TestHandlers h;
	test_debug_options.break_on_unverified = TRUE;
	Translation t;
	t.il = { 0x24, 0x2A };
	t.run ();
}

TEST (MethodToIr, BreakOnUnverifiedTraps)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	EXPECT_EXIT (translate_with_break (), testing::KilledBySignal (SIGTRAP), "");
}

// Each block records the clause range it lies in. The protected block and the handler of one
// clause get different region values, here 0x102 and 0x112, and code outside the clause gets -1.
TEST (MethodToIr, TryFinallyRegions)
{
	TestHandlers h;
	Translation t;
	// try 0-10: 9 x ldc.i4.0/pop pairs... keep it simple: nine bytes of pops after a push
	t.il = { 0x16, 0x26, 0x16, 0x26, 0x16, 0x26, 0x16, 0x26, 0x2B, 0x08,
		0x16, 0x26, 0x16, 0x26, 0x16, 0x26, 0x16, 0x26, 0x2B, 0x00, 0x2A };
	// The try range is 0 to 10 and the handler 10 to 20, both with the end excluded, so the ret at
	// 20 is the first offset outside the clause.
	t.clauses = { { ORVA_EXCEPTION_CLAUSE_FINALLY, 0, 10, 10, 10, 0 } };
	ASSERT_GE (t.run (), 0) << t.message;
	OrvaBasicBlock *tb = t.block_at (0), *hb = t.block_at (10), *after = t.block_at (20);
	ASSERT_TRUE (tb && hb && after);
	EXPECT_EQ (tb->region, 0x102u);
	EXPECT_TRUE (tb->starts_try);
	EXPECT_EQ (hb->region, 0x112u);
	EXPECT_TRUE (hb->flags & BB_HANDLER_START);
	ASSERT_NE (hb->code, nullptr);
	EXPECT_EQ (hb->code->opcode, OP_START_HANDLER);
	// A finally handler receives no exception object, so it starts with an empty stack. The catch
	// handler in the next test starts with one entry.
	EXPECT_EQ (hb->in_scount, 0);
	EXPECT_EQ (after->region, (guint32) -1);
	// The table is keyed by region value. There must be an entry for code outside any clause (-1)
	// as well as one for the protected range.
	EXPECT_NE (orvaeg_g_hash_table_lookup (t.cfg ()->spvars, GINT_TO_POINTER (-1)), nullptr);
	EXPECT_NE (orvaeg_g_hash_table_lookup (t.cfg ()->spvars, GINT_TO_POINTER (0x102)), nullptr);
}

// Gives 0 when no block starts at the offset. No expected region is 0, so a missing block shows up
// as a failed comparison instead of a null dereference.
guint32
fb_region (Translation &t, int off)
{
	OrvaBasicBlock *bb = t.block_at (off);
	return bb ? bb->region : 0;
}

TEST (MethodToIr, CatchFilterAndSharedRanges)
{
	TestHandlers h;
	// 0: ldc; pop; br.s 8 | 4: pop; br.s 8 (catch, pop first) | 7: nop-ish... use only our handlers
	Translation t;
	t.il = { 0x16, 0x26, 0x2B, 0x03, /*4*/ 0x26, 0x2B, 0x00, /*7*/ 0x2A };
	t.clauses = { { ORVA_EXCEPTION_CLAUSE_NONE, 0, 4, 4, 3, 0 }, { ORVA_EXCEPTION_CLAUSE_FINALLY, 0, 4, 7, 1, 0 } };
	ASSERT_GE (t.run (), 0) << t.message;
	OrvaBasicBlock *hb = t.block_at (4), *tb = t.block_at (0);
	ASSERT_TRUE (hb && tb);
	EXPECT_TRUE (hb->flags & BB_HANDLER_DROPS_EXCEPTION);
	ASSERT_EQ (hb->in_scount, 1);
	// The one value on the handler's entry stack is the exception variable, which is looked up by
	// the handler's start offset, 4.
	EXPECT_EQ (hb->in_stack [0], orva_find_exvar_for_offset (t.cfg (), 4));
	EXPECT_TRUE (hb->in_stack [0]->flags & INST_FLAG_VOLATILE);
	// Both clauses protect 0-4: the first decides.
	EXPECT_EQ (tb->region, 0x100u);

	Translation f;
	// filter at 4, handler at 7
	f.il = { 0x16, 0x26, 0x2B, 0x04, /*4*/ 0x26, 0x2B, 0x01, /*7*/ 0x26, /*8*/ 0x2A };
	// The last field is the filter's start. The filter code therefore runs from 4 up to the
	// handler at 7, and the two parts get regions of their own, 0x181 and 0x121, under the same
	// clause.
	f.clauses = { { ORVA_EXCEPTION_CLAUSE_FILTER, 0, 4, 7, 1, 4 } };
	ASSERT_GE (f.run (), 0) << f.message;
	EXPECT_EQ (fb_region (f, 4), 0x181u);
	EXPECT_EQ (fb_region (f, 7), 0x121u);
	OrvaBasicBlock *fb = f.block_at (4), *hb2 = f.block_at (7);
	ASSERT_TRUE (fb && hb2);
	ASSERT_EQ (fb->in_scount, 1);
	ASSERT_EQ (hb2->in_scount, 1);
	// Filter and handler must name the same variable, so that the handler gets the exception
	// object the filter looked at.
	EXPECT_EQ (fb->in_stack [0], hb2->in_stack [0]);
	// The lookup from the header has to agree with the region stored on the block at the same
	// offset.
	EXPECT_EQ (orva_region_for_offset (f.header, 4), 0x181u);
	EXPECT_EQ (orva_region_for_offset (f.header, 7), 0x121u);
}

TEST (MethodToIr, HandlerOffsetAtTheEndIsInvalid)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x2A };
	// The code is one byte long, so a handler offset of 1 is just past its end and no block can
	// start there.
	t.clauses = { { ORVA_EXCEPTION_CLAUSE_FINALLY, 0, 1, 1, 1, 0 } };
	EXPECT_EQ (t.run (), -1);
	EXPECT_EQ (t.kind, ORVA_EXCEPTION_INVALID_PROGRAM);
}

// Calls handle_stack_args directly on blocks built by hand. A handler gets its stack from
// exception dispatch, not from the block before it, so the merge must skip such a successor and
// still serve the normal one.
TEST (MethodToIr, HandlerStartSuccessorTakesNoStack)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x2A, 0x2A };
	t.prepare ();
	OrvaCompile *c = t.cfg ();
	c->bb_entry = block_new (c);
	OrvaBasicBlock *bb = block_new (c), *hs = block_new (c), *normal = block_new (c);
	hs->flags |= BB_HANDLER_START;
	orva_link_bblock (c, bb, hs);
	orva_link_bblock (c, bb, normal);
	c->cbb = bb;
	// Zero means that no variable is recorded for a slot and type, so the table has to start
	// cleared. It has room for 8 stack slots.
	c->intvars = (guint16 *) orva_mempool_alloc0 (c->mempool, 8 * STACK_MAX * sizeof (guint16));
	OrvaInst *sp [1] = { emit_iconst (c, 4) };
	handle_stack_args (c, sp, 1);
	EXPECT_EQ (hs->in_scount, 0);
	EXPECT_EQ (normal->in_scount, 1);
	// The call also rewrites the caller's stack array in place: the entry now names the interface
	// variable and no longer the constant.
	EXPECT_EQ (sp [0], normal->in_stack [0]);

	// Inside an inlinee, and for value types, every merge makes a fresh variable.
	OrvaClass *s = harness_class ("Tests", "S", true);
	OrvaInst *vt = inst_new (c, OP_VMOVE);
	vt->type = STACK_VTYPE;
	vt->klass = s;
	vt->dreg = orva_alloc_ireg (c);
	for (int round = 0; round < 2; ++round) {
		OrvaBasicBlock *x = block_new (c), *y = block_new (c);
		orva_link_bblock (c, x, y);
		c->cbb = x;
		OrvaInst *v2 [1] = { vt };
		handle_stack_args (c, v2, 1);
		EXPECT_EQ (c->intvars [STACK_VTYPE - 1], 0) << "value types use no interface variable";
	}
	// The first merge above already made an int32 variable for slot 0. With inlined_method set it
	// must not be reused, so the new successor ends up with a different one.
	c->inlined_method = t.method;
	OrvaBasicBlock *x = block_new (c), *y = block_new (c);
	orva_link_bblock (c, x, y);
	c->cbb = x;
	OrvaInst *v3 [1] = { emit_iconst (c, 1) };
	handle_stack_args (c, v3, 1);
	EXPECT_NE (y->in_stack [0], normal->in_stack [0]);
}

TEST (MethodToIr, StlocAndCompatibility)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x2A };
	t.locals = { harness_type (ORVA_TYPE_I4), harness_type (ORVA_TYPE_I8) };
	t.prepare ();
	OrvaCompile *c = t.cfg ();
	c->cbb = block_new (c);
	// A constant right before the store writes the local directly.
	OrvaInst *k = emit_iconst (c, 5);
	OrvaInst *sp [1] = { k };
	emit_stloc_ir (c, sp, t.header, 0);
	// No move is needed: the constant's own destination is changed to the local's register, and it
	// stays the last instruction of the block.
	EXPECT_EQ (k->dreg, c->locals [0]->dreg);
	EXPECT_EQ (c->cbb->last_ins, k);
	// With anything in between a move is emitted.
	OrvaInst *k2 = emit_iconst (c, 6);
	// This makes k2 no longer the last instruction, which rules out the shortcut used above.
	emit_iconst (c, 7);
	sp [0] = k2;
	emit_stloc_ir (c, sp, t.header, 0);
	EXPECT_EQ (c->cbb->last_ins->opcode, OP_MOVE);
	// A 64-bit local always takes a move.
	OrvaInst *l = emit_i8const (c, 1);
	sp [0] = l;
	emit_stloc_ir (c, sp, t.header, 1);
	EXPECT_EQ (c->cbb->last_ins->opcode, OP_LMOVE);

	// A nonzero result means incompatible. An int64 does not fit an int32, while a managed pointer
	// is accepted as a native int. The void check at the end still uses the object reference set
	// before it, and nothing is compatible with void.
	OrvaInst v = {};
	v.type = STACK_I8;
	EXPECT_NE (target_type_is_incompatible (c, harness_type (ORVA_TYPE_I4), &v), 0);
	v.type = STACK_MP;
	EXPECT_EQ (target_type_is_incompatible (c, harness_type (ORVA_TYPE_I), &v), 0);
	v.type = STACK_OBJ;
	EXPECT_EQ (target_type_is_incompatible (c, harness_type (ORVA_TYPE_OBJECT), &v), 0);
	EXPECT_NE (target_type_is_incompatible (c, harness_type (ORVA_TYPE_VOID), &v), 0);
}

} // namespace

namespace {

// Handler that drives the inline cost over its limit. Starting from 0, one call gives 0x7ffffff0
// and a second wraps to 0xffffffe0, which is -32 as a gint32. The sum is done unsigned because
// signed overflow is undefined. It also has to step ip over its own one-byte opcode.
OrvaTranslateStatus
h_expensive (OrvaTranslator *t)
{
	t->inline_cost = (gint32) ((guint32) t->inline_cost + 0x7ffffff0u);
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

TEST (MethodToIrExits, MissingHeaderAndTooComplex)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x2A };
	t.prepare ();
	t.method->is_emitted = 0; // the header stand-in then has none
	EXPECT_EQ (orva_method_to_ir (t.cfg (), t.method, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE), -1);
	EXPECT_EQ (t.cfg ()->exception_type, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_STREQ (t.cfg ()->exception_message, "Missing or incorrect header for method Tests.Synthetic:M");

	orva_opcode_handlers [0x00] = h_expensive;
	Translation u;
	// Two of the costly opcodes are needed for the cost to wrap as described at h_expensive.
	u.il = { 0x00, 0x00, 0x2A };
	EXPECT_EQ (u.run (), -1);
	EXPECT_EQ (u.kind, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_EQ (u.message, "Method Tests.Synthetic:M is too complex.");
}

// Translates a callee between two given blocks, as inlining does. Every block made for it must
// carry the call site's offset, 42, and not an offset of its own, and the caller's list of methods
// being inlined must come back unchanged.
TEST (MethodToIrExits, InlineModeOffsetsAndInlinePath)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x2A };
	t.prepare ();
	Translation callee;
	callee.il = { 0x16, 0x26, 0x2A };
	callee.prepare ();
	OrvaCompile *c = t.cfg ();
	c->bb_entry = block_new (c);
	c->bb_exit = block_new (c);
	OrvaBasicBlock *sbb = block_new (c), *ebb = block_new (c);
	c->cbb = sbb;
	c->inlined_method = callee.method;
	OrvaegList *path = orvaeg_g_list_prepend (nullptr, t.method);
	OrvaInst *noargs [1] = { nullptr };
	gint32 cost = orva_method_to_ir (c, callee.method, sbb, ebb, nullptr, path, noargs, 42, FALSE);
	// The callee's ret branches to the root's exit here (the test handler), so only the offsets
	// and the path are looked at.
	EXPECT_GE (cost, 0) << (c->exception_message ? c->exception_message : "");
	for (OrvaBasicBlock *bb = sbb->next_bb; bb && bb != ebb; bb = bb->next_bb)
		EXPECT_EQ (bb->real_offset, 42u) << "BB" << bb->block_num;
	EXPECT_EQ (orvaeg_g_list_length (path), 1u);
	EXPECT_EQ (path->data, t.method);
	// Prepending the callee to the list links a node in front of this one. If that node were
	// removed without resetting prev, the caller would keep a link to it.
	EXPECT_EQ (path->prev, nullptr);

	// A failing inlinee leaves the path as it was too.
	Translation bad;
	bad.il = { 0x24, 0x2A };
	bad.prepare ();
	c->cbb = sbb;
	EXPECT_EQ (orva_method_to_ir (c, bad.method, sbb, ebb, nullptr, path, noargs, 42, FALSE), -1);
	EXPECT_EQ (orvaeg_g_list_length (path), 1u);
	EXPECT_EQ (path->prev, nullptr);
	orvaeg_g_list_free (path);
}

} // namespace
