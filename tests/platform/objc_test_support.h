// Helpers shared by the platform stand-in's tests.
#ifndef ORVA_TESTS_PLATFORM_OBJC_TEST_SUPPORT_H
#define ORVA_TESTS_PLATFORM_OBJC_TEST_SUPPORT_H

#include "objc/runtime.h"

inline SEL
sel (const char *name)
{
	return sel_registerName (name);
}

// A message without arguments returning an object.
inline id
send (id obj, const char *name)
{
	return STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (obj, sel (name));
}

inline NSUInteger
send_uint (id obj, const char *name)
{
	return STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (obj, sel (name));
}

template <typename F>
IMP
imp (F f)
{
	return STANDIN_FN_CAST (IMP, f);
}

#endif
