/*
 * icall-type.cpp: the System.Type and System.OrvaType internal calls that typeof, casts and type
 * names need.
 */
#include <string.h>

#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/type-info.h"
#include "metadata/reflection/reflection-objects.h"

// Answers managed questions about types: equality, instance and subtype tests, assignability and
// names. A handle becomes a managed type object through orva_type_get_object; the other calls go
// the opposite way, reading the OrvaType behind such an object and, for most tests and names,
// resolving it to its OrvaClass. The by-reference flag is read from the OrvaType and not from the
// class, so the calls that depend on it test it apart from the class comparison.
static inline OrvaType *
type_of (OrvaObject *type)
{
	return ((OrvaReflectionTypeObject *) type)->type;
}

extern "C" {

OrvaObject *
ves_icall_type_from_handle (OrvaType *handle)
{
	return orva_type_get_object (orva_domain_get (), handle);
}

OrvaBoolean
ves_icall_System_Type_EqualsInternal (OrvaObject *type, OrvaObject *c)
{
	if (!c)
		return FALSE;
	// The type records are compared by content, so two type objects can be equal without being the
	// same object. Identity decides only when one of them has no record.
	if (type_of (type) && type_of (c))
		return orva_metadata_type_equal (type_of (type), type_of (c));
	return type == c;
}

OrvaBoolean
ves_icall_type_IsInstanceOfType (OrvaObject *type, OrvaObject *obj)
{
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	orva_icall_class_init_checked (klass);
	return orva_object_isinst (obj, klass) != NULL;
}

OrvaBoolean
ves_icall_type_is_subtype_of (OrvaObject *type, OrvaObject *c, OrvaBoolean check_interfaces)
{
	orvaeg_assert (type != NULL);
	if (!c)
		return FALSE;
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	OrvaClass *klassc = orva_class_from_orva_type (type_of (c));
	// The interface test needs both classes initialised. Without it the supertypes tables are
	// enough, and they are built here only if still absent.
	if (check_interfaces) {
		orva_icall_class_init_checked (klass);
		orva_icall_class_init_checked (klassc);
	} else {
		if (!klass->supertypes)
			orva_class_setup_supertypes (klass);
		if (!klassc->supertypes)
			orva_class_setup_supertypes (klassc);
	}
	// A by-reference type counts as a subtype of Object alone, whatever its element class derives
	// from.
	if (type_of (type)->byref)
		return klassc == orva_defaults.object_class;
	return orva_class_is_subclass_of (klass, klassc, check_interfaces);
}

/* A primitive type of the by-reference comparison: Boolean to Double and the native integers. */
static gboolean
is_primitive_type (OrvaType *t)
{
	return (t->type >= ORVA_TYPE_BOOLEAN && t->type <= ORVA_TYPE_R8) || t->type == ORVA_TYPE_I ||
	        t->type == ORVA_TYPE_U;
}

OrvaBoolean
ves_icall_type_is_assignable_from (OrvaObject *type, OrvaObject *c)
{
	orvaeg_assert (type != NULL);
	OrvaType *t = type_of (type), *ot = type_of (c);
	// T and T& never accept each other, so a mismatch ends the test before any class is resolved.
	if (t->byref != ot->byref)
		return FALSE;
	OrvaClass *klass = orva_class_from_orva_type (t);
	OrvaClass *klassc = orva_class_from_orva_type (ot);
	if (!t->byref)
		return orva_class_is_assignable_from (klass, klassc);

	/* Both by reference: compare the underlying types of enumerations. */
	OrvaType *ut = orva_type_get_underlying_type (&klass->byval_arg);
	OrvaType *uot = orva_type_get_underlying_type (&klassc->byval_arg);
	klass = orva_class_from_orva_type (ut);
	klassc = orva_class_from_orva_type (uot);
	// Primitives match by size, not by kind: a by-reference Int32 accepts a by-reference UInt32,
	// or an enumeration stored as either, but not an Int64.
	if (is_primitive_type (ut))
		return is_primitive_type (uot) && orva_class_instance_size (klass) == orva_class_instance_size (klassc);
	if (ut->type == ORVA_TYPE_PTR || ut->type == ORVA_TYPE_FNPTR)
		return uot->type == ut->type && ut->data.type && uot->data.type &&
		        orva_metadata_type_equal (ut->data.type, uot->data.type);
	// Type parameters match only when both sides share the same parameter record.
	if (ut->type == ORVA_TYPE_VAR || ut->type == ORVA_TYPE_MVAR)
		return uot->type == ut->type && ut->data.generic_param == uot->data.generic_param;
	if (uot->type == ORVA_TYPE_VAR || uot->type == ORVA_TYPE_MVAR)
		return FALSE;
	// Other value types must be the very same class. What remains is a reference type, which
	// accepts any by-reference reference type without looking at inheritance.
	if (klass->valuetype)
		return klass == klassc;
	return !klassc->valuetype;
}

OrvaString *
ves_icall_System_OrvaType_getFullName (OrvaObject *object, OrvaBoolean full_name, OrvaBoolean assembly_qualified)
{
	// Without full_name the reflection format is used and assembly_qualified is ignored.
	int format = !full_name ? ORVA_TYPE_NAME_FORMAT_REFLECTION : assembly_qualified ? ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED :
	                                                                                  ORVA_TYPE_NAME_FORMAT_FULL_NAME;
	/* A generic parameter has no full name. */
	if (full_name && (type_of (object)->type == ORVA_TYPE_VAR || type_of (object)->type == ORVA_TYPE_MVAR))
		return NULL;
	char *name = orva_type_get_name_full (type_of (object), format);
	if (!name)
		return NULL;
	// The string is made in the domain of the type object, which need not be the current one.
	OrvaString *res = orva_string_new (orva_object_domain (object), name);
	orvaeg_g_free (name);
	return res;
}

OrvaString *
ves_icall_OrvaType_get_Name (OrvaObject *type)
{
	OrvaType *t = type_of (type);
	OrvaClass *klass = orva_class_from_orva_type (t);
	// The class name carries no by-reference mark, so it is appended here: Int32 by reference
	// gives "Int32&".
	if (t->byref) {
		char *n = orvaeg_g_strdup_printf ("%s&", klass->name);
		OrvaString *res = orva_string_new (orva_object_domain (type), n);
		orvaeg_g_free (n);
		return res;
	}
	return orva_string_new (orva_object_domain (type), klass->name);
}

OrvaString *
ves_icall_OrvaType_get_Namespace (OrvaObject *type)
{
	OrvaClass *klass = orva_class_from_orva_type (type_of (type));
	/* A nested class reports the namespace of its outermost enclosing class. */
	while (orva_class_get_nesting_type (klass))
		klass = orva_class_get_nesting_type (klass);
	// A missing and an empty namespace both come back as null, never as an empty string.
	if (!klass->name_space || !klass->name_space [0])
		return NULL;
	return orva_string_new (orva_object_domain (type), klass->name_space);
}

} // extern "C"
