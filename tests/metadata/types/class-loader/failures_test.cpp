// Classes that fail to load, from the classes fixture and from copies of it with patched rows:
// each case gives its failure kind and data, and nothing stops the process.
#include <fstream>
#include <iterator>
#include <vector>

#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "tests/metadata/types/class-loader/class_fixture.h"

using namespace class_tests;

namespace {

enum {
	TYPEDEF_EXTENDS = 3,
	TYPEDEF_METHOD_LIST = 5,
	TYPEREF_SCOPE = 0,
	TYPEREF_NAME = 1
};
enum {
	FIELD_NAME_COL = 1,
	FIELD_SIGNATURE_COL = 2
};

int
column_offset (const OrvaTableInfo *t, int col)
{
	int off = 0;
	for (int i = 0; i < col; i++)
		off += ((t->size_bitfield >> (i * 2)) & 3) + 1;
	return off;
}

// A copy of the classes fixture with some columns rewritten, loaded as an assembly of its own.
struct Patched {
	std::vector<char> bytes;
	OrvaImage *original = nullptr;
	OrvaImage *image = nullptr;

	Patched ()
	{
		std::string path = fixtures_dir () + "/classes.dll";
		std::ifstream in (path, std::ios::binary);
		bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
		OrvaImageOpenStatus status;
		original = orva_image_open_from_data_with_name (bytes.data (), (guint32) bytes.size (), TRUE, &status, FALSE,
		        "classes-original.dll");
	}
	~Patched ()
	{
		if (original)
			orva_image_close (original);
	}
	guint32 row_by_name (int table, int name_col, const char *name)
	{
		const OrvaTableInfo *t = orva_image_get_table_info (original, table);
		for (guint32 i = 0; i < t->rows; i++)
			if (strcmp (orva_metadata_string_heap (original, orva_metadata_decode_row_col (t, (int) i, name_col)),
			            name) == 0)
				return i + 1;
		return 0;
	}
	void set (int table, guint32 row, int col, guint32 value)
	{
		const OrvaTableInfo *t = orva_image_get_table_info (original, table);
		const char *p = t->base + (row - 1) * t->row_size + column_offset (t, col);
		size_t off = (size_t) (p - original->raw_data);
		int width = ((t->size_bitfield >> (col * 2)) & 3) + 1;
		for (int i = 0; i < width; i++)
			bytes [off + i] = (char) (value >> (8 * i));
	}
	// Rewrites a column of the loaded copy, past the checks of the image open.
	void poke (int table, guint32 row, int col, guint32 value)
	{
		const OrvaTableInfo *t = orva_image_get_table_info (image, table);
		char *p = (char *) t->base + (row - 1) * t->row_size + column_offset (t, col);
		int width = ((t->size_bitfield >> (col * 2)) & 3) + 1;
		for (int i = 0; i < width; i++)
			p [i] = (char) (value >> (8 * i));
	}
	OrvaImage *load (const char *name)
	{
		OrvaImageOpenStatus status;
		image = orva_image_open_from_data_with_name (bytes.data (), (guint32) bytes.size (), TRUE, &status, FALSE, name);
		if (image)
			orva_assembly_load_from (image, name, &status);
		return image;
	}
};

std::string
loader_error_message ()
{
	OrvaLoaderError *e = orva_loader_get_last_error ();
	std::string r = e && e->msg ? e->msg : "";
	orva_loader_clear_error ();
	return r;
}

} // namespace

