// main.cpp: the launcher. One executable serves every app: copied into a bundle under the app's
// name, it starts the runtime and runs <name>.exe from the folder it lies in.
#include "libtovik/startup.h"

#include "platform/foundation/foundation.h"

typedef id (*MsgSendId) (id, SEL);
typedef id (*MsgSendIdId) (id, SEL, id);
typedef id (*MsgSendIdIdId) (id, SEL, id, id);

static id
send (id receiver, const char *selector)
{
	return STANDIN_FN_CAST (MsgSendId, objc_msgSend) (receiver, sel_registerName (selector));
}

// Whether the bundle's runtime-options.plist has the key NewRefCount; its value is not read.
static bool
new_refcount (void)
{
	id bundle = send ((id) objc_getClass ("NSBundle"), "mainBundle");
	id path = STANDIN_FN_CAST (MsgSendIdIdId, objc_msgSend) (bundle, sel_registerName ("pathForResource:ofType:"), STANDIN_STR ("runtime-options"), STANDIN_STR ("plist"));
	id dict = STANDIN_FN_CAST (MsgSendIdId, objc_msgSend) ((id) objc_getClass ("NSDictionary"), sel_registerName ("dictionaryWithContentsOfFile:"), path);
	if (!dict)
		return false;
	return STANDIN_FN_CAST (MsgSendIdId, objc_msgSend) (dict, sel_registerName ("objectForKey:"), STANDIN_STR ("NewRefCount")) != nil;
}

extern "C" void
tovik_setup (void)
{
	tovik_new_refcount = new_refcount ();
	tovik_gengc = 0;
	tovik_enable_debug_tracking = 1;
	tovik_use_new_assemblies = 0;
}

int
main (int argc, char **argv)
{
	standin_foundation_init ();
	id pool = send (send ((id) objc_getClass ("NSAutoreleasePool"), "alloc"), "init");
	int result = tovik_main (argc, argv, false);
	send (pool, "drain");
	return result;
}
