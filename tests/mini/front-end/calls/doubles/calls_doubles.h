// Doubles of the services that the call opcodes, inlining and object creation call: tables
// the tests fill, and logs of what the front end asked for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"

struct CallsWorld {
	std::map<guint32, OrvaMethod *> methods; // method tokens
	std::map<guint32, OrvaMethodSignature *> sigs; // stand-alone signature tokens
	std::map<guint32, OrvaMethodSignature *> call_sites; // call-site signatures (vararg calls)
	std::map<std::pair<OrvaMethod *, OrvaClass *>, OrvaMethod *> constrained; // (method, C) -> callee
	std::map<std::pair<OrvaClass *, OrvaClass *>, int> interface_offsets;
	std::map<OrvaMethod *, OrvaMethod *> native_wrappers;
	std::map<OrvaMethod *, OrvaMethod *> wrapped_methods; // wrapper -> the method it wraps
	std::map<OrvaMethod *, OrvaMethod *> inner_wrappers; // synchronized method -> inner wrapper
	std::set<OrvaMethod *> inaccessible;
	std::set<OrvaMethod *> declsec;
	std::set<OrvaClass *> needs_cctor;
	std::set<OrvaClass *> init_fails;
	std::map<guint32, OrvaObject *> strings; // ldstr results by user-string index
	std::vector<guint32> ldstr_calls;
	int runtime_class_inits = 0;
	bool tail_calls_supported = true;
	// An intrinsic the stand-in of mini_emit_inst_for_method produces for this method.
	OrvaMethod *intrinsic = nullptr;
};
CallsWorld &f4_world ();
// Resets the tables.
void f4_reset ();

// The allocation helper the stand-in of orva_class_get_allocation_ftn hands out.
extern "C" OrvaObject *f4_alloc_helper (OrvaVTable *vtable);
