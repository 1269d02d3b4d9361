// Interning of generic instantiations, generic classes, instantiated signatures and inflated
// methods in image sets, and the cleaning of the sets of an unloaded image.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "metadata/types/class-setup.h"
#include "tests/metadata/sig_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Two images whose classes the tests mix to choose the image set an instantiation lands in. The
// sets outlive a test, so TearDown cleans both images while the members still exist; a test that
// makes further images must clean those itself before they go away.
struct GenericSets : ::testing::Test {
	FakeImage a{ "a.dll" };
	FakeImage b{ "b.dll" };
	void SetUp () override { double_reset_services (); }
	void TearDown () override
	{
		orva_metadata_clean_for_image (a.image);
		orva_metadata_clean_for_image (b.image);
	}
	static OrvaType prim (guint8 code)
	{
		OrvaType t{};
		t.type = code;
		return t;
	}
	// A generic class of one parameter, T, from TypeDef `row` and its GenericParam row.
	static OrvaClass *generic_class (FakeImage &img, guint32 row, const char *name)
	{
		// GenericParam: Number, Flags, Owner (TypeOrMethodDef), Name
		img.set_table (ORVA_TABLE_GENERICPARAM, 4, { { 0, 0, row << 1, img.add_string ("T") } });
		// The row is set first because the container is expected as soon as the class is made. Its
		// owner is a coded index with low bit 0 for TypeDef, so row 2 is stored as 4.
		OrvaClass *k = &FakeClass (img, ORVA_TOKEN_TYPE_DEF | row, name).klass;
		// ASSERT_ macros need a void function and this one returns a class, so a missing container
		// aborts instead.
		if (!k->generic_container)
			abort ();
		return k;
	}
};

TEST_F (GenericSets, InstantiationsAreInternedWithUniqueIds)
{
	FakeClass ka (a, 0x02000001, "A");
	FakeClass kb (b, 0x02000001, "B");
	OrvaType *args [] = { &ka.klass.byval_arg, &kb.klass.byval_arg };
	OrvaGenericInst *g1 = orva_metadata_get_generic_inst (2, args);
	// The duplicates sit at other addresses, so getting g1 back shows that lists are compared by
	// the types they hold, not by pointer.
	OrvaType *copies [] = { orva_metadata_type_dup (nullptr, args [0]),
		orva_metadata_type_dup (nullptr, args [1]) };
	OrvaGenericInst *g2 = orva_metadata_get_generic_inst (2, copies);
	EXPECT_EQ (g1, g2);
	EXPECT_NE (g1->id, 0u);
	EXPECT_FALSE (g1->is_open);
	OrvaType *reversed [] = { args [1], args [0] };
	OrvaGenericInst *g3 = orva_metadata_get_generic_inst (2, reversed);
	EXPECT_NE (g3, g1);
	EXPECT_NE (g3->id, g1->id);
	// The interned record holds copies of the arguments.
	EXPECT_NE (g1->type_argv [0], args [0]);
	// The set kept g1 and took nothing from the second request, so the copies are still the test's
	// to free.
	orva_metadata_free_type (copies [0]);
	orva_metadata_free_type (copies [1]);

	// A key on the stack (id 0) compares by its arguments.
	std::vector<char> keybuf (sizeof (OrvaGenericInst) + 2 * sizeof (OrvaType *));
	OrvaGenericInst *key = (OrvaGenericInst *) keybuf.data ();
	key->id = 0;
	key->type_argc = 2;
	key->is_open = 0;
	key->type_argv [0] = args [0];
	key->type_argv [1] = args [1];
	EXPECT_TRUE (orva_metadata_generic_inst_equal (g1, key));
	EXPECT_FALSE (orva_metadata_generic_inst_equal (g1, g3));
	// Equal keys must hash alike, or a lookup with the stack key would search the wrong bucket.
	EXPECT_EQ (orva_metadata_generic_inst_hash (g1), orva_metadata_generic_inst_hash (key));
}

