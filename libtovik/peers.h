// peers.h: managed peers of native objects.
#ifndef TOVIK_PEERS_H
#define TOVIK_PEERS_H

#include "metadata/runtime/object-internals.h"

extern "C" {
// The value of a string property of a managed object through its getter, as a new UTF-8 text;
// NULL when the getter is missing, throws or returns null.
char *fetch_virt_property (OrvaObject *object, const char *getter);
}

#endif
