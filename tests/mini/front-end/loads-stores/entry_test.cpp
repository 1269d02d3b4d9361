// The method entry code: zeroing of locals (or dummy definitions), the GOT load ahead of time,
// sequence points at joins and at entry and exit, the LMF push, the domain variable, and the
// CoreCLR check of native-call wrappers.
#include <gtest/gtest.h>

#include "metadata/runtime/exception.h"
#include "metadata/types/member-loader.h"
#include "mini/driver/jit-startup.h"
#include "tests/mini/front-end/loads-stores/loads_stores_support.h"

// Translates very small IL bodies and inspects what the entry code leaves in the init, entry and
// exit blocks. The usual order is to create an F3, set the doubles and the IL, call prepare,
// change the compile's options, and only then call run, which reads them; a negative result ends
// the test. Checks compare opcode names first and then registers and constants. The map declared
// here lets the CoreCLR test register a class under its full name.
extern std::map<std::string, OrvaClass *> test_classes_by_name;

namespace {

TEST (EntryCode, InitLocalsZeroesEachLocalBeforeTheProfilerCall)
{
	F3 f;
	f.t.locals = { type_for_stack (S_I4), type_for_stack (S_OBJ) };
	// 0x2A is ret. With nothing else in the body, what appears in the init block comes from the
	// entry code.
	f.t.il = { 0x2A };
	f.t.prepare ();
	f.cfg ()->prof_options = 1 << 12;
	ASSERT_GE (f.t.run (), 0) << f.t.message;
	OrvaBasicBlock *init = f.cfg ()->bb_init;
	EXPECT_EQ ((std::vector<std::string>{ "iconst", "iconst", "iconst", "voidcall" }), f3_names (init));
	OrvaInst *a = init->code, *b = a->next;
	EXPECT_EQ (f.cfg ()->locals [0]->dreg, a->dreg);
	EXPECT_EQ (0, a->inst_c0);
	EXPECT_EQ (f.cfg ()->locals [1]->dreg, b->dreg);
	// A null reference is also an iconst, so its stack type is what tells it from the int32 zero
	// before it.
	EXPECT_EQ (STACK_PTR, b->type);
	// The third constant is the profiler hook's method argument.
	EXPECT_EQ ((gpointer) orva_profiler_method_enter, ((OrvaCallInst *) init->last_ins)->target);
}

TEST (EntryCode, UnsafeWithoutZeroInitDefinesLocalsWithoutValues)
{
	F3 f;
	OrvaClass *s = f3_struct ("V", 8, 0);
	f.t.locals = { type_for_stack (S_I8), &s->byval_arg, type_for_stack (S_OBJ), type_for_stack (S_R8), type_for_stack (S_I4) };
	f.t.il = { 0x2A };
	f.t.prepare ();
	// The option alone does not drop the zeroing; the header's init_locals must be 0 as well, as
	// the second half of the test shows.
	f.cfg ()->opt |= ORVA_OPT_UNSAFE;
	((OrvaMethodWrapper *) f.t.method)->header->init_locals = 0;
	ASSERT_GE (f.t.run (), 0) << f.t.message;
	// The names follow the order of the locals. The object in third place still gets a real null
	// constant, while the others get dummy definitions that carry no value.
	EXPECT_EQ ((std::vector<std::string>{ "dummy_i8const", "dummy_vzero", "iconst", "dummy_r8const", "dummy_iconst" }),
	        f3_names (f.cfg ()->bb_init));

	F3 safe;
	safe.t.locals = { type_for_stack (S_I8), &s->byval_arg };
	safe.t.il = { 0x2A };
	safe.t.prepare ();
	// Same option, but the header is left as prepare made it, so the locals get real zeroes.
	safe.cfg ()->opt |= ORVA_OPT_UNSAFE;
	ASSERT_GE (safe.t.run (), 0) << safe.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "i8const", "vzero" }), f3_names (safe.cfg ()->bb_init));
}

TEST (EntryCode, AheadOfTimeLoadsTheGotFirstAndKeepsItLive)
{
	F3 f;
	f.t.il = { 0x2A };
	f.t.prepare ();
	f.cfg ()->compile_aot = 1;
	ASSERT_GE (f.t.run (), 0) << f.t.message;
	OrvaCompile *c = f.cfg ();
	ASSERT_TRUE (c->got_var);
	ASSERT_TRUE (c->bb_entry->code);
	EXPECT_EQ (OP_LOAD_GOTADDR, c->bb_entry->code->opcode);
	EXPECT_EQ (c->got_var->dreg, c->bb_entry->code->dreg);
	ASSERT_TRUE (c->bb_exit->last_ins);
	// The body never reads the GOT variable. This use at the very end of the exit block stretches
	// its live range from the entry to the exit.
	EXPECT_EQ (OP_DUMMY_USE, c->bb_exit->last_ins->opcode);
	EXPECT_EQ (c->got_var->dreg, c->bb_exit->last_ins->sreg1);
	EXPECT_TRUE (c->got_var_allocated);
}

