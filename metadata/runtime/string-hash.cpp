/*
 * string-hash.cpp: hash and equality of managed strings by their text, as the GC-visible tables
 * of the domains (interned strings, environment data) use them. Nothing here allocates.
 */
#include <string.h>

#include "metadata/runtime/object.h"

/* ---- hashing ---- */

extern "C" guint
orva_string_hash (OrvaString *s)
{
	guint h = 0;
	for (gint32 i = 0; i < s->length; i++)
		h = h * 31 + s->chars [i];
	return h;
}

extern "C" gboolean
orva_string_equal (OrvaString *s1, OrvaString *s2)
{
	if (s1 == s2)
		return TRUE;
	if (s1->length != s2->length)
		return FALSE;
	return memcmp (s1->chars, s2->chars, (gsize) s1->length * 2) == 0;
}
