// Type encodings and NSMethodSignature, checked against what gcc itself lays out and pushes.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <string>

#include "objc/exception.h"
#include "objc/runtime.h"
#include "platform/objc_test_support.h"
#include "objc/signature.h"

namespace {

// Casts objc_msgSend to the exact prototype of the class method before calling it, since the
// arguments must be laid out as that method expects them. The result is nil for text the parser
// refuses, which the malformed cases rely on.
id
signature (const char *types)
{
	return STANDIN_FN_CAST (id (*) (id, SEL, const char *), objc_msgSend) (
	        (id) objc_getClass ("NSMethodSignature"), sel ("signatureWithObjCTypes:"), types);
}

// Joins the signature's argument encodings with single spaces, so a whole list compares as one
// string: "d@:di" gives "@ : d i". The receiver and selector count as arguments when the encoding
// has them, and a bare "v" gives the empty string.
std::string
argument_types (id sig)
{
	std::string all;
	NSUInteger n = send_uint (sig, "numberOfArguments");
	for (NSUInteger i = 0; i < n; i++) {
		if (i)
			all += ' ';
		all += STANDIN_FN_CAST (const char *(*) (id, SEL, NSUInteger), objc_msgSend) (
		        sig, sel ("getArgumentTypeAtIndex:"), i);
	}
	return all;
}

// The gcc probes: each method takes one more int after the parameters of its prototype, and
// finds it at the offset gcc gives it in the incoming argument area: that offset is the size of
// the area the prototype's own parameters (and a hidden result pointer) take.
struct S2 {
	char a, b;
};
struct CGPoint {
	float x, y;
};
struct CGSize {
	float w, h;
};
struct CGRect {
	CGPoint origin;
	CGSize size;
};
// On i386 gcc aligns a double inside a struct to 4 bytes, so d sits at offset 4 and the struct
// takes 12 bytes, not 16.
struct SCD {
	char c;
	double d;
};
union UCD {
	char c;
	double d;
};

// Written by whichever probe ran last and read by the test straight after the send.
size_t measured;

// AddressSanitizer would move address-taken parameters into frames of its own: the probes are
// not instrumented.
// frame: the probe's own frame address (its saved EBP); the arguments start 8 bytes above it.
__attribute__ ((always_inline)) inline void
measure (const void *frame, const int *sentinel)
{
	// The saved EBP and the return address take 4 bytes each, hence the 8. In probe_d_di the
	// receiver is at 0, the selector at 4, d at 8 and the int at 16, so the sentinel gives 20.
	measured = (size_t) ((const char *) sentinel - ((const char *) frame + 8));
}

__attribute__ ((noinline, no_sanitize_address)) double
probe_d_di (id, SEL, double d, int, int sentinel)
{
	measure (__builtin_frame_address (0), &sentinel);
	return d;
}
// The two-byte struct still takes a whole 4-byte slot, which puts the sentinel at 12 and not at
// 10.
__attribute__ ((noinline, no_sanitize_address)) void
probe_v_S2 (id, SEL, S2, int sentinel)
{
	measure (__builtin_frame_address (0), &sentinel);
}
__attribute__ ((noinline, no_sanitize_address)) long long
probe_q_q (id, SEL, long long q, int sentinel)
{
	measure (__builtin_frame_address (0), &sentinel);
	return q;
}
// The result is returned in memory: the caller pushes a hidden pointer ahead of the receiver, so
// the sentinel is at 4 + 4 + 4 = 12.
__attribute__ ((noinline, no_sanitize_address)) CGRect
probe_rect (id, SEL, int sentinel)
{
	measure (__builtin_frame_address (0), &sentinel);
	return CGRect{};
}
// The union takes 8 bytes and the struct 12, so the sentinel is at 8 + 8 + 12 = 28.
__attribute__ ((noinline, no_sanitize_address)) void
probe_v_ucd_scd (id, SEL, UCD, SCD, int sentinel)
{
	measure (__builtin_frame_address (0), &sentinel);
}

TEST (MethodSignature, Table)
{
	struct Case {
		const char *types;
		const char *arguments;
		const char *returns;
		unsigned return_length;
		// Bytes of incoming arguments, each rounded up to 4, plus 4 for the hidden pointer when a
		// struct is returned. For the T and Q case, T fills 4 bytes and Q takes 8 + 1 padded to
		// 12, so with receiver and selector the frame is 8 + 4 + 12 = 24.
		unsigned frame_length;
	} cases [] = {
		{ "d@:di", "@ : d i", "d", 8, 20 },
		{ "v@:{S=cc}", "@ : {S=cc}", "v", 0, 12 },
		{ "q@:q", "@ : q", "q", 8, 16 },
		{ "{CGRect={CGPoint=ff}{CGSize=ff}}@:", "@ :", "{CGRect={CGPoint=ff}{CGSize=ff}}", 16, 12 },
		{ "v@:(UCD=cd){SCD=cd}", "@ : (UCD=cd) {SCD=cd}", "v", 0, 28 },
		// Offsets dropped, qualifiers kept.
		{ "Vv16@0:4r*8n^i12", "@ : r* n^i", "Vv", 0, 16 },
		{ "{SCD=cd}12@0:4", "@ :", "{SCD=cd}", 12, 12 },
		{ "v@:[4c]^{Opaque}@\"NSString\"@?#", "@ : [4c] ^{Opaque} @\"NSString\" @? #", "v", 0, 28 },
		{ "c@:{T=c{S=cc}c}{Q=\"a\"q\"b\"c}", "@ : {T=c{S=cc}c} {Q=\"a\"q\"b\"c}", "c", 1, 24 },
		{ "v", "", "v", 0, 0 },
	};
	void *pool = objc_autoreleasePoolPush ();
	for (const Case &c : cases) {
		id sig = signature (c.types);
		ASSERT_NE (sig, nil) << c.types;
		EXPECT_EQ (argument_types (sig), c.arguments) << c.types;
		EXPECT_STREQ (STANDIN_FN_CAST (const char *(*) (id, SEL), objc_msgSend) (sig, sel ("methodReturnType")),
		        c.returns)
		        << c.types;
		EXPECT_EQ (send_uint (sig, "methodReturnLength"), c.return_length) << c.types;
		EXPECT_EQ (send_uint (sig, "frameLength"), c.frame_length) << c.types;
	}
	objc_autoreleasePoolPop (pool);
}

TEST (MethodSignature, FrameLengthMatchesGcc)
{
	struct Case {
		const char *name;
		// Describes the prototype without the trailing sentinel. The frame length computed from it
		// must therefore equal the sentinel's offset.
		const char *types;
		IMP imp;
		// Each sender casts to the probe's full prototype, sentinel included, and picks the
		// messenger by return kind: the fpret entry for a double, and the stret entry for CGRect,
		// where the hidden pointer comes before the receiver.
		void (*send) (id, SEL);
	} cases [] = {
		{ "probeDDI", "d@:di", STANDIN_FN_CAST (IMP, probe_d_di),
		        [] (id o, SEL s) { STANDIN_FN_CAST (double (*) (id, SEL, double, int, int), objc_msgSend_fpret)
		                           (o, s, 1.0, 2, 0); } },
		{ "probeS2", "v@:{S=cc}", STANDIN_FN_CAST (IMP, probe_v_S2),
		        [] (id o, SEL s) { STANDIN_FN_CAST (void (*) (id, SEL, S2, int), objc_msgSend)
		                           (o, s, S2{ 1, 2 }, 0); } },
		{ "probeQQ", "q@:q", STANDIN_FN_CAST (IMP, probe_q_q),
		        [] (id o, SEL s) { STANDIN_FN_CAST (long long (*) (id, SEL, long long, int), objc_msgSend)
		                           (o, s, 3, 0); } },
		{ "probeRect", "{CGRect={CGPoint=ff}{CGSize=ff}}@:", STANDIN_FN_CAST (IMP, probe_rect),
		        [] (id o, SEL s) { STANDIN_FN_CAST (CGRect (*) (id, SEL, int), objc_msgSend_stret)
		                           (o, s, 0); } },
		{ "probeUnion", "v@:(UCD=cd){SCD=cd}", STANDIN_FN_CAST (IMP, probe_v_ucd_scd),
		        [] (id o, SEL s) { STANDIN_FN_CAST (void (*) (id, SEL, UCD, SCD, int), objc_msgSend)
		                           (o, s, UCD{}, SCD{}, 0); } },
	};
	Class c = objc_allocateClassPair (objc_getClass ("NSObject"), "FrameProbe", 0);
	for (const Case &k : cases)
		ASSERT_TRUE (class_addMethod (c, sel (k.name), k.imp, k.types));
	objc_registerClassPair (c);
	id obj = STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) ((id) c, sel ("new"));
	void *pool = objc_autoreleasePoolPush ();
	for (const Case &k : cases) {
		// Reset so that a send which never reaches its probe cannot pass on the previous probe's
		// value.
		measured = 0;
		k.send (obj, sel (k.name));
		id sig = STANDIN_FN_CAST (id (*) (id, SEL, SEL), objc_msgSend) (obj, sel ("methodSignatureForSelector:"),
		        sel (k.name));
		ASSERT_NE (sig, nil) << k.name;
		EXPECT_EQ (send_uint (sig, "frameLength"), measured) << k.name;
	}
	objc_autoreleasePoolPop (pool);
	objc_release (obj);
}

