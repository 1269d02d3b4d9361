// The object-model and exception doubles of the internal-call tests (icall_doubles.cpp).
#pragma once

#include <csetjmp>
#include <string>

#include "metadata/runtime/object-internals.h"

namespace icall_doubles {

// What a raised exception was made of.
struct Raised {
	std::string kind, arg, msg;
	bool has_arg = false;
};

// Where orva_raise_exception jumps; NULL aborts.
extern std::jmp_buf *raise_target;
// The last raised exception.
extern Raised last;
extern int shutdown_calls, thread_exit_calls, suspend_calls, quit_calls, class_init_calls;
extern gboolean try_shutdown_answer;

// The last delegate initialisation.
struct DelegateCall {
	OrvaObject *self, *target;
	gpointer addr;
	OrvaMethod *method;
};
extern DelegateCall delegate_call;

// The last call into managed code through an argument array; the double returns &invoke_call.
struct InvokeCall {
	OrvaMethod *method;
	void *obj;
	OrvaArray *params;
	OrvaObject **exc;
};
extern InvokeCall invoke_call;

OrvaVTable *vtable_of (OrvaClass *klass);
// What a double exception was made of.
Raised describe (OrvaException *ex);
OrvaObject *new_object (OrvaClass *klass, size_t size);
OrvaString *string_from (const char *text);
std::string utf8 (OrvaString *s);

} // namespace icall_doubles

// Runs a statement and yields true when it raised, the exception in icall_doubles::last.
#define ICALL_RAISES(stmt) \
	([&] () -> bool { \
		std::jmp_buf buf_; \
		icall_doubles::raise_target = &buf_; \
		icall_doubles::last = icall_doubles::Raised (); \
		if (setjmp (buf_)) { \
			icall_doubles::raise_target = nullptr; \
			return true; \
		} \
		stmt; \
		icall_doubles::raise_target = nullptr; \
		return false; \
	}())
