// Instance field opcodes and stobj through the driver: null checks, barriers, struct operands,
// volatile prefixes, ThreadLocal<T> slots, access failures and invalid operands.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/mini/front-end/casts-fields/objmodel_support.h"

namespace {

// Assembles a small IL body and translates it. The opcodes must all be added before prepare or
// run, because prepare appends the final ret and hands a copy of the bytes to the translation;
// later additions would not reach it.
struct Tr {
	Translation t;
	std::vector<guint8> il;
	void ld (guint8 op) { il.push_back (op); }
	void tok (guint8 op, guint32 token) { op_tok (il, op, token); }
	bool prepared = false;
	// Builds the method and the compile context, for settings made before the run.
	OrvaCompile *prepare (std::vector<OrvaType *> locals)
	{
		// The closing 0x2A is the ret that ends every body. Calling prepare a second time would
		// append another one, and run avoids that through the prepared flag.
		il.push_back (0x2A);
		t.locals = locals;
		t.il = il;
		t.prepare ();
		prepared = true;
		return t.cfg ();
	}
	int run (std::vector<OrvaType *> locals)
	{
		// After an explicit prepare the locals passed here are ignored, so tests that prepare
		// first repeat the same list only for form.
		if (!prepared)
			prepare (locals);
		return t.run ();
	}
	// Needs both a negative result and the message text, since type load and access failures also
	// give a negative result.
	bool invalid () const { return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos; }
};

// The members are initialised in declaration order: the environment comes first because the
// helpers rely on it, and each class precedes its fields. Offsets include the 8-byte object
// header, so the pair's fields at 8 and 12 lie at 0 and 4 in an unboxed value. The static lies at
// 4 within 16 bytes of static data.
struct Fields : ::testing::Test {
	ObjModelTest env;
	OrvaClass *holder = ref_class ("Holder");
	OrvaClassField *fi = add_field (holder, "i", t_int (), 8);
	OrvaClassField *fo = add_field (holder, "o", t_object (), 12);
	OrvaClassField *fs = add_field (holder, "s", t_int (), 4, FIELD_ATTRIBUTE_STATIC);
	OrvaClass *pair = value_class ("Pair", 8);
	OrvaClassField *pa = add_field (pair, "a", t_int (), 8);
	OrvaClassField *pb = add_field (pair, "b", t_int (), 12);
	OrvaVTable *vt = vtable_of (holder, 16);
};

TEST_F (Fields, LdfldOfAStaticPopsTheObjectAndReadsTheStatic)
{
	Tr r;
	r.ld (0x06);
	// The object is on the stack although the field is static, so the translator has to drop it
	// and produce no null check for it.
	r.tok (0x7B, field_token (fs));
	r.ld (0x26);
	ASSERT_GE (r.run ({ t_ref (holder) }), 0) << r.t.message;
	OrvaInst *load = find_ins (r.t.cfg (), OP_LOADI4_MEMBASE);
	ASSERT_TRUE (load);
	OrvaInst *base = load->prev;
	ASSERT_EQ (OP_ICONST, base->opcode);
	// The address is fixed when the code is built, so the field offset is folded into the constant
	// and the load itself uses offset 0. A load from a known address cannot hit null, hence no
	// may-fault flag.
	EXPECT_EQ ((char *) objw ().static_data [vt] + 4, base->inst_p0);
	EXPECT_EQ (0, load->inst_offset);
	EXPECT_FALSE (load->flags & INST_FLAG_MAY_FAULT);
}

TEST_F (Fields, LdfldaTestsAnObjectAlwaysAndAPointerNever)
{
	Tr obj;
	obj.ld (0x06);
	obj.tok (0x7C, field_token (fi));
	obj.ld (0x26);
	ASSERT_GE (obj.run ({ t_ref (holder) }), 0) << obj.t.message;
	// An ldflda only computes an address and touches no memory, so no later access in it could
	// catch a null object. The explicit compare has to precede the add.
	EXPECT_EQ ((std::vector<std::string>{ "compare_imm", "cond_exc_eq", "int_add_imm" }), names_at (obj.t.cfg (), 1));
	OrvaInst *add = find_ins (obj.t.cfg (), OP_INT_ADD_IMM);
	EXPECT_EQ (8, add->inst_imm);
	EXPECT_EQ (STACK_MP, add->type);

	Tr mp;
	mp.ld (0x06);
	mp.tok (0x7C, field_token (pa));
	mp.ld (0x26);
	// The type this_arg is a managed pointer to the struct, which needs no null check. Field a is
	// at 8 including the header, so the emitted add is 8 - 8 = 0.
	ASSERT_GE (mp.run ({ &pair->this_arg }), 0) << mp.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "int_add_imm" }), names_at (mp.t.cfg (), 1));
	EXPECT_EQ (0, find_ins (mp.t.cfg (), OP_INT_ADD_IMM)->inst_imm) << "a struct's field offset is without the header";
}

