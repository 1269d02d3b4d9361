/*
 * marshal-helpers.cpp: marshalling start-up and shut-down, the JIT helpers that wrapper IL
 * calls and their bodies: strings, BSTRs, StringBuilder buffers, arrays, as-any parameters, the
 * deletion of native structures, and values copied between application domains. Native buffers
 * come from and go back to the C heap.
 */
#include <stdlib.h>
#include <string.h>

#include "metadata/marshal/marshal.h"
#define ORVA_MARSHAL_HELPERS_DEFINED
#include "metadata/marshal/marshal-conv.h"
#include "metadata/marshal/call-message.h"
#include "metadata/types/marshal-hooks.h"
/* Weak: the hook record must not pull the delegate wrappers and the call messages (with the thread
 * pool) into the unit tests that link these helpers without them; where they are linked, the
 * record carries them. */
#pragma weak orva_marshal_method_from_wrapper
#pragma weak orva_marshal_get_thunk_invoke_wrapper
#pragma weak orva_delegate_free_ftnptr
#pragma weak orva_message_invoke
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/object.h"
#include "orvaeg/orvaeg-iconv.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/icall.h"
#include "metadata/loader/image.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/generic-sets.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/reflection/reflection-objects.h"

/* The object model as the helper bodies use it, referenced weakly: a program that registers
 * the helpers but never runs a conversion (the wrapper tests) links without it. */
extern "C" {
#pragma weak orva_string_new_size
#pragma weak orva_string_new_len
#pragma weak orva_string_new_utf16
#pragma weak orva_string_to_utf8
#pragma weak orva_object_new
#pragma weak orva_runtime_invoke
#pragma weak orva_marshal_get_struct_to_ptr
#pragma weak orva_marshal_get_ptr_to_struct
#pragma weak orva_get_exception_execution_engine
#pragma weak orva_get_exception_argument
#pragma weak orva_exception_from_name_msg
}

#define NOT_BUILT_YET() orvaeg_assert_not_reached ()

/* The delegate helpers live with the delegate wrappers, which bring the thread pool and the
 * thread layer with them. The unit tests of the wrapper builder, the marshalling and the internal
 * calls link these helpers without them, so these stand-ins, registered in their place and never
 * reached there, give way to the real ones wherever the wrappers are linked (the driver links
 * the whole library). */
extern "C" {
__attribute__ ((weak)) gpointer
orva_delegate_to_ftnptr (OrvaObject *)
{
	NOT_BUILT_YET ();
}
__attribute__ ((weak)) OrvaObject *
orva_ftnptr_to_delegate (OrvaClass *, gpointer)
{
	NOT_BUILT_YET ();
}
__attribute__ ((weak)) OrvaObject *
orva_delegate_begin_invoke (OrvaObject *, gpointer *)
{
	NOT_BUILT_YET ();
}
__attribute__ ((weak)) OrvaObject *
orva_delegate_end_invoke (OrvaObject *, gpointer *)
{
	NOT_BUILT_YET ();
}
}

// Builds a MarshalDirectiveException from the class library and raises it. Callers such as
// orva_string_to_ansibstr have no return after the call, so control must not come back from here.
extern "C" void
orva_marshal_raise_directive (const char *msg)
{
	orva_raise_exception (orva_exception_from_name_msg (orva_defaults.corlib, "System.Runtime.InteropServices",
	        "MarshalDirectiveException", msg));
}

// Zero-filled counterpart of orva_marshal_alloc. A size of 0 is raised to 1, so a null from calloc
// means that memory ran out and not that nothing was asked for.
static void *
heap_alloc0 (size_t size)
{
	void *res = calloc (1, size ? size : 1);
	if (!res)
		orva_gc_out_of_memory (size);
	return res;
}

/* ---- strings ---- */

extern "C" gunichar2 *
orva_marshal_string_to_utf16 (OrvaString *s)
{
	// No copy: native code gets the string's own characters, so the pointer must not be freed and
	// is good only as long as the string. orva_marshal_string_to_utf16_copy gives a block that the
	// caller owns.
	return s ? orva_string_chars (s) : NULL;
}

extern "C" gunichar2 *
orva_marshal_string_to_utf16_copy (OrvaString *s)
{
	if (!s)
		return NULL;
	size_t n = (size_t) orva_string_length (s);
	// One extra unit for the terminator, two bytes per unit: for abc, n is 3, the block has 8
	// bytes, 6 are copied and res [3] is the zero. The count comes from the string's length, so
	// zero units inside it are copied too.
	gunichar2 *res = (gunichar2 *) orva_marshal_alloc ((n + 1) * 2);
	memcpy (res, orva_string_chars (s), n * 2);
	res [n] = 0;
	return res;
}

extern "C" char *
orva_string_to_lpstr (OrvaString *s)
{
	return s ? orva_string_to_utf8 (s) : NULL;
}

extern "C" OrvaString *
orva_string_from_byvalstr (const char *data, int max_len)
{
	if (!data)
		return NULL;
	/* at most max_len - 1 bytes: the last one is the terminator's place */
	int len = 0;
	// With max_len 4 and the bytes abcdef the loop stops at len = 3 and the string is abc. A
	// max_len of 1 or less gives length 0 without looking at a byte.
	while (len < max_len - 1 && data [len])
		len++;
	return orva_string_new_len (orva_domain_get (), data, (guint) len);
}

