/*
 * class-layout.cpp: field records, field types, instance and static layout, element sizes and
 * the field queries.
 */
#include "metadata/types/class-setup.h"

#include <atomic>
#include <string.h>

#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/generic-sets.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-info.h"
#include "metadata/verifier/verify-internals.h"
#include "utils/orva-logger.h"

// Builds a class's field records in steps: names and parents first, then field types on demand,
// then offsets, sizes, alignment and the reference and blittable flags. A generic instance takes
// its field range and names from its definition and inflates the definition's field types, so the
// definition is set up first. Results live on the class itself, where fields, size_inited,
// fields_setup_started and fields_inited mark how far the work has come, and the locking variants
// take the loader lock around it. The size, lookup, iteration and constant queries at the end
// trigger the step they need and then read those records.
enum {
	FIELD_FLAGS,
	FIELD_NAME,
	FIELD_SIGNATURE,
	FIELD_SIZE
};

/* The object header every instance field offset counts. */
static const gint32 header_size = (gint32) sizeof (OrvaObject);
/* A value type may not be larger than the header plus 1 MiB. */
static const gint32 max_value_instance_size = 0x100008;

// Full fence placed between filling a record and publishing the pointer or flag that announces it.
// Without it another thread could see the pointer or flag while the contents behind it still look
// unwritten.
static inline void
barrier ()
{
	std::atomic_thread_fence (std::memory_order_seq_cst);
}

// Zeroed memory that lives as long as its owner: the image set for a generic instance, the image
// for other classes. Callers never free it. They rely on the zeroes, since a NULL type or NULL
// data means not resolved yet.
static gpointer
class_alloc0 (OrvaClass *klass, size_t size)
{
	if (klass->generic_class)
		return orva_image_set_alloc0 (klass->generic_class->owner_set, (guint) size);
	return orva_image_alloc0 (klass->image, (guint) size);
}

// The message is copied into the image's memory, so the caller keeps ownership of its own buffer
// and may free it at once, as fail_printf does. A NULL message records the failure without a text.
static void
fail (OrvaClass *klass, const char *msg)
{
	orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, msg ? orva_image_strdup (klass->image, msg) : NULL);
}

static void fail_printf (OrvaClass *klass, const char *format, ...) ORVAEG_PRINTF (2, 3);
static void
fail_printf (OrvaClass *klass, const char *format, ...)
{
	va_list args;
	va_start (args, format);
	char *msg = orvaeg_g_strdup_vprintf (format, args);
	va_end (args);
	fail (klass, msg);
	orvaeg_g_free (msg);
}

/* The definition of a generic instance, or NULL. */
static OrvaClass *
definition_of (OrvaClass *klass)
{
	return klass->generic_class ? klass->generic_class->container_class : NULL;
}

/* An instance of a generic definition that reflection emit has not finished yet. */
static gboolean
unfinished_emitted_instance (OrvaClass *klass)
{
	OrvaClass *gtd = definition_of (klass);
	return gtd && gtd->image->dynamic && !gtd->wastypebuilder;
}

// Either special-name flag together with the name _Deleted marks a field that layout skips. The
// flags come from the type, so a field whose type is still unresolved is reported as not deleted.
static gboolean
is_deleted (OrvaClassField *field)
{
	return field->type && (field->type->attrs & (FIELD_ATTRIBUTE_SPECIAL_NAME | FIELD_ATTRIBUTE_RT_SPECIAL_NAME)) &&
	        strcmp (field->name, "_Deleted") == 0;
}

// Reads the flags through the type, which must already be resolved. The layout loops test the type
// before calling this, and orva_class_setup_fields resolves it first.
static gboolean
is_static (OrvaClassField *field)
{
	return field->type->attrs & FIELD_ATTRIBUTE_STATIC;
}

/* ---------------------------------------------------------------------------------------
 * Field records and types.
 * ------------------------------------------------------------------------------------- */

extern "C" void
orva_class_setup_basic_field_info (OrvaClass *klass)
{
	// A non-NULL fields pointer means the records exist, so repeated calls cost nothing. Only
	// names and parents are filled here; types stay NULL until resolve_field_type runs.
	if (klass->fields || unfinished_emitted_instance (klass))
		return;
	OrvaClass *gtd = definition_of (klass);
	if (gtd) {
		orva_class_setup_basic_field_info (gtd);
		klass->field = gtd->field;
	}
	guint32 count = klass->field.count;
	// A class without fields still gets room for one record, so that fields becomes non-NULL and
	// the step counts as done.
	OrvaClassField *fields = (OrvaClassField *) class_alloc0 (klass, sizeof (OrvaClassField) * (count ? count : 1));
	const OrvaTableInfo *t = gtd ? NULL : orva_image_get_table_info (klass->image, ORVA_TABLE_FIELD);
	for (guint32 i = 0; i < count; i++) {
		fields [i].parent = klass;
		if (gtd) {
			fields [i].name = gtd->fields ? gtd->fields [i].name : "";
		} else {
			guint32 name = orva_metadata_decode_row_col (t, (int) (klass->field.first + i), FIELD_NAME);
			fields [i].name = orva_metadata_string_heap (klass->image, name);
		}
	}
	barrier ();
	klass->fields = fields;
}