TEST_F (Fields, ImplicitNullChecksAreTheAccessFaulting)
{
	for (bool explicit_checks : { false, true }) {
		Tr r;
		r.ld (0x06);
		r.tok (0x7B, field_token (fi));
		r.ld (0x26);
		// The flag lives in the compile context, so it has to be set between prepare and run. In
		// both modes the load keeps its may-fault mark; only the extra compare and throw are
		// added.
		r.prepare ({ t_ref (holder) })->explicit_null_checks = explicit_checks;
		ASSERT_GE (r.run ({ t_ref (holder) }), 0) << r.t.message;
		OrvaInst *load = find_ins (r.t.cfg (), OP_LOADI4_MEMBASE);
		EXPECT_TRUE (load->flags & INST_FLAG_MAY_FAULT);
		EXPECT_EQ (explicit_checks ? 1 : 0, count_op (r.t.cfg (), OP_COND_EXC_EQ));
	}
}

TEST_F (Fields, StfldOfNullNeedsNoBarrier)
{
	for (bool null_value : { true, false }) {
		Tr r;
		r.ld (0x06);
		r.ld (null_value ? 0x14 : 0x07);
		r.tok (0x7D, field_token (fo));
		r.prepare ({ t_ref (holder), t_object () })->gen_write_barriers = 1;
		// The world outlives one pass of the loop, so barriers from the previous pass would be
		// counted again without this.
		objw ().barriers.clear ();
		ASSERT_GE (r.run ({ t_ref (holder), t_object () }), 0) << r.t.message;
		EXPECT_EQ (null_value ? 0u : 1u, objw ().barriers.size ());
		OrvaInst *store = find_ins (r.t.cfg (), OP_STORE_MEMBASE_REG);
		ASSERT_TRUE (store);
		EXPECT_EQ (12, store->inst_offset);
		EXPECT_TRUE (store->flags & INST_FLAG_MAY_FAULT);
		if (!null_value) {
			EXPECT_EQ (12, objw ().barriers [0].first->inst_imm);
			// The recording double emits no code for the barrier itself, so the instruction right
			// after the store is the address computation it was given, field offset 12 included.
			EXPECT_EQ (store, objw ().barriers [0].first->prev) << "the barrier follows the store";
		}
	}
}

TEST_F (Fields, LdfldOfAStructOnTheStackReadsThroughALocal)
{
	Tr r;
	r.ld (0x06);
	r.tok (0x7B, field_token (pb));
	r.ld (0x26);
	ASSERT_GE (r.run ({ t_ref (pair) }), 0) << r.t.message;
	// A struct value on the stack has no address of its own. It is read through the local that
	// holds it, so field b is found at 12 - 8 = 4 behind that local's address.
	EXPECT_EQ ((std::vector<std::string>{ "ldaddr", "loadi4_membase" }), names_at (r.t.cfg (), 1));
	OrvaInst *load = find_ins (r.t.cfg (), OP_LOADI4_MEMBASE);
	EXPECT_EQ (4, load->inst_offset);
	EXPECT_FALSE (load->flags & INST_FLAG_MAY_FAULT);
	OrvaInst *addr = find_ins (r.t.cfg (), OP_LDADDR);
	// Since the load reaches the variable through memory, the variable must be marked as
	// address-taken.
	EXPECT_TRUE (((OrvaInst *) addr->inst_p0)->flags & INST_FLAG_ADDRESS_TAKEN);
}

