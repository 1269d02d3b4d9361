// Test support for the translator: a compile context for a synthetic method (signature,
// locals, clauses, IL, an initial evaluation stack), a run of the driver with the failure
// kind and message, the verifier after every run, and a canonical text of the IR.
#pragma once

#include <string>
#include <vector>

#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "mini/front-end/method-to-ir.h"
#include "tests/mini/ir_fixture.h"

// Fills the well-known primitive classes (once) so that types map to classes.
void harness_init_classes ();
// A class of the test namespace; value types get valuetype set.
OrvaClass *harness_class (const char *name_space, const char *name, bool valuetype);
// The type of a primitive element-type code.
OrvaType *harness_type (int element_type);

// An image of the given assembly (leaked); NULL gives the shared image of an assembly
// without DebuggableAttribute.
OrvaImage *harness_image (OrvaAssembly *assembly);

struct ClauseSpec {
	guint32 flags, try_offset, try_len, handler_offset, handler_len, filter_offset;
};

struct Translation {
	IrCompile ir;
	std::vector<guint8> il;
	std::vector<OrvaType *> params;
	std::vector<OrvaType *> locals;
	std::vector<ClauseSpec> clauses;
	bool hasthis = false;
	int max_stack = 8;
	// IL at the end of a page followed by an inaccessible page.
	bool guard_page = false;
	// Empty code (no body bytes at all).
	bool empty = false;
	// The assembly may skip verification: access checks are off and unreachable code is
	// translated like the rest.
	bool skip_verification = false;

	// After run().
	int result = 0;
	int kind = 0;
	std::string message;
	bool verified = false;
	std::string verify_message;
	OrvaMethod *method = nullptr;
	OrvaMethodHeader *header = nullptr;

	Translation ();
	~Translation ();
	Translation (const Translation &) = delete;
	Translation &operator= (const Translation &) = delete;

	// Builds the method and the context (args, locals) without translating.
	void prepare ();
	// Runs the driver as the root compile.
	int run ();
	OrvaCompile *cfg () { return ir.cfg; }
	// The block starting at an IL offset (after run), or NULL.
	OrvaBasicBlock *block_at (int offset);
	std::string text ();

private:
	void *page = nullptr;
	bool prepared = false;
};

// What the verification-skip double answers (Translation::run sets it for its run).
extern bool test_skip_verification;

// The canonical IR of a compile: blocks along next_bb renumbered from 0, vregs renumbered by
// first appearance (variables as V<index>), one instruction per line.
std::string canonical_ir (OrvaCompile *cfg);

// Installs the driver's test handlers (br, brtrue, ret, ldloc.0/1) for the lifetime of the
// object; constants and pop are the translator's own.
struct TestHandlers {
	OrvaOpcodeHandler saved [256];
	TestHandlers ();
	~TestHandlers ();
};

// Registers a JIT helper in the test registry with a signature of native ints (idempotent), and
// the helpers that translations of any IL may call (the user break, the profiler's enter hook).
void harness_register_helper (const char *name, gconstpointer func, bool returns_ptr, int nparams);
void harness_register_helpers ();

// One translator fuzz input (see the fuzz target); aborts on a verifier complaint or a failure
// without a kind.
int translator_fuzz_one (const guint8 *data, size_t size);
