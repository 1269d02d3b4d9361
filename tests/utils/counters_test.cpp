// Counters: registration, sampling, the dump text and the resource limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <utils/orva-counters.h>

namespace {

// Captures what orva_counters_dump writes in a memory stream. text and size are dependable only
// after fclose, so the stream is closed before the result is built; the buffer then belongs to
// this function, which frees it after copying.
std::string
dump (int sections)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *f = open_memstream (&text, &size);
	orva_counters_dump (sections, f);
	fclose (f);
	std::string result (text, size);
	free (text);
	return result;
}

class CountersTest : public testing::Test {
protected:
	// Start from an empty registry, so that the positions a test reads from a walk are those of
	// its own registrations, in the order it made them.
	void SetUp () override { orva_counters_cleanup (); }
	void TearDown () override
	{
		orva_counters_cleanup ();
		// Switch the sections off as well: DumpText expects an empty dump before it enables
		// anything.
		orva_counters_enable (0);
	}
};

// Walk callback that gathers the counters in walk order; returning TRUE keeps the walk going,
// where stop_after_first ends it with FALSE.
gboolean
collect (OrvaCounter *counter, gpointer data)
{
	static_cast<std::vector<OrvaCounter *> *> (data)->push_back (counter);
	return TRUE;
}

gboolean
stop_after_first (OrvaCounter *, gpointer data)
{
	++*static_cast<int *> (data);
	return FALSE;
}

// Counters are registered with the addresses of these variables and read them when sampled.
gint32 int_value = -7;
// Above 2147483647, so a dump that treated it as signed would print -294967296.
guint32 uint_value = 4000000000u;
gssize word_value = -12;
gint64 long_value = 123456789012LL;
// Counts in units of 100 ns: 123456 / 10000 = 12.3456, which the dump prints as 12.35 ms.
gint64 time_value = 123456;
guint64 ulong_value = 18000000000000000000ULL;
double double_value = 0.5;
// Microseconds, unlike time_value: 1500 / 1000 is dumped as 1.50 ms.
gint64 interval_value = 1500;
// String counters are given the address of this pointer, not of the text. The text has 20
// characters, more than fit the size of 8 it is registered with, which forces a cut.
const char *string_value = "twenty characters!!!";
const char *null_string = nullptr;

gint64
long_callback ()
{
	return 99;
}

const char *
string_callback ()
{
	return "cb";
}

} // namespace

// The system counters are added by the first walk of the process and never again (the flag
// survives cleanup), so this test comes first: it makes the first walk.
TEST_F (CountersTest, SystemCountersAreAddedOnceByTheFirstWalk)
{
	std::vector<OrvaCounter *> first, second;
	orva_counters_foreach (collect, &first);
	orva_counters_foreach (collect, &second);
	ASSERT_EQ (first.size (), 10u);
	EXPECT_EQ (second.size (), 10u);
	struct {
		const char *name;
		guint32 type;
	} expected [] = {
		{ "User Time", 0x12004083 },
		{ "System Time", 0x12004083 },
		{ "Total Time", 0x12004083 },
		{ "Working Set", 0x41004083 },
		{ "Private Bytes", 0x41004083 },
		{ "Virtual Bytes", 0x41004083 },
		{ "Page Faults", 0x13004083 },
		{ "CPU Load Average - 1min", 0x44004085 },
		{ "CPU Load Average - 5min", 0x44004085 },
		{ "CPU Load Average - 15min", 0x44004085 },
	};
	for (size_t i = 0; i < 10; ++i) {
		EXPECT_STREQ (first [i]->name, expected [i].name);
		EXPECT_EQ (first [i]->type, expected [i].type) << expected [i].name;
		EXPECT_EQ (first [i]->size, 8);
	}
	gint64 working_set = 0;
	EXPECT_EQ (orva_counters_sample (first [3], &working_set, 8), 8);
	EXPECT_GT (working_set, 0);
	int calls = 0;
	orva_counters_foreach (stop_after_first, &calls);
	EXPECT_EQ (calls, 1);
}

