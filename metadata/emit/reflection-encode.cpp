/*
 * reflection-encode.cpp: the blobs of a dynamic image (signatures, constants, marshalling
 * descriptors, type specifications) and the rows they refer to (TypeSpec, AssemblyRef,
 * ModuleRef). Equal blobs share one offset through the image's blob cache.
 */
#include <string.h>

#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/reflection-tokens.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "utils/orva-sha1.h"

/* ---- the signature buffer ---- */

extern "C" void
sigbuffer_init (SignatureBuffer *buf, int size)
{
	// The block is owned by the buffer until sigbuffer_free. p is the write position and end lies
	// one past the allocation, so p - buf is the written length and end - p the room left.
	buf->buf = (char *) orvaeg_malloc (size);
	buf->p = buf->buf;
	buf->end = buf->buf + size;
}

/* Room for a whole write of size bytes, so no write can pass the end. */
static void
sigbuffer_make_room (SignatureBuffer *buf, guint32 size)
{
	if ((guint32) (buf->end - buf->p) >= size)
		return;
	// Growing from the full capacity leaves room whatever the position. A 32-byte buffer holding
	// 30 bytes that needs 6 more has 2 free, so it grows to 32 + 6 + 32 = 70.
	gsize new_size = (gsize) (buf->end - buf->buf) + size + 32;
	// Taken as an offset because realloc may move the block; p and end are rebuilt from the new
	// address.
	gsize pos = (gsize) (buf->p - buf->buf);
	buf->buf = (char *) orvaeg_realloc (buf->buf, new_size);
	buf->p = buf->buf + pos;
	buf->end = buf->buf + new_size;
}

extern "C" void
sigbuffer_add_value (SignatureBuffer *buf, guint32 val)
{
	// A compressed value takes at most 4 bytes, so asking for 6 covers the longest form before its
	// length is known.
	sigbuffer_make_room (buf, 6);
	orva_metadata_encode_value (val, buf->p, &buf->p);
}

extern "C" void
sigbuffer_add_byte (SignatureBuffer *buf, guint8 val)
{
	sigbuffer_make_room (buf, 1);
	*buf->p++ = (char) val;
}

extern "C" void
sigbuffer_add_mem (SignatureBuffer *buf, const void *p, guint32 size)
{
	// With size 0 nothing is copied and p stays where it is, so an empty piece may come with any
	// pointer.
	sigbuffer_make_room (buf, size);
	if (size)
		memcpy (buf->p, p, size);
	buf->p += size;
}

extern "C" void
sigbuffer_free (SignatureBuffer *buf)
{
	// Clearing the three pointers leaves a buffer of zero length and capacity instead of one that
	// points into released memory.
	orvaeg_g_free (buf->buf);
	buf->buf = buf->p = buf->end = NULL;
}

extern "C" guint32
sigbuffer_add_to_blob_cached (OrvaDynamicImage *assembly, SignatureBuffer *buf)
{
	// The length prefix is built in its own small array and passed as a separate piece, since its
	// size depends on the body and the body would otherwise have to be shifted. A 3-byte signature
	// gets the prefix 03 and makes a 4-byte entry.
	char blob_size [8];
	char *b = blob_size;
	guint32 size = (guint32) (buf->p - buf->buf);
	if (size > (guint32) (buf->end - buf->buf))
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "size <= (buf->end - buf->buf)");
	orva_metadata_encode_value (size, b, &b);
	return add_to_blob_cached (assembly, blob_size, (int) (b - blob_size), buf->buf, (int) size);
}

/* ---- the blob cache ---- */

extern "C" guint
orva_blob_entry_hash (const char *str)
{
	// str is a whole heap entry, prefix first; only the body is hashed. Each step computes h * 31
	// + byte, so the body 06 08 gives 6 * 31 + 8 = 194. An empty body gives 0 without reading past
	// the prefix.
	const char *end;
	guint len = orva_metadata_decode_blob_size (str, &end);
	if (len == 0)
		return 0;
	// The explicit signed type makes bytes from 0x80 up count as negative on every platform,
	// whatever the sign of plain char.
	const signed char *p = (const signed char *) end;
	guint h = (guint) (gint) *p;
	for (guint i = 1; i < len; ++i)
		h = (h << 5) - h + (guint) (gint) p [i];
	return h;
}

