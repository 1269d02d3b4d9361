// Assignability over a matrix of (target, candidate) pairs: classes, interfaces, arrays, vectors
// against rank-1 arrays, Nullable, variance in both directions, delegates and type parameters;
// the slow test agrees wherever it applies.
#include "tests/metadata/types/class-loader/class_fixture.h"

#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"

using namespace class_tests;

namespace {

// Binds def to the arguments in the order given, the first to the first type parameter. The count
// comes from the list, so it has to match the number of parameters of def.
OrvaClass *
bind (OrvaClass *def, std::initializer_list<OrvaClass *> args)
{
	std::vector<OrvaType *> types;
	for (OrvaClass *a : args)
		types.push_back (&a->byval_arg);
	return orva_class_bind_generic_parameters (def, (int) types.size (), types.data (), FALSE);
}

OrvaClass *
corlib_class (const char *ns, const char *name)
{
	OrvaClass *k = orva_class_from_name (core_image (), ns, name);
	EXPECT_NE (k, nullptr) << name;
	return k;
}

// The image is handed on unchecked, so a test asserts that vtables.dll has loaded before its first
// call. A missing class is reported here by name and comes back as NULL.
OrvaClass *
vt (const char *name)
{
	OrvaClass *k = orva_class_from_name (fixture ("vtables.dll"), "Fixtures.Vtables", name);
	EXPECT_NE (k, nullptr) << name;
	return k;
}

} // namespace

TEST (Relations, AssignabilityMatrix)
{
	NEED_CORLIB ();
	ASSERT_NE (fixture ("vtables.dll"), nullptr);
	OrvaClass *object = orva_defaults.object_class, *string = orva_defaults.string_class;
	OrvaClass *i32 = orva_defaults.int32_class, *u32 = orva_defaults.uint32_class;
	OrvaClass *valuetype = corlib_class ("System", "ValueType"), *enum_class = orva_defaults.enum_class;
	OrvaClass *ienum = corlib_class ("System.Collections.Generic", "IEnumerable`1");
	OrvaClass *ilist = corlib_class ("System.Collections.Generic", "IList`1");
	OrvaClass *action = corlib_class ("System", "Action`1"), *func = corlib_class ("System", "Func`1");
	OrvaClass *nullable = orva_defaults.nullable_generic_class;
	OrvaClass *good_enum = orva_class_from_name (fixture ("layout.dll"), "Fixtures.Layout", "GoodEnum");
	ASSERT_NE (good_enum, nullptr);
	// vec makes a vector, while rank1 is the general array type that happens to have one
	// dimension. They share element type and rank, yet the matrix expects neither to be assignable
	// to the other.
	auto vec = [] (OrvaClass *e) { return orva_array_class_get (e, 1); };
	OrvaClass *rank1 = orva_bounded_array_class_get (i32, 1, TRUE);

	OrvaClass *gp = vt ("GP`2");
	OrvaGenericContainer *gc = gp->generic_container;
	ASSERT_NE (gc, nullptr);
	// t and u are parameters of the class, x is one of the method M. t and x both have index 0 and
	// differ only in their owner, so a comparison by index alone would wrongly take them for the
	// same parameter.
	OrvaClass *t = orva_class_from_generic_parameter (&gc->type_params [0], gp->image, FALSE);
	OrvaClass *u = orva_class_from_generic_parameter (&gc->type_params [1], gp->image, FALSE);
	OrvaMethod *m = orva_class_get_method_from_name (gp, "M", 0);
	ASSERT_NE (m, nullptr);
	OrvaGenericContainer *mc = orva_method_get_generic_container (m);
	ASSERT_NE (mc, nullptr);
	OrvaClass *x = orva_class_from_generic_parameter (&mc->type_params [0], gp->image, TRUE);

	// A row reads as target <- candidate, so { object, string } asks whether a string can be
	// stored in an object. slow_applies is false where nothing is claimed about the slow test. A
	// list of object accepts a vector of strings through the fast test only, whereas the same list
	// refuses a vector of ints in both, so that row checks both.
	struct Case {
		OrvaClass *target, *candidate;
		bool expected;
		bool slow_applies;
	} cases [] = {
		{ object, string, true, true },
		{ string, object, false, true },
		{ object, i32, true, true },
		{ vt ("Base"), vt ("Derived"), true, true },
		{ vt ("Derived"), vt ("Base"), false, true },
		{ vt ("Base"), vt ("Same"), true, true },
		{ vt ("IFace"), vt ("Impl"), true, true },
		{ vt ("IFace"), vt ("Inherits"), true, true },
		{ vt ("IFace"), vt ("Base"), false, true },
		{ object, vt ("IFace"), true, true },
		// arrays of references and of values
		{ vec (object), vec (string), true, true },
		{ vec (string), vec (object), false, true },
		{ vec (object), vec (i32), false, true },
		{ vec (valuetype), vec (i32), false, true },
		{ vec (enum_class), vec (good_enum), false, true },
		{ vec (i32), vec (u32), true, true },
		{ vec (u32), vec (i32), true, true },
		{ vec (i32), vec (good_enum), true, true },
		{ vec (i32), rank1, false, true },
		{ rank1, vec (i32), false, true },
		{ orva_defaults.array_class, vec (i32), true, true },
		// the implicit interfaces of vectors are known to the interface tables only
		{ bind (ilist, { object }), vec (string), true, false },
		{ bind (ilist, { object }), vec (i32), false, true },
		{ bind (ilist, { u32 }), vec (i32), true, false },
		// Nullable
		{ bind (nullable, { i32 }), i32, true, false },
		{ bind (nullable, { i32 }), bind (nullable, { i32 }), true, false },
		{ i32, bind (nullable, { i32 }), false, false },
		// variance of interfaces and delegates
		{ bind (ienum, { object }), vt ("EnumStrings"), true, true },
		{ bind (ienum, { object }), bind (ienum, { string }), true, true },
		{ bind (ienum, { string }), bind (ienum, { object }), false, true },
		{ bind (ienum, { object }), bind (ienum, { i32 }), false, true },
		{ bind (action, { string }), bind (action, { object }), true, true },
		{ bind (action, { object }), bind (action, { string }), false, true },
		{ bind (func, { object }), bind (func, { string }), true, true },
		{ bind (func, { string }), bind (func, { object }), false, true },
		{ bind (func, { object }), bind (func, { i32 }), false, true },
		// type parameters
		{ t, t, true, false },
		{ t, u, true, false },
		{ u, t, false, false },
		{ t, x, false, false },
		{ x, t, false, false },
	};
	int n = 0;
	for (const Case &c : cases) {
		// The trace gives the row number, since names alone do not tell rows apart: both
		// directions of a variance pair print the same generic name.
		SCOPED_TRACE (n++);
		ASSERT_NE (c.target, nullptr);
		ASSERT_NE (c.candidate, nullptr);
		// The classes go in as they were looked up or bound, with no orva_class_init in this test,
		// so the answer must not depend on the caller having initialised them.
		EXPECT_EQ (orva_class_is_assignable_from (c.target, c.candidate), c.expected)
		        << c.target->name << " <- " << c.candidate->name;
		if (c.slow_applies) {
			// The slow test is held to the same expected value, so the two cannot drift apart on a
			// row where both apply.
			EXPECT_EQ (orva_class_is_assignable_from_slow (c.target, c.candidate), c.expected)
			        << "slow: " << c.target->name << " <- " << c.candidate->name;
		}
	}
}

