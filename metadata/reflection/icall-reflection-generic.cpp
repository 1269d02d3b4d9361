/*
 * icall-reflection-generic.cpp: the internal calls behind generic types and methods seen through
 * reflection (arguments, definitions, instantiation), interface maps, method bodies, P/Invoke
 * and marshalling attributes, custom modifiers and the methods found from handles.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/reflection/reflection-names.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/generic-constraints.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/loader.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/member-internal.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/attributes.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_array_addr_with_size
#pragma weak orva_class_vtable
#pragma weak orva_marshal_load_type_info
#pragma weak orva_get_eh_callbacks
#pragma weak orva_get_exception_type_load
#pragma weak orva_get_constant_value_from_blob
#pragma weak orva_value_box

static OrvaClass *
corlib_class (const char *name_space, const char *name)
{
	// A name that corlib lacks ends in the assertion, so the callers can keep the result in static
	// variables and use it without a null test.
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), name_space, name);
	orvaeg_assert (klass);
	return klass;
}

// Reference slots are one pointer wide and are written through the write barrier, so the collector
// learns of the new reference. Neither the index nor the element type is checked here; the caller
// must keep i below the array length.
static void
store_ref (OrvaArray *arr, guint32 i, OrvaObject *o)
{
	orva_gc_wbarrier_set_arrayref (arr, orva_array_addr_with_size (arr, sizeof (gpointer), i), o);
}

// Reads without a bounds check and hands back a null element as it is, so callers test the result.
static OrvaObject *
ref_at (OrvaArray *arr, guint32 i)
{
	return *(OrvaObject **) orva_array_addr_with_size (arr, sizeof (gpointer), i);
}

// Results are created in the domain of the reflection object that was asked. The cast requires obj
// to begin with an OrvaObject header.
static OrvaDomain *
domain_of (void *obj)
{
	return orva_object_domain ((OrvaObject *) obj);
}

// Returns normally only for a class that initialized. A failure recorded on the class is raised
// first, since it describes that class; otherwise the pending loader error is raised.
static void
init_checked (OrvaClass *klass)
{
	if (!orva_class_init (klass)) {
		if (klass->exception_type)
			orva_raise_exception (orva_class_get_exception_for_failure (klass));
		orva_icall_raise_pending_loader_error ();
	}
}

// Element class for the Type[] results, looked up on first use and kept for the life of the
// process.
static OrvaClass *
type_array_class (void)
{
	static OrvaClass *klass;
	if (!klass)
		klass = corlib_class ("System", "Type");
	return klass;
}

static OrvaClass *
method_info_class (void)
{
	static OrvaClass *klass;
	if (!klass)
		klass = corlib_class ("System.Reflection", "MethodInfo");
	return klass;
}

/* A runtime Type object holds a type; builders and other Type subclasses of user code do not. */
static gboolean
is_runtime_type (OrvaObject *obj)
{
	// The comparison is with the exact class, so an instance of a subclass gives FALSE too, and so
	// does null.
	return obj && orva_object_get_class (obj) == orva_defaults.orvatype_class;
}

// A plain cast: the object must be laid out as an OrvaReflectionType, and the type found may still
// be NULL, which MakeGenericType tests for.
static OrvaType *
type_of (OrvaObject *t)
{
	return ((OrvaReflectionType *) t)->type;
}

// A byref T& carries the same type code as T but is not itself a parameter. data.generic_param may
// be read only once this has given TRUE.
static gboolean
is_generic_parameter (OrvaType *t)
{
	return !t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR);
}

/* ---- generic types ---- */

extern "C" OrvaArray *
ves_icall_OrvaType_GetGenericArguments (OrvaReflectionType *type)
{
	OrvaDomain *domain = domain_of (type);
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	OrvaArray *res;
	// A definition lists its own parameters and an instance lists its arguments: Dictionary<,>
	// gives TKey and TValue, while Dictionary<string,int> gives string and int. Any other type
	// gives an empty array rather than null.
	if (klass->generic_container) {
		OrvaGenericContainer *c = klass->generic_container;
		res = orva_array_new (domain, type_array_class (), c->type_argc);
		for (guint32 i = 0; i < c->type_argc; i++) {
			// The last argument tells a type's parameter (FALSE) from a method's (TRUE, as in
			// ves_icall_OrvaMethod_GetGenericArguments).
			OrvaClass *pk = orva_class_from_generic_parameter (&c->type_params [i], klass->image, FALSE);
			store_ref (res, i, orva_type_get_object (domain, &pk->byval_arg));
		}
	} else if (klass->generic_class) {
		OrvaGenericInst *inst = klass->generic_class->context.class_inst;
		res = orva_array_new (domain, type_array_class (), inst->type_argc);
		for (guint32 i = 0; i < inst->type_argc; i++)
			store_ref (res, i, orva_type_get_object (domain, inst->type_argv [i]));
	} else {
		res = orva_array_new (domain, type_array_class (), 0);
	}
	return res;
}

extern "C" gboolean
ves_icall_Type_get_IsGenericInstance (OrvaReflectionType *type)
{
	// Byref is ruled out first, so List<int>& is not reported as an instance on account of the
	// class behind it.
	return !type->type->byref && orva_class_from_orva_type (type->type)->generic_class != NULL;
}

extern "C" gboolean
ves_icall_Type_get_IsGenericType (OrvaReflectionType *type)
{
	// Objects of other Type subclasses leave here, before their type field is read.
	if (!is_runtime_type (&type->object) || type->type->byref)
		return FALSE;
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	// Both the open definition List<> and an instance such as List<int> count as generic types;
	// the query for a definition below accepts only the first.
	return klass->generic_class != NULL || klass->generic_container != NULL;
}

extern "C" gboolean
ves_icall_Type_get_IsGenericTypeDefinition (OrvaReflectionType *type)
{
	if (!is_runtime_type (&type->object) || type->type->byref)
		return FALSE;
	return orva_class_from_orva_type (type->type)->generic_container != NULL;
}

extern "C" OrvaObject *
ves_icall_Type_GetGenericTypeDefinition_impl (OrvaReflectionType *type)
{
	if (type->type->byref)
		return NULL;
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	// A definition answers with the very object it was called on. An instance leads through its
	// container class, so List<int> gives List<>; everything else, byrefs included, gives NULL.
	if (klass->generic_container)
		return &type->object;
	if (klass->generic_class) {
		OrvaClass *def = klass->generic_class->container_class;
		return orva_type_get_object (domain_of (type), &def->byval_arg);
	}
	return NULL;
}

extern "C" gint32
ves_icall_Type_GetGenericParameterAttributes (OrvaReflectionType *type)
{
	// Asking for the attributes of anything but a generic parameter stops at an assertion, whereas
	// the position query below answers -1 for the same input.
	orvaeg_assert (is_runtime_type (&type->object));
	orvaeg_assert (is_generic_parameter (type->type));
	return type->type->data.generic_param->flags;
}

