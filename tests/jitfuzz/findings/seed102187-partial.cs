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
            try
            {
                switch (p0)
                {
                    case (int)(-897):
                        {
                        }
                        H.V(-897L);
                        break;
                    case (int)(-109):
                        {
                            Prog.sf3 = ((float)byte.MinValue);
                            H.V(Prog.sf3);
                        }
                        H.V(-109L);
                        break;
                    case (int)(371):
                        {
                        }
                        H.V(371L);
                        break;
                    default:
                        H.V(-77L);
                        break;
                }
                H.V((ulong)(byte)64);
                H.V((long)(sbyte)8);
                if (((byte)9 >= unchecked((byte)8))) throw new E0(1);
            }
            catch (NullReferenceException e5)
            {
                H.Ex(e5);
                int i6 = 0;
                while (i6 < 0)
                {
                    i6++;
                    if (false) continue;
                    if ((((float)(Prog.sf3 - Prog.sf3)) >= ((float)(Prog.sf3 + Prog.sf3)))) break;
                }
                try
                {
                    H.V((ulong)Prog.sf2);
                    try
                    {
                        if ((((-155732530) != p0) && (this.g1 <= this.g1)))
                        {
                            Prog.sf4 = unchecked((ushort)(checked((ulong)unchecked((ulong)(~(Prog.sf2)))) * Prog.sf2));
                            H.V((ulong)Prog.sf4);
                            this.g0 = unchecked((long)(unchecked((long)(char)5) - unchecked((long)(unchecked((int)(this.g1 / this.g1)) & unchecked((int)this.g1)))));
                            H.V((long)this.g0);
                        }
                    }
                    catch (NullReferenceException e7)
                    {
                        H.Ex(e7);
                        l2 = unchecked((sbyte)(unchecked((ulong)(Prog.sf2 * 194UL)) << 70));
                        H.V((long)l2);
                    }
                    this.g0 = (long)(object)this.g0;
                    H.V((long)this.g0);
                    l2 = unchecked((sbyte)(unchecked((uint)3) + unchecked((uint)(unchecked((uint)this.g1) - this.g1))));
                    H.V((long)l2);
                }
                catch (NullReferenceException e8)
                {
                    H.Ex(e8);
                }
                finally
                {
                    H.V(-5L);
                    Prog.sf2 = 270UL;
                    H.V((ulong)Prog.sf2);
                }
            }
        }
        {
            p0 = unchecked((int)(int.MaxValue + checked((int)(unchecked((int)(this.g0 & j3[2][2])) * 2))));
            H.V((long)p0);
        }
        {
            Prog.sf2 = unchecked((ulong)(8UL - unchecked((ulong)p0)));
            H.V((ulong)Prog.sf2);
        }
    L4: ;
        {
            if (((false ? (byte)1 : (byte)30) >= unchecked((byte)(245UL >> 169)))) throw new E0(0);
        }
        {
            if ((unchecked((ulong)(3L % 7)) > unchecked((ulong)(Prog.sf2 + 11207249051172962277UL))))
            {
                H.V((ulong)char.MaxValue);
                if (false)
                {
                    string s9 = "x1";
                    H.V(s9);
                }
                else
                {
                    string s10 = "";
                    H.V(s10);
                    if (false) throw new E0(0);
                }
            }
        }
        {
            switch ((long)(unchecked((long)(j3[2][1] << 7)) & 7))
            {
                case (long)(0):
                    {
                        this.g1 -= unchecked((uint)unchecked((char)(char)3));
                        H.V((ulong)this.g1);
                    }
                    H.V(0L);
                    break;
                case (long)(1):
                    {
                    }
                    H.V(1L);
                    break;
                case (long)(2):
                    {
                    }
                    H.V(2L);
                    break;
                case (long)(3):
                    {
                        object o11 = (object)l1;
                        H.V(o11 is K0D);
                        H.V(o11 as K0 == null);
                        H.V((K0)o11 == null);
                        if (false)
                        {
                            if (!(((byte)9 != byte.MinValue))) throw new E0(7);
                            Prog.sf3 = ((float)checked((ushort)checked((int)this.g0)));
                            H.V(Prog.sf3);
                            if (true) throw new E0(3);
                        }
                        else
                        {
                            H.V((ulong)((K0D)(object)l1).g1);
                        }
                    }
                    H.V(3L);
                    break;
                case (long)(4):
                    {
                        this.g0 = unchecked((long)(unchecked((long)(unchecked((ulong)(p0 / p0)) % 7u)) - (true ? j3[1][1] : this.g0)));
                        H.V((long)this.g0);
                        object o13 = (object)(l1.g0 < l1.g0);
                        H.V(o13 is K1);
                        H.V(o13 as K1 == null);
                        H.V((IQ)o13 == null);
                    }
                    H.V(4L);
                    break;
                case (long)(5):
                    {
                        p1 = unchecked((sbyte)(unchecked((uint)(sbyte)120) % 1000u));
                        H.V((long)p1);
                    }
                    H.V(5L);
                    break;
            }
        }
        H.V((long)this.g0);
        H.V((ulong)this.g1);
        return checked((ushort)(unchecked((long)(byte)8) + ((Prog.sf2 <= Prog.sf2) ? unchecked((long)(byte)201) : unchecked((long)(1878781921531849448L * j3[2][0])))));
        }
        public long Q(long a)
        {
        ulong l26 = unchecked((ulong)(~(5UL)));
        ulong[] l27 = new ulong[3];
        byte[,] m28 = new byte[2, 2];
        byte[][] j29 = new byte[3][];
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
