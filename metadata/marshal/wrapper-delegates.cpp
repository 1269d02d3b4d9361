/*
 * wrapper-delegates.cpp: the bodies of a delegate type's Invoke, BeginInvoke and EndInvoke, and
 * delegates crossing the native boundary. The Invoke wrapper walks the multicast chain and calls
 * each delegate in the form its method needs (with a target, static, open instance, closed over
 * null, static bound to its first argument); the asynchronous pair hands the call to the thread
 * pool through two runtime functions. A delegate handed to native code becomes the compiled code
 * of a native-to-managed wrapper (which attaches the calling thread, converts the native
 * arguments and calls the delegate's method, on a target held by a weak handle); a native
 * function pointer becomes a delegate whose method is a wrapper that calls that one function,
 * or, for code compiled ahead of time, one wrapper per delegate class that calls the pointer its
 * delegate's target holds. A process-wide table maps each pointer handed out back to its delegate.
 *
 * One object file: the JIT's compile of BeginInvoke links it, and the conversions come with it.
 */
#include <alloca.h>
#include <stddef.h>
#include <string.h>

#include "metadata/marshal/marshal.h"
#include "metadata/marshal/call-message.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/icall.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/marshal/orva-pinvoke.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/threads/threadpool.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/type-records.h"
#include "metadata/loader/attributes.h"

// Generates the IL behind delegates and converts delegates to native function pointers and back. A
// getter normally looks for a wrapper in its image's tables, emits one on a miss and stores it
// under a signature, method, pair or native address, depending on what the body relies on. Generic
// delegates share one body, built from the definition and then instantiated. Wrappers bound to a
// target are not cached: they carry a weak handle and are released with the pointer. The
// marshalling lock guards the wrapper chains and the pointer table, while each delegate's own
// pointer is published atomically.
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

// Must agree with pair_equal: signatures are hashed by content and methods by address, just as
// they are compared. Two separately allocated but equal signatures with the same method therefore
// land in the same bucket.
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

// Works on a copy because the signature passed in may be shared or serve as a table key. Clearing
// hasthis on the original would change the meaning of those other uses.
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

// Loads an inclusive range of arguments. When last is smaller than first it emits nothing, so
// callers need no special case for an Invoke without parameters.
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

// The form of body to emit. It also decides which table is searched and what its key is, so a new
// value needs a case in the lookup switch, the emitting switch and the caching code.
typedef enum {
	INVOKE_PLAIN,
	INVOKE_GENERIC,
	INVOKE_CALLVIRT,
	INVOKE_CLOSED_OVER_NULL,
	INVOKE_BOUND
} InvokeVariant;

// The delegate may be NULL; then neither special form applies and the method alone picks the plain
// or the generic body. With a delegate, its target and method choose the form. The steps are to
// classify, look up, emit and cache, and each step relies on the variant chosen in the first.
extern "C" OrvaMethod *
orva_marshal_get_delegate_invoke (OrvaMethod *method, OrvaDelegate *del)
{
	orvaeg_assert (method && method->klass->parent == orva_defaults.multicastdelegate_class &&
	        !strcmp (method->name, "Invoke"));
	OrvaMethodSignature *sig = orva_signature_no_pinvoke (method);

	gboolean callvirt = FALSE, bound = FALSE;
	OrvaMethod *target_method = NULL;
	// A method that wants an instance while the delegate holds none: either the instance comes as
	// Invoke's first argument, or the delegate is closed over null. The parameter counts below
	// separate the two.
	if (del && !del->target && del->method && orva_method_signature (del->method)->hasthis) {
		callvirt = TRUE;
		target_method = del->method;
	}
	// A static method with exactly one parameter more than Invoke takes the stored target as its
	// first argument. For example, static M(string, int) behind Invoke(int) has 2 == 1 + 1 and
	// counts as bound.
	if (del && del->method && (del->method->flags & METHOD_ATTRIBUTE_STATIC) &&
	        orva_method_signature (del->method)->param_count == sig->param_count + 1) {
		orvaeg_assert (!callvirt);
		bound = TRUE;
		target_method = del->method;
	}

	OrvaClass *target_class = NULL;
	gboolean closed_over_null = FALSE;
	if (callvirt) {
		// The class to cast the first argument to. For an inflated method it is taken from
		// Invoke's first parameter, inflated in the context of the delegate's Invoke; otherwise it
		// is the method's declaring class.
		if (target_method->is_inflated) {
			OrvaType *t = orva_class_inflate_generic_type (sig->params [0], orva_method_get_context (method));
			target_class = orva_class_from_orva_type (t);
		} else {
			target_class = target_method->klass;
		}
		// Take an instance method Bar(int). Behind Invoke(Foo, int) the counts are 1 and 2, so the
		// first argument is the instance. Behind Invoke(int) they are 1 and 1, so nothing supplies
		// the instance and it is null.
		closed_over_null = orva_method_signature (target_method)->param_count == sig->param_count;
	}

	// The order matters: a generic delegate that is bound or has an open instance uses the special
	// form, because its body depends on the target method and not just on the delegate type.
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
		cache = orva_marshal_get_cache (&caches->invoke_bound_by_signature, signature_hash, signature_equal);
		// Looked up by the target's signature, not by Invoke's, because the type of the extra
		// first parameter decides whether the body must unbox.
		res = (OrvaMethod *) orva_marshal_find_in_cache (cache, target_sig);
		break;
	case INVOKE_GENERIC: {
		// The body is built once for the generic definition and kept with the definition's image.
		// An instantiation that was asked for before is answered straight from the cache.
		def_invoke = ((OrvaMethodInflated *) method)->declaring;
		ctx = orva_method_get_context (method);
		container = orva_method_get_generic_container (def_invoke);
		// The container is taken from the method if it is generic itself, otherwise from the
		// delegate class that declares it. One of the two must exist for an inflated Invoke.
		if (!container)
			container = orva_class_get_generic_container (def_invoke->klass);
		orvaeg_assert (container);
		OrvaWrapperCaches *dcaches = orva_image_get_wrapper_caches (def_invoke->klass->image);
		cache = orva_marshal_get_cache (&dcaches->invoke_generic_by_class, orva_aligned_addr_hash, NULL);
		res = check_generic_delegate_wrapper_cache (cache, method, def_invoke, ctx);
		if (res)
			return res;
		// From here on the body is emitted against the definition and its open signature, while
		// method still names the instantiation wanted and is needed again when the result is
		// cached.
		invoke = def_invoke;
		sig = orva_signature_no_pinvoke (def_invoke);
		break;
	}
	case INVOKE_CALLVIRT:
	case INVOKE_CLOSED_OVER_NULL:
		orva_marshal_lock ();
		if (!caches->invoke_callvirt_by_pair) {
			// The table owns its keys and frees them with orvaeg_g_free, so what is inserted must
			// be a heap copy. The local lookup_pair serves for searching only.
			OrvaegHashTable *t = orvaeg_g_hash_table_new_full (pair_hash, pair_equal, orvaeg_g_free, NULL);
			// The fence orders the filling of the new table before the store of its pointer, so a
			// thread that sees the pointer also sees an initialised table.
			__atomic_thread_fence (__ATOMIC_SEQ_CST);
			caches->invoke_callvirt_by_pair = t;
		}
		cache = caches->invoke_callvirt_by_pair;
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

	orvaeg_assert (sig->hasthis);
	// A generic wrapper belongs to the defining delegate class, whose type parameters its body
	// mentions. The others are shared by signature and so go to the image's common owner class.
	OrvaClass *owner = variant == INVOKE_GENERIC ? def_invoke->klass : orva_marshal_wrapper_owner_class (method->klass->image);
	OrvaImage *image = owner->image;
	const char *prefix = variant == INVOKE_CALLVIRT ? "invoke_callvirt" : variant == INVOKE_CLOSED_OVER_NULL ? "invoke_closed_over_null" :
	        variant == INVOKE_BOUND                                                                          ? "invoke_bound" :
	                                                                                                           "invoke";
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
	// Without a previous delegate the call is skipped. For a chain A, B, C the wrapper of C calls
	// B, whose wrapper first calls A, so the bodies run as A, B, C.
	orva_mb_emit_ldloc (mb, 1);
	guint32 pos_single = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	emit_not_taken (mb);
	orva_mb_emit_ldloc (mb, 1);
	emit_ldargs (mb, 1, n);
	OrvaMethod *chained = invoke;
	// In a shared generic body the recursive call has to name Invoke on the delegate type
	// instantiated over its own type parameters. The bare definition is not a callable
	// instantiation.
	if (variant == INVOKE_GENERIC)
		chained = orva_class_inflate_generic_method (def_invoke, &container->context);
	orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, chained);
	// The earlier result must go: the branch that skips the call arrives at the same point with an
	// empty stack, and both paths have to agree there.
	if (!orva_type_is_void (sig->ret))
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
	orva_mb_patch_branch (mb, pos_single);

	orva_mb_emit_ldarg (mb, 0);
	orva_mb_emit_ldflda (mb, offsetof (OrvaDelegate, target));
	orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
	orva_mb_emit_stloc (mb, 0);

	// A bound delegate uses its target as an argument even when it is null, so there is nothing to
	// branch on. The other forms test it at run time, since one cached body can serve delegates
	// with and without a target.
	if (variant != INVOKE_BOUND) {
		orva_mb_emit_ldloc (mb, 0);
		guint32 pos_no_target = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		// These two bodies are built for a delegate without a target. One that does carry a target
		// ends in NotImplementedException.
		if (variant == INVOKE_CALLVIRT || variant == INVOKE_CLOSED_OVER_NULL) {
			orva_mb_emit_exception_full (mb, "System", "NotImplementedException", "");
		} else {
			// The target goes first as the instance, then Invoke's own arguments, then the code
			// pointer, which calli expects on top. This path returns by itself, so what follows
			// the patch handles only the case without a target.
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
		// No target means a static method: only the n arguments are pushed, and the call signature
		// must not announce an instance, or calli would take one stack item too many.
		emit_ldargs (mb, 1, n);
		emit_method_ptr (mb);
		orva_mb_emit_calli (mb, signature_without_this (image, sig));
		break;
	case INVOKE_BOUND: {
		// The target is held as an object, so a value type parameter needs unboxing. For static
		// M(int, string) bound to a boxed 5 and Invoke(string), the stack becomes 5, the string,
		// the code pointer. The count matches target_sig, which has n + 1 parameters.
		orva_mb_emit_ldloc (mb, 0);
		OrvaType *first = target_sig->params [0];
		if (!orva_type_is_reference (first))
			orva_mb_emit_op (mb, ORVA_CEE_UNBOX_ANY, orva_class_from_orva_type (first));
		emit_ldargs (mb, 1, n);
		emit_method_ptr (mb);
		orva_mb_emit_calli (mb, target_sig);
		break;
	}
	case INVOKE_CLOSED_OVER_NULL:
		// Uses call and not callvirt: callvirt on a null instance throws NullReferenceException,
		// whereas call enters the method with null as its instance.
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		emit_ldargs (mb, 1, n);
		orva_mb_emit_op (mb, ORVA_CEE_CALL, target_method);
		break;
	case INVOKE_CALLVIRT:
		// The instance is Invoke's first argument, so only arguments 2 to n are passed on as
		// parameters. With n equal to 1 the range is empty. Using callvirt lets an override in the
		// instance's class run.
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_op (mb, ORVA_CEE_CASTCLASS, target_class);
		emit_ldargs (mb, 2, n);
		orva_mb_emit_op (mb, ORVA_CEE_CALLVIRT, target_method);
		break;
	}
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	mb->skips_access_checks = TRUE;

	// Allows for all parameters at once plus a margin for the instance, the code pointer and the
	// other temporaries of the body.
	int max_stack = sig->param_count + 16;
	if (variant == INVOKE_GENERIC) {
		// Two steps: store the definition's wrapper under the delegate class, then derive and
		// store the one for the requested instantiation. Only the second is returned.
		OrvaMethod *def = orva_mb_create_and_cache_full (cache, def_invoke->klass, mb, sig, max_stack, NULL, NULL);
		res = cache_generic_delegate_wrapper (cache, method, def, ctx);
	} else if (variant == INVOKE_CALLVIRT || variant == INVOKE_CLOSED_OVER_NULL) {
		// The key is copied to the heap before insertion because lookup_pair lives on this stack
		// frame. If found reports an existing entry, the table did not take the copy and it is
		// freed here; otherwise the table owns it.
		SignatureMethodPair *key = (SignatureMethodPair *) orvaeg_malloc (sizeof (SignatureMethodPair));
		*key = lookup_pair;
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (image, sizeof (OrvaWrapperInfo));
		info->subtype = WRAPPER_SUBTYPE_DELEGATE_INVOKE_VIRTUAL;
		info->d1.method = target_method;
		gboolean found = FALSE;
		res = orva_mb_create_and_cache_full (cache, key, mb, sig, max_stack, info, &found);
		if (found)
			orvaeg_g_free (key);
	} else {
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (image, sizeof (OrvaWrapperInfo));
		info->subtype = variant == INVOKE_BOUND ? WRAPPER_SUBTYPE_DELEGATE_INVOKE_BOUND : WRAPPER_SUBTYPE_NONE;
		if (variant == INVOKE_BOUND)
			info->d1.method = target_method;
		// The key must be the same signature that the lookup switch used, or the wrapper would
		// never be found again. The wrapper itself still has Invoke's signature, because that is
		// how it is called.
		res = orva_mb_create_and_cache_full (cache, variant == INVOKE_BOUND ? (gpointer) target_sig : (gpointer) sig,
		        mb, sig, max_stack, info, NULL);
	}
	orva_mb_free (mb);
	return res;
}

