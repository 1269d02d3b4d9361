// The reference forms that are not plain definitions: instances, array methods, generic
// parameters, shared class references and wrappers.
#include <gtest/gtest.h>

#include <string.h>

#include "tests/mini/aot/codec_refs_support.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/loader-error.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-records.h"

extern "C" OrvaMethod *orva_marshal_get_managed_wrapper(OrvaMethod *method, OrvaClass *delegate_klass,
                                                        guint32 target_handle);

namespace {

OrvaImage *fixture(const char *name)
{
	for (OrvaImage *image : aot_test_images)
		if (strstr(image->name, name))
			return image;
	ADD_FAILURE() << name;
	return nullptr;
}

OrvaClass *cls(OrvaImage *image, const char *ns, const char *name)
{
	OrvaClass *k = orva_class_from_name(image, ns, name);
	EXPECT_NE(k, nullptr) << name;
	if (k)
		orva_class_init(k);
	return k;
}

OrvaGenericInst *inst_of(OrvaClass *arg)
{
	OrvaType *argv[1] = {&arg->byval_arg};
	return orva_metadata_get_generic_inst(1, argv);
}

OrvaClass *instance(OrvaClass *def, OrvaClass *arg)
{
	OrvaGenericContext ctx = {inst_of(arg), NULL};
	OrvaClass *k = orva_class_inflate_generic_class(def, &ctx);
	orva_class_init(k);
	return k;
}

void expect_round_trip(AotPair &pair, OrvaMethod *m, guint8 form)
{
	std::vector<guint8> bytes = pair.method(m);
	ASSERT_GE(bytes.size(), 2u);
	EXPECT_EQ(0xFF, bytes[0]) << m->name;
	EXPECT_EQ(form, bytes[1]) << m->name;
	bool ok;
	EXPECT_EQ(m, pair.decode_method(bytes, NULL, &ok)) << m->klass->name << "::" << m->name;
}

} // namespace

TEST(AotRefForms, GenericInstanceMethodsRoundTrip)
{
	AotPair pair(orva_defaults.corlib);
	OrvaClass *list = instance(cls(orva_defaults.corlib, "System.Collections.Generic", "List`1"), orva_defaults.int32_class);
	OrvaMethod *add = orva_class_get_method_from_name(list, "Add", 1);
	ASSERT_NE(add, nullptr);
	expect_round_trip(pair, add, ORVA_AOT_MREF_GENERIC_INSTANCE);

	// Every method of the fixture's generic classes over int and string, and every generic method
	// over int and string.
	OrvaImage *gen = fixture("Generics");
	int n = 0;
	for (const char *name : {"Node`1", "Pair`2"}) {
		OrvaClass *def = cls(gen, "", name);
		for (OrvaClass *arg : {orva_defaults.int32_class, orva_defaults.string_class}) {
			OrvaType *argv[2] = {&arg->byval_arg, &orva_defaults.int64_class->byval_arg};
			OrvaGenericContext ctx = {orva_metadata_get_generic_inst(def->generic_container->type_argc, argv), NULL};
			OrvaClass *k = orva_class_inflate_generic_class(def, &ctx);
			orva_class_init(k);
			gpointer iter = NULL;
			while (OrvaMethod *m = orva_class_get_methods(k, &iter)) {
				expect_round_trip(pair, m, ORVA_AOT_MREF_GENERIC_INSTANCE);
				n++;
			}
		}
	}
	int rows = orva_image_get_table_rows(gen, ORVA_TABLE_METHOD);
	for (int row = 1; row <= rows; row++) {
		OrvaMethod *m = orva_get_method(gen, ORVA_TOKEN_METHOD_DEF | row, NULL);
		if (!m || !m->is_generic)
			continue;
		for (OrvaClass *arg : {orva_defaults.int32_class, orva_defaults.string_class}) {
			OrvaGenericContext ctx = {NULL, inst_of(arg)};
			OrvaMethod *im = orva_class_inflate_generic_method(m, &ctx);
			ASSERT_NE(im, nullptr);
			expect_round_trip(pair, im, ORVA_AOT_MREF_GENERIC_INSTANCE);
			n++;
		}
	}
	EXPECT_GT(n, 12);
}

