// The exceptions the secure-string calls raise, as records like the internal-call tests' other
// doubles, so that the standard exception constructors stay out of this binary. Weak, like them.
#include "tests/metadata/icalls/internal-calls/icall_doubles.h"

#define DOUBLE extern "C" __attribute__ ((weak))

extern "C" OrvaException *orva_exception_from_name_msg (OrvaImage *, const char *, const char *, const char *);

DOUBLE OrvaException *
orva_get_exception_file_not_found2 (const char *msg, OrvaString *)
{
	return orva_exception_from_name_msg (NULL, "System.IO", "FileNotFoundException", msg);
}

DOUBLE OrvaException *
orva_get_exception_missing_method (const char *, const char *member)
{
	return orva_exception_from_name_msg (NULL, "System", "MissingMethodException", member);
}
