namespace JF100241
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
    }
    public struct S2
    {
        public char f0;
        public int f1;
        public byte f2;
        public int f3;
    }
    public class K0 : IQ
    {
        public byte g0;
        public char g1;
        public long Q(long a)
        {
        S2 l24 = new S2();
        int[][] j25 = new int[3][];
        j25[0] = new int[2]; j25[1] = new int[3];
        try
        {
            H.V((ulong)unchecked((byte)(long.MaxValue >> 55)));
            l24.f3 = Prog.sf4;
            H.V((long)l24.f3);
            if (true) throw new E0(9);
            if (!(Prog.sf2))
            {
                Prog.sf4 = (int)(object)(int)(object)unchecked((int)(1UL - 7871905005974906530UL));
                H.V((long)Prog.sf4);
                Prog.sf1 = ((double)(Prog.sf1 * Prog.sf1));
                H.V(Prog.sf1);
            }
        }
        catch (DivideByZeroException e26)
        {
            H.Ex(e26);
            l24.f1 = int.MaxValue;
            H.V((long)l24.f1);
        }
        catch (Exception e27)
        {
            H.Ex(e27);
            try
            {
                try
                {
                    switch (unchecked((int)(unchecked((ulong)(l24.f1 << 131)) / 7u)))
                    {
                        case (int)(-859):
                            {
                                Prog.sf0 = ((float)(((float)(Prog.sf0 % 178.0f)) / ((float)unchecked((byte)(l24.f1 >> 68)))));
                                H.V(Prog.sf0);
                            }
                            H.V(-859L);
                            break;
                        case (int)(-609):
                            {
                                this.g0 -= (byte)20;
                                H.V((ulong)this.g0);
                                Prog.sf3 = ((unchecked((byte)(Prog.sf4 ^ (-271))) <= unchecked((byte)(j25[0][0] / 7))) ? ((Prog.sf1 != Prog.sf1) ? unchecked((uint)(Prog.sf4 ^ l24.f1)) : 9u) : unchecked((uint)(a * unchecked((long)(j25[0][1] + l24.f1)))));
                                H.V((ulong)Prog.sf3);
                            }
                            H.V(-609L);
                            break;
                        case (int)(-473):
                            {
                                Prog.sf3 = unchecked((uint)(unchecked((uint)(short)191) | (((ushort)0 >= (ushort)0) ? unchecked((uint)(6u | Prog.sf3)) : unchecked((uint)(a + a)))));
                                H.V((ulong)Prog.sf3);
                            }
                            H.V(-473L);
                            break;
                        case (int)(16):
                            {
                                Prog.sf1 = Prog.sf1;
                                H.V(Prog.sf1);
                                Prog.sf1 = ((double)(((double)((Prog.sf2 ? Prog.sf1 : -51.0) / ((double)(ushort)1))) % Prog.sf1));
                                H.V(Prog.sf1);
                            }
                            H.V(16L);
                            break;
                    }
                    if (Prog.sf2) throw new E0(7);
                    try
                    {
                        a = a;
                        H.V((long)a);
                        Prog.sf4 >>= unchecked((int)(unchecked((int)((-9L) >> j25[2][1])) - 180));
                        H.V((long)Prog.sf4);
                        l24.f0 = unchecked((char)(unchecked((ulong)long.MinValue) | unchecked((ulong)(unchecked((ulong)(Prog.sf3 + Prog.sf3)) << 53))));
                        H.V((ulong)l24.f0);
                        this.g0 = unchecked((byte)unchecked((byte)(a >> unchecked((int)sbyte.MaxValue))));
                        H.V((ulong)this.g0);
                    }
                    catch (InvalidCastException e28)
                    {
                        H.Ex(e28);
                        a = checked((long)(unchecked((long)(-(a))) * unchecked((long)(2UL >> Prog.sf4))));
                    }
                    finally
                    {
                    }
                }
                catch (E0 e29) when (e29.code < 9)
                {
                }
                catch (E0 e30)
                {
                }
                catch (Exception e32)
                {
                }
                finally
                {
                }
            }
            finally
            {
            }
        }
        return unchecked((long)((-7642630421414558606L) ^ unchecked((long)(a | unchecked((long)(Prog.sf4 - Prog.sf4))))));
        }
    }
    public class K0D : K0
    {
    }
    public static partial class Prog
    {
        public static float sf0;
        public static double sf1;
        public static bool sf2;
        public static uint sf3;
        public static int sf4;
        static Prog()
        {
            sf1 = double.MinValue;
        }
        public static long Rec9(int n, long acc)
        {
        try
        {
            H.V(((double)(((double)(((double)(Prog.sf1 % Prog.sf1)) - ((double)(Prog.sf1 * Prog.sf1)))) % Prog.sf1)));
        }
        catch (InvalidCastException e133)
        {
        }
        catch (NullReferenceException e135)
        {
        }
        catch (E0 e136)
        {
        }
        finally
        {
        }
        if (n <= 0) return acc;
        return unchecked(Prog.Rec9(n - 1, acc * 31 + acc) + 1);
        }
        public static int Main()
        {
        try
        {
            H.V((long)Prog.Rec9(0, unchecked((long)(unchecked((ulong)(long.MaxValue * 3L)) - ulong.MinValue))));
        }
        catch (Exception e)
        {
        }
        H.P("JF100241.2");
        return 100;
        }
    }
}