extern "C" gint32
ves_icall_Type_GetGenericParameterPosition (OrvaReflectionType *type)
{
	if (!is_runtime_type (&type->object) || !is_generic_parameter (type->type))
		return -1;
	return type->type->data.generic_param->num;
}

extern "C" OrvaArray *
ves_icall_Type_GetGenericParameterConstraints (OrvaReflectionType *type)
{
	orvaeg_assert (is_runtime_type (&type->object));
	OrvaDomain *domain = domain_of (type);
	// For a type that is not a generic parameter, param stays NULL, the count stays 0 and the
	// result is an empty array.
	OrvaGenericParam *param = is_generic_parameter (type->type) ? type->type->data.generic_param : NULL;
	guint32 n = 0;
	// The constraint list ends with a NULL entry and may be missing altogether; n becomes the
	// number of entries before that end.
	while (param && param->constraints && param->constraints [n])
		n++;
	// The elements are of the runtime type class here, not of System.Type as in the arrays made
	// with type_array_class.
	OrvaArray *res = orva_array_new (domain, orva_defaults.orvatype_class, n);
	for (guint32 i = 0; i < n; i++)
		store_ref (res, i, orva_type_get_object (domain, &param->constraints [i]->byval_arg));
	return res;
}

static void
raise_invalid_generic_arguments (void)
{
	orva_raise_exception (orva_get_exception_argument ("typeArguments", "Invalid generic arguments"));
}

/* The instance of a generic type definition over runtime types, or NULL when the type is not a
 * generic definition. A definition built at run time gives an ordinary instance of its class. */
extern "C" OrvaType *
orva_reflection_bind_generic_parameters (OrvaReflectionType *type, int type_argc, OrvaType **types)
{
	if (!type->type)
		return NULL;
	// The lock covers only the class lookup and the definition test. Both ways out release it, and
	// the binding itself runs after the release.
	orva_loader_lock ();
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	if (!klass->generic_container) {
		orva_loader_unlock ();
		return NULL;
	}
	orva_loader_unlock ();
	OrvaClass *inst = orva_class_bind_generic_parameters (klass, type_argc, types, FALSE);
	return inst ? &inst->byval_arg : NULL;
}

extern "C" OrvaObject *
ves_icall_Type_MakeGenericType (OrvaReflectionType *type, OrvaArray *type_args)
{
	orvaeg_assert (is_runtime_type (&type->object));
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	// A class that cannot be initialized raises here, before its container is consulted.
	init_checked (klass);
	if (!klass->generic_container || type->type->byref)
		return NULL;
	guint32 n = orva_array_length (type_args);
	// A wrong number of arguments, such as one for Dictionary<,>, gives NULL and not an exception.
	// Only arguments that break a constraint raise.
	if (n != klass->generic_container->type_argc)
		return NULL;
	// At least one slot is requested, so the buffer is never a zero-sized allocation.
	OrvaType **types = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * (n ? n : 1));
	for (guint32 i = 0; i < n; i++) {
		/* Builders with a runtime type are arguments like any other (List<TypeBuilder>). */
		OrvaObject *t = ref_at (type_args, i);
		if (!t || !type_of (t)) {
			orvaeg_g_free (types);
			return NULL;
		}
		types [i] = type_of (t);
	}
	// The constraints are tested after binding but while types is still allocated. The buffer is
	// then freed before either outcome is acted on, because raising does not come back here to
	// free it.
	OrvaType *inst = orva_reflection_bind_generic_parameters (type, (int) n, types);
	gboolean valid = inst && orva_generic_arguments_meet_constraints (klass->generic_container, n, types);
	orvaeg_g_free (types);
	if (!inst)
		return NULL;
	if (!valid)
		raise_invalid_generic_arguments ();
	return orva_type_get_object (domain_of (type), inst);
}

extern "C" OrvaObject *
ves_icall_OrvaType_get_DeclaringMethod (OrvaReflectionType *type)
{
	OrvaType *t = type->type;
	// Unlike the queries above, this one raises for a type that is not a generic parameter. A
	// parameter of a type is valid input but has no declaring method, so it gives NULL.
	if (!is_generic_parameter (t))
		orva_raise_exception (
		        orva_get_exception_invalid_operation ("DeclaringMethod can only be used on generic arguments"));
	if (t->type == ORVA_TYPE_VAR)
		return NULL;
	OrvaGenericContainer *owner = t->data.generic_param->owner;
	if (!owner || !owner->owner)
		return NULL;
	// The container's owner is untyped. Reading it as a method is right only because ORVA_TYPE_VAR
	// returned above, which leaves just parameters of methods.
	OrvaMethod *m = (OrvaMethod *) owner->owner;
	return orva_method_get_object (domain_of (type), m, m->klass);
}

extern "C" OrvaObject *
ves_icall_OrvaType_get_Module (OrvaReflectionType *type)
{
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	return orva_module_get_object (domain_of (type), klass->image);
}

extern "C" void
orva_type_type_from_obj (OrvaReflectionType *mtype, OrvaObject *obj)
{
	// The object is pointed at the type record inside the class of obj and nothing is copied, so
	// that record must outlive mtype.
	mtype->type = &orva_object_get_class (obj)->byval_arg;
	orvaeg_assert (mtype->type->type);
}

extern "C" OrvaObject *
ves_icall_OrvaType_GetCorrespondingInflatedMethod (OrvaReflectionType *type, OrvaReflectionMethod *generic)
{
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	init_checked (klass);
	orva_class_setup_methods (klass);
	// The methods of an instance carry the token of their definition, so a token match leads from
	// List<T>.Add to List<int>.Add. Tokens are unique only within one image, so generic must
	// belong to the definition of this same type.
	for (guint32 i = 0; i < klass->method.count; i++) {
		OrvaMethod *m = klass->methods ? klass->methods [i] : NULL;
		if (m && m->token == generic->method->token)
			return orva_method_get_object (domain_of (type), m, klass);
	}
	return NULL;
}

extern "C" void
ves_icall_Type_GetPacking (OrvaReflectionType *type, guint32 *packing, guint32 *size)
{
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	// This can raise, in which case neither output has been written.
	init_checked (klass);
	*packing = 0;
	*size = 0;
	// A type built at run time takes its values from the class record, since the table lookup
	// below serves loaded images.
	if (klass->image->dynamic) {
		*packing = klass->packing_size;
		*size = (guint32) klass->instance_size;
		return;
	}
	// The low 24 bits of a token are its row, so 0x02000005 asks about row 5. The zeros stored
	// above remain wherever the lookup writes nothing.
	orva_metadata_packing_from_typedef (klass->image, klass->type_token & 0xffffff, packing, size);
}

