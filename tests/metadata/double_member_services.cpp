// Weak doubles of the class loader, object model and loader-error services used by the member
// loader, the names, the disassembler and the error records (see double_member_services.h).
#include "tests/metadata/double_member_services.h"

#include <cstdlib>
#include <cstring>

#include "metadata/types/class-internals.h"
#include "metadata/loader/image.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "utils/profiler-hooks.h"

// C linkage keeps each double under the plain symbol name its callers link against. The linker
// then matches by name alone and would not notice a parameter list that differs from the real
// declaration.
#define DOUBLE extern "C" __attribute__ ((weak))

namespace member_doubles {
std::map<OrvaClass *, std::vector<OrvaMethod *>> class_methods;
guint32 profiler_events;
int profiler_method_frees;
// Run between tests. The error record is thread-local, so this clears the calling thread's record
// and leaves one set on another thread in place.
void
reset ()
{
	class_methods.clear ();
	profiler_events = 0;
	profiler_method_frees = 0;
	// A record left over from one test would make begin_error refuse the first failure of the
	// next.
	orva_loader_clear_error ();
}
} // namespace member_doubles

using namespace member_doubles;

// ---- loader error: the first failure wins ----
static thread_local OrvaLoaderError *last_error;

// Returns true when it has just made this thread's record, and the setter then fills in its
// fields. With a record already pending it returns false and the setter must leave that record
// alone.
static bool
begin_error (guint8 kind)
{
	if (last_error)
		return false;
	// Zeroed memory lets orva_loader_clear_error free the string fields that a given kind of error
	// does not set.
	last_error = (OrvaLoaderError *) calloc (1, sizeof (OrvaLoaderError));
	last_error->exception_type = kind;
	return true;
}

DOUBLE void
orva_loader_set_error_assembly_load (const char *assembly_name, gboolean ref_only)
{
	if (begin_error (ORVA_EXCEPTION_FILE_NOT_FOUND)) {
		// A null name is stored as an empty string, since strdup cannot take null. The copy
		// belongs to the record.
		last_error->assembly_name = strdup (assembly_name ? assembly_name : "");
		last_error->ref_only = ref_only;
	}
}
DOUBLE void
orva_loader_set_error_type_load (const char *class_name, const char *assembly_name)
{
	if (begin_error (ORVA_EXCEPTION_TYPE_LOAD)) {
		last_error->class_name = strdup (class_name ? class_name : "");
		last_error->assembly_name = strdup (assembly_name ? assembly_name : "");
	}
}
DOUBLE void
orva_loader_set_error_method_load (const char *class_name, const char *member_name)
{
	if (begin_error (ORVA_EXCEPTION_MISSING_METHOD)) {
		last_error->class_name = strdup (class_name ? class_name : "");
		// Kept as the caller's pointer and not freed on clearing, unlike class_name, so the string
		// must outlive the record.
		last_error->member_name = member_name;
	}
}
DOUBLE void
orva_loader_set_error_field_load (OrvaClass *klass, const char *member_name)
{
	if (begin_error (ORVA_EXCEPTION_MISSING_FIELD)) {
		last_error->klass = klass;
		last_error->member_name = member_name;
	}
}
// Takes ownership of msg: the record keeps it, or it is freed at once when an earlier failure is
// pending. The caller must not use or free it afterwards.
DOUBLE void
orva_loader_set_error_bad_image (char *msg)
{
	if (begin_error (ORVA_EXCEPTION_BAD_IMAGE))
		last_error->msg = msg;
	else
		orvaeg_g_free (msg);
}
DOUBLE OrvaLoaderError *
orva_loader_get_last_error (void)
{
	return last_error;
}
DOUBLE void
orva_loader_clear_error (void)
{
	if (!last_error)
		return;
	free (last_error->class_name);
	free (last_error->assembly_name);
	// The message came from the caller and goes back through orvaeg_g_free, while the strdup
	// copies above go through free.
	orvaeg_g_free (last_error->msg);
	free (last_error);
	// Lets begin_error accept a new failure and keeps orva_loader_get_last_error from returning
	// freed memory.
	last_error = NULL;
}

