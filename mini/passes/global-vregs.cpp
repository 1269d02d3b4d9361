/*
 * global-vregs.cpp: which vregs are variables, and the lowering of every variable to a hard
 * register or a stack slot once registers and slots are decided.
 *
 * Only variables take part in liveness, SSA and linear scan; everything else is block-local and
 * left to the local register allocator. Spilling rewrites each instruction so that no variable
 * vreg remains: register variables are named by their register, stack variables are loaded
 * before uses and stored after definitions, fused into x86 memory operands where possible, and
 * a value loaded once in a block is reused (an lvreg) until a call or a new store.
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/types/type-info.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/ir/native-types.h"
#include "mini/x86/x86-call-conv.h"
#include "utils/orva-bitset.h"
#include "mini/passes/simd-zeroing.h"
#include "mini/passes/global-vregs.h"
#include "mini/passes/loop-support.h"

/* Entries of the lvreg reset list; past it the cache starts afresh (each cached value is also
 * in its slot, so dropping the cache only costs reloads). */
#define ORVA_MAX_LVREGS 1024


static inline OrvaInst *
var_of (OrvaCompile *cfg, int vreg)
{
	if (vreg < 0 || vreg >= cfg->vreg_to_inst_len)
		return NULL;
	return cfg->vreg_to_inst [vreg];
}

static OrvaType *
var_type_for_letter (OrvaCompile *cfg, OrvaInst *ins, int vreg, char letter)
{
	switch (letter) {
	case 'i':
		if (vreg < cfg->ref_vregs_len && cfg->ref_vregs [vreg])
			return &orva_defaults.object_class->byval_arg;
		return &orva_defaults.int_class->byval_arg;
	case 'l':
		return &orva_defaults.int64_class->byval_arg;
	case 'f':
		return &orva_defaults.double_class->byval_arg;
	case 'v':
		return &ins->klass->byval_arg;
	default:
		orvaeg_assert (!"should not be reached");
		return NULL;
	}
}

static int
get_sreg (OrvaInst *ins, int i)
{
	return i == 0 ? ins->sreg1 : i == 1 ? ins->sreg2 :
	                                      ins->sreg3;
}

extern "C" void
orva_handle_global_vregs (OrvaCompile *cfg)
{
	gint32 *vreg_to_bb = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * (guint) (cfg->next_vreg + 1));

	if (cfg->uses_simd_intrinsics)
		orva_simd_simplify_indirection (cfg);

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (cfg->verbose_level > 2)
			printf ("\nHANDLE-GLOBAL-VREGS BLOCK %d:\n", bb->block_num);
		cfg->cbb = bb;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (cfg->verbose_level > 2)
				orva_print_ins_index (-1, ins);
			orvaeg_assert (ins->opcode >= ORVA_CEE_LAST);
			const char *spec = INS_INFO (ins->opcode);
			for (int pos = 0; pos < 4; pos++) {
				char regtype = spec [pos];
				if (regtype == ' ')
					continue;
				int vreg = pos == 0 ? ins->dreg : get_sreg (ins, pos - 1);

				if (regtype == 'l') {
					if (!var_of (cfg, vreg)) {
						orva_compile_create_var_for_vreg (cfg, &orva_defaults.int64_class->byval_arg, OP_LOCAL, vreg);
						if (cfg->verbose_level > 2)
							printf ("LONG VREG R%d made global.\n", vreg);
					}
					/* The halves are accessed separately: they never get registers of their own. */
					OrvaInst *half = var_of (cfg, vreg + 1);
					if (half)
						half->flags |= ORVA_INST_VOLATILE;
					half = var_of (cfg, vreg + 2);
					if (half)
						half->flags |= ORVA_INST_VOLATILE;
				}

				orvaeg_assert (vreg != -1);
				gint32 prev_bb = vreg_to_bb [vreg];
				if (prev_bb == 0) {
					vreg_to_bb [vreg] = bb->block_num + 1;
				} else if (prev_bb != bb->block_num + 1 && prev_bb != -1) {
					gboolean hard = (regtype == 'i' || regtype == 'f') && vreg < ORVA_MAX_IREGS;
					if (!hard && !var_of (cfg, vreg)) {
						if (cfg->verbose_level > 2)
							printf ("VREG R%d used in BB%d and BB%d made global.\n", vreg, prev_bb - 1, bb->block_num);
						orva_compile_create_var_for_vreg (cfg, var_type_for_letter (cfg, ins, vreg, regtype), OP_LOCAL, vreg);
					}
					vreg_to_bb [vreg] = -1;
				}
			}
		}
	}

	/* Variables that live inside one block become plain vregs again. */
	gboolean converted = FALSE;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *var = cfg->varinfo [i];
		switch (var->type) {
		case STACK_I4:
		case STACK_PTR:
		case STACK_MP:
		case STACK_OBJ:
		case STACK_VTYPE:
			break;
		default:
			continue;
		}
		if (var->opcode == OP_ARG || var == cfg->ret)
			continue;
		if (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))
			continue;
		if (var->dreg >= 0 && var->dreg <= cfg->next_vreg && vreg_to_bb [var->dreg] == -1)
			continue;
		if (var->klass && var->klass->byval_arg.type == ORVA_TYPE_R4)
			continue;
		if (cfg->disable_vreg_to_lvreg)
			continue;
		if (var == cfg->gsharedvt_info_var || var == cfg->gsharedvt_locals_var || var == cfg->lmf_addr_var)
			continue;
		if (cfg->verbose_level > 2)
			printf ("CONVERTED R%d(%d) TO VREG.\n", var->dreg, (int) var->inst_c0);
		var->flags |= ORVA_INST_DEAD;
		if (var_of (cfg, var->dreg) == var)
			cfg->vreg_to_inst [var->dreg] = NULL;
		/* The front end leaves the writes of a variable (stloc's move, a constant stored
		 * straight into it) untyped, the variable typing them; a plain vreg is typed by its
		 * definition. The marks are cleared by the walk below. */
		if (var->dreg >= 0 && var->dreg <= cfg->next_vreg) {
			vreg_to_bb [var->dreg] = -2 - (gint32) var->type;
			converted = TRUE;
		}
	}
	if (converted) {
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->dreg >= 0 && ins->dreg <= cfg->next_vreg && vreg_to_bb [ins->dreg] <= -2 &&
				        ins->type == STACK_INV && INS_INFO (ins->opcode) [ORVA_INST_DEST] != ' ' &&
				        !strstr (orva_inst_name (ins->opcode), "store"))
					ins->type = (guint8) (-2 - vreg_to_bb [ins->dreg]);
	}

	/* Compact the variable table. */
	int pos = 0;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		if (pos < i && cfg->locals_start == i)
			cfg->locals_start = pos;
		OrvaInst *var = cfg->varinfo [i];
		if (var->flags & ORVA_INST_DEAD)
			continue;
		if (pos < i) {
			cfg->varinfo [pos] = var;
			var->inst_c0 = pos;
			cfg->vars [pos] = cfg->vars [i];
			cfg->vars [pos].idx = pos;
			if (var->type == STACK_I8) {
				OrvaInst *half = var_of (cfg, var->dreg + 1);
				if (half)
					half->inst_c0 = pos;
				half = var_of (cfg, var->dreg + 2);
				if (half)
					half->inst_c0 = pos;
			}
		}
		pos++;
	}
	cfg->num_varinfo = pos;
	if (cfg->locals_start > cfg->num_varinfo)
		cfg->locals_start = cfg->num_varinfo;
}

