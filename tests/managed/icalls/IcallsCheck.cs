// Self-checking: the string constructors (redirected to CreateString), __arglist, Array and
// Buffer, Enum and ValueType equality, Math edges compared by bit pattern, array clones, identity
// hashes across a collection and Activator's constructor calls. Returns 100 on success, otherwise
// the number of the failed case.
using System;
using System.Runtime.CompilerServices;

public static class IcallsCheck
{
    enum Small : short { A = 1, B = 2 }
    enum Unsigned : uint { A = 1 }
    enum Long : long { A = 1 }

    struct Pair
    {
        public double X;
        public string Name;
    }

    class NoDefault
    {
        public NoDefault(int x) { }
    }

    class Holder<T>
    {
        public static int Made;
        public T Value;
        public Holder() { Made++; }
    }

    abstract class Shape
    {
        public Shape() { }
        public abstract int Area();
    }

    class Throws
    {
        public Throws() { throw new InvalidOperationException("ctor"); }
    }

    static int Sum(__arglist)
    {
        ArgIterator it = new ArgIterator(__arglist);
        int total = 0;
        while (it.GetRemainingCount() > 0)
            total += __refvalue(it.GetNextArg(), int);
        return total;
    }

    static unsafe bool Same(double a, double b)
    {
        return *(long*)&a == *(long*)&b;
    }

    static unsafe int Strings()
    {
        char[] chars = { 'a', 'b', 'c', 'd' };
        if (new string(chars) != "abcd") return 1;
        if (new string(chars, 1, 2) != "bc") return 2;
        if (new string('x', 3) != "xxx") return 3;
        fixed (char* p = chars) {
            if (new string(p, 0, 4) != "abcd") return 4;
        }
        char* z = stackalloc char[3];
        z[0] = 'h'; z[1] = 'i'; z[2] = '\0';
        if (new string(z) != "hi") return 5;
        sbyte* s = stackalloc sbyte[4];
        s[0] = (sbyte)'o'; s[1] = (sbyte)'k'; s[2] = 0; s[3] = 0;
        if (new string(s) != "ok") return 6;
        if (new string(s, 1, 1) != "k") return 7;
        if (new string(s, 0, 2, System.Text.Encoding.UTF8) != "ok") return 8;
        if (string.Concat("a", "b", "c") != "abc") return 9;
        return 0;
    }

    static int Arrays()
    {
        int[] a = { 1, 2, 3, 4, 5 };
        int[] b = new int[5];
        Array.Copy(a, 1, b, 0, 4);
        if (b[0] != 2 || b[3] != 5 || b[4] != 0) return 20;
        Array.Copy(a, 0, a, 1, 4);
        if (a[1] != 1 || a[4] != 4) return 21;
        Array.Clear(a, 0, 2);
        if (a[0] != 0 || a[1] != 0 || a[2] != 2) return 22;
        Array m = Array.CreateInstance(typeof(int), new int[] { 2, 3 }, new int[] { 1, 1 });
        m.SetValue(42, 2, 3);
        if ((int)m.GetValue(2, 3) != 42) return 23;
        if (m.GetLowerBound(0) != 1 || m.GetLength(1) != 3) return 24;
        long[] wide = new long[1];
        wide.SetValue((short)-7, 0);
        if (wide[0] != -7) return 25;
        object[] objs = new object[2];
        Array.Copy(new string[] { "p", "q" }, objs, 2);
        if ((string)objs[1] != "q") return 26;
        byte[] bytes = new byte[8];
        Buffer.BlockCopy(new int[] { 0x04030201 }, 0, bytes, 2, 4);
        if (bytes[2] != 1 || bytes[5] != 4) return 27;
        if (Buffer.ByteLength(new short[10]) != 20) return 28;
        return 0;
    }

