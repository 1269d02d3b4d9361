// peers-property.cpp: the text of an exception's virtual property. Apart from the lookups of
// peers.cpp, so that the exception report links without the bridge's state.
#include "peers.h"

#include <stddef.h>

#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"

extern "C" {
char *
fetch_virt_property (OrvaObject *object, const char *getter)
{
	OrvaMethod *method = orva_class_get_method_from_name (orva_get_exception_class (), getter, 0);
	if (method == NULL)
		return NULL;
	OrvaMethod *override = orva_object_get_virtual_method (object, method);
	if (override != NULL)
		method = override;
	// A getter that throws gives no text: this runs while reporting another exception.
	OrvaObject *exc = NULL;
	OrvaObject *value = orva_runtime_invoke (method, object, NULL, &exc);
	if (exc != NULL || value == NULL)
		return NULL;
	return orva_string_to_utf8 ((OrvaString *) value);
}
}
