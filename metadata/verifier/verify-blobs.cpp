/*
 * verify-blobs.cpp: the checks the readers make of one signature, method header, user string,
 * TypeRef or MethodImpl row before they first decode it, and the signature parsers that the
 * table pass shares. Every read stays before the current limit (blob content, heap or image
 * end); type constructors nest at most ORVA_VERIFIER_MAX_NESTING deep, so a hostile blob cannot
 * run the parser through the stack.
 */
#include "metadata/verifier/verify-internals.h"

#include <cstdarg>

#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "utils/orva-encodings.h"

namespace {

/* Element types are the type system's ORVA_TYPE_ codes; these are the other lead bytes. */
enum : guint8 {
	SIG_FIELD = 0x06,
	SIG_LOCALS = 0x07,
	SIG_METHODSPEC = 0x0a,
	// The convention is the low four bits of the lead byte, while CALL_GENERIC is a separate flag
	// bit above them. A byte of 0x10 is therefore default plus generic, and 0x15 is vararg plus
	// generic.
	CALL_DEFAULT = 0,
	CALL_VARARG = 5,
	CALL_GENERIC = 0x10,
};

// Records the message and returns FALSE from the enclosing function, so it fits only functions
// that return a gboolean. The void lambdas given to run_check call orva_verifier_add_error
// themselves and then return.
#define FAIL(ctx, ...) \
	do { \
		orva_verifier_add_error ((ctx), __VA_ARGS__); \
		return FALSE; \
	} while (0)

guint8
byte_at (const char *p)
{
	// Plain char may be signed. Without the cast a byte such as 0x80 could come out negative and
	// fail comparisons and masks against the unsigned codes.
	return (guint8) *p;
}

guint32
read32 (const guint8 *p)
{
	// Assembles the little-endian value byte by byte, so the address needs no alignment and the
	// host byte order does not matter. Bytes 01 10 00 00 give 0x1001.
	return p [0] | (guint32) p [1] << 8 | (guint32) p [2] << 16 | (guint32) p [3] << 24;
}

guint32
rows_of (OrvaImage *image, int table)
{
	return image->tables [table].rows;
}

/* A nested type constructor: one level deeper for the duration of the inner parse. */
struct Nested {
	OrvaMetaVerifyContext *ctx;
	// The destructor undoes the increment on every way out of the scope, including the returns
	// hidden in FAIL. Sibling types such as two generic arguments thus start at the same depth.
	explicit Nested (OrvaMetaVerifyContext *c) : ctx (c) { ctx->depth++; }
	~Nested () { ctx->depth--; }
};

gboolean parse_array_shape (OrvaMetaVerifyContext *ctx, const char **ptr, const char *end);
gboolean parse_generic_inst (OrvaMetaVerifyContext *ctx, const char **ptr, const char *end);

gboolean
parse_return_type (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	// Success here means at least one byte is left at ptr, because the modifier parser fails when
	// it reaches the limit.
	if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
		return FALSE;
	if (ptr >= end)
		FAIL (ctx, "ReturnType: Not enough room for the type");
	guint8 type = byte_at (ptr);
	// Void and typedbyref are accepted here because orva_verifier_parse_type refuses them. Both
	// are complete in one byte, so nothing further is read.
	if (type == ORVA_TYPE_VOID || type == ORVA_TYPE_TYPEDBYREF) {
		*_ptr = ptr + 1;
		return TRUE;
	}
	// Only the byref marker is stepped over. What follows must be an ordinary type, so byref to
	// void or to typedbyref fails in orva_verifier_parse_type.
	if (type == ORVA_TYPE_BYREF)
		++ptr;
	if (!orva_verifier_parse_type (ctx, &ptr, end))
		return FALSE;
	*_ptr = ptr;
	return TRUE;
}

gboolean
parse_param (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
		return FALSE;
	if (ptr >= end)
		FAIL (ctx, "Param: Not enough room for the type");
	guint8 type = byte_at (ptr);
	// A typed reference stands alone as a parameter. Void gets no such exception here, so a void
	// parameter is refused by orva_verifier_parse_type.
	if (type == ORVA_TYPE_TYPEDBYREF) {
		*_ptr = ptr + 1;
		return TRUE;
	}
	if (type == ORVA_TYPE_BYREF) {
		++ptr;
		// Modifiers may stand on either side of the byref marker, so they are parsed once before
		// it and again after it.
		if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
			return FALSE;
	}
	if (!orva_verifier_parse_type (ctx, &ptr, end))
		return FALSE;
	*_ptr = ptr;
	return TRUE;
}

gboolean
parse_array_shape (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	guint32 count, value;
	if (ptr >= end)
		FAIL (ctx, "ArrayShape: Not enough room for Rank");
	/* A one-byte rank: 0x80 reads as 128, not as the head of a longer form. */
	if (byte_at (ptr++) == 0)
		FAIL (ctx, "ArrayShape: Invalid shape with zero Rank");
	if (!orva_verifier_decode_value (ptr, end, &count, &ptr))
		FAIL (ctx, "ArrayShape: Not enough room for NumSizes");
	// The decoded sizes are discarded, since only their extent matters here. Every entry takes at
	// least one byte, so an inflated count ends with a failure at the limit instead of a long
	// loop.
	for (guint32 i = 0; i < count; i++)
		if (!orva_verifier_decode_value (ptr, end, &value, &ptr))
			FAIL (ctx, "ArrayShape: Not enough room for Size of rank %d", i + 1);
	if (!orva_verifier_decode_value (ptr, end, &count, &ptr))
		FAIL (ctx, "ArrayShape: Not enough room for NumLoBounds");
	// Lower bounds are read as plain compressed values. Their sign is not interpreted because the
	// values are not used, only skipped.
	for (guint32 i = 0; i < count; i++)
		if (!orva_verifier_decode_value (ptr, end, &value, &ptr))
			FAIL (ctx, "ArrayShape: Not enough room for LoBound of rank %d", i + 1);
	*_ptr = ptr;
	return TRUE;
}

/* The coded value names the context's own TypeSpec (same table, same row). */
bool
is_own_typespec (OrvaMetaVerifyContext *ctx, guint32 coded)
{
	// A zero token means the caller is not checking a TypeSpec, so nothing can match. For TypeSpec
	// row 3 the matching coded value is 14: 14 & 3 is 2, the TypeSpec tag, and 14 >> 2 is 3.
	return ctx->token && (coded & 3) == 2 && (coded >> 2) == (ctx->token & 0xffffff) &&
	       (ctx->token >> 24) == ORVA_TABLE_TYPESPEC;
}

gboolean
parse_generic_inst (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	guint32 token, count;
	if (ptr >= end)
		FAIL (ctx, "GenericInst: Not enough room for kind");
	// The kind byte tells whether the generic type is a class or a value type. The open type comes
	// next as a coded token, not as a nested type signature.
	guint8 kind = byte_at (ptr++);
	if (kind != ORVA_TYPE_CLASS && kind != ORVA_TYPE_VALUETYPE)
		FAIL (ctx, "GenericInst: Invalid GenericInst kind %x\n", kind);
	if (!orva_verifier_decode_value (ptr, end, &token, &ptr))
		FAIL (ctx, "GenericInst: Not enough room for type token");
	if (!orva_verifier_is_valid_typedef_or_ref (ctx, token))
		FAIL (ctx, "GenericInst: invalid TypeDefOrRef token %x", token);
	// An instance whose open type is the TypeSpec being checked would refer back to itself without
	// end when resolved. Only this direct reference is detected; the rows of other TypeSpecs are
	// not followed.
	if (is_own_typespec (ctx, token))
		FAIL (ctx, "Type: Recurside generic instance specification (%x). A type signature can't reference itself",
		        ctx->token);
	if (!orva_verifier_decode_value (ptr, end, &count, &ptr))
		FAIL (ctx, "GenericInst: Not enough room for argument count");
	if (count == 0)
		FAIL (ctx, "GenericInst: Zero arguments generic instance");
	// Each argument goes through orva_verifier_parse_type at the depth already raised by the
	// caller's Nested, so instances inside instances count toward the nesting limit.
	for (guint32 i = 0; i < count; i++) {
		if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
			FAIL (ctx, "Type: Failed to parse pointer custom attr");
		if (!orva_verifier_parse_type (ctx, &ptr, end))
			FAIL (ctx, "GenericInst: invalid generic argument %d", i + 1);
	}
	*_ptr = ptr;
	return TRUE;
}

/* Local-variable signature after its 0x07 byte. */
gboolean
parse_locals_signature (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	guint32 count;
	// A count of zero is accepted: the loop is skipped and the signature is valid with no locals.
	if (!orva_verifier_decode_value (ptr, end, &count, &ptr))
		FAIL (ctx, "LocalsSig: Not enough room for the param count");
	for (guint32 i = 0; i < count; i++) {
		// Pinned markers and custom modifiers may come in any order and number before the type.
		// The loop leaves only on another byte, with ptr still before the limit, so the read after
		// it needs no further check.
		for (;;) {
			if (ptr >= end)
				FAIL (ctx, "LocalsSig: Not enough room for type");
			guint8 type = byte_at (ptr);
			if (type == ORVA_TYPE_PINNED) {
				++ptr;
				continue;
			}
			if (type == ORVA_TYPE_CMOD_REQD || type == ORVA_TYPE_CMOD_OPT) {
				if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
					FAIL (ctx, "LocalsSig: Error parsing local %d", i);
				continue;
			}
			break;
		}
		guint8 type = byte_at (ptr);
		// A typed reference is a complete local by itself and would be refused by
		// orva_verifier_parse_type, so it is consumed here.
		if (type == ORVA_TYPE_TYPEDBYREF) {
			++ptr;
			continue;
		}
		if (type == ORVA_TYPE_BYREF) {
			// The marker is consumed and the next byte examined first, so that byref to typedbyref
			// gets its own message instead of the general invalid kind.
			if (++ptr >= end)
				FAIL (ctx, "Type: Not enough room for byref type for local %d", i);
			if (byte_at (ptr) == ORVA_TYPE_TYPEDBYREF)
				FAIL (ctx, "Type: Invalid type typedref& for local %d", i);
		}
		if (!orva_verifier_parse_type (ctx, &ptr, end))
			FAIL (ctx, "LocalsSig: Error parsing local %d", i);
	}
	*_ptr = ptr;
	return TRUE;
}

/* Runs one worker under the public contract: off means true at once, the list out untouched. */
template <typename Worker>
gboolean
run_check (OrvaImage *image, OrvaegSList **error_list, Worker worker, guint32 token = 0)
{
	if (!orva_verifier_is_enabled_for_image (image))
		return TRUE;
	OrvaMetaVerifyContext ctx;
	// Messages are collected only when the caller supplied a list; the verdict is needed in both
	// cases.
	orva_verifier_context_init (&ctx, image, error_list != NULL, ORVA_VERIFY_STAGE_TABLES);
	ctx.token = token;
	// The worker's own result is dropped and the verdict is taken from the context. A worker must
	// therefore record an error for every failure; merely returning FALSE would let the blob pass.
	worker (&ctx);
	return orva_verifier_context_finish (&ctx, error_list);
}

bool
in_image (OrvaMetaVerifyContext *ctx, guint32 offset, guint32 length)
{
	// Subtracting after the first test keeps the sum from wrapping. With offset 0xfffffffc and
	// length 8 an addition would give 4 and appear to fit; here the offset is refused first.
	return offset <= ctx->size && length <= ctx->size - offset;
}

/* A #Strings index that names a non-empty, terminated, valid UTF-8 string inside the heap. */
bool
is_valid_string (OrvaImage *image, guint32 index)
{
	// Index 0 means no string, so it is refused here. Callers for whom the string is optional, as
	// the TypeRef namespace is, test for 0 before calling.
	if (index == 0 || index >= image->heap_strings.size)
		return false;
	glong length = 0;
	const gchar *end = NULL;
	// The bound passed is what remains of the heap from index on, which is at least 1 after the
	// test above, so the scan for the terminator cannot leave the heap.
	if (!orva_utf8_validate_and_len_with_bounds (image->heap_strings.data + index,
	            (glong) (image->heap_strings.size - index), &length, &end))
		return false;
	// A nonzero index can still point straight at a terminator, which validates as UTF-8 with
	// length 0; a name must have at least one character.
	return length > 0;
}

} // namespace

