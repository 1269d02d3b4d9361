// Differential: parsing of int, long, ulong, double, float and decimal text under the invariant
// culture, en-US, the current culture, de-DE and sv-SE (a minus sign of its own, no-break spaces
// between groups), with several NumberStyles. Results print without number formatting: integers
// through their plain ToString, floating-point values as their bits, decimals as their four
// words, failures as the exception's type name.
using System;
using System.Globalization;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Explicit)]
struct Overlay
{
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public ulong L;
    [FieldOffset(0)] public float F;
    [FieldOffset(0)] public uint I;
}

class NumberParseDiff
{
    static string Hex(ulong v, int digits)
    {
        char[] c = new char[digits];
        for (int i = digits - 1; i >= 0; i--) {
            c[i] = "0123456789ABCDEF"[(int)(v & 15)];
            v >>= 4;
        }
        return new string(c);
    }

    static string D(double d)
    {
        Overlay o = new Overlay();
        o.D = d;
        return Hex(o.L, 16);
    }

    static string F(float f)
    {
        Overlay o = new Overlay();
        o.F = f;
        return Hex(o.I, 8);
    }

    static string M(decimal m)
    {
        int[] w = decimal.GetBits(m);
        return Hex((uint)w[3], 8) + ":" + Hex((uint)w[2], 8) + Hex((uint)w[1], 8) + Hex((uint)w[0], 8);
    }

    // The text, with everything outside printable ASCII escaped.
    static string Show(string s)
    {
        if (s == null)
            return "null";
        string r = "\"";
        foreach (char c in s)
            r += c >= ' ' && c < 127 ? c.ToString() : "\\u" + Hex(c, 4);
        return r + "\"";
    }

    static uint seed = 12345;

    static int Next(int n)
    {
        seed = seed * 1103515245 + 12345;
        return (int)((seed >> 8) % (uint)n);
    }

    delegate string Attempt();

    static string Try(Attempt a)
    {
        try {
            return a();
        } catch (Exception e) {
            return e.GetType().Name;
        }
    }

    static readonly string[] inputs = {
        "0", "-0", "+0", "123", "-123", " 42 ", "\t7\r\n", "00012", "5\0\0", "5\0x", "- 5", "\u22125",
        "1,234", "1.234", "1,234.5", "1.234,5", "1,,2", ",1", "1 234", "1\u00a0234", "1.2.3",
        "(5)", "(5", "5-", "5+", "-5-", "$5", "-$5.50", "($1,234.50)", "5$", "\u20ac5", "5 \u20ac", "-5,00 \u20ac", "\u00a45",
        "1 234,5", "-1\u00a0234,5 kr", "\u22121,5e\u22122", "5\u2212", "\u2212\u221e", "\u2212NaN", "-NaN",
        "1e3", "1E-3", "-2.5e+10", "1e", "1e+", "5e-", ".5", "5.", ",5", ".", "", " ", "-", "abc", "12a",
        "0x1F", "1F", "ff", "-1", "FFFFFFFF", "1FFFFFFFFFFFFFFFF", "0000000000000000000000FF",
        "2147483647", "2147483648", "-2147483648", "-2147483649",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "99999999999999999999x", "1.0", "1.5", "1,5", "-0.0", "0.000", "0e-5",
        "1.00000000000000000001", "2,147,483,647.00",
        "NaN", "nan", "-NaN", "+nan", " NaN ", "Infinity", "-infinity", "+Infinity", "\u221e", "-\u221e", "+\u221e",
        "1.7976931348623157E+308", "1.8e308", "4.9e-324", "2e-324", "0.1", "3.14159", "123456789012345678901234567890",
        "1e99999999999", "1e-99999999999",
        "79228162514264337593543950335", "79228162514264337593543950336", "79228162514264337593543950335.5",
        "79228162514264337593543950334.5", "7.92281625142643375935439503355", "0.00000000000000000000000000015",
        "0.000000000000000000000000000250", "0.0000000000000000000000000002500001", "2.5000000000000000000000000005",
        "1.00000017881393432617187499", "1.000000178813934326171875", "1.000000178813934326171875000001",
        "3.4028235677973366e38", "3.40282356779733661637539395458142568448e38", "1.4012984643e-45", "7.006492321624085e-46",
        "7.0064923216240862e-46",
    };

    static readonly NumberStyles[] styles = {
        NumberStyles.None, NumberStyles.Integer, NumberStyles.HexNumber, NumberStyles.Number, NumberStyles.Float,
        NumberStyles.Currency, NumberStyles.Any, NumberStyles.AllowTrailingSign | NumberStyles.AllowParentheses,
    };

    static void Line(string head, IFormatProvider p, string s, NumberStyles style)
    {
        bool hex = (style & NumberStyles.AllowHexSpecifier) != 0;
        string r = head + " " + Show(s) + ":";
        r += " int " + Try(() => int.Parse(s, style, p).ToString());
        r += " long " + Try(() => long.Parse(s, style, p).ToString());
        r += " ulong " + Try(() => ulong.Parse(s, style, p).ToString());
        if (!hex) {
            r += " double " + Try(() => D(double.Parse(s, style, p)));
            r += " float " + Try(() => F(float.Parse(s, style, p)));
            r += " decimal " + Try(() => M(decimal.Parse(s, style, p)));
        }
        Console.WriteLine(r);
    }

