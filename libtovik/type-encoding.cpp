// type-encoding.cpp: skipping and sizing Objective-C type encodings. Both routines only scan the
// text; an encoding outside the grammar stops the process, and an aggregate whose closing
// character is missing is refused at the terminating NUL, never read past.
#include "type-encoding.h"

#include <stdlib.h>

#include "orvaeg/orvaeg.h"

namespace {

int32_t
round_up_word (int32_t size)
{
	return (size + 3) & ~3;
}

[[noreturn]] void
refuse (const char *routine, const char *type)
{
	orvaeg_assertion_message ("%s: unsupported type encoding '%s'\n", routine, type);
}

const char *
skip_digits (const char *p)
{
	while (*p >= '0' && *p <= '9')
		p++;
	return p;
}

// The position of the structure's first member: just after its "=".
const char *
structure_members (const char *type, const char *routine)
{
	const char *p = type + 1;
	while (*p != '=') {
		if (*p == 0)
			refuse (routine, type);
		p++;
	}
	return p + 1;
}

} // namespace

extern "C" {

const char *
objc_skip_type (const char *type)
{
	switch (*type) {
	case '#': case '*': case ':': case 'c': case 'd': case 'f': case 'i': case 'l': case 'q':
	case 's': case 'v': case '?': case '@': case 'B': case 'C': case 'I': case 'L': case 'Q':
	case 'S':
		return type + 1;
	case '^':
		return objc_skip_type (type + 1);
	case '[': {
		const char *p = objc_skip_type (skip_digits (type + 1));
		if (*p != ']')
			refuse ("objc_skip_type", type);
		return p + 1;
	}
	case '(': {
		const char *p = type + 1;
		do
			p = objc_skip_type (p);
		while (*p != ')');
		return p + 1;
	}
	case '{': {
		const char *p = structure_members (type, "objc_skip_type");
		do
			p = objc_skip_type (p);
		while (*p != '}');
		return p + 1;
	}
	default:
		refuse ("objc_skip_type", type);
	}
}

int32_t
objc_type_size (const char *type)
{
	switch (*type) {
	case '@': case '#': case ':': case '*': case 'I': case 'L': case 'i': case 'l': case 'f':
	case '^':
		return 4;
	case 'c': case 'C': case 'B':
		return 1;
	case 's': case 'S':
		return 2;
	case 'q': case 'Q': case 'd':
		return 8;
	case 'v':
		return 0;
	case 'n': case 'N': case 'o': case 'O': case 'R': case 'V':
		return objc_type_size (type + 1);
	case '[': {
		int32_t count = atoi (type + 1);
		const char *element = skip_digits (type + 1);
		int32_t size = round_up_word (objc_type_size (element));
		// The count alone sizes the array; the closing bracket must still be there.
		if (*objc_skip_type (element) != ']')
			refuse ("objc_type_size", type);
		return count * size;
	}
	case '(': {
		int32_t largest = 0;
		const char *p = type + 1;
		while (*p != ')') {
			int32_t size = round_up_word (objc_type_size (p));
			if (size > largest)
				largest = size;
			p = objc_skip_type (p);
		}
		return largest;
	}
	case '{': {
		int32_t sum = 0;
		const char *p = structure_members (type, "objc_type_size");
		while (*p != '}') {
			sum += round_up_word (objc_type_size (p));
			p = objc_skip_type (p);
		}
		return sum;
	}
	case '!': case '%': case '?': case 'b': case 'r':
		refuse ("objc_type_size", type);
	default:
		orvaeg_assertion_message ("Unsupported type encoding: %s", type);
	}
}

int32_t
get_frame_length (id self, SEL sel)
{
	SEL signature_for = sel_registerName ("methodSignatureForSelector:");
	id signature = STANDIN_FN_CAST (id (*) (id, SEL, SEL), objc_msgSend) (self, signature_for, sel);
	return (int32_t) STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (signature,
	        sel_registerName ("frameLength"));
}
}