/* Load and store opcodes of a variable's type. */
/* A vector-type variable lives in an XMM register between its loads and stores. */
static bool
is_simd_type (OrvaCompile *cfg, OrvaType *type)
{
	return (cfg->opt & ORVA_OPT_SIMD) && !type->byref && type->type == ORVA_TYPE_VALUETYPE &&
	        type->data.klass->simd_type;
}

static int
load_opcode_of (OrvaType *type)
{
	if (type->byref)
		return OP_LOAD_MEMBASE;
	OrvaType *u = orva_type_get_underlying_type (mini_native_type_replace_type (type));
	if (u)
		type = u;
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U1:
		return OP_LOADU1_MEMBASE;
	case ORVA_TYPE_I1:
		return OP_LOADI1_MEMBASE;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U2:
		return OP_LOADU2_MEMBASE;
	case ORVA_TYPE_I2:
		return OP_LOADI2_MEMBASE;
	case ORVA_TYPE_I4:
		return OP_LOADI4_MEMBASE;
	case ORVA_TYPE_U4:
		return OP_LOADU4_MEMBASE;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		return OP_LOADI8_MEMBASE;
	case ORVA_TYPE_R4:
		return OP_LOADR4_MEMBASE;
	case ORVA_TYPE_R8:
		return OP_LOADR8_MEMBASE;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF:
		return OP_LOADV_MEMBASE;
	case ORVA_TYPE_GENERICINST:
		return type->data.generic_class->container_class->valuetype ? OP_LOADV_MEMBASE : OP_LOAD_MEMBASE;
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		return OP_LOAD_MEMBASE;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		/* shared code: only reference types are shared */
		return OP_LOAD_MEMBASE;
	default:
		orvaeg_error ("unknown type 0x%02x in type_to_load_membase", type->type);
		return -1;
	}
}

static int
store_opcode_of (OrvaType *type)
{
	if (type->byref)
		return OP_STORE_MEMBASE_REG;
	OrvaType *u = orva_type_get_underlying_type (mini_native_type_replace_type (type));
	if (u)
		type = u;
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		return OP_STOREI1_MEMBASE_REG;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		return OP_STOREI2_MEMBASE_REG;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
		return OP_STOREI4_MEMBASE_REG;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		return OP_STOREI8_MEMBASE_REG;
	case ORVA_TYPE_R4:
		return OP_STORER4_MEMBASE_REG;
	case ORVA_TYPE_R8:
		return OP_STORER8_MEMBASE_REG;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF:
		return OP_STOREV_MEMBASE;
	case ORVA_TYPE_GENERICINST:
		return type->data.generic_class->container_class->valuetype ? OP_STOREV_MEMBASE : OP_STORE_MEMBASE_REG;
	default:
		return OP_STORE_MEMBASE_REG;
	}
}

static int
store_reg_to_store_imm (int store_opcode)
{
	switch (store_opcode) {
	case OP_STORE_MEMBASE_REG: return OP_STORE_MEMBASE_IMM;
	case OP_STOREI1_MEMBASE_REG: return OP_STOREI1_MEMBASE_IMM;
	case OP_STOREI2_MEMBASE_REG: return OP_STOREI2_MEMBASE_IMM;
	case OP_STOREI4_MEMBASE_REG: return OP_STOREI4_MEMBASE_IMM;
	case OP_STOREI8_MEMBASE_REG: return OP_STOREI8_MEMBASE_IMM;
	default:
		orvaeg_assert (!"should not be reached");
		return -1;
	}
}

/* The form of opcode that writes its result straight into the variable's slot. */
static int
op_to_op_dest_membase (int store_opcode, int opcode)
{
	if (store_opcode != OP_STORE_MEMBASE_REG && store_opcode != OP_STOREI4_MEMBASE_REG)
		return -1;
	switch (opcode) {
	case OP_INT_ADD: return OP_X86_ADD_MEMBASE_REG;
	case OP_INT_SUB: return OP_X86_SUB_MEMBASE_REG;
	case OP_INT_AND: return OP_X86_AND_MEMBASE_REG;
	case OP_INT_OR: return OP_X86_OR_MEMBASE_REG;
	case OP_INT_XOR: return OP_X86_XOR_MEMBASE_REG;
	case OP_ADD_IMM:
	case OP_INT_ADD_IMM: return OP_X86_ADD_MEMBASE_IMM;
	case OP_SUB_IMM:
	case OP_INT_SUB_IMM: return OP_X86_SUB_MEMBASE_IMM;
	case OP_AND_IMM:
	case OP_INT_AND_IMM: return OP_X86_AND_MEMBASE_IMM;
	case OP_OR_IMM:
	case OP_INT_OR_IMM: return OP_X86_OR_MEMBASE_IMM;
	case OP_XOR_IMM:
	case OP_INT_XOR_IMM: return OP_X86_XOR_MEMBASE_IMM;
	case OP_MOVE: return OP_NOP;
	default: return -1;
	}
}

