// Object, enum, value-type and runtime-helper internal calls over the fixture's types.
#include <alloca.h>
#include <math.h>
#include <pthread.h>

#include <vector>

#include "metadata/runtime/icall.h"
#include "corlib-layouts.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"
#include "utils/orva-error.h"

extern "C" {
OrvaObject *ves_icall_System_Enum_ToObject (OrvaObject *, OrvaObject *);
gint32 ves_icall_System_Enum_compare_value_to (OrvaObject *, OrvaObject *);
gint32 ves_icall_System_Enum_get_hashcode (OrvaObject *);
OrvaObject *ves_icall_System_Enum_get_value (OrvaObject *);
OrvaObject *ves_icall_System_Enum_get_underlying_type (OrvaObject *);
// The untyped pointer receives three references, in the order type, values, names; the tests pass
// a local structure of that shape.
void ves_icall_get_enum_info (OrvaObject *, void *);
// The last argument is an output: it comes back NULL when the call settled the answer itself, or
// as an array of boxed fields that the caller still has to compare.
OrvaBoolean ves_icall_System_ValueType_Equals (OrvaObject *, OrvaObject *, OrvaArray **);
gint32 ves_icall_System_ValueType_InternalGetHashCode (OrvaObject *, OrvaArray **);
void ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_InitializeArray (OrvaArray *, OrvaClassField *);
gint32 ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetOffsetToStringData (void);
OrvaBoolean ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_SufficientExecutionStack (void);
OrvaObject *ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetObjectValue (OrvaObject *);
OrvaObject *ves_icall_System_Activator_CreateInstanceInternal (OrvaObject *);
OrvaObject *ves_icall_System_Object_GetType (OrvaObject *);
OrvaBoolean ves_icall_type_is_assignable_from (OrvaObject *, OrvaObject *);
OrvaBoolean ves_icall_type_is_subtype_of (OrvaObject *, OrvaObject *, OrvaBoolean);
OrvaBoolean ves_icall_System_Type_EqualsInternal (OrvaObject *, OrvaObject *);
OrvaString *ves_icall_OrvaType_get_Name (OrvaObject *);
OrvaString *ves_icall_OrvaType_get_Namespace (OrvaObject *);
}

namespace {

using namespace icall_tests;
using icall_doubles::last;

// Only the address of the value is handed on, so T has to be the storage type of klass: an
// enumeration over a 16-bit integer needs box<gint16>. The call sites name T explicitly because a
// plain literal would be deduced as int.
template <typename T>
OrvaObject *
box (OrvaClass *klass, T value)
{
	return orva_value_box (NULL, klass, &value);
}

// Reads the value that starts right behind the object header. Neither the class nor the size is
// checked, so T must match what was boxed.
template <typename T>
T
payload (OrvaObject *o)
{
	T v;
	memcpy (&v, (char *) o + sizeof (OrvaObject), sizeof (T));
	return v;
}

OrvaClass *
fx (const char *name)
{
	return fixture_class ("IcallFixture", name);
}

// Covers narrowing, sign extension into a wider enumeration and the refused arguments. The class
// of the result is the enumeration, while its payload has the width of the underlying type.
TEST (IcallEnum, ToObjectTruncatesAndExtends)
{
	NEED_FIXTURE ();
	OrvaObject *r = NULL;
	ASSERT_FALSE (ICALL_RAISES (r = ves_icall_System_Enum_ToObject (type_object (fx ("Small")),
	                                    box<gint32> (orva_defaults.int32_class, 70000))));
	EXPECT_EQ (orva_object_class (r), fx ("Small"));
	// 70000 is 65536 + 4464, so keeping the low 16 bits leaves 4464; the value is cut without
	// raising an overflow.
	EXPECT_EQ (payload<gint16> (r), 4464);
	ASSERT_FALSE (ICALL_RAISES (r = ves_icall_System_Enum_ToObject (type_object (fx ("Wide")),
	                                    box<gint32> (orva_defaults.int32_class, -1))));
	// The Int32 -1 is sign-extended to 64 bits before it is stored as unsigned. Zero extension
	// would leave 0x00000000FFFFFFFF.
	EXPECT_EQ (payload<guint64> (r), 0xFFFFFFFFFFFFFFFFULL);
	// From another enumeration: its underlying type decides the extension.
	ASSERT_FALSE (ICALL_RAISES (r = ves_icall_System_Enum_ToObject (type_object (fx ("Long")), box<gint16> (fx ("Small"), -2))));
	// The 16 bits of -2 are 0xFFFE; widening them as unsigned would give 65534.
	EXPECT_EQ (payload<gint64> (r), -2);

	// Each row names the exception kind and the argument it must blame, since two rows share a
	// kind and differ only in the argument.
	struct Case {
		const char *what;
		OrvaObject *type, *value;
		const char *kind, *arg;
	} refused [] = {
		{ "no type", NULL, box<gint32> (orva_defaults.int32_class, 1), "ArgumentNullException", "enumType" },
		{ "no value", type_object (fx ("Small")), NULL, "ArgumentNullException", "value" },
		{ "not an enum", type_object (orva_defaults.int32_class), box<gint32> (orva_defaults.int32_class, 1),
		        "ArgumentException", "enumType" },
		{ "double value", type_object (fx ("Small")), box<double> (orva_defaults.double_class, 1), "ArgumentException", "value" },
	};
	for (const Case &c : refused) {
		SCOPED_TRACE (c.what);
		EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Enum_ToObject (c.type, c.value)));
		// The doubles keep the raised exception in one shared record, so it is read before the
		// next call can replace it.
		EXPECT_EQ (last.kind, c.kind);
		EXPECT_EQ (last.arg, c.arg);
	}
}

