/*
 * The encoders of mini/x86/x86-encode.h: literal bytes, operand forms decoded by objdump across
 * every register, base and displacement class, and small sequences run against C.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mini/x86/x86-encode.h"
#include "tests/mini/x86_test_support.h"

namespace {

// Writes at the pointer and moves it past the last byte. Taking it by reference lets a caller get
// the length as the difference between the pointer after and before the call.
typedef std::function<void (guint8 *&)> Emit;

struct LiteralCase {
	const char *name;
	Emit emit;
	const char *hex;
	// Null for the branches, whose printed target depends on where the instruction sits in the
	// shared buffer.
	const char *text; /* objdump's Intel text of the (single) instruction, or nullptr */
};

TEST (X86Encode, LiteralBytes)
{
	// The rows pin the edges between forms. An immediate from -128 to 127 takes one byte and 128
	// or -129 takes four, but EAX uses the five-byte accumulator form even for 1. Stores of a
	// 32-bit immediate and moves of 0 keep their full width as well, so their length does not
	// depend on the value.
	const LiteralCase cases [] = {
		{ "add eax imm is the accumulator form", [] (guint8 *&c) { x86_alu_reg_imm (c, X86_ADD, X86_EAX, 1); },
		        "05 01 00 00 00", "add eax,0x1" },
		{ "cmp eax imm", [] (guint8 *&c) { x86_alu_reg_imm (c, X86_CMP, X86_EAX, -1); }, "3d ff ff ff ff",
		        "cmp eax,0xffffffff" },
		{ "add ecx 127 short", [] (guint8 *&c) { x86_alu_reg_imm (c, X86_ADD, X86_ECX, 127); }, "83 c1 7f",
		        "add ecx,0x7f" },
		{ "add ecx -128 short", [] (guint8 *&c) { x86_alu_reg_imm (c, X86_ADD, X86_ECX, -128); }, "83 c1 80",
		        "add ecx,0xffffff80" },
		{ "sub esi 128 long", [] (guint8 *&c) { x86_alu_reg_imm (c, X86_SUB, X86_ESI, 128); },
		        "81 ee 80 00 00 00", "sub esi,0x80" },
		{ "and edi -129 long", [] (guint8 *&c) { x86_alu_reg_imm (c, X86_AND, X86_EDI, -129); },
		        "81 e7 7f ff ff ff", "and edi,0xffffff7f" },
		{ "sbb accumulator", [] (guint8 *&c) { x86_alu_reg_imm (c, X86_SBB, X86_EAX, 2); }, "1d 02 00 00 00",
		        "sbb eax,0x2" },
		{ "add reg reg", [] (guint8 *&c) { x86_alu_reg_reg (c, X86_ADD, X86_EDX, X86_EBX); }, "03 d3",
		        "add edx,ebx" },
		{ "cmp reg reg", [] (guint8 *&c) { x86_alu_reg_reg (c, X86_CMP, X86_ECX, X86_EAX); }, "3b c8",
		        "cmp ecx,eax" },
		{ "load [esp+0] has no displacement", [] (guint8 *&c) { x86_mov_reg_membase (c, X86_EAX, X86_ESP, 0); },
		        "8b 04 24", "mov eax,DWORD PTR [esp]" },
		{ "load [ebp+0] has a zero byte", [] (guint8 *&c) { x86_mov_reg_membase (c, X86_EAX, X86_EBP, 0); },
		        "8b 45 00", "mov eax,DWORD PTR [ebp+0x0]" },
		{ "load [ebp-129]", [] (guint8 *&c) { x86_mov_reg_membase (c, X86_EDI, X86_EBP, -129); },
		        "8b bd 7f ff ff ff", "mov edi,DWORD PTR [ebp-0x81]" },
		{ "store word", [] (guint8 *&c) { x86_mov_membase_reg (c, X86_ECX, 4, X86_EDX, 2); }, "66 89 51 04",
		        "mov WORD PTR [ecx+0x4],dx" },
		{ "store byte", [] (guint8 *&c) { x86_mov_membase_reg (c, X86_ESP, 8, X86_EBX, 1); }, "88 5c 24 08",
		        "mov BYTE PTR [esp+0x8],bl" },
		{ "store imm32 keeps the long form", [] (guint8 *&c) { x86_mov_membase_imm (c, X86_EAX, 0, 1, 4); },
		        "c7 00 01 00 00 00", "mov DWORD PTR [eax],0x1" },
		{ "store imm16", [] (guint8 *&c) { x86_mov_membase_imm (c, X86_EAX, 0, 0x1234, 2); }, "66 c7 00 34 12",
		        "mov WORD PTR [eax],0x1234" },
		{ "store imm8", [] (guint8 *&c) { x86_mov_membase_imm (c, X86_EBP, -4, 0x7f, 1); }, "c6 45 fc 7f",
		        "mov BYTE PTR [ebp-0x4],0x7f" },
		{ "store absolute imm", [] (guint8 *&c) { x86_mov_mem_imm (c, 0x1000, 1); }, "c7 05 00 10 00 00 01 00 00 00",
		        "mov DWORD PTR ds:0x1000,0x1" },
		{ "load absolute", [] (guint8 *&c) { x86_mov_reg_mem (c, X86_EDX, 0x12345678); }, "8b 15 78 56 34 12",
		        "mov edx,DWORD PTR ds:0x12345678" },
		{ "movzx byte absolute", [] (guint8 *&c) { x86_widen_mem (c, X86_EAX, 0x100, false, false); },
		        "0f b6 05 00 01 00 00", "movzx eax,BYTE PTR ds:0x100" },
		{ "movsx word reg", [] (guint8 *&c) { x86_widen_reg (c, X86_ESI, X86_ECX, true, true); }, "0f bf f1",
		        "movsx esi,cx" },
		{ "mov imm 0 keeps five bytes", [] (guint8 *&c) { x86_mov_reg_imm (c, X86_EBX, 0); }, "bb 00 00 00 00",
		        "mov ebx,0x0" },
		{ "shl by 1", [] (guint8 *&c) { x86_shift_reg_imm (c, X86_SHL, X86_EAX, 1); }, "d1 e0", "shl eax,1" },
		{ "sar by 31", [] (guint8 *&c) { x86_shift_reg_imm (c, X86_SAR, X86_EDX, 31); }, "c1 fa 1f",
		        "sar edx,0x1f" },
		{ "shr by cl", [] (guint8 *&c) { x86_shift_reg (c, X86_SHR, X86_EBX); }, "d3 eb", "shr ebx,cl" },
		{ "shld", [] (guint8 *&c) { x86_shld_reg (c, X86_EDX, X86_EAX); }, "0f a5 c2", "shld edx,eax,cl" },
		{ "shrd imm", [] (guint8 *&c) { x86_shrd_reg_imm (c, X86_EAX, X86_EDX, 5); }, "0f ac d0 05",
		        "shrd eax,edx,0x5" },
		{ "test ecx 32", [] (guint8 *&c) { x86_test_reg_imm (c, X86_ECX, 32); }, "f7 c1 20 00 00 00",
		        "test ecx,0x20" },
		{ "idiv [esp]", [] (guint8 *&c) { x86_group3_membase (c, X86_IDIV, X86_ESP, 0); }, "f7 3c 24",
		        "idiv DWORD PTR [esp]" },
		{ "imul imm8", [] (guint8 *&c) { x86_imul_reg_reg_imm (c, X86_EAX, X86_ECX, 8); }, "6b c1 08",
		        "imul eax,ecx,0x8" },
		{ "imul imm32", [] (guint8 *&c) { x86_imul_reg_reg_imm (c, X86_EAX, X86_ECX, 1000); },
		        "69 c1 e8 03 00 00", "imul eax,ecx,0x3e8" },
		{ "lea x9 from ebp takes a zero displacement",
		        [] (guint8 *&c) { x86_lea_memindex (c, X86_EAX, X86_EBP, 0, X86_EBP, 3); }, "8d 44 ed 00",
		        "lea eax,[ebp+ebp*8+0x0]" },
		{ "lea without base", [] (guint8 *&c) { x86_lea_memindex (c, X86_EAX, -1, 16, X86_ECX, 2); },
		        "8d 04 8d 10 00 00 00", "lea eax,[ecx*4+0x10]" },
		{ "push imm8", [] (guint8 *&c) { x86_push_imm (c, -128); }, "6a 80", "push 0xffffff80" },
		{ "push imm32", [] (guint8 *&c) { x86_push_imm (c, 128); }, "68 80 00 00 00", "push 0x80" },
		{ "push [esp+4]", [] (guint8 *&c) { x86_push_membase (c, X86_ESP, 4); }, "ff 74 24 04",
		        "push DWORD PTR [esp+0x4]" },
		{ "jmp reg", [] (guint8 *&c) { x86_jump_reg (c, X86_EDX); }, "ff e2", "jmp edx" },
		{ "sete bl", [] (guint8 *&c) { x86_set_reg (c, X86_JE8, X86_EBX); }, "0f 94 c3", "sete bl" },
		{ "setne membase", [] (guint8 *&c) { x86_set_membase (c, X86_JNE8, X86_EAX, 1); }, "0f 95 40 01",
		        "setne BYTE PTR [eax+0x1]" },
		{ "cmovg", [] (guint8 *&c) { x86_cmov_reg (c, 0x7F, X86_EAX, X86_ECX); }, "0f 4f c1", "cmovg eax,ecx" },
		{ "cmovb", [] (guint8 *&c) { x86_cmov_reg (c, X86_JB8, X86_ESI, X86_EDI); }, "0f 42 f7",
		        "cmovb esi,edi" },
		{ "lock xadd", [] (guint8 *&c) { x86_byte(c, X86_LOCK_PREFIX); x86_xadd_membase_reg(c, X86_EDI, 0, X86_ESI); },
		        "f0 0f c1 37", "lock xadd DWORD PTR [edi],esi" },
		{ "lock cmpxchg", [] (guint8 *&c) { x86_byte(c, X86_LOCK_PREFIX); x86_cmpxchg_membase_reg(c, X86_EDX, 8, X86_EBX); },
		        "f0 0f b1 5a 08", "lock cmpxchg DWORD PTR [edx+0x8],ebx" },
		{ "lock add [esp], 0", [] (guint8 *&c) { x86_byte(c, X86_LOCK_PREFIX); x86_alu_membase_imm(c, X86_ADD, X86_ESP, 0, 0); },
		        "f0 83 04 24 00", "lock add DWORD PTR [esp],0x0" },
		{ "cmp absolute imm8", [] (guint8 *&c) { x86_alu_mem_imm (c, X86_CMP, 0x2000, 5); },
		        "83 3d 00 20 00 00 05", "cmp DWORD PTR ds:0x2000,0x5" },
		{ "cmp byte membase", [] (guint8 *&c) { x86_alu_membase8_imm (c, X86_CMP, X86_ECX, 0, 1); }, "80 39 01",
		        "cmp BYTE PTR [ecx],0x1" },
		{ "inc absolute counter", [] (guint8 *&c) { x86_inc_mem (c, 0x8000); }, "ff 05 00 80 00 00",
		        "inc DWORD PTR ds:0x8000" },
		{ "membase32 placeholder from esp", [] (guint8 *&c) { x86_byte(c, 0x8B); x86_membase32_emit(c, X86_EAX, X86_ESP, (gint32)0xF0F0F0F0); },
		        "8b 84 24 f0 f0 f0 f0", "mov eax,DWORD PTR [esp-0xf0f0f10]" },
		{ "xchg", [] (guint8 *&c) { x86_xchg_reg_reg (c, X86_EAX, X86_EDX); }, "87 d0", "xchg eax,edx" },
		{ "gs load", [] (guint8 *&c) { x86_byte(c, X86_GS_PREFIX); x86_mov_reg_mem(c, X86_ECX, 0xFFFFFFF0u); },
		        "65 8b 0d f0 ff ff ff", "mov ecx,DWORD PTR gs:0xfffffff0" },
		{ "short jump", [] (guint8 *&c) { x86_jump8 (c, 0); }, "eb 00", nullptr },
		{ "near jump", [] (guint8 *&c) { x86_jump32 (c, 0); }, "e9 00 00 00 00", nullptr },
		{ "short jo", [] (guint8 *&c) { x86_branch8 (c, X86_JO8, 0); }, "70 00", nullptr },
		{ "near jae", [] (guint8 *&c) { x86_branch32 (c, X86_JAE8, 0); }, "0f 83 00 00 00 00", nullptr },
		{ "pause", [] (guint8 *&c) { x86_pause (c); }, "f3 90", "pause" },
		{ "rep movsd", [] (guint8 *&c) { x86_rep_movsd (c); }, "f3 a5", "rep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]" },
	};
	/* All cases in one buffer, decoded by one objdump run. */
	std::vector<guint8> buf (4096);
	// Where each case starts, in table order, to find its instruction again in the decoded list.
	std::vector<size_t> offsets;
	guint8 *code = buf.data ();
	for (const LiteralCase &tc : cases) {
		guint8 *start = code;
		tc.emit (code);
		offsets.push_back ((size_t) (start - buf.data ()));
		// The emitter has moved code, so the distance from start is the exact length. Comparing
		// that many bytes also catches a wrong length.
		EXPECT_EQ (tc.hex, x86_test_hex (start, (size_t) (code - start))) << tc.name;
	}
	std::vector<X86DecodedInsn> insns = x86_test_objdump (buf.data (), (size_t) (code - buf.data ()));
	// Runs through the decoded instructions once; it can move forward without restarting because
	// offsets grows with the cases.
	size_t k = 0;
	for (size_t i = 0; i < offsets.size (); i++) {
		// Skips whatever decoded before this case, so a case that decodes to more than one
		// instruction does not shift the ones after it.
		while (k < insns.size () && insns [k].offset < offsets [i])
			k++;
		ASSERT_LT (k, insns.size ()) << cases [i].name;
		// An instruction must begin exactly at the start of the case. If the bytes before it had
		// decoded as something longer, the decoder would have run past this point.
		ASSERT_EQ (offsets [i], insns [k].offset) << cases [i].name;
		if (cases [i].text) {
			EXPECT_EQ (cases [i].text, insns [k].text) << cases [i].name;
		}
	}
}

