// The handler-block guard on a hand-made frame: the word at the frame's EBP plus the clause's
// exception-variable offset points at the finally block's return-address slot; an address
// within the method's code is replaced by the guard, one outside it is left alone, and the old
// value comes back either way.
#include <gtest/gtest.h>

#include "metadata/runtime/jit-info.h"
#include "mini/exec/jit-helpers.h"

namespace {

TEST (HandlerBlockGuard, ReplacesAReturnAddressInsideTheMethodOnly)
{
	static guint8 code [64];
	guint8 *start = code + 16;
	const int size = 32;
	gpointer guard = (gpointer) 0x7777;
	const struct {
		gpointer value;
		bool replaced;
	} cases [] = {
		{ start, true },
		{ start + 10, true },
		{ start + size, true },
		{ start - 1, false },
		{ start + size + 1, false },
		{ nullptr, false },
		{ (gpointer) 0x1234, false },
	};
	for (auto &c : cases) {
		alignas (OrvaJitInfo) guint8 storage [sizeof (OrvaJitInfo) + sizeof (OrvaJitExceptionInfo)] = {};
		OrvaJitInfo *ji = (OrvaJitInfo *) storage;
		ji->code_start = start;
		ji->code_size = size;
		ji->num_clauses = 1;
		OrvaJitExceptionInfo *clause = &ji->clauses [0];
		clause->flags = 2;
		clause->exvar_offset = -8;

		gpointer slot = c.value;
		guint32 frame [8] = {};
		guint32 *ebp = &frame [4];
		ebp [-2] = (guint32) (gsize) &slot;
		OrvaContext ctx = {};
		ctx.ebp = (guint32) (gsize) ebp;

		gpointer old = orva_arch_install_handler_block_guard (ji, clause, &ctx, guard);
		EXPECT_EQ (c.value, old) << c.value;
		EXPECT_EQ (c.replaced ? guard : c.value, slot) << c.value;
	}
}

} // namespace
