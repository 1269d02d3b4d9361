/*
 * wrapper-invoke.cpp: runtime-invoke wrappers, through which native code calls managed methods.
 * Most are shared between methods whose signatures look alike once reference types, Booleans,
 * chars and enums are normalised; methods that need a direct call get their own.
 */
#include <string.h>

#include "metadata/marshal/marshal.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"
#include "metadata/loader/attributes.h"
#include "metadata/icalls/icall-internals.h"

// Builds and caches the stubs that take a receiver, a block of arguments, an exception slot and a
// target address, and make the managed call. orva_marshal_get_runtime_invoke tries the table keyed
// by method, then the one keyed by normalised signature, and emits IL only when both miss.
// Wrappers tied to one method skip the signature table. orva_marshal_get_runtime_invoke_dynamic
// instead keeps a single process-wide wrapper around the dynamic call opcode. The marshal lock
// covers the string constructor list and the publication of finished wrappers.
static OrvaMethodSignature *runtime_invoke_cctor_signature;
static OrvaMethodSignature *runtime_invoke_finalize_signature;
// Written once under the marshal lock with a release store and read without the lock by an acquire
// load, so a reader that sees the pointer also sees the finished method.
static OrvaMethod *runtime_invoke_dynamic_method;

// Pairs a string constructor's declared signature with the one used to call it, which returns the
// string.
typedef struct {
	OrvaMethodSignature *ctor_sig;
	OrvaMethodSignature *sig;
} StringCtorSignature;
static OrvaegSList *string_ctor_signatures;

// In the order of the four parameters of the wrapper's own signature, csig.
static const char *invoke_param_names [] = { "this", "params", "exc", "method" };

// Joins prefix, return type, an instance marker and the parameter types. With prefix p, return
// type R, an instance method and one parameter A the result is p_R__this___A. A NULL prefix counts
// as empty, and the caller frees the string.
extern "C" char *
orva_signature_to_name (OrvaMethodSignature *sig, const char *prefix)
{
	OrvaegString *res = orvaeg_g_string_new (prefix ? prefix : "");
	orvaeg_g_string_append (res, "_");
	orva_type_get_desc (res, sig->ret, FALSE);
	if (sig->hasthis)
		orvaeg_g_string_append (res, "__this__");
	for (int i = 0; i < sig->param_count; ++i) {
		orvaeg_g_string_append (res, "_");
		orva_type_get_desc (res, sig->params [i], FALSE);
	}
	return orvaeg_g_string_free (res, FALSE);
}

static OrvaMethodSignature *
lookup_string_ctor_signature (OrvaMethodSignature *sig)
{
	OrvaMethodSignature *res = NULL;
	orva_marshal_lock ();
	for (OrvaegSList *l = string_ctor_signatures; l; l = l->next) {
		StringCtorSignature *pair = (StringCtorSignature *) l->data;
		// Compared by content, not by pointer, so string constructors with equal parameter lists
		// can share one call signature.
		if (orva_metadata_signature_equal (sig, pair->ctor_sig)) {
			res = pair->sig;
			break;
		}
	}
	orva_marshal_unlock ();
	return res;
}

static OrvaMethodSignature *
add_string_ctor_signature (OrvaMethod *method)
{
	// The return type is about to be changed, so this works on a copy and leaves the method's own
	// signature as declared.
	OrvaMethodSignature *callsig = orva_metadata_signature_dup_full (method->klass->image, orva_method_signature (method));
	callsig->ret = &orva_defaults.string_class->byval_arg;
	StringCtorSignature *pair = (StringCtorSignature *) orvaeg_malloc (sizeof (StringCtorSignature));
	pair->ctor_sig = orva_method_signature (method);
	pair->sig = callsig;
	orva_marshal_lock ();
	string_ctor_signatures = orvaeg_g_slist_prepend (string_ctor_signatures, pair);
	orva_marshal_unlock ();
	return callsig;
}

