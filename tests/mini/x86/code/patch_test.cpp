// Code patching: branch retargeting, operand offsets, patch records by type, call sites under
// planted breakpoints, class-initialisation sites nullified while other threads run them.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "metadata/runtime/jit-info.h"
#include "mini/x86/x86-registers.h"
#include "x86code_support.h"
#include "mini/x86/x86-codegen.h"

namespace {

// An executable page for code the tests write by hand.
struct Rwx {
	guint8 *p;
	Rwx ()
	{
		p = (guint8 *) mmap (nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE (p, MAP_FAILED);
		memset (p, 0xCC, 4096);
	}
	~Rwx () { munmap (p, 4096); }
};

} // namespace

TEST (X86Patch, ShortBranchWithinReachGetsItsDisplacement)
{
	static guint8 far [512];
	guint8 *site = far;
	site [0] = 0x74;
	site [1] = 0x05;
	orva_x86_patch (site, site + 100);
	EXPECT_EQ (site [1], 98);
	struct Case {
		std::vector<guint8> bytes;
		int disp_at, disp_len, insn_len;
	} cases [] = {
		{ { 0xE8, 0, 0, 0, 0 }, 1, 4, 5 },
		{ { 0xE9, 0, 0, 0, 0 }, 1, 4, 5 },
		{ { 0x0F, 0x85, 0, 0, 0, 0 }, 2, 4, 6 },
		{ { 0xEB, 0 }, 1, 1, 2 },
		{ { 0xE2, 0 }, 1, 1, 2 },
	};
	for (const Case &c : cases) {
		memset (far, 0, sizeof far);
		memcpy (far + 200, c.bytes.data (), c.bytes.size ());
		guint8 *target = far + 200 + (c.disp_len == 1 ? -100 : 300);
		orva_x86_patch (far + 200, target);
		gint32 disp = 0;
		if (c.disp_len == 1)
			disp = (gint8) far [200 + c.disp_at];
		else
			memcpy (&disp, far + 200 + c.disp_at, 4);
		EXPECT_EQ (far + 200 + c.insn_len + disp, target) << (int) c.bytes [0];
	}
}

TEST (X86PatchDeathTest, ShortBranchOutOfReachOrUnknownFormFails)
{
	static guint8 buf [512];
	buf [0] = 0x74;
	EXPECT_DEATH (orva_x86_patch (buf, buf + 200), "orva_x86_patch.*Assertion `0' failed");
	buf [0] = 0x90;
	EXPECT_DEATH (orva_x86_patch (buf, buf + 20), "Assertion `0' failed");
}

TEST (X86Patch, OperandOffsetOfEachPatchableForm)
{
	struct Case {
		std::vector<guint8> bytes;
		int offset;
	} cases [] = {
		{ { 0x8B, 0x83 }, 2 }, // mov eax, [ebx + disp32]
		{ { 0xBA }, 1 }, // mov edx, imm32
		{ { 0xB9 }, 1 }, // mov ecx, imm32
		{ { 0x68 }, 1 }, // push imm32
		{ { 0xFF, 0xB3 }, 2 }, // push [ebx + disp32]
		{ { 0xFF, 0x90 }, 2 }, // call [eax + disp32]
		{ { 0xDD, 0x05 }, 2 }, // fld qword [disp32]
		{ { 0x58, 0x05 }, 2 }, // pop eax; add eax, imm32
		{ { 0x5B, 0x81, 0xC3 }, 3 }, // pop ebx; add ebx, imm32
	};
	for (const Case &c : cases) {
		guint8 buf [8] = {};
		memcpy (buf, c.bytes.data (), c.bytes.size ());
		EXPECT_EQ (orva_arch_get_patch_offset (buf), c.offset) << hex (buf, c.bytes.size ());
	}
}

TEST (X86PatchDeathTest, CallThroughAnAbsoluteSlotHasNoPatchOffset)
{
	static guint8 buf [8] = { 0xFF, 0x15 };
	EXPECT_DEATH (orva_arch_get_patch_offset (buf), "should not be reached");
}

TEST (X86Patch, AheadOfTimeCodeGetsOnlyBlockAndLabelPatches)
{
	for (gboolean run_cctors : { FALSE, TRUE }) {
		IrMethod m (test_sig (void_type (), {}));
		static guint8 code [64];
		memset (code, 0, sizeof code);
		OrvaBasicBlock *target = m.block ();
		target->native_offset = 40;
		OrvaInst *label = m.add (target, OP_LABEL);
		label->inst_c0 = 50;
		code [0] = 0xE9; // jmp BB
		code [5] = 0xE8; // call ABS
		code [10] = 0xEB; // jmp LABEL
		code [12] = 0x68; // push imm32 of a METHODCONST
		OrvaJumpInfo *ji = nullptr;
		ji = orva_patch_info_list_prepend (ji, 12, ORVA_PATCH_INFO_METHODCONST, (gconstpointer) 0x11223344);
		ji = orva_patch_info_list_prepend (ji, 10, ORVA_PATCH_INFO_LABEL, label);
		ji = orva_patch_info_list_prepend (ji, 5, ORVA_PATCH_INFO_ABS, code + 30);
		ji->data.target = code + 30;
		OrvaJumpInfo *bb = orva_patch_info_list_prepend (ji, 0, ORVA_PATCH_INFO_BB, nullptr);
		bb->data.bb = target;
		orva_arch_patch_code (m.method, nullptr, code, bb, nullptr, run_cctors);
		gint32 d;
		memcpy (&d, code + 1, 4);
		EXPECT_EQ (d, 40 - 5);
		EXPECT_EQ (code [11], 50 - 12);
		memcpy (&d, code + 6, 4);
		EXPECT_EQ (d, run_cctors ? 30 - 10 : 0);
		memcpy (&d, code + 13, 4);
		EXPECT_EQ ((guint32) d, run_cctors ? 0x11223344u : 0u);
	}
}

TEST (X86Patch, CallSiteIsRepointedUnlessABreakpointOverlapsIt)
{
	Rwx page;
	guint8 *site = page.p + 15; // displacement at 16
	site [0] = 0xE8;
	memset (site + 1, 0, 4);
	guint8 *ret = site + 5;
	orva_arch_patch_callsite (page.p, ret, page.p + 1000);
	EXPECT_EQ (orva_arch_get_call_target (ret), page.p + 1000);

	// A debugger planted a breakpoint on the call's opcode byte.
	site [0] = 0xCC;
	orva_breakpoint_info [1].address = site;
	orva_breakpoint_info [1].saved_byte = 0xE8;
	orva_breakpoint_info_index [0] = 1;
	orva_arch_patch_callsite (page.p, ret, page.p + 2000);
	orva_breakpoint_info_index [0] = 0;
	site [0] = 0xE8;
	EXPECT_EQ (orva_arch_get_call_target (ret), page.p + 1000);
}

TEST (X86PatchDeathTest, UnknownCallSiteIsAnInvalidTrampolineSequence)
{
	static guint8 buf [16] = { 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90 };
	EXPECT_DEATH (orva_arch_patch_callsite (nullptr, buf + 8, buf), "Invalid trampoline sequence: 90 90 90 90 90 90 90");
}

TEST (X86Patch, CallTargetOnlyOfADirectCall)
{
	guint8 buf [16] = {};
	buf [3] = 0xE8;
	gint32 d = 100;
	memcpy (buf + 4, &d, 4);
	EXPECT_EQ (orva_arch_get_call_target (buf + 8), buf + 108);
	buf [3] = 0xE9;
	EXPECT_EQ (orva_arch_get_call_target (buf + 8), nullptr);
}

namespace {

std::atomic<int> class_init_calls;

extern "C" void
count_class_init ()
{
	class_init_calls++;
}

} // namespace

TEST (X86Patch, ClassInitCallBecomesNopsWhileThreadsRunIt)
{
	Rwx page;
	// f: call count_class_init; ret
	guint8 *f = page.p + 64;
	f [0] = 0xE8;
	gint32 d = (gint32) ((guint8 *) count_class_init - (f + 5));
	memcpy (f + 1, &d, 4);
	f [5] = 0xC3;
	auto fn = (void (*) ()) f;

	std::atomic<bool> stop (false);
	std::atomic<long> runs [4] = {};
	std::vector<std::thread> threads;
	for (int i = 0; i < 4; i++)
		threads.emplace_back ([&, i] {
			while (!stop) {
				fn ();
				runs [i]++;
			}
		});
	auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (60);
	// Until every thread has finished a call that it started after this point.
	auto wait_all = [&] {
		long seen [4];
		for (int i = 0; i < 4; i++)
			seen [i] = runs [i];
		for (int i = 0; i < 4; i++)
			while (runs [i] < seen [i] + 2 && std::chrono::steady_clock::now () < deadline)
				std::this_thread::yield ();
	};
	while (class_init_calls < 1000 && std::chrono::steady_clock::now () < deadline)
		std::this_thread::yield ();
	orva_arch_nullify_class_init_trampoline (f + 5, nullptr);
	wait_all ();
	int calls_after = class_init_calls;
	wait_all ();
	stop = true;
	for (std::thread &t : threads)
		t.join ();
	EXPECT_EQ (hex (f, 6), "90 90 90 90 90 C3");
	EXPECT_EQ (class_init_calls, calls_after) << "the site still calls the class initialisation";
	// Once more: the site is left alone.
	orva_arch_nullify_class_init_trampoline (f + 5, nullptr);
	EXPECT_EQ (hex (f, 6), "90 90 90 90 90 C3");
}

TEST (X86Patch, IndirectClassInitSiteGetsTheNullifiedTrampolineInItsSlot)
{
	static gpointer slots [4];
	// call [ebx + 8]
	// (code surrounds the site, as in a method: it is read from 8 before its end to 10 after)
	guint8 code [32] = {};
	memcpy (code + 10, "\xFF\x93\x08\x00\x00\x00", 6);
	gsize regs [8] = {};
	regs [X86_EBX] = (gsize) slots;
	orva_arch_nullify_class_init_trampoline (code + 16, regs);
	OrvaTrampInfo *info = nullptr;
	gpointer tramp = orva_arch_get_nullified_class_init_trampoline (&info);
	EXPECT_EQ (slots [2], tramp);
	EXPECT_EQ (*(guint8 *) tramp, 0xC3);
}

TEST (X86Patch, InvalidatedMethodCallsTheFunctionWithItsArgument)
{
	Rwx page;
	OrvaJitInfo *ji = (OrvaJitInfo *) calloc (1, sizeof (OrvaJitInfo) + 64);
	ji->code_start = page.p;
	orva_arch_invalidate_method (ji, page.p + 100, (gpointer) 5);
	EXPECT_EQ (hex (page.p, 2), "6A 05");
	EXPECT_EQ (orva_arch_get_call_target (page.p + 7), page.p + 100);
	free (ji);
}

TEST (X86Patch, AheadOfTimeSequencesAndPltSlots)
{
	// GOT address: call +0; pop ebx; add ebx, imm32, the patch at the pop
	guint8 buf [32] = {};
	OrvaJumpInfo *ji = nullptr;
	guint8 *end = orva_arch_emit_load_got_addr (buf, buf, nullptr, &ji);
	EXPECT_EQ (hex (buf, (size_t) (end - buf)), "E8 00 00 00 00 5B 81 C3 F0 F0 F0 F0");
	ASSERT_NE (ji, nullptr);
	EXPECT_EQ (ji->type, ORVA_PATCH_INFO_GOT_OFFSET);
	EXPECT_EQ (ji->ip.i, 5);
	EXPECT_EQ (orva_arch_get_patch_offset (buf + ji->ip.i), 3);

	// A constant through the core library's GOT: the patch names the second load
	memset (buf, 0, sizeof buf);
	ji = nullptr;
	end = orva_arch_emit_load_aotconst (buf, buf, &ji, ORVA_PATCH_INFO_VTABLE, (gconstpointer) 0x99);
	EXPECT_EQ (hex (buf, (size_t) (end - buf)), "8B 43 04 8B 80 F0 F0 F0 F0");
	ASSERT_NE (ji, nullptr);
	EXPECT_EQ (ji->ip.i, 3);
	EXPECT_EQ (ji->type, ORVA_PATCH_INFO_VTABLE);
	EXPECT_EQ (orva_arch_get_patch_offset (buf + ji->ip.i), 2);

	// jmp [ebx + 8] with its PLT-info word: the new target goes into the GOT slot
	static gpointer got [4];
	guint8 plt [12] = { 0xFF, 0xA3, 8, 0, 0, 0, 0x34, 0x12, 0, 0 };
	gsize regs [8] = {};
	regs [X86_EBX] = (gsize) got;
	orva_arch_patch_plt_entry (plt, nullptr, regs, (guint8 *) 0x1000);
	EXPECT_EQ (got [2], (gpointer) 0x1000);
	static gpointer other [4];
	orva_arch_patch_plt_entry (plt, other, regs, (guint8 *) 0x2000);
	EXPECT_EQ (other [2], (gpointer) 0x2000);
	EXPECT_EQ (orva_arch_get_plt_info_offset (plt, regs, nullptr), 0x1234u);
}
