/*
 * marshal-structs.cpp: structures and classes with layout crossing the native boundary. Plain
 * value types (blittable or enums) travel as they are; the others are converted field by field
 * between their managed form and a native buffer (wrapper locals 0 and 1 are the source and the
 * destination of each conversion, local 2 the delete-old flag). DateTime travels as an OLE date.
 */
#include "metadata/marshal/marshal-conv.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/object.h"

extern "C" {
/* weak: only their addresses are taken (see marshal-conv.h) */
#pragma weak orva_string_from_utf16
#pragma weak orva_string_new_wrapper
}

/* weak: programs without the delegate wrappers link the stand-ins of marshal-helpers.cpp */
#pragma weak orva_delegate_to_ftnptr
#pragma weak orva_ftnptr_to_delegate

#define OBJECT_HEADER ((int) sizeof (OrvaObject))

// Each call adds a new native-int local and returns its index. Nested conversions therefore get
// their own save slots and do not overwrite the ones an outer conversion still needs.
static int
int_local (OrvaMethodBuilder *mb)
{
	return orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
}

// fmt must hold exactly one %s, which arg fills. The throw becomes part of the wrapper being
// built, so building carries on and the caller must return or break by itself once this has been
// emitted.
static void
emit_message_throw (OrvaMethodBuilder *mb, const char *fmt, const char *arg)
{
	char *msg = orvaeg_g_strdup_printf (fmt, arg);
	orva_mb_emit_marshal_directive_exception (mb, msg);
	orvaeg_g_free (msg);
}

extern "C" void
orva_mb_emit_auto_layout_exception (OrvaMethodBuilder *mb, OrvaClass *klass)
{
	char *msg = orvaeg_g_strdup_printf ("The type `%s.%s' layout needs to be Sequential or Explicit", klass->name_space,
	        klass->name);
	orva_mb_emit_marshal_directive_exception (mb, msg);
	orvaeg_g_free (msg);
}

// Takes the buffer address from the evaluation stack and calls orva_struct_delete_old with the
// class and that address. It deals with what the fields point to. Callers that own the block
// itself release it in a separate step afterwards, because the fields have to be readable here.
extern "C" void
emit_struct_delete_old (OrvaMethodBuilder *mb, OrvaClass *klass)
{
	/* the buffer is on the stack */
	int buf = int_local (mb);
	// The address is parked in a local because the class constant has to go on the stack beneath
	// it as the first argument.
	orva_mb_emit_stloc (mb, buf);
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_CLASSCONST), klass);
	orva_mb_emit_ldloc (mb, buf);
	orva_mb_emit_icall (mb, (gpointer) orva_struct_delete_old);
}

static gboolean
is_safe_handle (OrvaClass *klass)
{
	// The class may be absent from orva_defaults, so it is tested before being compared or used in
	// the subclass check. The handle class itself counts as well as its descendants.
	return orva_defaults.safe_handle_class &&
	        (klass == orva_defaults.safe_handle_class || orva_class_is_subclass_of (klass, orva_defaults.safe_handle_class, FALSE));
}

static gboolean
is_reference_type (OrvaType *t)
{
	return orva_type_is_reference (t);
}

/* A ByValArray field: only vectors of blittable or laid-out value types. */
static void
emit_byval_array (OrvaMethodBuilder *mb, OrvaClassField *field, OrvaMarshalSpec *mspec, gboolean to_object)
{
	OrvaType *ftype = field->type;
	// The element count comes from the marshal spec, so a field without one is refused together
	// with anything that is not a vector. The refusal is a throw in the wrapper, and no copying
	// code follows it.
	if (ftype->type != ORVA_TYPE_SZARRAY || !mspec) {
		orva_mb_emit_marshal_directive_exception (mb, "ByValArray fields must be single-dimension arrays");
		return;
	}
	OrvaClass *eclass = ftype->data.klass;
	guint32 count = mspec->data.array_data.num_elem;
	// Elements that can be block-copied: blittable structures, enums, the primitives from char to
	// R8 and the two native-int types. Boolean lies outside that range and is turned down by the
	// next test, as are reference elements and auto-layout structures that would need conversion.
	gboolean blittable = eclass->valuetype && (eclass->blittable || eclass->enumtype || (eclass->byval_arg.type >= ORVA_TYPE_CHAR && eclass->byval_arg.type <= ORVA_TYPE_R8) || eclass->byval_arg.type == ORVA_TYPE_I || eclass->byval_arg.type == ORVA_TYPE_U);
	if (!eclass->valuetype || (!blittable && (eclass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT) || eclass->byval_arg.type == ORVA_TYPE_BOOLEAN) {
		emit_message_throw (mb, "ByValArray fields of %s elements are not supported", eclass->name);
		return;
	}
	int esize;
	// The stride through the native buffer. Block-copied elements use their ordinary type size,
	// while converted structures use their native size, which can differ from the managed one.
	if (blittable) {
		int align;
		esize = orva_type_size (&eclass->byval_arg, &align);
	} else {
		esize = orva_class_native_size (eclass, NULL);
	}
	int arr = orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
	int n = orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
	if (to_object) {
		// Local 1 holds the address of the managed field. The new array is duplicated so that one
		// reference goes into arr for filling and the other is consumed by the store into the
		// field. The array has exactly count elements, whatever the native data holds.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_icon (mb, (gint32) count);
		orva_mb_emit_op (mb, ORVA_CEE_NEWARR, eclass);
		orva_mb_emit_byte (mb, ORVA_CEE_DUP);
		orva_mb_emit_stloc (mb, arr);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		orva_mb_emit_icon (mb, (gint32) count);
		orva_mb_emit_stloc (mb, n);
	} else {
		// Computes n = min (length, count), with 0 for a null array. With a count of 8, an array
		// of 3 gives n = 3 and an array of 10 is cut to n = 8. Native slots past n are not written
		// by this code.
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_stloc (mb, arr);
		/* at most SizeConst elements */
		orva_mb_emit_icon (mb, 0);
		orva_mb_emit_stloc (mb, n);
		orva_mb_emit_ldloc (mb, arr);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldloc (mb, arr);
		orva_mb_emit_byte (mb, ORVA_CEE_LDLEN);
		orva_mb_emit_byte (mb, ORVA_CEE_CONV_I4);
		orva_mb_emit_stloc (mb, n);
		orva_mb_emit_ldloc (mb, n);
		orva_mb_emit_icon (mb, (gint32) count);
		guint32 small = orva_mb_emit_branch (mb, ORVA_CEE_BLE);
		orva_mb_emit_icon (mb, (gint32) count);
		orva_mb_emit_stloc (mb, n);
		orva_mb_patch_branch (mb, small);
		orva_mb_patch_branch (mb, is_null);
	}
	// Besides sparing an empty copy, this branch protects the null array: its n is 0, so the
	// element address below is not computed from a null reference.
	orva_mb_emit_ldloc (mb, n);
	guint32 empty = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	if (blittable) {
		/* array elements start 16 bytes into the array object */
		if (to_object) {
			// The block copy takes destination, source and byte count in that order, so the two
			// directions push the same pair of addresses swapped. The byte count is n * esize: 3
			// elements of 4 bytes copy 12.
			orva_mb_emit_ldloc (mb, arr);
			orva_mb_emit_ldflda (mb, 16);
			orva_mb_emit_ldloc (mb, 0);
		} else {
			orva_mb_emit_ldloc (mb, 1);
			orva_mb_emit_ldloc (mb, arr);
			orva_mb_emit_ldflda (mb, 16);
		}
		orva_mb_emit_ldloc (mb, n);
		orva_mb_emit_icon (mb, esize);
		orva_mb_emit_byte (mb, ORVA_CEE_MUL);
		emit_cpblk_op (mb);
	} else {
		// The element conversion is emitted once and run in a loop by the wrapper. It uses locals
		// 0 and 1 as its source and destination and moves them while it works, so the position in
		// the native buffer is kept in nptr and both locals are set again on every pass.
		int index = orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
		int nptr = int_local (mb);
		orva_mb_emit_ldloc (mb, to_object ? 0 : 1);
		orva_mb_emit_stloc (mb, nptr);
		orva_mb_emit_icon (mb, 0);
		orva_mb_emit_stloc (mb, index);
		int loop = orva_mb_get_label (mb);
		orva_mb_emit_ldloc (mb, index);
		orva_mb_emit_ldloc (mb, n);
		guint32 done = orva_mb_emit_branch (mb, ORVA_CEE_BGE);
		orva_mb_emit_ldloc (mb, arr);
		orva_mb_emit_ldloc (mb, index);
		// LDELEMA yields the address of the element inside the array, so the conversion reads or
		// writes the structure in place with no boxing and no copy to store back.
		orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, eclass);
		orva_mb_emit_stloc (mb, to_object ? 1 : 0);
		orva_mb_emit_ldloc (mb, nptr);
		orva_mb_emit_stloc (mb, to_object ? 0 : 1);
		emit_struct_conv (mb, eclass, to_object);
		orva_mb_emit_add_to_local (mb, (guint16) index, 1);
		// Only the native cursor is stepped by hand, by the native element size. The managed
		// address is worked out afresh from index at the top of the loop.
		orva_mb_emit_add_to_local (mb, (guint16) nptr, esize);
		orva_mb_emit_branch_label (mb, ORVA_CEE_BR, (guint32) loop);
		orva_mb_patch_branch (mb, done);
	}
	orva_mb_patch_branch (mb, empty);
}

