// The IR text parser and the test compile context.
#include "tests/mini/ir_fixture.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/loader/mempool.h"
#include "mini/x86/x86-registers.h"

namespace {

const std::map<std::string, int> &
opcode_by_name ()
{
	// Built on first use and then shared. Only numbers from OP_LOAD on are entered, so an IL
	// opcode's name is unknown to the parser unless an IR opcode has it too. A repeated name would
	// keep the higher number.
	static std::map<std::string, int> m = [] {
		std::map<std::string, int> r;
		for (int op = OP_LOAD; op < OP_LAST; ++op)
			r [orva_inst_name (op)] = op;
		return r;
	}();
	return m;
}

bool
is_call_opcode (int op)
{
	// Relies on the call opcodes being numbered in one run. One placed outside it must be added
	// here, as OP_TAILCALL is, or new_ins allocates the smaller record for it.
	return (op >= OP_VOIDCALL && op <= OP_VCALL2_MEMBASE) || op == OP_TAILCALL;
}

// "R12" or a hard register name; -2 when the text is neither.
int
parse_reg (const std::string &s)
{
	if (s.size () > 1 && s [0] == 'R' && isdigit ((unsigned char) s [1]))
		return atoi (s.c_str () + 1);
	// The three register banks share the numbers 0 to 7, so "%xmm1" and "%fr1" both give 1; the
	// bank is not kept in the result.
	for (int r = 0; r < 8; ++r) {
		if (s == orva_arch_regname (r) || s == orva_arch_fregname (r) || s == orva_arch_xregname (r))
			return r;
	}
	return -2;
}

std::string
trim (const std::string &s)
{
	size_t b = s.find_first_not_of (" \t");
	if (b == std::string::npos)
		return "";
	size_t e = s.find_last_not_of (" \t\r");
	return s.substr (b, e - b + 1);
}

// A register read from an instruction line. It is held back until the line ends, when its place
// relative to "<-" decides which field it goes to.
struct Operand {
	int reg;
	bool mem;
	gint32 offset;
};

// A branch may name a block whose header comes later, so the numbers wait here until the whole
// text is read. f is -1 when only one target is given.
struct PendingTargets {
	OrvaInst *ins;
	int t, f;
};

} // namespace

IrCompile::IrCompile ()
{
	cfg = (OrvaCompile *) calloc (1, sizeof (OrvaCompile));
	cfg->mempool = orva_mempool_new ();
	// Numbers below ORVA_MAX_IREGS are left to the machine registers.
	cfg->next_vreg = ORVA_MAX_IREGS;
}

IrCompile::~IrCompile ()
{
	// Blocks, instructions and their arrays live in this pool, so no pointer to them may outlive
	// the fixture. The pool goes first because cfg holds the pointer to it.
	orva_mempool_destroy (cfg->mempool);
	free (cfg);
}

OrvaInst *
IrCompile::new_ins (int opcode)
{
	size_t size = is_call_opcode (opcode) ? sizeof (OrvaCallInst) : sizeof (OrvaInst);
	OrvaInst *ins = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, size);
	ins->opcode = opcode;
	// Zero is a valid register number, so the zeroed memory would name a register in each field;
	// -1 marks it as absent.
	ins->dreg = ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
	return ins;
}

