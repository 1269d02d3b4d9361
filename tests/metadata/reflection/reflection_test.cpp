// Reflection for loaded images with the runtime started once on a fixture assembly: type names,
// custom-attribute lists and their decoding, and the uniqueness of reflection objects.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "metadata/reflection/custom-attrs-values.h"
#include "metadata/reflection/reflection-names.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "orvaeg/orvaeg.h"

extern "C" OrvaArray *orva_param_get_objects_internal (OrvaDomain *domain, OrvaMethod *method, OrvaObject *member);
extern "C" {
// These prototypes are written by hand. With C linkage the linker does not compare parameter
// types, so a change to a definition must be repeated here.
OrvaObject *orva_module_get_object (OrvaDomain *domain, OrvaImage *image);
OrvaObject *orva_module_file_get_object (OrvaDomain *domain, OrvaImage *image, int table_index);
OrvaObject *ves_icall_System_Reflection_Module_GetGlobalType (OrvaObject *module);
OrvaString *ves_icall_System_Reflection_Module_GetGuidInternal (OrvaObject *module);
OrvaType *ves_icall_System_Reflection_Module_ResolveTypeToken (OrvaImage *image, guint32 token, OrvaArray *targs,
        OrvaArray *margs, gint32 *error);
OrvaMethod *ves_icall_System_Reflection_Module_ResolveMethodToken (OrvaImage *image, guint32 token, OrvaArray *targs,
        OrvaArray *margs, gint32 *error);
OrvaClassField *ves_icall_System_Reflection_Module_ResolveFieldToken (OrvaImage *image, guint32 token, OrvaArray *targs,
        OrvaArray *margs, gint32 *error);
OrvaObject *ves_icall_System_Reflection_Module_ResolveMemberToken (OrvaImage *image, guint32 token, OrvaArray *targs,
        OrvaArray *margs, gint32 *error);
OrvaString *ves_icall_System_Reflection_Module_ResolveStringToken (OrvaImage *image, guint32 token, gint32 *error);
OrvaArray *ves_icall_System_Reflection_Module_ResolveSignature (OrvaImage *image, guint32 token, gint32 *error);
gpointer ves_icall_System_Reflection_Module_GetHINSTANCE (OrvaObject *module);
gboolean ves_icall_System_Reflection_Assembly_GetManifestResourceInfoInternal (OrvaObject *a, OrvaString *name,
        OrvaObject *info);
gpointer ves_icall_System_Reflection_Assembly_GetManifestResourceInternal (OrvaObject *a, OrvaString *name, gint32 *size,
        OrvaObject **module);
OrvaObject *orva_method_body_get_object (OrvaDomain *domain, OrvaMethod *method);
}

namespace {

// Both are set once in RuntimeStart::SetUp before the first test runs and are just read after
// that.
OrvaDomain *domain;
OrvaImage *fixture;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("metadata-reflection", "v2.0.50727");
		// A fatal failure in a global environment keeps the tests from running, so they need not
		// check domain or fixture for null.
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_REFLECTION_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = orva_assembly_get_image (assembly);
	}
};

// Registration happens during static initialisation, ahead of the test run. The framework takes
// ownership of the object and deletes it.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Looks up a class in the "Fixture" namespace and initialises it, so that callers can go straight
// to its members. The name is printed when the lookup fails.
OrvaClass *
fixture_class (const char *name)
{
	OrvaClass *k = orva_class_from_name (fixture, "Fixture", name);
	EXPECT_NE (k, nullptr) << name;
	orva_class_init (k);
	return k;
}

// Gives a null string a visible mark, so a missing value shows up as a failed comparison instead
// of a crash. The UTF-8 buffer belongs to the caller and is released once it has been copied.
std::string
text (OrvaObject *s)
{
	if (!s)
		return "<null>";
	char *u = orva_string_to_utf8 ((OrvaString *) s);
	std::string r = u;
	orvaeg_g_free (u);
	return r;
}

// For arrays of references, where a slot holds an object pointer. Arrays of plain values store
// them inline and must be read with their own element size, as is done for the int array below.
OrvaObject *
element (OrvaArray *a, guint32 i)
{
	return *(OrvaObject **) orva_array_addr_with_size (a, sizeof (gpointer), i);
}

// Reads the value straight from the box without checking its type, so T must have the size of the
// boxed value. An enum is read through its underlying type, as with gint16 for Shade.
template <typename T>
T
unboxed (OrvaObject *o)
{
	return *(T *) orva_object_unbox (o);
}

std::vector<int>
modifiers (OrvaTypeNameParse *info)
{
	std::vector<int> r;
	// The number is stored in the list's data pointer itself, not behind it. In the table below 0
	// stands for byref, -1 for a pointer, -2 for a bounded array and a positive number for an
	// array rank.
	for (OrvaegList *l = info->modifiers; l; l = l->next)
		r.push_back ((int) (intptr_t) l->data);
	return r;
}

