// Class, type, signature, method and field references against a started runtime: everything our
// class library and the conformance fixtures define round-trips to the same record, instances
// and wrappers decode against their targets, and the dependency loader accepts an image only
// with its GUID.
#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "mini/aot/aot-codec.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/attributes.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "mini/driver/jit-startup.h"
#include "tests/mini/aot/codec_refs_support.h"

// Round-trips metadata references through the ahead-of-time encoder and decoder and expects the
// very same runtime records back. One runtime is started for the whole test program; it fills the
// domain and the image list that the tests walk. An AotPair joins a compile context to a module
// that borrows its image table and blob: a reference is encoded into a byte buffer, sync() hands
// the module the current tables, and only then is it decoded. Decoders also report where they
// stopped, which must be exactly where the encoder ended.
OrvaDomain *aot_test_domain;
std::vector<OrvaImage *> aot_test_images;

namespace {

class RuntimeStart : public testing::Environment {
public:
	// AOT_FIXTURES is a colon-separated list of paths, so "a.dll:b.dll" opens two assemblies after
	// the core library. A failed ASSERT leaves SetUp at once, with the images after it not added.
	void SetUp() override
	{
		aot_test_domain = orva_jit_init_version("aot-refs", "v2.0.50727");
		ASSERT_NE(aot_test_domain, nullptr);
		aot_test_images.push_back(orva_defaults.corlib);
		std::stringstream ss(AOT_FIXTURES);
		std::string path;
		while (std::getline(ss, path, ':')) {
			OrvaAssembly *assembly = orva_domain_assembly_open(aot_test_domain, path.c_str());
			ASSERT_NE(assembly, nullptr) << path;
			aot_test_images.push_back(orva_assembly_get_image(assembly));
		}
	}
};

// Registered during static initialisation, before the tests are run. Google Test takes ownership
// of the object and deletes it, so nothing here may.
testing::Environment *const start = testing::AddGlobalTestEnvironment(new RuntimeStart);

} // namespace

AotPair::AotPair(OrvaImage *image)
{
	// Both halves start zeroed, so the blob and table pointers are null until an encoder fills
	// them.
	memset(&acfg, 0, sizeof(acfg));
	memset(&module, 0, sizeof(module));
	acfg.image = image;
	// Called for its side effect, as the result is dropped: sync() below dereferences
	// acfg.image_table, which the memset left null.
	get_image_index(&acfg, image);
	module.assembly = image->assembly;
	module.aot_name = (char *) "test";
	sync();
}

// Frees through acfg only. module.blob is the same pointer, so releasing it through the module as
// well would be a double free.
AotPair::~AotPair()
{
	orvaeg_g_free(acfg.blob);
	orvaeg_g_free(acfg.typespec_classes);
}

// Copies pointers, not contents. Registering another image can move the array behind image_table,
// so this must run after each encode and before the decode that reads its bytes.
void AotPair::sync()
{
	// The compile side registers images as it meets them; the module knows them all, loaded.
	module.image_table = (OrvaImage **) acfg.image_table->pdata;
	module.image_table_len = acfg.image_table->len;
	module.blob = acfg.blob;
}

std::vector<guint8> AotPair::klass(OrvaClass *k)
{
	// The encoder is given no buffer size, so one reference has to fit in 1024 bytes. It returns
	// the position after its last byte, which serves as the end iterator of the vector.
	guint8 buf[1024];
	guint8 *end = encode_klass_ref(&acfg, k, buf);
	sync();
	return std::vector<guint8>(buf, end);
}

std::vector<guint8> AotPair::method(OrvaMethod *m)
{
	guint8 buf[1024];
	guint8 *end = encode_method_ref(&acfg, m, buf);
	sync();
	return std::vector<guint8>(buf, end);
}

OrvaClass *AotPair::decode_class(const std::vector<guint8> &bytes)
{
	const guint8 *end = nullptr;
	OrvaClass *k = decode_klass_ref(&module, bytes.data(), &end);
	// The length is checked only for a decoded class; a null result goes back to the caller, whose
	// own assertion reports it.
	if (k) {
		EXPECT_EQ(bytes.data() + bytes.size(), end);
	}
	return k;
}

