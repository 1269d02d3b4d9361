// A thread the C library starts calls back into managed code once the file named by argument 0
// exists: "native thread started", then "callback entered 42", then "done" (exit 0).
using System;
using System.Runtime.InteropServices;
using System.Threading;

static class Program
{
    delegate void Entry(int n);

    [DllImport("libdbgcallback.so")] static extern int dbg_callback_start(Entry f, string path);

    static volatile bool entered;
    static Entry keep;

    static void Called(int n)
    {
        Console.WriteLine("callback entered " + n);
        entered = true;
    }

    static int Main(string[] args)
    {
        keep = Called;
        if (dbg_callback_start(keep, args[0]) != 0)
            return 1;
        Console.WriteLine("native thread started");
        while (!entered)
            Thread.Sleep(20);
        Console.WriteLine("done");
        return 0;
    }
}