// Checks the fillers twice: as decoded text boundaries, then by running them and looking at the
// registers they name.
TEST (X86Encode, FillersAreSingleInstructionsThatChangeNothing)
{
	const char *expected [8] = { "",
		"90",
		"8b c0",
		"8d 6d 00",
		"8d 64 24 00",
		"8d 64 24 00 90",
		"8d ad 00 00 00 00",
		"8d a4 24 00 00 00 00" };
	// The seven fillers take 1 + 2 + ... + 7 = 28 bytes.
	guint8 buf [64];
	guint8 *code = buf;
	std::vector<uint32_t> starts;
	for (int n = 1; n <= 7; n++) {
		guint8 *start = code;
		x86_padding (code, n);
		ASSERT_EQ ((size_t) n, (size_t) (code - start));
		EXPECT_EQ (expected [n], x86_test_hex (start, (size_t) n)) << n;
		// Collects where instructions should begin: 0, 1, 3, 6, 10, 14, 15 and 21, with 14 being
		// the nop inside the filler of 5.
		starts.push_back ((uint32_t) (start - buf));
		/* 5 is the 4-byte filler followed by a nop: the only size made of two instructions */
		if (n == 5)
			starts.push_back ((uint32_t) (start - buf) + 4);
	}
	std::vector<uint32_t> decoded;
	for (const X86DecodedInsn &insn : x86_test_objdump (buf, (size_t) (code - buf)))
		decoded.push_back (insn.offset);
	// Equal lists mean that no filler splits into more instructions than expected and none
	// swallows the start of the next.
	EXPECT_EQ (starts, decoded);

	/* Every filler run between two stack-pointer reads leaves registers and ESP as they were. */
	X86TestRunner runner;
	x86_test_runner_init (&runner);
	// Saves ESP in EDI, which no filler uses, so the subtraction after them shows any change of
	// the stack pointer.
	x86_mov_reg_reg (runner.code, X86_EDI, X86_ESP);
	for (int n = 1; n <= 7; n++)
		x86_padding (runner.code, n);
	x86_alu_reg_reg (runner.code, X86_SUB, X86_EDI, X86_ESP); /* edi = 0 when ESP is unchanged */
	x86_test_runner_finish (&runner);
	// The values stand in encoding order: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. EDI starts at 8,
	// so a 0 afterwards has to come from the subtraction.
	X86TestRegs regs = { { 1, 2, 3, 4, 0, 6, 7, 8 }, 0 };
	x86_test_runner_run (&runner, &regs);
	EXPECT_EQ (0u, regs.r [X86_EDI]);
	EXPECT_EQ (1u, regs.r [X86_EAX]);
	// The fillers of 3 and 6 bytes are lea ebp with a zero displacement, which makes EBP the
	// register to watch besides EAX and ESP.
	EXPECT_EQ (6u, regs.r [X86_EBP]);
	EXPECT_EQ (7u, regs.r [X86_ESI]);
	x86_test_runner_free (&runner);
}