TEST (ClassFailures, ParentsEnumsAndRangesOfTheFixture)
{
	NEED_CORLIB ();
	// A copy of its own, so that every class is created here first.
	Patched p;
	ASSERT_NE (p.original, nullptr);
	OrvaImage *classes = p.load ("classes-fresh.dll");
	ASSERT_NE (classes, nullptr);
	const struct {
		const char *name;
		bool created; // the first creation answers the class (else NULL, and a later lookup the record)
		guint8 kind;
		const char *data;
	} cases [] = {
		{ "SelfParent", false, ORVA_EXCEPTION_TYPE_LOAD, "Cycle found while resolving parent" },
		{ "CycleA", false, ORVA_EXCEPTION_TYPE_LOAD, "Cycle found while resolving parent" },
		{ "Curious`1", true, ORVA_EXCEPTION_NONE, "" },
		{ "SelfInstance`1", false, ORVA_EXCEPTION_TYPE_LOAD, "Parent extends generic instance of this type" },
		{ "EmptyEnum", false, ORVA_EXCEPTION_TYPE_LOAD, "Could not enum basetype" },
		{ "Int32Enum", true, ORVA_EXCEPTION_NONE, "" },
		{ "Backwards", true, ORVA_EXCEPTION_NONE, "" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.name);
		orva_image_init_name_cache (classes);
		OrvaegHashTable *ns = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (classes->name_cache, "Fixtures.Classes");
		ASSERT_NE (ns, nullptr);
		guint32 row = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (ns, c.name));
		ASSERT_NE (row, 0u);
		OrvaError error;
		OrvaClass *first = orva_class_create_from_typedef (classes, ORVA_TOKEN_TYPE_DEF | row, &error);
		EXPECT_EQ (first != nullptr, c.created);
		if (!c.created) {
			EXPECT_STREQ (orva_error_get_message (&error), c.data);
		}
		orva_error_cleanup (&error);
		OrvaClass *klass = orva_class_create_from_typedef (classes, ORVA_TOKEN_TYPE_DEF | row, &error);
		orva_error_cleanup (&error);
		ASSERT_NE (klass, nullptr);
		EXPECT_EQ (klass->exception_type, c.kind);
		EXPECT_EQ (failure_text (klass), c.data);
		EXPECT_EQ (orva_loader_get_last_error (), nullptr);
	}

	OrvaClass *empty = by_name (classes, "Fixtures.Classes", "EmptyEnum");
	EXPECT_EQ (empty->element_class, orva_defaults.int32_class);
	EXPECT_EQ (empty->cast_class, orva_defaults.int32_class);
	OrvaClass *int_enum = by_name (classes, "Fixtures.Classes", "Int32Enum");
	EXPECT_EQ (int_enum->element_class, orva_defaults.int32_class);
	EXPECT_TRUE (int_enum->enumtype);
	EXPECT_EQ (int_enum->byval_arg.type, ORVA_TYPE_VALUETYPE);

	// The enum whose field is a vector of itself: that vector class is failed.
	OrvaClass *array_enum = by_name (classes, "Fixtures.Classes", "ArrayEnum");
	ASSERT_NE (array_enum, nullptr);
	OrvaClass *vector = orva_array_class_get (array_enum, 1);
	ASSERT_NE (vector, nullptr);
	EXPECT_EQ (vector->exception_type, ORVA_EXCEPTION_TYPE_LOAD);

	// The generic definition deriving from an instance over itself has that instance's class as
	// parent.
	OrvaClass *curious = by_name (classes, "Fixtures.Classes", "Curious`1");
	ASSERT_NE (curious->parent, nullptr);
	ASSERT_NE (curious->parent->generic_class, nullptr);
	EXPECT_STREQ (curious->parent->generic_class->container_class->name, "Base`1");

	// A second failure keeps the first kind and data.
	OrvaClass *self = orva_class_get (classes, by_name (classes, "Fixtures.Classes", "SelfParent")->type_token);
	EXPECT_FALSE (orva_class_set_failure (self, ORVA_EXCEPTION_BAD_IMAGE, (void *) "other"));
	EXPECT_EQ (self->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
	EXPECT_EQ (failure_text (self), "Cycle found while resolving parent");
}

