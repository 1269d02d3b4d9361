/*
 * unwind-info.cpp: encoding, interning, printing and interpretation of the unwind programs of
 * generated code.
 */
#include "mini/ir/unwind-info.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "metadata/runtime/jit-info.h"
#include "mini/x86/x86-registers.h"
#include "utils/orva-counters.h"
#include "mini/exec/jit-helpers.h"

/* esp and ebp trade places between the two numberings; the map is its own inverse. */
static const int hw_to_dwarf [ORVA_UNWIND_NUM_REGS] = { 0, 1, 2, 3, 5, 4, 6, 7, 8 };

// Save offsets are stored divided by this factor: a register at CFA - 8 is written as 2, and
// run_program multiplies it back to -8.
#define DWARF_DATA_ALIGN (-4)
#define DWARF_PC_REG 8

int
orva_unwind_get_dwarf_data_align (void)
{
	return DWARF_DATA_ALIGN;
}

int
orva_unwind_get_dwarf_pc_reg (void)
{
	return DWARF_PC_REG;
}

int
orva_hw_reg_to_dwarf_reg (int reg)
{
	orvaeg_assert (reg >= 0 && reg < ORVA_UNWIND_NUM_REGS);
	return hw_to_dwarf [reg];
}

int
orva_dwarf_reg_to_hw_reg (int reg)
{
	orvaeg_assert (reg >= 0 && reg < ORVA_UNWIND_NUM_REGS);
	return hw_to_dwarf [reg];
}

// The program counter has a column in the unwind tables but is no general register, so it is named
// here.
static const char *
unwind_regname (int hwreg)
{
	return hwreg == ORVA_UNWIND_IP_REG ? "pc" : orva_arch_regname (hwreg);
}

// Allocates the op on the heap, so it belongs to the caller, unlike the ops made by
// orva_emit_unwind_op. op must fit in 8 bits and reg, a hardware number, in 16.
OrvaUnwindOp *
orva_create_unwind_op (int when, int op, int reg, int val)
{
	OrvaUnwindOp *res = (OrvaUnwindOp *) orvaeg_malloc0 (sizeof (OrvaUnwindOp));
	res->op = (guint8) op;
	res->reg = (guint16) reg;
	res->val = val;
	res->when = (guint32) when;
	return res;
}

// Takes both the op and its list cell from the compile pool, so the list must not be freed cell by
// cell. Emit ops with ascending when, because orva_unwind_ops_encode can only move forward.
void
orva_emit_unwind_op (OrvaCompile *cfg, int when, int op, int reg, int val)
{
	OrvaUnwindOp *uop = (OrvaUnwindOp *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaUnwindOp));
	uop->op = (guint8) op;
	uop->reg = (guint16) reg;
	uop->val = val;
	uop->when = (guint32) when;

	/* appended at the tail: the list stays in emission order */
	OrvaegSList *cell = (OrvaegSList *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaegSList));
	cell->data = uop;
	if (!cfg->unwind_ops) {
		cfg->unwind_ops = cell;
	} else {
		OrvaegSList *l = cfg->unwind_ops;
		while (l->next)
			l = l->next;
		l->next = cell;
	}

	if (cfg->verbose_level < 2)
		return;
	switch (op) {
	case DW_CFA_def_cfa:
		printf ("CFA: [%x] def_cfa: %s+0x%x\n", when, orva_arch_regname (reg), val);
		break;
	case DW_CFA_def_cfa_register:
		printf ("CFA: [%x] def_cfa_reg: %s\n", when, orva_arch_regname (reg));
		break;
	case DW_CFA_def_cfa_offset:
		printf ("CFA: [%x] def_cfa_offset: 0x%x\n", when, val);
		break;
	case DW_CFA_offset:
		// Save slots lie below the CFA, so val is negative and is printed with its sign turned.
		printf ("CFA: [%x] offset: %s at cfa-0x%x\n", when, orva_arch_regname (reg), -val);
		break;
	default:
		break;
	}
}

/* The encoder's output buffer: every write checks the bound first, so an over-long list fails
 * before a byte lands outside the buffer. */
typedef struct {
	guint8 *buf;
	int pos;
} Encoder;

static void
put_byte (Encoder *e, guint8 b)
{
	// At most ORVA_UNWIND_MAX_PROGRAM - 1 bytes are accepted, so the last byte of the buffer stays
	// unused.
	if (!(e->pos < ORVA_UNWIND_MAX_PROGRAM - 1))
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "p - buf < 4096");
	e->buf [e->pos++] = b;
}

// Writes seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes
// 0xac 0x02. The loop runs at least once, so 0 still takes one byte.
static void
put_uleb (Encoder *e, guint32 v)
{
	do {
		guint8 b = v & 0x7f;
		v >>= 7;
		if (v)
			b |= 0x80;
		put_byte (e, b);
	} while (v);
}

