/*
 * custom-attrs-values.cpp: custom-attribute blobs decoded against their constructor's signature,
 * attributes constructed by running their constructors, and the attribute queries of reflection
 * objects. Values are decoded within the blob's bounds: a value running past the end is a format
 * error, never a read beyond it.
 */
#include "metadata/reflection/custom-attrs-values.h"
#include "metadata/reflection/reflection-names.h"

#include <stdio.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_array_addr_with_size
#pragma weak orva_runtime_invoke
#pragma weak orva_value_box
#pragma weak orva_field_set_value
#pragma weak orva_string_new_len

#define CATTR_FORMAT_MESSAGE "Binary format of the specified custom attribute was invalid."
// The 0x53 and 0x54 values are kind bytes that open a named argument. The other three are type
// tags standing where an element type code would otherwise be.
#define CATTR_TYPE_ENUM 0x55
#define CATTR_TYPE_SYSTEM_TYPE 0x50
#define CATTR_TYPE_BOXED 0x51
#define CATTR_NAMED_FIELD 0x53
#define CATTR_NAMED_PROPERTY 0x54

/* The module's own attributes (parent row 1 of the Module table). */
static OrvaCustomAttrInfo *
custom_attrs_from_module (OrvaImage *image)
{
	// Callers free the info they get from orva_reflection_get_custom_attrs_info, so a dynamic
	// image's stored info is handed out as a copy.
	if (image->dynamic)
		return orva_custom_attrs_copy ((OrvaCustomAttrInfo *) orva_image_property_lookup (image, image, 4096));
	// A coded index: the row number sits above five tag bits, and tag 7 selects the Module table.
	// Row 1 therefore gives (1 << 5) | 7 = 39.
	return orva_custom_attrs_from_index (image, (1 << 5) | 7);
}

static gboolean
has_ancestor (OrvaClass *klass, OrvaClass *ancestor)
{
	// The equality test makes a class count as its own ancestor, whatever the subclass test says
	// about that case.
	return orva_class_is_subclass_of (klass, ancestor, FALSE) || klass == ancestor;
}

/* ---- value decoding ---- */

typedef struct {
	// Type names found in the blob are resolved against this image.
	OrvaImage *image;
	// One past the blob's last byte; need () measures what is left against it.
	const char *end;
	// The caller's error, shared by the decoding functions. NULL is also a valid decoded value, so
	// after a decode this error is what tells a failure from a null.
	OrvaError *error;
} Decoder;

// Tells whether n more bytes can be read at p, and records a format error if not. An error already
// present is kept, so the first cause is the one reported.
static gboolean
need (Decoder *d, const char *p, size_t n)
{
	// The position is compared first, so the subtraction cannot go negative. Comparing n with the
	// remaining size avoids forming p + n, which could wrap for a large n.
	if (p > d->end || (size_t) (d->end - p) < n) {
		if (orva_error_ok (d->error))
			orva_error_set_generic_error (d->error, "System.Reflection", "CustomAttributeFormatException",
			        "%s", CATTR_FORMAT_MESSAGE);
		return FALSE;
	}
	return TRUE;
}

/* A compressed length as blobs write it, checked against the end. */
static gboolean
read_len (Decoder *d, const char *p, const char **rp, guint32 *len)
{
	// One byte must be there before its top bits can tell how long the length itself is.
	if (!need (d, p, 1))
		return FALSE;
	guint8 b = (guint8) p [0];
	// The top bits give the width: 0 means one byte, 10 means two, anything else is taken as four.
	// For example 81 02 is a two-byte length, (0x01 << 8) | 0x02 = 258.
	size_t n = (b & 0x80) == 0 ? 1 : (b & 0xc0) == 0x80 ? 2 :
	                                                      4;
	if (!need (d, p, n))
		return FALSE;
	*len = orva_metadata_decode_value (p, rp);
	// The bytes the length announces are checked here too, so callers may use or skip len bytes
	// from *rp without another check.
	return need (d, *rp, *len);
}

// The class for a type tag written in a blob, used for boxed values and for the elements of boxed
// arrays. NULL means the code is not one of these simple types.
static OrvaClass *
primitive_class (int code)
{
	switch (code) {
	case ORVA_TYPE_BOOLEAN: return orva_defaults.boolean_class;
	case ORVA_TYPE_CHAR: return orva_defaults.char_class;
	case ORVA_TYPE_I1: return orva_defaults.sbyte_class;
	case ORVA_TYPE_U1: return orva_defaults.byte_class;
	case ORVA_TYPE_I2: return orva_defaults.int16_class;
	case ORVA_TYPE_U2: return orva_defaults.uint16_class;
	case ORVA_TYPE_I4: return orva_defaults.int32_class;
	case ORVA_TYPE_U4: return orva_defaults.uint32_class;
	case ORVA_TYPE_I8: return orva_defaults.int64_class;
	case ORVA_TYPE_U8: return orva_defaults.uint64_class;
	case ORVA_TYPE_R4: return orva_defaults.single_class;
	case ORVA_TYPE_R8: return orva_defaults.double_class;
	case ORVA_TYPE_STRING: return orva_defaults.string_class;
	default: return NULL;
	}
}

// The bytes a value of this type code takes in the blob. Zero means there is no fixed size, which
// sends the decoders to their reference and structure cases.
static int
primitive_size (int t)
{
	switch (t) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1: return 1;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2: return 2;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_R4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U: return 4;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8: return 8;
	default: return 0;
	}
}

// Like need (), this keeps an error that is already set. The format must take exactly one string
// argument.
static void
format_error (Decoder *d, const char *fmt, const char *arg)
{
	if (orva_error_ok (d->error))
		orva_error_set_generic_error (d->error, "System.Reflection", "CustomAttributeFormatException", fmt, arg);
}

