/* Writes to a variable held in a register: the value widened by its type, stored where the
 * frame's register really lives (a callee's save slot, or the context the thread resumes with). */
#include <gtest/gtest.h>

#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "mini/x86/x86-registers.h"
#include "metadata/types/type-records.h"

namespace {

const guint32 SENTINEL = 0xAAAAAAAAu;

struct RegCase {
	const char *what;
	int type;
	gint64 value; /* its low `size` bytes are stored */
	int size;
	guint32 word;
};

const RegCase cases [] = {
	{ "i1 sign-extended", ORVA_TYPE_I1, -7, 1, 0xFFFFFFF9u },
	{ "u1 zero-extended", ORVA_TYPE_U1, 200, 1, 0x000000C8u },
	{ "boolean", ORVA_TYPE_BOOLEAN, 1, 1, 1u },
	{ "i2 sign-extended", ORVA_TYPE_I2, -1000, 2, 0xFFFFFC18u },
	{ "char zero-extended", ORVA_TYPE_CHAR, 0xFFFF, 2, 0x0000FFFFu },
	{ "i4", ORVA_TYPE_I4, -5, 4, 0xFFFFFFFBu },
	{ "i8 keeps its low half", ORVA_TYPE_I8, 0x100000002ll, 8, 2u },
};

class RegisterWrite : public ::testing::Test {
protected:
	void SetUp () override
	{
		memset (&frame, 0, sizeof (frame));
		memset (&tls, 0, sizeof (tls));
		orva_arch_context_set_int_reg (&frame.ctx, X86_EBX, SENTINEL);
		orva_arch_context_set_int_reg (&tls.restore_ctx, X86_EBX, SENTINEL);
	}
	OrvaType type_of (int code, gboolean byref = FALSE)
	{
		OrvaType t;
		memset (&t, 0, sizeof (t));
		t.type = (guint32) code;
		t.byref = byref ? 1 : 0;
		return t;
	}
	OrvaDebuggerFrame frame;
	OrvaDebuggerTlsData tls;
};

/* The stopped frame: the register is live, so the thread's restore context takes the word. */
TEST_F (RegisterWrite, LiveRegisterGoesToTheRestoreContext)
{
	for (const RegCase &c : cases) {
		SetUp ();
		OrvaType t = type_of (c.type);
		gint64 v = c.value;
		ASSERT_EQ (store_register_var (&frame, &tls, X86_EBX, &t, (guint8 *) &v, c.size), ERR_OK) << c.what;
		EXPECT_EQ (orva_arch_context_get_int_reg (&tls.restore_ctx, X86_EBX), c.word) << c.what;
		EXPECT_EQ (orva_arch_context_get_int_reg (&frame.ctx, X86_EBX), c.word) << c.what;
	}
}

/* A frame below: a callee saved the register on the stack, and restores it from there. */
TEST_F (RegisterWrite, SavedRegisterGoesToItsSlot)
{
	for (const RegCase &c : cases) {
		SetUp ();
		gsize slot = SENTINEL;
		frame.reg_locations [X86_EBX] = &slot;
		OrvaType t = type_of (c.type);
		gint64 v = c.value;
		ASSERT_EQ (store_register_var (&frame, &tls, X86_EBX, &t, (guint8 *) &v, c.size), ERR_OK) << c.what;
		EXPECT_EQ (slot, c.word) << c.what;
		EXPECT_EQ (orva_arch_context_get_int_reg (&tls.restore_ctx, X86_EBX), SENTINEL) << c.what;
		EXPECT_EQ (orva_arch_context_get_int_reg (&frame.ctx, X86_EBX), c.word) << c.what;
	}
}

/* A by-reference variable: the register holds the address; the value goes there. */
TEST_F (RegisterWrite, ByReferenceWritesThroughTheRegister)
{
	gint32 target = 1;
	orva_arch_context_set_int_reg (&frame.ctx, X86_ESI, (guint32) (gsize) &target);
	OrvaType t = type_of (ORVA_TYPE_I4, TRUE);
	gint32 v = -42;
	ASSERT_EQ (store_register_var (&frame, &tls, X86_ESI, &t, (guint8 *) &v, 4), ERR_OK);
	EXPECT_EQ (target, -42);
	EXPECT_EQ (orva_arch_context_get_int_reg (&frame.ctx, X86_ESI), (guint32) (gsize) &target);
}

TEST_F (RegisterWrite, OddSizeRefusedAndNothingWritten)
{
	OrvaType t = type_of (ORVA_TYPE_VALUETYPE);
	guint8 v [3] = { 1, 2, 3 };
	EXPECT_EQ (store_register_var (&frame, &tls, X86_EBX, &t, v, 3), ERR_NO_DEBUG_INFO);
	EXPECT_EQ (orva_arch_context_get_int_reg (&tls.restore_ctx, X86_EBX), SENTINEL);
	EXPECT_EQ (orva_arch_context_get_int_reg (&frame.ctx, X86_EBX), SENTINEL);
}

} // namespace