static int
op_to_op_store_membase (int store_opcode, int opcode)
{
	if (store_opcode != OP_STOREI1_MEMBASE_REG)
		return -1;
	if (opcode == OP_INT_CEQ)
		return OP_X86_SETEQ_MEMBASE;
	if (opcode == OP_CNE)
		return OP_X86_SETNE_MEMBASE;
	return -1;
}

static gboolean
is_word_load (int load_opcode)
{
	return load_opcode == OP_LOAD_MEMBASE || load_opcode == OP_LOADI4_MEMBASE || load_opcode == OP_LOADU4_MEMBASE;
}

static int
op_to_op_src1_membase (int load_opcode, int opcode)
{
	if (!is_word_load (load_opcode))
		return -1;
	switch (opcode) {
	case OP_COMPARE:
	case OP_ICOMPARE: return OP_X86_COMPARE_MEMBASE_REG;
	case OP_COMPARE_IMM:
	case OP_ICOMPARE_IMM: return OP_X86_COMPARE_MEMBASE_IMM;
	case OP_X86_PUSH: return OP_X86_PUSH_MEMBASE;
	default: return -1;
	}
}

static int
op_to_op_src2_membase (int load_opcode, int opcode)
{
	if (!is_word_load (load_opcode))
		return -1;
	switch (opcode) {
	case OP_COMPARE:
	case OP_ICOMPARE: return OP_X86_COMPARE_REG_MEMBASE;
	case OP_INT_ADD: return OP_X86_ADD_REG_MEMBASE;
	case OP_INT_SUB: return OP_X86_SUB_REG_MEMBASE;
	case OP_INT_AND: return OP_X86_AND_REG_MEMBASE;
	case OP_INT_OR: return OP_X86_OR_REG_MEMBASE;
	case OP_INT_XOR: return OP_X86_XOR_REG_MEMBASE;
	default: return -1;
	}
}

static OrvaStackType
stack_type_for_letter (char letter)
{
	switch (letter) {
	case 'i': return STACK_PTR;
	case 'l': return STACK_I8;
	case 'f': return STACK_R8;
	case 'x': return STACK_VTYPE;
	default:
		orvaeg_assert (!"register letter without a stack type");
		return STACK_INV;
	}
}

/* The variable typed the value it was written; the vreg that now holds the value needs a type
 * of its own. */
static void
set_untyped (OrvaInst *ins, char regtype)
{
	if (ins->type == STACK_INV)
		ins->type = (guint8) stack_type_for_letter (regtype);
}

static gboolean
is_call (int opcode)
{
	return (opcode >= OP_VOIDCALL && opcode <= OP_VCALL2_MEMBASE) || opcode == OP_TAILCALL;
}

static OrvaInst *
new_store (OrvaCompile *cfg, int opcode, int base, gint32 offset, int value)
{
	OrvaInst *st = inst_new (cfg, opcode);
	st->inst_destbasereg = base;
	st->inst_offset = offset;
	st->sreg1 = value;
	return st;
}

static OrvaInst *
new_load (OrvaCompile *cfg, int opcode, int dreg, int base, gint32 offset, OrvaStackType type)
{
	OrvaInst *ld = inst_new (cfg, opcode);
	ld->type = (guint8) type;
	ld->dreg = dreg;
	ld->inst_basereg = base;
	ld->inst_offset = offset;
	return ld;
}

namespace {

/* The per-block cache of values already loaded from their slots. */
struct LvregCache {
	guint32 *vreg_to_lvreg;
	guint32 *lvregs;
	int len;

	void clear ()
	{
		for (int i = 0; i < len; i++)
			vreg_to_lvreg [lvregs [i]] = 0;
		len = 0;
	}

	void set (int vreg, int lvreg)
	{
		if (len == ORVA_MAX_LVREGS)
			clear ();
		vreg_to_lvreg [vreg] = (guint32) lvreg;
		lvregs [len++] = (guint32) vreg;
	}
};

}

/* Bytes a store through a base and an offset writes; 0 for any other store. */
static gint32
store_width (int op)
{
	switch (op) {
	case OP_STOREI1_MEMBASE_REG:
	case OP_STOREI1_MEMBASE_IMM:
		return 1;
	case OP_STOREI2_MEMBASE_REG:
	case OP_STOREI2_MEMBASE_IMM:
		return 2;
	case OP_STORE_MEMBASE_REG:
	case OP_STORE_MEMBASE_IMM:
	case OP_STOREI4_MEMBASE_REG:
	case OP_STOREI4_MEMBASE_IMM:
	case OP_STORER4_MEMBASE_REG:
		return 4;
	case OP_STOREI8_MEMBASE_REG:
	case OP_STOREI8_MEMBASE_IMM:
	case OP_STORER8_MEMBASE_REG:
		return 8;
	default:
		return 0;
	}
}

/* Within a block, a 32-bit slot read again after the block stored or read it takes the register
 * that held the value instead: the halves of a long, which never get registers nor cached loads,
 * are stored and read back after every operation. Only slots of variables that nothing reaches
 * by address, which only stores based on the frame register change; a call or any instruction
 * not known to leave memory alone forgets everything. */
