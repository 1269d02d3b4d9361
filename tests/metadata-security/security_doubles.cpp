// What the secure-string calls use beyond the internal-call tests' doubles: managed calls and
// the exceptions they raise, as records, so that runtime invoke and the standard exception
// constructors stay out of this binary. Weak, like the other doubles.
#include "tests/metadata-icall/icall_doubles.h"

#define DOUBLE extern "C" __attribute__((weak))

extern "C" OrvaException *orva_exception_from_name_msg(OrvaImage *, const char *, const char *, const char *);

DOUBLE OrvaException *orva_get_exception_file_not_found2(const char *msg, OrvaString *)
{
    return orva_exception_from_name_msg(NULL, "System.IO", "FileNotFoundException", msg);
}

DOUBLE OrvaException *orva_get_exception_missing_method(const char *, const char *member)
{
    return orva_exception_from_name_msg(NULL, "System", "MissingMethodException", member);
}

DOUBLE OrvaObject *orva_runtime_invoke(OrvaMethod *, void *, void **, OrvaObject **exc)
{
    if (exc)
        *exc = NULL;
    return NULL;
}

DOUBLE gpointer orva_object_unbox(OrvaObject *obj)
{
    return obj + 1;
}
