// Block bridging: the descriptor of managed-made literals with the helpers that tie a heap copy
// to its delegate, and delegates for blocks passed to managed methods, whose heap copies are
// released once the delegate is gone.
#include "blocks.h"

#include <pthread.h>

#include "bridge-init.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/reference-queue.h"
#include "orvaeg/orvaeg.h"
#include "platform/objc/blocks.h"

extern "C" {
const TovikBlockDescriptor qelvan_block_descriptor = {
	0, sizeof (TovikBlockLiteral), qelvan_copy_helper, qelvan_dispose_helper, NULL,
};
}

static_assert (sizeof (TovikBlockLiteral) == 28, "managed code builds literals of seven words");

namespace {

struct MethodAndPar {
	OrvaMethod *method;
	int32_t par;
};

pthread_mutex_t wrapper_hash_lock = PTHREAD_MUTEX_INITIALIZER;
// The variable is a collector root: the table's storage holds the creators.
OrvaGHashTable *tovik_wrapper_hash;
OrvaReferenceQueue *block_wrapper_queue;

guint
method_and_par_hash (gconstpointer key)
{
	return (guint) (uintptr_t) ((const MethodAndPar *) key)->method;
}

gboolean
method_and_par_compare (gconstpointer a, gconstpointer b)
{
	const MethodAndPar *x = (const MethodAndPar *) a;
	const MethodAndPar *y = (const MethodAndPar *) b;
	return x->method == y->method && x->par == y->par;
}

void
release_block (void *block)
{
	_Block_release (block);
}

// The creator lookup; an exception of the binding comes back through exc.
OrvaObject *
lookup_creator (OrvaMethod *method, int32_t index, OrvaObject **exc)
{
	MethodAndPar probe = { method, index };
	pthread_mutex_lock (&wrapper_hash_lock);
	if (!block_wrapper_queue)
		block_wrapper_queue = orva_gc_reference_queue_new (release_block);
	if (!tovik_wrapper_hash) {
		tovik_wrapper_hash = orva_g_hash_table_new_type (method_and_par_hash, method_and_par_compare,
		        ORVA_HASH_VALUE_GC);
		orva_gc_register_root ((char *) &tovik_wrapper_hash, sizeof (void *), NULL);
	}
	OrvaObject *found = (OrvaObject *) orva_g_hash_table_lookup (tovik_wrapper_hash, &probe);
	pthread_mutex_unlock (&wrapper_hash_lock);
	if (found)
		return found;

	// Outside the lock: the binding may run anything, also code that passes blocks.
	void *args [] = { orva_method_get_object (orva_domain_get (), method, NULL), &index };
	OrvaObject *creator = orva_runtime_invoke (tovik_runtime_get_wrapper_creator, NULL, args, exc);
	if (*exc)
		return NULL;

	MethodAndPar *key = (MethodAndPar *) orvaeg_malloc (sizeof (MethodAndPar));
	*key = probe;
	pthread_mutex_lock (&wrapper_hash_lock);
	// A thread that missed at the same time may have inserted the pair meanwhile: the table keeps
	// the key it has, so ours goes.
	gpointer old_key, old_value;
	if (orva_g_hash_table_lookup_extended (tovik_wrapper_hash, key, &old_key, &old_value)) {
		orvaeg_g_free (key);
		key = (MethodAndPar *) old_key;
	}
	orva_g_hash_table_insert (tovik_wrapper_hash, key, creator);
	pthread_mutex_unlock (&wrapper_hash_lock);
	return creator;
}

} // namespace

extern "C" {

const TovikBlockDescriptor *
qelvan_get_block_descriptor (void)
{
	return &qelvan_block_descriptor;
}

void
qelvan_copy_helper (void *dst, const void *src)
{
	const TovikBlockLiteral *s = (const TovikBlockLiteral *) src;
	TovikBlockLiteral *d = (TovikBlockLiteral *) dst;
	d->global_handle = orva_gchandle_new (orva_gchandle_get_target (s->local_handle), FALSE);
}

void
qelvan_dispose_helper (const void *block)
{
	TovikBlockLiteral *b = (TovikBlockLiteral *) block;
	orva_gchandle_free (b->global_handle);
	b->global_handle = (uint32_t) -1;
}

OrvaObject *
get_method_block_wrapper_creator (OrvaMethod *method, int32_t index)
{
	OrvaObject *exc = NULL;
	OrvaObject *creator = lookup_creator (method, index, &exc);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
	return creator;
}

OrvaObject *
get_delegate_for_block_parameter (OrvaMethod *method, int32_t index, void *block)
{
	if (!block)
		return NULL;
	void *copy = _Block_copy (block);
	// The copy belongs to no delegate until it is queued: a failing binding call drops it before
	// the exception goes on.
	OrvaObject *exc = NULL;
	OrvaObject *creator = lookup_creator (method, index, &exc);
	OrvaObject *delegate = NULL;
	if (!exc) {
		void *args [] = { creator, &copy };
		delegate = orva_runtime_invoke (tovik_runtime_create_block_proxy, NULL, args, &exc);
	}
	if (exc) {
		_Block_release (copy);
		orva_raise_exception ((OrvaException *) exc);
	}
	if (!delegate) {
		// Nothing to tie the copy to.
		_Block_release (copy);
		return NULL;
	}
	pthread_mutex_lock (&wrapper_hash_lock);
	orva_gc_reference_queue_add (block_wrapper_queue, delegate, copy);
	pthread_mutex_unlock (&wrapper_hash_lock);
	return delegate;
}

} // extern "C"
