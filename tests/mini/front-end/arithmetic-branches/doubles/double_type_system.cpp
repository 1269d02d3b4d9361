// Type-system services the call builders and the generic-sharing code call that the library
// does not have yet: vtables, IMT slots, the IMT switch.
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"

extern "C" OrvaVTable *
orva_class_vtable (OrvaDomain *, OrvaClass *klass)
{
	auto it = test_vtables ().find (klass);
	return it == test_vtables ().end () ? nullptr : it->second;
}

extern "C" int
orva_method_get_imt_slot (OrvaMethod *method)
{
	auto it = test_imt_slots ().find (method);
	return it == test_imt_slots ().end () ? 0 : it->second;
}

gboolean orva_use_imt = TRUE;
