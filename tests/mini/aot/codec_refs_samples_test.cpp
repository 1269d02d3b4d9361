// Samples of every reference form for the host model: with AOT_SAMPLES_OUT set, each line names a
// form, the inputs the model needs (nested references as their bytes, themselves sampled on their
// own lines) and our bytes; aot_model.py --samples rebuilds each from the inputs and compares.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/mini/aot/codec_refs_support.h"
#include "metadata/loader/metadata.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-records.h"
#include "mini/aot/aot-patch.h"

namespace {

// Two lowercase digits per byte with no separator, so 0x0A 0xFF gives "0aff". An empty range gives
// "-" instead of nothing, which keeps its column present in a line whose fields are split at
// spaces.
std::string hex(const guint8 *start, const guint8 *end)
{
	std::string s;
	char b[3];
	for (const guint8 *p = start; p < end; p++) {
		snprintf(b, sizeof(b), "%02x", *p);
		s += b;
	}
	return s.empty() ? "-" : s;
}

std::string hex(const std::vector<guint8> &v)
{
	return hex(v.data(), v.data() + v.size());
}

// Turns references into hex text through one borrowed AotPair, so that a nested reference sampled
// alone and the same reference inside a larger record come from the same image table and blob. It
// owns neither the file nor the pair; both must outlive it.
struct Samples {
	FILE *out;
	AotPair &pair;
	Samples(FILE *f, AotPair &p) : out(f), pair(p) {}
	std::string klass(OrvaClass *k) { return hex(pair.klass(k)); }
	std::string method(OrvaMethod *m) { return hex(pair.method(m)); }
	std::string type(OrvaType *t)
	{
		guint8 buf[512];
		guint8 *end = encode_type(&pair.acfg, t, buf);
		pair.sync();
		return hex(buf, end);
	}
	// The direct form of a class reference (what the shared form points at).
	std::string inner(OrvaClass *k)
	{
		guint8 buf[512];
		guint8 *end = encode_klass_ref_inner(&pair.acfg, k, buf);
		pair.sync();
		return hex(buf, end);
	}
	void line(const std::string &s) { fprintf(out, "%s\n", s.c_str()); }
};

// Inflates def over a single class argument with no method arguments, so def must have exactly one
// type parameter. The instance is initialised before it is returned, and the List`1 caller looks
// up a method on it straight away.
OrvaClass *sample_instance(OrvaClass *def, OrvaClass *arg)
{
	OrvaType *argv[1] = {&arg->byval_arg};
	OrvaGenericContext ctx = {orva_metadata_get_generic_inst(1, argv), NULL};
	OrvaClass *k = orva_class_inflate_generic_class(def, &ctx);
	orva_class_init(k);
	return k;
}

std::string num(guint32 v)
{
	return std::to_string(v);
}

} // namespace

