/*
 * aot-refs.cpp: class, type, signature, generic-context, method and field references of the AOT
 * blob: the compiler's encoders and the loader's decoders. Encoders run on the compiler's own
 * data and assert; decoders return NULL/FALSE when a reference cannot be resolved, and abort on
 * bytes no encoder writes.
 */
#include "mini/aot/aot-codec.h"

#include <string.h>

#include "metadata/loader/attributes.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/marshal/marshal.h"
#include "metadata/threads/monitor.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/gc/gc-services.h"

namespace orva_aot {

/* ------------------------------------------------------------------ compile side */

guint32
get_image_index (OrvaAotCompile *acfg, OrvaImage *image)
{
	// The hash keeps index + 1, since a lookup that finds nothing yields 0. The first image asked
	// for gets index 0 and is stored as 1; the next gets 1, stored as 2. Indexes are handed out in
	// order of first request, and index 0 has a shorter form in encode_klass_ref_inner.
	if (!acfg->image_hash) {
		acfg->image_hash = orvaeg_g_hash_table_new (NULL, NULL);
		acfg->image_table = orvaeg_g_ptr_array_new ();
	}
	guint32 index = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (acfg->image_hash, image));
	if (index)
		return index - 1;
	index = acfg->image_table->len;
	orvaeg_g_ptr_array_add (acfg->image_table, image);
	orvaeg_g_hash_table_insert (acfg->image_hash, image, GUINT_TO_POINTER (index + 1));
	return index;
}

/* The classes of the compiled image's TypeSpec rows, in row order. */
static OrvaClass **
get_typespec_classes (OrvaAotCompile *acfg)
{
	// Built on first use and then kept, because encode_klass_ref and encode_klass_ref_inner scan
	// the list for each generic instance they meet.
	if (!acfg->typespec_classes) {
		int rows = orva_image_get_table_rows (acfg->image, ORVA_TABLE_TYPESPEC);
		// One entry more than there are rows, so the allocation has a non-zero size even for an
		// image without TypeSpec rows.
		OrvaClass **classes = (OrvaClass **) orvaeg_malloc0 ((rows + 1) * sizeof (OrvaClass *));
		for (int i = 0; i < rows; i++)
			classes [i] = orva_class_get (acfg->image, ORVA_TOKEN_TYPE_SPEC | (i + 1));
		// Entry i stands for row i + 1, as metadata rows count from 1. Callers read typespec_count
		// only after this function has returned, so count and array are seen together.
		acfg->typespec_count = (guint32) rows;
		acfg->typespec_classes = classes;
	}
	return acfg->typespec_classes;
}

// Writes the argument count and then each argument as a class reference; decode_generic_inst reads
// it back. The count must not be 0, because encode_generic_context writes a lone 0 for an absent
// instance and the loader tells the two apart by that value.
static guint8 *
encode_ginst (OrvaAotCompile *acfg, OrvaGenericInst *inst, guint8 *p)
{
	orvaeg_assert (inst->type_argc);
	p = encode_value (inst->type_argc, p);
	for (guint32 i = 0; i < inst->type_argc; i++)
		p = encode_klass_ref (acfg, orva_class_from_orva_type (inst->type_argv [i]), p);
	return p;
}

// Writes a tag and the class's full description, whereas encode_klass_ref may write a tag and an
// offset to a shared record instead. The order of the tests matters: generic instances carry a
// type token as well, so testing the token first would write the definition and lose the
// arguments.
guint8 *
encode_klass_ref_inner (OrvaAotCompile *acfg, OrvaClass *klass, guint8 *p)
{
	if (klass->generic_class) {
		OrvaClass **specs = get_typespec_classes (acfg);
		// A class that has its own TypeSpec row is named by that token, which takes two values
		// however deeply its arguments nest. A match at k = 2 gives row 3.
		for (guint32 k = 0; k < acfg->typespec_count; k++) {
			if (specs [k] == klass) {
				p = encode_value (ORVA_AOT_CREF_TYPESPEC, p);
				return encode_value (ORVA_TOKEN_TYPE_SPEC | (k + 1), p);
			}
		}
		// Without a row the instance is spelled out as its definition followed by its arguments.
		// Both go through encode_klass_ref, so nested instances can still be shared.
		p = encode_value (ORVA_AOT_CREF_GENERIC_INSTANCE, p);
		p = encode_klass_ref (acfg, klass->generic_class->container_class, p);
		return encode_ginst (acfg, klass->generic_class->context.class_inst, p);
	}
	if (klass->type_token) {
		// Only the row is written below, so the loader has to know the table; it adds the TypeDef
		// base back.
		orvaeg_assert (((klass->type_token) >> 24) == ORVA_TABLE_TYPEDEF);
		guint32 index = get_image_index (acfg, klass->image);
		// Image index 0 is implied by the tag and left out. TypeDef row 5 is written as TYPEDEF, 5
		// for image 0, and as TYPEDEF_IN_IMAGE, 5, 3 for image 3, with the index after the row.
		p = encode_value (index == 0 ? ORVA_AOT_CREF_TYPEDEF : ORVA_AOT_CREF_TYPEDEF_IN_IMAGE, p);
		p = encode_value (klass->type_token - ORVA_TOKEN_TYPE_DEF, p);
		if (index != 0)
			p = encode_value (index, p);
		return p;
	}
	// A pointer class has no token, so its whole type is written, pointee included, and the loader
	// makes the class from the decoded type again.
	if (klass->byval_arg.type == ORVA_TYPE_PTR) {
		p = encode_value (ORVA_AOT_CREF_POINTER, p);
		return encode_type (acfg, &klass->byval_arg, p);
	}
	if (klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR) {
		OrvaGenericParam *par = klass->byval_arg.data.generic_param;
		OrvaGenericContainer *container = par->owner;
		// The layout is tag, VAR or MVAR, parameter number, owner flag and a fourth value. With an
		// owner the fourth value tells a method owner (non-zero) from a class owner (0) and the
		// owner's reference follows; without one it is the serial. decode_generic_param reads all
		// of these before it branches.
		p = encode_value (ORVA_AOT_CREF_GENERIC_PARAM, p);
		p = encode_value (klass->byval_arg.type, p);
		p = encode_value (par->num, p);
		p = encode_value (container ? 1 : 0, p);
		if (container) {
			p = encode_value (container->is_method ? 0xFFFFFFFFu : 0, p);
			// With an owner the fourth value is taken by the owner kind, leaving no room for a
			// serial, so a non-zero one would be lost.
			orvaeg_assert (par->serial == 0);
			if (container->is_method)
				p = encode_method_ref (acfg, (OrvaMethod *) container->owner, p);
			else
				p = encode_klass_ref (acfg, (OrvaClass *) container->owner, p);
		} else {
			p = encode_value (par->serial, p);
		}
		return p;
	}
	// Whatever reaches this point has to be an array class: rank first, then the element class,
	// which may itself be an array.
	orvaeg_assert (klass->rank > 0);
	p = encode_value (ORVA_AOT_CREF_ARRAY, p);
	p = encode_value (klass->rank, p);
	return encode_klass_ref (acfg, klass->element_class, p);
}

