// Dates formatted and parsed under the invariant culture, en-US, the current culture and de-DE:
// every standard format, custom patterns, the errors of bad formats and texts, and round trips
// printed as ticks. Run with a fixed zone so that the offset specifiers print the same anywhere.
using System;
using System.Globalization;

class DateFormatDiff
{
    static readonly DateTime[] Dates = {
        DateTime.MinValue,
        DateTime.MaxValue,
        new DateTime(2024, 2, 29),
        new DateTime(2024, 2, 29, 12, 0, 0),
        new DateTime(2023, 7, 4, 13, 5, 9, 120),
        new DateTime(1999, 12, 31, 23, 59, 59).AddTicks(12345),
        new DateTime(905, 11, 3, 0, 30, 5, 7),
    };

    static readonly string[] Custom = {
        "d dd ddd dddd", "M MM MMM MMMM", "y yy yyy yyyy yyyyy", "h hh H HH hhh HHH", "m mm s ss",
        "f ff fff ffff fffff ffffff fffffff", "F FF FFF FFFF FFFFF FFFFFF FFFFFFF", "HH:mm:ss.FFF", "ss.FF|ss,FF",
        "t tt", "yyyy/MM/dd HH:mm", "d MMMM", "dd MMM yyyy", "MMMM yyyy", "dddd MMMM", "'quoted: d' \"MM\" \\y\\y",
        "%d", "%M", "%y", "%h", "%t", "z zz zzz", "yyyy-MM-ddTHH:mm:ssK", "'a\\'b'", "dd.MM.yy hh:mm tt",
    };

    static readonly string[] BadFormats = { "h", "x", "%", "a%", "\\", "ffffffff", "FFFFFFFF", "'open", "dd \"open" };

    static void Print(string label, Func<string> f)
    {
        string s;
        try {
            s = f();
        } catch (Exception e) {
            s = e.GetType().Name + ": " + e.Message;
        }
        Console.WriteLine(label + " = " + s);
    }

    // Free parsing reports failures with messages this runtime does not copy word for word.
    static void PrintParse(string label, Func<string> f)
    {
        string s;
        try {
            s = f();
        } catch (FormatException) {
            s = "FormatException";
        }
        Console.WriteLine(label + " = " + s);
    }

