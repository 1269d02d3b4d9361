/*
 * verify-compat.cpp: the signature rule by which a method may bind to another that it does not
 * match exactly: a delegate's target, or a MethodImpl body overriding its declaration, may take
 * less derived parameters and return a more derived type. The class rule it rests on knows
 * generic variance and the generic interfaces of one-dimensional arrays.
 */
#include "metadata/verifier/verify-internals.h"

#include "metadata/loader/attributes.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"

namespace {

/* IList`1 and IReadOnlyList`1 come from the defaults; the others are looked up once found. */
OrvaClass *array_interfaces [5];

OrvaClass *
array_interface (int i)
{
	// Slots 0 and 3 are answered from the defaults before this table is used, so only the names at
	// 1, 2 and 4 are ever looked up.
	static const char *const names [] = { NULL, "ICollection`1", "IEnumerable`1", "IReadOnlyList`1",
		                              "IReadOnlyCollection`1" };
	if (i == 0)
		return orva_defaults.ilist_generic_class;
	if (i == 3)
		return orva_defaults.ireadonlylist_generic_class;
	// A failed lookup leaves the slot NULL and is tried again on the next call. Callers have to
	// cope with NULL, as they also get it while corlib is not set.
	if (!array_interfaces [i] && orva_defaults.corlib)
		array_interfaces [i] = orva_class_from_name (orva_defaults.corlib, "System.Collections.Generic", names [i]);
	return array_interfaces [i];
}

bool
is_interface_or_param (OrvaClass *klass)
{
	guint8 t = klass->byval_arg.type;
	return (klass->flags & TYPE_ATTRIBUTE_INTERFACE) || t == ORVA_TYPE_VAR || t == ORVA_TYPE_MVAR;
}

OrvaClass *
generic_definition (OrvaClass *klass)
{
	return klass->generic_class ? klass->generic_class->container_class : NULL;
}

// Climbs from the candidate to its parents and offers each class's interfaces to the variance
// check. It stops before System.Object, and reports no match when a class's interfaces cannot be
// set up.
bool
variant_through_hierarchy (OrvaClass *target, OrvaClass *candidate)
{
	for (OrvaClass *k = candidate; k; k = k->parent) {
		if (orva_defaults.object_class && k == orva_defaults.object_class)
			return false;
		OrvaError error;
		orva_error_init (&error);
		// Setup has to come before the interface arrays are read. Its error ends here, because the
		// caller only gets a yes or no.
		orva_class_setup_interfaces (k, &error);
		if (!orva_error_ok (&error)) {
			orva_error_cleanup (&error);
			return false;
		}
		for (int i = 0; i < k->interface_offsets_count; i++)
			if (orva_class_is_variant_compatible (target, k->implemented_interfaces [i], FALSE))
				return true;
		for (int i = 0; i < k->interface_count; i++)
			if (orva_class_is_variant_compatible (target, k->interfaces [i], FALSE))
				return true;
	}
	return false;
}

} // namespace

