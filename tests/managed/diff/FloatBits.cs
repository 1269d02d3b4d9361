// Differential: double and float arithmetic, remainders, comparisons and the correctly rounded
// Math functions on special and ordinary values, and conversions between integers and floating
// point both ways. Every floating-point result is printed as its bit pattern in hex.
using System;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Explicit)]
struct FloatOverlay
{
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public ulong L;
    [FieldOffset(0)] public float F;
    [FieldOffset(0)] public uint I;
}

class FloatBits
{
    static readonly double[] values = {
        0.0, -0.0, 1.0, -1.0, 0.1, 3.0, -2.5, 0.5, 1e308, -1e308, 4.9e-324, 2.2250738585072014e-308,
        double.PositiveInfinity, double.NegativeInfinity, 16777217.0, 9007199254740993.0, 2147483648.0 };

    static string Hex(ulong v, int digits)
    {
        char[] c = new char[digits];
        for (int i = digits - 1; i >= 0; i--) {
            c[i] = "0123456789abcdef"[(int)(v & 15)];
            v >>= 4;
        }
        return new string(c);
    }

    // NaN results print as one word: the sign of a NaN is not specified.
    static string D(double d)
    {
        if (d != d)
            return "nan";
        FloatOverlay o = new FloatOverlay();
        o.D = d;
        return Hex(o.L, 16);
    }

    static string F(float f)
    {
        if (f != f)
            return "nan";
        FloatOverlay o = new FloatOverlay();
        o.F = f;
        return Hex(o.I, 8);
    }

    static int Cmp(double a, double b)
    {
        return (a < b ? 1 : 0) | (a <= b ? 2 : 0) | (a > b ? 4 : 0) | (a >= b ? 8 : 0) | (a == b ? 16 : 0) | (a != b ? 32 : 0);
    }

    static void Main()
    {
        foreach (double a in values) {
            foreach (double b in values) {
                string p = D(a) + " " + D(b) + ":";
                Console.WriteLine(p + " d " + D(a + b) + " " + D(a - b) + " " + D(a * b) + " " + D(a / b) + " " +
                                  D(a % b) + " " + Cmp(a, b).ToString());
                float fa = (float)a, fb = (float)b;
                Console.WriteLine(p + " f " + F((float)(fa + fb)) + " " + F((float)(fa - fb)) + " " +
                                  F((float)(fa * fb)) + " " + F((float)(fa / fb)) + " " + F((float)(fa % fb)));
            }
            Console.WriteLine(D(a) + " math " + D(Math.Sqrt(a)) + " " + D(Math.Floor(a)) + " " + D(Math.Ceiling(a)) + " " +
                              D(Math.Round(a)) + " " + D(Math.Truncate(a)) + " " + D(Math.Abs(a)) + " " + D(-a) + " " +
                              F((float)a) + " " + D((double)(float)a));
        }
        long[] ints = { 0, 1, -1, 127, -128, 255, 65535, 16777217, -16777217, 2147483647, -2147483648, 4294967295,
                        9007199254740993, -9007199254740993, 9223372036854775807, -9223372036854775808 };
        foreach (long v in ints)
            Console.WriteLine(v.ToString() + " conv " + D((double)v) + " " + F((float)v) + " " + D((double)(ulong)v) + " " +
                              F((float)(ulong)v) + " " + D((double)(int)v) + " " + D((double)(uint)v) + " " + F((float)(int)v));
        double[] back = { 0.5, -0.5, 1.5, -1.5, 2.5, 1e9, -1e9, 2147483647.0, -2147483648.0, 4294967295.0,
                          9.2e18, -9.2e18, 1.8e19 };
        foreach (double d in back) {
            string s = D(d) + " back";
            if (d > -2147483649.0 && d < 2147483648.0)
                s += " " + ((int)d).ToString();
            if (d > -1.0 && d < 4294967296.0)
                s += " " + ((uint)d).ToString();
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                s += " " + ((long)d).ToString();
            if (d > -1.0 && d < 18446744073709551616.0)
                s += " " + ((ulong)d).ToString();
            Console.WriteLine(s);
        }
    }
}
