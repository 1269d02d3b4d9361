// exceptions.h: managed and Objective-C exceptions across the bridge.
#ifndef TOVIK_EXCEPTIONS_H
#define TOVIK_EXCEPTIONS_H

// TovikException.Construct of the binding (tovik_tovik_exception_intptr_ctor) is declared with the
// other binding lookups in bridge-init.h.
#include "bridge-init.h"
#include "platform/objc/runtime.h"

extern "C" {
typedef void (*TovikUnhandledExceptionFunc) (OrvaObject *exc, const char *type_name, const char *message,
        const char *trace);

OrvaException *tovik_create_exception (const char *message);
void tovik_throw_exception (const char *message);
void tovik_throw_tovik_exception (id ns_exception);
void qelvan_throw_ns_exception (id ns_exception);
void tovik_exception_handler (id ns_exception);
void tovik_install_unhandled_exception_hook (TovikUnhandledExceptionFunc hook);
void tovik_unhandled_exception_handler (OrvaObject *exc, void *user_data);
}

#endif
