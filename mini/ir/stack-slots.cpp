/*
 * stack-slots.cpp: the variable table of a compilation (variables, their vregs and the GC
 * marks of vregs), the block-editing helpers the passes share, and the frame offsets of
 * stack-resident variables, shared between variables whose lifetimes do not overlap.
 */
#include "mini/ir/stack-slots.h"

#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/type-info.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/native-types.h"
#include "mini/exec/shared-generics.h"
#include "mini/x86/x86-registers.h"
#include "metadata/marshal/marshal.h"

// Builds the variable table of a compilation, edits the instruction lists of basic blocks and lays
// variables out in the frame. orva_compile_create_var picks a vreg by type and hands over to
// orva_compile_create_var_for_vreg, which fills varinfo and vars at one shared index and maps the
// vreg back to the variable. orva_allocate_stack_slots later reads both tables, and shares slots
// only once the liveness pass has filled in the ranges. The load and store choosers map types to
// opcodes after the same reduction as mini_replace_type, where native-size structs and enums
// disappear.
OrvaType *
mini_replace_type (OrvaType *type)
{
	type = mini_native_type_replace_type (type);
	// A byref is a pointer whatever it points to, so an enum behind it is left as it is.
	if (type->byref)
		return type;
	return orva_type_get_underlying_type (type);
}

/* Grows a pool array indexed by vreg by doubling from 32 until vreg fits; old entries kept. */
static gpointer
grow_vreg_array (OrvaCompile *cfg, gpointer old, gint32 *len, int vreg, size_t elem)
{
	int n = *len;
	// A vreg that already fits gets the old array back, so callers can assign the result
	// unconditionally.
	if (vreg < n)
		return old;
	int new_len = n ? n : 32;
	// With a length of 32 and vreg 70 this goes 64, then 128.
	while (new_len <= vreg)
		new_len *= 2;
	// The new part is zeroed, so vregs not marked or mapped yet read as 0 or NULL. The old array
	// is not freed, since it belongs to the pool.
	gpointer res = orva_mempool_alloc0 (cfg->mempool, new_len * elem);
	if (n)
		memcpy (res, old, n * elem);
	*len = new_len;
	return res;
}

// Grows ref_vregs first, which may move it, so no pointer into the array may be kept across calls.
// A vreg of -1 must be kept out by the caller, as orva_compile_create_var_for_vreg does.
void
orva_mark_vreg_as_ref (OrvaCompile *cfg, int vreg)
{
	cfg->ref_vregs = (gboolean *) grow_vreg_array (cfg, cfg->ref_vregs, &cfg->ref_vregs_len, vreg, sizeof (gboolean));
	cfg->ref_vregs [vreg] = 1;
}

// Works on a table of its own: byref variables are marked here, while object references and
// structs that contain them go to ref_vregs.
void
orva_mark_vreg_as_mp (OrvaCompile *cfg, int vreg)
{
	cfg->mp_vregs = (gboolean *) grow_vreg_array (cfg, cfg->mp_vregs, &cfg->mp_vregs_len, vreg, sizeof (gboolean));
	cfg->mp_vregs [vreg] = 1;
}

// Makes ins the instruction found under this vreg; a later call for the same vreg replaces the
// earlier one.
static void
map_vreg (OrvaCompile *cfg, int vreg, OrvaInst *ins)
{
	cfg->vreg_to_inst = (OrvaInst **) grow_vreg_array (cfg, cfg->vreg_to_inst, &cfg->vreg_to_inst_len, vreg,
	        sizeof (OrvaInst *));
	cfg->vreg_to_inst [vreg] = ins;
}

// A byref to a 64-bit integer is excluded, because the pointer itself fits one register and needs
// no halves.
static gboolean
type_is_i8 (OrvaType *type)
{
	return !type->byref && (type->type == ORVA_TYPE_I8 || type->type == ORVA_TYPE_U8);
}

