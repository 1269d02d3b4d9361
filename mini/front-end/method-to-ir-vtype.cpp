/*
 * method-to-ir-vtype.cpp: copies and zero-fills of value types (unrolled inline for small
 * sizes, class-library calls otherwise), the collector's write barrier and the reference
 * bitmap of a value type, and the cpobj and ldobj opcodes.
 *
 * The collector never moves objects, so gen_write_barriers stays off and the barrier paths
 * only run under test doubles of the collector's card-table queries.
 */
#include <string.h>

#include <initializer_list>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/opcodes.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/inline-copy.h"
#include "mini/ir/stack-slots.h"
#include "mini/exec/shared-generics.h"

/* The word size of the target (i386). */
#define SIZEOF_VOID_P 4
// Translates cpobj and ldobj and emits the value copies and clears behind them. The handlers
// resolve their token through class_from_token; references become a single load and store, while
// copied value types go to mini_emit_stobj, which picks a barrier copy, inline moves or a memcpy
// call. The barrier copy takes one bit per word from create_write_barrier_bitmap, which is why the
// word size must match the pointer size. On success a handler moves t->ip and clears t->ins_flag;
// its failure returns come before either changes.
static_assert (sizeof (gpointer) == SIZEOF_VOID_P, "32-bit target");

/* Copies and clears up to this many bytes are written out as word moves: below it the call of the
 * class-library routine costs more than the moves, and the code stays a few dozen instructions. */
enum { INLINE_VALUE_LIMIT = 64 };

// Assembles a little-endian operand from single bytes, so alignment does not matter: FE FF FF FF
// gives -2. Tokens are cast back to unsigned by the callers.
static inline gint32
read_i32 (const guint8 *p)
{
	return (gint32) (p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24));
}

/* The class-library helpers on System.String; looked up once per process. */
static OrvaMethod *
get_memcpy_method (void)
{
	static OrvaMethod *memcpy_method;
	if (!memcpy_method) {
		// The 3 is the parameter count, matching the dest, src, size array that mini_emit_stobj
		// builds.
		memcpy_method = orva_class_get_method_from_name (orva_defaults.string_class, "memcpy", 3);
		if (!memcpy_method)
			orvaeg_error ("Old corlib found. Install a new one");
	}
	return memcpy_method;
}

static OrvaMethod *
get_memset_method (void)
{
	static OrvaMethod *memset_method;
	if (!memset_method) {
		// Takes dest, value and size, in the order mini_emit_initobj passes them.
		memset_method = orva_class_get_method_from_name (orva_defaults.string_class, "memset", 3);
		if (!memset_method)
			orvaeg_error ("Old corlib found. Install a new one");
	}
	return memset_method;
}

/* Argument arrays live as long as the call that keeps them. */
static OrvaInst **
call_args (OrvaCompile *cfg, std::initializer_list<OrvaInst *> values)
{
	// The extra zeroed slot leaves a NULL behind the last argument.
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (values.size () + 1));
	int i = 0;
	for (OrvaInst *v : values)
		args [i++] = v;
	return args;
}

static OrvaInst *
iconst_i4 (OrvaCompile *cfg, gint32 v)
{
	OrvaInst *c = emit_iconst (cfg, v);
	c->type = STACK_I4;
	return c;
}

/* References, and in shared code type variables (which are shared as references). */
static bool
is_reference_type (OrvaCompile *cfg, OrvaType *type)
{
	// A byref is a pointer to a location, not an object reference, whatever type it points to.
	if (type->byref)
		return false;
	switch (type->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		return true;
	case ORVA_TYPE_GENERICINST:
		// The generic definition decides: an instance of List is a reference, one of Nullable is
		// not.
		return !type->data.generic_class->container_class->valuetype;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		return cfg->generic_sharing_context != NULL;
	default:
		return false;
	}
}

// Sets bit k when word k of the value holds a reference. Bits are only added, so the caller passes
// a zeroed bitmap, and the recursion hands nested structs their own offset. For an int at 0, an
// object at 4 and a nested struct at 8 whose string sits at 4, the object gives bit 1 and the
// string (8 + 4) / 4 = bit 3, so the bitmap is 10. An unsigned has 32 bits, so the value may span
// at most 128 bytes.
extern "C" void
create_write_barrier_bitmap (OrvaCompile *cfg, OrvaClass *klass, unsigned *bitmap, int offset)
{
	gpointer iter = NULL;
	OrvaClassField *field;
	while ((field = orva_class_get_fields (klass, &iter))) {
		if (field->type->attrs & FIELD_ATTRIBUTE_STATIC)
			continue;
		// Field offsets of a value type count the object header of its boxed form, which the bare
		// value does not have.
		int foffset = field->offset + offset - (klass->valuetype ? (int) sizeof (OrvaObject) : 0);
		if (is_reference_type (cfg, field->type)) {
			// A reference across two words could not be described by one bit.
			orvaeg_assert ((foffset % SIZEOF_VOID_P) == 0);
			*bitmap |= 1u << (foffset / SIZEOF_VOID_P);
		} else if (!field->type->byref) {
			OrvaClass *fk = orva_class_from_orva_type (field->type);
			if (fk && fk->valuetype && fk->has_references)
				create_write_barrier_bitmap (cfg, fk, bitmap, foffset);
		}
	}
}

