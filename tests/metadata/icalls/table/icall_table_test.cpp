// The generated internal-call table read back as the lookup reads it: two binary searches over
// 16-bit offsets into two pools need sorted, in-bounds, consistent arrays.
#include <gtest/gtest.h>

#include <string.h>

#include "icall-table.h"
#include "utils/orva-proclib.h"

extern "C" double ves_icall_System_Math_Sqrt (double);
extern "C" void orva_ArgIterator_IntGetNextArg (void);
extern "C" void orva_decimalDiv (void);
extern "C" int orva_security_core_clr_require_elevated_permissions (void);
extern "C" int ves_icall_System_Security_SecurityManager_get_SecurityEnabled (void);

namespace {

// The names lie end to end in one pool, each closed by a null byte, so an offset is enough to give
// a usable C string without copying.
const char *
class_name (int i)
{
	return icall_type_names_str + icall_type_names_idx [i];
}

// The entry number counts through the whole table and not within one class. The same number
// selects the function in icall_functions.
const char *
method_key (int entry)
{
	return icall_names_str + icall_names_idx [entry];
}

// The entry of a class and method key, or -1.
int
find (const char *klass, const char *key)
{
	// Both searches work on half-open ranges. With 105 classes the first probe is (0 + 105) / 2 =
	// 52, and an empty range means the name is absent.
	int lo = 0, hi = ORVA_ICALL_CLASS_COUNT;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		// The arrays must be sorted in exactly this order, byte by byte and case-sensitive. A
		// table sorted by locale or without regard to case would hide entries from the search.
		int c = strcmp (klass, class_name (mid));
		if (c == 0) {
			// The entries of a class run from its own start up to the start of the next class. The
			// last class needs the extra closing element of icall_type_descs for its end.
			int a = icall_type_descs [mid], b = icall_type_descs [mid + 1];
			while (a < b) {
				int m = (a + b) / 2;
				int d = strcmp (key, method_key (m));
				if (d == 0)
					return m;
				if (d < 0)
					b = m;
				else
					a = m + 1;
			}
			// Class names are unique, so a key missing from this range cannot be found under
			// another class and the search can stop.
			return -1;
		}
		if (c < 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	return -1;
}

TEST (IcallTable, ArraysAreSortedConsistentAndInsideTheirPools)
{
	// The counts are exact, so adding or removing a class or an entry in the table means changing
	// these two numbers as well.
	EXPECT_EQ (ORVA_ICALL_CLASS_COUNT, 105);
	EXPECT_EQ (ORVA_ICALL_ENTRY_COUNT, 674);
	EXPECT_EQ (icall_type_descs [0], 0);
	EXPECT_EQ (icall_type_descs [ORVA_ICALL_CLASS_COUNT], ORVA_ICALL_ENTRY_COUNT);
	// The function array has one more element than there are entries, and that element is null.
	EXPECT_EQ (icall_functions [ORVA_ICALL_ENTRY_COUNT], nullptr);
	EXPECT_EQ (icall_type_names_str [ORVA_ICALL_TYPE_NAMES_SIZE - 1], '\0');
	EXPECT_EQ (icall_names_str [ORVA_ICALL_NAMES_SIZE - 1], '\0');
	for (int i = 0; i < ORVA_ICALL_CLASS_COUNT; i++) {
		SCOPED_TRACE (i);
		// This is an assertion and not an expectation because the comparisons below would
		// otherwise read outside the pool. The final byte is excluded, as it is the last
		// terminator and cannot start a name.
		ASSERT_LT (icall_type_names_idx [i], ORVA_ICALL_TYPE_NAMES_SIZE - 1);
		// Each name starts right after the previous one's terminator.
		if (i > 0) {
			// The comparison is strict, so it rules out duplicates as well as wrong order.
			EXPECT_LT (strcmp (class_name (i - 1), class_name (i)), 0) << class_name (i);
			EXPECT_EQ (icall_type_names_str [icall_type_names_idx [i] - 1], '\0');
		}
		int first = icall_type_descs [i], end = icall_type_descs [i + 1];
		// Each class must own at least one entry, which also forces the start offsets to rise
		// strictly from class to class.
		ASSERT_LT (first, end) << class_name (i) << " has no entries";
		for (int e = first; e < end; e++) {
			ASSERT_LT (icall_names_idx [e], ORVA_ICALL_NAMES_SIZE - 1);
			// Order is required only within a class. The first key of a class may well sort before
			// the last key of the class in front of it.
			if (e > first) {
				EXPECT_LT (strcmp (method_key (e - 1), method_key (e)), 0) << class_name (i) << "::" << method_key (e);
			}
			// The round trip proves that the binary search reaches every entry from its names and
			// lands on the same index, not merely on an equal key elsewhere.
			EXPECT_EQ (find (class_name (i), method_key (e)), e);
		}
	}
}

TEST (IcallTable, EntriesBindTheirFunctions)
{
	// Two keys may share one function, as the two tick rows do. A key may also include a
	// signature, here the empty pair of brackets after IntGetNextArg. A null function still needs
	// an entry that can be found, which is different from a result of -1.
	struct Case {
		const char *klass, *key;
		gconstpointer function;
	} cases [] = {
		{ "System.Diagnostics.Stopwatch", "GetTimestamp", (gconstpointer) &orva_100ns_ticks },
		{ "System.DateTime", "GetTimeMonotonic", (gconstpointer) &orva_100ns_ticks },
		{ "System.ArgIterator", "IntGetNextArg()", (gconstpointer) &orva_ArgIterator_IntGetNextArg },
		{ "Orva.Runtime", "GetNativeStackTrace", NULL }, // written later: NULL
		{ "System.Decimal", "decimalDiv", (gconstpointer) &orva_decimalDiv },
		{ "System.Math", "Sqrt", (gconstpointer) &ves_icall_System_Math_Sqrt },
		{ "System.Security.SecurityManager", "get_RequiresElevatedPermissions",
		        (gconstpointer) &orva_security_core_clr_require_elevated_permissions },
		{ "System.Security.SecurityManager", "get_SecurityEnabled",
		        (gconstpointer) &ves_icall_System_Security_SecurityManager_get_SecurityEnabled },
	};
	for (const Case &c : cases) {
		int e = find (c.klass, c.key);
		// A missing key gives -1, which would index in front of icall_functions, so the test has
		// to stop here.
		ASSERT_GE (e, 0) << c.klass << "::" << c.key;
		EXPECT_EQ (icall_functions [e], c.function) << c.klass << "::" << c.key;
	}
	// Keys the runtime registers itself are not in the table.
	EXPECT_EQ (find ("Orva.Runtime", "orva_runtime_install_handlers"), -1);
	// Keys match only in full. Sqrt is listed without a signature, so the signed spelling misses
	// and a caller must try again without it. The next line does the same for a class name that is
	// a mere prefix of System.Math.
	EXPECT_EQ (find ("System.Math", "Sqrt(double)"), -1);
	EXPECT_EQ (find ("System.Mat", "Sqrt"), -1);
}

} // namespace
