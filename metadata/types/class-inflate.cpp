/*
 * class-inflate.cpp: instantiating types and methods for a generic context, and the small
 * queries on contexts, containers, nullable instances and enums.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-info.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-records.h"
#include "utils/orva-counters.h"

/* Inflation that produced a new record ("Inflated types"). */
static gint32 inflated_types_count;

static OrvaType *
dup_into (OrvaImage *image, const OrvaType *type)
{
	return orva_metadata_type_dup (image, type);
}

static const char *
param_name (OrvaGenericParam *param)
{
	// Used only in error texts, where a parameter without an owner or name must still give a
	// printable string.
	return param->owner && param->name ? param->name : "";
}

static OrvaType *
inflate_param (OrvaImage *image, OrvaType *type, OrvaGenericInst *inst, gboolean mvar,
        OrvaError *error)
{
	OrvaGenericParam *param = type->data.generic_param;
	// No arguments for this kind of parameter is not an error. NULL with a clean error tells the
	// caller to leave the type as it is, so T stays T when only method arguments are given.
	if (!inst)
		return NULL;
	const char *kind = mvar ? "MVAR" : "VAR";
	// Numbers count from 0, so with two arguments the valid ones are 0 and 1, and number 2 is
	// reported as a bad image.
	if (param->num >= inst->type_argc) {
		orva_error_set_bad_image (error, image, "%s %d (%s) cannot be expanded in this context with %d instantiations",
		        kind, param->num, param_name (param), inst->type_argc);
		return NULL;
	}
	OrvaType *arg = inst->type_argv [param->num];
	if (arg->type == ORVA_TYPE_VOID) {
		orva_error_set_bad_image (error, image, "%s %d (%s) cannot be expanded with type 0x%x", kind, param->num,
		        param_name (param), arg->type);
		return NULL;
	}
	OrvaType *copy = dup_into (image, arg);
	// The by-reference flag and attributes belong to the place where the parameter is used, not to
	// the argument. A ref T with T = int must become ref int.
	copy->byref = type->byref;
	copy->attrs = type->attrs;
	return copy;
}