// Emits code that builds an array of pointers to the arguments and returns the local holding its
// start. Slot i points at parameter i, without the instance. The array comes from localloc and
// disappears when the wrapper returns, so the function that receives it must not keep it.
extern "C" int
orva_mb_emit_save_args (OrvaMethodBuilder *mb, OrvaMethodSignature *sig)
{
	int params_var = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	int tmp_var = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	// One slot more than there are parameters, so the size is never zero. With three parameters
	// and 8-byte pointers it is 4 * 8 = 32 bytes, and the loop fills offsets 0, 8 and 16.
	orva_mb_emit_icon (mb, sizeof (gpointer) * (sig->param_count + 1));
	// Localloc is a two-byte opcode: the prefix byte 0xFE, then the opcode's offset within that
	// group.
	orva_mb_emit_byte (mb, 0xFE);
	orva_mb_emit_byte (mb, ORVA_CEE_LOCALLOC - ORVA_CEE_PREFIX_FE_BASE);
	orva_mb_emit_stloc (mb, tmp_var);
	// Two locals hold the address: tmp_var moves from slot to slot, while params_var keeps the
	// start for the caller.
	orva_mb_emit_ldloc (mb, tmp_var);
	orva_mb_emit_stloc (mb, params_var);
	for (int i = 0; i < sig->param_count; i++) {
		orva_mb_emit_ldloc (mb, tmp_var);
		// Adding hasthis skips argument 0, the delegate. The slot gets the argument's address and
		// not its value, so the runtime can read arguments of any size, and for a by-reference
		// argument it finds the reference there.
		orva_mb_emit_ldarg_addr (mb, i + sig->hasthis);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		// No step after the last argument, since nothing is written there.
		if (i + 1 < sig->param_count)
			orva_mb_emit_add_to_local (mb, (guint16) tmp_var, sizeof (gpointer));
	}
	return params_var;
}

/* The shared steps of the BeginInvoke and EndInvoke getters: the table lookup and, on a miss,
 * the builder; *out_ctx / *out_def are set for a generic delegate. */
typedef struct {
	OrvaMethod *method; /* the method asked for */
	OrvaMethod *def; /* its generic definition, or the method */
	OrvaGenericContext *ctx; /* NULL unless generic */
	OrvaMethodSignature *sig;
	OrvaegHashTable *cache;
} AsyncWrapperKey;

// Fills the key completely, hit or miss, because async_create needs it when NULL comes back. The
// flag end picks EndInvoke's tables over BeginInvoke's. Generic delegates are searched by
// instantiation, the others by signature.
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
	// Taken from the definition, so a generic wrapper is emitted with open type parameters and can
	// serve each instantiation.
	k->sig = orva_signature_no_pinvoke (k->def);
	OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (k->def->klass->image);
	if (k->ctx) {
		k->cache = orva_marshal_get_cache (end ? &caches->end_invoke_generic_by_class : &caches->begin_invoke_generic_by_class,
		        orva_aligned_addr_hash, NULL);
		return check_generic_delegate_wrapper_cache (k->cache, method, k->def, k->ctx);
	}
	k->cache = orva_marshal_get_cache (end ? &caches->end_invoke_by_signature : &caches->begin_invoke_by_signature,
	        signature_hash, signature_equal);
	return (OrvaMethod *) orva_marshal_find_in_cache (k->cache, k->sig);
}

