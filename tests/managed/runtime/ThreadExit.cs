// The process ends while other threads still run: Environment.Exit on a secondary thread while
// others spin in managed code, sleep or wait gives its code; background threads that spin, sleep
// or wait forever do not delay the exit and Main's code is kept.
using System;
using System.Threading;

static class Program
{
    static volatile int counter;
    static volatile int started;

    static Thread Spinner()
    {
        return new Thread(() => {
            started++;
            for (;;)
                counter++;
        });
    }

    static Thread Sleeper()
    {
        return new Thread(() => {
            started++;
            Thread.Sleep(Timeout.Infinite);
        });
    }

    static Thread Waiter()
    {
        return new Thread(() => {
            started++;
            new ManualResetEvent(false).WaitOne();
        });
    }

    static int Main(string[] args)
    {
        var others = new[] { Spinner(), Sleeper(), Waiter() };
        bool background = args.Length > 0 && args[0] == "background";
        foreach (var t in others) {
            t.IsBackground = background;
            t.Start();
        }
        while (started < others.Length || counter == 0)
            Thread.Sleep(10);
        if (background)
            return 100;
        var exiter = new Thread(() => Environment.Exit(3));
        exiter.Start();
        exiter.Join();
        Thread.Sleep(Timeout.Infinite);
        return 1;
    }
}
