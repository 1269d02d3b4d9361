// Tail calls, finally and filter blocks entered through OP_CALL_HANDLER, the this check, the
// vararg cookie, and methods that save an LMF: run where they can be, else by their bytes.
#include <gtest/gtest.h>

#include <string.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-helpers.h"
#include "mini/driver/jit-startup.h"
#include "mini/x86/x86-emit.h"
#include "mini/exec/trampolines.h"
#include "pipeline_support.h"
#include "x86code_support.h"

namespace {

// The registers, besides EBP and ESP, that a cdecl callee must hand back unchanged, as they were
// found when the call returned.
struct CalleeSaved {
	guint32 ebx, esi, edi;
};

// Calls fn (a, b) with known values in EBX, ESI and EDI and reports them after the call.
int
call_checking_callee_saved (gpointer fn, int a, int b, CalleeSaved *after)
{
	int result;
	guint32 ebx_after, esi_after, edi_after;
	// EBX gets a marker, while ESI and EDI carry a and b and are read back as outputs, so a callee
	// that keeps the convention leaves ESI equal to a and EDI equal to b. The 16 bytes dropped
	// after the call are 8 of padding and the two arguments: fn must not pop its own arguments, or
	// the pops of EBP and EBX would take the wrong words. The final EBX leaves through ECX because
	// the last pop overwrites it.
	__asm__ volatile("push %%ebx\n\t"
	                 "push %%ebp\n\t"
	                 "movl $0x5a5a5a5a, %%ebx\n\t"
	                 "subl $8, %%esp\n\t"
	                 "pushl %%edi\n\t"
	                 "pushl %%esi\n\t"
	                 "call *%%eax\n\t"
	                 "addl $16, %%esp\n\t"
	                 "movl %%ebx, %%ecx\n\t"
	                 "pop %%ebp\n\t"
	                 "pop %%ebx\n\t"
	                 : "=a"(result), "=c"(ebx_after), "=S"(esi_after), "=D"(edi_after)
	                 : "a"(fn), "S"(a), "D"(b)
	                 : "edx", "memory", "cc");
	after->ebx = ebx_after;
	after->esi = esi_after;
	after->edi = edi_after;
	return result;
}

extern "C" int
tail_target (int a, int b)
{
	// The factor makes the argument order visible: (4, 3) gives 43, (3, 4) would give 34.
	return a * 10 + b;
}

} // namespace

extern "C" gpointer
orva_create_jump_trampoline (OrvaDomain *, OrvaMethod *method, gboolean)
{
	return orva_create_jit_trampoline_in_domain (nullptr, method);
}

TEST (X86ControlRun, TailCallRestoresSavedRegistersAndPassesItsArguments)
{
	OrvaMethod *target = test_method ("Target", test_class ("Tests", "X86Code"));
	target->signature = test_sig (i4_type (), { i4_type (), i4_type () });
	set_test_trampoline (target, (gpointer) tail_target);

	// f (a, b) = target (b, a), with EBX and ESI clobbered before the jump.
	IrMethod m (test_sig (i4_type (), { i4_type (), i4_type () }));
	m.cfg->used_int_regs = (1u << X86_EBX) | (1u << X86_ESI);
	m.cfg->frame_size = 8;
	OrvaBasicBlock *bb = m.block ();
	// a lies at [ebp+8] and b at [ebp+12], above the saved EBP and the return address. Loading
	// them here also destroys the caller's EBX and ESI, so there is something to restore before
	// the jump.
	m.add (bb, OP_LOADI4_MEMBASE, X86_EBX, X86_EBP, -1, 8);
	m.add (bb, OP_LOADI4_MEMBASE, X86_ESI, X86_EBP, -1, 12);
	// Arguments are pushed last first: a goes down before b, so b ends on top and is the target's
	// first parameter.
	m.add (bb, OP_X86_PUSH, -1, X86_EBX);
	m.add (bb, OP_X86_PUSH, -1, X86_ESI);
	// The target returns straight to the caller of f, which removes 8 bytes, so both words must
	// end up where f's own arguments were.
	m.call_method (bb, OP_TAILCALL, -1, target, 8);
	m.br (bb, m.exit);
	gpointer fn = m.generate ();
	EXPECT_TRUE (m.cfg->disable_aot);

	CalleeSaved after;
	EXPECT_EQ (call_checking_callee_saved (fn, 3, 4, &after), 43);
	// The method put 3 in EBX and 4 in ESI, so a skipped restore would show here. EDI was not
	// touched and still holds b.
	EXPECT_EQ (after.ebx, 0x5a5a5a5au);
	EXPECT_EQ (after.esi, 3u);
	EXPECT_EQ (after.edi, 4u);
}

