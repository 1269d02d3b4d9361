/*
 * type-info.cpp: sizes, stack sizes, equality and hashes of type records and signatures,
 * marshal specs and the managed-to-native mapping, and the embedding accessors.
 */
#include "metadata/types/type-info.h"

#include "metadata/types/class-internals.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/loader/attributes.h"

// Works out sizes, equality, hashes and native counterparts of type records by switching on the
// type code, for a target with four-byte pointers. Enums are resolved to their base type and
// generic instances to their container or inflated class, so the size functions and the native
// mapping start over on the resolved type. The class, type, generic instance and function pointer
// comparisons call one another and pass signature_only down unchanged. A marshal spec is located
// through the FieldMarshal table, parsed into a record and then handed to the native mapping,
// which picks a native type and a conversion. The type code check lets both size functions report
// an invalid code instead of sizing it as a pointer.
static gboolean
is_valid_type_code (guint code)
{
	return (code >= ORVA_TYPE_VOID && code <= ORVA_TYPE_MVAR && code != ORVA_TYPE_BYREF &&
	        code != 0x17 && code != 0x1a);
}

/* ---------------------------------------------------------------------------------------
 * Sizes.
 * ------------------------------------------------------------------------------------- */

int
orva_type_size (OrvaType *t, int *align)
{
	// A missing type counts as empty: size 0 with alignment 1, so that a caller can still divide
	// or round by the alignment. Unlike the stack variant, this function writes through align on
	// every path, so align must not be NULL.
	if (!t) {
		*align = 1;
		return 0;
	}
	// The byref test comes before the switch because a reference to a value is a pointer whatever
	// it refers to; a byref eight-byte integer takes 4 bytes, not 8.
	if (t->byref) {
		*align = 4;
		return 4;
	}
	guint32 ualign = 1;
	switch (t->type) {
	case ORVA_TYPE_VOID:
		*align = 1;
		return 0;
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		*align = 1;
		return 1;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		*align = 2;
		return 2;
	// Eight-byte values are aligned to 4 on this target, so they add no more padding than a
	// pointer does.
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8:
		*align = 4;
		return 8;
	case ORVA_TYPE_VALUETYPE: {
		OrvaClass *klass = t->data.klass;
		// An enum has the layout of its base type; the recursion also supplies the alignment.
		if (klass->enumtype)
			return orva_type_size (orva_class_enum_basetype (klass), align);
		int size = orva_class_value_size (klass, &ualign);
		*align = ualign;
		return size;
	}
	case ORVA_TYPE_GENERICINST: {
		OrvaGenericClass *gclass = t->data.generic_class;
		if (gclass->container_class->valuetype) {
			// The size depends on the type arguments, so it is taken from the class made for this
			// instance and not from the generic definition. The definition only tells whether this
			// is a value type or an enum.
			OrvaClass *klass = orva_class_from_orva_type (t);
			if (gclass->container_class->enumtype)
				return orva_type_size (orva_class_enum_basetype (klass), align);
			int size = orva_class_value_size (klass, &ualign);
			*align = ualign;
			return size;
		}
		*align = 4;
		return 4;
	}
	case ORVA_TYPE_TYPEDBYREF: {
		int size = orva_class_value_size (orva_defaults.typed_reference_class, &ualign);
		*align = ualign;
		return size;
	}
	// Four-byte integers and floats, references, pointers and type parameters all land here with
	// size and alignment 4, once the code is known to be valid.
	default:
		if (!is_valid_type_code (t->type))
			orvaeg_error ("orva_type_size: type 0x%02x unknown", t->type);
		*align = 4;
		return 4;
	}
}

int
orva_type_stack_size (OrvaType *t, int *align)
{
	// Callers of this form must pass closed types: with allow_open FALSE, a type parameter or an
	// open instance trips an assertion.
	return orva_type_stack_size_internal (t, align, FALSE);
}

static int
rounded_value_size (OrvaClass *klass, int *align)
{
	// Size and alignment are both rounded up to whole four-byte slots. A struct of 6 bytes aligned
	// to 2 gives (6 + 3) & ~3 = 8 and (2 + 3) & ~3 = 4; an empty size stays 0.
	guint32 a = 1;
	int size = orva_class_value_size (klass, &a);
	*align = (a + 3) & ~3u;
	return (size + 3) & ~3;
}

