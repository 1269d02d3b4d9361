// What the object model's tests stand in for: the raise hook (recorded, then a jump back into
// the test), the invoke hook (constructors do nothing), finalizer registration, the profiler and
// the JIT-helper registry.
#pragma once

#include <setjmp.h>

#include <map>
#include <string>
#include <vector>

#include "metadata/runtime/object.h"
#include "tests/metadata/types/class-loader/class_fixture.h"

namespace obj_tests {

extern jmp_buf *raise_target;
extern OrvaException *raised;
extern int finalizer_registrations;
extern int profiler_reports;
extern guint32 profiler_events;
// The JIT helpers registered, by name, with their signature text.
extern std::map<std::string, std::string> jit_icalls;
// Requests the collector could not satisfy, with their sizes (the collector's own OOM hook).
extern std::vector<size_t> collector_oom_sizes;

// "Namespace.Name" of the exception's class, "" for NULL.
std::string exception_name (OrvaException *ex);
// The root domain with its pre-allocated out-of-memory exception set; the collector's OOM hook
// recorded.
OrvaDomain *root ();
OrvaClass *fixture_class (const char *name);
OrvaImage *fixture_image ();

} // namespace obj_tests

// Runs stmt expecting it to raise; yields the raised exception (NULL when nothing was raised).
#define RAISED_BY(stmt) \
	([&] () -> OrvaException * { \
		jmp_buf jb; \
		obj_tests::raised = NULL; \
		if (setjmp (jb) == 0) { \
			obj_tests::raise_target = &jb; \
			stmt; \
			obj_tests::raise_target = NULL; \
			return NULL; \
		} \
		obj_tests::raise_target = NULL; \
		return obj_tests::raised; \
	}())

#define NEED_FIXTURE() \
	do { \
		NEED_CORLIB (); \
		if (!obj_tests::fixture_image ()) \
			GTEST_SKIP () << "object fixtures not built"; \
	} while (0)