// Chooses between an inline description and a reference to a single record in the blob. Generic
// instances without a TypeSpec row and type parameters have long encodings, so they are shared;
// other classes, and instances named by a TypeSpec token, are written in place.
guint8 *
encode_klass_ref (OrvaAotCompile *acfg, OrvaClass *klass, guint8 *p)
{
	gboolean shared = FALSE;
	if (klass->generic_class) {
		orvaeg_assert (klass->type_token);
		OrvaClass **specs = get_typespec_classes (acfg);
		shared = TRUE;
		// An instance with its own TypeSpec row goes inline, since encode_klass_ref_inner will
		// find the same row and write just the token.
		for (guint32 k = 0; k < acfg->typespec_count; k++) {
			if (specs [k] == klass)
				shared = FALSE;
		}
	} else if (klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR) {
		shared = TRUE;
	}
	if (!shared)
		return encode_klass_ref_inner (acfg, klass, p);

	// The callback uses the inner encoder on purpose. Calling encode_klass_ref for the same key
	// would pick the shared form again, and the record would hold a reference where the
	// description belongs.
	guint32 offset = orva_aot_blob_offset_once (acfg, &acfg->klass_blob_hash, klass,
	        [] (OrvaAotCompile *c, gpointer key, guint8 *q) { return encode_klass_ref_inner (c, (OrvaClass *) key, q); });
	p = encode_value (ORVA_AOT_CREF_SHARED, p);
	return encode_value (offset, p);
}

// Writes optional pinned and byref bytes, one byte for the element type, and then whatever that
// type needs. Custom modifiers have no place in the format, hence the assertion. decode_type must
// accept the same cases with the same payloads, or every value after a mismatch is read from the
// wrong position.
guint8 *
encode_type (OrvaAotCompile *acfg, OrvaType *t, guint8 *p)
{
	orvaeg_assert (t->num_mods == 0);
	if (t->pinned)
		*p++ = ORVA_TYPE_PINNED;
	if (t->byref)
		*p++ = ORVA_TYPE_BYREF;
	*p++ = (guint8) t->type;
	switch (t->type) {
	// These types are complete with their type byte and have no payload.
	case ORVA_TYPE_VOID: case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1: case ORVA_TYPE_U1: case ORVA_TYPE_I2: case ORVA_TYPE_U2:
	case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_I8: case ORVA_TYPE_U8:
	case ORVA_TYPE_R4: case ORVA_TYPE_R8: case ORVA_TYPE_STRING:
	case ORVA_TYPE_TYPEDBYREF: case ORVA_TYPE_I: case ORVA_TYPE_U: case ORVA_TYPE_OBJECT:
		break;
	case ORVA_TYPE_PTR:
		p = encode_type (acfg, t->data.type, p);
		break;
	// Type parameters go through their class too; the loader takes the parameter back out of the
	// decoded class.
	case ORVA_TYPE_VALUETYPE: case ORVA_TYPE_CLASS: case ORVA_TYPE_VAR: case ORVA_TYPE_MVAR:
		p = encode_klass_ref (acfg, orva_class_from_orva_type (t), p);
		break;
	case ORVA_TYPE_ARRAY: {
		OrvaArrayType *array = t->data.array;
		p = encode_klass_ref (acfg, array->element_class, p);
		p = encode_value (array->rank, p);
		p = encode_value (array->num_sizes, p);
		for (int i = 0; i < array->num_sizes; i++)
			p = encode_value (array->sizes [i], p);
		p = encode_value (array->num_lower_bounds, p);
		// Lower bounds are signed. A bound of -1 travels as 0xFFFFFFFF and becomes -1 again
		// through the cast in decode_type.
		for (int i = 0; i < array->num_lower_bounds; i++)
			p = encode_value ((guint32) array->lower_bounds [i], p);
		break;
	}
	// Definition and arguments are written directly instead of as a class reference, so the loader
	// can look up the instance record itself even where the class would come out as the
	// definition.
	case ORVA_TYPE_GENERICINST:
		p = encode_klass_ref (acfg, t->data.generic_class->container_class, p);
		p = encode_ginst (acfg, t->data.generic_class->context.class_inst, p);
		break;
	case ORVA_TYPE_SZARRAY:
		p = encode_klass_ref (acfg, t->data.klass, p);
		break;
	default:
		orvaeg_assert_not_reached ();
	}
	return p;
}

// Writes a flag byte, the generic parameter count if there is one, the parameter count, the return
// type and the parameters. The flag byte holds the calling convention in its low four bits, then
// 0x10 for generic, 0x20 for hasthis and 0x40 for explicit this. A hasthis method with convention
// 0 and two parameters starts with 0x20, 2.
guint8 *
encode_signature (OrvaAotCompile *acfg, OrvaMethodSignature *sig, guint8 *p)
{
	guint8 flags = 0;
	if (sig->generic_param_count)
		flags |= 0x10;
	if (sig->hasthis)
		flags |= 0x20;
	if (sig->explicit_this)
		flags |= 0x40;
	flags |= sig->call_convention & 0x0F;
	*p++ = flags;
	if (sig->generic_param_count)
		p = encode_value (sig->generic_param_count, p);
	p = encode_value (sig->param_count, p);
	p = encode_type (acfg, sig->ret, p);
	for (int i = 0; i < sig->param_count; i++) {
		// The sentinel byte precedes the first variable argument. A position equal to the
		// parameter count is not reached by this loop and leaves no byte; the decoder restores it
		// for vararg signatures.
		if (sig->sentinelpos == i)
			*p++ = ORVA_TYPE_SENTINEL;
		p = encode_type (acfg, sig->params [i], p);
	}
	return p;
}

// Writes the class arguments and then the method arguments, with a single 0 in place of an absent
// instance. That is unambiguous because encode_ginst refuses an empty list.
guint8 *
encode_generic_context (OrvaAotCompile *acfg, OrvaGenericContext *context, guint8 *p)
{
	if (context->class_inst)
		p = encode_ginst (acfg, context->class_inst, p);
	else
		p = encode_value (0, p);
	if (context->method_inst)
		p = encode_ginst (acfg, context->method_inst, p);
	else
		p = encode_value (0, p);
	return p;
}

// Gives the image and token recorded for a method, or NULL when there is no record or the table
// itself does not exist.
static OrvaAotTokenInfo *
token_info (OrvaAotCompile *acfg, OrvaMethod *method)
{
	return acfg->token_info_hash ? (OrvaAotTokenInfo *) orvaeg_g_hash_table_lookup (acfg->token_info_hash, method)
	                             : NULL;
}

// True for a generic method definition and for an instance with method arguments of its own. A
// method that is inflated merely because its class is generic does not count.
static gboolean
is_generic_method (OrvaMethod *method)
{
	if (method->is_generic)
		return TRUE;
	return method->is_inflated && ((OrvaMethodInflated *) method)->context.method_inst != NULL;
}

