// The assembly loader's tests run on the real domain layer: a root domain, current on the main
// thread, made before the tests start. Doubles remain for reflection, the profiler and the
// debugger, for the runtime row (the runtime start is not run here) and for the object model
// the collector interface reads.
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/debug-profiler/profiler.h"

#define DOUBLE extern "C" __attribute__ ((weak))

extern "C" void orva_domain_set_root (OrvaDomain *domain);

namespace {
const OrvaRuntimeInfo runtime = { "v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } };

__attribute__ ((constructor)) void
start_root_domain ()
{
	orva_gc_base_init ();
	OrvaDomain *root = orva_domain_create ();
	orva_domain_set_root (root);
	orva_domain_set_internal (root);
}
} // namespace

// Weak: a test that links the runtime's own stand-ins for these (through the object model)
// takes those, which do the same.
#define WEAK __attribute__ ((weak))

extern "C" {
const OrvaRuntimeInfo *
orva_get_runtime_info (void)
{
	return &runtime;
}
WEAK char *
orva_make_shadow_copy (const char *filename)
{
	return (char *) filename;
}
WEAK OrvaAssembly *
orva_domain_try_assembly_resolve (OrvaDomain *, const char *, gboolean)
{
	return NULL;
}
WEAK void
orva_custom_attrs_free (OrvaCustomAttrInfo *)
{}
WEAK void
orva_assembly_release_dynamic_gc_roots (OrvaAssembly *)
{}
WEAK void
orva_profiler_assembly_event (OrvaAssembly *, int)
{}
WEAK void
orva_profiler_assembly_loaded (OrvaAssembly *, int)
{}
WEAK void
orva_debug_close_image (OrvaImage *)
{}
WEAK gboolean
orva_dynamic_method_get_pinvoke_names (OrvaImage *, OrvaMethod *, const char **, const char **)
{
	return FALSE;
}
}

DOUBLE OrvaDomain *
orva_object_get_domain (OrvaObject *)
{
	return NULL;
}
DOUBLE guint8
orva_vtable_get_gc_bits (OrvaVTable *)
{
	return 0;
}
DOUBLE gint32
orva_class_instance_size (OrvaClass *)
{
	return 0;
}
DOUBLE OrvaClassField *
orva_class_get_field_from_name (OrvaClass *, const char *)
{
	return NULL;
}
DOUBLE guint32
orva_field_get_offset (OrvaClassField *)
{
	return 0;
}
DOUBLE gunichar2 *
orva_string_chars (OrvaString *)
{
	return NULL;
}
DOUBLE char *
orva_array_addr_with_size (OrvaArray *, int, uintptr_t)
{
	return NULL;
}
DOUBLE OrvaException *
orva_get_exception_argument_out_of_range (const char *)
{
	return NULL;
}
DOUBLE void
orva_profiler_code_chunk_new (gpointer, int)
{}
DOUBLE void
orva_profiler_code_chunk_destroy (gpointer)
{}
