// Random IL through the driver with the test handlers: every translation either fails with
// a kind and a message or passes the verifier, and nothing reads past the code (the IL sits
// before an inaccessible page).
#include <gtest/gtest.h>
#include <random>

#include "metadata/types/class-internals.h"
#include "tests/mini/translator_harness.h"

namespace {

TEST (TranslatorRandom, FailsCleanlyOrVerifies)
{
	TestHandlers h;
	OrvaClass *s = harness_class ("Tests", "R", true);
	// Opcodes the test handlers know, the branch families and a few without handlers.
	static const guint8 alphabet [] = { 0x16, 0x17, 0x18, 0x26, 0x2A, 0x2B, 0x2D, 0x38, 0x45, 0x06,
		0x07, 0x21, 0x7A, 0xFE, 0x24, 0x77, 0x00, 0x01, 0xFF, 0x80 };
	std::mt19937 rng (20261214);
	int verified = 0;
	for (int iter = 0; iter < 1500; ++iter) {
		Translation t;
		// Whole instructions mostly, with short branches nearby and stray bytes now and then.
		int n = 1 + rng () % 10;
		for (int i = 0; i < n; ++i) {
			switch (rng () % 10) {
			case 0: t.il.push_back (0x16); break;
			case 1: t.il.push_back (0x17); break;
			case 2: t.il.push_back (0x26); break;
			case 3: t.il.push_back (0x2A); break;
			case 4: t.il.insert (t.il.end (), { 0x2B, (guint8) (rng () % 4) }); break;
			case 5: t.il.insert (t.il.end (), { 0x2D, (guint8) (rng () % 4) }); break;
			case 6: t.il.push_back (rng () % 2 ? 0x06 : 0x07); break;
			case 7: t.il.insert (t.il.end (), { 0x21, 1, 0, 0, 0, 0, 0, 0, 0 }); break;
			default: t.il.push_back (rng () % 2 ? alphabet [rng () % sizeof alphabet] : (guint8) rng ()); break;
			}
		}
		if (rng () % 3)
			t.il.push_back (0x2A);
		int len = (int) t.il.size ();
		t.guard_page = true;
		t.max_stack = rng () % 5;
		switch (rng () % 3) {
		case 1:
			t.locals = { harness_type (ORVA_TYPE_I4), harness_type (ORVA_TYPE_I8) };
			break;
		case 2:
			t.locals = { &s->byval_arg, harness_type (ORVA_TYPE_I4) };
			break;
		default:
			break;
		}
		if (rng () % 4 == 0) {
			guint32 a = rng () % (len + 2), b = rng () % (len + 2);
			t.clauses = { { (guint32) (rng () % 3), 0, a, b, 1, a } };
		}
		testing::internal::CaptureStderr ();
		int r = t.run ();
		testing::internal::GetCapturedStderr ();
		if (r < 0) {
			EXPECT_NE (t.kind, 0) << "iteration " << iter;
			EXPECT_FALSE (t.message.empty ()) << "iteration " << iter;
		} else {
			++verified;
			ASSERT_TRUE (t.verified) << "iteration " << iter << ": " << t.verify_message;
		}
	}
	EXPECT_GT (verified, 0);
}

} // namespace
