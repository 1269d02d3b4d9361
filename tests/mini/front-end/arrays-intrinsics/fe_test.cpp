// The two-byte opcodes: inline delegate construction and its fallbacks, ldftn access checks,
// localloc, endfilter, block copies and clears, initobj, the prefixes, sizeof, rethrow and the
// second bytes without an opcode.
#include <gtest/gtest.h>

#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"

namespace {

// Feeds short IL byte sequences to the translator and inspects the IR, the error state or the
// counters of the doubles. An ArraysTr holds one translation: a test creates it, fills the token
// tables, sets clauses or handlers if needed, and then calls run, whose result is negative on
// failure. Helpers such as stores_at and calls walk the basic blocks to find evidence in the IR.
// The token tables, handler tables and capture variables are global, so their entries must be in
// place before run.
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

// Sets up a delegate class with a static and an instance target method and enters them under three
// consecutive method tokens. It has to exist before run, because the translation resolves the
// tokens through these tables.
struct DelegateWorld {
	OrvaClass *target_class, *dclass;
	OrvaMethod *stat, *inst, *ctor, *invoke;
	DelegateWorld ()
	{
		arrays_init_world ();
		target_class = harness_class ("Tests", "Target", false);
		dclass = harness_class ("System", "Action", false);
		// The parent is what marks the class as a delegate.
		dclass->parent = orva_defaults.multicastdelegate_class;
		// 0x10 is the static flag of the metadata; the instance method below has flags 0 and a
		// signature made with true as its last argument.
		stat = make_method (target_class, "S", make_sig (harness_type (ORVA_TYPE_VOID), {}), 0x10);
		inst = make_method (target_class, "I", make_sig (harness_type (ORVA_TYPE_VOID), {}, true), 0);
		ctor = make_method (dclass, ".ctor", make_sig (harness_type (ORVA_TYPE_VOID), { t_obj (), t_ptr () }, true), 0);
		invoke = make_method (dclass, "Invoke", make_sig (harness_type (ORVA_TYPE_VOID), {}, true), 0);
		arrays ().methods [TOK_METHOD] = stat;
		arrays ().methods [TOK_METHOD + 1] = inst;
		arrays ().methods [TOK_METHOD + 2] = ctor;
		arrays ().delegate_invokes [dclass] = invoke;
	}
};

// target; ldftn M; newobj Action::.ctor; pop; ret
std::vector<guint8>
delegate_il (guint8 target_op, guint32 method)
{
	// With 4-byte tokens the target load is at offset 0, ldftn at 1, newobj at 7, pop at 12 and
	// ret at 13, 14 bytes in all. The tests below cut or branch into the sequence at these
	// offsets.
	std::vector<guint8> il = il_tok ({ target_op, 0xFE, 0x06 }, method, { 0x73 });
	return il_tok (il, TOK_METHOD + 2, { 0x26, 0x2A });
}

bool
stores_at (OrvaCompile *cfg, int offset)
{
	// Only register stores count and the base register is not compared, so a match shows that some
	// object was written at this offset.
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode == OP_STORE_MEMBASE_REG && ins->inst_offset == offset)
				return true;
	return false;
}

bool
calls (OrvaCompile *cfg, gconstpointer helper)
{
	// Null when the helper is not registered; then only a direct match of the target address
	// counts.
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (helper);
	// The opcode must be tested before the cast, since only call instructions are OrvaCallInst
	// records. The target may be the helper itself or the function in its registration record.
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if ((ins->opcode >= OP_VOIDCALL && ins->opcode <= OP_CALL_MEMBASE) || ins->opcode == OP_CALL ||
			        ins->opcode == OP_VOIDCALL)
				if (((OrvaCallInst *) ins)->target == helper || (info && ((OrvaCallInst *) ins)->target == info->func))
					return true;
	return false;
}

