/*
 * icall-emit.cpp: the module builder's token calls and the small type calls of the emit builders;
 * each forwards to the dynamic image of the builder.
 */
#include <string.h>

#include "metadata/emit/icall-emit.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/emit/dynamic-image-metadata.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"

// Hands builder calls on to the module's dynamic image, which does the token and metadata work.
// Requests for a new token first refuse a module that has been saved and a null object, since
// saving resets heaps the image builds from. Type modifiers are the exception: they are applied
// here, each to the class made by the one before. The other calls forward, or store a class in the
// image.
extern "C" void
ves_icall_ModuleBuilder_RegisterToken (OrvaReflectionModuleBuilder *mb, OrvaObject *obj, guint32 token)
{
	orva_image_register_token (mb->dynamic_image, token, obj);
}

/* A saved module's heaps are gone: nothing more can be emitted into it. */
static void
check_not_written (OrvaReflectionModuleBuilder *mb)
{
	// A builder without a dynamic image passes, since nothing can have been saved from it yet.
	if (mb->dynamic_image && mb->dynamic_image->written)
		orva_raise_exception (orva_get_exception_invalid_operation ("The module has been saved; it cannot be changed."));
}

extern "C" guint32
ves_icall_ModuleBuilder_getToken (OrvaReflectionModuleBuilder *mb, OrvaObject *obj, OrvaBoolean create_open_instance)
{
	check_not_written (mb);
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	return orva_image_create_token (mb->dynamic_image, obj, create_open_instance, TRUE);
}

extern "C" guint32
ves_icall_ModuleBuilder_getMethodToken (OrvaReflectionModuleBuilder *mb, OrvaObject *method,
        OrvaArray *opt_param_types)
{
	check_not_written (mb);
	if (!method)
		orva_raise_exception (orva_get_exception_argument_null ("method"));
	return orva_image_create_method_token (mb->dynamic_image, method, opt_param_types);
}

static OrvaClass *
init_class (OrvaClass *klass)
{
	orva_class_init (klass);
	return klass;
}

// Applies modifiers from left to right: for a type T, "*[,]" first makes T*, then a
// two-dimensional array of T*. Gives NULL for a null string, a builder without a runtime type, or
// text it cannot parse.
extern "C" OrvaReflectionType *
ves_icall_ModuleBuilder_create_modified_type (OrvaReflectionTypeBuilder *tb, OrvaString *smodifiers)
{
	OrvaType *type = orva_reflection_type_get_handle ((OrvaReflectionType *) tb);
	if (!type || !smodifiers)
		return NULL;
	char *str = orva_string_to_utf8 (smodifiers);
	OrvaClass *klass = orva_class_from_orva_type (type);
	OrvaReflectionType *result = NULL;
	const char *p = str;
	for (; *p; ++p) {
		if (*p == '&') {
			// this_arg is the by-reference form of klass; no further class is made from it, so the
			// scan stops.
			result = (OrvaReflectionType *) orva_type_get_object (orva_domain_get (), &klass->this_arg);
			break;
		}
		if (*p == '*') {
			klass = init_class (orva_ptr_class_get (&klass->byval_arg));
			continue;
		}
		if (*p != '[')
			goto fail;
		guint32 rank = 1;
		// Counts commas up to the closing bracket: "[]" gives rank 1, "[,,]" rank 3. p stays on
		// the ']' so that the outer loop steps past it.
		for (++p; *p && *p != ']'; ++p) {
			if (*p == ',')
				rank++;
			else if (*p != '*')
				goto fail;
		}
		if (*p != ']')
			goto fail;
		klass = init_class (orva_array_class_get (klass, rank));
	}
	if (!result)
		result = (OrvaReflectionType *) orva_type_get_object (orva_domain_get (), &klass->byval_arg);
	orvaeg_g_free (str);
	return result;
fail:
	orvaeg_g_free (str);
	return NULL;
}

extern "C" void
orva_image_set_wrappers_type (OrvaReflectionModuleBuilder *mb, OrvaReflectionType *type)
{
	orvaeg_assert (type->type);
	mb->dynamic_image->wrappers_type = orva_class_from_orva_type (type->type);
}

extern "C" void
orva_reflection_create_unmanaged_type (OrvaReflectionType *type)
{
	orva_reflection_type_get_handle (type);
}

extern "C" void
ves_icall_ModuleBuilder_build_metadata (OrvaReflectionModuleBuilder *mb)
{
	orva_image_build_metadata (mb);
}
