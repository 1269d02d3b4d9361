/*
 * marshal-strings.cpp: the wrapper steps of strings, StringBuilders and arrays. Native copies of
 * arrays live in the wrapper's frame up to a limit and on the heap beyond it; their byte size is
 * computed with overflow checks, so a huge array raises OverflowException instead of wrapping.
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

// Two-byte CIL opcodes start with the prefix byte 0xFE. Their constants carry
// ORVA_CEE_PREFIX_FE_BASE on top of the second byte, so subtracting the base gives the byte to
// write. Only constants of that range may be passed, because the cast would silently cut any other
// value down to some unrelated opcode.
static void
emit_fe (OrvaMethodBuilder *mb, int op)
{
	orva_mb_emit_byte (mb, 0xFE);
	orva_mb_emit_byte (mb, (guint8) (op - ORVA_CEE_PREFIX_FE_BASE));
}

// The generated code must have pushed the destination address, the source address and the byte
// count, in that order; the instruction consumes all three.
extern "C" void
emit_cpblk_op (OrvaMethodBuilder *mb)
{
	emit_fe (mb, ORVA_CEE_CPBLK);
}

// Chooses between localloc and the heap when the wrapper runs. The byte size must already be in a
// local and the evaluation stack must otherwise be empty, because localloc tolerates nothing but
// its size there. A flag_local of 0 means the caller wants no heap flag, so local 0 cannot serve
// as one.
extern "C" void
emit_native_buffer (OrvaMethodBuilder *mb, int size_local, int flag_local)
{
	/* leaves the buffer on the stack; the frame's part is zeroed by the wrapper's init_locals */
	int dest = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	orva_mb_emit_ldloc (mb, size_local);
	orva_mb_emit_icon (mb, ORVA_MARSHAL_STACK_LIMIT);
	// The comparison is unsigned and strict. A size equal to the limit still goes to the frame,
	// and a size with its top bit set goes to the heap instead of passing for a negative, small
	// one.
	guint32 to_heap = orva_mb_emit_branch (mb, ORVA_CEE_BGT_UN);
	orva_mb_emit_ldloc (mb, size_local);
	emit_fe (mb, ORVA_CEE_LOCALLOC);
	orva_mb_emit_stloc (mb, dest);
	guint32 done = orva_mb_emit_branch (mb, ORVA_CEE_BR);
	orva_mb_patch_branch (mb, to_heap);
	// The flag is raised on the heap path alone. On the frame path it keeps its initial zero,
	// which emit_release_native later reads as nothing to free.
	if (flag_local) {
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
		orva_mb_emit_stloc (mb, flag_local);
	}
	orva_mb_emit_ldloc (mb, size_local);
	orva_mb_emit_icall (mb, (gpointer) orva_marshal_alloc);
	orva_mb_emit_stloc (mb, dest);
	// The heap block gets its own zeroing, so that native code finds cleared memory whichever path
	// was taken.
	orva_mb_emit_ldloc (mb, dest);
	orva_mb_emit_icon (mb, 0);
	orva_mb_emit_ldloc (mb, size_local);
	emit_fe (mb, ORVA_CEE_INITBLK);
	orva_mb_patch_branch (mb, done);
	orva_mb_emit_ldloc (mb, dest);
}

// Emits the release of one native buffer. With indirect set, buf_local holds the address of a slot
// and the pointer inside the slot is released, which suits a walk over an array of pointers. A
// negative guard_local releases without a test; otherwise the release runs only if the guard is
// nonzero at run time.
extern "C" void
emit_release_native (OrvaMethodBuilder *mb, int buf_local, gboolean indirect, int guard_local, gpointer release)
{
	guint32 skip = 0;
	if (guard_local >= 0) {
		orva_mb_emit_ldloc (mb, guard_local);
		skip = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	}
	orva_mb_emit_ldloc (mb, buf_local);
	if (indirect)
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
	orva_mb_emit_icall (mb, release);
	// Zero can stand for "no branch", since the load of the guard comes before the branch and
	// keeps its position above 0.
	if (skip)
		orva_mb_patch_branch (mb, skip);
}

// A marshal spec wins over the method's character set. For LPArray the element type is asked
// instead, and one that is 0 or ORVA_NATIVE_MAX counts as not given. Example: LPArray without an
// element type on a Unicode method falls through to the flags and gives LPWSTR; with neither a
// spec nor method data the answer is LPSTR.
extern "C" int
orva_marshal_get_string_encoding (OrvaMethodPInvoke *piinfo, OrvaMarshalSpec *spec)
{
	if (spec) {
		if (spec->native != ORVA_NATIVE_LPARRAY)
			return (int) spec->native;
		if (spec->data.array_data.elem_type != 0 && spec->data.array_data.elem_type != ORVA_NATIVE_MAX)
			return (int) spec->data.array_data.elem_type;
	}
	if (!piinfo)
		return ORVA_NATIVE_LPSTR;
	switch (piinfo->piflags & PINVOKE_ATTRIBUTE_CHAR_SET_MASK) {
	case PINVOKE_ATTRIBUTE_CHAR_SET_UNICODE:
		return ORVA_NATIVE_LPWSTR;
	default:
		return ORVA_NATIVE_LPSTR;
	}
}

// Returns -1 for an encoding that strings cannot take; the emitters turn that into an exception
// thrown by the wrapper, not a failure while it is being built. VBByRefStr shares the LPSTR
// conversion and differs only in how it is pushed and read back.
static int
conv_str_to_native (int encoding)
{
	switch (encoding) {
	case ORVA_NATIVE_LPSTR:
	case ORVA_NATIVE_VBBYREFSTR:
		return ORVA_MARSHAL_CONV_STR_LPSTR;
	case ORVA_NATIVE_LPWSTR:
		return ORVA_MARSHAL_CONV_STR_LPWSTR;
	case ORVA_NATIVE_LPTSTR:
		return ORVA_MARSHAL_CONV_STR_LPTSTR;
	case ORVA_NATIVE_BSTR:
		return ORVA_MARSHAL_CONV_STR_BSTR;
	default:
		return -1;
	}
}

