/*
 * loader-exceptions.cpp: the managed exceptions of load failures. The readers and the class
 * loader only record what failed (the thread's loader error, a class's failure record); the
 * caller that is about to return to managed code turns the record into the exception here.
 */
#include <string.h>

#include "metadata/runtime/exception.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/loader.h"

/* The security manager builds the exception of an inheritance-demand failure. Reached weakly: a
 * program that links the class loader without the security manager never records that failure. */
#pragma weak orva_secman_inheritance_failure_exception

extern "C" OrvaException *
orva_loader_error_prepare_exception (OrvaLoaderError *error)
{
	/* Copy what the exception needs first: clearing frees the record. */
	guint8 kind = error->exception_type;
	char *cname = orvaeg_strdup (error->class_name);
	char *aname = orvaeg_strdup (error->assembly_name);
	char *member = orvaeg_strdup (error->member_name);
	char *msg = orvaeg_strdup (error->msg);
	OrvaClass *klass = error->klass;
	gboolean ref_only = error->ref_only;
	orva_loader_clear_error ();

	OrvaException *ex = NULL;
	switch (kind) {
	case ORVA_EXCEPTION_MISSING_METHOD:
		ex = orva_get_exception_missing_method (cname, member);
		break;
	case ORVA_EXCEPTION_MISSING_FIELD: {
		char *full = klass ? orva_type_get_full_name (klass) : orvaeg_strdup ("");
		ex = orva_get_exception_missing_field (full, member);
		orvaeg_g_free (full);
		break;
	}
	case ORVA_EXCEPTION_TYPE_LOAD: {
		OrvaString *name = orva_string_new (orva_domain_get (), cname ? cname : "");
		ex = orva_get_exception_type_load (name, aname);
		break;
	}
	case ORVA_EXCEPTION_FILE_NOT_FOUND: {
		char *text = orvaeg_g_strdup_printf (ref_only ? refonly_load_text : assembly_load_text, aname);
		OrvaString *fname = orva_string_new (orva_domain_get (), aname ? aname : "");
		ex = orva_get_exception_file_not_found2 (text, fname);
		orvaeg_g_free (text);
		break;
	}
	case ORVA_EXCEPTION_BAD_IMAGE:
		ex = orva_get_exception_bad_image_format (msg);
		break;
	default:
		orvaeg_assert_not_reached ();
	}
	orvaeg_g_free (cname);
	orvaeg_g_free (aname);
	orvaeg_g_free (member);
	orvaeg_g_free (msg);
	return ex;
}

extern "C" OrvaException *
orva_class_get_exception_for_failure (OrvaClass *klass)
{
	gpointer data = orva_class_get_exception_data (klass);
	switch (klass->exception_type) {
	case ORVA_EXCEPTION_MISSING_METHOD:
	case ORVA_EXCEPTION_MISSING_FIELD: {
		const char *class_name = (const char *) data;
		const char *member_name = class_name ? class_name + strlen (class_name) + 1 : NULL;
		return klass->exception_type == ORVA_EXCEPTION_MISSING_METHOD ? orva_get_exception_missing_method (class_name, member_name) : orva_get_exception_missing_field (class_name, member_name);
	}
	case ORVA_EXCEPTION_TYPE_LOAD: {
		char *name = orva_type_get_full_name (klass);
		OrvaString *sname = orva_string_new (orva_domain_get (), name);
		orvaeg_g_free (name);
		char *aname = orva_class_assembly_display_name (klass);
		OrvaException *ex = orva_get_exception_type_load (sname, aname);
		orvaeg_g_free (aname);
		return ex;
	}
	case ORVA_EXCEPTION_FILE_NOT_FOUND: {
		const char *fmt = (const char *) data;
		const char *aname = fmt ? fmt + strlen (fmt) + 1 : "";
		char *msg = orvaeg_g_strdup_printf (fmt ? fmt : "%s", aname);
		OrvaException *ex = orva_get_exception_file_not_found2 (msg, orva_string_new (orva_domain_get (), aname));
		orvaeg_g_free (msg);
		return ex;
	}
	case ORVA_EXCEPTION_BAD_IMAGE:
		return orva_get_exception_bad_image_format ((const char *) data);
	case ORVA_EXCEPTION_SECURITY_INHERITANCEDEMAND:
		if (orva_secman_inheritance_failure_exception)
			return orva_secman_inheritance_failure_exception (klass, (OrvaMethod *) data);
		return NULL;
	case ORVA_EXCEPTION_NONE:
		return NULL;
	default: {
		/* Security failures need the security manager, which this runtime does not run. */
		OrvaLoaderError *lerror = orva_loader_get_last_error ();
		if (!lerror)
			return NULL;
		OrvaException *ex = orva_loader_error_prepare_exception (lerror);
		orva_loader_clear_error ();
		return ex;
	}
	}
}
