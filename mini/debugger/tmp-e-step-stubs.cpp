/* Temporary: what the step code calls of the event files until they are merged in. */
#include "mini/debugger/debugger-agent-internals.h"

void
clear_event_request (int, int)
{}
