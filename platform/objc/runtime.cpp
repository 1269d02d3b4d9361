// Classes, selectors, methods, instance variables and message lookup.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "objc/exception.h"
#include "objc/internal.h"

namespace {

// One lock for everything that changes the runtime's tables. Lookups do not take it.
pthread_mutex_t runtime_lock = PTHREAD_MUTEX_INITIALIZER;

// Holds the lock until the end of the enclosing scope, early returns included. The mutex is not
// recursive, so code inside such a scope must not call another function that takes it, such as
// sel_registerName or class_addMethod.
struct Locked {
	Locked () { pthread_mutex_lock (&runtime_lock); }
	~Locked () { pthread_mutex_unlock (&runtime_lock); }
};

// Interned selector names: a SEL is the address of its name's only copy.
std::unordered_map<std::string, const char *> *selectors;
// Every class by name, registered or not yet (a pending name is taken too).
std::unordered_map<std::string, Class> *classes;

char *
copy_text (const char *s)
{
	return s ? strdup (s) : nullptr;
}

// Hashes the address rather than the text, which is enough because interning gives equal names
// equal addresses.
uint32_t
sel_hash (SEL sel)
{
	uint32_t h = (uint32_t) (uintptr_t) sel * 0x9E3779B1u;
	// Callers keep only the low bits, so the high bits, where the multiplication mixes best, are
	// folded down into them.
	return h ^ (h >> 15);
}

// Open addressing with linear probing. An empty slot ends the search and is itself the null
// result; table_add leaves at least half of the slots empty, so the loop always terminates.
Method
table_find (const standin_method_table *t, SEL sel)
{
	if (!t)
		return nullptr;
	for (uint32_t i = sel_hash (sel) & t->mask;; i = (i + 1) & t->mask) {
		Method m = t->slots [i];
		if (!m || m->name == sel)
			return m;
	}
}

// Publishes a copy of the class's table with m added. Caller holds the runtime lock.
void
table_add (Class cls, Method m)
{
	// Writers are already ordered by the lock, so a relaxed load is enough here.
	standin_method_table *old = cls->methods.load (std::memory_order_relaxed);
	uint32_t count = old ? old->count + 1 : 1;
	uint32_t slots = 8;
	// The slot count stays a power of two, so that mask works as a modulus, and at least twice the
	// method count: 4 methods fit in 8 slots, a fifth needs 10 and moves the table to 16.
	while (slots < count * 2)
		slots *= 2;
	// A single block holds the header, the list in order of addition and then the hash slots. The
	// header already has room for one list entry, hence count - 1. calloc's zeroes mark every slot
	// as empty.
	size_t bytes = sizeof (standin_method_table) + (count - 1) * sizeof (Method);
	standin_method_table *t = (standin_method_table *) calloc (1, bytes + slots * sizeof (Method));
	t->count = count;
	t->mask = slots - 1;
	t->slots = (Method *) ((char *) t + bytes);
	for (uint32_t i = 0; i + 1 < count; i++)
		t->list [i] = old->list [i];
	t->list [count - 1] = m;
	// Every method is hashed again, since its slot depends on the mask, which may have grown.
	for (uint32_t i = 0; i < count; i++) {
		uint32_t j = sel_hash (t->list [i]->name) & t->mask;
		while (t->slots [j])
			j = (j + 1) & t->mask;
		t->slots [j] = t->list [i];
	}
	// Readers may still walk the old table: it is never freed.
	cls->methods.store (t, std::memory_order_release);
}

// The acquire load pairs with the release store in table_add, so a reader that sees a new table
// also sees its contents.
Method
own_method (Class cls, SEL sel)
{
	return table_find (cls->methods.load (std::memory_order_acquire), sel);
}

// The nearest class wins, so a subclass overrides its ancestors. From a metaclass the walk passes
// through the root metaclass to the root class, which lets class objects answer the root's
// instance methods.
Method
find_method (Class cls, SEL sel)
{
	for (; cls; cls = cls->superclass) {
		Method m = own_method (cls, sel);
		if (m)
			return m;
	}
	return nullptr;
}

// Pairs with the atomic exchanges in class_replaceMethod and method_setImplementation, which may
// run during a lookup.
IMP
load_imp (Method m)
{
	return __atomic_load_n (&m->imp, __ATOMIC_ACQUIRE);
}

// Links a class and its metaclass to each other and to their ancestors. Neither is marked
// registered here, and the method, ivar and property fields are not written, so the memory must
// come in zeroed.
void
init_pair (Class cls, Class meta, const char *name, Class superclass)
{
	cls->name = copy_text (name);
	meta->name = cls->name;
	cls->superclass = superclass;
	cls->isa = meta;
	meta->info.store (STANDIN_CLS_META | STANDIN_CLS_IMMORTAL, std::memory_order_relaxed);
	if (superclass) {
		// A metaclass's isa is the root metaclass, whose superclass is the root class.
		meta->superclass = superclass->isa;
		// For a superclass S under root R, S's isa is S's metaclass and that one's isa is R's
		// metaclass. It also holds when S is R, because the root metaclass is its own isa.
		meta->isa = superclass->isa->isa;
		cls->instance_size = superclass->instance_size;
		cls->instance_align = superclass->instance_align;
		// Only the immortal flag is inherited, and only as it stands now: marking the superclass
		// later does not reach this class.
		cls->info.store (superclass->info.load (std::memory_order_relaxed) & STANDIN_CLS_IMMORTAL,
		        std::memory_order_relaxed);
	} else {
		meta->superclass = cls;
		meta->isa = meta;
		cls->instance_size = sizeof (Class);
		cls->instance_align = alignof (Class);
	}
	meta->instance_size = sizeof (struct objc_class);
	meta->instance_align = alignof (struct objc_class);
}

// Ivar offsets follow the superclass's size, each aligned to its own alignment.
void
freeze_layout (Class cls)
{
	uint32_t size = cls->instance_size, align = cls->instance_align;
	for (uint32_t i = 0; i < cls->ivar_count; i++) {
		Ivar v = cls->ivars [i];
		// Rounds up to the next multiple of the alignment, which must be a power of two. With a
		// superclass size of 4, a 1-byte ivar goes to offset 4 and leaves size 5; a following ivar
		// with alignment 4 goes to (5 + 3) & ~3 = 8.
		size = (uint32_t) ((size + v->align - 1) & ~(v->align - 1));
		v->offset = size;
		size += (uint32_t) v->size;
		if (v->align > align)
			align = (uint32_t) v->align;
	}
	// The size is not padded to the alignment, so a subclass's first ivar may start directly after
	// the last one here.
	cls->instance_size = size;
	cls->instance_align = align;
}

// Caller holds the runtime lock and makes sure this runs once per class. The flag is set last,
// with release order, so a thread that acquires it also sees the final layout.
void
register_locked (Class cls)
{
	freeze_layout (cls);
	cls->isa->info.fetch_or (STANDIN_CLS_REGISTERED, std::memory_order_release);
	cls->info.fetch_or (STANDIN_CLS_REGISTERED, std::memory_order_release);
}

Method
new_method (SEL name, IMP imp, const char *types)
{
	Method m = (Method) calloc (1, sizeof (struct objc_method));
	m->name = name;
	m->types = copy_text (types ? types : "");
	m->imp = imp;
	return m;
}

// Searches the class first and then its ancestors.
Ivar
find_ivar (Class cls, const char *name)
{
	for (; cls; cls = cls->superclass)
		for (uint32_t i = 0; i < cls->ivar_count; i++)
			if (strcmp (cls->ivars [i]->name, name) == 0)
				return cls->ivars [i];
	return nullptr;
}

pthread_once_t setup_once = PTHREAD_ONCE_INIT;
std::atomic<bool> setup_done;
// Set-up itself defines classes through the public entry points, which ensure set-up.
__thread bool in_setup;

void
setup (void)
{
	in_setup = true;
	{
		// The lock covers only the creation of the map. The steps below define classes and take
		// the lock themselves.
		Locked lock;
		classes = new std::unordered_map<std::string, Class> ();
	}
	standin_nsobject_setup ();
	standin_exception_setup ();
	standin_blocks_setup ();
	standin_signature_setup ();
	in_setup = false;
	setup_done.store (true, std::memory_order_release);
}

// Runs at load time. Constructors elsewhere may run earlier, which is why entry points that need
// the class map also ensure set-up.
__attribute__ ((constructor)) void
setup_at_start (void)
{
	standin_runtime_ensure ();
}

} // namespace

