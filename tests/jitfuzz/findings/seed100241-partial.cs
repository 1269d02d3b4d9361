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
                        H.V((long)a);
                        Prog.sf4 = (true ? j25[3][0] : unchecked((int)(a - a)));
                        H.V((long)Prog.sf4);
                    }
                    finally
                    {
                        H.V(-5L);
                        a = checked((long)((long)(object)unchecked((short)(~(j25[(unchecked((int)(1703460729 << 21)) & 3)][2]))) * (-6453156489519942686L)));
                        H.V((long)a);
                    }
                }
                catch (E0 e29) when (e29.code < 9)
                {
                    H.Ex(e29);
                    H.V((long)unchecked((sbyte)unchecked((char)(unchecked((long)(3UL + 3UL)) + a))));
                }
                catch (E0 e30)
                {
                    H.Ex(e30);
                    H.V((ulong)((K0D)(object)null).g1);
                    switch (((Prog.sf0 > -2147483649.0f && Prog.sf0 < 2147483648.0f) ? (int)Prog.sf0 : (int)5))
                    {
                        case (int)(-84):
                            {
                            }
                            H.V(-84L);
                            break;
                        case (int)(144):
                            {
                            }
                            H.V(144L);
                            break;
                        default:
                            H.V(-77L);
                            break;
                    }
                }
                catch (Exception e32)
                {
                    H.Ex(e32);
                }
                finally
                {
                    H.V(-5L);
                    object o33 = (object)47.0f;
                    H.V(o33 is K0);
                    H.V(o33 as K0 == null);
                    H.V((IQ)o33 == null);
                    H.V(Prog.Pick<double>(false, double.MinValue, ((double)(((double)(Prog.sf1 % Prog.sf1)) / ((double)j25[1][3])))));
                }
                Prog.sf4 *= (int)"yb1"[1];
                H.V((long)Prog.sf4);
            }
            finally
            {
                H.V(-5L);
                if (!((Prog.sf1 == Prog.sf1)))
                {
                    H.V((ulong)Prog.Pick<char>(Prog.sf2, l24.f0, ((Prog.sf1 < Prog.sf1) ? (char)238 : (char)50702)));
                }
                if (Prog.sf2)
                {
                    H.V((ulong)unchecked((byte)((int)(object)unchecked((long)(3L + a)) - (Prog.sf2 ? (Prog.sf2 ? (-86) : (-2)) : checked((int)Prog.sf4)))));
                    int i34 = 0;
                    while (i34 < 1)
                    {
                        i34++;
                        l24.f2 = unchecked((byte)unchecked((byte)(unchecked((int)(Prog.sf4 / Prog.sf4)) | (int)"1"[3])));
                        H.V((ulong)l24.f2);
                        l24.f3++;
                        H.V((long)l24.f3);
                        Prog.sf1 = ((double)(-168209.229 + ((double)(-(((double)(-0.0 - Prog.sf1)))))));
                        H.V(Prog.sf1);
                    }
                }
            }
        }
        switch (checked((int)((float)(Prog.sf0 * Prog.sf0))))
        {
            case (int)(0):
                {
                    switch (unchecked((long)(a | unchecked((long)(-(992955728))))))
                    {
                        case (long)(-534):
                            {
                            }
                            H.V(-534L);
                            break;
                        case (long)(541):
                            {
                            }
                            H.V(541L);
                            break;
                        case (long)(577):
                            {
                            }
                            H.V(577L);
                            break;
                        case (long)(669):
                            {
                                this.g0 <<= ((Prog.sf0 > -2147483649.0f && Prog.sf0 < 2147483648.0f) ? (int)Prog.sf0 : (int)(-3));
                                H.V((ulong)this.g0);
                                H.V(((float)(((float)(((float)(char)2) - ((float)(Prog.sf0 - 10.5f)))) % 0.5f)));
                            }
                            H.V(669L);
                            break;
                        case (long)(951):
                            {
                                if (false)
                                {
                                    int i35 = 0;
                                    while (i35 < 1)
                                    {
                                        i35++;
                                        l24.f0 = unchecked((char)(unchecked((ulong)(unchecked((ulong)(7406884800394214169UL + 196UL)) + 125UL)) - unchecked((ulong)(0UL * unchecked((ulong)(int.MaxValue % 16))))));
                                        H.V((ulong)l24.f0);
                                        Prog.sf3 = 6u;
                                        H.V((ulong)Prog.sf3);
                                        l24.f2 = byte.MinValue;
                                        H.V((ulong)l24.f2);
                                    }
                                    this.g1 = unchecked((char)(9UL - unchecked((ulong)(byte)192)));
                                    H.V((ulong)this.g1);
                                }
                                else
                                {
                                    l24.f2 = (byte)27;
                                    H.V((ulong)l24.f2);
                                    switch (j25[1][2])
                                    {
                                        case (int)(-836):
                                            {
                                                l24.f0 = l24.f0;
                                                H.V((ulong)l24.f0);
                                            }
                                            H.V(-836L);
                                            break;
                                        case (int)(209):
                                            {
                                                Prog.sf0 = ((float)((Prog.sf1 > -32769.0 && Prog.sf1 < 32768.0) ? (short)Prog.sf1 : (short)(short)0));
                                                H.V(Prog.sf0);
                                                j25[1][1] *= unchecked((int)(0UL - (Prog.sf2 ? ulong.MinValue : 6UL)));
                                            }
                                            H.V(209L);
                                            break;
                                        case (int)(250):
                                            {
                                                this.g1 = unchecked((char)(6UL * 8UL));
                                                H.V((ulong)this.g1);
                                                Prog.sf1 = 79.0;
                                                H.V(Prog.sf1);
                                            }
                                            H.V(250L);
                                            break;
                                        case (int)(302):
                                            {
                                            }
                                            H.V(302L);
                                            break;
                                        case (int)(423):
                                            {
                                                l24.f1 >>= checked((int)(unchecked((ulong)(l24.f3 & l24.f1)) * (Prog.sf2 ? 9UL : 5UL)));
                                                H.V((long)l24.f1);
                                            }
                                            H.V(423L);
                                            break;
                                        default:
                                            H.V(-77L);
                                            break;
                                    }
                                }
                            }
                            H.V(951L);
                            break;
                        default:
                            H.V(-77L);
                            break;
                    }
                }
                H.V(0L);
                break;
            case (int)(1):
                {
                }
                H.V(1L);
                break;
            case (int)(2):
                {
                }
                H.V(2L);
                break;
            case (int)(3):
                {
                    Prog.sf3 = 216u;
                    H.V((ulong)Prog.sf3);
                }
                H.V(3L);
                break;
            default:
                H.V(-77L);
                break;
        }
        Prog.sf4 = unchecked((int)(unchecked((int)(Prog.sf4 - unchecked((int)(-(long.MaxValue))))) & checked((int)(j25[(l24.f1 & 3)][0] - unchecked((int)(a % -5))))));
        H.V((long)Prog.sf4);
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
