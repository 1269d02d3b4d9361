/*
 * icall-object.cpp: the native side of Object, Activator, RuntimeHelpers, Enum, OrvaEnumInfo and
 * ValueType.
 */
#include <string.h>

#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/types/type-info.h"
#include "utils/thread-registry.h"
#include "metadata/reflection/reflection-objects.h"

/* Fewer bytes than this left on a thread's stack is not enough for more managed frames. */
#define ORVA_MIN_EXECUTION_STACK (64 * 1024)

// Only looks the class up and does not initialise it. Callers that read flags, rank or fields run
// orva_icall_class_init_checked on the result first.
static OrvaClass *
class_of_type_object (OrvaObject *type)
{
	return orva_class_from_orva_type (((OrvaReflectionTypeObject *) type)->type);
}

/* The payload of a boxed value (just after the object header). */
static inline guint8 *
box_data (OrvaObject *obj)
{
	return (guint8 *) obj + sizeof (OrvaObject);
}

/* The element type of an enumeration's underlying type; raises NotSupportedException for one
 * that is none of the eight integer types or Char, which the operations below cannot size. */
static int
enum_underlying_element_type (OrvaClass *klass)
{
	// A class without an underlying type gives 0 here, which falls into the default case and
	// raises like an unsupported type.
	OrvaType *base = orva_class_enum_basetype (klass);
	switch (base ? base->type : 0) {
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		return base->type;
	default:
		orva_raise_exception (orva_get_exception_not_supported ("The underlying type of the enumeration is not supported."));
	}
}

/* Reads an integer of element type t, sign- or zero-extended to 64 bits. */
static guint64
read_enum_value (const void *p, int t)
{
	// Extension follows the signedness of t: the byte 0xFF reads as -1 (all 64 bits set) for I1
	// but as 255 for U1. This lets a value be compared, or stored again in a wider type, without
	// losing its sign.
	switch (t) {
	case ORVA_TYPE_I1: return (guint64) (gint64) * (const gint8 *) p;
	case ORVA_TYPE_U1: return *(const guint8 *) p;
	case ORVA_TYPE_I2: return (guint64) (gint64) * (const gint16 *) p;
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR: return *(const guint16 *) p;
	case ORVA_TYPE_I4: return (guint64) (gint64) * (const gint32 *) p;
	case ORVA_TYPE_U4: return *(const guint32 *) p;
	// The 8-byte types. The bytes are copied because p may point into a metadata blob, where
	// nothing guarantees 8-byte alignment.
	default: {
		guint64 v;
		memcpy (&v, p, sizeof (v));
		return v;
	}
	}
}

/* Stores the low bytes of value with the width of element type t. */
static void
write_enum_value (void *p, int t, guint64 value)
{
	// Signed and unsigned types of one width share a case, since truncation keeps the same low
	// bits for both. Storing 300 (0x12C) as one byte leaves 0x2C, which is 44.
	switch (t) {
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1: *(guint8 *) p = (guint8) value; break;
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR: *(guint16 *) p = (guint16) value; break;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4: *(guint32 *) p = (guint32) value; break;
	default: memcpy (p, &value, sizeof (value)); break;
	}
}

