/*
 * local-alias.cpp: promotion of locals whose address is used only inside one block. Loads and
 * stores at offset 0 through a vreg known to hold a variable's address become register moves
 * on the variable; afterwards the address-taken marks are recomputed from the addresses left.
 */
#include "mini/passes/local-alias.h"

#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "metadata/loader/image-name.h"
#include "mini/driver/compile-driver.h"
#include "mini/ir/ir-emit.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-stats.h"
#include "mini/passes/local-opts.h"
#include "mini/ir/stack-slots.h"
#include "orvaeg/orvaeg-hashtable.h"
#include "mini/passes/global-vregs.h"

/* Test programs without the JIT's start-up keep their own copy or none. */
extern "C" OrvaJitStats orva_jit_stats __attribute__ ((weak));

namespace {

// A weak symbol that nothing defines has a null address; the counters then go to a private static,
// so callers can increment them without a check.
OrvaJitStats *
stats ()
{
	static OrvaJitStats unregistered;
	return &orva_jit_stats ? &orva_jit_stats : &unregistered;
}

bool
is_reg_store (int op)
{
	switch (op) {
	case OP_STORE_MEMBASE_REG:
	case OP_STOREI1_MEMBASE_REG:
	case OP_STOREI2_MEMBASE_REG:
	case OP_STOREI4_MEMBASE_REG:
	case OP_STOREI8_MEMBASE_REG:
	case OP_STORER4_MEMBASE_REG:
	case OP_STORER8_MEMBASE_REG:
	case OP_STOREV_MEMBASE:
		return true;
	default:
		return false;
	}
}

// Byte and two-byte immediate stores are not listed, so they stay memory writes and the address
// they use stays live.
bool
is_imm_store (int op)
{
	return op == OP_STORE_MEMBASE_IMM || op == OP_STOREI4_MEMBASE_IMM || op == OP_STOREI8_MEMBASE_IMM;
}

bool
is_tracked_load (int op)
{
	return (op >= OP_LOAD_MEMBASE && op <= OP_LOADR8_MEMBASE) || op == OP_LOADV_MEMBASE;
}

// In a store, dreg is the base address and is read, not written, so the kill at the end of visit
// must leave such instructions out. The range test relies on the order of the opcode enumeration.
bool
is_store (int op)
{
	return op >= OP_STORE_MEMBASE_REG && op <= OP_STOREV_MEMBASE;
}

OrvaType *
var_type (OrvaInst *var)
{
	if (var->inst_vtype)
		return var->inst_vtype;
	return &var->klass->byval_arg;
}

const char *
class_name (OrvaClass *klass)
{
	return klass ? klass->name : "(none)";
}

void
trace (OrvaCompile *cfg, const char *what, OrvaInst *ins)
{
	if (cfg->verbose_level > 2) {
		printf ("%s", what);
		orva_print_ins (ins);
	}
}

void
print_code (OrvaCompile *cfg, const char *title)
{
	printf ("%s\n", title);
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		orva_print_bb (bb, "");
}

/* The variable's 64-bit halves carry its mark as well. */
void
set_halves_mark (OrvaCompile *cfg, OrvaInst *var, bool on)
{
	if (var->type != STACK_I8 || var->dreg < 0)
		return;
	// The halves use the two vregs after the variable's own: for dreg 40 they are 41 and 42.
	// Either may lie past the end of the table or have no variable there.
	for (int h = 1; h <= 2; ++h) {
		int v = var->dreg + h;
		if (v < cfg->vreg_to_inst_len && cfg->vreg_to_inst [v]) {
			if (on)
				cfg->vreg_to_inst [v]->flags |= ORVA_INST_ADDRESS_TAKEN;
			else
				cfg->vreg_to_inst [v]->flags &= ~ORVA_INST_ADDRESS_TAKEN;
		}
	}
}

/* Rewrites one instruction if it goes through a tracked address; TRUE when it must be
 * examined again in its new form. */
bool
visit (OrvaCompile *cfg, OrvaegHashTable *addrs, OrvaInst *ins, bool *changed)
{
	// Gives the OP_LDADDR whose result the vreg currently holds, or NULL; its inst_p0 is the
	// variable. A negative vreg means the operand is absent.
	auto lookup = [&] (int vreg) -> OrvaInst * {
		return vreg < 0 ? NULL : (OrvaInst *) orvaeg_g_hash_table_lookup (addrs, GINT_TO_POINTER (vreg));
	};
	int op = ins->opcode;

	if (op == OP_LDADDR) {
		orvaeg_g_hash_table_replace (addrs, GINT_TO_POINTER (ins->dreg), ins);
		trace (cfg, "New address: ", ins);
		return false;
	}
	// An alias is entered with the original OP_LDADDR, so chains need no walking: after R11 = R10
	// and R12 = R11, all three lead to the same variable. A move from an untracked register ends
	// whatever the target held.
	if (op == OP_MOVE) {
		OrvaInst *addr = lookup (ins->sreg1);
		if (addr) {
			orvaeg_g_hash_table_replace (addrs, GINT_TO_POINTER (ins->dreg), addr);
			trace (cfg, "New alias: ", ins);
		} else if (orvaeg_g_hash_table_remove (addrs, GINT_TO_POINTER (ins->dreg))) {
			trace (cfg, "Killed alias: ", ins);
		}
		return false;
	}
	// The address of a local is never null, so the check can go.
	if ((op == OP_CHECKTHIS || op == OP_NOT_NULL) && lookup (ins->sreg1)) {
		trace (cfg, "Found null check over local: ", ins);
		orva_nullify_ins (ins);
		*changed = true;
		return false;
	}

	// Here dreg is the base register. Only offset 0 qualifies, because an access further in
	// touches just a part of the variable.
	if (is_reg_store (op) && ins->inst_offset == 0 && lookup (ins->dreg)) {
		OrvaInst *var = (OrvaInst *) lookup (ins->dreg)->inst_p0;
		OrvaType *type = var_type (var);
		trace (cfg, "Found candidate store:", ins);
		// The opcode is the same for every value type, so the classes have to be compared as well.
		if (op == OP_STOREV_MEMBASE && ins->klass != var->klass) {
			if (cfg->verbose_level > 2)
				printf ("Incompatible store_vtype classes %s x %s\n", class_name (ins->klass), class_name (var->klass));
			return false;
		}
		// A store of another width or kind than the variable's own, such as an int32 written into
		// a double, stays in memory. Its address then remains in use, and the recount keeps the
		// variable marked.
		int want = orva_type_to_store_membase (cfg, type);
		if (op != want) {
			if (cfg->verbose_level > 2)
				printf ("Incompatible store_reg type: expected %s but got %s\n", orva_inst_name (want), orva_inst_name (op));
			return false;
		}
		/* The store narrowed the value; a small variable in a register gets the conversion. */
		int conv = orva_small_int_conv (type);
		// For example, 300 stored into a signed byte must read back as 44, which a plain move
		// would not give.
		ins->opcode = (guint16) (conv ? conv : orva_type_to_regmove (cfg, type));
		type_to_eval_stack_type (cfg, type, ins);
		ins->dreg = var->dreg;
		ins->inst_offset = 0;
		trace (cfg, "mem2reg replacing: ", ins);
		stats ()->stores_eliminated++;
		*changed = true;
		// Examined again as a move: if the stored value is itself a tracked address, the
		// variable's register becomes an alias too.
		return true;
	}

	if (is_imm_store (op) && ins->inst_offset == 0 && lookup (ins->dreg)) {
		OrvaInst *var = (OrvaInst *) lookup (ins->dreg)->inst_p0;
		OrvaType *type = var_type (var);
		trace (cfg, "Found candidate store-imm:", ins);
		int sop = orva_type_to_store_membase (cfg, type);
		// Vector and value-type variables cannot be set by an integer constant instruction.
		if (sop == OP_STOREX_MEMBASE || sop == OP_STOREV_MEMBASE)
			return false;
		gint32 imm = ins->inst_imm;
		if (op != OP_STOREI8_MEMBASE_IMM) {
			/* Only a full 32-bit slot: a narrower local would keep bits its loads never see. */
			if ((var->type != STACK_I4 && var->type != STACK_MP) ||
			        (sop != OP_STOREI4_MEMBASE_REG && sop != OP_STORE_MEMBASE_REG)) {
				if (cfg->verbose_level > 2)
					printf ("Incompatible variable of size != 4\n");
				return false;
			}
			ins->opcode = OP_ICONST;
			ins->type = STACK_I4;
			ins->dreg = var->dreg;
			ins->inst_c0 = imm;
		} else {
			if (var->type != STACK_I8) {
				if (cfg->verbose_level > 2)
					printf ("Incompatible variable of size != 8\n");
				return false;
			}
			ins->opcode = OP_I8CONST;
			ins->type = STACK_I8;
			ins->dreg = var->dreg;
			ins->inst_c0 = imm;
			// The high word is the sign extension of the 32-bit immediate: -5 gives the words -5
			// and -1, 5 gives 5 and 0.
			ins->inst_c1 = imm < 0 ? -1 : 0;
		}
		ins->sreg1 = ins->sreg2 = -1;
		trace (cfg, "mem2reg replacing: ", ins);
		stats ()->stores_eliminated++;
		*changed = true;
		return false;
	}

	if (is_tracked_load (op) && ins->inst_offset == 0 && lookup (ins->sreg1)) {
		OrvaInst *var = (OrvaInst *) lookup (ins->sreg1)->inst_p0;
		OrvaType *type = var_type (var);
		trace (cfg, "Found candidate load:", ins);
		if (op == OP_LOADV_MEMBASE && ins->klass != var->klass) {
			if (cfg->verbose_level > 2)
				printf ("Incompatible load_vtype classes %s x %s\n", class_name (ins->klass), class_name (var->klass));
			return false;
		}
		// The load opcode fixes width and extension, so reading the variable as another type is
		// left as a memory access.
		int want = orva_type_to_load_membase (cfg, type);
		if (op != want) {
			if (cfg->verbose_level > 2)
				printf ("Incompatible load type: expected %s but got %s\n", orva_inst_name (want), orva_inst_name (op));
			return false;
		}
		ins->opcode = (guint16) orva_type_to_regmove (cfg, type);
		type_to_eval_stack_type (cfg, type, ins);
		ins->sreg1 = var->dreg;
		ins->inst_offset = 0;
		trace (cfg, "mem2reg replacing: ", ins);
		stats ()->loads_eliminated++;
		*changed = true;
		// Examined again as a move, so that dreg either takes over an address held by the variable
		// or loses the one it held before.
		return true;
	}

	/* Any other write of a tracked vreg ends what it held: a ref local reassigned by an
	 * addition would otherwise have its later stores land in the old variable. */
	if (ins->dreg != -1 && !is_store (op) && INS_INFO (op) [ORVA_INST_DEST] != ' ' &&
	        orvaeg_g_hash_table_remove (addrs, GINT_TO_POINTER (ins->dreg)))
		trace (cfg, "Killed alias: ", ins);
	return false;
}

} // namespace