TEST (ClassFailures, PatchedRows)
{
	NEED_CORLIB ();
	Patched p;
	ASSERT_NE (p.original, nullptr);
	guint32 no_parent = p.row_by_name (ORVA_TABLE_TYPEDEF, 1, "NoParent");
	guint32 after = p.row_by_name (ORVA_TABLE_TYPEDEF, 1, "AfterBackwards");
	guint32 self_scoped = p.row_by_name (ORVA_TABLE_TYPEREF, TYPEREF_NAME, "SelfScoped");
	guint32 one = p.row_by_name (ORVA_TABLE_TYPEREF, TYPEREF_NAME, "MutualOne");
	guint32 two = p.row_by_name (ORVA_TABLE_TYPEREF, TYPEREF_NAME, "MutualTwo");
	guint32 far = p.row_by_name (ORVA_TABLE_TYPEREF, TYPEREF_NAME, "FarAssembly");
	ASSERT_TRUE (no_parent && after && self_scoped && one && two && far);
	p.set (ORVA_TABLE_TYPEDEF, no_parent, TYPEDEF_EXTENDS, 0);
	p.set (ORVA_TABLE_TYPEDEF, after, TYPEDEF_METHOD_LIST, 1);
	p.set (ORVA_TABLE_TYPEREF, self_scoped, TYPEREF_SCOPE, (self_scoped << 2) | 3);
	p.set (ORVA_TABLE_TYPEREF, one, TYPEREF_SCOPE, (two << 2) | 3);
	p.set (ORVA_TABLE_TYPEREF, two, TYPEREF_SCOPE, (one << 2) | 3);
	OrvaImage *image = p.load ("classes-patched.dll");
	ASSERT_NE (image, nullptr);
	// The image open refuses such a scope; the class loader checks it again for images that
	// skip those checks.
	p.poke (ORVA_TABLE_TYPEREF, far, TYPEREF_SCOPE, (99 << 2) | 2);

	// No extends: Object as parent, and a type-load failure.
	OrvaClass *orphan = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | no_parent);
	ASSERT_NE (orphan, nullptr);
	EXPECT_EQ (orphan->parent, orva_defaults.object_class);
	EXPECT_EQ (orphan->exception_type, ORVA_EXCEPTION_TYPE_LOAD);

	// The next row's MethodList runs backwards: an empty range, never a wrapped count.
	OrvaClass *backwards = by_name (image, "Fixtures.Classes", "Backwards");
	ASSERT_NE (backwards, nullptr);
	EXPECT_EQ (backwards->method.count, 0u);

	char msg [256];
	snprintf (msg, sizeof (msg), "Image %s with self-referencing typeref token %08x.", image->name,
	        ORVA_TOKEN_TYPE_REF | self_scoped);
	orva_loader_clear_error ();
	EXPECT_EQ (orva_class_from_typeref (image, ORVA_TOKEN_TYPE_REF | self_scoped), nullptr);
	EXPECT_EQ (loader_error_message (), msg);

	// Two TypeRefs scoped by each other: stopped after as many steps as there are rows.
	EXPECT_EQ (orva_class_from_typeref (image, ORVA_TOKEN_TYPE_REF | one), nullptr);
	std::string mutual = loader_error_message ();
	EXPECT_NE (mutual.find ("with self-referencing typeref token"), std::string::npos) << mutual;

	snprintf (msg, sizeof (msg), "Image %s with invalid assemblyref token %08x.", image->name, 99);
	EXPECT_EQ (orva_class_from_typeref (image, ORVA_TOKEN_TYPE_REF | far), nullptr);
	EXPECT_EQ (loader_error_message (), msg);

	// Through the token path the class of such a TypeRef is NULL with the first error kept.
	EXPECT_EQ (orva_class_get (image, ORVA_TOKEN_TYPE_REF | far), nullptr);
	EXPECT_EQ (loader_error_message (), msg);

	// A method specification whose generic method's signature has an invalid return type: a
	// loader error, no abort.
	guint32 gen = p.row_by_name (ORVA_TABLE_METHOD, ORVA_METHOD_NAME, "Gen");
	ASSERT_NE (gen, 0u);
	guint32 sig_index = orva_metadata_decode_row_col (orva_image_get_table_info (image, ORVA_TABLE_METHOD),
	        (int) gen - 1, ORVA_METHOD_SIGNATURE);
	guint32 size;
	char *sig = (char *) orva_metadata_blob_heap_checked (image, sig_index, &size);
	ASSERT_TRUE (sig && size == 4 && sig [0] == 0x10 && sig [3] == ORVA_TYPE_VOID);
	sig [3] = 0x17;
	ASSERT_EQ (orva_image_get_table_rows (image, ORVA_TABLE_METHODSPEC), 1);
	orva_loader_clear_error ();
	EXPECT_EQ (orva_get_method_full (image, ORVA_TOKEN_METHOD_SPEC | 1, NULL, NULL), nullptr);
	EXPECT_NE (orva_loader_get_last_error (), nullptr);
	orva_loader_clear_error ();
}

