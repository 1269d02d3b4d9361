// exceptions.cpp: placeholder bodies until the exception-bridging work lands.
#include "exceptions.h"

#include <stdlib.h>

extern "C" {
OrvaException *
tovik_create_exception (const char *message)
{
	(void) message;
	return NULL;
}

void
tovik_throw_exception (const char *message)
{
	(void) message;
	abort ();
}

void
tovik_throw_tovik_exception (id ns_exception)
{
	(void) ns_exception;
	abort ();
}

void
qelvan_throw_ns_exception (id ns_exception)
{
	tovik_throw_tovik_exception (ns_exception);
}

void
tovik_exception_handler (id ns_exception)
{
	(void) ns_exception;
	abort ();
}

void
tovik_install_unhandled_exception_hook (TovikUnhandledExceptionFunc hook)
{
	(void) hook;
}

void
tovik_unhandled_exception_handler (OrvaObject *exc, void *user_data)
{
	(void) exc;
	(void) user_data;
	abort ();
}
}
