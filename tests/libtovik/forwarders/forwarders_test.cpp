// The typed message sends on native targets: every argument of every member arrives whole, the
// super forms start the lookup at the given class, float results keep the x87 stack balanced,
// and an exception that is not an NSException passes through to the caller's own try.
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "libtovik/forwarders.h"
#include "platform/objc/exception.h"

// The launcher's part of start-up, which these tests never run.
extern "C" void
tovik_setup (void)
{
}

namespace {

// The last message a target got.
struct Received {
	id self = nil;
	SEL cmd = nullptr;
	std::vector<uint64_t> args;
	const char *by = nullptr;
} got;

uint64_t
widen (void *p)
{
	return (uintptr_t) p;
}
uint64_t
widen (int32_t v)
{
	return (uint32_t) v;
}
uint64_t
widen (uint32_t v)
{
	return v;
}
uint64_t
widen (uint64_t v)
{
	return v;
}

const float FLOAT_RESULT = 2.75f;
void *const POINTER_RESULT = (void *) 0x5EED1234;

// The method bodies: the base class's and the subclass's, so that a super send shows where the
// lookup started.
template <bool child, typename R, typename... A>
R
target (id self, SEL cmd, A... a)
{
	got = Received { self, cmd, { widen (a)... }, child ? "child" : "base" };
	if constexpr (std::is_same_v<R, float>)
		return FLOAT_RESULT;
	else
		return POINTER_RESULT;
}

Class base_class, child_class;
id child;

void
add (const char *selector, IMP base, IMP derived)
{
	class_addMethod (base_class, sel_registerName (selector), base, "@8@0:4");
	class_addMethod (child_class, sel_registerName (selector), derived, "@8@0:4");
}

// Throws its argument, whatever it is.
void *
throw_object (id, SEL, void *object)
{
	objc_exception_throw ((id) object);
}

void
make_targets ()
{
	if (base_class != Nil)
		return;
	base_class = objc_allocateClassPair (objc_getClass ("NSObject"), "ForwarderBase", 0);
	objc_registerClassPair (base_class);
	child_class = objc_allocateClassPair (base_class, "ForwarderChild", 0);
	objc_registerClassPair (child_class);
	class_addMethod (base_class, sel_registerName ("throwObject:"), STANDIN_FN_CAST (IMP, throw_object), "v12@0:4@8");
	child = STANDIN_FN_CAST (id (*) (Class, SEL), objc_msgSend) (child_class, sel_registerName ("new"));
}

struct Case {
	std::string name;
	bool super;
	std::function<void (id receiver, struct objc_super *sup, SEL sel)> call;
	std::vector<uint64_t> expected;
};

// The values sent: distinct in every word, 64-bit ones with high words that differ from the low.
void *const P1 = (void *) 0xA1B2C3D4, *const P2 = (void *) 0x0BADF00D;
const int32_t I1 = -5, I2 = 7, I3 = -9, I4 = 11;
const uint32_t U1 = 0xF0000001u, U2 = 0x8000FFFFu;
const uint64_t L1 = 0x1122334455667788ull, L2 = 0x99AABBCCDDEEFF01ull;
const int32_t N1 = -123456, N2 = 0x7FFFFFFF, N3 = -1;

// A case for a member whose parameters are exactly A..., with the body its target gets.
template <typename R, typename Recv, typename... A>
Case
member (const char *name, R (*fn) (Recv, SEL, A...), A... values)
{
	constexpr bool super = std::is_same_v<Recv, struct objc_super *>;
	std::string selector = std::string (name) + ":";
	add (selector.c_str (), STANDIN_FN_CAST (IMP, (target<false, R, A...>)), STANDIN_FN_CAST (IMP, (target<true, R, A...>)));
	Case c;
	c.name = name;
	c.super = super;
	c.expected = { widen (values)... };
	c.call = [=] (id receiver, struct objc_super *sup, SEL sel) {
		R r;
		if constexpr (super)
			r = fn (sup, sel, values...);
		else
			r = fn (receiver, sel, values...);
		if constexpr (std::is_same_v<R, float>)
			EXPECT_EQ (r, FLOAT_RESULT) << name;
		else
			EXPECT_EQ (r, POINTER_RESULT) << name;
	};
	return c;
}

#define MEMBER(fn, ...) member (#fn, fn, __VA_ARGS__)
#define MEMBER0(fn) member (#fn, fn)

std::vector<Case>
all_members ()
{
	make_targets ();
	return {
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr, P1),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr, P1),
		MEMBER0 (qelvan_float_objc_msgSend),
		MEMBER0 (qelvan_float_objc_msgSendSuper),
		MEMBER0 (qelvan_nfloat_objc_msgSend),
		MEMBER0 (qelvan_nfloat_objc_msgSendSuper),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_IntPtr_int, P1, P2, I1),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_IntPtr_int, P1, P2, I1),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_IntPtr_UInt32, P1, P2, U1),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_IntPtr_UInt32, P1, P2, U1),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_IntPtr_UInt64, P1, P2, L1),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_IntPtr_UInt64, P1, P2, L1),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_int_int_int_int, P1, I1, I2, I3, I4),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_int_int_int_int, P1, I1, I2, I3, I4),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_nint_nint_nint_UInt32, P1, N1, N2, N3, U2),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_nint_nint_nint_UInt32, P1, N1, N2, N3, U2),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_nint_nint_nint_UInt64, P1, N1, N2, N3, L2),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_nint_nint_nint_UInt64, P1, N1, N2, N3, L2),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_int_int_int, P2, I4, I3, I2),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_int_int_int, P2, I4, I3, I2),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_UInt32_nint_UInt32, P1, U2, N1, U1),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_UInt32_nint_UInt32, P1, U2, N1, U1),
		MEMBER (qelvan_IntPtr_objc_msgSend_IntPtr_UInt64_nint_UInt64, P1, L1, N1, L2),
		MEMBER (qelvan_IntPtr_objc_msgSendSuper_IntPtr_UInt64_nint_UInt64, P1, L2, N3, L1),
		MEMBER (tovik_IntPtr_objc_msgSend_IntPtr, P2),
		MEMBER (tovik_IntPtr_objc_msgSendSuper_IntPtr, P2),
	};
}