extern "C" gboolean
orva_blob_entry_equal (const char *str1, const char *str2)
{
	// Must stay in step with orva_blob_entry_hash: entries equal here have the same length and
	// bytes and therefore the same hash. Comparing the lengths first also keeps memcmp inside both
	// bodies.
	const char *end1, *end2;
	guint len1 = orva_metadata_decode_blob_size (str1, &end1);
	guint len2 = orva_metadata_decode_blob_size (str2, &end2);
	return len1 == len2 && memcmp (end1, end2, len1) == 0;
}

extern "C" guint32
add_to_blob_cached (OrvaDynamicImage *assembly, const char *b1, int s1, const char *b2, int s2)
{
	// The lookup key has to be one contiguous entry, prefix then body, which is the layout the
	// hash and equality functions above read.
	char *copy = (char *) orvaeg_malloc ((gsize) s1 + s2);
	memcpy (copy, b1, s1);
	if (s2)
		memcpy (copy + s1, b2, s2);
	gpointer oldkey, oldval;
	// The extended lookup reports presence apart from the value, so an offset of 0 would not be
	// mistaken for a miss. On a hit the heap stays unchanged and the temporary key is dropped.
	if (orvaeg_g_hash_table_lookup_extended (assembly->blob_cache, copy, &oldkey, &oldval)) {
		orvaeg_g_free (copy);
		return GPOINTER_TO_UINT (oldval);
	}
	// Room is made for prefix and body together, before either is written. The offset handed out
	// is that of the prefix, because a reader needs the length first.
	orva_dynamic_stream_make_room (&assembly->blob_heap, (guint32) s1 + s2);
	guint32 idx = orva_dynamic_stream_add_data (&assembly->blob_heap, b1, s1);
	orva_dynamic_stream_add_data (&assembly->blob_heap, b2, s2);
	// The table keeps copy as its key from here on, so it must not be freed on this path.
	orvaeg_g_hash_table_insert (assembly->blob_cache, copy, GUINT_TO_POINTER (idx));
	return idx;
}

/* ---- types ---- */

static OrvaClass *type_builder_class;

extern "C" gboolean
is_sre_type_builder (OrvaClass *klass)
{
	// Once the class has been seen, a pointer comparison decides; the string comparisons below run
	// only until then.
	if (type_builder_class)
		return klass == type_builder_class;
	// The corlib test keeps a class of the same name and namespace in another assembly from being
	// remembered as the builder class.
	if (klass->image == orva_defaults.corlib && !strcmp (klass->name, "TypeBuilder") &&
	        !strcmp (klass->name_space, "System.Reflection.Emit")) {
		type_builder_class = klass;
		return TRUE;
	}
	return FALSE;
}

static void
set_not_encodable (OrvaError *error, int type)
{
	orva_error_set_generic_error (error, "System", "NotSupportedException",
	        "A type of element type 0x%02x has no signature form.", type);
}

extern "C" gboolean
encode_method_signature_into (OrvaDynamicImage *assembly, OrvaMethodSignature *sig, SignatureBuffer *buf,
        OrvaError *error)
{
	// The first byte joins the convention with flag bits. A generic instance method with
	// convention 0 gets 0x20 | 0x10 = 0x30, and its generic parameter count follows at once;
	// without the 0x10 bit a reader expects no such count.
	guint8 conv = (guint8) sig->call_convention;
	if (sig->hasthis)
		conv |= 0x20;
	if (sig->explicit_this)
		conv |= 0x40;
	if (sig->generic_param_count)
		conv |= 0x10;
	sigbuffer_add_byte (buf, conv);
	if (sig->generic_param_count)
		sigbuffer_add_value (buf, sig->generic_param_count);
	sigbuffer_add_value (buf, sig->param_count);
	// A failure here or in a parameter leaves the bytes written so far in buf, so the caller has
	// to discard the buffer instead of storing it.
	if (!encode_type (assembly, sig->ret, buf, error))
		return FALSE;
	for (int i = 0; i < sig->param_count; ++i) {
		// The sentinel marks where the variable arguments start and is not counted in param_count.
		// A position outside the parameter range, such as -1, writes none.
		if (i == sig->sentinelpos)
			sigbuffer_add_byte (buf, ORVA_TYPE_SENTINEL);
		if (!encode_type (assembly, sig->params [i], buf, error))
			return FALSE;
	}
	return TRUE;
}

