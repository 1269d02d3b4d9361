/*
 * field-access.cpp: reading and writing field values (instance, static, thread and context
 * static, literal), a field's value as an object, Nullable boxing, property accessors,
 * constants from metadata blobs and user strings from the #US heap.
 */
#include "metadata/runtime/vtable.h"

#include <string.h>

#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/object.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "utils/orva-error.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/threads/thread-internals.h"


/* ---- copying one value ---- */

static void
set_value (OrvaType *type, void *dest, void *value, gboolean deref_pointer)
{
	// Tested before the switch because the element type of a byref describes what is pointed at;
	// here the pointer itself is stored, whatever deref_pointer says.
	if (type->byref) {
		*(gpointer *) dest = value;
		return;
	}
	// The switch works on t, which the enum and generic steps replace before jumping back, while
	// type keeps describing the field as declared.
	int t = type->type;
handle_enum:
	switch (t) {
	// In the number cases value is an address whether the caller reads or writes, and a NULL value
	// stores zero.
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		*(guint8 *) dest = value ? *(guint8 *) value : 0;
		return;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		*(guint16 *) dest = value ? *(guint16 *) value : 0;
		return;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		*(gint32 *) dest = value ? *(gint32 *) value : 0;
		return;
	case ORVA_TYPE_R4:
		*(float *) dest = value ? *(float *) value : 0;
		return;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		*(gint64 *) dest = value ? *(gint64 *) value : 0;
		return;
	case ORVA_TYPE_R8:
		*(double *) dest = value ? *(double *) value : 0;
		return;
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_ARRAY:
		// A writer passes the object itself, a reader the address of the slot that holds it;
		// deref_pointer tells the two apart. The barrier is used for both, as dest may lie in the
		// heap.
		orva_gc_wbarrier_generic_store (dest, deref_pointer ? *(OrvaObject **) value : (OrvaObject *) value);
		return;
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_PTR:
		*(gpointer *) dest = deref_pointer ? *(gpointer *) value : value;
		return;
	case ORVA_TYPE_VALUETYPE:
		/* Only a type that is itself VALUETYPE takes the enum step; a value type reached
		 * through a generic instance is copied as a struct. */
		if (type->data.klass->enumtype) {
			// An enum is copied as its underlying type: one declared over a 16-bit integer comes
			// back to the switch as I2 and moves two bytes.
			t = orva_class_enum_basetype (type->data.klass)->type;
			goto handle_enum;
		} else {
			OrvaClass *klass = orva_class_from_orva_type (type);
			int size = orva_class_value_size (klass, NULL);
			// A struct may contain references, so it is copied with the barrier and the class's
			// layout rather than as raw bytes. The size matters only for clearing.
			if (value)
				orva_gc_wbarrier_value_copy (dest, value, 1, klass);
			else
				orva_gc_bzero_atomic (dest, (size_t) size);
		}
		return;
	case ORVA_TYPE_GENERICINST:
		// The generic definition tells whether the instance is a struct or a class. A class goes
		// back to the switch with t as CLASS and is stored as a reference.
		t = type->data.generic_class->container_class->byval_arg.type;
		if (t == ORVA_TYPE_VALUETYPE) {
			OrvaClass *klass = orva_class_from_orva_type (type);
			int size = orva_class_value_size (klass, NULL);
			if (value)
				orva_gc_wbarrier_value_copy (dest, value, 1, klass);
			else
				orva_gc_bzero_atomic (dest, (size_t) size);
			return;
		}
		goto handle_enum;
	default:
		orvaeg_error ("got type %x", type->type);
	}
}

/* ---- where a static lives ---- */

static guint32
special_static_offset (OrvaDomain *domain, OrvaClassField *field)
{
	// The table belongs to the domain and is shared by its threads, so the lookup is done under
	// the domain lock.
	orva_domain_lock (domain);
	gpointer offset = domain->special_static_fields ? orvaeg_g_hash_table_lookup (domain->special_static_fields, field) : NULL;
	orva_domain_unlock (domain);
	// A missing entry and a stored 0 look the same in this table, so a registered offset has to be
	// nonzero.
	orvaeg_assert (offset);
	return GPOINTER_TO_UINT (offset);
}

