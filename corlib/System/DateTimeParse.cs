// Text to DateTime. Exact parsing walks a pattern's specifiers over the text; free parsing tries
// the ISO 8601 forms, the RFC 1123 form and the culture's date and time patterns in a lenient
// mode (one or two digits for any number, any run of blanks for a blank, optional designator).
using System.Globalization;
using System.Text;

namespace System
{
    internal static class DateTimeParse
    {
        const int Bad = 0, OutOfRange = 1, BadDayOfWeek = 2, Repeated = 3;
        const int NoMark = 0, AM = 1, PM = 2;

        static readonly string[] IsoPatterns = {
            "yyyy'-'MM'-'ddK",
            "yyyy'-'MM'-'dd'T'HH':'mmK",
            "yyyy'-'MM'-'dd'T'HH':'mm':'ssK",
            "yyyy'-'MM'-'dd'T'HH':'mm':'ss.FFFFFFFK",
            "yyyy'-'MM'-'dd HH':'mm':'ssK",
            "yyyy'-'MM'-'dd HH':'mm':'ss.FFFFFFFK",
        };
        static readonly string[] InvariantTimePatterns = { "HH:mm:ss", "HH:mm" };

        sealed class State
        {
            internal string s;
            internal int pos;
            internal bool lenient;
            internal DateTimeStyles styles;
            internal int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1, dayOfWeek = -1;
            internal long fraction = -1;
            internal int timeMark;
            internal bool hour12, twoDigitYear, utc, hasOffset;
            internal long offset;
            internal int failure;
            internal char repeated;

            // A specifier seen twice must give the same value both times.
            internal bool Set(ref int field, int value, char specifier)
            {
                if (field != -1 && field != value) {
                    failure = Repeated;
                    repeated = specifier;
                    return false;
                }
                field = value;
                return true;
            }

            internal State(string s, bool lenient, DateTimeStyles styles)
            {
                this.s = s;
                this.lenient = lenient;
                this.styles = styles;
            }

            internal bool AtEnd { get { return pos >= s.Length; } }

            internal bool Match(char c)
            {
                if (pos < s.Length && s[pos] == c) {
                    pos++;
                    return true;
                }
                return false;
            }

            internal bool Match(string text)
            {
                if (text.Length == 0 || pos + text.Length > s.Length)
                    return false;
                for (int i = 0; i < text.Length; i++)
                    if (s[pos + i] != text[i])
                        return false;
                pos += text.Length;
                return true;
            }

            // Case-blind comparison of `word` with the text at the current position.
            internal bool MatchesWord(string word)
            {
                if (word.Length == 0 || pos + word.Length > s.Length)
                    return false;
                for (int i = 0; i < word.Length; i++)
                    if (char.ToUpperInvariant(s[pos + i]) != char.ToUpperInvariant(word[i]))
                        return false;
                return true;
            }

            // Between `min` and `max` digits; false when fewer than `min`.
            internal bool Digits(int min, int max, out int value)
            {
                value = 0;
                int count = 0;
                while (count < max && pos < s.Length && s[pos] >= '0' && s[pos] <= '9') {
                    value = value * 10 + (s[pos] - '0');
                    pos++;
                    count++;
                }
                return count >= min;
            }

            internal void SkipBlanks()
            {
                while (pos < s.Length && IsBlank(s[pos]))
                    pos++;
            }
        }

        internal static bool IsBlank(char c)
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\u00A0' || c == '\u202F';
        }

        static string Message(State st, string s)
        {
            if (st.failure == Repeated)
                return "DateTime pattern '" + st.repeated.ToString() + "' appears more than once with different values.";
            return Message(st.failure, s);
        }

        static string Message(int failure, string s)
        {
            if (failure == OutOfRange)
                return "The DateTime represented by the string '" + s + "' is not supported in calendar 'System.Globalization.GregorianCalendar'.";
            if (failure == BadDayOfWeek)
                return "String '" + s + "' was not recognized as a valid DateTime because the day of week was incorrect.";
            return "String '" + s + "' was not recognized as a valid DateTime.";
        }

        static string BadFormatSpecifier(string format)
        {
            return "Format specifier '" + format + "' was invalid.";
        }

        // The longest name of the list that the text starts with, or -1.
        static int MatchLongest(State st, string[] names, int count, ref int length)
        {
            int found = -1;
            for (int i = 0; i < count; i++) {
                string name = names[i];
                if (name.Length > length && st.MatchesWord(name)) {
                    length = name.Length;
                    found = i;
                }
            }
            return found;
        }

