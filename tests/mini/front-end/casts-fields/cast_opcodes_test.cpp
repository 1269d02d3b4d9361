// castclass and isinst through the driver: operand and class checks, the cache wrappers of
// variant generic instances and shared code, and the per-class interface wrappers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "metadata/types/generic-sets.h"
#include "metadata/loader/table-lookups.h"
#include "tests/mini/front-end/casts-fields/objmodel_support.h"

namespace {

// Gathers IL in il and translates it once. Tests that must change the compile call prepare first,
// adjust the result and then call run.
struct Tr {
	Translation t;
	std::vector<guint8> il;
	bool prepared = false;
	OrvaCompile *prepare (std::vector<OrvaType *> locals)
	{
		// Adds the final ret, so callers append only the instructions before it.
		il.push_back (0x2A);
		t.locals = locals;
		t.il = il;
		t.prepare ();
		prepared = true;
		return t.cfg ();
	}
	int run (std::vector<OrvaType *> locals)
	{
		// A second prepare would append another ret and replace an adjusted compile. After an
		// explicit prepare the locals passed here are ignored.
		if (!prepared)
			prepare (locals);
		return t.run ();
	}
	bool invalid () const { return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos; }
};

// Appends ldloc.0, the cast and a pop, so the stack is empty again afterwards. The ret is left to
// prepare.
void
cast_of (Tr &r, guint8 op, guint32 token)
{
	r.il.push_back (0x06);
	op_tok (r.il, op, token);
	r.il.push_back (0x26);
}

// IEnumerable<T>-like: a generic interface whose parameter is covariant, instantiated with arg.
OrvaClass *
variant_instance (OrvaType *arg)
{
	OrvaClass *def = interface_class ("IVariant`1", 9);
	OrvaGenericContainer *gc = (OrvaGenericContainer *) calloc (1, sizeof (OrvaGenericContainer));
	gc->type_argc = 1;
	gc->type_params = (OrvaGenericParam *) calloc (1, sizeof (OrvaGenericParam));
	gc->type_params [0].flags = 1; // covariant
	def->generic_container = gc;
	OrvaClass *inst = interface_class ("IVariant`1", 10);
	OrvaGenericClass *g = (OrvaGenericClass *) calloc (1, sizeof (OrvaGenericClass));
	// The instance leads to the parameter flags through this link, as only the definition has the
	// container.
	g->container_class = def;
	// One pointer is added for the single entry of type_argv behind the header.
	OrvaGenericInst *gi = (OrvaGenericInst *) calloc (1, sizeof (OrvaGenericInst) + sizeof (OrvaType *));
	gi->type_argc = 1;
	gi->type_argv [0] = arg;
	g->context.class_inst = gi;
	inst->generic_class = g;
	return inst;
}

// Makes a static method that takes nparams objects and returns one: three parameters for the cache
// wrappers, one for the per-class wrappers.
OrvaMethod *
wrapper (const char *name, int nparams)
{
	std::vector<OrvaType *> params (nparams, t_object ());
	return make_method (orva_defaults.object_class, name, make_sig (t_object (), params), 0x10);
}

// Looks for the method by identity in the call log, so the log must be cleared between
// translations that are compared.
bool
called (OrvaMethod *m)
{
	for (OrvaCallInst *c : call_lowering_log ().calls)
		if (c->method == m)
			return true;
	return false;
}

struct CastOpcodes : ::testing::Test {
	ObjModelTest env;
	void SetUp () override { call_lowering_log () = CallLoweringLog (); }
};

TEST_F (CastOpcodes, OnlyObjectsAreCast)
{
	OrvaClass *k = ref_class ("Target");
	// The locals cover int, long, double and managed pointers to a class and to a struct. Even a
	// pointer to a field or local of the target class is not an object, so both opcodes reject it.
	for (guint8 op : { 0x74, 0x75 })
		for (OrvaType *local : { t_int (), harness_type (ORVA_TYPE_I8), harness_type (ORVA_TYPE_R8), &k->this_arg, t_ref (value_class ("V")) }) {
			Tr r;
			cast_of (r, op, class_token (k));
			EXPECT_LT (r.run ({ local }), 0);
			EXPECT_TRUE (r.invalid ()) << r.t.message;
		}
}

TEST_F (CastOpcodes, UnloadableClassesAreTypeLoadFailures)
{
	OrvaClass *broken = ref_class ("Broken");
	broken->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
	// The first token belongs to no class, the second to a class that carries a load error. Both
	// must end as the same kind of failure.
	for (guint32 tok : { 0x02000777u, class_token (broken) }) {
		Tr r;
		cast_of (r, 0x74, tok);
		EXPECT_LT (r.run ({ t_object () }), 0);
		EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, r.t.kind);
		EXPECT_FALSE (r.t.message.empty ());
		// Only the second token has a class that can be named as the failing object.
		if (tok != 0x02000777u) {
			EXPECT_EQ ((gpointer) broken, r.t.cfg ()->failure_object);
		}
	}
}

