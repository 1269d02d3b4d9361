// The blocks app's native side, linked into the test launcher: a hand-built block as Objective-C
// code would pass it, and a caller that copies, runs and releases a block it was given.
#include <stdint.h>
#include <stdlib.h>

#include "platform/objc/blocks.h"

namespace {

struct FactorBlock {
	standin_block_literal header;
	int32_t factor;
};

int32_t copies;

int32_t
factor_invoke (FactorBlock *self, int32_t a)
{
	return a * self->factor;
}

void
factor_copy (void *, const void *)
{
	__atomic_add_fetch (&copies, 1, __ATOMIC_RELAXED);
}

void
factor_dispose (const void *)
{
}

const standin_block_descriptor factor_descriptor = { 0, sizeof (FactorBlock), factor_copy, factor_dispose, nullptr };

} // namespace

extern "C" {

// A block that is not a heap copy, multiplying by factor; the caller frees it.
void *
blk_app_factor_block (int32_t factor)
{
	FactorBlock *b = (FactorBlock *) malloc (sizeof (FactorBlock));
	standin_block_init (b, (void *) factor_invoke, &factor_descriptor, 0);
	b->factor = factor;
	return b;
}

int32_t
blk_app_copies (void)
{
	return __atomic_load_n (&copies, __ATOMIC_RELAXED);
}

// What an Objective-C method does with a block argument it keeps: copies it, runs the copy and
// releases it later.
int32_t
blk_app_call (void *block, int32_t x)
{
	standin_block_literal *copy = (standin_block_literal *) _Block_copy (block);
	int32_t r = ((int32_t (*) (void *, int32_t)) copy->invoke) (copy, x);
	_Block_release (copy);
	return r;
}
}
