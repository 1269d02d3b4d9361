// Local register allocator: one small block per rule, written in the IR text form.
#include <gtest/gtest.h>

#include <string>

#include "mini/passes/local-regalloc.h"
#include "mini/x86/x86-desc.h"
#include "mini/x86/x86-lowering.h"
#include "mini/x86/x86-registers.h"
#include "tests/mini/ir_fixture.h"

namespace {

// Allocates hard registers for small parsed blocks and checks the rewritten code, the spill slots,
// the frame size and the printed trace. The fixture owns the register state from construction to
// destruction. run() parses a text and allocates block 0, while again() allocates one block of a
// method already parsed, which lets tests set fields first or take several blocks in turn. The
// allocator works from the last instruction to the first, so registers in the expected texts are
// easiest to follow from the bottom up. Slots and frame size live in the method and carry over
// from block to block.
struct Alloc : IrCompile {
	// What the allocator printed during the latest again(); each call replaces it.
	std::string trace;

	Alloc ()
	{
		cfg->rs = orva_regstate_new ();
		// Spill slots are addressed from this register, which is why spills appear as negative
		// offsets from %ebp.
		cfg->frame_reg = X86_EBP;
	}
	~Alloc () { orva_regstate_free (cfg->rs); }

	// Parses the text, gives every block the limit the lowering pass records (room for the
	// halves of a 64-bit vreg included) and allocates block 0 as the code generator does.
	OrvaBasicBlock *run (const char *text, int verbose = 0)
	{
		OrvaBasicBlock *bb = parse (text);
		// A text that does not parse gives a null block, which callers check with ASSERT_NE before
		// using it.
		if (!bb)
			return nullptr;
		// Allocation always starts with block 0, whichever block the parser returned.
		bb = block (0);
		bb->max_vreg = (guint32) cfg->next_vreg + 2;
		return again (bb, verbose);
	}

	OrvaBasicBlock *again (OrvaBasicBlock *bb, int verbose = 0)
	{
		// A limit the caller has already set is kept; only a block without one gets the default.
		if (!bb->max_vreg)
			bb->max_vreg = (guint32) cfg->next_vreg + 2;
		// Slot numbers start again from 1 in each block, so different blocks use the same places
		// in the frame.
		cfg->spill_counter = 0;
		cfg->verbose_level = verbose;
		testing::internal::CaptureStdout ();
		orva_local_regalloc (cfg, bb);
		// Text still held in the stdio buffer has to be written out before the capture ends, or it
		// would be missing from the trace.
		fflush (stdout);
		trace = testing::internal::GetCapturedStdout ();
		cfg->verbose_level = 0;
		return bb;
	}

	OrvaCallInst *call_at (OrvaBasicBlock *bb, int i) { return (OrvaCallInst *) ins (bb, i); }
};

// The whole dump has to match out exactly, including inserted moves, spills and the clobber notes.
struct Case {
	const char *name;
	const char *in;
	const char *out;
};

void
run_cases (const Case *cases, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		// A new fixture per case gives an empty frame, so the first int spill is at 0xfffffffc,
		// that is -4, the next at -8 and the third at -12.
		Alloc a;
		OrvaBasicBlock *bb = a.run (cases [i].in);
		// A parse failure leaves this helper at once, so the cases after it are not run.
		ASSERT_NE (nullptr, bb) << cases [i].name;
		EXPECT_EQ (cases [i].out, a.dump (bb)) << cases [i].name << "\ninput:\n"
		                                       << cases [i].in;
	}
}

TEST (LocalRegalloc, EmptyBlockIsUntouchedAndSilent)
{
	Alloc a;
	// Tracing is switched on here, so the empty trace shows that not even the block header is
	// printed when there is nothing to allocate.
	OrvaBasicBlock *bb = a.run ("BB0:\n", 3);
	ASSERT_NE (nullptr, bb);
	EXPECT_EQ (nullptr, bb->code);
	EXPECT_EQ ("", a.trace);
	EXPECT_EQ (0, a.cfg->spill_counter);
}

