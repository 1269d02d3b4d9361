/*
 * reflection-tokens.cpp: tokens of a dynamic image. A builder of this module gives its definition
 * token; anything else it refers to gets a TypeRef, TypeSpec, MemberRef, MethodSpec or
 * StandAloneSig row, made once and cached. Row numbers advance the same way whether or not the
 * module is saved, so a Run module and a RunAndSave module hand out the same tokens.
 */
#include <string.h>

#include "metadata/emit/reflection-tokens.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/reflection-methodbuilder.h"
#include "metadata/emit/reflection-generic-builders.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/attributes.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/emit/emit-internals.h"

/* Columns and coded-index tags of the rows made here. */
enum { ORVA_TYPEREF_SCOPE, ORVA_TYPEREF_NAME, ORVA_TYPEREF_NAMESPACE, ORVA_TYPEREF_SIZE };
enum { ORVA_STAND_ALONE_SIGNATURE_SIZE = 1 };
// A coded index is a row shifted left with a tag in the low bits: 3 bits for a MemberRef parent, 1
// bit for MethodDefOrRef. TypeRef row 5 as a parent is 5 << 3 | 1 = 41, and MethodDef row 5 as a
// MethodSpec's method is 5 << 1 | 0 = 10.
enum {
	ORVA_MEMBERREF_PARENT_TYPEDEF = 0,
	ORVA_MEMBERREF_PARENT_TYPEREF = 1,
	ORVA_MEMBERREF_PARENT_METHODDEF = 3,
	ORVA_MEMBERREF_PARENT_TYPESPEC = 4,
	ORVA_MEMBERREF_PARENT_BITS = 3,
	ORVA_METHODDEFORREF_METHODDEF = 0,
	ORVA_METHODDEFORREF_METHODREF = 1,
	ORVA_METHODDEFORREF_BITS = 1
};
enum { ORVA_TOKEN_SIGNATURE = 0x11000000 };

// The top byte of a token is its table number: 0x0A000007 gives 0x0A, the MemberRef table.
static inline guint32
token_table (guint32 token)
{
	return token >> 24;
}

// The low 24 bits are the row: 0x0A000007 gives 7.
static inline guint32
token_index (guint32 token)
{
	return token & 0x00FFFFFF;
}

/* Placeholder rows for runtime members of this image that have no builder: counted down from
 * 0xFFFFFF for the whole process and replaced when the metadata is built. Two emitting threads
 * must never share a row, so the counters move atomically. */
static gint32 method_placeholder_row = 0xFFFFFF;
// Counts separately from methods. The two may hand out the same row number, but the table byte
// keeps the tokens distinct.
static gint32 field_placeholder_row = 0xFFFFFF;

// Returns the value after the subtraction, so the first row handed out is 0xFFFFFE. Rows start
// high to stay away from real rows, which count upwards.
static guint32
next_placeholder (gint32 *counter)
{
	return (guint32) __atomic_sub_fetch (counter, 1, __ATOMIC_SEQ_CST);
}

/* ---- token_objects and friends: written under the readers' lock ---- */

extern "C" void
orva_dynamic_image_set_token_object (OrvaDynamicImage *assembly, guint32 token, OrvaObject *obj, gboolean replace)
{
	orva_loader_lock ();
	// With replace off, the first object registered for a token keeps it. Ordinary tokens are
	// registered that way; a vararg call site passes TRUE.
	if (replace || !orva_g_hash_table_lookup (assembly->token_objects, GUINT_TO_POINTER (token)))
		orva_g_hash_table_replace (assembly->token_objects, GUINT_TO_POINTER (token), obj);
	orva_loader_unlock ();
}

// Gives NULL for a token that was never registered. The lock pairs with the one in the setter.
extern "C" OrvaObject *
orva_dynamic_image_get_token_object (OrvaDynamicImage *assembly, guint32 token)
{
	orva_loader_lock ();
	OrvaObject *obj = (OrvaObject *) orva_g_hash_table_lookup (assembly->token_objects, GUINT_TO_POINTER (token));
	orva_loader_unlock ();
	return obj;
}

// The map keeps the pointer, not a copy, so the signature must outlive the call.
// orva_image_create_method_token allocates one per call site and does not free it once it has been
// handed over here.
static void
set_vararg_aux (OrvaDynamicImage *assembly, guint32 token, OrvaMethodSignature *sig)
{
	orva_loader_lock ();
	orvaeg_g_hash_table_insert (assembly->vararg_aux, GUINT_TO_POINTER (token), sig);
	orva_loader_unlock ();
}

/* ---- helpers ---- */


static OrvaDynamicImage *
module_image (OrvaObject *module)
{
	// A missing module gives NULL, which never equals the image being emitted, so such a builder
	// is treated as belonging elsewhere.
	return module ? ((OrvaReflectionModuleBuilder *) module)->dynamic_image : NULL;
}

static OrvaDynamicImage *
typebuilder_image (OrvaReflectionTypeBuilder *tb)
{
	return module_image ((OrvaObject *) tb->module);
}

static gboolean
array_has_items (OrvaArray *arr)
{
	return arr && orva_array_length (arr) > 0;
}

// fmt must hold one %s, for what. The message is freed before the raise because control does not
// come back. Being noreturn, it also lets callers use it as the last branch of a choice without
// giving their token a value.
[[noreturn]] static void
raise_argument (const char *fmt, const char *what)
{
	char *msg = orvaeg_g_strdup_printf (fmt, what);
	OrvaException *ex = orva_get_exception_argument (NULL, msg);
	orvaeg_g_free (msg);
	orva_raise_exception (ex);
	orvaeg_assert_not_reached ();
}

/* Names that are not valid UTF-16 are the caller's mistake, not the runtime's. */
static char *
managed_to_utf8 (OrvaString *s)
{
	// Returns a heap string even for null, so callers can free the result without a test.
	if (!s)
		return orvaeg_strdup ("");
	OrvaError error;
	orva_error_init (&error);
	char *res = orva_string_to_utf8_checked (s, &error);
	// The runtime's own error is discarded and replaced by an ArgumentException about the name,
	// with its partial result freed first.
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		orvaeg_g_free (res);
		orva_raise_exception (orva_get_exception_argument ("name", "The name is not valid UTF-16."));
	}
	return res;
}

static guint32
add_blob (OrvaDynamicImage *assembly, SignatureBuffer *buf)
{
	return sigbuffer_add_to_blob_cached (assembly, buf);
}

// Returns when there is no error, so it can follow a call that takes an OrvaError without a test
// at the call site.
static void
raise_error (OrvaError *error)
{
	if (!orva_error_ok (error))
		orva_error_raise_exception (error);
}

// On failure the caller's buffer is freed before raising, since the exception skips the caller's
// own sigbuffer_free. buf must therefore be an initialised buffer that nothing else will free.
extern "C" void
orva_image_encode_type_raise (OrvaDynamicImage *assembly, OrvaType *type, SignatureBuffer *buf)
{
	OrvaError error;
	orva_error_init (&error);
	if (!encode_type (assembly, type, buf, &error)) {
		sigbuffer_free (buf);
		raise_error (&error);
	}
}

