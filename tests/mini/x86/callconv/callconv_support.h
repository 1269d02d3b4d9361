// Test support for the calling convention, frame layout, call lowering and spilling: types and
// classes built by hand, signatures, and the doubles of other subsystems' services.
#pragma once

#include <initializer_list>
#include <map>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "mini/x86/x86-call-conv.h"
#include "tests/mini/ir_fixture.h"

// Primitive types (their well-known classes are set up on first use).
OrvaType *ty (int element_type);
OrvaType *byref_of (OrvaType *t);

// A value type of the given managed size; fields lists the element types of its instance
// fields (used by the native structure-return rule). native_size < 0: same as the managed size.
OrvaType *struct_type (int size, std::initializer_list<int> fields = {}, int native_size = -1);

// A signature from the heap (never freed: tests are short).
OrvaMethodSignature *make_sig (OrvaType *ret, std::initializer_list<OrvaType *> params, bool hasthis = false,
        bool pinvoke = false, int call_convention = 0, int sentinelpos = -1);

// A method record with the signature (and a name for messages).
OrvaMethod *make_method (OrvaMethodSignature *sig, bool save_lmf = false);

// The stack-slot double: every local from locals_start gets its own slot of 4 bytes, or the
// size set here for its variable index; the area's alignment is given by slot_align.
struct SlotDouble {
	std::map<int, int> size_of_var;
	guint32 slot_align = 4;
	int calls = 0;
};
SlotDouble &slot_double ();

// What mini_emit_memcpy was asked for, in order.
struct MemcpyCall {
	int destreg, doffset, srcreg, soffset, size, align;
};
std::vector<MemcpyCall> &memcpy_calls ();
