// Cultures, formats and regions from the runtime's tables, under LC_ALL=de_DE.UTF-8 (set by the
// test): lookups by name and LCID, the culture list, the formats' values and read-only state,
// regions, the invariant comparison, and character classification.
using System;
using System.Globalization;
using System.Text;

class GlobalizationChecks
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL " + what);
        }
    }

    static bool Throws<T>(Action a) where T : Exception
    {
        try {
            a();
        } catch (T) {
            return true;
        } catch (Exception e) {
            Console.WriteLine("unexpected " + e.GetType().Name + ": " + e.Message);
        }
        return false;
    }

    static string Join(int[] values)
    {
        string s = "";
        foreach (int v in values)
            s += (s.Length == 0 ? "" : ",") + v.ToString();
        return s;
    }

    static void Cultures()
    {
        // Names match whatever their case; the culture keeps its own spelling.
        string[][] byName = {
            new string[] { "en-US", "en-US", "1033", "US", "English (United States)" },
            new string[] { "EN-us", "en-US", "1033", "US", "English (United States)" },
            new string[] { "de-de", "de-DE", "1031", "DE", "Deutsch (Deutschland)" },
            new string[] { "fr", "fr", "12", "", "français" },
        };
        foreach (string[] c in byName) {
            CultureInfo ci = new CultureInfo(c[0]);
            Check(ci.Name == c[1], c[0] + ": name " + ci.Name);
            Check(ci.LCID.ToString() == c[2], c[0] + ": LCID " + ci.LCID.ToString());
            Check(ci.IsNeutralCulture == (c[3] == ""), c[0] + ": neutral");
            Check(ci.NativeName == c[4], c[0] + ": native name " + ci.NativeName);
        }
        CultureInfo us = new CultureInfo(1033);
        Check(us.Name == "en-US" && us.ThreeLetterWindowsLanguageName == "ENU" && us.ThreeLetterISOLanguageName == "eng"
              && us.TwoLetterISOLanguageName == "en", "1033's names");
        Check(us.Parent.Name == "en" && us.Parent.Parent.Name == "" && us.Parent.Parent.LCID == 127, "parents of en-US");
        Check(Throws<ArgumentException>(() => new CultureInfo("xx-YY")), "unknown name");
        Check(Throws<ArgumentException>(() => new CultureInfo(4242)), "unknown LCID");
        Check(CultureInfo.InvariantCulture.Name == "" && CultureInfo.InvariantCulture.LCID == 127, "invariant culture");
        Check(new CultureInfo("").LCID == 127, "the empty name is the invariant culture");

        // Neutral cultures come after the invariant one; each list is in LCID order.
        CultureInfo[] neutral = CultureInfo.GetCultures(CultureTypes.NeutralCultures);
        Check(neutral.Length > 1 && neutral[0].LCID == 127, "invariant first");
        CultureInfo[] specific = CultureInfo.GetCultures(CultureTypes.SpecificCultures);
        CultureInfo[] all = CultureInfo.GetCultures(CultureTypes.AllCultures);
        Check(all.Length == neutral.Length + specific.Length, "all = neutral + specific");
        bool found = false;
        for (int i = 0; i < specific.Length; i++) {
            Check(!specific[i].IsNeutralCulture, "specific " + specific[i].Name);
            if (i > 0)
                Check(specific[i - 1].LCID < specific[i].LCID, "specific order at " + specific[i].Name);
            found |= specific[i].Name == "en-US";
        }
        for (int i = 1; i < neutral.Length; i++)
            Check(neutral[i].IsNeutralCulture, "neutral " + neutral[i].Name);
        Check(found, "en-US among the specific cultures");
        Check(CultureInfo.CreateSpecificCulture("de").Name == "de-DE", "specific culture of de");

        // LC_ALL names the current culture.
        Check(CultureInfo.CurrentCulture.Name == "de-DE", "current culture " + CultureInfo.CurrentCulture.Name);
        Check(CultureInfo.CurrentCulture.IsReadOnly, "the current culture is read-only");
    }

    static void NumberFormats()
    {
        NumberFormatInfo us = new CultureInfo("en-US").NumberFormat;
        Check(us.NumberDecimalSeparator == "." && us.NumberGroupSeparator == "," && us.CurrencySymbol == "$",
              "en-US separators and currency");
        Check(us.NaNSymbol == "NaN" && us.PositiveInfinitySymbol == "\u221e" && us.NegativeInfinitySymbol == "-\u221e",
              "en-US symbols");
        Check(us.NumberNegativePattern == 1 && us.CurrencyDecimalDigits == 2, "en-US patterns");
        Check(Join(us.NumberGroupSizes) == "3" && Join(us.CurrencyGroupSizes) == "3", "group sizes {3, -1} give {3}");
        Check(!us.IsReadOnly, "a new culture's format can be changed");
        us.NumberDecimalSeparator = "!";
        Check(us.NumberDecimalSeparator == "!", "set separator");

        NumberFormatInfo de = CultureInfo.GetCultureInfo("de-DE").NumberFormat;
        Check(de.NumberDecimalSeparator == "," && de.NumberGroupSeparator == "." && de.CurrencySymbol == "\u20ac",
              "de-DE separators and currency");
        Check(de.IsReadOnly, "GetCultureInfo gives read-only formats");
        Check(Throws<InvalidOperationException>(() => de.NumberDecimalSeparator = "."), "read-only format refuses");
        Check(Throws<ArgumentException>(() => new NumberFormatInfo().NumberGroupSizes = new int[] { 0, 3 }),
              "a zero group size before the last");

        NumberFormatInfo inv = NumberFormatInfo.InvariantInfo;
        Check(inv.NumberDecimalSeparator == "." && inv.CurrencySymbol == "\u00a4" && inv.IsReadOnly, "invariant numbers");
        Check(NumberFormatInfo.GetInstance(new CultureInfo("fr-FR")).NumberGroupSeparator == "\u202f", "GetInstance");
    }

    static void DateFormats()
    {
        DateTimeFormatInfo us = new CultureInfo("en-US").DateTimeFormat;
        Check(us.LongDatePattern == "dddd, MMMM d, yyyy" && us.ShortDatePattern == "M/d/yyyy", "en-US date patterns");
        Check(us.LongTimePattern == "h:mm:ss\u202ftt" && us.ShortTimePattern == "h:mm\u202ftt", "en-US time patterns");
        Check(us.YearMonthPattern == "MMMM yyyy" && us.MonthDayPattern == "MMMM d", "en-US year-month, month-day");
        Check(us.AMDesignator == "AM" && us.PMDesignator == "PM" && us.DateSeparator == "/" && us.TimeSeparator == ":",
              "en-US designators and separators");
        Check(us.FirstDayOfWeek == DayOfWeek.Sunday && us.CalendarWeekRule == CalendarWeekRule.FirstDay, "en-US week");
        Check(us.GetMonthName(12) == "December" && us.GetAbbreviatedDayName(DayOfWeek.Monday) == "Mon"
              && us.GetShortestDayName(DayOfWeek.Saturday) == "Sa", "en-US names");
        Check(us.MonthNames.Length == 13 && us.MonthNames[12] == "", "13 month names, the last empty");
        Check(us.GetAllDateTimePatterns('d').Length == 3 && us.GetAllDateTimePatterns('d')[0] == "M/d/yyyy",
              "the short date list ends at its first empty slot");

        DateTimeFormatInfo de = new CultureInfo("de-DE").DateTimeFormat;
        Check(de.FirstDayOfWeek == DayOfWeek.Monday && de.CalendarWeekRule == CalendarWeekRule.FirstFourDayWeek,
              "de-DE week");
        Check(de.GetDayName(DayOfWeek.Sunday) == "Sonntag" && de.GetMonthName(3) == "März", "de-DE names");
        Check(de.DateSeparator == "." && de.ShortDatePattern == "dd.MM.yyyy", "de-DE dates");
        Check(DateTimeFormatInfo.InvariantInfo.ShortDatePattern == "MM/dd/yyyy", "invariant dates");
        Check(Throws<InvalidOperationException>(() => CultureInfo.GetCultureInfo("en-US").DateTimeFormat.FirstDayOfWeek = DayOfWeek.Monday),
              "read-only dates refuse");
        us.FirstDayOfWeek = DayOfWeek.Monday;
        Check(us.FirstDayOfWeek == DayOfWeek.Monday, "set first day");
        Check(Throws<ArgumentException>(() => us.DayNames = new string[6]), "six day names");
    }

    static void Regions()
    {
        RegionInfo us = new RegionInfo(1033);
        Check(us.GeoId == 244 && us.Name == "US" && us.ThreeLetterISORegionName == "USA" && us.ISOCurrencySymbol == "USD",
              "region of 1033");
        RegionInfo gb = new RegionInfo("gb");
        Check(gb.CurrencySymbol == "\u00a3" && gb.EnglishName == "United Kingdom", "region GB by name");
        Check(new RegionInfo("fr-FR").TwoLetterISORegionName == "FR", "region by culture name");
        // A neutral culture has no region.
        Check(Throws<ArgumentException>(() => new RegionInfo(9)), "no region for a neutral culture");
        Check(Throws<ArgumentException>(() => new RegionInfo("ZZ")), "unknown region");
        Check(RegionInfo.CurrentRegion.Name == "DE", "current region");
    }

    static void Comparison()
    {
        CompareInfo ci = new CultureInfo("en-US").CompareInfo;
        Check(ci.Compare("abc", "abcde") < 0 && ci.Compare("abd", "abc") > 0 && ci.Compare("abc", "abc") == 0, "compare");
        Check(ci.Compare("ABC", "abc", CompareOptions.IgnoreCase) == 0, "compare ignoring case");
        Check(ci.Compare(null, "a") < 0 && ci.Compare("a", null) > 0, "null sorts first");
        Check(ci.IndexOf("abab", "ab") == 0 && ci.LastIndexOf("abab", "ab") == 2 && ci.IndexOf("abc", 'c') == 2,
              "searches");
        Check(ci.IsPrefix("abcdef", "abc") && ci.IsSuffix("abcdef", "def") && !ci.IsPrefix("ab", "abc"), "prefix, suffix");
        SortKey k = ci.GetSortKey("A\u0142b");
        byte[] data = k.KeyData;
        Check(data.Length == 3 && data[0] == 0x41 && data[1] == 0x42 && data[2] == 0x62, "sort key bytes");
        Check(SortKey.Compare(ci.GetSortKey("abc"), ci.GetSortKey("abd")) < 0, "sort keys compare");
        Check(k.OriginalString == "A\u0142b", "sort key source");

        TextInfo ti = new CultureInfo("de-DE").TextInfo;
        Check(ti.ANSICodePage == 1252 && ti.OEMCodePage == 850 && ti.ListSeparator == ";" && !ti.IsRightToLeft,
              "de-DE text info");
        Check(new CultureInfo("en-US").TextInfo.ListSeparator == ",", "en-US list separator");
    }

    // Classification and case mapping through the runtime's character tables.
    static void Chars()
    {
        Check(Char.IsLetter('\u03B1') && Char.IsLower('\u03B1') && Char.ToUpper('\u03B1') == '\u0391', "Greek alpha");
        Check(Char.GetUnicodeCategory('\u4E00') == UnicodeCategory.OtherLetter, "CJK ideograph");
        Check(Char.IsDigit('\u0663') && Char.GetNumericValue('\u0663') == 3, "Arabic-Indic three");
        Check(Char.GetNumericValue('\uFF15') == 5 && Char.GetNumericValue('\u00BD') == 0.5 && Char.GetNumericValue('x') == -1,
              "numeric values");
        Check(Char.IsWhiteSpace('\u2003') && Char.IsWhiteSpace('\t') && !Char.IsWhiteSpace('\u200B'), "white space");
        Check(Char.IsPunctuation('\u00BF') && Char.IsSymbol('\u20AC') && Char.IsControl('\u0085'), "punctuation, symbol, control");
        Check(CharUnicodeInfo.GetUnicodeCategory("\U00010400", 0) == UnicodeCategory.UppercaseLetter, "astral letter");
        Check(CharUnicodeInfo.GetUnicodeCategory("\U00020000", 0) == UnicodeCategory.OtherLetter, "astral ideograph");
        Check("Stra\u00DFe \u00C4\u00D6".ToUpper() == "STRA\u00DFE \u00C4\u00D6" && "\u0130\u03A3\uFF21".ToLower() == "i\u03C3\uFF41",
              "string case mapping");
    }

    static string Hex(byte[] bytes)
    {
        string s = "";
        foreach (byte b in bytes)
            s += b.ToString("x2");
        return s;
    }

    // The default encoding follows the process's character set (UTF-8 here: the runtime reads
    // the C library's, which is UTF-8 for the C locale); the encodings it can be round-trip.
    static void Encodings()
    {
        Encoding d = Encoding.Default;
        Check(d is UTF8Encoding && Hex(d.GetBytes("h\u00e9!")) == "68c3a921", "default encoding");
        Check(Object.ReferenceEquals(d, Encoding.Default), "the default is kept");
        Check(Hex(Encoding.ASCII.GetBytes("a\u00e9")) == "613f" && Encoding.ASCII.GetString(new byte[] { 0x41, 0xC0 }) == "A\ufffd",
              "ASCII");
        Check(Hex(Encoding.Unicode.GetBytes("a\u20ac")) == "6100ac20" && Hex(Encoding.BigEndianUnicode.GetBytes("a\u20ac")) == "006120ac",
              "UTF-16 byte orders");
        Check(Encoding.Unicode.GetString(new byte[] { 0x61, 0x00, 0xac, 0x20, 0x62 }) == "a\u20ac", "UTF-16 drops an odd byte");
        Check(Throws<ArgumentOutOfRangeException>(() => Encoding.ASCII.GetBytes(new char[2], 1, 2, new byte[4], 0)),
              "range past the characters");
    }

    static int Main()
    {
        Encodings();
        Chars();
        Cultures();
        NumberFormats();
        DateFormats();
        Regions();
        Comparison();
        if (failures == 0)
            Console.WriteLine("globalization checks passed");
        return failures == 0 ? 100 : 1;
    }
}
