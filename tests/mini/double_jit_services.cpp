// Stand-ins for the services of the front end, the JIT core and the class loader that the IR
// vocabulary, the peepholes, lowering and folding call, until their owners provide them.
#include <map>
#include <string>
#include <vector>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir-emit.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/jit-core.h"
#include "tests/mini/ir_fixture.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/compile-driver.h"
#include "metadata/runtime/icall.h"
#include "mini/exec/shared-generics.h"
#include "metadata/runtime/security-manager.h"

// Zeroed at start, so a well-known class is null until a test fills it in. Code below that reads
// these classes has to cope with null.
OrvaDefaults orva_defaults;

// The map is a function-local static, built on first use, so callers do not depend on the order in
// which files initialise their globals. Entries last from one test to the next until removed.
std::map<OrvaClass *, OrvaType *> &
enum_basetypes ()
{
	static std::map<OrvaClass *, OrvaType *> m;
	return m;
}

// A class without an entry gives null, which orva_compile_create_var treats as not being a 64-bit
// enumeration.
OrvaType *
orva_class_enum_basetype (OrvaClass *klass)
{
	auto it = enum_basetypes ().find (klass);
	return it == enum_basetypes ().end () ? nullptr : it->second;
}

// Keyed by function address. A std::map does not move its elements on insertion, so pointers
// returned by orva_find_jit_icall_by_addr survive later registrations.
static std::map<gconstpointer, OrvaJitICallInfo> &
icalls ()
{
	static std::map<gconstpointer, OrvaJitICallInfo> m;
	return m;
}

// Registering the same address again overwrites its record in place, and earlier pointers to it
// then see the new contents.
void
register_test_icall (const char *name, gconstpointer func)
{
	icalls () [func] = OrvaJitICallInfo{ name, func, func, nullptr, nullptr, nullptr };
}

OrvaJitICallInfo *
orva_find_jit_icall_by_addr (gconstpointer addr)
{
	auto it = icalls ().find (addr);
	return it == icalls ().end () ? nullptr : &it->second;
}

// The type is an index into the list, so 2 gives "VTABLE". Negative values and values from 6 up
// give "<unknown>".
const char *
test_rgctx_info_type_name (int type)
{
	static const char *const names [] = { "STATIC_DATA", "KLASS", "VTABLE", "TYPE", "REFLECTION_TYPE", "METHOD" };
	return type >= 0 && type < 6 ? names [type] : "<unknown>";
}

const char *
orva_rgctx_info_type_to_str (int type)
{
	return test_rgctx_info_type_name (type);
}

// A null ins means the head of the block. In an empty block the new instruction becomes both first
// and last; otherwise last_ins stays, because something still follows it.
void
orva_bblock_insert_before_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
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
	// ins->prev must be read here, before the final line overwrites it with the new instruction.
	ins_to_insert->prev = ins->prev;
	if (ins->prev)
		ins->prev->next = ins_to_insert;
	else
		bb->code = ins_to_insert;
	ins->prev = ins_to_insert;
}

// A null ins also means the head of the block, not its end, so null here puts the instruction
// first.
void
orva_bblock_insert_after_ins (OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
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

// Appends while keeping the block's branch last, since an instruction placed after a jump would
// not run. For a block of a compare and OP_INT_BEQ, the new instruction goes in front of both.
void
orva_add_ins_to_end (OrvaBasicBlock *bb, OrvaInst *inst)
{
	OrvaInst *last = bb->last_ins;
	if (!last) {
		orva_bblock_insert_before_ins (bb, nullptr, inst);
		return;
	}
	int op = last->opcode;
	// These are range tests on opcode numbers, so they depend on the conditional branches staying
	// contiguous in the opcode list.
	bool cond = (op >= OP_INT_BEQ && op <= OP_FLOAT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN);
	if (op == OP_BR || op == OP_BR_REG || op == OP_SWITCH) {
		orva_bblock_insert_before_ins (bb, last, inst);
	} else if (cond) {
		OrvaInst *before = last;
		// The branch uses the result of the compare just before it, so the pair must not be split:
		// an instruction in between could change the condition flags.
		if (last->prev && last->prev->opcode >= OP_COMPARE && last->prev->opcode <= OP_LCOMPARE_IMM)
			before = last->prev;
		orva_bblock_insert_before_ins (bb, before, inst);
	} else {
		orva_bblock_insert_after_ins (bb, last, inst);
	}
}

// The register form of an immediate opcode, loading the immediate into a new vreg before it.
void
orva_decompose_op_imm (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins)
{
	int reg_op = -1;
	// Finds the register form by running orva_op_to_op_imm backwards: it tries each opcode in turn
	// and stops at the first whose immediate form matches. An opcode with no match is a fatal
	// error.
	for (int op = OP_LOAD; op < OP_LAST && reg_op == -1; ++op)
		if (orva_op_to_op_imm (op) == ins->opcode)
			reg_op = op;
	if (reg_op == -1)
		orvaeg_assert_not_reached ();
	OrvaInst *c = inst_new (cfg, OP_ICONST);
	c->dreg = orva_alloc_ireg (cfg);
	c->inst_c0 = ins->inst_imm;
	// The constant has to be loaded before ins, which reads it through sreg2. Adding 5 to a
	// register thus becomes a load of 5 into a new vreg followed by a register add.
	orva_bblock_insert_before_ins (bb, ins, c);
	// The instruction is rewritten in place, so its links, dreg and sreg1 stay as they were.
	ins->opcode = reg_op;
	ins->sreg2 = c->dreg;
}

// Makes vreg a valid index of vreg_to_inst. New entries are null and old ones are copied over. For
// vreg 10 in a table too short for it, the new length is 11 * 2 + 16 = 38.
static void
grow_vreg_table (OrvaCompile *cfg, int vreg)
{
	if (vreg < cfg->vreg_to_inst_len)
		return;
	int len = (vreg + 1) * 2 + 16;
	OrvaInst **t = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, len * sizeof (OrvaInst *));
	if (cfg->vreg_to_inst_len)
		memcpy (t, cfg->vreg_to_inst, cfg->vreg_to_inst_len * sizeof (OrvaInst *));
	cfg->vreg_to_inst = t;
	cfg->vreg_to_inst_len = len;
}

