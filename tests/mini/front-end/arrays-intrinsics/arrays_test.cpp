// Array opcodes: constant-index folding, element-address shapes, bounds checks under the
// optimisation switches, index and value operand kinds, covariant reference stores, the
// exact-type test of ldelema, newarr with the initialiser shortcut, and accessor addressing.
#include <gtest/gtest.h>

#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"

namespace {

OrvaType *
t_i4 ()
{
	return harness_type (ORVA_TYPE_I4);
}

// With a constant index no address instruction is needed: the offset is 16 + 3 * 4 = 28 and goes
// straight into the load. The bounds check against the length stays. Offset 2 passed to names_at
// is the ldelem, after two one-byte loads.
TEST (Arrays, ConstantIndexLoadFoldsTheElementOffset)
{
	ArraysTr r;
	// ldloc.0 (int[]); ldc.i4.3; ldelem.i4; pop; ret
	ASSERT_GE (r.run ({ array_of (orva_defaults.int32_class) }, { 0x06, 0x19, 0x94, 0x26, 0x2A }), 0) << r.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "x86_compare_membase_reg", "cond_exc_le_un", "loadi4_membase" }), names_at (r.cfg (), 2));
	OrvaInst *cmp = find_ins (r.cfg (), OP_X86_COMPARE_MEMBASE_REG);
	EXPECT_EQ (12, cmp->inst_offset) << "max_length";
	EXPECT_STREQ ("IndexOutOfRangeException", (const char *) find_ins (r.cfg (), OP_COND_EXC_LE_UN)->inst_p1);
	EXPECT_EQ (28, find_ins (r.cfg (), OP_LOADI4_MEMBASE)->inst_offset) << "data at 16, element 3";
	EXPECT_TRUE (r.cfg ()->flags & ORVA_CFG_HAS_LDELEMA);
}

TEST (Arrays, ElementAddressShapesByElementSize)
{
	// The case table reads classes from orva_defaults before the first ArraysTr exists, so the
	// world has to be set up here.
	arrays_init_world ();
	struct Case {
		OrvaClass *k;
		guint32 tok;
		int shift; // -1: multiply
	} cases [] = {
		{ orva_defaults.byte_class, TOK_BYTE, 0 },
		{ orva_defaults.double_class, TOK_DOUBLE, 3 },
		{ nullptr, TOK_STRUCT12, -1 },
	};
	cases [2].k = struct12_class ();
	for (const Case &c : cases) {
		ArraysTr r;
		// ldloc.0; ldloc.1; ldelema T; pop; ret
		ASSERT_GE (r.run ({ array_of (c.k), t_i4 () }, il_tok ({ 0x06, 0x07, 0x8F }, c.tok, { 0x26, 0x2A })), 0) << r.t.message;
		// Element sizes 1 and 8 fit the scaled address form with shifts 0 and 3, and the data
		// offset 16 is folded into the same instruction.
		if (c.shift >= 0) {
			OrvaInst *lea = find_ins (r.cfg (), OP_X86_LEA);
			ASSERT_TRUE (lea);
			EXPECT_EQ (c.shift, lea->backend.shift_amount);
			EXPECT_EQ (16, lea->inst_imm);
			EXPECT_EQ (STACK_MP, lea->type);
		} else {
			// Size 12 has no shift, so the index is multiplied and the data offset added
			// separately: index 2 gives 2 * 12 + 16 = 40.
			EXPECT_FALSE (find_ins (r.cfg (), OP_X86_LEA));
			OrvaInst *mul = find_ins (r.cfg (), OP_MUL_IMM);
			ASSERT_TRUE (mul);
			EXPECT_EQ (12, mul->inst_imm);
			OrvaInst *add = find_ins (r.cfg (), OP_INT_ADD_IMM);
			ASSERT_TRUE (add);
			EXPECT_EQ (16, add->inst_imm);
		}
		EXPECT_EQ (0, count_ins (r.cfg (), OP_COND_EXC_NE_UN)) << "value types need no exact-type test";
	}
}

