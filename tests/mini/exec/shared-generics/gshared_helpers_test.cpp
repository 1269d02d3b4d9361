// The helpers around generic sharing against the started runtime of gshared_test.cpp: shared and
// partially shared instantiations, contexts, shared-type answers, generic virtual calls and the
// helpers of value-type-shared code.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "metadata/loader/mempool.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/method-records.h"
#include "mini/driver/jit-stats.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/shared-generics.h"
#include "mini/front-end/method-to-ir.h"
#include "orvaeg/orvaeg.h"

namespace {

// Checks the helpers around generic sharing by building closed instantiations of the fixture's
// open classes and asking each helper about them. cls finds a definition, inflate and
// with_method_args close its class and method parameters, and the tests then compare class, method
// or code pointers, or read the type arguments of the result. The later tests also compile and run
// code, so they need the domain to be current before the first lookup opens the fixture image.
// Much of the checking rests on pointer identity: the same instantiation asked for twice is
// expected to be the same object.
OrvaClass *
cls (const char *name)
{
	// Opened on first use and kept, because no domain exists yet when static objects are
	// initialized.
	static OrvaImage *image;
	if (!image)
		image = orva_assembly_get_image (orva_domain_assembly_open (orva_domain_get (), ORVA_GSHARED_FIXTURE));
	OrvaClass *k = orva_class_from_name (image, "GShared", name);
	EXPECT_NE (k, nullptr) << name;
	if (k)
		orva_class_init (k);
	return k;
}

// Takes at most four classes, the size of argv, and hands over their by-value types in the order
// given.
OrvaGenericInst *
inst_of (std::initializer_list<OrvaClass *> args)
{
	OrvaType *argv [4];
	int n = 0;
	for (OrvaClass *a : args)
		argv [n++] = &a->byval_arg;
	return orva_metadata_get_generic_inst (n, argv);
}

// Closes only the class parameters; the method half of the context stays NULL. The class is
// initialized before it is returned, so callers can go straight to its methods.
OrvaClass *
inflate (OrvaClass *def, std::initializer_list<OrvaClass *> args)
{
	OrvaGenericContext ctx = { inst_of (args), NULL };
	OrvaClass *k = orva_class_inflate_generic_class (def, &ctx);
	orva_class_init (k);
	return k;
}

// Adds method arguments while keeping the class arguments m already has: Pick of Base<string> with
// int becomes Base<string>.Pick<int>. For a method of a class that is not an instantiation, such
// as Gv.Name, the class half is NULL.
OrvaMethod *
with_method_args (OrvaMethod *m, std::initializer_list<OrvaClass *> args)
{
	OrvaGenericContext ctx = { m->klass->generic_class ? m->klass->generic_class->context.class_inst : NULL,
		inst_of (args) };
	return orva_class_inflate_generic_method (m, &ctx);
}

OrvaClass *str () { return orva_defaults.string_class; }
OrvaClass *obj () { return orva_defaults.object_class; }
OrvaClass *i4 () { return orva_defaults.int32_class; }

// VAR is a parameter of a class and MVAR one of a method; either means the position is still open.
bool
is_param (OrvaType *t)
{
	return t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR;
}

TEST (SharingHelpers, SharableAndPartiallySharableInstantiations)
{
	OrvaClass *two = cls ("Two`2");
	// The two answers exclude each other. Only references gives full sharing, a mix such as
	// <string, int> gives partial sharing, and <int, int> gives neither.
	struct {
		std::initializer_list<OrvaClass *> args;
		bool sharable, partially;
	} cases [] = {
		{ { str (), obj () }, true, false },
		{ { str (), i4 () }, false, true },
		{ { i4 (), i4 () }, false, false },
	};
	for (auto &c : cases) {
		OrvaClass *k = inflate (two, c.args);
		SCOPED_TRACE (k->name);
		// The double negation turns a gboolean into a plain bool, so any nonzero answer compares
		// equal to true.
		EXPECT_EQ (c.sharable, !!mini_class_is_generic_sharable (k));
		EXPECT_EQ (c.partially, !!orva_is_partially_sharable_inst (k->generic_class->context.class_inst));
	}
	// A class without type parameters has nothing to share.
	EXPECT_FALSE (mini_class_is_generic_sharable (cls ("Item")));
}

TEST (SharingHelpers, SharedMethodKeepsTheValueTypeArgumentsOfAPartialInstantiation)
{
	OrvaClass *two = cls ("Two`2");
	OrvaMethod *open_put = orva_class_get_method_from_name (two, "Put", 2);
	// references only: the open definition itself
	OrvaMethod *all_refs = orva_class_get_method_from_name (inflate (two, { str (), obj () }), "Put", 2);
	// Two<string, object>.Put has to map to the same method as the open Put, which is why the
	// klass is checked for not being inflated.
	OrvaMethod *shared = mini_get_shared_method_full (all_refs, FALSE, FALSE);
	EXPECT_EQ (mini_get_shared_method (open_put), shared);
	EXPECT_FALSE (shared->klass->is_inflated);
	// a reference and an int: the reference becomes its parameter, the int stays
	OrvaMethod *mixed = orva_class_get_method_from_name (inflate (two, { str (), i4 () }), "Put", 2);
	OrvaMethod *partial = mini_get_shared_method_full (mixed, FALSE, FALSE);
	// Fatal, since the class arguments are read through this pointer next.
	ASSERT_TRUE (partial->klass->generic_class);
	OrvaGenericInst *ci = partial->klass->generic_class->context.class_inst;
	ASSERT_EQ (2u, ci->type_argc);
	// Two<string, int> comes out as Two<T, int>: position 0 is open again and position 1 is still
	// I4.
	EXPECT_TRUE (is_param (ci->type_argv [0]));
	EXPECT_EQ (ORVA_TYPE_I4, ci->type_argv [1]->type);
	// The short form must return the identical method, not just an equal one, or one body could be
	// compiled under two keys.
	EXPECT_EQ (partial, mini_get_shared_method (mixed));
}

TEST (SharingHelpers, ContextsContainersAndObjectContexts)
{
	OrvaClass *base = cls ("Base`1");
	OrvaClass *of_string = inflate (base, { str () });
	// An instantiation leads back to its definition, and a definition is its own container.
	EXPECT_EQ (base, mini_class_get_container_class (of_string));
	EXPECT_EQ (base, mini_class_get_container_class (base));

	// equal element by element even when built separately; a different argument differs
	OrvaType *a1 [1] = { &str ()->byval_arg }, *a2 [1] = { &str ()->byval_arg }, *a3 [1] = { &obj ()->byval_arg };
	OrvaGenericContext c1 = { orva_metadata_get_generic_inst (1, a1), NULL };
	OrvaGenericContext c2 = { orva_metadata_get_generic_inst (1, a2), NULL };
	OrvaGenericContext c3 = { orva_metadata_get_generic_inst (1, a3), NULL };
	EXPECT_TRUE (orva_generic_context_equal_deep (&c1, &c2));
	EXPECT_FALSE (orva_generic_context_equal_deep (&c1, &c3));

	// Base<T>.Pick<U>: one Object for the class and one for the method
	OrvaMethod *pick = orva_class_get_method_from_name (base, "Pick", 1);
	// Pick has a parameter of its own besides the class's T, so both halves of the context are
	// filled.
	OrvaGenericContext oc = orva_method_construct_object_context (pick);
	ASSERT_TRUE (oc.class_inst && oc.method_inst);
	EXPECT_EQ (ORVA_TYPE_OBJECT, oc.class_inst->type_argv [0]->type);
	EXPECT_EQ (ORVA_TYPE_OBJECT, oc.method_inst->type_argv [0]->type);
	// Get has no parameters of its own, so the method half must stay NULL instead of becoming an
	// empty instantiation.
	OrvaGenericContext only_class = orva_method_construct_object_context (orva_class_get_method_from_name (base, "Get", 0));
	EXPECT_TRUE (only_class.class_inst && !only_class.method_inst);
}

TEST (SharingHelpers, MethodOfAnotherInstantiationKeepsItsMethodArguments)
{
	OrvaClass *base = cls ("Base`1");
	OrvaMethod *pick_int = with_method_args (orva_class_get_method_from_name (inflate (base, { str () }), "Pick", 1), { i4 () });
	OrvaClass *of_object = inflate (base, { obj () });
	// Moves Base<string>.Pick<int> over to Base<object>: the class argument changes from string to
	// object, while the method argument int is carried along.
	OrvaMethod *m = orva_class_get_method_generic (of_object, pick_int);
	ASSERT_NE (nullptr, m);
	EXPECT_EQ (of_object, m->klass);
	OrvaGenericContext *ctx = orva_method_get_context (m);
	ASSERT_TRUE (ctx && ctx->method_inst);
	EXPECT_EQ (ORVA_TYPE_I4, ctx->method_inst->type_argv [0]->type);
	// a class that does not have the method
	EXPECT_EQ (nullptr, orva_class_get_method_generic (cls ("Item"), pick_int));
}

TEST (SharingHelpers, PatchTypesOfSlotInfos)
{
	// The patch type follows from what the slot describes: the infos about a class are patched
	// with a class, and the field offset with a field.
	struct {
		int info;
		int patch;
	} cases [] = {
		{ ORVA_RGCTX_INFO_KLASS, ORVA_PATCH_INFO_CLASS },
		{ ORVA_RGCTX_INFO_STATIC_DATA, ORVA_PATCH_INFO_CLASS },
		{ ORVA_RGCTX_INFO_CAST_CACHE, ORVA_PATCH_INFO_CLASS },
		{ ORVA_RGCTX_INFO_NULLABLE_CLASS_UNBOX, ORVA_PATCH_INFO_CLASS },
		{ ORVA_RGCTX_INFO_FIELD_OFFSET, ORVA_PATCH_INFO_FIELD },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.patch, mini_rgctx_info_type_to_patch_info_type (c.info)) << orva_rgctx_info_type_to_str (c.info);
}

TEST (SharingHelpers, ValueTypeMarksOfASharingContext)
{
	// a parameter copy with serial 1 stands for a value type shared by its size
	OrvaClass *two = cls ("Two`2");
	OrvaGenericInst *open = two->generic_container->context.class_inst;
	// Both the parameter and the type around it are copied to locals, so setting the serial does
	// not mark the open definition that other tests use.
	OrvaGenericParam vt_param = *open->type_argv [1]->data.generic_param;
	vt_param.serial = 1;
	OrvaType vt_var = *open->type_argv [1];
	vt_var.data.generic_param = &vt_param;
	OrvaType *argv [2] = { open->type_argv [0], &vt_var };
	OrvaGenericContext ctx = { orva_metadata_get_generic_inst (2, argv), NULL };
	OrvaMemPool *mp = orva_mempool_new ();
	OrvaGenericSharingContext gsctx = {};
	// The context <T0, marked T1> should give the flags 0 and 1. There is no method instantiation,
	// so the method flags stay NULL.
	mini_init_gsctx (NULL, mp, &ctx, &gsctx);
	ASSERT_NE (nullptr, gsctx.var_is_vt);
	EXPECT_EQ (nullptr, gsctx.mvar_is_vt);
	EXPECT_EQ (0, gsctx.var_is_vt [0]);
	EXPECT_EQ (1, gsctx.var_is_vt [1]);

	OrvaCompile cfg;
	memset (&cfg, 0, sizeof (cfg));
	cfg.generic_sharing_context = &gsctx;
	EXPECT_FALSE (mini_type_var_is_vt (&cfg, open->type_argv [0]));
	// The query passes the unmarked original type, so a true answer has to come from the sharing
	// context by parameter position, not from the type's own serial.
	EXPECT_TRUE (mini_type_var_is_vt (&cfg, open->type_argv [1]));
	// Without a sharing context the same type is no longer taken for a value type.
	cfg.generic_sharing_context = NULL;
	EXPECT_FALSE (mini_type_var_is_vt (&cfg, open->type_argv [1]));
	// Destroyed last, because the context set up with this pool is read up to here.
	orva_mempool_destroy (mp);
}

TEST (SharingHelpers, SharedTypesSizesAndUnderlyingTypes)
{
	OrvaClass *pair_of_string = inflate (cls ("Pair`1"), { str () });
	// The open T of Base, used here as a type in its own right.
	OrvaType *var = cls ("Base`1")->generic_container->context.class_inst->type_argv [0];
	OrvaCompile cfg;
	memset (&cfg, 0, sizeof (cfg));
	// Sizes are those of a 32-bit stack: references and pointers take 4 bytes, and the struct
	// takes 4 for its int plus 4 for its reference, 8 in all.
	struct {
		const char *name;
		OrvaType *t;
		int size;
		bool vtype;
		int underlying; // element type of the underlying type
	} cases [] = {
		{ "int", &i4 ()->byval_arg, 4, false, ORVA_TYPE_I4 },
		{ "long", &orva_defaults.int64_class->byval_arg, 8, false, ORVA_TYPE_I8 },
		{ "a struct of an int and a reference", &pair_of_string->byval_arg, 8, true, ORVA_TYPE_GENERICINST },
		{ "a type parameter stands for a reference", var, 4, false, ORVA_TYPE_OBJECT },
		{ "a by-reference type is a pointer", &i4 ()->this_arg, 4, false, ORVA_TYPE_I },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		int align = 0;
		// Both size functions must agree. They differ in the type of the alignment result and in
		// the last argument, which is passed as FALSE.
		EXPECT_EQ (c.size, mini_type_stack_size (NULL, c.t, &align));
		EXPECT_GE (align, 4);
		guint32 ualign = 0;
		EXPECT_EQ (c.size, mini_type_stack_size_full (NULL, c.t, &ualign, FALSE));
		EXPECT_EQ (c.vtype, !!mini_type_is_vtype (&cfg, c.t));
		EXPECT_EQ (c.underlying, mini_type_get_underlying_type (NULL, c.t)->type);
	}
	EXPECT_EQ (ORVA_TYPE_OBJECT, mini_get_basic_type_from_generic (NULL, var)->type);
}

TEST (SharingHelpers, GenericVirtualCallCompilesTheOverride)
{
	OrvaDomain *domain = orva_domain_get ();
	// Taken before the first call, because the counter covers the whole process; only the
	// difference of two is checked at the end.
	gint32 calls = orva_jit_stats.generic_virtual_invocations;
	// a class overriding the method: the override's code, `this' unchanged
	OrvaObject *sub = orva_object_new (domain, cls ("GvSub"));
	OrvaMethod *name_int = with_method_args (orva_class_get_method_from_name (cls ("Gv"), "Name", 0), { i4 () });
	gpointer this_arg = nullptr;
	gpointer code = orva_helper_compile_generic_method (sub, name_int, &this_arg);
	EXPECT_EQ ((gpointer) sub, this_arg);
	// The code address is mapped back to its method, which shows whose body was chosen: the method
	// asked for belongs to Gv, the one found to GvSub.
	OrvaJitInfo *ji = orva_jit_info_table_find (domain, (char *) code);
	ASSERT_NE (nullptr, ji);
	OrvaMethod *ran = orva_jit_info_get_method (ji);
	EXPECT_EQ (cls ("GvSub"), ran->klass);
	EXPECT_EQ (ORVA_TYPE_I4, orva_method_get_context (ran)->method_inst->type_argv [0]->type);

	// a boxed struct called through an interface: `this' is its contents
	int x = 5;
	OrvaObject *boxed = orva_value_box (domain, cls ("SGv"), &x);
	OrvaMethod *size_int = with_method_args (orva_class_get_method_from_name (cls ("IGv"), "Size", 0), { i4 () });
	code = orva_helper_compile_generic_method (boxed, size_int, &this_arg);
	// The struct's code expects a pointer to its fields, which start right after the object header
	// in the box.
	EXPECT_EQ ((gpointer) ((char *) boxed + sizeof (OrvaObject)), this_arg);
	ji = orva_jit_info_table_find (domain, (char *) code);
	ASSERT_NE (nullptr, ji);
	EXPECT_EQ (cls ("SGv"), orva_jit_info_get_method (ji)->klass);
	EXPECT_EQ (calls + 2, orva_jit_stats.generic_virtual_invocations);
}

TEST (SharingHelpers, ConstrainedCallsBoxOnlyForObjectsOwnMethods)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaMethod *to_string = orva_class_get_method_from_name (obj (), "ToString", 0);
	// One int serves as the contents of either struct, so Named and Plain are both called on the
	// same four bytes.
	int value = 7;
	OrvaObject *item = orva_object_new (domain, cls ("Item"));
	// mp is the address of the storage in each case: for a struct the value itself, for a class
	// the cell that holds the reference. Plain and Item therefore end in Object's ToString, which
	// prints the type name.
	struct {
		const char *name;
		OrvaClass *klass;
		gpointer mp;
		const char *want;
	} cases [] = {
		{ "a struct's own override gets its address", cls ("Named"), &value, "named 7" },
		{ "a struct without one is boxed for Object's", cls ("Plain"), &value, "GShared.Plain" },
		{ "a class's receiver is the reference stored there", cls ("Item"), &item, "GShared.Item" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		OrvaObject *res = orva_gsharedvt_constrained_call (c.mp, to_string, c.klass, FALSE, NULL);
		ASSERT_NE (nullptr, res);
		char *text = orva_string_to_utf8 ((OrvaString *) res);
		EXPECT_STREQ (c.want, text);
		// The conversion returned a fresh buffer that the caller owns.
		orvaeg_g_free (text);
	}
}

TEST (SharingHelpers, ValueCopyOfValuesAndReferences)
{
	OrvaDomain *domain = orva_domain_get ();
	int src = 42, dst = 0;
	orva_gsharedvt_value_copy (&dst, &src, cls ("Plain"));
	EXPECT_EQ (42, dst);
	OrvaObject *item = orva_object_new (domain, cls ("Item"));
	// Starts out zeroed, so finding item there proves that the copy stored it. For a class the
	// reference is copied, not the object's fields.
	OrvaObject **cell = (OrvaObject **) orva_domain_alloc0 (domain, sizeof (OrvaObject *));
	orva_gsharedvt_value_copy (cell, &item, cls ("Item"));
	EXPECT_EQ (item, *cell);
}

TEST (SharingHelpers, SharingContextOfCompiledCode)
{
	OrvaClass *base = cls ("Base`1");
	gpointer shared = orva_compile_method (orva_class_get_method_from_name (inflate (base, { str () }), "Get", 0));
	gpointer own = orva_compile_method (orva_class_get_method_from_name (inflate (base, { i4 () }), "Get", 0));
	// The body for string serves other reference types too, so it must carry a context record; the
	// body for int belongs to one instantiation and has none.
	EXPECT_NE (nullptr, orva_get_generic_context_from_code ((guint8 *) shared));
	EXPECT_EQ (nullptr, orva_get_generic_context_from_code ((guint8 *) own));
}

} // namespace
