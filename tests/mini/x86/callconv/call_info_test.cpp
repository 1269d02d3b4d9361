// The call info of signatures: argument places, return forms, alignment, the hidden return
// address, the vararg cookie, thiscall, and the two answers derived from it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/mini/x86/callconv/callconv_support.h"

namespace {

// Computes and owns the call info of one signature. If the signature is refused, ci ends up null
// and error holds the message, which is how the rejection test tells the cases apart. The arrow
// operator passes ci on as it is, so use it only where ci is set.
struct Info {
	OrvaCallInfo *ci = nullptr;
	char *error = nullptr;
	explicit Info (OrvaMethodSignature *sig)
	{
		// The size depends on the signature because the argument places are stored in the same
		// block.
		ci = (OrvaCallInfo *) calloc (1, ORVA_CALL_INFO_SIZE (sig));
		if (!get_call_info_internal (nullptr, ci, sig, &error)) {
			free (ci);
			ci = nullptr;
		}
	}
	~Info ()
	{
		free (ci);
		free (error);
	}
	OrvaCallInfo *operator->() { return ci; }
};

// Turns register returns on for one scope. The destructor sets 0 instead of an earlier value, so
// scopes must not be nested; the tests outside such a scope count on 0.
struct SwitchOn {
	SwitchOn () { orva_x86_native_struct_ret_in_regs = 1; }
	~SwitchOn () { orva_x86_native_struct_ret_in_regs = 0; }
};

// One expected argument: storage and stack offset (or register).
struct Place {
	int storage;
	int where;
};

void
expect_args (OrvaCallInfo *ci, std::initializer_list<Place> places)
{
	// A fatal failure leaves only this helper, and the calling test goes on. It still has to come
	// first, since the loop indexes arg_infos by the expected count.
	ASSERT_EQ (ci->arg_count, places.size ());
	int i = 0;
	for (const Place &p : places) {
		const OrvaArgPlace &a = ci->arg_infos [i];
		EXPECT_EQ ((int) a.storage, p.storage) << "argument " << i;
		// A stack place is compared by offset and a register place by register number, so where
		// has two meanings depending on storage.
		if (p.storage == ArgOnStack)
			EXPECT_EQ (a.stack_offset, p.where) << "argument " << i;
		else
			EXPECT_EQ (a.reg, p.where) << "argument " << i;
		++i;
	}
}

// A managed 12-byte structure comes back through a hidden address, which takes a stack slot of its
// own. After this or a leading reference it is second: first argument at 0, address at 4, next
// argument at 8. With an int first the address leads at 0 and the arguments move to 4 and 8. Each
// case uses 12 bytes, rounded up to 16.
TEST (CallInfo, ManagedStructureReturns)
{
	OrvaType *s12 = struct_type (12);
	struct Case {
		const char *name;
		OrvaMethodSignature *sig;
		guint32 position, slot;
		std::initializer_list<Place> args;
		guint32 stack_size;
	};
	Case cases [] = {
		{ "instance, this then the address", make_sig (s12, { ty (ORVA_TYPE_I4) }, true), 1, 4,
		        { { ArgOnStack, 0 }, { ArgOnStack, 8 } }, 16 },
		{ "static with a string first", make_sig (s12, { ty (ORVA_TYPE_STRING), ty (ORVA_TYPE_I4) }), 1, 4,
		        { { ArgOnStack, 0 }, { ArgOnStack, 8 } }, 16 },
		{ "static with an int first", make_sig (s12, { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I4) }), 0, 0,
		        { { ArgOnStack, 4 }, { ArgOnStack, 8 } }, 16 },
	};
	for (const Case &c : cases) {
		Info ci (c.sig);
		ASSERT_TRUE (ci.ci) << c.name;
		EXPECT_TRUE (ci->vret_by_ref) << c.name;
		EXPECT_EQ (ci->vret_arg_position, c.position) << c.name;
		EXPECT_EQ ((int) ci->ret_info.storage, ArgOnStack) << c.name;
		EXPECT_EQ ((guint32) ci->ret_info.stack_offset, c.slot) << c.name;
		// The separate slot offset is checked only where the address comes second.
		if (c.position == 1) {
			EXPECT_EQ (ci->vret_slot_offset, c.slot) << c.name;
		}
		// The callee removes just the 4-byte hidden address; the ordinary arguments are not part
		// of this number.
		EXPECT_EQ (ci->callee_pop_size, 4u) << c.name;
		EXPECT_EQ (ci->stack_size, c.stack_size) << c.name;
		expect_args (ci.ci, c.args);
	}
}