extern "C" {

gboolean
orva_verifier_decode_value (const char *ptr, const char *end, guint32 *value, const char **rptr)
{
	// On failure neither output is written. Callers depend on this when they pass the same
	// variable as ptr and as the target of rptr, since it then still holds the old position.
	if (ptr >= end)
		return FALSE;
	size_t avail = (size_t) (end - ptr);
	const guint8 *p = (const guint8 *) ptr;
	guint32 v;
	size_t len;
	// The top bits of the first byte select the length. A byte below 0x80 is the value itself;
	// 0x81 0x02 is a two-byte form giving (1 << 8) | 2 = 258; 0xC0 0x00 0x40 0x00 is a four-byte
	// form giving 0x4000.
	if ((p [0] & 0x80) == 0) {
		v = p [0];
		len = 1;
	} else if ((p [0] & 0x40) == 0) {
		if (avail < 2)
			return FALSE;
		v = ((guint32) (p [0] & 0x3f) << 8) | p [1];
		len = 2;
	} else {
		/* Bit 5 is not examined: 0xE0 to 0xFF lead four-byte forms too. */
		if (avail < 4)
			return FALSE;
		v = ((guint32) (p [0] & 0x1f) << 24) | ((guint32) p [1] << 16) | ((guint32) p [2] << 8) | p [3];
		len = 4;
	}
	*value = v;
	if (rptr)
		*rptr = ptr + len;
	return TRUE;
}

gboolean
orva_verifier_blob_entry (OrvaMetaVerifyContext *ctx, guint32 offset, const char **start, const char **end)
{
	const OrvaStreamHeader &heap = ctx->image->heap_blob;
	// Failures here record no message. Each caller adds one naming the kind of signature it was
	// after, and has to, because the verdict comes from recorded errors.
	if (offset >= heap.size)
		return FALSE;
	const char *heap_end = heap.data + heap.size;
	const char *ptr;
	guint32 length;
	if (!orva_verifier_decode_value (heap.data + offset, heap_end, &length, &ptr))
		return FALSE;
	// The size of the length prefix itself: 1, 2 or 4 bytes. At offset 10 with prefix 0x05 the
	// content starts at 11 and ends before 16, so the heap must hold at least 16 bytes.
	guint32 field = (guint32) (ptr - (heap.data + offset));
	if (offset + field < offset)
		return FALSE;
	guint32 content = offset + field;
	// The first comparison catches wraparound of the 32-bit sum, the second an entry that runs
	// past the heap. A zero length passes with start equal to end, so callers must test for room
	// before reading a lead byte.
	if (content + length < content || content + length > heap.size)
		return FALSE;
	*start = heap.data + content;
	*end = *start + length;
	return TRUE;
}

gboolean
orva_verifier_is_valid_typedef_or_ref (OrvaMetaVerifyContext *ctx, guint32 coded)
{
	static const int tables [] = { ORVA_TABLE_TYPEDEF, ORVA_TABLE_TYPEREF, ORVA_TABLE_TYPESPEC };
	guint32 tag = coded & 3;
	guint32 row = coded >> 2;
	// Two tag bits allow four values but only three tables exist, so tag 3 must be refused before
	// it is used as an index.
	if (tag == 3)
		return FALSE;
	// Rows count from 1 and row 0 is the null reference, which is not accepted. A coded value of
	// 13 has tag 1 and row 3, so it needs a TypeRef table of at least 3 rows.
	return row >= 1 && row <= rows_of (ctx->image, tables [tag]);
}

gboolean
orva_verifier_parse_custom_mods (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	for (;;) {
		// Reaching the limit is an error even when no modifier was found, because a type always
		// has to follow. Success therefore leaves the caller on a readable byte that is not a
		// modifier.
		if (ptr >= end)
			FAIL (ctx, "CustomMod: Not enough room for the type");
		guint8 type = byte_at (ptr);
		if (type != ORVA_TYPE_CMOD_REQD && type != ORVA_TYPE_CMOD_OPT)
			break;
		++ptr;
		guint32 token;
		if (!orva_verifier_decode_value (ptr, end, &token, &ptr))
			FAIL (ctx, "CustomMod: Not enough room for the token");
		if (!orva_verifier_is_valid_typedef_or_ref (ctx, token))
			FAIL (ctx, "CustomMod: invalid TypeDefOrRef token %x", token);
	}
	*_ptr = ptr;
	return TRUE;
}

gboolean
orva_verifier_parse_type (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	// Shared by the recursive paths: pointers, arrays, generic instances and function pointers
	// raise the depth and come back through here. The caller's position is moved only on success,
	// and an outer level adds its message after the inner one.
	if (ctx->depth > ORVA_VERIFIER_MAX_NESTING)
		FAIL (ctx, "Type: Too deeply nested type signature");
	if (ptr >= end)
		FAIL (ctx, "Type: Not enough room for the type");
	guint8 type = byte_at (ptr++);
	guint32 token;
	// These types are complete in their single lead byte, so no token or nested type is read.
	if ((type >= ORVA_TYPE_BOOLEAN && type <= ORVA_TYPE_STRING) || type == ORVA_TYPE_I || type == ORVA_TYPE_U || type == ORVA_TYPE_OBJECT) {
		*_ptr = ptr;
		return TRUE;
	}
	switch (type) {
	case ORVA_TYPE_PTR: {
		Nested nested (ctx);
		if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
			FAIL (ctx, "Type: Failed to parse pointer custom attr");
		if (ptr >= end)
			FAIL (ctx, "Type: Not enough room to parse the pointer type");
		// Void is valid only directly behind a pointer, or as a return type, so it is consumed
		// here without recursing.
		if (byte_at (ptr) == ORVA_TYPE_VOID)
			++ptr;
		else if (!orva_verifier_parse_type (ctx, &ptr, end))
			FAIL (ctx, "Type: Could not parse pointer type");
		break;
	}
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_CLASS:
		if (!orva_verifier_decode_value (ptr, end, &token, &ptr))
			FAIL (ctx, "Type: Not enough room for the type token");
		if (!orva_verifier_is_valid_typedef_or_ref (ctx, token))
			FAIL (ctx, "Type: invalid TypeDefOrRef token %x", token);
		// A TypeSpec whose class token names its own row would resolve to itself forever.
		if (is_own_typespec (ctx, token))
			FAIL (ctx, "Type: Recursive type specification (%x). A type signature can't reference itself",
			        ctx->token);
		break;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		// Only the presence of the parameter number is checked. Whether the number is within the
		// owner's generic parameters cannot be told from the blob alone.
		if (!orva_verifier_decode_value (ptr, end, &token, &ptr))
			FAIL (ctx, "Type: Not enough room for to decode generic argument number");
		break;
	case ORVA_TYPE_ARRAY: {
		Nested nested (ctx);
		if (!orva_verifier_parse_type (ctx, &ptr, end))
			FAIL (ctx, "Type: Could not parse array type");
		if (!parse_array_shape (ctx, &ptr, end))
			FAIL (ctx, "Type: Could not parse array shape");
		break;
	}
	case ORVA_TYPE_GENERICINST: {
		Nested nested (ctx);
		if (!parse_generic_inst (ctx, &ptr, end))
			FAIL (ctx, "Type: Could not parse generic inst");
		break;
	}
	case ORVA_TYPE_FNPTR: {
		Nested nested (ctx);
		// A function pointer embeds a whole method signature, parsed under the same permissions as
		// a standalone one: sentinel and unmanaged conventions allowed, generic parameters
		// refused.
		if (!orva_verifier_parse_method_signature (ctx, &ptr, end, TRUE, TRUE))
			FAIL (ctx, "Type: Could not parse method pointer signature");
		break;
	}
	case ORVA_TYPE_SZARRAY: {
		Nested nested (ctx);
		if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
			FAIL (ctx, "Type: Failed to parse array element custom attr");
		if (!orva_verifier_parse_type (ctx, &ptr, end))
			FAIL (ctx, "Type: Could not parse array type");
		break;
	}
	default:
		// Byref, typedbyref, pinned and sentinel also end here. They are legal only in certain
		// positions, so the callers that permit them consume them before calling.
		FAIL (ctx, "Type: Invalid type kind %x\n", type);
	}
	*_ptr = ptr;
	return TRUE;
}

gboolean
orva_verifier_parse_field (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end)
{
	const char *ptr = *_ptr;
	if (ptr >= end)
		FAIL (ctx, "Field: Not enough room for field signature");
	guint8 kind = byte_at (ptr++);
	if (kind != SIG_FIELD)
		FAIL (ctx, "Field: Invalid signature 0x%x, must be 6", kind);
	if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
		return FALSE;
	/* Byref fields are accepted. */
	if (ptr < end && byte_at (ptr) == ORVA_TYPE_BYREF)
		++ptr;
	*_ptr = ptr;
	// The caller's position has already moved to the type at this point, so unlike the other
	// parsers this one does not restore it when the type is invalid.
	return orva_verifier_parse_type (ctx, _ptr, end);
}

gboolean
orva_verifier_parse_method_signature (OrvaMetaVerifyContext *ctx, const char **_ptr, const char *end,
        gboolean allow_sentinel, gboolean allow_unmanaged)
{
	const char *ptr = *_ptr;
	guint32 count, params;
	if (ptr >= end)
		FAIL (ctx, "MethodSig: Not enough room for the call conv");
	// Bits 0x20 and 0x40 are not examined and pass in any combination. A lead byte of 0x20 has
	// convention 0 and continues directly with the parameter count.
	guint8 cconv = byte_at (ptr++);
	if (cconv & 0x80)
		FAIL (ctx, "MethodSig: CallConv has 0x80 set");
	guint8 conv = cconv & 0x0f;
	// Conventions 1 to 4 are unmanaged and pass only where the caller allows them; otherwise just
	// 0 and 5 are valid. The field and locals lead bytes 6 and 7 fail in both cases.
	if (allow_unmanaged) {
		if (conv > CALL_VARARG)
			FAIL (ctx, "MethodSig: CallConv is not valid, it's %x", conv);
	} else if (conv != CALL_DEFAULT && conv != CALL_VARARG) {
		FAIL (ctx, "MethodSig: CallConv is not Default or Vararg, it's %x", conv);
	}
	// The generic count stands before the parameter count, so it must be consumed first or the
	// later fields would be misread.
	if (cconv & CALL_GENERIC) {
		if (!orva_verifier_decode_value (ptr, end, &count, &ptr))
			FAIL (ctx, "MethodSig: Not enough room for the generic param count");
		if (count == 0)
			FAIL (ctx, "MethodSig: Signature with generics but zero arity");
		if (allow_unmanaged)
			FAIL (ctx, "MethodSig: Standalone signature with generic params");
	}
	if (!orva_verifier_decode_value (ptr, end, &params, &ptr))
		FAIL (ctx, "MethodSig: Not enough room for the param count");
	if (!parse_return_type (ctx, &ptr, end))
		FAIL (ctx, "MethodSig: Error parsing return type");
	bool seen_sentinel = false;
	for (guint32 i = 0; i < params; i++) {
		if (allow_sentinel) {
			if (ptr >= end)
				FAIL (ctx, "MethodSig: Not enough room for param %d type", i);
			// The sentinel marks where the variable arguments begin and is not a parameter itself.
			// It is consumed in the same pass as the parameter behind it, so i still counts
			// parameters only.
			if (byte_at (ptr) == ORVA_TYPE_SENTINEL) {
				if (conv != CALL_VARARG)
					FAIL (ctx, "MethodSig: Found sentinel but signature is not vararg");
				if (seen_sentinel)
					FAIL (ctx, "MethodSig: More than one sentinel type");
				seen_sentinel = true;
				++ptr;
			}
		}
		if (!parse_param (ctx, &ptr, end))
			FAIL (ctx, "MethodSig: Error parsing arg %d", i);
	}
	*_ptr = ptr;
	return TRUE;
}

gboolean
orva_verifier_is_valid_field_signature (OrvaMetaVerifyContext *ctx, guint32 offset)
{
	const char *ptr, *end;
	if (!orva_verifier_blob_entry (ctx, offset, &ptr, &end))
		FAIL (ctx, "FieldSig: Could not decode signature header");
	if (ptr >= end)
		FAIL (ctx, "FieldSig: Not enough room for the signature");
	// The lead byte is only peeked at, because orva_verifier_parse_field reads and consumes it
	// again.
	if (byte_at (ptr) != SIG_FIELD)
		FAIL (ctx, "FieldSig: Invalid signature %x", byte_at (ptr));
	return orva_verifier_parse_field (ctx, &ptr, end);
}

gboolean
orva_verifier_is_valid_method_signature (OrvaMetaVerifyContext *ctx, guint32 offset)
{
	const char *ptr, *end;
	if (!orva_verifier_blob_entry (ctx, offset, &ptr, &end))
		FAIL (ctx, "MethodSig: Could not decode signature header");
	// A method definition may hold neither a sentinel nor an unmanaged convention, hence both
	// permissions are off.
	return orva_verifier_parse_method_signature (ctx, &ptr, end, FALSE, FALSE);
}

gboolean
orva_verifier_is_valid_standalonesig_blob (OrvaMetaVerifyContext *ctx, guint32 offset)
{
	const char *ptr, *end;
	if (!orva_verifier_blob_entry (ctx, offset, &ptr, &end))
		FAIL (ctx, "StandAloneSig: Could not decode signature header");
	if (ptr >= end)
		FAIL (ctx, "StandAloneSig: Not enough room for the call conv");
	// The lead byte chooses among three layouts. The field and method parsers read it themselves,
	// so it is left in place for them, while the locals parser starts behind it and needs the step
	// below.
	guint8 kind = byte_at (ptr);
	if (kind == SIG_FIELD)
		return orva_verifier_parse_field (ctx, &ptr, end);
	if (kind != SIG_LOCALS)
		return orva_verifier_parse_method_signature (ctx, &ptr, end, TRUE, TRUE);
	++ptr;
	return parse_locals_signature (ctx, &ptr, end);
}

gboolean
orva_verifier_is_valid_typespec_blob (OrvaMetaVerifyContext *ctx, guint32 offset)
{
	const char *ptr, *end;
	if (!orva_verifier_blob_entry (ctx, offset, &ptr, &end))
		FAIL (ctx, "TypeSpec: Could not decode signature header");
	if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
		return FALSE;
	if (ptr >= end)
		FAIL (ctx, "TypeSpec: Not enough room for type");
	guint8 type = byte_at (ptr);
	// A typed reference needs no further bytes. The test must come before
	// orva_verifier_parse_type, which would refuse it.
	if (type == ORVA_TYPE_TYPEDBYREF)
		return TRUE;
	if (type == ORVA_TYPE_BYREF) {
		if (++ptr >= end)
			FAIL (ctx, "TypeSpec: Not enough room for byref type");
		if (byte_at (ptr) == ORVA_TYPE_TYPEDBYREF)
			FAIL (ctx, "TypeSpec: Invalid type typedref&");
	}
	return orva_verifier_parse_type (ctx, &ptr, end);
}

gboolean
orva_verifier_is_valid_methodspec_blob (OrvaMetaVerifyContext *ctx, guint32 offset)
{
	const char *ptr, *end;
	guint32 count;
	if (!orva_verifier_blob_entry (ctx, offset, &ptr, &end))
		FAIL (ctx, "MethodSpec: Could not decode signature header");
	if (ptr >= end)
		FAIL (ctx, "MethodSpec: Not enough room for call convention");
	guint8 conv = byte_at (ptr++);
	if (conv != SIG_METHODSPEC)
		FAIL (ctx, "MethodSpec: Invalid call convention 0x%x, expected 0x0A", conv);
	if (!orva_verifier_decode_value (ptr, end, &count, &ptr))
		FAIL (ctx, "MethodSpec: Not enough room for parameter count");
	// A method instantiation without arguments has no meaning, so the count must be at least 1. It
	// is not compared with the arity of the method, which this blob does not name.
	if (count == 0)
		FAIL (ctx, "MethodSpec: Zero generic argument count");
	for (guint32 i = 0; i < count; i++) {
		if (!orva_verifier_parse_custom_mods (ctx, &ptr, end))
			return FALSE;
		if (!orva_verifier_parse_type (ctx, &ptr, end))
			FAIL (ctx, "MethodSpec: Could not parse parameter %d", i + 1);
	}
	return TRUE;
}

gboolean
orva_verifier_is_valid_method_header (OrvaMetaVerifyContext *ctx, guint32 rva, guint32 *locals_row)
{
	*locals_row = 0;
	// The RVA is mapped to an offset into the image data; all later bounds are checked against
	// ctx->size with that offset.
	guint32 offset = orva_cli_rva_image_map (ctx->image, rva);
	if (offset == 0xffffffffu)
		FAIL (ctx, "MethodHeader: Invalid RVA");
	if (offset >= ctx->size)
		FAIL (ctx, "MethodHeader: Not enough room for header");
	const guint8 *data = (const guint8 *) ctx->data;
	guint8 head = data [offset];
	switch (head & 3) {
	case 2: {
		// The tiny form keeps the code size in the upper six bits. A head byte of 0x2a has low
		// bits 2 and a size of 10, so ten bytes must follow the single header byte. It has no
		// locals and no extra sections, so the check ends here.
		guint32 code = head >> 2;
		guint32 avail = ctx->size - offset - 1;
		if (code > avail)
			FAIL (ctx, "MethodHeader: Not enough room for method body. Required %d, but only %d is available", code,
			        avail);
		return TRUE;
	}
	case 3:
		break;
	default:
		FAIL (ctx, "MethodHeader: Invalid header type 0x%x", head & 3);
	}
	if (!in_image (ctx, offset, 2))
		FAIL (ctx, "MethodHeader: Not enough room for fat header");
	guint16 flags = (guint16) (data [offset] | data [offset + 1] << 8);
	// The top four bits give the header size in 4-byte words, and 3 words are the 12 bytes read
	// below. Flags of 0x3013 pass this test.
	if ((flags >> 12) != 3)
		FAIL (ctx, "MethodHeader: header size must be 3");
	if (!in_image (ctx, offset, 4))
		FAIL (ctx, "MethodHeader: Not enough room for max stack");
	if (!in_image (ctx, offset, 8))
		FAIL (ctx, "MethodHeader: Not enough room for code size");
	guint32 code_size = read32 (data + offset + 4);
	if (!in_image (ctx, offset, 12))
		FAIL (ctx, "MethodHeader: Not enough room for local vars tok");
	guint32 locals = read32 (data + offset + 8);
	// A zero token means the method has no locals, and locals_row stays 0. Otherwise the row is
	// handed out only once its table and range are proven, so the caller can decode it without
	// another check.
	if (locals) {
		if ((locals >> 24) != ORVA_TABLE_STANDALONESIG)
			FAIL (ctx, "MethodHeader: Invalid local vars signature table 0x%x", locals >> 24);
		guint32 row = locals & 0xffffff;
		if (row > rows_of (ctx->image, ORVA_TABLE_STANDALONESIG))
			FAIL (ctx, "MethodHeader: Invalid local vars signature points to invalid row 0x%x", row);
		if (row == 0)
			FAIL (ctx, "MethodHeader: Invalid local vars signature with zero index");
		*locals_row = row;
	}
	// Leaves the two format bits, 0x8 for more sections and 0x10 as the only flags permitted below
	// the size field.
	if (flags & 0x0fe4)
		FAIL (ctx, "MethodHeader: Invalid fat signature flags %x", flags & 0x0fe4);
	// The first test guards the addition: a code size of 0xfffffff8 plus 12 would wrap to 4 and
	// seem to fit.
	if (code_size > 0xffffffffu - 12 || !in_image (ctx, offset, 12 + code_size))
		FAIL (ctx, "MethodHeader: Not enough room for code %d", code_size);
	if (!(flags & 0x8))
		return TRUE;
	guint32 next = offset + 12 + code_size;
	for (;;) {
		// Sections start on a 4-byte boundary of the image offset, so 0x1235 becomes 0x1238. If
		// the rounding wraps, section is less than next and the header is refused.
		guint32 section = (next + 3) & ~3u;
		if (section < next || !in_image (ctx, section, 4))
			FAIL (ctx, "MethodHeader: Not enough room for data section header");
		guint32 word = read32 (data + section);
		if (word & 0x3e)
			FAIL (ctx, "MethodHeader: Invalid section header flags 0x%x", word & 0x3e);
		// The low byte of the header holds the flags; the size follows in one byte for the small
		// form or three for the fat form. The word 0x1001 is a small exception section of 16 bytes
		// with no successor.
		bool eh = word & 1, fat = word & 0x40, more = word & 0x80;
		guint32 size = fat ? word >> 8 : (word >> 8) & 0xff;
		// Besides refusing a section smaller than its header, this keeps size - 4 below from
		// wrapping.
		if (size <= 3)
			FAIL (ctx, "MethodHeader: Section size too small");
		if (!in_image (ctx, section, size))
			FAIL (ctx, "MethodHeader: Not enough room for section content %d", size);
		if (eh) {
			guint32 entry = fat ? 24 : 12;
			guint32 count = size / entry;
			// The size may or may not include the 4-byte header. For small clauses both 24 and 28
			// give a count of 2, while 20 gives 1 and matches neither form.
			if (count * entry != size && count * entry != size - 4)
				FAIL (ctx, "MethodHeader: Invalid EH section size %d, it's not of the expected size %d", size,
				        count * entry);
			for (guint32 i = 0; i < count; i++) {
				guint32 clause = section + 4 + i * entry;
				// The section check above covers only size bytes. When the size omits the header,
				// the last clause reaches 4 bytes beyond that, so each clause needs its own check.
				if (!in_image (ctx, clause, entry))
					FAIL (ctx, "MethodHeader: Not enough room for section %d", i);
				// Only a clause whose first byte is 0 is a typed catch; in other kinds the last
				// field is not a class token.
				if (data [clause] != 0)
					continue;
				// The class token fills the last four bytes of the clause: at 20 of 24 in the fat
				// form, at 8 of 12 in the small one.
				guint32 token = read32 (data + clause + (fat ? 20 : 8));
				if (!token)
					continue;
				guint32 table = token >> 24, row = token & 0xffffff;
				if (table != ORVA_TABLE_TYPEREF && table != ORVA_TABLE_TYPEDEF && table != ORVA_TABLE_TYPESPEC)
					FAIL (ctx, "MethodHeader: Invalid section %d class token table %x", i, table);
				if (row > rows_of (ctx->image, table))
					FAIL (ctx, "MethodHeader: Invalid section %d class token index %x", i, row);
			}
			/* The next section follows the clauses, also when the size left out the header. */
			next = section + 4 + count * entry;
		} else {
			/* A section of another kind is skipped by its header only. */
			next = section + 4;
		}
		// Every pass moves next at least 4 bytes forward, so a chain of sections that keeps the
		// flag set ends at the image limit at the latest.
		if (!more)
			return TRUE;
	}
}

gboolean
orva_verifier_verify_field_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list)
{
	return run_check (image, error_list,
	        [&] (OrvaMetaVerifyContext *ctx) { orva_verifier_is_valid_field_signature (ctx, offset); });
}