// The encoders report through OrvaError. This wrapper and the two after it turn such an error into
// a managed exception, so the token code can use their results directly. Like the raise itself,
// they must not be called with the loader lock held.
static guint32
encode_generic_method_sig_checked (OrvaDynamicImage *assembly, OrvaGenericContext *context)
{
	OrvaError error;
	orva_error_init (&error);
	guint32 res = encode_generic_method_sig (assembly, context, &error);
	raise_error (&error);
	return res;
}

static guint32
fieldref_encode_signature_checked (OrvaDynamicImage *assembly, OrvaImage *image, OrvaType *type)
{
	OrvaError error;
	orva_error_init (&error);
	guint32 res = fieldref_encode_signature (assembly, image, type, &error);
	raise_error (&error);
	return res;
}

static guint32
field_encode_signature_checked (OrvaDynamicImage *assembly, OrvaReflectionFieldBuilder *fb)
{
	OrvaError error;
	orva_error_init (&error);
	guint32 res = field_encode_signature (assembly, (OrvaObject *) fb, &error);
	raise_error (&error);
	return res;
}

/* ---- rows ---- */

extern "C" guint32
orva_image_add_memberef_row (OrvaDynamicImage *assembly, guint32 parent, const char *name, guint32 sig)
{
	guint32 parent_idx;
	// parent arrives as a TypeDefOrRef coded index, with a 2-bit tag, and not as a token. A
	// MemberRef parent uses a wider tag with other numbers, so the tag is translated here and the
	// row shifted anew below.
	switch (parent & ORVA_TYPEDEFORREF_MASK) {
	case ORVA_TYPEDEFORREF_TYPEDEF:
		parent_idx = ORVA_MEMBERREF_PARENT_TYPEDEF;
		break;
	case ORVA_TYPEDEFORREF_TYPEREF:
		parent_idx = ORVA_MEMBERREF_PARENT_TYPEREF;
		break;
	case ORVA_TYPEDEFORREF_TYPESPEC:
		parent_idx = ORVA_MEMBERREF_PARENT_TYPESPEC;
		break;
	default:
		// No row is used up in this case, and the caller gets 0, which is no valid token.
		orvaeg_warning ("unknown typeref or def token 0x%08x for %s", parent, name);
		return 0;
	}
	// TypeRef row 5 comes in as 5 << 2 | 1 = 21 and leaves as (21 >> 2) << 3 | 1 = 41.
	parent = ((parent >> ORVA_TYPEDEFORREF_BITS) << ORVA_MEMBERREF_PARENT_BITS) | parent_idx;
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_MEMBERREF];
	if (assembly->save) {
		orva_dynamic_table_alloc_rows (table, table->rows + 1);
		guint32 *values = table->values + table->next_idx * ORVA_MEMBERREF_SIZE;
		values [ORVA_MEMBERREF_CLASS] = parent;
		values [ORVA_MEMBERREF_NAME] = string_heap_insert (&assembly->string_heap, name);
		values [ORVA_MEMBERREF_SIGNATURE] = sig;
	}
	// next_idx moves even when nothing was written, which keeps the numbering equal between saved
	// and unsaved modules.
	return ORVA_TOKEN_MEMBER_REF | table->next_idx++;
}

// Takes a parent that is already a MemberRefParent index. A vararg call to a method of this module
// has a MethodDef as its parent, which the TypeDefOrRef form taken by orva_image_add_memberef_row
// cannot express.
static guint32
add_memberef_row_coded (OrvaDynamicImage *assembly, guint32 coded_parent, const char *name, guint32 sig)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_MEMBERREF];
	if (assembly->save) {
		orva_dynamic_table_alloc_rows (table, table->rows + 1);
		guint32 *values = table->values + table->next_idx * ORVA_MEMBERREF_SIZE;
		values [ORVA_MEMBERREF_CLASS] = coded_parent;
		values [ORVA_MEMBERREF_NAME] = string_heap_insert (&assembly->string_heap, name);
		values [ORVA_MEMBERREF_SIGNATURE] = sig;
	}
	return ORVA_TOKEN_MEMBER_REF | table->next_idx++;
}

/* ---- signatures ---- */

extern "C" guint32
method_encode_signature (OrvaDynamicImage *assembly, OrvaMethodSignature *sig)
{
	// Without a save the row is not written, so no blob is needed and 0 stands in for its offset.
	if (!assembly->save)
		return 0;
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	guint32 nparams = sig->param_count;
	// The first byte holds the convention in its low bits plus flags: 0x20 for an instance method,
	// 0x10 for a generic one. A generic instance method with the default convention starts with
	// 0x30, followed by its generic parameter count, the parameter count, the return type and the
	// parameters, in that order.
	char idx = (char) sig->call_convention;
	if (sig->hasthis)
		idx |= 0x20;
	if (sig->generic_param_count)
		idx |= 0x10;
	sigbuffer_add_byte (&buf, idx);
	if (sig->generic_param_count)
		sigbuffer_add_value (&buf, sig->generic_param_count);
	sigbuffer_add_value (&buf, nparams);
	orva_image_encode_type_raise (assembly, sig->ret, &buf);
	for (guint32 i = 0; i < nparams; ++i) {
		// The marker goes in front of the first optional argument. A sentinelpos of -1 matches no
		// index, so ordinary signatures get no marker, and neither does a call site whose sentinel
		// lies past the last parameter.
		if ((gint32) i == sig->sentinelpos)
			sigbuffer_add_byte (&buf, ORVA_TYPE_SENTINEL);
		orva_image_encode_type_raise (assembly, sig->params [i], &buf);
	}
	guint32 result = add_blob (assembly, &buf);
	sigbuffer_free (&buf);
	return result;
}

// The modifiers come as an array of arrays, one per parameter. The outer array may be missing or
// shorter than the parameter list; those parameters simply have no modifiers.
static OrvaArray *
modifiers_at (OrvaArray *mods, guint32 i)
{
	if (!mods || i >= orva_array_length (mods))
		return NULL;
	return (OrvaArray *) orva_dynamic_array_ref (mods, i);
}

// Lets a builder leave its return type null to mean void.
static void
encode_type_or_void (OrvaDynamicImage *assembly, OrvaObject *type, SignatureBuffer *buf)
{
	OrvaType *t = type ? orva_reflection_type_get_handle ((OrvaReflectionType *) type) : NULL;
	if (t)
		orva_image_encode_type_raise (assembly, t, buf);
	else
		sigbuffer_add_byte (buf, ORVA_TYPE_VOID);
}