    static int Enums()
    {
        if ((short)(Small)Enum.ToObject(typeof(Small), 70000) != 4464) return 40;
        if (((Unsigned)0xFFFFFFFF).CompareTo(Unsigned.A) <= 0) return 41;
        if (((Long)((1L << 32) | 2)).GetHashCode() != 3) return 42;
        if (!Small.B.Equals(Small.B) || Small.A.Equals(Small.B)) return 43;
        Pair p1 = new Pair { X = 0.0, Name = "abc" };
        Pair p2 = new Pair { X = -0.0, Name = string.Concat("ab", "c") };
        if (!p1.Equals(p2)) return 44;
        p2.X = double.NaN;
        p1.X = double.NaN;
        if (p1.Equals(p2)) return 45;
        return 0;
    }

    static int MathEdges()
    {
        if (!Same(Math.Round(2.5), 2.0) || !Same(Math.Round(-2.5), -2.0) || !Same(Math.Round(3.5), 4.0)) return 60;
        if (!double.IsNaN(Math.Pow(double.NaN, 0)) || !double.IsNaN(Math.Pow(1, double.PositiveInfinity))) return 61;
        if (!Same(Math.Pow(-1, 1152921504606846976.0), 1.0)) return 62;
        if (!Same(Math.Pow(-1e300, 1e300), double.PositiveInfinity) || !Same(Math.Pow(-1e300, -1e300), 0.0)) return 63;
        if (!double.IsNaN(Math.Pow(-8, 1.0 / 3)) || !Same(Math.Pow(-0.0, 3), 0.0)) return 64;
        if (!double.IsNaN(Math.Atan2(double.PositiveInfinity, double.NegativeInfinity))) return 65;
        if (!Same(Math.Atan2(-0.0, 1), 0.0)) return 66;
        if (!Same(Math.Log(-0.0), double.NegativeInfinity) || !double.IsNaN(Math.Log10(-1))) return 67;
        if (!Same(Math.Sqrt(-0.0), -0.0) || !double.IsNaN(Math.Acos(1.0000001))) return 68;
        return 0;
    }

    static int Runtime()
    {
        int[] a = { 1, 2, 3 };
        int[] c = (int[])a.Clone();
        if (c == a || c.Length != 3 || c[2] != 3) return 80;
        c[0] = 9;
        if (a[0] != 1) return 81;
        Array g = Array.CreateInstance(typeof(string), new int[] { 2, 2 }, new int[] { 1, 1 });
        g.SetValue("s", 2, 2);
        Array gc = (Array)g.Clone();
        if (gc.GetLowerBound(1) != 1 || gc.GetLength(0) != 2 || (string)gc.GetValue(2, 2) != "s") return 82;
        object o = new object();
        int h = RuntimeHelpers.GetHashCode(o);
        GC.Collect();
        if (h != o.GetHashCode() || h != RuntimeHelpers.GetHashCode(o)) return 83;
        if (GC.GetTotalMemory(true) <= 0) return 84;
        GC.KeepAlive(o);
        // No parameterless constructor: the argument-count refusal comes back, not an exception.
        try {
            Activator.CreateInstance<NoDefault>();
            return 85;
        } catch (MissingMethodException) {
        }
        // A constructor of a generic instance.
        Holder<string> hs = Activator.CreateInstance<Holder<string>>();
        if (hs == null || hs.Value != null || Holder<string>.Made != 1 || Holder<int>.Made != 0) return 89;
        // An abstract class has no instances, even with a public constructor.
        try {
            Activator.CreateInstance<Shape>();
            return 88;
        } catch (MissingMethodException) {
        }
        // An exception of the constructor itself reaches the caller.
        try {
            Activator.CreateInstance<Throws>();
            return 86;
        } catch (InvalidOperationException e) {
            if (e.Message != "ctor") return 87;
        }
        return 0;
    }

    public static int Main()
    {
        int r = Strings();
        if (r != 0) return r;
        if (Sum(__arglist(1, 2, 3, 4)) != 10) return 10;
        r = Arrays();
        if (r != 0) return r;
        r = Enums();
        if (r != 0) return r;
        r = MathEdges();
        if (r != 0) return r;
        r = Runtime();
        if (r != 0) return r;
        return 100;
    }
}