extern "C" gboolean
encode_generic_class (OrvaDynamicImage *assembly, OrvaGenericClass *gclass, SignatureBuffer *buf, OrvaError *error)
{
	if (!gclass)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__, "gclass");
	// The blob names the generic definition and then lists the arguments. An instance of a
	// reference type over int is written as 15 12, the definition's token, 01 for one argument and
	// 08 for int.
	OrvaClass *def = gclass->container_class;
	OrvaGenericInst *inst = gclass->context.class_inst;
	sigbuffer_add_byte (buf, ORVA_TYPE_GENERICINST);
	sigbuffer_add_byte (buf, def->byval_arg.type);
	// FALSE is passed here, while encode_type passes TRUE for plain classes: this token has to
	// name the definition itself, as the arguments follow separately.
	sigbuffer_add_value (buf, orva_image_typedef_or_ref_full (assembly, &def->byval_arg, FALSE));
	sigbuffer_add_value (buf, inst->type_argc);
	for (guint i = 0; i < inst->type_argc; ++i)
		if (!encode_type (assembly, inst->type_argv [i], buf, error))
			return FALSE;
	return TRUE;
}

/* The definition's instance over its own parameters: how a signature names an open type. */
static OrvaGenericClass *
open_instance_of (OrvaClass *klass)
{
	return orva_metadata_lookup_generic_class (klass, orva_get_shared_generic_inst (klass->generic_container), FALSE);
}

// Writes a type outermost part first and recurses into element types, type arguments and function
// pointer signatures. On FALSE the buffer may hold a partial type and is of no further use.
extern "C" gboolean
encode_type (OrvaDynamicImage *assembly, OrvaType *type, SignatureBuffer *buf, OrvaError *error)
{
	if (!type)
		orvaeg_error ("should not be reached");
	// The byref mark is a prefix common to all kinds, so it goes out before the switch: a
	// reference to int becomes 10 08.
	if (type->byref)
		sigbuffer_add_byte (buf, ORVA_TYPE_BYREF);

	switch (type->type) {
	case ORVA_TYPE_VOID: case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_CHAR: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
	case ORVA_TYPE_I2: case ORVA_TYPE_U2: case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: case ORVA_TYPE_R4: case ORVA_TYPE_R8: case ORVA_TYPE_STRING:
	case ORVA_TYPE_TYPEDBYREF: case ORVA_TYPE_I: case ORVA_TYPE_U: case ORVA_TYPE_OBJECT:
		sigbuffer_add_byte (buf, type->type);
		return TRUE;
	case ORVA_TYPE_PTR:
		sigbuffer_add_byte (buf, type->type);
		return encode_type (assembly, type->data.type, buf, error);
	// The element is held as a class, not as a type, so its by-value type is what gets encoded:
	// int[] becomes 1D 08.
	case ORVA_TYPE_SZARRAY:
		sigbuffer_add_byte (buf, type->type);
		return encode_type (assembly, &type->data.klass->byval_arg, buf, error);
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS: {
		OrvaClass *k = orva_class_from_orva_type (type);
		// A generic definition used as a plain type stands for the type over its own parameters
		// and is written as that instance. Testing generic_class leaves classes that are already
		// instances out of this.
		if (k->generic_container && !k->generic_class)
			return encode_generic_class (assembly, open_instance_of (k), buf, error);
		// The element type is read from the class and not from the type passed in, so the byte
		// agrees with the class whose token follows.
		sigbuffer_add_byte (buf, k->byval_arg.type);
		sigbuffer_add_value (buf, orva_image_typedef_or_ref_full (assembly, &k->byval_arg, TRUE));
		return TRUE;
	}
	case ORVA_TYPE_ARRAY:
		sigbuffer_add_byte (buf, type->type);
		if (!encode_type (assembly, &type->data.array->element_class->byval_arg, buf, error))
			return FALSE;
		// Rank and both counts are required even when no bounds are known: int[,] becomes 14 08 02
		// 00 00.
		sigbuffer_add_value (buf, type->data.array->rank);
		sigbuffer_add_value (buf, 0); /* no sizes */
		sigbuffer_add_value (buf, 0); /* no lower bounds */
		return TRUE;
	case ORVA_TYPE_GENERICINST:
		return encode_generic_class (assembly, type->data.generic_class, buf, error);
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		sigbuffer_add_byte (buf, type->type);
		// Only the position is stored. VAR or MVAR tells whether it counts among the parameters of
		// the type or of the method.
		sigbuffer_add_value (buf, type->data.generic_param->num);
		return TRUE;
	case ORVA_TYPE_FNPTR:
		sigbuffer_add_byte (buf, type->type);
		return encode_method_signature_into (assembly, type->data.method, buf, error);
	default:
		set_not_encodable (error, type->type);
		return FALSE;
	}
}