// Emits the native-to-managed step for one field that needs a real conversion. Local 0 is the
// address of the native field and local 1 the address of the managed one. Cases may change both
// locals, since emit_field_conv restores them afterwards.
static void
emit_field_to_managed (OrvaMethodBuilder *mb, OrvaClassField *field, OrvaMarshalSpec *mspec, int conv)
{
	OrvaType *ftype = field->type;
	switch (conv) {
	case ORVA_MARSHAL_CONV_BOOL_VARIANTBOOL:
	case ORVA_MARSHAL_CONV_BOOL_I4: {
		// Any non-zero native value becomes exactly 1 in the managed byte, so a native -1 or 5 is
		// stored as 1. The destination address is pushed first and waits on the stack under both
		// arms of the branch for the final store.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, conv == ORVA_MARSHAL_CONV_BOOL_I4 ? ORVA_CEE_LDIND_I4 : ORVA_CEE_LDIND_I2);
		guint32 is_false = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
		guint32 end = orva_mb_emit_branch (mb, ORVA_CEE_BR);
		orva_mb_patch_branch (mb, is_false);
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0);
		orva_mb_patch_branch (mb, end);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I1);
		break;
	}
	case ORVA_MARSHAL_CONV_STR_LPSTR:
	case ORVA_MARSHAL_CONV_STR_LPTSTR:
	case ORVA_MARSHAL_CONV_STR_LPWSTR:
	case ORVA_MARSHAL_CONV_STR_BSTR:
		// The native field holds a pointer, so it is loaded through local 0 before the call. The
		// native string is not released here; the callers of emit_struct_conv emit a delete-old
		// pass once the whole structure has been read.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_icall (mb, conv == ORVA_MARSHAL_CONV_STR_LPWSTR ? (gpointer) orva_string_from_utf16 : conv == ORVA_MARSHAL_CONV_STR_BSTR ? (gpointer) orva_string_from_bstr :
		                                                                                                                                        (gpointer) orva_string_new_wrapper);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		break;
	case ORVA_MARSHAL_CONV_STR_BYVALSTR:
	case ORVA_MARSHAL_CONV_STR_BYVALWSTR:
		// The characters lie inside the structure itself, so the address in local 0 is passed as
		// it is, with no load through it. The spec's element count goes along as the limit;
		// without a spec the converters for pointer strings are used on the same address.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		if (mspec) {
			orva_mb_emit_icon (mb, (gint32) mspec->data.array_data.num_elem);
			orva_mb_emit_icall (mb, conv == ORVA_MARSHAL_CONV_STR_BYVALSTR ? (gpointer) orva_string_from_byvalstr : (gpointer) orva_string_from_byvalwstr);
		} else {
			orva_mb_emit_icall (mb, conv == ORVA_MARSHAL_CONV_STR_BYVALSTR ? (gpointer) orva_string_new_wrapper : (gpointer) orva_string_from_utf16);
		}
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		break;
	case ORVA_MARSHAL_CONV_ARRAY_BYVALARRAY:
		emit_byval_array (mb, field, mspec, TRUE);
		break;
	case ORVA_MARSHAL_CONV_ARRAY_BYVALCHARARRAY: {
		// The array is stored in the field first and then loaded back for the call that fills it,
		// because the store consumes the reference. Without a spec the count is 0 and the field
		// gets an empty array.
		guint32 count = mspec ? mspec->data.array_data.num_elem : 0;
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_icon (mb, (gint32) count);
		orva_mb_emit_op (mb, ORVA_CEE_NEWARR, orva_defaults.char_class);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_icon (mb, (gint32) count);
		orva_mb_emit_icall (mb, (gpointer) orva_byvalarray_to_byte_array);
		break;
	}
	case ORVA_MARSHAL_CONV_OBJECT_STRUCT: {
		// The native bytes of the object are embedded at local 0, so that local is already right.
		// Only the destination moves: a new object is stored in the field, and local 1 is pointed
		// just past its header, where its fields begin.
		OrvaClass *fklass = orva_class_from_orva_type (ftype);
		int obj = orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_NEWOBJ), fklass);
		orva_mb_emit_byte (mb, ORVA_CEE_DUP);
		orva_mb_emit_stloc (mb, obj);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		orva_mb_emit_ldloc (mb, obj);
		orva_mb_emit_ldflda (mb, OBJECT_HEADER);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv (mb, fklass, TRUE);
		break;
	}
	case ORVA_MARSHAL_CONV_DEL_FTN:
		// The field address is pushed first and stays beneath the call's two arguments, the class
		// and the native function pointer, until the resulting delegate is stored through it.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_CLASSCONST), orva_class_from_orva_type (ftype));
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_icall (mb, (gpointer) orva_ftnptr_to_delegate);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		break;
	// No code is emitted for these two on the way back, so the managed field keeps the handle it
	// had and a value changed by the native side is not picked up.
	case ORVA_MARSHAL_CONV_SAFEHANDLE:
	case ORVA_MARSHAL_CONV_HANDLEREF:
		break;
	default: {
		char *msg = orvaeg_g_strdup_printf ("marshaling conversion %d not implemented", conv);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		break;
	}
	}
}

/* Set while converting a structure that a native caller keeps after a callback returned: its
 * UTF-16 strings are then heap copies instead of pointers into managed strings. */
static thread_local gboolean native_owner;