// Entries 0 and 2 are also used by index in other tests, so new cases belong at the end. In entry
// 2, going backwards, R12 gets EAX, R11 ECX and R10 EDX. The shift needs its count in ECX, so R11
// is pushed out: a load placed after the shift brings it back into ECX, and a store is placed
// after its definition, which by then uses EAX. One value can thus sit in different registers
// before and after a spill.
const Case rules [] = {
	{ "a move whose source dies there gets the destination's register",
	        "iconst R9 <- [5]\n"
	        "move R10 <- R9\n"
	        "storei4_membase_reg [%esi + 0x0] <- R10\n",
	        "iconst %eax <- [5]\n"
	        "move %eax <- %eax\n"
	        "storei4_membase_reg [%esi] <- %eax\n" },
	{ "two-address add whose first source stays live gets a copy",
	        "iconst R8 <- [1]\n"
	        "iconst R9 <- [2]\n"
	        "int_add R10 <- R8 R9\n"
	        "storei4_membase_reg [%esi + 0x0] <- R10\n"
	        "storei4_membase_reg [%esi + 0x4] <- R8\n",
	        "iconst %eax <- [1]\n"
	        "iconst %edx <- [2]\n"
	        "move %ecx <- %eax\n"
	        "int_add %ecx <- %ecx %edx clobbers: 1\n"
	        "storei4_membase_reg [%esi] <- %ecx\n"
	        "storei4_membase_reg [%esi + 0x4] <- %eax\n" },
	{ "shift count moves to ECX; ECX's value is spilled and reloaded after",
	        "iconst R11 <- [11]\n"
	        "iconst R12 <- [12]\n"
	        "iconst R8 <- [8]\n"
	        "iconst R9 <- [3]\n"
	        "int_shl R10 <- R8 R9\n"
	        "storei4_membase_reg [%esi + 0x0] <- R10\n"
	        "storei4_membase_reg [%esi + 0x4] <- R11\n"
	        "storei4_membase_reg [%esi + 0x8] <- R12\n",
	        "iconst %eax <- [11]\n"
	        "store_membase_reg [%ebp + 0xfffffffc] <- %eax\n"
	        "iconst %eax <- [12]\n"
	        "iconst %edx <- [8]\n"
	        "iconst %ecx <- [3]\n"
	        "int_shl %edx <- %edx %ecx clobbers: 1\n"
	        "load_membase %ecx <- [%ebp + 0xfffffffc]\n"
	        "storei4_membase_reg [%esi] <- %edx\n"
	        "storei4_membase_reg [%esi + 0x4] <- %ecx\n"
	        "storei4_membase_reg [%esi + 0x8] <- %eax\n" },
	{ "a value in EDX across a division is stored after its definition and reloaded after",
	        "iconst R8 <- [100]\n"
	        "iconst R9 <- [7]\n"
	        "int_rem_un R11 <- R8 R9\n"
	        "iconst R12 <- [50]\n"
	        "iconst R13 <- [5]\n"
	        "int_div R10 <- R12 R13\n"
	        "storei4_membase_reg [%esi + 0x0] <- R10\n"
	        "storei4_membase_reg [%esi + 0x4] <- R11\n",
	        "iconst %eax <- [100]\n"
	        "iconst %ecx <- [7]\n"
	        "int_rem_un %edx <- %eax %ecx clobbers: a\n"
	        "store_membase_reg [%ebp + 0xfffffffc] <- %edx\n"
	        "iconst %eax <- [50]\n"
	        "iconst %ecx <- [5]\n"
	        "int_div %eax <- %eax %ecx clobbers: d\n"
	        "load_membase %edx <- [%ebp + 0xfffffffc]\n"
	        "storei4_membase_reg [%esi] <- %eax\n"
	        "storei4_membase_reg [%esi + 0x4] <- %edx\n" },
	{ "a byte-register result for a global register is computed in EAX..EDX and copied",
	        "iconst R8 <- [1]\n"
	        "iconst R9 <- [2]\n"
	        "icompare R8 R9\n"
	        "int_ceq %ebx <-\n",
	        "iconst %eax <- [1]\n"
	        "iconst %ecx <- [2]\n"
	        "icompare %eax %ecx\n"
	        "int_ceq %eax <-\n"
	        "move %ebx <- %eax\n" },
	{ "the comparand of a compare-and-swap takes EAX, its other sources never do",
	        "iconst R8 <- [4096]\n"
	        "iconst R9 <- [2]\n"
	        "iconst R10 <- [3]\n"
	        "iconst R12 <- [4]\n"
	        "atomic_cas_i4 R11 <- R8 R9 R10\n"
	        "storei4_membase_reg [%esi + 0x0] <- R11\n"
	        "storei4_membase_reg [%esi + 0x4] <- R10\n"
	        "storei4_membase_reg [%esi + 0x8] <- R12\n",
	        "iconst %ecx <- [4096]\n"
	        "iconst %edx <- [2]\n"
	        "iconst %eax <- [3]\n"
	        "store_membase_reg [%ebp + 0xfffffff4] <- %eax\n"
	        "iconst %eax <- [4]\n"
	        "store_membase_reg [%ebp + 0xfffffff8] <- %eax\n"
	        "load_membase %eax <- [%ebp + 0xfffffff4]\n"
	        "store_membase_reg [%ebp + 0xfffffffc] <- %eax\n"
	        "atomic_cas_i4 %eax <- [%ecx + 0x0] %edx %eax\n"
	        "move %edx <- %eax\n"
	        "load_membase %eax <- [%ebp + 0xfffffff8]\n"
	        "load_membase %ecx <- [%ebp + 0xfffffffc]\n"
	        "storei4_membase_reg [%esi] <- %edx\n"
	        "storei4_membase_reg [%esi + 0x4] <- %ecx\n"
	        "storei4_membase_reg [%esi + 0x8] <- %eax\n" },
	{ "a vreg written twice may get two registers",
	        "iconst R8 <- [1]\n"
	        "storei4_membase_reg [%esi + 0x0] <- R8\n"
	        "iconst R9 <- [2]\n"
	        "iconst R8 <- [3]\n"
	        "storei4_membase_reg [%esi + 0x4] <- R8\n"
	        "storei4_membase_reg [%esi + 0x8] <- R9\n",
	        "iconst %eax <- [1]\n"
	        "storei4_membase_reg [%esi] <- %eax\n"
	        "iconst %eax <- [2]\n"
	        "iconst %ecx <- [3]\n"
	        "storei4_membase_reg [%esi + 0x4] <- %ecx\n"
	        "storei4_membase_reg [%esi + 0x8] <- %eax\n" },
	{ "eviction takes the lowest usable register, never one of the instruction's sources",
	        "iconst R8 <- [1]\n"
	        "iconst R9 <- [2]\n"
	        "iconst R10 <- [3]\n"
	        "iconst R11 <- [4096]\n"
	        "storei4_membase_reg [R11 + 0x0] <- R8\n"
	        "storei4_membase_reg [%esi + 0x0] <- R9\n"
	        "iconst R12 <- [5]\n"
	        "storei4_membase_reg [%esi + 0x4] <- R10\n"
	        "storei4_membase_reg [%esi + 0x8] <- R12\n"
	        "storei4_membase_reg [%esi + 0xc] <- R8\n",
	        "iconst %eax <- [1]\n"
	        "iconst %ecx <- [2]\n"
	        "store_membase_reg [%ebp + 0xfffffffc] <- %ecx\n"
	        "iconst %edx <- [3]\n"
	        "iconst %ecx <- [4096]\n"
	        "storei4_membase_reg [%ecx] <- %eax\n"
	        "load_membase %ecx <- [%ebp + 0xfffffffc]\n"
	        "storei4_membase_reg [%esi] <- %ecx\n"
	        "iconst %ecx <- [5]\n"
	        "storei4_membase_reg [%esi + 0x4] <- %edx\n"
	        "storei4_membase_reg [%esi + 0x8] <- %ecx\n"
	        "storei4_membase_reg [%esi + 0xc] <- %eax\n" },
	{ "a shift count evicted below is stored from ECX before the shift",
	        "iconst R9 <- [3]\n"
	        "iconst R8 <- [8]\n"
	        "int_shl R10 <- R8 R9\n"
	        "iconst R11 <- [1]\n"
	        "iconst R12 <- [2]\n"
	        "iconst R13 <- [3]\n"
	        "storei4_membase_reg [%esi] <- R11\n"
	        "storei4_membase_reg [%esi + 0x4] <- R12\n"
	        "storei4_membase_reg [%esi + 0x8] <- R10\n"
	        "storei4_membase_reg [%esi + 0xc] <- R13\n"
	        "storei4_membase_reg [%esi + 0x10] <- R9\n",
	        "iconst %ecx <- [3]\n"
	        "iconst %edx <- [8]\n"
	        "store_membase_reg [%ebp + 0xfffffffc] <- %ecx\n"
	        "int_shl %edx <- %edx %ecx clobbers: 1\n"
	        "iconst %eax <- [1]\n"
	        "iconst %ecx <- [2]\n"
	        "store_membase_reg [%ebp + 0xfffffff8] <- %ecx\n"
	        "iconst %ecx <- [3]\n"
	        "storei4_membase_reg [%esi] <- %eax\n"
	        "load_membase %eax <- [%ebp + 0xfffffff8]\n"
	        "storei4_membase_reg [%esi + 0x4] <- %eax\n"
	        "load_membase %eax <- [%ebp + 0xfffffffc]\n"
	        "storei4_membase_reg [%esi + 0x8] <- %edx\n"
	        "storei4_membase_reg [%esi + 0xc] <- %ecx\n"
	        "storei4_membase_reg [%esi + 0x10] <- %eax\n" },
};

