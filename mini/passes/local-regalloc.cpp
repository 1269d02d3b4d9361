/*
 * local-regalloc.cpp: the local register allocator, its spill slots and copies, and the x87
 * stack pass.
 *
 * One forward pass renames 64-bit operands to their halves, one forward pass records where
 * each vreg is first defined, and one backward walk hands out hard registers: a register is
 * busy from the instruction that reads a value up to the value's definition. When no register
 * is left, the lowest-numbered usable one is emptied: its value is reloaded from a new frame
 * slot right after the instruction that needed the register and stored there right after its
 * definition higher up. Of EAX, ECX and EDX, those a variable holds through the block (the
 * global allocator records them per block) are never handed out there.
 */
#include "mini/passes/local-regalloc.h"

#include <stdio.h>
#include <string.h>

#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/x86/x86-desc.h"
#include "mini/x86/x86-registers.h"
#include "utils/thread-primitives.h"

// Rewrites the virtual registers of one basic block into x86 hard registers, editing the
// instruction list in place. orva_local_regalloc drives it, and its state sits in cfg->rs: vassign
// says where each vreg is, the owner tables say who holds each register, and the free masks say
// which are unheld, so the three must change together. Set-up, renaming and liveness have to
// finish before the backward walk, which relies on the cleared assignments and birth positions
// they leave. The x87 pass comes last because it matches hard floating-point register numbers.
// These tables are indexed by register bank.
const guint32 regbank_callee_regs [ORVA_NUM_REGBANKS] = { 0x07, 0xBF, 0x07, 0x07, 0xFF };
// Bytes per spill slot. spill_slot_offset rounds the frame with size - 1 as a mask, so each entry
// must be a power of two.
const int regbank_spill_var_size [ORVA_NUM_REGBANKS] = { 4, 8, 4, 4, 16 };
const int regbank_load_ops [ORVA_NUM_REGBANKS] = {
	OP_LOAD_MEMBASE, OP_LOADR8_MEMBASE, OP_LOAD_MEMBASE, OP_LOAD_MEMBASE, OP_LOADX_MEMBASE
};
const int regbank_store_ops [ORVA_NUM_REGBANKS] = {
	OP_STORE_MEMBASE_REG, OP_STORER8_MEMBASE_REG, OP_STORE_MEMBASE_REG, OP_STORE_MEMBASE_REG,
	OP_STOREX_MEMBASE
};
const int regbank_move_ops [ORVA_NUM_REGBANKS] = { OP_MOVE, OP_FMOVE, OP_MOVE, OP_MOVE, OP_XMOVE };

namespace {

// Runs at compile time, so the letter lookup becomes a constant table instead of a call for each
// operand.
constexpr std::array<gint8, 256>
build_fixed_regs ()
{
	std::array<gint8, 256> t{};
	for (int c = 0; c < 256; ++c)
		t [c] = (gint8) orva_x86_desc_fixed_reg ((char) c);
	return t;
}

} // namespace

// The hard register an operand letter demands, or -1 when the letter leaves the choice open. Index
// it through a guint8 cast as the users below do: plain char may be signed, and a negative index
// would read outside the table.
constexpr std::array<gint8, 256> desc_to_fixed_reg = build_fixed_regs ();

/* The machine description is checked against the operand specs once per process. */
/* Two-source integer operations whose sources may trade places. */
static gboolean
is_commutative_int_op (int opcode)
{
	// Step L of the walk relies on this list to swap sources. An operation whose operand order
	// matters must stay out of it; such an instruction goes through a scratch copy of source 2
	// instead.
	switch (opcode) {
	case OP_INT_ADD:
	case OP_INT_AND:
	case OP_INT_OR:
	case OP_INT_XOR:
	case OP_INT_MUL:
		return TRUE;
	default:
		return FALSE;
	}
}

static OrvaOnce desc_check_once = ORVA_ONCE_INIT;

static void
check_machine_description (void)
{
	orva_x86_desc_check_consistency ();
}

// The argument must lie in 0..31, which is why some callers test a register against 32 first. The
// macro expands only where a parenthesis follows the name, so get_register_spilling can have a
// parameter called regmask and still use the macro in the same expression.
#define regmask(reg) (1u << (reg))
#define DEBUG(a) \
	do { \
		if (cfg->verbose_level > 2) { a; } \
	} while (0)

/* A register a variable owns in this block: a callee-saved one, or a caller-saved one that
 * the global allocator gave a variable living through the block. */
static inline gboolean
is_global_ireg (OrvaRegState *rs, int reg)
{
	return reg >= 0 && reg < ORVA_MAX_IREGS &&
	        ((ORVA_ARCH_CALLEE_REGS | (ORVA_ARCH_CALLER_REGS & ~rs->int_local_regs)) & regmask (reg));
}

static inline gboolean
is_local_ireg (OrvaRegState *rs, int reg)
{
	return reg >= 0 && reg < ORVA_MAX_IREGS && (rs->int_local_regs & regmask (reg));
}

/* Registers of a bank this allocator may hand out in the current block. */
static inline guint32
local_regs (OrvaRegState *rs, int bank)
{
	return bank == ORVA_REG_INT ? rs->int_local_regs : regbank_callee_regs [bank];
}

static inline gboolean
is_hard_reg (int reg, int bank)
{
	// In the integer bank a negative number such as -1 counts as hard, while in the other banks it
	// counts as soft. Code that is about to index vassign should therefore ask is_vreg, which
	// rejects negatives in both cases.
	return bank == ORVA_REG_INT ? reg < ORVA_MAX_IREGS : reg >= 0 && reg < regbank_size [bank];
}

static inline gboolean
is_soft_reg (int reg, int bank)
{
	return !is_hard_reg (reg, bank);
}

/* A soft register that names a vreg (not -1). */
static inline gboolean
is_vreg (int reg, int bank)
{
	return reg >= 0 && is_soft_reg (reg, bank);
}

static inline int
bank_of (char letter)
{
	// Any letter other than 'f' and 'x' lands in the integer bank, including the 0 of an absent
	// operand. Callers for which an absent operand matters must test the letter itself as well.
	return letter == 'f' ? ORVA_REG_DOUBLE : letter == 'x' ? ORVA_REG_SIMD :
	                                                         ORVA_REG_INT;
}

static inline gboolean
is_regpair (char letter)
{
	return letter == 'l' || letter == 'L';
}

/* Registers the high word of a pair source may use. */
static inline guint32
regpair_reg2_mask (char letter, int hreg1)
{
	(void) hreg1;
	return letter == 'l' ? regmask (X86_EDX) : ORVA_ARCH_CALLER_REGS;
}

static const char empty_spec [ORVA_INST_MAX] = { 0, 0, 0, 0, 0, 0 };

/* The machine-description entry of any opcode; an all-zero entry when it has none. */
static inline const char *
spec_of (int op)
{
	if (op < OP_LOAD || op >= OP_LAST)
		return empty_spec;
	return ins_get_spec (op);
}

static inline gboolean
has_desc (int op)
{
	return op >= OP_LOAD && op < OP_LAST && orva_x86_has_desc (op);
}

static inline guint32 *
free_mask_of (OrvaRegState *rs, int bank)
{
	// The integer bank keeps its mask in a field of its own. bank_free_mask [ORVA_REG_INT] is
	// filled at block set-up but does not follow later assignments, so read and change the integer
	// mask through this function or int_free_mask.
	return bank == ORVA_REG_INT ? &rs->int_free_mask : &rs->bank_free_mask [bank];
}

static inline gint32 *
owners_of (OrvaRegState *rs, int bank)
{
	return bank == ORVA_REG_INT ? rs->int_owner : rs->bank_owner [bank];
}

OrvaRegState *
orva_regstate_new (void)
{
	OrvaRegState *rs = (OrvaRegState *) orvaeg_malloc0 (sizeof (OrvaRegState));
	rs->vreg_count = ORVA_MAX_IREGS;
	return rs;
}

// The caller-saved registers variables hold in this block, as a mask. The answer errs towards too
// many: a block number outside the recorded range yields every register that variables use
// anywhere, which costs a few spills but cannot overwrite a variable.
guint32
orva_regstate_block_var_regs (OrvaRegState *rs, OrvaBasicBlock *bb)
{
	if (!rs->var_regs_all)
		return 0;
	/* a block made after the variables got their registers may hold any of them */
	if (bb->block_num < 0 || bb->block_num >= rs->block_var_regs_len)
		return rs->var_regs_all;
	return rs->block_var_regs [bb->block_num];
}

// Accepts NULL. vassign is a separate heap block that orva_local_regalloc replaces as it grows, so
// it has to be released before the structure that points to it.
void
orva_regstate_free (OrvaRegState *rs)
{
	if (!rs)
		return;
	orvaeg_g_free (rs->vassign);
	orvaeg_g_free (rs);
}

void
orva_global_regalloc (OrvaCompile *cfg)
{
	(void) cfg;
	orvaeg_assert_not_reached ();
}

/* Register operations */

