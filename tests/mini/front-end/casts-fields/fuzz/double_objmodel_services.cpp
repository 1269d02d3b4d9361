// For the translator fuzz target, which links the front end without the metadata library and
// the JIT core: the services the object-model opcode families call there, answering "none".
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "mini/ir/ir-helpers.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/ir/stack-slots.h"
#include "orvaeg/orvaeg-string.h"

void
orva_cfg_set_exception (OrvaCompile *cfg, int type)
{
	cfg->exception_type = type;
}

int
orva_type_to_load_membase (OrvaCompile *, OrvaType *)
{
	return OP_LOAD_MEMBASE;
}

int
orva_type_to_store_membase (OrvaCompile *, OrvaType *)
{
	return OP_STORE_MEMBASE_REG;
}

extern "C" gpointer
orva_method_get_wrapper_data (OrvaMethod *, guint32)
{
	return nullptr;
}

extern "C" OrvaClass *
orva_class_inflate_generic_class (OrvaClass *klass, OrvaGenericContext *)
{
	return klass;
}

extern "C" char *
orva_field_full_name (OrvaClassField *field)
{
	return orvaeg_g_strdup_printf ("%s", field->name ? field->name : "");
}

extern "C" const char *
orva_field_get_name (OrvaClassField *field)
{
	return field->name;
}
