// Doubles of what the internal calls use beyond the class loader: a small object model on calloc
// (objects, boxes, strings, arrays, type objects), the standard exceptions as records, a raise
// that records the exception and jumps back into the test, and runtime shutdown that only
// counts. Every double is weak, so a real definition linked in later takes precedence.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "tests/metadata/icalls/internal-calls/icall_doubles.h"

// Weak C symbols, found by name alone. Code linked against them calls the double unless a strong
// definition is in the link.
#define DOUBLE extern "C" __attribute__ ((weak))

namespace icall_doubles {

// Points at the jmp_buf of the ICALL_RAISES now running and is null outside one. It is one global
// for the process, so a raise has to come from the thread that set it: longjmp cannot move to
// another thread's stack.
std::jmp_buf *raise_target;
Raised last;
// Nothing here sets these counters back to 0; a test that needs an exact count has to reset them
// or compare with an earlier reading.
int shutdown_calls, thread_exit_calls, suspend_calls, quit_calls, class_init_calls;
gboolean try_shutdown_answer = TRUE;

// Guards the maps in this file. It is recursive because orva_type_get_object holds it while
// calling vtable_of, which takes it again; a plain mutex would deadlock there. Being a
// function-local static, it is built on first use.
static std::recursive_mutex &
lock ()
{
	static std::recursive_mutex m;
	return m;
}

// Gives one vtable per class for the life of the process, so two objects of a class share the same
// vtable pointer.
OrvaVTable *
vtable_of (OrvaClass *klass)
{
	static std::map<OrvaClass *, OrvaVTable *> vtables;
	std::lock_guard<std::recursive_mutex> g (lock ());
	// The reference is to the map's own slot, so assigning vt below also stores it for the next
	// caller.
	OrvaVTable *&vt = vtables [klass];
	if (!vt) {
		// Zeroed memory with room for one pointer past the struct; fields other than klass and
		// rank stay 0.
		vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable) + sizeof (gpointer));
		vt->klass = klass;
		vt->rank = klass->rank;
	}
	return vt;
}

// The base of the object, array and string allocators below. The memory is zeroed, so fields start
// as 0 or null, and a size below the header is raised to the header's. Nothing here frees the
// result.
OrvaObject *
new_object (OrvaClass *klass, size_t size)
{
	OrvaObject *o = (OrvaObject *) calloc (1, size < sizeof (OrvaObject) ? sizeof (OrvaObject) : size);
	o->vtable = vtable_of (klass);
	return o;
}

OrvaString *
string_from (const char *text)
{
	return orva_string_new (NULL, text);
}

// Undoes orva_string_new by narrowing each unit back to one byte; despite the name it does no
// encoding, so it suits ASCII text. A null string gives "".
std::string
utf8 (OrvaString *s)
{
	std::string r;
	for (int i = 0; s && i < s->length; ++i)
		r += (char) s->chars [i];
	return r;
}

// The header comes first so that a pointer to this can pass as an OrvaException * and be cast
// back. The header stays zeroed: such an exception has no vtable and must not be treated as a real
// object.
struct FakeException {
	OrvaObject header;
	Raised info;
};

// Uses new and not calloc because the record holds std::string members, which need constructing. A
// null arg is stored as "" with has_arg false, which keeps "no argument" apart from an empty name.
static OrvaException *
make (const char *kind, const char *arg, const char *msg)
{
	FakeException *e = new FakeException ();
	e->info.kind = kind;
	e->info.arg = arg ? arg : "";
	e->info.msg = msg ? msg : "";
	e->info.has_arg = arg != NULL;
	return (OrvaException *) e;
}

// Valid only for exceptions built by make, since the cast is unchecked.
Raised
describe (OrvaException *ex)
{
	return ((FakeException *) ex)->info;
}

} // namespace icall_doubles

using namespace icall_doubles;

namespace icall_doubles {
DelegateCall delegate_call;
InvokeCall invoke_call;
}