/* The lowest free register of the bank within mask, taken; -1 when there is none. */
static int
take_free_reg (OrvaRegState *rs, guint32 mask, int bank)
{
	// A register taken here is marked busy but has no owner yet. The caller must follow up with
	// assign_reg to bind it or release_reg to hand it back; otherwise the free mask and the owner
	// table disagree for the rest of the block.
	guint32 *free_mask = free_mask_of (rs, bank);
	for (int r = 0; r < regbank_size [bank]; ++r) {
		if (mask & *free_mask & regmask (r)) {
			*free_mask &= ~regmask (r);
			return r;
		}
	}
	return -1;
}

// Binds vreg and register in both directions and marks the register busy. It does not release a
// register the vreg held before: a caller that moves a value must call release_reg on the old one,
// as step A does when it moves a destination out of the way.
static void
assign_reg (OrvaRegState *rs, int reg, int hreg, int bank)
{
	if (bank == ORVA_REG_INT) {
		orvaeg_assert (reg >= ORVA_MAX_IREGS);
		orvaeg_assert (hreg < ORVA_MAX_IREGS);
		orvaeg_assert (!is_global_ireg (rs, hreg));
		rs->vassign [reg] = hreg;
		rs->int_owner [hreg] = reg;
		rs->int_free_mask &= ~regmask (hreg);
	} else {
		orvaeg_assert (reg >= regbank_size [bank]);
		orvaeg_assert (hreg < regbank_size [bank]);
		rs->vassign [reg] = hreg;
		rs->bank_owner [bank][hreg] = reg;
		rs->bank_free_mask [bank] &= ~regmask (hreg);
	}
}

// Frees the register but leaves the former owner's vassign entry alone, so the caller has to
// update that entry. Owner 0 means nobody: bound vregs are numbered above the hard registers, so 0
// cannot be one of them. A negative register is ignored.
static void
release_reg (OrvaRegState *rs, int hreg, int bank)
{
	if (hreg < 0)
		return;
	*free_mask_of (rs, bank) |= regmask (hreg);
	owners_of (rs, bank) [hreg] = 0;
}

static OrvaInst *
new_ins (OrvaCompile *cfg, int opcode, const guint8 *cil_code)
{
	OrvaInst *ins = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst));
	ins->opcode = opcode;
	ins->dreg = ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
	ins->cil_code = cil_code;
	return ins;
}

/* Spill slots */

/* Bank whose slots keep a spilled vreg: references and managed pointers get their own so that
 * stack maps can describe them. */
static int
slot_bank (OrvaCompile *cfg, int vreg, int bank)
{
	// The unsigned comparison also rejects a negative vreg: -1 becomes 4294967295 and fails the
	// range check. A vreg beyond the array, perhaps made after it was sized, keeps the plain bank.
	if ((guint32) vreg < (guint32) cfg->ref_vregs_len && cfg->ref_vregs [vreg])
		return ORVA_REG_INT_REF;
	if ((guint32) vreg < (guint32) cfg->mp_vregs_len && cfg->mp_vregs [vreg])
		return ORVA_REG_INT_MP;
	return bank;
}

/* Frame offset of a slot; a slot used for the first time is carved out of the frame. */
static int
spill_slot_offset (OrvaCompile *cfg, int slot, int bank)
{
	orvaeg_assert (bank < ORVA_NUM_REGBANKS);
	if (slot >= cfg->spill_slot_offsets_len [bank]) {
		int old_len = cfg->spill_slot_offsets_len [bank];
		// Doubles until the slot fits: for slot 40 with no table yet, 16 grows to 32 and then 64.
		// The new tail is set to -1, which marks slots that have no place in the frame yet.
		int new_len = old_len ? old_len * 2 : 16;
		while (new_len <= slot)
			new_len *= 2;
		gint32 *offsets = (gint32 *) orva_mempool_alloc0 (cfg->mempool, new_len * sizeof (gint32));
		if (old_len)
			memcpy (offsets, cfg->spill_slot_offsets [bank], old_len * sizeof (gint32));
		for (int i = old_len; i < new_len; ++i)
			offsets [i] = -1;
		cfg->spill_slot_offsets [bank] = offsets;
		cfg->spill_slot_offsets_len [bank] = new_len;
	}
	gint32 *offsets = cfg->spill_slot_offsets [bank];
	// The offset is fixed on first use, so the reload and the store of one slot agree whichever is
	// created first. With frame_size 20, a 16-byte slot rounds the frame up to 32 and extends it
	// to 48, giving offset -48; a 4-byte slot gives 24 and offset -24.
	if (offsets [slot] == -1) {
		int size = bank == ORVA_REG_INT ? 4 : regbank_spill_var_size [bank];
		cfg->frame_size = (cfg->frame_size + 3) & ~3;
		cfg->frame_size = (cfg->frame_size + size - 1) & ~(size - 1);
		cfg->frame_size += size;
		offsets [slot] = -cfg->frame_size;
	}
	return offsets [slot];
}

/* A reload of vreg's slot into hreg, after the cursor. */
static OrvaInst *
insert_reload (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst **last, int slot, int vreg, int hreg, int bank)
{
	// The load opcode follows the register bank, but the offset comes from the bank slot_bank
	// picks for the vreg. create_spilled_store makes the same choice from the same vreg; if the
	// two differed, the value would be stored in one place and read from another.
	OrvaInst *load = new_ins (cfg, regbank_load_ops [bank], cfg->ip);
	load->dreg = hreg;
	load->inst_basereg = cfg->frame_reg;
	load->inst_offset = spill_slot_offset (cfg, slot, slot_bank (cfg, vreg, bank));
	orva_bblock_insert_after_ins (bb, *last, load);
	*last = load;
	return load;
}

// Moves a value from its register to a new slot as of this point in the backward walk.
// Instructions below still expect it in sel, so a reload after the cursor puts it back there. The
// matching store is emitted later, when the walk gives the vreg a register again. The register is
// returned free, whereas get_register_spilling returns its register busy.
static int
spill_vreg (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst **last, int reg, int bank)
{
	OrvaRegState *rs = cfg->rs;
	int sel = rs->vassign [reg];
	orvaeg_assert (sel >= 0);
	// The counter is raised before use so that slot numbers start above 0, which keeps the
	// encoding apart from -1, the mark for no assignment. Slot 5 is kept as -5 - 1 = -6, and
	// readers recover it as -(-6) - 1 = 5.
	int spill = ++cfg->spill_counter;
	rs->vassign [reg] = -spill - 1;
	release_reg (rs, sel, bank);
	OrvaInst *load = insert_reload (cfg, bb, last, spill, reg, sel, bank);
	DEBUG (printf ("SPILLED LOAD (%d at 0x%08lx(%%ebp)) R%d (freed %s)\n", spill,
	        (unsigned long) (guint32) load->inst_offset, reg, orva_regname_full (sel, bank)));
	int i = take_free_reg (rs, regmask (sel), bank);
	orvaeg_assert (i == sel);
	release_reg (rs, sel, bank);
	return sel;
}

/* Empties a register of the mask (the lowest-numbered one the instruction itself does not
 * read) and returns it busy and unbound. */