// Appends a variable bound to vreg, or to no register when vreg is -1. For I8 and U8 it also takes
// vreg + 1 and vreg + 2, so the caller must have reserved all three numbers.
OrvaInst *
orva_compile_create_var_for_vreg (OrvaCompile *cfg, OrvaType *type, int opcode, int vreg)
{
	/* A native-size struct's variable keeps its class for the field reads of its value. */
	OrvaClass *native_class = mini_native_type_replace_type (type) != type ? orva_class_from_orva_type (type) : NULL;
	// From here on only the replaced type is seen, which is why native_class had to be taken
	// before.
	type = mini_replace_type (type);

	// Grows while one entry is still free: with 64 entries, creating variable 63 already doubles
	// the tables to 128.
	if (cfg->num_varinfo + 1 >= cfg->varinfo_count) {
		int old = cfg->varinfo_count;
		int count = old ? old * 2 : 64;
		cfg->varinfo = (OrvaInst **) orvaeg_realloc (cfg->varinfo, sizeof (OrvaInst *) * count);
		// The OrvaMethodVar records are stored by value, so pointers into vars do not survive the
		// creation of a variable. Pointers taken from varinfo do, as only the pointer array moves.
		cfg->vars = (OrvaMethodVar *) orvaeg_realloc (cfg->vars, sizeof (OrvaMethodVar) * count);
		// realloc leaves the added part undefined, so it is cleared in both tables.
		memset (cfg->varinfo + old, 0, sizeof (OrvaInst *) * (count - old));
		memset (cfg->vars + old, 0, sizeof (OrvaMethodVar) * (count - old));
		cfg->varinfo_count = count;
	}

	cfg->stat_allocate_var++;
	int num = cfg->num_varinfo;
	OrvaInst *inst = inst_new (cfg, opcode);
	inst->inst_c0 = num;
	inst->inst_vtype = type;
	inst->klass = orva_class_from_orva_type (type);
	type_to_eval_stack_type (cfg, type, inst);
	// Set again after type_to_eval_stack_type, so that the final class is the native-size struct's
	// own where there is one, whatever that call left here.
	inst->klass = native_class ? native_class : orva_class_from_orva_type (type);
	inst->dreg = vreg;
	inst->sreg1 = inst->sreg2 = inst->sreg3 = -1;

	// A class that failed to load is only noted on the compilation; the variable is still created
	// and returned.
	if (inst->klass && inst->klass->exception_type)
		cfg->exception_type = ORVA_EXCEPTION_TYPE_LOAD;

	if (cfg->gc_maps && vreg != -1) {
		if (type->byref) {
			orva_mark_vreg_as_mp (cfg, vreg);
		} else if (orva_type_is_reference (type) ||
		        (inst->klass && inst->klass->valuetype && inst->klass->has_references)) {
			// A struct with references inside is marked as a whole, just like a plain object
			// reference.
			inst->flags |= ORVA_INST_GC_REF;
			orva_mark_vreg_as_ref (cfg, vreg);
		}
	}

	cfg->varinfo [num] = inst;
	OrvaMethodVar *mv = &cfg->vars [num];
	mv->idx = num;
	// The range starts out empty: the first use is 0xffff0000, above the last use, which is 0 from
	// the cleared table.
	mv->range.first_use = 0xffffu << 16;
	mv->reg = -1;
	mv->vreg = vreg;

	if (vreg != -1)
		map_vreg (cfg, vreg, inst);

	if (type_is_i8 (type)) {
		/* the halves are vreg + 1 (low) and vreg + 2 (high), mapped but not variables */
		for (int i = 1; i <= 2; ++i) {
			OrvaInst *half = inst_new (cfg, OP_LOCAL);
			// Both halves carry the index of the whole variable, so a lookup by vreg + 1 or vreg +
			// 2 still leads to its entry in varinfo.
			half->inst_c0 = num;
			half->type = STACK_I4;
			half->inst_vtype = &orva_defaults.int32_class->byval_arg;
			half->klass = orva_defaults.int32_class;
			half->dreg = vreg + i;
			half->sreg1 = half->sreg2 = half->sreg3 = -1;
			if (cfg->opt & ORVA_OPT_SSA)
				half->flags |= ORVA_INST_VOLATILE;
			map_vreg (cfg, vreg + i, half);
		}
		if (cfg->verbose_level >= 4)
			printf ("  Create LVAR R%d (R%d, R%d)\n", vreg, vreg + 1, vreg + 2);
	}

	cfg->num_varinfo++;
	if (cfg->verbose_level >= 3) {
		char *name = orva_type_full_name (type);
		printf ("created temp %d (R%d) of type %s\n", num, vreg, name);
		orvaeg_g_free (name);
	}
	return inst;
}

