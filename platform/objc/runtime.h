// The Objective-C runtime of the platform stand-in: classes and metaclasses, selectors, methods,
// instance variables, message sending, retain counts, autorelease pools and the root class
// NSObject. Written for this project; only the names follow the platform's API, so that the
// launcher and managed code reach it under the names they expect.
//
// Objects: every object allocated through `alloc` (class_createInstance) carries a hidden prefix
// in front of its isa word that holds an atomic retain count. `alloc` returns zero-filled memory at
// count 1; `retain` adds one, `release` takes one and at 0 sends `dealloc` by message; NSObject's
// `dealloc` frees the memory (or, while NSZombieEnabled is set, turns the object into a zombie that
// aborts on its next message). Classes, and instances of classes marked with
// standin_class_make_instances_immortal (constant strings, global blocks), have no prefix: retain,
// release and autorelease leave them alone and their retainCount is NSUIntegerMax.
//
// NSObject answers, on the instance side: retain, release, autorelease, retainCount, dealloc,
// init, class, hash and isEqual: (identity, for collections), isKindOfClass:,
// respondsToSelector:, copy (sends copyWithZone:), methodSignatureForSelector:,
// doesNotRecognizeSelector:, performSelector:withObject:afterDelay:. On the class side (the root metaclass inherits the
// instance side too): alloc, allocWithZone:, new, class.
//
// Thread safety: method lookup takes no lock (tables are replaced whole, never freed), so messages
// may be sent while another thread adds methods. Class creation and registration, method and
// property addition and selector registration serialise on one runtime lock.
#ifndef ORVA_PLATFORM_OBJC_RUNTIME_H
#define ORVA_PLATFORM_OBJC_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct objc_class *Class;
typedef struct objc_object {
	Class isa;
} * id;
typedef const struct objc_selector *SEL;
typedef id (*IMP) (id self, SEL _cmd, ...);
typedef struct objc_method *Method;
typedef struct objc_ivar *Ivar;
typedef struct objc_property *objc_property_t;
typedef signed char BOOL;
typedef long NSInteger;
typedef unsigned long NSUInteger;

#define YES ((BOOL) 1)
#define NO ((BOOL) 0)
#define Nil ((Class) 0)
#ifndef nil
#define nil ((id) 0)
#endif
#define NSUIntegerMax ((NSUInteger) ~0UL)

// Casts between IMP, the message senders and typed prototypes, through the generic function
// pointer type (which -Wcast-function-type accepts):
//     STANDIN_FN_CAST(int (*)(id, SEL, int), objc_msgSend)(obj, sel, 3)
#define STANDIN_FN_CAST(type, fn) ((type) (void (*) (void)) (fn))

// The receiver and the class where lookup starts, for the super forms of the message senders.
struct objc_super {
	id receiver;
	Class super_class;
};

// Message senders (i386 assembly, platform/msgsend.S). Cast to the method's real prototype before
// calling. A nil receiver returns 0 in EAX:EDX (and 0.0 on the x87 stack for the _fpret form). A
// selector the receiver's class does not implement raises NSInvalidArgumentException.
// Structure results: every structure travels through a hidden first pointer that the callee pops
// (`ret $4`), so a structure-returning method is sent with the _stret forms.
id objc_msgSend (id self, SEL op, ...);
double objc_msgSend_fpret (id self, SEL op, ...);
void objc_msgSend_stret (id self, SEL op, ...);
id objc_msgSendSuper (struct objc_super *super, SEL op, ...);
void objc_msgSendSuper_stret (struct objc_super *super, SEL op, ...);

// The implementation that class_getMethodImplementation returns for a missing selector: called
// as a method, it raises the unrecognized-selector exception.
id _objc_msgForward (id self, SEL op, ...);

// Selectors: interned, so two selectors with the same name are the same pointer.
SEL sel_registerName (const char *name);
SEL sel_getUid (const char *name);
const char *sel_getName (SEL sel);
BOOL sel_isEqual (SEL a, SEL b);

// Classes.
Class objc_getClass (const char *name); // Nil when there is no registered class of that name
Class objc_lookUpClass (const char *name);
Class objc_getMetaClass (const char *name);
// A new class and its metaclass, not yet registered; Nil when the name is taken. extraBytes is
// accepted for compatibility and ignored.
Class objc_allocateClassPair (Class superclass, const char *name, size_t extraBytes);
void objc_registerClassPair (Class cls);
Class object_getClass (id obj);
Class object_setClass (id obj, Class cls);
const char *object_getClassName (id obj);
Class class_getSuperclass (Class cls);
const char *class_getName (Class cls);
BOOL class_isMetaClass (Class cls);
size_t class_getInstanceSize (Class cls);
BOOL class_respondsToSelector (Class cls, SEL sel);