TEST_F (Fields, AStructOfAnotherClassHoldsNoSuchField)
{
	// Both structs have size 8, so a size comparison would let this through; the class has to be
	// compared.
	OrvaClass *other = value_class ("Other", 8);
	Tr r;
	r.ld (0x06);
	r.tok (0x7B, field_token (pa));
	r.ld (0x26);
	EXPECT_LT (r.run ({ t_ref (other) }), 0);
	EXPECT_TRUE (r.invalid ()) << r.t.message;
}

TEST_F (Fields, VolatileBarriers)
{
	struct Case {
		const char *what;
		std::vector<guint8> body; // after volatile.
		int op; // the access
		// A volatile load is followed by its barrier so that later accesses cannot move before it,
		// and a volatile store is preceded by one so that earlier accesses cannot move after it.
		// An ldflda accesses nothing and gets none.
		int barrier_side; // -1 before, 1 after, 0 none
	} cases [] = {
		{ "ldfld", { 0x7B }, OP_LOADI4_MEMBASE, 1 },
		{ "stfld", { 0x7D }, OP_STOREI4_MEMBASE_REG, -1 },
		{ "ldflda", { 0x7C }, OP_INT_ADD_IMM, 0 },
		{ "ldsfld", { 0x7E }, OP_LOADI4_MEMBASE, 1 },
		{ "stsfld", { 0x80 }, OP_STOREI4_MEMBASE_REG, -1 },
	};
	for (const Case &c : cases) {
		Tr r;
		// The static opcodes in this table are 0x7E and 0x80, and the instance ones are 0x7B to
		// 0x7D, so one comparison separates them. Only instance forms push the object, and only
		// stores push a value.
		bool is_static = c.body [0] >= 0x7E;
		bool store = c.body [0] == 0x7D || c.body [0] == 0x80;
		if (!is_static)
			r.ld (0x06);
		if (store)
			r.ld (0x07);
		// The two-byte volatile prefix goes directly in front of the field opcode, after the
		// operands have been pushed.
		r.il.insert (r.il.end (), { 0xFE, 0x13 });
		r.tok (c.body [0], field_token (is_static ? fs : fi));
		if (!store)
			r.ld (0x26);
		ASSERT_GE (r.run ({ t_ref (holder), t_int () }), 0) << c.what << ": " << r.t.message;
		OrvaInst *acc = find_ins (r.t.cfg (), c.op);
		ASSERT_TRUE (acc) << c.what;
		EXPECT_EQ (c.barrier_side == 1, acc->next && acc->next->opcode == OP_MEMORY_BARRIER) << c.what;
		EXPECT_EQ (c.barrier_side == -1, acc->prev && acc->prev->opcode == OP_MEMORY_BARRIER) << c.what;
		// The total count rules out a second barrier elsewhere in the method, which the two
		// neighbour checks would miss.
		EXPECT_EQ (c.barrier_side ? 1 : 0, count_op (r.t.cfg (), OP_MEMORY_BARRIER)) << c.what;
		if (c.barrier_side) {
			EXPECT_EQ (4, find_ins (r.t.cfg (), OP_MEMORY_BARRIER)->backend.memory_barrier_kind);
			EXPECT_TRUE (acc->flags & INST_FLAG_VOLATILE) << c.what;
		}
	}
}

// Adds a class with the data field at 8 and the slot offset field at 12. SetUp runs after the
// member initialisers, so the class exists when it is given the corlib image, which is created if
// the defaults have none.
struct ThreadLocals : Fields {
	OrvaClass *tl = ref_class ("ThreadLocal`1");
	OrvaClassField *data = add_field (tl, "tlsdata", t_int (), 8);
	OrvaClassField *offset = add_field (tl, "tls_offset", t_int (), 12);
	void SetUp () override
	{
		if (!orva_defaults.corlib)
			orva_defaults.corlib = harness_image (nullptr);
		tl->image = orva_defaults.corlib;
	}
};