TEST (LocalRegalloc, Rules)
{
	run_cases (rules, sizeof (rules) / sizeof (rules [0]));
}

TEST (LocalRegalloc, SelfMoveIsLeftForTheSecondPeepholePass)
{
	Alloc a;
	OrvaBasicBlock *bb = a.run (rules [0].in);
	// R9 ends at the move and shares EAX with R10, leaving move %eax <- %eax. The allocator keeps
	// it; this later pass takes it out.
	orva_arch_peephole_pass_2 (a.cfg, bb);
	EXPECT_EQ ("iconst %eax <- [5]\nstorei4_membase_reg [%esi] <- %eax\n", a.dump (bb));
}

TEST (LocalRegalloc, ValuesLiveAcrossACallAreSpilledButNotItsResult)
{
	Alloc a;
	OrvaBasicBlock *bb = a.run ("iconst R8 <- [1]\n"
	                            "iconst R9 <- [2]\n"
	                            "iconst R10 <- [3]\n"
	                            "call R11 <-\n"
	                            "storei4_membase_reg [%esi] <- R8\n"
	                            "storei4_membase_reg [%esi + 0x4] <- R9\n"
	                            "storei4_membase_reg [%esi + 0x8] <- R10\n");
	// The call destroys EAX, ECX and EDX, so the three values live across it are each stored right
	// after being defined and loaded again behind the call. As none has to stay in a register
	// until the call, all three definitions can use EAX. Slots are numbered from the bottom up:
	// R10 is met first and has -4, R8 last and has -12. The call's own result also takes EAX
	// without causing a spill.
	EXPECT_EQ (
	        "iconst %eax <- [1]\n"
	        "store_membase_reg [%ebp + 0xfffffff4] <- %eax\n"
	        "iconst %eax <- [2]\n"
	        "store_membase_reg [%ebp + 0xfffffff8] <- %eax\n"
	        "iconst %eax <- [3]\n"
	        "store_membase_reg [%ebp + 0xfffffffc] <- %eax\n"
	        "call %eax <- clobbers: c\n"
	        "load_membase %eax <- [%ebp + 0xfffffffc]\n"
	        "load_membase %ecx <- [%ebp + 0xfffffff8]\n"
	        "load_membase %edx <- [%ebp + 0xfffffff4]\n"
	        "storei4_membase_reg [%esi] <- %edx\n"
	        "storei4_membase_reg [%esi + 0x4] <- %ecx\n"
	        "storei4_membase_reg [%esi + 0x8] <- %eax\n",
	        a.dump (bb));
}

