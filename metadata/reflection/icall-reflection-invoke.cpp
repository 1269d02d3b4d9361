/*
 * icall-reflection-invoke.cpp: the constructors of a type as reflection objects and invoking a
 * method through its reflection object: what Activator needs to run `new T()` on a class.
 */
#include <string.h>

#include <alloca.h>
#include <stddef.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/attributes.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"

/* The class library's binding flags this file reads. */
enum {
	// Each flag is a single bit, so a caller ORs them and the filter tests them with AND: 20 is 4
	// | 16, the public instance constructors.
	BFLAGS_INSTANCE = 4,
	BFLAGS_STATIC = 8,
	BFLAGS_PUBLIC = 16,
	BFLAGS_NON_PUBLIC = 32,
};

// A method must match one flag from each pair, access and kind. A mask that leaves out a whole
// pair, such as 16 alone, selects nothing.
static gboolean
constructor_passes (OrvaMethod *method, guint32 bflags)
{
	if (!orva_reflection_is_constructor_name (method->name))
		return FALSE;
	// Access is a multi-value field, not a set of bits, hence the mask and compare. Every level
	// other than public, such as private or family, counts as non-public.
	guint32 access = (method->flags & METHOD_ATTRIBUTE_MEMBER_ACCESS_MASK) == METHOD_ATTRIBUTE_PUBLIC ? BFLAGS_PUBLIC : BFLAGS_NON_PUBLIC;
	guint32 kind = (method->flags & METHOD_ATTRIBUTE_STATIC) ? BFLAGS_STATIC : BFLAGS_INSTANCE;
	return (bflags & access) && (bflags & kind);
}

/* A fresh System.Reflection.TargetException and the like, in the core library. */
/* The payload of a boxed value (just after the object header). */
static inline void *
box_data (OrvaObject *obj)
{
	// No type check happens here, so the caller must already know that obj is a boxed value and of
	// which type.
	return (guint8 *) obj + sizeof (OrvaObject);
}

static OrvaException *
reflection_exception (const char *name, const char *msg)
{
	// A NULL msg picks the form that passes no message, as the parameter count mismatch does.
	if (!msg)
		return orva_exception_from_name (orva_get_corlib (), "System.Reflection", name);
	return orva_exception_from_name_msg (orva_get_corlib (), "System.Reflection", name, msg);
}

// Only builds the exception; the caller still has to hand it to invoke_refused. The three strings
// are owned here and freed once the exception exists.
static OrvaException *
target_mismatch (OrvaClass *target_class, OrvaClass *method_class)
{
	char *target_name = orva_type_get_full_name (target_class);
	char *method_name = orva_type_get_full_name (method_class);
	char *msg = orvaeg_g_strdup_printf ("Object of type '%s' doesn't match target type '%s'", target_name, method_name);
	OrvaException *ex = reflection_exception ("TargetException", msg);
	orvaeg_g_free (msg);
	orvaeg_g_free (method_name);
	orvaeg_g_free (target_name);
	return ex;
}

// Returning NULL lets a caller store the failure and leave in one statement. The slot receives a
// managed reference, so the store goes through the write barrier.
static OrvaObject *
invoke_refused (OrvaException **exc, OrvaException *ex)
{
	orva_gc_wbarrier_generic_store (exc, (OrvaObject *) ex);
	return NULL;
}

/* `new T[...]` through an array class's constructor: the boxed Int32 arguments are the lengths,
 * or the lower bounds followed by the lengths. Anything but a boxed Int32 is refused rather than
 * read as one. */
static OrvaObject *
invoke_array_constructor (OrvaClass *klass, OrvaArray *params, OrvaException **exc)
{
	guint32 rank = klass->rank;
	guint32 n = (guint32) params->max_length;
	OrvaObject **args = (OrvaObject **) params->vector;
	// Every argument is checked before any is unboxed, and a null element is refused too. The
	// argument count is not checked here: ves_icall_InternalInvoke has already matched it to the
	// signature.
	for (guint32 i = 0; i < n; i++)
		if (!args [i] || orva_object_class (args [i]) != orva_defaults.int32_class)
			return invoke_refused (exc, orva_get_exception_argument (NULL, "Object type cannot be converted to target type."));
	uintptr_t *lengths = (uintptr_t *) alloca (rank * sizeof (uintptr_t));
	intptr_t *lower_bounds = NULL;
	guint32 first_length = 0;
	// For rank 2, arguments (1, 0, 3, 4) give lower bounds 1 and 0, then lengths 3 and 4 read from
	// index 2. With just (3, 4), lower_bounds stays NULL and lengths are read from index 0.
	if (n == rank * 2) {
		lower_bounds = (intptr_t *) alloca (rank * sizeof (intptr_t));
		for (guint32 i = 0; i < rank; i++)
			lower_bounds [i] = *(gint32 *) box_data (args [i]);
		first_length = rank;
	}
	// The cast through intptr_t sign-extends, so on a 64-bit platform -1 becomes the largest
	// uintptr_t, not 4294967295.
	for (guint32 i = 0; i < rank; i++)
		lengths [i] = (uintptr_t) (intptr_t) * (gint32 *) box_data (args [first_length + i]);
	return (OrvaObject *) orva_array_new_full (orva_object_domain (&params->obj), klass, lengths, lower_bounds);
}

