// Strings, StringBuilder and formatting. Returns 100, or the number of the first failed case.
using System;
using System.Text;

enum Color { Red, Green = 5, Blue }

static class Program
{
    static int Check(int n, string got, string want)
    {
        return got == want ? 0 : n;
    }

    static int Searching()
    {
        string s = "hello, world";
        int[,] cases = {
            { s.IndexOf('o'), 4 }, { s.IndexOf('o', 5), 8 }, { s.LastIndexOf('o'), 8 }, { s.IndexOf("world"), 7 },
            { s.IndexOf("") , 0 }, { s.IndexOf("xyz"), -1 }, { s.LastIndexOf("l"), 10 }, { "".IndexOf('a'), -1 },
            { String.CompareOrdinal("a", "b") < 0 ? 1 : 0, 1 }, { String.CompareOrdinal("b", "a") > 0 ? 1 : 0, 1 },
            { String.CompareOrdinal("ab", "a") > 0 ? 1 : 0, 1 }, { String.Compare("Z", "a", StringComparison.Ordinal) < 0 ? 1 : 0, 1 },
        };
        for (int i = 0; i < cases.GetLength(0); i++)
            if (cases[i, 0] != cases[i, 1]) return 1 + i;
        if (!s.StartsWith("hell") || !s.EndsWith("world") || s.EndsWith("worl") || !s.Contains(", ")) return 20;
        return 0;
    }

    static int Editing()
    {
        string[][] cases = {
            new[] { "abcdef".Substring(2), "cdef" }, new[] { "abcdef".Substring(1, 3), "bcd" },
            new[] { "a-b-c".Replace('-', '+'), "a+b+c" }, new[] { "aXbXXc".Replace("X", "yy"), "ayybyyyyc" },
            new[] { "aaa".Replace("aa", "b"), "ba" }, new[] { "  pad \t\n".Trim(), "pad" },
            new[] { "xxhixx".Trim('x'), "hi" }, new[] { "xxhixx".TrimStart('x'), "hixx" }, new[] { "xxhixx".TrimEnd('x'), "xxhi" },
            new[] { "7".PadLeft(3, '0'), "007" }, new[] { "ab".PadRight(4) + "|", "ab  |" },
            new[] { "Hello".ToUpper(), "HELLO" }, new[] { "ÀÉÎ straße".ToLower(), "àéî straße" },
            new[] { "abc".Insert(1, "XY"), "aXYbc" }, new[] { "abcdef".Remove(1, 2), "adef" },
            new[] { String.Join("/", new[] { "a", "", "c" }), "a//c" }, new[] { String.Concat("a", "b", "c", "d"), "abcd" },
        };
        for (int i = 0; i < cases.Length; i++)
            if (cases[i][0] != cases[i][1]) return 30 + i;
        string[] parts = "a,b,,c".Split(',');
        if (parts.Length != 4 || parts[2] != "" || parts[3] != "c") return 50;
        parts = "a,b,,c".Split(new[] { ',' }, StringSplitOptions.RemoveEmptyEntries);
        if (parts.Length != 3 || parts[2] != "c") return 51;
        parts = " one  two ".Split((char[])null, StringSplitOptions.RemoveEmptyEntries);
        if (parts.Length != 2 || parts[1] != "two") return 52;
        parts = "a::b::c".Split(new[] { "::" }, StringSplitOptions.None);
        if (parts.Length != 3 || parts[1] != "b") return 53;
        return 0;
    }

    static int Chars()
    {
        if (!Char.IsDigit('7') || Char.IsDigit('a') || !Char.IsLetter('é') || Char.IsLetter('×')) return 60;
        if (!Char.IsWhiteSpace('\t') || !Char.IsWhiteSpace('\u00A0') || Char.IsWhiteSpace('x')) return 61;
        if (!Char.IsUpper('Ä') || Char.IsUpper('ä') || !Char.IsLower('ß')) return 62;
        if (Char.ToUpper('ÿ') != '\u0178' || Char.ToLower('Ø') != 'ø' || Char.ToUpper('1') != '1') return 63;
        if (!Char.IsPunctuation('!') || Char.IsPunctuation('a') || !Char.IsLetterOrDigit('5')) return 64;
        return 0;
    }