TEST (Relations, SubclassWithAndWithoutInterfaces)
{
	NEED_CORLIB ();
	ASSERT_NE (fixture ("vtables.dll"), nullptr);
	OrvaClass *impl = vt ("Impl"), *iface = vt ("IFace");
	// Impl is initialised first because the check with interfaces needs to know what the class
	// implements.
	ASSERT_TRUE (orva_class_init (impl));
	EXPECT_TRUE (orva_class_is_subclass_of (impl, iface, TRUE));
	// The last argument decides whether interfaces count. Without it only the chain of parents is
	// followed, and an interface is not on that chain.
	EXPECT_FALSE (orva_class_is_subclass_of (impl, iface, FALSE));
	EXPECT_TRUE (orva_class_is_subclass_of (vt ("Derived"), vt ("Base"), FALSE));
	// An interface has no parent class, yet it has to count as a subclass of object even when
	// interfaces are left out.
	EXPECT_TRUE (orva_class_is_subclass_of (iface, orva_defaults.object_class, FALSE));
	EXPECT_TRUE (orva_class_has_parent_and_ignore_generics (vt ("Same"), vt ("Base")));
}

// Declared by hand with C linkage. The linker does not compare parameter types for such a name, so
// this line has to be kept in step with the definition.
extern "C" gboolean can_access_member (OrvaClass *member_klass, OrvaClass *access_klass, OrvaClass *context_klass,
        int access_level);