static int
get_register_spilling (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst **last, OrvaInst *ins,
        guint32 regmask, int reg, int bank)
{
	OrvaRegState *rs = cfg->rs;
	orvaeg_assert (bank < ORVA_NUM_REGBANKS);
	DEBUG (printf ("\tstart regmask to assign R%d: 0x%08llu (R%d <- R%d R%d R%d)\n", reg,
	        (unsigned long long) regmask, ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3));
	/* Global registers are never taken from their owners, whatever the caller's mask says. */
	regmask &= local_regs (rs, bank);

	const char *spec = spec_of (ins->opcode);
	int n = has_desc (ins->opcode) ? ORVA_INST_NUM_SRCS (ins->opcode) : 0;
	int sregs [ORVA_MAX_SRC_REGS] = { ins->sreg1, ins->sreg2, ins->sreg3 };
	/* Registers of sources not allocated yet for this instruction: a last resort. Such a
	 * value is reloaded after the instruction like any other and gets a register of its
	 * own when its turn comes. */
	guint32 pending_sources = 0;
	// Removes the registers this instruction already depends on. A hard source is excluded
	// outright; the register of a vreg source is set aside in pending_sources, because its value
	// can still be moved. The vreg asking for a register is skipped.
	for (int k = 0; k < n; ++k) {
		int sreg = sregs [k];
		if (sreg < 0 || bank_of (spec [ORVA_INST_SRC1 + k]) != bank || sreg == reg)
			continue;
		if (is_hard_reg (sreg, bank) && (local_regs (rs, bank) & regmask (sreg))) {
			regmask &= ~regmask (sreg);
			DEBUG (printf ("\t\texcluding sreg%d %s %d\n", k + 1, orva_regname_full (sreg, bank), sreg));
		} else if (is_soft_reg (sreg, bank) && rs->vassign [sreg] >= 0) {
			pending_sources |= regmask & regmask (rs->vassign [sreg]);
			regmask &= ~regmask (rs->vassign [sreg]);
			DEBUG (printf ("\t\texcluding sreg%d %s %d\n", k + 1, orva_regname_full (sreg, bank), sreg));
		}
	}
	if (ins->dreg >= 0 && bank_of (spec [ORVA_INST_DEST]) == bank && ins->dreg != reg &&
	        is_hard_reg (ins->dreg, bank) && (local_regs (rs, bank) & regmask (ins->dreg))) {
		regmask &= ~regmask (ins->dreg);
		DEBUG (printf ("\t\texcluding dreg %s\n", orva_regname_full (ins->dreg, bank)));
	}
	// Registers read by a copy placed before the instruction come last in the order of choice.
	// Candidates are tried as unrelated values first, then pending sources, then these, and the
	// assertion fails if all three sets are empty.
	guint32 copy_sources = 0;
	if (bank == ORVA_REG_INT) {
		copy_sources = regmask & rs->copy_sources;
		regmask &= ~rs->copy_sources;
		pending_sources &= ~rs->copy_sources;
	}
	if (!regmask)
		regmask = pending_sources;
	if (!regmask)
		regmask = copy_sources;
	DEBUG (printf ("\t\tavailable regmask: 0x%08llu\n", (unsigned long long) regmask));
	orvaeg_assert (regmask);

	int sel = 0;
	for (int r = 0; r < regbank_size [bank]; ++r) {
		if (regmask & regmask (r)) {
			sel = r;
			break;
		}
	}
	gint32 *owners = owners_of (rs, bank);
	// The chosen register must have a bound owner, since that owner's vassign entry is rewritten
	// below. A register taken but not yet assigned must therefore not be left in the mask when
	// another one is requested.
	int victim = owners [sel];
	DEBUG (printf ("\t\tselected register %s has assignment %d\n", orva_regname_full (sel, bank), victim));

	int spill = ++cfg->spill_counter;
	rs->vassign [victim] = -spill - 1;
	release_reg (rs, sel, bank);
	OrvaInst *load = insert_reload (cfg, bb, last, spill, victim, sel, bank);
	DEBUG (printf ("\tSPILLED LOAD (%d at 0x%08lx(%%ebp)) R%d (freed %s)\n", spill,
	        (unsigned long) (guint32) load->inst_offset, victim, orva_regname_full (sel, bank)));
	int i = take_free_reg (rs, regmask (sel), bank);
	orvaeg_assert (i == sel);
	// The reload sits after the instruction, so above it the victim lives in its slot, not in sel.
	// The earlier copy from sel would read whatever is put there next; turned into a load from the
	// same offset, it still fills the same destination.
	if (bank == ORVA_REG_INT && (rs->copy_sources & regmask (sel))) {
		/* The copy into the instruction's fixed register now reads the slot. */
		OrvaInst *copy = rs->copy_ins [sel];
		copy->opcode = regbank_load_ops [bank];
		copy->inst_basereg = cfg->frame_reg;
		copy->inst_offset = load->inst_offset;
		rs->copy_sources &= ~regmask (sel);
	}
	return sel;
}

// Makes a register free, doing nothing if it already is. A busy register needs a bound owner,
// because the owner is what gets spilled.
static void
free_up_hreg (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst **last, int hreg, int bank)
{
	OrvaRegState *rs = cfg->rs;
	if (*free_mask_of (rs, bank) & regmask (hreg))
		return;
	int owner = owners_of (rs, bank) [hreg];
	DEBUG (printf ("\tforced spill of R%d\n", owner));
	spill_vreg (cfg, bb, last, owner, bank);
}

static OrvaInst *
create_copy_ins (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst **last, int dest, int src,
        OrvaInst *ins, const guint8 *ip, int bank)
{
	OrvaInst *copy = new_ins (cfg, regbank_move_ops [bank], ip);
	copy->dreg = dest;
	copy->sreg1 = src;
	// With ins given, the copy goes directly after the instruction, ahead of reloads already
	// placed there, and the cursor moves to it. That order matters when src was just emptied for
	// this purpose: the victim's reload into src must not run before the copy has read it. With
	// NULL the copy is only built, and the caller links it in.
	if (ins) {
		orva_bblock_insert_after_ins (bb, ins, copy);
		*last = copy;
	}
	DEBUG (printf ("\tforced copy from %s to %s\n", orva_regname_full (src, bank), orva_regname_full (dest, bank)));
	return copy;
}

static void
create_spilled_store (OrvaCompile *cfg, OrvaBasicBlock *bb, int slot, int reg, int prev_reg,
        OrvaInst **last, OrvaInst *insert_after, OrvaInst *insert_before, int bank)
{
	bank = slot_bank (cfg, prev_reg, bank);
	OrvaInst *store = new_ins (cfg, regbank_store_ops [bank], cfg->ip);
	store->sreg1 = reg;
	store->inst_destbasereg = cfg->frame_reg;
	store->inst_offset = spill_slot_offset (cfg, slot, bank);
	// A store of a destination goes right behind the instruction, before any reload that reuses
	// the register, and later reloads queue up after it. A store of a source goes in front, so
	// that the slot is filled before the instruction can overwrite the register; the cursor then
	// stays where it is.
	if (insert_after) {
		orva_bblock_insert_after_ins (bb, insert_after, store);
		*last = store;
	} else if (insert_before) {
		orva_bblock_insert_before_ins (bb, insert_before, store);
	} else {
		orvaeg_assert_not_reached ();
	}
	DEBUG (printf ("\t%sSPILLED STORE (%d at 0x%08lx(%%ebp)) R%d (from %s)\n",
	        bank == ORVA_REG_INT_REF ? "REF " : bank == ORVA_REG_INT_MP ? "MP " :
	                                                                      "",
	        slot,
	        (unsigned long) (guint32) store->inst_offset, prev_reg, orva_regname_full (reg, bank)));
	// The marker carries the slot number and its bank and follows the store, so the slot counts as
	// holding a reference or managed pointer from the moment it has been written.
	if ((bank == ORVA_REG_INT_REF || bank == ORVA_REG_INT_MP) && cfg->gc_maps) {
		orvaeg_assert (prev_reg != -1);
		OrvaInst *def = new_ins (cfg, OP_GC_SPILL_SLOT_LIVENESS_DEF, cfg->ip);
		def->inst_c0 = slot;
		def->inst_c1 = bank;
		orva_bblock_insert_after_ins (bb, store, def);
	}
}

/* A register for vreg: a preferred one when free, else the lowest free one, else an evicted
 * one. Busy and not yet bound. */
static int
choose_reg (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst **last, OrvaInst *ins, guint32 mask,
        int reg, OrvaVregUse *info, int bank)
{
	OrvaRegState *rs = cfg->rs;
	int val;
	// Preferences are hints from the liveness pass, for instance the fixed register that the
	// defining instruction writes. Honouring one saves a copy there, but it is limited to mask and
	// nothing is evicted for it.
	if (bank == ORVA_REG_INT && info && info->preferred_regs) {
		val = take_free_reg (rs, info->preferred_regs & mask, bank);
		if (val >= 0) {
			DEBUG (printf ("\tallocated preferred reg R%d to %s\n", reg, orva_regname_full (val, bank)));
			return val;
		}
	}
	val = take_free_reg (rs, mask, bank);
	if (val < 0)
		val = get_register_spilling (cfg, bb, last, ins, mask, reg, bank);
	return val;
}

/* Sources whose register the emitted code overwrites (bit j: source j + 1). */
static guint32
overwritten_sources (int op, const char *spec)
{
	// The result is a bit set: 2 means source 2 alone, 3 means sources 1 and 2, and 7 all three.
	// The walk uses it to decide which sources need a scratch copy.
	switch (op) {
	case OP_EXPAND_I1:
		return 1;
	case OP_INSERTX_I4_SLOW:
		return 2;
	case OP_INSERTX_U1_SLOW:
		return 3;
	default:
		return spec [ORVA_INST_CLOB] == 'x' ? 7 : 0;
	}
}

/* x87 stack */

static void
insert_fxch (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst **prev, int distance)
{
	OrvaInst *fxch = new_ins (cfg, OP_X86_FXCH, cfg->ip);
	fxch->inst_imm = distance;
	orva_bblock_insert_after_ins (bb, *prev, fxch);
	*prev = fxch;
}