// The flag is read while code is being emitted, so the choice of string converter is fixed in the
// wrapper and not tested when it runs. The old value is put back afterwards; otherwise later
// conversions built on this thread would also make heap copies.
static void
emit_struct_conv_for_native_owner (OrvaMethodBuilder *mb, OrvaClass *klass)
{
	gboolean saved = native_owner;
	native_owner = TRUE;
	emit_struct_conv (mb, klass, FALSE);
	native_owner = saved;
}

// The managed-to-native counterpart of emit_field_to_managed: here local 0 is the address of the
// managed field and local 1 that of the native one. As there, a case may change either local,
// because emit_field_conv has saved both.
static void
emit_field_to_native (OrvaMethodBuilder *mb, OrvaClassField *field, OrvaMarshalSpec *mspec, int conv)
{
	OrvaType *ftype = field->type;
	switch (conv) {
	case ORVA_MARSHAL_CONV_BOOL_VARIANTBOOL:
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		// VARIANT_TRUE is -1 in 16 bits, so the managed byte is negated: 1 is stored as 0xFFFF,
		// and 0 stays 0. The four-byte form below stores the byte without negating it.
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_U1);
		orva_mb_emit_byte (mb, ORVA_CEE_NEG);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I2);
		break;
	case ORVA_MARSHAL_CONV_BOOL_I4:
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_U1);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I4);
		break;
	case ORVA_MARSHAL_CONV_STR_BSTR:
	case ORVA_MARSHAL_CONV_STR_LPSTR:
	case ORVA_MARSHAL_CONV_STR_LPTSTR:
	case ORVA_MARSHAL_CONV_STR_LPWSTR: {
		if (conv != ORVA_MARSHAL_CONV_STR_LPWSTR) {
			/* with delete-old, the string the field held before is released first; UTF-16
			 * fields point into managed strings */
			emit_release_native (mb, 1, TRUE, 2,
			        conv == ORVA_MARSHAL_CONV_STR_BSTR ? (gpointer) orva_free_bstr : (gpointer) orva_marshal_free);
		}
		// The store address goes on the stack first, then the managed string for the converter,
		// whose result is written as the field's pointer. This follows the release above, which
		// needs the old pointer still in the field.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		// Evaluated at build time. Inside emit_struct_conv_for_native_owner the field gets its own
		// copy of the UTF-16 text, since the native caller may read it after the managed string
		// has moved or been collected.
		gpointer utf16 = native_owner ? (gpointer) orva_marshal_string_to_utf16_copy : (gpointer) orva_marshal_string_to_utf16;
		orva_mb_emit_icall (mb, conv == ORVA_MARSHAL_CONV_STR_BSTR ? (gpointer) orva_string_to_bstr : conv == ORVA_MARSHAL_CONV_STR_LPWSTR ? utf16 :
		                                                                                                                                     (gpointer) orva_string_to_lpstr);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		break;
	}
	case ORVA_MARSHAL_CONV_STR_BYVALSTR:
	case ORVA_MARSHAL_CONV_STR_BYVALWSTR: {
		if (!mspec) {
			orva_mb_emit_marshal_directive_exception (mb, "ByValTStr fields need a SizeConst");
			break;
		}
		int size = (int) mspec->data.array_data.num_elem;
		/* an ANSI buffer of no bytes has room for nothing, not even the terminator */
		if (conv == ORVA_MARSHAL_CONV_STR_BYVALSTR && size == 0)
			break;
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_icon (mb, size);
		orva_mb_emit_icall (mb, conv == ORVA_MARSHAL_CONV_STR_BYVALSTR ? (gpointer) orva_string_to_byvalstr : (gpointer) orva_string_to_byvalwstr);
		break;
	}
	case ORVA_MARSHAL_CONV_ARRAY_BYVALARRAY:
		emit_byval_array (mb, field, mspec, FALSE);
		break;
	case ORVA_MARSHAL_CONV_ARRAY_BYVALCHARARRAY: {
		// A null array emits no write at all, so the embedded native bytes keep what they held
		// before. The count passed on is the declared size of the native field, not the length of
		// the managed array.
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_icon (mb, mspec ? (gint32) mspec->data.array_data.num_elem : 0);
		orva_mb_emit_icall (mb, (gpointer) orva_array_to_byte_byvalarray);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case ORVA_MARSHAL_CONV_DEL_FTN:
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_icall (mb, (gpointer) orva_delegate_to_ftnptr);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		break;
	case ORVA_MARSHAL_CONV_OBJECT_STRUCT: {
		/* the object's fields are embedded in the native structure */
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_ldflda (mb, OBJECT_HEADER);
		orva_mb_emit_stloc (mb, 0);
		emit_struct_conv (mb, orva_class_from_orva_type (ftype), FALSE);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case ORVA_MARSHAL_CONV_SAFEHANDLE: {
		// A null handle object has no native value to stand for it, so the wrapper throws
		// ArgumentNullException before it touches the native field.
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		guint32 not_null = orva_mb_emit_branch (mb, ORVA_CEE_BRTRUE);
		orva_mb_emit_exception (mb, "ArgumentNullException", NULL);
		orva_mb_patch_branch (mb, not_null);
		// The handle is read as the pointer-sized word directly after the object header. This ties
		// the code to the handle being the first instance field of the class.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_ldflda (mb, OBJECT_HEADER);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		break;
	}
	case ORVA_MARSHAL_CONV_HANDLEREF:
		// The value copied is the pointer-sized word 4 bytes into the managed structure, not its
		// first word. The fixed offset depends on a first member of 4 bytes.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_icon (mb, 4);
		orva_mb_emit_byte (mb, ORVA_CEE_ADD);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		break;
	default: {
		/* refused declarations make the call throw; nothing is raised while building */
		char *msg = orvaeg_g_strdup_printf ("marshalling conversion %d not implemented", conv);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		break;
	}
	}
}