TEST_F (CountersTest, RegistrationAddsMonotonicWhenNoVarianceGiven)
{
	int value = 0;
	orva_counters_register ("plain", 0x100, &value);
	orva_counters_register ("variable", ORVA_COUNTER_JIT | ORVA_COUNTER_VARIABLE | ORVA_COUNTER_LONG, &value);
	orva_counters_register_with_size ("negative", ORVA_COUNTER_JIT | ORVA_COUNTER_STRING, &value, -5);
	std::vector<OrvaCounter *> all;
	orva_counters_foreach (collect, &all);
	// At least three, not exactly: run on its own, this test makes the first walk of the process,
	// which adds the system counters too.
	ASSERT_GE (all.size (), 3u);
	// Registered as 0x100 with no variance bits, the counter gains 0x10000000, the monotonic bit.
	// The second one names VARIABLE and keeps it.
	EXPECT_EQ (all [0]->type, 0x10000100u);
	EXPECT_STREQ (orva_counter_get_name (all [0]), "plain");
	EXPECT_EQ (orva_counter_get_type (all [0]), ORVA_COUNTER_INT);
	EXPECT_EQ (orva_counter_get_section (all [0]), ORVA_COUNTER_JIT);
	EXPECT_EQ (orva_counter_get_variance (all [0]), ORVA_COUNTER_MONOTONIC);
	EXPECT_EQ (orva_counter_get_size (all [0]), 4);
	EXPECT_EQ (orva_counter_get_variance (all [1]), ORVA_COUNTER_VARIABLE);
	EXPECT_EQ (orva_counter_get_size (all [1]), 8);
	EXPECT_EQ (orva_counter_get_size (all [2]), 0);
	// Without an explicit size the size has to come from the type, and type 9 has none, so
	// registration aborts; Sampling registers the same type with a size and gets through.
	// EXPECT_DEATH runs the statement in a child process, so this process goes on.
	EXPECT_DEATH (orva_counters_register ("bad", 0x109, &value), "\\* Assertion: should not be reached at .*:[0-9]+");
}

TEST_F (CountersTest, Sampling)
{
	orva_counters_register ("int", ORVA_COUNTER_RUNTIME | ORVA_COUNTER_INT, &int_value);
	orva_counters_register_with_size ("str", ORVA_COUNTER_RUNTIME | ORVA_COUNTER_STRING, &string_value, 8);
	orva_counters_register_with_size ("null", ORVA_COUNTER_RUNTIME | ORVA_COUNTER_STRING, &null_string, 8);
	// With ORVA_COUNTER_CALLBACK the pointer is a function to call for the value, not the address
	// of the value.
	orva_counters_register ("cb", ORVA_COUNTER_RUNTIME | ORVA_COUNTER_LONG | ORVA_COUNTER_CALLBACK, (gpointer) long_callback);
	orva_counters_register_with_size ("cbstr", ORVA_COUNTER_RUNTIME | ORVA_COUNTER_STRING | ORVA_COUNTER_CALLBACK,
	        (gpointer) string_callback, 4);
	orva_counters_register_with_size ("badtype", ORVA_COUNTER_RUNTIME | 9, &int_value, 4);
	std::vector<OrvaCounter *> c;
	orva_counters_foreach (collect, &c);

	char buf [16];
	EXPECT_EQ (orva_counters_sample (c [0], buf, 3), -1);
	EXPECT_EQ (orva_counters_sample (c [0], buf, 4), 4);
	EXPECT_EQ (*(gint32 *) buf, -7);

	// Fill the buffer first, so that the terminating zero can only come from the sampler: size 8
	// gives 7 characters and the zero.
	memset (buf, 'x', sizeof buf);
	EXPECT_EQ (orva_counters_sample (c [1], buf, 7), -1);
	EXPECT_EQ (orva_counters_sample (c [1], buf, 16), 8);
	EXPECT_STREQ (buf, "twenty ");

	memset (buf, 'x', sizeof buf);
	EXPECT_EQ (orva_counters_sample (c [2], buf, 16), 0);
	EXPECT_EQ (buf [0], 'x') << "a null string leaves the buffer alone";

	EXPECT_EQ (orva_counters_sample (c [3], buf, 8), 8);
	EXPECT_EQ (*(gint64 *) buf, 99);
	// The result is the registered size 4, not the 3 bytes that the text and its zero take.
	EXPECT_EQ (orva_counters_sample (c [4], buf, 16), 4);
	EXPECT_STREQ (buf, "cb");
	EXPECT_EQ (orva_counters_sample (c [5], buf, 16), -1);
}