DOUBLE OrvaException *
orva_get_exception_argument_null (const char *arg)
{
	return make ("ArgumentNullException", arg, NULL);
}
DOUBLE OrvaException *
orva_get_exception_argument (const char *arg, const char *msg)
{
	return make ("ArgumentException", arg, msg);
}
DOUBLE OrvaException *
orva_get_exception_argument_out_of_range (const char *arg)
{
	return make ("ArgumentOutOfRangeException", arg, NULL);
}
DOUBLE OrvaException *
orva_get_exception_synchronization_lock (const char *msg)
{
	return make ("SynchronizationLockException", NULL, msg);
}
DOUBLE OrvaException *
orva_get_exception_index_out_of_range (void)
{
	return make ("IndexOutOfRangeException", NULL, NULL);
}
DOUBLE OrvaException *
orva_get_exception_invalid_cast (void)
{
	return make ("InvalidCastException", NULL, NULL);
}
DOUBLE OrvaException *
orva_get_exception_not_supported (const char *msg)
{
	return make ("NotSupportedException", NULL, msg);
}
DOUBLE OrvaException *
orva_get_exception_execution_engine (const char *msg)
{
	return make ("ExecutionEngineException", NULL, msg);
}
DOUBLE OrvaException *
orva_get_exception_invalid_operation (const char *msg)
{
	return make ("InvalidOperationException", NULL, msg);
}
DOUBLE OrvaException *
orva_get_exception_thread_state (const char *msg)
{
	return make ("ThreadStateException", NULL, msg);
}
// The image and namespace are dropped, so kind holds just the short class name and tests compare
// against that.
DOUBLE OrvaException *
orva_exception_from_name_msg (OrvaImage *, const char *, const char *name, const char *msg)
{
	return make (name, NULL, msg);
}
DOUBLE OrvaException *
orva_get_exception_overflow (void)
{
	return make ("OverflowException", NULL, NULL);
}
DOUBLE OrvaException *
orva_get_exception_out_of_memory (void)
{
	return make ("OutOfMemoryException", NULL, NULL);
}

DOUBLE OrvaException *
orva_exception_from_name (OrvaImage *, const char *, const char *name)
{
	return make (name, NULL, NULL);
}

DOUBLE void
orva_raise_exception (OrvaException *ex)
{
	// The details are copied before the jump, as ICALL_RAISES hands back only a bool and the test
	// reads the rest from last.
	last = describe (ex);
	// Callers count on a raise not returning. With no test waiting for it, the process stops here.
	// Otherwise the value 1 makes setjmp return non-zero, which ICALL_RAISES turns into true.
	if (!raise_target)
		abort ();
	std::longjmp (*raise_target, 1);
}

// ---- the object model ----

DOUBLE OrvaObject *
orva_object_new (OrvaDomain *, OrvaClass *klass)
{
	// The instance size includes the object header. No constructor runs.
	return new_object (klass, (size_t) orva_class_instance_size (klass));
}

DOUBLE OrvaObject *
orva_object_new_specific (OrvaVTable *vtable)
{
	return new_object (vtable->klass, (size_t) orva_class_instance_size (vtable->klass));
}

DOUBLE OrvaObject *
orva_value_box (OrvaDomain *, OrvaClass *klass, gpointer val)
{
	OrvaObject *o = new_object (klass, (size_t) orva_class_instance_size (klass));
	// val points at the bare value, which is copied in behind the header. The value size leaves
	// the header out, unlike the instance size used for the allocation.
	memcpy ((char *) o + sizeof (OrvaObject), val, (size_t) orva_class_value_size (klass, NULL));
	return o;
}

DOUBLE OrvaObject *
orva_object_isinst (OrvaObject *obj, OrvaClass *klass)
{
	if (!obj)
		return NULL;
	// The target class goes first and the object's own class second; swapping them would test the
	// cast in the wrong direction.
	return orva_class_is_assignable_from (klass, orva_object_class (obj)) ? obj : NULL;
}

// A shallow copy: the vtable pointer comes along with the bytes, and reference fields share their
// targets. The size is the class's fixed one, so arrays, whose length varies, have
// orva_array_clone.
DOUBLE OrvaObject *
orva_object_clone (OrvaObject *obj)
{
	size_t size = (size_t) orva_class_instance_size (orva_object_class (obj));
	OrvaObject *o = (OrvaObject *) calloc (1, size);
	memcpy (o, obj, size);
	return o;
}

// Nullable<T> as the class library lays it out: the value, then the has-value flag.
DOUBLE void
orva_nullable_init (guint8 *buf, OrvaObject *value, OrvaClass *klass)
{
	OrvaClass *param = orva_class_get_nullable_param (klass);
	gint32 vsize = orva_class_value_size (param, NULL);
	// Clearing the whole buffer first means that a null value leaves the flag at 0.
	memset (buf, 0, (size_t) orva_class_value_size (klass, NULL));
	if (value) {
		// value is a boxed object, so its data starts after the header. For a 4-byte T, bytes 0 to
		// 3 get the value and byte 4 the flag.
		memcpy (buf, (char *) value + sizeof (OrvaObject), (size_t) vsize);
		buf [vsize] = 1;
	}
}

