// Number formatting against the reference: integers, doubles, floats and decimals under the
// standard and custom format strings, with the invariant culture, en-US, the current culture and
// two cultures whose separators differ; composite formatting with a provider; and the shortest
// round-trip text of pseudo-random doubles and floats.
using System;
using System.Globalization;
using System.Text;

class NumberFormatDiff
{
    static readonly string[] integerFormats = {
        null, "", "G", "G3", "g10", "D", "D8", "X", "x4", "X16", "N", "N0", "C", "C0", "P", "E", "e2", "F", "F3", "R",
        "0000", "#,##0", "0.00", "#,#", "0;(0);zero", "00E+0", "'$'#", "\\#0", "#,##0,", "0%", "Q#", "#\u2030"
    };

    static readonly string[] floatFormats = {
        null, "R", "G", "G3", "G9", "G17", "E", "E16", "e3", "E0", "F", "F0", "F20", "N", "N3", "C", "P", "P1",
        "0.00", "#,##0.###", "0.###E+0", "0.0e-00", "#%", "0;(0);'zero'", "#", "00.00", "#,##0,,", "0.00000000000000000000"
    };

    static readonly string[] decimalFormats = {
        null, "G", "G3", "G40", "R", "F", "F0", "F2", "N", "N4", "E", "E30", "C", "P", "0.00", "#,##0.###", "0.###E+0", "0;-0;'zero'"
    };

    static void Show(string label, Func<string> f)
    {
        string text;
        try {
            text = f();
        } catch (FormatException) {
            text = "FormatException";
        }
        Console.WriteLine(label + " [" + text + "]");
    }

    static void Integers(string name, IFormatProvider p)
    {
        long[] longs = { 0, 1, -1, 42, -42, 1234567, -987654321, int.MinValue, int.MaxValue, long.MinValue, long.MaxValue };
        foreach (long v in longs) {
            foreach (string f in integerFormats) {
                Show(name + " long " + v + " " + f, () => v.ToString(f, p));
                if (v >= int.MinValue && v <= int.MaxValue) {
                    int i = (int)v;
                    Show(name + " int " + i + " " + f, () => i.ToString(f, p));
                }
            }
        }
        foreach (string f in new string[] { null, "X", "D5", "N0", "#,0" }) {
            Show(name + " ulong " + f, () => ulong.MaxValue.ToString(f, p));
            Show(name + " uint " + f, () => uint.MaxValue.ToString(f, p));
            Show(name + " short " + f, () => ((short)-32768).ToString(f, p));
            Show(name + " ushort " + f, () => ((ushort)65535).ToString(f, p));
            Show(name + " sbyte " + f, () => ((sbyte)-128).ToString(f, p));
            Show(name + " byte " + f, () => ((byte)200).ToString(f, p));
        }
    }

    static readonly double[] doubles = {
        0.0, -0.0, 1.0, -1.0, 0.1 + 0.2, 0.1, 1e21, 1e-7, 123456.789, -123456.789, double.MaxValue, double.MinValue,
        double.Epsilon, double.NaN, double.PositiveInfinity, double.NegativeInfinity, 1e15, 1e16, 1e17, 1e23,
        2.5, 0.5, 1.5, 0.125, 0.375, -0.001, 1.0 / 3.0, 2.0 / 3.0, 9.999999999999999e22, 12345678901234567890.0,
        0.0001, 0.00001, 4.35, 1e-300, 2.2250738585072014e-308, 2.225073858507201e-308, 5e-324 * 3, 1234.5678e10
    };

    static readonly float[] floats = {
        0f, -0f, 1f, 0.1f, 1f / 3f, 16777216f, 1e7f, 1e8f, 123456789f, float.MaxValue, float.Epsilon,
        float.NaN, float.NegativeInfinity, 3.14159265f, -2.5f, 1e-5f, 1.17549435e-38f
    };

    static readonly decimal[] decimals = {
        0m, new decimal(0, 0, 0, true, 2), 1.00m, -1.5m, 123456.789m, -1234567.891m, decimal.MaxValue, decimal.MinValue,
        0.0000000000000000000000000001m, 2.5m, 0.125m, 100m, 999.995m, 79228162514264337593543950335m / 3
    };

    static void Floating(string name, IFormatProvider p)
    {
        foreach (double d in doubles)
            foreach (string f in floatFormats)
                Show(name + " double " + d.ToString("R", CultureInfo.InvariantCulture) + " " + f, () => d.ToString(f, p));
        foreach (float x in floats)
            foreach (string f in floatFormats)
                Show(name + " float " + x.ToString("R", CultureInfo.InvariantCulture) + " " + f, () => x.ToString(f, p));
        foreach (decimal m in decimals)
            foreach (string f in decimalFormats)
                Show(name + " decimal " + m.ToString(CultureInfo.InvariantCulture) + " " + f, () => m.ToString(f, p));
    }

