/*
 * type-records.cpp: type records and method signatures parsed from signature blobs, the
 * shared built-in records and their cache, and the copy and release rules of the records.
 */
#include "metadata/types/type-records.h"

#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/verifier/verify-internals.h"
#include "metadata/types/type-records-internal.h"

// Fields not named here stay zero. orva_type_equal compares attrs and pinned, so only a plain,
// unpinned type with no attributes can match a record made this way.
static constexpr OrvaType
BUILTIN (guint32 code, guint32 byref)
{
	OrvaType t{};
	t.type = code;
	t.byref = byref;
	return t;
}

/* Shared records of the types that carry no data. The order is fixed: VOID, then each of
 * BOOLEAN..OBJECT by value and by reference, TYPEDBYREF, then I and U with their twins. */
static const OrvaType builtin_types [] = {
	BUILTIN (ORVA_TYPE_VOID, 0),
	BUILTIN (ORVA_TYPE_BOOLEAN, 0),
	BUILTIN (ORVA_TYPE_BOOLEAN, 1),
	BUILTIN (ORVA_TYPE_CHAR, 0),
	BUILTIN (ORVA_TYPE_CHAR, 1),
	BUILTIN (ORVA_TYPE_I1, 0),
	BUILTIN (ORVA_TYPE_I1, 1),
	BUILTIN (ORVA_TYPE_U1, 0),
	BUILTIN (ORVA_TYPE_U1, 1),
	BUILTIN (ORVA_TYPE_I2, 0),
	BUILTIN (ORVA_TYPE_I2, 1),
	BUILTIN (ORVA_TYPE_U2, 0),
	BUILTIN (ORVA_TYPE_U2, 1),
	BUILTIN (ORVA_TYPE_I4, 0),
	BUILTIN (ORVA_TYPE_I4, 1),
	BUILTIN (ORVA_TYPE_U4, 0),
	BUILTIN (ORVA_TYPE_U4, 1),
	BUILTIN (ORVA_TYPE_I8, 0),
	BUILTIN (ORVA_TYPE_I8, 1),
	BUILTIN (ORVA_TYPE_U8, 0),
	BUILTIN (ORVA_TYPE_U8, 1),
	BUILTIN (ORVA_TYPE_R4, 0),
	BUILTIN (ORVA_TYPE_R4, 1),
	BUILTIN (ORVA_TYPE_R8, 0),
	BUILTIN (ORVA_TYPE_R8, 1),
	BUILTIN (ORVA_TYPE_STRING, 0),
	BUILTIN (ORVA_TYPE_STRING, 1),
	BUILTIN (ORVA_TYPE_OBJECT, 0),
	BUILTIN (ORVA_TYPE_OBJECT, 1),
	BUILTIN (ORVA_TYPE_TYPEDBYREF, 0),
	BUILTIN (ORVA_TYPE_I, 0),
	BUILTIN (ORVA_TYPE_I, 1),
	BUILTIN (ORVA_TYPE_U, 0),
	BUILTIN (ORVA_TYPE_U, 1),
};
static_assert (G_N_ELEMENTS (builtin_types) == 34, "34 built-in type records");

/* Written once at start-up, read without a lock afterwards. */
static OrvaegHashTable *type_cache;

// Packs the code into bits 0-7, byref into bit 8 and attrs from bit 9 up, so a by-reference I4
// hashes to 0x108. pinned is left out although orva_type_equal compares it; equal records still
// hash alike, which is all the table needs.
guint
orva_type_hash (gconstpointer data)
{
	const OrvaType *type = (const OrvaType *) data;
	if (type->type == ORVA_TYPE_GENERICINST)
		return orva_generic_class_hash (type->data.generic_class);
	return type->type | (type->byref << 8) | (type->attrs << 9);
}

// Neither data nor modifiers are compared, so a match means something only for codes that carry no
// data. That is why orva_sig_parse_type looks up only records without modifiers.
gboolean
orva_type_equal (gconstpointer a, gconstpointer b)
{
	const OrvaType *t1 = (const OrvaType *) a, *t2 = (const OrvaType *) b;
	return t1->type == t2->type && t1->byref == t2->byref && t1->pinned == t2->pinned &&
	        t1->attrs == t2->attrs;
}

static void
unload_interface_ids_of_image (OrvaImage *image)
{
	if (image->interface_bitset)
		orva_unload_interface_ids (image->interface_bitset);
}

// Must run before the first type is parsed, because orva_sig_parse_type looks in type_cache
// without testing that it exists.
void
orva_metadata_init (void)
{
	if (!type_cache) {
		type_cache = orvaeg_g_hash_table_new (orva_type_hash, orva_type_equal);
		// Key and value are the same static record, so the table owns nothing. The casts drop
		// const, but the records are still constant: code that receives one must not write to it.
		for (const OrvaType &t : builtin_types)
			orvaeg_g_hash_table_insert (type_cache, (gpointer) &t, (gpointer) &t);
	}
	orva_image_sets_init ();
	/* The type system's part of closing an image: generic instances that use it, the member
     * and class caches, then its interface ids. */
	orva_image_add_cleanup_hook (orva_metadata_clean_for_image);
	orva_image_add_cleanup_hook (orva_image_free_member_caches);
	orva_image_add_cleanup_hook (orva_image_free_class_caches);
	orva_image_add_cleanup_hook (unload_interface_ids_of_image);
}

