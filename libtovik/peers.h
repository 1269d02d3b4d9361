// peers.h: managed peers of native objects and back, and the checks that a conversion found the
// right peer, failing with managed exceptions that name the selector, method and parameter.
#ifndef TOVIK_PEERS_H
#define TOVIK_PEERS_H

#include <stdint.h>

#include "metadata/runtime/object-internals.h"
#include "platform/objc/runtime.h"

extern "C" {
// The candidate is the class or one of its ancestors.
bool orva_class_has_parent (OrvaClass *klass, OrvaClass *parent);
// The same, for classes whose supertypes tables exist.
bool orva_class_has_parent_fast (OrvaClass *klass, OrvaClass *parent);

// The native object of a managed NSObject or INativeObject; NULL for null. Raises
// ExecutionEngineException for any other class.
id tovik_get_handle (OrvaObject *obj);

// The managed peer of a native object (flag set: only an existing peer is asked for from the
// managed side; clear: one is constructed when there is none); NULL for NULL.
OrvaObject *get_managed_object_for_ptr (id ptr, bool flag);
// The same without the null test and the thread attach.
OrvaObject *get_managed_object_for_ptr_fast (id ptr, bool flag);
// The peer of a native object as an instance of type; *created tells whether the managed side
// made it for this call. The flag has no effect.
OrvaObject *get_nsobject_with_type_for_ptr (id ptr, bool flag, OrvaType *type);
OrvaObject *get_nsobject_with_type_for_ptr_created (id ptr, bool flag, OrvaType *type, bool *created);

// Checks that raise a managed exception on failure; index is zero-based, the first argument after
// the selector being 0. self is not used.
void check_for_gced_object (OrvaObject *obj, SEL sel, id self, OrvaMethod *method);
void tovik_verify_parameter (OrvaObject *obj, SEL sel, id self, id arg, int32_t index, OrvaClass *expected,
        OrvaMethod *method);
void tovik_verify_cast (OrvaClass *expected, OrvaObject *obj, Class objc_class, SEL sel, OrvaMethod *method);
void tovik_check_objc_type (id obj, Class expected, SEL sel, id self, int32_t index, OrvaMethod *method);

// The full name of the managed type registered for an Objective-C class, as a new UTF-8 text
// (freed with orvaeg_g_free), or NULL.
char *tovik_lookup_managed_type_name (Class klass);
// The type of parameter index of a method; NULL past the last one.
OrvaType *tovik_get_parameter_type (OrvaMethod *method, int32_t index);

// The value of a string property of a managed object through its getter, as a new UTF-8 text;
// NULL when the getter is missing, throws or returns null.
char *fetch_virt_property (OrvaObject *object, const char *getter);
}

#endif
