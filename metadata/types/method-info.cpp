/* What is asked of a method once it exists: its signature, the signature a call site sees,
 * its IL header, its MethodDef index, parameter names, Param tokens and marshalling specs,
 * wrapper data; and the release of methods made at run time. */
#include "metadata/types/member-internal.h"
#include "utils/cleanup-hooks.h"

#include <atomic>
#include <string.h>
#include "metadata/types/class-setup.h"

// Answers questions about a method record and computes the costly answers on demand. A signature
// is parsed from the definition's blob, or inflated from the declaring method's signature, under
// the loader lock, and is then published in the record for later callers. An instantiated method
// keeps its inflated header in the same way, while a plain definition yields a newly parsed header
// on each call. Parameter names and marshalling specs come from the Param rows found through the
// MethodDef index, with dynamic images answered by the type builder's hooks. Releasing a dynamic
// method runs the clean-up hooks before its parts are freed.
extern "C" const char *
orva_method_get_name (OrvaMethod *method)
{
	return method->name;
}

extern "C" OrvaClass *
orva_method_get_class (OrvaMethod *method)
{
	return method->klass;
}

extern "C" guint32
orva_method_get_token (OrvaMethod *method)
{
	return method->token;
}

extern "C" guint32
orva_method_get_flags (OrvaMethod *method, guint32 *iflags)
{
	if (iflags)
		*iflags = method->iflags;
	return method->flags;
}

/* The resolver publishes the address once the entry point is bound; readers on other threads
 * see either NULL or the final address. */
extern "C" gpointer
orva_method_pinvoke_get_addr (OrvaMethod *method)
{
	return __atomic_load_n (&((OrvaMethodPInvoke *) method)->addr, __ATOMIC_ACQUIRE);
}

// The release store pairs with the acquire load in the getter, so a thread that sees the address
// also sees what was written before it. The method must really be an OrvaMethodPInvoke record, as
// the cast is unchecked.
extern "C" void
orva_method_pinvoke_set_addr (OrvaMethod *method, gpointer addr)
{
	__atomic_store_n (&((OrvaMethodPInvoke *) method)->addr, addr, __ATOMIC_RELEASE);
}

extern "C" guint16
orva_method_pinvoke_get_implmap_idx (OrvaMethod *method)
{
	return ((OrvaMethodPInvoke *) method)->implmap_idx;
}

// These flags choose the calling convention when the signature is first built, so they have to be
// set before that; a signature already published is not updated.
extern "C" void
orva_method_pinvoke_set_piflags (OrvaMethod *method, guint16 piflags)
{
	((OrvaMethodPInvoke *) method)->piflags = piflags;
}

// The fence makes the contents of the signature visible before the pointer to it. It pairs with
// the acquire fence in orva_method_signature_checked, which reads the pointer without the lock.
static inline void
publish_signature (OrvaMethod *m, OrvaMethodSignature *sig)
{
	std::atomic_thread_fence (std::memory_order_release);
	m->signature = sig;
}

// Without a context the result is sig itself, which the caller must not free as a copy. Otherwise
// it is a new record owned by the caller, or NULL with error set when a type cannot be inflated.
OrvaMethodSignature *
orva_member_inflate_signature (OrvaMethodSignature *sig, OrvaGenericContext *context, OrvaError *error)
{
	if (!context)
		return sig;
	OrvaMethodSignature *res = (OrvaMethodSignature *) orvaeg_malloc0 (
	        sizeof (OrvaMethodSignature) + sig->param_count * sizeof (OrvaType *));
	// The count is set before the first exit that can fail, so the record passed to the free
	// function has a valid count, with NULL in the slots not yet filled.
	res->param_count = sig->param_count;
	gboolean open = FALSE;
	res->ret = orva_class_inflate_generic_type_checked (sig->ret, context, error);
	if (!res->ret) {
		orva_metadata_free_inflated_signature (res);
		return NULL;
	}
	// One type that still contains type parameters makes the whole signature open, for example
	// when only the class arguments of a generic method are supplied.
	open |= orva_class_is_open_constructed_type (res->ret);
	for (int i = 0; i < sig->param_count; ++i) {
		res->params [i] = orva_class_inflate_generic_type_checked (sig->params [i], context, error);
		if (!res->params [i]) {
			orva_metadata_free_inflated_signature (res);
			return NULL;
		}
		open |= orva_class_is_open_constructed_type (res->params [i]);
	}
	res->hasthis = sig->hasthis;
	res->explicit_this = sig->explicit_this;
	res->call_convention = sig->call_convention;
	res->pinvoke = sig->pinvoke;
	res->generic_param_count = sig->generic_param_count;
	res->sentinelpos = sig->sentinelpos;
	res->is_inflated = 1;
	res->has_type_parameters = open;
	return res;
}