// Joins the nested names with a slash, which cannot be confused with a dot inside one name:
// "A.B+C+D" gives "C/D" while "A.B+C.D" gives "C.D".
std::string
nested (OrvaTypeNameParse *info)
{
	std::string r;
	for (OrvaegList *l = info->nested; l; l = l->next)
		r += std::string (r.empty () ? "" : "/") + (const char *) l->data;
	return r;
}

// ---- names ----

struct NameCase {
	const char *text;
	const char *name_space, *name, *nested;
	// Modifiers in the order in which they are written, so "T[]&" is 1 then 0 and "T*[]" is -1
	// then 1.
	std::vector<int> mods;
	int type_args;
	// Null when the text names no assembly.
	const char *assembly;
};

TEST (ReflectionNames, ParseTable)
{
	// Brackets have two meanings here: empty ones, commas or a star make an array, while names
	// inside make type arguments. So "G`1[]" has one modifier and no type argument. A dot splits
	// off the namespace before the first plus only.
	const NameCase cases [] = {
		{ "System.Int32", "System", "Int32", "", {}, 0, nullptr },
		{ "Int32", "", "Int32", "", {}, 0, nullptr },
		{ "A.B+C+D", "A", "B", "C/D", {}, 0, nullptr },
		{ "A.B+C.D", "A", "B", "C.D", {}, 0, nullptr },
		{ "T[,]", "", "T", "", { 2 }, 0, nullptr },
		{ "T[*]", "", "T", "", { -2, 1 }, 0, nullptr },
		{ "T[]&", "", "T", "", { 1, 0 }, 0, nullptr },
		{ "T*[]", "", "T", "", { -1, 1 }, 0, nullptr },
		{ "G`1[[System.Int32, mscorlib]]", "", "G`1", "", {}, 1, nullptr },
		{ "G`2[System.Int32,System.String]", "", "G`2", "", {}, 2, nullptr },
		{ "G`1[]", "", "G`1", "", { 1 }, 0, nullptr },
		{ "N.T, \"quoted.asm\"", "N", "T", "", {}, 0, "quoted.asm" },
		{ "N.T, asm, Version=2.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", "N", "T", "", {}, 0, "asm" },
		{ "N.T, asm, version=1.2.3.4, CULTURE=de, publickeytoken=null", "N", "T", "", {}, 0, "asm" },
	};
	for (const NameCase &c : cases) {
		// The parser takes a writable buffer, so the literal is copied. The copy is kept until the
		// parsed info has been read and released.
		char *buf = orvaeg_strdup (c.text);
		OrvaTypeNameParse info;
		ASSERT_TRUE (orva_reflection_parse_type (buf, &info)) << c.text;
		EXPECT_STREQ (info.name_space, c.name_space) << c.text;
		EXPECT_STREQ (info.name, c.name) << c.text;
		EXPECT_EQ (nested (&info), c.nested) << c.text;
		EXPECT_EQ (modifiers (&info), c.mods) << c.text;
		// No type arguments means a null list, not an empty one.
		EXPECT_EQ (info.type_arguments ? (int) info.type_arguments->len : 0, c.type_args) << c.text;
		if (c.assembly)
			EXPECT_STREQ (info.assembly.name, c.assembly) << c.text;
		else
			EXPECT_EQ (info.assembly.name, nullptr) << c.text;
		orva_reflection_free_type_info (&info);
		orvaeg_g_free (buf);
	}
}

TEST (ReflectionNames, AssemblyKeysAndTypeArguments)
{
	char buf [] = "N.T, asm, Version=2.0.1.3, Culture=neutral, PublicKeyToken=B77A5C561934E089";
	OrvaTypeNameParse info;
	ASSERT_TRUE (orva_reflection_parse_type (buf, &info));
	EXPECT_EQ (info.assembly.major, 2);
	EXPECT_EQ (info.assembly.minor, 0);
	EXPECT_EQ (info.assembly.build, 1);
	EXPECT_EQ (info.assembly.revision, 3);
	// "neutral" is turned into an empty culture, so it differs from a culture that was written
	// out.
	EXPECT_STREQ (info.assembly.culture, "");
	// The token was given in capitals and comes back in lower case, so later comparisons need not
	// care about case.
	EXPECT_STREQ ((const char *) info.assembly.public_key_token, "b77a5c561934e089");
	orva_reflection_free_type_info (&info);

	// An argument in its own brackets may name an assembly. A bare one cannot, since the comma
	// after it starts the next argument, hence the null assembly name for the second.
	char gbuf [] = "G`2[[System.Int32, mscorlib],System.String]";
	ASSERT_TRUE (orva_reflection_parse_type (gbuf, &info));
	ASSERT_EQ (info.type_arguments->len, 2u);
	OrvaTypeNameParse *a0 = (OrvaTypeNameParse *) info.type_arguments->pdata [0];
	OrvaTypeNameParse *a1 = (OrvaTypeNameParse *) info.type_arguments->pdata [1];
	EXPECT_STREQ (a0->name, "Int32");
	EXPECT_STREQ (a0->assembly.name, "mscorlib");
	EXPECT_STREQ (a1->name, "String");
	EXPECT_EQ (a1->assembly.name, nullptr);
	orva_reflection_free_type_info (&info);
}

