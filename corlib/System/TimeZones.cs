// The local time zone from the runtime's rules of each year (C library local time).
using System;
using System.Runtime.CompilerServices;

namespace System
{
    public abstract class TimeZone
    {
        static TimeZone current;

        public static TimeZone CurrentTimeZone
        {
            get {
                if (current == null)
                    current = new CurrentSystemTimeZone();
                return current;
            }
        }

        public abstract string StandardName { get; }
        public abstract string DaylightName { get; }
        public abstract TimeSpan GetUtcOffset(DateTime time);
        public abstract bool IsDaylightSavingTime(DateTime time);
    }

    internal sealed class CurrentSystemTimeZone : TimeZone
    {
        const long TicksPerDay = 864000000000;

        // One year's rules: daylight start and end (local ticks), standard offset, daylight delta.
        long[] yearData;
        string[] yearNames;
        int year = -1;

        void Load(int y)
        {
            if (y == year)
                return;
            long[] data;
            string[] names;
            GetTimeZoneData(y, out data, out names);
            yearData = data;
            yearNames = names;
            year = y;
        }

        // The Gregorian year of a tick count.
        internal static int YearOf(long ticks)
        {
            int days = (int)(ticks / TicksPerDay);
            int y400 = days / 146097;
            days -= y400 * 146097;
            int y100 = days / 36524;
            if (y100 == 4)
                y100 = 3;
            days -= y100 * 36524;
            int y4 = days / 1461;
            days -= y4 * 1461;
            int y1 = days / 365;
            if (y1 == 4)
                y1 = 3;
            return y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
        }

        public override string StandardName
        {
            get {
                Load(YearOf(DateTime.UtcNow.Ticks));
                return yearNames[0];
            }
        }

        public override string DaylightName
        {
            get {
                Load(YearOf(DateTime.UtcNow.Ticks));
                return yearNames[1];
            }
        }

        public override bool IsDaylightSavingTime(DateTime time)
        {
            Load(YearOf(time.Ticks));
            long start = yearData[0], end = yearData[1], t = time.Ticks;
            if (start == 0 && end == 0)
                return false;
            // Southern zones start daylight saving late in the year and end it early.
            return start < end ? (t >= start && t < end) : (t >= start || t < end);
        }

        public override TimeSpan GetUtcOffset(DateTime time)
        {
            Load(YearOf(time.Ticks));
            long offset = yearData[2];
            if (IsDaylightSavingTime(time))
                offset += yearData[3];
            return new TimeSpan(offset);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int GetTimeZoneData(int year, out long[] data, out string[] names);
    }
}