TEST (TwoByte, LdftnAndNewobjBuildAStaticDelegateInline)
{
	ArraysTr r;
	DelegateWorld w;
	ASSERT_GE (r.run ({}, delegate_il (0x14, TOK_METHOD)), 0) << r.t.message;
	// The marker call proves that the object was allocated inline, and the missing orva_ldftn call
	// that ldftn and newobj were translated as one.
	EXPECT_TRUE (calls (r.cfg (), (gconstpointer) arrays_marker_alloc)) << r.t.text ();
	EXPECT_FALSE (calls (r.cfg (), (gconstpointer) orva_ldftn));
	EXPECT_TRUE (stores_at (r.cfg (), offsetof (OrvaDelegate, method)));
	EXPECT_TRUE (stores_at (r.cfg (), offsetof (OrvaDelegate, method_code)));
	EXPECT_TRUE (stores_at (r.cfg (), offsetof (OrvaDelegate, invoke_impl)));
	EXPECT_TRUE (stores_at (r.cfg (), offsetof (OrvaDelegate, method_ptr)));
	EXPECT_FALSE (stores_at (r.cfg (), offsetof (OrvaDelegate, target))) << "a constant null target is not stored";
	EXPECT_FALSE (has_name (r.cfg (), "cond_exc_eq")) << "a static method needs no target";
}

TEST (TwoByte, ClosedInstanceDelegateTestsItsTarget)
{
	ArraysTr r;
	DelegateWorld w;
	// 0x06 loads a local, so the target is not known to be null at translation time and the check
	// has to be emitted.
	ASSERT_GE (r.run ({ t_obj () }, delegate_il (0x06, TOK_METHOD + 1)), 0) << r.t.message;
	OrvaInst *exc = find_ins (r.cfg (), OP_COND_EXC_EQ);
	ASSERT_TRUE (exc);
	EXPECT_STREQ ("ArgumentException", (const char *) exc->inst_p1);
	EXPECT_TRUE (stores_at (r.cfg (), offsetof (OrvaDelegate, target)));
}

TEST (TwoByte, LdftnStaysPlainWhenTheNewobjCannotBeFused)
{
	{
		// the newobj ends exactly at the end of the IL
		ArraysTr r;
		DelegateWorld w;
		std::vector<guint8> il = delegate_il (0x14, TOK_METHOD);
		// Removes pop and ret, 14 bytes down to 12, so that the newobj token is the last thing in
		// the IL. The result of run is not tested, as the method now has no ret.
		il.resize (il.size () - 2);
		r.run ({}, il);
		EXPECT_TRUE (calls (r.cfg (), (gconstpointer) orva_ldftn)) << r.t.text ();
		EXPECT_FALSE (calls (r.cfg (), (gconstpointer) arrays_marker_alloc));
	}
	{
		// the newobj is a branch target: ldc.i4.0; brtrue.s -> newobj
		ArraysTr r;
		DelegateWorld w;
		// The branch ends at offset 3 and its operand is 7, so it goes to offset 10. The appended
		// sequence starts at 3 and has its newobj 7 bytes in, exactly at that target. Fusing would
		// swallow an instruction that another path enters.
		std::vector<guint8> il = { 0x16, 0x2D, 7 };
		std::vector<guint8> rest = delegate_il (0x14, TOK_METHOD);
		il.insert (il.end (), rest.begin (), rest.end ());
		r.run ({}, il);
		EXPECT_TRUE (calls (r.cfg (), (gconstpointer) orva_ldftn)) << r.t.text ();
		EXPECT_FALSE (calls (r.cfg (), (gconstpointer) arrays_marker_alloc));
	}
}

TEST (TwoByte, LdftnChecksAccessButLdvirtftnDoesNot)
{
	ArraysTr r;
	DelegateWorld w;
	arrays ().inaccessible.push_back (w.stat);
	// Without a newobj behind it, ldftn is translated alone, and the access check has to fail
	// there too.
	EXPECT_LT (r.run ({}, il_tok ({ 0xFE, 0x06 }, TOK_METHOD, { 0x26, 0x2A })), 0);
	EXPECT_EQ (ORVA_EXCEPTION_METHOD_ACCESS, r.t.kind);
	EXPECT_EQ (0u, r.t.message.find ("Method `")) << r.t.message;
	EXPECT_NE (std::string::npos, r.t.message.find ("' is inaccessible from method `"));
	EXPECT_EQ ('\n', r.t.message.back ());

	ArraysTr v;
	DelegateWorld w2;
	// Access is decided by pointer, so the method of the second world has to be entered itself.
	arrays ().inaccessible.push_back (w2.stat);
	ASSERT_GE (v.run ({ t_obj () }, il_tok ({ 0x06, 0xFE, 0x07 }, TOK_METHOD, { 0x26, 0x2A })), 0) << v.t.message;
	EXPECT_TRUE (calls (v.cfg (), (gconstpointer) orva_ldvirtfn));
}