int
orva_type_stack_size_internal (OrvaType *t, int *align, gboolean allow_open)
{
	// The alignment is optional here; the local stands in for it so that the code below can store
	// without testing.
	int tmp;
	if (!align)
		align = &tmp;
	orvaeg_assert (t != NULL);
	if (t->byref) {
		*align = 4;
		return 4;
	}
	switch (t->type) {
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8:
		*align = 4;
		return 8;
	case ORVA_TYPE_VALUETYPE:
		if (t->data.klass->enumtype)
			return orva_type_stack_size_internal (orva_class_enum_basetype (t->data.klass), align,
			        allow_open);
		return rounded_value_size (t->data.klass, align);
	// An open type parameter has no size of its own. It is given one pointer slot, and only when
	// the caller has agreed to open types.
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		orvaeg_assert (allow_open);
		*align = 4;
		return 4;
	case ORVA_TYPE_GENERICINST: {
		OrvaGenericClass *gclass = t->data.generic_class;
		// The check comes before the class lookup, so an open instance is refused even when it is
		// a reference type whose size would be 4 regardless.
		if (!allow_open)
			orvaeg_assert (!gclass->context.class_inst->is_open);
		if (gclass->container_class->valuetype) {
			OrvaClass *klass = orva_class_from_orva_type (t);
			if (gclass->container_class->enumtype)
				return orva_type_stack_size_internal (orva_class_enum_basetype (klass), align,
				        allow_open);
			return rounded_value_size (klass, align);
		}
		*align = 4;
		return 4;
	}
	// The size is a constant of three slots, while orva_type_size asks the typed reference class;
	// a change to that class's layout has to be carried over here.
	case ORVA_TYPE_TYPEDBYREF:
		*align = 4;
		return 12;
	// Small integers, booleans and chars also arrive here and widen to a full slot, so a one-byte
	// value takes 4 bytes on the stack. Void has size 0 in orva_type_size but cannot be a stack
	// item, and is reported along with the invalid codes.
	default:
		if (t->type == ORVA_TYPE_VOID || !is_valid_type_code (t->type))
			orvaeg_error ("type 0x%02x unknown", t->type);
		*align = 4;
		return 4;
	}
}

void
orva_type_set_alignment (OrvaTypeEnum type, int align)
{
	(void) align;
	/* Alignments are fixed on this target; only the eight-byte integer is ever asked. */
	orvaeg_assert (type == ORVA_TYPE_I8);
}

/* ---------------------------------------------------------------------------------------
 * Equality.
 * ------------------------------------------------------------------------------------- */

static gboolean
generic_param_equal (OrvaGenericParam *p1, OrvaGenericParam *p2,
        gboolean signature_only)
{
	if (p1 == p2)
		return TRUE;
	// Position and serial must agree in either mode; only the owner may be disregarded later on.
	if (p1->num != p2->num || p1->serial != p2->serial)
		return FALSE;
	// Parameters without an owner share a NULL owner, which proves nothing, so for them the image
	// must match too.
	if (p1->owner == p2->owner && (p1->owner || p1->image == p2->image))
		return TRUE;
	// What is left are parameters with equal positions but different owners. For signatures they
	// count as equal, so the first parameter of one generic method matches the first of another;
	// for exact identity they do not.
	return signature_only;
}

static gboolean
generic_class_equal_full (OrvaGenericClass *g1, OrvaGenericClass *g2,
        gboolean signature_only)
{
	// The cheap flag is compared first, then the definition, then the type arguments one by one,
	// all under the caller's mode.
	return g1->is_dynamic == g2->is_dynamic &&
	        orva_metadata_class_equal (g1->container_class, g2->container_class, signature_only) &&
	        orva_metadata_generic_inst_equal_full (g1->context.class_inst, g2->context.class_inst,
	                signature_only) &&
	        g1->is_type_builder_open == g2->is_type_builder_open;
}

gboolean
orva_metadata_class_equal (OrvaClass *c1, OrvaClass *c2, gboolean signature_only)
{
	if (c1 == c2)
		return TRUE;
	if (c1->generic_class && c2->generic_class)
		return generic_class_equal_full (c1->generic_class, c2->generic_class, signature_only);
	// An instance made over the definition's own parameters is the same type as the definition.
	// The arguments are therefore compared with those in the container's own context, and an
	// instance flagged is_type_builder_open is kept apart.
	if (c1->generic_class && c2->generic_container) {
		OrvaGenericClass *g = c1->generic_class;
		return orva_metadata_class_equal (g->container_class, c2, signature_only) &&
		        orva_metadata_generic_inst_equal_full (
		                g->context.class_inst, c2->generic_container->context.class_inst,
		                signature_only) &&
		        !g->is_type_builder_open;
	}
	// The mirrored case is handled by swapping the operands. c1 has no generic_class at this
	// point, so the swapped call enters the branch above and cannot swap back again.
	if (c2->generic_class && c1->generic_container)
		return orva_metadata_class_equal (c2, c1, signature_only);
	guint8 t1 = c1->byval_arg.type, t2 = c2->byval_arg.type;
	if ((t1 == ORVA_TYPE_VAR && t2 == ORVA_TYPE_VAR) || (t1 == ORVA_TYPE_MVAR && t2 == ORVA_TYPE_MVAR))
		return generic_param_equal (c1->byval_arg.data.generic_param,
		        c2->byval_arg.data.generic_param, signature_only);
	// For exact identity, two distinct class records that are neither generic instances nor type
	// parameters are different types. Only signature comparison goes on to look inside arrays,
	// whose element types may differ merely in a type parameter's owner.
	if (!signature_only)
		return FALSE;
	if (t1 == ORVA_TYPE_SZARRAY && t2 == ORVA_TYPE_SZARRAY)
		return orva_metadata_class_equal (c1->element_class, c2->element_class, signature_only);
	// Going through the type comparison brings in the rank, which the element class alone would
	// not show.
	if (t1 == ORVA_TYPE_ARRAY && t2 == ORVA_TYPE_ARRAY)
		return orva_metadata_type_equal_full (&c1->byval_arg, &c2->byval_arg, signature_only);
	return FALSE;
}

