// Names, generic instantiation and derived classes over the core library and the generics
// fixture, and the structure offset dump.
#include <sstream>

#include <algorithm>

#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-records.h"
#include "tests/metadata/types/class-loader/class_fixture.h"
#include "metadata/types/class-setup.h"

using namespace class_tests;

namespace {

// Copies a string the caller owns and frees the original, so a name can be compared in one
// expression without a leak. NULL becomes "(null)", because building a std::string from a null
// pointer is undefined; a missing name then shows up as a plain mismatch.
std::string
take (char *s)
{
	std::string r = s ? s : "(null)";
	orvaeg_g_free (s);
	return r;
}

// Makes a closed or open instance of a definition: the arguments become a generic instantiation,
// that selects the generic class, and the class comes from there. For example, ilist with the
// Int32 type gives IList<Int32>.
OrvaClass *
instance (OrvaClass *def, std::vector<OrvaType *> args)
{
	OrvaGenericInst *inst = orva_metadata_get_generic_inst ((int) args.size (), args.data ());
	return orva_generic_class_get_class (orva_metadata_lookup_generic_class (def, inst, FALSE));
}

// The text that follows the comma in assembly-qualified names. Taking it from the loaded image
// keeps version and key out of the expected strings.
std::string
display_name (OrvaImage *image)
{
	return take (orva_stringify_assembly_name (&image->assembly->aname));
}

OrvaImage *
generics ()
{
	return fixture ("generics.dll");
}

} // namespace

