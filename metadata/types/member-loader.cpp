/* The member loader: methods and fields by token, member references, method instantiations and
 * the targets of constrained calls. */
#include "metadata/types/member-internal.h"

#include <string.h>
#include "metadata/types/class-setup.h"

// Turns metadata tokens into method and field records and shares them through per-image caches.
// orva_get_method_full tries the cache first; on a miss, method_from_token picks a builder by the
// token's table, and the MemberRef and MethodSpec builders may come back through the same path for
// the method they refer to. References by name go to find_method, which walks a class and its
// parents. The cache lock is held just around lookups and inserts, so builders run outside it and
// two threads may build the same method; the first one cached wins. Failures come back as NULL,
// mostly with a loader error recorded.
static void
set_bad_method_token (OrvaImage *image, guint32 token)
{
	orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Bad method token 0x%08x on image %s.", token,
	        image->name ? image->name : ""));
}

// A klass passed in is taken as the owner without a check; with NULL, the owner is the TypeDef
// whose method range holds this row.
static OrvaMethod *
method_from_methoddef (OrvaImage *image, guint32 token, OrvaClass *klass)
{
	guint32 idx = token & 0xFFFFFF;
	guint32 cols [ORVA_METHOD_SIZE];
	if (!orva_member_decode_row (image, ORVA_TABLE_METHOD, idx, cols, ORVA_METHOD_SIZE)) {
		set_bad_method_token (image, token);
		return NULL;
	}
	guint16 flags = (guint16) cols [ORVA_METHOD_FLAGS];
	guint16 iflags = (guint16) cols [ORVA_METHOD_IMPLFLAGS];
	gboolean pinvoke_record = (flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) || (iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL);

	if (!klass) {
		guint32 type_row = orva_metadata_typedef_from_method (image, idx);
		if (!type_row)
			return NULL;
		klass = orva_class_get (image, ((guint32) ORVA_TABLE_TYPEDEF << 24) | type_row);
		if (!klass)
			return NULL;
	}

	// Internal calls get the larger record as well as P/Invoke methods. The P/Invoke branch below
	// casts to it and writes past the end of a plain OrvaMethod, so the size must be settled here
	// from the same flags.
	OrvaMethod *result = (OrvaMethod *) orva_image_alloc0 (
	        image, pinvoke_record ? sizeof (OrvaMethodPInvoke) : sizeof (OrvaMethod));
	if (!pinvoke_record)
		orva_loader_count (&methods_size, sizeof (OrvaMethod));
	// The record starts zeroed, and 0 is a valid vtable slot, so "no slot yet" has to be written
	// out as -1.
	result->slot = -1;
	result->klass = klass;
	result->flags = flags;
	result->iflags = iflags;
	result->token = token;
	result->name = orva_metadata_string_heap (image, cols [ORVA_METHOD_NAME]);

	OrvaGenericContainer *container = NULL;
	const char *sig, *sig_end;
	// The first signature byte holds the calling convention, and 0x10 in it marks a generic
	// method: 0x30 (instance and generic) passes, 0x20 (instance alone) does not. The test on
	// sig_end keeps an empty blob from being read.
	if (orva_sig_blob_at (image, cols [ORVA_METHOD_SIGNATURE], &sig, &sig_end) && sig < sig_end && (*sig & 0x10)) {
		container = orva_metadata_load_generic_params (image, token, klass->generic_container);
		if (container) {
			result->is_generic = 1;
			container->is_method = 1;
			container->owner = result;
			if (!orva_metadata_load_generic_param_constraints_full (image, token, container))
				return NULL;
		}
	}

	// The first branch wins: an internal-call String constructor gets its mark and no ImplMap
	// lookup. Other internal calls without the P/Invoke flag keep the larger record with its extra
	// fields zero.
	if ((iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) && klass == orva_defaults.string_class &&
	        strcmp (result->name, ".ctor") == 0) {
		result->string_ctor = 1;
	} else if (flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) {
		OrvaMethodPInvoke *piinfo = (OrvaMethodPInvoke *) result;
		// This lookup is given the zero-based row, so method row 1 goes in as 0. What comes back
		// is a one-based ImplMap row in which 0 means none, and piflags then stays zero.
		piinfo->implmap_idx = (guint16) orva_metadata_implmap_from_method (image, idx - 1);
		if (piinfo->implmap_idx)
			piinfo->piflags = (guint16) orva_member_decode_col (image, ORVA_TABLE_IMPLMAP, piinfo->implmap_idx,
			        ORVA_IMPLMAP_FLAGS);
	}
	if (container)
		orva_method_set_generic_container (result, container);
	return result;
}