// Translates the op list into bytes, with an advance before an op whose when lies past the current
// offset; ops at the same offset share one advance. The result is a heap copy of exactly out_len
// bytes, owned by the caller.
guint8 *
orva_unwind_ops_encode (OrvaegSList *unwind_ops, guint32 *out_len)
{
	guint8 buf [ORVA_UNWIND_MAX_PROGRAM];
	Encoder e = { buf, 0 };
	guint32 loc = 0;

	memset (buf, 0, sizeof (buf));
	for (OrvaegSList *l = unwind_ops; l; l = l->next) {
		OrvaUnwindOp *op = (OrvaUnwindOp *) l->data;

		// No advance is written for a mark. The reader takes its position from the mark's address,
		// and the following deltas count from this op's when.
		if (op->op == DW_CFA_orva_advance_loc) {
			loc = op->when;
		} else if (op->when > loc) {
			guint32 delta = op->when - loc;
			// The shortest form that fits is used: a delta of 5 goes into the opcode byte itself,
			// 200 takes one extra byte, and 1000 is written as the two bytes 0xe8 0x03.
			if (delta < 32) {
				put_byte (&e, (guint8) (DW_CFA_advance_loc | delta));
			} else if (delta < 256) {
				put_byte (&e, DW_CFA_advance_loc1);
				put_byte (&e, (guint8) delta);
			} else if (delta < 65536) {
				put_byte (&e, DW_CFA_advance_loc2);
				put_byte (&e, (guint8) delta);
				put_byte (&e, (guint8) (delta >> 8));
			} else {
				put_byte (&e, DW_CFA_advance_loc4);
				for (int i = 0; i < 4; ++i)
					put_byte (&e, (guint8) (delta >> (8 * i)));
			}
			loc = op->when;
		}

		// These ops have no register, so their reg field is not looked up and cannot trip the
		// range assertion.
		int reg = op->op == DW_CFA_def_cfa_offset || op->op == DW_CFA_remember_state ||
		                op->op == DW_CFA_restore_state || op->op == DW_CFA_orva_advance_loc ?
		        0 :
		        orva_hw_reg_to_dwarf_reg (op->reg);
		switch (op->op) {
		case DW_CFA_offset:
			put_byte (&e, (guint8) (DW_CFA_offset | reg));
			// val must be a multiple of 4, since the division would drop the rest.
			put_uleb (&e, (guint32) (op->val / DWARF_DATA_ALIGN));
			break;
		case DW_CFA_same_value:
			put_byte (&e, DW_CFA_same_value);
			put_uleb (&e, (guint32) reg);
			break;
		case DW_CFA_def_cfa:
			put_byte (&e, DW_CFA_def_cfa);
			put_uleb (&e, (guint32) reg);
			put_uleb (&e, (guint32) op->val);
			break;
		case DW_CFA_def_cfa_register:
			put_byte (&e, DW_CFA_def_cfa_register);
			put_uleb (&e, (guint32) reg);
			break;
		case DW_CFA_def_cfa_offset:
			put_byte (&e, DW_CFA_def_cfa_offset);
			put_uleb (&e, (guint32) op->val);
			break;
		case DW_CFA_remember_state:
		case DW_CFA_restore_state:
			put_byte (&e, op->op);
			break;
		case DW_CFA_orva_advance_loc:
			// There is a single mark, number 0, and the opcode is written without an operand;
			// run_program reads mark_locations [0] for it.
			orvaeg_assert (op->val == 0);
			put_byte (&e, DW_CFA_orva_advance_loc);
			break;
		default:
			orvaeg_assert_not_reached ();
		}
	}

	*out_len = (guint32) e.pos;
	guint8 *res = (guint8 *) orvaeg_malloc (e.pos);
	if (e.pos)
		memcpy (res, buf, e.pos);
	return res;
}

// Moves *p past the number, so p must point at a complete one. Bits beyond the 32nd are dropped,
// but their bytes are still consumed.
static guint32
decode_uleb (const guint8 **p)
{
	guint32 res = 0;
	int shift = 0;
	guint8 b;
	do {
		b = *(*p)++;
		if (shift < 32)
			res |= (guint32) (b & 0x7f) << shift;
		shift += 7;
	} while (b & 0x80);
	return res;
}

static gint32
decode_sleb (const guint8 **p)
{
	gint32 res = 0;
	int shift = 0;
	guint8 b;
	do {
		b = *(*p)++;
		if (shift < 32)
			res |= (gint32) ((guint32) (b & 0x7f) << shift);
		shift += 7;
	} while (b & 0x80);
	// Bit 0x40 of the last byte is the sign. The single byte 0x7c gives 124 with shift 7, and
	// setting the bits above makes it -4. After five bytes the shift is 35 and all 32 bits are
	// already filled.
	if (shift < 32 && (b & 0x40))
		res |= -(1 << shift);
	return res;
}

// Reads byte by byte, so p needs no alignment.
static guint32
read_le (const guint8 *p, int n)
{
	guint32 v = 0;
	for (int i = 0; i < n; ++i)
		v |= (guint32) p [i] << (8 * i);
	return v;
}

