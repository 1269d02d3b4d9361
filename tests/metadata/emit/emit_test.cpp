// Images built at run time, with the runtime started once: the heaps, code stream and tables of
// a fresh image and their growth, user strings and tokens, the signature, constant and
// marshalling encoders with the blob cache, resolution scopes, and attribute blobs.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "metadata/emit/custom-attrs-encode.h"
#include "metadata/emit/dynamic-image.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/reflection-dynamic.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-sha1.h"
#include "tests/metadata/emit/emit-fixture.h"

namespace {

using namespace emit_fixture;

// Registered during static initialisation, before the tests run. The shared domain stays null
// until googletest calls SetUp, so nothing initialised statically may use it. Googletest owns and
// deletes the environment.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart ("metadata-emit"));

// Fills in by hand the fields the tests need. The save flag selects between an image that stores
// its heap and table data and one that just hands out numbers; run is set in both cases.
OrvaDynamicAssembly *
new_assembly (gboolean save)
{
	OrvaDynamicAssembly *a = (OrvaDynamicAssembly *) orva_dynamic_record_alloc (sizeof (OrvaDynamicAssembly));
	a->assembly.dynamic = TRUE;
	a->assembly.ref_count = 1;
	// A string literal, so this name must not be freed.
	a->assembly.aname.name = "Emitted";
	a->run = TRUE;
	a->save = save;
	a->domain = domain;
	return a;
}

// Makes a module of the given assembly. The two names are passed as heap copies, not as literals.
OrvaDynamicImage *
new_image (OrvaDynamicAssembly *a, const char *module = "Emitted.dll")
{
	OrvaDynamicImage *image = create_dynamic_orva_image (a, orvaeg_strdup ("Emitted"), orvaeg_strdup (module));
	// The first image becomes the assembly's main one and later ones are further modules. The
	// resolution scope test relies on this difference.
	if (!a->assembly.image)
		a->assembly.image = &image->image;
	return image;
}

/* The data bytes of the blob entry at offset. */
Bytes
blob_at (OrvaDynamicImage *image, guint32 offset)
{
	// The decoder steps over the length prefix of one, two or four bytes and sets data to the
	// first content byte. The result is a copy, so it stays valid when the heap grows and moves.
	const char *p = image->blob_heap.data + offset, *data;
	guint32 len = orva_metadata_decode_blob_size (p, &data);
	return Bytes ((const guint8 *) data, (const guint8 *) data + len);
}

// Encodes one type into a temporary buffer and copies out the bytes between its start and its
// write position. On failure the result is empty and the reason is in error, so check error to
// tell the cases apart.
Bytes
encoded (OrvaDynamicImage *image, OrvaType *type, OrvaError *error)
{
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	Bytes out;
	if (encode_type (image, type, &buf, error))
		out.assign ((guint8 *) buf.buf, (guint8 *) buf.p);
	sigbuffer_free (&buf);
	return out;
}

// Writes two digits and a space for each byte, so expected texts end in a space and an empty blob
// gives "".
std::string
hex (const Bytes &b)
{
	std::string s;
	// Room for two digits, the space and the terminator.
	char x [4];
	for (guint8 c : b) {
		snprintf (x, sizeof (x), "%02X ", c);
		s += x;
	}
	return s;
}

OrvaClass *
corlib_class (const char *ns, const char *name)
{
	OrvaClass *k = orva_class_from_name (orva_defaults.corlib, ns, name);
	EXPECT_NE (k, nullptr) << ns << "." << name;
	// The lookup alone does not prepare the class; initialise it before its members are used.
	orva_class_init (k);
	return k;
}

/* The managed exception an error record stands for, by class name. */
std::string
exception_name (OrvaError *error)
{
	// Argument errors are recognised by their code; for others the record carries the class name.
	// A record without an error gives "".
	if (error->error_code == ORVA_ERROR_ARGUMENT)
		return "ArgumentException";
	return error->exception_name ? error->exception_name : "";
}

// ---- the image ----

TEST (DynamicImage, AFreshImageHoldsTheStubAndTheEmptyHeapEntries)
{
	OrvaDynamicImage *image = new_image (new_assembly (TRUE));
	// The offsets follow from one another. The hint at 64 takes two bytes, so the first name
	// starts at 66. It is 12 bytes long with its terminator, which puts the second name at 78, and
	// 12 more bytes end at 90, where the next table starts. That one is 8 bytes long, and rounding
	// 98 up to a multiple of four gives 100.
	EXPECT_EQ (image->code.index, 236u);
	EXPECT_EQ (image->iat_offset, 16u);
	EXPECT_EQ (image->import_directory_offset, 24u);
	EXPECT_EQ (image->hint_name_offset, 64u);
	EXPECT_EQ (image->ilt_offset, 90u);
	EXPECT_EQ (image->cli_header_offset, 100u);
	// FF 25 is the x86 jump through a memory slot.
	EXPECT_EQ ((guint8) image->code.data [0], 0xFF);
	EXPECT_EQ ((guint8) image->code.data [1], 0x25);
	EXPECT_STREQ (image->code.data + 66, "_CorExeMain");
	EXPECT_STREQ (image->code.data + 78, "mscoree.dll");

	// The zero byte at the start reserves offset 0 for the empty entry, so the first real string
	// goes to offset 1.
	EXPECT_EQ (image->string_heap.index, 1u);
	EXPECT_EQ (image->string_heap.data [0], 0);
	EXPECT_EQ (image->us_heap.index, 1u);
	EXPECT_EQ (image->us_heap.data [0], 0);
	EXPECT_EQ (image->blob_heap.index, 1u); /* the empty blob: a zero length */
	EXPECT_EQ (image->blob_heap.data [0], 0);
	static const char empty [] = { 0 };
	// A lone zero length byte is the empty blob already in the cache, so this returns 0 and
	// appends nothing.
	EXPECT_EQ (add_to_blob_cached (image, empty, 1, NULL, 0), 0u);

	for (int i = 0; i < ORVA_TABLE_NUM; ++i) {
		// Rows count from 1, with slot 0 unused, so the next free index is 1 while the table holds
		// no rows.
		EXPECT_EQ (image->tables [i].next_idx, 1u) << i;
		EXPECT_EQ (image->tables [i].rows, 0u) << i;
		EXPECT_EQ (image->tables [i].columns, table_sizes [i]) << i;
	}
	// Literal counts for two tables, since the loop compares the columns with the very array they
	// are set from.
	EXPECT_EQ (image->tables [ORVA_TABLE_ASSEMBLYREF].columns, 9);
	EXPECT_EQ (image->tables [ORVA_TABLE_CONSTANT].columns, 4);
	EXPECT_TRUE (image->image.dynamic);
	EXPECT_EQ (image->pe_kind, 1u);
	EXPECT_EQ (image->machine, 0x14cu);
	EXPECT_TRUE (image->save);
}

TEST (DynamicImage, EqualStringsShareOneOffset)
{
	OrvaDynamicImage *image = new_image (new_assembly (TRUE));
	guint32 foo = string_heap_insert (&image->string_heap, "Foo");
	// "Foo" and its terminator fill offsets 1 to 4. The repeated "Foo" and the empty string add
	// nothing, which is why "Bar" lands at 5.
	EXPECT_EQ (foo, 1u);
	EXPECT_EQ (string_heap_insert (&image->string_heap, "Foo"), foo);
	EXPECT_EQ (string_heap_insert (&image->string_heap, ""), 0u);
	EXPECT_EQ (string_heap_insert (&image->string_heap, "Bar"), 5u);
	EXPECT_STREQ (image->string_heap.data + foo, "Foo");

	// A name that is not valid UTF-16 (a lone surrogate) is refused.
	OrvaError error;
	orva_error_init (&error);
	// 0xD800 opens a surrogate pair that no second half completes.
	gunichar2 lone [] = { 'A', 0xD800 };
	// Zero is also the offset of the empty string, so a caller must look at the error and not just
	// at the result.
	EXPECT_EQ (string_heap_insert_mstring (&image->string_heap, orva_string_new_utf16 (domain, lone, 2), &error), 0u);
	EXPECT_EQ (exception_name (&error), "ArgumentException");
	orva_error_cleanup (&error);
}

TEST (DynamicImage, UserStringsOfSavedAndRunOnlyImages)
{
	OrvaError error;
	orva_error_init (&error);
	OrvaDynamicImage *saved = new_image (new_assembly (TRUE));
	OrvaString *abc = orva_string_new (domain, "abc");
	guint32 first = orva_dynamic_image_insert_user_string (saved, abc, &error);
	// A token is 0x70000000 combined with the heap offset, and the first free offset is 1.
	EXPECT_EQ (first, 0x70000001u);
	// User strings are not shared in a saved image. The first copy takes eight bytes, a length
	// byte, six of UTF-16 text and a final flag byte, so the second starts at 1 + 8 = 9.
	EXPECT_EQ (orva_dynamic_image_insert_user_string (saved, abc, &error), 0x70000009u);
	Bytes stored ((guint8 *) saved->us_heap.data + 1, (guint8 *) saved->us_heap.data + 9);
	// The length 07 counts the six text bytes and the flag byte, which is 00 for these plain
	// letters.
	EXPECT_EQ (hex (stored), "07 61 00 62 00 63 00 00 ");

	OrvaDynamicImage *run = new_image (new_assembly (FALSE));
	// A run-only image stores no text: the index moves by one per string, whatever its length, and
	// stands at 4 after three.
	for (guint32 i = 1; i <= 3; ++i)
		EXPECT_EQ (orva_dynamic_image_insert_user_string (run, abc, &error), 0x70000000u | i);
	EXPECT_EQ (run->us_heap.index, 4u);
	EXPECT_TRUE (orva_error_ok (&error));

	// Past offset 0xFFFFFF the token's table byte would no longer be the user-string one.
	run->us_heap.index = 0xFFFFFF;
	// The last offset that fits in 24 bits is accepted. The next would be 0x1000000, giving
	// 0x71000000, so the call after this one returns 0 with an error.
	EXPECT_EQ (orva_dynamic_image_insert_user_string (run, abc, &error), 0x70FFFFFFu);
	EXPECT_EQ (orva_dynamic_image_insert_user_string (run, abc, &error), 0u);
	EXPECT_EQ (exception_name (&error), "InvalidOperationException");
	orva_error_cleanup (&error);
}

TEST (DynamicImage, StreamsAndTablesGrowInSteps)
{
	// A zeroed stream is a valid empty one; the first addition allocates its buffer.
	OrvaDynamicStream stream = {};
	std::string text (4000, 'x');
	EXPECT_EQ (orva_dynamic_stream_add_data (&stream, text.data (), 4000), 0u);
	// 4000 bytes fit in the first 4096. Adding 1000 needs 5000, so the buffer doubles to 8192, and
	// the data checks below show that the old bytes moved along and the new ones are zero.
	EXPECT_EQ (stream.alloc_size, 4096u);
	EXPECT_EQ (orva_dynamic_stream_add_zero (&stream, 1000), 4000u);
	EXPECT_EQ (stream.alloc_size, 8192u);
	EXPECT_EQ (stream.index, 5000u);
	EXPECT_EQ (stream.data [3999], 'x');
	EXPECT_EQ (stream.data [4999], 0);
	orva_dynamic_stream_add_zero (&stream, 1);
	orva_dynamic_stream_align (&stream);
	// The single extra byte brings the index to 5001, and alignment rounds it up to the next
	// multiple of four.
	EXPECT_EQ (stream.index, 5004u);
	orva_dynamic_stream_reset (&stream);
	EXPECT_EQ (stream.data, nullptr);
	EXPECT_EQ (stream.alloc_size, 0u);

	OrvaDynamicTable table = {};
	table.columns = 3;
	orva_dynamic_table_alloc_rows (&table, 14);
	// Row 14 needs 15 slots, because slot 0 is unused, and 15 is below 16.
	EXPECT_EQ (table.alloc_rows, 16u);
	orva_dynamic_table_alloc_rows (&table, 15); /* row 15 + 1 must stay below the slot count */
	EXPECT_EQ (table.alloc_rows, 32u);
	orva_dynamic_table_alloc_rows (&table, 20);
	// No growth is needed, as 21 is below 32, yet the row count still follows the request.
	EXPECT_EQ (table.alloc_rows, 32u);
	EXPECT_EQ (table.rows, 20u);
	// Cell 20 * 3 + 2 = 62, within the 32 * 3 = 96 cells allocated.
	table.values [20 * 3 + 2] = 7; /* the last cell of row 20 lies inside */
	// This table belongs to no image, so no image close would free its values.
	orvaeg_g_free (table.values);
}

TEST (DynamicImage, TheFirstRegistrationOfATokenStays)
{
	OrvaDynamicImage *image = new_image (new_assembly (FALSE));
	OrvaObject *first = (OrvaObject *) orva_string_new (domain, "first");
	OrvaObject *second = (OrvaObject *) orva_string_new (domain, "second");
	orva_image_register_token (image, 0x02000002, first);
	// Registering the same token again must not replace the object that earlier lookups may have
	// returned.
	orva_image_register_token (image, 0x02000002, second);
	EXPECT_EQ (orva_g_hash_table_lookup (image->token_objects, GUINT_TO_POINTER (0x02000002)), first);
}

TEST (DynamicImage, ClosingAnImageFreesItsHeapsTablesAndMaps)
{
	OrvaDynamicImage *image = new_image (new_assembly (TRUE));
	OrvaError error;
	orva_error_init (&error);
	// The calls up to the close put something in the string, user string and blob heaps, the blob
	// cache, the AssemblyRef table and the token map, so that the checks afterwards do not pass on
	// structures that were empty anyway.
	string_heap_insert (&image->string_heap, "Foo");
	orva_dynamic_image_insert_user_string (image, orva_string_new (domain, "text"), &error);
	OrvaReflectionUnmanagedMarshal marshal = {};
	marshal.type = 0x17;
	encode_marshal_blob (image, &marshal, &error);
	resolution_scope_from_image (image, orva_defaults.corlib);
	orva_image_register_token (image, 0x70000001, (OrvaObject *) orva_string_new (domain, "text"));
	// One reference left, so the close below is the last one and really tears the image down.
	image->image.ref_count = 1;
	orva_image_close (&image->image);
	// These checks read the image record after the close, so they depend on the close releasing
	// its contents but leaving the record itself allocated.
	EXPECT_EQ (image->string_heap.data, nullptr);
	EXPECT_EQ (image->blob_heap.index, 0u);
	EXPECT_EQ (image->tables [ORVA_TABLE_ASSEMBLYREF].values, nullptr);
	EXPECT_EQ (image->blob_cache, nullptr);
	EXPECT_EQ (image->token_objects, nullptr);
}

// ---- signatures ----

TEST (Encoders, TypesEncodeAsSignatureBytes)
{
	OrvaDynamicImage *image = new_image (new_assembly (TRUE));
	OrvaType *i4 = &orva_defaults.int32_class->byval_arg;

	// The generic parameters are built by hand with just a number, which is what the encoding
	// carries: VAR 3 becomes 13 03 and MVAR 2 becomes 1E 02.
	OrvaGenericParam var_param = {};
	var_param.num = 3;
	OrvaType var = {};
	var.type = ORVA_TYPE_VAR;
	var.data.generic_param = &var_param;
	// An array type refers to its element by class, so the bare VAR type needs a class around it.
	OrvaClass var_class = {};
	var_class.byval_arg = var;
	OrvaType byref_var_array = {};
	byref_var_array.type = ORVA_TYPE_SZARRAY;
	// The byref mark belongs to the array and not to its element, so 10 comes before 1D in the
	// result.
	byref_var_array.byref = 1;
	byref_var_array.data.klass = &var_class;

	OrvaGenericParam mvar_param = {};
	mvar_param.num = 2;
	OrvaType mvar = {};
	mvar.type = ORVA_TYPE_MVAR;
	mvar.data.generic_param = &mvar_param;

	OrvaType ptr = {};
	ptr.type = ORVA_TYPE_PTR;
	ptr.data.type = i4;

	// The parameter pointers trail the signature record, so the allocation adds room for the one
	// parameter used.
	OrvaMethodSignature *fn = (OrvaMethodSignature *) orvaeg_malloc0 (sizeof (OrvaMethodSignature) + sizeof (OrvaType *));
	fn->ret = i4;
	fn->param_count = 1;
	// No optional arguments; a zero here would place the sentinel before the first parameter.
	fn->sentinelpos = -1;
	fn->params [0] = &orva_defaults.string_class->byval_arg;
	OrvaType fnptr = {};
	fnptr.type = ORVA_TYPE_FNPTR;
	fnptr.data.method = fn;

	OrvaClass *list = corlib_class ("System.Collections.Generic", "List`1");
	OrvaClass *list_of_int = orva_class_bind_generic_parameters (list, 1, &i4, FALSE);

	// Some expected bytes, read in order: int(string) is the function pointer mark, calling
	// convention 0, one parameter, the int result and the string. int[,] has the element 08, rank
	// 2, then no sizes and no lower bounds. The open List`1 is written as an instance over its own
	// parameter, 13 00. The cases share one image, so both lists refer to the same TypeRef row.
	struct Case {
		const char *what;
		OrvaType *type;
		const char *bytes;
	} cases [] = {
		{ "int", i4, "08 " },
		{ "string", &orva_defaults.string_class->byval_arg, "0E " },
		{ "object", &orva_defaults.object_class->byval_arg, "1C " },
		{ "void", &orva_defaults.void_class->byval_arg, "01 " },
		{ "IntPtr", &orva_defaults.int_class->byval_arg, "18 " },
		{ "double byref", &orva_defaults.double_class->this_arg, "10 0D " },
		{ "int[]", &orva_array_class_get (orva_defaults.int32_class, 1)->byval_arg, "1D 08 " },
		{ "byref VAR[]", &byref_var_array, "10 1D 13 03 " },
		{ "MVAR", &mvar, "1E 02 " },
		{ "int*", &ptr, "0F 08 " },
		{ "int[,]", &orva_array_class_get (orva_defaults.int32_class, 2)->byval_arg, "14 08 02 00 00 " },
		{ "int(string)", &fnptr, "1B 00 01 08 0E " },
		/* List`1 gets TypeRef row 1: TypeDefOrRef (1 << 2) | 1. */
		{ "List<int>", &list_of_int->byval_arg, "15 12 05 01 08 " },
		{ "List`1 as a field type", &list->byval_arg, "15 12 05 01 13 00 " },
	};
	for (const Case &c : cases) {
		OrvaError error;
		orva_error_init (&error);
		EXPECT_EQ (hex (encoded (image, c.type, &error)), c.bytes) << c.what;
		EXPECT_TRUE (orva_error_ok (&error)) << c.what;
	}

	// A type without a signature form is refused instead of ending the process.
	OrvaType internal = {};
	internal.type = ORVA_TYPE_INTERNAL;
	OrvaError error;
	orva_error_init (&error);
	// The bytes are ignored, as the error record is what counts here.
	encoded (image, &internal, &error);
	EXPECT_EQ (exception_name (&error), "NotSupportedException");
	orva_error_cleanup (&error);
	orvaeg_g_free (fn);
}

TEST (Encoders, TypeSpecsAreMadeOnceAndNumberedAlsoWhenNotSaving)
{
	OrvaType *i4 = &orva_defaults.int32_class->byval_arg;
	OrvaClass *list_of_int =
	        orva_class_bind_generic_parameters (corlib_class ("System.Collections.Generic", "List`1"), 1, &i4, FALSE);
	OrvaType *int_array = &orva_array_class_get (orva_defaults.int32_class, 1)->byval_arg;
	for (gboolean save : { TRUE, FALSE }) {
		OrvaDynamicImage *image = new_image (new_assembly (save));
		OrvaError error;
		orva_error_init (&error);
		// A primitive type has its own signature byte and needs no TypeSpec, which the result 0
		// says.
		EXPECT_EQ (create_typespec (image, i4, &error), 0u);
		// The token is the row shifted left by two with tag 2 for TypeSpec: row 1 gives 6 and row
		// 2 gives 10. Asking again for the list after the array must return 6.
		EXPECT_EQ (create_typespec (image, &list_of_int->byval_arg, &error), (1u << 2) | 2);
		EXPECT_EQ (create_typespec (image, int_array, &error), (2u << 2) | 2);
		EXPECT_EQ (create_typespec (image, &list_of_int->byval_arg, &error), (1u << 2) | 2);
		OrvaDynamicTable *specs = &image->tables [ORVA_TABLE_TYPESPEC];
		EXPECT_EQ (specs->next_idx, 3u);
		// A run-only image still numbers its specs, so next_idx advances to 3, but the row count
		// stays at zero.
		EXPECT_EQ (specs->rows, save ? 2u : 0u);
		if (save) {
			// Row 2 starts at twice the column count, and its first column is the blob offset of
			// the signature.
			EXPECT_EQ (hex (blob_at (image, specs->values [2 * specs->columns])), "1D 08 ");
		}
	}
}

// ---- constants ----

template <typename T>
OrvaObject *
boxed (OrvaClass *klass, T value)
{
	// Boxing copies as many bytes as the class's values take, so T must have that size: guint8 for
	// bool and guint16 for char.
	return orva_value_box (domain, klass, &value);
}

TEST (Encoders, ConstantsCarryTheirElementTypeAndBytes)
{
	OrvaDynamicImage *image = new_image (new_assembly (TRUE));
	OrvaClass *day = corlib_class ("System", "DayOfWeek");
	OrvaClass *date = corlib_class ("System", "DateTime");
	// Raw contents for a DateTime, chosen so that a wrong byte order or offset would show.
	guint8 date_bytes [8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	// Numbers are little-endian. An enum takes the element type of its underlying integer, so
	// DayOfWeek 5 is an int. Null and an object of a class share type 0x12, but null has four zero
	// bytes and the object has none. A string is its UTF-16 bytes without a terminator.
	struct Case {
		const char *what;
		OrvaObject *value;
		guint32 type;
		const char *bytes;
	} cases [] = {
		{ "bool", boxed<guint8> (orva_defaults.boolean_class, 1), 0x02, "01 " },
		{ "char", boxed<guint16> (orva_defaults.char_class, 'A'), 0x03, "41 00 " },
		{ "sbyte", boxed<gint8> (orva_defaults.sbyte_class, -1), 0x04, "FF " },
		{ "byte", boxed<guint8> (orva_defaults.byte_class, 0x80), 0x05, "80 " },
		{ "short", boxed<gint16> (orva_defaults.int16_class, -2), 0x06, "FE FF " },
		{ "ushort", boxed<guint16> (orva_defaults.uint16_class, 0x1234), 0x07, "34 12 " },
		{ "int", boxed<gint32> (orva_defaults.int32_class, -2), 0x08, "FE FF FF FF " },
		{ "uint", boxed<guint32> (orva_defaults.uint32_class, 0x01020304), 0x09, "04 03 02 01 " },
		{ "long", boxed<gint64> (orva_defaults.int64_class, -1), 0x0A, "FF FF FF FF FF FF FF FF " },
		{ "ulong", boxed<guint64> (orva_defaults.uint64_class, 0x0102030405060708ull), 0x0B, "08 07 06 05 04 03 02 01 " },
		{ "float", boxed<float> (orva_defaults.single_class, 1.0f), 0x0C, "00 00 80 3F " },
		{ "double", boxed<double> (orva_defaults.double_class, 1.0), 0x0D, "00 00 00 00 00 00 F0 3F " },
		{ "string", (OrvaObject *) orva_string_new (domain, "ab"), 0x0E, "61 00 62 00 " },
		{ "empty string", (OrvaObject *) orva_string_new (domain, ""), 0x0E, "" },
		{ "null", NULL, 0x12, "00 00 00 00 " },
		{ "an object of a class", orva_object_new (domain, orva_defaults.exception_class), 0x12, "" },
		{ "enum", boxed<gint32> (day, 5), 0x08, "05 00 00 00 " },
		{ "DateTime", orva_value_box (domain, date, date_bytes), 0x11, "01 02 03 04 05 06 07 08 " },
	};
	for (const Case &c : cases) {
		OrvaError error;
		orva_error_init (&error);
		guint32 type = 0;
		guint32 offset = encode_constant (image, c.value, &type, &error);
		EXPECT_TRUE (orva_error_ok (&error)) << c.what;
		EXPECT_EQ (type, c.type) << c.what;
		EXPECT_EQ (hex (blob_at (image, offset)), c.bytes) << c.what;
	}

	// Values that cannot be constants are refused instead of ending the process.
	OrvaObject *refused [] = { orva_value_box (domain, corlib_class ("System", "TimeSpan"), date_bytes),
		                   orva_object_new (domain, orva_defaults.object_class) };
	// The TimeSpan is boxed from the same eight bytes as the accepted DateTime, so the refusal
	// depends on the class and not on the size. A plain object is refused although the exception
	// object above passes.
	for (OrvaObject *value : refused) {
		OrvaError error;
		orva_error_init (&error);
		guint32 type;
		encode_constant (image, value, &type, &error);
		EXPECT_EQ (exception_name (&error), "ArgumentException") << orva_object_get_class (value)->name;
		orva_error_cleanup (&error);
	}
}

// ---- marshalling descriptors ----

TEST (Encoders, MarshalDescriptors)
{
	OrvaDynamicImage *image = new_image (new_assembly (TRUE));
	// A count or parameter number of -1 means absent. An array sized by parameter 2 with count 10
	// writes 02 0A and then the flag 01; with the size flag alone the absent values are written as
	// zeros. A custom marshaler has two empty strings first, then its name and cookie, each behind
	// a length byte: 0C for the 12 letters of "My.Marshaler" and 02 for "ck".
	struct Case {
		const char *what;
		gint32 native, count, eltype, param_num;
		guint8 has_size;
		const char *marshaltype, *cookie;
		const char *bytes;
	} cases [] = {
		{ "BYVALTSTR", 0x17, 16, 0, -1, 0, NULL, NULL, "17 10 " },
		{ "LPARRAY without element type or size", 0x2A, -1, 0, -1, 0, NULL, NULL, "2A " },
		{ "LPARRAY of LPSTR", 0x2A, -1, 0x14, -1, 0, NULL, NULL, "2A 14 " },
		{ "LPARRAY sized by parameter 2", 0x2A, 10, 0x14, 2, 1, NULL, NULL, "2A 14 02 0A 01 " },
		{ "LPARRAY with a size flag only", 0x2A, -1, 0x14, -1, 1, NULL, NULL, "2A 14 00 00 00 " },
		{ "CUSTOMMARSHALER", 0x2C, 0, 0, -1, 0, "My.Marshaler", "ck", "2C 00 00 0C 4D 79 2E 4D 61 72 73 68 61 6C 65 72 02 63 6B " },
		{ "CUSTOMMARSHALER without names", 0x2C, 0, 0, -1, 0, NULL, NULL, "2C 00 00 00 00 " },
		{ "I4", 0x07, 0, 0, -1, 0, NULL, NULL, "07 " },
	};
	for (const Case &c : cases) {
		OrvaReflectionUnmanagedMarshal m = {};
		m.type = c.native;
		m.count = c.count;
		m.eltype = c.eltype;
		m.param_num = c.param_num;
		m.has_size = c.has_size;
		// Null stands for a name that was not given and is encoded as a zero length.
		m.marshaltype = c.marshaltype ? orva_string_new (domain, c.marshaltype) : NULL;
		m.mcookie = c.cookie ? orva_string_new (domain, c.cookie) : NULL;
		OrvaError error;
		orva_error_init (&error);
		EXPECT_EQ (hex (blob_at (image, encode_marshal_blob (image, &m, &error))), c.bytes) << c.what;
		EXPECT_TRUE (orva_error_ok (&error)) << c.what;
	}
}

// ---- the blob cache ----

TEST (Encoders, BlobLengthsAndSharing)
{
	OrvaDynamicImage *image = new_image (new_assembly (TRUE));
	// The lengths sit on both sides of the points where the prefix grows. 128 is 0x80 and with the
	// two-byte mark 0x8000 becomes 80 80; 16383 is 0x3FFF and becomes BF FF; 16384 is 0x4000 and
	// needs four bytes, marked by C0.
	struct Case {
		guint32 length;
		const char *prefix;
	} cases [] = { { 127, "7F " }, { 128, "80 80 " }, { 16383, "BF FF " }, { 16384, "C0 00 40 00 " } };
	for (const Case &c : cases) {
		SignatureBuffer buf;
		sigbuffer_init (&buf, 32);
		// The fill runs past the initial 32 bytes, so the buffer also has to grow here.
		for (guint32 i = 0; i < c.length; ++i)
			sigbuffer_add_byte (&buf, (guint8) (i * 7 + c.length));
		guint32 offset = sigbuffer_add_to_blob_cached (image, &buf);
		// Taken after the addition, because growing the heap may move its data.
		const guint8 *at = (const guint8 *) image->blob_heap.data + offset;
		guint32 prefix_len = c.length < 128 ? 1 : c.length < 16384 ? 2 : 4;
		EXPECT_EQ (hex (Bytes (at, at + prefix_len)), c.prefix) << c.length;
		EXPECT_EQ (memcmp (at + prefix_len, buf.buf, c.length), 0) << c.length;
		EXPECT_EQ (image->blob_heap.index, offset + prefix_len + c.length) << c.length;
		// The same bytes again: the same offset, nothing appended.
		EXPECT_EQ (sigbuffer_add_to_blob_cached (image, &buf), offset) << c.length;
		EXPECT_EQ (image->blob_heap.index, offset + prefix_len + c.length) << c.length;
		sigbuffer_free (&buf);
	}
	// A one-byte change is a new blob.
	static const char len [] = { 2 };
	// The entry is passed in two pieces, the length prefix and the contents, which the cache joins
	// before it compares.
	guint32 a = add_to_blob_cached (image, len, 1, "\x01\x02", 2);
	EXPECT_EQ (add_to_blob_cached (image, len, 1, "\x01\x02", 2), a);
	EXPECT_NE (add_to_blob_cached (image, len, 1, "\x01\x03", 2), a);
}

TEST (Encoders, BlobHashTakesBytesAsSigned)
{
	EXPECT_EQ (orva_blob_entry_hash ("\x00"), 0u);
	// The first byte is the length and does not enter the hash, so a single 7F gives 127.
	EXPECT_EQ (orva_blob_entry_hash ("\x01\x7F"), 127u);
	// The hash multiplies by 31 and adds the next byte as a signed value: 80 counts as -128,
	// giving -3968 + 1. Taken as unsigned it would be 3969, and the next case would be 286 instead
	// of 30.
	EXPECT_EQ (orva_blob_entry_hash ("\x02\x80\x01"), (guint) (-128 * 31 + 1));
	EXPECT_EQ (orva_blob_entry_hash ("\x02\x01\xFF"), (guint) (1 * 31 - 1));
	EXPECT_TRUE (orva_blob_entry_equal ("\x02\x80\x01", "\x02\x80\x01"));
	// The length byte takes part in the comparison, so an entry does not equal its own shorter
	// beginning.
	EXPECT_FALSE (orva_blob_entry_equal ("\x02\x80\x01", "\x01\x80"));
}

// ---- resolution scopes ----

TEST (Encoders, ResolutionScopesAreAssemblyOrModuleRefsMadeOnce)
{
	OrvaDynamicAssembly *assembly = new_assembly (TRUE);
	OrvaDynamicImage *image = new_image (assembly);
	OrvaImage *corlib = orva_defaults.corlib;
	guint32 scope = resolution_scope_from_image (image, corlib);
	// Row 1 shifted left by two, with tag 2 for AssemblyRef.
	EXPECT_EQ (scope, (1u << 2) | 2);
	EXPECT_EQ (resolution_scope_from_image (image, corlib), scope);
	OrvaDynamicTable *refs = &image->tables [ORVA_TABLE_ASSEMBLYREF];
	EXPECT_EQ (refs->rows, 1u);
	// Row 1 is one full row into the array, since slot 0 is unused.
	const guint32 *row = refs->values + 1 * refs->columns;
	const OrvaAssemblyName *aname = &corlib->assembly->aname;
	EXPECT_EQ (row [ORVA_ASSEMBLYREF_MAJOR_VERSION], aname->major);
	EXPECT_EQ (row [ORVA_ASSEMBLYREF_MINOR_VERSION], aname->minor);
	EXPECT_EQ (row [ORVA_ASSEMBLYREF_BUILD_NUMBER], aname->build);
	EXPECT_EQ (row [ORVA_ASSEMBLYREF_REV_NUMBER], aname->revision);
	EXPECT_STREQ (image->string_heap.data + row [ORVA_ASSEMBLYREF_NAME], corlib->assembly_name);
	EXPECT_EQ (row [ORVA_ASSEMBLYREF_CULTURE], 0u);
	// The stored key is a blob with its own length prefix, which is taken off before hashing. The
	// reference holds the eight-byte token made from the key, not the key itself.
	if (aname->public_key) {
		const char *key;
		guint32 key_len = orva_metadata_decode_blob_size ((const char *) aname->public_key, &key);
		guint8 token [8];
		orva_digest_get_public_token (token, (const guchar *) key, key_len);
		const guint8 *entry = (const guint8 *) image->blob_heap.data + row [ORVA_ASSEMBLYREF_PUBLIC_KEY];
		EXPECT_EQ (entry [0], 8);
		EXPECT_EQ (memcmp (entry + 1, token, 8), 0);
	} else {
		EXPECT_EQ (row [ORVA_ASSEMBLYREF_PUBLIC_KEY], 0u);
	}

	// Another assembly being built is referred to at version 0.0.0.0.
	OrvaDynamicAssembly *other = new_assembly (TRUE);
	// A version other than zero, so that the zero found in the row below is not just the unset
	// field.
	other->assembly.aname.major = 3;
	OrvaDynamicImage *other_image = new_image (other, "Other.dll");
	EXPECT_EQ (resolution_scope_from_image (image, &other_image->image), (2u << 2) | 2);
	// Computed afresh, since adding the second row may have moved the table's values.
	row = refs->values + 2 * refs->columns;
	EXPECT_EQ (row [ORVA_ASSEMBLYREF_MAJOR_VERSION], 0u);

	// A second module of the same assembly is a ModuleRef.
	OrvaDynamicImage *second = new_image (assembly, "Second.dll");
	guint32 module_scope = resolution_scope_from_image (image, &second->image);
	// Tag 1 marks a ModuleRef, which has its own rows, so this is again row 1 although two
	// AssemblyRef rows exist.
	EXPECT_EQ (module_scope, (1u << 2) | 1);
	EXPECT_EQ (resolution_scope_from_image (image, &second->image), module_scope);
	OrvaDynamicTable *modules = &image->tables [ORVA_TABLE_MODULEREF];
	EXPECT_EQ (modules->rows, 1u);
	EXPECT_STREQ (image->string_heap.data + modules->values [1 * modules->columns], "Second.dll");
}

// ---- attribute blobs ----

OrvaObject *
ctor_object (OrvaClass *klass, int nparams)
{
	// The overload is chosen by its number of parameters alone.
	OrvaMethod *ctor = orva_class_get_method_from_name (klass, ".ctor", nparams);
	EXPECT_NE (ctor, nullptr);
	return orva_method_get_object (domain, ctor, klass);
}

// Builds the managed array of arguments or values. A NULL item stays in it as a null argument, and
// an empty list gives an array of length zero.
OrvaArray *
objects (std::initializer_list<OrvaObject *> items)
{
	OrvaArray *a = orva_array_new (domain, orva_defaults.object_class, items.size ());
	guint32 i = 0;
	for (OrvaObject *o : items)
		orva_dynamic_array_ref (a, i++) = o;
	return a;
}

// Returns the blob as bytes, or no bytes when the encoder refused and set error.
Bytes
attr_blob (OrvaObject *ctor, OrvaArray *args, OrvaArray *props, OrvaArray *prop_values, OrvaError *error)
{
	OrvaArray *blob = orva_reflection_get_custom_attrs_blob_checked (ctor, args, props, prop_values, NULL, NULL, error);
	if (!blob)
		return Bytes ();
	return Bytes ((guint8 *) blob->vector, (guint8 *) blob->vector + orva_array_length (blob));
}

TEST (AttributeBlobs, ArgumentsAndNamedProperties)
{
	OrvaClass *obsolete = corlib_class ("System", "ObsoleteAttribute");
	OrvaClass *usage = corlib_class ("System", "AttributeUsageAttribute");
	OrvaClass *targets = corlib_class ("System", "AttributeTargets");
	OrvaObject *allow_multiple =
	        orva_property_get_object (domain, usage, orva_class_get_property_from_name (usage, "AllowMultiple"));
	OrvaError error;
	orva_error_init (&error);

	// The prolog 01 00, then a count of zero named values. In the next case the null string
	// between them is the single byte FF.
	EXPECT_EQ (hex (attr_blob (ctor_object (obsolete, 0), NULL, NULL, NULL, &error)), "01 00 00 00 ");
	EXPECT_EQ (hex (attr_blob (ctor_object (obsolete, 1), objects ({ NULL }), NULL, NULL, &error)), "01 00 FF 00 00 ");
	// The enum argument is written as its four-byte integer 4. After the count 01 00 come 54 for a
	// property, 02 for its bool type, the name behind its length 0D (13 letters) and the value 01.
	EXPECT_EQ (hex (attr_blob (ctor_object (usage, 1), objects ({ boxed<gint32> (targets, 4) }),
	                   objects ({ allow_multiple }), objects ({ boxed<guint8> (orva_defaults.boolean_class, 1) }), &error)),
	        "01 00 04 00 00 00 01 00 54 02 0D 41 6C 6C 6F 77 4D 75 6C 74 69 70 6C 65 01 ");
	EXPECT_TRUE (orva_error_ok (&error));

	// A string longer than the first buffer keeps every byte; room is made by its UTF-8 length,
	// which for text outside ASCII is two or three times its length in characters.
	std::string repeated [] = { "q", "\xC3\xA9", "\xE2\x82\xAC" };
	for (const std::string &unit : repeated) {
		std::string long_text;
		// 300 divides by one, two and three, so each text ends at exactly 300 bytes, made of 300,
		// 150 or 100 characters.
		while (long_text.size () < 300)
			long_text += unit;
		Bytes blob = attr_blob (ctor_object (obsolete, 1),
		        objects ({ (OrvaObject *) orva_string_new (domain, long_text.c_str ()) }), NULL, NULL, &error);
		// Prolog, two-byte length, text and named count add up to 306. It is an assertion because
		// the slices below would run out of range on a shorter blob.
		ASSERT_EQ (blob.size (), 2u + 2 + 300 + 2) << unit;
		// 300 is 0x12C, which with the two-byte length mark becomes 81 2C.
		EXPECT_EQ (hex (Bytes (blob.begin (), blob.begin () + 4)), "01 00 81 2C ") << unit;
		EXPECT_EQ (std::string (blob.begin () + 4, blob.begin () + 304), long_text) << unit;
		EXPECT_EQ (hex (Bytes (blob.end () - 2, blob.end ())), "00 00 ") << unit;
	}
}

TEST (AttributeBlobs, ArgumentsWithoutABlobFormAreRefused)
{
	OrvaClass *obsolete = corlib_class ("System", "ObsoleteAttribute");
	OrvaClass *usage = corlib_class ("System", "AttributeUsageAttribute");
	// Null is accepted for a string parameter, as the test above shows, but an enum has no null
	// form. The long is refused and not cut down to the enum's four bytes.
	struct Case {
		const char *what;
		OrvaObject *ctor;
		OrvaArray *args;
	} cases [] = {
		{ "too few arguments", ctor_object (obsolete, 1), objects ({}) },
		{ "too many arguments", ctor_object (obsolete, 0), objects ({ NULL }) },
		{ "an int for a string", ctor_object (obsolete, 1), objects ({ boxed<gint32> (orva_defaults.int32_class, 1) }) },
		{ "null for an enum", ctor_object (usage, 1), objects ({ NULL }) },
		{ "a long for an int-based enum", ctor_object (usage, 1), objects ({ boxed<gint64> (orva_defaults.int64_class, 1) }) },
	};
	for (const Case &c : cases) {
		OrvaError error;
		orva_error_init (&error);
		EXPECT_EQ (orva_reflection_get_custom_attrs_blob_checked (c.ctor, c.args, NULL, NULL, NULL, NULL, &error), nullptr)
		        << c.what;
		EXPECT_EQ (exception_name (&error), "ArgumentException") << c.what;
		orva_error_cleanup (&error);
	}
}

TEST (DynamicTokens, SignatureHelpersBecomeCallSiteSignatures)
{
	OrvaDynamicImage *image = new_image (new_assembly (FALSE));
	OrvaClass *helper_class = corlib_class ("System.Reflection.Emit", "SignatureHelper");
	OrvaObject *i4 = orva_type_get_object (domain, &orva_defaults.int32_class->byval_arg);
	OrvaObject *str = orva_type_get_object (domain, &orva_defaults.string_class->byval_arg);

	/* Calling conventions as the class library stores them: managed bits (HasThis 0x20,
	 * ExplicitThis 0x40, VarArgs 0x02) and the unmanaged convention (Winapi 1, Cdecl 2, StdCall 3,
	 * ThisCall 4, FastCall 5), which is one above the signature's. */
	struct Case {
		const char *what;
		guint32 call_conv, unmanaged;
		guint32 convention;
		gboolean pinvoke, hasthis, explicit_this;
		/* The helper's mark of where optional arguments start, and the call site's sentinel:
		 * a vararg site without optional arguments has all of them fixed. */
		gint32 sentinel;
		gint16 sentinelpos;
	} cases [] = {
		{ "standard", 0x01, 0, ORVA_CALL_DEFAULT, FALSE, FALSE, FALSE, -1, -1 },
		{ "vararg", 0x02, 0, ORVA_CALL_VARARG, FALSE, FALSE, FALSE, -1, 2 },
		{ "vararg with an optional argument", 0x02, 0, ORVA_CALL_VARARG, FALSE, FALSE, FALSE, 1, 1 },
		{ "vararg with a mark past the arguments", 0x02, 0, ORVA_CALL_VARARG, FALSE, FALSE, FALSE, 3, 2 },
		{ "instance", 0x21, 0, ORVA_CALL_DEFAULT, FALSE, TRUE, FALSE, -1, -1 },
		{ "explicit this", 0x61, 0, ORVA_CALL_DEFAULT, FALSE, TRUE, TRUE, -1, -1 },
		{ "unmanaged cdecl", 0, 2, ORVA_CALL_C, TRUE, FALSE, FALSE, -1, -1 },
		{ "unmanaged stdcall", 0, 3, ORVA_CALL_STDCALL, TRUE, FALSE, FALSE, -1, -1 },
		{ "unmanaged fastcall", 0, 5, ORVA_CALL_FASTCALL, TRUE, FALSE, FALSE, -1, -1 },
	};
	for (const Case &c : cases) {
		// Names the case in failures below, including those of assertions, which end the whole
		// test.
		SCOPED_TRACE (c.what);
		OrvaReflectionSigHelper *helper = (OrvaReflectionSigHelper *) orva_object_new (domain, helper_class);
		helper->call_conv = c.call_conv;
		helper->unmanaged_call_conv = c.unmanaged;
		helper->sentinel = c.sentinel;
		helper->return_type = (OrvaReflectionType *) str;
		helper->arguments = orva_array_new (domain, orva_defaults.object_class, 2);
		OrvaObject **slots = (OrvaObject **) helper->arguments->vector;
		// References stored into a managed array go through the write barrier, so that the
		// collector learns of them.
		orva_gc_wbarrier_set_arrayref (helper->arguments, &slots [0], i4);
		orva_gc_wbarrier_set_arrayref (helper->arguments, &slots [1], str);
		// Starts as a real class, so the null checked below must have been written by
		// resolve_object.
		OrvaClass *handle_class = orva_defaults.object_class;
		OrvaMethodSignature *sig = (OrvaMethodSignature *) resolve_object (&image->image, &helper->object, &handle_class, NULL);
		ASSERT_NE (sig, nullptr);
		EXPECT_EQ (handle_class, nullptr);
		EXPECT_EQ (sig->call_convention, c.convention);
		// The double negation turns both sides into 0 or 1, so a bit field and a gboolean compare
		// by truth.
		EXPECT_EQ (!!sig->pinvoke, !!c.pinvoke);
		EXPECT_EQ (!!sig->hasthis, !!c.hasthis);
		EXPECT_EQ (!!sig->explicit_this, !!c.explicit_this);
		EXPECT_EQ (sig->sentinelpos, c.sentinelpos);
		ASSERT_EQ (sig->param_count, 2);
		// Compares addresses: the signature must refer to the class's own type record, not to an
		// equal copy.
		EXPECT_EQ (sig->params [0], &orva_defaults.int32_class->byval_arg);
		EXPECT_EQ (sig->params [1], &orva_defaults.string_class->byval_arg);
		EXPECT_EQ (sig->ret, &orva_defaults.string_class->byval_arg);
	}
}

} // namespace