static gboolean
fnptr_equal (OrvaMethodSignature *s1, OrvaMethodSignature *s2,
        gboolean signature_only)
{
	if (s1 == s2)
		return TRUE;
	if (s1->call_convention != s2->call_convention || s1->sentinelpos != s2->sentinelpos ||
	        s1->hasthis != s2->hasthis || s1->explicit_this != s2->explicit_this)
		return FALSE;
	// The negations turn both pointers into 0 or 1, so a return type present on one side only is a
	// mismatch. After that, testing s1->ret is enough to know that both exist.
	if (!s1->ret != !s2->ret ||
	        (s1->ret && !orva_metadata_type_equal_full (s1->ret, s2->ret, signature_only)))
		return FALSE;
	// The counts must be equal before the loop, which indexes both arrays with the bound of the
	// first.
	if (s1->param_count != s2->param_count)
		return FALSE;
	for (guint i = 0; i < s1->param_count; i++)
		if (!orva_metadata_type_equal_full (s1->params [i], s2->params [i], signature_only))
			return FALSE;
	return TRUE;
}

gboolean
orva_metadata_type_equal_full (OrvaType *t1, OrvaType *t2, gboolean signature_only)
{
	// Code and byref must match in every case; attrs are left out, so parameters differing only in
	// attributes such as out compare as equal.
	if (t1->type != t2->type || t1->byref != t2->byref)
		return FALSE;
	switch (t1->type) {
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
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_TYPEDBYREF:
		// These types carry no further data, so the check of code and byref has already settled
		// the answer.
		return TRUE;
	case ORVA_TYPE_PTR:
		return orva_metadata_type_equal_full (t1->data.type, t2->data.type, signature_only);
	// For a one-dimensional array data.klass is the element class, so the same comparison serves
	// all three codes.
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_SZARRAY:
		return orva_metadata_class_equal (t1->data.klass, t2->data.klass, signature_only);
	case ORVA_TYPE_ARRAY:
		// Only rank and element class take part; other details of the array record do not make two
		// arrays different.
		return t1->data.array->rank == t2->data.array->rank &&
		        orva_metadata_class_equal (t1->data.array->element_class,
		                t2->data.array->element_class, signature_only);
	case ORVA_TYPE_GENERICINST:
		return generic_class_equal_full (t1->data.generic_class, t2->data.generic_class,
		        signature_only);
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		return generic_param_equal (t1->data.generic_param, t2->data.generic_param,
		        signature_only);
	case ORVA_TYPE_FNPTR:
		return fnptr_equal (t1->data.method, t2->data.method, signature_only);
	default:
		orvaeg_error ("implement type compare for %0x!", t1->type);
	}
}

gboolean
orva_metadata_type_equal (OrvaType *t1, OrvaType *t2)
{
	return orva_metadata_type_equal_full (t1, t2, FALSE);
}

gboolean
orva_metadata_signature_equal (OrvaMethodSignature *sig1, OrvaMethodSignature *sig2)
{
	// The calling convention is not compared, unlike in fnptr_equal. Equal parameter counts are
	// also what keeps the loop below within sig2->params.
	if (sig1->hasthis != sig2->hasthis || sig1->param_count != sig2->param_count ||
	        sig1->generic_param_count != sig2->generic_param_count)
		return FALSE;
	// Signature mode lets a generic method match another one whose type parameters have a
	// different owner.
	for (guint i = 0; i < sig1->param_count; i++)
		if (!orva_metadata_type_equal_full (sig1->params [i], sig2->params [i], TRUE))
			return FALSE;
	// When either return type is missing, the pointers are equal only if both are NULL.
	if (!sig1->ret || !sig2->ret)
		return sig1->ret == sig2->ret;
	return orva_metadata_type_equal_full (sig1->ret, sig2->ret, TRUE);
}

/* ---------------------------------------------------------------------------------------
 * Hashes.
 * ------------------------------------------------------------------------------------- */

guint
orva_metadata_str_hash (gconstpointer v1)
{
	// Characters are read as signed, so bytes above 0x7f are added as negative numbers. Any other
	// code that must produce the same hash has to extend the sign too.
	const signed char *p = (const signed char *) v1;
	if (!*p)
		return 0;
	guint h = (guint) (gint) *p;
	// Shifting by 5 and subtracting once multiplies by 31, modulo 2^32. For "ab" the result is 97
	// * 31 + 98 = 3105.
	for (p += 1; *p; p++)
		h = (h << 5) - h + (guint) (gint) *p;
	return h;
}

