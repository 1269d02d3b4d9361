/*
 * object-descriptor.cpp: the collector descriptor of a class, from the bitmap of the words of
 * its instances (or statics) that hold references. With this collector only descriptors of
 * fewer than 30 words exist, so larger classes are scanned conservatively.
 */
#include <string.h>

#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/loader.h"
#include "metadata/types/type-records.h"

// Walks the fields of a class, marks one bit for each word that holds a reference, and turns the
// bitmap into the descriptor that the collector uses for instances and arrays. Embedded value
// types are walked recursively into the same bitmap, and an array's descriptor is built after its
// element class has been handled. The bitmap walk is also exported by itself and can then cover
// static fields. The first descriptor request also registers the allocation helpers, under the
// loader lock.
enum { BITS_PER_WORD = sizeof (gsize) * 8 };

/* The JIT's allocation helpers are registered with the first descriptor. */
static volatile gboolean helpers_registered;

static void
register_allocation_helpers (void)
{
	orva_loader_lock ();
	// Tested again under the lock, because several threads can pass the unlocked test in
	// orva_class_compute_gc_descriptor before one of them registers.
	if (!helpers_registered) {
		orva_register_jit_icall ((gconstpointer) orva_object_new_ptrfree, "orva_object_new_ptrfree",
		        orva_create_icall_signature ("object ptr"), FALSE);
		orva_register_jit_icall ((gconstpointer) orva_object_new_ptrfree_box, "orva_object_new_ptrfree_box",
		        orva_create_icall_signature ("object ptr"), FALSE);
		orva_register_jit_icall ((gconstpointer) orva_object_new_fast, "orva_object_new_fast",
		        orva_create_icall_signature ("object ptr"), FALSE);
		orva_register_jit_icall ((gconstpointer) orva_string_alloc, "orva_string_alloc",
		        orva_create_icall_signature ("object int"), FALSE);
		orva_register_jit_icall ((gconstpointer) orva_gc_alloc_small, "orva_gc_alloc_small",
		        orva_create_icall_signature ("object ptr"), FALSE);
		// The barrier makes the registrations visible before the flag, which other threads read
		// without the lock.
		__sync_synchronize ();
		helpers_registered = TRUE;
	}
	orva_loader_unlock ();
}

// With 32-bit words, pos 35 sets bit 3 of bitmap [1]. max_set ends up as the highest position
// marked and stays unchanged when nothing is marked.
static void
set_reference (gsize *bitmap, int pos, int *max_set)
{
	bitmap [pos / BITS_PER_WORD] |= (gsize) 1 << (pos % BITS_PER_WORD);
	if (pos > *max_set)
		*max_set = pos;
}

// size counts bits, and offset is added to each field's word position. Callers must go on with the
// returned bitmap, which is a new heap block when the class has more words than size, and must
// free it if it differs from the one they passed.
static gsize *
compute_class_bitmap (OrvaClass *klass, gsize *bitmap, int size, int offset, int *max_set, gboolean static_fields)
{
	int max_size;
	if (static_fields)
		max_size = orva_class_data_size (klass) / (int) sizeof (gpointer);
	else
		max_size = klass->instance_size / (int) sizeof (gpointer);
	if (max_size > size) {
		// A replacement is legal just for outermost calls, which pass 0 or -2; the recursive call
		// ignores the result and relies on sharing its caller's bitmap.
		orvaeg_assert (offset <= 0);
		// Rounds up to whole bitmap words: on 32 bits, 200 words need (200 + 31) / 32 = 7 of them.
		bitmap = (gsize *) orvaeg_malloc0 ((max_size + BITS_PER_WORD - 1) / BITS_PER_WORD * sizeof (gsize));
		size = max_size;
	}

	// Instances contain the fields of their base classes, whereas static data is laid out per
	// class, so the static walk stops after the first.
	for (OrvaClass *p = klass; p; p = static_fields ? NULL : p->parent) {
		gpointer iter = NULL;
		OrvaClassField *field;
		while ((field = orva_class_get_fields (p, &iter))) {
			guint32 attrs = field->type->attrs;
			if (static_fields) {
				if (!(attrs & (FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_HAS_FIELD_RVA)))
					continue;
				if (attrs & FIELD_ATTRIBUTE_LITERAL)
					continue;
				if (field->offset == -1)
					continue; /* thread- or context-static */
			} else if (attrs & (FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_HAS_FIELD_RVA)) {
				continue;
			}
			if (field->type->byref)
				break;

			// One position stands for one pointer-sized word: on 32 bits, a field at offset 12 of
			// a plain object has position 3.
			int pos = offset + field->offset / (int) sizeof (gpointer);
			OrvaType *type = orva_type_get_underlying_type (field->type);
			gboolean is_ref = FALSE;
			OrvaClass *value_class = NULL;

			switch (type->type) {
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
			case ORVA_TYPE_PTR:
			case ORVA_TYPE_I:
			case ORVA_TYPE_FNPTR:
				break;
			case ORVA_TYPE_U:
				/* The core library keeps object references in UIntPtr fields of its own. */
				is_ref = klass->image == orva_defaults.corlib;
				break;
			case ORVA_TYPE_STRING:
			case ORVA_TYPE_CLASS:
			case ORVA_TYPE_ARRAY:
			case ORVA_TYPE_OBJECT:
			case ORVA_TYPE_SZARRAY:
				is_ref = TRUE;
				break;
			case ORVA_TYPE_GENERICINST:
				// An instance of a generic class is a reference and is marked at once. An instance
				// of a generic value type goes on to the recursive walk below.
				if (!type->data.generic_class->container_class->valuetype) {
					orvaeg_assert ((field->offset % sizeof (gpointer)) == 0);
					set_reference (bitmap, pos, max_set);
					break;
				}
				value_class = orva_class_from_orva_type (type);
				break;
			case ORVA_TYPE_VALUETYPE:
				value_class = type->data.klass;
				break;
			default:
				orvaeg_error ("compute_class_bitmap: Invalid type %x for field %s:%s\n", type->type,
				        orva_type_get_full_name (field->parent), field->name);
				break;
			}
			if (is_ref) {
				// One bit describes a whole word, so a reference straddling two words could not be
				// expressed.
				orvaeg_assert ((field->offset % sizeof (gpointer)) == 0);
				orvaeg_assert (pos < size || pos <= max_size);
				set_reference (bitmap, pos, max_set);
			} else if (value_class && value_class->has_references) {
				// The value type's own offsets include a two-word header that the embedded copy
				// lacks. On 32 bits, for a struct at position 3 the walk starts at 1, and its
				// first field at offset 8 adds 2 and lands on 3 again.
				compute_class_bitmap (value_class, bitmap, size, pos - 2, max_set, FALSE);
			}
		}
	}
	return bitmap;
}