/* Intel text of [base + disp] as objdump prints it. */
std::string
membase_text (int base, gint32 disp)
{
	// Indexed by the register number used in the encoding.
	static const char *names [8] = { "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi" };
	char buf [64];
	// EBP without a displacement cannot be encoded, as that bit pattern means an absolute address.
	// A zero byte is added instead, and objdump prints it as [ebp+0x0].
	if (disp == 0 && base != X86_EBP)
		snprintf (buf, sizeof buf, "[%s]", names [base]);
	else if (disp < 0)
		snprintf (buf, sizeof buf, "[%s-0x%x]", names [base], (unsigned) -disp);
	else
		snprintf (buf, sizeof buf, "[%s+0x%x]", names [base], (unsigned) disp);
	return buf;
}

/* Bytes the [base + disp] operand takes after the opcode. */
size_t
membase_len (int base, gint32 disp)
{
	// One byte for the operand form, and one more for ESP, whose number in that byte announces an
	// index byte.
	size_t n = 1 + (base == X86_ESP ? 1 : 0);
	if (disp == 0 && base != X86_EBP)
		return n;
	// Examples: [esp+8] takes 1 + 1 + 1 = 3 bytes, [ebp+0] takes 1 + 1 = 2, and [eax+128] takes 1
	// + 4 = 5.
	return n + (x86_is_imm8 (disp) ? 1 : 4);
}

