/*
 * reflection-dynamic.cpp: what the loader, the JIT and the verifiers ask about tokens of IL
 * emitted at run time. A token maps (through the image's token_objects) to the reflection or
 * builder object it was handed out for, and that object to the runtime record it stands for.
 */
#include <string.h>

#include "metadata/emit/reflection-dynamic.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/reflection-typebuilder.h"
#include "metadata/loader/loader.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/reflection/custom-attrs-values.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/loader/image.h"
#include "metadata/loader/attributes.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/emit/emit-internals.h"
#include "metadata/emit/reflection-methodbuilder.h"
#include "metadata/emit/reflection-generic-builders.h"
#include "metadata/threads/reference-queue.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/runtime/security-core-clr.h"

// Serves lookups that start from a managed object and end at a runtime record. Token lookups fetch
// the object and pass it to resolve_object_for, which picks a branch by the object's class and
// returns a record together with its handle class; a builder with no record yet first goes through
// the domain's type resolve event. Creating a DynamicMethod sends its reference list through the
// same resolver, then builds the method and fills in the methods that were waiting for it. The
// remaining functions read builder objects, or the per-method auxiliary records of the dynamic
// image, to answer questions about signatures, attributes, overrides and parameters.
// orva_reflection_dynamic_init hands several of these functions to other parts of the runtime as
// callbacks, so it has to run before those parts need them.
static OrvaMethodAuxInfo *method_aux_of (OrvaMethod *method);


// Returns its argument so that it can wrap an expression. A class that fails to initialise leaves
// through a managed exception, which is why callers use the result without a check.
static OrvaClass *
init_or_raise (OrvaClass *klass)
{
	if (!orva_class_init (klass))
		orva_raise_exception (orva_class_get_exception_for_failure (klass));
	return klass;
}

// A null context means the method is wanted as it stands, so an open generic definition comes back
// uninflated.
static OrvaMethod *
inflate_method (OrvaMethod *method, OrvaGenericContext *context)
{
	return context ? orva_class_inflate_generic_method (method, context) : method;
}

/* The classes some branch of resolve_object_for knows. */
static gboolean
resolvable_class (OrvaClass *oklass)
{
	// This list has to match the branches of resolve_object_for and of the generic builder
	// resolver it calls. A class handled there but missing here would have its tokens refused as
	// invalid before resolution is tried.
	static const char *const names [] = { "OrvaType", "OrvaMethod", "OrvaCMethod", "OrvaGenericCMethod",
		"OrvaGenericMethod", "MethodBuilder", "ConstructorBuilder", "OrvaField", "FieldBuilder", "TypeBuilder",
		"SignatureHelper", "EnumBuilder", "OrvaArrayMethod", "DynamicMethod", "GenericTypeParameterBuilder",
		"OrvaGenericClass", "FieldOnTypeBuilderInst", "ConstructorOnTypeBuilderInst", "MethodOnTypeBuilderInst" };
	if (oklass == orva_defaults.string_class || is_sre_class (oklass, "ArrayType") ||
	    is_sre_class (oklass, "ByRefType") || is_sre_class (oklass, "PointerType"))
		return TRUE;
	for (size_t i = 0; i < G_N_ELEMENTS (names); ++i)
		if (class_is (oklass, names [i]))
			return TRUE;
	return FALSE;
}

/* dynamic_method_ref: obj comes from a DynamicMethod's reference list, where user code may put
 * any MemberInfo; an object of a class no branch knows gives NULL and the creation raises
 * TypeLoadException. A module's token_objects only hold what its getToken accepted, and the
 * JIT's scan refuses tokens of any other object (orva_reflection_is_valid_dynamic_token). */
