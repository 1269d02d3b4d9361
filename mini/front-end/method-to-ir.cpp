/*
 * method-to-ir.cpp: the translator driver. It prepares a translation, finds every IL offset
 * that starts a block, walks the IL once handing each instruction to the handler of its
 * opcode byte, and records failures in the compile context instead of throwing.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/custom-attrs.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/opcodes.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/front-end/seq-points.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/security-manager.h"
#include "mini/driver/compile-driver.h"
#include "metadata/types/basic-block.h"
#include "metadata/loader/attributes.h"
#include "metadata/emit/reflection-dynamic.h"

// Turns one method body, compiled on its own or inlined into another, into IR blocks.
// orva_method_to_ir sets up an OrvaTranslator and calls translate, which makes the clause and
// entry blocks, runs find_blocks over the whole body and then steps through the instructions; the
// handlers share that struct and advance its ip, sp and current block. The status that comes back
// becomes an inline cost on success, or -1 with the reason, where there is one to record, in cfg.
// The handler tables are filled by a static constructor, the helper signatures by a separate call.
OrvaOpcodeHandler orva_opcode_handlers [256];

// The table header is included twice with different macro bodies: here it yields handler
// declarations, below it yields the rows of il_handler_rows. Opcodes without a handler produce
// nothing in this pass.
#define ORVA_IL_HANDLER(op, handler) OrvaTranslateStatus handler (OrvaTranslator *t);
#define ORVA_IL_INVALID(op)
#define ORVA_IL_INVALID_WARN(op)
#include "mini/front-end/il-handlers-table.h"
#undef ORVA_IL_HANDLER
#undef ORVA_IL_INVALID
#undef ORVA_IL_INVALID_WARN

namespace {

struct IlHandlerRow {
	int opcode;
	OrvaOpcodeHandler handler;
	bool warns;
};

constexpr IlHandlerRow il_handler_rows [] = {
#define ORVA_IL_HANDLER(op, handler) { op, handler, true },
#define ORVA_IL_INVALID(op) { op, nullptr, false },
#define ORVA_IL_INVALID_WARN(op) { op, nullptr, true },
#include "mini/front-end/il-handlers-table.h"
#undef ORVA_IL_HANDLER
#undef ORVA_IL_INVALID
#undef ORVA_IL_INVALID_WARN
};

// warn_unhandled uses the opcode number as the row index, so a row out of place would answer for
// another opcode. Being constexpr, the check runs when the file is compiled.
constexpr bool
il_handler_rows_in_opcode_order ()
{
	for (int i = 0; i < (int) (sizeof il_handler_rows / sizeof il_handler_rows [0]); ++i)
		if (il_handler_rows [i].opcode != i)
			return false;
	return true;
}

static_assert (sizeof il_handler_rows / sizeof il_handler_rows [0] == ORVA_CEE_PREFIX_F0_BASE,
        "one handler row for each opcode of the one-byte and 0xFE pages");
static_assert (il_handler_rows_in_opcode_order (), "handler rows follow the opcode numbers");

/* An opcode number of the two pages with no handler: warn unless its row is quiet. */
void
warn_unhandled (int opcode)
{
	// Numbers from ORVA_CEE_PREFIX_F0_BASE on have no row, so the second branch tests that bound
	// before it indexes the table, and warns for them.
	if (opcode < ORVA_CEE_PREFIX_FE_BASE) {
		if (il_handler_rows [opcode].warns)
			orvaeg_warning ("opcode 0x%02x not handled", opcode);
	} else if (opcode >= ORVA_CEE_PREFIX_F0_BASE || il_handler_rows [opcode].warns)
		orvaeg_warning ("opcode 0xfe 0x%02x not handled", opcode - ORVA_CEE_PREFIX_FE_BASE);
}

} /* namespace */

OrvaOpcodeHandler orva_fe_family_handlers [256];

