// Class-loader lookups of the metadata library, for test binaries that do not link its class
// loader: synthetic classes and methods answer from the tables of front_end_doubles.h.
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"

extern "C" OrvaMethod *
orva_class_get_method_from_name (OrvaClass *klass, const char *name, int)
{
	auto it = test_methods_by_name ().find ({ klass, name });
	return it == test_methods_by_name ().end () ? nullptr : it->second;
}

extern "C" gint32
orva_class_value_size (OrvaClass *klass, guint32 *align)
{
	if (align)
		*align = 4;
	auto it = test_value_sizes ().find (klass);
	return it == test_value_sizes ().end () ? 4 : it->second;
}

extern "C" OrvaGenericContext *
orva_method_get_context (OrvaMethod *method)
{
	return method->is_inflated ? &((OrvaMethodInflated *) method)->context : nullptr;
}

extern "C" int
orva_method_get_vtable_index (OrvaMethod *method)
{
	return method->slot;
}
