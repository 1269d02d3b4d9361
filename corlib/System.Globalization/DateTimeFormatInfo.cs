// Date and time formats: the invariant defaults, or a culture's values filled by the runtime.
using System;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    public enum DayOfWeek
    {
        Sunday = 0,
        Monday = 1,
        Tuesday = 2,
        Wednesday = 3,
        Thursday = 4,
        Friday = 5,
        Saturday = 6,
    }
}

namespace System.Globalization
{
    [Serializable]
    public enum CalendarWeekRule
    {
        FirstDay = 0,
        FirstFullWeek = 1,
        FirstFourDayWeek = 2,
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class DateTimeFormatInfo : ICloneable, IFormatProvider
    {
        static readonly string[] InvariantDayNames = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
        static readonly string[] InvariantAbbreviatedDayNames = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
        static readonly string[] InvariantShortestDayNames = { "Su", "Mo", "Tu", "We", "Th", "Fr", "Sa" };
        static readonly string[] InvariantMonthNames = { "January", "February", "March", "April", "May", "June", "July",
                                                         "August", "September", "October", "November", "December", "" };
        static readonly string[] InvariantAbbreviatedMonthNames = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                                                    "Aug", "Sep", "Oct", "Nov", "Dec", "" };

        static volatile DateTimeFormatInfo invariant;

        // Filled by the runtime; the order is the runtime's (corlib/LAYOUTS.md).
        bool m_isReadOnly;
        string amDesignator = "AM";
        string pmDesignator = "PM";
        string dateSeparator = "/";
        string timeSeparator = ":";
        string shortDatePattern = "MM/dd/yyyy";
        string longDatePattern = "dddd, dd MMMM yyyy";
        string shortTimePattern = "HH:mm";
        string longTimePattern = "HH:mm:ss";
        string monthDayPattern = "MMMM dd";
        string yearMonthPattern = "yyyy MMMM";
        int firstDayOfWeek;
        int calendarWeekRule;
        string[] abbreviatedDayNames = InvariantAbbreviatedDayNames;
        string[] dayNames = InvariantDayNames;
        string[] monthNames = InvariantMonthNames;
        string[] genitiveMonthNames = InvariantMonthNames;
        string[] abbreviatedMonthNames = InvariantAbbreviatedMonthNames;
        string[] m_genitiveAbbreviatedMonthNames = InvariantAbbreviatedMonthNames;
        string[] allShortDatePatterns = { "MM/dd/yyyy", "yyyy-MM-dd" };
        string[] allLongDatePatterns = { "dddd, dd MMMM yyyy" };
        string[] allShortTimePatterns = { "HH:mm", "hh:mm tt", "H:mm", "h:mm tt" };
        string[] allLongTimePatterns = { "HH:mm:ss" };
        object calendar;
        string fullDateTimePattern;
        string[] shortestDayNames = InvariantShortestDayNames;

        public DateTimeFormatInfo()
        {
        }

        public static DateTimeFormatInfo InvariantInfo
        {
            get {
                if (invariant == null) {
                    DateTimeFormatInfo dfi = new DateTimeFormatInfo();
                    dfi.m_isReadOnly = true;
                    invariant = dfi;
                }
                return invariant;
            }
        }

        public static DateTimeFormatInfo CurrentInfo
        {
            get { return CultureInfo.CurrentCulture.DateTimeFormat; }
        }

        public static DateTimeFormatInfo GetInstance(IFormatProvider provider)
        {
            if (provider != null) {
                DateTimeFormatInfo dfi = provider as DateTimeFormatInfo;
                if (dfi != null)
                    return dfi;
                dfi = provider.GetFormat(typeof(DateTimeFormatInfo)) as DateTimeFormatInfo;
                if (dfi != null)
                    return dfi;
            }
            return CurrentInfo;
        }

        public static DateTimeFormatInfo ReadOnly(DateTimeFormatInfo dtfi)
        {
            if (dtfi == null)
                throw new ArgumentNullException("dtfi");
            if (dtfi.m_isReadOnly)
                return dtfi;
            DateTimeFormatInfo copy = (DateTimeFormatInfo)dtfi.Clone();
            copy.m_isReadOnly = true;
            return copy;
        }