TEST (LocalRegalloc, LongCallResultIsInEaxAndEdx)
{
	Alloc a;
	// The two halves of long vreg R8 are R9 and R10, so these stores read the low and the high
	// half.
	OrvaBasicBlock *bb = a.run ("lcall R8 <-\n"
	                            "storei4_membase_reg [%esi] <- R9\n"
	                            "storei4_membase_reg [%esi + 0x4] <- R10\n");
	OrvaInst *call = a.ins (bb, 0);
	EXPECT_EQ (X86_EAX, call->dreg);
	// The dump names only the first result register of the call, so the second one is checked
	// here.
	EXPECT_EQ (X86_EDX, call->backend.reg3);
	EXPECT_EQ (
	        "lcall %eax <- clobbers: c\n"
	        "storei4_membase_reg [%esi] <- %eax\n"
	        "storei4_membase_reg [%esi + 0x4] <- %edx\n",
	        a.dump (bb));
}

TEST (LocalRegallocDeathTest, ReadingAVregDefinedInAnotherBlock)
{
	// Instructions are numbered from 1, so a born_in of 0 means that no instruction of the block
	// defines the vreg. A value that crosses blocks has to be in a variable or a hard register
	// before it gets here. The fixture is created inside the statement, so it lives in the process
	// that dies.
	EXPECT_DEATH (
	        {
		        Alloc a;
		        a.run ("storei4_membase_reg [%esi] <- R8\n");
	        },
	        "reginfo \\[sreg\\]\\.born_in > 0");
}