/* A type name of the blob resolved against the image. */
static OrvaType *
read_type_name (Decoder *d, const char *p, const char **rp, const char *fail_fmt)
{
	guint32 len;
	if (!read_len (d, p, &p, &len))
		return NULL;
	// Names in the blob carry a length and no terminator, so a terminated copy is made for the
	// lookup.
	char *name = orvaeg_g_strndup (p, len);
	*rp = p + len;
	OrvaType *t = orva_reflection_type_from_name (name, d->image);
	// The error is given its own copy of the name because the local one is freed just below. A
	// NULL return from this function therefore comes with the error set.
	if (!t)
		orva_error_set_type_load_name (d->error, orvaeg_strdup (name), NULL, fail_fmt, name);
	orvaeg_g_free (name);
	return t;
}

static OrvaObject *
type_object (OrvaType *t)
{
	// The object belongs to the domain current at the time of decoding.
	return orva_type_get_object (orva_domain_get (), t);
}

// Declared early because decoding is mutually recursive: load_array decodes reference elements
// through this function, which in turn calls load_array for array values.
static gpointer load_cattr_value (Decoder *d, OrvaType *t, const char *p, const char **rp);

/* The element type of an enumeration, or the type itself. */
static int
underlying_code (OrvaType *t)
{
	// Enumeration values are written as their base type, so an enumeration based on a 32-bit
	// integer is read as four bytes of ORVA_TYPE_I4.
	if (t->type == ORVA_TYPE_VALUETYPE && t->data.klass->enumtype)
		return orva_class_enum_basetype (t->data.klass)->type;
	return t->type;
}

// Decodes a four-byte count and then the elements, by one block copy for fixed-size elements or
// one by one for references. NULL stands for a null array as well as for a failure; the decoder's
// error tells them apart.
static OrvaArray *
load_array (Decoder *d, OrvaClass *eclass, const char *p, const char **rp, gboolean *is_null)
{
	*is_null = FALSE;
	if (!need (d, p, 4))
		return NULL;
	// The count is little-endian and may be unaligned, so it is put together byte by byte: 03 00
	// 00 00 gives 3. The top byte is widened to unsigned first so that the shift by 24 does not
	// run into a sign bit.
	guint32 count = (guint8) p [0] | ((guint8) p [1] << 8) | ((guint8) p [2] << 16) | ((guint32) (guint8) p [3] << 24);
	p += 4;
	// All bits set marks a null array, which differs from a count of 0: that gives an array object
	// with no elements.
	if (count == 0xffffffff) {
		*rp = p;
		*is_null = TRUE;
		return NULL;
	}
	OrvaType *et = &eclass->byval_arg;
	// An array of enumerations takes the code of its base type, so it goes through the block copy
	// below while the array itself keeps the enumeration as its element class.
	int code = underlying_code (et);
	int size = primitive_size (code);
	if (size && code != ORVA_TYPE_I && code != ORVA_TYPE_U) {
		if (!need (d, p, (size_t) count * size))
			return NULL;
		OrvaArray *arr = orva_array_new (orva_domain_get (), eclass, count);
		// An empty array has no element 0 whose address could be taken.
		if (count)
			memcpy (orva_array_addr_with_size (arr, size, 0), p, (size_t) count * size);
		*rp = p + (size_t) count * size;
		return arr;
	}
	// Only the reference kinds that load_cattr_value can decode may pass. Native integers and
	// value types that are not enumerations are refused here.
	if (code != ORVA_TYPE_STRING && code != ORVA_TYPE_CLASS && code != ORVA_TYPE_OBJECT && code != ORVA_TYPE_SZARRAY) {
		char buf [8];
		snprintf (buf, sizeof (buf), "0x%02x", code);
		format_error (d, "Type %s not handled in custom attr array decoding", buf);
		return NULL;
	}
	/* Each element takes at least one byte: a count beyond the blob is malformed. */
	if (!need (d, p, count))
		return NULL;
	OrvaArray *arr = orva_array_new (orva_domain_get (), eclass, count);
	for (guint32 i = 0; i < count; i++) {
		// The cursor p is both input and output, so each element starts where the one before it
		// ended.
		OrvaObject *v = (OrvaObject *) load_cattr_value (d, et, p, &p);
		// A null element is valid, so the error is tested and not the returned pointer.
		if (!orva_error_ok (d->error))
			return NULL;
		OrvaObject **slot = (OrvaObject **) orva_array_addr_with_size (arr, sizeof (gpointer), i);
		// A reference stored in a heap array goes through the write barrier so that the collector
		// learns of it.
		orva_gc_wbarrier_set_arrayref (arr, slot, v);
	}
	*rp = p;
	return arr;
}

