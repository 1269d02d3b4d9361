// A counter opened by category, counter and instance name on the local machine. The runtime
// keeps the opened counter behind impl until Close.
using System.Runtime.CompilerServices;

namespace System.Diagnostics
{
    public sealed class PerformanceCounter : IDisposable
    {
        private string categoryName;
        private string counterName;
        private string instanceName;
        private bool readOnly;
        private IntPtr impl;
        private PerformanceCounterType type;
        private bool isCustom;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr GetImpl(string category, string counter, string instance, string machine,
                                             out PerformanceCounterType ctype, out bool custom);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool GetSample(IntPtr impl, bool only_value, out CounterSample sample);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern long UpdateValue(IntPtr impl, bool do_incr, long value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void FreeData(IntPtr impl);

        public PerformanceCounter(string categoryName, string counterName)
            : this(categoryName, counterName, "", true)
        {
        }

        public PerformanceCounter(string categoryName, string counterName, bool readOnly)
            : this(categoryName, counterName, "", readOnly)
        {
        }

        public PerformanceCounter(string categoryName, string counterName, string instanceName)
            : this(categoryName, counterName, instanceName, true)
        {
        }

        public PerformanceCounter(string categoryName, string counterName, string instanceName, bool readOnly)
        {
            if (categoryName == null)
                throw new ArgumentNullException("categoryName");
            if (counterName == null)
                throw new ArgumentNullException("counterName");
            if (instanceName == null)
                throw new ArgumentNullException("instanceName");
            this.categoryName = categoryName;
            this.counterName = counterName;
            this.instanceName = instanceName;
            this.readOnly = readOnly;
            impl = GetImpl(categoryName, counterName, instanceName, ".", out type, out isCustom);
            if (impl == IntPtr.Zero)
                throw new InvalidOperationException("Counter '" + counterName + "' of category '" + categoryName
                                                    + "' cannot be opened.");
        }

        ~PerformanceCounter()
        {
            Close();
        }

        public string CategoryName { get { return categoryName; } }
        public string CounterName { get { return counterName; } }
        public string InstanceName { get { return instanceName; } }
        public bool ReadOnly { get { return readOnly; } }
        public PerformanceCounterType CounterType { get { return type; } }

        public long RawValue
        {
            get {
                CounterSample sample;
                GetSample(Opened(), true, out sample);
                return sample.RawValue;
            }
            set {
                Writable();
                UpdateValue(impl, false, value);
            }
        }

        public CounterSample NextSample()
        {
            CounterSample sample;
            GetSample(Opened(), false, out sample);
            return sample;
        }

        public long Increment()
        {
            return IncrementBy(1);
        }

        public long Decrement()
        {
            return IncrementBy(-1);
        }

        public long IncrementBy(long value)
        {
            Writable();
            return UpdateValue(impl, true, value);
        }

        public void Close()
        {
            IntPtr p = impl;
            impl = IntPtr.Zero;
            if (p != IntPtr.Zero)
                FreeData(p);
        }

        public void Dispose()
        {
            Close();
            GC.SuppressFinalize(this);
        }

        private IntPtr Opened()
        {
            if (impl == IntPtr.Zero)
                throw new InvalidOperationException("The counter is closed.");
            return impl;
        }

        private void Writable()
        {
            Opened();
            if (readOnly)
                throw new InvalidOperationException("Counter '" + counterName + "' was opened read-only.");
        }
    }
}
