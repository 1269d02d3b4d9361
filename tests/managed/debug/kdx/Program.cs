// Symbols fixture: lambdas, an iterator, nested scopes, a #line region, hidden lines, and a
// partial class spread over two files (Partial1.cs, Partial2.cs).
using System;
using System.Collections.Generic;

static partial class Program
{
	static int total;

	static IEnumerable<int> Countdown (int from)
	{
		for (int i = from; i > 0; i--) {
			int squared = i * i;
			yield return squared;
		}
	}

	static int Scopes (int n)
	{
		int outer = n + 1;
		{
			int inner = outer * 2;
			for (int k = 0; k < n; k++) {
				int deepest = inner + k;
				outer += deepest;
			}
		}
		{
			string other = outer.ToString ();
			outer += other.Length;
		}
		return outer;
	}

	static int Moved (int a)
	{
#line 200 "other.cs"
		int b = a * 3;
		b += 1;
#line hidden
		b += a;
		b -= 2;
#line default
		return b;
	}

	static int Main ()
	{
		int captured = 4;
		Func<int, int> add = x => x + captured;
		Func<int, int> twice = x => {
			int y = x * 2;
			return y;
		};
		foreach (int v in Countdown (3))
			total += add (v);
		total += twice (Scopes (2)) + Moved (5);
		total += FirstHalf () + SecondHalf ();
		return total == 0 ? 1 : 0;
	}
}