extern "C" void
orva_class_setup_basic_field_info_locking (OrvaClass *klass)
{
	orva_loader_lock ();
	orva_class_setup_basic_field_info (klass);
	orva_loader_unlock ();
}

// Works out one field's type and stores it in the record. For a generic instance it resolves the
// same-numbered field of the definition and inflates that type with the instance's context;
// otherwise it parses the signature blob. On failure the type stays NULL, the class is marked
// failed and the error is left for the caller to report or clean up.
static void
resolve_field_type (OrvaClassField *field, OrvaError *error)
{
	orva_error_init (error);
	OrvaClass *klass = field->parent;
	OrvaImage *image = klass->image;
	int idx = (int) (field - klass->fields);
	OrvaClass *gtd = definition_of (klass);
	if (gtd) {
		OrvaClassField *gfield = &gtd->fields [idx];
		OrvaType *gtype = orva_field_get_type_checked (gfield, error);
		if (!orva_error_ok (error)) {
			fail_printf (klass, "Could not load field %d type due to: %s", idx, orva_error_get_message (error));
			return;
		}
		OrvaType *ftype = orva_class_inflate_generic_type_with_mempool (image, gtype, &klass->generic_class->context,
		        error);
		if (!orva_error_ok (error)) {
			fail_printf (klass, "Could not load field %d type due to: %s", idx, orva_error_get_message (error));
			return;
		}
		field->type = ftype;
		return;
	}
	orvaeg_assert (!image->dynamic);
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_FIELD);
	guint32 cols [FIELD_SIZE];
	orva_metadata_decode_row (t, (int) (klass->field.first + idx), cols, FIELD_SIZE);
	if (!orva_verifier_verify_field_signature (image, cols [FIELD_SIGNATURE], NULL)) {
		orva_class_set_failure_from_loader_error (klass, error,
		        orvaeg_g_strdup_printf ("Could not verify field %s signature", field->name));
		return;
	}
	guint32 size = 0;
	const char *sig = orva_metadata_blob_heap_checked (image, cols [FIELD_SIGNATURE], &size);
	/* A signature of another kind is bad metadata, not a broken invariant of ours. */
	if (!sig || size < 2 || *sig != 0x06) {
		char *msg = orvaeg_g_strdup_printf ("Could not load field %s type", field->name);
		orva_class_set_failure_from_loader_error (klass, error, msg);
		return;
	}
	OrvaGenericContainer *container = klass->generic_container;
	// Parsing starts at sig + 1 to step over the 0x06 kind byte checked above. The field's flags
	// go in as the type's attributes, which is where is_static and orva_field_get_flags later read
	// them.
	OrvaType *ftype = orva_metadata_parse_type_full (image, container, 0, (guint16) cols [FIELD_FLAGS], sig + 1, NULL);
	if (!ftype) {
		char *msg = orvaeg_g_strdup_printf ("Could not load field %s type", field->name);
		orva_class_set_failure_from_loader_error (klass, error, msg);
		return;
	}
	field->type = ftype;
}

extern "C" OrvaType *
orva_field_get_type_checked (OrvaClassField *field, OrvaError *error)
{
	orva_error_init (error);
	// The first test avoids the lock for a resolved field; the second is needed because another
	// thread may have resolved it while this one waited. A NULL result comes from a failed
	// resolution.
	if (!field->type) {
		orva_loader_lock ();
		if (!field->type)
			resolve_field_type (field, error);
		orva_loader_unlock ();
	}
	return field->type;
}

// Variant for callers without an error record: a failure is logged, the error released and NULL
// returned.
extern "C" OrvaType *
orva_field_get_type (OrvaClassField *field)
{
	OrvaError error;
	OrvaType *type = orva_field_get_type_checked (field, &error);
	if (!orva_error_ok (&error)) {
		orva_trace_warning (ORVA_TRACE_TYPE, "Could not load field's type due to %s", orva_error_get_message (&error));
		orva_error_cleanup (&error);
		return NULL;
	}
	return type;
}

// Gets the flags without forcing the type to load, so it also works on records made by
// orva_class_setup_basic_field_info alone. An unresolved field of a generic instance is answered
// by the definition's field at the same index, and one of a plain class by the flags column of its
// table row.
extern "C" guint32
orva_field_get_flags (OrvaClassField *field)
{
	if (field->type)
		return field->type->attrs;
	OrvaClass *klass = field->parent;
	int idx = (int) (field - klass->fields);
	OrvaClass *gtd = definition_of (klass);
	if (gtd)
		return orva_field_get_flags (&gtd->fields [idx]);
	orvaeg_assert (!klass->image->dynamic);
	const OrvaTableInfo *t = orva_image_get_table_info (klass->image, ORVA_TABLE_FIELD);
	return orva_metadata_decode_row_col (t, (int) (klass->field.first + idx), FIELD_FLAGS);
}

extern "C" const char *
orva_field_get_name (OrvaClassField *field)
{
	return field->name;
}
extern "C" OrvaClass *
orva_field_get_parent (OrvaClassField *field)
{
	return field->parent;
}
extern "C" guint32
orva_field_get_offset (OrvaClassField *field)
{
	return (guint32) field->offset;
}

