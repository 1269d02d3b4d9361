// Frame layout: the hidden variables, the homes of arguments, locals and the return value, the
// frame-size limit, and what the global register allocator may use.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/mini/x86/callconv/callconv_support.h"

namespace {

// A compile context for a method: argument variables, then the locals (one per type given).
struct Frame {
	IrCompile ic;
	OrvaCompile *cfg;

	// Creates the variables in the order arguments, return value, locals. The return variable
	// comes before locals_start, so local (0) is the first type of the list whether or not the
	// method returns something.
	Frame (OrvaMethodSignature *sig, std::initializer_list<OrvaType *> locals = {}, bool save_lmf = false)
	{
		cfg = ic.cfg;
		// The double is shared between tests, so each Frame resets it. Sizes and alignments for a
		// case therefore have to be set after the Frame is built.
		slot_double () = SlotDouble ();
		cfg->method = make_method (sig, save_lmf);
		int nargs = sig->param_count + sig->hasthis;
		// The extra element keeps the allocation nonempty for a method without arguments and
		// leaves a null after the last one.
		cfg->args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (nargs + 1));
		for (int i = 0; i < nargs; ++i) {
			// With a this argument the parameters move up by one: args [0] is the object and args
			// [1] is params [0].
			OrvaType *t = sig->hasthis && i == 0 ? ty (ORVA_TYPE_OBJECT) : sig->params [i - sig->hasthis];
			cfg->args [i] = orva_compile_create_var (cfg, t, OP_ARG);
		}
		if (sig->ret->type != ORVA_TYPE_VOID)
			cfg->ret = orva_compile_create_var (cfg, sig->ret, OP_LOCAL);
		cfg->locals_start = cfg->num_varinfo;
		for (OrvaType *t : locals)
			orva_compile_create_var (cfg, t, OP_LOCAL);
	}
	~Frame ()
	{
		// The message is freed here and the pointer cleared because ic, which supplied cfg, is
		// destroyed only after this body has run.
		free (cfg->exception_message);
		cfg->exception_message = nullptr;
	}
	OrvaInst *local (int i) { return cfg->varinfo [cfg->locals_start + i]; }
};

TEST (Frame, LocalsSizeLimit)
{
	// The limit is inclusive: 1048576 bytes still compile and the next multiple of four does not.
	for (int size : { 1048576, 1048580 }) {
		Frame f (make_sig (ty (ORVA_TYPE_VOID), {}), { ty (ORVA_TYPE_I4) });
		// Sizes are keyed by variable index, so the single local alone fills the whole frame and
		// lands at minus its own size.
		slot_double ().size_of_var [f.cfg->locals_start] = size;
		orva_arch_allocate_vars (f.cfg);
		if (size == 1048576) {
			EXPECT_EQ (f.cfg->exception_type, 0);
			EXPECT_EQ (f.cfg->frame_size, 1048576);
			EXPECT_EQ (f.local (0)->inst_offset, -1048576);
		} else {
			EXPECT_EQ (f.cfg->exception_type, ORVA_EXCEPTION_INVALID_PROGRAM);
			ASSERT_NE (f.cfg->exception_message, nullptr);
			EXPECT_STREQ (f.cfg->exception_message, "Method Test.Frames:Run () stack is too big.");
		}
	}
}