void
standin_runtime_ensure (void)
{
	// The thread running set-up must skip pthread_once, since calling it again from inside its own
	// routine would deadlock. in_setup is per thread, so other threads still wait there until
	// set-up is complete.
	if (!setup_done.load (std::memory_order_acquire) && !in_setup)
		pthread_once (&setup_once, setup);
}

// Builds the class in memory supplied by the caller, which must be zeroed and outlive all use;
// only the metaclass is allocated. It does not ensure set-up, so the class map must exist already.
// The class is registered at once, and its methods are added afterwards. A taken name returns Nil
// and leaves storage untouched.
Class
standin_class_define_static (Class storage, const char *name, Class superclass)
{
	Locked lock;
	if (classes->count (name))
		return Nil;
	Class meta = (Class) calloc (1, sizeof (struct objc_class));
	init_pair (storage, meta, name, superclass);
	(*classes) [name] = storage;
	register_locked (storage);
	return storage;
}

// Each selector is interned, and the lock released, before class_addMethod takes the lock again. A
// selector the class already has is skipped, so the first definition stays.
void
standin_add_methods (Class cls, const standin_method_def *defs)
{
	for (; defs && defs->sel; defs++)
		class_addMethod (cls, sel_registerName (defs->sel), defs->imp, defs->types);
}