// One block holds the header, then the elements, then the bounds unless the array is a vector. For
// lengths 3 and 4 with 4-byte elements, total is 12 and the two bounds records start 48 bytes
// after the header. A length of 0 in any dimension makes total 0.
DOUBLE OrvaArray *
orva_array_new_full (OrvaDomain *, OrvaClass *array_class, uintptr_t *lengths, intptr_t *lower_bounds)
{
	int rank = array_class->rank;
	gsize total = 1;
	for (int i = 0; i < rank; ++i)
		total *= lengths [i];
	gint32 esize = orva_array_element_size (array_class);
	// The type tag decides, not the rank: a rank-1 array that is not an SZARRAY still gets bounds,
	// as it can have a lower bound. A vector's bounds stay null, which orva_array_clone relies on.
	gboolean vector = array_class->byval_arg.type == ORVA_TYPE_SZARRAY;
	size_t bounds_size = vector ? 0 : sizeof (OrvaArrayBounds) * rank;
	size_t size = sizeof (OrvaArray) + (size_t) esize * total + bounds_size;
	OrvaArray *a = (OrvaArray *) new_object (array_class, size);
	a->max_length = total;
	if (!vector) {
		a->bounds = (OrvaArrayBounds *) ((char *) a + sizeof (OrvaArray) + (size_t) esize * total);
		for (int i = 0; i < rank; ++i) {
			a->bounds [i].length = lengths [i];
			a->bounds [i].lower_bound = lower_bounds ? lower_bounds [i] : 0;
		}
	}
	return a;
}

DOUBLE OrvaArray *
orva_array_clone (OrvaArray *array)
{
	OrvaClass *klass = orva_object_class (&array->obj);
	// Room for 32 dimensions; the rank must not exceed that, since the loop does not check.
	uintptr_t lengths [32];
	intptr_t lower_bounds [32];
	for (int i = 0; array->bounds && i < klass->rank; ++i) {
		lengths [i] = array->bounds [i].length;
		lower_bounds [i] = array->bounds [i].lower_bound;
	}
	// A vector has no bounds records, so its only length comes from max_length.
	if (!array->bounds)
		lengths [0] = array->max_length;
	OrvaArray *copy = orva_array_new_full (NULL, klass, lengths, array->bounds ? lower_bounds : NULL);
	// Elements are copied as raw bytes, so an array of references shares the objects it points to.
	memcpy (copy->vector, array->vector, (size_t) orva_array_element_size (klass) * array->max_length);
	return copy;
}

DOUBLE OrvaArray *
orva_array_new (OrvaDomain *domain, OrvaClass *eclass, uintptr_t n)
{
	// The array class has rank 1, so the address of n serves as the whole list of lengths.
	return orva_array_new_full (domain, orva_array_class_get (eclass, 1), &n, NULL);
}

DOUBLE OrvaString *
orva_string_new_size (OrvaDomain *, gint32 len)
{
	// Two bytes per UTF-16 unit plus two for a terminator, already zero from calloc. A length of 5
	// adds 12 bytes.
	OrvaString *s = (OrvaString *) new_object (orva_defaults.string_class, sizeof (OrvaString) + 2 * (size_t) len + 2);
	s->length = len;
	return s;
}

DOUBLE OrvaString *
orva_string_new (OrvaDomain *domain, const char *text)
{
	gint32 len = (gint32) strlen (text);
	OrvaString *s = orva_string_new_size (domain, len);
	// Each byte becomes one unit, with no UTF-8 decoding. The guint8 cast prevents sign extension:
	// where char is signed, byte 0xE9 would otherwise become 0xFFE9.
	for (gint32 i = 0; i < len; ++i)
		s->chars [i] = (guint8) text [i];
	return s;
}

DOUBLE OrvaString *
orva_string_new_utf16 (OrvaDomain *domain, const gunichar2 *text, gint32 len)
{
	OrvaString *s = orva_string_new_size (domain, len);
	memcpy (s->chars, text, 2 * (size_t) len);
	return s;
}

// The length is given, so the text may contain NUL bytes and need not end in one.
DOUBLE OrvaString *
orva_string_new_len (OrvaDomain *domain, const char *text, guint length)
{
	OrvaString *s = orva_string_new_size (domain, (gint32) length);
	for (guint i = 0; i < length; ++i)
		s->chars [i] = (guint8) text [i];
	return s;
}

