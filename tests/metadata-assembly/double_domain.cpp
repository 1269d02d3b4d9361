// Doubles of the domain, reflection, profiler and debugger calls of the assembly loader, until
// those subsystems land: one domain without a configuration file, no custom attributes.
#include <mutex>

#include "metadata/assembly-services.h"

namespace {
// Recursive, so a thread that already holds the domain lock can take it again; each lock call
// needs its own unlock on the same thread.
std::recursive_mutex domain_lock;
OrvaegSList *bindings;
// Starts as FALSE, and the list as NULL. The accessors below ignore their domain and return the
// addresses of these two variables, so what a caller stores is seen by every later caller.
gboolean bindings_parsed;
const OrvaRuntimeInfo runtime = {"v2.0.50727", "2.0", {{2, 0, 0, 0}, {2, 0, 0, 0}, {3, 5, 0, 0}, {3, 0, 0, 0}}};
} // namespace

extern "C" {
const OrvaRuntimeInfo *orva_get_runtime_info(void) { return &runtime; }
// No copy is made: the result is the caller's own string, so it must not be freed as a separate
// one.
char *orva_make_shadow_copy(const char *filename) { return (char *)filename; }
void orva_runtime_unhandled_exception_policy_set(int) {}
void orva_domain_lock(OrvaDomain *) { domain_lock.lock(); }
void orva_domain_unlock(OrvaDomain *) { domain_lock.unlock(); }
char *orva_domain_get_configuration_file(OrvaDomain *) { return NULL; }
OrvaegSList **orva_domain_get_assembly_bindings(OrvaDomain *) { return &bindings; }
gboolean *orva_domain_get_assembly_bindings_parsed(OrvaDomain *) { return &bindings_parsed; }
gint32 orva_domain_get_id(OrvaDomain *) { return 1; }
gpointer orva_domain_alloc0(OrvaDomain *, guint size) { return orvaeg_malloc0(size); }
char *orva_domain_strdup(OrvaDomain *, const char *s) { return orvaeg_strdup(s); }
OrvaAssembly *orva_domain_try_assembly_resolve(OrvaDomain *, const char *, gboolean) { return NULL; }
OrvaCustomAttrInfo *orva_custom_attrs_from_assembly(OrvaAssembly *) { return NULL; }
void orva_custom_attrs_free(OrvaCustomAttrInfo *) {}
void orva_assembly_release_dynamic_gc_roots(OrvaAssembly *) {}
void orva_profiler_assembly_event(OrvaAssembly *, int) {}
void orva_profiler_assembly_loaded(OrvaAssembly *, int) {}
void orva_debug_close_image(OrvaImage *) {}
// Neither name is written, so a caller may read them only after a TRUE result.
gboolean orva_dynamic_method_get_pinvoke_names(OrvaImage *, OrvaMethod *, const char **, const char **)
{
	return FALSE;
}
}
