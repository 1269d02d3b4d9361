/*
 * wrapper-delegates.cpp: the bodies of a delegate type's Invoke, BeginInvoke and EndInvoke. The
 * Invoke wrapper walks the multicast chain and calls each delegate in the form its method needs
 * (with a target, static, open instance, closed over null, static bound to its first argument);
 * the asynchronous pair hands the call to the thread pool through two runtime functions.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/marshal.h"
#include "metadata/class-internals.h"
#include "metadata/class-services.h"
#include "metadata/class-setup.h"
#include "metadata/exception.h"
#include "metadata/generic-sets.h"
#include "metadata/invoke.h"
#include "metadata/object.h"
#include "metadata/metadata-internals.h"
#include "metadata/method-records.h"
#include "metadata/object-internals.h"
#include "metadata/table-lookups.h"
#include "metadata/type-records.h"

#define METHOD_ATTRIBUTE_STATIC 0x0010

extern "C" {
// Both are called from the generated wrappers. Each entry of params is the address of an argument,
// not its value, as laid out by orva_mb_emit_save_args.
OrvaObject *orva_delegate_begin_invoke (OrvaObject *delegate, gpointer *params);
OrvaObject *orva_delegate_end_invoke (OrvaObject *delegate, gpointer *params);
}

// Together with signature_equal this makes signatures match by content, so delegate types with
// equal signatures share one wrapper.
static guint
signature_hash (gconstpointer sig)
{
	return orva_signature_hash ((OrvaMethodSignature *) sig);
}

static gboolean
signature_equal (gconstpointer a, gconstpointer b)
{
	return orva_metadata_signature_equal ((OrvaMethodSignature *) a, (OrvaMethodSignature *) b);
}

// The method is hashed by address and compared by identity in pair_equal, while the signature goes
// by content in both, so equal pairs get equal hashes.
static guint
pair_hash (gconstpointer key)
{
	const SignatureMethodPair *pair = (const SignatureMethodPair *) key;
	return orva_signature_hash (pair->sig) ^ orva_aligned_addr_hash (pair->method);
}

static gboolean
pair_equal (gconstpointer a, gconstpointer b)
{
	const SignatureMethodPair *p1 = (const SignatureMethodPair *) a, *p2 = (const SignatureMethodPair *) b;
	return p1->method == p2->method && orva_metadata_signature_equal (p1->sig, p2->sig);
}

// Works on a duplicate because the signature passed in is shared with the delegate's method and
// may be a cache key; clearing hasthis in place would change both.
static OrvaMethodSignature *
signature_without_this (OrvaImage *image, OrvaMethodSignature *sig)
{
	OrvaMethodSignature *res = orva_metadata_signature_dup_full (image, sig);
	res->hasthis = FALSE;
	return res;
}

static void
emit_not_taken (OrvaMethodBuilder *mb)
{
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_NOT_TAKEN));
}

// Both ends are included, and nothing is emitted when last is below first, as with (1, 0) for an
// Invoke without parameters.
static void
emit_ldargs (OrvaMethodBuilder *mb, int first, int last)
{
	for (int i = first; i <= last; ++i)
		orva_mb_emit_ldarg (mb, i);
}

/* ldarg.0, the delegate's method_ptr, ldind.i */
static void
emit_method_ptr (OrvaMethodBuilder *mb)
{
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldflda (mb, offsetof (OrvaDelegate, method_ptr));
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
}

// The variant fixes the cache, its key, the wrapper's name and the call that is emitted. PLAIN and
// GENERIC test the target at run time; the other three are picked from the delegate instance and
// are built for its method.
typedef enum {
	INVOKE_PLAIN,
	INVOKE_GENERIC,
	INVOKE_CALLVIRT,
	INVOKE_CLOSED_OVER_NULL,
	INVOKE_BOUND
} InvokeVariant;