static gpointer
resolve_object_for (OrvaImage *image, OrvaObject *obj, OrvaClass **handle_class, OrvaGenericContext *context,
        gboolean dynamic_method_ref)
{
	OrvaClass *oklass = obj->vtable->klass;
	gpointer result = NULL;
	if (oklass == orva_defaults.string_class) {
		// Interning gives equal literals one object even when they come from different tokens, as
		// ldstr promises.
		result = orva_string_intern ((OrvaString *) obj);
		*handle_class = orva_defaults.string_class;
	} else if (class_is (oklass, "OrvaType")) {
		OrvaType *type = ((OrvaReflectionType *) obj)->type;
		if (context)
			type = orva_class_inflate_generic_type (type, context);
		result = init_or_raise (orva_class_from_orva_type (type));
		*handle_class = orva_defaults.typehandle_class;
	} else if (class_is (oklass, "OrvaMethod") || class_is (oklass, "OrvaCMethod") ||
	           class_is (oklass, "OrvaGenericCMethod") || class_is (oklass, "OrvaGenericMethod")) {
		result = inflate_method (((OrvaReflectionMethodRecord *) obj)->method, context);
		*handle_class = orva_defaults.methodhandle_class;
	} else if (class_is (oklass, "MethodBuilder") || class_is (oklass, "ConstructorBuilder")) {
		/* Both builders start with the runtime method and differ in where the declaring type is. */
		gboolean is_ctor = class_is (oklass, "ConstructorBuilder");
		OrvaMethod *method = is_ctor ? ((OrvaReflectionCtorBuilder *) obj)->mhandle
		                             : ((OrvaReflectionMethodBuilder *) obj)->mhandle;
		// The handle is empty while the declaring type has not been created. The resolve event
		// lets managed code create it, and the handle must then be read again from the builder,
		// because the local copy is still null. If no handler helps, the result is NULL.
		if (!method) {
			OrvaObject *tb = is_ctor ? ((OrvaReflectionCtorBuilder *) obj)->type
			                         : ((OrvaReflectionMethodBuilder *) obj)->type;
			orva_domain_try_type_resolve (orva_domain_get (), NULL, tb);
			method = is_ctor ? ((OrvaReflectionCtorBuilder *) obj)->mhandle
			                 : ((OrvaReflectionMethodBuilder *) obj)->mhandle;
		}
		result = method ? inflate_method (method, context) : NULL;
		*handle_class = orva_defaults.methodhandle_class;
	} else if (class_is (oklass, "OrvaField")) {
		OrvaClassField *field = ((OrvaReflectionField *) obj)->field;
		ensure_complete_type (field->parent);
		if (context) {
			// A field of a generic instance has its own record, separate from the one in the
			// definition. The parent is inflated first and the field is then found by name in the
			// new class: with T bound to int, field f of C<T> becomes field f of C<int>.
			OrvaType *inflated = orva_class_inflate_generic_type (&field->parent->byval_arg, context);
			OrvaClass *klass = init_or_raise (orva_class_from_orva_type (inflated));
			OrvaClassField *inflated_field = orva_class_get_field_from_name (klass, field->name);
			orvaeg_assert (inflated_field && !strcmp (field->name, inflated_field->name));
			field = inflated_field;
		}
		result = field;
		*handle_class = orva_defaults.fieldhandle_class;
	} else if (class_is (oklass, "FieldBuilder")) {
		OrvaReflectionFieldBuilder *fb = (OrvaReflectionFieldBuilder *) obj;
		if (!fb->handle)
			orva_domain_try_type_resolve (orva_domain_get (), NULL, (OrvaObject *) fb->typeb);
		OrvaClassField *field = fb->handle;
		// Only a field of a generic type differs between instances. With a non-generic parent or
		// no context the handle itself is the answer, and it may still be null after the resolve
		// event.
		if (field && field->parent->generic_container && context) {
			OrvaType *inflated = orva_class_inflate_generic_type (&field->parent->byval_arg, context);
			OrvaClass *klass = init_or_raise (orva_class_from_orva_type (inflated));
			field = orva_class_get_field_from_name (klass, field->name);
		}
		result = field;
		*handle_class = orva_defaults.fieldhandle_class;
	} else if (class_is (oklass, "TypeBuilder")) {
		OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) obj;
		OrvaType *type = orva_reflection_type_get_handle ((OrvaReflectionType *) tb);
		OrvaClass *klass = type ? orva_class_from_orva_type (type) : NULL;
		// A type whose class does not have wastypebuilder set is announced to the resolve event,
		// and its handle and class are read afresh afterwards. The second reading is not tested
		// for the flag, so a class still under construction can be returned.
		if (!klass || !klass->wastypebuilder) {
			orva_domain_try_type_resolve (orva_domain_get (), NULL, obj);
			type = orva_reflection_type_get_handle ((OrvaReflectionType *) tb);
			klass = type ? orva_class_from_orva_type (type) : NULL;
		}
		result = klass;
		*handle_class = orva_defaults.typehandle_class;
	} else if (class_is (oklass, "SignatureHelper")) {
		OrvaReflectionSigHelper *helper = (OrvaReflectionSigHelper *) obj;
		guint32 nargs = helper->arguments ? orva_array_length (helper->arguments) : 0;
		OrvaMethodSignature *sig = orva_metadata_signature_alloc (image, nargs);
		// Both bits are independent of the convention chosen below. For example, call_conv 0x22
		// sets hasthis through 0x20 and, with no unmanaged convention, selects vararg through
		// 0x02.
		sig->explicit_this = (helper->call_conv & 0x40) ? 1 : 0;
		sig->hasthis = (helper->call_conv & 0x20) ? 1 : 0;
		// Zero means no unmanaged convention. Other values are one higher than the runtime's, so 2
		// is stored as 1. An unmanaged convention wins over the vararg bit, which is not looked at
		// in that case.
		if (helper->unmanaged_call_conv) {
			sig->call_convention = helper->unmanaged_call_conv - 1;
			sig->pinvoke = TRUE;
		} else if (helper->call_conv & 0x02) {
			sig->call_convention = ORVA_CALL_VARARG;
		} else {
			sig->call_convention = ORVA_CALL_DEFAULT;
		}
		sig->param_count = (guint16) nargs;
		/* A vararg call site passes the signature of what follows its fixed arguments: all
		 * are fixed unless the helper marks where the optional ones start. */
		if (sig->call_convention == ORVA_CALL_VARARG && !sig->pinvoke)
			sig->sentinelpos = helper->sentinel >= 0 && (guint32) helper->sentinel <= nargs ? helper->sentinel : (gint16) nargs;
		else
			sig->sentinelpos = -1;
		sig->ret = helper->return_type ? orva_reflection_type_get_handle ((OrvaReflectionType *) helper->return_type)
		                               : &orva_defaults.void_class->byval_arg;
		gboolean ok = sig->ret != NULL;
		// Stops at the first argument without a runtime type. The signature is then given up as a
		// whole, since a half-filled parameter list would hand null types to its readers.
		for (guint32 i = 0; ok && i < nargs; ++i) {
			sig->params [i] = orva_reflection_type_get_handle ((OrvaReflectionType *) orva_dynamic_array_ref (helper->arguments, i));
			ok = sig->params [i] != NULL;
		}
		result = ok ? sig : NULL;
		*handle_class = NULL;
	} else if (is_sre_class (oklass, "ArrayType") || is_sre_class (oklass, "ByRefType") ||
	           is_sre_class (oklass, "PointerType") || class_is (oklass, "EnumBuilder")) {
		OrvaType *type = orva_reflection_type_get_handle ((OrvaReflectionType *) obj);
		if (type && context)
			type = orva_class_inflate_generic_type (type, context);
		// A type without a runtime handle gives NULL, which the caller treats as an unresolved
		// token; a class that exists but cannot be initialised raises instead.
		result = type ? init_or_raise (orva_class_from_orva_type (type)) : NULL;
		*handle_class = orva_defaults.typehandle_class;
	} else if (class_is (oklass, "OrvaArrayMethod")) {
		OrvaReflectionArrayMethod *am = (OrvaReflectionArrayMethod *) obj;
		OrvaType *type = orva_reflection_type_get_handle ((OrvaReflectionType *) am->parent);
		OrvaClass *klass = type ? init_or_raise (orva_class_from_orva_type (type)) : NULL;
		char *name = klass ? orva_string_to_utf8 (am->name) : NULL;
		// The count decides between overloads. On a two-dimensional array, 2 picks the constructor
		// taking two lengths and 4 the one taking a lower bound with each length.
		int nparams = am->parameters ? (int) orva_array_length (am->parameters) : 0;
		OrvaMethod *method = NULL;
		gpointer iter = NULL;
		/* By name and arity: an array class has two constructors (lengths, and lengths with
		 * lower bounds), and the first by name alone would read arguments the call never passed. */
		while (klass && (method = orva_class_get_methods (klass, &iter)))
			if (!strcmp (method->name, name) && orva_method_signature (method)->param_count == nparams)
				break;
		orvaeg_g_free (name);
		// The loop leaves method null when the iterator runs out, so a name or arity with no match
		// gives NULL.
		result = method;
		*handle_class = orva_defaults.methodhandle_class;
	} else if (class_is (oklass, "DynamicMethod")) {
		/* None until the DynamicMethod is created: the caller's lookup then fails like any
		 * unresolvable token. */
		result = ((OrvaReflectionDynamicMethod *) obj)->mhandle;
		*handle_class = orva_defaults.methodhandle_class;
	} else if (orva_reflection_resolve_generic_builder_object (image, obj, handle_class, context, &result)) {
		/* generic builders and the members of their instances */
	} else {
		*handle_class = NULL;
		/* The JIT's scan refuses such a module token first; any other lookup of one raises
		 * what the method using it would. */
		if (!dynamic_method_ref)
			orva_raise_exception (orva_exception_from_name_msg (orva_defaults.corlib, "System", "InvalidProgramException",
			        "The token names no member the runtime can resolve."));
	}
	// NULL means that the object was understood but has no record, or, for a DynamicMethod's
	// reference, that its class is unknown. The caller decides how to report it.
	return result;
}

