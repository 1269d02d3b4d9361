/*
 * wrapper-casts.cpp: cast wrappers the front end calls or inlines. The two with a cache take a
 * per-call-site word holding the vtable of the last object checked there (bit 0 set when that
 * check failed), so a site that keeps seeing one class answers with a load and a compare. The
 * per-class wrappers carry an interface test for the front end to inline.
 */
#include <stddef.h>

#include "metadata/types/class-internals.h"
#include "metadata/marshal/il-builder.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/types/type-records.h"

// Builds small IL methods that perform casts, creating each on first request and keeping it for
// later ones. The two cached-check wrappers live in process-wide globals: a getter reads its
// global, emits the body on a miss, has it finished with signature and subtype, and publishes it
// by compare-and-swap. The per-class getters instead keep their wrappers in tables belonging to
// the class's image, keyed by the class pointer. In each body branches are emitted first and
// patched once their target position is reached, so the order of the emit calls is the layout of
// the code.
static OrvaMethod *castclass_with_cache;
static OrvaMethod *isinst_with_cache;

/* static Object (Object obj, IntPtr class, IntPtr cache) */
static OrvaMethodSignature *
cache_wrapper_signature (void)
{
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 3);
	sig->ret = &orva_defaults.object_class->byval_arg;
	sig->params [0] = &orva_defaults.object_class->byval_arg;
	sig->params [1] = &orva_defaults.int_class->byval_arg;
	sig->params [2] = &orva_defaults.int_class->byval_arg;
	return sig;
}

/* Publishes a built wrapper into its global; a thread that loses frees its own. */
static OrvaMethod *
publish (OrvaMethod **global, OrvaMethod *built)
{
	// The swap succeeds only while the global is still NULL. On failure it writes the winner's
	// pointer into expected, which is why expected can be returned without another load.
	OrvaMethod *expected = NULL;
	if (__atomic_compare_exchange_n (global, &expected, built, FALSE, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
		return built;
	orva_free_method (built);
	return expected;
}

// Takes over the builder and frees it, so a caller must have emitted its whole body first. The
// subtype record is attached before the method is returned for publishing, so a thread that finds
// the global set also finds the record.
static OrvaMethod *
finish_cache_wrapper (OrvaMethodBuilder *mb, int subtype)
{
	OrvaMethod *res = orva_mb_create_method (mb, cache_wrapper_signature (), 8);
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
	info->subtype = subtype;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	return res;
}

extern "C" OrvaMethod *
orva_marshal_get_castclass_with_cache (void)
{
	OrvaMethod *cached = (OrvaMethod *) __atomic_load_n (&castclass_with_cache, __ATOMIC_ACQUIRE);
	if (cached)
		return cached;
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, "__castclass_with_cache", ORVA_WRAPPER_CASTCLASS);
	int vt = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);

	// A null reference passes a cast, so it leaves before the vtable load, which would dereference
	// the object.
	orva_mb_emit_ldarg (mb, 0);
	guint32 to_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	orva_mb_emit_object_vtable (mb, 0);
	orva_mb_emit_stloc (mb, vt);
	/* the site saw this vtable pass last time */
	orva_mb_emit_ldarg (mb, 2);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	orva_mb_emit_ldloc (mb, vt);
	guint32 to_slow = orva_mb_emit_branch (mb, ORVA_CEE_BNE_UN);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	/* SLOW */
	orva_mb_patch_branch (mb, to_slow);
	// The full check gets the class from argument 1. Only its success is needed here, so the
	// result is consumed by the branch and the object is loaded again for returning.
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldarg (mb, 1);
	orva_mb_emit_icall (mb, (gpointer) orva_object_isinst);
	guint32 to_fail = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	// Stores the plain vtable, with bit 0 clear, after a success. If class A passes and B follows
	// at the same site, B misses, takes the slow path and replaces A when it passes too.
	orva_mb_emit_ldarg (mb, 2);
	orva_mb_emit_ldloc (mb, vt);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	/* FAIL: the cache keeps its word */
	orva_mb_patch_branch (mb, to_fail);
	orva_mb_emit_exception (mb, "InvalidCastException", NULL);
	/* NULL */
	orva_mb_patch_branch (mb, to_null);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	return publish (&castclass_with_cache, finish_cache_wrapper (mb, WRAPPER_SUBTYPE_CASTCLASS_WITH_CACHE));
}