// ---- names and object model ----
DOUBLE const char *
orva_image_get_name (OrvaImage *image)
{
	return image ? image->assembly_name : NULL;
}
DOUBLE const char *
orva_class_get_name (OrvaClass *klass)
{
	return klass->name;
}
DOUBLE OrvaImage *
orva_class_get_image (OrvaClass *klass)
{
	return klass->image;
}
DOUBLE OrvaType *
orva_class_get_type (OrvaClass *klass)
{
	// Points into the class itself, so the result is valid as long as the class and must not be
	// freed.
	return &klass->byval_arg;
}
DOUBLE char *
orva_type_get_full_name (OrvaClass *klass)
{
	return orva_type_full_name (&klass->byval_arg);
}
DOUBLE OrvaDomain *
orva_domain_get (void)
{
	return NULL;
}
DOUBLE OrvaImage *
orva_get_corlib (void)
{
	return NULL;
}
/* The special-static allocator that domain teardown reaches asks for the calling thread's record
 * and the current context; no managed thread or context exists in these tests. */
DOUBLE OrvaInternalThread *
orva_thread_internal_current (void)
{
	return NULL;
}
DOUBLE struct _OrvaAppContext *
orva_context_get (void)
{
	return NULL;
}
DOUBLE OrvaException *
orva_exception_from_name_msg (OrvaImage *, const char *, const char *, const char *)
{
	return NULL;
}
DOUBLE OrvaException *
orva_exception_from_name_two_strings (OrvaImage *, const char *, const char *, OrvaString *,
        OrvaString *)
{
	return NULL;
}
DOUBLE OrvaException *
orva_get_exception_argument (const char *, const char *)
{
	return NULL;
}
DOUBLE OrvaException *
orva_get_exception_out_of_memory (void)
{
	return NULL;
}
DOUBLE void
orva_raise_exception (OrvaException *)
{
	// Raising must not return to the caller, so an unexpected raise ends the test process here.
	abort ();
}

// ---- verifier, profiler and reflection ----
DOUBLE gboolean
orva_verifier_verify_method_signature (OrvaImage *, guint32, OrvaError *)
{
	// Accepts without touching the error argument, so a failure seen in a test does not come from
	// this check.
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_memberref_method_signature (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_memberref_field_signature (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_methodspec_signature (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_is_sig_compatible (OrvaImage *, OrvaMethod *, OrvaMethodSignature *)
{
	return TRUE;
}
DOUBLE OrvaMethodSignature *
orva_reflection_lookup_signature (OrvaImage *, OrvaMethod *, guint32)
{
	return NULL;
}
DOUBLE guint32
orva_metadata_translate_token_index (OrvaImage *, int, guint32 idx)
{
	// Identity mapping: index 5 stays 5, whichever table is asked for.
	return idx;
}
DOUBLE guint32
orva_profiler_get_events (void)
{
	// Read at call time, so a test can change the mask after the hooks are installed.
	return member_doubles::profiler_events;
}
DOUBLE void
orva_profiler_method_free (OrvaMethod *)
{
	member_doubles::profiler_method_frees++;
}
DOUBLE void
orva_marshal_free_dynamic_wrappers (OrvaMethod *)
{}
DOUBLE void
orva_image_property_remove (OrvaImage *, gpointer)
{}
// The loader's size statistics.
extern "C" {
// Inside the braces of extern "C" these are definitions, not mere declarations, so they have
// storage and start at zero.
__attribute__ ((weak)) gint32 inflated_signatures_size;
__attribute__ ((weak)) gint32 memberref_sig_cache_size;
__attribute__ ((weak)) gint32 methods_size;
__attribute__ ((weak)) gint32 signatures_size;
}

void
member_doubles::install_profiler_hooks ()
{
	// Value initialisation leaves the hooks not named below null.
	OrvaProfilerHooks hooks = {};
	hooks.get_events = orva_profiler_get_events;
	hooks.method_free = orva_profiler_method_free;
	orva_profiler_install_hooks (&hooks);
}
