/*
 * native-layout.cpp: the native (unmanaged) layout of marshalled classes, native sizes of
 * field and argument types, and the IL load and store opcodes of a type.
 */
#include <pthread.h>
#include <string.h>

#include "metadata/marshal/marshal.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records.h"

/* The marshalling lock, which also guards the layout failures below. Usable before start-up too
 * (layouts computed by the class loader's early users). */
WapiCriticalSection marshal_mutex = { PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP };
gboolean marshal_mutex_initialized;

// The mutex is recursive, so a thread that already holds it may lock it again, as long as each
// lock is paired with an unlock. A pthread failure is logged with its code before the assertion
// fires.
extern "C" void
orva_marshal_lock (void)
{
	int ret = pthread_mutex_lock (&marshal_mutex.mutex);
	if (ret != 0)
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
	orvaeg_assert (ret == 0);
}

extern "C" void
orva_marshal_unlock (void)
{
	int ret = pthread_mutex_unlock (&marshal_mutex.mutex);
	if (ret != 0)
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
	orvaeg_assert (ret == 0);
}

/* The thread's list of classes whose layout it is computing: while a class is on it, its native
 * size reads as 0, so a structure that contains itself terminates. */
static __thread OrvaegSList *loading_list;

// Sees the calling thread's list only: a class that another thread is laying out reads as not
// loading here.
extern "C" gboolean
orva_marshal_is_loading_type_info (OrvaClass *klass)
{
	return orvaeg_g_slist_find (loading_list, klass) != NULL;
}

/* Layout failures caused by the user's FieldMarshal declarations, by class; the emitters turn
 * them into MarshalDirectiveException at the call. */
static OrvaegHashTable *layout_failures;

// Returns NULL without taking the lock until a first failure creates the table; the acquire load
// pairs with the release store in orva_marshal_load_type_info. Failures are recorded during
// layout, so a class not laid out yet also gives NULL. The text stays owned by the table and must
// not be freed.
extern "C" const char *
orva_marshal_layout_failure (OrvaClass *klass)
{
	if (!__atomic_load_n (&layout_failures, __ATOMIC_ACQUIRE))
		return NULL;
	orva_marshal_lock ();
	const char *msg = (const char *) orvaeg_g_hash_table_lookup (layout_failures, klass);
	orva_marshal_unlock ();
	return msg;
}

/* The failure text of the type being laid out on this thread (set by orva_marshal_type_size). */
static __thread const char *type_size_failure;

static guint32
field_marshal_flag (OrvaClassField *field)
{
	return field->type->attrs & FIELD_ATTRIBUTE_HAS_FIELD_MARSHAL;
}

