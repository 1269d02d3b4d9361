// Typed references: mkrefany's field stores just in time and ahead of time, refanyval's exact
// class check and value load, refanytype's handle load, the variable found or made for the
// popped value, and invalid operands.
#include <gtest/gtest.h>

#include <stddef.h>

#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"
#include "metadata/runtime/domain.h"

namespace {

OrvaType *
t_ptr ()
{
	return harness_type (ORVA_TYPE_I);
}

// Fills in the two classes the harness may not have set. They live in the process-wide defaults,
// so an existing class is kept; replacing it would break pointer comparisons against the earlier
// one. Call this before translating, because the translator reads these defaults.
void
typedref_world ()
{
	arrays_init_world ();
	if (!orva_defaults.typed_reference_class) {
		orva_defaults.typed_reference_class = harness_class ("System", "TypedReference", true);
		orva_defaults.typed_reference_class->image = orva_defaults.corlib;
	}
	if (!orva_defaults.typehandle_class) {
		orva_defaults.typehandle_class = harness_class ("System", "RuntimeTypeHandle", true);
		orva_defaults.typehandle_class->image = orva_defaults.corlib;
	}
}

// Stores into the typed reference, in order: opcode, offset, immediate.
struct Store {
	int opcode, offset;
	// Zero for a register store, where the stored value is not known from the instruction.
	gint32 imm;
};
// Collects 4-byte stores of both forms in block order. The tests depend on the order as well as
// the offsets: the type is at 0, the value's address at 4 and the class at 8.
std::vector<Store>
stores (OrvaCompile *cfg)
{
	std::vector<Store> out;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode == OP_STOREI4_MEMBASE_IMM || ins->opcode == OP_STOREI4_MEMBASE_REG)
				out.push_back ({ ins->opcode, (int) ins->inst_offset, ins->opcode == OP_STOREI4_MEMBASE_IMM ? (gint32) ins->inst_imm : 0 });
	return out;
}

TEST (TypedRef, MkrefanyJustInTimeWritesTypeThenClassAsImmediates)
{
	ArraysTr r;
	typedref_world ();
	// ldloc.0 (native int); mkrefany int32; pop; ret
	ASSERT_GE (r.run ({ t_ptr () }, il_tok ({ 0x06, 0xC6 }, TOK_INT32, { 0x26, 0x2A })), 0) << r.t.message;
	std::vector<Store> s = stores (r.cfg ());
	ASSERT_EQ (3u, s.size ()) << r.t.text ();
	EXPECT_EQ (OP_STOREI4_MEMBASE_IMM, s [0].opcode);
	EXPECT_EQ (0, s [0].offset);
	// Both pointers are known while compiling just in time, so they go into the stores as
	// immediates. The cast to 32 bits matches the 4-byte stores.
	EXPECT_EQ ((gint32) (gsize) &orva_defaults.int32_class->byval_arg, s [0].imm);
	EXPECT_EQ (OP_STOREI4_MEMBASE_IMM, s [1].opcode);
	EXPECT_EQ (8, s [1].offset);
	EXPECT_EQ ((gint32) (gsize) orva_defaults.int32_class, s [1].imm);
	// The address comes from the evaluation stack at run time, so this field needs a register
	// store.
	EXPECT_EQ (OP_STOREI4_MEMBASE_REG, s [2].opcode);
	EXPECT_EQ (4, s [2].offset);
	// The finished reference is copied as a whole into the register that is pushed.
	OrvaInst *vm = find_ins (r.cfg (), OP_VMOVE);
	ASSERT_TRUE (vm);
	EXPECT_EQ (orva_defaults.typed_reference_class, vm->klass);
	EXPECT_EQ (STACK_VTYPE, vm->type);
}

TEST (TypedRef, MkrefanyAheadOfTimeDerivesTheTypeFromTheClass)
{
	ArraysTr r;
	typedref_world ();
	r.t.locals = { t_ptr () };
	r.t.il = il_tok ({ 0x06, 0xC6 }, TOK_INT32, { 0x26, 0x2A });
	// Preparing and running are separate steps here because the ahead-of-time flag has to be set
	// once the compile exists but before translation starts.
	r.t.prepare ();
	r.cfg ()->compile_aot = 1;
	r.cfg ()->domain = orva_domain_get ();
	ASSERT_GE (r.t.run (), 0) << r.t.message;
	std::vector<Store> s = stores (r.cfg ());
	ASSERT_EQ (3u, s.size ()) << r.t.text ();
	// Ahead of time the class address is not a known constant, so it arrives in a register. It is
	// stored first because the type pointer is then computed from it.
	EXPECT_EQ (OP_STOREI4_MEMBASE_REG, s [0].opcode);
	EXPECT_EQ (8, s [0].offset) << "klass first";
	EXPECT_EQ (0, s [1].offset);
	OrvaInst *add = find_ins (r.cfg (), OP_ADD_IMM);
	ASSERT_TRUE (add);
	// The type is embedded in the class, so its address is the class pointer plus the offset of
	// byval_arg.
	EXPECT_EQ ((gint32) offsetof (OrvaClass, byval_arg), (gint32) add->inst_imm);
}

