// The Interlocked, Volatile and Thread volatile bodies: results on 8-aligned and misaligned
// 64-bit locations, the comparison rules of the floating-point compare-exchanges, the widths of
// the narrow accessors, and atomicity against other threads at both alignments.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <vector>

#include "metadata/runtime/object-internals.h"
#include "tests/metadata/threads/monitor/monitor_support.h"

extern "C" {
// Add, Increment and Decrement return the value after the operation, while Exchange and
// CompareExchange return the one found before it. The expected results below rest on that
// difference.
gint32 ves_icall_System_Threading_Interlocked_Add_Int (volatile gint32 *, gint32);
gint32 ves_icall_System_Threading_Interlocked_Increment_Int (volatile gint32 *);
gint32 ves_icall_System_Threading_Interlocked_Decrement_Int (volatile gint32 *);
gint32 ves_icall_System_Threading_Interlocked_Exchange_Int (volatile gint32 *, gint32);
// The arguments are location, new value, comparand, and the other compare-exchanges keep this
// order: (&i, 6, 5) stores 6 only if i holds 5.
gint32 ves_icall_System_Threading_Interlocked_CompareExchange_Int (volatile gint32 *, gint32, gint32);
gint64 ves_icall_System_Threading_Interlocked_Add_Long (volatile gint64 *, gint64);
gint64 ves_icall_System_Threading_Interlocked_Increment_Long (volatile gint64 *);
gint64 ves_icall_System_Threading_Interlocked_Decrement_Long (volatile gint64 *);
gint64 ves_icall_System_Threading_Interlocked_Exchange_Long (volatile gint64 *, gint64);
gint64 ves_icall_System_Threading_Interlocked_CompareExchange_Long (volatile gint64 *, gint64, gint64);
gint64 ves_icall_System_Threading_Interlocked_Read_Long (volatile gint64 *);
float ves_icall_System_Threading_Interlocked_Exchange_Single (volatile float *, float);
float ves_icall_System_Threading_Interlocked_CompareExchange_Single (volatile float *, float, float);
double ves_icall_System_Threading_Interlocked_Exchange_Double (volatile double *, double);
double ves_icall_System_Threading_Interlocked_CompareExchange_Double (volatile double *, double, double);
OrvaObject *ves_icall_System_Threading_Interlocked_Exchange_Object (OrvaObject *volatile *, OrvaObject *);
OrvaObject *ves_icall_System_Threading_Interlocked_CompareExchange_T (OrvaObject *volatile *, OrvaObject *, OrvaObject *);
guint8 ves_icall_System_Threading_Thread_VolatileRead1 (volatile guint8 *);
guint16 ves_icall_System_Threading_Thread_VolatileRead2 (volatile guint16 *);
gint64 ves_icall_System_Threading_Thread_VolatileRead8 (volatile gint64 *);
void ves_icall_System_Threading_Thread_VolatileWrite8 (volatile gint64 *, gint64);
double ves_icall_System_Threading_Thread_VolatileReadDouble (volatile double *);
void ves_icall_System_Threading_Thread_VolatileWriteDouble (volatile double *, double);
guint8 ves_icall_System_Threading_Volatile_Read1 (volatile guint8 *);
void ves_icall_System_Threading_Volatile_Write1 (volatile guint8 *, guint8);
guint16 ves_icall_System_Threading_Volatile_Read2 (volatile guint16 *);
void ves_icall_System_Threading_Volatile_Write2 (volatile guint16 *, guint16);
gint64 ves_icall_System_Threading_Volatile_Read8 (volatile gint64 *);
void ves_icall_System_Threading_Volatile_Write8 (volatile gint64 *, gint64);
double ves_icall_System_Threading_Volatile_ReadDouble (volatile double *);
void ves_icall_System_Threading_Volatile_WriteDouble (volatile double *, double);
OrvaObject *ves_icall_System_Threading_Volatile_Read_T (OrvaObject *volatile *);
void ves_icall_System_Threading_Volatile_Write_T (OrvaObject *volatile *, OrvaObject *);
}