// The builder counterpart of method_encode_signature. It works from Type objects, so it can write
// custom modifiers and the optional types of a call site. It does not test save, so the blob is
// made for unsaved modules as well.
extern "C" guint32
method_builder_encode_signature (OrvaDynamicImage *assembly, ReflectionMethodBuilder *mb)
{
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	guint32 nparams = mb->parameters ? (guint32) orva_array_length (mb->parameters) : 0;
	guint32 notypes = mb->opt_types ? (guint32) orva_array_length (mb->opt_types) : 0;
	guint32 ngparams = mb->generic_params ? (guint32) orva_array_length (mb->generic_params) : 0;
	// The managed flags HasThis (0x20) and ExplicitThis (0x40) have the same bits in a signature
	// and are kept as they are, while VarArgs (2) has to become 5. An instance vararg method with
	// call_conv 0x22 gives 0x20 | 5 = 0x25.
	char idx = (char) (mb->call_conv & 0x60);
	if (mb->call_conv & 2)
		idx |= 0x5;
	if ((mb->attrs & METHOD_ATTRIBUTE_STATIC) == 0)
		idx |= 0x20;
	if (ngparams)
		idx |= 0x10;
	sigbuffer_add_byte (&buf, idx);
	if (ngparams)
		sigbuffer_add_value (&buf, ngparams);
	// Optional arguments count too: two fixed and one optional give 3, and the single sentinel
	// written further down separates them.
	sigbuffer_add_value (&buf, nparams + notypes);
	encode_custom_modifiers (assembly, mb->return_modreq, mb->return_modopt, &buf);
	encode_type_or_void (assembly, mb->rtype, &buf);
	for (guint32 i = 0; i < nparams; ++i) {
		encode_custom_modifiers (assembly, modifiers_at (mb->param_modreq, i), modifiers_at (mb->param_modopt, i),
		        &buf);
		encode_type_or_void (assembly, (OrvaObject *) orva_dynamic_array_ref (mb->parameters, i), &buf);
	}
	if (notypes)
		sigbuffer_add_byte (&buf, ORVA_TYPE_SENTINEL);
	for (guint32 i = 0; i < notypes; ++i)
		encode_type_or_void (assembly, (OrvaObject *) orva_dynamic_array_ref (mb->opt_types, i), &buf);
	guint32 result = add_blob (assembly, &buf);
	sigbuffer_free (&buf);
	return result;
}

static const char *
ctor_name (OrvaReflectionCtorBuilder *cb)
{
	return (cb->attrs & METHOD_ATTRIBUTE_STATIC) ? ".cctor" : ".ctor";
}

/* ---- type references ---- */

static OrvaReflectionTypeBuilder *
class_type_builder (OrvaClass *klass)
{
	return (OrvaReflectionTypeBuilder *) orva_class_get_ref_info (klass);
}

// Returns a TypeDefOrRef coded index, not a token; typedef_or_ref_token converts it. The order of
// attempts is TypeSpec if allowed, then the cache, then a new TypeRef for a type of another image
// or the TypeDef row of a builder of this one. Encoding may raise, so call it without the loader
// lock.
extern "C" guint32
orva_image_typedef_or_ref_full (OrvaDynamicImage *assembly, OrvaType *type, gboolean try_typespec)
{
	if (try_typespec) {
		OrvaError error;
		orva_error_init (&error);
		guint32 spec = create_typespec (assembly, type, &error);
		raise_error (&error);
		// A result of 0 means that the type needs no TypeSpec and is named by a plain reference.
		if (spec)
			return spec;
	}
	guint32 token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->typeref_cache, type));
	if (token)
		return token;
	OrvaClass *klass = orva_class_from_orva_type (type);
	OrvaReflectionTypeBuilder *tb = class_type_builder (klass);
	if (klass->image != &assembly->image || type->type == ORVA_TYPE_VAR || type->type == ORVA_TYPE_MVAR) {
		guint32 scope;
		if (klass->nesting_class) {
			// The enclosing type is referenced first. The call may add rows to the same TypeRef
			// table, so next_idx must not be read before it returns. For an encloser in TypeRef
			// row 3 the index is 3 << 2 | 1 = 13, and the scope becomes 3 << 2 | 3 = 15.
			guint32 enclosing = orva_image_typedef_or_ref_full (assembly, &klass->nesting_class->byval_arg, FALSE);
			/* A TypeDefOrRef index re-tagged as a ResolutionScope naming a TypeRef. */
			scope = (enclosing >> ORVA_TYPEDEFORREF_BITS) << ORVA_RESOLTION_SCOPE_BITS | ORVA_RESOLTION_SCOPE_TYPEREF;
		} else {
			scope = resolution_scope_from_image (assembly, klass->image);
		}
		OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_TYPEREF];
		if (assembly->save) {
			orva_dynamic_table_alloc_rows (table, table->rows + 1);
			guint32 *values = table->values + table->next_idx * ORVA_TYPEREF_SIZE;
			values [ORVA_TYPEREF_SCOPE] = scope;
			values [ORVA_TYPEREF_NAME] = string_heap_insert (&assembly->string_heap, klass->name);
			values [ORVA_TYPEREF_NAMESPACE] = string_heap_insert (&assembly->string_heap, klass->name_space);
		}
		token = ORVA_TYPEDEFORREF_TYPEREF | (table->next_idx << ORVA_TYPEDEFORREF_BITS);
		table->next_idx++;
		// Only TypeRefs are cached, as asking again would add a second row. A TypeDef index is
		// worked out from the builder's row each time.
		orvaeg_g_hash_table_insert (assembly->typeref_cache, type, GUINT_TO_POINTER (token));
	} else {
		/* A class of this image was made from a type builder. */
		if (!tb)
			raise_argument ("requested token for %s", klass->name);
		// The row comes from the builder, so this works before the type is created.
		token = ORVA_TYPEDEFORREF_TYPEDEF | ((guint32) tb->table_idx << ORVA_TYPEDEFORREF_BITS);
	}
	if (tb)
		orva_dynamic_image_set_token_object (assembly, token, (OrvaObject *) tb, FALSE);
	return token;
}

// The form callers outside signatures and rows want: the coded index turned into a token with its
// table in the top byte.
static guint32
typedef_or_ref_token (OrvaDynamicImage *assembly, OrvaType *type, gboolean try_typespec)
{
	return orva_metadata_token_from_dor (orva_image_typedef_or_ref_full (assembly, type, try_typespec));
}

/* ---- member references ---- */

extern "C" guint32
orva_image_get_methodref_token_for_methodbuilder (OrvaDynamicImage *assembly, OrvaReflectionMethodBuilder *mb)
{
	guint32 token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->handle_cache, mb));
	if (token)
		return token;
	// The description is a local copy, so adjusting its calling convention below leaves the
	// builder as it was.
	ReflectionMethodBuilder rmb;
	reflection_methodbuilder_from_method_builder (&rmb, mb);
	if ((rmb.call_conv & ~0x60) != 0 && (rmb.call_conv & ~0x60) != 5)
		rmb.call_conv &= 0x60;
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) rmb.type;
	guint32 sig = method_builder_encode_signature (assembly, &rmb);
	char *name = managed_to_utf8 (rmb.name);
	guint32 parent = orva_image_typedef_or_ref_full (assembly, orva_reflection_type_get_handle ((OrvaReflectionType *) tb),
	        TRUE);
	token = orva_image_add_memberef_row (assembly, parent, name, sig);
	orvaeg_g_free (name);
	// Keyed by the builder object, so further references to the same method from this image reuse
	// the row.
	orvaeg_g_hash_table_insert (assembly->handle_cache, mb, GUINT_TO_POINTER (token));
	return token;
}