extern "C" gsize *
orva_class_compute_bitmap (OrvaClass *klass, gsize *bitmap, int size, int offset, int *max_set,
        gboolean static_fields)
{
	return compute_class_bitmap (klass, bitmap, size, offset, max_set, static_fields);
}

extern "C" void
orva_class_compute_gc_descriptor (OrvaClass *klass)
{
	if (!helpers_registered)
		register_allocation_helpers ();
	if (!klass->inited)
		orva_class_init (klass);
	if (klass->gc_descriptor_inited)
		return;
	/* Set before computing: a concurrent caller that finds the flag without the descriptor
	 * allocates conservatively, which is always safe. */
	klass->gc_descriptor_inited = TRUE;
	klass->gc_descriptor = NULL;

	gsize default_bitmap [128 / BITS_PER_WORD] = { 0 };
	gsize *bitmap = default_bitmap;
	int max_set = 0;

	if (klass == orva_defaults.string_class) {
		// The bitmap is still all zero here: the characters of a string hold no references.
		klass->gc_descriptor = orva_gc_make_descr_for_string (bitmap, 2);
	} else if (klass->rank) {
		OrvaClass *eclass = klass->element_class;
		// Arrays of arrays recurse down to the innermost element type. This also initialises the
		// element class before its fields are read.
		orva_class_compute_gc_descriptor (eclass);
		int vector = klass->byval_arg.type == ORVA_TYPE_SZARRAY;
		if (!eclass->valuetype) {
			// Each element is a single reference, so a pattern of one set bit covers the array.
			gsize abm = 1;
			klass->gc_descriptor = orva_gc_make_descr_for_array (vector, &abm, 1, sizeof (gpointer));
		} else {
			// Elements are stored without an object header, so -2 moves the first field to
			// position 0. The pattern then describes one element.
			bitmap = compute_class_bitmap (eclass, default_bitmap, sizeof (default_bitmap) * 8, -2, &max_set,
			        FALSE);
			int elem_size = orva_array_element_size (klass);
			klass->gc_descriptor = orva_gc_make_descr_for_array (vector, bitmap, elem_size / (int) sizeof (gpointer),
			        (size_t) elem_size);
		}
	} else {
		bitmap = compute_class_bitmap (klass, default_bitmap, sizeof (default_bitmap) * 8, 0, &max_set, FALSE);
		// The bitmap ends at the last reference; a class without any passes a single clear bit.
		klass->gc_descriptor = orva_gc_make_descr_for_object (bitmap, max_set + 1, (size_t) klass->instance_size);
	}
	// Just a bitmap that outgrew the 128 bits on the stack came from the heap.
	if (bitmap != default_bitmap)
		orvaeg_g_free (bitmap);
}