extern "C" OrvaType *
orva_type_get_basic_type_from_generic (OrvaType *type)
{
	// A type variable held by value is treated as an object reference. A by-reference one is
	// returned unchanged, because it is already an address.
	if (!type->byref && (type->type == ORVA_TYPE_VAR || type->type == ORVA_TYPE_MVAR))
		return &orva_defaults.object_class->byval_arg;
	return type;
}

/* ---------------------------------------------------------------------------------------
 * Field set-up.
 * ------------------------------------------------------------------------------------- */

/* The class a field type names for the failed-class test. */
static OrvaClass *
named_class (OrvaType *t)
{
	switch (t->type) {
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_SZARRAY:
		return t->data.klass;
	case ORVA_TYPE_ARRAY:
		return t->data.array->element_class;
	case ORVA_TYPE_GENERICINST:
		// The class of a generic instance may not have been created yet. Then this is NULL and
		// type_names_failed_class answers FALSE; the test never creates a class.
		return t->data.generic_class->cached_class;
	default:
		return NULL;
	}
}

static gboolean
type_names_failed_class (OrvaType *t)
{
	OrvaClass *k = named_class (t);
	return k && k->exception_type;
}

// Tells whether a field of this type can hold object addresses. An enum is judged by its base
// type, a type variable as an object and a struct by its own has_references flag, which means
// initialising the struct's class first.
static gboolean
type_has_references (OrvaClass *klass, OrvaType *ftype)
{
	OrvaType *t = ftype;
	if (!t->byref && t->type == ORVA_TYPE_VALUETYPE && t->data.klass->enumtype) {
		OrvaType *base = orva_class_enum_basetype (t->data.klass);
		if (base)
			t = base;
	}
	t = orva_type_get_basic_type_from_generic (t);
	if (t->byref || orva_type_is_reference (t))
		return TRUE;
	/* The collector never moves objects, so a native unsigned integer of the core library may
     * hold an object address. */
	if (t->type == ORVA_TYPE_U && orva_is_corlib_image (klass->image))
		return TRUE;
	if (orva_type_is_struct (t)) {
		OrvaClass *fclass = orva_class_from_orva_type (t);
		if (!fclass)
			return FALSE;
		// The struct is still being initialised further up the call chain, so its flag is not
		// final and initialising it again would recurse. TRUE is the cautious answer, since a
		// reference must not go unnoticed.
		if (fclass->init_pending)
			return TRUE;
		orva_class_init (fclass);
		return fclass->has_references;
	}
	return FALSE;
}

/* Rounds up by division: the alignment need not be a power of two (it can be 3). */
static gint64
round_up (gint64 value, gint64 align)
{
	// For example, 13 with alignment 8 gives 20 / 8 * 8 = 16, and 10 with alignment 3 gives 12 / 3
	// * 3 = 12. An alignment of zero leaves the value as it is.
	return align > 0 ? (value + align - 1) / align * align : value;
}

// Offsets and sizes are summed in 64 bits and tested here before being narrowed, so a sum past
// 0x7FFFFFFF fails the class instead of wrapping to a negative offset.
static gboolean
fits31 (gint64 v)
{
	return v >= 0 && v <= 0x7FFFFFFF;
}

/* Sets up the parent's fields; FALSE (the class failed) when the parent failed. */
static gboolean
parent_fields_ready (OrvaClass *klass)
{
	OrvaClass *parent = klass->parent;
	if (!parent)
		return TRUE;
	if (!parent->size_inited)
		orva_class_setup_fields (parent);
	if (parent->exception_type) {
		orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		return FALSE;
	}
	return TRUE;
}