TEST_F (GenericSets, PrimitiveListsLandInTheCoreLibrarySet)
{
	// A stand-in core library, so that cleaning it drops nothing the other tests hold.
	FakeImage corlib{ "corlib.dll" };
	OrvaImage *real = orva_defaults.corlib;
	orva_defaults.corlib = corlib.image;
	OrvaType i4 = prim (ORVA_TYPE_I4), str = prim (ORVA_TYPE_STRING);
	OrvaType *args [] = { &i4, &str };
	OrvaGenericInst *g = orva_metadata_get_generic_inst (2, args);
	// Read the id now, since cleaning the core library drops g. The later check compares ids
	// because a new record may get the old address.
	guint32 id = g->id;
	// Cleaning another image leaves it alone; cleaning the core library drops it.
	orva_metadata_clean_for_image (a.image);
	EXPECT_EQ (orva_metadata_get_generic_inst (2, args), g);
	orva_metadata_clean_for_image (corlib.image);
	EXPECT_NE (orva_metadata_get_generic_inst (2, args)->id, id);
	orva_metadata_clean_for_image (corlib.image);
	orva_defaults.corlib = real;
}

TEST_F (GenericSets, GenericClassesAndTheDefinitionsOwnInstantiation)
{
	FakeClass plain (a, 0x02000001, "Plain");
	OrvaClass *list = generic_class (a, 2, "List`1");
	OrvaGenericContainer &container = *list->generic_container;
	EXPECT_TRUE (container.context.class_inst->is_open);

	// Instantiating a definition over its own parameters leads back to the definition, so
	// cached_class is filled at once.
	OrvaGenericClass *own =
	        orva_metadata_lookup_generic_class (list, container.context.class_inst, FALSE);
	EXPECT_EQ (own->cached_class, list);
	EXPECT_EQ (own->container_class, list);
	EXPECT_EQ (orva_metadata_lookup_generic_class (list, container.context.class_inst, FALSE),
	        own);

	OrvaType i4 = prim (ORVA_TYPE_I4);
	OrvaType *args [] = { &i4 };
	OrvaGenericInst *over_int = orva_metadata_get_generic_inst (1, args);
	OrvaGenericClass *closed = orva_metadata_lookup_generic_class (list, over_int, FALSE);
	EXPECT_NE (closed, own);
	EXPECT_EQ (closed->cached_class, nullptr);
	// The dynamic flag is part of the key, so the same class and arguments give a second record.
	OrvaGenericClass *dynamic = orva_metadata_lookup_generic_class (list, over_int, TRUE);
	EXPECT_NE (dynamic, closed);
	EXPECT_TRUE (dynamic->is_dynamic);
	// With the flag set, the open instantiation is not tied to the definition: it is marked
	// is_type_builder_open and cached_class stays null.
	OrvaGenericClass *tb_open =
	        orva_metadata_lookup_generic_class (list, container.context.class_inst, TRUE);
	EXPECT_TRUE (tb_open->is_type_builder_open);
	EXPECT_EQ (tb_open->cached_class, nullptr);

	// The same instance parsed from a blob: GENERICINST CLASS List<I4>.
	guint32 idx = a.add_blob ({ 0x15, 0x12, typedef_dor (2), 0x01, 0x08 });
	OrvaType *t = orva_metadata_parse_type (a.image, 0, 0, a.blob_data (idx), nullptr);
	ASSERT_NE (t, nullptr);
	EXPECT_EQ (t->type, ORVA_TYPE_GENERICINST);
	EXPECT_EQ (t->data.generic_class, closed);
	EXPECT_TRUE (orva_type_generic_inst_is_valuetype (t) == FALSE);
	// An argument count the blob cannot hold.
	guint32 bad = a.add_blob ({ 0x15, 0x12, typedef_dor (2), 0x7f, 0x08 });
	// The count says 0x7f, 127 arguments, but only the byte 0x08 follows, so parsing must return
	// null.
	EXPECT_EQ (orva_metadata_parse_type (a.image, 0, 0, a.blob_data (bad), nullptr), nullptr);
	// A non-generic class is refused.
	guint32 np = a.add_blob ({ 0x15, 0x12, typedef_dor (1), 0x01, 0x08 });
	EXPECT_EQ (orva_metadata_parse_type (a.image, 0, 0, a.blob_data (np), nullptr), nullptr);
	orva_metadata_clean_for_image (a.image);
}