// Cached per reflection object, not per field.
extern "C" guint32
orva_image_get_fieldref_token (OrvaDynamicImage *assembly, OrvaObject *obj, OrvaClassField *field)
{
	orvaeg_assert (field);
	orvaeg_assert (field->parent);
	guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, obj));
	if (token)
		return token;
	OrvaType *type = field->type;
	OrvaGenericClass *gclass = field->parent->generic_class;
	// A field of a generic instance is referenced with the type written in the definition: for a
	// field of type T in an instance over int, the signature names the type parameter, not int.
	// The position in the instance's field array finds the definition's field, so both arrays must
	// keep the same order. If the definition has no fields set up yet, the instance's own type is
	// used.
	if (gclass && gclass->container_class->fields) {
		guint32 pos = (guint32) (field - field->parent->fields);
		type = gclass->container_class->fields [pos].type;
	}
	guint32 sig = fieldref_encode_signature_checked (assembly, field->parent->image, type);
	token = orva_image_add_memberef_row (
	        assembly, orva_image_typedef_or_ref_full (assembly, &field->parent->byval_arg, TRUE), field->name, sig);
	orva_g_hash_table_insert (assembly->object_tokens, obj, GUINT_TO_POINTER (token));
	return token;
}

// Gives an inflated method its token. The row names the open method by its declaring signature; if
// that method is generic itself, a MethodSpec on top adds the type arguments. A plain method of a
// generic instance needs only the MemberRef, because its parent TypeSpec already carries the
// arguments.
extern "C" guint32
orva_image_get_methodspec_token (OrvaDynamicImage *assembly, OrvaMethod *method)
{
	guint32 token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->handle_cache, method));
	if (token)
		return token;
	orvaeg_assert (method->is_inflated);
	OrvaMethodInflated *imethod = (OrvaMethodInflated *) method;
	OrvaMethod *declaring = imethod->declaring;
	OrvaMethodSignature *dsig = orva_method_signature (declaring);
	/* A generic method a builder of this module defines is instantiated through its MethodDef; a
	 * MemberRef whose parent is that TypeDef would name it a second time. */
	OrvaClass *klass = method->klass;
	if (dsig->generic_param_count && klass->image == &assembly->image && !klass->generic_class
	    && (class_type_builder (klass) || klass->wastypebuilder) && token_table (declaring->token) == ORVA_TABLE_METHOD)
		token = declaring->token;
	else
		token = orva_image_add_memberef_row (assembly, orva_image_typedef_or_ref_full (assembly, &klass->byval_arg, TRUE),
		        declaring->name, method_encode_signature (assembly, dsig));
	if (dsig->generic_param_count) {
		guint32 mtoken;
		switch (token_table (token)) {
		// MemberRef row 7 becomes 7 << 1 | 1 = 15, and MethodDef row 7 becomes 14.
		case ORVA_TABLE_MEMBERREF:
			mtoken = (token_index (token) << ORVA_METHODDEFORREF_BITS) | ORVA_METHODDEFORREF_METHODREF;
			break;
		case ORVA_TABLE_METHOD:
			mtoken = (token_index (token) << ORVA_METHODDEFORREF_BITS) | ORVA_METHODDEFORREF_METHODDEF;
			break;
		default:
			raise_argument ("requested method token for %s", method->name);
		}
		OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_METHODSPEC];
		if (assembly->save) {
			orva_dynamic_table_alloc_rows (table, table->rows + 1);
			guint32 *values = table->values + table->next_idx * ORVA_METHODSPEC_SIZE;
			values [ORVA_METHODSPEC_METHOD] = mtoken;
			values [ORVA_METHODSPEC_SIGNATURE] = encode_generic_method_sig_checked (assembly, &imethod->context);
		}
		token = ORVA_TOKEN_METHOD_SPEC | table->next_idx++;
	}
	// Stored under the inflated method, so each instantiation has its own entry while its
	// declaring method can have another in the same cache.
	orvaeg_g_hash_table_insert (assembly->handle_cache, method, GUINT_TO_POINTER (token));
	return token;
}

/* A MemberRef for a runtime method of another image (or of a generic instance); methods with an
 * unmanaged calling convention are referenced with the default one. */
static guint32
method_ref_token (OrvaDynamicImage *assembly, OrvaMethod *method, gboolean create_open_instance)
{
	// An open instance is a generic method instantiated over its own parameters. It is only made
	// for a method of another image and only when asked for; otherwise the bare MemberRef is the
	// answer.
	gboolean open = create_open_instance && method->is_generic && method->klass->image != &assembly->image;
	if (open) {
		// One method can need two tokens, a MemberRef and a MethodSpec. The second is kept under
		// the method's address plus 1, which cannot clash with another method because records are
		// aligned.
		guint32 spec = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->handle_cache, (char *) method + 1));
		if (spec)
			return spec;
	}
	guint32 token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->handle_cache, method));
	// When an open instance is wanted, a cached MemberRef is not the result but is reused below as
	// the MethodSpec's method.
	if (token && !open)
		return token;
	orvaeg_assert (!method->is_inflated);
	if (!token) {
		// The signature is duplicated because its calling convention may be changed, and the
		// original belongs to the method. The copy is freed once it is encoded.
		OrvaMethodSignature *sig = orva_metadata_signature_dup (orva_method_signature (method));
		if (sig->call_convention != ORVA_CALL_DEFAULT && sig->call_convention != ORVA_CALL_VARARG)
			sig->call_convention = ORVA_CALL_DEFAULT;
		guint32 parent = orva_image_typedef_or_ref_full (assembly, &method->klass->byval_arg, TRUE);
		token = orva_image_add_memberef_row (assembly, parent, method->name, method_encode_signature (assembly, sig));
		orva_metadata_free_method_signature (sig);
		orvaeg_g_hash_table_insert (assembly->handle_cache, method, GUINT_TO_POINTER (token));
	}
	if (!open)
		return token;
	orvaeg_assert (token_table (token) == ORVA_TABLE_MEMBERREF);
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_METHODSPEC];
	if (assembly->save) {
		OrvaGenericContainer *container = orva_method_get_generic_container (method);
		orva_dynamic_table_alloc_rows (table, table->rows + 1);
		guint32 *values = table->values + table->next_idx * ORVA_METHODSPEC_SIZE;
		values [ORVA_METHODSPEC_METHOD] =
		        (token_index (token) << ORVA_METHODDEFORREF_BITS) | ORVA_METHODDEFORREF_METHODREF;
		// The container's own context supplies the method's type parameters as its arguments,
		// which is what makes the instance open.
		values [ORVA_METHODSPEC_SIGNATURE] = encode_generic_method_sig_checked (assembly, &container->context);
	}
	guint32 spec = ORVA_TOKEN_METHOD_SPEC | table->next_idx++;
	orvaeg_g_hash_table_insert (assembly->handle_cache, (char *) method + 1, GUINT_TO_POINTER (spec));
	return spec;
}

/* ---- array methods ---- */