/* ---- searching a class for a name and signature ---- */

static gboolean
name_matches (const char *name, const char *wanted, const char *qname, const char *fqname)
{
	// A NULL among the three wanted names is skipped, which lets callers narrow the search by
	// leaving one out.
	return (fqname && strcmp (name, fqname) == 0) || (qname && strcmp (name, qname) == 0) ||
	        (wanted && strcmp (name, wanted) == 0);
}

// Compares against the methods of klass but answers with the one from from_class. The two are the
// same class, or a generic definition and its instantiation, and must list their methods in the
// same order: a match at index 3 of the definition returns method 3 of the instantiation.
static OrvaMethod *
find_method_in_class (OrvaClass *klass, const char *name, const char *qname, const char *fqname,
        OrvaMethodSignature *sig, OrvaClass *from_class)
{
	// Reading rows directly suits only a class that has metadata rows, has no method table yet and
	// stands for itself: arrays, dynamic images and instantiations must go through the set-up
	// below. Only methods whose name matches are loaded here.
	if (klass->type_token && !klass->image->dynamic && !klass->methods && !klass->rank && klass == from_class &&
	        !from_class->generic_class) {
		/* Straight from the rows, without setting up the class's methods. */
		OrvaClass *k = klass;
		if (k->method.count) {
			for (guint32 i = 0; i < k->method.count; ++i) {
				// method.first is zero-based while rows count from 1, so first 10 with i 0 gives
				// row 11.
				guint32 row = k->method.first + i + 1;
				guint32 name_idx = orva_member_decode_col (k->image, ORVA_TABLE_METHOD, row, ORVA_METHOD_NAME);
				const char *m_name = orva_metadata_string_heap (k->image, name_idx);
				if (!m_name || !name_matches (m_name, name, qname, fqname))
					continue;
				OrvaMethod *method = orva_get_method (k->image, ((guint32) ORVA_TABLE_METHOD << 24) | row, klass);
				if (!method)
					continue;
				OrvaMethodSignature *msig = orva_method_signature (method);
				if (msig && sig->call_convention != ORVA_CALL_VARARG && orva_metadata_signature_equal (msig, sig))
					return method;
			}
			return NULL;
		}
	}

	// When set-up leaves no method table, the class counts as having no match and the caller goes
	// on searching elsewhere.
	orva_class_setup_methods (klass);
	if (!klass->methods)
		return NULL;
	for (guint32 i = 0; i < klass->method.count; ++i) {
		OrvaMethod *m = klass->methods [i];
		if (!m || !name_matches (m->name, name, qname, fqname))
			continue;
		OrvaMethodSignature *msig = orva_method_signature (m);
		if (!msig)
			continue;
		gboolean match;
		// A vararg call site lists its extra arguments after the sentinel, and the definition
		// knows nothing of them. Only the fixed part is compared: with sentinelpos 2 and four
		// parameters at the call, parameters 0 and 1 must match.
		if (sig->call_convention == ORVA_CALL_VARARG) {
			match = msig->hasthis == sig->hasthis && msig->sentinelpos == sig->sentinelpos &&
			        orva_metadata_type_equal (msig->ret, sig->ret);
			for (int p = 0; match && p < sig->sentinelpos; ++p)
				match = orva_metadata_type_equal (msig->params [p], sig->params [p]);
		} else {
			match = orva_metadata_signature_equal (msig, sig);
		}
		if (match)
			return orva_class_get_method_by_index (from_class, (int) i);
	}
	return NULL;
}

/* Qualified names of an interface's explicit implementations: "Iface.name" and "Ns.Iface.name". */
static void
interface_names (OrvaClass *ic, const char *name, char **qname, char **fqname)
{
	// The caller owns both resulting strings. An interface without a namespace gives a NULL
	// fqname, which name_matches passes over.
	char *type_name = orva_type_get_name_full (&ic->byval_arg, 0);
	*qname = orvaeg_g_strdup_printf ("%s.%s", type_name, name);
	*fqname = ic->name_space && *ic->name_space ? orvaeg_g_strdup_printf ("%s.%s.%s", ic->name_space, type_name, name) : NULL;
	orvaeg_g_free (type_name);
}