void
orva_metadata_cleanup (void)
{
	if (type_cache)
		orvaeg_g_hash_table_destroy (type_cache);
	// With the pointer cleared, orva_metadata_get_shared_type skips the lookup and a later
	// orva_metadata_init builds the table again.
	type_cache = NULL;
	orva_image_sets_cleanup ();
}

// Tells by address, not content, whether a record lies in the static array;
// orva_metadata_free_type relies on this to leave those records alone.
static gboolean
is_builtin (const OrvaType *type)
{
	return type >= builtin_types && type < builtin_types + G_N_ELEMENTS (builtin_types);
}

/* ---------------------------------------------------------------------------------------
 * Bounded blob reading.
 * ------------------------------------------------------------------------------------- */

const char *
orva_sig_blob_end (OrvaImage *image, const char *ptr)
{
	if (image) {
		// The blob heap is tried before the whole image data, so a pointer into the heap gets the
		// tighter limit. A pointer exactly at the end still counts as inside and simply has
		// nothing left to read.
		const char *blob = image->heap_blob.data;
		if (blob && ptr >= blob && ptr <= blob + image->heap_blob.size)
			return blob + image->heap_blob.size;
		const char *raw = image->raw_data;
		if (raw && ptr >= raw && ptr <= raw + image->raw_data_len)
			return raw + image->raw_data_len;
	}
	return (const char *) UINTPTR_MAX;
}

// Reads one compressed unsigned number and moves *pp past it. On FALSE, neither *pp nor *value has
// changed.
gboolean
orva_sig_read_value (const char **pp, const char *end, guint32 *value)
{
	guint32 left = orva_sig_remaining (*pp, end);
	if (left < 1)
		return FALSE;
	guint8 b = (guint8) * *pp;
	// The first byte alone gives the encoded length: below 0x80 one byte, below 0xc0 two,
	// otherwise four. A 0x81 with only one byte left is therefore refused before the decoder could
	// read beyond the end.
	if (left < (b < 0x80 ? 1u : b < 0xc0 ? 2u :
	                                       4u))
		return FALSE;
	*value = orva_metadata_decode_value (*pp, pp);
	return TRUE;
}

gboolean
orva_sig_read_signed_value (const char **pp, const char *end, gint32 *value)
{
	// The sign is taken from the encoded length, not from the size of the value.
	return orva_metadata_decode_signed_value_checked (*pp, end, value, pp);
}

// A heap entry is a compressed length followed by that many bytes. With index 10 and a length byte
// of 0x05, *start is heap offset 11 and *end is offset 16. The outputs are set only on success.
gboolean
orva_sig_blob_at (OrvaImage *image, guint32 index, const char **start, const char **end)
{
	if (!image->heap_blob.data || index >= image->heap_blob.size)
		return FALSE;
	const char *heap_end = image->heap_blob.data + image->heap_blob.size;
	const char *p = image->heap_blob.data + index;
	guint32 size;
	// The size is compared with the bytes that remain instead of forming p + size first, since a
	// huge size could carry that pointer outside the heap or wrap it.
	if (!orva_sig_read_value (&p, heap_end, &size) || size > orva_sig_remaining (p, heap_end))
		return FALSE;
	*start = p;
	*end = p + size;
	return TRUE;
}

// Picks the owner of parsed data: transient blocks come from the heap and must be freed one by
// one, the others belong to the image. The error paths below therefore free only in the transient
// case.
static void *
sig_alloc0 (OrvaImage *image, gboolean transient, guint size)
{
	return transient ? orvaeg_malloc0 (size) : orva_image_alloc0 (image, size);
}

/* ---------------------------------------------------------------------------------------
 * Type parser.
 * ------------------------------------------------------------------------------------- */

static gboolean
read_typedef_or_ref (const char **p, const char *end, guint32 *token)
{
	guint32 v;
	if (!orva_sig_read_value (p, end, &v))
		return FALSE;
	// The low two bits of the value choose the table and the rest is the row: 0x49 has tag 1 and
	// row 0x12, giving token 0x01000012. Tag 3 has no entry here and is refused before the array
	// is indexed.
	static const guint32 tables [] = { 0x02000000, 0x01000000, 0x1b000000 };
	if ((v & 3) == 3)
		return FALSE;
	*token = tables [v & 3] | (v >> 2);
	return TRUE;
}