static gboolean
forward_slot_stores (OrvaCompile *cfg)
{
	if (cfg->gc_maps || (cfg->header && cfg->header->num_clauses))
		return FALSE;
	/* the frame ranges of variables reached by address */
	std::vector<std::pair<gint32, gint32>> reached;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *var = cfg->varinfo [i];
		if (!(var->flags & ORVA_INST_ADDRESS_TAKEN))
			continue;
		if (var->opcode != OP_REGOFFSET || var->inst_basereg != cfg->frame_reg || !var->inst_vtype)
			return FALSE;
		int align;
		int size = var->inst_vtype->byref ? 4 : orva_type_size (var->inst_vtype, &align);
		reached.push_back ({ var->inst_offset, var->inst_offset + MAX (size, 8) });
	}
	auto own_slot = [&] (gint32 offset) {
		for (auto &r : reached)
			if (offset + 4 > r.first && offset < r.second)
				return false;
		return true;
	};
	struct Stored {
		gint32 offset;
		int vreg;
	};
	std::vector<Stored> known;
	gboolean changed = FALSE;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		known.clear ();
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			int op = ins->opcode;
			gint32 loaded = -1; /* the slot a load left as it was read */
			bool slot_load = (op == OP_LOADI4_MEMBASE || op == OP_LOAD_MEMBASE || op == OP_LOADU4_MEMBASE) &&
			        ins->inst_basereg == cfg->frame_reg && own_slot (ins->inst_offset);
			if (slot_load) {
				loaded = ins->inst_offset;
				for (const Stored &k : known)
					if (k.offset == ins->inst_offset) {
						ins->opcode = OP_MOVE;
						ins->sreg1 = k.vreg;
						ins->inst_offset = 0;
						changed = TRUE;
						slot_load = false;
						break;
					}
			}
			const char *spec = INS_INFO (ins->opcode);
			if (orva_loop_op_is_store (op)) {
				if (ins->inst_destbasereg != cfg->frame_reg)
					continue;
				gint32 at = ins->inst_offset, width = store_width (op);
				for (size_t i = known.size (); i > 0; i--)
					if (!width || (known [i - 1].offset > at - 4 && known [i - 1].offset < at + width))
						known.erase (known.begin () + (i - 1));
				int v = ins->sreg1;
				if ((op == OP_STOREI4_MEMBASE_REG || op == OP_STORE_MEMBASE_REG) && v >= ORVA_MAX_IREGS && own_slot (at) &&
				        !(v < cfg->ref_vregs_len && cfg->ref_vregs [v]) && !(v < cfg->mp_vregs_len && cfg->mp_vregs [v]))
					known.push_back ({ at, v });
				continue;
			}
			if (spec [ORVA_INST_DEST] == 'i' && !is_call (op) && !(op >= OP_ATOMIC_ADD_I4 && op <= OP_ATOMIC_CAS_I8)) {
				/* an integer register result; loads and arithmetic leave the frame alone */
				for (size_t i = known.size (); i > 0; i--)
					if (known [i - 1].vreg == ins->dreg)
						known.erase (known.begin () + (i - 1));
				int d = ins->dreg;
				if (slot_load && d >= ORVA_MAX_IREGS && !(d < cfg->ref_vregs_len && cfg->ref_vregs [d]) &&
				        !(d < cfg->mp_vregs_len && cfg->mp_vregs [d]))
					known.push_back ({ loaded, d });
				continue;
			}
			/* compares, checks and pushes read memory or write below the stack pointer only */
			switch (op) {
			case OP_NOP:
			case OP_ICOMPARE:
			case OP_ICOMPARE_IMM:
			case OP_COMPARE:
			case OP_COMPARE_IMM:
			case OP_X86_COMPARE_MEMBASE_REG:
			case OP_X86_COMPARE_MEMBASE_IMM:
			case OP_X86_COMPARE_MEMBASE8_IMM:
			case OP_X86_COMPARE_REG_MEMBASE:
			case OP_X86_PUSH:
			case OP_X86_PUSH_IMM:
			case OP_X86_PUSH_MEMBASE:
				continue;
			default:
				if (op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC)
					continue;
			}
			known.clear ();
		}
	}
	return changed;
}

/* What an instruction does to the frame words of plain scalar variables: a store through the
 * frame register of a known width, a read of at most eight bytes at its offset, or anything
 * else (an address, an indexed or value-type access), taken as a read of every word. */
enum class SlotUse {
	NONE,
	STORE,
	READ,
	ALL
};

static SlotUse
slot_use (OrvaCompile *cfg, OrvaInst *ins)
{
	int op = ins->opcode, fr = cfg->frame_reg;
	const char *spec = INS_INFO (op);
	bool names = (spec [ORVA_INST_SRC1] != ' ' && ins->sreg1 == fr) || (spec [ORVA_INST_SRC2] != ' ' && ins->sreg2 == fr) ||
	        (spec [ORVA_INST_SRC3] != ' ' && ins->sreg3 == fr);
	bool store = orva_loop_op_is_store (op);
	if (store && ins->inst_destbasereg == fr)
		return names || !store_width (op) || op == OP_STOREI8_MEMBASE_IMM ? SlotUse::ALL : SlotUse::STORE;
	if (!names)
		return spec [ORVA_INST_DEST] != ' ' && !store && ins->dreg == fr ? SlotUse::ALL : SlotUse::NONE;
	if (op >= OP_LOAD_MEMBASE && op <= OP_LOADR8_MEMBASE && ins->sreg1 == fr)
		return SlotUse::READ;
	switch (op) {
	/* these also write the slot (the read-modify-write forms, a set-on-condition's byte), but
	 * are never removed: a read is all that matters */
	case OP_X86_COMPARE_MEMBASE_REG:
	case OP_X86_COMPARE_MEMBASE_IMM:
	case OP_X86_COMPARE_MEMBASE8_IMM:
	case OP_X86_PUSH_MEMBASE:
	case OP_X86_INC_MEMBASE:
	case OP_X86_DEC_MEMBASE:
	case OP_X86_ADD_MEMBASE_IMM:
	case OP_X86_SUB_MEMBASE_IMM:
	case OP_X86_AND_MEMBASE_IMM:
	case OP_X86_OR_MEMBASE_IMM:
	case OP_X86_XOR_MEMBASE_IMM:
	case OP_X86_ADD_MEMBASE_REG:
	case OP_X86_SUB_MEMBASE_REG:
	case OP_X86_AND_MEMBASE_REG:
	case OP_X86_OR_MEMBASE_REG:
	case OP_X86_XOR_MEMBASE_REG:
	case OP_X86_MUL_MEMBASE_REG:
	case OP_X86_SETEQ_MEMBASE:
	case OP_X86_SETNE_MEMBASE:
		return ins->sreg1 == fr && (spec [ORVA_INST_SRC2] == ' ' || ins->sreg2 != fr) ? SlotUse::READ : SlotUse::ALL;
	case OP_X86_COMPARE_REG_MEMBASE:
	case OP_X86_ADD_REG_MEMBASE:
	case OP_X86_SUB_REG_MEMBASE:
	case OP_X86_AND_REG_MEMBASE:
	case OP_X86_OR_REG_MEMBASE:
	case OP_X86_XOR_REG_MEMBASE:
	case OP_X86_MUL_REG_MEMBASE:
		return ins->sreg2 == fr && ins->sreg1 != fr ? SlotUse::READ : SlotUse::ALL;
	default:
		return SlotUse::ALL;
	}
}

