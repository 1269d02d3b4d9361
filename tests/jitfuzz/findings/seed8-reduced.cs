namespace JF8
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
            else
            {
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
        public long f0;
        public short f1;
        public ushort f2;
    }
    public class K0 : IQ
    {
        public short g0;
        public long Q(long a)
        {
        uint l17 = 7u;
        a = unchecked((long)(unchecked((long)unchecked((ushort)(6 - int.MinValue))) / Prog.sf2));
        H.V((long)a);
        Prog.sf1 -= unchecked((ushort)(unchecked((int)(Prog.sf2 - (-3L))) & (true ? 5 : 159)));
        if (true) throw new E0(5);
        }
    }
    public static partial class Prog
    {
        public static char sf0;
        public static ushort sf1;
        public static long sf2;
        [MethodImpl(MethodImplOptions.NoInlining)] public static byte M0(int p0, int p1, bool p2, short p3, double p4, bool p5, int p6, float p7, double p8, out ulong r0)
        {
        int i24 = 0;
        do
        {
            H.V((long)p1);
        } while (i24 < 1 && (p2 || p5));
        if (((sbyte)(-2) < unchecked((sbyte)(-183)))) throw new E0(5);
        }
        public static unsafe ulong M5(ref float r5)
        {
        S0 l65 = new S0();
        int n67 = 1 + (unchecked((int)(unchecked((int)(1UL ^ 17610112940984675701UL)) * (false ? int.MinValue : (-104)))) & 15);
        double* p66 = stackalloc double[n67];
        for (int i68 = 0; i68 < n67; i68++)
        if (((object)5UL is sbyte))
        {
        }
        else
        {
            int i79 = 0;
            while (i79 < 4)
            {
                ulong ra80 = 7UL;
                H.V((ulong)Prog.M0(unchecked((int)(sbyte)(-2)), n67, false, (short)148, p66[unchecked((int)((uint)((int)"1"[1]) % (uint)n67))], false, unchecked((int)(uint.MaxValue * 1276677820u)), ((float)(((float)l65.f0) * 89.0f)), (!(true) ? 4.5 : p66[unchecked((int)((uint)(unchecked((int)(n67 / -1))) % (uint)n67))]), out ra80));
            }
        }
        return checked((ulong)(n67 - n67));
        }
        public static int Main()
        {
        try
        {
            float ra99 = ((float)byte.MinValue);
            H.V((ulong)Prog.M5(ref ra99));
        }
        catch (Exception e)
        {
        }
        H.P("JF8.6");
        return 100;
        }
    }
}
