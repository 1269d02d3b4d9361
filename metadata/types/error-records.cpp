/*
 * error-records.cpp: the error-record setters that name an image or a method, and the record
 * turned into the thread's loader error and back. The record itself is utils/orva-error.cpp.
 */
#include "utils/orva-error.h"

#include "metadata/loader/image-name.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-info.h"

// Fills error records for a bad image or an unverifiable method, and converts between a record and
// the thread's pending loader error in both directions. Towards a record, the loader's exception
// type selects an error code or a managed exception, and the pending error is cleared at the end.
// Towards the loader, the record's error code selects a setter, with placeholders standing in for
// missing class and assembly names. The setters format their message first and fill in the name
// fields afterwards.
void
orva_error_set_bad_image (OrvaError *error, OrvaImage *image, const char *msg_format, ...)
{
	va_list args;
	va_start (args, msg_format);
	orva_error_set_errorv (error, ORVA_ERROR_BAD_IMAGE, msg_format, args);
	va_end (args);
	error->assembly_name = image ? orva_image_get_name (image) : "<no_image>";
}

void
orva_error_set_not_verifiable (OrvaError *error, OrvaMethod *method, const char *msg_format, ...)
{
	va_list args;
	va_start (args, msg_format);
	orva_error_set_errorv (error, ORVA_ERROR_NOT_VERIFIABLE, msg_format, args);
	va_end (args);
	// Without a method the record carries just the code and the message.
	if (method) {
		error->klass = orva_method_get_class (method);
		error->member_name = orva_method_full_name (method, TRUE);
		// The full name is handed over to the record, and this flag marks its strings to be freed
		// with it.
		error->flags |= ORVA_ERROR_FREE_STRINGS;
	}
}

static const char unknown_reasons [] = "Failed for unknown reasons.";

