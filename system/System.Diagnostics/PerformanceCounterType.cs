// The counter types, as the runtime stores and reports them.
namespace System.Diagnostics
{
    public enum PerformanceCounterType
    {
        NumberOfItemsHEX32 = 0x0,
        NumberOfItemsHEX64 = 0x100,
        NumberOfItems32 = 0x10000,
        NumberOfItems64 = 0x10100,
        CounterDelta32 = 0x400400,
        CounterDelta64 = 0x400500,
        SampleCounter = 0x410400,
        CountPerTimeInterval32 = 0x450400,
        CountPerTimeInterval64 = 0x450500,
        RateOfCountsPerSecond32 = 0x10410400,
        RateOfCountsPerSecond64 = 0x10410500,
        RawFraction = 0x20020400,
        CounterTimer = 0x20410500,
        Timer100Ns = 0x20510500,
        SampleFraction = 0x20C20400,
        CounterTimerInverse = 0x21410500,
        Timer100NsInverse = 0x21510500,
        CounterMultiTimer = 0x22410500,
        CounterMultiTimer100Ns = 0x22510500,
        CounterMultiTimerInverse = 0x23410500,
        CounterMultiTimer100NsInverse = 0x23510500,
        AverageTimer32 = 0x30020400,
        ElapsedTime = 0x30240500,
        AverageCount64 = 0x40020500,
        SampleBase = 0x40030401,
        AverageBase = 0x40030402,
        RawBase = 0x40030403,
        CounterMultiBase = 0x42030500,
    }
}