// Picks a variant, looks for a cached wrapper and builds one only on a miss. With a NULL del, or
// one without a method, just the PLAIN and GENERIC variants can result.
extern "C" OrvaMethod *
orva_marshal_get_delegate_invoke (OrvaMethod *method, OrvaDelegate *del)
{
	orvaeg_assert (method && method->klass->parent == orva_defaults.multicastdelegate_class &&
	               !strcmp (method->name, "Invoke"));
	OrvaMethodSignature *sig = orva_signature_no_pinvoke (method);

	gboolean callvirt = FALSE, bound = FALSE;
	OrvaMethod *target_method = NULL;
	// An instance method without a target: either the receiver arrives as Invoke's first argument
	// or the delegate is closed over null, which the parameter counts settle below.
	if (del && !del->target && del->method && orva_method_signature (del->method)->hasthis) {
		callvirt = TRUE;
		target_method = del->method;
	}
	// A static method with one parameter more than Invoke gets its first argument from the
	// delegate's target. For example, Invoke (int) over static M (string, int) compares 2 with 1 +
	// 1 and is bound.
	if (del && del->method && (del->method->flags & METHOD_ATTRIBUTE_STATIC) &&
	    orva_method_signature (del->method)->param_count == sig->param_count + 1) {
		orvaeg_assert (!callvirt);
		bound = TRUE;
		target_method = del->method;
	}

	OrvaClass *target_class = NULL;
	gboolean closed_over_null = FALSE;
	if (callvirt) {
		if (target_method->is_inflated) {
			OrvaType *t = orva_class_inflate_generic_type (sig->params [0], orva_method_get_context (method));
			target_class = orva_class_from_orva_type (t);
		} else {
			target_class = target_method->klass;
		}
		// For an instance method M (int), Invoke (int) has the same count, 1, so no argument is
		// left to be the receiver and it is null. Invoke (C, int) has 2 against 1, so its first
		// argument is the receiver.
		closed_over_null = orva_method_signature (target_method)->param_count == sig->param_count;
	}

	// The order matters: a bound or open-instance delegate of an inflated type keeps its own
	// variant and does not become GENERIC.
	InvokeVariant variant;
	if (bound)
		variant = INVOKE_BOUND;
	else if (method->is_inflated && !callvirt)
		variant = INVOKE_GENERIC;
	else if (callvirt)
		variant = closed_over_null ? INVOKE_CLOSED_OVER_NULL : INVOKE_CALLVIRT;
	else
		variant = INVOKE_PLAIN;

	OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (method->klass->image);
	OrvaegHashTable *cache = NULL;
	OrvaMethod *res;
	OrvaMethod *invoke = method, *def_invoke = NULL;
	OrvaGenericContext *ctx = NULL;
	OrvaGenericContainer *container = NULL;
	SignatureMethodPair lookup_pair;
	OrvaMethodSignature *target_sig = bound ? orva_method_signature (target_method) : NULL;

	switch (variant) {
	case INVOKE_BOUND:
		// Keyed by the target method's signature and not Invoke's, because the emitted calli and
		// the unboxing of the first argument depend on it.
		cache = orva_marshal_get_cache (&caches->invoke_bound_by_signature, signature_hash, signature_equal);
		res = (OrvaMethod *) orva_marshal_find_in_cache (cache, target_sig);
		break;
	case INVOKE_GENERIC: {
		// A generic delegate is built once on its definition and then inflated for each
		// instantiation, so the cache comes from the definition's image and the lookup takes the
		// context as well.
		def_invoke = ((OrvaMethodInflated *) method)->declaring;
		ctx = orva_method_get_context (method);
		container = orva_method_get_generic_container (def_invoke);
		// Invoke usually has no type parameters of its own; those in its signature then belong to
		// the delegate class, whose container is used instead.
		if (!container)
			container = orva_class_get_generic_container (def_invoke->klass);
		orvaeg_assert (container);
		OrvaWrapperCaches *dcaches = orva_image_get_wrapper_caches (def_invoke->klass->image);
		cache = orva_marshal_get_cache (&dcaches->invoke_generic_by_class, orva_aligned_addr_hash, NULL);
		res = check_generic_delegate_wrapper_cache (cache, method, def_invoke, ctx);
		if (res)
			return res;
		// From here on the wrapper is written in terms of the definition, so its signature still
		// holds the open type parameters.
		invoke = def_invoke;
		sig = orva_signature_no_pinvoke (def_invoke);
		break;
	}
	case INVOKE_CALLVIRT:
	case INVOKE_CLOSED_OVER_NULL:
		// Creation and lookup share one lock hold, so two threads cannot both install a table. The
		// table owns its keys and frees them through orvaeg_g_free.
		orva_marshal_lock ();
		if (!caches->invoke_callvirt_by_pair) {
			OrvaegHashTable *t = orvaeg_g_hash_table_new_full (pair_hash, pair_equal, orvaeg_g_free, NULL);
			// Makes the table's contents visible before the pointer to it is published.
			__atomic_thread_fence (__ATOMIC_SEQ_CST);
			caches->invoke_callvirt_by_pair = t;
		}
		cache = caches->invoke_callvirt_by_pair;
		// This stack copy serves the lookup only; a heap copy is made if the wrapper has to be
		// cached.
		lookup_pair.sig = sig;
		lookup_pair.method = target_method;
		res = (OrvaMethod *) orvaeg_g_hash_table_lookup (cache, &lookup_pair);
		orva_marshal_unlock ();
		break;
	default:
		cache = orva_marshal_get_cache (&caches->invoke_by_signature, signature_hash, signature_equal);
		res = (OrvaMethod *) orva_marshal_find_in_cache (cache, sig);
		break;
	}
	if (res)
		return res;

	// The emitted code reads the delegate from argument 0, so Invoke must be an instance method.
	orvaeg_assert (sig->hasthis);
	// A generic wrapper belongs to the delegate's own class, whose type parameters its signature
	// uses; the others go to the image's common wrapper owner.
	OrvaClass *owner = variant == INVOKE_GENERIC ? def_invoke->klass : orva_marshal_wrapper_owner_class (method->klass->image);
	OrvaImage *image = owner->image;
	const char *prefix = variant == INVOKE_CALLVIRT ? "invoke_callvirt"
	                     : variant == INVOKE_CLOSED_OVER_NULL ? "invoke_closed_over_null"
	                     : variant == INVOKE_BOUND ? "invoke_bound" : "invoke";
	char *name = orva_signature_to_name (variant == INVOKE_BOUND ? target_sig : sig, prefix);
	OrvaMethodBuilder *mb = orva_mb_new (owner, name, ORVA_WRAPPER_DELEGATE_INVOKE);
	orvaeg_g_free (name);
	orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg); /* 0: the target */
	orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg); /* 1: the previous delegate */
	int n = sig->param_count;

	orva_marshal_emit_thread_interrupt_checkpoint (mb);

	/* The chain first: the previous delegate's Invoke runs this same wrapper, so the whole
	 * chain runs oldest first and only the last result survives. */
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldflda (mb, offsetof (OrvaMulticastDelegate, prev));
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
	orva_mb_emit_stloc (mb, 1);
	orva_mb_emit_ldloc (mb, 1);
	// A null prev jumps over the chained call; the target offset is filled in once the code after
	// that call is reached.
	guint32 pos_single = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	emit_not_taken (mb);
	orva_mb_emit_ldloc (mb, 1);
	emit_ldargs (mb, 1, n);
	OrvaMethod *chained = invoke;
	// Invoke is inflated over the container's own parameters, so the call names the delegate type
	// as seen from inside its definition and follows the wrapper when that is inflated for a real
	// instantiation.
	if (variant == INVOKE_GENERIC)
		chained = orva_class_inflate_generic_method (def_invoke, &container->context);
	orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, chained);
	// Dropping the earlier result also leaves the stack empty, as it is on the path that skipped
	// the chain; IL needs the same depth where the two paths meet.
	if (!orva_type_is_void (sig->ret))
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
	orva_mb_patch_branch (mb, pos_single);

	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldflda (mb, offsetof (OrvaDelegate, target));
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
	orva_mb_emit_stloc (mb, 0);

	// A bound delegate skips the null test because its target is an ordinary first argument, and
	// null is a legal value for a reference parameter.
	if (variant != INVOKE_BOUND) {
		orva_mb_emit_ldloc (mb, 0);
		guint32 pos_no_target = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		// These wrappers were chosen for a delegate without a target, so one that turns out to
		// have a target gets an exception instead of a wrong call.
		if (variant == INVOKE_CALLVIRT || variant == INVOKE_CLOSED_OVER_NULL) {
			orva_mb_emit_exception_full (mb, "System", "NotImplementedException", "");
		} else {
			// The target becomes the receiver, since sig has hasthis set. For two parameters the
			// stack is target, arg 1, arg 2, method_ptr; calli takes the pointer from the top, so
			// it has to be loaded last.
			orva_mb_emit_ldloc (mb, 0);
			emit_ldargs (mb, 1, n);
			emit_method_ptr (mb);
			orva_mb_emit_calli (mb, sig);
			orva_mb_emit_byte (mb, ORVA_CEE_RET);
		}
		orva_mb_patch_branch (mb, pos_no_target);
	}

	switch (variant) {
	case INVOKE_PLAIN:
	case INVOKE_GENERIC:
		// Reached when the target is null. No receiver is pushed, so the calli signature must not
		// announce one, or it would take an argument too many from the stack.
		emit_ldargs (mb, 1, n);
		emit_method_ptr (mb);
		orva_mb_emit_calli (mb, signature_without_this (image, sig));
		break;
	case INVOKE_BOUND: {
		// The target plus Invoke's n arguments make up the n + 1 parameters of target_sig.
		orva_mb_emit_ldloc (mb, 0);
		OrvaType *first = target_sig->params [0];
		// A value-type first argument is held boxed in the target, so it is unboxed to the plain
		// value the method expects; a reference passes unchanged.
		if (!orva_type_is_reference (first))
			orva_mb_emit_op (mb, ORVA_CEE_UNBOX_ANY, orva_class_from_orva_type (first));
		emit_ldargs (mb, 1, n);
		emit_method_ptr (mb);
		orva_mb_emit_calli (mb, target_sig);
		break;
	}
	case INVOKE_CLOSED_OVER_NULL:
		// A plain call is needed here, as callvirt would throw on the null receiver before the
		// method is entered.
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		emit_ldargs (mb, 1, n);
		orva_mb_emit_op (mb, ORVA_CEE_CALL, target_method);
		break;
	case INVOKE_CALLVIRT:
		// Argument 1 is the receiver and the method's own parameters start at 2: Invoke (C, int)
		// loads arg 1, casts it, loads arg 2 and calls M (int). callvirt lets an override in the
		// receiver's class run.
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_op (mb, ORVA_CEE_CASTCLASS, target_class);
		emit_ldargs (mb, 2, n);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, target_method);
		break;
	}
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	mb->skips_access_checks = TRUE;

	// The deepest point is the receiver, all arguments and the method pointer, param_count + 2, so
	// the margin of 16 covers it: 3 parameters need 5 slots and get 19.
	int max_stack = sig->param_count + 16;
	if (variant == INVOKE_GENERIC) {
		// The definition's wrapper is cached under the delegate class; the next step derives and
		// caches the one for this instantiation, and that one is returned.
		OrvaMethod *def = orva_mb_create_and_cache_full (cache, def_invoke->klass, mb, sig, max_stack, NULL, NULL);
		res = cache_generic_delegate_wrapper (cache, method, def, ctx);
	} else if (variant == INVOKE_CALLVIRT || variant == INVOKE_CLOSED_OVER_NULL) {
		// The table keeps the key pointer, so the stack pair is copied to the heap.
		SignatureMethodPair *key = (SignatureMethodPair *) orvaeg_malloc (sizeof (SignatureMethodPair));
		*key = lookup_pair;
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (image, sizeof (OrvaWrapperInfo));
		info->subtype = WRAPPER_SUBTYPE_DELEGATE_INVOKE_VIRTUAL;
		info->d1.method = target_method;
		gboolean found = FALSE;
		res = orva_mb_create_and_cache_full (cache, key, mb, sig, max_stack, info, &found);
		// An entry was already there, so the table did not take this key and it must be freed
		// here.
		if (found)
			orvaeg_g_free (key);
	} else {
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (image, sizeof (OrvaWrapperInfo));
		info->subtype = variant == INVOKE_BOUND ? WRAPPER_SUBTYPE_DELEGATE_INVOKE_BOUND : WRAPPER_SUBTYPE_NONE;
		if (variant == INVOKE_BOUND)
			info->d1.method = target_method;
		// The key has to be the signature used in the lookup above, while the wrapper itself has
		// Invoke's signature in both cases because it is called as Invoke.
		res = orva_mb_create_and_cache_full (cache, variant == INVOKE_BOUND ? (gpointer) target_sig : (gpointer) sig,
		                                     mb, sig, max_stack, info, NULL);
	}
	orva_mb_free (mb);
	return res;
}

