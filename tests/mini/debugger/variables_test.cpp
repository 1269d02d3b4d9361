/* Reading a frame's variable by its location: every mode, and the stored pointers that may still
 * be null (an indirect argument, a value type's address, shared-generic records) refused
 * without being followed. */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "mini/debugger/debugger-agent-internals.h"
#include "mini/x86/x86-registers.h"
#include "metadata/types/type-records.h"

namespace {

const guint32 MODE_REG = ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER, MODE_REGOFFSET = ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET,
              MODE_DEAD = ORVA_DEBUG_VAR_ADDRESS_MODE_DEAD, MODE_INDIR = ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR,
              MODE_GSHAREDVT = ORVA_DEBUG_VAR_ADDRESS_MODE_GSHAREDVT_LOCAL,
              MODE_VTADDR = ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR;

class VarRead : public ::testing::Test {
protected:
	void SetUp () override
	{
		memset (&ctx, 0, sizeof (ctx));
		memset (&jit, 0, sizeof (jit));
		memset (frame, 0, sizeof (frame));
		memset (&i4, 0, sizeof (i4));
		i4.type = ORVA_TYPE_I4;
		orva_arch_context_set_int_reg (&ctx, X86_EBP, (guint32) (gsize) frame);
		orva_arch_context_set_int_reg (&ctx, X86_EBX, 55);
		buffer_init (&buf, 64);
	}
	void TearDown () override { buffer_free (&buf); }

	/* The error, and the int written (or -1 when nothing was written). */
	std::pair<ErrorCode, gint64> read (guint32 index, gint32 offset = 0)
	{
		OrvaDebugVarInfo var;
		memset (&var, 0, sizeof (var));
		var.index = index;
		var.offset = offset;
		buf.p = buf.buf;
		ErrorCode err = add_var (&buf, &jit, &i4, &var, &ctx, NULL, FALSE);
		if (buf.p == buf.buf)
			return { err, -1 };
		EXPECT_EQ (buf.p - buf.buf, 5);
		EXPECT_EQ (buf.buf [0], ORVA_TYPE_I4);
		return { err, (gint64) (gint32) ((buf.buf [1] << 24) | (buf.buf [2] << 16) | (buf.buf [3] << 8) | buf.buf [4]) };
	}

	OrvaContext ctx;
	OrvaDebugMethodJitInfo jit;
	gsize frame [8];
	OrvaType i4;
	OrvaAgentBuffer buf;
};

TEST_F (VarRead, EachModeAndTheNullPointersItMayHold)
{
	gint32 cell = 77;
	frame [0] = 1234;                 /* ebp + 0: the value itself */
	frame [1] = (gsize) &cell;        /* ebp + 4: a pointer to it */
	frame [2] = 0;                    /* ebp + 8: a pointer not stored yet */
	struct {
		const char *what;
		guint32 index;
		gint32 offset;
		ErrorCode err;
		gint64 value;
	} cases [] = {
		{ "register", MODE_REG | X86_EBX, 0, ERR_OK, 55 },
		{ "register + offset", MODE_REGOFFSET | X86_EBP, 0, ERR_OK, 1234 },
		{ "indirect", MODE_INDIR | X86_EBP, 4, ERR_OK, 77 },
		{ "value-type address", MODE_VTADDR | X86_EBP, 4, ERR_OK, 77 },
		{ "indirect through null", MODE_INDIR | X86_EBP, 8, ERR_NO_DEBUG_INFO, -1 },
		{ "value-type address null", MODE_VTADDR | X86_EBP, 8, ERR_NO_DEBUG_INFO, -1 },
		{ "dead", MODE_DEAD, 0, ERR_NO_DEBUG_INFO, -1 },
		{ "two registers (never produced)", 0x20000000u | X86_EBX, 0, ERR_NO_DEBUG_INFO, -1 },
		{ "register past the last", MODE_REG | 9, 0, ERR_NO_DEBUG_INFO, -1 },
		{ "shared-generic local without its records", MODE_GSHAREDVT | 0, 0, ERR_NO_DEBUG_INFO, -1 },
	};
	for (const auto &c : cases) {
		auto got = read (c.index, c.offset);
		EXPECT_EQ (got.first, c.err) << c.what;
		EXPECT_EQ (got.second, c.value) << c.what;
	}
}

/* A shared-generic local lives at the locals area + the runtime-info entry of its slot; either
 * record still null answers ERR_NO_DEBUG_INFO. */
TEST_F (VarRead, SharedGenericLocal)
{
	gint32 area [4] = { 0, 0, 99, 0 };
	gsize info [4] = { 16, 0, 0, 8 }; /* size, then the entries: slot 2 is at byte 8 */
	OrvaDebugVarInfo info_var, locals_var;
	memset (&info_var, 0, sizeof (info_var));
	memset (&locals_var, 0, sizeof (locals_var));
	info_var.index = MODE_REG | X86_ESI;
	locals_var.index = MODE_REGOFFSET | X86_EBP;
	locals_var.offset = 12;
	jit.gsharedvt_info_var = &info_var;
	jit.gsharedvt_locals_var = &locals_var;

	struct {
		const char *what;
		gsize info, locals;
		ErrorCode err;
		gint64 value;
	} cases [] = {
		{ "both records", (gsize) info, (gsize) area, ERR_OK, 99 },
		{ "no runtime info", 0, (gsize) area, ERR_NO_DEBUG_INFO, -1 },
		{ "no locals area", (gsize) info, 0, ERR_NO_DEBUG_INFO, -1 },
	};
	for (const auto &c : cases) {
		orva_arch_context_set_int_reg (&ctx, X86_ESI, (guint32) c.info);
		frame [3] = c.locals;
		auto got = read (MODE_GSHAREDVT | 2);
		EXPECT_EQ (got.first, c.err) << c.what;
		EXPECT_EQ (got.second, c.value) << c.what;
	}
}

} // namespace