// Computes the class's native layout on first use: one pass counts the instance fields, a second
// places them, then the record is published under the marshalling lock. The computation itself
// runs unlocked, so two threads may both do it, and the first to publish wins. Code that may meet
// a class already being laid out on this thread should go through orva_class_native_size, because
// this function asserts on it.
extern "C" OrvaMarshalType *
orva_marshal_load_type_info (OrvaClass *klass)
{
	orvaeg_assert (klass != NULL);
	OrvaMarshalType *info = (OrvaMarshalType *) __atomic_load_n (&klass->marshal_type_info, __ATOMIC_ACQUIRE);
	if (info)
		return info;
	if (!klass->inited) {
		orva_class_init (klass);
		// Initialising the class may already have led to its layout being computed, so the field
		// is read again before starting.
		info = (OrvaMarshalType *) __atomic_load_n (&klass->marshal_type_info, __ATOMIC_ACQUIRE);
		if (info)
			return info;
	}
	orvaeg_assert (!orva_marshal_is_loading_type_info (klass));
	loading_list = orvaeg_g_slist_prepend (loading_list, klass);

	guint32 count = 0;
	gpointer iter = NULL;
	OrvaClassField *field;
	// This pass must skip exactly the fields that the placement loop skips: the count sizes the
	// array that the loop then fills through j.
	while ((field = orva_class_get_fields (klass, &iter))) {
		if (field->type->attrs & FIELD_ATTRIBUTE_STATIC)
			continue;
		if ((field->type->attrs & (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME)) ==
		                (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME) &&
		        strcmp (field->name, "_Deleted") == 0)
			continue;
		count++;
	}

	guint32 layout = klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK;
	// The field records follow the header in one zeroed block from the image's allocator, so mspec
	// stays NULL for a field without a marshalling declaration.
	info = (OrvaMarshalType *) orva_image_alloc0 (klass->image, sizeof (OrvaMarshalType) + count * sizeof (OrvaMarshalField));
	info->num_fields = count;

	guint32 packing = 0, class_size = 0;
	if (!klass->rank && klass->type_token) {
		// A generic instance takes its packing and declared size from its generic definition.
		OrvaClass *def = klass->generic_class ? klass->generic_class->container_class : klass;
		if (def->image->dynamic) {
			/* Built at run time: no layout rows, the class record holds what the builder declared. */
			packing = def->packing_size;
			class_size = def->ext ? def->ext->declared_size : 0;
		} else {
			orva_metadata_packing_from_typedef (def->image, def->type_token & 0xffffff, &packing, &class_size);
		}
	}
	// The declared size plus the parent's size is a lower bound, applied after the fields are
	// placed. The running size starts at the parent's size alone, so sequential fields follow the
	// inherited part.
	guint32 native_size = class_size;
	if (klass->parent) {
		guint32 parent_size = orva_class_native_size (klass->parent, NULL);
		native_size += parent_size;
		info->native_size = parent_size;
	}

	guint32 min_align = 1;
	const char *failure = NULL;
	iter = NULL;
	guint32 j = 0;
	while ((field = orva_class_get_fields (klass, &iter))) {
		if (field->type->attrs & FIELD_ATTRIBUTE_STATIC)
			continue;
		if ((field->type->attrs & (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME)) ==
		                (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME) &&
		        strcmp (field->name, "_Deleted") == 0)
			continue;
		if (field_marshal_flag (field) && !klass->generic_class) {
			// The low 24 bits of the token are a row number counted from 1, while the reader is
			// passed an index from 0: row 3 becomes index 2.
			guint32 token = orva_class_get_field_token (field);
			orva_metadata_field_info_with_mempool (klass->image, (token & 0xffffff) - 1, NULL, NULL,
			        &info->fields [j].mspec);
		}
		info->fields [j].field = field;
		if (count == 1 && klass->instance_size == (gint32) sizeof (OrvaObject) &&
		        strcmp (field->name, "$PRIVATE$") == 0) {
			// This placeholder field adds no size and keeps offset 0, but it was counted, so its
			// slot must still be used up.
			j++;
			continue;
		}
		guint32 align = 0;
		// Cleared for each field so that a text left by an earlier one is not taken for this
		// one's; the first failure found is the one kept.
		type_size_failure = NULL;
		guint32 size = orva_marshal_type_size (field->type, info->fields [j].mspec, &align, TRUE, klass->unicode);
		if (type_size_failure && !failure)
			failure = type_size_failure;
		// Here a field keeps its managed offset, less the object header, and the size is the
		// furthest end reached. Fields may overlap: 4 bytes and 8 bytes both at offset 0 give a
		// size of 8.
		if (layout == 0x10) {
			info->fields [j].offset = field->offset - sizeof (OrvaObject);
			min_align = MAX (align, min_align);
			info->native_size = MAX (info->native_size, info->fields [j].offset + size);
		} else {
			if (packing && packing < align)
				align = packing;
			min_align = MAX (align, min_align);
			/* a member met again while it is being laid out takes no room (align 0) */
			guint32 a = align ? align : 1;
			// Rounds up to a multiple of a, which must be a power of two. With 5 bytes used,
			// alignment 4 gives offset 8, while packing 2 lowers the alignment and gives offset 6.
			info->fields [j].offset = (info->native_size + a - 1) & ~(a - 1);
			info->native_size = info->fields [j].offset + size;
		}
		j++;
	}

	if (layout != 0)
		info->native_size = MAX (native_size, info->native_size);
	if (layout == 0x10) {
		// When the declared size decides the result and no packing is given, alignment drops to 1
		// so that the next step does not pad it: a declared 6 stays 6 rather than becoming 8.
		// Otherwise alignment is capped at the packing, or at 8.
		if (class_size && info->native_size == native_size && !packing)
			min_align = 1;
		else
			min_align = MIN (min_align, packing ? packing : 8);
	}
	// Tail padding makes the size a multiple of the alignment: a 4-byte field followed by a 1-byte
	// field uses 5 bytes and ends up as 8.
	if (info->native_size & (min_align - 1))
		info->native_size = (info->native_size + min_align - 1) & ~(min_align - 1);
	info->min_align = min_align;

	// A native size that differs from the managed one rules out a plain memory copy. The flag is
	// only ever cleared here, and that happens before the record is published.
	if (klass->valuetype || klass->parent) {
		if (info->native_size != (guint32) orva_class_value_size (klass, NULL))
			klass->blittable = FALSE;
	}
	// An array class also gets its element's layout computed; the check avoids the assertion above
	// when the element is itself still in progress on this thread.
	if (klass->element_class && klass->rank && !orva_marshal_is_loading_type_info (klass->element_class))
		orva_marshal_load_type_info (klass->element_class);

	loading_list = orvaeg_g_slist_remove (loading_list, klass);

	orva_marshal_lock ();
	// The failure is stored before the layout is published, so a thread that sees the layout can
	// also find its failure text.
	if (failure) {
		if (!layout_failures)
			__atomic_store_n (&layout_failures, orvaeg_g_hash_table_new (NULL, NULL), __ATOMIC_RELEASE);
		if (!orvaeg_g_hash_table_lookup (layout_failures, klass))
			orvaeg_g_hash_table_insert (layout_failures, klass, (gpointer) failure);
	}
	// If another thread published first, its record is kept and this one is dropped, so callers
	// share a single record per class.
	if (!klass->marshal_type_info) {
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		__atomic_store_n (&klass->marshal_type_info, (gpointer) info, __ATOMIC_RELEASE);
	}
	info = (OrvaMarshalType *) klass->marshal_type_info;
	orva_marshal_unlock ();
	return info;
}