/* Both pointers sit at the field's offset before its step and are saved around it. */
static void
emit_field_conv (OrvaMethodBuilder *mb, OrvaClass *klass, OrvaMarshalField *mf, gboolean to_object, int string_encoding)
{
	OrvaClassField *field = mf->field;
	OrvaType *ftype = field->type;
	OrvaMarshalConv conv = ORVA_MARSHAL_CONV_NONE;
	// Yields both the native type of the field and, through conv, the kind of conversion. With no
	// conversion the field is copied by its element type just below; otherwise one of the two
	// direction helpers does the work.
	guint32 ntype = orva_type_to_unmanaged (ftype, mf->mspec, TRUE, klass->unicode, &conv);

	if (conv == ORVA_MARSHAL_CONV_NONE) {
		int t = ftype->type;
		// An enum is handled as its underlying type, so it takes the primitive branch below and
		// not the one for nested structures.
		if (ftype->type == ORVA_TYPE_VALUETYPE && ftype->data.klass->enumtype && !ftype->byref)
			t = orva_class_enum_basetype (ftype->data.klass)->type;
		// These are a single native word in both layouts, so the same load and store serve either
		// direction. A byref field is copied as the pointer it is.
		if (ftype->byref || t == ORVA_TYPE_I || t == ORVA_TYPE_U || t == ORVA_TYPE_PTR || t == ORVA_TYPE_FNPTR) {
			orva_mb_emit_ldloc (mb, 1);
			orva_mb_emit_ldloc (mb, 0);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
			return;
		}
		if (t >= ORVA_TYPE_BOOLEAN && t <= ORVA_TYPE_R8) {
			orva_mb_emit_ldloc (mb, 1);
			orva_mb_emit_ldloc (mb, 0);
			// A char with a one-byte native form changes width: two bytes are read and one is
			// written, or the reverse. Going out, the store keeps the low byte, so 0x0041 becomes
			// 0x41 and 0x0141 becomes 0x41 too. Asking for ORVA_NATIVE_LPWSTR through
			// string_encoding turns the narrowing off.
			if (t == ORVA_TYPE_CHAR && ntype == ORVA_NATIVE_U1 && string_encoding != ORVA_NATIVE_LPWSTR) {
				orva_mb_emit_byte (mb, to_object ? ORVA_CEE_LDIND_U1 : ORVA_CEE_LDIND_U2);
				orva_mb_emit_byte (mb, to_object ? ORVA_CEE_STIND_I2 : ORVA_CEE_STIND_I1);
			} else {
				orva_mb_emit_byte (mb, (guint8) orva_type_to_ldind (ftype));
				orva_mb_emit_byte (mb, (guint8) orva_type_to_stind (ftype));
			}
			return;
		}
		if (t == ORVA_TYPE_VALUETYPE || (t == ORVA_TYPE_GENERICINST && orva_type_generic_inst_is_valuetype (ftype))) {
			// The nested structure is inline in both layouts, so its conversion starts at the
			// current pointers. It leaves them moved past the fields it handled, and
			// emit_struct_conv_full then steps from the start of this field, so both must be put
			// back or the nested size would be counted twice.
			int s0 = int_local (mb), s1 = int_local (mb);
			orva_mb_emit_ldloc (mb, 0);
			orva_mb_emit_stloc (mb, s0);
			orva_mb_emit_ldloc (mb, 1);
			orva_mb_emit_stloc (mb, s1);
			emit_struct_conv (mb, orva_class_from_orva_type (ftype), to_object);
			orva_mb_emit_ldloc (mb, s0);
			orva_mb_emit_stloc (mb, 0);
			orva_mb_emit_ldloc (mb, s1);
			orva_mb_emit_stloc (mb, 1);
			return;
		}
		if (t == ORVA_TYPE_OBJECT) {
			orva_mb_emit_marshal_directive_exception (mb, "COM support was disabled at compilation time.");
			return;
		}
		char *msg = orvaeg_g_strdup_printf ("marshaling type %02x not implemented", t);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		return;
	}

	// Refused before any pointer is saved, because neither direction helper has a case for an
	// array that a structure field only points to.
	if (conv == ORVA_MARSHAL_CONV_ARRAY_LPARRAY) {
		emit_message_throw (mb, "Structure field of type %s can't be marshalled as LPArray",
		        orva_class_from_orva_type (ftype)->name);
		return;
	}
	// New locals are taken for each converted field, so a conversion nested inside this one cannot
	// overwrite the saved pointers.
	int s0 = int_local (mb), s1 = int_local (mb);
	orva_mb_emit_ldloc (mb, 0);
	orva_mb_emit_stloc (mb, s0);
	orva_mb_emit_ldloc (mb, 1);
	orva_mb_emit_stloc (mb, s1);
	if (to_object)
		emit_field_to_managed (mb, field, mf->mspec, conv);
	else
		emit_field_to_native (mb, field, mf->mspec, conv);
	orva_mb_emit_ldloc (mb, s0);
	orva_mb_emit_stloc (mb, 0);
	orva_mb_emit_ldloc (mb, s1);
	orva_mb_emit_stloc (mb, 1);
}

// Precondition: the wrapper has set local 0 to the first source field and local 1 to the first
// destination field. On normal completion both have moved past the converted part, and this is how
// the fields of a derived class continue after the recursion over its base. Callers that still
// need a start address must keep it elsewhere.
extern "C" void
emit_struct_conv_full (OrvaMethodBuilder *mb, OrvaClass *klass, gboolean to_object, int string_encoding)
{
	/* base-class fields come first in both layouts */
	if (klass->parent && !klass->valuetype && klass->parent != orva_defaults.object_class)
		emit_struct_conv_full (mb, klass->parent, to_object, -1);

	// The native layout, with field offsets and total size, comes from this record. A class with a
	// native size of 0 has nothing to copy, and the pointers stay where they are.
	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	if (!info->native_size)
		return;

	if (klass->blittable) {
		int msize = orva_class_value_size (klass, NULL);
		orvaeg_assert ((guint32) msize == info->native_size || klass->parent != orva_defaults.object_class);
		// Identical layouts need no work per field: one block copy serves both directions. The
		// pointers are still moved on by the same amount, because a derived class may have fields
		// to convert behind this part.
		orva_mb_emit_ldloc (mb, 1);
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_icon (mb, (gint32) info->native_size);
		emit_cpblk_op (mb);
		orva_mb_emit_add_to_local (mb, 0, (gint32) info->native_size);
		orva_mb_emit_add_to_local (mb, 1, (gint32) info->native_size);
		return;
	}

	// Safe handle classes are let through the layout rules: they are neither refused for automatic
	// layout nor checked for overlapping fields.
	gboolean safe_handle = is_safe_handle (klass);
	if ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT && !safe_handle) {
		char *name = orva_type_get_full_name (klass);
		char *msg = orvaeg_g_strdup_printf ("Type %s which is passed to unmanaged code must have a StructLayout attribute.",
		        name);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
		return;
	}
	gboolean explicit_layout = (klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_EXPLICIT_LAYOUT && !safe_handle;

	/* a reference sharing its bytes with another field would let native data become a
	 * managed pointer */
	if (explicit_layout) {
		// Every ordered pair is examined with field a as the reference, so an overlap is found
		// whichever of the two fields is declared first. Two references at one offset are refused
		// as well.
		for (guint32 i = 0; i < info->num_fields; i++) {
			OrvaMarshalField *a = &info->fields [i];
			for (guint32 j = 0; j < info->num_fields; j++) {
				OrvaMarshalField *b = &info->fields [j];
				if (i == j || !is_reference_type (a->field->type))
					continue;
				// Despite their names, asize and bsize are offsets; the lengths are alen and blen.
				// The ranges overlap if each starts before the other ends. A reference at 0 and an
				// int at 4 pass, since 4 < 0 + 4 is false, while an int at 2 is refused, since 0 <
				// 2 + 4 and 2 < 0 + 4.
				int asize = a->field->offset, bsize = b->field->offset;
				int align;
				int alen = 4, blen = is_reference_type (b->field->type) ? 4 : orva_type_size (b->field->type, &align);
				if (asize < bsize + blen && bsize < asize + alen) {
					char *name = orva_type_get_full_name (klass);
					char *msg = orvaeg_g_strdup_printf ("Type %s which has an [ExplicitLayout] attribute cannot have a "
					                                    "reference field at the same offset as another field.",
					        name);
					// msg is freed just below, so the emitted exception gets a copy of its own:
					// from the heap for a dynamic method, otherwise from the image. The first
					// overlap ends the conversion, so no field is copied.
					orva_mb_emit_exception_full (mb, "System", "TypeLoadException",
					        mb->dynamic ? orvaeg_strdup (msg) : orva_image_strdup (mb->method->klass->image, msg));
					orvaeg_g_free (msg);
					orvaeg_g_free (name);
					return;
				}
			}
		}
	}

	for (guint32 i = 0; i < info->num_fields; i++) {
		OrvaMarshalField *mf = &info->fields [i];
		if (mf->field->type->attrs & FIELD_ATTRIBUTE_STATIC)
			continue;
		// The pointers move by the distance between neighbouring offsets, not by field size, which
		// takes padding into account. A char at managed offset 8 and native offset 0, followed by
		// fields at 10 and 1, steps the managed side by 2 and the native side by 1. In an explicit
		// layout two fields at one offset give a step of 0.
		int moff = mf->field->offset;
		// The last field steps to the end of the instance, or of the native structure on the other
		// side, which leaves the pointers where a derived class's fields start.
		int mnext = i + 1 < info->num_fields ? info->fields [i + 1].field->offset : klass->instance_size;
		int noff = (int) mf->offset;
		int nnext = i + 1 < info->num_fields ? (int) info->fields [i + 1].offset : (int) info->native_size;
		emit_field_conv (mb, klass, mf, to_object, string_encoding);
		int msize = mnext - moff, usize = nnext - noff;
		// Local 0 is the source, so it walks the native layout when an object is being filled and
		// the managed layout otherwise. Swapping the two steps would misplace each field after the
		// first whose sizes differ.
		if (to_object) {
			orva_mb_emit_add_to_local (mb, 0, usize);
			orva_mb_emit_add_to_local (mb, 1, msize);
		} else {
			orva_mb_emit_add_to_local (mb, 0, msize);
			orva_mb_emit_add_to_local (mb, 1, usize);
		}
	}
}