static guint32
array_method_token (OrvaDynamicImage *assembly, OrvaReflectionArrayMethod *am)
{
	// Array methods such as Get or Set have no runtime method to refer to, so a signature is put
	// together from the object's fields. Equal requests are found by comparing with earlier
	// entries, since each request can bring a new managed object.
	guint32 nparams = am->parameters ? (guint32) orva_array_length (am->parameters) : 0;
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_malloc0 (
	        sizeof (OrvaMethodSignature) + sizeof (OrvaType *) * nparams);
	sig->hasthis = 1;
	sig->sentinelpos = -1;
	sig->param_count = (guint16) nparams;
	// The low two bits hold the managed convention: 0 and 1 mean standard and 2 means vararg. The
	// value 3, either of the two, names no single convention a signature could carry and is
	// refused.
	switch (am->call_conv & 3) {
	case 0:
	case 1:
		sig->call_convention = ORVA_CALL_DEFAULT;
		break;
	case 2:
		sig->call_convention = ORVA_CALL_VARARG;
		break;
	default:
		orvaeg_g_free (sig);
		raise_argument ("requested method token for %s", "OrvaArrayMethod");
	}
	sig->ret = am->ret ? orva_reflection_type_get_handle ((OrvaReflectionType *) am->ret)
	                   : &orva_defaults.void_class->byval_arg;
	for (guint32 i = 0; i < nparams; ++i) {
		OrvaType *t = orva_reflection_type_get_handle ((OrvaReflectionType *) orva_dynamic_array_ref (am->parameters, i));
		// A type without a runtime handle cannot be encoded. The signature is still owned here, so
		// it is freed before the exception leaves.
		if (!t) {
			orvaeg_g_free (sig);
			raise_argument ("requested method token for %s", "OrvaArrayMethod");
		}
		sig->params [i] = t;
	}
	OrvaType *parent = orva_reflection_type_get_handle ((OrvaReflectionType *) am->parent);
	char *name = managed_to_utf8 (am->name);
	for (OrvaegList *l = assembly->array_methods; l; l = l->next) {
		OrvaDynamicArrayMethod *entry = (OrvaDynamicArrayMethod *) l->data;
		// Name, array type and signature must all agree. On a match the newly built name and
		// signature are thrown away and the object takes over the row of the existing entry.
		if (!strcmp (entry->name, name) && orva_metadata_type_equal (entry->parent, parent) &&
		        orva_metadata_signature_equal (entry->sig, sig)) {
			orvaeg_g_free (name);
			orvaeg_g_free (sig);
			am->table_idx = entry->token & 0x00FFFFFF;
			return entry->token;
		}
	}
	// The entry takes ownership of name and sig, which is why they are not freed on this path.
	OrvaDynamicArrayMethod *entry = (OrvaDynamicArrayMethod *) orvaeg_malloc0 (sizeof (OrvaDynamicArrayMethod));
	entry->name = name;
	entry->sig = sig;
	entry->parent = parent;
	entry->token = orva_image_add_memberef_row (
	        assembly, orva_image_typedef_or_ref_full (assembly, parent, TRUE), name, method_encode_signature (assembly, sig));
	assembly->array_methods = orvaeg_g_list_prepend (assembly->array_methods, entry);
	am->table_idx = entry->token & 0x00FFFFFF;
	return entry->token;
}

/* ---- stand-alone signatures ---- */

static guint32
standalone_sig_token (OrvaDynamicImage *assembly, OrvaReflectionSigHelper *helper)
{
	/* A local or field signature has no StandAloneSig row of its own. */
	if (helper->type != 2)
		raise_argument ("requested token for %s", "SignatureHelper (not a method signature)");
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_STANDALONESIG];
	guint32 row = table->next_idx++;
	// Unlike the reference tables, this one gets its row and a value even in a module that is not
	// saved; the blob column then holds 0.
	orva_dynamic_table_alloc_rows (table, table->rows + 1);

	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	guint32 nargs = helper->arguments ? (guint32) orva_array_length (helper->arguments) : 0;
	gint32 cc = helper->call_conv;
	// The convention is brought into a form that a signature can express, and the result is
	// written back to the helper, so a later request sees the adjusted value.
	if ((cc & 3) == 3) {
		helper->call_conv = cc = 1;
	} else if (cc & 0x40) {
		helper->call_conv = cc = cc & 0x20;
	}
	char first;
	// A nonzero cc is a managed call site: 1 gives 0x00 and 0x22 gives 0x25. Zero means an
	// unmanaged one, whose managed enumeration runs one ahead of the signature codes: Cdecl, 2, is
	// written as 1 and StdCall, 3, as 2.
	if (cc)
		first = (char) ((cc & 2) ? ((cc & 0x60) | 5) : (cc & 0x60));
	else
		first = (char) (helper->unmanaged_call_conv - 1);
	sigbuffer_add_byte (&buf, first);
	sigbuffer_add_value (&buf, nargs);
	encode_type_or_void (assembly, (OrvaObject *) helper->return_type, &buf);
	for (guint32 i = 0; i < nargs; ++i) {
		encode_custom_modifiers (assembly, modifiers_at (helper->modreqs, i), modifiers_at (helper->modopts, i), &buf);
		encode_type_or_void (assembly, (OrvaObject *) orva_dynamic_array_ref (helper->arguments, i), &buf);
	}
	guint32 blob = add_blob (assembly, &buf);
	sigbuffer_free (&buf);
	table->values [row * ORVA_STAND_ALONE_SIGNATURE_SIZE] = assembly->save ? blob : 0;
	return ORVA_TOKEN_SIGNATURE | row;
}

/* ---- the token of an object ---- */

/* A runtime member of this image that no builder made: one placeholder row per object. */
static guint32
placeholder_token (OrvaDynamicImage *assembly, OrvaObject *obj, guint32 kind, gint32 *counter)
{
	// The lookup comes first so that repeated requests for one object do not use up another row;
	// the metadata build then has one placeholder per object to replace.
	guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, obj));
	if (!token) {
		token = kind | next_placeholder (counter);
		orva_g_hash_table_insert (assembly->object_tokens, obj, GUINT_TO_POINTER (token));
	}
	return token;
}

// Sorts runtime methods into three cases: an inflated method gets a MemberRef or MethodSpec, a
// method of this image its own token or a placeholder, and a method of another image a MemberRef
// through method_ref_token.
static guint32
runtime_method_token (OrvaDynamicImage *assembly, OrvaObject *obj, OrvaMethod *method, gboolean create_open_instance)
{
	if (method->is_inflated) {
		if (create_open_instance)
			return orva_image_get_methodspec_token (assembly, method);
		OrvaMethod *declaring = ((OrvaMethodInflated *) method)->declaring;
		guint32 parent = orva_image_typedef_or_ref_full (assembly, &method->klass->byval_arg, TRUE);
		// The signature comes from the declaring method, in terms of type parameters; the parent
		// TypeSpec says which instance is meant.
		return orva_image_add_memberef_row (
		        assembly, parent, method->name, method_encode_signature (assembly, orva_method_signature (declaring)));
	}
	if (method->klass->image == &assembly->image && !method->klass->generic_class) {
		// A class made from a builder has methods with real rows in their tokens. wastypebuilder
		// is tested too, so that a class counts even when no builder is attached to it.
		if (class_type_builder (method->klass) || method->klass->wastypebuilder)
			return method->token;
		return placeholder_token (assembly, obj, ORVA_TOKEN_METHOD_DEF, &method_placeholder_row);
	}
	return method_ref_token (assembly, method, create_open_instance);
}