// Reads the element type, the rank, a counted list of sizes and a counted list of signed lower
// bounds, in that order. After the element type, the bytes 02 01 05 01 00 mean rank 2, one size of
// 5 and one lower bound of 0. *rptr moves only on success.
static OrvaArrayType *
parse_array_shape (OrvaImage *image, OrvaGenericContainer *container,
        gboolean transient, const char *p, const char *end,
        int depth, const char **rptr)
{
	OrvaType *etype = orva_sig_parse_type (image, container, 0, transient, p, end, depth + 1, &p);
	if (!etype)
		return NULL;
	OrvaClass *eclass = orva_class_from_orva_type (etype);
	// The shape stores only the element's class, so a transient element record is released as soon
	// as the class has been looked up, whether or not that succeeded.
	if (transient)
		orva_metadata_free_type (etype);
	if (!eclass)
		return NULL;

	guint32 rank, nsizes, nbounds;
	// Both pointers are declared and cleared ahead of the first goto, so the code at fail can tell
	// what was allocated, and no jump crosses an initialised declaration, which C++ forbids.
	guint32 *sizes = NULL;
	gint32 *bounds = NULL;
	/* Each size and bound takes at least one byte; a count that the blob cannot hold, or
     * that the record's 8-bit field cannot, is refused rather than truncated. */
	if (!orva_sig_read_value (&p, end, &rank) || rank > 255 ||
	        !orva_sig_read_value (&p, end, &nsizes) || nsizes > 255 ||
	        nsizes > orva_sig_remaining (p, end))
		return NULL;
	if (nsizes) {
		sizes = (guint32 *) sig_alloc0 (image, transient, nsizes * sizeof (guint32));
		for (guint32 i = 0; i < nsizes; i++)
			if (!orva_sig_read_value (&p, end, &sizes [i]))
				goto fail;
	}
	if (!orva_sig_read_value (&p, end, &nbounds) || nbounds > 255 ||
	        nbounds > orva_sig_remaining (p, end))
		goto fail;
	if (nbounds) {
		bounds = (gint32 *) sig_alloc0 (image, transient, nbounds * sizeof (gint32));
		for (guint32 i = 0; i < nbounds; i++)
			if (!orva_sig_read_signed_value (&p, end, &bounds [i]))
				goto fail;
	}
	{
		// The enclosing braces end the scope of array before the fail label; without them the
		// gotos above would jump over its initialisation and not compile.
		OrvaArrayType *array =
		        (OrvaArrayType *) sig_alloc0 (image, transient, sizeof (OrvaArrayType));
		array->element_class = eclass;
		array->rank = (guint8) rank;
		array->num_sizes = (guint8) nsizes;
		array->num_lower_bounds = (guint8) nbounds;
		array->sizes = sizes;
		array->lower_bounds = bounds;
		*rptr = p;
		return array;
	}
fail:
	if (transient) {
		orvaeg_g_free (sizes);
		orvaeg_g_free (bounds);
	}
	return NULL;
}

/* Fills the data of `type` from the element code on; FALSE fails the parse. */
static gboolean
parse_type_data (OrvaImage *image, OrvaGenericContainer *container,
        gboolean transient, OrvaType *type, const char *p,
        const char *end, int depth, const char **rptr)
{
	guint32 code;
	if (!orva_sig_read_value (&p, end, &code))
		return FALSE;
	type->type = code & 0xff;

	// The switch uses the whole decoded number, not the 8-bit field just stored. A code of 0x112
	// would be cut to 0x12 and pass for CLASS, but here it reaches the default case and fails.
	switch (code) {
	case ORVA_TYPE_VOID:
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
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_TYPEDBYREF:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_OBJECT:
		break;
	// The target is parsed with the same transient flag, so a chain of pointers is either all on
	// the heap, where orva_metadata_free_type can walk and release it, or all in the image's
	// memory.
	case ORVA_TYPE_PTR:
		type->data.type =
		        orva_sig_parse_type (image, container, 0, transient, p, end, depth + 1, &p);
		if (!type->data.type)
			return FALSE;
		break;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS: {
		guint32 token;
		if (!read_typedef_or_ref (&p, end, &token))
			return FALSE;
		OrvaClass *klass = orva_class_get (image, token);
		if (!klass)
			return FALSE;
		// The code in the blob must agree with the class's own record, so CLASS naming a value
		// type is refused. CLASS is still accepted for the string and object classes, whose own
		// codes are STRING and OBJECT. A class code of 0 gives nothing to compare with and is let
		// through.
		guint8 kcode = klass->byval_arg.type;
		if (kcode && kcode != code &&
		        !(code == ORVA_TYPE_CLASS && (kcode == ORVA_TYPE_STRING || kcode == ORVA_TYPE_OBJECT)))
			return FALSE;
		type->data.klass = klass;
		break;
	}
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR: {
		gboolean is_mvar = code == ORVA_TYPE_MVAR;
		if (is_mvar && container && !container->is_method)
			return FALSE;
		guint32 n;
		if (!orva_sig_read_value (&p, end, &n))
			return FALSE;
		// MVAR indexes the method container given. VAR belongs to the enclosing class, so from a
		// method container the search moves to its parent, which may be null.
		OrvaGenericContainer *c = container;
		if (c && !is_mvar && (c->is_method || c->parent))
			c = c->parent;
		if (!c) {
			// num has 16 bits, so a larger index is refused; 0x10001 would otherwise turn into
			// parameter 1.
			if (n > 0xffff)
				return FALSE;
			// With no container to index, a new record holds just the number and the image. It is
			// taken from the image's memory even for a transient parse, and
			// orva_metadata_free_type accordingly leaves it alone.
			OrvaGenericParam *param =
			        (OrvaGenericParam *) orva_image_alloc0 (image, sizeof (OrvaGenericParam));
			param->num = (guint16) n;
			param->image = image;
			type->data.generic_param = param;
		} else {
			// With type_argc 2, only indexes 0 and 1 are valid. The type then points at the
			// container's own parameter record, so each use of the parameter shares one address.
			if (n >= c->type_argc) {
				type->data.generic_param = NULL;
				return FALSE;
			}
			type->data.generic_param = &c->type_params [n];
		}
		break;
	}
	case ORVA_TYPE_ARRAY:
		type->data.array = parse_array_shape (image, container, transient, p, end, depth, &p);
		if (!type->data.array)
			return FALSE;
		break;
	// The blob holds the generic type, an argument count and the arguments. The generic type
	// itself must have a container, or there would be nothing to instantiate. The record only
	// points at the generic class it gets from the lookup; copying or freeing the record leaves
	// that class untouched.
	case ORVA_TYPE_GENERICINST: {
		if (depth + 1 > ORVA_SIG_MAX_NESTING)
			return FALSE;
		OrvaType *gtype = orva_sig_parse_type (image, NULL, 0, FALSE, p, end, depth + 1, &p);
		if (!gtype)
			return FALSE;
		OrvaClass *gklass = orva_class_from_orva_type (gtype);
		if (!gklass || !gklass->generic_container)
			return FALSE;
		guint32 count;
		if (!orva_sig_read_value (&p, end, &count))
			return FALSE;
		OrvaGenericInst *inst =
		        orva_sig_parse_generic_inst (image, container, count, p, end, depth + 1, &p);
		if (!inst)
			return FALSE;
		type->data.generic_class = orva_metadata_lookup_generic_class (gklass, inst, FALSE);
		break;
	}
	// The signature is built in the image's memory even when the type is transient, so releasing a
	// transient record does not release the signature.
	case ORVA_TYPE_FNPTR:
		type->data.method =
		        orva_sig_parse_method_signature (image, container, 0, p, end, depth + 1, &p);
		if (!type->data.method)
			return FALSE;
		break;
	// Unlike ARRAY, no shape record is needed: the element's class alone is kept in data.klass.
	case ORVA_TYPE_SZARRAY: {
		OrvaType *etype = orva_sig_parse_type (image, container, 0, FALSE, p, end, depth + 1, &p);
		if (!etype)
			return FALSE;
		type->data.klass = orva_class_from_orva_type (etype);
		if (!type->data.klass)
			return FALSE;
		break;
	}
	// A SENTINEL byte where a type is expected ends up here too, since the prefix loop does not
	// consume it.
	default:
		orvaeg_warning ("type 0x%02x not handled in do_orva_metadata_parse_type on image %s",
		        code, image ? orva_image_get_filename (image) : "(none)");
		return FALSE;
	}
	*rptr = p;
	return TRUE;
}

