/*
 * ir-canonical.cpp: the canonical text of a compile's IR (see ir-canonical.h). One line per
 * block, then one per instruction:
 *
 *   B2: il=0 try region=0x102 out: B3 B4 in_stack: V5
 *     int_add R3 <- R1 V2 :i4
 *
 * Without symbols only what tests of the translator compare is printed; with them every
 * operand that tells what an instruction does, runtime pointers by name.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-canonical.h"
#include "mini/ir/jit-core.h"
#include "mini/x86/x86-registers.h"
#include "mini/exec/shared-generics.h"

/* Names of the runtime generic context's entry kinds, when generic sharing is linked in. */
#pragma weak orva_rgctx_info_type_to_str

namespace {

// Prints a compile's blocks and instructions as text in which addresses and raw register numbers
// are replaced by names that stay the same from run to run. The entry point at the end walks the
// layout chain twice: once to number the blocks, then to print each header and its instructions
// into one growing string. Registers get their numbers while printing, at first sight, so the
// order in which operands are printed is part of the output format. One record carries the two
// number tables, the string and the symbols switch through all helpers. Both tables store number +
// 1, because a lookup returns 0 for a missing key.
struct Namer {
	OrvaCompile *cfg;
	OrvaegHashTable *vregs; /* vreg + 1 -> number + 1 */
	OrvaegHashTable *blocks; /* block -> number + 1 */
	OrvaegString *out;
	gboolean symbols;
};

void
put_reg (Namer *n, int r)
{
	OrvaCompile *cfg = n->cfg;
	if (r < 0) {
		orvaeg_g_string_append (n->out, " _");
		return;
	}
	// Hard registers are named just in the symbols text; without it they are numbered in order of
	// appearance like other registers.
	if (n->symbols && r < ORVA_MAX_IREGS) {
		orvaeg_g_string_append_printf (n->out, " %s", orva_arch_regname (r));
		return;
	}
	// A register that belongs to a variable prints the variable's index, so it takes no number
	// from the sequence of temporaries.
	if (cfg->vreg_to_inst && r < cfg->vreg_to_inst_len && cfg->vreg_to_inst [r]) {
		orvaeg_g_string_append_printf (n->out, " V%d", (int) cfg->vreg_to_inst [r]->inst_c0);
		return;
	}
	gpointer key = GINT_TO_POINTER (r + 1);
	int num = GPOINTER_TO_INT (orvaeg_g_hash_table_lookup (n->vregs, key));
	if (!num) {
		// The table size is the count of registers seen so far. If the first temporary is vreg 40,
		// it is stored under key 41 with value 1 and prints as R0; the next new one prints as R1.
		num = (int) orvaeg_g_hash_table_size (n->vregs) + 1;
		orvaeg_g_hash_table_insert (n->vregs, key, GINT_TO_POINTER (num));
	}
	orvaeg_g_string_append_printf (n->out, " R%d", num - 1);
}

void
put_block (Namer *n, OrvaBasicBlock *bb)
{
	if (!bb) {
		orvaeg_g_string_append (n->out, "null");
		return;
	}
	int num = GPOINTER_TO_INT (orvaeg_g_hash_table_lookup (n->blocks, bb));
	// A branch can name a block that was never put on the next_bb chain and so has no number; it
	// prints as B? instead of an address.
	if (num)
		orvaeg_g_string_append_printf (n->out, "B%d", num - 1);
	else
		orvaeg_g_string_append (n->out, "B?");
}

gboolean
is_cond_branch (int op)
{
	// These tests rely on the order of the opcode enumeration: a branch opcode placed outside its
	// range would print without its targets.
	return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

gboolean
is_call (int op)
{
	return (op >= OP_VOIDCALL && op <= OP_VCALL2_MEMBASE) || op == OP_TAILCALL;
}

void
put_class (Namer *n, const char *prefix, OrvaClass *klass)
{
	char *name = orva_type_get_name_full (&klass->byval_arg, ORVA_TYPE_NAME_FORMAT_FULL_NAME);
	orvaeg_g_string_append_printf (n->out, "%s%s", prefix, name ? name : "?");
	orvaeg_g_free (name);
}

/* "Ns.C:M(int,string)": the class by its full name, the parameters as signatures print. */
void
put_method (Namer *n, OrvaMethod *method)
{
	put_class (n, "method:", method->klass);
	OrvaMethodSignature *sig = orva_method_signature (method);
	char *params = sig ? orva_signature_get_desc (sig, FALSE) : NULL;
	orvaeg_g_string_append_printf (n->out, ":%s(%s)", method->name, params ? params : "?");
	orvaeg_g_free (params);
}

// Quotes and backslashes get a backslash, and control bytes become hex, so a newline prints as
// \x0a and the text stays on one line. Bytes from 0x80 up pass through as UTF-8. A failed
// conversion prints an empty string.
void
put_string (Namer *n, OrvaString *s)
{
	char *text = orva_string_to_utf8 (s);
	orvaeg_g_string_append (n->out, "str:\"");
	for (const char *p = text ? text : ""; *p; ++p) {
		unsigned char c = (unsigned char) *p;
		if (c == '"' || c == '\\')
			orvaeg_g_string_append_printf (n->out, "\\%c", c);
		else if (c < 0x20 || c == 0x7f)
			orvaeg_g_string_append_printf (n->out, "\\x%02x", c);
		else
			orvaeg_g_string_append_c (n->out, (char) c);
	}
	orvaeg_g_string_append_c (n->out, '"');
	orvaeg_g_free (text);
}

/* A runtime value named by its patch type, the way a runtime constant carries it. */
void
put_runtime_value (Namer *n, gpointer value, int patch_type)
{
	if (!value) {
		orvaeg_g_string_append (n->out, "0");
		return;
	}
	switch (patch_type) {
	case ORVA_PATCH_INFO_CLASS:
		put_class (n, "class:", (OrvaClass *) value);
		break;
	case ORVA_PATCH_INFO_VTABLE:
		put_class (n, "vtable:", ((OrvaVTable *) value)->klass);
		break;
	case ORVA_PATCH_INFO_METHOD:
	case ORVA_PATCH_INFO_METHODCONST:
	case ORVA_PATCH_INFO_METHOD_JUMP:
	case ORVA_PATCH_INFO_METHOD_RGCTX:
		put_method (n, (OrvaMethod *) value);
		break;
	case ORVA_PATCH_INFO_FIELD:
	case ORVA_PATCH_INFO_SFLDA: {
		char *name = orva_field_full_name ((OrvaClassField *) value);
		orvaeg_g_string_append_printf (n->out, "field:%s", name ? name : "?");
		orvaeg_g_free (name);
		break;
	}
	default:
		// The address itself is not printed, since it would make two runs differ.
		orvaeg_g_string_append (n->out, "ptr");
		break;
	}
}

void
put_symbols (Namer *n, OrvaInst *ins)
{
	OrvaegString *out = n->out;
	int op = ins->opcode;
	const char *name = orva_inst_name (op);
	// Integer constants are already printed by put_instruction. What remains are pointer
	// constants: a string object without a patch type prints its contents, and the others print by
	// the patch type in inst_c1, which emit_runtime_const stores there.
	if (op == OP_ICONST && ins->type != STACK_I4) {
		orvaeg_g_string_append (out, " [");
		if (ins->type == STACK_OBJ && ins->inst_p0 && !ins->inst_c1 && ins->klass &&
		        ins->klass == orva_defaults.string_class)
			put_string (n, (OrvaString *) ins->inst_p0);
		else
			put_runtime_value (n, ins->inst_p0, (int) ins->inst_c1);
		orvaeg_g_string_append_c (out, ']');
	} else if (op == OP_GOT_ENTRY && ins->inst_p1) {
		// The entry holds no value itself; emit_runtime_const hangs a patch instruction on inst_p1
		// that carries the value and its kind.
		OrvaInst *patch = (OrvaInst *) ins->inst_p1;
		orvaeg_g_string_append (out, " [got ");
		put_runtime_value (n, patch->inst_p0, (int) patch->inst_c1);
		orvaeg_g_string_append_c (out, ']');
	} else if (op == OP_R8CONST && ins->inst_p0) {
		// 17 significant digits identify a double exactly, and 9 do the same for a float below, so
		// constants that differ in value never print alike.
		orvaeg_g_string_append_printf (out, " [%.17g]", *(const double *) ins->inst_p0);
	} else if (op == OP_R4CONST && ins->inst_p0) {
		orvaeg_g_string_append_printf (out, " [%.9g]", (double) *(const float *) ins->inst_p0);
	} else if (op == OP_LDADDR && ins->inst_p0) {
		orvaeg_g_string_append_printf (out, " [V%d]", (int) ((OrvaInst *) ins->inst_p0)->inst_c0);
	} else if (op == OP_CALL_HANDLER) {
		orvaeg_g_string_append (out, " [");
		put_block (n, ins->inst_target_bb);
		orvaeg_g_string_append_c (out, ']');
	} else if (op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC && ins->inst_p1) {
		orvaeg_g_string_append_printf (out, " %s", (const char *) ins->inst_p1);
	} else if (is_call (op)) {
		OrvaCallInst *call = (OrvaCallInst *) ins;
		orvaeg_g_string_append (out, " [");
		// The method is the most telling name, so it is tried before the target. A target that is
		// a patch must not be looked up as a code address: it points at an OrvaJumpInfo, which the
		// last two cases handle.
		if (call->method) {
			put_method (n, call->method);
		} else if (call->target && !call->target_is_patch) {
			OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (call->target);
			if (info)
				orvaeg_g_string_append_printf (out, "icall:%s", info->name);
			else
				orvaeg_g_string_append (out, "ptr");
		} else if (call->target && ((OrvaJumpInfo *) call->target)->type == ORVA_PATCH_INFO_RGCTX_FETCH) {
			/* A fetch from the runtime generic context: which context, entry kind and value. */
			OrvaJumpInfoRgctxEntry *entry = ((OrvaJumpInfo *) call->target)->data.rgctx_entry;
			orvaeg_g_string_append (out, entry->in_mrgctx ? "mrgctx " : "rgctx ");
			// The function is a weak symbol, so its address is null when generic sharing is not
			// linked in; the bare number is printed then.
			if (orva_rgctx_info_type_to_str)
				orvaeg_g_string_append (out, orva_rgctx_info_type_to_str (entry->info_type));
			else
				orvaeg_g_string_append_printf (out, "%d", entry->info_type);
			orvaeg_g_string_append_c (out, ' ');
			put_runtime_value (n, (gpointer) entry->data->data.target, (int) entry->data->type);
		} else {
			orvaeg_g_string_append (out, call->target ? "ptr" : "0");
		}
		orvaeg_g_string_append_c (out, ']');
	}
	// The opcode's printed name decides whether a displacement or an immediate is shown, so
	// renaming an opcode changes this output. An immediate store to memory has both parts and
	// prints, for example, +8 [0].
	if (strstr (name, "_membase"))
		orvaeg_g_string_append_printf (out, " +%d", (int) ins->inst_offset);
	// Compare immediates are left out because put_instruction prints them with or without symbols.
	if (op != OP_COMPARE_IMM && op != OP_ICOMPARE_IMM && op != OP_LOCALLOC_IMM && strstr (name, "_imm"))
		orvaeg_g_string_append_printf (out, " [%d]", (int) ins->inst_imm);
	else if (op == OP_LOCALLOC_IMM)
		orvaeg_g_string_append_printf (out, " [%d]", (int) ins->inst_imm);
}

gboolean
names_a_class (OrvaInst *ins)
{
	if (!ins->klass)
		return FALSE;
	if (ins->type == STACK_OBJ || ins->type == STACK_MP || ins->type == STACK_VTYPE)
		return TRUE;
	// Other stack types name their class when one of the first four letters of the opcode's
	// description is v, which covers instructions that handle value types without having a
	// value-type result.
	const char *spec = INS_INFO (ins->opcode);
	return spec [0] == 'v' || spec [1] == 'v' || spec [2] == 'v' || spec [3] == 'v';
}

void
put_instruction (Namer *n, OrvaInst *ins)
{
	static const char *const stack_names [] = { "", "i4", "i8", "ptr", "r8", "mp", "obj", "vt" };
	OrvaegString *out = n->out;
	// An opcode outside the IR range has no name here and prints as il?. The same test guards
	// put_symbols and names_a_class, which look the opcode up in tables.
	gboolean ir_op = ins->opcode >= OP_LOAD && ins->opcode < OP_LAST;
	orvaeg_g_string_append (out, "  ");
	orvaeg_g_string_append (out, ir_op ? orva_inst_name (ins->opcode) : "il?");
	// A store keeps its base register in dreg (see emit_store_membase), so the base is printed
	// left of the arrow although the instruction reads it.
	if (ins->dreg != -1)
		put_reg (n, ins->dreg);
	if (ins->sreg1 != -1 || ins->sreg2 != -1) {
		orvaeg_g_string_append (out, " <-");
		if (ins->sreg1 != -1)
			put_reg (n, ins->sreg1);
		if (ins->sreg2 != -1)
			put_reg (n, ins->sreg2);
		if (ins->sreg3 != -1)
			put_reg (n, ins->sreg3);
	}
	if (ins->opcode == OP_ICONST && ins->type == STACK_I4) {
		orvaeg_g_string_append_printf (out, " [%d]", (int) ins->inst_c0);
	} else if (ins->opcode == OP_I8CONST) {
		orvaeg_g_string_append_printf (out, " [%lld]", (long long) ins->inst_l);
	} else if (ins->opcode == OP_SEQ_POINT) {
		orvaeg_g_string_append_printf (out, " il=%d%s", (int) ins->inst_imm,
		        (ins->flags & INST_FLAG_SINGLE_STEP) ? " step" : "");
	} else if (ins->opcode == OP_BR) {
		orvaeg_g_string_append (out, " [");
		put_block (n, ins->inst_target_bb);
		orvaeg_g_string_append_c (out, ']');
	} else if (is_cond_branch (ins->opcode) && ins->inst_many_bb) {
		orvaeg_g_string_append (out, " [");
		put_block (n, ins->inst_true_bb);
		orvaeg_g_string_append_c (out, ' ');
		put_block (n, ins->inst_false_bb);
		orvaeg_g_string_append_c (out, ']');
	} else if (ins->opcode == OP_COMPARE_IMM && ins->klass && (gsize) ins->inst_imm == (gsize) ins->klass) {
		/* A class test: its address differs from run to run, its name does not. */
		orvaeg_g_string_append (out, " [");
		put_runtime_value (n, ins->klass, ORVA_PATCH_INFO_CLASS);
		orvaeg_g_string_append_c (out, ']');
	} else if (ins->opcode == OP_COMPARE_IMM || ins->opcode == OP_ICOMPARE_IMM) {
		orvaeg_g_string_append_printf (out, " [%d]", (int) ins->inst_imm);
	}
	if (n->symbols && ir_op)
		put_symbols (n, ins);
	// The mask keeps the index inside the eight names, whose order must follow the stack type
	// values; type 0 prints nothing.
	if (ins->type)
		orvaeg_g_string_append_printf (out, " :%s", stack_names [ins->type & 7]);
	if (n->symbols && ir_op && names_a_class (ins))
		put_class (n, " class:", ins->klass);
	orvaeg_g_string_append_c (out, '\n');
}

void
put_block_header (Namer *n, OrvaBasicBlock *bb)
{
	OrvaegString *out = n->out;
	put_block (n, bb);
	orvaeg_g_string_append_c (out, ':');
	if (bb->cil_code)
		orvaeg_g_string_append_printf (out, " il=%d", (int) (bb->cil_code - n->cfg->cil_start));
	if (bb->is_cold)
		orvaeg_g_string_append (out, " cold");
	if (bb->starts_try)
		orvaeg_g_string_append (out, " try");
	if (bb->flags & BB_HANDLER_START)
		orvaeg_g_string_append (out, " handler");
	if (bb->flags & BB_HANDLER_DROPS_EXCEPTION)
		orvaeg_g_string_append (out, " drops");
	// Both 0 and all ones are treated as having no region to print.
	if (bb->region != (guint32) -1 && bb->region)
		orvaeg_g_string_append_printf (out, " region=0x%x", bb->region);
	orvaeg_g_string_append (out, " out:");
	for (int k = 0; k < bb->out_count; ++k) {
		orvaeg_g_string_append_c (out, ' ');
		put_block (n, bb->out_bb [k]);
	}
	if (bb->in_scount) {
		orvaeg_g_string_append (out, " in_stack:");
		for (int k = 0; k < bb->in_scount; ++k)
			orvaeg_g_string_append_printf (out, " V%d", (int) bb->in_stack [k]->inst_c0);
	}
	orvaeg_g_string_append_c (out, '\n');
}

} // namespace

extern "C" char *
orva_ir_canonical_text (OrvaCompile *cfg, guint32 flags)
{
	Namer n;
	n.cfg = cfg;
	n.vregs = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	n.blocks = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	n.out = orvaeg_g_string_new ("");
	n.symbols = (flags & ORVA_IR_CANONICAL_SYMBOLS) != 0;
	// All blocks are numbered before any is printed, because a branch may lead forward to a block
	// further down the chain. The first block gets 1 here and prints as B0.
	int num = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		orvaeg_g_hash_table_insert (n.blocks, bb, GINT_TO_POINTER (++num));
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		put_block_header (&n, bb);
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			put_instruction (&n, ins);
	}
	orvaeg_g_hash_table_destroy (n.vregs);
	orvaeg_g_hash_table_destroy (n.blocks);
	// FALSE frees just the string record and hands its character buffer to the caller.
	return orvaeg_g_string_free (n.out, FALSE);
}