// Assigns offsets and final sizes. The field types must be resolved, and instance_size must
// already hold the inherited or declared size, which acts as a lower limit. Explicit offsets must
// arrive as metadata gives them, without the header; a second run over the same fields would add
// the header twice. An early return leaves the class marked as failed.
extern "C" void
orva_class_layout_fields (OrvaClass *klass)
{
	guint32 layout = klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK;
	guint32 top = klass->field.count;
	OrvaClassField *fields = klass->fields;

	for (guint32 i = 0; i < top; i++) {
		OrvaClassField *f = &fields [i];
		if (f->type && !is_static (f) && type_has_references (klass, f->type))
			klass->has_references = 1;
	}
	for (guint32 i = 0; i < top; i++) {
		OrvaClassField *f = &fields [i];
		if (f->type && is_static (f) && type_has_references (klass, f->type))
			klass->has_static_references = 1;
	}

	gint64 real_size = 0;
	switch (layout) {
	case TYPE_ATTRIBUTE_AUTO_LAYOUT:
	case TYPE_ATTRIBUTE_SEQUENTIAL_LAYOUT: {
		// Reference classes with automatic layout are placed in two passes, fields with references
		// first and the rest after them. Value types and sequential classes keep declaration order
		// in a single pass.
		gboolean group = layout == TYPE_ATTRIBUTE_AUTO_LAYOUT && !klass->valuetype;
		if (!parent_fields_ready (klass))
			return;
		// Placement starts at the end of the parent's fields, not at this class's instance_size,
		// which may already include a declared size that the fields are meant to fill.
		real_size = klass->parent ? klass->parent->instance_size : header_size;
		for (int pass = 0; pass < (group ? 2 : 1); pass++) {
			for (guint32 i = 0; i < top; i++) {
				OrvaClassField *f = &fields [i];
				if (!f->type || is_static (f) || is_deleted (f))
					continue;
				gboolean refs = type_has_references (klass, f->type);
				if (group && (pass == 0) != (refs != FALSE))
					continue;
				/* The marker some compilers put into empty structs takes no room. */
				if (top == 1 && klass->instance_size == header_size && strcmp (f->name, "$PRIVATE$") == 0)
					continue;
				int align = 0;
				// Packing only lowers an alignment. With packing_size 1, a 4-byte field aligned to
				// 4 that follows a byte at offset 8 goes to 9 instead of 12.
				int size = orva_type_size (f->type, &align);
				if (klass->packing_size && align > klass->packing_size)
					align = klass->packing_size;
				// Applied after the packing limit, so a field with references stays 4-byte aligned
				// even in a class packed to 1.
				if (refs && align < 4)
					align = 4;
				if (align > klass->min_align)
					klass->min_align = (guint8) align;
				gint64 offset = round_up (real_size, align);
				if (!fits31 (offset + size)) {
					fail (klass, NULL);
					return;
				}
				f->offset = (int) offset;
				orvaeg_assert (klass->image->dynamic || f->offset > 0);
				real_size = offset + size;
			}
			// The rounded size goes only into instance_size; real_size keeps the exact end, so the
			// second pass continues without a gap. For example, a 4-byte reference at 8 ends at
			// 12, a byte then ends at 13, and with min_align 4 the object takes 16.
			gint64 size = real_size > klass->instance_size ? real_size : klass->instance_size;
			size = round_up (size, klass->min_align);
			if (!fits31 (size)) {
				fail (klass, NULL);
				return;
			}
			klass->instance_size = (gint32) size;
		}
		break;
	}
	case TYPE_ATTRIBUTE_EXPLICIT_LAYOUT: {
		real_size = 0;
		for (guint32 i = 0; i < top; i++) {
			OrvaClassField *f = &fields [i];
			if (!f->type || is_static (f) || is_deleted (f))
				continue;
			int align = 0;
			int size = orva_type_size (f->type, &align);
			if (klass->packing_size && align > klass->packing_size)
				align = klass->packing_size;
			if (align > klass->min_align)
				klass->min_align = (guint8) align;
			/* The metadata offset is unsigned; with the header and the size it must stay
             * within 31 bits. */
			gint64 offset = (gint64) (guint32) f->offset + header_size;
			// Suppose a metadata offset of 4, the 8-byte header and an 8-byte field: the stored
			// offset is 12 and the field ends at 20. Fields may overlap here, so real_size follows
			// the furthest end and not a running sum.
			if (!fits31 (offset + size)) {
				fail (klass, NULL);
				return;
			}
			f->offset = (int) offset;
			OrvaType *bt = orva_type_get_basic_type_from_generic (f->type);
			gboolean refs = bt->byref || orva_type_is_reference (bt);
			if (!refs && orva_type_is_struct (bt)) {
				OrvaClass *fclass = orva_class_from_orva_type (bt);
				if (fclass && (fclass->init_pending || (orva_class_init (fclass), fclass->has_references)))
					refs = TRUE;
			}
			// A reference, or a struct containing one, must sit on a pointer-size boundary. A
			// metadata offset of 2 becomes 10 with the header, which is no multiple of the pointer
			// size, so the class fails to load.
			if (refs && f->offset % (int) sizeof (gpointer)) {
				fail (klass, NULL);
				return;
			}
			if (offset + size > real_size)
				real_size = offset + size;
		}
		gint64 size = real_size > klass->instance_size ? real_size : klass->instance_size;
		size = round_up (size, klass->min_align);
		if (!fits31 (size)) {
			fail (klass, NULL);
			return;
		}
		klass->instance_size = (gint32) size;
		break;
	}
	default:
		break;
	}

	// Three byte fields after an 8-byte header give instance_size 11, so the payload is 3 and
	// min_align becomes 3. This is one way an alignment that is no power of two arises. The
	// instance size is already settled and does not change.
	if (layout != TYPE_ATTRIBUTE_EXPLICIT_LAYOUT && klass->instance_size <= header_size + (gint32) sizeof (gpointer)) {
		/* Small objects are aligned to their payload so that arrays of them pack the fields. */
		gint32 payload = klass->instance_size - header_size;
		if (payload > klass->min_align)
			klass->min_align = (guint8) payload;
	}

	// The instance size is published before static data is laid out. From here
	// orva_class_instance_size answers without initialising the class, which matters when a static
	// field has the class's own value type.
	barrier ();
	klass->size_inited = 1;

	/* Static data. */
	gint64 class_size = klass->sizes.class_size;
	gboolean any_static = FALSE;
	for (guint32 i = 0; i < top; i++) {
		OrvaClassField *f = &fields [i];
		// Literals get no static storage; their values are read from the constant table through
		// orva_class_get_field_default_value.
		if (!f->type || !is_static (f) || (f->type->attrs & FIELD_ATTRIBUTE_LITERAL) || is_deleted (f))
			continue;
		if (type_names_failed_class (f->type)) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			return;
		}
		any_static = TRUE;
		int align = 0;
		int size = orva_type_size (f->type, &align);
		gint64 offset = round_up (class_size, align);
		if (!fits31 (offset + size)) {
			fail (klass, NULL);
			return;
		}
		f->offset = (int) offset;
		class_size = offset + size;
	}
	// Static fields that take no bytes still yield a non-zero size, so that zero keeps meaning
	// there is no static storage.
	if (any_static && class_size == 0)
		class_size = 8;
	klass->sizes.class_size = (gint32) class_size;
}