// Climbs two parent chains in step: in_class supplies the signatures to compare, from_class the
// method to return. Each level tries the class's own methods and then its interfaces. ic, when
// given, is the interface whose explicit implementations also count as matches. Constructors are
// not inherited, so their search ends after the first level.
static OrvaMethod *
find_method (OrvaClass *in_class, OrvaClass *ic, const char *name, OrvaMethodSignature *sig, OrvaClass *from_class)
{
	OrvaMethod *result = NULL;
	char *qname = NULL, *fqname = NULL;
	// Decided before the loop, because in_class moves up and may be NULL by the time the answer is
	// needed.
	gboolean is_interface = (in_class->flags & TYPE_ATTRIBUTE_INTERFACE) ||
	        in_class->byval_arg.type == ORVA_TYPE_VAR || in_class->byval_arg.type == ORVA_TYPE_MVAR;
	if (ic)
		interface_names (ic, name, &qname, &fqname);

	while (in_class) {
		orvaeg_assert (from_class);
		result = find_method_in_class (in_class, name, qname, fqname, sig, from_class);
		if (result)
			goto out;
		if (strcmp (name, ".ctor") == 0 || strcmp (name, ".cctor") == 0)
			break;
		// The two interface arrays are read with one index, so they are used only when their
		// lengths agree.
		if (in_class->interface_count == from_class->interface_count) {
			for (guint16 i = 0; i < in_class->interface_count; ++i) {
				OrvaClass *in_ic = in_class->interfaces [i];
				char *ic_qname, *ic_fqname;
				interface_names (in_ic, name, &ic_qname, &ic_fqname);
				// Without ic the plain name is withheld, so a method in an interface matches only
				// under its qualified name.
				result = find_method_in_class (in_ic, ic ? name : NULL, ic_qname, ic_fqname, sig,
				        from_class->interfaces [i]);
				orvaeg_g_free (ic_qname);
				orvaeg_g_free (ic_fqname);
				if (result)
					goto out;
			}
		}
		in_class = in_class->parent;
		from_class = from_class->parent;
	}
	// A definition and its instantiation have equally long parent chains, so both must reach NULL
	// together; otherwise the levels were out of step and a method index could have been applied
	// to the wrong class.
	orvaeg_assert (!in_class == !from_class || strcmp (name, ".ctor") == 0 || strcmp (name, ".cctor") == 0);
	// An interface has no parent chain leading to Object, yet Object's methods can be called
	// through it, so they are tried last. The same goes for type variables.
	if (is_interface && orva_defaults.object_class)
		result = find_method_in_class (orva_defaults.object_class, name, qname, fqname, sig,
		        orva_defaults.object_class);
out:
	orvaeg_g_free (qname);
	orvaeg_g_free (fqname);
	return result;
}

// Matches by name and parameter count alone, without comparing types. The count tells an array's
// constructors apart: for rank 2, one takes two lengths and the other takes four values, a lower
// bound and a length per dimension.
extern "C" OrvaMethod *
orva_method_search_in_array_class (OrvaClass *klass, const char *name, OrvaMethodSignature *sig)
{
	orva_class_setup_methods (klass);
	if (klass->exception_type || !klass->methods)
		return NULL;
	for (guint32 i = 0; i < klass->method.count; ++i) {
		OrvaMethod *m = klass->methods [i];
		if (!m || strcmp (m->name, name) != 0)
			continue;
		OrvaMethodSignature *msig = orva_method_signature (m);
		if (msig && msig->param_count == sig->param_count)
			return m;
	}
	return NULL;
}

/* ---- member references ---- */

static OrvaMethodSignature *
memberref_signature (OrvaImage *image, guint32 sig_idx)
{
	// Parsing happens outside the loader lock, so two threads may parse the same blob. The keep
	// call at the end returns whichever copy was stored first, and callers must use that one
	// rather than their own.
	OrvaMemberCaches *caches = orva_image_get_member_caches (image);
	orva_loader_lock ();
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_g_hash_table_lookup (caches->memberref_signatures,
	        GUINT_TO_POINTER (sig_idx));
	orva_loader_unlock ();
	if (sig)
		return sig;
	const char *body, *end;
	if (!orva_sig_blob_at (image, sig_idx, &body, &end))
		return NULL;
	sig = orva_metadata_parse_method_signature (image, 0, body, NULL);
	if (!sig)
		return NULL;
	return (OrvaMethodSignature *) orva_member_caches_keep_memberref_signature (caches, sig_idx, sig);
}

/* The class a MemberRef's parent names, for the TypeDef, TypeRef and TypeSpec tags. */
static OrvaClass *
memberref_parent_class (OrvaImage *image, guint32 tag, guint32 nindex, OrvaGenericContext *context,
        gboolean *used_context)
{
	switch (tag) {
	case ORVA_MEMBERREF_PARENT_TYPEDEF:
		return orva_class_get (image, ((guint32) ORVA_TABLE_TYPEDEF << 24) | nindex);
	case ORVA_MEMBERREF_PARENT_TYPEREF:
		return orva_class_from_typeref (image, ((guint32) ORVA_TABLE_TYPEREF << 24) | nindex);
	case ORVA_MEMBERREF_PARENT_TYPESPEC:
		// What a TypeSpec means can depend on the context, for example when it mentions a type
		// variable. The mark keeps the result out of a cache whose key is the token alone.
		if (used_context)
			*used_context = TRUE;
		return orva_class_get_full (image, ((guint32) ORVA_TABLE_TYPESPEC << 24) | nindex, context);
	default:
		return NULL;
	}
}

