// Self-checking: floating-point code on the x87. Every compare, as a branch and as a value, on
// ordered, equal and NaN operands; conversions to integers by truncation and from unsigned and
// 64-bit integers; checked conversions; remainders, -0.0 and rounding to double precision checked
// by bit pattern; the transcendental functions within a tolerance. Main returns 100, or the number
// of the first failed group (the row is printed).
using System;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Explicit)]
struct Bits
{
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public long L;
    [FieldOffset(0)] public float F;
    [FieldOffset(0)] public int I;
}

static class LowerFloat
{
    static readonly double[] cmpA = { 1, 2, 2, double.NaN, 1, double.NaN, 0.0, -0.0 };
    static readonly double[] cmpB = { 2, 1, 2, 1, double.NaN, double.NaN, -0.0, 0.0 };
    // Bits: ==, !=, <, <=, >, >=, !(<), !(<=), !(>), !(>=).
    static readonly int[] cmpMask = { 0x30e, 0xf2, 0x169, 0x3c2, 0x3c2, 0x3c2, 0x169, 0x169 };

    static readonly double[] truncFrom = { 2.9, -2.9, 0.5, -0.5, 2147483647.0, -2147483648.0, 1e15 + 0.75, -0.0 };
    static readonly long[] truncTo = { 2, -2, 0, 0, 2147483647, -2147483648, 1000000000000000, 0 };

    static readonly double[] ovfFrom = { 3e9, -2147483649.0, double.NaN, double.PositiveInfinity, -1.0, -0.9, 4294967295.9 };
    // Bits: fits int, fits uint.
    static readonly int[] ovfFits = { 2, 0, 0, 0, 1, 3, 2 };

    static int failedRow = -1;
    static double zero = 0.0, one = 1.0, two = 2.0, three = 3.0, tenth = 0.1, fifth = 0.2;

    static long BitsOf(double d)
    {
        Bits b = new Bits();
        b.D = d;
        return b.L;
    }

    static int BitsOf(float f)
    {
        Bits b = new Bits();
        b.F = f;
        return b.I;
    }

    static int Values(double a, double b)
    {
        bool[] r = { a == b, a != b, a < b, a <= b, a > b, a >= b, !(a < b), !(a <= b), !(a > b), !(a >= b) };
        int mask = 0;
        for (int i = 0; i < r.Length; i++)
            if (r[i])
                mask |= 1 << i;
        return mask;
    }

    static int Branches(double a, double b)
    {
        int mask = 0;
        if (a == b) mask |= 1;
        if (a != b) mask |= 2;
        if (a < b) mask |= 4;
        if (a <= b) mask |= 8;
        if (a > b) mask |= 16;
        if (a >= b) mask |= 32;
        if (!(a < b)) mask |= 64;
        if (!(a <= b)) mask |= 128;
        if (!(a > b)) mask |= 256;
        if (!(a >= b)) mask |= 512;
        return mask;
    }

    static int SingleValues(float a, float b)
    {
        int mask = 0;
        if (a == b) mask |= 1;
        if (a != b) mask |= 2;
        if (a < b) mask |= 4;
        if (a <= b) mask |= 8;
        if (a > b) mask |= 16;
        if (a >= b) mask |= 32;
        if (!(a < b)) mask |= 64;
        if (!(a <= b)) mask |= 128;
        if (!(a > b)) mask |= 256;
        if (!(a >= b)) mask |= 512;
        return mask;
    }

    static int Compares()
    {
        for (int i = 0; i < cmpA.Length; i++) {
            failedRow = i;
            if (Values(cmpA[i], cmpB[i]) != cmpMask[i])
                return 1;
            if (Branches(cmpA[i], cmpB[i]) != cmpMask[i])
                return 2;
            if (SingleValues((float)cmpA[i], (float)cmpB[i]) != cmpMask[i])
                return 3;
        }
        return 0;
    }