TEST (ReflectionNames, MalformedAreRefused)
{
	// Covers a repeated byref, unbalanced brackets, type arguments after modifiers, stray text
	// after the star and a comma with no assembly name behind it, also inside an argument.
	const char *bad [] = { "", "T&&", "T[", "T]", "T[,]&[System.Int32]", "T[*x]", "T, ", "T,", "G`1[[System.Int32, ]]",
		"G`1[System.Int32" };
	for (const char *b : bad) {
		char *buf = orvaeg_strdup (b);
		OrvaTypeNameParse info;
		EXPECT_FALSE (orva_reflection_parse_type (buf, &info)) << b;
		// The info is released after a failed parse too, so the parser must leave it in a state
		// that can be freed even when it refuses the text.
		orva_reflection_free_type_info (&info);
		orvaeg_g_free (buf);
	}
}

TEST (ReflectionNames, Resolve)
{
	char n1 [] = "System.Int32";
	// Compared by address: the lookup must return the class's own type and not an equal copy. The
	// name has no assembly, yet the core library's class is found although the search is given the
	// fixture image.
	EXPECT_EQ (orva_reflection_type_from_name (n1, fixture), &orva_defaults.int32_class->byval_arg);
	char n2 [] = "Fixture.Outer+Inner";
	OrvaType *inner = orva_reflection_type_from_name (n2, fixture);
	ASSERT_NE (inner, nullptr);
	EXPECT_STREQ (orva_class_from_orva_type (inner)->name, "Inner");
	char n3 [] = "System.Int32[]&";
	OrvaType *t3 = orva_reflection_type_from_name (n3, fixture);
	ASSERT_NE (t3, nullptr);
	// Byref is a flag on the type itself, so the kind underneath is still the vector.
	EXPECT_TRUE (t3->byref);
	EXPECT_EQ (t3->type, ORVA_TYPE_SZARRAY);
	// The parser accepts this text, unlike "T&&"; it is the resolver that stops at the byref and
	// leaves the pointer out.
	char n4 [] = "System.Int32&*";
	OrvaType *t4 = orva_reflection_type_from_name (n4, fixture);
	ASSERT_NE (t4, nullptr);
	EXPECT_TRUE (t4->byref) << "a byref modifier ends type construction";
	char n5 [] = "Fixture.Generic`1[[System.String, mscorlib]]";
	OrvaType *t5 = orva_reflection_type_from_name (n5, fixture);
	ASSERT_NE (t5, nullptr);
	EXPECT_EQ (t5->type, ORVA_TYPE_GENERICINST);
	char n6 [] = "System.Int32[*]";
	OrvaType *t6 = orva_reflection_type_from_name (n6, fixture);
	ASSERT_NE (t6, nullptr);
	EXPECT_EQ (t6->type, ORVA_TYPE_ARRAY) << "a bounded one-dimensional array is not the vector";
	char n7 [] = "Fixture.Missing";
	EXPECT_EQ (orva_reflection_type_from_name (n7, fixture), nullptr);
	char n8 [] = "fixture.outer";
	EXPECT_EQ (orva_reflection_type_from_name (n8, fixture), nullptr) << "case matters without ignore-case";
}

// ---- custom attributes ----

std::string
note_text (OrvaCustomAttrEntry *e, OrvaImage *image)
{
	OrvaArray *typed, *named;
	OrvaCustomAttrNamedArgInfo *info;
	OrvaError error;
	orva_error_init (&error);
	orva_reflection_create_custom_attr_data_args (image, e->ctor, e->data, e->data_size, &typed, &named, &info, &error);
	EXPECT_TRUE (orva_error_ok (&error));
	// The field and property info is a separate allocation owned by the caller, and is released
	// even though it is not used here.
	orvaeg_g_free (info);
	if (!typed || orva_array_length (typed) != 1)
		return "<none>";
	return text (element (typed, 0));
}

TEST (CustomAttrs, ListsComeLastRowFirst)
{
	OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_class (fixture_class ("Three"));
	ASSERT_NE (cinfo, nullptr);
	ASSERT_EQ (cinfo->num_attrs, 3);
	// A caller that takes attrs [0] from a longer list gets the last row. To go through them in
	// row order, walk from num_attrs - 1 down to 0.
	EXPECT_EQ (note_text (&cinfo->attrs [0], cinfo->image), "third");
	EXPECT_EQ (note_text (&cinfo->attrs [1], cinfo->image), "second");
	EXPECT_EQ (note_text (&cinfo->attrs [2], cinfo->image), "first");
	orva_custom_attrs_free (cinfo);
}