// Prints KeyValue<String, IList<Int32>>, with one instance nested in another, so that each format
// also shows how it treats inner arguments. Arrays, pointers, nested classes and bare type
// parameters follow.
TEST (TypeNames, FourFormats)
{
	NEED_CORLIB ();
	ASSERT_NE (generics (), nullptr);
	OrvaClass *kv = by_name (generics (), "Fixtures.Generics", "KeyValue`2");
	OrvaClass *ilist = orva_defaults.ilist_generic_class;
	ASSERT_TRUE (kv && ilist);
	OrvaClass *list_of_int = instance (ilist, { &orva_defaults.int32_class->byval_arg });
	OrvaClass *map = instance (kv, { &orva_defaults.string_class->byval_arg, &list_of_int->byval_arg });
	std::string corlib_name = display_name (core_image ());
	std::string gen_name = display_name (generics ());

	// IL form uses angle brackets and drops the arity suffix; reflection form keeps `2 and uses
	// square brackets. The full name also wraps each argument in its own brackets with its
	// assembly, and the qualified form adds the assembly of the outer type as well. An open
	// definition lists K and V in the first two forms but not in the full name. "[*]" marks a
	// one-dimensional array made with the bounded flag, to tell it from the plain "[]".
	const struct {
		OrvaType *type;
		int format;
		std::string expected;
	} cases [] = {
		{ &map->byval_arg, ORVA_TYPE_NAME_FORMAT_IL,
		        "Fixtures.Generics.KeyValue<System.String,System.Collections.Generic.IList<System.Int32>>" },
		{ &map->byval_arg, ORVA_TYPE_NAME_FORMAT_REFLECTION,
		        "Fixtures.Generics.KeyValue`2[System.String,System.Collections.Generic.IList`1[System.Int32]]" },
		{ &map->byval_arg, ORVA_TYPE_NAME_FORMAT_FULL_NAME,
		        "Fixtures.Generics.KeyValue`2[[System.String, " + corlib_name +
		                "],[System.Collections.Generic.IList`1[[System.Int32, " + corlib_name + "]], " + corlib_name + "]]" },
		{ &map->byval_arg, ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED,
		        "Fixtures.Generics.KeyValue`2[[System.String, " + corlib_name +
		                "],[System.Collections.Generic.IList`1[[System.Int32, " + corlib_name + "]], " + corlib_name +
		                "]], " + gen_name },
		{ &list_of_int->byval_arg, ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED,
		        "System.Collections.Generic.IList`1[[System.Int32, " + corlib_name + "]], " + corlib_name },
		{ &orva_defaults.int32_class->this_arg, ORVA_TYPE_NAME_FORMAT_IL, "System.Int32&" },
		{ &orva_array_class_get (orva_defaults.int32_class, 1)->byval_arg, ORVA_TYPE_NAME_FORMAT_REFLECTION,
		        "System.Int32[]" },
		{ &orva_array_class_get (orva_defaults.int32_class, 3)->byval_arg, ORVA_TYPE_NAME_FORMAT_REFLECTION,
		        "System.Int32[,,]" },
		{ &orva_bounded_array_class_get (orva_defaults.int32_class, 1, TRUE)->byval_arg,
		        ORVA_TYPE_NAME_FORMAT_REFLECTION, "System.Int32[*]" },
		{ &orva_array_class_get (orva_defaults.int32_class, 1)->byval_arg, ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED,
		        "System.Int32[], " + corlib_name },
		{ &orva_ptr_class_get (&orva_defaults.int32_class->byval_arg)->byval_arg, ORVA_TYPE_NAME_FORMAT_IL,
		        "System.Int32*" },
		{ &kv->byval_arg, ORVA_TYPE_NAME_FORMAT_IL, "Fixtures.Generics.KeyValue<K,V>" },
		{ &kv->byval_arg, ORVA_TYPE_NAME_FORMAT_REFLECTION, "Fixtures.Generics.KeyValue`2[K,V]" },
		{ &kv->byval_arg, ORVA_TYPE_NAME_FORMAT_FULL_NAME, "Fixtures.Generics.KeyValue`2" },
	};
	for (const auto &c : cases)
		EXPECT_EQ (take (orva_type_get_name_full (c.type, c.format)), c.expected);

	// A nested class: Outer+Inner, Outer.Inner in IL form.
	OrvaImage *members = fixture ("members.dll");
	// The lookup separates nesting levels with a slash, whatever separator the printed name uses.
	OrvaClass *inner = by_name (members, "Fixtures.Members", "Outer/Inner");
	ASSERT_NE (inner, nullptr);
	EXPECT_EQ (take (orva_type_get_name_full (&inner->byval_arg, ORVA_TYPE_NAME_FORMAT_REFLECTION)),
	        "Fixtures.Members.Outer+Inner");
	// Without a format argument the name comes out in IL form, with a dot; the full-name call on
	// the class gives the plus form.
	EXPECT_EQ (take (orva_type_get_name (&inner->byval_arg)), "Fixtures.Members.Outer.Inner");
	EXPECT_EQ (take (orva_type_get_full_name (inner)), "Fixtures.Members.Outer+Inner");

	// Type parameters: owned ones by name, an unowned method parameter as !!0.
	OrvaGenericContainer *c = kv->generic_container;
	// A type record made by hand: index 1 picks the second parameter of KeyValue`2, hence "V".
	OrvaType owned = {};
	owned.type = ORVA_TYPE_VAR;
	owned.data.generic_param = &c->type_params [1];
	EXPECT_EQ (take (orva_type_get_name (&owned)), "V");
	OrvaGenericParam anon = {};
	anon.num = 0;
	OrvaType unowned = {};
	unowned.type = ORVA_TYPE_MVAR;
	unowned.data.generic_param = &anon;
	EXPECT_EQ (take (orva_type_get_name (&unowned)), "!!0");
	// A reference to the parameter adds "&" after the name. Even the assembly-qualified format
	// appends no assembly to an unowned parameter.
	unowned.byref = 1;
	EXPECT_EQ (take (orva_type_get_name_full (&unowned, ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED)), "!!0&");
}

// The top byte of a token is the table and the low three bytes are the row. A TypeSpec token is
// printed as a number, not resolved, and a TypeDef row beyond the table still gives a text, so a
// message can be built for a bad token.
TEST (TypeNames, TokenNamesForMessages)
{
	NEED_CORLIB ();
	EXPECT_EQ (take (orva_class_name_from_token (core_image (), 0x1b000001)), "Typespec 0x1b000001");
	EXPECT_EQ (take (orva_class_name_from_token (core_image (), 0x02ffffff)), "Invalid type token 0x02ffffff");
	EXPECT_EQ (take (orva_class_name_from_token (core_image (), orva_defaults.object_class->type_token)),
	        "System.Object");
	EXPECT_EQ (take (orva_assembly_name_from_token (core_image (), orva_defaults.object_class->type_token)),
	        display_name (core_image ()));
}

