/*
 * icall-marshal.cpp: the internal calls of System.Runtime.InteropServices.Marshal (native heap
 * blocks, copies between arrays and native memory, strings to and from native text, layouts and
 * structure conversion) and the exported memory functions that P/Invoke targets may be mapped
 * to. "Ansi" text is UTF-8 here, and every native block comes from malloc, so either Free call
 * (and native code) may release a block from either Alloc call.
 */
#include <stdlib.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "orvaeg/orvaeg-iconv.h"
#include "metadata/marshal/marshal-conv.h"

extern "C" {
/* Native structure release and function-pointer conversion, made by the field conversions and
 * the delegate layer; absent until those exist. */
#pragma weak orva_struct_delete_old
/* Referenced weakly: the runtime always links it, and a binary that only takes the internal-call
 * table does not need it pulled in behind this file. */
#pragma weak orva_runtime_invoke
}
#pragma weak orva_ftnptr_to_delegate

/* The smallest block AllocHGlobal hands out, so that a zero-sized request is still a block. */
static const size_t MIN_HGLOBAL = 4;

// Turns a System.Type object into its class and initialises that class, so the callers can read
// flags and layout at once. The argument must not be null, which each caller here checks first. A
// class that cannot be initialised raises its failure exception, so no null check of the result is
// needed.
static OrvaClass *
class_of_type_object (OrvaObject *type)
{
	OrvaClass *klass = orva_class_from_orva_type (((OrvaReflectionTypeObject *) type)->type);
	orva_icall_class_init_checked (klass);
	return klass;
}

/* ---- native heap ---- */

extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_AllocHGlobal (gssize size)
{
	// A negative size turns into a huge unsigned one (-1 becomes the largest size_t), which malloc
	// cannot serve, so it ends in the out-of-memory path below.
	size_t n = size == 0 ? MIN_HGLOBAL : (size_t) size;
	gpointer res = malloc (n);
	if (!res)
		orva_gc_out_of_memory (n);
	return res;
}

// Resizes a block, possibly moving it, so the caller must use the returned address afterwards.
// When it raises, the old block has been neither freed nor changed and still belongs to the
// caller.
extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_ReAllocHGlobal (gpointer block, gssize size)
{
	// Plain realloc would allocate a new block for null; here null is an error instead.
	if (!block)
		orva_raise_exception (orva_get_exception_out_of_memory ());
	/* A size of 0 would free the caller's block behind the exception: keep the minimum block. */
	size_t n = size == 0 ? MIN_HGLOBAL : (size_t) size;
	gpointer res = realloc (block, n);
	if (!res)
		orva_raise_exception (orva_get_exception_out_of_memory ());
	return res;
}

// A null block is accepted, since free ignores it.
extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_FreeHGlobal (gpointer block)
{
	free (block);
}

// Unlike AllocHGlobal, this call raises nothing: zero, a negative size and a failed malloc all
// give null, and the managed caller has to test for it.
extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_AllocCoTaskMem (gint32 size)
{
	if (size <= 0)
		return NULL;
	return malloc ((size_t) size);
}

extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_ReAllocCoTaskMem (gpointer block, gint32 size)
{
	// Refused before the cast, which would make a negative size enormous. The caller's block stays
	// as it was.
	if (size < 0)
		return NULL;
	// A null block makes realloc allocate a new one. If growing fails, the result is null and the
	// old block is still allocated.
	return realloc (block, (size_t) size);
}

extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_FreeCoTaskMem (gpointer block)
{
	free (block);
}

/* ---- array copies ---- */

/* The checks of both copy directions; the element data's address of start_index on success. */
static guint8 *
checked_copy_range (OrvaArray *array, gint32 start_index, gpointer native, gint32 length, gboolean array_first)
{
	// array_first tells the direction of the copy. It decides which argument is reported as src
	// and which as dest, and also which is tested first when both are null.
	if (array_first) {
		if (!array)
			orva_raise_exception (orva_get_exception_argument_null ("src"));
		if (!native)
			orva_raise_exception (orva_get_exception_argument_null ("dest"));
	} else {
		if (!native)
			orva_raise_exception (orva_get_exception_argument_null ("src"));
		if (!array)
			orva_raise_exception (orva_get_exception_argument_null ("dest"));
	}
	OrvaClass *ac = array->obj.vtable->klass;
	if (ac->rank != 1)
		orva_raise_exception (orva_get_exception_argument ("array", "array is multi-dimensional"));
	if (start_index < 0)
		orva_raise_exception (orva_get_exception_argument ("startIndex", "Must be >= 0"));
	// With negatives ruled out here and above, the casts to gsize below keep the values. For an
	// array of 10, start 8 with length 3 fails because 3 > 10 - 8, while start 10 with length 0
	// passes and copies nothing.
	if (length < 0)
		orva_raise_exception (orva_get_exception_argument ("length", "Must be >= 0"));
	/* Compared without forming start_index + length, which could overflow. */
	if ((gsize) start_index > array->max_length || (gsize) length > array->max_length - (gsize) start_index)
		orva_raise_exception (orva_get_exception_argument ("length", "start_index + length > array length"));
	// The offset is in bytes and computed in gsize: start_index 3 in an array of 4-byte elements
	// gives vector + 12.
	return (guint8 *) array->vector + (gsize) start_index * (gsize) orva_array_element_size (ac);
}