extern "C" {

// Directional: asks whether a candidate value may be stored in a target location. Targets with
// variant parameters are settled entirely in the first branch; the others go to the loader's rule
// and then to the array rule.
gboolean
verifier_class_is_assignable_from (OrvaClass *target, OrvaClass *candidate)
{
	if (target == candidate)
		return TRUE;
	if (orva_class_has_variant_generic_params (target)) {
		if (is_interface_or_param (target)) {
			if (is_interface_or_param (candidate))
				return orva_class_is_variant_compatible (target, candidate, FALSE);
			// The array is tested as each generic interface built over its element type. For a
			// string[] candidate and an IEnumerable<object> target, slot 2 yields
			// IEnumerable<string>, which the variance check then compares with the target.
			if (candidate->rank == 1) {
				OrvaType *element = &candidate->element_class->byval_arg;
				for (int i = 0; i < 5; i++) {
					OrvaClass *iface = array_interface (i);
					if (!iface)
						continue;
					OrvaClass *inst = orva_class_bind_generic_parameters (iface, 1, &element, FALSE);
					if (inst && orva_class_is_variant_compatible (target, inst, FALSE))
						return TRUE;
				}
				return FALSE;
			}
			if (orva_defaults.object_class && candidate == orva_defaults.object_class)
				return FALSE;
			return variant_through_hierarchy (target, candidate);
		}
		// Delegates are compared directly, since no interface or parent of the candidate could
		// supply a match.
		if (target->delegate)
			return orva_class_is_variant_compatible (target, candidate, FALSE);
		return FALSE;
	}
	if (orva_class_is_assignable_from (target, candidate))
		return TRUE;
	/* Array covariance through the generic collection interfaces of a one-dimensional array. */
	OrvaClass *def = generic_definition (target);
	// Variant targets have already returned, so this serves the invariant case. IList<object>
	// against string[] recurses with object and string. Each recursion strips one array level, so
	// it ends.
	if (def && is_interface_or_param (target) && candidate->rank == 1 &&
	    (def == array_interface (0) || def == array_interface (1) || def == array_interface (2))) {
		OrvaGenericInst *inst = target->generic_class->context.class_inst;
		if (inst && inst->type_argc == 1) {
			OrvaClass *arg = orva_class_from_orva_type (inst->type_argv [0]);
			return arg && verifier_class_is_assignable_from (arg, candidate->element_class);
		}
	}
	return FALSE;
}

// Not symmetric despite its name: the candidate must be usable where the target is expected.
// Callers swap the arguments to check parameters.
gboolean
orva_delegate_type_equal (OrvaType *target, OrvaType *candidate)
{
	for (;;) {
		if (target->byref != candidate->byref)
			return FALSE;
		switch (target->type) {
		case ORVA_TYPE_PTR:
			if (candidate->type != ORVA_TYPE_PTR)
				return FALSE;
			// Pointers are peeled in step and the loop repeats the byref and kind tests on what
			// they point to.
			target = target->data.type;
			candidate = candidate->data.type;
			continue;
		case ORVA_TYPE_VALUETYPE:
			return candidate->type == ORVA_TYPE_VALUETYPE && candidate->data.klass == target->data.klass;
		case ORVA_TYPE_CLASS:
		// The candidate's kind is not tested here, so a string or an array can still match a class
		// or interface target.
		case ORVA_TYPE_GENERICINST: {
			OrvaClass *t = orva_class_from_orva_type (target);
			OrvaClass *c = orva_class_from_orva_type (candidate);
			return t && c && verifier_class_is_assignable_from (t, c);
		}
		// Generic parameters match by kind and position only; their owners are not compared.
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_MVAR:
			return candidate->type == target->type &&
			       candidate->data.generic_param->num == target->data.generic_param->num;
		case ORVA_TYPE_ARRAY:
			return candidate->type == ORVA_TYPE_ARRAY &&
			       candidate->data.array->rank == target->data.array->rank &&
			       verifier_class_is_assignable_from (target->data.array->element_class,
			               candidate->data.array->element_class);
		case ORVA_TYPE_SZARRAY:
			return candidate->type == ORVA_TYPE_SZARRAY &&
			       verifier_class_is_assignable_from (target->data.klass, candidate->data.klass);
		case ORVA_TYPE_OBJECT:
			return orva_type_is_reference (candidate);
		case ORVA_TYPE_FNPTR: {
			if (candidate->type != ORVA_TYPE_FNPTR)
				return FALSE;
			OrvaMethodSignature *t = target->data.method, *c = candidate->data.method;
			if (t->param_count != c->param_count || t->call_convention != c->call_convention)
				return FALSE;
			// Parameters are swapped: a target taking string accepts a candidate taking object,
			// because every string passed is an object. The return type below keeps the normal
			// order.
			for (int i = 0; i < t->param_count; i++)
				if (!orva_metadata_type_equal_full (t->params [i], c->params [i], TRUE) &&
				    !orva_delegate_type_equal (c->params [i], t->params [i]))
					return FALSE;
			return orva_metadata_type_equal_full (t->ret, c->ret, TRUE) || orva_delegate_type_equal (t->ret, c->ret);
		}
		default:
			/* VOID to STRING, TYPEDBYREF, I and U: the same element type. */
			return candidate->type == target->type;
		}
	}
}

gboolean
orva_delegate_signature_equal (OrvaMethodSignature *delegate_sig, OrvaMethodSignature *method_sig,
        gboolean is_static_ldftn)
{
	// With the shift, the method's first parameter has no partner in the delegate and its type is
	// not examined. A one-parameter delegate then needs a two-parameter method, and d at 0 pairs
	// with m at 1.
	int shift = is_static_ldftn ? 1 : 0;
	if (delegate_sig->param_count + shift != method_sig->param_count)
		return FALSE;
	if (delegate_sig->call_convention != method_sig->call_convention)
		return FALSE;
	for (int i = 0; i < delegate_sig->param_count; i++) {
		OrvaType *d = delegate_sig->params [i], *m = method_sig->params [i + shift];
		if (!orva_metadata_type_equal_full (d, m, TRUE) && !orva_delegate_type_equal (m, d))
			return FALSE;
	}
	return orva_metadata_type_equal_full (delegate_sig->ret, method_sig->ret, TRUE) ||
	       orva_delegate_type_equal (delegate_sig->ret, method_sig->ret);
}

// The declaration plays the delegate and the body the method, with no shift, so both need the same
// parameter count.
gboolean
orva_verifier_is_signature_compatible (OrvaMethodSignature *target, OrvaMethodSignature *candidate)
{
	return orva_delegate_signature_equal (target, candidate, FALSE);
}

} // extern "C"
