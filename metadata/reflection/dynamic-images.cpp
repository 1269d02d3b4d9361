/*
 * dynamic-images.cpp: what the readers ask of reflection about images built at run time. No
 * image is built at run time, so there is nothing to look up and nothing to free.
 */
#include "metadata/reflection/reflection-internals.h"

extern "C" OrvaMethodSignature *
orva_reflection_lookup_signature (OrvaImage *, OrvaMethod *, guint32)
{
	return NULL;
}
extern "C" void
orva_reflection_free_dynamic_generic_class (OrvaGenericClass *)
{}
extern "C" gboolean
orva_dynamic_method_get_pinvoke_names (OrvaImage *, OrvaMethod *, const char **, const char **)
{
	return FALSE;
}
extern "C" void
orva_assembly_release_dynamic_gc_roots (OrvaAssembly *)
{}
