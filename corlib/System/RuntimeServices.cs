// Runtime services: instance creation for `new T()`, what the compiler needs for iterators and
// `volatile`, GC handles, pointer boxes, time, and the collector-visible container records.
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace System
{
    public static class Activator
    {
        // A zeroed instance without a constructor run; null for a nullable type.
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern object CreateInstanceInternal(Type type);

        // `new T()`: a value type is its zeroed value; a class also runs its public parameterless
        // constructor, found among the public instance constructors by the argument count check.
        public static T CreateInstance<T>()
        {
            Type t = typeof(T);
            object o = CreateInstanceInternal(t);
            if (o == null || o is ValueType)
                return o == null ? default(T) : (T)o;
            ConstructorInfo[] ctors = ((OrvaType)t).GetConstructors_internal(BindingFlags.Instance | BindingFlags.Public, t);
            for (int i = 0; i < ctors.Length; i++) {
                Exception exc;
                ((OrvaCMethod)ctors[i]).InternalInvoke(o, null, out exc);
                if (exc == null)
                    return (T)o;
                if (!(exc is TargetParameterCountException))
                    throw exc;
            }
            throw new MissingMethodException("No parameterless constructor defined for type '" + t.FullName + "'.");
        }
    }

    public static partial class Environment
    {
        public static int CurrentManagedThreadId
        {
            get { return Thread.CurrentThread.ManagedThreadId; }
        }
    }

    // One link of a managed list that native code keeps for the collector to see: the runtime
    // reads and writes both fields in place.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class OrvaListItem
    {
        internal OrvaListItem next;
        internal object data;
    }

    // One segment of the runtime's concurrent queue: 64 slots used once each, with a state byte per
    // slot (1 while it holds an item a consumer may take), the next slot to take and to fill.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class OrvaCQItem
    {
        internal object[] items;
        internal byte[] states;
        internal int first;
        internal int last;
    }

    [Serializable]
    public struct TimeSpan : IComparable, IComparable<TimeSpan>, IEquatable<TimeSpan>
    {
        public const long TicksPerMillisecond = 10000;
        public const long TicksPerSecond = 10000000;
        public const long TicksPerMinute = 600000000;
        public const long TicksPerHour = 36000000000;
        public const long TicksPerDay = 864000000000;

        public static readonly TimeSpan Zero = new TimeSpan(0);

        private readonly long ticks;

        public TimeSpan(long ticks)
        {
            this.ticks = ticks;
        }

        public TimeSpan(int hours, int minutes, int seconds)
        {
            ticks = hours * TicksPerHour + minutes * TicksPerMinute + seconds * TicksPerSecond;
        }

        public TimeSpan(int days, int hours, int minutes, int seconds, int milliseconds)
        {
            ticks = days * TicksPerDay + hours * TicksPerHour + minutes * TicksPerMinute + seconds * TicksPerSecond
                    + milliseconds * TicksPerMillisecond;
        }

        public long Ticks
        {
            get { return ticks; }
        }

        public int Days
        {
            get { return (int)(ticks / TicksPerDay); }
        }

        public int Hours
        {
            get { return (int)(ticks / TicksPerHour % 24); }
        }

        public int Minutes
        {
            get { return (int)(ticks / TicksPerMinute % 60); }
        }

        public int Seconds
        {
            get { return (int)(ticks / TicksPerSecond % 60); }
        }

        public int Milliseconds
        {
            get { return (int)(ticks / TicksPerMillisecond % 1000); }
        }

        public double TotalMilliseconds
        {
            get { return (double)ticks / TicksPerMillisecond; }
        }

        public double TotalSeconds
        {
            get { return (double)ticks / TicksPerSecond; }
        }

        public static TimeSpan FromMilliseconds(double value)
        {
            return new TimeSpan((long)(value * TicksPerMillisecond));
        }

        public static TimeSpan FromSeconds(double value)
        {
            return new TimeSpan((long)(value * TicksPerSecond));
        }

        public static TimeSpan operator +(TimeSpan a, TimeSpan b)
        {
            return new TimeSpan(checked(a.ticks + b.ticks));
        }

        public static TimeSpan operator -(TimeSpan a, TimeSpan b)
        {
            return new TimeSpan(checked(a.ticks - b.ticks));
        }

        public static bool operator ==(TimeSpan a, TimeSpan b)
        {
            return a.ticks == b.ticks;
        }

        public static bool operator !=(TimeSpan a, TimeSpan b)
        {
            return a.ticks != b.ticks;
        }

        public static bool operator <(TimeSpan a, TimeSpan b)
        {
            return a.ticks < b.ticks;
        }

        public static bool operator >(TimeSpan a, TimeSpan b)
        {
            return a.ticks > b.ticks;
        }

        public int CompareTo(TimeSpan other)
        {
            return ticks < other.ticks ? -1 : (ticks > other.ticks ? 1 : 0);
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is TimeSpan))
                throw new ArgumentException("Object must be of type TimeSpan.");
            return CompareTo((TimeSpan)value);
        }

        public bool Equals(TimeSpan other)
        {
            return ticks == other.ticks;
        }

        public override bool Equals(object obj)
        {
            return obj is TimeSpan && ((TimeSpan)obj).ticks == ticks;
        }

        public override int GetHashCode()
        {
            return (int)ticks ^ (int)(ticks >> 32);
        }

        // [-][d.]hh:mm:ss[.fffffff]
        public override string ToString()
        {
            long t = ticks;
            string sign = "";
            if (t < 0) {
                sign = "-";
                t = -t;
            }
            long days = t / TicksPerDay;
            string s = sign + (days != 0 ? days.ToString() + "." : "") + Two(t / TicksPerHour % 24) + ":"
                       + Two(t / TicksPerMinute % 60) + ":" + Two(t / TicksPerSecond % 60);
            long fraction = t % TicksPerSecond;
            if (fraction != 0)
                s = s + "." + fraction.ToString().PadLeft(7, '0');
            return s;
        }

        private static string Two(long v)
        {
            return v < 10 ? "0" + v.ToString() : v.ToString();
        }
    }

    // Ticks of 100 ns since 0001-01-01, in universal time (this runtime keeps no time zones).
    [Serializable]
    public struct DateTime : IComparable, IComparable<DateTime>, IEquatable<DateTime>
    {
        private const long TicksPerDay = 864000000000;
        private const long MaxTicks = 3155378975999999999;
        private static readonly int[] DaysToMonth365 = { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 };
        private static readonly int[] DaysToMonth366 = { 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 };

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
            : this(DateToTicks(year, month, day) + new TimeSpan(hour, minute, second).Ticks)
        {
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

        public long Ticks
        {
            get { return ticks; }
        }

        public static bool IsLeapYear(int year)
        {
            return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        }

        private static long DateToTicks(int year, int month, int day)
        {
            if (year < 1 || year > 9999 || month < 1 || month > 12)
                throw new ArgumentOutOfRangeException(null, "Year, Month, and Day parameters describe an un-representable DateTime.");
            int[] days = IsLeapYear(year) ? DaysToMonth366 : DaysToMonth365;
            if (day < 1 || day > days[month] - days[month - 1])
                throw new ArgumentOutOfRangeException(null, "Year, Month, and Day parameters describe an un-representable DateTime.");
            int y = year - 1;
            int n = y * 365 + y / 4 - y / 100 + y / 400 + days[month - 1] + day - 1;
            return n * TicksPerDay;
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
            return new DateTime(ticks + value.Ticks);
        }

        public DateTime AddDays(double value)
        {
            return new DateTime(ticks + (long)(value * TicksPerDay));
        }

        public static TimeSpan operator -(DateTime a, DateTime b)
        {
            return new TimeSpan(a.ticks - b.ticks);
        }

        public static DateTime operator +(DateTime a, TimeSpan b)
        {
            return new DateTime(a.ticks + b.Ticks);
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

        // yyyy-MM-dd HH:mm:ss
        public override string ToString()
        {
            return Year.ToString().PadLeft(4, '0') + "-" + Month.ToString().PadLeft(2, '0') + "-"
                   + Day.ToString().PadLeft(2, '0') + " " + Hour.ToString().PadLeft(2, '0') + ":"
                   + Minute.ToString().PadLeft(2, '0') + ":" + Second.ToString().PadLeft(2, '0');
        }
    }
}

namespace System.Diagnostics
{
    public class Stopwatch
    {
        // Timestamps are 100 ns ticks of the monotonic clock.
        public static readonly long Frequency = 10000000;
        public static readonly bool IsHighResolution = true;

        private long elapsed;
        private long started;
        private bool running;

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long GetTimestamp();

        public static Stopwatch StartNew()
        {
            Stopwatch s = new Stopwatch();
            s.Start();
            return s;
        }

        public bool IsRunning
        {
            get { return running; }
        }

        public void Start()
        {
            if (running)
                return;
            started = GetTimestamp();
            running = true;
        }

        public void Stop()
        {
            if (!running)
                return;
            elapsed += GetTimestamp() - started;
            running = false;
        }

        public void Reset()
        {
            elapsed = 0;
            running = false;
        }

        public void Restart()
        {
            elapsed = 0;
            started = GetTimestamp();
            running = true;
        }

        public long ElapsedTicks
        {
            get { return running ? elapsed + GetTimestamp() - started : elapsed; }
        }

        public long ElapsedMilliseconds
        {
            get { return ElapsedTicks / 10000; }
        }

        public TimeSpan Elapsed
        {
            get { return new TimeSpan(ElapsedTicks); }
        }
    }
}

namespace System.Reflection
{
    // A pointer value seen as an object: fields and results of pointer type come back as these.
    [Serializable]
    public sealed unsafe class Pointer
    {
        private void* data;
        private Type type;

        private Pointer()
        {
        }

        public static object Box(void* ptr, Type type)
        {
            if (type == null)
                throw new ArgumentNullException("type");
            Pointer p = new Pointer();
            p.data = ptr;
            p.type = type;
            return p;
        }

        public static void* Unbox(object ptr)
        {
            Pointer p = ptr as Pointer;
            if (p == null)
                throw new ArgumentException("Object must be of type Pointer.", "ptr");
            return p.data;
        }
    }
}

namespace System.Runtime.CompilerServices
{
    // The modifier the compiler puts on `volatile` fields.
    public static class IsVolatile
    {
    }
}

namespace System.Runtime.InteropServices
{
    public enum GCHandleType
    {
        Weak = 0,
        WeakTrackResurrection = 1,
        Normal = 2,
        Pinned = 3,
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct GCHandle
    {
        private int handle;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool CheckCurrentDomain(int handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern object GetTarget(int handle);

        // A new handle of the kind for the object; kind -1 retargets `handle` instead.
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int GetTargetHandle(object obj, int handle, GCHandleType type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void FreeHandle(int handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr GetAddrOfPinnedObject(int handle);

        private GCHandle(object value, GCHandleType type)
        {
            if (type < GCHandleType.Weak || type > GCHandleType.Pinned)
                throw new ArgumentOutOfRangeException("type", "Unexpected GCHandle type.");
            handle = GetTargetHandle(value, 0, type);
        }

        public static GCHandle Alloc(object value)
        {
            return new GCHandle(value, GCHandleType.Normal);
        }

        public static GCHandle Alloc(object value, GCHandleType type)
        {
            return new GCHandle(value, type);
        }

        public bool IsAllocated
        {
            get { return handle != 0; }
        }

        public object Target
        {
            get {
                if (handle == 0)
                    throw new InvalidOperationException("Handle is not allocated.");
                return GetTarget(handle);
            }
            set {
                if (handle == 0)
                    throw new InvalidOperationException("Handle is not allocated.");
                GetTargetHandle(value, handle, (GCHandleType)(-1));
            }
        }

        public IntPtr AddrOfPinnedObject()
        {
            if (handle == 0)
                throw new InvalidOperationException("Handle is not allocated.");
            IntPtr addr = GetAddrOfPinnedObject(handle);
            if (addr == (IntPtr)(-2))
                throw new InvalidOperationException("Handle is not pinned.");
            if (addr == (IntPtr)(-1))
                throw new ArgumentException("Object contains non-primitive or non-blittable data.");
            return addr;
        }

        public void Free()
        {
            if (handle == 0)
                throw new InvalidOperationException("Handle is not allocated.");
            FreeHandle(handle);
            handle = 0;
        }

        public static explicit operator IntPtr(GCHandle value)
        {
            return (IntPtr)value.handle;
        }

        public static explicit operator GCHandle(IntPtr value)
        {
            if (value == IntPtr.Zero)
                throw new InvalidOperationException("GCHandle value cannot be zero.");
            GCHandle h = new GCHandle();
            h.handle = (int)value;
            return h;
        }

        public static IntPtr ToIntPtr(GCHandle value)
        {
            return (IntPtr)value.handle;
        }

        public static GCHandle FromIntPtr(IntPtr value)
        {
            return (GCHandle)value;
        }
    }
}
