// Services below and beside the pipeline whose real forms need a started runtime with a loaded
// core library: inert weak doubles. Parameter types are left opaque on purpose: this
// file includes no runtime header, so the doubles never clash with the declarations.
#include <stdint.h>

#include "orvaeg/orvaeg.h"

// Each function ignores its arguments and returns one fixed answer, so the pipeline links and runs
// without the services. Only the shadow-copy double hands its argument back. The answers are null,
// zero, a constant string or FALSE, except that the verifier group at the end says TRUE. C linkage
// keeps parameter types out of the symbol names, which lets opaque pointers stand for the real
// types. No call changes any state, so the order of calls does not matter.
#define DOUBLE extern "C"

DOUBLE gboolean
mini_assembly_can_skip_verification (gpointer, gpointer)
{
	return FALSE;
}
DOUBLE int
orva_security_get_mode (void)
{
	return 0;
}
DOUBLE gpointer
orva_create_icall_signature (const char *)
{
	// Static storage keeps the pointer valid after the return. Every call hands out the same
	// zero-filled array, so two signature strings cannot be told apart by address.
	static gpointer dummy [8];
	return dummy;
}
DOUBLE const char *
orva_rgctx_info_type_to_str (int)
{
	// A string literal for every type number: the caller must neither free it nor write to it.
	return "RGCTX";
}
DOUBLE int
orva_op_to_op_imm (int)
{
	return -1;
}
// Returns null, so the matching free below has nothing to release and can stay empty.
DOUBLE gpointer
orva_custom_attrs_from_assembly (gpointer)
{
	return NULL;
}
DOUBLE void
orva_custom_attrs_free (gpointer)
{}
DOUBLE char *
orva_array_addr_with_size (gpointer, int, uintptr_t)
{
	return NULL;
}
DOUBLE void
orva_assembly_release_dynamic_gc_roots (gpointer)
{}
DOUBLE void
orva_debug_close_image (gpointer)
{}
DOUBLE gpointer
orva_domain_try_assembly_resolve (gpointer, const char *, gboolean)
{
	return NULL;
}
DOUBLE void
orva_dynamic_image_free (gpointer)
{}
DOUBLE void
orva_dynamic_image_free_image (gpointer)
{}
DOUBLE gboolean
orva_dynamic_method_get_pinvoke_names (gpointer, gpointer, const char **, const char **)
{
	// The two name outputs are not written, so after FALSE they hold whatever the caller put
	// there.
	return FALSE;
}
DOUBLE gpointer
orva_exception_from_name_two_strings (gpointer, const char *, const char *, gpointer, gpointer)
{
	// This and the null exception factories below give the caller no exception object. Tests that
	// inspect exceptions rely on orva_exception_from_name_msg, which the driver test defines with
	// recorded objects.
	return NULL;
}
DOUBLE void
orva_free_verify_list (gpointer)
{}
DOUBLE gpointer
orva_get_exception_argument (const char *, const char *)
{
	return NULL;
}
DOUBLE gpointer
orva_get_exception_argument_out_of_range (const char *)
{
	return NULL;
}
DOUBLE gpointer
orva_get_exception_bad_image_format (const char *)
{
	return NULL;
}
DOUBLE gpointer
orva_get_exception_file_not_found2 (const char *, gpointer)
{
	return NULL;
}
DOUBLE gpointer
orva_get_exception_missing_field (const char *, const char *)
{
	return NULL;
}
DOUBLE gpointer
orva_get_exception_missing_method (const char *, const char *)
{
	return NULL;
}
DOUBLE gpointer
orva_get_exception_out_of_memory (void)
{
	return NULL;
}
DOUBLE gpointer
orva_get_exception_type_load (gpointer, char *)
{
	return NULL;
}
DOUBLE char *
orva_make_shadow_copy (const char *filename)
{
	// The argument itself comes back, with const cast away and no copy made. The result lives only
	// as long as the caller's string, and freeing one frees the other.
	return (char *) filename;
}
DOUBLE void
orva_marshal_free_dynamic_wrappers (gpointer)
{}
DOUBLE void
orva_marshal_free_inflated_wrappers (gpointer)
{}
DOUBLE gpointer
orva_marshal_get_generic_array_helper (gpointer, gpointer, const char *, gpointer)
{
	return NULL;
}
DOUBLE gpointer
orva_marshal_get_virtual_stelemref (gpointer)
{
	return NULL;
}
DOUBLE gpointer
orva_object_get_class (gpointer)
{
	return NULL;
}
DOUBLE gpointer
orva_object_get_domain (gpointer)
{
	return NULL;
}
DOUBLE gpointer
orva_object_new_fast (gpointer)
{
	return NULL;
}
DOUBLE void
orva_profiler_assembly_event (gpointer, int)
{}
DOUBLE void
orva_profiler_assembly_loaded (gpointer, int)
{}
DOUBLE void
orva_profiler_code_chunk_destroy (gpointer)
{}
DOUBLE void
orva_profiler_code_chunk_new (gpointer, int)
{}
DOUBLE guint32
orva_profiler_get_events (void)
{
	// An empty event mask: a test of any event bit against it fails.
	return 0;
}
DOUBLE void
orva_profiler_iomap (const char *, const char *, const char *)
{}
DOUBLE void
orva_profiler_method_free (gpointer)
{}
DOUBLE void
orva_profiler_module_event (gpointer, int)
{}
DOUBLE void
orva_profiler_module_loaded (gpointer, int)
{}
DOUBLE void
orva_reflection_free_dynamic_generic_class (gpointer)
{}
DOUBLE gpointer
orva_reflection_lookup_signature (gpointer, gpointer, guint32)
{
	return NULL;
}
DOUBLE gboolean
orva_runtime_is_shutting_down (void)
{
	return FALSE;
}
DOUBLE gboolean
orva_security_core_clr_determine_platform_image (gpointer)
{
	return FALSE;
}
DOUBLE gunichar2 *
orva_string_chars (gpointer)
{
	// Matches orva_string_new below, which creates no string that could have characters.
	return NULL;
}
DOUBLE gpointer
orva_string_new (gpointer, const char *)
{
	return NULL;
}

// Metadata verifier: every image and signature is taken as valid.
DOUBLE gboolean
orva_verifier_is_sig_compatible (gpointer, gpointer, gpointer)
{
	// Acceptance leaves the pointer arguments untouched, here and in the verifier doubles below,
	// so no error is reported through them.
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_cli_data (gpointer, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_memberref_field_signature (gpointer, guint32, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_memberref_method_signature (gpointer, guint32, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_method_header (gpointer, guint32, gpointer, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_method_signature (gpointer, guint32, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_methodimpl_row (gpointer, guint32, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_methodspec_signature (gpointer, guint32, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_pe_data (gpointer, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_standalone_signature (gpointer, guint32, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_table_data (gpointer, gpointer)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_typespec_signature (gpointer, guint32, gpointer)
{
	return TRUE;
}
DOUBLE guint8
orva_vtable_get_gc_bits (gpointer)
{
	return 0;
}
