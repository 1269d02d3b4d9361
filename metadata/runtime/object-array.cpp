/*
 * object-array.cpp: vectors and multi-dimensional arrays: their size and overflow rules,
 * allocation, clones and whole copies.
 *
 * All size arithmetic is unsigned and pointer-sized. A negative length is an OverflowException;
 * a size that does not fit the address space is the domain's OutOfMemoryException, raised before
 * anything is allocated.
 */
#include <string.h>

#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/type-records.h"

// Turns a class and its lengths into a byte size, takes a block of the kind the class needs, and
// fills in the length and any bounds. The general constructor handles every rank, while the vector
// constructors skip the bounds but share the size routine and the allocator. Clones go back
// through the general constructor and then move the elements in bulk; a full copy needs a
// destination that already matches.
static const uintptr_t header_size = offsetof (OrvaArray, vector);

static void ORVAEG_NORETURN
raise_overflow (void)
{
	orva_raise_exception (orva_get_exception_overflow ());
}

/* Allocation of byte_len bytes of an array class in one of the three kinds, counted. */
static OrvaArray *
alloc_array (OrvaVTable *vtable, uintptr_t byte_len)
{
	OrvaObject *o;
	/* The collector keeps block sizes in signed words: a block of half the address space or
	 * more makes it abort instead of failing, and could never be mapped here anyway. */
	if (byte_len >= (UINTPTR_MAX >> 1) - 0xffff)
		orva_gc_out_of_memory (byte_len);
	// Pointer-free blocks get their header written and the rest cleared here, since managed
	// elements must start out as zero.
	if (!vtable->klass->has_references) {
		o = (OrvaObject *) orva_gc_alloc_ptrfree (byte_len);
		o->vtable = vtable;
		o->synchronisation = NULL;
		memset ((char *) o + sizeof (OrvaObject), 0, byte_len - sizeof (OrvaObject));
	} else if (vtable->gc_descriptor) {
		// The typed allocator is handed the vtable, so no header store follows, unlike in the
		// other two branches.
		o = (OrvaObject *) orva_gc_alloc_typed (byte_len, vtable);
	} else {
		o = (OrvaObject *) orva_gc_alloc_conservative (byte_len);
		o->vtable = vtable;
	}
	orva_stats.new_object_count++;
	return (OrvaArray *) o;
}

// Writes *res only on success. FALSE means the size does not fit a pointer-sized word, and the
// caller picks the exception.
extern "C" gboolean
orva_array_calc_byte_len (OrvaClass *klass, uintptr_t len, uintptr_t *res)
{
	uintptr_t elem_size = (uintptr_t) orva_array_element_size (klass);
	// Dividing avoids the wrap it tests for: with 32-bit words, 0x20000000 elements of 8 bytes
	// would multiply to 0, but the quotient 7 is below 8 and the size is refused. Testing len
	// first avoids a division by zero.
	if (len && elem_size > UINTPTR_MAX / len)
		return FALSE;
	uintptr_t byte_len = elem_size * len;
	if (byte_len > UINTPTR_MAX - header_size)
		return FALSE;
	*res = byte_len + header_size;
	return TRUE;
}

extern "C" OrvaArray *
orva_array_new_full (OrvaDomain *domain, OrvaClass *array_class, uintptr_t *lengths, intptr_t *lower_bounds)
{
	if (!array_class->inited)
		orva_class_init (array_class);

	int rank = array_class->rank;
	uintptr_t len = 1;
	uintptr_t bounds_size = 0;

	// A rank-1 class that is not a vector type also goes without bounds when its lower bound is
	// given as 0. With lower_bounds NULL it takes the other branch and gets a bounds record.
	if (rank == 1 && (array_class->byval_arg.type == ORVA_TYPE_SZARRAY || (lower_bounds && lower_bounds [0] == 0))) {
		len = lengths [0];
		if ((intptr_t) len < 0)
			raise_overflow ();
	} else {
		bounds_size = sizeof (OrvaArrayBounds) * (uintptr_t) rank;
		for (int i = 0; i < rank; ++i) {
			if ((intptr_t) lengths [i] < 0)
				raise_overflow ();
			// Once a dimension of 0 has made len 0, this test is skipped, but later dimensions are
			// still checked for being negative.
			if (len && lengths [i] && lengths [i] > UINTPTR_MAX / len)
				orva_gc_out_of_memory (UINTPTR_MAX);
			len *= lengths [i];
		}
	}

	uintptr_t byte_len;
	if (!orva_array_calc_byte_len (array_class, len, &byte_len))
		orva_gc_out_of_memory (len);
	if (bounds_size) {
		// The largest three values would wrap in the rounding below.
		if (byte_len >= UINTPTR_MAX - 2)
			orva_gc_out_of_memory (len);
		// The bounds records need 4-byte alignment after odd-sized elements. On 32 bits, a 1 by 5
		// byte array takes 16 + 5 = 21 bytes, rounded to 24; two bounds of 8 bytes make 40, and
		// they start at offset 24.
		byte_len = (byte_len + 3) & ~(uintptr_t) 3;
		if (byte_len > UINTPTR_MAX - bounds_size)
			orva_gc_out_of_memory (len);
		byte_len += bounds_size;
	}

	OrvaVTable *vtable = orva_class_vtable_full (domain, array_class, TRUE);
	OrvaArray *array = alloc_array (vtable, byte_len);
	array->max_length = len;
	if (bounds_size) {
		OrvaArrayBounds *bounds = (OrvaArrayBounds *) ((char *) array + byte_len - bounds_size);
		array->bounds = bounds;
		for (int i = 0; i < rank; ++i) {
			bounds [i].length = lengths [i];
			// Without lower bounds the entries keep the zero of the fresh block.
			if (lower_bounds)
				bounds [i].lower_bound = lower_bounds [i];
		}
	}
	if (orva_object_profile_allocs)
		orva_profiler_allocation (&array->obj, array_class);
	return array;
}