extern "C" OrvaMethod *
orva_marshal_get_isinst_with_cache (void)
{
	OrvaMethod *cached = (OrvaMethod *) __atomic_load_n (&isinst_with_cache, __ATOMIC_ACQUIRE);
	if (cached)
		return cached;
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, "__isinst_with_cache", ORVA_WRAPPER_CASTCLASS);
	int vt = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	int word = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);

	orva_mb_emit_ldarg (mb, 0);
	guint32 to_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	orva_mb_emit_object_vtable (mb, 0);
	orva_mb_emit_stloc (mb, vt);
	// The word is read once into a local, because another thread may rewrite the site's cache
	// between the comparison and the test of bit 0. Both tests must look at the same value.
	orva_mb_emit_ldarg (mb, 2);
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	orva_mb_emit_stloc (mb, word);
	/* (word & ~1) == vtable: the site has the answer */
	orva_mb_emit_ldloc (mb, word);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4);
	orva_mb_emit_i4 (mb, -2);
	orva_mb_emit_byte (mb, ORVA_CEE_CONV_U);
	orva_mb_emit_byte (mb, ORVA_CEE_AND);
	orva_mb_emit_ldloc (mb, vt);
	guint32 to_slow = orva_mb_emit_branch (mb, ORVA_CEE_BNE_UN);
	// On a vtable match, bit 0 tells the two answers apart: clear returns the object, set returns
	// null.
	orva_mb_emit_ldloc (mb, word);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	orva_mb_emit_byte (mb, ORVA_CEE_CONV_U);
	orva_mb_emit_byte (mb, ORVA_CEE_AND);
	guint32 to_neg = orva_mb_emit_branch (mb, ORVA_CEE_BRTRUE);
	orva_mb_emit_ldarg (mb, 0);
	guint32 to_ret = orva_mb_emit_branch (mb, ORVA_CEE_BR);
	orva_mb_patch_branch (mb, to_neg);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	orva_mb_patch_branch (mb, to_ret);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	/* SLOW */
	orva_mb_patch_branch (mb, to_slow);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldarg (mb, 1);
	orva_mb_emit_icall (mb, (gpointer) orva_object_isinst);
	guint32 to_fail = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	orva_mb_emit_ldarg (mb, 2);
	orva_mb_emit_ldloc (mb, vt);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	/* FAIL: remember the negative answer */
	orva_mb_patch_branch (mb, to_fail);
	// The stored word is the vtable with bit 0 set, which needs that bit to be clear in every
	// vtable address. For a vtable at 0x1000 the word becomes 0x1001. Control then falls through
	// to the null result.
	orva_mb_emit_ldarg (mb, 2);
	orva_mb_emit_ldloc (mb, vt);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	orva_mb_emit_byte (mb, ORVA_CEE_CONV_U);
	orva_mb_emit_byte (mb, ORVA_CEE_OR);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
	/* NULL */
	orva_mb_patch_branch (mb, to_null);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	return publish (&isinst_with_cache, finish_cache_wrapper (mb, WRAPPER_SUBTYPE_ISINST_WITH_CACHE));
}

/* static Object (Object), shared by the per-class wrappers */
static OrvaMethodSignature *
one_object_signature (void)
{
	static OrvaMethodSignature *sig;
	OrvaMethodSignature *s = (OrvaMethodSignature *) __atomic_load_n (&sig, __ATOMIC_ACQUIRE);
	if (s)
		return s;
	s = orva_metadata_signature_alloc (orva_defaults.corlib, 1);
	s->ret = &orva_defaults.object_class->byval_arg;
	s->params [0] = &orva_defaults.object_class->byval_arg;
	s->pinvoke = 0;
	/* racing first callers may each make one: equal signatures, either is kept */
	__atomic_store_n (&sig, s, __ATOMIC_RELEASE);
	return s;
}

// Drops the three low bits, which carry little information in an aligned pointer: 0x1008 hashes to
// 0x201 and 0x1010 to 0x202.
static guint
class_hash (gconstpointer key)
{
	return (guint) ((gsize) key >> 3);
}

// Returns the object if it is an instance of the class, otherwise null. A miss builds the body and
// hands it to the table under the class, and the method returned is the one the caching call
// answers with.
extern "C" OrvaMethod *
orva_marshal_get_isinst (OrvaClass *klass)
{
	OrvaegHashTable *cache = orva_marshal_get_cache (&orva_image_get_wrapper_caches (klass->image)->isinst_by_class,
	        class_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, klass);
	if (res)
		return res;
	char *name = orvaeg_g_strdup_printf ("__isinst_wrapper_%s", klass->name);
	// The name is formatted on the heap and released right after the builder is made. Two classes
	// with the same short name give equal wrapper names, which does no harm because the lookup
	// goes by class pointer.
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, name, ORVA_WRAPPER_ISINST);
	orvaeg_g_free (name);
	mb->method->save_lmf = 1;
	/* ldarg.0; orva_cisinst K; brfalse YES; ldnull; br END; YES: ldarg.0; END: ret */
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_CISINST), klass);
	// The test leaves zero on the stack for a match, so brfalse is the success branch here. Both
	// paths reach the final ret with exactly one reference on the stack.
	guint32 to_yes = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	guint32 to_end = orva_mb_emit_branch (mb, ORVA_CEE_BR);
	orva_mb_patch_branch (mb, to_yes);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_patch_branch (mb, to_end);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	res = orva_mb_create_and_cache (cache, klass, mb, one_object_signature (), 17);
	orva_mb_free (mb);
	return res;
}

extern "C" OrvaMethod *
orva_marshal_get_castclass (OrvaClass *klass)
{
	OrvaegHashTable *cache = orva_marshal_get_cache (&orva_image_get_wrapper_caches (klass->image)->castclass_by_class,
	        class_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, klass);
	if (res)
		return res;
	char *name = orvaeg_g_strdup_printf ("__castclass_wrapper_%s", klass->name);
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, name, ORVA_WRAPPER_CASTCLASS);
	orvaeg_g_free (name);
	mb->method->save_lmf = 1;
	/* ldarg.0; orva_ccastclass K; pop; ldarg.0; ret */
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_CCASTCLASS), klass);
	// The cast opcode is used for its check, so its result is dropped and the original argument is
	// returned instead.
	orva_mb_emit_byte (mb, ORVA_CEE_POP);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	// The record comes from the class's own image, the same one that holds the table with the
	// wrapper.
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (klass->image, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_NONE;
	res = orva_mb_create_and_cache_full (cache, klass, mb, one_object_signature (), 17, info, NULL);
	orva_mb_free (mb);
	return res;
}