        static bool MatchMonthName(State st, DateTimeFormatInfo dtfi, bool abbreviated, out int month)
        {
            int length = 0;
            month = -1;
            string[][] lists = {
                abbreviated || st.lenient ? dtfi.InternalAbbreviatedMonthNames : null,
                !abbreviated || st.lenient ? dtfi.InternalMonthNames : null,
                (abbreviated || st.lenient) && dtfi.UsesGenitiveMonths ? dtfi.InternalAbbreviatedGenitiveMonthNames : null,
                (!abbreviated || st.lenient) && dtfi.UsesGenitiveMonths ? dtfi.InternalGenitiveMonthNames : null,
            };
            for (int k = 0; k < lists.Length; k++) {
                if (lists[k] == null)
                    continue;
                int m = MatchLongest(st, lists[k], 12, ref length);
                if (m >= 0)
                    month = m + 1;
            }
            if (month < 0)
                return false;
            st.pos += length;
            return true;
        }

        static bool MatchDayName(State st, DateTimeFormatInfo dtfi, bool abbreviated, out int dayOfWeek)
        {
            int length = 0;
            dayOfWeek = -1;
            if (abbreviated || st.lenient) {
                int d = MatchLongest(st, dtfi.InternalAbbreviatedDayNames, 7, ref length);
                if (d >= 0)
                    dayOfWeek = d;
            }
            if (!abbreviated || st.lenient) {
                int d = MatchLongest(st, dtfi.InternalDayNames, 7, ref length);
                if (d >= 0)
                    dayOfWeek = d;
            }
            if (dayOfWeek < 0)
                return false;
            st.pos += length;
            return true;
        }

        // [+-]h, [+-]hh, or [+-]h[h][:]mm for three or more letters.
        static bool ParseOffset(State st, int len)
        {
            bool negative;
            if (st.Match('+'))
                negative = false;
            else if (st.Match('-'))
                negative = true;
            else
                return false;
            int hours, minutes = 0;
            if (!st.Digits(len == 2 ? 2 : 1, 2, out hours))
                return false;
            if (len >= 3) {
                st.Match(':');
                if (!st.Digits(2, 2, out minutes) || minutes >= 60)
                    return false;
            }
            long offset = (hours * 60L + minutes) * TimeSpan.TicksPerMinute;
            if (offset > 14 * TimeSpan.TicksPerHour)
                return false;
            if (st.hasOffset && st.offset != (negative ? -offset : offset))
                return false;
            st.hasOffset = true;
            st.offset = negative ? -offset : offset;
            return true;
        }

        static bool MatchBlank(State st)
        {
            if (st.lenient || (st.styles & DateTimeStyles.AllowInnerWhite) != 0) {
                st.SkipBlanks();
                return true;
            }
            return st.Match(' ') || st.Match('\u202F') || st.Match('\u00A0');
        }

        static int RepeatCount(string format, int pos, char c)
        {
            int n = pos + 1;
            while (n < format.Length && format[n] == c)
                n++;
            return n - pos;
        }