// Completes what async_lookup began and must get the same key, since the table and signature
// chosen there are used again. The method returned may differ from the one just built, so callers
// use the result and then free only the builder.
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

// Follows the same rule as for Invoke: generic bodies sit in the defining class, and bodies shared
// by signature sit in the image's common owner class.
static OrvaClass *
async_owner (AsyncWrapperKey *k)
{
	return k->ctx ? k->def->klass : orva_marshal_wrapper_owner_class (k->def->klass->image);
}

// The generated body holds no logic of its own: it saves the argument addresses, passes them with
// the delegate to orva_delegate_begin_invoke and returns the object that comes back. All checks
// happen in that function on each call.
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
	// Signed and unsigned share one opcode: a 64-bit load fills the whole stack slot, so no
	// extension has to be chosen, unlike the narrower types above.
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
	// A by-reference result travels as a boxed native integer. Unboxing yields the address of the
	// value in the box, and the load fetches the pointer itself.
	if (t->byref) {
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX, orva_defaults.int_class);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		return;
	}
	switch (t->type) {
	case ORVA_TYPE_VOID:
		// The runtime function returns an object even for a void delegate, so it has to be removed
		// before ret.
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
		// Unbox leaves an address, so a load of the matching width and sign must follow. For a
		// short, ldind.i2 sign-extends to 32 bits.
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX, orva_class_from_orva_type (t));
		orva_mb_emit_byte (mb, async_result_ldind (t));
		break;
	case ORVA_TYPE_VALUETYPE:
	// An instantiated generic reference type is already in its final form and needs no code. A
	// struct is unboxed to an address and then copied onto the stack by ldobj.
	case ORVA_TYPE_GENERICINST:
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
		// A type parameter may stand for a class or a struct. Unbox.any handles both, acting as a
		// cast for the first and as unbox plus load for the second.
		orva_mb_emit_op (mb, ORVA_CEE_UNBOX_ANY, orva_class_from_orva_type (t));
		break;
	default:
		orvaeg_warning ("type 0x%x not handled", t->type);
		orvaeg_assert_not_reached ();
	}
}

// Differs from the BeginInvoke getter only in the runtime function called and in turning the
// returned object into the declared result, which must happen between that call and ret.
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


// Runs when the generated BeginInvoke is called. The array params holds the addresses saved by
// orva_mb_emit_save_args, in declaration order. The arguments are packed into a message and the
// work is queued with the callback and state taken from the same arguments.
extern "C" OrvaObject *
orva_delegate_begin_invoke (OrvaObject *delegate, gpointer *params)
{
	orvaeg_assert (delegate);
	// One call has one result object, so a delegate with a predecessor in its chain is refused
	// instead of running only a part of it.
	if (((OrvaMulticastDelegate *) delegate)->prev)
		orva_raise_exception (orva_get_exception_argument (NULL, "The delegate must have only one target"));
	OrvaClass *klass = orva_object_class (delegate);
	// A class may lack BeginInvoke; then the arguments are described by Invoke, which
	// orva_get_delegate_invoke supplies.
	OrvaMethod *method = orva_class_get_method_from_name (klass, "BeginInvoke", -1);
	if (!method)
		method = orva_get_delegate_invoke (klass);
	orvaeg_assert (method != NULL);
	OrvaDelegate *async_callback = NULL;
	OrvaObject *state = NULL;
	// The message is made for Invoke, the method the pool has to run, while BeginInvoke's
	// signature describes the arguments. The callback and state come back through the two out
	// pointers and stay NULL if not set.
	OrvaMethodMessage *msg = orva_method_call_message_new (method, params, orva_get_delegate_invoke (klass),
	        &async_callback, &state);
	return &orva_thread_pool_add (delegate, msg, async_callback, state)->obj;
}

// Checks the async result, collects the outcome of the call, and then either raises the call's
// exception or writes back the by-reference arguments and returns the result. The checks come
// first, so a wrong object never reaches orva_thread_pool_finish.
extern "C" OrvaObject *
orva_delegate_end_invoke (OrvaObject *delegate, gpointer *params)
{
	orvaeg_assert (delegate);
	OrvaClass *klass = orva_object_class (delegate);
	OrvaMethod *method = orva_class_get_method_from_name (klass, "EndInvoke", -1);
	orvaeg_assert (method != NULL);
	OrvaMethodSignature *sig = orva_method_signature (method);
	/* The async result is the last argument. */
	OrvaObject *ares = sig->param_count ? *(OrvaObject **) params [sig->param_count - 1] : NULL;
	if (!ares || !orva_object_isinst (ares, orva_defaults.asyncresult_class)) {
		static const char msg [] = "The async result object is null or of an unexpected type.";
		/* a core library without remoting has no RemotingException: the argument is refused */
		if (orva_class_from_name (orva_defaults.corlib, "System.Runtime.Remoting", "RemotingException"))
			orva_raise_exception (orva_exception_from_name_msg (orva_defaults.corlib, "System.Runtime.Remoting",
			        "RemotingException", msg));
		orva_raise_exception (orva_get_exception_argument (NULL, msg));
	}
	// Ownership is compared by identity: an equal but distinct delegate is refused, even one made
	// from the same method and target.
	OrvaObject *owner = *(OrvaObject **) ((char *) ares + ORVA_LAYOUT_System_Runtime_Remoting_Messaging_AsyncResult_async_delegate);
	if (owner != delegate)
		orva_raise_exception (orva_get_exception_invalid_operation (
		        "The IAsyncResult object provided does not match this delegate."));
	OrvaArray *out_args = NULL;
	OrvaObject *exc = NULL;
	OrvaObject *res = orva_thread_pool_finish ((OrvaAsyncResult *) ares, &out_args, &exc);
	if (exc) {
		OrvaException *e = (OrvaException *) exc;
		// The earlier trace is kept by placing it in front of the rethrow marker, since raising
		// the exception here starts from this frame. An exception without a trace is raised as it
		// is.
		if (e->stack_trace) {
			char *old = orva_string_to_utf8 (e->stack_trace);
			char *text = orvaeg_g_strdup_printf ("%s\nException Rethrown at:\n", old);
			// The new string goes into a heap object, so the store goes through the write barrier
			// to let the collector know of the reference.
			orva_gc_wbarrier_set_field (exc, &e->stack_trace, (OrvaObject *) orva_string_new (orva_domain_get (), text));
			orvaeg_g_free (text);
			orvaeg_g_free (old);
		}
		orva_raise_exception (e);
	}
	// Reached only when no exception was reported, so the caller's by-reference arguments stay
	// untouched if the call failed.
	orva_method_return_message_restore (method, params, out_args);
	return res;
}

extern "C" {
void orva_marshal_emit_managed_wrapper (OrvaMethodBuilder *mb, OrvaMethodSignature *invoke_sig,
        OrvaMarshalSpec **mspecs, OrvaEmitMarshalContext *m, OrvaMethod *method,
        guint32 target_handle);
void orva_marshal_set_callconv_from_modopt (OrvaMethod *method, OrvaMethodSignature *csig);
void parse_unmanaged_function_pointer_attr (OrvaClass *klass, OrvaMethodPInvoke *piinfo);
OrvaMethod *orva_marshal_get_native_func_wrapper (OrvaImage *image, OrvaMethodSignature *sig,
        OrvaMethodPInvoke *piinfo, OrvaMarshalSpec **mspecs, gpointer func);
gpointer orva_marshal_get_vtfixup_ftnptr (OrvaImage *image, guint32 token, guint16 type);
OrvaMethod *orva_marshal_get_native_func_wrapper_aot (OrvaClass *klass);
}
/* The attribute reader of the reflection layer; where it is not linked no attribute is read. */
#pragma weak orva_custom_attrs_from_class

/* ---- the wrappers of one method or function, one per delegate class ---- */

/* The wrappers built for one key (a method, or a native function address), one per delegate
 * class: a second delegate type with another calling convention or signature gets its own. */
typedef struct WrapperChain {
	// Compared by pointer. It is NULL for native wrappers requested without a delegate class, and
	// such an entry matches only another NULL request.
	OrvaClass *klass;
	OrvaMethod *wrapper;
	struct WrapperChain *next;
} WrapperChain;

// Holds the lock across the table lookup and the walk, because chain_insert replaces the head
// under the same lock. NULL tells the caller to build a wrapper and offer it to chain_insert.
static OrvaMethod *
chain_find (OrvaegHashTable *cache, gpointer key, OrvaClass *klass)
{
	orva_marshal_lock ();
	WrapperChain *c = (WrapperChain *) orvaeg_g_hash_table_lookup (cache, key);
	for (; c; c = c->next)
		if (c->klass == klass)
			break;
	OrvaMethod *res = c ? c->wrapper : NULL;
	orva_marshal_unlock ();
	return res;
}