// Registers a variable in the variable table and the vreg table, as the JIT core does.
static OrvaInst *
register_var (OrvaCompile *cfg, OrvaType *type, int opcode, int vreg)
{
	OrvaInst *var = inst_new (cfg, opcode);
	var->dreg = vreg;
	// The index is the count before the increment, so the first variable is number 0. It is kept
	// in inst_c0 and indexes both varinfo and vars.
	var->inst_c0 = cfg->num_varinfo++;
	var->inst_vtype = type;
	var->klass = type ? orva_class_from_orva_type (type) : nullptr;
	// num_varinfo already includes the new variable. The first one compares 1 with 0 and allocates
	// 1 * 2 + 16 = 18 entries.
	if (cfg->num_varinfo > cfg->varinfo_count) {
		int len = cfg->num_varinfo * 2 + 16;
		OrvaInst **t = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, len * sizeof (OrvaInst *));
		// Both tables share the single length varinfo_count, so they must grow together. Growth
		// moves them, and a pointer into the old vars array no longer sees updates.
		OrvaMethodVar *v = (OrvaMethodVar *) orva_mempool_alloc0 (cfg->mempool, len * sizeof (OrvaMethodVar));
		if (cfg->varinfo_count) {
			memcpy (t, cfg->varinfo, cfg->varinfo_count * sizeof (OrvaInst *));
			memcpy (v, cfg->vars, cfg->varinfo_count * sizeof (OrvaMethodVar));
		}
		cfg->varinfo = t;
		cfg->vars = v;
		cfg->varinfo_count = len;
	}
	cfg->varinfo [var->inst_c0] = var;
	cfg->vars [var->inst_c0].idx = var->inst_c0;
	cfg->vars [var->inst_c0].vreg = vreg;
	// The table must be long enough before the store on the next line.
	grow_vreg_table (cfg, vreg);
	cfg->vreg_to_inst [vreg] = var;
	return var;
}

// The caller picks the vreg. If a variable was already mapped to it, vreg_to_inst now gives the
// new one.
OrvaInst *
orva_compile_create_var_for_vreg (OrvaCompile *cfg, OrvaType *type, int opcode, int vreg)
{
	return register_var (cfg, type, opcode, vreg);
}

// Picks a long vreg for 64-bit integers and an int vreg for other types, including by-reference
// and null ones. A long normally takes three variable numbers in a row: the whole and its two
// halves.
OrvaInst *
orva_compile_create_var (OrvaCompile *cfg, OrvaType *type, int opcode)
{
	bool wide = type && !type->byref && (type->type == ORVA_TYPE_I8 || type->type == ORVA_TYPE_U8);
	// An enumeration is as wide as its underlying type, so one based on I8 gets a long vreg. With
	// no entry in enum_basetypes it counts as narrow.
	if (type && !type->byref && type->type == ORVA_TYPE_VALUETYPE && type->data.klass && type->data.klass->enumtype) {
		OrvaType *base = orva_class_enum_basetype (type->data.klass);
		wide = base && (base->type == ORVA_TYPE_I8 || base->type == ORVA_TYPE_U8);
	}
	int vreg = wide ? orva_alloc_lreg (cfg) : orva_alloc_ireg (cfg);
	OrvaInst *var = register_var (cfg, type, opcode, vreg);
	// The halves need the int32 class for their type, so they are skipped while that class is
	// unset. Their vregs are the two numbers after the long's own, which relies on orva_alloc_lreg
	// reserving them.
	if (wide && orva_defaults.int32_class) {
		// The halves are variables of their own.
		register_var (cfg, &orva_defaults.int32_class->byval_arg, opcode, vreg + 1);
		register_var (cfg, &orva_defaults.int32_class->byval_arg, opcode, vreg + 2);
	}
	return var;
}

