// Intrinsic methods, one row each: the call site becomes the listed IR, or the ordinary call
// (NULL) where the row says so.
#include <gtest/gtest.h>

#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"

// Shared table from a namespace-qualified name to its class. ConstantsThreadAndBarriers adds
// RuntimeHelpers to it.
extern std::map<std::string, OrvaClass *> test_classes_by_name;

namespace {

OrvaType *
t_i4 ()
{
	return harness_type (ORVA_TYPE_I4);
}
OrvaType *
t_void ()
{
	return harness_type (ORVA_TYPE_VOID);
}
OrvaType *
t_obj ()
{
	return harness_type (ORVA_TYPE_OBJECT);
}

// Works on a copy, so setting the flag does not turn the caller's type into a reference as well.
OrvaType *
byref (OrvaType *t)
{
	OrvaType *r = (OrvaType *) calloc (1, sizeof (OrvaType));
	*r = *t;
	r->byref = 1;
	return r;
}

// One call site under test. The constructor prepares the method, its signature and one IR value
// per argument; emit then asks for the expansion. Between the two a test may replace an argument,
// set the compiled method or change shared state, and emit sees the change.
struct Call {
	BuilderCompile b;
	OrvaMethod *m;
	OrvaMethodSignature *sig;
	OrvaInst *args [4];
	// arg_types lists evaluation stack types, receiver first, and may have at most four entries,
	// the size of args. The optimisation flags must be set before emit, because they decide which
	// kind of bounds check is produced.
	Call (OrvaClass *k, const char *name, OrvaType *ret, std::vector<OrvaType *> params, bool hasthis, std::vector<int> arg_types,
	        guint32 opt = 0)
	{
		arrays_init_world ();
		sig = make_sig (ret, params, hasthis);
		m = make_method (k, name, sig, hasthis ? 0 : 0x10);
		b.cfg ()->opt = opt;
		for (size_t i = 0; i < arg_types.size (); ++i)
			args [i] = b.value (arg_types [i]);
	}
	// Returns the instruction that stands for the call's result, or null when the call should stay
	// an ordinary one.
	OrvaInst *emit () { return mini_emit_inst_for_method (b.cfg (), m, sig, args); }
};

// With ABCREM the check is a single bounds_check instruction, without it a compare and a
// conditional exception, and with UNSAFE there is none, even when ABCREM is set too.
TEST (Intrinsics, StringCharsUnderEachCheckMode)
{
	{
		Call c (orva_defaults.string_class, "get_Chars", t_i4 (), { t_i4 () }, true, { S_OBJ, S_I4 }, ORVA_OPT_ABCREM);
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ ((std::vector<std::string>{ "bounds_check", "x86_lea", "loadu2_membase" }), c.b.names ());
		EXPECT_EQ (8, find_ins (c.b.cfg (), OP_BOUNDS_CHECK)->inst_imm) << "string length";
		EXPECT_TRUE (c.b.cfg ()->has_array_access);
		// The address is string + (index << 1) + 12: characters are two bytes wide and start at
		// offset 12. Index 3 therefore reads at 3 * 2 + 12 = 18.
		OrvaInst *lea = find_ins (c.b.cfg (), OP_X86_LEA);
		EXPECT_EQ (12, lea->inst_imm);
		EXPECT_EQ (1, lea->backend.shift_amount);
	}
	{
		Call c (orva_defaults.string_class, "get_Chars", t_i4 (), { t_i4 () }, true, { S_OBJ, S_I4 });
		ASSERT_TRUE (c.emit ());
		// The length is compared with the index and the exception is raised when length <= index,
		// unsigned. Length 3 with index 3 raises, and so does index -1, which reads as 0xFFFFFFFF;
		// one compare covers both ends of the range.
		EXPECT_EQ ((std::vector<std::string>{ "x86_compare_membase_reg", "cond_exc_le_un", "x86_lea", "loadu2_membase" }), c.b.names ());
	}
	{
		Call c (orva_defaults.string_class, "get_Chars", t_i4 (), { t_i4 () }, true, { S_OBJ, S_I4 }, ORVA_OPT_UNSAFE | ORVA_OPT_ABCREM);
		ASSERT_TRUE (c.emit ());
		EXPECT_EQ ((std::vector<std::string>{ "x86_lea", "loadu2_membase" }), c.b.names ());
	}
}

TEST (Intrinsics, StringLengthAndSetChar)
{
	Call len (orva_defaults.string_class, "get_Length", t_i4 (), {}, true, { S_OBJ });
	OrvaInst *r = len.emit ();
	ASSERT_TRUE (r);
	EXPECT_EQ (OP_STRLEN, r->opcode);
	EXPECT_EQ (STACK_I4, r->type);

	Call set (orva_defaults.string_class, "InternalSetChar", t_void (), { t_i4 (), t_i4 () }, true, { S_OBJ, S_I4, S_I4 });
	OrvaInst *s = set.emit ();
	ASSERT_TRUE (s);
	EXPECT_EQ (OP_STOREI2_MEMBASE_REG, s->opcode);
	// Here the 12 sits in the store's own offset, while get_Chars puts it in the address
	// computation.
	EXPECT_EQ (12, s->inst_offset);

	// A method name without an expansion must give null even though its class has intrinsics.
	Call other (orva_defaults.string_class, "Sin", t_i4 (), {}, true, { S_OBJ });
	EXPECT_FALSE (other.emit ());
}

TEST (Intrinsics, ObjectMembers)
{
	Call gt (orva_defaults.object_class, "GetType", t_obj (), {}, true, { S_OBJ });
	ASSERT_TRUE (gt.emit ());
	EXPECT_EQ ((std::vector<std::string>{ "load_membase", "load_membase" }), gt.b.names ());
	// The first load fetches the vtable from the object and the second reads the type field from
	// that vtable. Going through next relies on the two loads being adjacent.
	EXPECT_EQ ((int) offsetof (OrvaVTable, type), find_ins (gt.b.cfg (), OP_LOAD_MEMBASE)->next->inst_offset);

	Call hash (orva_defaults.object_class, "InternalGetHashCode", t_i4 (), { t_obj () }, false, { S_OBJ });
	OrvaInst *h = hash.emit ();
	ASSERT_TRUE (h);
	EXPECT_EQ ((std::vector<std::string>{ "shr_un_imm", "mul_imm" }), hash.b.names ());
	// The hash is (address >> 3) * 0x9E3779B1, cut to 32 bits. An object at 0x1000 gives 0x200 *
	// 0x9E3779B1 = 0x6EF36200. The cast in the next check is needed because the immediate is
	// signed and this constant is negative as an int32.
	EXPECT_EQ (3, find_ins (hash.b.cfg (), OP_SHR_UN_IMM)->inst_imm) << "the runtime's identity hash shifts right";
	EXPECT_EQ ((gint32) 0x9E3779B1u, h->inst_imm);

	Call moving (orva_defaults.object_class, "InternalGetHashCode", t_i4 (), { t_obj () }, false, { S_OBJ });
	// A hash taken from the address holds only while objects stay where they are, so a moving
	// collector must get the ordinary call. The flag is shared state; checking with EXPECT lets
	// the reset below run even if the check fails.
	arrays ().gc_moving = true;
	EXPECT_FALSE (moving.emit ());
	arrays ().gc_moving = false;

	// The constructor has nothing to do, yet a nop is returned instead of null, because null would
	// bring the real call back.
	Call ctor (orva_defaults.object_class, ".ctor", t_void (), {}, true, { S_OBJ });
	ASSERT_TRUE (ctor.emit ());
	EXPECT_EQ (std::vector<std::string>{ "nop" }, ctor.b.names ());
}

TEST (Intrinsics, ArrayMembers)
{
	OrvaClass *a = nullptr;
	arrays_init_world ();
	a = orva_defaults.array_class;
	{
		Call c (a, "GetLength", t_i4 (), { t_i4 () }, true, { S_OBJ, S_I4 });
		// Replaces the generated value with a constant, since GetLength is expanded only for a
		// dimension known to be 0 at compile time.
		c.args [1] = emit_iconst (c.b.cfg (), 0);
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ (OP_MOVE, r->opcode);
		// The branch separates arrays that have a bounds record from vectors, which have none.
		// Each side loads its own length, and the move returned above is the merged result.
		EXPECT_TRUE (find_ins (c.b.cfg (), OP_INT_BEQ));
		EXPECT_EQ (2, count_ins (c.b.cfg (), OP_LOADI4_MEMBASE)) << "bounds length and max_length paths";
	}
	{
		Call c (a, "GetLowerBound", t_i4 (), { t_i4 () }, true, { S_OBJ, S_I4 });
		c.args [1] = emit_iconst (c.b.cfg (), 0);
		ASSERT_TRUE (c.emit ());
		// One load where GetLength has two: a vector's lower bound is zero by definition, so only
		// the path with a bounds record reads memory.
		EXPECT_EQ (1, count_ins (c.b.cfg (), OP_LOADI4_MEMBASE));
	}
	{
		Call c (a, "GetLength", t_i4 (), { t_i4 () }, true, { S_OBJ, S_I4 });
		// Makes sure the dimension does not look like a constant, whatever instruction the builder
		// chose for it.
		c.args [1]->opcode = OP_MOVE;
		EXPECT_FALSE (c.emit ()) << "a variable dimension is a call";
		Call one (a, "GetLength", t_i4 (), { t_i4 () }, true, { S_OBJ, S_I4 });
		one.args [1] = emit_iconst (one.b.cfg (), 1);
		EXPECT_FALSE (one.emit ()) << "another dimension is a call";
	}
	{
		Call c (a, "get_Rank", t_i4 (), {}, true, { S_OBJ });
		ASSERT_TRUE (c.emit ());
		// Two steps: the vtable is loaded from the array, then the rank is read from it as a
		// single unsigned byte.
		EXPECT_EQ ((std::vector<std::string>{ "load_membase", "loadu1_membase" }), c.b.names ());
	}
	{
		Call c (a, "get_Length", t_i4 (), {}, true, { S_OBJ });
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ (OP_LOADI4_MEMBASE, r->opcode);
		// An array keeps its length at offset 12, whereas a string keeps it at 8.
		EXPECT_EQ (12, r->inst_offset);
	}
	{
		Call c (a, "GetGenericValueImpl", t_void (), { t_i4 (), byref (t_i4 ()) }, true, { S_OBJ, S_I4, S_MP });
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ (OP_STOREI4_MEMBASE_REG, r->opcode);
		EXPECT_EQ (c.args [2]->dreg, r->dreg) << "stored through the reference";
		EXPECT_FALSE (find_ins (c.b.cfg (), OP_X86_COMPARE_MEMBASE_REG)) << "no bounds check";
	}
	{
		// The mirror of GetGenericValueImpl: the value comes from the reference and the store's
		// base is the computed element address. Comparing base registers is what tells the two
		// directions apart, since the store opcode alone would not.
		Call c (a, "SetGenericValueImpl", t_void (), { t_i4 (), byref (t_i4 ()) }, true, { S_OBJ, S_I4, S_MP });
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ (find_ins (c.b.cfg (), OP_X86_LEA)->dreg, r->dreg) << "stored into the element";
	}
}

TEST (Intrinsics, ConstantsThreadAndBarriers)
{
	arrays_init_world ();
	OrvaClass *rh = harness_class ("System.Runtime.CompilerServices", "RuntimeHelpers", false);
	// Entered by full name so that a lookup of RuntimeHelpers by name can find this harness class.
	test_classes_by_name ["System.Runtime.CompilerServices.RuntimeHelpers"] = rh;
	Call off (rh, "get_OffsetToStringData", t_i4 (), {}, false, {});
	OrvaInst *r = off.emit ();
	ASSERT_TRUE (r);
	// The same 12 that get_Chars adds: a string's address plus this constant points at its first
	// character.
	EXPECT_EQ (12, r->inst_c0);

	Call spin (orva_defaults.thread_class, "SpinWait_nop", t_void (), {}, false, {});
	ASSERT_TRUE (spin.emit ());
	EXPECT_EQ (std::vector<std::string>{ "relaxed_nop" }, spin.b.names ());

	Call mb (orva_defaults.thread_class, "MemoryBarrier", t_void (), {}, false, {});
	OrvaInst *b = mb.emit ();
	ASSERT_TRUE (b);
	// The same barrier kind that Interlocked.MemoryBarrier has to produce in the test further
	// down.
	EXPECT_EQ (4, b->backend.memory_barrier_kind);

	OrvaClass *env = harness_class ("System", "Environment", false);
	env->image = orva_defaults.corlib;
	Call win (env, "get_IsRunningOnWindows", harness_type (ORVA_TYPE_BOOLEAN), {}, false, {});
	OrvaInst *w = win.emit ();
	ASSERT_TRUE (w);
	EXPECT_EQ (OP_ICONST, w->opcode);
	// The platform question is folded into a constant at compile time, and the test expects a host
	// other than Windows.
	EXPECT_EQ (0, w->inst_c0);
}

// The callback is a plain function pointer and cannot capture anything, so the loop below passes
// the wanted answer through this variable.
int policy;
int
test_policy (OrvaMethod *)
{
	return policy;
}

TEST (Intrinsics, DebuggerBreakFollowsThePolicy)
{
	arrays_init_world ();
	OrvaClass *dbg = harness_class ("System.Diagnostics", "Debugger", false);
	dbg->image = orva_defaults.corlib;
	// Policy 0 keeps the break as a call. The other values drop it to a nop: 1 silently, 2 with a
	// message that the debugger is unsupported, and 7, standing for an unknown value, with a
	// message about the callback.
	for (int p : { 0, 1, 2, 7 }) {
		policy = p;
		orva_set_break_policy (test_policy);
		Call c (dbg, "Break", t_void (), {}, false, {});
		c.b.cfg ()->method = c.m;
		// Standard error is captured just around the expansion and released before the first
		// assertion, so a failing assertion cannot leave the capture open.
		testing::internal::CaptureStderr ();
		OrvaInst *r = c.emit ();
		std::string err = testing::internal::GetCapturedStderr ();
		ASSERT_TRUE (r) << p;
		if (p == 0)
			EXPECT_EQ (OP_VOIDCALL, r->opcode);
		else
			EXPECT_EQ (OP_NOP, r->opcode) << p;
		EXPECT_EQ (p == 2, err.find ("kdx no longer supported") != std::string::npos);
		EXPECT_EQ (p == 7, err.find ("Incorrect value returned from break policy callback") != std::string::npos);
	}
	// The policy is process-wide; left in place, it would go on answering for tests that run
	// later.
	orva_set_break_policy (nullptr);
}

TEST (Intrinsics, MonitorEnterAndExit)
{
	arrays_init_world ();
	if (!helper_sig_monitor_enter_exit_trampoline)
		helper_sig_monitor_enter_exit_trampoline = make_sig (t_void (), {});
	Call enter (orva_defaults.monitor_class, "Enter", t_void (), { t_obj () }, false, { S_OBJ });
	OrvaInst *r = enter.emit ();
	ASSERT_TRUE (r);
	OrvaCallInst *call = (OrvaCallInst *) r;
	EXPECT_TRUE (call->target_is_patch);
	// The target field holds a patch record instead of a code address, so the cast is valid only
	// when target_is_patch is set.
	EXPECT_EQ (ORVA_PATCH_INFO_MONITOR_ENTER, ((OrvaJumpInfo *) call->target)->type);
	ASSERT_TRUE (call->out_int_reg_args);
	// Each entry packs the virtual register into the low 24 bits and the machine register into the
	// top 8. Virtual register 35 headed for register 0 is the word 0x00000023.
	guint32 word = GPOINTER_TO_UINT (call->out_int_reg_args->data);
	EXPECT_EQ (enter.args [0]->dreg, (int) (word & 0xffffff));
	EXPECT_EQ (0u, word >> 24) << "EAX";

	Call exit (orva_defaults.monitor_class, "Exit", t_void (), { t_obj () }, false, { S_OBJ });
	OrvaCallInst *x = (OrvaCallInst *) exit.emit ();
	ASSERT_TRUE (x);
	EXPECT_EQ (ORVA_PATCH_INFO_MONITOR_EXIT, ((OrvaJumpInfo *) x->target)->type);

	// Enter(object, ref bool): the fast path when there is one, never inside itself
	OrvaMethod *fast = make_method (orva_defaults.monitor_class, "FastMonitorEnterV4",
	        make_sig (t_void (), { t_obj (), byref (harness_type (ORVA_TYPE_BOOLEAN)) }), 0x10);
	fast->wrapper_type = ORVA_WRAPPER_UNKNOWN;
	// Has to run before monitor_fast_path is set below, because that field is shared by the calls
	// in this test.
	Call none (orva_defaults.monitor_class, "Enter", t_void (), { t_obj (), byref (harness_type (ORVA_TYPE_BOOLEAN)) }, false, { S_OBJ, S_MP });
	none.b.cfg ()->method = none.m;
	EXPECT_FALSE (none.emit ()) << "no fast path: the ordinary call";
	Call two (orva_defaults.monitor_class, "Enter", t_void (), { t_obj (), byref (harness_type (ORVA_TYPE_BOOLEAN)) }, false, { S_OBJ, S_MP });
	two.b.cfg ()->method = two.m;
	arrays ().monitor_fast_path = fast;
	OrvaCallInst *fc = (OrvaCallInst *) two.emit ();
	ASSERT_TRUE (fc);
	EXPECT_EQ (fast, fc->method);
	Call inside (orva_defaults.monitor_class, "Enter", t_void (), { t_obj (), byref (harness_type (ORVA_TYPE_BOOLEAN)) }, false, { S_OBJ, S_MP });
	// Compiling the fast path itself: expanding Enter here would make the method call itself
	// without end.
	inside.b.cfg ()->method = fast;
	EXPECT_FALSE (inside.emit ());
}

TEST (Intrinsics, Interlocked)
{
	arrays_init_world ();
	OrvaClass *il = harness_class ("System.Threading", "Interlocked", false);
	il->image = orva_defaults.corlib;
	{
		Call c (il, "Increment", t_i4 (), { byref (t_i4 ()) }, false, { S_MP });
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ (OP_ATOMIC_ADD_I4, r->opcode);
		EXPECT_TRUE (c.b.cfg ()->has_atomic_add_i4);
		// Increment and Decrement share the atomic add and differ only in this constant, 1 against
		// -1.
		EXPECT_EQ (1, find_ins (c.b.cfg (), OP_ICONST)->inst_c0);
	}
	{
		Call c (il, "Decrement", t_i4 (), { byref (t_i4 ()) }, false, { S_MP });
		ASSERT_TRUE (c.emit ());
		EXPECT_EQ (-1, find_ins (c.b.cfg (), OP_ICONST)->inst_c0);
	}
	{
		Call c (il, "Increment", harness_type (ORVA_TYPE_I8), { byref (harness_type (ORVA_TYPE_I8)) }, false, { S_MP });
		EXPECT_FALSE (c.emit ()) << "the long form stays a call";
	}
	{
		Call c (il, "Exchange", harness_type (ORVA_TYPE_R8), { byref (harness_type (ORVA_TYPE_R8)), harness_type (ORVA_TYPE_R8) }, false, { S_MP, S_R8 });
		EXPECT_FALSE (c.emit ());
		// The refusal must come before anything is emitted, or stray instructions would be left in
		// front of the ordinary call.
		EXPECT_TRUE (c.b.names ().empty ());
	}
	{
		Call c (il, "CompareExchange", t_obj (), { byref (t_obj ()), t_obj (), t_obj () }, false, { S_MP, S_OBJ, S_OBJ });
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ (OP_ATOMIC_CAS_I4, r->opcode);
		// The operation is the 32-bit one, since a reference is four bytes on this target, but the
		// result must still be typed as an object, not as an integer.
		EXPECT_EQ (STACK_OBJ, r->type);
		EXPECT_TRUE (c.b.cfg ()->has_atomic_cas_i4);
		// The managed argument order is location, new value, comparand, so the comparand is the
		// third argument. Mixing it up with the new value would still produce a valid instruction
		// that compares the wrong thing.
		EXPECT_EQ (c.args [2]->dreg, r->sreg3) << "the comparand";
	}
	{
		Call c (il, "MemoryBarrier", t_void (), {}, false, {});
		OrvaInst *r = c.emit ();
		ASSERT_TRUE (r);
		EXPECT_EQ (4, r->backend.memory_barrier_kind);
	}
}

} // namespace
