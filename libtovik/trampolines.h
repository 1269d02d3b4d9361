// trampolines.h: the bridge trampolines that Objective-C method implementations enter, and the
// argument marshaller they share with the constructor trampoline.
#ifndef TOVIK_TRAMPOLINES_H
#define TOVIK_TRAMPOLINES_H

#include <stdint.h>

#include "bridge-init.h"
#include "platform/objc/runtime.h"

extern "C" {
// The table in the order the options record carries it.
extern TovikTrampolines trampolines;

id tovik_trampoline (id self, SEL sel, ...);
void tovik_stret_trampoline (void *result, id self, SEL sel, ...);
float tovik_fpret_single_trampoline (id self, SEL sel, ...);
double tovik_fpret_double_trampoline (id self, SEL sel, ...);
int64_t tovik_longret_trampoline (id self, SEL sel, ...);
id tovik_static_trampoline (id self, SEL sel, ...);
void tovik_static_stret_trampoline (void *result, id self, SEL sel, ...);
float tovik_static_fpret_single_trampoline (id self, SEL sel, ...);
double tovik_static_fpret_double_trampoline (id self, SEL sel, ...);
int64_t tovik_static_longret_trampoline (id self, SEL sel, ...);
// trampolines-x86.S: run the structure-result trampolines on a copy of the caller's frame and
// pop the hidden result address on return.
void tovik_x86_double_abi_stret_trampoline (void *result, id self, SEL sel, ...);
void tovik_static_x86_double_abi_stret_trampoline (void *result, id self, SEL sel, ...);
}

// One Objective-C call into managed code, as the marshaller sees it.
struct TovikCall {
	id self;
	SEL sel;
	// The caller's argument words after the selector.
	const uint32_t *args;
	// Words of the frame before args: receiver and selector, and a structure result's address.
	int32_t head_words;
	id signature; // NSMethodSignature
	int32_t n; // Objective-C arguments after the selector; negative without a signature
	int32_t frame_length;
	OrvaMethod *method;
	OrvaObject *method_object;
	int32_t semantic; // the description's semantic word
	OrvaObject *receiver; // the managed receiver; null for class methods and constructors
};

// Runs call->method with the converted arguments: checks the pairing of signature and method,
// converts, invokes through invoke (runtime invoke when null), writes out and ref objects back
// and disposes transient peers. Returns what invoke returned.
typedef OrvaObject *(*TovikInvokeFunc) (TovikCall *call, void **params, void *data);
OrvaObject *tovik_marshal_and_invoke (TovikCall *call, TovikInvokeFunc invoke, void *data);

// The runtime method of a description's method object.
OrvaMethod *tovik_description_method (OrvaObject *method_object);

#endif