TEST (EntryCode, SequencePointsMarkJoinsAndTheEntryAndExit)
{
	F3 f;
	// nop; (1) ldc.i4.0; brtrue.s -> 1; ret: the loop head has two predecessors.
	f.t.il = { 0x00, 0x16, 0x2D, 0xFD, 0x2A };
	f.t.prepare ();
	f.cfg ()->gen_seq_points = 1;
	ASSERT_GE (f.t.run (), 0) << f.t.message;
	// The branch ends at offset 4 and 0xFD is -3, so it goes to 4 - 3 = 1. Offset 1 is also
	// reached from the nop, which makes the two predecessors.
	OrvaBasicBlock *head = f.t.block_at (1);
	ASSERT_TRUE (head && head->code);
	EXPECT_EQ (2, head->in_count);
	EXPECT_EQ (OP_SEQ_POINT, head->code->opcode);
	EXPECT_TRUE (head->code->flags & INST_FLAG_SINGLE_STEP);
	OrvaInst *entry = f.cfg ()->bb_init->last_ins, *exit = f.cfg ()->bb_exit->last_ins;
	ASSERT_TRUE (entry && exit);
	EXPECT_EQ (OP_SEQ_POINT, entry->opcode);
	// inst_imm holds the IL offset of a sequence point. Entry and exit belong to no instruction,
	// so they carry the marks -1 and 0xFFFFFF.
	EXPECT_EQ (-1, entry->inst_imm);
	EXPECT_EQ (OP_SEQ_POINT, exit->opcode);
	EXPECT_EQ (0xFFFFFF, exit->inst_imm);
	// The return block has one predecessor and stays as it was.
	EXPECT_FALSE (f.t.block_at (4)->code->flags & INST_FLAG_SINGLE_STEP);
}

// One way of pushing the LMF: the settings that select it and the opcodes expected in the init
// block, in order. The thread-local form needs both in_tls and tls_supported; otherwise the
// address comes from the intrinsic if there is one, and from the helper call if not. The third row
// sets in_tls without support and so ends at the helper.
struct LmfCase {
	const char *name;
	bool in_tls, tls_supported, lmf_intrinsic, addr_intrinsic;
	std::vector<std::string> names;
};

TEST (EntryCode, LmfPushInEachForm)
{
	const LmfCase cases [] = {
		{ "thread-local LMF", true, true, true, false, { "tls_get", "ldaddr", "store_membase_reg", "tls_set" } },
		{ "LMF address intrinsic", false, false, false, true,
		        { "tls_get", "ldaddr", "load_membase", "store_membase_reg", "store_membase_reg" } },
		{ "LMF address helper", true, false, false, false,
		        { "call", "move", "ldaddr", "load_membase", "store_membase_reg", "store_membase_reg" } },
	};
	for (const LmfCase &k : cases) {
		SCOPED_TRACE (k.name);
		F3 f;
		f3 ().tls_lmf = k.tls_supported;
		f3 ().lmf_intrinsic = k.lmf_intrinsic;
		f3 ().lmf_addr_intrinsic = k.addr_intrinsic;
		// An endless loop: the LMF pop of ret is not what this test looks at.
		f.t.il = { 0x2B, 0xFE };
		// The branch ends at offset 2 and 0xFE is -2, so it jumps to itself and no ret is
		// translated.
		f.t.prepare ();
		OrvaCompile *c = f.cfg ();
		// The record and both flags are set by hand between prepare and run. The 16-byte struct
		// gives the ldaddr a variable whose address can be pushed.
		c->lmf_var = orva_compile_create_var (c, &f3_struct ("Lmf", 16, 0)->byval_arg, OP_LOCAL);
		c->lmf_ir = 1;
		c->lmf_ir_orva_lmf = k.in_tls;
		ASSERT_GE (f.t.run (), 0) << f.t.message;
		std::vector<std::string> names = f3_names (c->bb_init);
		EXPECT_EQ (k.names, names);
		OrvaInst *last = c->bb_init->last_ins;
		if (k.in_tls && k.tls_supported) {
			// The slot of the LMF key receives the record's address; its first word the old LMF.
			EXPECT_EQ (0x100 + 4 * 3, last->inst_c0);
			// In a store to memory, dreg is the base register and sreg1 the value. So tls_set
			// takes the record's address, and the store before it saves the value read by the
			// first tls_get.
			EXPECT_EQ (last->prev->dreg, last->sreg1);
			EXPECT_EQ (c->bb_init->code->dreg, last->prev->sreg1);
		} else {
			// Without the thread-local slot, the last store goes through the LMF address at offset
			// 0, after the old value has been loaded from there and saved in the record.
			EXPECT_EQ (c->lmf_addr_var->dreg, last->dreg);
			EXPECT_EQ (0, last->inst_offset);
		}
		// With neither thread-local support nor the intrinsic, the block must start with the
		// helper call that fetches the address.
		if (!k.addr_intrinsic && !(k.in_tls && k.tls_supported)) {
			EXPECT_EQ ((gpointer) orva_get_lmf_addr, ((OrvaCallInst *) c->bb_init->code)->target);
		}
	}
}

