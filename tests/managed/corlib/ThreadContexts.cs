// A thread's execution context goes with the threads it starts and the work it queues to the pool,
// and the main thread's apartment follows the attribute on Main. Returns 100, or the number of the
// first failed case.
using System;
using System.Threading;

static class Program
{
    delegate ExecutionContext ContextProbe(int n, out int twice);

    const int Items = 40;
    static int matched;
    static int done;
    static readonly ManualResetEvent finished = new ManualResetEvent(false);
    static ExecutionContext main;

    static void Item(object state)
    {
        if (Thread.CurrentThread.ExecutionContext == main)
            Interlocked.Increment(ref matched);
        if (Interlocked.Increment(ref done) == Items)
            finished.Set();
    }

    static ExecutionContext Probe(int n, out int twice)
    {
        twice = n * 2;
        return Thread.CurrentThread.ExecutionContext;
    }

    [STAThread]
    static int Main()
    {
        if (Thread.CurrentThread.GetApartmentState() != ApartmentState.STA) return 1;
        main = Thread.CurrentThread.ExecutionContext;
        if (main == null) return 2;
        if (Thread.CurrentThread.ExecutionContext != main || ExecutionContext.Capture() != main) return 3;

        // A started thread adopts its creator's context and runs in the multi-threaded apartment.
        ExecutionContext seen = null;
        ApartmentState apartment = ApartmentState.STA;
        Thread t = new Thread(() => {
            seen = Thread.CurrentThread.ExecutionContext;
            apartment = Thread.CurrentThread.GetApartmentState();
        });
        if (t.GetApartmentState() != ApartmentState.Unknown) return 4;
        t.Start();
        t.Join();
        if (seen != main) return 5;
        if (apartment != ApartmentState.MTA || t.GetApartmentState() != ApartmentState.MTA) return 6;
        bool threw = false;
        try { seen = t.ExecutionContext; } catch (InvalidOperationException) { threw = true; }
        if (!threw) return 7;

        // Every work item runs in the context it was queued in, on whichever worker takes it.
        for (int i = 0; i < Items; i++)
            ThreadPool.QueueUserWorkItem(Item);
        if (!finished.WaitOne(60000)) return 8;
        if (matched != Items) return 9;

        // An asynchronous call captures the context too.
        ContextProbe probe = Probe;
        int twice;
        IAsyncResult ar = probe.BeginInvoke(21, out twice, null, null);
        ExecutionContext called = probe.EndInvoke(out twice, ar);
        if (twice != 42) return 10;
        if (called != main) return 11;
        return 100;
    }
}