TEST (LocalRegallocDeathTest, OpcodeWithoutMachineDescription)
{
	int op = OP_LOAD;
	// The search finds an opcode without a description instead of naming one, so the test still
	// works when descriptions are added. The opcode's name serves both as the input and in the
	// expected message.
	while (orva_x86_has_desc (op))
		++op;
	std::string text = std::string (orva_inst_name (op)) + "\n";
	EXPECT_DEATH (
	        {
		        Alloc a;
		        a.run (text.c_str ());
	        },
	        std::string ("Opcode '") + orva_inst_name (op) + "' missing from machine description file\\.");
}

TEST (LocalRegallocDeathTest, GlobalAllocatorIsNotAvailable)
{
	// The function must stop the program when called, rather than return with nothing allocated.
	EXPECT_DEATH (
	        {
		        Alloc a;
		        orva_global_regalloc (a.cfg);
	        },
	        "should not be reached");
}

TEST (LocalRegalloc, SpillSlotsArePlacedOncePerBankAndShareAcrossBlocks)
{
	Alloc a;
	ASSERT_NE (nullptr, a.parse ("BB0:\n"
	                             "iconst R8 <- [1]\n"
	                             "voidcall\n"
	                             "storei4_membase_reg [%esi] <- R8\n"
	                             "BB1:\n"
	                             "r8const R9 <- [1.5]\n"
	                             "voidcall\n"
	                             "storer8_membase_reg [%esi] <- R9\n"
	                             "BB2:\n"
	                             "loadx_membase R10 <- [%esi]\n"
	                             "voidcall\n"
	                             "storex_membase [%esi] <- R10\n"
	                             "BB3:\n"
	                             "iconst R11 <- [2]\n"
	                             "voidcall\n"
	                             "storei4_membase_reg [%esi] <- R11\n"));
	// An uneven start makes the alignment visible. A 4-byte slot brings 10 to 14, rounded up to
	// 16, so the first int slot is at -16.
	a.cfg->frame_size = 10;
	OrvaBasicBlock *bb = a.again (a.block (0));
	EXPECT_EQ (16, a.cfg->frame_size);
	// The bank's offset array has 16 entries from the first spill on, though only slot 1 has a
	// place so far.
	EXPECT_EQ (16, a.cfg->spill_slot_offsets_len [ORVA_REG_INT]);
	EXPECT_EQ (-16, a.ins (bb, 1)->inst_offset);
	// Instruction 1 is the store and instruction 3 the load; both must use the same place.
	EXPECT_EQ (-16, a.ins (bb, 3)->inst_offset);
	EXPECT_EQ (
	        "iconst %eax <- [1]\n"
	        "store_membase_reg [%ebp + 0xfffffff0] <- %eax\n"
	        "voidcall clobbers: c\n"
	        "load_membase %eax <- [%ebp + 0xfffffff0]\n"
	        "storei4_membase_reg [%esi] <- %eax\n",
	        a.dump (bb));

	bb = a.again (a.block (1));
	// Floats have slots of their own, so slot 1 of this bank is new: 16 + 8 = 24, printed as
	// 0xffffffe8.
	EXPECT_EQ (24, a.cfg->frame_size);
	EXPECT_EQ (
	        "r8const %fr0 <- [1.500000]\n"
	        "storer8_membase_reg [%ebp + 0xffffffe8] <- %fr0\n"
	        "voidcall clobbers: c\n"
	        "loadr8_membase %fr0 <- [%ebp + 0xffffffe8]\n"
	        "storer8_membase_reg [%esi] <- %fr0\n",
	        a.dump (bb));

	bb = a.again (a.block (2));
	// A vector slot takes 16 bytes and is aligned to 16: 24 + 16 = 40, rounded up to 48, which
	// puts it at -48 or 0xffffffd0.
	EXPECT_EQ (48, a.cfg->frame_size);
	EXPECT_EQ (
	        "loadx_membase %xmm0 <- [%esi + 0x0]\n"
	        "storex_membase [%ebp + 0xffffffd0] <- %xmm0\n"
	        "voidcall clobbers: c\n"
	        "loadx_membase %xmm0 <- [%ebp + 0xffffffd0]\n"
	        "storex_membase [%esi] <- %xmm0\n",
	        a.dump (bb));

	// The first spill of every block is slot 1: the same place again.
	bb = a.again (a.block (3));
	// The int bank already has a place for slot 1, so the frame does not grow.
	EXPECT_EQ (48, a.cfg->frame_size);
	EXPECT_EQ (-16, a.ins (bb, 1)->inst_offset);
}