// Writes the wrapper type and then what decode_wrapper needs to rebuild the wrapper or to
// recognise it in a given target. Each case must match the reader value for value, because the
// payload carries no length by which a reader could skip it.
static guint8 *
encode_wrapper (OrvaAotCompile *acfg, OrvaMethod *method, guint8 *p)
{
	OrvaWrapperInfo *info = orva_marshal_get_wrapper_info (method);
	p = encode_value (method->wrapper_type, p);
	switch (method->wrapper_type) {
	case ORVA_WRAPPER_DELEGATE_INVOKE:
	case ORVA_WRAPPER_DELEGATE_BEGIN_INVOKE:
	case ORVA_WRAPPER_DELEGATE_END_INVOKE:
		// For an inflated delegate the class is enough: the loader finds the method there by name
		// and asks for its wrapper. Otherwise 0 is written and the signature follows, which can
		// only be compared with a target method.
		if (method->is_inflated) {
			p = encode_value (1, p);
			p = encode_klass_ref (acfg, method->klass, p);
		} else {
			p = encode_value (0, p);
			// Only the invoke wrapper has a subtype in its payload, and the loader reads one under
			// the same condition. Missing wrapper info counts as 0 on both sides.
			if (method->wrapper_type == ORVA_WRAPPER_DELEGATE_INVOKE)
				p = encode_value (info ? (guint32) info->subtype : 0, p);
			p = encode_signature (acfg, orva_method_signature (method), p);
		}
		break;
	case ORVA_WRAPPER_RUNTIME_INVOKE:
		orvaeg_assert (info);
		p = encode_value ((guint32) info->subtype, p);
		// A shared invoker serves every method of one signature, so the signature identifies it. A
		// direct or virtual one is tied to a method, which is written instead.
		if (info->subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_SHARED)
			p = encode_signature (acfg, info->d2.sig, p);
		else if (info->subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_DIRECT ||
		         info->subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_VIRTUAL)
			p = encode_method_ref (acfg, info->d1.method, p);
		break;
	case ORVA_WRAPPER_NATIVE_TO_MANAGED:
		orvaeg_assert (info);
		p = encode_method_ref (acfg, info->d1.method, p);
		p = encode_klass_ref (acfg, (OrvaClass *) info->d2.klass, p);
		break;
	case ORVA_WRAPPER_MANAGED_TO_NATIVE:
		orvaeg_assert (info);
		p = encode_value ((guint32) info->subtype, p);
		if (info->subtype == WRAPPER_SUBTYPE_JIT_HELPER) {
			size_t len = strlen (method->name);
			// The name is copied with its terminating zero, so that the loader can compare it in
			// place as a C string and step over it with strlen + 1.
			memcpy (p, method->name, len + 1);
			p += len + 1;
		} else if (info->subtype == WRAPPER_SUBTYPE_NONE || info->subtype == WRAPPER_SUBTYPE_NATIVE_FUNC_AOT ||
		           info->subtype == WRAPPER_SUBTYPE_PINVOKE) {
			p = encode_method_ref (acfg, info->d1.method, p);
		} else {
			orvaeg_assert_not_reached ();
		}
		break;
	case ORVA_WRAPPER_MANAGED_TO_MANAGED:
		orvaeg_assert (info);
		p = encode_value ((guint32) info->subtype, p);
		// Rank and element size determine the accessor completely, so the loader can rebuild it
		// without a target.
		if (info->subtype == WRAPPER_SUBTYPE_ARRAY_ELEMENT_ADDRESS) {
			p = encode_value ((guint32) info->d1.rank, p);
			p = encode_value ((guint32) info->d2.elem_size, p);
		} else if (info->subtype == WRAPPER_SUBTYPE_STRING_CONSTRUCTOR) {
			p = encode_method_ref (acfg, info->d1.method, p);
		} else {
			orvaeg_assert_not_reached ();
		}
		break;
	case ORVA_WRAPPER_REMOTING_INVOKE:
	case ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK:
	case ORVA_WRAPPER_XDOMAIN_INVOKE:
		p = encode_method_ref (acfg, orva_marshal_method_from_wrapper (method), p);
		break;
	case ORVA_WRAPPER_LDFLD: case ORVA_WRAPPER_STFLD: case ORVA_WRAPPER_ISINST:
	case ORVA_WRAPPER_PROXY_ISINST: case ORVA_WRAPPER_LDFLDA:
		orvaeg_assert (info);
		p = encode_klass_ref (acfg, (OrvaClass *) info->d2.klass, p);
		break;
	case ORVA_WRAPPER_LDFLD_REMOTE:
	case ORVA_WRAPPER_STFLD_REMOTE:
		break;
	case ORVA_WRAPPER_SYNCHRONIZED: {
		OrvaMethod *m = orva_marshal_method_from_wrapper (method);
		// A wrapper that returned itself here would send encode_method_ref and this function into
		// endless recursion.
		orvaeg_assert (m && m != method);
		p = encode_method_ref (acfg, m, p);
		break;
	}
	case ORVA_WRAPPER_CASTCLASS:
		orvaeg_assert (info);
		p = encode_value ((guint32) info->subtype, p);
		break;
	case ORVA_WRAPPER_STELEMREF:
		p = encode_value (info ? (guint32) info->subtype : 0, p);
		// The kind is written just for the virtual subtype, and the loader reads it under that
		// same subtype.
		if (info && info->subtype == WRAPPER_SUBTYPE_VIRTUAL_STELEMREF)
			p = encode_value ((guint32) info->d1.stelemref_kind, p);
		break;
	case ORVA_WRAPPER_WRITE_BARRIER:
		break;
	case ORVA_WRAPPER_UNKNOWN:
		orvaeg_assert (info);
		p = encode_value ((guint32) info->subtype, p);
		// The structure conversions are identified by the class they belong to, the
		// synchronized-inner and array-accessor wrappers by the method they wrap. Other subtypes
		// are complete with the subtype value.
		if (info->subtype == WRAPPER_SUBTYPE_PTR_TO_STRUCTURE || info->subtype == WRAPPER_SUBTYPE_STRUCTURE_TO_PTR)
			p = encode_klass_ref (acfg, method->klass, p);
		else if (info->subtype == WRAPPER_SUBTYPE_SYNCHRONIZED_INNER || info->subtype == WRAPPER_SUBTYPE_ARRAY_ACCESSOR)
			p = encode_method_ref (acfg, info->d1.method, p);
		break;
	default:
		/* none, xdomain-dispatch, dynamic-method, unbox, cominterop, alloc (no managed allocators here) */
		orvaeg_assert_not_reached ();
	}
	return p;
}

