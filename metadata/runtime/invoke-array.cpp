/*
 * invoke-array.cpp: calls into managed code with the arguments as an object array (reflection's
 * Invoke and call messages). Apart from invoke.cpp so that programs using only the plain hooks do
 * not pull in the exception constructors and the boxing helpers.
 */
#include "metadata/runtime/invoke.h"

#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/reflection/reflection-objects.h"

/* The exception of a refused call: stored for a caller that asked for it, else raised. */
static OrvaObject *
invoke_array_fail (OrvaException *ex, OrvaObject **exc)
{
	// Without an exc slot the exception is raised here, and the store below relies on that call
	// not returning.
	if (!exc)
		orva_raise_exception (ex);
	*exc = (OrvaObject *) ex;
	return NULL;
}

static OrvaException *
wrong_argument (void)
{
	return orva_get_exception_argument (NULL, "Object type cannot be converted to target type.");
}

/* A new instance of klass in the current domain, or NULL with *failure set. */
static OrvaObject *
new_instance (OrvaClass *klass, OrvaException **failure)
{
	OrvaDomain *domain = orva_domain_get ();
	// The vtable is requested before the allocation, so a class that cannot be set up ends in
	// *failure.
	if (!orva_class_vtable (domain, klass)) {
		*failure = orva_class_get_exception_for_failure (klass);
		// The class may have no recorded exception; a type load exception then stands in, because
		// the callers pass *failure on as the reason for the NULL result.
		if (!*failure)
			*failure = orva_get_exception_type_load (orva_string_new (domain, orva_class_get_name (klass)), NULL);
		return NULL;
	}
	return orva_object_new (domain, klass);
}

// A null reference gives FALSE too, so a caller that accepts null has to test for it first, as the
// ORVA_TYPE_PTR case does.
static gboolean
is_boxed_intptr (OrvaObject *o)
{
	return o && o->vtable->klass == orva_defaults.int_class;
}

/* A pointer result becomes a System.Reflection.Pointer of the return type. */
static OrvaObject *
box_pointer_result (OrvaObject *res, OrvaType *ret, OrvaObject **exc)
{
	// Both are looked up at the first non-null pointer result and kept; box_method is the one
	// tested, so it is set last.
	static OrvaClass *pointer_class;
	static OrvaMethod *box_method;
	if (!res)
		return NULL;
	orvaeg_assert (res->vtable->klass == orva_defaults.int_class);
	if (!box_method) {
		pointer_class = orva_class_from_name (orva_get_corlib (), "System.Reflection", "Pointer");
		orvaeg_assert (pointer_class);
		box_method = orva_class_get_method_from_name (pointer_class, "Box", 2);
		orvaeg_assert (box_method);
	}
	void *params [2];
	// A pointer parameter takes the pointer itself in its params entry, not the address of a
	// variable holding it; the ORVA_TYPE_PTR case fills pa the same way.
	params [0] = *(void **) orva_object_unbox (res);
	params [1] = orva_type_get_object (orva_domain_get (), ret);
	OrvaObject *box_exc = NULL;
	// The exception goes into a local first, so that invoke_array_fail can store or raise it as
	// the outer caller chose.
	OrvaObject *boxed = orva_runtime_invoke (box_method, NULL, params, &box_exc);
	if (box_exc)
		return invoke_array_fail ((OrvaException *) box_exc, exc);
	return boxed;
}

/* One argument pointer for a value-type parameter; may replace the array's element. */
static gboolean
value_type_argument (OrvaArray *args, int i, OrvaType *t, OrvaClass *klass, void **slot, gboolean *byref_nullables,
        OrvaException **failure)
{
	OrvaObject **elements = (OrvaObject **) orva_array_addr_with_size (args, sizeof (gpointer), 0);
	// A Nullable is passed as its boxed form: null for no value, else a box of the underlying
	// type. For Nullable<int> a boxed Int32 is accepted and handed over as the object itself,
	// without unboxing.
	if (orva_class_is_nullable (klass)) {
		OrvaObject *e = elements [i];
		if (e && e->vtable->klass != orva_class_get_nullable_param (klass)) {
			*failure = wrong_argument ();
			return FALSE;
		}
		*slot = e;
		if (t->byref)
			*byref_nullables = TRUE;
		return TRUE;
	}
	// Null for a plain value type means its default: an int parameter gets a fresh box holding 0,
	// which also replaces the null in the caller's array.
	if (!elements [i]) {
		OrvaObject *fresh = new_instance (klass, failure);
		if (!fresh)
			return FALSE;
		orva_gc_wbarrier_set_arrayref (args, &elements [i], fresh);
	}
	OrvaObject *e = elements [i];
	// The class must match exactly, with no widening: a boxed Int16 is refused for an Int32
	// parameter.
	if (!e->vtable->klass->valuetype || e->vtable->klass != klass) {
		*failure = wrong_argument ();
		return FALSE;
	}
	if (t->byref) {
		/* The callee writes into a private copy that the caller reads back from the array. */
		OrvaObject *copy = orva_value_box (orva_domain_get (), klass, orva_object_unbox (e));
		// The caller's own box stays unchanged: if it holds 5 and the callee writes 7, the array
		// ends up with a new box holding 7.
		orva_gc_wbarrier_set_arrayref (args, &elements [i], copy);
		e = copy;
	}
	*slot = orva_object_unbox (e);
	return TRUE;
}

#define INVOKE_ARRAY_STACK_ARGS 16

