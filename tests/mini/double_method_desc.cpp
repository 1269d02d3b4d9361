// Stand-in for the metadata's method-description matcher, which would pull the class loader
// into this binary: a description matches every method when its name is "*match*".
#include <string.h>

#include "metadata/types/debug-helpers.h"

gboolean
orva_method_desc_full_match (OrvaMethodDesc *desc, OrvaMethod *method)
{
	(void) method;
	return desc && desc->name && strcmp (desc->name, "*match*") == 0;
}