static void *
static_field_address (OrvaInternalThread *thread, OrvaVTable *vt, OrvaClassField *field)
{
	// An offset of -1 marks a thread or context static, which has no place in the vtable's static
	// data; its real offset is in the domain's table. A NULL thread leaves the choice of storage
	// to the lookup without a thread argument.
	if (field->offset == -1) {
		guint32 offset = special_static_offset (vt->domain, field);
		return thread ? orva_get_special_static_data_for_thread (thread, offset) : orva_get_special_static_data (offset);
	}
	return (char *) orva_vtable_get_static_field_data (vt) + field->offset;
}

/* ---- instance and static accessors ---- */

extern "C" void
orva_field_set_value (OrvaObject *obj, OrvaClassField *field, void *value)
{
	orvaeg_return_if_fail (!(field->type->attrs & FIELD_ATTRIBUTE_STATIC));
	// For a reference field, value is the object itself; for a number or struct it is the address
	// of the data.
	set_value (field->type, (char *) obj + field->offset, value, FALSE);
}

// The reverse of orva_field_set_value: the field is the source, and value must point to a buffer
// large enough for the field's type. For a reference field the buffer receives the reference.
extern "C" void
orva_field_get_value (OrvaObject *obj, OrvaClassField *field, void *value)
{
	orvaeg_assert (obj);
	orvaeg_return_if_fail (!(field->type->attrs & FIELD_ATTRIBUTE_STATIC));
	set_value (field->type, value, (char *) obj + field->offset, TRUE);
}

extern "C" void
orva_field_static_set_value (OrvaVTable *vt, OrvaClassField *field, void *value)
{
	orvaeg_return_if_fail (field->type->attrs & FIELD_ATTRIBUTE_STATIC);
	// A literal has no storage; its value exists only in metadata, so there is nothing to write
	// to.
	orvaeg_return_if_fail (!(field->type->attrs & FIELD_ATTRIBUTE_LITERAL));
	set_value (field->type, static_field_address (NULL, vt, field), value, FALSE);
}

extern "C" void
orva_field_static_get_value_for_thread (OrvaInternalThread *thread, OrvaVTable *vt, OrvaClassField *field,
        void *value)
{
	orvaeg_return_if_fail (field->type->attrs & FIELD_ATTRIBUTE_STATIC);
	// Literals are decoded from their constant, with strings made in the vtable's domain. If there
	// is no constant data, or it is refused, the caller's buffer is left as it was.
	if (field->type->attrs & FIELD_ATTRIBUTE_LITERAL) {
		OrvaTypeEnum def_type;
		const char *data = orva_class_get_field_default_value (field, &def_type);
		if (data)
			orva_get_constant_value_from_blob (vt->domain, def_type, data, value);
		return;
	}
	set_value (field->type, value, static_field_address (thread, vt, field), TRUE);
}

extern "C" void
orva_field_static_get_value (OrvaVTable *vt, OrvaClassField *field, void *value)
{
	// The thread matters only for fields with offset -1; ordinary statics and literals give the
	// same result for each thread.
	orva_field_static_get_value_for_thread (orva_thread_internal_current (), vt, field, value);
}

/* ---- a field's value as an object ---- */

static OrvaClass *
pointer_class (void)
{
	static OrvaClass *klass;
	// Two threads may both find the cache empty and both look the class up. The acquire load pairs
	// with the release store, so a thread that sees the pointer also sees the writes made before
	// it was published.
	OrvaClass *k = __atomic_load_n (&klass, __ATOMIC_ACQUIRE);
	if (!k) {
		k = orva_class_from_name (orva_defaults.corlib, "System.Reflection", "Pointer");
		orvaeg_assert (k);
		__atomic_store_n (&klass, k, __ATOMIC_RELEASE);
	}
	return k;
}