// need_free tells whether a by-value argument's native string must be released after the call. It
// is FALSE for UTF-16, where str_to_native_func picks the non-copying helper for such arguments.
// Cases that use the copying helper must override it, as emit_marshal_string does.
static int
conv_native_to_str (int encoding, gboolean *need_free)
{
	*need_free = TRUE;
	switch (encoding) {
	case ORVA_NATIVE_LPSTR:
	case ORVA_NATIVE_VBBYREFSTR:
		return ORVA_MARSHAL_CONV_LPSTR_STR;
	case ORVA_NATIVE_LPWSTR:
		*need_free = FALSE;
		return ORVA_MARSHAL_CONV_LPWSTR_STR;
	case ORVA_NATIVE_LPTSTR:
		return ORVA_MARSHAL_CONV_LPTSTR_STR;
	case ORVA_NATIVE_BSTR:
		return ORVA_MARSHAL_CONV_BSTR_STR;
	default:
		return -1;
	}
}

// Builders accept fewer encodings than strings: BSTR and VBByRefStr have no entry and end in -1.
static int
conv_sb_to_native (int encoding)
{
	switch (encoding) {
	case ORVA_NATIVE_LPSTR:
		return ORVA_MARSHAL_CONV_SB_LPSTR;
	case ORVA_NATIVE_LPWSTR:
		return ORVA_MARSHAL_CONV_SB_LPWSTR;
	case ORVA_NATIVE_LPTSTR:
		return ORVA_MARSHAL_CONV_SB_LPTSTR;
	default:
		return -1;
	}
}

// The counterpart of conv_sb_to_native, with the same set of encodings, so both give -1 together.
// need_free is FALSE for UTF-16 because that buffer is the builder's own.
static int
conv_native_to_sb (int encoding, gboolean *need_free)
{
	*need_free = TRUE;
	switch (encoding) {
	case ORVA_NATIVE_LPSTR:
		return ORVA_MARSHAL_CONV_LPSTR_SB;
	case ORVA_NATIVE_LPWSTR:
		*need_free = FALSE;
		return ORVA_MARSHAL_CONV_LPWSTR_SB;
	case ORVA_NATIVE_LPTSTR:
		return ORVA_MARSHAL_CONV_LPTSTR_SB;
	default:
		return -1;
	}
}

// byref_copy matters for UTF-16 only, where it selects a heap copy that outlives the call and must
// be released by whoever ends up owning it. LPSTR, LPTSTR and VBByRefStr all end in the default
// case and share one helper.
static gpointer
str_to_native_func (int conv, gboolean byref_copy)
{
	switch (conv) {
	case ORVA_MARSHAL_CONV_STR_BSTR:
		return (gpointer) orva_string_to_bstr;
	case ORVA_MARSHAL_CONV_STR_LPWSTR:
		return byref_copy ? (gpointer) orva_marshal_string_to_utf16_copy : (gpointer) orva_marshal_string_to_utf16;
	default:
		return (gpointer) orva_string_to_lpstr;
	}
}

// Must stay in step with str_to_native_func and string_release_func: text made by the BSTR helper
// is read and freed by BSTR helpers, and what falls to the default there falls to the default
// here.
static gpointer
native_to_str_func (int conv)
{
	switch (conv) {
	case ORVA_MARSHAL_CONV_BSTR_STR:
		return (gpointer) orva_string_from_bstr;
	case ORVA_MARSHAL_CONV_LPWSTR_STR:
		return (gpointer) orva_string_from_utf16;
	default:
		return (gpointer) orva_string_new_wrapper;
	}
}

/* The release of a native string of the native-to-String kind. */
static gpointer
string_release_func (int back)
{
	return back == ORVA_MARSHAL_CONV_BSTR_STR ? (gpointer) orva_free_bstr : (gpointer) orva_marshal_free;
}

// The exception is emitted into the wrapper, so it is raised when the wrapper is called. The text
// is freed right after the emit call, which therefore must not be given a message that is needed
// in this form later.
static void
emit_conversion_throw (OrvaMethodBuilder *mb, const char *fmt, int value)
{
	char *msg = orvaeg_g_strdup_printf (fmt, value);
	orva_mb_emit_marshal_directive_exception (mb, msg);
	orvaeg_g_free (msg);
}

// A parameter marked both [In] and [Out], or carrying neither mark, is not in-only and not
// out-only. A plain ref parameter is therefore converted in both directions.
static gboolean
is_in_only (OrvaType *t)
{
	return (t->attrs & PARAM_ATTRIBUTE_IN) && !(t->attrs & PARAM_ATTRIBUTE_OUT);
}

static gboolean
is_out_only (OrvaType *t)
{
	return (t->attrs & PARAM_ATTRIBUTE_OUT) && !(t->attrs & PARAM_ATTRIBUTE_IN);
}