TEST(AotRefForms, ArrayMethodsOfRanksOneToThreeRoundTrip)
{
	AotPair pair(fixture("Arrays"));
	for (OrvaClass *elem : {orva_defaults.int32_class, orva_defaults.string_class}) {
		for (guint32 rank = 1; rank <= 3; rank++) {
			OrvaClass *array = orva_array_class_get(elem, rank);
			orva_class_init(array);
			int seen = 0;
			for (const char *name : {"Get", "Set", "Address"}) {
				OrvaMethod *m = orva_class_get_method_from_name(array, name, -1);
				ASSERT_NE(m, nullptr) << name << " rank " << rank;
				expect_round_trip(pair, m, ORVA_AOT_MREF_ARRAY);
				seen++;
			}
			// A vector (rank 1) has no constructor with lower bounds.
			for (int nparams : {(int) rank, (int) rank * 2}) {
				if (rank == 1 && nparams == 2)
					continue;
				OrvaMethod *m = orva_class_get_method_from_name(array, ".ctor", nparams);
				ASSERT_NE(m, nullptr) << ".ctor/" << nparams;
				expect_round_trip(pair, m, ORVA_AOT_MREF_ARRAY);
				seen++;
			}
			EXPECT_EQ(rank == 1 ? 4 : 5, seen);
		}
	}
}