/* A store to the slot of a local that no path reads before the next store to it, or before the
 * method returns, goes (the slot-forwarding above leaves many such: the block reads the value
 * from the register that held it). Only words of scalar locals nothing reaches by address take
 * part, and only without exception clauses, collector maps or sequence points, so that a slot is
 * read by nothing but this method's own instructions along its edges. x87 stores stay: they
 * also round the value to the variable's precision. */
static gboolean
remove_dead_slot_stores (OrvaCompile *cfg)
{
	if (cfg->gc_maps || cfg->gen_seq_points || (cfg->header && cfg->header->num_clauses) || cfg->frame_reg < 0)
		return FALSE;
	/* the frame words of candidate locals; a word any other variable overlaps is left out */
	std::vector<gint32> words;
	std::vector<std::pair<gint32, gint32>> others;
	OrvaInst *special [] = { cfg->ret, cfg->vret_addr, cfg->domainvar, cfg->got_var, cfg->rgctx_var, cfg->lmf_var,
		cfg->lmf_addr_var, cfg->iconv_raw_var, cfg->simd_ctor_var, cfg->gsharedvt_info_var, cfg->gsharedvt_locals_var,
		cfg->orig_domain_var, cfg->dyn_call_var, cfg->orig_sp_var };
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *var = cfg->varinfo [i];
		if (var->opcode != OP_REGOFFSET || var->inst_basereg != cfg->frame_reg)
			continue;
		OrvaType *t = var->inst_vtype;
		int size = 8;
		bool ok = i >= cfg->locals_start && t && !(var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN));
		for (OrvaInst *sv : special)
			ok &= sv != var;
		if (t) {
			int align;
			size = t->byref ? 4 : MAX (orva_type_size (t, &align), 4);
		}
		if (ok && (is_simd_type (cfg, t) || load_opcode_of (t) == OP_LOADV_MEMBASE || size > 8 || (var->inst_offset & 3)))
			ok = false;
		if (!ok) {
			others.push_back ({ var->inst_offset, var->inst_offset + MAX (size, 8) });
			continue;
		}
		for (gint32 w = var->inst_offset; w < var->inst_offset + size; w += 4)
			words.push_back (w);
	}
	std::sort (words.begin (), words.end ());
	words.erase (std::unique (words.begin (), words.end ()), words.end ());
	words.erase (std::remove_if (words.begin (), words.end (),
	                     [&] (gint32 w) {
		                     for (auto &o : others)
			                     if (w + 4 > o.first && w < o.second)
				                     return true;
		                     return false;
	                     }),
	        words.end ());
	if (words.empty ())
		return FALSE;
	const size_t nw = words.size ();
	auto word_index = [&] (gint32 offset) -> int {
		auto it = std::lower_bound (words.begin (), words.end (), offset);
		return it != words.end () && *it == offset ? (int) (it - words.begin ()) : -1;
	};
	/* words [from, to) an access of [offset, offset + width) touches, and whether it covers each */
	auto for_words = [&] (gint32 offset, gint32 width, auto f) {
		for (gint32 w = offset & ~3; w < offset + width; w += 4) {
			int k = word_index (w);
			if (k >= 0)
				f (k, w >= offset && w + 4 <= offset + width);
		}
	};

	int nb = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		nb = MAX (nb, bb->block_num + 1);
	/* bit sets, one per block, of the words read before they are stored again; a method too
	 * large for them keeps its stores */
	const size_t stride = (nw + 63) / 64;
	if ((size_t) nb * stride > (1u << 20))
		return FALSE;
	std::vector<guint64> live_in ((size_t) nb * stride, 0), live (stride);
	auto in_of = [&] (int b) { return live_in.begin () + (size_t) b * stride; };
	auto set = [&] (int k) { live [k / 64] |= (guint64) 1 << (k % 64); };
	auto transfer = [&] (OrvaBasicBlock *bb, bool remove) -> gboolean {
		std::fill (live.begin (), live.end (), 0);
		for (int k = 0; k < bb->out_count; k++) {
			int b = bb->out_bb [k]->block_num;
			if (b < 0 || b >= nb) {
				std::fill (live.begin (), live.end (), ~(guint64) 0);
				break;
			}
			auto in = in_of (b);
			for (size_t j = 0; j < stride; j++)
				live [j] |= in [j];
		}
		gboolean removed = FALSE;
		for (OrvaInst *ins = bb->last_ins; ins; ins = ins->prev) {
			switch (slot_use (cfg, ins)) {
			case SlotUse::NONE:
				break;
			case SlotUse::ALL:
				std::fill (live.begin (), live.end (), ~(guint64) 0);
				break;
			case SlotUse::READ:
				for_words (ins->inst_offset, 8, [&] (int k, bool) { set (k); });
				break;
			case SlotUse::STORE: {
				int op = ins->opcode;
				bool read_later = false, tracked = true;
				gint32 width = store_width (op);
				for (gint32 w = ins->inst_offset & ~3; w < ins->inst_offset + width; w += 4) {
					int k = word_index (w);
					tracked &= k >= 0;
					read_later |= k < 0 || (live [k / 64] >> (k % 64) & 1);
				}
				if (remove && tracked && !read_later && op != OP_STORER4_MEMBASE_REG && op != OP_STORER8_MEMBASE_REG) {
					if (cfg->verbose_level > 1)
						printf ("dead slot store in BB%d: [frame %+d]\n", bb->block_num, ins->inst_offset);
					orva_nullify_ins (ins);
					removed = TRUE;
					break;
				}
				for_words (ins->inst_offset, width, [&] (int k, bool covered) {
					if (covered)
						live [k / 64] &= ~((guint64) 1 << (k % 64));
				});
				break;
			}
			}
		}
		return removed;
	};
	/* a worklist seeded in reverse layout order, so that a chain of blocks settles in one sweep
	 * (the cascade of blocks a long run of checked stores makes must not cost a sweep per block).
	 * Predecessors come from the successor lists the transfer reads, so the two always agree. */
	std::vector<OrvaBasicBlock *> work;
	std::vector<std::vector<OrvaBasicBlock *>> preds (nb);
	std::vector<bool> queued (nb, false);
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		work.push_back (bb);
		queued [bb->block_num] = true;
		for (int k = 0; k < bb->out_count; k++) {
			int b = bb->out_bb [k]->block_num;
			if (b >= 0 && b < nb)
				preds [b].push_back (bb);
		}
	}
	while (!work.empty ()) {
		OrvaBasicBlock *bb = work.back ();
		work.pop_back ();
		queued [bb->block_num] = false;
		transfer (bb, false);
		auto in = in_of (bb->block_num);
		if (std::equal (live.begin (), live.end (), in))
			continue;
		std::copy (live.begin (), live.end (), in);
		for (OrvaBasicBlock *pred : preds [bb->block_num]) {
			if (!queued [pred->block_num]) {
				work.push_back (pred);
				queued [pred->block_num] = true;
			}
		}
	}
	gboolean removed = FALSE;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		removed |= transfer (bb, true);
	return removed;
}