gboolean
orva_verifier_verify_memberref_field_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list)
{
	return orva_verifier_verify_field_signature (image, offset, error_list);
}

gboolean
orva_verifier_verify_method_signature (OrvaImage *image, guint32 offset, OrvaError *error)
{
	// With verification off, error is not initialised here, so a caller may read it only after a
	// FALSE result.
	if (!orva_verifier_is_enabled_for_image (image))
		return TRUE;
	orva_error_init (error);
	OrvaMetaVerifyContext ctx;
	// Messages are collected unconditionally, since a failure is reported through error and needs
	// the text of the first list entry. The list is freed only after that text has been formatted.
	orva_verifier_context_init (&ctx, image, TRUE, ORVA_VERIFY_STAGE_TABLES);
	orva_verifier_is_valid_method_signature (&ctx, offset);
	OrvaegSList *list = NULL;
	gboolean valid = orva_verifier_context_finish (&ctx, &list);
	if (!valid)
		orva_error_set_bad_image (error, image, "%s", ((OrvaVerifyInfo *) list->data)->message);
	orva_free_verify_list (list);
	return valid;
}

gboolean
orva_verifier_verify_memberref_method_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list)
{
	return run_check (image, error_list, [&] (OrvaMetaVerifyContext *ctx) {
		const char *ptr, *end;
		if (!orva_verifier_blob_entry (ctx, offset, &ptr, &end)) {
			orva_verifier_add_error (ctx, "MemberRefSig: Could not decode signature header");
			return;
		}
		// A member reference may call a vararg method with extra arguments, so the sentinel is
		// allowed; unmanaged conventions are not.
		orva_verifier_parse_method_signature (ctx, &ptr, end, TRUE, FALSE);
	});
}