TEST (TwoByte, Localloc)
{
	ArraysTr r;
	ASSERT_GE (r.run ({ t_i4 () }, { 0x06, 0xFE, 0x0F, 0x26, 0x2A }), 0) << r.t.message;
	OrvaInst *ins = find_ins (r.cfg (), OP_LOCALLOC);
	ASSERT_TRUE (ins);
	EXPECT_TRUE (ins->flags & INST_FLAG_INIT) << "the header asks for initialised locals";
	EXPECT_EQ (STACK_PTR, ins->type);
	EXPECT_TRUE (r.cfg ()->flags & ORVA_CFG_HAS_ALLOCA);

	ArraysTr below;
	// Both values are popped afterwards, so the stack is balanced at ret and only the extra value
	// at the localloc can be the error.
	EXPECT_LT (below.run ({ t_i4 () }, { 0x06, 0x06, 0xFE, 0x0F, 0x26, 0x26, 0x2A }), 0);
	EXPECT_TRUE (below.invalid ()) << "a value under the size";
}

// try { } filter { pop; ldc.i4.1; endfilter } { pop; leave } ret
TEST (TwoByte, EndfilterMustEndItsFilter)
{
	ArraysTr ok;
	// The fields are kind, try offset and length, handler offset and length, and filter offset.
	// Kind 1 is a filter: it runs from 4 to the handler at 8, and the two-byte endfilter at 6 ends
	// exactly there.
	ok.t.clauses = { { 1, 0, 4, 8, 3, 4 } };
	ASSERT_GE (ok.run ({}, { 0x16, 0x26, 0xDE, 0x07, 0x26, 0x17, 0xFE, 0x11, 0x26, 0xDE, 0x00, 0x2A }), 0) << ok.t.message;
	EXPECT_TRUE (find_ins (ok.cfg (), OP_ENDFILTER));

	ArraysTr early; // a nop after the endfilter, still inside the filter
	// The handler now starts at 9, but the endfilter still ends at 8, so the filter goes on for
	// one more byte.
	early.t.clauses = { { 1, 0, 4, 9, 3, 4 } };
	EXPECT_LT (early.run ({}, { 0x16, 0x26, 0xDE, 0x08, 0x26, 0x17, 0xFE, 0x11, 0x00, 0x26, 0xDE, 0x00, 0x2A }), 0);
	EXPECT_TRUE (early.invalid ()) << early.t.message;

	ArraysTr outside;
	EXPECT_LT (outside.run ({}, { 0x17, 0xFE, 0x11, 0x2A }), 0);
	EXPECT_TRUE (outside.invalid ()) << outside.t.message;
}

// One row of the table below: the IL to run, the optimisation flags, and the expected call and
// number of memory barriers.
struct BlockCase {
	const char *what;
	std::vector<guint8> il;
	guint32 opt;
	const char *helper; // expected class-library call, or null for inline
	int barriers;
};

