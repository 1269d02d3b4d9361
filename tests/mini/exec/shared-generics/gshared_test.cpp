// Generic code sharing against a started runtime: which instantiations share code, and the
// numbering, layout and filling of runtime generic context slots.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/trampolines.h"
#include "orvaeg/orvaeg.h"

namespace {

// Starts one runtime for the whole test program and checks generic sharing at two levels. The
// GenericSharing tests compile methods of several instantiations and compare code addresses, where
// equal addresses mean one shared body. The RgctxSlots tests register infos on a shared method,
// which yields slot numbers, then fill those slots for a concrete vtable or method context and
// compare the values. Registered slots and compiled code last for the whole process, so the tests
// are not independent: what an earlier one registered or compiled shifts what a later one sees.
OrvaDomain *domain;
OrvaImage *fixture;

// googletest runs this before the first test, and a failed assertion here keeps the tests from
// running, so they use domain and fixture without checking them.
class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("gshared", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_GSHARED_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = orva_assembly_get_image (assembly);
	}
};

// Initialized before main, which is what registers the environment in time. googletest owns the
// object and deletes it.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// A missing class is reported as a failure but still returned as NULL. The class is not
// initialized here; inst does that for the instantiations it builds.
OrvaClass *
cls (const char *name)
{
	OrvaClass *k = orva_class_from_name (fixture, "GShared", name);
	EXPECT_NE (k, nullptr) << name;
	return k;
}

// Closes a class with exactly one type parameter, so inst (Base, string) is Base<string>.
OrvaClass *
inst (OrvaClass *def, OrvaClass *arg)
{
	OrvaType *argv [1] = { &arg->byval_arg };
	OrvaGenericContext ctx = { orva_metadata_get_generic_inst (1, argv), NULL };
	OrvaClass *k = orva_class_inflate_generic_class (def, &ctx);
	orva_class_init (k);
	return k;
}