extern "C" OrvaMethodSignature *
orva_marshal_get_string_ctor_signature (OrvaMethod *method)
{
	OrvaMethodSignature *sig = lookup_string_ctor_signature (orva_method_signature (method));
	if (!sig)
		sig = add_string_ctor_signature (method);
	return sig;
}

/* The type a shared wrapper sees for a parameter. */
static OrvaType *
get_runtime_invoke_type (OrvaType *t)
{
	// Loops because an enum is replaced by its underlying type, which may need normalising in
	// turn: an enum over Boolean becomes Boolean and then byte, one over a 64-bit unsigned integer
	// ends as int64.
	for (;;) {
		if (t->byref) {
			// A byref is passed as an address whatever it points to, so byrefs fold into one type.
			// Nullable is the exception and keeps its own type, which keeps such methods apart in
			// the signature table.
			if (t->type == ORVA_TYPE_GENERICINST && orva_class_is_nullable (orva_class_from_orva_type (t)))
				return t;
			return &orva_defaults.int_class->this_arg;
		}
		if (orva_type_is_reference (t))
			return &orva_defaults.object_class->byval_arg;
		switch (t->type) {
		case ORVA_TYPE_BOOLEAN:
			return &orva_defaults.byte_class->byval_arg;
		case ORVA_TYPE_CHAR:
			return &orva_defaults.uint16_class->byval_arg;
		case ORVA_TYPE_U8:
			return &orva_defaults.int64_class->byval_arg;
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_U:
		case ORVA_TYPE_FNPTR:
			return &orva_defaults.int_class->byval_arg;
		case ORVA_TYPE_VALUETYPE:
			if (t->data.klass->enumtype) {
				t = orva_class_enum_basetype (t->data.klass);
				continue;
			}
			// Other value types differ in size and layout, so they are not merged and the wrapper
			// is shared only by methods taking the same one.
			return t;
		default:
			return t;
		}
	}
}

static gboolean
runtime_invoke_signature_equal (gconstpointer a, gconstpointer b)
{
	OrvaMethodSignature *sig1 = (OrvaMethodSignature *) a, *sig2 = (OrvaMethodSignature *) b;
	/* a value-type result is boxed with its own class: such wrappers are not shared */
	if (sig1->ret != sig2->ret && !(orva_type_is_reference (sig1->ret) && orva_type_is_reference (sig2->ret)) &&
	        !orva_metadata_type_equal (sig1->ret, sig2->ret))
		return FALSE;
	return orva_metadata_signature_equal (sig1, sig2);
}

static guint
signature_hash (gconstpointer sig)
{
	return orva_signature_hash ((OrvaMethodSignature *) sig);
}

/* Parameters and results the call step cannot load: the wrapper throws NotSupportedException. */
static gboolean
invoke_signature_unsupported (OrvaMethodSignature *sig)
{
	if (sig->ret->byref || sig->ret->type == ORVA_TYPE_VAR || sig->ret->type == ORVA_TYPE_MVAR)
		return TRUE;
	// A byref parameter passes even if its target type is listed here, because only an address has
	// to be loaded. A byref return is refused above.
	for (int i = 0; i < sig->param_count; ++i) {
		OrvaType *t = sig->params [i];
		if (!t->byref && (t->type == ORVA_TYPE_TYPEDBYREF || t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR))
			return TRUE;
	}
	return FALSE;
}

// Emits the body that both the guarded and the unguarded path need. The checkpoint and the
// exception for unsupported signatures are part of it, so on the guarded path they too end up in
// the caller's exception slot, and an unsupported method fails when invoked, not when its wrapper
// is built.
static void
emit_call_step (OrvaMethodBuilder *mb, OrvaMethod *method, OrvaMethodSignature *sig, OrvaMethodSignature *callsig,
        gboolean virtual_, gboolean direct, gboolean unsupported)
{
	orva_marshal_emit_thread_force_interrupt_checkpoint (mb);
	if (unsupported)
		orva_mb_emit_exception (mb, "NotSupportedException", "The method's signature cannot be invoked");
	else
		emit_invoke_call (mb, method, sig, callsig, 0, virtual_, direct);
}

