// The security mode a test asks for (0 none, 1 CoreCLR, 2 code-access security).
#include "tests/mini/front-end/loads-stores/doubles/loads_stores_doubles.h"

extern "C" int
orva_security_get_mode (void)
{
	return f3 ().security_mode;
}
