// Hand-built types and the doubles of the services of the JIT core, the marshalling layer and
// the front end that the calling convention, frame layout and spilling call.
#include "tests/mini/x86/callconv/callconv_support.h"

#include <gtest/gtest.h>

#include <string.h>

#include "metadata/loader/image-name.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "orvaeg/orvaeg-string.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/stack-slots.h"
#include "metadata/marshal/marshal.h"
#include "mini/exec/shared-generics.h"

namespace {

// Builds a zeroed class whose two embedded types point back to it, so the class can be found from
// a type alone. The class is not freed, which lets types and signatures keep plain pointers to it.
OrvaClass *
new_class (const char *name, int element_type, bool valuetype, int value_size)
{
	auto *k = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	k->name = name;
	k->name_space = "System";
	k->byval_arg.type = element_type;
	k->byval_arg.data.klass = k;
	k->this_arg.type = element_type;
	k->this_arg.data.klass = k;
	k->this_arg.byref = 1;
	k->valuetype = valuetype;
	k->size_inited = 1;
	k->inited = 1;
	// The alignment follows the size up to a word: 2 gives 2, 8 gives 4, and a size of 0, as for
	// reference classes, also gives 4.
	k->min_align = (guint8) (value_size >= 4 ? 4 : value_size > 0 ? value_size :
	                                                                4);
	// The instance size includes the object header even for value types. The size functions below
	// subtract it again, so the two sides have to agree.
	k->instance_size = (gint32) sizeof (OrvaObject) + (valuetype ? value_size : 0);
	return k;
}

// Fills orva_defaults once. Later calls must not build the classes anew, because tests compare
// types by address and ty hands out pointers into these classes.
void
ensure_defaults ()
{
	static bool done = false;
	if (done)
		return;
	done = true;
	OrvaDefaults &d = orva_defaults;
	d.void_class = new_class ("Void", ORVA_TYPE_VOID, true, 0);
	d.boolean_class = new_class ("Boolean", ORVA_TYPE_BOOLEAN, true, 1);
	d.char_class = new_class ("Char", ORVA_TYPE_CHAR, true, 2);
	d.sbyte_class = new_class ("SByte", ORVA_TYPE_I1, true, 1);
	d.byte_class = new_class ("Byte", ORVA_TYPE_U1, true, 1);
	d.int16_class = new_class ("Int16", ORVA_TYPE_I2, true, 2);
	d.uint16_class = new_class ("UInt16", ORVA_TYPE_U2, true, 2);
	d.int32_class = new_class ("Int32", ORVA_TYPE_I4, true, 4);
	d.uint32_class = new_class ("UInt32", ORVA_TYPE_U4, true, 4);
	d.int64_class = new_class ("Int64", ORVA_TYPE_I8, true, 8);
	d.uint64_class = new_class ("UInt64", ORVA_TYPE_U8, true, 8);
	d.single_class = new_class ("Single", ORVA_TYPE_R4, true, 4);
	d.double_class = new_class ("Double", ORVA_TYPE_R8, true, 8);
	// Native integers are 4 bytes, as the target is 32-bit x86.
	d.int_class = new_class ("IntPtr", ORVA_TYPE_I, true, 4);
	d.uint_class = new_class ("UIntPtr", ORVA_TYPE_U, true, 4);
	d.object_class = new_class ("Object", ORVA_TYPE_OBJECT, false, 0);
	d.string_class = new_class ("String", ORVA_TYPE_STRING, false, 0);
	// The 12 bytes match what both stack size functions below return for this type.
	d.typed_reference_class = new_class ("TypedReference", ORVA_TYPE_TYPEDBYREF, true, 12);
}

// Native sizes by class, filled by struct_type and read by orva_class_native_size. They are kept
// outside the class record, and the function-local static makes sure the map exists on first use.
std::map<OrvaClass *, int> &
native_sizes ()
{
	static std::map<OrvaClass *, int> m;
	return m;
}

} // namespace

