// Stand-ins for the internal calls of images built at run time, so that the binaries testing
// other internal calls against the generated table do not pull the emit floor (and through it
// the real object model over their doubles). Weak, never called here; emit is tested on the real
// runtime (tests/metadata/emit, tests/managed/emit).
#include <stdlib.h>

#include "metadata/emit/custom-attrs-encode.h"
#include "metadata/emit/dynamic-image.h"
#include "metadata/emit/icall-emit.h"
#include "metadata/emit/pe-writer.h"
#include "metadata/emit/reflection-dynamic.h"
#include "metadata/emit/reflection-typebuilder.h"

// Weak lets a strong definition in another object file win without a duplicate-symbol error. A
// linker does not pull in an archive member merely to replace a weak definition, so the real
// function wins only when its object is linked anyway. C linkage keeps parameter types out of the
// symbol name, so references are matched by name alone.
#define DOUBLE extern "C" __attribute__ ((weak))

// Each body in this list aborts, so a test that reaches one by accident stops at once instead of
// going on with a made-up result.
DOUBLE void
orva_image_basic_init (OrvaReflectionAssemblyBuilder *)
{
	abort ();
}
DOUBLE void
orva_image_module_basic_init (OrvaReflectionModuleBuilder *)
{
	abort ();
}
// abort does not return, so the functions with a result need no return statement.
DOUBLE guint32
orva_image_insert_string (OrvaReflectionModuleBuilder *, OrvaString *)
{
	abort ();
}
DOUBLE void
orva_image_set_wrappers_type (OrvaReflectionModuleBuilder *, OrvaReflectionType *)
{
	abort ();
}
DOUBLE void
orva_reflection_create_unmanaged_type (OrvaReflectionType *)
{
	abort ();
}
// Where an included header declares the function too, the parameter list here has to agree with
// it: C linkage allows no overloads, so a mismatch is a compile error and not a second symbol.
DOUBLE OrvaArray *
orva_reflection_get_custom_attrs_blob (OrvaObject *, OrvaObject *, OrvaArray *, OrvaArray *, OrvaArray *, OrvaArray *,
        OrvaArray *)
{
	abort ();
}
DOUBLE OrvaArray *
orva_reflection_sighelper_get_signature_field (OrvaReflectionSigHelper *)
{
	abort ();
}
DOUBLE void
orva_reflection_create_dynamic_method (OrvaReflectionDynamicMethod *)
{
	abort ();
}
DOUBLE OrvaArray *
orva_reflection_sighelper_get_signature_local (OrvaReflectionSigHelper *)
{
	abort ();
}
DOUBLE void
ves_icall_ModuleBuilder_RegisterToken (OrvaReflectionModuleBuilder *, OrvaObject *, guint32)
{
	abort ();
}
DOUBLE guint32
ves_icall_ModuleBuilder_getToken (OrvaReflectionModuleBuilder *, OrvaObject *, OrvaBoolean)
{
	abort ();
}
DOUBLE guint32
ves_icall_ModuleBuilder_getMethodToken (OrvaReflectionModuleBuilder *, OrvaObject *, OrvaArray *)
{
	abort ();
}
DOUBLE OrvaReflectionType *
ves_icall_ModuleBuilder_create_modified_type (OrvaReflectionTypeBuilder *, OrvaString *)
{
	abort ();
}
DOUBLE void
orva_reflection_setup_internal_class (OrvaReflectionTypeBuilder *)
{
	abort ();
}
DOUBLE void
orva_reflection_create_internal_class (OrvaReflectionTypeBuilder *)
{
	abort ();
}
DOUBLE OrvaReflectionType *
orva_reflection_create_runtime_class (OrvaReflectionTypeBuilder *)
{
	abort ();
}
DOUBLE void
orva_reflection_setup_generic_class (OrvaReflectionTypeBuilder *)
{
	abort ();
}
DOUBLE void
orva_reflection_create_generic_class (OrvaReflectionTypeBuilder *)
{
	abort ();
}
DOUBLE OrvaObject *
orva_reflection_event_builder_get_event_info (OrvaReflectionTypeBuilder *, OrvaReflectionEventBuilder *)
{
	abort ();
}
DOUBLE gboolean
ves_icall_TypeBuilder_get_IsGenericParameter (OrvaReflectionTypeBuilder *)
{
	abort ();
}
DOUBLE void
ves_icall_EnumBuilder_setup_enum_type (OrvaReflectionType *, OrvaReflectionType *)
{
	abort ();
}
DOUBLE void
ves_icall_ModuleBuilder_build_metadata (OrvaReflectionModuleBuilder *)
{
	abort ();
}
DOUBLE void
ves_icall_ModuleBuilder_WriteToFile (OrvaReflectionModuleBuilder *, gpointer)
{
	abort ();
}
// The table's references need a definition at link time even though no test calls them, so a new
// entry for run-time images needs a body here as well.
DOUBLE OrvaObject *
orva_image_load_module_dynamic (OrvaReflectionAssemblyBuilder *, OrvaString *)
{
	abort ();
}