static guint32
parent_token (guint32 tag, guint32 nindex)
{
	// The tag is the index here, so the order must follow the ORVA_MEMBERREF_PARENT values: tag 1
	// with row 5 gives 0x01000005.
	static const int tables [] = { ORVA_TABLE_TYPEDEF, ORVA_TABLE_TYPEREF, ORVA_TABLE_MODULEREF, ORVA_TABLE_METHOD,
		ORVA_TABLE_TYPESPEC };
	return tag < 5 ? ((guint32) tables [tag] << 24) | nindex : nindex;
}

static OrvaMethod *
method_from_memberref (OrvaImage *image, guint32 idx, OrvaGenericContext *context, gboolean *used_context)
{
	guint32 cols [ORVA_MEMBERREF_SIZE];
	if (!orva_member_decode_row (image, ORVA_TABLE_MEMBERREF, idx, cols, ORVA_MEMBERREF_SIZE)) {
		set_bad_method_token (image, ((guint32) ORVA_TABLE_MEMBERREF << 24) | idx);
		return NULL;
	}
	// The class column packs a tag into its low three bits and a row into the rest: 0x29 splits
	// into tag 1, a TypeRef, and row 5.
	guint32 tag = cols [ORVA_MEMBERREF_CLASS] & ORVA_MEMBERREF_PARENT_MASK;
	guint32 nindex = cols [ORVA_MEMBERREF_CLASS] >> ORVA_MEMBERREF_PARENT_BITS;
	const char *mname = orva_metadata_string_heap (image, cols [ORVA_MEMBERREF_NAME]);
	if (used_context)
		*used_context = FALSE;

	// Such a reference already points at its method, so the row's name and signature are not
	// compared. Going through orva_get_method_full returns the shared cached record.
	if (tag == ORVA_MEMBERREF_PARENT_METHODDEF)
		return orva_get_method_full (image, ((guint32) ORVA_TABLE_METHOD << 24) | nindex, NULL, NULL);
	if (tag != ORVA_MEMBERREF_PARENT_TYPEDEF && tag != ORVA_MEMBERREF_PARENT_TYPEREF &&
	        tag != ORVA_MEMBERREF_PARENT_TYPESPEC) {
		char *msg = orvaeg_g_strdup_printf ("Memberref parent unknown: class: %d, index %d", tag, nindex);
		orva_loader_set_error_method_load ("", msg);
		/* The error keeps its own copy of the member name. */
		orvaeg_g_free (msg);
		return NULL;
	}

	OrvaClass *klass = memberref_parent_class (image, tag, nindex, context, used_context);
	if (!klass) {
		/* The type's own failure (often its assembly's) is the error to report; the member
		 * was never looked for. */
		char *name = orva_class_name_from_token (image, parent_token (tag, nindex));
		orva_loader_set_error_type_load (name, image->assembly_name);
		orvaeg_g_free (name);
		return NULL;
	}
	orva_class_init (klass);

	// This check must come before memberref_signature, which does not pass the blob's end on to
	// the parser.
	if (!orva_verifier_verify_memberref_method_signature (image, cols [ORVA_MEMBERREF_SIGNATURE], NULL)) {
		orva_loader_set_error_method_load (klass->name, mname);
		return NULL;
	}
	OrvaMethodSignature *sig = memberref_signature (image, cols [ORVA_MEMBERREF_SIGNATURE]);
	if (!sig)
		return NULL;

	OrvaMethod *method = NULL;
	/* A signature with an unmanaged calling convention (C, stdcall, thiscall, fastcall) names
	 * no managed method, whatever its name: a call through it would pass arguments the callee
	 * does not expect. */
	if (sig->call_convention >= 1 && sig->call_convention <= 4) {
		method = NULL;
	} else if (tag == ORVA_MEMBERREF_PARENT_TYPESPEC) {
		// Arrays have no method rows of their own, so they get the looser search. An instantiation
		// is searched through its definition because the reference is written in type variables:
		// Add on List<int> is stored as Add(!0), which equals the definition's Add(T) but not
		// Add(int). Passing klass as the last argument still returns the List<int> method.
		guint8 code = klass->byval_arg.type;
		if (code == ORVA_TYPE_ARRAY || code == ORVA_TYPE_SZARRAY)
			method = orva_method_search_in_array_class (klass, mname, sig);
		else if (klass->generic_class)
			method = find_method (klass->generic_class->container_class, NULL, mname, sig, klass);
		else
			method = find_method (klass, NULL, mname, sig, klass);
	} else {
		method = find_method (klass, NULL, mname, sig, klass);
	}

	if (!method) {
		char *sig_desc = orva_signature_get_desc (sig, FALSE);
		// The number of type parameters goes into the text, as in Map<[2]>(...), so that overloads
		// differing only in that number can be told apart.
		char *msig = sig->generic_param_count ? orvaeg_g_strdup_printf ("%s<[%d]>(%s)", mname, sig->generic_param_count, sig_desc) : orvaeg_g_strdup_printf ("%s(%s)", mname, sig_desc);
		char *class_name = orva_type_get_name_full (&klass->byval_arg, 0);
		orvaeg_warning ("Missing method %s::%s in assembly %s, referenced in assembly %s",
		        class_name ? class_name : klass->name, msig, klass->image ? klass->image->name : "",
		        image->name);
		orva_loader_set_error_method_load (class_name ? class_name : klass->name, mname);
		orvaeg_g_free (class_name);
		orvaeg_g_free (msig);
		orvaeg_g_free (sig_desc);
	}
	return method;
}