/* A raw copy for value types (freed by the caller); the object or NULL for references. */
static gpointer
load_cattr_value (Decoder *d, OrvaType *t, const char *p, const char **rp)
{
	// Tries the fixed-size types first, as a raw copy, and then the reference kinds by type code.
	// The type passed in is the declared one; for an object the blob's own tag replaces it.
	int code = underlying_code (t);
	int size = primitive_size (code);
	*rp = p;
	// An enumeration has already been reduced to its base code. Of the other value types only the
	// core library's DateTime is accepted, as eight raw bytes; primitive_size gives 0 for it, so
	// the size is set by hand.
	if (t->type == ORVA_TYPE_VALUETYPE && !t->data.klass->enumtype) {
		OrvaClass *k = t->data.klass;
		if (k->image == orva_get_corlib () && !strcmp (k->name_space, "System") && !strcmp (k->name, "DateTime"))
			size = 8;
		else {
			format_error (d, "generic valutype %s not handled in custom attr value decoding", k->name);
			return NULL;
		}
	}
	if (size) {
		if (!need (d, p, size))
			return NULL;
		// Eight bytes hold the largest size that can occur here; a shorter value leaves the rest
		// zero.
		gpointer val = orvaeg_malloc0 (8);
		memcpy (val, p, size);
		*rp = p + size;
		return val;
	}
	switch (code) {
	case ORVA_TYPE_STRING: {
		// The null marker must be tested before read_len, which would take 0xff as the start of a
		// four-byte length. With no byte left, need () sets the error and read_len then fails as
		// well, so the result is still NULL. A length of 0 is an empty string, not a null one.
		if (need (d, p, 1) && (guint8) *p == 0xff) {
			*rp = p + 1;
			return NULL;
		}
		guint32 len;
		if (!read_len (d, p, &p, &len))
			return NULL;
		*rp = p + len;
		return orva_string_new_len (orva_domain_get (), p, len);
	}
	// A parameter or member of a class type is read as a type name and becomes a reflection type
	// object. As with strings, 0xff stands for null and is tested before the length is read.
	case ORVA_TYPE_CLASS: {
		if (!need (d, p, 1))
			return NULL;
		if ((guint8) *p == 0xff) {
			*rp = p + 1;
			return NULL;
		}
		OrvaType *rt = read_type_name (d, p, rp, "Could not load type %s while decoding custom attribute");
		return rt ? type_object (rt) : NULL;
	}
	case ORVA_TYPE_SZARRAY: {
		gboolean is_null;
		// For this type code data.klass is the element class, and that is what load_array expects.
		return load_array (d, t->data.klass, p, rp, &is_null);
	}
	// A value declared as object starts with a tag naming its real type, and the rest is decoded
	// as that type. For example the tag ORVA_TYPE_I4 followed by 2a 00 00 00 gives a boxed Int32
	// of 42.
	case ORVA_TYPE_OBJECT: {
		if (!need (d, p, 1))
			return NULL;
		int sub = (guint8) *p++;
		OrvaClass *subc = NULL;
		// An enumeration's tag is followed by its type name and then by the value in its base
		// type. Keeping the enumeration as subc makes the boxed object an enumeration and not a
		// plain integer.
		if (sub == CATTR_TYPE_ENUM) {
			OrvaType *et = read_type_name (d, p, &p, "Could not load type %s while decoding custom attribute");
			if (!et)
				return NULL;
			subc = orva_class_from_orva_type (et);
		} else if (sub == ORVA_TYPE_STRING) {
			// Going through the string case again gives boxed strings the same null and empty
			// handling.
			return load_cattr_value (d, &orva_defaults.string_class->byval_arg, p, rp);
		} else if (sub == CATTR_TYPE_SYSTEM_TYPE) {
			if (!need (d, p, 1))
				return NULL;
			OrvaType *rt = read_type_name (d, p, rp, "Could not load type %s while decoding custom attribute");
			return rt ? type_object (rt) : NULL;
		} else if (sub == ORVA_TYPE_SZARRAY) {
			if (!need (d, p, 1))
				return NULL;
			// A boxed array carries a second tag for its elements, ahead of the count. For example
			// ORVA_TYPE_SZARRAY, ORVA_TYPE_I4, 02 00 00 00 and eight more bytes make an Int32
			// array of length 2.
			int etc = (guint8) *p++;
			OrvaClass *eclass;
			if (etc == CATTR_TYPE_ENUM) {
				// The name of the enumeration comes between the element tag and the count, so p
				// has to move past it before load_array reads the count.
				OrvaType *et = read_type_name (d, p, &p, "Could not load enum type %s while decoding custom attribute");
				if (!et)
					return NULL;
				eclass = orva_class_from_orva_type (et);
			} else if (etc == CATTR_TYPE_BOXED) {
				// With object as the element class, load_array decodes each element through the
				// object case, so each one brings its own tag.
				eclass = orva_defaults.object_class;
			} else if (etc == CATTR_TYPE_SYSTEM_TYPE) {
				eclass = orva_defaults.systemtype_class;
			} else if (primitive_class (etc)) {
				eclass = primitive_class (etc);
			} else {
				char buf [8];
				snprintf (buf, sizeof (buf), "0x%02x", etc);
				format_error (d, "Unknown type %s for object type encoding in custom attr", buf);
				return NULL;
			}
			gboolean is_null;
			return load_array (d, eclass, p, rp, &is_null);
		} else if (sub >= ORVA_TYPE_BOOLEAN && sub <= ORVA_TYPE_R8) {
			// primitive_class has an entry for each code in this range, so subc is set when the
			// value is read below.
			subc = primitive_class (sub);
		} else {
			char buf [8];
			snprintf (buf, sizeof (buf), "0x%02x", sub);
			format_error (d, "Unknown type %s for object type encoding in custom attr", buf);
			return NULL;
		}
		// Decoding with the concrete type yields a raw copy, which is boxed as subc and then
		// released.
		gpointer raw = load_cattr_value (d, &subc->byval_arg, p, rp);
		if (!raw)
			return NULL;
		OrvaObject *boxed = orva_value_box (orva_domain_get (), subc, raw);
		orvaeg_g_free (raw);
		return boxed;
	}
	default: {
		char buf [8];
		snprintf (buf, sizeof (buf), "0x%02x", t->type);
		format_error (d, "Type %s not handled in custom attr value decoding", buf);
		return NULL;
	}
	}
}

static gboolean
is_value_result (OrvaType *t)
{
	// Tells whether a decoded value is a raw block to be freed or an object to be left to the
	// collector. The value type test is there for DateTime, for which primitive_size gives 0.
	return !t->byref && (primitive_size (underlying_code (t)) || t->type == ORVA_TYPE_VALUETYPE);
}

/* The decoded value as an object: value types boxed (the raw copy freed). */
static OrvaObject *
box_result (OrvaType *t, gpointer val)
{
	// References are already objects and pass through unchanged.
	if (!is_value_result (t))
		return (OrvaObject *) val;
	if (!val)
		return NULL;
	OrvaObject *o = orva_value_box (orva_domain_get (), orva_class_from_orva_type (t), val);
	orvaeg_g_free (val);
	return o;
}

/* The head of a named argument: kind, member type and name. FALSE on a malformed blob. */
static gboolean
read_named_head (Decoder *d, const char *p, const char **rp, int *kind, char **name)
{
	// The layout is kind, type, an element type if it is an array, an enumeration's type name,
	// then the member's name. For example 54, ORVA_TYPE_I4, 04 and the letters of Size name a
	// property Size. On success the caller frees *name; on FALSE it has not been set.
	if (!need (d, p, 2))
		return FALSE;
	*kind = (guint8) p [0];
	// The type is read only to find where the name begins. It is not returned, because callers
	// decode the value with the type the member itself declares.
	int type = (guint8) p [1];
	p += 2;
	if (type == ORVA_TYPE_SZARRAY) {
		if (!need (d, p, 1))
			return FALSE;
		// The element type replaces the array type here, so an array of enumerations also reaches
		// the test below and has its type name skipped.
		type = (guint8) *p++;
	}
	guint32 len;
	if (type == CATTR_TYPE_ENUM) {
		if (!read_len (d, p, &p, &len))
			return FALSE;
		// read_len has already checked that these len bytes lie within the blob.
		p += len;
	}
	if (!read_len (d, p, &p, &len))
		return FALSE;
	*name = orvaeg_g_strndup (p, len);
	*rp = p + len;
	return TRUE;
}

