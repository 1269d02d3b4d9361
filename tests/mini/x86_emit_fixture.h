/*
 * A compile context with a code buffer and blocks built by hand, for tests of the x86
 * emitter, and a way to run what it emitted.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mini/ir/jit-core.h"
#include "mini/x86/x86-emit.h"
#include "x86_test_support.h"

/* An instruction as the allocator leaves it (hard registers). */
OrvaInst x86_ins (int op, int dreg = -1, int sreg1 = -1, int sreg2 = -1, gint32 c0 = 0, gint32 c1 = 0);

struct X86EmitFixture {
	OrvaCompile cfg;

	explicit X86EmitFixture (guint32 opt = ORVA_OPT_CMOV, guint32 code_size = 4096);
	~X86EmitFixture ();
	X86EmitFixture (const X86EmitFixture &) = delete;
	X86EmitFixture &operator= (const X86EmitFixture &) = delete;

	OrvaBasicBlock *new_bb ();
	/* A copy of proto from the compile pool, appended to the block. */
	OrvaInst *add (OrvaBasicBlock *bb, const OrvaInst &proto);
	/* A conditional branch with its pair of targets. */
	OrvaInst *add_branch (OrvaBasicBlock *bb, int op, OrvaBasicBlock *true_bb, OrvaBasicBlock *false_bb);
	void emit (OrvaBasicBlock *bb);
	std::vector<uint8_t> code (uint32_t from, uint32_t to) const;
	std::string hex (uint32_t from, uint32_t to) const;
	/* The patch of that type at that offset, or nullptr. */
	OrvaJumpInfo *find_patch (int type, int ip) const;
	int count_patches () const;
};

/* The bytes one instruction produces in a block of its own (compile options opt). */
std::string x86_emit_one_hex (const OrvaInst &ins, guint32 opt = ORVA_OPT_CMOV);

/* The fixture's code [0, code_len) copied into a runner; EXC patches lead to a stub that sets
 * the raised flag and leaves through the epilogue. */
struct X86Program {
	X86TestRunner runner;
	uint8_t *exc_stub;

	explicit X86Program (const X86EmitFixture &fx);
	~X86Program ();
	X86Program (const X86Program &) = delete;
	X86Program &operator= (const X86Program &) = delete;

	X86TestRegs run (X86TestRegs regs, bool *raised = nullptr) const;
};