struct MembaseForm {
	const char *name;
	// Counts prefix, opcode and immediate. The 16-bit immediate store has 1 + 1 + 2 = 4, the
	// 32-bit one 1 + 4 = 5.
	size_t fixed; /* bytes besides the memory operand */
	std::function<void (guint8 *&, int reg, int base, gint32 disp)> emit;
};

// Emits the product of forms, registers, bases and displacements into one buffer and checks it
// twice: the length against membase_len while emitting, then the decoded text against membase_text
// after a single objdump run.
TEST (X86Encode, MembaseFormsForEveryBaseAndDisplacementClass)
{
	// Covers no displacement, both ends of the signed byte, the first values past them, and large
	// ones of either sign.
	const gint32 disps [] = { 0, 1, 127, -127, -128, 128, -129, 0x12345678, (gint32) 0x80000000 };
	// The reg argument changes its role between forms. The immediate ALU rows use it as the
	// operation number, so the loop covers the eight operations there. The byte store masks it
	// with 3, because numbers 4 to 7 would name the high bytes AH to BH. Forms without a register
	// operand ignore it and repeat.
	const MembaseForm forms [] = {
		{ "mov load", 1, [] (guint8 *&c, int r, int b, gint32 d) { x86_mov_reg_membase (c, r, b, d); } },
		{ "mov store 4", 1, [] (guint8 *&c, int r, int b, gint32 d) { x86_mov_membase_reg (c, b, d, r, 4); } },
		{ "mov store 2", 2, [] (guint8 *&c, int r, int b, gint32 d) { x86_mov_membase_reg (c, b, d, r, 2); } },
		{ "mov store 1", 1, [] (guint8 *&c, int r, int b, gint32 d) { x86_mov_membase_reg (c, b, d, r & 3, 1); } },
		{ "store imm 4", 5, [] (guint8 *&c, int, int b, gint32 d) { x86_mov_membase_imm (c, b, d, 0x11223344, 4); } },
		{ "store imm 2", 4, [] (guint8 *&c, int, int b, gint32 d) { x86_mov_membase_imm (c, b, d, 0x1122, 2); } },
		{ "store imm 1", 2, [] (guint8 *&c, int, int b, gint32 d) { x86_mov_membase_imm (c, b, d, 0x11, 1); } },
		{ "alu imm8", 2, [] (guint8 *&c, int r, int b, gint32 d) { x86_alu_membase_imm (c, r, b, d, -128); } },
		{ "alu imm32", 5, [] (guint8 *&c, int r, int b, gint32 d) { x86_alu_membase_imm (c, r, b, d, 128); } },
		{ "alu mem reg", 1, [] (guint8 *&c, int r, int b, gint32 d) { x86_alu_membase_reg (c, X86_XOR, b, d, r); } },
		{ "alu reg mem", 1, [] (guint8 *&c, int r, int b, gint32 d) { x86_alu_reg_membase (c, X86_SUB, r, b, d); } },
		{ "cmp byte", 2, [] (guint8 *&c, int, int b, gint32 d) { x86_alu_membase8_imm (c, X86_CMP, b, d, 7); } },
		{ "movzx byte", 2, [] (guint8 *&c, int r, int b, gint32 d) { x86_widen_membase (c, r, b, d, false, false); } },
		{ "movsx word", 2, [] (guint8 *&c, int r, int b, gint32 d) { x86_widen_membase (c, r, b, d, true, true); } },
		{ "lea", 1, [] (guint8 *&c, int r, int b, gint32 d) { x86_lea_membase (c, r, b, d); } },
		{ "push", 1, [] (guint8 *&c, int, int b, gint32 d) { x86_push_membase (c, b, d); } },
		{ "inc", 1, [] (guint8 *&c, int, int b, gint32 d) { x86_inc_membase (c, b, d); } },
		{ "dec", 1, [] (guint8 *&c, int, int b, gint32 d) { x86_dec_membase (c, b, d); } },
		{ "imul", 2, [] (guint8 *&c, int r, int b, gint32 d) { x86_imul_reg_membase (c, r, b, d); } },
		{ "idiv", 1, [] (guint8 *&c, int, int b, gint32 d) { x86_group3_membase (c, X86_IDIV, b, d); } },
		{ "xadd", 2, [] (guint8 *&c, int r, int b, gint32 d) { x86_xadd_membase_reg (c, b, d, r); } },
		{ "cmpxchg", 2, [] (guint8 *&c, int r, int b, gint32 d) { x86_cmpxchg_membase_reg (c, b, d, r); } },
		{ "sete", 2, [] (guint8 *&c, int, int b, gint32 d) { x86_set_membase (c, X86_JE8, b, d); } },
	};
	// Keeps what the check after decoding needs, since the loop variables are gone by then.
	struct Site {
		size_t offset, len;
		std::string what, operand;
	};
	// 23 forms, 8 registers, 8 bases and 9 displacements make 13248 instructions. The longest
	// takes 11 bytes (5 fixed, 2 for an ESP operand, 4 of displacement), at most 145728 in total.
	// A new form or displacement has to stay within this size.
	std::vector<guint8> buf (200000);
	std::vector<Site> sites;
	guint8 *code = buf.data ();
	for (const MembaseForm &form : forms) {
		for (int reg = 0; reg < 8; reg++) {
			for (int base = 0; base < 8; base++) {
				for (gint32 disp : disps) {
					guint8 *start = code;
					// Moves code forward; start keeps the beginning of this instruction.
					form.emit (code, reg, base, disp);
					Site s;
					s.offset = (size_t) (start - buf.data ());
					s.len = (size_t) (code - start);
					s.what = std::string (form.name) + " reg " + std::to_string (reg) + " base " +
					        std::to_string (base) + " disp " + std::to_string (disp);
					s.operand = membase_text (base, disp);
					EXPECT_EQ (form.fixed + membase_len (base, disp), s.len) << s.what;
					sites.push_back (s);
				}
			}
		}
	}
	std::vector<X86DecodedInsn> insns = x86_test_objdump (buf.data (), (size_t) (code - buf.data ()));
	// One instruction for each site. The loop below pairs the two lists by index, so it depends on
	// this equality and must not run without it.
	ASSERT_EQ (sites.size (), insns.size ());
	for (size_t i = 0; i < sites.size (); i++) {
		const Site &s = sites [i];
		ASSERT_EQ (s.offset, insns [i].offset) << s.what;
		EXPECT_EQ (s.len, insns [i].length) << s.what;
		EXPECT_EQ (std::string::npos, insns [i].text.find ("(bad)")) << s.what;
		// The operand is searched for within the text, since mnemonic and other operands vary by
		// form. The closing bracket is part of it, so [eax+0x1] cannot match inside
		// [eax+0x12345678].
		EXPECT_NE (std::string::npos, insns [i].text.find (s.operand)) << s.what << ": " << insns [i].text;
	}
}