// Emits code that fills a stack array with the addresses of the arguments and returns the index of
// the local holding its start. The array lives only as long as the wrapper's frame, so a callee
// must not keep it.
extern "C" int
orva_mb_emit_save_args (OrvaMethodBuilder *mb, OrvaMethodSignature *sig)
{
	int params_var = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	int tmp_var = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	// One slot more than there are parameters. With two parameters and 8-byte pointers that is 24
	// bytes, and slots 0 and 1 receive the addresses of the two arguments.
	orva_mb_emit_icon (mb, sizeof (gpointer) * (sig->param_count + 1));
	// localloc is a two-byte opcode: the 0xFE prefix, then the constant less its prefix base.
	orva_mb_emit_byte (mb, 0xFE);
	orva_mb_emit_byte (mb, ORVA_CEE_LOCALLOC - ORVA_CEE_PREFIX_FE_BASE);
	orva_mb_emit_stloc (mb, tmp_var);
	orva_mb_emit_ldloc (mb, tmp_var);
	// params_var keeps the start of the array while tmp_var moves along it.
	orva_mb_emit_stloc (mb, params_var);
	for (int i = 0; i < sig->param_count; i++) {
		orva_mb_emit_ldloc (mb, tmp_var);
		// Adding hasthis skips argument 0, the delegate, which is passed to the runtime function
		// separately.
		orva_mb_emit_ldarg_addr (mb, i + sig->hasthis);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		if (i + 1 < sig->param_count)
			orva_mb_emit_add_to_local (mb, (guint16) tmp_var, sizeof (gpointer));
	}
	return params_var;
}