/* methods[i] is the i-th method of the interface, targets[i] the class's implementation. */
extern "C" void
ves_icall_Type_GetInterfaceMapData (OrvaReflectionType *type, OrvaReflectionType *iface, OrvaArray **targets,
        OrvaArray **methods)
{
	OrvaDomain *domain = domain_of (type);
	OrvaClass *klass = orva_class_from_orva_type (type->type);
	OrvaClass *iclass = orva_class_from_orva_type (iface->type);
	init_checked (klass);
	init_checked (iclass);
	gboolean variant = FALSE;
	// The offset is the vtable slot where the interface's methods begin in klass. With an offset
	// of 10, interface method 2 is found in slot 12. A negative offset means the interface is not
	// implemented, and both outputs are then left untouched.
	int offset = orva_class_interface_offset_with_variance (klass, iclass, &variant);
	if (offset < 0)
		return;
	orva_class_setup_methods (iclass);
	guint32 n = iclass->method.count;
	*methods = orva_array_new (domain, method_info_class (), n);
	*targets = orva_array_new (domain, method_info_class (), n);
	for (guint32 i = 0; i < n; i++) {
		OrvaMethod *im = iclass->methods [i];
		store_ref (*methods, i, orva_method_get_object (domain, im, iclass));
		// A slot may be empty, for instance in an abstract class. The target element then stays
		// null at the same index, so the two arrays remain parallel.
		OrvaMethod *target = orva_class_get_vtable_entry (klass, offset + (int) i);
		if (target)
			store_ref (*targets, i, orva_method_get_object (domain, target, klass));
	}
}

/* ---- generic methods ---- */

static OrvaMethod *
method_of (OrvaReflectionMethod *m)
{
	return m->method;
}

extern "C" gboolean
ves_icall_OrvaMethod_get_IsGenericMethod (OrvaReflectionMethod *m)
{
	// A signature that cannot be had counts as not generic, and no error is raised from here.
	OrvaMethodSignature *sig = orva_method_signature (method_of (m));
	return sig && sig->generic_param_count != 0;
}

/* A generic definition: not inflated and with generic parameters of its own. */
static gboolean
is_generic_definition (OrvaMethod *method)
{
	if (method->is_generic)
		return TRUE;
	/* A generic method of a generic instance is inflated with the class's arguments only. */
	if (method->is_inflated) {
		/* The method of a generic instance keeps its own parameters as method arguments. */
		OrvaGenericInst *inst = ((OrvaMethodInflated *) method)->context.method_inst;
		// The arguments must be the method's own parameters in their own order. For M<T,U> the
		// list (parameter 0, parameter 1) passes; M<int,U> fails at i = 0, and so does the swapped
		// M<U,T>, where parameter 1 stands at index 0.
		for (guint32 i = 0; inst && i < inst->type_argc; i++) {
			OrvaType *t = inst->type_argv [i];
			if (t->byref || t->type != ORVA_TYPE_MVAR || t->data.generic_param->num != i)
				return FALSE;
		}
		// With no method arguments the loop above does nothing, and the declaring method decides
		// alone. The recursion ends at a method that is not inflated.
		return is_generic_definition (((OrvaMethodInflated *) method)->declaring);
	}
	OrvaMethodSignature *sig = orva_method_signature (method);
	return sig && sig->generic_param_count != 0;
}

extern "C" gboolean
ves_icall_OrvaMethod_get_IsGenericMethodDefinition (OrvaReflectionMethod *m)
{
	return is_generic_definition (method_of (m));
}

extern "C" OrvaArray *
ves_icall_OrvaMethod_GetGenericArguments (OrvaReflectionMethod *m)
{
	OrvaDomain *domain = domain_of (m);
	OrvaMethod *method = method_of (m);
	if (method->is_inflated) {
		OrvaGenericInst *inst = ((OrvaMethodInflated *) method)->context.method_inst;
		// Without method arguments, as for a method of a generic instance, control falls through
		// and the declared parameters are listed instead.
		if (inst) {
			OrvaArray *res = orva_array_new (domain, type_array_class (), inst->type_argc);
			for (guint32 i = 0; i < inst->type_argc; i++)
				store_ref (res, i, orva_type_get_object (domain, inst->type_argv [i]));
			return res;
		}
	}
	OrvaMethodSignature *sig = orva_method_signature (method);
	guint32 count = sig ? sig->generic_param_count : 0;
	OrvaArray *res = orva_array_new (domain, type_array_class (), count);
	OrvaGenericContainer *c = orva_method_get_generic_container (method);
	// The array is sized by the signature while the parameters come from the container, so the
	// loop stops at the smaller count. A method that is not generic gives an empty array.
	for (guint32 i = 0; c && i < count && i < c->type_argc; i++) {
		OrvaClass *pk = orva_class_from_generic_parameter (&c->type_params [i], method->klass->image, TRUE);
		store_ref (res, i, orva_type_get_object (domain, &pk->byval_arg));
	}
	return res;
}

extern "C" OrvaObject *
ves_icall_OrvaMethod_GetGenericMethodDefinition (OrvaReflectionMethod *m)
{
	OrvaMethod *method = method_of (m);
	// A definition returns the same object it was called on, just as for types. A method that is
	// neither a definition nor inflated gives NULL.
	if (is_generic_definition (method))
		return &m->object;
	if (!method->is_inflated)
		return NULL;
	OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
	OrvaMethod *result = imethod->declaring;
	if (!is_generic_definition (result))
		return NULL;
	/* A method of a generic instance keeps the instance's class arguments. */
	if (imethod->context.class_inst) {
		// For List<string>.ConvertAll<int> the declaring method is List<T>.ConvertAll<TOutput>.
		// Inflating it again with the class context alone gives List<string>.ConvertAll<TOutput>:
		// the method arguments are dropped and string is kept.
		OrvaClass *klass = method->klass;
		if (klass->generic_class) {
			result = orva_class_inflate_generic_method_full (result, klass, &klass->generic_class->context);
			if (!result)
				return NULL;
		}
	}
	return orva_method_get_object (domain_of (m), result, NULL);
}

// Stays NULL until the install function below is called; until then, binding a method builder
// raises a not supported exception.
static OrvaMethodBuilderBinder method_builder_binder;

extern "C" void
orva_reflection_install_method_builder_binder (OrvaMethodBuilderBinder func)
{
	method_builder_binder = func;
}

