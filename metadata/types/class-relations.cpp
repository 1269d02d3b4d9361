/*
 * class-relations.cpp: subclass and assignability tests (fast over the interface tables, slow
 * over declared interfaces), generic-parameter constraints, variance, member and type access,
 * friend assemblies and enum validity.
 */
#include "metadata/types/class-setup.h"

#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/security-hooks.h"

// Decides whether one class can stand in for another, whether code in one class may use a type or
// member of another, and whether an enum is well formed. Assignability takes the target first and
// the source second, and recurses through array elements, nullable values, variant arguments and
// parameter constraints. Access checks start from a method's class and retry from each class
// enclosing it, combining the member's level, the visibility of its type and friend assemblies.
// Classes are set up on demand along the way, and a failed setup generally yields a plain refusal.
#define MEMBER_ACCESS_MASK 0x0007

// The order is significant: these values are compared directly with the low three bits of a
// member's flags. Seven has no name here and is refused by can_access_member.
enum {
	ACCESS_COMPILER_CONTROLLED,
	ACCESS_PRIVATE,
	ACCESS_FAM_AND_ASSEM,
	ACCESS_ASSEMBLY,
	ACCESS_FAMILY,
	ACCESS_FAM_OR_ASSEM,
	ACCESS_PUBLIC
};
// These are compared directly with the masked type flags, and can_access_type also relies on the
// order through its test against VIS_NESTED_PRIVATE.
enum {
	VIS_NOT_PUBLIC,
	VIS_PUBLIC,
	VIS_NESTED_PUBLIC,
	VIS_NESTED_PRIVATE,
	VIS_NESTED_FAMILY,
	VIS_NESTED_ASSEMBLY,
	VIS_NESTED_FAM_AND_ASSEM,
	VIS_NESTED_FAM_OR_ASSEM
};

static gboolean
is_param_class (OrvaClass *k)
{
	return k->byval_arg.type == ORVA_TYPE_VAR || k->byval_arg.type == ORVA_TYPE_MVAR;
}

// Generic parameters count as interfaces here, so a caller that must treat them differently has to
// test is_param_class first, as orva_class_is_assignable_from does.
static gboolean
is_interface_like (OrvaClass *k)
{
	return (k->flags & TYPE_ATTRIBUTE_INTERFACE) || is_param_class (k);
}

// Maps an instantiation to its generic definition and leaves other classes as they are, so
// List<int> and List<string> compare as the same class.
static OrvaClass *
gtd (OrvaClass *k)
{
	return k->generic_class ? k->generic_class->container_class : k;
}

static gboolean
has_ancestor (OrvaClass *klass, OrvaClass *ancestor)
{
	orva_class_setup_supertypes (klass);
	orva_class_setup_supertypes (ancestor);
	// An ancestor of depth n can only sit at index n - 1 of the supertypes table, so one
	// comparison replaces a walk up the parents. The depth test must come first, or a shallower
	// class would be read past its last entry.
	return klass->idepth >= ancestor->idepth && klass->supertypes [ancestor->idepth - 1] == ancestor;
}

static gboolean
implements_id (OrvaClass *klass, OrvaClass *iface)
{
	// The bitmap holds one bit per interface id: id 13 is byte 1, bit 5. Ids above
	// max_interface_id lie outside the table, so the range test has to precede the read.
	return klass->interface_bitmap && iface->interface_id <= klass->max_interface_id &&
	        (klass->interface_bitmap [iface->interface_id >> 3] & (1 << (iface->interface_id & 7)));
}

static gboolean
is_object (OrvaClass *k)
{
	return k == orva_defaults.object_class;
}

extern "C" gboolean
orva_class_is_subclass_of (OrvaClass *klass, OrvaClass *klassc, gboolean check_interfaces)
{
	if (is_object (klassc))
		return TRUE;
	if (check_interfaces && is_interface_like (klassc)) {
		if (!is_interface_like (klass))
			return implements_id (klass, klassc);
		// An interface or parameter has only its own interfaces array searched, by pointer and
		// without following parents or variance.
		for (int i = 0; i < klass->interface_count; i++)
			if (klass->interfaces [i] == klassc)
				return TRUE;
		return FALSE;
	}
	if (is_interface_like (klass))
		return FALSE;
	return has_ancestor (klass, klassc);
}

