// Doubles of the layers around the object model (see object_doubles.h).
#include "tests/metadata-object/object_doubles.h"

#include <mutex>
#include <string.h>

#include "metadata/assembly-services.h"
#include "metadata/class-internals.h"
#include "metadata/class-setup.h"
#include "metadata/domain.h"
#include "metadata/gc-services.h"
#include "metadata/vtable.h"

#define DOUBLE extern "C" __attribute__((weak))

extern "C" void orva_domain_set_root(OrvaDomain *domain);

namespace {
const OrvaRuntimeInfo runtime = {"v2.0.50727", "2.0", {{2, 0, 0, 0}, {2, 0, 0, 0}, {3, 5, 0, 0}, {3, 0, 0, 0}}};

// The collector and a root domain, current on the main thread, before the tests start.
__attribute__((constructor)) void start_root_domain()
{
    orva_gc_base_init();
    OrvaDomain *root = orva_domain_create();
    orva_domain_set_root(root);
    orva_domain_set_internal(root);
}
} // namespace

namespace obj_tests {

jmp_buf *raise_target;
OrvaException *raised;
int finalizer_registrations;
int profiler_reports;
guint32 profiler_events;
std::map<std::string, std::string> jit_icalls;
std::vector<size_t> collector_oom_sizes;

static std::mutex mu;

OrvaException *exception_named(const std::string &full_name)
{
    static std::map<std::string, OrvaException *> by_name;
    std::lock_guard<std::mutex> g(mu);
    OrvaException *&ex = by_name[full_name];
    if (!ex)
        ex = (OrvaException *)orvaeg_malloc0(sizeof(OrvaException));
    return ex;
}

// The collector's hook for requests it cannot satisfy: record, then raise as the runtime does.
extern "C" void GC_set_oom_fn(void *(*)(size_t));
static void *collector_oom(size_t size)
{
    collector_oom_sizes.push_back(size);
    orva_gc_out_of_memory(size);
}

OrvaDomain *root()
{
    OrvaDomain *d = orva_get_root_domain();
    if (!d->out_of_memory_ex) {
        d->out_of_memory_ex = exception_named("System.OutOfMemoryException");
        GC_set_oom_fn(collector_oom);
    }
    return d;
}

OrvaImage *fixture_image()
{
    static OrvaImage *image;
    static std::once_flag once;
    std::call_once(once, [] { image = class_tests::fixture("object-fixtures.dll"); });
    return image;
}

OrvaClass *fixture_class(const char *name)
{
    OrvaClass *k = orva_class_from_name(fixture_image(), "ObjectFixtures", name);
    if (k && !k->inited)
        orva_class_init(k);
    return k;
}

} // namespace obj_tests

using namespace obj_tests;

extern "C" {

// Raising goes through the exception-handling callbacks: record, then jump back into the test.
static void raise_hook(OrvaException *ex)
{
    raised = ex;
    if (raise_target)
        longjmp(*raise_target, 1);
    abort();
}
OrvaRuntimeExceptionHandlingCallbacks *orva_get_eh_callbacks(void)
{
    static OrvaRuntimeExceptionHandlingCallbacks cbs = {NULL, NULL, raise_hook, NULL, NULL, NULL};
    return &cbs;
}
OrvaException *orva_get_exception_overflow(void) { return exception_named("System.OverflowException"); }
OrvaException *orva_exception_from_name(OrvaImage *, const char *name_space, const char *name)
{
    return exception_named(std::string(name_space) + "." + name);
}
OrvaException *orva_exception_from_name_msg(OrvaImage *, const char *name_space, const char *name, const char *)
{
    return exception_named(std::string(name_space) + "." + name);
}
OrvaException *orva_get_exception_argument(const char *, const char *)
{
    return exception_named("System.ArgumentException");
}
void orva_object_register_finalizer(OrvaObject *) { finalizer_registrations++; }
void orva_profiler_allocation(OrvaObject *, OrvaClass *) { profiler_reports++; }
guint32 orva_profiler_get_events(void) { return profiler_events; }

OrvaMethodSignature *orva_create_icall_signature(const char *sigstr)
{
    return (OrvaMethodSignature *)orvaeg_strdup(sigstr);
}
gpointer orva_register_jit_icall(gconstpointer func, const char *name, OrvaMethodSignature *sig, gboolean)
{
    jit_icalls[name] = (const char *)sig;
    return (gpointer)func;
}
gboolean orva_verifier_verify_string_signature(OrvaImage *, guint32, OrvaegSList **) { return TRUE; }


// ---- the layers the vtables and the runtime start reach that no test here exercises ----
DOUBLE OrvaObject *orva_runtime_invoke(OrvaMethod *, void *, void **, OrvaObject **exc)
{
    if (exc)
        *exc = NULL;
    return NULL;
}
DOUBLE gboolean orva_domain_set(OrvaDomain *domain, gboolean)
{
    orva_domain_set_internal(domain);
    return TRUE;
}
DOUBLE OrvaException *orva_get_exception_type_initialization(const char *, OrvaException *)
{
    return exception_named("System.TypeInitializationException");
}
DOUBLE OrvaException *orva_get_exception_appdomain_unloaded(void)
{
    return exception_named("System.AppDomainUnloadedException");
}
DOUBLE OrvaException *orva_get_exception_argument_out_of_range(const char *)
{
    return exception_named("System.ArgumentOutOfRangeException");
}
DOUBLE OrvaInternalThread *orva_thread_internal_current(void) { return NULL; }
DOUBLE OrvaAppContext *orva_context_get(void) { return NULL; }
DOUBLE const OrvaRuntimeInfo *orva_get_runtime_info(void) { return &runtime; }
DOUBLE char *orva_make_shadow_copy(const char *filename) { return (char *)filename; }
DOUBLE void orva_runtime_unhandled_exception_policy_set(int) {}
DOUBLE OrvaAssembly *orva_domain_try_assembly_resolve(OrvaDomain *, const char *, gboolean) { return NULL; }
DOUBLE OrvaCustomAttrInfo *orva_custom_attrs_from_assembly(OrvaAssembly *) { return NULL; }
DOUBLE void orva_assembly_release_dynamic_gc_roots(OrvaAssembly *) {}
DOUBLE void orva_profiler_assembly_event(OrvaAssembly *, int) {}
DOUBLE void orva_profiler_assembly_loaded(OrvaAssembly *, int) {}
DOUBLE void orva_profiler_code_chunk_new(gpointer, int) {}
DOUBLE void orva_profiler_code_chunk_destroy(gpointer) {}
DOUBLE void orva_debug_close_image(OrvaImage *) {}
DOUBLE gboolean orva_dynamic_method_get_pinvoke_names(OrvaImage *, OrvaMethod *, const char **, const char **)
{
    return FALSE;
}
}
