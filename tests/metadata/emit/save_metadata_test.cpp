// Modules being saved, on the real runtime: method bodies in the code stream (tiny and fat
// headers, local signatures, exception sections), Param rows, the metadata build's refusals
// before any row, and the serialised metadata root (version string, heap index widths, the
// Sorted mask, stably sorted tables).
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "metadata/emit/dynamic-image.h"
#include "metadata/emit/dynamic-image-metadata.h"
#include "metadata/emit/dynamic-image-rows.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/emit/reflection-dynamic.h"
#include "metadata/loader/metadata.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-sha1.h"
#include "tests/metadata/emit/emit-fixture.h"

namespace {

using namespace emit_fixture;

// gtest owns the environment and sets it up before the first test; the helpers below need a
// running runtime because they allocate managed objects.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart ("metadata-emit-save"));

// Makes an image directly, without an assembly builder or a module builder, so that tests can call
// the row and body functions one at a time.
OrvaDynamicImage *
new_image ()
{
	OrvaDynamicAssembly *a = (OrvaDynamicAssembly *) orva_dynamic_record_alloc (sizeof (OrvaDynamicAssembly));
	a->assembly.dynamic = TRUE;
	a->assembly.ref_count = 1;
	a->assembly.aname.name = "Saved";
	a->run = TRUE;
	a->save = TRUE;
	a->domain = domain;
	OrvaDynamicImage *image = create_dynamic_orva_image (a, orvaeg_strdup ("Saved"), orvaeg_strdup ("Saved.dll"));
	// The assembly and its image refer to each other; creating the image took the assembly, and
	// this sets the link back.
	a->assembly.image = &image->image;
	// Normally the metadata build sets this. It is given here so that bodies added by hand get
	// RVAs from 0x2000 on; the build tests reset it to zero in new_module.
	image->text_rva = 0x2000;
	return image;
}

OrvaReflectionType *
type_object (OrvaClass *klass)
{
	return (OrvaReflectionType *) orva_type_get_object (domain, &klass->byval_arg);
}

// A NULL item keeps its slot. Tests use this for missing parameter builders and for the spare end
// of a method array.
OrvaArray *
object_array (OrvaClass *klass, std::initializer_list<OrvaObject *> items)
{
	OrvaArray *a = orva_array_new (domain, klass, items.size ());
	guint32 i = 0;
	for (OrvaObject *o : items)
		orva_dynamic_array_ref (a, i++) = o;
	return a;
}

// The result is n - 1 nop instructions and a closing ret, so nops (2) is 00 2A. Zero gives an
// empty body without a ret.
Bytes
nops (guint32 n)
{
	Bytes code (n, 0x00);
	if (n)
		code.back () = 0x2A;
	return code;
}

// code_len is set to the whole array, so no spare capacity is modelled. The default stack of 8 is
// the largest that the tiny header can stand for.
OrvaReflectionILGen *
new_ilgen (const Bytes &code, gint32 max_stack = 8)
{
	OrvaReflectionILGen *ilgen = (OrvaReflectionILGen *) orva_object_new (domain, sre_class ("ILGenerator"));
	ilgen->code = byte_array (code);
	ilgen->code_len = (gint32) code.size ();
	ilgen->max_stack = max_stack;
	return ilgen;
}

// Returned as a plain object so that it can go straight into object_array.
OrvaObject *
new_local (OrvaClass *type, gboolean pinned = FALSE)
{
	OrvaReflectionLocalBuilder *lb = (OrvaReflectionLocalBuilder *) orva_object_new (domain, sre_class ("LocalBuilder"));
	lb->type = type_object (type);
	lb->is_pinned = pinned;
	return &lb->object;
}

/* A static method description with a body from ilgen (or none). */
struct Method {
	ReflectionMethodBuilder rmb;
	guint32 row = 0;
	explicit Method (OrvaReflectionILGen *ilgen, const char *name = "M")
	{
		// Everything not set below stays null or zero, so a test turns on only the features it
		// wants, such as parameters, locals or implementation flags.
		memset (&rmb, 0, sizeof (rmb));
		rmb.ilgen = (OrvaObject *) ilgen;
		rmb.rtype = (OrvaObject *) type_object (orva_defaults.void_class);
		rmb.attrs = 0x16; /* public static */
		rmb.name = orva_string_new (domain, name);
		// The builder points back into this object, so a Method must stay where it is until the
		// row number has been written; a copy would still report to the original.
		rmb.table_idx = &row;
	}
};

// The table grows by one row first, and the call then fills that row. The number it chooses comes
// back through table_idx into m.row.
guint32
add_method (OrvaDynamicImage *image, Method &m)
{
	OrvaDynamicTable *methods = &image->tables [ORVA_TABLE_METHOD];
	orva_dynamic_table_alloc_rows (methods, methods->rows + 1);
	orva_image_basic_method (&m.rmb, image);
	return m.row;
}

// Row numbers start at 1, as they do in tokens.
const guint32 *
row_of (OrvaDynamicImage *image, int table, guint32 row)
{
	return orva_dynamic_table_row (&image->tables [table], row);
}

/* The body of a method row: its bytes in the code stream from the header on. */
const guint8 *
body_of (OrvaDynamicImage *image, guint32 row)
{
	// The RVA minus text_rva is the offset in the code stream: 0x2010 gives 0x10. The check
	// rejects an RVA of 0, the mark of a method without a body, which would otherwise give a huge
	// offset.
	guint32 rva = row_of (image, ORVA_TABLE_METHOD, row) [ORVA_METHOD_RVA];
	EXPECT_GE (rva, image->text_rva);
	return (const guint8 *) image->code.data + (rva - image->text_rva);
}

// ---- bodies ----

TEST (MethodBodies, SmallBodiesGetTheOneByteHeaderAndOthersTheFatOne)
{
	struct Case {
		guint32 size;
		gint32 max_stack;
		int header; /* the tiny byte, or -1 for a fat header */
	};
	// A tiny header is size << 2 | 2, so 2 bytes give 0x0A, 31 give 0x7E and 62 give 0xFA. The fat
	// form is expected for the odd sizes 33 and 63, for 64, which no longer fits six bits, and for
	// a stack of 9.
	const Case cases [] = {
		{ 2, 8, 0x0A }, { 31, 8, 0x7E }, { 33, 8, -1 }, { 62, 8, 0xFA }, { 63, 8, -1 }, { 64, 8, -1 }, { 2, 9, -1 },
	};
	OrvaDynamicImage *image = new_image ();
	for (const Case &c : cases) {
		Bytes code = nops (c.size);
		Method m (new_ilgen (code, c.max_stack));
		guint32 row = add_method (image, m);
		const guint8 *body = body_of (image, row);
		// Every body starts on a 4-byte boundary, tiny ones included, although only fat headers
		// need it by the file format.
		EXPECT_EQ ((body - (const guint8 *) image->code.data) % 4, 0) << c.size;
		if (c.header >= 0) {
			EXPECT_EQ (body [0], c.header) << c.size;
			EXPECT_EQ (Bytes (body + 1, body + 1 + c.size), code) << c.size;
		} else {
			// The low bits 3 mark a fat header, and 0x30 in the second byte gives its length as
			// three words, so the code starts at byte 12. Stack, code size and the local signature
			// token lie between.
			EXPECT_EQ (body [0], 0x03) << c.size;
			EXPECT_EQ (body [1], 0x30) << c.size;
			EXPECT_EQ (u16_at (body + 2), c.max_stack) << c.size;
			EXPECT_EQ (u32_at (body + 4), c.size) << c.size;
			EXPECT_EQ (u32_at (body + 8), 0u) << c.size;
			EXPECT_EQ (Bytes (body + 12, body + 12 + c.size), code) << c.size;
		}
	}
	// Raw code without an IL generator counts as stack 8 without locals.
	OrvaDynamicImage *raw = new_image ();
	// With no generator there is no stack size or local list to read; the body comes from
	// rmb.code.
	Method m (NULL);
	m.rmb.code = byte_array ({ 0x00, 0x2A });
	EXPECT_EQ (body_of (raw, add_method (raw, m)) [0], 0x0A);
}

TEST (MethodBodies, LocalsForceAFatHeaderAndEqualLocalsShareOneSignatureRow)
{
	OrvaDynamicImage *image = new_image ();
	OrvaClass *object_array_class = orva_array_class_get (orva_defaults.object_class, 1);
	// All the methods go into one image, because the sharing of signature rows can only be seen
	// between methods of the same image.
	auto with_locals = [&] (std::initializer_list<OrvaObject *> locals, gboolean init) {
		OrvaReflectionILGen *ilgen = new_ilgen (nops (2));
		ilgen->locals = object_array (sre_class ("LocalBuilder"), locals);
		Method m (ilgen);
		m.rmb.init_locals = init;
		return body_of (image, add_method (image, m));
	};
	const guint8 *first = with_locals ({ new_local (orva_defaults.int32_class) }, TRUE);
	// This local is a new object with the same type, so a shared row shows that signatures are
	// matched by content and not by the identity of the builders.
	const guint8 *second = with_locals ({ new_local (orva_defaults.int32_class) }, FALSE);
	const guint8 *other = with_locals ({ new_local (object_array_class, TRUE), new_local (orva_defaults.string_class) }, FALSE);

	EXPECT_EQ (first [0], 0x13); // fat, initialise locals
	EXPECT_EQ (second [0], 0x03);
	EXPECT_EQ (u32_at (first + 4), 2u);
	// The token's top byte 0x11 is the StandAloneSig table and the rest is the row, so the first
	// two methods name row 1 and the third names row 2.
	EXPECT_EQ (u32_at (first + 8), 0x11000001u);
	EXPECT_EQ (u32_at (second + 8), 0x11000001u);
	EXPECT_EQ (u32_at (other + 8), 0x11000002u);
	OrvaDynamicTable *sigs = &image->tables [ORVA_TABLE_STANDALONESIG];
	ASSERT_EQ (sigs->rows, 2u);

	const char *data;
	const guint8 *blob = (const guint8 *) image->blob_heap.data + row_of (image, ORVA_TABLE_STANDALONESIG, 1) [0];
	guint32 n = orva_metadata_decode_blob_size ((const char *) blob, &data);
	// 07 marks a local signature, 01 is the count and 08 is int32.
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 0x07, 0x01, 0x08 }));
	blob = (const guint8 *) image->blob_heap.data + row_of (image, ORVA_TABLE_STANDALONESIG, 2) [0];
	n = orva_metadata_decode_blob_size ((const char *) blob, &data);
	// Two locals: 45 is the pinned modifier, which comes before its type, 1D 1C is a
	// one-dimensional array of object, and 0E is string.
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 0x07, 0x02, 0x45, 0x1D, 0x1C, 0x0E }));
}