extern "C" gboolean
orva_class_has_parent_and_ignore_generics (OrvaClass *klass, OrvaClass *parent)
{
	orva_class_setup_supertypes (klass);
	OrvaClass *p = gtd (parent);
	// Every level is compared by definition. The indexed lookup in has_ancestor would miss a
	// parent that appears as a different instantiation of the same generic class.
	for (int i = 0; i < klass->idepth; i++)
		if (gtd (klass->supertypes [i]) == p)
			return TRUE;
	return FALSE;
}

/* The constraints of a generic-parameter class (a NULL-terminated list) or NULL. */
static OrvaClass **
param_constraints (OrvaClass *k)
{
	OrvaGenericParam *p = k->byval_arg.data.generic_param;
	return p && p->owner ? p->constraints : NULL;
}

static guint16
param_flags (OrvaClass *k)
{
	OrvaGenericParam *p = k->byval_arg.data.generic_param;
	return p && p->owner ? p->flags : 0;
}

// Works from constraints alone: the candidate must meet the target's flags and constraints and
// must itself be constrained, directly or through other parameters, to the target. With "where U :
// T", U is assignable to T, while two unrelated parameters are refused even if both are
// unconstrained.
extern "C" gboolean
orva_gparam_is_assignable_from (OrvaClass *target, OrvaClass *candidate)
{
	if (target == candidate)
		return TRUE;
	if (target->byval_arg.type != candidate->byval_arg.type)
		return FALSE;
	OrvaClass **cc = param_constraints (candidate);
	OrvaClass **tc = param_constraints (target);
	gboolean class_ok = FALSE, value_ok = FALSE;
	for (OrvaClass **c = cc; c && *c; c++) {
		// An interface constraint does not settle whether the argument is a reference or a value
		// type, so it sets neither flag.
		if (is_interface_like (*c))
			continue;
		if (orva_type_is_reference (&(*c)->byval_arg))
			class_ok = TRUE;
		else
			value_ok = TRUE;
	}
	guint16 cflags = param_flags (candidate), tflags = param_flags (target);
	if (cflags & GENERIC_PARAMETER_ATTRIBUTE_REFERENCE_TYPE_CONSTRAINT)
		class_ok = TRUE;
	if (cflags & GENERIC_PARAMETER_ATTRIBUTE_VALUE_TYPE_CONSTRAINT)
		value_ok = TRUE;
	if ((tflags & GENERIC_PARAMETER_ATTRIBUTE_REFERENCE_TYPE_CONSTRAINT) && !class_ok)
		return FALSE;
	if ((tflags & GENERIC_PARAMETER_ATTRIBUTE_VALUE_TYPE_CONSTRAINT) && !value_ok)
		return FALSE;
	// A value type can always be default-constructed, so a value constraint on the candidate also
	// satisfies the constructor constraint.
	if ((tflags & GENERIC_PARAMETER_ATTRIBUTE_CONSTRUCTOR_CONSTRAINT) &&
	        !(cflags & GENERIC_PARAMETER_ATTRIBUTE_CONSTRUCTOR_CONSTRAINT) && !value_ok)
		return FALSE;
	for (OrvaClass **t = tc; t && *t; t++) {
		if (orva_metadata_type_equal (&(*t)->byval_arg, &candidate->byval_arg))
			continue;
		gboolean met = FALSE;
		// One matching candidate constraint is enough for each target constraint. If the candidate
		// is constrained to another parameter, that parameter's own constraints are tried through
		// the recursion.
		for (OrvaClass **c = cc; c && *c && !met; c++) {
			if (orva_class_is_assignable_from (*t, *c))
				met = TRUE;
			else if (is_param_class (*c) && orva_gparam_is_assignable_from (target, *c))
				met = TRUE;
		}
		if (!met)
			return FALSE;
	}
	for (OrvaClass **c = cc; c && *c; c++)
		if (orva_class_is_assignable_from (target, *c))
			return TRUE;
	return FALSE;
}

static gboolean
is_nullable (OrvaClass *k)
{
	return k->generic_class && orva_defaults.nullable_generic_class &&
	        k->generic_class->container_class == orva_defaults.nullable_generic_class;
}

// Object, Enum and ValueType are reference types whose descendants include value types. Array
// checks use this to refuse int[] as object[]: the elements are stored unboxed and cannot be read
// as references.
static gboolean
is_reference_base_of_values (OrvaClass *k)
{
	return is_object (k) || k == orva_defaults.enum_class ||
	        (k->parent == orva_defaults.object_class && k->image == orva_defaults.corlib &&
	                strcmp (k->name, "ValueType") == 0 && strcmp (k->name_space, "System") == 0);
}