static OrvaMethod *
method_from_methodspec (OrvaImage *image, OrvaGenericContext *context, guint32 idx)
{
	guint32 cols [ORVA_METHODSPEC_SIZE];
	if (!orva_member_decode_row (image, ORVA_TABLE_METHODSPEC, idx, cols, ORVA_METHODSPEC_SIZE)) {
		set_bad_method_token (image, ((guint32) ORVA_TABLE_METHODSPEC << 24) | idx);
		return NULL;
	}
	if (!orva_verifier_verify_methodspec_signature (image, cols [ORVA_METHODSPEC_SIGNATURE], NULL))
		return NULL;
	const char *ptr, *end;
	// In ECMA-335 a MethodSpec blob is 0x0a, an argument count and the argument types: 0a 01 08
	// means one argument, int32. An empty blob or another first byte is refused, as is a count of
	// zero below.
	if (!orva_sig_blob_at (image, cols [ORVA_METHODSPEC_SIGNATURE], &ptr, &end) || ptr >= end || *ptr != 0x0a)
		return NULL;
	ptr++;
	guint32 param_count;
	if (!orva_sig_read_value (&ptr, end, &param_count) || !param_count)
		return NULL;
	OrvaGenericInst *inst = orva_metadata_parse_generic_inst (image, NULL, (int) param_count, ptr, &ptr);
	if (!inst)
		return NULL;
	// The arguments may name the caller's own type variables: inside M<T>, a call to N<T> stores
	// an open argument that context must fill in. Without a context the instantiation stays open.
	if (context && inst->is_open) {
		OrvaError error;
		orva_error_init (&error);
		inst = orva_metadata_inflate_generic_inst (inst, context, &error);
		if (!orva_error_ok (&error)) {
			orva_error_cleanup (&error);
			return NULL;
		}
	}

	guint32 token = cols [ORVA_METHODSPEC_METHOD];
	// The low bit picks the table and the rest is the row: 12 is MethodDef row 6, 13 is MemberRef
	// row 6.
	guint32 nindex = token >> 1;
	OrvaMethod *method;
	if ((token & 1) == 0)
		method = orva_get_method_full (image, ((guint32) ORVA_TABLE_METHOD << 24) | nindex, NULL, context);
	else
		method = method_from_memberref (image, nindex, context, NULL);
	if (!method)
		return NULL;

	// klass is read before method is swapped for its definition, whose own class no longer carries
	// the type arguments. Inflation starts from the definition with both sets supplied: for
	// ConvertAll<string> on List<int>, class_inst is <int> and method_inst is <string>.
	OrvaClass *klass = method->klass;
	OrvaGenericContext new_context = {};
	if (klass->generic_class) {
		if (method->is_inflated)
			method = ((OrvaMethodInflated *) method)->declaring;
		new_context.class_inst = klass->generic_class->context.class_inst;
	}
	new_context.method_inst = inst;
	/* The instantiation comes from metadata: a failure is the image's, never fatal. */
	OrvaError error;
	OrvaMethod *result = orva_class_inflate_generic_method_full_checked (method, klass, &new_context, &error);
	if (!result) {
		// The message is copied before the cleanup, which may release the error's own text.
		orva_loader_set_error_bad_image (orvaeg_strdup (orva_error_get_message (&error)));
		orva_error_cleanup (&error);
	}
	return result;
}