extern "C" OrvaMethodSignature *
orva_inflate_generic_signature (OrvaMethodSignature *sig, OrvaGenericContext *context, OrvaError *error)
{
	orva_error_init (error);
	OrvaMethodSignature *res = orva_member_inflate_signature (sig, context, error);
	// An unchanged sig belongs to someone else, so it is neither entered in the table of inflated
	// signatures nor freed.
	if (!res || res == sig)
		return res;
	OrvaMethodSignature *cached = orva_metadata_get_inflated_signature (res, context);
	// If an equal signature was already kept, the new copy is dropped and the kept one returned.
	// The caller does not own the result.
	if (cached != res)
		orva_metadata_free_inflated_signature (res);
	return cached;
}

/* Under the loader lock. */
static OrvaMethodSignature *
signature_of_definition (OrvaMethod *m, OrvaError *error)
{
	// Only a MethodDef of a class that is not an instantiation may come here; the other methods
	// get their signature by inflation.
	orvaeg_assert (orva_token_table (m->token) == ORVA_TABLE_METHOD);
	orvaeg_assert (!m->klass->generic_class);
	OrvaImage *img = m->klass->image;
	guint32 idx = m->token & 0xFFFFFF;
	OrvaGenericContainer *method_container = orva_method_get_generic_container (m);
	// The method's own type parameters take precedence; a method without any is parsed against
	// those of its class.
	OrvaGenericContainer *container = method_container ? method_container : m->klass->generic_container;

	guint32 sig_offset = orva_member_decode_col (img, ORVA_TABLE_METHOD, idx, ORVA_METHOD_SIGNATURE);
	const char *sig_body, *sig_end;
	if (!orva_sig_blob_at (img, sig_offset, &sig_body, &sig_end)) {
		orva_error_set_bad_image (error, img, "Bad method signature blob 0x%08x for method 0x%08x", sig_offset, idx);
		return NULL;
	}
	// Methods whose signatures share a blob also share the parsed record, so only signatures free
	// of per-method data are cached. Native methods have pinvoke and call_convention written into
	// the record below, and parameter attributes or a generic container would tie it to one
	// method.
	gboolean can_cache = !(m->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) &&
	        !(m->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) && !orva_metadata_method_has_param_attrs (img, idx) &&
	        !container;
	OrvaMemberCaches *caches = orva_image_get_member_caches (img);
	OrvaMethodSignature *signature = NULL;
	if (can_cache)
		signature = (OrvaMethodSignature *) orvaeg_g_hash_table_lookup (caches->method_signatures, sig_body);
	if (!signature) {
		if (!orva_verifier_verify_method_signature (img, sig_offset, error))
			return NULL;
		signature = orva_metadata_parse_method_signature_full (img, container, (int) idx, sig_body, NULL);
		if (!signature) {
			orva_error_set_from_loader_error (error);
			return NULL;
		}
		if (can_cache)
			orvaeg_g_hash_table_insert (caches->method_signatures, (gpointer) sig_body, signature);
		orva_loader_count (&signatures_size, (gint32) orva_metadata_signature_size (signature));
	}

	// The generic parameter count is stated in the signature blob and again in the generic_params
	// table. The two must agree: a signature saying 2 with a table saying 1 fails the load, as
	// does a count on one side only.
	if (signature->generic_param_count) {
		if (!method_container) {
			orva_error_set_method_load (error, m->klass, m->name,
			        "Signature claims method has generic parameters, but generic_params table says it doesn't for method 0x%08x from image %s",
			        idx, img->name);
			return NULL;
		}
		if (method_container->type_argc != signature->generic_param_count) {
			orva_error_set_method_load (error, m->klass, m->name,
			        "Inconsistent generic parameter count.  Signature says %d, generic_params table says %d for method 0x%08x from image %s",
			        signature->generic_param_count, method_container->type_argc, idx, img->name);
			return NULL;
		}
	} else if (method_container && method_container->type_argc) {
		orva_error_set_method_load (error, m->klass, m->name,
		        "generic_params table claims method has generic parameters, but signature says it doesn't for method 0x%08x from image %s",
		        idx, img->name);
		return NULL;
	}

	if (m->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL)
		signature->pinvoke = 1;
	else if (m->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) {
		signature->pinvoke = 1;
		guint16 piflags = ((OrvaMethodPInvoke *) m)->piflags;
		// A convention of zero, meaning none was given, is treated like WINAPI. Values outside the
		// listed ones refuse the method.
		switch (piflags & PINVOKE_ATTRIBUTE_CALL_CONV_MASK) {
		case 0x0000:
		case PINVOKE_ATTRIBUTE_CALL_CONV_WINAPI: signature->call_convention = ORVA_CALL_DEFAULT; break;
		case PINVOKE_ATTRIBUTE_CALL_CONV_CDECL: signature->call_convention = ORVA_CALL_C; break;
		case PINVOKE_ATTRIBUTE_CALL_CONV_STDCALL: signature->call_convention = ORVA_CALL_STDCALL; break;
		case PINVOKE_ATTRIBUTE_CALL_CONV_THISCALL: signature->call_convention = ORVA_CALL_THISCALL; break;
		case PINVOKE_ATTRIBUTE_CALL_CONV_FASTCALL: signature->call_convention = ORVA_CALL_FASTCALL; break;
		default:
			orva_error_set_method_load (error, m->klass, m->name,
			        "unsupported calling convention : 0x%04x for method 0x%08x from image %s", piflags, idx, img->name);
			return NULL;
		}
	}
	return signature;
}