// Returns a wrapper that calls method, by virtual dispatch if virtual_ is set. Virtual calls,
// inline array accessors, string constructors and unsupported signatures get a wrapper of their
// own; the rest share one per normalised signature.
extern "C" OrvaMethod *
orva_marshal_get_runtime_invoke (OrvaMethod *method, gboolean virtual_)
{
	orvaeg_assert (method);
	gboolean need_direct_wrapper = virtual_;

	// The cctor and finalizer shapes are void() without and with a this argument. They serve below
	// as templates to recognise any method of the same shape.
	if (!runtime_invoke_cctor_signature) {
		OrvaMethodSignature *s = orva_metadata_signature_alloc (orva_defaults.corlib, 0);
		s->ret = &orva_defaults.void_class->byval_arg;
		runtime_invoke_cctor_signature = s;
	}
	if (!runtime_invoke_finalize_signature) {
		OrvaMethodSignature *s = orva_metadata_signature_alloc (orva_defaults.corlib, 0);
		s->ret = &orva_defaults.void_class->byval_arg;
		s->hasthis = 1;
		runtime_invoke_finalize_signature = s;
	}

	OrvaWrapperCaches *caches = orva_image_get_wrapper_caches (method->klass->image);
	// One method can need both a virtual and a direct wrapper, so each kind has its own table,
	// keyed by the method's address.
	OrvaegHashTable *cache = orva_marshal_get_cache (virtual_ ? &caches->runtime_invoke_virtual_by_method : &caches->runtime_invoke_by_method,
	        orva_aligned_addr_hash, NULL);
	OrvaMethod *res = (OrvaMethod *) orva_marshal_find_in_cache (cache, method);
	if (res)
		return res;

	/* array Get, Set and Address, which the JIT implements inline */
	if (method->klass->rank && (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) && (method->iflags & METHOD_IMPL_ATTRIBUTE_NATIVE))
		need_direct_wrapper = TRUE;

	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaMethodSignature *callsig;
	if (method->string_ctor) {
		callsig = orva_marshal_get_string_ctor_signature (method);
		need_direct_wrapper = TRUE;
	} else if (method->dynamic) {
		// A dynamic method can be freed on its own, so the wrapper works from a copy of its
		// signature.
		callsig = orva_metadata_signature_dup_full (method->klass->image, sig);
	} else {
		callsig = sig;
	}
	gboolean unsupported = invoke_signature_unsupported (sig);
	if (unsupported)
		need_direct_wrapper = TRUE;

	OrvaClass *target_klass = orva_marshal_wrapper_owner_class (method->klass->image);
	// These two shapes mention no type of any particular image, so their wrappers belong to Object
	// and are shared across images: a static void M() in one image and another in a second image
	// use the same wrapper.
	if (orva_metadata_signature_equal (callsig, runtime_invoke_cctor_signature)) {
		callsig = runtime_invoke_cctor_signature;
		target_klass = orva_defaults.object_class;
	} else if (orva_metadata_signature_equal (callsig, runtime_invoke_finalize_signature)) {
		callsig = runtime_invoke_finalize_signature;
		target_klass = orva_defaults.object_class;
	}

	// Value-type instance methods receive this as an address and the others as an object
	// reference, so equal signatures still need different wrappers and the two kinds live in
	// separate tables.
	gboolean vtype_this = method->klass->valuetype && sig->hasthis;
	OrvaWrapperCaches *tcaches = orva_image_get_wrapper_caches (target_klass->image);
	OrvaegHashTable *sig_cache = NULL;
	if (!need_direct_wrapper) {
		// Normalises a scratch copy to form the lookup key. For example, string F(bool, E), with E
		// an enum over int32, becomes object F(byte, int32).
		OrvaMethodSignature *tmp = orva_metadata_signature_dup (callsig);
		if (tmp->ret->byref) {
			if (!(tmp->ret->type == ORVA_TYPE_GENERICINST && orva_class_is_nullable (orva_class_from_orva_type (tmp->ret))))
				tmp->ret = &orva_defaults.int_class->this_arg;
		} else if (orva_type_is_reference (tmp->ret)) {
			// Only reference and byref results are widened. A Boolean or enum result keeps its
			// type, unlike a parameter, since it must be boxed as what it is.
			tmp->ret = &orva_defaults.object_class->byval_arg;
		}
		for (int i = 0; i < tmp->param_count; ++i)
			tmp->params [i] = get_runtime_invoke_type (tmp->params [i]);

		sig_cache = orva_marshal_get_cache (vtype_this ? &tcaches->runtime_invoke_vtype_by_signature : &tcaches->runtime_invoke_by_signature,
		        signature_hash, runtime_invoke_signature_equal);
		res = (OrvaMethod *) orva_marshal_find_in_cache (sig_cache, tmp);
		if (res) {
			orvaeg_g_free (tmp);
			return res;
		}
		// This copy outlives the call: it becomes the table key and is also stored in the
		// wrapper's info record, so it comes from the image that owns the table.
		callsig = orva_metadata_signature_dup_full (target_klass->image, tmp);
		orvaeg_g_free (tmp);
		/* The key outlives the method: an inflated method's signature owns its types and is
		 * freed with it, so the key keeps copies of its own in the cache's image. */
		if (method->is_inflated) {
			callsig->ret = orva_metadata_type_dup (target_klass->image, callsig->ret);
			for (int i = 0; i < callsig->param_count; ++i)
				callsig->params [i] = orva_metadata_type_dup (target_klass->image, callsig->params [i]);
		}
	}

	// The wrapper's own signature has the same shape for every target: receiver, argument block,
	// exception slot and method address. The target's arguments, however many, travel behind the
	// single params pointer.
	OrvaMethodSignature *csig = orva_metadata_signature_alloc (target_klass->image, 4);
	csig->ret = &orva_defaults.object_class->byval_arg;
	csig->params [0] = vtype_this ? get_runtime_invoke_type (&method->klass->this_arg) : &orva_defaults.object_class->byval_arg;
	csig->params [1] = &orva_defaults.int_class->byval_arg;
	csig->params [2] = &orva_defaults.int_class->byval_arg;
	csig->params [3] = &orva_defaults.int_class->byval_arg;
	csig->pinvoke = 1;

	char *name = orva_signature_to_name (callsig, virtual_ ? "runtime_invoke_virtual" : "runtime_invoke");
	OrvaMethodBuilder *mb = orva_mb_new (target_klass, name, ORVA_WRAPPER_RUNTIME_INVOKE);
	orvaeg_g_free (name);
	orva_mb_set_param_names (mb, invoke_param_names);
	// Local 0 holds the result and local 1 the caught exception.
	orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);

	// Without an exception slot, control jumps to a second copy of the call outside the try block,
	// so an exception propagates to the caller instead of being caught.
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_2);
	guint32 pos_nocatch = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);

	int try_start = orva_mb_get_pos (mb);
	emit_call_step (mb, method, sig, callsig, virtual_, need_direct_wrapper, unsupported);
	guint32 pos_leave = orva_mb_emit_branch (mb, ORVA_CEE_LEAVE);

	int handler_start = orva_mb_get_pos (mb);
	// The handler starts with the exception on the stack, but stind.ref needs the address beneath
	// the value, so the exception is parked in local 1 while the slot address is loaded.
	orva_mb_emit_byte (mb, ORVA_CEE_STLOC_1);
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_2);
	orva_mb_emit_byte (mb, ORVA_CEE_LDLOC_1);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
	guint32 pos_leave2 = orva_mb_emit_branch (mb, ORVA_CEE_LEAVE);
	int handler_end = orva_mb_get_pos (mb);

	// The normal exit and the handler exit both land here, outside the protected region, because
	// IL does not allow a return from inside a try or catch block.
	orva_mb_patch_branch (mb, pos_leave);
	orva_mb_patch_branch (mb, pos_leave2);
	orva_mb_emit_byte (mb, ORVA_CEE_LDLOC_0);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	orva_mb_patch_branch (mb, pos_nocatch);
	emit_call_step (mb, method, sig, callsig, virtual_, need_direct_wrapper, unsupported);
	orva_mb_emit_byte (mb, ORVA_CEE_LDLOC_0);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	// Allocated from the image, not the builder, since the finished method still needs the clause
	// after mb is freed. With the try block at offset 6, the handler at 40 and its end at 49, the
	// lengths are 34 and 9.
	OrvaExceptionClause *clause = (OrvaExceptionClause *) orva_image_alloc0 (target_klass->image, sizeof (OrvaExceptionClause));
	clause->flags = ORVA_EXCEPTION_CLAUSE_NONE;
	clause->try_offset = try_start;
	clause->try_len = handler_start - try_start;
	clause->handler_offset = handler_start;
	clause->handler_len = handler_end - handler_start;
	clause->data.catch_class = orva_defaults.exception_class;
	orva_mb_set_clauses (mb, 1, clause);

	int max_stack = sig->param_count + 16;
	if (need_direct_wrapper) {
		// The body names the target method itself, which may not be accessible from the class that
		// owns the wrapper.
		mb->skips_access_checks = TRUE;
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (target_klass->image, sizeof (OrvaWrapperInfo));
		info->subtype = virtual_ ? WRAPPER_SUBTYPE_RUNTIME_INVOKE_VIRTUAL : WRAPPER_SUBTYPE_RUNTIME_INVOKE_DIRECT;
		// orva_marshal_method_from_wrapper reads this field to get from the wrapper back to its
		// target.
		info->d1.method = method;
		res = orva_mb_create_and_cache_full (cache, method, mb, csig, max_stack, info, NULL);
	} else {
		res = (OrvaMethod *) orva_marshal_find_in_cache (sig_cache, callsig);
		if (!res) {
			// Built with the lock released, hence the second lookup below before anything is
			// inserted.
			OrvaMethod *newm = orva_mb_create_method (mb, csig, max_stack);
			orva_marshal_lock ();
			res = (OrvaMethod *) orvaeg_g_hash_table_lookup (sig_cache, callsig);
			if (!res) {
				OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (target_klass->image, sizeof (OrvaWrapperInfo));
				info->subtype = WRAPPER_SUBTYPE_RUNTIME_INVOKE_SHARED;
				info->d2.sig = callsig;
				// Attached before the inserts, because other threads can pick up the wrapper as
				// soon as the lock is released.
				orva_marshal_set_wrapper_info (newm, info);
				orvaeg_g_hash_table_insert (sig_cache, callsig, newm);
				// Also filed under the method, so its next request is answered by the first lookup
				// without normalising the signature again.
				orvaeg_g_hash_table_insert (cache, method, newm);
				res = newm;
				orva_marshal_unlock ();
			} else {
				orva_marshal_unlock ();
				// Another thread inserted an equal wrapper first; its copy is returned and this
				// unpublished one is freed.
				orva_free_method (newm);
			}
		}
	}
	orva_mb_free (mb);
	return res;
}