// Builds the nested arrays that an IL generator holds: blocks, each with its handlers. Both levels
// store structs inline, so they are copied by value into the array data.
void
set_blocks (OrvaReflectionILGen *ilgen, const std::vector<std::pair<OrvaILExceptionInfo, std::vector<OrvaILExceptionBlock>>> &blocks)
{
	OrvaArray *infos = orva_array_new (domain, sre_class ("ILExceptionInfo"), blocks.size ());
	for (size_t i = 0; i < blocks.size (); ++i) {
		OrvaILExceptionInfo info = blocks [i].first;
		const auto &handlers = blocks [i].second;
		// A block with no handlers gets a null array, not an empty one. The refusal test for the
		// metadata build relies on this form.
		info.handlers = NULL;
		if (!handlers.empty ()) {
			info.handlers = orva_array_new (domain, sre_class ("ILExceptionBlock"), handlers.size ());
			memcpy (info.handlers->vector, handlers.data (), handlers.size () * sizeof (OrvaILExceptionBlock));
		}
		((OrvaILExceptionInfo *) infos->vector) [i] = info;
	}
	ilgen->ex_handlers = infos;
}

TEST (MethodBodies, ExceptionSectionsListBlocksLastFirstAndAFinallyCoversTheCatchBeforeIt)
{
	OrvaDynamicImage *image = new_image ();
	OrvaReflectionILGen *ilgen = new_ilgen (nops (18));
	OrvaReflectionType *exception = type_object (orva_defaults.exception_class);
	// The first block tries bytes 0 to 3, with a catch at 4 to 6 and a finally at 7 to 8. The
	// second tries 10 to 11, with a fault handler at 12 to 13 and a filter that starts at 14 and
	// has its handler at 15 to 16.
	set_blocks (ilgen, {
		{ { NULL, 0, 4, 9 }, { { exception, 0, 4, 3, 0 }, { NULL, 2, 7, 2, 0 } } },
		{ { NULL, 10, 2, 14 }, { { NULL, 4, 12, 2, 0 }, { NULL, 1, 15, 2, 14 } } },
	});
	Method m (ilgen);
	const guint8 *body = body_of (image, add_method (image, m));
	EXPECT_EQ (body [0], 0x0B); // fat, more sections
	// Header and code take 12 + 18 = 30 bytes, and two more bring the section to the 4-byte
	// boundary it must start on.
	const guint8 *section = body + 12 + 18 + 2; // padded to 4
	EXPECT_EQ ((section - (const guint8 *) image->code.data) % 4, 0);
	// 0x41 is an exception table in its fat form. The next three bytes are the section's length
	// with its own 4-byte header: 4 * 24 + 4 = 100.
	EXPECT_EQ (section [0], 0x41);
	EXPECT_EQ (section [1] | (section [2] << 8) | (section [3] << 16), 4 * 24 + 4);
	// The stream ends right after the last clause, so no padding follows the section.
	EXPECT_EQ (image->code.index, (guint32) (section + 4 + 4 * 24 - (const guint8 *) image->code.data));

	// The clause holds a full token, while the lookup returns a coded index with the table in its
	// low bits, so the index is converted before the comparison.
	guint32 class_token = orva_metadata_token_from_dor (
	        orva_image_typedef_or_ref_full (image, &orva_defaults.exception_class->byval_arg, TRUE));
	const guint32 expected [4][6] = {
		{ 4, 10, 2, 12, 2, 0 },          // fault of the last block first
		{ 1, 10, 2, 15, 2, 14 },         // its filter, with the filter offset
		{ 0, 0, 4, 4, 3, class_token },  // the catch, with its class
		{ 2, 0, 7, 7, 2, 0 },            // the finally: try length to the end of the catch
	};
	// The six words of a clause are flags, try offset, try length, handler offset, handler length,
	// and last the class token or the filter offset. The finally gets a try length of 7 because it
	// also protects the catch, which ends at byte 7.
	for (int c = 0; c < 4; ++c)
		for (int k = 0; k < 6; ++k)
			EXPECT_EQ (u32_at (section + 4 + c * 24 + k * 4), expected [c][k]) << "clause " << c << " word " << k;
}

TEST (MethodBodies, MethodsWithoutBodiesTakeNoCodeAndMissingILIsRefused)
{
	OrvaDynamicImage *image = new_image ();
	// At an unaligned start even an empty body would add padding and change the stream's length,
	// so the unchanged index below proves that nothing was emitted.
	orva_dynamic_stream_add_zero (&image->code, 1); // unaligned: a body would pad
	struct Case {
		guint32 attrs, iattrs;
	} cases [] = { { 0x0416, 0 }, { 0x2016, 0 }, { 0x16, 0x0003 }, { 0x16, 0x1000 } };
	// In turn these are an abstract method, a platform invoke, a runtime-implemented method and an
	// internal call. The first two are told by attributes and the others by implementation flags.
	for (const Case &c : cases) {
		guint32 before = image->code.index;
		Method m (NULL);
		m.rmb.attrs = c.attrs;
		m.rmb.iattrs = c.iattrs;
		guint32 row = add_method (image, m);
		EXPECT_EQ (row_of (image, ORVA_TABLE_METHOD, row) [ORVA_METHOD_RVA], 0u) << c.attrs;
		EXPECT_EQ (image->code.index, before) << c.attrs;
	}
	// A plain static method has no such excuse for lacking a body, so it is refused.
	Method m (NULL);
	EXPECT_EQ (raised_by ([&] { add_method (image, m); }), "ArgumentException");
}

TEST (MethodBodies, ParamRowsOnlyForPresentBuildersWithTheirIndexAsSequence)
{
	OrvaDynamicImage *image = new_image ();
	OrvaClass *pbclass = sre_class ("ParameterBuilder");
	// A null name stays null in the builder, which is how an unnamed parameter is passed in.
	auto param = [&] (const char *name, guint32 attrs) {
		OrvaReflectionParamBuilder *pb = (OrvaReflectionParamBuilder *) orva_object_new (domain, pbclass);
		pb->name = name ? orva_string_new (domain, name) : NULL;
		pb->attrs = attrs;
		return pb;
	};
	OrvaReflectionParamBuilder *ret = param (NULL, 0), *b = param ("b", 0x10);
	Method m (new_ilgen (nops (2)));
	// Slot 0 is the return value and slot i is parameter i. The null slots take no row, yet b
	// keeps sequence 2, so sequence numbers may skip while row numbers do not.
	m.rmb.pinfo = object_array (pbclass, { &ret->object, NULL, &b->object, NULL });
	guint32 row = add_method (image, m);
	EXPECT_EQ (row_of (image, ORVA_TABLE_METHOD, row) [ORVA_METHOD_PARAMLIST], 1u);
	ASSERT_EQ (image->tables [ORVA_TABLE_PARAM].rows, 2u);
	const guint32 *r1 = row_of (image, ORVA_TABLE_PARAM, 1), *r2 = row_of (image, ORVA_TABLE_PARAM, 2);
	EXPECT_EQ (r1 [ORVA_PARAM_SEQUENCE], 0u);
	// Offset 0 in the string heap is the empty string, which serves as the name of an unnamed
	// parameter.
	EXPECT_EQ (r1 [ORVA_PARAM_NAME], 0u);
	EXPECT_EQ (r2 [ORVA_PARAM_SEQUENCE], 2u);
	EXPECT_EQ (r2 [ORVA_PARAM_FLAGS], 0x10u);
	EXPECT_STREQ (image->string_heap.data + r2 [ORVA_PARAM_NAME], "b");
	EXPECT_EQ (ret->table_idx, 1u);
	EXPECT_EQ (b->table_idx, 2u);
	// The next method's list starts after them.
	Method next (new_ilgen (nops (2)));
	// A method without Param rows still records where its list would start, one past the two
	// existing rows, because a list ends where the next method's begins.
	EXPECT_EQ (row_of (image, ORVA_TABLE_METHOD, add_method (image, next)) [ORVA_METHOD_PARAMLIST], 3u);
}

