/*
 * The vector opcodes' encodings: every opcode decodes with objdump to its instruction and
 * operands, stays within its length bound with the longest memory operands, stops on an
 * out-of-range immediate, and, run in an executable buffer, gives the lanes that the
 * compiler's SSE intrinsics give on random inputs (the SSE3 and SSE4 forms only where the
 * processor has them).
 */
#include <gtest/gtest.h>

#include <immintrin.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "x86_emit_fixture.h"

namespace {

// Checks an x86 back end's vector instructions in two ways that share emit_one. The decoding tests
// build instruction records, turn them into bytes and compare objdump's text, gathered by
// decode_all, with expected Intel-syntax strings. The running tests wrap the same bytes in loads
// and stores of the XMM registers, execute them through run and compare the results with values
// computed in C++. The running tests talk to the generated code through the globals xin, xout,
// memory, scratch, fin and fout, so inputs must be written before run is called and outputs read
// before the next call.
typedef __m128i V;

/* The variable of element transfers: [ebp + 8]. */
OrvaInst *
slot_var (X86EmitFixture &fx, int base = X86_EBP, gint32 disp = 8)
{
	// The record comes from the pool of the fixture passed in, so it belongs with that fixture and
	// must not be kept for another one.
	OrvaInst *var = (OrvaInst *) orva_mempool_alloc0 (fx.cfg.mempool, sizeof (OrvaInst));
	var->opcode = OP_REGOFFSET;
	var->inst_basereg = base;
	var->inst_offset = disp;
	return var;
}

// Lists the opcodes whose sequences move a value through memory, because x87 registers and XMM
// registers have no direct move between them. An opcode that starts using the slot must be added
// here, or emit_one leaves its spill_var unset.
bool
needs_slot (int op)
{
	switch (op) {
	case OP_INSERTX_R4_SLOW:
	case OP_INSERTX_R8_SLOW:
	case OP_EXTRACT_R8:
	case OP_ICONV_TO_R8_RAW:
	case OP_FCONV_TO_R8_X:
	case OP_EXPAND_R4:
	case OP_EXPAND_R8:
		return true;
	default:
		return false;
	}
}

/* The bytes of one instruction, emitted by the block driver (which also holds it to its
 * length bound). */
std::vector<uint8_t>
emit_one (OrvaInst ins, int slot_base = X86_EBP, gint32 slot_disp = 8, int verbose = 0)
{
	// A new fixture per call means the buffer holds just this instruction, so code_len is also its
	// length and the bytes can be taken from offset 0.
	X86EmitFixture fx (ORVA_OPT_CMOV | ORVA_OPT_SSE2 | ORVA_OPT_SIMD);
	fx.cfg.verbose_level = verbose;
	// The slot has to be attached before the instruction is added to the block, since the block is
	// emitted from what was added.
	if (needs_slot (ins.opcode))
		ins.backend.spill_var = slot_var (fx, slot_base, slot_disp);
	OrvaBasicBlock *bb = fx.new_bb ();
	fx.add (bb, ins);
	fx.emit (bb);
	return fx.code (0, fx.cfg.code_len);
}

/* Many instruction streams decoded with one objdump run, each to its own text. */
std::vector<std::string>
decode_all (const std::vector<std::vector<uint8_t>> &codes)
{
	// The streams are laid end to end and their start offsets remembered. Streams of 3, 0 and 4
	// bytes get the starts 0, 3 and 3, and the instructions are later handed back to their streams
	// by offset.
	std::vector<uint8_t> all;
	std::vector<uint32_t> starts;
	for (auto &c : codes) {
		starts.push_back ((uint32_t) all.size ());
		all.insert (all.end (), c.begin (), c.end ());
	}
	std::vector<X86DecodedInsn> insns = x86_test_objdump (all.data (), all.size ());
	std::vector<std::string> texts (codes.size ());
	size_t k = 0;
	for (size_t i = 0; i < codes.size (); i++) {
		// Starting last at the stream's own start makes an empty stream come out as an empty text
		// with no marker, because last and end are then equal.
		uint32_t end = starts [i] + (uint32_t) codes [i].size (), last = starts [i];
		while (k < insns.size () && insns [k].offset < starts [i])
			k++;
		// The index k is kept across streams, which works because both the streams and the decoded
		// instructions are in ascending order of offset.
		for (; k < insns.size () && insns [k].offset < end; k++) {
			if (!texts [i].empty ())
				texts [i] += "; ";
			texts [i] += insns [k].text;
			last = insns [k].offset + insns [k].length;
		}
		// The decoded lengths must add up to the exact end of the stream. If 3 bytes at offset 0
		// decode as a 5-byte instruction, last is 5 and end is 3, so the marker makes the
		// comparison fail. Such an overrun also swallows the start of the next stream, so the
		// first failure in a row is the one to look at.
		if (last != end)
			texts [i] += " <misaligned>";
	}
	return texts;
}

std::string
xmm (int r)
{
	return "xmm" + std::to_string (r);
}

const char *const reg32 [] = { "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi" };

// One row of the mnemonic tables below. The text is compared literally, so it has to be spelled as
// objdump prints it in Intel syntax.
struct Named {
	int op;
	const char *mnemonic;
};

/* Two-operand forms: mnemonic xmm(sreg1), xmm(sreg2). */
const Named binary_mnemonics [] = {
	{ OP_ADDPS, "addps" },
	{ OP_MULPS, "mulps" },
	{ OP_SUBPS, "subps" },
	{ OP_MINPS, "minps" },
	{ OP_DIVPS, "divps" },
	{ OP_MAXPS, "maxps" },
	{ OP_ANDPS, "andps" },
	{ OP_ANDNPS, "andnps" },
	{ OP_ORPS, "orps" },
	{ OP_XORPS, "xorps" },
	{ OP_UNPACK_LOWPS, "unpcklps" },
	{ OP_UNPACK_HIGHPS, "unpckhps" },
	{ OP_ADDPD, "addpd" },
	{ OP_MULPD, "mulpd" },
	{ OP_SUBPD, "subpd" },
	{ OP_MINPD, "minpd" },
	{ OP_DIVPD, "divpd" },
	{ OP_MAXPD, "maxpd" },
	{ OP_ANDPD, "andpd" },
	{ OP_ANDNPD, "andnpd" },
	{ OP_ORPD, "orpd" },
	{ OP_XORPD, "xorpd" },
	{ OP_HADDPD, "haddpd" },
	{ OP_HSUBPD, "hsubpd" },
	{ OP_ADDSUBPD, "addsubpd" },
	{ OP_UNPACK_LOWPD, "unpcklpd" },
	{ OP_UNPACK_HIGHPD, "unpckhpd" },
	{ OP_HADDPS, "haddps" },
	{ OP_HSUBPS, "hsubps" },
	{ OP_ADDSUBPS, "addsubps" },
	{ OP_PAND, "pand" },
	{ OP_POR, "por" },
	{ OP_PXOR, "pxor" },
	{ OP_PADDB, "paddb" },
	{ OP_PADDW, "paddw" },
	{ OP_PADDD, "paddd" },
	{ OP_PADDQ, "paddq" },
	{ OP_PSUBB, "psubb" },
	{ OP_PSUBW, "psubw" },
	{ OP_PSUBD, "psubd" },
	{ OP_PSUBQ, "psubq" },
	{ OP_PADDB_SAT, "paddsb" },
	{ OP_PADDB_SAT_UN, "paddusb" },
	{ OP_PADDW_SAT, "paddsw" },
	{ OP_PADDW_SAT_UN, "paddusw" },
	{ OP_PSUBB_SAT, "psubsb" },
	{ OP_PSUBB_SAT_UN, "psubusb" },
	{ OP_PSUBW_SAT, "psubsw" },
	{ OP_PSUBW_SAT_UN, "psubusw" },
	{ OP_PMAXB_UN, "pmaxub" },
	{ OP_PMAXW, "pmaxsw" },
	{ OP_PMINB_UN, "pminub" },
	{ OP_PMINW, "pminsw" },
	{ OP_PAVGB_UN, "pavgb" },
	{ OP_PAVGW_UN, "pavgw" },
	{ OP_PCMPEQB, "pcmpeqb" },
	{ OP_PCMPEQW, "pcmpeqw" },
	{ OP_PCMPEQD, "pcmpeqd" },
	{ OP_PCMPGTB, "pcmpgtb" },
	{ OP_PCMPGTW, "pcmpgtw" },
	{ OP_PCMPGTD, "pcmpgtd" },
	{ OP_PSUMABSDIFF, "psadbw" },
	{ OP_UNPACK_LOWB, "punpcklbw" },
	{ OP_UNPACK_LOWW, "punpcklwd" },
	{ OP_UNPACK_LOWD, "punpckldq" },
	{ OP_UNPACK_LOWQ, "punpcklqdq" },
	{ OP_UNPACK_HIGHB, "punpckhbw" },
	{ OP_UNPACK_HIGHW, "punpckhwd" },
	{ OP_UNPACK_HIGHD, "punpckhdq" },
	{ OP_UNPACK_HIGHQ, "punpckhqdq" },
	{ OP_PACKW, "packsswb" },
	{ OP_PACKD, "packssdw" },
	{ OP_PACKW_UN, "packuswb" },
	{ OP_PMULW, "pmullw" },
	{ OP_PMULQ, "pmuludq" },
	{ OP_PMUL_HIGH_UN, "pmulhuw" },
	{ OP_PMUL_HIGH, "pmulhw" },
	{ OP_PSHRW_REG, "psrlw" },
	{ OP_PSARW_REG, "psraw" },
	{ OP_PSHLW_REG, "psllw" },
	{ OP_PSHRD_REG, "psrld" },
	{ OP_PSARD_REG, "psrad" },
	{ OP_PSHLD_REG, "pslld" },
	{ OP_PSHRQ_REG, "psrlq" },
	{ OP_PSHLQ_REG, "psllq" },
	{ OP_PMAXW_UN, "pmaxuw" },
	{ OP_PMAXD_UN, "pmaxud" },
	{ OP_PMAXB, "pmaxsb" },
	{ OP_PMAXD, "pmaxsd" },
	{ OP_PMINW_UN, "pminuw" },
	{ OP_PMIND_UN, "pminud" },
	{ OP_PMINB, "pminsb" },
	{ OP_PMIND, "pminsd" },
	{ OP_PCMPEQQ, "pcmpeqq" },
	{ OP_PCMPGTQ, "pcmpgtq" },
	{ OP_PACKD_UN, "packusdw" },
	{ OP_PMULD, "pmulld" },
};

/* One-operand forms: mnemonic xmm(dreg), xmm(sreg1). */
const Named unary_mnemonics [] = {
	{ OP_SQRTPS, "sqrtps" },
	{ OP_RSQRTPS, "rsqrtps" },
	{ OP_RCPPS, "rcpps" },
	{ OP_CVTDQ2PS, "cvtdq2ps" },
	{ OP_CVTPS2PD, "cvtps2pd" },
	{ OP_SQRTPD, "sqrtpd" },
	{ OP_CVTPD2PS, "cvtpd2ps" },
	{ OP_CVTPS2DQ, "cvtps2dq" },
	{ OP_CVTTPD2DQ, "cvttpd2dq" },
	{ OP_DUPPD, "movddup" },
	{ OP_CVTPD2DQ, "cvtpd2dq" },
	{ OP_DUPPS_LOW, "movsldup" },
	{ OP_DUPPS_HIGH, "movshdup" },
	{ OP_CVTDQ2PD, "cvtdq2pd" },
	{ OP_CVTTPS2DQ, "cvttps2dq" },
	{ OP_XMOVE, "movaps" },
};

// Destination and source numbers for the register forms. The unequal pairs reveal an encoder that
// swaps the two register fields, which the pair 3, 3 cannot do; that pair covers an instruction
// whose operands are the same register.
const int pairs [][2] = { { 0, 1 }, { 5, 7 }, { 6, 2 }, { 3, 3 } };

// Expected texts, bytes and opcodes are pushed together, so the same index reaches the three of
// them after the single decoding pass. The opcode is kept to name the failing row.
TEST (SseEncodings, TwoAndOneOperandFormsDecode)
{
	std::vector<std::vector<uint8_t>> codes;
	std::vector<std::string> wants;
	std::vector<int> ops;
	for (auto &n : binary_mnemonics)
		for (auto &p : pairs) {
			wants.push_back (std::string (n.mnemonic) + " " + xmm (p [0]) + "," + xmm (p [1]));
			// The destination is passed as the first source too, because these SSE instructions
			// overwrite their first operand. The expected text therefore shows two registers for
			// three operands.
			codes.push_back (emit_one (x86_ins (n.op, p [0], p [0], p [1])));
			ops.push_back (n.op);
		}
	for (auto &n : unary_mnemonics)
		for (auto &p : pairs) {
			// A move of a register onto itself emits no bytes and has no text to compare, so it is
			// left out here and checked on its own at the end of the test.
			if (n.op == OP_XMOVE && p [0] == p [1])
				continue;
			wants.push_back (std::string (n.mnemonic) + " " + xmm (p [0]) + "," + xmm (p [1]));
			codes.push_back (emit_one (x86_ins (n.op, p [0], p [1])));
			ops.push_back (n.op);
		}
	std::vector<std::string> got = decode_all (codes);
	for (size_t i = 0; i < codes.size (); i++)
		EXPECT_EQ (wants [i], got [i]) << orva_inst_name (ops [i]);
	/* a move onto itself is nothing */
	EXPECT_TRUE (emit_one (x86_ins (OP_XMOVE, 3, 3)).empty ());
}

TEST (SseEncodings, ImmediateFormsDecode)
{
	// The position in this array is the immediate value: objdump prints cmpps with immediate 0 as
	// cmpeqps, with 3 as cmpunordps and with 7 as cmpordps.
	const char *const predicates [] = { "eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord" };
	{
		std::vector<std::vector<uint8_t>> codes;
		for (int c = 0; c <= 7; c++) {
			// The two widths are pushed alternately, so predicate c lands at 2 * c for the single
			// form and at 2 * c + 1 for the double form. Predicate 3 is read back from got [6] and
			// got [7].
			codes.push_back (emit_one (x86_ins (OP_COMPPS, 1, 1, 6, c)));
			codes.push_back (emit_one (x86_ins (OP_COMPPD, 7, 7, 0, c)));
		}
		std::vector<std::string> got = decode_all (codes);
		for (int c = 0; c <= 7; c++) {
			EXPECT_EQ (std::string ("cmp") + predicates [c] + "ps xmm1,xmm6", got [2 * c]);
			EXPECT_EQ (std::string ("cmp") + predicates [c] + "pd xmm7,xmm0", got [2 * c + 1]);
		}
	}
	// Shuffles, extracts and inserts take their immediate as the fifth argument of x86_ins, while
	// shift counts go in the sixth, after a zero. Counts are written in decimal and printed in
	// hexadecimal, so the count 33 is expected as 0x21. The counts 15, 31 and 63 are the largest
	// that still shift within a lane of 16, 32 and 64 bits.
	const struct {
		OrvaInst ins;
		const char *text;
	} cases [] = {
		{ x86_ins (OP_SHUFPS, 2, 2, 5, 0x1B), "shufps xmm2,xmm5,0x1b" },
		{ x86_ins (OP_SHUFPS, 7, 7, 7, 0xFF), "shufps xmm7,xmm7,0xff" },
		{ x86_ins (OP_SHUFPD, 0, 0, 3, 3), "shufpd xmm0,xmm3,0x3" },
		{ x86_ins (OP_PSHUFFLED, 4, 1, -1, 0x93), "pshufd xmm4,xmm1,0x93" },
		{ x86_ins (OP_PSHUFFLEW_LOW, 0, 7, -1, 0x1B), "pshuflw xmm0,xmm7,0x1b" },
		{ x86_ins (OP_PSHUFFLEW_HIGH, 6, 6, -1, 0), "pshufhw xmm6,xmm6,0x0" },
		{ x86_ins (OP_PSHRW, 1, 1, -1, 0, 3), "psrlw xmm1,0x3" },
		{ x86_ins (OP_PSARW, 2, 2, -1, 0, 15), "psraw xmm2,0xf" },
		{ x86_ins (OP_PSHLW, 7, 7, -1, 0, 1), "psllw xmm7,0x1" },
		{ x86_ins (OP_PSHRD, 3, 3, -1, 0, 31), "psrld xmm3,0x1f" },
		{ x86_ins (OP_PSARD, 0, 0, -1, 0, 5), "psrad xmm0,0x5" },
		{ x86_ins (OP_PSHLD, 5, 5, -1, 0, 9), "pslld xmm5,0x9" },
		{ x86_ins (OP_PSHRQ, 6, 6, -1, 0, 33), "psrlq xmm6,0x21" },
		{ x86_ins (OP_PSHLQ, 4, 4, -1, 0, 63), "psllq xmm4,0x3f" },
		{ x86_ins (OP_EXTRACTX_U2, X86_ESI, 3, -1, 7), "pextrw esi,xmm3,0x7" },
		{ x86_ins (OP_INSERT_I2, 5, 5, X86_EDI, 6), "pinsrw xmm5,edi,0x6" },
	};
	std::vector<std::vector<uint8_t>> codes;
	for (auto &c : cases)
		codes.push_back (emit_one (c.ins));
	std::vector<std::string> got = decode_all (codes);
	for (size_t i = 0; i < codes.size (); i++)
		EXPECT_EQ (cases [i].text, got [i]) << orva_inst_name (cases [i].ins.opcode);
}

TEST (SseEncodings, MovesAndMemoryDecode)
{
	// Kept outside the table because the same record is reused below for the four hints. As built,
	// without a hint set, it is expected to decode as prefetchnta.
	OrvaInst prefetch = x86_ins (OP_PREFETCH_MEMBASE, -1, X86_ESI, -1, 0x40);
	// A load names the XMM register first and the base second, whereas a store has the base in the
	// destination place and the XMM register as source. The displacements cover the different
	// address encodings: 0, values that fit a signed byte such as 16 and -32, and values that need
	// four bytes such as -200 and 0x12345. A base of ESP also requires an extra SIB byte.
	const struct {
		OrvaInst ins;
		const char *text;
	} cases [] = {
		{ x86_ins (OP_XMOVE, 3, 6), "movaps xmm3,xmm6" },
		{ x86_ins (OP_XZERO, 5), "pxor xmm5,xmm5" },
		{ x86_ins (OP_LOADX_MEMBASE, 1, X86_EAX, -1, 16), "movups xmm1,XMMWORD PTR [eax+0x10]" },
		{ x86_ins (OP_LOADX_MEMBASE, 7, X86_ESP, -1, 0x12345), "movups xmm7,XMMWORD PTR [esp+0x12345]" },
		{ x86_ins (OP_LOADX_ALIGNED_MEMBASE, 2, X86_EBP, -1, -32), "movaps xmm2,XMMWORD PTR [ebp-0x20]" },
		{ x86_ins (OP_STOREX_MEMBASE_REG, X86_EDI, 4, -1, 0), "movups XMMWORD PTR [edi],xmm4" },
		{ x86_ins (OP_STOREX_MEMBASE, X86_EBP, 0, -1, -200), "movups XMMWORD PTR [ebp-0xc8],xmm0" },
		{ x86_ins (OP_STOREX_ALIGNED_MEMBASE_REG, X86_ECX, 6, -1, 32), "movaps XMMWORD PTR [ecx+0x20],xmm6" },
		{ x86_ins (OP_STOREX_NTA_MEMBASE_REG, X86_EDX, 3, -1, 0), "movntps XMMWORD PTR [edx],xmm3" },
		{ x86_ins (OP_ICONV_TO_X, 2, X86_EBX), "movd xmm2,ebx" },
		{ x86_ins (OP_EXTRACT_MASK, X86_EDX, 7), "pmovmskb edx,xmm7" },
		{ x86_ins (OP_EXTRACT_I4, X86_EDI, 1), "movd edi,xmm1" },
		{ prefetch, "prefetchnta BYTE PTR [esi+0x40]" },
	};
	std::vector<std::vector<uint8_t>> codes;
	for (auto &c : cases)
		codes.push_back (emit_one (c.ins));
	std::vector<std::string> got = decode_all (codes);
	for (size_t i = 0; i < codes.size (); i++)
		EXPECT_EQ (cases [i].text, got [i]) << orva_inst_name (cases [i].ins.opcode);
	const char *const hints [] = { "prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2" };
	// The vector still holds the streams of the table above, and must be emptied so that index h
	// again matches hint h.
	codes.clear ();
	for (int h = 0; h < 4; h++) {
		// The hint number is carried in arg_info, with 0 to 3 standing for nta, t0, t1 and t2 in
		// the order of the array.
		prefetch.backend.arg_info = h;
		codes.push_back (emit_one (prefetch));
	}
	got = decode_all (codes);
	for (int h = 0; h < 4; h++)
		EXPECT_EQ (std::string (hints [h]) + " BYTE PTR [esi+0x40]", got [h]);
}

TEST (SseEncodings, ElementTransfersDecode)
{
	// A template with the operands filled in; the loop copies it and changes just source_opcode,
	// which decides the narrowing that follows cvttsd2si.
	OrvaInst i1 = x86_ins (OP_XCONV_R8_TO_I4, X86_ECX, 2);
	OrvaInst conv [5];
	// The order matters, since the table below refers to these conversions by number, from conv
	// [0] for the plain 32-bit result to conv [4] for the unsigned 16-bit one.
	const int sources [] = { OP_FLOAT_CONV_TO_I4, OP_FLOAT_CONV_TO_I1, OP_FLOAT_CONV_TO_U1, OP_FLOAT_CONV_TO_I2,
		OP_FLOAT_CONV_TO_U2 };
	for (int i = 0; i < 5; i++) {
		conv [i] = i1;
		conv [i].backend.source_opcode = sources [i];
	}
	// The element index turns into shifts and word numbers. Extracting byte 3 shifts right by 24,
	// printed as 0x18. Inserting 32-bit element 2 writes words 4 and 5. Inserting byte 5 goes to
	// word 2 and, being odd, keeps the low byte with 0xff and shifts the new one left by 8; byte 4
	// keeps the high byte with 0xff00 instead. Float element 3 is copied from the slot as words 6
	// and 7, the second from two bytes further on. The 0x44 of pshufd repeats the low two
	// doublewords.
	const struct {
		OrvaInst ins;
		const char *text;
	} cases [] = {
		{ x86_ins (OP_EXTRACT_I2, X86_EAX, 1, -1, 0), "movd eax,xmm1; movsx eax,ax" },
		{ x86_ins (OP_EXTRACT_U2, X86_ESI, 4, -1, 0), "movd esi,xmm4; movzx esi,si" },
		{ x86_ins (OP_EXTRACT_U2, X86_EDX, 4, -1, 1), "movd edx,xmm4; shr edx,0x10; movzx edx,dx" },
		{ x86_ins (OP_EXTRACT_I1, X86_EBX, 7, -1, 3), "movd ebx,xmm7; shr ebx,0x18; movsx ebx,bl" },
		{ x86_ins (OP_EXTRACT_U1, X86_ECX, 0, -1, 0), "movd ecx,xmm0; movzx ecx,cl" },
		{ x86_ins (OP_INSERTX_I4_SLOW, 3, 3, X86_EDX, 2), "pinsrw xmm3,edx,0x4; shr edx,0x10; pinsrw xmm3,edx,0x5" },
		{ x86_ins (OP_INSERTX_U1_SLOW, 1, X86_EAX, X86_ECX, 5),
		        "and eax,0xff; shl ecx,0x8; or eax,ecx; pinsrw xmm1,eax,0x2" },
		{ x86_ins (OP_INSERTX_U1_SLOW, 6, X86_EBX, X86_EDX, 4), "and ebx,0xff00; and edx,0xff; or ebx,edx; pinsrw xmm6,ebx,0x2" },
		{ x86_ins (OP_INSERTX_R4_SLOW, 2, 2, -1, 3),
		        "fstp DWORD PTR [ebp+0x8]; pinsrw xmm2,WORD PTR [ebp+0x8],0x6; pinsrw xmm2,WORD PTR [ebp+0xa],0x7" },
		{ x86_ins (OP_INSERTX_R8_SLOW, 5, 5, -1, 1), "fstp QWORD PTR [ebp+0x8]; movhpd xmm5,QWORD PTR [ebp+0x8]" },
		{ x86_ins (OP_INSERTX_R8_SLOW, 5, 5, -1, 0), "fstp QWORD PTR [ebp+0x8]; movlpd xmm5,QWORD PTR [ebp+0x8]" },
		{ x86_ins (OP_EXTRACT_R8, -1, 4, -1, 1), "movhpd QWORD PTR [ebp+0x8],xmm4; fld QWORD PTR [ebp+0x8]" },
		{ x86_ins (OP_EXTRACT_R8, -1, 4, -1, 0), "movsd QWORD PTR [ebp+0x8],xmm4; fld QWORD PTR [ebp+0x8]" },
		{ x86_ins (OP_ICONV_TO_R8_RAW, -1, X86_EDI), "mov DWORD PTR [ebp+0x8],edi; fld DWORD PTR [ebp+0x8]" },
		{ x86_ins (OP_FCONV_TO_R8_X, 6), "fstp QWORD PTR [ebp+0x8]; movsd xmm6,QWORD PTR [ebp+0x8]" },
		{ conv [0], "cvttsd2si ecx,xmm2" },
		{ conv [1], "cvttsd2si ecx,xmm2; movsx ecx,cl" },
		{ conv [2], "cvttsd2si ecx,xmm2; movzx ecx,cl" },
		{ conv [3], "cvttsd2si ecx,xmm2; movsx ecx,cx" },
		{ conv [4], "cvttsd2si ecx,xmm2; movzx ecx,cx" },
		{ x86_ins (OP_EXPAND_I1, 3, X86_EDX), "mov dh,dl; pinsrw xmm3,edx,0x0; pinsrw xmm3,edx,0x1; pshufd xmm3,xmm3,0x0" },
		{ x86_ins (OP_EXPAND_I2, 0, X86_ESI), "pinsrw xmm0,esi,0x0; pinsrw xmm0,esi,0x1; pshufd xmm0,xmm0,0x0" },
		{ x86_ins (OP_EXPAND_I4, 7, X86_EBX), "movd xmm7,ebx; pshufd xmm7,xmm7,0x0" },
		{ x86_ins (OP_EXPAND_R4, 1), "fstp DWORD PTR [ebp+0x8]; movd xmm1,DWORD PTR [ebp+0x8]; pshufd xmm1,xmm1,0x0" },
		{ x86_ins (OP_EXPAND_R8, 4), "fstp QWORD PTR [ebp+0x8]; movsd xmm4,QWORD PTR [ebp+0x8]; pshufd xmm4,xmm4,0x44" },
	};
	std::vector<std::vector<uint8_t>> codes;
	for (auto &c : cases)
		codes.push_back (emit_one (c.ins));
	std::vector<std::string> got = decode_all (codes);
	for (size_t i = 0; i < codes.size (); i++)
		EXPECT_EQ (cases [i].text, got [i]) << orva_inst_name (cases [i].ins.opcode);
}

/* Every opcode with its longest operands ([esp + disp32] slots and bases) stays within the
 * bound of the machine description; the block driver stops the process otherwise. */
TEST (SseEncodings, LongestFormsFitTheirBounds)
{
	// Gathers instructions with operands chosen for length. Unary forms use two different
	// registers, since OP_XMOVE with equal ones would emit nothing and fail the check for a
	// non-empty text.
	std::vector<OrvaInst> all;
	for (auto &n : binary_mnemonics)
		all.push_back (x86_ins (n.op, 7, 7, 6));
	for (auto &n : unary_mnemonics)
		all.push_back (x86_ins (n.op, 7, 6));
	// One shared set of operands serves these opcodes: the 3 is within the limit of each
	// immediate, including OP_SHUFPD, which accepts no more than 3.
	for (int op : { OP_COMPPS, OP_COMPPD, OP_SHUFPS, OP_SHUFPD, OP_PSHUFFLED, OP_PSHUFFLEW_LOW, OP_PSHUFFLEW_HIGH,
	             OP_PSHRW, OP_PSARW, OP_PSHLW, OP_PSHRD, OP_PSARD, OP_PSHLD, OP_PSHRQ, OP_PSHLQ })
		all.push_back (x86_ins (op, 5, 5, 6, 3));
	// ESP as the base forces a SIB byte, and 0x10000 does not fit a signed byte, so the
	// displacement takes its full four bytes.
	for (int op : { OP_LOADX_MEMBASE, OP_LOADX_ALIGNED_MEMBASE, OP_PREFETCH_MEMBASE })
		all.push_back (x86_ins (op, 7, X86_ESP, -1, 0x10000));
	for (int op : { OP_STOREX_MEMBASE_REG, OP_STOREX_MEMBASE, OP_STOREX_ALIGNED_MEMBASE_REG, OP_STOREX_NTA_MEMBASE_REG })
		all.push_back (x86_ins (op, X86_ESP, 7, -1, 0x10000));
	// Index 1 is used because a nonzero index adds the shift instruction to the sequence. The
	// destination is EBX since the byte forms need a register whose low byte can be addressed.
	for (int op : { OP_EXTRACT_I2, OP_EXTRACT_U2, OP_EXTRACT_I1, OP_EXTRACT_U1 })
		all.push_back (x86_ins (op, X86_EBX, 7, -1, 1));
	all.push_back (x86_ins (OP_EXTRACTX_U2, X86_EDI, 7, -1, 7));
	all.push_back (x86_ins (OP_INSERT_I2, 7, 7, X86_EDI, 7));
	all.push_back (x86_ins (OP_INSERTX_I4_SLOW, 7, 7, X86_EDI, 3));
	// Byte 15 is odd and byte 14 is even, so the two entries measure both of the masking
	// sequences.
	all.push_back (x86_ins (OP_INSERTX_U1_SLOW, 7, X86_EDI, X86_ESI, 15));
	all.push_back (x86_ins (OP_INSERTX_U1_SLOW, 7, X86_EAX, X86_ESI, 14));
	OrvaInst xconv = x86_ins (OP_XCONV_R8_TO_I4, X86_EBX, 7);
	// Narrowing to a signed byte adds a movsx after the conversion, which makes the sequence
	// longer than the plain 32-bit one. It also reads the low byte of the destination, hence EBX
	// above.
	xconv.backend.source_opcode = OP_FLOAT_CONV_TO_I1;
	all.push_back (xconv);
	// OP_ICONV_TO_R8_RAW reads an integer register, so its source is EDI; the number 7 serves as
	// an XMM register for those of the others that read one. Index 1 is valid for the float and
	// the double elements alike.
	for (int op : { OP_INSERTX_R4_SLOW, OP_INSERTX_R8_SLOW, OP_EXTRACT_R8, OP_ICONV_TO_R8_RAW, OP_FCONV_TO_R8_X,
	             OP_EXPAND_R4, OP_EXPAND_R8 })
		all.push_back (x86_ins (op, 7, op == OP_ICONV_TO_R8_RAW ? X86_EDI : 7, -1, 1));
	// This opcode copies the low byte of its source into the second byte, as in mov dh,dl, so the
	// source must be one of EAX, ECX, EDX and EBX. The next two can use EDI.
	all.push_back (x86_ins (OP_EXPAND_I1, 7, X86_EBX));
	all.push_back (x86_ins (OP_EXPAND_I2, 7, X86_EDI));
	all.push_back (x86_ins (OP_EXPAND_I4, 7, X86_EDI));
	all.push_back (x86_ins (OP_ICONV_TO_X, 7, X86_EDI));
	all.push_back (x86_ins (OP_EXTRACT_MASK, X86_EDI, 7));
	all.push_back (x86_ins (OP_EXTRACT_I4, X86_EDI, 7));
	all.push_back (x86_ins (OP_XZERO, 7));
	std::vector<std::vector<uint8_t>> codes;
	for (auto &ins : all) {
		// The slot is placed at [esp + 0x10000] as well, so opcodes that go through memory have
		// their longest addresses too.
		codes.push_back (emit_one (ins, X86_ESP, 0x10000));
		// Compares the size with the bound once more in the test itself, which ties a failure to
		// the opcode's name.
		EXPECT_LE (codes.back ().size (), (size_t) orva_x86_max_len (ins.opcode)) << orva_inst_name (ins.opcode);
	}
	std::vector<std::string> got = decode_all (codes);
	for (size_t i = 0; i < all.size (); i++) {
		// objdump prints "(bad)" for bytes it cannot decode, and decode_all adds its own marker
		// when the lengths do not fit. The last check is needed because an empty text would pass
		// the other two.
		EXPECT_EQ (std::string::npos, got [i].find ("bad")) << orva_inst_name (all [i].opcode) << ": " << got [i];
		EXPECT_EQ (std::string::npos, got [i].find ("misaligned")) << orva_inst_name (all [i].opcode) << ": " << got [i];
		EXPECT_FALSE (got [i].empty ()) << orva_inst_name (all [i].opcode);
	}
}

// Exercises values just outside the accepted ranges, on the upper side and, with -1, on the lower
// side. The expected messages quote the text of the failed conditions, so rewording a condition in
// the emitter means changing it here too.
TEST (SseEncodingsDeathTest, ImmediatesOutOfRangeStop)
{
	// In the fast style the child process runs the statement right after the fork, without
	// starting the test program again.
	GTEST_FLAG_SET (death_test_style, "fast");
	// The largest legal value is emitted first, which shows that the next line stops because of
	// the 4 and not because of the other operands.
	EXPECT_EQ ("shufpd xmm1,xmm2,0x3", decode_all ({ emit_one (x86_ins (OP_SHUFPD, 1, 1, 2, 3)) }) [0]);
	EXPECT_DEATH (emit_one (x86_ins (OP_SHUFPD, 1, 1, 2, 4)), "ins->inst_c0 >= 0 && ins->inst_c0 <= 0x3");
	EXPECT_DEATH (emit_one (x86_ins (OP_SHUFPS, 1, 1, 2, 0x100)), "ins->inst_c0 >= 0 && ins->inst_c0 <= 0xFF");
	EXPECT_DEATH (emit_one (x86_ins (OP_PSHUFFLED, 1, 2, -1, -1)), "ins->inst_c0 >= 0 && ins->inst_c0 <= 0xFF");
	EXPECT_DEATH (emit_one (x86_ins (OP_COMPPS, 1, 1, 2, 8)), "ins->inst_c0 >= 0 && ins->inst_c0 <= 7");
	EXPECT_DEATH (emit_one (x86_ins (OP_COMPPD, 1, 1, 2, -1)), "ins->inst_c0 >= 0 && ins->inst_c0 <= 7");
	// ESI has no byte register in 32-bit code, so the final movzx from a byte could not be
	// encoded. The pattern is a regular expression, which is why its parentheses are escaped.
	EXPECT_DEATH (emit_one (x86_ins (OP_EXTRACT_U1, X86_ESI, 2, -1, 1)), "X86_IS_BYTE_REG \\(ins->dreg\\)");
}

TEST (SseEncodings, VerboseInsertOfADoublePrintsItsSlot)
{
	// Capturing has to begin before the emission, because the line is printed while the code is
	// generated.
	testing::internal::CaptureStdout ();
	emit_one (x86_ins (OP_INSERTX_R8_SLOW, 1, 1, -1, 1), X86_EBP, -24, 1);
	// The displacement -24 is printed as an unsigned 32-bit hexadecimal number: 0x100000000 - 0x18
	// gives ffffffe8.
	EXPECT_EQ ("CONVERTING a OP_INSERTX_R8_SLOW 5 offset ffffffe8\n", testing::internal::GetCapturedStdout ());
}

/* ------------------------------------------------------------------------------------------
 * Running the code: all eight XMM registers are loaded from `xin` and stored to `xout`
 * around the instruction, the integer registers come from and go to X86TestRegs, EBP points
 * at a scratch area that holds the element-transfer slot, and an x87 operand is loaded from
 * `fin` before and stored to `fout` after when the opcode takes or gives one.
 * ---------------------------------------------------------------------------------------- */

alignas (16) uint8_t xin [8][16];
// Receives the eight registers after the instruction has run. It is rewritten in full by each call
// of run, so a test has to read it before calling run again.
alignas (16) uint8_t xout [8][16];
// The target of the load and store tests. The alignment is required: movaps and movntps fault on
// an address that is not a multiple of 16, and the tests use them at offsets 16 and 32.
alignas (16) uint8_t memory [64];
// EBP points at the start of this area during a run. The slot is at offset 8 and takes up to 8
// bytes, so bytes 8 to 15 are used.
alignas (16) uint8_t scratch [64];
// Both are doubles because run transfers the x87 operand as 64 bits. A test sets fin before the
// run, and fout is written just for opcodes whose result is on the x87 stack.
double fin, fout;

// Builds a small routine around the bytes of one instruction and executes it. The registers are
// passed by value, so the caller's copy keeps its inputs and the results are in the returned copy.
// The eight loads and eight stores take 7 bytes apiece, 112 in all, which leaves most of the 4096
// bytes for the body.
X86TestRegs
run (const OrvaInst &ins, X86TestRegs regs = {})
{
	// The descriptor string has one character per operand, and 'f' marks an operand on the x87
	// stack. It decides below whether an x87 load or store is added.
	const char *spec = ins_get_spec (ins.opcode);
	std::vector<uint8_t> body = emit_one (ins);
	X86TestRunner r;
	x86_test_runner_init (&r, 4096);
	guint8 *c = r.code;
	// 0F 10 is movups from memory, which accepts any alignment. The address is written as an
	// absolute 32-bit value, so the test has to be built as 32-bit code.
	for (int x = 0; x < 8; x++) {
		x86_byte (c, 0x0F);
		x86_byte (c, 0x10);
		x86_mem_emit (c, x, (guint32) (uintptr_t) xin [x]);
	}
	// The load is made only when the instruction takes the value off the stack. Loading it in
	// other cases would leave a register of the x87 stack occupied after the run.
	if (spec [ORVA_INST_SRC1] == 'f' || spec [ORVA_INST_SRC2] == 'f') {
		x86_byte (c, 0xDD);
		x86_mem_emit (c, 0, (guint32) (uintptr_t) &fin);
	}
	// The bytes now run at a different address from the one where they were emitted. That works
	// because the tested sequences address memory through registers and do not branch or call.
	memcpy (c, body.data (), body.size ());
	c += body.size ();
	// DD with 3 in the register field is fstp, which stores the double and pops it, so the x87
	// stack is empty again at the end.
	if (spec [ORVA_INST_DEST] == 'f') {
		x86_byte (c, 0xDD);
		x86_mem_emit (c, 3, (guint32) (uintptr_t) &fout);
	}
	for (int x = 0; x < 8; x++) {
		// 0F 11 is the storing form of movups. Saving the eight registers lets a test notice
		// changes to registers that the instruction should leave alone.
		x86_byte (c, 0x0F);
		x86_byte (c, 0x11);
		x86_mem_emit (c, x, (guint32) (uintptr_t) xout [x]);
	}
	// Code was written through the local pointer, so the advanced position has to be given back
	// before the runner is finished.
	r.code = c;
	x86_test_runner_finish (&r);
	// Set after the caller's values were taken, so an EBP passed in by a test is overwritten.
	// Instructions run this way cannot use EBP as an operand of their own.
	regs.r [X86_EBP] = (uint32_t) (uintptr_t) scratch;
	x86_test_runner_run (&r, &regs);
	x86_test_runner_free (&r);
	return regs;
}

// Uses the unaligned load, so the pointer may be to a buffer without 16-byte alignment.
V
load (const uint8_t *p)
{
	return _mm_loadu_si128 ((const V *) p);
}

// Results are compared as hexadecimal text of their 16 bytes. This makes the comparison bitwise:
// equal NaN patterns match, while 0.0 and -0.0 differ, and a failure prints the whole register.
std::string
lanes (const uint8_t *p)
{
	return x86_test_hex (p, 16);
}

// Stores the vector to bytes first, so that a computed value and a saved register go through the
// same formatting.
std::string
lanes (V v)
{
	uint8_t b [16];
	_mm_storeu_si128 ((V *) b, v);
	return lanes (b);
}

// The fixed seed gives the same sequence on each start of the program. Cases skipped for a missing
// processor feature draw nothing, so the inputs of later cases depend on the processor and on
// which tests ran before.
std::mt19937 rng (4711);

// Selects the kind of random operand. BITS suits integer and logical operations, FLOATS and
// DOUBLES keep arithmetic on ordinary numbers, and SMALL also serves equality comparisons, since
// two such operands share the zero bytes 1 to 7 and give some equal lanes.
enum Fill {
	BITS,
	FLOATS,
	DOUBLES,
	SMALL
};

void
fill (uint8_t *p, Fill kind)
{
	switch (kind) {
	case BITS:
		for (int i = 0; i < 16; i++)
			p [i] = (uint8_t) rng ();
		break;
	case FLOATS:
		for (int i = 0; i < 4; i++) {
			// The draw covers -10000 to 10000, and dividing by 64 gives -156.25 to 156.25 in steps
			// of 1/64. These values are exact in a float. Zero can occur, so a division may
			// produce an infinity or a NaN, which the bitwise comparison handles.
			float f = (float) ((int) (rng () % 20001) - 10000) / 64.0f;
			memcpy (p + 4 * i, &f, 4);
		}
		break;
	case DOUBLES:
		for (int i = 0; i < 2; i++) {
			// The same scheme for doubles: -1000000 to 1000000 over 1024 gives -976.5625 to
			// 976.5625, again exact.
			double d = (double) ((int) (rng () % 2000001) - 1000000) / 1024.0;
			memcpy (p + 8 * i, &d, 8);
		}
		break;
	case SMALL: /* a shift count: low quadword 0..40, high quadword anything */
		// The whole low quadword is the shift count, so bytes 1 to 7 must be zero or the count
		// would be enormous. Counts up to 40 go past the 16-bit and 32-bit lane widths and so test
		// shifts that push out the entire lane.
		memset (p, 0, 16);
		p [0] = (uint8_t) (rng () % 41);
		// The instruction ignores the upper quadword of its count operand, and random bytes there
		// would expose a result that depends on it.
		for (int i = 8; i < 16; i++)
			p [i] = (uint8_t) rng ();
		break;
	}
}

// These casts reinterpret the 128 bits without converting any number. They let float, double and
// integer intrinsics share one signature, so a single table can hold pointers to them.
#define PS(x) _mm_castsi128_ps (x)
#define PD(x) _mm_castsi128_pd (x)
#define IPS(x) _mm_castps_si128 (x)
#define IPD(x) _mm_castpd_si128 (x)

// Defines a reference function that takes two vectors and returns the expected one. The target
// attribute allows SSE3 and SSE4 intrinsics in that function without enabling them for the whole
// file, so a caller must check the processor before calling it. One-operand references ignore b,
// and the cast to void avoids a warning.
#define DEF2(name, feat, expr) \
	__attribute__ ((target (feat))) V name (V a, V b) \
	{ \
		(void) b; \
		return expr; \
	}

// The immediates in these references, such as 0x4E for shufps, 0x93 for pshufd and 3 for the
// shifts ending in i, are repeated in lane_cases and must be changed in both places. The
// approximations rsqrtps and rcpps can be compared bit for bit because the reference executes on
// the same processor as the emitted code.
DEF2 (addps, "sse2", IPS (_mm_add_ps (PS (a), PS (b))))
DEF2 (mulps, "sse2", IPS (_mm_mul_ps (PS (a), PS (b))))
DEF2 (subps, "sse2", IPS (_mm_sub_ps (PS (a), PS (b))))
DEF2 (minps, "sse2", IPS (_mm_min_ps (PS (a), PS (b))))
DEF2 (divps, "sse2", IPS (_mm_div_ps (PS (a), PS (b))))
DEF2 (maxps, "sse2", IPS (_mm_max_ps (PS (a), PS (b))))
DEF2 (andps, "sse2", IPS (_mm_and_ps (PS (a), PS (b))))
DEF2 (andnps, "sse2", IPS (_mm_andnot_ps (PS (a), PS (b))))
DEF2 (orps, "sse2", IPS (_mm_or_ps (PS (a), PS (b))))
DEF2 (xorps, "sse2", IPS (_mm_xor_ps (PS (a), PS (b))))
DEF2 (unpcklps, "sse2", IPS (_mm_unpacklo_ps (PS (a), PS (b))))
DEF2 (unpckhps, "sse2", IPS (_mm_unpackhi_ps (PS (a), PS (b))))
DEF2 (addpd, "sse2", IPD (_mm_add_pd (PD (a), PD (b))))
DEF2 (mulpd, "sse2", IPD (_mm_mul_pd (PD (a), PD (b))))
DEF2 (subpd, "sse2", IPD (_mm_sub_pd (PD (a), PD (b))))
DEF2 (minpd, "sse2", IPD (_mm_min_pd (PD (a), PD (b))))
DEF2 (divpd, "sse2", IPD (_mm_div_pd (PD (a), PD (b))))
DEF2 (maxpd, "sse2", IPD (_mm_max_pd (PD (a), PD (b))))
DEF2 (andpd, "sse2", IPD (_mm_and_pd (PD (a), PD (b))))
DEF2 (andnpd, "sse2", IPD (_mm_andnot_pd (PD (a), PD (b))))
DEF2 (orpd, "sse2", IPD (_mm_or_pd (PD (a), PD (b))))
DEF2 (xorpd, "sse2", IPD (_mm_xor_pd (PD (a), PD (b))))
DEF2 (haddpd, "sse3", IPD (_mm_hadd_pd (PD (a), PD (b))))
DEF2 (hsubpd, "sse3", IPD (_mm_hsub_pd (PD (a), PD (b))))
DEF2 (addsubpd, "sse3", IPD (_mm_addsub_pd (PD (a), PD (b))))
DEF2 (unpcklpd, "sse2", IPD (_mm_unpacklo_pd (PD (a), PD (b))))
DEF2 (unpckhpd, "sse2", IPD (_mm_unpackhi_pd (PD (a), PD (b))))
DEF2 (haddps, "sse3", IPS (_mm_hadd_ps (PS (a), PS (b))))
DEF2 (hsubps, "sse3", IPS (_mm_hsub_ps (PS (a), PS (b))))
DEF2 (addsubps, "sse3", IPS (_mm_addsub_ps (PS (a), PS (b))))
DEF2 (pand, "sse2", _mm_and_si128 (a, b))
DEF2 (por, "sse2", _mm_or_si128 (a, b))
DEF2 (pxor, "sse2", _mm_xor_si128 (a, b))
DEF2 (paddb, "sse2", _mm_add_epi8 (a, b))
DEF2 (paddw, "sse2", _mm_add_epi16 (a, b))
DEF2 (paddd, "sse2", _mm_add_epi32 (a, b))
DEF2 (paddq, "sse2", _mm_add_epi64 (a, b))
DEF2 (psubb, "sse2", _mm_sub_epi8 (a, b))
DEF2 (psubw, "sse2", _mm_sub_epi16 (a, b))
DEF2 (psubd, "sse2", _mm_sub_epi32 (a, b))
DEF2 (psubq, "sse2", _mm_sub_epi64 (a, b))
DEF2 (paddsb, "sse2", _mm_adds_epi8 (a, b))
DEF2 (paddusb, "sse2", _mm_adds_epu8 (a, b))
DEF2 (paddsw, "sse2", _mm_adds_epi16 (a, b))
DEF2 (paddusw, "sse2", _mm_adds_epu16 (a, b))
DEF2 (psubsb, "sse2", _mm_subs_epi8 (a, b))
DEF2 (psubusb, "sse2", _mm_subs_epu8 (a, b))
DEF2 (psubsw, "sse2", _mm_subs_epi16 (a, b))
DEF2 (psubusw, "sse2", _mm_subs_epu16 (a, b))
DEF2 (pmaxub, "sse2", _mm_max_epu8 (a, b))
DEF2 (pmaxsw, "sse2", _mm_max_epi16 (a, b))
DEF2 (pminub, "sse2", _mm_min_epu8 (a, b))
DEF2 (pminsw, "sse2", _mm_min_epi16 (a, b))
DEF2 (pavgb, "sse2", _mm_avg_epu8 (a, b))
DEF2 (pavgw, "sse2", _mm_avg_epu16 (a, b))
DEF2 (pcmpeqb, "sse2", _mm_cmpeq_epi8 (a, b))
DEF2 (pcmpeqw, "sse2", _mm_cmpeq_epi16 (a, b))
DEF2 (pcmpeqd, "sse2", _mm_cmpeq_epi32 (a, b))
DEF2 (pcmpgtb, "sse2", _mm_cmpgt_epi8 (a, b))
DEF2 (pcmpgtw, "sse2", _mm_cmpgt_epi16 (a, b))
DEF2 (pcmpgtd, "sse2", _mm_cmpgt_epi32 (a, b))
DEF2 (psadbw, "sse2", _mm_sad_epu8 (a, b))
DEF2 (punpcklbw, "sse2", _mm_unpacklo_epi8 (a, b))
DEF2 (punpcklwd, "sse2", _mm_unpacklo_epi16 (a, b))
DEF2 (punpckldq, "sse2", _mm_unpacklo_epi32 (a, b))
DEF2 (punpcklqdq, "sse2", _mm_unpacklo_epi64 (a, b))
DEF2 (punpckhbw, "sse2", _mm_unpackhi_epi8 (a, b))
DEF2 (punpckhwd, "sse2", _mm_unpackhi_epi16 (a, b))
DEF2 (punpckhdq, "sse2", _mm_unpackhi_epi32 (a, b))
DEF2 (punpckhqdq, "sse2", _mm_unpackhi_epi64 (a, b))
DEF2 (packsswb, "sse2", _mm_packs_epi16 (a, b))
DEF2 (packssdw, "sse2", _mm_packs_epi32 (a, b))
DEF2 (packuswb, "sse2", _mm_packus_epi16 (a, b))
DEF2 (pmullw, "sse2", _mm_mullo_epi16 (a, b))
DEF2 (pmuludq, "sse2", _mm_mul_epu32 (a, b))
DEF2 (pmulhuw, "sse2", _mm_mulhi_epu16 (a, b))
DEF2 (pmulhw, "sse2", _mm_mulhi_epi16 (a, b))
DEF2 (psrlw, "sse2", _mm_srl_epi16 (a, b))
DEF2 (psraw, "sse2", _mm_sra_epi16 (a, b))
DEF2 (psllw, "sse2", _mm_sll_epi16 (a, b))
DEF2 (psrld, "sse2", _mm_srl_epi32 (a, b))
DEF2 (psrad, "sse2", _mm_sra_epi32 (a, b))
DEF2 (pslld, "sse2", _mm_sll_epi32 (a, b))
DEF2 (psrlq, "sse2", _mm_srl_epi64 (a, b))
DEF2 (psllq, "sse2", _mm_sll_epi64 (a, b))
DEF2 (pmaxuw, "sse4.1", _mm_max_epu16 (a, b))
DEF2 (pmaxud, "sse4.1", _mm_max_epu32 (a, b))
DEF2 (pmaxsb, "sse4.1", _mm_max_epi8 (a, b))
DEF2 (pmaxsd, "sse4.1", _mm_max_epi32 (a, b))
DEF2 (pminuw, "sse4.1", _mm_min_epu16 (a, b))
DEF2 (pminud, "sse4.1", _mm_min_epu32 (a, b))
DEF2 (pminsb, "sse4.1", _mm_min_epi8 (a, b))
DEF2 (pminsd, "sse4.1", _mm_min_epi32 (a, b))
DEF2 (pcmpeqq, "sse4.1", _mm_cmpeq_epi64 (a, b))
DEF2 (pcmpgtq, "sse4.2", _mm_cmpgt_epi64 (a, b))
DEF2 (packusdw, "sse4.1", _mm_packus_epi32 (a, b))
DEF2 (pmulld, "sse4.1", _mm_mullo_epi32 (a, b))
DEF2 (cmpeqps, "sse2", IPS (_mm_cmpeq_ps (PS (a), PS (b))))
DEF2 (cmpltps, "sse2", IPS (_mm_cmplt_ps (PS (a), PS (b))))
DEF2 (cmpleps, "sse2", IPS (_mm_cmple_ps (PS (a), PS (b))))
DEF2 (cmpunordps, "sse2", IPS (_mm_cmpunord_ps (PS (a), PS (b))))
DEF2 (cmpneqps, "sse2", IPS (_mm_cmpneq_ps (PS (a), PS (b))))
DEF2 (cmpnltps, "sse2", IPS (_mm_cmpnlt_ps (PS (a), PS (b))))
DEF2 (cmpnleps, "sse2", IPS (_mm_cmpnle_ps (PS (a), PS (b))))
DEF2 (cmpordps, "sse2", IPS (_mm_cmpord_ps (PS (a), PS (b))))
DEF2 (cmpltpd, "sse2", IPD (_mm_cmplt_pd (PD (a), PD (b))))
DEF2 (cmpnlepd, "sse2", IPD (_mm_cmpnle_pd (PD (a), PD (b))))
DEF2 (shufps, "sse2", IPS (_mm_shuffle_ps (PS (a), PS (b), 0x4E)))
DEF2 (shufpd, "sse2", IPD (_mm_shuffle_pd (PD (a), PD (b), 1)))
DEF2 (pshufd, "sse2", _mm_shuffle_epi32 (a, 0x93))
DEF2 (pshuflw, "sse2", _mm_shufflelo_epi16 (a, 0x1B))
DEF2 (pshufhw, "sse2", _mm_shufflehi_epi16 (a, 0x39))
DEF2 (psrlwi, "sse2", _mm_srli_epi16 (a, 3))
DEF2 (psrawi, "sse2", _mm_srai_epi16 (a, 3))
DEF2 (psllwi, "sse2", _mm_slli_epi16 (a, 3))
DEF2 (psrldi, "sse2", _mm_srli_epi32 (a, 3))
DEF2 (psradi, "sse2", _mm_srai_epi32 (a, 3))
DEF2 (pslldi, "sse2", _mm_slli_epi32 (a, 3))
DEF2 (psrlqi, "sse2", _mm_srli_epi64 (a, 3))
DEF2 (psllqi, "sse2", _mm_slli_epi64 (a, 3))
DEF2 (sqrtps, "sse2", IPS (_mm_sqrt_ps (PS (a))))
DEF2 (rsqrtps, "sse2", IPS (_mm_rsqrt_ps (PS (a))))
DEF2 (rcpps, "sse2", IPS (_mm_rcp_ps (PS (a))))
DEF2 (cvtdq2ps, "sse2", IPS (_mm_cvtepi32_ps (a)))
DEF2 (cvtps2pd, "sse2", IPD (_mm_cvtps_pd (PS (a))))
DEF2 (sqrtpd, "sse2", IPD (_mm_sqrt_pd (PD (a))))
DEF2 (cvtpd2ps, "sse2", IPS (_mm_cvtpd_ps (PD (a))))
DEF2 (cvtps2dq, "sse2", _mm_cvtps_epi32 (PS (a)))
DEF2 (cvttpd2dq, "sse2", _mm_cvttpd_epi32 (PD (a)))
DEF2 (movddup, "sse3", IPD (_mm_movedup_pd (PD (a))))
DEF2 (cvtpd2dq, "sse2", _mm_cvtpd_epi32 (PD (a)))
DEF2 (movsldup, "sse3", IPS (_mm_moveldup_ps (PS (a))))
DEF2 (movshdup, "sse3", IPS (_mm_movehdup_ps (PS (a))))
DEF2 (cvtdq2pd, "sse2", IPD (_mm_cvtepi32_pd (a)))
DEF2 (cvttps2dq, "sse2", _mm_cvttps_epi32 (PS (a)))
DEF2 (movaps, "sse2", a)

enum Form {
	// The destination is also the first source, as in addps, and the second source is a separate
	// operand. Shifts by an immediate use this form too, though their references read just the
	// first operand.
	BIN,
	// The destination is written from one source and its old value does not count, as in sqrtps or
	// pshufd.
	UN
};

// One row per opcode, or per opcode and immediate. The macros fill in the common shapes: CI puts a
// value in the immediate field, CIS in the shift count, and CSH pairs random data with a small
// count.
const struct {
	OrvaInst proto; /* registers are chosen per run */
	Form form;
	// The first kind fills the destination register and the second the source. When both are the
	// same register the first kind alone is used, so a shift by register then gets random bits as
	// its count, which nearly always exceeds the lane width.
	Fill fa, fb;
	// Gives the expected destination from the operands. It is called directly by the test, so it
	// may run only after the feature check has passed.
	V (*ref)
	(V, V);
	const char *feature; /* for __builtin_cpu_supports */
} lane_cases [] = {
#define C2(op, fill, fn) \
	{ \
		x86_ins (op), BIN, fill, fill, fn, "sse2" \
	}
#define C3(op, fill, fn) \
	{ \
		x86_ins (op), BIN, fill, fill, fn, "sse3" \
	}
#define C41(op, fn) \
	{ \
		x86_ins (op), BIN, BITS, BITS, fn, "sse4.1" \
	}
#define CSH(op, fn) \
	{ \
		x86_ins (op), BIN, BITS, SMALL, fn, "sse2" \
	}
#define CI(op, imm, fill, fn) \
	{ \
		x86_ins (op, -1, -1, -1, imm), BIN, fill, fill, fn, "sse2" \
	}
#define CIS(op, count, fill, fn) \
	{ \
		x86_ins (op, -1, -1, -1, 0, count), BIN, fill, fill, fn, "sse2" \
	}
#define CU(op, fill, fn, feat) \
	{ \
		x86_ins (op), UN, fill, fill, fn, feat \
	}
	C2 (OP_ADDPS, FLOATS, addps),
	C2 (OP_MULPS, FLOATS, mulps),
	C2 (OP_SUBPS, FLOATS, subps),
	C2 (OP_MINPS, FLOATS, minps),
	C2 (OP_DIVPS, FLOATS, divps),
	C2 (OP_MAXPS, FLOATS, maxps),
	C2 (OP_ANDPS, BITS, andps),
	C2 (OP_ANDNPS, BITS, andnps),
	C2 (OP_ORPS, BITS, orps),
	C2 (OP_XORPS, BITS, xorps),
	C2 (OP_UNPACK_LOWPS, FLOATS, unpcklps),
	C2 (OP_UNPACK_HIGHPS, FLOATS, unpckhps),
	C2 (OP_ADDPD, DOUBLES, addpd),
	C2 (OP_MULPD, DOUBLES, mulpd),
	C2 (OP_SUBPD, DOUBLES, subpd),
	C2 (OP_MINPD, DOUBLES, minpd),
	C2 (OP_DIVPD, DOUBLES, divpd),
	C2 (OP_MAXPD, DOUBLES, maxpd),
	C2 (OP_ANDPD, BITS, andpd),
	C2 (OP_ANDNPD, BITS, andnpd),
	C2 (OP_ORPD, BITS, orpd),
	C2 (OP_XORPD, BITS, xorpd),
	C3 (OP_HADDPD, DOUBLES, haddpd),
	C3 (OP_HSUBPD, DOUBLES, hsubpd),
	C3 (OP_ADDSUBPD, DOUBLES, addsubpd),
	C2 (OP_UNPACK_LOWPD, DOUBLES, unpcklpd),
	C2 (OP_UNPACK_HIGHPD, DOUBLES, unpckhpd),
	C3 (OP_HADDPS, FLOATS, haddps),
	C3 (OP_HSUBPS, FLOATS, hsubps),
	C3 (OP_ADDSUBPS, FLOATS, addsubps),
	C2 (OP_PAND, BITS, pand),
	C2 (OP_POR, BITS, por),
	C2 (OP_PXOR, BITS, pxor),
	C2 (OP_PADDB, BITS, paddb),
	C2 (OP_PADDW, BITS, paddw),
	C2 (OP_PADDD, BITS, paddd),
	C2 (OP_PADDQ, BITS, paddq),
	C2 (OP_PSUBB, BITS, psubb),
	C2 (OP_PSUBW, BITS, psubw),
	C2 (OP_PSUBD, BITS, psubd),
	C2 (OP_PSUBQ, BITS, psubq),
	C2 (OP_PADDB_SAT, BITS, paddsb),
	C2 (OP_PADDB_SAT_UN, BITS, paddusb),
	C2 (OP_PADDW_SAT, BITS, paddsw),
	C2 (OP_PADDW_SAT_UN, BITS, paddusw),
	C2 (OP_PSUBB_SAT, BITS, psubsb),
	C2 (OP_PSUBB_SAT_UN, BITS, psubusb),
	C2 (OP_PSUBW_SAT, BITS, psubsw),
	C2 (OP_PSUBW_SAT_UN, BITS, psubusw),
	C2 (OP_PMAXB_UN, BITS, pmaxub),
	C2 (OP_PMAXW, BITS, pmaxsw),
	C2 (OP_PMINB_UN, BITS, pminub),
	C2 (OP_PMINW, BITS, pminsw),
	C2 (OP_PAVGB_UN, BITS, pavgb),
	C2 (OP_PAVGW_UN, BITS, pavgw),
	C2 (OP_PCMPEQB, SMALL, pcmpeqb),
	C2 (OP_PCMPEQW, SMALL, pcmpeqw),
	C2 (OP_PCMPEQD, SMALL, pcmpeqd),
	C2 (OP_PCMPGTB, BITS, pcmpgtb),
	C2 (OP_PCMPGTW, BITS, pcmpgtw),
	C2 (OP_PCMPGTD, BITS, pcmpgtd),
	C2 (OP_PSUMABSDIFF, BITS, psadbw),
	C2 (OP_UNPACK_LOWB, BITS, punpcklbw),
	C2 (OP_UNPACK_LOWW, BITS, punpcklwd),
	C2 (OP_UNPACK_LOWD, BITS, punpckldq),
	C2 (OP_UNPACK_LOWQ, BITS, punpcklqdq),
	C2 (OP_UNPACK_HIGHB, BITS, punpckhbw),
	C2 (OP_UNPACK_HIGHW, BITS, punpckhwd),
	C2 (OP_UNPACK_HIGHD, BITS, punpckhdq),
	C2 (OP_UNPACK_HIGHQ, BITS, punpckhqdq),
	C2 (OP_PACKW, BITS, packsswb),
	C2 (OP_PACKD, BITS, packssdw),
	C2 (OP_PACKW_UN, BITS, packuswb),
	C2 (OP_PMULW, BITS, pmullw),
	C2 (OP_PMULQ, BITS, pmuludq),
	C2 (OP_PMUL_HIGH_UN, BITS, pmulhuw),
	C2 (OP_PMUL_HIGH, BITS, pmulhw),
	CSH (OP_PSHRW_REG, psrlw),
	CSH (OP_PSARW_REG, psraw),
	CSH (OP_PSHLW_REG, psllw),
	CSH (OP_PSHRD_REG, psrld),
	CSH (OP_PSARD_REG, psrad),
	CSH (OP_PSHLD_REG, pslld),
	CSH (OP_PSHRQ_REG, psrlq),
	CSH (OP_PSHLQ_REG, psllq),
	C41 (OP_PMAXW_UN, pmaxuw),
	C41 (OP_PMAXD_UN, pmaxud),
	C41 (OP_PMAXB, pmaxsb),
	C41 (OP_PMAXD, pmaxsd),
	C41 (OP_PMINW_UN, pminuw),
	C41 (OP_PMIND_UN, pminud),
	C41 (OP_PMINB, pminsb),
	C41 (OP_PMIND, pminsd),
	C41 (OP_PCMPEQQ, pcmpeqq),
	C41 (OP_PACKD_UN, packusdw),
	C41 (OP_PMULD, pmulld),
	{ x86_ins (OP_PCMPGTQ), BIN, BITS, BITS, pcmpgtq, "sse4.2" },
	CI (OP_COMPPS, 0, SMALL, cmpeqps),
	CI (OP_COMPPS, 1, FLOATS, cmpltps),
	CI (OP_COMPPS, 2, FLOATS, cmpleps),
	CI (OP_COMPPS, 3, BITS, cmpunordps),
	CI (OP_COMPPS, 4, FLOATS, cmpneqps),
	CI (OP_COMPPS, 5, FLOATS, cmpnltps),
	CI (OP_COMPPS, 6, FLOATS, cmpnleps),
	CI (OP_COMPPS, 7, BITS, cmpordps),
	CI (OP_COMPPD, 1, DOUBLES, cmpltpd),
	CI (OP_COMPPD, 6, DOUBLES, cmpnlepd),
	CI (OP_SHUFPS, 0x4E, BITS, shufps),
	CI (OP_SHUFPD, 1, BITS, shufpd),
	{ x86_ins (OP_PSHUFFLED, -1, -1, -1, 0x93), UN, BITS, BITS, pshufd, "sse2" },
	{ x86_ins (OP_PSHUFFLEW_LOW, -1, -1, -1, 0x1B), UN, BITS, BITS, pshuflw, "sse2" },
	{ x86_ins (OP_PSHUFFLEW_HIGH, -1, -1, -1, 0x39), UN, BITS, BITS, pshufhw, "sse2" },
	CIS (OP_PSHRW, 3, BITS, psrlwi),
	CIS (OP_PSARW, 3, BITS, psrawi),
	CIS (OP_PSHLW, 3, BITS, psllwi),
	CIS (OP_PSHRD, 3, BITS, psrldi),
	CIS (OP_PSARD, 3, BITS, psradi),
	CIS (OP_PSHLD, 3, BITS, pslldi),
	CIS (OP_PSHRQ, 3, BITS, psrlqi),
	CIS (OP_PSHLQ, 3, BITS, psllqi),
	CU (OP_SQRTPS, FLOATS, sqrtps, "sse2"),
	CU (OP_RSQRTPS, FLOATS, rsqrtps, "sse2"),
	CU (OP_RCPPS, FLOATS, rcpps, "sse2"),
	CU (OP_CVTDQ2PS, BITS, cvtdq2ps, "sse2"),
	CU (OP_CVTPS2PD, FLOATS, cvtps2pd, "sse2"),
	CU (OP_SQRTPD, DOUBLES, sqrtpd, "sse2"),
	CU (OP_CVTPD2PS, DOUBLES, cvtpd2ps, "sse2"),
	CU (OP_CVTPS2DQ, FLOATS, cvtps2dq, "sse2"),
	CU (OP_CVTTPD2DQ, DOUBLES, cvttpd2dq, "sse2"),
	CU (OP_DUPPD, DOUBLES, movddup, "sse3"),
	CU (OP_CVTPD2DQ, DOUBLES, cvtpd2dq, "sse2"),
	CU (OP_DUPPS_LOW, FLOATS, movsldup, "sse3"),
	CU (OP_DUPPS_HIGH, FLOATS, movshdup, "sse3"),
	CU (OP_CVTDQ2PD, BITS, cvtdq2pd, "sse2"),
	CU (OP_CVTTPS2DQ, FLOATS, cvttps2dq, "sse2"),
	CU (OP_XMOVE, BITS, movaps, "sse2"),
};

// The comparisons are spelled out because __builtin_cpu_supports needs a string literal and cannot
// take the variable. A name that is not matched is answered as sse4.2, so a row with a new feature
// needs its own branch here.
bool
cpu_has (const char *feature)
{
	if (!strcmp (feature, "sse2"))
		return __builtin_cpu_supports ("sse2");
	if (!strcmp (feature, "sse3"))
		return __builtin_cpu_supports ("sse3");
	if (!strcmp (feature, "sse4.1"))
		return __builtin_cpu_supports ("sse4.1");
	return __builtin_cpu_supports ("sse4.2");
}

TEST (SseRun, LanesMatchTheIntrinsics)
{
	// Two different registers in both orders, and one register in both roles. The last pair checks
	// that a source is read before it is overwritten.
	const int regs2 [][2] = { { 1, 2 }, { 7, 0 }, { 4, 4 } };
	int ran = 0, skipped = 0;
	for (auto &c : lane_cases) {
		// This has to come before the reference function is called, since that function would
		// itself execute an instruction the processor lacks.
		if (!cpu_has (c.feature)) {
			skipped++;
			continue;
		}
		for (auto &rp : regs2)
			for (int round = 0; round < 4; round++) {
				// The table is constant, so the registers are filled into a copy.
				OrvaInst ins = c.proto;
				int d = rp [0], s = rp [1];
				fill (xin [d], c.fa);
				// With equal registers a second fill would replace the first operand with data of
				// the other kind.
				if (s != d)
					fill (xin [s], c.fb);
				if (c.form == BIN) {
					ins.dreg = ins.sreg1 = d;
					ins.sreg2 = s;
				} else {
					ins.dreg = d;
					ins.sreg1 = s;
				}
				// For a one-operand form both a and b are loaded from the source, and the
				// reference uses a. For the other form a comes from the destination, which is the
				// first operand.
				V a = load (xin [c.form == BIN ? d : s]);
				V b = load (xin [s]);
				V want = c.ref (a, b);
				run (ins);
				EXPECT_EQ (lanes (want), lanes (xout [d])) << orva_inst_name (ins.opcode) << " d=" << d << " s=" << s;
				// The other seven registers, including a separate source, must come out as they
				// went in. This finds an instruction that uses a scratch register or writes its
				// result to the wrong one.
				for (int x = 0; x < 8; x++) {
					if (x != d) {
						EXPECT_EQ (lanes (xin [x]), lanes (xout [x])) << orva_inst_name (ins.opcode) << " touched xmm" << x;
					}
				}
				ran++;
			}
	}
	// Guards against a run that passes because nearly everything was skipped. A case counts 3
	// register pairs times 4 rounds, 12 runs, so at least 84 cases have to execute.
	EXPECT_GT (ran, 1000);
	if (skipped)
		printf ("skipped %d opcodes the processor does not have\n", skipped);
}

// The base register ESI holds the address of memory, and the displacements 16 and 32 choose the
// block. Expected values come from the bytes put into memory or xin beforehand.
TEST (SseRun, MovesThroughMemoryAndIntegerRegisters)
{
	X86TestRegs in = {};
	fill (xin [3], BITS);
	fill (memory, BITS);
	in.r [X86_ESI] = (uint32_t) (uintptr_t) memory;

	run (x86_ins (OP_LOADX_MEMBASE, 5, X86_ESI, -1, 16), in);
	EXPECT_EQ (lanes (memory + 16), lanes (xout [5]));
	run (x86_ins (OP_LOADX_ALIGNED_MEMBASE, 6, X86_ESI, -1, 32), in);
	EXPECT_EQ (lanes (memory + 32), lanes (xout [6]));
	for (int op : { OP_STOREX_MEMBASE_REG, OP_STOREX_MEMBASE, OP_STOREX_ALIGNED_MEMBASE_REG, OP_STOREX_NTA_MEMBASE_REG }) {
		// Clearing the area for each opcode keeps one store from passing on the bytes left by the
		// one before. It also makes the check at offset 32 meaningful, as a store that writes past
		// its 16 bytes would leave something there.
		memset (memory, 0, sizeof memory);
		run (x86_ins (op, X86_ESI, 3, -1, 16), in);
		EXPECT_EQ (lanes (xin [3]), lanes (memory + 16)) << orva_inst_name (op);
		EXPECT_EQ (lanes (_mm_setzero_si128 ()), lanes (memory + 32)) << orva_inst_name (op);
	}
	OrvaInst prefetch = x86_ins (OP_PREFETCH_MEMBASE, -1, X86_ESI, -1, 0);
	// Hint 1 is prefetcht0. A prefetch has no visible result, so this run shows merely that the
	// instruction executes and returns.
	prefetch.backend.arg_info = 1;
	run (prefetch, in);

	// The register starts with random bits, so the zeros found afterwards come from the
	// instruction.
	fill (xin [2], BITS);
	run (x86_ins (OP_XZERO, 2));
	EXPECT_EQ (lanes (_mm_setzero_si128 ()), lanes (xout [2]));

	in.r [X86_EDI] = 0x89abcdef;
	run (x86_ins (OP_ICONV_TO_X, 4, X86_EDI), in);
	// movd clears the upper three lanes, and the intrinsic does the same, so the comparison covers
	// the full register.
	EXPECT_EQ (lanes (_mm_cvtsi32_si128 ((int) 0x89abcdef)), lanes (xout [4]));
	X86TestRegs out = run (x86_ins (OP_EXTRACT_MASK, X86_ECX, 3), in);
	EXPECT_EQ ((uint32_t) _mm_movemask_epi8 (load (xin [3])), out.r [X86_ECX]);
	out = run (x86_ins (OP_EXTRACT_I4, X86_EDX, 3), in);
	EXPECT_EQ ((uint32_t) _mm_cvtsi128_si32 (load (xin [3])), out.r [X86_EDX]);
}

// Reads 16-bit element k from little-endian bytes and zero-extends it: the bytes 0x34 and 0x12
// give 0x1234.
uint32_t
word (const uint8_t *b, int k)
{
	return (uint32_t) (b [2 * k] | b [2 * k + 1] << 8);
}

TEST (SseRun, ElementExtractionAndInsertion)
{
	for (int round = 0; round < 8; round++) {
		fill (xin [1], BITS);
		V a = load (xin [1]);
		uint8_t b [16];
		memcpy (b, xin [1], 16);
		// Just the first two words are tried, because these opcodes fetch the lowest 32 bits with
		// movd and shift within them. For the same reason the byte loop below stops at 4.
		for (int k = 0; k < 2; k++) {
			X86TestRegs out = run (x86_ins (OP_EXTRACT_I2, X86_EBX, 1, -1, k));
			// The chain of casts sign-extends the element as movsx does: 0x8001 becomes
			// 0xffff8001. The unsigned checks leave the upper bits zero.
			EXPECT_EQ ((uint32_t) (int32_t) (int16_t) word (b, k), out.r [X86_EBX]) << k;
			out = run (x86_ins (OP_EXTRACT_U2, X86_ESI, 1, -1, k));
			EXPECT_EQ ((uint32_t) word (b, k), out.r [X86_ESI]) << k;
		}
		for (int k = 0; k < 4; k++) {
			X86TestRegs out = run (x86_ins (OP_EXTRACT_I1, X86_ECX, 1, -1, k));
			EXPECT_EQ ((uint32_t) (int32_t) (int8_t) b [k], out.r [X86_ECX]) << k;
			out = run (x86_ins (OP_EXTRACT_U1, X86_EDX, 1, -1, k));
			EXPECT_EQ ((uint32_t) b [k], out.r [X86_EDX]) << k;
		}
		// This form uses pextrw, which addresses any of the eight words, so an element beyond the
		// low 32 bits can be tested.
		X86TestRegs out = run (x86_ins (OP_EXTRACTX_U2, X86_EDI, 1, -1, 5));
		EXPECT_EQ ((uint32_t) _mm_extract_epi16 (a, 5), out.r [X86_EDI]);

		X86TestRegs in = {};
		// The upper half is random as well, so inserting a word shows that it is ignored, and
		// inserting a doubleword shows that it is used.
		in.r [X86_EDX] = rng ();
		run (x86_ins (OP_INSERT_I2, 1, 1, X86_EDX, 6), in);
		EXPECT_EQ (lanes (_mm_insert_epi16 (a, (int) in.r [X86_EDX], 6)), lanes (xout [1]));
		run (x86_ins (OP_INSERTX_I4_SLOW, 1, 1, X86_EDX, 2), in);
		// Doubleword 2 covers words 4 and 5, so the expected value is built from two word inserts,
		// low half first. The generated code shifts EDX, but the copy in this test is untouched
		// because run takes the registers by value.
		EXPECT_EQ (lanes (_mm_insert_epi16 (_mm_insert_epi16 (a, (int) (in.r [X86_EDX] & 0xFFFF), 4),
		                   (int) (in.r [X86_EDX] >> 16), 5)),
		        lanes (xout [1]));

		/* the front end passes the word that holds the byte and the new byte, sign-extended when
		 * it is a signed byte: the other byte of the word must survive either */
		for (int k : { 4, 5, 14, 15 }) {
			for (bool sign : { false, true }) {
				in.r [X86_EAX] = word (b, k / 2);
				// Setting bit 7 makes the byte negative: 0x05 becomes 0x85 and is passed as
				// 0xffffff85. With the old word 0x1234, inserting it at an even byte must give
				// 0x1285 and at an odd byte 0x8534, so the sign bits must not reach the
				// neighbouring byte.
				in.r [X86_ECX] = sign ? (uint32_t) (int32_t) (int8_t) (rng () | 0x80) : rng () & 0xFF;
				run (x86_ins (OP_INSERTX_U1_SLOW, 1, X86_EAX, X86_ECX, k), in);
				uint8_t want [16];
				memcpy (want, b, 16);
				want [k] = (uint8_t) in.r [X86_ECX];
				EXPECT_EQ (lanes (want), lanes (xout [1])) << "byte " << k << (sign ? ", negative" : "");
			}
		}
	}
}

TEST (SseRun, TransfersThroughTheX87Stack)
{
	fill (xin [2], DOUBLES);
	// This value is exact in a float as well as in a double, so the float insertions below involve
	// no rounding.
	fin = -1234.5625;
	for (int k = 0; k < 2; k++) {
		/* the other double stays (a scalar load would clear the upper one) */
		run (x86_ins (OP_INSERTX_R8_SLOW, 2, 2, -1, k));
		double want [2];
		memcpy (want, xin [2], 16);
		want [k] = fin;
		EXPECT_EQ (lanes ((uint8_t *) want), lanes (xout [2])) << k;

		// Each run reloads its registers from xin, so the extraction sees the original doubles and
		// not the value inserted just before.
		run (x86_ins (OP_EXTRACT_R8, -1, 2, -1, k));
		double lane;
		memcpy (&lane, xin [2] + 8 * k, 8);
		EXPECT_EQ (lane, fout) << k;
	}
	for (int k = 0; k < 4; k++) {
		fill (xin [6], FLOATS);
		run (x86_ins (OP_INSERTX_R4_SLOW, 6, 6, -1, k));
		float want [4];
		memcpy (want, xin [6], 16);
		// The value is narrowed by the store to a 4-byte slot, which the cast to float reproduces.
		// The three other floats must stay as they were.
		want [k] = (float) fin;
		EXPECT_EQ (lanes ((uint8_t *) want), lanes (xout [6])) << k;
	}
	X86TestRegs in = {};
	float f = 3.25f;
	// The bit pattern of the float is placed in an integer register. The opcode must treat those
	// bits as a float and push the number 3.25, not convert the integer.
	memcpy (&in.r [X86_EBX], &f, 4);
	run (x86_ins (OP_ICONV_TO_R8_RAW, -1, X86_EBX), in);
	EXPECT_EQ (3.25, fout);

	run (x86_ins (OP_FCONV_TO_R8_X, 5));
	// A scalar load from memory clears the upper double, and _mm_set_sd puts a zero there too.
	EXPECT_EQ (lanes (_mm_castpd_si128 (_mm_set_sd (fin))), lanes (xout [5]));
	run (x86_ins (OP_EXPAND_R8, 0));
	EXPECT_EQ (lanes (_mm_castpd_si128 (_mm_set1_pd (fin))), lanes (xout [0]));
	run (x86_ins (OP_EXPAND_R4, 7));
	EXPECT_EQ (lanes (_mm_castps_si128 (_mm_set1_ps ((float) fin))), lanes (xout [7]));
}

TEST (SseRun, Broadcasts)
{
	X86TestRegs in = {};
	in.r [X86_EBX] = 0x12345678;
	in.r [X86_ESI] = 0x9abcdef0;
	// The bits above the byte 0x85 differ from it on purpose. The second byte, 0xfe, has to be
	// replaced by a copy of the low one before the word is spread, otherwise 0xfe would show up in
	// the result.
	in.r [X86_EDX] = 0xfffffe85;
	run (x86_ins (OP_EXPAND_I1, 3, X86_EDX), in);
	EXPECT_EQ (lanes (_mm_set1_epi8 ((char) 0x85)), lanes (xout [3]));
	run (x86_ins (OP_EXPAND_I2, 4, X86_ESI), in);
	// Only the low half of 0x9abcdef0 counts for a 16-bit broadcast, so the lanes hold 0xdef0.
	EXPECT_EQ (lanes (_mm_set1_epi16 ((short) 0xdef0)), lanes (xout [4]));
	run (x86_ins (OP_EXPAND_I4, 1, X86_EBX), in);
	EXPECT_EQ (lanes (_mm_set1_epi32 (0x12345678)), lanes (xout [1]));
}

/* cvttsd2si and the narrowing the conversion asks for, as the C casts do it from the
 * truncated 32-bit value (out of range: the integer indefinite 0x80000000). */
TEST (SseRun, DoubleToIntegerConversions)
{
	// OP_FLOAT_CONV_TO_I is expected to behave like OP_FLOAT_CONV_TO_I4 here, as pointers and
	// native integers are 32 bits wide; neither matches a narrowing branch below, so t itself is
	// the expected value.
	const int sources [] = { OP_FLOAT_CONV_TO_I4, OP_FLOAT_CONV_TO_I, OP_FLOAT_CONV_TO_I1, OP_FLOAT_CONV_TO_U1,
		OP_FLOAT_CONV_TO_I2, OP_FLOAT_CONV_TO_U2 };
	// The values test truncation toward zero, overflow and narrowing. 2.9 gives 2 and -2.9 gives
	// -2. 300.7 gives 300, or 0x12c, whose low byte is 44. -200.5 gives -200, whose low byte 0x38
	// reads as 56 whether signed or not. 70000.25 gives 0x11170, which leaves 4464 in 16 bits.
	// 1e10 does not fit, and the low bits of its 0x80000000 narrow to 0.
	for (double v : { 2.9, -2.9, 1e10, -1e10, 300.7, -200.5, 70000.25, 0.0 }) {
		// Just the low double is written. The upper half keeps whatever an earlier test put there,
		// which cvttsd2si does not read.
		memcpy (xin [5], &v, 8);
		int32_t t = _mm_cvttsd_si32 (_mm_set_sd (v));
		for (int src : sources) {
			// EAX is used because the byte conversions extend from the low byte of the
			// destination, which must be addressable.
			OrvaInst ins = x86_ins (OP_XCONV_R8_TO_I4, X86_EAX, 5);
			ins.backend.source_opcode = src;
			X86TestRegs out = run (ins);
			// The casts narrow t, and the result is widened to int32_t again according to the
			// signedness of the narrow type, matching movsx and movzx.
			int32_t want = src == OP_FLOAT_CONV_TO_I1 ? (int8_t) t : src == OP_FLOAT_CONV_TO_U1 ? (uint8_t) t :
			        src == OP_FLOAT_CONV_TO_I2                                                  ? (int16_t) t :
			        src == OP_FLOAT_CONV_TO_U2                                                  ? (uint16_t) t :
			                                                                                      t;
			EXPECT_EQ ((uint32_t) want, out.r [X86_EAX]) << v << " " << orva_inst_name (src);
		}
	}
}

} // namespace