static OrvaType *
property_type (OrvaProperty *prop)
{
	// The getter's return type is preferred. Without a getter the setter must exist, which both
	// callers make sure of first; its value is the last parameter, after any index parameters.
	if (prop->get)
		return orva_method_signature (prop->get)->ret;
	OrvaMethodSignature *sig = orva_method_signature (prop->set);
	return sig->params [sig->param_count - 1];
}

/* ---- construction ---- */

enum { ARGS_ON_STACK = 32 };

// Decodes the constructor's arguments by its signature, runs the constructor, then applies the
// named arguments to the new object in blob order. Decoding failures go to error, while an
// exception thrown by the constructor or a setter is raised directly.
static OrvaObject *
create_custom_attr (OrvaImage *image, OrvaMethod *method, const guchar *data, guint32 len, OrvaError *error)
{
	OrvaDomain *domain = orva_domain_get ();
	if (!orva_class_init (method->klass)) {
		orva_error_set_type_load_class (error, method->klass, "Could not initialise the attribute class");
		return NULL;
	}
	// With no blob at all there is nothing to decode, neither arguments nor named members, so the
	// constructor is simply run without parameters.
	if (len == 0) {
		OrvaObject *attr = orva_object_new (domain, method->klass);
		OrvaObject *exc = NULL;
		orva_runtime_invoke (method, attr, NULL, &exc);
		if (exc)
			orva_raise_exception ((OrvaException *) exc);
		return attr;
	}
	// The blob must open with the bytes 01 00. Otherwise the result is NULL with no error set,
	// which callers cannot tell from the error alone.
	if (len < 2 || data [0] != 1 || data [1] != 0)
		return NULL;
	Decoder d = { image, (const char *) data + len, error };
	OrvaMethodSignature *sig = orva_method_signature (method);
	int argc = sig->param_count;
	gpointer stack_args [ARGS_ON_STACK];
	// Up to 32 arguments use the stack array; a longer list gets a heap block, which is released
	// after the call.
	gpointer *params = argc <= ARGS_ON_STACK ? stack_args : (gpointer *) orvaeg_malloc0 (sizeof (gpointer) * argc);
	/* Objects held only by a heap block would be invisible to the collector: keep them in an
	 * object array as well. */
	OrvaArray *keep = argc > ARGS_ON_STACK ? orva_array_new (domain, orva_defaults.object_class, argc) : NULL;
	const char *p = (const char *) data + 2;
	int decoded = 0;
	OrvaObject *attr = NULL, *exc = NULL;
	// decoded counts the arguments that were read completely. If the third one fails it stays at
	// 2, and the clean-up below touches only params [0] and params [1].
	for (; decoded < argc; decoded++) {
		params [decoded] = load_cattr_value (&d, sig->params [decoded], p, &p);
		if (!orva_error_ok (error))
			break;
		// Raw copies are not objects and must stay out of the object array; only references are
		// recorded there.
		if (keep && !is_value_result (sig->params [decoded]))
			orva_gc_wbarrier_set_arrayref (
			        keep, orva_array_addr_with_size (keep, sizeof (gpointer), decoded), (OrvaObject *) params [decoded]);
	}
	// The constructor runs only when all its arguments were decoded. Value types are passed as a
	// pointer to their raw copy, references as the object itself.
	if (orva_error_ok (error)) {
		attr = orva_object_new (domain, method->klass);
		orva_runtime_invoke (method, attr, params, &exc);
	}
	// The blocks are released before the exception is raised, since raising it leaves this
	// function.
	for (int i = 0; i < decoded; i++)
		if (is_value_result (sig->params [i]))
			orvaeg_g_free (params [i]);
	if (params != stack_args)
		orvaeg_g_free (params);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
	if (!orva_error_ok (error))
		return NULL;

	// The constructor has already run by now, so a malformed named part still reports an error but
	// cannot undo what the constructor did.
	if (!need (&d, p, 2))
		return NULL;
	// A two-byte little-endian count, so 02 00 means two named arguments.
	int num_named = (guint8) p [0] | ((guint8) p [1] << 8);
	p += 2;
	for (int j = 0; j < num_named; j++) {
		int kind;
		char *name;
		if (!read_named_head (&d, p, &p, &kind, &name))
			return NULL;
		if (kind == CATTR_NAMED_FIELD) {
			OrvaClassField *field = orva_class_get_field_from_name (method->klass, name);
			if (!field) {
				// The message is formatted while name is still valid; freeing it has to come
				// after.
				format_error (&d, "Could not find a field with name %s", name);
				orvaeg_g_free (name);
				return NULL;
			}
			orvaeg_g_free (name);
			// The declared type of the field decides how many bytes are read, not the type written
			// in the blob.
			gpointer val = load_cattr_value (&d, field->type, p, &p);
			if (!orva_error_ok (error))
				return NULL;
			// The same convention as for constructor arguments: a pointer to the raw copy for
			// value types, the object itself for references.
			orva_field_set_value (attr, field, val);
			if (is_value_result (field->type))
				orvaeg_g_free (val);
		} else if (kind == CATTR_NAMED_PROPERTY) {
			OrvaProperty *prop = orva_class_get_property_from_name (method->klass, name);
			if (!prop) {
				format_error (&d, "Could not find a property with name %s", name);
				orvaeg_g_free (name);
				return NULL;
			}
			// This must precede the call to property_type, which relies on the setter when there
			// is no getter, and the setter is also what gets invoked below.
			if (!prop->set) {
				format_error (&d, "Could not find the setter for %s", name);
				orvaeg_g_free (name);
				return NULL;
			}
			orvaeg_g_free (name);
			OrvaType *pt = property_type (prop);
			gpointer val = load_cattr_value (&d, pt, p, &p);
			if (!orva_error_ok (error))
				return NULL;
			void *pparams [1] = { val };
			// exc is still NULL on entry, because an exception from the constructor or an earlier
			// setter has already been raised.
			orva_runtime_invoke (prop->set, attr, pparams, &exc);
			if (is_value_result (pt))
				orvaeg_g_free (val);
			if (exc)
				orva_raise_exception ((OrvaException *) exc);
		} else {
			orvaeg_g_free (name);
			format_error (&d, "%s", CATTR_FORMAT_MESSAGE);
			return NULL;
		}
	}
	return attr;
}