// The values are picked so that a wrong signedness or width changes the result.
TEST (IcallEnum, CompareHashValueAndUnderlyingType)
{
	NEED_FIXTURE ();
	// As signed integers these would be -1 and 1 and the answer would be -1; the result 1 needs an
	// unsigned comparison.
	EXPECT_EQ (ves_icall_System_Enum_compare_value_to (box<guint32> (fx ("Unsigned"), 0xFFFFFFFFu), box<guint32> (fx ("Unsigned"), 1)), 1);
	EXPECT_EQ (ves_icall_System_Enum_compare_value_to (box<gint32> (fx ("Three"), -1), box<gint32> (fx ("Three"), 1)), -1);
	EXPECT_EQ (ves_icall_System_Enum_compare_value_to (box<gint16> (fx ("Small"), 3), box<gint16> (fx ("Small"), 3)), 0);
	// The high half is 1 and the low half 2, and folding both into the hash gives 3. Returning the
	// low half alone would give 2.
	EXPECT_EQ (ves_icall_System_Enum_get_hashcode (box<gint64> (fx ("Long"), (1LL << 32) | 2)), 3);
	EXPECT_EQ (ves_icall_System_Enum_get_hashcode (box<gint16> (fx ("Small"), -1)), -1);
	// An unsigned byte widens to 200; read as signed it would be -56.
	EXPECT_EQ (ves_icall_System_Enum_get_hashcode (box<guint8> (fx ("ByteEnum"), 200)), 200);

	OrvaObject *v = ves_icall_System_Enum_get_value (box<gint16> (fx ("Small"), 12));
	// The value comes back boxed as plain Int16, no longer as the enumeration.
	EXPECT_EQ (orva_object_class (v), orva_defaults.int16_class);
	EXPECT_EQ (payload<gint16> (v), 12);
	EXPECT_EQ (ves_icall_System_Enum_get_value (NULL), nullptr);

	OrvaObject *u = ves_icall_System_Enum_get_underlying_type (type_object (fx ("Wide")));
	EXPECT_EQ (((OrvaReflectionTypeObject *) u)->type->type, ORVA_TYPE_U8);
}

TEST (IcallEnum, EnumInfoInDeclarationOrder)
{
	NEED_FIXTURE ();
	// The call writes through a bare pointer, so the order and types of these members are part of
	// its contract. Zeroing them first lets the check below notice a reference that was not
	// written.
	struct {
		OrvaObject *utype;
		OrvaArray *values;
		OrvaArray *names;
	} info = {};
	ASSERT_FALSE (ICALL_RAISES (ves_icall_get_enum_info (type_object (fx ("Three")), &info)));
	ASSERT_TRUE (info.names && info.values);
	ASSERT_EQ (info.names->max_length, 3u);
	ASSERT_EQ (info.values->max_length, 3u);
	const char *names [] = { "First", "Second", "Third" };
	// Deliberately unsorted: a result ordered by value would begin with -1, so only declaration
	// order passes.
	const gint32 values [] = { 5, -1, 7 };
	for (int i = 0; i < 3; ++i) {
		EXPECT_EQ (icall_doubles::utf8 (((OrvaString **) info.names->vector) [i]), names [i]);
		// The vector is read as gint32 because the underlying type of this enumeration is Int32,
		// which the last check confirms. Names and values are matched by index.
		EXPECT_EQ (((gint32 *) info.values->vector) [i], values [i]);
	}
	EXPECT_EQ (((OrvaReflectionTypeObject *) info.utype)->type->type, ORVA_TYPE_I4);
}