// Runs the whole field set-up for one class: definition and parent first, then declared packing
// and size, then each field's type and raw offset, and last orva_class_layout_fields. It does not
// take the loader lock itself; orva_class_setup_fields_locking does that. Failures are reported
// through exception_type.
extern "C" void
orva_class_setup_fields (OrvaClass *klass)
{
	if (klass->fields_setup_started || unfinished_emitted_instance (klass))
		return;
	// A successful enter must be matched by the leave at done, so later exits jump there instead
	// of returning.
	if (!orva_class_enter_nested_setup (klass))
		return;

	OrvaClass *gtd = definition_of (klass);
	orva_class_setup_basic_field_info (klass);
	if (gtd) {
		orva_class_setup_fields (gtd);
		if (gtd->exception_type) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			goto done;
		}
	}

	{
		guint32 top = klass->field.count;
		OrvaImage *image = klass->image;
		OrvaClass *parent = klass->parent;
		gboolean blittable;
		klass->instance_size = 0;
		// For an array class the same union holds element_size, which clearing class_size would
		// destroy.
		if (!klass->rank)
			klass->sizes.class_size = 0;
		if (parent) {
			orva_class_init (parent);
			if (!parent->size_inited)
				orva_class_setup_fields (parent);
			if (parent->exception_type) {
				orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
				goto done;
			}
			klass->instance_size += parent->instance_size;
			klass->min_align = parent->min_align;
			if (parent->has_references)
				klass->has_references = 1;
			blittable = parent->blittable;
		} else {
			klass->instance_size = header_size;
			klass->min_align = 1;
			blittable = TRUE;
		}
		/* System.Array keeps the bounds and length words of every array behind the header. */
		if (orva_is_corlib_image (image) && !klass->rank && strcmp (klass->name, "Array") == 0 &&
		        strcmp (klass->name_space, "System") == 0)
			klass->instance_size += 2 * (gint32) sizeof (gpointer);

		gint64 explicit_size = 0;
		if (!klass->rank && klass->type_token) {
			guint32 packing = 0, size = 0;
			// A generic instance has no layout row of its own and uses the definition's token. The
			// mask strips the table number and leaves the row.
			guint32 row = (klass->generic_class ? gtd->type_token : klass->type_token) & 0xffffff;
			if (orva_metadata_packing_from_typedef (gtd ? gtd->image : image, row, &packing, &size)) {
				// packing_size is a 4-bit field, so 15 is the largest value it can hold; 16 would
				// be stored as 0.
				if (packing >= 16) {
					fail_printf (klass, "Could not load struct '%s' with packing size %d >= 16", klass->name,
					        (int) packing);
					goto done;
				}
				klass->packing_size = packing;
				// The declared size counts only what this class adds to the inherited part: 16
				// declared bytes on top of an 8-byte base make 24. Zero means that no size was
				// declared.
				if (size)
					explicit_size = (gint64) size + klass->instance_size;
				if (!fits31 (explicit_size)) {
					fail (klass, NULL);
					goto done;
				}
			}
		}

		// Without fields there is nothing to lay out, so the size and all the progress flags are
		// settled here.
		if (!top) {
			if (explicit_size > klass->instance_size)
				klass->instance_size = (gint32) explicit_size;
			klass->blittable = blittable;
			barrier ();
			klass->size_inited = 1;
			klass->fields_inited = 1;
			klass->fields_setup_started = 1;
			goto done;
		}

		guint32 layout = klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK;
		if (layout == TYPE_ATTRIBUTE_AUTO_LAYOUT)
			blittable = FALSE;
		// Set before any field type is examined, because a field can lead back to this class. The
		// nested call then returns at once instead of recursing without end.
		klass->fields_setup_started = 1;

		OrvaClassField *fields = klass->fields;
		for (guint32 i = 0; i < top; i++) {
			OrvaClassField *field = &fields [i];
			field->parent = klass;
			if (!field->type) {
				OrvaError error;
				resolve_field_type (field, &error);
				if (!orva_error_ok (&error)) {
					// The failure is already recorded on the class, so only the error's own
					// resources need releasing.
					orva_error_cleanup (&error);
					goto done;
				}
				if (!field->type)
					orvaeg_error ("could not resolve %s:%s\n", orva_type_get_full_name (klass), field->name);
			}
			if (is_deleted (field))
				continue;
			if (layout == TYPE_ATTRIBUTE_EXPLICIT_LAYOUT) {
				guint32 offset = 0;
				OrvaClass *owner = gtd ? gtd : klass;
				orva_metadata_field_info (owner->image, owner->field.first + i, &offset, NULL, NULL);
				if (!is_static (field)) {
					// An offset of -1 means the metadata gives none for this field, which explicit
					// layout cannot accept for an instance field. The break leads to the
					// exception_type test after the loop, so layout never runs.
					if (offset == (guint32) -1) {
						fail_printf (klass, "Missing field layout info for %s", field->name);
						break;
					}
					if ((gint32) offset < -1) {
						fail_printf (klass, "Invalid negative field offset %d for %s", (int) (gint32) offset,
						        field->name);
						break;
					}
				}
				// Stored without the header, which orva_class_layout_fields adds for instance
				// fields.
				field->offset = (int) offset;
			} else if (gtd) {
				field->offset = gtd->fields [i].offset;
			}

			if (blittable && !is_static (field)) {
				OrvaType *ft = field->type;
				if (ft->byref || orva_type_is_reference (orva_type_get_basic_type_from_generic (ft))) {
					blittable = FALSE;
				} else if (orva_type_is_struct (ft)) {
					OrvaClass *fclass = orva_class_from_orva_type (ft);
					if (fclass) {
						// Whether a struct field is blittable is known only once its own fields
						// are set up, and a failure there also fails this class.
						orva_class_setup_fields (fclass);
						if (fclass->exception_type) {
							orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
							break;
						}
						if (!fclass->blittable)
							blittable = FALSE;
					}
				}
			}
			// The instance field of an enum is its underlying value. Its class becomes the enum's
			// element and cast class, and its blittable answer replaces the one reached so far,
			// even under automatic layout.
			if (klass->enumtype && !is_static (field)) {
				OrvaClass *base = orva_class_from_orva_type (field->type);
				if (base) {
					klass->cast_class = klass->element_class = base;
					blittable = base->blittable;
				}
			}
			/* A type variable in a class that is neither generic nor an instance of one: nothing
             * gives it a size or a layout. */
			if (!klass->generic_container && !klass->generic_class && !field->type->byref &&
			        (field->type->type == ORVA_TYPE_VAR || field->type->type == ORVA_TYPE_MVAR)) {
				orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
				break;
			}
			if (type_names_failed_class (field->type)) {
				orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
				char *tname = orva_type_get_name (field->type);
				orvaeg_warning ("Invalid type %s for instance field %s:%s", tname, klass->name, field->name);
				orvaeg_g_free (tname);
				break;
			}
		}

		if (orva_is_corlib_image (image) && strcmp (klass->name, "String") == 0 &&
		        strcmp (klass->name_space, "System") == 0)
			blittable = FALSE;
		klass->blittable = blittable;

		// The element class was not replaced in the loop, so the enum has no usable underlying
		// type.
		if (klass->enumtype && klass->element_class == klass) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			goto done;
		}
		// Done before layout, which treats instance_size as a minimum: with 24 declared and fields
		// ending at 12, the object stays at 24.
		if (explicit_size > klass->instance_size)
			klass->instance_size = (gint32) explicit_size;
		if (klass->exception_type)
			goto done;
		orva_class_layout_fields (klass);
		if (klass->exception_type)
			goto done;
		if (klass->valuetype && (klass->instance_size <= 0 || klass->instance_size > max_value_instance_size)) {
			orva_class_set_failure (klass, ORVA_EXCEPTION_TYPE_LOAD, NULL);
			goto done;
		}
		barrier ();
		// Reached only when every step succeeded. After a failed layout it stays clear, but
		// fields_setup_started keeps a later call from repeating the work.
		klass->fields_inited = 1;
	}