// Decodes with the same steps as run_program but only prints, keeping no register rules. An opcode
// it does not know ends in an assertion, because the length of its operands is unknown.
void
orva_print_unwind_info (const guint8 *unwind_info, int unwind_info_len)
{
	const guint8 *p = unwind_info;
	const guint8 *end = unwind_info + unwind_info_len;
	guint32 pos = 0;

	while (p < end) {
		guint8 op = *p++;
		// The top two bits select opcodes that carry an operand in the low six bits. When they are
		// 0, the whole byte is the opcode and the second switch handles it.
		switch (op & 0xc0) {
		case DW_CFA_advance_loc:
			pos += op & 0x3f;
			continue;
		case DW_CFA_offset: {
			int reg = op & 0x3f;
			guint32 off = decode_uleb (&p);
			printf ("CFA: [%x] offset: %s at cfa-0x%x\n", pos, unwind_regname (orva_dwarf_reg_to_hw_reg (reg)),
			        off * 4);
			continue;
		}
		case 0:
			break;
		default:
			orvaeg_assert_not_reached ();
		}
		switch (op) {
		case DW_CFA_advance_loc1:
			pos += *p;
			p += 1;
			break;
		case DW_CFA_advance_loc2:
			pos += read_le (p, 2);
			p += 2;
			break;
		case DW_CFA_advance_loc4:
			pos += read_le (p, 4);
			p += 4;
			break;
		case DW_CFA_offset_extended_sf: {
			int reg = (int) decode_uleb (&p);
			gint32 off = decode_sleb (&p);
			printf ("CFA: [%x] offset_extended_sf: %s at cfa-0x%x\n", pos,
			        unwind_regname (orva_dwarf_reg_to_hw_reg (reg)), off * 4);
			break;
		}
		case DW_CFA_same_value: {
			int reg = (int) decode_uleb (&p);
			printf ("CFA: [%x] same_value: %s\n", pos, unwind_regname (orva_dwarf_reg_to_hw_reg (reg)));
			break;
		}
		case DW_CFA_remember_state:
			printf ("CFA: [%x] remember_state\n", pos);
			break;
		case DW_CFA_restore_state:
			printf ("CFA: [%x] restore_state\n", pos);
			break;
		case DW_CFA_def_cfa: {
			int reg = (int) decode_uleb (&p);
			guint32 off = decode_uleb (&p);
			printf ("CFA: [%x] def_cfa: %s+0x%x\n", pos, unwind_regname (orva_dwarf_reg_to_hw_reg (reg)), off);
			break;
		}
		case DW_CFA_def_cfa_register: {
			int reg = (int) decode_uleb (&p);
			printf ("CFA: [%x] def_cfa_reg: %s\n", pos, unwind_regname (orva_dwarf_reg_to_hw_reg (reg)));
			break;
		}
		case DW_CFA_def_cfa_offset: {
			guint32 off = decode_uleb (&p);
			printf ("CFA: [%x] def_cfa_offset: 0x%x\n", pos, off);
			break;
		}
		// The mark's address is not known here, so pos stays as it is and later positions are
		// printed relative to the old one.
		case DW_CFA_orva_advance_loc:
			printf ("CFA: [%x] orva_advance_loc\n", pos);
			break;
		default:
			orvaeg_assert_not_reached ();
		}
	}
}

// RULE_SAME is 0, so cleared rules mean that no register was saved.
enum {
	RULE_SAME = 0,
	RULE_OFFSET = 1
};

// The state while a program runs, indexed by DWARF register number, whereas UnwindRow holds
// hardware numbers.
typedef struct {
	guint8 kind [ORVA_UNWIND_NUM_REGS];
	gboolean saved [ORVA_UNWIND_NUM_REGS];
	gint32 offset [ORVA_UNWIND_NUM_REGS];
	int cfa_reg;
	gint32 cfa_offset;
} UnwindRules;

#define NUM_REGS ORVA_UNWIND_NUM_REGS

/* The rules in force from one code offset up to the next row's, in hardware registers: the CFA,
 * then nsaved registers each loaded from its slot at an offset from the CFA. */
typedef struct {
	guint32 from;
	guint8 cfa_reg;
	guint8 nsaved;
	guint8 saved_reg [NUM_REGS];
	gint32 cfa_offset;
	gint32 saved_offset [NUM_REGS];
} UnwindRow;

/* A program decoded once into its rows, so that a stack walk finds a frame's rules by a search
 * instead of interpreting the program again. */
typedef struct {
	int nrows;
	// Stored in one block with the count. There is at least one row, because run_program records
	// the final rules after the last opcode.
	UnwindRow rows [];
} UnwindRows;

typedef struct {
	UnwindRow *rows;
	int len, cap;
} RowSink;

/* Records the rules in force from offset from; FALSE for rules no frame can be unwound with. */
static gboolean
sink_row (RowSink *sink, gsize from, const UnwindRules *rules)
{
	// cfa_reg is still -1 when the program advances or ends before defining a CFA.
	if (rules->cfa_reg < 0 || rules->cfa_reg >= NUM_REGS)
		return FALSE;
	if (sink->len == sink->cap) {
		sink->cap = sink->cap ? sink->cap * 2 : 8;
		sink->rows = (UnwindRow *) orvaeg_realloc (sink->rows, sizeof (UnwindRow) * sink->cap);
	}
	UnwindRow *row = &sink->rows [sink->len++];
	memset (row, 0, sizeof (*row));
	row->from = (guint32) from;
	// Translated once here, so that a stack walk can index regs directly.
	row->cfa_reg = (guint8) orva_dwarf_reg_to_hw_reg (rules->cfa_reg);
	row->cfa_offset = rules->cfa_offset;
	for (int i = 0; i < NUM_REGS; ++i) {
		// DW_CFA_same_value changes only kind and leaves saved set, so kind has to be tested as
		// well.
		if (!rules->saved [i] || rules->kind [i] != RULE_OFFSET)
			continue;
		row->saved_reg [row->nsaved] = (guint8) orva_dwarf_reg_to_hw_reg (i);
		row->saved_offset [row->nsaved] = rules->offset [i];
		row->nsaved++;
	}
	return TRUE;
}

/* Runs the program up to code offset limit. With a sink it runs the whole program and records a
 * row at each advance instead; a program it cannot decode ahead of time (an irregular one, or a
 * position relative to a mark) then returns FALSE, and the caller interprets it at each walk. */