TEST (TovikForwarders, EveryMemberPassesEveryArgumentWhole)
{
	std::vector<Case> cases = all_members ();
	ASSERT_EQ (cases.size (), 26u);
	struct objc_super sup = { child, base_class };
	for (const Case &c : cases) {
		SEL sel = sel_registerName ((c.name + ":").c_str ());
		got = Received ();
		c.call (child, &sup, sel);
		EXPECT_EQ (got.self, child) << c.name;
		EXPECT_EQ (got.cmd, sel) << c.name;
		EXPECT_STREQ (got.by, c.super ? "base" : "child") << c.name;
		EXPECT_EQ (got.args, c.expected) << c.name;
	}
	EXPECT_EQ (standin_frame_top (), nullptr) << "no try frame is left behind";
}

// The x87 status: its top-of-stack field and whether any register is in use.
void
x87_state (unsigned &top, unsigned &tags)
{
	uint16_t env [14];
	__asm__ volatile ("fnstenv %0" : "=m" (env));
	top = (env [2] >> 11) & 7;
	tags = env [4];
	__asm__ volatile ("fldenv %0" : : "m" (env));
}

TEST (TovikForwarders, FloatResultsKeepTheX87StackBalanced)
{
	make_targets ();
	add ("half", STANDIN_FN_CAST (IMP, (target<false, float>)), STANDIN_FN_CAST (IMP, (target<true, float>)));
	SEL half = sel_registerName ("half");
	struct objc_super sup = { child, base_class }, nil_sup = { nil, base_class };
	unsigned top, tags;
	x87_state (top, tags);
	ASSERT_EQ (top, 0u);
	ASSERT_EQ (tags, 0xFFFFu);
	float sum = 0, nil_sum = 0;
	for (int i = 0; i < 1250; i++) {
		sum += qelvan_float_objc_msgSend (child, half);
		sum += qelvan_float_objc_msgSendSuper (&sup, half);
		sum += qelvan_nfloat_objc_msgSend (child, half);
		sum += qelvan_nfloat_objc_msgSendSuper (&sup, half);
		nil_sum += qelvan_float_objc_msgSend (nil, half);
		nil_sum += qelvan_float_objc_msgSendSuper (&nil_sup, half);
		nil_sum += qelvan_nfloat_objc_msgSend (nil, half);
		nil_sum += qelvan_nfloat_objc_msgSendSuper (&nil_sup, half);
	}
	EXPECT_EQ (sum, 5000 * FLOAT_RESULT);
	EXPECT_EQ (nil_sum, 0.0f) << "a nil receiver answers 0";
	x87_state (top, tags);
	EXPECT_EQ (top, 0u);
	EXPECT_EQ (tags, 0xFFFFu);
	// Arithmetic on the x87 stack afterwards is exact: 3^40 needs all 64 bits of the mantissa.
	volatile long double x = 1;
	for (int i = 0; i < 40; i++)
		x = x * 3;
	EXPECT_EQ (x, 12157665459056928801.0L);
}

TEST (TovikForwarders, OtherExceptionsReachTheCallersTry)
{
	make_targets ();
	SEL sel = sel_registerName ("throwObject:");
	// Not an NSException, but an object that answers isKindOfClass:.
	id thrown = STANDIN_FN_CAST (id (*) (Class, SEL), objc_msgSend) (objc_getClass ("NSObject"), sel_registerName ("new"));
	struct objc_super sup = { child, base_class };
	struct {
		const char *what;
		std::function<void ()> send;
	} cases [] = {
		{ "plain", [&] { qelvan_IntPtr_objc_msgSend_IntPtr (child, sel, thrown); } },
		{ "super", [&] { qelvan_IntPtr_objc_msgSendSuper_IntPtr (&sup, sel, thrown); } },
		{ "alias", [&] { tovik_IntPtr_objc_msgSend_IntPtr (child, sel, thrown); } },
	};
	for (auto &c : cases) {
		id caught = nil;
		bool returned = false;
		STANDIN_TRY {
			c.send ();
			returned = true;
		} STANDIN_CATCH (e) {
			caught = e;
		} STANDIN_END_TRY
		EXPECT_FALSE (returned) << c.what;
		EXPECT_EQ (caught, thrown) << c.what;
		EXPECT_EQ (standin_frame_top (), nullptr) << c.what;
	}
}

} // namespace