// Takes one attribute through both routes: first its blob is decoded to boxed values, then the
// object is really constructed. The number 7 and the text "n" must come out the same either way.
TEST (CustomAttrs, DecodeWithoutRunningCode)
{
	OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_class (fixture_class ("Decoded"));
	ASSERT_NE (cinfo, nullptr);
	ASSERT_EQ (cinfo->num_attrs, 1);
	OrvaCustomAttrEntry *e = &cinfo->attrs [0];
	OrvaArray *typed, *named;
	OrvaCustomAttrNamedArgInfo *info;
	OrvaError error;
	orva_error_init (&error);
	orva_reflection_create_custom_attr_data_args (cinfo->image, e->ctor, e->data, e->data_size, &typed, &named, &info, &error);
	ASSERT_TRUE (orva_error_ok (&error));
	// The count is asserted before the elements are read, since a shorter array would make the
	// reads below invalid.
	ASSERT_EQ (orva_array_length (typed), 5u);
	EXPECT_EQ (unboxed<gint32> (element (typed, 0)), 7);
	OrvaObject *shade = element (typed, 1);
	EXPECT_STREQ (shade->vtable->klass->name, "Shade") << "an enum argument boxes as the enum";
	EXPECT_EQ (unboxed<gint16> (shade), -4);
	// A Type argument arrives as a reflection object, and its type field leads back to the class.
	OrvaReflectionType *type = (OrvaReflectionType *) element (typed, 2);
	EXPECT_STREQ (orva_class_from_orva_type (type->type)->name, "Inner");
	OrvaObject *boxed = element (typed, 3);
	EXPECT_STREQ (boxed->vtable->klass->name, "Shade");
	// The constructor parameter is a plain object here, so the enum type has to come from the
	// blob. Boxing it as a 16-bit integer would lose the Shade class.
	EXPECT_EQ (unboxed<gint16> (boxed), 3);
	OrvaArray *numbers = (OrvaArray *) element (typed, 4);
	ASSERT_EQ (orva_array_length (numbers), 2u);
	// The elements are four-byte integers stored inline, so the stride is 4 and not the pointer
	// size.
	EXPECT_EQ (*(gint32 *) orva_array_addr_with_size (numbers, 4, 1), 2);
	ASSERT_EQ (orva_array_length (named), 2u);
	// info runs parallel to named: entry i tells which member value i belongs to, with field set
	// for a field and prop for a property.
	EXPECT_NE (info [0].field, nullptr);
	EXPECT_EQ (text (element (named, 0)), "n");
	EXPECT_NE (info [1].prop, nullptr);
	EXPECT_EQ (unboxed<gint64> (element (named, 1)), -9);
	orvaeg_g_free (info);

	OrvaArray *attrs = orva_custom_attrs_construct (cinfo);
	ASSERT_EQ (orva_array_length (attrs), 1u);
	OrvaObject *attr = element (attrs, 0);
	OrvaClass *ak = attr->vtable->klass;
	gint32 number = 0;
	// The value is copied into the storage passed in, so that must match the field's type. For a
	// reference field, as below, this is the address of an object pointer.
	orva_field_get_value (attr, orva_class_get_field_from_name (ak, "Number"), &number);
	EXPECT_EQ (number, 7);
	OrvaObject *named_text = nullptr;
	orva_field_get_value (attr, orva_class_get_field_from_name (ak, "Named"), &named_text);
	EXPECT_EQ (text (named_text), "n");
	// The list is needed by the construction above, so it is released last.
	orva_custom_attrs_free (cinfo);
}

