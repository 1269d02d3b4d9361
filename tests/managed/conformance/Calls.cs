// Calls: static and instance, virtual through a hierarchy (overrides, new slots, base calls,
// sealed), recursion (deep and mutual), ref and out arguments, and many arguments of mixed sizes.
using System;

struct Pair
{
    public long A;
    public int B;
    public Pair(long a, int b) { A = a; B = b; }
}

class Shape
{
    protected int id;
    public Shape(int id) { this.id = id; }
    public virtual int Area() { return id; }
    public virtual long Scaled(long f) { return Area() * f; }
    public int Plain() { return id * 2; }
    public virtual string Name() { return "shape"; }
}

class Square : Shape
{
    public Square(int id) : base(id) { }
    public override int Area() { return id * id; }
    public override string Name() { return "square" + base.Name(); }
}

sealed class Cube : Square
{
    public Cube(int id) : base(id) { }
    public override int Area() { return base.Area() * id; }
    public override long Scaled(long f) { return base.Scaled(f) + 1; }
}

class Hidden : Square
{
    public Hidden(int id) : base(id) { }
    public new virtual int Area() { return -1; }
}

class Calls
{
    static long Many(byte a, sbyte b, short c, ushort d, int e, uint f, long g, ulong h, float i, double j,
                     Pair k, char l, bool m, int n, long o, double p, byte q, Pair r, float s, long t)
    {
        double sum = a + b + c + d + e + f + g + (long)h + i + j + k.A + k.B + l + (m ? 1 : 0) + n + o + p + q + r.A + r.B + s + t;
        return (long)sum ^ (a << 1) ^ ((long)b << 9) ^ ((long)c << 17) ^ (g << 3) ^ t;
    }

    static int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }
    static bool Even(int n) { return n == 0 ? true : Odd(n - 1); }
    static bool Odd(int n) { return n == 0 ? false : Even(n - 1); }
    static int Deep(int n) { return n == 0 ? 0 : 1 + Deep(n - 1); }

    static void Swap(ref long a, ref long b) { long t = a; a = b; b = t; }
    static bool Split(long v, out int hi, out uint lo, ref Pair p)
    {
        hi = (int)(v >> 32);
        lo = (uint)v;
        p.A += v;
        p.B++;
        return v < 0;
    }

    static int Sum(params int[] xs)
    {
        int s = 0;
        foreach (int x in xs)
            s = s * 7 + x;
        return s;
    }

    int field = 5;
    int Instance(int x) { return field * x; }

    static int Main()
    {
        Check.Section("static and instance");
        Check.R(new Calls().Instance(7));
        Check.R(Sum());
        Check.R(Sum(1));
        Check.R(Sum(1, 2, 3, 4, 5, 6, 7, 8, 9));
        Check.Section("virtual");
        Shape[] shapes = { new Shape(3), new Square(3), new Cube(3), new Hidden(3) };
        foreach (Shape s in shapes) {
            Check.R(s.Area());
            Check.R(s.Scaled(1000000007));
            Check.R(s.Plain());
            Check.R(s.Name().Length);
        }
        Check.R(new Hidden(4).Area());
        Check.R(((Square)new Hidden(4)).Area());
        Check.Section("recursion");
        Check.R(Fib(20));
        Check.R(Even(1001));
        Check.R(Deep(20000));
        Check.Section("ref and out");
        long x = 1, y = -2;
        Swap(ref x, ref y);
        Check.R(x);
        Check.R(y);
        Pair p = new Pair(5, 6);
        int hi;
        uint lo;
        Check.R(Split(-4294967297, out hi, out lo, ref p));
        Check.R(hi);
        Check.R(lo);
        Check.R(p.A);
        Check.R(p.B);
        Check.Section("many arguments");
        Check.R(Many(200, -100, -30000, 60000, int.MinValue, uint.MaxValue, long.MinValue + 5, ulong.MaxValue, 1.5f, -2.25,
                     new Pair(1L << 40, -7), 'x', true, 12345, -9876543210, 0.125, 1, new Pair(-1, 1), -0.5f, 3));
        Check.R(Many(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, new Pair(), '\0', false, 0, 0, 0, 0, new Pair(), 0, 0));
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        35L, 0L, 1L, 7846533L, 3L, 3000000021L,
        6L, 5L, 9L, 9000000063L, 6L, 11L,
        27L, 27000000190L, 6L, 11L, 9L, 9000000063L,
        6L, 11L, -1L, 16L, 6765L, 0L,
        20000L, -2L, 1L, 1L, -2L, 4294967295L,
        -4294967292L, 7L, -9223370948733886021L, 0L,
    };
#endif
}