/* A member of a generic type definition this module builds is named through a MemberRef whose
 * parent is the definition instantiated over its own parameters: a saved image read by the loader
 * resolves it in the context of the code using it, where a MethodDef or FieldDef of the open
 * definition would leave that code generic. */
static gboolean
is_generic_definition_builder (OrvaReflectionTypeBuilder *tb)
{
	return tb->generic_params && orva_array_length (tb->generic_params) > 0;
}

static guint32
open_instance_member_token (OrvaDynamicImage *assembly, OrvaObject *member, OrvaReflectionTypeBuilder *tb,
        const char *name, guint32 sig)
{
	// The TypeSpec instantiates the builder over its own parameters and becomes the parent of the
	// row. The token is cached under the member, and it is the callers that look there first,
	// before they encode a signature.
	OrvaError error;
	orva_error_init (&error);
	guint32 parent = create_generic_typespec (assembly, (OrvaObject *) tb, &error);
	raise_error (&error);
	guint32 token = orva_image_add_memberef_row (assembly, parent, name, sig);
	orva_g_hash_table_insert (assembly->object_tokens, member, GUINT_TO_POINTER (token));
	return token;
}

// Shared by method and constructor builders. rmb is changed here, so callers pass a description
// made just for this call.
static guint32
open_instance_method_token (OrvaDynamicImage *assembly, OrvaObject *member, ReflectionMethodBuilder *rmb)
{
	guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, member));
	if (token)
		return token;
	if ((rmb->call_conv & ~0x60) != 0 && (rmb->call_conv & ~0x60) != 5)
		rmb->call_conv &= 0x60;
	guint32 sig = method_builder_encode_signature (assembly, rmb);
	char *name = managed_to_utf8 (rmb->name);
	token = open_instance_member_token (assembly, member, (OrvaReflectionTypeBuilder *) rmb->type, name, sig);
	orvaeg_g_free (name);
	return token;
}

// Three outcomes: a method of a generic definition in this module gets a MemberRef on the open
// instance, another method of this module its MethodDef row, so row 3 gives 0x06000003, and a
// method builder of another module a MemberRef.
static guint32
method_builder_token (OrvaDynamicImage *assembly, OrvaReflectionMethodBuilder *mb, gboolean create_open_instance)
{
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) mb->type;
	if (typebuilder_image (tb) == assembly && is_generic_definition_builder (tb)) {
		ReflectionMethodBuilder rmb;
		reflection_methodbuilder_from_method_builder (&rmb, mb);
		return open_instance_method_token (assembly, &mb->object, &rmb);
	}
	if (typebuilder_image (tb) == assembly)
		return ORVA_TOKEN_METHOD_DEF | (guint32) mb->table_idx;
	(void) create_open_instance;
	guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, mb));
	if (!token) {
		token = orva_image_get_methodref_token_for_methodbuilder (assembly, mb);
		orva_g_hash_table_insert (assembly->object_tokens, mb, GUINT_TO_POINTER (token));
	}
	return token;
}

// Follows the same three cases as method_builder_token. The constructor's name comes from its
// static flag, so there is no managed string to convert in the last case.
static guint32
ctor_builder_token (OrvaDynamicImage *assembly, OrvaReflectionCtorBuilder *cb)
{
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) cb->type;
	if (typebuilder_image (tb) == assembly && is_generic_definition_builder (tb)) {
		ReflectionMethodBuilder rmb;
		reflection_methodbuilder_from_ctor_builder (&rmb, cb);
		return open_instance_method_token (assembly, &cb->object, &rmb);
	}
	if (typebuilder_image (tb) == assembly)
		return ORVA_TOKEN_METHOD_DEF | (guint32) cb->table_idx;
	guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, cb));
	if (token)
		return token;
	ReflectionMethodBuilder rmb;
	reflection_methodbuilder_from_ctor_builder (&rmb, cb);
	guint32 parent = orva_image_typedef_or_ref_full (assembly, orva_reflection_type_get_handle ((OrvaReflectionType *) tb),
	        TRUE);
	token = orva_image_add_memberef_row (assembly, parent, ctor_name (cb), method_builder_encode_signature (assembly, &rmb));
	orva_g_hash_table_insert (assembly->object_tokens, cb, GUINT_TO_POINTER (token));
	return token;
}

// Has one case more than methods: a field of another module's type goes through its runtime field
// when there is one, and otherwise through the builder's name and signature.
static guint32
field_builder_token (OrvaDynamicImage *assembly, OrvaReflectionFieldBuilder *fb)
{
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) fb->typeb;
	if (typebuilder_image (tb) == assembly && is_generic_definition_builder (tb)) {
		guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, fb));
		if (token)
			return token;
		char *name = managed_to_utf8 (fb->name);
		token = open_instance_member_token (assembly, (OrvaObject *) fb, tb, name,
		        field_encode_signature_checked (assembly, fb));
		orvaeg_g_free (name);
		return token;
	}
	if (typebuilder_image (tb) == assembly)
		return ORVA_TOKEN_FIELD_DEF | (guint32) fb->table_idx;
	if (fb->handle)
		return orva_image_get_fieldref_token (assembly, (OrvaObject *) fb, fb->handle);
	/* The field of a type in another module that is not created yet: referenced by name and
	 * signature, as its runtime field would be. */
	guint32 token = GPOINTER_TO_UINT (orva_g_hash_table_lookup (assembly->object_tokens, fb));
	if (token)
		return token;
	char *name = managed_to_utf8 (fb->name);
	guint32 parent = orva_image_typedef_or_ref_full (assembly, orva_reflection_type_get_handle ((OrvaReflectionType *) tb),
	        TRUE);
	token = orva_image_add_memberef_row (assembly, parent, name, field_encode_signature_checked (assembly, fb));
	orvaeg_g_free (name);
	orva_g_hash_table_insert (assembly->object_tokens, fb, GUINT_TO_POINTER (token));
	return token;
}

// A type builder of this module gives its TypeDef row even when it is generic; only one of another
// module goes through the reference path, where a TypeSpec is allowed.
static guint32
type_builder_token (OrvaDynamicImage *assembly, OrvaReflectionTypeBuilder *tb, gboolean create_open_instance)
{
	(void) create_open_instance;
	if (typebuilder_image (tb) != assembly)
		return typedef_or_ref_token (assembly, orva_reflection_type_get_handle ((OrvaReflectionType *) tb), TRUE);
	return ORVA_TOKEN_TYPE_DEF | (guint32) tb->table_idx;
}

// Refuses a Type object that has no runtime type, naming its class in the message, so that no NULL
// type reaches the reference code.
static OrvaType *
type_handle_or_raise (OrvaObject *obj)
{
	OrvaType *type = orva_reflection_type_get_handle ((OrvaReflectionType *) obj);
	if (!type)
		raise_argument ("requested token for %s", obj->vtable->klass->name);
	return type;
}