TEST_F (GenericSets, InstantiatingOpenLists)
{
	OrvaGenericParam params [2] = {};
	OrvaGenericContainer container = {};
	container.type_argc = 2;
	container.type_params = params;
	container.image = b.image;
	params [0].owner = params [1].owner = &container;
	// params [0].num stays 0 from the zero initializer. num is the position used to pick the
	// argument, so the first parameter becomes I4 and the second String.
	params [1].num = 1;
	OrvaGenericInst *open = orva_get_shared_generic_inst (&container);
	OrvaType i4 = prim (ORVA_TYPE_I4), str = prim (ORVA_TYPE_STRING);
	OrvaType *args [] = { &i4, &str };
	OrvaGenericContext ctx = { orva_metadata_get_generic_inst (2, args), nullptr };
	OrvaError error;
	OrvaGenericInst *closed = orva_metadata_inflate_generic_inst (open, &ctx, &error);
	EXPECT_TRUE (orva_error_ok (&error));
	// Inflation interns its result, so it returns the very record the context holds.
	EXPECT_EQ (closed, ctx.class_inst);
	EXPECT_EQ (orva_metadata_inflate_generic_inst (closed, &ctx, &error), closed);
	// A context without a class instantiation leaves the parameters as they are.
	OrvaGenericContext missing = { nullptr, nullptr };
	EXPECT_EQ (orva_metadata_inflate_generic_inst (open, &missing, &error), open);
	EXPECT_TRUE (orva_error_ok (&error));
	orva_error_cleanup (&error);
}

TEST_F (GenericSets, InflatedSignaturesAndMethods)
{
	FakeClass ka (a, 0x02000001, "A");
	OrvaType *args [] = { &ka.klass.byval_arg };
	OrvaGenericContext ctx = { orva_metadata_get_generic_inst (1, args), nullptr };

	auto heap_sig = [&] () {
		OrvaMethodSignature *s =
		        (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + sizeof (OrvaType *));
		s->param_count = 1;
		s->ret = orva_metadata_type_dup (nullptr, &ka.klass.byval_arg);
		s->params [0] = orva_metadata_type_dup (nullptr, &ka.klass.byval_arg);
		return s;
	};
	OrvaMethodSignature *s1 = heap_sig (), *s2 = heap_sig ();
	EXPECT_EQ (orva_metadata_get_inflated_signature (s1, &ctx), s1);
	EXPECT_EQ (orva_metadata_get_inflated_signature (s1, &ctx), s1);
	// s2 has the same content as s1 yet is not merged with it, so signatures are told apart by
	// address.
	EXPECT_EQ (orva_metadata_get_inflated_signature (s2, &ctx), s2);

	OrvaMethod declaring{};
	declaring.klass = &ka.klass;
	OrvaMethodInflated *m = (OrvaMethodInflated *) calloc (1, sizeof (OrvaMethodInflated));
	m->method.method.is_inflated = 1;
	m->method.method.klass = &ka.klass;
	m->declaring = &declaring;
	m->context = ctx;
	// FALSE only searches; TRUE adds the method when no equal one is present.
	EXPECT_EQ (orva_method_inflated_lookup (m, FALSE), nullptr);
	EXPECT_EQ (orva_method_inflated_lookup (m, TRUE), m);
	// A stack probe with just the declaring method and the context finds m, so the match does not
	// depend on the record's address.
	OrvaMethodInflated probe{};
	probe.declaring = &declaring;
	probe.context = ctx;
	EXPECT_EQ (orva_method_inflated_lookup (&probe, FALSE), m);

	guint32 old_id = ctx.class_inst->id;
	orva_metadata_clean_for_image (a.image);
	// m was the one inflated method in the sets of this image; do not touch it after the clean.
	EXPECT_EQ (double_freed_inflated_wrappers, 1);
	OrvaGenericInst *again = orva_metadata_get_generic_inst (1, args);
	EXPECT_NE (again->id, old_id);
	probe.context.class_inst = again;
	EXPECT_EQ (orva_method_inflated_lookup (&probe, FALSE), nullptr);
	orva_metadata_clean_for_image (a.image);
}

