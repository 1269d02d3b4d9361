// Writes, as JSON, the culture, format and region data of the runtime it runs on, for every culture
// with an LCID of its own; scripts/gen-culture-tables.py turns it into the runtime's tables.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text.Encodings.Web;
using System.Text.Json;

static class Program
{
    const int CustomLcid = 0x1000, InvariantLcid = 0x7f;

    static int CalendarType(Calendar c) => c switch
    {
        GregorianCalendar g => 0x0100 | (int)g.CalendarType,
        HijriCalendar or UmAlQuraCalendar => 0x0200,
        ThaiBuddhistCalendar => 0x0300,
        PersianCalendar => 0x0400,
        _ => 0x0101,
    };

    static object Region(RegionInfo r) => new Dictionary<string, object>
    {
        ["geo_id"] = r.GeoId, ["iso2"] = r.TwoLetterISORegionName, ["iso3"] = r.ThreeLetterISORegionName,
        ["win3"] = r.ThreeLetterWindowsRegionName, ["english"] = r.EnglishName, ["native"] = r.NativeName,
        ["currency_symbol"] = r.CurrencySymbol, ["iso_currency"] = r.ISOCurrencySymbol,
        ["currency_english"] = r.CurrencyEnglishName, ["currency_native"] = r.CurrencyNativeName,
    };

    static object DateTime(DateTimeFormatInfo d) => new Dictionary<string, object>
    {
        ["long_date"] = d.LongDatePattern, ["short_date"] = d.ShortDatePattern,
        ["long_time"] = d.LongTimePattern, ["short_time"] = d.ShortTimePattern,
        ["year_month"] = d.YearMonthPattern, ["month_day"] = d.MonthDayPattern,
        ["am"] = d.AMDesignator, ["pm"] = d.PMDesignator,
        ["days"] = d.DayNames, ["abbr_days"] = d.AbbreviatedDayNames, ["shortest_days"] = d.ShortestDayNames,
        ["months"] = d.MonthNames, ["genitive"] = d.MonthGenitiveNames,
        ["abbr_months"] = d.AbbreviatedMonthNames, ["abbr_genitive"] = d.AbbreviatedMonthGenitiveNames,
        ["week_rule"] = (int)d.CalendarWeekRule, ["first_day"] = (int)d.FirstDayOfWeek,
        ["date_sep"] = d.DateSeparator, ["time_sep"] = d.TimeSeparator,
        ["short_dates"] = d.GetAllDateTimePatterns('d'), ["long_dates"] = d.GetAllDateTimePatterns('D'),
        ["short_times"] = d.GetAllDateTimePatterns('t'), ["long_times"] = d.GetAllDateTimePatterns('T'),
    };

    static object Number(NumberFormatInfo n) => new Dictionary<string, object>
    {
        ["separators"] = new[] { n.CurrencyDecimalSeparator, n.CurrencyGroupSeparator, n.PercentDecimalSeparator,
            n.PercentGroupSeparator, n.NumberDecimalSeparator, n.NumberGroupSeparator },
        ["symbols"] = new[] { n.CurrencySymbol, n.PercentSymbol, n.NaNSymbol, n.PerMilleSymbol,
            n.NegativeInfinitySymbol, n.PositiveInfinitySymbol, n.NegativeSign, n.PositiveSign },
        ["patterns"] = new[] { n.CurrencyNegativePattern, n.CurrencyPositivePattern, n.PercentNegativePattern,
            n.PercentPositivePattern, n.NumberNegativePattern },
        ["digits"] = new[] { n.CurrencyDecimalDigits, n.PercentDecimalDigits, n.NumberDecimalDigits },
        ["groups"] = new[] { n.CurrencyGroupSizes, n.PercentGroupSizes, n.NumberGroupSizes },
    };

    static int Main(string[] args)
    {
        var cultures = new List<object>();
        var regions = new SortedDictionary<string, object>(StringComparer.Ordinal);
        foreach (var c in CultureInfo.GetCultures(CultureTypes.AllCultures).OrderBy(c => c.Name, StringComparer.Ordinal))
        {
            if (c.LCID == CustomLcid || c.LCID == InvariantLcid || c.LCID == 0)
                continue;
            string territory = "";
            if (!c.IsNeutralCulture) {
                var r = new RegionInfo(c.Name);
                territory = r.TwoLetterISORegionName;
                if (!regions.ContainsKey(territory))
                    regions[territory] = Region(new RegionInfo(territory));
            }
            var t = c.TextInfo;
            cultures.Add(new Dictionary<string, object>
            {
                ["lcid"] = c.LCID, ["parent_lcid"] = c.Parent.LCID, ["name"] = c.Name,
                ["english"] = c.EnglishName, ["native"] = c.NativeName,
                ["win3"] = c.ThreeLetterWindowsLanguageName, ["iso3"] = c.ThreeLetterISOLanguageName,
                ["iso2"] = c.TwoLetterISOLanguageName, ["territory"] = territory,
                ["calendar_type"] = CalendarType(c.Calendar), ["calendar"] = c.DateTimeFormat.NativeCalendarName,
                ["code_pages"] = new[] { t.ANSICodePage, t.EBCDICCodePage, t.MacCodePage, t.OEMCodePage },
                ["rtl"] = t.IsRightToLeft, ["list_sep"] = t.ListSeparator,
                ["datetime"] = DateTime(c.DateTimeFormat), ["number"] = Number(c.NumberFormat),
            });
        }
        // One record a line keeps the checked-in file small and its diffs readable.
        var options = new JsonSerializerOptions { Encoder = JavaScriptEncoder.UnsafeRelaxedJsonEscaping };
        string Lines(IEnumerable<object> records) =>
            string.Join(",\n", records.Select(r => "  " + JsonSerializer.Serialize(r, options)));
        var json = "{\"cultures\": [\n" + Lines(cultures) + "\n],\n\"regions\": [\n" + Lines(regions.Values) + "\n]}";
        if (args.Length > 0)
            File.WriteAllText(args[0], json + "\n");
        else
            Console.WriteLine(json);
        return 0;
    }
}
