// Native targets for the forwarders app, linked into the test launcher: messages that raise an
// NSException, call back into managed code, or answer a float.
#include <stdint.h>
#include <stdlib.h>

#include "platform/objc/exception.h"

namespace {

Class base_class, child_class;

void *
raise_numbered (id, SEL, void *n)
{
	standin_raise ("ForwarderAppError", "raised %d", (int) (intptr_t) n);
}

float
raise_float (id, SEL)
{
	standin_raise ("ForwarderAppError", "raised float");
}

void *
call_back (id, SEL, void (*fn) (void))
{
	fn ();
	return (void *) 1;
}

float
half (id, SEL)
{
	return 0.5f;
}

void
make_classes ()
{
	if (base_class != Nil)
		return;
	base_class = objc_allocateClassPair (objc_getClass ("NSObject"), "ForwarderAppBase", 0);
	class_addMethod (base_class, sel_registerName ("raise:"), STANDIN_FN_CAST (IMP, raise_numbered), "^v12@0:4^v8");
	class_addMethod (base_class, sel_registerName ("raiseFloat"), STANDIN_FN_CAST (IMP, raise_float), "f8@0:4");
	class_addMethod (base_class, sel_registerName ("call:"), STANDIN_FN_CAST (IMP, call_back), "^v12@0:4^?8");
	class_addMethod (base_class, sel_registerName ("half"), STANDIN_FN_CAST (IMP, half), "f8@0:4");
	objc_registerClassPair (base_class);
	child_class = objc_allocateClassPair (base_class, "ForwarderAppChild", 0);
	objc_registerClassPair (child_class);
}

} // namespace

extern "C" {

// An instance of the subclass, which inherits every method.
id
fwd_app_target (void)
{
	make_classes ();
	return STANDIN_FN_CAST (id (*) (Class, SEL), objc_msgSend) (child_class, sel_registerName ("new"));
}

// A super-call record starting the lookup at the base class (never freed: the app keeps it).
struct objc_super *
fwd_app_super (id receiver)
{
	make_classes ();
	struct objc_super *s = (struct objc_super *) malloc (sizeof *s);
	s->receiver = receiver;
	s->super_class = base_class;
	return s;
}
}

// Raises with no try frame of its own: the uncaught-exception handler turns it into the managed
// exception.
extern "C" void
fwd_app_raise (void)
{
	standin_raise ("ForwarderAppError", "raised without a forwarder");
}