OrvaMethod *
method_of (OrvaClass *k, const char *name, int params)
{
	OrvaMethod *m = orva_class_get_method_from_name (k, name, params);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

// Keeps the class arguments of m and adds one method argument, so the result is closed on both
// sides.
OrvaMethod *
with_method_arg (OrvaMethod *m, OrvaClass *arg)
{
	OrvaType *argv [1] = { &arg->byval_arg };
	OrvaGenericContext ctx = { m->klass->generic_class ? m->klass->generic_class->context.class_inst : NULL,
		orva_metadata_get_generic_inst (1, argv) };
	return orva_class_inflate_generic_method (m, &ctx);
}

OrvaClass *
string_class ()
{
	return orva_defaults.string_class;
}
OrvaClass *
object_class ()
{
	return orva_defaults.object_class;
}
OrvaClass *
int_class ()
{
	return orva_defaults.int32_class;
}

// The open definition of a class's method, as shared code registers its slots.
OrvaMethod *
shared_of (OrvaMethod *m)
{
	return mini_get_shared_method (m);
}

TEST (GenericSharing, ReferenceInstantiationsShareOneBodyValueTypesDoNot)
{
	OrvaClass *list = orva_class_from_name (orva_defaults.corlib, "System.Collections.Generic", "List`1");
	ASSERT_NE (list, nullptr);
	// Strings and objects are both references of one size, so the two Add methods must have the
	// same address. An int element needs code of its own.
	gpointer of_string = orva_compile_method (method_of (inst (list, string_class ()), "Add", 1));
	gpointer of_object = orva_compile_method (method_of (inst (list, object_class ()), "Add", 1));
	gpointer of_int = orva_compile_method (method_of (inst (list, int_class ()), "Add", 1));
	EXPECT_EQ (of_string, of_object);
	EXPECT_NE (of_string, of_int);

	// a generic method over two reference types, and over a value type
	OrvaMethod *pick = method_of (inst (cls ("Base`1"), string_class ()), "Pick", 1);
	gpointer pick_s = orva_compile_method (with_method_arg (pick, string_class ()));
	gpointer pick_i = orva_compile_method (with_method_arg (pick, cls ("Item")));
	gpointer pick_v = orva_compile_method (with_method_arg (pick, int_class ()));
	EXPECT_EQ (pick_s, pick_i);
	EXPECT_NE (pick_s, pick_v);

	// the shared body's record names the open method and carries where its context lives
	OrvaJitInfo *ji = orva_jit_info_table_find (domain, (char *) of_string);
	ASSERT_NE (ji, nullptr);
	EXPECT_TRUE (ji->has_generic_jit_info);
	// Whichever instantiation was compiled first, the record names the shared method and not Add
	// of List<string>.
	EXPECT_EQ (orva_jit_info_get_method (ji), shared_of (method_of (inst (list, string_class ()), "Add", 1)));
	OrvaJitInfo *vji = orva_jit_info_table_find (domain, (char *) of_int);
	ASSERT_NE (vji, nullptr);
	EXPECT_FALSE (vji->has_generic_jit_info);
}

TEST (GenericSharing, SharingAndStaticContextNeeds)
{
	OrvaClass *base = cls ("Base`1");
	// A static context is needed only when a body is shared and cannot get its type arguments from
	// the receiver: Get can, Id and Pick cannot. With an int argument nothing is shared, so no
	// context is needed either.
	struct {
		OrvaMethod *m;
		bool sharable;
		bool static_rgctx;
	} cases [] = {
		{ method_of (inst (base, string_class ()), "Get", 0), true, false },
		{ method_of (inst (base, string_class ()), "Id", 1), true, true },
		{ with_method_arg (method_of (inst (base, string_class ()), "Pick", 1), cls ("Item")), true, true },
		{ method_of (inst (base, int_class ()), "Get", 0), false, false },
		{ with_method_arg (method_of (inst (base, string_class ()), "Pick", 1), int_class ()), false, false },
	};
	for (auto &c : cases) {
		// method_of has already reported the missing method, so the other cases can still run.
		if (!c.m)
			continue;
		SCOPED_TRACE (c.m->name);
		EXPECT_EQ (!!orva_method_is_generic_sharable (c.m, FALSE), c.sharable);
		EXPECT_EQ (!!orva_method_needs_static_rgctx_invoke (c.m, FALSE), c.static_rgctx);
	}
}

TEST (RgctxSlots, LevelsOfClassAndMethodContexts)
{
	// where slot n lives: level and word index
	struct {
		// Class arrays hold slots 0 to 2, then 3 to 9, then 10 and up, from word 1 on: slot 9 is
		// the seventh of its level, so word 7. The first method array starts at word 3 instead,
		// and its second level holds slots 3 to 13, so slot 13 is word 11.
		guint32 slot;
		bool mrgctx;
		int level;
		int word;
	} cases [] = {
		{ 0, false, 0, 1 },
		{ 2, false, 0, 3 },
		{ 3, false, 1, 1 },
		{ 9, false, 1, 7 },
		{ 10, false, 2, 1 },
		{ 0, true, 0, 3 },
		{ 2, true, 0, 5 },
		{ 3, true, 1, 1 },
		{ 13, true, 1, 11 },
		{ 14, true, 2, 1 },
	};
	OrvaClass *base = cls ("Base`1");
	OrvaMethod *get = shared_of (method_of (inst (base, string_class ()), "Get", 0));
	OrvaMethod *pick = shared_of (with_method_arg (method_of (inst (base, string_class ()), "Pick", 1), string_class ()));
	// fifteen distinct class-typed slots in each context kind
	OrvaClass *fillers [16];
	// Each filler wraps the one before: string, Base<string>, Base<Base<string>> and so on. They
	// have no open parameters, so a slot's value is the filler itself, whichever instantiation
	// fills it.
	fillers [0] = string_class ();
	for (int i = 1; i < 16; ++i) {
		OrvaType *argv [1] = { &fillers [i - 1]->byval_arg };
		OrvaGenericContext ctx = { orva_metadata_get_generic_inst (1, argv), NULL };
		fillers [i] = orva_class_inflate_generic_class (base, &ctx);
	}
	guint32 class_slots [16], method_slots [16];
	for (int i = 0; i < 16; ++i) {
		class_slots [i] = orva_method_lookup_or_register_info (get, FALSE, &fillers [i]->byval_arg, ORVA_RGCTX_INFO_KLASS,
		        mini_method_get_context (get));
		method_slots [i] = orva_method_lookup_or_register_info (pick, TRUE, &fillers [i]->byval_arg, ORVA_RGCTX_INFO_KLASS,
		        mini_method_get_context (pick));
		// Holds only if no slot was registered on Base or Pick before, so a test that registers
		// some, also through a subclass of Base, has to run later.
		EXPECT_EQ (class_slots [i], (guint32) i);
		EXPECT_EQ (method_slots [i], ORVA_RGCTX_SLOT_MAKE_MRGCTX (i));
	}
	OrvaVTable *vt = orva_class_vtable (domain, inst (base, string_class ()));
	OrvaGenericInst *minst = orva_method_get_context (with_method_arg (method_of (inst (base, string_class ()), "Pick", 1), string_class ()))->method_inst;
	gpointer mrgctx = orva_method_lookup_rgctx (vt, minst);
	// Asking again with the same vtable and arguments must give the same context, or filled slots
	// would be lost.
	EXPECT_EQ (mrgctx, orva_method_lookup_rgctx (vt, minst));
	for (auto &c : cases) {
		SCOPED_TRACE (testing::Message () << "slot " << c.slot << (c.mrgctx ? " mrgctx" : " class"));
		gpointer value = NULL;
		if (c.mrgctx)
			orva_method_fill_runtime_generic_context (mrgctx, c.slot, &value);
		else
			orva_class_fill_runtime_generic_context (vt, c.slot, &value);
		EXPECT_EQ (value, fillers [c.slot]);
		// Read after the fill, so this also works when the fill is what sets the array up.
		gpointer *array = c.mrgctx ? (gpointer *) mrgctx : (gpointer *) vt->runtime_generic_context;
		// Walks from array to array. The link is in word 0, except in the first method array,
		// where it is in word 2: method slot 14 is reached through word 2, then word 0.
		for (int l = 0; l < c.level; ++l)
			array = (gpointer *) array [(l == 0 && c.mrgctx) ? 2 : 0];
		ASSERT_NE (array, nullptr);
		EXPECT_EQ (array [c.word], fillers [c.slot]);
		// the generated fetch reads the same word
		gpointer (*fetch) (gpointer) = (gpointer (*) (gpointer)) orva_create_rgctx_lazy_fetch_trampoline (
		        c.mrgctx ? ORVA_RGCTX_SLOT_MAKE_MRGCTX (c.slot) : c.slot);
		// The fetch code takes the method context for method slots but the vtable, not its context
		// array, for class slots.
		EXPECT_EQ (fetch (c.mrgctx ? mrgctx : (gpointer) vt), fillers [c.slot]);
	}
}

TEST (RgctxSlots, EqualInfosShareASlotCastCachesNever)
{
	OrvaClass *sub = cls ("Sub`1");
	// slots of Sub's own context, registered on behalf of its constructor
	OrvaMethod *own = shared_of (method_of (inst (sub, string_class ()), ".ctor", 0));
	OrvaGenericContext *ctx = mini_method_get_context (own);
	OrvaType *t = &cls ("Item")->byval_arg;
	guint32 a = orva_method_lookup_or_register_info (own, FALSE, t, ORVA_RGCTX_INFO_KLASS, ctx);
	guint32 b = orva_method_lookup_or_register_info (own, FALSE, t, ORVA_RGCTX_INFO_KLASS, ctx);
	// Same type, same info kind, same slot: asking twice must not use up a number.
	EXPECT_EQ (a, b);
	guint32 c = orva_method_lookup_or_register_info (own, FALSE, t, ORVA_RGCTX_INFO_CAST_CACHE, ctx);
	guint32 d = orva_method_lookup_or_register_info (own, FALSE, t, ORVA_RGCTX_INFO_CAST_CACHE, ctx);
	// A cast cache is a mutable cell, so each request gets a slot of its own even for the same
	// type.
	EXPECT_NE (c, d);
	EXPECT_NE (c, a);
	// the parent keeps those numbers for its subclass: its next slot comes after them
	OrvaMethod *base_get = shared_of (method_of (inst (cls ("Base`1"), string_class ()), "Get", 0));
	// Any info that is new to Base will do here, since only the number it receives matters.
	guint32 parent = orva_method_lookup_or_register_info (base_get, FALSE, &cls ("Leaf")->byval_arg, ORVA_RGCTX_INFO_VTABLE,
	        mini_method_get_context (base_get));
	EXPECT_NE (parent, a);
	EXPECT_NE (parent, c);
	EXPECT_NE (parent, d);
	// and a slot the parent registers is seen, inflated, from a subclass instance's context
	OrvaMethod *base_id = shared_of (method_of (inst (cls ("Base`1"), string_class ()), "Id", 1));
	OrvaClass *base_def = cls ("Base`1");
	// Registers Base's own open T, which has no value until some instance gives it one.
	guint32 tslot = orva_method_lookup_or_register_info (base_id, FALSE, base_def->generic_container->context.class_inst->type_argv [0],
	        ORVA_RGCTX_INFO_KLASS, mini_method_get_context (base_id));
	gpointer value = NULL;
	orva_class_fill_runtime_generic_context (orva_class_vtable (domain, inst (sub, cls ("Item"))), tslot, &value);
	// Sub<Item> passes its argument on to Base, so T is Item there. Leaf takes no argument, and
	// its base class fixes T as string.
	EXPECT_EQ (value, cls ("Item"));
	value = NULL;
	orva_class_fill_runtime_generic_context (orva_class_vtable (domain, cls ("Leaf")), tslot, &value);
	EXPECT_EQ (value, string_class ());
}

// Input and result of one thread. Both entries name the same vtable and slot, but each has its own
// result, so the threads share no test data that is written.
struct Race {
	OrvaVTable *vt;
	guint32 slot;
	gpointer got;
};

void *
race_fill (void *arg)
{
	Race *r = (Race *) arg;
	// A new thread has to be attached to the runtime before it calls into it.
	orva_thread_attach (domain);
	orva_class_fill_runtime_generic_context (r->vt, r->slot, &r->got);
	return NULL;
}

TEST (RgctxSlots, ConcurrentFillsAgreeOnOneValue)
{
	OrvaClass *base = cls ("Base`1");
	OrvaMethod *get = shared_of (method_of (inst (base, string_class ()), "Get", 0));
	// every cast cache is a new cell, so two racing fills could store different ones
	guint32 slot = orva_method_lookup_or_register_info (get, FALSE, &cls ("Item")->byval_arg, ORVA_RGCTX_INFO_CAST_CACHE,
	        mini_method_get_context (get));
	// Base<Item> has its own vtable, so the slot just registered on the open method has not been
	// filled for it yet.
	OrvaVTable *vt = orva_class_vtable (domain, inst (base, cls ("Item")));
	Race races [2] = { { vt, slot, NULL }, { vt, slot, NULL } };
	pthread_t threads [2];
	for (int i = 0; i < 2; ++i)
		pthread_create (&threads [i], NULL, race_fill, &races [i]);
	for (int i = 0; i < 2; ++i)
		pthread_join (threads [i], NULL);
	ASSERT_NE (races [0].got, nullptr);
	EXPECT_EQ (races [0].got, races [1].got);
	gpointer again = NULL;
	orva_class_fill_runtime_generic_context (vt, slot, &again);
	// A later fill must return the stored cell, not make a third one.
	EXPECT_EQ (again, races [0].got);
	// Word 1 of the cell holds the class the cache is for.
	EXPECT_EQ (((gpointer *) again) [1], cls ("Item"));
}

TEST (RgctxSlots, FieldOffsetsOfValueTypesLeaveOutTheHeader)
{
	OrvaClass *pair = cls ("Pair`1");
	OrvaClass *pair_s = inst (pair, string_class ());
	// Offsets must be laid out before the fields are used below.
	orva_class_setup_fields (pair_s);
	OrvaClassField *first = orva_class_get_field_from_name (pair_s, "First");
	OrvaClassField *shared_static = orva_class_get_field_from_name (pair_s, "Shared");
	ASSERT_NE (first, nullptr);
	ASSERT_NE (shared_static, nullptr);
	OrvaMethod *get = shared_of (method_of (inst (cls ("Base`1"), string_class ()), "Get", 0));
	OrvaVTable *vt = orva_class_vtable (domain, inst (cls ("Base`1"), string_class ()));
	guint32 s1 = orva_method_lookup_or_register_info (get, FALSE, first, ORVA_RGCTX_INFO_FIELD_OFFSET, mini_method_get_context (get));
	guint32 s2 = orva_method_lookup_or_register_info (get, FALSE, shared_static, ORVA_RGCTX_INFO_FIELD_OFFSET, mini_method_get_context (get));
	// v2 starts at 1, so an expected offset of 0 would still have to be written by the fill.
	gpointer v1 = NULL, v2 = (gpointer) 1;
	orva_class_fill_runtime_generic_context (vt, s1, &v1);
	orva_class_fill_runtime_generic_context (vt, s2, &v2);
	// First is the first instance field, so its offset is just the header size, and taking the
	// header off leaves 0. The static field is not stored behind a header, so its offset is passed
	// on unchanged.
	EXPECT_EQ (GPOINTER_TO_INT (v1), 0);
	EXPECT_EQ (GPOINTER_TO_INT (v2), (int) orva_field_get_offset (orva_class_get_field_from_name (pair_s, "Shared")));
}

// The option decides what is compiled shared; methods compiled before keep their code.
TEST (GenericSharing, OptionNoneSharesNothingCollectionsOnlyTheLibrarysCollections)
{
	OrvaClass *base = cls ("Sub`1");
	OrvaClass *list = orva_class_from_name (orva_defaults.corlib, "System.Collections.Generic", "List`1");
	struct {
		const char *option;
		bool base_shared;
		bool list_shared;
	} cases [] = {
		{ "none", false, false },
		{ "collections", false, true },
		{ "all", true, true },
	};
	OrvaClass *arg = cls ("Item");
	for (auto &c : cases) {
		SCOPED_TRACE (c.option);
		setenv ("ORVA_GENERIC_SHARING", c.option, 1);
		// The mode is remembered once read, so setting the variable has no effect until this
		// reset.
		orva_generic_sharing_reset_mode ();
		// two reference instantiations no earlier case compiled
		arg = inst (cls ("Base`1"), arg);
		OrvaClass *one = inst (base, arg);
		// An array is a reference type too, so one and two differ in their argument but could
		// share a body.
		OrvaClass *two = inst (base, orva_array_class_get (arg, 1));
		gpointer c1 = orva_compile_method (method_of (one, ".ctor", 0));
		gpointer c2 = orva_compile_method (method_of (two, ".ctor", 0));
		EXPECT_EQ (c1 == c2, c.base_shared);
		gpointer d1 = orva_compile_method (method_of (inst (list, one), "Clear", 0));
		gpointer d2 = orva_compile_method (method_of (inst (list, two), "Clear", 0));
		// The elements of both lists are references of types new in this round, so the library's
		// list is tested under the current option as well.
		EXPECT_EQ (d1 == d2, c.list_shared);
	}
	// The variable and the remembered mode outlive the test, so both are put back for the tests
	// that follow.
	unsetenv ("ORVA_GENERIC_SHARING");
	orva_generic_sharing_reset_mode ();
}

TEST (RgctxSlots, InfoTypeNames)
{
	EXPECT_STREQ (orva_rgctx_info_type_to_str (ORVA_RGCTX_INFO_KLASS), "KLASS");
	EXPECT_STREQ (orva_rgctx_info_type_to_str (ORVA_RGCTX_INFO_NULLABLE_CLASS_UNBOX), "NULLABLE_CLASS_UNBOX");
	// A number without a name yields a fixed text instead of NULL, so the result can always be
	// printed.
	EXPECT_STREQ (orva_rgctx_info_type_to_str (26), "<UNKNOWN RGCTX INFO TYPE>");
}

} // namespace