TEST (MethodSignature, SizesAreGccs)
{
	EXPECT_EQ (standin_type_size ("{CGRect={CGPoint=ff}{CGSize=ff}}"), (long) sizeof (CGRect));
	EXPECT_EQ (standin_type_size ("{SCD=cd}"), (long) sizeof (SCD));
	EXPECT_EQ (standin_type_size ("(UCD=cd)"), (long) sizeof (UCD));
	EXPECT_EQ (standin_type_size ("{S=cc}"), (long) sizeof (S2));
	EXPECT_EQ (standin_type_size ("[3{S=cc}]"), (long) sizeof (S2 [3]));
	// With 4-byte alignment for long long inside a struct, q is at 4 and s at 12, and the size
	// rounds up to 16. Aligning q to 8 would give 24.
	struct Mixed {
		char c;
		long long q;
		short s;
	};
	EXPECT_EQ (standin_type_size ("{Mixed=cqs}"), (long) sizeof (Mixed));
	EXPECT_EQ (standin_type_size ("D"), (long) sizeof (long double));
	EXPECT_EQ (standin_type_size ("B"), (long) sizeof (bool));
	// A pointer has a size even when its pointee is a struct with no listed fields.
	EXPECT_EQ (standin_type_size ("^{Opaque}"), 4);
}

