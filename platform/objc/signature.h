// Type encodings and NSMethodSignature.
//
// The parser reads one type of an encoding: optional qualifiers (r n N o O R V), then c C s S i I
// l L q Q f d D B v * @ # : ? (with @? for a block and @"Name" for a typed object), ^type,
// [Ntype], {name=types} (members may carry quoted names) and (name=types); bit fields are
// refused. Sizes and alignments are gcc's for
// i386 (inside a structure, double and 64-bit integers align to 4). It never reads past the end
// of the text and refuses anything malformed.
//
// NSMethodSignature: +signatureWithObjCTypes: (autoreleased; nil for malformed text; offset
// digits after each type are dropped, qualifiers kept), -numberOfArguments (self and _cmd
// included), -getArgumentTypeAtIndex:, -methodReturnType (both `const char *`, owned by the
// signature), -methodReturnLength (C size), -frameLength (the i386 stack bytes of all arguments,
// each C size rounded up to 4, plus 4 for the hidden pointer of a structure or union result).
#ifndef ORVA_PLATFORM_OBJC_SIGNATURE_H
#define ORVA_PLATFORM_OBJC_SIGNATURE_H

#include <stddef.h>

#include "objc/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
	size_t size; // C size in bytes
	size_t align; // alignment inside a structure
	char kind; // the type's letter after qualifiers: '{', '(', '[', '^', 'i', ...
	const char *start; // first character of the type, qualifiers included
	const char *end; // one past its last character
} standin_type_info;

// Parses the type at text (up to text_end, or the terminating NUL when text_end is NULL). Returns
// the position after it, or NULL when the text is malformed or unsupported.
const char *standin_type_parse (const char *text, const char *text_end, standin_type_info *out);
// The C size of the first type of a NUL-terminated encoding; -1 when malformed.
long standin_type_size (const char *type);

#ifdef __cplusplus
}
#endif

#endif
