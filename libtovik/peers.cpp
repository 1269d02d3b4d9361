// peers.cpp: managed peers of native objects and native objects of managed ones, and the checks
// that fail a conversion loudly, naming the selector, the managed method and the parameter.
#include "peers.h"

#include <stddef.h>

#include "bridge-init.h"
#include "exceptions.h"
#include "identity.h"
#include "startup.h"

#include "metadata/loader/image-name.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-info.h"
#include "mini/driver/jit-startup.h"
#include "orvaeg/orvaeg.h"
#include "utils/orva-error.h"

namespace {

// Turns native pointers into managed peers and back, and raises managed exceptions when a
// conversion finds nothing or the wrong type. Native to managed tries the GC handle stored on the
// object first and calls the managed side only when that gives no usable answer. Managed to native
// reads a field for NSObject descendants and calls a getter for INativeObject implementers. The
// check functions take the result of such a lookup and return quietly or do not return at all.
// Entry points that accept a raw pointer attach the calling thread first, since a thread without a
// domain may be making the call.
void
attach_if_foreign (void)
{
	if (orva_domain_get () == NULL)
		orva_jit_thread_attach (NULL);
}

// Asks by message, so a class that overrides "class", as key-value-observing subclasses do,
// reports the class it stands in for. raise_no_peer uses object_getClass instead and sees the
// actual one.
Class
class_of (id obj)
{
	return (Class) STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (obj, sel_registerName ("class"));
}

// One bit per interface id: id 13 is bit 5 of byte 1 (13 >> 3 = 1, 13 & 7 = 5, mask 32). The
// comparison with max_interface_id has to come before the read, or a larger id would index past
// the bitmap.
bool
implements_interface (OrvaClass *klass, OrvaClass *iface)
{
	return klass->interface_bitmap != NULL && iface->interface_id <= klass->max_interface_id &&
	        (klass->interface_bitmap [iface->interface_id >> 3] & (1 << (iface->interface_id & 7))) != 0;
}

// Raises System.Exception for a native object that has no managed peer and cannot get one.
[[noreturn]] void
raise_no_peer (id obj, SEL sel, OrvaMethod *method, bool with_index, int32_t index)
{
	char *type_name = tovik_lookup_managed_type_name (object_getClass (obj));
	char *method_name = orva_method_full_name (method, TRUE);
	const char *format = with_index
	        ? "Failed to marshal the Objective-C object 0x%x (type: %s). Could not find an existing managed instance for this object, nor was it possible to create a new managed instance (because the type '%s' does not have a constructor that takes one IntPtr argument).\nAdditional information:\n\tSelector: %s\n\tMethod: %s\n\tParameter: %i\n"
	        : "Failed to marshal the Objective-C object 0x%x (type: %s). Could not find an existing managed instance for this object, nor was it possible to create a new managed instance (because the type '%s' does not have a constructor that takes one IntPtr argument).\nAdditional information:\n\tSelector: %s\n\tMethod: %s\n";
	// The shorter format has no %i, so the index passed last is simply ignored there.
	char *message = orvaeg_g_strdup_printf (format, (unsigned) (uintptr_t) obj, object_getClassName (obj),
	        type_name, sel_getName (sel), method_name, index);
	// The texts are freed here and the message below before the raise, because nothing after
	// orva_raise_exception runs.
	orvaeg_g_free (type_name);
	orvaeg_g_free (method_name);
	OrvaException *exc = tovik_create_exception (message);
	orvaeg_g_free (message);
	orva_raise_exception (exc);
}

// Takes ownership of message, so callers build it on the heap and must not free it themselves.
[[noreturn]] void
raise_invalid_cast (char *message)
{
	OrvaException *exc = orva_exception_from_name_msg (orva_get_corlib (), "System", "InvalidCastException", message);
	orvaeg_g_free (message);
	orva_raise_exception (exc);
}

} // namespace