TEST (CustomAttrs, MembersParametersAndAssembly)
{
	OrvaClass *d = fixture_class ("Decoded");
	OrvaClass *note = fixture_class ("NoteAttribute");
	OrvaClass *args = fixture_class ("ArgsAttribute");
	OrvaCustomAttrInfo *c;

	// Attributes are looked up through the owning class and the member together. The returned list
	// belongs to the caller and is released before the variable is reused.
	c = orva_custom_attrs_from_field (d, orva_class_get_field_from_name (d, "field"));
	EXPECT_TRUE (orva_custom_attrs_has_attr (c, args));
	orva_custom_attrs_free (c);
	c = orva_custom_attrs_from_field (d, orva_class_get_field_from_name (d, "perThread"));
	EXPECT_TRUE (orva_custom_attrs_has_attr (c, orva_class_from_name (orva_get_corlib (), "System", "ThreadStaticAttribute")));
	orva_custom_attrs_free (c);
	c = orva_custom_attrs_from_method (orva_class_get_method_from_name (d, "Entry", 0));
	EXPECT_TRUE (orva_custom_attrs_has_attr (c, orva_class_from_name (orva_get_corlib (), "System", "STAThreadAttribute")));
	orva_custom_attrs_free (c);

	// Parameter numbers start at 1 here, because 0 means the return value, as the lookup on
	// "Returns" below shows.
	c = orva_custom_attrs_from_param (orva_class_get_method_from_name (d, "WithParam", 1), 1);
	ASSERT_NE (c, nullptr);
	EXPECT_EQ (note_text (&c->attrs [0], c->image), "param");
	orva_custom_attrs_free (c);
	c = orva_custom_attrs_from_param (orva_class_get_method_from_name (d, "Returns", 0), 0);
	ASSERT_NE (c, nullptr);
	EXPECT_EQ (note_text (&c->attrs [0], c->image), "return");
	orva_custom_attrs_free (c);

	c = orva_custom_attrs_from_property (d, orva_class_get_property_from_name (d, "Prop"));
	ASSERT_NE (c, nullptr);
	EXPECT_EQ (note_text (&c->attrs [0], c->image), "property");
	orva_custom_attrs_free (c);
	// Events are not filled in by class initialisation alone; this call must come before d->ext is
	// read for them.
	orva_class_setup_events (d);
	ASSERT_EQ (d->ext->event.count, 1u);
	c = orva_custom_attrs_from_event (d, &d->ext->events [0]);
	ASSERT_NE (c, nullptr);
	EXPECT_EQ (note_text (&c->attrs [0], c->image), "event");
	orva_custom_attrs_free (c);

	c = orva_custom_attrs_from_assembly (fixture->assembly);
	EXPECT_TRUE (orva_custom_attrs_has_attr (c, note));
	OrvaError error;
	orva_error_init (&error);
	// Unlike has_attr, this yields the attribute object itself, so its Text field can be read
	// afterwards.
	OrvaObject *a = orva_custom_attrs_get_attr_checked (c, note, &error);
	ASSERT_NE (a, nullptr);
	OrvaObject *t = nullptr;
	orva_field_get_value (a, orva_class_get_field_from_name (note, "Text"), &t);
	EXPECT_EQ (text (t), "on the assembly");
	orva_custom_attrs_free (c);
}

// A hand-made blob against ArgsAttribute(int, Shade, Type, object, int[]).
TEST (CustomAttrs, NullFormsAndTruncatedBlobs)
{
	OrvaClass *args = fixture_class ("ArgsAttribute");
	OrvaMethod *ctor = nullptr;
	gpointer iter = nullptr;
	OrvaMethod *m;
	// The iterator keeps its place between calls, and null ends the walk. The constructor is
	// picked by its five parameters, since the name .ctor alone does not tell overloads apart.
	while ((m = orva_class_get_methods (args, &iter)))
		if (!strcmp (m->name, ".ctor") && orva_method_signature (m)->param_count == 5)
			ctor = m;
	ASSERT_NE (ctor, nullptr);
	// The values stand in the order of the constructor's parameters, and the checks below say what
	// the null forms must give. The array is 20 bytes long, and the loop further down depends on
	// its size.
	const guchar blob [] = { 1, 0, 7, 0, 0, 0, 0xfc, 0xff, 0xff, 0x08, 5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0 };
	OrvaArray *typed, *named;
	OrvaCustomAttrNamedArgInfo *info;
	OrvaError error;
	orva_error_init (&error);
	orva_reflection_create_custom_attr_data_args (fixture, ctor, blob, sizeof (blob), &typed, &named, &info, &error);
	ASSERT_TRUE (orva_error_ok (&error));
	EXPECT_EQ (element (typed, 2), nullptr) << "0xFF is a null Type";
	EXPECT_EQ (unboxed<gint32> (element (typed, 3)), 5);
	EXPECT_EQ (element (typed, 4), nullptr) << "a count of -1 is a null array";
	EXPECT_EQ (orva_array_length (named), 0u);
	orvaeg_g_free (info);

	// Every proper prefix is refused without reading past the end.
	for (size_t len = 2; len < sizeof (blob); len++) {
		// Each prefix gets a heap block of exactly its own length. Passing the full array with a
		// smaller size would hide an overrun, because the bytes behind the prefix would still be
		// there.
		guchar *copy = (guchar *) orvaeg_malloc0 (len);
		memcpy (copy, blob, len);
		orva_error_init (&error);
		orva_reflection_create_custom_attr_data_args (fixture, ctor, copy, (guint32) len, &typed, &named, &info, &error);
		EXPECT_FALSE (orva_error_ok (&error)) << len;
		// On failure typed is set to null, which note_text relies on to tell a failed decode from
		// a good one.
		EXPECT_EQ (typed, nullptr);
		// The error is cleaned up before the next round initialises it again, so that whatever it
		// holds is released.
		orva_error_cleanup (&error);
		orvaeg_g_free (copy);
	}
}

// ---- reflection objects ----