    static int Truncations()
    {
        for (int i = 0; i < truncFrom.Length; i++) {
            failedRow = i;
            double d = truncFrom[i];
            if ((long)d != truncTo[i])
                return 4;
            if (truncTo[i] >= int.MinValue && truncTo[i] <= int.MaxValue && (int)d != truncTo[i])
                return 5;
            if ((long)(float)d != (long)(float)truncTo[i] && truncTo[i] < 16777216 && truncTo[i] > -16777216)
                return 6;
        }
        return 0;
    }

    static int CheckedConversions()
    {
        for (int i = 0; i < ovfFrom.Length; i++) {
            failedRow = i;
            double d = ovfFrom[i];
            try {
                int v = checked((int)d);
                if ((ovfFits[i] & 1) == 0 || v != (int)(long)d)
                    return 7;
            } catch (OverflowException) {
                if ((ovfFits[i] & 1) != 0)
                    return 8;
            }
            try {
                uint v = checked((uint)d);
                if ((ovfFits[i] & 2) == 0 || v != (uint)(long)d)
                    return 9;
            } catch (OverflowException) {
                if ((ovfFits[i] & 2) != 0)
                    return 10;
            }
        }
        return 0;
    }

    static ulong ulongMax = ulong.MaxValue, ulongHigh = 10000000000000000000UL;
    static long longMin = long.MinValue;
    static uint uintMax = uint.MaxValue;

    static int Patterns()
    {
        long[] got = {
            BitsOf(-zero), BitsOf(zero), BitsOf(one), BitsOf(-one * zero),
            BitsOf(5.5 * one % two), BitsOf(-5.5 * one % two), BitsOf(-4.0 * one % two), BitsOf(1e300 * one % three),
            BitsOf((double)ulongMax), BitsOf((double)longMin), BitsOf((double)uintMax), BitsOf((double)ulongHigh),
            BitsOf(one / three), BitsOf(tenth + fifth), BitsOf(Math.Sqrt(two)), BitsOf((double)(float)tenth),
            BitsOf((float)tenth), (long)(ulong)(1e19 * one), (long)(uint)(3e9 * one), BitsOf(1e308 * one * 10.0),
        };
        long[] want = {
            long.MinValue, 0, 0x3FF0000000000000, long.MinValue,
            0x3FF8000000000000, unchecked((long)0xBFF8000000000000), long.MinValue, 0,
            0x43F0000000000000, unchecked((long)0xC3E0000000000000), 0x41EFFFFFFFE00000, 0x43E158E460913D00,
            0x3FD5555555555555, 0x3FD3333333333334, 0x3FF6A09E667F3BCD, 0x3FB99999A0000000,
            0x3DCCCCCD, unchecked((long)10000000000000000000UL), 3000000000, 0x7FF0000000000000,
        };
        for (int i = 0; i < want.Length; i++)
            if (got[i] != want[i]) {
                failedRow = i;
                return 11;
            }
        return 0;
    }

    static bool Near(double a, double b) { return Math.Abs(a - b) <= 1e-14; }

    static int Transcendentals()
    {
        failedRow = 0;
        double t = Math.Tan(1e20 * one);
        if (double.IsNaN(t) || double.IsInfinity(t))
            return 12;
        failedRow = 1;
        if (!Near(Math.Sin(0.5 * one), 0.479425538604203) || !Near(Math.Cos(0.5 * one), 0.8775825618903728))
            return 13;
        failedRow = 2;
        if (!Near(Math.Atan(one) * 4, 3.141592653589793) || !Near(Math.Tan(0.5 * one), 0.5463024898437905))
            return 14;
        return 0;
    }

    static int Main()
    {
        int r = Compares();
        if (r == 0) r = Truncations();
        if (r == 0) r = CheckedConversions();
        if (r == 0) r = Patterns();
        if (r == 0) r = Transcendentals();
        if (r != 0) {
            Console.WriteLine("failed case " + r.ToString() + " row " + failedRow.ToString());
            return r;
        }
        return 100;
    }
}