TEST (Arrays, LongIndexIsTruncatedBeforeTheCheck)
{
	ArraysTr r;
	ASSERT_GE (r.run ({ array_of (orva_defaults.int32_class), harness_type (ORVA_TYPE_I8) }, { 0x06, 0x07, 0x94, 0x26, 0x2A }), 0)
	        << r.t.message;
	OrvaInst *conv = find_ins (r.cfg (), OP_LONG_CONV_TO_I4);
	ASSERT_TRUE (conv);
	// The check and the address must use the same converted register. If one of them used the
	// long, the index that was checked could differ from the index that is accessed.
	EXPECT_EQ (conv->dreg, find_ins (r.cfg (), OP_X86_COMPARE_MEMBASE_REG)->sreg2);
	EXPECT_EQ (conv->dreg, find_ins (r.cfg (), OP_X86_LEA)->sreg2);
}

TEST (Arrays, BoundsCheckFollowsAbcremAndUnsafe)
{
	std::vector<guint8> il = { 0x06, 0x07, 0x94, 0x26, 0x2A };
	ArraysTr abc;
	ASSERT_GE (abc.run ({ array_of (orva_defaults.int32_class), t_i4 () }, il, ORVA_OPT_ABCREM), 0);
	// With this option the check is a single OP_BOUNDS_CHECK carrying the length offset, not a
	// compare and a conditional throw, and the method is marked as having array accesses.
	OrvaInst *bc = find_ins (abc.cfg (), OP_BOUNDS_CHECK);
	ASSERT_TRUE (bc);
	EXPECT_EQ (12, bc->inst_imm);
	EXPECT_TRUE (bc->flags & INST_FLAG_MAY_FAULT);
	EXPECT_TRUE (abc.cfg ()->has_array_access);
	EXPECT_FALSE (has_name (abc.cfg (), "cond_exc_le_un"));

	// Both options are set to show that unsafe wins: neither form of the check is emitted.
	ArraysTr uns;
	ASSERT_GE (uns.run ({ array_of (orva_defaults.int32_class), t_i4 () }, il, ORVA_OPT_UNSAFE | ORVA_OPT_ABCREM), 0);
	EXPECT_FALSE (find_ins (uns.cfg (), OP_BOUNDS_CHECK));
	EXPECT_FALSE (find_ins (uns.cfg (), OP_X86_COMPARE_MEMBASE_REG));
}

// Each row breaks one operand rule: the index kind, the array operand, the length kind, the stored
// value's kind, or the stack depth. The underflow row pushes two values where stelem needs three.
TEST (Arrays, InvalidOperandKindsAreRejected)
{
	arrays_init_world ();
	struct Case {
		const char *what;
		std::vector<OrvaType *> locals;
		std::vector<guint8> il;
	} cases [] = {
		{ "double index", { array_of (orva_defaults.int32_class), harness_type (ORVA_TYPE_R8) }, { 0x06, 0x07, 0x94, 0x26, 0x2A } },
		{ "object index", { array_of (orva_defaults.int32_class), harness_type (ORVA_TYPE_OBJECT) }, { 0x06, 0x07, 0x94, 0x26, 0x2A } },
		{ "int array operand", { t_i4 (), t_i4 () }, { 0x06, 0x07, 0x94, 0x26, 0x2A } },
		{ "ldlen of int", { t_i4 () }, { 0x06, 0x8E, 0x26, 0x2A } },
		{ "double length", { harness_type (ORVA_TYPE_R8) }, il_tok ({ 0x06, 0x8D }, TOK_INT32, { 0x26, 0x2A }) },
		// stelem.ref of an int value: no store of the wrong kind
		{ "stelem.ref of int", { array_of (orva_defaults.object_class), t_i4 () }, { 0x06, 0x07, 0x07, 0xA2, 0x2A } },
		// stelem.i4 of a double value
		{ "stelem.i4 of double", { array_of (orva_defaults.int32_class), harness_type (ORVA_TYPE_R8) }, { 0x06, 0x16, 0x07, 0x9E, 0x2A } },
		{ "stelem underflow", { array_of (orva_defaults.int32_class) }, { 0x06, 0x16, 0x9E, 0x2A } },
	};
	for (const Case &c : cases) {
		ArraysTr r;
		EXPECT_LT (r.run (c.locals, c.il), 0) << c.what;
		// A negative result alone could come from an unrelated failure, so the message is tested
		// as well.
		EXPECT_TRUE (r.invalid ()) << c.what << ": " << r.t.message;
	}
}