// ---- the build ----

OrvaReflectionModuleBuilder *
new_module (OrvaDynamicImage *image, std::initializer_list<OrvaObject *> methods)
{
	OrvaReflectionModuleBuilder *mb = (OrvaReflectionModuleBuilder *) orva_object_new (domain, sre_class ("ModuleBuilder"));
	// new_image set a base for bodies placed by hand. A module that has not been built has zero
	// here, and the build sets 0x2000 when it goes through.
	image->text_rva = 0;
	mb->dynamic_image = image;
	mb->image = &image->image;
	mb->name = orva_string_new (domain, "Saved.dll");
	mb->guid = byte_array (Bytes (16, 0xAB));
	// Global methods belong to no type builder; their rows come under the first TypeDef row.
	mb->global_methods = object_array (sre_class ("MethodBuilder"), methods);
	return mb;
}

// The builder has no body yet. A test must give it code or an IL generator, or change its
// attributes to a kind that needs none, or the build refuses it.
OrvaReflectionMethodBuilder *
new_method_builder (const char *name)
{
	OrvaReflectionMethodBuilder *mb = (OrvaReflectionMethodBuilder *) orva_object_new (domain, sre_class ("MethodBuilder"));
	mb->name = orva_string_new (domain, name);
	mb->rtype = type_object (orva_defaults.void_class);
	mb->attrs = 0x16;
	return mb;
}

TEST (BuildMetadata, ARunOnlyModuleIsRefused)
{
	OrvaDynamicImage *image = new_image ();
	// Only the image's flag is cleared and the assembly's save flag stays set, so the image's own
	// flag is what the build goes by.
	image->save = FALSE;
	OrvaReflectionModuleBuilder *mb = new_module (image, {});
	EXPECT_EQ (raised_by ([&] { orva_image_build_metadata (mb); }), "InvalidOperationException");
	// The refusal leaves no trace: text_rva is still zero and not even the first TypeDef row
	// exists.
	EXPECT_EQ (image->text_rva, 0u);
	EXPECT_EQ (image->tables [ORVA_TABLE_TYPEDEF].rows, 0u);
}

TEST (BuildMetadata, RefusalsComeBeforeAnyRowAndTheFixedModuleBuilds)
{
	struct Case {
		const char *name;
		const char *exception;
	} cases [] = { { "no IL", "ArgumentException" }, { "block without handlers", "InvalidOperationException" } };
	for (const Case &c : cases) {
		OrvaDynamicImage *image = new_image ();
		// A new image's streams need not be empty, since the string heap starts with the empty
		// string, so the lengths are noted instead of being compared with zero.
		guint32 code_before = image->code.index, strings_before = image->string_heap.index;
		// The good method comes first on purpose. If methods were checked only while being
		// written, its row and body would already exist when the bad one was reached.
		OrvaReflectionMethodBuilder *good = new_method_builder ("Good"), *bad = new_method_builder ("Bad");
		good->code = byte_array ({ 0x2A });
		OrvaReflectionILGen *ilgen = NULL;
		// The test is true for the block case only. In the other case the bad method keeps neither
		// code nor a generator.
		if (strcmp (c.name, "no IL")) {
			ilgen = new_ilgen (nops (4));
			set_blocks (ilgen, { { { NULL, 0, 2, 2 }, {} } });
			bad->ilgen = &ilgen->object;
		}
		OrvaReflectionModuleBuilder *mb = new_module (image, { &good->object, &bad->object });
		EXPECT_EQ (raised_by ([&] { orva_image_build_metadata (mb); }), c.exception) << c.name;
		EXPECT_EQ (image->text_rva, 0u) << c.name;
		EXPECT_EQ (image->code.index, code_before) << c.name;
		EXPECT_EQ (image->string_heap.index, strings_before) << c.name;
		for (int t = 0; t < ORVA_TABLE_NUM; ++t)
			EXPECT_EQ (image->tables [t].rows, 0u) << c.name << " table " << t;

		// The same builders are repaired and built again into the same image, which works only
		// because the refused attempt added nothing.
		if (ilgen)
			set_blocks (ilgen, { { { NULL, 0, 2, 2 }, { { NULL, 2, 2, 2, 0 } } } });
		else
			bad->code = byte_array ({ 0x00, 0x2A });
		EXPECT_EQ (raised_by ([&] { orva_image_build_metadata (mb); }), "") << c.name;
		EXPECT_EQ (image->text_rva, 0x2000u);
		EXPECT_EQ (image->tables [ORVA_TABLE_TYPEDEF].rows, 1u) << c.name;
		EXPECT_EQ (image->tables [ORVA_TABLE_MODULE].rows, 1u) << c.name;
		// Entries of the GUID heap are numbered from 1, with 0 meaning none, so the module's
		// single GUID is 1.
		EXPECT_EQ (row_of (image, ORVA_TABLE_MODULE, 1) [ORVA_DYN_MODULE_MVID], 1u) << c.name;
		ASSERT_EQ (image->tables [ORVA_TABLE_METHOD].rows, 2u) << c.name;
		// The numbers follow the array order, and the refused attempt has used none up.
		EXPECT_EQ (good->table_idx, 1u);
		EXPECT_EQ (bad->table_idx, 2u);
		// Good is a single ret, so its tiny header is 1 << 2 | 2 = 6.
		EXPECT_EQ (body_of (image, 1) [0], 0x06) << c.name;

		// Built once: a second call adds nothing.
		guint32 code_after = image->code.index;
		orva_image_build_metadata (mb);
		EXPECT_EQ (image->code.index, code_after);
		EXPECT_EQ (image->tables [ORVA_TABLE_METHOD].rows, 2u);
	}
}

// The caller picks the TypeDef row in table_idx. Row 1 belongs to the module's own entry, so the
// first type in a module must have 2.
OrvaReflectionTypeBuilder *
new_type_builder (const char *nspace, const char *name, guint32 table_idx)
{
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) orva_object_new (domain, sre_class ("TypeBuilder"));
	tb->nspace = orva_string_new (domain, nspace);
	tb->name = orva_string_new (domain, name);
	tb->parent = type_object (orva_defaults.object_class);
	tb->attrs = 0x00100001; /* public, before field init */
	tb->table_idx = table_idx;
	return tb;
}

// Zero would be a real position in an explicitly laid out type, so the absence of an offset is
// given as -1.
OrvaReflectionFieldBuilder *
new_field_builder (const char *name, OrvaClass *type, guint32 attrs)
{
	OrvaReflectionFieldBuilder *fb = (OrvaReflectionFieldBuilder *) orva_object_new (domain, sre_class ("FieldBuilder"));
	fb->name = orva_string_new (domain, name);
	fb->type = type_object (type);
	fb->attrs = attrs;
	fb->offset = -1;
	return fb;
}

guint32
column (OrvaDynamicImage *image, int table, guint32 row, int col)
{
	return row_of (image, table, row) [col];
}

// Offset 0 gives the empty string, so a column that was left unset can be read as well.
const char *
string_at (OrvaDynamicImage *image, guint32 offset)
{
	return image->string_heap.data + offset;
}