/* The shared steps of the BeginInvoke and EndInvoke getters: the table lookup and, on a miss,
 * the builder; *out_ctx / *out_def are set for a generic delegate. */
typedef struct {
	OrvaMethod *method;      /* the method asked for */
	OrvaMethod *def;         /* its generic definition, or the method */
	OrvaGenericContext *ctx; /* NULL unless generic */
	// Taken from def, so for a generic delegate it still holds the open type parameters.
	OrvaMethodSignature *sig;
	// Chosen by async_lookup; async_create stores into the same table.
	OrvaegHashTable *cache;
} AsyncWrapperKey;

// Fills in every field of k, also on a miss, so the caller can pass it straight on to async_create
// and async_owner. Generic delegates are looked up by class and context, others by signature.
static OrvaMethod *
async_lookup (AsyncWrapperKey *k, OrvaMethod *method, gboolean end)
{
	k->method = method;
	k->def = method;
	k->ctx = NULL;
	if (method->is_inflated) {
		k->ctx = orva_method_get_context (method);
		k->def = ((OrvaMethodInflated *) method)->declaring;
	}
	k->sig = orva_signature_no_pinvoke (k->def);
	OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (k->def->klass->image);
	if (k->ctx) {
		// BeginInvoke and EndInvoke have separate tables because their keys, a class or a
		// signature, do not tell the two apart.
		k->cache = orva_marshal_get_cache (end ? &caches->end_invoke_generic_by_class
		                                       : &caches->begin_invoke_generic_by_class,
		                                   orva_aligned_addr_hash, NULL);
		return check_generic_delegate_wrapper_cache (k->cache, method, k->def, k->ctx);
	}
	k->cache = orva_marshal_get_cache (end ? &caches->end_invoke_by_signature : &caches->begin_invoke_by_signature,
	                                   signature_hash, signature_equal);
	return (OrvaMethod *) orva_marshal_find_in_cache (k->cache, k->sig);
}