// Follows one instantiation, Box<int>, from the type to the class to its methods and checks at
// each step that equal inputs lead to the same shared record. Between these steps come the cases
// where inflation must refuse.
TEST (Inflation, TypesAndMethods)
{
	NEED_CORLIB ();
	OrvaClass *box = by_name (generics (), "Fixtures.Generics", "Box`1");
	ASSERT_NE (box, nullptr);
	OrvaGenericContext *own = &box->generic_container->context;

	// The definition's own type with its own parameters: nothing to make.
	OrvaError error;
	orva_error_init (&error);
	// NULL here means that nothing changed, not that something failed; the error record is what
	// tells the two apart. The mempool form below turns the same outcome into a usable type.
	EXPECT_EQ (inflate_generic_type (NULL, &box->byval_arg, own, &error), nullptr);
	EXPECT_TRUE (orva_error_ok (&error));
	OrvaType *same = orva_class_inflate_generic_type_with_mempool (box->image, &box->byval_arg, own, &error);
	EXPECT_EQ (same, &box->byval_arg) << "the class's own record is the shared one";

	// With Int32, twice: one generic class and one class.
	OrvaType *i4 = &orva_defaults.int32_class->byval_arg;
	OrvaGenericInst *inst = orva_metadata_get_generic_inst (1, &i4);
	OrvaGenericContext ctx = { inst, NULL };
	// The two results are separate records for the caller to free, so the test compares the
	// generic class and the class they lead to, not t1 with t2.
	OrvaType *t1 = orva_class_inflate_generic_type (&box->byval_arg, &ctx);
	OrvaType *t2 = orva_class_inflate_generic_type (&box->byval_arg, &ctx);
	ASSERT_TRUE (t1 && t2);
	EXPECT_EQ (t1->type, ORVA_TYPE_GENERICINST);
	EXPECT_EQ (t1->data.generic_class, t2->data.generic_class);
	EXPECT_EQ (orva_class_from_orva_type (t1), orva_class_from_orva_type (t2));
	OrvaClass *box_int = orva_class_from_orva_type (t1);
	EXPECT_EQ (orva_class_inflate_generic_class (box, &ctx), box_int);
	EXPECT_TRUE (box_int->is_inflated);
	EXPECT_EQ (box_int->parent, orva_defaults.object_class);
	// box_int is still used further down: the class does not depend on these two type records.
	orva_metadata_free_type (t1);
	orva_metadata_free_type (t2);

	// VAR and MVAR beyond the instantiation, and a VOID argument.
	OrvaType var = {};
	var.type = ORVA_TYPE_VAR;
	var.data.generic_param = &box->generic_container->type_params [0];
	OrvaType *v = &orva_defaults.void_class->byval_arg;
	OrvaGenericInst *void_inst = orva_metadata_get_generic_inst (1, &v);
	// An instantiation with no arguments, so even parameter 0 is out of range. The void context
	// has an argument at index 0, but void cannot be a type argument, so it fails with a different
	// message.
	OrvaGenericContext empty_ctx = { orva_metadata_get_generic_inst (0, NULL), NULL };
	OrvaGenericContext void_ctx = { void_inst, NULL };
	EXPECT_EQ (orva_class_inflate_generic_type_checked (&var, &empty_ctx, &error), nullptr);
	EXPECT_STREQ (orva_error_get_message (&error), "VAR 0 (T) cannot be expanded in this context with 0 instantiations");
	// The same error record serves the next call, so each message is released before another can
	// take its place.
	orva_error_cleanup (&error);
	EXPECT_EQ (orva_class_inflate_generic_type_checked (&var, &void_ctx, &error), nullptr);
	EXPECT_STREQ (orva_error_get_message (&error), "VAR 0 (T) cannot be expanded with type 0x1");
	orva_error_cleanup (&error);
	OrvaGenericParam anon = {};
	// With one method argument, index 0 is the only valid one, so parameter 1 fails. The
	// parentheses in the message are empty because this record carries no name.
	anon.num = 1;
	OrvaType mvar = {};
	mvar.type = ORVA_TYPE_MVAR;
	mvar.data.generic_param = &anon;
	// The second slot holds the method's arguments; an MVAR is looked up there, a VAR in the first
	// slot.
	OrvaGenericContext method_ctx = { NULL, inst };
	EXPECT_EQ (orva_class_inflate_generic_type_checked (&mvar, &method_ctx, &error), nullptr);
	EXPECT_STREQ (orva_error_get_message (&error), "MVAR 1 () cannot be expanded in this context with 1 instantiations");
	orva_error_cleanup (&error);

	// Methods: a method of Box<T> under Box<int>; inflating the result again with a context that
	// changes nothing gives it back, and a new context inflates the definition (never a chain).
	OrvaMethod *produce = orva_class_get_method_by_index (box, 1);
	ASSERT_NE (produce, nullptr);
	EXPECT_STREQ (produce->name, "Produce");
	OrvaMethod *m1 = orva_class_inflate_generic_method_full (produce, box_int, &ctx);
	// Must hold before the cast below: a plain method is not an OrvaMethodInflated, and reading
	// its declaring field would be wrong.
	ASSERT_NE (m1, produce);
	EXPECT_TRUE (m1->is_inflated);
	EXPECT_EQ (((OrvaMethodInflated *) m1)->declaring, produce);
	EXPECT_EQ (m1->klass, box_int);
	EXPECT_EQ (orva_class_inflate_generic_method (produce, &ctx), m1) << "interned";
	EXPECT_EQ (orva_class_inflate_generic_method (m1, &ctx), m1);
	OrvaType *s = &orva_defaults.string_class->byval_arg;
	OrvaGenericContext str_ctx = { orva_metadata_get_generic_inst (1, &s), NULL };
	// The input already belongs to Box<int> and the context says String. The result must point to
	// the definition's Produce and not to m1.
	OrvaMethod *m2 = orva_class_inflate_generic_method (m1, &str_ctx);
	EXPECT_EQ (((OrvaMethodInflated *) m2)->declaring, produce);

	// Nothing to inflate: the method itself.
	OrvaClass *sink = by_name (generics (), "Fixtures.Generics", "Sink");
	OrvaMethod *consume = orva_class_get_method_by_index (sink, 0);
	ASSERT_NE (consume, nullptr);
	EXPECT_EQ (orva_class_inflate_generic_method (consume, &ctx), consume);
}

