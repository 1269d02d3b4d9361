// The assembly's DebuggableAttribute answer that turns inlining off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "metadata/loader/loader.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/loader/assembly.h"
#include "tests/mini/translator_harness.h"

// Checks how orva_assembly_is_jit_optimizer_disabled turns an assembly's attribute blobs into a
// yes or no and keeps the answer on the assembly. The tests steer it through shared globals: the
// attribute class, the list of entries to be read, and a count of lookups. One case needs a null
// class and runs in a child process; the rest go through a table in the parent, each on a fresh
// assembly so that no cached answer carries over.
extern OrvaClass *test_debuggable_class;
extern std::vector<OrvaCustomAttrEntry> test_assembly_attrs;
extern int test_attr_lookups;

namespace {

OrvaAssembly *
fresh_assembly ()
{
	return (OrvaAssembly *) calloc (1, sizeof (OrvaAssembly));
}

void
answer_without_class ()
{
	test_debuggable_class = nullptr;
	static const guchar blob [] = { 0x01, 0x00, 0x00, 0x01, 0x00, 0x00 };
	test_assembly_attrs = { { nullptr, sizeof blob, blob } };
	// The exit code carries the answer to the parent: 0 means not disabled, although the blob
	// alone would say true.
	exit (orva_assembly_is_jit_optimizer_disabled (fresh_assembly ()) ? 1 : 0);
}

TEST (Debuggable, AttributeDecidesAndIsCached)
{
	// The fast style forks without starting the binary again, so the child inherits the parent's
	// state. The child must therefore run before the parent asks its first question.
	GTEST_FLAG_SET (death_test_style, "fast");
	// Looked up once per process: the missing class is tried in a child.
	EXPECT_EXIT (answer_without_class (), testing::ExitedWithCode (0), "");

	harness_init_classes ();
	OrvaClass *k = harness_class ("System.Diagnostics", "DebuggableAttribute", false);
	test_debuggable_class = k;
	OrvaMethodSignature *sig2 = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + 2 * sizeof (OrvaType *));
	sig2->param_count = 2;
	sig2->params [0] = sig2->params [1] = harness_type (ORVA_TYPE_BOOLEAN);
	OrvaMethod *ctor = (OrvaMethod *) calloc (1, sizeof (OrvaMethod));
	ctor->klass = k;
	ctor->signature = sig2;

	// A full blob is the prolog 01 00, one byte for each boolean, and a two-byte count of named
	// arguments. The second boolean decides: 00 01 gives true, 01 00 gives false.
	static const guchar on [] = { 0x01, 0x00, 0x00, 0x01, 0x00, 0x00 };
	static const guchar off [] = { 0x01, 0x00, 0x01, 0x00, 0x00, 0x00 };
	static const guchar shortb [] = { 0x01, 0x00, 0x01 };
	static const guchar noprolog [] = { 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 };
	struct {
		const char *name;
		std::vector<OrvaCustomAttrEntry> attrs;
		bool want;
	} cases [] = {
		{ "(x, true)", { { ctor, sizeof on, on } }, true },
		{ "(x, false)", { { ctor, sizeof off, off } }, false },
		{ "the last one wins", { { ctor, sizeof on, on }, { ctor, sizeof off, off } }, false },
		{ "the last one wins, on", { { ctor, sizeof off, off }, { ctor, sizeof on, on } }, true },
		{ "a short blob counts as none", { { ctor, sizeof shortb, shortb } }, false },
		{ "no prolog counts as none", { { ctor, sizeof noprolog, noprolog } }, false },
		{ "no attribute", {}, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		test_assembly_attrs = c.attrs;
		OrvaAssembly *a = fresh_assembly ();
		EXPECT_EQ (orva_assembly_is_jit_optimizer_disabled (a), c.want);
		EXPECT_TRUE (a->jit_optimizer_disabled_inited);
		// Cached: a second question reads no attributes.
		int before = test_attr_lookups;
		// This blob answers true, so rows that want false would also fail on the value if it were
		// read.
		test_assembly_attrs = { { ctor, sizeof on, on } };
		EXPECT_EQ (orva_assembly_is_jit_optimizer_disabled (a), c.want);
		EXPECT_EQ (test_attr_lookups, before);
		free (a);
	}
	test_assembly_attrs.clear ();
}

} // namespace