TEST(AotRefForms, MethodOwnedGenericParameterRoundTrips)
{
	OrvaImage *gen = fixture("Generics");
	AotPair pair(gen);
	OrvaClass *prog = nullptr;
	OrvaMethod *id = nullptr;
	int rows = orva_image_get_table_rows(gen, ORVA_TABLE_METHOD);
	for (int row = 1; row <= rows && !id; row++) {
		OrvaMethod *m = orva_get_method(gen, ORVA_TOKEN_METHOD_DEF | row, NULL);
		if (m && m->is_generic && !strcmp(m->name, "Id"))
			id = m, prog = m->klass;
	}
	ASSERT_NE(id, nullptr);
	(void) prog;
	OrvaGenericContainer *container = orva_method_get_generic_container(id);
	ASSERT_NE(container, nullptr);
	OrvaType t;
	memset(&t, 0, sizeof(t));
	t.type = ORVA_TYPE_MVAR;
	t.data.generic_param = &container->type_params[0];
	OrvaClass *param_class = orva_class_from_orva_type(&t);

	std::vector<guint8> bytes = pair.klass(param_class);
	// The shared form: tag 7 and the offset of the direct form in the blob.
	ASSERT_EQ(ORVA_AOT_CREF_SHARED, bytes[0]);
	const guint8 *p;
	guint32 offset = decode_value(bytes.data() + 1, &p);
	const guint8 *rec = pair.acfg.blob + offset;
	const guint8 head[] = {ORVA_AOT_CREF_GENERIC_PARAM, ORVA_TYPE_MVAR, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(0, memcmp(head, rec, sizeof(head)));

	OrvaClass *got = pair.decode_class(bytes);
	ASSERT_NE(got, nullptr);
	OrvaGenericParam *par = got->byval_arg.data.generic_param;
	ASSERT_NE(par->owner, nullptr);
	EXPECT_TRUE(par->owner->is_method);
	EXPECT_EQ(id, (OrvaMethod *) par->owner->owner);
	EXPECT_EQ(param_class, got);

	// A parameter number past its owner's parameters fails the decoding instead of reading beyond
	// the container's table.
	std::vector<guint8> direct(rec, (const guint8 *) pair.acfg.blob + pair.acfg.blob_len);
	direct[2] = 0x7F;
	EXPECT_EQ(nullptr, pair.decode_class(direct));
}

TEST(AotRefForms, SharedClassReferenceIsAppendedOnce)
{
	// List<int> is no TypeSpec row of the fixture, so it takes the shared form.
	AotPair pair(fixture("ValueTypes"));
	OrvaClass *list = instance(cls(orva_defaults.corlib, "System.Collections.Generic", "List`1"), orva_defaults.int32_class);
	std::vector<guint8> first = pair.klass(list);
	guint32 len = pair.acfg.blob_len;
	std::vector<guint8> second = pair.klass(list);
	EXPECT_EQ(len, pair.acfg.blob_len);
	EXPECT_EQ(first, second);
	EXPECT_EQ(ORVA_AOT_CREF_SHARED, first[0]);
	EXPECT_EQ(list, pair.decode_class(first));
	EXPECT_EQ(list, pair.decode_class(second));
}

TEST(AotRefForms, GenericSignatureReadsBackWithoutParameterCount)
{
	AotPair pair(fixture("Generics"));
	OrvaImage *gen = fixture("Generics");
	int rows = orva_image_get_table_rows(gen, ORVA_TABLE_METHOD);
	int n = 0;
	for (int row = 1; row <= rows; row++) {
		OrvaMethod *m = orva_get_method(gen, ORVA_TOKEN_METHOD_DEF | row, NULL);
		if (!m || !m->is_generic)
			continue;
		OrvaMethodSignature *sig = orva_method_signature(m);
		ASSERT_GT(sig->generic_param_count, 0);
		guint8 buf[512];
		encode_signature(&pair.acfg, sig, buf);
		pair.sync();
		EXPECT_EQ(0x10, buf[0] & 0x10);
		const guint8 *end;
		OrvaMethodSignature *got = decode_signature_with_target(&pair.module, NULL, buf, &end);
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(0u, (guint32) got->generic_param_count);
		EXPECT_EQ(sig->hasthis, got->hasthis);
		EXPECT_EQ(sig->call_convention, got->call_convention);
		orva_metadata_free_method_signature(got);
		n++;
	}
	EXPECT_GT(n, 3);
}

namespace {

// A wrapper reference decodes to the wrapper, with the target when the form needs one.
void expect_wrapper(AotPair &pair, OrvaMethod *wrapper, bool needs_target)
{
	ASSERT_NE(wrapper, nullptr);
	std::vector<guint8> bytes = pair.method(wrapper);
	EXPECT_EQ(0xFF, bytes[0]);
	EXPECT_EQ(ORVA_AOT_MREF_WRAPPER, bytes[1]);
	EXPECT_EQ(wrapper->wrapper_type, bytes[5]);
	bool ok;
	OrvaMethod *got = pair.decode_method(bytes, NULL, &ok);
	if (needs_target) {
		EXPECT_FALSE(ok) << wrapper->name;
	} else {
		EXPECT_TRUE(ok) << wrapper->name;
		EXPECT_EQ(wrapper, got) << wrapper->name;
	}
	EXPECT_EQ(wrapper, pair.decode_method(bytes, wrapper, &ok)) << wrapper->name;
	EXPECT_TRUE(ok);
}

} // namespace

TEST(AotRefForms, WrappersDecodeAgainstTheirTargets)
{
	OrvaImage *del = fixture("Delegates");
	AotPair pair(del);
	OrvaClass *op = cls(del, "", "Op");
	OrvaMethod *invoke = orva_class_get_method_from_name(op, "Invoke", -1);
	expect_wrapper(pair, orva_marshal_get_delegate_invoke(invoke, NULL), true);
	expect_wrapper(pair, orva_marshal_get_delegate_begin_invoke(orva_class_get_method_from_name(op, "BeginInvoke", -1)), true);
	expect_wrapper(pair, orva_marshal_get_delegate_end_invoke(orva_class_get_method_from_name(op, "EndInvoke", -1)), true);

	// A delegate-invoke reference does not denote another wrapper of the same kind.
	OrvaMethod *action_invoke = orva_class_get_method_from_name(cls(orva_defaults.corlib, "System", "EventHandler"), "Invoke", -1);
	OrvaMethod *other = orva_marshal_get_delegate_invoke(action_invoke, NULL);
	bool ok;
	pair.decode_method(pair.method(orva_marshal_get_delegate_invoke(invoke, NULL)), other, &ok);
	EXPECT_FALSE(ok);

	OrvaMethod *to_string = orva_class_get_method_from_name(orva_defaults.object_class, "ToString", 0);
	expect_wrapper(pair, orva_marshal_get_runtime_invoke(to_string, FALSE), true);
	expect_wrapper(pair, orva_marshal_get_runtime_invoke(to_string, TRUE), true);

	OrvaMethod *sync = orva_marshal_get_synchronized_wrapper(to_string);
	expect_wrapper(pair, sync, false);
	expect_wrapper(pair, orva_marshal_get_castclass_with_cache(), false);
	expect_wrapper(pair, orva_marshal_get_isinst_with_cache(), false);
	expect_wrapper(pair, orva_marshal_get_stelemref(), false);
	int nvirtual = 0;
	OrvaMethod **virtual_stelemrefs = orva_marshal_get_virtual_stelemref_wrappers(&nvirtual);
	for (int i = 0; i < nvirtual; i++)
		expect_wrapper(pair, virtual_stelemrefs[i], true);

	// The per-class cast wrapper is written but not rebuilt: its reference fails, it does not abort.
	OrvaMethod *cast = orva_marshal_get_castclass(orva_defaults.string_class);
	std::vector<guint8> cast_bytes = pair.method(cast);
	EXPECT_EQ(nullptr, pair.decode_method(cast_bytes, NULL, &ok));
	EXPECT_FALSE(ok);
	EXPECT_EQ(nullptr, pair.decode_method(cast_bytes, cast, &ok));
	EXPECT_FALSE(ok);

	// Native to managed: a static method of the fixture behind its delegate class.
	OrvaClass *dels = cls(del, "", "Delegates");
	OrvaMethod *target = nullptr;
	gpointer iter = NULL;
	while (OrvaMethod *m = orva_class_get_methods(dels, &iter)) {
		OrvaMethodSignature *sig = orva_method_signature(m);
		if ((m->flags & METHOD_ATTRIBUTE_STATIC) && sig->param_count == 1 && sig->ret->type == ORVA_TYPE_I8 &&
		    sig->params[0]->type == ORVA_TYPE_I8)
			target = m;
	}
	ASSERT_NE(target, nullptr);
	expect_wrapper(pair, orva_marshal_get_managed_wrapper(target, op, 0), false);

	// Managed to native: an internal call of the class library.
	OrvaMethod *icall = nullptr;
	OrvaClass *math = cls(orva_defaults.corlib, "System", "Math");
	iter = NULL;
	while (OrvaMethod *m = orva_class_get_methods(math, &iter))
		if (m->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL)
			icall = m;
	ASSERT_NE(icall, nullptr);
	expect_wrapper(pair, orva_marshal_get_native_wrapper(icall, TRUE, TRUE), true);

	// Structure copies of a blittable struct.
	OrvaClass *s1 = cls(fixture("ValueTypes"), "", "S1");
	expect_wrapper(pair, orva_marshal_get_ptr_to_struct(s1), true);
	expect_wrapper(pair, orva_marshal_get_struct_to_ptr(s1), true);
}

// A dependency is loaded by name on first use and accepted only with the GUID the image was
// compiled against; any failure leaves the module out of date for good.
TEST(AotLoadImage, DependencyIsAcceptedOnlyWithItsGuid)
{
	OrvaImage *arrays = fixture("Arrays");
	OrvaImage *gen = fixture("Generics");
	OrvaAssemblyName names[3];
	memset(names, 0, sizeof(names));
	names[0] = orva_defaults.corlib->assembly->aname;
	names[1] = gen->assembly->aname;
	names[2].name = "NoSuchAotDependency";
	char *guids[3] = {(char *) orva_image_get_guid(orva_defaults.corlib), (char *) "00000000-0000-0000-0000-000000000000",
	                  (char *) "00000000-0000-0000-0000-000000000001"};
	OrvaImage *table[3];

	auto make = [&](OrvaAotModule *m) {
		memset(m, 0, sizeof(*m));
		memset(table, 0, sizeof(table));
		m->aot_name = (char *) "Arrays.exe.so";
		m->assembly = arrays->assembly;
		m->image_names = names;
		m->image_guids = guids;
		m->image_table = table;
		m->image_table_len = 3;
	};

	OrvaAotModule module;
	make(&module);
	EXPECT_EQ(orva_defaults.corlib, load_image(&module, 0, FALSE));
	EXPECT_EQ(orva_defaults.corlib, table[0]);
	EXPECT_FALSE(module.out_of_date);
	// The GUID differs: refused, and the module serves nothing more than it already has.
	EXPECT_EQ(nullptr, load_image(&module, 1, FALSE));
	EXPECT_TRUE(module.out_of_date);
	EXPECT_EQ(nullptr, load_image(&module, 2, FALSE));
	EXPECT_EQ(orva_defaults.corlib, load_image(&module, 0, FALSE));

	// With its own GUID the same dependency is accepted.
	make(&module);
	guids[1] = (char *) orva_image_get_guid(gen);
	EXPECT_EQ(gen, load_image(&module, 1, FALSE));
	EXPECT_FALSE(module.out_of_date);

	// A missing dependency marks the module and, when asked, records the loader error.
	orva_loader_clear_error();
	make(&module);
	EXPECT_EQ(nullptr, load_image(&module, 2, TRUE));
	EXPECT_TRUE(module.out_of_date);
	OrvaLoaderError *error = orva_loader_get_last_error();
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(ORVA_EXCEPTION_FILE_NOT_FOUND, error->exception_type);
	EXPECT_NE(nullptr, strstr(error->assembly_name, "NoSuchAotDependency"));
	orva_loader_clear_error();
}

// A MethodDef reference takes the plain form below image 240 and the large-image form above, and
// both read back to the method through the module's image table.
TEST(AotRefForms, MethodDefReferencesByImageIndex)
{
	OrvaMethod *m = orva_get_method(orva_defaults.corlib, ORVA_TOKEN_METHOD_DEF | 5, NULL);
	ASSERT_NE(m, nullptr);
	struct Case {
		guint32 index;
		std::vector<guint8> bytes;
	} cases[] = {{3, {0xC3, 0x00, 0x00, 0x05}},
	             {40, {0xFF, 0x28, 0x00, 0x00, 0x05}},
	             {245, {0xFF, 0xF9, 0x00, 0x00, 0x00, 0x80, 0xF5, 0x05}}};
	static guint8 stand_ins[250];
	for (const Case &c : cases) {
		// The compiled image is a fixture; stand-in images fill the indexes below the class
		// library's, which the method's reference then names.
		AotPair pair(fixture("Arrays"));
		for (guint32 i = 1; i < c.index; i++)
			get_image_index(&pair.acfg, (OrvaImage *) &stand_ins[i]);
		EXPECT_EQ(c.index, get_image_index(&pair.acfg, orva_defaults.corlib));
		std::vector<guint8> bytes = pair.method(m);
		EXPECT_EQ(c.bytes, bytes) << c.index;
		bool ok;
		EXPECT_EQ(m, pair.decode_method(bytes, NULL, &ok)) << c.index;
	}
	AotPair pair(orva_defaults.corlib);
	EXPECT_EQ((std::vector<guint8>{0x05}), pair.method(m));
}
