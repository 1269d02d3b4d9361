// return-value.cpp: managed results turned into what an Objective-C caller receives, and the
// constructor trampoline that ties a natively initialised object to its new managed peer.
#include "return-value.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "bridge-init.h"
#include "identity.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-info.h"
#include "orvaeg/orvaeg.h"
#include "peers.h"
#include "platform/objc/exception.h"
#include "toggle-refs.h"
#include "trampolines.h"
#include "type-encoding.h"
#include "utils/orva-property-hash.h"

namespace {

// Converts managed results into the 32-bit word an Objective-C caller reads, and creates managed
// peers for objects that native code initialises. The first character of the return encoding picks
// the conversion, and for objects the managed type then separates strings and arrays from wrapped
// native objects. The constructor trampoline fills a call record from its variable arguments and
// the method signature, and passes construct_peer to the marshalling code as the step that runs
// the constructor. Only after that call does it create the managed reference and register the
// peer.
template <typename R = id, typename... A>
R
send (id self, const char *sel, A... args)
{
	return STANDIN_FN_CAST (R (*) (id, SEL, A...), objc_msgSend) (self, sel_registerName (sel), args...);
}

// Returns a string the caller owns from alloc. initWithUTF8String: copies the bytes, so the buffer
// can be freed at once.
id
new_nsstring (OrvaString *s)
{
	char *utf8 = orva_string_to_utf8 (s);
	id str = send (send ((id) objc_getClass ("NSString"), "alloc"), "initWithUTF8String:", utf8);
	orva_free (utf8);
	return str;
}

id
handle_field (OrvaObject *obj, OrvaClassField *field)
{
	id value = nil;
	orva_field_get_value (obj, field, &value);
	return value;
}

id
array_result (OrvaArray *array, bool retain)
{
	uint32_t count = orva_array_length (array);
	OrvaClass *eclass = orva_object_get_class ((OrvaObject *) array)->element_class;
	bool strings = eclass == orva_get_string_class ();
	// malloc (0) may return NULL, so an empty array still asks for one slot.
	id *objects = (id *) malloc (sizeof (id) * (count ? count : 1));
	for (uint32_t j = 0; j < count; j++) {
		OrvaObject *e = *(OrvaObject **) orva_array_addr_with_size (array, sizeof (OrvaObject *), j);
		if (strings)
			objects [j] = e ? send (new_nsstring ((OrvaString *) e), "autorelease") : nil;
		else
			objects [j] = tovik_get_handle (e);
	}
	// The new array retains its elements, which keeps autoreleased strings alive and lets the C
	// vector go.
	id result = send (send ((id) objc_getClass ("NSArray"), "alloc"), "initWithObjects:count:", objects,
	        (NSUInteger) count);
	free (objects);
	return retain ? result : send (result, "autorelease");
}

// A small value comes back in the low bytes of the word, widened as its type says, so the caller
// never sees bytes beyond the boxed value.
uint32_t
small_value (const char *encoding, const void *data)
{
	// Lower case is signed: byte 0xFF gives 0xFFFFFFFF for 'c' but 0x000000FF for 'C'. Encodings
	// not listed read four bytes.
	switch (encoding [0]) {
	case 'c':
		return (uint32_t) (int32_t) *(const int8_t *) data;
	case 'C': case 'B':
		return *(const uint8_t *) data;
	case 's':
		return (uint32_t) (int32_t) *(const int16_t *) data;
	case 'S':
		return *(const uint16_t *) data;
	default:
		return *(const uint32_t *) data;
	}
}

// The constructor's managed peer: made, given its native object, then constructed.
struct CtorData {
	// Set by construct_peer before the constructor runs and read by tovik_ctor_trampoline when the
	// call is over.
	OrvaObject *peer;
};

OrvaObject *
construct_peer (TovikCall *c, void **params, void *data)
{
	// Allocation does not run the constructor. That leaves room to store the native handle and the
	// flags first, so constructor code that uses the handle already finds it.
	OrvaObject *peer = orva_object_new (orva_domain_get (), orva_method_get_class (c->method));
	((CtorData *) data)->peer = peer;
	id self = c->self;
	uint8_t flags = 2;
	orva_field_set_value (peer, tovik_nsobject_handle_field, &self);
	orva_field_set_value (peer, tovik_nsobject_flags_field, &flags);
	orva_runtime_invoke (c->method, peer, params, NULL);
	return peer;
}

typedef OrvaObject *(*TryGetNSObject) (id obj);
// One 64-bit result carries two values: 0x000000020A001000 splits into method object 0x0A001000
// (low half) and semantic 2 (high half). This relies on 32-bit pointers.
typedef int64_t (*MethodForSelector) (Class klass, SEL sel);

} // namespace