// The collector, finalizer and domain code these tests link read objects through these; the
// real ones would pull in the whole object model over the doubles above.
DOUBLE OrvaClass *
orva_object_get_class (OrvaObject *obj)
{
	return obj->vtable->klass;
}
DOUBLE int
orva_string_length (OrvaString *s)
{
	return s->length;
}
DOUBLE guint32
orva_array_length (OrvaArray *a)
{
	return (guint32) a->max_length;
}
// Does a real UTF-16 to UTF-8 conversion, unlike the utf8 helper above, and passes null through.
DOUBLE char *
orva_string_to_utf8 (OrvaString *s)
{
	return s ? orvaeg_g_utf16_to_utf8 (s->chars, s->length, NULL, NULL, NULL) : NULL;
}

static std::map<std::string, OrvaString *> &
interned ()
{
	static std::map<std::string, OrvaString *> m;
	return m;
}

DOUBLE OrvaString *
orva_string_intern (OrvaString *str)
{
	std::lock_guard<std::recursive_mutex> g (lock ());
	// operator[] adds a null entry for a text not seen before, and the first string with that text
	// then becomes the one returned for later equal strings.
	OrvaString *&s = interned () [utf8 (str)];
	if (!s)
		s = str;
	return s;
}

DOUBLE OrvaString *
orva_string_is_interned (OrvaString *str)
{
	std::lock_guard<std::recursive_mutex> g (lock ());
	// Uses find so that asking does not add an entry; operator[] would leave a null one behind and
	// make an unknown text look present.
	auto it = interned ().find (utf8 (str));
	return it == interned ().end () ? NULL : it->second;
}

// Multiplies by 31 and adds the next unit, wrapping as unsigned arithmetic does. "ab" gives 97 *
// 31 + 98 = 3105, and an empty string 0.
DOUBLE guint
orva_string_hash (OrvaString *s)
{
	guint h = 0;
	for (int i = 0; i < s->length; ++i)
		h = h * 31 + s->chars [i];
	return h;
}

DOUBLE OrvaObject *
orva_field_get_value_object (OrvaDomain *domain, OrvaClassField *field, OrvaObject *obj)
{
	OrvaClass *fc = orva_class_from_orva_type (field->type);
	// The offset counts from the start of the object, header included, so obj must not be null.
	char *p = (char *) obj + field->offset;
	// A reference field already holds an object, which is returned as it is; a value field is
	// copied into a new box, so changing the box leaves the field alone.
	if (!fc->valuetype)
		return *(OrvaObject **) p;
	return orva_value_box (domain, fc, p);
}

// One plain object per assembly: these tests only compare and count them.
DOUBLE OrvaObject *
orva_assembly_get_object (OrvaDomain *, OrvaAssembly *assembly)
{
	static std::map<OrvaAssembly *, OrvaObject *> objects;
	std::lock_guard<std::recursive_mutex> g (lock ());
	OrvaObject *&o = objects [assembly];
	// The object is left without a vtable, so only its address is of use.
	if (!o)
		o = (OrvaObject *) calloc (1, sizeof (OrvaObject) + 4 * sizeof (gpointer));
	return o;
}

// Objects are kept per OrvaType pointer. Two OrvaType records describing the same type would get
// two objects, so tests that compare type objects must start from the same record, such as a
// class's byval_arg.
DOUBLE OrvaObject *
orva_type_get_object (OrvaDomain *, OrvaType *type)
{
	static std::map<OrvaType *, OrvaObject *> objects;
	std::lock_guard<std::recursive_mutex> g (lock ());
	OrvaObject *&o = objects [type];
	if (!o) {
		OrvaReflectionTypeObject *t = (OrvaReflectionTypeObject *) calloc (1, sizeof (OrvaReflectionTypeObject));
		// Before the core library is loaded there is no class for type objects, and the vtable
		// stays null.
		t->object.vtable = orva_defaults.orvatype_class ? vtable_of (orva_defaults.orvatype_class) : NULL;
		t->type = type;
		o = &t->object;
	}
	return o;
}

