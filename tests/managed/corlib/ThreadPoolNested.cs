// Many work items, each queuing one more from inside its worker (those go to the worker's own
// queue and may be stolen by idle workers): every item runs exactly once. The pool's limits are
// reported and refused as the pool defines them. Returns 100, or the number of the first failed case.
using System;
using System.Threading;

static class Program
{
    const int Items = 10000;
    static int[] seen = new int[2 * Items];
    static int done;
    static readonly ManualResetEvent finished = new ManualResetEvent(false);

    static void Mark(int id)
    {
        Interlocked.Increment(ref seen[id]);
        if (Interlocked.Increment(ref done) == 2 * Items)
            finished.Set();
    }

    static void Outer(object state)
    {
        int id = (int)state;
        ThreadPool.QueueUserWorkItem(Inner, id + Items);
        Mark(id);
    }

    static void Inner(object state)
    {
        if (!Thread.CurrentThread.IsBackground)
            Interlocked.Increment(ref foreground);
        Mark((int)state);
    }

    static int foreground;

    static int Main()
    {
        int workers, io, minWorkers, minIo;
        ThreadPool.GetMaxThreads(out workers, out io);
        ThreadPool.GetMinThreads(out minWorkers, out minIo);
        if (workers < 1 || io < 1 || minWorkers < 1 || minIo < 1 || minWorkers > workers || minIo > io) return 1;
        if (ThreadPool.SetMaxThreads(0, io)) return 2;
        if (ThreadPool.SetMinThreads(workers + 1, minIo)) return 3;
        int w2, io2;
        ThreadPool.GetMaxThreads(out w2, out io2);
        if (w2 != workers || io2 != io) return 4;

        for (int i = 0; i < Items; i++)
            ThreadPool.QueueUserWorkItem(Outer, i);
        if (!finished.WaitOne(240000)) return 5;
        for (int i = 0; i < seen.Length; i++)
            if (seen[i] != 1) return 6;
        if (foreground != 0) return 7;
        int avail, availIo;
        ThreadPool.GetAvailableThreads(out avail, out availIo);
        if (avail > workers || availIo != io) return 8;
        return 100;
    }
}