TEST (Arrays, UnknownElementClassIsATypeLoadFailure)
{
	ArraysTr r;
	// The token 0x02000077 is not in the class table. The operands are valid, so the failure has
	// to be reported as a type load error and not as bad IL.
	EXPECT_LT (r.run ({ array_of (orva_defaults.int32_class), t_i4 () }, il_tok ({ 0x06, 0x07, 0x8F }, 0x02000077, { 0x26, 0x2A })), 0);
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, r.t.kind);
}

// Null fits any reference element type, so the virtual store check can be skipped; the index check
// cannot.
TEST (Arrays, StoreOfNullIsAPlainCheckedStore)
{
	ArraysTr r;
	// ldloc.0 (object[]); ldloc.1; ldnull; stelem.ref; ret
	ASSERT_GE (r.run ({ array_of (orva_defaults.object_class), t_i4 () }, { 0x06, 0x07, 0x14, 0xA2, 0x2A }), 0) << r.t.message;
	EXPECT_FALSE (find_ins (r.cfg (), OP_CALL_MEMBASE));
	EXPECT_FALSE (find_ins (r.cfg (), OP_VOIDCALL_MEMBASE));
	EXPECT_TRUE (find_ins (r.cfg (), OP_X86_COMPARE_MEMBASE_REG));
	EXPECT_TRUE (find_ins (r.cfg (), OP_STORE_MEMBASE_REG));
}

// The store-check method is an instance method on the array taking the index and the value. It has
// a fixed slot because the call is made through the vtable.
OrvaMethod *
stelemref_method ()
{
	OrvaMethodSignature *sig = make_sig (harness_type (ORVA_TYPE_VOID), { t_i4 (), harness_type (ORVA_TYPE_OBJECT) }, true);
	OrvaMethod *m = make_method (arrays_array_class (orva_defaults.object_class, 1), "virt_stelemref_class", sig, 0x0040);
	m->slot = 5;
	return m;
}

TEST (Arrays, ReferenceStoreGoesThroughTheStoreCheckSlot)
{
	ArraysTr r;
	// Set after ArraysTr is constructed, since its constructor resets the arrays world.
	arrays ().stelemref = stelemref_method ();
	// ldloc.0 (object[]); ldc.i4.1; ldloc.0 (an object); stelem.ref; ret
	ASSERT_GE (r.run ({ array_of (orva_defaults.object_class) }, { 0x06, 0x17, 0x06, 0xA2, 0x2A }), 0) << r.t.message;
	OrvaInst *call = find_ins (r.cfg (), OP_VOIDCALL_MEMBASE);
	ASSERT_TRUE (call) << r.t.text ();
	EXPECT_EQ (arrays ().stelemref, ((OrvaCallInst *) call)->method);
	// The cases settled in place store in a block of their own, which the call's block (the
	// store-check method stores itself) does not reach.
	OrvaBasicBlock *call_bb = nullptr, *store_bb = nullptr;
	// Finds the block that holds the call and the block that holds the direct store, to show below
	// that a value is stored by one path or the other and not by both.
	for (OrvaBasicBlock *bb = r.cfg ()->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins == call)
				call_bb = bb;
			if (ins->opcode == OP_STORE_MEMBASE_REG)
				store_bb = bb;
		}
	ASSERT_TRUE (call_bb && store_bb) << r.t.text ();
	EXPECT_NE (call_bb, store_bb);
	for (int i = 0; i < call_bb->out_count; ++i)
		EXPECT_NE (store_bb, call_bb->out_bb [i]) << r.t.text ();
	// Reached by the null test, the element-class test and the Object test.
	EXPECT_EQ (3, store_bb->in_count) << r.t.text ();
}

// With the wrapper switched off the helper call does not do the store, so the translated code has
// to contain the bounds check and the store itself.
TEST (Arrays, ReferenceStoreWithoutTheWrapperUsesTheCheckHelper)
{
	ArraysTr r;
	arrays ().no_stelemref = true;
	register_test_icall ("orva_helper_stelem_ref_check", (gconstpointer) orva_helper_stelem_ref_check);
	// This helper is not in the arrays_register_helpers table, so the test gives it a signature of
	// two object arguments before translating.
	orva_find_jit_icall_by_addr ((gconstpointer) orva_helper_stelem_ref_check)->sig =
	        make_sig (harness_type (ORVA_TYPE_VOID), { harness_type (ORVA_TYPE_OBJECT), harness_type (ORVA_TYPE_OBJECT) });
	ASSERT_GE (r.run ({ array_of (orva_defaults.object_class) }, { 0x06, 0x17, 0x06, 0xA2, 0x2A }), 0) << r.t.message;
	EXPECT_TRUE (find_ins (r.cfg (), OP_VOIDCALL));
	EXPECT_TRUE (find_ins (r.cfg (), OP_X86_COMPARE_MEMBASE_REG)) << "still bounds-checked";
	EXPECT_TRUE (find_ins (r.cfg (), OP_STORE_MEMBASE_REG));
}

