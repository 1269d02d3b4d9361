// Test doubles of the object model, the profiler and the thread layer for the collector tests.
#include "gc_doubles.h"

#include <mutex>
#include <string.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/debug-profiler/profiler.h"

FakeDomain root_domain{ 1, {} }, other_domain{ 2, {} };
// The instance size given for a class decides how many bytes new_object allocates for its objects.
FakeClass plain_class{ "Tests", "Plain", 0, 0, sizeof (FakeObject), 0 };
FakeClass sequential_class{ "Tests", "Sequential", 0x08, 0, sizeof (FakeObject), 0 };
FakeClass string_class{ "System", "String", 0x08, 0, 32, 0 };
FakeClass array_class{ "System", "Int32[]", 0, 1, 32, 0 };
FakeClass list_item_class{ "System", "OrvaListItem", 0x08, 0, sizeof (OrvaMList), 0 };
FakeClass toggle_class{ "Tests", "Toggle", 0, 0, sizeof (FakeObject), 0 };
FakeVTable plain_vtable{ &plain_class, &root_domain, 0 };
// Same class as plain_vtable but in the other domain, so two objects can differ in their domain
// alone.
FakeVTable plain_vtable_other{ &plain_class, &other_domain, 0 };
FakeVTable sequential_vtable{ &sequential_class, &root_domain, 0 };
FakeVTable string_vtable{ &string_class, &root_domain, 0 };
FakeVTable array_vtable{ &array_class, &root_domain, 0 };
FakeVTable toggle_vtable{ &toggle_class, &root_domain, 0 };
static FakeVTable list_item_vtable{ &list_item_class, &root_domain, 0 };
FakeDomain *current_domain = &root_domain;
std::atomic<bool> shutting_down{ false };
OrvaInternalThread *current_internal_thread;
OrvaAppContext *current_context;

std::atomic<int> event_count{ 0 };
// Filled from the front by orva_profiler_gc_event. Setting event_count to 0 starts a new recording
// and leaves the old entries in place, so read no further than event_count, and no further than
// MAX_EVENTS.
int events [MAX_EVENTS];
// The pointer itself is volatile, so it is read afresh at each event. It is null when no test
// wants to act on events.
void (*volatile on_gc_event) (int event);

OrvaDefaults orva_defaults;

// Just the address matters, as the identity of the core library image; the value is never read.
static int fake_corlib;
static OrvaClassField test_field;

// The tests share one process, and the collector is set up once for all of them. Later calls
// return without doing anything, so state changed by one test is not reset here.
void
gc_test_init ()
{
	static std::once_flag once;
	std::call_once (once, [] {
		orva_defaults.string_class = (OrvaClass *) &string_class;
		// As the runtime's start does: the handles before the collector, the thread tables after.
		orva_gchandle_init ();
		orva_gc_init ();
		orva_threads_tables_init ();
		// The current thread and context are plain globals holding object pointers, one word each.
		// As roots they keep alive whatever a test stores in them.
		orva_gc_register_root ((char *) &current_internal_thread, sizeof (gpointer), NULL);
		orva_gc_register_root ((char *) &current_context, sizeof (gpointer), NULL);
	});
}

// The block is allocated without a descriptor and the vtable is set before the object is returned,
// since the getters below reach class and domain through it.
OrvaObject *
new_object (FakeVTable *vtable, guint32 magic)
{
	FakeObject *o = (FakeObject *) orva_gc_alloc_fixed (vtable->klass->instance_size, NULL);
	o->header.vtable = (OrvaVTable *) vtable;
	// A class with smaller instances has no room for magic, and storing it would write past the
	// end of the block.
	if (vtable->klass->instance_size >= (gint32) sizeof (FakeObject))
		o->magic = magic;
	return &o->header;
}