gboolean
orva_verifier_verify_standalone_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list)
{
	return run_check (image, error_list,
	        [&] (OrvaMetaVerifyContext *ctx) { orva_verifier_is_valid_standalonesig_blob (ctx, offset); });
}

gboolean
orva_verifier_verify_typespec_signature (OrvaImage *image, guint32 offset, guint32 token, OrvaegSList **error_list)
{
	return run_check (
	        image, error_list, [&] (OrvaMetaVerifyContext *ctx) { orva_verifier_is_valid_typespec_blob (ctx, offset); },
	        token);
}

gboolean
orva_verifier_verify_methodspec_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list)
{
	return run_check (image, error_list,
	        [&] (OrvaMetaVerifyContext *ctx) { orva_verifier_is_valid_methodspec_blob (ctx, offset); });
}

gboolean
orva_verifier_verify_string_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list)
{
	return run_check (image, error_list, [&] (OrvaMetaVerifyContext *ctx) {
		const OrvaStreamHeader &heap = image->heap_us;
		// An offset equal to the heap size passes this test and is refused by the decode below,
		// which finds no byte to read.
		if (offset > heap.size) {
			orva_verifier_add_error (ctx, "User string offset beyond heap_us size");
			return;
		}
		const char *ptr;
		guint32 length;
		if (!orva_verifier_decode_value (heap.data + offset, heap.data + heap.size, &length, &ptr)) {
			orva_verifier_add_error (ctx, "Could not decode user string blob size");
			return;
		}
		guint32 field = (guint32) (ptr - (heap.data + offset));
		if (length + field < length) {
			orva_verifier_add_error (ctx, "User string size overflow");
			return;
		}
		// Covers the length prefix as well as the characters: offset 4 with a one-byte prefix and
		// length 7 needs a heap of at least 12 bytes.
		guint32 total = offset + field + length;
		if (total < offset || total > heap.size)
			orva_verifier_add_error (ctx, "User string oveflow heap_us");
	});
}