TEST (X86Encode, BackwardBranchSizingAtTheByteBoundary)
{
	struct {
		// Distance from the target up to the first byte of the branch. A negative value puts the
		// target ahead.
		gint32 back;
		bool is_jcc;
		const char *hex;
	} cases [] = {
		{ 126, false, "eb 80" },
		{ 127, false, "e9 7c ff ff ff" },
		{ 126, true, "74 80" },
		{ 127, true, "0f 84 7b ff ff ff" },
		{ 0, false, "eb fe" },
		{ -129, false, "eb 7f" }, /* forward 129 bytes still fits after the 2-byte form */
		{ -130, true, "0f 84 7c 00 00 00" },
	};
	// Going forward, the length of the branch shortens the displacement: 129 - 2 = 127 fits the
	// short form. At 130 the short form would need 128, so the near jcc is taken with 130 - 6 =
	// 124, or 0x7c.
	for (auto &tc : cases) {
		guint8 buf [512];
		// Starting in the middle keeps targets on both sides inside the buffer, from 256 - 127 =
		// 129 up to 256 + 130 = 386.
		guint8 *code = buf + 256;
		const guint8 *target = code - tc.back;
		if (tc.is_jcc)
			x86_branch_to (code, X86_JE8, target);
		else
			x86_jump_to (code, target);
		EXPECT_EQ (tc.hex, x86_test_hex (buf + 256, (size_t) (code - (buf + 256)))) << tc.back;
	}
}

