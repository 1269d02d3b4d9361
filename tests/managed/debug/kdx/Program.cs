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

	static int F (int k)
	{
		return k + 1;
	}

	// Lines whose IL runs past what one step of the line program covers.
	static int Long (int a)
	{
		int medium = F (a) + F (2) + F (3) + F (4) + F (5) + F (6) + F (7) + F (8) + F (9) + F (10);
		int longer = F (a) + F (2) + F (3) + F (4) + F (5) + F (6) + F (7) + F (8) + F (9) + F (10) + F (11) + F (12)
		        + F (13) + F (14) + F (15) + F (16) + F (17) + F (18) + F (19) + F (20) + F (21) + F (22);
		return medium + longer;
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
		total += FirstHalf () + SecondHalf () + Long (1);
		return total == 0 ? 1 : 0;
	}
}
