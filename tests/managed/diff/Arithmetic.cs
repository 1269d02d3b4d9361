// Differential: every conv and conv.ovf form on edge values, checked and unchecked integer
// arithmetic, long division by constants and variables, and the compare-and-branch and
// compare-and-set forms on NaN. Doubles are printed as their 64-bit patterns.
using System;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Explicit)]
struct Overlay
{
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public long L;
}

class Arithmetic
{
    const double NaN = 0.0 / 0.0, PosInf = 1.0 / 0.0, NegInf = -1.0 / 0.0;
    const long LMin = -9223372036854775807L - 1, LMax = 9223372036854775807L;
    const ulong UMax = 18446744073709551615UL;

    static long Bits(double d)
    {
        Overlay o = new Overlay();
        o.D = d;
        return o.L;
    }

    static void P(string what, long v) { Console.WriteLine(what + " " + v.ToString()); }

    static readonly double[] doubles = {
        -129, -128, 127, 128, 255, 256, -1, 2147483648.0, 4294967296.0, 9223372036854775808.0,
        NaN, PosInf, NegInf, 0.0, -0.0, 2.9, -2.9 };
    static readonly long[] longs = {
        -129, -128, 127, 128, 255, 256, -1, 2147483648L, 4294967296L, LMin, LMax, 0 };
    static readonly ulong[] ulongs = { 127, 128, 255, 256, 2147483648UL, 4294967296UL, 9223372036854775808UL, UMax };

    static void Checked(string what, Func<long> f)
    {
        try {
            P(what, f());
        } catch (OverflowException) {
            Console.WriteLine(what + " overflow");
        }
    }

    static void Conversions()
    {
        foreach (double d in doubles) {
            string s = "d" + Bits(d).ToString();
            // An unchecked conversion of a value outside int32 (or NaN) has no specified result.
            if (d >= -2147483648.0 && d < 2147483648.0) {
                P(s + " i1", unchecked((sbyte)d)); P(s + " u1", unchecked((byte)d));
                P(s + " i2", unchecked((short)d)); P(s + " u2", unchecked((ushort)d));
                P(s + " i4", unchecked((int)d));
            }
            P(s + " r4", Bits((float)d));
            Checked(s + " ovf.i1", () => checked((sbyte)d)); Checked(s + " ovf.u1", () => checked((byte)d));
            Checked(s + " ovf.i2", () => checked((short)d)); Checked(s + " ovf.u2", () => checked((ushort)d));
            Checked(s + " ovf.i4", () => checked((int)d)); Checked(s + " ovf.u4", () => checked((uint)d));
            Checked(s + " ovf.i8", () => checked((long)d)); Checked(s + " ovf.u8", () => (long)checked((ulong)d));
        }
        foreach (long v in longs) {
            string s = "l" + v.ToString();
            P(s + " i1", unchecked((sbyte)v)); P(s + " u1", unchecked((byte)v));
            P(s + " i2", unchecked((short)v)); P(s + " u2", unchecked((ushort)v));
            P(s + " i4", unchecked((int)v)); P(s + " u4", unchecked((uint)v));
            P(s + " r8", Bits((double)v)); P(s + " r4", Bits((float)v));
            Checked(s + " ovf.i1", () => checked((sbyte)v)); Checked(s + " ovf.u1", () => checked((byte)v));
            Checked(s + " ovf.i4", () => checked((int)v)); Checked(s + " ovf.u4", () => checked((uint)v));
            Checked(s + " ovf.u8", () => (long)checked((ulong)v));
            int i = unchecked((int)v);
            P(s + " i4>i8", (long)i); P(s + " i4>u8", (long)(ulong)(uint)i);
        }
        foreach (ulong u in ulongs) {
            string s = "u" + u.ToString();
            P(s + " r.un", Bits((double)u)); P(s + " r4.un", Bits((float)u));
            Checked(s + " ovf.i1.un", () => checked((sbyte)u)); Checked(s + " ovf.u1.un", () => checked((byte)u));
            Checked(s + " ovf.i4.un", () => checked((int)u)); Checked(s + " ovf.u4.un", () => checked((uint)u));
            Checked(s + " ovf.i8.un", () => checked((long)u));
            uint w = unchecked((uint)u);
            P(s + " u4 r.un", Bits((double)w));
            Checked(s + " u4 ovf.i4.un", () => checked((int)w));
        }
    }

    static void IntegerArithmetic()
    {
        int[] ints = { 0, 1, -1, int.MaxValue, int.MinValue, 46341, -46341 };
        foreach (int a in ints)
            foreach (int b in ints) {
                string s = a.ToString() + "," + b.ToString();
                P(s + " add", unchecked(a + b)); P(s + " sub", unchecked(a - b)); P(s + " mul", unchecked(a * b));
                Checked(s + " add.ovf", () => checked(a + b)); Checked(s + " sub.ovf", () => checked(a - b));
                Checked(s + " mul.ovf", () => checked(a * b));
                uint ua = unchecked((uint)a), ub = unchecked((uint)b);
                Checked(s + " add.ovf.un", () => checked(ua + ub)); Checked(s + " mul.ovf.un", () => checked(ua * ub));
                Checked(s + " sub.ovf.un", () => checked(ua - ub));
            }
        foreach (long a in longs)
            foreach (long b in longs) {
                string s = a.ToString() + "," + b.ToString();
                P(s + " ladd", unchecked(a + b)); P(s + " lmul", unchecked(a * b));
                Checked(s + " ladd.ovf", () => checked(a + b)); Checked(s + " lsub.ovf", () => checked(a - b));
                Checked(s + " lmul.ovf", () => checked(a * b));
                if (b != 0 && !(a == LMin && b == -1)) {
                    P(s + " ldiv", a / b); P(s + " lrem", a % b);
                    P(s + " ldiv.un", (long)((ulong)a / (ulong)b)); P(s + " lrem.un", (long)((ulong)a % (ulong)b));
                }
            }
        foreach (long a in longs) {
            string s = a.ToString();
            P(s + " /7", a / 7); P(s + " %7", a % 7); P(s + " /-3", a / -3); P(s + " %1000000007", a % 1000000007L);
            P(s + " /2^32", a / 4294967296L); P(s + " <<33", a << 33); P(s + " >>33", a >> 33);
        }
    }

    static void NaNCompares()
    {
        double[] vals = { NaN, 0.0, 1.0 };
        foreach (double a in vals)
            foreach (double b in vals) {
                string s = Bits(a).ToString() + "," + Bits(b).ToString();
                int branches = 0, k = 1;
                if (a == b) branches |= k; k <<= 1;
                if (a != b) branches |= k; k <<= 1;
                if (a < b) branches |= k; k <<= 1;
                if (a <= b) branches |= k; k <<= 1;
                if (a > b) branches |= k; k <<= 1;
                if (a >= b) branches |= k; k <<= 1;
                if (!(a < b)) branches |= k; k <<= 1;
                if (!(a <= b)) branches |= k; k <<= 1;
                if (!(a > b)) branches |= k; k <<= 1;
                if (!(a >= b)) branches |= k;
                P(s + " branches", branches);
                bool eq = a == b, lt = a < b, gt = a > b, nlt = !(a >= b), ngt = !(a <= b);
                P(s + " sets", (eq ? 1 : 0) | (lt ? 2 : 0) | (gt ? 4 : 0) | (nlt ? 8 : 0) | (ngt ? 16 : 0));
            }
    }

    static void Main()
    {
        Conversions();
        IntegerArithmetic();
        NaNCompares();
    }
}