extern "C" gboolean
orva_class_is_assignable_from (OrvaClass *klass, OrvaClass *oklass)
{
	// Initialization has to come before the exception_type test, since loading a class is what can
	// record a failure. A class that failed is assignable to nothing, itself included.
	if (!klass->inited)
		orva_class_init (klass);
	if (!oklass->inited)
		orva_class_init (oklass);
	if (klass->exception_type || oklass->exception_type)
		return FALSE;

	// This must precede the interface branch, because is_interface_like is also true for
	// parameters.
	if (is_param_class (klass))
		return is_param_class (oklass) && orva_gparam_is_assignable_from (klass, oklass);

	if (is_interface_like (klass)) {
		if (is_param_class (oklass)) {
			// A parameter reaches an interface through any one of its constraints; with none the
			// answer is no.
			for (OrvaClass **c = param_constraints (oklass); c && *c; c++)
				if (orva_class_is_assignable_from (klass, *c))
					return TRUE;
			return FALSE;
		}
		if (!oklass->interface_bitmap) {
			/* A class still being built has no interface table yet: its builder answers. */
			const OrvaTypeBuilderHooks *hooks = orva_type_builder_hooks ();
			if (oklass->ref_info_handle && !oklass->wastypebuilder && hooks->is_assignable_to)
				return hooks->is_assignable_to (oklass, klass);
			return FALSE;
		}
		if (implements_id (oklass, klass))
			return TRUE;
		// The bit test finds only the exact interface. A source implementing IEnumerable<string>
		// has no bit for IEnumerable<object>, so the implemented interfaces are tried one by one
		// for variance.
		if (orva_class_has_variant_generic_params (klass)) {
			OrvaError error;
			if (!orva_class_setup_interfaces (oklass, &error)) {
				orva_error_cleanup (&error);
				return FALSE;
			}
			for (int i = 0; i < oklass->interface_offsets_count; i++)
				if (orva_class_is_variant_compatible (klass, oklass->implemented_interfaces [i], FALSE))
					return TRUE;
		}
		return FALSE;
	}
	if (klass->delegate) {
		// A failed variance test is not final for a delegate: control goes on to the ancestor test
		// at the end.
		if (orva_class_has_variant_generic_params (klass) && orva_class_is_variant_compatible (klass, oklass, FALSE))
			return TRUE;
	} else if (klass->rank) {
		// Comparing the type kind as well as the rank keeps a vector apart from a general array of
		// rank 1.
		if (oklass->rank != klass->rank || oklass->byval_arg.type != klass->byval_arg.type)
			return FALSE;
		OrvaClass *e = klass->cast_class, *f = oklass->cast_class;
		if (f->valuetype && is_reference_base_of_values (e))
			return FALSE;
		return orva_class_is_assignable_from (e, f);
	} else if (is_nullable (klass)) {
		// Two nullables are compared by their underlying types; anything else is compared
		// directly, so int is accepted for int?.
		OrvaClass *other = is_nullable (oklass) && oklass->generic_class->container_class == klass->generic_class->container_class ? oklass->cast_class : oklass;
		return orva_class_is_assignable_from (klass->cast_class, other);
	} else if (is_object (klass)) {
		return TRUE;
	}
	return has_ancestor (oklass, klass);
}

// Compares the arguments of two instantiations of one definition pairwise. For IEnumerable<object>
// from IEnumerable<string> the parameter is covariant, so string must be assignable to object. For
// IComparer<string> from IComparer<object> it is contravariant and the test is reversed. Differing
// arguments of an invariant parameter end the search.
extern "C" gboolean
orva_class_is_variant_compatible_slow (OrvaClass *target, OrvaClass *candidate)
{
	if (!target->generic_class || !candidate->generic_class)
		return FALSE;
	OrvaClass *def = target->generic_class->container_class;
	if (def != candidate->generic_class->container_class || candidate == def)
		return FALSE;
	OrvaGenericContainer *container = def->generic_container;
	OrvaGenericInst *ta = target->generic_class->context.class_inst;
	OrvaGenericInst *ca = candidate->generic_class->context.class_inst;
	for (guint32 j = 0; j < container->type_argc; j++) {
		OrvaClass *a = orva_class_from_orva_type (ta->type_argv [j]);
		OrvaClass *b = orva_class_from_orva_type (ca->type_argv [j]);
		if (!a || !b || a->valuetype != b->valuetype)
			return FALSE;
		if (a == b)
			continue;
		guint16 flags = container->type_params [j].flags;
		if (flags & GENERIC_PARAMETER_ATTRIBUTE_COVARIANT) {
			if (!orva_class_is_assignable_from_slow (a, b))
				return FALSE;
		} else if (flags & GENERIC_PARAMETER_ATTRIBUTE_CONTRAVARIANT) {
			if (!orva_class_is_assignable_from_slow (b, a))
				return FALSE;
		} else {
			return FALSE;
		}
	}
	return TRUE;
}