done:
	orva_class_leave_nested_setup ();
}

extern "C" void
orva_class_setup_fields_locking (OrvaClass *klass)
{
	if (klass->fields_inited)
		return;
	orva_loader_lock ();
	orva_class_setup_fields (klass);
	orva_loader_unlock ();
}

/* ---------------------------------------------------------------------------------------
 * Sizes.
 * ------------------------------------------------------------------------------------- */

extern "C" gint32
orva_class_instance_size (OrvaClass *klass)
{
	if (!klass->size_inited)
		orva_class_init (klass);
	return klass->instance_size;
}

extern "C" gint32
orva_class_min_align (OrvaClass *klass)
{
	if (!klass->size_inited)
		orva_class_init (klass);
	return klass->min_align;
}

// Size of the value without the object header. The alignment is read after the size call, since
// that call may initialise the class and so set min_align.
extern "C" gint32
orva_class_value_size (OrvaClass *klass, guint32 *align)
{
	gint32 size = orva_class_instance_size (klass) - header_size;
	if (align)
		*align = klass->min_align;
	return size;
}

extern "C" gint32
orva_class_data_size (OrvaClass *klass)
{
	if (!klass->inited)
		orva_class_init (klass);
	if (!klass->fields_inited)
		orva_class_setup_fields_locking (klass);
	// For an array class the union holds the element size, so it must not be reported as static
	// data.
	return klass->rank ? 0 : klass->sizes.class_size;
}