TEST (CallInfo, ScalarReturnsAndAlignment)
{
	{
		// The arguments take 4 + 8 + 8 = 20 bytes, so they start at 0, 4 and 12. The 64-bit one is
		// not moved to an 8-byte boundary. Padding of 12 brings the area to 32.
		Info ci (make_sig (ty (ORVA_TYPE_I8), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I8), ty (ORVA_TYPE_R8) }));
		EXPECT_EQ ((int) ci->ret_info.storage, ArgInIntReg);
		EXPECT_EQ (ci->ret_info.reg, X86_EAX);
		// A 64-bit integer needs two registers; reg names EAX, and this flag marks the pair.
		EXPECT_TRUE (ci->ret_info.is_reg_pair);
		expect_args (ci.ci, { { ArgOnStack, 0 }, { ArgOnStack, 4 }, { ArgOnStack, 12 } });
		EXPECT_EQ (ci->arg_infos [1].stack_words, 2u);
		EXPECT_TRUE (ci->needs_align_pad);
		EXPECT_EQ (ci->align_pad, 12u);
		EXPECT_EQ (ci->stack_size, 32u);
		EXPECT_EQ (ci->callee_pop_size, 0u);
	}
	struct {
		int ret;
		int storage;
	} rets [] = { { ORVA_TYPE_VOID, ArgNoValue }, { ORVA_TYPE_R4, ArgOnX87Single }, { ORVA_TYPE_R8, ArgOnX87Double },
		{ ORVA_TYPE_STRING, ArgInIntReg }, { ORVA_TYPE_BOOLEAN, ArgInIntReg }, { ORVA_TYPE_PTR, ArgInIntReg } };
	for (auto r : rets) {
		Info ci (make_sig (ty (r.ret), {}));
		EXPECT_EQ ((int) ci->ret_info.storage, r.storage) << r.ret;
		EXPECT_EQ (ci->stack_size, 0u) << "an empty area needs no padding";
	}
	// A managed pointer comes back in EAX whatever it points at: no register pair, no x87
	// value and no hidden structure buffer.
	int pointees [] = { ORVA_TYPE_I4, ORVA_TYPE_I8, ORVA_TYPE_R8, ORVA_TYPE_STRING };
	for (int p : pointees) {
		Info ci (make_sig (byref_of (ty (p)), { ty (ORVA_TYPE_I4) }));
		ASSERT_TRUE (ci.ci) << p;
		EXPECT_EQ ((int) ci->ret_info.storage, ArgInIntReg) << p;
		EXPECT_EQ (ci->ret_info.reg, X86_EAX) << p;
		EXPECT_FALSE (ci->ret_info.is_reg_pair) << p;
		EXPECT_FALSE (ci->vret_by_ref) << p;
		EXPECT_EQ (ci->stack_size, 16u) << p;
	}
	// The same 12-byte structure that needs a hidden address by value needs none behind a managed
	// pointer, so this sits alone at offset 0 and the callee pops nothing.
	Info big (make_sig (byref_of (struct_type (12)), {}, true));
	ASSERT_TRUE (big.ci);
	EXPECT_EQ ((int) big->ret_info.storage, ArgInIntReg);
	EXPECT_FALSE (big->vret_by_ref);
	EXPECT_EQ (big->callee_pop_size, 0u);
	expect_args (big.ci, { { ArgOnStack, 0 } });
	// Alignment is a global setting. It is off for this one computation and back on before the
	// checks, so later tests see the usual value; without it one int stays at 4 bytes.
	orva_do_x86_stack_align = 0;
	Info unaligned (make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4) }));
	orva_do_x86_stack_align = 1;
	EXPECT_FALSE (unaligned->needs_align_pad);
	EXPECT_EQ (unaligned->stack_size, 4u);
}

