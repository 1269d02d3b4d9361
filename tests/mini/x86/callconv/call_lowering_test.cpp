// Call lowering: the IR of argument passing for each kind of argument, the hidden return
// address, structure arguments, the vararg cookie, thiscall registers, and return values.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "mini/ir/ir-emit.h"
#include "tests/mini/x86/callconv/callconv_support.h"
#include "mini/x86/x86-call-conv.h"

namespace {

// Holds one compile with a single block that is both entry and current block, so what the lowering
// emits can be read back from bb. A test makes arguments with arg, joins them in call, then either
// uses lower for the text of the IR or runs orva_arch_emit_call itself to look at single
// instructions.
struct Lowering {
	IrCompile ic;
	OrvaCompile *cfg;
	OrvaBasicBlock *bb;

	Lowering ()
	{
		cfg = ic.cfg;
		// Vregs allocated during lowering start at 20. The tests pick their own argument vregs
		// below that, so the two cannot clash and the expected dumps can name R20, R21 and so on.
		cfg->next_vreg = 20;
		bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
		cfg->cbb = bb;
		cfg->bb_entry = bb;
		// The memcpy record is one static list shared by all tests, so it is emptied here to let
		// each Lowering count only its own copies.
		memcpy_calls ().clear ();
	}
	~Lowering ()
	{
		// This body runs before the member ic is destroyed, so cfg is still valid; the null leaves
		// no dangling pointer behind.
		free (cfg->exception_message);
		cfg->exception_message = nullptr;
	}

	// An argument value in the given vreg (the class for structure arguments).
	OrvaInst *arg (int vreg, OrvaType *t = nullptr)
	{
		// The instruction is created but not linked into the block, which is why the expected
		// dumps have no line for the arguments.
		OrvaInst *a = ic.new_ins (OP_MOVE);
		a->dreg = vreg;
		if (t && t->type == ORVA_TYPE_VALUETYPE)
			a->klass = t->data.klass;
		return a;
	}

	// The arguments are given in signature order, with the this pointer first for an instance
	// call. A vret_vreg below 0 means that the call has no return buffer; otherwise it is the vreg
	// holding the buffer's address.
	OrvaCallInst *call (OrvaMethodSignature *sig, std::initializer_list<OrvaInst *> args, int vret_vreg = -1)
	{
		auto *c = (OrvaCallInst *) ic.new_ins (OP_CALL);
		c->signature = sig;
		// One zeroed slot more than needed, so a call without arguments still gets a real array.
		c->args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (args.size () + 1));
		int i = 0;
		for (OrvaInst *a : args)
			c->args [i++] = a;
		if (vret_vreg >= 0) {
			c->vret_addr_ins = ic.new_ins (OP_LDADDR);
			c->vret_addr_ins->dreg = vret_vreg;
		}
		return c;
	}

	std::string lower (OrvaCallInst *c)
	{
		orva_arch_emit_call (cfg, c);
		return ic.dump (bb);
	}
};

TEST (CallLowering, ScalarArgumentsPushedLastToFirst)
{
	Lowering l;
	// f(int a, long b, double c): 20 bytes of arguments, 12 of padding.
	OrvaCallInst *c = l.call (make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I8), ty (ORVA_TYPE_R8) }),
	        { l.arg (8), l.arg (9), l.arg (12) });
	// The long in vreg 9 has its halves in R10 (low) and R11 (high). The high half is pushed first
	// so that the low one ends at the lower address. The double goes first of all, into 8 bytes
	// reserved for it, since it is the last argument.
	EXPECT_EQ (l.lower (c), "sub_imm %esp <- %esp [12] clobbers: 1\n"
	                        "sub_imm %esp <- %esp [8] clobbers: 1\n"
	                        "storer8_membase_reg [%esp] <- R12\n"
	                        "x86_push R11\n"
	                        "x86_push R10\n"
	                        "x86_push R8\n");
	EXPECT_EQ (c->stack_size, 32u);
	EXPECT_EQ (c->stack_align_pad, 12u);
	EXPECT_EQ (c->call_info->arg_count, 3u);
	EXPECT_EQ (l.cfg->arch.param_area_size, 32);
}