TEST (ReflectionObjects, Uniqueness)
{
	OrvaClass *base = fixture_class ("Base");
	OrvaClass *derived = fixture_class ("Derived");
	// Identity is what counts: two requests for the same item must give the same pointer, not just
	// equal objects.
	EXPECT_EQ (orva_type_get_object (domain, &base->byval_arg), orva_type_get_object (domain, &base->byval_arg));
	OrvaMethod *m = orva_class_get_method_from_name (base, "M", 0);
	EXPECT_EQ (orva_method_get_object (domain, m, base), orva_method_get_object (domain, m, base));
	EXPECT_EQ (orva_method_get_object (domain, m, derived), orva_method_get_object (domain, m, derived));
	// The class through which a method is reflected is part of its identity, so an inherited
	// method has one object for Base and another for Derived.
	EXPECT_NE (orva_method_get_object (domain, m, base), orva_method_get_object (domain, m, derived));

	OrvaClass *d = fixture_class ("Decoded");
	OrvaClassField *f = orva_class_get_field_from_name (d, "field");
	EXPECT_EQ (orva_field_get_object (domain, d, f), orva_field_get_object (domain, d, f));
	OrvaProperty *p = orva_class_get_property_from_name (d, "Prop");
	EXPECT_EQ (orva_property_get_object (domain, d, p), orva_property_get_object (domain, d, p));
}

TEST (ReflectionObjects, Parameters)
{
	OrvaClass *d = fixture_class ("Decoded");
	OrvaMethod *none = orva_class_get_method_from_name (d, "NoParams", 0);
	// The member argument may be null. A method without parameters gives an empty array, not null.
	OrvaArray *a = orva_param_get_objects_internal (domain, none, nullptr);
	ASSERT_NE (a, nullptr);
	EXPECT_EQ (orva_array_length (a), 0u);
	OrvaMethod *with = orva_class_get_method_from_name (d, "WithParam", 1);
	OrvaArray *b = orva_param_get_objects_internal (domain, with, nullptr);
	ASSERT_EQ (orva_array_length (b), 1u);
	OrvaReflectionParameter *p = (OrvaReflectionParameter *) element (b, 0);
	EXPECT_EQ (text (&p->NameImpl->object), "x");
	// Positions start at 0 for the first real parameter, whereas orva_custom_attrs_from_param
	// calls the same one 1.
	EXPECT_EQ (p->PositionImpl, 0);
	EXPECT_STREQ (p->DefaultValueImpl->vtable->klass->name, "DBNull") << "no constant: DBNull";
}

OrvaImage *
open_image (const char *path)
{
	OrvaAssembly *a = orva_domain_assembly_open (domain, path);
	// ASSERT macros work only in functions returning void, so this records the failure and returns
	// null; callers assert on the result.
	EXPECT_NE (a, nullptr) << path;
	return a ? orva_assembly_get_image (a) : nullptr;
}

TEST (ReflectionObjects, ParameterArraysAreSharedUnlessEmpty)
{
	OrvaClass *d = fixture_class ("Decoded");
	OrvaMethod *none = orva_class_get_method_from_name (d, "NoParams", 0);
	// Empty arrays are created anew on each call, while a filled one is cached and handed out
	// again, so callers share it.
	EXPECT_NE (orva_param_get_objects_internal (domain, none, nullptr),
	        orva_param_get_objects_internal (domain, none, nullptr));
	OrvaMethod *with = orva_class_get_method_from_name (d, "WithParam", 1);
	EXPECT_EQ (orva_param_get_objects_internal (domain, with, nullptr),
	        orva_param_get_objects_internal (domain, with, nullptr));
}

TEST (ReflectionObjects, MethodBodyOfAbstractMethodIsNullAndNotCached)
{
	OrvaClass *member_info = orva_class_from_name (orva_get_corlib (), "System.Reflection", "MemberInfo");
	ASSERT_NE (member_info, nullptr);
	// The getter is abstract in MemberInfo and so has no body to describe.
	OrvaMethod *get_name = orva_class_get_method_from_name (member_info, "get_Name", 0);
	ASSERT_NE (get_name, nullptr);
	EXPECT_EQ (orva_method_body_get_object (domain, get_name), nullptr);
	OrvaClass *body_class = orva_class_from_name (orva_get_corlib (), "System.Reflection", "MethodBody");
	// The cache is asked with the same method and class pair, which shows that the null answer was
	// not recorded. A body that exists is kept, as the last check shows.
	EXPECT_EQ (orva_reflection_cache_lookup (domain, orva_reflection_pair_key (get_name, body_class)), nullptr);
	OrvaMethod *with = orva_class_get_method_from_name (fixture_class ("Decoded"), "WithParam", 1);
	OrvaObject *body = orva_method_body_get_object (domain, with);
	ASSERT_NE (body, nullptr);
	EXPECT_EQ (body, orva_method_body_get_object (domain, with));
}