// Checks the classes made from another class: arrays by rank and kind, pointers and function
// pointers. Asking twice must give the same pointer, since classes are compared by address.
TEST (DerivedClasses, ArraysAndCastClasses)
{
	NEED_CORLIB ();
	OrvaClass *i4 = orva_defaults.int32_class;
	// The first and third rows both have rank 1 but differ in type code and name; the rank alone
	// does not tell a vector from a general array.
	const struct {
		OrvaClass *klass;
		guint8 type;
		const char *name;
		int rank;
	} arrays [] = {
		{ orva_array_class_get (i4, 1), ORVA_TYPE_SZARRAY, "Int32[]", 1 },
		{ orva_array_class_get (i4, 2), ORVA_TYPE_ARRAY, "Int32[,]", 2 },
		{ orva_bounded_array_class_get (i4, 1, TRUE), ORVA_TYPE_ARRAY, "Int32[*]", 1 },
	};
	for (const auto &a : arrays) {
		ASSERT_NE (a.klass, nullptr) << a.name;
		EXPECT_EQ (a.klass->byval_arg.type, a.type) << a.name;
		EXPECT_STREQ (a.klass->name, a.name);
		EXPECT_EQ (a.klass->rank, a.rank) << a.name;
		EXPECT_EQ (a.klass->parent, orva_defaults.array_class) << a.name;
		EXPECT_EQ (a.klass->flags, 0x2101u) << a.name;
		EXPECT_EQ (a.klass->element_class, i4) << a.name;
		EXPECT_TRUE (a.klass->this_arg.byref) << a.name;
	}
	// The same element and rank give the cached class, while the two one-dimensional kinds stay
	// separate classes.
	EXPECT_EQ (orva_array_class_get (i4, 2), arrays [1].klass);
	EXPECT_NE (arrays [0].klass, arrays [2].klass);

	OrvaClass *int_enum = by_name (fixture ("classes.dll"), "Fixtures.Classes", "Int32Enum");
	ASSERT_NE (int_enum, nullptr);
	// The cast class merges element types that may stand in for each other in array casts. Signed
	// and unsigned integers of one size share a class, mostly the signed one, but for 8 bits it is
	// Byte. Native int goes with Int32 because pointers are four bytes here, an enum uses its
	// underlying type, and String stays itself.
	const struct {
		OrvaClass *element, *cast;
	} casts [] = {
		{ orva_defaults.uint32_class, orva_defaults.int32_class },
		{ orva_defaults.sbyte_class, orva_defaults.byte_class },
		{ orva_defaults.uint16_class, orva_defaults.int16_class },
		{ orva_defaults.uint64_class, orva_defaults.int64_class },
		{ orva_defaults.int_class, orva_defaults.int32_class },
		{ int_enum, orva_defaults.int32_class },
		{ orva_defaults.string_class, orva_defaults.string_class },
	};
	for (const auto &c : casts)
		EXPECT_EQ (orva_array_class_get (c.element, 1)->cast_class, c.cast) << c.element->name;

	// An element type that cannot be in an array still gives a class, with the failure recorded in
	// it, so callers must look at exception_type and not just for NULL.
	EXPECT_EQ (orva_array_class_get (orva_defaults.void_class, 1)->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
	EXPECT_EQ (orva_array_class_get (orva_defaults.typed_reference_class, 1)->exception_type,
	        ORVA_EXCEPTION_TYPE_LOAD);
	// A rank above 255 gives no class at all, unlike the bad element types above; 255 is the last
	// rank accepted.
	EXPECT_EQ (orva_array_class_get (i4, 256), nullptr);
	EXPECT_NE (orva_array_class_get (i4, 255), nullptr);

	OrvaClass *ptr = orva_ptr_class_get (&i4->byval_arg);
	EXPECT_STREQ (ptr->name, "Int32*");
	EXPECT_EQ (ptr->element_class, i4);
	EXPECT_EQ (ptr->byval_arg.type, ORVA_TYPE_PTR);
	EXPECT_EQ (orva_ptr_class_get (&i4->byval_arg), ptr);
	// A signature without parameters. Function pointer classes carry a fixed placeholder name, so
	// the name does not tell them apart; the second lookup with the same signature must return the
	// same class.
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (core_image (), 0);
	OrvaClass *fnptr = orva_fnptr_class_get (sig);
	EXPECT_STREQ (fnptr->name, "OrvaFNPtrFakeClass");
	EXPECT_STREQ (fnptr->name_space, "System");
	EXPECT_EQ (orva_fnptr_class_get (sig), fnptr);
}

// Constrained`5 has five parameters with different constraints, and the test reads how each one
// shapes the class made for its parameter. The second half checks which types count as open.
TEST (DerivedClasses, GenericParametersAndOpenTypes)
{
	NEED_CORLIB ();
	OrvaClass *constrained = by_name (generics (), "Fixtures.Generics", "Constrained`5");
	ASSERT_NE (constrained, nullptr);
	OrvaGenericContainer *c = constrained->generic_container;
	ASSERT_EQ (c->type_argc, 5u);
	// FALSE asks for a parameter of a type, which gives a VAR class; the nameless parameter below
	// passes TRUE and gets an MVAR class.
	auto pclass = [&] (int i) { return orva_class_from_generic_parameter (&c->type_params [i], NULL, FALSE); };
	OrvaClass *value_type = by_name (core_image (), "System", "ValueType");
	OrvaClass *exception = orva_defaults.exception_class;
	OrvaClass *disposable = by_name (core_image (), "System", "IDisposable");

	OrvaClass *tclass = pclass (0), *tstruct = pclass (1), *tnew = pclass (2), *tbase = pclass (3), *tself = pclass (4);
	EXPECT_STREQ (tclass->name, "TClass");
	EXPECT_EQ (tclass->parent, orva_defaults.object_class);
	EXPECT_EQ (tstruct->parent, value_type);
	EXPECT_EQ (tnew->parent, orva_defaults.object_class);
	EXPECT_EQ (tnew->interface_count, 0);
	// A class constraint becomes the parent, while an interface constraint goes into the interface
	// list. TBase has one of each: Exception as parent and IDisposable as its single interface.
	EXPECT_EQ (tbase->parent, exception);
	ASSERT_EQ (tbase->interface_count, 1);
	EXPECT_EQ (tbase->interfaces [0], disposable);
	// The parent may be a generic instance or the definition itself, so the next line takes the
	// container class in the first case before comparing.
	ASSERT_NE (tself->parent, nullptr);
	// Constrained by the open instance over its own parameters, which is the definition.
	OrvaClass *self_def = tself->parent->generic_class ? tself->parent->generic_class->container_class : tself->parent;
	EXPECT_EQ (self_def, constrained);
	EXPECT_EQ (tclass->byval_arg.type, ORVA_TYPE_VAR);
	// An object header of 8 bytes plus one 4-byte reference: 8 + 4 = 12.
	EXPECT_EQ (tclass->instance_size, 12);
	EXPECT_EQ (pclass (0), tclass) << "cached in the parameter";

	// A parameter without info is named by its number.
	OrvaGenericParam anon = {};
	anon.num = 0;
	// Set by hand, because the call passes NULL for the image and this parameter has no owner to
	// take one from.
	anon.image = core_image ();
	OrvaClass *nameless = orva_class_from_generic_parameter (&anon, NULL, TRUE);
	EXPECT_STREQ (nameless->name, "0");
	EXPECT_EQ (nameless->byval_arg.type, ORVA_TYPE_MVAR);
	EXPECT_EQ (orva_class_from_generic_parameter (&anon, NULL, TRUE), nameless);

	// Open constructed types.
	OrvaType var = {};
	var.type = ORVA_TYPE_VAR;
	var.data.generic_param = &c->type_params [0];
	OrvaClass *box = by_name (generics (), "Fixtures.Generics", "Box`1");
	OrvaType *i4 = &orva_defaults.int32_class->byval_arg;
	OrvaClass *box_int = instance (box, { i4 });
	// A parameter anywhere inside makes the whole type open: as array element, pointer target or
	// generic argument. The definition Box`1 is open too, as its arguments are its own parameters.
	// Box<int> and Int32[,] contain none.
	EXPECT_TRUE (orva_class_is_open_constructed_type (&var));
	EXPECT_TRUE (orva_class_is_open_constructed_type (&orva_array_class_get (tclass, 1)->byval_arg));
	EXPECT_TRUE (orva_class_is_open_constructed_type (&orva_ptr_class_get (&var)->byval_arg));
	EXPECT_TRUE (orva_class_is_open_constructed_type (&box->byval_arg));
	EXPECT_TRUE (orva_class_is_open_constructed_type (&instance (box, { &var })->byval_arg));
	EXPECT_FALSE (orva_class_is_open_constructed_type (&box_int->byval_arg));
	EXPECT_FALSE (orva_class_is_open_constructed_type (&orva_array_class_get (orva_defaults.int32_class, 2)->byval_arg));
}

// References from one assembly must end at the very class object the defining assembly gives for
// the name, so the checks compare pointers and not names.
TEST (CrossAssembly, TypeRefsAndForwarders)
{
	NEED_CORLIB ();
	OrvaImage *xclient = fixture ("xclient.dll");
	OrvaImage *xlib = fixture ("xlib.dll");
	OrvaImage *forwarders = fixture ("forwarders.dll");
	ASSERT_TRUE (xclient && xlib && forwarders);
	OrvaClass *derived = by_name (xclient, "Fixtures.Client", "Derived");
	ASSERT_NE (derived, nullptr);
	OrvaClass *base = by_name (xlib, "Fixtures.Cross", "Base");
	EXPECT_EQ (derived->parent, base);
	// Every TypeRef of the client resolves, most into xlib and the core library.
	int rows = orva_image_get_table_rows (xclient, ORVA_TABLE_TYPEREF);
	// Token rows count from 1, so the loop includes the last row number.
	for (int i = 1; i <= rows; i++) {
		OrvaClass *k = orva_class_get (xclient, ORVA_TOKEN_TYPE_REF | (guint32) i);
		EXPECT_NE (k, nullptr) << take (orva_class_name_from_token (xclient, ORVA_TOKEN_TYPE_REF | (guint32) i));
		// A NULL class was reported by the line above, so it passes here; the name in the message
		// is read only when k is set.
		EXPECT_TRUE (!k || k->image == xlib || k->image == core_image () || k->image == xclient) << k->name;
	}
	orva_loader_clear_error ();

	// forwarders.dll gives the class that lives in xlib.dll, not a copy of its own. A nested class
	// is found through its forwarded outer class.
	OrvaClass *moved = by_name (forwarders, "Fixtures.Cross", "Moved");
	EXPECT_EQ (moved, by_name (xlib, "Fixtures.Cross", "Moved"));
	ASSERT_NE (moved, nullptr);
	OrvaClass *generic = by_name (forwarders, "Fixtures.Cross", "Generic`1");
	EXPECT_EQ (generic, by_name (xlib, "Fixtures.Cross", "Generic`1"));
	OrvaClass *nested = by_name (forwarders, "Fixtures.Cross", "Generic`1/Nested");
	ASSERT_NE (nested, nullptr);
	EXPECT_EQ (nested->nesting_class, generic);
	// The nested exported row is not a top-level name.
	EXPECT_EQ (by_name (forwarders, "", "Nested"), nullptr);
}

// Resolves each MemberRef row, collects what it found as text, and then looks for a few known
// members. The MethodSpec rows follow, where a method has arguments of its own besides those of
// its class.
TEST (CrossAssembly, MemberRefsOfTheClientResolve)
{
	NEED_CORLIB ();
	OrvaImage *xclient = fixture ("xclient.dll");
	ASSERT_NE (xclient, nullptr);
	const OrvaTableInfo *t = orva_image_get_table_info (xclient, ORVA_TABLE_MEMBERREF);
	std::vector<std::string> found;
	for (guint32 i = 1; i <= t->rows; i++) {
		guint32 token = ORVA_TOKEN_MEMBER_REF | i;
		// Row columns are read with a zero-based index, while the token counts from 1, hence i -
		// 1. The name serves the failure messages.
		const char *name =
		        orva_metadata_string_heap (xclient, orva_metadata_decode_row_col (t, (int) i - 1, ORVA_MEMBERREF_NAME));
		guint32 size;
		const char *sig = orva_metadata_blob_heap_checked (
		        xclient, orva_metadata_decode_row_col (t, (int) i - 1, ORVA_MEMBERREF_SIGNATURE), &size);
		ASSERT_NE (sig, nullptr);
		// A signature that starts with 0x06 is a field signature; anything else goes to the method
		// lookup.
		if (*sig == 0x06) {
			OrvaClass *k = NULL;
			OrvaClassField *f = orva_field_from_token (xclient, token, &k, NULL);
			ASSERT_NE (f, nullptr) << name;
			// Fields are joined with "." and methods with "::", so "Base.Field" cannot be
			// satisfied by a method of that name.
			found.push_back (std::string (f->parent->name) + "." + f->name);
		} else {
			OrvaMethod *m = orva_get_method_full (xclient, token, NULL, NULL);
			ASSERT_NE (m, nullptr) << name;
			found.push_back (std::string (m->klass->name) + "::" + m->name);
		}
		// A lookup that succeeds must also leave no loader error behind, or a later call could
		// take it for its own.
		EXPECT_EQ (orva_loader_get_last_error (), nullptr) << name;
	}
	auto has = [&] (const std::string &s) { return std::find (found.begin (), found.end (), s) != found.end (); };
	EXPECT_TRUE (has ("Base::Virtual"));
	EXPECT_TRUE (has ("Base.Field"));
	EXPECT_TRUE (has ("Nested::.ctor"));
	EXPECT_TRUE (has ("Console::WriteLine"));

	// Generic<string>::Convert<Point> through its MethodSpec.
	const OrvaTableInfo *specs = orva_image_get_table_info (xclient, ORVA_TABLE_METHODSPEC);
	// Stays false when the table is absent or has no Convert row, so the final check fails instead
	// of the loop passing with nothing tested.
	bool convert = false;
	for (guint32 i = 1; specs && i <= specs->rows; i++) {
		OrvaMethod *m = orva_get_method_full (xclient, ORVA_TOKEN_METHOD_SPEC | i, NULL, NULL);
		ASSERT_NE (m, nullptr);
		EXPECT_TRUE (m->is_inflated);
		if (strcmp (m->name, "Convert") == 0) {
			// The method's own argument, Point, is in the method instantiation of its context; the
			// class argument, String, shows in the name of the generic class the method belongs
			// to.
			OrvaGenericContext *ctx = orva_method_get_context (m);
			ASSERT_NE (ctx->method_inst, nullptr);
			EXPECT_EQ (take (orva_type_get_name (ctx->method_inst->type_argv [0])), "Fixtures.Cross.Point");
			ASSERT_NE (m->klass->generic_class, nullptr);
			EXPECT_EQ (take (orva_type_get_name (&m->klass->byval_arg)), "Fixtures.Cross.Generic<System.String>");
			convert = true;
		}
	}
	EXPECT_TRUE (convert);
}
