// Work items on the thread pool: each adds its state to a total; the last one sets an event.
// Returns 100, or the number of the first failed case.
using System;
using System.Threading;

static class Program
{
    const int Items = 50;
    static int total;
    static int done;
    static readonly ManualResetEvent finished = new ManualResetEvent(false);

    static void Item(object state)
    {
        Interlocked.Add(ref total, (int)state);
        if (Interlocked.Increment(ref done) == Items)
            finished.Set();
    }

    static int Main()
    {
        for (int i = 1; i <= Items; i++)
            if (!ThreadPool.QueueUserWorkItem(Item, i)) return 1;
        if (!finished.WaitOne(60000)) return 2;
        if (total != Items * (Items + 1) / 2) return 3;
        bool threw = false;
        try { ThreadPool.QueueUserWorkItem(null); } catch (ArgumentNullException) { threw = true; }
        return threw ? 100 : 4;
    }
}
