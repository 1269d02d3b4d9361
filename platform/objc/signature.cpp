// Type-encoding parser and NSMethodSignature.
#include <stdlib.h>
#include <string.h>

#include "objc/exception.h"
#include "objc/internal.h"
#include "objc/signature.h"

// Reads Objective-C type encodings and builds NSMethodSignature objects from them. A recursive
// parser handles one type at a time and reports its i386 size, alignment and text span. Creating a
// signature runs it on the return type, then on each argument, steps over the offset digits
// between them, and copies the spans into strings the object owns until dealloc. The accessors
// only read what creation stored. Setup registers the class with its method tables, and two
// exported functions offer the parser alone.
Class standin_NSMethodSignature;

namespace {

// Nesting deeper than this is refused, like the runtime's other recursive parsers.
const int max_depth = 64;

bool
is_qualifier (char c)
{
	return c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'R' || c == 'V';
}

bool
is_digit (char c)
{
	return c >= '0' && c <= '9';
}

size_t
round_up (size_t n, size_t align)
{
	return (n + align - 1) / align * align;
}

// Skips a quoted name ("...") at p; NULL when it is not closed before end.
const char *
skip_quoted (const char *p, const char *end)
{
	for (p++; p < end && *p != '"'; p++)
		if (!*p)
			return nullptr;
	return p < end ? p + 1 : nullptr;
}

// Consumes one complete type and returns the position after it, calling itself for pointees,
// elements and members. On refusal it returns NULL and leaves out unwritten, so callers must test
// the result first; out may be NULL.
const char *
parse (const char *p, const char *end, standin_type_info *out, int depth)
{
	if (depth > max_depth)
		return nullptr;
	const char *start = p;
	while (p < end && is_qualifier (*p))
		p++;
	if (p >= end)
		return nullptr;
	char kind = *p++;
	// Void and an empty structure keep these values; starting align at 1 keeps round_up from
	// dividing by zero.
	size_t size = 0, align = 1;
	switch (kind) {
	case 'c':
	case 'C':
	case 'B':
		size = align = 1;
		break;
	case 's':
	case 'S':
		size = align = 2;
		break;
	case 'i':
	case 'I':
	case 'l':
	case 'L':
	case 'f':
	case '*':
	case '#':
	case ':':
	case '?':
		size = align = 4;
		break;
	case 'q':
	case 'Q':
	case 'd':
		// gcc's i386 rule: 8 bytes, but aligned to 4 inside a structure.
		size = 8;
		align = 4;
		break;
	case 'D':
		size = 12;
		align = 4;
		break;
	case 'v':
		break;
	case '@':
		size = align = 4;
		// The ? belongs to the block type; left behind, it would be read as a separate 4-byte
		// type.
		if (p < end && *p == '?') {
			p++;
		} else if (p < end && *p == '"') {
			p = skip_quoted (p, end);
			if (!p)
				return nullptr;
		}
		break;
	case '^': {
		standin_type_info pointee;
		// The pointee's size is not used; it is parsed to find where it ends, so a pointer to a
		// refused type is refused too.
		p = parse (p, end, &pointee, depth + 1);
		if (!p)
			return nullptr;
		size = align = 4;
		break;
	}
	case '[': {
		if (p >= end || !is_digit (*p))
			return nullptr;
		size_t n = 0;
		while (p < end && is_digit (*p)) {
			n = n * 10 + (size_t) (*p++ - '0');
			// Checked after each digit, so n cannot overflow before the limit stops it.
			if (n > (1u << 24))
				return nullptr;
		}
		standin_type_info element;
		p = parse (p, end, &element, depth + 1);
		if (!p || p >= end || *p != ']')
			return nullptr;
		p++;
		size = n * element.size;
		align = element.align;
		break;
	}
	case '{':
	case '(': {
		char close = kind == '{' ? '}' : ')';
		while (p < end && *p && *p != '=' && *p != close)
			p++;
		if (p >= end || !*p)
			return nullptr;
		size_t offset = 0, largest = 0;
		if (*p == '=') {
			p++;
			while (p < end && *p != close) {
				if (*p == '"') {
					p = skip_quoted (p, end);
					if (!p)
						return nullptr;
				}
				standin_type_info member;
				p = parse (p, end, &member, depth + 1);
				if (!p)
					return nullptr;
				// Pad up to the member's alignment, then add its size: in {s=ci} the char ends at
				// 1, and the int starts at 4 and ends at 8.
				offset = round_up (offset, member.align) + member.size;
				if (member.size > largest)
					largest = member.size;
				if (member.align > align)
					align = member.align;
			}
			if (p >= end)
				return nullptr;
		}
		p++;
		// Tail padding: {s=ic} ends at 5 and becomes 8, while (u=ic) takes its largest member, 4.
		// Without a member list, as in {s}, the size is 0.
		size = round_up (kind == '{' ? offset : largest, align);
		break;
	}
	default:
		// Bit fields, arrays without a count and everything unknown.
		return nullptr;
	}
	if (out) {
		out->size = size;
		out->align = align;
		out->kind = kind;
		out->start = start;
		out->end = p;
	}
	return p;
}

// Skips the offset digits that may follow a type in a method encoding.
const char *
skip_offset (const char *p, const char *end)
{
	if (p < end && (*p == '+' || *p == '-'))
		p++;
	while (p < end && is_digit (*p))
		p++;
	return p;
}

// Overlays the memory of an NSMethodSignature instance, so isa must stay first. The strings and
// the array are heap blocks owned by the object.
struct SignatureObject {
	Class isa;
	char *return_type;
	char **argument_types;
	uint32_t count;
	uint32_t return_length;
	uint32_t frame_length;
};

char *
copy_span (const char *start, const char *end)
{
	char *s = (char *) malloc ((size_t) (end - start) + 1);
	memcpy (s, start, (size_t) (end - start));
	s [end - start] = 0;
	return s;
}

// A class method, so self is the class to instantiate. For v8@0:4 the return type is v, the 8 is
// skipped, and @ and : become two arguments with a frame of 8 bytes.
id
signature_create (id self, SEL, const char *types)
{
	if (!types || !*types)
		return nil;
	const char *end = types + strlen (types);
	standin_type_info ret;
	const char *p = parse (types, end, &ret, 0);
	if (!p)
		return nil;
	p = skip_offset (p, end);
	// Each argument is at least one character: the text bounds the count.
	standin_type_info *args = (standin_type_info *) malloc (sizeof (standin_type_info) * (size_t) (end - p + 1));
	uint32_t count = 0;
	while (p < end) {
		p = parse (p, end, &args [count], 0);
		if (!p) {
			free (args);
			return nil;
		}
		count++;
		p = skip_offset (p, end);
	}
	// Created only after the whole text has parsed, so malformed text leaves no half-filled object
	// behind.
	id obj = class_createInstance ((Class) self, 0);
	SignatureObject *s = (SignatureObject *) obj;
	s->return_type = copy_span (ret.start, ret.end);
	s->return_length = (uint32_t) ret.size;
	s->count = count;
	s->argument_types = (char **) calloc (count ? count : 1, sizeof (char *));
	// Every argument takes its C size rounded up to a word on the i386 stack (an array decays to
	// a pointer); a structure or union result adds the hidden pointer the callee pops.
	uint32_t frame = (ret.kind == '{' || ret.kind == '(') ? 4 : 0;
	for (uint32_t i = 0; i < count; i++) {
		s->argument_types [i] = copy_span (args [i].start, args [i].end);
		// A char takes 4 bytes here, a double 8, {s=ic} 8 and [3d] 4.
		frame += args [i].kind == '[' ? 4 : (uint32_t) round_up (args [i].size, 4);
	}
	s->frame_length = frame;
	free (args);
	return objc_autorelease (obj);
}

NSUInteger
signature_numberOfArguments (id self, SEL)
{
	return ((SignatureObject *) self)->count;
}

const char *
signature_getArgumentTypeAtIndex (id self, SEL, NSUInteger index)
{
	SignatureObject *s = (SignatureObject *) self;
	if (index >= s->count)
		standin_raise ("NSInvalidArgumentException",
		        "-[NSMethodSignature getArgumentTypeAtIndex:]: index (%lu) out of bounds [0, %ld]",
		        index, (long) s->count - 1);
	return s->argument_types [index];
}

const char *
signature_methodReturnType (id self, SEL)
{
	return ((SignatureObject *) self)->return_type;
}

NSUInteger
signature_methodReturnLength (id self, SEL)
{
	return ((SignatureObject *) self)->return_length;
}

NSUInteger
signature_frameLength (id self, SEL)
{
	return ((SignatureObject *) self)->frame_length;
}

void
signature_dealloc (id self, SEL)
{
	SignatureObject *s = (SignatureObject *) self;
	// The strings go before the array that holds their pointers, and the object last because s
	// points into it.
	for (uint32_t i = 0; i < s->count; i++)
		free (s->argument_types [i]);
	free (s->argument_types);
	free (s->return_type);
	object_dispose (self);
}

} // namespace