extern "C" gpointer
resolve_object (OrvaImage *image, OrvaObject *obj, OrvaClass **handle_class, OrvaGenericContext *context)
{
	// Passing FALSE makes an object of an unknown class raise InvalidProgramException here instead
	// of coming back as NULL.
	return resolve_object_for (image, obj, handle_class, context, FALSE);
}

extern "C" gpointer
orva_reflection_lookup_dynamic_token (OrvaImage *image, guint32 token, gboolean valid_token,
        OrvaClass **handle_class, OrvaGenericContext *context)
{
	(void) valid_token;
	OrvaDynamicImage *assembly = (OrvaDynamicImage *) image;
	OrvaObject *obj = orva_dynamic_image_get_token_object (assembly, token);
	OrvaClass *local_class;
	// The branches store the handle class without testing the pointer, so a caller that does not
	// want it gets a local slot in its place.
	if (!handle_class)
		handle_class = &local_class;
	*handle_class = NULL;
	/* An unknown token, even one that must exist, is a fault of the emitted IL: the method
	 * using it does not compile (the callers set the loader error), the process goes on. */
	if (!obj)
		return NULL;
	return resolve_object (image, obj, handle_class, context);
}

/* An object no branch of resolve_object knows makes the token as invalid as one never handed
 * out: the method using it raises InvalidProgramException. */
extern "C" gboolean
orva_reflection_is_valid_dynamic_token (OrvaDynamicImage *image, guint32 token)
{
	OrvaObject *obj = orva_dynamic_image_get_token_object (image, token);
	// Looks only at the object's class and resolves nothing. No resolve event is raised from here,
	// and a builder whose type is not created yet still counts as valid.
	return obj && resolvable_class (obj->vtable->klass);
}

extern "C" OrvaMethodSignature *
orva_reflection_lookup_signature (OrvaImage *image, OrvaMethod *method, guint32 token)
{
	orvaeg_assert (orva_image_is_dynamic (image));
	OrvaDynamicImage *assembly = (OrvaDynamicImage *) image;
	// The lock covers the table lookup only. A token with no entry of its own falls back to the
	// signature of the method, which is the usual case for a call without extra arguments.
	orva_loader_lock ();
	OrvaMethodSignature *sig =
	        (OrvaMethodSignature *) orvaeg_g_hash_table_lookup (assembly->vararg_aux, GUINT_TO_POINTER (token));
	orva_loader_unlock ();
	return sig ? sig : orva_method_signature (method);
}

extern "C" gboolean
orva_dynamic_method_get_pinvoke_names (OrvaImage *image, OrvaMethod *method, const char **import, const char **scope)
{
	(void) image;
	// The names handed out point into the auxiliary record and are not copies, so the caller must
	// not free them. When the answer is FALSE, neither output is written.
	OrvaMethodAuxInfo *aux = method_aux_of (method);
	if (!aux || !aux->dll)
		return FALSE;
	*import = aux->dllentry;
	*scope = aux->dll;
	return TRUE;
}

/* A type written without a module to name rows against: only the element types that carry no
 * token. FALSE for a type that needs one. */
static gboolean
encode_type_tokenless (OrvaType *type, SignatureBuffer *buf)
{
	// The byref mark is a prefix and has to come before the element type: a byref to int[] is
	// written as BYREF, SZARRAY, I4.
	if (type->byref)
		sigbuffer_add_byte (buf, ORVA_TYPE_BYREF);
	switch (type->type) {
	case ORVA_TYPE_VOID: case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_CHAR: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
	case ORVA_TYPE_I2: case ORVA_TYPE_U2: case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: case ORVA_TYPE_R4: case ORVA_TYPE_R8: case ORVA_TYPE_STRING:
	case ORVA_TYPE_TYPEDBYREF: case ORVA_TYPE_I: case ORVA_TYPE_U: case ORVA_TYPE_OBJECT:
		sigbuffer_add_byte (buf, type->type);
		return TRUE;
	// Failure deep inside a nested type travels back through the recursion, but the bytes written
	// so far stay in the buffer. After FALSE the caller has to discard the buffer, as
	// sighelper_bytes does.
	case ORVA_TYPE_PTR:
		sigbuffer_add_byte (buf, type->type);
		return encode_type_tokenless (type->data.type, buf);
	case ORVA_TYPE_SZARRAY:
		sigbuffer_add_byte (buf, type->type);
		return encode_type_tokenless (&type->data.klass->byval_arg, buf);
	case ORVA_TYPE_ARRAY:
		sigbuffer_add_byte (buf, type->type);
		if (!encode_type_tokenless (&type->data.array->element_class->byval_arg, buf))
			return FALSE;
		// Rank, number of sizes and number of lower bounds follow the element type in this order.
		// A two-dimensional int array becomes ARRAY, I4, 2, 0, 0.
		sigbuffer_add_value (buf, type->data.array->rank);
		sigbuffer_add_value (buf, 0); /* no sizes */
		sigbuffer_add_value (buf, 0); /* no lower bounds */
		return TRUE;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		// A generic parameter is named by its position, which needs no metadata row.
		sigbuffer_add_byte (buf, type->type);
		sigbuffer_add_value (buf, type->data.generic_param->num);
		return TRUE;
	// Classes, value types and generic instances end here, also as the element of an array or
	// pointer, because their encoding contains a token.
	default:
		return FALSE;
	}
}

