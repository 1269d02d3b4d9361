// Dates and times as ticks, their calendar parts and arithmetic, and their culture-aware text.
using System.Globalization;
using System.Runtime.CompilerServices;

namespace System
{
    // Ticks of 100 ns since 0001-01-01. The value carries no kind: it formats and parses as the
    // unspecified kind of the reference platform does.
    [Serializable]
    public struct DateTime : IComparable, IComparable<DateTime>, IEquatable<DateTime>, IFormattable
    {
        private const long TicksPerDay = 864000000000;
        private const long MaxTicks = 3155378975999999999;
        private static readonly int[] DaysToMonth365 = { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 };
        private static readonly int[] DaysToMonth366 = { 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 };
        private const string AddRangeMessage = "The added or subtracted value results in an un-representable DateTime.";
        private const string DateRangeMessage = "Year, Month, and Day parameters describe an un-representable DateTime.";

        private readonly long ticks;

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern long GetNow();

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern long GetTimeMonotonic();

        public DateTime(long ticks)
        {
            if (ticks < 0 || ticks > MaxTicks)
                throw new ArgumentOutOfRangeException("ticks", "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.");
            this.ticks = ticks;
        }

        public DateTime(int year, int month, int day) : this(DateToTicks(year, month, day))
        {
        }

        public DateTime(int year, int month, int day, int hour, int minute, int second)
            : this(DateToTicks(year, month, day) + TimeToTicks(hour, minute, second))
        {
        }

        public DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
            : this(DateToTicks(year, month, day) + TimeToTicks(hour, minute, second) + MillisecondTicks(millisecond))
        {
        }

        private static long TimeToTicks(int hour, int minute, int second)
        {
            if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
                throw new ArgumentOutOfRangeException(null, "Hour, Minute, and Second parameters describe an un-representable DateTime.");
            return ((long)hour * 3600 + minute * 60 + second) * TimeSpan.TicksPerSecond;
        }

        private static long MillisecondTicks(int millisecond)
        {
            if (millisecond < 0 || millisecond > 999)
                throw new ArgumentOutOfRangeException("millisecond", "Valid values are between 0 and 999, inclusive.");
            return millisecond * TimeSpan.TicksPerMillisecond;
        }

        // OLE Automation dates: days since 1899-12-30 as a double; before that day the fraction
        // still counts forward from midnight.
        private const long OADateEpochTicks = 599264352000000000;
        private const long OADateMinTicks = 31241376000000000;
        private const long MillisPerDay = 86400000;

        public double ToOADate()
        {
            long value = ticks;
            if (value == 0)
                return 0.0;
            if (value < TicksPerDay)
                value += OADateEpochTicks;
            if (value < OADateMinTicks)
                throw new OverflowException("Not a legal OleAut date.");
            long millis = (value - OADateEpochTicks) / 10000;
            if (millis < 0) {
                long frac = millis % MillisPerDay;
                if (frac != 0)
                    millis -= (MillisPerDay + frac) * 2;
            }
            return (double) millis / MillisPerDay;
        }

        public static DateTime FromOADate(double d)
        {
            if (!(d < 2958466.0 && d > -657435.0))
                throw new ArgumentException("Not a legal OleAut date.");
            long millis = (long) (d * MillisPerDay + (d >= 0 ? 0.5 : -0.5));
            if (millis < 0)
                millis -= (millis % MillisPerDay) * 2;
            millis += OADateEpochTicks / 10000;
            return new DateTime(millis * 10000);
        }

        public static readonly DateTime MinValue = new DateTime(0);
        public static readonly DateTime MaxValue = new DateTime(MaxTicks);

        public static DateTime Now
        {
            get { return new DateTime(GetNow()); }
        }

        public static DateTime UtcNow
        {
            get { return new DateTime(GetNow()); }
        }

        public static DateTime Today
        {
            get { return Now.Date; }
        }

        public long Ticks
        {
            get { return ticks; }
        }