// Chooses by the object's managed class name and casts to the matching native layout. Most
// branches cache their results, so asking again for the same object usually returns the same
// token. Encoding may raise, so no loader lock may be held.
extern "C" guint32
orva_image_create_token (OrvaDynamicImage *assembly, OrvaObject *obj, gboolean create_open_instance,
        gboolean register_token)
{
	OrvaClass *klass = obj->vtable->klass;
	// The casts below rely on the layout of the core library's classes, so an object of a class
	// from elsewhere is turned away before its name is looked at.
	if (klass->image != orva_defaults.corlib || class_is (klass, "TypeDelegator"))
		orva_raise_exception (
		        orva_get_exception_not_supported ("User defined subclasses of System.Type are not yet supported"));

	guint32 token;
	if (class_is (klass, "MethodBuilder")) {
		token = method_builder_token (assembly, (OrvaReflectionMethodBuilder *) obj, create_open_instance);
	} else if (class_is (klass, "ConstructorBuilder")) {
		token = ctor_builder_token (assembly, (OrvaReflectionCtorBuilder *) obj);
	} else if (class_is (klass, "FieldBuilder")) {
		token = field_builder_token (assembly, (OrvaReflectionFieldBuilder *) obj);
	} else if (class_is (klass, "TypeBuilder")) {
		token = type_builder_token (assembly, (OrvaReflectionTypeBuilder *) obj, create_open_instance);
	} else if (class_is (klass, "OrvaType")) {
		OrvaType *type = ((OrvaReflectionType *) obj)->type;
		OrvaClass *tclass = orva_class_from_orva_type (type);
		// For a generic type definition, create_open_instance decides between two meanings: FALSE
		// names the definition itself, TRUE permits a TypeSpec of it over its own parameters. For
		// other types a TypeSpec is tried in either case.
		gboolean try_typespec = create_open_instance || !tclass->generic_container || type->type == ORVA_TYPE_GENERICINST;
		token = typedef_or_ref_token (assembly, type, try_typespec);
	} else if (class_is (klass, "EnumBuilder") || is_sre_class (klass, "ArrayType") ||
	           is_sre_class (klass, "ByRefType") || is_sre_class (klass, "PointerType")) {
		token = typedef_or_ref_token (assembly, type_handle_or_raise (obj), TRUE);
	} else if (orva_reflection_is_generic_builder_member (obj)) {
		token = orva_image_create_generic_builder_token (assembly, obj);
	} else if (class_is (klass, "OrvaCMethod") || class_is (klass, "OrvaMethod") ||
	           class_is (klass, "OrvaGenericMethod") || class_is (klass, "OrvaGenericCMethod")) {
		token = runtime_method_token (assembly, obj, ((OrvaReflectionMethodRecord *) obj)->method, create_open_instance);
	} else if (class_is (klass, "OrvaField")) {
		OrvaClassField *field = ((OrvaReflectionField *) obj)->field;
		// A runtime field of a plain class in this image gets a placeholder row. One in another
		// image, or in a generic instance, can be named by a MemberRef.
		if (field->parent->image == &assembly->image && !field->parent->generic_class)
			token = placeholder_token (assembly, obj, ORVA_TOKEN_FIELD_DEF, &field_placeholder_row);
		else
			token = orva_image_get_fieldref_token (assembly, obj, field);
	} else if (class_is (klass, "OrvaArrayMethod")) {
		token = array_method_token (assembly, (OrvaReflectionArrayMethod *) obj);
	} else if (class_is (klass, "SignatureHelper")) {
		token = standalone_sig_token (assembly, (OrvaReflectionSigHelper *) obj);
	} else {
		raise_argument ("requested token for %s", klass->name);
	}
	// Registered without replacing, so when two objects share a token, the first one is what it
	// resolves to.
	if (register_token)
		orva_dynamic_image_set_token_object (assembly, token, obj, FALSE);
	return token;
}

/* ---- vararg call sites ---- */

static OrvaMethodSignature *
vararg_site_signature (OrvaMethodSignature *base, guint32 nparams, guint32 nopt)
{
	// Allocated with room for fixed and optional parameters together. base supplies the fixed part
	// for a runtime method; with NULL that part stays zero and the caller fills it from the
	// builder. The types are pointed to, not copied.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_malloc0 (
	        sizeof (OrvaMethodSignature) + sizeof (OrvaType *) * (nparams + nopt));
	if (base) {
		sig->hasthis = base->hasthis;
		sig->explicit_this = base->explicit_this;
		sig->call_convention = base->call_convention;
		sig->generic_param_count = base->generic_param_count;
		sig->ret = base->ret;
		memcpy (sig->params, base->params, sizeof (OrvaType *) * nparams);
	}
	sig->param_count = (guint16) (nparams + nopt);
	// The sentinel position is the index of the first optional argument: two fixed and three
	// optional give param_count 5 and sentinelpos 2.
	sig->sentinelpos = (gint16) nparams;
	return sig;
}

// Reports a null type with FALSE and does not raise, because the caller owns the signature and
// must free it first.
static gboolean
fill_opt_types (OrvaMethodSignature *sig, guint32 from, OrvaArray *opt_param_types)
{
	guint32 nopt = (guint32) orva_array_length (opt_param_types);
	for (guint32 i = 0; i < nopt; ++i) {
		OrvaType *t = orva_reflection_type_get_handle ((OrvaReflectionType *) orva_dynamic_array_ref (opt_param_types, i));
		if (!t)
			return FALSE;
		sig->params [from + i] = t;
	}
	return TRUE;
}