/* The 0xFE row: the second byte picks the row of the 0xFE page. */
OrvaTranslateStatus
handle_two_byte (OrvaTranslator *t)
{
	if (!orva_operand_fits (t, t->ip, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	// t->ip still points at the 0xFE prefix when the handler runs, so the handler has to step over
	// both opcode bytes itself.
	int op = t->ip [1];
	if (orva_fe_family_handlers [op])
		return orva_fe_family_handlers [op](t);
	warn_unhandled (ORVA_CEE_PREFIX_FE_BASE + op);
	return ORVA_TRANSLATE_UNVERIFIED;
}

/* The tables are filled before any translation can run. */
static struct HandlerTableSetup {
	HandlerTableSetup ()
	{
		// The rows are constant data and the arrays start zeroed, so this constructor depends on
		// no other one; a slot without a row stays null.
		for (const IlHandlerRow &row : il_handler_rows) {
			if (row.opcode < ORVA_CEE_PREFIX_FE_BASE)
				orva_opcode_handlers [row.opcode] = row.handler;
			else
				orva_fe_family_handlers [row.opcode - ORVA_CEE_PREFIX_FE_BASE] = row.handler;
		}
	}
} handler_table_setup;

/* Module state: helper signatures and the break policy. */
OrvaMethodSignature *helper_sig_domain_get;
OrvaMethodSignature *helper_sig_class_init_trampoline;
OrvaMethodSignature *helper_sig_generic_class_init_trampoline;
OrvaMethodSignature *helper_sig_generic_class_init_trampoline_llvm;
OrvaMethodSignature *helper_sig_rgctx_lazy_fetch_trampoline;
OrvaMethodSignature *helper_sig_monitor_enter_exit_trampoline;
OrvaMethodSignature *helper_sig_monitor_enter_exit_trampoline_llvm;

extern "C" int
always_insert_breakpoint (OrvaMethod *method)
{
	(void) method;
	return 0;
}

OrvaBreakPolicyFunc break_policy_func = always_insert_breakpoint;

// NULL brings back the default, so break_policy_func can be called without a null test.
extern "C" void
orva_set_break_policy (OrvaBreakPolicyFunc policy_callback)
{
	break_policy_func = policy_callback ? policy_callback : always_insert_breakpoint;
}

// The first word of a signature is the return type and the rest are parameters: "ptr ptr" takes
// and returns a pointer. The variables above stay NULL until this has run.
extern "C" void
orva_create_helper_signatures (void)
{
	helper_sig_domain_get = orva_create_icall_signature ("ptr");
	helper_sig_class_init_trampoline = orva_create_icall_signature ("void");
	helper_sig_generic_class_init_trampoline = orva_create_icall_signature ("void");
	helper_sig_generic_class_init_trampoline_llvm = orva_create_icall_signature ("void ptr");
	helper_sig_rgctx_lazy_fetch_trampoline = orva_create_icall_signature ("ptr ptr");
	helper_sig_monitor_enter_exit_trampoline = orva_create_icall_signature ("void");
	helper_sig_monitor_enter_exit_trampoline_llvm = orva_create_icall_signature ("void object");
}

/* Whether the assembly carries DebuggableAttribute (x, true). The answer is cached in the
 * assembly and published after a full barrier, so a reader that sees the flag sees it. */
static OrvaClass *debuggable_class;
// Needed beside the pointer because a class that was looked up and not found also leaves NULL.
static gboolean debuggable_class_looked_up;

extern "C" gboolean
orva_assembly_is_jit_optimizer_disabled (OrvaAssembly *ass)
{
	orvaeg_assert (ass);
	if (ass->jit_optimizer_disabled_inited)
		return ass->jit_optimizer_disabled;
	if (!debuggable_class_looked_up) {
		debuggable_class = orva_class_from_name (orva_defaults.corlib, "System.Diagnostics", "DebuggableAttribute");
		debuggable_class_looked_up = TRUE;
	}
	gboolean val = FALSE;
	if (debuggable_class) {
		OrvaCustomAttrInfo *attrs = orva_custom_attrs_from_assembly (ass);
		for (int i = 0; attrs && i < attrs->num_attrs; ++i) {
			OrvaCustomAttrEntry *attr = &attrs->attrs [i];
			if (!attr->ctor || attr->ctor->klass != debuggable_class)
				continue;
			/* A blob without room for the prolog and both arguments, or without the
			 * prolog, counts as no attribute. */
			if (attr->data_size < 4 || !attr->data || attr->data [0] != 0x01 || attr->data [1] != 0x00)
				continue;
			// Two prolog bytes, then one byte per boolean: 01 00 01 01 has its second argument in
			// data [3], which is 1, so the result is TRUE. A constructor with other parameters
			// leaves val alone, and of several matches the last one counts.
			OrvaMethodSignature *sig = orva_method_signature (attr->ctor);
			if (sig && sig->param_count == 2 && sig->params [0]->type == ORVA_TYPE_BOOLEAN &&
			        sig->params [1]->type == ORVA_TYPE_BOOLEAN)
				val = attr->data [3] != 0;
		}
		if (attrs)
			orva_custom_attrs_free (attrs);
	}
	ass->jit_optimizer_disabled = val;
	__sync_synchronize ();
	ass->jit_optimizer_disabled_inited = TRUE;
	return val;
}

/* The one-instruction text of an invalid-IL message; never reads past the code. */
static char *
describe_position (OrvaTranslator *t, const guint8 *ip)
{
	const guint8 *start = t->header->code;
	if (ip >= t->end)
		return orvaeg_g_strdup_printf ("IL_%04x: end of code", (unsigned) (t->end - start));
	if (ip < start)
		return orvaeg_g_strdup_printf ("IL_%04x: before the code", 0u);
	// orva_disasm_code_one gets no end pointer, so the instruction is measured first, and a
	// truncated one is described by its first byte alone. The caller frees whichever text is
	// returned.
	if (orva_opcode_size (ip, t->end) <= 0)
		return orvaeg_g_strdup_printf ("IL_%04x: truncated or unknown instruction (0x%02x)",
		        (unsigned) (ip - start), ip [0]);
	char *text = orva_disasm_code_one (NULL, t->method, ip, NULL);
	if (text && *text) {
		size_t n = strlen (text);
		while (n && (text [n - 1] == '\n' || text [n - 1] == ' '))
			text [--n] = 0;
		return text;
	}
	orvaeg_g_free (text);
	return orvaeg_g_strdup_printf ("IL_%04x: %s", (unsigned) (ip - start), orva_opcode_name (ip [0]));
}

// Takes over message, which may be NULL, and frees the one it replaces.
static void
set_failure (OrvaCompile *cfg, int kind, char *message)
{
	cfg->exception_type = kind;
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = message;
}

// ip picks the instruction shown in the message, so code that fails has to leave t->ip at the
// offending one.
static void
set_invalid_il (OrvaTranslator *t, const guint8 *ip)
{
	char *name = orva_method_full_name (t->method, TRUE);
	char *what = t->header && t->header->code_size ? describe_position (t, ip) : orvaeg_g_strdup_printf ("method body is empty.");
	set_failure (t->cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
	        orvaeg_g_strdup_printf ("Invalid IL code in %s: %s\n", name, what));
	orvaeg_g_free (what);
	orvaeg_g_free (name);
}

/* Every invalid-IL condition comes here; the debug word lets a debugger stop at it. */
static OrvaTranslateStatus
unverified (OrvaTranslator *t)
{
	(void) t;
	if (mini_get_debug_options ()->break_on_unverified)
		__asm__ volatile("int3");
	return ORVA_TRANSLATE_UNVERIFIED;
}

// Offsets come as 64-bit sums, so a large displacement cannot wrap back into the code. NULL means
// out of range, and an offset equal to code_size is out of range too.
static OrvaBasicBlock *
block_at_offset (OrvaTranslator *t, gint64 off)
{
	if (off < 0 || off >= (gint64) t->header->code_size)
		return NULL;
	return block_for_il (t->cfg, t->header->code + off);
}

/* Pre-scan: a block at every branch target, fall-through and switch target; a block that
 * holds a throw is cold. Operands are read only once they are known to lie in the code. */
static OrvaTranslateStatus
find_blocks (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	const guint8 *start = t->header->code, *end = t->end;
	const guint8 *ip = start;
	/* Instruction starts: a branch or a clause that lands inside an instruction is invalid. */
	guint8 *starts = (guint8 *) orva_mempool_alloc0 (cfg->mempool, t->header->code_size);
	OrvaDynamicImage *dynamic = t->method->wrapper_type == ORVA_WRAPPER_NONE ? orva_dynamic_image_of (t->method->klass->image) : NULL;
	/* A DynamicMethod's operands index its reference words: count first, then {record, class}
	 * pairs, the record at an odd index. */
	gpointer *refs = t->method->wrapper_type == ORVA_WRAPPER_DYNAMIC_METHOD && !t->method->is_inflated
	        ? (gpointer *) ((OrvaMethodWrapper *) t->method)->method_data : NULL;
	while (ip < end) {
		const guint8 *insn = ip;
		starts [insn - start] = 1;
		// Leaves ip at the last byte of the opcode, so each step below is one byte plus the
		// operand: 3 for a two-byte variable index, 9 for an eight-byte constant.
		int op = orva_opcode_value (&ip, end);
		if (op < 0) {
			t->ip = insn;
			return unverified (t);
		}
		gint64 pos = ip - start; /* the last opcode byte */
		gint64 left = end - ip; /* bytes from the last opcode byte on */
		gint64 step = 0;
		switch (orva_opcodes [op].argument) {
		case ORVA_INLINE_NONE: step = 1; break;
		case ORVA_INLINE_VAR: step = 3; break;
		case ORVA_SHORT_INLINE_VAR:
		case ORVA_SHORT_INLINE_I: step = 2; break;
		case ORVA_INLINE_R:
		case ORVA_INLINE_I8: step = 9; break;
		case ORVA_INLINE_TYPE:
		case ORVA_INLINE_FIELD:
		case ORVA_INLINE_METHOD:
		case ORVA_INLINE_TOK:
		case ORVA_INLINE_STRING:
		case ORVA_INLINE_SIG:
			step = 5;
			/* IL emitted at run time may carry any number: one that its module never handed
			 * out makes the method invalid, found here before anything resolves it. */
			if (dynamic && left >= step &&
			        !orva_reflection_is_valid_dynamic_token (dynamic,
			                (guint32) (ip [1] | (ip [2] << 8) | (ip [3] << 16) | ((guint32) ip [4] << 24)))) {
				t->ip = insn;
				return unverified (t);
			}
			/* A planted number, an index past the words, or a method not created yet. */
			if (refs && left >= step) {
				// With refs [0] = 5, the indices 1 and 3 pass if their words are set; 2 is a class
				// slot and 5 is past the end.
				guint32 index = (guint32) (ip [1] | (ip [2] << 8) | (ip [3] << 16) | ((guint32) ip [4] << 24));
				if (!(index & 1) || index >= GPOINTER_TO_UINT (refs [0]) || !refs [index]) {
					t->ip = insn;
					return unverified (t);
				}
			}
			break;
		case ORVA_SHORT_INLINE_R:
		case ORVA_INLINE_I:
			step = 5;
			break;
		case ORVA_SHORT_INLINE_BRTARGET:
		case ORVA_INLINE_BRTARGET: {
			bool shortf = orva_opcodes [op].argument == ORVA_SHORT_INLINE_BRTARGET;
			step = shortf ? 2 : 5;
			if (left < step) {
				t->ip = insn;
				return unverified (t);
			}
			// The displacement counts from the next instruction, and a short one is sign-extended:
			// a short branch at offset 10 with byte 0xFB (-5) goes to 10 + 2 - 5 = 7.
			gint32 disp = shortf ? (gint8) ip [1] : (gint32) (ip [1] | (ip [2] << 8) | (ip [3] << 16) | ((guint32) ip [4] << 24));
			if (!block_at_offset (t, pos + step + disp)) {
				t->ip = insn;
				return unverified (t);
			}
			// A branch may be the last instruction. With code behind it, that code starts a block
			// even if the branch is unconditional.
			if (left > step)
				block_at_offset (t, pos + step);
			ip += step;
			continue;
		}
		case ORVA_INLINE_SWITCH: {
			if (left < 5) {
				t->ip = insn;
				return unverified (t);
			}
			guint32 n = ip [1] | (ip [2] << 8) | (ip [3] << 16) | ((guint32) ip [4] << 24);
			// In 32 bits a count of 0x40000000 would wrap 4 * n to 0, so the size is computed in
			// 64. The table is read once next is known to lie inside the code, which also means
			// that a switch cannot end the body.
			gint64 next = pos + 5 + 4 * (gint64) n;
			if (next > (gint64) t->header->code_size || !block_at_offset (t, next)) {
				t->ip = insn;
				return unverified (t);
			}
			const guint8 *tab = ip + 5;
			for (guint32 i = 0; i < n; ++i, tab += 4) {
				// Relative to the end of the table: a switch at offset 0 with two targets has next
				// = 13, and a displacement of 3 goes to 16.
				gint32 disp = (gint32) (tab [0] | (tab [1] << 8) | (tab [2] << 16) | ((guint32) tab [3] << 24));
				if (!block_at_offset (t, next + disp)) {
					t->ip = insn;
					return unverified (t);
				}
			}
			ip = start + next;
			continue;
		}
		default:
			orvaeg_assert_not_reached ();
		}
		// Covers the operand sizes not tested above; the token checks had to guard their own
		// reads.
		if (left < step) {
			t->ip = insn;
			return unverified (t);
		}
		if (op == ORVA_CEE_THROW) {
			// Walks back to the nearest block start found so far. Offset 0 has its block from
			// translate, so the walk ends there at the latest.
			for (gint64 o = pos; o >= 0; --o) {
				OrvaBasicBlock *bb = cfg->cil_offset_to_bb [o];
				if (bb) {
					bb->is_cold = 1;
					break;
				}
			}
		}
		ip += step;
	}
	// Runs once the scan is complete, since a branch may target code not yet walked. It also
	// catches clause blocks made before the scan. The position reported is the last instruction
	// that starts before the bad target.
	const guint8 *last_start = start;
	for (guint32 o = 0; o < t->header->code_size; ++o) {
		if (starts [o])
			last_start = start + o;
		else if (cfg->cil_offset_to_bb [o]) {
			t->ip = last_start;
			return unverified (t);
		}
	}
	return ORVA_TRANSLATE_OK;
}

static gboolean
is_type_var (OrvaType *t)
{
	return !t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR);
}

static gboolean
is_void (OrvaType *t)
{
	return !t->byref && t->type == ORVA_TYPE_VOID;
}

// Loads the temps that hold the block's entry stack and pushes them in order from the current
// t->sp, which has to be the empty stack. class_inits is dropped because what one block recorded
// need not hold on another path into the next.
static void
load_entry_stack (OrvaTranslator *t, OrvaBasicBlock *bb)
{
	/* Translated before any branch reached it: it starts empty, and a later edge must agree. */
	if (!bb->in_stack)
		bb->in_stack = (OrvaInst **) orva_mempool_alloc0 (t->cfg->mempool, sizeof (OrvaInst *));
	for (int i = 0; i < bb->in_scount; ++i) {
		if (t->cfg->verbose_level > 3)
			printf ("loading %d from temp %d\n", i, (int) bb->in_stack [i]->inst_c0);
		*t->sp++ = emit_temp_load (t->cfg, bb->in_stack [i]);
	}
	orvaeg_g_slist_free (t->class_inits);
	t->class_inits = NULL;
}

// The order is fixed: clause blocks before the entry block, entry code before the scan, the scan
// before the opcode handlers. Early returns leave the cleanup to orva_method_to_ir.
static OrvaTranslateStatus
translate (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	OrvaMethodHeader *header = t->header;
	OrvaMethodSignature *sig = t->sig;

	/* Wrapper and security switches. */
	int wt = method->wrapper_type;
	t->dont_verify = orva_security_get_mode () == 3 || wt == ORVA_WRAPPER_XDOMAIN_INVOKE ||
	        wt == ORVA_WRAPPER_XDOMAIN_DISPATCH || wt == ORVA_WRAPPER_MANAGED_TO_NATIVE ||
	        wt == ORVA_WRAPPER_COMINTEROP || wt == ORVA_WRAPPER_COMINTEROP_INVOKE;
	t->dont_verify_stloc = wt == ORVA_WRAPPER_MANAGED_TO_NATIVE || wt == ORVA_WRAPPER_UNKNOWN ||
	        wt == ORVA_WRAPPER_NATIVE_TO_MANAGED || wt == ORVA_WRAPPER_STELEMREF;
	if (!t->dont_verify && mini_assembly_can_skip_verification (cfg->domain, method))
		t->dont_verify = t->dont_verify_stloc = TRUE;

	/* Tokens of an inflated method resolve in its instantiation, those of a generic
	 * definition in its own container. */
	if (sig->is_inflated) {
		cfg->generic_context = orva_method_get_context (method);
	} else {
		OrvaGenericContainer *container = orva_method_get_generic_container (method);
		cfg->generic_context = container ? &container->context : NULL;
	}

	/* IL range and sequence points (symbolic when the method has a line table). */
	const guint8 *start = header->code;
	t->ip = start;
	t->end = start + header->code_size;
	cfg->cil_start = start;
	cfg->stat_cil_code_size += header->code_size;
	// Inlined bodies get no sequence points. With a line table the points go to its offsets;
	// without one, wherever the stack is empty.
	t->seq_points = cfg->gen_seq_points && t->is_root && wt != ORVA_WRAPPER_NATIVE_TO_MANAGED;
	if (cfg->gen_seq_points && t->is_root) {
		t->seq_point_locs = orva_seq_point_line_offsets (cfg, method, header->code_size);
		if (t->seq_point_locs) {
			t->seq_point_set_locs = orva_seq_point_offset_set (cfg, header->code_size);
			t->sym_seq_points = TRUE;
		}
	}
	// Without ORVA_OPT_UNSAFE the header's flag is ignored and locals count as zero-initialized.
	t->init_locals = (cfg->opt & ORVA_OPT_UNSAFE) ? header->init_locals : TRUE;

	t->method_definition = method;
	while (t->method_definition->is_inflated)
		t->method_definition = ((OrvaMethodInflated *) t->method_definition)->declaring;

	/* Argument types. */
	t->num_args = sig->param_count + (sig->hasthis ? 1 : 0);
	OrvaType **arg_types = (OrvaType **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaType *) * (t->num_args + 1));
	int n = 0;
	// For a value type, this is an address, hence this_arg in place of byval_arg.
	if (sig->hasthis)
		arg_types [n++] = method->klass->valuetype ? &method->klass->this_arg : &method->klass->byval_arg;
	for (int i = 0; i < sig->param_count; ++i)
		arg_types [n++] = sig->params [i];
	// These cfg fields belong to one body and are not put back here: after an inlined translation
	// they still describe the inlined method.
	cfg->arg_types = arg_types;
	// Inlined code carries the offset of the call site for all its instructions.
	cfg->real_offset = t->is_root ? 0 : t->inline_offset;
	cfg->cil_offset_to_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool,
	        sizeof (OrvaBasicBlock *) * (header->code_size ? header->code_size : 1));
	cfg->cil_offset_to_bb_len = header->code_size;
	cfg->current_method = method;
	if (cfg->verbose_level > 2) {
		char *name = orva_method_full_name (method, TRUE);
		printf ("method to IR %s\n", name);
		orvaeg_g_free (name);
	}

	/* Blocks and clauses. */
	if (t->is_root) {
		if (!orva_create_clause_blocks (t))
			return unverified (t);
		if (!cfg->intvars)
			cfg->intvars = (guint16 *) orva_mempool_alloc0 (cfg->mempool,
			        sizeof (guint16) * STACK_MAX * (header->max_stack + 1));
	} else {
		// Arguments of an inlined call are stored in new locals, so the body can assign to them
		// without changing the caller's values. The this argument has no entry in sig->params, so
		// its type comes from the stack.
		cfg->cbb = t->start_bblock;
		OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (t->num_args + 1));
		for (int i = 0; i < t->num_args; ++i) {
			OrvaInst *in = t->inline_args [i];
			OrvaType *type;
			if (sig->hasthis && i == 0)
				type = orva_stack_type_to_type ((OrvaStackType) in->type, in->klass);
			else
				type = sig->params [i - (sig->hasthis ? 1 : 0)];
			OrvaInst *var = orva_compile_create_var (cfg, type, OP_LOCAL);
			args [i] = var;
			OrvaInst *store = emit_temp_store (cfg, var, in);
			store->cil_code = in->cil_code;
		}
		cfg->args = args;
	}

	/* First IL block; a clause block already made at offset 0 is that block. */
	OrvaBasicBlock *first = header->code_size ? cfg->cil_offset_to_bb [0] : NULL;
	if (!first) {
		first = block_new (cfg);
		first->cil_code = start;
		if (header->code_size)
			block_register (cfg, first);
		else
			first->real_offset = cfg->real_offset;
	}
	cfg->cbb = first;
	cfg->ip = start;
	orva_method_entry_first_half (t, first);

	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	if (header->code_size == 0)
		return unverified (t);

	if (find_blocks (t) != ORVA_TRANSLATE_OK)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->ip = start;

	/* Void or, outside shared code, type-variable locals and parameters. */
	for (int i = 0; i < header->num_locals; ++i)
		if (is_void (header->locals [i]) || (is_type_var (header->locals [i]) && !cfg->generic_sharing_context))
			return unverified (t);
	for (int i = 0; i < sig->param_count; ++i)
		if (is_void (sig->params [i]) || (is_type_var (sig->params [i]) && !cfg->generic_sharing_context))
			return unverified (t);

	// Shared code has to find its type arguments at run time. Static, value-type and generic
	// methods get a context variable for that; the others have this, which is marked volatile.
	if (cfg->generic_sharing_context && t->is_root) {
		if ((method->flags & METHOD_ATTRIBUTE_STATIC) || method->klass->valuetype || sig->generic_param_count)
			get_generic_context_var (cfg);
		else if (cfg->args && cfg->args [0])
			cfg->args [0]->flags |= INST_FLAG_VOLATILE;
	}
	// Inlining removes the dispatch, and with it the null check that a virtual call makes on this.
	if (t->is_virtual_call) {
		OrvaInst *thisv = emit_temp_load (cfg, cfg->args [0]);
		emit_check_this (cfg, thisv->dreg);
	}

	/* Unreachable code is skipped, so invalid IL that no path reaches does not fail the method.
	 * The splitter reads the header already decoded here rather than decoding it again. */
	if (!t->dont_verify) {
		OrvaError error;
		orva_error_init (&error);
		t->dead_blocks = orva_basic_block_split_header (method, header, &error);
		if (!orva_error_ok (&error)) {
			orva_error_cleanup (&error);
			return unverified (t);
		}
		orvaeg_assert (t->dead_blocks);
		t->dead_entry = t->dead_blocks;
	}

	t->stack_start = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (header->max_stack + 1));
	t->sp = t->stack_start;
	t->bblock = first;
	cfg->cbb = first;
	if (!first->in_stack)
		first->in_stack = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));

	/* Instruction starts of the root method: a branch into the middle of an instruction makes a
	 * block that translation never reaches. */
	guint8 *insn_start = NULL;
	if (t->is_root) {
		insn_start = (guint8 *) orva_mempool_alloc0 (cfg->mempool, header->code_size + 1);
		for (const guint8 *p = start; p < t->end;) {
			int n = orva_opcode_size (p, t->end);
			if (n <= 0)
				break;
			insn_start [p - start] = 1;
			p += n;
		}
	}
	while (t->ip < t->end) {
		const guint8 *ip = t->ip;
		gint32 off = (gint32) (ip - start);
		cfg->real_offset = t->is_root ? (guint32) off : t->inline_offset;
		cfg->ip = ip;

		// 2 means that a handler chose t->tblock, which has to begin right here; 1 takes the block
		// at this offset or makes one. No edge is added, so the handler that ended the block must
		// have linked its targets. t->sp is not reset either, so that handler must also leave the
		// stack empty.
		if (t->start_new_bblock) {
			OrvaBasicBlock *next;
			if (t->bblock->cil_code)
				t->bblock->cil_length = (gint32) (ip - t->bblock->cil_code);
			if (t->start_new_bblock == 2) {
				orvaeg_assert (ip == t->tblock->cil_code);
				next = t->tblock;
			} else {
				next = cfg->cil_offset_to_bb [off];
				if (!next) {
					next = block_new (cfg);
					next->cil_code = ip;
					block_register (cfg, next);
				}
			}
			t->bblock->next_bb = next;
			t->bblock = cfg->cbb = next;
			t->start_new_bblock = 0;
			load_entry_stack (t, next);
		} else {
			// Fall-through into a block that starts here: link it, hand the stack over through
			// temps and load it again on the other side. The current block is excluded, or the
			// first instruction would link its block to itself.
			OrvaBasicBlock *tb = cfg->cil_offset_to_bb [off];
			if (tb && tb != t->bblock) {
				orva_link_bblock (cfg, t->bblock, tb);
				handle_stack_args (cfg, t->stack_start, (int) (t->sp - t->stack_start));
				t->sp = t->stack_start;
				if (cfg->unverifiable)
					return unverified (t);
				if (t->bblock->cil_code)
					t->bblock->cil_length = (gint32) (ip - t->bblock->cil_code);
				t->bblock->next_bb = tb;
				t->bblock = cfg->cbb = tb;
				load_entry_stack (t, tb);
			}
		}

		if (t->dead_entry) {
			// Offsets rise through the loop, so the cursor just moves forward. An entry covers the
			// offsets below its end.
			while (off >= t->dead_entry->end && t->dead_entry->next)
				t->dead_entry = t->dead_entry->next;
			if (t->dead_entry->dead) {
				int size = orva_opcode_size (ip, t->end);
				orvaeg_assert (size > 0);
				if (cfg->verbose_level > 3)
					printf ("SKIPPING DEAD OP at %x\n", (unsigned) off);
				// The last skipped instruction closes the block: in a dead range that ends at 12,
				// a two-byte one at 10. Live code after it then starts a block with no edge from
				// here, and dead code at the very end satisfies the start_new_bblock test after
				// the loop.
				if (off + size == t->dead_entry->end) {
					inst_append (cfg->cbb, inst_new (cfg, OP_NOP));
					t->start_new_bblock = 1;
				}
				t->ip = ip + size;
				continue;
			}
		}

		if (t->seq_points && (t->sym_seq_points ? orva_bitset_test (t->seq_point_locs, (guint32) off)
		                                        : t->sp == t->stack_start)) {
			// True at the method start and, when there are clauses, for the first instruction of a
			// still empty block.
			gboolean intr = ip == start || (!cfg->cbb->code && header->num_clauses);
			OrvaInst *point = new_seq_point (cfg, (guint32) off, intr);
			if (t->sp != t->stack_start)
				point->flags |= INST_FLAG_NONEMPTY_STACK;
			inst_append (cfg->cbb, point);
			if (t->sym_seq_points)
				orva_bitset_set (t->seq_point_set_locs, (guint32) off);
		}
		t->bblock->real_offset = cfg->real_offset;

		if (cfg->verbose_level > 3) {
			char *text = describe_position (t, ip);
			printf ("converting (in B%d: stack: %d) %s\n", t->bblock->block_num, (int) (t->sp - t->stack_start), text);
			orvaeg_g_free (text);
		}

		OrvaOpcodeHandler handler = orva_opcode_handlers [*ip];
		if (!handler) {
			warn_unhandled (*ip);
			return unverified (t);
		}
		OrvaTranslateStatus st = handler (t);
		if (st != ORVA_TRANSLATE_OK)
			return st;
		// A handler that returned success without moving t->ip forward would make this loop
		// endless.
		if (t->ip <= ip)
			orvaeg_error ("opcode handler 0x%02x did not advance", *ip);
	}

	// The last instruction has to end its block, as a return does, or control would run off the
	// end. Setting t->ip to the end makes the message say so.
	if (t->start_new_bblock != 1) {
		t->ip = t->end;
		return unverified (t);
	}
	// Holds while cil_offset_to_bb still belongs to this body; an inlined method puts its own
	// start in cfg->cil_start, which tells the two apart.
	if (insn_start && start == cfg->cil_start) {
		gint32 n = MIN ((gint32) header->code_size, cfg->cil_offset_to_bb_len);
		for (gint32 off = 0; off < n; off++)
			if (cfg->cil_offset_to_bb [off] && !insn_start [off])
				return unverified (t);
	}
	if (t->bblock->cil_code)
		t->bblock->cil_length = (gint32) (t->ip - t->bblock->cil_code);
	// Further blocks may already be chained behind t->bblock, so the exit goes behind the last of
	// them.
	OrvaBasicBlock *last = t->bblock;
	while (last->next_bb)
		last = last->next_bb;
	last->next_bb = t->is_root ? cfg->bb_exit : t->end_bblock;
	cfg->ip = NULL;
	orva_method_entry_second_half (t);
	if (t->is_root)
		orva_assign_regions (cfg, header);
	return ORVA_TRANSLATE_OK;
}

