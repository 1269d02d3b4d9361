/*
 * Answers every call from one TokensWorld that lives as long as the process, so entries and counts
 * stay until a test clears them.
 */
#include "tests/mini/front-end/tokens-simd/doubles/tokens_doubles.h"

#include <stdlib.h>

TokensWorld &
tokens ()
{
	static TokensWorld w;
	return w;
}

TOKENS_DOUBLE gpointer
orva_ldtoken (OrvaImage *, guint32 token, OrvaClass **handle_class, OrvaGenericContext *context)
{
	tokens ().last_context = context;
	auto it = tokens ().tokens.find (token);
	if (it == tokens ().tokens.end ())
		return nullptr;
	if (handle_class)
		*handle_class = it->second.handle_class;
	return it->second.handle;
}

TOKENS_DOUBLE OrvaObject *
orva_type_get_object (OrvaDomain *, OrvaType *type)
{
	// A reference to the map's own slot, so the new object is stored and later calls for the type
	// return it.
	OrvaObject *&obj = tokens ().type_objects [type];
	if (!obj)
		obj = (OrvaObject *) calloc (1, 16);
	return obj;
}

TOKENS_DOUBLE void
orva_cfg_keep_object_alive (OrvaCompile *, OrvaObject *)
{
	tokens ().kept_alive++;
}
