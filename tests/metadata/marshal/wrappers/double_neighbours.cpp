// Weak doubles of the JIT-helper and internal-call registries, thread interruption and the
// object-model helpers that wrappers name but these tests never run.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include <string.h>

// Lets the marshalling code link without the rest of the runtime and records what it asks for. The
// symbols are weak, so a strong definition linked into the same program takes their place. Helper
// registration and internal-call lookup keep state that the tests read through registered_helpers
// and icall_lookups; the other doubles do no real work.
#define DOUBLE extern "C" __attribute__ ((weak))

namespace marshal_tests {
std::vector<RegisteredHelper> &
registered_helpers ()
{
	// Built on first use, so it is ready even if a registration comes early.
	static std::vector<RegisteredHelper> helpers;
	return helpers;
}
std::atomic<int> icall_lookups;
gint32 interruption_flag;
} // namespace marshal_tests

using namespace marshal_tests;

extern "C" {
int
fake_icall_static (int a, int b)
{
	return a + b;
}
int
fake_icall_instance (OrvaObject *, int a)
{
	return a;
}
}

DOUBLE gpointer
orva_register_jit_icall (gconstpointer func, const char *name, OrvaMethodSignature *sig,
        gboolean no_wrapper)
{
	// Registration order is kept, because a test checks entries by position.
	registered_helpers ().push_back ({ name, func, sig, no_wrapper != 0 });
	return (gpointer) func;
}
DOUBLE OrvaMethodSignature *
orva_create_icall_signature (const char *)
{
	// One zeroed signature serves all descriptions, so recorded signatures cannot tell helpers
	// apart.
	static OrvaMethodSignature sig;
	return &sig;
}
DOUBLE void
ves_icall_System_Threading_Thread_ResetAbort (void)
{}
DOUBLE gunichar2 *
orva_string_to_utf16 (OrvaString *)
{
	return NULL;
}
DOUBLE OrvaString *
orva_string_from_utf16 (gunichar2 *)
{
	return NULL;
}
DOUBLE OrvaString *
orva_string_new_wrapper (const char *)
{
	return NULL;
}
DOUBLE OrvaObject *
orva_object_isinst (OrvaObject *obj, OrvaClass *)
{
	return obj;
}
DOUBLE gpointer
orva_compile_method (OrvaMethod *)
{
	return NULL;
}
DOUBLE void
orva_context_set (struct _OrvaAppContext *)
{}
DOUBLE struct _OrvaAppContext *
orva_context_get (void)
{
	return NULL;
}
DOUBLE void
wb_generic (gpointer)
{}
DOUBLE OrvaObject *
orva_type_get_object (OrvaDomain *, OrvaType *)
{
	return NULL;
}
DOUBLE void
ves_icall_System_String_ctor_RedirectToCreateString (void)
{}
DOUBLE gpointer
orva_lookup_internal_call (OrvaMethod *method)
{
	// Counted before matching, so failed lookups count too.
	icall_lookups++;
	if (method->klass == orva_defaults.string_class && !strcmp (method->name, ".ctor"))
		return (gpointer) ves_icall_System_String_ctor_RedirectToCreateString;
	if (!strcmp (method->name, "IcallStatic"))
		return (gpointer) fake_icall_static;
	if (!strcmp (method->name, "IcallInstance"))
		return (gpointer) fake_icall_instance;
	// IcallUnbound ends here, which makes its wrapper throw MissingMethodException.
	return NULL;
}
DOUBLE gint32 *
orva_thread_interruption_request_flag (void)
{
	// A global's address stays valid however long a wrapper holds it.
	return &interruption_flag;
}
DOUBLE OrvaException *
orva_thread_interruption_checkpoint (void)
{
	return NULL;
}
DOUBLE void
orva_thread_force_interruption_checkpoint (void)
{}
