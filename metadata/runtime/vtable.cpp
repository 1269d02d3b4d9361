/*
 * vtable.cpp: run-time vtables, one per class and domain, with the class's static data.
 *
 * A class keeps its vtables in an array indexed by domain id (`domain_vtables`), read without a
 * lock: a vtable is complete before the full barrier that precedes its publication, and a grown
 * array is complete before the barrier that precedes the pointer swap. Creation runs under the
 * loader lock and then the domain lock.
 */
#include "metadata/runtime/vtable.h"

#include <atomic>
#include <string.h>

#include "metadata/types/custom-attrs.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/imt.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/object.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/exception.h"
#include "metadata/reflection/reflection-objects.h"


// A full fence. publish_vtable places it between filling a vtable or a grown array and the store
// that makes it reachable, because lookup_vtable reads both without a lock.
static inline void
barrier (void)
{
	std::atomic_thread_fence (std::memory_order_seq_cst);
}

/* ---- the per-class table of vtables by domain id ---- */

typedef struct {
	// The highest valid index, not the number of slots: an array of 4 slots stores 3, so bounds
	// tests use <=.
	guint16 max_domain;
	OrvaVTable *vtables [];
} DomainVTables;

static inline DomainVTables *
domain_vtables_of (OrvaClass *klass)
{
	return (DomainVTables *) __atomic_load_n (&klass->domain_vtables, __ATOMIC_ACQUIRE);
}

// NULL means that the class has no array yet, that the array is too short for this domain id, or
// that the slot is empty. A NULL can already be out of date when it is returned, so
// orva_class_vtable_full looks again under the locks before it creates anything.
static OrvaVTable *
lookup_vtable (OrvaClass *klass, OrvaDomain *domain)
{
	DomainVTables *dv = domain_vtables_of (klass);
	if (dv && domain->domain_id <= dv->max_domain)
		return __atomic_load_n (&dv->vtables [domain->domain_id], __ATOMIC_ACQUIRE);
	return NULL;
}

// The array serves several domains, so it comes from the memory of the generic instance's owner
// set or of the class's image, not from a domain. It is zeroed, and unused slots therefore read as
// NULL.
static gpointer
class_pool_alloc0 (OrvaClass *klass, guint size)
{
	if (klass->generic_class)
		return orva_image_set_alloc0 (klass->generic_class->owner_set, size);
	return orva_image_alloc0 (klass->image, size);
}

/* Caller holds the loader lock: the only writer. */
static void
publish_vtable (OrvaClass *klass, OrvaDomain *domain, OrvaVTable *vt)
{
	int id = domain->domain_id;
	DomainVTables *dv = domain_vtables_of (klass);
	// Whatever was written into vt has to be visible before either store below makes it reachable.
	barrier ();
	if (dv && id <= dv->max_domain) {
		__atomic_store_n (&dv->vtables [id], vt, __ATOMIC_RELEASE);
		return;
	}
	// Sizes are powers of two, at least 2: id 1 keeps 2, while id 5 goes 2, 4, 8 and gives
	// max_domain 7.
	int size = 2;
	while (size <= id)
		size *= 2;
	DomainVTables *grown =
	        (DomainVTables *) class_pool_alloc0 (klass, (guint) (sizeof (DomainVTables) + size * sizeof (gpointer)));
	grown->max_domain = (guint16) (size - 1);
	// The old array is copied but not freed, since a reader without a lock may still be using it.
	// No slot can change during the copy because the loader lock keeps other writers out.
	if (dv)
		memcpy ((void *) grown->vtables, (void *) dv->vtables, (dv->max_domain + 1) * sizeof (gpointer));
	grown->vtables [id] = vt;
	barrier ();
	__atomic_store_n (&klass->domain_vtables, (gpointer) grown, __ATOMIC_RELEASE);
}

/* ---- failures ---- */

