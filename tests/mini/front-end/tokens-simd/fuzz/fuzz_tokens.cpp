// For the translator fuzz target: token loading resolves type tokens through the class lookup
// the other fuzz doubles answer, and its token records and type answers come from here.
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/loader/mempool.h"
#include "mini/ir/jump-info.h"

extern "C" OrvaClass *orva_class_get_full (OrvaImage *image, guint32 token, OrvaGenericContext *context);

extern "C" gpointer
orva_ldtoken (OrvaImage *image, guint32 token, OrvaClass **handle_class, OrvaGenericContext *context)
{
	if ((token >> 24) != 0x02 || !orva_defaults.typehandle_class)
		return nullptr;
	OrvaClass *k = orva_class_get_full (image, token, context);
	if (!k)
		return nullptr;
	if (handle_class)
		*handle_class = orva_defaults.typehandle_class;
	return &k->byval_arg;
}

extern "C" OrvaClass *
orva_class_get (OrvaImage *image, guint32 token)
{
	return orva_class_get_full (image, token, nullptr);
}

extern "C" int
orva_type_get_type (OrvaType *type)
{
	return type->type;
}

__attribute__ ((weak)) OrvaJumpInfoToken *
orva_jump_info_token_new2 (OrvaMemPool *mp, OrvaImage *image, guint32 token,
        OrvaGenericContext *)
{
	OrvaJumpInfoToken *t = (OrvaJumpInfoToken *) orva_mempool_alloc0 (mp, sizeof (OrvaJumpInfoToken));
	t->image = image;
	t->token = token;
	return t;
}

// The translator takes a generic definition's own context from its container; the fuzz target's
// methods are never generic definitions.
extern "C" OrvaGenericContainer *
orva_method_get_generic_container (OrvaMethod *)
{
	return nullptr;
}