TEST (BuildMetadata, TypesAreRowsInIndexOrderWithTheirMembersAndPatchedTokens)
{
	OrvaDynamicImage *image = new_image ();
	// The nested type has the lower index: it takes the row before its enclosing type.
	OrvaReflectionTypeBuilder *outer = new_type_builder ("Space", "Outer", 3);
	OrvaReflectionTypeBuilder *inner = new_type_builder ("", "Inner", 2);
	inner->attrs = 0x02; /* nested public */
	// The link is kept in both directions: the nested type names its encloser here, and the
	// encloser lists it in subtypes.
	inner->nesting_type = &outer->type;
	outer->subtypes = object_array (sre_class ("TypeBuilder"), { &inner->type.object });

	// A method whose IL calls another of the type through a placeholder token.
	OrvaReflectionMethodBuilder *caller = new_method_builder ("Caller"), *callee = new_method_builder ("get_Value");
	callee->rtype = type_object (orva_defaults.int32_class);
	callee->code = byte_array ({ 0x16, 0x2A });
	// A provisional number that is also written into the caller's IL. The build gives the method
	// its real row, 2, so a token left unpatched would stand out as 0x06000063.
	callee->table_idx = 0x63;
	// A call with the placeholder token, a pop because the callee returns an int, and a ret: seven
	// bytes in all.
	OrvaReflectionILGen *ilgen = new_ilgen ({ 0x28, 0x63, 0x00, 0x00, 0x06, 0x26, 0x2A });
	// The fixup pairs the member with the byte offset of its token in the IL. The offset is 1
	// because the token follows the one-byte call opcode.
	OrvaArray *fixups = orva_array_new (domain, sre_class ("ILTokenInfo"), 1);
	((OrvaILTokenInfo *) fixups->vector) [0] = { &callee->object, 1 };
	ilgen->token_fixups = fixups;
	ilgen->num_token_fixups = 1;
	caller->ilgen = &ilgen->object;
	// The array has a spare null slot, as a growing builder's array would, and num_methods says
	// how many entries count. The build must stop there and not at the array's length.
	outer->methods = object_array (sre_class ("MethodBuilder"), { &caller->object, &callee->object, NULL });
	outer->num_methods = 2;

	gint32 five = 5;
	OrvaReflectionFieldBuilder *constant = new_field_builder ("Five", orva_defaults.int32_class, 0x0056); /* public static literal */
	// The default value is boxed; the type of its Constant row, 0x08 for int32, is checked below.
	constant->def_value = orva_value_box (domain, orva_defaults.int32_class, &five);
	OrvaReflectionFieldBuilder *plain = new_field_builder ("count", orva_defaults.int32_class, 0x0001);
	outer->fields = object_array (sre_class ("FieldBuilder"), { &constant->object, &plain->object });
	outer->num_fields = 2;
	inner->fields = object_array (sre_class ("FieldBuilder"), { &new_field_builder ("x", orva_defaults.string_class, 0x0006)->object });
	inner->num_fields = 1;

	OrvaReflectionPropertyBuilder *prop = (OrvaReflectionPropertyBuilder *) orva_object_new (domain, sre_class ("PropertyBuilder"));
	prop->name = orva_string_new (domain, "Value");
	prop->type = type_object (orva_defaults.int32_class);
	prop->get_method = &callee->object;
	// 0x20 is the instance flag. Combined with the property mark 0x08 it gives the first signature
	// byte 0x28 checked below.
	prop->call_conv = 0x20;
	outer->properties = object_array (sre_class ("PropertyBuilder"), { &prop->object });

	OrvaClass *obsolete = orva_class_from_name (orva_defaults.corlib, "System", "ObsoleteAttribute");
	ASSERT_NE (obsolete, nullptr);
	orva_class_init (obsolete);
	OrvaReflectionCustomAttrBuilder *cattr =
	        (OrvaReflectionCustomAttrBuilder *) orva_object_new (domain, sre_class ("CustomAttributeBuilder"));
	// The constructor belongs to the core library and not to this module, so the attribute row has
	// to reach it through a MemberRef.
	cattr->ctor = orva_method_get_object (domain, orva_class_get_method_from_name (obsolete, ".ctor", 0), obsolete);
	// The smallest attribute value: the prolog 01 00 and a count of zero named arguments.
	cattr->data = byte_array ({ 0x01, 0x00, 0x00, 0x00 });
	outer->cattrs = object_array (sre_class ("CustomAttributeBuilder"), { &cattr->object });

	OrvaReflectionModuleBuilder *mb = new_module (image, {});
	// Only the outer type is listed, with a count of one. The nested type is found through its
	// encloser's subtypes.
	mb->types = object_array (sre_class ("TypeBuilder"), { &outer->type.object });
	mb->num_types = 1;
	orva_image_build_metadata (mb);

	ASSERT_EQ (image->tables [ORVA_TABLE_TYPEDEF].rows, 3u);
	EXPECT_STREQ (string_at (image, column (image, ORVA_TABLE_TYPEDEF, 1, ORVA_DYN_TYPEDEF_NAME)), "<Module>");
	EXPECT_STREQ (string_at (image, column (image, ORVA_TABLE_TYPEDEF, 2, ORVA_DYN_TYPEDEF_NAME)), "Inner");
	EXPECT_STREQ (string_at (image, column (image, ORVA_TABLE_TYPEDEF, 3, ORVA_DYN_TYPEDEF_NAME)), "Outer");
	EXPECT_STREQ (string_at (image, column (image, ORVA_TABLE_TYPEDEF, 3, ORVA_DYN_TYPEDEF_NAMESPACE)), "Space");
	// Namespaces go into #Strings before names.
	EXPECT_LT (column (image, ORVA_TABLE_TYPEDEF, 3, ORVA_DYN_TYPEDEF_NAMESPACE),
	        column (image, ORVA_TABLE_TYPEDEF, 2, ORVA_DYN_TYPEDEF_NAME));
	// TypeDefOrRef keeps its table in the low two bits: 0 is TypeDef, 1 TypeRef and 2 TypeSpec.
	EXPECT_EQ (column (image, ORVA_TABLE_TYPEDEF, 3, ORVA_DYN_TYPEDEF_EXTENDS) & 3, 1u); // a TypeRef
	// Inner's field is row 1; Outer's fields and methods follow.
	EXPECT_EQ (column (image, ORVA_TABLE_TYPEDEF, 2, ORVA_DYN_TYPEDEF_FIELD_LIST), 1u);
	// Field rows follow the type rows and not the order of the builders: the nested type's single
	// field takes row 1, so the outer type's fields are rows 2 and 3.
	EXPECT_EQ (column (image, ORVA_TABLE_TYPEDEF, 3, ORVA_DYN_TYPEDEF_FIELD_LIST), 2u);
	EXPECT_EQ (column (image, ORVA_TABLE_TYPEDEF, 3, ORVA_DYN_TYPEDEF_METHOD_LIST), 1u);
	EXPECT_EQ (constant->table_idx, 2u);
	EXPECT_EQ (plain->table_idx, 3u);
	ASSERT_EQ (image->tables [ORVA_TABLE_NESTEDCLASS].rows, 1u);
	// Both columns are plain TypeDef rows, nested first and enclosing second.
	EXPECT_EQ (column (image, ORVA_TABLE_NESTEDCLASS, 1, ORVA_DYN_NESTED_CLASS_NESTED), 2u);
	EXPECT_EQ (column (image, ORVA_TABLE_NESTEDCLASS, 1, ORVA_DYN_NESTED_CLASS_ENCLOSING), 3u);

	// A literal field gets HasDefault and its constant.
	EXPECT_EQ (constant->attrs, 0x8056u);
	// The build adds HasDefault, 0x8000, to both the row and the builder: 0x0056 becomes 0x8056.
	EXPECT_EQ (column (image, ORVA_TABLE_FIELD, 2, ORVA_DYN_FIELD_FLAGS), 0x8056u);
	ASSERT_EQ (image->tables [ORVA_TABLE_CONSTANT].rows, 1u);
	EXPECT_EQ (column (image, ORVA_TABLE_CONSTANT, 1, ORVA_DYN_CONSTANT_TYPE), 0x08u);
	// HasConstant uses two tag bits, with 0 for a field, so field row 2 is stored as 8.
	EXPECT_EQ (column (image, ORVA_TABLE_CONSTANT, 1, ORVA_DYN_CONSTANT_PARENT), 2u << 2);

	// Methods in array order up to the count; the call's token now names the callee's row.
	ASSERT_EQ (image->tables [ORVA_TABLE_METHOD].rows, 2u);
	EXPECT_EQ (caller->table_idx, 1u);
	EXPECT_EQ (callee->table_idx, 2u);
	const guint8 *body = body_of (image, 1);
	EXPECT_EQ (body [0], (7 << 2) | 2);
	// The token lies two bytes in, after the tiny header and the call opcode. 0x06 is the Method
	// table and 2 is the callee's final row.
	EXPECT_EQ (u32_at (body + 2), 0x06000002u);

	// The property: map, row, signature with HasThis, getter semantics.
	ASSERT_EQ (image->tables [ORVA_TABLE_PROPERTY].rows, 1u);
	EXPECT_EQ (column (image, ORVA_TABLE_PROPERTYMAP, 1, ORVA_DYN_PROPERTY_MAP_PARENT), 3u);
	EXPECT_EQ (prop->table_idx, 1u);
	const char *data;
	const char *blob = image->blob_heap.data + column (image, ORVA_TABLE_PROPERTY, 1, ORVA_DYN_PROPERTY_TYPE);
	guint32 n = orva_metadata_decode_blob_size (blob, &data);
	// An instance property with no index parameters whose type is int32.
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 0x28, 0x00, 0x08 }));
	ASSERT_EQ (image->tables [ORVA_TABLE_METHODSEMANTICS].rows, 1u);
	EXPECT_EQ (column (image, ORVA_TABLE_METHODSEMANTICS, 1, ORVA_DYN_METHOD_SEMA_SEMANTICS), 2u);
	EXPECT_EQ (column (image, ORVA_TABLE_METHODSEMANTICS, 1, ORVA_DYN_METHOD_SEMA_METHOD), 2u);
	// HasSemantics has one tag bit, 0 for an event and 1 for a property, so property row 1 is
	// stored as 3.
	EXPECT_EQ (column (image, ORVA_TABLE_METHODSEMANTICS, 1, ORVA_DYN_METHOD_SEMA_ASSOCIATION), (1u << 1) | 1);

	// The type's attribute, with a MemberRef constructor.
	ASSERT_EQ (image->tables [ORVA_TABLE_CUSTOMATTRIBUTE].rows, 1u);
	// HasCustomAttribute has five tag bits and TypeDef is tag 3, so the outer type in row 3 is 3
	// << 5 | 3 = 99.
	EXPECT_EQ (column (image, ORVA_TABLE_CUSTOMATTRIBUTE, 1, ORVA_DYN_CUSTOM_ATTR_PARENT), (3u << 5) | 3);
	// The constructor column has three tag bits, where 2 is a method of this module and 3 a
	// MemberRef.
	EXPECT_EQ (column (image, ORVA_TABLE_CUSTOMATTRIBUTE, 1, ORVA_DYN_CUSTOM_ATTR_TYPE) & 7, 3u);
	blob = image->blob_heap.data + column (image, ORVA_TABLE_CUSTOMATTRIBUTE, 1, ORVA_DYN_CUSTOM_ATTR_VALUE);
	n = orva_metadata_decode_blob_size (blob, &data);
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 0x01, 0x00, 0x00, 0x00 }));
}