static gboolean
entry_matches (OrvaCustomAttrEntry *e, OrvaClass *attr_klass)
{
	// A NULL class accepts each entry. With a class given, e->ctor is read, so callers rule out a
	// missing constructor first.
	return !attr_klass || orva_class_is_assignable_from (attr_klass, e->ctor->klass);
}

// Works in two passes: the first counts the matches to size the array, the second runs the
// constructors in table order. On a failure in the second pass the partly filled array is still
// returned, so the error must be checked before the result is used.
extern "C" OrvaArray *
orva_custom_attrs_construct_by_type (OrvaClass *attr_klass, OrvaCustomAttrInfo *cinfo, OrvaError *error)
{
	int n = 0;
	for (int i = 0; i < cinfo->num_attrs; i++) {
		OrvaCustomAttrEntry *e = &cinfo->attrs [i];
		// An entry without a constructor has no class to compare with the filter. With a filter
		// this fails at once, before any constructor has run; without one the entry is counted and
		// reported in the second pass.
		if (!e->ctor) {
			if (attr_klass) {
				orva_error_set_generic_error (error, "System", "TypeLoadException", "%s",
				        "The attribute's constructor could not be loaded");
				return NULL;
			}
			n++;
			continue;
		}
		if (entry_matches (e, attr_klass))
			n++;
	}
	OrvaClass *eclass = orva_defaults.attribute_class ? orva_defaults.attribute_class : orva_defaults.object_class;
	OrvaArray *result = orva_array_new (orva_domain_get (), eclass, (uintptr_t) n);
	int k = 0;
	for (int i = 0; i < cinfo->num_attrs; i++) {
		OrvaCustomAttrEntry *e = &cinfo->attrs [i];
		// Reached only without a filter, after the attributes ahead of this entry have been
		// constructed.
		if (!e->ctor) {
			orva_error_set_generic_error (error, "System", "TypeLoadException", "%s",
			        "The attribute's constructor could not be loaded");
			break;
		}
		if (!entry_matches (e, attr_klass))
			continue;
		OrvaObject *attr = create_custom_attr (cinfo->image, e->ctor, e->data, e->data_size, error);
		if (!orva_error_ok (error))
			break;
		// k moves only for matches, so the array has no gaps for skipped entries: if the second of
		// three does not match, the first and third land in slots 0 and 1.
		orva_gc_wbarrier_set_arrayref (result, orva_array_addr_with_size (result, sizeof (gpointer), k), attr);
		k++;
	}
	return result;
}

extern "C" OrvaArray *
orva_custom_attrs_construct (OrvaCustomAttrInfo *cinfo)
{
	OrvaError error;
	orva_error_init (&error);
	OrvaArray *res = orva_custom_attrs_construct_by_type (NULL, cinfo, &error);
	// For callers with no way to report an error: a decoding or loading failure stops the program
	// here.
	orvaeg_assert (orva_error_ok (&error));
	return res;
}

extern "C" OrvaObject *
orva_custom_attrs_get_attr_checked (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass, OrvaError *error)
{
	if (!ainfo)
		return NULL;
	int found = -1;
	for (int i = 0; i < ainfo->num_attrs; i++) {
		OrvaMethod *ctor = ainfo->attrs [i].ctor;
		// Entries whose constructor is missing are passed over, not reported. The first match in
		// table order wins, and it is the only attribute that gets constructed.
		if (ctor && has_ancestor (ctor->klass, attr_klass)) {
			found = i;
			break;
		}
	}
	if (found < 0)
		return NULL;
	OrvaCustomAttrEntry *e = &ainfo->attrs [found];
	return create_custom_attr (ainfo->image, e->ctor, e->data, e->data_size, error);
}

extern "C" OrvaObject *
orva_custom_attrs_get_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass)
{
	OrvaError error;
	orva_error_init (&error);
	OrvaObject *res = orva_custom_attrs_get_attr_checked (ainfo, attr_klass, &error);
	// NULL can mean there is no such attribute, so that passes; only a recorded error trips the
	// assertion.
	orvaeg_assert (orva_error_ok (&error));
	return res;
}

/* ---- decoding without running code ---- */

