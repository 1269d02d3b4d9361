/*
 * wrapper-info.cpp: the wrapper info record, the per-image wrapper tables and the
 * build-outside-the-lock, first-insertion-wins protocol every wrapper getter follows.
 */
#include "metadata/marshal/marshal.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"

// Creates wrapper tables on demand, finds and inserts wrappers in them, maps a wrapper back to the
// method it stands for, and drops entries when a method is freed. A getter obtains its table
// through orva_marshal_get_cache, tries orva_marshal_find_in_cache and, on a miss, can hand its
// builder to orva_mb_create_and_cache_full. Slot 1 of a wrapper's method_data ties the two ends
// together: it is filled before the wrapper enters a table and read back by
// orva_marshal_method_from_wrapper.
static OrvaegHashTable *
get_cache (OrvaegHashTable **var, OrvaegHashFunc hash_func, OrvaegEqualFunc equal_func)
{
	OrvaegHashTable *t = __atomic_load_n (var, __ATOMIC_ACQUIRE);
	if (t)
		return t;
	orva_marshal_lock ();
	// Another thread may have stored a table between the unlocked load and the lock, so the slot
	// is tested again; replacing a stored table would lose its entries.
	if (!*var) {
		OrvaegHashTable *cache = orvaeg_g_hash_table_new (hash_func, equal_func);
		/* a reader that sees the pointer sees a complete table */
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		__atomic_store_n (var, cache, __ATOMIC_RELEASE);
	}
	orva_marshal_unlock ();
	return *var;
}

extern "C" OrvaegHashTable *
orva_marshal_get_cache (OrvaegHashTable **var, OrvaegHashFunc hash_func, OrvaegEqualFunc equal_func)
{
	return get_cache (var, hash_func, equal_func);
}

// A NULL result means there is no wrapper yet. The lock is dropped before returning, so a miss can
// be stale by the time the caller acts on it, and whoever inserts must look again under the lock.
extern "C" gpointer
orva_marshal_find_in_cache (OrvaegHashTable *cache, gpointer key)
{
	orva_marshal_lock ();
	gpointer res = orvaeg_g_hash_table_lookup (cache, key);
	orva_marshal_unlock ();
	return res;
}

// Returns the wrapper cached under key, building it from mb if there is none. *out_found tells
// whether the result was already there, in which case info is not attached to it. The builder
// stays with the caller, who still has to free it.
extern "C" OrvaMethod *
orva_mb_create_and_cache_full (OrvaegHashTable *cache, gpointer key, OrvaMethodBuilder *mb,
        OrvaMethodSignature *sig, int max_stack, OrvaWrapperInfo *info,
        gboolean *out_found)
{
	if (out_found)
		*out_found = FALSE;

	orva_marshal_lock ();
	OrvaMethod *res = (OrvaMethod *) orvaeg_g_hash_table_lookup (cache, key);
	orva_marshal_unlock ();
	if (res) {
		if (out_found)
			*out_found = TRUE;
		return res;
	}

	OrvaMethod *newm = orva_mb_create_method (mb, sig, max_stack);
	orva_marshal_lock ();
	// The lock was released while the method was built, so another thread may have inserted its
	// own. That one wins and newm, which nobody else has seen, is freed.
	res = (OrvaMethod *) orvaeg_g_hash_table_lookup (cache, key);
	if (res) {
		if (out_found)
			*out_found = TRUE;
		orva_marshal_unlock ();
		orva_free_method (newm);
		return res;
	}
	// Slot 1 must be set before the insert makes the method visible to other threads. Without an
	// info record it holds the key itself, which is what orva_marshal_method_from_wrapper expects
	// of, say, a synchronized wrapper keyed by its method.
	if (newm->wrapper_type != ORVA_WRAPPER_NONE && newm->wrapper_type != ORVA_WRAPPER_DYNAMIC_METHOD) {
		gpointer *data = (gpointer *) ((OrvaMethodWrapper *) newm)->method_data;
		data [1] = info ? (gpointer) info : key;
	}
	orvaeg_g_hash_table_insert (cache, key, newm);
	orva_marshal_unlock ();
	return newm;
}