// Methods. class_addMethod refuses (NO) only when the class itself already has the selector; it
// works before and after registration. class_replaceMethod adds or replaces and returns the old
// implementation (NULL when there was none on the class itself).
BOOL class_addMethod (Class cls, SEL name, IMP imp, const char *types);
IMP class_replaceMethod (Class cls, SEL name, IMP imp, const char *types);
Method class_getInstanceMethod (Class cls, SEL name);
Method class_getClassMethod (Class cls, SEL name);
// Inherited implementation; _objc_msgForward when nothing implements the selector; NULL for Nil.
IMP class_getMethodImplementation (Class cls, SEL name);
SEL method_getName (Method m);
IMP method_getImplementation (Method m);
const char *method_getTypeEncoding (Method m);
IMP method_setImplementation (Method m, IMP imp);

// Instance variables. Added before registration only; offsets are fixed at registration,
// following the superclass's instance size. alignment is log2 of the byte alignment.
BOOL class_addIvar (Class cls, const char *name, size_t size, uint8_t alignment, const char *types);
Ivar class_getInstanceVariable (Class cls, const char *name); // ancestors searched
const char *ivar_getName (Ivar v);
const char *ivar_getTypeEncoding (Ivar v);
ptrdiff_t ivar_getOffset (Ivar v);
id object_getIvar (id obj, Ivar v);
void object_setIvar (id obj, Ivar v, id value);
// Pointer-sized access by name (ancestors searched); NULL when the variable does not exist.
Ivar object_getInstanceVariable (id obj, const char *name, void **outValue);
Ivar object_setInstanceVariable (id obj, const char *name, void *value);

// Properties (names and attribute text only).
typedef struct {
	const char *name;
	const char *value;
} objc_property_attribute_t;
BOOL class_addProperty (Class cls, const char *name, const objc_property_attribute_t *attributes,
        unsigned int attributeCount);
const char *property_getName (objc_property_t p);
const char *property_getAttributes (objc_property_t p);

// The class's own members (no inherited ones), in the order they were added, in a malloc'd
// array the caller frees; NULL and a count of 0 when there are none.
Ivar *class_copyIvarList (Class cls, unsigned int *outCount);
Method *class_copyMethodList (Class cls, unsigned int *outCount);
objc_property_t *class_copyPropertyList (Class cls, unsigned int *outCount);

// Instances outside of `alloc`: zero-filled, retain count 1.
id class_createInstance (Class cls, size_t extraBytes);
id object_dispose (id obj);

// Autorelease pools: per thread, nested. Pop (or `drain` of an NSAutoreleasePool) releases the
// objects of that pool and of every pool pushed after it.
void *objc_autoreleasePoolPush (void);
void objc_autoreleasePoolPop (void *pool);

// Retain-count shortcuts (the same as sending the messages).
id objc_retain (id obj);
void objc_release (id obj);
id objc_autorelease (id obj);

// Set to YES (or start the process with NSZombieEnabled=YES or 1 in the environment): deallocated
// objects become zombies, and any later message to one logs the class and selector and aborts.
extern BOOL NSZombieEnabled;

// ---- Additions of the stand-in --------------------------------------------------------------

// Number of autorelease pools of the calling thread (for tests).
unsigned standin_autorelease_pool_depth (void);

// How C++ code defines a class: method tables end with an entry whose sel is NULL.
// instance_size counts the whole instance, isa included (the size of the C structure that
// describes it); 0 keeps the superclass's size. The class is registered before it is returned;
// Nil when the name is taken or the superclass is missing.
typedef struct {
	const char *sel;
	IMP imp;
	const char *types;
} standin_method_def;
Class standin_class_define (const char *name, Class superclass, size_t instance_size,
        const standin_method_def *instance_methods,
        const standin_method_def *class_methods);

// Instances of this class (and its subclasses created later) are never counted or freed, for
// objects in static storage. standin_object_init_static makes such an object in place.
void standin_class_make_instances_immortal (Class cls);
id standin_object_init_static (void *storage, Class cls);

// Strings before Foundation: a string object the caller owns (one retain) with the given UTF-8
// text, answering UTF8String; Foundation's NSString may take over this function. nil for NULL.
id standin_string_from_utf8 (const char *utf8);
// The UTF-8 text of any object answering UTF8String; NULL for nil.
const char *standin_string_utf8 (id str);

// The main run loop's timers, implemented by the run loop: run fn(arg) on the main thread once
// the main run loop turns, at least delay_seconds from now. Without a run loop linked in, the
// default logs that the timer will never fire.
void standin_main_loop_add_timer (double delay_seconds, void (*fn) (void *arg), void *arg);

#ifdef __cplusplus
}
#endif

#endif