extern "C" void
orva_spill_global_vars (OrvaCompile *cfg, gboolean *need_local_opts)
{
	*need_local_opts = FALSE;

	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *ins = cfg->varinfo [i];
		if (ins->opcode != OP_REGVAR && !(ins->flags & ORVA_INST_DEAD) && ins->type == STACK_I8) {
			orvaeg_assert (ins->opcode == OP_REGOFFSET);
			OrvaInst *tree = var_of (cfg, ins->dreg + 1);
			orvaeg_assert (tree);
			tree->opcode = OP_REGOFFSET;
			tree->inst_basereg = ins->inst_basereg;
			tree->inst_offset = ins->inst_offset;
			tree = var_of (cfg, ins->dreg + 2);
			orvaeg_assert (tree);
			tree->opcode = OP_REGOFFSET;
			tree->inst_basereg = ins->inst_basereg;
			tree->inst_offset = ins->inst_offset + 4;
		}
		if (cfg->gc_maps && ins->opcode == OP_REGVAR)
			ins->flags |= ORVA_INST_GC_REF;
	}

	int orig_next_vreg = cfg->next_vreg;
	LvregCache cache;
	cache.vreg_to_lvreg = (guint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (guint32) * (guint) orig_next_vreg);
	cache.lvregs = (guint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (guint32) * ORVA_MAX_LVREGS);
	cache.len = 0;
	OrvaInst **live_range_start = (OrvaInst **) orvaeg_malloc0 (sizeof (OrvaInst *) * (gsize) orig_next_vreg);
	OrvaInst **live_range_end = (OrvaInst **) orvaeg_malloc0 (sizeof (OrvaInst *) * (gsize) orig_next_vreg);
	OrvaBasicBlock **live_range_start_bb = (OrvaBasicBlock **) orvaeg_malloc0 (sizeof (OrvaBasicBlock *) * (gsize) orig_next_vreg);
	OrvaBasicBlock **live_range_end_bb = (OrvaBasicBlock **) orvaeg_malloc0 (sizeof (OrvaBasicBlock *) * (gsize) orig_next_vreg);

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (cfg->verbose_level > 2)
			printf ("\nSPILL BLOCK %d:\n", bb->block_num);
		cache.clear ();
		cfg->cbb = bb;

		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			char spec2 [4];
			const char *spec;
			gboolean store = FALSE, no_lvreg = FALSE, dest_has_lvreg = FALSE;
			int prev_dreg = -1, rmw_vreg = -1;
			int sregs [3];

			if (cfg->verbose_level > 2)
				orva_print_ins_index (-1, ins);
			if (ins->opcode == OP_NOP)
				continue;

			if (ins->opcode == OP_LDADDR) {
				OrvaInst *var = (OrvaInst *) ins->inst_p0;
				orvaeg_assert (var->opcode == OP_REGOFFSET);
				ins->opcode = OP_ADD_IMM;
				ins->sreg1 = var->inst_basereg;
				ins->inst_imm = var->inst_offset;
				*need_local_opts = TRUE;
			}

			if (ins->opcode < ORVA_CEE_LAST) {
				orva_print_ins (ins);
				orvaeg_assert (!"ins->opcode >= ORVA_CEE_LAST");
			}
			spec = INS_INFO (ins->opcode);

			if (ins->opcode >= OP_STORE_MEMBASE_REG && ins->opcode <= OP_STOREV_MEMBASE) {
				/* The base register is a source here. */
				int tmp = ins->dreg;
				ins->dreg = ins->sreg2;
				ins->sreg2 = tmp;
				store = TRUE;
				spec2 [0] = ' ';
				spec2 [1] = spec [ORVA_INST_SRC1];
				spec2 [2] = spec [ORVA_INST_DEST];
				spec2 [3] = ' ';
				spec = spec2;
			} else if (ins->opcode >= OP_STORE_MEMINDEX && ins->opcode <= OP_STORER8_MEMINDEX) {
				orvaeg_assert (!"indexed store in spill_global_vars");
			}

			if (cfg->verbose_level > 2) {
				printf ("\t %c%c%c %d", spec [0], spec [1], spec [2], ins->dreg);
				for (int s = 0; s < ORVA_INST_NUM_SRCS (ins->opcode); s++)
					printf (" %d", get_sreg (ins, s));
				printf ("\n");
			}

			/* Destination. */
			char regtype = spec [ORVA_INST_DEST];
			orvaeg_assert (((ins->dreg == -1) && (regtype == ' ')) || ((ins->dreg != -1) && (regtype != ' ')));
			OrvaInst *var;
			if (regtype != ' ' && (var = var_of (cfg, ins->dreg))) {
				OrvaInst *def_ins = ins;
				int dreg = ins->dreg;
				int store_opcode = is_simd_type (cfg, var->inst_vtype) ? OP_STOREX_MEMBASE : store_opcode_of (var->inst_vtype);

				if (var->opcode == OP_REGVAR) {
					ins->dreg = var->dreg;
				} else if (ins->dreg == ins->sreg1 && spec [ORVA_INST_DEST] == 'i' && spec [ORVA_INST_SRC1] == 'i' &&
				        !cache.vreg_to_lvreg [ins->dreg] && op_to_op_dest_membase (store_opcode, ins->opcode) != -1) {
					/* x <- x op y on a slot: one read-modify-write instruction. */
					orvaeg_assert (var->opcode == OP_REGOFFSET);
					if (ins->opcode == OP_MOVE) {
						orva_nullify_ins (ins);
						def_ins = NULL;
					} else {
						ins->opcode = (guint16) op_to_op_dest_membase (store_opcode, ins->opcode);
						ins->inst_basereg = var->inst_basereg;
						ins->inst_offset = var->inst_offset;
						ins->dreg = -1;
						rmw_vreg = dreg;
					}
					spec = INS_INFO (ins->opcode);
				} else {
					orvaeg_assert (var->opcode == OP_REGOFFSET);
					prev_dreg = ins->dreg;
					cache.vreg_to_lvreg [ins->dreg] = 0;
					ins->dreg = orva_alloc_dreg (cfg, stack_type_for_letter (regtype));
					if (regtype == 'l') {
						set_untyped (ins, regtype);
						OrvaInst *st = new_store (cfg, OP_STOREI4_MEMBASE_REG, var->inst_basereg, var->inst_offset, ins->dreg + 1);
						orva_bblock_insert_after_ins (bb, ins, st);
						st = new_store (cfg, OP_STOREI4_MEMBASE_REG, var->inst_basereg, var->inst_offset + 4, ins->dreg + 2);
						orva_bblock_insert_after_ins (bb, ins, st);
						def_ins = st;
					} else {
						orvaeg_assert (store_opcode != OP_STOREV_MEMBASE);
						int fused;
						if (ins->opcode == OP_ICONST || (ins->opcode == OP_I8CONST && ins->inst_l == 0)) {
							ins->opcode = (guint16) store_reg_to_store_imm (store_opcode);
							ins->inst_imm = ins->inst_c0;
							ins->inst_destbasereg = var->inst_basereg;
							ins->inst_offset = var->inst_offset;
							spec = INS_INFO (ins->opcode);
						} else if (ins->opcode == OP_MOVE || ins->opcode == OP_FMOVE || ins->opcode == OP_LMOVE) {
							ins->opcode = (guint16) store_opcode;
							ins->inst_destbasereg = var->inst_basereg;
							ins->inst_offset = var->inst_offset;
							no_lvreg = TRUE;
							int tmp = ins->dreg;
							ins->dreg = ins->sreg2;
							ins->sreg2 = tmp;
							store = TRUE;
							spec2 [0] = ' ';
							spec2 [1] = spec [ORVA_INST_SRC1];
							spec2 [2] = spec [ORVA_INST_DEST];
							spec2 [3] = ' ';
							spec = spec2;
						} else if ((fused = op_to_op_store_membase (store_opcode, ins->opcode)) != -1) {
							/* The set-on-condition writes the slot's byte; its base is a source. */
							ins->opcode = (guint16) fused;
							ins->dreg = -1;
							ins->sreg1 = var->inst_basereg;
							ins->inst_offset = var->inst_offset;
							spec = INS_INFO (ins->opcode);
						} else {
							set_untyped (ins, regtype);
							OrvaInst *st = new_store (cfg, store_opcode, var->inst_basereg, var->inst_offset, ins->dreg);
							orva_bblock_insert_after_ins (bb, ins, st);
							def_ins = st;
							/* x87 values and memory that others may change are never cached. */
							if (store_opcode != OP_STORER8_MEMBASE_REG && store_opcode != OP_STORER4_MEMBASE_REG &&
							        !(var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)))
								dest_has_lvreg = TRUE;
						}
					}
				}

				if (def_ins && dreg < orig_next_vreg && !live_range_start [dreg]) {
					live_range_start [dreg] = def_ins;
					live_range_start_bb [dreg] = bb;
				}
				if (cfg->gc_maps && def_ins && (var->flags & ORVA_INST_GC_REF)) {
					OrvaInst *tmp = inst_new (cfg, OP_GC_LIVENESS_DEF);
					tmp->inst_c1 = dreg;
					orva_bblock_insert_after_ins (bb, def_ins, tmp);
				}
			}

			/* Sources. */
			for (int s = 0; s < 3; s++)
				sregs [s] = get_sreg (ins, s);
			for (int srcindex = 0; srcindex < 3; srcindex++) {
				regtype = spec [ORVA_INST_SRC1 + srcindex];
				int sreg = sregs [srcindex];
				orvaeg_assert (((sreg == -1) && (regtype == ' ')) || ((sreg != -1) && (regtype != ' ')));
				if (sreg == -1 || !(var = var_of (cfg, sreg)))
					continue;
				OrvaInst *use_ins = ins;

				if (var->opcode == OP_REGVAR) {
					sregs [srcindex] = var->dreg;
					if (sreg < orig_next_vreg) {
						live_range_end [sreg] = use_ins;
						live_range_end_bb [sreg] = bb;
					}
					if (cfg->gc_maps && var->dreg < orig_next_vreg && (var->flags & ORVA_INST_GC_REF)) {
						OrvaInst *tmp = inst_new (cfg, OP_GC_LIVENESS_USE);
						tmp->inst_c1 = sreg;
						orva_bblock_insert_after_ins (bb, ins, tmp);
					}
					continue;
				}

				orvaeg_assert (var->opcode == OP_REGOFFSET);
				int load_opcode = is_simd_type (cfg, var->inst_vtype) ? OP_LOADX_MEMBASE : load_opcode_of (var->inst_vtype);
				orvaeg_assert (load_opcode != OP_LOADV_MEMBASE);

				if (cache.vreg_to_lvreg [sreg]) {
					orvaeg_assert (cache.vreg_to_lvreg [sreg] != (guint32) -1);
					if (cfg->verbose_level > 2)
						printf ("\t\tUse lvreg R%d for R%d.\n", (int) cache.vreg_to_lvreg [sreg], sreg);
					sregs [srcindex] = (int) cache.vreg_to_lvreg [sreg];
					continue;
				}

				int fused;
				if (srcindex == 0 && (fused = op_to_op_src1_membase (load_opcode, ins->opcode)) != -1) {
					ins->opcode = (guint16) fused;
					sregs [0] = var->inst_basereg;
					ins->inst_offset = var->inst_offset;
				} else if (srcindex == 1 && (fused = op_to_op_src2_membase (load_opcode, ins->opcode)) != -1) {
					ins->opcode = (guint16) fused;
					sregs [1] = var->inst_basereg;
					ins->inst_offset = var->inst_offset;
				} else {
					if (ins->opcode == OP_MOVE || ins->opcode == OP_FMOVE || ins->opcode == OP_XMOVE) {
						ins->opcode = OP_NOP;
						sreg = ins->dreg;
					} else {
						sreg = orva_alloc_dreg (cfg, stack_type_for_letter (regtype));
						if (load_opcode != OP_LOADR8_MEMBASE && load_opcode != OP_LOADR4_MEMBASE &&
						        !(var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)) && !no_lvreg) {
							/* A use of the value this instruction also defines reads the
							 * register whose store was inserted above. */
							if (var->dreg == prev_dreg)
								sreg = ins->dreg;
							orvaeg_assert (sreg != -1);
							cache.set (var->dreg, sreg);
						}
					}
					sregs [srcindex] = sreg;
					if (regtype == 'l') {
						OrvaInst *ld = new_load (cfg, OP_LOADI4_MEMBASE, sreg + 2, var->inst_basereg, var->inst_offset + 4, STACK_I4);
						orva_bblock_insert_before_ins (bb, ins, ld);
						ld = new_load (cfg, OP_LOADI4_MEMBASE, sreg + 1, var->inst_basereg, var->inst_offset, STACK_I4);
						orva_bblock_insert_before_ins (bb, ins, ld);
						use_ins = ld;
					} else {
						orvaeg_assert (load_opcode != OP_LOADI8_MEMBASE);
						OrvaInst *ld = new_load (cfg, load_opcode, sreg, var->inst_basereg, var->inst_offset,
						        stack_type_for_letter (regtype));
						orva_bblock_insert_before_ins (bb, ins, ld);
						use_ins = ld;
					}
				}
				if (var->dreg < orig_next_vreg) {
					live_range_end [var->dreg] = use_ins;
					live_range_end_bb [var->dreg] = bb;
				}
				if (cfg->gc_maps && var->dreg < orig_next_vreg && (var->flags & ORVA_INST_GC_REF)) {
					OrvaInst *tmp = inst_new (cfg, OP_GC_LIVENESS_USE);
					tmp->inst_c1 = var->dreg;
					orva_bblock_insert_after_ins (bb, ins, tmp);
				}
			}
			orva_inst_set_src_registers (ins, sregs);

			/* The instruction rewrites the slot in place: a load of it made for a source
			 * (x <- x op x) holds the old value. */
			if (rmw_vreg != -1)
				cache.vreg_to_lvreg [rmw_vreg] = 0;
			if (dest_has_lvreg) {
				orvaeg_assert (ins->dreg != -1);
				cache.set (prev_dreg, ins->dreg);
			}
			if (store) {
				int tmp = ins->dreg;
				ins->dreg = ins->sreg2;
				ins->sreg2 = tmp;
			}
			if (is_call (ins->opcode)) {
				cache.clear ();
			} else if (ins->opcode == OP_NOP) {
				ins->dreg = -1;
				ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
			}
			if (cfg->verbose_level > 2)
				orva_print_ins_index (1, ins);
		}

		if (cfg->compute_precise_live_ranges && bb->live_out_set && bb->code) {
			for (int i = 0; i < cfg->num_varinfo; i++) {
				int vreg = ORVA_VARINFO (cfg, i)->vreg;
				OrvaInst *v = cfg->varinfo [i];
				if (vreg < 0 || vreg >= orig_next_vreg)
					continue;
				if (v->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))
					continue;
				if (bb->live_in_set && orva_bitset_test (bb->live_in_set, (guint32) i) && !live_range_start [vreg]) {
					live_range_start [vreg] = bb->code;
					live_range_start_bb [vreg] = bb;
				}
				if (orva_bitset_test (bb->live_out_set, (guint32) i)) {
					live_range_end [vreg] = bb->last_ins;
					live_range_end_bb [vreg] = bb;
				}
			}
		}
	}

	if (cfg->compute_precise_live_ranges && (cfg->comp_done & ORVA_COMP_LIVENESS)) {
		for (int i = 0; i < cfg->num_varinfo; i++) {
			int vreg = ORVA_VARINFO (cfg, i)->vreg;
			if (vreg < 0 || vreg >= orig_next_vreg)
				continue;
			if (live_range_start [vreg]) {
				OrvaInst *m = inst_new (cfg, OP_LIVERANGE_START);
				m->inst_c0 = i;
				m->inst_c1 = vreg;
				orva_bblock_insert_after_ins (live_range_start_bb [vreg], live_range_start [vreg], m);
			}
			if (live_range_end [vreg]) {
				OrvaInst *m = inst_new (cfg, OP_LIVERANGE_END);
				m->inst_c0 = i;
				m->inst_c1 = vreg;
				OrvaBasicBlock *ebb = live_range_end_bb [vreg];
				if (live_range_end [vreg] == ebb->last_ins)
					orva_add_ins_to_end (ebb, m);
				else
					orva_bblock_insert_after_ins (ebb, live_range_end [vreg], m);
			}
		}
	}

	if (cfg->gsharedvt_locals_var_ins) {
		/* No rewritten instruction refers to the area any more. */
		cfg->gsharedvt_locals_var_ins->opcode = OP_ICONST;
		cfg->gsharedvt_locals_var_ins->inst_c0 = 0;
	}

	orvaeg_g_free (live_range_start);
	orvaeg_g_free (live_range_end);
	orvaeg_g_free (live_range_start_bb);
	orvaeg_g_free (live_range_end_bb);

	if ((cfg->opt & ORVA_OPT_CONSPROP) && forward_slot_stores (cfg))
		*need_local_opts = TRUE;
	if ((cfg->opt & ORVA_OPT_DEADCE) && remove_dead_slot_stores (cfg))
		*need_local_opts = TRUE;
}