TEST (Frame, CalleeSavedRegistersComeBeforeTheLocals)
{
	// Each saved register takes 4 bytes under EBP before the first local. EBX and ESI are bits 3
	// and 6, mask 0x48, and take 8 bytes, so the first 4-byte local is at -12. The atomic add
	// brings in all three callee-saved registers, mask 0xc8, and moves it to -16. With save_lmf
	// the same three registers take no room here, and the local stays at -4.
	struct {
		guint32 used;
		bool atomic, lmf;
		gint32 first_local;
		guint32 used_after;
	} cases [] = {
		{ 0, false, false, -4, 0 },
		{ (1u << X86_EBX) | (1u << X86_ESI), false, false, -12, 0x48 },
		{ 0, true, false, -16, 0xc8 },
		{ (1u << X86_EBX) | (1u << X86_ESI) | (1u << X86_EDI), false, true, -4, 0xc8 },
	};
	for (auto &c : cases) {
		Frame f (make_sig (ty (ORVA_TYPE_VOID), {}), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_OBJECT) }, c.lmf);
		f.cfg->used_int_regs = c.used;
		f.cfg->has_atomic_add_i4 = c.atomic;
		orva_arch_allocate_vars (f.cfg);
		EXPECT_EQ (f.cfg->frame_reg, X86_EBP);
		EXPECT_EQ (f.cfg->used_int_regs, c.used_after);
		EXPECT_EQ (f.local (0)->opcode, OP_REGOFFSET);
		EXPECT_EQ (f.local (0)->inst_basereg, X86_EBP);
		EXPECT_EQ (f.local (0)->inst_offset, c.first_local) << c.used;
		EXPECT_EQ (f.local (1)->inst_offset, c.first_local - 4) << c.used;
		// The bounds enclose the locals only: the upper one is the top edge of the first local,
		// the lower one the address of the last. For the EBX and ESI row they are -8 and -16, and
		// the frame size is 16.
		EXPECT_EQ (f.cfg->locals_max_stack_offset, c.first_local + 4);
		EXPECT_EQ (f.cfg->locals_min_stack_offset, c.first_local - 4);
		EXPECT_EQ (f.cfg->frame_size, -(c.first_local - 4));
	}
}

TEST (Frame, SixteenByteAlignedLocalsSkipEightMoreBytes)
{
	Frame f (make_sig (ty (ORVA_TYPE_VOID), {}), { ty (ORVA_TYPE_I4) });
	f.cfg->used_int_regs = 1u << X86_EBX;
	slot_double ().slot_align = 16;
	orva_arch_allocate_vars (f.cfg);
	// 4 bytes of EBX, rounded to 16, then 8: EBP itself is 8 bytes off a 16-byte boundary.
	EXPECT_EQ (f.cfg->locals_max_stack_offset, -24);
	// The 4-byte local lies directly under that edge: -24 - 4 = -28.
	EXPECT_EQ (f.local (0)->inst_offset, -28);
}

TEST (Frame, ArgumentsAndReturnValues)
{
	OrvaType *i4 = ty (ORVA_TYPE_I4);
	{
		Frame f (make_sig (i4, { i4, ty (ORVA_TYPE_I8), i4 }, true));
		f.cfg->args [1]->opcode = OP_REGVAR; // given ESI by the global allocator
		f.cfg->args [1]->dreg = X86_ESI;
		orva_arch_allocate_vars (f.cfg);
		// Offsets start at 8, past the saved EBP and the return address. The object takes 8, the
		// first int 12, the 64-bit value 16 to 23 and the last int 24. The argument held in a
		// register still gets its stack offset recorded.
		gint32 expected [] = { 8, 12, 16, 24 };
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ (f.cfg->args [i]->inst_offset, expected [i]) << i;
		EXPECT_EQ (f.cfg->args [0]->opcode, OP_REGOFFSET);
		// An argument that already has a register keeps it; layout must not turn it back into a
		// stack operand.
		EXPECT_EQ (f.cfg->args [1]->opcode, OP_REGVAR);
		EXPECT_EQ (f.cfg->args [2]->inst_basereg, X86_EBP);
		EXPECT_EQ (f.cfg->ret->opcode, OP_REGVAR);
		EXPECT_EQ (f.cfg->ret->dreg, X86_EAX);
	}
	{
		// Instance method returning a structure: the hidden address follows this.
		OrvaMethodSignature *sig = make_sig (struct_type (12), { i4 }, true);
		Frame f (sig);
		orva_arch_create_vars (f.cfg);
		ASSERT_NE (f.cfg->vret_addr, nullptr);
		EXPECT_EQ (f.cfg->vret_addr->opcode, OP_ARG);
		EXPECT_TRUE (f.cfg->arch_eh_jit_info);
		EXPECT_FALSE (f.cfg->ret_var_is_local);
		orva_arch_allocate_vars (f.cfg);
		EXPECT_EQ (f.cfg->vret_addr->opcode, OP_REGOFFSET);
		// The object is at 8, the hidden address at 12 and the first declared parameter at 16.
		EXPECT_EQ (f.cfg->vret_addr->inst_offset, 12);
		EXPECT_EQ (f.cfg->args [1]->inst_offset, 16);
	}
	{
		OrvaMethodSignature *sig = make_sig (struct_type (12), { i4 });
		Frame f (sig);
		orva_arch_create_vars (f.cfg);
		orva_arch_allocate_vars (f.cfg);
		// Without a this argument the hidden address comes first, at 8, and pushes the parameter
		// to 12.
		EXPECT_EQ (f.cfg->vret_addr->inst_offset, 8);
		EXPECT_EQ (f.cfg->args [0]->inst_offset, 12);
	}
	{
		// A vararg method finds its cookie after the fixed parameters.
		Frame f (make_sig (ty (ORVA_TYPE_VOID), { i4, i4 }, false, false, ORVA_CALL_VARARG, 2));
		orva_arch_allocate_vars (f.cfg);
		// Two 4-byte parameters starting at 8 end at 16, where the cookie is.
		EXPECT_EQ (f.cfg->arch.sig_cookie, 16);
	}
}