TEST (CallLowering, FloatAndReferenceArguments)
{
	// Four words (this, float, byref, string) make exactly 16 bytes, so no padding is emitted. The
	// byref to a long is a single push of R10, not two halves, and the float is stored into a
	// reserved word instead of being pushed.
	Lowering l;
	OrvaCallInst *c = l.call (make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_R4), byref_of (ty (ORVA_TYPE_I8)), ty (ORVA_TYPE_STRING) }, true),
	        { l.arg (8), l.arg (9), l.arg (10), l.arg (11) });
	EXPECT_EQ (l.lower (c), "x86_push R11\n"
	                        "x86_push R10\n"
	                        "sub_imm %esp <- %esp [4] clobbers: 1\n"
	                        "storer4_membase_reg [%esp] <- R9\n"
	                        "x86_push R8\n");
	EXPECT_EQ (c->stack_size, 16u);
	EXPECT_FALSE (c->call_info->needs_align_pad);
}

TEST (CallLowering, ManagedStructureReturns)
{
	OrvaType *s12 = struct_type (12);
	{
		Lowering l;
		// Instance call: the return-buffer address is pushed just before this.
		OrvaCallInst *c = l.call (make_sig (s12, { ty (ORVA_TYPE_I4) }, true), { l.arg (8), l.arg (9) }, 15);
		EXPECT_EQ (l.lower (c), "sub_imm %esp <- %esp [4] clobbers: 1\n"
		                        "x86_push R9\n"
		                        "x86_push R15\n"
		                        "x86_push R8\n");
		// This 12 is the argument area: int, buffer address and this. The 12 below is reached
		// differently: 12 bytes plus 4 of padding make 16, less the 4 that the callee pops.
		EXPECT_EQ (c->call_info->stack_size, 12u);
		EXPECT_EQ (c->stack_size, 12u) << "the callee pops the 4 bytes of the address";
		EXPECT_FALSE (c->vret_in_reg);
	}
	{
		Lowering l;
		// Static with an int first: the address is the first word, pushed last.
		OrvaCallInst *c = l.call (make_sig (s12, { ty (ORVA_TYPE_I4) }), { l.arg (8) }, 15);
		EXPECT_EQ (l.lower (c), "sub_imm %esp <- %esp [8] clobbers: 1\n"
		                        "x86_push R8\n"
		                        "x86_push R15\n");
		// Two words and 8 bytes of padding are 16 on the stack; without the address popped by the
		// callee, 12 are left for the caller.
		EXPECT_EQ (c->stack_size, 12u);
	}
}

TEST (CallLowering, NativeStructureReturnedInRegistersDropsTheBufferAddress)
{
	// The switch is global, so it must be on while the call is lowered, and it is put back to 0
	// straight afterwards for the second half of this test and for the tests that follow.
	orva_x86_native_struct_ret_in_regs = 1;
	Lowering l;
	OrvaCallInst *c = l.call (make_sig (struct_type (8, { ORVA_TYPE_I4, ORVA_TYPE_I4 }), { ty (ORVA_TYPE_I4) }, false, true, ORVA_CALL_C),
	        { l.arg (8) }, 15);
	EXPECT_EQ (l.lower (c), "sub_imm %esp <- %esp [12] clobbers: 1\n"
	                        "x86_push R8\n");
	orva_x86_native_struct_ret_in_regs = 0;
	EXPECT_TRUE (c->vret_in_reg);
	// The instruction that computed the buffer address is turned into a no-op with no destination,
	// as nothing consumes the address any more.
	EXPECT_EQ (c->vret_addr_ins->opcode, OP_NOP);
	EXPECT_EQ (c->vret_addr_ins->dreg, -1);
	// One pushed int and 12 bytes of padding; with no hidden address the callee pops nothing, so
	// all 16 stay with the caller.
	EXPECT_EQ (c->stack_size, 16u);

	// With the switch off the same call passes the hidden pointer, which the callee pops.
	Lowering m;
	OrvaCallInst *d = m.call (make_sig (struct_type (8, { ORVA_TYPE_I4, ORVA_TYPE_I4 }), { ty (ORVA_TYPE_I4) }, false, true, ORVA_CALL_C),
	        { m.arg (8) }, 15);
	EXPECT_EQ (m.lower (d), "sub_imm %esp <- %esp [8] clobbers: 1\n"
	                        "x86_push R8\n"
	                        "x86_push R15\n");
	EXPECT_FALSE (d->vret_in_reg);
	// 8 bytes of arguments and 8 of padding, less the 4 of the popped address.
	EXPECT_EQ (d->stack_size, 12u);
}

