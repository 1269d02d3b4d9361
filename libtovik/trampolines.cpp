// trampolines.cpp: the entries that Objective-C method implementations of managed classes jump
// to. Until the bridge can call managed methods, every entry raises ExecutionEngineException in
// the sending thread, so that a message reaching one fails loudly instead of running nothing.
#include "trampolines.h"

#include <stdio.h>

#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"

static void
refuse (const char *entry)
{
	char message [128];
	snprintf (message, sizeof message, "%s cannot call managed code yet.", entry);
	orva_raise_exception (orva_get_exception_execution_engine (message));
}

#define TOVIK_INERT_TRAMPOLINE(name) \
	extern "C" void name (void) \
	{ \
		refuse (#name); \
	}

TOVIK_INERT_TRAMPOLINE (tovik_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_stret_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_fpret_single_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_fpret_double_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_release_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_retain_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_dealloc_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_static_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_ctor_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_x86_double_abi_stret_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_static_fpret_single_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_static_fpret_double_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_static_stret_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_static_x86_double_abi_stret_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_longret_trampoline)
TOVIK_INERT_TRAMPOLINE (tovik_static_longret_trampoline)

#define ENTRY(name) (void *) (name)

extern "C" {
TovikTrampolines trampolines = {
	ENTRY (tovik_trampoline),
	ENTRY (tovik_stret_trampoline),
	ENTRY (tovik_fpret_single_trampoline),
	ENTRY (tovik_fpret_double_trampoline),
	ENTRY (tovik_release_trampoline),
	ENTRY (tovik_retain_trampoline),
	ENTRY (tovik_dealloc_trampoline),
	ENTRY (tovik_static_trampoline),
	ENTRY (tovik_ctor_trampoline),
	ENTRY (tovik_x86_double_abi_stret_trampoline),
	ENTRY (tovik_static_fpret_single_trampoline),
	ENTRY (tovik_static_fpret_double_trampoline),
	ENTRY (tovik_static_stret_trampoline),
	ENTRY (tovik_static_x86_double_abi_stret_trampoline),
	ENTRY (tovik_longret_trampoline),
	ENTRY (tovik_static_longret_trampoline),
};
}