extern "C" OrvaMethod *
orva_mb_create_and_cache (OrvaegHashTable *cache, gpointer key, OrvaMethodBuilder *mb,
        OrvaMethodSignature *sig, int max_stack)
{
	return orva_mb_create_and_cache_full (cache, key, mb, sig, max_stack, NULL, NULL);
}

// Inflates def over ctx before taking the lock, then files the result under the class of
// orig_method, not under the method. If another thread got there first, its instance is returned.
extern "C" OrvaMethod *
cache_generic_delegate_wrapper (OrvaegHashTable *cache, OrvaMethod *orig_method, OrvaMethod *def,
        OrvaGenericContext *ctx)
{
	OrvaMethod *inst = orva_class_inflate_generic_method (def, ctx);
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
	orva_marshal_lock ();
	OrvaMethod *res = (OrvaMethod *) orvaeg_g_hash_table_lookup (cache, orig_method->klass);
	if (!res) {
		orvaeg_g_hash_table_insert (cache, orig_method->klass, inst);
		res = inst;
	}
	orva_marshal_unlock ();
	return res;
}

// Looks for a wrapper of the exact class first, then for one of the generic definition's class,
// which it inflates and caches. NULL means that neither exists and the caller has to build the
// definition's wrapper.
extern "C" OrvaMethod *
check_generic_delegate_wrapper_cache (OrvaegHashTable *cache, OrvaMethod *orig_method, OrvaMethod *def_method,
        OrvaGenericContext *ctx)
{
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, orig_method->klass);
	if (res)
		return res;
	OrvaMethod *def = (OrvaMethod *) orva_marshal_find_in_cache (cache, def_method->klass);
	if (!def)
		return NULL;
	return cache_generic_delegate_wrapper (cache, orig_method, def, ctx);
}

extern "C" OrvaWrapperInfo *
orva_marshal_get_wrapper_info (OrvaMethod *wrapper)
{
	orvaeg_assert (wrapper->wrapper_type);
	return (OrvaWrapperInfo *) orva_method_get_wrapper_data (wrapper, 1);
}

extern "C" void
orva_marshal_set_wrapper_info (OrvaMethod *method, gpointer data)
{
	if (method->wrapper_type == ORVA_WRAPPER_NONE || method->wrapper_type == ORVA_WRAPPER_DYNAMIC_METHOD)
		return;
	gpointer *datav = (gpointer *) ((OrvaMethodWrapper *) method)->method_data;
	datav [1] = data;
}

// Plain and dynamic methods come back unchanged. For runtime-invoke and managed-to-native wrappers
// the info subtype decides whether d1 holds a method; a shared runtime-invoke wrapper serves many
// methods, so it yields NULL.
extern "C" OrvaMethod *
orva_marshal_method_from_wrapper (OrvaMethod *wrapper)
{
	OrvaWrapperInfo *info;
	switch (wrapper->wrapper_type) {
	case ORVA_WRAPPER_NONE:
	case ORVA_WRAPPER_DYNAMIC_METHOD:
		return wrapper;
	case ORVA_WRAPPER_RUNTIME_INVOKE:
		info = orva_marshal_get_wrapper_info (wrapper);
		if (info && (info->subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_DIRECT || info->subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_VIRTUAL))
			return info->d1.method;
		return NULL;
	case ORVA_WRAPPER_MANAGED_TO_NATIVE:
		info = orva_marshal_get_wrapper_info (wrapper);
		if (info && (info->subtype == WRAPPER_SUBTYPE_NONE || info->subtype == WRAPPER_SUBTYPE_NATIVE_FUNC_AOT || info->subtype == WRAPPER_SUBTYPE_PINVOKE))
			return info->d1.method;
		return NULL;
	case ORVA_WRAPPER_REMOTING_INVOKE:
	case ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK:
	case ORVA_WRAPPER_XDOMAIN_INVOKE:
	case ORVA_WRAPPER_SYNCHRONIZED:
	case ORVA_WRAPPER_UNBOX: {
		OrvaMethod *m = (OrvaMethod *) orva_method_get_wrapper_data (wrapper, 1);
		if (!m)
			return wrapper;
		// Slot 1 then holds the generic method, so it is inflated with the wrapper's own context
		// to reach the matching instance.
		if (wrapper->is_inflated)
			return orva_class_inflate_generic_method (m, orva_method_get_context (wrapper));
		return m;
	}
	default:
		return NULL;
	}
}