static OrvaMethod *
method_from_token (OrvaImage *image, guint32 token, OrvaClass *klass, OrvaGenericContext *context,
        gboolean *used_context)
{
	guint32 table = orva_token_table (token);
	guint32 idx = token & 0xFFFFFF;
	if (used_context)
		*used_context = FALSE;

	// Tokens of a dynamic image resolve to live objects instead of table rows. handle_class tells
	// what kind was found, and without that test a type or field would be cast to a method.
	if (image->dynamic) {
		OrvaClass *handle_class = NULL;
		gpointer result = orva_lookup_dynamic_token_class (image, token, TRUE, &handle_class, context);
		if (!result)
			return NULL;
		if (handle_class != orva_defaults.methodhandle_class) {
			set_bad_method_token (image, token);
			return NULL;
		}
		return (OrvaMethod *) result;
	}

	switch (table) {
	case ORVA_TABLE_METHOD:
		return method_from_methoddef (image, token, klass);
	case ORVA_TABLE_MEMBERREF:
		return method_from_memberref (image, idx, context, used_context);
	case ORVA_TABLE_METHODSPEC:
		// One MethodSpec token can give different methods in different contexts, so its result is
		// kept out of the token cache.
		if (used_context)
			*used_context = TRUE;
		return method_from_methodspec (image, context, idx);
	default:
		orvaeg_warning ("got wrong token: 0x%08x\n", token);
		set_bad_method_token (image, token);
		return NULL;
	}
}

extern "C" OrvaMethod *
orva_get_method (OrvaImage *image, guint32 token, OrvaClass *klass)
{
	return orva_get_method_full (image, token, klass, NULL);
}

// klass matters only when a MethodDef is first built; a cached method is returned whatever klass
// or context is passed.
extern "C" OrvaMethod *
orva_get_method_full (OrvaImage *image, guint32 token, OrvaClass *klass, OrvaGenericContext *context)
{
	OrvaMemberCaches *caches = orva_image_get_member_caches (image);
	gboolean is_def = orva_token_table (token) == ORVA_TABLE_METHOD;
	// The MethodDef cache holds a single table, so the bare row is enough. The other cache mixes
	// two tables and needs the whole token: row 7 is 0x0a000007 as a MemberRef and 0x2b000007 as a
	// MethodSpec.
	gpointer key = is_def ? GUINT_TO_POINTER (token & 0xFFFFFF) : GUINT_TO_POINTER (token);
	OrvaegHashTable *cache = is_def ? caches->method_cache : image->dynamic ? NULL :
	                                                                          caches->memberref_method_cache;

	OrvaMethod *result = NULL;
	if (cache) {
		pthread_mutex_lock (&caches->lock);
		result = (OrvaMethod *) orvaeg_g_hash_table_lookup (cache, key);
		pthread_mutex_unlock (&caches->lock);
		if (result)
			return result;
	}

	gboolean used_context = FALSE;
	result = method_from_token (image, token, klass, context, &used_context);
	if (!result)
		return NULL;

	// Only a method that follows from the token alone may be shared. A cached result that depended
	// on the context would be handed to callers with other type arguments.
	if (cache && !used_context && !result->is_inflated) {
		pthread_mutex_lock (&caches->lock);
		// The lock was released while the method was built, so another thread may have stored its
		// own. Taking the stored one gives callers a single record per token, which lets them
		// compare methods by pointer.
		OrvaMethod *first = (OrvaMethod *) orvaeg_g_hash_table_lookup (cache, key);
		if (first)
			result = first;
		else
			orvaeg_g_hash_table_insert (cache, key, result);
		pthread_mutex_unlock (&caches->lock);
	}
	return result;
}

/* ---- constrained calls ---- */