TEST (ReflectionModules, ImageModulesAreUniqueFileModulesNew)
{
	OrvaImage *res = open_image (ORVA_RESOURCES_FIXTURE);
	ASSERT_NE (res, nullptr);
	OrvaObject *m = orva_module_get_object (domain, res);
	// One module object exists per image in the domain, while modules made for entries in the file
	// table are new each time, as the next comparison shows.
	EXPECT_EQ (m, orva_module_get_object (domain, res));
	EXPECT_NE (ves_icall_System_Reflection_Module_GetGlobalType (m), nullptr);
	EXPECT_NE (ves_icall_System_Reflection_Module_GetGuidInternal (m), nullptr);
	OrvaObject *f = orva_module_file_get_object (domain, res, 0);
	ASSERT_NE (f, nullptr);
	EXPECT_NE (f, orva_module_file_get_object (domain, res, 0));
	// A resource file has no image: no global type and no GUID.
	EXPECT_EQ (ves_icall_System_Reflection_Module_GetGlobalType (f), nullptr);
	EXPECT_EQ (ves_icall_System_Reflection_Module_GetGuidInternal (f), nullptr);
	// The answer for "no handle" is -1 and not null, both for a file and for an image module.
	EXPECT_EQ ((intptr_t) ves_icall_System_Reflection_Module_GetHINSTANCE (f), -1);
	EXPECT_EQ ((intptr_t) ves_icall_System_Reflection_Module_GetHINSTANCE (m), -1);
}