extern "C" void
orva_reflection_create_custom_attr_data_args (OrvaImage *image, OrvaMethod *method, const guchar *data, guint32 len,
        OrvaArray **typed_args, OrvaArray **named_args,
        OrvaCustomAttrNamedArgInfo **named_arg_info, OrvaError *error)
{
	*typed_args = NULL;
	*named_args = NULL;
	*named_arg_info = NULL;
	if (!orva_class_init (method->klass)) {
		orva_error_set_type_load_class (error, method->klass, "Could not initialise the attribute class");
		return;
	}
	// The outputs stay NULL and no error is set here.
	// orva_reflection_resolve_custom_attribute_data tests for just this case.
	if (len < 2 || data [0] != 1 || data [1] != 0)
		return;
	OrvaDomain *domain = orva_domain_get ();
	Decoder d = { image, (const char *) data + len, error };
	OrvaMethodSignature *sig = orva_method_signature (method);
	const char *p = (const char *) data + 2;
	// The outputs are assigned only at the very end, so a failure part way leaves all three NULL.
	OrvaArray *typed = orva_array_new (domain, orva_defaults.object_class, sig->param_count);
	for (int i = 0; i < sig->param_count; i++) {
		gpointer val = load_cattr_value (&d, sig->params [i], p, &p);
		if (!orva_error_ok (error))
			return;
		// Each raw copy is boxed and freed at once, so no separate clean-up of arguments is needed
		// when a later one fails.
		OrvaObject *o = box_result (sig->params [i], val);
		orva_gc_wbarrier_set_arrayref (typed, orva_array_addr_with_size (typed, sizeof (gpointer), i), o);
	}
	if (!need (&d, p, 2))
		return;
	int num_named = (guint8) p [0] | ((guint8) p [1] << 8);
	p += 2;
	OrvaArray *named = orva_array_new (domain, orva_defaults.object_class, num_named);
	// At least one entry is allocated, even for no named arguments. The zero fill matters:
	// whichever of prop and field is left NULL tells the reader which kind of member an entry
	// describes. On success the caller owns this block.
	OrvaCustomAttrNamedArgInfo *info =
	        (OrvaCustomAttrNamedArgInfo *) orvaeg_malloc0 (sizeof (OrvaCustomAttrNamedArgInfo) * (num_named ? num_named : 1));
	for (int j = 0; j < num_named; j++) {
		int kind;
		char *name = NULL;
		OrvaType *t = NULL;
		if (!read_named_head (&d, p, &p, &kind, &name))
			goto fail;
		if (kind == CATTR_NAMED_PROPERTY) {
			OrvaProperty *prop = orva_class_get_property_from_name (method->klass, name);
			orvaeg_g_free (name);
			// A property that is missing or has no setter counts as a malformed blob here, and
			// gets the general message set at the fail label.
			if (!prop || !prop->set)
				goto fail;
			t = property_type (prop);
			info [j].type = t;
			info [j].prop = prop;
		} else if (kind == CATTR_NAMED_FIELD) {
			OrvaClassField *field = orva_class_get_field_from_name (method->klass, name);
			orvaeg_g_free (name);
			if (!field)
				goto fail;
			// The declared type is used twice: to decode the value and, through info, as the
			// argument type shown to managed code.
			t = field->type;
			info [j].type = t;
			info [j].field = field;
		} else {
			orvaeg_g_free (name);
			goto fail;
		}
		gpointer val = load_cattr_value (&d, t, p, &p);
		// The decoder has already set a specific error, so only the block has to be released.
		if (!orva_error_ok (error)) {
			orvaeg_g_free (info);
			return;
		}
		OrvaObject *o = box_result (t, val);
		orva_gc_wbarrier_set_arrayref (named, orva_array_addr_with_size (named, sizeof (gpointer), j), o);
	}
	*typed_args = typed;
	*named_args = named;
	*named_arg_info = info;
	return;
fail:
	orvaeg_g_free (info);
	// read_named_head may have recorded an error before the jump; the general message is set only
	// when there is none.
	if (orva_error_ok (error))
		orva_error_set_generic_error (error, "System.Reflection", "CustomAttributeFormatException", "%s",
		        CATTR_FORMAT_MESSAGE);
}

/* ---- reflection objects ---- */

static gboolean
class_is (OrvaClass *klass, const char *name_space, const char *name)
{
	// The core library test keeps a class of the same names in another image from matching.
	return klass->image == orva_get_corlib () && !strcmp (klass->name, name) && !strcmp (klass->name_space, name_space);
}

// Only the start of the managed object is described: the native pointer directly after the object
// header. The managed class must keep that field first.
typedef struct {
	OrvaObject object;
	OrvaAssembly *assembly;
} ReflAssemblyHead;
typedef struct {
	OrvaObject object;
	OrvaImage *image;
} ReflModuleHead;

// NULL until a function is installed; until then builder objects yield no attribute info.
static OrvaCustomAttrsOfBuilder builder_cattrs;

extern "C" void
orva_reflection_install_builder_cattrs (OrvaCustomAttrsOfBuilder func)
{
	builder_cattrs = func;
}

// Picks the metadata lookup by the managed class of obj. NULL can mean no attributes, an
// unsupported object or a loading failure, so callers consult the loader's last error. An info
// that is returned must be freed by the caller.
extern "C" OrvaCustomAttrInfo *
orva_reflection_get_custom_attrs_info (OrvaObject *obj)
{
	OrvaClass *klass = obj->vtable->klass;
	const char *n = klass->name;
	if (klass == orva_defaults.orvatype_class) {
		OrvaType *t = ((OrvaReflectionType *) obj)->type;
		OrvaClass *k = orva_class_from_orva_type (t);
		return k ? orva_custom_attrs_from_class (k) : NULL;
	}
	if (class_is (klass, "System.Reflection", "Assembly") || !strcmp (n, "OrvaAssembly"))
		return orva_custom_attrs_from_assembly (((ReflAssemblyHead *) obj)->assembly);
	if (class_is (klass, "System.Reflection", "Module") || !strcmp (n, "OrvaModule"))
		return custom_attrs_from_module (((ReflModuleHead *) obj)->image);
	if (class_is (klass, "System.Reflection", "OrvaProperty")) {
		OrvaReflectionProperty *m = (OrvaReflectionProperty *) obj;
		return orva_custom_attrs_from_property (m->klass, m->property);
	}
	if (class_is (klass, "System.Reflection", "OrvaEvent")) {
		OrvaReflectionEvent *m = (OrvaReflectionEvent *) obj;
		return orva_custom_attrs_from_event (m->klass, m->event);
	}
	if (class_is (klass, "System.Reflection", "OrvaField")) {
		OrvaReflectionField *f = (OrvaReflectionField *) obj;
		return orva_custom_attrs_from_field (f->klass, f->field);
	}
	// Methods and constructors, generic or not, are read through the same structure, so one cast
	// serves all four classes.
	if (class_is (klass, "System.Reflection", "OrvaMethod") || class_is (klass, "System.Reflection", "OrvaCMethod") ||
	        class_is (klass, "System.Reflection", "OrvaGenericMethod") ||
	        class_is (klass, "System.Reflection", "OrvaGenericCMethod"))
		return orva_custom_attrs_from_method (((OrvaReflectionMethod *) obj)->method);
	if (class_is (klass, "System.Reflection", "ParameterInfo") || !strcmp (n, "OrvaParameterInfo")) {
		OrvaReflectionParameter *param = (OrvaReflectionParameter *) obj;
		// A parameter has no native handle of its own here; it is found through the member that
		// owns it and its position.
		OrvaObject *member = param->MemberImpl;
		OrvaMethod *method = NULL;
		if (member) {
			OrvaClass *mk = member->vtable->klass;
			if (class_is (mk, "System.Reflection", "OrvaMethod") || class_is (mk, "System.Reflection", "OrvaCMethod") ||
			        class_is (mk, "System.Reflection", "OrvaGenericMethod") ||
			        class_is (mk, "System.Reflection", "OrvaGenericCMethod")) {
				method = ((OrvaReflectionMethod *) member)->method;
			} else if (class_is (mk, "System.Reflection", "OrvaProperty")) {
				OrvaProperty *prop = ((OrvaReflectionProperty *) member)->property;
				// A property's index parameters belong to its accessors. The getter is preferred,
				// and the setter serves a property that can only be written.
				method = prop->get ? prop->get : prop->set;
			}
		}
		if (!method) {
			char *msg = orvaeg_g_strdup_printf ("Custom attributes on a ParamInfo with member %s are not supported",
			        member ? member->vtable->klass->name : "(null)");
			// The message is released once the exception has been created, ahead of the raise that
			// leaves this function.
			OrvaException *ex = orva_exception_from_name_msg (orva_get_corlib (), "System", "NotSupportedException", msg);
			orvaeg_g_free (msg);
			orva_raise_exception (ex);
		}
		// Positions count from 0, while index 0 in the metadata stands for the return value. The
		// first parameter is therefore looked up as 1.
		return orva_custom_attrs_from_param (method, (guint32) (param->PositionImpl + 1));
	}
	/* The builders of reflection emit answer from their own attribute arrays. */
	if (builder_cattrs && klass->image == orva_defaults.corlib && !strcmp (klass->name_space, "System.Reflection.Emit"))
		return builder_cattrs (obj);
	return NULL;
}