/* The runtime type of a Type object, or NULL with ArgumentException in error. */
static OrvaType *
runtime_type_of (OrvaObject *type_object, OrvaError *error)
{
	// A NULL object and a Type object without a handle end in the same error, so callers need only
	// test the result.
	OrvaType *t = type_object ? orva_reflection_type_get_handle ((OrvaReflectionType *) type_object) : NULL;
	if (!t)
		orva_error_set_argument (error, "type", "The type has no runtime type.");
	return t;
}

static gboolean
encode_modifier_array (OrvaDynamicImage *assembly, OrvaArray *types, guint8 code, SignatureBuffer *buf, OrvaError *error)
{
	// No array simply means no modifiers and counts as success. Otherwise each modifier adds the
	// code byte and a type token, and the first one without a runtime type stops the loop with
	// error set.
	if (!types)
		return TRUE;
	for (guint32 i = 0; i < orva_array_length (types); ++i) {
		OrvaObject *mod = orva_dynamic_array_ref (types, i);
		OrvaType *t = runtime_type_of (mod, error);
		if (!t)
			return FALSE;
		sigbuffer_add_byte (buf, code);
		sigbuffer_add_value (buf, orva_image_typedef_or_ref_full (assembly, t, TRUE));
	}
	return TRUE;
}

extern "C" void
encode_custom_modifiers (OrvaDynamicImage *assembly, OrvaArray *modreq, OrvaArray *modopt, SignatureBuffer *buf)
{
	OrvaError error;
	orva_error_init (&error);
	// Required modifiers go before optional ones, and the optional ones are not tried once the
	// first array has failed.
	if (encode_modifier_array (assembly, modreq, ORVA_TYPE_CMOD_REQD, buf, &error))
		encode_modifier_array (assembly, modopt, ORVA_TYPE_CMOD_OPT, buf, &error);
	// The caller's buffer is released before raising, because the exception passes over the
	// caller's own cleanup. After a failure the buffer must not be used.
	if (!orva_error_ok (&error))
		sigbuffer_free (buf);
	orva_error_raise_exception (&error);
}

extern "C" guint32
field_encode_signature (OrvaDynamicImage *assembly, OrvaObject *obj, OrvaError *error)
{
	OrvaReflectionFieldBuilder *fb = (OrvaReflectionFieldBuilder *) obj;
	OrvaType *type = runtime_type_of ((OrvaObject *) fb->type, error);
	if (!type)
		return 0;
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	// 0x06 is the mark of a field signature in the CLI format; being below 0x80 it takes a single
	// byte. Modifiers come next and the type last.
	sigbuffer_add_value (&buf, 0x06);
	if (!encode_modifier_array (assembly, fb->modreq, ORVA_TYPE_CMOD_REQD, &buf, error) ||
	        !encode_modifier_array (assembly, fb->modopt, ORVA_TYPE_CMOD_OPT, &buf, error)) {
		sigbuffer_free (&buf);
		return 0;
	}
	gboolean ok;
	OrvaClass *klass = orva_class_from_orva_type (type);
	// For an open generic type this also makes sure its type specification exists. If
	// create_typespec returns 0 because it failed, error is set, and the check in the other branch
	// stops the encoding.
	if (!type->byref && klass && klass->generic_container && !klass->generic_class &&
	        create_typespec (assembly, type, error))
		ok = encode_generic_class (assembly, open_instance_of (klass), &buf, error);
	else
		ok = orva_error_ok (error) && encode_type (assembly, type, &buf, error);
	guint32 idx = ok ? sigbuffer_add_to_blob_cached (assembly, &buf) : 0;
	sigbuffer_free (&buf);
	return idx;
}

