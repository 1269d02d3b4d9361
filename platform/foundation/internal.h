// Shared by the files of the Foundation stand-in: class lookup, typed message sending and the
// value constructors other files build on.
#ifndef STANDIN_FOUNDATION_INTERNAL_H
#define STANDIN_FOUNDATION_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/foundation.h"
#include "objc/exception.h"
#include "objc/runtime.h"

// A selector registered once per call site.
#define STANDIN_SEL(name) \
	([] () -> SEL { \
		static SEL s_ = sel_registerName (name); \
		return s_; \
	}())

namespace standin {

template <typename R = id, typename... A>
inline R
send (id self, SEL sel, A... args)
{
	using F = R (*) (id, SEL, A...);
	return reinterpret_cast<F> (reinterpret_cast<void (*) ()> (objc_msgSend)) (self, sel, args...);
}

template <typename... A>
inline double
send_fp (id self, SEL sel, A... args)
{
	using F = double (*) (id, SEL, A...);
	return reinterpret_cast<F> (reinterpret_cast<void (*) ()> (objc_msgSend_fpret)) (self, sel, args...);
}

template <typename R = id, typename... A>
inline R
send_super (id self, Class super_class, SEL sel, A... args)
{
	objc_super sup = { self, super_class };
	using F = R (*) (objc_super *, SEL, A...);
	return reinterpret_cast<F> (reinterpret_cast<void (*) ()> (objc_msgSendSuper)) (&sup, sel, args...);
}

// A C function as a method implementation (through void (*)() to say the cast is meant).
template <typename F>
inline IMP
imp (F fn)
{
	return reinterpret_cast<IMP> (reinterpret_cast<void (*) ()> (fn));
}

// Register the classes of each file once; every entry point calls its file's first. Nothing
// registers from a constructor: the runtime's own static class records are initialised by
// constructors too, and one that ran after an early registration would wipe what it recorded.
void foundation_init ();
void environment_init ();
void threads_init ();

Class cls_NSObject ();
Class cls_NSString ();
Class cls_NSArray ();
Class cls_NSMutableArray ();
Class cls_NSDictionary ();
Class cls_NSNumber ();
Class cls_NSData ();
Class cls_NSDate ();

bool is_kind (id obj, Class cls);

// New objects owned by the caller (one retain).
id string_new (const char *utf8, size_t bytes);
id string_new_utf16 (const uint16_t *units, size_t count);
id number_new_bool (bool value);
id number_new_int (long long value);
id number_new_double (double value);
id data_new (const void *bytes, size_t length);
id date_new (double since_reference_date);
// Takes over the references in objects (each already owned): the array owns them afterwards.
id array_new_adopting (id *objects, size_t count, bool mutable_array);
id dictionary_new_adopting (id *keys, id *values, size_t count);
// A libplist node as objects (owned by the caller); nil for a kind with no object form.
id object_from_plist (void *node);

// Accessors without a message, for the stand-in's own classes.
const char *string_utf8 (id str); // NULL unless a string
size_t array_count (id array);
id array_at (id array, size_t index); // nil out of range
id dictionary_get (id dict, id key);
bool number_value (id num, long long *as_int, double *as_double, bool *is_real);

// The text NSLog's "%@" prints for an object (malloc'd); the stand-in's own classes are
// described without a message.
char *describe_object (void *object);

// Autoreleases when the thread has a pool; otherwise the object is kept (owned by nobody).
id autorelease_if_pool (id obj);

} // namespace standin

#endif