/* ---------------------------------------------------------------------------------------
 * Execution against C.
 * ------------------------------------------------------------------------------------- */

class X86EncodeRun : public ::testing::Test {
protected:
	// Each test gets a runner of its own. Within a test the same runner is used for many programs
	// by setting code back to body and finishing it again.
	void SetUp () override { x86_test_runner_init (&runner); }
	void TearDown () override { x86_test_runner_free (&runner); }
	X86TestRunner runner;
};

// The expected register after one operation. Unsigned arithmetic wraps modulo 2^32 as the
// processor does, where signed overflow would be undefined in C. Operations that read the carry
// flag have no case, because the flag is not among the arguments.
uint32_t
alu_c (int op, uint32_t a, uint32_t b)
{
	switch (op) {
	case X86_ADD: return a + b;
	case X86_OR: return a | b;
	case X86_AND: return a & b;
	case X86_SUB: return a - b;
	case X86_XOR: return a ^ b;
	// A compare sets flags and leaves its register alone.
	case X86_CMP: return a;
	}
	return 0;
}

TEST_F (X86EncodeRun, AluImmediatesOnEveryRegisterAgainstC)
{
	const int ops [] = { X86_ADD, X86_OR, X86_AND, X86_SUB, X86_XOR, X86_CMP };
	const gint32 imms [] = { 0, 1, -1, 127, -128, 128, -129, 0x7FFFFFFF, (gint32) 0x80000000, 0x12345678 };
	// The fixed seed gives the same values on each run, so a failure can be repeated.
	std::mt19937 rng (7);
	for (int op : ops) {
		for (gint32 imm : imms) {
			for (int reg = 0; reg < 8; reg++) {
				// ESP is the stack pointer of the running code, so it cannot hold a test value.
				if (reg == X86_ESP)
					continue;
				// Rewinds to the start of the body, replacing the program of the previous round.
				runner.code = runner.body;
				x86_alu_reg_imm (runner.code, op, reg, imm);
				x86_test_runner_finish (&runner);
				X86TestRegs regs;
				for (uint32_t &r : regs.r)
					r = rng ();
				// Has to be read before the run, which stores the resulting registers in the same
				// structure.
				uint32_t before = regs.r [reg];
				x86_test_runner_run (&runner, &regs);
				EXPECT_EQ (alu_c (op, before, (uint32_t) imm), regs.r [reg]) << op << " " << imm << " " << reg;
				if (op == X86_SUB || op == X86_CMP) {
					// The zero flag tells equality for both operations. For compare it is the one
					// visible result, as the register does not change.
					EXPECT_EQ (before == (uint32_t) imm, (regs.eflags & X86_TEST_ZF) != 0)
					        << op << " " << imm << " " << reg;
				}
			}
		}
	}
}

