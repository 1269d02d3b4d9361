// Doubles of the object model under the domain layer: managed strings are compared by address.
#include "domain_doubles.h"

#include <atomic>
#include <mutex>

#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/debug-profiler/profiler.h"

// Sets up one root domain for the test process, builds bare records of compiled code, and defines
// functions that the domain layer needs from other layers. The set-up starts the collector and the
// domain keys, installs the creation hook, and only then creates the root, so that the counter
// includes it. The functions after that do no work: they return null, zero or FALSE, or hand back
// their argument.
extern "C" void orva_domain_set_root (OrvaDomain *domain);

std::atomic<int> domains_created;

// The first call does the whole set-up, and call_once makes callers on other threads wait for it.
// The root becomes current just on the thread that made this first call; another thread must set
// its own domain.
OrvaDomain *
domain_test_root ()
{
	static OrvaDomain *root;
	static std::once_flag once;
	std::call_once (once, [] {
		orva_gc_base_init ();
		orva_domain_init_tls ();
		orva_install_create_domain_hook ([] (OrvaDomain *) { domains_created++; });
		root = orva_domain_create ();
		orva_domain_set_root (root);
		orva_domain_set_internal (root);
	});
	return root;
}

// The zeroed block leaves the clause count and the section flags at 0, so the record has no tail
// after its fixed part.
OrvaJitInfo *
make_jit_info (gpointer method, gsize start, int size)
{
	OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
	ji->d.method = (OrvaMethod *) method;
	ji->code_start = (gpointer) start;
	ji->code_size = size;
	return ji;
}

// A weak definition gives way to a strong one in the link, so a real function can be linked in
// without a duplicate symbol error.
#define DOUBLE extern "C" __attribute__ ((weak))


// Below the domain: no objects are made by these tests, no assembly is loaded.
DOUBLE OrvaDomain *
orva_object_get_domain (OrvaObject *)
{
	return NULL;
}
DOUBLE OrvaClass *
orva_object_get_class (OrvaObject *)
{
	return NULL;
}
DOUBLE guint8
orva_vtable_get_gc_bits (OrvaVTable *)
{
	return 0;
}
DOUBLE guint32
orva_class_get_flags (OrvaClass *)
{
	return 0;
}
DOUBLE int
orva_class_get_rank (OrvaClass *)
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
DOUBLE const OrvaRuntimeInfo *
orva_get_runtime_info (void)
{
	return NULL;
}
// Returns the caller's own pointer with const cast away, so the result lives just as long as the
// argument.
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
DOUBLE OrvaClass *
orva_defaults_internals_visible_class (void)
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