OrvaBasicBlock *
IrCompile::parse (const char *text)
{
	blocks.clear ();
	std::map<int, OrvaBasicBlock *> by_num;
	std::vector<std::pair<OrvaBasicBlock *, std::vector<int>>> edges;
	std::vector<PendingTargets> targets;
	// Starting one below the first vreg makes next_vreg come out as ORVA_MAX_IREGS when the text
	// names machine registers only.
	int max_vreg = ORVA_MAX_IREGS - 1;
	OrvaBasicBlock *cur = nullptr;

	auto new_block = [&] (int num) {
		OrvaBasicBlock *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
		bb->block_num = num;
		// The position in the text, not the number in the header, so block numbers may have gaps.
		bb->dfn = (int) blocks.size ();
		bb->region = (guint32) -1;
		blocks.push_back (bb);
		by_num [num] = bb;
		return bb;
	};
	// ADD_FAILURE does not stop the test, so a caller must check parse's result before using the
	// blocks.
	auto fail = [&] (int lineno, const std::string &line, const char *why) {
		ADD_FAILURE () << "IR text line " << lineno << " (" << line << "): " << why;
		return nullptr;
	};

	std::string all (text);
	size_t pos = 0;
	int lineno = 0;
	// With "BB0:" and no newline, nl is 4 and pos becomes 5, which ends the loop after the last
	// line has been read.
	while (pos <= all.size ()) {
		size_t nl = all.find ('\n', pos);
		if (nl == std::string::npos)
			nl = all.size ();
		std::string line = all.substr (pos, nl - pos);
		pos = nl + 1;
		++lineno;
		size_t hash = line.find ('#');
		if (hash != std::string::npos)
			line = line.substr (0, hash);
		line = trim (line);
		if (line.empty ())
			continue;

		if (line.compare (0, 2, "BB") == 0 && line.find (':') != std::string::npos &&
		        isdigit ((unsigned char) line [2])) {
			int num = atoi (line.c_str () + 2);
			if (by_num.count (num))
				return fail (lineno, line, "block defined twice");
			cur = new_block (num);
			std::vector<int> outs;
			size_t arrow = line.find ("->");
			if (arrow != std::string::npos) {
				std::string rest = line.substr (arrow + 2);
				for (size_t p = rest.find ("BB"); p != std::string::npos; p = rest.find ("BB", p + 2))
					outs.push_back (atoi (rest.c_str () + p + 2));
			}
			edges.push_back ({ cur, outs });
			continue;
		}

		// The implied block takes number 0, so a "BB0:" header further down is refused as a second
		// definition.
		if (!cur) {
			cur = new_block (0);
			edges.push_back ({ cur, {} });
		}

		size_t sp = line.find (' ');
		std::string name = line.substr (0, sp);
		auto it = opcode_by_name ().find (name);
		if (it == opcode_by_name ().end ())
			return fail (lineno, line, "unknown opcode");
		OrvaInst *ins = new_ins (it->second);
		int op = it->second;

		std::vector<Operand> items;
		// Stays -1 without an arrow, and then each register is a source, as in "x86_push R11".
		int dest_index = -1;
		std::string rest = sp == std::string::npos ? "" : line.substr (sp);
		size_t i = 0;
		while (i < rest.size ()) {
			if (rest [i] == ' ') {
				++i;
				continue;
			}
			if (rest.compare (i, 9, "clobbers:") == 0)
				break;
			if (rest.compare (i, 3, "il:") == 0) {
				ins->inst_imm = (gint32) strtoul (rest.c_str () + i + 3, nullptr, 16);
				break;
			}
			if (rest [i] == '+') {
				// "+ offset" of a variable in a register-offset form
				char *end;
				ins->inst_offset = (gint32) strtoll (rest.c_str () + i + 1, &end, 0);
				i = end - rest.c_str ();
				continue;
			}
			if (rest.compare (i, 2, "<-") == 0) {
				if (items.empty () || dest_index != -1)
					return fail (lineno, line, "misplaced <-");
				dest_index = (int) items.size () - 1;
				i += 2;
				continue;
			}
			if (rest [i] == '[') {
				size_t close = rest.find (']', i);
				if (close == std::string::npos)
					return fail (lineno, line, "unclosed [");
				std::string in = trim (rest.substr (i + 1, close - i - 1));
				i = close + 1;
				// "B2B3" gives t = 2 and f = 3; "B1" alone leaves f at -1.
				if (in.size () > 1 && in [0] == 'B' && isdigit ((unsigned char) in [1])) {
					int t = atoi (in.c_str () + 1), f = -1;
					size_t second = in.find ('B', 1);
					if (second != std::string::npos)
						f = atoi (in.c_str () + second + 1);
					targets.push_back ({ ins, t, f });
					continue;
				}
				size_t paren = in.find ('(');
				if (paren != std::string::npos) {
					// phi: "c0 (R1, R2)"
					ins->inst_c0 = atoi (in.c_str ());
					std::vector<int> args;
					for (size_t p = in.find ('R', paren); p != std::string::npos; p = in.find ('R', p + 1))
						args.push_back (atoi (in.c_str () + p + 1));
					// The count comes first: "0 (R8, R9)" is stored as { 2, 8, 9 }.
					gint32 *a = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * (args.size () + 1));
					a [0] = (gint32) args.size ();
					for (size_t k = 0; k < args.size (); ++k) {
						a [k + 1] = args [k];
						// Phi arguments never enter items, so the loop over the operands would
						// miss them when it looks for the highest vreg.
						max_vreg = std::max (max_vreg, args [k]);
					}
					ins->inst_phi_args = a;
					continue;
				}
				if (in.empty ())
					return fail (lineno, line, "empty brackets");
				if (isdigit ((unsigned char) in [0]) || in [0] == '-') {
					if (op == OP_ICONST) {
						ins->inst_c0 = (gint32) strtoll (in.c_str (), nullptr, 0);
					} else if (op == OP_I8CONST) {
						ins->inst_l = strtoll (in.c_str (), nullptr, 0);
					} else if (op == OP_R8CONST) {
						// The instruction holds a pointer to the real, not its value, so the value
						// must come from the pool to live as long as the instruction.
						double *d = (double *) orva_mempool_alloc (cfg->mempool, sizeof (double));
						*d = strtod (in.c_str (), nullptr);
						ins->inst_p0 = d;
					} else if (op == OP_R4CONST) {
						float *f = (float *) orva_mempool_alloc (cfg->mempool, sizeof (float));
						*f = strtof (in.c_str (), nullptr);
						ins->inst_p0 = f;
					} else {
						ins->inst_imm = (gint32) strtoll (in.c_str (), nullptr, 0);
					}
					continue;
				}
				// memory operand "base + offset" or "base"
				size_t plus = in.find ('+');
				std::string base = trim (in.substr (0, plus));
				int reg = parse_reg (base);
				if (reg == -2)
					return fail (lineno, line, "bad base register");
				gint32 off = 0;
				// Read as 64 bits and then cut to 32, so the printer's 0xfffffff8 becomes -8, the
				// same as a written "-8".
				if (plus != std::string::npos)
					off = (gint32) strtoll (trim (in.substr (plus + 1)).c_str (), nullptr, 0);
				items.push_back ({ reg, true, off });
				continue;
			}
			size_t end = rest.find (' ', i);
			if (end == std::string::npos)
				end = rest.size ();
			std::string tok = rest.substr (i, end - i);
			i = end;
			int reg = parse_reg (tok);
			if (reg == -2)
				return fail (lineno, line, "unexpected token");
			items.push_back ({ reg, false, 0 });
		}

		// Sources fill sreg1 to sreg3 in text order, skipping the destination.
		// "storei4_membase_reg [%ebp + -8] <- %eax" puts %ebp in dreg, -8 in inst_offset and %eax
		// in sreg1.
		int src = 0;
		for (int k = 0; k < (int) items.size (); ++k) {
			const Operand &o = items [k];
			max_vreg = std::max (max_vreg, o.reg);
			if (k == dest_index) {
				ins->dreg = o.reg;
				if (o.mem)
					ins->inst_offset = o.offset;
				continue;
			}
			if (src == 3)
				return fail (lineno, line, "more than three sources");
			int *sregs [3] = { &ins->sreg1, &ins->sreg2, &ins->sreg3 };
			*sregs [src++] = o.reg;
			if (o.mem)
				ins->inst_offset = o.offset;
		}

		ins->prev = cur->last_ins;
		if (cur->last_ins)
			cur->last_ins->next = ins;
		else
			cur->code = ins;
		cur->last_ins = ins;
	}

	// Empty text still yields one block, which the front () and back () calls below need.
	if (blocks.empty ())
		new_block (0);

	for (auto &t : targets) {
		if (!by_num.count (t.t) || (t.f != -1 && !by_num.count (t.f))) {
			ADD_FAILURE () << "branch to an unknown block";
			return nullptr;
		}
		// These two opcodes hold a single block. The others get a pair, true target first, whose
		// second entry is null when no false target was given.
		if (t.ins->opcode == OP_BR || t.ins->opcode == OP_CALL_HANDLER) {
			t.ins->inst_target_bb = by_num [t.t];
		} else {
			OrvaBasicBlock **pair = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
			pair [0] = by_num [t.t];
			pair [1] = t.f == -1 ? nullptr : by_num [t.f];
			t.ins->inst_many_bb = pair;
		}
	}

	// Each edge is entered on both sides, so the successor and predecessor lists agree. Their
	// order follows the headers.
	for (auto &e : edges) {
		OrvaBasicBlock *from = e.first;
		for (int num : e.second) {
			if (!by_num.count (num)) {
				ADD_FAILURE () << "edge to an unknown block BB" << num;
				return nullptr;
			}
			OrvaBasicBlock *to = by_num [num];
			// Pool memory cannot be resized, so each edge copies the array into one that is an
			// entry longer; the old one stays in the pool.
			auto grow = [&] (OrvaBasicBlock **arr, gint16 n) {
				OrvaBasicBlock **a = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, (n + 1) * sizeof (OrvaBasicBlock *));
				if (n)
					memcpy (a, arr, n * sizeof (OrvaBasicBlock *));
				return a;
			};
			from->out_bb = grow (from->out_bb, from->out_count);
			from->out_bb [from->out_count++] = to;
			to->in_bb = grow (to->in_bb, to->in_count);
			to->in_bb [to->in_count++] = from;
		}
	}

	// Comparing k + 1 avoids size () - 1. The last block keeps the null next_bb of its zeroed
	// record.
	for (size_t k = 0; k + 1 < blocks.size (); ++k)
		blocks [k]->next_bb = blocks [k + 1];
	cfg->bblocks = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, blocks.size () * sizeof (OrvaBasicBlock *));
	for (size_t k = 0; k < blocks.size (); ++k)
		cfg->bblocks [k] = blocks [k];
	// bb_exit is not set here; a test that needs an exit block sets it after parsing.
	cfg->num_bblocks = (int) blocks.size ();
	cfg->bb_entry = blocks.front ();
	cfg->cbb = blocks.back ();
	cfg->next_vreg = max_vreg + 1;
	return blocks.front ();
}

