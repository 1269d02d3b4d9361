// The Orva.Simd recogniser: its tables, the instruction-set test, and the IR of each emission
// shape (element access, shuffles, shifts, equality, scalar operands, array helpers).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"
#include "utils/orva-proclib.h"

// Declared by hand, so the signature must be kept equal to the definition: C linkage carries no
// parameter types and the linker would accept a mismatch. The row count comes back through the
// pointer, and a return of 0 means no table error.
extern "C" int orva_simd_check_tables (int *rows);
extern "C" void orva_simd_intrinsics_init (void);

namespace {

// Gives the image an assembly object of its own. Both live until the process ends, because the
// cached classes below refer to them.
OrvaImage *
image_of_assembly (const char *assembly_name)
{
	OrvaAssembly *a = (OrvaAssembly *) calloc (1, sizeof (OrvaAssembly));
	a->jit_optimizer_disabled_inited = 1;
	OrvaImage *img = harness_image (a);
	img->assembly_name = assembly_name;
	return img;
}

// A class of namespace Orva.Simd in the Orva.Simd assembly, or in a decoy assembly of another
// name (whose vector types the class loader leaves unmarked).
OrvaClass *
simd_class (const char *name, bool vector = true, bool decoy = false)
{
	// Classes are cached so that a name yields the same pointer each time and klass comparisons
	// hold. The vector argument is not part of the key: the first call for a name decides it, and
	// a later call with another value gets the first class back.
	static std::map<std::string, OrvaClass *> made;
	// A new map slot starts as null, and references into a std::map stay valid when other entries
	// are added.
	OrvaClass *&k = made [std::string (name) + (decoy ? "/decoy" : "")];
	if (!k) {
		static OrvaImage *simd_image = image_of_assembly ("Orva.Simd");
		static OrvaImage *decoy_image = image_of_assembly ("Orva.Simd.Decoy");
		harness_init_classes ();
		k = harness_class ("Orva.Simd", name, vector);
		k->simd_type = vector && !decoy;
		// The payload behind the object header is 16 bytes, the size of one vector register.
		k->instance_size = sizeof (OrvaObject) + 16;
		k->image = decoy ? decoy_image : simd_image;
	}
	return k;
}

OrvaType *
vt (OrvaClass *k)
{
	return &k->byval_arg;
}

// The signature block has room for the trailing parameter pointers, as the loop below writes one
// for each entry of params. The receiver is signalled by hasthis and is not among them.
OrvaMethod *
method (OrvaClass *k, const char *name, OrvaType *ret, std::vector<OrvaType *> params, bool hasthis,
        guint16 flags = 0)
{
	OrvaMethod *m = (OrvaMethod *) calloc (1, sizeof (OrvaMethod));
	m->klass = k;
	m->name = name;
	m->flags = flags;
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
	sig->ret = ret;
	sig->hasthis = hasthis;
	sig->param_count = params.size ();
	for (size_t i = 0; i < params.size (); ++i)
		sig->params [i] = params [i];
	m->signature = sig;
	return m;
}

// The processor's instruction sets as the probe reports them: SSE up to the given level.
void
cpu (int level)
{
	// The levels are cumulative: level 5 turns on everything from SSE1 to SSE4.1 and leaves SSE4.2
	// off.
	orva_hwcap_x86_has_sse1 = level >= 1;
	orva_hwcap_x86_has_sse2 = level >= 2;
	orva_hwcap_x86_has_sse3 = level >= 3;
	orva_hwcap_x86_has_ssse3 = level >= 4;
	orva_hwcap_x86_has_sse41 = level >= 5;
	orva_hwcap_x86_has_sse42 = level >= 6;
	// Held at zero so that results do not depend on the machine running the tests.
	orva_hwcap_x86_has_sse4a = 0;
	// Must follow the assignments, because the recogniser works from the set gathered here and not
	// from later changes to the flags.
	orva_simd_intrinsics_init ();
}

// A compile with one block plus helpers that make operands. The constructor also sets the
// instruction-set level, which is process-wide state, so a Simd made at a low level does not
// affect the next one. Two objects alive together share the level of the later one.
struct Simd {
	IrCompile ir;
	OrvaCompile *cfg () { return ir.cfg; }
	Simd (int level = 6)
	{
		harness_init_classes ();
		cpu (level);
		ir.cfg->cbb = ir.cfg->bb_entry = block_new (ir.cfg);
	}
	OrvaInst *vector (OrvaClass *k)
	{
		OrvaInst *ins = ir.new_ins (OP_LOADX_MEMBASE);
		ins->type = STACK_VTYPE;
		ins->klass = k;
		ins->dreg = orva_alloc_ireg (ir.cfg);
		return ins;
	}
	// The default opcode is deliberately not a constant. Shuffles and shifts look for OP_ICONST,
	// so a value made this way stands for something unknown at compile time.
	OrvaInst *value (OrvaStackType st, int opcode = OP_MOVE)
	{
		OrvaInst *ins = ir.new_ins (opcode);
		ins->type = st;
		ins->dreg = orva_alloc_dreg (ir.cfg, st);
		return ins;
	}
	OrvaInst *iconst (gint32 v)
	{
		OrvaInst *ins = value (STACK_I4, OP_ICONST);
		ins->inst_c0 = v;
		return ins;
	}
	// The address of a new local of the vector class.
	OrvaInst *local_address (OrvaClass *k, OrvaInst **var)
	{
		*var = orva_compile_create_var (ir.cfg, vt (k), OP_LOCAL);
		OrvaInst *addr = emit_var_address (ir.cfg, *var);
		// Only the recogniser's own IR is looked at.
		ir.cfg->cbb->code = ir.cfg->cbb->last_ins = nullptr;
		// The address instruction is no longer in the block but can still be passed as an
		// argument, and the recogniser can still inspect and blank it.
		return addr;
	}
	OrvaInst *call (OrvaMethod *m, std::vector<OrvaInst *> args)
	{
		return orva_emit_simd_intrinsics (ir.cfg, m, m->signature, args.data ());
	}
	std::vector<OrvaInst *> code ()
	{
		std::vector<OrvaInst *> out;
		for (OrvaInst *ins = ir.cfg->cbb->code; ins; ins = ins->next)
			if (ins->opcode != OP_NOP)
				out.push_back (ins);
		return out;
	}
	// Joins the opcode names with semicolons, for example expand_r4;mulps, so a whole emission can
	// be compared as one string.
	std::string names ()
	{
		std::string s;
		for (OrvaInst *ins : code ())
			s += std::string (s.empty () ? "" : ";") + orva_inst_name (ins->opcode);
		return s;
	}
};

TEST (SimdIntrinsics, TablesAreSortedAndEveryRowIsFound)
{
	int rows = 0;
	EXPECT_EQ (0, orva_simd_check_tables (&rows));
	// Ten tables; the 64-bit multiplications are not rows (PMULUDQ multiplies 32-bit halves).
	EXPECT_EQ (421, rows);
}

TEST (SimdIntrinsics, InstructionSetsDecideWhatIsReplaced)
{
	OrvaClass *v4i = simd_class ("Vector4i"), *v2l = simd_class ("Vector2l");
	// The same method appears at two levels to pin the threshold. CompareGreaterThan on Vector2l
	// is refused at 5 and replaced at 6, while CompareEqual is already replaced at 5.
	struct Case {
		OrvaClass *k;
		const char *name;
		int level;
		int opcode; // 0: stays a call
	} cases [] = {
		{ v4i, "Max", 2, 0 },
		{ v4i, "Max", 5, OP_PMAXD },
		{ v2l, "CompareEqual", 2, 0 },
		{ v2l, "CompareEqual", 5, OP_PCMPEQQ },
		{ v2l, "CompareGreaterThan", 5, 0 },
		{ v2l, "CompareGreaterThan", 6, OP_PCMPGTQ },
		{ v4i, "op_Addition", 2, OP_PADDD },
		{ simd_class ("Vector2ul"), "op_ExclusiveOr", 1, OP_PXOR },
		// The 64-bit multiplication stays a call on every processor.
		{ v2l, "op_Multiply", 6, 0 },
		{ simd_class ("Vector2ul"), "op_Multiply", 6, 0 },
		{ v4i, "NoSuchMethod", 6, 0 },
	};
	for (const Case &c : cases) {
		// The level is set by this constructor, before the recogniser sees the call.
		Simd s (c.level);
		OrvaInst *a = s.vector (c.k), *b = s.vector (c.k);
		OrvaInst *res = s.call (method (c.k, c.name, vt (c.k), { vt (c.k), vt (c.k) }, false, 0x10), { a, b });
		std::string what = std::string (c.k->name) + "." + c.name + " at level " + std::to_string (c.level);
		if (!c.opcode) {
			EXPECT_FALSE (res) << what;
			EXPECT_TRUE (s.code ().empty ()) << what;
			continue;
		}
		ASSERT_TRUE (res) << what;
		EXPECT_EQ (c.opcode, res->opcode) << what;
		EXPECT_EQ (a->dreg, res->sreg1) << what;
		EXPECT_EQ (b->dreg, res->sreg2) << what;
		EXPECT_EQ (STACK_VTYPE, res->type) << what;
		EXPECT_EQ (c.k, res->klass) << what;
		// A successful replacement must mark the compile as using SIMD.
		EXPECT_TRUE (s.cfg ()->uses_simd_intrinsics) << what;
	}
}

TEST (SimdIntrinsics, AccelModeIsTheProbedSet)
{
	Simd s (5);
	OrvaInst *res = s.call (method (simd_class ("SimdRuntime", false), "get_AccelMode", harness_type (ORVA_TYPE_I4), {}, false, 0x10), {});
	ASSERT_TRUE (res);
	EXPECT_EQ (OP_ICONST, res->opcode);
	// Level 5 enables five sets, one bit for each: 1 + 2 + 4 + 8 + 16 = 31.
	EXPECT_EQ (31, res->inst_c0);
	// Reading the mode yields a plain constant, so the method does not count as using vectors.
	EXPECT_FALSE (s.cfg ()->uses_simd_intrinsics);
}

TEST (SimdIntrinsics, ElementGettersAndSetters)
{
	OrvaType *r4 = harness_type (ORVA_TYPE_R4), *i2 = harness_type (ORVA_TYPE_I2), *u1 = harness_type (ORVA_TYPE_U1);
	OrvaType *v = harness_type (ORVA_TYPE_VOID);
	struct Case {
		const char *klass, *name;
		OrvaType *ret;
		std::vector<OrvaType *> params;
		const char *ir;
		// A getter first brings the 32-bit group holding the element to the front, then extracts
		// within it. V5 of 16-bit elements is in group 5 / 2 = 2 at position 5 % 2 = 1. X is
		// already in front and needs no shuffle. For set_V7 the first number is the 16-bit word
		// that holds byte 7, 7 / 2 = 3, and the second is the byte index itself.
		gint32 shuffle, element; // inst_c0 of the shuffle (-1: none) and of the element instruction
	} cases [] = {
		{ "Vector4f", "get_Z", r4, {}, "pshuffled;extract_i4;iconv_to_r8_raw", 2, 0 },
		{ "Vector4f", "get_X", r4, {}, "extract_i4;iconv_to_r8_raw", -1, 0 },
		{ "Vector8s", "get_V5", i2, {}, "pshuffled;extract_i2", 2, 1 },
		{ "Vector16b", "set_V7", v, { u1 }, "extractx_u2;insertx_u1_slow", 3, 7 },
	};
	for (const Case &c : cases) {
		Simd s;
		OrvaClass *k = simd_class (c.klass);
		OrvaInst *var;
		OrvaInst *addr = s.local_address (k, &var);
		std::vector<OrvaInst *> args = { addr };
		if (!c.params.empty ())
			args.push_back (s.value (STACK_I4));
		OrvaInst *res = s.call (method (k, c.name, c.ret, c.params, true), args);
		std::string what = std::string (c.klass) + "." + c.name;
		ASSERT_TRUE (res) << what;
		EXPECT_EQ (c.ir, s.names ()) << what;
		EXPECT_EQ (OP_NOP, addr->opcode) << what << ": the local is used in place";
		std::vector<OrvaInst *> code = s.code ();
		if (c.shuffle >= 0) {
			EXPECT_EQ (c.shuffle, code [0]->inst_c0) << what;
			// The first instruction reads the variable's register directly, with no load through
			// the address.
			EXPECT_EQ (var->dreg, code [0]->sreg1) << what;
			EXPECT_EQ (c.element, code [1]->inst_c0) << what;
		} else {
			EXPECT_EQ (var->dreg, code [0]->sreg1) << what;
			EXPECT_EQ (c.element, code [0]->inst_c0) << what;
		}
	}
	// The setter updates the local's register in place.
	Simd s;
	OrvaClass *k = simd_class ("Vector16b");
	OrvaInst *var;
	OrvaInst *addr = s.local_address (k, &var);
	OrvaInst *res = s.call (method (k, "set_V7", v, { u1 }, true), { addr, s.value (STACK_I4) });
	ASSERT_TRUE (res);
	// The setter returns nothing to the program, so a result in another register would lose the
	// change.
	EXPECT_EQ (var->dreg, res->dreg);
}

TEST (SimdIntrinsics, ShufflesNeedAConstantControl)
{
	OrvaClass *k = simd_class ("Vector4f");
	OrvaType *i4 = harness_type (ORVA_TYPE_I4);
	{
		Simd s;
		// The control has to be a compile-time constant because it is encoded inside the
		// instruction.
		OrvaInst *a = s.vector (k), *ctl = s.iconst (0x1B);
		OrvaInst *res = s.call (method (k, "Shuffle", vt (k), { vt (k), i4 }, false, 0x10), { a, ctl });
		ASSERT_TRUE (res);
		EXPECT_EQ (OP_PSHUFFLED, res->opcode);
		EXPECT_EQ (0x1B, res->inst_c0);
		// With the control held in inst_c0 there is no second source, and the constant's own
		// instruction is blanked since nothing reads it.
		EXPECT_EQ (-1, res->sreg2);
		EXPECT_EQ (OP_NOP, ctl->opcode);
	}
	{
		Simd s;
		OrvaInst *a = s.vector (k), *b = s.vector (k);
		OrvaInst *res = s.call (method (k, "Shuffle", vt (k), { vt (k), vt (k), i4 }, false, 0x10), { a, b, s.iconst (0x1B) });
		ASSERT_TRUE (res);
		EXPECT_EQ (OP_SHUFPS, res->opcode);
		EXPECT_EQ (b->dreg, res->sreg2);
	}
	{
		Simd s;
		// The control comes from a register here, so the method must remain a call and the block
		// must stay empty.
		EXPECT_FALSE (s.call (method (k, "Shuffle", vt (k), { vt (k), i4 }, false, 0x10), { s.vector (k), s.value (STACK_I4) }));
		EXPECT_TRUE (s.code ().empty ());
	}
	/* A constant wider than the instruction's control field stays a call (the emitter would stop
	 * on it); the widest that fits is replaced. */
	OrvaClass *d = simd_class ("Vector2d");
	// Four lanes use an 8-bit control, so 0xFF fits and 0x100 does not. Two lanes use 2 bits, so 3
	// fits and 4 does not. Negative values are refused for both widths.
	const struct {
		OrvaClass *klass;
		// The parameter count includes the control: 2 means one vector and the control, 3 means
		// two vectors and the control.
		int params, control;
		int opcode; /* -1: an ordinary call */
	} controls [] = {
		{ k, 2, 0xFF, OP_PSHUFFLED },
		{ k, 2, 0x100, -1 },
		{ k, 2, -1, -1 },
		{ k, 3, 0xFF, OP_SHUFPS },
		{ k, 3, 0x1FF, -1 },
		{ d, 3, 3, OP_SHUFPD },
		{ d, 3, 4, -1 },
		{ d, 3, -2, -1 },
	};
	for (auto &c : controls) {
		Simd s;
		std::vector<OrvaType *> params (c.params - 1, vt (c.klass));
		params.push_back (i4);
		std::vector<OrvaInst *> args;
		for (int i = 0; i < c.params - 1; i++)
			args.push_back (s.vector (c.klass));
		OrvaInst *ctl = s.iconst (c.control);
		args.push_back (ctl);
		OrvaInst *res = s.call (method (c.klass, "Shuffle", vt (c.klass), params, false, 0x10), args);
		SCOPED_TRACE (std::string (c.klass->name) + " control " + std::to_string (c.control));
		if (c.opcode < 0) {
			EXPECT_FALSE (res);
			// A refused call still passes the constant as its last argument, so it must not have
			// been blanked.
			EXPECT_EQ (OP_ICONST, ctl->opcode);
		} else {
			ASSERT_TRUE (res);
			EXPECT_EQ (c.opcode, res->opcode);
			EXPECT_EQ (c.control, res->inst_c0);
		}
	}
}

TEST (SimdIntrinsics, ShiftsByConstantAndByVariable)
{
	OrvaClass *k = simd_class ("Vector4i");
	OrvaType *i4 = harness_type (ORVA_TYPE_I4);
	{
		Simd s;
		OrvaInst *res = s.call (method (k, "op_LeftShift", vt (k), { vt (k), i4 }, false, 0x10), { s.vector (k), s.iconst (3) });
		ASSERT_TRUE (res);
		EXPECT_EQ (OP_PSHLD, res->opcode);
		// A constant count becomes the immediate of a single instruction, and no vector register
		// is spent on it.
		EXPECT_EQ (3, res->inst_imm);
		EXPECT_EQ ("pshld", s.names ());
	}
	/* The immediate is one byte: larger counts (and negative ones, taken unsigned) become 255,
	 * which clears or sign-fills the lanes as the register form does. */
	for (auto c : { std::pair<int, int>{ 31, 31 }, { 255, 255 }, { 256, 255 }, { 300, 255 }, { -1, 255 } }) {
		Simd s;
		OrvaInst *res = s.call (method (k, "op_RightShift", vt (k), { vt (k), i4 }, false, 0x10), { s.vector (k), s.iconst (c.first) });
		ASSERT_TRUE (res);
		EXPECT_EQ (OP_PSARD, res->opcode);
		EXPECT_EQ (c.second, res->inst_imm) << c.first;
	}
	{
		Simd s;
		OrvaInst *n = s.value (STACK_I4);
		OrvaInst *res = s.call (method (k, "op_RightShift", vt (k), { vt (k), i4 }, false, 0x10), { s.vector (k), n });
		ASSERT_TRUE (res);
		// A variable count is first moved into a vector register, since the register form of the
		// shift takes its count from there as the second source.
		EXPECT_EQ ("iconv_to_x;psard_reg", s.names ());
		EXPECT_EQ (n->dreg, s.code () [0]->sreg1);
		EXPECT_EQ (s.code () [0]->dreg, res->sreg2);
	}
}

TEST (SimdIntrinsics, EqualityShapes)
{
	OrvaType *b = harness_type (ORVA_TYPE_BOOLEAN);
	struct Case {
		const char *klass, *name;
		// The lane comparison is reduced to a 16-bit mask, one bit for each byte, which is tested
		// against mask_against. If just the lowest of four lanes differs, the float inequality
		// compare gives 0x000F, which is above 0. The integer form compares for equality instead
		// and gives 0xFFF0, which is below 0xFFFF. Both report a difference.
		int compare, flags, mask_against, result;
	} cases [] = {
		{ "Vector4f", "op_Equality", OP_COMPPS, 0, 0xFFFF, OP_CEQ },
		{ "Vector4f", "op_Inequality", OP_COMPPS, 4, 0, OP_CGT_UN },
		{ "Vector4i", "op_Inequality", OP_PCMPEQD, 4, 0xFFFF, OP_CLT_UN },
	};
	for (const Case &c : cases) {
		Simd s;
		OrvaClass *k = simd_class (c.klass);
		OrvaInst *res = s.call (method (k, c.name, b, { vt (k), vt (k) }, false, 0x10), { s.vector (k), s.vector (k) });
		std::string what = std::string (c.klass) + "." + c.name;
		ASSERT_TRUE (res) << what;
		std::vector<OrvaInst *> code = s.code ();
		// The four steps are lane compare, mask extraction, integer compare and the instruction
		// that yields 0 or 1.
		ASSERT_EQ (4u, code.size ()) << what << ": " << s.names ();
		EXPECT_EQ (c.compare, code [0]->opcode) << what;
		EXPECT_EQ (c.flags, code [0]->inst_c0) << what;
		EXPECT_EQ (OP_EXTRACT_MASK, code [1]->opcode) << what;
		EXPECT_EQ (OP_COMPARE_IMM, code [2]->opcode) << what;
		EXPECT_EQ (c.mask_against, code [2]->inst_imm) << what;
		EXPECT_EQ (c.result, res->opcode) << what;
		EXPECT_EQ (STACK_I4, res->type) << what;
	}
}

TEST (SimdIntrinsics, ScalarOperandIsBroadcast)
{
	Simd s;
	OrvaClass *k = simd_class ("Vector4f");
	OrvaInst *v = s.vector (k), *f = s.value (STACK_R8);
	OrvaInst *res = s.call (method (k, "op_Multiply", vt (k), { vt (k), harness_type (ORVA_TYPE_R4) }, false, 0x10), { v, f });
	ASSERT_TRUE (res);
	EXPECT_EQ ("expand_r4;mulps", s.names ());
	OrvaInst *expand = s.code () [0];
	EXPECT_EQ (f->dreg, expand->sreg1);
	// The broadcast must carry a variable of its own, flagged volatile.
	ASSERT_TRUE (expand->backend.spill_var);
	EXPECT_TRUE (expand->backend.spill_var->flags & ORVA_INST_VOLATILE);
	// The vector stays the first source and the broadcast scalar the second, matching the order of
	// the parameters.
	EXPECT_EQ (v->dreg, res->sreg1);
	EXPECT_EQ (expand->dreg, res->sreg2);
}

TEST (SimdIntrinsics, GetVectorChecksBothEndsOfTheVector)
{
	Simd s;
	OrvaClass *k = simd_class ("Vector4f");
	// float[]: the array type the helper's first parameter names.
	OrvaType *floats = array_of (orva_defaults.single_class);
	OrvaInst *array = s.value (STACK_OBJ), *index = s.value (STACK_I4);
	OrvaMethod *m = method (simd_class ("ArrayExtensions", false), "GetVector", vt (k), { floats, harness_type (ORVA_TYPE_I4) }, false, 0x10);
	OrvaInst *res = s.call (m, { array, index });
	ASSERT_TRUE (res) << s.names ();
	EXPECT_EQ (OP_LOADX_MEMBASE, res->opcode);
	// A load at index i touches elements i to i + 3, so both ends are checked as unsigned numbers.
	// With 10 floats, index 6 passes because 9 is in range, and index 7 fails because 10 is not.
	// Index -1 shows why the last element alone is not enough: -1 + 3 = 2 looks valid, but -1
	// itself is a huge unsigned number and fails.
	int checks = 0;
	OrvaInst *last = nullptr, *mul = nullptr;
	for (OrvaInst *ins : s.code ()) {
		if (ins->opcode == OP_COND_EXC_LE_UN)
			checks++;
		// Keeps the first addition found, which is the one that computes the index of the last
		// element.
		if (ins->opcode == OP_INT_ADD_IMM && !last)
			last = ins;
		if (ins->opcode == OP_MUL_IMM)
			mul = ins;
	}
	EXPECT_EQ (2, checks) << s.names ();
	ASSERT_TRUE (last);
	EXPECT_EQ (3, last->inst_imm) << "index of the vector's last float";
	ASSERT_TRUE (mul);
	// The index is scaled by the size of one float, not by the size of the vector.
	EXPECT_EQ (4, mul->inst_imm);
}

TEST (SimdIntrinsics, TheSameNamesInAnotherAssemblyAreOrdinaryCalls)
{
	// The real assembly goes through the same code as the decoy. That shows the arguments are well
	// formed, so the decoy's null results come from its assembly and not from a bad call.
	for (bool decoy : { false, true }) {
		Simd s;
		OrvaClass *k = simd_class ("Vector4f", true, decoy);
		OrvaInst *a = s.value (STACK_VTYPE), *b = s.value (STACK_VTYPE);
		OrvaInst *add = s.call (method (k, "op_Addition", vt (k), { vt (k), vt (k) }, false, 0x10), { a, b });
		OrvaInst *accel = s.call (method (simd_class ("SimdRuntime", false, decoy), "get_AccelMode",
		                                  harness_type (ORVA_TYPE_I4), {}, false, 0x10),
		        {});
		OrvaType *floats = array_of (orva_defaults.single_class);
		OrvaInst *array = s.value (STACK_OBJ), *index = s.value (STACK_I4);
		OrvaInst *get = s.call (method (simd_class ("ArrayExtensions", false, decoy), "GetVector", vt (k),
		                                { floats, harness_type (ORVA_TYPE_I4) }, false, 0x10),
		        { array, index });
		EXPECT_EQ (!decoy, add != nullptr) << decoy;
		EXPECT_EQ (!decoy, accel != nullptr) << decoy;
		EXPECT_EQ (!decoy, get != nullptr) << decoy;
	}
}

} // namespace
