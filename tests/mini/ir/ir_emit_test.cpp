// The IR construction primitives: vregs, blocks and links, moves through variables, checks
// and the type maps.
#include <gtest/gtest.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "tests/mini/translator_harness.h"

// Exercises the primitives that build IR: vreg allocation, block creation and linking, the maps
// from type to move and to stack kind, null checks, and loads and stores of variables. The fixture
// gives its tests a new compile with an empty current block; a test calls a primitive and reads
// back the instructions, links or counters it changed. The two functions declared here reach
// tables shared with the harness, one giving enumerations their base type and the other recording
// helper signatures.
std::map<OrvaClass *, OrvaType *> &enum_basetypes ();
std::vector<std::string> &test_icall_signatures ();

namespace {

struct Emit : testing::Test {
	IrCompile ir;
	// Members are initialised in order of declaration, so c has to stay below ir.
	OrvaCompile *c = ir.cfg;
	void SetUp () override
	{
		harness_init_classes ();
		// The emitters append to c->cbb, so a current block has to exist before a test body runs.
		c->cbb = block_new (c);
	}
};

TEST_F (Emit, VregCounts)
{
	int n = c->next_vreg;
	EXPECT_EQ (orva_alloc_dreg (c, STACK_I8), n);
	// A 64-bit value takes three vregs in a row, the whole and its two halves: n, n + 1 and n + 2.
	// The object after it takes just n + 3.
	EXPECT_EQ (c->next_vreg, n + 3);
	EXPECT_EQ (orva_alloc_dreg (c, STACK_OBJ), n + 3);
	EXPECT_EQ (c->next_vreg, n + 4);
	// GC maps off: nothing is registered.
	orva_alloc_ireg_ref (c);
	orva_alloc_ireg_mp (c);
	EXPECT_EQ (c->ref_vregs_len, 0);
	EXPECT_EQ (c->mp_vregs_len, 0);
	// GC maps on: the copy inherits the registration; an unknown vreg copies plain.
	c->gc_maps = 1;
	int r = orva_alloc_ireg_ref (c), m = orva_alloc_ireg_mp (c);
	int rc = orva_alloc_ireg_copy (c, r), mc = orva_alloc_ireg_copy (c, m), pc = orva_alloc_ireg_copy (c, 100000);
	// The length is compared before indexing because the flag array need not reach as far as the
	// newest vreg.
	EXPECT_TRUE (rc < c->ref_vregs_len && c->ref_vregs [rc]);
	EXPECT_TRUE (mc < c->mp_vregs_len && c->mp_vregs [mc]);
	EXPECT_FALSE (mc < c->ref_vregs_len && c->ref_vregs [mc]);
	EXPECT_FALSE ((pc < c->ref_vregs_len && c->ref_vregs [pc]) || (pc < c->mp_vregs_len && c->mp_vregs [pc]));
}

void
alloc_bad (int st)
{
	// The compile is built inside the helper, so the dying statement needs nothing from the test
	// around it.
	IrCompile ir;
	orva_alloc_dreg (ir.cfg, (OrvaStackType) st);
}

TEST (EmitDeath, UnknownStackType)
{
	// The fast style runs the statement right after the fork instead of starting the test binary
	// again.
	GTEST_FLAG_SET (death_test_style, "fast");
	EXPECT_DEATH (alloc_bad (0), "Unknown stack type 0");
	EXPECT_DEATH (alloc_bad (8), "Unknown stack type 8");
}

TEST_F (Emit, LinksStaySingle)
{
	OrvaBasicBlock *a = block_new (c), *b = block_new (c);
	orva_link_bblock (c, a, b);
	orva_link_bblock (c, a, b);
	EXPECT_EQ (a->out_count, 1);
	EXPECT_EQ (b->in_count, 1);
	// The opposite direction is a link of its own: it adds to the outgoing side of b and the
	// incoming side of a, and the counts of the first link stay at 1.
	orva_link_bblock (c, b, a);
	EXPECT_EQ (a->out_count, 1);
	EXPECT_EQ (a->in_count, 1);
	EXPECT_EQ (b->out_count, 1);
	EXPECT_EQ (b->in_count, 1);
}

TEST_F (Emit, BlockForIl)
{
	static const guint8 code [4] = { 0, 0, 0, 0x2A };
	c->cil_start = code;
	c->cil_offset_to_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (c->mempool, 4 * sizeof (void *));
	c->cil_offset_to_bb_len = 4;
	// The value 7 differs from the IL offset 2 used below, which shows that a new block takes its
	// real_offset from the compile and not from its position.
	c->real_offset = 7;
	OrvaBasicBlock *b = block_for_il (c, code + 2);
	ASSERT_NE (b, nullptr);
	// The first call filled the slot for offset 2, so the second has to find that block and not
	// make another.
	EXPECT_EQ (block_for_il (c, code + 2), b);
	EXPECT_EQ (b->real_offset, 7u);
	// Offset 4 equals the table length and -1 lies before the code. Both must give null without
	// touching the table.
	EXPECT_EQ (block_for_il (c, code + 4), nullptr);
	EXPECT_EQ (block_for_il (c, code - 1), nullptr);
}

TEST_F (Emit, BlockStartFillsFalseTargetAndRespectsBr)
{
	OrvaBasicBlock *a = c->cbb, *t = block_new (c), *f = block_new (c);
	c->cil_start = nullptr;
	OrvaInst *cmp = emit_binop_imm (c, OP_ICOMPARE_IMM, -1, orva_alloc_ireg (c), 0);
	(void) cmp;
	OrvaInst *br = inst_new (c, OP_INT_BEQ);
	// Both target slots start null and only the true one is set, which leaves the false one for
	// block_start to fill with the block that follows.
	br->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (c->mempool, 2 * sizeof (void *));
	br->inst_true_bb = t;
	inst_append (a, br);
	orva_link_bblock (c, a, t);
	block_start (c, f);
	EXPECT_EQ (br->inst_false_bb, f);
	// One link was made by hand to t, the other by block_start to f.
	EXPECT_EQ (a->out_count, 2);
	EXPECT_EQ (a->next_bb, f);
	EXPECT_EQ (c->cbb, f);
	// After an unconditional branch nothing is linked.
	OrvaBasicBlock *g = block_new (c);
	OrvaInst *jmp = inst_new (c, OP_BR);
	jmp->inst_target_bb = t;
	// The jump is appended without linking f to t, so a link made by block_start would show up in
	// the zero counts below.
	inst_append (f, jmp);
	block_start (c, g);
	EXPECT_EQ (f->out_count, 0);
	EXPECT_EQ (g->in_count, 0);
	// An empty block falls through.
	OrvaBasicBlock *h = block_new (c);
	block_start (c, h);
	EXPECT_EQ (g->out_count, 1);
}

TEST_F (Emit, TypeMaps)
{
	OrvaClass *e = harness_class ("Tests", "LongEnum", true);
	e->enumtype = 1;
	enum_basetypes () [e] = harness_type (ORVA_TYPE_I8);
	EXPECT_EQ (orva_type_to_regmove (c, &e->byval_arg), OP_LMOVE);
	// The type is copied before byref is set, so the harness's own I8 type stays unchanged for
	// other users.
	OrvaType byref_long = *harness_type (ORVA_TYPE_I8);
	byref_long.byref = 1;
	EXPECT_EQ (orva_type_to_regmove (c, &byref_long), OP_MOVE);
	EXPECT_EQ (orva_type_to_regmove (c, harness_type (ORVA_TYPE_R4)), OP_FMOVE);
	OrvaClass *s = harness_class ("Tests", "S", true);
	EXPECT_EQ (orva_type_to_regmove (c, &s->byval_arg), OP_VMOVE);

	OrvaInst ins = {};
	type_to_eval_stack_type (c, &e->byval_arg, &ins);
	EXPECT_EQ (ins.type, STACK_I8);
	type_to_eval_stack_type (c, &orva_defaults.typed_reference_class->byval_arg, &ins);
	EXPECT_EQ (ins.type, STACK_VTYPE);
	EXPECT_EQ (ins.klass, orva_defaults.typed_reference_class);
	type_to_eval_stack_type (c, &byref_long, &ins);
	EXPECT_EQ (ins.type, STACK_MP);
	OrvaType tvar = {};
	tvar.type = ORVA_TYPE_MVAR;
	int ctx = 0;
	// Under generic sharing a type variable is handled as a reference: an object on the stack and
	// a plain move.
	c->generic_sharing_context = &ctx;
	type_to_eval_stack_type (c, &tvar, &ins);
	EXPECT_EQ (ins.type, STACK_OBJ);
	EXPECT_EQ (orva_type_to_regmove (c, &tvar), OP_MOVE);
}

TEST_F (Emit, GotVariableOnlyAheadOfTime)
{
	EXPECT_EQ (orva_get_got_var (c), nullptr);
	c->compile_aot = 1;
	OrvaInst *g = orva_get_got_var (c);
	ASSERT_NE (g, nullptr);
	EXPECT_EQ (orva_get_got_var (c), g);
	// Ahead of time the constant becomes a load through the GOT variable, with the kind of patch
	// carried along in inst_p1.
	OrvaInst *k = emit_runtime_const (c, ORVA_PATCH_INFO_DECLSEC, (void *) 16, STACK_PTR);
	EXPECT_EQ (k->opcode, OP_GOT_ENTRY);
	EXPECT_EQ (k->sreg1, g->dreg);
	EXPECT_EQ (((OrvaInst *) k->inst_p1)->inst_c1, ORVA_PATCH_INFO_DECLSEC);
}

int
never_break (OrvaMethod *)
{
	return 1;
}

TEST (EmitModule, BreakPolicyAndHelperSignatures)
{
	orva_set_break_policy (never_break);
	EXPECT_EQ (break_policy_func (nullptr), 1);
	// Null brings back the default policy, which answers 0, and so also undoes this test's change.
	orva_set_break_policy (nullptr);
	EXPECT_EQ (break_policy_func (nullptr), 0);
	// Other tests may have added to this shared table, and the comparison below covers its whole
	// content in order.
	test_icall_signatures ().clear ();
	orva_create_helper_signatures ();
	EXPECT_EQ (test_icall_signatures (),
	        (std::vector<std::string>{ "ptr", "void", "void", "void ptr", "ptr ptr", "void", "void object" }));
}

TEST_F (Emit, AddressOfLongLocalMarksHalves)
{
	OrvaInst *var = orva_compile_create_var (c, harness_type (ORVA_TYPE_I8), OP_LOCAL);
	OrvaInst *addr = emit_var_address (c, var);
	EXPECT_EQ (addr->type, STACK_MP);
	// The halves sit at dreg + 1 and dreg + 2 and have variables of their own, so the flag has to
	// reach all three.
	EXPECT_TRUE (var->flags & INST_FLAG_ADDRESS_TAKEN);
	EXPECT_TRUE (c->vreg_to_inst [var->dreg + 1]->flags & INST_FLAG_ADDRESS_TAKEN);
	EXPECT_TRUE (c->vreg_to_inst [var->dreg + 2]->flags & INST_FLAG_ADDRESS_TAKEN);
	EXPECT_TRUE (c->has_indirection);
}

TEST_F (Emit, CheckThisForms)
{
	int v = orva_alloc_ireg (c);
	emit_check_this (c, v);
	ASSERT_EQ (ir.count (c->cbb), 2);
	EXPECT_EQ (ir.ins (c->cbb, 0)->opcode, OP_CHECKTHIS);
	EXPECT_EQ (ir.ins (c->cbb, 1)->opcode, OP_NOT_NULL);
	EXPECT_TRUE (c->flags & ORVA_CFG_HAS_CHECK_THIS);
	// A new block restarts the instruction count, so the indexes below begin at 0 again.
	c->cbb = block_new (c);
	c->explicit_null_checks = 1;
	emit_check_this (c, v);
	ASSERT_EQ (ir.count (c->cbb), 3);
	EXPECT_EQ (ir.ins (c->cbb, 0)->opcode, OP_COMPARE_IMM);
	EXPECT_EQ (ir.ins (c->cbb, 1)->opcode, OP_COND_EXC_EQ);
	EXPECT_STREQ ((const char *) ir.ins (c->cbb, 1)->inst_p1, "NullReferenceException");
	EXPECT_EQ (ir.ins (c->cbb, 2)->opcode, OP_NOT_NULL);
	EXPECT_EQ (ir.ins (c->cbb, 2)->sreg1, v);
}

TEST_F (Emit, TempLoadAndStoreOfValueTypes)
{
	OrvaClass *s = harness_class ("Tests", "S", true);
	OrvaInst *var = orva_compile_create_var (c, &s->byval_arg, OP_LOCAL);
	OrvaInst *ld = emit_temp_load (c, var);
	EXPECT_EQ (ld->opcode, OP_VMOVE);
	EXPECT_EQ (ld->type, STACK_VTYPE);
	EXPECT_EQ (ld->klass, s);
	EXPECT_EQ (ld->sreg1, var->dreg);
	OrvaInst *st = emit_temp_store (c, var, ld);
	EXPECT_EQ (st->klass, s);
	EXPECT_EQ (st->dreg, var->dreg);
	// A store leaves nothing on the evaluation stack, so its type stays 0, unlike the load's
	// STACK_VTYPE.
	EXPECT_EQ (st->type, 0);
}

} // namespace