// Chooses the vreg by the replaced type but passes the original type on, because
// orva_compile_create_var_for_vreg needs it to recognise a native-size struct and keep its class.
OrvaInst *
orva_compile_create_var (OrvaCompile *cfg, OrvaType *type, int opcode)
{
	OrvaType *t = mini_replace_type (type);
	int vreg;
	if (t->byref)
		vreg = orva_alloc_ireg_mp (cfg);
	else if (type_is_i8 (t))
		vreg = orva_alloc_dreg (cfg, STACK_I8);
	else
		vreg = orva_alloc_preg (cfg);
	return orva_compile_create_var_for_vreg (cfg, type, opcode, vreg);
}

// Overwrites both links of ins, so it must not still be linked into another block.
void
orva_bblock_add_inst (OrvaBasicBlock *bb, OrvaInst *ins)
{
	ins->next = NULL;
	ins->prev = bb->last_ins;
	if (bb->last_ins)
		bb->last_ins->next = ins;
	else
		bb->code = ins;
	bb->last_ins = ins;
}

// A NULL ins means the start of the block, and this also works for an empty block, where both code
// and last_ins must be set.
void
orva_bblock_insert_before_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
	if (!ins) {
		ins_to_insert->prev = NULL;
		ins_to_insert->next = bb->code;
		if (bb->code)
			bb->code->prev = ins_to_insert;
		else
			bb->last_ins = ins_to_insert;
		bb->code = ins_to_insert;
		return;
	}
	ins_to_insert->next = ins;
	ins_to_insert->prev = ins->prev;
	if (ins->prev)
		ins->prev->next = ins_to_insert;
	else
		bb->code = ins_to_insert;
	ins->prev = ins_to_insert;
}

// A NULL ins stands for the position before the first instruction, so the new one becomes the head
// of the block.
void
orva_bblock_insert_after_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
	if (!ins) {
		orva_bblock_insert_before_ins (bb, NULL, ins_to_insert);
		return;
	}
	ins_to_insert->prev = ins;
	// The old successor has to be read before ins->next is replaced at the end.
	ins_to_insert->next = ins->next;
	if (ins->next)
		ins->next->prev = ins_to_insert;
	else
		bb->last_ins = ins_to_insert;
	ins->next = ins_to_insert;
}

// Compares that leave their result in the processor flags for the branch behind them. Code put
// between the two could change the flags.
static gboolean
is_flag_compare (int op)
{
	switch (op) {
	case OP_COMPARE:
	case OP_COMPARE_IMM:
	case OP_FCOMPARE:
	case OP_LCOMPARE:
	case OP_ICOMPARE:
	case OP_ICOMPARE_IMM:
	case OP_LCOMPARE_IMM:
		return TRUE;
	default:
		return FALSE;
	}
}

static gboolean
is_il_branch (int op)
{
	return op >= ORVA_CEE_BEQ && op <= ORVA_CEE_BLT_UN;
}

