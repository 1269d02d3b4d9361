/*
 * native-types.cpp: recognising the platform binding's word-sized structs nint, nuint and nfloat,
 * and the primitive type every phase sees in their place.
 */
#include "mini/ir/native-types.h"

#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"

/* Set once each, the first time a class of the name is seen; racing threads store the same
 * class record. */
static OrvaClass *magic_nint_class;
static OrvaClass *magic_nuint_class;
static OrvaClass *magic_nfloat_class;

static bool
from_binding (OrvaClass *klass)
{
	const char *aname = klass->image ? klass->image->assembly_name : NULL;
	if (!aname || (strcmp (aname, "Qelvan.iOS") && strcmp (aname, "Qelvan.Mac")))
		return false;
	return klass->name_space && !strcmp (klass->name_space, "System");
}

gboolean
orva_class_is_magic_int (OrvaClass *klass)
{
	if (klass == magic_nint_class || klass == magic_nuint_class)
		return TRUE;
	if (magic_nint_class && magic_nuint_class)
		return FALSE;
	if (!from_binding (klass))
		return FALSE;
	if (!strcmp (klass->name, "nint")) {
		magic_nint_class = klass;
		return TRUE;
	}
	if (!strcmp (klass->name, "nuint")) {
		magic_nuint_class = klass;
		return TRUE;
	}
	return FALSE;
}

gboolean
orva_class_is_magic_float (OrvaClass *klass)
{
	if (klass == magic_nfloat_class)
		return TRUE;
	if (magic_nfloat_class)
		return FALSE;
	if (!from_binding (klass) || strcmp (klass->name, "nfloat"))
		return FALSE;
	magic_nfloat_class = klass;
	return TRUE;
}

OrvaType *
mini_native_type_replace_type (OrvaType *type)
{
	if (type->type != ORVA_TYPE_VALUETYPE)
		return type;
	OrvaClass *klass = type->data.klass;
	if (!klass)
		return type;
	if (orva_class_is_magic_int (klass))
		return type->byref ? &orva_defaults.int_class->this_arg : &orva_defaults.int_class->byval_arg;
	if (orva_class_is_magic_float (klass))
		return type->byref ? &orva_defaults.single_class->this_arg : &orva_defaults.single_class->byval_arg;
	return type;
}