// Writes a value whose top byte selects the form, followed by that form's payload; in the plain
// form the top byte is an image index instead. The forms are tried from the most specific on:
// wrapper, inflated method, method without a token, and last a plain MethodDef row.
guint8 *
encode_method_ref (OrvaAotCompile *acfg, OrvaMethod *method, guint8 *p)
{
	// The lookup registers the image even when the form chosen below does not use the index, so
	// moving this call can change the numbers that later images receive.
	guint32 image_index = get_image_index (acfg, method->klass->image);

	// This marker is an extra value in front of the reference proper. The decoder notes it in
	// no_aot_trampoline and then reads the next value as the real form.
	if ((is_generic_method (method) && (method->flags & METHOD_ATTRIBUTE_VIRTUAL)) ||
	    (method->iflags & METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED))
		p = encode_value ((guint32) ORVA_AOT_MREF_NO_TRAMPOLINE << 24, p);

	// Wrappers are sorted out before the tests for inflation and tokens, since those describe a
	// method by metadata and would drop the fact that it is a wrapper.
	if (method->wrapper_type) {
		p = encode_value ((guint32) ORVA_AOT_MREF_WRAPPER << 24, p);
		return encode_wrapper (acfg, method, p);
	}
	OrvaAotTokenInfo *ti;
	// A method that is not inflated itself but has an inflated signature also comes here. It can
	// be written only through a recorded token, as the long form below needs the declaring method
	// and the context.
	if (method->is_inflated || orva_method_signature (method)->is_inflated) {
		ti = token_info (acfg, method);
		if (ti) {
			p = encode_value ((guint32) ORVA_AOT_MREF_METHODSPEC << 24, p);
			p = encode_value (get_image_index (acfg, ti->image), p);
			return encode_value (ti->token, p);
		}
		orvaeg_assert (method->is_inflated);
		OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
		OrvaMethod *declaring = imethod->declaring;
		// The loader finds the definition by this token in the image of the method's class and
		// inflates it again, so the definition must have a MethodDef row.
		orvaeg_assert (declaring->token);
		orvaeg_assert (((declaring->token) >> 24) == ORVA_TABLE_METHOD);
		guint32 index = get_image_index (acfg, method->klass->image);
		orvaeg_assert (index < MAX_IMAGE_INDEX);
		p = encode_value ((guint32) ORVA_AOT_MREF_GENERIC_INSTANCE << 24, p);
		p = encode_klass_ref (acfg, method->klass, p);
		p = encode_value (index, p);
		p = encode_value (declaring->token, p);
		// The class reference already names the class, yet the full context is written too,
		// because it also carries the method's own arguments.
		return encode_generic_context (acfg, &imethod->context, p);
	}
	if (!method->token) {
		ti = token_info (acfg, method);
		if (ti) {
			guint32 index = get_image_index (acfg, ti->image);
			orvaeg_assert (index < MAX_IMAGE_INDEX);
			p = encode_value ((guint32) ORVA_AOT_MREF_METHODSPEC << 24, p);
			p = encode_value (index, p);
			return encode_value (ti->token, p);
		}
		// With no token and no record, what remains are the runtime-provided methods of array
		// classes, which are identified by class and a small number.
		orvaeg_assert (method->klass->rank);
		int rank = method->klass->rank;
		int nparams = orva_method_signature (method)->param_count;
		guint32 kind;
		// Both constructors have the same name and are told apart by parameter count: for rank 2,
		// two parameters give kind 0 and four give kind 1. The loader passes rank or rank * 2 to
		// its lookup to find the same one.
		if (!strcmp (method->name, ".ctor") && nparams == rank)
			kind = 0;
		else if (!strcmp (method->name, ".ctor") && nparams == rank * 2)
			kind = 1;
		else if (!strcmp (method->name, "Get"))
			kind = 2;
		else if (!strcmp (method->name, "Address"))
			kind = 3;
		else if (!strcmp (method->name, "Set"))
			kind = 4;
		else
			orvaeg_assert_not_reached ();
		p = encode_value ((guint32) ORVA_AOT_MREF_ARRAY << 24, p);
		p = encode_klass_ref (acfg, method->klass, p);
		return encode_value (kind, p);
	}
	// The mask strips the table number from the token, leaving the row; the loader puts the
	// MethodDef table back.
	orvaeg_assert (((method->token) >> 24) == ORVA_TABLE_METHOD);
	return orva_aot_encode_method_index_ref (image_index, ((method->token) & 0xFFFFFF), p);
}

guint8 *
encode_field_info (OrvaAotCompile *acfg, OrvaClassField *field, guint8 *p)
{
	OrvaClass *klass = field->parent;
	// The subtraction is meaningful only if the field lies in its parent's own field array; the
	// assertion rejects an index outside it.
	int index = (int) (field - klass->fields);
	orvaeg_assert (index >= 0 && (guint32) index < klass->field.count);
	p = encode_klass_ref (acfg, klass, p);
	// Field rows count from 1 and follow one another within a class. With field.first at 10 and
	// index 2 the row written is 13.
	return encode_value (klass->field.first + 1 + (guint32) index, p);
}

/* ------------------------------------------------------------------ load side */

static OrvaImage *
module_image (OrvaAotModule *module)
{
	return module->assembly ? module->assembly->image : NULL;
}

// Reads a non-zero count and that many class references. It returns NULL as soon as one argument
// cannot be resolved, and then leaves *endp alone, so the position may be used only after success.
OrvaGenericInst *
decode_generic_inst (OrvaAotModule *module, const guint8 *buf, const guint8 **endp)
{
	const guint8 *p = buf;
	guint32 argc = decode_value (p, &p);
	orvaeg_assert (argc);
	OrvaType **argv = (OrvaType **) orvaeg_malloc0 (argc * sizeof (OrvaType *));
	for (guint32 i = 0; i < argc; i++) {
		OrvaClass *pclass = decode_klass_ref (module, p, &p);
		if (!pclass) {
			orvaeg_g_free (argv);
			return NULL;
		}
		// The array holds pointers to types inside the classes, so freeing it after the lookup
		// releases just the temporary array.
		argv [i] = &pclass->byval_arg;
	}
	OrvaGenericInst *inst = orva_metadata_get_generic_inst ((int) argc, argv);
	orvaeg_g_free (argv);
	*endp = p;
	return inst;
}

// Reads the two optional instances written by encode_generic_context. An absent one stays NULL,
// which is not an error; FALSE means that a present one could not be resolved, in which case ctx
// may be partly filled and *endp is unchanged.
gboolean
decode_generic_context (OrvaAotModule *module, OrvaGenericContext *ctx, const guint8 *buf, const guint8 **endp)
{
	const guint8 *p = buf;
	const guint8 *p2;
	memset (ctx, 0, sizeof (*ctx));
	// The count is only peeked at: p2 moves on while p stays, because decode_generic_inst reads
	// the count itself. For a 0 there is nothing more to read and p takes over p2.
	if (decode_value (p, &p2)) {
		ctx->class_inst = decode_generic_inst (module, p, &p);
		if (!ctx->class_inst)
			return FALSE;
	} else {
		p = p2;
	}
	if (decode_value (p, &p2)) {
		ctx->method_inst = decode_generic_inst (module, p, &p);
		if (!ctx->method_inst)
			return FALSE;
	} else {
		p = p2;
	}
	*endp = p;
	return TRUE;
}

// Turns the five-part record of encode_klass_ref_inner back into a class. With an owner it uses
// the owner's existing parameter, so that the class belongs to that very parameter; without one it
// builds a parameter from number and serial.
static OrvaClass *
decode_generic_param (OrvaAotModule *module, const guint8 *p, const guint8 **endp)
{
	int type = (int) decode_value (p, &p);
	guint32 num = decode_value (p, &p);
	gboolean has_owner = decode_value (p, &p) != 0;
	guint32 fourth = decode_value (p, &p);
	OrvaGenericParam *par;
	if (has_owner) {
		OrvaGenericContainer *container;
		// A non-zero fourth value means the owner is a method and a method reference follows; 0
		// means a class reference. The assertions check that this agrees with MVAR or VAR.
		if (fourth) {
			orvaeg_assert (type == ORVA_TYPE_MVAR);
			OrvaAotMethodRef ref;
			if (!decode_method_ref_with_target (module, &ref, NULL, p, &p))
				return NULL;
			OrvaMethod *method = orva_aot_method_ref_resolve (&ref);
			if (!method)
				return NULL;
			container = orva_method_get_generic_container (method);
		} else {
			orvaeg_assert (type == ORVA_TYPE_VAR);
			OrvaClass *owner = decode_klass_ref (module, p, &p);
			if (!owner)
				return NULL;
			container = owner->generic_container;
		}
		// The owner may resolve to something that is not generic or has fewer parameters than the
		// number demands; for two parameters the valid numbers are 0 and 1.
		if (!container || num >= container->type_argc)
			return NULL;
		par = &container->type_params [num];
	} else {
		par = (OrvaGenericParam *) orvaeg_malloc0 (sizeof (OrvaGenericParam));
		par->num = (guint16) num;
		par->serial = (guint16) fourth;
		par->image = orva_defaults.corlib;
	}
	OrvaType t;
	memset (&t, 0, sizeof (t));
	t.type = (guint32) type;
	t.data.generic_param = par;
	*endp = p;
	return orva_class_from_orva_type (&t);
}