// Writes the kind byte, the count if asked for, then the types in order. Two locals of type int
// and string give kind, 2, I4, STRING. With a module the types may refer to its metadata rows;
// without one only token-free types are accepted.
static OrvaArray *
sighelper_bytes (OrvaReflectionSigHelper *sig, guint8 kind, gboolean with_count)
{
	if (sig->arguments)
		check_array_for_usertypes (sig->arguments);
	OrvaDynamicImage *assembly = sig->module ? sig->module->dynamic_image : NULL;
	guint32 nargs = sig->arguments ? orva_array_length (sig->arguments) : 0;
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	sigbuffer_add_byte (&buf, (char) kind);
	if (with_count)
		sigbuffer_add_value (&buf, nargs);
	for (guint32 i = 0; i < nargs; ++i) {
		OrvaReflectionType *t = (OrvaReflectionType *) orva_dynamic_array_ref (sig->arguments, i);
		OrvaType *type = t ? orva_reflection_type_get_handle (t) : NULL;
		if (!type) {
			// A missing type still takes one element. Skipping it would leave the count written
			// above larger than the number of types that follow.
			sigbuffer_add_byte (&buf, ORVA_TYPE_VOID);
		} else if (assembly) {
			orva_image_encode_type_raise (assembly, type, &buf);
		} else if (!encode_type_tokenless (type, &buf)) {
			/* Without a module there is no row to name the type by; a blob that left it out
			 * would send its readers past the end. */
			sigbuffer_free (&buf);
			orva_raise_exception (orva_get_exception_argument ("arguments",
			        "The signature helper has no module to encode a class or value type against."));
		}
	}
	// The bytes are copied into a managed array so that the native buffer can be released before
	// returning.
	guint32 size = (guint32) (buf.p - buf.buf);
	OrvaArray *result = orva_array_new (orva_domain_get (), orva_defaults.byte_class, size);
	memcpy ((char *) result->vector, buf.buf, size);
	sigbuffer_free (&buf);
	return result;
}

extern "C" OrvaArray *
orva_reflection_sighelper_get_signature_local (OrvaReflectionSigHelper *sig)
{
	return sighelper_bytes (sig, 0x07, TRUE);
}

extern "C" OrvaArray *
orva_reflection_sighelper_get_signature_field (OrvaReflectionSigHelper *sig)
{
	// A field signature holds a single type, so no count is written; a reader would take it for
	// the element type.
	return sighelper_bytes (sig, 0x06, FALSE);
}

/* ---- custom attributes of builders ---- */

static OrvaMethod *
cattr_ctor_method (OrvaObject *ctor)
{
	if (!ctor)
		return NULL;
	// A constructor under construction keeps its method in mhandle, which can still be null. Any
	// other object is read as a reflection method record, so the attribute's constructor must be
	// one of these two kinds.
	if (class_is (ctor->vtable->klass, "ConstructorBuilder"))
		return ((OrvaReflectionCtorBuilder *) ctor)->mhandle;
	return ((OrvaReflectionMethodRecord *) ctor)->method;
}

// Decides whether an attribute is reported for this image. One whose class comes from another
// image counts only if that class is public or nested public; a constructor without a runtime
// method lets the attribute through.
static gboolean
cattr_visible (OrvaImage *image, OrvaReflectionCustomAttrBuilder *cattr)
{
	OrvaMethod *ctor = cattr_ctor_method (cattr->ctor);
	if (!ctor || ctor->klass->image == image)
		return TRUE;
	guint32 visibility = ctor->klass->flags & TYPE_ATTRIBUTE_VISIBILITY_MASK;
	return visibility == TYPE_ATTRIBUTE_PUBLIC || visibility == TYPE_ATTRIBUTE_NESTED_PUBLIC;
}

// Runs over the list twice with the same filter, first to size the record and then to fill it. No
// list gives NULL, while a list that is empty or filtered out completely gives a record with
// num_attrs 0.
extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_builders (OrvaImage *image, OrvaImage *alloc_img, OrvaArray *cattrs)
{
	if (!cattrs)
		return NULL;
	guint32 n = orva_array_length (cattrs), count = 0;
	for (guint32 i = 0; i < n; ++i) {
		OrvaReflectionCustomAttrBuilder *cattr = (OrvaReflectionCustomAttrBuilder *) orva_dynamic_array_ref (cattrs, i);
		if (cattr && cattr_visible (image, cattr))
			count++;
	}
	// The record already has room for one entry, so three attributes add space for two more, and
	// counts of 0 and 1 add nothing.
	size_t size = sizeof (OrvaCustomAttrInfo) + sizeof (OrvaCustomAttrEntry) * (count > 1 ? count - 1 : 0);
	OrvaCustomAttrInfo *ainfo = alloc_img ? (OrvaCustomAttrInfo *) orva_image_alloc0 (alloc_img, (guint) size)
	                                      : (OrvaCustomAttrInfo *) orvaeg_malloc0 (size);
	ainfo->image = image;
	ainfo->num_attrs = (int) count;
	// Marks a record allocated from an image, which lives as long as that image. A heap record has
	// it clear, which tells the two kinds of memory apart.
	ainfo->cached = alloc_img != NULL;
	guint32 index = 0;
	// Checking index against count keeps the writes inside the block even if the second pass lets
	// through more entries than the first one counted.
	for (guint32 i = 0; i < n && index < count; ++i) {
		OrvaReflectionCustomAttrBuilder *cattr = (OrvaReflectionCustomAttrBuilder *) orva_dynamic_array_ref (cattrs, i);
		if (!cattr || !cattr_visible (image, cattr))
			continue;
		guint32 len = cattr->data ? orva_array_length (cattr->data) : 0;
		// The bytes are copied out of the managed array into image memory, so they stay put
		// whatever the collector does, and outlast a record allocated on the heap. Empty data
		// still asks for one byte rather than a zero-sized block.
		guchar *saved = (guchar *) orva_image_alloc (image, len ? len : 1);
		if (len)
			memcpy (saved, (char *) cattr->data->vector, len);
		ainfo->attrs [index].ctor = cattr_ctor_method (cattr->ctor);
		ainfo->attrs [index].data = saved;
		ainfo->attrs [index].data_size = len;
		index++;
	}
	return ainfo;
}

