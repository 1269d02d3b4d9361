/*
 * pending-services.cpp: the answers of runtime services that the built code already calls but
 * whose own files are not written yet. Each is inert ("not available", "nothing to do",
 * "nothing found"); the service's file replaces it, one line each.
 */
#include <stdio.h>
#include <stdlib.h>
#include "metadata/loader/assembly-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-services.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/member-services.h"
#include "metadata/loader/neighbour-services.h"
#include "metadata/debug-profiler/profiler-code-chunk-services.h"
#include "metadata/debug-profiler/profiler-iomap.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/types/type-services.h"
#include "metadata/loader/verify-internals.h"

/* Native layouts and wrapper records of the marshalling layer: every type is pointer-sized. */

/* Reflection, custom attributes and dynamic images: there are no dynamic images, and no
 * attribute is read. */
extern "C" OrvaMethodSignature *orva_reflection_lookup_signature (OrvaImage *, OrvaMethod *, guint32) { return NULL; }
extern "C" void orva_reflection_free_dynamic_generic_class (OrvaGenericClass *) {}
extern "C" void orva_dynamic_image_free (OrvaImage *) {}
extern "C" void orva_dynamic_image_free_image (OrvaImage *) {}
extern "C" gboolean orva_dynamic_method_get_pinvoke_names (OrvaImage *, OrvaMethod *, const char **, const char **) { return FALSE; }
extern "C" void orva_assembly_release_dynamic_gc_roots (OrvaAssembly *) {}

/* Marshalling wrappers: none is made, so none is freed. */




/* The collector does not move objects, so a write through an interior pointer needs no barrier. */
extern "C" void wb_generic (gpointer) {}

/* Metadata verifier: not built, so nothing is reported. */
extern "C" gboolean orva_verifier_verify_pe_data (OrvaImage *, OrvaegSList **) { return TRUE; }
extern "C" gboolean orva_verifier_verify_cli_data (OrvaImage *, OrvaegSList **) { return TRUE; }
extern "C" gboolean orva_verifier_verify_table_data (OrvaImage *, OrvaegSList **) { return TRUE; }
extern "C" gboolean orva_verifier_verify_method_header (OrvaImage *, guint32, OrvaegSList **) { return TRUE; }
extern "C" gboolean orva_verifier_verify_standalone_signature (OrvaImage *, guint32, OrvaegSList **) { return TRUE; }
extern "C" gboolean orva_verifier_verify_typespec_signature (OrvaImage *, guint32, guint32, OrvaegSList **) { return TRUE; }
extern "C" gboolean orva_verifier_verify_methodimpl_row (OrvaImage *, guint32, OrvaError *) { return TRUE; }
extern "C" gboolean orva_verifier_verify_method_signature (OrvaImage *, guint32, OrvaError *) { return TRUE; }
extern "C" gboolean orva_verifier_verify_memberref_method_signature (OrvaImage *, guint32, OrvaError *) { return TRUE; }
extern "C" gboolean orva_verifier_verify_memberref_field_signature (OrvaImage *, guint32, OrvaError *) { return TRUE; }
extern "C" gboolean orva_verifier_verify_methodspec_signature (OrvaImage *, guint32, OrvaError *) { return TRUE; }
extern "C" gboolean orva_verifier_is_sig_compatible (OrvaImage *, OrvaMethod *, OrvaMethodSignature *) { return TRUE; }
extern "C" void orva_free_verify_list (OrvaegSList *) {}
extern "C" gboolean orva_verifier_verify_string_signature (OrvaImage *, guint32, OrvaegSList **) { return TRUE; }


/* The body an instantiation runs when its code is shared, from the JIT when it is linked in. */
extern "C" OrvaMethod *mini_get_shared_method (OrvaMethod *method) __attribute__ ((weak));

/* A frame's text: its method, its IL offset when the debug registry knows it, and its native
 * offset. Source positions would need the JIT's symbol-file lookups, which are not kept. */
static gint32
frame_il_offset (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain)
{
	if (!orva_debug_enabled () || !domain)
		return -1;
	gint32 il = orva_debug_il_offset_from_address (method, domain, native_offset);
	if (il < 0 && method->is_inflated && mini_get_shared_method)
		il = orva_debug_il_offset_from_address (mini_get_shared_method (method), domain, native_offset);
	return il;
}

extern "C" char *
orva_debug_print_stack_frame (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain)
{
	char *name = orva_method_full_name (method, TRUE);
	for (char *p = name; *p; p++)
		if (*p == ':')
			*p = '.';
	gint32 il = frame_il_offset (method, native_offset, domain);
	char *text = il >= 0 ? orvaeg_g_strdup_printf ("at %s <IL 0x%05x, 0x%05x>", name, (guint32) il, native_offset)
			     : orvaeg_g_strdup_printf ("at %s <0x%05x>", name, native_offset);
	orvaeg_g_free (name);
	return text;
}