TEST (TypedRef, RefanyvalChecksTheExactClassAndLoadsTheAddress)
{
	ArraysTr r;
	typedref_world ();
	// ldloc.0; mkrefany int32; refanyval int32; pop; ret
	ASSERT_GE (r.run ({ t_ptr () }, il_tok (il_tok ({ 0x06, 0xC6 }, TOK_INT32, { 0xC2 }), TOK_INT32, { 0x26, 0x2A })), 0) << r.t.message;
	OrvaInst *vm = find_ins (r.cfg (), OP_VMOVE);
	ASSERT_TRUE (vm);
	std::vector<OrvaInst *> loads;
	std::vector<OrvaInst *> addrs;
	for (OrvaBasicBlock *bb = r.cfg ()->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_LOAD_MEMBASE)
				loads.push_back (ins);
			if (ins->opcode == OP_LDADDR)
				addrs.push_back (ins);
		}
	// One address is taken while mkrefany fills its temporary, the other when refanyval reads the
	// value it popped. The second must refer to a variable with the same register as the pushed
	// copy, otherwise refanyval would read unrelated storage.
	ASSERT_EQ (2u, addrs.size ());
	EXPECT_EQ (vm->dreg, ((OrvaInst *) addrs [1]->inst_p0)->dreg) << "a variable made for the pushed vreg";
	ASSERT_GE (loads.size (), 2u) << r.t.text ();
	// The class at offset 8 is loaded first for the check, and the value's address at offset 4
	// comes last as the result. Just the two ends are compared, so further loads between them are
	// allowed.
	EXPECT_EQ (8, loads.front ()->inst_offset);
	EXPECT_EQ (4, loads.back ()->inst_offset);
	EXPECT_EQ (STACK_MP, loads.back ()->type);
	bool ice = false;
	for (OrvaBasicBlock *bb = r.cfg ()->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode == OP_COND_EXC_NE_UN && !strcmp ((const char *) ins->inst_p1, "InvalidCastException"))
				ice = true;
	EXPECT_TRUE (ice) << r.t.text ();
}

TEST (TypedRef, RefanytypeLoadsTheHandleFromTheTypeField)
{
	ArraysTr r;
	typedref_world ();
	// ldloc.0; mkrefany int32; refanytype; pop; ret
	ASSERT_GE (r.run ({ t_ptr () }, il_tok ({ 0x06, 0xC6 }, TOK_INT32, { 0xFE, 0x1D, 0x26, 0x2A })), 0) << r.t.message;
	OrvaInst *ld = nullptr;
	for (OrvaBasicBlock *bb = r.cfg ()->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->klass == orva_defaults.typehandle_class && ins->opcode != OP_VMOVE)
				ld = ins;
	ASSERT_TRUE (ld) << r.t.text ();
	EXPECT_EQ (0, ld->inst_offset);
	EXPECT_EQ (STACK_VTYPE, ld->type);
}

TEST (TypedRef, InvalidOperands)
{
	struct Case {
		const char *what;
		std::vector<OrvaType *> locals;
		std::vector<guint8> il;
		// Separates a class that cannot be loaded, which sets a type-load exception, from IL that
		// is malformed. The truncated row is malformed because just two of the token's four bytes
		// follow the opcode.
		bool load_failure;
	} cases [] = {
		{ "mkrefany on an empty stack", {}, il_tok ({ 0xC6 }, TOK_INT32, { 0x2A }), false },
		{ "truncated mkrefany", { t_ptr () }, { 0x06, 0xC6, 0x01, 0x00 }, false },
		{ "refanyval of a non-struct", { t_ptr () }, il_tok ({ 0x06, 0xC2 }, TOK_INT32, { 0x26, 0x2A }), false },
		{ "refanytype on an empty stack", {}, { 0xFE, 0x1D, 0x2A }, false },
		{ "unknown class", { t_ptr () }, il_tok ({ 0x06, 0xC6 }, 0x02000777, { 0x26, 0x2A }), true },
	};
	for (const Case &c : cases) {
		ArraysTr r;
		typedref_world ();
		// A negative result means translation stopped, and the checks below then tell the two
		// kinds of failure apart.
		ASSERT_LT (r.run (c.locals, c.il), 0) << c.what;
		if (c.load_failure)
			EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, r.cfg ()->exception_type) << c.what << ": " << r.t.message;
		else
			EXPECT_TRUE (r.invalid ()) << c.what << ": " << r.t.message;
	}
}

} // namespace