extern "C" OrvaString *
orva_string_from_byvalwstr (gunichar2 *data, int max_len)
{
	if (!data)
		return NULL;
	/* the native side may fill the buffer without a terminator: never read past it */
	int len = 0;
	// Unlike in the byte version, all max_len units may be text: four non-zero units with max_len
	// 4 give four characters. The bound is tested before data [len].
	while (len < max_len && data [len])
		len++;
	return orva_string_new_utf16 (orva_domain_get (), data, len);
}

extern "C" OrvaString *
orva_string_new_len_wrapper (const char *text, guint length)
{
	if (!text)
		return NULL;
	return orva_string_new_len (orva_domain_get (), text, length);
}

extern "C" char *
orva_string_to_ansibstr (OrvaString *)
{
	orva_marshal_raise_directive ("AnsiBStr and TBStr strings are not supported");
}

extern "C" void
orva_string_to_byvalstr (gpointer dst, OrvaString *src, int size)
{
	orvaeg_assert (dst != NULL);
	orvaeg_assert (size > 0);
	// The whole field is cleared first, so a null string leaves an empty one, a short string is
	// followed by zeros, and the copy below needs no terminator of its own.
	memset (dst, 0, (size_t) size);
	if (!src)
		return;
	char *s = orva_string_to_utf8 (src);
	size_t len = strlen (s);
	// At most size - 1 bytes are copied and the last byte keeps its zero: size 4 and hello give
	// hel. The size is known to be positive here, so the subtraction cannot wrap.
	if (len > (size_t) size - 1)
		len = (size_t) size - 1;
	memcpy (dst, s, len);
	orvaeg_g_free (s);
}

extern "C" void
orva_string_to_byvalwstr (gpointer dst, OrvaString *src, int size)
{
	orvaeg_assert (dst != NULL);
	gunichar2 *d = (gunichar2 *) dst;
	/* a buffer with room for nothing but the terminator */
	if (size <= 1) {
		// The size counts UTF-16 units, not bytes. With 0 or less the buffer is not touched at
		// all.
		if (size == 1)
			d [0] = 0;
		return;
	}
	if (!src) {
		memset (dst, 0, (size_t) size * 2);
		return;
	}
	int len = orva_string_length (src);
	// A string that fills or exceeds the buffer is copied up to size units and then loses the last
	// one to the terminator: size 4 and hello copy hell, and d [3] = 0 leaves hel. For a shorter
	// string the zero goes right after the text, and the units behind it keep their old content.
	if (len > size)
		len = size;
	memcpy (d, orva_string_chars (src), (size_t) len * 2);
	if (len < size)
		d [len] = 0;
	else
		d [size - 1] = 0;
}

/* ---- BSTR: a 32-bit byte length, the UTF-16 units and a zero unit; the value points at the
 * units ---- */

extern "C" gunichar2 *
orva_string_to_bstr (OrvaString *s)
{
	if (!s)
		return NULL;
	guint32 n = (guint32) orva_string_length (s);
	// For AB, n is 2: the block has 4 + 4 + 2 = 10 bytes, the prefix holds 4, the units start at
	// offset 4 and the two zero bytes are at 8 and 9. The prefix does not count the terminator. A
	// failed malloc gives null, not the out-of-memory path that orva_marshal_alloc takes.
	char *block = (char *) malloc (4 + (size_t) n * 2 + 2);
	if (!block)
		return NULL;
	guint32 bytes = n * 2;
	memcpy (block, &bytes, 4);
	memcpy (block + 4, orva_string_chars (s), (size_t) bytes);
	block [4 + bytes] = 0;
	block [5 + bytes] = 0;
	// The result points inside the block, so it has to be released with orva_free_bstr, which
	// steps back over the prefix; a plain free would get an address that malloc did not return.
	return (gunichar2 *) (block + 4);
}

extern "C" OrvaString *
orva_string_from_bstr (gunichar2 *bstr)
{
	if (!bstr)
		return NULL;
	guint32 bytes;
	// The length comes from the prefix, so zero units inside the text survive, and a pointer
	// without such a prefix must not be passed. An odd byte count is rounded down: 5 bytes give 2
	// units.
	memcpy (&bytes, (char *) bstr - 4, 4);
	return orva_string_new_utf16 (orva_domain_get (), bstr, (gint32) (bytes / 2));
}

extern "C" void
orva_free_bstr (gpointer bstr)
{
	if (bstr)
		free ((char *) bstr - 4);
}

/* ---- StringBuilder buffers ---- */

#define SET_BUFFER(sb, value) orva_gc_wbarrier_set_field ((OrvaObject *) (sb), &(sb)->str, (OrvaObject *) (value))

static OrvaString *
new_string_size (int len)
{
	return orva_string_new_size (orva_domain_get (), len);
}