// Computes the layout on demand. For a class still in progress on this thread it reports size 0
// and alignment 0, and callers must cope with that alignment. align may be NULL.
extern "C" gint32
orva_class_native_size (OrvaClass *klass, guint32 *align)
{
	if (!klass->marshal_type_info) {
		if (orva_marshal_is_loading_type_info (klass)) {
			if (align)
				*align = 0;
			return 0;
		}
		orva_marshal_load_type_info (klass);
	}
	OrvaMarshalType *info = (OrvaMarshalType *) klass->marshal_type_info;
	if (align)
		*align = info->min_align;
	return info->native_size;
}

// Resolves the type and its marshalling declaration to a native type, then sizes that. align must
// not be NULL. An unsupported native type yields size 4 and alignment 4, with the reason left in
// type_size_failure for the layout code to pick up.
extern "C" gint32
orva_marshal_type_size (OrvaType *type, OrvaMarshalSpec *mspec, guint32 *align, gboolean as_field,
        gboolean unicode)
{
	guint32 native = orva_type_to_unmanaged (type, mspec, as_field, unicode, NULL);
	OrvaClass *klass;
	switch (native) {
	case ORVA_NATIVE_I1:
	case ORVA_NATIVE_U1:
		*align = 1;
		return 1;
	case ORVA_NATIVE_I2:
	case ORVA_NATIVE_U2:
	case ORVA_NATIVE_VARIANTBOOL:
		*align = 2;
		return 2;
	// Eight-byte values are aligned to 4 only, so one that follows a 4-byte field sits at offset 4
	// and the total is 12.
	case ORVA_NATIVE_I8:
	case ORVA_NATIVE_U8:
	case ORVA_NATIVE_R8:
		*align = 4;
		return 8;
	// The string is stored inline, so the element count fixes its size: 32 characters take 64
	// bytes in Unicode and 32 otherwise.
	case ORVA_NATIVE_BYVALTSTR: {
		orvaeg_assert (mspec);
		int esize = unicode ? 2 : 1;
		*align = esize;
		return mspec->data.array_data.num_elem * esize;
	}
	case ORVA_NATIVE_STRUCT:
		if (type->type == ORVA_TYPE_OBJECT) {
			*align = 8;
			return 16;
		}
		klass = orva_class_from_orva_type (type);
		if (klass == orva_defaults.object_class && mspec && mspec->native == ORVA_NATIVE_STRUCT) {
			*align = 8;
			return 16;
		}
		return orva_class_native_size (klass, align);
	case ORVA_NATIVE_BYVALARRAY: {
		orvaeg_assert (mspec);
		klass = orva_class_from_orva_type (type);
		OrvaClass *eklass = klass->element_class;
		// Character elements follow the class's character set instead of having a layout computed
		// for the char class.
		if (eklass == orva_defaults.char_class) {
			int esize = unicode ? 2 : 1;
			*align = esize;
			return mspec->data.array_data.num_elem * esize;
		}
		guint32 ealign = 0;
		gint32 esize = orva_class_native_size (eklass, &ealign);
		*align = ealign;
		return mspec->data.array_data.num_elem * esize;
	}
	// These values lie inside the range that the default case accepts as 4 bytes, so they have to
	// be listed to be rejected.
	case 13:
	case 14:
	case 15:
	case 16:
	case 17:
	case 18:
	case 24:
	case 33:
	case 34:
	case 39:
	case 41:
		goto not_implemented;
	default:
		if (native < 2 || native > 45)
			goto not_implemented;
		*align = 4;
		return 4;
	}
not_implemented:
	/* A user declaration: the class's layout fails with this text instead of the process. */
	type_size_failure = orvaeg_g_strdup_printf ("native type %02x not implemented", native);
	*align = 4;
	return 4;
}

