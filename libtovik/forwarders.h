// forwarders.h: typed message sends for managed code that turn an NSException into the managed
// exception wrapping it.
#ifndef TOVIK_FORWARDERS_H
#define TOVIK_FORWARDERS_H

#include <stdint.h>

#include "platform/objc/runtime.h"

// Every member: X (name, receiver kind, return type, parameters after the selector, the same as
// arguments). The receiver kind is `plain` (an object) or `super` (a super-call record). Parameters
// and arguments are parenthesised and start with a comma when there are any. IntPtr is void *,
// nint int32_t, nfloat float, UInt64 uint64_t (two words, low first).
// The last two are A (name, the member it calls, receiver kind).
#define TOVIK_FORWARDERS(X, A) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr, plain, void *, (, void *a), (, a)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr, super, void *, (, void *a), (, a)) \
	X (qelvan_float_objc_msgSend, plain, float, (), ()) \
	X (qelvan_float_objc_msgSendSuper, super, float, (), ()) \
	X (qelvan_nfloat_objc_msgSend, plain, float, (), ()) \
	X (qelvan_nfloat_objc_msgSendSuper, super, float, (), ()) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_IntPtr_int, plain, void *, (, void *a, void *b, int32_t c), (, a, b, c)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_IntPtr_int, super, void *, (, void *a, void *b, int32_t c), (, a, b, c)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_IntPtr_UInt32, plain, void *, (, void *a, void *b, uint32_t c), (, a, b, c)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_IntPtr_UInt32, super, void *, (, void *a, void *b, uint32_t c), \
	        (, a, b, c)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_IntPtr_UInt64, plain, void *, (, void *a, void *b, uint64_t c), (, a, b, c)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_IntPtr_UInt64, super, void *, (, void *a, void *b, uint64_t c), \
	        (, a, b, c)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_int_int_int_int, plain, void *, \
	        (, void *a, int32_t b, int32_t c, int32_t d, int32_t e), (, a, b, c, d, e)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_int_int_int_int, super, void *, \
	        (, void *a, int32_t b, int32_t c, int32_t d, int32_t e), (, a, b, c, d, e)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_nint_nint_nint_UInt32, plain, void *, \
	        (, void *a, int32_t b, int32_t c, int32_t d, uint32_t e), (, a, b, c, d, e)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_nint_nint_nint_UInt32, super, void *, \
	        (, void *a, int32_t b, int32_t c, int32_t d, uint32_t e), (, a, b, c, d, e)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_nint_nint_nint_UInt64, plain, void *, \
	        (, void *a, int32_t b, int32_t c, int32_t d, uint64_t e), (, a, b, c, d, e)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_nint_nint_nint_UInt64, super, void *, \
	        (, void *a, int32_t b, int32_t c, int32_t d, uint64_t e), (, a, b, c, d, e)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_int_int_int, plain, void *, (, void *a, int32_t b, int32_t c, int32_t d), \
	        (, a, b, c, d)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_int_int_int, super, void *, \
	        (, void *a, int32_t b, int32_t c, int32_t d), (, a, b, c, d)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_UInt32_nint_UInt32, plain, void *, \
	        (, void *a, uint32_t b, int32_t c, uint32_t d), (, a, b, c, d)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_UInt32_nint_UInt32, super, void *, \
	        (, void *a, uint32_t b, int32_t c, uint32_t d), (, a, b, c, d)) \
	X (qelvan_IntPtr_objc_msgSend_IntPtr_UInt64_nint_UInt64, plain, void *, \
	        (, void *a, uint64_t b, int32_t c, uint64_t d), (, a, b, c, d)) \
	X (qelvan_IntPtr_objc_msgSendSuper_IntPtr_UInt64_nint_UInt64, super, void *, \
	        (, void *a, uint64_t b, int32_t c, uint64_t d), (, a, b, c, d)) \
	A (tovik_IntPtr_objc_msgSend_IntPtr, qelvan_IntPtr_objc_msgSend_IntPtr, plain) \
	A (tovik_IntPtr_objc_msgSendSuper_IntPtr, qelvan_IntPtr_objc_msgSendSuper_IntPtr, super)

#define TOVIK_FORWARDER_RECEIVER_plain id
#define TOVIK_FORWARDER_RECEIVER_super struct objc_super *
#define TOVIK_FORWARDER_UNPAREN(...) __VA_ARGS__

#define TOVIK_FORWARDER_DECLARE(name, kind, ret, params, args) \
	ret name (TOVIK_FORWARDER_RECEIVER_##kind receiver, SEL selector TOVIK_FORWARDER_UNPAREN params);
#define TOVIK_FORWARDER_DECLARE_ALIAS(name, target, kind) \
	void *name (TOVIK_FORWARDER_RECEIVER_##kind receiver, SEL selector, void *a);

extern "C" {
TOVIK_FORWARDERS (TOVIK_FORWARDER_DECLARE, TOVIK_FORWARDER_DECLARE_ALIAS)
}

#endif