// Gives native code a separate UTF-8 block; orva_string_utf8_to_builder brings the text back. The
// block is sized by the builder's capacity and not just by its text, since the callee may write
// more than it was given.
extern "C" char *
orva_string_builder_to_utf8 (OrvaStringBuilder *sb)
{
	if (!sb)
		return NULL;
	// An empty string shared with cached_str has no room to write into, so the builder first gets
	// a buffer of 16 units of its own.
	if (sb->str && sb->str == sb->cached_str && orva_string_length (sb->str) == 0) {
		SET_BUFFER (sb, new_string_size (16));
		sb->cached_str = NULL;
	}
	int capacity = sb->str ? orva_string_length (sb->str) : 16;
	OrvaegError *gerror = NULL;
	glong written = 0;
	char *text = orvaeg_g_utf16_to_utf8 (sb->str ? orva_string_chars (sb->str) : NULL, sb->length, NULL, &written,
	        &gerror);
	// Raised before the block is allocated, so only the error has to be freed, and that before the
	// raise leaves the function.
	if (gerror) {
		orvaeg_g_error_free (gerror);
		orva_raise_exception (orva_get_exception_execution_engine ("Failed to convert StringBuilder from utf16 to utf8"));
	}
	size_t size = (size_t) capacity + 1;
	// The capacity counts UTF-16 units while written counts bytes, so the text may need more than
	// capacity + 1. With capacity 16, ten characters of three bytes each need 31 bytes instead of
	// 17; five ASCII characters stay at 17.
	if ((size_t) written + 1 > size)
		size = (size_t) written + 1;
	/* zero-filled: native code may read up to the capacity */
	char *res = (char *) heap_alloc0 (size);
	if (text)
		memcpy (res, text, (size_t) written);
	orvaeg_g_free (text);
	return res;
}

// Hands out the builder's own buffer, so native code writes straight into the managed object.
// orva_string_utf16_to_builder relies on this and asserts that it gets the same pointer back.
extern "C" gunichar2 *
orva_string_builder_to_utf16 (OrvaStringBuilder *sb)
{
	if (!sb)
		return NULL;
	orvaeg_assert (sb->str);
	if (sb->str == sb->cached_str) {
		/* native code writes into the buffer: it must not be the string ToString handed out */
		int len = orva_string_length (sb->str);
		OrvaString *fresh = new_string_size (len ? len : 16);
		if (len)
			memcpy (orva_string_chars (fresh), orva_string_chars (sb->str), (size_t) len * 2);
		// SET_BUFFER stores through the write barrier, so the collector learns of the new
		// reference; a plain store to str would bypass it.
		SET_BUFFER (sb, fresh);
		sb->cached_str = NULL;
	}
	// A builder that was emptied may still have old characters in its buffer; the zero makes
	// native code see an empty string.
	if (sb->length == 0)
		orva_string_chars (sb->str) [0] = 0;
	return orva_string_chars (sb->str);
}

// Copies native UTF-8 text back into the builder. The text needs a terminator, because strlen
// measures it. If it does not convert, the builder stays as it was and no exception is raised.
extern "C" void
orva_string_utf8_to_builder (OrvaStringBuilder *sb, char *text)
{
	if (!sb || !text)
		return;
	OrvaegError *gerror = NULL;
	glong items = 0;
	gunichar2 *ut = orvaeg_g_utf8_to_utf16 (text, (glong) strlen (text), NULL, &items, &gerror);
	if (gerror) {
		orvaeg_g_error_free (gerror);
		return;
	}
	int capacity = sb->str ? orva_string_length (sb->str) : 16;
	// The text is cut to the capacity, the builder does not grow: with capacity 16, 20 converted
	// units keep the first 16. A missing buffer counts as 16.
	if (items > capacity)
		items = capacity;
	// A buffer shared with cached_str must not be written, so it is replaced by one with room for
	// just the converted units.
	if (!sb->str || sb->str == sb->cached_str)
		SET_BUFFER (sb, new_string_size ((int) items));
	memcpy (orva_string_chars (sb->str), ut, (size_t) items * 2);
	sb->length = (gint32) items;
	sb->cached_str = NULL;
	orvaeg_g_free (ut);
}

extern "C" void
orva_string_utf16_to_builder (OrvaStringBuilder *sb, gunichar2 *text)
{
	if (!sb || !text)
		return;
	orvaeg_assert (orva_string_chars (sb->str) == text);
	/* native code may fill the whole buffer without a terminator */
	int capacity = orva_string_length (sb->str);
	int len = 0;
	// The text is already in place and only its length has to be found. A buffer of 16 units
	// without a zero gives length 16.
	while (len < capacity && text [len])
		len++;
	sb->length = len;
	sb->cached_str = NULL;
}

// Creates a builder by running its managed constructor. The lookup is kept for later calls; ctor
// is the guard and is assigned last, after klass is set and the method has been checked.
static OrvaStringBuilder *
new_builder (int capacity)
{
	static OrvaClass *klass;
	static OrvaMethod *ctor;
	if (!ctor) {
		klass = orva_class_from_name (orva_defaults.corlib, "System.Text", "StringBuilder");
		orvaeg_assert (klass);
		OrvaMethod *m = orva_class_get_method_from_name (klass, ".ctor", 1);
		orvaeg_assert (m);
		// The lookup goes by name and parameter count alone, so this makes sure that it found the
		// constructor that takes a capacity and not another one with a single argument.
		orvaeg_assert (orva_method_signature (m)->params [0]->type == ORVA_TYPE_I4);
		ctor = m;
	}
	OrvaStringBuilder *sb = (OrvaStringBuilder *) orva_object_new (orva_domain_get (), klass);
	void *args [1] = { &capacity };
	OrvaObject *exc = NULL;
	orva_runtime_invoke (ctor, sb, args, &exc);
	orvaeg_assert (!exc);
	return sb;
}