extern "C" {

SEL
sel_registerName (const char *name)
{
	if (!name)
		return nullptr;
	Locked lock;
	// Created on first use, so selectors can be registered before the class map is set up.
	if (!selectors)
		selectors = new std::unordered_map<std::string, const char *> ();
	auto it = selectors->find (name);
	if (it != selectors->end ())
		return (SEL) it->second;
	// This copy is never freed, because its address is the selector.
	const char *copy = copy_text (name);
	selectors->emplace (name, copy);
	return (SEL) copy;
}

SEL
sel_getUid (const char *name)
{
	return sel_registerName (name);
}

const char *
sel_getName (SEL sel)
{
	return sel ? (const char *) sel : "<null selector>";
}

BOOL
sel_isEqual (SEL a, SEL b)
{
	return a == b;
}

// A class that is allocated but not yet registered is reported as Nil, although its name is
// already taken.
Class
objc_lookUpClass (const char *name)
{
	if (!name)
		return Nil;
	standin_runtime_ensure ();
	Locked lock;
	auto it = classes->find (name);
	if (it == classes->end () ||
	        !(it->second->info.load (std::memory_order_acquire) & STANDIN_CLS_REGISTERED))
		return Nil;
	return it->second;
}

Class
objc_getClass (const char *name)
{
	return objc_lookUpClass (name);
}

Class
objc_getMetaClass (const char *name)
{
	Class cls = objc_lookUpClass (name);
	return cls ? cls->isa : Nil;
}

Class
objc_allocateClassPair (Class superclass, const char *name, size_t extraBytes)
{
	(void) extraBytes;
	if (!name)
		return Nil;
	standin_runtime_ensure ();
	// init_pair copies the superclass's instance size, which is final only once the superclass is
	// registered.
	if (superclass && !(superclass->info.load (std::memory_order_acquire) & STANDIN_CLS_REGISTERED))
		return Nil;
	Locked lock;
	if (classes->count (name))
		return Nil;
	Class cls = (Class) calloc (1, sizeof (struct objc_class));
	Class meta = (Class) calloc (1, sizeof (struct objc_class));
	init_pair (cls, meta, name, superclass);
	(*classes) [name] = cls;
	return cls;
}

void
objc_registerClassPair (Class cls)
{
	if (!cls || (cls->info.load (std::memory_order_relaxed) & STANDIN_CLS_META))
		return;
	Locked lock;
	// Registering twice would lay out the ivars again, starting from the size that already
	// includes them, and move their offsets.
	if (cls->info.load (std::memory_order_relaxed) & STANDIN_CLS_REGISTERED)
		return;
	register_locked (cls);
}

Class
object_getClass (id obj)
{
	return obj ? obj->isa : Nil;
}

Class
object_setClass (id obj, Class cls)
{
	if (!obj)
		return Nil;
	Class old = obj->isa;
	obj->isa = cls;
	return old;
}

const char *
object_getClassName (id obj)
{
	return class_getName (object_getClass (obj));
}

Class
class_getSuperclass (Class cls)
{
	return cls ? cls->superclass : Nil;
}

const char *
class_getName (Class cls)
{
	return cls ? cls->name : "nil";
}

BOOL
class_isMetaClass (Class cls)
{
	return cls && (cls->info.load (std::memory_order_relaxed) & STANDIN_CLS_META) ? YES : NO;
}

size_t
class_getInstanceSize (Class cls)
{
	return cls ? cls->instance_size : 0;
}

BOOL
class_respondsToSelector (Class cls, SEL sel)
{
	return cls && sel && find_method (cls, sel) ? YES : NO;
}

// The check and the addition share one lock, so two threads cannot both add the selector. An
// inherited method does not count as present.
BOOL
class_addMethod (Class cls, SEL name, IMP imp, const char *types)
{
	if (!cls || !name)
		return NO;
	Locked lock;
	if (own_method (cls, name))
		return NO;
	table_add (cls, new_method (name, imp, types));
	return YES;
}

IMP
class_replaceMethod (Class cls, SEL name, IMP imp, const char *types)
{
	if (!cls || !name)
		return nullptr;
	Locked lock;
	Method m = own_method (cls, name);
	// Swapping the pointer inside the existing Method keeps the table and any Method held by
	// callers valid. The types argument is unused on this path; the earlier encoding stays.
	if (m)
		return __atomic_exchange_n (&m->imp, imp, __ATOMIC_ACQ_REL);
	table_add (cls, new_method (name, imp, types));
	return nullptr;
}

Method
class_getInstanceMethod (Class cls, SEL name)
{
	return cls && name ? find_method (cls, name) : nullptr;
}

// Class methods are the metaclass's instance methods, so a class is first replaced by its
// metaclass, while a metaclass is searched directly.
Method
class_getClassMethod (Class cls, SEL name)
{
	if (!cls)
		return nullptr;
	if (!(cls->info.load (std::memory_order_relaxed) & STANDIN_CLS_META))
		cls = cls->isa;
	return class_getInstanceMethod (cls, name);
}

IMP
class_getMethodImplementation (Class cls, SEL name)
{
	if (!cls || !name)
		return nullptr;
	Method m = find_method (cls, name);
	return m ? load_imp (m) : STANDIN_FN_CAST (IMP, _objc_msgForward);
}

SEL
method_getName (Method m)
{
	return m ? m->name : nullptr;
}

IMP
method_getImplementation (Method m)
{
	return m ? load_imp (m) : nullptr;
}

const char *
method_getTypeEncoding (Method m)
{
	return m ? m->types : nullptr;
}

// Acts on the shared Method, so subclasses that inherit it change too. The exchange is atomic and
// needs no lock.
IMP
method_setImplementation (Method m, IMP imp)
{
	return m ? __atomic_exchange_n (&m->imp, imp, __ATOMIC_ACQ_REL) : nullptr;
}

BOOL
class_addIvar (Class cls, const char *name, size_t size, uint8_t alignment, const char *types)
{
	// The alignment is a power of two given as its exponent, so 12 allows up to 4096 bytes.
	if (!cls || !name || alignment > 12)
		return NO;
	Locked lock;
	uint32_t info = cls->info.load (std::memory_order_relaxed);
	if (info & (STANDIN_CLS_META | STANDIN_CLS_REGISTERED))
		return NO;
	// A name used by an ancestor is refused as well.
	if (find_ivar (cls, name))
		return NO;
	// Capacity grows 0, 4, 8, 16. The array holds pointers, so moving it leaves existing Ivar
	// handles valid.
	if (cls->ivar_count == cls->ivar_capacity) {
		cls->ivar_capacity = cls->ivar_capacity ? cls->ivar_capacity * 2 : 4;
		cls->ivars = (Ivar *) realloc (cls->ivars, cls->ivar_capacity * sizeof (Ivar));
	}
	Ivar v = (Ivar) calloc (1, sizeof (struct objc_ivar));
	v->name = copy_text (name);
	v->types = copy_text (types ? types : "");
	v->size = size;
	v->align = (size_t) 1 << alignment;
	// Placeholder until freeze_layout assigns the real offset at registration.
	v->offset = -1;
	cls->ivars [cls->ivar_count++] = v;
	return YES;
}

Ivar
class_getInstanceVariable (Class cls, const char *name)
{
	return cls && name ? find_ivar (cls, name) : nullptr;
}

const char *
ivar_getName (Ivar v)
{
	return v ? v->name : nullptr;
}

const char *
ivar_getTypeEncoding (Ivar v)
{
	return v ? v->types : nullptr;
}

ptrdiff_t
ivar_getOffset (Ivar v)
{
	return v ? v->offset : 0;
}

id
object_getIvar (id obj, Ivar v)
{
	return obj && v ? *(id *) ((char *) obj + v->offset) : nil;
}

// A plain pointer store: it neither retains the new value nor releases the old one.
void
object_setIvar (id obj, Ivar v, id value)
{
	if (obj && v)
		*(id *) ((char *) obj + v->offset) = value;
}

Ivar
object_getInstanceVariable (id obj, const char *name, void **outValue)
{
	Ivar v = obj && name ? find_ivar (obj->isa, name) : nullptr;
	// The output is written even on failure, so the caller reads null when the variable or object
	// is missing.
	if (outValue)
		*outValue = v ? *(void **) ((char *) obj + v->offset) : nullptr;
	return v;
}

Ivar
object_setInstanceVariable (id obj, const char *name, void *value)
{
	Ivar v = obj && name ? find_ivar (obj->isa, name) : nullptr;
	if (v)
		*(void **) ((char *) obj + v->offset) = value;
	return v;
}

BOOL
class_addProperty (Class cls, const char *name, const objc_property_attribute_t *attributes,
        unsigned int attributeCount)
{
	if (!cls || !name)
		return NO;
	Locked lock;
	standin_property_list *old = cls->properties.load (std::memory_order_relaxed);
	uint32_t n = old ? old->count : 0;
	for (uint32_t i = 0; i < n; i++)
		if (strcmp (old->list [i]->name, name) == 0)
			return NO;
	// The attribute text: each attribute's name and value, separated by commas.
	std::string text;
	// For example, the attributes {"T", "i"} and {"V", "_x"} give "Ti,V_x". A null name or value
	// adds nothing.
	for (unsigned i = 0; i < attributeCount; i++) {
		if (i)
			text += ',';
		text += attributes [i].name ? attributes [i].name : "";
		text += attributes [i].value ? attributes [i].value : "";
	}
	objc_property_t p = (objc_property_t) calloc (1, sizeof (struct objc_property));
	p->name = copy_text (name);
	p->attributes = copy_text (text.c_str ());
	// The list is replaced whole, as method tables are, because class_copyPropertyList reads it
	// without the lock. The structure has room for one entry, so n more make n + 1.
	standin_property_list *t = (standin_property_list *) calloc (
	        1, sizeof (standin_property_list) + n * sizeof (objc_property_t));
	t->count = n + 1;
	for (uint32_t i = 0; i < n; i++)
		t->list [i] = old->list [i];
	t->list [n] = p;
	cls->properties.store (t, std::memory_order_release);
	return YES;
}

const char *
property_getName (objc_property_t p)
{
	return p ? p->name : nullptr;
}

const char *
property_getAttributes (objc_property_t p)
{
	return p ? p->attributes : nullptr;
}

Ivar *
class_copyIvarList (Class cls, unsigned int *outCount)
{
	unsigned n = 0;
	Ivar *list = nullptr;
	if (cls) {
		// Unlike methods and properties, ivars sit in an array that class_addIvar may reallocate,
		// so copying them needs the lock.
		Locked lock;
		n = cls->ivar_count;
		if (n) {
			list = (Ivar *) malloc ((n + 1) * sizeof (Ivar));
			memcpy (list, cls->ivars, n * sizeof (Ivar));
			list [n] = nullptr;
		}
	}
	if (outCount)
		*outCount = n;
	return list;
}

Method *
class_copyMethodList (Class cls, unsigned int *outCount)
{
	unsigned n = 0;
	Method *list = nullptr;
	const standin_method_table *t = cls ? cls->methods.load (std::memory_order_acquire) : nullptr;
	if (t && t->count) {
		n = t->count;
		// The extra entry is a null terminator, not included in the count.
		list = (Method *) malloc ((n + 1) * sizeof (Method));
		memcpy (list, t->list, n * sizeof (Method));
		list [n] = nullptr;
	}
	if (outCount)
		*outCount = n;
	return list;
}

objc_property_t *
class_copyPropertyList (Class cls, unsigned int *outCount)
{
	unsigned n = 0;
	objc_property_t *list = nullptr;
	const standin_property_list *t = cls ? cls->properties.load (std::memory_order_acquire) : nullptr;
	if (t && t->count) {
		n = t->count;
		list = (objc_property_t *) malloc ((n + 1) * sizeof (objc_property_t));
		memcpy (list, t->list, n * sizeof (objc_property_t));
		list [n] = nullptr;
	}
	if (outCount)
		*outCount = n;
	return list;
}

Class
standin_class_define (const char *name, Class superclass, size_t instance_size,
        const standin_method_def *instance_methods,
        const standin_method_def *class_methods)
{
	Class cls = objc_allocateClassPair (superclass, name, 0);
	if (!cls)
		return Nil;
	// Only a larger size takes effect, so 0 keeps the superclass's. It has to be set before
	// registration, which lays out from this value.
	if (instance_size > cls->instance_size)
		cls->instance_size = (uint32_t) instance_size;
	standin_add_methods (cls, instance_methods);
	standin_add_methods (cls->isa, class_methods);
	// Registration comes last, so a lookup by name never finds the class without its methods.
	objc_registerClassPair (cls);
	return cls;
}

void
standin_class_make_instances_immortal (Class cls)
{
	if (cls)
		cls->info.fetch_or (STANDIN_CLS_IMMORTAL, std::memory_order_relaxed);
}

// Lookup for the message senders: the implementation to jump to. A zombie receiver logs and
// aborts; a missing selector raises.
IMP
standin_msg_lookup (id self, SEL sel)
{
	// self must not be nil, since its isa is read straight away.
	Class cls = self->isa;
	if (__builtin_expect (cls->info.load (std::memory_order_relaxed) & STANDIN_CLS_ZOMBIE, 0)) {
		// A zombie's isa no longer names its original class, so that is read from the hidden
		// header.
		Class was = standin_header_of (self)->zombie_of;
		fprintf (stderr, "*** -[%s %s]: message sent to deallocated instance %p\n", class_getName (was),
		        sel_getName (sel), (void *) self);
		abort ();
	}
	Method m = find_method (cls, sel);
	// Relies on the raise not returning, as load_imp below would otherwise read through a null
	// Method.
	if (__builtin_expect (!m, 0))
		standin_unrecognized_selector (self, sel);
	return load_imp (m);
}

IMP
standin_msg_lookup_super (struct objc_super *super, SEL sel)
{
	// The search starts at super_class, whatever the receiver's own class is; the receiver is used
	// only for the error.
	Method m = find_method (super->super_class, sel);
	if (!m)
		standin_unrecognized_selector (super->receiver, sel);
	return load_imp (m);
}

id
_objc_msgForward (id self, SEL op, ...)
{
	standin_unrecognized_selector (self, op);
}

} // extern "C"

void
standin_unrecognized_selector (id self, SEL sel)
{
	Class cls = object_getClass (self);
	// If the receiver's isa is a metaclass, the receiver is itself a class and supplies its own
	// name: "+[Foo bar]" sent to a class, against "-[Foo bar]" sent to an instance.
	bool is_class = class_isMetaClass (cls);
	standin_raise ("NSInvalidArgumentException",
	        "%c[%s %s]: unrecognized selector sent to %s %p", is_class ? '+' : '-',
	        is_class ? class_getName ((Class) self) : class_getName (cls), sel_getName (sel),
	        is_class ? "class" : "instance", (void *) self);
}