// For the listed element types this returns the type embedded in the shared class, so repeated
// calls give the same pointer and callers must not change it. Other codes get a new record on each
// call, with no class attached, so two of those do not compare equal.
OrvaType *
ty (int element_type)
{
	ensure_defaults ();
	OrvaDefaults &d = orva_defaults;
	switch (element_type) {
	case ORVA_TYPE_VOID: return &d.void_class->byval_arg;
	case ORVA_TYPE_BOOLEAN: return &d.boolean_class->byval_arg;
	case ORVA_TYPE_CHAR: return &d.char_class->byval_arg;
	case ORVA_TYPE_I1: return &d.sbyte_class->byval_arg;
	case ORVA_TYPE_U1: return &d.byte_class->byval_arg;
	case ORVA_TYPE_I2: return &d.int16_class->byval_arg;
	case ORVA_TYPE_U2: return &d.uint16_class->byval_arg;
	case ORVA_TYPE_I4: return &d.int32_class->byval_arg;
	case ORVA_TYPE_U4: return &d.uint32_class->byval_arg;
	case ORVA_TYPE_I8: return &d.int64_class->byval_arg;
	case ORVA_TYPE_U8: return &d.uint64_class->byval_arg;
	case ORVA_TYPE_R4: return &d.single_class->byval_arg;
	case ORVA_TYPE_R8: return &d.double_class->byval_arg;
	case ORVA_TYPE_I: return &d.int_class->byval_arg;
	case ORVA_TYPE_U: return &d.uint_class->byval_arg;
	case ORVA_TYPE_OBJECT: return &d.object_class->byval_arg;
	case ORVA_TYPE_STRING: return &d.string_class->byval_arg;
	case ORVA_TYPE_TYPEDBYREF: return &d.typed_reference_class->byval_arg;
	default: {
		// Types without a class of their own (pointers, the codes no signature may hold).
		auto *t = (OrvaType *) calloc (1, sizeof (OrvaType));
		t->type = element_type;
		return t;
	}
	}
}

// Copies the type before setting byref, since the argument is often the shared one from ty and
// changing it would turn that primitive into a reference for all later tests. The copy still names
// the same class.
OrvaType *
byref_of (OrvaType *t)
{
	auto *r = (OrvaType *) calloc (1, sizeof (OrvaType));
	*r = *t;
	r->byref = 1;
	return r;
}

// Each call makes a new class, so two structures of equal size are still different types. The
// fields are not checked against the size: a structure of 24 bytes may have an empty field list.
OrvaType *
struct_type (int size, std::initializer_list<int> fields, int native_size)
{
	ensure_defaults ();
	OrvaClass *k = new_class ("S", ORVA_TYPE_VALUETYPE, true, size);
	k->name_space = "Test";
	k->field.count = (guint32) fields.size ();
	// The extra element keeps the array real when there are no fields; field.count holds the true
	// number.
	k->fields = (OrvaClassField *) calloc (fields.size () + 1, sizeof (OrvaClassField));
	int i = 0;
	for (int f : fields)
		k->fields [i++].type = ty (f);
	native_sizes () [k] = native_size < 0 ? size : native_size;
	return &k->byval_arg;
}

OrvaMethodSignature *
make_sig (OrvaType *ret, std::initializer_list<OrvaType *> params, bool hasthis, bool pinvoke,
        int call_convention, int sentinelpos)
{
	// The parameters lie directly behind the signature header in the same allocation, so the block
	// must be sized for them here and cannot take more later.
	auto *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + sizeof (OrvaType *) * (params.size () + 1));
	sig->ret = ret;
	sig->param_count = (guint16) params.size ();
	sig->sentinelpos = (gint16) sentinelpos;
	sig->hasthis = hasthis;
	sig->pinvoke = pinvoke;
	sig->call_convention = call_convention;
	int i = 0;
	for (OrvaType *p : params)
		sig->params [i++] = p;
	return sig;
}

OrvaMethod *
make_method (OrvaMethodSignature *sig, bool save_lmf)
{
	ensure_defaults ();
	// All methods share one owner class, built by the lambda on the first call only.
	static OrvaClass *owner = [] {
		auto *k = (OrvaClass *) calloc (1, sizeof (OrvaClass));
		k->name = "Frames";
		k->name_space = "Test";
		return k;
	}();
	auto *m = (OrvaMethod *) calloc (1, sizeof (OrvaMethod));
	m->klass = owner;
	m->name = "Run";
	m->signature = sig;
	m->save_lmf = save_lmf;
	return m;
}