// NULL means the module has no dynamic image yet, and custom_attrs_of_builder then reports no
// attributes.
static OrvaImage *
builder_module_image (OrvaReflectionModuleBuilder *mb)
{
	return mb && mb->dynamic_image ? &mb->dynamic_image->image : NULL;
}

static OrvaCustomAttrInfo *
custom_attrs_of_builder (OrvaObject *obj)
{
	OrvaClass *klass = obj->vtable->klass;
	OrvaImage *image = NULL;
	OrvaArray *cattrs = NULL;
	if (class_is (klass, "AssemblyBuilder")) {
		OrvaReflectionAssemblyBuilder *ab = (OrvaReflectionAssemblyBuilder *) obj;
		image = ab->dynamic_assembly ? ab->dynamic_assembly->assembly.image : NULL;
		cattrs = ab->cattrs;
	} else if (class_is (klass, "TypeBuilder")) {
		OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) obj;
		image = builder_module_image (tb->module);
		cattrs = tb->cattrs;
	} else if (class_is (klass, "ModuleBuilder")) {
		OrvaReflectionModuleBuilder *mb = (OrvaReflectionModuleBuilder *) obj;
		image = builder_module_image (mb);
		cattrs = mb->cattrs;
	} else if (class_is (klass, "ConstructorBuilder")) {
		OrvaReflectionCtorBuilder *cb = (OrvaReflectionCtorBuilder *) obj;
		// Before the constructor has a runtime method, its image can only be reached through the
		// module of the declaring builder. The MethodBuilder branch below does the same.
		image = cb->mhandle ? cb->mhandle->klass->image
		                    : builder_module_image (((OrvaReflectionTypeBuilder *) cb->type)->module);
		cattrs = cb->cattrs;
	} else if (class_is (klass, "MethodBuilder")) {
		OrvaReflectionMethodBuilder *mb = (OrvaReflectionMethodBuilder *) obj;
		image = mb->mhandle ? mb->mhandle->klass->image
		                    : builder_module_image (((OrvaReflectionTypeBuilder *) mb->type)->module);
		cattrs = mb->cattrs;
	} else if (class_is (klass, "FieldBuilder")) {
		OrvaReflectionFieldBuilder *fb = (OrvaReflectionFieldBuilder *) obj;
		image = builder_module_image (fb->typeb->module);
		cattrs = fb->cattrs;
	} else {
		// Objects of other classes are not handled here, and NULL says so.
		return NULL;
	}
	// With no image to allocate from, the record is built on the heap at each call, so it shows
	// the builder's list as it is at that moment.
	return image ? orva_custom_attrs_from_builders (image, NULL, cattrs) : NULL;
}

/* The list a parameter builder left in the method's auxiliary record. */
static OrvaCustomAttrInfo *
dynamic_param_cattrs (OrvaMethod *method, guint32 param)
{
	OrvaMethodAuxInfo *aux = method_aux_of (method);
	// Index 0 is the return value and parameters start at 1, so param_count itself is the last
	// valid index: a method with two parameters accepts 0, 1 and 2.
	if (!aux || !aux->param_cattr || param > orva_method_signature (method)->param_count)
		return NULL;
	return aux->param_cattr [param];
}

/* The interfaces a TypeBuilder declares so far, last first (entries without a type skipped). */
static int
builder_interfaces (OrvaClass *klass, OrvaClass **out, int max)
{
	OrvaObject *obj = orva_class_get_ref_info (klass);
	// The answer -1 means that no TypeBuilder stands behind the class, which differs from 0 for a
	// builder that declares no interfaces.
	if (!obj || !class_is (obj->vtable->klass, "TypeBuilder"))
		return -1;
	OrvaArray *ifaces = ((OrvaReflectionTypeBuilder *) obj)->interfaces;
	int n = 0;
	// Stops when out is full, so the earliest declarations are the ones left out: A, B, C with max
	// 2 yields C, B.
	for (int i = ifaces ? (int) orva_array_length (ifaces) - 1 : -1; i >= 0 && n < max; --i) {
		OrvaType *t = orva_reflection_type_get_handle ((OrvaReflectionType *) orva_dynamic_array_ref (ifaces, i));
		if (t)
			out [n++] = orva_class_from_orva_type (t);
	}
	return n;
}

/* ---- classes under construction ---- */

static OrvaReflectionTypeBuilder *
live_type_builder (OrvaClass *klass)
{
	// NULL covers both a class without a managed object and one whose object is of another class,
	// so callers need a single test.
	OrvaObject *obj = orva_class_get_ref_info (klass);
	return obj && class_is (obj->vtable->klass, "TypeBuilder") ? (OrvaReflectionTypeBuilder *) obj : NULL;
}

// Finds the runtime method an override refers to. An unknown kind of object, or a MethodBuilder
// without a handle, gives NULL and the caller leaves that pair out.
static OrvaMethod *
override_declaration (OrvaObject *decl)
{
	OrvaClass *k = decl->vtable->klass;
	if (class_is (k, "MethodBuilder"))
		return ((OrvaReflectionMethodBuilder *) decl)->mhandle;
	if (class_is (k, "OrvaMethod") || class_is (k, "OrvaGenericMethod"))
		return ((OrvaReflectionMethodRecord *) decl)->method;
	if (class_is (k, "MethodOnTypeBuilderInst"))
		return orva_reflection_method_on_tb_inst_get_handle ((OrvaReflectionMethodOnTypeBuilderInst *) decl);
	return NULL;
}