// Returns a new record if the context changed something. NULL has two meanings: with a clean error
// the type needs no change, with an error set inflation failed. Callers therefore have to look at
// the error before treating NULL as unchanged.
extern "C" OrvaType *
inflate_generic_type (OrvaImage *image, OrvaType *type, OrvaGenericContext *context,
        OrvaError *error)
{
	switch (type->type) {
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE: {
		// A generic definition named as a plain class stands for itself instantiated over its own
		// parameters. Inflating List<T> with T = int thus turns a class record into a generic
		// instance record.
		OrvaClass *klass = type->data.klass;
		OrvaGenericContainer *container = klass ? klass->generic_container : NULL;
		if (!container)
			return NULL;
		OrvaGenericInst *own = container->context.class_inst;
		if (!own)
			return NULL;
		OrvaGenericInst *inst = orva_metadata_inflate_generic_inst (own, context, error);
		// Getting the same instance back means that the context replaced nothing, so no new type
		// is made.
		if (!orva_error_ok (error) || !inst || inst == own)
			return NULL;
		/* Instances of definitions built at run time are ordinary instances too. */
		OrvaGenericClass *gclass = orva_metadata_lookup_generic_class (klass, inst, FALSE);
		OrvaType *copy = dup_into (image, type);
		copy->type = ORVA_TYPE_GENERICINST;
		copy->data.generic_class = gclass;
		return copy;
	}
	case ORVA_TYPE_VAR:
		return inflate_param (image, type, context->class_inst, FALSE, error);
	case ORVA_TYPE_MVAR:
		return inflate_param (image, type, context->method_inst, TRUE, error);
	case ORVA_TYPE_SZARRAY: {
		OrvaClass *eclass = type->data.klass;
		// The element type is only a step towards its class, so it is made without an image and
		// released after the lookup. If the element needs no change, neither does the array.
		OrvaType *inflated = inflate_generic_type (NULL, &eclass->byval_arg, context, error);
		if (!inflated || !orva_error_ok (error))
			return NULL;
		OrvaClass *nclass = orva_class_from_orva_type (inflated);
		orva_metadata_free_type (inflated);
		if (!nclass)
			return NULL;
		OrvaType *copy = dup_into (image, type);
		copy->data.klass = nclass;
		return copy;
	}
	case ORVA_TYPE_ARRAY: {
		OrvaClass *eclass = type->data.array->element_class;
		OrvaType *inflated = inflate_generic_type (NULL, &eclass->byval_arg, context, error);
		if (!inflated || !orva_error_ok (error))
			return NULL;
		OrvaClass *nclass = orva_class_from_orva_type (inflated);
		orva_metadata_free_type (inflated);
		if (!nclass)
			return NULL;
		OrvaType *copy = dup_into (image, type);
		// The array record gets its own copy before element_class is replaced; writing through a
		// shared one would change the original type too.
		copy->data.array = orva_dup_array_type (image, type->data.array);
		copy->data.array->element_class = nclass;
		return copy;
	}
	case ORVA_TYPE_GENERICINST: {
		OrvaGenericClass *gclass = type->data.generic_class;
		OrvaGenericInst *own = gclass->context.class_inst;
		// An instance without open arguments, such as List<int>, cannot change, so the work is
		// skipped.
		if (!own || !own->is_open)
			return NULL;
		OrvaGenericInst *inst = orva_metadata_inflate_generic_inst (own, context, error);
		if (!orva_error_ok (error) || !inst)
			return NULL;
		if (inst != own)
			gclass = orva_metadata_lookup_generic_class (gclass->container_class, inst, gclass->is_dynamic);
		// If the lookup leads back to the same generic class, the type is unchanged and the caller
		// can keep using the original.
		if (gclass == type->data.generic_class)
			return NULL;
		OrvaType *copy = dup_into (image, type);
		copy->data.generic_class = gclass;
		return copy;
	}
	default:
		/* Pointers, function pointers and the rest are never inflated. */
		return NULL;
	}
}

extern "C" OrvaType *
orva_class_inflate_generic_type_with_mempool (OrvaImage *image, OrvaType *type,
        OrvaGenericContext *context, OrvaError *error)
{
	// The error is initialised here, so callers may pass an uninitialised one but must not expect
	// an earlier error to survive.
	orva_error_init (error);
	if (context) {
		OrvaType *inflated = inflate_generic_type (image, type, context, error);
		if (!orva_error_ok (error))
			return NULL;
		if (inflated) {
			inflated_types_count++;
			return inflated;
		}
	}
	// Reached without a context or when nothing changed. The caller still gets a usable type, but
	// it may be a shared record, so it must not be modified.
	OrvaType *shared = orva_metadata_get_shared_type (type);
	return shared ? shared : dup_into (image, type);
}

extern "C" OrvaType *
orva_class_inflate_generic_type_checked (OrvaType *type, OrvaGenericContext *context,
        OrvaError *error)
{
	return orva_class_inflate_generic_type_with_mempool (NULL, type, context, error);
}

extern "C" OrvaType *
orva_class_inflate_generic_type (OrvaType *type, OrvaGenericContext *context)
{
	OrvaError error;
	OrvaType *result = orva_class_inflate_generic_type_checked (type, context, &error);
	// The reason for a failure is dropped; callers see only NULL.
	orva_error_cleanup (&error);
	return result;
}

extern "C" OrvaClass *
orva_class_inflate_generic_class_checked (OrvaClass *gklass, OrvaGenericContext *context,
        OrvaError *error)
{
	// Goes through a temporary type record, which is released once its class is found. NULL means
	// that inflation failed, since an unchanged type still comes back as a record.
	OrvaType *inflated = orva_class_inflate_generic_type_checked (&gklass->byval_arg, context, error);
	if (!inflated)
		return NULL;
	OrvaClass *res = orva_class_from_orva_type (inflated);
	orva_metadata_free_type (inflated);
	return res;
}