    static void Main()
    {
        CultureInfo inv = CultureInfo.InvariantCulture;
        CultureInfo us = new CultureInfo("en-US");
        CultureInfo de = CultureInfo.GetCultureInfo("de-DE");
        CultureInfo[] cultures = { inv, us, CultureInfo.CurrentCulture, de };
        string[] names = { "inv", "en-US", "current", "de-DE" };

        for (int c = 0; c < cultures.Length; c++) {
            CultureInfo ci = cultures[c];
            foreach (DateTime d in Dates) {
                string head = names[c] + " " + d.Ticks.ToString() + " ";
                foreach (char f in "dDfFgGmMoOrRstTuUyY")
                    Print(head + f, () => d.ToString(f.ToString(), ci));
                foreach (string f in Custom)
                    Print(head + f, () => d.ToString(f, ci));
            }
        }
        Print("era", () => Dates[4].ToString("g gg", inv));
        foreach (string f in BadFormats)
            Print("bad format " + f, () => Dates[4].ToString(f, inv));

        // Defaults: the general pattern of the current culture or of the provider.
        DateTime t = Dates[4];
        Print("ToString()", () => t.ToString());
        Print("ToString(null)", () => t.ToString((string)null));
        Print("ToString(\"\")", () => t.ToString(""));
        Print("ToString(de)", () => t.ToString(de));
        Print("ToString(format)", () => t.ToString("dddd d MMMM"));
        Print("short and long", () => t.ToShortDateString() + " | " + t.ToLongDateString() + " | " + t.ToShortTimeString()
                                      + " | " + t.ToLongTimeString());
        Print("composite", () => string.Format(inv, "{0} {0:yyyy-MM-dd} {0:D}", t));
        Print("parts", () => t.Year + " " + t.Month + " " + t.Day + " " + t.Hour + " " + t.Minute + " " + t.Second + " "
                             + t.Millisecond + " " + t.DayOfWeek + " " + t.DayOfYear + " " + t.Date.Ticks + " " + t.TimeOfDay.Ticks);
        Print("arithmetic", () => t.AddDays(1.5).Ticks + " " + t.AddHours(-25).Ticks + " " + t.AddMinutes(90).Ticks + " "
                                  + t.AddSeconds(0.25).Ticks + " " + t.AddMilliseconds(1).Ticks + " " + t.AddMonths(-17).Ticks
                                  + " " + new DateTime(2024, 1, 31).AddMonths(1).Ticks + " " + Dates[2].AddYears(1).Ticks);
        try {
            DateTime.MaxValue.AddDays(1);
        } catch (ArgumentOutOfRangeException e) {
            Console.WriteLine("past the end: " + e.ParamName);
        }

        // Round trips: exact parsing with the format that wrote the text, and free parsing.
        string[] exact = { "d", "D", "f", "F", "g", "G", "o", "r", "s", "u", "U", "y", "yyyy-MM-dd HH:mm:ss.fffffff", "dd MMM yyyy h:mm:ss.FFF tt" };
        string[] free = { "d", "D", "f", "F", "g", "G", "o", "r", "s", "u", "y" };
        for (int c = 0; c < cultures.Length; c++) {
            CultureInfo ci = cultures[c];
            foreach (DateTime d in Dates) {
                string head = names[c] + " " + d.Ticks.ToString() + " ";
                foreach (string f in exact)
                    Print("exact " + head + f, () => DateTime.ParseExact(d.ToString(f, ci), f, ci).Ticks.ToString());
                foreach (string f in free)
                    PrintParse("parse " + head + f, () => DateTime.Parse(d.ToString(f, ci), ci).Ticks.ToString());
            }
        }

        // Texts written by hand: ISO 8601, blanks, two-digit years, names in other cases.
        string[][] texts = {
            new[] { "2024-02-29", null }, new[] { "2024-02-29T13:05", null }, new[] { "2024-02-29T13:05:09.5", null },
            new[] { "2024-02-29T13:05:09.1234567Z", null }, new[] { "2024-02-29T13:05:09+02:00", null },
            new[] { "  2024-02-29 13:05:09  ", null }, new[] { "2/29/24", "en-US" }, new[] { "02/29/2024 1:05 pm", "en-US" },
            new[] { "THURSDAY, FEBRUARY 29, 2024", "en-US" }, new[] { "29.2.2024", "de-DE" }, new[] { "Feb 29, 2024", "en-US" },
            new[] { "2/30/2024", "en-US" }, new[] { "Wednesday, February 29, 2024", "en-US" }, new[] { "", null },
            new[] { "2024-13-01", null }, new[] { "2/29/2024 13:05 PM", "en-US" }, new[] { "2/29/2024 13:05 AM", "en-US" }, new[] { "2024-02-29 25:00", null },
        };
        foreach (string[] p in texts) {
            CultureInfo ci = p[1] == null ? inv : new CultureInfo(p[1]);
            PrintParse("text '" + p[0] + "' " + ci.Name, () => DateTime.Parse(p[0], ci).Ticks.ToString());
            DateTime r;
            Console.WriteLine("try '" + p[0] + "' " + DateTime.TryParse(p[0], ci, DateTimeStyles.None, out r) + " " + r.Ticks);
        }

        // Exact parsing: each row is text, format, culture.
        string[][] cases = {
            new[] { "2024-02-29", "yyyy-MM-dd", null }, new[] { "2024-02-30", "yyyy-MM-dd", null },
            new[] { "2024-02-2", "yyyy-MM-dd", null }, new[] { "2024-2-29", "yyyy-M-d", null }, new[] { "2024-02-29x", "yyyy-MM-dd", null },
            new[] { "24", "yy", null }, new[] { "50", "yy", null }, new[] { "02024", "yyyyy", null }, new[] { "2024", "yyyyy", null },
            new[] { "224", "yyy", null }, new[] { "2024-02-29 13:05:09", "yyyy-MM-dd HH:mm:ss.FFF", null }, new[] { "13:05:09.12", "HH:mm:ss.fff", null },
            new[] { "2024-02-29 01:05:09 PM", "yyyy-MM-dd hh:mm:ss tt", "en-US" },
            new[] { "2024-02-29 1:05:09\u202FPM", "yyyy-MM-dd h:mm:ss tt", "en-US" },
            new[] { "2024-02-29 1:05 PM", "yyyy-MM-dd h:mm\u202Ftt", "en-US" },
            new[] { "2024-02-29 12:00:00 AM", "yyyy-MM-dd hh:mm:ss tt", "en-US" },
            new[] { "2024-02-29 13:05:09 PM", "yyyy-MM-dd hh:mm:ss tt", "en-US" },
            new[] { "2024-02-29 01:05:09 PM", "yyyy-MM-dd HH:mm:ss tt", "en-US" },
            new[] { "2024-02-29 1:05:09 P", "yyyy-MM-dd h:mm:ss t", "en-US" },
            new[] { "29 Feb. 2024", "dd MMM yyyy", "de-DE" }, new[] { "29 Feb 2024", "dd MMM yyyy", "de-DE" },
            new[] { "29 märz 2024", "dd MMMM yyyy", "de-DE" }, new[] { "Wednesday, February 29, 2024", "D", "en-US" },
            new[] { "2024-02-29T13:05:09+02:00", "yyyy-MM-ddTHH:mm:sszzz", null },
            new[] { "2024-02-29T13:05:09-0530", "yyyy-MM-ddTHH:mm:sszzz", null },
            new[] { "2024-02-29T13:05:09Z", "yyyy-MM-ddTHH:mm:ssK", null },
            new[] { "29/02/2024", "dd/MM/yyyy", "de-DE" }, new[] { "29.02.2024", "dd/MM/yyyy", "de-DE" },
            new[] { "2024 02 29", "yyyy MM dd", null }, new[] { "2024  02 29", "yyyy MM dd", null },
            new[] { "d29", "\\d%d", null }, new[] { "x29", "'x'dd", null }, new[] { "29 29", "dd d", null }, new[] { "29 28", "dd d", null },
            new[] { "", "d", null }, new[] { "x", "", null }, new[] { "x", "x", null }, new[] { "2024-02-29", "yyyy-MM-dd'", null },
        };
        foreach (string[] p in cases) {
            CultureInfo ci = p[2] == null ? inv : new CultureInfo(p[2]);
            Print("exact '" + p[0] + "' '" + p[1] + "' " + ci.Name, () => DateTime.ParseExact(p[0], p[1], ci).Ticks.ToString());
        }
        DateTime x;
        Console.WriteLine("try exact " + DateTime.TryParseExact("2024-02-29", "yyyy-MM-dd", inv, DateTimeStyles.None, out x) + " " + x.Ticks
                          + " " + DateTime.TryParseExact("29.02.2024", "yyyy-MM-dd", inv, DateTimeStyles.None, out x) + " " + x.Ticks
                          + " " + DateTime.TryParseExact(" 2024-02-29 ", "yyyy-MM-dd", inv, DateTimeStyles.AllowWhiteSpaces, out x) + " " + x.Ticks
                          + " " + DateTime.TryParseExact("2024-02-29", new[] { "d", "yyyy-MM-dd" }, inv, DateTimeStyles.None, out x) + " " + x.Ticks);
        try {
            DateTime.ParseExact(null, "d", inv);
        } catch (ArgumentNullException e) {
            Console.WriteLine("null text: " + e.ParamName);
        }
    }
}
