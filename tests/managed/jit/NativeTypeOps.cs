// Self-checking: every operator, conversion and constructor of the binding's nint, nuint and
// nfloat against the same computation on int, uint and float, over tables of values that include
// the extremes, zero divisors, NaN and infinities. The JIT turns the operators into
// instructions; with "intrins" off they are calls of the binding's bodies, and both must agree
// with the plain types, results and exceptions alike. Float results pass through a float32
// array element before they are compared, so that only the operation's value is checked, not
// how much precision an intermediate keeps. Main returns 100, or 1 after printing each mismatch.
using System;
using System.Runtime.InteropServices;
using N = System.nint;
using U = System.nuint;
using F = System.nfloat;

class NativeTypeOps
{
    static int failures;

    static void Check(string what, string got, string want)
    {
        if (got != want) {
            Console.WriteLine(what + ": " + got + ", expected " + want);
            failures++;
        }
    }

    // The value of a computation, or the name of the exception it throws.
    static string Run(Func<long> f)
    {
        try {
            return f().ToString();
        } catch (Exception e) {
            return e.GetType().Name;
        }
    }

    static string RunU(Func<ulong> f)
    {
        try {
            return f().ToString();
        } catch (Exception e) {
            return e.GetType().Name;
        }
    }

    static readonly F[] fcell = new F[1];
    static readonly float[] cell = new float[1];

    static string Rounded(F v)
    {
        fcell[0] = v;
        return ((double)fcell[0]).ToString("R");
    }

    static string Rounded(float v)
    {
        cell[0] = v;
        return ((double)cell[0]).ToString("R");
    }

    static readonly int[] ints = { 0, 1, -1, 7, -3, 0x10000, int.MaxValue, int.MinValue };
    static readonly uint[] uints = { 0, 1, 7, 16, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF };
    static readonly int[] shifts = { 0, 1, 5, 31, 32, 33, -1 };
    static readonly float[] floats = { 0f, 1f, -0.75f, 2.5f, 7.5f, 3e38f, float.NaN, float.PositiveInfinity, float.NegativeInfinity };

    static void Signed()
    {
        foreach (int a in ints) {
            N x = a;
            string s = "nint " + a;
            Check(s + " unary +", Run(() => (long)(+x)), Run(() => +a));
            Check(s + " unary -", Run(() => (long)(-x)), Run(() => -a));
            Check(s + " ~", Run(() => (long)(~x)), Run(() => ~a));
            foreach (int sh in shifts) {
                Check(s + " << " + sh, Run(() => (long)(x << sh)), Run(() => a << sh));
                Check(s + " >> " + sh, Run(() => (long)(x >> sh)), Run(() => a >> sh));
            }
            foreach (int b in ints) {
                N y = b;
                string t = s + " op " + b;
                Check(t + " +", Run(() => (long)(x + y)), Run(() => a + b));
                Check(t + " -", Run(() => (long)(x - y)), Run(() => a - b));
                Check(t + " *", Run(() => (long)(x * y)), Run(() => a * b));
                Check(t + " /", Run(() => (long)(x / y)), Run(() => a / b));
                Check(t + " %", Run(() => (long)(x % y)), Run(() => a % b));
                Check(t + " &", Run(() => (long)(x & y)), Run(() => a & b));
                Check(t + " |", Run(() => (long)(x | y)), Run(() => a | b));
                Check(t + " ^", Run(() => (long)(x ^ y)), Run(() => a ^ b));
                string cmp = "" + (x == y) + (x != y) + (x < y) + (x > y) + (x <= y) + (x >= y);
                Check(t + " compare", cmp, "" + (a == b) + (a != b) + (a < b) + (a > b) + (a <= b) + (a >= b));
            }
        }
    }

    static void Unsigned()
    {
        foreach (uint a in uints) {
            U x = a;
            string s = "nuint " + a;
            Check(s + " unary +", RunU(() => (ulong)(+x)), RunU(() => +a));
            Check(s + " unary -", RunU(() => (ulong)(-x)), RunU(() => 0u - a));
            Check(s + " ~", RunU(() => (ulong)(~x)), RunU(() => ~a));
            foreach (int sh in shifts) {
                Check(s + " << " + sh, RunU(() => (ulong)(x << sh)), RunU(() => a << sh));
                Check(s + " >> " + sh, RunU(() => (ulong)(x >> sh)), RunU(() => a >> sh));
            }
            foreach (uint b in uints) {
                U y = b;
                string t = s + " op " + b;
                Check(t + " +", RunU(() => (ulong)(x + y)), RunU(() => a + b));
                Check(t + " -", RunU(() => (ulong)(x - y)), RunU(() => a - b));
                Check(t + " *", RunU(() => (ulong)(x * y)), RunU(() => a * b));
                Check(t + " /", RunU(() => (ulong)(x / y)), RunU(() => a / b));
                Check(t + " %", RunU(() => (ulong)(x % y)), RunU(() => a % b));
                Check(t + " &", RunU(() => (ulong)(x & y)), RunU(() => a & b));
                Check(t + " |", RunU(() => (ulong)(x | y)), RunU(() => a | b));
                Check(t + " ^", RunU(() => (ulong)(x ^ y)), RunU(() => a ^ b));
                string cmp = "" + (x == y) + (x != y) + (x < y) + (x > y) + (x <= y) + (x >= y);
                Check(t + " compare", cmp, "" + (a == b) + (a != b) + (a < b) + (a > b) + (a <= b) + (a >= b));
            }
        }
    }