// Simulates the x87 register stack over the block and inserts FXCH wherever an operand is not
// where the instruction expects it. fpstack holds register numbers with the top at sp - 1, so
// ST(k) is fpstack [sp - 1 - k]. Each swap is emitted before the current instruction and mirrored
// in the array, and the two must stay in step.
static void
x87_stack_pass (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	int fpstack [8];
	int sp = 0;
	OrvaInst *prev = NULL;

	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		const char *spec = spec_of (ins->opcode);
		DEBUG (printf ("processing:"); orva_print_ins_index (0, ins));

		// A floating-point move shifts no data on the stack: the entry that held the source is
		// renamed to the destination, and later instructions find it under that name.
		if (ins->opcode == OP_FMOVE) {
			for (int i = 0; i < sp; ++i)
				if (fpstack [i] == ins->sreg1)
					fpstack [i] = ins->dreg;
			prev = ins;
			continue;
		}

		if (spec [ORVA_INST_SRC1] == 'f' && spec [ORVA_INST_SRC2] == 'f') {
			orvaeg_assert (sp > 1);
			/* a sum or product takes its operands in the order they already stand */
			if ((ins->opcode == OP_FLOAT_ADD || ins->opcode == OP_FLOAT_MUL) && fpstack [sp - 1] == ins->sreg1 &&
			        fpstack [sp - 2] == ins->sreg2) {
				int tmp = ins->sreg1;
				ins->sreg1 = ins->sreg2;
				ins->sreg2 = tmp;
			}
			// Source 1 has to stand in ST(1). It is swapped to the top unless already there, then
			// exchanged with ST(1). For sources a and c on the stack a, b, c (top last), the swaps
			// give c, b, a and then c, a, b; the loop below brings c to the top, leaving b, a, c.
			if (fpstack [sp - 2] != ins->sreg1) {
				orvaeg_assert (prev);
				int i;
				for (i = 0; i < sp; ++i)
					if (fpstack [i] == ins->sreg1)
						break;
				orvaeg_assert (i < sp);
				if (sp - 1 - i > 0) {
					DEBUG (printf ("\tswap %%st(0) and %%st(%d)\n", sp - 1 - i));
					insert_fxch (cfg, bb, &prev, sp - 1 - i);
					int tmp = fpstack [sp - 1];
					fpstack [sp - 1] = fpstack [i];
					fpstack [i] = tmp;
				}
				DEBUG (printf ("\tswap %%st(0) and %%st(1)\n"));
				insert_fxch (cfg, bb, &prev, 1);
				int tmp = fpstack [sp - 1];
				fpstack [sp - 1] = fpstack [sp - 2];
				fpstack [sp - 2] = tmp;
			}
		}

		// Sources are popped from the top, so source 2 is handled before source 1. Each one is
		// swapped up if needed and then leaves the simulated stack, which makes room for the
		// result pushed afterwards.
		for (int col = ORVA_INST_SRC2; col >= ORVA_INST_SRC1; --col) {
			if (spec [col] != 'f')
				continue;
			int sreg = col == ORVA_INST_SRC2 ? ins->sreg2 : ins->sreg1;
			orvaeg_assert (sp > 0);
			if (fpstack [sp - 1] != sreg) {
				orvaeg_assert (prev);
				int i;
				for (i = 0; i < sp; ++i)
					if (fpstack [i] == sreg)
						break;
				orvaeg_assert (i < sp);
				DEBUG (printf ("\tswap %%st(0) and %%st(%d)\n", sp - 1 - i));
				insert_fxch (cfg, bb, &prev, sp - 1 - i);
				int tmp = fpstack [sp - 1];
				fpstack [sp - 1] = fpstack [i];
				fpstack [i] = tmp;
			}
			sp--;
		}

		if (spec [ORVA_INST_DEST] == 'f') {
			orvaeg_assert (sp < 8);
			fpstack [sp++] = ins->dreg;
		}

		if (cfg->verbose_level > 1) {
			printf ("\t[");
			for (int i = 0; i < sp; ++i)
				printf ("%s%%fr%d", i ? ", " : "", fpstack [i]);
			printf ("]\n");
		}
		prev = ins;
	}

	// Values still on the stack would otherwise leak into the next block, whose simulation starts
	// empty. They are left in place in the exit block and in a block whose single successor is the
	// exit, since x86 calling conventions return a floating-point result in ST(0).
	if (sp && bb != cfg->bb_exit && !(bb->out_count == 1 && bb->out_bb [0] == cfg->bb_exit)) {
		for (int i = 0; i < sp; ++i)
			orva_add_ins_to_end (bb, new_ins (cfg, OP_X86_FPOP, cfg->ip));
	}
}

/* The allocator */

