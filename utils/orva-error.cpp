/* Error records and their conversions to managed exceptions and loader errors. */
#include "orva-error.h"
#include <metadata/gc/gc-services.h>
#include <metadata/loader/image-name.h>
#include <metadata/loader/loader-error.h>
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"

/* A message formatted before the record is touched, so that a format argument may still point
 * into the record's own old text. */
typedef struct {
	char inline_text [ORVA_ERROR_MESSAGE_SIZE];
	char *full;
	gboolean incomplete;
} FormattedMessage;

static void
format_message (FormattedMessage *m, gboolean may_allocate, const char *fmt, va_list args)
{
	va_list again;
	va_copy (again, args);
	int n = vsnprintf (m->inline_text, sizeof (m->inline_text), fmt, args);
	if (n < 0)
		m->inline_text [0] = 0;
	m->full = NULL;
	m->incomplete = FALSE;
	if (may_allocate && n >= ORVA_ERROR_MESSAGE_SIZE) {
		m->full = orvaeg_g_strdup_vprintf (fmt, again);
		if (!m->full)
			m->incomplete = TRUE;
	}
	va_end (again);
}

static void
free_owned (OrvaError *error)
{
	orvaeg_g_free (error->full_message);
	error->full_message = NULL;
	if (error->flags & ORVA_ERROR_FREE_STRINGS) {
		orvaeg_g_free ((char *) error->type_name);
		orvaeg_g_free ((char *) error->assembly_name);
		orvaeg_g_free ((char *) error->member_name);
		orvaeg_g_free ((char *) error->exception_name_space);
		orvaeg_g_free ((char *) error->exception_name);
		error->type_name = error->assembly_name = error->member_name = NULL;
		error->exception_name_space = error->exception_name = NULL;
	}
}

/* Step 1 of every setter. A record that already holds an error lets go of its old message and
 * owned names first, so the new error is complete on its own. */
static void
error_prepare (OrvaError *error)
{
	if (error->error_code != ORVA_ERROR_NONE) {
		free_owned (error);
		error->flags &= ~ORVA_ERROR_FREE_STRINGS;
	}
	error->type_name = error->assembly_name = error->member_name = NULL;
	error->exception_name_space = error->exception_name = NULL;
	error->klass = NULL;
	error->full_message = NULL;
	error->message [0] = 0;
}

static void
store_message (OrvaError *error, FormattedMessage *m)
{
	memcpy (error->message, m->inline_text, sizeof (error->message));
	error->full_message = m->full;
	if (m->incomplete)
		error->flags |= ORVA_ERROR_INCOMPLETE;
}

#define FORMAT(m, fmt)                                      \
	FormattedMessage m;                                     \
	do {                                                    \
		va_list args;                                       \
		va_start (args, fmt);                               \
		format_message (&m, TRUE, fmt, args);               \
		va_end (args);                                      \
	} while (0)

void
orva_error_init_flags (OrvaError *error, guint16 flags)
{
	error->error_code = ORVA_ERROR_NONE;
	error->flags = flags;
}

void
orva_error_init (OrvaError *error)
{
	orva_error_init_flags (error, 0);
}

gboolean
orva_error_ok (OrvaError *error)
{
	return error->error_code == ORVA_ERROR_NONE;
}

guint16
orva_error_get_error_code (OrvaError *error)
{
	return error->error_code;
}

const char *
orva_error_get_message (OrvaError *error)
{
	if (error->error_code == ORVA_ERROR_NONE)
		return NULL;
	return error->full_message ? error->full_message : error->message;
}

void
orva_error_cleanup (OrvaError *error)
{
	if (error->error_code == ORVA_ERROR_NONE)
		return;
	free_owned (error);
}

void
orva_error_dup_strings (OrvaError *error, gboolean dup_strings)
{
	error->flags |= ORVA_ERROR_FREE_STRINGS;
	if (!dup_strings)
		return;
	const char **names [] = { &error->type_name, &error->assembly_name, &error->member_name,
	                          &error->exception_name_space, &error->exception_name };
	for (const char **name : names) {
		if (!*name)
			continue;
		*name = orvaeg_strdup (*name);
		if (!*name)
			error->flags |= ORVA_ERROR_INCOMPLETE;
	}
}

void
orva_error_set_error (OrvaError *error, int error_code, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = (guint16) error_code;
	store_message (error, &m);
}

void
orva_error_set_assembly_load (OrvaError *error, const char *assembly_name, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_FILE_NOT_FOUND;
	error->assembly_name = assembly_name;
	store_message (error, &m);
}

void
orva_error_set_type_load_class (OrvaError *error, OrvaClass *klass, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_TYPE_LOAD;
	error->klass = klass;
	store_message (error, &m);
}

void
orva_error_set_type_load_name (OrvaError *error, char *type_name, char *assembly_name,
                               const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_TYPE_LOAD;
	error->type_name = type_name;
	error->assembly_name = assembly_name;
	error->flags |= ORVA_ERROR_FREE_STRINGS;
	store_message (error, &m);
}