/* The instance of a generic definition. Inflating the definition's own type answers the
 * definition itself when the arguments are its own parameters (Node<T> inside Node<T>), so the
 * instance record is looked up directly. */
static OrvaClass *
instance_class (OrvaClass *gclass, OrvaGenericInst *inst)
{
	OrvaGenericClass *generic_class = orva_metadata_lookup_generic_class (gclass, inst, FALSE);
	if (!generic_class)
		return NULL;
	OrvaType t;
	memset (&t, 0, sizeof (t));
	t.type = ORVA_TYPE_GENERICINST;
	t.data.generic_class = generic_class;
	return orva_class_from_orva_type (&t);
}

// Reads a tag and its payload, calling itself for nested classes. On failure it returns NULL and
// leaves *endp unchanged. Tag 0 is a null reference: it also returns NULL but does advance *endp.
OrvaClass *
decode_klass_ref (OrvaAotModule *module, const guint8 *buf, const guint8 **endp)
{
	const guint8 *p = buf;
	OrvaClass *klass = NULL;
	guint32 tag = decode_value (p, &p);
	switch (tag) {
	case 0:
		*endp = p;
		return NULL;
	case ORVA_AOT_CREF_TYPEDEF:
	case ORVA_AOT_CREF_TYPEDEF_IN_IMAGE: {
		guint32 row = decode_value (p, &p);
		// The image index is read after the row and only for the IN_IMAGE tag; for the plain tag
		// it is 0 and occupies no bytes.
		guint32 index = tag == ORVA_AOT_CREF_TYPEDEF ? 0 : decode_value (p, &p);
		OrvaImage *image = load_image (module, (int) index, TRUE);
		if (!image)
			return NULL;
		klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF + row);
		break;
	}
	case ORVA_AOT_CREF_TYPESPEC: {
		guint32 token = decode_value (p, &p);
		// TypeSpec tokens refer to the module's own image, matching the encoder, which takes its
		// list from the image being compiled.
		OrvaImage *image = module_image (module);
		if (!image)
			return NULL;
		klass = orva_class_get (image, token);
		break;
	}
	case ORVA_AOT_CREF_GENERIC_INSTANCE: {
		OrvaClass *gclass = decode_klass_ref (module, p, &p);
		if (!gclass)
			return NULL;
		// The arguments can be applied only to a generic definition, so a class without a
		// container means the data is not what the encoder writes.
		orvaeg_assert (gclass->generic_container);
		OrvaGenericInst *inst = decode_generic_inst (module, p, &p);
		if (!inst)
			return NULL;
		klass = instance_class (gclass, inst);
		break;
	}
	case ORVA_AOT_CREF_GENERIC_PARAM:
		klass = decode_generic_param (module, p, &p);
		break;
	case ORVA_AOT_CREF_ARRAY: {
		guint32 rank = decode_value (p, &p);
		OrvaClass *eclass = decode_klass_ref (module, p, &p);
		if (!eclass)
			return NULL;
		klass = orva_array_class_get (eclass, rank);
		break;
	}
	case ORVA_AOT_CREF_SHARED: {
		guint32 offset = decode_value (p, &p);
		const guint8 *p2;
		/* The position continues after the offset, not after the shared record. */
		klass = decode_klass_ref (module, module->blob + offset, &p2);
		break;
	}
	case ORVA_AOT_CREF_POINTER: {
		OrvaType *t = decode_type (module, p, &p);
		if (!t)
			return NULL;
		// The decoded type serves just to find the class and is freed right after.
		klass = orva_class_from_orva_type (t);
		orva_metadata_free_type (t);
		break;
	}
	default:
		orvaeg_assert_not_reached ();
	}
	if (!klass)
		return NULL;
	*endp = p;
	return klass;
}

// Returns a newly allocated type that the caller owns, or NULL with *endp unchanged when a nested
// reference cannot be resolved. Pointer types recurse; class references go through
// decode_klass_ref.
OrvaType *
decode_type (OrvaAotModule *module, const guint8 *buf, const guint8 **endp)
{
	const guint8 *p = buf;
	OrvaType *t = (OrvaType *) orvaeg_malloc0 (sizeof (OrvaType));
	// Prefix bytes are accepted in any order, and the first other byte is the element type.
	for (;;) {
		if (*p == ORVA_TYPE_BYREF) {
			t->byref = 1;
			p++;
		} else if (*p == ORVA_TYPE_PINNED) {
			t->pinned = 1;
			p++;
		} else {
			break;
		}
	}
	t->type = *p++;
	switch (t->type) {
	case ORVA_TYPE_VOID: case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1: case ORVA_TYPE_U1: case ORVA_TYPE_I2: case ORVA_TYPE_U2:
	case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_I8: case ORVA_TYPE_U8:
	case ORVA_TYPE_R4: case ORVA_TYPE_R8: case ORVA_TYPE_STRING:
	case ORVA_TYPE_TYPEDBYREF: case ORVA_TYPE_I: case ORVA_TYPE_U: case ORVA_TYPE_OBJECT:
		break;
	case ORVA_TYPE_PTR:
		t->data.type = decode_type (module, p, &p);
		if (!t->data.type)
			goto fail;
		break;
	case ORVA_TYPE_VALUETYPE: case ORVA_TYPE_CLASS:
		t->data.klass = decode_klass_ref (module, p, &p);
		if (!t->data.klass)
			goto fail;
		break;
	case ORVA_TYPE_VAR: case ORVA_TYPE_MVAR: {
		OrvaClass *k = decode_klass_ref (module, p, &p);
		if (!k)
			goto fail;
		// The class was just a carrier for the parameter; the type points to the parameter itself.
		t->data.generic_param = k->byval_arg.data.generic_param;
		break;
	}
	case ORVA_TYPE_ARRAY: {
		OrvaArrayType *array = (OrvaArrayType *) orvaeg_malloc0 (sizeof (OrvaArrayType));
		array->element_class = decode_klass_ref (module, p, &p);
		if (!array->element_class) {
			// The array record is not yet attached to t, so it must be released here; the code at
			// fail frees t alone.
			orvaeg_g_free (array);
			goto fail;
		}
		array->rank = (guint8) decode_value (p, &p);
		array->num_sizes = (guint8) decode_value (p, &p);
		// The loop fills exactly num_sizes entries; with none the pointer stays NULL. Lower bounds
		// are handled the same way and may differ in number from the sizes.
		if (array->num_sizes)
			array->sizes = (guint32 *) orvaeg_malloc0 (array->num_sizes * sizeof (guint32));
		for (int i = 0; i < array->num_sizes; i++)
			array->sizes [i] = decode_value (p, &p);
		array->num_lower_bounds = (guint8) decode_value (p, &p);
		if (array->num_lower_bounds)
			array->lower_bounds = (gint32 *) orvaeg_malloc0 (array->num_lower_bounds * sizeof (gint32));
		for (int i = 0; i < array->num_lower_bounds; i++)
			array->lower_bounds [i] = (gint32) decode_value (p, &p);
		t->data.array = array;
		break;
	}
	case ORVA_TYPE_GENERICINST: {
		OrvaClass *gclass = decode_klass_ref (module, p, &p);
		if (!gclass)
			goto fail;
		orvaeg_assert (gclass->generic_container);
		OrvaGenericInst *inst = decode_generic_inst (module, p, &p);
		if (!inst)
			goto fail;
		/* Not through the class: the class of Node<T> inside Node<T> is the definition. */
		t->data.generic_class = orva_metadata_lookup_generic_class (gclass, inst, FALSE);
		if (!t->data.generic_class)
			goto fail;
		break;
	}
	case ORVA_TYPE_SZARRAY:
		t->data.klass = decode_klass_ref (module, p, &p);
		if (!t->data.klass)
			goto fail;
		break;
	default:
		orvaeg_assert_not_reached ();
	}
	*endp = p;
	return t;
fail:
	// At each jump to this point t has nothing of its own attached, so freeing the bare record is
	// enough.
	orvaeg_g_free (t);
	return NULL;
}