TEST_F (X86EncodeRun, ShiftsAndDoubleShiftsAgainstC)
{
	std::mt19937 rng (11);
	// Stops at 31: the processor uses the low five bits of the count, and a shift by 32 is
	// undefined in C.
	for (int count = 0; count < 32; count++) {
		for (int form = 0; form < 5; form++) {
			runner.code = runner.body;
			switch (form) {
			case 0: x86_shift_reg_imm (runner.code, X86_SHL, X86_EBX, count); break;
			case 1: x86_shift_reg_imm (runner.code, X86_SAR, X86_EBX, count); break;
			case 2: x86_shift_reg (runner.code, X86_SHR, X86_EBX); break;
			case 3: x86_shld_reg_imm (runner.code, X86_EBX, X86_ESI, count); break;
			case 4: x86_shrd_reg (runner.code, X86_EBX, X86_ESI); break;
			}
			x86_test_runner_finish (&runner);
			X86TestRegs regs;
			for (uint32_t &r : regs.r)
				r = rng ();
			// The forms that shift by CL take the count from here. It is set after the random
			// fill, which would overwrite it; the immediate forms do not read it.
			regs.r [X86_ECX] = (uint32_t) count;
			uint32_t x = regs.r [X86_EBX], y = regs.r [X86_ESI];
			uint32_t expected = 0;
			switch (form) {
			case 0: expected = x << count; break;
			// The signed type makes the shift copy the sign bit, as sar does.
			case 1: expected = (uint32_t) ((int32_t) x >> count); break;
			case 2: expected = x >> count; break;
			// A count of 0 leaves the destination unchanged and needs its own branch, because 32 -
			// 0 would be an undefined shift in C. With a count of 4, the top four bits of y become
			// the low four bits of the result.
			case 3: expected = count ? (x << count) | (y >> (32 - count)) : x; break;
			case 4: expected = count ? (x >> count) | (y << (32 - count)) : x; break;
			}
			x86_test_runner_run (&runner, &regs);
			EXPECT_EQ (expected, regs.r [X86_EBX]) << "form " << form << " count " << count;
		}
	}
}

TEST_F (X86EncodeRun, LoadsAndStoresThroughEveryBaseClass)
{
	/* A base register points into the middle of a buffer; every displacement class and size
     * is stored with one form and read back with the others. */
	static uint8_t area [0x400];
	// Includes values whose operand at disp + 4 falls in another class: 124 becomes 128 and needs
	// four bytes, -132 becomes -128 and needs one.
	const gint32 disps [] = { 0, 4, 124, -128, 128, -132, 0x100 };
	const int bases [] = { X86_EAX, X86_ECX, X86_EDX, X86_EBX, X86_EBP, X86_ESI, X86_EDI };
	for (int base : bases) {
		for (gint32 disp : disps) {
			// The stored value must not share a register with the base.
			int val = base == X86_ECX ? X86_EDX : X86_ECX;
			runner.code = runner.body;
			x86_mov_membase_reg (runner.code, base, disp, val, 4);
			// Sign-extends the lowest byte of the value just stored, 0xF0, to 0xFFFFFFF0. The
			// destination gives way to EDI when EAX is the base, since overwriting the base would
			// break the accesses after it.
			x86_widen_membase (runner.code, X86_EAX == base ? X86_EDI : X86_EAX, base, disp, true, false);
			// Starts right behind the dword, so both stores can be checked after one run.
			x86_mov_membase_imm (runner.code, base, disp + 4, -2, 2);
			// The word 0xFFFE read with zero extension stays 0x0000FFFE. Its destination avoids
			// the base, and it also differs from that of the byte load in each case, so neither
			// result is lost.
			x86_widen_membase (runner.code, X86_ESI == base ? X86_EDI : X86_ESI, base, disp + 4, false, true);
			x86_test_runner_finish (&runner);
			// Clears what the previous round left, so an old value cannot pass for a new store.
			memset (area, 0, sizeof area);
			X86TestRegs regs = { { 0, 0, 0, 0, 0, 0, 0, 0 }, 0 };
			// The accesses stay inside the area: the lowest starts at 0x200 - 132 = 0x17C, and the
			// highest ends at 0x200 + 0x100 + 4 + 2 = 0x306.
			regs.r [base] = (uint32_t) (uintptr_t) (area + 0x200);
			regs.r [val] = 0x123456F0;
			x86_test_runner_run (&runner, &regs);
			uint32_t stored;
			memcpy (&stored, area + 0x200 + disp, 4);
			EXPECT_EQ (0x123456F0u, stored) << base << " " << disp;
			EXPECT_EQ (0xFFFFFFF0u, regs.r [X86_EAX == base ? X86_EDI : X86_EAX]) << base << " " << disp;
			EXPECT_EQ (0xFFFEu, regs.r [X86_ESI == base ? X86_EDI : X86_ESI]) << base << " " << disp;
		}
	}
}