extern "C" OrvaClass *
orva_class_inflate_generic_class (OrvaClass *gklass, OrvaGenericContext *context)
{
	/* Metadata decides whether this succeeds: a failure is an answer, not a broken invariant. */
	OrvaError error;
	OrvaClass *res = orva_class_inflate_generic_class_checked (gklass, context, &error);
	orva_error_cleanup (&error);
	return res;
}

/* ---------------------------------------------------------------------------------------
 * Methods.
 * ------------------------------------------------------------------------------------- */

extern "C" OrvaMethod *
orva_class_inflate_generic_method_full_checked (OrvaMethod *method, OrvaClass *klass_hint,
        OrvaGenericContext *context, OrvaError *error)
{
	orva_error_init (error);
	OrvaGenericContext tmp;
	// An already inflated method is taken back to its definition while its arguments are combined
	// with the new context. If M was inflated with T = U and the context says U = int, the result
	// is the definition of M with T = int.
	while (method->is_inflated) {
		OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
		OrvaGenericContext *mctx = &imethod->context;
		tmp.class_inst = mctx->class_inst ? orva_metadata_inflate_generic_inst (mctx->class_inst, context, error) : NULL;
		if (!orva_error_ok (error))
			return NULL;
		tmp.method_inst =
		        mctx->method_inst ? orva_metadata_inflate_generic_inst (mctx->method_inst, context, error) : NULL;
		if (!orva_error_ok (error))
			return NULL;
		// The context changes none of the arguments, so this method is already the answer.
		if (orva_metadata_generic_context_equal (&tmp, mctx))
			return method;
		method = imethod->declaring;
		context = &tmp;
	}

	// Nothing to substitute: neither the method nor its class is generic in a way for which the
	// context has arguments.
	if (!((method->is_generic && context->method_inst) ||
	            (method->klass->generic_container && context->class_inst)))
		return method;

	// The record first serves as the key for the cache lookup and, on a miss, becomes the result.
	// Every exit that does not return it has to free it.
	OrvaMethodInflated *iresult = (OrvaMethodInflated *) orvaeg_malloc0 (sizeof (OrvaMethodInflated));
	iresult->context = *context;
	iresult->declaring = method;
	// Arguments the context lacks are filled in with the definition's own parameters, here and for
	// the class below, so that the cache key is complete.
	if (!context->method_inst && method->is_generic)
		iresult->context.method_inst = orva_method_get_generic_container (method)->context.method_inst;
	if (!context->class_inst) {
		orvaeg_assert (!method->klass->generic_class);
		if (method->klass->generic_container)
			iresult->context.class_inst = method->klass->generic_container->context.class_inst;
	}
	// From here on the context points into the record itself, not at the caller's context or the
	// local one.
	context = &iresult->context;

	// Held from the lookup until the new method is registered, so two threads cannot both miss and
	// create different records for the same instantiation.
	orva_loader_lock ();
	OrvaMethodInflated *cached = orva_method_inflated_lookup (iresult, FALSE);
	if (cached) {
		orva_loader_unlock ();
		orvaeg_g_free (iresult);
		return (OrvaMethod *) cached;
	}

	inflated_methods_size += sizeof (OrvaMethodInflated);
	// The signature is resolved before anything is copied, so a method whose signature cannot be
	// read fails here and is not registered.
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig) {
		char *name = orva_type_get_full_name (method->klass);
		orva_error_set_bad_image (error, method->klass->image, "Could not resolve signature of method %s:%s", name,
		        method->name);
		orvaeg_g_free (name);
		orva_loader_unlock ();
		orvaeg_g_free (iresult);
		return NULL;
	}

	OrvaMethod *result = &iresult->method.method;
	// A P/Invoke method is a larger record than a plain one, so the whole of it is copied to keep
	// its extra fields.
	if (method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL)
		iresult->method.pinvoke = *(OrvaMethodPInvoke *) method;
	else
		iresult->method.method = *method;
	// The copied signature is the definition's, still in terms of its type parameters, so the
	// instance must not keep it.
	result->signature = NULL;
	result->is_inflated = 1;
	result->is_generic = 0;
	result->dynamic = 0;
	result->is_mb_open = 0;
	if (!context->method_inst && method->is_generic) {
		result->is_generic = 1;
		orva_method_set_generic_container (result, orva_method_get_generic_container (method));
	}

	// The hint saves an inflation but is used only if it is an instance of the method's class with
	// the very same arguments; otherwise it is ignored.
	if (klass_hint && !(klass_hint->generic_class && klass_hint->generic_class->container_class == method->klass && klass_hint->generic_class->context.class_inst == context->class_inst))
		klass_hint = NULL;
	// This overwrites the class copied from the definition. Without a usable hint it becomes NULL,
	// which triggers the inflation below; a class that is not generic keeps the copied value.
	if (method->klass->generic_container)
		result->klass = klass_hint;
	if (!result->klass) {
		OrvaType *inflated = inflate_generic_type (NULL, &method->klass->byval_arg, context, error);
		if (!orva_error_ok (error)) {
			orva_loader_unlock ();
			orvaeg_g_free (iresult);
			return NULL;
		}
		// No inflated type and no error means that the context does not change the class.
		result->klass = inflated ? orva_class_from_orva_type (inflated) : method->klass;
		orva_metadata_free_type (inflated);
	}

	// Registered only now that the class is set, since later lookups hand out this record as it
	// stands.
	orva_method_inflated_lookup (iresult, TRUE);
	orva_loader_unlock ();
	return result;
}

