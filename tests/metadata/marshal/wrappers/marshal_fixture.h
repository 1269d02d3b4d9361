// Shared set-up of the marshalling tests: the core library, the C# fixture, method lookup and
// the structural checks every built wrapper must pass.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "metadata/types/class-setup.h"
#include "metadata/marshal/marshal.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/opcodes.h"
#include "metadata/types/type-records.h"
#include "tests/metadata/types/class-loader/class_fixture.h"

namespace marshal_tests {

struct RegisteredHelper {
	std::string name;
	gconstpointer func;
	OrvaMethodSignature *sig;
	bool no_wrapper;
};
std::vector<RegisteredHelper> &registered_helpers ();
extern std::atomic<int> icall_lookups;
extern gint32 interruption_flag;

// The fixture assembly's image, or NULL when it was not built.
OrvaImage *fixture_image ();
OrvaClass *fixture_class (const char *name);
OrvaMethod *fixture_method (const char *klass, const char *name, int params = -1);

// Decodes the wrapper's IL instruction by instruction: the lengths add up to the code size,
// every wrapper token resolves and the basic-block splitter accepts the body. Returns the
// opcode names in order, each followed by its resolved operand where it has one.
std::vector<std::string> check_wrapper (OrvaMethod *wrapper);
// The wrapper's IL through the metadata disassembler, wrapper tokens shown by what they name.
std::string disassemble (OrvaMethod *wrapper);

} // namespace marshal_tests

#define NEED_FIXTURE() \
	do { \
		NEED_CORLIB (); \
		if (!marshal_tests::fixture_image ()) \
			GTEST_SKIP () << "marshalling fixture not built"; \
	} while (0)