// Rebuilds a signature that the caller must free. The target is optional and serves as an early
// filter: a different parameter count gives NULL before anything is allocated. Equal counts do not
// mean equal signatures, so callers with a target still compare the result.
OrvaMethodSignature *
decode_signature_with_target (OrvaAotModule *module, OrvaMethodSignature *target, const guint8 *buf,
        const guint8 **endp)
{
	const guint8 *p = buf;
	guint8 flags = *p++;
	// The value is dropped but has to be read, or the parameter count would be taken from the
	// wrong position.
	if (flags & 0x10)
		decode_value (p, &p); /* the generic parameter count is not kept */
	guint32 param_count = decode_value (p, &p);
	if (target && param_count != target->param_count)
		return NULL;
	// The parameter pointers live behind the structure in the same block. Count and zeroed
	// pointers are in place before the first type is decoded, so a signature that fails halfway is
	// in a defined state when freed.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_malloc0 (
	        sizeof (OrvaMethodSignature) + param_count * sizeof (OrvaType *));
	sig->param_count = (guint16) param_count;
	sig->sentinelpos = -1;
	sig->hasthis = (flags & 0x20) ? 1 : 0;
	sig->explicit_this = (flags & 0x40) ? 1 : 0;
	sig->call_convention = flags & 0x0F;
	sig->ret = decode_type (module, p, &p);
	if (!sig->ret)
		goto fail;
	for (guint32 i = 0; i < param_count; i++) {
		if (*p == ORVA_TYPE_SENTINEL) {
			orvaeg_assert (sig->call_convention == ORVA_CALL_VARARG);
			// The position is the number of fixed parameters: with one fixed and two variable ones
			// the byte stands before params [1] and the position is 1.
			sig->sentinelpos = (gint16) i;
			p++;
		}
		sig->params [i] = decode_type (module, p, &p);
		if (!sig->params [i])
			goto fail;
	}
	// A vararg signature without a sentinel byte has no variable arguments, so the position goes
	// to the end, which is the case the encoder's loop leaves unwritten.
	if (sig->call_convention == ORVA_CALL_VARARG && sig->sentinelpos < 0)
		sig->sentinelpos = (gint16) param_count;
	*endp = p;
	return sig;
fail:
	orva_metadata_free_method_signature (sig);
	return NULL;
}

// Gives the method behind a decoded reference: the one found during decoding, or else the one
// looked up by image and token. The result is not stored in ref, so a second call on a token
// reference looks it up again. NULL means there was neither a method nor an image, or the lookup
// failed.
OrvaMethod *
orva_aot_method_ref_resolve (OrvaAotMethodRef *ref)
{
	if (ref->method)
		return ref->method;
	if (!ref->image)
		return NULL;
	return orva_get_method (ref->image, ref->token, NULL);
}

/* A nested method reference read without target and resolved. */
static OrvaMethod *
decode_resolve_method_ref (OrvaAotModule *module, const guint8 *p, const guint8 **endp)
{
	OrvaAotMethodRef ref;
	if (!decode_method_ref_with_target (module, &ref, NULL, p, endp))
		return NULL;
	return orva_aot_method_ref_resolve (&ref);
}

// Compares and frees the decoded signature in one step, whatever the result. NULL counts as
// unequal, so a failed decode can be passed in directly.
static gboolean
signatures_equal_freeing (OrvaMethodSignature *decoded, OrvaMethodSignature *target)
{
	gboolean equal = decoded && orva_metadata_signature_equal (decoded, target);
	if (decoded)
		orva_metadata_free_method_signature (decoded);
	return equal;
}

