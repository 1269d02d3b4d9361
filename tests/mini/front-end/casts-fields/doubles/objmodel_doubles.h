// Doubles of the services the type checks, casts, boxing and field accesses call: the class
// loader's token lookups, the type system's vtables and static data, class constructors, the
// allocation emitter, write barriers, the cast wrappers and the inline thread-local reads. Each
// answers from the world below, which a test fills and resets; an empty world finds nothing
// (the translator fuzz target uses it that way).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/front-end/method-to-ir-objmodel.h"

struct ObjModelWorld {
	std::map<guint32, OrvaClass *> classes; // type tokens
	std::map<guint32, std::pair<OrvaClassField *, OrvaClass *>> fields; // field tokens
	std::set<OrvaClassField *> inaccessible;
	std::set<OrvaClass *> nullable;
	std::set<OrvaClass *> has_cctor;
	std::set<OrvaClassField *> special;
	std::map<OrvaVTable *, void *> static_data;
	std::map<std::pair<OrvaClass *, std::string>, OrvaClassField *> fields_by_name;
	std::map<OrvaClassField *, void *> readonly_overrides;
	OrvaException *cctor_exception = nullptr;
	std::vector<OrvaVTable *> cctors_run;
	int allocs = 0;
	bool alloc_fails = false;
	std::vector<std::pair<OrvaInst *, OrvaInst *>> barriers;
	OrvaMethod *castclass_cache = nullptr, *isinst_cache = nullptr;
	std::map<OrvaClass *, OrvaMethod *> castclass_wrappers, isinst_wrappers;
	bool tls = true;
	OrvaClass *thread_class = nullptr;
	std::set<OrvaClass *> gsharedvt; // classes the value-type-sharing test reports
	std::vector<OrvaMethod *> inlined; // forced inlines asked for
	int inline_cost = 7; // what the inline double returns (0: refused)
	int roots_registered = 0, roots_deregistered = 0;
	char *root = nullptr;
};

ObjModelWorld &objw ();
void objw_reset ();

// The helpers generated code calls, by address (registered as JIT helpers by tests).
extern "C" OrvaObject *test_alloc_helper (void);