// Returns a signature kept by the method, so the caller must not free it. On failure the result is
// NULL with error set and nothing is published, so a later call tries again.
extern "C" OrvaMethodSignature *
orva_method_signature_checked (OrvaMethod *m, OrvaError *error)
{
	orva_error_init (error);
	OrvaMethodSignature *sig = m->signature;
	// Orders the unlocked pointer read before any read through it, which gives the common case
	// without taking the loader lock.
	std::atomic_thread_fence (std::memory_order_acquire);
	if (sig)
		return sig;

	orva_loader_lock ();
	// Another thread may have published the signature between the unlocked test and the lock.
	if (m->signature) {
		orva_loader_unlock ();
		return m->signature;
	}
	if (m->is_inflated) {
		OrvaMethodInflated *imethod = (OrvaMethodInflated *) m;
		// This call takes the loader lock again, so the lock has to be re-entrant. It also
		// publishes the signature of the declaring method.
		sig = orva_method_signature_checked (imethod->declaring, error);
		if (sig)
			sig = orva_member_inflate_signature (sig, orva_method_get_context (m), error);
		if (sig)
			orva_loader_count (&inflated_signatures_size, (gint32) orva_metadata_signature_size (sig));
	} else {
		sig = signature_of_definition (m, error);
	}
	if (sig)
		publish_signature (m, sig);
	orva_loader_unlock ();
	return sig;
}

