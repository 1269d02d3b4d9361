// The JIT's debug information: where variables live (write_variable's rules), the compact values
// and the blob of precompiled code, the line entries a compile records, and method-entry
// breakpoints.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mini/driver/debug-jit.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/front-end/seq-points.h"
#include "metadata/loader/mempool.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"

// Doubles: the registry is on and keeps a copy of the last record; classes need no set-up.
namespace {
// What the doubles below saw, shared by all tests in this binary. The copy in registered is
// shallow, so its pointers still lead into the caller's record; the line entries and the presence
// of `this' are therefore kept separately, and tests read those instead. Each registration
// replaces the previous one, while the counter only grows.
std::vector<OrvaDebugLineEntry> registered_lines;
OrvaDebugMethodJitInfo registered;
int registrations;
bool registered_this;
} // namespace

extern "C" gboolean
orva_debug_enabled (void)
{
	return TRUE;
}

extern "C" OrvaDebugMethodRecord *
orva_debug_add_method (OrvaMethod *, OrvaDebugMethodJitInfo *jit, OrvaDomain *)
{
	registrations++;
	registered = *jit;
	// The entries are copied during the call, while the caller's array is certain to exist.
	registered_lines.assign (jit->line_numbers, jit->line_numbers + jit->num_line_numbers);
	registered_this = jit->this_var != nullptr;
	return nullptr;
}

extern "C" gboolean
orva_class_init (OrvaClass *)
{
	// The classes in these tests are bare structs on the stack, so there is nothing to set up and
	// success is reported at once.
	return TRUE;
}

