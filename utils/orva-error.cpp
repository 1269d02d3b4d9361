/* Error records: the record itself and the setters that need nothing but their arguments. The
 * setters that name images and methods, the conversions to and from loader errors
 * (types/error-records.cpp) and the conversion to a managed exception
 * (runtime/error-exceptions.cpp) live with what they name. */
#include "orva-error.h"

#include <stdio.h>
#include <string.h>

/* A message formatted before the record is touched, so that a format argument may still point
 * into the record's own old text. */
typedef struct {
	// Same size as the record's message array, so store_message can copy it whole.
	char inline_text [ORVA_ERROR_MESSAGE_SIZE];
	char *full;
	gboolean incomplete;
} FormattedMessage;

// Formats into the inline buffer first and goes to the heap only for text that did not fit. With
// may_allocate false the text is simply cut at 127 characters.
static void
format_message (FormattedMessage *m, gboolean may_allocate, const char *fmt, va_list args)
{
	va_list again;
	// The first vsnprintf consumes args, so a second pass over the same arguments needs its own
	// copy, taken beforehand.
	va_copy (again, args);
	int n = vsnprintf (m->inline_text, sizeof (m->inline_text), fmt, args);
	// A formatting failure leaves an empty message; the negative n also fails the length test
	// below, so no heap copy is tried.
	if (n < 0)
		m->inline_text [0] = 0;
	m->full = NULL;
	m->incomplete = FALSE;
	// n is the length the whole text needs, without its NUL. 127 characters still fit the 128-byte
	// buffer; at 128 the inline text has lost its last character and the heap copy is made.
	if (may_allocate && n >= ORVA_ERROR_MESSAGE_SIZE) {
		m->full = orvaeg_g_strdup_vprintf (fmt, again);
		if (!m->full)
			m->incomplete = TRUE;
	}
	va_end (again);
}

// The long message is freed whatever the flags say, but the names only when the record owns them.
// Freed pointers are cleared so that a repeated call does not free them twice. klass is only
// dropped by error_prepare, never freed.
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
	// The initialisers do not clear the pointers, so they may be read or freed only once an error
	// code shows that a setter has filled them.
	if (error->error_code != ORVA_ERROR_NONE) {
		free_owned (error);
		// The next setter may store borrowed names, which must not inherit the ownership of the
		// old ones.
		error->flags &= ~ORVA_ERROR_FREE_STRINGS;
	}
	// Done for a fresh record too, whose pointers are still indeterminate; a setter then fills
	// just the fields it needs.
	error->type_name = error->assembly_name = error->member_name = NULL;
	error->exception_name_space = error->exception_name = NULL;
	error->klass = NULL;
	error->full_message = NULL;
	error->message [0] = 0;
}

// Last step of a setter: it must follow error_prepare, which would otherwise wipe the text just
// stored. Ownership of the heap message passes to the record.
static void
store_message (OrvaError *error, FormattedMessage *m)
{
	memcpy (error->message, m->inline_text, sizeof (error->message));
	error->full_message = m->full;
	if (m->incomplete)
		error->flags |= ORVA_ERROR_INCOMPLETE;
}

// Declares m in the setter's own scope, outside the do block, so that it survives until
// store_message. It has to be a macro because va_start works only inside the variadic function
// itself.
#define FORMAT(m, fmt) \
	FormattedMessage m; \
	do { \
		va_list args; \
		va_start (args, fmt); \
		format_message (&m, TRUE, fmt, args); \
		va_end (args); \
	} while (0)

// Writes the code and flags only. Calling it on a record that still holds an error forgets its
// heap strings instead of freeing them, so clean up first.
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

// Prefers the complete heap text to the cut inline one. The pointer belongs to the record and
// lasts until the next setter or cleanup.
const char *
orva_error_get_message (OrvaError *error)
{
	if (error->error_code == ORVA_ERROR_NONE)
		return NULL;
	return error->full_message ? error->full_message : error->message;
}

// error_code and the inline text stay, so orva_error_ok still returns false afterwards; the record
// must be initialised again before it can report success.
void
orva_error_cleanup (OrvaError *error)
{
	if (error->error_code == ORVA_ERROR_NONE)
		return;
	free_owned (error);
}

// Makes the record the owner of its names. With dup_strings false the names already stored must be
// heap strings and are taken over as they are; with true they must be borrowed, since the old
// pointers are replaced without being freed. Call it after the setter, which resets the names.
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
		// A failed copy leaves the name NULL, so cleanup never frees the borrowed original.
		if (!*name)
			error->flags |= ORVA_ERROR_INCOMPLETE;
	}
}

void
orva_error_set_errorv (OrvaError *error, int error_code, const char *msg_format, va_list args)
{
	FormattedMessage m;
	// Must come before error_prepare: an argument may be the record's own old message, which
	// error_prepare frees.
	format_message (&m, TRUE, msg_format, args);
	error_prepare (error);
	error->error_code = (guint16) error_code;
	store_message (error, &m);
}

void
orva_error_set_error (OrvaError *error, int error_code, const char *msg_format, ...)
{
	va_list args;
	va_start (args, msg_format);
	orva_error_set_errorv (error, error_code, msg_format, args);
	va_end (args);
}

void
orva_error_set_assembly_load (OrvaError *error, const char *assembly_name, const char *msg_format, ...)
{
	FORMAT (m, msg_format);
	error_prepare (error);
	error->error_code = ORVA_ERROR_FILE_NOT_FOUND;
	// Borrowed, as are the names in the other setters that do not set ORVA_ERROR_FREE_STRINGS: the
	// string must outlive the record unless orva_error_dup_strings follows.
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
	// Frees the names the record owned, so the two new ones must not be among them.
	error_prepare (error);
	error->error_code = ORVA_ERROR_TYPE_LOAD;
	error->type_name = type_name;
	error->assembly_name = assembly_name;
	// The flag covers all five names, but error_prepare has set the other three to NULL, so only
	// the two given here are freed.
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
	// The argument's name travels in type_name; the record has no field of its own for it.
	error->type_name = argument;
	store_message (error, &m);
}

void
orva_error_set_out_of_memory (OrvaError *error, const char *msg_format, ...)
{
	FormattedMessage m;
	va_list args;
	va_start (args, msg_format);
	// FALSE keeps this setter off the heap, which has just failed; a long message is cut to the
	// inline buffer.
	format_message (&m, FALSE, msg_format, args);
	va_end (args);
	error_prepare (error);
	error->error_code = ORVA_ERROR_OUT_OF_MEMORY;
	store_message (error, &m);
}