TEST (LocalRegalloc, SlotSixteenDoublesTheOffsetArray)
{
	Alloc a;
	OrvaBasicBlock *bb = a.parse ("iconst R8 <- [1]\n"
	                              "voidcall\n"
	                              "storei4_membase_reg [%esi] <- R8\n");
	bb->max_vreg = (guint32) a.cfg->next_vreg;
	a.cfg->spill_counter = 15;
	// The allocator is called directly because again() would set the spill counter back to 0.
	orva_local_regalloc (a.cfg, bb);
	EXPECT_EQ (16, a.cfg->spill_counter);
	// With the counter at 15 the next spill is number 16, one past the last index of a 16-entry
	// array, so the length goes to 32.
	EXPECT_EQ (32, a.cfg->spill_slot_offsets_len [ORVA_REG_INT]);
	for (int s = 0; s < 32; ++s) {
		// An entry of -1 means the slot has no place yet, and growing the array must fill the new
		// part with it as well.
		if (s != 16) {
			EXPECT_EQ (-1, a.cfg->spill_slot_offsets [ORVA_REG_INT][s]) << s;
		}
	}
	// Space is given out when a slot is first used, not by its number: slot 16 is the only one
	// placed and lies at -4.
	EXPECT_EQ (-4, a.cfg->spill_slot_offsets [ORVA_REG_INT][16]);
}

TEST (LocalRegalloc, ReferenceSpillUsesItsOwnSlotsAndMarksTheStore)
{
	Alloc a;
	OrvaBasicBlock *bb = a.parse ("iconst R8 <- [4096]\n"
	                              "voidcall\n"
	                              "storei4_membase_reg [%esi] <- R8\n");
	// Static storage starts zeroed, so R8, set on the next line, is the only vreg marked as a
	// reference.
	static gboolean refs [16];
	refs [8] = TRUE;
	a.cfg->ref_vregs = refs;
	a.cfg->ref_vregs_len = 16;
	a.cfg->gc_maps = 1;
	bb->max_vreg = (guint32) a.cfg->next_vreg;
	// The limit set above is kept by again(), and tracing is on for the check of the spill message
	// at the end.
	a.again (bb, 3);
	EXPECT_EQ (
	        "iconst %eax <- [4096]\n"
	        "store_membase_reg [%ebp + 0xfffffffc] <- %eax\n"
	        "gc_spill_slot_liveness_def\n"
	        "voidcall clobbers: c\n"
	        "load_membase %eax <- [%ebp + 0xfffffffc]\n"
	        "storei4_membase_reg [%esi] <- %eax\n",
	        a.dump (bb));
	// The marker comes directly after the store, since only from there on does the slot hold a
	// valid reference. It carries the slot number, 1, and the bank the slot belongs to.
	OrvaInst *marker = a.ins (bb, 2);
	EXPECT_EQ (OP_GC_SPILL_SLOT_LIVENESS_DEF, marker->opcode);
	EXPECT_EQ (1, marker->inst_c0);
	EXPECT_EQ (ORVA_REG_INT_REF, marker->inst_c1);
	EXPECT_EQ (16, a.cfg->spill_slot_offsets_len [ORVA_REG_INT_REF]);
	// The plain int bank was not touched, so reference slots and ordinary int slots do not mix.
	EXPECT_EQ (0, a.cfg->spill_slot_offsets_len [ORVA_REG_INT]);
	EXPECT_NE (std::string::npos, a.trace.find ("\tREF SPILLED STORE (1 at 0xfffffffc(%ebp)) R8 (from %eax)\n"))
	        << a.trace;
}

