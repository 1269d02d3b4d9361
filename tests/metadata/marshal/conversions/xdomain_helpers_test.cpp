// The helpers that carry values between application domains and switch the calling thread's
// domain, checked directly with two real domains.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/marshal/marshal-conv.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"

using namespace marshal_tests;

namespace {

// Exceptions raised by a helper come back here by a jump, with their class name.
jmp_buf raise_env;
std::string raised;
void
raise_hook (OrvaException *ex)
{
	raised = ex->object.vtable->klass->name;
	longjmp (raise_env, 1);
}

OrvaObject *
no_invoke (OrvaMethod *, void *, void **, OrvaObject **exc)
{
	if (exc)
		*exc = NULL;
	return NULL;
}

// A second domain, made once, and a scope that runs the body in it.
OrvaDomain *
other_domain ()
{
	static OrvaDomain *d = orva_domain_create ();
	return d;
}
struct InDomain {
	OrvaDomain *saved = orva_domain_get ();
	explicit InDomain (OrvaDomain *d) { orva_domain_set_internal (d); }
	~InDomain () { orva_domain_set_internal (saved); }
};

OrvaString *
str (const char *s)
{
	return orva_string_new (orva_domain_get (), s);
}
std::string
utf8 (OrvaString *s)
{
	if (!s)
		return "<null>";
	char *t = orva_string_to_utf8 (s);
	std::string r (t);
	free (t);
	return r;
}

OrvaClass *
builder_class ()
{
	return orva_class_from_name (orva_defaults.corlib, "System.Text", "StringBuilder");
}
OrvaStringBuilder *
builder (int capacity, const char *text)
{
	OrvaStringBuilder *sb = (OrvaStringBuilder *) orva_object_new (orva_domain_get (), builder_class ());
	sb->str = orva_string_new_size (orva_domain_get (), capacity);
	int n = (int) strlen (text);
	for (int i = 0; i < n; i++)
		orva_string_chars (sb->str) [i] = (gunichar2) text [i];
	sb->length = n;
	sb->cached_str = sb->str;
	sb->max_capacity = 100;
	return sb;
}

OrvaArray *
ints (std::initializer_list<int> v)
{
	OrvaArray *a = orva_array_new (orva_domain_get (), orva_defaults.int32_class, v.size ());
	int i = 0;
	for (int x : v)
		((gint32 *) a->vector) [i++] = x;
	return a;
}
std::vector<int>
contents (OrvaArray *a)
{
	std::vector<int> r;
	for (uintptr_t i = 0; i < orva_array_length (a); i++)
		r.push_back (((gint32 *) a->vector) [i]);
	return r;
}
OrvaArray *
strings (std::initializer_list<const char *> v)
{
	OrvaArray *a = orva_array_new (orva_domain_get (), orva_defaults.string_class, v.size ());
	int i = 0;
	for (const char *s : v)
		((OrvaString **) a->vector) [i++] = s ? str (s) : NULL;
	return a;
}
// An int[] of n elements whose last element ends right at a page that may not be touched:
// the header of a real one, copied to the end of a mapping.
struct Fence {
	char *base = nullptr;
	size_t page = (size_t) sysconf (_SC_PAGESIZE);
	~Fence ()
	{
		if (base) munmap (base, page * 2);
	}
};
OrvaArray *
fenced_ints (Fence &f, int n)
{
	f.base = (char *) mmap (nullptr, f.page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	mprotect (f.base + f.page, f.page, PROT_NONE);
	OrvaArray *a = (OrvaArray *) (f.base + f.page - sizeof (OrvaArray) - n * 4);
	memcpy (a, ints ({ 0 }), sizeof (OrvaArray));
	a->max_length = n;
	for (int i = 0; i < n; i++)
		((gint32 *) a->vector) [i] = i;
	return a;
}

OrvaString *
string_at (OrvaArray *a, int i)
{
	return ((OrvaString **) a->vector) [i];
}

} // namespace

TEST (XDomainHelpers, KindOfEachType)
{
	NEED_CORLIB ();
	OrvaClass *int_array = orva_array_class_get (orva_defaults.int32_class, 1);
	OrvaClass *object_array = orva_array_class_get (orva_defaults.object_class, 1);
	struct {
		OrvaType *type;
		int kind;
		const char *what;
	} cases [] = {
		{ &orva_defaults.boolean_class->byval_arg, 0, "bool" },
		{ &orva_defaults.char_class->byval_arg, 0, "char" },
		{ &orva_defaults.double_class->byval_arg, 0, "double" },
		{ &orva_defaults.string_class->byval_arg, 1, "string" },
		{ &int_array->byval_arg, 1, "int[]" },
		{ &orva_array_class_get (orva_defaults.string_class, 2)->byval_arg, 1, "string[,]" },
		{ &orva_array_class_get (int_array, 1)->byval_arg, 1, "int[][]" },
		{ &object_array->byval_arg, 3, "object[]" },
		{ &orva_array_class_get (object_array, 1)->byval_arg, 3, "object[][]" },
		{ &orva_defaults.object_class->byval_arg, 3, "object" },
		{ &orva_defaults.int_class->byval_arg, 3, "IntPtr" },
		{ &builder_class ()->byval_arg, 3, "StringBuilder" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.kind, orva_get_xdomain_marshal_type (c.type)) << c.what;
}

TEST (XDomainHelpers, CopyValueMakesObjectsOfTheCurrentDomain)
{
	NEED_CORLIB ();
	OrvaDomain *home = orva_domain_get ();
	gint32 i32 = -7;
	double r8 = 2.5;
	OrvaObject *boxed_int = orva_value_box (home, orva_defaults.int32_class, &i32);
	OrvaObject *boxed_double = orva_value_box (home, orva_defaults.double_class, &r8);
	OrvaString *s = str ("crossing");
	OrvaArray *numbers = ints ({ 1, 2, 3 });
	OrvaArray *names = strings ({ "a", NULL, "bc" });
	OrvaArray *jagged = orva_array_new (home, orva_array_class_get (orva_defaults.int32_class, 1), 2);
	((OrvaArray **) jagged->vector) [0] = ints ({ 4, 5 });
	OrvaArray *objects = orva_array_new (home, orva_defaults.object_class, 1);
	OrvaStringBuilder *sb = builder (10, "abc");
	OrvaObject *plain = orva_object_new (home, orva_defaults.object_class);

	InDomain in (other_domain ());
	OrvaDomain *there = other_domain ();
	EXPECT_EQ (nullptr, orva_marshal_xdomain_copy_value (NULL));

	struct {
		OrvaObject *value;
		const char *what;
	} copied [] = {
		{ boxed_int, "int" },
		{ boxed_double, "double" },
		{ (OrvaObject *) s, "string" },
		{ (OrvaObject *) numbers, "int[]" },
		{ (OrvaObject *) names, "string[]" },
		{ (OrvaObject *) jagged, "int[][]" },
		{ (OrvaObject *) sb, "StringBuilder" },
	};
	for (auto &c : copied) {
		OrvaObject *copy = orva_marshal_xdomain_copy_value (c.value);
		ASSERT_NE (nullptr, copy) << c.what;
		EXPECT_NE (c.value, copy) << c.what;
		EXPECT_EQ (there, orva_object_domain (copy)) << c.what;
		EXPECT_EQ (orva_object_class (c.value), orva_object_class (copy)) << c.what;
	}
	EXPECT_EQ (-7, *(gint32 *) orva_object_unbox (orva_marshal_xdomain_copy_value (boxed_int)));
	EXPECT_EQ (2.5, *(double *) orva_object_unbox (orva_marshal_xdomain_copy_value (boxed_double)));
	EXPECT_EQ ("crossing", utf8 ((OrvaString *) orva_marshal_xdomain_copy_value ((OrvaObject *) s)));
	EXPECT_EQ ((std::vector<int>{ 1, 2, 3 }), contents ((OrvaArray *) orva_marshal_xdomain_copy_value ((OrvaObject *) numbers)));

	// each string element is a copy of its own; null stays null
	OrvaArray *names2 = (OrvaArray *) orva_marshal_xdomain_copy_value ((OrvaObject *) names);
	EXPECT_EQ ("a", utf8 (string_at (names2, 0)));
	EXPECT_NE (string_at (names, 0), string_at (names2, 0));
	EXPECT_EQ (there, orva_object_domain ((OrvaObject *) string_at (names2, 2)));
	EXPECT_EQ (nullptr, string_at (names2, 1));

	// nested arrays are copied element by element, down to the inner ones
	OrvaArray *jagged2 = (OrvaArray *) orva_marshal_xdomain_copy_value ((OrvaObject *) jagged);
	OrvaArray *inner = ((OrvaArray **) jagged2->vector) [0];
	ASSERT_NE (nullptr, inner);
	EXPECT_NE (((OrvaArray **) jagged->vector) [0], inner);
	EXPECT_EQ (there, orva_object_domain ((OrvaObject *) inner));
	EXPECT_EQ ((std::vector<int>{ 4, 5 }), contents (inner));

	// a builder: its own copy of the buffer, the same text and capacity, no cached string
	OrvaStringBuilder *sb2 = (OrvaStringBuilder *) orva_marshal_xdomain_copy_value ((OrvaObject *) sb);
	EXPECT_NE (sb->str, sb2->str);
	EXPECT_EQ (10, orva_string_length (sb2->str));
	EXPECT_EQ (3, sb2->length);
	EXPECT_EQ (0, memcmp (orva_string_chars (sb->str), orva_string_chars (sb2->str), 3 * 2));
	EXPECT_EQ (nullptr, sb2->cached_str);
	EXPECT_EQ (0x7fffffff, sb2->max_capacity);

	// what does not cross domains gives null
	EXPECT_EQ (nullptr, orva_marshal_xdomain_copy_value ((OrvaObject *) objects));
	EXPECT_EQ (nullptr, orva_marshal_xdomain_copy_value (plain));
}

TEST (XDomainHelpers, CopyOutValueWritesBackIntoTheDestination)
{
	NEED_CORLIB ();
	// null on either side does nothing
	orva_marshal_xdomain_copy_out_value (NULL, (OrvaObject *) ints ({ 1 }));
	orva_marshal_xdomain_copy_out_value ((OrvaObject *) ints ({ 1 }), NULL);

	// values are copied as they are, only as many as both arrays hold
	Fence fence_dst, fence_src;
	OrvaArray *dst = ints ({ 9, 9, 9, 9 });
	orva_marshal_xdomain_copy_out_value ((OrvaObject *) ints ({ 1, 2 }), (OrvaObject *) dst);
	EXPECT_EQ ((std::vector<int>{ 1, 2, 9, 9 }), contents (dst));
	// both ways against a page that may not be touched: a copy of the longer length faults
	OrvaArray *shorter = fenced_ints (fence_dst, 2);
	orva_marshal_xdomain_copy_out_value ((OrvaObject *) ints ({ 1, 2, 3, 4, 5, 6 }), (OrvaObject *) shorter);
	EXPECT_EQ ((std::vector<int>{ 1, 2 }), contents (shorter));
	OrvaArray *short_src = fenced_ints (fence_src, 2);
	OrvaArray *longer = ints ({ 8, 8, 8, 8, 8 });
	orva_marshal_xdomain_copy_out_value ((OrvaObject *) short_src, (OrvaObject *) longer);
	EXPECT_EQ ((std::vector<int>{ 0, 1, 8, 8, 8 }), contents (longer));

	// strings are copied one by one into the destination
	OrvaArray *names = strings ({ "x", "yz" });
	OrvaArray *names_dst = strings ({ "old", "old" });
	{
		InDomain in (other_domain ());
		orva_marshal_xdomain_copy_out_value ((OrvaObject *) names, (OrvaObject *) names_dst);
	}
	EXPECT_EQ ("x", utf8 (string_at (names_dst, 0)));
	EXPECT_EQ ("yz", utf8 (string_at (names_dst, 1)));
	EXPECT_NE (string_at (names, 1), string_at (names_dst, 1));

	// arrays of objects that cannot cross are left alone
	OrvaArray *objects = orva_array_new (orva_domain_get (), orva_defaults.object_class, 1);
	OrvaArray *objects_dst = orva_array_new (orva_domain_get (), orva_defaults.object_class, 1);
	((OrvaObject **) objects->vector) [0] = (OrvaObject *) str ("kept out");
	orva_marshal_xdomain_copy_out_value ((OrvaObject *) objects, (OrvaObject *) objects_dst);
	EXPECT_EQ (nullptr, ((OrvaObject **) objects_dst->vector) [0]);

	// a builder gets a buffer in its own domain, made while another domain is current
	OrvaStringBuilder *src = builder (8, "hello");
	OrvaStringBuilder *out = builder (4, "");
	OrvaDomain *home = orva_domain_get ();
	{
		InDomain in (other_domain ());
		orva_marshal_xdomain_copy_out_value ((OrvaObject *) src, (OrvaObject *) out);
	}
	EXPECT_NE (src->str, out->str);
	EXPECT_EQ (home, orva_object_domain ((OrvaObject *) out->str));
	EXPECT_EQ (8, orva_string_length (out->str));
	EXPECT_EQ (5, out->length);
	EXPECT_EQ (nullptr, out->cached_str);
	EXPECT_EQ (0, memcmp (orva_string_chars (src->str), orva_string_chars (out->str), 5 * 2));
}

TEST (XDomainHelpers, SetDomainByIdSwitchesAndRefusesMissingDomains)
{
	NEED_CORLIB ();
	// the exception's constructor is not run here
	orva_install_runtime_invoke (no_invoke);
	OrvaRuntimeExceptionHandlingCallbacks saved = *orva_get_eh_callbacks ();
	OrvaRuntimeExceptionHandlingCallbacks eh = saved;
	eh.raise_exception = raise_hook;
	orva_install_eh_callbacks (&eh);

	OrvaDomain *home = orva_domain_get ();
	OrvaDomain *there = other_domain ();
	ASSERT_NE (home->domain_id, there->domain_id);
	EXPECT_EQ (home->domain_id, orva_marshal_set_domain_by_id (there->domain_id, TRUE));
	EXPECT_EQ (there, orva_domain_get ());
	EXPECT_EQ (there->domain_id, orva_marshal_set_domain_by_id (home->domain_id, FALSE));
	EXPECT_EQ (home, orva_domain_get ());

	// a missing or unloading domain raises, and the thread stays where it was
	OrvaDomain *unloading = orva_domain_create ();
	unloading->state = 2;
	gint32 refused [] = { -1, 100000, unloading->domain_id };
	for (gint32 id : refused) {
		raised.clear ();
		if (!setjmp (raise_env))
			orva_marshal_set_domain_by_id (id, TRUE);
		EXPECT_EQ ("AppDomainUnloadedException", raised) << id;
		EXPECT_EQ (home, orva_domain_get ()) << id;
	}
	orva_install_eh_callbacks (&saved);
}

TEST (XDomainHelpers, CheckDomainImageLooksAtTheDomainsAssemblies)
{
	NEED_FIXTURE ();
	OrvaImage *image = fixture_image ();
	// a domain holding the core library and then the fixture, as loading them would leave it
	OrvaDomain *loaded = orva_domain_create ();
	loaded->domain_assemblies = orvaeg_g_slist_append (loaded->domain_assemblies, orva_image_get_assembly (orva_defaults.corlib));
	loaded->domain_assemblies = orvaeg_g_slist_append (loaded->domain_assemblies, orva_image_get_assembly (image));
	EXPECT_TRUE (orva_marshal_check_domain_image (loaded->domain_id, image));
	EXPECT_TRUE (orva_marshal_check_domain_image (loaded->domain_id, orva_defaults.corlib));
	EXPECT_FALSE (orva_marshal_check_domain_image (other_domain ()->domain_id, image));
	EXPECT_FALSE (orva_marshal_check_domain_image (100000, image));
	EXPECT_FALSE (orva_marshal_check_domain_image (-1, image));
}