extern "C" {

uint32_t
marshal_return_value (OrvaType *type, const char *encoding, OrvaObject *result, bool retain)
{
	switch (encoding [0]) {
	case 'v':
		return 0;
	case '*':
		return (uint32_t) (uintptr_t) orva_string_to_utf8 ((OrvaString *) result);
	case ':':
		return (uint32_t) (uintptr_t) handle_field (result, tovik_selector_handle_field);
	case '#':
		return (uint32_t) (uintptr_t) handle_field (result, tovik_class_handle_field);
	case '@': {
		if (type->type == ORVA_TYPE_STRING) {
			id str = new_nsstring ((OrvaString *) result);
			return (uint32_t) (uintptr_t) (retain ? str : send (str, "autorelease"));
		}
		if (type->type == ORVA_TYPE_SZARRAY)
			return (uint32_t) (uintptr_t) array_result ((OrvaArray *) result, retain);
		id h = tovik_get_handle (result);
		// A user type's retain switches its handle under its own lock; the framework-peer lock
		// must not be held there, since that path allocates a GC handle.
		if (is_user_type (h)) {
			send (h, "retain");
		} else {
			tovik_framework_peer_lock ();
			send (h, "retain");
			tovik_framework_peer_unlock ();
		}
		// The retain above is unconditional; autorelease only hands that reference to the pool, so
		// the object outlives this call either way.
		if (!retain)
			send (h, "autorelease");
		// Until the retain is done, the managed result may be all that holds the native object, so
		// it must stay reachable up to here.
		tv_dummy_use (result);
		return (uint32_t) (uintptr_t) h;
	}
	default:
		return small_value (encoding, orva_object_unbox (result));
	}
}

id
tovik_ctor_trampoline (id self, SEL sel, ...)
{
	standin_frame barrier;
	standin_barrier_enter (&barrier);
	// An object that already has a peer goes back unchanged, so passing through a second init
	// cannot make a second peer.
	if (((TryGetNSObject) tovik_try_get_nsobject) (self) != NULL) {
		standin_barrier_leave (&barrier);
		return self;
	}
	va_list ap;
	va_start (ap, sel);
	TovikCall c;
	memset (&c, 0, sizeof c);
	c.self = self;
	c.sel = sel;
	// On i386 a va_list is a plain pointer to the stack word after sel, so it serves as the
	// argument array.
	c.args = reinterpret_cast<const uint32_t *> (ap);
	c.head_words = 2;
	SEL signature_for = sel_registerName ("methodSignatureForSelector:");
	c.signature = STANDIN_FN_CAST (id (*) (id, SEL, SEL), objc_msgSend) (self, signature_for, sel);
	// The signature counts self and the selector too: an init method with one argument reports 3,
	// giving n = 1.
	c.n = (int32_t) send<NSUInteger> (c.signature, "numberOfArguments") - 2;
	c.frame_length = (int32_t) send<NSUInteger> (c.signature, "frameLength");
	int64_t description = ((MethodForSelector) get_method_for_selector) (send<Class> (self, "class"), sel);
	c.method_object = (OrvaObject *) (uintptr_t) (uint32_t) description;
	c.semantic = (int32_t) (description >> 32);
	if (c.method_object == NULL) {
		char *message = orvaeg_g_strdup_printf ("No managed method is registered for the selector %s.", sel_getName (sel));
		OrvaException *exc = orva_get_exception_execution_engine (message);
		orvaeg_g_free (message);
		orva_raise_exception (exc);
	}
	c.method = tovik_description_method (c.method_object);

	CtorData data = { NULL };
	tovik_marshal_and_invoke (&c, construct_peer, &data);
	// Ended only now, because c.args points into the list during the call.
	va_end (ap);

	tovik_create_managed_ref (self, data.peer, true);
	// An object reference goes in directly, a pointer value by its address.
	void *args [] = { data.peer, &self };
	orva_runtime_invoke (tovik_register_nsobject, NULL, args, NULL);
	standin_barrier_leave (&barrier);
	return self;
}
}