// With the switch off, size and field types make no difference: even a 1-byte structure or a lone
// float returns through the hidden address. That address is at offset 0, the int argument follows
// at 4, and the callee pops 4 bytes.
TEST (CallInfo, NativeStructureReturnsUseTheHiddenPointerWithTheSwitchOff)
{
	struct {
		int size;
		std::initializer_list<int> fields;
	} cases [] = { { 1, { ORVA_TYPE_U1 } }, { 2, { ORVA_TYPE_I2 } }, { 3, { ORVA_TYPE_U1, ORVA_TYPE_U1, ORVA_TYPE_U1 } },
		{ 4, { ORVA_TYPE_I4 } }, { 8, { ORVA_TYPE_I4, ORVA_TYPE_I4 } }, { 12, { ORVA_TYPE_I4, ORVA_TYPE_I4, ORVA_TYPE_I4 } },
		{ 4, { ORVA_TYPE_R4 } }, { 8, { ORVA_TYPE_R8 } } };
	for (auto &c : cases) {
		Info ci (make_sig (struct_type (c.size, c.fields), { ty (ORVA_TYPE_I4) }, false, true, ORVA_CALL_C));
		EXPECT_EQ ((int) ci->ret_info.storage, ArgOnStack) << c.size;
		EXPECT_TRUE (ci->vret_by_ref) << c.size;
		EXPECT_EQ (ci->vret_arg_position, 0u) << c.size;
		EXPECT_EQ (ci->ret_info.stack_offset, 0) << c.size;
		EXPECT_EQ (ci->callee_pop_size, 4u) << c.size;
		EXPECT_EQ (ci->arg_infos [0].stack_offset, 4) << c.size;
	}
}

TEST (CallInfo, NativeStructureReturnsInRegistersWithTheSwitchOn)
{
	// Lasts for the whole test, so the blocks below all see register returns allowed.
	SwitchOn on;
	{
		// A structure holding a single double returns like the bare double, in one part on the x87
		// stack; the second part stays unused.
		Info ci (make_sig (struct_type (8, { ORVA_TYPE_R8 }), {}, false, true, ORVA_CALL_C));
		EXPECT_EQ ((int) ci->ret_info.storage, ArgStructInRegs);
		EXPECT_EQ ((int) ci->ret_info.part_storage [0], ArgOnX87Double);
		EXPECT_EQ ((int) ci->ret_info.part_storage [1], ArgNoValue);
		EXPECT_FALSE (ci->vret_by_ref);
		EXPECT_EQ (ci->callee_pop_size, 0u);
	}
	{
		Info ci (make_sig (struct_type (4, { ORVA_TYPE_R4 }), {}, false, true, ORVA_CALL_C));
		EXPECT_EQ ((int) ci->ret_info.part_storage [0], ArgOnX87Single);
	}
	{
		// Eight bytes of integers are split in two: the first part in EAX, the second in EDX.
		Info ci (make_sig (struct_type (8, { ORVA_TYPE_I4, ORVA_TYPE_I4 }), {}, false, true, ORVA_CALL_C));
		EXPECT_EQ ((int) ci->ret_info.storage, ArgStructInRegs);
		EXPECT_EQ ((int) ci->ret_info.part_storage [0], ArgInIntReg);
		EXPECT_EQ (ci->ret_info.part_regs [0], X86_EAX);
		EXPECT_EQ ((int) ci->ret_info.part_storage [1], ArgInIntReg);
		EXPECT_EQ (ci->ret_info.part_regs [1], X86_EDX);
	}
	{
		// Twelve bytes do not fit the two registers, so the hidden address and its 4-byte pop
		// return even with the switch on.
		Info ci (make_sig (struct_type (12, { ORVA_TYPE_I4, ORVA_TYPE_I4, ORVA_TYPE_I4 }), {}, false, true, ORVA_CALL_C));
		EXPECT_EQ ((int) ci->ret_info.storage, ArgOnStack);
		EXPECT_TRUE (ci->vret_by_ref);
		EXPECT_EQ (ci->callee_pop_size, 4u);
	}
	{
		// Managed signatures never use the register forms.
		Info ci (make_sig (struct_type (8, { ORVA_TYPE_I4, ORVA_TYPE_I4 }), {}));
		EXPECT_TRUE (ci->vret_by_ref);
	}
}