extern "C" OrvaObject *
orva_reflection_bind_generic_method_parameters (OrvaReflectionMethod *m, OrvaArray *types)
{
	/* A method builder is bound by emit, which owns its runtime method. */
	OrvaClass *mclass = orva_object_get_class (&m->object);
	// This must come before method_of, which would read the builder as an OrvaReflectionMethod.
	// Comparing the image keeps out a user class that merely has the same name.
	if (mclass->image == orva_get_corlib () && !strcmp (mclass->name, "MethodBuilder")) {
		if (!method_builder_binder)
			orva_raise_exception (orva_get_exception_not_supported ("Method builders are not available."));
		return method_builder_binder (&m->object, types);
	}
	OrvaMethod *method = method_of (m);
	/* The class's arguments come from the method asked for, which may be a generic instance's. */
	OrvaClass *klass = method->klass;
	// Binding starts again from the definition, so arguments the method already had are replaced:
	// M<int> bound with string gives M<string>. klass was read before this step, because the
	// declaring method belongs to the open class.
	if (method->is_inflated)
		method = ((OrvaMethodInflated *) method)->declaring;
	OrvaMethodSignature *sig = orva_method_signature (method);
	guint32 n = orva_array_length (types);
	if (!sig || n != sig->generic_param_count)
		return NULL;
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * (n ? n : 1));
	for (guint32 i = 0; i < n; i++) {
		OrvaObject *t = ref_at (types, i);
		// Only runtime types are accepted here, which is stricter than MakeGenericType, where any
		// object that carries a runtime type will do.
		if (!is_runtime_type (t)) {
			orvaeg_g_free (argv);
			return NULL;
		}
		argv [i] = type_of (t);
	}
	OrvaGenericContext context;
	context.class_inst = klass->generic_class ? klass->generic_class->context.class_inst : NULL;
	// argv is freed on the next line, so from here on the arguments are read through method_inst,
	// as the constraint test below does.
	context.method_inst = orva_metadata_get_generic_inst ((int) n, argv);
	orvaeg_g_free (argv);
	OrvaMethod *inflated = orva_class_inflate_generic_method (method, &context);
	if (!inflated) {
		orva_icall_raise_pending_loader_error ();
		return NULL;
	}
	// The constraints come from the definition's container, because method was replaced by its
	// declaring method above. A broken constraint raises, whereas a wrong count or an unusable
	// argument gave NULL.
	if (!orva_generic_arguments_meet_constraints (orva_method_get_generic_container (method), n,
	            context.method_inst->type_argv))
		raise_invalid_generic_arguments ();
	return orva_method_get_object (domain_of (m), inflated, NULL);
}

extern "C" OrvaObject *
ves_icall_OrvaGenericMethod_get_ReflectedType (OrvaReflectionMethod *m)
{
	return orva_type_get_object (domain_of (m), &method_of (m)->klass->byval_arg);
}

/* ---- methods from handles and the running method ---- */

extern "C" OrvaObject *
ves_icall_GetCurrentMethod (void)
{
	// orva_get_eh_callbacks is a weak symbol whose address is null when nothing defines it, so the
	// function itself is tested before the call. A missing callback table or entry also ends in a
	// NULL result.
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ? orva_get_eh_callbacks () : NULL;
	OrvaMethod *m = cbs && cbs->get_last_managed ? cbs->get_last_managed () : NULL;
	if (!m)
		return NULL;
	// The running method may be an instance, and its declaring method may be inflated in turn, so
	// the loop goes on to the definition. Inside M<int> the answer is M<T>.
	while (m->is_inflated)
		m = ((OrvaMethodInflated *) m)->declaring;
	return orva_method_get_object (orva_domain_get (), m, NULL);
}

extern "C" OrvaObject *
ves_icall_System_Reflection_MethodBase_GetMethodFromHandleInternal (OrvaMethod *method)
{
	return orva_method_get_object (orva_domain_get (), method, NULL);
}

// List<int>, List<string> and List<T> all map to List<T>, and a type that is not an instance maps
// to itself. Comparing two results tells whether two classes share a definition.
static OrvaClass *
definition_of (OrvaClass *k)
{
	return k->generic_class ? k->generic_class->container_class : k;
}

extern "C" OrvaObject *
ves_icall_System_Reflection_MethodBase_GetMethodFromHandleInternalType (OrvaMethod *method, OrvaType *type)
{
	OrvaDomain *domain = orva_domain_get ();
	if (!type)
		return orva_method_get_object (domain, method, method->klass);
	OrvaClass *klass = orva_class_from_orva_type (type);
	// The type may be another instance of the method's own class, such as List<string> for a
	// method of List<int>. Everything else is refused, including a class derived from the method's
	// class.
	if (definition_of (method->klass) != definition_of (klass))
		return NULL;
	if (klass == method->klass)
		return orva_method_get_object (domain, method, klass);
	OrvaMethod *res = NULL;
	if (method->is_inflated && ((OrvaMethodInflated *) method)->context.method_inst) {
		OrvaGenericContext ctx;
		// The method keeps its own arguments and only the class arguments are exchanged. When
		// klass is itself a definition, its container supplies the definition's own parameters as
		// arguments; a class that is not generic has none.
		ctx.class_inst = klass->generic_class ? klass->generic_class->context.class_inst : (klass->generic_container ? klass->generic_container->context.class_inst : NULL);
		ctx.method_inst = ((OrvaMethodInflated *) method)->context.method_inst;
		res = orva_class_inflate_generic_method_full (((OrvaMethodInflated *) method)->declaring, klass, &ctx);
	} else {
		// A method without arguments of its own is matched by position: all instances of a
		// definition list their methods in the same order, so method 3 of List<int> corresponds to
		// method 3 of List<string>.
		OrvaClass *mk = method->klass;
		orva_class_setup_methods (mk);
		if (mk->exception_type)
			return NULL;
		int offset = -1;
		for (guint32 i = 0; i < mk->method.count; i++)
			if (mk->methods [i] == method)
				offset = (int) i;
		orva_class_setup_methods (klass);
		if (klass->exception_type || !klass->methods)
			return NULL;
		// The offset is still -1 if the method was not in its own class's array. Stopping here
		// prevents indexing the other array with it.
		orvaeg_assert (offset >= 0 && (guint32) offset < klass->method.count);
		res = klass->methods [offset];
	}
	return res ? orva_method_get_object (domain, res, klass) : NULL;
}

extern "C" OrvaObject *
ves_icall_System_Reflection_FieldInfo_internal_from_handle_type (OrvaClassField *field, OrvaType *type)
{
	orvaeg_assert (field);
	OrvaDomain *domain = orva_domain_get ();
	if (!type)
		return orva_field_get_object (domain, field->parent, field);
	OrvaClass *klass = orva_class_from_orva_type (type);
	// The field may be declared by the type or by any of its base classes, and the result is tied
	// to the type asked for. The classes are compared by identity, so a field of List<int> is not
	// found through List<string>.
	for (OrvaClass *k = klass; k; k = k->parent)
		if (k == field->parent)
			return orva_field_get_object (domain, klass, field);
	return NULL;
}

/* ---- method bodies ---- */