// For callers that do not handle an error record: a failure is logged as a warning, the error is
// cleaned up, and NULL is returned.
extern "C" OrvaMethodSignature *
orva_method_signature (OrvaMethod *m)
{
	OrvaError error;
	OrvaMethodSignature *sig = orva_method_signature_checked (m, &error);
	if (!sig) {
		char *type_name = orva_type_get_full_name (m->klass);
		orvaeg_warning ("Could not load signature of %s:%s due to: %s", type_name ? type_name : "", m->name,
		        orva_error_get_message (&error));
		orvaeg_g_free (type_name);
		orva_error_cleanup (&error);
	}
	return sig;
}

// Gives the signature as the call site states it, which can differ from the method's own: a
// MemberRef for a vararg call also lists the extra arguments.
extern "C" OrvaMethodSignature *
orva_method_get_signature_full (OrvaMethod *method, OrvaImage *image, guint32 token, OrvaGenericContext *context)
{
	guint32 table = orva_token_table (token);
	if (table == 0 || table == ORVA_TABLE_METHOD || method->klass->generic_class)
		return orva_method_signature (method);
	// A MethodSpec names an instantiation, so a method that is not inflated, or is a P/Invoke,
	// gives NULL.
	if (table == ORVA_TABLE_METHODSPEC) {
		if ((method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) || !method->is_inflated)
			return NULL;
		return orva_method_signature (method);
	}

	OrvaMethodSignature *sig;
	if (image->dynamic) {
		sig = orva_reflection_lookup_signature (image, method, token);
	} else {
		guint32 cols [ORVA_MEMBERREF_SIZE];
		if (table != ORVA_TABLE_MEMBERREF ||
		        !orva_member_decode_row (image, ORVA_TABLE_MEMBERREF, token & 0xFFFFFF, cols, ORVA_MEMBERREF_SIZE)) {
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Bad method token 0x%08x on image %s.", token, image->name));
			return NULL;
		}
		guint32 sig_idx = cols [ORVA_MEMBERREF_SIGNATURE];
		OrvaMemberCaches *caches = orva_image_get_member_caches (image);
		// The lock covers just the lookup. Two threads may parse the same blob, and
		// orva_member_caches_keep_memberref_signature later settles which result stays.
		orva_loader_lock ();
		sig = (OrvaMethodSignature *) orvaeg_g_hash_table_lookup (caches->memberref_signatures, GUINT_TO_POINTER (sig_idx));
		orva_loader_unlock ();
		if (!sig) {
			const char *fname = orva_metadata_string_heap (image, cols [ORVA_MEMBERREF_NAME]);
			const char *body, *end;
			if (!orva_verifier_verify_memberref_method_signature (image, sig_idx, NULL) ||
			        !orva_sig_blob_at (image, sig_idx, &body, &end)) {
				orva_loader_set_error_bad_image (orvaeg_g_strdup_printf (
				        "Bad method signature class token 0x%08x field name %s token 0x%08x on image %s",
				        cols [ORVA_MEMBERREF_CLASS] & ORVA_MEMBERREF_PARENT_MASK, fname, token, image->name));
				return NULL;
			}
			sig = orva_metadata_parse_method_signature (image, 0, body, NULL);
			if (!sig)
				return NULL;
			// The returned pointer must replace sig, because another thread's signature may be the
			// one that was kept.
			sig = (OrvaMethodSignature *) orva_member_caches_keep_memberref_signature (caches, sig_idx, sig);
		}
		// The check is made for cached signatures too: the cache is keyed by blob index alone, and
		// the same blob can be used with a different method.
		if (!orva_verifier_is_sig_compatible (image, method, sig)) {
			const char *fname = orva_metadata_string_heap (image, cols [ORVA_MEMBERREF_NAME]);
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf (
			        "Incompatible method signature class token 0x%08x field name %s token 0x%08x on image %s",
			        cols [ORVA_MEMBERREF_CLASS] & ORVA_MEMBERREF_PARENT_MASK, fname, token, image->name));
			return NULL;
		}
	}

	// The cache above holds the signature before inflation, so one entry serves any context. The
	// inflated form is kept in its own table per context.
	if (context && sig) {
		OrvaError error;
		orva_error_init (&error);
		OrvaMethodSignature *inflated = orva_member_inflate_signature (sig, context, &error);
		if (!inflated) {
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Could not inflate signature %s",
			        orva_error_get_message (&error)));
			orva_error_cleanup (&error);
			return NULL;
		}
		OrvaMethodSignature *cached = orva_metadata_get_inflated_signature (inflated, context);
		// A copy that lost to an existing one is freed and not counted, so the size statistic
		// grows only for signatures that stay.
		if (cached != inflated)
			orva_metadata_free_inflated_signature (inflated);
		else
			orva_loader_count (&inflated_signatures_size, (gint32) orva_metadata_signature_size (cached));
		sig = cached;
	}
	return sig;
}