DOUBLE OrvaVTable *
orva_class_vtable_full (OrvaDomain *, OrvaClass *klass, gboolean)
{
	return vtable_of (klass);
}
DOUBLE OrvaVTable *
orva_class_vtable (OrvaDomain *, OrvaClass *klass)
{
	return vtable_of (klass);
}
DOUBLE void
orva_field_set_value (OrvaObject *obj, OrvaClassField *field, void *value)
{
	memcpy ((char *) obj + field->offset, value, (size_t) orva_type_size (field->type, NULL));
}
DOUBLE void
orva_runtime_class_init (OrvaVTable *)
{
	// Only counts; no static constructor runs, so static fields keep whatever they held.
	class_init_calls++;
}

// ---- shutdown ----

DOUBLE gboolean
orva_runtime_try_shutdown (void)
{
	// The count rises whichever answer the test has chosen through try_shutdown_answer.
	shutdown_calls++;
	return try_shutdown_answer;
}
DOUBLE void
orva_thread_exit (void)
{
	// Returns to its caller instead of ending the thread, so the code under test runs on past this
	// call.
	thread_exit_calls++;
}
DOUBLE void
orva_thread_suspend_all_other_threads (void)
{
	suspend_calls++;
}
DOUBLE void
orva_runtime_quit (void)
{
	// Also returns, which leaves ending the process to the caller.
	quit_calls++;
}
// The thread layer behind the Thread internal calls.
DOUBLE gunichar2 *
orva_thread_get_name (OrvaInternalThread *, guint32 *len)
{
	*len = 0;
	return NULL;
}
DOUBLE void
orva_thread_set_name_internal (OrvaInternalThread *, OrvaString *, gboolean)
{}
DOUBLE gpointer
orva_thread_start_managed (OrvaThread *, OrvaObject *)
{
	return NULL;
}
DOUBLE OrvaInternalThread *
orva_thread_construct_internal (OrvaThread *)
{
	return NULL;
}

// ---- delegates: the code address is the method record itself, and the constructor records ----

DOUBLE gpointer
orva_compile_method (OrvaMethod *method)
{
	return method;
}
DOUBLE gpointer
orva_runtime_create_jump_trampoline (OrvaDomain *, OrvaMethod *method, gboolean)
{
	return method;
}
DOUBLE gpointer
orva_runtime_create_delegate_trampoline (OrvaClass *klass)
{
	return klass;
}
DOUBLE gpointer
orva_create_ftnptr (OrvaDomain *, gpointer addr)
{
	return addr;
}
DOUBLE void
orva_delegate_ctor_with_method (OrvaObject *self, OrvaObject *target, gpointer addr, OrvaMethod *method)
{
	// Keeps the raw arguments of the latest call and leaves the delegate object itself untouched.
	delegate_call = { self, target, addr, method };
}
DOUBLE OrvaMethod *
orva_object_get_virtual_method (OrvaObject *obj, OrvaMethod *method)
{
	// Searches the object's class by name, with -1 accepting any parameter count, so it cannot
	// tell overloads apart. If nothing is found, the method passed in is the answer.
	OrvaMethod *m = orva_class_get_method_from_name (orva_object_class (obj), method->name, -1);
	return m ? m : method;
}
DOUBLE OrvaObject *
orva_runtime_invoke_array (OrvaMethod *method, void *obj, OrvaArray *params, OrvaObject **exc)
{
	invoke_call = { method, obj, params, exc };
	// The result is only a marker to compare with &invoke_call. Its first word is a method pointer
	// and not a vtable, so it must not be used as an object. *exc is recorded but not written, so
	// the invoked method never appears to throw.
	return (OrvaObject *) &invoke_call;
}
DOUBLE OrvaMethod *
orva_get_delegate_invoke (OrvaClass *klass)
{
	return orva_class_get_method_from_name (klass, "Invoke", -1);
}
DOUBLE OrvaObject *
orva_runtime_invoke (OrvaMethod *method, void *obj, void **, OrvaObject **exc)
{
	// The arguments here are a plain pointer list and not an OrvaArray, so params is recorded as
	// null.
	invoke_call = { method, obj, NULL, exc };
	return (OrvaObject *) &invoke_call;
}
DOUBLE void
orva_message_init (OrvaDomain *, OrvaObject *, OrvaObject *, OrvaArray *)
{}
DOUBLE int
orva_security_get_mode (void)
{
	return 0;
}
DOUBLE gboolean
orva_security_core_clr_ensure_delegate_creation (OrvaMethod *, gboolean)
{
	return TRUE;
}
/* ThreadLocal<T> storage sizes T through the object model, which these tests do not link. */
DOUBLE guint32
orva_thread_alloc_tls (OrvaReflectionType *)
{
	return 0;
}