    static void Cultures(CultureInfo c)
    {
        double[] ds = { -1234567.891, 0.25, -0.25, 1e21, double.NaN, double.NegativeInfinity };
        string[] fs = { null, "N", "C", "P", "E3", "F1", "#,##0.00", "0.0%" };
        foreach (double d in ds)
            foreach (string f in fs)
                Show(c.Name + " double " + d.ToString(CultureInfo.InvariantCulture) + " " + f, () => d.ToString(f, c));
        Show(c.Name + " int N", () => (-1234567).ToString("N", c));
        Show(c.Name + " int C", () => 1234567.ToString("C", c));
        Show(c.Name + " decimal", () => (-1234567.891m).ToString(c));
        Show(c.Name + " decimal C", () => (-1234567.891m).ToString("C", c));
        Show(c.Name + " float", () => 3.25f.ToString(c));
        Show(c.Name + " Format", () => String.Format(c, "{0} {1:N2} {2:0.00} {3,8:F1}|{4,-6}|", 1.5, 1234.5, 2.25m, -7.75, 3));
        Show(c.Name + " AppendFormat", () => new StringBuilder().AppendFormat(c, "{0:C} {1}", 12.5, 0.5f).ToString());
    }

    // Values from a fixed linear congruential sequence, so both runs see the same ones: random
    // mantissas scaled by powers of two, exactly (the results stay normal), and subnormals.
    static ulong state = 0x2545F4914F6CDD1DUL;

    static ulong Next()
    {
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        return state;
    }

    static double Scale(double m, int k)
    {
        for (; k > 0; k--)
            m *= 2.0;
        for (; k < 0; k++)
            m *= 0.5;
        return m;
    }

    static void RoundTrips()
    {
        CultureInfo inv = CultureInfo.InvariantCulture;
        for (int i = 0; i < 300; i++) {
            ulong r = Next();
            double d = Scale((double)(r >> 11), (int)(Next() % 1980) - 1020);
            if ((r & 1) != 0)
                d = -d;
            float f = (float)Scale((double)(Next() >> 40), (int)(Next() % 240) - 140);
            double sub = double.Epsilon * (double)(Next() >> 20);
            Console.WriteLine("round trip " + d.ToString(inv) + " " + f.ToString(inv) + " " + sub.ToString(inv)
                              + " " + d.ToString("E20", inv) + " " + f.ToString("G12", inv));
        }
        // Moderate values under formats that round to few digits.
        for (int i = 0; i < 200; i++) {
            double d = Scale((double)(Next() >> 11), (int)(Next() % 120) - 100);
            if (i % 4 == 0)
                d = Math.Round(d * 1000) / 1000 + 0.005;
            Console.WriteLine("rounded " + d.ToString("G15", inv) + " " + d.ToString("F3", inv) + " "
                              + d.ToString("0.###E+0", inv) + " " + d.ToString("N2", inv) + " " + ((float)d).ToString("E4", inv));
        }
        // Short decimal texts, whose doubles print back as the same text.
        for (int i = 0; i < 100; i++) {
            double d = (double)(long)(Next() >> 44) / 1000.0;
            Console.WriteLine("short " + d.ToString(inv) + " " + (d * 1e-10).ToString(inv));
        }
    }

    static void Main()
    {
        Console.WriteLine("current culture [" + CultureInfo.CurrentCulture.Name + "]");
        Integers("inv", CultureInfo.InvariantCulture);
        Integers("en-US", new CultureInfo("en-US"));
        Integers("current", null);
        Floating("inv", CultureInfo.InvariantCulture);
        Floating("en-US", new CultureInfo("en-US"));
        Floating("current", null);
        Console.WriteLine("ToString() " + (-5).ToString() + " " + 0.1.ToString() + " " + (-0.0).ToString() + " " + 1.5f.ToString() + " " + 2.50m.ToString());
        Console.WriteLine("Format " + String.Format("{0} {1:X4} {2:E2} {3:P0}", -1.25, 255, 12345.678, 0.125));
        Show("double X", () => 1.5.ToString("X"));
        Show("NaN X", () => double.NaN.ToString("X"));
        Show("decimal D", () => 1.5m.ToString("D"));
        Show("int Z", () => 15.ToString("Z"));
        Show("int D1000000000", () => 15.ToString("D1000000000"));
        Cultures(CultureInfo.InvariantCulture);
        Cultures(new CultureInfo("en-US"));
        Cultures(new CultureInfo("de-DE"));
        Cultures(new CultureInfo("fr-FR"));
        RoundTrips();
    }
}
