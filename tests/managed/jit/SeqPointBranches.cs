// Branches on compares kept in bool locals and array checks in loops, meant to run with
// sequence points: the compare a branch reads is redone after the points between it and its
// bool, and a loop's check of an index below the length keeps only its sign test. Returns 100
// when every result is right.
using System;

public static class SeqPointBranches
{
	static int failures;

	static void Check (string what, long got, long expected)
	{
		if (got != expected) {
			Console.WriteLine (what + ": got " + got + ", expected " + expected);
			failures++;
		}
	}

	// One branch per condition, each on a bool the unoptimised compiler stores and reloads.
	static int Classify (int a, int b, uint ua, uint ub)
	{
		int r = 0;
		if (a == b) r |= 1;
		if (a != b) r |= 2;
		if (a < b) r |= 4;
		if (a <= b) r |= 8;
		if (a > b) r |= 16;
		if (a >= b) r |= 32;
		if (ua < ub) r |= 64;
		if (ua <= ub) r |= 128;
		if (ua > ub) r |= 256;
		if (ua >= ub) r |= 512;
		bool neg = a < 0;
		if (!neg) r |= 1024;
		if ((a & 3) == 0) r |= 2048;
		return r;
	}

	// The same conditions without a branch of the program's own: bits of the differences.
	static int ClassifyArith (int a, int b, uint ua, uint ub)
	{
		long d = (long) a - b, ud = (long) ua - ub;
		int lt = (int) ((ulong) d >> 63), gt = (int) ((ulong) -d >> 63);
		int ult = (int) ((ulong) ud >> 63), ugt = (int) ((ulong) -ud >> 63);
		int eq = 1 - lt - gt;
		int r = eq | (1 - eq) << 1 | lt << 2 | (1 - gt) << 3 | gt << 4 | (1 - lt) << 5;
		r |= ult << 6 | (1 - ugt) << 7 | ugt << 8 | (1 - ult) << 9;
		r |= (1 - (int) ((uint) a >> 31)) << 10;
		r |= (1 - (int) (((uint) (a & 3) | (uint) -(a & 3)) >> 31)) << 11;
		return r;
	}

	// A loop whose test and inner conditions live in bool locals; the last if holds a statement.
	static uint Mix (int n, uint seed)
	{
		uint x = seed, acc = 0;
		for (int i = 0; i < n; i++) {
			x = x * 1103515245u + 12345u;
			uint t = x >> 7;
			if ((t & 3) == 0)
				acc += t * 3;
			else if (t > acc)
				acc = (acc << 1) ^ t;
			else
				acc -= t + (uint) i;
			if ((int) (acc ^ x) < 0)
				acc += (uint) (i >> 2);
		}
		return acc;
	}

	static int Fill (byte[] a, int start)
	{
		int n = 0;
		for (int j = start; j < a.Length; j++) {
			a [j] = 1;
			n++;
		}
		return n;
	}

	// The sieve's inner loop: j starts at i * i, which overflows for a large i.
	static int Mark (bool[] a, int i, int limit)
	{
		int n = 0;
		for (int j = i * i; j <= limit; j += i) {
			a [j] = true;
			n++;
		}
		return n;
	}

	static string Throws (Func<int> f)
	{
		try {
			return "returned " + f ();
		} catch (IndexOutOfRangeException) {
			return "IndexOutOfRange";
		}
	}

	public static int Main ()
	{
		int[] values = { 0, 1, -1, 2, -2, 3, 4, 7, int.MaxValue, int.MinValue, int.MaxValue - 1, int.MinValue + 1, 1000, -1000 };
		foreach (int a in values)
			foreach (int b in values)
				Check ("Classify(" + a + "," + b + ")", Classify (a, b, (uint) a, (uint) b), ClassifyArith (a, b, (uint) a, (uint) b));

		Check ("Mix 1", Mix (1000, 1), 687703956u);
		Check ("Mix 2", Mix (12345, 8), 995956508u);

		byte[] bytes = new byte [10];
		Check ("Fill from 3", Fill (bytes, 3), 7);
		Check ("bytes", bytes [2] * 10 + bytes [3] + bytes [9], 2);
		Check ("Fill from 10", Fill (bytes, 10), 0);
		byte[] fresh = new byte [10];
		Check ("Fill from -3 throws", Throws (() => Fill (fresh, -3)) == "IndexOutOfRange" ? 1 : 0, 1);
		Check ("nothing filled", fresh [0] + fresh [9], 0);

		bool[] marks = new bool [101];
		Check ("Mark 7", Mark (marks, 7, 100), 8);
		Check ("marked", (marks [49] ? 1 : 0) + (marks [98] ? 2 : 0) + (marks [42] ? 4 : 0), 3);
		// 46341 * 46341 is past int.MaxValue: the first index is negative
		Check ("Mark overflowing throws", Throws (() => Mark (marks, 46341, 100)) == "IndexOutOfRange" ? 1 : 0, 1);

		if (failures == 0)
			Console.WriteLine ("ok");
		return failures == 0 ? 100 : 1;
	}
}