extern "C" OrvaStringBuilder *
orva_string_utf8_to_builder2 (char *text)
{
	if (!text)
		return NULL;
	// The byte count is always enough: UTF-8 text never decodes to more UTF-16 units than it has
	// bytes. Two characters of three bytes each give 2 units for 6 bytes.
	OrvaStringBuilder *sb = new_builder ((int) strlen (text));
	orva_string_utf8_to_builder (sb, text);
	return sb;
}

extern "C" OrvaStringBuilder *
orva_string_utf16_to_builder2 (gunichar2 *text)
{
	if (!text)
		return NULL;
	int len = 0;
	while (text [len])
		len++;
	// The copy relies on the constructor giving a buffer of at least len units. The terminator is
	// not copied, as length marks the end of the text.
	OrvaStringBuilder *sb = new_builder (len);
	memcpy (orva_string_chars (sb->str), text, (size_t) len * 2);
	sb->length = len;
	return sb;
}

/* ---- arrays ---- */

extern "C" gpointer
orva_array_to_savearray (OrvaArray *array)
{
	if (!array)
		return NULL;
	orva_marshal_raise_directive ("SafeArray marshalling is not supported");
}

extern "C" gpointer
orva_array_to_lparray (OrvaArray *array)
{
	// No copy: the result points at the elements, 16 bytes into the array object, the same offset
	// that the character array helpers below use. orva_free_lparray therefore has nothing to
	// release.
	return array ? (char *) array + 16 : NULL;
}

extern "C" void
orva_free_lparray (OrvaArray *, gpointer *)
{
}

// Frees the blocks that the slots point to, but not the slot array itself, and leaves the old
// pointers in the slots. The elements must come from the C heap.
extern "C" void
orva_marshal_free_array (gpointer *ptr, int size)
{
	if (!ptr)
		return;
	for (int i = 0; i < size; i++)
		if (ptr [i])
			free (ptr [i]);
}

extern "C" void
orva_byvalarray_to_array (OrvaArray *arr, gpointer native_arr, OrvaClass *elclass, guint32 elnum)
{
	orvaeg_assert (arr->obj.vtable->klass->element_class == orva_defaults.char_class);
	orvaeg_assert (elclass == orva_defaults.byte_class);
	glong items = 0;
	OrvaegError *gerror = NULL;
	// Here elnum counts bytes and items the resulting UTF-16 units. If the bytes do not convert,
	// the array keeps its content.
	gunichar2 *ut = orvaeg_g_utf8_to_utf16 ((const char *) native_arr, (glong) elnum, NULL, &items, &gerror);
	if (gerror) {
		orvaeg_g_error_free (gerror);
		return;
	}
	guint32 max = orva_array_length (arr);
	// Clipped to the array: 8 units for an array of 5 copy 5. With fewer units than elements, the
	// elements behind them are not touched.
	if ((guint32) items > max)
		items = (glong) max;
	memcpy ((char *) arr + 16, ut, (size_t) items * 2);
	orvaeg_g_free (ut);
}

extern "C" void
orva_byvalarray_to_byte_array (OrvaArray *arr, gpointer native_arr, guint32 elnum)
{
	orva_byvalarray_to_array (arr, native_arr, orva_defaults.byte_class, elnum);
}

extern "C" void
orva_array_to_byvalarray (gpointer native_arr, OrvaArray *arr, OrvaClass *elclass, guint32 elnum)
{
	orvaeg_assert (arr->obj.vtable->klass->element_class == orva_defaults.char_class);
	orvaeg_assert (elclass == orva_defaults.byte_class);
	OrvaegError *gerror = NULL;
	glong written = 0;
	char *as = orvaeg_g_utf16_to_utf8 ((gunichar2 *) ((char *) arr + 16), (glong) orva_array_length (arr), NULL,
	        &written, &gerror);
	if (gerror) {
		// The exception takes its text from gerror, so it is built before the error is freed and
		// raised after.
		OrvaException *ex = orva_get_exception_argument ("string", gerror->message);
		orvaeg_g_error_free (gerror);
		orva_raise_exception (ex);
	}
	// At most elnum bytes are written, no terminator is added and nothing is cleared behind a
	// shorter text: 3 bytes in a field of 8 leave the last 5 as they were.
	memcpy (native_arr, as, (size_t) written < elnum ? (size_t) written : elnum);
	orvaeg_g_free (as);
}

extern "C" void
orva_array_to_byte_byvalarray (gpointer native_arr, OrvaArray *arr, guint32 elnum)
{
	orva_array_to_byvalarray (native_arr, arr, orva_defaults.byte_class, elnum);
}

/* ---- structures ---- */