TEST (Arrays, LdelemaOfReferencesTestsTheExactTypeUnlessReadonly)
{
	arrays_init_world ();
	OrvaClass *objarr = arrays_array_class (orva_defaults.object_class, 1);
	static OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable) + 8 * sizeof (gpointer));
	// The vtable is registered before the translation because its address becomes the immediate of
	// the exact-type compare.
	test_vtables () [objarr] = vt;
	std::vector<guint8> plain = il_tok ({ 0x06, 0x07, 0x8F }, TOK_OBJECT, { 0x26, 0x2A });
	ArraysTr r;
	ASSERT_GE (r.run ({ array_of (orva_defaults.object_class), t_i4 () }, plain), 0) << r.t.message;
	OrvaInst *exc = find_ins (r.cfg (), OP_COND_EXC_NE_UN);
	ASSERT_TRUE (exc);
	EXPECT_STREQ ("ArrayTypeMismatchException", (const char *) exc->inst_p1);
	// The immediate is compared as a 32-bit value, hence the cast of the address.
	EXPECT_EQ ((gint32) (gsize) vt, find_ins (r.cfg (), OP_COMPARE_IMM)->inst_imm);

	// readonly. ldelema: no test; the prefix is consumed
	ArraysTr ro;
	// The same IL behind a two-byte prefix. Success also shows that the prefix is accepted before
	// ldelema and does not disturb the operands.
	std::vector<guint8> il = { 0xFE, 0x1E };
	il.insert (il.end (), plain.begin (), plain.end ());
	ASSERT_GE (ro.run ({ array_of (orva_defaults.object_class), t_i4 () }, il), 0) << ro.t.message;
	EXPECT_FALSE (find_ins (ro.cfg (), OP_COND_EXC_NE_UN));
}

TEST (Arrays, NewarrOfAPrimitiveVector)
{
	ArraysTr r;
	ASSERT_GE (r.run ({ t_i4 () }, il_tok ({ 0x06, 0x8D }, TOK_BYTE, { 0x8E, 0x26, 0x2A })), 0) << r.t.message;
	OrvaInst *na = find_ins (r.cfg (), OP_NEWARR);
	ASSERT_TRUE (na);
	EXPECT_EQ (orva_defaults.byte_class, na->inst_p1);
	EXPECT_EQ (STACK_OBJ, na->type);
	EXPECT_EQ (arrays_array_class (orva_defaults.byte_class, 1), na->klass);
	OrvaInst *len = find_ins (r.cfg (), OP_LDLEN);
	ASSERT_TRUE (len);
	// ldlen must read the register that newarr wrote, which ties the two instructions together
	// without a detour through a local.
	EXPECT_EQ (na->dreg, len->sreg1);
	EXPECT_TRUE (r.cfg ()->cbb->has_array_access || r.cfg ()->has_array_access);
}

TEST (Arrays, NewarrOfALongLengthIsOverflowChecked)
{
	ArraysTr r;
	ASSERT_GE (r.run ({ harness_type (ORVA_TYPE_I8) }, il_tok ({ 0x06, 0x8D }, TOK_INT32, { 0x26, 0x2A })), 0) << r.t.message;
	OrvaInst *na = find_ins (r.cfg (), OP_NEWARR);
	ASSERT_TRUE (na);
	OrvaInst *ld = find_ins (r.cfg (), OP_LOADI8_MEMBASE);
	// The register of the 8-byte load must not feed OP_NEWARR directly, as the length operand has
	// to be the converted value.
	EXPECT_NE (ld ? ld->dreg : -1, na->sreg1) << "the length is converted first";
}