// A single instance for the whole process: sizes, alignment and the call count carry over from one
// test to the next unless the caller resets them.
SlotDouble &
slot_double ()
{
	static SlotDouble d;
	return d;
}

std::vector<MemcpyCall> &
memcpy_calls ()
{
	static std::vector<MemcpyCall> v;
	return v;
}

// ---------------------------------------------------------------------------------------
// Doubles.

OrvaMethodSignature *
orva_method_signature (OrvaMethod *m)
{
	return m->signature;
}

// Every answer is a multiple of 4 with alignment 4. Structures use their native size rounded up,
// so one of 6 bytes takes 8.
int
orva_type_native_stack_size (OrvaType *type, guint32 *alignment)
{
	if (alignment)
		*alignment = 4;
	// This has to come before the switch, because a byref keeps the element type it refers to: a
	// byref long would otherwise count as 8 bytes instead of 4.
	if (type->byref)
		return 4;
	switch (type->type) {
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8: return 8;
	case ORVA_TYPE_TYPEDBYREF: return 12;
	case ORVA_TYPE_VALUETYPE: return (orva_class_native_size (type->data.klass, nullptr) + 3) & ~3;
	default: return 4;
	}
}

gint32
orva_class_native_size (OrvaClass *klass, guint32 *align)
{
	if (align)
		*align = 4;
	auto it = native_sizes ().find (klass);
	// Classes not made by struct_type have no entry and fall back to the managed size, the
	// instance size without the header.
	return it != native_sizes ().end () ? it->second : klass->instance_size - (gint32) sizeof (OrvaObject);
}

// Records the request and also emits a simple copy, one word at a time through a new vreg each
// time, so that tests can check both the arguments and the resulting IR.
void
mini_emit_memcpy (OrvaCompile *cfg, int destreg, int doffset, int srcreg, int soffset, int size, int align)
{
	memcpy_calls ().push_back ({ destreg, doffset, srcreg, soffset, size, align });
	for (int off = 0; off < size; off += 4) {
		int tmp = orva_alloc_ireg (cfg);
		emit_load_membase (cfg, OP_LOAD_MEMBASE, tmp, srcreg, soffset + off);
		emit_store_membase (cfg, OP_STORE_MEMBASE_REG, destreg, doffset + off, tmp);
	}
}

// Gives each eligible variable its own slot, without sharing. Index i of the result belongs to
// varinfo [i], and -1 means that no slot was given.
gint32 *
orva_allocate_stack_slots (OrvaCompile *cfg, gboolean backward, guint32 *stack_size, guint32 *stack_align)
{
	EXPECT_TRUE (backward);
	SlotDouble &d = slot_double ();
	d.calls++;
	auto *offsets = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * (cfg->num_varinfo + 1));
	guint32 offset = 0;
	for (int i = 0; i < cfg->num_varinfo; ++i) {
		offsets [i] = -1;
		OrvaInst *v = cfg->varinfo [i];
		// Left without a slot are arguments, which come before locals_start, dead variables, and
		// those that already have a register or a fixed offset.
		if (i < cfg->locals_start || (v->flags & ORVA_INST_DEAD) || v->opcode == OP_REGVAR || v->opcode == OP_REGOFFSET)
			continue;
		auto it = d.size_of_var.find (i);
		guint32 size = it != d.size_of_var.end () ? (guint32) it->second : 4;
		// The size is added before the offset is stored, so an offset marks the far end of its
		// slot, as backward allocation needs. Sizes 4 and 6 give offsets 4 and 12 and an area of
		// 12.
		offset += (size + 3) & ~3u;
		offsets [i] = (gint32) offset;
	}
	*stack_size = offset;
	*stack_align = d.slot_align;
	return offsets;
}

static void
grow_vreg_table (OrvaCompile *cfg, int vreg)
{
	if (vreg < cfg->vreg_to_inst_len)
		return;
	// Growing to more than double keeps regrowth rare: vreg 20 in an empty table gives 106
	// entries. New entries are zero, meaning no variable, and the old array stays in the mempool.
	int len = (vreg + 1) * 2 + 64;
	auto **t = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, len * sizeof (OrvaInst *));
	if (cfg->vreg_to_inst_len)
		memcpy (t, cfg->vreg_to_inst, cfg->vreg_to_inst_len * sizeof (OrvaInst *));
	cfg->vreg_to_inst = t;
	cfg->vreg_to_inst_len = len;
}

