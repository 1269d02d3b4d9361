// The image-shape fixture: a direct call to a before-field-init callee without GOT slots, a class
// with a static constructor, a value type's methods (unbox trampolines under "full"), a readonly
// static that an option can fix, and exception clauses.
using System;

namespace A {
	public class B {
		public static readonly int C = Environment.TickCount == -12345 ? 1 : 2;
	}
}

public static class Leaf {
	public static int Twice (int x)
	{
		return x * 2;
	}
}

public class WithCctor {
	static int seed;
	static WithCctor ()
	{
		seed = 5;
	}
	public static int Seed ()
	{
		return seed;
	}
}

public struct Pair {
	public int X, Y;
	public int Sum ()
	{
		return X + Y;
	}
	public override int GetHashCode ()
	{
		return X ^ Y;
	}
}

// A generic type definition: its class info cannot be written.
public class Box<T> {
	public T Value;
}

public class Prog {
	public static int ReadC ()
	{
		return A.B.C;
	}

	static int Guarded (int d)
	{
		try {
			return 10 / d;
		} catch (DivideByZeroException) {
			return -1;
		} finally {
			Leaf.Twice (d);
		}
	}

	public static int Main ()
	{
		if (Leaf.Twice (21) != 42)
			return 1;
		if (WithCctor.Seed () != 5)
			return 2;
		Pair p = new Pair ();
		p.X = 3;
		p.Y = 4;
		if (p.Sum () != 7)
			return 3;
		if (Guarded (0) != -1 || Guarded (5) != 2)
			return 4;
		if (ReadC () != 2)
			return 5;
		return 100;
	}
}