// Converts each array element to the form orva_runtime_invoke expects, then runs the method or
// constructor. An entry of pa is the address of the data for a value type, the object for a
// reference, or the raw pointer for a pointer type. The array may be changed on the way, even when
// a later argument is refused.
extern "C" OrvaObject *
orva_runtime_invoke_array (OrvaMethod *method, void *obj, OrvaArray *params, OrvaObject **exc)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	int count = params ? (int) params->max_length : 0;
	/* The Nullable constructor alone may be called without its argument (it then gives NULL). */
	gboolean nullable_without_args = !params && orva_class_is_nullable (method->klass);
	if (count != sig->param_count && !nullable_without_args)
		return invoke_array_fail (orva_exception_from_name (orva_get_corlib (), "System.Reflection",
		                                  "TargetParameterCountException"),
		        exc);
	void *stack_args [INVOKE_ARRAY_STACK_ARGS];
	// Up to 16 arguments use the stack array, 17 or more a heap block that is released at done.
	void **pa = count <= INVOKE_ARRAY_STACK_ARGS ? stack_args : (void **) orvaeg_malloc0 (sizeof (void *) * count);
	gboolean byref_nullables = FALSE;
	OrvaException *failure = NULL;
	OrvaObject **elements = params ? (OrvaObject **) orva_array_addr_with_size (params, sizeof (gpointer), 0) : NULL;
	// The stack array starts uninitialized, so each case must either fill pa [i] or set failure,
	// which ends the loop and prevents the call.
	for (int i = 0; i < count && !failure; ++i) {
		OrvaType *t = sig->params [i];
		switch (t->type) {
		case ORVA_TYPE_BOOLEAN:
		case ORVA_TYPE_CHAR:
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
		case ORVA_TYPE_R4:
		case ORVA_TYPE_R8:
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
		case ORVA_TYPE_VALUETYPE:
			value_type_argument (params, i, t, orva_class_from_orva_type (t), &pa [i], &byref_nullables, &failure);
			break;
		// A generic instance can be either kind, so its class decides: List<int> goes as a
		// reference, Nullable<int> as a value type.
		case ORVA_TYPE_GENERICINST: {
			OrvaClass *klass = orva_class_from_orva_type (t);
			if (klass->valuetype)
				value_type_argument (params, i, t, klass, &pa [i], &byref_nullables, &failure);
			else
				pa [i] = t->byref ? (void *) &elements [i] : (void *) elements [i];
			break;
		}
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_ARRAY:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
			// By reference, the callee gets the address of the array element, so what it stores is
			// in the caller's array without any copying back.
			pa [i] = t->byref ? (void *) &elements [i] : (void *) elements [i];
			break;
		case ORVA_TYPE_PTR:
			if (!elements [i])
				pa [i] = NULL;
			else if (!is_boxed_intptr (elements [i]))
				failure = wrong_argument ();
			else
				pa [i] = *(void **) orva_object_unbox (elements [i]);
			break;
		default:
			/* A typed reference, a function pointer or a type variable: no object carries one. */
			failure = orva_get_exception_not_supported ("A parameter of this type cannot be passed in an argument array.");
		}
	}

	OrvaObject *res = NULL;
	OrvaClass *klass = method->klass;
	if (failure) {
		res = invoke_array_fail (failure, exc);
	} else if (strcmp (orva_method_get_name (method), ".ctor") == 0 && klass != orva_defaults.string_class) {
		// The Nullable constructor is not run: its result is the boxed argument, so constructing
		// Nullable<int> from 5 gives a boxed Int32 of 5.
		if (orva_class_is_nullable (klass)) {
			orvaeg_assert (!obj);
			if (count > 0)
				res = orva_value_box (orva_domain_get (), orva_class_get_nullable_param (klass), pa [0]);
		} else if (!obj) {
			OrvaObject *made = new_instance (klass, &failure);
			if (!made) {
				res = invoke_array_fail (failure, exc);
			} else {
				// The constructor's own result is dropped; the new object is the result. A value
				// type's constructor works on the data inside the box.
				orva_runtime_invoke (method, klass->valuetype ? orva_object_unbox (made) : (void *) made, pa, exc);
				res = made;
			}
		} else if (klass->valuetype) {
			res = orva_value_box (orva_domain_get (), klass, obj);
			orva_runtime_invoke (method, obj, pa, exc);
		} else {
			orva_runtime_invoke (method, obj, pa, exc);
			res = (OrvaObject *) obj;
		}
	} else {
		if (orva_class_is_nullable (klass)) {
			OrvaObject *nullable = new_instance (klass, &failure);
			if (!nullable) {
				res = invoke_array_fail (failure, exc);
				goto done;
			}
			// Here obj points to a bare underlying value, while the method expects the Nullable
			// layout. The value is boxed, expanded into a temporary Nullable, and that one's data
			// becomes the instance.
			OrvaObject *boxed = orva_value_box (orva_domain_get (), orva_class_get_nullable_param (klass), obj);
			orva_nullable_init ((guint8 *) orva_object_unbox (nullable), boxed, klass);
			obj = orva_object_unbox (nullable);
		}
		res = orva_runtime_invoke (method, obj, pa, exc);
		// After an exception there is no pointer to wrap; exc is read only if the caller supplied
		// it.
		if (sig->ret->type == ORVA_TYPE_PTR && !(exc && *exc))
			res = box_pointer_result (res, sig->ret, exc);
		if (byref_nullables) {
			// These arguments went in as objects rather than as element addresses, so their pa
			// entries are stored back into the array after the call.
			for (int i = 0; i < count; ++i) {
				OrvaType *t = sig->params [i];
				if (t->byref && t->type == ORVA_TYPE_GENERICINST && orva_class_is_nullable (orva_class_from_orva_type (t)))
					orva_gc_wbarrier_set_arrayref (params, &elements [i], (OrvaObject *) pa [i]);
			}
		}
	}
done:
	if (pa != stack_args)
		orvaeg_g_free (pa);
	return res;
}