/* First insertion wins; the loser's method is freed. */
static OrvaMethod *
chain_insert (OrvaegHashTable *cache, OrvaImage *image, gpointer key, OrvaClass *klass, OrvaMethod *wrapper)
{
	// The caller's earlier chain_find gave up the lock while the wrapper was built, so another
	// thread may have added the same class meanwhile. That is why the chain is searched again
	// before inserting.
	orva_marshal_lock ();
	WrapperChain *head = (WrapperChain *) orvaeg_g_hash_table_lookup (cache, key);
	for (WrapperChain *c = head; c; c = c->next) {
		if (c->klass == klass) {
			OrvaMethod *res = c->wrapper;
			orva_marshal_unlock ();
			// Freed after the lock is released; the wrapper was not in the table yet, so no other
			// thread can have found it.
			orva_free_method (wrapper);
			return res;
		}
	}
	// The node comes from the image, as it has to stay reachable as long as the image's table
	// does. It becomes the new head, and inserting it under the same key replaces the old head,
	// which stays reachable through next.
	WrapperChain *n = (WrapperChain *) orva_image_alloc0 (image, sizeof (WrapperChain));
	n->klass = klass;
	n->wrapper = wrapper;
	n->next = head;
	orvaeg_g_hash_table_insert (cache, key, n);
	orva_marshal_unlock ();
	return wrapper;
}

// Entry 0 describes the return value and entry i + 1 parameter i, hence the extra slot. The array
// starts zeroed, so a parameter without marshalling information reads as NULL.
static OrvaMarshalSpec **
read_marshal_specs (OrvaMethod *method, int param_count)
{
	OrvaMarshalSpec **mspecs = (OrvaMarshalSpec **) orvaeg_malloc0 ((param_count + 1) * sizeof (OrvaMarshalSpec *));
	orva_method_get_marshal_info (method, mspecs);
	return mspecs;
}

// Needs the same count that was given to read_marshal_specs, because the array does not record its
// own length. It must run only after the wrapper is emitted, as the conversions read these
// records.
static void
free_marshal_specs (OrvaMarshalSpec **mspecs, int param_count)
{
	for (int i = param_count; i >= 0; i--)
		if (mspecs [i])
			orva_metadata_free_marshal_spec (mspecs [i]);
	orvaeg_g_free (mspecs);
}

/* ---- calling conventions ---- */

extern "C" void
orva_marshal_set_callconv_from_modopt (OrvaMethod *method, OrvaMethodSignature *csig)
{
	// Reads the modifiers on the return type, where compilers record a calling convention. The
	// result is written to csig only, so the method's own signature is unchanged. With several
	// recognised modifiers the last one wins, and with none csig keeps its value.
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaType *ret = sig->ret;
	for (int i = 0; i < ret->num_mods; ++i) {
		/* A modifier naming a type that does not load names no calling convention; its failure
		 * is not left pending for the caller. */
		OrvaLoaderError *pending = orva_loader_take_error ();
		OrvaClass *cmod_class = orva_class_get (method->klass->image, ret->modifiers [i].token);
		orva_loader_clear_error ();
		orva_loader_restore_error (pending);
		// Only types from the core library in this namespace count, so a user's class that happens
		// to be named CallConvCdecl has no effect.
		if (!cmod_class || cmod_class->image != orva_defaults.corlib ||
		        strcmp (cmod_class->name_space, "System.Runtime.CompilerServices"))
			continue;
		if (!strcmp (cmod_class->name, "CallConvCdecl"))
			csig->call_convention = ORVA_CALL_C;
		else if (!strcmp (cmod_class->name, "CallConvStdcall"))
			csig->call_convention = ORVA_CALL_STDCALL;
		else if (!strcmp (cmod_class->name, "CallConvFastcall"))
			csig->call_convention = ORVA_CALL_FASTCALL;
		else if (!strcmp (cmod_class->name, "CallConvThiscall"))
			csig->call_convention = ORVA_CALL_THISCALL;
	}
}

/* The UnmanagedFunctionPointerAttribute's class, looked up once (racing look-ups agree). */
static OrvaClass *
unmanaged_function_pointer_attr_class (void)
{
	static OrvaClass *klass;
	static gboolean looked_up;
	// A separate flag is used because NULL is a valid answer and should also be remembered. The
	// release store after klass is written pairs with this acquire load, so whoever sees the flag
	// also sees the class.
	if (!__atomic_load_n (&looked_up, __ATOMIC_ACQUIRE)) {
		klass = orva_class_from_name (orva_defaults.corlib, "System.Runtime.InteropServices",
		        "UnmanagedFunctionPointerAttribute");
		__atomic_store_n (&looked_up, TRUE, __ATOMIC_RELEASE);
	}
	return klass;
}

/* The implmap flags of the attribute's arguments: calling convention in bits 8-10, the character
 * set in bits 1-2, 0x40 for SetLastError. */
static guint16
attr_implmap_flags (gint32 callconv, gint32 charset, gboolean set_last_error)
{
	// Three bits of the convention are moved to bits 8-10. With convention 2, character set 3 and
	// SetLastError the result is 0x200 | 0x4 | 0x40 = 0x244. A character set outside 2 to 4 adds
	// no bits.
	guint16 flags = (guint16) ((callconv & 0x7) << 8);
	switch (charset) {
	case 2: flags |= 0x2; break;
	case 3: flags |= 0x4; break;
	case 4: flags |= 0x6; break;
	default: break;
	}
	if (set_last_error)
		flags |= 0x40;
	return flags;
}

/* A little reader of one attribute blob: the fixed CallingConvention argument and the named
 * CharSet, SetLastError, BestFitMapping and ThrowOnUnmappableChar fields. FALSE for a malformed
 * blob. */
typedef struct {
	// The unread part runs from p up to, but not including, end. Each reader function moves p
	// forward only after it has checked the length.
	const guchar *p, *end;
} BlobReader;

// Compares the bytes left with the bytes wanted before touching memory. On failure neither out nor
// the position changes.
static gboolean
blob_bytes (BlobReader *r, void *out, size_t n)
{
	if ((size_t) (r->end - r->p) < n)
		return FALSE;
	memcpy (out, r->p, n);
	r->p += n;
	return TRUE;
}

/* A serialised string: a compressed length and the bytes (at most 255 used here). */
static gboolean
blob_string (BlobReader *r, char *out, size_t size)
{
	guint8 b;
	if (!blob_bytes (r, &b, 1))
		return FALSE;
	guint32 len;
	// A clear top bit means a one-byte length up to 127. Leading bits 10 mean two bytes: 0x81 0x02
	// gives (1 << 8) | 2 = 258. Longer forms, and the 0xFF that marks a null string, are refused.
	if (!(b & 0x80)) {
		len = b;
	} else if ((b & 0xC0) == 0x80) {
		guint8 b2;
		if (!blob_bytes (r, &b2, 1))
			return FALSE;
		len = ((b & 0x3F) << 8) | b2;
	} else {
		return FALSE;
	}
	// Equality is refused too, since a terminating zero is added: a 256-byte buffer takes at most
	// 255 characters. The second test keeps the copy inside the blob.
	if (len >= size || (size_t) (r->end - r->p) < len)
		return FALSE;
	memcpy (out, r->p, len);
	out [len] = 0;
	r->p += len;
	return TRUE;
}

