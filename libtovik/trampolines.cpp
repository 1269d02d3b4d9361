// trampolines.cpp: the entries that Objective-C method implementations of managed classes jump
// to. Each reads the caller's raw i386 argument area, guided by the method signature's type
// encodings, converts every argument into what runtime invoke expects for the managed method's
// parameter, runs the method and hands its result back the way its variant returns.
#include "trampolines.h"

#include <alloca.h>
#include <stdarg.h>
#include <string.h>

#include "exceptions.h"
#include "identity.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/image-name.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-info.h"
#include "blocks.h"
#include "peers.h"
#include "platform/objc/exception.h"
#include "return-value.h"
#include "type-encoding.h"
#include "utils/orva-property-hash.h"

namespace {

// Casts objc_msgSend to the exact argument and result types, so the words are pushed as the
// receiving method expects them. Suits results returned in general registers, such as pointers and
// integers; on i386, structure and floating-point results use other objc_msgSend variants.
template <typename R = id, typename... A>
R
send (id self, const char *sel, A... args)
{
	return STANDIN_FN_CAST (R (*) (id, SEL, A...), objc_msgSend) (self, sel_registerName (sel), args...);
}

// The managed helpers are stored as untyped addresses and cast to these types at each call. The
// two lookups return a method object and a semantic word packed into 64 bits, which
// set_description splits.
typedef int64_t (*MethodForSelector) (Class klass, SEL sel);
typedef int64_t (*MethodAndObjectForSelector) (Class klass, SEL sel, id obj, int32_t zero, OrvaObject **managed);
typedef OrvaObject *(*PtrToObject) (void *ptr);
typedef OrvaObject *(*InativeObjectDynamic) (id ptr, int32_t owns, OrvaObject *type);
typedef int32_t (*IsParameterTransient) (OrvaObject *method, int32_t index);
typedef void (*DisposeManagedObject) (OrvaObject *obj);

// Takes ownership of message, which must come from the orvaeg allocator. It is freed before the
// raise because control does not come back here.
[[noreturn]] void
raise_engine (char *message)
{
	OrvaException *exc = orva_get_exception_execution_engine (message);
	orvaeg_g_free (message);
	orva_raise_exception (exc);
}

// For string literals, which must not reach the orvaeg_g_free in raise_engine.
[[noreturn]] void
raise_engine_text (const char *message)
{
	orva_raise_exception (orva_get_exception_execution_engine (message));
}

// Every managed exception leaves through the trampoline to the nearest managed frame; an
// NSException raised below must stop here instead of jumping over managed frames. A barrier left
// behind by such an unwind is dropped by the next frame pushed.
struct Barrier {
	standin_frame frame;
	Barrier () { standin_barrier_enter (&frame); }
	~Barrier () { standin_barrier_leave (&frame); }
};

// Splits a packed lookup result: the low 32 bits are the method object, the high 32 bits the
// semantic word. For example, 0x0000040112345678 gives the object 0x12345678 and the semantic
// 0x401. c->sel must be set first, since the failure message names it.
void
set_description (TovikCall *c, int64_t description)
{
	c->method_object = (OrvaObject *) (uintptr_t) (uint32_t) description;
	c->semantic = (int32_t) (description >> 32);
	if (c->method_object == NULL)
		raise_engine (orvaeg_g_strdup_printf ("No managed method is registered for the selector %s.",
		        sel_getName (c->sel)));
	c->method = tovik_description_method (c->method_object);
}

// Signature and method of an instance method (lookup A).
void
lookup_instance (TovikCall *c, bool fallback)
{
	// Fills in the signature, argument count, method and receiver, in that order. The selector may
	// be replaced on the way, so later code has to use c->sel and not the selector the entry
	// received.
	SEL signature_for = sel_registerName ("methodSignatureForSelector:");
	c->signature = STANDIN_FN_CAST (id (*) (id, SEL, SEL), objc_msgSend) (c->self, signature_for, c->sel);
	// numberOfArguments also counts the receiver and the selector. Without a signature the message
	// goes to nil and yields 0, so n becomes -2.
	c->n = (int32_t) send<NSUInteger> (c->signature, "numberOfArguments") - 2;
	if (c->n < 0 && fallback) {
		// Two prefixed selectors without a signature of their own are retried under their plain
		// names. Changing c->sel makes the method lookup below use the plain name too.
		const char *name = sel_getName (c->sel);
		if (strcmp (name, "_original_setCoordinate:") == 0)
			c->sel = sel_registerName ("setCoordinate:");
		else if (strcmp (name, "_original_setBoundingBox:") == 0)
			c->sel = sel_registerName ("setBoundingBox:");
		else
			raise_engine (orvaeg_g_strdup_printf (
			        "The selector %s does not have a proper signature for dynamic invoke", name));
		c->signature = STANDIN_FN_CAST (id (*) (id, SEL, SEL), objc_msgSend) (c->self, signature_for, c->sel);
		// If the plain name has no signature either, n stays negative and the pairing check in
		// tovik_marshal_and_invoke refuses the call.
		c->n = (int32_t) send<NSUInteger> (c->signature, "numberOfArguments") - 2;
	}
	Class klass = send<Class> (c->self, "class");
	// This lookup delivers method and managed receiver together. The other branch finds the
	// receiver separately and checks it for having been collected, which must follow
	// set_description because the check is given c->method.
	if (!use_old_dynamic_registrar) {
		OrvaObject *managed = NULL;
		set_description (c, ((MethodAndObjectForSelector) get_method_and_object_for_selector) (klass, c->sel,
		        c->self, 0, &managed));
		c->receiver = managed;
	} else {
		set_description (c, ((MethodForSelector) get_method_for_selector) (klass, c->sel));
		c->receiver = get_managed_object_for_ptr (c->self, false);
		check_for_gced_object (c->receiver, c->sel, c->self, c->method);
	}
}

// Signature and method of a class method (lookup S): the receiver is the class.
void
lookup_static (TovikCall *c)
{
	// For a class method self is the class itself, so the signature is built from the method's
	// type encoding rather than asked of an instance. The receiver stays null for runtime invoke.
	Method m = class_getClassMethod ((Class) c->self, c->sel);
	const char *types = method_getTypeEncoding (m);
	c->signature = STANDIN_FN_CAST (id (*) (id, SEL, const char *), objc_msgSend) (
	        (id) objc_getClass ("NSMethodSignature"), sel_registerName ("signatureWithObjCTypes:"), types);
	c->n = (int32_t) send<NSUInteger> (c->signature, "numberOfArguments") - 2;
	set_description (c, ((MethodForSelector) get_method_for_selector) ((Class) c->self, c->sel));
	c->receiver = NULL;
}

// Resets the whole record, then resolves the call. frameLength is read last because it comes from
// the signature the lookup stores. head_words is 2 for receiver and selector, or 3 when a
// structure result's address precedes them.
void
start_call (TovikCall *c, id self, SEL sel, const uint32_t *args, int32_t head_words, bool is_static, bool fallback)
{
	memset (c, 0, sizeof *c);
	c->self = self;
	c->sel = sel;
	c->args = args;
	c->head_words = head_words;
	if (is_static)
		lookup_static (c);
	else
		lookup_instance (c, fallback);
	c->frame_length = (int32_t) send<NSUInteger> (c->signature, "frameLength");
}

const char *
argument_type (TovikCall *c, int32_t i)
{
	// Indices 0 and 1 are the receiver and the selector, so managed parameter 0 is Objective-C
	// argument 2.
	return send<const char *> (c->signature, "getArgumentTypeAtIndex:", (NSUInteger) (i + 2));
}

bool
is_nsobject_class (OrvaClass *klass)
{
	return klass != NULL && orva_class_has_parent (klass, tovik_nsobject_class);
}

// A parameter's class may not be initialised yet: its interface bitmap comes with initialisation.
bool
is_inative_class (OrvaClass *klass)
{
	// Tests the interface through its bit in the class's bitmap. Interface id 19, for instance, is
	// bit 3 of byte 2. Comparing with max_interface_id first keeps the index inside the bitmap.
	OrvaClass *iface = tovik_inativeobject_class;
	if (klass == NULL || !orva_class_init (klass) || klass->interface_bitmap == NULL)
		return false;
	return iface->interface_id <= klass->max_interface_id &&
	        (klass->interface_bitmap [iface->interface_id >> 3] & (1 << (iface->interface_id & 7)));
}

// Copies the argument when the low two bits of the semantic word equal 1, so 0x401 copies and 2
// does not. The autorelease balances the ownership that copy returns, leaving the copy alive until
// the pool drains.
id
copy_argument (TovikCall *c, id w)
{
	if ((c->semantic & 3) != 1)
		return w;
	w = send (w, "copy");
	send (w, "autorelease");
	return w;
}

// State shared by the conversions of one call. transient has room for one peer per argument, which
// suffices because a conversion adds at most one.
struct Marshal {
	TovikCall *call;
	bool write_back;
	OrvaObject **transient; // peers made for this call, disposed from the last to the first
	int32_t transient_count;
};

// Yields a null managed string when UTF8String returns null, which includes a nil receiver.
OrvaObject *
string_from_nsstring (id w)
{
	const char *utf8 = send<const char *> (w, "UTF8String");
	return utf8 ? (OrvaObject *) orva_string_new (orva_domain_get (), utf8) : NULL;
}

// Builds a new managed array from an NSArray, checked first. String elements are converted by
// value; other elements are mapped to peers and verified against the element class, so one wrong
// element is reported with its parameter.
OrvaObject *
array_argument (TovikCall *c, int32_t i, OrvaType *type, id w)
{
	tovik_check_objc_type (w, objc_getClass ("NSArray"), c->sel, c->self, i, c->method);
	OrvaClass *eclass = type->data.klass;
	NSUInteger count = send<NSUInteger> (w, "count");
	OrvaArray *array = orva_array_new (orva_domain_get (), eclass, count);
	bool strings = eclass == orva_get_string_class ();
	for (NSUInteger j = 0; j < count; j++) {
		id e = send (w, "objectAtIndex:", j);
		OrvaObject *value;
		if (strings) {
			value = string_from_nsstring (e);
		} else {
			value = get_nsobject_with_type_for_ptr (e, false, orva_class_get_type (eclass));
			tovik_verify_parameter (value, c->sel, c->self, e, i, eclass, c->method);
		}
		void *slot = orva_array_addr_with_size (array, sizeof (OrvaObject *), j);
		// Stored through the write barrier so that the collector learns of the new reference held
		// by the array.
		orva_gc_wbarrier_set_arrayref (array, slot, value);
	}
	return (OrvaObject *) array;
}

// Finds or makes the peer of an Objective-C object. It is queued for disposal only if this lookup
// created it and the parameter is marked transient; a peer that existed before may be in use
// elsewhere and must survive the call.
OrvaObject *
object_argument (Marshal *m, int32_t i, OrvaType *type, OrvaClass *klass, id w)
{
	TovikCall *c = m->call;
	w = copy_argument (c, w);
	bool created = false;
	OrvaObject *peer = get_nsobject_with_type_for_ptr_created (w, false, type, &created);
	if (created && peer != NULL) {
		OrvaObject *method_object = orva_method_get_object (orva_domain_get (), c->method, NULL);
		if (((IsParameterTransient) tovik_is_parameter_transient) (method_object, i))
			m->transient [m->transient_count++] = peer;
	}
	tovik_verify_parameter (peer, c->sel, c->self, w, i, klass, c->method);
	return peer;
}

// What runtime invoke receives for argument i, a word w of at most 4 bytes; slot is its word of
// the buffer.
void *
convert_word (Marshal *m, int32_t i, const char *encoding, OrvaType *type, uint32_t *slot, uint32_t w)
{
	// The result is either the managed reference itself or the address of slot, for values that
	// runtime invoke reads from memory. Since slot already holds the raw word, small integers need
	// no conversion: for the word 0x41, a one-byte parameter reads 0x41 from the first, lowest
	// byte.
	TovikCall *c = m->call;
	*slot = w;
	// Left null for byref parameters, so the class tests below fail for them and they reach the
	// byref branches.
	OrvaClass *klass = type->byref ? NULL : orva_class_from_orva_type (type);
	switch (encoding [0]) {
	case '#':
		return w ? ((PtrToObject) tovik_get_class) ((void *) w) : NULL;
	case ':':
		return w ? ((PtrToObject) tovik_get_selector) ((void *) w) : NULL;
	case '*':
		return w ? orva_string_new (orva_domain_get (), (const char *) w) : NULL;
	case '@':
		if (w == 0)
			return NULL;
		// A parameter typed as a native integer gets the raw object pointer, with no peer looked
		// up or created.
		if (klass == orva_get_intptr_class ())
			return slot;
		if (type->type == ORVA_TYPE_STRING)
			return string_from_nsstring ((id) w);
		if (type->type == ORVA_TYPE_SZARRAY)
			return array_argument (c, i, type, (id) w);
		if (is_nsobject_class (klass))
			return object_argument (m, i, type, klass, (id) w);
		// Tested after NSObject, so a class that satisfies both takes the peer route. The 0 passed
		// here is the owns argument: the wrapper is not given a reference to release.
		if (is_inative_class (klass)) {
			id obj = copy_argument (c, (id) w);
			OrvaObject *type_object = orva_type_get_object (orva_domain_get (), type);
			return ((InativeObjectDynamic) tovik_get_inative_object_dynamic) (obj, 0, type_object);
		} else {
			id obj = copy_argument (c, (id) w);
			OrvaObject *peer = get_nsobject_with_type_for_ptr (obj, false, type);
			tovik_verify_parameter (peer, c->sel, c->self, obj, i, klass, c->method);
			return peer;
		}
	case '^':
		// A pointer to a pointer is handed over as a plain address.
		if (encoding [1] == '^')
			return slot;
		// For a pointer to an object, slot becomes the variable that the managed method reads and
		// writes. Its address goes to the method, and write_back later converts the final value
		// for the caller.
		if (encoding [1] == '@') {
			if (!type->byref)
				raise_engine_text ("Invalid type encoding for parameter");
			OrvaClass *target = orva_class_from_orva_type (type);
			m->write_back = true;
			// An out parameter starts as null, and whatever the caller's variable holds is not
			// read.
			if (type->attrs & PARAM_ATTRIBUTE_OUT) {
				*slot = 0;
				return slot;
			}
			if (is_nsobject_class (target)) {
				// A caller may pass no address at all: then there is nothing to read.
				id o = w ? *(id *) w : nil;
				OrvaObject *peer = get_nsobject_with_type_for_ptr (o, false, orva_class_get_type (target));
				tovik_verify_parameter (peer, c->sel, c->self, o, i, target, c->method);
				*(OrvaObject **) slot = peer;
				return slot;
			}
			// Reading a value in is supported only for NSObject classes. A string or other native
			// wrapper can be passed back through an out parameter but not through a ref one.
			raise_engine_text ("Unable to marshal byref parameter type");
		}
		if (klass != NULL && orva_class_is_delegate (klass)) {
			return get_delegate_for_block_parameter (c->method, i, (void *) w);
		}
		// For other byref parameters the caller's own address is passed, so managed writes land
		// there directly and need no write-back.
		if (type->byref)
			return (void *) w;
		return slot;
	default:
		return slot;
	}
}

// The caller owns the returned string and must release or autorelease it.
id
new_nsstring (OrvaString *s)
{
	char *utf8 = orva_string_to_utf8 (s);
	id str = send (send ((id) objc_getClass ("NSString"), "alloc"), "initWithUTF8String:", utf8);
	orva_free (utf8);
	return str;
}

// Stores the managed values of the ^@ arguments at the caller's addresses.
void
write_back (TovikCall *c, OrvaMethodSignature *msig, const char **encodings, const int32_t *sizes,
        const uint32_t *buffer)
{
	// Repeats the walk that filled the buffer: cursor follows the caller's words and k the
	// buffer's, and both must advance by the same amount. Sizes 4, 8 and 4 put the arguments at
	// words 0, 1 and 3.
	const uint32_t *cursor = c->args;
	int32_t k = 0;
	for (int32_t i = 0; i < c->n; i++) {
		if (sizes [i] > 4) {
			int32_t words = (sizes [i] + 3) / 4;
			cursor += words;
			k += words;
			continue;
		}
		id *w = (id *) *cursor++;
		if (encodings [i][0] == '^' && encodings [i][1] == '@' && w != NULL) {
			OrvaObject *v = *(OrvaObject **) &buffer [k];
			OrvaType *type = msig->params [i];
			OrvaClass *klass = orva_class_from_orva_type (type);
			if (klass == orva_get_string_class ()) {
				*w = v ? send (new_nsstring ((OrvaString *) v), "autorelease") : nil;
			} else if (is_nsobject_class (klass) || is_inative_class (klass)) {
				*w = tovik_get_handle (v);
			} else {
				// The names and the message are heap strings, freed before the raise because
				// nothing after it runs.
				char *type_name = orva_type_get_full_name (klass);
				char *method_name = orva_method_full_name (c->method, TRUE);
				char *message = orvaeg_g_strdup_printf ("Unable to marshal the out/ref parameter #%i whose managed "
				        "type is '%s' to Objective-C.\nAdditional information:\n\tSelector: %s\n\tMethod: %s\n",
				        i + 1, type_name, sel_getName (c->sel), method_name);
				OrvaException *exc = tovik_create_exception (message);
				orvaeg_g_free (type_name);
				orvaeg_g_free (method_name);
				orvaeg_g_free (message);
				orva_raise_exception (exc);
			}
		}
		k++;
	}
}

// The three entries that differ only in their result.
OrvaObject *
run (TovikCall *c, id self, SEL sel, const uint32_t *args, int32_t head_words, bool is_static, bool fallback)
{
	start_call (c, self, sel, args, head_words, is_static, fallback);
	return tovik_marshal_and_invoke (c, NULL, NULL);
}

// Converts the result by both the managed return type and the Objective-C encoding. A null result,
// as from a void method, becomes nil. Bit 0x400 of the semantic word is passed on as a flag.
id
word_result (TovikCall *c, OrvaObject *result)
{
	if (result == NULL)
		return nil;
	OrvaType *rtype = orva_signature_get_return_type (orva_method_signature (c->method));
	const char *encoding = send<const char *> (c->signature, "methodReturnType");
	return (id) (uintptr_t) marshal_return_value (rtype, encoding, result, (c->semantic & 0x400) != 0);
}

// Fills the caller's structure with as many bytes as the Objective-C signature declares. A null
// result clears it, so the caller does not read stale memory.
void
structure_result (TovikCall *c, OrvaObject *result, void *address)
{
	NSUInteger length = send<NSUInteger> (c->signature, "methodReturnLength");
	if (result == NULL)
		memset (address, 0, length);
	else
		memcpy (address, orva_object_unbox (result), length);
}

// Reads the boxed result as T without converting it, so the managed return type must have T's
// layout. A null result gives zero.
template <typename T>
T
value_result (OrvaObject *result)
{
	return result == NULL ? T () : *(T *) orva_object_unbox (result);
}

// Relies on the i386 convention where va_list is a plain pointer into the stack: after va_start it
// addresses the first word behind the selector.
const uint32_t *
words_after (va_list ap)
{
	return reinterpret_cast<const uint32_t *> (ap);
}

} // namespace