extern "C" gint32
orva_class_array_element_size (OrvaClass *klass)
{
	// The loop replaces the type until its size is known directly: an enum becomes its base type,
	// and a generic class or generic enum becomes its definition.
	OrvaType *t = &klass->byval_arg;
	for (;;) {
		switch (t->type) {
		case ORVA_TYPE_VOID:
			return 0;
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
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
		case ORVA_TYPE_ARRAY:
		case ORVA_TYPE_FNPTR:
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_MVAR:
			// Four-byte numbers share this answer with references, so the table relies on pointers
			// being four bytes wide.
			return (gint32) sizeof (gpointer);
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
		case ORVA_TYPE_R8:
			return 8;
		case ORVA_TYPE_VALUETYPE:
			if (t->data.klass->enumtype && orva_class_enum_basetype (t->data.klass)) {
				t = orva_class_enum_basetype (t->data.klass);
				// klass must follow t, because the typed-reference case takes its size from klass.
				klass = orva_class_from_orva_type (t);
				continue;
			}
			return orva_class_instance_size (t->data.klass) - header_size;
		case ORVA_TYPE_GENERICINST: {
			/* A generic struct's size depends on its arguments: the instance, not the
             * definition, has the layout. */
			OrvaClass *container = t->data.generic_class->container_class;
			if (container->valuetype && !container->enumtype)
				return orva_class_instance_size (orva_class_from_orva_type (t)) - header_size;
			t = &container->byval_arg;
			continue;
		}
		case ORVA_TYPE_TYPEDBYREF:
			return orva_class_instance_size (klass) - header_size;
		default:
			orvaeg_error ("unknown type 0x%02x in orva_class_array_element_size", t->type);
		}
	}
}

extern "C" gint32
orva_array_element_size (OrvaClass *ac)
{
	// sizes is a union, and element_size is the valid member only for array classes.
	orvaeg_assert (ac->rank);
	return ac->sizes.element_size;
}

/* ---------------------------------------------------------------------------------------
 * Field queries.
 * ------------------------------------------------------------------------------------- */

static gboolean
uses_field_pointers (OrvaImage *image)
{
	return image->uncompressed_metadata && orva_image_get_table_rows (image, ORVA_TABLE_FIELD_POINTER) > 0;
}

extern "C" OrvaClassField *
orva_class_get_field (OrvaClass *klass, guint32 field_token)
{
	orvaeg_assert ((field_token >> 24) == ORVA_TABLE_FIELD);
	// Token rows count from 1 and the class's field range from 0, so 0x04000005 gives index 4. A
	// token is relative to its image, which is why the range test below accepts only ancestors
	// from the same image.
	guint32 idx = (field_token & 0xffffff) - 1;
	orva_class_setup_fields_locking (klass);
	if (klass->exception_type)
		return NULL;
	for (OrvaClass *k = klass; k; k = k->parent) {
		if (!k->fields)
			orva_class_setup_fields_locking (k);
		if (!k->fields)
			continue;
		if (uses_field_pointers (k->image)) {
			const OrvaTableInfo *t = orva_image_get_table_info (k->image, ORVA_TABLE_FIELD);
			// With a field pointer table, a row's position does not give its place in the class,
			// so the field is found by name. Comparing pointers is enough because the record's
			// name comes from the same image's string heap.
			const char *name = orva_metadata_string_heap (k->image, orva_metadata_decode_row_col (t, (int) idx, FIELD_NAME));
			for (guint32 i = 0; i < k->field.count; i++)
				if (k->fields [i].name == name)
					return &k->fields [i];
			continue;
		}
		if (k->image == klass->image && idx >= k->field.first && idx < k->field.first + k->field.count)
			return &k->fields [idx - k->field.first];
	}
	return NULL;
}

// Reverse of orva_class_get_field: the third field (index 2) of a class whose range starts at 4
// gives row 7, or token 0x04000007. For a generic instance the range was copied from the
// definition, so the token belongs to the definition's image.
extern "C" guint32
orva_class_get_field_token (OrvaClassField *field)
{
	OrvaClass *klass = field->parent;
	orva_class_setup_fields_locking (klass);
	for (; klass; klass = klass->parent) {
		if (!klass->fields)
			continue;
		if (field >= klass->fields && field < klass->fields + klass->field.count) {
			guint32 idx = (guint32) (field - klass->fields) + klass->field.first + 1;
			if (uses_field_pointers (klass->image))
				idx = orva_metadata_translate_token_index (klass->image, ORVA_TABLE_FIELD, idx);
			return ORVA_TOKEN_FIELD_DEF | idx;
		}
	}
	orvaeg_assert_not_reached ();
	return 0;
}

// Searches the class and then its parents, so a derived field hides an inherited one of the same
// name. A NULL type matches by name alone.
extern "C" OrvaClassField *
orva_class_get_field_from_name_full (OrvaClass *klass, const char *name, OrvaType *type)
{
	orva_class_setup_fields_locking (klass);
	if (klass->exception_type)
		return NULL;
	for (; klass; klass = klass->parent) {
		if (!klass->fields)
			orva_class_setup_fields_locking (klass);
		if (!klass->fields)
			continue;
		OrvaClass *gtd = definition_of (klass);
		for (guint32 i = 0; i < klass->field.count; i++) {
			OrvaClassField *field = &klass->fields [i];
			if (strcmp (name, field->name) != 0)
				continue;
			if (type) {
				// For a generic instance the comparison uses the definition's field type, so the
				// caller must pass the type as the definition declares it, with its type
				// variables.
				OrvaClassField *gfield = gtd ? &gtd->fields [i] : field;
				OrvaType *ftype = orva_field_get_type (gfield);
				if (!ftype || !orva_metadata_type_equal_full (type, ftype, TRUE))
					continue;
			}
			return field;
		}
	}
	return NULL;
}

