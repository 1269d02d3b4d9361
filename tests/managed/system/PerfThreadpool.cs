// The thread pool counts the work items queued to it in "Orva Threadpool"/"Work Items Added".
using System;
using System.Diagnostics;
using System.Threading;

public static class PerfThreadpool
{
    static int done;

    public static int Main()
    {
        PerformanceCounter items = new PerformanceCounter("Orva Threadpool", "Work Items Added");
        long before = items.RawValue;
        for (int i = 0; i < 10; i++)
            ThreadPool.QueueUserWorkItem(delegate { Interlocked.Increment(ref done); });
        for (int waited = 0; Volatile.Read(ref done) < 10 && waited < 600; waited++)
            Thread.Sleep(100);
        if (Volatile.Read(ref done) != 10)
            return 1;
        if (items.RawValue < before + 10)
            return 2;
        PerformanceCounter threads = new PerformanceCounter("Orva Threadpool", "# of Threads");
        if (threads.RawValue < 1)
            return 3;
        return 100;
    }
}