// Emits the barrier for a reference stored at ptr; callers emit the store first. It takes one of
// three forms: a single instruction when compiling just in time with a card table and a nursery,
// an explicit card mark when there is only a card table or the code is compiled ahead of time, and
// otherwise a call of the collector's barrier method.
extern "C" void
emit_write_barrier (OrvaCompile *cfg, OrvaInst *ptr, OrvaInst *value)
{
	if (!cfg->gen_write_barriers)
		return;
	int card_shift = 0, nursery_shift = 0;
	gpointer card_mask = NULL;
	size_t nursery_size = 0;
	guint8 *card_table = orva_gc_get_card_table (&card_shift, &card_mask);
	orva_gc_get_nursery (&nursery_shift, &nursery_size);
	if (!cfg->compile_aot && card_table && nursery_shift > 0) {
		OrvaInst *wb = inst_new (cfg, OP_CARD_TABLE_WBARRIER);
		wb->sreg1 = ptr->dreg;
		wb->sreg2 = value->dreg;
		inst_append (cfg->cbb, wb);
	} else if (card_table) {
		// Computes card_table + ((ptr >> card_shift) & card_mask) and stores 1 there. With a shift
		// of 9 and a mask of 0xFF, ptr 0x12345678 shifts to 0x91A2B and marks card 0x2B. A null
		// mask means the shifted address is the index as it is.
		int offset_reg = orva_alloc_preg (cfg);
		emit_binop_imm (cfg, OP_SHR_UN_IMM, offset_reg, ptr->dreg, card_shift)->type = STACK_PTR;
		if (card_mask)
			emit_binop_imm (cfg, OP_INT_AND_IMM, offset_reg, offset_reg, (gint32) (gsize) card_mask)->type = STACK_PTR;
		int card_reg;
		if (cfg->compile_aot) {
			// The table's address in this process means nothing to code compiled ahead of time, so
			// it is resolved at run time.
			card_reg = emit_runtime_const (cfg, ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR, NULL, STACK_PTR)->dreg;
		} else {
			OrvaInst *c = inst_new (cfg, OP_ICONST);
			c->inst_c0 = (gint32) (gsize) card_table;
			c->type = STACK_PTR;
			c->dreg = card_reg = orva_alloc_preg (cfg);
			inst_append (cfg->cbb, c);
		}
		emit_binop (cfg, OP_INT_ADD, offset_reg, offset_reg, card_reg)->type = STACK_PTR;
		emit_store_membase_imm (cfg, OP_STOREI1_MEMBASE_IMM, offset_reg, 0, 1);
	} else {
		OrvaInst **args = call_args (cfg, { ptr });
		orva_emit_method_call (cfg, (OrvaMethod *) orva_gc_get_write_barrier (), args, NULL);
	}
	// The card mark reads only ptr; this use keeps the stored value live until the barrier is
	// done.
	emit_dummy_use (cfg, cfg->cbb, value);
}

/* A destination in the frame needs no barrier. */
static bool
is_stack_address (OrvaCompile *cfg, OrvaInst *dest)
{
	// Recognises only a variable's address and a frame register plus constant. Any other address
	// counts as heap and merely costs a barrier.
	return dest->opcode == OP_LDADDR || (dest->opcode == OP_ADD_IMM && dest->sreg1 == cfg->frame_reg);
}