// A null base or interface leaves the member unset, so the parameter has no constraint of that
// kind. At most one interface can be given here.
OrvaReflectionGenericParam *
new_generic_param (const char *name, guint32 index, guint32 attrs, OrvaClass *base, OrvaClass *iface)
{
	OrvaReflectionGenericParam *gp =
	        (OrvaReflectionGenericParam *) orva_object_new (domain, sre_class ("GenericTypeParameterBuilder"));
	gp->name = orva_string_new (domain, name);
	gp->index = index;
	gp->attrs = attrs;
	if (base)
		gp->base_type = type_object (base);
	if (iface)
		gp->iface_constraints = object_array (orva_defaults.systemtype_class, { &type_object (iface)->object });
	return gp;
}

// GenericParam rows sorted by owner (TypeOrMethodDef) and number, whatever order the builders
// come in; each parameter's constraints follow in one block, the base type first.
TEST (BuildMetadata, GenericParametersAreRowsByOwnerAndNumberWithTheirConstraints)
{
	OrvaDynamicImage *image = new_image ();
	OrvaClass *exception = orva_class_from_name (orva_defaults.corlib, "System", "Exception");
	OrvaClass *disposable = orva_class_from_name (orva_defaults.corlib, "System", "IDisposable");
	ASSERT_NE (exception, nullptr);
	ASSERT_NE (disposable, nullptr);
	OrvaReflectionTypeBuilder *tb = new_type_builder ("", "G", 2);
	// The type's builders in reverse number order: U (1, class) before T (0, new(), Exception + IDisposable).
	OrvaReflectionGenericParam *u = new_generic_param ("U", 1, 0x4, NULL, NULL);
	OrvaReflectionGenericParam *t = new_generic_param ("T", 0, 0x10, exception, disposable);
	// Listed with U, number 1, ahead of T, number 0, so rows taken in array order would fail the
	// checks below.
	tb->generic_params = object_array (sre_class ("GenericTypeParameterBuilder"), { &u->type.object, &t->type.object });
	OrvaReflectionMethodBuilder *m = new_method_builder ("M");
	m->code = byte_array ({ 0x2A });
	m->generic_params = object_array (sre_class ("GenericTypeParameterBuilder"),
	        { &new_generic_param ("X", 0, 0, NULL, disposable)->type.object });
	tb->methods = object_array (sre_class ("MethodBuilder"), { &m->object });
	tb->num_methods = 1;

	OrvaReflectionModuleBuilder *mb = new_module (image, {});
	mb->types = object_array (sre_class ("TypeBuilder"), { &tb->type.object });
	mb->num_types = 1;
	orva_image_build_metadata (mb);

	struct Row {
		guint32 owner, number, flags;
		const char *name;
	};
	// Method row 1 (owner 1 << 1 | 1) before TypeDef row 2 (owner 2 << 1).
	const Row rows [] = { { 3, 0, 0, "X" }, { 4, 0, 0x10, "T" }, { 4, 1, 0x4, "U" } };
	ASSERT_EQ (image->tables [ORVA_TABLE_GENERICPARAM].rows, 3u);
	for (guint32 i = 0; i < 3; ++i) {
		EXPECT_EQ (column (image, ORVA_TABLE_GENERICPARAM, i + 1, ORVA_DYN_GENPARAM_OWNER), rows [i].owner) << i;
		EXPECT_EQ (column (image, ORVA_TABLE_GENERICPARAM, i + 1, ORVA_DYN_GENPARAM_NUMBER), rows [i].number) << i;
		EXPECT_EQ (column (image, ORVA_TABLE_GENERICPARAM, i + 1, ORVA_DYN_GENPARAM_FLAGS), rows [i].flags) << i;
		EXPECT_STREQ (string_at (image, column (image, ORVA_TABLE_GENERICPARAM, i + 1, ORVA_DYN_GENPARAM_NAME)), rows [i].name);
	}
	// X: IDisposable; T: Exception, then IDisposable; U: none. Both are TypeRefs.
	ASSERT_EQ (image->tables [ORVA_TABLE_GENERICPARAMCONSTRAINT].rows, 3u);
	// The owners are GenericParam rows after sorting: X in row 1 has one constraint, T in row 2
	// has two, and U in row 3 has none and so is missing here.
	const guint32 owners [] = { 1, 2, 2 };
	for (guint32 i = 0; i < 3; ++i) {
		EXPECT_EQ (column (image, ORVA_TABLE_GENERICPARAMCONSTRAINT, i + 1, ORVA_DYN_GENPARCONSTRAINT_GENERICPAR), owners [i]);
		EXPECT_EQ (column (image, ORVA_TABLE_GENERICPARAMCONSTRAINT, i + 1, ORVA_DYN_GENPARCONSTRAINT_CONSTRAINT) & 3, 1u);
	}
	// X and T both name IDisposable and must hold the same coded index, so the type is imported
	// once. T's other constraint has to differ.
	guint32 idisposable = column (image, ORVA_TABLE_GENERICPARAMCONSTRAINT, 1, ORVA_DYN_GENPARCONSTRAINT_CONSTRAINT);
	EXPECT_EQ (column (image, ORVA_TABLE_GENERICPARAMCONSTRAINT, 3, ORVA_DYN_GENPARCONSTRAINT_CONSTRAINT), idisposable);
	EXPECT_NE (column (image, ORVA_TABLE_GENERICPARAMCONSTRAINT, 2, ORVA_DYN_GENPARCONSTRAINT_CONSTRAINT), idisposable);
	// The method's signature carries its generic parameter count.
	const char *data;
	const char *blob = image->blob_heap.data + column (image, ORVA_TABLE_METHOD, 1, ORVA_METHOD_SIGNATURE);
	guint32 n = orva_metadata_decode_blob_size (blob, &data);
	// 10 marks a generic method, followed by one generic parameter, no ordinary parameters, and 01
	// for the void return.
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 0x10, 0x01, 0x00, 0x01 }));
}

// Members of instances of generic types: a TypeSpec for the instance and a MemberRef on it
// typed as the definition declares the member.
TEST (Tokens, MembersOfAGenericInstanceAreMemberRefsOnItsTypeSpec)
{
	OrvaDynamicImage *image = new_image ();
	OrvaClass *list = orva_class_from_name (orva_defaults.corlib, "System.Collections.Generic", "List`1");
	ASSERT_NE (list, nullptr);
	orva_class_init (list);
	OrvaType *i4 = &orva_defaults.int32_class->byval_arg;
	OrvaClass *list_int = orva_class_bind_generic_parameters (list, 1, &i4, FALSE);
	OrvaReflectionGenericClass *gc =
	        (OrvaReflectionGenericClass *) orva_object_new (domain, orva_class_from_name (orva_defaults.corlib, "System.Reflection", "OrvaGenericClass"));
	// The managed object describes the instance twice: by its runtime type, and by the definition
	// with its list of arguments.
	gc->type.type = &list_int->byval_arg;
	gc->generic_type = type_object (list);
	gc->type_arguments = object_array (orva_defaults.systemtype_class, { &type_object (orva_defaults.int32_class)->object });

	guint32 spec = orva_image_create_token (image, &gc->type.object, TRUE, TRUE);
	EXPECT_EQ (spec >> 24, (guint32) ORVA_TABLE_TYPESPEC);
	// Asking again for the same instance returns the same token, so no second TypeSpec row is
	// used.
	EXPECT_EQ (orva_image_create_token (image, &gc->type.object, TRUE, TRUE), spec);
	const char *data;
	const char *blob = image->blob_heap.data + row_of (image, ORVA_TABLE_TYPESPEC, spec & 0xFFFFFF) [0];
	guint32 n = orva_metadata_decode_blob_size (blob, &data);
	// GENERICINST CLASS <TypeRef List`1> 1 I4
	ASSERT_EQ (n, 5u);
	EXPECT_EQ ((guint8) data [0], 0x15);
	EXPECT_EQ ((guint8) data [1], 0x12);
	EXPECT_EQ ((guint8) data [3], 0x01);
	EXPECT_EQ ((guint8) data [4], 0x08);

	OrvaMethod *add = orva_class_get_method_from_name (list, "Add", 1);
	ASSERT_NE (add, nullptr);
	// This object joins the instance to a method of the generic definition; neither part alone
	// says which member is meant.
	OrvaReflectionMethodOnTypeBuilderInst *mi = (OrvaReflectionMethodOnTypeBuilderInst *) orva_object_new (domain,
	        orva_class_from_name (orva_defaults.corlib, "System.Reflection.Emit", "MethodOnTypeBuilderInst"));
	mi->inst = &gc->type;
	mi->mb = orva_method_get_object (domain, add, list);
	guint32 ref = orva_image_create_token (image, &mi->object, TRUE, TRUE);
	ASSERT_EQ (ref >> 24, (guint32) ORVA_TABLE_MEMBERREF);
	const guint32 *row = row_of (image, ORVA_TABLE_MEMBERREF, ref & 0xFFFFFF);
	// MemberRefParent has three tag bits and 4 is TypeSpec, so row 1 would be stored as 12. The
	// parent is the TypeSpec made above.
	EXPECT_EQ (row [ORVA_MEMBERREF_CLASS], ((spec & 0xFFFFFF) << 3) | 4); // MemberRefParent: TypeSpec
	EXPECT_STREQ (string_at (image, row [ORVA_MEMBERREF_NAME]), "Add");
	blob = image->blob_heap.data + row [ORVA_MEMBERREF_SIGNATURE];
	n = orva_metadata_decode_blob_size (blob, &data);
	// HASTHIS, 1 parameter, void, VAR 0: the definition's own parameter, not int.
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 0x20, 0x01, 0x01, 0x13, 0x00 }));
	// The runtime resolves it to the method of the instance.
	OrvaClass *handle_class = NULL;
	// The token is resolved back through the runtime. Although the signature is written in terms
	// of the definition, the method found belongs to List<int>, and the handle class says that the
	// token names a method.
	OrvaMethod *resolved = (OrvaMethod *) orva_reflection_lookup_dynamic_token (&image->image, ref, TRUE, &handle_class, NULL);
	ASSERT_NE (resolved, nullptr);
	EXPECT_EQ (resolved->klass, list_int);
	EXPECT_EQ (handle_class, orva_defaults.methodhandle_class);
}

