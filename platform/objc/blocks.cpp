// The blocks runtime: copies, reference counts and the three block classes.
#include <stdlib.h>
#include <string.h>

#include "objc/blocks.h"
#include "objc/internal.h"

// Copies, releases and counts blocks, keeping the count in the literal's own flags word.
// _Block_copy turns a stack literal into a counted heap copy and _Block_release undoes it; the
// methods of the block classes forward to these two or use the same counting helpers. A literal
// from standin_block_init starts as stack or global, and BLOCK_NEEDS_FREE, which the heap copy
// gains, decides from then on whether references are counted at all.
struct objc_class _NSConcreteStackBlock;
struct objc_class _NSConcreteMallocBlock;
struct objc_class _NSConcreteGlobalBlock;

namespace {

standin_block_literal *
literal (const void *block)
{
	return (standin_block_literal *) block;
}

int
load_flags (const standin_block_literal *b)
{
	return __atomic_load_n (&b->flags, __ATOMIC_ACQUIRE);
}

// Counts saturate: a block copied 32767 times stays forever.
void
heap_retain (standin_block_literal *b)
{
	int old = load_flags (b);
	for (;;) {
		if ((old & BLOCK_REFCOUNT_MASK) == BLOCK_REFCOUNT_MASK)
			return;
		// One reference is 2, since bit 0 lies outside the mask: count bits 0x0002 become 0x0004.
		// A failed exchange reloads old, so the next pass tests for saturation afresh.
		if (__atomic_compare_exchange_n (&b->flags, &old, old + 2, true, __ATOMIC_ACQ_REL,
		            __ATOMIC_ACQUIRE))
			return;
	}
}

// True when the last reference went.
bool
heap_release (standin_block_literal *b)
{
	int old = load_flags (b);
	for (;;) {
		int count = old & BLOCK_REFCOUNT_MASK;
		// A saturated count no longer knows its owners and must not fall; taking 2 from a count of
		// 0 would borrow from the flag bits above.
		if (count == BLOCK_REFCOUNT_MASK || count == 0)
			return false;
		if (__atomic_compare_exchange_n (&b->flags, &old, old - 2, true, __ATOMIC_ACQ_REL,
		            __ATOMIC_ACQUIRE))
			return count == 2;
	}
}

// Blocks have no counted prefix: the block classes count through the flags word.
id
block_retain (id self, SEL)
{
	standin_block_literal *b = literal (self);
	// A stack block comes back uncounted, so a retain does not prolong its life; that takes a
	// copy.
	if (load_flags (b) & BLOCK_NEEDS_FREE)
		heap_retain (b);
	return self;
}

void
block_release (id self, SEL)
{
	_Block_release (self);
}

id
block_copy (id self, SEL)
{
	return (id) _Block_copy (self);
}

NSUInteger
block_retainCount (id self, SEL)
{
	standin_block_literal *b = literal (self);
	if (!(load_flags (b) & BLOCK_NEEDS_FREE))
		return NSUIntegerMax;
	return (NSUInteger) standin_block_ref_count (self);
}

} // namespace

void
standin_blocks_setup (void)
{
	static const standin_method_def methods [] = {
		{ "retain", STANDIN_FN_CAST (IMP, block_retain), "@8@0:4" },
		{ "release", STANDIN_FN_CAST (IMP, block_release), "Vv8@0:4" },
		{ "copy", STANDIN_FN_CAST (IMP, block_copy), "@8@0:4" },
		{ "retainCount", STANDIN_FN_CAST (IMP, block_retainCount), "I8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	Class block = standin_class_define ("NSBlock", standin_NSObject, 0, methods, nullptr);
	// Literals name these records by address as their isa, so the classes are built in place,
	// under the one superclass that holds the methods.
	standin_class_define_static (&_NSConcreteStackBlock, "__NSStackBlock__", block);
	standin_class_define_static (&_NSConcreteMallocBlock, "__NSMallocBlock__", block);
	standin_class_define_static (&_NSConcreteGlobalBlock, "__NSGlobalBlock__", block);
	// Inherited NSObject methods such as autorelease then leave global literals alone.
	standin_class_make_instances_immortal (&_NSConcreteGlobalBlock);
}

extern "C" {

void *
_Block_copy (const void *block)
{
	if (!block)
		return nullptr;
	standin_block_literal *b = literal (block);
	int flags = load_flags (b);
	if (flags & BLOCK_NEEDS_FREE) {
		heap_retain (b);
		return b;
	}
	if (flags & BLOCK_IS_GLOBAL)
		return b;
	// A stack literal: move it to the heap with a count of 1, then let its helper copy what it
	// captured (the helper sees the new block's final header).
	standin_runtime_ensure ();
	size_t size = b->descriptor->size;
	standin_block_literal *r = (standin_block_literal *) malloc (size);
	if (!r)
		return nullptr;
	memcpy (r, b, size);
	r->isa = &_NSConcreteMallocBlock;
	// Drops stray count bits and sets one reference. BLOCK_HAS_COPY_DISPOSE carries over, because
	// _Block_release reads it from the copy.
	r->flags = (flags & ~BLOCK_REFCOUNT_MASK) | BLOCK_NEEDS_FREE | 2;
	if ((flags & BLOCK_HAS_COPY_DISPOSE) && b->descriptor->copy)
		b->descriptor->copy (r, b);
	return r;
}

void
_Block_release (const void *block)
{
	if (!block)
		return;
	standin_block_literal *b = literal (block);
	if (!(load_flags (b) & BLOCK_NEEDS_FREE))
		return;
	if (!heap_release (b))
		return;
	// The dispose helper needs the captured values, so it runs before the memory goes.
	if ((load_flags (b) & BLOCK_HAS_COPY_DISPOSE) && b->descriptor->dispose)
		b->descriptor->dispose (b);
	free (b);
}

void
standin_block_init (void *lit, void *invoke, const standin_block_descriptor *descriptor,
        int is_global)
{
	standin_runtime_ensure ();
	standin_block_literal *b = literal (lit);
	b->isa = is_global ? &_NSConcreteGlobalBlock : &_NSConcreteStackBlock;
	int flags = is_global ? BLOCK_IS_GLOBAL : 0;
	// Either helper sets the flag, so copy and release also test the pointer they call.
	if (descriptor->copy || descriptor->dispose)
		flags |= BLOCK_HAS_COPY_DISPOSE;
	if (descriptor->signature)
		flags |= BLOCK_HAS_SIGNATURE;
	b->flags = flags;
	b->reserved = 0;
	b->invoke = invoke;
	b->descriptor = descriptor;
}

int
standin_block_ref_count (const void *block)
{
	const standin_block_literal *b = literal (block);
	int flags = load_flags (b);
	if (!(flags & BLOCK_NEEDS_FREE))
		return 0;
	// Count bits of 0x0006 give 3.
	return (flags & BLOCK_REFCOUNT_MASK) >> 1;
}

} // extern "C"