extern "C" gboolean
orva_class_implement_interface_slow (OrvaClass *target, OrvaClass *candidate)
{
	gboolean variant = orva_class_has_variant_generic_params (target);
	if (variant && is_interface_like (candidate) && orva_class_is_variant_compatible_slow (target, candidate))
		return TRUE;
	// Each pass covers the interfaces one class declares, recursing into them for inherited ones,
	// then moves to the parent.
	for (OrvaClass *c = candidate; c; c = c->parent) {
		if (c == target)
			return TRUE;
		if (c->image && c->image->dynamic && !c->wastypebuilder && orva_type_builder_hooks ()->builder_interfaces) {
			/* Under construction: the interfaces its builder declares so far. */
			OrvaClass *ifaces [64];
			int n = orva_type_builder_hooks ()->builder_interfaces (c, ifaces, 64);
			// A negative count falls through to the ordinary interface setup below. Zero is a real
			// answer and moves on to the parent.
			if (n >= 0) {
				for (int i = 0; i < n; i++) {
					OrvaClass *ic = ifaces [i];
					if (ic == target || (variant && orva_class_is_variant_compatible_slow (target, ic)) ||
					        orva_class_implement_interface_slow (target, ic))
						return TRUE;
				}
				continue;
			}
		}
		OrvaError error;
		// A setup failure ends the whole search, not just this level, so interfaces further up are
		// not consulted.
		if (!orva_class_setup_interfaces (c, &error)) {
			orva_error_cleanup (&error);
			return FALSE;
		}
		for (int i = 0; i < c->interface_count; i++) {
			OrvaClass *ic = c->interfaces [i];
			if (ic == target || (variant && orva_class_is_variant_compatible_slow (target, ic)) ||
			        orva_class_implement_interface_slow (target, ic))
				return TRUE;
		}
	}
	return FALSE;
}

extern "C" gboolean
orva_class_is_assignable_from_slow (OrvaClass *target, OrvaClass *candidate)
{
	// Each pass strips one array level. For object[][] from string[][] the first pass leaves
	// object[] and string[], and the second finds object as the element type and accepts.
	for (;;) {
		if (candidate == target || is_object (target) || has_ancestor (candidate, target))
			return TRUE;
		if (is_interface_like (target))
			return orva_class_implement_interface_slow (target, candidate);
		if (target->delegate && orva_class_has_variant_generic_params (target))
			return orva_class_is_variant_compatible (target, candidate, FALSE);
		if (!target->rank)
			return FALSE;
		if (target->rank != candidate->rank || target->byval_arg.type != candidate->byval_arg.type)
			return FALSE;
		OrvaClass *e = target->cast_class, *f = candidate->cast_class;
		if (f->valuetype && is_reference_base_of_values (e))
			return FALSE;
		if (e == f || is_object (e))
			return TRUE;
		target = e;
		candidate = f;
	}
}

/* ---------------------------------------------------------------------------------------
 * Access.
 * ------------------------------------------------------------------------------------- */

/* Through the security hook record: programs that link the class loader without the security
 * layer run in no mode. */
