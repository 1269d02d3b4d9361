// Variables in EAX, ECX and EDX: which of five variables live across a loop take a caller-saved
// register beside the three callee-saved ones, given what the loop's blocks do, and what the
// local allocator does in a block where a variable holds one.
#include <gtest/gtest.h>

#include <string>

#include "mini/passes/live-ranges.h"
#include "mini/passes/local-regalloc.h"
#include "mini/passes/var-regalloc.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-registers.h"
#include "tests/mini/ir_fixture.h"
#include "tests/mini/passes/register-allocation/opt_regs_support.h"

namespace {

// R8 counts the loop BB1-BB2 up to R9; R10, R11 and R12 are read after it, in BB3. The loop
// body is the case's, BB4 follows the loop's exit and is the case's too; a case's text
// starting with '!' goes to the start of BB3 instead.
std::string
loop_text (const char *body, const char *after)
{
	std::string exit = after [0] == '!' ? after + 1 : "";
	if (after [0] == '!')
		after = "";
	return std::string ("BB0: -> BB1\niconst R8 <- [0]\niconst R9 <- [100]\niconst R10 <- [1]\n"
	                    "iconst R11 <- [2]\niconst R12 <- [3]\nbr [B1]\n"
	                    "BB1: -> BB2 BB3\nicompare R8 R9\nint_blt [B2B3]\n"
	                    "BB2: -> BB1\n") +
	        body + "int_add_imm R8 <- R8 [1]\nbr [B1]\n" +
	        "BB3: -> BB4\n" + exit + "int_add R20 <- R10 R11\nint_add R21 <- R20 R12\n"
	                                 "storei4_membase_reg [%esi + 0x0] <- R21\nbr [B4]\n"
	                                 "BB4:\n" +
	        after;
}

struct Allocation {
	std::string regs; // of R8 to R12, "-" for memory
	std::string loop_mask; // caller-saved registers the local allocator leaves in BB2
};

Allocation
allocate (const char *body, const char *after, bool body_is_handler, int ret_type = -1)
{
	VarMethod m (loop_text (body, after).c_str ());
	OrvaCompile *cfg = m.cfg ();
	// a return value in R7: the loop's counter and bound take the next two numbers
	if (ret_type >= 0) {
		cfg->ret = m.ir.new_ins (OP_ARG);
		cfg->ret->dreg = 7;
		cfg->ret->type = ret_type;
	}
	cfg->opt |= ORVA_OPT_LINEARS;
	cfg->rs = orva_regstate_new ();
	std::vector<OrvaInst *> vars;
	for (int r = 8; r <= 12; ++r)
		vars.push_back (m.var (r));
	for (int b = 1; b <= 2; ++b)
		m.ir.block (b)->nesting = 1;
	if (body_is_handler)
		m.ir.block (2)->region = ORVA_REGION_MAKE (0, ORVA_REGION_CATCH, ORVA_EXCEPTION_CLAUSE_NONE);
	orva_analyze_liveness (cfg);
	OrvaegList *list = nullptr;
	for (OrvaInst *v : vars)
		list = orvaeg_g_list_append (list, m.mv (v));
	list = orva_varlist_sort (cfg, list, ORVA_VARLIST_FIRST_USE);
	guint32 used = 0;
	orva_linear_scan (cfg, list, orva_scan_int_regs (cfg), &used);
	Allocation a;
	for (OrvaInst *v : vars) {
		int reg = m.mv (v)->reg;
		a.regs += std::string (a.regs.empty () ? "" : " ") + (reg >= 0 ? orva_arch_regname (reg) : "-");
		if (reg >= 0) {
			EXPECT_EQ (OP_REGVAR, v->opcode);
		}
	}
	// the prolog saves callee-saved registers only
	EXPECT_EQ (0u, used & ORVA_ARCH_CALLER_REGS);
	guint32 mask = orva_regstate_block_var_regs (cfg->rs, m.ir.block (2));
	for (int r : { X86_EAX, X86_ECX, X86_EDX })
		if (mask & (1u << r))
			a.loop_mask += std::string (a.loop_mask.empty () ? "" : " ") + orva_arch_regname (r);
	orva_regstate_free (cfg->rs);
	cfg->rs = nullptr;
	return a;
}

TEST (CallerSavedVars, WhichVariablesTakeThemTable)
{
	struct {
		const char *what;
		const char *body;
		const char *after;
		bool handler;
		Allocation want;
	} cases [] = {
		{ "a loop of additions: EDX and ECX for the fourth and fifth", "int_add R10 <- R10 R11\nint_add R11 <- R11 R12\n",
		        "", false, { "%edi %esi %ebx %edx %ecx", "%ecx %edx" } },
		// The division fixes EAX and EDX; ECX stays, its variable the divisor. The bound, read
		// least, goes to memory.
		{ "a division: ECX only", "int_div R13 <- R10 R11\nint_add R12 <- R12 R13\n", "", false,
		        { "%edi - %ebx %ecx %esi", "%ecx" } },
		// The count in EDX would leave the shift ECX alone, with no register for its copy of
		// R10: the count loses it, and scanned again takes the bound's ESI; R12 takes EDX.
		{ "a shift by a variable: not ECX", "int_shl R13 <- R10 R11\nint_add R12 <- R12 R13\n", "", false,
		        { "%edi - %ebx %esi %edx", "%edx" } },
		{ "a call in the loop: callee-saved registers only", "voidcall\nint_add R10 <- R10 R11\n", "", false,
		        { "%edi - %ebx %esi -", "" } },
		{ "a call where the variables are dead leaves them their registers", "int_add R10 <- R10 R11\n",
		        "voidcall\n", false, { "%edi %esi %ebx %edx %ecx", "%ecx %edx" } },
		{ "a byte store of a variable", "storei1_membase_reg [R10 + 0x0] <- R11\nint_add R10 <- R10 R12\n", "",
		        false, { "%edi %esi %ebx %edx %ecx", "%ecx %edx" } },
		{ "a handler: callee-saved registers only", "int_add R10 <- R10 R11\n", "", true,
		        { "%edi - %ebx %esi -", "" } },
		// Two sources that are not variables need two registers: one caller-saved variable
		// goes back to memory, and scanned again the other takes EDX.
		{ "an instruction that needs two registers", "iconst R14 <- [1]\niconst R15 <- [2]\nint_add R13 <- R14 R15\n"
		                                             "int_add R10 <- R10 R13\n",
		        "", false, { "%edi %esi %ebx - %edx", "%edx" } },
		// Outside loops spills are allowed, an instruction still needs its registers.
		{ "an instruction that needs two registers after the loop", "int_add R10 <- R10 R11\n",
		        "!iconst R14 <- [1]\niconst R15 <- [2]\nint_add R13 <- R14 R15\nstorei4_membase_reg [%esi + 0x8] <- R13\n",
		        false, { "%edi %esi %ebx %edx -", "%edx" } },
		// Three values live at once in the loop: with one register taken the local allocator
		// would spill there, so no caller-saved register is taken.
		{ "three values at once in the loop",
		        "iconst R14 <- [1]\niconst R15 <- [2]\niconst R16 <- [3]\nint_add R13 <- R14 R15\n"
		        "int_add R13 <- R13 R16\nint_add R10 <- R10 R13\n",
		        "", false, { "%edi %esi %ebx - -", "" } },
		// One value read by two instructions takes one register, not one per read: the
		// loop keeps both caller-saved variables.
		{ "a value read twice in the loop", "iconst R13 <- [1]\nint_add R10 <- R10 R13\nint_add R11 <- R11 R13\n"
		                                    "int_add R12 <- R12 R10\n",
		        "", false, { "%edi %esi %ebx %edx %ecx", "%ecx %edx" } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.what);
		Allocation got = allocate (c.body, c.after, c.handler);
		EXPECT_EQ (c.want.regs, got.regs);
		EXPECT_EQ (c.want.loop_mask, got.loop_mask);
	}
}

// The return value goes to EAX (a 64-bit one to EAX:EDX) at the method's end: a 32-bit one
// bars nothing from the variables whose numbers follow its own.
TEST (CallerSavedVars, TheReturnValueBarsOnlyItsOwnRegisterNumbers)
{
	const char *body = "int_add R10 <- R10 R11\nint_add R11 <- R11 R12\n";
	struct {
		int ret_type;
		Allocation want;
	} cases [] = {
		{ STACK_I4, { "%edi %esi %ebx %edx %ecx", "%ecx %edx" } },
		{ STACK_OBJ, { "%edi %esi %ebx %edx %ecx", "%ecx %edx" } },
		// R8 and R9 are the halves of a 64-bit value: the loop's blocks read them
		{ STACK_I8, { "%edi - %ebx %ecx %esi", "%ecx" } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.ret_type);
		Allocation got = allocate (body, "", false, c.ret_type);
		EXPECT_EQ (c.want.regs, got.regs);
		EXPECT_EQ (c.want.loop_mask, got.loop_mask);
	}
}

// Block 0 allocated with variables in the given caller-saved registers (the global allocator's
// record for it); the result in the IR text form.
std::string
allocate_block (const char *text, guint32 var_regs)
{
	IrCompile ir;
	OrvaCompile *cfg = ir.cfg;
	cfg->rs = orva_regstate_new ();
	cfg->frame_reg = X86_EBP;
	EXPECT_NE (nullptr, ir.parse (text));
	OrvaBasicBlock *bb = ir.block (0);
	bb->max_vreg = (guint32) cfg->next_vreg + 2;
	guint32 *masks = (guint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (guint32) * (gsize) (bb->block_num + 1));
	masks [bb->block_num] = var_regs;
	cfg->rs->block_var_regs = masks;
	cfg->rs->block_var_regs_len = bb->block_num + 1;
	cfg->rs->var_regs_all = var_regs;
	orva_local_regalloc (cfg, bb);
	std::string out = ir.dump (bb);
	orva_regstate_free (cfg->rs);
	cfg->rs = nullptr;
	return out;
}

TEST (CallerSavedVars, LocalAllocatorLeavesTheVariablesRegistersTable)
{
	struct {
		const char *what;
		guint32 var_regs;
		const char *in, *out;
	} cases [] = {
		{ "temporaries take the other two", 1u << X86_ECX,
		        "iconst R8 <- [1]\niconst R9 <- [2]\nint_add R10 <- R8 R9\nint_add %ecx <- %ecx R10\n",
		        "iconst %eax <- [1]\niconst %edx <- [2]\nint_add %eax <- %eax %edx clobbers: 1\n"
		        "int_add %ecx <- %ecx %eax clobbers: 1\n" },
		// Three values live at once and one register left: the others wait in spill slots.
		{ "short of registers, values spill rather than take the variable's", (1u << X86_ECX) | (1u << X86_EDX),
		        "iconst R8 <- [1]\niconst R9 <- [2]\niconst R10 <- [3]\nstorei4_membase_reg [%ecx + 0x0] <- R8\n"
		        "storei4_membase_reg [%ecx + 0x4] <- R9\nstorei4_membase_reg [%edx + 0x8] <- R10\n",
		        "iconst %eax <- [1]\nstore_membase_reg [%ebp + 0xfffffff4] <- %eax\niconst %eax <- [2]\n"
		        "store_membase_reg [%ebp + 0xfffffff8] <- %eax\niconst %eax <- [3]\n"
		        "store_membase_reg [%ebp + 0xfffffffc] <- %eax\nload_membase %eax <- [%ebp + 0xfffffff4]\n"
		        "storei4_membase_reg [%ecx] <- %eax\nload_membase %eax <- [%ebp + 0xfffffff8]\n"
		        "storei4_membase_reg [%ecx + 0x4] <- %eax\nload_membase %eax <- [%ebp + 0xfffffffc]\n"
		        "storei4_membase_reg [%edx + 0x8] <- %eax\n" },
		// Two-address with the variable as source 1: the destination is a copy, the variable
		// stays.
		{ "the variable as source 1 of a two-address instruction", 1u << X86_EDX,
		        "iconst R9 <- [2]\nint_sub R10 <- %edx R9\nstorei4_membase_reg [%esi + 0x0] <- R10\n",
		        "iconst %ecx <- [2]\nmove %eax <- %edx\nint_sub %eax <- %eax %ecx clobbers: 1\n"
		        "storei4_membase_reg [%esi] <- %eax\n" },
		// A byte store of the variable's value goes through a byte register of the allocator's.
		{ "a byte store of a variable in a caller-saved register", 1u << X86_EAX,
		        "storei1_membase_reg [%esi + 0x0] <- %eax\n",
		        "move %ecx <- %eax\nstorei1_membase_reg [%esi] <- %ecx\n" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.what);
		EXPECT_EQ (c.out, allocate_block (c.in, c.var_regs));
	}
}

} // namespace