namespace {

// An 8-aligned and a misaligned 64-bit location side by side; the guards around the misaligned
// one show stray writes.
struct Locations {
	// The aligned value fills bytes 8 to 15 and the misaligned one bytes 19 to 26, so both have
	// spare bytes of the buffer before and after them.
	alignas (8) unsigned char buffer [32];
	volatile gint64 *aligned () { return (volatile gint64 *) (buffer + 8); }
	// The base is 8-aligned and 19 = 2 * 8 + 3, so this address is not even 4-aligned, and its
	// eight bytes straddle the 8-byte boundary at offset 24.
	volatile gint64 *misaligned () { return (volatile gint64 *) (buffer + 19); }
};

struct Placement {
	const char *name;
	// A pointer to a member function, so each test can create its own Locations and resolve the
	// address with (loc.*pl.at) ().
	volatile gint64 *(Locations::*at) ();
};

const Placement kPlacements [] = {
	{ "aligned", &Locations::aligned },
	{ "misaligned", &Locations::misaligned },
};

// Copies the bytes because dereferencing a misaligned gint64 pointer is undefined in C++. The copy
// is not atomic, so get, put, getd and putd are used only before the worker threads start or after
// they have ended.
gint64
get (volatile gint64 *p)
{
	gint64 v;
	memcpy (&v, (const void *) p, 8);
	return v;
}

void
put (volatile gint64 *p, gint64 v)
{
	memcpy ((void *) p, &v, 8);
}

// Reinterprets the eight stored bytes as a double; no integer-to-double conversion takes place.
double
getd (volatile gint64 *p)
{
	double d;
	memcpy (&d, (const void *) p, 8);
	return d;
}

void
putd (volatile gint64 *p, double d)
{
	memcpy ((void *) p, &d, 8);
}

TEST (Interlocked, LongOperationsGiveTheSameResultsAtBothAlignments)
{
	// The column result is what the call returns and after is what memory holds once it is done.
	// They differ for exchanges, which return the old value, and for writes, whose lambdas return
	// a dummy 0. The lambdas capture nothing, so they convert to the plain function pointer op.
	struct Case {
		const char *name;
		gint64 start;
		gint64 (*op) (volatile gint64 *);
		gint64 result, after;
	};
	const Case cases [] = {
		{ "add", 10, [] (volatile gint64 *p) { return ves_icall_System_Threading_Interlocked_Add_Long (p, 5); }, 15, 15 },
		{ "add carries into the high word", 0xFFFFFFFFLL,
		        [] (volatile gint64 *p) { return ves_icall_System_Threading_Interlocked_Add_Long (p, 1); }, 0x100000000LL,
		        0x100000000LL },
		{ "increment wraps", INT64_MAX, ves_icall_System_Threading_Interlocked_Increment_Long, INT64_MIN, INT64_MIN },
		{ "decrement borrows", 0x100000000LL, ves_icall_System_Threading_Interlocked_Decrement_Long, 0xFFFFFFFFLL,
		        0xFFFFFFFFLL },
		{ "exchange", -1, [] (volatile gint64 *p) { return ves_icall_System_Threading_Interlocked_Exchange_Long (p, 0x123456789ALL); },
		        -1, 0x123456789ALL },
		{ "compare-exchange that matches", 42,
		        [] (volatile gint64 *p) { return ves_icall_System_Threading_Interlocked_CompareExchange_Long (p, -7, 42); }, 42, -7 },
		{ "compare-exchange that differs in the high word", 42,
		        [] (volatile gint64 *p) {
		                // The comparand has the same low word as the stored 42 but a high word of
		                // 1 instead of 0. A body that compared only the low 32 bits would store -7
		                // here.
		                return ves_icall_System_Threading_Interlocked_CompareExchange_Long (p, -7, 42 + (1LL << 32));
		        },
		        42, 42 },
		{ "read", -0x7F00000000000001LL, ves_icall_System_Threading_Interlocked_Read_Long, -0x7F00000000000001LL,
		        -0x7F00000000000001LL },
		{ "volatile read", 0x0102030405060708LL, ves_icall_System_Threading_Volatile_Read8, 0x0102030405060708LL,
		        0x0102030405060708LL },
		{ "volatile write", 1,
		        [] (volatile gint64 *p) { ves_icall_System_Threading_Volatile_Write8 (p, INT64_MIN + 3); return (gint64) 0; },
		        0, INT64_MIN + 3 },
		{ "thread volatile read", -2, ves_icall_System_Threading_Thread_VolatileRead8, -2, -2 },
		{ "thread volatile write", 1,
		        [] (volatile gint64 *p) { ves_icall_System_Threading_Thread_VolatileWrite8 (p, -0x100000001LL); return (gint64) 0; },
		        0, -0x100000001LL },
	};
	for (const Placement &pl : kPlacements) {
		for (const Case &c : cases) {
			Locations loc;
			// The fill has to come before put, which then overwrites only the eight bytes under
			// test and leaves the pattern on both sides as the guard.
			memset (loc.buffer, 0xA5, sizeof loc.buffer);
			volatile gint64 *p = (loc.*pl.at) ();
			put (p, c.start);
			EXPECT_EQ (c.result, c.op (p)) << c.name << ", " << pl.name;
			EXPECT_EQ (c.after, get (p)) << c.name << ", " << pl.name;
			// The neighbouring bytes are buffer [7] and buffer [16] for the aligned location,
			// buffer [18] and buffer [27] for the misaligned one.
			EXPECT_EQ (0xA5, ((unsigned char *) p) [-1]) << c.name << ", " << pl.name;
			EXPECT_EQ (0xA5, ((unsigned char *) p) [8]) << c.name << ", " << pl.name;
		}
	}
}

TEST (Interlocked, DoubleOperationsCompareValuesAtBothAlignments)
{
	for (const Placement &pl : kPlacements) {
		Locations loc;
		volatile gint64 *p = (loc.*pl.at) ();
		// Both pointers name the same eight bytes: d is handed to the functions under test, p to
		// the memcpy helpers.
		volatile double *d = (volatile double *) p;
		putd (p, 0.0);
		// -0.0 equals +0.0 as a value.
		EXPECT_EQ (0.0, ves_icall_System_Threading_Interlocked_CompareExchange_Double (d, 9.0, -0.0)) << pl.name;
		// The stored +0.0 and the comparand -0.0 differ in the sign bit, so finding 9.0 here shows
		// that values were compared, not bits.
		EXPECT_EQ (9.0, getd (p)) << pl.name;
		EXPECT_EQ (9.0, ves_icall_System_Threading_Interlocked_CompareExchange_Double (d, 1.0, 8.0)) << pl.name;
		EXPECT_EQ (9.0, getd (p)) << pl.name;
		// A NaN matches nothing, not even its own bits.
		putd (p, NAN);
		// The call returns the NaN it found and leaves it in place. The check uses isnan because
		// EXPECT_EQ fails on NaN, which is unequal to itself.
		EXPECT_TRUE (isnan (ves_icall_System_Threading_Interlocked_CompareExchange_Double (d, 1.0, NAN))) << pl.name;
		EXPECT_TRUE (isnan (getd (p))) << pl.name;
		// Exchange compares nothing, so it replaces the NaN that the compare-exchange could not.
		EXPECT_TRUE (isnan (ves_icall_System_Threading_Interlocked_Exchange_Double (d, -2.5))) << pl.name;
		EXPECT_EQ (-2.5, getd (p)) << pl.name;
		ves_icall_System_Threading_Volatile_WriteDouble (d, 6.25);
		EXPECT_EQ (6.25, ves_icall_System_Threading_Volatile_ReadDouble (d)) << pl.name;
		ves_icall_System_Threading_Thread_VolatileWriteDouble (d, -1e300);
		EXPECT_EQ (-1e300, ves_icall_System_Threading_Thread_VolatileReadDouble (d)) << pl.name;
	}
}

// The opposite rule to the double version: zeros of different sign do not match, while a NaN
// matches a NaN with the same bits and is replaced.
TEST (Interlocked, SingleCompareExchangeComparesBitPatterns)
{
	volatile float f = 0.0f;
	EXPECT_EQ (0.0f, ves_icall_System_Threading_Interlocked_CompareExchange_Single (&f, 1.0f, -0.0f));
	EXPECT_EQ (0.0f, f);
	// Needed besides the equality check, since -0.0f == 0.0f would also hold if the sign had
	// changed.
	EXPECT_FALSE (signbit (f));
	f = NAN;
	EXPECT_TRUE (isnan (ves_icall_System_Threading_Interlocked_CompareExchange_Single (&f, 2.0f, NAN)));
	EXPECT_EQ (2.0f, f);
	EXPECT_EQ (2.0f, ves_icall_System_Threading_Interlocked_Exchange_Single (&f, -0.5f));
	EXPECT_EQ (-0.5f, f);
}

TEST (Interlocked, IntOperationsWrapAndReturnTheRightValue)
{
	// Each line starts from the value the previous one left: INT32_MAX + 1 wraps to INT32_MIN,
	// minus 1 gives INT32_MAX again, and plus 2 gives INT32_MIN + 1.
	volatile gint32 i = INT32_MAX;
	EXPECT_EQ (INT32_MIN, ves_icall_System_Threading_Interlocked_Increment_Int (&i));
	EXPECT_EQ (INT32_MAX, ves_icall_System_Threading_Interlocked_Decrement_Int (&i));
	EXPECT_EQ (INT32_MIN + 1, ves_icall_System_Threading_Interlocked_Add_Int (&i, 2));
	EXPECT_EQ (INT32_MIN + 1, ves_icall_System_Threading_Interlocked_Exchange_Int (&i, 5));
	// The comparand 4 does not match the stored 5, so 5 is returned and kept; the next call
	// matches and also returns 5, but leaves 6. Only the stored value tells the two outcomes
	// apart.
	EXPECT_EQ (5, ves_icall_System_Threading_Interlocked_CompareExchange_Int (&i, 6, 4));
	EXPECT_EQ (5, i);
	EXPECT_EQ (5, ves_icall_System_Threading_Interlocked_CompareExchange_Int (&i, 6, 5));
	EXPECT_EQ (6, i);
}

TEST (Interlocked, ReferencesAreExchanged)
{
	OrvaObject *a = new_object (), *b = new_object ();
	OrvaObject *volatile slot = NULL;
	EXPECT_EQ (nullptr, ves_icall_System_Threading_Interlocked_Exchange_Object (&slot, a));
	// The comparand is a fresh object that differs from a, so the slot keeps a.
	EXPECT_EQ (a, ves_icall_System_Threading_Interlocked_CompareExchange_T (&slot, b, new_object ()));
	EXPECT_EQ (a, slot);
	EXPECT_EQ (a, ves_icall_System_Threading_Interlocked_CompareExchange_T (&slot, b, a));
	EXPECT_EQ (b, ves_icall_System_Threading_Volatile_Read_T (&slot));
	ves_icall_System_Threading_Volatile_Write_T (&slot, a);
	EXPECT_EQ (a, slot);
}

// One body serves the signed and the unsigned type, so the value comes back at its own width.
TEST (Interlocked, NarrowReadsKeepTheirWidth)
{
	volatile guint8 byte = 200;
	EXPECT_EQ (200, ves_icall_System_Threading_Thread_VolatileRead1 (&byte));
	// 200 has its top bit set, so as a signed byte it is 200 - 256 = -56.
	EXPECT_EQ (-56, (gint8) ves_icall_System_Threading_Thread_VolatileRead1 (&byte));
	EXPECT_EQ (200, ves_icall_System_Threading_Volatile_Read1 (&byte));
	ves_icall_System_Threading_Volatile_Write1 (&byte, 7);
	EXPECT_EQ (7, byte);
	volatile guint16 half = 65000;
	// 65000 is above 32767; a body that sign-extended the result would give 65000 - 65536 = -536.
	EXPECT_EQ (65000, ves_icall_System_Threading_Thread_VolatileRead2 (&half));
	EXPECT_EQ (65000, ves_icall_System_Threading_Volatile_Read2 (&half));
	ves_icall_System_Threading_Volatile_Write2 (&half, 0x8001);
	EXPECT_EQ (0x8001, half);
}

// Runs body (0) to body (count - 1), each on its own attached thread. The closure holds body by
// reference, and callers read the results right after the call, so both rely on the threads having
// ended when the vector is destroyed on return.
void
run_threads (int count, const std::function<void (int)> &body)
{
	std::vector<std::unique_ptr<AttachedThread>> threads;
	for (int t = 0; t < count; t++)
		threads.emplace_back (new AttachedThread ([&body, t] { body (t); }));
}

TEST (Interlocked, ReadNeverSeesHalfOfAnExchange)
{
	for (const Placement &pl : kPlacements) {
		Locations loc;
		volatile gint64 *p = (loc.*pl.at) ();
		// Must precede the threads: leftover bytes in the uninitialised buffer would be counted as
		// a torn value.
		put (p, 0);
		std::atomic<bool> stop{ false };
		std::atomic<int> torn{ 0 };
		run_threads (2, [&] (int t) {
			if (t == 0) {
				// The writer alternates between all bits clear and all bits set, so a read joining
				// halves of two writes, such as 0x00000000FFFFFFFF, is neither 0 nor -1.
				for (int i = 0; i < 100000; i++)
					ves_icall_System_Threading_Interlocked_Exchange_Long (p, i % 2 ? -1 : 0);
				stop = true;
			} else {
				while (!stop) {
					gint64 a = ves_icall_System_Threading_Interlocked_Read_Long (p);
					gint64 b = ves_icall_System_Threading_Volatile_Read8 (p);
					if ((a != 0 && a != -1) || (b != 0 && b != -1))
						torn++;
				}
			}
		});
		EXPECT_EQ (0, torn.load ()) << pl.name;
	}
}

TEST (Interlocked, ConcurrentLongIncrementsAreExact)
{
	const int kThreads = 4, kRounds = 50000;
	for (const Placement &pl : kPlacements) {
		Locations loc;
		volatile gint64 *p = (loc.*pl.at) ();
		// The start is 16 below 2^32, so the additions soon carry into the high word while the
		// threads compete.
		put (p, 0xFFFFFFF0LL);
		run_threads (kThreads, [&] (int t) {
			for (int i = 0; i < kRounds; i++) {
				if (t % 2)
					ves_icall_System_Threading_Interlocked_Increment_Long (p);
				else
					ves_icall_System_Threading_Interlocked_Add_Long (p, 3);
			}
		});
		// Odd threads add 1 and even ones 3, so a pair adds 4 a round: 50000 * 4 * 4 / 2 = 400000
		// in all. The formula needs an even kThreads.
		EXPECT_EQ (0xFFFFFFF0LL + (gint64) kRounds * (1 + 3) * kThreads / 2, get (p)) << pl.name;
	}
}

// Four threads add 1.0 through compare-exchange loops while a fifth keeps taking the whole value
// out with Exchange and adding it back: no update may be lost at either alignment.
TEST (Interlocked, DoubleCompareExchangeAndExchangeLoseNoUpdate)
{
	const int kAdders = 4, kRounds = 20000;
	for (const Placement &pl : kPlacements) {
		Locations loc;
		volatile gint64 *p = (loc.*pl.at) ();
		volatile double *d = (volatile double *) p;
		putd (p, 0.0);
		std::atomic<int> adders_done{ 0 };
		// The first read is only a guess, which the compare-exchange confirms or corrects. If the
		// value went away and came back in between, the exchange still succeeds without harm,
		// because only the current value matters to the sum.
		auto add = [d] (double amount) {
			double seen = ves_icall_System_Threading_Volatile_ReadDouble (d);
			for (;;) {
				double prev = ves_icall_System_Threading_Interlocked_CompareExchange_Double (d, seen + amount, seen);
				// Getting the comparand back means the sum was stored. Otherwise prev is the newer
				// value and becomes the next comparand, with no second read needed. A NaN would
				// never compare equal and the loop would not end.
				if (prev == seen)
					return;
				seen = prev;
			}
		};
		run_threads (kAdders + 1, [&] (int t) {
			if (t < kAdders) {
				for (int i = 0; i < kRounds; i++)
					add (1.0);
				adders_done++;
			} else {
				// The exchange leaves 0.0 and add puts the amount back on top of whatever arrived
				// meanwhile: with 5.0 taken out and 1.0 added by another thread, the result is
				// 6.0. The condition is tested only between rounds, so the thread never ends while
				// holding an amount.
				while (adders_done.load () < kAdders)
					add (ves_icall_System_Threading_Interlocked_Exchange_Double (d, 0.0));
			}
		});
		// The total is 4 * 20000 = 80000, and whole numbers of this size are exact in a double, so
		// exact equality is the right test.
		EXPECT_EQ ((double) kAdders * kRounds, getd (p)) << pl.name;
	}
}

} // namespace