TEST (Frame, NativeStructureReturnedInRegistersHasItsLocal)
{
	// A process-wide switch, turned off again at the end so that the other tests see structures
	// returned through a hidden address.
	orva_x86_native_struct_ret_in_regs = 1;
	OrvaMethodSignature *sig = make_sig (struct_type (8, { ORVA_TYPE_I4, ORVA_TYPE_I4 }), {}, false, true, ORVA_CALL_C);
	for (guint32 used : { 0u, 1u << X86_EDI }) {
		Frame f (sig, { ty (ORVA_TYPE_I4) });
		f.cfg->used_int_regs = used;
		orva_arch_create_vars (f.cfg);
		EXPECT_TRUE (f.cfg->ret_var_is_local);
		EXPECT_EQ (f.cfg->vret_addr, nullptr);
		orva_arch_allocate_vars (f.cfg);
		gint32 saved = used ? 4 : 0;
		EXPECT_EQ (f.cfg->ret->opcode, OP_REGOFFSET);
		// The 8-byte structure is placed before the ordinary locals and after the saved registers.
		// With nothing saved it is at -8 and the int at -12; saving EDI moves them to -12 and -16.
		EXPECT_EQ (f.cfg->ret->inst_offset, -8 - saved);
		EXPECT_EQ (f.local (0)->inst_offset, -12 - saved);
	}
	orva_x86_native_struct_ret_in_regs = 0;
}

TEST (Frame, SaveLmfFlags)
{
	Frame f (make_sig (ty (ORVA_TYPE_VOID), {}), {}, true);
	orva_arch_create_vars (f.cfg);
	EXPECT_TRUE (f.cfg->create_lmf_var);
	EXPECT_TRUE (f.cfg->lmf_ir);
	EXPECT_TRUE (f.cfg->lmf_ir_orva_lmf);
	// The second method differs only in save_lmf, so the flag alone must decide whether the
	// variable is requested.
	Frame g (make_sig (ty (ORVA_TYPE_VOID), {}));
	orva_arch_create_vars (g.cfg);
	EXPECT_FALSE (g.cfg->create_lmf_var);
}

