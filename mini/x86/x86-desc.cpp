/* The x86 machine description, built at compile time from mini/x86/x86-desc-table.h. */
#include "mini/x86/x86-desc.h"

#include <stdio.h>

namespace {

// Expands the description rows at compile time into two tables, fixed-size entries and a
// per-opcode byte offset into them, and fails the build when the row set is unsound. The condition
// tables turn a comparison into an opcode byte in two steps, first a condition code, then a signed
// or unsigned map. A run-time check compares the entries with the generic operand spec.
struct DescRow {
	int op;
	char spec [ORVA_INST_MAX];
};

constexpr DescRow desc_rows [] = {
#define ORVA_X86_DESC(op, d, s1, s2, s3, len, clob, family) { op, { d, s1, s2, s3, (char) (len), clob } },
#include "mini/x86/x86-desc-table.h"
#undef ORVA_X86_DESC
};

constexpr int n_desc_rows = sizeof (desc_rows) / sizeof (desc_rows [0]);
static_assert (n_desc_rows + 1 == ORVA_X86_DESC_ENTRIES, "every described opcode has its own entry");

constexpr bool
rows_are_sound ()
{
	bool seen [ORVA_IR_OPCODE_COUNT] = {};
	for (const DescRow &r : desc_rows) {
		// The range tests come first so that seen is not indexed out of bounds. A repeated opcode
		// would let build_idx keep only its last row.
		if (r.op < OP_LOAD || r.op >= OP_LAST || seen [r.op - OP_LOAD])
			return false;
		seen [r.op - OP_LOAD] = true;
		if ((unsigned char) r.spec [ORVA_INST_LEN] > 120)
			return false;
	}
	return true;
}
static_assert (rows_are_sound (), "one row per IR opcode, lengths within bounds");

// Row i fills entry i + 1, so entry 0 stays zero; with six bytes per entry, row 0 starts at byte
// 6. build_idx must use the same shift.
constexpr std::array<char, ORVA_X86_DESC_ENTRIES * ORVA_INST_MAX>
build_desc ()
{
	std::array<char, ORVA_X86_DESC_ENTRIES * ORVA_INST_MAX> d{};
	for (int i = 0; i < n_desc_rows; ++i)
		for (int k = 0; k < ORVA_INST_MAX; ++k)
			d [(i + 1) * ORVA_INST_MAX + k] = desc_rows [i].spec [k];
	return d;
}

constexpr std::array<guint16, ORVA_IR_OPCODE_COUNT>
build_idx ()
{
	std::array<guint16, ORVA_IR_OPCODE_COUNT> idx{};
	for (int i = 0; i < n_desc_rows; ++i)
		idx [desc_rows [i].op - OP_LOAD] = (guint16) ((i + 1) * ORVA_INST_MAX);
	return idx;
}

} // namespace

constexpr std::array<char, ORVA_X86_DESC_ENTRIES *ORVA_INST_MAX> x86_desc = build_desc ();
constexpr std::array<guint16, ORVA_IR_OPCODE_COUNT> x86_desc_idx = build_idx ();

// The last four entries repeat the codes before them; signedness comes from the map chosen later,
// so X86_CC_LT becomes 0x7c signed but 0x72 unsigned.
const int cc_table [10] = {
	X86_CC_EQ, X86_CC_NE, X86_CC_LE, X86_CC_GE, X86_CC_LT, X86_CC_GT,
	X86_CC_LE, X86_CC_GE, X86_CC_LT, X86_CC_GT
};

const guint8 x86_cc_signed_map [X86_NCC] = {
	0x74, 0x75, 0x7c, 0x7e, 0x7f, 0x7d, 0x78, 0x79, 0x7a, 0x7b, 0x70, 0x71
};

const guint8 x86_cc_unsigned_map [X86_NCC] = {
	0x74, 0x75, 0x72, 0x76, 0x77, 0x73, 0x78, 0x79, 0x7a, 0x7b, 0x70, 0x71
};

const int branch_cc_table [14] = {
	X86_CC_EQ, X86_CC_GE, X86_CC_GT, X86_CC_LE, X86_CC_LT,
	X86_CC_NE, X86_CC_GE, X86_CC_GT, X86_CC_LE, X86_CC_LT,
	X86_CC_O, X86_CC_NO, X86_CC_LT, X86_CC_GE
};

int
orva_x86_desc_check_consistency (void)
{
	int reported = 0;
	for (int op = OP_LOAD; op < OP_LAST; ++op) {
		if (!orva_x86_has_desc (op))
			continue;
		const char *spec = ins_get_spec (op);
		const char *info = INS_INFO (op);
		/* The third source column is not compared. */
		for (int col = ORVA_INST_DEST; col <= ORVA_INST_SRC2; ++col) {
			if (spec [col] && info [col] == ' ') {
				printf ("Instruction metadata for %s inconsistent.\n", orva_inst_name (op));
				++reported;
			}
		}
	}
	return reported;
}