TEST_F (GenericSets, CleaningReleasesInterfaceIdsAndKeepsOtherSets)
{
	OrvaClass *ka = generic_class (a, 1, "A`1");
	FakeClass kb (b, 0x02000001, "B");
	OrvaType *bargs [] = { &kb.klass.byval_arg };
	OrvaGenericInst *over_b = orva_metadata_get_generic_inst (1, bargs);
	OrvaGenericClass *gc = orva_metadata_lookup_generic_class (ka, over_b, FALSE);
	// The instance is an interface with an id of its own, which the unload gives back.
	OrvaClass instance{};
	instance.flags = 0x20;
	instance.image = a.image;
	instance.generic_class = gc;
	instance.interface_id = (guint16) orva_get_unique_iid (&instance);
	if (!instance.interface_id) // id 0 reads as "no id"
		instance.interface_id = (guint16) orva_get_unique_iid (&instance);
	ASSERT_TRUE (orva_interface_id_in_use (instance.interface_id));
	// The clean reaches the interface id through cached_class; without this link it would have
	// nothing to release.
	gc->cached_class = &instance;
	// Unloading b drops A<B> (set {a, b}) and the list <B> (set {b}).
	guint32 id_b = over_b->id;
	orva_metadata_clean_for_image (b.image);
	EXPECT_FALSE (orva_interface_id_in_use (instance.interface_id));
	EXPECT_NE (orva_metadata_get_generic_inst (1, bargs)->id, id_b);
	OrvaType *aargs [] = { &ka->byval_arg };
	OrvaGenericInst *over_a = orva_metadata_get_generic_inst (1, aargs);
	EXPECT_EQ (orva_metadata_get_generic_inst (1, aargs), over_a);
	orva_metadata_clean_for_image (a.image);
	orva_metadata_clean_for_image (b.image);
}

TEST_F (GenericSets, SixtyFiveImages)
{
	std::vector<std::unique_ptr<FakeImage>> images;
	std::vector<std::unique_ptr<FakeClass>> classes;
	std::vector<OrvaType *> args;
	for (int i = 0; i < 65; i++) {
		// unique_ptr keeps each image and class at a fixed address while the vectors grow; args
		// holds pointers into the classes.
		images.push_back (std::make_unique<FakeImage> ());
		classes.push_back (std::make_unique<FakeClass> (*images.back (), 0x02000001, "C"));
		args.push_back (&classes.back ()->klass.byval_arg);
	}
	// One argument comes from each image, so the list depends on 65 images and cleaning just the
	// last, index 64, must drop it.
	OrvaGenericInst *g = orva_metadata_get_generic_inst (65, args.data ());
	EXPECT_EQ (orva_metadata_get_generic_inst (65, args.data ()), g);
	guint32 id = g->id;
	orva_metadata_clean_for_image (images [64]->image);
	EXPECT_NE (orva_metadata_get_generic_inst (65, args.data ())->id, id);
	for (auto &img : images)
		orva_metadata_clean_for_image (img->image);
}

