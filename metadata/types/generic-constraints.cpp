/*
 * generic-constraints.cpp: the constraint check of generic instantiations (see the header).
 */
#include <string.h>

#include "metadata/types/generic-constraints.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/attributes.h"

// Decides whether type arguments satisfy the constraints declared on generic parameters. The
// method check finds the container of an inflated method and passes its arguments to the shared
// check, which tests the kind, the constructor and the constraint types of each. Arguments that
// are type parameters, and constraints that mention open types, are passed over.
static gboolean
mentions_generic_parameter (OrvaClass *k)
{
	OrvaType *t = &k->byval_arg;
	if (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR)
		return TRUE;
	return k->generic_class && k->generic_class->context.class_inst->is_open;
}

static gboolean
has_default_ctor (OrvaClass *k)
{
	// Value types can be created without a declared constructor, so their methods are not
	// searched.
	if (k->valuetype)
		return TRUE;
	if (k->flags & TYPE_ATTRIBUTE_ABSTRACT)
		return FALSE;
	orva_class_setup_methods (k);
	// If setup leaves no method array, the answer is FALSE.
	for (guint32 i = 0; k->methods && i < k->method.count; i++) {
		OrvaMethod *m = k->methods [i];
		if (!strcmp (m->name, ".ctor") && (m->flags & METHOD_ATTRIBUTE_MEMBER_ACCESS_MASK) == METHOD_ATTRIBUTE_PUBLIC &&
		        !(m->flags & METHOD_ATTRIBUTE_STATIC)) {
			OrvaMethodSignature *sig = orva_method_signature (m);
			if (sig && sig->param_count == 0)
				return TRUE;
		}
	}
	return FALSE;
}

extern "C" gboolean
orva_generic_arguments_meet_constraints (OrvaGenericContainer *c, guint32 n, OrvaType **argv)
{
	// A null container imposes nothing, and only positions present on both sides are compared.
	for (guint32 i = 0; c && i < n && i < c->type_argc; i++) {
		OrvaGenericParam *p = &c->type_params [i];
		OrvaClass *arg = orva_class_from_orva_type (argv [i]);
		if (!arg)
			return FALSE;
		if (argv [i]->type == ORVA_TYPE_VAR || argv [i]->type == ORVA_TYPE_MVAR)
			continue;
		if ((p->flags & GENERIC_PARAMETER_ATTRIBUTE_REFERENCE_TYPE_CONSTRAINT) && arg->valuetype)
			return FALSE;
		// Nullable types are value types but are excluded here: int passes, int? does not.
		if ((p->flags & GENERIC_PARAMETER_ATTRIBUTE_VALUE_TYPE_CONSTRAINT) && (!arg->valuetype || orva_class_is_nullable (arg)))
			return FALSE;
		if ((p->flags & GENERIC_PARAMETER_ATTRIBUTE_CONSTRUCTOR_CONSTRAINT) && !has_default_ctor (arg))
			return FALSE;
		for (OrvaClass **k = p->constraints; k && *k; k++) {
			if (!mentions_generic_parameter (*k) && !orva_class_is_assignable_from (*k, arg))
				return FALSE;
		}
	}
	return TRUE;
}

extern "C" gboolean
orva_verifier_is_method_valid_generic_instantiation (OrvaMethod *method)
{
	if (!method->is_inflated)
		return TRUE;
	OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
	OrvaGenericInst *inst = imethod->context.method_inst;
	// Without method arguments, only the class is instantiated, which is not checked here.
	if (!inst)
		return TRUE;
	OrvaGenericContainer *container = orva_method_get_generic_container (imethod->declaring);
	// Rejects a count mismatch first, since the shared check would ignore the surplus.
	if (!container || container->type_argc != inst->type_argc)
		return FALSE;
	return orva_generic_arguments_meet_constraints (container, inst->type_argc, inst->type_argv);
}