static OrvaVTable *
failed (OrvaClass *klass, gboolean raise_on_error)
{
	// Raising does not return, so a caller must have released its locks before it comes here. NULL
	// comes back when no raise was asked for or the class yields no exception object.
	if (raise_on_error) {
		OrvaException *ex = orva_class_get_exception_for_failure (klass);
		if (ex)
			orva_raise_exception (ex);
	}
	return NULL;
}

/* ---- special statics ---- */

extern "C" guint32
field_is_special_static (OrvaClass *fklass, OrvaClassField *field)
{
	OrvaCustomAttrInfo *ainfo = orva_custom_attrs_from_field (fklass, field);
	if (!ainfo)
		return SPECIAL_STATIC_NONE;
	guint32 kind = SPECIAL_STATIC_NONE;
	// The first match decides the kind. The loop is left with break instead of return so that
	// ainfo is still freed below.
	for (int i = 0; i < ainfo->num_attrs; i++) {
		OrvaMethod *ctor = ainfo->attrs [i].ctor;
		if (!ctor)
			continue;
		OrvaClass *k = ctor->klass;
		// Only attributes of the core library count; a class of the same name in another image has
		// no effect.
		if (k->image != orva_defaults.corlib)
			continue;
		if (strcmp (k->name, "ThreadStaticAttribute") == 0) {
			kind = SPECIAL_STATIC_THREAD;
			break;
		}
		if (strcmp (k->name, "ContextStaticAttribute") == 0) {
			kind = SPECIAL_STATIC_CONTEXT;
			break;
		}
	}
	orva_custom_attrs_free (ainfo);
	return kind;
}

static gboolean
field_is_deleted (OrvaClassField *field)
{
	// Either of the two name flags is enough, but the name must match as well: an ordinary field
	// called _Deleted without a flag is kept.
	guint32 attrs = field->type->attrs;
	return (attrs & (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME)) && field->name &&
	        strcmp (field->name, "_Deleted") == 0;
}

extern "C" guint32
orva_class_field_get_special_static_type (OrvaClassField *field)
{
	// The flag and name tests come first, so custom attributes are read only for live static
	// fields that have storage. Literals are constants and have none.
	if (!(field->type->attrs & FIELD_ATTRIBUTE_STATIC))
		return SPECIAL_STATIC_NONE;
	if (field->type->attrs & FIELD_ATTRIBUTE_LITERAL)
		return SPECIAL_STATIC_NONE;
	if (field_is_deleted (field))
		return SPECIAL_STATIC_NONE;
	return field_is_special_static (field->parent, field);
}

extern "C" gboolean
orva_class_field_is_special_static (OrvaClassField *field)
{
	return orva_class_field_get_special_static_type (field) != SPECIAL_STATIC_NONE;
}

extern "C" gboolean
orva_class_has_special_static_fields (OrvaClass *klass)
{
	gpointer iter = NULL;
	OrvaClassField *field;
	while ((field = orva_class_get_fields (klass, &iter))) {
		orvaeg_assert (field->parent == klass);
		if (orva_class_field_is_special_static (field))
			return TRUE;
	}
	return FALSE;
}

/* ---- static data ---- */

enum { DEFAULT_BITMAP_BITS = 128 };

/* How the initial value of an RVA field is copied: its whole value, one pointer, or refused. */
typedef enum {
	RVA_VALUE,
	RVA_POINTER,
	RVA_INVALID
} RvaKind;

static RvaKind
rva_kind (OrvaType *type)
{
	// A by-reference type is refused before the switch, since type->type describes what is
	// referred to and not the reference itself.
	if (type->byref)
		return RVA_INVALID;
	switch (type->type) {
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
		return RVA_POINTER;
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
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_VALUETYPE:
		return RVA_VALUE;
	// The generic container decides: an instance of a generic struct is plain data that can be
	// copied, an instance of a generic class would be an object reference.
	case ORVA_TYPE_GENERICINST:
		return type->data.generic_class->container_class->valuetype ? RVA_VALUE : RVA_INVALID;
	// Object references end up here. Bytes stored in an image cannot hold the address of a managed
	// object.
	default:
		return RVA_INVALID;
	}
}

