/*
 * object.cpp: allocation of managed objects and boxes, the choice of the allocation helper
 * generated code calls, unboxing and the Nullable fill, value copies, clones of plain objects,
 * the type tests of native code and the object queries.
 *
 * Every object comes from the collector in one of three kinds: typed (the collector reads the
 * reference layout from the vtable's descriptor word), conservative (scanned whole) or
 * pointer-free (never scanned). The collector never moves objects.
 */
#include <string.h>

#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"

OrvaStats orva_stats;
gboolean orva_object_profile_allocs = TRUE;

/* ---- instances ---- */

extern "C" OrvaObject *
orva_object_new_alloc_specific (OrvaVTable *vtable)
{
	OrvaClass *klass = vtable->klass;
	gsize size = (gsize) klass->instance_size;
	OrvaObject *o;

	if (klass->has_references) {
		if (vtable->gc_descriptor) {
			o = (OrvaObject *) orva_gc_alloc_typed (size, vtable);
		} else {
			o = (OrvaObject *) orva_gc_alloc_conservative (size);
			o->vtable = vtable;
		}
		orva_stats.new_object_count++;
	} else {
		o = orva_object_alloc_ptrfree_cleared (vtable, size);
	}
	if (klass->has_finalizer)
		orva_object_register_finalizer (o);
	if (orva_object_profile_allocs)
		orva_profiler_allocation (o, klass);
	return o;
}

/* There are no proxy types: a new instance is always a plain allocation. */
extern "C" OrvaObject *
orva_object_new_specific (OrvaVTable *vtable)
{
	return orva_object_new_alloc_specific (vtable);
}

extern "C" OrvaObject *
orva_object_new_pinned (OrvaDomain *domain, OrvaClass *klass)
{
	OrvaVTable *vtable = orva_class_vtable (domain, klass);
	if (!vtable)
		return NULL;
	return orva_object_new_alloc_specific (vtable);
}

extern "C" OrvaObject *
orva_object_new_from_token (OrvaDomain *domain, OrvaImage *image, guint32 token)
{
	OrvaClass *klass = orva_class_get (image, token);
	if (!klass)
		return NULL;
	return orva_object_new_pinned (domain, klass);
}

extern "C" OrvaString *
orva_string_alloc (int length)
{
	return orva_string_new_size (orva_domain_get (), length);
}

extern "C" gpointer
orva_class_get_allocation_ftn (OrvaVTable *vtable, gboolean for_box, gboolean *pass_size_in_words)
{
	OrvaClass *klass = vtable->klass;

	*pass_size_in_words = FALSE;
	if (!(orva_profiler_get_events () & ORVA_PROFILE_ALLOCATIONS))
		orva_object_profile_allocs = FALSE;
	if (orva_class_has_finalizer (klass) || orva_object_profile_allocs)
		return (gpointer) orva_object_new_specific;
	if (klass->has_references)
		return vtable->gc_descriptor ? (gpointer) orva_object_new_fast : (gpointer) orva_object_new_specific;
	return for_box ? (gpointer) orva_object_new_ptrfree_box : (gpointer) orva_object_new_ptrfree;
}

/* ---- value types ---- */

extern "C" OrvaObject *
orva_value_box (OrvaDomain *domain, OrvaClass *klass, gpointer value)
{
	orvaeg_assert (klass->valuetype);
	/* The Nullable boxer reads its value in object layout: the header lies before value. */
	if (orva_class_is_nullable (klass))
		return orva_nullable_box ((guint8 *) value - sizeof (OrvaObject), klass);

	OrvaVTable *vtable = orva_class_vtable (domain, klass);
	if (!vtable)
		return NULL;
	OrvaObject *res = orva_object_new_alloc_specific (vtable);
	gsize size = (gsize) klass->instance_size - sizeof (OrvaObject);
	char *dest = (char *) res + sizeof (OrvaObject);
	/* Small values with one move each; others word-wise, never tearing a pointer. */
	switch (size) {
	case 1: *(guint8 *) dest = *(guint8 *) value; break;
	case 2: *(guint16 *) dest = *(guint16 *) value; break;
	case 4: *(guint32 *) dest = *(guint32 *) value; break;
	case 8: *(guint64 *) dest = *(guint64 *) value; break;
	default: orva_gc_memmove_atomic (dest, value, size); break;
	}
	return res;
}

extern "C" gpointer
orva_object_unbox (OrvaObject *obj)
{
	orvaeg_assert (obj->vtable->klass->valuetype);
	return (char *) obj + sizeof (OrvaObject);
}

extern "C" void
orva_nullable_init (guint8 *buf, OrvaObject *value, OrvaClass *klass)
{
	OrvaClass *param_class = klass->cast_class;

	orva_class_setup_fields_locking (klass);
	orvaeg_assert (klass->fields_inited);
	orvaeg_assert (orva_class_from_orva_type (klass->fields [0].type) == param_class);
	orvaeg_assert (orva_class_from_orva_type (klass->fields [1].type) == orva_defaults.boolean_class);

	/* Field offsets count the header of a boxed Nullable; buf is the unboxed value. */
	guint8 *has_value = buf + klass->fields [1].offset - sizeof (OrvaObject);
	guint8 *area = buf + klass->fields [0].offset - sizeof (OrvaObject);
	gsize value_size = (gsize) orva_class_value_size (param_class, NULL);

	*has_value = value ? 1 : 0;
	if (!value) {
		orva_gc_bzero_atomic (area, value_size);
		return;
	}
	gpointer src = orva_object_unbox (value);
	if (param_class->has_references)
		orva_gc_wbarrier_value_copy (area, src, 1, param_class);
	else
		orva_gc_memmove_atomic (area, src, value_size);
}