        public static bool IsLeapYear(int year)
        {
            if (year < 1 || year > 9999)
                throw new ArgumentOutOfRangeException("year", "Year must be between 1 and 9999.");
            return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        }

        public static int DaysInMonth(int year, int month)
        {
            if (month < 1 || month > 12)
                throw new ArgumentOutOfRangeException("month", "Month must be between one and twelve.");
            int[] days = IsLeapYear(year) ? DaysToMonth366 : DaysToMonth365;
            return days[month] - days[month - 1];
        }

        private static long DateToTicks(int year, int month, int day)
        {
            long t;
            if (!TryDateToTicks(year, month, day, out t))
                throw new ArgumentOutOfRangeException(null, DateRangeMessage);
            return t;
        }

        internal static bool TryDateToTicks(int year, int month, int day, out long result)
        {
            result = 0;
            if (year < 1 || year > 9999 || month < 1 || month > 12)
                return false;
            int[] days = IsLeapYear(year) ? DaysToMonth366 : DaysToMonth365;
            if (day < 1 || day > days[month] - days[month - 1])
                return false;
            int y = year - 1;
            int n = y * 365 + y / 4 - y / 100 + y / 400 + days[month - 1] + day - 1;
            result = n * TicksPerDay;
            return true;
        }

        // part 0: year, 1: day of year (0-based), 2: month, 3: day
        private int GetDatePart(int part)
        {
            int n = (int)(ticks / TicksPerDay);
            int y400 = n / 146097;
            n -= y400 * 146097;
            int y100 = n / 36524;
            if (y100 == 4)
                y100 = 3;
            n -= y100 * 36524;
            int y4 = n / 1461;
            n -= y4 * 1461;
            int y1 = n / 365;
            if (y1 == 4)
                y1 = 3;
            if (part == 0)
                return y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
            n -= y1 * 365;
            if (part == 1)
                return n;
            bool leap = y1 == 3 && (y4 != 24 || y100 == 3);
            int[] days = leap ? DaysToMonth366 : DaysToMonth365;
            int m = 1;
            while (n >= days[m])
                m++;
            return part == 2 ? m : n - days[m - 1] + 1;
        }

        public int Year
        {
            get { return GetDatePart(0); }
        }

        public int Month
        {
            get { return GetDatePart(2); }
        }

        public int Day
        {
            get { return GetDatePart(3); }
        }

        public int DayOfYear
        {
            get { return GetDatePart(1) + 1; }
        }

        // 0001-01-01 was a Monday.
        public DayOfWeek DayOfWeek
        {
            get { return (DayOfWeek)((ticks / TicksPerDay + 1) % 7); }
        }

        public DateTime Date
        {
            get { return new DateTime(ticks - ticks % TicksPerDay); }
        }

        public TimeSpan TimeOfDay
        {
            get { return new TimeSpan(ticks % TicksPerDay); }
        }

        public int Hour
        {
            get { return (int)(ticks / TimeSpan.TicksPerHour % 24); }
        }

        public int Minute
        {
            get { return (int)(ticks / TimeSpan.TicksPerMinute % 60); }
        }

        public int Second
        {
            get { return (int)(ticks / TimeSpan.TicksPerSecond % 60); }
        }

        public int Millisecond
        {
            get { return (int)(ticks / TimeSpan.TicksPerMillisecond % 1000); }
        }

        public DateTime Add(TimeSpan value)
        {
            return AddTicks(value.Ticks);
        }

        public DateTime AddTicks(long value)
        {
            if (value > MaxTicks - ticks || value < -ticks)
                throw new ArgumentOutOfRangeException("value", AddRangeMessage);
            return new DateTime(ticks + value);
        }

        // Whole units and the fraction's ticks separately, so that large counts keep their ticks.
        private DateTime AddUnits(double value, long maxUnits, long ticksPerUnit)
        {
            if (!(value >= -maxUnits && value <= maxUnits))
                throw new ArgumentOutOfRangeException("value", AddRangeMessage);
            double whole = Math.Truncate(value);
            long t = (long)whole * ticksPerUnit + (long)((value - whole) * ticksPerUnit);
            return AddTicks(t);
        }