// Emits one step of a string's conversion per call. The two input steps create a local and return
// its index; the caller hands that index back as conv_arg for the push and output steps, which
// depend on it. Encodings are worked out anew on each call, so every step must see the same spec.
extern "C" int
emit_marshal_string (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	int encoding = orva_marshal_get_string_encoding (m->piinfo, spec);
	int conv = conv_str_to_native (encoding);
	gboolean need_free;
	int back = conv_native_to_str (encoding, &need_free);

	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		// The local is added before any check can fail, so the later steps get a valid index even
		// when this step emits just a throw.
		conv_arg = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		if (conv == -1) {
			emit_conversion_throw (mb, "string marshalling conversion %d not implemented", encoding);
			break;
		}
		if (encoding == ORVA_NATIVE_VBBYREFSTR && !t->byref) {
			/* before the native call runs, not after */
			orva_mb_emit_marshal_directive_exception (mb, "VBByRefStr marshalling requires a ref parameter.");
			break;
		}
		// The incoming value of an [Out] reference is not read. The local stays zero and native
		// code fills it through the address pushed later.
		if (t->byref && is_out_only (t))
			break;
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		// Passing byref as the copy flag gives a ref UTF-16 string its own heap block, since
		// native code may free or replace what the slot points to. A by-value one skips the copy.
		orva_mb_emit_icall (mb, str_to_native_func (conv, t->byref));
		orva_mb_emit_stloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_PUSH:
		// A by-reference string passes the address of the local, so native code can store another
		// pointer there. VBByRefStr passes the buffer itself, and native code writes into it in
		// place.
		if (t->byref && encoding != ORVA_NATIVE_VBBYREFSTR)
			orva_mb_emit_ldloc_addr (mb, conv_arg);
		else
			orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT: {
		if (conv == -1 || back == -1)
			break;
		// Starts from the by-value answer and is raised below for references. Example with UTF-16:
		// a by-value string stays FALSE, while both a plain ref and an [In] ref become TRUE,
		// because their input step made a heap copy. With LPSTR it is TRUE from the start.
		gboolean release = need_free;
		if (encoding == ORVA_NATIVE_VBBYREFSTR) {
			if (!t->byref)
				break;
			// The getter is looked up for the first wrapper that needs it and kept for later ones.
			static OrvaMethod *get_length;
			if (!get_length)
				get_length = orva_class_get_method_from_name (orva_defaults.string_class, "get_Length", 0);
			orvaeg_assert (get_length);
			/* the string keeps its old length whatever native code wrote */
			orva_mb_emit_ldarg (mb, argnum);
			// The argument's address stays at the bottom of the stack for the final store; above
			// it go the buffer and the length, which is read from the old string before the store
			// replaces it.
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
			orva_mb_emit_op (mb, ORVA_CEE_CALL, get_length);
			orva_mb_emit_icall (mb, (gpointer) orva_string_new_len_wrapper);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
			release = TRUE;
		} else if (t->byref && !is_in_only (t)) {
			// The release below frees whatever pointer the local holds by then, so a string that
			// native code put there is freed with the matching helper too, after it has been
			// converted.
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_icall (mb, native_to_str_func (back));
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
			release = TRUE;
		} else if (t->byref && conv == ORVA_MARSHAL_CONV_STR_LPWSTR) {
			/* the [In] by-reference copy is ours */
			release = TRUE;
		}
		if (release)
			emit_release_native (mb, conv_arg, FALSE, -1, string_release_func (back));
		break;
	}
	case MARSHAL_ACTION_CONV_RESULT:
		if (back == -1) {
			// The native result is still on the stack and has to be dropped before the throw to
			// keep the stack balanced.
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			emit_conversion_throw (mb, "string marshalling conversion %d not implemented", encoding);
			break;
		}
		/* the wrapper owns a returned buffer, UTF-16 ones included */
		orva_mb_emit_stloc (mb, 0);
		// Local 0 keeps the native pointer, since it is needed twice: once for the conversion and
		// once more for the release afterwards. Releasing first would leave the conversion reading
		// freed memory.
		orva_mb_emit_ldloc (mb, 0);
		orva_mb_emit_icall (mb, native_to_str_func (back));
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		emit_release_native (mb, 0, FALSE, -1, string_release_func (back));
		break;
	case MARSHAL_ACTION_MANAGED_CONV_IN:
		// The wrapper's native-facing signature takes a plain pointer here, although the local
		// made next is a managed string.
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		conv_arg = orva_mb_add_local (mb, &orva_defaults.string_class->byval_arg);
		if (back == -1) {
			emit_conversion_throw (mb, "string marshalling conversion %d not implemented", encoding);
			break;
		}
		// For an [Out] reference the native caller's slot may hold garbage, so it is not read and
		// the managed string starts as null.
		if (t->byref && is_out_only (t))
			break;
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_icall (mb, native_to_str_func (back));
		orva_mb_emit_stloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_MANAGED_CONV_OUT:
		// By-value strings have nothing to hand back. A conv_arg of 0 means that no input step
		// supplied a local.
		if (!t->byref || !conv_arg || conv == -1)
			break;
		/* the native caller keeps the string after the callback returned: a UTF-16 one is a
		 * heap copy, not the managed characters */
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_icall (mb, str_to_native_func (conv, TRUE));
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		break;
	case MARSHAL_ACTION_MANAGED_CONV_RESULT:
		if (conv == -1) {
			orva_mb_emit_byte (mb, ORVA_CEE_POP);
			emit_conversion_throw (mb, "string marshalling conversion %d not implemented", encoding);
			break;
		}
		/* the native caller receives a heap copy */
		orva_mb_emit_icall (mb, str_to_native_func (conv, TRUE));
		orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
		break;
	}
	return conv_arg;
}

// Follows the same order of steps as emit_marshal_string, but here the argument itself receives
// the native text: a by-value builder is refilled in place after the call, whatever its [In] and
// [Out] marks say.
extern "C" int
emit_marshal_stringbuilder (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec,
        int conv_arg, OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	int encoding = orva_marshal_get_string_encoding (m->piinfo, spec);
	int conv = conv_sb_to_native (encoding);
	gboolean need_free;
	int back = conv_native_to_sb (encoding, &need_free);

	switch (action) {
	case MARSHAL_ACTION_CONV_IN:
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		conv_arg = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		if (conv == -1) {
			emit_conversion_throw (mb, "stringbuilder marshalling conversion %d not implemented", encoding);
			break;
		}
		// An [Out] reference brings no builder in; the local stays zero until native code stores a
		// pointer.
		if (t->byref && is_out_only (t))
			break;
		orva_mb_emit_ldarg (mb, argnum);
		if (t->byref)
			orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
		// Only LPWSTR is passed as UTF-16. LPSTR and LPTSTR both take the UTF-8 helper, whose
		// buffer is released in the output step.
		orva_mb_emit_icall (mb, conv == ORVA_MARSHAL_CONV_SB_LPWSTR ? (gpointer) orva_string_builder_to_utf16 : (gpointer) orva_string_builder_to_utf8);
		orva_mb_emit_stloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_PUSH:
		if (t->byref)
			orva_mb_emit_ldloc_addr (mb, conv_arg);
		else
			orva_mb_emit_ldloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_CONV_OUT:
		if (conv == -1)
			break;
		if (t->byref) {
			/* a new builder replaces the argument */
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_ldloc (mb, conv_arg);
			// The helpers ending in 2 take only the native text and leave a new builder on the
			// stack for the store. The ones used for by-value arguments take the existing builder
			// as well and leave nothing behind.
			orva_mb_emit_icall (mb, encoding == ORVA_NATIVE_LPWSTR ? (gpointer) orva_string_utf16_to_builder2 : (gpointer) orva_string_utf8_to_builder2);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
			/* a UTF-16 buffer belongs to the old builder */
			if (encoding != ORVA_NATIVE_LPWSTR)
				emit_release_native (mb, conv_arg, FALSE, -1, (gpointer) orva_marshal_free);
		} else {
			orva_mb_emit_ldarg (mb, argnum);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_icall (mb, back == ORVA_MARSHAL_CONV_LPWSTR_SB ? (gpointer) orva_string_utf16_to_builder : (gpointer) orva_string_utf8_to_builder);
			// The release comes after the text was read back into the builder, never before.
			if (need_free)
				emit_release_native (mb, conv_arg, FALSE, -1, (gpointer) orva_marshal_free);
		}
		break;
	case MARSHAL_ACTION_CONV_RESULT:
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		orva_mb_emit_marshal_directive_exception (mb, "StringBuilder results are not supported");
		break;
	case MARSHAL_ACTION_MANAGED_CONV_IN:
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		conv_arg = orva_mb_add_local (mb, &t->data.klass->byval_arg);
		if (t->byref || (spec && encoding != ORVA_NATIVE_LPSTR)) {
			orva_mb_emit_marshal_directive_exception (mb, "This StringBuilder marshalling to managed code is not supported");
			break;
		}
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_icall (mb, (gpointer) orva_string_utf8_to_builder2);
		orva_mb_emit_stloc (mb, conv_arg);
		break;
	case MARSHAL_ACTION_MANAGED_CONV_OUT:
		break;
	case MARSHAL_ACTION_MANAGED_CONV_RESULT:
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		orva_mb_emit_marshal_directive_exception (mb, "StringBuilder results are not supported");
		break;
	}
	return conv_arg;
}