// Parses in two passes over the prefix, then fills in the data, and finally tries to return a
// shared record instead of a new one. A non-transient result may thus be shared and must not be
// changed; a transient one is a heap record of the caller's own.
OrvaType *
orva_sig_parse_type (OrvaImage *image, OrvaGenericContainer *container, guint16 attrs,
        gboolean transient, const char *ptr, const char *end, int depth,
        const char **rptr)
{
	// Recursion raises depth by one per level, so a blob cannot exhaust the stack. 64 PTR bytes
	// before an I4 put the I4 at depth 64, which is accepted; one more PTR makes it 65 and the
	// parse fails.
	if (depth > ORVA_SIG_MAX_NESTING)
		return NULL;

	/* Counting pass over the prefix: modifiers, BYREF and PINNED in any order. */
	const char *p = ptr;
	// The modifiers sit in the tail of the record, so their number must be known before it can be
	// allocated.
	guint32 count = 0;
	for (;;) {
		if (p >= end)
			return NULL;
		guint8 b = (guint8) *p;
		if (b == ORVA_TYPE_CMOD_REQD || b == ORVA_TYPE_CMOD_OPT) {
			p++;
			guint32 token;
			if (!read_typedef_or_ref (&p, end, &token))
				return NULL;
			count++;
		} else if (b == ORVA_TYPE_BYREF || b == ORVA_TYPE_PINNED) {
			p++;
		} else {
			break;
		}
	}

	/* The record counts its modifiers in 6 bits: more would be cut short, and 64 would read as
     * none and share the plain record. */
	if (count > ORVA_TYPE_MAX_MODS) {
		orvaeg_warning ("type with %u custom modifiers refused: at most %d are supported", count,
		        ORVA_TYPE_MAX_MODS);
		return NULL;
	}

	// A type without modifiers is built on the stack first, so that nothing is taken from the
	// image when a shared record turns out to fit. One with modifiers needs its tail and is
	// allocated at once.
	OrvaType stack_type;
	OrvaType *type = &stack_type;
	memset (&stack_type, 0, sizeof (stack_type));
	if (count) {
		type = (OrvaType *) sig_alloc0 (image, transient,
		        sizeof (OrvaType) + count * sizeof (OrvaCustomMod));
		type->num_mods = count;
	}

	/* Storing pass. */
	p = ptr;
	guint32 slot = 0;
	// The counting pass has already checked each byte and token of this prefix and found a byte
	// after it, so this loop needs no end test and can ignore the result of the token read.
	for (;;) {
		guint8 b = (guint8) *p;
		if (b == ORVA_TYPE_CMOD_REQD || b == ORVA_TYPE_CMOD_OPT) {
			p++;
			guint32 token = 0;
			read_typedef_or_ref (&p, end, &token);
			type->modifiers [slot].required = b == ORVA_TYPE_CMOD_REQD;
			type->modifiers [slot].token = token;
			slot++;
		} else if (b == ORVA_TYPE_BYREF) {
			type->byref = 1;
			p++;
		} else if (b == ORVA_TYPE_PINNED) {
			type->pinned = 1;
			p++;
		} else {
			break;
		}
	}
	// Must be set before the lookups below: attrs takes part in the match, and a type with
	// attributes must not be given a shared record without them.
	type->attrs = attrs;

	if (!parse_type_data (image, container, transient, type, p, end, depth, &p)) {
		if (transient && type != &stack_type)
			orvaeg_g_free (type);
		return NULL;
	}
	if (rptr)
		*rptr = p;

	// Transient records are kept out of sharing because the caller will free them, and records
	// with modifiers because the cache comparison does not see modifiers.
	if (!transient && type->num_mods == 0) {
		if ((type->type == ORVA_TYPE_VALUETYPE || type->type == ORVA_TYPE_CLASS) &&
		        !type->attrs && !type->pinned) {
			OrvaClass *klass = type->data.klass;
			OrvaType *own = type->byref ? &klass->this_arg : &klass->byval_arg;
			// A class whose embedded record does not point back at it, for instance because it is
			// still empty, does not lend that record out. When it does, the code may differ from
			// the blob's: CLASS naming the string class returns a record marked STRING.
			if (own->data.klass == klass)
				return own;
		}
		OrvaType *cached = (OrvaType *) orvaeg_g_hash_table_lookup (type_cache, type);
		if (cached)
			return cached;
	}

	// Only a type without modifiers is still on the stack here, so copying the fixed part copies
	// all of it.
	if (type == &stack_type) {
		type = (OrvaType *) (transient ? orvaeg_malloc (sizeof (OrvaType)) : orva_image_alloc (image, sizeof (OrvaType)));
		memcpy (type, &stack_type, sizeof (OrvaType));
	}
	return type;
}