static OrvaMethod *
pointer_box_method (void)
{
	static OrvaMethod *method;
	OrvaMethod *m = __atomic_load_n (&method, __ATOMIC_ACQUIRE);
	if (!m) {
		// The method must be static because it is invoked below without an instance.
		m = orva_class_get_method_from_name_flags (pointer_class (), "Box", 2, 0x10 /* Static */);
		orvaeg_assert (m);
		__atomic_store_n (&method, m, __ATOMIC_RELEASE);
	}
	return m;
}

extern "C" OrvaObject *
orva_field_get_value_object (OrvaDomain *domain, OrvaClassField *field, OrvaObject *obj)
{
	OrvaError error;
	orva_error_init (&error);
	// Resolving the type can fail, and this is where that is raised; the accessors called later
	// read field->type directly.
	OrvaType *type = orva_field_get_type_checked (field, &error);
	if (!orva_error_ok (&error))
		orva_error_raise_exception (&error);

	gboolean is_static = (type->attrs & FIELD_ATTRIBUTE_STATIC) != 0;
	gboolean is_literal = (type->attrs & FIELD_ATTRIBUTE_LITERAL) != 0;
	gboolean is_ref = FALSE, is_ptr = FALSE;
	// Sorts the field into one of three results: a reference returned as it is, a pointer wrapped
	// by a managed call, or a value copied into a new box.
	switch (type->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY:
		is_ref = TRUE;
		break;
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_R4:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_I8:
	case ORVA_TYPE_R8:
	case ORVA_TYPE_VALUETYPE:
		is_ref = type->byref;
		break;
	case ORVA_TYPE_GENERICINST:
		// Decided by the generic definition: a field of type List<int> holds a reference, one of
		// type KeyValuePair<int, int> holds a value to box.
		is_ref = !type->data.generic_class->container_class->valuetype;
		break;
	case ORVA_TYPE_PTR:
		is_ptr = TRUE;
		break;
	default:
		orvaeg_error ("type 0x%x not handled in orva_field_get_value_object", type->type);
	}

	OrvaVTable *vtable = NULL;
	// Only a static with storage needs a vtable. The class initializer runs before the read, since
	// it may be what gives the field its value; a literal needs neither.
	if (is_static && !is_literal) {
		vtable = orva_class_vtable_full (domain, field->parent, TRUE);
		if (!(vtable->flags & ORVA_VTABLE_INITIALIZED))
			orva_runtime_class_init (vtable);
	} else if (!is_static) {
		orvaeg_assert (obj);
	}

	if (is_ref || is_ptr) {
		// Starts as NULL, so a literal without constant data yields a null reference.
		gpointer v = NULL;
		if (is_literal) {
			OrvaTypeEnum def_type;
			const char *data = orva_class_get_field_default_value (field, &def_type);
			if (data)
				orva_get_constant_value_from_blob (domain, def_type, data, &v);
		} else if (is_static) {
			orva_field_static_get_value (vtable, field, &v);
		} else {
			orva_field_get_value (obj, field, &v);
		}
		if (is_ref)
			return (OrvaObject *) v;
		/* The Type object of the plain pointer type, without the field's attributes. */
		OrvaType *ptype = orva_class_get_type (orva_class_from_orva_type (type));
		void *args [2];
		args [0] = &v;
		args [1] = orva_type_get_object (orva_domain_get (), ptype);
		return orva_runtime_invoke (pointer_box_method (), NULL, args, NULL);
	}

	OrvaClass *klass = orva_class_from_orva_type (type);
	// Handled before the general boxing because a Nullable is not boxed as itself: the result is
	// null or a box of the underlying type.
	if (orva_class_is_nullable (klass)) {
		guint8 *buf;
		if (is_static) {
			// The box function reads fields in place, so it gets the address of the static's
			// storage rather than a copy.
			buf = (guint8 *) static_field_address (orva_thread_internal_current (), vtable, field);
		} else {
			buf = (guint8 *) obj + field->offset;
		}
		/* orva_nullable_box reads the value in object layout. */
		return orva_nullable_box (buf - sizeof (OrvaObject), klass);
	}
	OrvaObject *o = orva_object_new (domain, klass);
	if (!o)
		return NULL;
	// A boxed value's data starts right after the object header.
	void *dest = (char *) o + sizeof (OrvaObject);
	if (is_literal) {
		OrvaTypeEnum def_type;
		const char *data = orva_class_get_field_default_value (field, &def_type);
		if (data)
			orva_get_constant_value_from_blob (domain, def_type, data, dest);
	} else if (is_static) {
		orva_field_static_get_value (vtable, field, dest);
	} else {
		orva_field_get_value (obj, field, dest);
	}
	return o;
}