/* An RVA field must be a value or a native pointer and cannot also have a default: anything
 * else fails the class before its vtable is made. */
static gboolean
check_rva_fields (OrvaClass *klass)
{
	gpointer iter = NULL;
	OrvaClassField *field;
	while ((field = orva_class_get_fields (klass, &iter))) {
		guint32 attrs = field->type->attrs;
		if (!(attrs & FIELD_ATTRIBUTE_STATIC) || !(attrs & FIELD_ATTRIBUTE_HAS_FIELD_RVA))
			continue;
		const char *why = NULL;
		if (attrs & FIELD_ATTRIBUTE_HAS_DEFAULT)
			why = "Field %s has both an RVA and a default value";
		else if (rva_kind (field->type) == RVA_INVALID)
			why = "Field %s has an RVA but is not of a value or pointer type";
		if (why) {
			char *msg = orvaeg_g_strdup_printf (why, field->name);
			// The text is duplicated through the image before msg is freed, so the recorded
			// failure does not depend on the temporary string.
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, orva_image_strdup (klass->image, msg));
			orvaeg_g_free (msg);
			return FALSE;
		}
	}
	return TRUE;
}

static gpointer
alloc_static_data (OrvaDomain *domain, OrvaClass *klass, gint32 size)
{
	// Data without references holds nothing for the collector to find, so zeroed domain memory is
	// enough.
	if (!klass->has_static_references)
		return orva_domain_alloc0 (domain, (guint) size);
	gsize default_bitmap [DEFAULT_BITMAP_BITS / (8 * sizeof (gsize))] = { 0 };
	int max_set = 0;
	// The 128 bits on the stack cover 128 pointer-sized words. For a larger class another buffer
	// can come back, which is why the pointer is compared with default_bitmap before it is freed.
	gsize *bitmap = orva_class_compute_bitmap (klass, default_bitmap, DEFAULT_BITMAP_BITS, 0, &max_set, TRUE);
	// max_set is the index of the highest set bit, so the length is one more: a last reference in
	// word 5 gives 6 bits.
	void *descr = orva_gc_make_descr_from_bitmap (bitmap, max_set + 1);
	gpointer data = orva_gc_alloc_fixed ((size_t) size, descr);
	if (bitmap != default_bitmap)
		orvaeg_g_free (bitmap);
	orva_domain_add_class_static_data (domain, klass, data, NULL);
	return data;
}

static void
add_special_static (OrvaDomain *domain, OrvaClassField *field, guint32 kind)
{
	gsize default_bitmap [DEFAULT_BITMAP_BITS / (8 * sizeof (gsize))] = { 0 };
	gsize *bitmap = default_bitmap;
	int numbits = 0;
	OrvaType *type = field->type;
	// A reference is one word with one bit set. A type that is neither a reference nor a struct
	// keeps numbits at 0, which tells the allocator that there is nothing to trace.
	if (orva_type_is_reference (type)) {
		default_bitmap [0] = 1;
		numbits = 1;
	} else if (orva_type_is_struct (type)) {
		OrvaClass *fclass = orva_class_from_orva_type (type);
		int max_set = 0;
		/* Offsets relative to the value: the object header does not count. */
		bitmap = orva_class_compute_bitmap (fclass, default_bitmap, DEFAULT_BITMAP_BITS, -2, &max_set, FALSE);
		numbits = max_set + 1;
	}
	int align = 0;
	guint32 size = (guint32) orva_type_size (type, &align);
	guint32 offset = orva_alloc_special_static_data (kind, size, (guint32) align, bitmap, numbits);
	if (bitmap != default_bitmap)
		orvaeg_g_free (bitmap);
	if (!domain->special_static_fields)
		domain->special_static_fields = orvaeg_g_hash_table_new (NULL, NULL);
	// The key is the field's address, and the value is the offset itself packed into a pointer, so
	// there is nothing to free per entry.
	orvaeg_g_hash_table_insert (domain->special_static_fields, field, GUINT_TO_POINTER (offset));
	// -1 marks a field that has no place in the class's static block; its real offset is found
	// through the domain's table.
	field->offset = -1;
}