// Reads what encode_wrapper wrote and sets ref->method. Some wrappers are rebuilt from their
// payload alone; others cannot be, and are accepted only if the target matches, after which the
// target itself becomes the result. Without a target the latter fail. *endp moves only on success.
static gboolean
decode_wrapper (OrvaAotModule *module, OrvaAotMethodRef *ref, OrvaMethod *target, const guint8 *p,
        const guint8 **endp)
{
	guint32 wrapper_type = decode_value (p, &p);
	// A target of another wrapper type cannot match, so nothing further is decoded for it.
	if (target && target->wrapper_type != wrapper_type)
		return FALSE;
	orvaeg_assert (wrapper_type >= 1 && wrapper_type <= 28);
	ref->image = orva_defaults.corlib;
	OrvaWrapperInfo *tinfo = target ? orva_marshal_get_wrapper_info (target) : NULL;

	switch (wrapper_type) {
	case ORVA_WRAPPER_DELEGATE_INVOKE:
	case ORVA_WRAPPER_DELEGATE_BEGIN_INVOKE:
	case ORVA_WRAPPER_DELEGATE_END_INVOKE: {
		if (decode_value (p, &p)) {
			OrvaClass *klass = decode_klass_ref (module, p, &p);
			if (!klass)
				return FALSE;
			OrvaMethod *wrapper = NULL;
			if (wrapper_type == ORVA_WRAPPER_DELEGATE_INVOKE) {
				OrvaMethod *invoke = orva_class_get_method_from_name (klass, "Invoke", -1);
				wrapper = invoke ? orva_marshal_get_delegate_invoke (invoke, NULL) : NULL;
			} else if (wrapper_type == ORVA_WRAPPER_DELEGATE_BEGIN_INVOKE) {
				OrvaMethod *m = orva_class_get_method_from_name (klass, "BeginInvoke", -1);
				wrapper = m ? orva_marshal_get_delegate_begin_invoke (m) : NULL;
			} else {
				OrvaMethod *m = orva_class_get_method_from_name (klass, "EndInvoke", -1);
				wrapper = m ? orva_marshal_get_delegate_end_invoke (m) : NULL;
			}
			// Equality is by identity: the target must be the very method that the marshalling
			// code returns for this class.
			if (!wrapper || (target && wrapper != target))
				return FALSE;
			ref->method = wrapper;
		} else {
			if (!target)
				return FALSE;
			if (wrapper_type == ORVA_WRAPPER_DELEGATE_INVOKE) {
				guint32 subtype = decode_value (p, &p);
				// The encoder writes 0 where the wrapper has no info, so the target is read the
				// same way.
				if (subtype != (tinfo ? (guint32) tinfo->subtype : 0))
					return FALSE;
			}
			OrvaMethodSignature *sig = decode_signature_with_target (module, orva_method_signature (target), p, &p);
			if (!signatures_equal_freeing (sig, orva_method_signature (target)))
				return FALSE;
			ref->method = target;
		}
		break;
	}
	case ORVA_WRAPPER_RUNTIME_INVOKE: {
		guint32 subtype = decode_value (p, &p);
		// Every subtype here needs a target, including the direct and virtual ones, although those
		// are then rebuilt from the method in the payload.
		if (!target)
			return FALSE;
		if (subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_VIRTUAL || subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_DIRECT) {
			OrvaMethod *m = decode_resolve_method_ref (module, p, &p);
			if (!m)
				return FALSE;
			ref->method = orva_marshal_get_runtime_invoke (m, subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_VIRTUAL);
			if (!ref->method)
				return FALSE;
		} else if (subtype == WRAPPER_SUBTYPE_RUNTIME_INVOKE_DYNAMIC) {
			// This subtype has no payload, so the target is recognised by its name.
			if (strcmp (target->name, "runtime_invoke_dynamic") != 0)
				return FALSE;
			ref->method = target;
		} else {
			OrvaMethodSignature *sig = decode_signature_with_target (module, NULL, p, &p);
			// A signature identifies the invoker only together with its subtype, so both are
			// compared with the target's info. The decoded copy is freed on each way out.
			if (!sig || !tinfo || (guint32) tinfo->subtype != subtype || !tinfo->d2.sig) {
				if (sig)
					orva_metadata_free_method_signature (sig);
				return FALSE;
			}
			if (!signatures_equal_freeing (sig, tinfo->d2.sig))
				return FALSE;
			ref->method = target;
		}
		break;
	}
	case ORVA_WRAPPER_NATIVE_TO_MANAGED: {
		OrvaMethod *m = decode_resolve_method_ref (module, p, &p);
		if (!m)
			return FALSE;
		OrvaClass *klass = decode_klass_ref (module, p, &p);
		if (!klass)
			return FALSE;
		ref->method = orva_marshal_get_managed_wrapper (m, klass, 0);
		if (!ref->method)
			return FALSE;
		break;
	}
	case ORVA_WRAPPER_MANAGED_TO_NATIVE: {
		guint32 subtype = decode_value (p, &p);
		if (subtype == WRAPPER_SUBTYPE_JIT_HELPER) {
			const char *name = (const char *) p;
			if (!target || strcmp (target->name, name) != 0)
				return FALSE;
			p += strlen (name) + 1;
			ref->method = target;
		} else {
			OrvaMethod *m = decode_resolve_method_ref (module, p, &p);
			// The wrapper is not built here: the target has to exist already and wrap the same
			// method that the reference names.
			if (!m || !target || orva_marshal_method_from_wrapper (target) != m)
				return FALSE;
			ref->method = target;
		}
		break;
	}
	case ORVA_WRAPPER_MANAGED_TO_MANAGED: {
		guint32 subtype = decode_value (p, &p);
		if (subtype == WRAPPER_SUBTYPE_ARRAY_ELEMENT_ADDRESS) {
			int rank = (int) decode_value (p, &p);
			int elem_size = (int) decode_value (p, &p);
			ref->method = orva_marshal_get_array_address (rank, elem_size);
		} else if (subtype == WRAPPER_SUBTYPE_STRING_CONSTRUCTOR) {
			OrvaMethod *m = decode_resolve_method_ref (module, p, &p);
			// The subtype is checked before d1.method is read, because the encoder uses d1 for a
			// rank in another subtype.
			if (!m || !target || !tinfo || tinfo->subtype != WRAPPER_SUBTYPE_STRING_CONSTRUCTOR || tinfo->d1.method != m)
				return FALSE;
			ref->method = target;
		} else {
			orvaeg_assert_not_reached ();
		}
		if (!ref->method)
			return FALSE;
		break;
	}
	case ORVA_WRAPPER_SYNCHRONIZED: {
		OrvaMethod *m = decode_resolve_method_ref (module, p, &p);
		if (!m)
			return FALSE;
		ref->method = orva_marshal_get_synchronized_wrapper (m);
		if (!ref->method)
			return FALSE;
		break;
	}
	case ORVA_WRAPPER_CASTCLASS: {
		guint32 subtype = decode_value (p, &p);
		if (subtype == WRAPPER_SUBTYPE_CASTCLASS_WITH_CACHE)
			ref->method = orva_marshal_get_castclass_with_cache ();
		else if (subtype == WRAPPER_SUBTYPE_ISINST_WITH_CACHE)
			ref->method = orva_marshal_get_isinst_with_cache ();
		else if (subtype == WRAPPER_SUBTYPE_NONE)
			/* The per-class cast wrapper: its class is not in the reference, so it cannot be
			 * rebuilt; the encoder writes it, so the reference fails instead of aborting. */
			return FALSE;
		else
			orvaeg_assert_not_reached ();
		break;
	}
	case ORVA_WRAPPER_STELEMREF: {
		guint32 subtype = decode_value (p, &p);
		if (subtype == WRAPPER_SUBTYPE_NONE) {
			ref->method = orva_marshal_get_stelemref ();
		} else if (subtype == WRAPPER_SUBTYPE_VIRTUAL_STELEMREF) {
			guint32 kind = decode_value (p, &p);
			// The encoder wrote the kind from this same info field, so a target with an equal kind
			// is the wrapper meant.
			if (!target || !tinfo || tinfo->subtype != WRAPPER_SUBTYPE_VIRTUAL_STELEMREF ||
			    (guint32) tinfo->d1.stelemref_kind != kind)
				return FALSE;
			ref->method = target;
		} else {
			orvaeg_assert_not_reached ();
		}
		break;
	}
	case ORVA_WRAPPER_WRITE_BARRIER:
		/* The collector has no write barrier method; no such reference is ever written. */
		return FALSE;
	case ORVA_WRAPPER_UNKNOWN: {
		guint32 subtype = decode_value (p, &p);
		// The monitor fast paths have no payload beyond the subtype. The managed method is found
		// in the monitor class by description, and its fast path is requested from that. The V4
		// description spells out its parameters, since Enter has more than one overload.
		if (subtype == WRAPPER_SUBTYPE_MONITOR_ENTER_FAST || subtype == WRAPPER_SUBTYPE_MONITOR_ENTER_V4_FAST ||
		    subtype == WRAPPER_SUBTYPE_MONITOR_EXIT_FAST) {
			const char *desc_text = subtype == WRAPPER_SUBTYPE_MONITOR_ENTER_FAST ? "Monitor:Enter"
			                      : subtype == WRAPPER_SUBTYPE_MONITOR_ENTER_V4_FAST ? "Monitor:Enter(object,bool&)"
			                                                                         : "Monitor:Exit";
			OrvaMethodDesc *desc = orva_method_desc_new (desc_text, FALSE);
			OrvaMethod *m = orva_method_desc_search_in_class (desc, orva_defaults.monitor_class);
			orva_method_desc_free (desc);
			orvaeg_assert (m);
			ref->method = orva_monitor_get_fast_path (m);
		} else if (subtype == WRAPPER_SUBTYPE_PTR_TO_STRUCTURE || subtype == WRAPPER_SUBTYPE_STRUCTURE_TO_PTR) {
			OrvaClass *klass = decode_klass_ref (module, p, &p);
			if (!klass)
				return FALSE;
			gboolean to_struct = subtype == WRAPPER_SUBTYPE_PTR_TO_STRUCTURE;
			// Class and name of the target are compared before the conversion wrapper is
			// requested, so a mismatch does not cause one to be built.
			if (!target || target->klass != klass ||
			    strcmp (target->name, to_struct ? "PtrToStructure" : "StructureToPtr") != 0)
				return FALSE;
			ref->method = to_struct ? orva_marshal_get_ptr_to_struct (klass) : orva_marshal_get_struct_to_ptr (klass);
		} else if (subtype == WRAPPER_SUBTYPE_SYNCHRONIZED_INNER) {
			OrvaMethod *m = decode_resolve_method_ref (module, p, &p);
			if (!m)
				return FALSE;
			ref->method = orva_marshal_get_synchronized_inner_wrapper (m);
		} else if (subtype == WRAPPER_SUBTYPE_GSHAREDVT_IN) {
			ref->method = orva_marshal_get_gsharedvt_in_wrapper ();
		} else if (subtype == WRAPPER_SUBTYPE_GSHAREDVT_OUT) {
			ref->method = orva_marshal_get_gsharedvt_out_wrapper ();
		} else if (subtype == WRAPPER_SUBTYPE_ARRAY_ACCESSOR) {
			OrvaMethod *m = decode_resolve_method_ref (module, p, &p);
			if (!m)
				return FALSE;
			ref->method = orva_marshal_get_array_accessor_wrapper (m);
		} else {
			orvaeg_assert_not_reached ();
		}
		// Covers all subtypes above, whose getters may have returned NULL.
		if (!ref->method)
			return FALSE;
		break;
	}
	case ORVA_WRAPPER_ALLOC: {
		guint32 atype = decode_value (p, &p);
		ref->method = orva_gc_get_managed_allocator_by_type ((int) atype);
		if (!ref->method)
			return FALSE;
		break;
	}
	default:
		/* Remoting, field-access, isinst and proxy wrappers are written but not rebuilt: the
		 * reference fails, and the method is left to the JIT. */
		return FALSE;
	}
	*endp = p;
	return TRUE;
}