OrvaBasicBlock *
IrCompile::block (int block_num)
{
	for (OrvaBasicBlock *bb : blocks)
		if (bb->block_num == block_num)
			return bb;
	return nullptr;
}

OrvaInst *
IrCompile::ins (OrvaBasicBlock *bb, int i)
{
	OrvaInst *ins = bb->code;
	while (ins && i-- > 0)
		ins = ins->next;
	return ins;
}

int
IrCompile::count (OrvaBasicBlock *bb)
{
	int n = 0;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next)
		++n;
	return n;
}

// Removes one leading blank from each line, so deeper indentation survives, and ends each line
// with a newline even if the last had none.
static std::string
strip_lines (const std::string &out)
{
	std::string r;
	size_t pos = 0;
	while (pos < out.size ()) {
		size_t nl = out.find ('\n', pos);
		if (nl == std::string::npos)
			nl = out.size ();
		std::string line = out.substr (pos, nl - pos);
		if (!line.empty () && line [0] == ' ')
			line.erase (0, 1);
		r += line + "\n";
		pos = nl + 1;
	}
	return r;
}

std::string
IrCompile::dump (OrvaBasicBlock *bb)
{
	// The printer writes to stdout, and GoogleTest allows one capture at a time, so this must not
	// be called while another is open.
	testing::internal::CaptureStdout ();
	for (OrvaInst *ins = bb->code; ins; ins = ins->next)
		orva_print_ins (ins);
	return strip_lines (testing::internal::GetCapturedStdout ());
}

std::string
print_one (OrvaInst *ins)
{
	testing::internal::CaptureStdout ();
	orva_print_ins (ins);
	std::string s = strip_lines (testing::internal::GetCapturedStdout ());
	// The check for empty text comes first because back () needs a character.
	if (!s.empty () && s.back () == '\n')
		s.pop_back ();
	return s;
}
