/*
 * custom-attrs-encode.cpp: CustomAttributeBuilder's value blob: the prolog, the constructor
 * arguments under their parameter types, then the named properties and fields. The blob must
 * read back through the attribute decoder, so every value that has no blob form is refused with
 * ArgumentException rather than written in a shape the decoder would misread.
 */
#include <string.h>

#include "metadata/emit/custom-attrs-encode.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"

namespace {

/* The blob being written: every write first makes room for all of itself. */
struct Blob {
	// Heap memory that blob_room may move, so a pointer into it is valid only until the next
	// write.
	char *buf;
	guint32 pos;
	guint32 size;
	// Belongs to the caller and doubles as the stop flag: once it is set, the loops end and the
	// finished buffer is thrown away.
	OrvaError *error;
};

void
blob_room (Blob *b, guint32 n)
{
	// Ten spare bytes are kept beyond each request, and the sum is taken in 64 bits so that it
	// cannot wrap. With size 256 and pos 240, 4 bytes fit (254 < 256), while 6 bytes reach 256 and
	// grow the buffer to 2 * 256 + 6 + 10 = 528.
	if ((guint64) b->pos + n + 10 < b->size)
		return;
	guint64 size = (guint64) b->size * 2 + n + 10;
	b->buf = (char *) orvaeg_realloc (b->buf, (gsize) size);
	b->size = (guint32) size;
}

void
blob_byte (Blob *b, guint8 v)
{
	blob_room (b, 1);
	b->buf [b->pos++] = (char) v;
}

void
blob_mem (Blob *b, const void *p, guint32 n)
{
	blob_room (b, n);
	// An empty write may come with a null pointer, which memcpy does not allow even for length 0.
	if (n)
		memcpy (b->buf + b->pos, p, n);
	b->pos += n;
}

void
blob_value (Blob *b, guint32 v)
{
	// An ECMA-335 compressed integer takes one, two or four bytes, so room for the longest is made
	// first. A length of 5 takes one byte and 200 takes two; the position advances by what the
	// encoder really wrote.
	blob_room (b, 4);
	char *p = b->buf + b->pos;
	orva_metadata_encode_value (v, p, &p);
	b->pos = (guint32) (p - b->buf);
}

/* A counted UTF-8 string, its length in bytes. */
void
blob_counted (Blob *b, const char *s)
{
	// An empty string becomes the single length byte 0, which keeps it distinct from the 0xff that
	// the callers write for a null string.
	guint32 len = (guint32) strlen (s);
	blob_value (b, len);
	blob_mem (b, s, len);
}

gboolean
failed (Blob *b)
{
	return !orva_error_ok (b->error);
}

gboolean
is_type_object (OrvaObject *obj)
{
	// Subclasses of Type count as well. The object must not be null, which both callers have ruled
	// out beforehand.
	return orva_class_is_assignable_from (orva_defaults.systemtype_class, orva_object_get_class (obj));
}

/* How a blob names a type: assembly-qualified unless the type lives in an assembly being built. */
char *
type_get_qualified_name (OrvaType *type)
{
	// The name comes back on the heap for the caller to free. A type without a class cannot be
	// traced to an assembly and gets the plain reflection format.
	OrvaClass *klass = orva_class_from_orva_type (type);
	if (!klass)
		return orva_type_get_name_full (type, ORVA_TYPE_NAME_FORMAT_REFLECTION);
	OrvaAssembly *ta = klass->image ? klass->image->assembly : NULL;
	// For an assembly still being built the name is not assembly-qualified; generic definitions
	// and instances use the full-name format, other types the reflection format.
	if (ta && ta->dynamic) {
		if (klass->generic_class || klass->generic_container)
			return orva_type_get_name_full (type, ORVA_TYPE_NAME_FORMAT_FULL_NAME);
		return orva_type_get_name_full (type, ORVA_TYPE_NAME_FORMAT_REFLECTION);
	}
	return orva_type_get_name_full (type, ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED);
}

void
blob_type_name (Blob *b, OrvaType *type)
{
	char *name = type_get_qualified_name (type);
	blob_counted (b, name);
	orvaeg_g_free (name);
}

/* The runtime type of a Type object; NULL with ArgumentException when it has none. */
OrvaType *
type_of_type_object (Blob *b, OrvaObject *obj)
{
	OrvaType *t = orva_reflection_type_get_handle ((OrvaReflectionType *) obj);
	if (!t)
		orva_error_set_argument (b->error, "value", "The Type in the attribute has no runtime type.");
	return t;
}

// Declared early because values nest: an object value may hold an array whose elements are objects
// again. A value comes either as an object in arg (boxed for value types) or, for array elements
// stored inline, as raw pointing at the element's bytes with arg NULL.
void encode_cattr_value (Blob *b, OrvaType *type, OrvaObject *arg, const char *raw);

void
encode_szarray (Blob *b, OrvaType *type, OrvaArray *arr)
{
	// A null array is written as the count 0xffffffff, so it reads back differently from an empty
	// one, whose count is 0.
	if (!arr) {
		blob_mem (b, "\xff\xff\xff\xff", 4);
		return;
	}
	guint32 len = orva_array_length (arr);
	// The count is split by hand so that it is little-endian on any host: 300 gives 2c 01 00 00.
	guint8 count [4] = { (guint8) len, (guint8) (len >> 8), (guint8) (len >> 16), (guint8) (len >> 24) };
	blob_mem (b, count, 4);
	// The element class as declared, which may differ from the array's own element class fetched
	// next. Encoding follows the declared one where it can, as the decoder goes by that.
	OrvaClass *eclass = type->data.klass ? type->data.klass : orva_defaults.object_class;
	OrvaClass *aclass = orva_object_get_class ((OrvaObject *) arr)->element_class;
	if (eclass == orva_defaults.object_class && aclass->valuetype) {
		gint32 stride = orva_class_array_element_size (aclass);
		for (guint32 i = 0; i < len && !failed (b); ++i)
			encode_cattr_value (b, &aclass->byval_arg, NULL, (const char *) arr->vector + (gsize) i * stride);
	} else if (eclass->valuetype && aclass->valuetype) {
		// Arrays with equal element sizes are interchangeable here: a uint[] passes for a declared
		// int[] because both strides are 4, but a short[] with stride 2 is refused, since stepping
		// by 4 would run past its end.
		gint32 stride = orva_class_array_element_size (eclass);
		/* Elements read under the declared type must lie where the declared stride puts them. */
		if (stride != orva_class_array_element_size (aclass)) {
			orva_error_set_argument (b->error, "value", "The array's elements are not of the declared type %s.",
			        eclass->name);
			return;
		}
		for (guint32 i = 0; i < len && !failed (b); ++i)
			encode_cattr_value (b, &eclass->byval_arg, NULL, (const char *) arr->vector + (gsize) i * stride);
	} else if (aclass->valuetype) {
		/* Raw values are no references to read. */
		orva_error_set_argument (b->error, "value", "An array of %s where an array of %s is expected.", aclass->name,
		        eclass->name);
	} else {
		// Reference elements go through the declared element type one by one, so each null string
		// is written as 0xff and each object element carries its own tag. The loop stops at the
		// first element that is refused.
		for (guint32 i = 0; i < len && !failed (b); ++i)
			encode_cattr_value (b, &eclass->byval_arg, orva_dynamic_array_ref (arr, i), NULL);
	}
}

/* The tag of an array element class inside an object-typed value. */
void
encode_element_tag (Blob *b, OrvaClass *eclass)
{
	// Enums are tested first because their tag must be followed by the enum's name; from that name
	// a reader learns the width of the values.
	if (eclass->enumtype) {
		blob_byte (b, ORVA_TYPE_ENUM);
		blob_type_name (b, &eclass->byval_arg);
	} else if (orva_class_is_assignable_from (orva_defaults.systemtype_class, eclass)) {
		blob_byte (b, 0x50);
	} else if (eclass->byval_arg.type == ORVA_TYPE_OBJECT) {
		blob_byte (b, 0x51);
	} else if ((eclass->byval_arg.type >= ORVA_TYPE_BOOLEAN && eclass->byval_arg.type <= ORVA_TYPE_STRING)) {
		// Relies on the element codes from ORVA_TYPE_BOOLEAN to ORVA_TYPE_STRING being contiguous:
		// the primitives and string are their own tag. An array element class lies outside this
		// range, so arrays of arrays end in the error below.
		blob_byte (b, eclass->byval_arg.type);
	} else {
		orva_error_set_argument (b->error, "value", "An array of %s cannot be an attribute argument.", eclass->name);
	}
}

// An object-typed value must describe itself, as its declared type says nothing about the content.
// Each branch writes a tag for the runtime type and then the value as if it had been declared with
// that type; a boxed int 5 becomes the I4 tag and the four bytes of 5.
void
encode_object_value (Blob *b, OrvaObject *arg)
{
	if (!arg) {
		// There is no tag for a bare null, so it is written as a null string: the string tag
		// followed by the 0xff null marker.
		blob_byte (b, ORVA_TYPE_STRING);
		blob_byte (b, 0xff);
		return;
	}
	OrvaClass *klass = orva_object_get_class (arg);
	if (is_type_object (arg)) {
		OrvaType *t = type_of_type_object (b, arg);
		if (!t)
			return;
		blob_byte (b, 0x50);
		blob_type_name (b, t);
	} else if (klass->enumtype) {
		// The order is tag, enum name, value. The value call receives the enum type and reduces it
		// to the underlying integer itself.
		blob_byte (b, ORVA_TYPE_ENUM);
		blob_type_name (b, &klass->byval_arg);
		encode_cattr_value (b, &klass->byval_arg, arg, NULL);
	} else if (klass == orva_defaults.string_class) {
		blob_byte (b, ORVA_TYPE_STRING);
		encode_cattr_value (b, &klass->byval_arg, arg, NULL);
	} else if (klass->rank == 1 && klass->byval_arg.type == ORVA_TYPE_SZARRAY) {
		// Only one-dimensional zero-based arrays get here; other arrays fall through to the error
		// at the end. If the element tag was refused, the elements are not written either.
		blob_byte (b, ORVA_TYPE_SZARRAY);
		encode_element_tag (b, klass->element_class);
		if (!failed (b))
			encode_szarray (b, &klass->byval_arg, (OrvaArray *) arg);
	} else if (klass->byval_arg.type >= ORVA_TYPE_BOOLEAN && klass->byval_arg.type <= ORVA_TYPE_R8) {
		blob_byte (b, klass->byval_arg.type);
		encode_cattr_value (b, &klass->byval_arg, arg, NULL);
	} else {
		orva_error_set_argument (b->error, "value", "A value of type %s cannot be an attribute argument.",
		        klass->name);
	}
}

// Reference kinds write themselves and return inside the switch. Value kinds only choose their
// size there and share the tail, which finds the bytes and copies them.
void
encode_cattr_value (Blob *b, OrvaType *type, OrvaObject *arg, const char *raw)
{
	int t = type->type;
	if (t == ORVA_TYPE_VALUETYPE || t == ORVA_TYPE_GENERICINST) {
		OrvaClass *k = orva_class_from_orva_type (type);
		// Enums are the only structures with a blob form. An enum nested in a generic class
		// arrives as ORVA_TYPE_GENERICINST, which is why that code is checked too.
		if (!k || !k->enumtype) {
			orva_error_set_argument (b->error, "value", "A value of type %s cannot be an attribute argument.",
			        k ? k->name : "?");
			return;
		}
		// From here on the enum is treated as its underlying type, so an enum based on byte takes
		// one byte and not four.
		t = orva_class_enum_basetype (k)->type;
	}
	guint32 size = 0;
	switch (t) {
	case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
		size = 1;
		break;
	case ORVA_TYPE_CHAR: case ORVA_TYPE_I2: case ORVA_TYPE_U2:
		size = 2;
		break;
	case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_R4:
		size = 4;
		break;
	case ORVA_TYPE_I8: case ORVA_TYPE_U8: case ORVA_TYPE_R8:
		size = 8;
		break;
	case ORVA_TYPE_STRING: {
		if (!arg) {
			blob_byte (b, 0xff);
			return;
		}
		// The declared type alone proves nothing about the object passed in, and the cast below
		// would read foreign memory as string data.
		if (orva_object_get_class (arg) != orva_defaults.string_class) {
			orva_error_set_argument (b->error, "value", "A string argument holds a value of another type.");
			return;
		}
		char *str = orva_string_to_utf8_checked ((OrvaString *) arg, b->error);
		if (!str)
			return;
		blob_counted (b, str);
		orvaeg_g_free (str);
		return;
	}
	case ORVA_TYPE_CLASS: {
		if (!arg) {
			blob_byte (b, 0xff);
			return;
		}
		// Parameters of any class type other than string and object land in this case, but Type
		// values are the only ones it can encode.
		if (!is_type_object (arg)) {
			orva_error_set_argument (b->error, "value", "A Type argument holds a value that is no Type.");
			return;
		}
		OrvaType *rt = type_of_type_object (b, arg);
		if (rt)
			blob_type_name (b, rt);
		return;
	}
	case ORVA_TYPE_OBJECT:
		encode_object_value (b, arg);
		return;
	case ORVA_TYPE_SZARRAY:
		// The cast to OrvaArray needs a real array. Whether its elements suit the declared type is
		// left to encode_szarray.
		if (arg && !orva_object_get_class (arg)->rank) {
			orva_error_set_argument (b->error, "value", "An array argument holds a value that is no array.");
			return;
		}
		encode_szarray (b, type, (OrvaArray *) arg);
		return;
	default:
		orva_error_set_argument (b->error, "value", "Type 0x%02x cannot be an attribute argument.", t);
		return;
	}
	if (!raw) {
		if (!arg) {
			orva_error_set_argument (b->error, "value", "A null value for an argument of a value type.");
			return;
		}
		OrvaClass *k = orva_object_get_class (arg);
		// Only the size is compared, not the exact type: a boxed uint is accepted for an int,
		// while a boxed byte is refused because copying four bytes would read beyond its one.
		if (!k->valuetype || orva_class_value_size (k, NULL) != (gint32) size) {
			orva_error_set_argument (b->error, "value", "A value of type %s where another type is expected.", k->name);
			return;
		}
		// The payload of a boxed value follows its object header.
		raw = (const char *) arg + sizeof (OrvaObject);
	}
	blob_mem (b, raw, size);
}

// Named members carry their type in the blob, unlike constructor arguments, whose types the reader
// takes from the signature. Arrays recurse, so string[] becomes the array tag followed by the
// string tag.
void
encode_field_or_prop_type (Blob *b, OrvaType *type)
{
	OrvaClass *k = type->type == ORVA_TYPE_VALUETYPE ? orva_class_from_orva_type (type) : NULL;
	if (k && k->enumtype) {
		blob_byte (b, ORVA_TYPE_ENUM);
		blob_type_name (b, type);
		return;
	}
	switch (type->type) {
	case ORVA_TYPE_CLASS:
		// Written for any class type without looking at which one; a value that is no Type is
		// refused later by encode_cattr_value.
		blob_byte (b, 0x50);
		return;
	case ORVA_TYPE_OBJECT:
		blob_byte (b, 0x51);
		return;
	case ORVA_TYPE_SZARRAY:
		blob_byte (b, ORVA_TYPE_SZARRAY);
		encode_field_or_prop_type (b, &type->data.klass->byval_arg);
		return;
	default:
		if (type->type >= ORVA_TYPE_BOOLEAN && type->type <= ORVA_TYPE_STRING) {
			blob_byte (b, type->type);
			return;
		}
		orva_error_set_argument (b->error, "value", "A member of type 0x%02x cannot be a named attribute argument.",
		        type->type);
	}
}

void
encode_named_val (Blob *b, OrvaType *type, const char *name, OrvaObject *value)
{
	// Type, name and value follow the kind byte written by the caller, in this order. A refused
	// type ends the entry here.
	encode_field_or_prop_type (b, type);
	if (failed (b))
		return;
	blob_counted (b, name);
	encode_cattr_value (b, type, value, NULL);
}

OrvaClass *
named_class (OrvaObject *obj, const char *name)
{
	OrvaClass *k = orva_object_get_class (obj);
	// Compares the simple name only; the namespace plays no part. Callers use the result as a yes
	// or no before casting to the matching layout.
	return !strcmp (k->name, name) ? k : NULL;
}

/* A named member's name (heap) and type; FALSE with the error set. */
gboolean
property_name_and_type (Blob *b, OrvaObject *prop, char **name, OrvaType **type)
{
	// A builder has no runtime property behind it yet, so name and type come from the builder's
	// own fields.
	if (named_class (prop, "PropertyBuilder")) {
		OrvaReflectionPropertyBuilder *pb = (OrvaReflectionPropertyBuilder *) prop;
		*type = type_of_type_object (b, (OrvaObject *) pb->type);
		if (!*type)
			return FALSE;
		*name = orva_string_to_utf8_checked (pb->name, b->error);
		return *name != NULL;
	}
	// Whatever is not a PropertyBuilder is taken to be a runtime property object, so callers must
	// pass nothing else.
	OrvaProperty *p = ((OrvaReflectionProperty *) prop)->property;
	if (p->get) {
		*type = orva_method_signature (p->get)->ret;
	} else {
		// Without a getter the type is that of the setter's last parameter, the assigned value. An
		// indexer's setter taking (int, string) therefore gives string and not the index type.
		OrvaMethodSignature *sig = orva_method_signature (p->set);
		*type = sig->params [sig->param_count - 1];
	}
	*name = orvaeg_strdup (p->name);
	return TRUE;
}

gboolean
field_name_and_type (Blob *b, OrvaObject *field, char **name, OrvaType **type)
{
	if (named_class (field, "FieldBuilder")) {
		OrvaReflectionFieldBuilder *fb = (OrvaReflectionFieldBuilder *) field;
		*type = type_of_type_object (b, (OrvaObject *) fb->type);
		if (!*type)
			return FALSE;
		*name = orva_string_to_utf8_checked (fb->name, b->error);
		return *name != NULL;
	}
	// As with properties, an object that is no FieldBuilder must be a runtime field object. The
	// name is duplicated so that the caller can free it the same way in both cases.
	OrvaClassField *f = ((OrvaReflectionField *) field)->field;
	*type = f->type;
	*name = orvaeg_strdup (f->name);
	return TRUE;
}

void
encode_named_args (Blob *b, guint8 kind, OrvaArray *members, OrvaArray *values, gboolean is_property)
{
	if (!members)
		return;
	guint32 n = orva_array_length (members);
	// A missing values array is refused even when the members array is empty; only a null members
	// array means there is nothing to write.
	if (!values || orva_array_length (values) != n) {
		orva_error_set_argument (b->error, "values", "The named members and their values differ in number.");
		return;
	}
	for (guint32 i = 0; i < n && !failed (b); ++i) {
		OrvaObject *member = orva_dynamic_array_ref (members, i);
		if (!member) {
			orva_error_set_argument (b->error, "namedMembers", "A named member is null.");
			return;
		}
		char *name = NULL;
		OrvaType *type = NULL;
		gboolean ok = is_property ? property_name_and_type (b, member, &name, &type)
		                          : field_name_and_type (b, member, &name, &type);
		// The kind byte waits until name and type are known, and the name is freed on both
		// outcomes; it starts as NULL in case the lookup fails before setting it.
		if (ok) {
			blob_byte (b, kind);
			encode_named_val (b, type, name, orva_dynamic_array_ref (values, i));
		}
		orvaeg_g_free (name);
	}
}

} // namespace