TEST_F (X86EncodeRun, ScaledLeaAgainstC)
{
	for (int shift = 0; shift < 4; shift++) {
		for (gint32 disp : { 0, -1, 200 }) {
			runner.code = runner.body;
			x86_lea_memindex (runner.code, X86_EAX, X86_EBP, disp, X86_ESI, shift);
			// The form without a base. The first lea wrote just EAX, so ESI still holds the index
			// for this one.
			x86_lea_memindex (runner.code, X86_EDX, -1, disp, X86_ESI, shift);
			x86_test_runner_finish (&runner);
			// EBP is the base with 1000 and ESI the index with 7. A shift of 3 and a displacement
			// of 200 give 1000 + 56 + 200 = 1256 with the base and 256 without.
			X86TestRegs regs = { { 0, 0, 0, 0, 0, 1000, 7, 0 }, 0 };
			x86_test_runner_run (&runner, &regs);
			EXPECT_EQ ((uint32_t) (1000 + (7 << shift) + disp), regs.r [X86_EAX]);
			EXPECT_EQ ((uint32_t) ((7 << shift) + disp), regs.r [X86_EDX]);
		}
	}
}

TEST_F (X86EncodeRun, SetAndConditionalMoveFollowTheCompare)
{
	/* signed map bytes: je jne jl jle jg jge; unsigned: jb jbe ja jae */
	struct {
		// The opcode byte of the short jump. The set and conditional move encoders take the same
		// byte and derive their own opcode from it.
		int jcc8;
		std::function<bool (int32_t, int32_t)> c;
	} conds [] = {
		{ 0x74, [] (int32_t a, int32_t b) { return a == b; } },
		{ 0x75, [] (int32_t a, int32_t b) { return a != b; } },
		{ 0x7C, [] (int32_t a, int32_t b) { return a < b; } },
		{ 0x7E, [] (int32_t a, int32_t b) { return a <= b; } },
		{ 0x7F, [] (int32_t a, int32_t b) { return a > b; } },
		{ 0x7D, [] (int32_t a, int32_t b) { return a >= b; } },
		{ 0x72, [] (int32_t a, int32_t b) { return (uint32_t) a < (uint32_t) b; } },
		{ 0x76, [] (int32_t a, int32_t b) { return (uint32_t) a <= (uint32_t) b; } },
		{ 0x77, [] (int32_t a, int32_t b) { return (uint32_t) a > (uint32_t) b; } },
		{ 0x73, [] (int32_t a, int32_t b) { return (uint32_t) a >= (uint32_t) b; } },
	};
	// Pairs such as INT32_MIN and 1 order differently as signed and unsigned numbers, so a mix-up
	// of the two families shows.
	const int32_t values [] = { 0, 1, -1, INT32_MIN, INT32_MAX };
	for (auto &cond : conds) {
		runner.code = runner.body;
		x86_alu_reg_reg (runner.code, X86_CMP, X86_ESI, X86_EDI);
		// One compare serves both users of the flags: neither setcc nor movzx changes them, so the
		// conditional move further down still sees the result. Flag-changing code must not be put
		// in between.
		x86_set_reg (runner.code, cond.jcc8, X86_EDX);
		// setcc writes the low byte alone. EDX starts as 0xFFFFFF00, so without this step a true
		// condition would read 0xFFFFFF01.
		x86_widen_reg (runner.code, X86_EDX, X86_EDX, false, false);
		x86_cmov_reg (runner.code, cond.jcc8, X86_EBX, X86_EBP);
		x86_test_runner_finish (&runner);
		// The program depends on the condition and not on the values, so it is built once and run
		// for the 25 pairs.
		for (int32_t a : values) {
			for (int32_t b : values) {
				X86TestRegs regs = { { 0, 0, 0xFFFFFF00u, 111, 0, 222, (uint32_t) a, (uint32_t) b }, 0 };
				x86_test_runner_run (&runner, &regs);
				bool expected = cond.c (a, b);
				EXPECT_EQ (expected ? 1u : 0u, regs.r [X86_EDX]) << std::hex << cond.jcc8 << " " << a << " " << b;
				EXPECT_EQ (expected ? 222u : 111u, regs.r [X86_EBX]) << std::hex << cond.jcc8;
			}
		}
	}
}

TEST_F (X86EncodeRun, ShortBranchPatchedForward)
{
	/* eax = (esi == 0) ? 1 : 2, with a forward short branch bound after the fact */
	guint8 *&c = runner.code;
	x86_mov_reg_imm (c, X86_EAX, 2);
	x86_test_reg_reg (c, X86_ESI, X86_ESI);
	// Remembers the first byte of the branch, which the patch needs later.
	guint8 *site = c;
	x86_branch8 (c, X86_JNE8, 0);
	x86_mov_reg_imm (c, X86_EAX, 1);
	// Binds the branch to the current position. The skipped move takes 5 bytes, so the
	// displacement becomes 5, counted from the end of the 2-byte branch.
	x86_patch_short (site, c);
	x86_test_runner_finish (&runner);
	X86TestRegs regs = { { 0, 0, 0, 0, 0, 0, 0, 0 }, 0 };
	x86_test_runner_run (&runner, &regs);
	EXPECT_EQ (1u, regs.r [X86_EAX]);
	// A nonzero ESI takes the branch over the second move, so the 2 loaded first remains. The same
	// program is run again without being rebuilt.
	regs = { { 0, 0, 0, 0, 0, 0, 5, 0 }, 0 };
	x86_test_runner_run (&runner, &regs);
	EXPECT_EQ (2u, regs.r [X86_EAX]);
}

} // namespace