TEST_F (ThreadLocals, EachInstanceAndEachArmComputesItsOwnSlot)
{
	guint32 tok = field_token (data);
	Tr two;
	two.ld (0x06);
	two.tok (0x7C, tok);
	two.ld (0x26);
	two.ld (0x07);
	two.tok (0x7C, tok);
	two.ld (0x26);
	ASSERT_GE (two.run ({ t_ref (tl), t_ref (tl) }), 0) << two.t.message;
	// Reusing the first slot address for the second object would make both instances share their
	// data, so each access has to read the thread again.
	EXPECT_EQ (2, count_op (two.t.cfg (), OP_TLS_GET)) << "a second instance has a slot of its own";

	// 0 ldloc.0; 1 brtrue.s 11; 3 ldloc.1; 4 ldflda; 9 pop; 10 ret; 11 the same access again.
	Tr arms;
	arms.ld (0x06);
	// The branch displacement counts from the next instruction: the branch is at 1 and two bytes
	// long, so 3 + 8 = 11, the start of the second arm. The early ret at 10 keeps the arms from
	// joining.
	arms.il.insert (arms.il.end (), { 0x2D, 0x08 });
	arms.ld (0x07);
	arms.tok (0x7C, tok);
	arms.ld (0x26);
	arms.ld (0x2A);
	arms.ld (0x07);
	arms.tok (0x7C, tok);
	arms.ld (0x26);
	ASSERT_GE (arms.run ({ t_ref (tl), t_ref (tl) }), 0) << arms.t.message;
	EXPECT_EQ (2, count_op (arms.t.cfg (), OP_TLS_GET)) << "an arm the first access does not dominate computes its own";
}

TEST_F (ThreadLocals, SlotAddressDecodesTheOffset)
{
	Tr r;
	r.ld (0x06);
	r.tok (0x7C, field_token (data));
	r.ld (0x26);
	ASSERT_GE (r.run ({ t_ref (tl) }), 0) << r.t.message;
	// The offset field is split in two. Its upper part, shifted, reduced and scaled, selects an
	// entry in the thread's table of data blocks; the masked part is then added to the block
	// loaded from there.
	EXPECT_EQ ((std::vector<std::string>{ "loadi4_membase", "tls_get", "load_membase", "int_shr_imm", "int_sub_imm",
	                   "int_shl_imm", "int_add", "load_membase", "int_and_imm", "int_add", "move", "move" }),
	        names_at (r.t.cfg (), 1));
	EXPECT_EQ (12, find_ins (r.t.cfg (), OP_LOADI4_MEMBASE)->inst_offset);

	// Without an inline thread read the slot code has to call a method for the current thread. The
	// thread class and that method are registered first so that the lookup succeeds, and the count
	// of one call shows it was used.
	objw ().tls = false;
	OrvaClass *thread = ref_class ("Thread");
	objw ().thread_class = thread;
	test_methods_by_name () [{ thread, "CurrentInternalThread_internal" }] =
	        make_method (thread, "CurrentInternalThread_internal", make_sig (t_object (), {}), 0x10);
	Tr call;
	call.ld (0x06);
	call.tok (0x7C, field_token (data));
	call.ld (0x26);
	ASSERT_GE (call.run ({ t_ref (tl) }), 0) << call.t.message;
	EXPECT_EQ (0, count_op (call.t.cfg (), OP_TLS_GET));
	EXPECT_EQ (1, count_op (call.t.cfg (), OP_CALL));
}

TEST_F (ThreadLocals, LdfldAndStfldOfTheDataAreInvalid)
{
	// The data field may only be reached by its address, because the real data lies in the
	// thread's slot and not in the object. A plain load or store would use the object's own memory
	// at offset 8.
	for (guint8 op : { 0x7B, 0x7D }) {
		Tr r;
		r.ld (0x06);
		if (op == 0x7D)
			r.ld (0x07);
		r.tok (op, field_token (data));
		if (op == 0x7B)
			r.ld (0x26);
		EXPECT_LT (r.run ({ t_ref (tl), t_int () }), 0);
		EXPECT_TRUE (r.invalid ()) << r.t.message;
	}
}

TEST_F (Fields, InaccessibleFieldIsAFieldAccessFailure)
{
	// Access is granted unless a field is in this set, so one entry is enough to turn a valid load
	// into a failure.
	objw ().inaccessible.insert (fi);
	Tr r;
	r.ld (0x06);
	r.tok (0x7B, field_token (fi));
	r.ld (0x26);
	EXPECT_LT (r.run ({ t_ref (holder) }), 0);
	EXPECT_EQ (ORVA_EXCEPTION_FIELD_ACCESS, r.t.kind);
	EXPECT_EQ ("Field `Tests.Holder:i' is inaccessible from method `Tests.Synthetic:M'\n", r.t.message);
}