extern "C" guint32
fieldref_encode_signature (OrvaDynamicImage *assembly, OrvaImage *field_image, OrvaType *type, OrvaError *error)
{
	// An image that is not saved needs no such blob. The 0 returned then comes without an error,
	// so callers must look at error to tell it from a failure.
	if (!assembly->save)
		return 0;
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	sigbuffer_add_value (&buf, 0x06);
	for (int i = 0; i < type->num_mods; ++i) {
		OrvaCustomMod mod = type->modifiers [i];
		sigbuffer_add_byte (&buf, mod.required ? ORVA_TYPE_CMOD_REQD : ORVA_TYPE_CMOD_OPT);
		// A modifier token only has meaning in the image it was read from, so with field_image it
		// is resolved to a class and turned into a token of this image. Without one it is written
		// unchanged.
		if (field_image) {
			OrvaClass *klass = orva_class_get_full (field_image, mod.token, NULL);
			if (!klass)
				orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
				        "class");
			sigbuffer_add_value (&buf, orva_image_typedef_or_ref_full (assembly, &klass->byval_arg, TRUE));
		} else {
			sigbuffer_add_value (&buf, mod.token);
		}
	}
	guint32 idx = 0;
	if (encode_type (assembly, type, &buf, error))
		idx = sigbuffer_add_to_blob_cached (assembly, &buf);
	sigbuffer_free (&buf);
	return idx;
}

/* ---- constants ---- */

static gboolean
is_corlib_datetime (OrvaClass *klass)
{
	return klass->image == orva_defaults.corlib && !strcmp (klass->name_space, "System") &&
	        !strcmp (klass->name, "DateTime");
}

extern "C" guint32
encode_constant (OrvaDynamicImage *assembly, OrvaObject *val, guint32 *ret_type, OrvaError *error)
{
	char blob_size [8];
	char *b = blob_size;
	const char *p;
	guint32 len;
	*ret_type = ORVA_TYPE_CLASS;
	// A null constant is stored as four zero bytes, with the element type CLASS that was set just
	// above.
	if (!val) {
		static const char null_ref [4] = { 0, 0, 0, 0 };
		orva_metadata_encode_value (4, b, &b);
		return add_to_blob_cached (assembly, blob_size, (int) (b - blob_size), null_ref, 4);
	}

	OrvaClass *klass = orva_object_get_class (val);
	// The data of a boxed value follows the object header directly. Strings replace this pointer
	// below, since their characters lie elsewhere in the object.
	p = (const char *) val + sizeof (OrvaObject);
	guint32 type = klass->byval_arg.type;
	// A generic instance is judged by its definition, which tells whether it is a value type or a
	// class.
	if (type == ORVA_TYPE_GENERICINST)
		type = klass->generic_class->container_class->byval_arg.type;
	if (type == ORVA_TYPE_VALUETYPE) {
		if (klass->enumtype) {
			// An enum is stored as its underlying type: a member of an enum over short yields I2
			// and a 2-byte blob.
			type = orva_class_enum_basetype (klass)->type;
		} else if (is_corlib_datetime (klass)) {
			*ret_type = type;
			// DateTime is the one non-enum structure accepted. Its 8 bytes are copied as they are
			// and the reported type stays VALUETYPE.
			orva_metadata_encode_value (8, b, &b);
			return add_to_blob_cached (assembly, blob_size, (int) (b - blob_size), p, 8);
		} else {
			orva_error_set_argument (error, "defaultValue", "A value of type %s cannot be a constant.", klass->name);
			return 0;
		}
	}
	*ret_type = type;
	// The length follows from the final element type and the bytes are copied in memory order. On
	// a little-endian machine the int 5 becomes the entry 04 05 00 00 00.
	switch (type) {
	case ORVA_TYPE_BOOLEAN: case ORVA_TYPE_I1: case ORVA_TYPE_U1:
		len = 1;
		break;
	case ORVA_TYPE_CHAR: case ORVA_TYPE_I2: case ORVA_TYPE_U2:
		len = 2;
		break;
	case ORVA_TYPE_I4: case ORVA_TYPE_U4: case ORVA_TYPE_R4:
		len = 4;
		break;
	case ORVA_TYPE_I8: case ORVA_TYPE_U8: case ORVA_TYPE_R8:
		len = 8;
		break;
	case ORVA_TYPE_STRING: {
		OrvaString *str = (OrvaString *) val;
		// Two bytes for each UTF-16 unit and no terminator: "ab" has length 4, and an empty string
		// is an entry with just the length 0.
		len = (guint32) orva_string_length (str) * 2;
		p = (const char *) orva_string_chars (str);
		break;
	}
	case ORVA_TYPE_CLASS:
		// An object of another reference type contributes no bytes; only its element type and an
		// empty blob are recorded.
		len = 0;
		break;
	default:
		orva_error_set_argument (error, "defaultValue", "A value of element type 0x%02x cannot be a constant.", type);
		return 0;
	}
	orva_metadata_encode_value (len, b, &b);
	return add_to_blob_cached (assembly, blob_size, (int) (b - blob_size), p, (int) len);
}

