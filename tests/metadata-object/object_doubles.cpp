// Doubles of the layers around the object model (see object_doubles.h).
#include "tests/metadata-object/object_doubles.h"

#include <mutex>
#include <string.h>

#include "metadata/class-internals.h"
#include "metadata/class-setup.h"
#include "metadata/domain.h"
#include "metadata/gc-services.h"

// Stands in for the runtime layers around the object code, so that its raises, registrations and
// allocations can be observed through the globals of obj_tests. A raise stores its exception in
// raised and jumps to raise_target, which a test sets up with setjmp first; with no target the
// process aborts. Exceptions are told apart by identity, since exception_named keeps one object
// per full name. That map and the vtable map share the mutex mu.
#define DOUBLE extern "C" __attribute__((weak))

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
    // One zeroed object per name, so a test can compare raised with exception_named of the
    // expected name by pointer. No class or message is filled in.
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
    // Recorded before the next call, because that call raises and nothing after it runs.
    collector_oom_sizes.push_back(size);
    orva_gc_out_of_memory(size);
}

OrvaDomain *root()
{
    OrvaDomain *d = orva_get_root_domain();
    // An unset out_of_memory_ex also marks that the collector hook is not installed yet, so later
    // calls skip both steps.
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

void orva_raise_exception(OrvaException *ex)
{
    // Stored before the jump, since longjmp does not come back. The target is not cleared here, so
    // it must be reset before the function that called setjmp returns.
    raised = ex;
    if (raise_target)
        longjmp(*raise_target, 1);
    abort();
}
OrvaException *orva_get_exception_overflow(void) { return exception_named("System.OverflowException"); }
OrvaException *orva_exception_from_name(OrvaImage *, const char *name_space, const char *name)
{
    return exception_named(std::string(name_space) + "." + name);
}
OrvaException *orva_exception_from_name_msg(OrvaImage *, const char *name_space, const char *name, const char *)
{
    // The message is dropped, so this yields the same object as the form without a message.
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
    // The result is really a copy of the signature text, not a signature. orva_register_jit_icall
    // casts it back to a string, so nothing may read its fields in between.
    return (OrvaMethodSignature *)orvaeg_strdup(sigstr);
}
gpointer orva_register_jit_icall(gconstpointer func, const char *name, OrvaMethodSignature *sig, gboolean)
{
    jit_icalls[name] = (const char *)sig;
    return (gpointer)func;
}
gboolean orva_verifier_verify_string_signature(OrvaImage *, guint32, OrvaegSList **) { return TRUE; }

// Run-time vtables (until the real ones are linked): one per class and domain, with the interface bitmap of the class and the
// class's descriptor in the root domain only.
OrvaVTable *orva_class_vtable_full(OrvaDomain *domain, OrvaClass *klass, gboolean raise_on_error)
{
    static std::map<std::pair<OrvaDomain *, OrvaClass *>, OrvaVTable *> vtables;
    if (!klass->inited)
        orva_class_init(klass);
    if (klass->exception_type) {
        if (raise_on_error)
            orva_raise_exception(exception_named("System.TypeLoadException"));
        return NULL;
    }
    orva_class_has_finalizer(klass);
    orva_class_compute_gc_descriptor(klass);
    // Taken only after the raise above: exception_named locks the same non-recursive mutex, and a
    // longjmp from here would leave it locked.
    std::lock_guard<std::mutex> g(mu);
    OrvaVTable *&vt = vtables[{domain, klass}];
    if (!vt) {
        vt = (OrvaVTable *)orvaeg_malloc0(sizeof(OrvaVTable) + sizeof(gpointer) * (klass->vtable_size + 1));
        vt->klass = klass;
        vt->domain = domain;
        vt->rank = klass->rank;
        vt->max_interface_id = klass->max_interface_id;
        vt->interface_bitmap = klass->interface_bitmap;
        // In other domains the descriptor stays zero from the allocation.
        if (domain == orva_get_root_domain())
            vt->gc_descriptor = klass->gc_descriptor;
    }
    return vt;
}
OrvaVTable *orva_class_vtable(OrvaDomain *domain, OrvaClass *klass)
{
    return orva_class_vtable_full(domain, klass, FALSE);
}

// Boxes a Nullable value lying at buf: NULL without a value, else a box of the parameter class.
DOUBLE OrvaObject *orva_nullable_box(guint8 *buf, OrvaClass *klass)
{
    OrvaClass *param_class = klass->cast_class;
    orva_class_setup_fields_locking(klass);
    // Field offsets count from the start of a boxed object, while buf has no header, so the header
    // size is subtracted. With a 16-byte header and a flag at offset 20, buf[4] is tested.
    if (!buf[klass->fields[1].offset - sizeof(OrvaObject)])
        return NULL;
    return orva_value_box(orva_domain_get(), param_class, buf + klass->fields[0].offset - sizeof(OrvaObject));
}
}
