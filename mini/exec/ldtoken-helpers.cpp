/*
 * ldtoken-helpers.cpp: the JIT helpers that resolve an ldtoken at run time, for code compiled
 * with the shared optimisation, where a handle cannot be a constant of one domain.
 */
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/exec/jit-helpers.h"

extern "C" gpointer
orva_ldtoken_wrapper (OrvaImage *image, int token, OrvaGenericContext *context)
{
	OrvaClass *handle_class = NULL;
	gpointer res = orva_ldtoken (image, (guint32) token, &handle_class, context);
	if (handle_class)
		orva_class_init (handle_class);
	return res;
}

/* The generic context comes from the shared method the code belongs to. */
extern "C" gpointer
orva_ldtoken_wrapper_generic_shared (OrvaImage *image, int token, OrvaMethod *method)
{
	OrvaGenericContext *context;
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (sig && sig->is_inflated) {
		context = orva_method_get_context (method);
	} else {
		OrvaGenericContainer *generic_container = orva_method_get_generic_container (method);
		orvaeg_assert (generic_container);
		context = &generic_container->context;
	}
	return orva_ldtoken_wrapper (image, token, context);
}