gboolean
orva_verifier_verify_method_header (OrvaImage *image, guint32 offset, OrvaegSList **error_list)
{
	return run_check (image, error_list, [&] (OrvaMetaVerifyContext *ctx) {
		guint32 row = 0;
		orva_verifier_is_valid_method_header (ctx, offset, &row);
		if (!row)
			return;
		/* The locals' messages join the same list, even after a later header failure. */
		int valid = ctx->valid;
		// The header's verdict is set aside so the locals are checked from a passing state.
		// Combining the two afterwards makes a failure of either fail the whole, where otherwise a
		// good locals signature could hide a bad header.
		ctx->valid = 1;
		// Decoding counts rows from 0 while the token counts from 1; row is nonzero here, so the
		// subtraction cannot wrap.
		guint32 sig = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_STANDALONESIG], row - 1, 0);
		orva_verifier_is_valid_standalonesig_blob (ctx, sig);
		ctx->valid = ctx->valid && valid;
	});
}

gboolean
orva_verifier_is_sig_compatible (OrvaImage *, OrvaMethod *method, OrvaMethodSignature *signature)
{
	OrvaMethodSignature *own = orva_method_signature (method);
	if (!own)
		return FALSE;
	// A signature that is not vararg must match in full. For a vararg method a call site can carry
	// its own extra arguments, so only the flags, the convention and the sentinel position are
	// compared.
	if (own->call_convention != CALL_VARARG)
		return orva_metadata_signature_equal (signature, own);
	return signature->hasthis == own->hasthis && signature->call_convention == CALL_VARARG &&
	       signature->explicit_this == own->explicit_this && signature->pinvoke == own->pinvoke &&
	       signature->sentinelpos == own->sentinelpos;
}