// A boxed structure of the fixture with its fields set by name.
OrvaObject *
new_struct (const char *name)
{
	// Creating an object of a value-type class yields its box directly, so set_field can write
	// into it without a separate value to copy from.
	return orva_object_new (NULL, fx (name));
}

// The offset is added to the object pointer itself, so it already includes the object header. T is
// deduced from the argument and decides how many bytes are written, so it must have exactly the
// field's size. A failed assertion leaves only this helper; the calling test goes on.
template <typename T>
void
set_field (OrvaObject *o, const char *name, T value)
{
	OrvaClassField *f = orva_class_get_field_from_name (orva_object_class (o), name);
	ASSERT_TRUE (f);
	memcpy ((char *) o + f->offset, &value, sizeof (T));
}

// The answer has three outcomes: TRUE, FALSE with a NULL array, and FALSE with an array, which
// means that the fields in it are still undecided.
TEST (IcallValueType, EqualsByFieldRules)
{
	NEED_FIXTURE ();
	// NAN is a float constant; going through a double variable makes set_field deduce double and
	// write all eight bytes.
	double nan = NAN;
	OrvaObject *a = new_struct ("Doubles"), *b = new_struct ("Doubles");
	set_field (a, "X", nan);
	set_field (b, "X", nan);
	// Starts as a non-NULL junk pointer, so finding NULL later proves that the call wrote the
	// output.
	OrvaArray *fields = (OrvaArray *) 1;
	// Both fields hold the same NaN bits, so a byte comparison would call them equal. The zeros
	// below are the opposite case: different bits, equal numbers. Together they pin a numeric
	// comparison.
	EXPECT_FALSE (ves_icall_System_ValueType_Equals (a, b, &fields));
	set_field (a, "X", 0.0);
	set_field (b, "X", -0.0);
	EXPECT_TRUE (ves_icall_System_ValueType_Equals (a, b, &fields));
	EXPECT_EQ (fields, nullptr);

	OrvaObject *n1 = new_struct ("Named"), *n2 = new_struct ("Named");
	// Two separate string objects with the same characters, so comparing references would fail
	// here.
	set_field (n1, "Name", icall_doubles::string_from ("abc"));
	set_field (n2, "Name", icall_doubles::string_from ("abc"));
	EXPECT_TRUE (ves_icall_System_ValueType_Equals (n1, n2, &fields));
	set_field (n2, "Name", icall_doubles::string_from ("abd"));
	EXPECT_FALSE (ves_icall_System_ValueType_Equals (n1, n2, &fields));
	// The cast makes T a pointer type, so the whole reference is cleared. A NULL against a string
	// counts as unequal.
	set_field (n2, "Name", (OrvaString *) NULL);
	EXPECT_FALSE (ves_icall_System_ValueType_Equals (n1, n2, &fields));

	// A structure field goes back to the class library as a pair of boxes.
	OrvaObject *h1 = new_struct ("Holder"), *h2 = new_struct ("Holder");
	// FALSE does not mean unequal here, because the array is set. It has two entries for one
	// structure field: the box from the first object and the one from the second.
	EXPECT_FALSE (ves_icall_System_ValueType_Equals (h1, h2, &fields));
	ASSERT_TRUE (fields);
	EXPECT_EQ (fields->max_length, 2u);
	EXPECT_EQ (orva_object_class (((OrvaObject **) fields->vector) [0]), fx ("Inner"));

	// Values of different classes are unequal without an exception, whereas a NULL second argument
	// raises one.
	EXPECT_FALSE (ves_icall_System_ValueType_Equals (a, n1, &fields));
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_ValueType_Equals (a, NULL, &fields)));
	EXPECT_EQ (last.arg, "that");
}