// Creates the variable's instruction and makes it reachable by vreg. It leaves varinfo alone,
// which lets the halves of a 64-bit variable be registered under an index that already has its
// entry.
static OrvaInst *
register_var (OrvaCompile *cfg, OrvaType *type, int opcode, int vreg, int index)
{
	OrvaInst *var = inst_new (cfg, opcode);
	var->dreg = vreg;
	var->inst_c0 = index;
	var->inst_vtype = type;
	type_to_eval_stack_type (cfg, type, var);
	grow_vreg_table (cfg, vreg);
	cfg->vreg_to_inst [vreg] = var;
	return var;
}

// As the JIT core does: a new table entry, and for a 64-bit integer also the variables of its
// two halves (same index, not in the table).
OrvaInst *
orva_compile_create_var_for_vreg (OrvaCompile *cfg, OrvaType *type, int opcode, int vreg)
{
	int index = cfg->num_varinfo++;
	// num_varinfo counts the entries in use and varinfo_count the capacity. Both arrays are grown
	// together, from 64 by doubling, because one index serves them both.
	if (cfg->num_varinfo > cfg->varinfo_count) {
		int len = cfg->varinfo_count ? cfg->varinfo_count * 2 : 64;
		while (len < cfg->num_varinfo)
			len *= 2;
		auto **t = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, len * sizeof (OrvaInst *));
		auto *v = (OrvaMethodVar *) orva_mempool_alloc0 (cfg->mempool, len * sizeof (OrvaMethodVar));
		if (cfg->varinfo_count) {
			memcpy (t, cfg->varinfo, cfg->varinfo_count * sizeof (OrvaInst *));
			memcpy (v, cfg->vars, cfg->varinfo_count * sizeof (OrvaMethodVar));
		}
		cfg->varinfo = t;
		cfg->vars = v;
		cfg->varinfo_count = len;
	}
	OrvaInst *var = register_var (cfg, type, opcode, vreg, index);
	cfg->varinfo [index] = var;
	OrvaMethodVar *mv = &cfg->vars [index];
	memset (mv, 0, sizeof (*mv));
	mv->idx = index;
	mv->vreg = vreg;
	// No hardware register is assigned yet; 0 would not do, since it is the number of EAX.
	mv->reg = -1;
	// The halves take vreg + 1 and vreg + 2, so the caller must have reserved all three numbers. A
	// byref is a plain pointer and has no halves.
	if (!type->byref && (type->type == ORVA_TYPE_I8 || type->type == ORVA_TYPE_U8)) {
		register_var (cfg, ty (ORVA_TYPE_I4), OP_LOCAL, vreg + 1, index);
		register_var (cfg, ty (ORVA_TYPE_I4), OP_LOCAL, vreg + 2, index);
	}
	return var;
}

OrvaInst *
orva_compile_create_var (OrvaCompile *cfg, OrvaType *type, int opcode)
{
	bool wide = !type->byref && (type->type == ORVA_TYPE_I8 || type->type == ORVA_TYPE_U8);
	// A 64-bit integer needs the long allocator, which sets aside the vregs for the two halves
	// that are registered afterwards.
	int vreg = wide ? orva_alloc_lreg (cfg) : orva_alloc_ireg (cfg);
	return orva_compile_create_var_for_vreg (cfg, type, opcode, vreg);
}

// Sets a flag in a table indexed by vreg, growing it first if needed. The table and its length are
// passed by address so that the reference and managed pointer tables can share this code.
static void
mark_vreg (OrvaCompile *cfg, gboolean **table, gint32 *len, int vreg)
{
	if (vreg >= *len) {
		int n = (vreg + 1) * 2 + 32;
		auto *t = (gboolean *) orva_mempool_alloc0 (cfg->mempool, n * sizeof (gboolean));
		if (*len)
			memcpy (t, *table, *len * sizeof (gboolean));
		*table = t;
		*len = n;
	}
	(*table) [vreg] = TRUE;
}

void
orva_mark_vreg_as_ref (OrvaCompile *cfg, int vreg)
{
	mark_vreg (cfg, &cfg->ref_vregs, &cfg->ref_vregs_len, vreg);
}

