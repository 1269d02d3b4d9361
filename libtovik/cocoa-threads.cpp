// cocoa-threads.cpp: placeholder bodies until the Cocoa-threads work lands.
#include "cocoa-threads.h"

extern "C" {
void
initialize_cocoa_threads (void (*fn) (void))
{
	(void) fn;
}

id
qelvan_init_nsthread (id thread, bool is_direct_binding, id target, SEL selector, id argument)
{
	(void) is_direct_binding;
	(void) target;
	(void) selector;
	(void) argument;
	return thread;
}

void
install_nsautoreleasepool_hooks (void)
{
}
}
