// Register names, register-number access to contexts and the LMF records.
#include <gtest/gtest.h>

#include <string.h>
#include <ucontext.h>

#include "mini/x86/x86-registers.h"

namespace {

TEST (X86Registers, Names)
{
	EXPECT_STREQ ("%eax", orva_arch_regname (0));
	EXPECT_STREQ ("%esp", orva_arch_regname (4));
	EXPECT_STREQ ("%edi", orva_arch_regname (7));
	// Both 8, one past %edi, and -1 give the fallback string, so either side of the range is
	// covered.
	EXPECT_STREQ ("unknown", orva_arch_regname (8));
	EXPECT_STREQ ("unknown", orva_arch_regname (-1));
	EXPECT_STREQ ("%fr7", orva_arch_fregname (7));
	EXPECT_STREQ ("unknown", orva_arch_fregname (100));
	EXPECT_STREQ ("%xmm3", orva_arch_xregname (3));
	EXPECT_STREQ ("unknown", orva_arch_xregname (8));
}

// The context's field order is not the register order.
TEST (X86Registers, ContextAccessByRegisterNumber)
{
	// Indexed by register number, valued in bytes: ECX is register 1 but lies at offset 8, because
	// EBX, register 3, takes offset 4.
	const size_t offsets [8] = { 0, 8, 12, 4, 20, 16, 24, 28 };
	for (int reg = 0; reg < 8; ++reg) {
		OrvaContext ctx;
		memset (&ctx, 0, sizeof ctx);
		orva_arch_context_set_int_reg (&ctx, reg, 0xabc0 + reg);
		guint32 word;
		// Reading the raw bytes pins the layout itself. A setter and getter that agreed on a wrong
		// slot would still pass the round trip below.
		memcpy (&word, (char *) &ctx + offsets [reg], 4);
		EXPECT_EQ (0xabc0u + reg, word) << "register " << reg;
		EXPECT_EQ (0xabc0u + reg, orva_arch_context_get_int_reg (&ctx, reg));
	}
}

TEST (X86RegistersDeathTest, ContextAccessOutsideTheRegisters)
{
	OrvaContext ctx = {};
	EXPECT_DEATH (orva_arch_context_get_int_reg (&ctx, 8), "should not be reached");
	EXPECT_DEATH (orva_arch_context_set_int_reg (&ctx, -1, 0), "should not be reached");
}

TEST (X86Registers, SignalContextConversion)
{
	ucontext_t uc;
	memset (&uc, 0, sizeof uc);
	greg_t *g = uc.uc_mcontext.gregs;
	// Each register gets a different value, so two swapped fields cannot go unnoticed in the
	// memcmp.
	g [REG_EAX] = 1;
	g [REG_EBX] = 2;
	g [REG_ECX] = 3;
	g [REG_EDX] = 4;
	g [REG_EBP] = 5;
	g [REG_ESP] = 6;
	g [REG_ESI] = 7;
	g [REG_EDI] = 8;
	g [REG_EIP] = 9;
	g [REG_EFL] = 0x246;
	OrvaContext ctx;
	orva_arch_sigctx_to_orvactx (&uc, &ctx);
	OrvaContext expected = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	EXPECT_EQ (0, memcmp (&expected, &ctx, sizeof ctx));
	EXPECT_EQ ((gpointer) 9, orva_arch_ip_from_context (&uc));

	// Register 4 is ESP. The write back must carry it and EIP over while leaving the flags at
	// 0x246.
	orva_arch_context_set_int_reg (&ctx, 4, 0x1000);
	ctx.eip = 0x2000;
	orva_arch_orvactx_to_sigctx (&ctx, &uc);
	EXPECT_EQ (0x1000, g [REG_ESP]);
	EXPECT_EQ (0x2000, g [REG_EIP]);
	EXPECT_EQ (0x246, g [REG_EFL]);
}

TEST (X86Registers, LmfChainFlags)
{
	OrvaLMF lmf = {};
	// The low bits of the link hold flags: 0x1001 is address 0x1000 plus the trampoline flag.
	lmf.previous_lmf = 0x1001;
	EXPECT_EQ (0x1000u, lmf.previous_lmf & ~(guint32) ORVA_LMF_FLAGS_MASK);
	EXPECT_TRUE (lmf.previous_lmf & ORVA_LMF_FLAG_TRAMPOLINE);

	OrvaLMFExt ext = {};
	orva_arch_init_lmf_ext (&ext, (gpointer) 0x5000);
	// 0x5000 comes back as 0x5002, so the extended record is marked by bit 1, and its ebp field
	// holds the record's own address.
	EXPECT_EQ (0x5002u, ext.lmf.previous_lmf);
	EXPECT_EQ ((guint32) (gsize) &ext, ext.lmf.ebp);
}

} // namespace