// Copies a value that contains references to a place that may be on the heap. Up to 20 bytes are
// moved word by word with a barrier behind each reference, 21 to 128 bytes go to a runtime copy
// that takes the bitmap, and everything else goes to orva_value_copy with the class.
static void
emit_barrier_copy (OrvaCompile *cfg, OrvaInst *dest, OrvaInst *src, OrvaClass *klass, int size, guint32 align)
{
	// An alignment of 1 to 3 rules out whole-word moves, and 128 bytes is what the 32 bits of the
	// bitmap cover.
	if ((cfg->opt & ORVA_OPT_INTRINS) && !(align >= 1 && align <= 3) && size <= 128) {
		unsigned bitmap = 0;
		create_write_barrier_bitmap (cfg, klass, &bitmap, 0);
		if (size >= 21) {
			// Rounds up to whole words, 21 becoming 24; the result cannot exceed 128.
			size = (size + 3) & ~3;
			OrvaInst **args = call_args (cfg, { dest, src, iconst_i4 (cfg, size), iconst_i4 (cfg, (gint32) bitmap) });
			orva_emit_jit_icall (cfg, (gconstpointer) orva_gc_wbarrier_value_copy_bitmap, args);
			return;
		}
		// The barrier needs each slot's address in a register, so the destination pointer is
		// advanced while the source is read at a growing offset. For 12 bytes and bitmap 2, the
		// words at 0, 4 and 8 are copied, only the one at 4 gets a barrier, and the pointer moves
		// twice.
		int dest_ptr_reg = orva_alloc_preg (cfg);
		int tmp_reg = orva_alloc_preg (cfg);
		OrvaInst *ptr_def = emit_unop (cfg, OP_MOVE, dest_ptr_reg, dest->dreg);
		ptr_def->type = STACK_PTR;
		int offset = 0;
		for (int k = 0; size - offset >= SIZEOF_VOID_P; ++k) {
			OrvaInst *load = emit_load_membase (cfg, OP_LOAD_MEMBASE, tmp_reg, src->dreg, offset);
			load->type = STACK_PTR;
			emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, dest_ptr_reg, 0, tmp_reg);
			if (bitmap & (1u << k))
				emit_write_barrier (cfg, ptr_def, load);
			offset += SIZEOF_VOID_P;
			// No advance after the last whole word; the tail is addressed from dest again.
			if (size - offset >= SIZEOF_VOID_P) {
				ptr_def = emit_binop_imm (cfg, OP_INT_ADD_IMM, dest_ptr_reg, dest_ptr_reg, SIZEOF_VOID_P);
				ptr_def->type = STACK_PTR;
			}
		}
		/* The tail shorter than a word holds no reference. */
		if (size - offset > 0)
			mini_emit_memcpy (cfg, dest->dreg, offset, src->dreg, offset, size - offset, align);
		return;
	}
	// In shared code the class depends on the run-time context, ahead of time it is a runtime
	// constant, and just in time it is a plain address.
	OrvaInst *klass_ins;
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
	if (context_used) {
		klass_ins = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_KLASS);
	} else if (cfg->compile_aot) {
		klass_ins = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR);
	} else {
		klass_ins = emit_pconst (cfg, klass);
		orva_class_compute_gc_descriptor (klass);
	}
	OrvaInst **args = call_args (cfg, { dest, src, klass_ins });
	orva_emit_jit_icall (cfg, (gconstpointer) orva_value_copy, args);
}

// The barrier question comes before the size question, because neither inline moves nor memcpy
// would tell the collector about stored references. Copies in native layout and copies into the
// frame skip it. After that, 64 bytes are still moved inline when intrinsics are enabled, and 65
// become a call.
extern "C" void
mini_emit_stobj (OrvaCompile *cfg, OrvaInst *dest, OrvaInst *src, OrvaClass *klass, gboolean native)
{
	orvaeg_assert (klass);
	guint32 align = 0;
	int size = native ? orva_class_native_size (klass, &align) : orva_class_value_size (klass, &align);
	if (cfg->gen_write_barriers && !native && klass->has_references && !is_stack_address (cfg, dest)) {
		emit_barrier_copy (cfg, dest, src, klass, size, align);
		return;
	}
	if ((cfg->opt & ORVA_OPT_INTRINS) && (guint32) size <= INLINE_VALUE_LIMIT) {
		mini_emit_memcpy (cfg, dest->dreg, 0, src->dreg, 0, size, (int) align);
		return;
	}
	OrvaInst **args = call_args (cfg, { dest, src, iconst_i4 (cfg, size) });
	orva_emit_method_call (cfg, get_memcpy_method (), args, NULL);
}

extern "C" void
mini_emit_initobj (OrvaCompile *cfg, OrvaInst *dest, const guint8 *ip, OrvaClass *klass)
{
	(void) ip;
	// The class must be initialised before its size is asked for.
	orva_class_init (klass);
	guint32 align = 0;
	int size = orva_class_value_size (klass, &align);
	// Clearing needs no barrier at any size, as it stores no reference.
	if ((guint32) size <= INLINE_VALUE_LIMIT) {
		mini_emit_memset (cfg, dest->dreg, size, 0, (int) align);
		return;
	}
	OrvaInst **args = call_args (cfg, { dest, iconst_i4 (cfg, 0), iconst_i4 (cfg, size) });
	orva_emit_method_call (cfg, get_memset_method (), args, NULL);
}