extern "C" OrvaMethod *
orva_class_inflate_generic_method_full (OrvaMethod *method, OrvaClass *klass_hint,
        OrvaGenericContext *context)
{
	OrvaError error;
	OrvaMethod *res = orva_class_inflate_generic_method_full_checked (method, klass_hint, context, &error);
	// Unlike the class wrapper above, which quietly returns NULL, this one reports a failure
	// through orvaeg_error. Callers that must handle bad metadata should use the checked form.
	if (!orva_error_ok (&error))
		orvaeg_error ("Could not inflate generic method due to %s", orva_error_get_message (&error));
	return res;
}

extern "C" OrvaMethod *
orva_class_inflate_generic_method (OrvaMethod *method, OrvaGenericContext *context)
{
	return orva_class_inflate_generic_method_full (method, NULL, context);
}

extern "C" OrvaMethod *
orva_get_inflated_method (OrvaMethod *method)
{
	return method;
}

/* ---------------------------------------------------------------------------------------
 * Contexts and containers.
 * ------------------------------------------------------------------------------------- */

extern "C" {
OrvaGenericContext *
orva_generic_class_get_context (OrvaGenericClass *gclass)
{
	// Points into the generic class, so it is valid only as long as that class is.
	return &gclass->context;
}

OrvaGenericContext *
orva_class_get_context (OrvaClass *klass)
{
	return klass->generic_class ? &klass->generic_class->context : NULL;
}

OrvaGenericContainer *
orva_class_get_generic_container (OrvaClass *klass)
{
	orvaeg_assert (klass->is_generic);
	return klass->generic_container;
}

OrvaGenericClass *
orva_class_get_generic_class (OrvaClass *klass)
{
	orvaeg_assert (klass->is_inflated);
	return klass->generic_class;
}

OrvaGenericContext *
orva_method_get_context (OrvaMethod *method)
{
	// The cast is valid only for inflated methods, whose record begins with the plain method; the
	// flag has to be tested first.
	return method->is_inflated ? &((OrvaMethodInflated *) method)->context : NULL;
}

OrvaGenericContainer *
orva_method_get_generic_container (OrvaMethod *method)
{
	if (!method->is_generic)
		return NULL;
	// The container is not a field of the method but a property stored on its class's image, under
	// the method's address and key 0. The setter below uses the same key.
	OrvaGenericContainer *container =
	        (OrvaGenericContainer *) orva_image_property_lookup (method->klass->image, method, 0);
	orvaeg_assert (container);
	return container;
}

void
orva_method_set_generic_container (OrvaMethod *method, OrvaGenericContainer *container)
{
	// is_generic has to be set before this call, or the assertion stops it.
	orvaeg_assert (method->is_generic);
	orva_image_property_insert (method->klass->image, method, 0, container);
}

OrvaGenericContext *
orva_method_get_context_general (OrvaMethod *method, gboolean uses_handle)
{
	if (method->is_inflated)
		return orva_method_get_context (method);
	// For a method that is not inflated, the answer is a definition's own context, which maps its
	// parameters to themselves. It is given only if the caller says the handle is used; the
	// method's container is preferred over its class's.
	if (!uses_handle)
		return NULL;
	if (method->is_generic)
		return &orva_method_get_generic_container (method)->context;
	return method->klass->generic_container ? &method->klass->generic_container->context : NULL;
}

gboolean
orva_class_is_open_constructed_type (OrvaType *t)
{
	switch (t->type) {
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		return TRUE;
	// Arrays and pointers are as open as what they contain, so T[][] is followed down to T.
	case ORVA_TYPE_SZARRAY:
		return orva_class_is_open_constructed_type (&t->data.klass->byval_arg);
	case ORVA_TYPE_ARRAY:
		return orva_class_is_open_constructed_type (&t->data.array->element_class->byval_arg);
	case ORVA_TYPE_PTR:
		return orva_class_is_open_constructed_type (t->data.type);
	case ORVA_TYPE_GENERICINST:
		return t->data.generic_class->context.class_inst->is_open;
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE:
		// A generic definition counts as open even when named as a plain class, matching
		// inflate_generic_type, which treats it as instantiated over its own parameters.
		return t->data.klass && t->data.klass->generic_container != NULL;
	default:
		return FALSE;
	}
}

gboolean
orva_class_is_nullable (OrvaClass *klass)
{
	// Compares the definition, so Nullable<int> matches while the bare definition, which has no
	// generic_class, does not. The middle test keeps an unset default from being used.
	return klass->generic_class && orva_defaults.nullable_generic_class &&
	        klass->generic_class->container_class == orva_defaults.nullable_generic_class;
}

OrvaClass *
orva_class_get_nullable_param (OrvaClass *klass)
{
	orvaeg_assert (orva_class_is_nullable (klass));
	return orva_class_from_orva_type (klass->generic_class->context.class_inst->type_argv [0]);
}

OrvaType *
orva_class_enum_basetype (OrvaClass *klass)
{
	// An element class that is the class itself means there is no underlying type to report. The
	// array code relies on this NULL to detect an enum that is not yet resolved.
	if (klass->element_class == klass)
		return NULL;
	return &klass->element_class->byval_arg;
}

OrvaMethodSignature *
orva_metadata_signature_deep_dup (OrvaImage *image, OrvaMethodSignature *sig)
{
	OrvaMethodSignature *r = orva_metadata_signature_dup_full (image, sig);
	// The return and parameter types are copied one by one, so changing a type in the new
	// signature leaves the original alone.
	if (r->ret)
		r->ret = orva_metadata_type_dup (image, r->ret);
	for (guint i = 0; i < r->param_count; i++)
		r->params [i] = orva_metadata_type_dup (image, r->params [i]);
	return r;
}

OrvaArrayType *
orva_dup_array_type (OrvaImage *image, OrvaArrayType *a)
{
	// Copies into image memory, or onto the heap without an image. An empty or missing block gives
	// NULL, so an array type without sizes or bounds allocates nothing for them.
	auto dup = [image] (const void *p, guint size) -> void * {
		if (!size || !p)
			return NULL;
		void *r = image ? orva_image_alloc (image, size) : orvaeg_malloc (size);
		return memcpy (r, p, size);
	};
	OrvaArrayType *r = (OrvaArrayType *) dup (a, sizeof (*a));
	// The struct copy still shares the original's two arrays, so both are replaced with private
	// ones. Two sizes take 2 * 4 = 8 bytes.
	r->sizes = (guint32 *) dup (a->sizes, a->num_sizes * sizeof (guint32));
	r->lower_bounds = (gint32 *) dup (a->lower_bounds, a->num_lower_bounds * sizeof (gint32));
	return r;
}
}
