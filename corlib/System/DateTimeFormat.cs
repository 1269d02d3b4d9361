// DateTime to text: the standard format letters expand to a culture's patterns, and a pattern's
// specifiers are written from the value with the culture's names, designators and separators.
using System.Globalization;
using System.Text;

namespace System
{
    internal static class DateTimeFormat
    {
        internal const string RoundTripPattern = "yyyy'-'MM'-'dd'T'HH':'mm':'ss.fffffffK";
        internal const string InvalidFormat = "Input string was not in a correct format.";
        // No era names in the culture data: the Gregorian era as the invariant culture names it.
        internal const string EraName = "A.D.";

        private static readonly long[] Pow10 = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000 };

        internal static string Format(DateTime value, string format, IFormatProvider provider)
        {
            DateTimeFormatInfo dtfi = DateTimeFormatInfo.GetInstance(provider);
            if (format == null || format.Length == 0)
                format = "G";
            if (format.Length == 1)
                format = ExpandStandard(format[0], ref value, ref dtfi);
            StringBuilder sb = new StringBuilder();
            FormatCustom(sb, value, format, dtfi);
            return sb.ToString();
        }

        // The pattern of a standard format letter; the fixed ones switch to the invariant names,
        // and "U" writes the value as universal time.
        internal static string ExpandStandard(char c, ref DateTime value, ref DateTimeFormatInfo dtfi)
        {
            switch (c) {
            case 'd': return dtfi.ShortDatePattern;
            case 'D': return dtfi.LongDatePattern;
            case 'f': return dtfi.LongDatePattern + " " + dtfi.ShortTimePattern;
            case 'F': return dtfi.FullDateTimePattern;
            case 'g': return dtfi.ShortDatePattern + " " + dtfi.ShortTimePattern;
            case 'G': return dtfi.ShortDatePattern + " " + dtfi.LongTimePattern;
            case 'm': case 'M': return dtfi.MonthDayPattern;
            case 't': return dtfi.ShortTimePattern;
            case 'T': return dtfi.LongTimePattern;
            case 'y': case 'Y': return dtfi.YearMonthPattern;
            case 'o': case 'O':
                dtfi = DateTimeFormatInfo.InvariantInfo;
                return RoundTripPattern;
            case 'r': case 'R':
                dtfi = DateTimeFormatInfo.InvariantInfo;
                return dtfi.RFC1123Pattern;
            case 's':
                dtfi = DateTimeFormatInfo.InvariantInfo;
                return dtfi.SortableDateTimePattern;
            case 'u':
                dtfi = DateTimeFormatInfo.InvariantInfo;
                return dtfi.UniversalSortableDateTimePattern;
            case 'U':
                value = ToUniversal(value);
                return dtfi.FullDateTimePattern;
            }
            throw new FormatException(InvalidFormat);
        }

        // A value without a kind counts as local time.
        static DateTime ToUniversal(DateTime value)
        {
            long t = value.Ticks - TimeZone.CurrentTimeZone.GetUtcOffset(value).Ticks;
            if (t < 0)
                t = 0;
            else if (t > DateTime.MaxValue.Ticks)
                t = DateTime.MaxValue.Ticks;
            return new DateTime(t);
        }

        static int RepeatCount(string format, int pos, char c)
        {
            int n = pos + 1;
            while (n < format.Length && format[n] == c)
                n++;
            return n - pos;
        }

        // At least `digits` digits, zeros in front; written here so that dates do not depend on
        // the number formatter.
        internal static void AppendPadded(StringBuilder sb, long value, int digits)
        {
            long scale = 1;
            int length = 1;
            while (value / scale >= 10) {
                scale *= 10;
                length++;
            }
            for (; length < digits; length++)
                sb.Append('0');
            for (; scale > 0; scale /= 10)
                sb.Append((char)('0' + (int)(value / scale % 10)));
        }

        // A quoted literal from `pos` (the quote) to its closing quote; a backslash inside takes
        // the next character as it is. Returns the characters consumed.
        internal static int ParseQuote(string format, int pos, StringBuilder sb)
        {
            char quote = format[pos];
            int i = pos + 1;
            while (i < format.Length) {
                char c = format[i++];
                if (c == quote)
                    return i - pos;
                if (c == '\\') {
                    if (i >= format.Length)
                        throw new FormatException(InvalidFormat);
                    c = format[i++];
                }
                sb.Append(c);
            }
            throw new FormatException("Cannot find a matching quote character for the character '" + quote.ToString() + "'.");
        }

        // Whether the month name at `pos` (`len` letters) stands next to a day number ("d" or
        // "dd", not a day name) earlier or later in the pattern: then the genitive form is used.
        static bool NextToDayNumber(string format, int pos, int len)
        {
            int i = pos - 1;
            while (i >= 0 && format[i] != 'd')
                i--;
            if (i >= 0) {
                int repeat = 0;
                while (--i >= 0 && format[i] == 'd')
                    repeat++;
                if (repeat <= 1)
                    return true;
            }
            i = pos + len;
            while (i < format.Length && format[i] != 'd')
                i++;
            if (i < format.Length) {
                int repeat = 0;
                while (++i < format.Length && format[i] == 'd')
                    repeat++;
                if (repeat <= 1)
                    return true;
            }
            return false;
        }