// Lowering happens in two steps: orva_arch_emit_call only leaves an OP_OUTARG_VT in the block, and
// orva_arch_emit_outarg_vt later turns it into a push of one word, a copy into reserved stack, or
// a push of the whole object, for the sizes 3, 16 and 24 in the table.
TEST (CallLowering, StructureArguments)
{
	struct {
		int size;
		const char *ir;
		int copies;
	} cases [] = {
		{ 3, "x86_push_membase [R8 + 0x0]\n", 0 },
		{ 16, "sub_imm %esp <- %esp [16] clobbers: 1\n"
		      "load_membase R20 <- [R8 + 0x0]\n"
		      "store_membase_reg [%esp] <- R20\n"
		      "load_membase R21 <- [R8 + 0x4]\n"
		      "store_membase_reg [%esp + 0x4] <- R21\n"
		      "load_membase R22 <- [R8 + 0x8]\n"
		      "store_membase_reg [%esp + 0x8] <- R22\n"
		      "load_membase R23 <- [R8 + 0xc]\n"
		      "store_membase_reg [%esp + 0xc] <- R23\n",
		        1 },
		{ 24, "x86_push_obj [R8 + 0x0]\n", 0 },
	};
	for (auto &c : cases) {
		Lowering l;
		OrvaType *s = struct_type (c.size);
		OrvaCallInst *call = l.call (make_sig (ty (ORVA_TYPE_VOID), { s }), { l.arg (8, s) });
		orva_arch_emit_call (l.cfg, call);
		OrvaInst *outarg = l.bb->last_ins;
		ASSERT_EQ (outarg->opcode, OP_OUTARG_VT) << c.size;
		EXPECT_EQ (outarg->sreg1, 8);
		EXPECT_EQ (outarg->klass, s->data.klass);
		// Sizes on the stack are whole words: 3 becomes 4, while 16 and 24 stay as they are.
		EXPECT_EQ (outarg->backend.size, (c.size + 3) & ~3);
		EXPECT_EQ (outarg->inst_p0, call);
		// The decomposition pass expands it; here the expansion goes to a block of its own.
		auto *exp = (OrvaBasicBlock *) orva_mempool_alloc0 (l.cfg->mempool, sizeof (OrvaBasicBlock));
		// The expansion is emitted into the current block, so a fresh one keeps the alignment
		// padding and the OP_OUTARG_VT itself out of the dump.
		l.cfg->cbb = exp;
		orva_arch_emit_outarg_vt (l.cfg, outarg, call->args [0]);
		EXPECT_EQ (l.ic.dump (exp), c.ir) << c.size;
		if (c.size > 20) {
			// The dump of x86_push_obj does not show how many bytes it pushes, so the size is
			// checked on the instruction.
			EXPECT_EQ (exp->code->inst_imm, 24);
		}
		EXPECT_EQ ((int) memcpy_calls ().size (), c.copies);
		if (c.copies) {
			// The 16 bytes are copied to the new stack top. The memcpy double does it a word at a
			// time, which gives the four load and store pairs with R20 to R23.
			EXPECT_EQ (memcpy_calls () [0].destreg, X86_ESP);
			EXPECT_EQ (memcpy_calls () [0].size, 16);
			EXPECT_EQ (memcpy_calls () [0].align, 4);
		}
	}
}