TEST (ReflectionModules, TokenResolutionErrors)
{
	OrvaImage *image = open_image (ORVA_TOKENS_FIXTURE);
	ASSERT_NE (image, nullptr);
	// Starts at a value that is neither error code, so the first check proves that the call wrote
	// it.
	gint32 err = -1;
	// A token has the table number in its top byte and the row in the lower 24 bits. Row 0 does
	// not exist, which gives error 0, while a token of the wrong table, such as 0x06000001 for a
	// type, gives error 1.
	EXPECT_EQ (ves_icall_System_Reflection_Module_ResolveTypeToken (image, 0x02000000, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ (err, 0);
	EXPECT_EQ (ves_icall_System_Reflection_Module_ResolveTypeToken (image, 0x06000001, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ (err, 1);
	EXPECT_NE (ves_icall_System_Reflection_Module_ResolveTypeToken (image, 0x02000002, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ (ves_icall_System_Reflection_Module_ResolveMethodToken (image, 0x06ffffff, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ (err, 0);

	// Each MemberRef refused by the resolver of the other kind.
	int methods = 0, fields = 0;
	guint32 rows = image->tables [ORVA_TABLE_MEMBERREF].rows;
	for (guint32 row = 1; row <= rows; row++) {
		// Rows start at 1 and table 0x0a is MemberRef, so row 3 has the token 0x0a000003.
		guint32 token = 0x0a000000 | row;
		// A MemberRef may name a method or a field, and the token does not tell which. The method
		// resolver decides here, and the field resolver must then give the opposite answer.
		OrvaMethod *m = ves_icall_System_Reflection_Module_ResolveMethodToken (image, token, nullptr, nullptr, &err);
		if (m) {
			methods++;
			EXPECT_EQ (ves_icall_System_Reflection_Module_ResolveFieldToken (image, token, nullptr, nullptr, &err), nullptr);
			EXPECT_EQ (err, 1) << "field resolver on the method ref " << m->name;
			continue;
		}
		EXPECT_EQ (err, 1);
		OrvaClassField *f = ves_icall_System_Reflection_Module_ResolveFieldToken (image, token, nullptr, nullptr, &err);
		// A fatal check, because f is dereferenced below.
		ASSERT_NE (f, nullptr) << row;
		fields++;
		OrvaReflectionField *obj =
		        (OrvaReflectionField *) ves_icall_System_Reflection_Module_ResolveMemberToken (image, token, nullptr, nullptr, &err);
		ASSERT_NE (obj, nullptr);
		EXPECT_EQ (obj->klass, f->parent) << "a field ref's object carries the field's own class";
	}
	// Without both kinds in the fixture the loop would pass while leaving one branch untested.
	EXPECT_GT (methods, 0);
	EXPECT_GT (fields, 0);

	// For strings the lower 24 bits are a byte offset in the user string heap, not a row. Offset 1
	// is the first entry after the heap's leading zero byte.
	OrvaString *s = ves_icall_System_Reflection_Module_ResolveStringToken (image, 0x70000001, &err);
	EXPECT_EQ (text (&s->object), "hello");
	// The heap's size is the first offset past its end, so this is the nearest value that must be
	// refused as out of range.
	EXPECT_EQ (ves_icall_System_Reflection_Module_ResolveStringToken (image, 0x70000000 | image->heap_us.size, &err), nullptr);
	EXPECT_EQ (err, 0);
	EXPECT_EQ (ves_icall_System_Reflection_Module_ResolveStringToken (image, 0x02000001, &err), nullptr);
	EXPECT_EQ (err, 1);
	// Reset because the previous call left 1, and the next check has to show a freshly written 0.
	err = -1;
	// Here a token of the wrong table gives error 0, unlike the other resolvers, which answer 1
	// for it.
	EXPECT_EQ (ves_icall_System_Reflection_Module_ResolveSignature (image, 0x02000002, &err), nullptr);
	EXPECT_EQ (err, 0);
	OrvaArray *sig = ves_icall_System_Reflection_Module_ResolveSignature (image, 0x11000001, &err);
	ASSERT_NE (sig, nullptr);
	// The result is the raw signature as a byte array, hence the element size of 1.
	EXPECT_EQ (*(guint8 *) orva_array_addr_with_size (sig, 1, 0), 0x07) << "a local-variable signature";
}

// The ManifestResource row named `name`, 0-based, or -1.
int
resource_row (OrvaImage *image, const char *name)
{
	// Rows are numbered from 0 for decoding, unlike the 1-based rows inside tokens. The name
	// column holds an offset in the string heap, so it is turned into text before comparing, and
	// the first match wins.
	const OrvaTableInfo *t = &image->tables [ORVA_TABLE_MANIFESTRESOURCE];
	for (guint32 i = 0; i < t->rows; i++) {
		guint32 cols [ORVA_MANIFEST_SIZE];
		orva_metadata_decode_row (t, (int) i, cols, ORVA_MANIFEST_SIZE);
		if (!strcmp (orva_metadata_string_heap (image, cols [ORVA_MANIFEST_NAME]), name))
			return (int) i;
	}
	return -1;
}

TEST (ReflectionAssemblies, ManifestResourceCyclesAndExportedTypesAnswerFalse)
{
	OrvaImage *image = open_image (ORVA_TOKENS_FIXTURE);
	ASSERT_NE (image, nullptr);
	OrvaObject *a = orva_assembly_get_object (domain, image->assembly);
	OrvaClass *info_class = orva_class_from_name (orva_get_corlib (), "System.Reflection", "ManifestResourceInfo");
	ASSERT_NE (info_class, nullptr);
	OrvaObject *info = orva_object_new (domain, info_class);
	// Following this resource leads round in a circle, so the lookup must notice that, stop and
	// answer false.
	EXPECT_FALSE (ves_icall_System_Reflection_Assembly_GetManifestResourceInfoInternal (
	        a, orva_string_new (domain, "Cycle.txt"), info));
	EXPECT_TRUE (ves_icall_System_Reflection_Assembly_GetManifestResourceInfoInternal (
	        a, orva_string_new (domain, "Fixtures.Resources.embedded.txt"), info));
	// The field is read at a fixed offset of 16 bytes from the start of the object, so this check
	// depends on the layout of ManifestResourceInfo and must change with it.
	EXPECT_EQ (*(gint32 *) ((char *) info + 16), 7) << "embedded in the assembly it is forwarded to";

	// A resource that lives in another assembly has no data here.
	gint32 size = -1;
	OrvaObject *module = nullptr;
	EXPECT_EQ (ves_icall_System_Reflection_Assembly_GetManifestResourceInternal (
	                   a, orva_string_new (domain, "Exported.txt"), &size, &module),
	        nullptr);

	// Rewrite the row's implementation into an ExportedType (tag 2) in the mapped image.
	int row = resource_row (image, "Exported.txt");
	ASSERT_GE (row, 0);
	const OrvaTableInfo *t = &image->tables [ORVA_TABLE_MANIFESTRESOURCE];
	guint32 cols [ORVA_MANIFEST_SIZE];
	orva_metadata_decode_row (t, row, cols, ORVA_MANIFEST_SIZE);
	// The implementation is the last column, so its bytes are found by stepping back from the end
	// of the row. Stepping back 2 holds only while that column is two bytes wide.
	guint8 *impl = (guint8 *) t->base + (size_t) row * t->row_size + t->row_size - 2;
	// Proves the address and the width before anything is written: the bytes found by hand must
	// equal the decoded column.
	ASSERT_EQ ((guint32) (impl [0] | impl [1] << 8), cols [ORVA_MANIFEST_IMPLEMENTATION]);
	long page = sysconf (_SC_PAGESIZE);
	// mprotect needs an address on a page boundary. Two pages are opened because the two bytes may
	// straddle one: with 4096-byte pages, a value at offset 0x1fff has its second byte on the next
	// page.
	void *start = (void *) ((uintptr_t) impl & ~(uintptr_t) (page - 1));
	ASSERT_EQ (mprotect (start, (size_t) page * 2, PROT_READ | PROT_WRITE), 0);
	guint16 saved = (guint16) (impl [0] | impl [1] << 8);
	// The row goes above the two tag bits, so row 1 with tag 2 gives 6.
	guint16 exported = (guint16) ((1 << 2) | 2);
	impl [0] = (guint8) exported;
	impl [1] = (guint8) (exported >> 8);
	// From the write to the restore just EXPECT checks are used; a failing ASSERT would leave the
	// function with the image still changed.
	EXPECT_FALSE (ves_icall_System_Reflection_Assembly_GetManifestResourceInfoInternal (
	        a, orva_string_new (domain, "Exported.txt"), info));
	EXPECT_EQ (ves_icall_System_Reflection_Assembly_GetManifestResourceInternal (
	                   a, orva_string_new (domain, "Exported.txt"), &size, &module),
	        nullptr);
	// The image stays loaded and other tests open the same fixture, so the original value has to
	// be put back.
	impl [0] = (guint8) saved;
	impl [1] = (guint8) (saved >> 8);
}

} // namespace
