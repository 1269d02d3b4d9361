// Blocks: the literal layout, the copy and release entry points, and a helper that builds
// literals by hand (C++ cannot write blocks).
//
// A literal starts with the header below; captured values follow it, and the descriptor's size
// covers the whole literal. A stack literal is copied to the heap by _Block_copy (its copy helper
// runs on the new copy when BLOCK_HAS_COPY_DISPOSE is set); copying a heap block counts one more
// reference; global blocks are never copied or freed. _Block_release at the last reference runs
// the dispose helper and frees the copy.
#ifndef ORVA_PLATFORM_OBJC_BLOCKS_H
#define ORVA_PLATFORM_OBJC_BLOCKS_H

#include <stdint.h>

#include "objc/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
	BLOCK_REFCOUNT_MASK = 0xfffe, // heap copies: the count, in units of 2
	BLOCK_NEEDS_FREE = 1 << 24, // a heap copy
	BLOCK_HAS_COPY_DISPOSE = 1 << 25, // the descriptor has copy and dispose helpers
	BLOCK_IS_GLOBAL = 1 << 28,
	BLOCK_HAS_SIGNATURE = 1 << 30, // the descriptor's signature is set
};

typedef struct standin_block_descriptor {
	unsigned long reserved;
	unsigned long size;
	void (*copy) (void *dst, const void *src);
	void (*dispose) (const void *block);
	const char *signature;
} standin_block_descriptor;

typedef struct standin_block_literal {
	void *isa;
	int flags; // read and changed atomically
	int reserved;
	void *invoke;
	const standin_block_descriptor *descriptor;
} standin_block_literal;

// The block classes: stack, heap and global literals have these as their isa.
extern struct objc_class _NSConcreteStackBlock;
extern struct objc_class _NSConcreteMallocBlock;
extern struct objc_class _NSConcreteGlobalBlock;

void *_Block_copy (const void *block);
void _Block_release (const void *block);

// Fills the header of a literal: a stack literal (its isa _NSConcreteStackBlock), or with
// is_global a global one. The flags announce the descriptor's helpers and signature.
void standin_block_init (void *literal, void *invoke, const standin_block_descriptor *descriptor,
        int is_global);
// The reference count of a heap copy (1 after the first copy); 0 for stack and global literals.
int standin_block_ref_count (const void *block);

#ifdef __cplusplus
}
#endif

#endif