extern "C" {
// The supertypes table runs from the root down, with a class of depth n at slot n - 1. For a
// parent of depth 2 and a class of depth 4, slot 1 of the class's table must hold the parent. The
// depth test goes first so that a class nearer the root than the parent is never indexed. A class
// counts as its own parent.
bool
orva_class_has_parent_fast (OrvaClass *klass, OrvaClass *parent)
{
	return klass->idepth >= parent->idepth && klass->supertypes [parent->idepth - 1] == parent;
}

bool
orva_class_has_parent (OrvaClass *klass, OrvaClass *parent)
{
	// Both tables are built on demand: the fast test reads slots of klass and the depth of parent,
	// which must be set up by then.
	if (klass->supertypes == NULL)
		orva_class_setup_supertypes (klass);
	if (parent->supertypes == NULL)
		orva_class_setup_supertypes (parent);
	return orva_class_has_parent_fast (klass, parent);
}

id
tovik_get_handle (OrvaObject *obj)
{
	if (obj == NULL)
		return nil;
	OrvaClass *klass = orva_object_get_class (obj);
	// Tested before the interface, so an NSObject descendant costs one field read and runs no
	// managed code.
	if (orva_class_has_parent (klass, tovik_nsobject_class)) {
		id handle = nil;
		orva_field_get_value (obj, tovik_nsobject_handle_field, &handle);
		return handle;
	}
	if (implements_interface (klass, tovik_inativeobject_class)) {
		// The virtual lookup finds the getter of the object's own class; its boxed result holds
		// the native pointer, which is read straight out of the box.
		OrvaMethod *getter = orva_object_get_virtual_method (obj, tovik_inativeobject_get_handle);
		OrvaObject *boxed = orva_runtime_invoke (getter, obj, NULL, NULL);
		return *(id *) orva_object_unbox (boxed);
	}
	char *message = orvaeg_g_strdup_printf ("Unable to marshal from %s.%s to an Objective-C object. The managed class must either inherit from NSObject or implement INativeObject.",
	        orva_class_get_namespace (klass), orva_class_get_name (klass));
	OrvaException *exc = orva_get_exception_execution_engine (message);
	orvaeg_g_free (message);
	orva_raise_exception (exc);
}

// Handle 0 means that no peer is recorded on the object. A non-zero handle is final here: if its
// target is gone the result is NULL, with no second lookup, and check_for_gced_object or
// tovik_verify_parameter can report it.
OrvaObject *
get_managed_object_for_ptr_fast (id ptr, bool flag)
{
	uint32_t gchandle = get_gchandle (ptr);
	if (gchandle != 0)
		return orva_gchandle_get_target (gchandle);
	void *lookup = flag ? tovik_get_nsobject : tovik_try_get_or_construct_nsobject;
	return ((OrvaObject * (*) (id)) lookup) (ptr);
}

OrvaObject *
get_managed_object_for_ptr (id ptr, bool flag)
{
	if (ptr == nil)
		return NULL;
	attach_if_foreign ();
	return get_managed_object_for_ptr_fast (ptr, flag);
}

// A peer found through the handle is returned only if it is an instance of type. A missing peer or
// one of another type goes to the managed side, which gets type as a reflection object. Early
// returns leave *created false.
OrvaObject *
get_nsobject_with_type_for_ptr_created (id ptr, bool flag, OrvaType *type, bool *created)
{
	(void) flag;
	*created = false;
	if (ptr == nil)
		return NULL;
	attach_if_foreign ();
	uint32_t gchandle = get_gchandle (ptr);
	if (gchandle != 0) {
		OrvaObject *target = orva_gchandle_get_target (gchandle);
		if (target != NULL && orva_object_isinst (target, orva_class_from_orva_type (type)) != NULL)
			return target;
	}
	// The managed side writes one byte.
	uint8_t made = 0;
	OrvaObject *type_object = orva_type_get_object (orva_domain_get (), type);
	OrvaObject *peer = ((OrvaObject * (*) (id, OrvaObject *, uint8_t *)) tovik_get_nsobject_with_type) (ptr,
	        type_object, &made);
	*created = made != 0;
	return peer;
}

OrvaObject *
get_nsobject_with_type_for_ptr (id ptr, bool flag, OrvaType *type)
{
	bool created;
	return get_nsobject_with_type_for_ptr_created (ptr, flag, type, &created);
}

// A null expected class means there is nothing to check. obj must not be null, since the failure
// path reads its class for the message; the callers here test it beforehand.
void
tovik_verify_cast (OrvaClass *expected, OrvaObject *obj, Class objc_class, SEL sel, OrvaMethod *method)
{
	if (expected == NULL || orva_object_isinst (obj, expected) != NULL)
		return;
	char *from = orva_type_get_full_name (orva_object_get_class (obj));
	char *to = orva_type_get_full_name (expected);
	char *method_name = orva_method_full_name (method, TRUE);
	char *message = orvaeg_g_strdup_printf ("Unable to cast object of type '%s' (Objective-C type: '%s') to type '%s'.\nAdditional information:\n\tSelector: %s\n\tMethod: %s\n",
	        from, class_getName (objc_class), to, sel_getName (sel), method_name);
	orvaeg_g_free (from);
	orvaeg_g_free (to);
	orvaeg_g_free (method_name);
	raise_invalid_cast (message);
}

// obj is the peer looked up for self, and it must be an instance of the class that declares method
// before method can be invoked on it.
void
check_for_gced_object (OrvaObject *obj, SEL sel, id self, OrvaMethod *method)
{
	if (obj != NULL) {
		tovik_verify_cast (orva_method_get_class (method), obj, class_of (self), sel, method);
		return;
	}
	raise_no_peer (self, sel, method, false, 0);
}

void
tovik_verify_parameter (OrvaObject *obj, SEL sel, id self, id arg, int32_t index, OrvaClass *expected,
        OrvaMethod *method)
{
	(void) self;
	// A nil argument is a valid null parameter, so a null obj is an error only when arg is not
	// nil.
	if (arg == nil)
		return;
	if (obj != NULL) {
		tovik_verify_cast (expected, obj, class_of (arg), sel, method);
		return;
	}
	raise_no_peer (arg, sel, method, true, index);
}

// Subclasses of expected pass. A nil obj answers 0 to the message and so fails, unlike in
// tovik_verify_parameter.
void
tovik_check_objc_type (id obj, Class expected, SEL sel, id self, int32_t index, OrvaMethod *method)
{
	(void) self;
	BOOL kind = STANDIN_FN_CAST (BOOL (*) (id, SEL, Class), objc_msgSend) (obj, sel_registerName ("isKindOfClass:"),
	        expected);
	if (kind)
		return;
	char *method_name = orva_method_full_name (method, TRUE);
	char *message = orvaeg_g_strdup_printf ("Failed to marshal the Objective-C object 0x%x (type: %s), expected an object of type %s.\nAdditional information:\n\tSelector: %s\n\tMethod: %s\n\tParameter: %i\n",
	        (unsigned) (uintptr_t) obj, object_getClassName (obj), class_getName (expected), sel_getName (sel),
	        method_name, index);
	orvaeg_g_free (method_name);
	raise_invalid_cast (message);
}

char *
tovik_lookup_managed_type_name (Class klass)
{
	OrvaClass *runtime_class = get_class_from_name (tovik_use_new_assemblies ? "ObjCRuntime" : "Tovik.ObjCRuntime", "Class");
	OrvaMethod *lookup = orva_class_get_method_from_name (runtime_class, "LookupFullName", -1);
	// The argument array holds addresses of values, hence &klass rather than klass.
	void *args [] = { &klass };
	OrvaObject *name = orva_runtime_invoke (lookup, NULL, args, NULL);
	if (name == NULL)
		return NULL;
	OrvaError error;
	orva_error_init (&error);
	char *text = orva_string_to_utf8_checked ((OrvaString *) name, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		return NULL;
	}
	return text;
}

// The signature offers its parameters only through an iterator, so index 2 takes three steps. A
// negative index takes none and gives NULL.
OrvaType *
tovik_get_parameter_type (OrvaMethod *method, int32_t index)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	gpointer iter = NULL;
	OrvaType *type = NULL;
	for (int32_t i = 0; i <= index; i++)
		type = orva_signature_get_params (sig, &iter);
	return type;
}
}