// The usual entry point: -1 asks for no particular string encoding, so the width of chars follows
// the class's own character set.
extern "C" void
emit_struct_conv (OrvaMethodBuilder *mb, OrvaClass *klass, gboolean to_object)
{
	emit_struct_conv_full (mb, klass, to_object, -1);
}

/* ---- value types ---- */

static int
emit_marshal_vtype_failure (OrvaEmitMarshalContext *m, const char *msg, MarshalAction action)
{
	// Each action has to leave the evaluation stack as the wrapper expects it. A push still
	// supplies one value, a null, so the argument count holds, and the result actions remove the
	// returned value before they throw. The returned 0 means there is no converted local.
	OrvaMethodBuilder *mb = m->mb;
	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
	case MARSHAL_ACTION_MANAGED_CONV_IN:
		orva_mb_emit_marshal_directive_exception (mb, msg);
		break;
	case MARSHAL_ACTION_PUSH:
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		break;
	case MARSHAL_ACTION_CONV_RESULT:
	case MARSHAL_ACTION_MANAGED_CONV_RESULT:
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		orva_mb_emit_marshal_directive_exception (mb, msg);
		break;
	default:
		break;
	}
	return 0;
}

// True for [In] without [Out]. With both attributes or with neither, in_only and out_only are both
// false, and a by-reference structure is then converted in both directions.
static gboolean
in_only (OrvaType *t)
{
	return (t->attrs & PARAM_ATTRIBUTE_IN) && !(t->attrs & PARAM_ATTRIBUTE_OUT);
}

static gboolean
out_only (OrvaType *t)
{
	return (t->attrs & PARAM_ATTRIBUTE_OUT) && !(t->attrs & PARAM_ATTRIBUTE_IN);
}

// The class is looked up once and remembered. A lookup that gave null is repeated on the next
// call.
static OrvaClass *
date_time_class (void)
{
	static OrvaClass *klass;
	if (!klass)
		klass = orva_class_from_name (orva_defaults.corlib, "System", "DateTime");
	return klass;
}

// Carries the value through a local of type double: CONV_IN fills it, PUSH hands over its value
// or, by reference, its address, and CONV_OUT turns what the native side left there back into a
// DateTime. The index of that local is what goes from one action to the next as conv_arg.
static int
emit_marshal_datetime (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, int conv_arg, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	OrvaClass *klass = date_time_class ();
	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		static OrvaMethod *to_oadate;
		if (!to_oadate)
			to_oadate = orva_class_get_method_from_name (klass, "ToOADate", 0);
		conv_arg = orva_mb_add_local (mb, &orva_defaults.double_class->byval_arg);
		if (!to_oadate) {
			orva_mb_emit_marshal_directive_exception (mb, "DateTime has no ToOADate");
			break;
		}
		// The native signature has to say double where the managed one says DateTime. argnum
		// counts the this argument and params does not, hence the subtraction: with hasthis 1,
		// argument 1 is params [0].
		if (!t->byref)
			m->csig->params [argnum - m->csig->hasthis] = &orva_defaults.double_class->byval_arg;
		// Here 0 means that no branch was emitted and nothing needs patching. For a by-reference
		// argument it becomes the position of the branch that skips the conversion of a null
		// reference.
		guint32 skip = 0;
		if (t->byref) {
			orva_mb_emit_ldarg (mb, argnum);
			skip = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		}
		// ToOADate is an instance method of a value type, so it is called on an address. A
		// by-reference argument already is one; a by-value argument needs its address taken. An
		// [Out]-only value is not read.
		if (!(t->byref && out_only (t))) {
			if (t->byref)
				orva_mb_emit_ldarg (mb, argnum);
			else
				orva_mb_emit_ldarg_addr (mb, argnum);
			orva_mb_emit_op (mb, ORVA_CEE_CALL, to_oadate);
			orva_mb_emit_stloc (mb, conv_arg);
		}
		if (skip)
			orva_mb_patch_branch (mb, skip);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		if (t->byref)
			orva_mb_emit_ldloc_addr (mb, conv_arg);
		else
			orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT: {
		// A by-value argument has nothing to return, and an [In]-only reference must not be
		// changed.
		if (!t->byref || in_only (t))
			break;
		static OrvaMethod *from_oadate;
		if (!from_oadate)
			from_oadate = orva_class_get_method_from_name (klass, "FromOADate", 1);
		if (!from_oadate)
			break;
		// The argument is loaded twice: once for the null test, which consumes it, and once as the
		// destination that waits on the stack for STOBJ while FromOADate makes the value.
		orva_mb_emit_ldarg (mb, argnum);
		guint32 skip = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_op (mb, ORVA_CEE_CALL, from_oadate);
		orva_mb_emit_op (mb, ORVA_CEE_STOBJ, klass);
		orva_mb_patch_branch (mb, skip);
		break;
	}
	case MARSHAL_ACTION_CONV_RESULT:
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		break;
	default:
		return emit_marshal_vtype_failure (m, "DateTime marshalling to managed code is not supported", action);
	}
	return conv_arg;
}

/* A native buffer of the class's size in the local: in the frame up to the limit, else on the
 * heap (released in CONV_OUT). */
static void
emit_struct_buffer (OrvaMethodBuilder *mb, guint32 size, int local)
{
	// The pushed size is used by whichever path follows. Callers compare the same size with
	// ORVA_MARSHAL_STACK_LIMIT again to decide whether to release the block, so the limit tests
	// must stay in step: a mismatch would leak a heap block or free frame memory.
	orva_mb_emit_icon (mb, (gint32) size);
	if (size <= ORVA_MARSHAL_STACK_LIMIT) {
		// LOCALLOC is a two-byte opcode, 0xFE and then its offset from the prefix base. It
		// requires the evaluation stack to hold nothing but the size, so callers must have stored
		// other values in locals before they come here.
		orva_mb_emit_byte (mb, 0xFE);
		orva_mb_emit_byte (mb, (guint8) (ORVA_CEE_LOCALLOC - ORVA_CEE_PREFIX_FE_BASE));
		orva_mb_emit_stloc (mb, local);
		return;
	}
	orva_mb_emit_icall (mb, (gpointer) orva_marshal_alloc);
	orva_mb_emit_stloc (mb, local);
	// The heap block is cleared before use, so pointer fields that the conversion does not write
	// read as null when the structure is cleaned up later.
	orva_mb_emit_ldloc (mb, local);
	orva_mb_emit_icon (mb, 0);
	orva_mb_emit_icon (mb, (gint32) size);
	orva_mb_emit_byte (mb, 0xFE);
	orva_mb_emit_byte (mb, (guint8) (ORVA_CEE_INITBLK - ORVA_CEE_PREFIX_FE_BASE));
}