// newarr int32 [3]; dup; ldtoken field; call InitializeArray
std::vector<guint8>
initializer_il (guint32 method_token)
{
	// The offsets matter to the tests below: newarr is at 1, dup at 6, ldtoken at 7, call at 12,
	// pop at 17 and ret at 18. The call consumes the duplicate and the field token, and the pop
	// removes the array that is left.
	std::vector<guint8> il = { 0x19, 0x8D };
	put_i32 (il, TOK_INT32);
	il.push_back (0x25);
	il.push_back (0xD0);
	put_i32 (il, TOK_FIELD);
	il.push_back (0x28);
	put_i32 (il, method_token);
	il.push_back (0x26);
	il.push_back (0x2A);
	return il;
}

// Sets up the tokens, field data and memcpy method used by the initializer shortcut. Create it
// after the ArraysTr, whose constructor resets the world, and keep it alive and in place through
// the run, because the field table holds the address of its own member.
struct InitWorld {
	OrvaMethod *memcpy_m, *init;
	OrvaClassField field;
	OrvaClass *blob;
	InitWorld (int blob_size, bool corlib = true)
	{
		arrays_init_world ();
		OrvaClass *rh = harness_class ("System.Runtime.CompilerServices", "RuntimeHelpers", false);
		// A false corlib gives the class the same name in another image, so a match by name alone
		// would be caught.
		rh->image = corlib ? orva_defaults.corlib : harness_image (nullptr);
		init = make_method (rh, "InitializeArray", make_sig (harness_type (ORVA_TYPE_VOID), { harness_type (ORVA_TYPE_OBJECT), harness_type (ORVA_TYPE_I) }), 0x10);
		arrays ().methods [TOK_METHOD] = init;
		blob = harness_class ("Tests", "Blob", true);
		// The size of the blob type is the number of data bytes behind the field. An int[3] needs
		// 12, so 8 is too small.
		arrays ().element_sizes [blob] = blob_size;
		field = { &blob->byval_arg, "data", blob, 0 };
		arrays ().fields [TOK_FIELD] = &field;
		arrays ().field_rvas [0] = 0x2000;
		memcpy_m = make_method (orva_defaults.string_class, "memcpy",
		        make_sig (harness_type (ORVA_TYPE_VOID), { harness_type (ORVA_TYPE_I), harness_type (ORVA_TYPE_I), t_i4 () }), 0x10);
		// The copy method is entered under the string class and the name "memcpy", and the test
		// later compares the call target with this same pointer.
		test_methods_by_name () [{ orva_defaults.string_class, "memcpy" }] = memcpy_m;
	}
};