void
orva_local_regalloc (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	// Allocates one block and keeps no assignment from the previous one. A vreg read here must
	// also be defined here, which the liveness pass asserts. An empty block is left as it is.
	if (!bb->code)
		return;

	orva_once (&desc_check_once, check_machine_description);

	OrvaRegState *rs = cfg->rs;
	orvaeg_assert (rs);

	/* Block set-up. */
	rs->vreg_count = (gint32) bb->max_vreg;
	// The old contents are dropped without copying, because the liveness pass resets the entry of
	// each register number the block names. Entries of other vregs hold stale data and must not be
	// read.
	if (rs->vreg_count > rs->vassign_len) {
		orvaeg_g_free (rs->vassign);
		rs->vassign_len = MAX (rs->vreg_count, 256);
		rs->vassign = (gint32 *) orvaeg_malloc (rs->vassign_len * sizeof (gint32));
	}
	memset (rs->int_owner, 0, sizeof (rs->int_owner));
	memset (rs->fp_owner, 0, sizeof (rs->fp_owner));
	memset (rs->simd_owner, 0, sizeof (rs->simd_owner));
	rs->bank_owner [ORVA_REG_INT] = rs->int_owner;
	rs->bank_owner [ORVA_REG_DOUBLE] = rs->fp_owner;
	rs->bank_owner [ORVA_REG_SIMD] = rs->simd_owner;
	// If a variable lives in ECX through this block, only EAX and EDX remain, mask 0x05. The free
	// mask starts equal to this set, and the call handling compares the two to see whether
	// anything is live.
	rs->int_local_regs = ORVA_ARCH_CALLER_REGS & ~orva_regstate_block_var_regs (rs, bb);
	rs->int_free_mask = rs->int_local_regs;
	for (int b = 0; b < ORVA_NUM_REGBANKS; ++b)
		rs->bank_free_mask [b] = local_regs (rs, b);

	// The table is reused from block to block and sized to twice the need, at least 1024 entries,
	// so that slightly larger blocks do not allocate again. Entries are cleared one by one in the
	// renaming pass; the full clear below serves the verbose dump, which also looks at numbers the
	// block does not name.
	if (!cfg->reginfo || cfg->reginfo_count < rs->vreg_count) {
		cfg->reginfo_count = MAX (2 * rs->vreg_count, 1024);
		cfg->reginfo = (OrvaVregUse *) orva_mempool_alloc (cfg->mempool, cfg->reginfo_count * sizeof (OrvaVregUse));
	}
	OrvaVregUse *reginfo = cfg->reginfo;
	if (cfg->verbose_level > 1)
		memset (reginfo, 0, cfg->reginfo_count * sizeof (OrvaVregUse));

	const int max = rs->vreg_count;

	/* Renaming pass: 64-bit operands name their low word, the high word follows it. Every
	 * register number the block names must lie below the block's limit. */
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		const char *spec = spec_of (ins->opcode);
		if (ins->dreg != -1) {
			orvaeg_assert (ins->dreg < max || is_hard_reg (ins->dreg, bank_of (spec [ORVA_INST_DEST])));
			if (ins->dreg < max) {
				memset (&reginfo [ins->dreg], 0, sizeof (OrvaVregUse));
				// A 64-bit vreg R40 stands for the halves R41 (low) and R42 (high). The
				// instruction is changed to name R41, and from here on the high word is found as
				// that number plus one. Doing this twice would shift the operands again, so the
				// pass must run once per block.
				if (is_regpair (spec [ORVA_INST_DEST])) {
					ins->dreg++;
					orvaeg_assert (ins->dreg + 1 < max);
					memset (&reginfo [ins->dreg], 0, 2 * sizeof (OrvaVregUse));
				}
			}
		}
		int n = has_desc (ins->opcode) ? ORVA_INST_NUM_SRCS (ins->opcode) : 0;
		int sregs [ORVA_MAX_SRC_REGS] = { ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int j = 0; j < n; ++j) {
			orvaeg_assert (sregs [j] != -1);
			orvaeg_assert (sregs [j] < max || is_hard_reg (sregs [j], bank_of (spec [ORVA_INST_SRC1 + j])));
			if (sregs [j] < max) {
				memset (&reginfo [sregs [j]], 0, sizeof (OrvaVregUse));
				if (is_regpair (spec [ORVA_INST_SRC1 + j])) {
					sregs [j]++;
					orvaeg_assert (sregs [j] + 1 < max);
					memset (&reginfo [sregs [j]], 0, 2 * sizeof (OrvaVregUse));
				}
			}
		}
		orva_inst_set_src_registers (ins, sregs);
	}

	/* Liveness pass: where each register number is first defined. */
	DEBUG (printf ("\nLOCAL REGALLOC BLOCK %d:\n", bb->block_num));
	gboolean fp = FALSE;
	// Positions start at 1 so that a born_in of 0 can mean not seen yet.
	int i = 1;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if (!has_desc (ins->opcode))
			orvaeg_error ("Opcode '%s' missing from machine description file.", orva_inst_name (ins->opcode));
		const char *spec = ins_get_spec (ins->opcode);
		int n = ORVA_INST_NUM_SRCS (ins->opcode);
		DEBUG (orva_print_ins_index (i, ins));

		if (spec [ORVA_INST_DEST] == 'f')
			fp = TRUE;
		int sregs [ORVA_MAX_SRC_REGS] = { ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int j = 0; j < n; ++j) {
			char letter = spec [ORVA_INST_SRC1 + j];
			if (letter == 'f')
				fp = TRUE;
			if (!letter) {
				sregs [j] = -1;
				continue;
			}
			int sreg = sregs [j];
			orvaeg_assert (sreg != -1);
			// Walking forwards, the definition must have been met already. This holds the block to
			// using vregs local to it; a value arriving from another block has to be in a hard
			// register or in memory.
			if (is_vreg (sreg, bank_of (letter)))
				orvaeg_assert (reginfo [sreg].born_in > 0);
			if (sreg >= 0)
				rs->vassign [sreg] = -1;
			if (is_regpair (letter)) {
				rs->vassign [sreg + 1] = -1;
				if (reginfo [sreg + 1].born_in == 0 || reginfo [sreg + 1].born_in > i)
					reginfo [sreg + 1].born_in = i;
			}
		}
		orva_inst_set_src_registers (ins, sregs);

		char dletter = spec [ORVA_INST_DEST];
		if (!dletter) {
			ins->dreg = -1;
		} else {
			orvaeg_assert (ins->dreg != -1);
			if (ins->dreg >= 0) {
				// With letter 'b' the dreg field is a base address that the instruction reads, so
				// it does not count as a definition.
				if (dletter != 'b')
					reginfo [ins->dreg].last_def = i;
				rs->vassign [ins->dreg] = -1;
				if (reginfo [ins->dreg].born_in == 0 || reginfo [ins->dreg].born_in > i)
					reginfo [ins->dreg].born_in = i;
				int fixed = desc_to_fixed_reg [(guint8) dletter];
				if (fixed != -1)
					reginfo [ins->dreg].preferred_regs = regmask (fixed);
				// Registers 0 to 3 (EAX, ECX, EDX, EBX) are the ones with a low-byte form in
				// 32-bit x86, hence the mask 0x0F here and in the walk.
				if (dletter == 'y')
					reginfo [ins->dreg].preferred_regs |= 0x0F;
				if (is_regpair (dletter)) {
					rs->vassign [ins->dreg + 1] = -1;
					if (reginfo [ins->dreg + 1].born_in == 0 || reginfo [ins->dreg + 1].born_in > i)
						reginfo [ins->dreg + 1].born_in = i;
					if (dletter == 'l')
						reginfo [ins->dreg + 1].preferred_regs = regmask (X86_EDX);
				}
			}
		}
		++i;
	}

	if (cfg->verbose_level > 2) {
		for (int r = 0; r < max; ++r) {
			if (!reginfo [r].born_in)
				continue;
			char buf [32];
			if (r < ORVA_MAX_IREGS)
				snprintf (buf, sizeof (buf), "%s", orva_arch_regname (r));
			else
				snprintf (buf, sizeof (buf), "R%d", r);
			printf ("liveness: %s [%d - %d]\n", buf, reginfo [r].born_in, reginfo [r].last_def);
		}
	}

	/* Allocation walk, backwards. */
	OrvaInst *ins = bb->last_ins;
	while (ins) {
		// Saved before anything is inserted, so copies and stores placed in front of the
		// instruction are not visited. They already name hard registers, and processing them again
		// would upset the bookkeeping.
		OrvaInst *prev_ins = ins->prev;
		--i;
		const char *spec = spec_of (ins->opcode);
		const char spec_dest = spec [ORVA_INST_DEST];
		const char spec_src1 = spec [ORVA_INST_SRC1];
		const char spec_clob = spec [ORVA_INST_CLOB];
		const char spec_srcs [ORVA_MAX_SRC_REGS] = { spec [ORVA_INST_SRC1], spec [ORVA_INST_SRC2], spec [ORVA_INST_SRC3] };
		const int dest_bank = bank_of (spec_dest);
		const int n = ORVA_INST_NUM_SRCS (ins->opcode);
		const guint8 *ip = ins->cil_code;

		int sregs [ORVA_MAX_SRC_REGS] = { ins->sreg1, ins->sreg2, ins->sreg3 };
		guint32 sreg_masks [ORVA_MAX_SRC_REGS];
		int dest_sregs [ORVA_MAX_SRC_REGS];
		for (int j = 0; j < ORVA_MAX_SRC_REGS; ++j) {
			sreg_masks [j] = local_regs (rs, bank_of (spec_srcs [j]));
			dest_sregs [j] = desc_to_fixed_reg [(guint8) spec_srcs [j]];
		}
		/* A division writes EDX (cdq or its clearing) before it reads the divisor: a divisor
		 * there would need a stack copy, and a fault of the division would then leave the
		 * stack pointer off for the handler that catches it. */
		if (ins->opcode == OP_INT_DIV || ins->opcode == OP_INT_DIV_UN || ins->opcode == OP_INT_REM ||
		        ins->opcode == OP_INT_REM_UN)
			sreg_masks [1] &= ~regmask (X86_EDX);
		guint32 dreg_mask = local_regs (rs, dest_bank);
		int dest_dreg = desc_to_fixed_reg [(guint8) spec_dest];
		const int clob_reg = desc_to_fixed_reg [(guint8) spec_clob];
		int prev_dreg = -1;
		// The cursor for code that must run after the instruction. Evictions append reloads here
		// and advance it, while code needed before the instruction is linked directly in front of
		// ins.
		OrvaInst *last = ins;
		rs->copy_sources = 0;

		/* Sources the code overwrites, whose value is still read below or lives in a global
		 * register, are handed to the instruction as a copy. */
		const guint32 overwritten = overwritten_sources (ins->opcode, spec);
		gboolean keep_source [ORVA_MAX_SRC_REGS] = { FALSE, FALSE, FALSE };
		int orig_sregs [ORVA_MAX_SRC_REGS] = { sregs [0], sregs [1], sregs [2] };
		for (int j = 0; j < n; ++j) {
			int b = bank_of (spec_srcs [j]);
			if (!(overwritten & regmask (j)) || !spec_srcs [j] || b != ORVA_REG_INT)
				continue;
			// Decided before this instruction allocates anything: a non-negative assignment now
			// means that something below still reads the register. A source spilled below needs no
			// copy, because a store in front of the instruction saves it.
			keep_source [j] = is_global_ireg (rs, sregs [j]) || (is_vreg (sregs [j], b) && rs->vassign [sregs [j]] >= 0);
		}

		DEBUG (printf ("processing:"); orva_print_ins_index (i, ins));

		/* A. Fixed second and third sources. */
		for (int j = 1; j < n; ++j) {
			int F = dest_sregs [j];
			if (F == -1)
				continue;
			if (j == 2) {
				// The third source is not bound here. Its mask is cut down to F and any other
				// source sitting in F is evicted; if the value is in a different register it is
				// spilled, so that step M gives it F and emits the store to its slot.
				sreg_masks [2] = regmask (F);
				for (int k = 0; k < ORVA_MAX_SRC_REGS; ++k) {
					if (k == 2)
						continue;
					sreg_masks [k] &= ~regmask (F);
					if (is_vreg (sregs [k], ORVA_REG_INT) && bank_of (spec_srcs [k]) == ORVA_REG_INT &&
					        rs->vassign [sregs [k]] == F)
						free_up_hreg (cfg, bb, &last, F, ORVA_REG_INT);
				}
				if (is_vreg (sregs [2], ORVA_REG_INT) && rs->vassign [sregs [2]] >= 0 && rs->vassign [sregs [2]] != F)
					spill_vreg (cfg, bb, &last, sregs [2], ORVA_REG_INT);
				continue;
			}
			int sreg = sregs [1];
			// F is free, so nothing needs to be evicted. A value that lives elsewhere is copied
			// into F before the instruction, and F is then removed from the destination's mask
			// too: a two-address destination is loaded from source 1 first and would wipe it.
			if (rs->int_free_mask & regmask (F)) {
				if (is_global_ireg (rs, sreg)) {
					OrvaInst *copy = create_copy_ins (cfg, bb, &last, F, sreg, NULL, ip, ORVA_REG_INT);
					orva_bblock_insert_before_ins (bb, ins, copy);
					for (int k = 0; k < ORVA_MAX_SRC_REGS; ++k)
						if (k != 1)
							sreg_masks [k] &= ~regmask (F);
					dreg_mask &= ~regmask (F);
				} else {
					int val = rs->vassign [sreg];
					if (val == -1) {
						DEBUG (printf ("\tshortcut assignment of R%d to %s\n", sreg, orva_regname_full (F, ORVA_REG_INT)));
						assign_reg (rs, sreg, F, ORVA_REG_INT);
					} else if (val < -1) {
						/* Evicted below: it comes into F here and goes to its slot
						 * before the instruction, where the reload below expects it. */
						assign_reg (rs, sreg, F, ORVA_REG_INT);
						create_spilled_store (cfg, bb, -val - 1, F, sreg, &last, NULL, ins, ORVA_REG_INT);
					} else {
						OrvaInst *copy = create_copy_ins (cfg, bb, &last, F, val, NULL, ip, ORVA_REG_INT);
						orva_bblock_insert_before_ins (bb, ins, copy);
						// Recorded so that if val is evicted while the rest of this instruction is
						// allocated, get_register_spilling can turn the copy into a load from the
						// slot.
						rs->copy_sources |= regmask (val);
						rs->copy_ins [val] = copy;
						for (int k = 0; k < ORVA_MAX_SRC_REGS; ++k)
							if (k != 1)
								sreg_masks [k] &= ~regmask (F);
						dreg_mask &= ~regmask (F);
					}
				}
			} else {
				gboolean dest_moved = FALSE;
				gboolean in_place = FALSE;
				dreg_mask &= ~regmask (F);
				for (int k = 0; k < ORVA_MAX_SRC_REGS; ++k)
					if (k != 1)
						sreg_masks [k] &= ~regmask (F);
				// The destination itself occupies F. The instruction writes another register and a
				// copy behind it puts the result into F, where the code below looks for it. F can
				// then carry source 2 up to the instruction without spilling the result.
				if (dest_bank == ORVA_REG_INT && is_vreg (ins->dreg, ORVA_REG_INT) &&
				        rs->vassign [ins->dreg] == F && ins->dreg != sreg) {
					int new_dest = choose_reg (cfg, bb, &last, ins, dreg_mask, ins->dreg, &reginfo [ins->dreg], ORVA_REG_INT);
					orvaeg_assert (new_dest >= 0);
					DEBUG (printf ("\tchanging dreg R%d to %s from %s\n", ins->dreg,
					        orva_regname_full (new_dest, ORVA_REG_INT), orva_regname_full (F, ORVA_REG_INT)));
					prev_dreg = ins->dreg;
					assign_reg (rs, ins->dreg, new_dest, ORVA_REG_INT);
					create_copy_ins (cfg, bb, &last, F, new_dest, ins, ip, ORVA_REG_INT);
					release_reg (rs, F, ORVA_REG_INT);
					dest_moved = TRUE;
				}
				if (is_global_ireg (rs, sreg)) {
					OrvaInst *copy = create_copy_ins (cfg, bb, &last, F, sreg, NULL, ip, ORVA_REG_INT);
					orva_bblock_insert_before_ins (bb, ins, copy);
				} else {
					// A source already in F stays there. One that is still needed in a different
					// register is spilled, so the code below reloads it into that register while F
					// becomes its home from here upwards.
					int val = rs->vassign [sreg];
					if (val == F)
						in_place = TRUE;
					else if (val >= 0)
						free_up_hreg (cfg, bb, &last, val, ORVA_REG_INT);
				}
				if (!dest_moved && !in_place)
					free_up_hreg (cfg, bb, &last, F, ORVA_REG_INT);
				if (!is_global_ireg (rs, sreg)) {
					// Read again because the spill just above may have turned the register into a
					// slot. In that case the slot is filled from F before the instruction, ahead
					// of the reload that reads it.
					int val = rs->vassign [sreg];
					if (val < -1)
						create_spilled_store (cfg, bb, -val - 1, F, sreg, &last, NULL, ins, ORVA_REG_INT);
					assign_reg (rs, sreg, F, ORVA_REG_INT);
				}
			}
			sregs [1] = F;
		}
		orva_inst_set_src_registers (ins, sregs);

		/* B. Base-register destination. */
		if (spec_dest == 'b') {
			// The base is read together with the sources, so it may not share a register that one
			// of them is fixed to. If it sits in one, it is spilled here and step E picks another
			// from the narrowed mask.
			for (int j = 0; j < ORVA_MAX_SRC_REGS; ++j)
				if (dest_sregs [j] != -1)
					dreg_mask &= ~regmask (dest_sregs [j]);
			if (is_vreg (ins->dreg, ORVA_REG_INT) && rs->vassign [ins->dreg] >= 0 &&
			        !(dreg_mask & regmask (rs->vassign [ins->dreg])))
				spill_vreg (cfg, bb, &last, ins->dreg, ORVA_REG_INT);
		}
		// Kept because step E overwrites ins->dreg with the hard register, while later steps still
		// need the vreg to release it, name its slot and find its high half.
		if (spec_dest && is_vreg (ins->dreg, dest_bank))
			prev_dreg = ins->dreg;

		/* C. Pair destination. */
		if (is_regpair (spec_dest)) {
			int bank = dest_bank;
			orvaeg_assert (is_soft_reg (ins->dreg, bank));
			// This kind of pair is produced in EDX:EAX. Unrelated values in those two registers
			// are evicted up front, so that the halves can be placed there.
			if (spec_dest == 'l') {
				if (rs->vassign [ins->dreg] != X86_EAX)
					free_up_hreg (cfg, bb, &last, X86_EAX, ORVA_REG_INT);
				if (rs->vassign [ins->dreg + 1] != X86_EDX)
					free_up_hreg (cfg, bb, &last, X86_EDX, ORVA_REG_INT);
			}
		}

		/* D. Byte-register destination. */
		if (spec_dest == 'y') {
			int bank = dest_bank;
			orvaeg_assert (!bank);
			// The variable's own register may have no byte form, so the instruction writes a
			// scratch from 0 to 3 and step H copies it over. The scratch is released at once: it
			// carries a value only after the instruction, so a source may use the same register.
			if (is_global_ireg (rs, ins->dreg)) {
				int r = take_free_reg (rs, 0x0F, ORVA_REG_INT);
				if (r < 0)
					r = get_register_spilling (cfg, bb, &last, ins, 0x0F, -1, ORVA_REG_INT);
				release_reg (rs, r, ORVA_REG_INT);
				dest_dreg = r;
			} else {
				dreg_mask &= 0x0F;
			}
		}

		/* E. Destination. */
		if (spec_dest && is_vreg (ins->dreg, dest_bank)) {
			int val = rs->vassign [ins->dreg];
			// A negative entry means nothing below reads the value from a register. With -1 the
			// result is unused but still needs somewhere to be written; below -1 it was spilled,
			// and the store is placed directly after the instruction, before a reload can
			// overwrite val.
			if (val < 0) {
				int spill = val < -1 ? -val - 1 : 0;
				val = choose_reg (cfg, bb, &last, ins, dreg_mask, ins->dreg, &reginfo [ins->dreg], dest_bank);
				assign_reg (rs, ins->dreg, val, dest_bank);
				if (spill)
					create_spilled_store (cfg, bb, spill, val, prev_dreg, &last, ins, NULL, dest_bank);
			}
			DEBUG (printf ("\tassigned dreg %s to dest R%d\n", orva_regname_full (val, dest_bank), ins->dreg));
			ins->dreg = val;
		}

		/* F. High word of a pair destination. */
		if (is_regpair (spec_dest)) {
			int bank = dest_bank;
			orvaeg_assert (!bank);
			orvaeg_assert (prev_dreg > -1);
			orvaeg_assert (!is_global_ireg (rs, rs->vassign [prev_dreg]));
			int reg2 = prev_dreg + 1;
			// The high word must be in EDX for 'l', and in EAX or EDX for the other pair letter.
			// If the code below expects it elsewhere, the instruction writes an allowed register
			// and a copy behind it moves the value there.
			guint32 mask = spec_dest == 'l' ? regmask (X86_EDX) : regmask (X86_EAX) | regmask (X86_EDX);
			int val = rs->vassign [reg2];
			if (val < 0) {
				int spill = val < -1 ? -val - 1 : 0;
				val = take_free_reg (rs, mask, ORVA_REG_INT);
				if (val < 0)
					val = get_register_spilling (cfg, bb, &last, ins, mask, reg2, ORVA_REG_INT);
				if (spill)
					create_spilled_store (cfg, bb, spill, val, reg2, &last, ins, NULL, ORVA_REG_INT);
			} else if (!(regmask (val) & mask)) {
				int new_reg = take_free_reg (rs, mask, ORVA_REG_INT);
				if (new_reg < 0)
					new_reg = get_register_spilling (cfg, bb, &last, ins, mask, reg2, ORVA_REG_INT);
				create_copy_ins (cfg, bb, &last, val, new_reg, ins, ip, ORVA_REG_INT);
				release_reg (rs, val, ORVA_REG_INT);
				val = new_reg;
			}
			DEBUG (printf ("\tassigned dreg-high %s to dest R%d\n", orva_regname_full (val, ORVA_REG_INT), reg2));
			assign_reg (rs, reg2, val, ORVA_REG_INT);
			ins->backend.reg3 = val;
			// When this is the high half's first definition, nothing above uses it, so the
			// register is already available to this instruction's sources.
			if (is_local_ireg (rs, val) && reginfo [reg2].born_in >= i) {
				DEBUG (printf ("\tfreeable %s (R%d)\n", orva_regname_full (val, ORVA_REG_INT), reg2));
				release_reg (rs, val, ORVA_REG_INT);
			}
		}

		/* G. Above its definition a value occupies no register. */
		if (prev_dreg >= 0 && is_soft_reg (prev_dreg, dest_bank) && spec_dest != 'b') {
			// Releasing the result before the sources are allocated lets a source take the same
			// register, and that is how two-address forms avoid a copy. A base register is left
			// out because the instruction reads it.
			int dreg = rs->vassign [prev_dreg];
			orvaeg_assert (dreg >= 0);
			DEBUG (printf ("\tfreeable %s (R%d) (born in %d)\n", orva_regname_full (dreg, dest_bank), prev_dreg,
			        reginfo [prev_dreg].born_in));
			release_reg (rs, dreg, dest_bank);
			rs->vassign [prev_dreg] = -1;
		}

		/* H. Fixed destination register. */
		if (dest_dreg != -1 && ins->dreg != dest_dreg) {
			// The copy is inserted before the eviction on purpose. It reads the result from the
			// fixed register, and the reload of that register's other owner then lands after it;
			// the other way round, the copy would read the reloaded value.
			create_copy_ins (cfg, bb, &last, ins->dreg, dest_dreg, ins, ip, ORVA_REG_INT);
			ins->dreg = dest_dreg;
			if (rs->int_owner [dest_dreg] >= ORVA_MAX_IREGS)
				free_up_hreg (cfg, bb, &last, dest_dreg, ORVA_REG_INT);
		}

		/* I. The base register is read: no source may take it. */
		if (spec_dest == 'b' && ins->dreg >= 0 && ins->dreg < 32) {
			for (int j = 0; j < ORVA_MAX_SRC_REGS; ++j)
				if (bank_of (spec_srcs [j]) == ORVA_REG_INT)
					sreg_masks [j] &= ~regmask (ins->dreg);
		}

		/* J. Clobbers, calls and argument registers. */
		if (clob_reg != -1 && !(rs->int_free_mask & regmask (clob_reg))) {
			DEBUG (printf ("\tforced spill of clobbered reg R%d\n", rs->int_owner [clob_reg]));
			free_up_hreg (cfg, bb, &last, clob_reg, ORVA_REG_INT);
		}
		if (spec_clob == 'c') {
			// A call may destroy the caller-saved registers, so values that live across it are
			// spilled and reloaded afterwards. The loop visits only registers handed out in this
			// block, and leaves alone one that the call names directly as its first source.
			if (rs->int_free_mask != rs->int_local_regs) {
				int D = -1, D2 = -1;
				if (prev_dreg != -1 && spec_dest != 'f' && spec_dest != 'x')
					D = rs->vassign [prev_dreg];
				if (is_regpair (spec_dest))
					D2 = rs->vassign [prev_dreg + 1];
				for (int r = 0; r < ORVA_MAX_IREGS; ++r) {
					if (!(rs->int_local_regs & regmask (r)) || (rs->int_free_mask & regmask (r)) ||
					        r == ins->sreg1)
						continue;
					if (r != D && r != D2)
						free_up_hreg (cfg, bb, &last, r, ORVA_REG_INT);
					else if (rs->int_owner [r])
						rs->vassign [rs->int_owner [r]] = -1;
					release_reg (rs, r, ORVA_REG_INT);
				}
			}
			for (int b = ORVA_REG_DOUBLE; b < ORVA_NUM_REGBANKS; ++b) {
				// Also skips the reference and managed-pointer banks. They exist for choosing
				// slots and no register is assigned in them, so their masks stay full; set-up
				// gives them no owner table, so the loop below must not run for them.
				if (rs->bank_free_mask [b] == local_regs (rs, b))
					continue;
				int D = prev_dreg != -1 && dest_bank == b ? rs->vassign [prev_dreg] : -1;
				gint32 *owners = owners_of (rs, b);
				for (int r = 0; r < regbank_size [b]; ++r) {
					if (!(local_regs (rs, b) & regmask (r)) || (rs->bank_free_mask [b] & regmask (r)))
						continue;
					if (r != D)
						free_up_hreg (cfg, bb, &last, r, b);
					else if (owners [r])
						rs->vassign [owners [r]] = -1;
					release_reg (rs, r, b);
				}
			}
			if ((ins->opcode >= OP_VOIDCALL && ins->opcode <= OP_VCALL2_MEMBASE) || ins->opcode == OP_TAILCALL) {
				OrvaCallInst *call = (OrvaCallInst *) ins;
				// Each entry packs a vreg in the low 24 bits and a hard register in the top 8:
				// 0x01000050 puts R80 in ECX. Binding it here makes the instruction that defines
				// R80, reached later in the walk, write ECX directly. It has to follow the spills
				// above, which leave these registers free.
				for (OrvaegSList *l = call->out_int_reg_args; l; l = l->next) {
					guint32 entry = (guint32) (gsize) l->data;
					int reg = entry & 0xFFFFFF, hreg = entry >> 24;
					assign_reg (rs, reg, hreg, ORVA_REG_INT);
					sreg_masks [0] &= ~regmask (hreg);
					DEBUG (printf ("\tassigned arg reg %s to R%d\n", orva_regname_full (hreg, ORVA_REG_INT), reg));
				}
				for (OrvaegSList *l = call->out_fp_reg_args; l; l = l->next) {
					guint32 entry = (guint32) (gsize) l->data;
					int reg = entry & 0xFFFFFF, hreg = entry >> 24;
					assign_reg (rs, reg, hreg, ORVA_REG_DOUBLE);
					DEBUG (printf ("\tassigned arg reg %s to R%d\n", orva_regname_full (hreg, ORVA_REG_DOUBLE), reg));
				}
			}
		}

		/* K. Source 1. */
		int dest_sreg1 = dest_sregs [0];
		const int bank1 = bank_of (spec_src1);
		if (is_regpair (spec_dest) && spec_clob == '1') {
			int bank = bank1;
			int sreg1 = sregs [0];
			orvaeg_assert (is_soft_reg (sreg1, bank));
			if (dest_sreg1 != -1)
				orvaeg_assert (dest_sreg1 == ins->dreg);
			// A pair operation that overwrites its first source needs both halves in the
			// destination's registers. Steps F and G have just released those, so taking them must
			// succeed. A half bound to another register at this point is not supported and stops
			// the allocator.
			for (int half = 0; half < 2; ++half) {
				int reg = sreg1 + half;
				int val;
				if (half == 0) {
					val = take_free_reg (rs, regmask (ins->dreg), ORVA_REG_INT);
				} else {
					int dreg_high = ins->backend.reg3;
					orvaeg_assert ((regmask (dreg_high)) & regpair_reg2_mask (spec_src1, ins->dreg));
					val = take_free_reg (rs, regmask (dreg_high), ORVA_REG_INT);
				}
				orvaeg_assert (val >= 0);
				int cur = rs->vassign [reg];
				if (cur >= 0 && cur != val)
					orvaeg_assert_not_reached ();
				assign_reg (rs, reg, val, ORVA_REG_INT);
				/* A half evicted below is stored to its slot before the shift changes it. */
				if (cur < -1)
					create_spilled_store (cfg, bb, -cur - 1, val, reg, &last, NULL, ins, ORVA_REG_INT);
				DEBUG (printf (half ? "\tassigned sreg1-high %s to R%d\n" : "\tassigned sreg1-low %s to R%d\n",
				        orva_regname_full (val, ORVA_REG_INT), reg));
			}
			dest_sreg1 = -1;
		}
		if (spec_src1 == 'y') {
			int bank = bank1;
			orvaeg_assert (!bank);
			// A variable's register may lack a byte form, so the source is read from a scratch
			// among registers 0 to 3. Setting dest_sreg1 makes the code below emit the copy; the
			// scratch is needed no further up and is released at once.
			if (is_global_ireg (rs, sregs [0])) {
				guint32 mask = 0x0F & sreg_masks [0];
				int r = take_free_reg (rs, mask, ORVA_REG_INT);
				if (r < 0)
					r = get_register_spilling (cfg, bb, &last, ins, mask, -1, ORVA_REG_INT);
				release_reg (rs, r, ORVA_REG_INT);
				dest_sreg1 = r;
			} else {
				sreg_masks [0] &= 0x0F;
			}
		}
		if (dest_sreg1 != -1) {
			// The fixed register is the single choice left. Another value in it is evicted, and a
			// variable's value is copied in rather than moved, because its register belongs to the
			// variable for the whole block.
			sreg_masks [0] = regmask (dest_sreg1);
			if ((sregs [0] < 0 || rs->vassign [sregs [0]] != dest_sreg1) && !(rs->int_free_mask & regmask (dest_sreg1)))
				free_up_hreg (cfg, bb, &last, dest_sreg1, ORVA_REG_INT);
			if (is_global_ireg (rs, sregs [0])) {
				OrvaInst *copy = create_copy_ins (cfg, bb, &last, dest_sreg1, sregs [0], NULL, ip, ORVA_REG_INT);
				orva_bblock_insert_before_ins (bb, ins, copy);
				sregs [0] = dest_sreg1;
			}
		}
		if (spec_src1 && is_vreg (sregs [0], bank1)) {
			int sreg1 = sregs [0];
			int val = rs->vassign [sreg1];
			if (val < 0) {
				int spill = val < -1 ? -val - 1 : 0;
				// When the destination's register is free again and source 1 is not read below,
				// both can share it. A move then becomes a copy onto itself, and a two-address
				// form needs no copy in step L. The mask may be narrowed to one bit only while
				// that register is free, since otherwise a value would be evicted to save a move.
				gboolean dreg_free = ins->dreg >= 0 && ins->dreg < ORVA_MAX_IREGS && (rs->int_free_mask & regmask (ins->dreg));
				if (ins->opcode == OP_MOVE && !spill && bank1 == ORVA_REG_INT && is_local_ireg (rs, ins->dreg) && dreg_free)
					sreg_masks [0] = regmask (ins->dreg);
				if (spec_clob == '1' && spec_dest != 'f' && spec_dest != 'x' && dreg_free)
					sreg_masks [0] = regmask (ins->dreg);
				val = choose_reg (cfg, bb, &last, ins, sreg_masks [0], sreg1, &reginfo [sreg1], bank1);
				assign_reg (rs, sreg1, val, bank1);
				DEBUG (printf ("\tassigned sreg1 %s to R%d\n", orva_regname_full (val, bank1), sreg1));
				if (spill)
					create_spilled_store (cfg, bb, spill, val, sreg1, &last, NULL, ins, bank1);
			} else if (dest_sreg1 != -1 && dest_sreg1 != val) {
				// The value is still read below from val, so it stays there and the fixed register
				// gets a copy. Source 1 now counts as the fixed register, which sources 2 and 3
				// have to avoid.
				OrvaInst *copy = create_copy_ins (cfg, bb, &last, dest_sreg1, val, NULL, ip, ORVA_REG_INT);
				orva_bblock_insert_before_ins (bb, ins, copy);
				rs->copy_sources |= regmask (val);
				rs->copy_ins [val] = copy;
				sreg_masks [1] &= ~regmask (dest_sreg1);
				sreg_masks [2] &= ~regmask (dest_sreg1);
				val = dest_sreg1;
			}
			sregs [0] = val;
		}
		orva_inst_set_src_registers (ins, sregs);
		if (sregs [0] >= 0 && sregs [0] < 32) {
			sreg_masks [1] &= ~regmask (sregs [0]);
			sreg_masks [2] &= ~regmask (sregs [0]);
		}

		/* L. Two-address forms: the destination starts as a copy of source 1. A copy never
		 * crosses banks: an instruction whose destination lives in another bank than its
		 * first source leaves that source alone. d = s1 op d of a commutative operation
		 * trades its sources instead: no copy, and no scratch register for source 2, of
		 * which there may be none when variables hold every other register. */
		if (spec_clob == '1' && dest_bank == bank1 && ins->dreg != sregs [0] && ins->dreg == sregs [1] &&
		        is_commutative_int_op (ins->opcode)) {
			// For EBX = ECX + EBX this gives EBX = EBX + ECX, which already has the two-address
			// shape.
			sregs [1] = sregs [0];
			sregs [0] = ins->dreg;
			orva_inst_set_src_registers (ins, sregs);
		}
		if (((spec_dest == 'f' && spec_src1 == 'f') || spec_clob == '1') && ins->dreg != sregs [0] &&
		        dest_bank == bank1) {
			int bank = bank1;
			OrvaInst *sreg2_copy = NULL;
			// Loading source 1 into the destination would destroy source 2, so source 2 moves to a
			// scratch first. EBX = ECX - EBX with scratch EDX becomes EDX = EBX, EBX = ECX, EBX =
			// EBX - EDX; the two copies must stay in that order.
			if (ins->dreg == sregs [1]) {
				int reg2 = choose_reg (cfg, bb, &last, ins, dreg_mask, sregs [1], NULL, bank);
				DEBUG (printf ("\tneed to copy sreg2 %s to reg %s\n", orva_regname_full (sregs [1], bank),
				        orva_regname_full (reg2, bank)));
				sreg2_copy = create_copy_ins (cfg, bb, &last, reg2, sregs [1], NULL, ip, bank);
				sregs [1] = reg2;
				release_reg (rs, reg2, bank);
			}
			DEBUG (printf ("\tneed to copy sreg1 %s to dreg %s\n", orva_regname_full (sregs [0], bank),
			        orva_regname_full (ins->dreg, bank)));
			OrvaInst *copy = create_copy_ins (cfg, bb, &last, ins->dreg, sregs [0], NULL, ip, bank);
			orva_bblock_insert_before_ins (bb, ins, copy);
			if (sreg2_copy)
				orva_bblock_insert_before_ins (bb, copy, sreg2_copy);
			if (sregs [0] >= 0 && sregs [0] < 32)
				sreg_masks [1] &= ~regmask (sregs [0]);
			if (ins->dreg >= 0 && ins->dreg < 32)
				sreg_masks [1] &= ~regmask (ins->dreg);
			sregs [0] = ins->dreg;
			orva_inst_set_src_registers (ins, sregs);
		}

		/* M. Sources 2 and 3. */
		for (int j = 1; j < n; ++j) {
			char letter = spec_srcs [j];
			int bank = bank_of (letter);
			if (is_regpair (letter))
				orvaeg_assert_not_reached ();
			int F = dest_sregs [j];
			if (F != -1 && is_global_ireg (rs, sregs [j])) {
				OrvaInst *copy = create_copy_ins (cfg, bb, &last, F, sregs [j], NULL, ip, ORVA_REG_INT);
				orva_bblock_insert_before_ins (bb, ins, copy);
				sregs [j] = F;
			} else if (letter && is_vreg (sregs [j], bank)) {
				int vreg = sregs [j];
				int val = rs->vassign [vreg];
				gboolean read_before = FALSE;
				// Compares the vregs as first written, because sregs already holds hard registers
				// for the sources handled before this one.
				for (int k = 0; k < j; ++k)
					read_before |= orig_sregs [k] == vreg;
				if (F != -1 && val >= 0 && val != F && read_before) {
					/* The instruction also reads this value from its register elsewhere:
					 * that register stays, the fixed one gets a copy. */
					if (!(rs->int_free_mask & regmask (F)))
						free_up_hreg (cfg, bb, &last, F, ORVA_REG_INT);
					OrvaInst *copy = create_copy_ins (cfg, bb, &last, F, val, NULL, ip, ORVA_REG_INT);
					orva_bblock_insert_before_ins (bb, ins, copy);
					sregs [j] = F;
					continue;
				}
				// The value is in the wrong register and no earlier source reads it. Spilling it
				// turns the case into an ordinary allocation: the mask admits F, and a store from
				// F feeds the reload that the code below relies on.
				if (F != -1 && val >= 0 && val != F) {
					spill_vreg (cfg, bb, &last, vreg, ORVA_REG_INT);
					val = rs->vassign [vreg];
				}
				if (val < 0) {
					int spill = val < -1 ? -val - 1 : 0;
					val = choose_reg (cfg, bb, &last, ins, sreg_masks [j], vreg, &reginfo [vreg], bank);
					assign_reg (rs, vreg, val, bank);
					DEBUG (printf ("\tassigned sreg%d %s to R%d\n", j + 1, orva_regname_full (val, bank), vreg));
					if (spill)
						create_spilled_store (cfg, bb, spill, val, vreg, &last, NULL, ins, bank);
				}
				sregs [j] = val;
				// Later sources must not be given this register. A later source that is the same
				// vreg still shares it, because it is found through vassign and not through the
				// mask.
				for (int k = j + 1; k < ORVA_MAX_SRC_REGS; ++k)
					sreg_masks [k] &= ~regmask (val);
			}
		}
		orva_inst_set_src_registers (ins, sregs);
		if (n == 3 && dest_sregs [2] != -1) {
			int sreg = sregs [2];
			int dest_sreg = dest_sregs [2];
			orvaeg_assert (sreg == dest_sreg);
			for (int k = 0; k < 2; ++k)
				orvaeg_assert (sregs [k] != dest_sreg);
		}

		/* Overwritten sources whose value must survive work on a scratch copy. */
		for (int j = 0; j < n; ++j) {
			if (!keep_source [j])
				continue;
			int orig = orig_sregs [j];
			// If an earlier step already put a copy into the instruction, the value's own register
			// is not overwritten and no second copy is needed.
			gboolean still_home = is_global_ireg (rs, orig) ? sregs [j] == orig : rs->vassign [orig] == sregs [j];
			if (!still_home)
				continue;
			// The scratch must differ from the integer sources and from the destination, and a
			// byte operand also limits it to registers 0 to 3.
			guint32 mask = rs->int_local_regs;
			if (spec_srcs [j] == 'y')
				mask &= 0x0F;
			for (int k = 0; k < n; ++k)
				if (bank_of (spec_srcs [k]) == ORVA_REG_INT && sregs [k] >= 0 && sregs [k] < ORVA_MAX_IREGS)
					mask &= ~regmask (sregs [k]);
			if (dest_bank == ORVA_REG_INT && ins->dreg >= 0 && ins->dreg < ORVA_MAX_IREGS)
				mask &= ~regmask (ins->dreg);
			int t = take_free_reg (rs, mask, ORVA_REG_INT);
			if (t < 0)
				t = get_register_spilling (cfg, bb, &last, ins, mask, -1, ORVA_REG_INT);
			OrvaInst *copy = create_copy_ins (cfg, bb, &last, t, sregs [j], NULL, ip, ORVA_REG_INT);
			// Linked directly in front of the instruction, behind the copies and stores placed
			// earlier, so it reads the source register after those have filled it. Nothing further
			// up uses the scratch, hence the release.
			orva_bblock_insert_before_ins (bb, ins, copy);
			sregs [j] = t;
			release_reg (rs, t, ORVA_REG_INT);
		}
		orva_inst_set_src_registers (ins, sregs);

		DEBUG (orva_print_ins_index (i, ins));
		ins = prev_ins;
	}

	// Skipped for blocks without a floating-point operand. By now the operands name hard
	// registers, and the pass uses these as the names of its stack entries.
	if (fp)
		x87_stack_pass (cfg, bb);
}