extern "C" OrvaArray *
orva_reflection_get_custom_attrs_by_type (OrvaObject *obj, OrvaClass *attr_klass, OrvaError *error)
{
	OrvaCustomAttrInfo *cinfo = orva_reflection_get_custom_attrs_info (obj);
	if (cinfo) {
		OrvaArray *res = orva_custom_attrs_construct_by_type (attr_klass, cinfo, error);
		orva_custom_attrs_free (cinfo);
		return res;
	}
	// NULL with no error set means the loader failed, and the caller has to look there. Without a
	// loader error the object simply has no attributes and gets an empty array.
	if (orva_loader_get_last_error ())
		return NULL;
	OrvaClass *eclass = orva_defaults.attribute_class ? orva_defaults.attribute_class : orva_defaults.object_class;
	return orva_array_new (orva_domain_get (), eclass, 0);
}

extern "C" OrvaArray *
orva_reflection_get_custom_attrs (OrvaObject *obj)
{
	OrvaError error;
	orva_error_init (&error);
	OrvaArray *res = orva_reflection_get_custom_attrs_by_type (obj, NULL, &error);
	orva_error_raise_exception (&error);
	return res;
}

/* ---- internal calls ---- */

/* System.OrvaCustomAttrs::GetCustomAttributesInternal (object, Type attributeType, bool pseudoAttrs). */
extern "C" OrvaArray *
custom_attrs_get_by_type (OrvaObject *obj, OrvaReflectionType *attr_type, gboolean pseudo_attrs)
{
	(void) pseudo_attrs;
	// No attribute type means no filter.
	OrvaClass *attr_klass = attr_type ? orva_class_from_orva_type (attr_type->type) : NULL;
	if (attr_klass && !orva_class_init (attr_klass))
		orva_raise_exception (orva_class_get_exception_for_failure (attr_klass));
	OrvaError error;
	orva_error_init (&error);
	OrvaArray *res = orva_reflection_get_custom_attrs_by_type (obj, attr_klass, &error);
	if (!orva_error_ok (&error))
		orva_error_raise_exception (&error);
	// The error was clear, so a NULL result comes from the loader. Its error is turned into an
	// exception and cleared before the raise, or it would show up again in a later, unrelated
	// call.
	if (!res) {
		OrvaException *ex = orva_loader_error_prepare_exception (orva_loader_get_last_error ());
		orva_loader_clear_error ();
		orva_raise_exception (ex);
	}
	return res;
}

/* System.OrvaCustomAttrs::IsDefinedInternal (object, Type attributeType). */
extern "C" gboolean
custom_attrs_defined_internal (OrvaObject *obj, OrvaReflectionType *attr_type)
{
	OrvaClass *attr_klass = orva_class_from_orva_type (attr_type->type);
	orva_class_init (attr_klass);
	OrvaCustomAttrInfo *cinfo = orva_reflection_get_custom_attrs_info (obj);
	// No info is either a plain no or a loading failure; the latter is raised so that it is not
	// mistaken for a missing attribute.
	if (!cinfo) {
		OrvaLoaderError *err = orva_loader_get_last_error ();
		if (err) {
			OrvaException *ex = orva_loader_error_prepare_exception (err);
			orva_loader_clear_error ();
			orva_raise_exception (ex);
		}
		return FALSE;
	}
	// Only the entries are searched; no attribute is constructed and none of its code runs.
	gboolean found = orva_custom_attrs_has_attr (cinfo, attr_klass);
	orva_custom_attrs_free (cinfo);
	return found;
}

/* ---- CustomAttributeData ---- */

/* System.Reflection.CustomAttributeData and the two argument structures (corlib/LAYOUTS.md). */
typedef struct {
	// Field order and sizes must follow the managed class, since objects of that class are written
	// through this structure.
	OrvaObject object;
	OrvaObject *ctor_info;
	OrvaObject *assembly;
	gpointer data;
	guint32 data_length;
	OrvaObject *ctor_args;
	OrvaObject *named_args;
} OrvaCustomAttributeDataObject;

// The contents of a value type, so there is no object header. Instances are filled on the stack
// and copied into an object by orva_value_box.
typedef struct {
	OrvaObject *argument_type;
	OrvaObject *value;
} OrvaCattrTypedArg;