/* The class of a type token of the method being translated, loaded and initialised. */
static OrvaClass *
class_from_token (OrvaTranslator *t, guint32 token)
{
	OrvaMethod *m = t->method;
	OrvaGenericContext *ctx = (OrvaGenericContext *) t->cfg->generic_context;
	OrvaClass *klass;
	// In a wrapper the token indexes the method's own data instead of a metadata table of the
	// image, and the class found there still has to be inflated with the context.
	if (m->wrapper_type != ORVA_WRAPPER_NONE) {
		klass = (OrvaClass *) orva_method_get_wrapper_data (m, token);
		if (klass && ctx)
			klass = orva_class_inflate_generic_class (klass, ctx);
	} else {
		klass = orva_class_get_full (m->klass->image, token, ctx);
	}
	/* No value is of type void, and outside shared code a type variable stands for nothing: the
	 * type does not load. */
	if (klass && (klass->byval_arg.type == ORVA_TYPE_VOID || (!t->cfg->generic_sharing_context && !klass->generic_container && orva_class_is_open_constructed_type (&klass->byval_arg))))
		return NULL;
	// The callers go on to ask for size, fields and exception_type, so they get an initialised
	// class.
	if (klass)
		orva_class_init (klass);
	return klass;
}

/* A type-load failure naming the class, or the token when nothing loaded. */
static OrvaTranslateStatus
type_load_failure (OrvaTranslator *t, OrvaClass *klass, guint32 token)
{
	OrvaCompile *cfg = t->cfg;
	cfg->failure_object = klass;
	cfg->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
	// A message from an earlier failure is released before it is replaced.
	orvaeg_g_free (cfg->exception_message);
	// The dot appears only with a namespace: System and Foo give System.Foo, an empty namespace
	// gives Foo. For a NULL class only the token is left to report.
	if (klass)
		cfg->exception_message = orvaeg_g_strdup_printf ("Could not load type %s%s%s", klass->name_space,
		        *klass->name_space ? "." : "", klass->name);
	else
		cfg->exception_message = orvaeg_g_strdup_printf ("Could not load the type of token 0x%08x", token);
	return ORVA_TRANSLATE_EXCEPTION;
}

/* Operands that an address can be: anything held in an integer register. */
static bool
is_address (OrvaInst *ins)
{
	return ins->type == STACK_I4 || ins->type == STACK_PTR || ins->type == STACK_MP || ins->type == STACK_OBJ;
}

/* The full kind of OP_MEMORY_BARRIER. */
enum { FULL_BARRIER = 4 };

static void
emit_full_barrier (OrvaCompile *cfg)
{
	OrvaInst *ins = inst_new (cfg, OP_MEMORY_BARRIER);
	ins->backend.memory_barrier_kind = FULL_BARRIER;
	inst_append (cfg->cbb, ins);
}