// One pair serves the whole test, so an image index or blob offset printed on one line stays valid
// for the others. In each line the first word is the form, the encoded bytes come last, and the
// model's inputs stand between them.
TEST(AotSamples, WriteEveryFormForTheModel)
{
	const char *path = getenv("AOT_SAMPLES_OUT");
	// Without the variable the test ends here as skipped, before a file is created.
	if (!path)
		GTEST_SKIP() << "run by the AotModelSamples fixture";
	FILE *out = fopen(path, "w");
	ASSERT_NE(out, nullptr);
	// Compiled image: a fixture, so that the class library is image 1.
	OrvaImage *gen = nullptr;
	// The loop does not stop at a match, so the last image whose name contains "Generics" is
	// taken; with no match gen stays null and the assertion below ends the test.
	for (OrvaImage *image : aot_test_images)
		if (strstr(image->name, "Generics"))
			gen = image;
	ASSERT_NE(gen, nullptr);
	AotPair pair(gen);
	Samples s(out, pair);

	OrvaClass *node = orva_class_from_name(gen, "", "Node`1");
	ASSERT_NE(node, nullptr);
	// The mask drops the table byte of the token and leaves the row: 0x02000005 gives 5. This
	// class lives in the compiled image, so its line carries no image index, unlike the class
	// library's classes below.
	s.line("cref-typedef " + num(node->type_token & 0xFFFFFF) + " " + s.klass(node));
	OrvaClass *object = orva_defaults.object_class;
	std::string object_ref = s.klass(object);
	s.line("cref-typedef-image " + num(object->type_token & 0xFFFFFF) + " " +
	       num(get_image_index(&pair.acfg, object->image)) + " " + object_ref);
	OrvaClass *string = orva_defaults.string_class;
	std::string string_ref = s.klass(string);
	s.line("cref-typedef-image " + num(string->type_token & 0xFFFFFF) + " " + num(get_image_index(&pair.acfg, string->image)) +
	       " " + string_ref);
	for (guint32 rank : {1u, 3u}) {
		OrvaClass *array = orva_array_class_get(string, rank);
		s.line("cref-array " + num(rank) + " " + string_ref + " " + s.klass(array));
	}
	// TypeSpec rows of the compiled image that are generic instances: the row form.
	int rows = orva_image_get_table_rows(gen, ORVA_TABLE_TYPESPEC);
	// Metadata rows count from 1, hence the inclusive upper bound.
	for (int row = 1; row <= rows; row++) {
		OrvaClass *k = orva_class_get(gen, ORVA_TOKEN_TYPE_SPEC | row);
		if (k && k->generic_class) {
			// The first row naming this class is the one written.
			std::string bytes = s.klass(k);
			guint32 first = row;
			// Setting r to row ends the search at the first match. If rows 2 and 5 name the same
			// class, then at row 5 the loop stops at r = 2 and the line says 2, because the
			// encoder writes that row for both.
			for (int r = 1; r < row; r++)
				if (orva_class_get(gen, ORVA_TOKEN_TYPE_SPEC | r) == k)
					first = r, r = row;
			s.line("cref-typespec " + num(first) + " " + bytes);
		}
	}
	// A generic instance outside the TypeSpec rows: shared form, and its direct record.
	OrvaClass *node_string = nullptr;
	OrvaClass *arg = nullptr;
	// An instance that happens to be a TypeSpec row of the fixture would be written in the row
	// form, so candidates are tried until the tag byte shows the shared form. The argument is kept
	// because later lines name it as an input.
	for (OrvaClass *candidate : {orva_defaults.uint16_class, orva_defaults.sbyte_class, orva_defaults.char_class}) {
		OrvaClass *k = sample_instance(node, candidate);
		if (pair.klass(k)[0] == ORVA_AOT_CREF_SHARED) {
			node_string = k;
			arg = candidate;
			break;
		}
	}
	ASSERT_NE(node_string, nullptr);
	std::string shared = s.klass(node_string);
	const guint8 *after;
	std::vector<guint8> shared_bytes = pair.klass(node_string);
	// The value after the tag byte is the blob offset of the direct record. Encoding the class
	// again for shared_bytes does not move it, since a shared record is appended only once.
	guint32 offset = decode_value(shared_bytes.data() + 1, &after);
	s.line("cref-shared " + num(offset) + " " + shared);
	s.line("cref-ginst " + s.klass(node) + " " + s.klass(arg) + " " + s.inner(node_string));
	// Generic parameters owned by a class and by a method.
	OrvaType var;
	// Only the kind and the parameter are filled in, so the rest of the type must be zero. The 0
	// in the sample line is the parameter's number and has to agree with type_params[0].
	memset(&var, 0, sizeof(var));
	var.type = ORVA_TYPE_VAR;
	var.data.generic_param = &node->generic_container->type_params[0];
	s.line("cref-var 0 " + s.klass(node) + " " + s.inner(orva_class_from_orva_type(&var)));
	OrvaMethod *id = nullptr;
	int mrows = orva_image_get_table_rows(gen, ORVA_TABLE_METHOD);
	for (int row = 1; row <= mrows && !id; row++) {
		OrvaMethod *m = orva_get_method(gen, ORVA_TOKEN_METHOD_DEF | row, NULL);
		if (m && m->is_generic && !strcmp(m->name, "Id"))
			id = m;
	}
	ASSERT_NE(id, nullptr);
	OrvaType mvar;
	memset(&mvar, 0, sizeof(mvar));
	mvar.type = ORVA_TYPE_MVAR;
	mvar.data.generic_param = &orva_method_get_generic_container(id)->type_params[0];
	// The owner here is a method, so the nested input is a method reference where the class-owned
	// case has a class reference.
	s.line("cref-mvar 0 " + s.method(id) + " " + s.inner(orva_class_from_orva_type(&mvar)));

	// Types.
	for (OrvaClass *k : {orva_defaults.int32_class, orva_defaults.double_class, orva_defaults.object_class, string})
		s.line("type-prim " + num(k->byval_arg.type) + " 0 " + s.type(&k->byval_arg));
	// The same element type through this_arg: the second column is 1 here and 0 on the byval_arg
	// lines above.
	s.line("type-prim " + num(ORVA_TYPE_I4) + " 1 " + s.type(&orva_defaults.int32_class->this_arg));
	OrvaClass *sz = orva_array_class_get(string, 1);
	s.line("type-szarray " + string_ref + " " + s.type(&sz->byval_arg));
	s.line("type-class " + num(ORVA_TYPE_CLASS) + " " + s.klass(node) + " " + s.type(&node->byval_arg));
	s.line("type-ginst " + s.klass(node) + " " + s.klass(arg) + " " + s.type(&node_string->byval_arg));

	// Signatures, methods and fields of the fixture.
	int n = 0;
	for (int row = 1; row <= mrows; row++) {
		OrvaMethod *m = orva_get_method(gen, ORVA_TOKEN_METHOD_DEF | row, NULL);
		if (!m)
			continue;
		s.line("mref-plain 0 " + num(row) + " " + s.method(m));
		OrvaMethodSignature *sig = orva_method_signature(m);
		// Signatures with modifiers get no "sig" line, but their method reference has already been
		// written above.
		if (aot_sig_has_mods(sig))
			continue;
		std::string params;
		// Parameter types are joined by commas without spaces so that they stay one column; a
		// method without parameters puts "-" there.
		for (int i = 0; i < sig->param_count; i++)
			params += (i ? "," : "") + s.type(sig->params[i]);
		guint8 buf[1024];
		guint8 *end = encode_signature(&pair.acfg, sig, buf);
		pair.sync();
		s.line("sig " + num(sig->hasthis) + " " + num(sig->explicit_this) + " " + num(sig->call_convention) + " " +
		       num(sig->generic_param_count) + " " + s.type(sig->ret) + " " + (params.empty() ? "-" : params) + " " +
		       hex(buf, end));
		n++;
	}
	// Counts signature lines, not methods, so a fixture whose signatures were nearly all skipped
	// fails instead of yielding a thin sample file.
	EXPECT_GT(n, 10);
	orva_class_init(node);
	for (guint32 i = 0; i < node->field.count; i++) {
		guint8 buf[256];
		guint8 *end = encode_field_info(&pair.acfg, &node->fields[i], buf);
		pair.sync();
		// The field number is counted from one past field.first: with first = 4, the fields are
		// written as 5, 6 and so on.
		s.line("field " + s.klass(node) + " " + num(node->field.first + 1 + i) + " " + hex(buf, end));
	}
	OrvaMethod *add = orva_class_get_method_from_name(sample_instance(orva_class_from_name(orva_defaults.corlib,
	                                                                                "System.Collections.Generic", "List`1"),
	                                                                   orva_defaults.int32_class),
	                                                          "Add", 1);
	// The cast relies on add belonging to an inflated class; it gives access to the generic
	// context and to the declaring method on the definition.
	OrvaMethodInflated *iadd = (OrvaMethodInflated *) add;
	guint8 ctxbuf[256];
	guint8 *ctxend = encode_generic_context(&pair.acfg, &iadd->context, ctxbuf);
	// The declaring method's token is printed whole, table byte included, whereas other lines give
	// a bare row: row 5 appears as 100663301 (0x06000005).
	s.line("mref-ginst " + s.klass(add->klass) + " " + num(get_image_index(&pair.acfg, add->klass->image)) + " " +
	       num(iadd->declaring->token) + " " + hex(ctxbuf, ctxend) + " " + s.method(add));
	OrvaClass *array2 = orva_array_class_get(orva_defaults.int32_class, 2);
	orva_class_init(array2);
	int kind = 0;
	// The order of the names matters, because kind numbers them as they come: Get is 2, Address 3
	// and Set 4. Numbers 0 and 1 belong to the constructors below.
	for (const char *name : {"Get", "Address", "Set"}) {
		OrvaMethod *m = orva_class_get_method_from_name(array2, name, -1);
		s.line("mref-array " + s.klass(array2) + " " + num(2 + kind++) + " " + s.method(m));
	}
	s.line("mref-array " + s.klass(array2) + " 0 " + s.method(orva_class_get_method_from_name(array2, ".ctor", 2)));
	// For rank 2 the constructor with four parameters takes a lower bound and a length per
	// dimension, and has its own number, 1; the one with two lengths is 0.
	s.line("mref-array " + s.klass(array2) + " 1 " + s.method(orva_class_get_method_from_name(array2, ".ctor", 4)));
	OrvaMethod *to_string = orva_class_get_method_from_name(object, "ToString", 0);
	s.line("mref-wrapper-sync " + s.method(to_string) + " " + s.method(orva_marshal_get_synchronized_wrapper(to_string)));
	s.line("mref-wrapper-castclass 9 " + s.method(orva_marshal_get_castclass_with_cache()));
	s.line("mref-wrapper-castclass 10 " + s.method(orva_marshal_get_isinst_with_cache()));

	// Patches.
	OrvaJumpInfo ji;
	memset(&ji, 0, sizeof(ji));
	for (double d : {1.0, -2.5, 1e300}) {
		guint32 w[2];
		// The model receives the double as two 32-bit words in memory order. On a little-endian
		// target 1.0 gives 0 and then 1072693248 (0x3FF00000).
		memcpy(w, &d, 8);
		ji.type = ORVA_PATCH_INFO_R8;
		// The patch points at the loop variable, so it has to be encoded within the same
		// iteration.
		ji.data.target = &d;
		guint8 buf[64];
		guint8 *end = encode_patch(&pair.acfg, &ji, buf);
		s.line("patch-r8 " + num(w[0]) + " " + num(w[1]) + " " + hex(buf, end));
	}
	// One name on each side of the point where the length prefix grows from one byte to two. Names
	// go into the line as they are, so they must not contain spaces.
	for (const char *name : {"abc", "orva_helper_with_a_rather_long_name_of_more_than_one_hundred_and_twenty_eight_"
	                                "characters_so_that_its_length_takes_two_bytes_in_the_encoding_xxxxxxxxxxxx"}) {
		ji.type = ORVA_PATCH_INFO_JIT_ICALL_ADDR;
		ji.data.name = name;
		guint8 buf[512];
		guint8 *end = encode_patch(&pair.acfg, &ji, buf);
		s.line(std::string("patch-icall ") + name + " " + hex(buf, end));
	}
	fclose(out);
}