        public DateTime AddDays(double value)
        {
            return AddUnits(value, MaxTicks / TicksPerDay, TicksPerDay);
        }

        public DateTime AddHours(double value)
        {
            return AddUnits(value, MaxTicks / TimeSpan.TicksPerHour, TimeSpan.TicksPerHour);
        }

        public DateTime AddMinutes(double value)
        {
            return AddUnits(value, MaxTicks / TimeSpan.TicksPerMinute, TimeSpan.TicksPerMinute);
        }

        public DateTime AddSeconds(double value)
        {
            return AddUnits(value, MaxTicks / TimeSpan.TicksPerSecond, TimeSpan.TicksPerSecond);
        }

        public DateTime AddMilliseconds(double value)
        {
            return AddUnits(value, MaxTicks / TimeSpan.TicksPerMillisecond, TimeSpan.TicksPerMillisecond);
        }

        // The day is cut to the length of the month reached.
        public DateTime AddMonths(int months)
        {
            if (months < -120000 || months > 120000)
                throw new ArgumentOutOfRangeException("months", "Months value must be between +/-120000.");
            int y = Year, m = Month - 1 + months;
            y += m >= 0 ? m / 12 : (m - 11) / 12;
            m = (m % 12 + 12) % 12 + 1;
            if (y < 1 || y > 9999)
                throw new ArgumentOutOfRangeException("months", "The added or subtracted value results in an un-representable DateTime.");
            int d = Day, dim = DaysInMonth(y, m);
            return new DateTime(DateToTicks(y, m, d > dim ? dim : d) + ticks % TicksPerDay);
        }

        public DateTime AddYears(int value)
        {
            if (value < -10000 || value > 10000)
                throw new ArgumentOutOfRangeException("years", "Years value must be between +/-10000.");
            return AddMonths(value * 12);
        }

        public TimeSpan Subtract(DateTime value)
        {
            return new TimeSpan(ticks - value.ticks);
        }

        public DateTime Subtract(TimeSpan value)
        {
            return AddTicks(-value.Ticks);
        }

        public static TimeSpan operator -(DateTime a, DateTime b)
        {
            return new TimeSpan(a.ticks - b.ticks);
        }

        public static DateTime operator -(DateTime a, TimeSpan b)
        {
            return a.AddTicks(-b.Ticks);
        }

        public static DateTime operator +(DateTime a, TimeSpan b)
        {
            return a.AddTicks(b.Ticks);
        }

        public static bool operator ==(DateTime a, DateTime b)
        {
            return a.ticks == b.ticks;
        }

        public static bool operator !=(DateTime a, DateTime b)
        {
            return a.ticks != b.ticks;
        }

        public static bool operator <(DateTime a, DateTime b)
        {
            return a.ticks < b.ticks;
        }

        public static bool operator >(DateTime a, DateTime b)
        {
            return a.ticks > b.ticks;
        }

        public static bool operator <=(DateTime a, DateTime b)
        {
            return a.ticks <= b.ticks;
        }

        public static bool operator >=(DateTime a, DateTime b)
        {
            return a.ticks >= b.ticks;
        }

