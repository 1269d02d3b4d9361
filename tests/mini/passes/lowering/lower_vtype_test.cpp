// Value-type and array-access decomposition: copies and zeroing through variable addresses,
// value-type calls, structure arguments, length loads, bounds checks and array allocation.
#include <gtest/gtest.h>

#include <stddef.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "mini/ir/ir-verify.h"
#include "mini/passes/lower.h"
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/passes/lowering/doubles/lower_doubles.h"
#include "tests/mini/passes/lowering/lower_support.h"

namespace {

// Parses IR text into a method and readies it for one pass. A test adjusts instructions or cfg
// first, then calls vtype or arrays, and reads the rewritten block through text.
struct Vt {
	IrCompile ir;
	OrvaBasicBlock *bb;
	explicit Vt (const char *text)
	{
		harness_init_classes ();
		// The copy log outlives a single fixture, so it is emptied here; otherwise copies from
		// earlier tests would break the exact comparisons.
		vtype_copies ().clear ();
		bb = ir.parse (text);
		ir.cfg->bb_exit = ir.blocks.back ();
		// The IR text names no class, so the value-type instructions listed here are given the
		// test structure's before a pass runs.
		for (OrvaBasicBlock *b : ir.blocks)
			for (OrvaInst *ins = b->code; ins; ins = ins->next)
				if (ins->opcode == OP_VMOVE || ins->opcode == OP_VZERO || ins->opcode == OP_LOADV_MEMBASE ||
				        ins->opcode == OP_STOREV_MEMBASE || ins->opcode == OP_OUTARG_VT)
					ins->klass = test_struct_class ();
	}
	void vtype () { orva_decompose_vtype_opts (ir.cfg); }
	void arrays ()
	{
		// The pass leaves unmarked blocks alone, as BlocksWithoutArrayAccessKeepTheirLoads checks,
		// so the block has to be marked first.
		bb->has_array_access = 1;
		orva_decompose_array_access_opts (ir.cfg);
	}
	std::string text () { return lowered (bb); }
	OrvaInst *var (int vreg) { return ir.cfg->vreg_to_inst [vreg]; }
};

TEST (LowerVtype, MoveCopiesBetweenTheAddressesOfTwoVariables)
{
	Vt v ("vmove R20 <- R21");
	v.vtype ();
	std::string name = test_struct_class ()->name;
	// Fresh registers start above the highest one in the text: R22 takes the source address, R23
	// the destination. The copy log names them the other way round, destination first.
	EXPECT_EQ ("ldaddr R22 <- R21\nldaddr R23 <- R20\nstore_membase_reg [R23] <- R22\n", v.text ());
	EXPECT_EQ (std::vector<std::string>{ "stobj R23 R22 " + name }, vtype_copies ());
	ASSERT_TRUE (v.var (20) && v.var (21));
	EXPECT_TRUE (v.var (20)->flags & ORVA_INST_ADDRESS_TAKEN);
	EXPECT_TRUE (v.var (21)->flags & ORVA_INST_ADDRESS_TAKEN);
	EXPECT_TRUE (v.ir.cfg->has_address_taken_vars);
	// ldaddr refers to its variable through inst_p0, and the first one emitted takes the address
	// of the source.
	EXPECT_EQ (v.var (21), v.bb->code->inst_p0);
}

TEST (LowerVtype, NativeLayoutTravelsWithTheCopy)
{
	Vt v ("vmove R20 <- R21");
	// The source variable is created before the pass so that its backend.size can mark a native
	// layout. The pass has to keep this variable and hand the mark on to R20 and to the copy.
	orva_compile_create_var_for_vreg (v.ir.cfg, &test_struct_class ()->byval_arg, OP_LOCAL, 21)->backend.size = 1;
	v.vtype ();
	EXPECT_EQ (1, v.var (20)->backend.size);
	EXPECT_EQ (std::vector<std::string>{ "stobj R23 R22 " + std::string (test_struct_class ()->name) + " native" },
	        vtype_copies ());
}

TEST (LowerVtype, ZeroingAndItsDummy)
{
	Vt z ("vzero R20 <-");
	z.vtype ();
	EXPECT_EQ ("ldaddr R21 <- R20\nstore_membase_imm [R21] <- [0]\n", z.text ());

	Vt d ("dummy_vzero R20 <-");
	d.vtype ();
	EXPECT_EQ ("", d.text ());
	// text leaves nops out, so an empty string alone would not tell a removed instruction from one
	// turned into a nop in place; the count and opcode do.
	EXPECT_EQ (1, d.ir.count (d.bb));
	EXPECT_EQ (OP_NOP, d.bb->code->opcode);
}

TEST (LowerVtype, LoadsAndStoresGoThroughAnAddedOffset)
{
	// Source addresses are computed before destinations in both directions. The load turns offset
	// 0xc into add_imm [12] ahead of the ldaddr of R20, while the store takes the address of R20
	// first and then adds 4.
	Vt l ("loadv_membase R20 <- [R8 + 0xc]");
	l.vtype ();
	EXPECT_EQ ("add_imm R21 <- R8 [12]\nldaddr R22 <- R20\nstore_membase_reg [R22] <- R21\n", l.text ());

	Vt s ("storev_membase [R8 + 0x4] <- R20");
	s.vtype ();
	EXPECT_EQ ("ldaddr R21 <- R20\nadd_imm R22 <- R8 [4]\nstore_membase_reg [R22] <- R21\n", s.text ());
}

TEST (LowerVtype, CallThroughAHiddenAddressBecomesVcall2)
{
	for (int op : { OP_VCALL, OP_VCALL_REG, OP_VCALL_MEMBASE }) {
		IrCompile ir;
		OrvaBasicBlock *bb = ir.parse ("nop");
		OrvaInst *call = ir.new_ins (op);
		call->dreg = 20;
		inst_append (bb, call);
		// R20 was set by hand and not parsed, so the counter is moved past it; a fresh register
		// could otherwise collide with the call's result.
		ir.cfg->next_vreg = 21;
		orva_decompose_vtype_opts (ir.cfg);
		EXPECT_EQ (op == OP_VCALL ? OP_VCALL2 : op == OP_VCALL_REG ? OP_VCALL2_REG :
		                                                             OP_VCALL2_MEMBASE,
		        call->opcode);
		EXPECT_EQ (-1, call->dreg);
		EXPECT_EQ (call, bb->last_ins);
	}
}

TEST (LowerVtype, CallReturningInRegistersStoresTheResult)
{
	harness_init_classes ();
	// Narrow results need one store of their own width. A long comes back in a register pair:
	// lcall R23 leaves the low half in R24 and the high half in R25, so two 4-byte stores at
	// offsets 0 and 4 fill the structure.
	struct {
		int element;
		const char *out;
	} cases [] = {
		{ ORVA_TYPE_I2, "call R21 <-\nldaddr R22 <- R20\nstorei2_membase_reg [R22] <- R21\n" },
		{ ORVA_TYPE_I4, "call R21 <-\nldaddr R22 <- R20\nstorei4_membase_reg [R22] <- R21\n" },
		{ ORVA_TYPE_I8,
		        "lcall R23 <-\nldaddr R22 <- R20\nstorei4_membase_reg [R22 + 0x4] <- R25\nstorei4_membase_reg [R22] <- R24\n" },
	};
	for (auto &c : cases) {
		IrCompile ir;
		OrvaBasicBlock *bb = ir.parse ("nop");
		OrvaCallInst *call = (OrvaCallInst *) ir.new_ins (OP_VCALL);
		call->inst.dreg = 20;
		call->vret_in_reg = 1;
		call->signature = make_sig (harness_type (c.element), {});
		inst_append (bb, &call->inst);
		ir.cfg->next_vreg = 21;
		orva_decompose_vtype_opts (ir.cfg);
		std::string text = lowered (bb);
		// The call printer names the target: keep the opcode and destination only.
		std::string first = text.substr (0, text.find ('\n'));
		std::string rest = text.substr (text.find ('\n') + 1);
		EXPECT_EQ (c.out, first.substr (0, first.find ("<-") + 2) + "\n" + rest) << c.element;
	}
}

TEST (LowerVtype, StructureArgumentBlockIsWalkedAgain)
{
	// R30 is the highest register in the text, so new ones start at 31: R31 holds the argument's
	// address, R32 is the variable being zeroed and R33 its address. The int_add shows that code
	// behind the argument stays in place.
	Vt v ("outarg_vt R20\nint_add R30 <- R8 R8");
	v.ir.ins (v.bb, 0)->klass = test_struct_class ();
	v.vtype ();
	// The zeroing the argument code starts with is itself rewritten on the second walk.
	EXPECT_EQ ("ldaddr R31 <- R20\nldaddr R33 <- R32\nstore_membase_imm [R33] <- [0]\nx86_push_membase [R31 + 0x0]\n"
	           "int_add R30 <- R8 R8\n",
	        v.text ());
}

TEST (LowerArrays, LengthLoads)
{
	Vt plain ("ldlen R20 <- R8");
	// Set by hand to show that the flag is carried over to the load, which gains 0x40 as well.
	plain.ir.ins (plain.bb, 0)->flags = 0x20;
	plain.arrays ();
	EXPECT_EQ (
	        "loadi4_membase R20 <- [R8 + 0x" + [] {
		        char b [16];
		        snprintf (b, sizeof b, "%x", (unsigned) offsetof (OrvaArray, max_length));
		        return std::string (b);
	        }() + "]\n",
	        plain.text ());
	EXPECT_EQ (0x20 | 0x40, plain.bb->code->flags);

	Vt checked ("ldlen R20 <- R8");
	checked.ir.ins (checked.bb, 0)->flags = 0x20;
	checked.ir.cfg->emit_null_checks = 1;
	checked.arrays ();
	EXPECT_EQ (OP_COMPARE_IMM, checked.bb->code->opcode);
	// A find result of 0 demands that the text begin with the null check and the load; the offset
	// behind R20 is left open.
	EXPECT_EQ (0u, lowered (checked.bb).find ("compare_imm R8 [0]\ncond_exc_eq NullReferenceException\nloadi4_membase R20"));
	EXPECT_EQ (OP_LOADI4_MEMBASE, checked.bb->last_ins->opcode);

	Vt str ("strlen R20 <- R8");
	str.arrays ();
	EXPECT_EQ ((int) offsetof (OrvaString, length), str.bb->code->inst_offset);
	EXPECT_EQ (STACK_I4, str.bb->code->type);
}

TEST (LowerArrays, BlocksWithoutArrayAccessKeepTheirLoads)
{
	Vt v ("ldlen R20 <- R8");
	// The pass is called directly because arrays would mark the block.
	orva_decompose_array_access_opts (v.ir.cfg);
	EXPECT_EQ ("ldlen R20 <- R8\n", v.text ());
}

TEST (LowerArrays, BoundsCheckComparesUnsignedAgainstTheLength)
{
	// The length is the left operand, so le_un fires when length <= index. With length 5, index 4
	// passes and 5 throws; index -1 reads as 0xffffffff unsigned and throws too, so one compare
	// covers both ends.
	Vt v ("bounds_check R8 R9 [12]");
	v.arrays ();
	EXPECT_EQ ("x86_compare_membase_reg [R8 + 0xc] R9\ncond_exc_le_un IndexOutOfRangeException\n", v.text ());
	Vt n ("bounds_check R8 R9 [12]");
	n.ir.cfg->emit_null_checks = 1;
	n.arrays ();
	EXPECT_EQ ("compare_imm R8 [0]\ncond_exc_eq NullReferenceException\n"
	           "x86_compare_membase_reg [R8 + 0xc] R9\ncond_exc_le_un IndexOutOfRangeException\n",
	        n.text ());
}

TEST (LowerArrays, NewArrayAllocatesThroughTheVtableOfItsClass)
{
	harness_init_classes ();
	// Static storage zeroes the fields not set here and keeps the addresses registered below valid
	// beyond the test body.
	static OrvaClass eclass, aclass;
	static OrvaVTable vtable;
	eclass.name = "Elem";
	aclass.name = "Elem[]";
	vtable.klass = &aclass;
	set_test_array_class (&eclass, &aclass);
	test_vtables () [&aclass] = &vtable;
	register_test_icall ("orva_array_new_specific", (gconstpointer) orva_array_new_specific);
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr ((gconstpointer) orva_array_new_specific);
	info->sig = make_sig (harness_type (ORVA_TYPE_OBJECT), { harness_type (ORVA_TYPE_I), harness_type (ORVA_TYPE_I4) });

	for (bool aot : { false, true }) {
		Vt v ("newarr R20 <- R8");
		// newarr carries the element class, but the vtable expected below belongs to the array
		// class, so the pass has to get from one to the other.
		v.ir.ins (v.bb, 0)->inst_p1 = &eclass;
		v.ir.cfg->compile_aot = aot;
		v.arrays ();
		OrvaCallInst *call = (OrvaCallInst *) v.bb->last_ins;
		ASSERT_TRUE (call);
		EXPECT_EQ (20, call->inst.dreg);
		EXPECT_EQ ((gpointer) orva_array_new_specific, call->target);
		OrvaInst *vt = v.bb->code;
		if (!aot) {
			EXPECT_EQ (OP_ICONST, vt->opcode);
			EXPECT_EQ ((gpointer) &vtable, vt->inst_p0);
			EXPECT_EQ (ORVA_PATCH_INFO_VTABLE, vt->inst_c1);
		} else {
			// Ahead of time through a GOT entry whose patch names the array class.
			while (vt && vt->opcode != OP_GOT_ENTRY)
				vt = vt->next;
			ASSERT_TRUE (vt);
			OrvaInst *patch = (OrvaInst *) vt->inst_p1;
			EXPECT_EQ ((gpointer) &aclass, patch->inst_p0);
			EXPECT_EQ (ORVA_PATCH_INFO_VTABLE, patch->inst_c1);
		}
		ASSERT_TRUE (call->args);
		// The allocator takes the vtable first and the length second, here still in R8.
		EXPECT_EQ (vt->dreg, call->args [0]->dreg);
		EXPECT_EQ (8, call->args [1]->dreg);
	}
	// The vtable map is shared, so the entry is taken out again for the tests that follow.
	test_vtables ().erase (&aclass);
}

} // namespace