    static void Main()
    {
        CultureInfo[] cultures = { CultureInfo.InvariantCulture, new CultureInfo("en-US"), null, new CultureInfo("de-DE"),
                                  new CultureInfo("sv-SE") };
        string[] names = { "invariant", "en-US", "current", "de-DE", "sv-SE" };
        for (int c = 0; c < cultures.Length; c++) {
            IFormatProvider p = cultures[c];
            foreach (string s in inputs) {
                // The default style of each type, through the short overloads.
                string r = names[c] + " default " + Show(s) + ":";
                if (p == null) {
                    r += " int " + Try(() => int.Parse(s).ToString());
                    r += " long " + Try(() => long.Parse(s).ToString());
                    r += " ulong " + Try(() => ulong.Parse(s).ToString());
                    r += " double " + Try(() => D(double.Parse(s)));
                    r += " float " + Try(() => F(float.Parse(s)));
                    r += " decimal " + Try(() => M(decimal.Parse(s)));
                } else {
                    r += " int " + Try(() => int.Parse(s, p).ToString());
                    r += " long " + Try(() => long.Parse(s, p).ToString());
                    r += " ulong " + Try(() => ulong.Parse(s, p).ToString());
                    r += " double " + Try(() => D(double.Parse(s, p)));
                    r += " float " + Try(() => F(float.Parse(s, p)));
                    r += " decimal " + Try(() => M(decimal.Parse(s, p)));
                }
                Console.WriteLine(r);
                foreach (NumberStyles style in styles)
                    Line(names[c] + " " + ((int)style).ToString(), p, s, style);
            }
        }

        // Random digit strings, rich in nines, fives and zeros, around the 29 digits of a
        // decimal and the rounding of double and float.
        string[] stems = { "7922816251426433759354395033", "79228162514264337593543950335", "9999999999999999999999999999", "0000" };
        for (int k = 0; k < 400; k++) {
            string s = Next(4) == 0 ? stems[Next(stems.Length)] : "";
            for (int i = Next(40); i >= 0; i--)
                s += (char)('0' + (Next(3) == 0 ? "950"[Next(3)] - '0' : Next(10)));
            int point = Next(s.Length + 3);
            if (point <= s.Length)
                s = s.Substring(0, point) + "." + s.Substring(point);
            if (Next(3) == 0)
                s += "e" + (Next(80) - 40).ToString();
            if (Next(4) == 0)
                s = "-" + s;
            IFormatProvider p = CultureInfo.InvariantCulture;
            Console.WriteLine("random " + Show(s) + ": double " + Try(() => D(double.Parse(s, NumberStyles.Float, p)))
                              + " float " + Try(() => F(float.Parse(s, NumberStyles.Float, p)))
                              + " decimal " + Try(() => M(decimal.Parse(s, NumberStyles.Float, p))));
        }

        // The smaller types, the TryParse forms, and the argument checks.
        string[] small = { "127", "128", "-128", "-129", "255", "256", "-1", "7F", "80", "FF", "100", "32767", "-32768", "65535", "65536", "FFFF" };
        foreach (string s in small) {
            string r = "small " + Show(s) + ":";
            r += " sbyte " + Try(() => sbyte.Parse(s).ToString()) + " " + Try(() => sbyte.Parse(s, NumberStyles.HexNumber).ToString());
            r += " byte " + Try(() => byte.Parse(s).ToString()) + " " + Try(() => byte.Parse(s, NumberStyles.HexNumber).ToString());
            r += " short " + Try(() => short.Parse(s).ToString()) + " " + Try(() => short.Parse(s, NumberStyles.HexNumber).ToString());
            r += " ushort " + Try(() => ushort.Parse(s).ToString()) + " " + Try(() => ushort.Parse(s, NumberStyles.HexNumber).ToString());
            r += " uint " + Try(() => uint.Parse(s).ToString()) + " " + Try(() => uint.Parse(s, NumberStyles.HexNumber).ToString());
            Console.WriteLine(r);
        }
        foreach (string s in new string[] { "12", "x", "99999999999", "1.5", null }) {
            int i;
            long l;
            double d;
            float f;
            decimal m;
            bool a = int.TryParse(s, out i), b = long.TryParse(s, NumberStyles.Any, CultureInfo.InvariantCulture, out l);
            bool e = double.TryParse(s, out d), g = float.TryParse(s, NumberStyles.Float, new CultureInfo("de-DE"), out f);
            bool h = decimal.TryParse(s, out m);
            Console.WriteLine("try " + Show(s) + ": " + a + " " + i + " " + b + " " + l + " " + e + " " + D(d) + " "
                              + g + " " + F(f) + " " + h + " " + M(m));
        }
        string none = null;
        Console.WriteLine("null " + Try(() => int.Parse(none).ToString()) + " " + Try(() => D(double.Parse(none, CultureInfo.InvariantCulture)))
                          + " " + Try(() => M(decimal.Parse(none, NumberStyles.Any))));
        Console.WriteLine("styles " + Try(() => int.Parse("1", (NumberStyles)0x10000).ToString())
                          + " " + Try(() => int.Parse("1", NumberStyles.AllowHexSpecifier | NumberStyles.AllowLeadingSign).ToString())
                          + " " + Try(() => D(double.Parse("1", NumberStyles.HexNumber)))
                          + " " + Try(() => M(decimal.Parse("1", NumberStyles.AllowHexSpecifier)))
                          + " " + Try(() => { int i; return int.TryParse("1", (NumberStyles)0x10000, null, out i).ToString(); }));
    }
}