/* ---- arrays ---- */

typedef enum {
	// Managed and native elements look alike, so arrays bound for native code are passed without
	// an element loop, and nothing is copied back or released afterwards.
	ELEM_BLITTABLE,
	// Each element becomes a pointer to a native string. An array passed to native code gets one
	// extra null slot at its end.
	ELEM_STRING,
	// Each element becomes a pointer to native text that is read back into the same builder after
	// the call.
	ELEM_BUILDER,
	// Each 16-bit character becomes one byte by dropping the upper half, with no code page
	// involved: 0x0141 is stored as 0x41.
	ELEM_ANSI_CHAR,
	// Each element is converted field by field with emit_struct_conv_full, and its native form is
	// cleaned up after the call.
	ELEM_STRUCT,
	ELEM_UNSUPPORTED
} ElemKind;

// Sorts an element class into the kind that decides which loop is emitted, and sets esize to the
// distance between native elements. The default of 4 is the size of a pointer and stays for
// strings and builders. For an unsupported kind esize has no use.
static ElemKind
array_elem_kind (OrvaClass *eklass, int encoding, int *esize)
{
	*esize = 4;
	if (eklass == orva_defaults.string_class)
		return ELEM_STRING;
	if (eklass == orva_defaults.stringbuilder_class)
		return ELEM_BUILDER;
	if (eklass == orva_defaults.char_class) {
		// The same char array is blittable with 2-byte steps under LPWSTR, yet needs a converting
		// loop with 1-byte steps under any other encoding.
		if (encoding == ORVA_NATIVE_LPWSTR) {
			*esize = 2;
			return ELEM_BLITTABLE;
		}
		*esize = 1;
		return ELEM_ANSI_CHAR;
	}
	if (!eklass->valuetype)
		return ELEM_UNSUPPORTED;
	// The marshalling data is loaded first, so that the native size and the layout questions below
	// are asked of a prepared class.
	orva_marshal_load_type_info (eklass);
	*esize = orva_class_native_size (eklass, NULL);
	if (eklass->blittable || eklass->enumtype || eklass->byval_arg.type <= ORVA_TYPE_R8 ||
	        eklass->byval_arg.type == ORVA_TYPE_I || eklass->byval_arg.type == ORVA_TYPE_U) {
		// Blittable elements are moved as one block or used in place, so the step has to be the
		// managed size and replaces the native size set above.
		int align;
		*esize = orva_type_size (&eklass->byval_arg, &align);
		// Boolean also satisfies the type range tested above, so it has to be sorted out here
		// before the blittable answer.
		if (eklass->byval_arg.type == ORVA_TYPE_BOOLEAN)
			return ELEM_UNSUPPORTED;
		return ELEM_BLITTABLE;
	}
	// With automatic layout the runtime is free to order the fields, so there is no native shape
	// to convert to.
	if ((eklass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT)
		return ELEM_UNSUPPORTED;
	return ELEM_STRUCT;
}

// A vector's type refers directly to its element class; an array with rank and bounds keeps it in
// a separate record. Any type other than these two would make the second read use the wrong union
// member.
static OrvaClass *
array_elem_class (OrvaType *t)
{
	if (t->type == ORVA_TYPE_SZARRAY)
		return t->data.klass;
	return t->data.array->element_class;
}

static void
emit_array_load (OrvaMethodBuilder *mb, OrvaType *t, int argnum)
{
	orva_mb_emit_ldarg (mb, argnum);
	if (t->byref)
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_REF);
}

/* The length of the array in the local, as a 32-bit count. */
static void
emit_array_length (OrvaMethodBuilder *mb, int array_local)
{
	orva_mb_emit_ldloc (mb, array_local);
	orva_mb_emit_byte (mb, ORVA_CEE_LDLEN);
	// ldlen yields a native unsigned integer; the conversion makes it comparable with the 32-bit
	// loop index.
	orva_mb_emit_byte (mb, ORVA_CEE_CONV_I4);
}

/* ---- arrays handed to managed code by a native caller ---- */

/* The size-parameter flag follows SizeConst in the blob: written as 0 when only SizeConst was
 * given, absent when only SizeParamIndex was. */
static gboolean
size_param_given (OrvaMarshalSpec *spec)
{
	// A parameter index of 0 alone proves nothing, as it may just fill the place before SizeConst.
	// It names the first parameter only when elem_mult is not 0.
	return spec->data.array_data.param_num >= 0 && spec->data.array_data.elem_mult != 0;
}