guint
orva_metadata_type_hash (OrvaType *t1)
{
	// The byref flag sits above the type code: code 0x0e with byref set gives 0x4e.
	guint hash = t1->type | (t1->byref << 6);
	switch (t1->type) {
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_SZARRAY: {
		OrvaClass *klass = t1->data.klass;
		// Only the short name is hashed, so classes of the same name in different namespaces
		// collide and are told apart by the equality functions.
		guint c = orva_metadata_str_hash (klass->name ? klass->name : "");
		// In a dynamic image the type code is left out, so the hash is the same whether the class
		// is recorded as a reference or a value type.
		if (klass->image && orva_image_is_dynamic (klass->image))
			return (t1->byref << 6) | c;
		return ((hash << 5) - hash) ^ c;
	}
	case ORVA_TYPE_PTR:
		return ((hash << 5) - hash) ^ orva_metadata_type_hash (t1->data.type);
	case ORVA_TYPE_ARRAY:
		// The rank is not mixed in; arrays of the same element with different ranks share a hash
		// and are separated by comparison.
		return ((hash << 5) - hash) ^
		        orva_metadata_type_hash (&t1->data.array->element_class->byval_arg);
	case ORVA_TYPE_GENERICINST:
		return ((hash << 5) - hash) ^ orva_generic_class_hash (t1->data.generic_class);
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR: {
		OrvaGenericParam *p = t1->data.generic_param;
		// Position 3 with serial 0 starts as 12. With an owner the token is mixed in as well,
		// which spreads out parameters that have the same position in different owners.
		guint ph = ((guint) p->num << 2) | p->serial;
		if (p->owner)
			ph = ((ph << 5) - ph) ^ p->token;
		return ((hash << 5) - hash) ^ ph;
	}
	default:
		return hash;
	}
}

guint
orva_signature_hash (OrvaMethodSignature *sig)
{
	// The hash starts from the return type's code, or 0 without one, and each parameter multiplies
	// it by 31 before being added. A return code of 1 and one plain parameter of code 8 give 1 *
	// 31 + 8 = 39. For a class parameter only the code counts, not which class it is.
	guint h = sig->ret ? sig->ret->type : 0;
	for (guint i = 0; i < sig->param_count; i++) {
		OrvaType *t = sig->params [i];
		guint v = t->type == ORVA_TYPE_GENERICINST ? orva_generic_class_hash (t->data.generic_class) : (t->type | (t->byref << 8) | (t->attrs << 9));
		h = (h << 5) - h + v;
	}
	return h;
}

/* ---------------------------------------------------------------------------------------
 * Marshal specs.
 * ------------------------------------------------------------------------------------- */

const char *
orva_metadata_get_marshal_info (OrvaImage *meta, guint32 idx, gboolean is_field)
{
	const OrvaTableInfo *t = orva_image_get_table_info (meta, ORVA_TABLE_FIELDMARSHAL);
	if (!t || !t->rows)
		return NULL;
	// The search key is a coded token: the 1-based row shifted left by one, with the low bit 0 for
	// a field and 1 for a parameter. The 0-based idx 4 gives 10 as a field and 11 as a parameter.
	guint32 key = ((idx + 1) << 1) | (is_field ? 0 : 1);
	gint32 row = orva_metadata_table_search (meta, ORVA_TABLE_FIELDMARSHAL, 0, key);
	if (row < 0)
		return NULL;
	guint32 blob = orva_metadata_decode_row_col (t, row, 1);
	// An offset outside the blob heap is treated as no marshal info. A valid result points at the
	// blob's length prefix, which is where the spec parser expects to start.
	if (blob >= meta->heap_blob.size)
		return NULL;
	return orva_metadata_blob_heap (meta, blob);
}

namespace {
/* Reads the optional fields of a spec: each must start within the declared length and lie
 * wholly inside the blob. */
struct SpecReader {
	const char *start; /* the length prefix */
	const char *p;
	const char *end; /* end of the blob */
	guint32 len;

	// The offset is counted from the length prefix, so with a one-byte prefix and len 3 the fields
	// may start at offsets 1 to 3 and offset 4 is refused.
	bool optional () const { return (guint32) (p - start) <= len && p < end; }
	bool byte (guint32 *v)
	{
		if (p >= end)
			return false;
		*v = (guint8) *p++;
		return true;
	}
	bool value (guint32 *v) { return orva_sig_read_value (&p, end, v); }
};
} // namespace