TEST (X86ControlRun, CalleeSavedRegistersSurviveTheirUse)
{
	IrMethod m (test_sig (i4_type (), { i4_type (), i4_type () }));
	m.cfg->used_int_regs = (1u << X86_EBX) | (1u << X86_ESI) | (1u << X86_EDI);
	m.cfg->frame_size = 12;
	OrvaBasicBlock *bb = m.block ();
	// The sum is 1 + 2 + 3 = 6. The registers end as 6, 2 and 3, all different from the marker, 7
	// and 9, so an unrestored one cannot pass by chance.
	m.add (bb, OP_ICONST, X86_EBX, -1, -1, 1);
	m.add (bb, OP_ICONST, X86_ESI, -1, -1, 2);
	m.add (bb, OP_ICONST, X86_EDI, -1, -1, 3);
	m.add (bb, OP_INT_ADD, X86_EBX, X86_EBX, X86_ESI);
	m.add (bb, OP_INT_ADD, X86_EBX, X86_EBX, X86_EDI);
	m.add (bb, OP_MOVE, X86_EAX, X86_EBX);
	m.br (bb, m.exit);
	CalleeSaved after;
	EXPECT_EQ (call_checking_callee_saved (m.generate (), 7, 9, &after), 6);
	EXPECT_EQ (after.ebx, 0x5a5a5a5au);
	EXPECT_EQ (after.esi, 7u);
	EXPECT_EQ (after.edi, 9u);
}

namespace {

int handler_runs;

extern "C" void
finally_body ()
{
	handler_runs++;
}

} // namespace

TEST (X86ControlRun, FinallyAndFilterBlocksAreCalledAndReturn)
{
	for (bool filter : { false, true }) {
		IrMethod m (test_sig (i4_type (), {}));
		m.cfg->frame_size = 4;
		// A frame slot at [ebp-4], covered by the 4 bytes of frame_size, is filed under the region
		// number. The handler block below carries the same number, which ties it to the slot.
		OrvaInst *spvar = inst_new (m.cfg, OP_REGOFFSET);
		spvar->inst_basereg = X86_EBP;
		spvar->inst_offset = -4;
		guint32 region = ORVA_REGION_MAKE (0, filter ? ORVA_REGION_FILTER : ORVA_REGION_FINALLY, 0);
		m.cfg->spvars = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
		orvaeg_g_hash_table_insert (m.cfg->spvars, GINT_TO_POINTER (region), spvar);

		OrvaBasicBlock *body = m.block ();
		OrvaBasicBlock *handler = m.block ();
		handler->region = region;
		static OrvaExceptionClause clause;
		OrvaInst *ch = m.add (body, OP_CALL_HANDLER);
		ch->inst_target_bb = handler;
		ch->inst_p1 = &clause;
		// The finally case sets its result after the handler has returned, since the call in the
		// handler may change EAX. The filter case leaves EAX alone, so the 1 given to OP_ENDFILTER
		// becomes the method's result.
		if (!filter)
			m.add (body, OP_ICONST, X86_EAX, -1, -1, 7);
		m.br (body, m.exit);

		m.add (handler, OP_START_HANDLER);
		m.call_native (handler, OP_VOIDCALL, -1, (gconstpointer) finally_body, test_sig (void_type (), {}), 0);
		if (filter) {
			m.add (handler, OP_ICONST, X86_EAX, -1, -1, 1);
			m.add (handler, OP_ENDFILTER, -1, X86_EAX);
		} else {
			m.add (handler, OP_ENDFINALLY);
		}
		auto fn = (int (*) ()) m.generate ();
		handler_runs = 0;
		EXPECT_EQ (fn (), filter ? 1 : 7) << filter;
		EXPECT_EQ (handler_runs, 1);
		// the call into the handler is a hole of the try, starting after the call
		ASSERT_NE (m.cfg->try_holes, nullptr);
		auto *hole = (OrvaTryHole *) m.cfg->try_holes->data;
		EXPECT_EQ (hole->clause, &clause);
		// The hole starts at the return address. The call is one opcode byte and a four-byte
		// displacement, so its E8 is 5 bytes back.
		EXPECT_EQ (((guint8 *) fn) [hole->start_offset - 5], 0xE8);
		// This is add esp, 12: with the 4-byte return address, the padding makes 16 bytes.
		EXPECT_EQ (hex ((guint8 *) fn + hole->start_offset, 3), "83 C4 0C");
	}
}