        static bool MatchPattern(State st, string format, DateTimeFormatInfo dtfi)
        {
            int i = 0;
            while (i < format.Length) {
                char c = format[i];
                int n = 1;
                int v;
                switch (c) {
                case 'd':
                case 'M':
                    n = RepeatCount(format, i, c);
                    if (n <= 2) {
                        if (!st.Digits(n == 1 || st.lenient ? 1 : 2, 2, out v))
                            return false;
                        if (!(c == 'd' ? st.Set(ref st.day, v, c) : st.Set(ref st.month, v, c)))
                            return false;
                    } else if (c == 'd') {
                        if (!MatchDayName(st, dtfi, n == 3, out v) || !st.Set(ref st.dayOfWeek, v, c))
                            return false;
                    } else {
                        if (!MatchMonthName(st, dtfi, n == 3, out v) || !st.Set(ref st.month, v, c))
                            return false;
                    }
                    break;
                case 'y': {
                    n = RepeatCount(format, i, c);
                    int start = st.pos;
                    if (st.lenient) {
                        if (!st.Digits(1, n <= 2 ? 2 : 4, out v))
                            return false;
                    } else if (!st.Digits(n == 1 ? 1 : n, n == 1 ? 2 : n, out v)) {
                        return false;
                    }
                    if (!st.Set(ref st.year, v, c))
                        return false;
                    if (n <= 2 || st.pos - start <= 2)
                        st.twoDigitYear = true;
                    break;
                }
                case 'h':
                case 'H':
                case 'm':
                case 's':
                    n = RepeatCount(format, i, c);
                    if (!st.Digits(n == 1 || st.lenient ? 1 : 2, 2, out v))
                        return false;
                    if (c == 'm') {
                        if (!st.Set(ref st.minute, v, c))
                            return false;
                    } else if (c == 's') {
                        if (!st.Set(ref st.second, v, c))
                            return false;
                    } else {
                        if (!st.Set(ref st.hour, v, c))
                            return false;
                        if (c == 'h' && !st.lenient)
                            st.hour12 = true;
                    }
                    break;
                case 'f':
                case 'F': {
                    n = RepeatCount(format, i, c);
                    if (n > 7)
                        return false;
                    int start = st.pos;
                    if (!st.Digits(0, n, out v))
                        return false;
                    int count = st.pos - start;
                    if (count < n && c == 'f')
                        return false;
                    long fraction = v;
                    for (int k = count; k < 7; k++)
                        fraction *= 10;
                    if (st.fraction >= 0 && st.fraction != fraction)
                        return false;
                    st.fraction = fraction;
                    break;
                }
                case 't': {
                    n = RepeatCount(format, i, c);
                    string am = dtfi.AMDesignator, pm = dtfi.PMDesignator;
                    int mark = NoMark;
                    if (n == 1) {
                        if (am.Length > 0 && st.Match(am[0]))
                            mark = AM;
                        else if (pm.Length > 0 && st.Match(pm[0]))
                            mark = PM;
                    } else if (am.Length > 0 && st.MatchesWord(am)) {
                        st.pos += am.Length;
                        mark = AM;
                    } else if (pm.Length > 0 && st.MatchesWord(pm)) {
                        st.pos += pm.Length;
                        mark = PM;
                    } else if (am.Length == 0) {
                        mark = AM;
                    } else if (pm.Length == 0) {
                        mark = PM;
                    }
                    if (mark == NoMark) {
                        if (!st.lenient)
                            return false;
                    } else {
                        if (st.timeMark != NoMark && st.timeMark != mark)
                            return false;
                        st.timeMark = mark;
                    }
                    break;
                }
                case 'z':
                    n = RepeatCount(format, i, c);
                    if (!ParseOffset(st, n))
                        return false;
                    break;
                case 'K':
                    if (st.Match('Z'))
                        st.utc = true;
                    else if (st.pos < st.s.Length && (st.s[st.pos] == '+' || st.s[st.pos] == '-'))
                        if (!ParseOffset(st, 3))
                            return false;
                    break;
                case ':':
                    if (!st.Match(dtfi.TimeSeparator) && !st.Match(':'))
                        return false;
                    break;
                case '/':
                    if (!st.Match(dtfi.DateSeparator) && !st.Match('/'))
                        return false;
                    break;
                case '\'':
                case '"': {
                    StringBuilder literal = new StringBuilder();
                    n = DateTimeFormat.ParseQuote(format, i, literal);
                    for (int k = 0; k < literal.Length; k++) {
                        char lc = literal[k];
                        if (lc == ' ' ? !MatchBlank(st) : !st.Match(lc))
                            return false;
                    }
                    break;
                }
                case '%':
                    if (i + 1 >= format.Length || format[i + 1] == '%')
                        return false;
                    if (!MatchPattern(st, format[i + 1].ToString(), dtfi))
                        return false;
                    n = 2;
                    break;
                case '\\':
                    if (i + 1 >= format.Length || !st.Match(format[i + 1]))
                        return false;
                    n = 2;
                    break;
                case '.':
                    // ".F" with no fraction in the text: the fraction is optional.
                    if (!st.Match('.')) {
                        if (i + 1 < format.Length && format[i + 1] == 'F') {
                            n = 1 + RepeatCount(format, i + 1, 'F');
                            break;
                        }
                        return false;
                    }
                    break;
                case ' ':
                case '\u202F':
                    if (c == ' ' || st.lenient ? !MatchBlank(st) : !st.Match(c))
                        return false;
                    break;
                default:
                    if (!st.Match(c))
                        return false;
                    break;
                }
                i += n;
            }
            return true;
        }