static guint32
local_signature_token (OrvaMethod *method)
{
	if (method->klass->image->dynamic || !method->token)
		return 0;
	OrvaImage *image = method->klass->image;
	// Token rows count from 1 and the decoder from 0, so token 0x06000001 reads row 0.
	guint32 rva = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_METHOD], (int) (method->token & 0xffffff) - 1,
	        ORVA_METHOD_RVA);
	const guint8 *p = (const guint8 *) orva_image_rva_map (image, rva);
	if (!p)
		return 0;
	// The low two bits of the first byte give the header format. A tiny header (2) cannot declare
	// locals and so has no signature token.
	switch (p [0] & 3) {
	case 2:
		return 0;
	case 3:
		// A fat header stores the token in bytes 8 to 11, lowest byte first: 01 00 00 11 reads as
		// 0x11000001. The top byte is made unsigned before the shift so that a value of 0x80 or
		// more does not overflow an int.
		return p [8] | (p [9] << 8) | (p [10] << 16) | ((guint32) p [11] << 24);
	default:
		orvaeg_assert_not_reached ();
	}
	return 0;
}

// This and the two structures after it mirror the fields of managed classes and are written to
// directly, so the order and widths must change together with those classes.
typedef struct {
	OrvaObject object;
	OrvaArray *clauses;
	OrvaArray *locals;
	OrvaArray *il;
	guint8 init_locals;
	gint32 sig_token;
	gint32 max_stack;
} OrvaReflectionMethodBody;

typedef struct {
	OrvaObject object;
	OrvaObject *type;
	guint8 is_pinned;
	guint16 position;
} OrvaReflectionLocal;

typedef struct {
	OrvaObject object;
	OrvaObject *catch_type;
	gint32 filter_offset;
	gint32 flags, try_offset, try_length, handler_offset, handler_length;
} OrvaReflectionClause;

// The numbers assume four-byte pointers: an 8-byte header and three references reach 20,
// init_locals sits there, and alignment puts sig_token at 24 and max_stack at 28.
static_assert (offsetof (OrvaReflectionMethodBody, max_stack) == 28, "System.Reflection.MethodBody layout");
static_assert (offsetof (OrvaReflectionLocal, position) == 14, "System.Reflection.LocalVariableInfo layout");
static_assert (sizeof (OrvaReflectionClause) == 36, "System.Reflection.ExceptionHandlingClause layout");

extern "C" OrvaObject *
orva_method_body_get_object (OrvaDomain *domain, OrvaMethod *method)
{
	// A dynamic method raises, while a method that merely has no IL gives NULL further down.
	if (method->dynamic)
		orva_raise_exception (orva_get_exception_invalid_operation (NULL));
	static OrvaClass *body_class, *local_class, *clause_class;
	if (!body_class) {
		body_class = corlib_class ("System.Reflection", "MethodBody");
		local_class = corlib_class ("System.Reflection", "LocalVariableInfo");
		clause_class = corlib_class ("System.Reflection", "ExceptionHandlingClause");
	}
	/* Keyed apart from the method object itself. */
	gpointer key = orva_reflection_pair_key (method, body_class);
	// A body already built is handed out again, so repeated queries give the same object and the
	// header is not decoded twice.
	OrvaObject *cached = orva_reflection_cache_lookup (domain, key);
	if (cached)
		return cached;
	// Abstract, P/Invoke and internal call methods have no IL body. A nonzero code type means
	// native or runtime code, since IL is code type 0.
	if ((method->flags & (METHOD_ATTRIBUTE_ABSTRACT | METHOD_ATTRIBUTE_PINVOKE_IMPL)) ||
	        (method->iflags & (METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL | METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK)))
		return NULL;
	OrvaMethodHeader *header = orva_method_get_header (method);
	if (!header)
		return NULL;
	OrvaReflectionMethodBody *body = (OrvaReflectionMethodBody *) orva_object_new (domain, body_class);
	body->init_locals = header->init_locals;
	body->max_stack = header->max_stack;
	body->sig_token = (gint32) local_signature_token (method);
	OrvaArray *il = orva_array_new (domain, orva_defaults.byte_class, header->code_size);
	// The IL is copied because the header is freed at the end of this function. Byte elements are
	// one byte wide, so code_size is both the length and the number of bytes.
	memcpy (orva_array_addr_with_size (il, 1, 0), header->code, header->code_size);
	orva_gc_wbarrier_set_field (&body->object, &body->il, &il->obj);
	OrvaArray *locals = orva_array_new (domain, local_class, header->num_locals);
	// The array is attached to body before it is filled, so it can be reached through body while
	// its elements are being allocated.
	orva_gc_wbarrier_set_field (&body->object, &body->locals, &locals->obj);
	for (guint32 i = 0; i < header->num_locals; i++) {
		OrvaReflectionLocal *l = (OrvaReflectionLocal *) orva_object_new (domain, local_class);
		orva_gc_wbarrier_set_field (&l->object, &l->type, orva_type_get_object (domain, header->locals [i]));
		l->is_pinned = header->locals [i]->pinned;
		l->position = (guint16) i;
		store_ref (locals, i, &l->object);
	}
	OrvaArray *clauses = orva_array_new (domain, clause_class, header->num_clauses);
	orva_gc_wbarrier_set_field (&body->object, &body->clauses, &clauses->obj);
	for (guint32 i = 0; i < header->num_clauses; i++) {
		OrvaExceptionClause *c = &header->clauses [i];
		OrvaReflectionClause *rc = (OrvaReflectionClause *) orva_object_new (domain, clause_class);
		rc->flags = (gint32) c->flags;
		rc->try_offset = (gint32) c->try_offset;
		rc->try_length = (gint32) c->try_len;
		rc->handler_offset = (gint32) c->handler_offset;
		rc->handler_length = (gint32) c->handler_len;
		// The clause kind decides which member of data has a meaning: a filter has an offset and a
		// typed catch has a class. Finally and fault clauses set neither, so both fields keep the
		// zero of a new object.
		if (c->flags == ORVA_EXCEPTION_CLAUSE_FILTER)
			rc->filter_offset = (gint32) c->data.filter_offset;
		else if (c->flags == ORVA_EXCEPTION_CLAUSE_NONE && c->data.catch_class)
			orva_gc_wbarrier_set_field (&rc->object, &rc->catch_type,
			        orva_type_get_object (orva_domain_get (), &c->data.catch_class->byval_arg));
		store_ref (clauses, i, &rc->object);
	}
	// The header is released only now, because the code, the locals and the clauses were all read
	// from it above.
	orva_metadata_free_mh (header);
	// The result of the insertion is returned rather than body, so the caller gets the object the
	// cache settled on.
	return orva_reflection_cache_insert (domain, key, &body->object);
}

extern "C" OrvaObject *
ves_icall_System_Reflection_MethodBase_GetMethodBodyInternal (OrvaMethod *method)
{
	return orva_method_body_get_object (orva_domain_get (), method);
}

/* ---- P/Invoke and marshalling attributes ---- */

typedef struct {
	OrvaObject object;
	gint32 calling_convention;
	gint32 charset;
	OrvaString *dll;
	OrvaString *entry_point;
	guint8 exact_spelling;
	guint8 preserve_sig;
	guint8 set_last_error;
	guint8 best_fit_mapping;
	guint8 throw_on_unmappable;
} OrvaDllImportAttribute;

