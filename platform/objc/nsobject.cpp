// NSObject, retain counts, zombies, autorelease pools and the stand-in's minimal string class.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "objc/exception.h"
#include "objc/internal.h"
#include "objc/signature.h"

// Supplies the root class, object memory, autorelease pools and a small string class.
// class_createInstance puts a hidden count in front of the object; retain and release travel as
// messages, so a class can count in its own way, and the last release sends dealloc, which ends in
// object_dispose. Autoreleased objects wait on a per-thread stack until their pool is popped.
// standin_nsobject_setup fills in the selectors and classes that the rest relies on, so it has to
// run first.
Class standin_NSObject;
BOOL NSZombieEnabled;

namespace {

Class zombie_class;
Class pool_class;
Class string_class;

SEL s_retain, s_release, s_autorelease, s_dealloc, s_alloc, s_init, s_copyWithZone, s_UTF8String,
        s_signatureWithObjCTypes;

template <typename F>
IMP
imp (F f)
{
	return STANDIN_FN_CAST (IMP, f);
}

// ---- Retain counts -----------------------------------------------------------------------------

id
nsobject_retain (id self, SEL)
{
	// An immortal object has no prefix, and counting it would write into whatever precedes it in
	// memory. Relaxed order is enough for a retain, since the caller already holds a reference
	// that keeps the object alive.
	if (!standin_is_immortal (self))
		standin_header_of (self)->refs.fetch_add (1, std::memory_order_relaxed);
	return self;
}

void
nsobject_release (id self, SEL)
{
	if (standin_is_immortal (self))
		return;
	// fetch_sub returns the old value: 2 means an owner remains, 1 means this was the last. The
	// acquire-release order shows the deallocating thread what others wrote before their releases.
	// dealloc is sent as a message so that overrides such as string_dealloc run.
	if (standin_header_of (self)->refs.fetch_sub (1, std::memory_order_acq_rel) == 1)
		STANDIN_FN_CAST (void (*) (id, SEL), objc_msgSend)
	(self, s_dealloc);
}

NSUInteger
nsobject_retainCount (id self, SEL)
{
	if (standin_is_immortal (self))
		return NSUIntegerMax;
	return (NSUInteger) standin_header_of (self)->refs.load (std::memory_order_relaxed);
}

void
nsobject_dealloc (id self, SEL)
{
	object_dispose (self);
}

// ---- Autorelease pools ---------------------------------------------------------------------------

// The calling thread's pools: one stack of objects and the stack position where each pool began.
struct PoolStack {
	// Pending objects of all the thread's pools share this one array. marks [i] is the value count
	// had when pool i + 1 was pushed, so that pool's objects start at this index.
	id *objects;
	uint32_t count, capacity;
	uint32_t *marks;
	uint32_t depth, mark_capacity;
};
// Zeroed for each new thread, which therefore starts without a pool.
__thread PoolStack pools;

template <typename T>
void
grow (T *&array, uint32_t &capacity)
{
	// Capacity goes 0, 64, 128 and so on; realloc of a null array allocates, so the first growth
	// needs no case of its own. The array may move, which is why pools are marked by index and not
	// by pointer.
	capacity = capacity ? capacity * 2 : 64;
	array = (T *) realloc (array, capacity * sizeof (T));
}

void
pool_add (id obj)
{
	PoolStack &p = pools;
	if (p.count == p.capacity)
		grow (p.objects, p.capacity);
	// No retain: the pool takes over a reference the caller gives up. An object added twice is
	// stored twice and gets two releases.
	p.objects [p.count++] = obj;
}

id
nsobject_autorelease (id self, SEL)
{
	if (standin_is_immortal (self))
		return self;
	if (pools.depth == 0) {
		fprintf (stderr,
		        "*** __NSAutoreleaseNoPool(): Object %p of class %s autoreleased with no pool in "
		        "place - just leaking\n",
		        (void *) self, class_getName (object_getClass (self)));
		return self;
	}
	pool_add (self);
	return self;
}

// ---- The rest of NSObject ----------------------------------------------------------------------

Class
nsobject_class (id self, SEL)
{
	return object_getClass (self);
}

Class
nsobject_class_class (id self, SEL)
{
	// nsobject_class would answer with the metaclass here, as that is the class of a class.
	return (Class) self;
}

NSUInteger
nsobject_hash (id self, SEL)
{
	return (NSUInteger) (uintptr_t) self;
}

BOOL
nsobject_isEqual (id self, SEL, id other)
{
	// Identity, in step with the address used as the hash; a class that overrides one has to
	// override the other, as the string class does.
	return self == other;
}

BOOL
nsobject_isKindOfClass (id self, SEL, Class cls)
{
	// The walk begins at the object's own class, so an exact match counts, and ends past the root,
	// whose superclass is Nil.
	for (Class c = object_getClass (self); c; c = class_getSuperclass (c))
		if (c == cls)
			return YES;
	return NO;
}

BOOL
nsobject_respondsToSelector (id self, SEL, SEL sel)
{
	return class_respondsToSelector (object_getClass (self), sel);
}

id
nsobject_copy (id self, SEL)
{
	// NSObject's own table has no copyWithZone:, so a class must supply it before its objects can
	// be copied.
	return STANDIN_FN_CAST (id (*) (id, SEL, void *), objc_msgSend) (self, s_copyWithZone, nullptr);
}

// Classes find their class methods: the lookup starts at the receiver's own class.
id
nsobject_methodSignatureForSelector (id self, SEL, SEL sel)
{
	Method m = class_getInstanceMethod (object_getClass (self), sel);
	const char *types = method_getTypeEncoding (m);
	if (!types || !*types)
		return nil;
	return STANDIN_FN_CAST (id (*) (id, SEL, const char *), objc_msgSend) ((id) standin_NSMethodSignature,
	        s_signatureWithObjCTypes, types);
}

void
nsobject_doesNotRecognizeSelector (id self, SEL, SEL sel)
{
	standin_unrecognized_selector (self, sel);
}

struct DelayedPerform {
	id target;
	SEL sel;
	id argument;
};

void
delayed_perform_fire (void *arg)
{
	DelayedPerform *d = (DelayedPerform *) arg;
	// Both references are dropped after the call, so target and argument last through it even if
	// the method releases its own.
	STANDIN_FN_CAST (void (*) (id, SEL, id), objc_msgSend)
	(d->target, d->sel, d->argument);
	objc_release (d->target);
	objc_release (d->argument);
	free (d);
}

// The target and the argument stay retained until the timer has fired.
void
nsobject_performSelectorAfterDelay (id self, SEL, SEL sel, id argument, double delay)
{
	// The record must outlive this call, so it is on the heap and belongs to the timer;
	// delayed_perform_fire frees it.
	DelayedPerform *d = (DelayedPerform *) malloc (sizeof (DelayedPerform));
	d->target = objc_retain (self);
	d->sel = sel;
	d->argument = objc_retain (argument);
	standin_main_loop_add_timer (delay, delayed_perform_fire, d);
}

id
nsobject_init (id self, SEL)
{
	return self;
}

id
nsobject_class_alloc (id self, SEL)
{
	// The instance arrives zeroed with a count of 1, which is why the plain init has nothing left
	// to do.
	return class_createInstance ((Class) self, 0);
}

id
nsobject_class_allocWithZone (id self, SEL, void *)
{
	return class_createInstance ((Class) self, 0);
}

id
nsobject_class_new (id self, SEL)
{
	// Both steps are messages, so overrides take part: `new` on NSAutoreleasePool reaches
	// pool_init and pushes a pool.
	id obj = STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (self, s_alloc);
	return STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (obj, s_init);
}

// ---- NSAutoreleasePool ---------------------------------------------------------------------------

struct PoolObject {
	Class isa;
	// What objc_autoreleasePoolPush returned, handed back by pool_drain to pop that same pool.
	void *token;
};

id
pool_init (id self, SEL)
{
	((PoolObject *) self)->token = objc_autoreleasePoolPush ();
	return self;
}

void
pool_drain (id self, SEL)
{
	// Also serves as the pool's release, so the first release ends it without looking at the
	// count. Pools pushed later and still in place go with it.
	objc_autoreleasePoolPop (((PoolObject *) self)->token);
	object_dispose (self);
}

id
pool_retain (id, SEL)
{
	// A second owner would be left with a dead object, since drain disposes of the pool at once.
	// standin_raise does not return, so no value follows.
	standin_raise ("NSInvalidArgumentException", "*** -[NSAutoreleasePool retain]: Cannot retain an autorelease pool");
}

id
pool_autorelease (id, SEL)
{
	standin_raise ("NSInvalidArgumentException",
	        "*** -[NSAutoreleasePool autorelease]: Cannot autorelease an autorelease pool");
}

// ---- The minimal string ------------------------------------------------------------------------

struct StringObject {
	Class isa;
	// Owned by the string: duplicated at creation, freed in string_dealloc.
	char *text;
};

const char *
string_UTF8String (id self, SEL)
{
	return ((StringObject *) self)->text;
}

NSUInteger
string_hash (id self, SEL)
{
	// Hashing the text gives equal strings of this class equal hashes, as isEqual: requires. "a"
	// gives 5381 * 33 + 97 = 177670; longer texts simply wrap round.
	NSUInteger h = 5381;
	for (const char *p = ((StringObject *) self)->text; *p; p++)
		h = h * 33 + (unsigned char) *p;
	return h;
}

BOOL
string_isEqual (id self, SEL, id other)
{
	if (self == other)
		return YES;
	// The other object may be of any class with UTF8String; nil or one without it gives null and
	// compares unequal.
	const char *o = standin_string_utf8 (other);
	return o && strcmp (o, ((StringObject *) self)->text) == 0;
}

void
string_dealloc (id self, SEL)
{
	free (((StringObject *) self)->text);
	object_dispose (self);
}

} // namespace