// A member of Fixtures.Cross.Base (xlib) reached from Fixtures.Client.Derived (xclient): family
// access crosses the assembly boundary, assembly access does not; a context class that does not
// derive from the accessing class refuses family access.
TEST (Access, ProtectedAcrossAssemblies)
{
	NEED_CORLIB ();
	// Counts up from 1, so Family is 4 and Public is 6. The numbers go straight into access_level,
	// so the order of the names matters.
	enum {
		Private = 1,
		FamAndAssem,
		Assembly,
		Family,
		FamOrAssem,
		Public
	};
	OrvaClass *base = by_name (fixture ("xlib.dll"), "Fixtures.Cross", "Base");
	OrvaClass *derived = by_name (fixture ("xclient.dll"), "Fixtures.Client", "Derived");
	ASSERT_NE (base, nullptr);
	ASSERT_NE (derived, nullptr);
	// context is the class through which the member is reached, and NULL leaves that check out.
	// The levels combine two conditions: FamOrAssem passes because the family half holds,
	// FamAndAssem fails because the assembly half does not. Public ignores the context, so base is
	// accepted there although it is refused for Family.
	struct {
		int level;
		OrvaClass *context;
		bool allowed;
	} cases [] = {
		{ Family, NULL, true },
		{ Family, derived, true },
		{ Family, base, false },
		{ FamOrAssem, NULL, true },
		{ FamAndAssem, NULL, false },
		{ Assembly, NULL, false },
		{ Private, NULL, false },
		{ Public, base, true },
	};
	// The result is a gboolean, an integer type; !! reduces it to a bool, so that any non-zero
	// value compares equal to true.
	for (const auto &c : cases)
		EXPECT_EQ (!!can_access_member (base, derived, c.context, c.level), c.allowed)
		        << "level " << c.level << " context " << (c.context ? c.context->name : "none");
	// Seen from the base class, the derived class's members are neither family nor assembly.
	EXPECT_FALSE (can_access_member (derived, base, NULL, Family));
	EXPECT_FALSE (can_access_member (derived, base, NULL, FamOrAssem));
}

extern "C" gboolean can_access_internals (OrvaAssembly *accessing, OrvaAssembly *accessed);

// members.dll lets "friend" see its internals by name alone and "signedfriend" only with the
// public key it names: a matching name with another key, or with none, is refused.
TEST (Access, FriendAssembliesByNameAndByKey)
{
	NEED_CORLIB ();
	OrvaImage *members = fixture ("members.dll");
	OrvaImage *signedfriend = fixture ("signedfriend.dll");
	ASSERT_NE (members, nullptr);
	ASSERT_NE (signedfriend, nullptr);
	const guchar *key = signedfriend->assembly->aname.public_key_token;
	// The rows with and without a key differ only if the fixture really carries a token, so the
	// test stops here when it has none.
	ASSERT_NE (key [0], 0);
	guchar other_key [ORVA_PUBLIC_KEY_TOKEN_LENGTH];
	memcpy (other_key, key, sizeof (other_key));
	// Changes a single character, and always to a different one: '0' becomes '1' and anything else
	// becomes '0'. The length stays the same, so only a comparison of the content can tell the two
	// tokens apart.
	other_key [3] = other_key [3] == '0' ? '1' : '0';
	// "Friend" shows that case matters and "friends" that a common beginning is not enough.
	// "friend" passes with a key too, because its grant names none, while "signedfriend" needs the
	// right one.
	struct {
		const char *name;
		const guchar *token;
		bool allowed;
	} cases [] = {
		{ "friend", NULL, true },
		{ "friend", key, true },
		{ "Friend", NULL, false },
		{ "friends", NULL, false },
		{ "signedfriend", key, true },
		{ "signedfriend", other_key, false },
		{ "signedfriend", NULL, false },
		{ "xclient", NULL, false },
	};
	for (const auto &c : cases) {
		// A fresh, cleared assembly for each row keeps a token from carrying over to the next.
		// Only the name and the token are filled in, so the decision has to come from these two.
		OrvaAssembly accessing = {};
		accessing.aname.name = c.name;
		if (c.token)
			memcpy (accessing.aname.public_key_token, c.token, ORVA_PUBLIC_KEY_TOKEN_LENGTH);
		EXPECT_EQ (!!can_access_internals (&accessing, members->assembly), c.allowed)
		        << c.name << (c.token ? (c.token == key ? " with its key" : " with another key") : " without a key");
	}
	// The real signed assembly is a friend; an assembly is always its own.
	EXPECT_TRUE (can_access_internals (signedfriend->assembly, members->assembly));
	EXPECT_TRUE (can_access_internals (members->assembly, members->assembly));
	// Friendship runs one way: members.dll opens its internals to signedfriend, which gives it no
	// access in return.
	EXPECT_FALSE (can_access_internals (members->assembly, signedfriend->assembly));
}
