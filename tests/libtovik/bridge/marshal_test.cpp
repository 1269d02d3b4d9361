// The marshaller's checks of a pairing before it reads anything: the caller's argument words lie
// in a heap block of exactly the frame's size, so a read past them shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "libtovik/identity/support.h"
#include "libtovik/trampolines.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "platform/foundation/foundation.h"

using namespace identity_test;

namespace {

struct PairingCase {
	const char *types; // the Objective-C method's types
	const char *expected; // what the marshaller raises
};

// String.Concat (object, object): two parameters; it never runs, every case is refused first.
OrvaMethod *
two_parameter_method ()
{
	return orva_class_get_method_from_name (orva_get_string_class (), "Concat", 2);
}

TEST (TovikMarshal, PairingsThatDoNotFitAreRefusedBeforeAnyRead)
{
	const PairingCase cases [] = {
		{ "v@:{S=cc}i", "System.ExecutionEngineException|The signature of the selector probe: describes 3 argument words, "
		                "but its frame holds 2." },
		{ "v@:i", "System.ExecutionEngineException|The selector probe: passes 1 arguments, but the method "
		          "string:Concat (object,object) has 2 parameters." },
		{ "v@:iii", "System.ExecutionEngineException|The selector probe: passes 3 arguments, but the method "
		            "string:Concat (object,object) has 2 parameters." },
	};
	for (const PairingCase &c : cases) {
		void *pool = objc_autoreleasePoolPush ();
		id signature = STANDIN_FN_CAST (id (*) (id, SEL, const char *), objc_msgSend) (
		        (id) objc_getClass ("NSMethodSignature"), sel_registerName ("signatureWithObjCTypes:"), c.types);
		TovikCall call;
		memset (&call, 0, sizeof call);
		call.self = make ("NSObject");
		call.sel = sel_registerName ("probe:");
		call.head_words = 2;
		call.signature = signature;
		call.n = (int32_t) STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (signature,
		        sel_registerName ("numberOfArguments")) - 2;
		call.frame_length = (int32_t) STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (signature,
		        sel_registerName ("frameLength"));
		call.method = two_parameter_method ();
		size_t bytes = (size_t) call.frame_length - 8;
		uint32_t *words = (uint32_t *) malloc (bytes ? bytes : 1);
		memset (words, 0x5a, bytes);
		call.args = words;
		EXPECT_EQ (raise_text ([&] { tovik_marshal_and_invoke (&call, nullptr, nullptr); }), c.expected) << c.types;
		for (size_t i = 0; i < bytes / 4; i++)
			EXPECT_EQ (words [i], 0x5a5a5a5au) << c.types;
		free (words);
		send (call.self, "release");
		objc_autoreleasePoolPop (pool);
	}
}

} // namespace