gboolean
orva_verifier_verify_typeref_row (OrvaImage *image, guint32 row, OrvaError *error)
{
	if (!orva_verifier_is_enabled_for_image (image))
		return TRUE;
	orva_error_init (error);
	const OrvaTableInfo *t = &image->tables [ORVA_TABLE_TYPEREF];
	// The row argument counts from 0, unlike the rows inside coded tokens, so a value equal to the
	// row count is already out of range.
	if (row >= t->rows) {
		orva_error_set_bad_image (error, image, "Invalid typeref row %d - table has %d rows", row, (int) t->rows);
		return FALSE;
	}
	guint32 cols [3];
	orva_metadata_decode_row (t, row, cols, 3);
	static const int scopes [] = { ORVA_TABLE_MODULE, ORVA_TABLE_MODULEREF, ORVA_TABLE_ASSEMBLYREF,
		                       ORVA_TABLE_TYPEREF };
	guint32 scope = cols [0];
	// The low two bits select the scope table and all four values are valid indexes. A scope of 14
	// has tag 2 and row 3, so it needs at least 3 AssemblyRef rows.
	if ((scope >> 2) > rows_of (image, scopes [scope & 3])) {
		orva_error_set_bad_image (error, image, "Invalid typeref row %d coded index 0x%08x", row, scope);
		return FALSE;
	}
	if ((scope >> 2) == 0) {
		orva_error_set_bad_image (error, image,
		        "The metadata verifier doesn't support null ResolutionScope tokens for typeref row %d", row);
		return FALSE;
	}
	if (!is_valid_string (image, cols [1])) {
		orva_error_set_bad_image (error, image, "Invalid typeref row %d name token 0x%08x", row, cols [1]);
		return FALSE;
	}
	// A type without a namespace has index 0, which is accepted; any other index must name a real
	// string.
	if (cols [2] && !is_valid_string (image, cols [2])) {
		orva_error_set_bad_image (error, image, "Invalid typeref row %d namespace token 0x%08x", row, cols [2]);
		return FALSE;
	}
	return TRUE;
}