void
standin_nsobject_setup (void)
{
	s_retain = sel_registerName ("retain");
	s_release = sel_registerName ("release");
	s_autorelease = sel_registerName ("autorelease");
	s_dealloc = sel_registerName ("dealloc");
	s_alloc = sel_registerName ("alloc");
	s_init = sel_registerName ("init");
	s_copyWithZone = sel_registerName ("copyWithZone:");
	s_UTF8String = sel_registerName ("UTF8String");
	s_signatureWithObjCTypes = sel_registerName ("signatureWithObjCTypes:");

	const char *zombies = getenv ("NSZombieEnabled");
	// Other values, or no variable at all, leave the switch as it was.
	if (zombies && (strcmp (zombies, "YES") == 0 || strcmp (zombies, "1") == 0))
		NSZombieEnabled = YES;

	// Offsets in the encodings assume 4-byte pointers. In "v24@0:4:8@12d16" the selector argument
	// is at 8, the object at 12 and the 8-byte double at 16, 24 bytes in all.
	static const standin_method_def instance_methods [] = {
		{ "retain", imp (nsobject_retain), "@8@0:4" },
		{ "release", imp (nsobject_release), "Vv8@0:4" },
		{ "autorelease", imp (nsobject_autorelease), "@8@0:4" },
		{ "retainCount", imp (nsobject_retainCount), "I8@0:4" },
		{ "dealloc", imp (nsobject_dealloc), "v8@0:4" },
		{ "init", imp (nsobject_init), "@8@0:4" },
		{ "class", imp (nsobject_class), "#8@0:4" },
		{ "hash", imp (nsobject_hash), "I8@0:4" },
		{ "isEqual:", imp (nsobject_isEqual), "c12@0:4@8" },
		{ "isKindOfClass:", imp (nsobject_isKindOfClass), "c12@0:4#8" },
		{ "respondsToSelector:", imp (nsobject_respondsToSelector), "c12@0:4:8" },
		{ "copy", imp (nsobject_copy), "@8@0:4" },
		{ "methodSignatureForSelector:", imp (nsobject_methodSignatureForSelector), "@12@0:4:8" },
		{ "doesNotRecognizeSelector:", imp (nsobject_doesNotRecognizeSelector), "v12@0:4:8" },
		{ "performSelector:withObject:afterDelay:", imp (nsobject_performSelectorAfterDelay),
		        "v24@0:4:8@12d16" },
		{ nullptr, nullptr, nullptr },
	};
	static const standin_method_def class_methods [] = {
		{ "alloc", imp (nsobject_class_alloc), "@8@0:4" },
		{ "allocWithZone:", imp (nsobject_class_allocWithZone), "@12@0:4^v8" },
		{ "new", imp (nsobject_class_new), "@8@0:4" },
		{ "class", imp (nsobject_class_class), "#8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	// Defined before the pool and string classes, which name it as their superclass.
	standin_NSObject = standin_class_define ("NSObject", Nil, 0, instance_methods, class_methods);

	// Zombies: a root class without methods; the lookup recognises it by its flag.
	zombie_class = standin_class_define ("_NSZombie_", Nil, 0, nullptr, nullptr);
	zombie_class->info.fetch_or (STANDIN_CLS_ZOMBIE, std::memory_order_relaxed);

	static const standin_method_def pool_methods [] = {
		{ "init", imp (pool_init), "@8@0:4" },
		{ "drain", imp (pool_drain), "v8@0:4" },
		{ "release", imp (pool_drain), "Vv8@0:4" },
		{ "retain", imp (pool_retain), "@8@0:4" },
		{ "autorelease", imp (pool_autorelease), "@8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	pool_class = standin_class_define ("NSAutoreleasePool", standin_NSObject, sizeof (PoolObject),
	        pool_methods, nullptr);

	static const standin_method_def string_methods [] = {
		{ "UTF8String", imp (string_UTF8String), "r*8@0:4" },
		{ "hash", imp (string_hash), "I8@0:4" },
		{ "isEqual:", imp (string_isEqual), "c12@0:4@8" },
		{ "dealloc", imp (string_dealloc), "v8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	string_class = standin_class_define ("_StandinUTF8String", standin_NSObject, sizeof (StringObject),
	        string_methods, nullptr);
}

extern "C" {

id
class_createInstance (Class cls, size_t extraBytes)
{
	if (!cls)
		return nil;
	size_t size = class_getInstanceSize (cls) + extraBytes;
	// calloc clears the instance variables, so an object's fields read as nil or 0 until set.
	char *mem = (char *) calloc (1, sizeof (standin_object_header) + size);
	if (!mem)
		return nil;
	standin_object_header *h = (standin_object_header *) mem;
	h->refs.store (1, std::memory_order_relaxed);
	// The caller sees the address just past the header; standin_header_of steps back by the same
	// amount.
	id obj = (id) (h + 1);
	obj->isa = cls;
	return obj;
}

id
object_dispose (id obj)
{
	if (!obj || standin_is_immortal (obj))
		return nil;
	if (NSZombieEnabled) {
		// The memory stays: a later message finds the zombie class and names the old one.
		standin_header_of (obj)->zombie_of = obj->isa;
		// The old class has to be saved before this line, which overwrites the sole record of it
		// in the object.
		obj->isa = zombie_class;
		return nil;
	}
	// The allocation starts at the header, so that is the address free needs.
	free (standin_header_of (obj));
	return nil;
}

id
standin_object_init_static (void *storage, Class cls)
{
	// The flag belongs to the class, so it covers every instance of cls, even those from
	// class_createInstance. It is set before the object gets its class, so retain and release
	// never look for a prefix in front of storage.
	standin_class_make_instances_immortal (cls);
	id obj = (id) storage;
	obj->isa = cls;
	return obj;
}

id
objc_retain (id obj)
{
	// Sent as a message because classes differ in how they count: blocks use their flags word,
	// pools refuse.
	return obj ? STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (obj, s_retain) : nil;
}

void
objc_release (id obj)
{
	if (obj)
		STANDIN_FN_CAST (void (*) (id, SEL), objc_msgSend)
	(obj, s_release);
}

id
objc_autorelease (id obj)
{
	return obj ? STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (obj, s_autorelease) : nil;
}

void *
objc_autoreleasePoolPush (void)
{
	PoolStack &p = pools;
	if (p.depth == p.mark_capacity)
		grow (p.marks, p.mark_capacity);
	p.marks [p.depth++] = p.count;
	// The token is the depth after the push: the first pool gets 1, and 0 never names a pool.
	return (void *) (uintptr_t) p.depth;
}

// Pops the given pool and every pool pushed after it. Releasing an object may autorelease
// others into the pool being drained; they are released in the same pass.
void
objc_autoreleasePoolPop (void *token)
{
	PoolStack &p = pools;
	uint32_t depth = (uint32_t) (uintptr_t) token;
	// Popping pool 1 takes pool 2 with it, so a later pop with token 2 finds depth 0 and ends here
	// with a message, changing nothing.
	if (depth == 0 || depth > p.depth) {
		fprintf (stderr, "*** objc_autoreleasePoolPop: pool %u is not in place (depth %u)\n", depth,
		        p.depth);
		return;
	}
	// With marks 0 and 3 and five objects, popping pool 2 releases indexes 4 and 3, newest first,
	// and leaves three objects to pool 1.
	while (p.depth >= depth) {
		while (p.count > p.marks [p.depth - 1]) {
			// The entry leaves the stack before its release, which may push new objects into the
			// same slot or move the array.
			id obj = p.objects [--p.count];
			STANDIN_FN_CAST (void (*) (id, SEL), objc_msgSend)
			(obj, s_release);
		}
		p.depth--;
	}
}

unsigned
standin_autorelease_pool_depth (void)
{
	return pools.depth;
}

id
standin_string_from_utf8 (const char *utf8)
{
	if (!utf8)
		return nil;
	// string_class must be set before an instance can be made.
	standin_runtime_ensure ();
	id s = class_createInstance (string_class, 0);
	((StringObject *) s)->text = strdup (utf8);
	return s;
}

const char *
standin_string_utf8 (id str)
{
	if (!str || !class_respondsToSelector (object_getClass (str), s_UTF8String))
		return nullptr;
	// For the string class here this is the object's own buffer, valid as long as the object
	// lives.
	return STANDIN_FN_CAST (const char *(*) (id, SEL), objc_msgSend) (str, s_UTF8String);
}

// Weak, so a strong definition elsewhere in the program takes its place at link time. This
// fallback reports the delay and drops the request.
__attribute__ ((weak)) void
standin_main_loop_add_timer (double delay_seconds, void (*fn) (void *),
        void *arg)
{
	(void) fn;
	(void) arg;
	fprintf (stderr, "standin: no main run loop is linked in; a timer of %g s will never fire\n",
	        delay_seconds);
}

} // extern "C"