        // Defaults for the parts not given, the 12-hour clock, the checks of range and day of
        // week, and a zone or offset seen brought to local time.
        static bool Finish(State st, out DateTime result)
        {
            result = DateTime.MinValue;
            if (st.twoDigitYear && st.year != -1 && st.year < 100)
                st.year += st.year <= 49 ? 2000 : 1900;
            if (st.year == -1 || st.month == -1 || st.day == -1) {
                if (st.month == -1 && st.day == -1) {
                    if (st.year == -1) {
                        if ((st.styles & DateTimeStyles.NoCurrentDateDefault) != 0) {
                            st.year = st.month = st.day = 1;
                        } else {
                            DateTime today = DateTime.Today;
                            st.year = today.Year;
                            st.month = today.Month;
                            st.day = today.Day;
                        }
                    } else {
                        st.month = 1;
                        st.day = 1;
                    }
                } else {
                    if (st.year == -1)
                        st.year = DateTime.Today.Year;
                    if (st.month == -1)
                        st.month = 1;
                    if (st.day == -1)
                        st.day = 1;
                }
            }
            if (st.hour == -1)
                st.hour = 0;
            if (st.minute == -1)
                st.minute = 0;
            if (st.second == -1)
                st.second = 0;
            if (st.fraction == -1)
                st.fraction = 0;
            if (st.hour12) {
                if (st.timeMark == NoMark)
                    st.timeMark = AM;
                if (st.hour > 12)
                    return false;
                if (st.timeMark == AM)
                    st.hour = st.hour == 12 ? 0 : st.hour;
                else if (st.hour != 12)
                    st.hour += 12;
            } else if (st.lenient && st.timeMark != NoMark) {
                // A 24-hour time may carry a PM designator.
                if (st.hour > 12 && st.timeMark == AM)
                    return false;
                if (st.timeMark == AM)
                    st.hour = st.hour == 12 ? 0 : st.hour;
                else if (st.hour < 12)
                    st.hour += 12;
            } else if (st.timeMark == AM && st.hour >= 12 || st.timeMark == PM && st.hour < 12) {
                return false;
            }
            long ticks;
            if (!DateTime.TryDateToTicks(st.year, st.month, st.day, out ticks) || st.hour > 23 || st.minute > 59 || st.second > 59) {
                st.failure = st.lenient ? Bad : OutOfRange;
                return false;
            }
            ticks += (st.hour * 3600L + st.minute * 60 + st.second) * TimeSpan.TicksPerSecond + st.fraction;
            if (st.dayOfWeek != -1 && (int)new DateTime(ticks).DayOfWeek != st.dayOfWeek) {
                st.failure = BadDayOfWeek;
                return false;
            }
            if (st.utc || st.hasOffset) {
                long utc = ticks - (st.hasOffset ? st.offset : 0);
                if (utc >= 0 && utc <= DateTime.MaxValue.Ticks && (st.styles & DateTimeStyles.AdjustToUniversal) == 0)
                    utc += TimeZone.CurrentTimeZone.GetUtcOffset(new DateTime(utc)).Ticks;
                if (utc < 0 || utc > DateTime.MaxValue.Ticks) {
                    st.failure = OutOfRange;
                    return false;
                }
                ticks = utc;
            }
            result = new DateTime(ticks);
            return true;
        }

        static string Trim(string s, DateTimeStyles styles, bool all)
        {
            int start = 0, end = s.Length;
            if (all || (styles & DateTimeStyles.AllowLeadingWhite) != 0)
                while (start < end && IsBlank(s[start]))
                    start++;
            if (all || (styles & DateTimeStyles.AllowTrailingWhite) != 0)
                while (end > start && IsBlank(s[end - 1]))
                    end--;
            return s.Substring(start, end - start);
        }

        // One attempt of a pattern over the whole text: null when it fits.
        static State Attempt(string text, string pattern, DateTimeFormatInfo dtfi, DateTimeStyles styles, bool lenient,
                             out DateTime result)
        {
            State st = new State(text, lenient, styles);
            result = DateTime.MinValue;
            if (MatchPattern(st, pattern, dtfi) && st.AtEnd && Finish(st, out result))
                return null;
            return st;
        }

