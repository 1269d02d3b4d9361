// COUNT empty work items through ThreadPool.QueueUserWorkItem with the pool's default sizes; the
// last one to finish wakes the main thread. Usage: ThreadPool.exe [COUNT]; prints the checksum the
// reference prints.
using System;
using System.Threading;

public static class ThreadPoolBench
{
    static int count;
    static int finished;
    static readonly ManualResetEvent done = new ManualResetEvent(false);

    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static void Item(object state)
    {
        if (Interlocked.Increment(ref finished) == count)
            done.Set();
    }

    public static int Main(string[] args)
    {
        count = args.Length > 0 ? Number(args[0]) : 1000000;
        WaitCallback item = Item;
        for (int i = 0; i < count; i++)
            ThreadPool.QueueUserWorkItem(item);
        done.WaitOne();
        Console.WriteLine("checksum " + finished.ToString());
        return 0;
    }
}
