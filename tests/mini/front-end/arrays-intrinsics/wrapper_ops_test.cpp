// The wrapper opcodes (0xF0): every sub-opcode on a wrapper method with its stack effect and
// length, the checks that guard them, and their refusal outside wrappers.
#include <gtest/gtest.h>

#include "metadata/types/member-loader.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"

namespace {

OrvaType *
t_i4 ()
{
	return harness_type (ORVA_TYPE_I4);
}
OrvaType *
t_ptr ()
{
	return harness_type (ORVA_TYPE_I);
}
OrvaType *
t_obj ()
{
	return harness_type (ORVA_TYPE_OBJECT);
}

extern "C" int
arrays_two_args (int a, int b)
{
	return a + b;
}
extern "C" void
arrays_one_arg (int)
{}

// Registration is process-wide, so the flag lets it happen once however many wrappers run. The
// signatures matter as much as the addresses: they tell the translator that arrays_two_args takes
// two values and leaves one, while arrays_one_arg takes one and leaves none.
void
register_wrapper_helpers ()
{
	static bool done;
	if (done)
		return;
	done = true;
	register_test_icall ("arrays_two_args", (gconstpointer) arrays_two_args);
	orva_find_jit_icall_by_addr ((gconstpointer) arrays_two_args)->sig = make_sig (t_i4 (), { t_i4 (), t_i4 () });
	register_test_icall ("arrays_one_arg", (gconstpointer) arrays_one_arg);
	orva_find_jit_icall_by_addr ((gconstpointer) arrays_one_arg)->sig = make_sig (harness_type (ORVA_TYPE_VOID), { t_i4 () });
	register_test_icall ("orva_object_new", (gconstpointer) orva_object_new);
	orva_find_jit_icall_by_addr ((gconstpointer) orva_object_new)->sig = make_sig (t_obj (), { t_ptr (), t_ptr () });
	register_test_icall ("orva_jit_thread_attach", (gconstpointer) orva_jit_thread_attach);
	orva_find_jit_icall_by_addr ((gconstpointer) orva_jit_thread_attach)->sig = make_sig (t_ptr (), { t_ptr () });
	register_test_icall ("orva_jit_set_domain", (gconstpointer) orva_jit_set_domain);
	orva_find_jit_icall_by_addr ((gconstpointer) orva_jit_set_domain)->sig = make_sig (harness_type (ORVA_TYPE_VOID), { t_ptr () });
}

// A single class for the whole run; flag 0x20 is the interface bit of ECMA-335, which sends the
// cast opcodes down the interface path.
OrvaClass *
iface_class ()
{
	static OrvaClass *k = [] {
		OrvaClass *c = harness_class ("Tests", "IThing", false);
		c->flags |= 0x20;
		return c;
	}();
	return k;
}

// Runs a body as a wrapper method. The wrapper kind is what admits the 0xF0 opcodes, and data is
// the list that their operands index from 1.
struct Wrapper {
	ArraysTr r;
	int run (std::vector<OrvaType *> locals, std::vector<guint8> il, std::vector<gpointer> data, int wrapper_type = ORVA_WRAPPER_UNKNOWN)
	{
		arrays_init_world ();
		register_wrapper_helpers ();
		r.t.locals = locals;
		r.t.il = il;
		// prepare creates the method that the next two lines attach the kind and the data to, so
		// it has to precede them, and the translation has to follow them.
		r.t.prepare ();
		r.t.method->wrapper_type = wrapper_type;
		arrays ().wrapper_data [r.t.method] = data;
		return r.run (locals, il);
	}
	OrvaCompile *cfg () { return r.cfg (); }
};

// Assembles the bytes before, the 0xF0 prefix, the sub-opcode, an optional four-byte little-endian
// operand and the bytes after. For example, sub-opcode 0x02 with an operand and a trailing pop and
// ret gives F0 02 01 00 00 00 26 2A.
std::vector<guint8>
op (guint8 sub, std::vector<guint8> before, std::vector<guint8> after, bool operand = false, guint32 value = 1)
{
	std::vector<guint8> il = before;
	il.push_back (0xF0);
	il.push_back (sub);
	if (operand)
		put_i32 (il, (gint32) value);
	il.insert (il.end (), after.begin (), after.end ());
	return il;
}

// Each row: the IL balances only when the sub-opcode pops and pushes what it should and
// advances by its length.
TEST (WrapperOps, StackEffectsAndLengths)
{
	arrays_init_world ();
	OrvaMethod *icall_method = make_method (orva_defaults.object_class, "InternalThing", make_sig (t_ptr (), {}), 0x10);
	// The leading bytes push what the sub-opcode takes, and a 0x26 follows when it leaves a
	// result. In the two-argument row, 0x17 and 0x18 push 1 and 2, the call replaces them with one
	// value, and the pop leaves the stack empty for ret. With a wrong length, operand bytes would
	// be decoded as instructions.
	struct Case {
		const char *name;
		std::vector<OrvaType *> locals;
		std::vector<guint8> il;
		std::vector<gpointer> data;
		int opcode; // an IR opcode the translation must contain, or -1
	} cases [] = {
		{ "orva_icall 2 args", {}, op (0x00, { 0x17, 0x18 }, { 0x26, 0x2A }, true), { (gpointer) arrays_two_args }, OP_CALL },
		{ "orva_icall void", {}, op (0x00, { 0x17 }, { 0x2A }, true), { (gpointer) arrays_one_arg }, OP_VOIDCALL },
		{ "orva_objaddr", { t_obj () }, op (0x01, { 0x06 }, { 0x26, 0x2A }), {}, OP_MOVE },
		{ "orva_ldptr", {}, op (0x02, {}, { 0x26, 0x2A }, true), { (gpointer) 0x5678 }, OP_ICONST },
		{ "orva_vtaddr", { &test_struct_class ()->byval_arg }, op (0x03, { 0x06 }, { 0x26, 0x2A }), {}, OP_LDADDR },
		{ "orva_newobj", {}, op (0x04, {}, { 0x26, 0x2A }, true), { test_struct_class () }, OP_CALL },
		{ "orva_ldnativeobj", { t_ptr () }, op (0x06, { 0x06 }, { 0x26, 0x2A }, true), { test_struct_class () }, -1 },
		{ "orva_cisinst", { t_obj () }, op (0x07, { 0x06 }, { 0x26, 0x2A }, true), { iface_class () }, OP_INT_BEQ },
		{ "orva_ccastclass", { t_obj () }, op (0x08, { 0x06 }, { 0x26, 0x2A }, true), { iface_class () }, OP_INT_BEQ },
		{ "orva_save_lmf", {}, op (0x09, {}, { 0x2A }), {}, -1 },
		{ "orva_restore_lmf", {}, op (0x0A, {}, { 0x2A }), {}, -1 },
		{ "orva_classconst", {}, op (0x0B, {}, { 0x26, 0x2A }, true), { test_struct_class () }, OP_ICONST },
		{ "orva_not_taken", {}, op (0x0C, {}, { 0x2A }), {}, -1 },
		{ "orva_tls", {}, op (0x0D, {}, { 0x26, 0x2A }, true, 3), {}, OP_TLS_GET },
		{ "orva_icall_addr", {}, op (0x0E, {}, { 0x26, 0x2A }, true), { icall_method }, OP_ICONST },
		{ "orva_dyn_call", { t_ptr (), t_ptr () }, op (0x0F, { 0x06, 0x07 }, { 0x2A }), {}, OP_DYN_CALL },
		{ "orva_memory_barrier", {}, op (0x10, {}, { 0x2A }, true, 4), {}, OP_MEMORY_BARRIER },
		{ "orva_jit_attach", {}, op (0x11, {}, { 0x2A }), {}, OP_CALL },
		{ "orva_jit_detach", {}, op (0x12, { 0xF0, 0x11 }, { 0x2A }), {}, OP_VOIDCALL },
		{ "orva_jit_icall_addr", {}, op (0x13, {}, { 0x26, 0x2A }, true), { (gpointer) arrays_two_args }, OP_ICONST },
	};
	for (const Case &c : cases) {
		// A new instance for each row, so an opcode found below cannot come from an earlier row's
		// translation.
		Wrapper w;
		ASSERT_GE (w.run (c.locals, c.il, c.data), 0) << c.name << ": " << w.r.t.message;
		if (c.opcode >= 0) {
			EXPECT_TRUE (find_ins (w.cfg (), c.opcode)) << c.name << "\n"
			                                            << w.r.t.text ();
		}
	}
}

TEST (WrapperOps, Details)
{
	{
		Wrapper w; // the save and restore of the LMF emit nothing
		ASSERT_GE (w.run ({}, { 0xF0, 0x09, 0xF0, 0x0A, 0x2A }, {}), 0);
		// The arguments are IL offsets: the save is at 0 and, being two bytes long, puts the
		// restore at 2.
		EXPECT_TRUE (names_at (w.cfg (), 0).empty ());
		EXPECT_TRUE (names_at (w.cfg (), 2).empty ());
	}
	{
		Wrapper w;
		ASSERT_GE (w.run ({}, op (0x02, {}, { 0x26, 0x2A }, true), { (gpointer) 0x5678 }), 0);
		EXPECT_TRUE (w.cfg ()->disable_aot) << "a raw pointer pins the method to this process";
		EXPECT_EQ (0x5678, find_ins (w.cfg (), OP_ICONST)->inst_c0);
	}
	{
		Wrapper w;
		ASSERT_GE (w.run ({}, op (0x10, {}, { 0x2A }, true, 4), {}), 0);
		EXPECT_EQ (4, find_ins (w.cfg (), OP_MEMORY_BARRIER)->backend.memory_barrier_kind);
	}
	{
		Wrapper w;
		ASSERT_GE (w.run ({}, op (0x13, {}, { 0x26, 0x2A }, true), { (gpointer) arrays_two_args }), 0);
		OrvaInst *k = find_ins (w.cfg (), OP_ICONST);
		// The constant carries the helper's name and a patch kind in place of the address, so the
		// emitted IR does not depend on where the helper was loaded.
		EXPECT_EQ (ORVA_PATCH_INFO_JIT_ICALL_ADDR, k->inst_c1);
		EXPECT_STREQ ("arrays_two_args", (const char *) k->inst_p0);
	}
	{
		Wrapper w;
		ASSERT_GE (w.run ({}, op (0x0C, {}, { 0x2A }), {}), 0);
		// The opcode emits no instruction that the table could look for; its effect is the cold
		// mark on the block that contains it.
		EXPECT_TRUE (w.r.t.block_at (0)->is_cold);
	}
	{
		// the interface test of null: the null branch goes straight to the block that yields 1
		Wrapper w;
		ASSERT_GE (w.run ({ t_obj () }, op (0x07, { 0x06 }, { 0x26, 0x2A }, true), { iface_class () }), 0);
		OrvaInst *beq = find_ins (w.cfg (), OP_INT_BEQ);
		ASSERT_TRUE (beq);
		// Reads the first instruction at the branch target, which shows that a null object skips
		// the type checks and goes directly to its answer.
		OrvaInst *first = beq->inst_true_bb->code;
		ASSERT_TRUE (first);
		EXPECT_EQ (OP_ICONST, first->opcode);
		EXPECT_EQ (1, first->inst_c0);
		EXPECT_EQ (1, arrays ().iface_casts);
	}
	{
		// the cast of null: to the end block, which yields 0; no cast details on that path
		Wrapper w;
		ASSERT_GE (w.run ({ t_obj () }, op (0x08, { 0x06 }, { 0x26, 0x2A }, true), { iface_class () }), 0);
		OrvaInst *beq = find_ins (w.cfg (), OP_INT_BEQ);
		ASSERT_TRUE (beq);
		OrvaInst *first = beq->inst_true_bb->code;
		ASSERT_TRUE (first);
		EXPECT_EQ (OP_ICONST, first->opcode);
		// Null gives 0 here but 1 in the test above: a cast of null succeeds, whereas null is not
		// an instance of anything.
		EXPECT_EQ (0, first->inst_c0);
	}
}

// Malformed input has to end in a negative result with the method marked invalid. Both are
// checked, because a translation could also fail for some other reason.
TEST (WrapperOps, Refusals)
{
	{
		Wrapper w; // not a wrapper
		EXPECT_LT (w.run ({}, op (0x09, {}, { 0x2A }), {}, ORVA_WRAPPER_NONE), 0);
		EXPECT_TRUE (w.r.invalid ()) << w.r.t.message;
	}
	{
		Wrapper w; // 0x14 is no opcode: the pre-scan refuses it
		EXPECT_LT (w.run ({}, { 0xF0, 0x14, 0x2A }, {}), 0);
		EXPECT_TRUE (w.r.invalid ()) << w.r.t.message;
	}
	{
		Wrapper w; // truncated operand
		w.r.t.guard_page = true;
		// The operand needs four bytes and just two are present, so the opcode has to be refused
		// before its operand is read.
		EXPECT_LT (w.run ({}, { 0xF0, 0x02, 0x01, 0x00 }, {}), 0);
		EXPECT_TRUE (w.r.invalid ());
	}
	{
		Wrapper w; // a detach without an attach
		// Detach depends on what an earlier attach in the same method left behind, which is why
		// its row in the table above starts with F0 11.
		EXPECT_LT (w.run ({}, op (0x12, {}, { 0x2A }), {}), 0);
		EXPECT_TRUE (w.r.invalid ());
	}
	{
		Wrapper w; // underflow
		// Sub-opcode 0x01 takes one value, and here the stack is empty.
		EXPECT_LT (w.run ({}, op (0x01, {}, { 0x2A }), {}), 0);
		EXPECT_TRUE (w.r.invalid ());
	}
}

TEST (WrapperOpsDeathTest, TlsKeyOutOfRange)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	// The statement runs in a child process, so the abort does not end the test run. Key 9 trips
	// an assertion instead of being reported as invalid IL, unlike the refusals above; key 3 is
	// accepted in the table.
	EXPECT_DEATH (
	        {
		        Wrapper w;
		        w.run ({}, op (0x0D, {}, { 0x26, 0x2A }, true, 9), {});
	        },
	        "key < TLS_KEY_NUM");
}

} // namespace
