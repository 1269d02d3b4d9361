// The local zone's names and offsets under a fixed TZ rule (the test sets
// TZ=CET-1CEST,M3.5.0,M10.5.0/3): standard and daylight time on either side of both changes.
using System;

class TimeZoneChecks
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL " + what);
        }
    }

    static int Main()
    {
        TimeZone zone = TimeZone.CurrentTimeZone;
        Check(zone.StandardName == "CET", "standard name " + zone.StandardName);
        Check(zone.DaylightName == "CEST", "daylight name " + zone.DaylightName);
        long hour = new TimeSpan(1, 0, 0).Ticks;
        Check(zone.GetUtcOffset(new DateTime(2024, 1, 15)).Ticks == hour, "winter offset");
        Check(zone.GetUtcOffset(new DateTime(2024, 7, 1)).Ticks == 2 * hour, "summer offset");
        Check(!zone.IsDaylightSavingTime(new DateTime(2024, 3, 31, 1, 59, 0)), "before the spring change");
        Check(zone.IsDaylightSavingTime(new DateTime(2024, 3, 31, 2, 0, 0)), "at the spring change");
        Check(zone.IsDaylightSavingTime(new DateTime(2024, 10, 27, 2, 59, 0)), "before the autumn change");
        Check(!zone.IsDaylightSavingTime(new DateTime(2024, 10, 27, 3, 0, 0)), "at the autumn change");
        Check(!zone.IsDaylightSavingTime(new DateTime(2040, 7, 1)), "no rules past 2037");
        if (failures == 0)
            Console.WriteLine("time zone checks passed");
        return failures == 0 ? 100 : 1;
    }
}