/* ---- type specifications ---- */

static gboolean
needs_typespec (OrvaType *type)
{
	// Constructed types and type parameters have no definition row that could name them, so they
	// need a specification. A class or value type needs one only when it is an open generic
	// definition.
	switch (type->type) {
	case ORVA_TYPE_PTR: case ORVA_TYPE_VAR: case ORVA_TYPE_ARRAY: case ORVA_TYPE_GENERICINST:
	case ORVA_TYPE_FNPTR: case ORVA_TYPE_SZARRAY: case ORVA_TYPE_MVAR:
		return TRUE;
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE: {
		OrvaClass *k = orva_class_from_orva_type (type);
		return k && k->generic_container && !k->generic_class;
	}
	default:
		return FALSE;
	}
}

/* Stores the blob and a TypeSpec row (only when saving) and hands out the next index. */
static guint32
add_typespec_row (OrvaDynamicImage *assembly, OrvaType *type, SignatureBuffer *buf)
{
	OrvaDynamicTable *table = &assembly->tables [ORVA_TABLE_TYPESPEC];
	// The index advances below even when nothing is saved, so types in a run-only image still get
	// distinct tokens.
	if (assembly->save) {
		guint32 sig = sigbuffer_add_to_blob_cached (assembly, buf);
		orva_dynamic_table_alloc_rows (table, table->rows + 1);
		table->values [table->next_idx * table->columns] = sig;
	}
	// The row number is shifted to make room for the tag that names the table. With the CLI's two
	// tag bits and tag 2, row 3 gives (3 << 2) | 2 = 14. The tag keeps a token from being 0, which
	// leaves 0 free to mean "not cached".
	guint32 token = (table->next_idx << ORVA_TYPEDEFORREF_BITS) | ORVA_TYPEDEFORREF_TYPESPEC;
	// The type pointer itself is the key, so the type has to live as long as the cache entry.
	orvaeg_g_hash_table_insert (assembly->typespec_cache, type, GUINT_TO_POINTER (token));
	table->next_idx++;
	return token;
}

extern "C" guint32
create_typespec (OrvaDynamicImage *assembly, OrvaType *type, OrvaError *error)
{
	// A result of 0 has two meanings: with error clear the type needs no specification, with error
	// set it could not be encoded.
	guint32 token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->typespec_cache, type));
	if (token)
		return token;
	if (!needs_typespec (type))
		return 0;
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	// The row is taken only after the whole type has been encoded, so a failed type uses up no
	// index.
	if (encode_type (assembly, type, &buf, error))
		token = add_typespec_row (assembly, type, &buf);
	sigbuffer_free (&buf);
	return token;
}

extern "C" guint32
create_generic_typespec (OrvaDynamicImage *assembly, OrvaObject *obj, OrvaError *error)
{
	OrvaReflectionTypeBuilder *tb = (OrvaReflectionTypeBuilder *) obj;
	if (!tb->generic_params)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "tb->generic_params");
	OrvaType *type = orva_reflection_type_get_handle (&tb->type);
	if (!type) {
		orva_error_set_argument (error, "type", "The type builder has no runtime type.");
		return 0;
	}
	// Shares the cache with create_typespec, so a builder's type gets one token whichever of the
	// two is called first.
	guint32 token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->typespec_cache, type));
	if (token)
		return token;
	OrvaClass *klass = orva_class_from_orva_type (type);
	if (!klass->generic_container)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "klass->generic_container");
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	sigbuffer_add_byte (&buf, ORVA_TYPE_GENERICINST);
	sigbuffer_add_byte (&buf, klass->byval_arg.type);
	sigbuffer_add_value (&buf, orva_image_typedef_or_ref_full (assembly, &klass->byval_arg, FALSE));
	// The arguments come from the builder's own parameter objects, in declaration order, and not
	// from the generic container as in open_instance_of.
	guint32 count = orva_array_length (tb->generic_params);
	sigbuffer_add_value (&buf, count);
	gboolean ok = TRUE;
	for (guint32 i = 0; ok && i < count; ++i) {
		OrvaType *param = runtime_type_of (orva_dynamic_array_ref (tb->generic_params, i), error);
		ok = param && encode_type (assembly, param, &buf, error);
	}
	if (ok)
		token = add_typespec_row (assembly, type, &buf);
	sigbuffer_free (&buf);
	return token;
}