        internal static string ParseExact(string s, string format, DateTimeFormatInfo dtfi, DateTimeStyles styles, out DateTime result)
        {
            result = DateTime.MinValue;
            if (s.Length == 0)
                return Message(Bad, s);
            if (format.Length == 0)
                return BadFormatSpecifier(format);
            string pattern = format;
            bool universal = false;
            if (format.Length == 1) {
                if ("dDfFgGmMoOrRstTuUyY".IndexOf(format[0]) < 0)
                    return DateTimeFormat.InvalidFormat;
                DateTime unused = DateTime.MinValue;
                char c = format[0];
                if (c == 'U') {
                    universal = true;
                    pattern = dtfi.FullDateTimePattern;
                } else {
                    pattern = DateTimeFormat.ExpandStandard(c, ref unused, ref dtfi);
                }
            }
            string text = Trim(s, styles, false);
            State st = Attempt(text, pattern, dtfi, styles, false, out result);
            if (st == null && universal) {
                long utc = result.Ticks + TimeZone.CurrentTimeZone.GetUtcOffset(result).Ticks;
                if (utc < 0 || utc > DateTime.MaxValue.Ticks)
                    return Message(OutOfRange, s);
                result = new DateTime(utc);
            }
            return st == null ? null : Message(st, s);
        }

        internal static string ParseExactMultiple(string s, string[] formats, DateTimeFormatInfo dtfi, DateTimeStyles styles, out DateTime result)
        {
            if (formats == null)
                throw new ArgumentNullException("formats");
            if (formats.Length == 0)
                throw new FormatException("Format specifier was invalid.");
            result = DateTime.MinValue;
            for (int i = 0; i < formats.Length; i++) {
                if (formats[i] == null || formats[i].Length == 0)
                    throw new FormatException("Format specifier was invalid.");
                if (ParseExact(s, formats[i], dtfi, styles, out result) == null)
                    return null;
            }
            return Message(Bad, s);
        }

        internal static string Parse(string s, DateTimeFormatInfo dtfi, DateTimeStyles styles, out DateTime result)
        {
            result = DateTime.MinValue;
            string text = Trim(s, styles, true);
            if (text.Length == 0)
                return Message(Bad, s);
            DateTimeFormatInfo invariant = DateTimeFormatInfo.InvariantInfo;
            int failure = Bad;
            for (int i = 0; i < IsoPatterns.Length; i++)
                if (Attempt(text, IsoPatterns[i], invariant, styles, false, out result) == null)
                    return null;
            State st = Attempt(text, invariant.RFC1123Pattern, invariant, styles, false, out result);
            if (st == null) {
                // The zone named at the end is universal time.
                long t = result.Ticks + TimeZone.CurrentTimeZone.GetUtcOffset(result).Ticks;
                if (t >= 0 && t <= DateTime.MaxValue.Ticks)
                    result = new DateTime(t);
                return null;
            }
            if (st.failure == BadDayOfWeek)
                failure = BadDayOfWeek;

            string[] dates = Concat(dtfi.GetAllDateTimePatterns('d'), dtfi.GetAllDateTimePatterns('D'),
                                    new string[] { dtfi.MonthDayPattern, dtfi.YearMonthPattern });
            string[] times = Concat(dtfi.GetAllDateTimePatterns('t'), dtfi.GetAllDateTimePatterns('T'), InvariantTimePatterns);
            for (int i = 0; i < dates.Length; i++) {
                st = Attempt(text, dates[i], dtfi, styles, true, out result);
                if (st == null)
                    return null;
                if (st.failure == BadDayOfWeek)
                    failure = BadDayOfWeek;
                for (int j = 0; j < times.Length; j++) {
                    st = Attempt(text, dates[i] + " " + times[j], dtfi, styles, true, out result);
                    if (st == null)
                        return null;
                    if (st.failure == BadDayOfWeek)
                        failure = BadDayOfWeek;
                }
            }
            for (int j = 0; j < times.Length; j++)
                if (Attempt(text, times[j], dtfi, styles, true, out result) == null)
                    return null;
            result = DateTime.MinValue;
            return Message(failure, s);
        }

        static string[] Concat(string[] a, string[] b, string[] c)
        {
            string[] all = new string[a.Length + b.Length + c.Length];
            Array.Copy(a, 0, all, 0, a.Length);
            Array.Copy(b, 0, all, a.Length, b.Length);
            Array.Copy(c, 0, all, a.Length + b.Length, c.Length);
            return all;
        }
    }
}
