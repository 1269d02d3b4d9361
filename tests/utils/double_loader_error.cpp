// Test double of the per-thread pending loader error: first error wins, names copied.
#include "double_metadata.h"

#include <cstring>

// At most one error is pending on each thread. begin fills the slot only while it is empty, the
// setters then add their details to the new record, and it stays until orva_loader_clear_error
// frees it.
static thread_local OrvaLoaderError *pending;

// Null means an earlier error is still pending and the new one is dropped. calloc leaves unset
// strings null, which clearing can pass to free.
static OrvaLoaderError *
begin (guint8 kind)
{
	if (pending)
		return nullptr;
	pending = static_cast<OrvaLoaderError *> (calloc (1, sizeof (OrvaLoaderError)));
	pending->exception_type = kind;
	return pending;
}

OrvaLoaderError *
doubles::inject_loader_error (guint8 kind)
{
	return begin (kind);
}

extern "C" {

void
orva_loader_set_error_assembly_load (const char *assembly_name, gboolean ref_only)
{
	if (OrvaLoaderError *e = begin (ORVA_EXCEPTION_FILE_NOT_FOUND)) {
		e->assembly_name = assembly_name ? strdup (assembly_name) : nullptr;
		e->ref_only = ref_only;
	}
}

void
orva_loader_set_error_type_load (const char *class_name, const char *assembly_name)
{
	if (OrvaLoaderError *e = begin (ORVA_EXCEPTION_TYPE_LOAD)) {
		e->class_name = class_name ? strdup (class_name) : nullptr;
		e->assembly_name = assembly_name ? strdup (assembly_name) : nullptr;
	}
}

void
orva_loader_set_error_method_load (const char *class_name, const char *member_name)
{
	if (OrvaLoaderError *e = begin (ORVA_EXCEPTION_MISSING_METHOD)) {
		e->class_name = class_name ? strdup (class_name) : nullptr;
		// Kept as the caller's pointer, not copied, so clearing does not free it.
		e->member_name = member_name;
	}
}

void
orva_loader_set_error_field_load (OrvaClass *klass, const char *member_name)
{
	if (OrvaLoaderError *e = begin (ORVA_EXCEPTION_MISSING_FIELD)) {
		e->klass = klass;
		e->member_name = member_name;
	}
}

void
orva_loader_set_error_bad_image (char *msg)
{
	// Takes over msg, which must come from malloc because clearing frees it.
	if (OrvaLoaderError *e = begin (ORVA_EXCEPTION_BAD_IMAGE))
		e->msg = msg;
}

OrvaLoaderError *
orva_loader_get_last_error (void)
{
	return pending;
}

void
orva_loader_clear_error (void)
{
	if (!pending)
		return;
	free (pending->class_name);
	free (pending->assembly_name);
	free (pending->msg);
	free (pending);
	pending = nullptr;
}

} // extern "C"
