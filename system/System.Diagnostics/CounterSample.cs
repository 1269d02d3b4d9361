// A counter's value with its time base, filled by the runtime in this field order.
using System.Runtime.InteropServices;

namespace System.Diagnostics
{
    [StructLayout(LayoutKind.Sequential)]
    public struct CounterSample
    {
        private long rawValue;
        private long baseValue;
        private long counterFrequency;
        private long systemFrequency;
        private long timeStamp;
        private long timeStamp100nSec;
        private long counterTimeStamp;
        private PerformanceCounterType counterType;

        public long RawValue { get { return rawValue; } }
        public long BaseValue { get { return baseValue; } }
        public long CounterFrequency { get { return counterFrequency; } }
        public long SystemFrequency { get { return systemFrequency; } }
        public long TimeStamp { get { return timeStamp; } }
        public long TimeStamp100nSec { get { return timeStamp100nSec; } }
        public long CounterTimeStamp { get { return counterTimeStamp; } }
        public PerformanceCounterType CounterType { get { return counterType; } }
    }
}