TEST (CallLowering, VarargCookieSitsBetweenTheFixedAndTheVariableArguments)
{
	Lowering l;
	OrvaType *i4 = ty (ORVA_TYPE_I4);
	OrvaType *r8 = ty (ORVA_TYPE_R8);
	// With sentinelpos 1 the string is fixed, and the int and the double are the variable part.
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_STRING), i4, r8 }, false, false, ORVA_CALL_VARARG, 1);
	OrvaCallInst *c = l.call (sig, { l.arg (8), l.arg (9), l.arg (10) });
	orva_arch_emit_call (l.cfg, c);
	std::vector<OrvaInst *> ins;
	for (OrvaInst *i = l.bb->code; i; i = i->next)
		ins.push_back (i);
	ASSERT_EQ (ins.size (), 6u) << l.ic.dump (l.bb);
	EXPECT_EQ (ins [0]->opcode, OP_SUB_IMM);
	// String 4, cookie 4, int 4 and double 8 are 20 bytes, so 12 of padding bring the call to 32.
	EXPECT_EQ (ins [0]->inst_imm, 12);
	EXPECT_EQ (ins [1]->opcode, OP_SUB_IMM);
	EXPECT_EQ (ins [2]->opcode, OP_STORER8_MEMBASE_REG);
	EXPECT_EQ (ins [2]->sreg1, 10);
	EXPECT_EQ (ins [3]->opcode, OP_X86_PUSH);
	EXPECT_EQ (ins [3]->sreg1, 9);
	ASSERT_EQ (ins [4]->opcode, OP_X86_PUSH_IMM);
	EXPECT_EQ (ins [5]->opcode, OP_X86_PUSH);
	EXPECT_EQ (ins [5]->sreg1, 8);
	// The immediate is the address of a signature; the cast through guint32 keeps just its 32 bits
	// before it becomes a pointer again.
	auto *cookie = (OrvaMethodSignature *) (gsize) (guint32) ins [4]->inst_imm;
	// The cookie describes only the parameters from the sentinel on, so its own sentinel position
	// is 0.
	EXPECT_EQ (cookie->param_count, 2);
	EXPECT_EQ (cookie->sentinelpos, 0);
	EXPECT_EQ (cookie->params [0], i4);
	EXPECT_EQ (cookie->params [1], r8);
	free (cookie);

	// Ahead of time the cookie comes from the GOT.
	Lowering a;
	a.cfg->compile_aot = 1;
	OrvaCallInst *d = a.call (sig, { a.arg (8), a.arg (9), a.arg (10) });
	orva_arch_emit_call (a.cfg, d);
	// Counting back from the end: the push of the fixed string, the push of the cookie, and before
	// it the load of the cookie's address.
	OrvaInst *got = a.bb->last_ins->prev->prev;
	ASSERT_EQ (got->opcode, OP_GOT_ENTRY) << a.ic.dump (a.bb);
	auto *patch = (OrvaInst *) got->inst_p1;
	EXPECT_EQ (patch->inst_c1, ORVA_PATCH_INFO_SIGNATURE);
	EXPECT_EQ (got->next->opcode, OP_X86_PUSH);
	EXPECT_EQ (got->next->sreg1, got->dreg);
	free (patch->inst_p0);
}