// Needs a key that async_lookup has filled in. For a generic delegate it caches the definition's
// wrapper under the class and returns the one inflated for the method asked for.
static OrvaMethod *
async_create (AsyncWrapperKey *k, OrvaMethodBuilder *mb)
{
	int max_stack = k->sig->param_count + 16;
	if (k->ctx) {
		OrvaMethod *def = orva_mb_create_and_cache_full (k->cache, k->def->klass, mb, k->sig, max_stack, NULL, NULL);
		return cache_generic_delegate_wrapper (k->cache, k->method, def, k->ctx);
	}
	return orva_mb_create_and_cache (k->cache, k->sig, mb, k->sig, max_stack);
}

static OrvaClass *
async_owner (AsyncWrapperKey *k)
{
	return k->ctx ? k->def->klass : orva_marshal_wrapper_owner_class (k->def->klass->image);
}

// The wrapper packs its arguments into an array, passes the delegate and the array to
// orva_delegate_begin_invoke and returns that object unconverted.
extern "C" OrvaMethod *
orva_marshal_get_delegate_begin_invoke (OrvaMethod *method)
{
	orvaeg_assert (method && method->klass->parent == orva_defaults.multicastdelegate_class &&
	               !strcmp (method->name, "BeginInvoke"));
	AsyncWrapperKey k;
	OrvaMethod *res = async_lookup (&k, method, FALSE);
	if (res)
		return res;
	orvaeg_assert (k.sig->hasthis);
	char *name = orva_signature_to_name (k.sig, "begin_invoke");
	OrvaMethodBuilder *mb = orva_mb_new (async_owner (&k), name, ORVA_WRAPPER_DELEGATE_BEGIN_INVOKE);
	orvaeg_g_free (name);
	// Must come before the delegate is loaded: IL requires localloc to find nothing but the size
	// on the stack.
	int params_var = orva_mb_emit_save_args (mb, k.sig);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldloc (mb, params_var);
	orva_mb_emit_icall (mb, (gpointer) orva_delegate_begin_invoke);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	res = async_create (&k, mb);
	orva_mb_free (mb);
	return res;
}