// Stores no bounds, so the vtable must be that of a vector class.
extern "C" OrvaArray *
orva_array_new_specific (OrvaVTable *vtable, uintptr_t n)
{
	if ((intptr_t) n < 0)
		raise_overflow ();
	uintptr_t byte_len;
	if (!orva_array_calc_byte_len (vtable->klass, n, &byte_len))
		orva_gc_out_of_memory (n);
	OrvaArray *array = alloc_array (vtable, byte_len);
	array->max_length = n;
	if (orva_object_profile_allocs)
		orva_profiler_allocation (&array->obj, vtable->klass);
	return array;
}

extern "C" OrvaArray *
orva_array_new (OrvaDomain *domain, OrvaClass *eclass, uintptr_t n)
{
	OrvaClass *ac = orva_array_class_get (eclass, 1);
	orvaeg_assert (ac);
	OrvaVTable *vtable = orva_class_vtable_full (domain, ac, TRUE);
	return orva_array_new_specific (vtable, n);
}

extern "C" guint32
orva_array_length (OrvaArray *array)
{
	return (guint32) array->max_length;
}

extern "C" char *
orva_array_addr_with_size (OrvaArray *array, int size, uintptr_t idx)
{
	return (char *) array->vector + (uintptr_t) size * idx;
}

/* ---- copies ---- */

extern "C" OrvaArray *
orva_array_clone_in_domain (OrvaDomain *domain, OrvaArray *array)
{
	OrvaClass *klass = array->obj.vtable->klass;
	uintptr_t elem_size = (uintptr_t) orva_array_element_size (klass);
	OrvaArray *o;

	if (!array->bounds) {
		uintptr_t len = array->max_length;
		o = orva_array_new_full (domain, klass, &len, NULL);
		// The copy is shallow: reference elements still point at the source's objects, even when
		// the clone is made in another domain.
		orva_gc_memmove_atomic (o->vector, array->vector, elem_size * len);
		return o;
	}

	int rank = klass->rank;
	uintptr_t *lengths = (uintptr_t *) alloca (sizeof (uintptr_t) * rank);
	intptr_t *lower_bounds = (intptr_t *) alloca (sizeof (intptr_t) * rank);
	uintptr_t count = 1;
	for (int i = 0; i < rank; ++i) {
		lengths [i] = array->bounds [i].length;
		lower_bounds [i] = array->bounds [i].lower_bound;
		// The product cannot overflow here, because it was checked when the source array was
		// created.
		count *= lengths [i];
	}
	o = orva_array_new_full (domain, klass, lengths, lower_bounds);
	orva_gc_memmove_atomic (o->vector, array->vector, elem_size * count);
	return o;
}

extern "C" OrvaArray *
orva_array_clone (OrvaArray *array)
{
	return orva_array_clone_in_domain (array->obj.vtable->domain, array);
}

extern "C" void
orva_array_full_copy (OrvaArray *src, OrvaArray *dest)
{
	OrvaClass *klass = src->obj.vtable->klass;
	orvaeg_assert (klass == dest->obj.vtable->klass);
	uintptr_t size = orva_array_length (src);
	// Equal totals are enough: a 2 by 3 array copies into a 3 by 2 one in storage order, and the
	// bounds records stay as they are.
	orvaeg_assert (size == orva_array_length (dest));
	size *= (uintptr_t) orva_array_element_size (klass);
	orva_gc_memmove_atomic (dest->vector, src->vector, size);
}