// Hashes what the runtime can hash by itself and hands back the rest. Equal contents must give
// equal hashes, even when the strings are different objects.
TEST (IcallValueType, HashCollectsWhatItCannotHash)
{
	NEED_FIXTURE ();
	OrvaArray *fields = (OrvaArray *) 1;
	OrvaObject *n1 = new_struct ("Named"), *n2 = new_struct ("Named");
	// The literal makes T int, so four bytes are written.
	set_field (n1, "Id", 42);
	set_field (n2, "Id", 42);
	set_field (n1, "Name", icall_doubles::string_from ("abc"));
	set_field (n2, "Name", icall_doubles::string_from ("abc"));
	gint32 h1 = ves_icall_System_ValueType_InternalGetHashCode (n1, &fields);
	EXPECT_EQ (fields, nullptr);
	EXPECT_EQ (ves_icall_System_ValueType_InternalGetHashCode (n2, &fields), h1);
	set_field (n2, "Id", 43);
	// A hash may collide in general; the test relies only on 42 and 43 giving different results
	// with the same name.
	EXPECT_NE (ves_icall_System_ValueType_InternalGetHashCode (n2, &fields), h1);

	OrvaObject *h = new_struct ("Holder");
	ves_icall_System_ValueType_InternalGetHashCode (h, &fields);
	ASSERT_TRUE (fields);
	// Hashing concerns one object, so the structure field appears once, not as the pair that
	// Equals returns.
	EXPECT_EQ (fields->max_length, 1u);
}

// Finds a data field by its size, since the test knows how many bytes it wants but not the field's
// name. The first match in field order wins, so a second data field of the same size would be
// ambiguous. Returns NULL when the class is absent or no field fits.
OrvaClassField *
rva_field (gint32 size)
{
	OrvaClass *details = orva_class_from_name (fixture (), "", "<PrivateImplementationDetails>");
	if (!details)
		return NULL;
	orva_class_init (details);
	// The iterator must start as NULL; orva_class_get_fields keeps its position in it between
	// calls.
	gpointer iter = NULL;
	OrvaClassField *f;
	while ((f = orva_class_get_fields (details, &iter))) {
		int align;
		// The flag marks fields whose initial contents are stored in the image; a field without it
		// is skipped even if its size fits. The alignment is only an output that the size query
		// requires.
		if ((orva_field_get_flags (f) & FIELD_ATTRIBUTE_HAS_FIELD_RVA) && orva_type_size (f->type, &align) == size)
			return f;
	}
	return NULL;
}

// Four Int32 elements need 16 bytes. The 12-byte field holds only three and is refused, then the
// 16-byte field fills the same array.
TEST (IcallRuntimeHelpers, InitializeArray)
{
	NEED_FIXTURE ();
	OrvaClassField *twelve = rva_field (12), *sixteen = rva_field (16);
	ASSERT_TRUE (twelve && sixteen);
	OrvaArray *a = orva_array_new (NULL, orva_defaults.int32_class, 4);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_InitializeArray (a, twelve)));
	EXPECT_EQ (last.kind, "ArgumentException");
	EXPECT_EQ (last.arg, "field_handle");
	EXPECT_EQ (last.msg, "Field not large enough to fill array");
	ASSERT_FALSE (ICALL_RAISES (ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_InitializeArray (a, sixteen)));
	// The elements lie inline from vector on, so the range is copied straight out of the array.
	std::vector<gint32> got ((gint32 *) a->vector, (gint32 *) a->vector + 4);
	EXPECT_EQ (got, (std::vector<gint32>{ 10, 20, 30, 40 }));
	OrvaArray *objs = orva_array_new (NULL, orva_defaults.object_class, 1);
	// An array of references is refused whatever the size of the data, because raw bytes from the
	// image are not object references. The blame falls on the array, not on the field.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_InitializeArray (objs, sixteen)));
	EXPECT_EQ (last.arg, "array");
}

TEST (IcallRuntimeHelpers, OffsetToStringDataIsTheLayouts)
{
	EXPECT_EQ (ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetOffsetToStringData (),
	        ORVA_LAYOUT_System_String_start_char);
}

// Each member starts as the opposite of what the test expects, so a probe that never wrote its
// results would fail both checks.
struct StackProbe {
	OrvaBoolean at_top = FALSE, near_end = TRUE;
};