TEST (TwoByte, BlockCopiesAndClears)
{
	arrays_init_world ();
	OrvaMethodSignature *sig3 = make_sig (harness_type (ORVA_TYPE_VOID), { t_ptr (), t_ptr (), t_i4 () });
	OrvaMethod *mcpy = make_method (orva_defaults.string_class, "memcpy", sig3, 0x10);
	OrvaMethod *mset = make_method (orva_defaults.string_class, "memset", sig3, 0x10);
	test_methods_by_name () [{ orva_defaults.string_class, "memcpy" }] = mcpy;
	test_methods_by_name () [{ orva_defaults.string_class, "memset" }] = mset;
	const guint32 I = ORVA_OPT_INTRINS;
	// Expansion depends on prefix, size, fill value and flags. A clear of 16 bytes is inline with
	// fill 0 but a call with fill 1, and 21 bytes are a call even with fill 0. A volatile copy of
	// 8 bytes becomes a call between two barriers, a volatile clear gets one barrier, and without
	// the intrinsics flag the copy is a call.
	BlockCase cases [] = {
		{ "unaligned. cpblk 8", { 0xFE, 0x12, 0x01, 0x06, 0x07, 0x1E, 0xFE, 0x17, 0x2A }, I, nullptr, 0 },
		{ "volatile. cpblk 8", { 0xFE, 0x13, 0x06, 0x07, 0x1E, 0xFE, 0x17, 0x2A }, I, "memcpy", 2 },
		{ "cpblk 8 without intrins", { 0x06, 0x07, 0x1E, 0xFE, 0x17, 0x2A }, 0, "memcpy", 0 },
		{ "initblk 16 fill 1", { 0x06, 0x17, 0x1F, 16, 0xFE, 0x18, 0x2A }, I, "memset", 0 },
		{ "initblk 16 fill 0", { 0x06, 0x16, 0x1F, 16, 0xFE, 0x18, 0x2A }, I, nullptr, 0 },
		{ "initblk 21 fill 0", { 0x06, 0x16, 0x1F, 21, 0xFE, 0x18, 0x2A }, I, "memset", 0 },
		{ "volatile. initblk", { 0xFE, 0x13, 0x06, 0x16, 0x1F, 21, 0xFE, 0x18, 0x2A }, I, "memset", 1 },
	};
	for (const BlockCase &c : cases) {
		ArraysTr r;
		// Entered again once the ArraysTr of this pass exists, so the lookup finds both methods
		// whatever its setup does to the table.
		test_methods_by_name () [{ orva_defaults.string_class, "memcpy" }] = mcpy;
		test_methods_by_name () [{ orva_defaults.string_class, "memset" }] = mset;
		ASSERT_GE (r.run ({ t_ptr (), t_ptr () }, c.il, c.opt), 0) << c.what << ": " << r.t.message;
		OrvaCallInst *call = (OrvaCallInst *) find_ins (r.cfg (), OP_VOIDCALL);
		if (c.helper) {
			ASSERT_TRUE (call) << c.what;
			EXPECT_STREQ (c.helper, call->method->name) << c.what;
		} else {
			EXPECT_FALSE (call) << c.what;
			// Either double may do the expansion, but only one of them and only once; the counters
			// must therefore be at zero when run starts.
			EXPECT_EQ (1, arrays ().memcpy_calls + arrays ().memset_calls) << c.what << ": expanded inline";
		}
		EXPECT_EQ (c.barriers, count_ins (r.cfg (), OP_MEMORY_BARRIER)) << c.what;
		if (c.barriers == 2) {
			// before and after the call
			std::vector<std::string> n = all_names (r.cfg ());
			// The call was asserted above, so the name is present. Together with the count of two,
			// a barrier right behind the call leaves one elsewhere.
			auto call_at = std::find (n.begin (), n.end (), "voidcall");
			EXPECT_EQ ("memory_barrier", *(call_at + 1)) << c.what;
		}
	}
}

TEST (TwoByte, InitobjOfAReferenceStoresNull)
{
	ArraysTr r;
	ASSERT_GE (r.run ({ t_ptr () }, il_tok ({ 0x06, 0xFE, 0x15 }, TOK_OBJECT, { 0x2A })), 0) << r.t.message;
	OrvaInst *st = find_ins (r.cfg (), OP_STORE_MEMBASE_IMM);
	ASSERT_TRUE (st);
	// The reference case is a plain store of the constant 0, so the initobj double must not be
	// reached; the structure below takes the opposite path.
	EXPECT_EQ (0, st->inst_imm);
	EXPECT_EQ (0, arrays ().initobj_calls);

	ArraysTr v;
	ASSERT_GE (v.run ({ t_ptr () }, il_tok ({ 0x06, 0xFE, 0x15 }, TOK_PAIR, { 0x2A })), 0) << v.t.message;
	EXPECT_EQ (1, arrays ().initobj_calls);
	EXPECT_FALSE (find_ins (v.cfg (), OP_STORE_MEMBASE_IMM));
}