OrvaArrayType *
orva_metadata_parse_array_full (OrvaImage *image, OrvaGenericContainer *container,
        const char *ptr, const char **rptr)
{
	const char *p = ptr;
	OrvaArrayType *array =
	        parse_array_shape (image, container, FALSE, ptr, orva_sig_blob_end (image, ptr), 0, &p);
	if (array && rptr)
		*rptr = p;
	return array;
}

OrvaArrayType *
orva_metadata_parse_array (OrvaImage *image, const char *ptr, const char **rptr)
{
	return orva_metadata_parse_array_full (image, NULL, ptr, rptr);
}

// Only for arrays whose three blocks came from the heap, as in a transient parse or a copy made
// without an image. The element class is not owned and stays.
void
orva_metadata_free_array (OrvaArrayType *array)
{
	if (!array)
		return;
	orvaeg_g_free (array->sizes);
	orvaeg_g_free (array->lower_bounds);
	orvaeg_g_free (array);
}

// The flags are stored as the type's attrs, so a field with nonzero flags gets a record of its
// own, while an I4 field with flags 0 gets the shared I4 record.
OrvaType *
orva_metadata_parse_field_type (OrvaImage *image, short field_flags, const char *ptr,
        const char **rptr)
{
	return orva_metadata_parse_type_internal (image, NULL, (guint16) field_flags, FALSE, ptr, rptr);
}

OrvaType *
orva_metadata_parse_param (OrvaImage *image, const char *ptr, const char **rptr)
{
	return orva_metadata_parse_type_internal (image, NULL, 0, FALSE, ptr, rptr);
}

// Derives the end of the readable bytes from where ptr lies and starts nesting at 0, so it suits
// outside callers; parsers already inside a blob call orva_sig_parse_type to keep their limit and
// depth.
OrvaType *
orva_metadata_parse_type_internal (OrvaImage *image, OrvaGenericContainer *container,
        guint16 attrs, gboolean transient, const char *ptr,
        const char **rptr)
{
	return orva_sig_parse_type (image, container, attrs, transient, ptr,
	        orva_sig_blob_end (image, ptr), 0, rptr);
}

// mode has no effect on the parse: modifiers, BYREF and PINNED are accepted whatever kind of type
// the caller asks for.
OrvaType *
orva_metadata_parse_type_full (OrvaImage *image, OrvaGenericContainer *container,
        int mode, guint16 attrs, const char *ptr,
        const char **rptr)
{
	(void) mode;
	return orva_metadata_parse_type_internal (image, container, attrs, FALSE, ptr, rptr);
}

OrvaType *
orva_metadata_parse_type (OrvaImage *image, int mode, guint16 attrs, const char *ptr,
        const char **rptr)
{
	return orva_metadata_parse_type_full (image, NULL, mode, attrs, ptr, rptr);
}

/* ---------------------------------------------------------------------------------------
 * Parameter flags.
 * ------------------------------------------------------------------------------------- */