// Reads strictly from front to back: the prolog, the convention, the count of named entries, then
// the entries. The outputs are written only at the end, so after FALSE they must not be used.
static gboolean
decode_ufp_attr (const guchar *data, guint32 size, guint16 *flags, gint32 *callconv)
{
	BlobReader r = { data, data + size };
	guint16 prolog, nnamed;
	gint32 cc;
	if (!blob_bytes (&r, &prolog, 2) || prolog != 1 || !blob_bytes (&r, &cc, 4) || !blob_bytes (&r, &nnamed, 2))
		return FALSE;
	gint32 charset = 0;
	gboolean set_last_error = FALSE;
	char name [256];
	for (guint16 i = 0; i < nnamed; ++i) {
		guint8 kind, type;
		// Only named fields (kind 0x53) are accepted; a named property makes the blob malformed.
		if (!blob_bytes (&r, &kind, 1) || kind != 0x53 || !blob_bytes (&r, &type, 1))
			return FALSE;
		// An enum entry has two strings, the enum's type name and then the field's name. Both go
		// into the same buffer, and the second overwrites the first because only the field's name
		// matters.
		if (type == 0x55 && !blob_string (&r, name, sizeof (name))) /* an enum: its type name first */
			return FALSE;
		if (!blob_string (&r, name, sizeof (name)))
			return FALSE;
		if (type == 0x02) {
			guint8 v;
			if (!blob_bytes (&r, &v, 1))
				return FALSE;
			// BestFitMapping and ThrowOnUnmappableChar are accepted but their values are dropped,
			// since no flag is derived from them. An unknown boolean field makes the whole blob
			// malformed.
			if (!strcmp (name, "SetLastError"))
				set_last_error = v != 0;
			else if (strcmp (name, "BestFitMapping") && strcmp (name, "ThrowOnUnmappableChar"))
				return FALSE;
		} else if (type == 0x08 || type == 0x55) {
			gint32 v;
			if (!blob_bytes (&r, &v, 4))
				return FALSE;
			if (strcmp (name, "CharSet"))
				return FALSE;
			charset = v;
		} else {
			return FALSE;
		}
	}
	*flags = attr_implmap_flags (cc, charset, set_last_error);
	*callconv = cc;
	return TRUE;
}

/* The first UnmanagedFunctionPointerAttribute of the delegate class, decoded without running
 * code: TRUE and its flags and calling convention when there is one. A malformed blob raises
 * TypeLoadException naming the class. */
static gboolean
read_ufp_attr (OrvaClass *klass, guint16 *flags, gint32 *callconv)
{
	OrvaClass *attr_class = unmanaged_function_pointer_attr_class ();
	if (!attr_class)
		return FALSE;
	// The function is a weak symbol, so its address is NULL when the reflection layer is not
	// linked. It has to be tested before the call.
	OrvaCustomAttrInfo *cinfo = orva_custom_attrs_from_class ? orva_custom_attrs_from_class (klass) : NULL;
	if (!cinfo)
		return FALSE;
	gboolean found = FALSE, malformed = FALSE;
	for (int i = 0; i < cinfo->num_attrs; ++i) {
		OrvaCustomAttrEntry *e = &cinfo->attrs [i];
		// An entry whose constructor is missing cannot be matched to a class and is passed over.
		// The search stops at the first match, whether or not it decodes.
		if (!e->ctor || !orva_class_is_subclass_of (e->ctor->klass, attr_class, FALSE))
			continue;
		found = TRUE;
		malformed = !decode_ufp_attr (e->data, e->data_size, flags, callconv);
		break;
	}
	// A record that is not cached belongs to this function and is freed here. This happens before
	// a possible raise, because control does not come back from one.
	if (!cinfo->cached)
		orva_custom_attrs_free (cinfo);
	if (malformed) {
		char *name = orva_type_get_full_name (klass);
		char *msg = orvaeg_g_strdup_printf ("The UnmanagedFunctionPointerAttribute of '%s' is malformed", name);
		OrvaException *ex = orva_exception_from_name_msg (orva_defaults.corlib, "System", "TypeLoadException", msg);
		// The exception is created first and both strings are released before it is raised, since
		// nothing after the raise would run.
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
		orva_raise_exception (ex);
	}
	return found;
}

// Leaves piflags alone when there is no attribute or when the runtime is in no-exec mode, so the
// caller must clear the record beforehand. The separate convention value is not needed, because
// the flags carry it in bits 8-10.
extern "C" void
parse_unmanaged_function_pointer_attr (OrvaClass *klass, OrvaMethodPInvoke *piinfo)
{
	guint16 flags;
	gint32 callconv;
	if (orva_runtime_get_no_exec ())
		return;
	if (read_ufp_attr (klass, &flags, &callconv))
		piinfo->piflags = flags;
}

/* ---- native-to-managed wrappers ---- */

static gboolean
is_converted_param (OrvaType *t)
{
	switch (t->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_GENERICINST:
		return TRUE;
	default:
		return FALSE;
	}
}

// The handle is written into the IL as a constant and resolved on each call. This is what ties a
// wrapper to a single target and keeps it out of the shared cache.
static void
emit_target (OrvaMethodBuilder *mb, guint32 target_handle)
{
	orva_mb_emit_icon (mb, (gint32) target_handle);
	orva_mb_emit_icall (mb, (gpointer) orva_gchandle_get_target);
}

// Emits the whole body: attach the thread, convert the arguments, call the method, convert the
// result, copy back outputs, detach and return. It changes m->csig where the native form of a
// value differs, so csig must be the caller's own copy, and the caller must create the method from
// it only afterwards.
extern "C" void
orva_marshal_emit_managed_wrapper (OrvaMethodBuilder *mb, OrvaMethodSignature *invoke_sig, OrvaMarshalSpec **mspecs,
        OrvaEmitMarshalContext *m, OrvaMethod *method, guint32 target_handle)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaMethodSignature *copied = NULL;
	gboolean closed_static = FALSE;

	// These take indices 0 to 2, which puts the result in local 3. They must be added before
	// anything else adds a local.
	orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.boolean_class->byval_arg);

	if (!sig->hasthis && sig->param_count != invoke_sig->param_count) {
		/* a static method closed over its first argument, which comes from the target handle */
		orvaeg_assert (sig->param_count == invoke_sig->param_count + 1);
		// For static M(string, int) behind Invoke(int) the copy keeps only the int. The header is
		// copied first, then the count is lowered and the parameters move down by one. From here
		// on index i means the same native argument in both signatures.
		copied = (OrvaMethodSignature *) orvaeg_malloc0 (sizeof (OrvaMethodSignature) +
		        (sig->param_count - 1) * sizeof (OrvaType *));
		memcpy (copied, sig, sizeof (OrvaMethodSignature));
		copied->param_count = sig->param_count - 1;
		for (int i = 0; i < copied->param_count; ++i)
			copied->params [i] = sig->params [i + 1];
		sig = copied;
		closed_static = TRUE;
	}
	m->sig = sig;

	/* a result that reaches the native caller as a pointer (a string, a class, an array, a
	 * custom marshaler's) is held as one: local 3 never keeps native memory as an object */
	gboolean pointer_result = !sig->ret->byref && !orva_type_is_void (sig->ret) &&
	        ((mspecs [0] && mspecs [0]->native == ORVA_NATIVE_CUSTOM) || sig->ret->type == ORVA_TYPE_STRING ||
	                sig->ret->type == ORVA_TYPE_CLASS || sig->ret->type == ORVA_TYPE_SZARRAY);
	if (pointer_result) {
		orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		// The native caller's view of the signature changes with the local, so both sides agree
		// that a pointer is returned.
		m->csig->ret = &orva_defaults.int_class->byval_arg;
	} else if (!orva_type_is_void (sig->ret)) {
		orva_mb_add_local (mb, sig->ret);
	}

	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
	orva_mb_emit_stloc (mb, 2);
	// Attaching comes before the conversions, since the calling thread may be unknown to the
	// runtime and the conversions already work with managed objects.
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_JIT_ATTACH));

	int *tmp_locals = (int *) alloca ((sig->param_count + 1) * sizeof (int));
	for (int i = 0; i < sig->param_count; i++) {
		OrvaType *t = sig->params [i];
		// A zero means that the raw argument is to be loaded. It cannot be confused with a
		// converted value, because local 0 was reserved above. The address of the csig parameter
		// is passed along so the conversion can set its native type.
		tmp_locals [i] = is_converted_param (t) ? emit_marshal (m, i, t, mspecs [i + 1], 0, &m->csig->params [i], MARSHAL_ACTION_MANAGED_CONV_IN) : 0;
	}

	orva_marshal_emit_thread_interrupt_checkpoint (mb);

	// Pushed before the other arguments: it is the instance of an instance method, or the first
	// parameter that was cut from the signature of a static one.
	if (sig->hasthis || closed_static) {
		/* an instance method always has a target: the getter refuses the others */
		orvaeg_assert (target_handle);
		emit_target (mb, target_handle);
	}
	for (int i = 0; i < sig->param_count; i++) {
		OrvaType *t = sig->params [i];
		if (tmp_locals [i]) {
			// A by-reference parameter gets the address of the converted local, so the method
			// writes into that local. The loop after the call carries such values back to native
			// memory.
			if (t->byref)
				orva_mb_emit_ldloc_addr (mb, tmp_locals [i]);
			else
				orva_mb_emit_ldloc (mb, tmp_locals [i]);
		} else {
			orva_mb_emit_ldarg (mb, i);
		}
	}
	orva_mb_emit_managed_call (mb, method, NULL);

	// A custom marshaler takes precedence over the type of the result, so it is tested before the
	// switch.
	if (mspecs [0] && mspecs [0]->native == ORVA_NATIVE_CUSTOM) {
		emit_marshal (m, 0, sig->ret, mspecs [0], 0, NULL, MARSHAL_ACTION_MANAGED_CONV_RESULT);
	} else if (sig->ret->byref) {
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
	} else {
		switch (sig->ret->type) {
		case ORVA_TYPE_VOID:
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
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
		case ORVA_TYPE_OBJECT:
			orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
			break;
		case ORVA_TYPE_STRING:
			emit_marshal (m, 0, sig->ret, mspecs [0], 0, NULL, MARSHAL_ACTION_MANAGED_CONV_RESULT);
			break;
		case ORVA_TYPE_VALUETYPE:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_SZARRAY:
			emit_marshal (m, 0, sig->ret, mspecs [0], 0, NULL, MARSHAL_ACTION_MANAGED_CONV_RESULT);
			break;
		default: {
			/* a user's declaration never stops the process: the call throws */
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			char *msg = orvaeg_g_strdup_printf ("Cannot marshal a callback's return type 0x%02x", sig->ret->type);
			orva_mb_emit_marshal_directive_exception (mb, msg);
			orvaeg_g_free (msg);
			break;
		}
		}
	}

	// Runs after the result has been stored in its local, so the stack is empty while values are
	// copied back to the caller.
	for (int i = 0; i < sig->param_count; i++) {
		OrvaType *t = sig->params [i];
		OrvaMarshalSpec *spec = mspecs [i + 1];
		if (spec && spec->native == ORVA_NATIVE_CUSTOM) {
			emit_marshal (m, i, t, spec, tmp_locals [i], NULL, MARSHAL_ACTION_MANAGED_CONV_OUT);
			continue;
		}
		if (t->byref) {
			switch (t->type) {
			case ORVA_TYPE_BOOLEAN:
			case ORVA_TYPE_STRING:
			case ORVA_TYPE_VALUETYPE:
			case ORVA_TYPE_CLASS:
			case ORVA_TYPE_OBJECT:
				emit_marshal (m, i, t, spec, tmp_locals [i], NULL, MARSHAL_ACTION_MANAGED_CONV_OUT);
				break;
			default:
				break;
			}
		} else if (i < invoke_sig->param_count && (invoke_sig->params [i]->attrs & PARAM_ATTRIBUTE_OUT)) {
			OrvaType *it = invoke_sig->params [i];
			/* an [Out] parameter of a type with nothing to copy back is a plain one */
			if (it->type == ORVA_TYPE_VALUETYPE || it->type == ORVA_TYPE_CLASS || it->type == ORVA_TYPE_SZARRAY)
				emit_marshal (m, i, it, spec, tmp_locals [i], NULL, MARSHAL_ACTION_MANAGED_CONV_OUT);
		}
	}

	// Detaching comes after the last conversion, because those steps still touch managed objects.
	// Only the finished result is loaded after it.
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_JIT_DETACH));

	// A nonzero retobj_var means a conversion has left a structure to return in that local, which
	// needs its own return opcode. Otherwise the result local is returned, or nothing for void.
	if (m->retobj_var) {
		orva_mb_emit_ldloc (mb, m->retobj_var);
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_RETOBJ), m->retobj_class);
	} else {
		if (!orva_type_is_void (sig->ret))
			orva_mb_emit_ldloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
	}
	if (copied)
		orvaeg_g_free (copied);
}