typedef struct {
	OrvaCattrTypedArg typed_argument;
	OrvaObject *member_info;
} OrvaCattrNamedArg;

// Holds with four-byte pointers: an eight-byte object header plus six fields of four bytes make
// 32.
static_assert (sizeof (OrvaCustomAttributeDataObject) == 32, "System.Reflection.CustomAttributeData layout");


// Builds one data object per entry without decoding or running anything. Arguments are worked out
// later by orva_reflection_resolve_custom_attribute_data, from the blob pointer and length stored
// here.
extern "C" OrvaArray *
orva_reflection_get_custom_attrs_data (OrvaObject *obj)
{
	static OrvaClass *data_class;
	if (!data_class)
		data_class = orva_class_from_name (orva_get_corlib (), "System.Reflection", "CustomAttributeData");
	orvaeg_assert (data_class);
	OrvaDomain *domain = orva_domain_get ();
	OrvaCustomAttrInfo *cinfo = orva_reflection_get_custom_attrs_info (obj);
	if (!cinfo)
		return orva_array_new (domain, data_class, 0);
	// Each data object refers to its assembly, so the image must belong to one.
	orvaeg_assert (cinfo->image->assembly);
	OrvaObject *assembly = orva_assembly_get_object (domain, cinfo->image->assembly);
	OrvaArray *res = orva_array_new (domain, data_class, cinfo->num_attrs);
	for (int i = 0; i < cinfo->num_attrs; i++) {
		OrvaCustomAttrEntry *e = &cinfo->attrs [i];
		OrvaCustomAttributeDataObject *d = (OrvaCustomAttributeDataObject *) orva_object_new (domain, data_class);
		orva_gc_wbarrier_set_field (&d->object, &d->ctor_info, orva_method_get_object (domain, e->ctor, NULL));
		orva_gc_wbarrier_set_field (&d->object, &d->assembly, assembly);
		// Only the pointer is stored, not the bytes. The blob has to outlive cinfo, which is freed
		// at the end of this function.
		d->data = (gpointer) e->data;
		d->data_length = e->data_size;
		orva_gc_wbarrier_set_arrayref (res, orva_array_addr_with_size (res, sizeof (gpointer), i), &d->object);
	}
	orva_custom_attrs_free (cinfo);
	return res;
}

static OrvaClass *
cattr_arg_class (const char *name)
{
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System.Reflection", name);
	// The core library has to define these classes; without them no result could be built.
	orvaeg_assert (klass);
	return klass;
}

/* The typed and named arguments of one attribute, as boxed CustomAttributeTypedArgument and
 * CustomAttributeNamedArgument values. */
extern "C" void
orva_reflection_resolve_custom_attribute_data (OrvaReflectionMethod *ctor, OrvaObject *assembly, gpointer data,
        guint32 len, OrvaArray **ctor_args, OrvaArray **named_args)
{
	*ctor_args = NULL;
	*named_args = NULL;
	// An empty blob has no arguments, and both outputs are left NULL.
	if (!len)
		return;
	OrvaMethod *method = ctor->method;
	if (!orva_class_init (method->klass))
		orva_raise_exception (orva_class_get_exception_for_failure (method->klass));
	OrvaImage *image = ((ReflAssemblyHead *) assembly)->assembly->image;
	OrvaError error;
	orva_error_init (&error);
	OrvaArray *typed = NULL, *named = NULL;
	OrvaCustomAttrNamedArgInfo *info = NULL;
	orva_reflection_create_custom_attr_data_args (image, method, (const guchar *) data, len, &typed, &named, &info,
	        &error);
	if (!orva_error_ok (&error))
		orva_error_raise_exception (&error);
	// Resolving type names can leave an error with the loader that the decoder's error does not
	// show, so both are checked.
	if (orva_loader_get_last_error ()) {
		OrvaException *ex = orva_loader_error_prepare_exception (orva_loader_get_last_error ());
		orva_loader_clear_error ();
		orva_raise_exception (ex);
	}
	// Without an error this is the case of a blob lacking its opening bytes 01 00; info is NULL
	// then too, so there is nothing to free.
	if (!typed)
		return;
	static OrvaClass *typed_class, *named_class;
	// Both classes are looked up together, so testing the first one covers the second.
	if (!typed_class) {
		typed_class = cattr_arg_class ("CustomAttributeTypedArgument");
		named_class = cattr_arg_class ("CustomAttributeNamedArgument");
	}
	OrvaDomain *domain = orva_domain_get ();
	OrvaMethodSignature *sig = orva_method_signature (method);
	for (int i = 0; i < sig->param_count; i++) {
		OrvaObject **slot = (OrvaObject **) orva_array_addr_with_size (typed, sizeof (gpointer), i);
		// The arrays are converted in place: the decoded value is read from its slot into arg
		// before the boxed pair replaces it. The type is the parameter's declared one, so an
		// object parameter holding an Int32 is still listed as object.
		OrvaCattrTypedArg arg = { orva_type_get_object (domain, sig->params [i]), *slot };
		orva_gc_wbarrier_set_arrayref (typed, slot, orva_value_box (domain, typed_class, &arg));
	}
	for (guint32 j = 0; j < orva_array_length (named); j++) {
		OrvaObject **slot = (OrvaObject **) orva_array_addr_with_size (named, sizeof (gpointer), j);
		OrvaCattrNamedArg arg;
		arg.typed_argument.argument_type = orva_type_get_object (domain, info [j].type);
		arg.typed_argument.value = *slot;
		// Exactly one of prop and field was filled in for each entry, so a NULL prop means the
		// member is a field.
		arg.member_info = info [j].prop ? orva_property_get_object (domain, info [j].prop->parent, info [j].prop) : orva_field_get_object (domain, info [j].field->parent, info [j].field);
		orva_gc_wbarrier_set_arrayref (named, slot, orva_value_box (domain, named_class, &arg));
	}
	// The block came from the decoding call and is needed only for the loop above; the arrays are
	// what the caller receives.
	orvaeg_g_free (info);
	*ctor_args = typed;
	*named_args = named;
}