// Returns a heap array of pairs, each an overridden declaration followed by the method that
// implements it, so entry i lies at 2i and 2i + 1. The block is not kept here; it passes to the
// caller. A class with no overrides leaves NULL and 0.
extern "C" void
orva_reflection_get_dynamic_overrides (OrvaClass *klass, OrvaMethod ***overrides, int *num_overrides)
{
	orvaeg_assert (orva_image_is_dynamic (klass->image));
	*overrides = NULL;
	*num_overrides = 0;
	OrvaReflectionTypeBuilder *tb = live_type_builder (klass);
	if (!tb || !tb->methods)
		return;
	// The array can be longer than the number of methods in use, and num_methods is bounded by its
	// length in turn, so neither value alone limits the loop.
	int nmethods = MIN (tb->num_methods, (int) orva_array_length (tb->methods));
	int count = 0;
	for (int i = 0; i < nmethods; ++i) {
		OrvaReflectionMethodBuilder *mb = (OrvaReflectionMethodBuilder *) orva_dynamic_array_ref (tb->methods, i);
		if (mb && mb->override_methods)
			count += (int) orva_array_length (mb->override_methods);
	}
	if (!count)
		return;
	// Sized for the upper bound, since the second pass drops pairs without a runtime method. If
	// three overrides are counted and one is dropped, the block has room for six pointers and
	// num_overrides is 2.
	OrvaMethod **pairs = (OrvaMethod **) orvaeg_malloc0 (sizeof (OrvaMethod *) * 2 * count);
	int n = 0;
	for (int i = 0; i < nmethods; ++i) {
		OrvaReflectionMethodBuilder *mb = (OrvaReflectionMethodBuilder *) orva_dynamic_array_ref (tb->methods, i);
		// Without its own runtime method the builder cannot form the second half of a pair yet.
		if (!mb || !mb->override_methods || !mb->mhandle)
			continue;
		for (guint32 j = 0; j < orva_array_length (mb->override_methods); ++j) {
			OrvaObject *decl = orva_dynamic_array_ref (mb->override_methods, j);
			OrvaMethod *method = decl ? override_declaration (decl) : NULL;
			if (!method)
				continue;
			pairs [n * 2] = method;
			pairs [n * 2 + 1] = mb->mhandle;
			n++;
		}
	}
	*overrides = pairs;
	*num_overrides = n;
}

// Asks the managed TypeBuilder.IsAssignableTo, because the answer depends on what the builder
// object holds while the class is unfinished.
extern "C" gboolean
orva_reflection_call_is_assignable_to (OrvaClass *klass, OrvaClass *oklass)
{
	// Looked up on first use and kept. Threads that get here together find the same method and
	// store the same value.
	static OrvaMethod *method;
	if (!method) {
		OrvaClass *tb_class = orva_class_from_name (orva_defaults.corlib, "System.Reflection.Emit", "TypeBuilder");
		orvaeg_assert (tb_class);
		method = orva_class_get_method_from_name (tb_class, "IsAssignableTo", 1);
		orvaeg_assert (method);
	}
	OrvaReflectionTypeBuilder *tb = live_type_builder (klass);
	if (!tb)
		return FALSE;
	gpointer params [1] = { orva_type_get_object (orva_domain_get (), &oklass->byval_arg) };
	OrvaObject *exc = NULL;
	OrvaObject *res = orva_runtime_invoke (method, tb, params, &exc);
	// An exception in the managed code is not passed on; it counts as not assignable.
	if (exc || !res)
		return FALSE;
	return *(OrvaBoolean *) ((char *) res + sizeof (OrvaObject)); /* the boxed answer */
}

// NULL means that the image is not dynamic or that nothing was recorded for the method. Callers
// read the record after the lock is released, so it has to stay allocated while they can still ask
// for the method.
static OrvaMethodAuxInfo *
method_aux_of (OrvaMethod *method)
{
	OrvaDynamicImage *assembly = orva_dynamic_image_of (method->klass->image);
	if (!assembly)
		return NULL;
	orva_loader_lock ();
	OrvaMethodAuxInfo *aux = (OrvaMethodAuxInfo *) orvaeg_g_hash_table_lookup (assembly->method_aux, method);
	orva_loader_unlock ();
	return aux;
}

static void
aux_param_names (OrvaMethod *method, const char **names)
{
	OrvaMethodAuxInfo *aux = method_aux_of (method);
	if (!aux || !aux->param_names)
		return;
	OrvaMethodSignature *sig = orva_method_signature (method);
	// Slot 0 of the record belongs to the return value, so name i comes from slot i + 1.
	// Parameters without a recorded name keep whatever the caller had put in names.
	for (int i = 0; i < sig->param_count; ++i)
		if (aux->param_names [i + 1])
			names [i] = aux->param_names [i + 1];
}

static OrvaMarshalSpec *
marshal_spec_copy (const OrvaMarshalSpec *spec)
{
	OrvaMarshalSpec *res = (OrvaMarshalSpec *) orvaeg_malloc0 (sizeof (OrvaMarshalSpec));
	*res = *spec;
	// The assignment above copies only the pointers. A custom marshaler's two strings are
	// duplicated so that the copy can be freed without touching the ones in the auxiliary record.
	if (spec->native == ORVA_NATIVE_CUSTOM) {
		res->data.custom_data.custom_name = orvaeg_strdup (spec->data.custom_data.custom_name);
		res->data.custom_data.cookie = orvaeg_strdup (spec->data.custom_data.cookie);
	}
	return res;
}

