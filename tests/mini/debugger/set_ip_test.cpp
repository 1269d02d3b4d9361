/* Which sequence point SET_IP may resume at: a target without code, with values on the evaluation
 * stack or in another handler block than the current position would corrupt the frame. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/types/method-header.h"

namespace {

struct Point {
	gint32 il, native, flags;
};

/* A method of 80 IL bytes: try [0, 10) with a catch at [10, 20); try [0, 30) with a finally at
 * [30, 40); try [0, 40) with a filter at [40, 50) and its handler at [50, 60); the body goes on
 * to 80. */
class SetIpTarget : public ::testing::Test {
protected:
	void SetUp () override
	{
		static const Point points [] = {
			{ 0, 0, 0 }, { 5, 8, 0 }, { 12, 20, 0 }, { 15, 24, 0 }, { 35, 40, 0 }, { 45, 50, 0 }, { 55, 60, 0 },
			{ 65, -1, 0 },                   /* its code was optimised away */
			{ 68, 70, 1 },                   /* only after a call, values on the stack */
			{ 70, 72, 1 }, { 70, 76, 0 },    /* after a call, and the line's own point */
			{ 75, 80, 0 },
		};
		int n = (int) (sizeof (points) / sizeof (points [0]));
		info = (OrvaSeqPointInfo *) calloc (1, sizeof (OrvaSeqPointInfo) + n * sizeof (SeqPoint));
		info->len = n;
		for (int i = 0; i < n; ++i) {
			info->seq_points [i].il_offset = points [i].il;
			info->seq_points [i].native_offset = points [i].native;
			info->seq_points [i].flags = points [i].flags;
		}
		header = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
		header->code_size = 80;
		header->num_clauses = 3;
		clauses [0] = { ORVA_EXCEPTION_CLAUSE_NONE, 0, 10, 10, 10, { 0 } };
		clauses [1] = { ORVA_EXCEPTION_CLAUSE_FINALLY, 0, 30, 30, 10, { 0 } };
		clauses [2] = { ORVA_EXCEPTION_CLAUSE_FILTER, 0, 40, 50, 10, { 40 } };
		header->clauses = clauses;
	}
	void TearDown () override
	{
		free (info);
		free (header);
	}
	/* The native offset SET_IP resumes at, -2 when refused. */
	int target (gint64 il, guint32 current)
	{
		SeqPoint *sp = set_ip_target (info, header, il, current);
		return sp ? sp->native_offset : -2;
	}
	OrvaSeqPointInfo *info = nullptr;
	OrvaMethodHeader *header = nullptr;
	OrvaExceptionClause clauses [3];
};

struct Case {
	const char *what;
	gint64 il;
	guint32 current;
	int native; /* -2: refused */
};

TEST_F (SetIpTarget, AcceptsOnlyPointsThatKeepTheFrameSound)
{
	const Case cases [] = {
		{ "back to the start of the body", 0, 75, 0 },
		{ "out of a try into the body", 75, 5, 80 },
		{ "into a try from the body", 5, 75, 8 },
		{ "within one catch", 12, 15, 20 },
		{ "the line's own point beside the one after a call", 70, 75, 76 },
		{ "code optimised away", 65, 75, -2 },
		{ "values on the evaluation stack", 68, 75, -2 },
		{ "into a catch from the body", 15, 75, -2 },
		{ "out of a catch into the body", 75, 15, -2 },
		{ "from a catch into a finally", 35, 15, -2 },
		{ "out of a finally", 75, 35, -2 },
		{ "into a filter from its handler", 45, 55, -2 },
		{ "into a filter's handler from the filter", 55, 45, -2 },
		{ "no point at the offset", 6, 5, -2 },
		{ "negative offset", -1, 5, -2 },
		{ "offset past 32 bits", ((gint64) 1 << 32) + 5, 5, -2 },
	};
	for (const Case &c : cases)
		EXPECT_EQ (target (c.il, c.current), c.native) << c.what;
}

TEST_F (SetIpTarget, NoMapOrNoHeaderRefuses)
{
	EXPECT_EQ (set_ip_target (nullptr, header, 0, 0), nullptr);
	EXPECT_EQ (set_ip_target (info, nullptr, 0, 0), nullptr);
}

} // namespace