static char *
read_counted_string (SpecReader *r, OrvaImage *image, bool keep)
{
	guint32 n;
	// A count larger than the bytes left is rejected before anything is copied. It also bounds n
	// at 0x7fffffff, so n + 1 cannot wrap.
	if (!r->value (&n) || n > orva_sig_remaining (r->p, r->end))
		return NULL;
	const char *s = r->p;
	r->p += n;
	// Skipped strings still move the reader, since the strings that follow can only be found by
	// stepping over them. NULL is therefore the normal result when keep is false.
	if (!keep)
		return NULL;
	// The string in the blob has no terminator, hence the extra byte. Its memory comes from the
	// same source as the spec itself, the image or the heap.
	char *copy = (char *) (image ? orva_image_alloc (image, n + 1) : orvaeg_malloc (n + 1));
	memcpy (copy, s, n);
	copy [n] = 0;
	return copy;
}

OrvaMarshalSpec *
orva_metadata_parse_marshal_spec_full (OrvaImage *image, OrvaImage *parent_image,
        const char *ptr)
{
	// image decides where memory comes from, while parent_image is used for the bounds when image
	// is NULL and is recorded for custom marshalers.
	OrvaImage *bounds_image = image ? image : parent_image;
	const char *heap_end = orva_sig_blob_end (bounds_image, ptr);
	SpecReader r;
	r.start = ptr;
	r.p = ptr;
	r.end = heap_end;
	r.len = 0;
	OrvaMarshalSpec *res = (OrvaMarshalSpec *) (image ? orva_image_alloc0 (image, sizeof (OrvaMarshalSpec)) : orvaeg_malloc0 (sizeof (OrvaMarshalSpec)));
	guint32 v;
	// A spec that cannot be read still yields a zeroed record rather than NULL, so callers see
	// native 0.
	if (!r.value (&r.len))
		return res;
	// The end is only ever pulled in. A declared length beyond the blob heap leaves the heap's end
	// as the limit; a length of 0 makes the next read fail and returns the zeroed record.
	if (r.len < orva_sig_remaining (r.p, r.end))
		r.end = r.p + r.len;
	if (!r.byte (&v))
		return res;
	// The byte is sign-extended, so 0x2a stays 0x2a but 0x80 becomes 0xffffff80.
	res->native = (guint32) (gint32) (gint8) v;

	switch (res->native) {
	case ORVA_NATIVE_LPARRAY:
		// Zero is a meaningful parameter index or count, so -1 marks an absent field. num_elem is
		// unsigned and then reads as 0xffffffff. The fields follow in fixed order, and each can be
		// present only if those before it are.
		res->data.array_data.param_num = -1;
		res->data.array_data.num_elem = -1;
		res->data.array_data.elem_mult = -1;
		if (r.optional () && r.byte (&v))
			res->data.array_data.elem_type = v;
		if (r.optional () && r.value (&v))
			res->data.array_data.param_num = (gint16) v;
		if (r.optional () && r.value (&v))
			res->data.array_data.num_elem = v;
		if (r.optional () && r.value (&v))
			res->data.array_data.elem_mult = (gint16) v;
		break;
	case ORVA_NATIVE_BYVALTSTR:
	case ORVA_NATIVE_BYVALARRAY:
		if (r.optional () && r.value (&v))
			res->data.array_data.num_elem = v;
		break;
	case ORVA_NATIVE_CUSTOM:
		// Four counted strings follow one another; the first two are passed over, and the third
		// and fourth are the marshaler's name and cookie.
		read_counted_string (&r, image, false);
		read_counted_string (&r, image, false);
		res->data.custom_data.custom_name = read_counted_string (&r, image, true);
		res->data.custom_data.cookie = read_counted_string (&r, image, true);
		res->data.custom_data.image = parent_image;
		break;
	case ORVA_NATIVE_SAFEARRAY:
		res->data.safearray_data.elem_type = 0;
		res->data.safearray_data.num_elem = 0;
		if (r.optional () && r.byte (&v))
			res->data.safearray_data.elem_type = v;
		if (r.optional () && r.byte (&v))
			res->data.safearray_data.num_elem = v;
		break;
	default:
		break;
	}
	return res;
}

OrvaMarshalSpec *
orva_metadata_parse_marshal_spec (OrvaImage *image, const char *ptr)
{
	// With a NULL image the spec is allocated on the heap, so the caller owns it and releases it
	// with orva_metadata_free_marshal_spec.
	return orva_metadata_parse_marshal_spec_full (NULL, image, ptr);
}

void
orva_metadata_free_marshal_spec (OrvaMarshalSpec *spec)
{
	if (!spec)
		return;
	// Meant for heap specs only; one parsed with a non-NULL image was taken from that image's
	// memory. The native kind must be tested first, because for other kinds the same union bytes
	// hold numbers instead of pointers.
	if (spec->native == ORVA_NATIVE_CUSTOM) {
		orvaeg_g_free (spec->data.custom_data.custom_name);
		orvaeg_g_free (spec->data.custom_data.cookie);
	}
	orvaeg_g_free (spec);
}

