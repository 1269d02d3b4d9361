namespace JF102834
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
    public struct S0
    {
    }
    public static partial class Prog
    {
        public static ulong sf0;
        public static int sf1;
        public static sbyte sf3;
        [MethodImpl(MethodImplOptions.NoInlining)] public static unsafe S0 M0(int p0, int p1, int p2, int p3, bool p4, int p5, int p6, int p7, ref sbyte r0)
        {
        {
        }
        {
        }
        return new S0();
        }
        public static float M1(int p0, int p1, char p2, int p3, bool p4, int p5, float p6, int p7, ulong p8)
        {
        object o61 = (object)((float)(0 - 0));
        H.V((IQ)o61 == null);
        return ((float)(0 % ((float)unchecked((int)(Prog.sf0 & p8)))));
        }
        public static int Main()
        {
        try
        {
            sbyte ra92 = (false ? Prog.sf3 : Prog.sf3);
            S0 t93 = Prog.M0(0, (int)0, Prog.sf3, unchecked((int)(unchecked((int)(0u * 0)) ^ 0u)), ((object)(0 != (int)0) is bool), (int)0, unchecked((int)(0 / unchecked((int)(Prog.sf1 - Prog.sf1)))), (0), ref ra92);
        }
        catch (Exception e)
        {
        }
        try
        {
            H.V(Prog.M1((int)0, unchecked((int)(0 + unchecked((int)((0) - 0)))), (char)0, unchecked((int)(unchecked((int)(-(0))) - Prog.sf1)), true, (0), ((float)(((float)(0 * float.NaN)) + ((float)(int)0))), (int)0, unchecked((int)(unchecked((int)int.MinValue) - unchecked((int)(7L * 5L))))));
        }
        catch (Exception e)
        {
        }
        return 0;
        }
    }
}