extern "C" {

OrvaArray *
ves_icall_Type_GetConstructors_internal (OrvaObject *type, guint32 bflags, OrvaObject *reflected_type)
{
	static OrvaClass *ctor_info_class;
	OrvaDomain *domain = orva_object_domain (type);
	if (!ctor_info_class)
		ctor_info_class = orva_reflection_class ("ConstructorInfo");
	OrvaType *t = ((OrvaReflectionTypeObject *) type)->type;
	// A byref type yields an empty array, not NULL.
	if (t->byref)
		return orva_array_new (domain, ctor_info_class, 0);
	OrvaClass *klass = orva_class_from_orva_type (t);
	// Constructors are always taken from klass; refclass is only passed on to the method objects,
	// and falls back to klass when no reflected type is given.
	OrvaClass *refclass = reflected_type ? orva_class_from_orva_type (((OrvaReflectionTypeObject *) reflected_type)->type) : klass;

	/* Counted first, so that the objects go straight into a collector-visible array. */
	guint32 n = 0;
	gpointer iter = NULL;
	OrvaMethod *method;
	while ((method = orva_class_get_methods (klass, &iter)))
		if (constructor_passes (method, bflags))
			n++;
	// Tested after the first walk, so that a failure recorded during it is seen before the result
	// is allocated.
	if (klass->exception_type)
		orva_raise_exception (orva_class_get_exception_for_failure (klass));
	OrvaArray *res = orva_array_new (domain, ctor_info_class, n);
	guint32 j = 0;
	iter = NULL;
	// The iterator restarts from NULL and the same filter runs again, so both passes must agree.
	// The j < n test keeps the stores inside the array.
	while ((method = orva_class_get_methods (klass, &iter)) && j < n) {
		if (!constructor_passes (method, bflags))
			continue;
		OrvaObject *obj = orva_method_get_object (domain, method, refclass);
		orva_gc_wbarrier_set_arrayref (res, (OrvaObject **) res->vector + j, obj);
		j++;
	}
	return res;
}

/* CoreCLR mode: transparent callers may not invoke critical or inaccessible methods. */
#pragma weak orva_security_get_mode
#pragma weak orva_security_core_clr_reflection_access_method_failure

OrvaObject *
ves_icall_InternalInvoke (OrvaObject *method_object, OrvaObject *target, OrvaArray *params, OrvaException **exc)
{
	OrvaMethod *m = ((OrvaReflectionMethodRecord *) method_object)->method;
	// Taken before virtual dispatch, so the arguments are counted against the method the caller
	// named, not an override.
	OrvaMethodSignature *sig = orva_method_signature (m);
	void *obj = target;
	*exc = NULL;
	// Both symbols are weak and their addresses are null if nothing defines them, so each is
	// tested before it is called.
	if (orva_security_get_mode && orva_security_get_mode () == 1 &&
	        orva_security_core_clr_reflection_access_method_failure) {
		OrvaObject *failure = orva_security_core_clr_reflection_access_method_failure (m);
		if (failure)
			return invoke_refused (exc, (OrvaException *) failure);
	}

	if (!(m->flags & METHOD_ATTRIBUTE_STATIC)) {
		// The class may have no recorded failure even though its vtable is missing; the execution
		// engine exception then ensures exc is never left empty on this path.
		if (!orva_class_vtable_full (orva_object_domain (method_object), m->klass, FALSE)) {
			OrvaException *failure = orva_class_get_exception_for_failure (m->klass);
			if (!failure)
				failure = orva_get_exception_execution_engine ("The method's class could not be loaded.");
			return invoke_refused (exc, failure);
		}
		if (target) {
			// This must precede the virtual lookup, which relies on target being an instance of
			// the method's class.
			if (!orva_object_isinst (target, m->klass))
				return invoke_refused (exc, target_mismatch (orva_object_class (target), m->klass));
			// From here m may belong to a derived class. If a struct overrides the method, it
			// expects a pointer to the raw value, so obj moves past the header; otherwise the
			// boxed object itself is passed.
			m = orva_object_get_virtual_method (target, m);
			if (m->klass->valuetype)
				obj = box_data (target);
		} else if (strcmp (m->name, ".ctor") && !m->wrapper_type) {
			// A null target is let through for a constructor, where it asks for a new object, and
			// for wrapper methods.
			return invoke_refused (exc, reflection_exception ("TargetException", "Non-static method requires a target."));
		}
	}

	if (sig->ret->byref)
		return invoke_refused (exc, orva_get_exception_not_supported ("Cannot invoke method returning ByRef type via reflection"));
	// A NULL params array counts as zero arguments.
	guint32 count = params ? (guint32) params->max_length : 0;
	if (count != sig->param_count)
		return invoke_refused (exc, reflection_exception ("TargetParameterCountException", NULL));
	gboolean is_ctor = !strcmp (m->name, ".ctor");
	// With a target, the constructor runs on an existing object, so an abstract class is refused
	// only when a new one would be needed.
	if (is_ctor && !target && (m->klass->flags & TYPE_ATTRIBUTE_ABSTRACT))
		return invoke_refused (exc, reflection_exception ("TargetException", "Cannot invoke constructor of an abstract class."));
	OrvaAssembly *assembly = m->klass->image ? m->klass->image->assembly : NULL;
	if (assembly && assembly->ref_only)
		return invoke_refused (exc, orva_get_exception_invalid_operation ("It is illegal to invoke a method on a type loaded using the ReflectionOnly api."));

	// Array classes branch off here because the size of the new object comes from the arguments.
	if (is_ctor && m->klass->rank && params)
		return invoke_array_constructor (m->klass, params, exc);
	// NULL is passed in place of exc, so exc carries only the refusals made in this file.
	return orva_runtime_invoke_array (m, obj, params, NULL);
}

} /* extern "C" */