// Sizes an argument in whole 4-byte stack slots, so even a 1-byte integer takes 4. align may be
// NULL.
extern "C" gint32
orva_type_native_stack_size (OrvaType *t, guint32 *align)
{
	guint32 tmp;
	orvaeg_assert (t != NULL);
	if (!align)
		align = &tmp;
	if (t->byref) {
		*align = 4;
		return 4;
	}
	switch (t->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_R4:
		*align = 4;
		return 4;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8:
		*align = 4;
		return 8;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF:
	case ORVA_TYPE_GENERICINST: {
		if (t->type == ORVA_TYPE_GENERICINST && !orva_type_generic_inst_is_valuetype (t)) {
			*align = 4;
			return 4;
		}
		OrvaClass *klass = orva_class_from_orva_type (t);
		// An enum is passed as its base type, so one based on a 64-bit integer takes 8 bytes.
		if (klass->enumtype)
			return orva_type_native_stack_size (orva_class_enum_basetype (klass), align);
		guint32 a = 0;
		guint32 size = orva_class_native_size (klass, &a);
		*align = (a + 3) & ~3u;
		// Structures are padded to full slots: a native size of 6 with alignment 2 becomes 8 with
		// alignment 4.
		return (size + 3) & ~3u;
	}
	default:
		orvaeg_error ("type 0x%02x unknown", t->type);
	}
	return 0;
}

/* The element type that decides the load and store opcodes: enums by their base type, generic
 * instances by their definition. */