extern "C" guint32
encode_generic_method_sig (OrvaDynamicImage *assembly, OrvaGenericContext *context, OrvaError *error)
{
	// As in fieldref_encode_signature, 0 without an error means that the image is not saved.
	if (!assembly->save)
		return 0;
	OrvaGenericInst *inst = context->method_inst;
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	// 0x0a marks a generic method instantiation in the CLI format. A method over int and string
	// becomes 0A 02 08 0E.
	sigbuffer_add_value (&buf, 0x0a);
	sigbuffer_add_value (&buf, inst->type_argc);
	gboolean ok = TRUE;
	for (guint i = 0; ok && i < inst->type_argc; ++i)
		ok = encode_type (assembly, inst->type_argv [i], &buf, error);
	guint32 idx = ok ? sigbuffer_add_to_blob_cached (assembly, &buf) : 0;
	sigbuffer_free (&buf);
	return idx;
}

/* ---- resolution scopes ---- */

extern "C" guint32
resolution_scope_from_image (OrvaDynamicImage *assembly, OrvaImage *image)
{
	// Each image gets one row at its first use; later calls return the cached token, which keeps
	// the reference tables free of repeats.
	guint32 token = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (assembly->handle_cache, image));
	if (token)
		return token;
	OrvaDynamicTable *table;
	guint32 *values;

	// An image of the same assembly is another module of it and needs a ModuleRef; any other image
	// is reached through its assembly.
	if (image->assembly == assembly->image.assembly) {
		table = &assembly->tables [ORVA_TABLE_MODULEREF];
		orva_dynamic_table_alloc_rows (table, table->rows + 1);
		// Computed after the rows are allocated, since growing the table may move its values.
		values = table->values + table->next_idx * ORVA_MODULEREF_SIZE;
		/* The loader finds a module by the ModuleRef's name beside the manifest: a module file
		 * added to the assembly is named by its file, whatever its Module row says. */
		const char *name = image->module_name;
		if (!image->dynamic && image->name) {
			// Only the last path component is kept: "out/extra.netmodule" becomes
			// "extra.netmodule", and a name without a slash is used whole.
			const char *slash = strrchr (image->name, '/');
			name = slash ? slash + 1 : image->name;
		}
		values [ORVA_MODULEREF_NAME] = string_heap_insert (&assembly->string_heap, name);
		token = (table->next_idx << ORVA_RESOLTION_SCOPE_BITS) | ORVA_RESOLTION_SCOPE_MODULEREF;
		table->next_idx++;
	} else {
		OrvaAssembly *ref = image->assembly;
		table = &assembly->tables [ORVA_TABLE_ASSEMBLYREF];
		orva_dynamic_table_alloc_rows (table, table->rows + 1);
		values = table->values + table->next_idx * ORVA_ASSEMBLYREF_SIZE;
		guint32 cols [ORVA_ASSEMBLY_SIZE] = { 0 };
		if (!ref->dynamic && ref->image && ref->image->tables [ORVA_TABLE_ASSEMBLY].rows)
			orva_metadata_decode_row (&ref->image->tables [ORVA_TABLE_ASSEMBLY], 0, cols, ORVA_ASSEMBLY_SIZE);
		values [ORVA_ASSEMBLYREF_MAJOR_VERSION] = cols [ORVA_ASSEMBLY_MAJOR_VERSION];
		values [ORVA_ASSEMBLYREF_MINOR_VERSION] = cols [ORVA_ASSEMBLY_MINOR_VERSION];
		values [ORVA_ASSEMBLYREF_BUILD_NUMBER] = cols [ORVA_ASSEMBLY_BUILD_NUMBER];
		values [ORVA_ASSEMBLYREF_REV_NUMBER] = cols [ORVA_ASSEMBLY_REV_NUMBER];
		// With no flag set, the key column is read as an 8-byte public key token and not as a full
		// key, which matches what is stored below.
		values [ORVA_ASSEMBLYREF_FLAGS] = 0;
		values [ORVA_ASSEMBLYREF_NAME] = string_heap_insert (&assembly->string_heap, image->assembly_name);
		values [ORVA_ASSEMBLYREF_CULTURE] = ref->aname.culture && *ref->aname.culture ?
		        string_heap_insert (&assembly->string_heap, ref->aname.culture) : 0;
		values [ORVA_ASSEMBLYREF_HASH_VALUE] = 0;
		values [ORVA_ASSEMBLYREF_PUBLIC_KEY] = 0;
		if (ref->aname.public_key) {
			const char *key;
			// The stored key carries its own length prefix, which has to be stripped before
			// hashing. The new entry is 9 bytes: the length 8 and the token. An assembly without a
			// key keeps offset 0.
			guint32 key_len = orva_metadata_decode_blob_size ((const char *) ref->aname.public_key, &key);
			guint8 entry [9];
			entry [0] = 8;
			orva_digest_get_public_token (entry + 1, (const guchar *) key, key_len);
			values [ORVA_ASSEMBLYREF_PUBLIC_KEY] = orva_dynamic_stream_add_data (&assembly->blob_heap, entry, 9);
		}
		// Built like a TypeSpec token but with the tags of a resolution scope: AssemblyRef row 1
		// gives (1 << 2) | 2 = 6.
		token = (table->next_idx << ORVA_RESOLTION_SCOPE_BITS) | ORVA_RESOLTION_SCOPE_ASSEMBLYREF;
		table->next_idx++;
	}
	orvaeg_g_hash_table_insert (assembly->handle_cache, image, GUINT_TO_POINTER (token));
	return token;
}