static OrvaMethod *
get_method_constrained (OrvaImage *image, OrvaMethod *method, OrvaClass *constrained_class)
{
	orva_class_init (constrained_class);
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig)
		return NULL;
	OrvaGenericContext *method_context = NULL;
	OrvaMethodSignature *inflated = NULL;
	// The search needs the method's own type variables left open and only the class arguments
	// filled in. For I<int>.M<string>, the declaring signature M(!0, !!0) becomes M(int, !!0),
	// which can equal an implementation M<U>(int, U); the fully inflated M(int, string) could not.
	if (method->is_inflated && sig->generic_param_count) {
		OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
		sig = orva_method_signature (imethod->declaring);
		if (!sig)
			return NULL;
		method_context = orva_method_get_context (method);
		if (method_context->class_inst) {
			OrvaGenericContext ctx = { method_context->class_inst, NULL };
			OrvaError error;
			orva_error_init (&error);
			inflated = orva_member_inflate_signature (sig, &ctx, &error);
			if (!inflated) {
				orva_error_cleanup (&error);
				return NULL;
			}
			sig = inflated;
		}
	}

	OrvaClass *ic = NULL;
	// A class may implement an interface method explicitly under a qualified name. Passing the
	// interface on makes find_method try those names too.
	if (constrained_class != method->klass &&
	        ((method->klass->flags & TYPE_ATTRIBUTE_INTERFACE) || method->klass->byval_arg.type == ORVA_TYPE_VAR ||
	                method->klass->byval_arg.type == ORVA_TYPE_MVAR))
		ic = method->klass;

	OrvaMethod *result = find_method (constrained_class, ic, method->name, sig, constrained_class);
	// sig points at this copy when there is one, so it must not be read after this line.
	if (inflated)
		orva_metadata_free_inflated_signature (inflated);

	if (!result) {
		char *m_name = orva_method_full_name (method, TRUE);
		orvaeg_warning ("Missing method %s.%s.%s in assembly %s method %s", method->klass->name_space,
		        method->klass->name, method->name, image->name, m_name);
		orvaeg_g_free (m_name);
		return NULL;
	}
	// The search matched a generic definition, so the call's own type arguments are put back here:
	// M<U> becomes M<string>.
	if (method_context)
		result = orva_class_inflate_generic_method (result, method_context);
	return result;
}

extern "C" OrvaMethod *
orva_get_method_constrained_with_method (OrvaImage *image, OrvaMethod *method, OrvaClass *constrained_class,
        OrvaGenericContext *context)
{
	(void) context;
	orvaeg_assert (method);
	// Held across the whole search, with the helper's early returns all coming back through the
	// single unlock below.
	orva_loader_lock ();
	OrvaMethod *result = get_method_constrained (image, method, constrained_class);
	orva_loader_unlock ();
	return result;
}

// *cil_method receives the method the token itself names, before the constraint is applied. It is
// written even when the constrained search then fails, so a NULL result with a non-NULL
// *cil_method means that the token loaded but no implementation was found.
extern "C" OrvaMethod *
orva_get_method_constrained (OrvaImage *image, guint32 token, OrvaClass *constrained_class,
        OrvaGenericContext *context, OrvaMethod **cil_method)
{
	// Loading the token can take this lock again in memberref_signature, so it has to be
	// recursive. It also takes the cache lock underneath, so code holding the cache lock must not
	// ask for the loader lock.
	orva_loader_lock ();
	*cil_method = orva_get_method_full (image, token, NULL, context);
	OrvaMethod *result = *cil_method ? get_method_constrained (image, *cil_method, constrained_class) : NULL;
	orva_loader_unlock ();
	return result;
}

/* ---- fields ---- */