// Sets the flag for vreg, growing the table first if needed. Table and length come in by address
// so the reference and managed-pointer tables can share this code. Marking vreg 3 in an empty
// table allocates 4 * 2 + 16 = 24 entries.
static void
mark_vreg (OrvaCompile *cfg, gboolean **table, gint32 *len, int vreg)
{
	if (vreg >= *len) {
		int n = (vreg + 1) * 2 + 16;
		gboolean *t = (gboolean *) orva_mempool_alloc0 (cfg->mempool, n * sizeof (gboolean));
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

// One shared object that tests change directly, so a changed option stays in force for later tests
// until it is reset.
OrvaDebugOptions test_debug_options;

OrvaDebugOptions *
mini_get_debug_options (void)
{
	return &test_debug_options;
}

bool test_skip_verification;

gboolean
mini_assembly_can_skip_verification (OrvaDomain *, OrvaMethod *)
{
	return test_skip_verification;
}

int
orva_security_get_mode (void)
{
	return 0;
}

// Records the signature strings requested, in call order, so a test can check them. The list grows
// until a test clears it.
std::vector<std::string> &
test_icall_signatures ()
{
	static std::vector<std::string> v;
	return v;
}

OrvaMethodSignature *
orva_create_icall_signature (const char *sigstr)
{
	test_icall_signatures ().push_back (sigstr);
	static OrvaMethodSignature dummy [16];
	// The string is not parsed; the result is just one of 16 blank records. The size is taken
	// after the push, so from an empty list the first call gets slot 1, the sixteenth slot 0, and
	// the seventeenth shares slot 1 again.
	return &dummy [test_icall_signatures ().size () % 16];
}

// Classes of types as the class loader gives them: the class of a class or value type, the
// well-known class of a primitive, the container of a generic instance.
OrvaClass *
orva_class_from_orva_type (OrvaType *type)
{
	// Only the type kind is looked at, not byref, so a reference to an int gives the int32 class.
	switch (type->type) {
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE: return type->data.klass;
	case ORVA_TYPE_GENERICINST: return type->data.generic_class->container_class;
	case ORVA_TYPE_BOOLEAN: return orva_defaults.boolean_class;
	case ORVA_TYPE_CHAR: return orva_defaults.char_class;
	case ORVA_TYPE_I1: return orva_defaults.sbyte_class;
	case ORVA_TYPE_U1: return orva_defaults.byte_class;
	case ORVA_TYPE_I2: return orva_defaults.int16_class;
	case ORVA_TYPE_U2: return orva_defaults.uint16_class;
	case ORVA_TYPE_I4: return orva_defaults.int32_class;
	case ORVA_TYPE_U4: return orva_defaults.uint32_class;
	case ORVA_TYPE_I8: return orva_defaults.int64_class;
	case ORVA_TYPE_U8: return orva_defaults.uint64_class;
	case ORVA_TYPE_R4: return orva_defaults.single_class;
	case ORVA_TYPE_R8: return orva_defaults.double_class;
	case ORVA_TYPE_I:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR: return orva_defaults.int_class;
	case ORVA_TYPE_U: return orva_defaults.uint_class;
	case ORVA_TYPE_STRING: return orva_defaults.string_class;
	case ORVA_TYPE_OBJECT: return orva_defaults.object_class;
	case ORVA_TYPE_TYPEDBYREF: return orva_defaults.typed_reference_class;
	case ORVA_TYPE_VOID: return orva_defaults.void_class;
	// Kinds not listed give null, which register_var stores as the variable's klass.
	default: return nullptr;
	}
}

// The method's readable name as "Namespace.Class:Method" (the real one adds the signature).
char *
orva_method_full_name (OrvaMethod *method, gboolean signature)
{
	(void) signature;
	// An empty namespace still leaves its dot, as in ".Class:Method". The namespace must not be
	// null, because a std::string cannot be built from a null pointer.
	std::string s = std::string (method->klass->name_space) + "." + method->klass->name + ":" + method->name;
	// The caller owns the copy and releases it with free.
	return strdup (s.c_str ());
}