TEST (Frame, UnplaceableTypesFailTheCompile)
{
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (0x17) });
	// The frame is built with an empty signature and the bad one swapped in afterwards, so the
	// constructor never creates a variable of the unplaceable type and the failure comes from the
	// layout itself.
	Frame f (make_sig (ty (ORVA_TYPE_VOID), {}));
	f.cfg->method->signature = sig;
	orva_arch_allocate_vars (f.cfg);
	EXPECT_EQ (f.cfg->exception_type, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_STREQ (f.cfg->exception_message, "unexpected type 0x17");
	// The error has to stop the layout before any slot is asked for.
	EXPECT_EQ (slot_double ().calls, 0);
	Frame g (make_sig (ty (ORVA_TYPE_VOID), {}));
	g.cfg->method->signature = make_sig (ty (0x1a), {});
	// A bad return type is reported one step earlier, while the variables are created.
	orva_arch_create_vars (g.cfg);
	EXPECT_EQ (g.cfg->exception_type, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_STREQ (g.cfg->exception_message, "Can't handle as return value 0x1a");
}

TEST (Frame, GlobalRegisterCandidatesAndCosts)
{
	Frame f (make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4) }),
	        { ty (ORVA_TYPE_I1), ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I8), ty (ORVA_TYPE_STRING), ty (ORVA_TYPE_I4), ty (ORVA_TYPE_U1) });
	OrvaCompile *cfg = f.cfg;
	// Live ranges: the later the first use, the later in the list; an empty one is skipped.
	auto range = [&] (OrvaInst *v, guint32 a, guint32 b) {
		// inst_c0 is the variable's index and leads to the entry that holds its live range.
		ORVA_VARINFO (cfg, v->inst_c0)->range.first_use = a;
		ORVA_VARINFO (cfg, v->inst_c0)->range.last_use = b;
	};
	range (cfg->args [0], 30, 40);
	range (f.local (0), 1, 50); // I1: no byte form of ESI/EDI
	range (f.local (1), 20, 60);
	range (f.local (2), 1, 50); // 64-bit
	range (f.local (3), 10, 15);
	range (f.local (4), 5, 5); // empty
	range (f.local (5), 2, 9);
	f.local (1)->flags |= 0;
	// Not volatile yet: the first listing must still contain this variable. The flag is set only
	// before the second one.
	OrvaInst *volatile_local = f.local (3);
	OrvaegList *l = orva_arch_get_allocatable_int_vars (cfg);
	std::vector<int> order;
	for (OrvaegList *p = l; p; p = p->next)
		order.push_back (((OrvaMethodVar *) p->data)->idx);
	// Only the list is released here; its elements are the variable entries of cfg, which are used
	// again below.
	orvaeg_g_list_free (l);
	// Sorted by first use: 2, 10, 20 and 30. The I1, the 64-bit and the empty-range locals are
	// missing, while the U1 is accepted.
	std::vector<int> expected = { (int) f.local (5)->inst_c0, (int) volatile_local->inst_c0, (int) f.local (1)->inst_c0,
		(int) cfg->args [0]->inst_c0 };
	EXPECT_EQ (order, expected);

	volatile_local->flags |= ORVA_INST_VOLATILE;
	f.local (5)->flags |= ORVA_INST_ADDRESS_TAKEN;
	l = orva_arch_get_allocatable_int_vars (cfg);
	// The volatile and the address-taken variable drop out, which leaves one local and the
	// argument.
	EXPECT_EQ (orvaeg_g_list_length (l), 2u);
	orvaeg_g_list_free (l);

	OrvaegList *regs = orva_arch_get_global_int_regs (cfg);
	// the callee-saved registers first, then the caller-saved ones with EAX last
	ASSERT_EQ (orvaeg_g_list_length (regs), 6u);
	// The elements are register numbers stored as pointers. EAX is number 0, so its element is a
	// null pointer, and the length is checked first.
	EXPECT_EQ (GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, 0)), X86_EDI);
	EXPECT_EQ (GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, 1)), X86_ESI);
	EXPECT_EQ (GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, 2)), X86_EBX);
	EXPECT_EQ (GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, 3)), X86_EDX);
	EXPECT_EQ (GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, 4)), X86_ECX);
	EXPECT_EQ (GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, 5)), X86_EAX);
	orvaeg_g_list_free (regs);

	OrvaMethodVar *arg = ORVA_VARINFO (cfg, cfg->args [0]->inst_c0);
	OrvaMethodVar *loc = ORVA_VARINFO (cfg, f.local (1)->inst_c0);
	// An argument costs one more than a local. With save_lmf set both costs drop by two, from 3
	// and 2 to 1 and 0.
	EXPECT_EQ (orva_arch_regalloc_cost (cfg, arg), 3u);
	EXPECT_EQ (orva_arch_regalloc_cost (cfg, loc), 2u);
	cfg->method->save_lmf = 1;
	EXPECT_EQ (orva_arch_regalloc_cost (cfg, arg), 1u);
	EXPECT_EQ (orva_arch_regalloc_cost (cfg, loc), 0u);
}

} // namespace