extern "C" gboolean
can_access_internals (OrvaAssembly *accessing, OrvaAssembly *accessed)
{
	if (accessing == accessed)
		return TRUE;
	if (!accessing || !accessed)
		return FALSE;
	/* CoreCLR mode: a platform assembly's internals are for platform code only. */
	if (orva_security_hooked_mode () == 1 && orva_security_hooks.core_clr_can_access_internals &&
	        !orva_security_hooks.core_clr_can_access_internals (accessing->image, accessed->image))
		return FALSE;
	// The friend list is read directly afterwards, so it must be loaded first.
	orva_assembly_load_friends (accessed);
	for (OrvaegSList *l = accessed->friend_assembly_names; l; l = l->next) {
		OrvaAssemblyName *friend_name = (OrvaAssemblyName *) l->data;
		if (!friend_name->name || strcmp (friend_name->name, accessing->aname.name) != 0)
			continue;
		// An entry without a token matches on the name alone. With a token, the accessing assembly
		// needs an equal one; a mismatch only moves on to the next entry, as the same name may be
		// listed again.
		if (!friend_name->public_key_token [0])
			return TRUE;
		if (accessing->aname.public_key_token [0] &&
		        orva_public_tokens_are_equal (friend_name->public_key_token, accessing->aname.public_key_token))
			return TRUE;
	}
	return FALSE;
}

static OrvaAssembly *
assembly_of (OrvaClass *k)
{
	return k->image ? k->image->assembly : NULL;
}

// The flag is read from the accessing side's assembly, and when it is set both the member and the
// type checks succeed at once.
static gboolean
internal_use (OrvaClass *access_klass)
{
	OrvaAssembly *a = assembly_of (access_klass);
	return a && a->internal_to_corlib;
}

/* The family rule: the access class derives from the member class (by generic definition),
 * and a context class derives from the access class. */
static gboolean
family_ok (OrvaClass *member_klass, OrvaClass *access_klass, OrvaClass *context_klass)
{
	if (!orva_class_has_parent_and_ignore_generics (access_klass, member_klass))
		return FALSE;
	// For a protected member of Base used from Derived, the object must be Derived or something
	// below it; a sibling class derived from Base fails. Without a context class this half is
	// skipped.
	if (context_klass && access_klass != member_klass &&
	        !orva_class_has_parent_and_ignore_generics (context_klass, access_klass))
		return FALSE;
	return TRUE;
}

extern "C" gboolean
can_access_member (OrvaClass *member_klass, OrvaClass *access_klass, OrvaClass *context_klass,
        int access_level)
{
	if (internal_use (access_klass))
		return TRUE;
	if (access_klass->generic_class || access_klass->generic_container) {
		OrvaClass *inst = NULL;
		// Code in a generic class is compared by definition. Code in C<T> using a private member
		// of C<int> fails the pointer test below, but passes here once both are reduced to C. This
		// step can only grant access; a refusal still goes through the switch.
		for (OrvaClass *k = member_klass; k; k = k->parent)
			if (k->generic_class) {
				inst = k;
				break;
			}
		if (inst && can_access_member (inst->generic_class->container_class, gtd (access_klass), context_klass, access_level))
			return TRUE;
	}
	switch (access_level) {
	case ACCESS_COMPILER_CONTROLLED:
		return member_klass->image == access_klass->image;
	case ACCESS_PRIVATE:
		// Private means exactly the same class. Nested classes reach their encloser's private
		// members because member_from_any_enclosing repeats the check from each enclosing class.
		return access_klass == member_klass;
	case ACCESS_FAM_AND_ASSEM:
		return family_ok (member_klass, access_klass, context_klass) &&
		        can_access_internals (assembly_of (access_klass), assembly_of (member_klass));
	case ACCESS_ASSEMBLY:
		return can_access_internals (assembly_of (access_klass), assembly_of (member_klass));
	case ACCESS_FAMILY:
		return family_ok (member_klass, access_klass, context_klass);
	case ACCESS_FAM_OR_ASSEM:
		return family_ok (member_klass, access_klass, context_klass) ||
		        can_access_internals (assembly_of (access_klass), assembly_of (member_klass));
	case ACCESS_PUBLIC:
		return TRUE;
	default:
		return FALSE;
	}
}

// The walk starts at the inner class itself, so a class also encloses itself, and instantiations
// are compared by definition.
static gboolean
encloses (OrvaClass *outer, OrvaClass *inner)
{
	for (OrvaClass *k = inner; k; k = k->nesting_class)
		if (gtd (k) == gtd (outer))
			return TRUE;
	return FALSE;
}

// Declared early because it and can_access_instantiation call each other. The accessing class
// comes first here, while can_access_member takes the member class first; both have the same
// pointer type, so the compiler will not catch a swap.
extern "C" gboolean can_access_type (OrvaClass *access_klass, OrvaClass *member_klass);