TEST (CallLowering, ThiscallRegisters)
{
	OrvaType *i4 = ty (ORVA_TYPE_I4);
	{
		Lowering l;
		OrvaCallInst *c = l.call (make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I), i4 }, false, true, ORVA_CALL_THISCALL),
		        { l.arg (8), l.arg (9) });
		EXPECT_EQ (l.lower (c), "sub_imm %esp <- %esp [12] clobbers: 1\n"
		                        "x86_push R9\n"
		                        "move R20 <- R8\n");
		ASSERT_NE (c->out_int_reg_args, nullptr);
		// An entry packs the hardware register into the top 8 bits and the vreg into the low 24.
		// ECX is register 1, so with vreg 20 the entry is 0x01000014.
		guint32 entry = (guint32) (gsize) c->out_int_reg_args->data;
		EXPECT_EQ (entry >> 24, (guint32) X86_ECX);
		EXPECT_EQ (entry & 0xFFFFFF, 20u);
	}
	{
		// A 2-byte structure first is loaded zero-extended into ECX.
		Lowering l;
		OrvaType *s2 = struct_type (2, { ORVA_TYPE_I2 });
		OrvaCallInst *c = l.call (make_sig (ty (ORVA_TYPE_VOID), { s2, i4 }, false, true, ORVA_CALL_THISCALL),
		        { l.arg (8, s2), l.arg (9) });
		orva_arch_emit_call (l.cfg, c);
		OrvaInst *outarg = l.bb->last_ins;
		ASSERT_EQ (outarg->opcode, OP_OUTARG_VT);
		// The structure goes to a register and not to the stack, so its size is not rounded up to
		// a word.
		EXPECT_EQ (outarg->backend.size, 2);
		// The current block is still bb here, so the load is appended after the OP_OUTARG_VT and
		// becomes last_ins.
		orva_arch_emit_outarg_vt (l.cfg, outarg, c->args [0]);
		EXPECT_EQ (l.bb->last_ins->opcode, OP_LOADU2_MEMBASE);
		guint32 entry = (guint32) (gsize) c->out_int_reg_args->data;
		EXPECT_EQ (entry >> 24, (guint32) X86_ECX);
		EXPECT_EQ ((int) (entry & 0xFFFFFF), l.bb->last_ins->dreg);
	}
	// A 12-byte structure or a long first: on the stack, and nothing goes to ECX.
	OrvaType *firsts [] = { struct_type (12, { ORVA_TYPE_I4, ORVA_TYPE_I4, ORVA_TYPE_I4 }), ty (ORVA_TYPE_I8) };
	for (OrvaType *first : firsts) {
		Lowering l;
		// The second argument is vreg 11 because a long in vreg 8 also takes 9 and 10 for its
		// halves.
		OrvaCallInst *c = l.call (make_sig (ty (ORVA_TYPE_VOID), { first, i4 }, false, true, ORVA_CALL_THISCALL),
		        { l.arg (8, first), l.arg (11) });
		orva_arch_emit_call (l.cfg, c);
		// The expansion appends to the very block being walked, so the loop goes on through the
		// new instructions as well.
		for (OrvaInst *i = l.bb->code; i; i = i->next) {
			if (i->opcode == OP_OUTARG_VT)
				orva_arch_emit_outarg_vt (l.cfg, i, c->args [0]);
		}
		EXPECT_EQ (c->out_int_reg_args, nullptr) << l.ic.dump (l.bb);
		EXPECT_EQ (c->call_info->int_regs_used, 0u);
		// A first argument bound for ECX is copied with an OP_MOVE, as in the first case above, so
		// finding none confirms that the stack was used.
		for (OrvaInst *i = l.bb->code; i; i = i->next)
			EXPECT_NE (i->opcode, OP_MOVE) << l.ic.dump (l.bb);
	}
}