gboolean
orva_verifier_verify_methodimpl_row (OrvaImage *image, guint32 row, OrvaError *error)
{
	if (!orva_verifier_is_enabled_for_image (image))
		return TRUE;
	orva_error_init (error);
	const OrvaTableInfo *t = &image->tables [ORVA_TABLE_METHODIMPL];
	if (row >= t->rows) {
		orva_error_set_bad_image (error, image, "Invalid methodimpl row %d - table has %d rows", row, (int) t->rows);
		return FALSE;
	}
	guint32 cols [3];
	orva_metadata_decode_row (t, row, cols, 3);
	OrvaMethod *body = method_from_method_def_or_ref (image, cols [1], NULL);
	// A pending loader error counts as failure even if a method came back. It is cleared before
	// returning so that it does not linger into later loader calls; the caller learns of the
	// failure through error.
	if (!body || orva_loader_get_last_error ()) {
		orva_loader_clear_error ();
		orva_error_set_bad_image (error, image, "Invalid methodimpl body for row %x", row);
		return FALSE;
	}
	OrvaMethod *declaration = method_from_method_def_or_ref (image, cols [2], NULL);
	if (!declaration || orva_loader_get_last_error ()) {
		orva_loader_clear_error ();
		orva_error_set_bad_image (error, image, "Invalid methodimpl declaration for row %x", row);
		return FALSE;
	}
	OrvaMethodSignature *body_sig = orva_method_signature_checked (body, error);
	if (!body_sig)
		return FALSE;
	OrvaMethodSignature *decl_sig = orva_method_signature_checked (declaration, error);
	if (!decl_sig)
		return FALSE;
	// Order matters in this call: the declaration's signature comes first and the overriding
	// body's second. Both are known to be non-null by now.
	if (!orva_verifier_is_signature_compatible (decl_sig, body_sig)) {
		orva_error_set_bad_image (error, image,
		        "Invalid methodimpl body signature not compatible with declaration row %x", row);
		return FALSE;
	}
	return TRUE;
}

} // extern "C"