extern "C" void
orva_struct_delete_old (OrvaClass *klass, char *ptr)
{
	if (!ptr)
		return;
	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	for (guint32 i = 0; i < info->num_fields; i++) {
		OrvaClassField *field = info->fields [i].field;
		if (field->type->attrs & FIELD_ATTRIBUTE_STATIC)
			continue;
		OrvaMarshalConv conv = ORVA_MARSHAL_CONV_NONE;
		// Only the conversion kind in conv is wanted here, not the returned type: it tells how the
		// pointer in the field has to be released.
		orva_type_to_unmanaged (field->type, info->fields [i].mspec, TRUE, klass->unicode, &conv);
		char *cpos = ptr + info->fields [i].offset;
		switch (conv) {
		case ORVA_MARSHAL_CONV_STR_LPSTR:
		case ORVA_MARSHAL_CONV_STR_LPTSTR:
		case ORVA_MARSHAL_CONV_STR_ANSIBSTR:
		case ORVA_MARSHAL_CONV_STR_TBSTR:
			// The slot is set to null after the free, so deleting the same structure again frees
			// nothing twice. A null slot is harmless, as free ignores it.
			free (*(gpointer *) cpos);
			*(gpointer *) cpos = NULL;
			break;
		case ORVA_MARSHAL_CONV_STR_BSTR:
			orva_free_bstr (*(gpointer *) cpos);
			*(gpointer *) cpos = NULL;
			break;
		case ORVA_MARSHAL_CONV_NONE:
			// A nested structure lies inside the outer one: the recursion frees its strings at
			// cpos, while the memory itself stays with whoever owns the outer block.
			if (field->type->type == ORVA_TYPE_VALUETYPE && !field->type->byref &&
			        !field->type->data.klass->enumtype)
				orva_struct_delete_old (field->type->data.klass, cpos);
			break;
		default:
			break;
		}
	}
}

/* ---- as-any parameters ---- */

static OrvaMethod *
struct_wrapper (OrvaClass *klass, gboolean to_native)
{
	return to_native ? orva_marshal_get_struct_to_ptr (klass) : orva_marshal_get_ptr_to_struct (klass);
}

// Runs a structure wrapper without an instance. The exception is collected in exc and raised from
// here, so callers go on only after a conversion that succeeded.
static void
run_wrapper (OrvaMethod *method, void **params)
{
	OrvaObject *exc = NULL;
	orva_runtime_invoke (method, NULL, params, &exc);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
}

