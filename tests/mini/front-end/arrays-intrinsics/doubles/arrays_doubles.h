// Doubles of the services that the array, intrinsic, two-byte and wrapper opcode translations
// call: token lookups answer from tables the tests fill, allocation and copies of other front-end
// parts leave a marker instruction, and JIT helpers are registered functions of their own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"

// The translator fuzz target links these beside the doubles of the other front-end folders:
// there the others take precedence.
#ifdef ORVA_TRANSLATOR_FUZZ
#define ARRAYS_DOUBLE extern "C" __attribute__ ((weak))
#else
#define ARRAYS_DOUBLE extern "C"
#endif

struct ArraysWorld {
	std::map<guint32, OrvaClass *> classes; // type tokens
	std::map<guint32, OrvaMethod *> methods; // method tokens
	std::map<guint32, OrvaClassField *> fields; // field tokens
	std::map<guint32, guint32> field_rvas; // field row index -> RVA
	std::map<guint32, OrvaType *> typespecs; // TypeSpec tokens (missing: undecodable)
	std::map<OrvaClass *, int> element_sizes; // value types (others: by type)
	std::map<OrvaClass *, OrvaMethod *> delegate_invokes;
	std::vector<OrvaMethod *> inaccessible; // targets the caller may not see
	std::map<OrvaMethod *, std::vector<gpointer>> wrapper_data;
	OrvaMethod *stelemref = nullptr; // the store-check method of object[]
	OrvaMethod *monitor_fast_path = nullptr;
	bool gc_moving = false;
	bool no_stelemref = false;
	int initobj_calls = 0, memset_calls = 0, memcpy_calls = 0, stobj_calls = 0, iface_casts = 0, cast_details = 0;
	int array_address_rank = 0;
	std::map<std::pair<int, int>, OrvaMethod *> array_address;
	guint8 rva_data [64] = {};
};
ArraysWorld &arrays ();
void arrays_reset ();
// An array class of the element class and rank (vector for rank 1 unless bounded).
OrvaClass *arrays_array_class (OrvaClass *eclass, int rank, bool bounded = false);
// Registers the JIT helpers the translations call (ldftn and friends, allocators, array store).
void arrays_register_helpers ();
extern "C" void arrays_marker_alloc (void);
extern "C" void orva_helper_stelem_ref_check (OrvaArray *array, OrvaObject *value);
