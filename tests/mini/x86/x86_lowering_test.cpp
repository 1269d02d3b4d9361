// x86 intrinsics, decomposition hooks and the classification of division faults.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

#include <initializer_list>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "mini/x86/x86-lowering.h"
#include "tests/mini/ir_fixture.h"

namespace {

struct MathFixture {
	int corlib_storage = 0, other_storage = 0;
	OrvaImage *corlib = (OrvaImage *) &corlib_storage;
	OrvaImage *other = (OrvaImage *) &other_storage;
	OrvaClass math{}, user_math{}, double_class{}, int32_class{};
	OrvaType r8{}, i4{}, i8{};
	std::vector<OrvaMethodSignature *> sigs;
	std::vector<OrvaMethod *> methods;

	MathFixture ()
	{
		math.image = corlib;
		math.name_space = "System";
		math.name = "Math";
		// Copied only after the names are set, so that user_math differs from math in nothing but
		// its image.
		user_math = math;
		user_math.image = other;
		double_class.image = corlib;
		double_class.name_space = "System";
		double_class.name = "Double";
		double_class.byval_arg.type = ORVA_TYPE_R8;
		int32_class.image = corlib;
		int32_class.name = "Int32";
		r8.type = ORVA_TYPE_R8;
		i4.type = ORVA_TYPE_I4;
		i8.type = ORVA_TYPE_I8;
		orva_defaults.corlib = corlib;
		orva_defaults.double_class = &double_class;
		orva_defaults.int32_class = &int32_class;
	}

	~MathFixture ()
	{
		orva_defaults = OrvaDefaults{};
		// Signatures come from calloc and go back through free, while methods come from new and
		// need delete.
		for (auto *s : sigs)
			free (s);
		for (auto *m : methods)
			delete m;
	}