TEST (Arrays, InitializerFromDataBecomesOneCopy)
{
	ArraysTr r;
	InitWorld w (12);
	ASSERT_GE (r.run ({}, initializer_il (TOK_METHOD), ORVA_OPT_INTRINS), 0) << r.t.message;
	OrvaCallInst *call = (OrvaCallInst *) find_ins (r.cfg (), OP_VOIDCALL);
	ASSERT_TRUE (call) << r.t.text ();
	EXPECT_EQ (w.memcpy_m, call->method);
	bool twelve = false;
	for (OrvaBasicBlock *bb = r.cfg ()->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			twelve |= ins->opcode == OP_ICONST && ins->inst_c0 == 12;
	EXPECT_TRUE (twelve) << "12 bytes for int[3]";
	EXPECT_EQ (1, count_ins (r.cfg (), OP_NEWARR));
}

// Each row spoils one condition and leaves the others met: the option, the data size, or the image
// of the method's class.
TEST (Arrays, InitializerShortcutNeedsItsConditions)
{
	struct Case {
		const char *what;
		int blob;
		guint32 opt;
		bool corlib;
	} cases [] = {
		{ "without intrins", 12, 0, true },
		{ "blob too small", 8, ORVA_OPT_INTRINS, true },
		{ "another class's method", 12, ORVA_OPT_INTRINS, false },
	};
	for (const Case &c : cases) {
		ArraysTr r;
		InitWorld w (c.blob, c.corlib);
		// The result is not checked here because the run is expected to stop at an opcode without
		// a handler.
		r.run ({}, initializer_il (TOK_METHOD), c.opt);
		// Without the shortcut the ldtoken and call are translated on their own (their handlers
		// are not part of this test), so the copy never appears.
		EXPECT_FALSE (find_ins (r.cfg (), OP_VOIDCALL) && ((OrvaCallInst *) find_ins (r.cfg (), OP_VOIDCALL))->method == w.memcpy_m) << c.what;
		// Offset 7 is the ldtoken. A message naming it shows that newarr and dup were translated
		// by themselves and that the pattern was not taken as a whole.
		EXPECT_NE (std::string::npos, r.t.message.find ("IL_0007")) << c.what << ": " << r.t.message;
	}
}

TEST (Arrays, InitializerWithABranchTargetOnTheCallIsNotFused)
{
	ArraysTr r;
	InitWorld w (12);
	// ldc.i4.0; brtrue.s to the call (offset 15): the call starts a block of its own
	std::vector<guint8> il = initializer_il (TOK_METHOD);
	// The three added bytes move the call from offset 12 to 15. The displacement counts from the
	// end of the branch at 3, so 3 + 12 lands on the call. Fusing would remove an instruction that
	// a jump can reach.
	std::vector<guint8> jump = { 0x16, 0x2D, 12 };
	jump.insert (jump.end (), il.begin (), il.end ());
	r.run ({}, jump, ORVA_OPT_INTRINS);
	EXPECT_FALSE (find_ins (r.cfg (), OP_VOIDCALL) && ((OrvaCallInst *) find_ins (r.cfg (), OP_VOIDCALL))->method == w.memcpy_m);
}

// Makes an instance method on an int array class with one int parameter per dimension. The bounded
// flag separates a rank-1 array with its own lower bound from a plain vector.
OrvaMethod *
accessor (int rank, bool bounded, const char *name = "Get")
{
	OrvaClass *ak = arrays_array_class (orva_defaults.int32_class, rank, bounded);
	std::vector<OrvaType *> params (rank, t_i4 ());
	return make_method (ak, name, make_sig (t_i4 (), params, true), 0);
}

TEST (Arrays, AccessorAddressingByRank)
{
	arrays_init_world ();
	{
		BuilderCompile b;
		b.cfg ()->opt = ORVA_OPT_INTRINS | ORVA_OPT_UNSAFE;
		// The array comes first, followed by one index for each dimension.
		OrvaInst *args [3] = { b.value (S_OBJ), b.value (S_I4), b.value (S_I4) };
		OrvaInst *addr = mini_emit_ldelema_ins (b.cfg (), accessor (2, false), args, FALSE);
		EXPECT_EQ (STACK_MP, addr->type);
		std::vector<std::string> n = b.names ();
		EXPECT_EQ (2, std::count (n.begin (), n.end (), "cond_exc_le_un")) << "rank-2 checks stay under unsafe";
		// An index is relative to its dimension's lower bound, so the inline form subtracts the
		// bound once per dimension.
		EXPECT_EQ (2, std::count (n.begin (), n.end (), "int_sub")) << "both lower bounds subtracted";
		EXPECT_EQ (0, std::count (n.begin (), n.end (), "call"));
	}
	// Three ways to miss the inline form: rank 3, a bounded rank-1 array, and rank 2 without the
	// intrinsics option. Each has to fall back to a call of the address wrapper.
	for (auto c : { std::make_pair (3, false), std::make_pair (1, true), std::make_pair (2, false) }) {
		BuilderCompile b;
		b.cfg ()->opt = c.first == 2 ? 0 : ORVA_OPT_INTRINS;
		// Sized for the largest rank, 3 indices and the array; lower ranks use the leading
		// entries.
		OrvaInst *args [4] = { b.value (S_OBJ), b.value (S_I4), b.value (S_I4), b.value (S_I4) };
		// Cleared so that the rank read afterwards can only come from this call and not from the
		// round before.
		arrays ().array_address_rank = 0;
		OrvaInst *addr = mini_emit_ldelema_ins (b.cfg (), accessor (c.first, c.second), args, FALSE);
		EXPECT_EQ (OP_CALL, addr->opcode) << "rank " << c.first;
		EXPECT_EQ (c.first, arrays ().array_address_rank) << "the wrapper of the rank";
	}
	{
		// a vector's accessor is addressed directly
		BuilderCompile b;
		OrvaInst *args [2] = { b.value (S_OBJ), b.value (S_I4) };
		EXPECT_EQ (OP_X86_LEA, mini_emit_ldelema_ins (b.cfg (), accessor (1, false), args, FALSE)->opcode);
	}
}

} // namespace