    static void Floats()
    {
        foreach (float a in floats) {
            F x = a;
            string s = "nfloat " + a;
            Check(s + " unary +", Rounded(+x), Rounded(+a));
            Check(s + " unary -", Rounded(-x), Rounded(-a));
            foreach (float b in floats) {
                F y = b;
                string t = s + " op " + b;
                Check(t + " +", Rounded(x + y), Rounded(a + b));
                Check(t + " -", Rounded(x - y), Rounded(a - b));
                Check(t + " *", Rounded(x * y), Rounded(a * b));
                Check(t + " /", Rounded(x / y), Rounded(a / b));
                Check(t + " %", Rounded(x % y), Rounded(a % b));
                string cmp = "" + (x == y) + (x != y) + (x < y) + (x > y) + (x <= y) + (x >= y);
                Check(t + " compare", cmp, "" + (a == b) + (a != b) + (a < b) + (a > b) + (a <= b) + (a >= b));
            }
        }
    }

    static readonly long[] longs = { 0, -1, 5, 0x100000005L, 0xFFFFFFFFL, 0x80000000L, long.MinValue, long.MaxValue };
    static readonly double[] doubles = { 0.1, -2.5, 1e300, -1e300, 1e-50, 16777217.0, double.NaN };

    static void Conversions()
    {
        foreach (long v in longs) {
            string s = "from " + v;
            Check(s + " to nint", Run(() => (long)(N)v), Run(() => (int)v));
            Check(s + " to nuint", RunU(() => (ulong)(U)(ulong)v), RunU(() => (uint)v));
            Check(s + " new nint", Run(() => (long)new N(v)), Run(() => (int)v));
            Check(s + " new nuint", RunU(() => (ulong)new U((ulong)v)), RunU(() => (uint)v));
            N n;
            n = new N(v);
            U u = new U((ulong)v);
            Check(s + " nint local", Run(() => n), Run(() => (int)v));
            Check(s + " nuint local", RunU(() => u), RunU(() => (uint)v));
        }
        foreach (int a in ints) {
            N x = a;
            string s = "nint " + a;
            Check(s + " to int", Run(() => (int)x), Run(() => a));
            Check(s + " to uint", RunU(() => (uint)x), RunU(() => (uint)a));
            Check(s + " to ulong", RunU(() => (ulong)x), RunU(() => (ulong)a));
            Check(s + " to double", ((double)x).ToString("R"), ((double)a).ToString("R"));
            Check(s + " to nuint and back", Run(() => (N)(U)(int)x), Run(() => a));
            Check(s + " as nuint", RunU(() => (U)a), RunU(() => (uint)a));
        }
        foreach (uint a in uints) {
            U x = a;
            Check("nuint " + a + " to long", Run(() => (long)x), Run(() => (long)a));
            Check("nuint " + a + " to uint", RunU(() => (uint)x), RunU(() => a));
            Check("nuint " + a + " as nint", Run(() => (N)x), Run(() => (int)a));
        }
        foreach (double d in doubles) {
            string s = "from " + d.ToString("R");
            Check(s + " to nfloat", Rounded((F)d), Rounded((float)d));
            Check(s + " new nfloat", Rounded(new F(d)), Rounded((float)d));
            // A variable holds a float32, whatever the precision of the value stored into it.
            F f = new F(d);
            F g = (F)d;
            Check(s + " nfloat locals", ((double)f).ToString("R") + " " + ((double)g).ToString("R"),
                  Rounded((float)d) + " " + Rounded((float)d));
            Check(s + " through double", ((double)(F)d).ToString("R"), ((double)(float)d).ToString("R"));
        }
        foreach (float a in floats) {
            F x = a;
            Check("nfloat " + a + " to float", Rounded((float)x), Rounded(a));
            Check("nfloat " + a + " new", Rounded(new F(a)), Rounded(a));
        }
        Check("int to nfloat", Rounded((F)16777217), Rounded((float)16777217));
    }

    struct Pair
    {
        public N n;
        public U u;
        public F f;
    }

    class Holder
    {
        public N n = 40;
        public static U su = 0xFFFFFFFFu;
    }