gboolean
orva_metadata_method_param_range (OrvaImage *image, guint32 def, guint32 *first,
        guint32 *last)
{
	const OrvaTableInfo *methods = orva_image_get_table_info (image, ORVA_TABLE_METHOD);
	const OrvaTableInfo *params = orva_image_get_table_info (image, ORVA_TABLE_PARAM);
	guint32 nmethods = methods ? methods->rows : 0;
	guint32 nparams = params ? params->rows : 0;
	if (def < 1 || def > nmethods)
		return FALSE;
	// Column 5 of a method row holds its first parameter row, and the range ends where the next
	// method's begins. If three methods hold 1, 3 and 6, method 2 owns rows 3 to 5, returned as
	// first 3 and last 6. The last method runs to the end of the table.
	guint32 f = orva_metadata_decode_row_col (methods, def - 1, 5);
	guint32 l = def < nmethods ? orva_metadata_decode_row_col (methods, def, 5) : nparams + 1;
	// Clamping to 1..nparams + 1 keeps later row reads inside the table. An empty range is still a
	// success; only one that runs backwards fails.
	f = CLAMP (f, 1u, nparams + 1);
	l = CLAMP (l, 1u, nparams + 1);
	if (l < f)
		return FALSE;
	*first = f;
	*last = l;
	return TRUE;
}

// Slot 0 is for the return value and slot i for parameter i, so callers pass the parameter count
// plus one. NULL covers a bad method row as well as a method whose flags are all zero. The caller
// frees the array.
guint32 *
orva_metadata_get_param_attrs (OrvaImage *image, int def, int param_count)
{
	guint32 first, last;
	if (param_count <= 0 || !orva_metadata_method_param_range (image, def, &first, &last))
		return NULL;
	const OrvaTableInfo *params = orva_image_get_table_info (image, ORVA_TABLE_PARAM);
	guint32 *attrs = NULL;
	for (guint32 i = first; i < last; i++) {
		guint32 flags = orva_metadata_decode_row_col (params, i - 1, 0);
		if (!flags)
			continue;
		if (!attrs)
			attrs = (guint32 *) orvaeg_malloc0 (param_count * sizeof (guint32));
		guint32 seq = orva_metadata_decode_row_col (params, i - 1, 1);
		// Sequence numbers come from the table and may exceed the signature: with param_count 3,
		// numbers 0 to 2 are stored and 3 is dropped.
		if (seq < (guint32) param_count)
			attrs [seq] = flags;
	}
	return attrs;
}

// Answers without allocating and stops at the first nonzero flag. It ignores sequence numbers, so
// a row that orva_metadata_get_param_attrs would drop still counts.
gboolean
orva_metadata_method_has_param_attrs (OrvaImage *image, int def)
{
	guint32 first, last;
	if (!orva_metadata_method_param_range (image, def, &first, &last))
		return FALSE;
	const OrvaTableInfo *params = orva_image_get_table_info (image, ORVA_TABLE_PARAM);
	for (guint32 i = first; i < last; i++)
		if (orva_metadata_decode_row_col (params, i - 1, 0))
			return TRUE;
	return FALSE;
}

/* ---------------------------------------------------------------------------------------
 * Method signatures.
 * ------------------------------------------------------------------------------------- */

OrvaMethodSignature *
orva_metadata_signature_alloc (OrvaImage *image, guint32 nparams)
{
	// The params array is the tail of the block and starts as null pointers. param_count keeps 16
	// bits, so nparams must not exceed 0xFFFF; the parser checks this before it calls.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orva_image_alloc0 (
	        image, sizeof (OrvaMethodSignature) + nparams * sizeof (OrvaType *));
	sig->param_count = (guint16) nparams;
	sig->sentinelpos = -1;
	return sig;
}

// Reads the convention byte, a generic count if bit 0x10 is set, the parameter count, the return
// type and the parameters. The bytes 20 01 01 08 give hasthis set, one parameter, a VOID return
// and an I4 parameter.
OrvaMethodSignature *
orva_sig_parse_method_signature (OrvaImage *image,
        OrvaGenericContainer *container, int def,
        const char *ptr, const char *end, int depth,
        const char **rptr)
{
	if (depth > ORVA_SIG_MAX_NESTING || ptr >= end)
		return NULL;
	const char *p = ptr;
	guint8 call = (guint8) *p++;
	guint32 gen_count = 0, count;
	if ((call & 0x10) && (!orva_sig_read_value (&p, end, &gen_count) || gen_count > 0xffff))
		return NULL;
	/* Every parameter takes at least one byte: a count the blob cannot hold is refused
     * before anything is allocated for it. */
	if (!orva_sig_read_value (&p, end, &count) || count > ORVA_SIG_MAX_PARAMS ||
	        count > orva_sig_remaining (p, end))
		return NULL;

	guint32 *pattrs = NULL;
	// A nonzero def is a row in the method table, whose parameter flags go into the attrs of the
	// parsed types; a bad row fails the whole parse. Zero means the signature belongs to no method
	// row.
	if (def) {
		guint32 first, last;
		if (!orva_metadata_method_param_range (image, def, &first, &last))
			return NULL;
		pattrs = orva_metadata_get_param_attrs (image, def, count + 1);
	}

	OrvaMethodSignature *sig = orva_metadata_signature_alloc (image, count);
	sig->generic_param_count = gen_count;
	sig->call_convention = call & 0x0f;
	sig->hasthis = (call & 0x20) != 0;
	sig->explicit_this = (call & 0x40) != 0;

	gboolean is_open = FALSE;
	gboolean seen_sentinel = FALSE;
	// For this convention no return type is read and ret stays null, so code that walks a
	// signature must allow for that, as orva_metadata_free_inflated_signature does.
	if (sig->call_convention != 0x0a) {
		sig->ret = orva_sig_parse_type (image, container, pattrs ? pattrs [0] : 0, FALSE, p, end,
		        depth, &p);
		if (!sig->ret)
			goto fail;
		is_open = orva_class_is_open_constructed_type (sig->ret);
	}
	for (guint32 i = 0; i < count; i++) {
		// The sentinel separates fixed from extra arguments and takes no parameter slot. It is
		// allowed once, and only in a vararg signature without a method row. Placed before the
		// third of three parameters, it gives sentinelpos 2.
		if (p < end && (guint8) *p == ORVA_TYPE_SENTINEL) {
			if (sig->call_convention != ORVA_CALL_VARARG || def) {
				orvaeg_warning ("found sentinel for methoddef or no vararg method 0x%08x on image %s",
				        def, orva_image_get_filename (image));
				goto fail;
			}
			if (seen_sentinel) {
				orvaeg_warning ("found sentinel twice in the same signature for method 0x%08x on image %s",
				        def, orva_image_get_filename (image));
				goto fail;
			}
			seen_sentinel = TRUE;
			sig->sentinelpos = i;
			p++;
		}
		sig->params [i] = orva_sig_parse_type (image, container, pattrs ? pattrs [i + 1] : 0, FALSE,
		        p, end, depth, &p);
		if (!sig->params [i])
			goto fail;
		if (!is_open)
			is_open = orva_class_is_open_constructed_type (sig->params [i]);
	}
	// With no sentinel read, a vararg signature counts all its parameters as fixed, so the
	// position is set just past the last one instead of staying at -1.
	if (sig->call_convention == ORVA_CALL_VARARG && (def || !seen_sentinel))
		sig->sentinelpos = sig->param_count;
	sig->has_type_parameters = is_open;
	orvaeg_g_free (pattrs);
	if (rptr)
		*rptr = p;
	return sig;
fail:
	// The flags array is the only heap block held here; the signature and the types parsed so far
	// lie in the image's memory.
	orvaeg_g_free (pattrs);
	return NULL;
}