// Thread body that asks the same question twice from one frame, before and after using up most of
// the stack. The results travel back through the argument.
void *
probe_stack (void *arg)
{
	StackProbe *p = (StackProbe *) arg;
	p->at_top = ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_SufficientExecutionStack ();
	// Leave under 64 KiB of the 256 KiB stack.
	volatile char *pad = (volatile char *) alloca (200 * 1024);
	pad [0] = 1;
	p->near_end = ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_SufficientExecutionStack ();
	// Reading the volatile block after the second query keeps it in use across that call, so the
	// allocation cannot be dropped.
	return (void *) (gsize) pad [0];
}

TEST (IcallRuntimeHelpers, SufficientExecutionStackNearTheEnd)
{
	pthread_attr_t attr;
	pthread_attr_init (&attr);
	// A fixed stack size makes the arithmetic in probe_stack hold; the default size differs
	// between systems.
	pthread_attr_setstacksize (&attr, 256 * 1024);
	StackProbe probe;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, &attr, probe_stack, &probe), 0);
	// The probe lives in this frame and the thread writes to it, so the results may be read only
	// after the join.
	pthread_join (t, NULL);
	pthread_attr_destroy (&attr);
	EXPECT_TRUE (probe.at_top);
	EXPECT_FALSE (probe.near_end);
}

TEST (IcallObject, ActivatorGetObjectValueAndGetType)
{
	NEED_CORLIB ();
	OrvaType *arg = &orva_defaults.int32_class->byval_arg;
	OrvaGenericContext ctx = {};
	// Builds the argument list for Nullable<int>: one type argument, Int32.
	ctx.class_inst = orva_metadata_get_generic_inst (1, &arg);
	OrvaError error;
	orva_error_init (&error);
	OrvaClass *nint = orva_class_inflate_generic_class_checked (orva_defaults.nullable_generic_class, &ctx, &error);
	ASSERT_TRUE (nint);
	// Creating an empty nullable gives NULL, since a nullable without a value boxes to a null
	// reference.
	EXPECT_EQ (ves_icall_System_Activator_CreateInstanceInternal (type_object (nint)), nullptr);
	OrvaObject *o = ves_icall_System_Activator_CreateInstanceInternal (type_object (orva_defaults.object_class));
	ASSERT_TRUE (o);
	EXPECT_EQ (orva_object_class (o), orva_defaults.object_class);

	OrvaObject *boxed = box<gint32> (orva_defaults.int32_class, 5);
	OrvaObject *copy = ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetObjectValue (boxed);
	// A boxed value is copied, so changes to one box cannot show in the other. An ordinary object,
	// or NULL, comes back as it is.
	EXPECT_NE (copy, boxed);
	EXPECT_EQ (payload<gint32> (copy), 5);
	EXPECT_EQ (ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetObjectValue (o), o);
	EXPECT_EQ (ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetObjectValue (NULL), nullptr);

	// Compared by address: asking for the type of an object must give the very type object that a
	// lookup by class gives.
	EXPECT_EQ (ves_icall_System_Object_GetType (boxed), type_object (orva_defaults.int32_class));
}

// Abstract classes and interfaces share one message, which carries the full name of the class.
TEST (IcallObject, ActivatorRefusesClassesWithoutInstances)
{
	NEED_FIXTURE ();
	struct Case {
		OrvaClass *klass;
		const char *msg;
	} cases [] = {
		{ fx ("Shape"), "Cannot create an instance of the abstract class or interface 'IcallFixture.Shape'." },
		{ fx ("IShape"), "Cannot create an instance of the abstract class or interface 'IcallFixture.IShape'." },
	};
	for (const Case &c : cases) {
		ASSERT_TRUE (c.klass);
		EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Activator_CreateInstanceInternal (type_object (c.klass))));
		EXPECT_EQ (last.kind, "MissingMethodException");
		EXPECT_EQ (last.msg, c.msg);
	}
}