static void
aux_marshal_info (OrvaMethod *method, OrvaMarshalSpec **mspecs)
{
	OrvaMethodAuxInfo *aux = method_aux_of (method);
	if (!aux || !aux->param_marshall)
		return;
	OrvaMethodSignature *sig = orva_method_signature (method);
	// Slots match one to one here, with the return value at 0, so the loop includes param_count
	// and mspecs needs param_count + 1 entries. Each spec handed out is a separate copy.
	for (int i = 0; i <= sig->param_count; ++i)
		if (aux->param_marshall [i])
			mspecs [i] = marshal_spec_copy (aux->param_marshall [i]);
}

/* ---- dynamic methods ---- */

static OrvaReferenceQueue *dynamic_method_queue;

// What the release callback needs once the managed object can no longer be read; the domain is
// stored because it could not be fetched from the object by then.
typedef struct {
	OrvaMethod *method;
	OrvaDomain *domain;
} DynamicMethodReleaseData;

/* Runs on the finalizer thread once the DynamicMethod object is gone: every delegate bound to
 * it and every DynamicMethod calling it held it, so no code can reach the method any more. */
static void
free_dynamic_method (void *user_data)
{
	DynamicMethodReleaseData *data = (DynamicMethodReleaseData *) user_data;
	// Reads both fields, so the record itself is freed last.
	orva_runtime_free_method (data->domain, data->method);
	orvaeg_g_free (data);
}

static OrvaMethodSignature *
dynamic_method_signature (OrvaReflectionDynamicMethod *mb)
{
	guint32 nparams = mb->parameters ? orva_array_length (mb->parameters) : 0;
	/* One heap block: the method's free releases it with the method. */
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_malloc0 (sizeof (OrvaMethodSignature) + nparams * sizeof (OrvaType *));
	// The parameter pointers follow the structure in the same block, which was zeroed, so fields
	// not set here are 0.
	sig->param_count = (guint16) nparams;
	sig->sentinelpos = -1;
	sig->hasthis = (mb->attrs & METHOD_ATTRIBUTE_STATIC) ? 0 : 1;
	sig->ret = mb->rtype ? orva_reflection_type_get_handle (mb->rtype) : &orva_defaults.void_class->byval_arg;
	gboolean ok = sig->ret != NULL;
	for (guint32 i = 0; ok && i < nparams; ++i) {
		OrvaReflectionType *t = (OrvaReflectionType *) orva_dynamic_array_ref (mb->parameters, i);
		sig->params [i] = t ? orva_reflection_type_get_handle (t) : NULL;
		ok = sig->params [i] != NULL;
	}
	// Raising does not return here, so the block has to be freed first.
	if (!ok) {
		orvaeg_g_free (sig);
		orva_raise_exception (orva_get_exception_argument ("parameterTypes", "A parameter or the return type has no runtime type."));
	}
	return sig;
}

static void
raise_unresolved_reference (gpointer *refs, OrvaMethodSignature *sig, OrvaObject *obj)
{
	// Takes over both blocks from dynamic_method_references and ends in an exception, so the
	// caller must not use them again. The type load error names the class of the object that could
	// not be resolved.
	orvaeg_g_free (refs);
	orvaeg_g_free (sig);
	OrvaClass *k = obj->vtable->klass;
	// A class without a namespace is named alone, so that no leading dot appears in the message.
	char *name = k->name_space && *k->name_space ? orvaeg_g_strdup_printf ("%s.%s", k->name_space, k->name)
	                                              : orvaeg_strdup (k->name);
	OrvaString *class_name = orva_string_new (orva_domain_get (), name);
	orvaeg_g_free (name);
	orva_raise_exception (orva_get_exception_type_load (class_name, NULL));
}

/* The reference words {record, handle class} of a DynamicMethod's IL, by the index its
 * ILGenerator emitted (the object at 2k is read as word 2k + 1 of the method data). */
static gpointer *
dynamic_method_references (OrvaReflectionDynamicMethod *mb, guint32 nrefs, OrvaMethodSignature *sig)
{
	// The extra word keeps the request above zero bytes when there are no references.
	gpointer *refs = (gpointer *) orvaeg_malloc0 ((nrefs + 1) * sizeof (gpointer));
	/* Every Module, builder or not, keeps its image first. */
	OrvaImage *image = mb->module ? ((OrvaReflectionModuleBuilder *) mb->module)->image : NULL;
	// A method tied to no module, or to one without an image, resolves its references against
	// corlib.
	if (!image)
		image = orva_defaults.corlib;
	// Objects sit at even positions and each fills two words: with nrefs 4, the object at 0 fills
	// words 0 and 1, and the object at 2 fills words 2 and 3. An empty position leaves its pair
	// zero.
	for (guint32 i = 0; i < nrefs; i += 2) {
		OrvaObject *obj = orva_dynamic_array_ref (mb->refs, i);
		if (!obj)
			continue;
		if (class_is (obj->vtable->klass, "DynamicMethod")) {
			/* A method not created yet leaves the word empty; its creation fills it (the
			 * managed side put this method in its referrers). */
			refs [i] = ((OrvaReflectionDynamicMethod *) obj)->mhandle;
			refs [i + 1] = orva_defaults.methodhandle_class;
			continue;
		}
		OrvaClass *handle_class = NULL;
		gpointer ref = resolve_object_for (image, obj, &handle_class, NULL, TRUE);
		if (!ref)
			raise_unresolved_reference (refs, sig, obj);
		// In this mode each resolved reference has to pass the check before it is stored. A
		// refusal raises, so both blocks are released first.
		if (orva_security_get_mode () == ORVA_SECURITY_MODE_CORE_CLR) {
			OrvaObject *ex = orva_security_core_clr_ensure_dynamic_method_resolved_object (ref, handle_class);
			if (ex) {
				orvaeg_g_free (refs);
				orvaeg_g_free (sig);
				orva_raise_exception ((OrvaException *) ex);
			}
		}
		refs [i] = ref;
		refs [i + 1] = handle_class;
	}
	return refs;
}

/* Fills the words of the referrers that named mb before it had a runtime method. The list holds
 * weak handles: a referrer collected meanwhile (its method already freed or about to be) is
 * skipped. */
