// A thread stuck for good in native code (a second lock of a plain mutex it already holds) never
// reaches a point where it could be stopped or suspended; the process still ends: with
// "exit", Environment.Exit(3) from Main while the thread is a foreground one; with "return", Main
// returns 100 while it is a background one.
using System;
using System.Runtime.InteropServices;
using System.Threading;

static class Program
{
    [DllImport("libc.so.6")] static extern IntPtr calloc(int count, int size);
    [DllImport("libc.so.6")] static extern int pthread_mutex_lock(IntPtr mutex);

    static volatile int entering;

    static void Stick()
    {
        // Zeroed memory is a default, non-recursive mutex: the second lock never returns.
        IntPtr mutex = calloc(1, 64);
        pthread_mutex_lock(mutex);
        entering = 1;
        pthread_mutex_lock(mutex);
    }

    static int Main(string[] args)
    {
        bool exit = args.Length > 0 && args[0] == "exit";
        Thread t = new Thread(Stick);
        t.IsBackground = !exit;
        t.Start();
        while (entering == 0)
            Thread.Sleep(10);
        Thread.Sleep(200);
        if (exit)
            Environment.Exit(3);
        return 100;
    }
}
