// Work items that end in an abort: one aborts its own thread, one is aborted by the main thread
// while it sleeps. Each worker goes on with later items, without the abort pending and in the
// background. Returns 100, or the number of the first failed case.
using System;
using System.Threading;

static class Program
{
    static int selfWorker;
    static int selfFinally;
    static int afterAbort;
    static Thread sleeper;
    static int sleeperWorker;
    static int sleeperCaught;
    static readonly ManualResetEvent selfDone = new ManualResetEvent(false);
    static readonly ManualResetEvent sleeping = new ManualResetEvent(false);
    static readonly ManualResetEvent sleeperDone = new ManualResetEvent(false);

    static void AbortSelf(object state)
    {
        selfWorker = Thread.CurrentThread.ManagedThreadId;
        try {
            Thread.CurrentThread.Abort();
            afterAbort = 1;
        } finally {
            selfFinally = 1;
            selfDone.Set();
        }
        afterAbort = 2;
    }

    static void Sleep(object state)
    {
        sleeperWorker = Thread.CurrentThread.ManagedThreadId;
        sleeper = Thread.CurrentThread;
        try {
            sleeping.Set();
            Thread.Sleep(Timeout.Infinite);
        } catch (ThreadAbortException) {
            sleeperCaught = 1;
            sleeperDone.Set();
        }
    }

    // Later items, queued until one lands on the given worker: it runs there as a plain
    // background item (a worker that died would never be seen again: thread ids are not reused).
    static int RunsAgainOn(int worker)
    {
        int landed = 0;
        int failed = 0;
        int start = Environment.TickCount;
        while (landed == 0 && Environment.TickCount - start < 60000) {
            int pending = 8;
            ManualResetEvent batch = new ManualResetEvent(false);
            for (int i = 0; i < 8; i++) {
                ThreadPool.QueueUserWorkItem(delegate {
                    Thread me = Thread.CurrentThread;
                    if (me.ManagedThreadId == worker) {
                        Thread.Sleep(20);
                        if ((me.ThreadState & (ThreadState.AbortRequested | ThreadState.Aborted)) != 0 || !me.IsBackground)
                            failed = 1;
                        landed = 1;
                    }
                    if (Interlocked.Decrement(ref pending) == 0)
                        batch.Set();
                });
            }
            if (!batch.WaitOne(60000))
                return 1;
        }
        if (landed == 0)
            return 2;
        return failed == 0 ? 0 : 3;
    }

    static int Main()
    {
        ThreadPool.QueueUserWorkItem(AbortSelf);
        if (!selfDone.WaitOne(60000)) return 1;
        if (selfFinally != 1 || afterAbort != 0) return 2;
        int r = RunsAgainOn(selfWorker);
        if (r != 0) return 10 + r;
        if (afterAbort != 0) return 3;

        ThreadPool.QueueUserWorkItem(Sleep);
        if (!sleeping.WaitOne(60000)) return 4;
        sleeper.Abort();
        if (!sleeperDone.WaitOne(60000)) return 5;
        if (sleeperCaught != 1) return 6;
        r = RunsAgainOn(sleeperWorker);
        if (r != 0) return 20 + r;
        return 100;
    }
}