OrvaMethod *
tovik_description_method (OrvaObject *method_object)
{
	return ((OrvaReflectionMethod *) method_object)->method;
}

OrvaObject *
tovik_marshal_and_invoke (TovikCall *c, TovikInvokeFunc invoke, void *data)
{
	OrvaMethodSignature *msig = orva_method_signature (c->method);
	// Checked before anything is sized by n. Past this point n equals the parameter count, so it
	// can be neither negative nor out of step with msig->params.
	if (c->n != msig->param_count) {
		char *name = orva_method_full_name (c->method, TRUE);
		char *message = orvaeg_g_strdup_printf ("The selector %s passes %d arguments, but the method %s has %d parameters.",
		        sel_getName (c->sel), c->n < 0 ? 0 : c->n, name, msig->param_count);
		orvaeg_g_free (name);
		raise_engine (message);
	}
	int32_t n = c->n;
	// The extra element keeps the request above zero bytes for a method without arguments.
	const char **encodings = (const char **) alloca (sizeof (char *) * (size_t) (n + 1));
	int32_t *sizes = (int32_t *) alloca (sizeof (int32_t) * (size_t) (n + 1));
	int32_t words = 0;
	for (int32_t i = 0; i < n; i++) {
		encodings [i] = argument_type (c, i);
		sizes [i] = objc_type_size (encodings [i]);
		// Anything up to 4 bytes occupies a whole word on the stack. An object, a double and a
		// char take 1 + 2 + 1 = 4 words, which matches a frame length of 24 with two head words:
		// (24 - 8) / 4 = 4.
		words += sizes [i] > 4 ? (sizes [i] + 3) / 4 : 1;
	}
	// The encodings must cover exactly the words the caller pushed: sizes that disagree with the
	// frame (a structure of chars, an array) would read past it and misplace every later argument.
	int32_t frame_words = (c->frame_length - 4 * c->head_words) / 4;
	if (words != frame_words)
		raise_engine (orvaeg_g_strdup_printf ("The signature of the selector %s describes %d argument words, "
		        "but its frame holds %d.", sel_getName (c->sel), words, frame_words));

	// Rounded up to a multiple of 16, so 5 words (20 bytes) reserve 32. The memory belongs to this
	// function's frame and stays valid through the invocation and the write-back.
	uint32_t *buffer = (uint32_t *) alloca (((size_t) words * 4 + 15) & ~(size_t) 15);
	void **params = (void **) alloca (((size_t) n * sizeof (void *) + 15) & ~(size_t) 15);
	Marshal m = { c, false, (OrvaObject **) alloca (sizeof (OrvaObject *) * (size_t) (n + 1)), 0 };
	const uint32_t *cursor = c->args;
	int32_t k = 0;
	for (int32_t i = 0; i < n; i++) {
		OrvaType *type = msig->params [i];
		// Larger values are copied whole, so the managed method works on the buffer and not on the
		// caller's frame.
		if (sizes [i] > 4) {
			int32_t count = (sizes [i] + 3) / 4;
			memcpy (&buffer [k], cursor, (size_t) count * 4);
			params [i] = &buffer [k];
			cursor += count;
			k += count;
		} else {
			params [i] = convert_word (&m, i, encodings [i], type, &buffer [k], *cursor++);
			k++;
		}
	}

	// Without an invoke function the method runs directly on c->receiver. A supplied one receives
	// the same converted parameters plus data, and its return value is passed through.
	OrvaObject *result = invoke ? invoke (c, params, data) : orva_runtime_invoke (c->method, c->receiver, params, NULL);

	// Must come before the disposal below: an out or ref value may be one of the transient peers,
	// and its handle is read here.
	if (m.write_back)
		write_back (c, msig, encodings, sizes, buffer);
	for (int32_t t = m.transient_count - 1; t >= 0; t--)
		((DisposeManagedObject) dispose_managed_object) (m.transient [t]);
	return result;
}