extern "C" {

OrvaObject *
ves_icall_System_Object_GetType (OrvaObject *obj)
{
	// The type object is asked for in the object's own domain, not the current one.
	return orva_type_get_object (orva_object_domain (obj), &orva_object_class (obj)->byval_arg);
}

OrvaObject *
ves_icall_System_Object_MemberwiseClone (OrvaObject *obj)
{
	return orva_object_clone (obj);
}

// Allocates an instance and returns it; no constructor is called here. Failed class initialisation
// raises before anything is allocated.
OrvaObject *
ves_icall_System_Activator_CreateInstanceInternal (OrvaObject *type)
{
	OrvaClass *klass = class_of_type_object (type);
	orva_icall_class_init_checked (klass);
	if (orva_class_is_nullable (klass))
		/* No object represents an empty nullable. */
		return NULL;
	/* An object of a class that cannot have instances would reach its empty slots. */
	if ((klass->flags & (TYPE_ATTRIBUTE_INTERFACE | TYPE_ATTRIBUTE_ABSTRACT)) ||
	        klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR) {
		// Both strings are native memory and are freed before the raise, because control does not
		// come back from it.
		char *name = orva_type_get_full_name (klass);
		char *msg = orvaeg_g_strdup_printf ("Cannot create an instance of the abstract class or interface '%s'.", name);
		orvaeg_g_free (name);
		OrvaException *ex = orva_exception_from_name_msg (orva_defaults.corlib, "System", "MissingMethodException", msg);
		orvaeg_g_free (msg);
		orva_raise_exception (ex);
	}
	return orva_object_new (orva_object_domain (type), klass);
}

// Gives an object whose constructor has not been called. Ordinary classes are allocated through
// their vtable, and a one-dimensional array type gives an array of length 0, as the caller
// supplies no length.
OrvaObject *
ves_icall_System_Runtime_Activation_ActivationServices_AllocateUninitializedClassInstance (OrvaObject *type)
{
	OrvaClass *klass = class_of_type_object (type);
	orva_icall_class_init_checked (klass);
	if ((klass->flags & TYPE_ATTRIBUTE_INTERFACE) || (klass->flags & TYPE_ATTRIBUTE_ABSTRACT) ||
	        klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR)
		orva_raise_exception (orva_get_exception_argument ("type", "Type cannot be instantiated"));
	if (klass->rank == 0) {
		// The vtable belongs to the domain of the type object, so the new object does too. The
		// last argument asks for a failure to be raised rather than returned.
		OrvaVTable *vtable = orva_class_vtable_full (orva_object_domain (type), klass, TRUE);
		return orva_object_new_specific (vtable);
	}
	if (klass->rank == 1)
		return (OrvaObject *) orva_array_new (orva_object_domain (type), klass->element_class, 0);
	orva_raise_exception (orva_get_exception_not_supported ("Arrays of more than one dimension cannot be allocated here."));
}

void
ves_icall_System_Runtime_Activation_ActivationServices_EnableProxyActivation (OrvaObject *type, OrvaBoolean enable)
{
	(void) type;
	(void) enable;
	orva_raise_exception (orva_get_exception_not_supported ("Remote activation is not supported."));
}

/* ---- RuntimeHelpers ---- */

OrvaObject *
ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetObjectValue (OrvaObject *obj)
{
	// Reference objects are returned as they are, so their identity is kept; null passes through
	// as well.
	if (obj && orva_object_class (obj)->valuetype)
		/* The caller gets its own copy of a boxed value. */
		return orva_object_clone (obj);
	return obj;
}

gint32
ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetOffsetToStringData (void)
{
	// Counted from the start of the string object, header included, so adding it to the object's
	// address gives the first character.
	return offsetof (OrvaString, chars);
}

// Fills an array from the constant data that a field carries in its image. All checks come before
// the copy, so a rejected call leaves the array unchanged.
void
ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_InitializeArray (OrvaArray *array, OrvaClassField *field_handle)
{
	OrvaClass *klass = orva_object_class (&array->obj);
	// The underlying type is used so that arrays of an enumeration are accepted like arrays of its
	// integer type.
	OrvaType *type = orva_type_get_underlying_type (&klass->element_class->byval_arg);
	int t = type->byref ? (int) ORVA_TYPE_BYREF : (int) type->type;
	// The element types from Boolean to R8 are numbered without gaps, so one range covers Boolean,
	// Char, the sized integers and both floating-point types. The native-sized integers lie
	// outside it and are named separately.
	gboolean primitive = (t >= ORVA_TYPE_BOOLEAN && t <= ORVA_TYPE_R8) || t == ORVA_TYPE_I || t == ORVA_TYPE_U;
	if (!primitive)
		orva_raise_exception (orva_get_exception_argument ("array", "Cannot initialize array of non-primitive type."));
	if (!(orva_field_get_flags (field_handle) & FIELD_ATTRIBUTE_HAS_FIELD_RVA))
		orva_raise_exception (orva_get_exception_argument ("field_handle", "Field doesn't have an RVA"));
	gint32 esize = orva_array_element_size (klass);
	// The product is taken in 64 bits so a large array cannot wrap it past the check below. Four
	// 4-byte elements need 16 bytes; a field of 16 or more is accepted and just the first 16 are
	// copied.
	gint64 size = (gint64) esize * (gint64) array->max_length;
	int align;
	if (orva_type_size (orva_field_get_type (field_handle), &align) < size)
		orva_raise_exception (orva_get_exception_argument ("field_handle", "Field not large enough to fill array"));
	const char *data = orva_field_get_data (field_handle);
	/* The data is little-endian, as this host is. */
	memcpy (array->vector, data, (size_t) size);
}

void
ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_RunClassConstructor (OrvaType *handle)
{
	if (!handle)
		orva_raise_exception (orva_get_exception_argument_null ("handle"));
	OrvaClass *klass = orva_class_from_orva_type (handle);
	if (!klass)
		orva_raise_exception (orva_get_exception_argument ("handle", ORVA_ICALL_CHECK_MESSAGE ("klass")));
	OrvaVTable *vtable = orva_class_vtable_full (orva_domain_get (), klass, TRUE);
	// Creating the vtable does not by itself stand for running the constructor; this call does
	// that part, and it needs the vtable because class state is kept per domain.
	orva_runtime_class_init (vtable);
}

void
ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_RunModuleConstructor (OrvaImage *image)
{
	// Has to come before the test, since has_module_cctor is only meaningful once the image has
	// been checked.
	orva_image_check_for_module_cctor (image);
	if (!image->has_module_cctor)
		return;
	// The token names row 1 of the TypeDef table, where CLI metadata keeps the module's own type,
	// the one that holds module-level members and the module constructor.
	OrvaClass *module_klass = orva_class_get (image, 0x02000001);
	OrvaVTable *vtable = orva_class_vtable_full (orva_domain_get (), module_klass, TRUE);
	orva_runtime_class_init (vtable);
}

OrvaBoolean
ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_SufficientExecutionStack (void)
{
	guint8 *stack_addr = NULL;
	size_t stack_size = 0;
	// With no bounds available the question cannot be answered, and the call reports enough stack
	// rather than blocking the caller.
	orva_thread_info_get_stack_bounds (&stack_addr, &stack_size);
	if (!stack_addr)
		return TRUE;
	// The address of a local variable serves as the current stack position.
	guint8 *current = (guint8 *) &stack_addr;
	// stack_addr may be either end of the stack. Below the current position it is the low end, and
	// the distance to it is what is left, as the stack grows down. Otherwise it is the high end,
	// and the low end is stack_addr - stack_size. With 48 KB left the answer is FALSE, with 64 KB
	// or more TRUE.
	if (current > stack_addr) {
		if ((size_t) (current - stack_addr) < ORVA_MIN_EXECUTION_STACK)
			return FALSE;
	} else if ((size_t) (current - (stack_addr - stack_size)) < ORVA_MIN_EXECUTION_STACK) {
		return FALSE;
	}
	return TRUE;
}

/* ---- Enum ---- */

OrvaObject *
ves_icall_System_Enum_get_value (OrvaObject *eobj)
{
	if (!eobj)
		return NULL;
	OrvaClass *klass = orva_object_class (eobj);
	orvaeg_assert (klass->enumtype);
	// The result is boxed as the underlying integer type, so managed code sees a plain number and
	// no longer the enumeration.
	OrvaClass *enumc = orva_class_from_orva_type (orva_class_enum_basetype (klass));
	OrvaObject *res = orva_object_new (orva_object_domain (eobj), enumc);
	gint32 size = orva_class_value_size (enumc, NULL);
	// Copies only the payload. The header of the new box must stay, since it carries the integer's
	// own vtable.
	memcpy (box_data (res), box_data (eobj), size);
	return res;
}

OrvaObject *
ves_icall_System_Enum_get_underlying_type (OrvaObject *type)
{
	OrvaClass *klass = class_of_type_object (type);
	orva_icall_class_init_checked (klass);
	OrvaType *etype = orva_class_enum_basetype (klass);
	// The absence of an underlying type is how a type that is not an enumeration shows here.
	if (!etype)
		orva_raise_exception (orva_get_exception_argument ("enumType", "Type must be a type provided by the runtime."));
	return orva_type_get_object (orva_object_domain (type), etype);
}

// Makes a boxed enumeration value from a boxed integer or from a value of another enumeration. The
// source width and the target width may differ; the value goes through 64 bits in between.
OrvaObject *
ves_icall_System_Enum_ToObject (OrvaObject *enum_type, OrvaObject *value)
{
	if (!enum_type)
		orva_raise_exception (orva_get_exception_argument_null ("enumType"));
	if (!value)
		orva_raise_exception (orva_get_exception_argument_null ("value"));
	OrvaClass *enumc = class_of_type_object (enum_type);
	orva_icall_class_init_checked (enumc);
	if (!enumc->enumtype)
		orva_raise_exception (orva_get_exception_argument ("enumType", "Type provided must be an Enum."));
	OrvaClass *vc = orva_object_class (value);
	// An enumeration value is read as its underlying type, so it is accepted wherever that integer
	// would be.
	int vt = vc->enumtype ? enum_underlying_element_type (vc) : vc->byval_arg.type;
	// The range runs from I1 to U8, which leaves out Boolean and Char below it and the
	// floating-point types above it.
	if (vt < ORVA_TYPE_I1 || vt > ORVA_TYPE_U8 || (!vc->enumtype && !vc->valuetype))
		orva_raise_exception (orva_get_exception_argument ("value", "The value passed in must be an enum base or an underlying type for an enum, such as an Int32."));
	if (!orva_class_enum_basetype (enumc))
		orva_raise_exception (orva_get_exception_argument ("enumType", "Type must be a type provided by the runtime."));
	int et = enum_underlying_element_type (enumc);
	if (et == ORVA_TYPE_CHAR)
		orva_raise_exception (orva_get_exception_not_supported ("The underlying type of the enumeration is not supported."));
	OrvaObject *res = orva_object_new (orva_object_domain (enum_type), enumc);
	// Read with the source type and written with the target type: an Int16 of -1 becomes -1 in a
	// 64-bit enumeration, while 300 put into a one-byte one is cut to 44 with no error.
	guint64 v = read_enum_value (box_data (value), vt);
	write_enum_value (box_data (res), et, v);
	return res;
}

gint32
ves_icall_System_Enum_compare_value_to (OrvaObject *eobj, OrvaObject *other)
{
	// Both payloads are read with the type of eobj, so the caller must pass two values of the same
	// enumeration.
	int t = enum_underlying_element_type (orva_object_class (eobj));
	const guint8 *a = box_data (eobj), *b = box_data (other);
	// Signed types need a signed comparison: the byte 0xFF is -1 and sorts before 1 as I1, but is
	// 255 and sorts after it as U1. The result is exactly -1, 0 or 1.
	switch (t) {
	case ORVA_TYPE_I1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_I8: {
		gint64 x = (gint64) read_enum_value (a, t), y = (gint64) read_enum_value (b, t);
		return x == y ? 0 : (x < y ? -1 : 1);
	}
	default: {
		guint64 x = read_enum_value (a, t), y = read_enum_value (b, t);
		return x == y ? 0 : (x < y ? -1 : 1);
	}
	}
}

gint32
ves_icall_System_Enum_get_hashcode (OrvaObject *eobj)
{
	int t = enum_underlying_element_type (orva_object_class (eobj));
	guint64 v = read_enum_value (box_data (eobj), t);
	// Both halves take part for 8-byte types: 0x100000002 gives 2 ^ 1 = 3. Narrower values skip
	// this, because a sign-extended negative has an upper half of all ones, which would flip its
	// bits.
	if (t == ORVA_TYPE_I8 || t == ORVA_TYPE_U8)
		return (gint32) ((guint32) v ^ (guint32) (v >> 32));
	return (gint32) (guint32) v;
}

/* System.OrvaEnumInfo as the class library lays it out. */
typedef struct {
	// These three fields must keep this order and size, because the native code writes straight
	// into the managed structure.
	OrvaObject *utype;
	OrvaArray *values;
	OrvaArray *names;
} OrvaEnumInfoRecord;

// Accepts the static fields, which are the enumeration's constants. The instance field value__
// holds the number itself, and special-name fields called _Deleted stand for removed members. The
// counting and filling loops share this test so they agree on n.
static gboolean
is_taken_enum_field (OrvaClassField *field)
{
	guint32 flags = orva_field_get_flags (field);
	if (!(flags & FIELD_ATTRIBUTE_STATIC))
		return FALSE;
	if (!strcmp (field->name, "value__"))
		return FALSE;
	if ((flags & FIELD_ATTRIBUTE_SPECIAL_NAME) && !strcmp (field->name, "_Deleted"))
		return FALSE;
	return TRUE;
}

void
ves_icall_get_enum_info (OrvaObject *type, OrvaEnumInfoRecord *info)
{
	OrvaDomain *domain = orva_object_domain (type);
	OrvaClass *enumc = class_of_type_object (type);
	orva_icall_class_init_checked (enumc);
	int t = enum_underlying_element_type (enumc);
	// References are stored through the write barrier so the collector learns of them, wherever
	// the record lies. Each array is likewise stored right after it is created, before the next
	// allocation can start a collection.
	orva_gc_wbarrier_generic_store (&info->utype, orva_type_get_object (domain, orva_class_enum_basetype (enumc)));

	/* The arrays hold exactly the fields taken below, whatever other fields the class has. */
	guint32 n = 0;
	gpointer iter = NULL;
	OrvaClassField *field;
	while ((field = orva_class_get_fields (enumc, &iter)))
		if (is_taken_enum_field (field))
			n++;
	OrvaArray *names = orva_array_new (domain, orva_defaults.string_class, n);
	orva_gc_wbarrier_generic_store (&info->names, (OrvaObject *) names);
	OrvaArray *values = orva_array_new (domain, enumc, n);
	orva_gc_wbarrier_generic_store (&info->values, (OrvaObject *) values);
	gint32 esize = orva_array_element_size (orva_object_class (&values->obj));

	// j counts taken fields only, so names and values stay parallel: entry j of each describes the
	// same constant, in field order.
	guint32 j = 0;
	iter = NULL;
	while ((field = orva_class_get_fields (enumc, &iter)) && j < n) {
		if (!is_taken_enum_field (field))
			continue;
		OrvaString *name = orva_string_new (domain, field->name);
		orva_gc_wbarrier_set_arrayref (names, (OrvaObject **) names->vector + j, (OrvaObject *) name);
		OrvaTypeEnum def_type;
		const char *p = orva_class_get_field_default_value (field, &def_type);
		if (p) {
			// The constant is stored as a blob with its length in front. This moves p past the
			// length to the bytes of the value, which are read with the width of the enumeration's
			// underlying type.
			orva_metadata_decode_blob_size (p, &p);
			guint64 v = read_enum_value (p, t);
			write_enum_value ((guint8 *) values->vector + (gsize) j * esize, t, v);
		}
		j++;
	}
}

/* ---- ValueType ---- */

gint32
ves_icall_System_ValueType_InternalGetHashCode (OrvaObject *self, OrvaArray **fields)
{
	// Int32 and string fields are mixed into the result here. Fields of other types are boxed and
	// handed back in fields, so the caller can hash them by calling managed code, which this
	// function does not do.
	OrvaClass *klass = orva_object_class (self);
	OrvaDomain *domain = orva_object_domain (self);
	/* A per-process seed, so hash values differ between runs. */
	gint32 result = (gint32) (gsize) orva_defaults.int32_class;
	OrvaObject *collected [64];
	OrvaObject **values = collected;
	int count = 0, capacity = 64;

	gpointer iter = NULL;
	OrvaClassField *field;
	while ((field = orva_class_get_fields (klass, &iter))) {
		guint32 flags = orva_field_get_flags (field);
		if (flags & FIELD_ATTRIBUTE_STATIC)
			continue;
		if ((flags & FIELD_ATTRIBUTE_SPECIAL_NAME) && !strcmp (field->name, "_Deleted"))
			continue;
		// field->offset counts from the start of the object, header included, so it is added to
		// self and not to box_data.
		guint8 *p = (guint8 *) self + field->offset;
		// A byref field is mapped to 0 so that its pointer is never read as the type it refers to;
		// it takes the default path.
		switch (field->type->byref ? 0 : field->type->type) {
		case ORVA_TYPE_I4:
			result ^= *(gint32 *) p;
			break;
		case ORVA_TYPE_STRING: {
			OrvaString *s = *(OrvaString **) p;
			// A null string adds nothing to the hash.
			if (s)
				result ^= (gint32) orva_string_hash (s);
			break;
		}
		default:
			// The first 64 values fit in the array on the stack. Larger sets move to a block from
			// orva_gc_alloc_fixed, so that the collector can still see the boxed objects held in
			// it.
			if (count == capacity) {
				OrvaObject **bigger = (OrvaObject **) orva_gc_alloc_fixed (sizeof (OrvaObject *) * capacity * 2, NULL);
				memcpy (bigger, values, sizeof (OrvaObject *) * count);
				values = bigger;
				capacity *= 2;
			}
			values [count++] = orva_field_get_value_object (domain, field, self);
			break;
		}
	}
	if (count) {
		OrvaArray *arr = orva_array_new (domain, orva_defaults.object_class, count);
		for (int i = 0; i < count; ++i)
			orva_gc_wbarrier_set_arrayref (arr, (OrvaObject **) arr->vector + i, values [i]);
		// fields is set on both paths, to null when everything was hashed here, which tells the
		// caller that the result is complete.
		orva_gc_wbarrier_generic_store (fields, (OrvaObject *) arr);
	} else {
		*fields = NULL;
	}
	return result;
}

// Compares two boxed values field by field. TRUE means equal. FALSE with a null *fields means
// different. FALSE with an array means undecided: it holds pairs of field values that the caller
// has to compare with their own Equals.
OrvaBoolean
ves_icall_System_ValueType_Equals (OrvaObject *self, OrvaObject *that, OrvaArray **fields)
{
	if (!that)
		orva_raise_exception (orva_get_exception_argument_null ("that"));
	// Objects of one class in one domain share a vtable, so different vtables mean different
	// types, and the offsets used below would not fit both objects.
	if (self->vtable != that->vtable)
		return FALSE;
	OrvaClass *klass = orva_object_class (self);
	OrvaDomain *domain = orva_object_domain (self);
	// A shortcut for the common Int32 enumeration. It returns before *fields is written, as does
	// the vtable test, so the caller must set *fields to null beforehand.
	if (klass->enumtype && orva_class_enum_basetype (klass) &&
	        orva_class_enum_basetype (klass)->type == ORVA_TYPE_I4)
		return *(gint32 *) box_data (self) == *(gint32 *) box_data (that);

	*fields = NULL;
	OrvaObject *collected [64];
	OrvaObject **values = collected;
	int count = 0, capacity = 64;

	gpointer iter = NULL;
	OrvaClassField *field;
	while ((field = orva_class_get_fields (klass, &iter))) {
		guint32 flags = orva_field_get_flags (field);
		if (flags & FIELD_ATTRIBUTE_STATIC)
			continue;
		if ((flags & FIELD_ATTRIBUTE_SPECIAL_NAME) && !strcmp (field->name, "_Deleted"))
			continue;
		guint8 *p = (guint8 *) self + field->offset;
		guint8 *q = (guint8 *) that + field->offset;
		switch (field->type->byref ? 0 : field->type->type) {
		case ORVA_TYPE_BOOLEAN:
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
			// A difference found here is final even if pairs were already collected, because
			// *fields is still null at this point.
			if (*p != *q)
				return FALSE;
			break;
		case ORVA_TYPE_CHAR:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
			if (*(guint16 *) p != *(guint16 *) q)
				return FALSE;
			break;
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
			if (*(guint32 *) p != *(guint32 *) q)
				return FALSE;
			break;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			if (memcmp (p, q, 8))
				return FALSE;
			break;
		// Compared as numbers, not as bytes: NaN differs from itself, and 0.0 equals -0.0 although
		// their bits differ. R8 follows the same rule.
		case ORVA_TYPE_R4: {
			float a, b;
			memcpy (&a, p, sizeof (a));
			memcpy (&b, q, sizeof (b));
			if (!(a == b))
				return FALSE;
			break;
		}
		case ORVA_TYPE_R8: {
			double a, b;
			memcpy (&a, p, sizeof (a));
			memcpy (&b, q, sizeof (b));
			if (!(a == b))
				return FALSE;
			break;
		}
		case ORVA_TYPE_STRING: {
			OrvaString *s1 = *(OrvaString **) p, *s2 = *(OrvaString **) q;
			// The same object, or null on both sides. After this test a single null means the
			// strings differ.
			if (s1 == s2)
				break;
			if (!s1 || !s2 || s1->length != s2->length)
				return FALSE;
			// The length is in UTF-16 units of 2 bytes each. The comparison is by code unit, with
			// no regard to culture or case.
			if (memcmp (s1->chars, s2->chars, (size_t) s1->length * 2))
				return FALSE;
			break;
		}
		default:
			// Room for two entries is needed, as values go in pairs. The 33rd pair finds count at
			// 64, and 66 > 64 doubles the capacity to 128.
			if (count + 2 > capacity) {
				OrvaObject **bigger = (OrvaObject **) orva_gc_alloc_fixed (sizeof (OrvaObject *) * capacity * 2, NULL);
				memcpy (bigger, values, sizeof (OrvaObject *) * count);
				values = bigger;
				capacity *= 2;
			}
			// The value from self goes to an even index and the one from that to the odd index
			// after it; the caller relies on this order to match them up.
			values [count++] = orva_field_get_value_object (domain, field, self);
			values [count++] = orva_field_get_value_object (domain, field, that);
			break;
		}
		if (klass->enumtype)
			/* An enumeration has one instance field. */
			break;
	}
	if (count) {
		OrvaArray *arr = orva_array_new (domain, orva_defaults.object_class, count);
		for (int i = 0; i < count; ++i)
			orva_gc_wbarrier_set_arrayref (arr, (OrvaObject **) arr->vector + i, values [i]);
		orva_gc_wbarrier_generic_store (fields, (OrvaObject *) arr);
		// Not a verdict yet: the array just stored tells the caller to finish the comparison.
		return FALSE;
	}
	return TRUE;
}

} // extern "C"
