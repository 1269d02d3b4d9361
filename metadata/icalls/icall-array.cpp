/*
 * icall-array.cpp: the native side of System.Array and System.Buffer: arrays of any rank and
 * bounds, element access with the widening rules for boxed primitives, the fast copy behind
 * Array.Copy, clearing, dimension queries and byte-level access.
 *
 * Every range check is made in 64-bit arithmetic or with negative values refused first, so that
 * no sum of two managed ints can wrap past a check.
 */
#include <stdint.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/runtime/icall.h"

static inline OrvaClass *
array_class (OrvaArray *arr)
{
	return orva_object_class (&arr->obj);
}

static inline gint32
array_esize (OrvaArray *arr)
{
	return orva_array_element_size (array_class (arr));
}

static inline guint8 *
element_addr (OrvaArray *arr, gint32 esize, gsize pos)
{
	return (guint8 *) arr->vector + (gsize) esize * pos;
}

static inline guint8 *
box_data (OrvaObject *obj)
{
	return (guint8 *) obj + sizeof (OrvaObject);
}

/* Element count over all dimensions. */
static gsize
array_total_length (OrvaArray *arr)
{
	if (!arr->bounds)
		return arr->max_length;
	gsize total = 1;
	for (int i = 0; i < array_class (arr)->rank; ++i)
		total *= arr->bounds [i].length;
	return total;
}

ORVAEG_NORETURN static void
raise_invalid_cast (void)
{
	orva_raise_exception (orva_get_exception_invalid_cast ());
}

ORVAEG_NORETURN static void
raise_not_widening (void)
{
	orva_raise_exception (orva_get_exception_argument ("value", "not a widening conversion"));
}

/* The flat position of an index vector, or a raised exception. */
static gsize
position_of (OrvaArray *arr, OrvaArray *idxs)
{
	if (!idxs)
		orva_raise_exception (orva_get_exception_argument_null ("idxs"));
	OrvaClass *ic = array_class (idxs);
	orvaeg_assert (ic->rank == 1);
	OrvaClass *ac = array_class (arr);
	if (idxs->bounds || idxs->max_length != ac->rank)
		orva_raise_exception (orva_get_exception_argument (NULL, NULL));
	const gint32 *ind = (const gint32 *) idxs->vector;
	if (!arr->bounds) {
		if (ind [0] < 0 || (gsize) ind [0] >= arr->max_length)
			orva_raise_exception (orva_get_exception_index_out_of_range ());
		return (gsize) ind [0];
	}
	for (int i = 0; i < ac->rank; ++i) {
		gint64 lower = (gint64) arr->bounds [i].lower_bound;
		if ((gint64) ind [i] < lower || (gint64) ind [i] >= lower + (gint64) arr->bounds [i].length)
			orva_raise_exception (orva_get_exception_index_out_of_range ());
	}
	gsize pos = (gsize) ((gint64) ind [0] - arr->bounds [0].lower_bound);
	for (int i = 1; i < ac->rank; ++i)
		pos = pos * arr->bounds [i].length + (gsize) ((gint64) ind [i] - arr->bounds [i].lower_bound);
	return pos;
}

/* Builds the array class and the array of the given shape; lengths and lower bounds already
 * checked to fit. */
static OrvaArray *
create_array (OrvaObject *type, int rank, uintptr_t *sizes, intptr_t *lower_bounds, gboolean bounded)
{
	OrvaClass *eclass = orva_class_from_orva_type (((OrvaReflectionTypeObject *) type)->type);
	orva_icall_class_init_checked (eclass);
	OrvaClass *aklass = orva_bounded_array_class_get (eclass, rank, bounded);
	return orva_array_new_full (orva_domain_get (), aklass, sizes, lower_bounds);
}

