// Delegates: static methods, closed over instances, to virtual methods, generic delegates over
// value types, captured locals, and multicast with removal.
using System;

delegate long Op(long x);

class Box
{
    public int V;
    public Box(int v) { V = v; }
    public virtual long Add(long x) { return x + V; }
    public int Get() { return V; }
}

class BigBox : Box
{
    public BigBox(int v) : base(v) { }
    public override long Add(long x) { return x + V * 100; }
}

static class Delegates
{
    static long trail;
    static long Twice(long x) { trail = trail * 10 + 2; return x * 2; }
    static long Neg(long x) { trail = trail * 10 + 3; return -x; }

    static int Main()
    {
        Check.Section("single");
        Op s = Twice;
        Op c = new Box(5).Add;
        Op v = new BigBox(5).Add;
        Check.R(s(21));
        Check.R(c(1L << 40));
        Check.R(v(1));
        Func<double, double, double> f = (a, b) => a * b + 0.5;
        Check.R(f(3, 4));
        int captured = 7;
        Func<int, int> g = x => x + captured;
        captured = 8;
        Check.R(g(1));
        Check.Section("multicast");
        trail = 0;
        Op m = s;
        m += Neg;
        m += s;
        Check.R(m(5));
        Check.R(trail);
        m -= s;
        trail = 0;
        Check.R(m(5));
        Check.R(trail);
        Check.R(m.GetInvocationList().Length);
        m -= Neg;
        m -= Twice;
        Check.R(m == null);
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        42L, 1099511627781L, 501L, 4623226492472524800L, 9L, 10L,
        232L, -5L, 23L, 2L, 1L,
    };
#endif
}