// An opcode handler is a plain function pointer without data of its own, so what it sees goes
// through these globals.
guint32 seen_flags;
gboolean seen_readonly;
OrvaTranslateStatus
capture (OrvaTranslator *t)
{
	seen_flags = t->ins_flag;
	seen_readonly = t->readonly;
	// The handler takes the place of the one-byte nop and has to step over it, or the translator
	// would not advance.
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

TEST (TwoByte, PrefixesLeaveTheirState)
{
	// The no. prefix with operand 3 sets 4 and 16, while operand 4 sets nothing. The value 4 is
	// also what volatile. leaves, so the two prefixes share that bit.
	struct Case {
		std::vector<guint8> prefix;
		guint32 flags;
	} cases [] = {
		{ { 0xFE, 0x19, 0x03 }, 4 | 16 },
		{ { 0xFE, 0x19, 0x04 }, 0 },
		{ { 0xFE, 0x12, 0x04 }, 8 },
		{ { 0xFE, 0x13 }, 4 },
	};
	for (const Case &c : cases) {
		ArraysTr r;
		orva_opcode_handlers [0x00] = capture;
		std::vector<guint8> il = c.prefix;
		il.push_back (0x00);
		il.push_back (0x2A);
		// None of the expected values is 99, so a run that never reaches the capturing handler
		// fails the comparison.
		seen_flags = 99;
		ASSERT_GE (r.run ({}, il), 0) << r.t.message;
		EXPECT_EQ (c.flags, seen_flags);
	}
	ArraysTr ro;
	orva_opcode_handlers [0x00] = capture;
	seen_readonly = FALSE;
	// A constant load and a pop stand between the prefix and the nop, so the flag must survive two
	// ordinary instructions.
	ASSERT_GE (ro.run ({}, { 0xFE, 0x1E, 0x16, 0x26, 0x00, 0x2A }), 0);
	EXPECT_TRUE (seen_readonly) << "readonly. stays pending until an address is taken";

	ArraysTr tail;
	ASSERT_GE (tail.run ({}, { 0xFE, 0x14, 0x2A }), 100000) << "a tail call is never inlined";
	EXPECT_TRUE (tail.cfg ()->flags & ORVA_CFG_HAS_TAIL);
}

TEST (TwoByte, SizeofOfTypeSpecsAndClasses)
{
	ArraysTr r;
	OrvaClass *gi = harness_class ("Tests", "Gen`1", true);
	arrays ().element_sizes [gi] = 24;
	// The high byte 0x1B marks a TypeSpec token. The size 24 comes from element_sizes, and token
	// 0x1B000009 further down has no entry, so its lookup returns null.
	arrays ().typespecs [0x1B000001] = &gi->byval_arg;
	ASSERT_GE (r.run ({}, il_tok ({ 0xFE, 0x1C }, 0x1B000001, { 0x26, 0x2A })), 0) << r.t.message;
	EXPECT_EQ (24, find_ins (r.cfg (), OP_ICONST)->inst_c0);

	ArraysTr k;
	ASSERT_GE (k.run ({}, il_tok ({ 0xFE, 0x1C }, TOK_DOUBLE, { 0x26, 0x2A })), 0) << k.t.message;
	EXPECT_EQ (8, find_ins (k.cfg (), OP_ICONST)->inst_c0);

	ArraysTr bad;
	EXPECT_LT (bad.run ({}, il_tok ({ 0xFE, 0x1C }, 0x1B000009, { 0x26, 0x2A })), 0);
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, bad.t.kind) << "an undecodable TypeSpec";
}

