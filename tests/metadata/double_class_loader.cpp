// Test doubles of the verifier, wrapper and reflection services that the metadata readers call:
// the verifier can be told to refuse one MethodImpl row, and the freeing of inflated wrappers is
// counted.
#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/method-records.h"
#include "metadata/verifier/verify-internals.h"
#include "metadata/marshal/marshal.h"
#include "metadata/reflection/reflection-internals.h"
#include "tests/metadata/sig_fixture.h"

namespace {
struct Init {
	Init ()
	{
		orva_loader_init ();
		orva_metadata_init ();
		// The wrappers' double takes the clean-up hook that marshalling adds at its start.
		orva_inflated_method_add_cleanup_hook (orva_marshal_free_inflated_wrappers);
	}
} init;
} // namespace

int double_verifier_refuse_methodimpl_row = -1;
int double_freed_inflated_wrappers;

void
double_reset_services ()
{
	double_verifier_refuse_methodimpl_row = -1;
	double_freed_inflated_wrappers = 0;
}

extern "C" {

gboolean
orva_verifier_verify_typespec_signature (OrvaImage *, guint32, guint32, OrvaegSList **)
{
	return TRUE;
}
gboolean
orva_verifier_verify_standalone_signature (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}
gboolean
orva_verifier_verify_method_header (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}
gboolean
orva_verifier_verify_methodimpl_row (OrvaImage *, guint32 row, OrvaError *error)
{
	orva_error_init (error);
	return double_verifier_refuse_methodimpl_row != (int) row;
}

void
orva_marshal_free_inflated_wrappers (OrvaMethod *)
{
	double_freed_inflated_wrappers++;
}
void
orva_reflection_free_dynamic_generic_class (OrvaGenericClass *)
{}
}