static void
init_static_fields (OrvaDomain *domain, OrvaClass *klass, char *static_data)
{
	gpointer iter = NULL;
	OrvaClassField *field;
	while ((field = orva_class_get_fields (klass, &iter))) {
		guint32 attrs = field->type->attrs;
		if (!(attrs & FIELD_ATTRIBUTE_STATIC) || field_is_deleted (field))
			continue;
		// no_special_static_fields spares the attribute lookup for every field of the class.
		if (!(attrs & FIELD_ATTRIBUTE_LITERAL) && !klass->no_special_static_fields) {
			guint32 kind = field_is_special_static (klass, field);
			if (kind != SPECIAL_STATIC_NONE) {
				add_special_static (domain, field, kind);
				// A special static must not reach the copy below: its offset is now -1, which
				// would point in front of the static block.
				continue;
			}
		}
		if (!(attrs & FIELD_ATTRIBUTE_HAS_FIELD_RVA))
			continue;
		const char *data = orva_field_get_data (field);
		if (!data || !static_data)
			continue;
		char *dest = static_data + field->offset;
		if (rva_kind (field->type) == RVA_POINTER) {
			/* The field holds a whole native pointer. */
			memcpy (dest, data, sizeof (gpointer));
		} else {
			OrvaClass *fclass = orva_class_from_orva_type (field->type);
			// This is the size of the bare value, without an object header, because a static field
			// of value type is stored unboxed.
			memcpy (dest, data, (size_t) orva_class_value_size (fclass, NULL));
		}
	}
}

/* ---- creation ---- */

/* Class set-up that must precede the vtable; FALSE when the class failed. */
static gboolean
prepare_class (OrvaClass *klass)
{
	if (!klass->inited && !orva_class_init (klass))
		return FALSE;
	// Set-up steps report failure through exception_type, so it is tested again after each group
	// of them.
	if (klass->exception_type)
		return FALSE;
	// An array cannot be used without its element class, so that class is set up first and its
	// failure becomes the array's own.
	if (klass->rank) {
		OrvaClass *eclass = klass->element_class;
		if (!eclass->inited)
			orva_class_init (eclass);
		if (!eclass->exception_type && !eclass->vtable_size)
			orva_class_setup_vtable (eclass, NULL, 0);
		if (eclass->exception_type) {
			// A failure already recorded on the array is kept and not overwritten by the general
			// one.
			if (!klass->exception_type)
				orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			return FALSE;
		}
	}
	// A vtable_size of 0 is taken to mean that the slots have not been laid out yet. create_vtable
	// sizes its block from this value, so it has to be settled here.
	if (!klass->vtable_size)
		orva_class_setup_vtable (klass, NULL, 0);
	if (klass->exception_type)
		return FALSE;
	orva_class_has_finalizer (klass);
	if (!klass->fields_inited)
		orva_class_setup_fields_locking (klass);
	if (klass->exception_type)
		return FALSE;
	return check_rva_fields (klass);
}

