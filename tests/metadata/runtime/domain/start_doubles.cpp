// What the runtime start reaches beyond the loaders and the domain, doubled for the start tests
// and the start program: managed strings and the class set-up (the doubles of
// tests/metadata/types/class-loader), and the assembly loader's calls into reflection and the
// profiler.
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/debug-profiler/profiler.h"

#define DOUBLE extern "C" __attribute__ ((weak))

DOUBLE char *
orva_make_shadow_copy (const char *filename)
{
	return (char *) filename;
}
DOUBLE OrvaAssembly *
orva_domain_try_assembly_resolve (OrvaDomain *, const char *, gboolean)
{
	return NULL;
}
DOUBLE OrvaCustomAttrInfo *
orva_custom_attrs_from_assembly (OrvaAssembly *)
{
	return NULL;
}
DOUBLE void
orva_custom_attrs_free (OrvaCustomAttrInfo *)
{}
DOUBLE void
orva_assembly_release_dynamic_gc_roots (OrvaAssembly *)
{}
DOUBLE void
orva_profiler_assembly_event (OrvaAssembly *, int)
{}
DOUBLE void
orva_profiler_assembly_loaded (OrvaAssembly *, int)
{}
DOUBLE void
orva_profiler_code_chunk_new (gpointer, int)
{}
DOUBLE void
orva_profiler_code_chunk_destroy (gpointer)
{}
DOUBLE void
orva_debug_close_image (OrvaImage *)
{}
DOUBLE gboolean
orva_dynamic_method_get_pinvoke_names (OrvaImage *, OrvaMethod *, const char **, const char **)
{
	return FALSE;
}

// The object model the collector interface reads; the start makes no objects.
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

// The layout self-check needs the real field layout, which the class set-up doubles do not do: it reports what a case asks for (nothing by default).
#include "metadata/runtime/corlib-layout-check.h"

OrvaCorlibLayoutMismatch start_test_layout_mismatch;
int start_test_layout_mismatches;

extern "C" int
orva_corlib_check_layouts (OrvaCorlibLayoutMismatch **mismatches)
{
	*mismatches = NULL;
	if (!start_test_layout_mismatches)
		return 0;
	*mismatches = (OrvaCorlibLayoutMismatch *) orvaeg_g_memdup (&start_test_layout_mismatch, sizeof (OrvaCorlibLayoutMismatch));
	return 1;
}

extern "C" char *
orva_corlib_layout_mismatches_text (const OrvaCorlibLayoutMismatch *m, int)
{
	return orvaeg_g_strdup_printf ("%s.%s.%s: expected offset %d, found %d", m->name_space, m->name, m->field,
	        m->expected, m->actual);
}

// The thread layer: runtime start attaches the calling thread.
extern "C" gpointer
orva_thread_attach (OrvaDomain *)
{
	return NULL;
}