// The range tests rely on the opcodes from BEQ to BLT_UN being numbered without foreign ones in
// between, for the int, long and float groups alike.
static gboolean
is_cond_branch (int op)
{
	return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

// Puts inst as late as possible while it still runs before the block is left. A block of compare
// and conditional branch becomes inst, compare, branch. As inst then runs ahead of the compare, it
// must not write a register that the compare reads.
void
orva_add_ins_to_end (OrvaBasicBlock *bb, OrvaInst *inst)
{
	OrvaInst *last = bb->last_ins;
	if (!last) {
		orva_bblock_add_inst (bb, inst);
		return;
	}
	int op = last->opcode;
	if (op == OP_BR || op == OP_BR_REG || op == OP_SWITCH || is_il_branch (op)) {
		orva_bblock_insert_before_ins (bb, last, inst);
	} else if (is_cond_branch (op)) {
		if (bb->code == last) {
			orva_bblock_insert_before_ins (bb, last, inst);
		} else if (bb->code->next == last && is_flag_compare (bb->code->opcode)) {
			orva_bblock_insert_before_ins (bb, bb->code, inst);
		} else if (last->prev && is_flag_compare (last->prev->opcode)) {
			orva_bblock_insert_before_ins (bb, last->prev, inst);
		} else {
			// No flag compare stands directly before the branch, so there is no pair to keep
			// together.
			orva_bblock_insert_before_ins (bb, last, inst);
		}
	} else {
		orva_bblock_add_inst (bb, inst);
	}
}

// Turns an immediate form into its register form: an add with immediate 5 becomes a constant load
// of 5 into a new vreg, followed by the register add that reads it as second source.
void
orva_decompose_op_imm (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaInst *temp = inst_new (cfg, OP_ICONST);
	temp->inst_c0 = ins->inst_imm;
	temp->dreg = orva_alloc_ireg (cfg);
	orva_bblock_insert_before_ins (bb, ins, temp);
	ins->opcode = orva_op_imm_to_op (ins->opcode);
	// OP_LOCALLOC takes its size as first source, unlike the two-operand opcodes.
	if (ins->opcode == OP_LOCALLOC)
		ins->sreg1 = temp->dreg;
	else
		ins->sreg2 = temp->dreg;
	// The constant's vreg is new to the block, so the block's upper bound has to cover it.
	bb->max_vreg = MAX (bb->max_vreg, (guint32) cfg->next_vreg);
}

/* Stack slots. */

#define NUM_SCALAR_POOLS (ORVA_TYPE_PINNED)

// A group of variables that may take over each other's slots. An offset moves from a variable in
// active to slots when that lifetime ends. vtype is the search key of value type pools and stays
// NULL in the scalar ones, which are found by array index.
typedef struct {
	OrvaClass *vtype;
	OrvaegList *active; /* OrvaMethodVar, by last use ascending */
	OrvaegSList *slots; /* free offsets, most recently freed first */
} StackSlotPool;

static int
compare_first_use (gconstpointer a, gconstpointer b)
{
	const OrvaMethodVar *v1 = (const OrvaMethodVar *) a;
	const OrvaMethodVar *v2 = (const OrvaMethodVar *) b;
	return (int) (v1->range.first_use - v2->range.first_use);
}

/* Stable merge sort of candidates by first use. */
static void
sort_by_first_use (OrvaMethodVar **vars, OrvaMethodVar **tmp, int n)
{
	if (n < 2)
		return;
	int half = n / 2;
	sort_by_first_use (vars, tmp, half);
	sort_by_first_use (vars + half, tmp, n - half);
	int i = 0, j = half, k = 0;
	while (i < half && j < n) {
		// The right half wins only when strictly smaller, which keeps the sort stable. Since the
		// candidates arrive from the highest index down, the higher index goes first among equal
		// first uses.
		if (compare_first_use (vars [j], vars [i]) < 0)
			tmp [k++] = vars [j++];
		else
			tmp [k++] = vars [i++];
	}
	while (i < half)
		tmp [k++] = vars [i++];
	while (j < n)
		tmp [k++] = vars [j++];
	memcpy (vars, tmp, sizeof (OrvaMethodVar *) * n);
}

// Keeps the list ascending, so that expiry only has to look at its head. Inserting last use 20
// into 10, 30 gives 10, 20, 30; a second 10 goes before the first. Returns the head, which may
// have changed.
static OrvaegList *
insert_by_last_use (OrvaegList *list, OrvaMethodVar *mv)
{
	OrvaegList *l;
	for (l = list; l; l = l->next) {
		OrvaMethodVar *v = (OrvaMethodVar *) l->data;
		if (v->range.last_use >= mv->range.last_use)
			break;
	}
	OrvaegList *cell = orvaeg_g_list_alloc ();
	cell->data = mv;
	if (!l) {
		if (!list)
			return cell;
		OrvaegList *tail = list;
		while (tail->next)
			tail = tail->next;
		tail->next = cell;
		cell->prev = tail;
		return list;
	}
	cell->next = l;
	cell->prev = l->prev;
	if (l->prev)
		l->prev->next = cell;
	l->prev = cell;
	return l == list ? cell : list;
}

static StackSlotPool *
vtype_pool (OrvaCompile *cfg, OrvaegSList **vtype_pools, int *nvtypes, OrvaClass *klass)
{
	for (OrvaegSList *l = *vtype_pools; l; l = l->next) {
		StackSlotPool *p = (StackSlotPool *) l->data;
		if (p->vtype == klass)
			return p;
	}
	/* Past 256 classes a class gets its slots without a pool: no sharing, no fatal end. */
	if (*nvtypes >= 256)
		return NULL;
	// The record lives in the compile pool, so only its two lists are freed at the end of the
	// allocation.
	StackSlotPool *p = (StackSlotPool *) orva_mempool_alloc0 (cfg->mempool, sizeof (StackSlotPool));
	p->vtype = klass;
	*vtype_pools = orvaeg_g_slist_prepend (*vtype_pools, p);
	(*nvtypes)++;
	return p;
}

// Walks the variables by first use, giving each an offset released in its pool or extending the
// area. Take three ints counted forward with uses 0 to 10, 5 to 20 and 12 to 30: the first gets
// offset 0, the second 4, and the third takes 0 again, so the area is 8 bytes.
gint32 *
orva_allocate_stack_slots (OrvaCompile *cfg, gboolean backward, guint32 *stack_size, guint32 *stack_align)
{
	StackSlotPool scalar_pools [NUM_SCALAR_POOLS];
	OrvaegSList *vtype_pools = NULL;
	int nvtypes = 0;
	guint32 offset = 0;
	guint32 area_align = 4;
	int n = cfg->num_varinfo;

	memset (scalar_pools, 0, sizeof (scalar_pools));
	gint32 *offsets = (gint32 *) orva_mempool_alloc (cfg->mempool, sizeof (gint32) * (n ? n : 1));
	for (int i = 0; i < n; ++i)
		offsets [i] = -1;

	/* Candidates gathered in reverse table order, then ordered by first use (stable). */
	int ncand = 0;
	OrvaMethodVar **cand = (OrvaMethodVar **) orvaeg_malloc (sizeof (OrvaMethodVar *) * (n ? n : 1));
	OrvaMethodVar **tmp = (OrvaMethodVar **) orvaeg_malloc (sizeof (OrvaMethodVar *) * (n ? n : 1));
	// Variables below locals_start, dead ones and those already given a register or a frame
	// address keep the offset -1.
	for (int i = n - 1; i >= cfg->locals_start; --i) {
		OrvaInst *ins = cfg->varinfo [i];
		if ((ins->flags & ORVA_INST_DEAD) || ins->opcode == OP_REGVAR || ins->opcode == OP_REGOFFSET)
			continue;
		cand [ncand++] = &cfg->vars [i];
	}
	sort_by_first_use (cand, tmp, ncand);

	for (int c = 0; c < ncand; ++c) {
		OrvaMethodVar *vmv = cand [c];
		OrvaInst *inst = cfg->varinfo [vmv->idx];
		OrvaType *t = mini_replace_type (inst->inst_vtype);
		int ialign = 0;
		guint32 size, align;

		if (!t->byref && (t->type == ORVA_TYPE_VALUETYPE || (t->type == ORVA_TYPE_GENERICINST && orva_type_generic_inst_is_valuetype (t)))) {
			OrvaClass *klass = orva_class_from_orva_type (t);
			guint32 a = 0;
			size = (guint32) orva_class_value_size (klass, &a);
			/* a value in its marshalled native layout (flagged in the backend word) may be larger */
			if (inst->backend.size) {
				guint32 na = 0;
				guint32 nsize = (guint32) orva_class_native_size (klass, &na);
				if (nsize > size)
					size = nsize;
				if (na > a)
					a = na;
			}
			align = a;
			if (klass->exception_type)
				cfg->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
			if ((cfg->opt & ORVA_OPT_SIMD) && klass->simd_type)
				align = 16;
		} else {
			size = (guint32) orva_type_size (t, &ialign);
			align = (guint32) ialign;
		}
		// An alignment of 0 would turn the rounding mask below into 0 and reset the offset to 0.
		if (!align)
			align = 1;

		gboolean reuse_slot = !cfg->no_stack_slot_sharing;
		StackSlotPool *pool = NULL;
		if (t->byref) {
			pool = &scalar_pools [ORVA_TYPE_I];
		} else {
			switch (t->type) {
			case ORVA_TYPE_I4:
			case ORVA_TYPE_PTR:
			case ORVA_TYPE_I:
			case ORVA_TYPE_U:
				// These word-sized values share slots with object references, unless the
				// compilation asks to keep the two apart.
				pool = &scalar_pools [cfg->disable_ref_noref_stack_slot_share ? ORVA_TYPE_I : ORVA_TYPE_CLASS];
				break;
			case ORVA_TYPE_STRING:
			case ORVA_TYPE_CLASS:
			case ORVA_TYPE_ARRAY:
			case ORVA_TYPE_OBJECT:
			case ORVA_TYPE_SZARRAY:
				pool = &scalar_pools [ORVA_TYPE_CLASS];
				break;
			case ORVA_TYPE_GENERICINST:
				if (!orva_type_generic_inst_is_valuetype (t)) {
					pool = &scalar_pools [ORVA_TYPE_GENERICINST];
					break;
				}
				/* fall through */
			case ORVA_TYPE_VALUETYPE:
				pool = vtype_pool (cfg, &vtype_pools, &nvtypes, orva_class_from_orva_type (t));
				break;
			default:
				pool = &scalar_pools [t->type < NUM_SCALAR_POOLS ? t->type : 0];
				break;
			}
		}

		// Marks that no released slot was found.
		gint32 slot = 0xffffff;
		// Without liveness the ranges mean nothing, so no slot is taken over.
		if (pool && (cfg->comp_done & ORVA_COMP_LIVENESS)) {
			/* expire the variables whose lifetime ended before this one starts */
			while (pool->active) {
				OrvaMethodVar *amv = (OrvaMethodVar *) pool->active->data;
				// A last use equal to the new first use counts as ended. The list is ascending, so
				// the first variable still alive stops the search.
				if (amv->range.last_use > vmv->range.first_use)
					break;
				OrvaegList *head = pool->active;
				pool->active = head->next;
				if (pool->active)
					pool->active->prev = NULL;
				orvaeg_g_list_free_1 (head);
				pool->slots = orvaeg_g_slist_prepend (pool->slots, GINT_TO_POINTER (offsets [amv->idx]));
			}
			// Such a variable can be accessed outside its computed range, so it neither takes a
			// released slot nor enters active, from where its own would be handed on.
			if (!(inst->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))) {
				if (pool->slots) {
					slot = GPOINTER_TO_INT (pool->slots->data);
					OrvaegSList *head = pool->slots;
					pool->slots = head->next;
					orvaeg_g_slist_free_1 (head);
				}
				pool->active = insert_by_last_use (pool->active, vmv);
			}
		}

		if (inst->flags & ORVA_INST_LMF) {
			// The slot must hold a whole OrvaLMF record rather than the declared type, so a pool
			// slot of the type's size would not do.
			size = sizeof (OrvaLMF);
			align = 4;
			reuse_slot = FALSE;
		}

		if (reuse_slot && slot != 0xffffff) {
			offsets [vmv->idx] = slot;
			continue;
		}

		if (!t->byref && (t->type == ORVA_TYPE_VALUETYPE || t->type == ORVA_TYPE_TYPEDBYREF || (t->type == ORVA_TYPE_GENERICINST && orva_type_generic_inst_is_valuetype (t)))) {
			OrvaClass *klass = orva_class_from_orva_type (t);
			align = MAX (align, 4u);
			if (klass)
				align = MAX (align, (guint32) orva_class_min_align (klass));
			// A struct takes up a multiple of its alignment: 6 bytes aligned to 4 become 8.
			size = (size + align - 1) & ~(align - 1);
		}

		if (backward) {
			// The size is added before rounding, because the slot is the distance down to the
			// value's lowest byte. From offset 4, a value of size 8 and alignment 8 gives 12,
			// rounded to 16. Counting forward rounds first, so the same value gets offset 8 and
			// ends at 16.
			offset += size;
			offset = (offset + align - 1) & ~(align - 1);
			slot = (gint32) offset;
		} else {
			offset = (offset + align - 1) & ~(align - 1);
			slot = (gint32) offset;
			offset += size;
		}
		if (align > area_align)
			area_align = align;
		offsets [vmv->idx] = slot;
	}

	for (int i = 0; i < NUM_SCALAR_POOLS; ++i) {
		orvaeg_g_list_free (scalar_pools [i].active);
		orvaeg_g_slist_free (scalar_pools [i].slots);
	}
	for (OrvaegSList *l = vtype_pools; l; l = l->next) {
		StackSlotPool *p = (StackSlotPool *) l->data;
		orvaeg_g_list_free (p->active);
		orvaeg_g_slist_free (p->slots);
	}
	orvaeg_g_slist_free (vtype_pools);
	orvaeg_g_free (cand);
	orvaeg_g_free (tmp);

	cfg->stat_locals_stack_size += (gint32) offset;
	*stack_size = offset;
	*stack_align = area_align;
	return offsets;
}