extern "C" gboolean
can_access_instantiation (OrvaClass *access_klass, OrvaGenericInst *ginst)
{
	for (guint32 i = 0; i < ginst->type_argc; i++) {
		OrvaType *t = ginst->type_argv [i];
		OrvaClass *k = NULL;
		switch (t->type) {
		case ORVA_TYPE_PTR:
			k = orva_class_from_orva_type (t->data.type);
			break;
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_VALUETYPE:
		case ORVA_TYPE_GENERICINST:
			k = orva_class_from_orva_type (t);
			break;
		case ORVA_TYPE_ARRAY:
			k = t->data.array->element_class;
			break;
		case ORVA_TYPE_SZARRAY:
			k = t->data.klass;
			break;
		// Primitive types and generic parameters leave k null and pass. Nested arguments are
		// covered by recursion: List<List<X>> is refused when X is not accessible.
		default:
			break;
		}
		if (k && !can_access_type (access_klass, k))
			return FALSE;
	}
	return TRUE;
}

extern "C" gboolean
can_access_type (OrvaClass *access_klass, OrvaClass *member_klass)
{
	if (internal_use (access_klass))
		return TRUE;
	// Arrays and pointers have no visibility of their own; the innermost element decides, however
	// many levels wrap it.
	while (access_klass->rank || access_klass->byval_arg.type == ORVA_TYPE_PTR)
		access_klass = access_klass->element_class;
	while (member_klass->rank || member_klass->byval_arg.type == ORVA_TYPE_PTR)
		member_klass = member_klass->element_class;
	if (is_param_class (member_klass))
		return TRUE;
	if (member_klass->generic_class && !can_access_instantiation (access_klass, member_klass->generic_class->context.class_inst))
		return FALSE;
	// Lets a class see itself, whatever is nested in it, and whatever is nested in its direct
	// encloser, siblings included, without looking at visibility.
	if (encloses (access_klass, member_klass) ||
	        (access_klass->nesting_class && encloses (access_klass->nesting_class, member_klass)))
		return TRUE;
	int vis = (int) (member_klass->flags & TYPE_ATTRIBUTE_VISIBILITY_MASK);
	OrvaClass *outer = member_klass->nesting_class;
	if (outer) {
		// A nested type is never more reachable than the class around it, so a public type inside
		// an inaccessible one is refused here.
		if (!can_access_type (access_klass, outer))
			return FALSE;
	} else if (vis >= VIS_NESTED_PRIVATE) {
		return FALSE;
	}
	switch (vis) {
	case VIS_NOT_PUBLIC:
	case VIS_NESTED_ASSEMBLY:
		return can_access_internals (assembly_of (access_klass), assembly_of (member_klass));
	case VIS_NESTED_PRIVATE:
		// Reaches accessing classes nested more deeply inside the private type than the enclosure
		// test above looks, such as Secret.Inner.Deep using Secret.
		for (OrvaClass *k = access_klass; k; k = k->nesting_class)
			if (gtd (k) == gtd (member_klass))
				return TRUE;
		return FALSE;
	case VIS_NESTED_FAMILY:
		// Family visibility is judged against the enclosing class, since it is that class's
		// descendants that gain access to the nested type.
		return orva_class_has_parent_and_ignore_generics (access_klass, outer);
	case VIS_NESTED_FAM_AND_ASSEM:
		return can_access_internals (assembly_of (access_klass), assembly_of (outer)) &&
		        orva_class_has_parent_and_ignore_generics (access_klass, outer);
	case VIS_NESTED_FAM_OR_ASSEM:
		return can_access_internals (assembly_of (access_klass), assembly_of (outer)) ||
		        orva_class_has_parent_and_ignore_generics (access_klass, outer);
	default:
		return TRUE;
	}
}

extern "C" gboolean
orva_class_can_access_class (OrvaClass *source, OrvaClass *target)
{
	return can_access_type (source, target);
}

// A nested class has the rights of every class around it, so one success at any level is enough.
// The context class stays the same throughout.
static gboolean
member_from_any_enclosing (OrvaClass *access, OrvaClass *member_klass, OrvaClass *context, int level)
{
	for (OrvaClass *k = access; k; k = k->nesting_class)
		if (can_access_member (member_klass, k, context, level))
			return TRUE;
	return FALSE;
}