OrvaTranslateStatus
handle_cpobj (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (cfg->gsharedvt)
		return ORVA_TRANSLATE_GSHAREDVT_FAILURE;
	// The order matters: the depth test precedes the reads of sp [-1] and sp [-2], so a short
	// stack is rejected before it is read.
	if (!orva_operand_fits (t, t->ip, 4) || !orva_stack_has (t, 2) || !is_address (t->sp [-1]) ||
	        !is_address (t->sp [-2]))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = (guint32) read_i32 (t->ip + 1);
	OrvaClass *klass = class_from_token (t, token);
	if (!klass || klass->exception_type)
		return type_load_failure (t, klass, token);
	t->sp -= 2;
	// After the pop the two operands lie just above the new top, destination first.
	OrvaInst *dest = t->sp [0], *src = t->sp [1];
	if (is_reference_type (cfg, &klass->byval_arg)) {
		int r = orva_alloc_ireg_ref (cfg);
		OrvaInst *load = emit_load_membase (cfg, OP_LOAD_MEMBASE, r, src->dreg, 0);
		load->type = STACK_OBJ;
		load->klass = klass;
		// Prefixes seen before the opcode apply to both halves of the copy.
		load->flags = t->ins_flag;
		OrvaInst *store = emit_store_membase (cfg, OP_STORE_MEMBASE_REG, dest->dreg, 0, r);
		store->flags = t->ins_flag;
		// The barrier wrapper is the barrier itself; emitting one inside it would make it call
		// itself.
		if (cfg->gen_write_barriers && t->method->wrapper_type != ORVA_WRAPPER_WRITE_BARRIER)
			emit_write_barrier (cfg, dest, load);
	} else {
		mini_emit_stobj (cfg, dest, src, klass, FALSE);
	}
	t->ins_flag = 0;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

/* Whether no block other than the current one starts at the IL position. */
static bool
in_current_block (OrvaTranslator *t, const guint8 *ip)
{
	// Fusing swallows the next opcode. If a branch could land on it, it must remain translatable
	// on its own, so a block starting there forbids the fusion.
	OrvaBasicBlock *bb = t->cfg->cil_offset_to_bb [ip - t->header->code];
	return !bb || bb == t->bblock;
}

OrvaTranslateStatus
handle_ldobj (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_operand_fits (t, t->ip, 4) || !orva_stack_has (t, 1) || !is_address (t->sp [-1]))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = (guint32) read_i32 (t->ip + 1);
	OrvaClass *klass = class_from_token (t, token);
	if (!klass || klass->exception_type)
		return type_load_failure (t, klass, token);
	OrvaInst *src = t->sp [-1];
	OrvaType *type = &klass->byval_arg;
	const guint8 *next = t->ip + 5;
	bool is_volatile = (t->ins_flag & INST_FLAG_VOLATILE) != 0;

	/* ldobj + stloc: the load writes the local. */
	int stloc_len = 0;
	unsigned n = 0;
	// The short forms carry the local's index in the opcode itself, while stloc.s has it in the
	// following byte, which must also lie inside the code.
	if (next < t->end && *next >= ORVA_CEE_STLOC_0 && *next <= ORVA_CEE_STLOC_3) {
		stloc_len = 1;
		n = *next - ORVA_CEE_STLOC_0;
	} else if (next + 1 < t->end && *next == ORVA_CEE_STLOC_S) {
		stloc_len = 2;
		n = next [1];
	}
	if (stloc_len && in_current_block (t, next)) {
		if ((int) n >= t->header->num_locals)
			return ORVA_TRANSLATE_UNVERIFIED;
		// Built but not yet appended, so a failed type check leaves the block without the load.
		OrvaInst *load = inst_new (cfg, orva_type_to_load_membase (cfg, type));
		type_to_eval_stack_type (cfg, type, load);
		/* The fused store is checked as stloc checks it. */
		if (!t->dont_verify_stloc && target_type_is_incompatible (cfg, t->header->locals [n], load))
			return ORVA_TRANSLATE_UNVERIFIED;
		load->sreg1 = src->dreg;
		load->inst_offset = 0;
		// Writing straight to the local's register saves a temporary and a move.
		load->dreg = cfg->locals [n]->dreg;
		load->flags = t->ins_flag;
		inst_append (cfg->cbb, load);
		// The barrier follows the load, so later memory accesses cannot move ahead of a volatile
		// read.
		if (is_volatile)
			emit_full_barrier (cfg);
		t->sp--;
		t->ins_flag = 0;
		// Skips both opcodes: 6 bytes with a short stloc, 7 with stloc.s.
		t->ip = next + stloc_len;
		return ORVA_TRANSLATE_OK;
	}

	/* ldobj + stobj of the same value type: one copy. */
	if (next + 5 <= t->end && *next == ORVA_CEE_STOBJ && (guint32) read_i32 (next + 1) == token &&
	        in_current_block (t, next) && !is_reference_type (cfg, type) && !is_volatile) {
		// The destination was pushed before the source address; ldobj alone checked only the top
		// entry.
		if (!orva_stack_has (t, 2) || !is_address (t->sp [-2]))
			return ORVA_TRANSLATE_UNVERIFIED;
		t->sp -= 2;
		mini_emit_stobj (cfg, t->sp [0], src, klass, FALSE);
		t->ins_flag = 0;
		// Both opcodes are 5 bytes long, so 10 bytes are consumed.
		t->ip = next + 5;
		return ORVA_TRANSLATE_OK;
	}

	OrvaInst *load = inst_new (cfg, orva_type_to_load_membase (cfg, type));
	type_to_eval_stack_type (cfg, type, load);
	load->sreg1 = src->dreg;
	load->inst_offset = 0;
	// The register kind follows from the stack type, which must therefore be set before this.
	load->dreg = orva_alloc_dreg (cfg, (OrvaStackType) load->type);
	load->flags = t->ins_flag;
	inst_append (cfg->cbb, load);
	// The value takes the place of its address, so the stack depth stays the same.
	t->sp [-1] = load;
	if (is_volatile)
		emit_full_barrier (cfg);
	t->inline_cost += 1;
	t->ins_flag = 0;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}