// An 8-byte header, two integers and two four-byte references reach 24, and the five flag bytes
// occupy 24 to 28. The last one is checked, which pins everything before it.
static_assert (offsetof (OrvaDllImportAttribute, throw_on_unmappable) == 28,
        "System.Runtime.InteropServices.DllImportAttribute layout");

extern "C" OrvaObject *
ves_icall_OrvaMethod_GetDllImportAttribute (OrvaMethod *method)
{
	if (!(method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL))
		return NULL;
	OrvaImage *image = method->klass->image;
	guint32 row = 0;
	guint32 flags = 0;
	const char *entry = NULL, *dll = NULL;
	if (image->dynamic) {
		/* A P/Invoke method built at run time: its flags on the record, its names beside it. */
		flags = ((OrvaMethodPInvoke *) method)->piflags;
		orva_dynamic_method_get_pinvoke_names (image, method, &entry, &dll);
	} else if (method->token) {
		// The lookup takes a row counted from 0 and answers with one counted from 1, where 0 means
		// no row. The attribute is then still created, with zero flags and no names.
		row = orva_metadata_implmap_from_method (image, (method->token & 0xffffff) - 1);
	}
	if (row) {
		guint32 cols [ORVA_IMPLMAP_SIZE];
		orva_metadata_decode_row (&image->tables [ORVA_TABLE_IMPLMAP], (int) row - 1, cols, ORVA_IMPLMAP_SIZE);
		flags = cols [ORVA_IMPLMAP_FLAGS];
		entry = orva_metadata_string_heap (image, cols [ORVA_IMPLMAP_NAME]);
		guint32 scope = cols [ORVA_IMPLMAP_SCOPE];
		// The scope is a row counted from 1. Zero or a value past the end of the table leaves dll
		// NULL, and the field is then not set.
		if (scope && scope <= image->tables [ORVA_TABLE_MODULEREF].rows)
			dll = orva_metadata_string_heap (
			        image, orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_MODULEREF], (int) scope - 1, 0));
	}
	static OrvaClass *dllimport_class;
	if (!dllimport_class)
		dllimport_class = corlib_class ("System.Runtime.InteropServices", "DllImportAttribute");
	OrvaDomain *domain = orva_domain_get ();
	OrvaDllImportAttribute *attr = (OrvaDllImportAttribute *) orva_object_new (domain, dllimport_class);
	// Bits 8 to 10 hold the calling convention in the numbering of the managed enum, so flags of
	// 0x0200 give 2, which is Cdecl.
	attr->calling_convention = (gint32) ((flags >> 8) & 7);
	// Bits 1 and 2 hold the character set, one below the managed value: 2 gives 2 (Ansi), 4 gives
	// 3 (Unicode) and 6 gives 4 (Auto). When neither bit is set the result is also 2.
	attr->charset = (flags & 6) ? (gint32) (((flags >> 1) & 3) + 1) : 2;
	if (dll)
		orva_gc_wbarrier_set_field (&attr->object, &attr->dll, &orva_string_new (domain, dll)->object);
	if (entry)
		orva_gc_wbarrier_set_field (&attr->object, &attr->entry_point, &orva_string_new (domain, entry)->object);
	attr->exact_spelling = flags & 1;
	attr->preserve_sig = FALSE;
	attr->set_last_error = (flags >> 6) & 1;
	// This setting and the next can be enabled, disabled or left open in the flags. Masking and
	// comparing makes only an explicit enable count as true.
	attr->best_fit_mapping = (flags & PINVOKE_ATTRIBUTE_BEST_FIT_MASK) == PINVOKE_ATTRIBUTE_BEST_FIT_ENABLED;
	attr->throw_on_unmappable = (flags & PINVOKE_ATTRIBUTE_THROW_ON_UNMAPPABLE_MASK) == PINVOKE_ATTRIBUTE_THROW_ON_UNMAPPABLE_ENABLED;
	return &attr->object;
}

typedef struct {
	OrvaObject object;
	OrvaString *marshal_cookie;
	OrvaString *marshal_type;
	OrvaObject *marshal_type_ref;
	OrvaObject *safe_array_user_type;
	gint32 utype;
	gint32 array_sub_type;
	gint32 safe_array_sub_type;
	gint32 size_const;
	gint32 iid_parameter_index;
	gint16 size_param_index;
} OrvaMarshalAsAttribute;

// An 8-byte header, four four-byte references and five integers add up to 44, where the last field
// begins.
static_assert (offsetof (OrvaMarshalAsAttribute, size_param_index) == 44,
        "System.Runtime.InteropServices.MarshalAsAttribute layout");

// The native type codes whose descriptors carry further data to copy. The other codes need only
// utype and reach the default case of the switch.
enum {
	NATIVE_BYVALTSTR = 0x17,
	NATIVE_BYVALARRAY = 0x1e,
	NATIVE_LPARRAY = 0x2a,
	NATIVE_CUSTOM = 0x2c
};

extern "C" OrvaObject *
orva_reflection_marshal_as_attribute_from_marshal_spec (OrvaDomain *domain, OrvaClass *klass, OrvaMarshalSpec *spec)
{
	static OrvaClass *marshal_as_class;
	if (!marshal_as_class)
		marshal_as_class = corlib_class ("System.Runtime.InteropServices", "MarshalAsAttribute");
	OrvaMarshalAsAttribute *attr = (OrvaMarshalAsAttribute *) orva_object_new (domain, marshal_as_class);
	attr->utype = (gint32) spec->native;
	switch (spec->native) {
	case NATIVE_BYVALTSTR:
	case NATIVE_BYVALARRAY:
		attr->size_const = (gint32) spec->data.array_data.num_elem;
		break;
	case NATIVE_LPARRAY:
		attr->array_sub_type = (gint32) spec->data.array_data.elem_type;
		attr->size_const = (gint32) spec->data.array_data.num_elem;
		// -1 stands for no size parameter; the field then keeps the zero of a new object.
		if (spec->data.array_data.param_num != -1)
			attr->size_param_index = spec->data.array_data.param_num;
		break;
	case NATIVE_CUSTOM:
		if (spec->data.custom_data.custom_name) {
			// The name is resolved relative to the image of klass. A type that is not found is no
			// failure: the reference stays null, the name is still stored, and the loader error is
			// cleared so that it does not surface in a later call.
			OrvaType *t = orva_reflection_type_from_name (spec->data.custom_data.custom_name, klass->image);
			if (t)
				orva_gc_wbarrier_set_field (&attr->object, &attr->marshal_type_ref, orva_type_get_object (domain, t));
			orva_loader_clear_error ();
			orva_gc_wbarrier_set_field (&attr->object, &attr->marshal_type,
			        &orva_string_new (domain, spec->data.custom_data.custom_name)->object);
		}
		if (spec->data.custom_data.cookie)
			orva_gc_wbarrier_set_field (&attr->object, &attr->marshal_cookie,
			        &orva_string_new (domain, spec->data.custom_data.cookie)->object);
		break;
	default:
		break;
	}
	return &attr->object;
}