        internal void SetReadOnly(bool value)
        {
            m_isReadOnly = value;
        }

        public object Clone()
        {
            DateTimeFormatInfo copy = (DateTimeFormatInfo)MemberwiseClone();
            copy.m_isReadOnly = false;
            return copy;
        }

        public object GetFormat(Type formatType)
        {
            return formatType == typeof(DateTimeFormatInfo) ? this : null;
        }

        public bool IsReadOnly { get { return m_isReadOnly; } }

        void CheckWritable()
        {
            if (m_isReadOnly)
                throw new InvalidOperationException("Instance is read-only.");
        }

        string Set(string value, string name)
        {
            CheckWritable();
            if (value == null)
                throw new ArgumentNullException(name);
            return value;
        }

        string[] SetNames(string[] value, int length, string name)
        {
            CheckWritable();
            if (value == null)
                throw new ArgumentNullException(name);
            if (value.Length != length)
                throw new ArgumentException("An array with exactly " + length.ToString() + " elements is needed", name);
            for (int i = 0; i < value.Length; i++)
                if (value[i] == null)
                    throw new ArgumentNullException(name);
            return (string[])value.Clone();
        }

        public string AMDesignator { get { return amDesignator; } set { amDesignator = Set(value, "AMDesignator"); } }
        public string PMDesignator { get { return pmDesignator; } set { pmDesignator = Set(value, "PMDesignator"); } }
        public string DateSeparator { get { return dateSeparator; } set { dateSeparator = Set(value, "DateSeparator"); } }
        public string TimeSeparator { get { return timeSeparator; } set { timeSeparator = Set(value, "TimeSeparator"); } }
        public string ShortDatePattern { get { return shortDatePattern; } set { shortDatePattern = Set(value, "ShortDatePattern"); } }
        public string LongDatePattern { get { return longDatePattern; } set { longDatePattern = Set(value, "LongDatePattern"); } }
        public string ShortTimePattern { get { return shortTimePattern; } set { shortTimePattern = Set(value, "ShortTimePattern"); } }
        public string LongTimePattern { get { return longTimePattern; } set { longTimePattern = Set(value, "LongTimePattern"); } }
        public string MonthDayPattern { get { return monthDayPattern; } set { monthDayPattern = Set(value, "MonthDayPattern"); } }
        public string YearMonthPattern { get { return yearMonthPattern; } set { yearMonthPattern = Set(value, "YearMonthPattern"); } }

        public string FullDateTimePattern
        {
            get { return fullDateTimePattern ?? longDatePattern + " " + longTimePattern; }
            set { fullDateTimePattern = Set(value, "FullDateTimePattern"); }
        }

        public string RFC1123Pattern { get { return "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'"; } }
        public string SortableDateTimePattern { get { return "yyyy'-'MM'-'dd'T'HH':'mm':'ss"; } }
        public string UniversalSortableDateTimePattern { get { return "yyyy'-'MM'-'dd HH':'mm':'ss'Z'"; } }

        public DayOfWeek FirstDayOfWeek
        {
            get { return (DayOfWeek)firstDayOfWeek; }
            set {
                if (value < DayOfWeek.Sunday || value > DayOfWeek.Saturday)
                    throw new ArgumentOutOfRangeException("FirstDayOfWeek");
                CheckWritable();
                firstDayOfWeek = (int)value;
            }
        }

        public CalendarWeekRule CalendarWeekRule
        {
            get { return (CalendarWeekRule)calendarWeekRule; }
            set {
                if (value < CalendarWeekRule.FirstDay || value > CalendarWeekRule.FirstFourDayWeek)
                    throw new ArgumentOutOfRangeException("CalendarWeekRule");
                CheckWritable();
                calendarWeekRule = (int)value;
            }
        }

