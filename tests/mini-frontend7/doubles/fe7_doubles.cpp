/*
 * Answers token and type-object lookups from one shared Fe7World, and records there the last
 * generic context and the count of keep-alive calls.
 */
#include "tests/mini-frontend7/doubles/fe7_doubles.h"

#include <stdlib.h>

Fe7World &fe7()
{
    static Fe7World w;
    return w;
}

FE7_DOUBLE gpointer orva_ldtoken(OrvaImage *, guint32 token, OrvaClass **handle_class, OrvaGenericContext *context)
{
    fe7().last_context = context;
    auto it = fe7().tokens.find(token);
    if (it == fe7().tokens.end())
        return nullptr;
    if (handle_class)
        *handle_class = it->second.handle_class;
    return it->second.handle;
}

FE7_DOUBLE OrvaObject *orva_type_get_object(OrvaDomain *, OrvaType *type)
{
    // The reference is into the map, so the object allocated first is returned for that type
    // again.
    OrvaObject *&obj = fe7().type_objects[type];
    if (!obj)
        obj = (OrvaObject *)calloc(1, 16);
    return obj;
}

FE7_DOUBLE void orva_cfg_keep_object_alive(OrvaCompile *, OrvaObject *)
{
    fe7().kept_alive++;
}
