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

        // A zeroed instance of a class whose constructors do nothing.
        internal static object CreateZeroed(Type type)
        {
            return CreateInstanceInternal(type);
        }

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