TEST (CallLowering, UnplaceableSignatureFailsTheCompile)
{
	Lowering l;
	OrvaCallInst *c = l.call (make_sig (ty (ORVA_TYPE_VOID), { ty (0x1a) }), { l.arg (8) });
	orva_arch_emit_call (l.cfg, c);
	EXPECT_EQ (l.cfg->exception_type, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_STREQ (l.cfg->exception_message, "unexpected type 0x1a");
	// The signature is rejected before anything is emitted, so no half-lowered call is left in the
	// block.
	EXPECT_EQ (l.bb->code, nullptr);
}

TEST (CallLowering, SetRet)
{
	struct {
		int type;
		const char *ir;
	} cases [] = {
		{ ORVA_TYPE_I8, "move %eax <- R9\nmove %edx <- R10\n" },
		{ ORVA_TYPE_R8, "" },
		{ ORVA_TYPE_R4, "" },
		{ ORVA_TYPE_OBJECT, "move %eax <- R8\n" },
		{ ORVA_TYPE_I4, "move %eax <- R8\n" },
	};
	for (auto &c : cases) {
		Lowering l;
		// The return variable is set up by hand as a register variable in EAX, the destination of
		// the one-word results.
		l.cfg->ret = l.ic.new_ins (OP_REGVAR);
		l.cfg->ret->dreg = X86_EAX;
		OrvaMethod *m = make_method (make_sig (ty (c.type), {}));
		orva_arch_emit_setret (l.cfg, m, l.arg (8));
		EXPECT_EQ (l.ic.dump (l.bb), c.ir) << c.type;
	}
}

} // namespace

// A vararg call with no argument at all still passes its cookie (an empty signature).
TEST (CallLowering, VarargCallWithoutArgumentsPushesItsCookie)
{
	Lowering l;
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), {}, false, false, ORVA_CALL_VARARG, 0);
	OrvaCallInst *c = l.call (sig, {});
	orva_arch_emit_call (l.cfg, c);
	OrvaInst *push = NULL;
	for (OrvaInst *i = l.bb->code; i; i = i->next)
		if (i->opcode == OP_X86_PUSH_IMM)
			push = i;
	ASSERT_NE (push, nullptr) << l.ic.dump (l.bb);
	auto *cookie = (OrvaMethodSignature *) (gsize) (guint32) push->inst_imm;
	EXPECT_EQ (cookie->param_count, 0);
	free (cookie);
}

// A static vararg call whose variable part starts at once pushes its cookie after every argument,
// where the call info placed it (lowest), and the bytes pushed match the call's stack size.
TEST (CallLowering, VarargCookieBeforeTheFirstArgumentIsPushedLast)
{
	Lowering l;
	OrvaType *i4 = ty (ORVA_TYPE_I4);
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), { i4, i4, i4, i4 }, false, false, ORVA_CALL_VARARG, 0);
	OrvaCallInst *c = l.call (sig, { l.arg (8), l.arg (9), l.arg (10), l.arg (11) });
	orva_arch_emit_call (l.cfg, c);
	std::vector<OrvaInst *> ins;
	for (OrvaInst *i = l.bb->code; i; i = i->next)
		ins.push_back (i);
	ASSERT_FALSE (ins.empty ());
	ASSERT_EQ (ins.back ()->opcode, OP_X86_PUSH_IMM) << l.ic.dump (l.bb);
	gint32 pushed = 0;
	// Padding and reserved space count by their immediate, a push counts 4 and the rest nothing.
	// Four ints and the cookie are 20 bytes, and 12 of padding make 32.
	for (OrvaInst *i : ins)
		pushed += i->opcode == OP_SUB_IMM ? (gint32) i->inst_imm : (i->opcode == OP_X86_PUSH || i->opcode == OP_X86_PUSH_IMM) ? 4 :
		                                                                                                                        0;
	EXPECT_EQ (pushed, (gint32) c->stack_size);
	EXPECT_EQ (pushed % 16, 0);
	auto *cookie = (OrvaMethodSignature *) (gsize) (guint32) ins.back ()->inst_imm;
	EXPECT_EQ (cookie->param_count, 4);
	free (cookie);
}