extern "C" OrvaObject *
ves_icall_System_OrvaMethodInfo_get_retval_marshal (OrvaMethod *method)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig)
		return NULL;
	// Slot 0 is for the return value and slots 1 to param_count for the parameters, so a method
	// with two parameters needs three entries.
	OrvaMarshalSpec **specs = (OrvaMarshalSpec **) orvaeg_malloc0 (sizeof (OrvaMarshalSpec *) * (sig->param_count + 1));
	orva_method_get_marshal_info (method, specs);
	OrvaObject *res = NULL;
	if (specs [0])
		res = orva_reflection_marshal_as_attribute_from_marshal_spec (orva_domain_get (), method->klass, specs [0]);
	// All the descriptors were filled in although only slot 0 is wanted, so each one present is
	// freed, after the attribute has been built from the first.
	for (guint32 i = 0; i <= sig->param_count; i++)
		if (specs [i])
			orva_metadata_free_marshal_spec (specs [i]);
	orvaeg_g_free (specs);
	return res;
}

extern "C" OrvaObject *
ves_icall_System_Reflection_FieldInfo_get_marshal_info (OrvaReflectionField *field)
{
	OrvaClassField *f = field->field;
	OrvaClass *klass = f->parent;
	// Fields of a generic definition or of an instance with open arguments give NULL before any
	// marshalling layout is asked for.
	if (klass->generic_container || (klass->generic_class && klass->generic_class->context.class_inst->is_open))
		return NULL;
	OrvaType *ftype = orva_field_get_type (f);
	// The attribute flag is tested first, so the marshalling information of the class is loaded
	// only for a field that has a descriptor.
	if (!ftype || !(ftype->attrs & FIELD_ATTRIBUTE_HAS_FIELD_MARSHAL))
		return NULL;
	// The loader function is a weak symbol and may be absent, in which case the result is NULL.
	OrvaMarshalType *info = orva_marshal_load_type_info ? orva_marshal_load_type_info (klass) : NULL;
	if (!info)
		return NULL;
	for (guint32 i = 0; i < info->num_fields; i++) {
		if (info->fields [i].field == f && info->fields [i].mspec)
			return orva_reflection_marshal_as_attribute_from_marshal_spec (domain_of (field), klass,
			        info->fields [i].mspec);
	}
	return NULL;
}

/* ---- custom modifiers ---- */

static OrvaArray *
type_array_from_modifiers (OrvaImage *image, OrvaType *type, gboolean optional)
{
	if (!type)
		return NULL;
	guint32 count = 0;
	for (guint32 i = 0; i < type->num_mods; i++)
		if (!type->modifiers [i].required == !!optional)
			count++;
	if (!count)
		return NULL;
	OrvaDomain *domain = orva_domain_get ();
	OrvaArray *res = orva_array_new (domain, type_array_class (), count);
	guint32 k = 0;
	for (guint32 i = 0; i < type->num_mods; i++) {
		// The exact opposite of the counting test. The two must stay in step, or k would run past
		// the array or leave null elements at its end.
		if (!type->modifiers [i].required != !!optional)
			continue;
		OrvaClass *klass = orva_class_get (image, type->modifiers [i].token);
		if (!klass) {
			// One modifier that cannot be loaded abandons the whole result, so no partly filled
			// array is returned.
			orva_icall_raise_pending_loader_error ();
			return NULL;
		}
		store_ref (res, k++, orva_type_get_object (domain, &klass->byval_arg));
	}
	return res;
}

extern "C" OrvaArray *
ves_icall_System_Reflection_FieldInfo_GetTypeModifiers (OrvaReflectionField *field, gboolean optional)
{
	OrvaClassField *f = field->field;
	OrvaType *type = orva_field_get_type (f);
	if (!type)
		orva_icall_raise_pending_loader_error ();
	return type_array_from_modifiers (f->parent->image, type, optional);
}

static OrvaType *
property_type (OrvaProperty *prop)
{
	// The getter's return type is preferred. Without a getter, the last parameter of the setter is
	// used, since the value follows any index parameters: set_Item(int, string) gives string.
	if (prop->get) {
		OrvaMethodSignature *sig = orva_method_signature (prop->get);
		return sig ? sig->ret : NULL;
	}
	if (prop->set) {
		OrvaMethodSignature *sig = orva_method_signature (prop->set);
		return sig && sig->param_count ? sig->params [sig->param_count - 1] : NULL;
	}
	return NULL;
}

extern "C" OrvaArray *
property_info_get_type_modifiers (OrvaReflectionProperty *property, gboolean optional)
{
	OrvaType *type = property_type (property->property);
	if (!type)
		return NULL;
	return type_array_from_modifiers (property->klass->image, type, optional);
}

extern "C" OrvaArray *
param_info_get_type_modifiers (OrvaReflectionParameter *param, gboolean optional)
{
	OrvaObject *member = param->MemberImpl;
	OrvaClass *mclass = member ? orva_object_get_class (member) : NULL;
	OrvaMethod *method = NULL;
	if (mclass && mclass->image == orva_get_corlib () && !strcmp (mclass->name_space, "System.Reflection") &&
	        (!strcmp (mclass->name, "OrvaMethod") || !strcmp (mclass->name, "OrvaCMethod") ||
	                !strcmp (mclass->name, "OrvaGenericMethod") || !strcmp (mclass->name, "OrvaGenericCMethod"))) {
		method = ((OrvaReflectionMethod *) member)->method;
	} else if (mclass && mclass->image == orva_get_corlib () && !strcmp (mclass->name, "OrvaProperty")) {
		OrvaProperty *prop = ((OrvaReflectionProperty *) member)->property;
		// Either accessor serves for an index parameter. Both list the index parameters first, so
		// a position means the same in each.
		method = prop->get ? prop->get : prop->set;
		orvaeg_assert (method);
	} else {
		char *n = mclass ? orva_type_get_full_name (mclass) : orvaeg_strdup ("(null)");
		char *msg = orvaeg_g_strdup_printf ("Custom modifiers on a ParamInfo with member %s are not supported", n);
		OrvaException *ex = orva_get_exception_not_supported (msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (n);
		// The exception has been created and both strings freed by now, because raising does not
		// return to this point.
		orva_raise_exception (ex);
	}
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig)
		orva_icall_raise_pending_loader_error ();
	// Position -1 stands for the return value. A position at or past param_count gives a NULL type
	// and therefore a NULL result, without reading beyond the parameters.
	OrvaType *type = param->PositionImpl == -1 ? sig->ret : param->PositionImpl < sig->param_count ? sig->params [param->PositionImpl] :
	                                                                                                 NULL;
	return type_array_from_modifiers (method->klass->image, type, optional);
}

/* ---- metadata tokens ---- */

