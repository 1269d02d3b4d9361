// Doubles of the services the front end's call emission, branches and generic-sharing lookups
// call before their owners provide them. Each file of this folder stands for one owner; the
// folder is an archive, so a double is linked only while the real service is missing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"

// Back end: calls seen by the argument lowering, and what it reports.
struct CallLoweringLog {
	std::vector<OrvaCallInst *> calls;
	std::vector<OrvaInst *> last_ins_at_call; // the block's last instruction when lowering ran
	std::vector<OrvaInst *> setret_values;
	bool vret_in_reg = false;
};
CallLoweringLog &call_lowering_log ();

// Type system: method lookups by (class, name), value sizes, vtables, IMT slots.
std::map<std::pair<OrvaClass *, std::string>, OrvaMethod *> &test_methods_by_name ();
std::map<OrvaClass *, int> &test_value_sizes ();
std::map<OrvaClass *, OrvaVTable *> &test_vtables ();
std::map<OrvaMethod *, int> &test_imt_slots ();

// JIT core: context-used masks of classes, mrgctx lookups, objects kept alive, the wrapper
// information subtype of wrappers.
std::map<OrvaClass *, int> &test_context_used ();
std::vector<OrvaObject *> &test_kept_alive ();
extern guint32 test_wrapper_subtype;
extern int test_mrgctx_lookups;

extern "C" OrvaObject *orva_thread_get_undeniable_exception (void);