TEST (BuildMetadata, SetterOnlyPropertiesEventsAndDeclarativeSecurity)
{
	OrvaDynamicImage *image = new_image ();
	OrvaReflectionTypeBuilder *tb = new_type_builder ("", "T", 2);
	OrvaReflectionMethodBuilder *set = new_method_builder ("set_Item"), *add = new_method_builder ("add_E"),
	                            *remove = new_method_builder ("remove_E");
	// The index comes first and the assigned value last, as setters take them, so the property's
	// type has to be found at the end of this list.
	set->parameters = object_array (orva_defaults.object_class,
	        { &type_object (orva_defaults.int32_class)->object, &type_object (orva_defaults.string_class)->object });
	// Abstract methods need no IL, which keeps the test to the rows that describe members.
	for (OrvaReflectionMethodBuilder *m : { set, add, remove })
		m->attrs = 0x0406; /* public abstract: no body */
	tb->methods = object_array (sre_class ("MethodBuilder"), { &set->object, &add->object, &remove->object });
	tb->num_methods = 3;

	OrvaReflectionPropertyBuilder *prop = (OrvaReflectionPropertyBuilder *) orva_object_new (domain, sre_class ("PropertyBuilder"));
	prop->name = orva_string_new (domain, "Item");
	// The property has no getter and no type of its own set, so its signature can only come from
	// the setter.
	prop->set_method = &set->object;
	tb->properties = object_array (sre_class ("PropertyBuilder"), { &prop->object });

	OrvaReflectionEventBuilder *ev = (OrvaReflectionEventBuilder *) orva_object_new (domain, sre_class ("EventBuilder"));
	ev->name = orva_string_new (domain, "E");
	ev->type = type_object (orva_class_from_name (orva_defaults.corlib, "System", "EventHandler"));
	ev->remove_method = &remove->object;
	ev->add_method = &add->object;
	tb->events = object_array (sre_class ("EventBuilder"), { &ev->object });

	OrvaClass *perm = sre_class ("RefEmitPermissionSet");
	// Permission sets are structs inside the array, each with an action and its text.
	tb->permissions = orva_array_new (domain, perm, 1);
	((OrvaReflectionPermissionSet *) tb->permissions->vector) [0] = { 2, orva_string_new (domain, "ab") };

	OrvaReflectionModuleBuilder *mb = new_module (image, {});
	mb->types = object_array (sre_class ("TypeBuilder"), { &tb->type.object });
	mb->num_types = 1;
	orva_image_build_metadata (mb);

	const char *data;
	const char *blob = image->blob_heap.data + column (image, ORVA_TABLE_PROPERTY, 1, ORVA_DYN_PROPERTY_TYPE);
	guint32 n = orva_metadata_decode_blob_size (blob, &data);
	// The value parameter first, as the property type, then the index.
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 0x08, 0x01, 0x0E, 0x08 }));

	// Setter, then add and remove in that order whatever order they were set in.
	ASSERT_EQ (image->tables [ORVA_TABLE_METHODSEMANTICS].rows, 3u);
	// Each row is semantics, method row and association. The event's association is 1 << 1 = 2 and
	// the property's is 3, so in association order add (8) and remove (16) come before the setter
	// (1).
	const guint32 expected [3][3] = { { 8, 2, 1u << 1 }, { 16, 3, 1u << 1 }, { 1, 1, (1u << 1) | 1 } };
	for (guint32 r = 1; r <= 3; ++r)
		for (int k = 0; k < 3; ++k)
			EXPECT_EQ (column (image, ORVA_TABLE_METHODSEMANTICS, r, k), expected [r - 1][k]) << r << " " << k;
	// The map row points at the type, TypeDef row 2, and the event itself is row 1 of its own
	// table.
	EXPECT_EQ (column (image, ORVA_TABLE_EVENTMAP, 1, ORVA_DYN_EVENT_MAP_PARENT), 2u);
	EXPECT_EQ (ev->table_idx, 1u);

	ASSERT_EQ (image->tables [ORVA_TABLE_DECLSECURITY].rows, 1u);
	EXPECT_EQ (column (image, ORVA_TABLE_DECLSECURITY, 1, ORVA_DECL_SECURITY_ACTION), 2u);
	// HasDeclSecurity has two tag bits with 0 for a type, so TypeDef row 2 is stored as 8.
	EXPECT_EQ (column (image, ORVA_TABLE_DECLSECURITY, 1, ORVA_DECL_SECURITY_PARENT), 2u << 2);
	blob = image->blob_heap.data + column (image, ORVA_TABLE_DECLSECURITY, 1, ORVA_DECL_SECURITY_PERMISSIONSET);
	n = orva_metadata_decode_blob_size (blob, &data);
	// The text is stored as UTF-16 with the low byte first, two bytes for each character and no
	// terminator.
	EXPECT_EQ (Bytes ((const guint8 *) data, (const guint8 *) data + n), Bytes ({ 'a', 0, 'b', 0 }));
}

TEST (BuildMetadata, TypeIndexesWithGapsOrTwiceAreRefusedBeforeAnyRow)
{
	// With n types the indexes must be exactly 2 to n + 1. {3} leaves out row 2, {2, 4} leaves out
	// row 3, and {2, 2} uses one row twice.
	const std::vector<guint32> cases [] = { { 3 }, { 2, 4 }, { 2, 2 } };
	for (const auto &indexes : cases) {
		OrvaDynamicImage *image = new_image ();
		OrvaReflectionModuleBuilder *mb = new_module (image, {});
		mb->types = orva_array_new (domain, sre_class ("TypeBuilder"), indexes.size ());
		for (size_t i = 0; i < indexes.size (); ++i)
			orva_dynamic_array_ref (mb->types, i) = &new_type_builder ("", "T", indexes [i])->type.object;
		mb->num_types = (gint32) indexes.size ();
		// The message shows the number of types, so it does not tell {2, 4} from {2, 2}.
		EXPECT_EQ (raised_by ([&] { orva_image_build_metadata (mb); }), "InvalidOperationException") << indexes.size ();
		EXPECT_EQ (image->text_rva, 0u);
		EXPECT_EQ (image->tables [ORVA_TABLE_TYPEDEF].rows, 0u);
	}
}