static OrvaVTable *
create_vtable (OrvaDomain *domain, OrvaClass *klass)
{
	gint32 static_size = orva_class_data_size (klass);
	/* With a thunk builder interface calls go through the IMT; without one, through the word
	 * of each interface id. */
	gboolean has_imt = orva_get_imt_thunk_builder () != NULL;
	// The number of words in front of the OrvaVTable. Without IMT there is one for each id from 0
	// to the maximum, so a max_interface_id of 9 gives 10; with IMT a class without interfaces
	// needs none.
	int iface_words = has_imt ? (klass->interface_offsets_count ? ORVA_IMT_SIZE : 0) : klass->max_interface_id + 1;
	// The block holds the interface words, the OrvaVTable, the method slots and, only with
	// statics, one more word for their address. With 8-byte pointers, 10 interface words, 6 slots
	// and statics this is 80 + sizeof (OrvaVTable) + 48 + 8 bytes.
	gsize block_size = iface_words * sizeof (gpointer) + sizeof (OrvaVTable) +
	        klass->vtable_size * sizeof (gpointer) + (static_size ? sizeof (gpointer) : 0);
	gpointer *block = (gpointer *) orva_domain_alloc0 (domain, (guint) block_size);
	// vt points into the block, not at its start: interface words lie at negative offsets from it
	// and method slots follow it.
	OrvaVTable *vt = (OrvaVTable *) (block + iface_words);
	orva_stats.used_class_count++;
	orva_stats.class_vtable_size += (gint32) block_size;

	vt->klass = klass;
	vt->rank = klass->rank;
	vt->domain = domain;

	orva_class_compute_gc_descriptor (klass);
	gboolean (*keeps_domain_memory) (void) = orva_get_runtime_callbacks ()->keeps_domain_memory;
	gboolean keeps_memory = keeps_domain_memory && keeps_domain_memory ();
	// Outside the root domain the descriptor is filled in only if the callback reports that domain
	// memory is kept; a callback that is not installed counts as no.
	vt->gc_descriptor = (domain == orva_get_root_domain () || keeps_memory) ? klass->gc_descriptor : NULL;
	int gc_bits = orva_gc_get_vtable_bits (klass);
	// The bits must fit their field, or the shift below would spill into other flags: a field of 3
	// bits would admit 0 to 7.
	orvaeg_assert (!(gc_bits & ~((1 << ORVA_VTABLE_AVAILABLE_GC_BITS) - 1)));
	// This assignment replaces the whole flags value, so it has to come before the static-fields
	// flag is added.
	vt->flags = (guint8) (gc_bits << ORVA_VTABLE_GC_BITS_SHIFT);

	char *static_data = NULL;
	if (static_size) {
		static_data = (char *) alloc_static_data (domain, klass, static_size);
		// The address goes into the word just past the last slot. That word exists only when
		// static_size is not 0, so readers must test the flag set on the next line first.
		vt->vtable [klass->vtable_size] = static_data;
		vt->flags |= ORVA_VTABLE_HAS_STATIC_FIELDS;
		orva_stats.class_static_data_size += static_size;
	}
	// Called even when static_data is NULL, because special statics get their storage elsewhere.
	init_static_fields (domain, klass, static_data);

	vt->max_interface_id = klass->max_interface_id;
	vt->interface_bitmap = klass->interface_bitmap;
	if (!has_imt) {
		/* Without IMT thunks an interface call finds its block through the word at -1 - id. */
		for (int i = 0; i < klass->interface_offsets_count; i++) {
			int id = klass->implemented_interfaces [i]->interface_id;
			// vt is block + max_interface_id + 1, so the word at -1 - id from vt is block
			// [max_interface_id - id]. With a maximum of 9, id 3 uses block [6], which is word -4;
			// it holds the address of the interface's first method slot.
			block [klass->max_interface_id - id] = &vt->vtable [klass->interface_offsets [i]];
		}
	}

	/* Slots start as the JIT's trampolines: making a vtable compiles nothing. */
	OrvaRuntimeCallbacks *callbacks = orva_get_runtime_callbacks ();
	if (callbacks->get_vtable_trampoline) {
		for (int i = 0; i < klass->vtable_size; i++)
			vt->vtable [i] = callbacks->get_vtable_trampoline (i);
	} else {
		for (int i = 0; i < klass->vtable_size; i++) {
			// Entries of a generic instance may not be filled in yet and are then looked up one at
			// a time. A slot that still has no method stays NULL from the zeroed block.
			OrvaMethod *m = klass->vtable ? klass->vtable [i] : NULL;
			if (!m && klass->generic_class)
				m = orva_class_get_vtable_entry (klass, i);
			if (m)
				vt->vtable [i] = arch_create_jit_trampoline (m);
		}
	}
	if (has_imt && iface_words) {
		orva_stats.imt_number_of_tables++;
		orva_stats.imt_tables_size += ORVA_IMT_SIZE * (gint32) sizeof (gpointer);
		/* Built on first call through each slot, or now when nothing builds them later. */
		if (callbacks->get_imt_trampoline) {
			for (int i = 0; i < ORVA_IMT_SIZE; i++)
				block [i] = callbacks->get_imt_trampoline (i);
		} else {
			build_imt_slots (klass, vt, domain, block, -1);
		}
	}
	return vt;
}