        internal static void FormatCustom(StringBuilder sb, DateTime value, string format, DateTimeFormatInfo dtfi)
        {
            long ticks = value.Ticks;
            bool timeOnly = true;
            int i = 0;
            while (i < format.Length) {
                char c = format[i];
                int n;
                switch (c) {
                case 'g':
                    n = RepeatCount(format, i, c);
                    sb.Append(EraName);
                    break;
                case 'h': {
                    n = RepeatCount(format, i, c);
                    int h = value.Hour % 12;
                    AppendPadded(sb, h == 0 ? 12 : h, n > 2 ? 2 : n);
                    break;
                }
                case 'H':
                    n = RepeatCount(format, i, c);
                    AppendPadded(sb, value.Hour, n > 2 ? 2 : n);
                    break;
                case 'm':
                    n = RepeatCount(format, i, c);
                    AppendPadded(sb, value.Minute, n > 2 ? 2 : n);
                    break;
                case 's':
                    n = RepeatCount(format, i, c);
                    AppendPadded(sb, value.Second, n > 2 ? 2 : n);
                    break;
                case 'f':
                case 'F': {
                    n = RepeatCount(format, i, c);
                    if (n > 7)
                        throw new FormatException(InvalidFormat);
                    long fraction = ticks % TimeSpan.TicksPerSecond / Pow10[7 - n];
                    if (c == 'f') {
                        AppendPadded(sb, fraction, n);
                        break;
                    }
                    int digits = n;
                    while (digits > 0 && fraction % 10 == 0) {
                        fraction /= 10;
                        digits--;
                    }
                    if (digits > 0)
                        AppendPadded(sb, fraction, digits);
                    else if (sb.Length > 0 && sb[sb.Length - 1] == '.')
                        sb.Length--;
                    break;
                }
                case 't': {
                    n = RepeatCount(format, i, c);
                    string designator = value.Hour < 12 ? dtfi.AMDesignator : dtfi.PMDesignator;
                    if (n >= 2)
                        sb.Append(designator);
                    else if (designator.Length > 0)
                        sb.Append(designator[0]);
                    break;
                }
                case 'd':
                    n = RepeatCount(format, i, c);
                    if (n <= 2)
                        AppendPadded(sb, value.Day, n);
                    else if (n == 3)
                        sb.Append(dtfi.InternalAbbreviatedDayNames[(int)value.DayOfWeek]);
                    else
                        sb.Append(dtfi.InternalDayNames[(int)value.DayOfWeek]);
                    timeOnly = false;
                    break;
                case 'M': {
                    n = RepeatCount(format, i, c);
                    int month = value.Month;
                    if (n <= 2) {
                        AppendPadded(sb, month, n);
                    } else {
                        bool genitive = dtfi.UsesGenitiveMonths && NextToDayNumber(format, i, n);
                        string[] names = n == 3
                            ? (genitive ? dtfi.InternalAbbreviatedGenitiveMonthNames : dtfi.InternalAbbreviatedMonthNames)
                            : (genitive ? dtfi.InternalGenitiveMonthNames : dtfi.InternalMonthNames);
                        sb.Append(names[month - 1]);
                    }
                    timeOnly = false;
                    break;
                }
                case 'y': {
                    n = RepeatCount(format, i, c);
                    int year = value.Year;
                    AppendPadded(sb, n <= 2 ? year % 100 : year, n);
                    timeOnly = false;
                    break;
                }
                case 'z': {
                    n = RepeatCount(format, i, c);
                    // No kind: the offset of the local zone, at the current day for a bare time.
                    DateTime at = timeOnly && ticks < TimeSpan.TicksPerDay ? DateTime.Now : value;
                    long offset = TimeZone.CurrentTimeZone.GetUtcOffset(at).Ticks;
                    sb.Append(offset >= 0 ? '+' : '-');
                    if (offset < 0)
                        offset = -offset;
                    AppendPadded(sb, offset / TimeSpan.TicksPerHour, n == 1 ? 1 : 2);
                    if (n >= 3) {
                        sb.Append(':');
                        AppendPadded(sb, offset / TimeSpan.TicksPerMinute % 60, 2);
                    }
                    break;
                }
                case 'K':
                    // Unspecified kind: nothing.
                    n = 1;
                    break;
                case ':':
                    sb.Append(dtfi.TimeSeparator);
                    n = 1;
                    break;
                case '/':
                    sb.Append(dtfi.DateSeparator);
                    n = 1;
                    break;
                case '\'':
                case '"':
                    n = ParseQuote(format, i, sb);
                    break;
                case '%':
                    if (i + 1 >= format.Length || format[i + 1] == '%')
                        throw new FormatException(InvalidFormat);
                    FormatCustom(sb, value, format[i + 1].ToString(), dtfi);
                    n = 2;
                    break;
                case '\\':
                    if (i + 1 >= format.Length)
                        throw new FormatException(InvalidFormat);
                    sb.Append(format[i + 1]);
                    n = 2;
                    break;
                default:
                    sb.Append(c);
                    n = 1;
                    break;
                }
                i += n;
            }
        }
    }
}