TEST (IcallType, RelationsAndNames)
{
	NEED_CORLIB ();
	OrvaDefaults &d = orva_defaults;
	OrvaObject *obj_t = type_object (d.object_class), *str_t = type_object (d.string_class);
	// The first argument is the type assigned to, the second the type assigned from: an Object
	// variable can hold a String, but not the reverse. The subtype call below takes them the other
	// way round.
	EXPECT_TRUE (ves_icall_type_is_assignable_from (obj_t, str_t));
	EXPECT_FALSE (ves_icall_type_is_assignable_from (str_t, obj_t));
	EXPECT_TRUE (ves_icall_type_is_subtype_of (str_t, obj_t, FALSE));
	EXPECT_FALSE (ves_icall_type_is_subtype_of (str_t, NULL, FALSE));
	// By-reference types: primitives of one size match, by-value and by-reference never do.
	OrvaObject *int_ref = orva_type_get_object (NULL, &d.int32_class->this_arg);
	OrvaObject *uint_ref = orva_type_get_object (NULL, &d.uint32_class->this_arg);
	EXPECT_TRUE (ves_icall_type_is_assignable_from (int_ref, uint_ref));
	EXPECT_FALSE (ves_icall_type_is_assignable_from (int_ref, type_object (d.int32_class)));
	EXPECT_TRUE (ves_icall_System_Type_EqualsInternal (obj_t, obj_t));
	EXPECT_FALSE (ves_icall_System_Type_EqualsInternal (obj_t, str_t));
	EXPECT_FALSE (ves_icall_System_Type_EqualsInternal (obj_t, NULL));
	// The name of a by-reference type carries the trailing ampersand.
	EXPECT_EQ (icall_doubles::utf8 (ves_icall_OrvaType_get_Name (int_ref)), "Int32&");
	EXPECT_EQ (icall_doubles::utf8 (ves_icall_OrvaType_get_Namespace (str_t)), "System");
}

} // namespace

extern "C" {
// The runtime fills this structure through a pointer, so member order and sizes must agree with
// its own. next_arg counts from the first argument after the sentinel, not from the first
// parameter.
struct TestArgIterator {
	OrvaMethodSignature *sig;
	char *args;
	gint32 next_arg, num_args;
};
void orva_ArgIterator_Setup (TestArgIterator *, char *, char *);
OrvaTypedRef orva_ArgIterator_IntGetNextArg (TestArgIterator *);
OrvaTypedRef orva_ArgIterator_IntGetNextArgT (TestArgIterator *, OrvaType *);
OrvaType *orva_ArgIterator_IntGetNextArgType (TestArgIterator *);
OrvaObject *orva_TypedReference_ToObject (OrvaTypedRef);
}

namespace {

// Walks one argument area from start to end: refused setup, setup, a look at the next type, a
// wrong request, then one read per argument. The steps depend on each other, since each successful
// read moves the iterator.
TEST (IcallVarargs, IteratesTheArgumentsAfterTheSentinel)
{
	NEED_CORLIB ();
	OrvaDefaults &d = orva_defaults;
	// A call (string fixed, __arglist int, long, string): the area holds the signature, then the
	// arguments from the sentinel on.
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (corlib (), 4);
	sig->call_convention = ORVA_CALL_VARARG;
	// Parameters from index 1 on are variable, so 4 - 1 = 3 arguments remain for the iterator.
	sig->sentinelpos = 1;
	sig->ret = &d.void_class->byval_arg;
	sig->params [0] = &d.string_class->byval_arg;
	sig->params [1] = &d.int32_class->byval_arg;
	sig->params [2] = &d.int64_class->byval_arg;
	sig->params [3] = &d.string_class->byval_arg;
	// Packed because the arguments follow each other without padding. With eight-byte pointers the
	// long lies at offset 12; natural alignment would move it to 16, where the iterator would not
	// look for it.
	struct {
		OrvaMethodSignature *sig;
		gint32 i;
		gint64 l;
		OrvaString *s;
	} __attribute__ ((packed)) area = { sig, 7, 1LL << 40, icall_doubles::string_from ("z") };

	TestArgIterator it = {};
	// A word no call site registered (a fixed-signature call of a vararg method) is refused.
	EXPECT_TRUE (ICALL_RAISES (orva_ArgIterator_Setup (&it, (char *) &area, NULL)));
	EXPECT_EQ (last.kind, "InvalidProgramException");
	// Must come after the refusal above, which needs the signature to be still unregistered.
	orva_vararg_cookie_register (sig);
	orva_ArgIterator_Setup (&it, (char *) &area, NULL);
	EXPECT_EQ (it.num_args, 3);
	// Reports the type without consuming the argument; next_arg is still 0 further down.
	EXPECT_EQ (orva_ArgIterator_IntGetNextArgType (&it), &d.int32_class->byval_arg);
	// Asking for another type returns the all-NULL reference and stays put.
	OrvaTypedRef wrong = orva_ArgIterator_IntGetNextArgT (&it, &d.int64_class->byval_arg);
	EXPECT_EQ (wrong.type, nullptr);
	EXPECT_EQ (wrong.value, nullptr);
	EXPECT_EQ (wrong.klass, nullptr);
	EXPECT_EQ (it.next_arg, 0);
	OrvaTypedRef a = orva_ArgIterator_IntGetNextArgT (&it, &d.int32_class->byval_arg);
	EXPECT_EQ (*(gint32 *) a.value, 7);
	OrvaTypedRef b = orva_ArgIterator_IntGetNextArg (&it);
	// 1LL << 40 does not fit in 32 bits, so reading only four bytes would be noticed.
	EXPECT_EQ (*(gint64 *) b.value, 1LL << 40);
	EXPECT_EQ (b.klass, d.int64_class);
	OrvaObject *boxed = orva_TypedReference_ToObject (b);
	EXPECT_EQ (payload<gint64> (boxed), 1LL << 40);
	OrvaTypedRef c = orva_ArgIterator_IntGetNextArg (&it);
	// For a reference type the value points at the slot holding the reference, so converting
	// yields the original string and not a new box.
	EXPECT_EQ (orva_TypedReference_ToObject (c), (OrvaObject *) area.s);
	EXPECT_EQ (it.next_arg, 3);
}

} // namespace