// With a zero handle the wrapper depends only on method and delegate class and is shared through
// the chain. With a handle a fresh wrapper is made on each call, and its caller must free both the
// wrapper and the handle.
extern "C" OrvaMethod *
orva_marshal_get_managed_wrapper (OrvaMethod *method, OrvaClass *delegate_klass, guint32 target_handle)
{
	orvaeg_assert (method != NULL);
	orvaeg_assert (!orva_method_signature (method)->pinvoke);
	OrvaImage *image = method->klass->image;
	OrvaegHashTable *cache = NULL;

	if (!target_handle) {
		OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (image);
		cache = orva_marshal_get_cache (&caches->managed_wrapper_by_method, orva_aligned_addr_hash, NULL);
		OrvaMethod *res = chain_find (cache, method, delegate_klass);
		if (res)
			return res;
	}

	OrvaMethod *invoke = orva_get_delegate_invoke (delegate_klass);
	OrvaMethodSignature *invoke_sig = orva_method_signature (invoke);
	// The marshalling information comes from Invoke, because the delegate type is where the native
	// signature is declared. The target method's own annotations are not read.
	OrvaMarshalSpec **mspecs = read_marshal_specs (invoke, invoke_sig->param_count);

	OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_NATIVE_TO_MANAGED);
	guint32 item = orva_mb_add_data (mb, GUINT_TO_POINTER (target_handle));
	// orva_delegate_free_ftnptr later reads the target handle from data item 2, so its position is
	// part of the contract between the two.
	orvaeg_assert (item == 2);

	// A shared wrapper's signature is allocated from the image, while one bound to a target is
	// allocated without an image, as it does not last as long.
	OrvaMethodSignature *csig = orva_metadata_signature_dup_full (target_handle ? NULL : image, invoke_sig);
	csig->hasthis = 0;
	csig->pinvoke = 1;

	OrvaEmitMarshalContext m;
	memset (&m, 0, sizeof (m));
	m.mb = mb;
	m.sig = orva_method_signature (method);
	m.piinfo = NULL;
	m.retobj_var = 0;
	m.csig = csig;
	m.image = image;

	orva_marshal_set_callconv_from_modopt (invoke, csig);

	OrvaMethodPInvoke piinfo;
	memset (&piinfo, 0, sizeof (piinfo));
	guint16 flags;
	gint32 callconv;
	// Runs after the return modifiers were applied, so an attribute on the delegate class replaces
	// the convention they gave.
	if (!orva_runtime_get_no_exec () && read_ufp_attr (delegate_klass, &flags, &callconv)) {
		piinfo.piflags = flags;
		m.piinfo = &piinfo;
		csig->call_convention = callconv - 1;
	}

	// Marks the method as dynamic, which fits its life: it is freed with its function pointer
	// instead of staying with the image.
	if (target_handle)
		mb->dynamic = TRUE;
	orva_marshal_emit_managed_wrapper (mb, invoke_sig, mspecs, &m, method, target_handle);
	/* the conversions read the record only while they are emitted */
	m.piinfo = NULL;

	int max_stack = orva_method_signature (method)->param_count + 16;
	OrvaMethod *res;
	if (target_handle) {
		res = orva_mb_create_method (mb, csig, max_stack);
	} else {
		OrvaMethod *newm = orva_mb_create_method (mb, csig, max_stack);
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (image, sizeof (OrvaWrapperInfo));
		info->subtype = WRAPPER_SUBTYPE_NONE;
		info->d1.method = method;
		info->d2.klass = delegate_klass;
		orva_marshal_set_wrapper_info (newm, info);
		// Another thread may have finished first; then newm is freed inside and the other thread's
		// wrapper is returned, so newm must not be used after this call.
		res = chain_insert (cache, image, method, delegate_klass, newm);
	}
	orva_mb_free (mb);
	free_marshal_specs (mspecs, invoke_sig->param_count);
	return res;
}

/* ---- native-function wrappers ---- */

/* The wrapper that calls one native function with a delegate class's signature; kept per
 * (function, delegate class), or per function alone when no class is given. */
static OrvaMethod *
get_native_func_wrapper (OrvaImage *image, OrvaMethodSignature *sig, OrvaMethodPInvoke *piinfo,
        OrvaMarshalSpec **mspecs, gpointer func, OrvaClass *klass)
{
	OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (image);
	// The key is the native function's address, despite the table's name. Delegate classes that
	// share the address are kept apart by the chain.
	OrvaegHashTable *cache = orva_marshal_get_cache (&caches->native_wrapper_by_method, orva_aligned_addr_hash, NULL);
	OrvaMethod *res = chain_find (cache, func, klass);
	if (res)
		return res;

	char *name = orvaeg_g_strdup_printf ("wrapper_native_%p", func);
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, name, ORVA_WRAPPER_MANAGED_TO_NATIVE);
	orvaeg_g_free (name);
	mb->method->save_lmf = 1;
	// Emitted with sig, which still has the native calling convention, before the managed
	// signature is derived from a copy of it.
	orva_marshal_emit_native_wrapper (image, mb, sig, piinfo, mspecs, func, FALSE, TRUE, FALSE);
	/* managed code calls the wrapper itself: only its native call keeps the native convention */
	OrvaMethodSignature *csig = orva_metadata_signature_dup_full (image, sig);
	csig->pinvoke = 0;
	csig->call_convention = ORVA_CALL_DEFAULT;
	OrvaMethod *newm = orva_mb_create_method (mb, csig, csig->param_count + 16);
	orva_mb_free (mb);
	return chain_insert (cache, image, func, klass, newm);
}