void
orva_error_set_from_loader_error (OrvaError *error)
{
	OrvaLoaderError *loader_error = orva_loader_get_last_error ();

	// With nothing pending the caller still gets an error rather than an empty record. There is
	// nothing to duplicate or clear, hence the early return.
	if (!loader_error) {
		orva_error_set_generic_error (error, "System", "ExecutionEngineException",
		        "Runtime tried to produce a orva-error from an empty loader-error");
		return;
	}

	switch (loader_error->exception_type) {
	case ORVA_EXCEPTION_NONE:
		orva_error_set_generic_error (error, "System", "ExecutionEngineException",
		        "Runtime tried to produce a orva-error from a non-error loader-error");
		break;
	case ORVA_EXCEPTION_SECURITY_LINKDEMAND:
	case ORVA_EXCEPTION_SECURITY_INHERITANCEDEMAND:
		orva_error_set_generic_error (error, "System.Security", "SecurityException", "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_INVALID_PROGRAM:
		orva_error_set_generic_error (error, "System", "InvalidProgramException", "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_UNVERIFIABLE_IL:
		orva_error_set_generic_error (error, "System.Security", "VerificationException", "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_MISSING_METHOD:
		orva_error_set_error (error, ORVA_ERROR_MISSING_METHOD, "%s", unknown_reasons);
		// Both names still belong to the loader error at this point; the duplication after the
		// switch gives the record its own.
		error->type_name = loader_error->class_name;
		error->member_name = loader_error->member_name;
		break;
	case ORVA_EXCEPTION_MISSING_FIELD:
		orva_error_set_field_load (error, loader_error->klass, loader_error->member_name, "%s", unknown_reasons);
		break;
	// Copies both names right away, unlike the other cases, which is why this type is singled out
	// in the duplication after the switch.
	case ORVA_EXCEPTION_TYPE_LOAD:
		orva_error_set_type_load_name (error, orvaeg_strdup (loader_error->class_name),
		        orvaeg_strdup (loader_error->assembly_name), "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_FILE_NOT_FOUND:
		// Only the wording depends on ref_only; the kind of error is the same.
		if (loader_error->ref_only)
			orva_error_set_assembly_load (error, loader_error->assembly_name, "%s",
			        "Cannot resolve dependency to assembly because it has not been preloaded. When using the "
			        "ReflectionOnly APIs, dependent assemblies must be pre-loaded or loaded on demand through "
			        "the ReflectionOnlyAssemblyResolve event.");
		else
			orva_error_set_assembly_load (error, loader_error->assembly_name, "%s",
			        "Could not load file or assembly or one of its dependencies.");
		break;
	case ORVA_EXCEPTION_METHOD_ACCESS:
		orva_error_set_generic_error (error, "System", "MethodAccessException", "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_FIELD_ACCESS:
		orva_error_set_generic_error (error, "System", "FieldAccessException", "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_GENERIC_SHARING_FAILED:
	case ORVA_EXCEPTION_OBJECT_SUPPLIED:
		orva_error_set_generic_error (error, "System", "ExecutionEngineException",
		        "Runtime tried to produce a orva-error from JIT internal error %d",
		        loader_error->exception_type);
		break;
	case ORVA_EXCEPTION_BAD_IMAGE:
		// The image name is not taken from the loader error, so a placeholder fills it. Passing
		// msg through "%s" keeps percent signs in it from being read as format directives.
		orva_error_set_bad_image_name (error, "<unknown>", "%s", loader_error->msg);
		break;
	case ORVA_EXCEPTION_OUT_OF_MEMORY:
		orva_error_set_out_of_memory (error, "%s", unknown_reasons);
		break;
	default:
		orva_error_set_generic_error (error, "System", "ExecutionEngineException",
		        "Runtime tried to produce an unknown loader-error %d",
		        loader_error->exception_type);
		break;
	}

	// This must come before the clear, while the loader error's strings still exist. The second
	// argument is FALSE only for type load, whose names were copied in its case.
	orva_error_dup_strings (error, loader_error->exception_type != ORVA_EXCEPTION_TYPE_LOAD);
	orva_loader_clear_error ();
}

// Prefers the name stored in the record, then the class's own name, then a fixed text, so the
// result is never a string the caller should free.
static const char *
class_name_of (OrvaError *error)
{
	if (error->type_name)
		return error->type_name;
	if (error->klass)
		return orva_class_get_name (error->klass);
	return "<unknown type>";
}

static const char *
assembly_name_of (OrvaError *error)
{
	if (error->assembly_name)
		return error->assembly_name;
	if (error->klass) {
		OrvaImage *image = orva_class_get_image (error->klass);
		if (image)
			return orva_image_get_name (image);
	}
	return "<unknown assembly>";
}

void
orva_loader_set_error_from_orva_error (OrvaError *error)
{
	// A record without a message yields an empty string, so the copy and the "%s" below always get
	// a valid pointer.
	const char *text = orva_error_get_message (error);
	if (!text)
		text = "";

	switch (error->error_code) {
	case ORVA_ERROR_MISSING_METHOD:
		orva_loader_set_error_method_load (class_name_of (error), error->member_name);
		break;
	case ORVA_ERROR_MISSING_FIELD:
		orva_loader_set_error_field_load (error->klass, error->member_name);
		break;
	case ORVA_ERROR_TYPE_LOAD:
		orva_loader_set_error_type_load (class_name_of (error), assembly_name_of (error));
		break;
	case ORVA_ERROR_FILE_NOT_FOUND:
		orva_loader_set_error_assembly_load (assembly_name_of (error), FALSE);
		break;
	default:
		/* The loader keeps the first pending error and would not take the message over. */
		if (orva_loader_get_last_error ())
			break;
		// Codes without a case of their own also become bad image errors, and the prefix tells
		// them apart from real ones. Either way the loader is given a newly allocated string.
		if (error->error_code == ORVA_ERROR_BAD_IMAGE)
			orva_loader_set_error_bad_image (orvaeg_strdup (text));
		else
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Non translatable error: %s", text));
		break;
	}
}