extern "C" OrvaClass *
orva_marshal_wrapper_owner_class (OrvaImage *image)
{
	/* Dynamic images have no wrapper class of their own here: their module type serves. A
	 * module type that does not load (a damaged TypeDef row) leaves the wrappers to Object,
	 * which already owns those of the shared signatures. */
	OrvaClass *klass = orva_class_get (image, 0x02000001);
	if (!klass) {
		// The failure is dealt with here by falling back to Object, so the pending loader error
		// must not reach a later, unrelated check.
		orva_loader_clear_error ();
		return orva_defaults.object_class;
	}
	return klass;
}

static gboolean
pair_matches_method (gpointer key, gpointer, gpointer user_data)
{
	return ((SignatureMethodPair *) key)->method == (OrvaMethod *) user_data;
}

static gboolean
pair_matches_signature (gpointer key, gpointer, gpointer user_data)
{
	return orva_metadata_signature_equal (((SignatureMethodPair *) key)->sig, (OrvaMethodSignature *) user_data);
}

extern "C" void
orva_marshal_free_dynamic_wrappers (OrvaMethod *method)
{
	orvaeg_assert (method->dynamic);
	OrvaImage *image = method->klass->image;
	OrvaWrapperCaches *c = image->wrapper_caches;
	if (!c)
		return;
	// Before the marshal mutex is initialised there is nothing to lock, so the removals run
	// without it.
	if (marshal_mutex_initialized)
		orva_marshal_lock ();
	if (c->runtime_invoke_by_method)
		orvaeg_g_hash_table_remove (c->runtime_invoke_by_method, method);
	// The pair key also contains a signature, so the method alone cannot be looked up; the table
	// is scanned for every pair that names it.
	if (c->invoke_callvirt_by_pair)
		orvaeg_g_hash_table_foreach_remove (c->invoke_callvirt_by_pair, pair_matches_method, method);
	if (c->invoke_bound_by_signature && method->signature)
		orvaeg_g_hash_table_remove (c->invoke_bound_by_signature, method->signature);
	if (marshal_mutex_initialized)
		orva_marshal_unlock ();
}

// Has to run while the method and its signature are still alive, since both serve as lookup keys
// below.
extern "C" void
orva_marshal_free_inflated_wrappers (OrvaMethod *method)
{
	orvaeg_assert (method->is_inflated);
	if (!marshal_mutex_initialized)
		return;
	OrvaWrapperCaches *c = method->klass->image->wrapper_caches;
	if (!c)
		return;
	orva_marshal_lock ();
	OrvaMethodSignature *sig = method->signature;
	if (sig) {
		OrvaegHashTable *by_sig [] = { c->begin_invoke_by_signature, c->end_invoke_by_signature, c->invoke_by_signature,
			c->runtime_invoke_by_signature, c->runtime_invoke_vtype_by_signature };
		for (OrvaegHashTable *t : by_sig)
			if (t)
				orvaeg_g_hash_table_remove (t, sig);
		if (c->invoke_callvirt_by_pair)
			orvaeg_g_hash_table_foreach_remove (c->invoke_callvirt_by_pair, pair_matches_signature, sig);
	}
	OrvaegHashTable *by_method [] = { c->runtime_invoke_by_method, c->managed_wrapper_by_method,
		c->native_wrapper_by_method, c->synchronized_by_method, c->unbox_by_method,
		c->thunk_invoke_by_method, c->native_func_aot_by_invoke };
	for (OrvaegHashTable *t : by_method)
		if (t)
			orvaeg_g_hash_table_remove (t, method);
	orva_marshal_unlock ();
}
