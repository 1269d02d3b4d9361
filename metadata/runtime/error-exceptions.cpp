/*
 * error-exceptions.cpp: an error record turned into the managed exception it describes. The
 * record itself is utils/orva-error.cpp.
 */
#include "utils/orva-error.h"

#include "metadata/gc/gc-services.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"

// Turns an error record into a managed exception in the current domain and raises it.
// orva_error_prepare_exception picks the exception class from the error code and fills it from
// whatever names the record holds, reporting its own failures through a second record, error_out.
// Type names come from the record's text first and from its class only when there is no text.
// orva_error_raise_exception drives this: it prepares the exception, falls back once on the
// failure record if that did not work, cleans up and raises.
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

// Sets the message after construction, for exceptions whose two constructor strings are already
// taken by names. If the string cannot be allocated, error_out is set and the caller's final check
// discards the exception.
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

// Returns an exception with error_out clear, or NULL with error_out holding the reason. Code
// ORVA_ERROR_NONE is the exception to this: it gives NULL with error_out clear. The other cases
// leave by break so that they pass the checks at the end.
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
		// Type "Foo" and member "Bar" are passed as two strings and the message is then replaced
		// by the record's text. If either is absent, the text alone makes the exception.
		if ((error->type_name || error->klass) && error->member_name) {
			OrvaString *type_name = type_name_string (error, domain, error_out);
			if (!type_name)
				break;
			OrvaString *member = orva_string_new (domain, error->member_name);
			if (!member) {
				orva_error_set_out_of_memory (error_out, method ? "Could not allocate method name" : "Could not allocate field name");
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
		// A class without a type or assembly name takes the text-only path; it supplies the type
		// name only when assembly_name is what led here.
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
			// Stays NULL when the record names only a type, and is passed on as a null second
			// string.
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
		// Here the first string is the message itself, so no later call to set_exception_message
		// is needed.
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
			// Type "Foo", member "Bar" and text "bad branch" give "Error in Foo:Bar bad branch".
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
		// Without both names no class can be looked up. The failure record is given a complete
		// name of its own, so orva_error_raise_exception can convert it in turn.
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

	// Also catches a failure after exc was created, such as a message that could not be allocated,
	// so a half-filled exception is not returned.
	if (!orva_error_ok (error_out))
		return NULL;
	// A lookup or constructor that gave nothing and left no reason is reported as out of memory.
	if (!exc)
		orva_error_set_out_of_memory (error_out, "Could not allocate exception object");
	return exc;
}

// Does nothing for a clear record. Otherwise it uses the record up: error is cleaned before the
// exception is raised.
void
orva_error_raise_exception (OrvaError *error)
{
	if (orva_error_ok (error))
		return;

	OrvaError error_out;
	OrvaException *exc = orva_error_prepare_exception (error, &error_out);
	// error_out is an ordinary record saying why preparation failed, so it is converted and raised
	// in place of the original. A failure of this second attempt is fatal.
	if (!orva_error_ok (&error_out)) {
		OrvaError second_chance;
		exc = orva_error_prepare_exception (&error_out, &second_chance);
		orvaeg_assert (orva_error_ok (&second_chance));
		orva_error_cleanup (&error_out);
	}
	// Cleaned up first because raising transfers control away, and code placed after it could not
	// be relied on to run.
	orva_error_cleanup (error);
	orva_raise_exception (exc);
}