extern "C" OrvaObject *ves_icall_System_Delegate_CreateDelegate_internal (OrvaObject *, OrvaObject *, OrvaObject *,
        OrvaBoolean);

namespace {

// The method object names Base.Value, but the target is a Derived, so the delegate must be bound
// to the override that a virtual call on that target would reach.
TEST (IcallDelegate, CreateDelegateBindsTheTargetsOverride)
{
	NEED_FIXTURE ();
	OrvaClass *answer = fx ("Answer"), *base = fx ("Base"), *derived = fx ("Derived");
	ASSERT_TRUE (answer && base && derived);
	OrvaMethod *base_value = method_of (base, "Value", 0);
	ASSERT_TRUE (base_value);
	// A minimal method object: the object header followed by the method pointer. It lives on the
	// stack and is valid only during this test.
	struct {
		OrvaObject object;
		OrvaMethod *method;
	} info = { { NULL, NULL }, base_value };
	OrvaObject *target = orva_object_new (NULL, derived);
	OrvaObject *d = NULL;
	ASSERT_FALSE (ICALL_RAISES (d = ves_icall_System_Delegate_CreateDelegate_internal (type_object (answer), target,
	                                    &info.object, TRUE)));
	ASSERT_TRUE (d);
	EXPECT_EQ (orva_object_class (d), answer);
	// The doubles record what the delegate was set up with; the delegate itself is never invoked
	// here.
	EXPECT_EQ (icall_doubles::delegate_call.self, d);
	EXPECT_EQ (icall_doubles::delegate_call.target, target);
	EXPECT_EQ (icall_doubles::delegate_call.method, method_of (derived, "Value", 0));

	// A type whose parent is not MulticastDelegate is refused.
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Delegate_CreateDelegate_internal (type_object (base), target, &info.object, TRUE)));
	EXPECT_EQ (last.kind, "ExecutionEngineException");
}

} // namespace

// An enumeration over Single (legal metadata, unsizable here) is refused, never asserted on.
TEST (IcallEnum, UnsupportedUnderlyingTypeIsRefused)
{
	NEED_FIXTURE ();
	OrvaImage *layout = class_tests::fixture ("layout.dll");
	// The lookup is skipped when the image could not be opened, so both failures end in the
	// assertion below instead of a lookup in a NULL image.
	OrvaClass *single = layout ? orva_class_from_name (layout, "Fixtures.Layout", "SingleEnum") : nullptr;
	ASSERT_NE (single, nullptr);
	// Makes sure the class really is an enumeration, so that the refusals below concern its
	// underlying type.
	ASSERT_TRUE (single->enumtype);
	struct {
		OrvaObject *utype;
		OrvaArray *values;
		OrvaArray *names;
	} info = {};
	EXPECT_TRUE (ICALL_RAISES (ves_icall_get_enum_info (type_object (single), &info)));
	EXPECT_EQ (last.kind, "NotSupportedException");
	OrvaObject *boxed = box<float> (single, 1.5f);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Enum_get_hashcode (boxed)));
	EXPECT_EQ (last.kind, "NotSupportedException");
}