TEST (BuildMetadata, GlobalsImportsDataAndTheAssemblyRow)
{
	OrvaDynamicImage *image = new_image ();
	// Two imports from one library share its ModuleRef row; the entry name defaults to the method's.
	auto import = [] (const char *name, const char *entry) {
		OrvaReflectionMethodBuilder *m = new_method_builder (name);
		// 0x2000 marks a platform invoke, so these methods need no IL and keep an RVA of 0.
		m->attrs = 0x2016;
		m->dll = orva_string_new (domain, "libsaved.so");
		m->dllentry = entry ? orva_string_new (domain, entry) : NULL;
		m->charset = 2;
		m->native_cc = 3;
		return m;
	};
	OrvaReflectionMethodBuilder *a = import ("A", "entry_a"), *b = import ("B", NULL);
	OrvaReflectionModuleBuilder *mb = new_module (image, { &a->object, &b->object });

	// Field data longer than 9 bytes starts 4-aligned.
	const guint32 sizes [] = { 9, 10, 9 };
	std::vector<OrvaObject *> fields;
	for (guint32 n : sizes) {
		OrvaReflectionFieldBuilder *fb = new_field_builder ("data", orva_defaults.int32_class, 0x0116);
		// Each block is filled with its own length as the byte value, so one byte read at an RVA
		// shows whether the right block starts there.
		fb->rva_data = byte_array (Bytes (n, (guint8) n));
		fields.push_back (&fb->object);
	}
	mb->global_fields = object_array (sre_class ("FieldBuilder"), { fields [0], fields [1], fields [2] });

	OrvaReflectionAssemblyBuilder *ab = (OrvaReflectionAssemblyBuilder *) orva_object_new (domain, sre_class ("AssemblyBuilder"));
	ab->name = orva_string_new (domain, "Saved");
	// The star leaves the last two parts open, and both come out as 0 in the Assembly row.
	ab->version = orva_string_new (domain, "1.2.*");
	// The module is put in its assembly's list, linked back to the assembly and marked as the main
	// one before the build, so the build has an assembly to describe in the Assembly row.
	ab->modules = object_array (sre_class ("ModuleBuilder"), { &mb->object });
	mb->assemblyb = ab;
	mb->is_main = TRUE;
	// Taken before the build so that the field data can be located relative to it; neither method
	// here has a body.
	guint32 code_start = image->code.index;
	orva_image_build_metadata (mb);

	ASSERT_EQ (image->tables [ORVA_TABLE_MODULEREF].rows, 1u);
	EXPECT_STREQ (string_at (image, column (image, ORVA_TABLE_MODULEREF, 1, ORVA_MODULEREF_NAME)), "libsaved.so");
	ASSERT_EQ (image->tables [ORVA_TABLE_IMPLMAP].rows, 2u);
	const char *names [2] = { "entry_a", "B" };
	for (guint32 r = 1; r <= 2; ++r) {
		// The character set stays in the low bits and the calling convention starts at bit 8: 2 |
		// 3 << 8 = 0x302.
		EXPECT_EQ (column (image, ORVA_TABLE_IMPLMAP, r, ORVA_IMPLMAP_FLAGS), 2u | (3u << 8));
		// MemberForwarded has one tag bit, 1 for a method, so method rows 1 and 2 are stored as 3
		// and 5.
		EXPECT_EQ (column (image, ORVA_TABLE_IMPLMAP, r, ORVA_IMPLMAP_MEMBER), (r << 1) | 1);
		EXPECT_STREQ (string_at (image, column (image, ORVA_TABLE_IMPLMAP, r, ORVA_IMPLMAP_NAME)), names [r - 1]);
		EXPECT_EQ (column (image, ORVA_TABLE_IMPLMAP, r, ORVA_IMPLMAP_SCOPE), 1u);
		EXPECT_EQ (column (image, ORVA_TABLE_METHOD, r, ORVA_METHOD_RVA), 0u);
	}

	ASSERT_EQ (image->tables [ORVA_TABLE_FIELDRVA].rows, 3u);
	// Counted from an aligned start, the first 9 bytes end at 9, the 10-byte block moves up to 12
	// and ends at 22, and the last block of 9 bytes follows there without padding.
	const guint32 offsets [] = { code_start, code_start + 12, code_start + 22 };
	for (guint32 r = 1; r <= 3; ++r) {
		guint32 rva = column (image, ORVA_TABLE_FIELDRVA, r, ORVA_DYN_FIELD_RVA_RVA);
		EXPECT_EQ (rva, 0x2000 + offsets [r - 1]) << r;
		EXPECT_EQ ((guint8) image->code.data [rva - 0x2000], sizes [r - 1]) << r;
		EXPECT_EQ (column (image, ORVA_TABLE_FIELDRVA, r, ORVA_DYN_FIELD_RVA_FIELD), r);
	}

	ASSERT_EQ (image->tables [ORVA_TABLE_ASSEMBLY].rows, 1u);
	const guint32 *row = row_of (image, ORVA_TABLE_ASSEMBLY, 1);
	// 0x8004 is the algorithm identifier of SHA-1, the hash also used in the File rows.
	EXPECT_EQ (row [ORVA_ASSEMBLY_HASH_ALG], 0x8004u);
	EXPECT_EQ (row [ORVA_ASSEMBLY_MAJOR_VERSION], 1u);
	EXPECT_EQ (row [ORVA_ASSEMBLY_MINOR_VERSION], 2u);
	EXPECT_EQ (row [ORVA_ASSEMBLY_BUILD_NUMBER], 0u);
	EXPECT_EQ (row [ORVA_ASSEMBLY_REV_NUMBER], 0u);
	EXPECT_STREQ (string_at (image, row [ORVA_ASSEMBLY_NAME]), "Saved");
	EXPECT_STREQ (string_at (image, row [ORVA_ASSEMBLY_CULTURE]), "");
	// Without a key the column points at blob offset 0, the empty blob.
	EXPECT_EQ (row [ORVA_ASSEMBLY_PUBLIC_KEY], 0u);
}

// ---- files and exported types ----

TEST (ExportRows, PublicTypesAndTheirPublicNestedTypesOnly)
{
	struct Case {
		const char *nspace, *name;
		std::vector<std::string> rows; /* exported names, in row order */
	} cases [] = {
		{ "System.Collections.Generic", "List`1", { "List`1", "Enumerator" } },
		{ "System", "Array", { "Array" } }, // its nested types are private
		{ "System", "DateTimeFormat", {} }, // internal
	};
	for (const Case &c : cases) {
		OrvaDynamicImage *image = new_image ();
		OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, c.nspace, c.name);
		ASSERT_NE (klass, nullptr) << c.name;
		// The module's file is row 3, and the zero says that there is no enclosing exported type.
		// The result is the row of the class itself, or 0 when the class is not public and nothing
		// is added.
		guint32 row = orva_image_fill_export_table_from_class (klass, 3, 0, image);
		EXPECT_EQ (row, c.rows.empty () ? 0u : 1u) << c.name;
		OrvaDynamicTable *table = &image->tables [ORVA_TABLE_EXPORTEDTYPE];
		ASSERT_EQ (table->rows, c.rows.size ()) << c.name;
		for (guint32 r = 1; r <= table->rows; ++r) {
			const guint32 *v = row_of (image, ORVA_TABLE_EXPORTEDTYPE, r);
			EXPECT_EQ (string_at (image, v [ORVA_DYN_EXP_TYPE_NAME]), c.rows [r - 1]) << c.name;
			// The first is in file 3; nested ones point at the enclosing row.
			EXPECT_EQ (v [ORVA_DYN_EXP_TYPE_IMPLEMENTATION], r == 1 ? (3u << 2) : ((1u << 2) | 2)) << c.name << " " << r;
			if (r == 1) {
				// The row repeats the token and flags the type has in its own module, which is how
				// a reader of the manifest finds the definition there.
				EXPECT_EQ (v [ORVA_DYN_EXP_TYPE_TYPEDEF], klass->type_token);
				EXPECT_EQ (v [ORVA_DYN_EXP_TYPE_FLAGS], klass->flags);
				EXPECT_STREQ (string_at (image, v [ORVA_DYN_EXP_TYPE_NAMESPACE]), c.nspace);
			}
		}
	}
}

TEST (ExportRows, AFileRowHashesTheModuleFileWithSha1)
{
	OrvaDynamicImage *image = new_image ();
	OrvaImage *corlib = orva_defaults.corlib;
	// The core library serves as the module because it is certain to be loaded and to have a real
	// file to hash.
	orva_image_fill_file_table (orva_module_get_object (domain, corlib), image);
	ASSERT_EQ (image->tables [ORVA_TABLE_FILE].rows, 1u);
	const guint32 *v = row_of (image, ORVA_TABLE_FILE, 1);
	EXPECT_EQ (v [ORVA_DYN_FILE_FLAGS], 0u);
	EXPECT_STREQ (string_at (image, v [ORVA_DYN_FILE_NAME]), corlib->module_name);

	// The file is read separately and hashed in full, so the stored digest is compared with the
	// bytes on disk and not with a loaded image.
	FILE *f = fopen (corlib->name, "rb");
	ASSERT_NE (f, nullptr) << corlib->name;
	Bytes file;
	guint8 chunk [4096];
	size_t got;
	while ((got = fread (chunk, 1, sizeof (chunk), f)) > 0)
		file.insert (file.end (), chunk, chunk + got);
	fclose (f);
	guint8 digest [20];
	orva_sha1_get_digest (file.data (), (gint32) file.size (), digest);
	const guint8 *blob = (const guint8 *) image->blob_heap.data + v [ORVA_DYN_FILE_HASH_VALUE];
	// One length byte stands before the 20 bytes of the digest.
	EXPECT_EQ (blob [0], 20);
	EXPECT_EQ (Bytes (blob + 1, blob + 21), Bytes (digest, digest + 20));
}

// ---- serialising ----

struct Stream {
	// A stream header as stored; the offset counts from the start of the metadata root.
	std::string name;
	guint32 offset, size;
};

struct Root {
	// version is the text up to its NUL and version_len the stored, padded length, which are
	// checked apart. tables points into the serialised buffer, which must stay alive as long as
	// the Root is used.
	std::string version;
	guint32 version_len;
	std::vector<Stream> streams;
	const guint8 *tables;
};

Root
read_root (const char *buf)
{
	const guint8 *p = (const guint8 *) buf;
	Root root;
	EXPECT_EQ (u32_at (p), 0x424A5342u);
	root.version_len = u32_at (p + 12);
	root.version = std::string ((const char *) p + 16, strnlen ((const char *) p + 16, root.version_len));
	// The fixed part before the version text is 16 bytes: signature, two version halves, a
	// reserved word and the length. The padded length leads to the flags and the stream count.
	p += 16 + root.version_len;
	EXPECT_EQ (u16_at (p + 2), 5);
	p += 4;
	for (int i = 0; i < 5; ++i) {
		Stream s;
		s.offset = u32_at (p);
		s.size = u32_at (p + 4);
		s.name = (const char *) p + 8;
		root.streams.push_back (s);
		// A name takes its characters and a NUL, rounded up to 4 bytes: "#~" takes 4 and
		// "#Strings" takes 12. A wrong step here would misread every later header.
		p += 8 + ((s.name.size () + 1 + 3) & ~3u);
	}
	// The table stream is taken to be the first one; the root test checks that order by name.
	root.tables = (const guint8 *) buf + root.streams [0].offset;
	return root;
}