// Returns the inline cost, zero or more, or -1 on failure. The reason is then in cfg, except for
// ORVA_TRANSLATE_INLINE_FAILURE, which records nothing there.
extern "C" gint32
orva_method_to_ir (OrvaCompile *cfg, OrvaMethod *method, OrvaBasicBlock *start_bblock,
        OrvaBasicBlock *end_bblock, OrvaInst *return_var, OrvaegList *dont_inline,
        OrvaInst **inline_args, guint inline_offset, gboolean is_virtual_call)
{
	OrvaTranslator tr;
	memset (&tr, 0, sizeof (tr));
	OrvaTranslator *t = &tr;
	t->cfg = cfg;
	t->method = method;
	// A method inlined into itself equals cfg->method as well; its inline_args set it apart.
	t->is_root = method == cfg->method && !inline_args;
	t->start_bblock = start_bblock;
	t->end_bblock = end_bblock;
	t->return_var = return_var;
	t->inline_args = inline_args;
	t->inline_offset = inline_offset;
	t->is_virtual_call = is_virtual_call;
	t->disable_inline = orva_assembly_is_jit_optimizer_disabled (
	        method->klass->image ? method->klass->image->assembly : NULL);

	t->header = orva_method_get_header (method);
	if (!t->header) {
		OrvaLoaderError *err = orva_loader_get_last_error ();
		if (err && err->exception_type) {
			set_failure (cfg, err->exception_type, NULL);
		} else {
			char *name = orva_method_full_name (cfg->method, TRUE);
			set_failure (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
			        orvaeg_g_strdup_printf ("Missing or incorrect header for method %s", name));
			orvaeg_g_free (name);
		}
		return -1;
	}
	/* The root method reads the compilation's own header: the back end records clauses by
	 * address (try-block holes), and the jit info numbers them against cfg->header. */
	if (method == cfg->method && cfg->header && cfg->header != t->header) {
		cfg->headers_to_free = orvaeg_g_slist_prepend (cfg->headers_to_free, t->header);
		t->header = cfg->header;
	}
	t->sig = orva_method_signature (method);
	// Puts this method at the head of the list, so a nested inline can see the recursion. Just
	// this link is removed at the end; the caller's list behind it stays.
	OrvaegList *link = orvaeg_g_list_prepend (dont_inline, method);
	t->dont_inline = link;

	OrvaTranslateStatus st = translate (t);
	orva_basic_block_free (t->dead_blocks);
	gint32 result = t->inline_cost;
	switch (st) {
	case ORVA_TRANSLATE_OK:
		// The handlers add up a signed cost, and a negative sum is taken as an overflow.
		if (t->inline_cost < 0) {
			char *name = orva_method_full_name (method, TRUE);
			set_failure (cfg, ORVA_EXCEPTION_INVALID_PROGRAM, orvaeg_g_strdup_printf ("Method %s is too complex.", name));
			orvaeg_g_free (name);
			result = -1;
		}
		break;
	case ORVA_TRANSLATE_UNVERIFIED:
		// For gsharedvt the failure is recorded as one of sharing, with no invalid-IL message,
		// because the method can still be compiled per instantiation.
		if (cfg->gsharedvt) {
			if (cfg->verbose_level > 2)
				printf ("gsharedvt method failed to verify, falling back to instantiation.\n");
			set_failure (cfg, ORVA_EXCEPTION_GENERIC_SHARING_FAILED, NULL);
		} else {
			set_invalid_il (t, t->ip);
		}
		result = -1;
		break;
	case ORVA_TRANSLATE_LOAD_FAILURE:
		set_failure (cfg, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		result = -1;
		break;
	case ORVA_TRANSLATE_EXCEPTION:
		orvaeg_assert (cfg->exception_type != ORVA_EXCEPTION_NONE);
		result = -1;
		break;
	case ORVA_TRANSLATE_INLINE_FAILURE:
		if (cfg->verbose_level > 1 && t->inline_failure)
			printf ("inline failed: %s\n", t->inline_failure);
		result = -1;
		break;
	case ORVA_TRANSLATE_GSHAREDVT_FAILURE:
		set_failure (cfg, ORVA_EXCEPTION_GENERIC_SHARING_FAILED, NULL);
		result = -1;
		break;
	}

	if (result >= 0 && cfg->verbose_level > 2 && t->is_root)
		orva_print_code (cfg, "AFTER METHOD-TO-IR");
	orvaeg_g_slist_free (t->class_inits);
	/* The method leaves the inline path on every exit. */
	orvaeg_g_list_delete_link (link, link);
	// Blocks keep cil_code pointers into the header's code, so the header is queued and not freed
	// here. cfg->header is left out because the compilation owns it already.
	if (t->header != cfg->header)
		cfg->headers_to_free = orvaeg_g_slist_prepend (cfg->headers_to_free, t->header);
	return result;
}