TEST_F (CastOpcodes, VariantReferenceInstancesGoThroughTheCacheWrapper)
{
	OrvaMethod *cc = wrapper ("__castclass_with_cache", 3), *ii = wrapper ("__isinst_with_cache", 3);
	objw ().castclass_cache = cc;
	objw ().isinst_cache = ii;
	// A string argument can be converted covariantly, so a plain interface test could give the
	// wrong answer.
	OrvaClass *over_ref = variant_instance (harness_type (ORVA_TYPE_STRING));
	for (guint8 op : { 0x74, 0x75 }) {
		// Without this the castclass call of the first pass would still be in the log during the
		// isinst pass.
		call_lowering_log () = CallLoweringLog ();
		Tr r;
		cast_of (r, op, class_token (over_ref));
		ASSERT_GE (r.run ({ t_object () }), 0) << r.t.message;
		EXPECT_TRUE (called (op == 0x74 ? cc : ii));
		OrvaInst *cell = nullptr;
		for (OrvaCallInst *c : call_lowering_log ().calls)
			if (c->method == (op == 0x74 ? cc : ii)) {
				EXPECT_EQ (3, c->signature->param_count);
				// The arguments are the object, the class and a cell in which the wrapper can
				// cache its result.
				cell = c->args [2];
				EXPECT_EQ (over_ref, c->args [1]->inst_p0) << "the class";
			}
		ASSERT_TRUE (cell);
		EXPECT_EQ (0u, *(guint32 *) cell->inst_p0) << "a fresh zeroed cache cell";
		EXPECT_TRUE (objw ().inlined.empty ());
	}
}

TEST_F (CastOpcodes, InterfacesInlineTheirPerClassWrapper)
{
	// Supplied only to show that it is not chosen; no test result depends on it being called.
	objw ().castclass_cache = wrapper ("__castclass_with_cache", 3);
	OrvaClass *over_value = variant_instance (t_int ());
	OrvaMethod *w = wrapper ("__castclass_wrapper_IVariant`1", 1), *iw = wrapper ("__isinst_wrapper_IVariant`1", 1);
	// The wrappers are registered per class, so the translation must look them up for exactly this
	// instance.
	objw ().castclass_wrappers [over_value] = w;
	objw ().isinst_wrappers [over_value] = iw;
	for (guint8 op : { 0x74, 0x75, 0xA5 }) {
		objw ().inlined.clear ();
		call_lowering_log () = CallLoweringLog ();
		Tr r;
		cast_of (r, op, class_token (over_value));
		ASSERT_GE (r.run ({ t_object () }), 0) << r.t.message;
		ASSERT_EQ (1u, objw ().inlined.size ());
		// unbox.any of a reference type acts as castclass, so it shares that wrapper; only isinst
		// uses the other one.
		EXPECT_EQ (op == 0x75 ? iw : w, objw ().inlined [0]);
		EXPECT_FALSE (called (objw ().castclass_cache)) << "a value-type argument is not variant";
	}
	// Without a wrapper to inline, the interface test is emitted in place.
	objw ().castclass_wrappers.clear ();
	objw ().isinst_wrappers.clear ();
	for (guint8 op : { 0x74, 0x75, 0xA5 }) {
		Tr r;
		// The same class is used again, so the missing wrappers are the only difference from the
		// first loop.
		cast_of (r, op, class_token (over_value));
		ASSERT_GE (r.run ({ t_object () }), 0) << r.t.message;
		// The interface id is compared with the largest one the object's class supports before the
		// bitmap is read, so a larger id cannot index past its end.
		EXPECT_EQ (1, count_op (r.t.cfg (), OP_LOADU2_MEMBASE)) << "max_interface_id";
		EXPECT_EQ (1, count_op (r.t.cfg (), OP_LOADI1_MEMBASE)) << "the bitmap byte";
	}
}

TEST_F (CastOpcodes, SharedCodeCastsThroughTheCacheWrapper)
{
	OrvaMethod *cc = wrapper ("__castclass_with_cache", 3), *ii = wrapper ("__isinst_with_cache", 3);
	objw ().castclass_cache = cc;
	objw ().isinst_cache = ii;
	static OrvaMethodSignature *fetch = make_sig (harness_type (ORVA_TYPE_I), { harness_type (ORVA_TYPE_I) });
	helper_sig_rgctx_lazy_fetch_trampoline = fetch;
	OrvaClass *iface = interface_class ("IShared", 4);
	// 0x100 is the sealed type attribute, which would otherwise allow a direct comparison of
	// classes.
	OrvaClass *sealed = ref_class ("SealedShared", nullptr, 0x100);
	// Outside shared code, a plain class, a sealed class, an interface and an array call for
	// different tests. Here all four must take the same wrapper.
	for (OrvaClass *k : { ref_class ("Shared"), sealed, iface, array_class (orva_defaults.object_class) }) {
		// Marks the class as dependent on the generic context, so its identity is not a constant
		// during translation.
		test_context_used () [k] = 1;
		for (guint8 op : { 0x74, 0x75 }) {
			call_lowering_log () = CallLoweringLog ();
			Tr r;
			cast_of (r, op, class_token (k));
			// The sharing context and the static flag are set after prepare, which supplies the
			// compile and method, and before run, which reads them.
			OrvaCompile *cfg = r.prepare ({ t_object () });
			cfg->generic_sharing_context = cfg;
			r.t.method->flags |= 0x10;
			ASSERT_GE (r.run ({ t_object () }), 0) << r.t.message;
			EXPECT_TRUE (called (op == 0x74 ? cc : ii)) << k->name;
			// Neither the interface id load nor the exception of a class comparison may appear.
			EXPECT_EQ (0, count_op (cfg, OP_LOADU2_MEMBASE) + count_op (cfg, OP_COND_EXC_NE_UN)) << "no inline test";
		}
		// Removes the mark so that the class no longer counts as context-dependent after its turn.
		test_context_used ().erase (k);
	}
}

} // namespace