TEST (SerialisedMetadata, TheRootHoldsTheVersionWithItsNulAndFiveAlignedStreams)
{
	struct Case {
		const char *version;
		guint32 len;
	} cases [] = { { "v2.0.50727", 12 }, { "v4.0.123", 12 }, { "abc", 4 }, { "", 4 } };
	// The stored length counts the NUL and is then rounded up to 4: ten characters give 11 and so
	// 12, three give exactly 4, and an empty version still takes 4.
	for (const Case &c : cases) {
		OrvaDynamicImage *image = new_image ();
		orvaeg_g_free (image->image.version);
		// The version is replaced by a heap copy after the old one is freed, because the image
		// treats it as memory of its own.
		image->image.version = orvaeg_strdup (c.version);
		string_heap_insert (&image->string_heap, "name");
		const char *buf = orva_image_serialize_metadata (image);
		Root root = read_root (buf);
		EXPECT_EQ (root.version_len, c.len) << c.version;
		EXPECT_EQ (root.version, c.version);
		EXPECT_EQ (buf [16 + strlen (c.version)], 0) << c.version;
		const char *names [5] = { "#~", "#Strings", "#US", "#Blob", "#GUID" };
		for (int i = 0; i < 5; ++i) {
			EXPECT_EQ (root.streams [i].name, names [i]);
			EXPECT_EQ (root.streams [i].offset % 4, 0u) << names [i];
			EXPECT_EQ (root.streams [i].size % 4, 0u) << names [i];
			if (i) {
				// No gaps: each stream starts where the one before it ends, so a size must already
				// contain its padding.
				EXPECT_EQ (root.streams [i].offset, root.streams [i - 1].offset + root.streams [i - 1].size);
			}
		}
		// One byte for the empty string and five for the name make 6, padded to 8.
		EXPECT_EQ (root.streams [1].size, 8u); // "" and "name", padded
		EXPECT_EQ (memcmp (buf + root.streams [1].offset, "\0name\0\0\0", 8), 0);
		// The last stream ends the metadata, so its end is the total that goes into the CLI
		// header.
		EXPECT_EQ (image->meta_size, root.streams [4].offset + root.streams [4].size);
	}
}

TEST (SerialisedMetadata, HeapIndexesWidenAtTwoToTheSixteenBytes)
{
	struct Case {
		const char *heap;
		guint32 size;
		int bit;
	} cases [] = {
		{ "#Strings", 0xFFFC, 0 }, { "#Strings", 0xFFFD, 1 }, { "#Strings", 0x10000, 1 },
		{ "#GUID", 0xFFF0, 0 }, { "#GUID", 0x10000, 2 },
		{ "#Blob", 0xFFFC, 0 }, { "#Blob", 0x10000, 4 },
	};
	// The width depends on the padded size. A string heap of 0xFFFD bytes is padded to 0x10000 and
	// widens, while 0xFFFC stays narrow. The bits are 1 for strings, 2 for GUIDs and 4 for blobs.
	for (const Case &c : cases) {
		OrvaDynamicImage *image = new_image ();
		OrvaDynamicStream *heap = !strcmp (c.heap, "#Strings") ? &image->string_heap
		                          : !strcmp (c.heap, "#GUID")  ? &image->guid
		                                                      : &image->blob_heap;
		// The heap may already hold bytes, so only the difference is added to reach exactly the
		// wanted size.
		orva_dynamic_stream_add_zero (heap, c.size - heap->index);
		// One Module row makes the table present. It has one string column and three GUID columns,
		// so its row size shows both widths.
		orva_dynamic_table_alloc_rows (&image->tables [ORVA_TABLE_MODULE], 1);
		memset (orva_dynamic_table_row (&image->tables [ORVA_TABLE_MODULE], 1), 0, 5 * sizeof (guint32));
		Root root = read_root (orva_image_serialize_metadata (image));
		EXPECT_EQ (root.tables [6], c.bit) << c.heap << " " << c.size;
		// Module: generation, name, mvid, enc id, enc base id.
		guint32 string_width = c.bit == 1 ? 4 : 2, guid_width = c.bit == 2 ? 4 : 2;
		// With narrow indexes a row is 2 + 2 + 6 = 10 bytes. Wide strings make it 12 and wide
		// GUIDs 16, and a wide blob heap leaves it at 10 because the table has no blob column.
		EXPECT_EQ (image->image.tables [ORVA_TABLE_MODULE].row_size, 2 + string_width + 3 * guid_width)
		        << c.heap << " " << c.size;
	}
}

TEST (SerialisedMetadata, SortedMaskHasOnlyPresentTablesAndSortingIsStable)
{
	OrvaDynamicImage *image = new_image ();
	// Many rows with few distinct parents: an unstable sort reorders rows of one parent.
	OrvaDynamicTable *cattrs = &image->tables [ORVA_TABLE_CUSTOMATTRIBUTE];
	const guint32 nrows = 100;
	for (guint32 i = 0; i < nrows; ++i) {
		guint32 *r = orva_dynamic_table_add_row (cattrs);
		// The parents run 0x60, 0x40, 0x20 and start over, so the input is unsorted and each
		// parent gets 33 or 34 rows. The value column records the order in which the rows were
		// added.
		r [ORVA_DYN_CUSTOM_ATTR_PARENT] = 0x20 * (3 - i % 3);
		r [ORVA_DYN_CUSTOM_ATTR_TYPE] = 0x0B;
		r [ORVA_DYN_CUSTOM_ATTR_VALUE] = i;
	}
	OrvaDynamicTable *nested = &image->tables [ORVA_TABLE_NESTEDCLASS];
	// Nested and enclosing class, given with nested class 3 before 2, so this table has to be
	// sorted as well.
	const guint32 nested_rows [][2] = { { 3, 2 }, { 2, 1 } };
	for (const auto &r : nested_rows)
		memcpy (orva_dynamic_table_add_row (nested), r, sizeof (r));
	orva_dynamic_table_alloc_rows (&image->tables [ORVA_TABLE_MODULE], 1);
	memset (orva_dynamic_table_row (&image->tables [ORVA_TABLE_MODULE], 1), 0, 5 * sizeof (guint32));

	Root root = read_root (orva_image_serialize_metadata (image));
	// Each mask is 64 bits with one bit per table, read here as two little-endian words.
	guint64 valid = u32_at (root.tables + 8) | ((guint64) u32_at (root.tables + 12) << 32);
	guint64 sorted = u32_at (root.tables + 16) | ((guint64) u32_at (root.tables + 20) << 32);
	EXPECT_EQ (valid, (1ULL << ORVA_TABLE_MODULE) | (1ULL << ORVA_TABLE_CUSTOMATTRIBUTE) | (1ULL << ORVA_TABLE_NESTEDCLASS));
	// Module is present but is not a sorted table, and sorted tables without rows are left out, so
	// two bits remain.
	EXPECT_EQ (sorted, (1ULL << ORVA_TABLE_CUSTOMATTRIBUTE) | (1ULL << ORVA_TABLE_NESTEDCLASS));
	EXPECT_EQ (root.tables [4], 2);
	EXPECT_EQ (root.tables [7], 1);
	// Row counts in table-number order.
	EXPECT_EQ (u32_at (root.tables + 24), 1u);
	// The counts follow the fixed 24-byte header, one word for each present table: Module is 0x00,
	// CustomAttribute 0x0C and NestedClass 0x29.
	EXPECT_EQ (u32_at (root.tables + 28), nrows);
	EXPECT_EQ (u32_at (root.tables + 32), 2u);

	// Rows of one parent keep the order they were added in.
	const guint8 *ca = (const guint8 *) image->image.tables [ORVA_TABLE_CUSTOMATTRIBUTE].base;
	// Three columns of two bytes, since every heap and table here is small. The reads below use
	// this fixed step.
	ASSERT_EQ (image->image.tables [ORVA_TABLE_CUSTOMATTRIBUTE].row_size, 6);
	guint32 prev_parent = 0, prev_value = 0;
	for (guint32 r = 0; r < nrows; ++r) {
		guint32 parent = u16_at (ca + r * 6), value = u16_at (ca + r * 6 + 4);
		ASSERT_GE (parent, prev_parent) << "row " << r;
		// The value still gives the parent it was added with, as 3 - value % 3, so this catches
		// rows whose columns were mixed up by the sort.
		EXPECT_EQ (3 - value % 3, parent / 0x20) << "row " << r;
		if (parent == prev_parent) {
			// Within one parent the values have to rise, which is the order of adding. At a change
			// of parent they may start low again.
			EXPECT_GT (value, prev_value) << "row " << r;
		}
		prev_parent = parent;
		prev_value = value;
	}
	const guint8 *nc = (const guint8 *) image->image.tables [ORVA_TABLE_NESTEDCLASS].base;
	// The rows are ordered by the nested class, now 2 and then 3, four bytes apart.
	EXPECT_EQ (u16_at (nc), 2);
	EXPECT_EQ (u16_at (nc + 4), 3);
	// The first table's rows begin right after the 24-byte header and three row counts: 24 + 12 =
	// 36.
	EXPECT_EQ ((const guint8 *) image->image.tables [ORVA_TABLE_MODULE].base, root.tables + 36);
}

} // namespace