/* A zero-filled heap block of the class's size in the local, for a native caller to keep. */
static void
emit_struct_buffer_heap (OrvaMethodBuilder *mb, guint32 size, int local)
{
	// There is no frame path here, however small the structure is: memory from LOCALLOC is gone
	// when the wrapper returns, and this block has to last longer than that.
	orva_mb_emit_icon (mb, (gint32) size);
	orva_mb_emit_icall (mb, (gpointer) orva_marshal_alloc);
	orva_mb_emit_stloc (mb, local);
	orva_mb_emit_ldloc (mb, local);
	orva_mb_emit_icon (mb, 0);
	orva_mb_emit_icon (mb, (gint32) size);
	orva_mb_emit_byte (mb, 0xFE);
	orva_mb_emit_byte (mb, (guint8) (ORVA_CEE_INITBLK - ORVA_CEE_PREFIX_FE_BASE));
}

// Called once for each stage of the wrapper, with the local index returned by one stage passed to
// the next as conv_arg. Layout failures come first, then DateTime and the refused LPStruct form,
// then plain types that need no conversion. The rest go through a native buffer, on the way in,
// out or back.
extern "C" int
emit_marshal_vtype (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	OrvaClass *klass = orva_class_from_orva_type (t);

	const char *failure = orva_marshal_layout_failure (klass);
	if (failure)
		return emit_marshal_vtype_failure (m, failure, action);

	if (klass == date_time_class ())
		return emit_marshal_datetime (m, argnum, t, conv_arg, action);

	/* an explicit layout holding references is converted too: native code must never see
	 * managed pointers */
	gboolean plain = klass->blittable || klass->enumtype;

	if (spec && spec->native == ORVA_NATIVE_LPSTRUCT && t->byref)
		return emit_marshal_vtype_failure (m, "LPStruct can not be passed by reference", action);

	if (plain) {
		// A plain value needs no buffer, so the conversion stages emit nothing. A by-reference
		// argument is pushed as it came, so native code works directly on the caller's structure
		// and there is nothing to copy back.
		switch (action) {
		case MARSHAL_ACTION_CONV_IN:
		case MARSHAL_ACTION_CONV_OUT:
		case MARSHAL_ACTION_MANAGED_CONV_IN:
		case MARSHAL_ACTION_MANAGED_CONV_OUT:
			return 0;
		case MARSHAL_ACTION_PUSH:
			// An LPStruct parameter is by value in the managed signature but a pointer in the
			// native one. The native parameter type is changed to match, and the address of the
			// argument is pushed in place of its value.
			if (spec && spec->native == ORVA_NATIVE_LPSTRUCT) {
				m->csig->params [argnum - m->csig->hasthis] = &orva_defaults.int_class->byval_arg;
				orva_mb_emit_ldarg_addr (mb, argnum);
			} else {
				orva_mb_emit_ldarg (mb, argnum);
			}
			return conv_arg;
		case MARSHAL_ACTION_CONV_RESULT:
			orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
			return conv_arg;
		case MARSHAL_ACTION_MANAGED_CONV_RESULT:
			orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
			// Setting this to 0 marks that the result is returned straight from the return local,
			// without the separate native buffer used for converted structures below.
			m->retobj_var = 0;
			return conv_arg;
		}
		return conv_arg;
	}

	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	guint32 nsize = info->native_size;
	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		conv_arg = int_local (mb);
		if (t->byref)
			orva_mb_emit_ldarg (mb, argnum);
		else
			orva_mb_emit_ldarg_addr (mb, argnum);
		// The source goes into local 0 before the buffer is made, which leaves the evaluation
		// stack empty for LOCALLOC. The buffer is allocated even for a null reference, so conv_arg
		// holds a block on both paths and the release in CONV_OUT can run without a test.
		orva_mb_emit_stloc (mb, 0);
		emit_struct_buffer (mb, nsize, conv_arg);
		guint32 skip = 0;
		if (t->byref) {
			orva_mb_emit_ldloc (mb, 0);
			skip = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		}
		// An [Out]-only argument gets the buffer without its fields being converted, since the
		// native side is the one to fill it.
		if (!(t->byref && out_only (t))) {
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_stloc (mb, 1);
			emit_struct_conv (mb, klass, FALSE);
		}
		if (skip)
			orva_mb_patch_branch (mb, skip);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		// LPStruct and by-reference arguments pass the buffer's address. A by-value argument has
		// to reach the callee as the structure itself, so its native form is loaded from the
		// buffer.
		if (spec && spec->native == ORVA_NATIVE_LPSTRUCT) {
			m->csig->params [argnum - m->csig->hasthis] = &orva_defaults.int_class->byval_arg;
			orva_mb_emit_ldloc (mb, conv_arg);
		} else if (t->byref) {
			orva_mb_emit_ldloc (mb, conv_arg);
		} else {
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
			orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_LDNATIVEOBJ), klass);
		}
		break;
	case MARSHAL_ACTION_CONV_OUT: {
		// The steps depend on their order: the fields are converted back while the strings they
		// point to still exist, then those strings are deleted, and the block goes last. A null
		// reference skips the first two, as its buffer was not converted on the way in. An
		// [In]-only argument skips just the copy back.
		if (t->byref) {
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_stloc (mb, 1);
			orva_mb_emit_ldloc (mb, 1);
			guint32 skip = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			if (!in_only (t)) {
				orva_mb_emit_ldloc (mb, conv_arg);
				orva_mb_emit_stloc (mb, 0);
				emit_struct_conv (mb, klass, TRUE);
			}
			orva_mb_emit_ldloc (mb, conv_arg);
			emit_struct_delete_old (mb, klass);
			orva_mb_patch_branch (mb, skip);
		} else {
			orva_mb_emit_ldloc (mb, conv_arg);
			emit_struct_delete_old (mb, klass);
		}
		if (nsize > ORVA_MARSHAL_STACK_LIMIT)
			emit_release_native (mb, conv_arg, FALSE, -1, (gpointer) orva_marshal_free);
		break;
	}
	case MARSHAL_ACTION_CONV_RESULT: {
		/* the result arrived through the hidden pointer in a native-layout local */
		int addr = int_local (mb);
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_VTADDR));
		orva_mb_emit_byte (mb, ORVA_CEE_DUP);
		orva_mb_emit_stloc (mb, addr);
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldloc_addr (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv (mb, klass, TRUE);
		/* the wrapper owns the buffers a returned structure points to */
		orva_mb_emit_ldloc (mb, addr);
		emit_struct_delete_old (mb, klass);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_IN: {
		/* the native argument is the structure's native bytes, or a pointer to them */
		conv_arg = orva_mb_add_local (mb, &klass->byval_arg);
		// An [Out]-only reference brings no data in, so the native bytes are not read.
		if (t->byref && out_only (t))
			break;
		if (t->byref)
			orva_mb_emit_ldarg (mb, argnum);
		else
			orva_mb_emit_ldarg_addr (mb, argnum);
		// A null reference skips the conversion here, and MANAGED_CONV_OUT makes the same test
		// before it writes back.
		orva_mb_emit_stloc (mb, 0);
		guint32 skip = 0;
		if (t->byref) {
			orva_mb_emit_ldloc (mb, 0);
			skip = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		}
		orva_mb_emit_ldloc_addr (mb, conv_arg);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv (mb, klass, TRUE);
		if (skip)
			orva_mb_patch_branch (mb, skip);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_OUT: {
		/* a by-value structure is the callee's own copy: nothing goes back */
		if (!t->byref || in_only (t))
			break;
		orva_mb_emit_ldarg (mb, argnum);
		guint32 skip = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldloc_addr (mb, conv_arg);
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv_for_native_owner (mb, klass);
		orva_mb_patch_branch (mb, skip);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_RESULT: {
		/* converted into the frame and copied out through the hidden result pointer by
		 * retobj, so no heap block outlives the call */
		int value = orva_mb_add_local (mb, &klass->byval_arg);
		// The returned value leaves the evaluation stack before the buffer is made, because
		// LOCALLOC needs the stack clear apart from the size.
		orva_mb_emit_stloc (mb, value);
		orva_mb_emit_ldloc_addr (mb, value);
		orva_mb_emit_stloc (mb, 0);
		// retobj_var and retobj_class tell the code that finishes the wrapper which buffer holds
		// the native result and which class describes it. The buffer's address is duplicated so
		// that local 1 can move during the conversion while retobj_var stays at the start.
		m->retobj_var = int_local (mb);
		m->retobj_class = klass;
		orva_mb_emit_icon (mb, (gint32) nsize);
		orva_mb_emit_byte (mb, 0xFE);
		orva_mb_emit_byte (mb, (guint8) (ORVA_CEE_LOCALLOC - ORVA_CEE_PREFIX_FE_BASE));
		orva_mb_emit_byte (mb, ORVA_CEE_DUP);
		orva_mb_emit_stloc (mb, m->retobj_var);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv_for_native_owner (mb, klass);
		break;
	}
	}
	return conv_arg;
}

/* ---- classes ---- */

extern "C" int
emit_marshal_object (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	OrvaClass *klass = t->type == ORVA_TYPE_OBJECT ? orva_defaults.object_class : orva_class_from_orva_type (t);

	if (klass == orva_defaults.stringbuilder_class)
		return emit_marshal_stringbuilder (m, argnum, t, spec, conv_arg, conv_arg_type, action);

	if (klass == orva_defaults.object_class)
		return emit_marshal_vtype_failure (m, "Marshalling of type object is not implemented", action);

	// A class that derives directly from the multicast delegate class counts as a delegate even if
	// its delegate field is not set.
	gboolean is_delegate = klass->delegate || (orva_defaults.multicastdelegate_class && klass->parent == orva_defaults.multicastdelegate_class);
	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	guint32 nsize = info->native_size;

	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		conv_arg = int_local (mb);
		// The 0 records that no original buffer exists. By-reference classes that need conversion
		// replace it below with the index of a local.
		m->orig_conv_args [argnum] = 0;
		if (is_delegate) {
			if (t->byref) {
				if (!(t->attrs & PARAM_ATTRIBUTE_OUT))
					orva_mb_emit_marshal_directive_exception (mb, "Byref marshalling of delegates is not implemented.");
				break;
			}
			// A by-value delegate crosses as a function pointer. By reference just the [Out] form
			// is accepted: nothing is converted here, and CONV_OUT turns the pointer written by
			// the native side into a delegate.
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_icall (mb, (gpointer) orva_delegate_to_ftnptr);
			orva_mb_emit_stloc (mb, conv_arg);
			break;
		}
		if (klass->blittable) {
			// A blittable object is not copied: native code receives a pointer to its first field,
			// just past the header, and changes made there are changes to the object. That is why
			// CONV_OUT does nothing for these classes. A null object skips the address
			// computation.
			orva_mb_emit_ldarg (mb, argnum);
			if (t->byref)
				orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
			guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			orva_mb_emit_ldarg (mb, argnum);
			if (t->byref)
				orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
			orva_mb_emit_ldflda (mb, OBJECT_HEADER);
			orva_mb_emit_stloc (mb, conv_arg);
			orva_mb_patch_branch (mb, is_null);
			break;
		}
		if ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT) {
			orva_mb_emit_auto_layout_exception (mb, klass);
			break;
		}
		int orig = 0;
		if (t->byref) {
			// The native side gets the address of conv_arg and may overwrite it, so the pointer to
			// the wrapper's own block is kept in a second local. CONV_OUT compares the two to
			// learn whether the buffer was replaced.
			orig = int_local (mb);
			m->orig_conv_args [argnum] = orig;
		}
		if (t->byref && out_only (t))
			break;
		// By reference the argument is the address of the reference, so one more load is needed to
		// reach the object. A null object gets no buffer and no conversion.
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		emit_struct_buffer (mb, nsize, conv_arg);
		if (orig) {
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_stloc (mb, orig);
		}
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		orva_mb_emit_ldflda (mb, OBJECT_HEADER);
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv (mb, klass, FALSE);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_PUSH:
		if (t->byref)
			orva_mb_emit_ldloc_addr (mb, conv_arg);
		else
			orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT: {
		if (is_delegate) {
			if (t->byref && (t->attrs & PARAM_ATTRIBUTE_OUT)) {
				orva_mb_emit_ldarg (mb, argnum);
				orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
				orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_CLASSCONST), klass);
				orva_mb_emit_ldloc (mb, conv_arg);
				orva_mb_emit_icall (mb, (gpointer) orva_ftnptr_to_delegate);
				orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
			}
			break;
		}
		// Blittable objects were passed in place, and automatic layouts had a throw emitted in
		// CONV_IN, so neither has a buffer to read or release.
		if (klass->blittable || (klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT)
			break;
		int orig = m->orig_conv_args [argnum];
		if (t->byref) {
			/* the native side may have replaced the buffer, or filled a fresh one */
			orva_mb_emit_ldloc (mb, conv_arg);
			guint32 no_buffer = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			if (out_only (t)) {
				// An [Out]-only argument needs an object to receive the fields, and whatever the
				// reference held before is replaced. If the native side left no buffer, this is
				// skipped and the reference is not changed.
				orva_mb_emit_ldarg (mb, argnum);
				orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
				orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_NEWOBJ), klass);
				orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
			}
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
			guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
			orva_mb_emit_ldflda (mb, OBJECT_HEADER);
			orva_mb_emit_stloc (mb, 1);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_stloc (mb, 0);
			emit_struct_conv (mb, klass, TRUE);
			orva_mb_patch_branch (mb, is_null);
			orva_mb_emit_ldloc (mb, conv_arg);
			emit_struct_delete_old (mb, klass);
			/* a replacement came from the native heap: release it, and the strings of ours */
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_ldloc (mb, orig);
			guint32 same = orva_mb_emit_branch (mb, ORVA_CEE_BEQ);
			orva_mb_emit_ldloc (mb, orig);
			emit_struct_delete_old (mb, klass);
			emit_release_native (mb, conv_arg, FALSE, -1, (gpointer) orva_marshal_free);
			orva_mb_patch_branch (mb, same);
			orva_mb_patch_branch (mb, no_buffer);
			// This stands after both branches have joined, so the wrapper's own heap block is
			// released whether the native side kept it, replaced it or set the pointer to null.
			if (nsize > ORVA_MARSHAL_STACK_LIMIT)
				emit_release_native (mb, orig, FALSE, -1, (gpointer) orva_marshal_free);
			break;
		}
		orva_mb_emit_ldloc (mb, conv_arg);
		guint32 no_buffer = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		// Unlike a by-reference structure, a class passed by value is copied back only when [Out]
		// is present; with no attribute the native changes are dropped. The strings in the buffer
		// are deleted in both cases.
		if (t->attrs & PARAM_ATTRIBUTE_OUT) {
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_ldflda (mb, OBJECT_HEADER);
			orva_mb_emit_stloc (mb, 1);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_stloc (mb, 0);
			emit_struct_conv (mb, klass, TRUE);
		}
		orva_mb_emit_ldloc (mb, conv_arg);
		emit_struct_delete_old (mb, klass);
		if (nsize > ORVA_MARSHAL_STACK_LIMIT)
			emit_release_native (mb, conv_arg, FALSE, -1, (gpointer) orva_marshal_free);
		orva_mb_patch_branch (mb, no_buffer);
		break;
	}
	case MARSHAL_ACTION_CONV_RESULT: {
		if (is_delegate) {
			// The returned pointer is on top of the stack, but the call takes the class first, so
			// the pointer is moved to a local and loaded again after the class.
			int ptr = int_local (mb);
			orva_mb_emit_stloc (mb, ptr);
			orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
			orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_CLASSCONST), klass);
			orva_mb_emit_ldloc (mb, ptr);
			orva_mb_emit_icall (mb, (gpointer) orva_ftnptr_to_delegate);
			orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
			break;
		}
		int ptr = int_local (mb);
		orva_mb_emit_stloc (mb, ptr);
		if ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT && !klass->blittable) {
			orva_mb_emit_auto_layout_exception (mb, klass);
			break;
		}
		// Null is stored as the result first, so a null native pointer only has to skip the rest.
		orva_mb_emit_byte (mb, ORVA_CEE_LDNULL);
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldloc (mb, ptr);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_NEWOBJ), klass);
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldflda (mb, OBJECT_HEADER);
		orva_mb_emit_stloc (mb, 1);
		// ptr keeps the start of the native block while local 0 moves through it. The fields are
		// read first, the data they point to is deleted next and the block is released last, so
		// the wrapper takes over the block that the native function returned.
		orva_mb_emit_ldloc (mb, ptr);
		orva_mb_emit_stloc (mb, 0);
		emit_struct_conv (mb, klass, TRUE);
		orva_mb_emit_ldloc (mb, ptr);
		emit_struct_delete_old (mb, klass);
		emit_release_native (mb, ptr, FALSE, -1, (gpointer) orva_marshal_free);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_IN: {
		if (is_delegate && !t->byref) {
			// Here conv_arg is a local of the managed type, the value the managed method will
			// receive, while the type reported to the caller stays a native int, as the native
			// side passes a pointer.
			conv_arg = orva_mb_add_local (mb, &klass->byval_arg);
			if (conv_arg_type)
				*conv_arg_type = &orva_defaults.int_class->byval_arg;
			orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
			orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_CLASSCONST), klass);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_icall (mb, (gpointer) orva_ftnptr_to_delegate);
			orva_mb_emit_stloc (mb, conv_arg);
			break;
		}
		if (is_delegate) {
			orva_mb_emit_marshal_directive_exception (mb, "Byref marshalling of delegates is not implemented.");
			return 0;
		}
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		conv_arg = orva_mb_add_local (mb, &klass->byval_arg);
		if ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT && !klass->blittable) {
			orva_mb_emit_auto_layout_exception (mb, klass);
			break;
		}
		if (t->byref && out_only (t))
			break;
		if (t->byref) {
			// By reference there are two pointers to test. A null outer pointer leaves no place
			// for the result and throws ArgumentNullException, while a null inner pointer is a
			// valid null object, for which no object is created.
			orva_mb_emit_ldarg (mb, argnum);
			guint32 not_null = orva_mb_emit_branch (mb, ORVA_CEE_BRTRUE);
			orva_mb_emit_exception (mb, "ArgumentNullException", NULL);
			orva_mb_patch_branch (mb, not_null);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		} else {
			orva_mb_emit_ldarg (mb, argnum);
		}
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldloc (mb, 0);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_NEWOBJ), klass);
		orva_mb_emit_stloc (mb, conv_arg);
		/* an [Out]-only object starts empty: the callee fills it */
		if (!out_only (t)) {
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_ldflda (mb, OBJECT_HEADER);
			orva_mb_emit_stloc (mb, 1);
			emit_struct_conv (mb, klass, TRUE);
		}
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_OUT: {
		if (is_delegate || !conv_arg || ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT && !klass->blittable))
			break;
		if (t->byref) {
			if (in_only (t))
				break;
			/* a fresh native block, the caller's from now on, replaces the pointer */
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_icon (mb, 0);
			orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
			orva_mb_emit_ldloc (mb, conv_arg);
			guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			// block stays at the start of the allocation, while local 1, loaded from it, moves
			// along during the conversion.
			int block = int_local (mb);
			emit_struct_buffer_heap (mb, nsize, block);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_ldloc (mb, block);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_ldflda (mb, OBJECT_HEADER);
			orva_mb_emit_stloc (mb, 0);
			orva_mb_emit_ldloc (mb, block);
			orva_mb_emit_stloc (mb, 1);
			emit_struct_conv_for_native_owner (mb, klass);
			orva_mb_patch_branch (mb, is_null);
			break;
		}
		/* by value: the fields go back into the caller's buffer */
		orva_mb_emit_ldarg (mb, argnum);
		guint32 no_buffer = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldloc (mb, conv_arg);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_ldflda (mb, OBJECT_HEADER);
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv_for_native_owner (mb, klass);
		orva_mb_patch_branch (mb, is_null);
		orva_mb_patch_branch (mb, no_buffer);
		break;
	}
	case MARSHAL_ACTION_MANAGED_CONV_RESULT: {
		if (is_delegate) {
			orva_mb_emit_icall (mb, (gpointer) orva_delegate_to_ftnptr);
			orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
			break;
		}
		if ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT && !klass->blittable) {
			// The managed result is still on the evaluation stack and has to be removed before the
			// throw is emitted.
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			orva_mb_emit_auto_layout_exception (mb, klass);
			break;
		}
		/* a heap block the native caller owns; null gives a null pointer */
		int obj = orva_mb_add_local (mb, &klass->byval_arg);
		orva_mb_emit_stloc (mb, obj);
		orva_mb_emit_icon (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_ldloc (mb, obj);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		// The literal 3 has to be the same local as ORVA_MARSHAL_RETURN_LOCAL: the null above was
		// stored there, and the conversion below reads the new block's address back from it.
		emit_struct_buffer_heap (mb, nsize, 3);
		orva_mb_emit_ldloc (mb, obj);
		orva_mb_emit_ldflda (mb, OBJECT_HEADER);
		orva_mb_emit_stloc (mb, 0);
		orva_mb_emit_ldloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		orva_mb_emit_stloc (mb, 1);
		emit_struct_conv_for_native_owner (mb, klass);
		orva_mb_patch_branch (mb, is_null);
		break;
	}
	}
	return conv_arg;
}