OrvaMethodSignature *
orva_metadata_parse_method_signature_full (OrvaImage *image,
        OrvaGenericContainer *container,
        int def, const char *ptr,
        const char **rptr)
{
	return orva_sig_parse_method_signature (image, container, def, ptr,
	        orva_sig_blob_end (image, ptr), 0, rptr);
}

OrvaMethodSignature *
orva_metadata_parse_method_signature (OrvaImage *image, int def,
        const char *ptr, const char **rptr)
{
	return orva_metadata_parse_method_signature_full (image, NULL, def, ptr, rptr);
}

OrvaMethodSignature *
orva_metadata_parse_signature_full (OrvaImage *image,
        OrvaGenericContainer *container,
        guint32 token)
{
	// Dynamic images resolve the token through their own lookup, and container is not used.
	// Otherwise the top byte must name the stand-alone signature table and the low 24 bits a row
	// counted from 1.
	if (orva_image_is_dynamic (image))
		return (OrvaMethodSignature *) orva_lookup_dynamic_token (image, token, NULL);
	if ((token >> 24) != ORVA_TABLE_STANDALONESIG)
		return NULL;
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_STANDALONESIG);
	guint32 row = token & 0xffffff;
	if (!t || row < 1 || row > t->rows)
		return NULL;
	const char *start, *end;
	if (!orva_sig_blob_at (image, orva_metadata_decode_row_col (t, row - 1, 0), &start, &end))
		return NULL;
	return orva_sig_parse_method_signature (image, container, 0, start, end, 0, NULL);
}

OrvaMethodSignature *
orva_metadata_parse_signature (OrvaImage *image, guint32 token)
{
	return orva_metadata_parse_signature_full (image, NULL, token);
}

guint32
orva_metadata_signature_size (OrvaMethodSignature *sig)
{
	return sizeof (OrvaMethodSignature) + sig->param_count * sizeof (OrvaType *);
}

// The copy is shallow: ret and params still point at the original's types. Releasing it with
// orva_metadata_free_inflated_signature would release types the original still uses. Without an
// image the copy is on the heap.
OrvaMethodSignature *
orva_metadata_signature_dup_full (OrvaImage *image, OrvaMethodSignature *sig)
{
	guint32 size = orva_metadata_signature_size (sig);
	void *copy = image ? orva_image_alloc (image, size) : orvaeg_malloc (size);
	return (OrvaMethodSignature *) memcpy (copy, sig, size);
}

OrvaMethodSignature *
orva_metadata_signature_dup_mempool (OrvaMemPool *mp, OrvaMethodSignature *sig)
{
	guint32 size = orva_metadata_signature_size (sig);
	void *copy = mp ? orva_mempool_alloc (mp, size) : orvaeg_malloc (size);
	return (OrvaMethodSignature *) memcpy (copy, sig, size);
}

OrvaMethodSignature *
orva_metadata_signature_dup (OrvaMethodSignature *sig)
{
	return orva_metadata_signature_dup_full (NULL, sig);
}

void
orva_metadata_free_method_signature (OrvaMethodSignature *sig)
{
	(void) sig;
}

// Expects a heap signature that owns its types. Built-in records and those embedded in classes may
// appear among them, because orva_metadata_free_type passes over both.
void
orva_metadata_free_inflated_signature (OrvaMethodSignature *sig)
{
	if (!sig)
		return;
	if (sig->ret)
		orva_metadata_free_type (sig->ret);
	for (guint32 i = 0; i < sig->param_count; i++)
		if (sig->params [i])
			orva_metadata_free_type (sig->params [i]);
	orvaeg_g_free (sig);
}