    static T Same<T>(T v)
    {
        return v;
    }

    interface IScale
    {
        N Scale(N a, F by);
    }

    class Scaler : IScale
    {
        public N Scale(N a, F by)
        {
            return a * (N)(int)(double)by;
        }
    }

    // C's long and size_t are the word: a native function takes and returns the binding's types
    // as it would int and unsigned int.
    [DllImport("libc.so.6")]
    static extern N labs(N value);
    [DllImport("libc.so.6")]
    static extern U strlen(string s);

    // The binding's types where values are kept and passed: fields, statics, arrays, boxes,
    // generic code, instance members, the calls that stay calls, delegates, interfaces, native
    // functions, and constructors run through reflection, whose bodies store through their this.
    static void Places()
    {
        N n = -6;
        n++;
        n--;
        n--;
        Check("increment and decrement", Run(() => n), "-7");
        F f = 1.5f;
        f++;
        Check("nfloat increment", Rounded(f), "2.5");

        Pair p = new Pair();
        p.n = n;
        p.u = 0x80000000u;
        p.f = f;
        Pair[] ps = new Pair[3];
        ps[2] = p;
        Check("struct fields", Run(() => (long)(ps[2].n + (N)1)) + " " + RunU(() => (ulong)(ps[2].u >> 31)) + " " + Rounded(ps[2].f * (F)2f), "-6 1 5");
        Holder h = new Holder();
        h.n = h.n + (N)2;
        Holder.su = Holder.su - (U)1u;
        Check("class and static fields", Run(() => h.n) + " " + RunU(() => Holder.su), "42 4294967294");

        object o = n;
        Check("box", (o is N) + " " + Run(() => (N)o) + " " + o.Equals((N)(-7)) + " " + o.GetHashCode() + " " + o, "True -7 True -7 -7");
        object of = f;
        Check("nfloat box", Rounded((F)of) + " " + of, "2.5 2.5");
        Check("instance calls", n.ToString() + " " + n.GetHashCode() + " " + n.Equals((N)(-7)), "-7 -7 True");
        Check("generic", Run(() => Same(n)) + " " + RunU(() => Same((U)7u)) + " " + Rounded(Same(f)), "-7 7 2.5");
        var list = new System.Collections.Generic.List<N>();
        for (int i = 0; i < 5; i++)
            list.Add((N)i * (N)i);
        N sum = 0;
        foreach (N v in list)
            sum = sum + v;
        Check("list", Run(() => sum), "30");

        Func<N, N, N> sub = (l, r) => l - r;
        IScale scaler = new Scaler();
        Check("delegate and interface", Run(() => sub(3, 10)) + " " + Run(() => scaler.Scale(-4, (F)3f)), "-7 -12");
        Check("native calls", Run(() => labs(-42)) + " " + Run(() => labs(int.MinValue + 1)) + " " + RunU(() => strlen("word")),
              "42 2147483647 4");

        object viaLong = typeof(N).GetConstructor(new Type[] { typeof(long) }).Invoke(new object[] { 0x100000009L });
        Check("reflected nint constructor", Run(() => (N)viaLong), "9");
        object viaULong = typeof(U).GetConstructor(new Type[] { typeof(ulong) }).Invoke(new object[] { 0x1FFFFFFFFUL });
        Check("reflected nuint constructor", RunU(() => (U)viaULong), "4294967295");
        object viaDouble = typeof(F).GetConstructor(new Type[] { typeof(double) }).Invoke(new object[] { 0.1 });
        Check("reflected nfloat constructor", Rounded((F)viaDouble), Rounded(0.1f));
    }

    // Constant operands, which the optimiser may fold: shift counts beyond the width are masked
    // as the bodies' shifts mask them.
    static void Constants()
    {
        Check("constant shifts", Run(() => (long)((N)1 << 33)) + " " + Run(() => (long)((N)(-64) >> 36)) + " " + RunU(() => (ulong)((U)0x80000000u >> 63)),
              Run(() => 1 << 33) + " " + Run(() => -64 >> 36) + " " + RunU(() => 0x80000000u >> 63));
        Check("constant division", Run(() => (long)((N)(-7) / (N)2)) + " " + RunU(() => (ulong)((U)0xFFFFFFFEu / (U)2u)) + " " + Run(() => (long)((N)(-7) % (N)2)),
              "-3 2147483647 -1");
        Check("constant compare", "" + ((U)0xFFFFFFFFu > (U)1u) + ((N)(-1) > (N)1) + ((F)float.NaN >= (F)0f), "TrueFalseFalse");
    }

    static int Main()
    {
        Signed();
        Unsigned();
        Floats();
        Conversions();
        Places();
        Constants();
        if (failures != 0)
            return 1;
        Console.WriteLine("native type operations ok");
        return 100;
    }
}