extern "C" OrvaMethod *
orva_marshal_get_native_func_wrapper (OrvaImage *image, OrvaMethodSignature *sig, OrvaMethodPInvoke *piinfo,
        OrvaMarshalSpec **mspecs, gpointer func)
{
	// Passing NULL as the class gives one wrapper per function address. Later calls with the same
	// address and image get that wrapper, whatever signature they bring.
	return get_native_func_wrapper (image, sig, piinfo, mspecs, func, NULL);
}

/* The calling convention of the native call a delegate class describes: its Invoke's return
 * modifiers, then its UnmanagedFunctionPointerAttribute. */
static void
set_native_callconv (OrvaMethod *invoke, OrvaMethodSignature *sig, OrvaMethodPInvoke *piinfo)
{
	// Modifiers go first so that the attribute can override them. Flags of 0x200 give 2 after the
	// shift and 1 after the subtraction, while a zero field leaves the modifiers' choice in place.
	orva_marshal_set_callconv_from_modopt (invoke, sig);
	/* the attribute's convention (bits 8-10, Winapi 1 to FastCall 5) decides the native call */
	if (piinfo->piflags & PINVOKE_ATTRIBUTE_CALL_CONV_MASK)
		sig->call_convention = ((piinfo->piflags >> 8) & 0x7) - 1;
}

/* The one wrapper of a delegate class that calls whatever native function its delegate's target
 * holds, boxed as IntPtr: the target arrives as the wrapper's first argument. */
extern "C" OrvaMethod *
orva_marshal_get_native_func_wrapper_aot (OrvaClass *klass)
{
	OrvaMethod *invoke = orva_get_delegate_invoke (klass);
	orvaeg_assert (invoke);
	OrvaImage *image = invoke->klass->image;
	OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (image);
	OrvaegHashTable *cache = orva_marshal_get_cache (&caches->native_func_aot_by_invoke, orva_aligned_addr_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, invoke);
	if (res)
		return res;

	OrvaMethodSignature *invoke_sig = orva_method_signature (invoke);
	OrvaMethodPInvoke piinfo;
	memset (&piinfo, 0, sizeof (piinfo));
	parse_unmanaged_function_pointer_attr (klass, &piinfo);
	OrvaMarshalSpec **mspecs = read_marshal_specs (invoke, invoke_sig->param_count);
	// A heap copy, because hasthis and the convention are changed for the native call only. It is
	// freed at the end, while csig, allocated from the image, stays with the wrapper.
	OrvaMethodSignature *sig = orva_metadata_signature_dup_full (NULL, invoke_sig);
	sig->hasthis = 0;
	set_native_callconv (invoke, sig, &piinfo);

	OrvaMethodBuilder *mb = orva_mb_new (invoke->klass, "wrapper_aot_native", ORVA_WRAPPER_MANAGED_TO_NATIVE);
	mb->method->save_lmf = 1;
	orvaeg_assert (!sig->hasthis);
	// No function address is passed, since the body takes it from the target on each call. This
	// allows one wrapper per delegate class, compiled before the addresses are known.
	orva_marshal_emit_native_wrapper (image, mb, sig, &piinfo, mspecs, NULL, FALSE, TRUE, TRUE);

	/* The target comes first. Typed as the object it is (a boxed IntPtr): the body unboxes it,
	 * which a by-reference parameter could not be. Managed code calls the wrapper itself, so
	 * it keeps the managed convention. */
	OrvaMethodSignature *csig = orva_metadata_signature_alloc (image, invoke_sig->param_count + 1);
	// Copies only the fixed header, including the old parameter count, so the count is set again
	// right after. For Invoke(int, string) the result is (object, int, string) with a count of 3.
	memcpy (csig, invoke_sig, sizeof (OrvaMethodSignature));
	csig->param_count = invoke_sig->param_count + 1;
	csig->hasthis = 0;
	csig->pinvoke = 0;
	csig->call_convention = ORVA_CALL_DEFAULT;
	csig->params [0] = &orva_defaults.object_class->byval_arg;
	for (int i = 0; i < invoke_sig->param_count; i++)
		csig->params [i + 1] = invoke_sig->params [i];
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (image, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_NATIVE_FUNC_AOT;
	info->d1.method = invoke;
	// Stored under the Invoke method, the same key as in the lookup above. The stack limit is one
	// larger than elsewhere because of the extra first parameter.
	res = orva_mb_create_and_cache_full (cache, invoke, mb, csig, invoke_sig->param_count + 17, info, NULL);
	orva_mb_free (mb);
	free_marshal_specs (mspecs, invoke_sig->param_count);
	orvaeg_g_free (sig);
	return res;
}

/* ---- delegates and native function pointers ---- */

/* Native pointer handed out -> weak handle of its delegate. A weak handle (not the object) so
 * that a delegate collected before its release never comes back from the table. */
static OrvaegHashTable *delegate_hash_table;

static OrvaegHashTable *
delegate_table (void)
{
	/* under the marshalling lock */
	if (!delegate_hash_table)
		delegate_hash_table = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, NULL);
	return delegate_hash_table;
}

static void
raise_not_supported (const char *msg)
{
	orva_raise_exception (orva_get_exception_not_supported (msg));
}

// Some delegates carry only a code address; their method is then found through the JIT's table for
// the current domain. NULL means that neither route gave a method.
static OrvaMethod *
delegate_method (OrvaDelegate *d)
{
	if (d->method)
		return d->method;
	OrvaJitInfo *ji = d->method_ptr ? orva_jit_info_table_find (orva_domain_get (), (char *) d->method_ptr) : NULL;
	return ji ? ji->d.method : NULL;
}

// Null gives NULL, and a pointer made earlier is returned again, so native code sees a stable
// address for a delegate until it is released. Otherwise a wrapper is built and compiled, the
// pointer is published on the delegate, and the table entry for the way back is added.
extern "C" gpointer
orva_delegate_to_ftnptr (OrvaObject *obj)
{
	if (!obj)
		return NULL;
	OrvaDelegate *d = (OrvaDelegate *) obj;
	gpointer ftn = __atomic_load_n (&d->native_ftnptr, __ATOMIC_ACQUIRE);
	if (ftn)
		return ftn;
	OrvaClass *klass = orva_object_class (obj);
	orvaeg_assert (klass->delegate);

	OrvaMethod *method = delegate_method (d);
	orvaeg_assert (method);
	OrvaMethodSignature *msig = orva_method_signature (method);
	// The method is native already, so its entry point is returned without a wrapper. Nothing is
	// stored on the delegate or in the table, and so nothing has to be released for it.
	if (msig->pinvoke) {
		const char *exc_class = NULL, *exc_arg = NULL;
		ftn = orva_lookup_pinvoke_call (method, &exc_class, &exc_arg);
		if (!ftn) {
			orvaeg_assert (exc_class);
			orva_raise_exception (orva_exception_from_name_msg (orva_defaults.corlib, "System", exc_class, exc_arg));
		}
		return ftn;
	}
	// With neither a stored target nor a place for one in the native signature, the wrapper would
	// have no instance to call on.
	if (!d->target && msig->hasthis)
		raise_not_supported ("An open-instance delegate cannot be marshalled to a native function pointer");

	// The handle is weak, so native code holding the pointer does not keep the target alive. Zero
	// stands for no target and selects the shared, cached wrapper.
	guint32 target_handle = d->target ? orva_gchandle_new_weakref (d->target, FALSE) : 0;
	OrvaMethod *wrapper = orva_marshal_get_managed_wrapper (method, klass, target_handle);
	ftn = orva_compile_method (wrapper);

	/* One publication: a thread that loses frees what it built and answers the winner's. */
	gpointer expected = NULL;
	if (!__atomic_compare_exchange_n (&d->native_ftnptr, &expected, ftn, FALSE, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		// Only a wrapper bound to a target was built for this call alone and may be freed. Without
		// a handle it comes from the shared cache, where other delegates may be using it.
		if (target_handle) {
			orva_gchandle_free (target_handle);
			orva_runtime_free_method (orva_object_domain (obj), wrapper);
		}
		return expected;
	}
	guint32 weak = orva_gchandle_new_weakref (obj, FALSE);
	orva_marshal_lock ();
	OrvaegHashTable *t = delegate_table ();
	// Delegates of one class over the same static method share a wrapper and so may share this
	// address. The newest one takes over the entry, and the handle it displaces is released once
	// the lock is dropped.
	guint32 old = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (t, ftn));
	orvaeg_g_hash_table_insert (t, ftn, GUINT_TO_POINTER (weak));
	orva_marshal_unlock ();
	if (old)
		orva_gchandle_free (old);
	orva_object_register_finalizer (obj);
	return ftn;
}

