namespace JF102187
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
    public class K0 : IQ
    {
        public long g0;
        public uint g1;
        public virtual ushort VK0(int p0, sbyte p1)
        {
        K1 l1 = null;
        sbyte l2 = unchecked((sbyte)(p0 & p0));
        long[][] j3 = new long[3][];
        j3[0] = new long[2]; j3[1] = new long[3];
        {
            if ((6u < this.g1)) throw new E0(9);
        }
        {
        }
        {
        }
        {
        }
    L4: ;
        {
            if (((false ? (byte)1 : (byte)30) >= unchecked((byte)(245UL >> 169)))) throw new E0(0);
        }
        {
        }
        {
        }
        }
        public long Q(long a)
        {
        if (true) throw new E0(8);
        }
    }
    public class K0D : K0
    {
        public override ushort VK0(int p0, sbyte p1)
        {
        float l15 = ((float)Prog.sf2);
        ushort[][] j19 = new ushort[3][];
        j19[0] = new ushort[2]; j19[1] = new ushort[3];
        {
            if ((((float)(l15 / Prog.sf3)) <= -4.5f)) goto L20;
        }
        {
        }
    L20: ;
        {
        }
        {
        }
        {
            if (!((false && false))) throw new E0(9);
        }
        {
        }
        {
        }
        {
        }
        }
    }
    public class K1 : IQ
    {
        public short g0;
        public long Q(long a)
        {
        return (long)(object)unchecked((long)(Prog.sf2 / 3u));
        }
    }
    public static partial class Prog
    {
        public static sbyte sf0;
        public static sbyte sf1;
        public static ulong sf2;
        public static float sf3;
        public static ushort sf4;
        public static int Main()
        {
        try
        {
            H.V((ulong)new K0D().VK0(unchecked((int)((-3) % 9)), unchecked((sbyte)(unchecked((int)(296L >> int.MinValue)) | (-108)))));
        }
        catch (Exception e)
        {
        }
        H.P("JF102187.0");
        return 100;
        }
    }
}