static gboolean
run_program (const guint8 *p, const guint8 *end, gsize limit, guint8 *start_ip, guint8 **mark_locations,
        UnwindRules *out, RowSink *sink)
{
	UnwindRules rules;
	UnwindRules remembered;
	// Either 0 or 1: one remembered state can be held at a time.
	int state_stack_pos = 0;
	gsize pos = 0;

	memset (&rules, 0, sizeof (rules));
	rules.cfa_reg = -1;
	rules.cfa_offset = -1;

// A row describes the range that is just ending, so it is recorded before pos moves. An advance by
// 0 adds no row, which keeps the starting offsets strictly ascending, as the binary search in
// find_row needs. An offset that wraps below pos ends the decoding.
#define ADVANCE_TO(newpos) \
	do { \
		gsize to_ = (newpos); \
		if (sink && to_ != pos && (to_ < pos || !sink_row (sink, pos, &rules))) \
			return FALSE; \
		pos = to_; \
	} while (0)
// When decoding ahead of time a broken condition only gives up on the rows; when interpreting for
// a frame it is fatal.
#define CHECK(cond) \
	do { \
		if (sink && !(cond)) \
			return FALSE; \
		orvaeg_assert (cond); \
	} while (0)

	// Opcodes placed exactly at limit still apply. With limit 3, an advance from 1 to 4 ends the
	// loop, and the rules set up to offset 1 hold.
	while (p < end && (sink || pos <= limit)) {
		guint8 op = *p++;
		switch (op & 0xc0) {
		case DW_CFA_advance_loc:
			ADVANCE_TO (pos + (op & 0x3f));
			continue;
		case DW_CFA_offset: {
			int reg = op & 0x3f;
			gint32 n = (gint32) decode_uleb (&p);
			CHECK (reg < NUM_REGS);
			rules.saved [reg] = TRUE;
			rules.kind [reg] = RULE_OFFSET;
			rules.offset [reg] = n * DWARF_DATA_ALIGN;
			continue;
		}
		case 0:
			break;
		default:
			CHECK (FALSE);
		}
		switch (op) {
		case DW_CFA_advance_loc1:
			ADVANCE_TO (pos + *p);
			p += 1;
			break;
		case DW_CFA_advance_loc2:
			ADVANCE_TO (pos + read_le (p, 2));
			p += 2;
			break;
		case DW_CFA_advance_loc4:
			ADVANCE_TO (pos + read_le (p, 4));
			p += 4;
			break;
		case DW_CFA_offset_extended:
		case DW_CFA_offset_extended_sf: {
			int reg = (int) decode_uleb (&p);
			gint32 n = op == DW_CFA_offset_extended ? (gint32) decode_uleb (&p) : decode_sleb (&p);
			CHECK (reg < NUM_REGS);
			rules.saved [reg] = TRUE;
			rules.kind [reg] = RULE_OFFSET;
			rules.offset [reg] = n * DWARF_DATA_ALIGN;
			break;
		}
		case DW_CFA_same_value: {
			int reg = (int) decode_uleb (&p);
			CHECK (reg < NUM_REGS);
			rules.kind [reg] = RULE_SAME;
			break;
		}
		case DW_CFA_def_cfa:
			rules.cfa_reg = (int) decode_uleb (&p);
			rules.cfa_offset = (gint32) decode_uleb (&p);
			break;
		case DW_CFA_def_cfa_register:
			rules.cfa_reg = (int) decode_uleb (&p);
			break;
		case DW_CFA_def_cfa_offset:
			rules.cfa_offset = (gint32) decode_uleb (&p);
			break;
		case DW_CFA_remember_state:
			CHECK (state_stack_pos == 0);
			remembered = rules;
			state_stack_pos = 1;
			break;
		case DW_CFA_restore_state:
			CHECK (state_stack_pos == 1);
			// Brings back the CFA along with the register rules.
			rules = remembered;
			state_stack_pos = 0;
			break;
		case DW_CFA_orva_advance_loc:
			// The position depends on a mark address given per call, which decode_rows does not
			// have.
			CHECK (!sink);
			orvaeg_assert (mark_locations && mark_locations [0]);
			pos = (gsize) (mark_locations [0] - start_ip);
			break;
		default:
			CHECK (FALSE);
		}
	}
#undef ADVANCE_TO
#undef CHECK

	// No advance follows the last rules, so they need a row of their own.
	if (sink && !sink_row (sink, pos, &rules))
		return FALSE;
	*out = rules;
	return TRUE;
}

/* Applies a frame's rules: the CFA, and each saved register loaded from its slot. */
static void
apply_rules (const UnwindRules *rules, gsize *regs, int nregs, gsize **save_locations, int save_locations_len,
        guint8 **out_cfa)
{
	// Registers that this frame did not save are left with a NULL location.
	if (save_locations)
		memset (save_locations, 0, sizeof (gsize *) * save_locations_len);

	orvaeg_assert (rules->cfa_reg >= 0 && rules->cfa_reg < NUM_REGS);
	// Computed before the loop, because the register that the CFA is based on may itself be saved
	// in the frame and be overwritten in regs.
	guint8 *cfa = (guint8 *) regs [orva_dwarf_reg_to_hw_reg (rules->cfa_reg)] + rules->cfa_offset;

	for (int i = 0; i < NUM_REGS; ++i) {
		if (!rules->saved [i] || rules->kind [i] != RULE_OFFSET)
			continue;
		int hreg = orva_dwarf_reg_to_hw_reg (i);
		orvaeg_assert (hreg < nregs);
		gsize *slot = (gsize *) (cfa + rules->offset [i]);
		// regs is changed in place: it comes in with the frame's values and leaves with the saved
		// ones of its caller.
		regs [hreg] = *slot;
		if (save_locations && hreg < save_locations_len)
			save_locations [hreg] = slot;
	}

	*out_cfa = cfa;
}