extern "C" {

OrvaArray *
ves_icall_System_Array_CreateInstanceImpl (OrvaObject *type, OrvaArray *lengths, OrvaArray *bounds)
{
	if (!type)
		orva_raise_exception (orva_get_exception_argument_null ("type"));
	if (!lengths)
		orva_raise_exception (orva_get_exception_argument_null ("lengths"));
	if (lengths->max_length == 0)
		orva_raise_exception (orva_get_exception_argument ("lengths", ORVA_ICALL_CHECK_MESSAGE ("orva_array_length (lengths) > 0")));
	if (bounds && bounds->max_length != lengths->max_length)
		orva_raise_exception (orva_get_exception_argument ("bounds", ORVA_ICALL_CHECK_MESSAGE ("orva_array_length (lengths) == orva_array_length (bounds)")));
	int rank = (int) lengths->max_length;
	const gint32 *len = (const gint32 *) lengths->vector;
	const gint32 *low = bounds ? (const gint32 *) bounds->vector : NULL;
	uintptr_t sizes [255];
	intptr_t lower [255];
	if (rank > 255)
		orva_raise_exception (orva_get_exception_argument ("lengths", NULL));
	for (int i = 0; i < rank; ++i) {
		if (len [i] < 0)
			orva_raise_exception (orva_get_exception_argument_out_of_range (NULL));
		/* The last index, lower bound + length - 1, must stay an Int32. */
		if (low && (gint64) low [i] + (gint64) len [i] > (gint64) INT32_MAX + 1)
			orva_raise_exception (orva_get_exception_argument_out_of_range (NULL));
		sizes [i] = (uintptr_t) len [i];
		lower [i] = low ? (intptr_t) low [i] : 0;
	}
	gboolean bounded = bounds && rank == 1 && low [0] != 0;
	return create_array (type, rank, sizes, lower, bounded);
}

OrvaArray *
ves_icall_System_Array_CreateInstanceImpl64 (OrvaObject *type, OrvaArray *lengths, OrvaArray *bounds)
{
	if (!type)
		orva_raise_exception (orva_get_exception_argument_null ("type"));
	if (!lengths)
		orva_raise_exception (orva_get_exception_argument_null ("lengths"));
	if (lengths->max_length == 0)
		orva_raise_exception (orva_get_exception_argument ("lengths", ORVA_ICALL_CHECK_MESSAGE ("orva_array_length (lengths) > 0")));
	if (bounds && bounds->max_length != lengths->max_length)
		orva_raise_exception (orva_get_exception_argument ("bounds", ORVA_ICALL_CHECK_MESSAGE ("orva_array_length (lengths) == orva_array_length (bounds)")));
	int rank = (int) lengths->max_length;
	if (rank > 255)
		orva_raise_exception (orva_get_exception_argument ("lengths", NULL));
	gint64 len [255], low [255];
	memcpy (len, lengths->vector, sizeof (gint64) * rank);
	if (bounds)
		memcpy (low, bounds->vector, sizeof (gint64) * rank);
	uintptr_t sizes [255];
	intptr_t lower [255];
	for (int i = 0; i < rank; ++i) {
		if (len [i] < 0 || len [i] > INT32_MAX)
			orva_raise_exception (orva_get_exception_argument_out_of_range (NULL));
		gint32 lb = bounds ? (gint32) low [i] : 0;
		if ((gint64) lb + len [i] > (gint64) INT32_MAX + 1)
			orva_raise_exception (orva_get_exception_argument_out_of_range (NULL));
		sizes [i] = (uintptr_t) (guint32) len [i];
		lower [i] = lb;
	}
	gboolean bounded = bounds && rank == 1 && (gint32) low [0] != 0;
	return create_array (type, rank, sizes, lower, bounded);
}

OrvaObject *
ves_icall_System_Array_GetValueImpl (OrvaArray *arr, guint32 pos)
{
	OrvaClass *ec = array_class (arr)->element_class;
	guint8 *ea = element_addr (arr, array_esize (arr), pos);
	if (ec->valuetype)
		return orva_value_box (orva_object_domain (&arr->obj), ec, ea);
	return *(OrvaObject **) ea;
}

OrvaObject *
ves_icall_System_Array_GetValue (OrvaArray *arr, OrvaArray *idxs)
{
	return ves_icall_System_Array_GetValueImpl (arr, (guint32) position_of (arr, idxs));
}

/* The element type of a class for the widening rules: enumerations by their underlying type. */
static int
widening_type (OrvaClass *klass)
{
	OrvaType *t = klass->enumtype ? orva_class_enum_basetype (klass) : &klass->byval_arg;
	return t ? t->type : 0;
}

void
ves_icall_System_Array_SetValueImpl (OrvaArray *arr, OrvaObject *value, guint32 pos)
{
	OrvaClass *ac = array_class (arr);
	OrvaClass *ec = ac->element_class;
	gint32 esize = orva_array_element_size (ac);
	guint8 *ea = element_addr (arr, esize, pos);

	if (orva_class_is_nullable (ec)) {
		orva_nullable_init (ea, value, ec);
		return;
	}
	if (!value) {
		orva_gc_bzero_atomic (ea, esize);
		return;
	}
	OrvaClass *vc = orva_object_class (value);
	if (ec->byval_arg.type == ORVA_TYPE_STRING && !ec->byval_arg.byref) {
		if (vc->byval_arg.type != ORVA_TYPE_STRING)
			raise_invalid_cast ();
	}
	if (ec->byval_arg.type == ORVA_TYPE_BOOLEAN) {
		switch (vc->byval_arg.type) {
		case ORVA_TYPE_BOOLEAN:
			break;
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
			raise_not_widening ();
		default:
			raise_invalid_cast ();
		}
	}
	if (!ec->valuetype) {
		if (!orva_object_isinst (value, ec))
			raise_invalid_cast ();
		orva_gc_wbarrier_set_arrayref (arr, ea, value);
		return;
	}
	if (orva_object_isinst (value, ec)) {
		if (ec->has_references)
			orva_gc_wbarrier_value_copy (ea, box_data (value), 1, ec);
		else
			orva_gc_memmove_atomic (ea, box_data (value), esize);
		return;
	}
	if (!vc->valuetype)
		raise_invalid_cast ();

	int et = widening_type (ec);
	int vt = widening_type (vc);
	gint32 vsize = orva_class_instance_size (vc) - (gint32) sizeof (OrvaObject);
	const guint8 *va = box_data (value);

	enum {
		UNSIGNED,
		SIGNED,
		REAL,
		OTHER
	} vkind;
	guint64 u64 = 0;
	gint64 i64 = 0;
	double r64 = 0;
	switch (vt) {
	case ORVA_TYPE_U1:
		u64 = *va;
		vkind = UNSIGNED;
		break;
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR:
		u64 = *(const guint16 *) va;
		vkind = UNSIGNED;
		break;
	case ORVA_TYPE_U4:
		u64 = *(const guint32 *) va;
		vkind = UNSIGNED;
		break;
	case ORVA_TYPE_U8:
		memcpy (&u64, va, 8);
		vkind = UNSIGNED;
		break;
	case ORVA_TYPE_I1:
		i64 = *(const gint8 *) va;
		vkind = SIGNED;
		break;
	case ORVA_TYPE_I2:
		i64 = *(const gint16 *) va;
		vkind = SIGNED;
		break;
	case ORVA_TYPE_I4:
		i64 = *(const gint32 *) va;
		vkind = SIGNED;
		break;
	case ORVA_TYPE_I8:
		memcpy (&i64, va, 8);
		vkind = SIGNED;
		break;
	case ORVA_TYPE_R4: {
		float f;
		memcpy (&f, va, 4);
		r64 = f;
		vkind = REAL;
		break;
	}
	case ORVA_TYPE_R8:
		memcpy (&r64, va, 8);
		vkind = REAL;
		break;
	case ORVA_TYPE_BOOLEAN:
		switch (et) {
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
			raise_not_widening ();
		default:
			raise_invalid_cast ();
		}
	default:
		vkind = OTHER;
		break;
	}
	if (vkind == OTHER)
		raise_invalid_cast ();

	guint64 bits;
	switch (et) {
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_U8:
		if (vkind != UNSIGNED || esize < vsize)
			raise_not_widening ();
		bits = u64;
		break;
	case ORVA_TYPE_I1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_I8:
		if (vkind == UNSIGNED) {
			if (esize < vsize + 1)
				raise_not_widening ();
			bits = u64;
		} else if (vkind == SIGNED) {
			if (esize < vsize)
				raise_not_widening ();
			bits = (guint64) i64;
		} else {
			raise_not_widening ();
		}
		break;
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8: {
		double d;
		if (vkind == UNSIGNED) {
			d = (double) u64;
		} else if (vkind == SIGNED) {
			d = (double) i64;
		} else {
			if (esize < vsize)
				raise_not_widening ();
			d = r64;
		}
		if (et == ORVA_TYPE_R4) {
			float f = vkind == UNSIGNED ? (float) u64 : vkind == SIGNED ? (float) i64 :
			                                                              (float) d;
			memcpy (ea, &f, 4);
		} else {
			memcpy (ea, &d, 8);
		}
		return;
	}
	default:
		raise_invalid_cast ();
	}
	switch (esize) {
	case 1: *ea = (guint8) bits; break;
	case 2: *(guint16 *) ea = (guint16) bits; break;
	case 4: *(guint32 *) ea = (guint32) bits; break;
	default: memcpy (ea, &bits, 8); break;
	}
}

void
ves_icall_System_Array_SetValue (OrvaArray *arr, OrvaObject *value, OrvaArray *idxs)
{
	ves_icall_System_Array_SetValueImpl (arr, value, (guint32) position_of (arr, idxs));
}

void
ves_icall_System_Array_GetGenericValueImpl (OrvaArray *arr, guint32 pos, gpointer value)
{
	gint32 esize = array_esize (arr);
	memmove (value, element_addr (arr, esize, pos), esize);
}

void
ves_icall_System_Array_SetGenericValueImpl (OrvaArray *arr, guint32 pos, gpointer value)
{
	OrvaClass *ac = array_class (arr);
	OrvaClass *ec = ac->element_class;
	gint32 esize = orva_array_element_size (ac);
	guint8 *ea = element_addr (arr, esize, pos);
	if (!ec->valuetype) {
		orvaeg_assert (esize == sizeof (gpointer));
		orva_gc_wbarrier_generic_store (ea, *(OrvaObject **) value);
		return;
	}
	orvaeg_assert (ec->inited);
	orvaeg_assert (esize == orva_class_value_size (ec, NULL));
	if (ec->has_references)
		orva_gc_wbarrier_value_copy (ea, value, 1, ec);
	else
		orva_gc_memmove_atomic (ea, value, esize);
}

void
ves_icall_System_Array_ClearInternal (OrvaArray *arr, gint32 idx, gint32 length)
{
	gint32 esize = array_esize (arr);
	orva_gc_bzero_atomic (element_addr (arr, esize, (gsize) idx), (size_t) length * esize);
}

OrvaBoolean
ves_icall_System_Array_FastCopy (OrvaArray *source, gint32 source_idx, OrvaArray *dest, gint32 dest_idx, gint32 length)
{
	OrvaClass *sc = array_class (source), *dc = array_class (dest);
	if (sc->rank != dc->rank)
		return FALSE;
	if (source->bounds || dest->bounds)
		return FALSE;
	/* Negative values and sums past the length are refused without wrapping. */
	if (source_idx < 0 || dest_idx < 0 || length < 0)
		return FALSE;
	if ((gint64) dest_idx + length > (gint64) dest->max_length ||
	        (gint64) source_idx + length > (gint64) source->max_length)
		return FALSE;

	OrvaClass *src_class = sc->element_class, *dest_class = dc->element_class;
	/* Each box would need its own type test. */
	if (src_class == orva_defaults.object_class && dest_class->valuetype)
		return FALSE;
	if (src_class != dest_class) {
		if (dest_class->valuetype || dest_class->enumtype || src_class->valuetype || src_class->enumtype)
			return FALSE;
		if (!orva_class_is_subclass_of (src_class, dest_class, FALSE))
			return FALSE;
	}

	gint32 esize = orva_array_element_size (sc);
	guint8 *src_addr = element_addr (source, esize, (gsize) source_idx);
	guint8 *dest_addr = element_addr (dest, esize, (gsize) dest_idx);
	if (dest_class->valuetype) {
		if (dest_class->has_references)
			orva_gc_wbarrier_value_copy (dest_addr, src_addr, length, dest_class);
		else
			orva_gc_memmove_atomic (dest_addr, src_addr, (size_t) length * esize);
	} else {
		orva_gc_wbarrier_arrayref_copy (dest_addr, src_addr, length);
	}
	return TRUE;
}

gint32
ves_icall_System_Array_GetRank (OrvaArray *arr)
{
	return array_class (arr)->rank;
}

static void
check_dimension (OrvaArray *arr, gint32 dimension)
{
	if (dimension < 0 || dimension >= array_class (arr)->rank)
		orva_raise_exception (orva_get_exception_index_out_of_range ());
}

gint32
ves_icall_System_Array_GetLength (OrvaArray *arr, gint32 dimension)
{
	check_dimension (arr, dimension);
	if (!arr->bounds)
		return (gint32) arr->max_length;
	return (gint32) arr->bounds [dimension].length;
}

gint64
ves_icall_System_Array_GetLongLength (OrvaArray *arr, gint32 dimension)
{
	check_dimension (arr, dimension);
	if (!arr->bounds)
		return (gint64) arr->max_length;
	return (gint64) arr->bounds [dimension].length;
}

gint32
ves_icall_System_Array_GetLowerBound (OrvaArray *arr, gint32 dimension)
{
	check_dimension (arr, dimension);
	if (!arr->bounds)
		return 0;
	return (gint32) arr->bounds [dimension].lower_bound;
}

/* ---- Buffer ---- */

/* Bytes of one element of a primitive element type; 0 for anything else. */
static int
primitive_element_bytes (OrvaClass *ec)
{
	if (ec->enumtype || ec->byval_arg.byref)
		return 0;
	switch (ec->byval_arg.type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		return 1;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		return 2;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_R4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		return 4;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8:
		return 8;
	default:
		return 0;
	}
}

gint32
ves_icall_System_Buffer_ByteLengthInternal (OrvaArray *array)
{
	int size = primitive_element_bytes (array_class (array)->element_class);
	if (!size)
		return -1;
	return (gint32) (array_total_length (array) * size);
}

gint8
ves_icall_System_Buffer_GetByteInternal (OrvaArray *array, gint32 idx)
{
	return ((gint8 *) array->vector) [idx];
}

void
ves_icall_System_Buffer_SetByteInternal (OrvaArray *array, gint32 idx, gint8 value)
{
	((gint8 *) array->vector) [idx] = value;
}

OrvaBoolean
ves_icall_System_Buffer_BlockCopyInternal (OrvaArray *src, gint32 src_offset, OrvaArray *dest, gint32 dest_offset,
        gint32 count)
{
	if (!src)
		orva_raise_exception (orva_get_exception_argument_null ("src"));
	if (!dest)
		orva_raise_exception (orva_get_exception_argument_null ("dest"));
	if (src_offset < 0 || dest_offset < 0 || count < 0)
		return FALSE;
	gint32 src_len = ves_icall_System_Buffer_ByteLengthInternal (src);
	gint32 dest_len = ves_icall_System_Buffer_ByteLengthInternal (dest);
	if (src_len < 0 || dest_len < 0)
		return FALSE;
	if ((gint64) src_offset + count > src_len || (gint64) dest_offset + count > dest_len)
		return FALSE;
	guint8 *src_buf = (guint8 *) src->vector + src_offset;
	guint8 *dest_buf = (guint8 *) dest->vector + dest_offset;
	if (src != dest)
		memcpy (dest_buf, src_buf, count);
	else
		memmove (dest_buf, src_buf, count);
	return TRUE;
}

} // extern "C"