static void
patch_referrers (OrvaReflectionDynamicMethod *mb)
{
	OrvaArray *list = mb->referenced_by;
	if (!list)
		return;
	for (guint32 i = 0; i < orva_array_length (list); ++i) {
		guint32 handle = ((guint32 *) list->vector) [i];
		if (!handle)
			continue;
		// The target is fetched before the handle is freed, and the slot is cleared afterwards so
		// that the freed handle cannot be used a second time.
		OrvaReflectionDynamicMethod *r = (OrvaReflectionDynamicMethod *) orva_gchandle_get_target (handle);
		orva_gchandle_free (handle);
		((guint32 *) list->vector) [i] = 0;
		// A referrer without a method needs no patching: its own creation will read mb's handle,
		// which is set by now.
		if (!r || !r->mhandle || !r->refs)
			continue;
		gpointer *data = (gpointer *) ((OrvaMethodWrapper *) r->mhandle)->method_data;
		// The first word of the method data is the number of reference words. The smaller of it
		// and the array length keeps both the data and the reference array within bounds.
		guint32 n = MIN (GPOINTER_TO_UINT (data [0]), orva_array_length (r->refs));
		for (guint32 k = 0; k + 1 < n; k += 2) {
			// The data is shifted by one word because of that count: a match at k = 2 writes the
			// method to word 3 and its handle class to word 4. The scan goes on after a match,
			// since a method can be named more than once.
			if (orva_dynamic_array_ref (r->refs, k) == &mb->object) {
				data [k + 1] = mb->mhandle;
				data [k + 2] = orva_defaults.methodhandle_class;
			}
		}
	}
	// The handles are all used up, so the list is dropped. The store goes through the write
	// barrier because it changes a field of a managed object.
	orva_gc_wbarrier_set_field (&mb->object, &mb->referenced_by, NULL);
}

extern "C" void
orva_reflection_create_dynamic_method (OrvaReflectionDynamicMethod *mb)
{
	if (orva_runtime_is_shutting_down ())
		orva_raise_exception (orva_get_exception_invalid_operation (""));
	// Creating the same method again does nothing, so the first result stands.
	if (mb->mhandle)
		return;
	// The second test under the lock keeps two threads from each making a queue. The queue is
	// shared by all dynamic methods and is created with the first one.
	if (!dynamic_method_queue) {
		orva_loader_lock ();
		if (!dynamic_method_queue)
			dynamic_method_queue = orva_gc_reference_queue_new (free_dynamic_method);
		orva_loader_unlock ();
	}
	if (mb->ilgen)
		orva_reflection_check_ilgen ((OrvaReflectionILGen *) mb->ilgen);

	/* The pairs the managed side wrote; a count past its array is not trusted. */
	guint32 nrefs = mb->refs ? MIN ((guint32) MAX (mb->nrefs, 0), orva_array_length (mb->refs)) & ~1u : 0;
	// The signature comes first because resolving the references can raise, and that path frees
	// the signature it was given.
	OrvaMethodSignature *sig = dynamic_method_signature (mb);
	gpointer *refs = dynamic_method_references (mb, nrefs, sig);

	ReflectionMethodBuilder rmb;
	// Fields not assigned below must read as zero or null, since the common method builder also
	// serves other kinds of builder.
	memset (&rmb, 0, sizeof (rmb));
	rmb.ilgen = mb->ilgen;
	rmb.rtype = (OrvaObject *) mb->rtype;
	rmb.parameters = mb->parameters;
	rmb.attrs = mb->attrs;
	rmb.call_conv = mb->call_conv;
	rmb.type = (OrvaObject *) mb->owner;
	rmb.name = mb->name;
	rmb.init_locals = mb->init_locals;
	rmb.skip_visibility = mb->skip_visibility;
	rmb.mhandle = mb->mhandle;
	rmb.nrefs = nrefs;
	rmb.refs = refs;

	// A method without an owner, or with an owner that has no runtime type, is attached to
	// System.Object.
	OrvaClass *klass = orva_defaults.object_class;
	if (mb->owner) {
		OrvaType *owner = orva_reflection_type_get_handle (mb->owner);
		if (owner)
			klass = orva_class_from_orva_type (owner);
	}
	// The signature goes with the method from here on and is not freed in this function, unlike
	// refs, which is only borrowed for the call.
	OrvaMethod *m = reflection_methodbuilder_to_orva_method (klass, &rmb, sig);
	/* A delegate built over the method's address (ldftn; newobj) finds the object here to hold
	 * it. No collector root: the object outlives the method (the queue frees it after the
	 * object's collection), and code that can take the address runs under a holder of it. */
	((gpointer *) ((OrvaMethodWrapper *) m)->method_data) [nrefs + 1] = mb;
	// Has to be set before patch_referrers, which copies this handle into the waiting methods.
	mb->mhandle = m;

	DynamicMethodReleaseData *entry = (DynamicMethodReleaseData *) orvaeg_malloc0 (sizeof (DynamicMethodReleaseData));
	entry->method = m;
	entry->domain = orva_object_domain (&mb->object);
	// An entry the queue does not accept will never reach free_dynamic_method, so it is freed
	// here.
	if (!orva_gc_reference_queue_add (dynamic_method_queue, &mb->object, entry))
		orvaeg_g_free (entry);

	patch_referrers (mb);
	orvaeg_g_free (refs);
	// The body has been built, so the IL generator need not be kept alive. The refs array stays,
	// because patch_referrers compares its objects when a method named there is created later.
	orva_gc_wbarrier_set_field (&mb->object, &mb->ilgen, NULL);
}

extern "C" void
orva_reflection_dynamic_init (void)
{
	// The table is static so that its address stays valid after this function returns. The entries
	// are matched by position, so their order must follow the fields of OrvaTypeBuilderHooks.
	static const OrvaTypeBuilderHooks hooks = { orva_reflection_get_dynamic_overrides, orva_reflection_call_is_assignable_to,
		builder_interfaces, aux_param_names, aux_marshal_info };
	orva_install_type_builder_hooks (&hooks);
	orva_install_lookup_dynamic_token (orva_reflection_lookup_dynamic_token);
	orva_custom_attrs_install_dynamic_param (dynamic_param_cattrs);
	orva_reflection_install_builder_cattrs (custom_attrs_of_builder);
}
