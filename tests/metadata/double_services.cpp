// Test doubles for the subsystems above the loader that it calls, so that the reader's tests
// run without them. The verifier
// answers "not enabled" (everything passes), as in the default configuration.
#include "double_services.h"

#include <mutex>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/exception.h"
#include "metadata/loader/metadata-internals.h"
#include "utils/profiler-hooks.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/verifier/verify-internals.h"

namespace doubles {
// Holds bare image pointers for comparing identity; an entry may outlast its image, so do not
// follow it.
std::vector<std::pair<void *, int>> module_events;
std::vector<std::pair<void *, int>> module_loaded;
int verifier_pe_fail;
// Guards the two event vectors while images load on several threads. The header does not declare
// it, so tests should read the vectors once loading has ended.
std::mutex mu;
}

// A managed string of the doubles: the object header, then the text.
struct FakeString {
	// Must stay the first member, because a FakeString is handed out under the type OrvaString.
	OrvaObject object;
	std::string text;
};

static const char *
fake_text (OrvaString *s)
{
	// The cast holds just for strings made by orva_string_new below. Null passes through and ends
	// up as "(null)" in fake.
	return s ? reinterpret_cast<FakeString *> (s)->text.c_str () : nullptr;
}

extern "C" {

void
orva_profiler_module_event (OrvaImage *image, int code)
{
	std::lock_guard<std::mutex> g (doubles::mu);
	doubles::module_events.push_back ({ image, code });
}

void
orva_profiler_module_loaded (OrvaImage *image, int result)
{
	std::lock_guard<std::mutex> g (doubles::mu);
	doubles::module_loaded.push_back ({ image, result });
}

__attribute__ ((weak)) guint32
orva_profiler_get_events (void)
{
	return 0;
}
void
orva_profiler_iomap (const gchar *, const gchar *, const gchar *)
{}

gboolean
orva_verifier_verify_pe_data (OrvaImage *, OrvaegSList **error_list)
{
	// Passes unless a test sets verifier_pe_fail, which must be put back to zero afterwards or
	// later loads in the process fail too.
	if (!doubles::verifier_pe_fail)
		return TRUE;
	OrvaVerifyInfo *info = (OrvaVerifyInfo *) orvaeg_malloc0 (sizeof (OrvaVerifyInfo));
	info->message = orvaeg_strdup ("bad PE data (verifier double)");
	// The caller may pass no list. Prepending keeps the entries that are already there.
	if (error_list)
		*error_list = orvaeg_g_slist_prepend (*error_list, info);
	return FALSE;
}

gboolean
orva_verifier_verify_cli_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}
gboolean
orva_verifier_verify_table_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}

// The assembly loader is real; these stand in only where a binary does not link it.
__attribute__ ((weak)) gboolean
orva_assembly_close_except_image_pools (OrvaAssembly *)
{
	return FALSE;
}
__attribute__ ((weak)) void
orva_assembly_close_finish (OrvaAssembly *)
{}
__attribute__ ((weak)) void
orva_unload_interface_ids (OrvaBitSet *)
{}
gboolean
orva_runtime_is_shutting_down (void)
{
	return FALSE;
}
void
orva_dynamic_image_free (OrvaImage *)
{}
void
orva_dynamic_image_free_image (OrvaImage *image)
{
	// Releases the image block alone, not what its fields point to.
	orvaeg_g_free (image);
}

// Returns a FakeException under the type OrvaException, so a test must cast it back and not read
// it as a managed object. The texts are copied. Null becomes "(null)", since a std::string cannot
// be built from null: a missing method "A" with a null member gives first "A" and second "(null)".
static OrvaException *
fake (const char *kind, const char *a, const char *b)
{
	return (OrvaException *) new FakeException{ kind, a ? a : "(null)", b ? b : "(null)" };
}

OrvaException *
orva_get_exception_missing_method (const char *c, const char *m)
{
	return fake ("System.MissingMethodException", c, m);
}

OrvaException *
orva_get_exception_missing_field (const char *c, const char *m)
{
	return fake ("System.MissingFieldException", c, m);
}

OrvaException *
orva_get_exception_type_load (OrvaString *c, char *a)
{
	return fake ("System.TypeLoadException", fake_text (c), a);
}

OrvaException *
orva_get_exception_file_not_found2 (const char *msg, OrvaString *f)
{
	return fake ("System.IO.FileNotFoundException", msg, fake_text (f));
}

OrvaException *
orva_get_exception_bad_image_format (const char *msg)
{
	// The kind has one text, so second reads "(null)".
	return fake ("System.BadImageFormatException", msg, nullptr);
}

OrvaDomain *
orva_domain_get (void)
{
	// Null is enough here, as orva_string_new below ignores its domain.
	return nullptr;
}

OrvaString *
orva_string_new (OrvaDomain *, const char *text)
{
	// The text must not be null, since it initialises a std::string. The object header is zeroed
	// and so has no vtable.
	return reinterpret_cast<OrvaString *> (new FakeString{ {}, text }); // leaked on purpose: tests are short
}

char *
orva_type_get_full_name (OrvaClass *)
{
	// A fresh copy on each call, so the caller can free it; the text is the same for whichever
	// class is passed.
	return orvaeg_strdup ("Fake.Class");
}

} // extern "C"

void
doubles::install_profiler_hooks ()
{
	OrvaProfilerHooks hooks = {};
	hooks.get_events = orva_profiler_get_events;
	hooks.module_event = orva_profiler_module_event;
	hooks.module_loaded = orva_profiler_module_loaded;
	hooks.iomap = orva_profiler_iomap;
	orva_profiler_install_hooks (&hooks);
}