/* Load and store opcodes by type. */

int
orva_type_to_load_membase (OrvaCompile *cfg, OrvaType *type)
{
	if (type->byref)
		return OP_LOAD_MEMBASE;
	type = orva_type_get_underlying_type (mini_native_type_replace_type (type));
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U1: return OP_LOADU1_MEMBASE;
	case ORVA_TYPE_I1: return OP_LOADI1_MEMBASE;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U2: return OP_LOADU2_MEMBASE;
	case ORVA_TYPE_I2: return OP_LOADI2_MEMBASE;
	case ORVA_TYPE_I4: return OP_LOADI4_MEMBASE;
	case ORVA_TYPE_U4: return OP_LOADU4_MEMBASE;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return OP_LOADI8_MEMBASE;
	case ORVA_TYPE_R4: return OP_LOADR4_MEMBASE;
	case ORVA_TYPE_R8: return OP_LOADR8_MEMBASE;
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY: return OP_LOAD_MEMBASE;
	case ORVA_TYPE_VALUETYPE:
		if ((cfg->opt & ORVA_OPT_SIMD) && type->data.klass->simd_type)
			return OP_LOADX_MEMBASE;
		return OP_LOADV_MEMBASE;
	case ORVA_TYPE_TYPEDBYREF: return OP_LOADV_MEMBASE;
	case ORVA_TYPE_GENERICINST:
		return orva_type_generic_inst_is_valuetype (type) ? OP_LOADV_MEMBASE : OP_LOAD_MEMBASE;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		// Type variables can only remain in a method compiled for shared generic code.
		orvaeg_assert (cfg->generic_sharing_context);
		return mini_type_var_is_vt (cfg, type) ? OP_LOADV_MEMBASE : OP_LOAD_MEMBASE;
	default:
		orvaeg_error ("unknown type 0x%02x in type_to_load_membase", type->type);
	}
}