TEST (EntryCode, DomainVariableFromTheIntrinsicOrTheHelper)
{
	for (bool intrinsic : { true, false }) {
		F3 f;
		f3 ().domain_intrinsic = intrinsic;
		f.t.il = { 0x2A };
		f.t.prepare ();
		OrvaCompile *c = f.cfg ();
		// Creating the variable before run is what asks for the domain to be loaded. In both forms
		// the final move writes the result into it.
		c->domainvar = orva_compile_create_var (c, type_for_stack (S_PTR), OP_LOCAL);
		ASSERT_GE (f.t.run (), 0) << f.t.message;
		EXPECT_EQ (intrinsic ? (std::vector<std::string>{ "tls_get", "move" }) : (std::vector<std::string>{ "call", "move" }),
		        f3_names (c->bb_init));
		EXPECT_EQ (c->domainvar->dreg, c->bb_init->last_ins->dreg);
	}
}

TEST (EntryCode, CoreClrNativeWrapperOfAnInternalCallThrowsFirst)
{
	harness_init_classes ();
	OrvaClass *sm = harness_class ("System.Security", "SecurityManager", false);
	test_classes_by_name ["System.Security.SecurityManager"] = sm;
	for (bool platform : { false, true }) {
		F3 f;
		OrvaMethod *thrower = make_method (sm, "ThrowException", make_sig (harness_type (ORVA_TYPE_VOID), { harness_type (ORVA_TYPE_OBJECT) }), 0x10);
		// Registered by class and name, so that the entry code can look the thrower up; each round
		// replaces the entry with its new method.
		test_methods_by_name () [{ sm, "ThrowException" }] = thrower;
		OrvaMethod *icall = make_method (harness_class ("Tests", "Native", false), "Get", make_sig (harness_type (ORVA_TYPE_VOID), {}));
		// 0x1000 is the InternalCall implementation flag of ECMA-335. The method is set as the one
		// behind the wrapper, so the check sees an internal call.
		icall->iflags = 0x1000;
		f3 ().security_mode = 1;
		f3 ().wrapped = icall;
		f3 ().platform_image = platform;
		f.t.il = { 0x2A };
		f.t.prepare ();
		// The body compiled is an ordinary ret; this field alone makes it count as a native-call
		// wrapper.
		f.t.method->wrapper_type = ORVA_WRAPPER_MANAGED_TO_NATIVE;
		ASSERT_GE (f.t.run (), 0) << f.t.message;
		std::vector<std::string> names = f3_names (f.cfg ()->bb_init);
		if (platform) {
			// Platform code is let through, so the init block stays empty. Otherwise the exception
			// object is embedded as a constant and passed to ThrowException ahead of the body.
			EXPECT_TRUE (names.empty ());
		} else {
			EXPECT_EQ ((std::vector<std::string>{ "iconst", "voidcall" }), names);
			EXPECT_EQ ((gpointer) orva_get_exception_security (), f.cfg ()->bb_init->code->inst_p0);
		}
	}
}

TEST (EntryCode, BreakpointOnTheMethodStartsTheFirstBlock)
{
	F3 f;
	// A non-zero id is enough to have a break emitted, here ahead of the br that the ret becomes.
	f3 ().breakpoint_id = 3;
	ASSERT_GE (f.run ({}, { 0x2A }), 0) << f.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "break", "br" }), f.names (0));
}

} // namespace