// buf points to where the object header would begin, as the field offsets used here include the
// header. Callers holding bare value data subtract the header size first.
extern "C" OrvaObject *
orva_nullable_box (guint8 *buf, OrvaClass *klass)
{
	// The asserts and reads below need the field array and its offsets.
	orva_class_setup_fields_locking (klass);
	orvaeg_assert (klass->fields_inited);
	OrvaClass *param_class = klass->cast_class;
	// These checks fix the field order the code relies on: the value first, the has-value flag
	// second.
	orvaeg_assert (orva_class_from_orva_type (klass->fields [0].type) == param_class);
	orvaeg_assert (orva_class_from_orva_type (klass->fields [1].type) == orva_defaults.boolean_class);
	// A cleared flag means no value, which boxes to a null reference.
	if (!*(guint8 *) (buf + klass->fields [1].offset))
		return NULL;
	OrvaObject *o = orva_object_new (orva_domain_get (), param_class);
	if (!o)
		return NULL;
	orvaeg_assert (o->vtable->klass->valuetype);
	int size = orva_class_value_size (param_class, NULL);
	void *dest = (char *) o + sizeof (OrvaObject);
	void *src = buf + klass->fields [0].offset;
	// Only a type containing references needs the barrier copy; for other types a plain memory
	// move is enough.
	if (param_class->has_references)
		orva_gc_wbarrier_value_copy (dest, src, 1, param_class);
	else
		orva_gc_memmove_atomic (dest, src, (size_t) size);
	return o;
}

/* ---- properties ---- */

extern "C" OrvaObject *
orva_property_get_value (OrvaProperty *prop, void *obj, void **params, OrvaObject **exc)
{
	// params holds the index arguments when the property is an indexer.
	return orva_runtime_invoke (prop->get, obj, params, exc);
}

extern "C" void
orva_property_set_value (OrvaProperty *prop, void *obj, void **params, OrvaObject **exc)
{
	// The new value is the setter's last parameter, after the index arguments if there are any.
	orva_runtime_invoke (prop->set, obj, params, exc);
}

/* ---- constants ---- */

extern "C" int
orva_get_constant_value_from_blob (OrvaDomain *domain, OrvaTypeEnum type, const char *blob, void *value)
{
	const char *p = blob;
	// The decoder moves p past the length prefix. For an I4 constant stored as the bytes 04 2A 00
	// 00 00, len is 4 and p points at 2A, so on a little-endian machine the value is 42.
	guint32 len = orva_metadata_decode_blob_size (p, &p);
	guint32 need;
	switch (type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		need = 1;
		break;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		need = 2;
		break;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_R4:
		need = 4;
		break;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8:
		need = 8;
		break;
	// The string function gets the blob from its start, length prefix included, not p. The length
	// check below is not applied to strings.
	case ORVA_TYPE_STRING:
		*(OrvaString **) value = orva_ldstr_metadata_sig (domain, blob);
		return 0;
	// The only constant a class-typed field can have is null, so the blob's content is not read.
	case ORVA_TYPE_CLASS:
		*(gpointer *) value = NULL;
		return 0;
	default:
		orvaeg_warning ("type 0x%02x should not be in constant table", type);
		// As with a blob that is too short, value is left untouched.
		return -1;
	}
	/* A blob shorter than its value is refused like an invalid constant. */
	if (len < need)
		return -1;
	// Blob data has no alignment, hence memcpy and not a typed read. Bytes beyond the needed size
	// are ignored.
	memcpy (value, p, need);
	return 0;
}
