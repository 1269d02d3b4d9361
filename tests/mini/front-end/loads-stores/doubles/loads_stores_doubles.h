// Doubles of the services the front end's value-type copies, loads and stores, entry code and
// call checks use before their owners provide them (class loading by token, fields, security,
// generic sharing, thread-local reads, the debugger and profiler hooks). A test sets what it
// needs in f3() and calls f3_reset() first.
#pragma once

#include <map>
#include <vector>

#include "metadata/types/class-internals.h"
#include "mini/front-end/method-to-ir-security.h"
#include "mini/front-end/method-to-ir.h"

struct LoadsStoresWorld {
	std::map<guint32, OrvaClass *> classes_by_token; // orva_class_get_full, wrapper data
	std::map<OrvaClass *, std::vector<OrvaClassField>> fields;
	int security_mode = 0;
	OrvaSecurityManager *secman = nullptr;
	bool has_declsec = false;
	OrvaDeclSecurityActions demands = {};
	guint32 linkdemand_result = 0;
	bool platform_image = true;
	OrvaMethod *wrapped = nullptr; // orva_marshal_method_from_wrapper
	bool method_sharable = false, sharing_enabled = false, context_sharable = false;
	int breakpoint_id = 0;
	bool tls_lmf = false; // mini_tls_get_supported (key 3)
	bool lmf_intrinsic = false, lmf_addr_intrinsic = false, domain_intrinsic = false;
};
LoadsStoresWorld &f3 ();
void f3_reset ();

// The JIT helpers the front end calls by address, registered with signatures in the test
// registry (idempotent).
void f3_register_helpers ();

extern "C" {
void orva_debugger_agent_user_break (void);
void orva_profiler_method_enter (OrvaMethod *method);
}