// The target is what a wrapper reference is decoded against, and is null for plain methods. ok
// separates a reference that failed to decode from one that decoded but resolved to null.
OrvaMethod *AotPair::decode_method(const std::vector<guint8> &bytes, OrvaMethod *target, bool *ok)
{
	OrvaAotMethodRef ref;
	const guint8 *end = nullptr;
	*ok = decode_method_ref_with_target(&module, &ref, target, bytes.data(), &end);
	if (!*ok)
		return nullptr;
	EXPECT_EQ(bytes.data() + bytes.size(), end);
	return orva_aot_method_ref_resolve(&ref);
}

// Looks at the type itself and through pointers, so a modifier on the int of int** is found after
// two steps. Array elements and type arguments are not searched.
bool aot_type_has_mods(OrvaType *t)
{
	if (t->num_mods)
		return true;
	if (t->type == ORVA_TYPE_PTR)
		return aot_type_has_mods(t->data.type);
	return false;
}

bool aot_sig_has_mods(OrvaMethodSignature *sig)
{
	if (aot_type_has_mods(sig->ret))
		return true;
	for (int i = 0; i < sig->param_count; i++)
		if (aot_type_has_mods(sig->params[i]))
			return true;
	return false;
}

namespace {

bool same_type(OrvaType *a, OrvaType *b);

// What survives an encoding: everything but the generic parameter count, which reads back as 0.
void expect_same_signature(OrvaMethodSignature *want, OrvaMethodSignature *got, const char *what)
{
	// ASSERT leaves only this helper, not the test that called it, which is why the caller checks
	// the signature for null again before freeing it.
	ASSERT_NE(got, nullptr) << what;
	EXPECT_EQ(0u, (guint32) got->generic_param_count) << what;
	EXPECT_EQ(want->hasthis, got->hasthis) << what;
	EXPECT_EQ(want->explicit_this, got->explicit_this) << what;
	EXPECT_EQ(want->call_convention, got->call_convention) << what;
	// Has to stop here on a mismatch: the loop below indexes both parameter arrays with the count
	// of the first.
	ASSERT_EQ(want->param_count, got->param_count) << what;
	EXPECT_TRUE(same_type(want->ret, got->ret)) << what << " return";
	for (int i = 0; i < want->param_count; i++)
		EXPECT_TRUE(same_type(want->params[i], got->params[i])) << what << " param " << i;
}

// Type equality where a generic parameter without owner (a TypeSpec parsed outside its container)
// is equal by number and serial: the decoder makes a fresh record for each of them.
bool same_type(OrvaType *a, OrvaType *b)
{
	if (a->type != b->type || a->byref != b->byref || a->pinned != b->pinned)
		return false;
	switch (a->type) {
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR: {
		OrvaGenericParam *pa = a->data.generic_param, *pb = b->data.generic_param;
		// An owned and an ownerless parameter are never equal; two owned ones must be the same
		// record.
		if (!pa->owner || !pb->owner)
			return !pa->owner && !pb->owner && pa->num == pb->num && pa->serial == pb->serial;
		return pa == pb;
	}
	case ORVA_TYPE_GENERICINST: {
		OrvaGenericClass *ga = a->data.generic_class, *gb = b->data.generic_class;
		OrvaGenericInst *ia = ga->context.class_inst, *ib = gb->context.class_inst;
		// The argument counts are compared first, so the loop stays inside both argument arrays.
		if (ga->container_class != gb->container_class || ia->type_argc != ib->type_argc)
			return false;
		for (guint32 i = 0; i < ia->type_argc; i++)
			if (!same_type(ia->type_argv[i], ib->type_argv[i]))
				return false;
		return true;
	}
	case ORVA_TYPE_PTR:
		return same_type(a->data.type, b->data.type);
	case ORVA_TYPE_SZARRAY:
		// Compares the element types, not the class pointers, so that T[] over two separately made
		// ownerless parameters still counts as equal.
		return same_type(&a->data.klass->byval_arg, &b->data.klass->byval_arg);
	case ORVA_TYPE_ARRAY:
		return a->data.array->rank == b->data.array->rank &&
		       same_type(&a->data.array->element_class->byval_arg, &b->data.array->element_class->byval_arg);
	default:
		return orva_metadata_type_equal(a, b);
	}
}

std::string name_of(OrvaMethod *m)
{
	return std::string(m->klass->name_space) + "." + m->klass->name + "::" + m->name;
}

} // namespace

