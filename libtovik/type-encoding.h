// type-encoding.h: Objective-C type encodings as the trampolines read them from the i386
// argument area.
#ifndef TOVIK_TYPE_ENCODING_H
#define TOVIK_TYPE_ENCODING_H

#include <stdint.h>

#include "platform/objc/runtime.h"

extern "C" {
// The position just after the first complete type of the text. Qualifiers, bit fields, empty
// structures and unterminated aggregates stop the process.
const char *objc_skip_type (const char *type);
// The bytes the first type of the text occupies in the argument area: every member of an
// aggregate takes whole 4-byte words. Unsupported codes stop the process.
int32_t objc_type_size (const char *type);
// The method's whole argument area in bytes (receiver, selector and a structure result's hidden
// pointer included), as its signature reports it.
int32_t get_frame_length (id self, SEL sel);
}

#endif