TEST (CallInfo, Thiscall)
{
	OrvaType *i4 = ty (ORVA_TYPE_I4);
	{
		// this in ECX, the rest on the stack: the table has one register only.
		Info ci (make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I), i4, i4 }, false, true, ORVA_CALL_THISCALL));
		// The argument in ECX uses no stack, so the following ones start at 0 and 4. Their 8 bytes
		// are padded to 16.
		expect_args (ci.ci, { { ArgInIntReg, X86_ECX }, { ArgOnStack, 0 }, { ArgOnStack, 4 } });
		EXPECT_EQ (ci->int_regs_used, 1u);
		EXPECT_EQ (ci->stack_size, 16u);
	}
	{
		Info ci (make_sig (ty (ORVA_TYPE_VOID), { struct_type (2, { ORVA_TYPE_I2 }), i4 }, false, true, ORVA_CALL_THISCALL));
		// A structure small enough for the register also goes in ECX, but is marked as a structure
		// and not as a plain integer.
		expect_args (ci.ci, { { ArgStructInRegs, X86_ECX }, { ArgOnStack, 0 } });
		EXPECT_EQ (ci->int_regs_used, 1u);
	}
	// A first parameter that does not fit ECX goes on the stack and leaves ECX unused.
	OrvaType *firsts [] = { struct_type (12, { ORVA_TYPE_I4, ORVA_TYPE_I4, ORVA_TYPE_I4 }), ty (ORVA_TYPE_I8),
		struct_type (3, { ORVA_TYPE_U1, ORVA_TYPE_U1, ORVA_TYPE_U1 }), ty (ORVA_TYPE_R8) };
	// The 3-byte structure is the telling case: it is smaller than ECX and is still expected on
	// the stack.
	for (OrvaType *first : firsts) {
		Info ci (make_sig (ty (ORVA_TYPE_VOID), { first, i4 }, false, true, ORVA_CALL_THISCALL));
		ASSERT_TRUE (ci.ci);
		EXPECT_EQ ((int) ci->arg_infos [0].storage, ArgOnStack) << first->type;
		EXPECT_EQ (ci->arg_infos [0].stack_offset, 0) << first->type;
		// The unused register is not offered to the second parameter, which goes on the stack even
		// though it is a plain int.
		EXPECT_EQ ((int) ci->arg_infos [1].storage, ArgOnStack) << first->type;
		EXPECT_EQ (ci->int_regs_used, 0u) << first->type;
	}
}

TEST (CallInfo, VarargCookie)
{
	OrvaType *i4 = ty (ORVA_TYPE_I4);
	{
		// The last argument, 1, is the number of fixed parameters. That parameter is at 0, the
		// cookie at 4, and the two variable arguments come after it at 8 and 12.
		Info ci (make_sig (ty (ORVA_TYPE_VOID), { i4, i4, i4 }, false, false, ORVA_CALL_VARARG, 1));
		EXPECT_EQ ((int) ci->sig_cookie.storage, ArgOnStack);
		EXPECT_EQ (ci->sig_cookie.stack_offset, 4);
		expect_args (ci.ci, { { ArgOnStack, 0 }, { ArgOnStack, 8 }, { ArgOnStack, 12 } });
	}
	{
		// The cookie after all fixed parameters, and alone when there is nothing else.
		Info last (make_sig (ty (ORVA_TYPE_VOID), { i4 }, true, false, ORVA_CALL_VARARG, 1));
		// Here this is at 0 and the fixed int at 4, which puts the cookie at 8.
		EXPECT_EQ (last->sig_cookie.stack_offset, 8);
		Info alone (make_sig (ty (ORVA_TYPE_VOID), {}, false, false, ORVA_CALL_VARARG, 0));
		EXPECT_EQ ((int) alone->sig_cookie.storage, ArgOnStack);
		EXPECT_EQ (alone->sig_cookie.stack_offset, 0);
		// The cookie counts as stack use: its 4 bytes alone are padded to a 16-byte area, whereas
		// an empty area stays at 0.
		EXPECT_EQ (alone->stack_size, 16u);
	}
}

// A type that cannot be placed must give no call info and a message with its code in hexadecimal.
// The wording differs between a return type and a parameter, so the message also shows which of
// the two was refused.
TEST (CallInfo, TypesTheConventionCannotPlaceAreReported)
{
	struct {
		OrvaMethodSignature *sig;
		const char *message;
	} cases [] = {
		{ make_sig (ty (ORVA_TYPE_END), {}), "Can't handle as return value 0x0" },
		{ make_sig (ty (0x17), {}), "Can't handle as return value 0x17" },
		{ make_sig (ty (0x1a), {}), "Can't handle as return value 0x1a" },
		{ make_sig (ty (0x45), {}), "Can't handle as return value 0x45" },
		{ make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_VOID) }), "unexpected type 0x1" },
		{ make_sig (ty (ORVA_TYPE_VOID), { ty (0x1a) }), "unexpected type 0x1a" },
		{ make_sig (ty (ORVA_TYPE_VOID), { ty (0x20) }), "unexpected type 0x20" },
	};
	for (auto &c : cases) {
		Info ci (c.sig);
		EXPECT_EQ (ci.ci, nullptr) << c.message;
		ASSERT_NE (ci.error, nullptr) << c.message;
		EXPECT_STREQ (ci.error, c.message);
	}
	// Without a compile context the signature is refused; with one the compile fails.
	EXPECT_EQ (orva_x86_get_call_info (nullptr, nullptr, cases [5].sig), nullptr);
	IrCompile ic;
	EXPECT_EQ (orva_x86_get_call_info (ic.cfg, ic.cfg->mempool, cases [5].sig), nullptr);
	// The caller sees the same null as before, but the context now records the failure kind and
	// the message.
	EXPECT_EQ (ic.cfg->exception_type, ORVA_EXCEPTION_INVALID_PROGRAM);
	EXPECT_STREQ (ic.cfg->exception_message, "unexpected type 0x1a");
	free (ic.cfg->exception_message);
	// Cleared after the free so that the context does not keep a pointer to released memory.
	ic.cfg->exception_message = nullptr;
}