/* The opcode that loads a value of the type from an address. */
static int
async_result_ldind (OrvaType *t)
{
	// Signedness matters for types narrower than the stack slot: the byte 0xFF loads as 255
	// through LDIND_U1 and as -1 through LDIND_I1.
	switch (t->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U1:
		return ORVA_CEE_LDIND_U1;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U2:
		return ORVA_CEE_LDIND_U2;
	case ORVA_TYPE_I1:
		return ORVA_CEE_LDIND_I1;
	case ORVA_TYPE_I2:
		return ORVA_CEE_LDIND_I2;
	case ORVA_TYPE_I4:
		return ORVA_CEE_LDIND_I4;
	case ORVA_TYPE_U4:
		return ORVA_CEE_LDIND_U4;
	// IL has a single 8-byte integer load, because at full width there is nothing to extend.
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		return ORVA_CEE_LDIND_I8;
	case ORVA_TYPE_R4:
		return ORVA_CEE_LDIND_R4;
	case ORVA_TYPE_R8:
		return ORVA_CEE_LDIND_R8;
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
		return ORVA_CEE_LDIND_I;
	default:
		orvaeg_error ("unknown type 0x%02x in type_to_ldind", t->type);
	}
}

/* The object EndInvoke's runtime function returns, as the declared result. */
static void
emit_async_result (OrvaMethodBuilder *mb, OrvaType *t)
{
	// Tested first because t->type describes what the reference points to. The pointer itself
	// arrives boxed as a native int: unbox gives the address of the box's content and the load
	// fetches the pointer.
	if (t->byref) {
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX, orva_defaults.int_class);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		return;
	}
	switch (t->type) {
	case ORVA_TYPE_VOID:
		// The runtime function returns an object even for void, and ret needs an empty stack then.
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		break;
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		// unbox pushes an address inside the box, not the value, so a load of the matching width
		// has to follow.
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX, orva_class_from_orva_type (t));
		orva_mb_emit_byte (mb, async_result_ldind (t));
		break;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_GENERICINST:
		// An instance of a generic class is already the reference to return; only value types
		// continue to the unboxing.
		if (t->type == ORVA_TYPE_GENERICINST && !orva_type_generic_inst_is_valuetype (t))
			break;
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX, orva_class_from_orva_type (t));
		orva_mb_emit_op (mb, ORVA_CEE_LDOBJ, orva_class_from_orva_type (t));
		break;
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
		break;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		// A type parameter may stand for a reference or a value type, and unbox.any handles both:
		// a cast for the first, unbox and load for the second.
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX_ANY, orva_class_from_orva_type (t));
		break;
	default:
		orvaeg_warning ("type 0x%x not handled", t->type);
		orvaeg_assert_not_reached ();
	}
}