int
orva_type_to_store_membase (OrvaCompile *cfg, OrvaType *type)
{
	if (type->byref)
		return OP_STORE_MEMBASE_REG;
	type = orva_type_get_underlying_type (mini_native_type_replace_type (type));
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U1:
	// Stores ignore signedness, since they only write the low bytes; the loads need separate
	// opcodes to extend the value.
	case ORVA_TYPE_I1: return OP_STOREI1_MEMBASE_REG;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I2: return OP_STOREI2_MEMBASE_REG;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4: return OP_STOREI4_MEMBASE_REG;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return OP_STOREI8_MEMBASE_REG;
	case ORVA_TYPE_R4: return OP_STORER4_MEMBASE_REG;
	case ORVA_TYPE_R8: return OP_STORER8_MEMBASE_REG;
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY: return OP_STORE_MEMBASE_REG;
	case ORVA_TYPE_VALUETYPE:
		if ((cfg->opt & ORVA_OPT_SIMD) && type->data.klass->simd_type)
			return OP_STOREX_MEMBASE;
		return OP_STOREV_MEMBASE;
	case ORVA_TYPE_TYPEDBYREF: return OP_STOREV_MEMBASE;
	case ORVA_TYPE_GENERICINST:
		// Decides by the container class, so a generic struct goes through the value type case and
		// a generic class through the reference case.
		return orva_type_to_store_membase (cfg, &type->data.generic_class->container_class->byval_arg);
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		return mini_type_var_is_vt (cfg, type) ? OP_STOREV_MEMBASE : OP_STORE_MEMBASE_REG;
	default:
		orvaeg_error ("unknown type 0x%02x in type_to_store_membase", type->type);
	}
}

extern "C" void
orva_compile_make_var_load (OrvaCompile *cfg, OrvaInst *dest, gssize var_index)
{
	OrvaInst *var = cfg->varinfo [var_index];
	OrvaType *type = var->inst_vtype;
	memset (dest, 0, sizeof (OrvaInst));
	dest->inst_i0 = var;
	// An open type variable has no fixed IL load, so it is loaded as an object or as a reference,
	// depending on what mini_type_var_is_vt reports.
	if (cfg->generic_sharing_context && !type->byref && (type->type == ORVA_TYPE_VAR || type->type == ORVA_TYPE_MVAR))
		dest->opcode = mini_type_var_is_vt (cfg, type) ? ORVA_CEE_LDOBJ : ORVA_CEE_LDIND_REF;
	else
		dest->opcode = (guint16) orva_type_to_ldind (type);
	type_to_eval_stack_type (cfg, type, dest);
}