// Interprets the program from its start at each call. orva_jinfo_unwind_frame falls back to it for
// programs that have no rows.
void
orva_unwind_frame (const guint8 *unwind_info, guint32 unwind_info_len, guint8 *start_ip, guint8 *end_ip,
        guint8 *ip, guint8 **mark_locations, gsize *regs, int nregs, gsize **save_locations,
        int save_locations_len, guint8 **out_cfa)
{
	(void) end_ip;
	UnwindRules rules;
	// The result can be ignored, since without a sink run_program either returns TRUE or asserts.
	run_program (unwind_info, unwind_info + unwind_info_len, (gsize) (ip - start_ip), start_ip, mark_locations,
	        &rules, NULL);
	apply_rules (&rules, regs, nregs, save_locations, save_locations_len, out_cfa);
}

/* Marks an entry whose program has no rows and is interpreted at each walk. */
#define UNDECODABLE ((UnwindRows *) 1)

static UnwindRows *
decode_rows (const guint8 *unwind_info, guint32 unwind_info_len)
{
	RowSink sink = { NULL, 0, 0 };
	UnwindRules last;
	// With a sink the limit is not looked at and marks are refused before start_ip is used, so 0
	// and NULL will do.
	if (!run_program (unwind_info, unwind_info + unwind_info_len, 0, NULL, NULL, &last, &sink)) {
		orvaeg_g_free (sink.rows);
		// This is a marker and not an allocation: it must not be dereferenced or freed.
		return UNDECODABLE;
	}
	UnwindRows *res = (UnwindRows *) orvaeg_malloc (sizeof (UnwindRows) + sizeof (UnwindRow) * sink.len);
	res->nrows = sink.len;
	memcpy (res->rows, sink.rows, sizeof (UnwindRow) * sink.len);
	orvaeg_g_free (sink.rows);
	return res;
}

/* The last row that starts at or before offset (rows start at 0 and ascend). */
static const UnwindRow *
find_row (const UnwindRows *rows, gsize offset)
{
	int lo = 0, hi = rows->nrows - 1;
	while (lo < hi) {
		// Rounded up so that lo = mid makes progress when two rows are left. For rows at 0, 1 and
		// 3 and offset 2, mid is 1 and then 2, and the search ends at row 1.
		int mid = (lo + hi + 1) / 2;
		if (rows->rows [mid].from <= offset)
			lo = mid;
		else
			hi = mid - 1;
	}
	return &rows->rows [lo];
}

/* The cache: readers index whichever table pointer they load, so a replaced table stays
 * allocated and entries never move. */
typedef struct {
	guint32 len;
	UnwindRows *volatile rows; /* decoded on first use */
	// A copy of the program in the same block as its entry, so pointers to it stay valid until
	// orva_unwind_cleanup.
	guint8 data [];
} UnwindEntry;

// Serialises the writers in orva_cache_unwind_info. The lookups by index take no lock and rely on
// the order in which entries and tables are published.
static pthread_mutex_t unwind_mutex = PTHREAD_MUTEX_INITIALIZER;
// Both the table pointer and its elements are volatile, as readers load them without the lock.
static UnwindEntry *volatile *volatile cached_info;
static int cached_info_next;
static int cached_info_size;
static OrvaegSList *cached_info_replaced; /* replaced tables, kept for late readers */
gint32 unwind_info_size;

static void
unwind_lock (void)
{
	int ret = pthread_mutex_lock (&unwind_mutex);
	if (ret != 0)
		orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, "Bad call to orva_mutex_lock result %d", ret);
	orvaeg_assert (ret == 0);
}

static void
unwind_unlock (void)
{
	int ret = pthread_mutex_unlock (&unwind_mutex);
	if (ret != 0)
		orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, "Bad call to orva_mutex_unlock result %d", ret);
	orvaeg_assert (ret == 0);
}

void
orva_unwind_init (void)
{
	pthread_mutex_init (&unwind_mutex, NULL);
	orva_counters_register ("Unwind info size", ORVA_COUNTER_JIT | ORVA_COUNTER_INT, &unwind_info_size);
}

// Frees what lookups hand out, so no thread may still be unwinding or holding a program from the
// cache.
void
orva_unwind_cleanup (void)
{
	for (int i = 0; i < cached_info_next; ++i) {
		if (cached_info [i]->rows != UNDECODABLE)
			orvaeg_g_free (cached_info [i]->rows);
		orvaeg_g_free ((gpointer) cached_info [i]);
	}
	orvaeg_g_free ((gpointer) cached_info);
	// Only the arrays are freed here. Their entries were copied into the current table and are
	// already gone.
	for (OrvaegSList *l = cached_info_replaced; l; l = l->next)
		orvaeg_g_free (l->data);
	orvaeg_g_slist_free (cached_info_replaced);
	cached_info_replaced = NULL;
	cached_info = NULL;
	cached_info_next = 0;
	cached_info_size = 0;
	unwind_info_size = 0;
	pthread_mutex_destroy (&unwind_mutex);
}