// Built like the BeginInvoke wrapper, but the returned object is converted to the declared return
// type before ret.
extern "C" OrvaMethod *
orva_marshal_get_delegate_end_invoke (OrvaMethod *method)
{
	orvaeg_assert (method && method->klass->parent == orva_defaults.multicastdelegate_class &&
	               !strcmp (method->name, "EndInvoke"));
	AsyncWrapperKey k;
	OrvaMethod *res = async_lookup (&k, method, TRUE);
	if (res)
		return res;
	orvaeg_assert (k.sig->hasthis);
	char *name = orva_signature_to_name (k.sig, "end_invoke");
	OrvaMethodBuilder *mb = orva_mb_new (async_owner (&k), name, ORVA_WRAPPER_DELEGATE_END_INVOKE);
	orvaeg_g_free (name);
	int params_var = orva_mb_emit_save_args (mb, k.sig);
	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldloc (mb, params_var);
	orva_mb_emit_icall (mb, (gpointer) orva_delegate_end_invoke);
	emit_async_result (mb, k.sig->ret);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	res = async_create (&k, mb);
	orva_mb_free (mb);
	return res;
}

/* The call message, the async result and the queue of asynchronous calls belong to the thread
 * pool, which this runtime does not have: the checks that need none of them run, then the call
 * is refused. */
static ORVAEG_NORETURN void
raise_no_thread_pool (void)
{
	orva_raise_exception (orva_get_exception_not_supported (
	    "Asynchronous delegate calls need the thread pool, which is not available"));
}

extern "C" OrvaObject *
orva_delegate_begin_invoke (OrvaObject *delegate, gpointer *params)
{
	(void) params;
	orvaeg_assert (delegate);
	// A non-null prev means that at least one more delegate is chained in front of this one.
	if (((OrvaMulticastDelegate *) delegate)->prev)
		orva_raise_exception (orva_get_exception_argument (NULL, "The delegate must have only one target"));
	OrvaClass *klass = orva_object_class (delegate);
	// The -1 accepts any number of parameters.
	OrvaMethod *method = orva_class_get_method_from_name (klass, "BeginInvoke", -1);
	if (!method)
		method = orva_get_delegate_invoke (klass);
	orvaeg_assert (method != NULL);
	raise_no_thread_pool ();
}

extern "C" OrvaObject *
orva_delegate_end_invoke (OrvaObject *delegate, gpointer *params)
{
	orvaeg_assert (delegate);
	OrvaClass *klass = orva_object_class (delegate);
	OrvaMethod *method = orva_class_get_method_from_name (klass, "EndInvoke", -1);
	orvaeg_assert (method != NULL);
	// The entry holds the argument's address, hence the extra dereference: with EndInvoke (ref
	// int, IAsyncResult) the result object is read through params [1]. A signature without
	// parameters gives NULL and fails the next test.
	OrvaMethodSignature *sig = orva_method_signature (method);
	/* The async result is the last argument. */
	OrvaObject *ares = sig->param_count ? *(OrvaObject **) params [sig->param_count - 1] : NULL;
	if (!ares || !orva_object_isinst (ares, orva_defaults.asyncresult_class))
		orva_raise_exception (orva_exception_from_name_msg (orva_defaults.corlib, "System.Runtime.Remoting",
		                                                    "RemotingException",
		                                                    "The async result object is null or of an unexpected type."));
	// The field is read at a raw offset, which is valid only because the type test above has
	// passed.
	OrvaObject *owner = *(OrvaObject **) ((char *) ares + ORVA_LAYOUT_System_Runtime_Remoting_Messaging_AsyncResult_async_delegate);
	// Compared by identity, so an equal but separate delegate object is refused too.
	if (owner != delegate)
		orva_raise_exception (orva_get_exception_invalid_operation (
		    "The IAsyncResult object provided does not match this delegate."));
	raise_no_thread_pool ();
}