/* Why the native-to-managed steps cannot convert the array parameter, or NULL. */
static const char *
managed_array_refusal (OrvaEmitMarshalContext *m, OrvaType *t, OrvaMarshalSpec *spec)
{
	if (t->byref)
		return "Byref array marshalling to managed code is not implemented.";
	if (!spec)
		return "[MarshalAs] attribute required to marshal arrays to managed code.";
	if (spec->native != ORVA_NATIVE_LPARRAY)
		return "Non LPArray marshalling of arrays to managed code is not implemented.";
	gboolean by_param = size_param_given (spec);
	// Read as signed, so that an unset or huge value stored as a negative number does not count as
	// a constant size.
	gboolean by_const = (gint32) spec->data.array_data.num_elem >= 1;
	if (!by_param && !by_const)
		return "Either SizeConst or SizeParamIndex should be specified when marshalling arrays to managed code.";
	if (by_param) {
		int index = spec->data.array_data.param_num;
		if (index < 0 || index >= m->sig->param_count)
			return "Array size control parameter index is out of range.";
		// The count is loaded straight from this argument, so it must be an integer passed by
		// value; a reference would be taken for the count itself.
		OrvaType *st = m->sig->params [index];
		if (st->byref)
			return "Array size control parameter must be an integral type.";
		switch (st->type) {
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
			break;
		default:
			return "Array size control parameter must be an integral type.";
		}
	}
	return NULL;
}

/* Element kind of an array crossing to managed code: only blittable and string elements. */
static ElemKind
managed_array_elem_kind (OrvaEmitMarshalContext *m, OrvaType *t, OrvaMarshalSpec *spec, int *esize, int *back,
        const char **refusal)
{
	// Runs before the refusal checks and copes with a missing spec, which managed_array_refusal
	// then reports. Callers must look at refusal before they use the kind, esize or back.
	int encoding = orva_marshal_get_string_encoding (m->piinfo, spec);
	ElemKind kind = array_elem_kind (array_elem_class (t), encoding, esize);
	gboolean need_free;
	*back = conv_native_to_str (encoding, &need_free);
	*refusal = managed_array_refusal (m, t, spec);
	if (*refusal)
		return kind;
	if (t->type == ORVA_TYPE_ARRAY)
		*refusal = "Non LPArray marshalling of arrays to managed code is not implemented.";
	else if (kind == ELEM_BUILDER)
		*refusal = "Marshalling of StringBuilder arrays to managed code is not implemented.";
	else if (kind == ELEM_STRING && *back == -1)
		*refusal = "Marshalling of this string encoding to managed code is not implemented.";
	else if (kind != ELEM_BLITTABLE && kind != ELEM_STRING)
		*refusal = "Marshalling of non-string and non-blittable arrays to managed code is not implemented.";
	return kind;
}

/* Element count of the native array: SizeConst alone, or the size parameter plus SizeConst. */
static void
emit_managed_array_count (OrvaEmitMarshalContext *m, OrvaMarshalSpec *spec)
{
	OrvaMethodBuilder *mb = m->mb;
	gint32 size_const = (gint32) spec->data.array_data.num_elem;
	// Relies on managed_array_refusal having accepted the spec: the index is in range and its type
	// is integral. Example: SizeConst 3 with a size parameter that holds 5 makes an array of 8
	// elements.
	if (size_param_given (spec)) {
		int index = spec->data.array_data.param_num;
		orva_mb_emit_ldarg (mb, index);
		switch (m->sig->params [index]->type) {
		case ORVA_TYPE_U1:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_U4:
		case ORVA_TYPE_U8:
		case ORVA_TYPE_U:
			// Unsigned types need the unsigned check. Otherwise a 32-bit count with its top bit
			// set would be read as negative, although the caller meant a large number.
			orva_mb_emit_byte (mb, ORVA_CEE_CONV_OVF_I_UN);
			break;
		default:
			orva_mb_emit_byte (mb, ORVA_CEE_CONV_OVF_I);
			break;
		}
		if (size_const > 0) {
			orva_mb_emit_icon (mb, size_const);
			// Widened to native int, so that both operands of the checked addition have the same
			// type.
			orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
			orva_mb_emit_byte (mb, ORVA_CEE_ADD_OVF);
		}
	} else {
		orva_mb_emit_icon (mb, size_const);
		orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
	}
}

/* The array's elements (16 bytes into the array object). */
static void
emit_array_elements (OrvaMethodBuilder *mb, int array_local)
{
	// The offset is fixed here and must change together with the layout of the array object. It
	// suits vectors only; arrays with bounds do not come this way.
	orva_mb_emit_ldloc (mb, array_local);
	orva_mb_emit_ldflda (mb, 16);
}

/* length * element size bytes of the array in the local */
static void
emit_array_byte_size (OrvaMethodBuilder *mb, int array_local, int esize)
{
	emit_array_length (mb, array_local);
	orva_mb_emit_icon (mb, esize);
	// Both factors are 32-bit, so the check is made at 32 bits: 0x40000000 elements of 4 bytes
	// raise an exception instead of giving a size of 0.
	orva_mb_emit_byte (mb, ORVA_CEE_MUL_OVF_UN);
}

/* A loop over the array in the local with a native pointer stepping by the element size; the
 * body is emitted by the caller between the two calls. */
typedef struct {
	// index is created by array_walk_begin, but nptr must be created and loaded by the caller
	// beforehand.
	int index, nptr;
	// The code position of the length test, to which each turn jumps back.
	int loop;
	// The forward branch out of the loop, left open until array_walk_end patches it.
	guint32 done;
} ArrayWalk;

// The test stands before the body, so an empty array runs no turn. The array must not be null,
// because its length is read on every turn. The caller's body has to leave the stack as it found
// it.
static void
array_walk_begin (OrvaMethodBuilder *mb, ArrayWalk *w, int array_local)
{
	w->index = orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
	orva_mb_emit_icon (mb, 0);
	orva_mb_emit_stloc (mb, w->index);
	w->loop = orva_mb_get_label (mb);
	orva_mb_emit_ldloc (mb, w->index);
	emit_array_length (mb, array_local);
	w->done = orva_mb_emit_branch (mb, ORVA_CEE_BGE);
}

// Advances both positions together, keeping nptr at the native element that belongs to index.
// After the loop nptr is just past the last element, which emit_array_result_to_native uses to
// place its terminator.
static void
array_walk_end (OrvaMethodBuilder *mb, ArrayWalk *w, int esize)
{
	orva_mb_emit_add_to_local (mb, (guint16) w->index, 1);
	orva_mb_emit_add_to_local (mb, (guint16) w->nptr, esize);
	orva_mb_emit_branch_label (mb, ORVA_CEE_BR, (guint32) w->loop);
	orva_mb_patch_branch (mb, w->done);
}