TEST_F (GenericSets, ConcurrentInterningGivesUniqueIds)
{
	std::vector<std::unique_ptr<FakeImage>> images;
	std::vector<std::unique_ptr<FakeClass>> classes;
	for (int i = 0; i < 4; i++) {
		images.push_back (std::make_unique<FakeImage> ());
		classes.push_back (std::make_unique<FakeClass> (*images.back (), 0x02000001, "C"));
	}
	// Sized before the threads start; each thread then appends only to its own ids [t], so no lock
	// is needed.
	std::vector<std::vector<guint32>> ids (4);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back ([&, t] {
			OrvaType *arg [] = { &classes [t]->klass.byval_arg };
			for (int i = 0; i < 50; i++) {
				// This type lives for one pass only, so the set must keep a copy of it. i % 10
				// repeats each of ten codes five times per thread.
				OrvaType prim{};
				prim.type = ORVA_TYPE_I1 + (i % 10);
				OrvaType *pair [] = { arg [0], &prim };
				ids [t].push_back (orva_metadata_get_generic_inst (2, pair)->id);
			}
		});
	for (auto &th : threads)
		th.join ();
	std::set<guint32> distinct;
	for (auto &v : ids)
		for (guint32 id : v)
			distinct.insert (id);
	// More than 40 would mean a repeated list got a second id, fewer that two lists share one.
	EXPECT_EQ (distinct.size (), 40u); // 4 images x 10 distinct second arguments
	for (auto &img : images)
		orva_metadata_clean_for_image (img->image);
}

TEST_F (GenericSets, CorrespondingMembersOfTheDefinition)
{
	OrvaClassField def_fields [2] = {}, inst_fields [2] = {};
	OrvaClass def{}, inst{};
	OrvaGenericClass gclass{};
	gclass.container_class = &def;
	inst.generic_class = &gclass;
	def.fields = def_fields;
	inst.fields = inst_fields;
	inst_fields [1].parent = &inst;
	def_fields [1].parent = &def;
	// The match is by position: the field is entry 1 of inst.fields, so the result is entry 1 of
	// the fields of gclass.container_class.
	EXPECT_EQ (orva_metadata_get_corresponding_field_from_generic_type_definition (&inst_fields [1]),
	        &def_fields [1]);
	// def has no generic_class, so its field is already the definition's and comes back as is.
	EXPECT_EQ (orva_metadata_get_corresponding_field_from_generic_type_definition (&def_fields [1]),
	        &def_fields [1]);
	OrvaEvent def_events [3] = {}, inst_events [3] = {};
	OrvaClassExt def_ext{}, inst_ext{};
	def_ext.events = def_events;
	inst_ext.events = inst_events;
	def.ext = &def_ext;
	inst.ext = &inst_ext;
	inst_events [2].parent = &inst;
	EXPECT_EQ (orva_metadata_get_corresponding_event_from_generic_type_definition (&inst_events [2]),
	        &def_events [2]);
}

} // namespace

// Ids run out at 65535: the class asking for one more fails to load, the process goes on.
TEST_F (GenericSets, RunningOutOfInterfaceIdsFailsTheClassNotTheProcess)
{
	// EXPECT_EXIT runs the block in a child process, so the used-up ids do not reach other tests.
	// Exit code 0 is success, 2 means the ids did not reach 65535 or taker failed on the way, 3
	// means late got an id or was not marked as a load failure. The loop bound allows 65536 calls,
	// enough to reach 65535 even if ids start at 0.
	EXPECT_EXIT (
	        {
		        OrvaClass *ka = generic_class (a, 1, "A`1");
		        OrvaType *args [] = { &ka->byval_arg };
		        OrvaGenericClass *gc =
		                orva_metadata_lookup_generic_class (ka, orva_metadata_get_generic_inst (1, args), FALSE);
		        OrvaClass taker{};
		        taker.flags = 0x20;
		        taker.image = a.image;
		        taker.generic_class = gc;
		        int last = -1;
		        for (int i = 0; i <= 65535 && last != 65535; i++)
			        last = orva_get_unique_iid (&taker);
		        if (last != 65535 || taker.exception_type)
			        exit (2);
		        OrvaClass late{};
		        late.flags = 0x20;
		        late.image = a.image;
		        late.generic_class = gc;
		        int iid = orva_get_unique_iid (&late);
		        exit (iid == 0 && late.exception_type == ORVA_EXCEPTION_TYPE_LOAD ? 0 : 3);
	        },
	        ::testing::ExitedWithCode (0), "");
}