	// Allocates the signature with room for its parameter pointers behind the struct. The return
	// type is r8 even for integer overloads, and the fixture keeps ownership.
	OrvaMethodSignature *sig (std::initializer_list<OrvaType *> params)
	{
		OrvaMethodSignature *s =
		        (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
		s->param_count = (guint16) params.size ();
		int k = 0;
		for (OrvaType *t : params)
			s->params [k++] = t;
		s->ret = &r8;
		sigs.push_back (s);
		return s;
	}

	OrvaMethod *method (OrvaClass *klass, const char *name)
	{
		OrvaMethod *m = new OrvaMethod{};
		m->klass = klass;
		// Only the pointer is stored, so the name has to outlive the method; the callers pass
		// string literals.
		m->name = name;
		methods.push_back (m);
		return m;
	}
};

TEST (X86Intrinsics, MathMethods)
{
	MathFixture f;
	struct {
		const char *name;
		std::vector<OrvaType *> params;
		// Whether ORVA_OPT_CMOV is on; the integer Min and Max rows expect an intrinsic only with
		// it.
		bool cmov;
		int opcode; // -1: not an intrinsic
	} cases [] = {
		{ "Sin", { &f.r8 }, false, OP_SIN },
		{ "Cos", { &f.r8 }, false, OP_COS },
		{ "Tan", { &f.r8 }, false, OP_TAN },
		{ "Atan", { &f.r8 }, false, OP_ATAN },
		{ "Sqrt", { &f.r8 }, false, OP_SQRT },
		{ "Abs", { &f.r8 }, false, OP_ABS },
		{ "Abs", { &f.i4 }, true, -1 },
		{ "Round", { &f.r8 }, false, OP_ROUND },
		{ "Round", { &f.r8, &f.i4 }, false, -1 },
		{ "Min", { &f.i4, &f.i4 }, true, OP_INT_MIN },
		{ "Max", { &f.i4, &f.i4 }, true, OP_INT_MAX },
		{ "Min", { &f.i4, &f.i4 }, false, -1 },
		{ "Max", { &f.i8, &f.i8 }, true, -1 },
		{ "Exp", { &f.r8 }, true, -1 },
	};
	for (auto &k : cases) {
		IrCompile c;
		// The constants occupy vregs 8 and 9, which is why a newly emitted result is expected in
		// 10.
		OrvaBasicBlock *bb = c.parse ("iconst R8 <- [1]\niconst R9 <- [2]");
		c.cfg->opt = k.cmov ? ORVA_OPT_CMOV : 0;
		OrvaInst *args [2] = { c.ins (bb, 0), c.ins (bb, 1) };
		// An initializer list has a fixed length, so two slots are always filled, with r8 as
		// padding, and param_count is then cut to the real number. Sin gets two slots but a count
		// of 1.
		OrvaMethodSignature *full = f.sig ({ k.params.size () > 0 ? k.params [0] : &f.r8, k.params.size () > 1 ? k.params [1] : &f.r8 });
		full->param_count = (guint16) k.params.size ();
		OrvaInst *ins = orva_arch_emit_inst_for_method (c.cfg, f.method (&f.math, k.name), full, args);
		if (k.opcode == -1) {
			EXPECT_EQ (nullptr, ins) << k.name;
			// The two constants alone remain, so a rejected method emitted nothing.
			EXPECT_EQ (2, c.count (bb)) << k.name;
			continue;
		}
		ASSERT_NE (nullptr, ins) << k.name;
		EXPECT_EQ (k.opcode, ins->opcode) << k.name;
		EXPECT_EQ (bb->last_ins, ins) << "appended to the current block";
		EXPECT_EQ (10, ins->dreg) << "a new vreg";
		EXPECT_EQ (8, ins->sreg1);
		if (k.opcode == OP_INT_MIN || k.opcode == OP_INT_MAX) {
			EXPECT_EQ (STACK_I4, ins->type);
			EXPECT_EQ (9, ins->sreg2);
		} else {
			EXPECT_EQ (STACK_R8, ins->type);
			EXPECT_EQ (-1, ins->sreg2);
		}
	}

	// A Math class outside the core library is not the one.
	IrCompile c;
	OrvaBasicBlock *bb = c.parse ("iconst R8 <- [1]");
	OrvaInst *args [1] = { bb->code };
	EXPECT_EQ (nullptr, orva_arch_emit_inst_for_method (c.cfg, f.method (&f.user_math, "Sin"), f.sig ({ &f.r8 }), args));
}

TEST (X86Decompose, FloatToIntegerThroughSse)
{
	MathFixture f;
	// All six conversions become the same OP_XCONV_R8_TO_I4; the requested width survives only in
	// backend.source_opcode.
	const int converted [] = { OP_FLOAT_CONV_TO_I1, OP_FLOAT_CONV_TO_I2, OP_FLOAT_CONV_TO_I4,
		OP_FLOAT_CONV_TO_U2, OP_FLOAT_CONV_TO_U1, OP_FLOAT_CONV_TO_I };
	for (int op : converted) {
		IrCompile c;
		c.cfg->opt = ORVA_OPT_SSE2 | ORVA_OPT_SIMD;
		OrvaBasicBlock *bb = c.parse ("r8const R8 <- [2.5]");
		OrvaInst *conv = c.new_ins (op);
		conv->dreg = 9;
		conv->sreg1 = 8;
		// The conversion is linked in by hand because the new instruction has to be placed in
		// front of it.
		bb->last_ins->next = conv;
		conv->prev = bb->last_ins;
		bb->last_ins = conv;
		// Vreg 9 was assigned outside the parser, so the counter is moved past it; otherwise a
		// fresh vreg could collide with the destination.
		c.cfg->next_vreg = 10;
		orva_arch_decompose_opts (c.cfg, conv);
		// The constant, the inserted OP_FCONV_TO_R8_X and the conversion, which is rewritten in
		// place, so conv still points at it.
		ASSERT_EQ (3, c.count (bb));
		OrvaInst *fconv = c.ins (bb, 1);
		EXPECT_EQ (OP_FCONV_TO_R8_X, fconv->opcode);
		EXPECT_EQ (8, fconv->sreg1);
		EXPECT_GE (fconv->dreg, 10) << "a new vreg";
		EXPECT_EQ (STACK_VTYPE, fconv->type);
		ASSERT_NE (nullptr, c.cfg->fconv_to_r8_x_var);
		EXPECT_EQ (c.cfg->fconv_to_r8_x_var, fconv->backend.spill_var);
		EXPECT_TRUE (c.cfg->fconv_to_r8_x_var->flags & ORVA_INST_VOLATILE);
		EXPECT_EQ (&f.double_class.byval_arg, c.cfg->fconv_to_r8_x_var->inst_vtype);
		EXPECT_EQ (OP_XCONV_R8_TO_I4, conv->opcode);
		EXPECT_EQ (op, conv->backend.source_opcode);
		EXPECT_EQ (fconv->dreg, conv->sreg1);
		EXPECT_EQ (9, conv->dreg);
		EXPECT_EQ (STACK_I4, conv->type);
		EXPECT_EQ (&f.int32_class, conv->klass);
	}

	// Left alone: other conversions, and any conversion without both sse2 and simd.
	for (auto [op, opt] : { std::pair<int, guint32>{ OP_FLOAT_CONV_TO_I8, ORVA_OPT_SSE2 | ORVA_OPT_SIMD },
	             { OP_FLOAT_CONV_TO_U4, ORVA_OPT_SSE2 | ORVA_OPT_SIMD },
	             { OP_FLOAT_CONV_TO_I4, ORVA_OPT_SSE2 }, { OP_FLOAT_CONV_TO_I4, ORVA_OPT_SIMD } }) {
		IrCompile c;
		c.cfg->opt = opt;
		OrvaBasicBlock *bb = c.parse ("r8const R8 <- [2.5]");
		// This conversion stays unlinked, so a block count of 1 means that nothing was inserted.
		OrvaInst *conv = c.new_ins (op);
		conv->sreg1 = 8;
		orva_arch_decompose_opts (c.cfg, conv);
		EXPECT_EQ (op, conv->opcode);
		EXPECT_EQ (1, c.count (bb));
		EXPECT_EQ (nullptr, c.cfg->fconv_to_r8_x_var);
	}
}

// Runs the 64-bit decomposition on the block's only instruction (its lane in inst_c0).
std::string
decompose_long (const char *text, int lane, guint32 opt)
{
	IrCompile c;
	c.cfg->opt = opt;
	OrvaBasicBlock *bb = c.parse (text);
	bb->code->inst_c0 = lane;
	orva_arch_decompose_long_opts (c.cfg, bb->code);
	std::string out = c.dump (bb);
	// The immediates and lanes the printer leaves out.
	for (OrvaInst *ins = bb->code->next; ins; ins = ins->next)
		out += " " + std::to_string (ins->opcode == OP_ADC_IMM ? ins->inst_imm : ins->inst_c0);
	// The result is the dump followed by one number for each instruction after the first. An
	// operation left alone has no followers, so its expected text ends at the newline.
	return out;
}

TEST (X86Decompose, LongOperations)
{
	// Long vreg R20 has its low word in R21 and its high word in R22. The carry from negating the
	// low word must reach the adc directly. For 1, the low word becomes 0xffffffff with carry 1,
	// the high word 0 + 1 = 1, then 0xffffffff, giving -1.
	EXPECT_EQ ("nop\nint_neg R11 <- R21 clobbers: 1\nadc_imm R12 <- R22 clobbers: 1\nint_neg R12 <- R12 clobbers: 1\n 0 0 0",
	        decompose_long ("long_neg R10 <- R20", 0, 0));
	// Shuffle mask 68 is 0x44, which selects elements 0, 1, 0, 1 and so copies the low 64 bits
	// into both halves.
	EXPECT_EQ ("nop\niconv_to_x R30 <- R21\ninsertx_i4_slow R30 <- R30 R22 clobbers: x\npshuffled R30 <- R30\n 0 1 68",
	        decompose_long ("expand_i8 R30 <- R20", 0, ORVA_OPT_SIMD));
	// 64-bit lane 1 covers 32-bit lanes 2 and 3. The second insert reads R30, not R31, to keep the
	// word just written.
	EXPECT_EQ ("nop\ninsertx_i4_slow R30 <- R31 R21 clobbers: x\ninsertx_i4_slow R30 <- R30 R22 clobbers: x\n 2 3",
	        decompose_long ("insertx_i8_slow R30 <- R31 R20", 1, ORVA_OPT_SIMD));
	// The low word is already in element 0; the high word is first shuffled there with mask 1.
	EXPECT_EQ ("nop\nextract_i4 R11 <- R30\npshuffled R31 <- R30\nextract_i4 R12 <- R31\n 0 1 0",
	        decompose_long ("extract_i8 R10 <- R30", 0, ORVA_OPT_SIMD));
	// For lane 1 both words need a shuffle, with masks 2 and 3, each into its own new vreg.
	EXPECT_EQ ("nop\npshuffled R31 <- R30\nextract_i4 R11 <- R31\npshuffled R32 <- R30\nextract_i4 R12 <- R32\n 2 0 3 0",
	        decompose_long ("extract_i8 R10 <- R30", 1, ORVA_OPT_SIMD));
	// Without simd the lane operations stay; other opcodes always do.
	EXPECT_EQ ("expand_i8 R30 <- R20\n", decompose_long ("expand_i8 R30 <- R20", 0, 0));
	EXPECT_EQ ("long_add R10 <- R20 R23\n", decompose_long ("long_add R10 <- R20 R23", 0, ORVA_OPT_SIMD));
}

// A SIGFPE context at the given instruction bytes with the given registers.
struct FaultContext {
	ucontext_t uc;
	// Holds at most four bytes; unused ones are filled with 0x90, the one-byte nop.
	unsigned char code [4];
	gint32 stack_word = 0;