TEST (MethodSignature, MalformedTextGivesNil)
{
	// A hundred pointers to int is well formed except for its depth, so nil here requires a limit
	// on nesting.
	std::string deep (100, '^');
	deep += 'i';
	const char *bad [] = { "", "{S=i", "[4", "[c]", "^", "{S=b3}", "d@:x",
		"(U=i", "@@:@\"Unclosed", "i@:[4i", "{S=\"name", "rV", deep.c_str () };
	void *pool = objc_autoreleasePoolPush ();
	for (const char *types : bad)
		EXPECT_EQ (signature (types), nil) << types;
	objc_autoreleasePoolPop (pool);
}

// The parser stops at the given end: text that runs up to an unreadable page is refused, not
// read past.
TEST (MethodSignature, ParserNeverReadsPastTheEnd)
{
	long page = sysconf (_SC_PAGESIZE);
	char *mem = (char *) mmap (nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE (mem, MAP_FAILED);
	ASSERT_EQ (mprotect (mem + page, page, PROT_NONE), 0);
	const char *texts [] = { "{S=ii", "[12", "@\"Name", "{Name", "^^", "(U=c" };
	for (const char *t : texts) {
		size_t n = strlen (t);
		// Places the last character on the last readable byte, with no terminator after it, so
		// reading one byte too far faults.
		char *at = mem + page - n;
		memcpy (at, t, n);
		standin_type_info info;
		EXPECT_EQ (standin_type_parse (at, mem + page, &info), nullptr) << t;
	}
	const char *good = "{S=ic}";
	char *at = mem + page - strlen (good);
	memcpy (at, good, strlen (good));
	standin_type_info info;
	// Success returns the position just after the type, here the end of the text. The int and char
	// take 5 bytes, padded to 8.
	EXPECT_EQ (standin_type_parse (at, mem + page, &info), mem + page);
	EXPECT_EQ (info.size, 8u);
	munmap (mem, page * 2);
}

int
class_side (id, SEL)
{
	return 1;
}

TEST (MethodSignature, ForSelectorSearchesTheReceiversClass)
{
	Class c = objc_allocateClassPair (objc_getClass ("NSObject"), "SignatureOwner", 0);
	// Adding to the metaclass makes make: a class method. The frame length expected below is 4 + 4
	// + 8 = 16, worked out from the types; the 12 written in the encoding plays no part.
	ASSERT_TRUE (class_addMethod (object_getClass ((id) c), sel ("make:"), STANDIN_FN_CAST (IMP, class_side), "i12@0:4d8"));
	objc_registerClassPair (c);
	id obj = STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) ((id) c, sel ("new"));
	auto ask = STANDIN_FN_CAST (id (*) (id, SEL, SEL), objc_msgSend);
	void *pool = objc_autoreleasePoolPush ();
	id sig = ask ((id) c, sel ("methodSignatureForSelector:"), sel ("make:"));
	ASSERT_NE (sig, nil);
	EXPECT_EQ (send_uint (sig, "numberOfArguments"), 3u);
	EXPECT_EQ (send_uint (sig, "frameLength"), 16u);
	// The instance's lookup starts at the class, not the metaclass, so the class method is not
	// found.
	EXPECT_EQ (ask (obj, sel ("methodSignatureForSelector:"), sel ("make:")), nil);
	EXPECT_EQ (ask (obj, sel ("methodSignatureForSelector:"), sel ("missing")), nil);
	// SignatureOwner adds no retain of its own, so this answer must come from the superclass.
	EXPECT_NE (ask (obj, sel ("methodSignatureForSelector:"), sel ("retain")), nil);
	objc_autoreleasePoolPop (pool);
	objc_release (obj);
}

} // namespace
