namespace JF13
{
    using System;
    using System.Runtime.CompilerServices;
    using System.Runtime.InteropServices;
    // helpers (the reducer keeps their bodies)
    public class E0 : Exception
    {
        public int code;
        public E0(int c) { code = c; }
    }
    public interface IQ
    {
        long Q(long a);
    }
    public class Cell<T>
    {
        public T v;
        public Cell(T x) { v = x; }
        public virtual T Get() { return v; }
    }
    [StructLayout(LayoutKind.Explicit)]
    public struct Bits
    {
        [FieldOffset(0)] public double D;
        [FieldOffset(0)] public long L;
    }
    public static class H
    {
        public static ulong h;
        public static int n;
        public static void V(long v) { n++; h = unchecked((h ^ (ulong)v) * 1099511628211UL + 7UL); }
        public static void V(ulong v) { V(unchecked((long)v)); }
        public static void V(bool b) { V(b ? 1L : 2L); }
        public static void V(float f) { V((double)f); }
        public static void V(double d)
        {
            Bits b = new Bits();
            // NaN sign and payload are not defined: fold one value for every NaN.
            b.D = d != d ? 0.0 : d;
            V(d != d ? 0x7ff8L : b.L);
        }
        public static void V(string s)
        {
            if (s == null) { V(-3L); return; }
            V((long)s.Length);
            for (int i = 0; i < s.Length; i++) V((long)s[i]);
        }
        // Exceptions fold by type; OverflowException and ArithmeticException share a code.
        public static void Ex(Exception e)
        {
            long c;
            if (e is E0) c = 100 + ((E0)e).code;
            else if (e is NullReferenceException) c = 1;
            else if (e is IndexOutOfRangeException) c = 2;
            else if (e is DivideByZeroException) c = 3;
            else if (e is ArithmeticException) c = 4;
            else if (e is InvalidCastException) c = 5;
            else {
                c = 99;
                Console.WriteLine("unexpected " + e.GetType().FullName);
            }
            V(c);
        }
        public static void P(string tag) { Console.WriteLine(tag + " " + h.ToString()); }
    }
    public static partial class Prog
    {
        public static T Pick<T>(bool c, T a, T b) { return c ? a : b; }
        [MethodImpl(MethodImplOptions.NoInlining)]
        public static T Swap<T>(T a, T b) { T[] x = new T[] { a, b }; T t = x[0]; x[0] = x[1]; x[1] = t; return x[0]; }
    }
    // end of helpers
    public class K0 : IQ
    {
        public double g0;
        public int g1;
        public int g2;
        public virtual double VK0(int p0, bool p1)
        {
        int l1 = (-32);
        H.V((int)((unchecked((int)0u) >= (p1 ? 0u : 0u)) ? unchecked((int)((true ? 0 : 0) >> unchecked((int)(0 + (0))))) : unchecked((int)unchecked((char)(0 - 0)))));
        l1 -= l1;
        H.V((int)l1);
        string s3 = "b9acy";
        this.g2 = (int)(0);
        H.V((int)this.g2);
        H.V(this.g0);
        H.V((int)this.g1);
        return this.g0;
        }
        public long Q(long a)
        {
        return unchecked((int)(int)(object)this.g1);
        }
    }
    public static partial class Prog
    {
        public static int Main()
        {
        try
        {
            H.V(new K0().VK0(unchecked((int)(unchecked((int)0u) << unchecked((int)(int)0))), true));
        }
        catch (Exception e)
        {
        }
        H.P("JF13.5");
        return 100;
        }
    }
}