// try { leave } catch { pop; try { leave } finally { rethrow } leave } ret
TEST (TwoByte, RethrowFindsTheEnclosingCatch)
{
	std::vector<guint8> il = { 0x16, 0x26, 0xDE, 0x0A, // 0: try: leave -> 14
		0x26, // 4: catch: pop
		0x16, 0x26, 0xDE, 0x03, // 5: try: leave -> 12
		0xFE, 0x1A, 0xDC, // 9: finally: rethrow; endfinally
		0xDE, 0x00, // 12: leave -> 14
		0x2A }; // 14: ret
	ArraysTr r;
	register_helper ("orva_thread_get_undeniable_exception", (gconstpointer) orva_thread_get_undeniable_exception, "object");
	// The inner clause comes first. Its finally covers 9 to 12 and lies inside the catch handler
	// from 4 to 14, so the rethrow at 9 has to look past the finally to the catch.
	r.t.clauses = { { 2, 5, 4, 9, 3, 0 }, { 0, 0, 4, 4, 10, TOK_OBJECT } };
	ASSERT_GE (r.run ({}, il), 0) << r.t.message;
	OrvaInst *re = find_ins (r.cfg (), OP_RETHROW);
	ASSERT_TRUE (re);
	// Exception variables are keyed by handler offset, here 4, and the instruction before the
	// rethrow must read that variable.
	EXPECT_EQ (orva_find_exvar_for_offset (r.cfg (), 4)->dreg, find_ins (r.cfg (), OP_RETHROW)->prev->sreg1)
	        << "the catch's exception variable";
	EXPECT_TRUE (find_ins (r.cfg (), OP_NOT_REACHED));

	// Kind 2 is a finally and 4 a fault clause. The try block covers 4 to 8 and the handler starts
	// with the rethrow at 8, which is the offset the message must name.
	for (guint32 kind : { 2u, 4u }) {
		ArraysTr alone; // the same handler without the catch around it
		alone.t.clauses = { { kind, 4, 4, 8, 3, 0 } };
		alone.run ({}, { 0x16, 0x26, 0x16, 0x26, 0x16, 0x26, 0xDE, 0x03, 0xFE, 0x1A, 0xDC, 0x2A });
		EXPECT_LT (alone.t.result, 0);
		EXPECT_NE (std::string::npos, alone.t.message.find ("IL_0008")) << kind << ": " << alone.t.message;
	}
}

TEST (TwoByte, SecondBytesWithoutAnOpcodeAreInvalid)
{
	for (guint8 k : { 0x08, 0x10, 0x1B, 0x22, 0x24, 0x1F, 0x23, 0x40, 0xFF }) {
		ArraysTr r;
		// The warning goes to stderr. Only one capture may be open at a time, so each pass has to
		// close its own before the next begins.
		testing::internal::CaptureStderr ();
		EXPECT_LT (r.run ({}, { 0xFE, k, 0x2A }), 0);
		std::string err = testing::internal::GetCapturedStderr ();
		EXPECT_TRUE (r.invalid ()) << (int) k;
		// Bytes past 0x24 are not in the opcode table: the pre-scan refuses them first.
		bool warns = (k >= 0x1F && k <= 0x21) || k == 0x23;
		char text [64];
		snprintf (text, sizeof text, "opcode 0xfe 0x%02x not handled", k);
		// Compared in both directions: of the listed bytes only 0x1F and 0x23 may print the
		// warning, and the others must be refused silently.
		EXPECT_EQ (warns, err.find (text) != std::string::npos) << (int) k << ": " << err;
	}
}

} // namespace

namespace {

int family_calls;
OrvaTranslateStatus
long_form_probe (OrvaTranslator *t)
{
	family_calls++;
	// A long form is two opcode bytes and a two-byte index, so the probe steps over 4 bytes.
	t->ip += 4;
	return ORVA_TRANSLATE_OK;
}

TEST (TwoByte, OtherFamiliesSecondBytesAreHandedOn)
{
	{
		// ceq goes to the comparison family
		ArraysTr r;
		ASSERT_GE (r.run ({}, { 0x17, 0x18, 0xFE, 0x01, 0x26, 0x2A }), 0) << r.t.message;
		// The comparison instruction shows that the second byte 0x01 did not end up as an unknown
		// two-byte opcode.
		EXPECT_TRUE (has_name (r.cfg (), "icompare")) << r.t.text ();
	}
	{
		// a long form reaches the handler its family registered
		ArraysTr r;
		family_calls = 0;
		OrvaOpcodeHandler ldloc = orva_fe_family_handlers [0x0C];
		orva_fe_family_handlers [0x0C] = long_form_probe;
		int res = r.run ({}, { 0xFE, 0x0C, 0x00, 0x00, 0x2A });
		// The table is global, so the handler goes back before the assertion; a failed ASSERT
		// returns at once and would leave the probe in place for later tests.
		orva_fe_family_handlers [0x0C] = ldloc;
		ASSERT_GE (res, 0) << r.t.message;
		EXPECT_EQ (1, family_calls);
	}
}

} // namespace