/* ---------------------------------------------------------------------------------------
 * Managed to native.
 * ------------------------------------------------------------------------------------- */

static gboolean
is_delegate_class (OrvaClass *klass)
{
	// Beyond the two base classes, only a direct child of the multicast delegate class qualifies;
	// the parent chain is not walked further.
	return klass && (klass == orva_defaults.delegate_class || klass == orva_defaults.multicastdelegate_class || (klass->parent && klass->parent == orva_defaults.multicastdelegate_class));
}

guint32
orva_type_to_unmanaged (OrvaType *type, OrvaMarshalSpec *mspec, gboolean as_field,
        gboolean unicode, OrvaMarshalConv *conv)
{
	(void) as_field;
	OrvaMarshalConv dummy;
	if (!conv)
		conv = &dummy;
	*conv = ORVA_MARSHAL_CONV_NONE;
	// A byref is passed as a pointer-sized integer, and any marshal spec is ignored.
	if (type->byref)
		return ORVA_NATIVE_UINT;

	guint32 t = type->type;
// Enums and generic instances jump back here with a new code. An enum changes only t and keeps
// type, so the branches reached with an enum's base code must not rely on type->data describing
// that base.
handle_enum:
	switch (t) {
	case ORVA_TYPE_BOOLEAN:
		if (mspec) {
			switch (mspec->native) {
			case ORVA_NATIVE_VARIANTBOOL:
				*conv = ORVA_MARSHAL_CONV_BOOL_VARIANTBOOL;
				return ORVA_NATIVE_VARIANTBOOL;
			case ORVA_NATIVE_BOOLEAN:
				*conv = ORVA_MARSHAL_CONV_BOOL_I4;
				return ORVA_NATIVE_BOOLEAN;
			// The one-byte forms are returned with the conversion still NONE, whereas the default
			// without a spec is the four-byte boolean with BOOL_I4.
			case ORVA_NATIVE_I1:
			case ORVA_NATIVE_U1:
				return mspec->native;
			default:
				orvaeg_warning ("cant marshal bool to native type %02x", mspec->native);
				return 0;
			}
		}
		*conv = ORVA_MARSHAL_CONV_BOOL_I4;
		return ORVA_NATIVE_BOOLEAN;
	case ORVA_TYPE_CHAR:
		if (mspec) {
			switch (mspec->native) {
			case ORVA_NATIVE_U2:
			case ORVA_NATIVE_U1:
				return mspec->native;
			default:
				orvaeg_warning ("cant marshal char to native type %02x", mspec->native);
				return 0;
			}
		}
		return unicode ? ORVA_NATIVE_U2 : ORVA_NATIVE_U1;
	case ORVA_TYPE_I1: return ORVA_NATIVE_I1;
	case ORVA_TYPE_U1: return ORVA_NATIVE_U1;
	case ORVA_TYPE_I2: return ORVA_NATIVE_I2;
	case ORVA_TYPE_U2: return ORVA_NATIVE_U2;
	case ORVA_TYPE_I4: return ORVA_NATIVE_I4;
	case ORVA_TYPE_U4: return ORVA_NATIVE_U4;
	case ORVA_TYPE_I8: return ORVA_NATIVE_I8;
	case ORVA_TYPE_U8: return ORVA_NATIVE_U8;
	case ORVA_TYPE_R4: return ORVA_NATIVE_R4;
	case ORVA_TYPE_R8: return ORVA_NATIVE_R8;
	case ORVA_TYPE_STRING:
		if (mspec) {
			switch (mspec->native) {
			case ORVA_NATIVE_BSTR: *conv = ORVA_MARSHAL_CONV_STR_BSTR; return ORVA_NATIVE_BSTR;
			case ORVA_NATIVE_LPSTR: *conv = ORVA_MARSHAL_CONV_STR_LPSTR; return ORVA_NATIVE_LPSTR;
			case ORVA_NATIVE_LPWSTR: *conv = ORVA_MARSHAL_CONV_STR_LPWSTR; return ORVA_NATIVE_LPWSTR;
			case ORVA_NATIVE_LPTSTR: *conv = ORVA_MARSHAL_CONV_STR_LPTSTR; return ORVA_NATIVE_LPTSTR;
			case ORVA_NATIVE_ANSIBSTR: *conv = ORVA_MARSHAL_CONV_STR_ANSIBSTR; return ORVA_NATIVE_ANSIBSTR;
			case ORVA_NATIVE_TBSTR: *conv = ORVA_MARSHAL_CONV_STR_TBSTR; return ORVA_NATIVE_TBSTR;
			// The character width is not part of this native type, so the unicode flag is carried
			// by the conversion alone.
			case ORVA_NATIVE_BYVALTSTR:
				*conv = unicode ? ORVA_MARSHAL_CONV_STR_BYVALWSTR : ORVA_MARSHAL_CONV_STR_BYVALSTR;
				return ORVA_NATIVE_BYVALTSTR;
			default:
				orvaeg_warning ("Can not marshal string to native type '%02x': Invalid managed/unmanaged type combination (String fields must be paired with LPStr, LPWStr, BStr or ByValTStr).",
				        mspec->native);
				return 0;
			}
		}
		*conv = unicode ? ORVA_MARSHAL_CONV_STR_LPWSTR : ORVA_MARSHAL_CONV_STR_LPSTR;
		return unicode ? ORVA_NATIVE_LPWSTR : ORVA_NATIVE_LPSTR;
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_U:
		return ORVA_NATIVE_UINT;
	case ORVA_TYPE_I:
		return ORVA_NATIVE_INT;
	case ORVA_TYPE_FNPTR:
		return ORVA_NATIVE_FUNC;
	case ORVA_TYPE_VALUETYPE: {
		OrvaClass *klass = type->data.klass;
		if (klass->enumtype) {
			OrvaType *base = orva_class_enum_basetype (klass);
			if (base) {
				// The spec stays in force after the jump, so it is checked against the base type's
				// rules.
				t = base->type;
				goto handle_enum;
			}
		}
		if (klass == orva_defaults.handle_ref_class && klass) {
			*conv = ORVA_MARSHAL_CONV_HANDLEREF;
			return ORVA_NATIVE_INT;
		}
		return ORVA_NATIVE_STRUCT;
	}
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		if (mspec) {
			switch (mspec->native) {
			case ORVA_NATIVE_BYVALARRAY: {
				// The element class is stored directly for a one-dimensional array and in the
				// array record otherwise. Char elements need their own conversion only when the
				// native side is not unicode.
				OrvaClass *eclass = t == ORVA_TYPE_SZARRAY ? type->data.klass : type->data.array->element_class;
				*conv = eclass == orva_defaults.char_class && !unicode ? ORVA_MARSHAL_CONV_ARRAY_BYVALCHARARRAY : ORVA_MARSHAL_CONV_ARRAY_BYVALARRAY;
				return ORVA_NATIVE_BYVALARRAY;
			}
			case ORVA_NATIVE_SAFEARRAY:
				*conv = ORVA_MARSHAL_CONV_ARRAY_SAVEARRAY;
				return ORVA_NATIVE_SAFEARRAY;
			case ORVA_NATIVE_LPARRAY:
				*conv = ORVA_MARSHAL_CONV_ARRAY_LPARRAY;
				return ORVA_NATIVE_LPARRAY;
			default:
				orvaeg_warning ("cant marshal array as native type %02x", mspec->native);
				return 0;
			}
		}
		*conv = ORVA_MARSHAL_CONV_ARRAY_LPARRAY;
		return ORVA_NATIVE_LPARRAY;
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT: {
		OrvaClass *klass = t == ORVA_TYPE_CLASS || t == ORVA_TYPE_OBJECT ? type->data.klass : NULL;
		if (mspec) {
			switch (mspec->native) {
			case ORVA_NATIVE_STRUCT:
				return ORVA_NATIVE_STRUCT;
			case ORVA_NATIVE_CUSTOM:
				return ORVA_NATIVE_CUSTOM;
			case ORVA_NATIVE_INTERFACE:
				*conv = ORVA_MARSHAL_CONV_OBJECT_INTERFACE;
				return ORVA_NATIVE_INTERFACE;
			case ORVA_NATIVE_IDISPATCH:
				*conv = ORVA_MARSHAL_CONV_OBJECT_IDISPATCH;
				return ORVA_NATIVE_IDISPATCH;
			case ORVA_NATIVE_IUNKNOWN:
				*conv = ORVA_MARSHAL_CONV_OBJECT_IUNKNOWN;
				return ORVA_NATIVE_IUNKNOWN;
			case ORVA_NATIVE_FUNC:
				// A function pointer is accepted for delegates only; any other class falls into
				// the warning and returns 0.
				if (t == ORVA_TYPE_CLASS && is_delegate_class (klass)) {
					*conv = ORVA_MARSHAL_CONV_DEL_FTN;
					return ORVA_NATIVE_FUNC;
				}
				/* fall through */
			default:
				orvaeg_warning ("cant marshal object as native type %02x", mspec->native);
				return 0;
			}
		}
		if (t == ORVA_TYPE_CLASS && is_delegate_class (klass)) {
			*conv = ORVA_MARSHAL_CONV_DEL_FTN;
			return ORVA_NATIVE_FUNC;
		}
		// Only the safe handle class itself matches; other classes go on to the struct conversion.
		if (klass && orva_defaults.safe_handle_class && klass == orva_defaults.safe_handle_class) {
			*conv = ORVA_MARSHAL_CONV_SAFEHANDLE;
			return ORVA_NATIVE_INT;
		}
		*conv = ORVA_MARSHAL_CONV_OBJECT_STRUCT;
		return ORVA_NATIVE_STRUCT;
	}
	case ORVA_TYPE_GENERICINST:
		// From here the definition stands for the instance, so the type arguments have no
		// influence on the native type. Both type and t are replaced, because the class branches
		// read type->data.
		type = &type->data.generic_class->container_class->byval_arg;
		t = type->type;
		goto handle_enum;
	default:
		orvaeg_warning ("type 0x%02x not handled in marshal", t);
		return 0;
	}
}