TEST_F (Fields, UnresolvableAndVoidFieldsAreTypeLoadFailures)
{
	OrvaClassField *v = add_field (holder, "v", harness_type (ORVA_TYPE_VOID), 16);
	// The first token was never registered and so finds no field. The second resolves, but a field
	// of type void can hold no value. Both must end as type load failures with a message.
	for (guint32 tok : { 0x04000999u, field_token (v) }) {
		Tr r;
		r.ld (0x06);
		r.tok (0x7B, tok);
		r.ld (0x26);
		EXPECT_LT (r.run ({ t_ref (holder) }), 0);
		EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, r.t.kind);
		EXPECT_FALSE (r.t.message.empty ());
	}
}

// Each body is well formed apart from the operand's type, so the rejection comes from the type
// check. A struct value is accepted by ldfld but not by ldflda or stfld, which would need an
// address for it.
TEST_F (Fields, InvalidOperands)
{
	struct Case {
		const char *what;
		std::vector<OrvaType *> locals;
		guint8 op;
		OrvaClassField *field;
	} cases [] = {
		{ "ldfld of an int", { t_int () }, 0x7B, fi },
		{ "ldfld of a long", { harness_type (ORVA_TYPE_I8) }, 0x7B, fi },
		{ "ldfld of a double", { harness_type (ORVA_TYPE_R8) }, 0x7B, fi },
		{ "ldflda of a struct value", { t_ref (pair) }, 0x7C, pa },
		{ "stfld of a double into an int", { t_ref (holder), harness_type (ORVA_TYPE_R8) }, 0x7D, fi },
		{ "stfld into a struct value", { t_ref (pair), t_int () }, 0x7D, pa },
		{ "stsfld of a double into an int", { harness_type (ORVA_TYPE_R8) }, 0x80, fs },
	};
	for (const Case &c : cases) {
		Tr r;
		r.ld (0x06);
		// A second local means the opcode takes two operands. The stsfld case has one, its value,
		// which is then local 0.
		if (c.locals.size () > 1)
			r.ld (0x07);
		r.tok (c.op, field_token (c.field));
		if (c.op == 0x7B || c.op == 0x7C)
			r.ld (0x26);
		EXPECT_LT (r.run (c.locals), 0) << c.what;
		EXPECT_TRUE (r.invalid ()) << c.what << ": " << r.t.message;
	}
	// With nothing pushed, stfld has too few operands; this must be reported as invalid IL and not
	// read below the stack.
	Tr empty;
	empty.tok (0x7D, field_token (fi));
	EXPECT_LT (empty.run ({}), 0);
	EXPECT_TRUE (empty.invalid ());
}

TEST_F (Fields, StobjStoresATypedValueAndRejectsAnother)
{
	Tr ok;
	ok.ld (0x06);
	ok.ld (0x07);
	ok.tok (0x81, class_token (pair));
	// Local 0 is a managed pointer to the struct and local 1 the value. A stobj leaves nothing on
	// the stack, so no pop follows.
	ASSERT_GE (ok.run ({ &pair->this_arg, t_ref (pair) }), 0) << ok.t.message;
	OrvaInst *store = find_ins (ok.t.cfg (), OP_STOREV_MEMBASE);
	ASSERT_TRUE (store);
	// The store has to carry the struct's class, since the opcode alone does not tell how much to
	// copy.
	EXPECT_EQ (pair, store->klass);

	OrvaClass *big = value_class ("Big", 64);
	struct Case {
		const char *what;
		OrvaType *value;
		OrvaClass *klass;
	} cases [] = {
		{ "a struct of another class", t_ref (big), pair },
		{ "a long as an int", harness_type (ORVA_TYPE_I8), orva_defaults.int32_class },
		{ "an int as a struct", t_int (), pair },
	};
	for (const Case &c : cases) {
		Tr r;
		r.ld (0x06);
		r.ld (0x07);
		r.tok (0x81, class_token (c.klass));
		// The address operand matches the token's class in each case, so only the value's type can
		// cause the rejection. The long into an int shows that values are not narrowed silently.
		EXPECT_LT (r.run ({ &c.klass->this_arg, c.value }), 0) << c.what;
		EXPECT_TRUE (r.invalid ()) << c.what << ": " << r.t.message;
	}
}

} // namespace