	FaultContext (std::initializer_list<unsigned char> bytes)
	{
		memset (&uc, 0, sizeof uc);
		memset (code, 0x90, sizeof code);
		int k = 0;
		for (unsigned char b : bytes)
			code [k++] = b;
		// EIP and ESP point into this very object, so a copy would still refer to the original's
		// members. The casts to greg_t rely on addresses fitting a register.
		uc.uc_mcontext.gregs [REG_EIP] = (greg_t) (gsize) code;
		uc.uc_mcontext.gregs [REG_ESP] = (greg_t) (gsize) &stack_word;
	}
	void set (int greg, gint32 value) { uc.uc_mcontext.gregs [greg] = value; }
};

TEST (X86Lowering, IntegerOverflowFaults)
{
	// Dividing the smallest integer by -1 raises the same SIGFPE as dividing by zero, so the
	// divisor tells them apart. In the byte after 0xf7, the middle three bits select the operation
	// (7 idiv, 6 div) and the low three the register: 0xf9 is 11 111 001, idiv ecx. The rows with
	// 0x24 take the divisor from the stack word, whatever ecx holds.
	struct {
		std::initializer_list<unsigned char> bytes;
		int greg;
		gint32 value;
		gint32 stack;
		bool overflow;
	} cases [] = {
		{ { 0xf7, 0xf9 }, REG_ECX, -1, 0, true }, // idiv ecx
		{ { 0xf7, 0xf9 }, REG_ECX, 0, 0, false },
		{ { 0xf7, 0xfb }, REG_EBX, -1, 0, true }, // idiv ebx
		{ { 0xf7, 0xff }, REG_EDI, 7, 0, false }, // idiv edi
		{ { 0xf7, 0xf8 }, REG_EAX, -1, 0, true }, // idiv eax
		{ { 0xf7, 0x3c, 0x24 }, REG_ECX, 0, -1, true }, // idiv dword [esp]
		{ { 0xf7, 0x3c, 0x24 }, REG_ECX, -1, 0, false },
		{ { 0xf7, 0x34, 0x24 }, REG_ECX, 0, -1, false }, // div dword [esp]: unsigned never overflows
		{ { 0xf7, 0xf1 }, REG_ECX, -1, 0, false }, // div ecx
		{ { 0x99, 0xf7 }, REG_ECX, -1, -1, false }, // not a division
	};
	for (auto &k : cases) {
		FaultContext ctx (k.bytes);
		ctx.set (k.greg, k.value);
		ctx.stack_word = k.stack;
		EXPECT_EQ (k.overflow, (bool) orva_arch_is_int_overflow (&ctx.uc))
		        << std::hex << (int) ctx.code [0] << " " << (int) ctx.code [1];
	}
}

TEST (X86LoweringDeathTest, DivisorInTheFrameRegisters)
{
	FaultContext ctx ({ 0xf7, 0xfc }); // idiv esp
	// The call runs in a child process, so the abort does not end the test run; its error output
	// has to contain "Assertion".
	EXPECT_DEATH (orva_arch_is_int_overflow (&ctx.uc), "Assertion");
}

} // namespace