/* ---------------------------------------------------------------------------------------
 * Accessors.
 * ------------------------------------------------------------------------------------- */

gboolean
orva_type_is_byref (OrvaType *type)
{
	return type->byref;
}
int
orva_type_get_type (OrvaType *type)
{
	return type->type;
}
OrvaClass *
orva_type_get_class (OrvaType *type)
{
	// data is a union, so the result has meaning only for codes that store a class there. No
	// assertion guards this, unlike the pointer and signature accessors below.
	return type->data.klass;
}
OrvaArrayType *
orva_type_get_array_type (OrvaType *type)
{
	return type->data.array;
}

OrvaType *
orva_type_get_ptr_type (OrvaType *type)
{
	orvaeg_assert (type->type == ORVA_TYPE_PTR);
	return type->data.type;
}

OrvaMethodSignature *
orva_type_get_signature (OrvaType *type)
{
	orvaeg_assert (type->type == ORVA_TYPE_FNPTR);
	return type->data.method;
}

OrvaClass *
orva_type_get_modifiers (OrvaType *type, gboolean *is_required, gpointer *iter)
{
	(void) type;
	(void) is_required;
	(void) iter;
	// The iteration ends at once, so a caller's loop body never runs; is_required and iter are
	// left untouched.
	return NULL;
}