extern "C" OrvaVTable *
orva_class_vtable_full (OrvaDomain *domain, OrvaClass *klass, gboolean raise_on_error)
{
	orvaeg_assert (klass);
	if (klass->exception_type)
		return failed (klass, raise_on_error);
	// The usual path takes no lock.
	OrvaVTable *vt = lookup_vtable (klass, domain);
	if (vt)
		return vt;

	orva_loader_lock ();
	orva_domain_lock (domain);
	// Another thread may have published the vtable between the first look and taking the locks;
	// without this second look the class could get two in one domain.
	vt = lookup_vtable (klass, domain);
	if (vt) {
		orva_domain_unlock (domain);
		orva_loader_unlock ();
		return vt;
	}
	if (!prepare_class (klass)) {
		// Both locks are released before failed, which may throw and never come back here.
		orva_domain_unlock (domain);
		orva_loader_unlock ();
		return failed (klass, raise_on_error);
	}
	vt = create_vtable (domain, klass);
	gboolean is_type_class = klass == orva_defaults.orvatype_class;
	/* The Type object of the runtime's own Type class needs this very vtable: it is made after
	 * publication. */
	if (!is_type_class)
		vt->type = orva_type_get_object (domain, &klass->byval_arg);
	orvaeg_g_ptr_array_add (domain->class_vtable_array, vt);
	// From here on, readers without a lock can find the vtable, so its other fields have been
	// filled in before this call.
	publish_vtable (klass, domain, vt);
	if (is_type_class)
		vt->type = orva_type_get_object (domain, &klass->byval_arg);
	orva_domain_unlock (domain);
	orva_loader_unlock ();

	/* A vtable never exists without its ancestors'. */
	if (klass->parent)
		orva_class_vtable_full (domain, klass->parent, raise_on_error);
	return vt;
}

extern "C" OrvaVTable *
orva_class_vtable (OrvaDomain *domain, OrvaClass *klass)
{
	return orva_class_vtable_full (domain, klass, FALSE);
}

extern "C" OrvaVTable *
orva_class_try_get_vtable (OrvaDomain *domain, OrvaClass *klass)
{
	orvaeg_assert (klass);
	return lookup_vtable (klass, domain);
}

extern "C" gpointer
orva_vtable_get_static_field_data (OrvaVTable *vt)
{
	// Without the flag the block ends after the last method slot, and reading the next word would
	// go past it.
	if (!(vt->flags & ORVA_VTABLE_HAS_STATIC_FIELDS))
		return NULL;
	return vt->vtable [vt->klass->vtable_size];
}

extern "C" guint8
orva_vtable_get_gc_bits (OrvaVTable *vtable)
{
	return (guint8) ((vtable->flags & ORVA_VTABLE_GC_BITS_MASK) >> ORVA_VTABLE_GC_BITS_SHIFT);
}

extern "C" OrvaObject *
orva_object_new (OrvaDomain *domain, OrvaClass *klass)
{
	// A failed class gives NULL here and throws nothing, since orva_class_vtable does not ask for
	// the exception.
	OrvaVTable *vt = orva_class_vtable (domain, klass);
	if (!vt)
		return NULL;
	return orva_object_new_alloc_specific (vt);
}