/* Whether the boxed value itself is what native code sees. */
static gboolean
asany_passes_boxed (OrvaClass *klass)
{
	OrvaType *t = &klass->byval_arg;
	// The test uses the numeric order of the type codes and depends on it. Both callers deal with
	// strings before they ask, so a string does not get this far.
	if (t->type >= ORVA_TYPE_BOOLEAN && t->type <= ORVA_TYPE_PTR)
		return TRUE;
	return klass->valuetype && (klass->blittable || klass->enumtype || (klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_EXPLICIT_LAYOUT);
}

// Picks the conversion from the run-time class of the object. orva_marshal_free_asany must get the
// same encoding and attributes, since it makes the same choices again to know what to release.
extern "C" gpointer
orva_marshal_asany (OrvaObject *o, int string_encoding, int param_attrs)
{
	if (!o)
		return NULL;
	OrvaClass *klass = o->vtable->klass;
	if (klass == orva_defaults.string_class) {
		switch (string_encoding) {
		case ORVA_NATIVE_LPWSTR:
			return orva_marshal_string_to_utf16_copy ((OrvaString *) o);
		case ORVA_NATIVE_LPSTR:
			return orva_string_to_lpstr ((OrvaString *) o);
		default:
			orva_marshal_raise_directive ("This string encoding is not supported as Object");
		}
	}
	// The pointer goes just past the object header into the box itself, so native writes reach the
	// managed object and there is nothing to free.
	if (asany_passes_boxed (klass))
		return (char *) o + sizeof (OrvaObject);
	if (klass->valuetype || (klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_SEQUENTIAL_LAYOUT ||
	        (klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_EXPLICIT_LAYOUT) {
		guint32 size = (guint32) orva_class_native_size (klass, NULL);
		/* an [Out]-only buffer is read back after the call: it starts zeroed */
		gpointer res = heap_alloc0 (size);
		if ((param_attrs & (PARAM_ATTRIBUTE_IN | PARAM_ATTRIBUTE_OUT)) == PARAM_ATTRIBUTE_OUT)
			return res;
		// The buffer is new and zeroed, so it has no old strings for the wrapper to delete. In the
		// argument list below, the pointer and the Boolean are passed by address, the object as
		// itself.
		OrvaBoolean delete_old = FALSE;
		void *params [3] = { o, &res, &delete_old };
		run_wrapper (struct_wrapper (klass, TRUE), params);
		return res;
	}
	orva_raise_exception (orva_get_exception_argument (
	        "", "No PInvoke conversion exists for value passed to Object-typed parameter."));
}

extern "C" void
orva_marshal_free_asany (OrvaObject *o, gpointer ptr, int string_encoding, int param_attrs)
{
	if (!o)
		return;
	OrvaClass *klass = o->vtable->klass;
	if (klass == orva_defaults.string_class) {
		if (string_encoding != ORVA_NATIVE_LPWSTR && string_encoding != ORVA_NATIVE_LPSTR)
			orva_marshal_raise_directive ("This string encoding is not supported as Object");
		free (ptr);
		return;
	}
	// Nothing was allocated for a boxed value; freeing ptr would hand the C heap an address inside
	// a managed object.
	if (asany_passes_boxed (klass))
		return;
	if (klass->valuetype || (klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_SEQUENTIAL_LAYOUT ||
	        (klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_EXPLICIT_LAYOUT) {
		// The copy back has to come before orva_struct_delete_old, which frees strings that the
		// conversion still reads.
		if (param_attrs & PARAM_ATTRIBUTE_OUT) {
			void *params [2] = { &ptr, o };
			run_wrapper (struct_wrapper (klass, FALSE), params);
		}
		// The wrapper did not fill an [Out]-only buffer, so string pointers found in it were not
		// allocated on this side and are left alone. The block itself is freed either way.
		if ((param_attrs & (PARAM_ATTRIBUTE_IN | PARAM_ATTRIBUTE_OUT)) != PARAM_ATTRIBUTE_OUT)
			orva_struct_delete_old (klass, (char *) ptr);
		free (ptr);
	}
}

extern "C" void *
orva_marshal_alloc (gulong size)
{
	void *res = malloc (size ? size : 1);
	if (!res)
		orva_gc_out_of_memory (size);
	return res;
}

extern "C" void
orva_marshal_free (gpointer ptr)
{
	free (ptr);
}

/* Frees a block of the base library's heap from wrapper IL. */
extern "C" void
g_free (void *ptr)
{
	// Kept apart from orva_marshal_free, because a block has to return to the allocator it came
	// from.
	orvaeg_g_free (ptr);
}

/* ---- application domains: values copied between domains, domain switches ---- */

/* Weak for the same reason as the object model above: the domain switch and the exception
 * live with the thread and exception layers. */
extern "C" {
#pragma weak orva_value_box
#pragma weak orva_array_clone_in_domain
#pragma weak orva_domain_set
#pragma weak orva_domain_is_unloading
#pragma weak orva_thread_push_appdomain_ref
#pragma weak orva_thread_pop_appdomain_ref
#pragma weak orva_get_exception_appdomain_unloaded
}

enum {
	XDOMAIN_BY_VALUE = 0,
	XDOMAIN_COPY = 1,
	XDOMAIN_NONE = 3
};

/* How a value of the type crosses a domain boundary: copied as it is, copied object by object,
 * or not at all. */
extern "C" int
orva_get_xdomain_marshal_type (OrvaType *t)
{
	switch (t->type) {
	case ORVA_TYPE_VOID:
		orvaeg_assert_not_reached ();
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
		return XDOMAIN_BY_VALUE;
	case ORVA_TYPE_STRING:
		return XDOMAIN_COPY;
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY: {
		OrvaClass *elem = t->type == ORVA_TYPE_SZARRAY ? t->data.klass : t->data.array->element_class;
		// An array crosses only if its elements do, and is then copied even when they are plain
		// values: int [] and string [][] give XDOMAIN_COPY, object [] gives XDOMAIN_NONE. The
		// recursion ends at the first element type that is not an array.
		return orva_get_xdomain_marshal_type (&elem->byval_arg) != XDOMAIN_NONE ? XDOMAIN_COPY : XDOMAIN_NONE;
	}
	default:
		return XDOMAIN_NONE;
	}
}

static OrvaArray *
as_array (OrvaObject *o)
{
	return (OrvaArray *) o;
}

static OrvaObject **
array_refs (OrvaArray *a)
{
	return (OrvaObject **) a->vector;
}

static OrvaClass *
string_builder_class (void)
{
	static OrvaClass *klass;
	if (!klass)
		klass = orva_class_from_name (orva_defaults.corlib, "System.Text", "StringBuilder");
	return klass;
}

static OrvaString *
string_copy (OrvaDomain *domain, OrvaString *s)
{
	return s ? orva_string_new_utf16 (domain, orva_string_chars (s), orva_string_length (s)) : NULL;
}

extern "C" OrvaObject *
orva_marshal_xdomain_copy_value (OrvaObject *val)
{
	if (!val)
		return NULL;
	// The copy is made in the current domain, so the caller must have switched to the receiving
	// domain first. A null result means a null value or a type that does not cross; the two look
	// alike to the caller.
	OrvaDomain *domain = orva_domain_get ();
	OrvaClass *klass = orva_object_class (val);
	switch (klass->byval_arg.type) {
	case ORVA_TYPE_VOID:
		orvaeg_assert_not_reached ();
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
		return orva_value_box (domain, klass, (char *) val + sizeof (OrvaObject));
	case ORVA_TYPE_STRING:
		return (OrvaObject *) string_copy (domain, (OrvaString *) val);
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY: {
		int kind = orva_get_xdomain_marshal_type (&klass->element_class->byval_arg);
		if (kind == XDOMAIN_NONE)
			return NULL;
		// The clone is enough for plain elements. Where elements are objects, each slot is then
		// overwritten with its own copy, so that no reference into the source domain stays behind.
		// An int [][] takes that path, because its elements are arrays.
		OrvaArray *copy = orva_array_clone_in_domain (domain, as_array (val));
		if (kind == XDOMAIN_COPY) {
			guint32 len = orva_array_length (copy);
			for (guint32 i = 0; i < len; i++) {
				OrvaObject *elem = orva_marshal_xdomain_copy_value (array_refs (as_array (val)) [i]);
				orva_gc_wbarrier_set_arrayref (copy, &array_refs (copy) [i], elem);
			}
		}
		return (OrvaObject *) copy;
	}
	default:
		break;
	}
	// A StringBuilder has no type code of its own, so it is told by its class.
	// orva_get_xdomain_marshal_type answers XDOMAIN_NONE for it, so an array of builders is not
	// copied.
	if (klass == string_builder_class ()) {
		OrvaStringBuilder *src = (OrvaStringBuilder *) val;
		OrvaStringBuilder *sb = (OrvaStringBuilder *) orva_object_new (domain, klass);
		// The buffer is copied whole, not just the text in use, so the capacity carries over. No
		// constructor runs here, so the fields are set by hand.
		SET_BUFFER (sb, string_copy (domain, src->str));
		sb->length = src->length;
		sb->cached_str = NULL;
		sb->max_capacity = 0x7fffffff;
		return (OrvaObject *) sb;
	}
	return NULL;
}

// Copies the content of src into the existing object dst, which keeps its identity. Types other
// than arrays and StringBuilder are left alone.
extern "C" void
orva_marshal_xdomain_copy_out_value (OrvaObject *src, OrvaObject *dst)
{
	if (!src || !dst)
		return;
	orvaeg_assert (orva_object_class (src) == orva_object_class (dst));
	OrvaClass *klass = orva_object_class (src);
	switch (klass->byval_arg.type) {
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY: {
		int kind = orva_get_xdomain_marshal_type (&klass->element_class->byval_arg);
		if (kind == XDOMAIN_NONE)
			return;
		/* arrays of one class may differ in length: copy what both hold */
		guint32 len = orva_array_length (as_array (src));
		if (orva_array_length (as_array (dst)) < len)
			len = orva_array_length (as_array (dst));
		if (kind == XDOMAIN_COPY) {
			for (guint32 i = 0; i < len; i++) {
				// The element copies are made in the current domain, which therefore has to be
				// that of dst. The builder branch below asks dst for its domain instead.
				OrvaObject *elem = orva_marshal_xdomain_copy_value (array_refs (as_array (src)) [i]);
				orva_gc_wbarrier_set_arrayref (as_array (dst), &array_refs (as_array (dst)) [i], elem);
			}
		} else {
			memmove (as_array (dst)->vector, as_array (src)->vector, (size_t) len * orva_array_element_size (klass));
		}
		return;
	}
	default:
		break;
	}
	if (klass == string_builder_class ()) {
		OrvaStringBuilder *s = (OrvaStringBuilder *) src;
		OrvaStringBuilder *d = (OrvaStringBuilder *) dst;
		SET_BUFFER (d, string_copy (orva_object_domain (dst), s->str));
		d->cached_str = NULL;
		d->length = s->length;
	}
}

extern "C" gint32
orva_marshal_set_domain_by_id (gint32 id, gboolean push)
{
	// Read before the switch, because the returned id is that of the domain being left; a later
	// call with it switches back.
	OrvaDomain *current = orva_domain_get ();
	OrvaDomain *domain = orva_domain_get_by_id (id);
	// The order matters: the unloading test needs a domain that was found, and orva_domain_set,
	// which does the switch, comes last. All three failures raise the same exception, before a
	// reference is pushed or popped.
	if (!domain || orva_domain_is_unloading (domain) || !orva_domain_set (domain, FALSE))
		orva_raise_exception (orva_get_exception_appdomain_unloaded ());
	if (push)
		orva_thread_push_appdomain_ref (domain);
	else
		orva_thread_pop_appdomain_ref ();
	return current->domain_id;
}

extern "C" gboolean
orva_marshal_check_domain_image (gint32 id, OrvaImage *image)
{
	OrvaDomain *domain = orva_domain_get_by_id (id);
	if (!domain)
		return FALSE;
	gboolean found = FALSE;
	// The lock covers the whole walk over the list. The loop ends at the first match instead of
	// returning from inside, so the lock is released on the one way out.
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l && !found; l = l->next) {
		OrvaAssembly *ass = (OrvaAssembly *) l->data;
		found = ass && ass->image == image;
	}
	LeaveCriticalSection (&domain->assemblies_lock);
	return found;
}

extern "C" OrvaObject *
type_from_handle (OrvaType *handle)
{
	orva_class_init (orva_class_from_orva_type (handle));
	return orva_type_get_object (orva_domain_get (), handle);
}

extern "C" OrvaMethodSignature *
orva_signature_no_pinvoke (OrvaMethod *method)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (sig->pinvoke) {
		// The signature belongs to the method, so the flag is cleared in a copy. A method without
		// the flag gives back its own signature, so callers must not modify the result.
		sig = orva_metadata_signature_dup_full (method->klass->image, sig);
		sig->pinvoke = FALSE;
	}
	return sig;
}

static void
register_icall (gpointer func, const char *name, const char *sigstr, gboolean no_wrapper)
{
	// The signature string names the result first, then the parameters: "obj ptr int" returns an
	// object and takes a pointer and an int.
	orva_register_jit_icall (func, name, orva_create_icall_signature (sigstr), no_wrapper);
}

static void
orva_cominterop_init (void)
{
	register_icall ((gpointer) orva_string_to_bstr, "orva_string_to_bstr", "ptr obj", FALSE);
	register_icall ((gpointer) orva_string_from_bstr, "orva_string_from_bstr", "obj ptr", FALSE);
	register_icall ((gpointer) orva_free_bstr, "orva_free_bstr", "void ptr", FALSE);
}

static void
orva_cominterop_cleanup (void)
{
}

extern "C" void
orva_marshal_init (void)
{
	static gboolean module_initialized;
	// A second call does nothing. The flag has no lock of its own, so the first call has to be
	// made before other threads can get here.
	if (module_initialized)
		return;
	module_initialized = TRUE;
	InitializeCriticalSection (&marshal_mutex);
	marshal_mutex_initialized = TRUE;
	orva_marshal_init_tls ();
	/* The wrappers' part of closing an image and of freeing a method made at run time. */
	orva_image_add_cleanup_hook (orva_image_free_wrapper_caches);
	orva_method_add_cleanup_hook (orva_marshal_free_dynamic_wrappers);
	orva_inflated_method_add_cleanup_hook (orva_marshal_free_inflated_wrappers);
	/* The wrappers that the type system, the runtime and the threads ask for. */
	OrvaMarshalHooks hooks = {};
	// A function that was not linked leaves a null entry here, because the address of an undefined
	// weak symbol is zero.
	hooks.method_from_wrapper = orva_marshal_method_from_wrapper;
	hooks.get_thunk_invoke_wrapper = orva_marshal_get_thunk_invoke_wrapper;
	hooks.delegate_free_ftnptr = orva_delegate_free_ftnptr;
	hooks.message_invoke = orva_message_invoke;
	orva_install_marshal_hooks (&hooks);

// Registers a function under its own C name, so renaming one changes its registered name too. The
// cast hides the C type: the compiler does not check that the signature string agrees with it.
#define R(f, sig) register_icall ((gpointer) (f), #f, sig, FALSE)
	register_icall ((gpointer) ves_icall_System_Threading_Thread_ResetAbort,
	        "ves_icall_System_Threading_Thread_ResetAbort", "void", TRUE);
	R (orva_marshal_string_to_utf16, "ptr obj");
	R (orva_marshal_string_to_utf16_copy, "ptr obj");
	R (orva_string_to_utf16, "ptr obj");
	R (orva_string_from_utf16, "obj ptr");
	R (orva_string_from_byvalstr, "obj ptr int");
	R (orva_string_from_byvalwstr, "obj ptr int");
	R (orva_string_new_wrapper, "obj ptr");
	R (orva_string_new_len_wrapper, "obj ptr int");
	R (orva_string_to_utf8, "ptr obj");
	R (orva_string_to_lpstr, "ptr obj");
	R (orva_string_to_ansibstr, "ptr object");
	R (orva_string_builder_to_utf8, "ptr object");
	R (orva_string_builder_to_utf16, "ptr object");
	R (orva_array_to_savearray, "ptr object");
	R (orva_array_to_lparray, "ptr object");
	R (orva_free_lparray, "void object ptr");
	R (orva_byvalarray_to_array, "void object ptr ptr int32");
	R (orva_byvalarray_to_byte_array, "void object ptr int32");
	R (orva_array_to_byvalarray, "void ptr object ptr int32");
	R (orva_array_to_byte_byvalarray, "void ptr object int32");
	R (orva_delegate_to_ftnptr, "ptr object");
	R (orva_ftnptr_to_delegate, "object ptr ptr");
	R (orva_marshal_asany, "ptr object int32 int32");
	R (orva_marshal_free_asany, "void object ptr int32 int32");
	R (orva_marshal_alloc, "ptr int32");
	R (orva_marshal_free, "void ptr");
	/* Called directly: nothing may run between the native callee and the read of errno. */
	register_icall ((gpointer) orva_marshal_set_last_error, "orva_marshal_set_last_error", "void", TRUE);
	R (orva_marshal_set_last_error_windows, "void int32");
	R (orva_string_utf8_to_builder, "void ptr ptr");
	R (orva_string_utf8_to_builder2, "object ptr");
	R (orva_string_utf16_to_builder, "void ptr ptr");
	R (orva_string_utf16_to_builder2, "object ptr");
	R (orva_marshal_free_array, "void ptr int32");
	R (orva_string_to_byvalstr, "void ptr ptr int32");
	R (orva_string_to_byvalwstr, "void ptr ptr int32");
	R (g_free, "void ptr");
	R (orva_object_isinst, "object object ptr");
	R (orva_struct_delete_old, "void ptr ptr");
	R (orva_delegate_begin_invoke, "object object ptr");
	R (orva_delegate_end_invoke, "object object ptr");
	R (orva_marshal_xdomain_copy_value, "object object");
	R (orva_marshal_xdomain_copy_out_value, "void object object");
	R (orva_marshal_set_domain_by_id, "int32 int32 int32");
	R (orva_marshal_check_domain_image, "int32 int32 ptr");
	R (orva_compile_method, "ptr ptr");
	R (orva_context_get, "object");
	R (orva_context_set, "void object");
	R (type_from_handle, "object ptr");
	R (wb_generic, "void ptr");
	register_icall ((gpointer) orva_gchandle_get_target, "orva_gchandle_get_target", "object int32", TRUE);
#undef R

	orva_cominterop_init ();
}

extern "C" void
orva_marshal_cleanup (void)
{
	// Runs against the order of orva_marshal_init: the mutex goes last, and the flag then shows
	// that it is gone.
	orva_cominterop_cleanup ();
	orva_marshal_cleanup_tls ();
	DeleteCriticalSection (&marshal_mutex);
	marshal_mutex_initialized = FALSE;
}