void
orva_error_set_method_load (OrvaError *error, OrvaClass *klass, const char *method_name,
                            const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_MISSING_METHOD;
	error->klass = klass;
	error->member_name = method_name;
	store_message (error, &m);
}

void
orva_error_set_field_load (OrvaError *error, OrvaClass *klass, const char *field_name,
                           const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_MISSING_FIELD;
	error->klass = klass;
	error->member_name = field_name;
	store_message (error, &m);
}

void
orva_error_set_bad_image_name (OrvaError *error, const char *file_name, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_BAD_IMAGE;
	error->assembly_name = file_name;
	store_message (error, &m);
}

void
orva_error_set_bad_image (OrvaError *error, OrvaImage *image, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_BAD_IMAGE;
	error->assembly_name = image ? orva_image_get_name (image) : "<no_image>";
	store_message (error, &m);
}

void
orva_error_set_generic_error (OrvaError *error, const char *name_space, const char *name,
                              const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_GENERIC;
	error->exception_name_space = name_space;
	error->exception_name = name;
	store_message (error, &m);
}

void
orva_error_set_argument (OrvaError *error, const char *argument, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_ARGUMENT;
	error->type_name = argument;
	store_message (error, &m);
}

void
orva_error_set_not_verifiable (OrvaError *error, OrvaMethod *method, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_NOT_VERIFIABLE;
	if (method) {
		error->klass = orva_method_get_class (method);
		error->member_name = orva_method_full_name (method, TRUE);
		error->flags |= ORVA_ERROR_FREE_STRINGS;
	}
	store_message (error, &m);
}

void
orva_error_set_out_of_memory (OrvaError *error, const char *msg_format, ...)
{
	FormattedMessage m;
	va_list args;
	va_start (args, msg_format);
	format_message (&m, FALSE, msg_format, args);
	va_end (args);
	error_prepare (error);
	error->error_code = ORVA_ERROR_OUT_OF_MEMORY;
	store_message (error, &m);
}

static const char unknown_reasons [] = "Failed for unknown reasons.";

void
orva_error_set_from_loader_error (OrvaError *error)
{
	OrvaLoaderError *loader_error = orva_loader_get_last_error ();

	error_prepare (error);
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
		error->error_code = ORVA_ERROR_MISSING_METHOD;
		error->type_name = loader_error->class_name;
		error->member_name = loader_error->member_name;
		strcpy (error->message, unknown_reasons);
		break;
	case ORVA_EXCEPTION_MISSING_FIELD:
		orva_error_set_field_load (error, loader_error->klass, loader_error->member_name, "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_TYPE_LOAD:
		orva_error_set_type_load_name (error, orvaeg_strdup (loader_error->class_name),
		                               orvaeg_strdup (loader_error->assembly_name), "%s", unknown_reasons);
		break;
	case ORVA_EXCEPTION_FILE_NOT_FOUND:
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

	orva_error_dup_strings (error, loader_error->exception_type != ORVA_EXCEPTION_TYPE_LOAD);
	orva_loader_clear_error ();
}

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
		if (error->error_code == ORVA_ERROR_BAD_IMAGE)
			orva_loader_set_error_bad_image (orvaeg_strdup (text));
		else
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Non translatable error: %s", text));
		break;
	}
}

static OrvaString *
type_name_string (OrvaError *error, OrvaDomain *domain, OrvaError *error_out)
{
	OrvaString *result = NULL;
	if (error->type_name) {
		result = orva_string_new (domain, error->type_name);
	} else if (error->klass) {
		char *name = orva_type_full_name (orva_class_get_type (error->klass));
		if (name) {
			result = orva_string_new (domain, name);
			orvaeg_g_free (name);
		}
	}
	if (!result)
		orva_error_set_out_of_memory (error_out, "Could not allocate type name");
	return result;
}

static void
set_exception_message (OrvaException *exc, OrvaDomain *domain, const char *text, OrvaError *error_out)
{
	OrvaString *msg = orva_string_new (domain, text);
	if (!msg) {
		orva_error_set_out_of_memory (error_out, "Could not allocate exception object");
		return;
	}
	orva_gc_wbarrier_set_field (&exc->object, &exc->message, (OrvaObject *) msg);
}