extern "C" OrvaMethodSignature *
orva_method_get_signature (OrvaMethod *method, OrvaImage *image, guint32 token)
{
	return orva_method_get_signature_full (method, image, token, NULL);
}

/* A heap copy of a declaring method's header with its local and catch types instantiated. */
static OrvaMethodHeader *
inflate_header (OrvaMethodHeader *header, OrvaGenericContext *context)
{
	// This block has no room for clauses, unlike one from the parser; they get an allocation of
	// their own below.
	OrvaMethodHeader *res = (OrvaMethodHeader *) orvaeg_malloc0 (
	        sizeof (OrvaMethodHeader) + header->num_locals * sizeof (OrvaType *));
	// The code bytes are shared with the declaring method, not copied, so they have to outlive
	// this header.
	res->code = header->code;
	res->code_size = header->code_size;
	res->max_stack = header->max_stack;
	res->init_locals = header->init_locals;
	res->num_locals = header->num_locals;
	res->num_clauses = header->num_clauses;
	// The method keeps this header, so orva_metadata_free_mh must leave it alone when a caller
	// passes it in.
	res->is_transient = 0;
	for (int i = 0; i < header->num_locals; ++i)
		res->locals [i] = orva_class_inflate_generic_type (header->locals [i], context);
	if (header->num_clauses) {
		res->clauses = (OrvaExceptionClause *) orvaeg_g_memdup (header->clauses,
		        header->num_clauses * sizeof (OrvaExceptionClause));
		for (guint32 i = 0; i < header->num_clauses; ++i) {
			OrvaExceptionClause *clause = &res->clauses [i];
			// Only a plain catch clause stores a class in the union. For a filter the same storage
			// holds an offset, which must not be read as a pointer.
			if (clause->flags == ORVA_EXCEPTION_CLAUSE_NONE && clause->data.catch_class)
				clause->data.catch_class = orva_class_inflate_generic_class (clause->data.catch_class, context);
		}
	}
	return res;
}