        public string[] DayNames { get { return (string[])dayNames.Clone(); } set { dayNames = SetNames(value, 7, "DayNames"); } }
        public string[] AbbreviatedDayNames { get { return (string[])abbreviatedDayNames.Clone(); } set { abbreviatedDayNames = SetNames(value, 7, "AbbreviatedDayNames"); } }
        public string[] ShortestDayNames { get { return (string[])shortestDayNames.Clone(); } set { shortestDayNames = SetNames(value, 7, "ShortestDayNames"); } }
        public string[] MonthNames { get { return (string[])monthNames.Clone(); } set { monthNames = SetNames(value, 13, "MonthNames"); } }
        public string[] MonthGenitiveNames { get { return (string[])genitiveMonthNames.Clone(); } set { genitiveMonthNames = SetNames(value, 13, "MonthGenitiveNames"); } }
        public string[] AbbreviatedMonthNames { get { return (string[])abbreviatedMonthNames.Clone(); } set { abbreviatedMonthNames = SetNames(value, 13, "AbbreviatedMonthNames"); } }
        public string[] AbbreviatedMonthGenitiveNames { get { return (string[])m_genitiveAbbreviatedMonthNames.Clone(); } set { m_genitiveAbbreviatedMonthNames = SetNames(value, 13, "AbbreviatedMonthGenitiveNames"); } }

        public string GetDayName(DayOfWeek dayofweek) { return dayNames[DayIndex(dayofweek)]; }
        public string GetAbbreviatedDayName(DayOfWeek dayofweek) { return abbreviatedDayNames[DayIndex(dayofweek)]; }
        public string GetShortestDayName(DayOfWeek dayOfWeek) { return shortestDayNames[DayIndex(dayOfWeek)]; }
        public string GetMonthName(int month) { return monthNames[MonthIndex(month)]; }
        public string GetAbbreviatedMonthName(int month) { return abbreviatedMonthNames[MonthIndex(month)]; }

        // The name tables themselves, for formatting and parsing without copies.
        internal string[] InternalDayNames { get { return dayNames; } }
        internal string[] InternalAbbreviatedDayNames { get { return abbreviatedDayNames; } }
        internal string[] InternalMonthNames { get { return monthNames; } }
        internal string[] InternalAbbreviatedMonthNames { get { return abbreviatedMonthNames; } }
        internal string[] InternalGenitiveMonthNames { get { return genitiveMonthNames; } }
        internal string[] InternalAbbreviatedGenitiveMonthNames { get { return m_genitiveAbbreviatedMonthNames; } }

        // Genitive month names are used next to a day number only when the culture has any that
        // differ from the nominative ones.
        internal bool UsesGenitiveMonths
        {
            get {
                for (int i = 0; i < 12; i++)
                    if (genitiveMonthNames[i] != monthNames[i] || m_genitiveAbbreviatedMonthNames[i] != abbreviatedMonthNames[i])
                        return true;
                return false;
            }
        }

        static int DayIndex(DayOfWeek day)
        {
            if (day < DayOfWeek.Sunday || day > DayOfWeek.Saturday)
                throw new ArgumentOutOfRangeException("dayofweek");
            return (int)day;
        }

        static int MonthIndex(int month)
        {
            if (month < 1 || month > 13)
                throw new ArgumentOutOfRangeException("month");
            return month - 1;
        }

        // The patterns of a standard format character: 'd', 'D', 't' and 'T' the culture's
        // lists, the others their single pattern.
        public string[] GetAllDateTimePatterns(char format)
        {
            switch (format) {
            case 'd': return (string[])allShortDatePatterns.Clone();
            case 'D': return (string[])allLongDatePatterns.Clone();
            case 't': return (string[])allShortTimePatterns.Clone();
            case 'T': return (string[])allLongTimePatterns.Clone();
            case 'm': case 'M': return new string[] { monthDayPattern };
            case 'y': case 'Y': return new string[] { yearMonthPattern };
            case 'r': case 'R': return new string[] { RFC1123Pattern };
            case 's': return new string[] { SortableDateTimePattern };
            case 'u': return new string[] { UniversalSortableDateTimePattern };
            }
            throw new ArgumentException("Format specifier was invalid.", "format");
        }
    }
}