// Counts the instructions of one opcode by walking the list to its null end; a block without code
// gives 0.
int
count_op (OrvaBasicBlock *bb, int op)
{
	int n = 0;
	for (OrvaInst *i = bb->code; i; i = i->next)
		n += i->opcode == op;
	return n;
}

// A difference needs its sources in order: one exchange. A sum or product takes them as they
// stand, so the same order costs none.
TEST (LocalRegallocX87, SwappedSourcesTakeOneExchangeUnlessTheOperationCommutes)
{
	struct Case {
		const char *op;
		int exchanges;
		const char *code;
	} cases [] = {
		{ "float_sub", 1,
		        "r8const %fr1 <- [1.000000]\n"
		        "r8const %fr0 <- [2.000000]\n"
		        "x86_fxch\n"
		        "float_sub %fr0 <- %fr0 %fr1\n"
		        "storer8_membase_reg [%esi] <- %fr0\n" },
		{ "float_add", 0,
		        "r8const %fr1 <- [1.000000]\n"
		        "r8const %fr0 <- [2.000000]\n"
		        "float_add %fr0 <- %fr1 %fr0\n"
		        "storer8_membase_reg [%esi] <- %fr0\n" },
		{ "float_mul", 0,
		        "r8const %fr1 <- [1.000000]\n"
		        "r8const %fr0 <- [2.000000]\n"
		        "float_mul %fr0 <- %fr1 %fr0\n"
		        "storer8_membase_reg [%esi] <- %fr0\n" },
	};
	for (const Case &c : cases) {
		Alloc a;
		// R8 is loaded first and lies below R9, so R9 is on top at %fr0 and R8 at %fr1. The
		// operation names R9 as its first source, the opposite of the loading order. Subtraction
		// must give 2 - 1 and not 1 - 2, hence the exchange, while a sum or product is the same
		// either way.
		std::string code = std::string ("r8const R8 <- [1]\n"
		                                "r8const R9 <- [2]\n") +
		        c.op + " R10 <- R9 R8\n" + "storer8_membase_reg [%esi] <- R10\n";
		OrvaBasicBlock *bb = a.run (code.c_str ());
		EXPECT_EQ (c.exchanges, count_op (bb, OP_X86_FXCH)) << c.op;
		if (c.exchanges) {
			// The dump does not print the operand of the exchange, so its stack position, 1, is
			// checked separately.
			EXPECT_EQ (1, a.ins (bb, 2)->inst_imm) << c.op;
		}
		EXPECT_EQ (c.code, a.dump (bb)) << c.op;
	}
}

TEST (LocalRegallocX87, UnusedValuesArePoppedBeforeABranchToAnotherBlock)
{
	// The branch goes to BB1. With BB2 as the exit, BB1 is an ordinary block and must start with
	// an empty floating-point stack, so the two unread values are popped. With BB1 itself as the
	// exit, nothing is popped.
	for (int exit_block : { 2, 1 }) {
		Alloc a;
		ASSERT_NE (nullptr, a.parse ("BB0: -> BB1\n"
		                             "r8const R8 <- [1]\n"
		                             "r8const R9 <- [2]\n"
		                             "br [B1]\n"
		                             "BB1: -> BB2\n"
		                             "br [B2]\n"
		                             "BB2:\n"));
		a.cfg->bb_exit = a.block (exit_block);
		OrvaBasicBlock *bb = a.again (a.block (0));
		EXPECT_EQ (exit_block == 1 ? 0 : 2, count_op (bb, OP_X86_FPOP)) << a.dump (bb);
		// The pops have to come before the branch, as code behind it would not run.
		EXPECT_EQ (OP_BR, bb->last_ins->opcode);
	}
}

TEST (LocalRegallocX87, FloatMoveProducesNoCode)
{
	Alloc a;
	OrvaBasicBlock *bb = a.run ("r8const R8 <- [1]\n"
	                            "fmove R9 <- R8\n"
	                            "storer8_membase_reg [%esi] <- R9\n");
	EXPECT_EQ (0, count_op (bb, OP_X86_FXCH));
	// Three instructions went in and three remain, so the move needs nothing inserted around it.
	EXPECT_EQ (3, a.count (bb));
}

