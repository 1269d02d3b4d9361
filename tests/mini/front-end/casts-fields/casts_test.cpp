// The inline type checks and the castclass/isinst emitters, evaluated on objects laid out in
// memory as the runtime lays them out: class depths, interfaces by id, arrays by rank and
// element class, Nullable<T>, null, and the recorded classes of the casts debug word.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mini/driver/jit-startup.h"
#include "tests/mini/front-end/casts-fields/ir_eval.h"
#include "tests/mini/front-end/casts-fields/objmodel_support.h"

// The casts switch in these options is set by two tests below before they emit any IR, because the
// emitters consult it while they build code and not while the code runs.
extern OrvaDebugOptions test_debug_options;

namespace {

// Copies the class's rank, highest interface id and bitmap pointer at the moment of the call. A
// class has to be fully set up, interfaces included, before its first object is made; a maximum
// raised later does not reach a vtable that already exists.
OrvaVTable *
runtime_vtable (OrvaClass *k)
{
	OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
	vt->klass = k;
	vt->rank = k->rank;
	vt->max_interface_id = k->max_interface_id;
	vt->interface_bitmap = k->interface_bitmap;
	return vt;
}

OrvaObject *
object_of (OrvaClass *k)
{
	// The 16 spare bytes leave zeroed room for instance data behind the header. Nothing frees
	// these objects, so their addresses stay distinct for the whole test.
	OrvaObject *o = (OrvaObject *) calloc (1, sizeof (OrvaObject) + 16);
	o->vtable = runtime_vtable (k);
	return o;
}

// An array object; with_bounds gives a one-dimensional array with lower bounds.
OrvaObject *
array_of (OrvaClass *array_klass, bool with_bounds = false)
{
	OrvaArray *a = (OrvaArray *) calloc (1, sizeof (OrvaArray) + 16);
	a->obj.vtable = runtime_vtable (array_klass);
	// Non-null bounds are what tells int[*] from int[]: both have rank 1 and the same element
	// class, so a check for a vector has to look at this pointer as well.
	if (with_bounds)
		a->bounds = (OrvaArrayBounds *) calloc (1, 16);
	return &a->obj;
}

// Sets the bit for the interface's id and raises the maximum id if needed. Id 19 lands in byte 19
// >> 3 = 2 with mask 1 << 3 = 8. The 64-byte bitmap holds ids 0 to 511.
void
implement (OrvaClass *k, OrvaClass *iface)
{
	if (!k->interface_bitmap)
		k->interface_bitmap = (guint8 *) calloc (1, 64);
	k->interface_bitmap [iface->interface_id >> 3] |= 1 << (iface->interface_id & 7);
	if (iface->interface_id > k->max_interface_id)
		k->max_interface_id = iface->interface_id;
}

// Outcome of one evaluated sequence: ok is false if the evaluator met an opcode it does not
// support, thrown is the exception name or empty, and value is the result register.
struct Result {
	bool ok;
	std::string thrown;
	guint32 value;
};

// Emits an isinst for the target into a fresh block and evaluates it on the object. A caller
// passes its own evaluator when it needs to set state first, such as the thread data; otherwise a
// local one is used.
Result
run_isinst (OrvaClass *target, OrvaObject *obj, IrEval *eval = nullptr)
{
	BuilderCompile b;
	OrvaInst *src = b.value (S_OBJ);
	OrvaInst *res = handle_isinst (b.cfg (), target, src, 0);
	IrEval local;
	IrEval &e = eval ? *eval : local;
	// The source register number exists only once the builder has made the value, so the input is
	// seeded after emission. Registers are 32 bits wide, so an object's address has to fit in 32
	// bits for the emitted loads to reach it.
	e.regs [src->dreg] = (guint32) (gsize) obj;
	bool ok = e.run (b.bb);
	EXPECT_TRUE (ok) << e.unsupported_op;
	EXPECT_EQ (STACK_OBJ, res->type);
	return { ok, e.thrown, e.regs [res->dreg] };
}

// The castclass counterpart of run_isinst. With via_opcode_path, a target that has flag bit 0x20
// set goes through the interface emitter directly; for other targets the argument changes nothing,
// so callers may pass it for a mixed list of classes.
Result
run_castclass (OrvaClass *target, OrvaObject *obj, IrEval *eval = nullptr, bool via_opcode_path = false)
{
	BuilderCompile b;
	OrvaInst *src = b.value (S_OBJ);
	OrvaInst *res = via_opcode_path && (target->flags & 0x20) ? orva_emit_iface_castclass (b.cfg (), target, src, TRUE) : handle_castclass (b.cfg (), target, src, 0);
	// The result must be the same instruction, not merely an equal value: a castclass only checks,
	// and a failure shows in thrown and not in the register.
	EXPECT_EQ (src, res) << "castclass leaves the object in place";
	IrEval local;
	IrEval &e = eval ? *eval : local;
	e.regs [src->dreg] = (guint32) (gsize) obj;
	bool ok = e.run (b.bb);
	EXPECT_TRUE (ok) << e.unsupported_op;
	return { ok, e.thrown, e.regs [res->dreg] };
}

struct Casts : ::testing::Test {
	ObjModelTest env;
};

TEST_F (Casts, ClassDepthMatrix)
{
	std::vector<OrvaClass *> chain = { orva_defaults.object_class };
	// Each class derives from the previous one, so chain [n - 1] has depth n. The name is
	// duplicated because the temporary string dies at the end of the statement while the class may
	// keep the pointer.
	for (int d = 2; d <= 8; ++d)
		chain.push_back (ref_class (strdup (("C" + std::to_string (d)).c_str ()), chain.back ()));
	for (int target = 1; target <= 8; ++target)
		for (int actual = 1; actual <= 8; ++actual) {
			OrvaObject *obj = object_of (chain [actual - 1]);
			// On a single inheritance chain an object is an instance of the target exactly when it
			// is at least as deep. Target 3 accepts actual depths 3 to 8; actual depth 2 gives
			// null from isinst and an exception from castclass.
			bool compatible = actual >= target;
			Result is = run_isinst (chain [target - 1], obj);
			EXPECT_EQ (compatible ? (guint32) (gsize) obj : 0u, is.value) << "isinst depth " << target << " of " << actual;
			Result cc = run_castclass (chain [target - 1], obj);
			EXPECT_EQ (compatible ? "" : "InvalidCastException", cc.thrown) << "castclass depth " << target << " of " << actual;
		}
}

TEST_F (Casts, DeepTargetsTestTheDepthBeforeReadingTheTable)
{
	// Every supertype table has at least six slots, so a target of depth 6 can read its slot
	// without a depth test: two loads, one compare, one branch. The slot index is depth minus one,
	// hence the offset 5 * 4 = 20 with four-byte pointers.
	BuilderCompile six;
	mini_emit_isninst_cast_inst (six.cfg (), six.value (S_PTR)->dreg, class_at_depth (6), block_new (six.cfg ()), block_new (six.cfg ()));
	EXPECT_EQ ((std::vector<std::string>{ "load_membase", "load_membase", "compare_imm", "int_beq" }), six.names ());
	EXPECT_EQ (5 * 4, six.ir.ins (six.bb, 1)->inst_offset);

	// From depth 7 on, the slot may not exist in a shallower object's table. The first block
	// therefore loads the 16-bit depth, compares it and branches away if it is lower, before any
	// table load.
	BuilderCompile seven;
	mini_emit_isninst_cast_inst (seven.cfg (), seven.value (S_PTR)->dreg, class_at_depth (7), block_new (seven.cfg ()), block_new (seven.cfg ()));
	EXPECT_EQ ((std::vector<std::string>{ "loadu2_membase", "compare_imm", "int_blt_un" }), seven.names ());

	// An object of depth 2 against a target of depth 8: its table has 6 slots, slot 7 lies
	// past it. The table here is exactly 6 slots followed by an unmapped guard.
	OrvaClass *shallow = class_at_depth (2);
	long ps = sysconf (_SC_PAGESIZE);
	// Two pages are mapped and the second loses all access, so the six slots end exactly at the
	// page boundary. A read of slot 6 or later then faults instead of returning whatever lies in
	// memory.
	char *pages = (char *) mmap (nullptr, 2 * ps, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	mprotect (pages + ps, ps, PROT_NONE);
	OrvaClass **guarded = (OrvaClass **) (pages + ps - 6 * sizeof (OrvaClass *));
	memcpy (guarded, shallow->supertypes, 6 * sizeof (OrvaClass *));
	shallow->supertypes = guarded;
	EXPECT_EQ (0u, run_isinst (class_at_depth (8), object_of (shallow)).value);
	EXPECT_EQ ("InvalidCastException", run_castclass (class_at_depth (8), object_of (shallow)).thrown);
}

TEST_F (Casts, NullPassesEveryFormWithoutReadingAVtable)
{
	OrvaClass *iface = interface_class ("INull", 5);
	OrvaClass *sealed = ref_class ("SealedNull", nullptr, 0x100);
	for (OrvaClass *target : { class_at_depth (3), class_at_depth (9), iface, sealed, array_class (orva_defaults.object_class),
	             array_class (orva_defaults.int32_class) }) {
		// Address 0 is unmapped: any read of the object's vtable would fault here.
		EXPECT_EQ (0u, run_isinst (target, nullptr).value);
		EXPECT_EQ ("", run_castclass (target, nullptr).thrown);
		// Of the listed targets only those with the interface flag take the other emitter here;
		// the rest repeat the ordinary castclass, which does no harm.
		EXPECT_EQ ("", run_castclass (target, nullptr, nullptr, true).thrown);
	}
}

TEST_F (Casts, InterfaceIdsAboveTheObjectsMaximumFailBeforeTheBitmap)
{
	OrvaClass *low = interface_class ("ILow", 3), *high = interface_class ("IHigh", 200);
	OrvaClass *k = ref_class ("Impl");
	// The bitmap has to be filled before object_of, which copies the maximum id (3 here) and the
	// bitmap pointer into the object's vtable.
	implement (k, low);
	OrvaObject *obj = object_of (k);
	EXPECT_EQ ((guint32) (gsize) obj, run_isinst (low, obj).value);
	EXPECT_EQ ("", run_castclass (low, obj, nullptr, true).thrown);
	// The bitmap has 64 bytes; id 200 would read byte 25 of it, so make it unreadable instead.
	obj->vtable->interface_bitmap = nullptr;
	// The object's maximum is 3, so 200 > 3 already decides the answer. Code that went on to the
	// bitmap would read near address 0 and fault. The positive checks for the low id come first
	// since they do need the bitmap.
	EXPECT_EQ (0u, run_isinst (high, obj).value);
	EXPECT_EQ ("InvalidCastException", run_castclass (high, obj, nullptr, true).thrown);
}

TEST_F (Casts, BitmapSequencesJustInTimeAndAheadOfTime)
{
	OrvaClass *iface = interface_class ("IBits", 19);
	BuilderCompile jit;
	int dst = orva_alloc_ireg (jit.cfg ());
	mini_emit_interface_bitmap_check (jit.cfg (), dst, jit.value (S_PTR)->dreg, TRUE, iface);
	EXPECT_EQ ((std::vector<std::string>{ "load_membase", "loadi1_membase", "and_imm" }), jit.names ());
	// With the id known when the code is built, byte and mask are folded into constants: 19 >> 3 =
	// 2 as the load offset and 1 << 3 = 8 as the immediate. The and must write the caller's dst,
	// which is where the caller tests for zero.
	EXPECT_EQ (19 >> 3, jit.ir.ins (jit.bb, 1)->inst_offset);
	EXPECT_EQ (1 << (19 & 7), jit.ir.ins (jit.bb, 2)->inst_imm);
	EXPECT_EQ (dst, jit.ir.ins (jit.bb, 2)->dreg);

	BuilderCompile aot;
	// Ahead of time the interface id is not a constant, so it comes from a got entry and the byte
	// index and bit mask are computed by the emitted code from that value.
	aot.cfg ()->compile_aot = 1;
	mini_emit_interface_bitmap_check (aot.cfg (), orva_alloc_ireg (aot.cfg ()), aot.value (S_PTR)->dreg, FALSE, iface);
	EXPECT_EQ ((std::vector<std::string>{ "load_membase", "got_entry", "shr_imm", "int_add", "loadu1_membase", "int_and_imm",
	                   "iconst", "int_shl", "int_and" }),
	        aot.names ());
}

TEST_F (Casts, ArrayCovarianceAndVectors)
{
	OrvaClass *vt = orva_defaults.enum_class->parent;
	OrvaClass *object_arr = array_class (orva_defaults.object_class), *vt_arr = array_class (vt);
	OrvaClass *int_class = value_class ("Int", 4);
	// Giving the int class the ValueType parent makes the rejection of int[] as object[]
	// meaningful: its elements do inherit from object, yet they are unboxed values and not
	// references. Enum and ValueType are themselves reference classes, so arrays of them do
	// convert.
	int_class->parent = vt;
	OrvaClass *string_class = ref_class ("Str");
	struct Case {
		const char *what;
		OrvaClass *target;
		OrvaObject *obj;
		bool ok;
	} cases [] = {
		{ "Enum[] as object[]", object_arr, array_of (array_class (orva_defaults.enum_class)), true },
		{ "Enum[] as ValueType[]", vt_arr, array_of (array_class (orva_defaults.enum_class)), true },
		{ "string[] as object[]", object_arr, array_of (array_class (string_class)), true },
		{ "int[] as object[]", object_arr, array_of (array_class (int_class)), false },
		{ "int[] as int[]", array_class (int_class), array_of (array_class (int_class)), true },
		{ "int[*] as int[]", array_class (int_class), array_of (array_class (int_class, 1, true), true), false },
		{ "int[,] as int[]", array_class (int_class), array_of (array_class (int_class, 2)), false },
		{ "object as object[]", object_arr, object_of (string_class), false },
	};
	for (const Case &c : cases) {
		// Each pair runs through both emitters, so isinst and castclass are held to the same
		// compatibility rule.
		EXPECT_EQ (c.ok ? (guint32) (gsize) c.obj : 0u, run_isinst (c.target, c.obj).value) << c.what;
		EXPECT_EQ (c.ok ? "" : "InvalidCastException", run_castclass (c.target, c.obj).thrown) << c.what;
	}
}

TEST_F (Casts, SealedClassIsOneCompareJustInTimeOnly)
{
	// The sealed class sits at depth 4, below the six-slot limit, so the absence of a depth load
	// proves little alone; the load count is what separates the short form from the table walk.
	OrvaClass *sealed = ref_class ("Sealed", class_at_depth (3), 0x100);
	BuilderCompile jit;
	handle_isinst (jit.cfg (), sealed, jit.value (S_OBJ), 0);
	EXPECT_EQ (0, count_op (jit.cfg (), OP_LOADU2_MEMBASE));
	int loads = count_op (jit.cfg (), OP_LOAD_MEMBASE);
	EXPECT_EQ (2, loads) << "vtable and class, no supertype table";

	for (bool aot : { false, true }) {
		BuilderCompile other;
		if (aot)
			other.cfg ()->compile_aot = 1;
		else
			other.cfg ()->opt |= ORVA_OPT_SHARED;
		handle_isinst (other.cfg (), sealed, other.value (S_OBJ), 0);
		// The four loads are the vtable, the class, its supertype table and the slot. Both
		// settings rule out comparing against the class pointer as a constant.
		EXPECT_EQ (4, count_op (other.cfg (), OP_LOAD_MEMBASE)) << (aot ? "aot" : "shared") << ": through the supertype table";
	}
	OrvaObject *obj = object_of (sealed);
	EXPECT_EQ ((guint32) (gsize) obj, run_isinst (sealed, obj).value);
	// This class has the same depth as the sealed one but is a different class, so its own slot 3
	// does not match. The next check uses an object of a class one level up, which must fail too.
	EXPECT_EQ (0u, run_isinst (sealed, object_of (class_at_depth (4))).value);
	EXPECT_EQ ("InvalidCastException", run_castclass (sealed, object_of (class_at_depth (3))).thrown);
}

TEST_F (Casts, NullableAcceptsABoxedUnderlyingValue)
{
	OrvaClass *int_class = value_class ("I4", 4), *long_class = value_class ("I8", 8);
	OrvaClass *nullable = value_class ("Nullable`1", 8);
	// Boxing a Nullable<T> yields a boxed T, so no object has the nullable class itself. The cast
	// has to compare with the underlying class held here, and the world entry is what makes the
	// class report as nullable.
	nullable->cast_class = int_class;
	objw ().nullable.insert (nullable);
	OrvaObject *boxed_int = object_of (int_class);
	EXPECT_EQ ((guint32) (gsize) boxed_int, run_isinst (nullable, boxed_int).value);
	EXPECT_EQ (0u, run_isinst (nullable, object_of (long_class)).value);
}

TEST_F (Casts, CastsDebugWordRecordsTheClasses)
{
	test_debug_options.casts = TRUE;
	// The emitted code writes the two class words through the evaluator's tls pointer, so every
	// evaluator in this test gets the same block and the assertions read it afterwards.
	OrvaJitTlsData *tls = (OrvaJitTlsData *) calloc (1, sizeof (OrvaJitTlsData));
	OrvaClass *target = class_at_depth (4), *other = class_at_depth (3);
	IrEval ok;
	ok.tls = tls;
	EXPECT_EQ ("", run_castclass (target, object_of (ref_class ("Sub", target)), &ok).thrown);
	EXPECT_EQ (nullptr, tls->class_cast_from) << "cleared after success";
	// Only the from word is cleared after a successful cast; the to word keeps its last value, so
	// it alone does not indicate a failure.
	EXPECT_EQ (target, tls->class_cast_to);

	IrEval bad;
	bad.tls = tls;
	OrvaObject *obj = object_of (other);
	EXPECT_EQ ("InvalidCastException", run_castclass (target, obj, &bad).thrown);
	EXPECT_EQ (other, tls->class_cast_from);
	EXPECT_EQ (target, tls->class_cast_to);

	// Interfaces record them too, and a null object records nothing.
	OrvaClass *iface = interface_class ("IDbg", 7);
	// The failed cast above left both words set. They are cleared so that a null to word after the
	// next run shows that the null object skipped the recording.
	tls->class_cast_from = nullptr;
	tls->class_cast_to = nullptr;
	IrEval null_run;
	null_run.tls = tls;
	EXPECT_EQ ("", run_castclass (iface, nullptr, &null_run, true).thrown);
	EXPECT_EQ (nullptr, tls->class_cast_to);
	IrEval iface_run;
	iface_run.tls = tls;
	EXPECT_EQ ("InvalidCastException", run_castclass (iface, obj, &iface_run, true).thrown);
	EXPECT_EQ (other, tls->class_cast_from);
	EXPECT_EQ (iface, tls->class_cast_to);
}

TEST_F (Casts, CastDetailsAheadOfTimeNameTheClassThroughThePatchTable)
{
	test_debug_options.casts = TRUE;
	BuilderCompile b;
	b.cfg ()->compile_aot = 1;
	OrvaClass *k = class_at_depth (3);
	save_cast_details (b.cfg (), k, b.value (S_OBJ)->dreg, FALSE, nullptr);
	bool found = false;
	// Scans all got entries because other patches may precede the class. A match needs both the
	// class patch kind and this very class pointer.
	for (OrvaInst *ins = b.bb->code; ins; ins = ins->next)
		if (ins->opcode == OP_GOT_ENTRY) {
			OrvaInst *patch = (OrvaInst *) ins->inst_p1;
			found |= patch->inst_c1 == ORVA_PATCH_INFO_CLASS && patch->inst_p0 == k;
		}
	EXPECT_TRUE (found);
	EXPECT_EQ (0, count_op (b.cfg (), OP_ICONST)) << "no plain pointer constant for the class";
}

} // namespace