void
orva_mark_vreg_as_mp (OrvaCompile *cfg, int vreg)
{
	mark_vreg (cfg, &cfg->mp_vregs, &cfg->mp_vregs_len, vreg);
}

void
orva_bblock_insert_before_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
	// A null ins means the front of the block. In an empty block the new instruction is also the
	// last one, so last_ins has to be set too.
	if (!ins) {
		ins_to_insert->prev = nullptr;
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

void
orva_bblock_insert_after_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
	// Null means the front here as well, so inserting after nothing equals inserting before
	// everything.
	if (!ins) {
		orva_bblock_insert_before_ins (bb, nullptr, ins_to_insert);
		return;
	}
	ins_to_insert->prev = ins;
	ins_to_insert->next = ins->next;
	if (ins->next)
		ins->next->prev = ins_to_insert;
	else
		bb->last_ins = ins_to_insert;
	ins->next = ins_to_insert;
}

// Appends while keeping a closing branch last, since an instruction placed behind the branch would
// not run on the taken path.
void
orva_add_ins_to_end (OrvaBasicBlock *bb, OrvaInst *inst)
{
	OrvaInst *last = bb->last_ins;
	if (!last) {
		orva_bblock_insert_before_ins (bb, nullptr, inst);
		return;
	}
	int op = last->opcode;
	// The range tests depend on the order of the opcodes: all conditional branches of a kind must
	// lie between the two named ends.
	bool cond = (op >= OP_INT_BEQ && op <= OP_FLOAT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN);
	if (op == OP_BR || op == OP_BR_REG || op == OP_SWITCH) {
		orva_bblock_insert_before_ins (bb, last, inst);
	} else if (cond) {
		OrvaInst *before = last;
		// The compare sets the flags that the branch reads, so the new instruction goes before the
		// pair and not between them.
		if (last->prev && last->prev->opcode >= OP_COMPARE && last->prev->opcode <= OP_LCOMPARE_IMM)
			before = last->prev;
		orva_bblock_insert_before_ins (bb, before, inst);
	} else {
		orva_bblock_insert_after_ins (bb, last, inst);
	}
}

// The class loader's answers for the hand-built classes above (the real ones need images).
OrvaDefaults orva_defaults;

// None of the classes built here is an enum, so there is no base type to report, and the
// underlying type below is the type itself.
OrvaType *
orva_class_enum_basetype (OrvaClass *)
{
	return nullptr;
}

OrvaType *
orva_type_get_underlying_type (OrvaType *type)
{
	return type;
}

// Undoes the header that new_class added, so a structure of 12 bytes answers 12 and a reference
// class 0.
gint32
orva_class_value_size (OrvaClass *klass, guint32 *align)
{
	if (align)
		*align = klass->min_align;
	return klass->instance_size - (gint32) sizeof (OrvaObject);
}

// For primitives this works too, because new_class points each embedded type at its own class.
OrvaClass *
orva_class_from_orva_type (OrvaType *type)
{
	if (type->type == ORVA_TYPE_GENERICINST)
		return type->data.generic_class->container_class;
	return type->data.klass;
}

char *
orva_method_full_name (OrvaMethod *method, gboolean)
{
	return orvaeg_g_strdup_printf ("%s.%s:%s ()", method->klass->name_space, method->klass->name, method->name);
}

OrvaJitICallInfo *
orva_find_jit_icall_by_addr (gconstpointer)
{
	return nullptr;
}

const char *
orva_rgctx_info_type_to_str (int)
{
	return "<unknown>";
}

// The managed counterpart of orva_type_native_stack_size: it differs for structures, which count
// by managed size. One made with size 24 and native size 8 takes 24 bytes here and 8 there.
int
orva_type_stack_size (OrvaType *t, int *align)
{
	int tmp;
	// A caller that does not want the alignment gets a scratch variable, so the store below needs
	// no check.
	if (!align)
		align = &tmp;
	*align = 4;
	if (t->byref)
		return 4;
	switch (t->type) {
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8: return 8;
	case ORVA_TYPE_TYPEDBYREF: return 12;
	case ORVA_TYPE_VALUETYPE: return (orva_class_value_size (t->data.klass, nullptr) + 3) & ~3;
	default: return 4;
	}
}

gboolean
orva_type_is_reference (OrvaType *type)
{
	switch (type->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
		return TRUE;
	default:
		return FALSE;
	}
}