// Every TypeDef class, MethodDef method (and its signature) and field of each image.
TEST(AotRefs, EveryDefinitionRoundTrips)
{
	int fields = 0; // some fixtures declare no field: the walk must meet fields somewhere
	for (OrvaImage *image : aot_test_images) {
		AotPair pair(image);
		int classes = 0, methods = 0, sigs = 0;
		int rows = orva_image_get_table_rows(image, ORVA_TABLE_TYPEDEF);
		for (int row = 1; row <= rows; row++) {
			OrvaClass *k = orva_class_get(image, ORVA_TOKEN_TYPE_DEF | row);
			if (!k)
				continue;
			// The inner call encodes and syncs before decode_class runs, since an argument is
			// evaluated before the call it belongs to.
			ASSERT_EQ(k, pair.decode_class(pair.klass(k))) << image->name << " row " << row;
			classes++;
			orva_class_init(k);
			gpointer iter = NULL;
			while (OrvaClassField *f = orva_class_get_fields(k, &iter)) {
				guint8 buf[1024];
				guint8 *end = encode_field_info(&pair.acfg, f, buf);
				pair.sync();
				const guint8 *after;
				ASSERT_EQ(f, decode_field_info(&pair.module, buf, &after)) << k->name << "::" << f->name;
				EXPECT_EQ(end, after);
				fields++;
			}
		}
		rows = orva_image_get_table_rows(image, ORVA_TABLE_METHOD);
		for (int row = 1; row <= rows; row++) {
			OrvaMethod *m = orva_get_method(image, ORVA_TOKEN_METHOD_DEF | row, NULL);
			if (!m)
				continue;
			bool ok;
			// ok needs no check of its own: a failed decode returns null, which cannot equal m.
			ASSERT_EQ(m, pair.decode_method(pair.method(m), NULL, &ok)) << name_of(m);
			methods++;
			OrvaMethodSignature *sig = orva_method_signature(m);
			if (!sig || aot_sig_has_mods(sig))
				continue;
			guint8 buf[1024];
			guint8 *end = encode_signature(&pair.acfg, sig, buf);
			pair.sync();
			const guint8 *after;
			OrvaMethodSignature *got = decode_signature_with_target(&pair.module, NULL, buf, &after);
			expect_same_signature(sig, got, name_of(m).c_str());
			EXPECT_EQ(end, after);
			if (got)
				orva_metadata_free_method_signature(got);
			sigs++;
		}
		EXPECT_GT(classes, 0) << image->name;
		EXPECT_GT(methods, 0) << image->name;
		// Keeps the skip of signatures with modifiers from hollowing out the test: of 10 methods,
		// at least 6 must have had their signature compared.
		EXPECT_GT(sigs, methods / 2) << image->name;
	}
	EXPECT_GT(fields, 0);
}

TEST(AotRefs, EveryTypeSpecTypeRoundTrips)
{
	for (OrvaImage *image : aot_test_images) {
		AotPair pair(image);
		int rows = orva_image_get_table_rows(image, ORVA_TABLE_TYPESPEC);
		for (int row = 1; row <= rows; row++) {
			OrvaType *t = orva_type_create_from_typespec(image, ORVA_TOKEN_TYPE_SPEC | row);
			// This also skips the class check further down for the same row.
			if (!t || aot_type_has_mods(t) || t->type == ORVA_TYPE_FNPTR)
				continue;
			guint8 buf[1024];
			guint8 *end = encode_type(&pair.acfg, t, buf);
			pair.sync();
			const guint8 *after;
			OrvaType *got = decode_type(&pair.module, buf, &after);
			ASSERT_NE(got, nullptr) << image->name << " typespec " << row;
			char *tname = orva_type_get_name_full(t, ORVA_TYPE_NAME_FORMAT_FULL_NAME);
			EXPECT_TRUE(same_type(t, got)) << image->name << " typespec " << row << " " << tname << " code " << t->type;
			orvaeg_g_free(tname);
			EXPECT_EQ(end, after);
			// The class of a TypeSpec row is written by its row (tag 3).
			OrvaClass *k = orva_class_get(image, ORVA_TOKEN_TYPE_SPEC | row);
			// Limited to generic instances; other TypeSpec classes, such as arrays, are not held
			// to the TypeSpec tag.
			if (k && k->generic_class) {
				std::vector<guint8> bytes = pair.klass(k);
				EXPECT_EQ(ORVA_AOT_CREF_TYPESPEC, bytes[0]);
				EXPECT_EQ(k, pair.decode_class(bytes));
			}
		}
	}
}
