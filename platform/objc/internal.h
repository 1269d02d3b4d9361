// Records of the Objective-C runtime shared by its own files (not a public header).
#ifndef ORVA_PLATFORM_OBJC_INTERNAL_H
#define ORVA_PLATFORM_OBJC_INTERNAL_H

#include <atomic>
#include <stdint.h>

#include "objc/runtime.h"

struct objc_method {
	SEL name;
	const char *types;
	IMP imp; // read and written atomically (method_setImplementation)
};

struct objc_ivar {
	const char *name;
	const char *types;
	ptrdiff_t offset;
	size_t size;
	size_t align;
};

struct objc_property {
	const char *name;
	const char *attributes;
};

// A class's own methods: the list in the order added, and an open-addressing index by selector.
// Published whole with a release store; a larger copy replaces it and the old one stays readable.
struct standin_method_table {
	uint32_t count;
	uint32_t mask;
	Method *slots; // mask + 1 entries, NULL where empty
	Method list [1]; // count entries
};

struct standin_property_list {
	uint32_t count;
	objc_property_t list [1];
};

enum : uint32_t {
	STANDIN_CLS_META = 1u << 0,
	STANDIN_CLS_REGISTERED = 1u << 1,
	STANDIN_CLS_IMMORTAL = 1u << 2, // instances have no counted prefix
	STANDIN_CLS_ZOMBIE = 1u << 3,
};

struct objc_class {
	Class isa;
	Class superclass;
	const char *name;
	std::atomic<uint32_t> info;
	uint32_t instance_size;
	uint32_t instance_align;
	std::atomic<standin_method_table *> methods;
	std::atomic<standin_property_list *> properties;
	Ivar *ivars; // own variables; fixed once registered
	uint32_t ivar_count;
	uint32_t ivar_capacity;
};

// The hidden prefix of a counted object; 16 bytes keep the object 16-byte aligned.
struct standin_object_header {
	std::atomic<int32_t> refs;
	Class zombie_of; // the class an object had before it became a zombie
	uint32_t unused [2];
};

static inline standin_object_header *
standin_header_of (id obj)
{
	return reinterpret_cast<standin_object_header *> (obj) - 1;
}

static inline bool
standin_is_immortal (id obj)
{
	return (obj->isa->info.load (std::memory_order_relaxed) & STANDIN_CLS_IMMORTAL) != 0;
}

// Set-up of the runtime (idempotent, thread-safe) and of each file's classes, in order.
void standin_runtime_ensure (void);
void standin_nsobject_setup (void);
void standin_exception_setup (void);
void standin_blocks_setup (void);
void standin_signature_setup (void);

// A class pair whose class record is given (static storage), registered at once.
Class standin_class_define_static (Class storage, const char *name, Class superclass);
void standin_add_methods (Class cls, const standin_method_def *defs);

extern Class standin_NSObject;
extern Class standin_NSMethodSignature;

// The unrecognized-selector exception (does not return).
[[noreturn]] void standin_unrecognized_selector (id self, SEL sel);

#endif
