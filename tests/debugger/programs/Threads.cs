// The debugger's three-thread program: a thread spinning in managed code that prints its
// progress, one in a long native sleep, one in Monitor.Wait. Prints "start" first and "done"
// last (exit 0) after the given number of progress lines (default 20), about 0.1 s apart.
using System;
using System.Runtime.InteropServices;
using System.Threading;

static class Program
{
    [DllImport("libc.so.6")] static extern uint sleep(uint seconds);

    static readonly object gate = new object();
    static volatile int spins;

    static void Spin(int ticks)
    {
        int last = Environment.TickCount;
        for (int n = 1; n <= ticks; ) {
            spins++;
            int now = Environment.TickCount;
            if (now - last >= 100) {
                last = now;
                Console.WriteLine("tick " + n);
                n++;
            }
        }
    }

    static int Main(string[] args)
    {
        Console.WriteLine("start");
        int ticks = args.Length > 0 ? int.Parse(args[0]) : 20;
        Thread sleeper = new Thread(() => sleep(100));
        sleeper.IsBackground = true;
        Thread waiter = new Thread(() => { lock (gate) Monitor.Wait(gate); });
        waiter.IsBackground = true;
        Thread spinner = new Thread(() => Spin(ticks));
        sleeper.Start();
        waiter.Start();
        spinner.Start();
        Console.WriteLine("ready");
        spinner.Join();
        Console.WriteLine("done");
        return 0;
    }
}
