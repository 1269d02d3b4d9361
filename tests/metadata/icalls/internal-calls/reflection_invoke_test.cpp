// The constructor list and reflection invoke over the fixture's Made and Shape classes: the
// binding-flag filter, one object per constructor, and each refusal reported through the out
// parameter without calling managed code.
#include "metadata/runtime/domain.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
OrvaArray *ves_icall_Type_GetConstructors_internal (OrvaObject *, guint32, OrvaObject *);
OrvaObject *ves_icall_InternalInvoke (OrvaObject *, OrvaObject *, OrvaArray *, OrvaException **);
OrvaObject *orva_method_get_object (OrvaDomain *, OrvaMethod *, OrvaClass *);
}

namespace {

using namespace icall_tests;
using icall_doubles::describe;
using icall_doubles::invoke_call;

// The bits have the values of System.Reflection.BindingFlags and reach the call as a raw integer.
// Access and kind are separate filters: a constructor must pass both, so flags without INSTANCE or
// STATIC select nothing.
enum {
	INSTANCE = 4,
	STATIC = 8,
	PUBLIC = 16,
	NON_PUBLIC = 32
};

// A view over the method objects that the runtime creates, so the members must follow its layout.
// The name is not read here, but it keeps reftype at its place.
struct MethodObject {
	OrvaObject object;
	OrvaMethod *method;
	OrvaString *name;
	OrvaObject *reftype;
};

OrvaClass *
fx (const char *name)
{
	return fixture_class ("IcallFixture", name);
}

// Method objects are cached per domain: the double type objects live in the root domain.
OrvaObject *
type_in_domain (OrvaClass *klass)
{
	OrvaObject *t = type_object (klass);
	// Written to the vtable, so the setting outlives this call and is seen by later uses of the
	// type object.
	t->vtable->domain = orva_get_root_domain ();
	return t;
}

// Uses the same root domain that type_in_domain sets, so that both reach the same cache of method
// objects.
OrvaObject *
method_object (OrvaMethod *m)
{
	return orva_method_get_object (orva_get_root_domain (), m, NULL);
}

// Packs the arguments in call order into an object array. Elements are stored without a type
// check, which lets the tests pass NULL or objects of the wrong class on purpose.
OrvaArray *
args (std::initializer_list<OrvaObject *> items)
{
	OrvaArray *a = orva_array_new (NULL, orva_defaults.object_class, items.size ());
	int i = 0;
	for (OrvaObject *o : items)
		((OrvaObject **) a->vector) [i++] = o;
	return a;
}

// The element count of a vector (the shared member-services double reads another word).
guint32
length_of (OrvaArray *a)
{
	return (guint32) a->max_length;
}

OrvaObject *
boxed_int (gint32 v)
{
	return orva_value_box (NULL, orva_defaults.int32_class, &v);
}

// The counts fit together: two public and one non-public instance constructor plus one type
// initializer make the four of the last row.
TEST (IcallReflectionInvoke, ConstructorListFiltersByAccessAndKind)
{
	NEED_FIXTURE ();
	OrvaClass *made = fx ("Made");
	struct Case {
		guint32 bflags;
		guint32 count;
	} cases [] = {
		{ INSTANCE | PUBLIC, 2 }, // Made(), Made(int)
		{ INSTANCE | NON_PUBLIC, 1 }, // Made(string)
		{ STATIC | NON_PUBLIC, 1 }, // the type initializer
		{ STATIC | PUBLIC, 0 },
		{ PUBLIC | NON_PUBLIC, 0 }, // neither kind asked for
		{ INSTANCE | STATIC | PUBLIC | NON_PUBLIC, 4 },
	};
	for (const Case &c : cases) {
		OrvaArray *a = ves_icall_Type_GetConstructors_internal (type_in_domain (made), c.bflags, type_in_domain (made));
		ASSERT_NE (a, nullptr);
		EXPECT_EQ (length_of (a), c.count) << "flags " << c.bflags;
		// The array is typed by the base class ConstructorInfo, while the elements checked below
		// are of the concrete class OrvaCMethod.
		EXPECT_EQ (orva_object_class (&a->obj)->element_class, corlib_class ("System.Reflection", "ConstructorInfo"));
		for (guint32 i = 0; i < length_of (a); i++) {
			MethodObject *m = ((MethodObject **) a->vector) [i];
			EXPECT_EQ (orva_object_class (&m->object), corlib_class ("System.Reflection", "OrvaCMethod"));
			EXPECT_EQ (m->method->klass, made);
			// Both .ctor and .cctor begin with a dot, so this holds for instance constructors and
			// the type initializer alike.
			EXPECT_EQ (m->method->name [0], '.');
			EXPECT_EQ (m->reftype, type_object (made));
		}
	}
	// The same constructor gives the same object each time.
	OrvaArray *a = ves_icall_Type_GetConstructors_internal (type_in_domain (made), INSTANCE | PUBLIC, NULL);
	OrvaArray *b = ves_icall_Type_GetConstructors_internal (type_in_domain (made), INSTANCE | PUBLIC, NULL);
	ASSERT_EQ (length_of (a), 2u);
	// Compared by address, because the cache has to return the same objects even though the two
	// arrays are separate.
	EXPECT_EQ (((OrvaObject **) a->vector) [0], ((OrvaObject **) b->vector) [0]);
	EXPECT_EQ (((OrvaObject **) a->vector) [1], ((OrvaObject **) b->vector) [1]);
	// A by-reference type has no constructors.
	OrvaObject *byref = orva_type_get_object (NULL, &made->this_arg);
	// The result is an empty array, not NULL, so its length can be read directly.
	EXPECT_EQ (length_of (ves_icall_Type_GetConstructors_internal (byref, INSTANCE | PUBLIC, NULL)), 0u);
}

// Each row breaks one precondition of a call. A refusal returns NULL and places the exception in
// the caller's slot instead of raising it, and the recorded invocation must stay empty.
TEST (IcallReflectionInvoke, RefusalsAreReportedNotInvoked)
{
	NEED_FIXTURE ();
	OrvaClass *made = fx ("Made");
	OrvaObject *made_obj = orva_object_new (NULL, made);
	OrvaObject *base_obj = orva_object_new (NULL, fx ("Base"));
	// Called only for its side effect: the root domain must be set before the first method object
	// is requested.
	type_in_domain (made);
	// A NULL argument array counts as no arguments, so the constructor with one parameter has too
	// few; Twice takes one and gets two.
	struct Case {
		const char *what;
		OrvaMethod *method;
		OrvaObject *target;
		OrvaArray *params;
		const char *kind, *msg;
	} cases [] = {
		{ "target of another class", method_of (made, "Get", 0), base_obj, NULL, "TargetException",
		        "Object of type 'IcallFixture.Base' doesn't match target type 'IcallFixture.Made'" },
		{ "instance method without target", method_of (made, "Get", 0), NULL, NULL, "TargetException",
		        "Non-static method requires a target." },
		{ "too few arguments", method_of (made, ".ctor", 1), made_obj, NULL, "TargetParameterCountException", "" },
		{ "too many arguments", method_of (made, "Twice", 1), NULL, args ({ boxed_int (1), boxed_int (2) }),
		        "TargetParameterCountException", "" },
		{ "abstract class", method_of (fx ("Shape"), ".ctor", 0), NULL, NULL, "TargetException",
		        "Cannot invoke constructor of an abstract class." },
	};
	for (const Case &c : cases) {
		ASSERT_NE (c.method, nullptr) << c.what;
		// Cleared for each row, so a method found there later could only come from this row's
		// call.
		invoke_call = {};
		OrvaException *exc = (OrvaException *) base_obj; // cleared first
		EXPECT_EQ (ves_icall_InternalInvoke (method_object (c.method), c.target, c.params, &exc), nullptr) << c.what;
		ASSERT_NE (exc, nullptr) << c.what;
		EXPECT_EQ (describe (exc).kind, c.kind) << c.what;
		EXPECT_EQ (describe (exc).msg, c.msg) << c.what;
		EXPECT_EQ (invoke_call.method, nullptr) << c.what;
	}
}

// The invoke double runs nothing; it records its arguments and returns the address of the record.
// Seeing that address as the result shows that the call was passed on and its result handed back
// unchanged.
TEST (IcallReflectionInvoke, AcceptedCallsRunWithTheirTarget)
{
	NEED_FIXTURE ();
	OrvaClass *made = fx ("Made");
	type_in_domain (made);
	OrvaObject *made_obj = orva_object_new (NULL, made);
	// Starts as a non-NULL pointer, so finding NULL afterwards proves that the call cleared the
	// slot.
	OrvaException *exc = (OrvaException *) made_obj;

	// A constructor on a given instance (Activator's path).
	OrvaMethod *ctor = method_of (made, ".ctor", 0);
	EXPECT_EQ (ves_icall_InternalInvoke (method_object (ctor), made_obj, NULL, &exc), (OrvaObject *) &invoke_call);
	EXPECT_EQ (exc, nullptr);
	EXPECT_EQ (invoke_call.method, ctor);
	EXPECT_EQ (invoke_call.obj, made_obj);
	// An exception of the invoked method propagates: no slot is handed down.
	EXPECT_EQ (invoke_call.exc, nullptr);

	// A static method ignores the target.
	OrvaArray *p = args ({ boxed_int (4) });
	ves_icall_InternalInvoke (method_object (method_of (made, "Twice", 1)), NULL, p, &exc);
	EXPECT_EQ (exc, nullptr);
	EXPECT_EQ (invoke_call.method, method_of (made, "Twice", 1));
	EXPECT_EQ (invoke_call.obj, nullptr);
	// The argument array is passed down as it is, not copied or unpacked first.
	EXPECT_EQ (invoke_call.params, p);
}

// For rank 2, two integers are lengths, and four are lower bounds and lengths. The array is
// created by the call itself, so no target is given.
TEST (IcallReflectionInvoke, ArrayConstructorsTakeLengthsOrBoundsAndLengths)
{
	NEED_FIXTURE ();
	OrvaClass *grid = orva_array_class_get (orva_defaults.int32_class, 2);
	// The class is initialised before its constructors are looked up by parameter count.
	ASSERT_TRUE (orva_class_init (grid));
	OrvaMethod *by_lengths = method_of (grid, ".ctor", 2);
	OrvaMethod *with_bounds = method_of (grid, ".ctor", 4);
	ASSERT_NE (by_lengths, nullptr);
	ASSERT_NE (with_bounds, nullptr);
	OrvaException *exc = NULL;

	OrvaArray *a = (OrvaArray *) ves_icall_InternalInvoke (method_object (by_lengths), NULL,
	        args ({ boxed_int (2), boxed_int (3) }), &exc);
	ASSERT_NE (a, nullptr);
	EXPECT_EQ (exc, nullptr);
	EXPECT_EQ (orva_object_class (&a->obj), grid);
	EXPECT_EQ (a->bounds [0].length, 2u);
	EXPECT_EQ (a->bounds [1].length, 3u);
	// With lengths alone, the lower bound is zero.
	EXPECT_EQ (a->bounds [1].lower_bound, 0);

	// All lower bounds come first, then all lengths: 1 and -5 are the bounds, 4 and 6 the lengths.
	// Reading the arguments as pairs would take -5 as the length of the first dimension.
	a = (OrvaArray *) ves_icall_InternalInvoke (method_object (with_bounds), NULL,
	        args ({ boxed_int (1), boxed_int (-5), boxed_int (4), boxed_int (6) }), &exc);
	ASSERT_NE (a, nullptr);
	EXPECT_EQ (a->bounds [0].lower_bound, 1);
	EXPECT_EQ (a->bounds [1].lower_bound, -5);
	EXPECT_EQ (a->bounds [0].length, 4u);
	EXPECT_EQ (a->bounds [1].length, 6u);

	// Anything but a boxed Int32 is refused instead of being read as one.
	OrvaObject *wrong [] = { NULL, (OrvaObject *) icall_doubles::string_from ("2"), orva_object_new (NULL, fx ("Made")) };
	for (OrvaObject *w : wrong) {
		// Reset each time, so the exception found below belongs to this argument and not to the
		// previous one.
		exc = NULL;
		EXPECT_EQ (ves_icall_InternalInvoke (method_object (by_lengths), NULL, args ({ boxed_int (2), w }), &exc), nullptr);
		ASSERT_NE (exc, nullptr);
		EXPECT_EQ (describe (exc).kind, "ArgumentException");
	}
}

} // namespace