gboolean
orva_type_is_struct (OrvaType *type)
{
	// A reference to a struct is a pointer, and enums count as their integers, so neither is a
	// struct here.
	if (type->byref)
		return FALSE;
	if (type->type == ORVA_TYPE_VALUETYPE)
		return !type->data.klass->enumtype;
	if (type->type == ORVA_TYPE_TYPEDBYREF)
		return TRUE;
	if (type->type == ORVA_TYPE_GENERICINST) {
		OrvaClass *c = type->data.generic_class->container_class;
		return c->valuetype && !c->enumtype;
	}
	return FALSE;
}

gboolean
orva_type_is_void (OrvaType *type)
{
	return type && type->type == ORVA_TYPE_VOID && !type->byref;
}

gboolean
orva_type_is_pointer (OrvaType *type)
{
	if (!type)
		return FALSE;
	// Any byref is a pointer, even one to an integer, so this is decided before the code is looked
	// at.
	if (type->byref)
		return TRUE;
	switch (type->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
		return TRUE;
	default:
		return FALSE;
	}
}

gboolean
orva_type_is_reference (OrvaType *type)
{
	if (!type)
		return FALSE;
	// Only the type code decides, so byref has to be tested separately by callers to whom it
	// matters.
	switch (type->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
		return TRUE;
	case ORVA_TYPE_GENERICINST:
		return !type->data.generic_class->container_class->valuetype;
	default:
		return FALSE;
	}
}

OrvaType *
orva_signature_get_return_type (OrvaMethodSignature *sig)
{
	return sig->ret;
}

OrvaType *
orva_signature_get_params (OrvaMethodSignature *sig, gpointer *iter)
{
	// The caller starts with *iter set to NULL. After that it holds the address of the slot last
	// returned, which is why it must be passed back unchanged. With two parameters the calls yield
	// params [0], params [1] and then NULL; the end leaves *iter alone, so further calls return
	// NULL again.
	if (!iter)
		return NULL;
	OrvaType **cur;
	if (!*iter) {
		if (!sig->param_count)
			return NULL;
		cur = &sig->params [0];
	} else {
		cur = (OrvaType **) *iter + 1;
		if (cur >= sig->params + sig->param_count)
			return NULL;
	}
	*iter = cur;
	return *cur;
}

guint32
orva_signature_get_param_count (OrvaMethodSignature *sig)
{
	return sig->param_count;
}
guint32
orva_signature_get_call_conv (OrvaMethodSignature *sig)
{
	return sig->call_convention;
}
int
orva_signature_vararg_start (OrvaMethodSignature *sig)
{
	return sig->sentinelpos;
}
gboolean
orva_signature_is_instance (OrvaMethodSignature *sig)
{
	return sig->hasthis;
}
gboolean
orva_signature_explicit_this (OrvaMethodSignature *sig)
{
	return sig->explicit_this;
}

gboolean
orva_signature_param_is_out (OrvaMethodSignature *sig, int param_num)
{
	// The index is 0-based and does not count the implicit this; one out of range gives FALSE.
	orvaeg_return_val_if_fail (param_num >= 0 && param_num < sig->param_count, FALSE);
	return (sig->params [param_num]->attrs & PARAM_ATTRIBUTE_OUT) != 0;
}