// Metadata the IL assembler will not write: an enum owning a method, and a field signature of
// another kind. Neither may end the process.
TEST (ClassFailures, EnumWithAMethodAndAFieldSignatureOfAnotherKind)
{
	NEED_CORLIB ();
	Patched p;
	ASSERT_NE (p.original, nullptr);
	guint32 no_parent = p.row_by_name (ORVA_TABLE_TYPEDEF, 1, "NoParent");
	guint32 backwards = p.row_by_name (ORVA_TABLE_TYPEDEF, 1, "Backwards");
	ASSERT_TRUE (no_parent && backwards);
	const OrvaTableInfo *typedefs = orva_image_get_table_info (p.original, ORVA_TABLE_TYPEDEF);
	guint32 first = orva_metadata_decode_row_col (typedefs, (int) backwards - 1, TYPEDEF_METHOD_LIST);
	// Int32Enum's range ends where NoParent's begins: moving that start past Backwards' first
	// method gives the enum that method.
	p.set (ORVA_TABLE_TYPEDEF, no_parent, TYPEDEF_METHOD_LIST, first + 1);
	p.set (ORVA_TABLE_TYPEDEF, backwards, TYPEDEF_METHOD_LIST, first + 1);
	OrvaImage *image = p.load ("classes-enum-method.dll");
	ASSERT_NE (image, nullptr);

	OrvaClass *with_method = by_name (image, "Fixtures.Classes", "Int32Enum");
	ASSERT_NE (with_method, nullptr);
	ASSERT_TRUE (with_method->enumtype);
	EXPECT_FALSE (orva_class_is_valid_enum (with_method));
	EXPECT_TRUE (orva_class_is_valid_enum (by_name (p.original, "Fixtures.Classes", "Int32Enum")));

	// Specs.plain: its signature's first byte turned from FIELD (0x06) into a method's.
	guint32 plain = p.row_by_name (ORVA_TABLE_FIELD, FIELD_NAME_COL, "plain");
	ASSERT_NE (plain, 0u);
	guint32 sig_index = orva_metadata_decode_row_col (orva_image_get_table_info (image, ORVA_TABLE_FIELD),
	        (int) plain - 1, FIELD_SIGNATURE_COL);
	guint32 size;
	char *sig = (char *) orva_metadata_blob_heap_checked (image, sig_index, &size);
	ASSERT_TRUE (sig && size == 2 && sig [0] == 0x06);
	sig [0] = 0x00;
	OrvaClass *specs = by_name (image, "Fixtures.Classes", "Specs");
	ASSERT_NE (specs, nullptr);
	orva_class_init (specs);
	EXPECT_EQ (specs->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
	EXPECT_EQ (failure_text (specs), "Could not load field plain type");
	orva_loader_clear_error ();
}

// A generic instance whose method does not inflate (its signature unreadable) fails to load
// and names the method; the process goes on.
TEST (ClassFailures, MethodThatDoesNotInflateFailsTheInstance)
{
	NEED_CORLIB ();
	Patched p;
	ASSERT_NE (p.original, nullptr);
	OrvaImage *image = p.load ("classes-inflates.dll");
	ASSERT_NE (image, nullptr);
	guint32 take = p.row_by_name (ORVA_TABLE_METHOD, ORVA_METHOD_NAME, "Take");
	ASSERT_NE (take, 0u);
	guint32 sig_index = orva_metadata_decode_row_col (orva_image_get_table_info (image, ORVA_TABLE_METHOD),
	        (int) take - 1, ORVA_METHOD_SIGNATURE);
	guint32 size;
	char *sig = (char *) orva_metadata_blob_heap_checked (image, sig_index, &size);
	// HASTHIS, three parameters, void return, then the parameters.
	ASSERT_TRUE (sig && size == 7 && sig [0] == 0x20 && sig [2] == ORVA_TYPE_VOID);
	sig [2] = 0x17;
	OrvaClass *def = by_name (image, "Fixtures.Classes", "Inflates`1");
	ASSERT_NE (def, nullptr);
	OrvaType *args [] = { &orva_defaults.int32_class->byval_arg };
	OrvaClass *inst =
	        orva_generic_class_get_class (orva_metadata_lookup_generic_class (def, orva_metadata_get_generic_inst (1, args), FALSE));
	ASSERT_NE (inst, nullptr);
	orva_class_setup_methods (inst);
	EXPECT_EQ (inst->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
	std::string text = failure_text (inst);
	EXPECT_EQ (text.rfind ("Could not inflate method ", 0), 0u) << text;
	EXPECT_NE (text.find ("Take"), std::string::npos) << text;
	orva_loader_clear_error ();
}