/* ---- marshalling descriptors ---- */

static void
add_utf8_counted (SignatureBuffer *buf, OrvaString *s)
{
	// A missing string still writes its zero length, because the fields of the descriptor are told
	// apart only by their order.
	if (!s) {
		sigbuffer_add_value (buf, 0);
		return;
	}
	char *str = orva_string_to_utf8_ignore (s);
	guint32 len = (guint32) strlen (str);
	sigbuffer_add_value (buf, len);
	sigbuffer_add_mem (buf, str, len);
	orvaeg_g_free (str);
}

extern "C" guint32
encode_marshal_blob (OrvaDynamicImage *assembly, OrvaReflectionUnmanagedMarshal *minfo, OrvaError *error)
{
	SignatureBuffer buf;
	sigbuffer_init (&buf, 32);
	// The native type comes first and decides which fields follow; kinds without a case below
	// consist of this value alone.
	sigbuffer_add_value (&buf, (guint32) minfo->type);
	switch (minfo->type) {
	case ORVA_NATIVE_BYVALTSTR:
	case ORVA_NATIVE_BYVALARRAY:
		sigbuffer_add_value (&buf, (guint32) minfo->count);
		break;
	case ORVA_NATIVE_SAFEARRAY:
		// The element type is optional here and left out when it is 0.
		if (minfo->eltype)
			sigbuffer_add_value (&buf, (guint32) minfo->eltype);
		break;
	case ORVA_NATIVE_LPARRAY:
		if (minfo->eltype || minfo->has_size) {
			sigbuffer_add_value (&buf, (guint32) minfo->eltype);
			if (minfo->has_size) {
				// In param_num and count, -1 means not given and is written as 0. The last value
				// tells whether a parameter was named, so parameter 0 differs from none: a count
				// of 10 alone gives 0, 10, 0, and parameter 2 alone gives 2, 0, 1.
				sigbuffer_add_value (&buf, minfo->param_num != -1 ? (guint32) minfo->param_num : 0);
				sigbuffer_add_value (&buf, minfo->count != -1 ? (guint32) minfo->count : 0);
				sigbuffer_add_value (&buf, minfo->param_num != -1 ? 1 : 0);
			}
		}
		break;
	case ORVA_NATIVE_CUSTOM:
		add_utf8_counted (&buf, minfo->guid);
		sigbuffer_add_value (&buf, 0); /* no native type name */
		if (minfo->marshaltyperef) {
			// A Type object takes precedence over the name in marshaltype. Its name is written
			// assembly-qualified, so it can be found from outside its own assembly.
			OrvaType *t = runtime_type_of ((OrvaObject *) minfo->marshaltyperef, error);
			if (!t) {
				sigbuffer_free (&buf);
				return 0;
			}
			char *str = orva_type_get_name_full (t, ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED);
			guint32 len = (guint32) strlen (str);
			sigbuffer_add_value (&buf, len);
			sigbuffer_add_mem (&buf, str, len);
			orvaeg_g_free (str);
		} else {
			add_utf8_counted (&buf, minfo->marshaltype);
		}
		add_utf8_counted (&buf, minfo->mcookie);
		break;
	default:
		break;
	}
	guint32 idx = sigbuffer_add_to_blob_cached (assembly, &buf);
	sigbuffer_free (&buf);
	return idx;
}