// Pass the result to orva_metadata_free_mh when done: a definition gives a new transient header
// per call, while an instantiation gives the one it keeps, which that function ignores. Methods
// without an IL body give NULL.
extern "C" OrvaMethodHeader *
orva_method_get_header (OrvaMethod *method)
{
	if ((method->flags & METHOD_ATTRIBUTE_ABSTRACT) || (method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) ||
	        (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) || (method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL))
		return NULL;

	if (method->is_inflated) {
		OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
		// The cached header is tested and filled under the loader lock, so two threads cannot both
		// inflate it.
		orva_loader_lock ();
		if (imethod->header) {
			orva_loader_unlock ();
			return imethod->header;
		}
		OrvaMethodHeader *header = orva_method_get_header (imethod->declaring);
		if (!header) {
			orva_loader_unlock ();
			return NULL;
		}
		imethod->header = inflate_header (header, orva_method_get_context (method));
		orva_loader_unlock ();
		// Releases the parsed header of a definition now that its types have been inflated into
		// the copy. The code pointer in the copy does not depend on that block.
		orva_metadata_free_mh (header);
		return imethod->header;
	}

	if (method->wrapper_type != ORVA_WRAPPER_NONE || method->is_emitted) {
		OrvaMethodWrapper *mw = (OrvaMethodWrapper *) method;
		orvaeg_assert (mw->header);
		return mw->header;
	}

	orvaeg_assert (orva_token_table (method->token) == ORVA_TABLE_METHOD);
	OrvaImage *img = method->klass->image;
	// The column gives the body's address relative to the image. It is verified before it is
	// mapped, and a failure of either step returns NULL.
	guint32 rva = orva_member_decode_col (img, ORVA_TABLE_METHOD, method->token & 0xFFFFFF, ORVA_METHOD_RVA);
	if (!orva_verifier_verify_method_header (img, rva, NULL))
		return NULL;
	const char *loc = orva_image_rva_map (img, rva);
	if (!loc)
		return NULL;
	// Type variables in the locals are resolved as in the signature: against the method's
	// container first, then that of the class.
	OrvaGenericContainer *container = orva_method_get_generic_container (method);
	if (!container)
		container = method->klass->generic_container;
	return orva_metadata_parse_mh_full (img, container, loc);
}

// Returns a row number counted from 1, so 0 can stand for no row. Array classes give 0, as their
// methods are not in the table.
extern "C" guint32
orva_method_get_index (OrvaMethod *method)
{
	OrvaClass *klass = method->klass;
	if (klass->rank)
		return 0;
	if (method->token)
		return method->token & 0xFFFFFF;
	// A method without a token is located by its place in the class, which requires the method
	// array to be set up. A class that failed to load gives 0.
	orva_class_setup_methods (klass);
	if (klass->exception_type || !klass->methods)
		return 0;
	for (guint32 i = 0; i < klass->method.count; ++i) {
		if (klass->methods [i] == method) {
			// method.first counts from 0 and rows from 1: with first 10, the entry at i = 2 is row
			// 13.
			guint32 idx = klass->method.first + i + 1;
			// In uncompressed metadata the class's list goes through an extra level of
			// indirection, so the position has to be translated to the real row.
			if (klass->image->uncompressed_metadata)
				return orva_metadata_translate_token_index (klass->image, ORVA_TABLE_METHOD, idx);
			return idx;
		}
	}
	return 0;
}

// names needs one slot per parameter. The strings are borrowed and must not be freed. If the
// signature does not load, or has no parameters, the array is left untouched.
extern "C" void
orva_method_get_param_names (OrvaMethod *method, const char **names)
{
	if (method->is_inflated)
		method = ((OrvaMethodInflated *) method)->declaring;
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig || !sig->param_count)
		return;
	// Gives each slot an empty name first, since a parameter need not have a Param row and several
	// paths below return early.
	for (int i = 0; i < sig->param_count; ++i)
		names [i] = "";
	OrvaClass *klass = method->klass;
	if (klass->rank)
		return;
	orva_class_init (klass);
	OrvaImage *image = klass->image;
	if (image->dynamic) {
		/* Names of emitted methods live with their auxiliary record. */
		if (orva_type_builder_hooks ()->param_names)
			orva_type_builder_hooks ()->param_names (method, names);
		return;
	}

	if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		OrvaMemberCaches *caches = orva_image_get_member_caches (image);
		// The lock guards only the lookup. The array is read after it is released, so a stored
		// array must not be changed or freed while in use.
		pthread_mutex_lock (&caches->lock);
		char **stored = (char **) orvaeg_g_hash_table_lookup (caches->wrapper_param_names, method);
		pthread_mutex_unlock (&caches->lock);
		if (stored)
			for (int i = 0; i < sig->param_count; ++i)
				names [i] = stored [i];
		return;
	}

	guint32 idx = orva_method_get_index (method);
	guint32 first, last;
	if (!idx || !orva_metadata_method_param_range (image, idx, &first, &last))
		return;
	// last is exclusive: the range 20 to 23 covers rows 20, 21 and 22.
	for (guint32 row = first; row < last; ++row) {
		guint32 cols [ORVA_PARAM_SIZE];
		if (!orva_member_decode_row (image, ORVA_TABLE_PARAM, row, cols, ORVA_PARAM_SIZE))
			break;
		// Sequence 0 describes the return value and is skipped; sequence 1 fills names [0]. The
		// upper bound keeps a bad sequence number from writing past the array.
		if (cols [ORVA_PARAM_SEQUENCE] >= 1 && cols [ORVA_PARAM_SEQUENCE] <= sig->param_count)
			names [cols [ORVA_PARAM_SEQUENCE] - 1] = orva_metadata_string_heap (image, cols [ORVA_PARAM_NAME]);
	}
}