extern "C" OrvaClassField *
orva_class_get_field_from_name (OrvaClass *klass, const char *name)
{
	return orva_class_get_field_from_name_full (klass, name, NULL);
}

// The iterator must start as NULL and then holds the last field returned. At the end it is left
// unchanged, so further calls keep returning NULL. Inherited fields are not visited.
extern "C" OrvaClassField *
orva_class_get_fields (OrvaClass *klass, gpointer *iter)
{
	if (!iter)
		return NULL;
	if (!*iter) {
		orva_class_setup_fields_locking (klass);
		if (klass->exception_type || !klass->field.count || !klass->fields)
			return NULL;
		*iter = &klass->fields [0];
		return klass->fields;
	}
	OrvaClassField *field = (OrvaClassField *) *iter + 1;
	if (field < klass->fields + klass->field.count) {
		*iter = field;
		return field;
	}
	return NULL;
}

// Same iteration, but only the basic records are made, so types may be NULL and offsets not yet
// computed. The class's failure state is not checked.
extern "C" OrvaClassField *
orva_class_get_fields_lazy (OrvaClass *klass, gpointer *iter)
{
	if (!iter)
		return NULL;
	if (!*iter) {
		orva_class_setup_basic_field_info_locking (klass);
		if (!klass->field.count || !klass->fields)
			return NULL;
		*iter = &klass->fields [0];
		return klass->fields;
	}
	OrvaClassField *field = (OrvaClassField *) *iter + 1;
	if (field < klass->fields + klass->field.count) {
		*iter = field;
		return field;
	}
	return NULL;
}

/* ---------------------------------------------------------------------------------------
 * Constants and RVA data.
 * ------------------------------------------------------------------------------------- */

static OrvaFieldDefaultValue *
field_cache_entry (OrvaClassField *field)
{
	// The cache holds one entry per field, shared by constants and RVA data, and is allocated on
	// first use. The second test under the lock keeps two threads from installing separate arrays.
	OrvaClass *klass = field->parent;
	OrvaClassExt *ext = orva_class_alloc_ext (klass);
	if (!ext->field_def_values) {
		orva_loader_lock ();
		if (!ext->field_def_values) {
			gpointer values = class_alloc0 (klass, sizeof (OrvaFieldDefaultValue) * (klass->field.count ? klass->field.count : 1));
			barrier ();
			ext->field_def_values = (OrvaFieldDefaultValue *) values;
		}
		orva_loader_unlock ();
	}
	return &ext->field_def_values [field - klass->fields];
}

extern "C" const char *
orva_class_get_field_default_value (OrvaClassField *field, OrvaTypeEnum *def_type)
{
	orvaeg_assert (orva_field_get_flags (field) & FIELD_ATTRIBUTE_HAS_DEFAULT);
	OrvaFieldDefaultValue *entry = field_cache_entry (field);
	if (!entry->data && !field->parent->image->dynamic) {
		OrvaClass *klass = field->parent;
		guint32 token = orva_class_get_field_token (field);
		// A generic instance reads its constant from the definition's image, to which its field
		// tokens refer.
		OrvaImage *image = klass->generic_class ? klass->generic_class->container_class->image : klass->image;
		guint32 cindex = orva_metadata_get_constant_index (image, token, 0);
		// Zero means no constant row exists; NULL is returned and def_type is left unset. Other
		// results count from 1, hence the subtraction below.
		if (!cindex)
			return NULL;
		const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_CONSTANT);
		guint32 cols [4];
		orva_metadata_decode_row (t, (int) cindex - 1, cols, 4);
		entry->def_type = cols [0];
		// Non-NULL data tells other threads that the entry is complete, so def_type has to be
		// visible first.
		barrier ();
		entry->data = orva_metadata_blob_heap (image, cols [3]);
	}
	*def_type = (OrvaTypeEnum) entry->def_type;
	return entry->data;
}

extern "C" const char *
orva_field_get_data (OrvaClassField *field)
{
	guint32 flags = orva_field_get_flags (field);
	if (flags & FIELD_ATTRIBUTE_HAS_DEFAULT) {
		OrvaTypeEnum def_type;
		return orva_class_get_field_default_value (field, &def_type);
	}
	if (!(flags & FIELD_ATTRIBUTE_HAS_FIELD_RVA))
		return NULL;
	OrvaClass *klass = field->parent;
	OrvaFieldDefaultValue *entry = field_cache_entry (field);
	if (klass->image->dynamic)
		return entry->data; /* a copy of the builder's RVA data, made when the type was created */
	if (!entry->data) {
		// Only the definition has rows in the field tables. The field's index is the same in both
		// classes, so it is added to the definition's first row.
		OrvaClass *owner = definition_of (klass) ? definition_of (klass) : klass;
		guint32 rva = 0;
		orva_metadata_field_info (owner->image, owner->field.first + (guint32) (field - klass->fields), NULL, &rva, NULL);
		if (!rva)
			orvaeg_warning ("field %s in %s should have RVA data, but hasn't", field->name, klass->name);
		char *data = orva_image_rva_map (owner->image, rva);
		barrier ();
		entry->data = data;
	}
	return entry->data;
}