// With an image the signature is allocated from that image and lives as long as it does; without
// one it is on the heap and the caller frees it. On failure NULL comes back with the error set.
extern "C" OrvaMethodSignature *
ctor_builder_to_signature (OrvaImage *image, OrvaReflectionCtorBuilder *ctor, OrvaError *error)
{
	guint32 count = ctor->parameters ? orva_array_length (ctor->parameters) : 0;
	gsize size = sizeof (OrvaMethodSignature) + count * sizeof (OrvaType *);
	OrvaMethodSignature *sig = (OrvaMethodSignature *) (image ? orva_image_alloc0 (image, (guint) size)
	                                                          : orvaeg_malloc0 (size));
	sig->hasthis = (ctor->attrs & 0x10) ? 0 : 1;
	sig->param_count = (guint16) count;
	sig->sentinelpos = -1;
	sig->ret = &orva_defaults.void_class->byval_arg;
	for (guint32 i = 0; i < count; ++i) {
		OrvaObject *pt = orva_dynamic_array_ref (ctor->parameters, i);
		sig->params [i] = pt ? orva_reflection_type_get_handle ((OrvaReflectionType *) pt) : NULL;
		// A null parameter type and one without a runtime type end in the same error. Only a heap
		// signature is freed then, since image memory is not released piece by piece.
		if (!sig->params [i]) {
			orva_error_set_argument (error, "parameterTypes", "A parameter type of the constructor has no runtime type.");
			if (!image)
				orvaeg_g_free (sig);
			return NULL;
		}
	}
	return sig;
}