        public int CompareTo(DateTime other)
        {
            return ticks < other.ticks ? -1 : (ticks > other.ticks ? 1 : 0);
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is DateTime))
                throw new ArgumentException("Object must be of type DateTime.");
            return CompareTo((DateTime)value);
        }

        public bool Equals(DateTime other)
        {
            return ticks == other.ticks;
        }

        public override bool Equals(object obj)
        {
            return obj is DateTime && ((DateTime)obj).ticks == ticks;
        }

        public override int GetHashCode()
        {
            return (int)ticks ^ (int)(ticks >> 32);
        }

        // Text: the general pattern ("G") of the current culture unless a format says otherwise.
        public override string ToString()
        {
            return DateTimeFormat.Format(this, null, null);
        }

        public string ToString(string format)
        {
            return DateTimeFormat.Format(this, format, null);
        }

        public string ToString(IFormatProvider provider)
        {
            return DateTimeFormat.Format(this, null, provider);
        }

        public string ToString(string format, IFormatProvider provider)
        {
            return DateTimeFormat.Format(this, format, provider);
        }

        public string ToShortDateString()
        {
            return DateTimeFormat.Format(this, "d", null);
        }

        public string ToLongDateString()
        {
            return DateTimeFormat.Format(this, "D", null);
        }

        public string ToShortTimeString()
        {
            return DateTimeFormat.Format(this, "t", null);
        }

        public string ToLongTimeString()
        {
            return DateTimeFormat.Format(this, "T", null);
        }

        public static DateTime Parse(string s)
        {
            return Parse(s, null, DateTimeStyles.None);
        }

        public static DateTime Parse(string s, IFormatProvider provider)
        {
            return Parse(s, provider, DateTimeStyles.None);
        }

        public static DateTime Parse(string s, IFormatProvider provider, DateTimeStyles styles)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            DateTime result;
            string error = DateTimeParse.Parse(s, DateTimeFormatInfo.GetInstance(provider), styles, out result);
            if (error != null)
                throw new FormatException(error);
            return result;
        }

        public static bool TryParse(string s, out DateTime result)
        {
            return TryParse(s, null, DateTimeStyles.None, out result);
        }

        public static bool TryParse(string s, IFormatProvider provider, DateTimeStyles styles, out DateTime result)
        {
            if (s == null) {
                result = MinValue;
                return false;
            }
            return DateTimeParse.Parse(s, DateTimeFormatInfo.GetInstance(provider), styles, out result) == null;
        }

        public static DateTime ParseExact(string s, string format, IFormatProvider provider)
        {
            return ParseExact(s, format, provider, DateTimeStyles.None);
        }

        public static DateTime ParseExact(string s, string format, IFormatProvider provider, DateTimeStyles style)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            if (format == null)
                throw new ArgumentNullException("format");
            DateTime result;
            string error = DateTimeParse.ParseExact(s, format, DateTimeFormatInfo.GetInstance(provider), style, out result);
            if (error != null)
                throw new FormatException(error);
            return result;
        }

        public static DateTime ParseExact(string s, string[] formats, IFormatProvider provider, DateTimeStyles style)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            DateTime result;
            string error = DateTimeParse.ParseExactMultiple(s, formats, DateTimeFormatInfo.GetInstance(provider), style, out result);
            if (error != null)
                throw new FormatException(error);
            return result;
        }

        public static bool TryParseExact(string s, string format, IFormatProvider provider, DateTimeStyles style, out DateTime result)
        {
            if (s == null || format == null) {
                result = MinValue;
                return false;
            }
            return DateTimeParse.ParseExact(s, format, DateTimeFormatInfo.GetInstance(provider), style, out result) == null;
        }

        public static bool TryParseExact(string s, string[] formats, IFormatProvider provider, DateTimeStyles style, out DateTime result)
        {
            if (s == null) {
                result = MinValue;
                return false;
            }
            return DateTimeParse.ParseExactMultiple(s, formats, DateTimeFormatInfo.GetInstance(provider), style, out result) == null;
        }
    }
}

namespace System.Globalization
{
    [Flags]
    [Serializable]
    public enum DateTimeStyles
    {
        None = 0,
        AllowLeadingWhite = 1,
        AllowTrailingWhite = 2,
        AllowInnerWhite = 4,
        AllowWhiteSpaces = 7,
        NoCurrentDateDefault = 8,
        AdjustToUniversal = 16,
        AssumeLocal = 32,
        AssumeUniversal = 64,
        RoundtripKind = 128,
    }
}