// Returns the one wrapper used for dynamic calls, creating it on first use. Arguments 0 and 2 go
// to the dynamic call opcode and argument 1 is the exception slot, which may be null. The wrapper
// itself returns nothing.
extern "C" OrvaMethod *
orva_marshal_get_runtime_invoke_dynamic (void)
{
	OrvaMethod *res = __atomic_load_n (&runtime_invoke_dynamic_method, __ATOMIC_ACQUIRE);
	if (res)
		return res;

	OrvaMethodSignature *csig = orva_metadata_signature_alloc (orva_defaults.corlib, 4);
	csig->ret = &orva_defaults.void_class->byval_arg;
	for (int i = 0; i < 4; ++i)
		csig->params [i] = &orva_defaults.int_class->byval_arg;

	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, "runtime_invoke_dynamic", ORVA_WRAPPER_RUNTIME_INVOKE);
	orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
	orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);

	/* clear the exception slot when there is one */
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_1);
	orva_mb_emit_byte (mb, ORVA_CEE_BRFALSE_S);
	// The short branch skips exactly the three one-byte opcodes that follow: ldarg.1, ldnull and
	// stind.ref. Adding an instruction there means changing this count.
	orva_mb_emit_byte (mb, 3);
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_1);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);

	orva_marshal_emit_thread_force_interrupt_checkpoint (mb);
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_0);
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_2);
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_DYN_CALL));
	guint32 pos_leave = orva_mb_emit_branch (mb, ORVA_CEE_LEAVE);

	/* the exception is caught only when a slot was given */
	int filter_start = orva_mb_get_pos (mb);
	// A filter is entered with the exception on the stack. The decision depends only on the slot,
	// so the exception is dropped.
	orva_mb_emit_byte (mb, ORVA_CEE_POP);
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_1);
	// Slot greater than zero, compared unsigned, gives 1 for a non-null slot and 0 for a null one.
	// Zero makes the filter decline, and the search for a handler goes on in the callers.
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
	orva_mb_emit_byte (mb, 0xFE);
	// Two-byte opcodes go out as the 0xFE prefix and then the opcode less the prefix base.
	orva_mb_emit_byte (mb, ORVA_CEE_CGT_UN - ORVA_CEE_PREFIX_FE_BASE);
	orva_mb_emit_byte (mb, 0xFE);
	orva_mb_emit_byte (mb, ORVA_CEE_ENDFILTER - ORVA_CEE_PREFIX_FE_BASE);

	int handler_start = orva_mb_get_pos (mb);
	orva_mb_emit_byte (mb, ORVA_CEE_STLOC_1);
	orva_mb_emit_byte (mb, ORVA_CEE_LDARG_1);
	orva_mb_emit_byte (mb, ORVA_CEE_LDLOC_1);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
	orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
	orva_mb_emit_byte (mb, ORVA_CEE_STLOC_0);
	// A ThreadAbortException is raised again at the end of a catch block unless the abort is
	// reset. It is already in the slot by now, so it is reset here and the caller decides what to
	// do with it; other exceptions skip the call.
	orva_mb_emit_byte (mb, ORVA_CEE_LDLOC_1);
	orva_mb_emit_op (mb, ORVA_CEE_ISINST, orva_defaults.threadabortexception_class);
	guint32 pos_noabort = orva_mb_emit_short_branch (mb, ORVA_CEE_BRFALSE_S);
	orva_mb_emit_icall (mb, (gpointer) ves_icall_System_Threading_Thread_ResetAbort);
	orva_mb_patch_short_branch (mb, pos_noabort);
	guint32 pos_leave2 = orva_mb_emit_branch (mb, ORVA_CEE_LEAVE);
	int handler_end = orva_mb_get_pos (mb);

	orva_mb_patch_branch (mb, pos_leave);
	orva_mb_patch_branch (mb, pos_leave2);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);

	OrvaExceptionClause *clause = (OrvaExceptionClause *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaExceptionClause));
	clause->flags = ORVA_EXCEPTION_CLAUSE_FILTER;
	// The protected region starts at the first instruction, so its length equals the filter's
	// offset. It also covers the clearing of the slot and the interruption checkpoint.
	clause->try_offset = 0;
	clause->try_len = filter_start;
	clause->data.filter_offset = filter_start;
	clause->handler_offset = handler_start;
	clause->handler_len = handler_end - handler_start;
	orva_mb_set_clauses (mb, 1, clause);

	orva_marshal_lock ();
	// Several threads may have emitted the IL in parallel, but the method is created under the
	// lock and only if none is published yet. A thread that loses merely frees its builder.
	if (!runtime_invoke_dynamic_method) {
		OrvaMethod *m = orva_mb_create_method (mb, csig, 16);
		OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
		info->subtype = WRAPPER_SUBTYPE_RUNTIME_INVOKE_DYNAMIC;
		orva_marshal_set_wrapper_info (m, info);
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		__atomic_store_n (&runtime_invoke_dynamic_method, m, __ATOMIC_RELEASE);
	}
	orva_marshal_unlock ();
	orva_mb_free (mb);
	return runtime_invoke_dynamic_method;
}
