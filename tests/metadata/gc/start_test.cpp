// Collector start-up options. Every case starts the collector in a child process, so the
// parent never starts it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "gc_doubles.h"

namespace {

// Options reach the collector through an environment variable that its start-up reads, so the
// variable must be set before the init call. Cases that start the collector run as death tests and
// judge the child by its exit code and error output. The number parser and the name queries are
// called directly, without a start.
void
start_with (const char *params)
{
	setenv ("ORVA_GC_PARAMS", params, 1);
	orva_gc_base_init ();
}

TEST (GcStartDeathTest, MaxHeapSizeBelow16MbIsRefused)
{
	// 16777215 is one byte below 16 MB, and the leading "other" shows that the option is found
	// behind an unrelated one.
	for (const char *p : { "max-heap-size=16777215", "max-heap-size=15m", "other,max-heap-size=1k" })
		EXPECT_EXIT (start_with (p), testing::ExitedWithCode (1), "^max-heap-size must be at least 16Mb.\n$") << p;
}

TEST (GcStartDeathTest, MaxHeapSizeMustBeANumber)
{
	// 8g is well formed but does not fit a 32-bit size, so it is reported as no number rather than
	// as a wrong size.
	for (const char *p : { "max-heap-size=", "max-heap-size=12q", "max-heap-size=8g", "max-heap-size=k" })
		EXPECT_EXIT (start_with (p), testing::ExitedWithCode (1), "^max-heap-size must be an integer.\n$") << p;
}

TEST (GcStartDeathTest, HeapIsLimitedTo16Mb)
{
	// Accepted; allocating past the limit reaches the out-of-memory hook.
	EXPECT_DEATH (
	        {
		        start_with ("max-heap-size=16m");
		        void **chain = NULL;
		        for (int i = 0; i < 64; i++) {
			        void **b = (void **) orva_gc_alloc_fixed (1024 * 1024, NULL);
			        // Linking each block to the one before keeps them all reachable, so collecting
			        // cannot make room and 64 MB must hit the limit.
			        b [0] = chain;
			        chain = b;
		        }
		        fprintf (stderr, "allocated 64 MB\n");
	        },
	        "Could not allocate");
	// The counterpart: a single 1 MB block still succeeds under the same limit.
	EXPECT_EXIT (
	        {
		        start_with ("max-heap-size=16m");
		        void *b = orva_gc_alloc_fixed (1024 * 1024, NULL);
		        exit (b ? 0 : 2);
	        },
	        testing::ExitedWithCode (0), "");
}

TEST (GcStartDeathTest, ToggleRefTestOptionInstallsItsCallback)
{
	EXPECT_EXIT (
	        {
		        dup2 (2, 1); // the callback prints on standard output
		        start_with ("toggleref-test,other");
		        [] {
			        OrvaObject *o = new_object (&toggle_vtable, ORVA_TOGGLE_REF_STRONG);
			        orva_gc_toggleref_add (o, TRUE);
		        }();
		        orva_gc_collect (0);
		        fflush (stdout);
		        exit (0);
	        },
	        testing::ExitedWithCode (0), "toggleref-cb obj 1\n");
}

TEST (GcStart, NumberRule)
{
	struct Case {
		const char *text;
		bool ok;
		size_t value;
	};
	// Suffixes multiply by powers of 1024 in either case. 3G is 3 * 2^30 and fits 32 bits; 4g is
	// 2^32 and overflows. Leading blanks pass, but anything after the number or its suffix fails.
	const Case cases [] = {
		{ "1k", true, 1024 },
		{ "16m", true, 16777216 },
		{ "3G", true, 3221225472u },
		{ "4g", false, 0 },
		{ "12kb", false, 0 },
		{ " 12", true, 12 },
		{ "12", true, 12 },
		{ "k", false, 0 },
		{ "", false, 0 },
		{ "99999999999", false, 0 },
		{ "12 k", false, 0 },
		{ "12q", false, 0 },
	};
	for (const Case &c : cases) {
		size_t value = 0;
		EXPECT_EQ (c.ok, (bool) orva_gc_parse_environment_string_extract_number (c.text, &value)) << "'" << c.text << "'";
		if (c.ok) {
			EXPECT_EQ (c.value, value) << c.text;
		}
	}
}

TEST (GcStart, NamesOfThisCollector)
{
	EXPECT_STREQ ("boehm", orva_gc_get_gc_name ());
	// The description is an allocated string that the caller must free, unlike the name above.
	char *d = orva_gc_get_description ();
	EXPECT_STREQ ("Included Boehm (with typed GC)", d);
	free (d);
}

} // namespace
