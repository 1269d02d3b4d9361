/*
 * string-icalls.cpp: the native side of System.String: allocation for the managed string
 * builders, interning, and the marker that sends String constructors to CreateString.
 */
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/icalls/icall-internals.h"

extern "C" {

/* Bound to all eight String constructors. The wrapper builder recognises this address and calls
 * the matching String.CreateString instead, so the function itself never runs. */
void
ves_icall_System_String_ctor_RedirectToCreateString (void)
{
	orvaeg_assert_not_reached ();
}

OrvaString *
ves_icall_System_String_InternalAllocateStr (gint32 length)
{
	return orva_string_new_size (orva_domain_get (), length);
}

OrvaString *
ves_icall_System_String_InternalIntern (OrvaString *str)
{
	OrvaString *res = orva_string_intern (str);
	if (!res)
		orva_raise_exception (orva_get_exception_out_of_memory ());
	return res;
}

OrvaString *
ves_icall_System_String_InternalIsInterned (OrvaString *str)
{
	return orva_string_is_interned (str);
}

/* The longest string the collector still allocates as an ordinary object: header 8, length 4
 * and terminator 2 come off the limit, the rest are UTF-16 units. */
gint32
ves_icall_System_String_GetLOSLimit (void)
{
	gsize limit = orva_gc_get_los_limit ();
	return (gint32) ((limit - 14) / 2);
}

} // extern "C"
