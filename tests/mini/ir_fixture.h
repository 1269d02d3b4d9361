// Test support for the JIT's IR passes: a compile context with its memory pool, and a text
// form of IR parsed into its blocks.
//
// The text form is the instruction printer's own output, one instruction per line:
//
//   BB0: -> BB1 BB2          a block header with its successors (predecessors follow)
//   iconst R8 [5]
//   int_add R10 <- R8 R9 clobbers: 1
//   storei4_membase_reg [%ebp + 0xfffffff8] <- %eax
//   loadi4_membase %ecx <- [%ebp + -8]
//   icompare_imm R10 [3]
//   int_blt [B1B2]
//
// Registers are "R<n>" or a hard register name ("%eax", "%fr0", "%xmm1"); "<-" ends the
// destination. A memory operand "[base + offset]" (or "[base]") sets the base register and
// inst_offset. A bracketed number is inst_c0 of iconst, the value of i8const / r8const /
// r4const, and inst_imm of every other opcode; "[B<n>]" / "[B<n>B<m>]" are branch targets;
// "[<c0> (R1, R2)]" the arguments of a phi; "il: <hex>" the IL offset of a sequence point.
// "clobbers: ..." and text after '#' are ignored. Without a header the instructions go to
// block 0.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mini/ir/compile-context.h"
#include "mini/ir/jit-core.h"

// Classes the class-loader double reports as enumerations, with their base type.
std::map<OrvaClass *, OrvaType *> &enum_basetypes ();

// JIT helpers the helper-lookup double knows, by address.
void register_test_icall (const char *name, gconstpointer func);

// Names the generic-context info types by the double of the JIT core's lookup.
const char *test_rgctx_info_type_name (int type);

struct IrCompile {
	OrvaCompile *cfg;
	std::vector<OrvaBasicBlock *> blocks;

	IrCompile ();
	~IrCompile ();
	IrCompile (const IrCompile &) = delete;
	IrCompile &operator= (const IrCompile &) = delete;

	// Parses the text into blocks (replacing any earlier ones); the first block is the entry,
	// the last one the current block. next_vreg becomes one past the highest vreg named.
	// A malformed line fails the running test and returns NULL.
	OrvaBasicBlock *parse (const char *text);
	OrvaBasicBlock *block (int block_num);
	// The i-th instruction of a block (NULL past its end).
	OrvaInst *ins (OrvaBasicBlock *bb, int i);
	int count (OrvaBasicBlock *bb);
	// The printer's lines for the block's instructions, without the leading blank.
	std::string dump (OrvaBasicBlock *bb);
	// A new zeroed instruction (a call record for call opcodes) from the compile pool.
	OrvaInst *new_ins (int opcode);
};

// One instruction printed as orva_print_ins prints it (leading blank and newline removed).
std::string print_one (OrvaInst *ins);