// Stores each distinct program once and returns its index. Equal bytes give the same index, so
// many methods can share one entry and its decoded rows.
guint32
orva_cache_unwind_info (const guint8 *unwind_info, guint32 unwind_info_len)
{
	unwind_lock ();

	if (!cached_info) {
		cached_info_size = 16;
		cached_info = (UnwindEntry *volatile *) orvaeg_malloc0 (sizeof (UnwindEntry *) * cached_info_size);
	}

	for (int i = 0; i < cached_info_next; ++i) {
		UnwindEntry *entry = cached_info [i];
		// Two empty programs match by length alone, without a memcmp.
		if (entry->len == unwind_info_len && (!unwind_info_len || !memcmp (entry->data, unwind_info, unwind_info_len))) {
			unwind_unlock ();
			return (guint32) i;
		}
	}

	UnwindEntry *entry = (UnwindEntry *) orvaeg_malloc (sizeof (UnwindEntry) + unwind_info_len);
	entry->len = unwind_info_len;
	// Left NULL until the first stack walk through orva_jinfo_unwind_frame.
	entry->rows = NULL;
	if (unwind_info_len)
		memcpy (entry->data, unwind_info, unwind_info_len);

	if (cached_info_next >= cached_info_size) {
		int new_size = cached_info_size * 2;
		UnwindEntry *volatile *new_table =
		        (UnwindEntry *volatile *) orvaeg_malloc0 (sizeof (UnwindEntry *) * new_size);
		for (int i = 0; i < cached_info_next; ++i)
			new_table [i] = cached_info [i];
		// The copied entries must be visible before the new table is, or a reader could load an
		// empty element from it.
		__sync_synchronize ();
		// A reader may still be indexing the old table, so it is kept until cleanup.
		cached_info_replaced = orvaeg_g_slist_prepend (cached_info_replaced, (gpointer) cached_info);
		cached_info = new_table;
		cached_info_size = new_size;
	}

	int index = cached_info_next;
	cached_info [index] = entry;
	// The entry must be in place before the count that covers it.
	__sync_synchronize ();
	cached_info_next = index + 1;
	unwind_info_size += (gint32) (unwind_info_len + 4);

	unwind_unlock ();
	return (guint32) index;
}

guint8 *
orva_get_cached_unwind_info (guint32 index, guint32 *unwind_info_len)
{
	// The table pointer is loaded once. Whichever table that is, it holds the entry if the index
	// was handed out before, since a replacement copies the earlier entries.
	UnwindEntry *volatile *table = cached_info;
	UnwindEntry *entry = table [index];
	*unwind_info_len = entry->len;
	return entry->data;
}

guint8 *
orva_jinfo_get_unwind_info (OrvaJitInfo *ji, guint32 *unwind_info_len)
{
	/* No AOT images are loaded here: every record's program is in the cache. */
	orvaeg_assert (!ji->from_aot);
	// The cache index sits in the low 16 bits of used_regs, so records can only name indices up to
	// 65535.
	return orva_get_cached_unwind_info (ji->used_regs & 0xffff, unwind_info_len);
}