extern "C" {

id
tovik_trampoline (id self, SEL sel, ...)
{
	// Declared first so that lookup, invocation and result conversion all run inside the barrier.
	// Its destructor runs only after the return value has been computed.
	Barrier barrier;
	va_list ap;
	va_start (ap, sel);
	TovikCall c;
	// Two head words precede the arguments. This is the one entry that allows the fallback for the
	// prefixed selectors.
	OrvaObject *result = run (&c, self, sel, words_after (ap), 2, false, true);
	va_end (ap);
	return word_result (&c, result);
}

id
tovik_static_trampoline (id self, SEL sel, ...)
{
	Barrier barrier;
	va_list ap;
	va_start (ap, sel);
	TovikCall c;
	OrvaObject *result = run (&c, self, sel, words_after (ap), 2, true, false);
	va_end (ap);
	return word_result (&c, result);
}

// The hidden result address comes before receiver and selector in the frame, hence three head
// words. The structure is written through that address after the call.
void
tovik_stret_trampoline (void *address, id self, SEL sel, ...)
{
	Barrier barrier;
	va_list ap;
	va_start (ap, sel);
	TovikCall c;
	OrvaObject *result = run (&c, self, sel, words_after (ap), 3, false, false);
	va_end (ap);
	structure_result (&c, result, address);
}

void
tovik_static_stret_trampoline (void *address, id self, SEL sel, ...)
{
	Barrier barrier;
	va_list ap;
	va_start (ap, sel);
	TovikCall c;
	OrvaObject *result = run (&c, self, sel, words_after (ap), 3, true, false);
	va_end (ap);
	structure_result (&c, result, address);
}

// One entry per result type is needed because i386 returns floating-point values on the x87 stack
// and 64-bit integers in a register pair, so the C return type decides where the caller finds the
// result.
#define TOVIK_VALUE_TRAMPOLINE(name, type, is_static) \
	type name (id self, SEL sel, ...) \
	{ \
		Barrier barrier; \
		va_list ap; \
		va_start (ap, sel); \
		TovikCall c; \
		OrvaObject *result = run (&c, self, sel, words_after (ap), 2, is_static, false); \
		va_end (ap); \
		return value_result<type> (result); \
	}

TOVIK_VALUE_TRAMPOLINE (tovik_fpret_single_trampoline, float, false)
TOVIK_VALUE_TRAMPOLINE (tovik_fpret_double_trampoline, double, false)
TOVIK_VALUE_TRAMPOLINE (tovik_longret_trampoline, int64_t, false)
TOVIK_VALUE_TRAMPOLINE (tovik_static_fpret_single_trampoline, float, true)
TOVIK_VALUE_TRAMPOLINE (tovik_static_fpret_double_trampoline, double, true)
TOVIK_VALUE_TRAMPOLINE (tovik_static_longret_trampoline, int64_t, true)

#define ENTRY(name) (void *) (name)

TovikTrampolines trampolines = {
	ENTRY (tovik_trampoline),
	ENTRY (tovik_stret_trampoline),
	ENTRY (tovik_fpret_single_trampoline),
	ENTRY (tovik_fpret_double_trampoline),
	ENTRY (tovik_release_trampoline),
	ENTRY (tovik_retain_trampoline),
	ENTRY (tovik_dealloc_trampoline),
	ENTRY (tovik_static_trampoline),
	ENTRY (tovik_ctor_trampoline),
	ENTRY (tovik_x86_double_abi_stret_trampoline),
	ENTRY (tovik_static_fpret_single_trampoline),
	ENTRY (tovik_static_fpret_double_trampoline),
	ENTRY (tovik_static_stret_trampoline),
	ENTRY (tovik_static_x86_double_abi_stret_trampoline),
	ENTRY (tovik_longret_trampoline),
	ENTRY (tovik_static_longret_trampoline),
};
}