// index counts Param rows from the method's first one. It is not checked against the number of
// rows, so the caller must keep it in range.
extern "C" guint32
orva_method_get_param_token (OrvaMethod *method, int index)
{
	OrvaClass *klass = method->klass;
	orva_class_init (klass);
	if (klass->rank)
		return 0;
	guint32 idx = orva_method_get_index (method);
	if (!idx)
		return 0;
	// An index of -1 gives a token with the Param table number and row 0, which names no row.
	if (index == -1)
		return (guint32) ORVA_TABLE_PARAM << 24;
	guint32 param_list = orva_member_decode_col (klass->image, ORVA_TABLE_METHOD, idx, ORVA_METHOD_PARAMLIST);
	// With a parameter list starting at row 20, index 2 gives row 22 and the token 0x08000016.
	return ((guint32) ORVA_TABLE_PARAM << 24) | (param_list + index);
}

// mspecs needs param_count + 1 slots: slot 0 for the return value, slot n for parameter n. Slots
// without a spec are NULL, and the specs stored are the caller's to free. If the signature does
// not load, the array is left untouched.
extern "C" void
orva_method_get_marshal_info (OrvaMethod *method, OrvaMarshalSpec **mspecs)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig)
		return;
	for (int i = 0; i <= sig->param_count; ++i)
		mspecs [i] = NULL;
	OrvaClass *klass = method->klass;
	if (klass->image->dynamic) {
		if (orva_type_builder_hooks ()->marshal_info)
			orva_type_builder_hooks ()->marshal_info (method, mspecs);
		return;
	}
	orva_class_init (klass);
	if (klass->rank)
		return;
	OrvaImage *image = klass->image;
	guint32 idx = orva_method_get_index (method);
	guint32 first, last;
	if (!idx || !orva_metadata_method_param_range (image, idx, &first, &last))
		return;
	for (guint32 row = first; row < last; ++row) {
		guint32 cols [ORVA_PARAM_SIZE];
		if (!orva_member_decode_row (image, ORVA_TABLE_PARAM, row, cols, ORVA_PARAM_SIZE))
			break;
		guint32 seq = cols [ORVA_PARAM_SEQUENCE];
		// Sequence 0 is accepted here, unlike for names, because the return value can have a spec
		// too.
		if ((cols [ORVA_PARAM_FLAGS] & PARAM_ATTRIBUTE_HAS_FIELD_MARSHAL) && seq <= sig->param_count) {
			// row counts from 1, while this lookup takes an index counted from 0.
			const char *tp = orva_metadata_get_marshal_info (image, row - 1, FALSE);
			if (tp) {
				// If two rows carry the same sequence number the later one wins, and the earlier
				// spec is freed so that it does not leak.
				if (mspecs [seq])
					orva_metadata_free_marshal_spec (mspecs [seq]);
				mspecs [seq] = orva_metadata_parse_marshal_spec (image, tp);
			}
		}
	}
}

