// Shows when TVSupport's start arrives (the test launcher writes "start" then): the main run loop
// turns for 1 s, the thread then sleeps 5 s without turning it, and finally turns it once more.
using System;
using System.Runtime.InteropServices;
using System.Threading;

static class Watch
{
    [DllImport("__Internal")]
    static extern void kit_run_loop(double seconds);

    static void Main()
    {
        Console.WriteLine("loop");
        kit_run_loop(1.0);
        Console.WriteLine("sleep");
        Thread.Sleep(5000);
        Console.WriteLine("turn");
        kit_run_loop(0.5);
        Console.WriteLine("done");
    }
}
