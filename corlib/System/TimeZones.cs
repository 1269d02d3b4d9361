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

        public override string StandardName
        {
            get {
                Load(DateTime.UtcNow.Year);
                return yearNames[0];
            }
        }

        public override string DaylightName
        {
            get {
                Load(DateTime.UtcNow.Year);
                return yearNames[1];
            }
        }

        public override bool IsDaylightSavingTime(DateTime time)
        {
            Load(time.Year);
            long start = yearData[0], end = yearData[1], t = time.Ticks;
            if (start == 0 && end == 0)
                return false;
            // Southern zones start daylight saving late in the year and end it early.
            return start < end ? (t >= start && t < end) : (t >= start || t < end);
        }

        public override TimeSpan GetUtcOffset(DateTime time)
        {
            Load(time.Year);
            long offset = yearData[2];
            if (IsDaylightSavingTime(time))
                offset += yearData[3];
            return new TimeSpan(offset);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int GetTimeZoneData(int year, out long[] data, out string[] names);
    }
}
