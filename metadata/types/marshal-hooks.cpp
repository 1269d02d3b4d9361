/* The marshalling layer's hook record (marshal-hooks.h). */
#include "metadata/types/marshal-hooks.h"

// Holds one process-wide callback table; each install replaces the whole struct, so no slot from
// an earlier record survives it.
OrvaMarshalHooks orva_marshal_hooks;

extern "C" void
orva_install_marshal_hooks (const OrvaMarshalHooks *hooks)
{
	orva_marshal_hooks = *hooks;
}

extern "C" OrvaMethod *
orva_marshal_hooked_method_from_wrapper (OrvaMethod *wrapper)
{
	return orva_marshal_hooks.method_from_wrapper ? orva_marshal_hooks.method_from_wrapper (wrapper) : NULL;
}