TEST (LocalRegallocX87DeathTest, NinthLiveValue)
{
	std::string text;
	// The values are not read, so none leaves the stack between loads. The x87 stack has eight
	// registers: the first eight loads find a depth of 0 to 7, and the ninth finds 8 and fails the
	// check.
	for (int i = 0; i < 9; ++i)
		text += "r8const R" + std::to_string (8 + i) + " <- [1]\n";
	EXPECT_DEATH (
	        {
		        Alloc a;
		        a.run (text.c_str ());
	        },
	        "sp < 8");
}

TEST (LocalRegalloc, TraceOfABlockWithASpill)
{
	Alloc a;
	a.run (rules [2].in, 3);
	// The numbers at the start of the lines are instruction positions, processed from 8 down to 1.
	// The load of R11 is therefore reported before its store: the shift at 5 frees ECX and inserts
	// the load, and the store follows only when the definition at 1 is reached. By then EAX is
	// free again, so R11 is defined and stored from EAX. %esi is read but not defined in the
	// block, and as a hard register it may have a birth position of 0.
	EXPECT_EQ (
	        "\n"
	        "LOCAL REGALLOC BLOCK 0:\n"
	        "\t1  iconst R11 <- [11]\n"
	        "\t2  iconst R12 <- [12]\n"
	        "\t3  iconst R8 <- [8]\n"
	        "\t4  iconst R9 <- [3]\n"
	        "\t5  int_shl R10 <- R8 R9 clobbers: 1\n"
	        "\t6  storei4_membase_reg [%esi] <- R10\n"
	        "\t7  storei4_membase_reg [%esi + 0x4] <- R11\n"
	        "\t8  storei4_membase_reg [%esi + 0x8] <- R12\n"
	        "liveness: %esi [6 - 0]\n"
	        "liveness: R8 [3 - 3]\n"
	        "liveness: R9 [4 - 4]\n"
	        "liveness: R10 [5 - 5]\n"
	        "liveness: R11 [1 - 1]\n"
	        "liveness: R12 [2 - 2]\n"
	        "processing:\t8  storei4_membase_reg [%esi + 0x8] <- R12\n"
	        "\tassigned sreg1 %eax to R12\n"
	        "\t8  storei4_membase_reg [%esi + 0x8] <- %eax\n"
	        "processing:\t7  storei4_membase_reg [%esi + 0x4] <- R11\n"
	        "\tassigned sreg1 %ecx to R11\n"
	        "\t7  storei4_membase_reg [%esi + 0x4] <- %ecx\n"
	        "processing:\t6  storei4_membase_reg [%esi] <- R10\n"
	        "\tassigned sreg1 %edx to R10\n"
	        "\t6  storei4_membase_reg [%esi] <- %edx\n"
	        "processing:\t5  int_shl R10 <- R8 R9 clobbers: 1\n"
	        "\tforced spill of R11\n"
	        "SPILLED LOAD (1 at 0xfffffffc(%ebp)) R11 (freed %ecx)\n"
	        "\tassigned dreg %edx to dest R10\n"
	        "\tfreeable %edx (R10) (born in 5)\n"
	        "\tassigned sreg1 %edx to R8\n"
	        "\t5  int_shl %edx <- %edx %ecx clobbers: 1\n"
	        "processing:\t4  iconst R9 <- [3]\n"
	        "\tassigned dreg %ecx to dest R9\n"
	        "\tfreeable %ecx (R9) (born in 4)\n"
	        "\t4  iconst %ecx <- [3]\n"
	        "processing:\t3  iconst R8 <- [8]\n"
	        "\tassigned dreg %edx to dest R8\n"
	        "\tfreeable %edx (R8) (born in 3)\n"
	        "\t3  iconst %edx <- [8]\n"
	        "processing:\t2  iconst R12 <- [12]\n"
	        "\tassigned dreg %eax to dest R12\n"
	        "\tfreeable %eax (R12) (born in 2)\n"
	        "\t2  iconst %eax <- [12]\n"
	        "processing:\t1  iconst R11 <- [11]\n"
	        "\tSPILLED STORE (1 at 0xfffffffc(%ebp)) R11 (from %eax)\n"
	        "\tassigned dreg %eax to dest R11\n"
	        "\tfreeable %eax (R11) (born in 1)\n"
	        "\t1  iconst %eax <- [11]\n",
	        a.trace);
}

} // namespace