// Builds the managed array from a native pointer: take the count, allocate, then fill. A null
// pointer skips all of it and leaves the local null. On a refusal the throw is the only code
// emitted.
static void
emit_array_to_managed (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg)
{
	OrvaMethodBuilder *mb = m->mb;
	int esize, back;
	const char *refusal;
	ElemKind kind = managed_array_elem_kind (m, t, spec, &esize, &back, &refusal);
	if (refusal) {
		orva_mb_emit_marshal_directive_exception (mb, refusal);
		return;
	}
	OrvaClass *eklass = array_elem_class (t);
	orva_mb_emit_ldarg (mb, argnum);
	guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	emit_managed_array_count (m, spec);
	orva_mb_emit_op (mb, ORVA_CEE_NEWARR, eklass);
	orva_mb_emit_stloc (mb, conv_arg);
	// Vectors of blittable elements are copied in one block, with the byte count taken from the
	// new array and not from the size parameter again.
	if (kind == ELEM_BLITTABLE) {
		emit_array_elements (mb, conv_arg);
		orva_mb_emit_ldarg (mb, argnum);
		emit_array_byte_size (mb, conv_arg, esize);
		emit_cpblk_op (mb);
	} else {
		ArrayWalk w;
		w.nptr = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_stloc (mb, w.nptr);
		array_walk_begin (mb, &w, conv_arg);
		// Array, index and value are pushed in the order the element store expects; the value is
		// the native pointer after conversion to a string.
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_ldloc (mb, w.index);
		orva_mb_emit_ldloc (mb, w.nptr);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_icall (mb, native_to_str_func (back));
		orva_mb_emit_byte (mb, ORVA_CEE_STELEM_REF);
		array_walk_end (mb, &w, esize);
	}
	orva_mb_patch_branch (mb, is_null);
}

/* The to-native helper of a string the native side keeps: UTF-16 text is a heap copy. */
static gpointer
kept_string_to_native_func (OrvaEmitMarshalContext *m, OrvaMarshalSpec *spec)
{
	// NULL means the encoding has no conversion, so callers have to test for it before emitting a
	// call.
	int conv = conv_str_to_native (orva_marshal_get_string_encoding (m->piinfo, spec));
	return conv == -1 ? NULL : str_to_native_func (conv, TRUE);
}

/* An [Out] array written back into the native caller's buffer. */
static void
emit_array_to_native_caller (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg)
{
	OrvaMethodBuilder *mb = m->mb;
	int esize, back;
	const char *refusal;
	ElemKind kind = managed_array_elem_kind (m, t, spec, &esize, &back, &refusal);
	gpointer to_native = kind == ELEM_STRING ? kept_string_to_native_func (m, spec) : NULL;
	/* the input step threw already */
	if (refusal || !conv_arg || (kind == ELEM_STRING && !to_native))
		return;
	// Null on either side skips the copy. By-reference arrays are refused, so the callback cannot
	// swap in another array, and the bytes written back cover just the count established on entry.
	orva_mb_emit_ldloc (mb, conv_arg);
	guint32 no_array = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	orva_mb_emit_ldarg (mb, argnum);
	guint32 no_buffer = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	if (kind == ELEM_BLITTABLE) {
		orva_mb_emit_ldarg (mb, argnum);
		emit_array_elements (mb, conv_arg);
		emit_array_byte_size (mb, conv_arg, esize);
		emit_cpblk_op (mb);
	} else {
		ArrayWalk w;
		w.nptr = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		orva_mb_emit_ldarg (mb, argnum);
		orva_mb_emit_stloc (mb, w.nptr);
		array_walk_begin (mb, &w, conv_arg);
		orva_mb_emit_ldloc (mb, w.nptr);
		orva_mb_emit_ldloc (mb, conv_arg);
		orva_mb_emit_ldloc (mb, w.index);
		orva_mb_emit_byte (mb, ORVA_CEE_LDELEM_REF);
		orva_mb_emit_icall (mb, to_native);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		array_walk_end (mb, &w, esize);
	}
	orva_mb_patch_branch (mb, no_buffer);
	orva_mb_patch_branch (mb, no_array);
}

/* A string array returned to a native caller: a heap block of length + 1 pointers, the last
 * one null; local 3 holds it. */
static void
emit_array_result_to_native (OrvaEmitMarshalContext *m, OrvaType *t, OrvaMarshalSpec *spec)
{
	OrvaMethodBuilder *mb = m->mb;
	OrvaClass *eklass = array_elem_class (t);
	gpointer to_native = eklass == orva_defaults.string_class ? kept_string_to_native_func (m, spec) : NULL;
	// The steps below rely on a one-dimensional array and on 4-byte pointer elements. The value on
	// the stack is dropped before the throw.
	if (t->byref || t->type != ORVA_TYPE_SZARRAY || !to_native) {
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		orva_mb_emit_marshal_directive_exception (mb, "Only string arrays can be returned to native code");
		return;
	}
	int arr = orva_mb_add_local (mb, &orva_class_from_orva_type (t)->byval_arg);
	orva_mb_emit_stloc (mb, arr);
	// The return local is cleared first, so that a null array returns a null pointer.
	orva_mb_emit_icon (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
	orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
	orva_mb_emit_ldloc (mb, arr);
	guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
	// Three strings need (3 + 1) * 4 = 16 bytes: pointers at 0, 4 and 8 and the null at 12. An
	// empty array still gets a 4-byte block with the null alone. The addition and the
	// multiplication are both checked.
	orva_mb_emit_ldloc (mb, arr);
	orva_mb_emit_byte (mb, ORVA_CEE_LDLEN);
	orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD_OVF_UN);
	orva_mb_emit_icon (mb, 4);
	orva_mb_emit_byte (mb, ORVA_CEE_MUL_OVF_UN);
	orva_mb_emit_icall (mb, (gpointer) orva_marshal_alloc);
	orva_mb_emit_stloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
	ArrayWalk w;
	w.nptr = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
	// The walk moves a copy of the pointer, so the return local keeps the start of the block.
	orva_mb_emit_ldloc (mb, ORVA_MARSHAL_RETURN_LOCAL);
	orva_mb_emit_stloc (mb, w.nptr);
	array_walk_begin (mb, &w, arr);
	orva_mb_emit_ldloc (mb, w.nptr);
	orva_mb_emit_ldloc (mb, arr);
	orva_mb_emit_ldloc (mb, w.index);
	orva_mb_emit_byte (mb, ORVA_CEE_LDELEM_REF);
	orva_mb_emit_icall (mb, to_native);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
	array_walk_end (mb, &w, 4);
	// The walk ended at the extra slot, where the terminator is stored.
	orva_mb_emit_ldloc (mb, w.nptr);
	orva_mb_emit_icon (mb, 0);
	orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
	orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
	orva_mb_patch_branch (mb, is_null);
}