static OrvaClassField *
field_from_memberref (OrvaImage *image, guint32 token, OrvaClass **retklass, OrvaGenericContext *context)
{
	guint32 idx = token & 0xFFFFFF;
	guint32 cols [ORVA_MEMBERREF_SIZE];
	if (!orva_member_decode_row (image, ORVA_TABLE_MEMBERREF, idx, cols, ORVA_MEMBERREF_SIZE)) {
		orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Bad field token 0x%08x on image %s.", token, image->name));
		return NULL;
	}
	guint32 tag = cols [ORVA_MEMBERREF_CLASS] & ORVA_MEMBERREF_PARENT_MASK;
	guint32 nindex = cols [ORVA_MEMBERREF_CLASS] >> ORVA_MEMBERREF_PARENT_BITS;
	const char *fname = orva_metadata_string_heap (image, cols [ORVA_MEMBERREF_NAME]);

	const char *ptr, *end;
	if (!orva_verifier_verify_memberref_field_signature (image, cols [ORVA_MEMBERREF_SIGNATURE], NULL) ||
	        !orva_sig_blob_at (image, cols [ORVA_MEMBERREF_SIGNATURE], &ptr, &end)) {
		orva_loader_set_error_bad_image (orvaeg_g_strdup_printf (
		        "Bad field signature class token 0x%08x field name %s token 0x%08x on image %s", tag, fname, token,
		        image->name));
		return NULL;
	}
	if (tag != ORVA_MEMBERREF_PARENT_TYPEDEF && tag != ORVA_MEMBERREF_PARENT_TYPEREF &&
	        tag != ORVA_MEMBERREF_PARENT_TYPESPEC) {
		orvaeg_warning ("field load from %x", tag);
		return NULL;
	}
	OrvaClass *klass = memberref_parent_class (image, tag, nindex, context, NULL);
	if (!klass) {
		char *name = orva_class_name_from_token (image, parent_token (tag, nindex));
		orvaeg_warning ("Missing field %s in class %s (type token %d)", fname, name ? name : "", parent_token (tag, nindex));
		orva_loader_set_error_type_load (name, image->assembly_name);
		orvaeg_g_free (name);
		return NULL;
	}
	// In ECMA-335 a field signature is 0x06 followed by the type, hence the parse from ptr + 1
	// below. The test must precede the table lookup: that table holds method signatures as well as
	// field types, and a hit is cast to OrvaType without asking which it is.
	if (ptr >= end || *ptr != 0x06) {
		orvaeg_warning ("Bad field signature class token %08x field name %s token %08x", tag, fname, token);
		orva_loader_set_error_field_load (klass, fname);
		return NULL;
	}
	OrvaMemberCaches *caches = orva_image_get_member_caches (image);
	guint32 sig_idx = cols [ORVA_MEMBERREF_SIGNATURE];
	orva_loader_lock ();
	OrvaType *sig_type = (OrvaType *) orvaeg_g_hash_table_lookup (caches->memberref_signatures, GUINT_TO_POINTER (sig_idx));
	orva_loader_unlock ();
	if (!sig_type) {
		sig_type = orva_metadata_parse_type (image, 4 /* field */, 0, ptr + 1, NULL);
		if (!sig_type) {
			orva_loader_set_error_field_load (klass, fname);
			return NULL;
		}
		// Another thread may have stored the same type first, so the returned pointer replaces the
		// local one.
		sig_type = (OrvaType *) orva_member_caches_keep_memberref_signature (caches, sig_idx, sig_type);
	}
	orva_class_init (klass);
	// Set before the lookup, so the caller gets the class even when the field is missing and the
	// result is NULL.
	if (retklass)
		*retklass = klass;
	OrvaClassField *field = orva_class_get_field_from_name_full (klass, fname, sig_type);
	if (!field)
		orva_loader_set_error_field_load (klass, fname);
	return field;
}

extern "C" OrvaClassField *
orva_field_from_token (OrvaImage *image, guint32 token, OrvaClass **retklass, OrvaGenericContext *context)
{
	if (image->dynamic) {
		if (retklass)
			*retklass = NULL;
		OrvaClass *handle_class = NULL;
		OrvaClassField *field = (OrvaClassField *) orva_lookup_dynamic_token_class (image, token, TRUE, &handle_class,
		        context);
		// The kind is checked as for methods, so a token naming something else is refused before
		// the object is used as a field. Fields of dynamic images are not cached.
		if (!field || handle_class != orva_defaults.fieldhandle_class) {
			orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Bad field token 0x%08x on image %s.", token,
			        image->name));
			return NULL;
		}
		if (retklass)
			*retklass = field->parent;
		return field;
	}

	OrvaMemberCaches *caches = orva_image_get_member_caches (image);
	pthread_mutex_lock (&caches->lock);
	OrvaClassField *field = (OrvaClassField *) orvaeg_g_hash_table_lookup (caches->field_cache, GUINT_TO_POINTER (token));
	pthread_mutex_unlock (&caches->lock);
	if (field) {
		if (retklass)
			*retklass = field->parent;
		return field;
	}

	if (orva_token_table (token) == ORVA_TABLE_MEMBERREF) {
		field = field_from_memberref (image, token, retklass, context);
	} else if (orva_token_table (token) != ORVA_TABLE_FIELD) {
		orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Bad field token 0x%08x on image %s.", token,
		        image->name));
		return NULL;
	} else {
		guint32 type_row = orva_metadata_typedef_from_field (image, token & 0xFFFFFF);
		if (!type_row)
			return NULL;
		OrvaClass *k = orva_class_get (image, ((guint32) ORVA_TABLE_TYPEDEF << 24) | type_row);
		if (!k)
			return NULL;
		orva_class_init (k);
		if (retklass)
			*retklass = k;
		field = orva_class_get_field (k, token);
	}

	// Fields of generic definitions and instantiations are left out, because the key is the token
	// alone while their class can depend on the context. They are resolved afresh on each call.
	if (field && field->parent && !field->parent->generic_class && !field->parent->generic_container) {
		pthread_mutex_lock (&caches->lock);
		orvaeg_g_hash_table_insert (caches->field_cache, GUINT_TO_POINTER (token), field);
		pthread_mutex_unlock (&caches->lock);
	}
	return field;
}