static OrvaType *
ldind_type (OrvaType *type)
{
	for (;;) {
		// Tested first on each round, because a reference to an enum is accessed as a pointer and
		// must not be reduced to the enum's base type.
		if (type->byref)
			return type;
		if (type->type == ORVA_TYPE_VALUETYPE && type->data.klass->enumtype) {
			type = orva_class_enum_basetype (type->data.klass);
			continue;
		}
		if (type->type == ORVA_TYPE_GENERICINST) {
			OrvaClass *container = type->data.generic_class->container_class;
			if (container->enumtype) {
				type = orva_class_enum_basetype (container);
				continue;
			}
			// The definition's own type replaces the instance, which is why the opcode switches
			// need no case for generic instances.
			return &container->byval_arg;
		}
		return type;
	}
}

// Small integers have separate signed and unsigned loads because the value is widened to 32 bits
// on the evaluation stack.
extern "C" int
orva_type_to_ldind (OrvaType *type)
{
	type = ldind_type (type);
	if (type->byref)
		return ORVA_CEE_LDIND_I;
	switch (type->type) {
	case ORVA_TYPE_I1: return ORVA_CEE_LDIND_I1;
	case ORVA_TYPE_U1:
	case ORVA_TYPE_BOOLEAN: return ORVA_CEE_LDIND_U1;
	case ORVA_TYPE_I2: return ORVA_CEE_LDIND_I2;
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR: return ORVA_CEE_LDIND_U2;
	case ORVA_TYPE_I4: return ORVA_CEE_LDIND_I4;
	case ORVA_TYPE_U4: return ORVA_CEE_LDIND_U4;
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR: return ORVA_CEE_LDIND_I;
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY: return ORVA_CEE_LDIND_REF;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return ORVA_CEE_LDIND_I8;
	case ORVA_TYPE_R4: return ORVA_CEE_LDIND_R4;
	case ORVA_TYPE_R8: return ORVA_CEE_LDIND_R8;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF: return ORVA_CEE_LDOBJ;
	default:
		orvaeg_error ("unknown type 0x%02x in type_to_ldind", type->type);
	}
	return -1;
}

// Unlike loads, stores ignore signedness, since only the low bits are written: signed and unsigned
// types of one width share an opcode.
extern "C" int
orva_type_to_stind (OrvaType *type)
{
	type = ldind_type (type);
	if (type->byref)
		return ORVA_CEE_STIND_I;
	switch (type->type) {
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_BOOLEAN: return ORVA_CEE_STIND_I1;
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR: return ORVA_CEE_STIND_I2;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4: return ORVA_CEE_STIND_I4;
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR: return ORVA_CEE_STIND_I;
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY: return ORVA_CEE_STIND_REF;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return ORVA_CEE_STIND_I8;
	case ORVA_TYPE_R4: return ORVA_CEE_STIND_R4;
	case ORVA_TYPE_R8: return ORVA_CEE_STIND_R8;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF: return ORVA_CEE_STOBJ;
	default:
		orvaeg_error ("unknown type 0x%02x in type_to_stind", type->type);
	}
	return -1;
}

// Locates the single set bit of the first nonzero byte: for 00 00 08 the offset is 2 and the mask
// 0x08. An all-zero buffer fails the first assertion; bytes after the one found are not examined.
extern "C" void
orva_marshal_find_nonzero_bit_offset (guint8 *buf, int len, int *byte_offset, guint8 *bitmask)
{
	int i;
	for (i = 0; i < len; ++i)
		if (buf [i])
			break;
	orvaeg_assert (i < len);
	guint8 byte = buf [i];
	// Shifts a copy until its lowest set bit reaches bit 0. What remains is 1 only if one bit was
	// set: 0x08 passes, while 0x0c leaves 3 and asserts.
	while (byte && !(byte & 1))
		byte >>= 1;
	orvaeg_assert (byte == 1);
	*byte_offset = i;
	*bitmask = buf [i];
}