// Copies length elements, not bytes, out of the array. Only the array side can be checked, so the
// caller must provide length times the element size at dest, and the two ranges must not overlap.
extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_copy_to_unmanaged (OrvaArray *src, gint32 start_index, gpointer dest,
        gint32 length)
{
	guint8 *from = checked_copy_range (src, start_index, dest, length, TRUE);
	memcpy (dest, from, (gsize) length * (gsize) orva_array_element_size (src->obj.vtable->klass));
}

// The reverse direction: start_index still refers to the array, now the destination, and src is
// read from its beginning.
extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_copy_from_unmanaged (gpointer src, gint32 start_index, OrvaArray *dest,
        gint32 length)
{
	guint8 *to = checked_copy_range (dest, start_index, src, length, FALSE);
	memcpy (to, src, (gsize) length * (gsize) orva_array_element_size (dest->obj.vtable->klass));
}

extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_UnsafeAddrOfPinnedArrayElement (OrvaArray *arr, gint32 index)
{
	if (!arr)
		orva_raise_exception (orva_get_exception_argument_null ("arr"));
	// No range check is made, so the caller must pass an index inside the array and keep the array
	// in place while the address is in use. The cast to gssize keeps the product out of 32-bit
	// arithmetic: index 600000000 with 4-byte elements is 2400000000 bytes, more than a gint32
	// holds.
	return (guint8 *) arr->vector + (gssize) index * orva_array_element_size (arr->obj.vtable->klass);
}

/* ---- strings ---- */

static OrvaString *
string_from_units (const gunichar2 *units, gint32 len)
{
	// len counts UTF-16 units and no terminator is looked for, so zeros inside the text are kept.
	// With a length of 0, units is not touched and may be null.
	OrvaString *s = orva_string_new_size (orva_domain_get (), len);
	if (len)
		memcpy (s->chars, units, (gsize) len * sizeof (gunichar2));
	return s;
}

// A null pointer gives a null string here, whereas the variant with a length raises for it.
extern "C" OrvaString *
ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi (const char *ptr)
{
	if (!ptr)
		return NULL;
	return orva_string_new (orva_domain_get (), ptr);
}

extern "C" OrvaString *
ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringAnsi_len (const char *ptr, gint32 len)
{
	if (!ptr)
		orva_raise_exception (orva_get_exception_argument_null ("ptr"));
	if (len < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("len"));
	/* Embedded zeros are kept; text that is not UTF-8 gives null, as the other decoders do. */
	OrvaegError *error = NULL;
	glong n = 0;
	// n receives the number of UTF-16 units produced. UTF-8 never needs fewer bytes than UTF-16
	// needs units (a 2-byte character gives one unit, a 4-byte one gives two), so n cannot exceed
	// len and the cast to gint32 below is exact.
	gunichar2 *units = eg_utf8_to_utf16_with_nuls (ptr, (glong) len, NULL, &n, &error);
	OrvaString *res = NULL;
	if (error)
		orvaeg_g_error_free (error);
	else
		res = string_from_units (units, (gint32) n);
	// Reached with and without an error; by now the string holds its own copy of the units.
	orvaeg_g_free (units);
	return res;
}

extern "C" OrvaString *
ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni (const gunichar2 *ptr)
{
	if (!ptr)
		return NULL;
	gint32 len = 0;
	// Counts units up to the first zero unit, so the native text must be terminated.
	while (ptr [len])
		len++;
	return string_from_units (ptr, len);
}

extern "C" OrvaString *
ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringUni_len (const gunichar2 *ptr, gint32 len)
{
	if (!ptr)
		orva_raise_exception (orva_get_exception_argument_null ("ptr"));
	if (len < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("len"));
	return string_from_units (ptr, len);
}

// Null stays null, so managed code can tell a missing string from an empty one.
extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_StringToHGlobalAnsi (OrvaString *s)
{
	return s ? orva_string_to_utf8 (s) : NULL;
}

extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_StringToHGlobalUni (OrvaString *s)
{
	if (!s)
		return NULL;
	gsize len = (gsize) s->length;
	// One extra unit for the terminator: a string of length 3 takes (3 + 1) * 2 = 8 bytes. The
	// caller owns the block and releases it with FreeHGlobal.
	gunichar2 *res = (gunichar2 *) malloc ((len + 1) * sizeof (gunichar2));
	if (!res)
		orva_gc_out_of_memory ((len + 1) * sizeof (gunichar2));
	memcpy (res, s->chars, len * sizeof (gunichar2));
	res [len] = 0;
	return res;
}

/* ---- layouts and structures ---- */

extern "C" gint32
ves_icall_System_Runtime_InteropServices_Marshal_SizeOf (OrvaObject *rtype)
{
	if (!rtype)
		orva_raise_exception (orva_get_exception_argument_null ("rtype"));
	// The type record is kept beside the class because byref and the pointer kinds are tested on
	// the record.
	OrvaType *type = ((OrvaReflectionTypeObject *) rtype)->type;
	OrvaClass *klass = class_of_type_object (rtype);
	// Pointers and function pointers are answered before the layout test, since their size does
	// not depend on a declared layout.
	if (!type->byref && (type->type == ORVA_TYPE_PTR || type->type == ORVA_TYPE_FNPTR))
		return sizeof (gpointer);
	// Zero layout bits mean automatic layout, where the runtime may order the fields freely, so
	// there is no native layout to measure. Sequential and explicit layout pass.
	if (!(klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK)) {
		char *msg = orvaeg_g_strdup_printf ("Type %s cannot be marshaled as an unmanaged structure.", klass->name);
		OrvaException *ex = orva_get_exception_argument ("t", msg);
		orvaeg_g_free (msg);
		orva_raise_exception (ex);
	}
	/* A class met again while this thread lays it out counts 0 (orva_class_native_size). */
	return orva_class_native_size (klass, NULL);
}

extern "C" gssize
ves_icall_System_Runtime_InteropServices_Marshal_OffsetOf (OrvaObject *type, OrvaString *field_name)
{
	if (!type)
		orva_raise_exception (orva_get_exception_argument_null ("type"));
	if (!field_name)
		orva_raise_exception (orva_get_exception_argument_null ("field_name"));
	OrvaClass *klass = class_of_type_object (type);
	char *name = orvaeg_g_utf16_to_utf8 (field_name->chars, field_name->length, NULL, NULL, NULL);
	if (!name)
		name = orvaeg_strdup ("");
	// The search goes from the class up through its parents, so a field of a derived class is
	// found before one of the same name in a base class. The offset then comes from the layout of
	// the class k that declares the field.
	for (OrvaClass *k = klass; k; k = k->parent) {
		gpointer iter = NULL;
		OrvaClassField *field;
		// index counts instance fields only, because it has to match the position in info->fields.
		// With a static A followed by instance fields B and C, C has index 1. It restarts for each
		// class.
		int index = 0;
		while ((field = orva_class_get_fields (k, &iter))) {
			if (field->type->attrs & FIELD_ATTRIBUTE_STATIC)
				continue;
			if (!strcmp (field->name, name)) {
				orvaeg_g_free (name);
				OrvaMarshalType *info = orva_marshal_load_type_info (k);
				return (gssize) info->fields [index].offset;
			}
			index++;
		}
	}
	orvaeg_g_free (name);
	char *msg = orvaeg_g_strdup_printf ("Field passed in is not a marshaled member of the type %s", klass->name);
	OrvaException *ex = orva_get_exception_argument ("fieldName", msg);
	orvaeg_g_free (msg);
	orva_raise_exception (ex);
}

/* Runs a structure wrapper; an exception it raises is raised again to the caller. */
static void
run_structure_wrapper (OrvaMethod *wrapper, void **params)
{
	// The wrapper's exception is caught in exc rather than left to unwind through the invoke, then
	// raised from here.
	OrvaObject *exc = NULL;
	orva_runtime_invoke (wrapper, NULL, params, &exc);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
}

extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_StructureToPtr (OrvaObject *obj, gpointer dst, OrvaBoolean delete_old)
{
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	if (!dst)
		orva_raise_exception (orva_get_exception_argument_null ("dst"));
	OrvaMethod *wrapper = orva_marshal_get_struct_to_ptr (obj->vtable->klass);
	// Each entry is the object itself for a reference argument and the address of the value for
	// the others, hence obj but &dst and &delete_old.
	void *params [3] = { obj, &dst, &delete_old };
	run_structure_wrapper (wrapper, params);
}

extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_PtrToStructure (gpointer src, OrvaObject *dst)
{
	if (!src)
		orva_raise_exception (orva_get_exception_argument_null ("src"));
	if (!dst)
		orva_raise_exception (orva_get_exception_argument_null ("dst"));
	OrvaClass *klass = dst->vtable->klass;
	// This form fills an existing object of a reference type. A boxed value is refused,
	// enumerations included, since the underlying type is what is tested; the form taking a type
	// makes its own box.
	if (orva_class_from_orva_type (orva_type_get_underlying_type (&klass->byval_arg))->valuetype)
		orva_raise_exception (orva_get_exception_argument ("dst", "Destination is a boxed value type."));
	void *params [2] = { &src, dst };
	run_structure_wrapper (orva_marshal_get_ptr_to_struct (klass), params);
}

extern "C" OrvaObject *
ves_icall_System_Runtime_InteropServices_Marshal_PtrToStructure_type (gpointer src, OrvaObject *type)
{
	if (!src)
		return NULL;
	if (!type)
		orva_raise_exception (orva_get_exception_argument_null ("type"));
	OrvaClass *klass = class_of_type_object (type);
	// The object is created from the type alone and no constructor is called here; the wrapper
	// then fills it from src.
	OrvaObject *res = orva_object_new (orva_domain_get (), klass);
	void *params [2] = { &src, res };
	run_structure_wrapper (orva_marshal_get_ptr_to_struct (klass), params);
	return res;
}

extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_DestroyStructure (gpointer src, OrvaObject *type)
{
	if (!src)
		orva_raise_exception (orva_get_exception_argument_null ("src"));
	if (!type)
		orva_raise_exception (orva_get_exception_argument_null ("type"));
	OrvaClass *klass = class_of_type_object (type);
	/* releases the native buffers the structure's fields point to */
	if (orva_struct_delete_old)
		orva_struct_delete_old (klass, (char *) src);
}

extern "C" OrvaDelegate *
ves_icall_System_Runtime_InteropServices_Marshal_GetDelegateForFunctionPointerInternal (gpointer ptr, OrvaObject *type)
{
	if (!type)
		orva_raise_exception (orva_get_exception_argument_null ("t"));
	OrvaClass *klass = class_of_type_object (type);
	/* Only a delegate class can wrap a function pointer. */
	if (!orva_defaults.multicastdelegate_class || klass->parent != orva_defaults.multicastdelegate_class)
		orva_raise_exception (orva_get_exception_argument ("t", "The type must be a delegate type."));
	if (!orva_ftnptr_to_delegate)
		orva_raise_exception (orva_get_exception_not_supported ("function pointers cannot be converted to delegates yet"));
	return (OrvaDelegate *) orva_ftnptr_to_delegate (klass, ptr);
}

/* ---- BSTR ---- */

/* weak like the other marshalling helpers above: programs without the marshalling helpers
 * link these calls without them */
#pragma weak orva_string_to_bstr
#pragma weak orva_string_from_bstr
#pragma weak orva_free_bstr

static void
need_bstr_helpers (void)
{
	// A weak function that was not linked has a null address. All three are tested together, so a
	// BSTR is never made in a program that has no function to free it.
	if (!orva_string_to_bstr || !orva_string_from_bstr || !orva_free_bstr)
		orva_raise_exception (orva_get_exception_not_supported ("BSTRs are not available"));
}

extern "C" gpointer
ves_icall_System_Runtime_InteropServices_Marshal_StringToBSTR (OrvaString *s)
{
	need_bstr_helpers ();
	return orva_string_to_bstr (s);
}

extern "C" OrvaString *
ves_icall_System_Runtime_InteropServices_Marshal_PtrToStringBSTR (gpointer ptr)
{
	need_bstr_helpers ();
	return orva_string_from_bstr ((gunichar2 *) ptr);
}

extern "C" void
ves_icall_System_Runtime_InteropServices_Marshal_FreeBSTR (gpointer ptr)
{
	need_bstr_helpers ();
	orva_free_bstr (ptr);
}

/* ---- exported memory functions ---- */

extern "C" __attribute__ ((visibility ("default"))) void
orva_win32_compat_CopyMemory (gpointer dest, gconstpointer source, gsize length)
{
	// If either pointer is null, nothing is copied. The ranges must not overlap; MoveMemory is the
	// one for that case.
	if (dest && source)
		memcpy (dest, source, length);
}

// memmove gives the right result for overlapping ranges, for example when shifting data within one
// buffer.
extern "C" __attribute__ ((visibility ("default"))) void
orva_win32_compat_MoveMemory (gpointer dest, gconstpointer source, gsize length)
{
	if (dest && source)
		memmove (dest, source, length);
}

extern "C" __attribute__ ((visibility ("default"))) void
orva_win32_compat_FillMemory (gpointer dest, gsize length, gint32 fill)
{
	// Only the low byte of fill is used, so 0x1FF fills with 0xFF.
	memset (dest, fill & 0xFF, length);
}

extern "C" __attribute__ ((visibility ("default"))) void
orva_win32_compat_ZeroMemory (gpointer dest, gsize length)
{
	memset (dest, 0, length);
}