TEST (X86ControlBytes, ThisCheckAndVarargCookie)
{
	// The this check is cmp [reg], reg, a read that faults on null and changes only flags. EBP as
	// base needs a zero displacement byte and ESP a SIB byte, hence the longer forms. The vararg
	// cases save a scratch register, load the cookie's address into it, store that through sreg1
	// and restore the scratch. It is ECX when sreg1 is EAX, and EAX when sreg1 is EDX.
	struct Case {
		int op, sreg1;
		const char *bytes;
	} cases [] = {
		{ OP_CHECKTHIS, X86_ECX, "39 09" },
		{ OP_CHECKTHIS, X86_EBP, "39 6D 00" },
		{ OP_CHECKTHIS, X86_ESP, "39 24 24" },
		{ OP_OPARGLIST, X86_EAX, "51 8D 4D 10 89 08 59" },
		{ OP_OPARGLIST, X86_EDX, "50 8D 45 10 89 02 58" },
	};
	for (const Case &c : cases) {
		IrMethod m (test_sig (void_type (), {}));
		// This becomes the 10 (hex) displacement in lea reg, [ebp+16].
		m.cfg->arch.sig_cookie = 16;
		OrvaBasicBlock *bb = m.block ();
		m.add (bb, c.op, -1, c.sreg1);
		m.cfg->code_size = 256;
		m.cfg->native_code = (guint8 *) orvaeg_malloc0 (256);
		orva_arch_output_basic_block (m.cfg, bb);
		EXPECT_EQ (hex (m.cfg->native_code, m.cfg->code_len), c.bytes);
		orvaeg_g_free (m.cfg->native_code);
		m.cfg->native_code = nullptr;
	}
}

TEST (X86ControlBytes, MethodSavingAnLmfKeepsRegistersInIt)
{
	IrMethod m (test_sig (void_type (), {}));
	m.method->save_lmf = 1;
	m.cfg->used_int_regs = (1u << X86_EBX) | (1u << X86_EDI);
	m.cfg->frame_size = 40;
	OrvaInst *lmf = inst_new (m.cfg, OP_REGOFFSET);
	lmf->inst_basereg = X86_EBP;
	lmf->inst_offset = -40;
	m.cfg->lmf_var = lmf;
	m.br (m.block (), m.exit);
	guint8 *code = (guint8 *) m.generate ();
	// no pushes; frame 40 + 8 aligned to 48: sub esp, 40
	// ebx, edi, esi, ebp into the record; the code address (patched) into its eip
	std::string prolog = hex (code, 3 + 3 + 4 * 3 + 5 + 3);
	// With the record at ebp-40, EBX goes to ebp-24 (E8), EDI to ebp-20, ESI to ebp-16 and EBP to
	// ebp-12. ESI is stored although used_int_regs does not name it.
	std::string want = "55 8B EC 83 EC 28 89 5D E8 89 7D EC 89 75 F0 89 6D F4 B8";
	EXPECT_EQ (prolog.substr (0, want.size ()), want);
	guint32 eip;
	// The bytes in want number 19 and end with the B8 opcode, so the immediate starts at code +
	// 19.
	memcpy (&eip, code + 19, 4);
	EXPECT_EQ (eip, (guint32) (gsize) (code + 19)) << "the IP patch gives its own address";
	EXPECT_EQ (hex (code + 23, 3), "89 45 F8");
	// epilog: the stack protection hook of the thread, then EBX and EDI from the record
	std::string all = hex (code, m.cfg->code_len);
	// The je skips exactly the two-byte call ecx when the hook is null. Only EBX and EDI are
	// reloaded, as only they were marked used.
	EXPECT_NE (all.find ("8B 49 10 83 F9 00 74 02 FF D1 8B 5D E8 8B 7D EC C9 C3"), std::string::npos) << all;
}