namespace {

std::vector<guint8>
encode (gint32 v)
{
	// The longest encoding takes five bytes, so eight are enough. The encoder reports the length
	// only through end, which points one past the last byte written.
	guint8 buf [8];
	guint8 *end;
	orva_debug_encode_value (v, buf, &end);
	return std::vector<guint8> (buf, end);
}

TEST (DebugValues, EveryWidthAtItsBoundaries)
{
	// The first byte tells the width. Values up to 0x7F take one byte, up to 0x3FFF two bytes
	// starting with bits 10, and up to 0x1FFFFFFF four bytes starting with bits 110. The rest,
	// negatives included, take 0xFF and then the full 32 bits, high byte first. So 16383 is 0x3FFF
	// and gives BF FF, while 16384 is 0x4000 and needs C0 00 40 00. The cases sit on both sides of
	// each limit.
	struct Case {
		gint32 value;
		std::vector<guint8> bytes;
	} cases [] = {
		{ 0, { 0x00 } },
		{ 127, { 0x7F } },
		{ 128, { 0x80, 0x80 } },
		{ 16383, { 0xBF, 0xFF } },
		{ 16384, { 0xC0, 0x00, 0x40, 0x00 } },
		{ 0x1FFFFFFF, { 0xDF, 0xFF, 0xFF, 0xFF } },
		{ 0x20000000, { 0xFF, 0x20, 0x00, 0x00, 0x00 } },
		{ -1, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
		{ -6, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFA } },
		{ (gint32) 0x80000000, { 0xFF, 0x80, 0x00, 0x00, 0x00 } },
	};
	for (const Case &c : cases)
		EXPECT_EQ (encode (c.value), c.bytes) << c.value;
}

OrvaDebugVarInfo
var (guint32 index, gint32 offset = 0)
{
	// The index holds the mode in its top four bits and a register or slot number below:
	// 0x10000005 is register 5 used as a base, with the offset added to it.
	OrvaDebugVarInfo v = {};
	v.index = index;
	v.offset = offset;
	return v;
}

// A blob of a method without parameters, `this' or locals, over the given line entries.
std::vector<guint8>
blob_of (std::vector<OrvaDebugLineEntry> lines, OrvaDebugMethodJitInfo jit = {}, gboolean has_this = FALSE)
{
	// These fixed values make every blob start with 40 03 50. Both parameters are taken by value,
	// so the caller's record stays unchanged and the line array lives until the encoding is done.
	jit.epilogue_begin = 0x40;
	jit.prologue_end = 3;
	jit.code_size = 0x50;
	jit.num_line_numbers = (guint32) lines.size ();
	jit.line_numbers = lines.data ();
	guint32 len = 0;
	guint8 *buf = orva_debug_encode_method_blob (&jit, has_this, &len);
	// The encoder hands over a buffer that the caller must free, so the bytes are copied out
	// first.
	std::vector<guint8> out (buf, buf + len);
	orvaeg_g_free (buf);
	return out;
}

TEST (DebugBlob, LineEntriesAreDifferencesAndAGoingBackOffsetTakesFiveBytes)
{
	// The second entry is stored relative to the first: 4 - 10 is -6, which as a negative value
	// takes the five-byte form, and 9 - 5 is 4, which fits in one byte.
	std::vector<guint8> blob = blob_of ({ { 10, 5 }, { 4, 9 } });
	const std::vector<guint8> expected = { 0x40, 0x03, 0x50, // epilogue, prologue end, code size
		0x00, // no gsharedvt pair
		0x02, // two entries
		0x0A, 0x05, // IL 10, native 5
		0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0x04 }; // IL 10 -> 4, native 5 -> 9
	EXPECT_EQ (blob, expected);
}

TEST (DebugBlob, VariablesInSignatureOrderWithOffsetsOnlyForMemoryModes)
{
	// The parameters come first in the blob, then `this', the locals, the gsharedvt pair and the
	// line count. The mode also decides the width of an index: 0x10000005 is still below
	// 0x20000000 and takes four bytes, while every higher mode takes five.
	OrvaDebugVarInfo params [] = { var (3), var (0x10000005, 8) };
	OrvaDebugVarInfo self = var (0x60000004, -12);
	OrvaDebugVarInfo locals [] = { var (0x30000000), var (0x40000005, 0x20), var (0x50000002) };
	OrvaDebugVarInfo info = var (1), locs = var (0x10000005, -4);
	OrvaDebugMethodJitInfo jit = {};
	jit.this_var = &self;
	jit.num_params = 2;
	jit.params = params;
	jit.num_locals = 3;
	jit.locals = locals;
	jit.gsharedvt_info_var = &info;
	jit.gsharedvt_locals_var = &locs;
	// Whether the method has a `this' is passed beside the record, as the encoder's own argument.
	std::vector<guint8> blob = blob_of ({}, jit, TRUE);
	const std::vector<guint8> expected = { 0x40, 0x03, 0x50,
		0x03, // register 3
		0xD0, 0x00, 0x00, 0x05, 0x08, // base 5 + 8
		0xFF, 0x60, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xF4, // this: vt address, base 4 - 12
		0xFF, 0x30, 0x00, 0x00, 0x00, // dead, no offset
		0xFF, 0x40, 0x00, 0x00, 0x05, 0x20, // indirect base 5 + 0x20
		0xFF, 0x50, 0x00, 0x00, 0x02, // gsharedvt slot 2, no offset
		0x01, 0x01, 0xD0, 0x00, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, // the gsharedvt pair
		0x00 }; // no line entries
	EXPECT_EQ (blob, expected);
}

OrvaInst
var_ins (guint16 opcode, gint32 dreg, gint32 basereg, gint32 offset, guint8 flags = 0)
{
	OrvaInst ins;
	// Zeroed first, so that a field a case does not mention reads as 0.
	memset (&ins, 0, sizeof (ins));
	ins.opcode = opcode;
	ins.dreg = dreg;
	ins.inst_basereg = basereg;
	ins.inst_offset = offset;
	ins.flags = flags;
	return ins;
}

TEST (DebugVariables, EachVariableKindHasItsMode)
{
	OrvaInst slot = var_ins (OP_REGOFFSET, 0, 5, -16);
	OrvaInst vtaddr = var_ins (OP_VTARG_ADDR, 0, 0, 0);
	// The address variable has no place of its own: base register 5 and offset -16 come from the
	// slot it points to, which gives 0x60000005.
	vtaddr.inst_i0 = &slot;
	OrvaInst gslocal = var_ins (OP_GSHAREDVT_LOCAL, 0, 0, 0);
	// A gsharedvt local is known by its slot number, here 7, which lands in the low bits of the
	// index as 0x50000007.
	gslocal.inst_imm = 7;
	struct Case {
		const char *what;
		OrvaInst ins;
		guint32 index;
		gint32 offset;
	} cases [] = {
		{ "register", var_ins (OP_REGVAR, 3, 0, 0), 3, 0 },
		{ "register wins over dead", var_ins (OP_REGVAR, 6, 0, 0, ORVA_INST_DEAD), 6, 0 },
		{ "stack slot", var_ins (OP_REGOFFSET, 0, 5, 8), 0x10000005, 8 },
		{ "dead slot", var_ins (OP_REGOFFSET, 0, 5, 8, ORVA_INST_DEAD), 0x30000000, 0 },
		{ "gsharedvt argument", var_ins (OP_GSHAREDVT_ARG_REGOFFSET, 0, 4, 12), 0x40000004, 12 },
		{ "gsharedvt local", gslocal, 0x50000007, 0 },
		{ "value-type address", vtaddr, 0x60000005, -16 },
	};
	// The dead flag counts for a stack slot, which then loses its register and offset, but not for
	// a register variable. Each record starts zeroed, so the size check shows that no mode fills
	// it in.
	for (Case &c : cases) {
		OrvaDebugVarInfo v = {};
		orva_debug_write_variable (&c.ins, &v);
		EXPECT_EQ (v.index, c.index) << c.what;
		EXPECT_EQ (v.offset, c.offset) << c.what;
		EXPECT_EQ (v.size, 0u);
	}
}

TEST (DebugVariables, ThisParametersLocalsAndTheGsharedvtPairFromTheCompile)
{
	// The parameter types follow the signature struct, so room for two pointers is added behind
	// it.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + 2 * sizeof (OrvaType *));
	sig->hasthis = 1;
	sig->param_count = 2;
	OrvaClass klass = {};
	klass.name = "C";
	klass.name_space = "";
	OrvaMethod method = {};
	method.klass = &klass;
	method.name = "M";
	method.signature = sig;
	OrvaMethodHeader header = {};
	header.num_locals = 1;
	OrvaInst a0 = var_ins (OP_REGVAR, 7, 0, 0), a1 = var_ins (OP_REGOFFSET, 0, 5, 8),
	         a2 = var_ins (OP_REGOFFSET, 0, 5, 12, ORVA_INST_DEAD), l0 = var_ins (OP_REGOFFSET, 0, 5, -4),
	         gi = var_ins (OP_REGVAR, 3, 0, 0), gl = var_ins (OP_REGOFFSET, 0, 5, -8);
	// With `this' present, argument 0 is `this' and parameter i is argument i + 1, so the first
	// parameter is a1, at base 5 + 8, and the second is the dead a2.
	OrvaInst *args [] = { &a0, &a1, &a2 };
	OrvaInst *locals [] = { &l0 };
	OrvaCompile cfg;
	memset (&cfg, 0, sizeof (cfg));
	cfg.method = &method;
	cfg.header = &header;
	cfg.args = args;
	cfg.locals = locals;

	// The record is allocated on the heap because it is given to orva_debug_free_method_jit_info
	// afterwards.
	OrvaDebugMethodJitInfo *jit = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
	orva_debug_collect_vars (&cfg, jit);
	OrvaDebugMethodJitInfo &vars = *jit;
	ASSERT_NE (vars.this_var, nullptr);
	EXPECT_EQ (vars.this_var->index, 7u);
	ASSERT_EQ (vars.num_params, 2u);
	EXPECT_EQ (vars.params [0].index, 0x10000005u);
	EXPECT_EQ (vars.params [0].offset, 8);
	EXPECT_EQ (vars.params [1].index, 0x30000000u);
	ASSERT_EQ (vars.num_locals, 1u);
	EXPECT_EQ (vars.locals [0].offset, -4);
	EXPECT_EQ (vars.gsharedvt_info_var, nullptr);
	// vars refers into this record and must not be read from here on; the second half goes through
	// jit.
	orva_debug_free_method_jit_info (jit);

	// Without `this' argument 0 is the first parameter; the gsharedvt pair comes along.
	sig->hasthis = 0;
	// The count is still two, so the parameters are now a0 and a1, and a2 is not looked at.
	cfg.gsharedvt_info_var = &gi;
	cfg.gsharedvt_locals_var = &gl;
	jit = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
	orva_debug_collect_vars (&cfg, jit);
	EXPECT_EQ (jit->this_var, nullptr);
	EXPECT_EQ (jit->params [0].index, 7u);
	EXPECT_EQ (jit->params [1].offset, 8);
	ASSERT_NE (jit->gsharedvt_info_var, nullptr);
	EXPECT_EQ (jit->gsharedvt_info_var->index, 3u);
	EXPECT_EQ (jit->gsharedvt_locals_var->offset, -8);
	orva_debug_free_method_jit_info (jit);
	free (sig);
}

std::string
printed (const OrvaDebugVarInfo &v, const char *kind, const char *name, int index)
{
	testing::internal::CaptureStdout ();
	orva_debug_print_var_info (&v, kind, name, index);
	// The text may still sit in the stdio buffer, so it is pushed out before the capture is read.
	fflush (stdout);
	return testing::internal::GetCapturedStdout ();
}

TEST (DebugVariables, OneLinePerModeAndDeadOnesSaySo)
{
	EXPECT_EQ (printed (var (3), "Arg", "this", 0), "Arg this (0) in register %ebx\n");
	EXPECT_EQ (printed (var (0x10000005, 8), "Arg", "x", 1), "Arg x (1) in memory: base register %ebp + 8\n");
	EXPECT_EQ (printed (var (0x40000005, 12), "Arg", "y", 2), "Arg y (2) in indir memory: base register %ebp + 12\n");
	EXPECT_EQ (printed (var (0x50000001), "Local", "", 0), "Local  (0) gsharedvt local.\n");
	EXPECT_EQ (printed (var (0x60000005, -8), "Local", "", 1), "Local  (1) vt address: base register %ebp + -8\n");
	EXPECT_EQ (printed (var (0x30000000), "Local", "", 2), "Local  (2) dead\n");
	// An index whose mode is none of those above prints nothing, not even the name.
	EXPECT_EQ (printed (var (0x20000000), "Local", "", 3), "");
}

TEST (DebugLines, PositionsUpToTheEndOfTheILAndTheEpilogueEntryLast)
{
	// A recorded IL offset is the distance of cil_code from this array, so il + 10 becomes 10.
	static const guint8 il [20] = {};
	OrvaMethodSignature sig = {};
	OrvaClass klass = {};
	OrvaMethod method = {};
	method.klass = &klass;
	method.signature = &sig;
	OrvaMethodHeader header = {};
	header.code = il;
	header.code_size = sizeof (il);
	OrvaCompile cfg;
	memset (&cfg, 0, sizeof (cfg));
	cfg.method = &method;
	cfg.header = &header;
	static guint8 code [0x50];
	cfg.native_code = code;
	cfg.code_len = sizeof (code);
	cfg.epilog_begin = 0x40;

	// The calls have a fixed order: init creates cfg.debug_info, open starts the method, the line
	// numbers are recorded, and close registers the result and clears the pointer.
	orva_debug_init_method (&cfg);
	ASSERT_NE (cfg.debug_info, nullptr);
	orva_debug_open_method (&cfg);
	OrvaInst ins;
	memset (&ins, 0, sizeof (ins));
	// Four of the seven steps are kept. An offset equal to the code size, 20, still counts as a
	// position, while 21 does not, and a dropped step leaves no entry behind.
	struct {
		const guint8 *cil;
		guint32 address;
	} steps [] = {
		{ nullptr, 1 }, // no IL position
		{ il + 2, 3 },
		{ il + 10, 0x10 },
		{ il - 1, 0x11 }, // before the IL
		{ il + 4, 0x20 }, // offsets need not grow
		{ il + 20, 0x30 }, // exactly the end
		{ il + 21, 0x31 }, // one past it
	};
	for (auto &s : steps) {
		ins.cil_code = s.cil;
		orva_debug_record_line_number (&cfg, &ins, s.address);
	}
	// The counter is shared with other tests, so only its growth is compared.
	int before = registrations;
	orva_debug_close_method (&cfg);
	ASSERT_EQ (registrations, before + 1);
	EXPECT_EQ (cfg.debug_info, nullptr);
	EXPECT_EQ (registered.code_start, code);
	EXPECT_EQ (registered.code_size, sizeof (code));
	// Nothing in cfg gives a prologue end; 3 is the native address of the first step that was
	// kept, not of the first one passed in.
	EXPECT_EQ (registered.prologue_end, 3u);
	EXPECT_EQ (registered.epilogue_begin, 0x40u);
	// The last pair is added on closing: the IL size, 20, with the start of the epilogue, 0x40.
	std::vector<std::pair<guint32, guint32>> got, want = { { 2, 3 }, { 10, 0x10 }, { 4, 0x20 }, { 20, 0x30 }, { 20, 0x40 } };
	for (auto &l : registered_lines)
		got.push_back ({ l.il_offset, l.native_offset });
	EXPECT_EQ (got, want);
	// A static method without parameters or locals: no variables.
	EXPECT_FALSE (registered_this);
	EXPECT_EQ (registered.num_params, 0u);
	EXPECT_EQ (registered.num_locals, 0u);

	// Freed before closing: nothing registered.
	orva_debug_init_method (&cfg);
	orva_debug_open_method (&cfg);
	orva_debug_free_method (&cfg);
	EXPECT_EQ (cfg.debug_info, nullptr);
	orva_debug_close_method (&cfg);
	EXPECT_EQ (registrations, before + 1);
}

// Rows that the walk never reached (dead code) still get a point, with native offset -1 and in
// no block; rows that got a point and offsets without a row get none.
TEST (SymbolicSeqPoints, RowsInDeadCodeGetAPointWithoutNativeOffset)
{
	OrvaCompile cfg;
	memset (&cfg, 0, sizeof (cfg));
	// The rest of cfg is zero, so the pool is put in place before cfg goes to the helpers.
	cfg.mempool = orva_mempool_new ();
	const guint32 code_size = 12;
	OrvaBitSet *rows = orva_seq_point_offset_set (&cfg, code_size);
	OrvaBitSet *placed = orva_seq_point_offset_set (&cfg, code_size);
	// The rows without a point are {0, 2, 5, 11} less {0, 5, 7}, which leaves 2 and 11. Offset 11
	// is the last one in 12 bytes of code, so it checks the upper end of the scan, and 7 is a
	// point without a row.
	for (guint32 off : { 0u, 2u, 5u, 11u })
		orva_bitset_set (rows, off);
	for (guint32 off : { 0u, 5u, 7u })
		orva_bitset_set (placed, off);
	orva_seq_points_add_dead_rows (&cfg, rows, placed, code_size);
	// The array was null before the call, so adding the first point has to create it.
	ASSERT_NE (cfg.seq_point_insts, nullptr);
	std::vector<std::pair<gint32, gint32>> got, want = { { 2, -1 }, { 11, -1 } };
	for (guint32 i = 0; i < cfg.seq_point_insts->len; ++i) {
		OrvaInst *ins = (OrvaInst *) orvaeg_g_ptr_array_index (cfg.seq_point_insts, i);
		EXPECT_EQ (ins->opcode, OP_SEQ_POINT);
		got.push_back ({ ins->inst_imm, ins->inst_offset });
	}
	EXPECT_EQ (got, want);
	orvaeg_g_ptr_array_free (cfg.seq_point_insts, TRUE);
	orva_mempool_destroy (cfg.mempool);
}

TEST (BreakList, IdsInOrderABadTextUsesNoneAndTheFirstMatchWins)
{
	OrvaClass prog = {}, other = {};
	prog.name = "Prog";
	prog.name_space = "";
	other.name = "Other";
	other.name_space = "";
	OrvaMethod target = {}, elsewhere = {}, unnamed = {};
	target.klass = &prog;
	target.name = "Target";
	elsewhere.klass = &other;
	elsewhere.name = "Target";
	unnamed.klass = &prog;
	unnamed.name = "Main";

	// The breakpoint list belongs to the process and is not emptied here, so this check must come
	// before the first insertion, and the ids below hold only if no other test has inserted one.
	EXPECT_EQ (orva_debugger_method_has_breakpoint (&target), 0); // no list yet
	EXPECT_EQ (orva_debugger_insert_breakpoint ("Prog:Target", FALSE), 1);
	// A text that cannot be parsed returns 0 and uses up no id, which is why the next good one
	// gets 2.
	EXPECT_EQ (orva_debugger_insert_breakpoint ("no description", FALSE), 0);
	EXPECT_EQ (orva_debugger_insert_breakpoint ("Prog:Target(int", FALSE), 0);
	EXPECT_EQ (orva_debugger_insert_breakpoint ("*:Target", FALSE), 2);
	// Target fits both entries and gets the lower id, since the list is searched in order of
	// insertion. The method in the other class fits only the wildcard.
	EXPECT_EQ (orva_debugger_method_has_breakpoint (&target), 1);
	EXPECT_EQ (orva_debugger_method_has_breakpoint (&elsewhere), 2);
	// Ids start at 1, which leaves 0 free to mean that no entry matches.
	EXPECT_EQ (orva_debugger_method_has_breakpoint (&unnamed), 0);
}

} // namespace