void
standin_signature_setup (void)
{
	static const standin_method_def methods [] = {
		{ "numberOfArguments", STANDIN_FN_CAST (IMP, signature_numberOfArguments), "I8@0:4" },
		{ "getArgumentTypeAtIndex:", STANDIN_FN_CAST (IMP, signature_getArgumentTypeAtIndex), "r*12@0:4I8" },
		{ "methodReturnType", STANDIN_FN_CAST (IMP, signature_methodReturnType), "r*8@0:4" },
		{ "methodReturnLength", STANDIN_FN_CAST (IMP, signature_methodReturnLength), "I8@0:4" },
		{ "frameLength", STANDIN_FN_CAST (IMP, signature_frameLength), "I8@0:4" },
		{ "dealloc", STANDIN_FN_CAST (IMP, signature_dealloc), "v8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	static const standin_method_def class_methods [] = {
		{ "signatureWithObjCTypes:", STANDIN_FN_CAST (IMP, signature_create), "@12@0:4r*8" },
		{ nullptr, nullptr, nullptr },
	};
	standin_NSMethodSignature = standin_class_define ("NSMethodSignature", standin_NSObject,
	        sizeof (SignatureObject), methods, class_methods);
}

extern "C" {

const char *
standin_type_parse (const char *text, const char *text_end, standin_type_info *out)
{
	if (!text)
		return nullptr;
	const char *end = text_end ? text_end : text + strlen (text);
	return parse (text, end, out, 0);
}

long
standin_type_size (const char *type)
{
	// Text after the first type is ignored: i8@0:4 gives 4. Void gives 0, and NULL gives -1 like
	// malformed text.
	standin_type_info info;
	return standin_type_parse (type, nullptr, &info) ? (long) info.size : -1;
}

} // extern "C"
