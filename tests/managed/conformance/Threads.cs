// A lock shared by the main thread and a second one: both add to one counter under the lock,
// the main thread joins the second, and no update is lost.
using System;
using System.Threading;

static class Threads
{
    static readonly object gate = new object();
    static long counter;
    static int inside;
    static bool overlap;

    static void Work()
    {
        for (int i = 0; i < 20000; i++) {
            lock (gate) {
                if (++inside != 1)
                    overlap = true;
                counter += 3;
                inside--;
            }
        }
    }

    static int Main()
    {
        Check.Section("lock and a second thread");
        Thread t = new Thread(Work);
        t.Start();
        Work();
        t.Join();
        Check.R(counter);
        Check.R(overlap);
        Check.R(t.IsAlive);
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        120000L, 0L, 0L,
    };
#endif
}
