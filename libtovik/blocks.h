// blocks.h: blocks made by managed code from delegates, and delegates made for blocks that
// Objective-C passes to managed methods.
#ifndef TOVIK_BLOCKS_H
#define TOVIK_BLOCKS_H

#include <stdint.h>

#include "metadata/runtime/object-internals.h"

extern "C" {
// The descriptor of every literal managed code builds: its size covers the seven words of
// TovikBlockLiteral, and its helpers give each heap copy a strong handle of its own.
struct TovikBlockDescriptor {
	uint32_t reserved;
	uint32_t size;
	void (*copy) (void *dst, const void *src);
	void (*dispose) (const void *block);
	const char *signature;
};

// A literal built by managed code: the blocks runtime's header and the bridge's two handles.
struct TovikBlockLiteral {
	void *isa;
	int32_t flags;
	int32_t reserved;
	void *invoke;
	const TovikBlockDescriptor *descriptor;
	uint32_t local_handle; // the delegate, valid while the literal as managed code made it lives
	uint32_t global_handle; // owned by a heap copy; -1 once disposed
};

extern const TovikBlockDescriptor qelvan_block_descriptor;

const TovikBlockDescriptor *qelvan_get_block_descriptor (void);
void qelvan_copy_helper (void *dst, const void *src);
void qelvan_dispose_helper (const void *block);

// A managed delegate that runs block (or null for a null block). The block is copied; the copy
// is released once the delegate has been collected.
OrvaObject *get_delegate_for_block_parameter (OrvaMethod *method, int32_t index, void *block);
// The binding's creator for the delegate of parameter index of method, asked once per pair.
OrvaObject *get_method_block_wrapper_creator (OrvaMethod *method, int32_t index);
}

#endif
