// forwarders.cpp: the typed message sends. Each sends inside a try frame of the stand-in; an
// NSException becomes the managed exception that wraps it, anything else goes on unwinding.
#include "forwarders.h"

#include <type_traits>

#include "exceptions.h"
#include "mini/exec/trampolines.h"
#include "platform/objc/exception.h"

namespace {

// A managed exception from the message (a managed method it reached) unwinds through the
// forwarder without leaving its try frame; the catch that stops it drops such frames.
void
drop_unwound_frames (gpointer stack_position)
{
	standin_drop_frames_below (stack_position);
}

void
hook_unwinds ()
{
	static const bool hooked = (orva_install_native_frames_unwound_hook (drop_unwound_frames), true);
	(void) hooked;
}

bool
is_ns_exception (id e)
{
	static SEL is_kind = sel_registerName ("isKindOfClass:");
	static Class ns_exception = objc_getClass ("NSException");
	return e != nil && STANDIN_FN_CAST (BOOL (*) (id, SEL, Class), objc_msgSend) (e, is_kind, ns_exception);
}

template <typename R, typename Receiver, typename... Args>
R
forward (Receiver receiver, SEL selector, Args... args)
{
	constexpr bool super = std::is_same_v<Receiver, struct objc_super *>;
	if constexpr (super && std::is_same_v<R, float>) {
		// The super sender returns at once for a nil receiver without loading a result on the
		// x87 stack, where the caller's pop would then take a slot that was never pushed.
		if (receiver != NULL && receiver->receiver == nil)
			return 0.0f;
	}
	R (*send) (Receiver, SEL, Args...);
	if constexpr (super)
		send = STANDIN_FN_CAST (R (*) (Receiver, SEL, Args...), objc_msgSendSuper);
	else if constexpr (std::is_same_v<R, float>)
		send = STANDIN_FN_CAST (R (*) (Receiver, SEL, Args...), objc_msgSend_fpret);
	else
		send = STANDIN_FN_CAST (R (*) (Receiver, SEL, Args...), objc_msgSend);

	hook_unwinds ();
	R result {};
	id caught = nil;
	STANDIN_TRY {
		result = send (receiver, selector, args...);
	} STANDIN_CATCH (e) {
		if (!is_ns_exception (e))
			objc_exception_rethrow ();
		caught = e;
	} STANDIN_END_TRY
	// Raised outside the try frame, which is gone by now: the managed unwind leaves nothing of
	// it on the thread's chain.
	if (caught != nil)
		qelvan_throw_ns_exception (caught);
	return result;
}

} // namespace

#define TOVIK_FORWARDER_DEFINE(name, kind, ret, params, args) \
	ret name (TOVIK_FORWARDER_RECEIVER_##kind receiver, SEL selector TOVIK_FORWARDER_UNPAREN params) \
	{ \
		return forward<ret> (receiver, selector TOVIK_FORWARDER_UNPAREN args); \
	}
#define TOVIK_FORWARDER_DEFINE_ALIAS(name, target, kind) \
	void *name (TOVIK_FORWARDER_RECEIVER_##kind receiver, SEL selector, void *a) \
	{ \
		return target (receiver, selector, a); \
	}

extern "C" {
TOVIK_FORWARDERS (TOVIK_FORWARDER_DEFINE, TOVIK_FORWARDER_DEFINE_ALIAS)
}