TEST (CallInfo, ArgumentInfo)
{
	OrvaJitArgumentInfo info [3] = {};
	OrvaMethodSignature *std_sig =
	        make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_R8) }, false, true, ORVA_CALL_STDCALL);
	// The result is the size of the argument area: 4 for the int plus 8 for the double. Offsets
	// start at 8, which puts the int at 8 and the double at 12.
	EXPECT_EQ (orva_arch_get_argument_info (std_sig, 2, info), 12);
	EXPECT_EQ (info [1].offset, 8);
	EXPECT_EQ (info [2].offset, 12);
	EXPECT_EQ (info [2].size, 8);
	EXPECT_EQ (info [2].pad, 0);
	OrvaMethodSignature *def_sig = make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_R8) });
	// With the default convention the same 12 bytes are padded to 16, and the 4 extra bytes are
	// recorded on the last argument.
	EXPECT_EQ (orva_arch_get_argument_info (def_sig, 2, info), 16);
	EXPECT_EQ (info [2].pad, 4);

	// The hidden area: this and a return address after it; a static method's address follows
	// parameter 0 when that is a reference.
	OrvaType *s12 = struct_type (12);
	EXPECT_EQ (orva_arch_get_argument_info (make_sig (s12, { ty (ORVA_TYPE_I4) }, true), 1, info), 16);
	// Entry 0 covers what lies ahead of parameter 1: this and the return address, 4 bytes each.
	// The parameter therefore starts at 8 + 8 = 16.
	EXPECT_EQ (info [0].size, 8);
	EXPECT_EQ (info [1].offset, 16);
	EXPECT_EQ (orva_arch_get_argument_info (make_sig (s12, { ty (ORVA_TYPE_STRING), ty (ORVA_TYPE_I4) }), 2, info), 16);
	// Nothing precedes the string here, so entry 0 is empty. The string is at 8, the address takes
	// 12, and the int follows at 16.
	EXPECT_EQ (info [0].size, 0);
	EXPECT_EQ (info [1].offset, 8);
	EXPECT_EQ (info [2].offset, 16);
}

// The expected answer is yes when the second signature's arguments fit in the area of the first,
// counted with padding. One int and three ints both take 16 bytes, so that pair is accepted; five
// ints need 20, padded to 32, and do not fit in the area of one.
TEST (CallInfo, TailCalls)
{
	IrCompile ic;
	OrvaType *i4 = ty (ORVA_TYPE_I4);
	OrvaMethodSignature *small = make_sig (i4, { i4 });
	OrvaMethodSignature *big = make_sig (i4, { i4, i4, i4, i4, i4 });
	EXPECT_TRUE (orva_arch_tail_call_supported (ic.cfg, big, small));
	EXPECT_TRUE (orva_arch_tail_call_supported (ic.cfg, small, make_sig (i4, { i4, i4, i4 })));
	EXPECT_FALSE (orva_arch_tail_call_supported (ic.cfg, small, big));
	// The area would be large enough, but the second signature returns a structure through a
	// hidden address and the first does not.
	EXPECT_FALSE (orva_arch_tail_call_supported (ic.cfg, big, make_sig (struct_type (8), { i4 })));
	// Compiling ahead of time refuses the very pair that was accepted at the start of this test.
	ic.cfg->compile_aot = 1;
	EXPECT_FALSE (orva_arch_tail_call_supported (ic.cfg, big, small));
}

TEST (CallInfo, ThisArgument)
{
	EXPECT_EQ (orva_x86_get_this_arg_offset (nullptr, make_sig (ty (ORVA_TYPE_VOID), {}, true)), 0);
	// A made-up stack and register set for the moment of a call: ESP points at the array, so its
	// first word, 0x12345678, is what must come back as this.
	guint32 stack [2] = { 0x12345678u, 0 };
	guint32 regs [8] = {};
	regs [X86_ESP] = (guint32) (gsize) stack;
	EXPECT_EQ (orva_arch_get_this_arg_from_call (regs, nullptr), (gpointer) (gsize) 0x12345678u);
}

} // namespace