// Reads a method reference and fills ref in one of two ways. Wrappers, array methods and generic
// instances yield ref->method at once; the other forms yield an image and a token, which
// orva_aot_method_ref_resolve turns into a method later. With a target, forms that cannot match it
// return FALSE early. On FALSE *endp is unchanged, but ref may be partly filled.
gboolean
decode_method_ref_with_target (OrvaAotModule *module, OrvaAotMethodRef *ref, OrvaMethod *target,
        const guint8 *buf, const guint8 **endp)
{
	const guint8 *p = buf;
	memset (ref, 0, sizeof (*ref));
	guint32 value = decode_value (p, &p);
	if ((value >> 24) == ORVA_AOT_MREF_NO_TRAMPOLINE) {
		ref->no_aot_trampoline = TRUE;
		value = decode_value (p, &p);
	}
	guint32 form = value >> 24;
	// A top byte that is none of the form tags is itself an image index, so image indexes and tags
	// share one range of numbers and must not overlap.
	gboolean plain = form != ORVA_AOT_MREF_LARGE_IMAGE && form != ORVA_AOT_MREF_ARRAY && form != ORVA_AOT_MREF_WRAPPER &&
	                 form != ORVA_AOT_MREF_GENERIC_INSTANCE && form != ORVA_AOT_MREF_METHODSPEC;
	// These forms describe methods from metadata, so a wrapper as target is ruled out before any
	// image is loaded.
	if ((plain || form == ORVA_AOT_MREF_GENERIC_INSTANCE || form == ORVA_AOT_MREF_METHODSPEC) && target &&
	    target->wrapper_type)
		return FALSE;

	switch (form) {
	case ORVA_AOT_MREF_WRAPPER:
		if (!decode_wrapper (module, ref, target, p, &p))
			return FALSE;
		break;
	case ORVA_AOT_MREF_ARRAY: {
		OrvaClass *klass = decode_klass_ref (module, p, &p);
		if (!klass)
			return FALSE;
		guint32 kind = decode_value (p, &p);
		switch (kind) {
		// Mirrors the numbers in encode_method_ref. The constructors are looked up by parameter
		// count; for the accessors the name suffices, so -1 is passed instead of a count.
		case 0: ref->method = orva_class_get_method_from_name (klass, ".ctor", klass->rank); break;
		case 1: ref->method = orva_class_get_method_from_name (klass, ".ctor", klass->rank * 2); break;
		case 2: ref->method = orva_class_get_method_from_name (klass, "Get", -1); break;
		case 3: ref->method = orva_class_get_method_from_name (klass, "Address", -1); break;
		case 4: ref->method = orva_class_get_method_from_name (klass, "Set", -1); break;
		default: orvaeg_assert_not_reached ();
		}
		if (!ref->method)
			return FALSE;
		break;
	}
	case ORVA_AOT_MREF_GENERIC_INSTANCE: {
		OrvaClass *klass = decode_klass_ref (module, p, &p);
		if (!klass)
			return FALSE;
		// Comparing the class first spares loading the image and inflating a method for a target
		// of another class.
		if (target && target->klass != klass)
			return FALSE;
		guint32 image_index = decode_value (p, &p);
		guint32 token = decode_value (p, &p);
		ref->image = load_image (module, (int) image_index, TRUE);
		if (!ref->image)
			return FALSE;
		OrvaMethod *declaring = orva_get_method_full (ref->image, token, NULL, NULL);
		if (!declaring)
			return FALSE;
		OrvaGenericContext ctx;
		if (!decode_generic_context (module, &ctx, p, &p))
			return FALSE;
		// The definition is inflated for the class decoded above with the class and method
		// arguments from the context, the reverse of what the encoder took apart.
		ref->method = orva_class_inflate_generic_method_full (declaring, klass, &ctx);
		if (!ref->method)
			return FALSE;
		break;
	}
	case ORVA_AOT_MREF_METHODSPEC: {
		guint32 image_index = decode_value (p, &p);
		ref->token = decode_value (p, &p);
		ref->image = load_image (module, (int) image_index, TRUE);
		if (!ref->image)
			return FALSE;
		break;
	}
	case ORVA_AOT_MREF_LARGE_IMAGE: {
		// The image index is a full value of its own here, as the top byte is occupied by the tag;
		// the row follows.
		guint32 image_index = decode_value (p, &p);
		guint32 row = decode_value (p, &p);
		ref->token = ORVA_TOKEN_METHOD_DEF | row;
		ref->image = load_image (module, (int) image_index, TRUE);
		if (!ref->image)
			return FALSE;
		break;
	}
	// Image 2 and row 16 arrive together as 0x02000010: the top byte gives the image and the low
	// 24 bits the row.
	default:
		/* Plain: an image index in the top byte. */
		ref->token = ORVA_TOKEN_METHOD_DEF | (value & 0xFFFFFF);
		ref->image = load_image (module, (int) form, TRUE);
		if (!ref->image)
			return FALSE;
		break;
	}
	*endp = p;
	return TRUE;
}

// Reads a class reference and a field row, then asks the class for the field with that token. The
// row was computed from the class's own range, so row 13 belongs to the third field of a class
// whose field.first is 10. NULL leaves *endp unchanged.
OrvaClassField *
decode_field_info (OrvaAotModule *module, const guint8 *buf, const guint8 **endp)
{
	const guint8 *p = buf;
	OrvaClass *klass = decode_klass_ref (module, p, &p);
	if (!klass)
		return NULL;
	guint32 row = decode_value (p, &p);
	OrvaClassField *field = orva_class_get_field (klass, ORVA_TOKEN_FIELD_DEF | row);
	if (!field)
		return NULL;
	*endp = p;
	return field;
}

} // namespace orva_aot