    static int Formatting()
    {
        int r;
        if ((r = Check(70, 12345.ToString(), "12345")) != 0) return r;
        if ((r = Check(71, (-2147483648).ToString(), "-2147483648")) != 0) return r;
        if ((r = Check(72, long.MinValue.ToString(), "-9223372036854775808")) != 0) return r;
        if ((r = Check(73, ulong.MaxValue.ToString(), "18446744073709551615")) != 0) return r;
        if ((r = Check(74, 255.ToString("X"), "FF")) != 0) return r;
        if ((r = Check(75, (-1).ToString("x8"), "ffffffff")) != 0) return r;
        if ((r = Check(76, 42.ToString("D5"), "00042")) != 0) return r;
        if ((r = Check(77, 1234567.ToString("N0"), "1,234,567")) != 0) return r;
        if ((r = Check(78, 1.5.ToString(), "1.5")) != 0) return r;
        if ((r = Check(79, 2.345.ToString("F1"), "2.3")) != 0) return r;
        if ((r = Check(80, (-0.004).ToString("F2"), "-0.00")) != 0) return r;
        if ((r = Check(81, String.Format("{0}-{1}", 1, "b"), "1-b")) != 0) return r;
        if ((r = Check(82, String.Format("[{0,5}][{0,-5}]", 42), "[   42][42   ]")) != 0) return r;
        if ((r = Check(83, String.Format("{0:X4} {{x}}", 171), "00AB {x}")) != 0) return r;
        if ((r = Check(84, String.Format("{0}", (object)null), "")) != 0) return r;
        if ((r = Check(85, String.Format("{0} {1}", Color.Green, Color.Blue), "Green Blue")) != 0) return r;
        if ((r = Check(86, true.ToString() + 'c', "Truec")) != 0) return r;
        bool threw = false;
        try { String.Format("{1}", 1); } catch (FormatException) { threw = true; }
        if (!threw) return 87;
        threw = false;
        try { String.Format("{0", 1); } catch (FormatException) { threw = true; }
        if (!threw) return 88;
        return 0;
    }

    static int Builder()
    {
        var sb = new StringBuilder();
        for (int i = 0; i < 100; i++)
            sb.Append(i % 10);
        if (sb.Length != 100 || sb[57] != '7') return 90;
        sb.Clear();
        sb.Append("ab").Append('c', 3).Append(12).AppendFormat("<{0}>", "x").AppendLine();
        if (sb.ToString() != "abccc12<x>" + Environment.NewLine) return 91;
        sb.Insert(0, "[").Remove(1, 2).Replace("c", "C");
        if (sb.ToString() != "[CCC12<x>" + Environment.NewLine) return 92;
        // Numbers written in place: every width, the extremes, through growth of a one-character
        // buffer, after a ToString whose result must not change.
        int[] numbers = { 0, 7, 10, 99, 100, 12345, 999999999, 1000000000, int.MaxValue, -1, -10, int.MinValue };
        var nb = new StringBuilder(1);
        string want = "";
        for (int i = 0; i < numbers.Length; i++) {
            string before = nb.ToString();
            nb.Append(numbers[i]).Append(',');
            want += numbers[i].ToString() + ",";
            if (before != want.Substring(0, before.Length) || nb.ToString() != want) return 93;
        }
        if (nb.Length != want.Length) return 94;
        var words = new StringBuilder("x");
        words.Append("").Append("abcdefghijklmnopq").Append((string)null).Append("rs");
        if (words.ToString() != "xabcdefghijklmnopqrs") return 96;
        return 0;
    }

    // Concatenations of two and three pieces: nulls and empties add nothing, a lone piece is
    // the result itself, and the rest are copied in order.
    static int Concats()
    {
        string a = "ab", b = "cde", e = "";
        string[][] cases = {
            new[] { String.Concat(a, b), "abcde" }, new[] { String.Concat(a, b, a), "abcdeab" },
            new[] { String.Concat(null, b), "cde" }, new[] { String.Concat(a, null), "ab" },
            new[] { String.Concat((string)null, (string)null), "" }, new[] { String.Concat(e, e, e), "" },
            new[] { String.Concat(null, a, b), "abcde" }, new[] { String.Concat(a, e, b), "abcde" },
            new[] { String.Concat(a, b, null), "abcde" }, new[] { String.Concat("\u00e9", "\uD83D", "\uDE00"), "\u00e9\U0001F600" },
        };
        for (int i = 0; i < cases.Length; i++)
            if (cases[i][0] != cases[i][1] || cases[i][0].Length != cases[i][1].Length) return 101 + i;
        object[] same = { String.Concat(a, e), String.Concat(null, a), String.Concat(e, a, null), String.Concat(null, null, a) };
        for (int i = 0; i < same.Length; i++)
            if (!object.ReferenceEquals(same[i], a)) return 111 + i;
        if (!object.ReferenceEquals(String.Concat((string)null, null), String.Empty)) return 115;
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = Searching()) != 0) return r;
        if ((r = Editing()) != 0) return r;
        if ((r = Chars()) != 0) return r;
        if ((r = Formatting()) != 0) return r;
        if ((r = Builder()) != 0) return r;
        if ((r = Concats()) != 0) return r;
        return 100;
    }
}
