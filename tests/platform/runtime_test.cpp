// The Objective-C runtime core: classes, methods, instance variables, the message senders,
// retain counts, zombies and autorelease pools.
#include <gtest/gtest.h>

#include <atomic>
#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "objc/exception.h"
#include "objc/runtime.h"
#include "platform/objc_test_support.h"

// Calls fn with the given argument words on a 16-byte aligned stack, EAX and EDX dirty at the
// call. Returns EDX:EAX of the callee and stores how far ESP moved across the call (the bytes the
// callee popped); with x87_result, pops the callee's st(0).
extern "C" long long standin_test_call (void *fn, const uint32_t *words, int count, int *popped,
        int x87_result);
// The start address is chosen so that ESP is 16-byte aligned after the pushes. With three words
// and ESP at 0x1008, 0x1008 - 12 is rounded down to 0xff0 and 12 is added back; three pushes then
// end at 0xff0. Words go from last to first, so words [0] is the first argument. EBX keeps ESP
// from before the call: a plain ret gives a difference of 0, ret $4 gives 4. The final leal finds
// the saved registers from EBP, however much was popped.
asm(R"(
    .text
    .globl standin_test_call
    .type standin_test_call, @function
standin_test_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %edx
    movl %esp, %edi
    subl %edx, %edi
    andl $-16, %edi
    addl %edx, %edi
    movl %edi, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %ebx
    movl 8(%ebp), %ecx
    movl $0xdeadbeef, %eax
    movl $0xfeedface, %edx
    call *%ecx
    cmpl $0, 24(%ebp)
    je 3f
    fstp %st(0)
3:  movl %esp, %ecx
    subl %ebx, %ecx
    movl 20(%ebp), %ebx
    movl %ecx, (%ebx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size standin_test_call, .-standin_test_call
)");

namespace {

Class
nsobject ()
{
	return objc_getClass ("NSObject");
}

NSUInteger
retain_count (id obj)
{
	return send_uint (obj, "retainCount");
}

// A class with a name of its own per test (the registry is process-wide).
Class
new_class (Class super, const char *name)
{
	// The pair comes back unregistered. Instance variables have to be added before
	// objc_registerClassPair, while methods may be added before or after. A name already taken
	// gives Nil, which is reported here without ending the test.
	Class c = objc_allocateClassPair (super, name, 0);
	EXPECT_NE (c, Nil) << name;
	return c;
}

// ---- Classes -------------------------------------------------------------------------------------

TEST (ObjcClasses, MetaclassChain)
{
	Class root = nsobject ();
	Class c = new_class (root, "ChainLeaf");
	objc_registerClassPair (c);
	Class meta = object_getClass ((id) c);
	Class root_meta = object_getClass ((id) root);
	EXPECT_TRUE (class_isMetaClass (meta));
	EXPECT_FALSE (class_isMetaClass (c));
	// The class of any metaclass is the root metaclass, and the root metaclass is its own class,
	// which closes the chain.
	EXPECT_EQ (object_getClass ((id) meta), root_meta);
	EXPECT_EQ (object_getClass ((id) root_meta), root_meta);
	EXPECT_EQ (class_getSuperclass (meta), root_meta);
	// The root metaclass inherits from NSObject itself, so a class object also answers NSObject's
	// instance methods.
	EXPECT_EQ (class_getSuperclass (root_meta), root);
	EXPECT_EQ (class_getSuperclass (root), Nil);
	EXPECT_STREQ (class_getName (meta), "ChainLeaf");
	EXPECT_EQ (objc_getMetaClass ("ChainLeaf"), meta);
}

TEST (ObjcClasses, NamesAreTakenFromAllocationOn)
{
	Class c = new_class (nsobject (), "TakenName");
	EXPECT_EQ (objc_getClass ("TakenName"), Nil); // not registered yet
	// The name is reserved although objc_getClass does not find it yet; otherwise two pairs of one
	// name could both be registered.
	EXPECT_EQ (objc_allocateClassPair (nsobject (), "TakenName", 0), Nil);
	objc_registerClassPair (c);
	EXPECT_EQ (objc_getClass ("TakenName"), c);
	EXPECT_EQ (objc_allocateClassPair (nsobject (), "TakenName", 0), Nil);
	EXPECT_EQ (objc_allocateClassPair (nsobject (), "NSObject", 0), Nil);
}

TEST (ObjcClasses, SelectorsAreInterned)
{
	std::string name = "interned:";
	SEL a = sel_registerName (name.c_str ());
	name [0] = 'X'; // the runtime keeps its own copy
	// Equal names give the same pointer, so selectors can be compared by address.
	EXPECT_EQ (sel_registerName ("interned:"), a);
	EXPECT_STREQ (sel_getName (a), "interned:");
	// The colon is part of the name, so these are two selectors.
	EXPECT_NE (sel_registerName ("interned"), a);
}

struct IvarCase {
	const char *name;
	size_t size;
	// The alignment as a power of two: 3 stands for 8 bytes.
	uint8_t log2_align;
	ptrdiff_t offset;
};

// Offsets follow the superclass's size; each variable is aligned to its own alignment.
TEST (ObjcClasses, IvarOffsetsFollowTheSuperclass)
{
	Class base = new_class (nsobject (), "IvarBase");
	// The class pointer fills bytes 0 to 3, so flag is at 4. count needs a multiple of 4 and moves
	// from 5 to 8, and tag follows at 12.
	const IvarCase base_ivars [] = { { "flag", 1, 0, 4 }, { "count", 4, 2, 8 }, { "tag", 1, 0, 12 } };
	for (const IvarCase &c : base_ivars)
		ASSERT_TRUE (class_addIvar (base, c.name, c.size, c.log2_align, "c"));
	objc_registerClassPair (base);
	// The size ends right after tag at 12 + 1, with no padding up to a multiple of 4.
	EXPECT_EQ (class_getInstanceSize (base), 13u);

	Class sub = new_class (base, "IvarSub");
	// The subclass goes on from 13: wide is moved up to 16, small follows at 24 and byte at 26,
	// which makes the size 27.
	const IvarCase sub_ivars [] = { { "wide", 8, 3, 16 }, { "small", 2, 1, 24 }, { "byte", 1, 0, 26 } };
	for (const IvarCase &c : sub_ivars)
		ASSERT_TRUE (class_addIvar (sub, c.name, c.size, c.log2_align, "q"));
	EXPECT_FALSE (class_addIvar (sub, "count", 4, 2, "i")); // an ancestor has it
	objc_registerClassPair (sub);
	EXPECT_EQ (class_getInstanceSize (sub), 27u);
	// Registration fixes the layout, since existing instances would have no room for another
	// variable.
	EXPECT_FALSE (class_addIvar (sub, "late", 4, 2, "i"));

	for (const IvarCase &c : base_ivars)
		EXPECT_EQ (ivar_getOffset (class_getInstanceVariable (sub, c.name)), c.offset) << c.name;
	for (const IvarCase &c : sub_ivars)
		EXPECT_EQ (ivar_getOffset (class_getInstanceVariable (sub, c.name)), c.offset) << c.name;
}

TEST (ObjcClasses, InstanceVariablesByName)
{
	Class base = new_class (nsobject (), "ByNameBase");
	ASSERT_TRUE (class_addIvar (base, "handle", sizeof (void *), 2, "^v"));
	objc_registerClassPair (base);
	Class sub = new_class (base, "ByNameSub");
	ASSERT_TRUE (class_addIvar (sub, "other", sizeof (void *), 2, "^v"));
	objc_registerClassPair (sub);

	id o = send ((id) sub, "new");
	void *value = (void *) 1;
	// o belongs to the subclass, so handle is found by searching up to ByNameBase.
	Ivar v = object_setInstanceVariable (o, "handle", (void *) 0x80001234);
	ASSERT_NE (v, nullptr);
	EXPECT_EQ (object_getInstanceVariable (o, "handle", &value), v);
	EXPECT_EQ (value, (void *) 0x80001234);
	// The offset counts bytes from the start of the object, so a direct read must find the value
	// that was set by name.
	EXPECT_EQ (*(void **) ((char *) o + ivar_getOffset (v)), (void *) 0x80001234);
	EXPECT_EQ (object_getInstanceVariable (o, "missing", &value), nullptr);
	// A failed lookup also clears the output; value still held 0x80001234 from the call before.
	EXPECT_EQ (value, nullptr);
	EXPECT_EQ (object_setInstanceVariable (o, "missing", value), nullptr);
	objc_release (o);
}

// The three functions differ in their number alone, which tells a test whose implementation was
// found.
int
one (id, SEL)
{
	return 1;
}

int
two (id, SEL)
{
	return 2;
}

int
three (id, SEL)
{
	return 3;
}

int
call_int (id obj, const char *name)
{
	return STANDIN_FN_CAST (int (*) (id, SEL), objc_msgSend) (obj, sel (name));
}

TEST (ObjcClasses, MethodsAcrossLevelsAndAfterRegistration)
{
	Class a = new_class (nsobject (), "LevelA");
	ASSERT_TRUE (class_addMethod (a, sel ("level"), imp (one), "i8@0:4"));
	ASSERT_TRUE (class_addMethod (a, sel ("inherited"), imp (one), "i8@0:4"));
	// Adding does not replace a method the class itself defines: it returns false and the first
	// implementation stays. A subclass may still add the same selector as an override.
	EXPECT_FALSE (class_addMethod (a, sel ("level"), imp (two), "i8@0:4")); // the class has it
	objc_registerClassPair (a);
	Class b = new_class (a, "LevelB");
	EXPECT_TRUE (class_addMethod (b, sel ("level"), imp (two), "i8@0:4")); // an override
	objc_registerClassPair (b);
	Class c = new_class (b, "LevelC");
	objc_registerClassPair (c);

	id o = send ((id) c, "new");
	// LevelC has no methods, so the search goes up to LevelB, whose override hides LevelA's
	// version. inherited is not in LevelB and is found one level further up.
	EXPECT_EQ (call_int (o, "level"), 2);
	EXPECT_EQ (call_int (o, "inherited"), 1);
	EXPECT_EQ (class_getMethodImplementation (c, sel ("inherited")), imp (one));

	// Added to the grandparent after everything is registered: found at once.
	ASSERT_TRUE (class_addMethod (a, sel ("late"), imp (three), "i8@0:4"));
	EXPECT_EQ (call_int (o, "late"), 3);

	// An unknown selector gives the forwarding function rather than null, so the result can be
	// called and then raises for the receiver. Only a Nil class gives null.
	EXPECT_EQ (class_getMethodImplementation (c, sel ("nothingHere")), (IMP) _objc_msgForward);
	EXPECT_EQ (class_getMethodImplementation (Nil, sel ("level")), nullptr);
	objc_release (o);
}

TEST (ObjcClasses, ClassMethodsLiveOnTheMetaclass)
{
	Class c = new_class (nsobject (), "WithClassMethod");
	// A class object's own class is its metaclass, so a method added there answers messages sent
	// to the class.
	ASSERT_TRUE (class_addMethod (object_getClass ((id) c), sel ("factoryNumber"), imp (three), "i8@0:4"));
	objc_registerClassPair (c);
	Class sub = new_class (c, "WithClassMethodSub");
	objc_registerClassPair (sub);

	EXPECT_EQ (call_int ((id) c, "factoryNumber"), 3);
	// The subclass's metaclass inherits from WithClassMethod's metaclass, which is how class
	// methods are inherited.
	EXPECT_EQ (call_int ((id) sub, "factoryNumber"), 3);
	EXPECT_NE (class_getClassMethod (c, sel ("factoryNumber")), nullptr);
	EXPECT_EQ (class_getInstanceMethod (c, sel ("factoryNumber")), nullptr);
	id o = send ((id) c, "new");
	EXPECT_FALSE (class_respondsToSelector (object_getClass (o), sel ("factoryNumber")));
	// The class answers `class` with itself, an instance with its class.
	EXPECT_EQ (send ((id) c, "class"), (id) c);
	EXPECT_EQ (send (o, "class"), (id) c);
	objc_release (o);
}

TEST (ObjcClasses, CopiedListsHoldOwnMembersOnly)
{
	Class base = new_class (nsobject (), "ListBase");
	ASSERT_TRUE (class_addIvar (base, "baseIvar", 4, 2, "i"));
	ASSERT_TRUE (class_addMethod (base, sel ("baseMethod"), imp (one), "i8@0:4"));
	objc_registerClassPair (base);
	Class c = new_class (base, "ListLeaf");
	ASSERT_TRUE (class_addIvar (c, "first", 4, 2, "i"));
	ASSERT_TRUE (class_addIvar (c, "second", 4, 2, "i"));
	ASSERT_TRUE (class_addMethod (c, sel ("m1"), imp (one), "i8@0:4"));
	ASSERT_TRUE (class_addMethod (c, sel ("m2"), imp (two), "i8@0:4"));
	// Each attribute is a name followed by its value, joined by commas: "T" with "@" and "&" with
	// an empty value read back as "T@,&".
	objc_property_attribute_t attrs [] = { { "T", "@" }, { "&", "" } };
	ASSERT_TRUE (class_addProperty (c, "prop", attrs, 2));
	objc_registerClassPair (c);
	// Goes to the metaclass, so the method list of c must still hold two entries.
	ASSERT_TRUE (class_addMethod (object_getClass ((id) c), sel ("classSide"), imp (one), "i8@0:4"));

	// Starts at a value no list here has, so the count must really be written by the callee.
	unsigned n = 99;
	Ivar *ivars = class_copyIvarList (c, &n);
	ASSERT_EQ (n, 2u);
	EXPECT_STREQ (ivar_getName (ivars [0]), "first");
	EXPECT_STREQ (ivar_getName (ivars [1]), "second");
	// The caller owns the copied array and frees it; the variables it points to belong to the
	// class.
	free (ivars);
	Method *methods = class_copyMethodList (c, &n);
	ASSERT_EQ (n, 2u);
	EXPECT_STREQ (sel_getName (method_getName (methods [0])), "m1");
	EXPECT_STREQ (method_getTypeEncoding (methods [1]), "i8@0:4");
	free (methods);
	objc_property_t *props = class_copyPropertyList (c, &n);
	ASSERT_EQ (n, 1u);
	EXPECT_STREQ (property_getName (props [0]), "prop");
	EXPECT_STREQ (property_getAttributes (props [0]), "T@,&");
	free (props);
	Class empty = new_class (c, "ListEmpty");
	objc_registerClassPair (empty);
	// An empty list gives a null pointer and a count of 0, with no array to free.
	EXPECT_EQ (class_copyMethodList (empty, &n), nullptr);
	EXPECT_EQ (n, 0u);
}

// Readers send messages without a lock while a writer adds methods: every reader keeps finding
// the old methods and, once the writer has published one, the new one.
TEST (ObjcClasses, LookupWhileAnotherThreadAdds)
{
	constexpr int readers = 8, added = 200;
	// Static, because the reader is passed to pthread_create as a plain function pointer, which a
	// lambda with captures cannot become.
	static Class c;
	static std::atomic<int> published;
	static std::atomic<int> ready;
	static std::vector<SEL> sels;
	c = new_class (nsobject (), "ConcurrentAdds");
	ASSERT_TRUE (class_addMethod (c, sel ("level"), imp (one), "i8@0:4"));
	objc_registerClassPair (c);
	sels.clear ();
	// Filled before the threads start, so the readers can index the vector while nobody changes
	// it.
	for (int i = 0; i < added; i++)
		sels.push_back (sel (("added" + std::to_string (i)).c_str ()));
	published = 0;
	ready = 0;
	static id obj;
	obj = send ((id) c, "new");

	auto reader = [] (void *) -> void * {
		long failures = 0;
		ready++;
		for (;;) {
			// Pairs with the writer's release store: reading k means that the first k methods have
			// been added and are visible to this thread.
			int seen = published.load (std::memory_order_acquire);
			if (call_int (obj, "level") != 1)
				failures++;
			// Checks the newest published method, at index seen - 1. With seen equal to 0 there is
			// none yet.
			if (seen > 0 && class_getMethodImplementation (c, sels [seen - 1]) != imp (two))
				failures++;
			// Comes after the checks, so the last method is tested before the thread ends.
			if (seen == added)
				break;
		}
		// The number of failures travels as the thread's result, so a null pointer means none.
		return (void *) failures;
	};
	pthread_t threads [readers];
	for (pthread_t &t : threads)
		ASSERT_EQ (pthread_create (&t, nullptr, reader, nullptr), 0);
	// Waits until all readers are running, so that the additions overlap with their lookups.
	while (ready.load () < readers)
		sched_yield ();
	for (int i = 0; i < added; i++) {
		ASSERT_TRUE (class_addMethod (c, sels [i], imp (two), "i8@0:4"));
		// Stored after the method is added; published earlier, it would let a reader look for a
		// method that is not there yet.
		published.store (i + 1, std::memory_order_release);
	}
	for (pthread_t &t : threads) {
		void *failures;
		pthread_join (t, &failures);
		EXPECT_EQ (failures, nullptr);
	}
	unsigned n;
	free (class_copyMethodList (c, &n));
	EXPECT_EQ (n, (unsigned) added + 1);
	objc_release (obj);
}

// ---- The message senders -------------------------------------------------------------------------

struct FF {
	float x, y;
};
// Three bytes passed by value still take up a full 4-byte stack slot.
struct Three {
	char a, b, c;
};
struct Twelve {
	int a, b, c;
};
struct Rect {
	float x, y, w, h;
};

// Each argument lands in its own range of digits, so a shifted stack word changes the sum. With 7,
// 1.25 and c it gives 7000000000000 + 5000000 + c.
long long
mix_imp (id, SEL, int a, double b, long long c)
{
	return a * 1000000000000LL + (long long) (b * 4) * 1000000 + c;
}

float
point_imp (id, SEL, FF p)
{
	return p.x * 2 + p.y;
}

int
three_imp (id, SEL, Three t)
{
	return t.a * 10000 + t.b * 100 + t.c;
}

// Swaps the order and scales by k, so {1, 2, 3} with 2 gives {6, 4, 2}. A right answer needs the
// hidden result pointer, the structure and the argument after it all in place.
Twelve
twelve_imp (id, SEL, Twelve t, int k)
{
	return Twelve{ t.c * k, t.b * k, t.a * k };
}

double
double_imp (id, SEL)
{
	return 2.5;
}

// The two halves differ and neither is zero, so a lost or swapped EDX shows.
long long
wide_imp (id, SEL)
{
	return 0x123456789abcdef0LL;
}

Rect
rect_imp (id, SEL)
{
	return Rect{ 1.5f, 2.5f, 3.5f, 4.5f };
}

// The base version gives 10 and the subclass version 20, so the number tells where a search ended;
// rect_a and rect_b do the same with 1 and 2.
int
level_a (id, SEL)
{
	return 10;
}

int
level_b (id, SEL)
{
	return 20;
}

Rect
rect_a (id, SEL)
{
	return Rect{ 1, 1, 1, 1 };
}

Rect
rect_b (id, SEL)
{
	return Rect{ 2, 2, 2, 2 };
}

class MessageSenders : public ::testing::Test {
protected:
	// Runs once for the whole suite, because a class name cannot be allocated a second time. Each
	// test then gets a fresh SenderProbe from SetUp.
	static void SetUpTestSuite ()
	{
		Class c = objc_allocateClassPair (nsobject (), "SenderProbe", 0);
		class_addMethod (c, sel ("mix:b:c:"), imp (mix_imp), "q24@0:4i8d12q20");
		class_addMethod (c, sel ("point:"), imp (point_imp), "f16@0:4{FF=ff}8");
		class_addMethod (c, sel ("three:"), imp (three_imp), "i12@0:4{Three=ccc}8");
		class_addMethod (c, sel ("twelve:k:"), imp (twelve_imp), "{Twelve=iii}24@0:4{Twelve=iii}8i20");
		class_addMethod (c, sel ("dbl"), imp (double_imp), "d8@0:4");
		class_addMethod (c, sel ("wide"), imp (wide_imp), "q8@0:4");
		class_addMethod (c, sel ("rect"), imp (rect_imp), "{Rect=ffff}8@0:4");
		class_addMethod (c, sel ("level"), imp (level_a), "i8@0:4");
		class_addMethod (c, sel ("box"), imp (rect_a), "{Rect=ffff}8@0:4");
		objc_registerClassPair (c);
		Class sub = objc_allocateClassPair (c, "SenderProbeSub", 0);
		class_addMethod (sub, sel ("level"), imp (level_b), "i8@0:4");
		class_addMethod (sub, sel ("box"), imp (rect_b), "{Rect=ffff}8@0:4");
		objc_registerClassPair (sub);
		// Has no methods of its own, so whatever it answers was found further up.
		Class leaf = objc_allocateClassPair (sub, "SenderProbeLeaf", 0);
		objc_registerClassPair (leaf);
	}
	void SetUp () override { obj = send ((id) objc_getClass ("SenderProbe"), "new"); }
	void TearDown () override { objc_release (obj); }
	id obj = nil;
};

TEST_F (MessageSenders, ArgumentsAndResults)
{
	EXPECT_EQ (STANDIN_FN_CAST (long long (*) (id, SEL, int, double, long long), objc_msgSend) (
	                   obj, sel ("mix:b:c:"), 7, 1.25, 0x100000001LL),
	        7000000000000LL + 5000000 + 0x100000001LL);
	// A float result comes back on the x87 stack, which is why this uses the _fpret sender.
	EXPECT_EQ (STANDIN_FN_CAST (float (*) (id, SEL, FF), objc_msgSend_fpret) (obj, sel ("point:"),
	                   FF{ 1.5f, 0.25f }),
	        3.25f);
	EXPECT_EQ (STANDIN_FN_CAST (int (*) (id, SEL, Three), objc_msgSend) (obj, sel ("three:"),
	                   Three{ 1, 2, 3 }),
	        10203);
	// A structure of this size is returned through a hidden pointer placed before the receiver,
	// and the _stret sender has to look for the receiver one word further on.
	Twelve t = STANDIN_FN_CAST (Twelve (*) (id, SEL, Twelve, int), objc_msgSend_stret) (
	        obj, sel ("twelve:k:"), Twelve{ 1, 2, 3 }, 2);
	EXPECT_EQ (t.a, 6);
	EXPECT_EQ (t.b, 4);
	EXPECT_EQ (t.c, 2);
	EXPECT_EQ (STANDIN_FN_CAST (double (*) (id, SEL), objc_msgSend_fpret) (obj, sel ("dbl")), 2.5);
	EXPECT_EQ (STANDIN_FN_CAST (long long (*) (id, SEL), objc_msgSend) (obj, sel ("wide")),
	        0x123456789abcdef0LL);
	Rect r = STANDIN_FN_CAST (Rect (*) (id, SEL), objc_msgSend_stret) (obj, sel ("rect"));
	EXPECT_EQ (r.x, 1.5f);
	EXPECT_EQ (r.h, 4.5f);
}

// The stack after the call: plain senders leave the caller's arguments, the structure forms pop
// the hidden pointer, for a real receiver and for nil alike.
TEST_F (MessageSenders, StackPointerAfterTheCall)
{
	Rect r;
	// A super send takes this record in the receiver's place; the search starts at the class given
	// here, not at the receiver's own class.
	struct objc_super sup = { obj, objc_getClass ("SenderProbe") };
	struct objc_super nil_sup = { nil, objc_getClass ("SenderProbe") };
	struct Case {
		const char *what;
		void *fn;
		// The stack words in argument order. In the structure forms the result address comes first
		// and the receiver, or the super record, second.
		std::vector<uint32_t> words;
		// The bytes the callee takes off the stack: 4 for the hidden pointer of the structure
		// forms, otherwise 0.
		int popped;
		long long result; // -1: EAX holds the result address
		bool wide; // EDX is part of the result
	} cases [] = {
		{ "send", (void *) objc_msgSend, { (uint32_t) (uintptr_t) obj, (uint32_t) (uintptr_t) sel ("wide") }, 0,
		        0x123456789abcdef0LL, true },
		{ "send nil", (void *) objc_msgSend, { 0, (uint32_t) (uintptr_t) sel ("wide") }, 0, 0, true },
		{ "fpret nil", (void *) objc_msgSend_fpret, { 0, (uint32_t) (uintptr_t) sel ("dbl") }, 0, 0, true },
		{ "super", (void *) objc_msgSendSuper, { (uint32_t) (uintptr_t) &sup, (uint32_t) (uintptr_t) sel ("level") },
		        0, 10, false },
		{ "super nil", (void *) objc_msgSendSuper,
		        { (uint32_t) (uintptr_t) &nil_sup, (uint32_t) (uintptr_t) sel ("level") }, 0, 0, true },
		{ "stret", (void *) objc_msgSend_stret,
		        { (uint32_t) (uintptr_t) &r, (uint32_t) (uintptr_t) obj, (uint32_t) (uintptr_t) sel ("rect") }, 4, -1, false },
		{ "stret nil", (void *) objc_msgSend_stret,
		        { (uint32_t) (uintptr_t) &r, 0, (uint32_t) (uintptr_t) sel ("rect") }, 4, -1, false },
		{ "super stret", (void *) objc_msgSendSuper_stret,
		        { (uint32_t) (uintptr_t) &r, (uint32_t) (uintptr_t) &sup, (uint32_t) (uintptr_t) sel ("box") }, 4, -1, false },
		{ "super stret nil", (void *) objc_msgSendSuper_stret,
		        { (uint32_t) (uintptr_t) &r, (uint32_t) (uintptr_t) &nil_sup, (uint32_t) (uintptr_t) sel ("box") }, 4,
		        -1, false },
	};
	for (const Case &c : cases) {
		int popped = -1;
		// The _fpret sender leaves its result in st(0), which has to be popped or the x87 register
		// would stay occupied for later tests.
		long long result = standin_test_call (c.fn, c.words.data (), (int) c.words.size (), &popped,
		        c.fn == (void *) objc_msgSend_fpret);
		EXPECT_EQ (popped, c.popped) << c.what;
		// For an int result EDX means nothing and may hold anything, so those rows compare the low
		// 32 bits alone. The nil rows use all 64, which shows that both dirtied registers were
		// cleared.
		if (c.result >= 0 && c.wide)
			EXPECT_EQ (result, c.result) << c.what;
		else if (c.result >= 0)
			EXPECT_EQ ((uint32_t) result, (uint32_t) c.result) << c.what;
		else
			EXPECT_EQ ((uint32_t) result, (uint32_t) (uintptr_t) &r) << c.what << ": EAX holds the result address";
	}
}

TEST_F (MessageSenders, NilGivesZero)
{
	EXPECT_EQ (STANDIN_FN_CAST (long long (*) (id, SEL), objc_msgSend) (nil, sel ("wide")), 0);
	EXPECT_EQ (STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (nil, sel ("anything")), nil);
	// Each nil _fpret pushes exactly one 0.0 that the caller pops: the x87 stack stays as it was.
	uint16_t before [14];
	// fnstenv also masks the floating-point exceptions after storing, so the fldenv that follows
	// puts the saved environment back.
	asm volatile("fnstenv %0"
	             : "=m"(before));
	asm volatile("fldenv %0"
	             :
	             : "m"(before));
	// The x87 stack has eight registers, so 10000 sends would overflow it soon if each left a
	// value behind.
	double sum = 0;
	for (int i = 0; i < 10000; i++)
		sum += STANDIN_FN_CAST (double (*) (id, SEL), objc_msgSend_fpret) (nil, sel ("dbl"));
	EXPECT_EQ (sum, 0.0);
	uint16_t env [14];
	asm volatile("fnstenv %0"
	             : "=m"(env));
	asm volatile("fldenv %0"
	             :
	             : "m"(env));
	// In the 28-byte environment the tag word is at byte 8, which is index 4 of the 16-bit array.
	EXPECT_EQ (env [4], before [4]) << "x87 tag word";
	// Each register has two tag bits and 11 means empty, so 0xffff says that all eight are free.
	EXPECT_EQ (env [4], 0xffff) << "x87 tag word";
}

TEST_F (MessageSenders, SuperSendsStartAtTheGivenClass)
{
	id leaf = send ((id) objc_getClass ("SenderProbeLeaf"), "new");
	// An ordinary send starts at the leaf and finds the override in SenderProbeSub.
	EXPECT_EQ (call_int (leaf, "level"), 20);
	struct objc_super at_base = { leaf, objc_getClass ("SenderProbe") };
	struct objc_super at_sub = { leaf, objc_getClass ("SenderProbeSub") };
	// The receiver is still the leaf, but the search starts at SenderProbe and so passes over the
	// override: 10 instead of 20.
	EXPECT_EQ (STANDIN_FN_CAST (int (*) (struct objc_super *, SEL), objc_msgSendSuper) (&at_base, sel ("level")), 10);
	EXPECT_EQ (STANDIN_FN_CAST (int (*) (struct objc_super *, SEL), objc_msgSendSuper) (&at_sub, sel ("level")), 20);
	Rect r = STANDIN_FN_CAST (Rect (*) (struct objc_super *, SEL), objc_msgSendSuper_stret) (&at_base, sel ("box"));
	EXPECT_EQ (r.x, 1.0f);
	r = STANDIN_FN_CAST (Rect (*) (struct objc_super *, SEL), objc_msgSendSuper_stret) (&at_sub, sel ("box"));
	EXPECT_EQ (r.x, 2.0f);
	// The record itself is left as it was.
	EXPECT_EQ (at_base.receiver, leaf);
	objc_release (leaf);
}

std::string
caught_reason (void (*send_it) (id), id receiver, std::string *name)
{
	// Stays null unless the catch block runs, which turns the result into "(not raised)".
	const char *reason = nullptr;
	const char *exc_name = nullptr;
	void *pool = objc_autoreleasePoolPush ();
	STANDIN_TRY
	{
		send_it (receiver);
	}
	STANDIN_CATCH (e)
	{
		// This pointer may belong to an object in the pool, so the text is copied into a
		// std::string before the pool is popped.
		reason = standin_string_utf8 (send (e, "reason"));
		exc_name = standin_string_utf8 (send (e, "name"));
	}
	STANDIN_END_TRY
	std::string result = reason ? reason : "(not raised)";
	*name = exc_name ? exc_name : "";
	objc_autoreleasePoolPop (pool);
	return result;
}

TEST_F (MessageSenders, UnknownSelectorRaises)
{
	struct Case {
		const char *what;
		void (*send_it) (id);
		bool to_class;
		const char *format;
	} cases [] = {
		{ "send", [] (id o) { send (o, "noSuchThing:"); }, false,
		        "-[SenderProbe noSuchThing:]: unrecognized selector sent to instance %p" },
		{ "stret", [] (id o) { STANDIN_FN_CAST (Rect (*) (id, SEL), objc_msgSend_stret)
		                       (o, sel ("noRect")); },
		        false, "-[SenderProbe noRect]: unrecognized selector sent to instance %p" },
		{ "fpret", [] (id o) { STANDIN_FN_CAST (double (*) (id, SEL), objc_msgSend_fpret)
		                       (o, sel ("noDouble")); },
		        false, "-[SenderProbe noDouble]: unrecognized selector sent to instance %p" },
		{ "super", [] (id o) {
		         // SenderProbe does have level, but the search starts at NSObject, which does not,
		         // so the send must raise. The message still names the receiver's own class.
		         struct objc_super s = { o, objc_getClass ("NSObject") };
		         STANDIN_FN_CAST (id (*) (struct objc_super *, SEL), objc_msgSendSuper)
		         (&s, sel ("level"));
		 },
		        false, "-[SenderProbe level]: unrecognized selector sent to instance %p" },
		{ "forward stub", [] (id o) {
		         // Calls the function that the lookup returned for an unknown selector, without
		         // going through a sender.
		         STANDIN_FN_CAST (id (*) (id, SEL), class_getMethodImplementation (object_getClass (o), sel ("viaStub")))
		         (
		                 o, sel ("viaStub"));
		 },
		        false, "-[SenderProbe viaStub]: unrecognized selector sent to instance %p" },
		{ "class", [] (id o) { send (o, "noFactory"); }, true, "+[SenderProbe noFactory]: unrecognized selector sent to class %p" },
	};
	for (const Case &c : cases) {
		id receiver = c.to_class ? (id) objc_getClass ("SenderProbe") : obj;
		char expected [256];
		// The expected text contains the receiver's address, so it can only be built at run time.
		snprintf (expected, sizeof expected, c.format, (void *) receiver);
		std::string name;
		EXPECT_EQ (caught_reason (c.send_it, receiver, &name), expected) << c.what;
		EXPECT_EQ (name, "NSInvalidArgumentException") << c.what;
	}
	// Each caught exception must have taken its try frame off the chain.
	EXPECT_EQ (standin_frame_top (), nullptr);
}

jmp_buf trace_escape;
std::string trace;

// Runs on top of the stack of the failed send, so the sender's frame is still there to be walked.
// It then jumps out, because returning would end the process.
void
tracing_handler (id)
{
	void *frames [64];
	int n = backtrace (frames, 64);
	char **names = backtrace_symbols (frames, n);
	for (int i = 0; i < n; i++)
		trace += std::string (names [i]) + "\n";
	// The array and its strings are one allocation, so a single free is enough.
	free (names);
	_longjmp (trace_escape, 1);
}

// The sender's unwind information: a backtrace taken inside its lookup (here, the uncaught
// handler of an unknown selector) passes through the sender into the test framework.
TEST_F (MessageSenders, UnwindsThroughTheSender)
{
	trace.clear ();
	NSUncaughtExceptionHandler *old = NSGetUncaughtExceptionHandler ();
	NSSetUncaughtExceptionHandler (tracing_handler);
	if (_setjmp (trace_escape) == 0)
		send (obj, "noSuchSelectorForTrace");
	NSSetUncaughtExceptionHandler (old);
	// The innermost frame comes first, so searching for "testing" from this position onward
	// accepts only frames outside the sender, which shows that the walk got past it.
	size_t at = trace.find ("(objc_msgSend+");
	ASSERT_NE (at, std::string::npos) << trace;
	EXPECT_NE (trace.find ("testing", at), std::string::npos) << trace;
}

// ---- Memory --------------------------------------------------------------------------------------

TEST (ObjcMemory, CountsAreExactUnderContention)
{
	constexpr int threads = 8, pairs = 100000;
	static id obj;
	obj = send ((id) nsobject (), "new");
	// Each pair leaves the count unchanged, so an increment or decrement lost between the threads
	// shows in the total.
	auto worker = [] (void *) -> void * {
		for (int i = 0; i < pairs; i++) {
			objc_retain (obj);
			objc_release (obj);
		}
		return nullptr;
	};
	for (int i = 0; i < 5; i++)
		objc_retain (obj);
	pthread_t t [threads];
	for (pthread_t &th : t)
		ASSERT_EQ (pthread_create (&th, nullptr, worker, nullptr), 0);
	for (pthread_t &th : t)
		pthread_join (th, nullptr);
	// One reference from new and five added above; the 800000 pairs must cancel out exactly.
	EXPECT_EQ (retain_count (obj), 6u);
	for (int i = 0; i < 5; i++)
		objc_release (obj);
	EXPECT_EQ (retain_count (obj), 1u);
	objc_release (obj);
}

// Shared by the tests below, each of which sets it to 0 before counting.
int deallocs;
Class dealloc_counter;

// The inherited dealloc: from the superclass of the class that defines this method.
void
counting_dealloc (id self, SEL cmd)
{
	deallocs++;
	// Uses the class that defines this method, not the object's class. For a DeallocCounterSub
	// instance the object's superclass is DeallocCounter, so the send would find this same method
	// again and recurse without end.
	struct objc_super up = { self, class_getSuperclass (dealloc_counter) };
	STANDIN_FN_CAST (void (*) (struct objc_super *, SEL), objc_msgSendSuper)
	(&up, cmd);
}

TEST (ObjcMemory, DeallocRunsOnceThroughASubclass)
{
	Class c = dealloc_counter = new_class (nsobject (), "DeallocCounter");
	ASSERT_TRUE (class_addMethod (c, sel ("dealloc"), imp (counting_dealloc), "v8@0:4"));
	objc_registerClassPair (c);
	Class sub = new_class (c, "DeallocCounterSub");
	objc_registerClassPair (sub);
	deallocs = 0;
	id o = send ((id) sub, "new");
	EXPECT_EQ (retain_count (o), 1u);
	EXPECT_EQ (objc_retain (o), o);
	EXPECT_EQ (retain_count (o), 2u);
	objc_release (o);
	EXPECT_EQ (deallocs, 0);
	objc_release (o);
	EXPECT_EQ (deallocs, 1);
}

TEST (ObjcMemory, ClassesAreImmortal)
{
	id cls = (id) nsobject ();
	// The largest value stands for an object that is not counted.
	EXPECT_EQ (retain_count (cls), NSUIntegerMax);
	objc_retain (cls);
	// Two releases against one retain would use up a reference if classes were counted.
	objc_release (cls);
	objc_release (cls);
	EXPECT_EQ (retain_count (cls), NSUIntegerMax);
	EXPECT_EQ (send (cls, "class"), cls);

	// An object in static storage (a constant string, say) is never counted or freed, and
	// neither are the instances of its subclasses.
	Class constant = new_class (nsobject (), "StaticConstant");
	objc_registerClassPair (constant);
	static struct {
		Class isa;
		const char *text;
	} storage = { Nil, "constant" };
	// Gives the storage its class, which starts out as Nil; the object's memory stays the static
	// struct.
	id obj = standin_object_init_static (&storage, constant);
	EXPECT_EQ (object_getClass (obj), constant);
	objc_release (obj);
	objc_release (obj);
	EXPECT_EQ (objc_autorelease (obj), obj);
	EXPECT_EQ (retain_count (obj), NSUIntegerMax);
	Class sub = new_class (constant, "StaticConstantSub");
	objc_registerClassPair (sub);
	// This instance comes from new and not from static storage, yet it is uncounted too, because
	// its superclass was used for a static object.
	EXPECT_EQ (retain_count (send ((id) sub, "new")), NSUIntegerMax);
}

TEST (ObjcMemoryDeathTest, MessageToAZombieAborts)
{
	Class c = new_class (nsobject (), "ZombieProbe");
	objc_registerClassPair (c);
	// The statement runs in a child process, so switching zombies on there leaves the other tests
	// alone. The message still names ZombieProbe, so the class name has to survive the release.
	EXPECT_DEATH (
	        {
		        NSZombieEnabled = YES;
		        id o = send ((id) c, "new");
		        objc_release (o);
		        send (o, "hash");
	        },
	        "-\\[ZombieProbe hash\\]: message sent to deallocated instance 0x");
}

// Registered to run alone with NSZombieEnabled=YES in its environment (tests/platform/CMakeLists.txt).
TEST (ObjcZombieEnvironment, DeallocatedObjectsBecomeZombies)
{
	if (!getenv ("NSZombieEnabled"))
		GTEST_SKIP () << "needs NSZombieEnabled=YES in the environment";
	EXPECT_EQ (NSZombieEnabled, YES);
	Class c = new_class (nsobject (), "EnvironmentZombie");
	objc_registerClassPair (c);
	// The flag is not set here, so the zombie comes from the environment setting. Even retain must
	// be refused.
	EXPECT_DEATH (
	        {
		        id o = send ((id) c, "new");
		        objc_release (o);
		        send (o, "retain");
	        },
	        "-\\[EnvironmentZombie retain\\]: message sent to deallocated instance 0x");
}

// Frees the object directly instead of sending dealloc to the superclass, so no super record is
// needed.
void
count_dealloc_only (id self, SEL)
{
	deallocs++;
	object_dispose (self);
}

Class
pool_probe_class ()
{
	// Created on first use and kept, since several tests need the class and its name can be
	// allocated once.
	static Class c;
	if (!c) {
		c = new_class (nsobject (), "PoolProbe");
		class_addMethod (c, sel ("dealloc"), imp (count_dealloc_only), "v8@0:4");
		objc_registerClassPair (c);
	}
	return c;
}

id
autoreleased_probe ()
{
	// The reference from new passes to the current pool. The pointer stays valid until that pool
	// is drained, unless the caller retains it.
	return objc_autorelease (send ((id) pool_probe_class (), "new"));
}

TEST (ObjcPools, NestedPoolsAndDrainOfAnOuterOne)
{
	deallocs = 0;
	// Depths are compared with this starting value, so the test also works inside a pool that is
	// already there.
	unsigned base = standin_autorelease_pool_depth ();
	id outer = send (send ((id) objc_getClass ("NSAutoreleasePool"), "alloc"), "init");
	autoreleased_probe ();
	void *middle = objc_autoreleasePoolPush ();
	autoreleased_probe ();
	id inner = send (send ((id) objc_getClass ("NSAutoreleasePool"), "alloc"), "init");
	// Holds two references, one for the inner pool and one for the test, so draining inner leaves
	// it alive with a count of 1.
	id kept = objc_retain (autoreleased_probe ());
	EXPECT_EQ (standin_autorelease_pool_depth (), base + 3);

	send (inner, "drain");
	EXPECT_EQ (deallocs, 0); // the one left is retained
	EXPECT_EQ (retain_count (kept), 1u);
	EXPECT_EQ (standin_autorelease_pool_depth (), base + 2);
	// With inner gone, this object goes into the middle pool, which now holds two.
	autoreleased_probe ();
	(void) middle;
	// Draining the outer pool pops the one pushed after it too.
	send (outer, "drain");
	// One object from outer and two from middle; kept is still alive and becomes the fourth when
	// it is released below.
	EXPECT_EQ (deallocs, 3);
	EXPECT_EQ (standin_autorelease_pool_depth (), base);
	objc_release (kept);
	EXPECT_EQ (deallocs, 4);
}

// A release during a drain may autorelease more objects: they go in the same drain.
void
autoreleasing_dealloc (id self, SEL)
{
	deallocs++;
	// Runs while the pool is being emptied, so the new object is added during the drain.
	autoreleased_probe ();
	object_dispose (self);
}

TEST (ObjcPools, ObjectsAutoreleasedWhileDrainingAreReleased)
{
	Class c = new_class (nsobject (), "ChainAutorelease");
	class_addMethod (c, sel ("dealloc"), imp (autoreleasing_dealloc), "v8@0:4");
	objc_registerClassPair (c);
	deallocs = 0;
	void *pool = objc_autoreleasePoolPush ();
	objc_autorelease (send ((id) c, "new"));
	objc_autoreleasePoolPop (pool);
	// The ChainAutorelease object and the probe created by its dealloc. If the drain stopped at
	// the entries it began with, this would be 1.
	EXPECT_EQ (deallocs, 2);
}

TEST (ObjcPools, AutoreleaseWithoutAPoolLeaks)
{
	// The message below appears only without a pool, so one left open by an earlier test would
	// make this test meaningless.
	ASSERT_EQ (standin_autorelease_pool_depth (), 0u);
	id o = send ((id) nsobject (), "new");
	testing::internal::CaptureStderr ();
	objc_autorelease (o);
	std::string err = testing::internal::GetCapturedStderr ();
	char expected [200];
	snprintf (expected, sizeof expected,
	        "*** __NSAutoreleaseNoPool(): Object %p of class NSObject autoreleased with no pool in "
	        "place - just leaking\n",
	        (void *) o);
	EXPECT_EQ (err, expected);
	// The failed autorelease takes no reference away, so the object still belongs to the test and
	// is released here.
	EXPECT_EQ (retain_count (o), 1u);
	objc_release (o);
}

TEST (ObjcPools, PoolsArePerThread)
{
	void *pool = objc_autoreleasePoolPush ();
	pthread_t t;
	static unsigned depth_there;
	pthread_create (
	        &t, nullptr, [] (void *) -> void * {
		        depth_there = standin_autorelease_pool_depth ();
		        return nullptr;
	        },
	        nullptr);
	pthread_join (t, nullptr);
	// The new thread starts without a pool, although this thread holds one at the same time.
	EXPECT_EQ (depth_there, 0u);
	EXPECT_EQ (standin_autorelease_pool_depth (), 1u);
	objc_autoreleasePoolPop (pool);
}

TEST (ObjcObject, RootMethods)
{
	Class c = new_class (nsobject (), "RootMethodsProbe");
	objc_registerClassPair (c);
	Class other = new_class (nsobject (), "RootMethodsOther");
	objc_registerClassPair (other);
	id o = send ((id) c, "new");
	// Each cast fixes one method signature, so the class and selector arguments are passed with
	// their proper types.
	auto is_kind = STANDIN_FN_CAST (BOOL (*) (id, SEL, Class), objc_msgSend);
	auto responds = STANDIN_FN_CAST (BOOL (*) (id, SEL, SEL), objc_msgSend);
	EXPECT_TRUE (is_kind (o, sel ("isKindOfClass:"), c));
	EXPECT_TRUE (is_kind (o, sel ("isKindOfClass:"), nsobject ()));
	EXPECT_FALSE (is_kind (o, sel ("isKindOfClass:"), other));
	// The search goes from the class's metaclass to the root metaclass and on to its superclass,
	// which is NSObject.
	EXPECT_TRUE (is_kind ((id) c, sel ("isKindOfClass:"), nsobject ())); // through the root metaclass
	EXPECT_TRUE (responds (o, sel ("respondsToSelector:"), sel ("retain")));
	// alloc is a class method, so an instance does not respond to it while the class does.
	EXPECT_FALSE (responds (o, sel ("respondsToSelector:"), sel ("alloc")));
	EXPECT_TRUE (responds ((id) c, sel ("respondsToSelector:"), sel ("alloc")));
	EXPECT_EQ (send (o, "init"), o);
	// copy sends copyWithZone:, which NSObject itself does not have.
	std::string name;
	// A position of 0 means that the reason starts with this text: it names copyWithZone:, the
	// message copy sends on, and not copy itself.
	EXPECT_EQ (caught_reason ([] (id x) { send (x, "copy"); }, o, &name).find ("-[RootMethodsProbe copyWithZone:]"), 0u);
	objc_release (o);
}

} // namespace