static gboolean
corlib_reflection_class_is (OrvaClass *k, const char *name)
{
	// Comparing the image keeps out a user class with the same name. The namespace is not looked
	// at.
	return k->image == orva_get_corlib () && !strcmp (k->name, name);
}

// Every failure gives the bare parameter table code with row 0, which names no row, so the caller
// always receives a token of the right table.
static guint32
param_token (OrvaReflectionParameter *param)
{
	OrvaObject *member = param->MemberImpl;
	if (!member)
		return ORVA_TOKEN_PARAM_DEF;
	OrvaClass *mk = orva_object_get_class (member);
	OrvaMethod *method = NULL;
	if (corlib_reflection_class_is (mk, "OrvaMethod") || corlib_reflection_class_is (mk, "OrvaCMethod") ||
	        corlib_reflection_class_is (mk, "OrvaGenericMethod") || corlib_reflection_class_is (mk, "OrvaGenericCMethod"))
		method = ((OrvaReflectionMethod *) member)->method;
	// Only the definition has rows in the parameter table, so instances are unwound first.
	while (method && method->is_inflated)
		method = ((OrvaMethodInflated *) method)->declaring;
	if (!method || !method->token || method->klass->image->dynamic)
		return ORVA_TOKEN_PARAM_DEF;
	OrvaImage *image = method->klass->image;
	guint32 first, last;
	if (!orva_metadata_method_param_range (image, method->token & 0xffffff, &first, &last))
		return ORVA_TOKEN_PARAM_DEF;
	// The range runs from first up to but not including last. It is searched instead of indexed,
	// because a parameter need not have a row.
	for (guint32 row = first; row < last; row++) {
		guint32 cols [ORVA_PARAM_SIZE];
		// The sequence column counts the return value as 0 and the first parameter as 1, so
		// position -1 looks for 0 and position 0 looks for 1.
		if (orva_member_decode_row (image, ORVA_TABLE_PARAM, row, cols, ORVA_PARAM_SIZE) &&
		        cols [ORVA_PARAM_SEQUENCE] == (guint32) (param->PositionImpl + 1))
			return ORVA_TOKEN_PARAM_DEF | row;
	}
	return ORVA_TOKEN_PARAM_DEF;
}

/* The metadata token of a reflection object of a loaded image. */
extern "C" gint32
orva_reflection_get_token (OrvaObject *obj)
{
	OrvaClass *k = orva_object_get_class (obj);
	if (k == orva_defaults.orvatype_class) {
		OrvaType *t = ((OrvaReflectionType *) obj)->type;
		// A generic parameter has a token of its own, so it is answered before the type is turned
		// into a class.
		if (is_generic_parameter (t))
			return (gint32) t->data.generic_param->token;
		OrvaClass *klass = orva_class_from_orva_type (t);
		// An instance reports its definition's token, so List<int> and List<> give the same
		// number.
		return (gint32) definition_of (klass)->type_token;
	}
	if (corlib_reflection_class_is (k, "OrvaMethod") || corlib_reflection_class_is (k, "OrvaCMethod") ||
	        corlib_reflection_class_is (k, "OrvaGenericMethod") || corlib_reflection_class_is (k, "OrvaGenericCMethod")) {
		OrvaMethod *m = ((OrvaReflectionMethod *) obj)->method;
		// Methods follow the same rule as types: the token is that of the innermost definition,
		// however many times the method was inflated.
		while (m->is_inflated)
			m = ((OrvaMethodInflated *) m)->declaring;
		return (gint32) m->token;
	}
	if (corlib_reflection_class_is (k, "OrvaField")) {
		OrvaClassField *f = ((OrvaReflectionField *) obj)->field;
		return (gint32) orva_class_get_field_token (f);
	}
	if (corlib_reflection_class_is (k, "OrvaProperty")) {
		return (gint32) orva_class_get_property_token (((OrvaReflectionProperty *) obj)->property);
	}
	if (corlib_reflection_class_is (k, "OrvaEvent")) {
		return (gint32) orva_class_get_event_token (((OrvaReflectionEvent *) obj)->event);
	}
	// The token is read straight from the managed Module object at byte 32, so the offset must be
	// kept in step with the field layout of that class.
	if (corlib_reflection_class_is (k, "Module"))
		return *(gint32 *) ((guint8 *) obj + 32);
	if (corlib_reflection_class_is (k, "ParameterInfo"))
		return (gint32) param_token ((OrvaReflectionParameter *) obj);
	char *msg = orvaeg_g_strdup_printf ("MetadataToken is not supported for type '%s.%s'", k->name_space, k->name);
	OrvaException *ex = orva_get_exception_not_supported (msg);
	orvaeg_g_free (msg);
	orva_raise_exception (ex);
	return 0;
}

/* ---- property constants ---- */

extern "C" OrvaObject *
property_info_get_default_value (OrvaReflectionProperty *property)
{
	OrvaProperty *prop = property->property;
	OrvaType *type = property_type (prop);
	// The declaring class is initialized before the attributes and the constant are read, and a
	// class that fails to load raises here.
	init_checked (prop->parent);
	if (!(prop->attrs & PROPERTY_ATTRIBUTE_HAS_DEFAULT))
		orva_raise_exception (orva_get_exception_invalid_operation (NULL));
	OrvaTypeEnum def_type;
	const char *blob = orva_class_get_property_default_value (prop, &def_type);
	if (!blob)
		orva_raise_exception (orva_get_exception_invalid_operation (NULL));
	OrvaDomain *domain = domain_of (property);
	// A constant with the class type code can only be a null reference, so it is answered with
	// NULL and the blob is not decoded.
	if (def_type == ORVA_TYPE_CLASS)
		return NULL;
	// A string constant arrives as an object reference and is returned directly. The other
	// constants arrive as raw bits and have to be boxed.
	if (def_type == ORVA_TYPE_STRING) {
		OrvaObject *s = NULL;
		orva_get_constant_value_from_blob (domain, def_type, blob, &s);
		return s;
	}
	// A temporary type holding nothing but the element code is enough to find the class of a
	// primitive, for example Int32 for the I4 code.
	OrvaType tmp;
	memset (&tmp, 0, sizeof (tmp));
	tmp.type = def_type;
	OrvaClass *klass = orva_class_from_orva_type (&tmp);
	// An enum constant is stored with its underlying type. Boxing it as the property's own enum
	// makes a stored 2 come back as DayOfWeek.Tuesday and not as the integer 2.
	if (type && !type->byref && type->type == ORVA_TYPE_VALUETYPE && type->data.klass->enumtype)
		klass = type->data.klass;
	// Eight bytes hold the widest primitive constant. The box then takes as many of them as the
	// value type needs.
	guint64 raw = 0;
	if (!klass || orva_get_constant_value_from_blob (domain, def_type, blob, &raw) < 0)
		return NULL;
	return orva_value_box (domain, klass, &raw);
}
