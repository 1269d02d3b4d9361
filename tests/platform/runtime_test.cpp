// The Objective-C runtime core: classes, methods, instance variables, message senders, retain
// counts, zombies and autorelease pools.
#include <gtest/gtest.h>

#include "objc/exception.h"
#include "objc/runtime.h"

namespace {

SEL sel(const char *name)
{
    return sel_registerName(name);
}

int answer_imp(id, SEL, int x)
{
    return x + 1;
}

TEST(ObjcRuntime, DefinedClassAnswersItsMethods)
{
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), "SmokeCounter", 0);
    ASSERT_NE(c, Nil);
    ASSERT_TRUE(class_addMethod(c, sel("plusOne:"), STANDIN_FN_CAST(IMP, answer_imp), "i12@0:4i8"));
    objc_registerClassPair(c);
    id o = STANDIN_FN_CAST(id (*)(id, SEL), objc_msgSend)((id)c, sel("new"));
    EXPECT_EQ(STANDIN_FN_CAST(int (*)(id, SEL, int), objc_msgSend)(o, sel("plusOne:"), 41), 42);
    EXPECT_EQ(STANDIN_FN_CAST(NSUInteger (*)(id, SEL), objc_msgSend)(o, sel("retainCount")), 1u);
    objc_release(o);
}

} // namespace
