// The error record for the translator fuzz build, which links no loader: the IL block splitter
// reports through it, and the translator only asks whether it is set.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "utils/orva-error.h"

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

void
orva_error_cleanup (OrvaError *error)
{
	error->error_code = ORVA_ERROR_NONE;
}

void
orva_error_set_not_verifiable (OrvaError *error, OrvaMethod *, const char *msg_format, ...)
{
	error->error_code = ORVA_ERROR_NOT_VERIFIABLE;
	va_list args;
	va_start (args, msg_format);
	vsnprintf (error->message, sizeof error->message, msg_format, args);
	va_end (args);
}

// Signatures and loader errors of the fuzz build's fixed methods: a signature is always there,
// and no load fails.
#include "metadata/runtime/exception.h"
#include "metadata/types/member-loader.h"

OrvaMethodSignature *
orva_method_signature_checked (OrvaMethod *m, OrvaError *error)
{
	orva_error_init (error);
	return m->signature;
}

OrvaException *
orva_loader_error_prepare_exception (OrvaLoaderError *)
{
	return nullptr;
}