// Calls to native code convert into a temporary buffer and undo it after the call; calls from
// native code are left to the three helpers above, which make their own checks. The refusal worked
// out here thus governs only the steps of calls to native code.
extern "C" int
emit_marshal_array (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action)
{
	OrvaMethodBuilder *mb = m->mb;
	OrvaClass *eklass = array_elem_class (t);
	int encoding = orva_marshal_get_string_encoding (m->piinfo, spec);
	int esize;
	ElemKind kind = array_elem_kind (eklass, encoding, &esize);
	gboolean multi = t->type == ORVA_TYPE_ARRAY;
	const char *refusal = NULL;
	if (spec && spec->native == ORVA_NATIVE_SAFEARRAY)
		refusal = "SafeArray marshalling is not supported";
	else if (kind == ELEM_UNSUPPORTED)
		refusal = "Marshalling of arrays of this element type is not supported";
	else if (multi && kind != ELEM_BLITTABLE)
		refusal = "Marshalling of multi-dimensional arrays of this element type is not supported";
	// Kinds without text get 0, which can never be mistaken for the -1 of a missing conversion.
	int sconv = kind == ELEM_STRING ? conv_str_to_native (encoding) : kind == ELEM_BUILDER ? conv_sb_to_native (encoding) :
	                                                                                         0;
	if (!refusal && sconv == -1)
		refusal = "string/stringbuilder marshalling conversion not implemented";

	switch (action) {
	case MARSHAL_ACTION_CONV_IN: {
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		conv_arg = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		if (refusal) {
			orva_mb_emit_marshal_directive_exception (mb, refusal);
			break;
		}
		// Blittable elements need no buffer of ours, so this path adds none of the extra locals,
		// and the output step must not look for them.
		if (kind == ELEM_BLITTABLE) {
			emit_array_load (mb, t, argnum);
			if (multi) {
				/* the elements of an array with bounds follow its bounds record */
				orva_mb_emit_icall (mb, (gpointer) orva_array_to_lparray);
			} else {
				orva_mb_emit_icall (mb, (gpointer) orva_array_to_lparray);
			}
			orva_mb_emit_stloc (mb, conv_arg);
			break;
		}
		// The output step finds these locals by their distance from conv_arg: src +1, size +2,
		// heap +3, dest +4, index +5. Their order must not change, and no other local may be added
		// in between.
		int src = orva_mb_add_local (mb, &orva_defaults.object_class->byval_arg);
		int size = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		int heap = orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
		int dest = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		int index = orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
		orvaeg_assert (heap == conv_arg + 3);
		emit_array_load (mb, t, argnum);
		orva_mb_emit_stloc (mb, src);
		// A null array skips everything; conv_arg stays zero and native code receives a null
		// pointer.
		orva_mb_emit_ldloc (mb, src);
		guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		/* (length [+ 1 terminator]) * element size, checked */
		orva_mb_emit_ldloc (mb, src);
		orva_mb_emit_byte (mb, ORVA_CEE_LDLEN);
		if (kind == ELEM_STRING) {
			orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_1);
			orva_mb_emit_byte (mb, ORVA_CEE_ADD_OVF_UN);
		}
		// Two strings take (2 + 1) * 4 = 12 bytes; two builders take 2 * 4 = 8, as they get no
		// terminator.
		orva_mb_emit_icon (mb, esize);
		orva_mb_emit_byte (mb, ORVA_CEE_MUL_OVF_UN);
		orva_mb_emit_stloc (mb, size);
		// The size was stored in a local first, so the stack is empty here, as localloc demands.
		emit_native_buffer (mb, size, heap);
		// One copy of the address stays in conv_arg as the start of the buffer; the other moves
		// along in dest.
		orva_mb_emit_byte (mb, ORVA_CEE_DUP);
		orva_mb_emit_stloc (mb, conv_arg);
		orva_mb_emit_stloc (mb, dest);
		orva_mb_emit_icon (mb, 0);
		orva_mb_emit_stloc (mb, index);
		int loop = orva_mb_get_label (mb);
		orva_mb_emit_ldloc (mb, index);
		emit_array_length (mb, src);
		guint32 done = orva_mb_emit_branch (mb, ORVA_CEE_BGE);
		switch (kind) {
		case ELEM_STRING:
		case ELEM_BUILDER:
			orva_mb_emit_ldloc (mb, dest);
			orva_mb_emit_ldloc (mb, src);
			orva_mb_emit_ldloc (mb, index);
			orva_mb_emit_byte (mb, ORVA_CEE_LDELEM_REF);
			if (kind == ELEM_STRING)
				orva_mb_emit_icall (mb, str_to_native_func (sconv, FALSE));
			else
				orva_mb_emit_icall (mb, sconv == ORVA_MARSHAL_CONV_SB_LPWSTR ? (gpointer) orva_string_builder_to_utf16 : (gpointer) orva_string_builder_to_utf8);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
			break;
		case ELEM_ANSI_CHAR:
			orva_mb_emit_ldloc (mb, dest);
			orva_mb_emit_ldloc (mb, src);
			orva_mb_emit_ldloc (mb, index);
			orva_mb_emit_byte (mb, ORVA_CEE_LDELEM_U2);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I1);
			break;
		default:
			// The struct conversion works on locals 0 and 1, source first and destination second;
			// here the managed element is the source.
			orva_mb_emit_ldloc (mb, src);
			orva_mb_emit_ldloc (mb, index);
			orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, eklass);
			orva_mb_emit_stloc (mb, 0);
			orva_mb_emit_ldloc (mb, dest);
			orva_mb_emit_stloc (mb, 1);
			emit_struct_conv_full (mb, eklass, FALSE, -1);
			break;
		}
		orva_mb_emit_add_to_local (mb, (guint16) index, 1);
		orva_mb_emit_add_to_local (mb, (guint16) dest, esize);
		orva_mb_emit_branch_label (mb, ORVA_CEE_BR, (guint32) loop);
		orva_mb_patch_branch (mb, done);
		// After the loop dest stands at the extra slot that was counted into the size.
		if (kind == ELEM_STRING) {
			orva_mb_emit_ldloc (mb, dest);
			orva_mb_emit_icon (mb, 0);
			orva_mb_emit_byte (mb, ORVA_CEE_CONV_I);
			orva_mb_emit_byte (mb, ORVA_CEE_STIND_I);
		}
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
		// A refused or blittable array made no extra locals, so the offsets below would point at
		// unrelated ones.
		if (refusal || kind == ELEM_BLITTABLE)
			break;
		int src = conv_arg + 1, heap = conv_arg + 3, index = conv_arg + 5;
		gboolean back_need_free = FALSE;
		int sb_back = kind == ELEM_BUILDER ? conv_native_to_sb (encoding, &back_need_free) : 0;
		// Builders are read back regardless of the parameter's marks, the other kinds look at
		// [Out]. Struct elements are cleaned up in either case, while an ANSI char array without
		// [Out] needs no loop at all.
		gboolean convert_back = kind == ELEM_BUILDER || (t->attrs & PARAM_ATTRIBUTE_OUT);
		gboolean release = kind == ELEM_STRUCT || (kind == ELEM_STRING && encoding != ORVA_NATIVE_LPWSTR) ||
		        (kind == ELEM_BUILDER && back_need_free);
		if (convert_back || release) {
			int nptr = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
			orva_mb_emit_ldloc (mb, src);
			guint32 is_null = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
			orva_mb_emit_ldloc (mb, conv_arg);
			orva_mb_emit_stloc (mb, nptr);
			orva_mb_emit_icon (mb, 0);
			orva_mb_emit_stloc (mb, index);
			int loop = orva_mb_get_label (mb);
			orva_mb_emit_ldloc (mb, index);
			emit_array_length (mb, src);
			guint32 done = orva_mb_emit_branch (mb, ORVA_CEE_BGE);
			switch (kind) {
			case ELEM_BUILDER:
				orva_mb_emit_ldloc (mb, src);
				orva_mb_emit_ldloc (mb, index);
				orva_mb_emit_byte (mb, ORVA_CEE_LDELEM_REF);
				// The slot holds the text's address, so it is loaded through nptr before the
				// helper fills the builder already on the stack.
				orva_mb_emit_ldloc (mb, nptr);
				orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
				orva_mb_emit_icall (mb, sb_back == ORVA_MARSHAL_CONV_LPWSTR_SB ? (gpointer) orva_string_utf16_to_builder : (gpointer) orva_string_utf8_to_builder);
				// nptr points at the slot and not at the text, hence the indirect release.
				if (back_need_free)
					emit_release_native (mb, nptr, TRUE, -1, (gpointer) orva_marshal_free);
				break;
			case ELEM_STRING:
				if (release)
					emit_release_native (mb, nptr, TRUE, -1,
					        encoding == ORVA_NATIVE_BSTR ? (gpointer) orva_free_bstr : (gpointer) orva_marshal_free);
				break;
			case ELEM_ANSI_CHAR:
				orva_mb_emit_ldloc (mb, src);
				orva_mb_emit_ldloc (mb, index);
				orva_mb_emit_ldloc (mb, nptr);
				// The byte is widened without its sign: 0xE9 comes back as 0x00E9, where a signed
				// load would give 0xFFE9.
				orva_mb_emit_byte (mb, ORVA_CEE_LDIND_U1);
				orva_mb_emit_byte (mb, ORVA_CEE_STELEM_I2);
				break;
			default:
				if (convert_back) {
					// The roles are swapped against the input step: the native element is the
					// source and the managed one the destination.
					orva_mb_emit_ldloc (mb, nptr);
					orva_mb_emit_stloc (mb, 0);
					orva_mb_emit_ldloc (mb, src);
					orva_mb_emit_ldloc (mb, index);
					orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, eklass);
					orva_mb_emit_stloc (mb, 1);
					emit_struct_conv_full (mb, eklass, TRUE, -1);
				}
				// The cleanup must follow the copy back, which still reads the native fields.
				orva_mb_emit_ldloc (mb, nptr);
				emit_struct_delete_old (mb, eklass);
				break;
			}
			orva_mb_emit_add_to_local (mb, (guint16) index, 1);
			orva_mb_emit_add_to_local (mb, (guint16) nptr, esize);
			orva_mb_emit_branch_label (mb, ORVA_CEE_BR, (guint32) loop);
			orva_mb_patch_branch (mb, done);
			orva_mb_patch_branch (mb, is_null);
		}
		// Releases the buffer itself, after the loop has used the pointers in it. It stands
		// outside the null test because the heap flag decides: the flag is 0 for a null array and
		// for a buffer in the frame.
		emit_release_native (mb, conv_arg, FALSE, heap, (gpointer) orva_marshal_free);
		break;
	}
	case MARSHAL_ACTION_CONV_RESULT:
		/* a bare native pointer has no length to make an array of */
		orva_mb_emit_byte (mb, ORVA_CEE_POP);
		orva_mb_emit_marshal_directive_exception (mb, "Arrays cannot be returned from native code");
		break;
	case MARSHAL_ACTION_MANAGED_CONV_IN:
		if (conv_arg_type)
			*conv_arg_type = &orva_defaults.int_class->byval_arg;
		// The local has the array's own type, since it holds a managed array here and not a native
		// pointer as in the other direction.
		conv_arg = orva_mb_add_local (mb, &orva_class_from_orva_type (t)->byval_arg);
		emit_array_to_managed (m, argnum, t, spec, conv_arg);
		break;
	case MARSHAL_ACTION_MANAGED_CONV_OUT:
		emit_array_to_native_caller (m, argnum, t, spec, conv_arg);
		break;
	case MARSHAL_ACTION_MANAGED_CONV_RESULT:
		emit_array_result_to_native (m, t, spec);
		break;
	}
	return conv_arg;
}