// Finds the constructor's signature, checks the argument count against it, then writes prolog,
// arguments, named count, properties and fields into one buffer. The byte array is created only
// after everything was accepted, so a refusal yields NULL and no partial blob.
extern "C" OrvaArray *
orva_reflection_get_custom_attrs_blob_checked (OrvaObject *ctor, OrvaArray *ctorArgs, OrvaArray *properties,
        OrvaArray *propValues, OrvaArray *fields, OrvaArray *fieldValues, OrvaError *error)
{
	if (!ctor) {
		orva_error_set_argument (error, "con", "The constructor is null.");
		return NULL;
	}
	OrvaMethodSignature *sig;
	gboolean free_sig = FALSE;
	if (named_class (ctor, "OrvaCMethod")) {
		sig = orva_method_signature_checked (((OrvaReflectionMethod *) ctor)->method, error);
	} else if (named_class (ctor, "ConstructorBuilder")) {
		sig = ctor_builder_to_signature (NULL, (OrvaReflectionCtorBuilder *) ctor, error);
		// Only the signature built here is ours to free; a runtime constructor's signature belongs
		// to its method.
		free_sig = TRUE;
	} else {
		orva_error_set_argument (error, "con", "The constructor is neither a runtime constructor nor a builder.");
		return NULL;
	}
	if (!sig)
		return NULL;

	guint32 nargs = ctorArgs ? orva_array_length (ctorArgs) : 0;
	// A null argument array counts as zero arguments, so it is accepted for a constructor without
	// parameters.
	if (nargs != sig->param_count) {
		if (free_sig)
			orvaeg_g_free (sig);
		orva_error_set_argument (error, "constructorArgs",
		        "The number of arguments does not match the constructor's parameters.");
		return NULL;
	}

	Blob b = { (char *) orvaeg_malloc (256), 0, 256, error };
	blob_byte (&b, 0x01);
	blob_byte (&b, 0x00);
	for (guint32 i = 0; i < nargs && !failed (&b); ++i)
		encode_cattr_value (&b, sig->params [i], orva_dynamic_array_ref (ctorArgs, i), NULL);
	// The parameter types are read up to the end of the loop above, so the signature cannot go
	// earlier. It is freed before the error is examined, which covers a refused argument too.
	if (free_sig)
		orvaeg_g_free (sig);

	// One 16-bit little-endian count covers properties and fields together and is written even
	// when it is zero: two properties and one field give 03 00. It has to stand before the
	// entries, so it comes from the array lengths.
	guint32 num_named = (properties ? orva_array_length (properties) : 0) + (fields ? orva_array_length (fields) : 0);
	blob_byte (&b, (guint8) num_named);
	blob_byte (&b, (guint8) (num_named >> 8));
	if (!failed (&b))
		encode_named_args (&b, 0x54, properties, propValues, TRUE);
	if (!failed (&b))
		encode_named_args (&b, 0x53, fields, fieldValues, FALSE);
	// Errors from any step above end up here, so bytes written before the refusal are dropped with
	// the buffer.
	if (failed (&b)) {
		orvaeg_g_free (b.buf);
		return NULL;
	}
	if (b.pos > b.size)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "p - buffer <= buflen");
	OrvaArray *result = orva_array_new (orva_domain_get (), orva_defaults.byte_class, b.pos);
	memcpy (result->vector, b.buf, b.pos);
	orvaeg_g_free (b.buf);
	return result;
}

// Entry point that reports a refusal by raising an exception instead of through an error argument;
// the first parameter is not used. The checked function has released its buffers by the time the
// exception is raised.
extern "C" OrvaArray *
orva_reflection_get_custom_attrs_blob (OrvaObject *, OrvaObject *ctor, OrvaArray *ctorArgs, OrvaArray *properties,
        OrvaArray *propValues, OrvaArray *fields, OrvaArray *fieldValues)
{
	OrvaError error;
	orva_error_init (&error);
	OrvaArray *blob = orva_reflection_get_custom_attrs_blob_checked (ctor, ctorArgs, properties, propValues, fields,
	        fieldValues, &error);
	orva_error_raise_exception (&error);
	return blob;
}
