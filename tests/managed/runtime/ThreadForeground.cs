// The process ends only when its foreground threads have: a late printer, seventy sleepers
// (more than one wait's worth of handles) and a thread that turns background while Main's
// return waits for it. A background thread blocked for good does not delay the exit.
using System;
using System.Threading;

static class Program
{
    static void Main()
    {
        var blocked = new Thread(() => Thread.Sleep(Timeout.Infinite));
        blocked.IsBackground = true;
        blocked.Start();

        var mainDone = new ManualResetEvent(false);
        var late = new Thread(() => {
            mainDone.WaitOne();
            Thread.Sleep(500);
            Console.WriteLine("foreground thread done");
        });
        late.Start();

        for (int i = 0; i < 70; i++)
            new Thread(() => Thread.Sleep(300)).Start();

        var turning = new Thread(() => {
            Thread.Sleep(200);
            Thread.CurrentThread.IsBackground = true;
            Thread.Sleep(Timeout.Infinite);
        });
        turning.Start();

        Console.WriteLine("main returns");
        mainDone.Set();
    }
}