OrvaException *
orva_error_prepare_exception (OrvaError *error, OrvaError *error_out)
{
	orva_error_init (error_out);
	OrvaDomain *domain = orva_domain_get ();
	const char *text = orva_error_get_message (error);
	OrvaException *exc = NULL;

	switch (error->error_code) {
	case ORVA_ERROR_NONE:
		return NULL;

	case ORVA_ERROR_MISSING_METHOD:
	case ORVA_ERROR_MISSING_FIELD: {
		gboolean method = error->error_code == ORVA_ERROR_MISSING_METHOD;
		const char *name = method ? "MissingMethodException" : "MissingFieldException";
		if ((error->type_name || error->klass) && error->member_name) {
			OrvaString *type_name = type_name_string (error, domain, error_out);
			if (!type_name)
				break;
			OrvaString *member = orva_string_new (domain, error->member_name);
			if (!member) {
				orva_error_set_out_of_memory (error_out, method ? "Could not allocate method name"
				                                                : "Could not allocate field name");
				break;
			}
			exc = orva_exception_from_name_two_strings (orva_get_corlib (), "System", name, type_name, member);
			if (exc)
				set_exception_message (exc, domain, text, error_out);
		} else {
			exc = orva_exception_from_name_msg (orva_get_corlib (), "System", name, text);
		}
		break;
	}

	case ORVA_ERROR_TYPE_LOAD:
		if (error->type_name || error->assembly_name) {
			OrvaString *type_name;
			if (error->type_name || error->klass) {
				type_name = type_name_string (error, domain, error_out);
			} else {
				/* Only the assembly is known: the class name is empty, the message says the rest. */
				type_name = orva_string_new (domain, "");
				if (!type_name)
					orva_error_set_out_of_memory (error_out, "Could not allocate type name");
			}
			if (!type_name)
				break;
			OrvaString *assembly = NULL;
			if (error->assembly_name) {
				assembly = orva_string_new (domain, error->assembly_name);
				if (!assembly) {
					orva_error_set_out_of_memory (error_out, "Could not allocate assembly name");
					break;
				}
			}
			exc = orva_exception_from_name_two_strings (orva_get_corlib (), "System", "TypeLoadException",
			                                           type_name, assembly);
			if (exc)
				set_exception_message (exc, domain, text, error_out);
		} else {
			exc = orva_exception_from_name_msg (orva_get_corlib (), "System", "TypeLoadException", text);
		}
		break;

	case ORVA_ERROR_FILE_NOT_FOUND:
	case ORVA_ERROR_BAD_IMAGE: {
		gboolean file = error->error_code == ORVA_ERROR_FILE_NOT_FOUND;
		const char *name_space = file ? "System.IO" : "System";
		const char *name = file ? "FileNotFoundException" : "BadImageFormatException";
		if (error->assembly_name) {
			OrvaString *msg = orva_string_new (domain, text);
			if (!msg) {
				orva_error_set_out_of_memory (error_out, "Could not allocate message");
				break;
			}
			OrvaString *assembly = orva_string_new (domain, error->assembly_name);
			if (!assembly) {
				orva_error_set_out_of_memory (error_out, "Could not allocate assembly name");
				break;
			}
			exc = orva_exception_from_name_two_strings (orva_get_corlib (), name_space, name, msg, assembly);
		} else {
			exc = orva_exception_from_name_msg (orva_get_corlib (), name_space, name, text);
		}
		break;
	}

	case ORVA_ERROR_OUT_OF_MEMORY:
		exc = orva_get_exception_out_of_memory ();
		break;

	case ORVA_ERROR_ARGUMENT:
		exc = orva_get_exception_argument (error->type_name, text);
		break;

	case ORVA_ERROR_NOT_VERIFIABLE:
		if (error->klass && error->member_name) {
			char *type_name = orva_type_get_full_name (error->klass);
			if (!type_name) {
				orva_error_set_out_of_memory (error_out, "Could not allocate message");
				break;
			}
			char *message = orvaeg_g_strdup_printf ("Error in %s:%s %s", type_name, error->member_name, text);
			if (!message) {
				orvaeg_g_free (type_name);
				orva_error_set_out_of_memory (error_out, "Could not allocate message");
				break;
			}
			exc = orva_exception_from_name_msg (orva_get_corlib (), "System.Security", "VerificationException", message);
			orvaeg_g_free (message);
			orvaeg_g_free (type_name);
		} else {
			/* Without the method there is nothing to name: the text alone. */
			exc = orva_exception_from_name_msg (orva_get_corlib (), "System.Security", "VerificationException", text);
		}
		break;

	case ORVA_ERROR_GENERIC:
		if (!error->exception_name_space || !error->exception_name) {
			orva_error_set_generic_error (error_out, "System", "ExecutionEngineException",
			                              "OrvaError with generic error but no exception name was supplied");
			break;
		}
		exc = orva_exception_from_name_msg (orva_get_corlib (), error->exception_name_space,
		                                    error->exception_name, text);
		break;

	default:
		orva_error_set_generic_error (error_out, "System", "ExecutionEngineException", "Invalid error-code %d",
		                              error->error_code);
		break;
	}

	if (!orva_error_ok (error_out))
		return NULL;
	if (!exc)
		orva_error_set_out_of_memory (error_out, "Could not allocate exception object");
	return exc;
}

void
orva_error_raise_exception (OrvaError *error)
{
	if (orva_error_ok (error))
		return;

	OrvaError error_out;
	OrvaException *exc = orva_error_prepare_exception (error, &error_out);
	if (!orva_error_ok (&error_out)) {
		OrvaError second_chance;
		exc = orva_error_prepare_exception (&error_out, &second_chance);
		orvaeg_assert (orva_error_ok (&second_chance));
		orva_error_cleanup (&error_out);
	}
	orva_error_cleanup (error);
	orva_raise_exception (exc);
}