extern "C" {

OrvaDomain *
orva_get_root_domain (void)
{
	return (OrvaDomain *) &root_domain;
}
OrvaDomain *
orva_domain_get (void)
{
	return (OrvaDomain *) current_domain;
}
gint32
orva_domain_get_id (OrvaDomain *domain)
{
	return ((FakeDomain *) domain)->id;
}
OrvaDomain *
orva_object_get_domain (OrvaObject *obj)
{
	return (OrvaDomain *) ((FakeVTable *) obj->vtable)->domain;
}
OrvaClass *
orva_object_get_class (OrvaObject *obj)
{
	return (OrvaClass *) ((FakeVTable *) obj->vtable)->klass;
}
OrvaObject *
orva_object_new_fast (OrvaVTable *vtable)
{
	return new_object ((FakeVTable *) vtable);
}
guint8
orva_vtable_get_gc_bits (OrvaVTable *vtable)
{
	return ((FakeVTable *) vtable)->gc_bits;
}
OrvaImage *
orva_get_corlib (void)
{
	return (OrvaImage *) &fake_corlib;
}

OrvaVTable *
orva_class_vtable (OrvaDomain *domain, OrvaClass *klass)
{
	// Only the list item class in the root domain has a vtable to hand out; any other pair gives
	// null.
	return domain == (OrvaDomain *) &root_domain && klass == (OrvaClass *) &list_item_class ? (OrvaVTable *) &list_item_vtable : NULL;
}

OrvaClass *
orva_class_from_name (OrvaImage *image, const char *name_space, const char *name)
{
	if (image == (OrvaImage *) &fake_corlib && !strcmp (name_space, "System") && !strcmp (name, "OrvaListItem"))
		return (OrvaClass *) &list_item_class;
	return NULL;
}

guint32
orva_class_get_flags (OrvaClass *klass)
{
	return ((FakeClass *) klass)->flags;
}
int
orva_class_get_rank (OrvaClass *klass)
{
	return ((FakeClass *) klass)->rank;
}
gint32
orva_class_instance_size (OrvaClass *klass)
{
	return ((FakeClass *) klass)->instance_size;
}

gint32
orva_class_value_size (OrvaClass *klass, guint32 *align)
{
	// The alignment is an optional output, so callers may pass null for it.
	if (align)
		*align = 4;
	return ((FakeClass *) klass)->value_size;
}

// Only the toggle-reference test class has the "__test" field, the word after the header.
OrvaClassField *
orva_class_get_field_from_name (OrvaClass *klass, const char *name)
{
	return klass == (OrvaClass *) &toggle_class && !strcmp (name, "__test") ? (OrvaClassField *) &test_field : NULL;
}
guint32
orva_field_get_offset (OrvaClassField *)
{
	// The field argument is ignored, because test_field is the one field that can be looked up.
	return offsetof (FakeObject, magic);
}
// The real type-size computation stands on the whole class loader; here a field's type is its
// size in bytes.
OrvaType *
orva_field_get_type (OrvaClassField *field)
{
	return (OrvaType *) field;
}
int
orva_type_size (OrvaType *type, int *alignment)
{
	*alignment = 4;
	// The pointer value is the size: a type made as (OrvaType *) 12 reports 12 bytes. It must
	// never be dereferenced.
	return (int) (gsize) type;
}

// Strings: length at 8, characters from 12. Arrays: bounds, length, elements from 16.
gunichar2 *
orva_string_chars (OrvaString *s)
{
	return (gunichar2 *) ((char *) s + 12);
}
char *
orva_array_addr_with_size (OrvaArray *array, int size, uintptr_t idx)
{
	// Element 3 of an array with 4-byte elements is at 16 + 4 * 3 = 28 bytes from the start. The
	// index is not checked against the length.
	return (char *) array + 16 + size * idx;
}

OrvaAppContext *
orva_context_get (void)
{
	return current_context;
}
OrvaInternalThread *
orva_thread_internal_current (void)
{
	return current_internal_thread;
}
gboolean
orva_runtime_is_shutting_down (void)
{
	return shutting_down;
}

// Travels as an OrvaException pointer from the function below to orva_raise_exception, which casts
// it back. Passing any other exception object there would be read wrongly.
struct FakeArgumentException {
	const char *kind;
	const char *arg;
};
OrvaException *
orva_get_exception_argument_out_of_range (const char *arg)
{
	return (OrvaException *) new FakeArgumentException{ "ArgumentOutOfRangeException", arg };
}

// Does not return, like the real call, but ends the process where that would unwind. A death test
// can match the text on stderr and the exit status 3.
void
orva_raise_exception (OrvaException *ex)
{
	FakeArgumentException *e = (FakeArgumentException *) ex;
	fprintf (stderr, "raised %s (%s)\n", e->kind, e->arg);
	// _exit does not flush stdio buffers, so this has to come first.
	fflush (stderr);
	_exit (3);
}

void
orva_profiler_gc_event (int event, int generation)
{
	(void) generation;
	// fetch_add gives each event a slot of its own even if two threads report at once. Past
	// MAX_EVENTS events are still counted but not stored.
	int i = event_count.fetch_add (1);
	if (i < MAX_EVENTS)
		events [i] = event;
	// Called after the event is stored, on the thread that reports it. That can be while the world
	// is stopped, so a callback must not wait for a thread the collector has stopped.
	if (on_gc_event)
		on_gc_event (event);
}
void
orva_profiler_gc_heap_resize (gint64)
{}
guint32
orva_profiler_get_events (void)
{
	return 0;
}
void
orva_profiler_iomap (const gchar *, const gchar *, const gchar *)
{}
void
orva_profiler_gc_handle (guint32, guint32, guint32, OrvaObject *)
{}

} // extern "C"