/* ---------------------------------------------------------------------------------------
 * Copies, release and sharing.
 * ------------------------------------------------------------------------------------- */

OrvaType *
orva_metadata_type_dup (OrvaImage *image, const OrvaType *o)
{
	guint32 size = sizeof (OrvaType) + o->num_mods * sizeof (OrvaCustomMod);
	OrvaType *r = (OrvaType *) (image ? orva_image_alloc0 (image, size) : orvaeg_malloc0 (size));
	memcpy (r, o, size);
	// The plain copy still shares its targets with the original. Function signatures, array shapes
	// and pointer targets are duplicated so the copy outlives a freed original; classes, generic
	// classes and generic parameters stay shared because a record does not own them.
	switch (o->type) {
	case ORVA_TYPE_FNPTR:
		r->data.method = orva_metadata_signature_deep_dup (image, o->data.method);
		break;
	case ORVA_TYPE_ARRAY:
		r->data.array = orva_dup_array_type (image, o->data.array);
		break;
	case ORVA_TYPE_PTR:
		r->data.type = orva_metadata_type_dup (image, o->data.type);
		break;
	default:
		break;
	}
	return r;
}

// These two records are embedded in the class, so passing one to the heap's free function would
// hand it an address inside another block.
static gboolean
is_class_own_record (const OrvaType *type)
{
	OrvaClass *klass = type->data.klass;
	return klass && (type == &klass->byval_arg || type == &klass->this_arg);
}

void
orva_metadata_free_type (OrvaType *type)
{
	if (!type || is_builtin (type))
		return;
	switch (type->type) {
	// OBJECT and STRING are tested as well because the own records of those classes carry these
	// codes. In a parsed record data.klass can be null, which means it is not a class's own.
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_VALUETYPE:
		if (is_class_own_record (type))
			return;
		break;
	case ORVA_TYPE_PTR:
		orva_metadata_free_type (type->data.type);
		break;
	case ORVA_TYPE_ARRAY:
		orva_metadata_free_array (type->data.array);
		break;
	// Codes such as SZARRAY, GENERICINST, VAR and MVAR point at data the record does not own, so
	// only the record itself goes.
	default:
		break;
	}
	orvaeg_g_free (type);
}

// NULL means there is no shared record and the caller must keep its own. A class type counts as
// shared only if it is the very record inside the class; a separate copy of it does not.
OrvaType *
orva_metadata_get_shared_type (OrvaType *type)
{
	OrvaType *cached = type_cache ? (OrvaType *) orvaeg_g_hash_table_lookup (type_cache, type) : NULL;
	if (cached)
		return cached;
	if ((type->type == ORVA_TYPE_CLASS || type->type == ORVA_TYPE_VALUETYPE) &&
	        is_class_own_record (type))
		return type;
	return NULL;
}

/* How many typespec blobs this thread is parsing, one inside another. A blob can name a
 * typespec through CLASS or VALUETYPE, and loading the classes it names can reach further
 * typespecs, the same row again among them (a class implementing an interface over itself);
 * each blob parse starts its own nesting count afresh, so a row that names itself, directly or
 * round a chain, would recurse without end. Sound nesting grows only with the classes being
 * created on the way, and stays far below the bound. */
#define TYPESPEC_MAX_NESTING 128
static thread_local int typespec_nesting;

OrvaType *
orva_type_create_from_typespec (OrvaImage *image, guint32 type_spec)
{
	guint32 row = type_spec & 0xffffff;
	OrvaType *type = NULL;
	// Held across the whole parse, which can come back here on the same thread, so the lock has to
	// allow repeated locking by its holder.
	orva_loader_lock ();
	if (!image->typespec_cache)
		image->typespec_cache = orvaeg_g_hash_table_new (NULL, NULL);
	// The cache key is the full value passed in while the row is its low 24 bits, so 0x1b000005
	// and a bare 5 read the same row but get separate entries.
	type = (OrvaType *) orvaeg_g_hash_table_lookup (image->typespec_cache,
	        GUINT_TO_POINTER (type_spec));
	if (!type) {
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_TYPESPEC);
		const char *start, *end;
		if (t && row >= 1 && row <= t->rows && typespec_nesting < TYPESPEC_MAX_NESTING) {
			typespec_nesting++;
			guint32 blob = orva_metadata_decode_row_col (t, row - 1, 0);
			OrvaType *transient = NULL;
			if (orva_verifier_verify_typespec_signature (image, blob, type_spec, NULL) &&
			        orva_sig_blob_at (image, blob, &start, &end))
				transient = orva_sig_parse_type (image, NULL, 0, TRUE, start, end, 0, NULL);
			typespec_nesting--;
			// Parsing on the heap and then copying into the image means a failed parse caches
			// nothing. A row refused only because nesting was too deep can therefore still be
			// loaded by a later call.
			if (transient) {
				type = orva_metadata_type_dup (image, transient);
				orvaeg_g_hash_table_insert (image->typespec_cache,
				        GUINT_TO_POINTER (type_spec), type);
				// Safe to release only after the copy, which has its own array shape and pointer
				// targets.
				orva_metadata_free_type (transient);
			}
		}
	}
	orva_loader_unlock ();
	return type;
}