// For an image loaded from metadata the flag in the Param rows is enough and no spec is parsed. A
// dynamic image has the hook build the specs, which are counted and then freed.
extern "C" gboolean
orva_method_has_marshal_info (OrvaMethod *method)
{
	OrvaClass *klass = method->klass;
	if (klass->image->dynamic && orva_type_builder_hooks ()->marshal_info) {
		OrvaMethodSignature *sig = orva_method_signature (method);
		if (!sig)
			return FALSE;
		// The zeroed array lets a slot the hook leaves alone count as having no spec. The extra
		// slot is for the return value.
		OrvaMarshalSpec **mspecs = (OrvaMarshalSpec **) orvaeg_malloc0 (sizeof (OrvaMarshalSpec *) * (sig->param_count + 1));
		orva_type_builder_hooks ()->marshal_info (method, mspecs);
		gboolean any = FALSE;
		for (int i = 0; i <= sig->param_count; ++i) {
			any |= mspecs [i] != NULL;
			orva_metadata_free_marshal_spec (mspecs [i]);
		}
		orvaeg_g_free (mspecs);
		return any;
	}
	if (klass->image->dynamic || klass->rank)
		return FALSE;
	guint32 idx = orva_method_get_index (method);
	guint32 first, last;
	if (!idx || !orva_metadata_method_param_range (klass->image, idx, &first, &last))
		return FALSE;
	for (guint32 row = first; row < last; ++row) {
		guint32 flags = orva_member_decode_col (klass->image, ORVA_TABLE_PARAM, row, ORVA_PARAM_FLAGS);
		if (flags & PARAM_ATTRIBUTE_HAS_FIELD_MARSHAL)
			return TRUE;
	}
	return FALSE;
}

// Items are numbered from 1, and element 0 holds their count: if it is 3, ids 1 to 3 are items and
// id 0 returns the count itself. A larger id fails the assertion.
extern "C" gpointer
orva_method_get_wrapper_data (OrvaMethod *method, guint32 id)
{
	orvaeg_assert (method->wrapper_type != ORVA_WRAPPER_NONE);
	// The data is stored with the declaring wrapper; an instantiation does not carry a copy.
	if (method->is_inflated)
		method = ((OrvaMethodInflated *) method)->declaring;
	gpointer *data = (gpointer *) ((OrvaMethodWrapper *) method)->method_data;
	orvaeg_assert (data != NULL);
	orvaeg_assert (id <= GPOINTER_TO_UINT (data [0]));
	return data [id];
}

static OrvaCleanupHooks<OrvaMethod> method_cleanup_hooks;

extern "C" void
orva_method_add_cleanup_hook (OrvaMethodCleanupFunc func)
{
	method_cleanup_hooks.add (func);
}

extern "C" void
orva_free_method (OrvaMethod *method)
{
	guint32 events = ORVA_PROFILER_HOOKED_EVENTS ();
	if (events & ORVA_PROFILE_METHOD_EVENTS)
		ORVA_PROFILER_RAISE (method_free, (method));
	// Any hooked profiler event keeps the record in memory, not just the method events. Methods
	// that are not dynamic are left alone as well.
	if (events || !method->dynamic)
		return;
	method_cleanup_hooks.run (method);
	// Properties are keyed by the method's address, so they have to go before that address can be
	// reused.
	orva_image_property_remove (method->klass->image, method);
	orvaeg_g_free ((char *) method->name);
	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) method;
	if (mw->header) {
		// Code and clauses are freed on their own here, so the header of a dynamic method must
		// hold each in a separate heap block. A header from the parser does not fit, as its code
		// lies in the image and its clauses inside the header block.
		orvaeg_g_free ((guint8 *) mw->header->code);
		for (int i = 0; i < mw->header->num_locals; ++i)
			orva_metadata_free_type (mw->header->locals [i]);
		orvaeg_g_free (mw->header->clauses);
		orvaeg_g_free (mw->header);
	}
	orvaeg_g_free (mw->method_data);
	// The signature is freed with the method, so a dynamic method must own it and not share one
	// from a cache.
	orvaeg_g_free (method->signature);
	orvaeg_g_free (method);
}