TEST_F (CountersTest, DumpText)
{
	EXPECT_EQ (dump (-1), "") << "nothing registered";
	orva_counters_register ("Int counter", ORVA_COUNTER_JIT | ORVA_COUNTER_INT, &int_value);
	orva_counters_register ("Uint counter", ORVA_COUNTER_JIT | ORVA_COUNTER_UINT, &uint_value);
	orva_counters_register ("Word counter", ORVA_COUNTER_JIT | ORVA_COUNTER_WORD, &word_value);
	orva_counters_register ("Long counter", ORVA_COUNTER_JIT | ORVA_COUNTER_LONG, &long_value);
	orva_counters_register ("Time counter", ORVA_COUNTER_GC | ORVA_COUNTER_LONG | ORVA_COUNTER_TIME, &time_value);
	orva_counters_register ("Ulong counter", ORVA_COUNTER_GC | ORVA_COUNTER_ULONG, &ulong_value);
	orva_counters_register ("Double counter", ORVA_COUNTER_GC | ORVA_COUNTER_DOUBLE, &double_value);
	orva_counters_register ("Interval counter", ORVA_COUNTER_GC | ORVA_COUNTER_TIME_INTERVAL, &interval_value);
	orva_counters_register_with_size ("String counter", ORVA_COUNTER_METADATA | ORVA_COUNTER_STRING, &string_value, 8);
	orva_counters_register ("Sizeless string", ORVA_COUNTER_METADATA | ORVA_COUNTER_STRING, &string_value);
	// One counter with two section bits is listed under both headings.
	orva_counters_register ("Both sections", ORVA_COUNTER_JIT | ORVA_COUNTER_METADATA | ORVA_COUNTER_INT, &int_value);

	EXPECT_EQ (dump (-1), "") << "no section enabled";
	orva_counters_enable (ORVA_COUNTER_JIT | ORVA_COUNTER_GC | ORVA_COUNTER_SECURITY | ORVA_COUNTER_MONOTONIC);
	// JIT is enabled too, but a section must be both enabled and asked for in the call to be
	// printed.
	EXPECT_EQ (dump (ORVA_COUNTER_GC), "\nGC statistics\n"
	                                   "Time counter                        : 12.35 ms\n"
	                                   "Ulong counter                       : 18000000000000000000\n"
	                                   "Double counter                      : 0.5000\n"
	                                   "Interval counter                    : 1.50 ms\n");
	orva_counters_enable (-1);
	// Runtime and System may hold counters of other tests of this process: leave them out.
	EXPECT_EQ (dump (0x10000700), "\nJIT statistics\n"
	                              "Int counter                         : -7\n"
	                              "Uint counter                        : 4000000000\n"
	                              "Word counter                        : -12\n"
	                              "Long counter                        : 123456789012\n"
	                              "Both sections                       : -7\n"
	                              "\nGC statistics\n"
	                              "Time counter                        : 12.35 ms\n"
	                              "Ulong counter                       : 18000000000000000000\n"
	                              "Double counter                      : 0.5000\n"
	                              "Interval counter                    : 1.50 ms\n"
	                              "\nMetadata statistics\n"
	                              "String counter                      : twenty \n"
	                              "Sizeless string                     : (null)\n"
	                              "Both sections                       : -7\n");
	EXPECT_EQ (dump (ORVA_COUNTER_SECURITY), "") << "enabled, selected, but nothing registered";
}

namespace {
struct LimitCall {
	int kind;
	guint32 value;
	int is_soft;
};
// The limit callback has no user data argument, so its calls are recorded in this global, which
// the test clears between checks.
std::vector<LimitCall> limit_calls;
void
on_limit (int kind, guint32 value, int is_soft)
{
	limit_calls.push_back ({ kind, value, is_soft });
}
} // namespace

TEST_F (CountersTest, ResourceLimits)
{
	limit_calls.clear ();
	orva_runtime_resource_set_callback (nullptr);
	orva_runtime_resource_check_limit (0, 100);
	EXPECT_TRUE (limit_calls.empty ()) << "no callback, nothing happens";

	// Kind 3 is not accepted, and neither is a hard limit of 5 below a soft limit of 10.
	EXPECT_FALSE (orva_runtime_resource_limit (3, 1, 2));
	EXPECT_FALSE (orva_runtime_resource_limit (0, 10, 5));
	orva_runtime_resource_set_callback (on_limit);
	orva_runtime_resource_check_limit (1, 1); // initial limits 0: over the hard limit
	ASSERT_EQ (limit_calls.size (), 1u);
	EXPECT_EQ (limit_calls [0].is_soft, 0);

	limit_calls.clear ();
	EXPECT_TRUE (orva_runtime_resource_limit (0, 10, 20));
	// With soft 10 and hard 20 both comparisons are strict: 10 reports nothing and 20 is still
	// only a soft hit. Above the hard limit there is one call, the hard one, not two. 0xffffffff
	// has to be compared unsigned; as a signed number it would be -1 and under both limits.
	struct {
		guint32 value;
		int calls, is_soft;
	} cases [] = { { 15, 1, 1 }, { 25, 1, 0 }, { 10, 0, 0 }, { 20, 1, 1 }, { 0xffffffffu, 1, 0 } };
	for (auto &c : cases) {
		limit_calls.clear ();
		orva_runtime_resource_check_limit (0, c.value);
		ASSERT_EQ ((int) limit_calls.size (), c.calls) << c.value;
		if (c.calls) {
			EXPECT_EQ (limit_calls [0].kind, 0);
			EXPECT_EQ (limit_calls [0].value, c.value);
			EXPECT_EQ (limit_calls [0].is_soft, c.is_soft) << c.value;
		}
	}
	orva_runtime_resource_set_callback (nullptr);
}