// Each call makes a new MemberRef row, since two call sites of one method may pass different
// optional types. The site's full signature is kept in vararg_aux under the new token, beside the
// object the token stands for.
extern "C" guint32
orva_image_create_method_token (OrvaDynamicImage *assembly, OrvaObject *obj, OrvaArray *opt_param_types)
{
	OrvaClass *klass = obj->vtable->klass;
	guint32 token;
	OrvaMethodSignature *sig;
	if (klass->image == orva_defaults.corlib && (class_is (klass, "OrvaMethod") || class_is (klass, "OrvaCMethod"))) {
		OrvaMethod *method = ((OrvaReflectionMethodRecord *) obj)->method;
		OrvaMethodSignature *old = orva_method_signature (method);
		/* Extra arguments go only to a method that declares them. */
		if (!opt_param_types || old->call_convention != ORVA_CALL_VARARG)
			raise_argument ("requested method token for %s", "a call site without optional types or sentinel");
		guint32 nparams = old->param_count;
		guint32 nopt = (guint32) orva_array_length (opt_param_types);
		sig = vararg_site_signature (old, nparams, nopt);
		if (!fill_opt_types (sig, nparams, opt_param_types)) {
			orvaeg_g_free (sig);
			raise_argument ("requested method token for %s", "a null optional type");
		}
		guint32 parent = orva_image_typedef_or_ref_full (assembly, &method->klass->byval_arg, TRUE);
		// For a runtime method the parent has to be a TypeRef, so the declaring class must be a
		// plain one of another image. TypeDefs and TypeSpecs are refused after the signature has
		// been freed.
		if ((parent & ORVA_TYPEDEFORREF_MASK) != ORVA_TYPEDEFORREF_TYPEREF) {
			orvaeg_g_free (sig);
			raise_argument ("requested method token for %s", "a vararg method of this module");
		}
		// Retags the index for a MemberRef: TypeRef row 6 comes as 6 << 2 | 1 = 25 and becomes 6
		// << 3 | 1 = 49.
		guint32 coded = ((parent >> ORVA_TYPEDEFORREF_BITS) << ORVA_MEMBERREF_PARENT_BITS) | ORVA_MEMBERREF_PARENT_TYPEREF;
		token = add_memberef_row_coded (assembly, coded, method->name, method_encode_signature (assembly, sig));
	} else if (klass->image == orva_defaults.corlib && class_is (klass, "MethodBuilder")) {
		OrvaReflectionMethodBuilder *mb = (OrvaReflectionMethodBuilder *) obj;
		ReflectionMethodBuilder rmb;
		reflection_methodbuilder_from_method_builder (&rmb, mb);
		// Set only in the local description; it makes method_builder_encode_signature add the
		// optional types to the count and write them behind a sentinel.
		rmb.opt_types = opt_param_types;
		if (!(rmb.call_conv & 2) || !array_has_items (opt_param_types))
			raise_argument ("requested method token for %s", "a call site without optional types or sentinel");
		guint32 nparams = rmb.parameters ? (guint32) orva_array_length (rmb.parameters) : 0;
		guint32 nopt = (guint32) orva_array_length (opt_param_types);
		OrvaType *ret = rmb.rtype ? orva_reflection_type_get_handle ((OrvaReflectionType *) rmb.rtype)
		                          : &orva_defaults.void_class->byval_arg;
		sig = vararg_site_signature (NULL, nparams, nopt);
		sig->hasthis = !(rmb.attrs & METHOD_ATTRIBUTE_STATIC);
		sig->explicit_this = (rmb.call_conv & 0x40) ? 1 : 0;
		sig->call_convention = rmb.call_conv & 0x3f;
		sig->generic_param_count = rmb.generic_params ? (guint16) orva_array_length (rmb.generic_params) : 0;
		sig->ret = ret;
		// The checks are collected in ok so that one place can free the signature and raise. The
		// loop stops at the first type without a handle.
		gboolean ok = ret != NULL;
		for (guint32 i = 0; ok && i < nparams; ++i) {
			sig->params [i] = orva_reflection_type_get_handle ((OrvaReflectionType *) orva_dynamic_array_ref (rmb.parameters, i));
			ok = sig->params [i] != NULL;
		}
		if (!ok || !fill_opt_types (sig, nparams, opt_param_types)) {
			orvaeg_g_free (sig);
			raise_argument ("requested method token for %s", "a method builder with a null type");
		}
		guint32 blob = method_builder_encode_signature (assembly, &rmb);
		// The parent of this MemberRef is the method itself, so its own token is needed first.
		// Builders of other modules and methods of generic definitions give a MemberRef token and
		// are refused by the test that follows.
		guint32 parent = orva_image_create_token (assembly, obj, TRUE, TRUE);
		if (token_table (parent) != ORVA_TABLE_METHOD) {
			orvaeg_g_free (sig);
			raise_argument ("requested method token for %s", "a method builder of another module");
		}
		// MethodDef row 4 becomes 4 << 3 | 3 = 35.
		guint32 coded = (token_index (parent) << ORVA_MEMBERREF_PARENT_BITS) | ORVA_MEMBERREF_PARENT_METHODDEF;
		char *name = managed_to_utf8 (rmb.name);
		token = add_memberef_row_coded (assembly, coded, name, blob);
		orvaeg_g_free (name);
	} else {
		raise_argument ("requested method token for %s", klass->name);
	}
	// From here the map holds the signature, so nothing below may free it.
	set_vararg_aux (assembly, token, sig);
	// Replaces an earlier object under this token, unlike the registration in
	// orva_image_create_token.
	orva_dynamic_image_set_token_object (assembly, token, obj, TRUE);
	return token;
}

/* ---- Type objects to runtime types ---- */

static OrvaMethod *get_underlying_system_type;

// Finds the runtime type behind a Type object and, for array, byref and pointer types of the
// emitter, makes it on first use and stores it in the object. It can run managed code through a
// user-defined Type, so call it without the loader lock. Callers must be ready for NULL.
extern "C" OrvaType *
orva_reflection_type_get_handle (OrvaReflectionType *ref)
{
	if (!ref)
		return NULL;
	if (ref->type)
		return ref->type;
	OrvaClass *klass = ref->object.vtable->klass;
	if (klass->image != orva_defaults.corlib || class_is (klass, "TypeDelegator")) {
		if (!get_underlying_system_type)
			get_underlying_system_type =
			        orva_class_get_method_from_name (orva_defaults.systemtype_class, "get_UnderlyingSystemType", 0);
		// The lookup goes through the object's vtable, so a user-defined Type's override of the
		// property is the method that runs.
		OrvaMethod *usertype = orva_object_get_virtual_method (&ref->object, get_underlying_system_type);
		ref = (OrvaReflectionType *) orva_runtime_invoke (usertype, ref, NULL, NULL);
		if (!ref)
			return NULL;
		// The answer is followed for one step only. If it is again a user-defined Type, the result
		// is NULL, so a chain of such types cannot loop here.
		klass = ref->object.vtable->klass;
		if (klass->image != orva_defaults.corlib || class_is (klass, "TypeDelegator"))
			return NULL;
		if (ref->type)
			return ref->type;
	}
	// The element may itself be one of these derived types, so its handle is found by recursion: a
	// byref to an array resolves the array first. An element without a runtime type makes the
	// whole type NULL, and nothing is stored, so a later call tries again.
	if (is_sre_class (klass, "ArrayType")) {
		OrvaReflectionDerivedType *at = (OrvaReflectionDerivedType *) ref;
		OrvaType *base = orva_reflection_type_get_handle ((OrvaReflectionType *) at->element_type);
		if (!base)
			return NULL;
		OrvaClass *eclass = orva_class_from_orva_type (base);
		// Rank 0 stands for a vector such as int[], while a rank of 2 gives a bounded array,
		// int[,].
		OrvaClass *aclass = at->rank == 0 ? orva_array_class_get (eclass, 1) : orva_bounded_array_class_get (eclass, at->rank, TRUE);
		ref->type = &aclass->byval_arg;
		return ref->type;
	}
	if (is_sre_class (klass, "ByRefType")) {
		OrvaReflectionDerivedType *bt = (OrvaReflectionDerivedType *) ref;
		OrvaType *base = orva_reflection_type_get_handle ((OrvaReflectionType *) bt->element_type);
		if (!base)
			return NULL;
		// A class carries both of its forms; this_arg is the byref one, so no new class is needed.
		ref->type = &orva_class_from_orva_type (base)->this_arg;
		return ref->type;
	}
	if (is_sre_class (klass, "PointerType")) {
		OrvaReflectionDerivedType *pt = (OrvaReflectionDerivedType *) ref;
		OrvaType *base = orva_reflection_type_get_handle ((OrvaReflectionType *) pt->element_type);
		if (!base)
			return NULL;
		ref->type = &orva_ptr_class_get (base)->byval_arg;
		return ref->type;
	}
	/* A builder whose runtime type is not set up yet (an OrvaGenericClass gets it when made). */
	return NULL;
}