extern "C" void
orva_value_copy (gpointer dest, gpointer src, OrvaClass *klass)
{
	orva_gc_wbarrier_value_copy (dest, src, 1, klass);
}

extern "C" void
orva_value_copy_array (OrvaArray *dest, int dest_idx, gpointer src, int count)
{
	int size = orva_array_element_size (dest->obj.vtable->klass);
	char *d = orva_array_addr_with_size (dest, size, (uintptr_t) dest_idx);
	orvaeg_assert (size == orva_class_value_size (orva_object_class (&dest->obj)->element_class, NULL));
	orva_gc_wbarrier_value_copy (d, src, count, orva_object_class (&dest->obj)->element_class);
}

/* ---- clones ---- */

extern "C" OrvaObject *
orva_object_clone (OrvaObject *obj)
{
	OrvaClass *klass = obj->vtable->klass;
	if (klass->rank)
		return (OrvaObject *) orva_array_clone_in_domain (obj->vtable->domain, (OrvaArray *) obj);

	gsize size = (gsize) klass->instance_size;
	OrvaObject *o = (OrvaObject *) orva_gc_alloc_conservative (size);
	orva_stats.new_object_count++;
	o->vtable = obj->vtable;
	if (klass->has_references)
		orva_gc_wbarrier_object_copy (o, obj);
	else
		orva_gc_memmove_atomic ((char *) o + sizeof (OrvaObject), (char *) obj + sizeof (OrvaObject),
		        size - sizeof (OrvaObject));
	if (orva_object_profile_allocs)
		orva_profiler_allocation (o, klass);
	if (klass->has_finalizer)
		orva_object_register_finalizer (o);
	return o;
}

/* ---- type tests ---- */

static inline gboolean
vtable_implements (OrvaVTable *vt, OrvaClass *iface)
{
	guint32 id = iface->interface_id;
	return id <= vt->max_interface_id && vt->interface_bitmap &&
	        (vt->interface_bitmap [id >> 3] & (1 << (id & 7)));
}

extern "C" OrvaObject *
orva_object_isinst_mbyref (OrvaObject *obj, OrvaClass *klass)
{
	if (!obj)
		return NULL;
	OrvaVTable *vt = obj->vtable;
	OrvaClass *oklass = vt->klass;

	if (klass->flags & TYPE_ATTRIBUTE_INTERFACE) {
		if (vtable_implements (vt, klass))
			return obj;
		if (orva_class_has_variant_generic_params (klass) && orva_class_is_assignable_from (klass, oklass))
			return obj;
		return NULL;
	}
	/* Arrays (covariance: string[] is an object[]), Nullable and variant delegates are not
	 * decided by the supertype chain. */
	if (klass->rank || orva_class_is_nullable (klass) ||
	        (klass->delegate && orva_class_has_variant_generic_params (klass)))
		return orva_class_is_assignable_from (klass, oklass) ? obj : NULL;

	orva_class_setup_supertypes (klass);
	if (oklass->idepth >= klass->idepth && oklass->supertypes && oklass->supertypes [klass->idepth - 1] == klass)
		return obj;
	return NULL;
}

extern "C" OrvaObject *
orva_object_castclass_mbyref (OrvaObject *obj, OrvaClass *klass)
{
	if (!obj)
		return NULL;
	if (orva_object_isinst_mbyref (obj, klass))
		return obj;
	orva_raise_exception (orva_exception_from_name (orva_defaults.corlib, "System", "InvalidCastException"));
}

extern "C" OrvaObject *
orva_object_isinst (OrvaObject *obj, OrvaClass *klass)
{
	if (!klass->inited)
		orva_class_init (klass);
	if (klass->flags & TYPE_ATTRIBUTE_INTERFACE)
		return orva_object_isinst_mbyref (obj, klass);
	if (!obj)
		return NULL;
	OrvaClass *oklass = obj->vtable->klass;
	/* A plain class (exception dispatch tests one per throw and per catch clause): one look
	 * into the object's supertype list. Arrays, delegates, value types (Nullable) and
	 * generic parameters have rules of their own below. */
	if (klass->supertypes && oklass->supertypes && oklass->inited && !klass->exception_type &&
	        !oklass->exception_type && !klass->rank && !klass->delegate && !klass->valuetype &&
	        klass->byval_arg.type != ORVA_TYPE_VAR && klass->byval_arg.type != ORVA_TYPE_MVAR)
		return oklass->idepth >= klass->idepth && oklass->supertypes [klass->idepth - 1] == klass ? obj : NULL;
	return orva_class_is_assignable_from (klass, oklass) ? obj : NULL;
}

/* ---- queries ---- */

extern "C" OrvaClass *
orva_object_get_class (OrvaObject *obj)
{
	return obj->vtable->klass;
}

extern "C" OrvaDomain *
orva_object_get_domain (OrvaObject *obj)
{
	return obj->vtable->domain;
}

extern "C" guint
orva_object_get_size (OrvaObject *obj)
{
	OrvaClass *klass = obj->vtable->klass;
	if (klass == orva_defaults.string_class)
		return (guint) (offsetof (OrvaString, chars) + 2 * (((OrvaString *) obj)->length + 1));
	if (klass->rank) {
		OrvaArray *array = (OrvaArray *) obj;
		gsize size = offsetof (OrvaArray, vector) + (gsize) orva_array_element_size (klass) * array->max_length;
		if (array->bounds) {
			size = (size + 3) & ~(gsize) 3;
			size += sizeof (OrvaArrayBounds) * klass->rank;
		}
		return (guint) size;
	}
	return (guint) klass->instance_size;
}
