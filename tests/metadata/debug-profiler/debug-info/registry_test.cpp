// The debug-information registry: a method's line entries (IL offset against native offset)
// registered for a domain, and the IL offset of a native offset.
#include <gtest/gtest.h>

#include "metadata/debug-profiler/orva-debug.h"

namespace {

// Only their addresses are used: the registry keys on them.
OrvaDomain *
fake_domain (int i)
{
	static OrvaDomain domains [2];
	return &domains [i];
}

OrvaMethod *
fake_method (int i)
{
	static char methods [4];
	return (OrvaMethod *) &methods [i];
}

void
add (int method, int domain, std::initializer_list<OrvaDebugLineEntry> lines)
{
	OrvaDebugMethodJitInfo jit = {};
	std::vector<OrvaDebugLineEntry> v (lines);
	jit.num_line_numbers = (guint32) v.size ();
	jit.line_numbers = v.data ();
	orva_debug_add_method (fake_method (method), &jit, fake_domain (domain));
}

TEST (DebugRegistry, InertUntilStartedThenMapsNativeOffsetsToIL)
{
	// Before the start nothing is kept or found.
	EXPECT_FALSE (orva_debug_enabled ());
	orva_debug_domain_create (fake_domain (0));
	add (0, 0, { { 0, 0 } });
	EXPECT_EQ (orva_debug_find_method (fake_method (0), fake_domain (0)), nullptr);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (0), 0), -1);

	orva_debug_init (1);
	EXPECT_TRUE (orva_debug_enabled ());
	orva_debug_domain_create (fake_domain (0));
	orva_debug_domain_create (fake_domain (1));

	add (0, 0, { { 0, 0 }, { 5, 12 } });
	add (1, 0, { { 0, 3 }, { 4, 9 } });
	// Recorded in emission order: a block placed after the epilogue (IL 7 at native 40) comes
	// before the epilogue's entry (IL 9, the end of the method, at native 30).
	add (2, 0, { { 0, 0 }, { 2, 10 }, { 7, 40 }, { 9, 30 } });
	struct {
		int method;
		guint32 native;
		gint32 il;
	} cases [] = {
		{ 0, 0, 0 },
		{ 0, 11, 0 },
		{ 0, 12, 5 },
		{ 0, 100, 5 },
		{ 1, 2, -1 },
		{ 1, 3, 0 },
		{ 1, 9, 4 },
		{ 2, 29, 2 },
		{ 2, 30, 9 },
		{ 2, 39, 9 },
		{ 2, 41, 7 },
		{ 3, 0, -1 },
	};
	for (auto &c : cases)
		EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (c.method), fake_domain (0), c.native), c.il)
		        << "method " << c.method << " native " << c.native;

	// Per domain: the other domain knows none of them; a recompiled method's newer record wins.
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (1), 12), -1);
	add (0, 1, { { 3, 0 } });
	add (0, 1, { { 6, 0 } });
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (1), 12), 6);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (0), 12), 5);

	// The record handed out is a copy its caller frees.
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (fake_method (1), fake_domain (0));
	ASSERT_NE (jit, nullptr);
	ASSERT_EQ (jit->num_line_numbers, 2u);
	EXPECT_EQ (jit->line_numbers [1].il_offset, 4u);
	orva_debug_free_method_jit_info (jit);
	orva_debug_free_method_jit_info (nullptr);

	// An unloaded domain's records go with it.
	orva_debug_domain_unload (fake_domain (1));
	orva_debug_domain_create (fake_domain (1));
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (1), 12), -1);
}

// Removing a freed method's record takes the entry out, not just its lines: nothing is found for
// the method afterwards, the other methods and domains keep theirs, and a method placed later at
// the same address sees only its own lines.
TEST (DebugRegistry, RemovedMethodLeavesNoEntry)
{
	orva_debug_remove_method (fake_method (0), fake_domain (0)); // not started: nothing to do
	orva_debug_init (1);
	orva_debug_domain_create (fake_domain (0));
	orva_debug_domain_create (fake_domain (1));
	add (0, 0, { { 0, 0 }, { 5, 12 } });
	add (1, 0, { { 0, 3 } });
	add (0, 1, { { 2, 0 } });

	orva_debug_remove_method (fake_method (0), fake_domain (0));
	orva_debug_remove_method (fake_method (2), fake_domain (0)); // never registered
	orva_debug_remove_method (fake_method (2), fake_domain (1));
	struct {
		int method, domain;
		gboolean found;
	} cases [] = {
		{ 0, 0, FALSE },
		{ 1, 0, TRUE },
		{ 0, 1, TRUE },
		{ 2, 0, FALSE },
	};
	for (auto &c : cases) {
		OrvaDebugMethodJitInfo *jit = orva_debug_find_method (fake_method (c.method), fake_domain (c.domain));
		EXPECT_EQ (jit != nullptr, (bool) c.found) << "method " << c.method << " domain " << c.domain;
		orva_debug_free_method_jit_info (jit);
	}

	add (0, 0, { { 7, 20 } });
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (fake_method (0), fake_domain (0));
	ASSERT_NE (jit, nullptr);
	ASSERT_EQ (jit->num_line_numbers, 1u);
	EXPECT_EQ (jit->line_numbers [0].il_offset, 7u);
	orva_debug_free_method_jit_info (jit);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (0), 12), -1);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (0), 20), 7);
}

} // namespace