static gboolean
type_from_any_enclosing (OrvaClass *access, OrvaClass *member_klass)
{
	for (OrvaClass *k = access; k; k = k->nesting_class)
		if (can_access_type (k, member_klass))
			return TRUE;
	return FALSE;
}

extern "C" gboolean
orva_method_can_access_method_full (OrvaMethod *method, OrvaMethod *called,
        OrvaClass *context_klass)
{
	OrvaClass *access = method->klass;
	OrvaClass *member = called->klass;
	// Three things must hold: the member's level allows access, its declaring type is visible, and
	// the method's own generic arguments are accessible. Arguments of the declaring type are
	// covered by the type check.
	if (!member_from_any_enclosing (access, member, context_klass, called->flags & MEMBER_ACCESS_MASK))
		return FALSE;
	if (!type_from_any_enclosing (access, member))
		return FALSE;
	if (called->is_inflated) {
		OrvaMethodInflated *im = (OrvaMethodInflated *) called;
		if (im->context.method_inst && !can_access_instantiation (access, im->context.method_inst))
			return FALSE;
	}
	return TRUE;
}

extern "C" gboolean
orva_method_can_access_method (OrvaMethod *method, OrvaMethod *called)
{
	// A method both virtual and final is accepted whatever its level. Explicit interface
	// implementations in C# have this shape while being private, and the level test would refuse
	// them.
	if ((called->flags & (METHOD_ATTRIBUTE_VIRTUAL | METHOD_ATTRIBUTE_FINAL)) ==
	        (METHOD_ATTRIBUTE_VIRTUAL | METHOD_ATTRIBUTE_FINAL))
		return TRUE;
	return member_from_any_enclosing (method->klass, called->klass, NULL, called->flags & MEMBER_ACCESS_MASK);
}

extern "C" gboolean
orva_method_can_access_field_full (OrvaMethod *method, OrvaClassField *field,
        OrvaClass *context_klass)
{
	int level = (int) (orva_field_get_flags (field) & MEMBER_ACCESS_MASK);
	if (!member_from_any_enclosing (method->klass, field->parent, context_klass, level))
		return FALSE;
	return type_from_any_enclosing (method->klass, field->parent);
}

extern "C" gboolean
orva_method_can_access_field (OrvaMethod *method, OrvaClassField *field)
{
	int level = (int) (orva_field_get_flags (field) & MEMBER_ACCESS_MASK);
	// Only the field's level is tested; the visibility of its declaring type and the context class
	// take part only in the _full variant.
	return member_from_any_enclosing (method->klass, field->parent, NULL, level);
}

/* ---------------------------------------------------------------------------------------
 * Enums.
 * ------------------------------------------------------------------------------------- */

extern "C" gboolean
orva_type_is_valid_enum_basetype (OrvaType *type)
{
	switch (type->type) {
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
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		return TRUE;
	// Floating-point types, strings and everything else are refused, while bool, char and
	// native-sized integers pass, although C# itself does not offer them as enum base types.
	default:
		return FALSE;
	}
}

extern "C" gboolean
orva_class_is_valid_enum (OrvaClass *klass)
{
	// Callers must already know the class is an enum; other classes trip the assertion instead of
	// returning FALSE.
	orvaeg_assert (klass->enumtype);
	OrvaClass *parent = klass->parent;
	if (!parent || strcmp (parent->name, "Enum") != 0 || strcmp (parent->name_space, "System") != 0)
		return FALSE;
	if ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) != TYPE_ATTRIBUTE_AUTO_LAYOUT)
		return FALSE;
	// Fields are set up on demand, and the exception_type test has to follow, because it picks up
	// a failure from that setup.
	if (!klass->fields_inited)
		orva_class_setup_fields_locking (klass);
	if (klass->exception_type || !klass->fields)
		return FALSE;
	int instance_fields = 0;
	gboolean valid_base = FALSE;
	for (guint32 i = 0; i < klass->field.count; i++) {
		OrvaClassField *f = &klass->fields [i];
		// The named constants of an enum are static fields, so skipping statics leaves only the
		// field that holds the value.
		if (!f->type || (f->type->attrs & FIELD_ATTRIBUTE_STATIC))
			continue;
		instance_fields++;
		// Holds the result for the last instance field seen, which is enough because any count
		// other than one is rejected below.
		valid_base = orva_type_is_valid_enum_basetype (f->type);
	}
	if (instance_fields != 1 || !valid_base)
		return FALSE;
	return klass->method.count == 0;
}