static gboolean use_aot_wrappers;

extern "C" void
orva_marshal_use_aot_wrappers (gboolean use)
{
	// Relaxed order is enough, because the flag announces no other data: a thread that sees it
	// late merely uses the other kind of wrapper for a while.
	__atomic_store_n (&use_aot_wrappers, use, __ATOMIC_RELAXED);
}

// First tries to hand back the very delegate the pointer was made from. If there is none, or its
// weak handle no longer yields an object, a new delegate of the requested class is built around
// the native function. The new one is not entered in the table.
extern "C" OrvaObject *
orva_ftnptr_to_delegate (OrvaClass *klass, gpointer ftn)
{
	if (!ftn)
		return NULL;
	orva_marshal_lock ();
	guint32 handle = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (delegate_table (), ftn));
	orva_marshal_unlock ();
	OrvaObject *d = handle ? orva_gchandle_get_target (handle) : NULL;

	if (!d && __atomic_load_n (&use_aot_wrappers, __ATOMIC_RELAXED)) {
		/* One shared wrapper per delegate class: it calls the function its target holds. */
		OrvaMethod *wrapper = orva_marshal_get_native_func_wrapper_aot (klass);
		OrvaDomain *domain = orva_domain_get ();
		// The pointer is boxed into the delegate's target, since the shared wrapper has no address
		// of its own. Two delegates of this class then differ only in their targets.
		OrvaObject *target = orva_value_box (domain, orva_get_intptr_class (), &ftn);
		d = orva_object_new (domain, klass);
		orva_delegate_ctor_with_method (d, target, orva_compile_method (wrapper), wrapper);
	}
	if (!d) {
		OrvaMethod *invoke = orva_get_delegate_invoke (klass);
		OrvaMethodSignature *invoke_sig = orva_method_signature (invoke);
		OrvaMethodPInvoke piinfo;
		memset (&piinfo, 0, sizeof (piinfo));
		parse_unmanaged_function_pointer_attr (klass, &piinfo);
		OrvaMarshalSpec **mspecs = read_marshal_specs (invoke, invoke_sig->param_count);
		OrvaMethodSignature *sig = orva_metadata_signature_dup_full (NULL, invoke_sig);
		sig->hasthis = 0;
		set_native_callconv (invoke, sig, &piinfo);
		// The function address is built into this wrapper, so the delegate below needs no target.
		// The marshalling records and the copied signature are released only after the wrapper
		// exists.
		OrvaMethod *wrapper = get_native_func_wrapper (klass->image, sig, &piinfo, mspecs, ftn, klass);
		free_marshal_specs (mspecs, invoke_sig->param_count);
		orvaeg_g_free (sig);
		d = orva_object_new (orva_domain_get (), klass);
		orva_delegate_ctor_with_method (d, NULL, orva_compile_method (wrapper), wrapper);
	}
	// This matters for a delegate found in the table, which may have been created in another
	// domain. One built above belongs to the current domain.
	if (d->vtable->domain != orva_domain_get ())
		raise_not_supported ("Delegates cannot be marshalled from native code into a domain other than their home domain");
	return d;
}

// Undoes orva_delegate_to_ftnptr. The table entry goes first, so the pointer can no longer be
// looked up by the time its code is freed. For a delegate that never had a pointer, each step is
// skipped.
extern "C" void
orva_delegate_free_ftnptr (OrvaObject *obj)
{
	OrvaDelegate *d = (OrvaDelegate *) obj;
	gpointer ftn = __atomic_load_n (&d->native_ftnptr, __ATOMIC_ACQUIRE);
	guint32 weak = 0;
	orva_marshal_lock ();
	OrvaegHashTable *t = delegate_table ();
	if (ftn) {
		weak = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (t, ftn));
		orvaeg_g_hash_table_remove (t, ftn);
	}
	orva_marshal_unlock ();
	if (weak)
		orva_gchandle_free (weak);

	// The exchange returns the old pointer to one caller only, so the wrapper and its handle are
	// not freed twice if releases overlap.
	gpointer old = __atomic_exchange_n (&d->native_ftnptr, (gpointer) NULL, __ATOMIC_ACQ_REL);
	if (d->target && old) {
		/* a wrapper bound to a target lives and dies with the pointer; target-less ones are cached */
		OrvaJitInfo *ji = orva_jit_info_table_find (orva_domain_get (), (char *) orva_get_addr_from_ftnptr (old));
		orvaeg_assert (ji);
		// The wrapper is recovered from its compiled code, because the delegate stores only the
		// pointer. The target handle must be read from the wrapper before the wrapper is freed.
		OrvaMethod *wrapper = ji->d.method;
		guint32 handle = GPOINTER_TO_UINT (orva_method_get_wrapper_data (wrapper, 2));
		if (handle)
			orva_gchandle_free (handle);
		// Uses the delegate's own domain, where the code was registered, just as the cleanup in
		// orva_delegate_to_ftnptr does.
		orva_runtime_free_method (orva_object_domain (obj), wrapper);
	}
}


/* ---- VTableFixup slots ---- */

/* Native code for one slot of a mixed-mode image's fixup table (the type's flags: 0x0C from
 * unmanaged, 0x10 call most derived). Nothing is cached: each wrapper lives while its code is in
 * use. */
extern "C" gpointer
orva_marshal_get_vtfixup_ftnptr (OrvaImage *image, guint32 token, guint16 type)
{
	orvaeg_assert (token);
	OrvaMethod *method = orva_get_method (image, token, NULL);
	orvaeg_assert (method);
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaMethod *res;
	// Either of the two bits selects the path for native callers, and then 0x10 is not looked at:
	// 0x14 builds a native-to-managed wrapper. The method must be static, as a native caller
	// supplies no instance.
	if (type & 0x0C) {
		orvaeg_assert (!sig->hasthis);
		OrvaMarshalSpec **mspecs = read_marshal_specs (method, sig->param_count);
		OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_NATIVE_TO_MANAGED);
		// Fills the data slot in which orva_marshal_get_managed_wrapper keeps a handle, so both
		// kinds of wrapper have the same layout.
		orva_mb_add_data (mb, NULL); /* no target handle */
		OrvaMethodSignature *csig = orva_metadata_signature_dup_full (method->klass->image, sig);
		csig->hasthis = 0;
		csig->pinvoke = 1;
		orva_marshal_set_callconv_from_modopt (method, csig);
		OrvaEmitMarshalContext m;
		memset (&m, 0, sizeof (m));
		m.mb = mb;
		m.sig = sig;
		m.csig = csig;
		m.image = method->klass->image;
		mb->dynamic = TRUE;
		// There is no delegate here, so the method's own signature also serves as the invoke
		// signature. The counts are then equal, the closed static form cannot apply, and a target
		// handle of 0 is enough.
		orva_marshal_emit_managed_wrapper (mb, sig, mspecs, &m, method, 0);
		res = orva_mb_create_method (mb, csig, sig->param_count + 16);
		orva_mb_free (mb);
		free_marshal_specs (mspecs, sig->param_count);
	} else {
		OrvaMethodBuilder *mb = orva_mb_new (method->klass, method->name, ORVA_WRAPPER_MANAGED_TO_MANAGED);
		// Counts the instance as an argument: an instance method with two parameters forwards
		// arguments 0 to 2. The body only pushes these, so the same number is a sufficient stack
		// limit.
		int argc = sig->param_count + sig->hasthis;
		for (int i = 0; i < argc; i++)
			orva_mb_emit_ldarg (mb, i);
		// With 0x10 set the call dispatches on the instance's actual class; otherwise exactly the
		// method named by the token runs.
		orva_mb_emit_op (mb, (type & 0x10) ? ORVA_CEE_CALLVIRT : ORVA_CEE_CALL, method);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
		mb->dynamic = TRUE;
		res = orva_mb_create_method (mb, sig, argc);
		orva_mb_free (mb);
	}
	return orva_compile_method (res);
}