extern "C" void
orva_local_alias_analysis (OrvaCompile *cfg)
{
	/* The front end records an emitted address as an indirection. */
	if (!cfg->takes_local_address && !cfg->has_indirection)
		return;
	if (cfg->verbose_level > 2)
		print_code (cfg, "BEFORE ALIAS_ANALYSIS");

	OrvaegHashTable *addrs = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	bool changed = false;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		// Aliases hold only within a block; what a vreg contains on entry depends on the path
		// taken.
		orvaeg_g_hash_table_remove_all (addrs);
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			while (visit (cfg, addrs, ins, &changed))
				;
	}
	orvaeg_g_hash_table_destroy (addrs);

	// Without a rewrite no address has lost a reader, so the marks are left as they are.
	if (changed) {
		// Addresses whose last reader was rewritten have to disappear first, or the scan below
		// would restore their marks.
		if (cfg->opt & ORVA_OPT_DEADCE)
			orva_local_deadce (cfg);

		// Each round clears every mark and restores those for which an OP_LDADDR remains. Freeing
		// a variable can make more addresses dead, hence the repetition, limited to three rounds.
		for (int iter = 0; iter < 3; ++iter) {
			if (cfg->num_varinfo == 0)
				break;
			int kills = 0, adds = 0;
			for (int i = 0; i < cfg->num_varinfo; ++i) {
				OrvaInst *var = cfg->varinfo [i];
				if (var && (var->flags & ORVA_INST_ADDRESS_TAKEN)) {
					if (cfg->verbose_level > 2) {
						printf ("Killing :");
						orva_print_ins (var);
					}
					var->flags &= ~ORVA_INST_ADDRESS_TAKEN;
					set_halves_mark (cfg, var, false);
					++kills;
				}
			}
			if (kills == 0)
				break;
			for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
				for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
					if (ins->opcode != OP_LDADDR || !ins->inst_p0)
						continue;
					OrvaInst *var = (OrvaInst *) ins->inst_p0;
					trace (cfg, "Found op :", ins);
					// Only the first address found for a variable counts, so adds counts
					// variables, not instructions.
					if (!(var->flags & ORVA_INST_ADDRESS_TAKEN)) {
						if (cfg->verbose_level > 1) {
							printf ("Restoring :");
							orva_print_ins (var);
						}
						var->flags |= ORVA_INST_ADDRESS_TAKEN;
						set_halves_mark (cfg, var, true);
						++adds;
					}
				}
			}
			// With 5 marks cleared and 2 restored, alias_found grows by 5 and alias_removed by 3.
			stats ()->alias_found += kills;
			stats ()->alias_removed += kills - adds;
			// No net gain, so another round would have nothing new to work on.
			if (kills <= adds)
				break;
			if (cfg->verbose_level > 2) {
				char *name = cfg->method ? orva_method_full_name (cfg->method, TRUE) : NULL;
				printf ("Method: %s\n", name ? name : "");
				orvaeg_g_free (name);
				printf ("Kills %d Adds %d\n", kills, adds);
			}
			// The variables just freed are processed again as ordinary vregs before dead code is
			// removed for the next round.
			orva_handle_global_vregs (cfg);
			if (cfg->opt & ORVA_OPT_DEADCE)
				orva_local_deadce (cfg);
			// No address is left in the code, so no mark remains to clear.
			if (adds == 0)
				break;
		}
	}

	if (cfg->verbose_level > 2)
		print_code (cfg, "AFTER ALIAS_ANALYSIS");
}