// Unwinds one frame by looking up its row, and decodes the program on the first walk through any
// method that uses it. regs and save_locations are filled as in apply_rules.
void
orva_jinfo_unwind_frame (OrvaJitInfo *ji, guint8 *ip, gsize *regs, int nregs, gsize **save_locations,
        int save_locations_len, guint8 **out_cfa)
{
	orvaeg_assert (!ji->from_aot);
	UnwindEntry *entry = cached_info [ji->used_regs & 0xffff];
	// Pairs with the exchange below: a thread that sees the pointer also sees the finished rows
	// behind it.
	UnwindRows *rows = __atomic_load_n (&entry->rows, __ATOMIC_ACQUIRE);
	if (!rows) {
		/* Whoever publishes first wins; the decoding is the same for every thread. */
		UnwindRows *mine = decode_rows (entry->data, entry->len);
		// A failed exchange stores the winner's pointer here, and this thread then uses that one
		// and frees its own.
		UnwindRows *expected = NULL;
		if (__atomic_compare_exchange_n (&entry->rows, &expected, mine, FALSE, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
			rows = mine;
		} else {
			if (mine != UNDECODABLE)
				orvaeg_g_free (mine);
			rows = expected;
		}
	}
	guint8 *start = (guint8 *) ji->code_start;
	if (rows == UNDECODABLE) {
		// No mark locations are passed, so a program that reaches a mark before ip is stopped by
		// the assertion in run_program.
		orva_unwind_frame (entry->data, entry->len, start, start + ji->code_size, ip, NULL, regs, nregs,
		        save_locations, save_locations_len, out_cfa);
		return;
	}
	const UnwindRow *row = find_row (rows, (gsize) (ip - start));
	if (save_locations)
		memset (save_locations, 0, sizeof (gsize *) * save_locations_len);
	// As in apply_rules, the CFA comes first, because the loop may overwrite its base register.
	guint8 *cfa = (guint8 *) regs [row->cfa_reg] + row->cfa_offset;
	for (int i = 0; i < row->nsaved; ++i) {
		int hreg = row->saved_reg [i];
		orvaeg_assert (hreg < nregs);
		gsize *slot = (gsize *) (cfa + row->saved_offset [i]);
		regs [hreg] = *slot;
		if (save_locations && hreg < save_locations_len)
			save_locations [hreg] = slot;
	}
	*out_cfa = cfa;
}

OrvaegSList *
orva_unwind_get_cie_program (void)
{
	return orva_arch_get_cie_program ();
}

/* ---- standard frame description entries ---- */

enum {
	DW_EH_PE_omit = 0xff,
	DW_EH_PE_absptr = 0x00,
	DW_EH_PE_uleb128 = 0x01,
	DW_EH_PE_udata2 = 0x02,
	DW_EH_PE_udata4 = 0x03,
	DW_EH_PE_udata8 = 0x04,
	DW_EH_PE_sleb128 = 0x09,
	DW_EH_PE_sdata2 = 0x0a,
	DW_EH_PE_sdata4 = 0x0b,
	DW_EH_PE_sdata8 = 0x0c,
	DW_EH_PE_pcrel = 0x10,
};

#define LSDA_MAGIC 0x51C7E2A9u
#define DW_OP_bregx 0x92

/* The end of a call-frame program: its first zero opcode (padding) or `end'. */
static const guint8 *
cfa_program_end (const guint8 *p, const guint8 *end)
{
	while (p < end) {
		guint8 op = *p;
		// The padding has to be cut off, because run_program does not accept a zero opcode and the
		// two programs are later joined.
		if (op == DW_CFA_nop)
			return p;
		p++;
		switch (op & 0xc0) {
		case DW_CFA_advance_loc:
			continue;
		case DW_CFA_offset:
			decode_uleb (&p);
			continue;
		case DW_CFA_restore:
			// Opcodes outside the handled set stop here, since without knowing their operands the
			// next opcode cannot be found.
			orvaeg_assert_not_reached ();
		default:
			break;
		}
		switch (op) {
		case DW_CFA_advance_loc4:
			p += 4;
			break;
		case DW_CFA_def_cfa:
			decode_uleb (&p);
			decode_uleb (&p);
			break;
		case DW_CFA_offset_extended_sf:
			decode_uleb (&p);
			decode_sleb (&p);
			break;
		case DW_CFA_def_cfa_register:
		case DW_CFA_def_cfa_offset:
			decode_uleb (&p);
			break;
		default:
			orvaeg_assert_not_reached ();
		}
	}
	return end;
}

/* Reads a pointer of the given encoding; pc-relative values count from the field itself. */
static gssize
read_encoded (const guint8 **p, guint8 encoding)
{
	const guint8 *field = *p;
	gssize v;
	// The low four bits give the size and sign of the value, and the bits under 0x70 say what it
	// is relative to.
	switch (encoding & 0x0f) {
	case DW_EH_PE_absptr:
	case DW_EH_PE_udata4:
	case DW_EH_PE_sdata4:
		v = (gint32) read_le (*p, 4);
		*p += 4;
		break;
	case DW_EH_PE_udata8:
	case DW_EH_PE_sdata8:
		v = (gint32) read_le (*p, 4); /* a 32-bit process uses the low word */
		*p += 8;
		break;
	case DW_EH_PE_udata2:
		v = (guint16) read_le (*p, 2);
		*p += 2;
		break;
	case DW_EH_PE_sdata2:
		v = (gint16) read_le (*p, 2);
		*p += 2;
		break;
	case DW_EH_PE_uleb128:
		v = (gssize) decode_uleb (p);
		break;
	case DW_EH_PE_sleb128:
		v = decode_sleb (p);
		break;
	default:
		orvaeg_assert_not_reached ();
	}
	// A stored 0 means no pointer and stays 0. Otherwise a value of -0x10 in a field at 0x1000
	// gives 0xff0.
	if (v && (encoding & 0x70) == DW_EH_PE_pcrel)
		v += (gssize) field;
	return v;
}

/* The exception table of a method whose code starts at `code'. */
static void
decode_lsda (const guint8 *p, guint8 *code, OrvaJitExceptionInfo **ex_info, guint32 *ex_info_len, gpointer **type_info,
        int *this_reg, int *this_offset)
{
	guint32 magic = decode_uleb (&p);
	orvaeg_assert (magic == LSDA_MAGIC);
	guint32 version = decode_uleb (&p);
	orvaeg_assert (version == 1);
	guint8 this_encoding = *p++;
	// Here this byte says whether a location for this follows, as a register and an offset. When
	// it is omitted, both outputs become -1.
	if (this_encoding == DW_EH_PE_udata4) {
		guint8 op = *p++;
		orvaeg_assert (op == DW_OP_bregx);
		int reg = (int) decode_uleb (&p);
		int offset = decode_sleb (&p);
		if (this_reg)
			*this_reg = orva_dwarf_reg_to_hw_reg (reg);
		if (this_offset)
			*this_offset = offset;
	} else {
		orvaeg_assert (this_encoding == DW_EH_PE_omit);
		if (this_reg)
			*this_reg = -1;
		if (this_offset)
			*this_offset = -1;
	}
	guint32 ncall_sites = decode_uleb (&p);
	// The call site records start at the next address that is a multiple of 4.
	p = (const guint8 *) (((gsize) p + 3) & ~(gsize) 3);
	OrvaJitExceptionInfo *clauses = NULL;
	gpointer *types = NULL;
	// The arrays are allocated only when asked for, with room for at least one element, and belong
	// to the caller.
	if (ex_info)
		clauses = (OrvaJitExceptionInfo *) orvaeg_malloc0 (sizeof (OrvaJitExceptionInfo) * (ncall_sites ? ncall_sites : 1));
	if (type_info)
		types = (gpointer *) orvaeg_malloc0 (sizeof (gpointer) * (ncall_sites ? ncall_sites : 1));
	for (guint32 i = 0; i < ncall_sites; ++i) {
		// A record is 16 bytes: start, length and landing pad, counted from the start of the code,
		// and then four bytes of type data.
		guint32 start = read_le (p, 4), len = read_le (p + 4, 4), landing_pad = read_le (p + 8, 4);
		orvaeg_assert (landing_pad);
		if (clauses) {
			clauses [i].try_start = code + start;
			clauses [i].try_end = code + start + len;
			clauses [i].handler_start = code + landing_pad;
		}
		if (types)
			types [i] = (gpointer) (p + 12);
		p += 16;
	}
	if (ex_info)
		*ex_info = clauses;
	if (ex_info_len)
		*ex_info_len = ncall_sites;
	if (type_info)
		*type_info = types;
}

// Joins the initial instructions of the CIE and those of the FDE into one program in the form that
// run_program reads. The returned buffer belongs to the caller, and the output pointers may be
// NULL.
guint8 *
orva_unwind_decode_fde (guint8 *fde, guint32 *out_len, guint32 *code_len, OrvaJitExceptionInfo **ex_info,
        guint32 *ex_info_len, gpointer **type_info, int *this_reg, int *this_offset)
{
	// Defaults come first, since decode_lsda runs only when the entry refers to an exception
	// table.
	if (ex_info)
		*ex_info = NULL;
	if (ex_info_len)
		*ex_info_len = 0;
	if (type_info)
		*type_info = NULL;
	if (this_reg)
		*this_reg = -1;
	if (this_offset)
		*this_offset = -1;

	const guint8 *p = fde;
	guint32 fde_len = read_le (p, 4);
	// In this format 0 ends the list of entries and 0xffffffff announces a 64-bit length.
	orvaeg_assert (fde_len != 0xffffffff && fde_len != 0);
	const guint8 *fde_end = fde + 4 + fde_len;
	guint32 cie_offset = read_le (p + 4, 4);
	// The distance counts back from the offset field itself, at fde + 4: an entry at 0x40 with the
	// value 0x44 has its CIE at 0.
	const guint8 *cie = fde + 4 - cie_offset;
	p += 8;

	guint32 cie_len = read_le (cie, 4);
	const guint8 *cie_end = cie + 4 + cie_len;
	const guint8 *c = cie + 4;
	guint32 cie_id = read_le (c, 4);
	orvaeg_assert (cie_id == 0);
	c += 4;
	guint8 cie_version = *c++;
	orvaeg_assert (cie_version == 1);
	const char *augmentation = (const char *) c;
	c += strlen (augmentation) + 1;
	guint32 code_align = decode_uleb (&c);
	// These three values must match what run_program has built in: advances in bytes, offsets
	// scaled by -4, and the return address in column 8.
	orvaeg_assert (code_align == 1);
	gint32 data_align = decode_sleb (&c);
	orvaeg_assert (data_align == DWARF_DATA_ALIGN);
	guint32 return_reg = decode_uleb (&c);
	orvaeg_assert (return_reg == DWARF_PC_REG);

	guint8 lsda_encoding = DW_EH_PE_omit;
	gboolean has_aug_data = FALSE;
	// The data bytes follow in the order of the letters, so each letter has to consume its own for
	// the next one, and for cie_program, to start at the right place.
	for (const char *a = augmentation; *a; ++a) {
		switch (*a) {
		case 'z':
			has_aug_data = TRUE;
			decode_uleb (&c);
			break;
		case 'L':
			lsda_encoding = *c++;
			orvaeg_assert (lsda_encoding == (DW_EH_PE_sdata4 | DW_EH_PE_pcrel) ||
			        lsda_encoding == (DW_EH_PE_sdata8 | DW_EH_PE_pcrel));
			break;
		case 'P': {
			guint8 personality_encoding = *c++;
			// Read only to step over it.
			read_encoded (&c, personality_encoding);
			break;
		}
		case 'R': {
			guint8 fde_encoding = *c++;
			orvaeg_assert (fde_encoding == (DW_EH_PE_sdata4 | DW_EH_PE_pcrel));
			break;
		}
		default:
			orvaeg_error ("unknown frame description augmentation '%c'", *a);
		}
	}
	const guint8 *cie_program = c;

	/* pc begin (pc-relative) and range */
	guint8 *code = (guint8 *) read_encoded (&p, DW_EH_PE_sdata4 | DW_EH_PE_pcrel);
	guint32 range = read_le (p, 4);
	p += 4;
	if (has_aug_data) {
		guint32 aug_len = decode_uleb (&p);
		const guint8 *aug_end = p + aug_len;
		if (lsda_encoding != DW_EH_PE_omit && aug_len) {
			const guint8 *lsda = (const guint8 *) read_encoded (&p, lsda_encoding);
			if (lsda)
				decode_lsda (lsda, code, ex_info, ex_info_len, type_info, this_reg, this_offset);
		}
		// Continues at the stated end, however much of the augmentation data was read.
		p = aug_end;
	}
	const guint8 *fde_program = p;

	const guint8 *cie_program_end = cfa_program_end (cie_program, cie_end);
	const guint8 *fde_program_end = cfa_program_end (fde_program, fde_end);
	// An upper bound that still counts the padding, so the trimmed programs fit.
	guint32 buf_len = (guint32) ((cie_end - cie_program) + (fde_end - fde_program));
	guint8 *buf = (guint8 *) orvaeg_malloc0 (buf_len ? buf_len : 1);
	guint32 i = 0;
	// The CIE's part goes first because it sets the rules that hold at the entry of the code, on
	// which the FDE's changes build.
	memcpy (buf, cie_program, (size_t) (cie_program_end - cie_program));
	i += (guint32) (cie_program_end - cie_program);
	memcpy (buf + i, fde_program, (size_t) (fde_program_end - fde_program));
	i += (guint32) (fde_program_end - fde_program);
	orvaeg_assert (i <= buf_len);
	if (out_len)
		*out_len = i;
	if (code_len)
		*code_len = range;
	return buf;
}
